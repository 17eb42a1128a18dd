// The neighbour discovery agent in a whole OCA device (the test device)
// beside two real lldpd in two network namespaces: a controller over OCP.1
// reads the local ports, the neighbour and the statistics, subscribes to the
// agent's PropertyChanged event and hears the neighbour leave and come back.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxVelinNeighborDiscovery.h"
#include "OcaBlock.h"
#include "OcaSubscriptionManager.h"
#include "OcaTestDevice.h"
#include "Ocp1Writer.h"
#include "VelinHostInterface.h"
#include "VelinHostInterfaceFactory.h"
#include "VelinNeighborDiscoveryAgent.h"
#include "aes70_package.h"
#include "daemon_process.h"
#include "lldpd_pair.h"
#include "netns_fixture.h"
#include "oca_marshal_helpers.h"
#include "ocp1_controller_support.h"

namespace nd_agent_lldpd_test {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

using ocp1_controller::AppendU16;
using ocp1_controller::AppendU32;
using ocp1_controller::Concat;
using ocp1_controller::Text;

// One command with a response requested, in a PDU of its own; count is the
// number of parameters that follow.
Bytes Command(uint32_t handle, uint32_t target, uint16_t level, uint16_t index, uint8_t count,
              const Bytes& parameters = {})
{
    return ocp1_controller::Request(handle, target, level, index, Concat({Bytes{count}, parameters}));
}

// The head of a response message: its handle and status.
Bytes ResponseHead(uint32_t handle, uint8_t status)
{
    Bytes head;
    AppendU32(head, handle);
    head.push_back(status);
    return head;
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes Encoded(const IOcaMarshal& value)
{
    return oca_test::Encode(value, Ocp1Writer()).bytes;
}

LinuxVelinNeighborDiscoverySettings SettingsFor(const std::string& socketPath)
{
    LinuxVelinNeighborDiscoverySettings settings;
    settings.socketPath = socketPath;
    settings.requestTimeoutMs = 3000;
    settings.reconnectIntervalMs = 100;
    return settings;
}

// The device's host: neighbour discovery over the near lldpd, nothing else.
class NearLldpdFactory : public VelinHostInterfaceLinuxFactory
{
public:
    explicit NearLldpdFactory(std::string socket) : m_socket(std::move(socket)) {}
    IVelinRuvi* CreateRuviObject(uint32_t) const override { return nullptr; }
    IVelinOcp1Network* CreateOcp1NetworkObject() const override { return nullptr; }
    IVelinNeighborDiscovery* CreateNeighborDiscoveryObject() const override
    {
        return new LinuxVelinNeighborDiscovery(SettingsFor(m_socket));
    }
    IOcp1ServiceBrowser* CreateServiceBrowser() const override { return nullptr; }

private:
    std::string m_socket;
};

class NeighborAgentWithLldpdTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(pair_.Start("peer-one"));
        OcaTestDeviceOptions options;
        options.port = 0;
        options.securePort = 0;
        options.configFile = pair_.Directory() + "/OcfConfig.ini";
        options.deviceName = "stage-left";
        options.logLevel = 10;
        device_ = std::make_unique<OcaTestDevice>(options);
        std::string error;
        ASSERT_TRUE(device_->Start(error)) << error;

        factory_ = std::make_unique<NearLldpdFactory>(pair_.NearSocket());
        ASSERT_TRUE(VelinHostInterface::GetInstance()->Initialize(*factory_, 1, 0));
        hostStarted_ = true;
        host_ = VelinHostInterface::GetInstance()->GetNeighborDiscoveryObject();
        ASSERT_NE(host_, nullptr);
        ASSERT_TRUE(host_->Initialize());
        // As the device's network object does: a fresh number, not lockable.
        agent_ = std::make_unique<VelinNeighborDiscoveryAgent>(OcaBlock::GetNewObjectNumber(), false);
        ASSERT_TRUE(agent_->Initialize());
        ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*agent_));
        ASSERT_TRUE(controller_.Connect(device_->GetPort()));
    }

    void TearDown() override
    {
        controller_.Close();
        if (host_ != nullptr) {
            host_->Terminate();
        }
        if (agent_ != nullptr) {
            agent_->Shutdown();
            OcaBlock::GetRootBlock()->RemoveObject(agent_->GetObjectNumber());
            agent_.reset();
        }
        if (hostStarted_) {
            VelinHostInterface::GetInstance()->Terminate();
        }
        VelinHostInterface::FreeInstance();
        device_.reset();
        NetnsTest::TearDown();
    }

    uint32_t AgentONo() const { return agent_->GetObjectNumber(); }

    // Runs the device until the controller has received the bytes, keeping everything it receives.
    bool ReceiveContaining(const Bytes& expected, std::chrono::milliseconds limit = ruvi_test::kLeastPatience * 2)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Contains(received_, expected) && std::chrono::steady_clock::now() < end) {
            device_->RunOnce(5);
            controller_.ReadAvailable(received_);
        }
        return Contains(received_, expected);
    }

    // Sends a command and runs until the head of its response has arrived.
    ::testing::AssertionResult Exchange(const Bytes& command, const Bytes& expected)
    {
        received_.clear();
        if (!controller_.Send(command)) {
            return ::testing::AssertionFailure() << "send failed";
        }
        if (!ReceiveContaining(expected)) {
            return ::testing::AssertionFailure() << "expected " << oca_test::Hex(expected) << "\nreceived "
                                                 << oca_test::Hex(received_) << pair_.Report();
        }
        return ::testing::AssertionSuccess();
    }

    // The device's own port towards the far namespace, as lldpd reports it.
    bool FindNearPort(VelinNeighborDiscoveryLocalPort& found)
    {
        OcaList<VelinNeighborDiscoveryLocalPort> ports;
        if (agent_->GetLocalPorts(ports) != OCASTATUS_OK) {
            return false;
        }
        for (const VelinNeighborDiscoveryLocalPort& port : ports) {
            if (port.GetPortDescription().GetText() == "lv0") {
                found = port;
                return true;
            }
        }
        return false;
    }

    bool NeighbourKnown(const VelinNeighborDiscoveryPortId& portId, const std::string& name)
    {
        OcaList<VelinNeighborDiscoveryRemotePort> remote;
        return agent_->GetRemotePortsForLocalPort(portId, remote) == OCASTATUS_OK && remote.GetCount() == 1 &&
               remote[0].GetRemoteSystemName().GetText() == name;
    }

    // PropertyChanged (1.1) of the agent to the controller's method, context C0 01.
    ::testing::AssertionResult Subscribe(uint32_t handle)
    {
        Bytes subscription;
        AppendU32(subscription, AgentONo());
        AppendU16(subscription, 1);
        AppendU16(subscription, 1);
        AppendU32(subscription, 0x00010000);
        AppendU16(subscription, 1);
        AppendU16(subscription, 1);
        subscription.insert(subscription.end(), {0x00, 0x02, 0xC0, 0x01, 0x01, 0x00, 0x00});
        return Exchange(Command(handle, OcaSubscriptionManager::OBJECT_NUMBER, 3, 1, 5, subscription),
                        Concat({ResponseHead(handle, 0), Bytes{0}}));
    }

    // The head of a PropertyChanged notification for one of the agent's properties.
    Bytes NotificationHead(uint16_t property) const
    {
        Bytes head{0x00, 0x02, 0xC0, 0x01};
        AppendU32(head, AgentONo());
        AppendU16(head, 1);
        AppendU16(head, 1);
        AppendU16(head, 3);
        AppendU16(head, property);
        return head;
    }

    ruvi_test::LldpdPair pair_;
    std::unique_ptr<OcaTestDevice> device_;
    std::unique_ptr<NearLldpdFactory> factory_;
    bool hostStarted_ = false;
    IVelinNeighborDiscovery* host_ = nullptr;
    std::unique_ptr<VelinNeighborDiscoveryAgent> agent_;
    ocp1_controller::TcpController controller_;
    Bytes received_;
};

