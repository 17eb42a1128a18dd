// A property get over OCP.1 on loopback TCP (the device manager's name, one
// request at a time, from one controller) beside a plain TCP echo of the
// same request bytes, the floor that any protocol over a TCP stream on this
// machine pays. The device runs its main loop (the command handler over the
// OCP.1 network object) in a thread of its own; the echo too. The two are
// measured in alternating short rounds within one run (bench_interleave.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_interleave.h"

#include "IOcp1Service.h"
#include "LinuxOcp1Socket.h"
#include "OcaBlock.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaNetworkManager.h"
#include "OcaSecurityManager.h"
#include "OcfHostInterface.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "Ocp1Network.h"
#include "fake_ocf_host.h"
#include "ocp1_test_networks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Times requests over two loopback connections, one to a device built from the OCA singletons and
// one to an echo thread, and hands both to the same round loop. The device and the echo are
// started first, each giving the port it listens on; the benchmark then opens a blocking socket to
// each and sends one request at a time. Both sides get bytes from the same builder, and a failed
// exchange gives back an empty round. Teardown order matters: the device's loop thread is joined
// before the singletons it uses are freed, and the echo's client socket is closed before the echo
// is joined.
constexpr uint32_t kHeaderBytes = 10;  // sync byte and header
constexpr uint32_t kMainLoopWaitMs = 100;

// Advertises nothing; the benchmark has no DNS-SD daemon.
class SilentService : public IOcp1Service
{
public:
    // Reports success at once and leaves the reply object uncalled.
    ZeroConfStatusCode Register(uint32_t, const std::string&, const std::string&, uint16_t,
                                const std::vector<std::string>&, const std::string&, IOcp1ServiceRegisterReply*) override
    {
        return kZeroConfNoError;
    }
    std::string GetName() const override { return {}; }
    std::string GetRegistrationType() const override { return {}; }
    std::string GetFullName() const override { return {}; }
    std::string GetHostName() const override { return {}; }
    std::string GetHostIpAddress() const override { return {}; }
    uint16_t GetPort() const override { return 0; }
    std::vector<std::string> GetTxtRecord() const override { return {}; }
    std::string GetDomainName() const override { return {}; }
    uint32_t GetInterfaceIndex() const override { return 0; }
    void Dispose() override {}
    void SetBrowsedParameters(uint32_t, const std::string&, const std::string&, const std::string&) override {}
    bool SetParameters(const std::string&, const std::string&, uint16_t, const std::vector<std::string>&) override
    {
        return false;
    }
    void SetIPAddress(const std::string&) override {}
};

// Gives out raw pointers from new and keeps none of them, so deleting them is up to the receiver.
class HostFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new LinuxOcp1Socket(); }
    IOcp1Service* CreateRegistrationService() const override { return new SilentService(); }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    IOcp1Network* CreateNetworkObject() const override { return new ocp1_test::QuietHostNetwork(); }
};

// The device: managers, command handler and the OCP.1 network, its main
// loop in a thread until the object goes.
class Device
{
public:
    // Brings the singletons up before the network that depends on them. On false the loop thread
    // has not been started, and the destructor still does the cleanup.
    bool Start()
    {
        if (!OcfHostInterface::GetInstance()->Initialize(m_ocf, 0, 0, 0, 0) ||
            !Ocp1HostInterface::GetInstance()->Initialize(m_host, 0, 0, 0)) {
            return false;
        }
        OcaDeviceManager::GetInstance()->Initialize();
        OcaNetworkManager::GetInstance()->Initialize();
        OcaSecurityManager::GetInstance()->Initialize();
        OcaCommandHandler::GetInstance()->Initialize(1024);
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
        m_network = std::make_unique<Ocp1Network>(9000, true, OcaString("Ocp1Network"),
                                                  Ocp1NetworkNodeID(OcaString("Bench")),
                                                  Ocp1Network::SystemInterfaceList(), std::vector<std::string>(),
                                                  OcaString(), 0, 0);
        // The network manager finds its networks in the object tree.
        if (!m_network->Initialize(0, 0, 0, 2048) || !OcaBlock::GetRootBlock()->AddObject(*m_network) ||
            m_network->Startup() != OCASTATUS_OK) {
            return false;
        }
        // Read back after Startup, so clients use the port that was really bound and not the one
        // requested.
        m_port = m_network->GetBoundInsecurePort();
        // Started last, so that no setup above runs beside the command handler. The lambda holds
        // this, so the object must stay where it is while the thread runs.
        m_loop = std::thread([this] {
            while (!m_stop.load()) {
                OcaCommandHandler::GetInstance()->RunWithTimeout(kMainLoopWaitMs);
            }
        });
        return true;
    }

