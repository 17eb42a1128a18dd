// The routing agent in a whole OCA device (the test device: director,
// subscription manager, command handler, OCP.1 network) beside the real
// ruvid, reached by a controller over TCP with raw OCP.1 bytes: it reads and
// changes the routing configuration, is refused a bad value, subscribes to
// the PTP event and is notified when ruvictl changes the model; a subscriber
// inside the device hears the same event decoded. The npm package "aes70",
// a controller written by others, does the same through the agent's class.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OcaBlock.h"
#include "OcaSubscriptionManager.h"
#include "VelinRuviAgent.h"
#include "VelinRuviAgentProxy.h"
#include "VelinRuviMediaClocks.h"
#include "aes70_package.h"
#include "bridge_in_device_fixture.h"
#include "ocp1_controller_support.h"
#include "ruvictl_run.h"

namespace velin_agent_ocp1_test {
namespace {

using Bytes = std::vector<uint8_t>;
using ocp1_controller::AppendU16;
using ocp1_controller::AppendU32;
using ocp1_controller::Concat;
using ocp1_controller::Request;
using ocp1_controller::Response;
using ocp1_controller::Text;
using namespace std::chrono_literals;

constexpr uint32_t kSubscriberONo = 9600;

// One command with a response requested, in a PDU of its own; count is the
// number of parameters that follow.
Bytes Command(uint32_t handle, uint32_t target, uint16_t level, uint16_t index, uint8_t count,
              const Bytes& parameters = {})
{
    return Request(handle, target, level, index, Concat({Bytes{count}, parameters}));
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::string Hex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
        text += ' ';
    }
    return text;
}

// The device's own subscriber of the PTP event.
class PtpSubscriber : public VelinRuviAgentProxy::EventHandler
{
public:
    PtpSubscriber() : VelinRuviAgentProxy::EventHandler(kSubscriberONo, false, OcaString("PtpSubscriber")) {}

    void OnLabelChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) override {}
    void OnOwnerChanged(uint16_t, const OcaBlob&, uint32_t, uint32_t, OcaPropertyChangeType) override {}
    void OnMemoryUtilization(uint16_t, const OcaBlob&, uint32_t, uint8_t) override {}
    void OnDnsUtilization(uint16_t, const OcaBlob&, uint32_t, uint32_t) override {}
    void OnNodeNameInformationChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, const OcaString&,
                                      const OcaString&, const OcaString&) override
    {
    }
    void OnDomainNameInformationChanged(uint16_t, const OcaBlob&, uint32_t, VelinRuviDeviceType, const OcaString&,
                                        const OcaString&, const OcaString&, const OcaString&,
                                        const OcaString&) override
    {
    }
    void OnPtpInformationChanged(uint16_t session, const OcaBlob&, uint32_t emitter, uint8_t count,
                                 VelinRuviPortState unicast, VelinRuviPortState multicast) override
    {
        calls.push_back(std::to_string(session) + " " + std::to_string(emitter) + " " + std::to_string(count) + "," +
                        std::to_string(unicast) + "," + std::to_string(multicast));
    }
    void OnDnsInformationChanged(uint16_t, const OcaBlob&, uint32_t, bool, bool, bool) override {}

    std::vector<std::string> calls;
};