TEST_F(NeighborAgentWithLldpdTest, AControllerReadsPortsNeighbourAndStatisticsAndHearsTheNeighbourChange)
{
    VelinNeighborDiscoveryLocalPort near;
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return FindNearPort(near); }, 10s)) << pair_.Report();
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return NeighbourKnown(near.GetPortId(), "peer-one"); }, 20s))
        << pair_.Report();

    // GetSystemName (3.3): the device name the host pushed into lldpd.
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] {
            OcaString name;
            return agent_->GetSystemName(name) == OCASTATUS_OK && name.GetText() == "stage-left";
        },
        10s))
        << pair_.Report();
    ASSERT_TRUE(Exchange(Command(1, AgentONo(), 3, 3, 0), Concat({ResponseHead(1, 0), Bytes{1}, Text("stage-left")})));
    // GetEnabledProtocols (3.1): LLDP.
    ASSERT_TRUE(Exchange(Command(2, AgentONo(), 3, 1, 0), Concat({ResponseHead(2, 0), Bytes{1, 1}})));
    // GetLocalPorts (3.5): the list holds the port towards the far side.
    ASSERT_TRUE(Exchange(Command(3, AgentONo(), 3, 5, 0), Concat({ResponseHead(3, 0), Bytes{1}})));
    EXPECT_TRUE(Contains(received_, Encoded(near)));
    // GetRemotePortsForLocalPort (3.6): one neighbour, named by the far lldpd.
    ASSERT_TRUE(Exchange(Command(4, AgentONo(), 3, 6, 1, Encoded(near.GetPortId())),
                         Concat({ResponseHead(4, 0), Bytes{1, 0x00, 0x01}})));
    EXPECT_TRUE(Contains(received_, Text("peer-one")));
    // GetStatistics (3.7): the counters, seven of them.
    ASSERT_TRUE(Exchange(Command(5, AgentONo(), 3, 7, 0), ResponseHead(5, 0)));
    // A port ID with subtype 9 is refused.
    ASSERT_TRUE(Exchange(Command(6, AgentONo(), 3, 6, 1, Concat({Bytes{9}, Text("lv0")})), ResponseHead(6, 6)));

    // The change events name the port by its interface, whatever lldpd's port ID is.
    const VelinNeighborDiscoveryLocalPort byInterface(
        VelinNeighborDiscoveryPortId(VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_IFNAME, "lv0"), 0, "");
    EXPECT_TRUE(NeighbourKnown(byInterface.GetPortId(), "peer-one"));

    ASSERT_TRUE(Subscribe(7));
    received_.clear();
    // The far lldpd withdraws itself as it ends: the port's neighbours, none left, ItemDeleted.
    ASSERT_TRUE(pair_.StopFar());
    const Bytes deleted = Concat({NotificationHead(2), Encoded(byInterface), Bytes{0x00, 0x00, 0x06}});
    ASSERT_TRUE(ReceiveContaining(deleted)) << oca_test::Hex(received_) << pair_.Report();

    // It comes back under another name: ItemAdded with the one neighbour and its new name.
    received_.clear();
    ASSERT_TRUE(pair_.StartFar("peer-two"));
    ASSERT_TRUE(ReceiveContaining(Concat({NotificationHead(2), Encoded(byInterface), Bytes{0x00, 0x01}})))
        << oca_test::Hex(received_) << pair_.Report();
    ASSERT_TRUE(ReceiveContaining(Text("peer-two"))) << oca_test::Hex(received_) << pair_.Report();
}

