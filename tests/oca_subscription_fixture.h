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
#include "ocp1_loopback_network.h"
#include "ocp1_test_networks.h"

namespace oca_subscriptions {

using Bytes = std::vector<uint8_t>;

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

inline Bytes U16(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
inline Bytes U32(uint32_t value)
{
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}
inline Bytes Text(const std::string& text)
{
    Bytes bytes = U16(static_cast<uint16_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}
inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A PDU of one message of the type.
inline Bytes Pdu(uint8_t type, const Bytes& message)
{
    return Concat({Bytes{0x3B}, U16(1), U32(9 + static_cast<uint32_t>(message.size())), Bytes{type}, U16(1), message});
}
// A command with response; parameters start with their count byte.
inline Bytes Request(uint32_t handle, uint32_t target, uint16_t level, uint16_t index, const Bytes& parameters = {0})
{
    return Pdu(1, Concat({U32(16 + static_cast<uint32_t>(parameters.size())), U32(handle), U32(target), U16(level),
                          U16(index), parameters}));
}
inline Bytes Response(uint32_t handle, uint8_t status, const Bytes& parameters = {0})
{
    return Pdu(3, Concat({U32(9 + static_cast<uint32_t>(parameters.size())), U32(handle), Bytes{status}, parameters}));
}
// A notification to the subscriber; parameters start with their count byte.
inline Bytes Notification(uint32_t target, uint16_t level, uint16_t index, const Bytes& parameters)
{
    return Pdu(2, Concat({U32(12 + static_cast<uint32_t>(parameters.size())), U32(target), U16(level), U16(index),
                          parameters}));
}

// Parameter bytes of AddSubscription (without the count byte).
inline Bytes AddSubscriptionArguments(uint32_t emitter, uint16_t eventLevel, uint16_t eventIndex, uint32_t subscriber,
                                      uint16_t methodLevel, uint16_t methodIndex, const Bytes& context, uint8_t mode,
                                      const Bytes& destinationBlob = {})
{
    return Concat({U32(emitter), U16(eventLevel), U16(eventIndex), U32(subscriber), U16(methodLevel),
                   U16(methodIndex), U16(static_cast<uint16_t>(context.size())), context, Bytes{mode},
                   U16(static_cast<uint16_t>(destinationBlob.size())), destinationBlob});
}
// The OCP.1 address blob: host text, port.
inline Bytes AddressBlob(const std::string& host, uint16_t port)
{
    return Concat({Text(host), U16(port)});
}

class SocketFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new LinuxOcp1Socket(); }
    IOcp1Service* CreateRegistrationService() const override { return nullptr; }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    IOcp1Network* CreateNetworkObject() const override { return new ocp1_test::QuietHostNetwork(); }
};

// Names the host a session connects from, as the real OCP.1 network does;
// the test says which.
class PeerAwareNetwork : public ocp1_test::LoopbackNetwork
{
public:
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
        if (mode == OCANOTIFICATIONDELIVERYMODE_FAST) {
            OcaString host;
            uint16_t port = 0;
            Ocp1NetworkAddress::GetValuesFromBase(address, host, port);
            fastDestinations.push_back(host.GetText() + ":" + std::to_string(port));
        }
        return LoopbackNetwork::SendNotifications(mode, session, address, notifications);
    }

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
    std::string m_name;
};

class NameStoringFactory : public fake_ocf::Factory
{
public:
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
        calls.push_back(Call{session, Bytes(context.GetData(), context.GetData() + context.GetLength()),
                             eventData.GetEvent()});
        lastParameters.assign(parameters.GetData(), parameters.GetData() + parameters.GetLength());
        if (reaction) {
            reaction();
        }
    }

    std::vector<Call> calls;
    Bytes lastParameters;
    std::function<void()> reaction;
};

class SubscriptionTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kAgentONo = 5000;
    static constexpr uint32_t kRecorderONo = 4097;
    static constexpr uint32_t kNetworkONo = ocp1_test::LoopbackNetwork::kObjectNumber;

    void SetUp() override
    {
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_ocf, 0, 0, 0, 0));
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(m_sockets, 0, 0, 0));
        ASSERT_TRUE(OcaDeviceManager::GetInstance()->Initialize());
        ASSERT_TRUE(OcaNetworkManager::GetInstance()->Initialize());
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
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
        m_parameterPool = std::make_unique<OcaMessageParameters::Pool>(0, 2048);
        m_parameterPool->Initialize();
    }

    void TearDown() override
    {
        for (int fd : m_controllers) {
            if (fd >= 0) {
                close(fd);
            }
        }
        m_response.reset();
        m_parameterPool->Teardown();
        m_parameterPool.reset();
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
        EXPECT_EQ(0, m_ocf.counters.liveMutexes);
    }

    virtual uint16_t NrEvents() const { return 0; }

    static OcaSubscriptionManager& Manager() { return *OcaSubscriptionManager::GetInstance(); }
    static OcaCommandHandler& Handler() { return *OcaCommandHandler::GetInstance(); }

    // Runs a method of the manager as the command handler does.
    OcaStatus Call(uint16_t session, uint16_t index, uint8_t count = 0, const Bytes& bytes = {},
                   uint16_t level = 3)
    {
        m_response = std::make_unique<Ocp1MessageResponse>(*m_parameterPool);
        auto parameters = std::make_unique<OcaMessageParameters>(4096);
        Bytes wire{count};
        wire.insert(wire.end(), bytes.begin(), bytes.end());
        uint32_t left = static_cast<uint32_t>(wire.size());
        const uint8_t* cursor = wire.data();
        EXPECT_TRUE(parameters->Unmarshal(left, &cursor, m_reader));
        return Manager().Execute(m_reader, m_writer, session, OcaMethodID(level, index), *parameters,
                                 m_response.get());
    }
    // Count byte and results of the last Call.
    Bytes Results() const
    {
        const OcaMessageParameters& block = m_response->GetParameters();
        Bytes bytes{block.GetParameterCount()};
        bytes.insert(bytes.end(), block.GetData(), block.GetData() + block.GetLength());
        return bytes;
    }

    // A reliable subscription of subscriber method 3.1 of the object.
    OcaStatus Subscribe(uint16_t session, uint32_t emitter, uint32_t subscriber, const OcaEventID& event = {1, 1},
                        uint16_t methodIndex = 1)
    {
        return Manager().AddSubscription(session, OcaEvent(emitter, event),
                                         OcaMethod(subscriber, OcaMethodID(3, methodIndex)), OcaBlob(),
                                         OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress());
    }
    OcaStatus Unsubscribe(uint16_t session, uint32_t emitter, uint32_t subscriber, const OcaEventID& event = {1, 1})
    {
        return Manager().RemoveSubscription(session, OcaEvent(emitter, event),
                                            OcaMethod(subscriber, OcaMethodID(3, 1)));
    }

    bool PassUntil(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            Handler().RunWithTimeout(10);
            if (condition()) {
                return true;
            }
        }
        return false;
    }

    // A controller on loopback TCP, taken in by the device; returns its index.
    size_t Connect()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_network->GetListenPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        const size_t before = m_network->GetAcceptedSessions().size();
        EXPECT_TRUE(PassUntil([&]() { return m_network->GetAcceptedSessions().size() > before; }));
        m_controllers.push_back(fd);
        const uint16_t session = m_network->GetAcceptedSessions().empty() ? 0 : m_network->GetAcceptedSessions().back();
        m_sessions.push_back(session);
        m_network->peers[session] = "127.0.0.1";
        Handler().RunWithTimeout(0);
        return m_controllers.size() - 1;
    }
    uint16_t Session(size_t controller) const { return m_sessions[controller]; }
    void Disconnect(size_t controller)
    {
        close(m_controllers[controller]);
        m_controllers[controller] = -1;
    }

    void Send(size_t controller, const Bytes& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  send(m_controllers[controller], bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    // Up to count bytes the controller receives while passes run (five seconds at most).
    Bytes Receive(size_t controller, size_t count)
    {
        Bytes bytes;
        PassUntil([&]() { return ReadAvailable(controller, count, bytes); });
        return bytes;
    }
    // What arrives within a few passes; for checking that nothing does.
    Bytes ReceiveBriefly(size_t controller)
    {
        Bytes bytes;
        for (int pass = 0; pass < 5; ++pass) {
            Handler().RunWithTimeout(10);
            ReadAvailable(controller, 65536, bytes);
        }
        return bytes;
    }

    size_t CountLogged(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : m_ocf.lastLogger->sink.Lines()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    NameStoringFactory m_ocf;
    SocketFactory m_sockets;
    std::unique_ptr<PeerAwareNetwork> m_network;
    std::unique_ptr<OcaAgent> m_agent;
    std::unique_ptr<RecordingHandler> m_recorder;
    std::vector<int> m_controllers;
    std::vector<uint16_t> m_sessions;
    Ocp1Reader m_reader;
    Ocp1Writer m_writer;
    std::unique_ptr<OcaMessageParameters::Pool> m_parameterPool;
    std::unique_ptr<Ocp1MessageResponse> m_response;

private:
    bool ReadAvailable(size_t controller, size_t count, Bytes& bytes)
    {
        pollfd entry{m_controllers[controller], POLLIN, 0};
        while (bytes.size() < count && poll(&entry, 1, 0) == 1) {
            uint8_t chunk[4096];
            const ssize_t got = recv(m_controllers[controller], chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (got <= 0) {
                return true;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes.size() >= count;
    }
};

}  // namespace oca_subscriptions

#endif
