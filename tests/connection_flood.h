// A flood of short connections, as any peer can aim one at a listener: a few
// threads connect, send a few bytes and drop the connection again, each as
// fast as it can, for a given time. The sources go round many loopback
// addresses (any 127.x.y.z works), so that neither the flood's own ports nor
// one address's share of the listener's slots hold its rate down.
#ifndef RUVI_TESTS_CONNECTION_FLOOD_H
#define RUVI_TESTS_CONNECTION_FLOOD_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace connection_flood {

// Binds fd to the source address and fills in 127.0.0.1:port; false when the
// source is no IPv4 address or cannot be bound.
inline bool BindForLoopback(int fd, const std::string& source, uint16_t port, sockaddr_in& remote)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    remote = sockaddr_in{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::inet_pton(AF_INET, source.c_str(), &local.sin_addr) == 1 &&
           ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

// One connection from the source to 127.0.0.1:port: connected within half a
// second, the bytes sent without waiting, then closed, with a reset when
// abort (which also leaves no port of the flood's waiting in TIME_WAIT).
// False when it could not be connected.
inline bool ConnectOnce(uint16_t port, const std::string& source, const std::vector<uint8_t>& bytes, bool abort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in remote{};
    bool connected = BindForLoopback(fd, source, port, remote);
    if (connected && ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        connected = false;
        if (errno == EINPROGRESS) {
            pollfd entry{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            connected = ::poll(&entry, 1, 500) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    if (connected && !bytes.empty()) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (abort) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fd);
    return connected;
}

// "prefix" followed by 1 to 250 in turn: "127.0.9." gives 127.0.9.1,
// 127.0.9.2, ...
class SourceRound
{
public:
    explicit SourceRound(std::string prefix) : m_prefix(std::move(prefix)) {}
    std::string Next()
    {
        m_last = m_last % 250 + 1;
        return m_prefix + std::to_string(m_last);
    }

private:
    std::string m_prefix;
    unsigned m_last = 0;
};

// A job for RunFor: one connection to the port from the next source of its
// own round of "prefix", the bytes sent, then dropped, closed and reset in
// turn.
inline std::function<void()> Dropping(uint16_t port, const char* prefix, const std::vector<uint8_t>& bytes)
{
    return [port, bytes, sources = SourceRound(prefix), abort = false]() mutable {
        ConnectOnce(port, sources.Next(), bytes, abort);
        abort = !abort;
    };
}

// A job for RunFor: a controller that keeps one connection from the source
// to 127.0.0.1:port and writes the batch on each run, after the opening once
// per connection; a connection the peer ended is made again on the next run.
// Writes never block, so the job ends with its time even when the peer
// stops reading (a full socket waits up to 10 ms for room instead).
inline std::function<void()> Streaming(uint16_t port, const std::string& source, const std::vector<uint8_t>& opening,
                                       const std::vector<uint8_t>& batch)
{
    struct Connection
    {
        int fd = -1;
        ~Connection()
        {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };
    auto connection = std::make_shared<Connection>();
    return [=] {
        if (connection->fd < 0) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in remote{};
            const timeval limit = {0, 500000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            if (fd < 0 || !BindForLoopback(fd, source, port, remote) ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                return;
            }
            connection->fd = fd;
            if (!opening.empty() && ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) < 0) {
                ::close(fd);
                connection->fd = -1;
                return;
            }
        }
        const ssize_t sent = ::send(connection->fd, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        bool broken = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        if (sent < 0 && !broken) {
            pollfd entry{connection->fd, POLLOUT, 0};
            ::poll(&entry, 1, 10);
        } else if (sent >= 0 && static_cast<size_t>(sent) < batch.size()) {
            // The rest of a started batch, so that the stream stays whole
            // (the send time-out bounds the wait).
            const size_t rest = batch.size() - static_cast<size_t>(sent);
            broken = ::send(connection->fd, batch.data() + sent, rest, MSG_NOSIGNAL) != static_cast<ssize_t>(rest);
        }
        if (broken) {
            ::close(connection->fd);
            connection->fd = -1;
        }
    };
}

// How often each job ran, for a failure's message.
inline std::string Counts(const std::vector<uint64_t>& runs)
{
    std::string text = "runs of each job:";
    for (const uint64_t count : runs) {
        text += " " + std::to_string(count);
    }
    return text;
}

// Runs every job in a thread of its own, over and over, until the time is
// up; returns how often each one ran.
inline std::vector<uint64_t> RunFor(std::chrono::milliseconds time, const std::vector<std::function<void()>>& jobs)
{
    std::vector<std::atomic<uint64_t>> counts(jobs.size());
    const auto end = std::chrono::steady_clock::now() + time;
    std::vector<std::thread> threads;
    for (size_t index = 0; index < jobs.size(); ++index) {
        threads.emplace_back([&, index] {
            while (std::chrono::steady_clock::now() < end) {
                jobs[index]();
                ++counts[index];
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<uint64_t> result;
    for (const auto& count : counts) {
        result.push_back(count.load());
    }
    return result;
}

}  // namespace connection_flood

#endif
