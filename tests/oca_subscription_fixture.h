// The device as the subscription tests need it: host interfaces on fake
// platform objects, device, network and subscription managers, the command
// handler with its local pool, the least OCP.1 network on a loopback port
// (which can name the host each session connects from), an agent to raise
// events and a recording handler inside the device. Controllers connect over
// real TCP sockets.
#ifndef RUVI_TESTS_OCA_SUBSCRIPTION_FIXTURE_H
#define RUVI_TESTS_OCA_SUBSCRIPTION_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IOcp1Network.h"
#include "LinuxOcp1Socket.h"
#include "OcaAgent.h"
#include "OcaBlock.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaNetworkManager.h"
#include "OcaSubscriptionManager.h"
#include "OcfHostInterface.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "fake_ocf_host.h"
#include "ocp1_controller_support.h"
#include "ocp1_loopback_controllers.h"
#include "ocp1_loopback_network.h"
#include "ocp1_test_networks.h"

namespace oca_subscriptions {

using Bytes = std::vector<uint8_t>;
using ocp1_controller::Concat;
using ocp1_controller::Pdu;
using ocp1_controller::Request;
using ocp1_controller::Response;
using ocp1_controller::SocketFactory;
using ocp1_controller::Text;
using ocp1_controller::U16;
using ocp1_controller::U32;

// Each byte becomes two upper-case digits and a space, and the last space stays: {0x01, 0xAB}
// gives "01 AB ". An expected string has to carry the trailing space too, or be built with this
// function.
inline std::string Hex(const Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    return text;
}

// A notification to the subscriber; parameters start with their count byte.
inline Bytes Notification(uint32_t target, uint16_t level, uint16_t index, const Bytes& parameters)
{
    // The size field counts itself: 4 bytes of size, 4 of target and 2 + 2 of method ID make the
    // 12, so five parameter bytes give 17.
    return Pdu(2, Concat({U32(12 + static_cast<uint32_t>(parameters.size())), U32(target), U16(level), U16(index),
                          parameters}));
}

// Parameter bytes of AddSubscription (without the count byte).
inline Bytes AddSubscriptionArguments(uint32_t emitter, uint16_t eventLevel, uint16_t eventIndex, uint32_t subscriber,
                                      uint16_t methodLevel, uint16_t methodIndex, const Bytes& context, uint8_t mode,
                                      const Bytes& destinationBlob = {})
{
    // Both variable parts follow their own 16-bit length, so an empty context or destination still
    // takes up its two length bytes. The order is the wire order and must not change.
    return Concat({U32(emitter), U16(eventLevel), U16(eventIndex), U32(subscriber), U16(methodLevel),
                   U16(methodIndex), U16(static_cast<uint16_t>(context.size())), context, Bytes{mode},
                   U16(static_cast<uint16_t>(destinationBlob.size())), destinationBlob});
}
// The OCP.1 address blob: host text, port.
inline Bytes AddressBlob(const std::string& host, uint16_t port)
{
    return Concat({Text(host), U16(port)});
}

// Names the host a session connects from, as the real OCP.1 network does;
// the test says which.
class PeerAwareNetwork : public ocp1_test::LoopbackNetwork
{
public:
    // A session without an entry yields false and leaves host as it was, which lets a test play a
    // network that cannot name the peer.
    bool GetSessionPeerHost(uint16_t session, std::string& host) const override
    {
        auto found = peers.find(session);
        if (found == peers.end()) {
            return false;
        }
        host = found->second;
        return true;
    }
    OcaStatus SendNotifications(OcaNotificationDeliveryMode mode, uint16_t session, const OcaNetworkAddress& address,
                                const std::vector<const OcaMessageNotification*>& notifications) override
    {
        // One entry is added per call, however many notifications the vector holds, and before the
        // base class sends, so the destination is recorded even when sending fails. Reliable
        // deliveries add nothing here.
        if (mode == OCANOTIFICATIONDELIVERYMODE_FAST) {
            OcaString host;
            uint16_t port = 0;
            Ocp1NetworkAddress::GetValuesFromBase(address, host, port);
            fastDestinations.push_back(host.GetText() + ":" + std::to_string(port));
        }
        return LoopbackNetwork::SendNotifications(mode, session, address, notifications);
    }

