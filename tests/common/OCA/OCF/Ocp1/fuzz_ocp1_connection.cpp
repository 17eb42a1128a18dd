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
#include "ocp1_test_networks.h"

namespace {

// Wraps each input in a scripted socket, puts that socket under one connection through the
// factory, and calls the connection's run loop until the bytes are used up and no message is left.
// The host interface, the header pool and the message network are made once and shared by the
// inputs, while the connection and its socket are new for each. One buffer size serves the
// network, the connection and the send buffer, so they agree on it.
constexpr uint32_t kBufferSize = 2048;

// Aborts rather than asserts, so the check also holds in builds with NDEBUG and the fuzzer records
// a failure as a crash.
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
    // Keeps the pointer without copying, so the data must outlive the reads. The chunk must be at
    // least 1, or Receive would return 0 with bytes still left.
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
    // Takes nothing on the first, fourth and seventh call and so on, so the sender also meets a
    // socket that accepts no bytes.
    int32_t Send(const void*, int32_t length) override { return (m_sends++ % 3 == 0) ? 0 : length; }
    int32_t SendTo(const void*, int32_t length, const std::string&, uint16_t) override { return length; }
    int32_t Receive(void* buffer, int32_t size) override
    {
        // With 10 bytes left, a chunk of 4 and ample room, successive calls give 4, 4, 2 and then
        // 0.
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

class ScriptedFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new ScriptedSocket(); }
    IOcp1Service* CreateRegistrationService() const override { return nullptr; }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    IOcp1Network* CreateNetworkObject() const override { return new ocp1_test::QuietHostNetwork(); }
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScriptedFactory factory;
    // The lambda runs on the first input only. The factory is declared before it because
    // Initialize is handed a reference to it.
    static Ocp1MessageHeader::Pool* headers = [] {
        OcfHostInterface::GetLogger()->SetLogLevel(0);
        Require(Ocp1HostInterface::GetInstance()->Initialize(factory, 0, 0, 0));
        auto* pool = new Ocp1MessageHeader::Pool(0);
        pool->Initialize();
        return pool;
    }();
    static ocp1_test::MessagePoolNetwork network(kBufferSize);
    // The first byte chooses the chunk size, so an empty input has none to read.
    if (size == 0) {
        return 0;
    }
    Ocp1SocketConnection connection(network, *headers, kBufferSize);
    auto* socket = static_cast<ScriptedSocket*>(connection.GetSocket());
    Require(socket != nullptr);
    // The chunk is 1 to 64: byte 0 gives 1, byte 63 gives 64 and byte 200 gives 9.
    socket->Load(data + 1, size - 1, data[0] % 64 + 1);
    connection.Prepare(3, 1, false);
    std::vector<uint8_t> sendBuffer(kBufferSize);
    // Enough passes for every chunk, and as many again to drain pending messages.
    for (size_t pass = 0; pass < 2 * size + 2 && connection.IsOpen(); ++pass) {
        // Taken before Run, which may use up the last chunk; at least one more pass then runs with
        // nothing to read.
        const bool readable = !socket->Exhausted();
        const auto result = connection.Run(readable, kBufferSize, sendBuffer.data());
        Require(result != Ocp1SocketConnection::kRunMessagePending || connection.HasPendingMessage());
        // Odd passes leave messages queued, so the next Run meets a connection that already holds
        // some.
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