class AgentOverOcp1Test : public velin_agent_test::BridgeInDeviceTest
{
protected:
    void SetUp() override
    {
        BridgeInDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        StartBridgeInDevice();
        if (HasFatalFailure())
            return;
        // What start-up's own changes stirred up passes before anyone listens.
        // ruvid sends each client one pending component per tick: once a
        // client connecting now has the whole model, everything the bridge
        // was owed has been sent; the bridge's passes take it in, and the
        // events it raised are thrown away with nobody yet to hear them.
        CompleteClient();
        ASSERT_FALSE(HasFailure());
        Pass();
        Pass();
        velin_ruvi_test::DrainEvents();
        VelinRuviAgent::SetRuviObjectSource([this] { return bridge_.get(); });
        ASSERT_TRUE(VelinRuviHelper::Initialize());
        agent_ = VelinRuviAgent::GetInstance();
        ASSERT_TRUE(agent_->Initialize());
        ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*agent_));
        subscriber_ = std::make_unique<PtpSubscriber>();
        ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*subscriber_));
        ASSERT_TRUE(controller_.Connect(device_->GetPort()));
    }

    void TearDown() override
    {
        controller_.Close();
        if (agent_ != nullptr) {
            VelinRuviAgent::FreeInstance();
        }
        subscriber_.reset();
        VelinRuviHelper::Shutdown();
        VelinRuviAgent::SetRuviObjectSource(nullptr);
        BridgeInDeviceTest::TearDown();
    }

    // One pass of everything this process plays: the device's main loop, the
    // bridge, and the watching client.
    void Pass()
    {
        device_->RunOnce(5);
        bridge_->Run();
        bool first = true;
        PumpUntil([&first] {
            const bool done = !first;
            first = false;
            return done;
        });
    }

    // Runs until the controller has received the bytes, keeping everything it receives.
    bool ReceiveContaining(const Bytes& expected, std::chrono::milliseconds limit = 20000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Contains(received_, expected) && std::chrono::steady_clock::now() < end) {
            Pass();
            controller_.ReadAvailable(received_);
        }
        return Contains(received_, expected);
    }

    // Sends a command and runs until its whole response has arrived.
    ::testing::AssertionResult Exchange(const Bytes& command, const Bytes& response)
    {
        received_.clear();
        if (!controller_.Send(command)) {
            return ::testing::AssertionFailure() << "send failed";
        }
        if (!ReceiveContaining(response)) {
            return ::testing::AssertionFailure() << "expected " << Hex(response) << "\nreceived " << Hex(received_);
        }
        return ::testing::AssertionSuccess();
    }

    // Changes the daemon's model with the ruvictl program; the device keeps serving meanwhile.
    void Ruvictl(const std::vector<std::string>& args)
    {
        ASSERT_TRUE(velin_agent_test::RunRuvictl(args, scripts_.root() + "/ruvictl.txt", [this] { Pass(); }));
    }

    VelinRuviAgent* agent_ = nullptr;
    std::unique_ptr<PtpSubscriber> subscriber_;
    ocp1_controller::TcpController controller_;
    Bytes received_;
};

TEST_F(AgentOverOcp1Test, AControllerReadsAndChangesTheRoutingConfiguration)
{
    const ruvi_device* model = SettledModelOf(watcher_);
    ASSERT_NE(model, nullptr) << Diagnostics();
    const ruvi_igmp* igmp = ruvi_device_get_igmp(model);
    Bytes igmpResults{3, static_cast<uint8_t>(ruvi_igmp_is_enabled(igmp) ? 1 : 0)};
    AppendU16(igmpResults, ruvi_igmp_get_version(igmp));
    AppendU16(igmpResults, ruvi_igmp_get_rate(igmp));
    // Routing agent (5000), GetIgmpConfiguration (3.5).
    ASSERT_TRUE(Exchange(Command(1, 5000, 3, 5, 0), Response(1, 0, igmpResults)));

    // ConfigureIgmp (3.6): enabled, version 2, rate 20.
    ASSERT_TRUE(Exchange(Command(2, 5000, 3, 6, 3, Bytes{1, 0x00, 0x02, 0x00, 0x14}), Response(2, 0, Bytes{0})));
    EXPECT_FALSE(host_.CallsOf("scripts/igmp-generate.sh").empty());
    ASSERT_TRUE(Exchange(Command(3, 5000, 3, 5, 0), Response(3, 0, Bytes{3, 1, 0x00, 0x02, 0x00, 0x14})));

    // Version 4 does not exist: refused, and the daemon keeps version 2.
    ASSERT_TRUE(Exchange(Command(4, 5000, 3, 6, 3, Bytes{1, 0x00, 0x04, 0x00, 0x14}), Response(4, 6, Bytes{0})));
    ASSERT_TRUE(Exchange(Command(5, 5000, 3, 5, 0), Response(5, 0, Bytes{3, 1, 0x00, 0x02, 0x00, 0x14})));

    // GetGeneralConfiguration (3.1) starts with the count and the device type.
    model = SettledModelOf(watcher_);
    ASSERT_NE(model, nullptr) << Diagnostics();
    ASSERT_TRUE(Exchange(Command(6, 5000, 3, 1, 0),
                         Concat({Bytes{8, 0}, Text(ruvi_base_get_host_name(ruvi_device_get_base(model)))})));
}