// Debian's lldpd does not notify local ports: the host finds them in its
// interface list, and the controller hears of them all the same.
TEST_F(NeighborAgentWithLldpdTest, AControllerHearsALocalPortOfTheDeviceComeAndGo)
{
    VelinNeighborDiscoveryLocalPort near;
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return FindNearPort(near); }, 10s)) << pair_.Report();
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return NeighbourKnown(near.GetPortId(), "peer-one"); }, 20s))
        << pair_.Report();
    ASSERT_TRUE(Subscribe(1));
    received_.clear();

    // A second link to the far side: lv2 is the device's, lv3 the far lldpd's.
    ASSERT_TRUE(pair_.AddSecondLink());
    const VelinNeighborDiscoveryLocalPort lv2(VelinNeighborDiscoveryPortId(VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_IFNAME, "lv2"),
                                              0, "");
    // The ports (3.1), now with lv2, before lv2's first neighbours (3.2), both ItemAdded.
    const Bytes neighboursHead = Concat({NotificationHead(2), Encoded(lv2)});
    ASSERT_TRUE(ReceiveContaining(neighboursHead)) << oca_test::Hex(received_) << pair_.Report();
    const auto neighbours = std::search(received_.begin(), received_.end(), neighboursHead.begin(), neighboursHead.end());
    const Bytes portsHead = NotificationHead(1);
    const auto portsAdded = std::search(received_.begin(), neighbours, portsHead.begin(), portsHead.end());
    ASSERT_NE(portsAdded, neighbours) << oca_test::Hex(received_) << pair_.Report();
    EXPECT_TRUE(Contains(Bytes(portsAdded, neighbours), Text("lv2"))) << oca_test::Hex(received_) << pair_.Report();

    // Gone again: its neighbours leave (ItemDeleted), then the ports list without it.
    received_.clear();
    ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "del", "lv2"}));
    ASSERT_TRUE(ReceiveContaining(Concat({NotificationHead(2), Encoded(lv2), Bytes{0x00, 0x00, 0x06}})))
        << oca_test::Hex(received_) << pair_.Report();
    ASSERT_TRUE(ReceiveContaining(NotificationHead(1))) << oca_test::Hex(received_) << pair_.Report();
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The package is installed before the daemons and the device start: an
// install from the registry can take minutes, in which nothing would serve them.
class NeighborAgentAes70Test : public NeighborAgentWithLldpdTest
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!aes70_test::InstallAes70(AES70_PACKAGE_DIR, reason)) {
            std::printf("skipping the aes70 neighbour discovery agent test: %s\n", reason.c_str());
            GTEST_SKIP() << reason;
        }
        installed_ = true;
        NeighborAgentWithLldpdTest::SetUp();
    }
    void TearDown() override
    {
        if (installed_) {
            NeighborAgentWithLldpdTest::TearDown();
        }
    }

    bool installed_ = false;
};