    // Keyed by session ID. Connect enters the loopback address for each controller, and a test may
    // overwrite or erase the entry to change what GetSessionPeerHost answers.
    std::map<uint16_t, std::string> peers;
    // host:port of every fast notification sent.
    std::vector<std::string> fastDestinations;
};

// The fake store, keeping the device name a controller sets.
class NameStoringConfiguration : public fake_ocf::Configuration
{
public:
    using fake_ocf::Configuration::Configuration;
    const std::string& GetDeviceName() const override { return m_name; }
    bool SetDeviceName(const std::string& name) override
    {
        m_name = name;
        return true;
    }

private:
    // Lives in the configuration object alone, so the name starts empty in each new object and is
    // gone with it.
    std::string m_name;
};

class NameStoringFactory : public fake_ocf::Factory
{
public:
    // The configuration shares the factory's counters, which the fixture inspects at the end of
    // TearDown.
    IOcfConfigure* CreateConfigurationObject() const override { return new NameStoringConfiguration(counters, true); }
};

// An in-device subscriber that records what it is handed; an optional
// reaction runs inside the call.
class RecordingHandler : public OcaEventHandler
{
public:
    struct Call
    {
        uint16_t session;
        Bytes context;
        OcaEvent event;
    };

    explicit RecordingHandler(uint32_t objectNumber) : OcaEventHandler(objectNumber, true, OcaString("Recorder")) {}

    void OnEvent(uint16_t session, const OcaBlob& context, const OcaEventData& eventData, const IOcaReader&,
                 const IOcaWriter&, const OcaMessageParameters& parameters) override
    {
        // The context bytes and the event are copied because the arguments are references that
        // need not outlive the call, while the test looks at them afterwards.
        calls.push_back(Call{session, Bytes(context.GetData(), context.GetData() + context.GetLength()),
                             eventData.GetEvent()});
        // Replaced on each event, unlike calls, which grows. The parameter count is not among
        // these bytes.
        lastParameters.assign(parameters.GetData(), parameters.GetData() + parameters.GetLength());
        // Runs last, so the reaction already finds this event in calls and may itself cause
        // further events. An empty function is skipped.
        if (reaction) {
            reaction();
        }
    }

    std::vector<Call> calls;
    Bytes lastParameters;
    std::function<void()> reaction;
};

// Brings the process-wide singletons up in SetUp and frees them in TearDown, so each test starts
// from fresh ones. Tests reach the manager over TCP through Connect, or directly through Call,
// Subscribe and Unsubscribe.
class SubscriptionTest : public ::testing::Test, protected ocp1_controller::LoopbackControllers
{
protected:
    static constexpr uint32_t kAgentONo = 5000;
    static constexpr uint32_t kRecorderONo = 4097;
    static constexpr uint32_t kNetworkONo = ocp1_test::LoopbackNetwork::kObjectNumber;

