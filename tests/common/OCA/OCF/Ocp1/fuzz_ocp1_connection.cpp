// Feeds arbitrary bytes to a controller connection as its socket would
// deliver them, in chunks whose sizes the input's first byte chooses, taking
// every message as soon as it is pending. The parser must never read outside
// its buffer, and a message reported pending must be there to take.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "IOcfLog.h"
#include "IOcp1Network.h"
#include "IOcp1Socket.h"
#include "OcfHostInterface.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1SocketConnection.h"
#include "Ocp1Writer.h"

namespace {

constexpr uint32_t kBufferSize = 2048;

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Hands out the input in chunks and takes whatever is sent.
class ScriptedSocket : public IOcp1Socket
{
public:
    void Load(const uint8_t* data, size_t size, size_t chunk)
    {
        m_data = data;
        m_left = size;
        m_chunk = chunk;
    }
    bool Exhausted() const { return m_left == 0; }

    int32_t GetDescriptor() const override { return -1; }
    bool ReceiveDataPending() const override { return m_left > 0; }
    bool Open() override { return true; }
    bool Bind(uint16_t) override { return true; }
    bool Listen(uint8_t) override { return true; }
    uint16_t GetPort() const override { return 0; }
    bool Accept(IOcp1Socket&) override { return false; }
    bool AcceptSecure(IOcp1Socket&) override { return false; }
    bool Reject() override { return false; }
    bool Connect(const std::string&, uint16_t) override { return false; }
    bool ConnectSecure(const std::string&, uint16_t, const std::string&) override { return false; }
    int32_t Send(const void*, int32_t length) override { return (m_sends++ % 3 == 0) ? 0 : length; }
    int32_t SendTo(const void*, int32_t length, const std::string&, uint16_t) override { return length; }
    int32_t Receive(void* buffer, int32_t size) override
    {
        const size_t take = std::min<size_t>({m_left, m_chunk, static_cast<size_t>(size)});
        if (take == 0) {
            return 0;
        }
        std::copy(m_data, m_data + take, static_cast<uint8_t*>(buffer));
        m_data += take;
        m_left -= take;
        return static_cast<int32_t>(take);
    }
    int32_t ReceiveFrom(void*, int32_t, std::string&, uint16_t&) override { return -1; }
    bool JoinMulticastGroup(const std::string&) override { return false; }
    bool LeaveMulticastGroup(const std::string&) override { return false; }
    const std::string& GetRemoteAddress() const override { return m_address; }
    uint16_t GetRemotePort() const override { return 0; }
    bool Shutdown() override { return true; }
    bool Close() override { return true; }
    bool SetNetworkProtocolType(SocketNetworkProtocolType) override { return true; }
    bool SetTransportProtocolType(SocketTransportProtocolType) override { return true; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_left = 0;
    size_t m_chunk = 1;
    uint32_t m_sends = 0;
    std::string m_address;
};

class QuietNetwork : public IOcp1Network
{
public:
    bool Initialize() override { return true; }
    void Terminate() override {}
    bool GetMACAddress(uint32_t, uint8_t*, uint8_t) const override { return false; }
    uint32_t GetAvailableInterfaceIndexes(uint32_t*, uint32_t) override { return 0; }
    bool GetNetworkConfiguration(uint32_t, IPParametersType&, std::string&, uint8_t&, std::string&, std::string&,
                                 std::string&, uint64_t&, bool&) const override
    {
        return false;
    }
    bool SetNetworkConfiguration(uint32_t, IPParametersType, const std::string&, uint8_t, const std::string&,
                                 const std::string&, const std::string&) override
    {
        return false;
    }
    bool BeginPassiveComponentUpdate(const std::string&, uint16_t, const std::string&) const override { return false; }
    bool GetNetworkStatistics(uint32_t, uint32_t&, uint32_t&) override { return false; }
    bool ClearNetworkStatistics(uint32_t) override { return false; }
};

class ScriptedFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new ScriptedSocket(); }
    IOcp1Service* CreateRegistrationService() const override { return nullptr; }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    IOcp1Network* CreateNetworkObject() const override { return new QuietNetwork(); }
};