TEST_F(NeighborAgentAes70Test, AThirdPartyControllerKnowsTheClassAndReadsTheAgent)
{
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] {
            OcaString name;
            return agent_->GetSystemName(name) == OCASTATUS_OK && name.GetText() == "stage-left";
        },
        10s))
        << pair_.Report();
    const std::string output = pair_.Directory() + "/aes70.txt";
    ruvi_test::ChildProcess node;
    ASSERT_TRUE(node.Start("/usr/bin/node",
                           {AES70_NEIGHBOR_AGENT_SCRIPT, "--module-dir", AES70_PACKAGE_DIR, "--host", "127.0.0.1",
                            "--port", std::to_string(device_->GetPort()), "--agent", std::to_string(AgentONo())},
                           "/usr/bin:/bin", output));
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (node.Running() && std::chrono::steady_clock::now() < end) {
        device_->RunOnce(5);
    }
    int status = -1;
    ASSERT_TRUE(node.WaitForExit(&status, 5s));
    const std::string text = ReadWholeFile(output);
    const std::string expected = R"({"step":"connected"}
{"step":"get","method":"GetClassIdentification","value":["1.2.32772",1]}
{"step":"get","method":"GetEnabledProtocols","value":1}
{"step":"get","method":"GetSystemName","value":"stage-left"}
{"step":"get","method":"GetIsOverflow","value":false}
{"step":"refused","method":"GetSystemName","status":"ParameterError"}
{"step":"done"}
)";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(status, 0) << text;
}

}  // namespace
}  // namespace nd_agent_lldpd_test