TEST_F(AgentOverOcp1Test, SubscribersHearThePtpEventWhenRuvictlChangesTheModel)
{
    // AddSubscription (3.1 of the subscription manager): event 5000/3.5 to the
    // controller's method 0x00010000/1.1 with context C0 01, reliable, no destination.
    Bytes subscription;
    AppendU32(subscription, 5000);
    AppendU16(subscription, 3);
    AppendU16(subscription, 5);
    AppendU32(subscription, 0x00010000);
    AppendU16(subscription, 1);
    AppendU16(subscription, 1);
    subscription.insert(subscription.end(), {0x00, 0x02, 0xC0, 0x01, 0x01, 0x00, 0x00});
    ASSERT_TRUE(Exchange(Command(9, OcaSubscriptionManager::OBJECT_NUMBER, 3, 1, 5, subscription),
                         Response(9, 0, Bytes{0})));
    // The device's own subscriber, on the device's session.
    ASSERT_EQ(OcaSubscriptionManager::GetInstance()->AddSubscription(
                  OcaRoot::kDeviceSession, OcaEvent(5000, VelinRuviAgentProxy::EventHandler::GetPtpInformationChangedEventID()),
                  OcaMethod(kSubscriberONo, OcaEventHandler::GetOnEventMethodID()), OcaBlob(),
                  OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress()),
              OCASTATUS_OK);

    received_.clear();
    Ruvictl({"ptp", "add=10.20.0.5"});
    // Context, emitter 5000, event 3.5, one unicast device, both ports Startup.
    const Bytes notification = {0x00, 0x02, 0xC0, 0x01, 0x00, 0x00, 0x13, 0x88,
                                0x00, 0x03, 0x00, 0x05, 0x01, 0x00, 0x00};
    ASSERT_TRUE(ReceiveContaining(notification)) << Hex(received_) << Diagnostics();
    // A notification PDU (type 2) to the subscriber's method.
    EXPECT_TRUE(Contains(received_, Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02}));
    EXPECT_EQ(subscriber_->calls, std::vector<std::string>{"1 5000 1,0,0"});
}

// The lines the controller script printed, one JSON object each.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The package is installed before the daemon and the device start: an install
// from the registry can take minutes, in which nothing would serve them.
class AgentAes70Test : public AgentOverOcp1Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!aes70_test::InstallAes70(AES70_PACKAGE_DIR, reason)) {
            std::printf("skipping the aes70 routing agent test: %s\n", reason.c_str());
            GTEST_SKIP() << reason;
        }
        installed_ = true;
        AgentOverOcp1Test::SetUp();
    }
    void TearDown() override
    {
        // Without the package nothing was set up.
        if (installed_) {
            AgentOverOcp1Test::TearDown();
        }
    }

    bool installed_ = false;
};

TEST_F(AgentAes70Test, TheControllerReadsChangesIsRefusedAndHearsThePtpEvent)
{
    const std::string output = scripts_.root() + "/aes70.txt";
    ruvi_test::ChildProcess node;
    ASSERT_TRUE(node.Start("/usr/bin/node",
                           {AES70_ROUTING_AGENT_SCRIPT, "--module-dir", AES70_PACKAGE_DIR, "--host", "127.0.0.1",
                            "--port", std::to_string(device_->GetPort()), "--clock",
                            std::to_string(agent_->GetMulticastClock()->GetObjectNumber())},
                           "/usr/bin:/bin", output));
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool changed = false;
    while (node.Running() && std::chrono::steady_clock::now() < end) {
        Pass();
        // Once subscribed, the model changes under the controller's feet.
        if (!changed && ruvi_client_test::ReadWholeFile(output).find("\"subscribed\"") != std::string::npos) {
            changed = true;
            Ruvictl({"ptp", "add=10.20.0.5"});
        }
    }
    int status = -1;
    ASSERT_TRUE(node.WaitForExit(&status, 5s));
    const std::string text = ruvi_client_test::ReadWholeFile(output);
    const std::vector<std::string> expected = {
        R"({"step":"connected"})",
        R"({"step":"get","method":"GetIgmpConfiguration","value":[)",
        R"({"step":"configured","method":"ConfigureIgmp"})",
        R"({"step":"get","method":"GetIgmpConfiguration","value":[true,3,40]})",
        R"({"step":"refused","method":"ConfigureIgmp","status":"ParameterError"})",
        R"({"step":"get","method":"GetLockState","value":"Undefined"})",
        R"({"step":"subscribed"})",
        R"({"step":"event","event":"PtpInformationChanged","value":[1,0,0]})",
        R"({"step":"done"})",
    };
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), expected.size()) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    }
    EXPECT_EQ(status, 0) << text;
    const ruvi_device* model = SettledModelOf(watcher_);
    ASSERT_NE(model, nullptr) << Diagnostics();
    const ruvi_igmp* igmp = ruvi_device_get_igmp(model);
    EXPECT_EQ(ruvi_igmp_get_version(igmp), 3);
    EXPECT_EQ(ruvi_igmp_get_rate(igmp), 40);
}

}  // namespace
}  // namespace velin_agent_ocp1_test