class FuzzNetwork : public Ocp1SocketConnection::INetwork
{
public:
    FuzzNetwork() : m_parameters(0, kBufferSize), m_commands(0, m_parameters), m_responses(0, m_parameters),
                    m_notifications(0, m_parameters), m_keepAlives(0)
    {
        m_parameters.Initialize();
        m_commands.Initialize();
        m_responses.Initialize();
        m_notifications.Initialize();
        m_keepAlives.Initialize();
    }
    OcaMessageGeneral* RetrieveMessage(OcaHeader::OcaMessageType type) override
    {
        switch (type) {
        case OcaHeader::OCA_MSG_CMD:
        case OcaHeader::OCA_MSG_CMD_RRQ:
            return m_commands.RetrieveCommand(type);
        case OcaHeader::OCA_MSG_NTF:
            return m_notifications.RetrieveObject();
        case OcaHeader::OCA_MSG_RSP:
            return m_responses.RetrieveObject();
        case OcaHeader::OCA_MSG_KEEP_ALIVE:
            return m_keepAlives.RetrieveObject();
        }
        return nullptr;
    }
    void ReturnMessage(OcaMessageGeneral* message) override
    {
        if (message == nullptr) {
            return;
        }
        switch (message->GetMessageType()) {
        case OcaHeader::OCA_MSG_CMD:
        case OcaHeader::OCA_MSG_CMD_RRQ:
            m_commands.ReturnObject(static_cast<Ocp1MessageCommand*>(message));
            break;
        case OcaHeader::OCA_MSG_NTF:
            m_notifications.ReturnObject(static_cast<Ocp1MessageNotification*>(message));
            break;
        case OcaHeader::OCA_MSG_RSP:
            m_responses.ReturnObject(static_cast<Ocp1MessageResponse*>(message));
            break;
        case OcaHeader::OCA_MSG_KEEP_ALIVE:
            m_keepAlives.ReturnObject(static_cast<Ocp1MessageKeepAlive*>(message));
            break;
        }
    }
    const IOcaReader& GetReader() const override { return m_reader; }
    const IOcaWriter& GetWriter() const override { return m_writer; }

private:
    OcaMessageParameters::Pool m_parameters;
    Ocp1MessageCommand::Pool m_commands;
    Ocp1MessageResponse::Pool m_responses;
    Ocp1MessageNotification::Pool m_notifications;
    Ocp1MessageKeepAlive::Pool m_keepAlives;
    Ocp1Reader m_reader;
    Ocp1Writer m_writer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScriptedFactory factory;
    static Ocp1MessageHeader::Pool* headers = [] {
        OcfHostInterface::GetLogger()->SetLogLevel(0);
        Require(Ocp1HostInterface::GetInstance()->Initialize(factory, 0, 0, 0));
        auto* pool = new Ocp1MessageHeader::Pool(0);
        pool->Initialize();
        return pool;
    }();
    static FuzzNetwork network;
    if (size == 0) {
        return 0;
    }
    Ocp1SocketConnection connection(network, *headers, kBufferSize);
    auto* socket = static_cast<ScriptedSocket*>(connection.GetSocket());
    Require(socket != nullptr);
    socket->Load(data + 1, size - 1, data[0] % 64 + 1);
    connection.Prepare(3, 1, false);
    std::vector<uint8_t> sendBuffer(kBufferSize);
    // Enough passes for every chunk, and as many again to drain pending messages.
    for (size_t pass = 0; pass < 2 * size + 2 && connection.IsOpen(); ++pass) {
        const bool readable = !socket->Exhausted();
        const auto result = connection.Run(readable, kBufferSize, sendBuffer.data());
        Require(result != Ocp1SocketConnection::kRunMessagePending || connection.HasPendingMessage());
        if (pass % 2 == 0) {
            while (connection.HasPendingMessage()) {
                OcaMessageGeneral* message = connection.GetFirstPendingMessage();
                network.ReturnMessage(message);
            }
        }
        if (!readable && !connection.HasPendingMessage()) {
            break;
        }
    }
    connection.Shutdown();
    return 0;
}