    // Also runs after a failed Start, hence the checks for a joinable thread and an existing
    // network.
    ~Device()
    {
        m_stop.store(true);
        if (m_loop.joinable()) {
            m_loop.join();
        }
        if (m_network) {
            // The loop thread has been joined, so this thread can drive the command handler
            // itself, once, between Shutdown and Teardown.
            m_network->Shutdown();
            OcaCommandHandler::GetInstance()->RunWithTimeout(0);
            m_network->Teardown();
            m_network.reset();
        }
        // The managers go in the reverse of their order in Start, and the two host interfaces
        // last, again reversed.
        OcaCommandHandler::FreeInstance();
        OcaBlock::FreeRootBlock();
        OcaSecurityManager::GetInstance()->Shutdown();
        OcaSecurityManager::FreeInstance();
        OcaNetworkManager::GetInstance()->Shutdown();
        OcaNetworkManager::FreeInstance();
        OcaDeviceManager::GetInstance()->Shutdown();
        OcaDeviceManager::FreeInstance();
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    uint16_t Port() const { return m_port; }

private:
    // The factories are members so that they outlive the destructor body, which terminates the
    // host interfaces initialised with them.
    fake_ocf::Factory m_ocf;
    HostFactory m_host;
    std::unique_ptr<Ocp1Network> m_network;
    uint16_t m_port = 0;
    // Set by the destructor's thread and read by the loop thread between two handler runs, so
    // stopping waits for the current run to return.
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

// Returns a connected socket that the caller must close, or -1.
int ConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Turns off Nagle's algorithm, so that a small request is not held back and its delay counted
    // as latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// TCP may deliver a message in pieces, so this loops until count bytes are in. A closed connection
// and an error both give false; a count of zero succeeds without reading.
bool ReadExactly(int fd, uint8_t* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const ssize_t now = recv(fd, buffer + got, count - got, 0);
        if (now <= 0) {
            return false;
        }
        got += static_cast<size_t>(now);
    }
    return true;
}

// One whole PDU: the header says how long it is.
bool ReadPdu(int fd, Bytes& pdu)
{
    pdu.resize(kHeaderBytes);
    if (!ReadExactly(fd, pdu.data(), kHeaderBytes)) {
        return false;
    }
    // Big-endian size of everything after the sync byte. A size field of 00 00 00 1A is 26, so the
    // whole PDU has 27 bytes, 17 of them still to be read after the header.
    const uint32_t size = (uint32_t{pdu[3]} << 24) | (uint32_t{pdu[4]} << 16) | (uint32_t{pdu[5]} << 8) | pdu[6];
    // The size includes the nine header bytes after the sync byte. A smaller value would make the
    // subtraction below wrap around; exactly 9 is a bare header with nothing more to read.
    if (size < kHeaderBytes - 1) {
        return false;
    }
    pdu.resize(1 + size);
    return ReadExactly(fd, pdu.data() + kHeaderBytes, pdu.size() - kHeaderBytes);
}

// GetDeviceName (3.4) of the device manager.
Bytes DeviceNameRequest(uint32_t handle)
{
    // The two lengths in here are fixed and must change with the layout: 14 head bytes, 4 of
    // handle and 9 of tail make 27, so the PDU size is 0x1A (26, without the sync byte) and the
    // command size 0x11 (17, without the 10 header bytes).
    const uint8_t head[] = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11};
    Bytes request(head, head + sizeof head);
    // Appends the handle most significant byte first: 0x01020304 becomes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) {
        request.push_back(static_cast<uint8_t>(handle >> shift));
    }
    // Target object 1, method level 3, method index 4, and a parameter count of zero.
    const uint8_t tail[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x04, 0x00};
    request.insert(request.end(), tail, tail + sizeof tail);
    return request;
}

