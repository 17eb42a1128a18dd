// A stand-in for a domain's DNS-server helper on its TCP port (9474 as the
// helper registers it): it accepts the browsers' connections, frames what
// they send as reconfirm protocol messages, answers each keep-alive with a
// keep-alive carrying the received version and body, and keeps every
// reconfirm request for the test to read. The test can silence it (no more
// answers), drop its connections or stop it altogether.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReconfirmMessage.h"
#include "netns_fixture.h"

namespace reconfirm_test {

class FakeDnsServerHelper
{
public:
    FakeDnsServerHelper() = default;
    FakeDnsServerHelper(const FakeDnsServerHelper&) = delete;
    FakeDnsServerHelper& operator=(const FakeDnsServerHelper&) = delete;
    ~FakeDnsServerHelper() { Stop(); }

    // Listens on address:port (port 0: any free one).
    bool Start(const std::string& address = "127.0.0.1", uint16_t port = 0)
    {
        // Non-blocking: a pass accepts every connection waiting, and no more.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        m_wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_listener < 0 || m_wakeup < 0) {
            return false;
        }
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(m_listener, 8) != 0) {
            return false;
        }
        socklen_t length = sizeof local;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    // Closes the listener and every connection: the helper is gone.
    void Stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            Wake();
            m_thread.join();
        }
        for (Connection& connection : m_connections) {
            ::close(connection.descriptor);
        }
        m_connections.clear();
        for (int* descriptor : {&m_listener, &m_wakeup}) {
            if (*descriptor >= 0) {
                ::close(*descriptor);
            }
            *descriptor = -1;
        }
    }

    uint16_t Port() const { return m_port; }
    // false: keep-alives are read but never answered.
    void SetAnswering(bool answering) { m_answering = answering; }
    // Closes the open connections but goes on listening.
    void DropConnections()
    {
        m_drop = true;
        Wake();
    }

    // Waits until the helper has read whatever reached it before the call,
    // on connections it had and on those that waited to be accepted: a pass
    // of its thread begun after the call is over, and a pass accepts every
    // waiting connection and reads all that each connection holds.
    ::testing::AssertionResult ReadWhatWasSent()
    {
        const uint64_t begun = m_passes.load();
        Wake();
        if (!ruvi_test::WaitFor([&] { return m_passes.load() >= begun + 2; }, ruvi_test::kLeastPatience)) {
            return ::testing::AssertionFailure() << "the helper's thread stopped";
        }
        return ::testing::AssertionSuccess();
    }

    int Accepted() const { return m_accepted.load(); }
    int OpenConnections() const { return m_open.load(); }
    int KeepAlives() const { return m_keepAlives.load(); }
    std::vector<std::vector<uint8_t>> KeepAliveMessages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_keepAliveMessages;
    }
    std::vector<ReconfirmRequest> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    struct Connection
    {
        int descriptor;
        ReconfirmStreamFramer framer;
    };

    void Wake()
    {
        const uint64_t one = 1;
        if (m_wakeup >= 0 && ::write(m_wakeup, &one, sizeof one) < 0) {
        }
    }

    void Serve()
    {
        while (!m_stop) {
            ++m_passes;
            if (m_drop.exchange(false)) {
                for (Connection& connection : m_connections) {
                    ::close(connection.descriptor);
                }
                m_connections.clear();
                m_open = 0;
            }
            std::vector<pollfd> entries{{m_wakeup, POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (const Connection& connection : m_connections) {
                entries.push_back({connection.descriptor, POLLIN, 0});
            }
            if (::poll(entries.data(), entries.size(), 1000) <= 0) {
                continue;
            }
            if ((entries[0].revents & POLLIN) != 0) {
                uint64_t value = 0;
                if (::read(m_wakeup, &value, sizeof value) < 0) {
                }
            }
            std::vector<int> closed;
            for (size_t index = 2; index < entries.size(); ++index) {
                if ((entries[index].revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
                    !ReadFrom(m_connections[index - 2])) {
                    closed.push_back(entries[index].fd);
                }
            }
            if ((entries[1].revents & POLLIN) != 0) {
                AcceptWaiting();
            }
            for (int descriptor : closed) {
                ::close(descriptor);
                std::erase_if(m_connections,
                              [descriptor](const Connection& connection) { return connection.descriptor == descriptor; });
            }
            m_open = static_cast<int>(m_connections.size());
        }
    }

    // Each connection waiting, with what it already brought: a browser's
    // first bytes may follow its connect at once.
    void AcceptWaiting()
    {
        for (;;) {
            // Non-blocking too: an answer that a browser which stopped
            // reading has no room for is dropped rather than hold the thread,
            // and with it Stop.
            const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted < 0) {
                break;
            }
            m_connections.push_back({accepted, ReconfirmStreamFramer()});
            ++m_accepted;
            if (!ReadFrom(m_connections.back(), false)) {
                ::close(accepted);
                m_connections.pop_back();
            }
        }
    }

    // Reads what the connection held when called, however many reads that
    // takes, and no more: a peer that keeps sending cannot hold the pass.
    // false when the peer closed the connection; readable: the poll said so
    // (a connection that holds nothing has then closed).
    bool ReadFrom(Connection& connection, bool readable = true)
    {
        int held = 0;
        if (::ioctl(connection.descriptor, FIONREAD, &held) != 0) {
            return false;
        }
        if (held == 0) {
            if (!readable) {
                return true;
            }
            // Readable with nothing held: the end of the stream, or an error.
            uint8_t next = 0;
            const ssize_t peeked = ::recv(connection.descriptor, &next, 1, MSG_DONTWAIT | MSG_PEEK);
            return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
        uint8_t buffer[2048];
        size_t left = static_cast<size_t>(held);
        while (left > 0) {
            const ssize_t got = ::recv(connection.descriptor, buffer, std::min(left, sizeof buffer), MSG_DONTWAIT);
            if (got <= 0) {
                return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }
            left -= static_cast<size_t>(got);
            connection.framer.Append(buffer, static_cast<size_t>(got));
            std::vector<uint8_t> message;
            while (connection.framer.NextMessage(message)) {
                Handle(connection, message);
            }
        }
        return true;
    }

    void Handle(Connection& connection, const std::vector<uint8_t>& message)
    {
        uint8_t version = 0;
        uint8_t type = 0;
        size_t size = 0;
        if (ReconfirmMessage::ReadHead(message.data(), message.size(), version, type, size) !=
            ReconfirmMessage::Status::kOk) {
            return;
        }
        if (type == ReconfirmMessage::kTypeKeepAlive) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_keepAliveMessages.push_back(message);
            }
            ++m_keepAlives;
            if (m_answering) {
                // The answer carries the received version and body unchanged.
                ::send(connection.descriptor, message.data(), message.size(), MSG_NOSIGNAL);
            }
        } else if (type == ReconfirmMessage::kTypeReconfirmRequest) {
            ReconfirmRequest request;
            if (ReconfirmMessage::ReadReconfirmRequest(message.data(), message.size(), request) ==
                ReconfirmMessage::Status::kOk) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
        }
    }

    int m_listener = -1;
    int m_wakeup = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::atomic<bool> m_answering{true};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
    std::atomic<int> m_keepAlives{0};
    // Passes of the thread begun.
    std::atomic<uint64_t> m_passes{0};
    std::vector<Connection> m_connections;
    mutable std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_keepAliveMessages;
    std::vector<ReconfirmRequest> m_requests;
};

}  // namespace reconfirm_test
