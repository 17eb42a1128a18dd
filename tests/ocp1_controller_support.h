// What the tests that play an OCP.1 controller against the device on
// loopback share beyond the bytes (ocp1_bytes.h): the host factory that
// gives the device real TCP sockets and a host network that answers nothing,
// a restart that only counts, and a controller on a plain TCP socket.
#ifndef RUVI_TESTS_OCP1_CONTROLLER_SUPPORT_H
#define RUVI_TESTS_OCP1_CONTROLLER_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "LinuxOcp1Socket.h"
#include "OcfHostInterfaceOSLinux.h"
#include "Ocp1HostInterfaceFactory.h"
#include "ocp1_bytes.h"
#include "ocp1_test_networks.h"

namespace ocp1_controller {

class SocketFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new LinuxOcp1Socket(); }
    IOcp1Service* CreateRegistrationService() const override { return nullptr; }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    IOcp1Network* CreateNetworkObject() const override { return new ocp1_test::QuietHostNetwork(); }
};

// Counts the restarts the device asks for and does none.
class RecordingRestart : public ISystemRestart
{
public:
    void Sync() override {}
    int Reboot() override
    {
        ++reboots;
        return 1;
    }
    int reboots = 0;
};

// A controller on a plain TCP socket to the device on loopback.
class TcpController
{
public:
    TcpController() = default;
    TcpController(const TcpController&) = delete;
    TcpController& operator=(const TcpController&) = delete;
    ~TcpController() { Close(); }

    // From source when given (any 127.x.y.z works on loopback): the device
    // then sees that host.
    bool Connect(uint16_t port, const char* source = nullptr)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && source != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
                bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                return false;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool Send(const Bytes& bytes)
    {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Sends what fits now and returns its count; when nothing fits, waits up
    // to limit for room and returns 0. -1 when the connection failed. For a
    // flood that ends with its time however slowly the device reads.
    ssize_t SendWhatFits(const uint8_t* bytes, size_t size, std::chrono::milliseconds limit)
    {
        const ssize_t sent = send(m_fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return sent;
        }
        pollfd entry{m_fd, POLLOUT, 0};
        poll(&entry, 1, static_cast<int>(limit.count()));
        return 0;
    }

    // Exactly count bytes, or what came before the deadline or the close.
    Bytes Receive(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        Bytes bytes;
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (bytes.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            uint8_t buffer[4096];
            const ssize_t got = recv(m_fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    // One whole PDU: the sync byte, the header and as many bytes as the header
    // gives, or what came before the deadline. Unlike Receive with a count, an
    // answer longer than expected leaves nothing behind for the next read.
    Bytes ReceivePdu(std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        // Sync byte, protocol version, then the 32-bit size of all that follows the sync byte.
        constexpr size_t kThroughSize = 7;
        constexpr uint32_t kSmallestSize = 9;
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        Bytes pdu = Receive(kThroughSize, limit);
        if (pdu.size() < kThroughSize || pdu[0] != 0x3B) {
            return pdu;
        }
        const uint32_t size = (uint32_t{pdu[3]} << 24) | (uint32_t{pdu[4]} << 16) | (uint32_t{pdu[5]} << 8) | pdu[6];
        if (size < kSmallestSize) {
            return pdu;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        const Bytes rest = Receive(size + 1 - kThroughSize, std::max(left, std::chrono::milliseconds(1)));
        pdu.insert(pdu.end(), rest.begin(), rest.end());
        return pdu;
    }

    // Appends what has arrived, without waiting.
    void ReadAvailable(Bytes& into)
    {
        uint8_t buffer[4096];
        ssize_t got = 0;
        while ((got = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            into.insert(into.end(), buffer, buffer + got);
        }
    }

    // Whether the device closed the connection before the deadline; what it
    // sent before is skipped.
    bool ClosedByPeer(std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            uint8_t buffer[4096];
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno == ECONNRESET)) {
                return true;
            }
        }
    }

    void Close()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

}  // namespace ocp1_controller

#endif