    void SetUp() override
    {
        // The fake platform comes first, then the managers, then the command handler, and only
        // then the objects that join the root block. An ASSERT that fails leaves SetUp at once, so
        // the later steps do not run.
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_ocf, 0, 0, 0, 0));
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(m_sockets, 0, 0, 0));
        ASSERT_TRUE(OcaDeviceManager::GetInstance()->Initialize());
        ASSERT_TRUE(OcaNetworkManager::GetInstance()->Initialize());
        // The event count is handed over before Initialize. SetUp runs on the finished object, so
        // an override of NrEvents in a derived fixture takes effect here.
        ASSERT_TRUE(Manager().SetNrEvents(NrEvents()));
        ASSERT_TRUE(Manager().Initialize());
        OcaCommandHandler::GetInstance()->Initialize(1024);
        OcaBlock* root = OcaBlock::GetRootBlock();
        m_network = std::make_unique<PeerAwareNetwork>();
        ASSERT_TRUE(root->AddObject(*m_network));
        ASSERT_TRUE(m_network->Start());
        m_agent = std::make_unique<OcaAgent>(kAgentONo, true, OcaString("Agent"));
        ASSERT_TRUE(root->AddObject(*m_agent));
        m_recorder = std::make_unique<RecordingHandler>(kRecorderONo);
        ASSERT_TRUE(root->AddObject(*m_recorder));
        // Set once the network, agent and recorder are in the tree, so the device turns
        // operational only when complete.
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
        // Serves the responses that Call builds; it is separate from the command handler, which
        // gets its own size above.
        m_parameterPool = std::make_unique<OcaMessageParameters::Pool>(0, 2048);
        m_parameterPool->Initialize();
    }

    void TearDown() override
    {
        CloseAll();
        // The response was built on the pool, so it has to go before the pool is torn down.
        m_response.reset();
        m_parameterPool->Teardown();
        m_parameterPool.reset();
        // The subscription manager goes while the agent, the recorder and the network that its
        // subscriptions name still exist.
        OcaSubscriptionManager::GetInstance()->Shutdown();
        OcaSubscriptionManager::FreeInstance();
        m_network->Stop();
        m_recorder.reset();
        m_agent.reset();
        m_network.reset();
        OcaCommandHandler::FreeInstance();
        OcaBlock::FreeRootBlock();
        OcaNetworkManager::GetInstance()->Shutdown();
        OcaNetworkManager::FreeInstance();
        OcaDeviceManager::GetInstance()->Shutdown();
        OcaDeviceManager::FreeInstance();
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        // Checked after the last FreeInstance, so a mutex that an object or singleton failed to
        // release fails the test that leaked it.
        EXPECT_EQ(0, m_ocf.counters.liveMutexes);
    }

    virtual uint16_t NrEvents() const { return 0; }

    static OcaSubscriptionManager& Manager() { return *OcaSubscriptionManager::GetInstance(); }
    static OcaCommandHandler& Handler() { return *OcaCommandHandler::GetInstance(); }

    // A controller on loopback TCP, taken in by the device; returns its index.
    size_t Connect()
    {
        // The callback files the peer host under the session ID it is given, so GetSessionPeerHost
        // can answer for this controller.
        return LoopbackControllers::Connect(*m_network, [this](uint16_t session) {
            m_network->peers[session] = "127.0.0.1";
        });
    }

    // Runs a method of the manager as the command handler does.
    OcaStatus Call(uint16_t session, uint16_t index, uint8_t count = 0, const Bytes& bytes = {},
                   uint16_t level = 3)
    {
        // A new response for each call, so Results speaks of the latest call only.
        m_response = std::make_unique<Ocp1MessageResponse>(*m_parameterPool);
        auto parameters = std::make_unique<OcaMessageParameters>(4096);
        // The braces make a vector holding the one value count; parentheses would make count zero
        // bytes. Unmarshal expects the count first: count 1 with bytes {0x00, 0x05} is read from
        // 01 00 05.
        Bytes wire{count};
        wire.insert(wire.end(), bytes.begin(), bytes.end());
        uint32_t left = static_cast<uint32_t>(wire.size());
        const uint8_t* cursor = wire.data();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(parameters->Unmarshal(left, &cursor, m_reader));
        return Manager().Execute(m_reader, m_writer, session, OcaMethodID(level, index), *parameters,
                                 m_response.get());
    }
    // Count byte and results of the last Call.
    Bytes Results() const
    {
        // Call must have run before, since it creates the response read here. The count is put
        // back in front of the data, so one parameter with data {0x00, 0x05} gives 01 00 05, the
        // same layout Call takes in.
        const OcaMessageParameters& block = m_response->GetParameters();
        Bytes bytes{block.GetParameterCount()};
        bytes.insert(bytes.end(), block.GetData(), block.GetData() + block.GetLength());
        return bytes;
    }

    // A reliable subscription of subscriber method 3.1 of the object.
    OcaStatus Subscribe(uint16_t session, uint32_t emitter, uint32_t subscriber, const OcaEventID& event = {1, 1},
                        uint16_t methodIndex = 1)
    {
        // Goes straight to the manager without encoding, with an empty context and an empty
        // address. A different methodIndex makes a second, distinct subscriber method on the same
        // object.
        return Manager().AddSubscription(session, OcaEvent(emitter, event),
                                         OcaMethod(subscriber, OcaMethodID(3, methodIndex)), OcaBlob(),
                                         OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress());
    }
    OcaStatus Unsubscribe(uint16_t session, uint32_t emitter, uint32_t subscriber, const OcaEventID& event = {1, 1})
    {
        // The method is fixed at 3.1, so this names the subscription made by Subscribe only when
        // that used its default methodIndex.
        return Manager().RemoveSubscription(session, OcaEvent(emitter, event),
                                            OcaMethod(subscriber, OcaMethodID(3, 1)));
    }

    size_t CountLogged(const std::string& text) const
    {
        // Counts lines, not occurrences: a line that holds the text twice adds one, and an empty
        // text matches each line.
        size_t count = 0;
        for (const std::string& line : m_ocf.lastLogger->sink.Lines()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Members are destroyed in reverse order, so the fake platform, declared first, outlives the
    // objects below that were created on it.
    NameStoringFactory m_ocf;
    SocketFactory m_sockets;
    std::unique_ptr<PeerAwareNetwork> m_network;
    std::unique_ptr<OcaAgent> m_agent;
    std::unique_ptr<RecordingHandler> m_recorder;
    Ocp1Reader m_reader;
    Ocp1Writer m_writer;
    std::unique_ptr<OcaMessageParameters::Pool> m_parameterPool;
    // Declared after the pool so that it is destroyed before it, the same order TearDown keeps.
    std::unique_ptr<Ocp1MessageResponse> m_response;
};

}  // namespace oca_subscriptions

#endif
