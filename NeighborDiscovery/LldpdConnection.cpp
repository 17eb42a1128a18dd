/*
 * Carries liblldpctl's traffic over a Unix stream socket that this code opens and closes itself.
 * Requests come in through SendCallback and RecvCallback, which pass to SendAll and ReceiveSome;
 * these try the socket first and wait in WaitFor only when it would block. Notifications take the
 * other path: DeliverAvailable reads without waiting and feeds the bytes to the library. Both
 * paths share m_broken: once it is set they do no more socket work until Open or Close clears it.
 */
#include "LldpdConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

constexpr size_t kReadChunkSize = 4096;
// Notifications already buffered by the library are handed out in one pass,
// up to this many, so that a misbehaving stream cannot hold the caller.
constexpr int kMaxBufferedNotifications = 256;
// Reads of the socket in one pass. lldpd writes a notification for every
// change a neighbour's frames make, as fast as they come from the link: what
// is left keeps the socket readable, and the caller's next pass reads on
// after it has seen to its other work.
constexpr int kMaxReadsPerPass = 16;

// Deadlines are built on the monotonic clock, so setting the wall clock neither stretches nor cuts
// a wait. 2 s and 500000000 ns give 2500.
int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

LldpdConnection::LldpdConnection(std::string socketPath, int32_t timeoutMs, int wakeFd)
    : m_socketPath(std::move(socketPath)), m_timeoutMs(timeoutMs), m_wakeFd(wakeFd)
{
}

LldpdConnection::~LldpdConnection()
{
    Close();
}

bool LldpdConnection::Open()
{
    Close();
    sockaddr_un address{};
    // The copy below takes size() + 1 bytes to include the terminator, so a path as long as
    // sun_path is already too long: with Linux's 108 bytes, 107 characters still fit.
    if (m_socketPath.empty() || m_socketPath.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        return false;
    }
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        Close();
        return false;
    }
    // The library keeps this pointer and passes it back to both callbacks, so the object must stay
    // at its address while the connection exists.
    m_connection = lldpctl_new_name(m_socketPath.c_str(), &LldpdConnection::SendCallback,
                                    &LldpdConnection::RecvCallback, this);
    if (m_connection == nullptr) {
        Close();
        return false;
    }
    m_broken = false;
    return true;
}

void LldpdConnection::Close()
{
    if (m_connection != nullptr) {
        lldpctl_release(m_connection);
        m_connection = nullptr;
    }
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
    m_broken = false;
}

bool LldpdConnection::DeliverAvailable()
{
    if (m_connection == nullptr || m_broken) {
        return false;
    }
    uint8_t buffer[kReadChunkSize];
    // Only a read that brought data counts; an interrupted one is repeated for free. One pass
    // therefore takes at most 16 * 4096 = 65536 bytes.
    for (int reads = 0; reads < kMaxReadsPerPass;) {
        const ssize_t got = recv(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got > 0) {
            if (lldpctl_recv(m_connection, buffer, static_cast<size_t>(got)) < 0) {
                m_broken = true;
                return false;
            }
            // The call in the condition does the work: 0 means it handled something buffered, and
            // the first other result ends the loop.
            for (int i = 0; i < kMaxBufferedNotifications && lldpctl_process_conn_buffer(m_connection) == 0; ++i) {
            }
            ++reads;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        m_broken = true;
        return false;
    }
    return true;
}

ssize_t LldpdConnection::SendCallback(lldpctl_conn_t*, const uint8_t* data, size_t length, void* self)
{
    return static_cast<LldpdConnection*>(self)->SendAll(data, length);
}

ssize_t LldpdConnection::RecvCallback(lldpctl_conn_t*, const uint8_t* data, size_t length, void* self)
{
    // The library hands its receive buffer as const; it is ours to fill.
    return static_cast<LldpdConnection*>(self)->ReceiveSome(const_cast<uint8_t*>(data), length);
}

ssize_t LldpdConnection::SendAll(const uint8_t* data, size_t length)
{
    // One deadline covers the whole message, however many partial sends it takes: with 1000 ms, a
    // first part that needed 900 leaves 100 for the rest.
    const int64_t deadline = MonotonicMs() + m_timeoutMs;
    size_t sent = 0;
    while (!m_broken && sent < length) {
        const ssize_t done = send(m_socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done > 0) {
            sent += static_cast<size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(POLLOUT, deadline)) {
                m_broken = true;
            }
        } else {
            m_broken = true;
        }
    }
    // A partly sent message is reported as a failure, not as a short count, because lldpd would be
    // left with the start of a request.
    return m_broken ? static_cast<ssize_t>(LLDPCTL_ERR_CALLBACK_FAILURE) : static_cast<ssize_t>(sent);
}

ssize_t LldpdConnection::ReceiveSome(uint8_t* data, size_t length)
{
    // The deadline is per call, and a call returns as soon as some bytes arrive, possibly fewer
    // than length.
    const int64_t deadline = MonotonicMs() + m_timeoutMs;
    while (!m_broken) {
        const ssize_t got = recv(m_socket, data, length, MSG_DONTWAIT);
        if (got > 0) {
            return got;
        }
        if (got == 0) {
            m_broken = true;
            return LLDPCTL_ERR_EOF;
        }
        if (errno == EINTR) {
            continue;
        }
        // A real socket error skips the wait through the short circuit; only a socket with nothing
        // to read gets to WaitFor.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(POLLIN, deadline)) {
            m_broken = true;
        }
    }
    return LLDPCTL_ERR_CALLBACK_FAILURE;
}

bool LldpdConnection::WaitFor(short events, int64_t deadlineMs)
{
    for (;;) {
        // Computed anew on each round, so a poll interrupted by signals does not extend the wait.
        const int64_t left = deadlineMs - MonotonicMs();
        if (left <= 0) {
            return false;
        }
        pollfd fds[2] = {{m_socket, events, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, m_wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The wake-up wins even when the socket is ready too. The descriptor is not drained here,
        // so later waits end at once as well until its owner drains it.
        if (ready < 0 || (m_wakeFd >= 0 && fds[1].revents != 0)) {
            return false;
        }
        if (ready > 0) {
            // A hang-up or error counts as ready, so that the caller's next send or recv meets the
            // actual failure.
            return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }
}

bool LldpdConnection::RequestBrokeTheStream() const
{
    if (m_broken) {
        return true;
    }
    return m_connection != nullptr && BreaksTheStream(lldpctl_last_error(m_connection));
}

bool LldpdConnection::BreaksTheStream(lldpctl_error_t error)
{
    switch (error) {
    case LLDPCTL_ERR_WOULDBLOCK:
    case LLDPCTL_ERR_EOF:
    case LLDPCTL_ERR_SERIALIZATION:
    case LLDPCTL_ERR_INVALID_STATE:
    case LLDPCTL_ERR_FATAL:
    case LLDPCTL_ERR_NOMEM:
    case LLDPCTL_ERR_CALLBACK_FAILURE:
        return true;
    // Other errors, such as LLDPCTL_ERR_NOT_EXIST, concern what was asked for and leave requests
    // and replies in step, so the connection can be kept.
    default:
        return false;
    }
}