// Sends back whatever one client sends, in a thread of its own.
class TcpEcho
{
public:
    // Binds to port 0, so the kernel picks a free port, which getsockname reads back. The socket
    // already listens when this returns, so a client can connect before the thread reaches
    // accept4.
    bool Start()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 1) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int peer = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int one = 1;
            setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            uint8_t buffer[2048];
            for (;;) {
                const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
                // MSG_NOSIGNAL turns a write to a closed connection into an error return instead
                // of a SIGPIPE that would end the process.
                if (got <= 0 || send(peer, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) {
                    break;
                }
            }
            close(peer);
        });
        return true;
    }
    ~TcpEcho()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

void BM_Ocp1PropertyGetBesideTcpEcho(benchmark::State& state)
{
    // Held by pointer so that it can be destroyed before the function ends, once its client is
    // closed.
    auto echo = std::make_unique<TcpEcho>();
    Device device;
    if (!echo->Start() || !device.Start()) {
        state.SkipWithError("device or echo did not start");
        return;
    }
    const int controller = ConnectLoopback(device.Port());
    const int echoClient = ConnectLoopback(echo->Port());
    if (controller < 0 || echoClient < 0) {
        state.SkipWithError("could not connect");
        return;
    }
    uint32_t handle = 0;
    Bytes answer;
    Bytes echoed;
    for (auto _ : state) {
        bench_interleave::Interleave(state, [&](bool system) {
            bench_interleave::Round round;
            const auto started = std::chrono::steady_clock::now();
            const auto deadline = started + bench_interleave::RoundLength();
            auto now = started;
            while (now < deadline) {
                // Built inside the timed span on both sides, so its cost falls equally on the
                // device and the echo. The handle counts on across rounds.
                const Bytes request = DeviceNameRequest(++handle);
                const int fd = system ? controller : echoClient;
                if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
                    return bench_interleave::Round{};
                }
                // Byte 7 is the PDU type, and 3 is a response; another type fails the round. The
                // echo must return as many bytes as were sent, but they are not compared.
                const bool answered = system ? ReadPdu(fd, answer) && answer[7] == 3
                                             : (echoed.resize(request.size()),
                                                ReadExactly(fd, echoed.data(), echoed.size()));
                if (!answered) {
                    return bench_interleave::Round{};
                }
                ++round.requests;
                const auto done = std::chrono::steady_clock::now();
                round.latencies.push_back(std::chrono::duration<double, std::micro>(done - now).count());
                // The end of one request is the start of the next, so the latencies add up to the
                // round's time: answers at 40 and 90 µs give latencies of 40 and 50 µs and a round
                // of 90 µs.
                now = done;
            }
            // Taken up to the last answer, not the deadline, since the last request may finish
            // after it.
            round.seconds = std::chrono::duration<double>(now - started).count();
            return round;
        });
    }
    // Closing this end makes the echo's recv return 0, which ends its thread and lets the join in
    // echo.reset() finish.
    close(echoClient);
    close(controller);
    echo.reset();
    bench_interleave::LoadAverage(state);
}

// One iteration is enough, since the rounds run inside it. Real time is used because much of the
// work happens in other threads.
BENCHMARK(BM_Ocp1PropertyGetBesideTcpEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
