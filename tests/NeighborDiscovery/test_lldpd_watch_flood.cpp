// The watch on lldpd under a flood of notifications: lldpd writes one for
// every change a neighbour's frames make, as fast as they come from the link.
// Between the object and the real lldpd sits a relay on a socket of the test,
// which learns a notification lldpd really sent and then writes it to the watch
// again and again; the object's other work (lldpd's interface list, read
// through the same relay) goes on meanwhile.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxVelinNeighborDiscovery.h"
#include "lldpd_pair.h"
#include "neighbor_discovery_support.h"
#include "netns_fixture.h"

namespace {

using namespace std::chrono_literals;
using nd_test::Bytes;

// lldpd's control messages begin with its message type (an int) and the
// length of what follows (a size_t), laid out by the machine as lldpd and its
// library of the same word size do.
struct ControlHeader
{
    int type;
    size_t length;
};
constexpr size_t kHeaderSize = sizeof(ControlHeader);
constexpr size_t kLengthOffset = offsetof(ControlHeader, length);

// Notifications the relay writes at most. The flood has no limit in time: it
// lasts until the test ends it, however long the watch's passes take.
constexpr uint64_t kFloodMessages = 3'000'000;

// Splits a byte stream into whole control messages.
class Framer
{
public:
    void Add(const uint8_t* data, size_t size) { m_held.insert(m_held.end(), data, data + size); }
    bool Next(std::vector<uint8_t>& message)
    {
        if (m_held.size() < kHeaderSize)
            return false;
        size_t length = 0;
        std::memcpy(&length, m_held.data() + kLengthOffset, sizeof length);
        if (m_held.size() - kHeaderSize < length)
            return false;
        message.assign(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + length));
        m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + length));
        return true;
    }

private:
    std::vector<uint8_t> m_held;
};

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t done = ::send(fd, data, size, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// A relay between lldpd's control socket and its clients. Every request of a
// client gets one answer; a message from lldpd that answers nothing is a
// notification, and the relay keeps the last one. Once flooding, a writer
// sends that notification to the connection it came on as fast as the
// connection takes it, and what lldpd sends there is dropped.
class LldpdRelay
{
public:
    LldpdRelay(std::string path, std::string lldpd) : m_path(std::move(path)), m_lldpd(std::move(lldpd)) {}
    ~LldpdRelay() { Stop(); }

    bool Start()
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address(m_path);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0)
            return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop()
    {
        m_running = false;
        m_flooding = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_writer.joinable())
            m_writer.join();
        for (Link& link : m_links) {
            ::close(link.client);
            ::close(link.lldpd);
        }
        m_links.clear();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }

    bool HasNotification() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_notification.empty();
    }
    void Flood() { m_flooding = true; }
    // The writer stops after its current send.
    void EndFlood() { m_flooding = false; }
    // Still writing: neither ended nor at its limit.
    bool Flooding() const { return m_flooding.load(); }
    uint64_t Written() const { return m_written.load(); }

private:
    struct Link
    {
        int client = -1;
        int lldpd = -1;
        Framer fromClient;
        Framer fromLldpd;
        int pending = 0;
        bool watch = false;
        bool closed = false;
    };

    static sockaddr_un Address(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    void Accept()
    {
        Link link;
        link.client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        link.lldpd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address(m_lldpd);
        if (link.client < 0 || link.lldpd < 0 ||
            ::connect(link.lldpd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(link.client);
            ::close(link.lldpd);
            return;
        }
        m_links.push_back(std::move(link));
    }

    // False when the link ended.
    bool FromClient(Link& link)
    {
        uint8_t buffer[4096];
        const ssize_t got = ::recv(link.client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        link.fromClient.Add(buffer, static_cast<size_t>(got));
        std::vector<uint8_t> message;
        while (link.fromClient.Next(message))
            ++link.pending;
        return WriteAll(link.lldpd, buffer, static_cast<size_t>(got));
    }

    bool FromLldpd(Link& link)
    {
        uint8_t buffer[4096];
        const ssize_t got = ::recv(link.lldpd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        link.fromLldpd.Add(buffer, static_cast<size_t>(got));
        std::vector<uint8_t> message;
        while (link.fromLldpd.Next(message)) {
            if (link.pending > 0) {
                --link.pending;
            } else {
                link.watch = true;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_notification = message;
            }
            if (!(m_writer.joinable() && link.watch) && !WriteAll(link.client, message.data(), message.size()))
                return false;
        }
        return true;
    }

    // Writes notifications to the watch connection, blocking while it is
    // full, so that it never runs empty while the flood lasts.
    void FloodWatch(int client)
    {
        std::vector<uint8_t> batch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int i = 0; i < 256; ++i)
                batch.insert(batch.end(), m_notification.begin(), m_notification.end());
        }
        const size_t size = batch.size() / 256;
        const timeval patience{0, 100000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        // The kernel wakes a blocked writer only once three quarters of its
        // buffer were read: the larger the buffer, the longer the reader has
        // to read before the writer must be back (as far as the machine's
        // limit allows).
        const int room = 4 << 20;
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        uint64_t flooded = 0;
        size_t at = 0;
        while (m_flooding) {
            const ssize_t done = ::send(client, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
            if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (done > 0) {
                flooded += static_cast<uint64_t>(done);
                at = (at + static_cast<size_t>(done)) % batch.size();
                m_written = flooded / size;
            }
            if (m_written.load() >= kFloodMessages)
                m_flooding = false;
        }
        m_flooding = false;
    }

    void Run()
    {
        while (m_running) {
            if (m_flooding && !m_writer.joinable()) {
                for (const Link& link : m_links) {
                    if (link.watch && !m_writer.joinable())
                        m_writer = std::thread([this, fd = ::dup(link.client)] {
                            FloodWatch(fd);
                            ::close(fd);
                        });
                }
            }
            std::vector<pollfd> entries{{m_listener, POLLIN, 0}};
            for (const Link& link : m_links) {
                entries.push_back({link.client, POLLIN, 0});
                entries.push_back({link.lldpd, POLLIN, 0});
            }
            if (::poll(entries.data(), entries.size(), 20) <= 0)
                continue;
            if ((entries[0].revents & POLLIN) != 0)
                Accept();
            for (size_t i = 0; i < m_links.size() && 1 + 2 * i + 1 < entries.size(); ++i) {
                Link& link = m_links[i];
                const short client = entries[1 + 2 * i].revents;
                const short lldpd = entries[2 + 2 * i].revents;
                bool open = true;
                if ((client & POLLIN) != 0)
                    open = FromClient(link);
                if (open && (lldpd & POLLIN) != 0)
                    open = FromLldpd(link);
                link.closed = !open || ((client | lldpd) & (POLLHUP | POLLERR)) != 0;
            }
            for (auto link = m_links.begin(); link != m_links.end();) {
                if (link->closed) {
                    ::close(link->client);
                    ::close(link->lldpd);
                    link = m_links.erase(link);
                } else {
                    ++link;
                }
            }
        }
    }

    const std::string m_path;
    const std::string m_lldpd;
    int m_listener = -1;
    std::vector<Link> m_links;
    std::thread m_thread;
    // Started by the relay's thread once flooding; only it writes to the
    // watch connection from then on.
    std::thread m_writer;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_flooding{false};
    std::atomic<uint64_t> m_written{0};
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_notification;
};

class LldpdWatchFloodTest : public ruvi_test::NetnsTest
{
protected:
    static std::string NeighbourOfLv0(const LinuxVelinNeighborDiscovery& discovery)
    {
        std::vector<LocalPort> ports;
        discovery.GetLocalPorts(ports);
        for (const LocalPort& port : ports) {
            std::vector<RemotePort> remote;
            if (port.portDescription == "lv0" && discovery.GetRemotePortsForLocal(port.portId, remote) &&
                remote.size() == 1)
                return remote[0].systemName;
        }
        return "";
    }

    // Whether an event with this id and head came; the other events are let go.
    bool Seen(int32_t id, const std::vector<uint8_t>& head)
    {
        for (const nd_test::PlatformEvent& event : nd_test::DrainEvents())
            m_found = m_found || (event.id == id && nd_test::StartsWith(event.payload, head));
        return m_found;
    }

    nd_test::OcfHostScope host;
    bool m_found = false;
};

TEST_F(LldpdWatchFloodTest, AFloodOfNotificationsLeavesTheInterfaceListWatched)
{
    ruvi_test::LldpdPair pair;
    ASSERT_TRUE(pair.Start("peer-one"));
    LldpdRelay relay(pair.Directory() + "/relay.sock", pair.NearSocket());
    ASSERT_TRUE(relay.Start());
    LinuxVelinNeighborDiscoverySettings settings;
    settings.socketPath = pair.Directory() + "/relay.sock";
    settings.requestTimeoutMs = 3000;
    settings.reconnectIntervalMs = 100;
    LinuxVelinNeighborDiscovery discovery(settings);
    ASSERT_TRUE(discovery.Initialize());
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return NeighbourOfLv0(discovery) == "peer-one"; }, 60s)) << pair.Report();

    // The far lldpd goes: lldpd tells the watch, and the relay learns how.
    ASSERT_TRUE(pair.StopFar());
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return Seen(10, Bytes({3, 5, 0}, "lv0")); }, 60s)) << pair.Report();
    ASSERT_TRUE(relay.HasNotification());

    relay.Flood();
    // The relay writes as long as the connection takes it: first into its
    // send buffer, which may hold many thousands of notifications before the
    // watch reads any where the machine grants the size asked for, then as
    // fast as the watch reads. So this shows that the flood is under way,
    // however long the passes take, not that the watch has read any of it.
    // Progress that stops short of it is a writer whose send failed, or one
    // blocked on a full buffer that the watch no longer reads.
    ASSERT_TRUE(ruvi_test::WaitWhileProgressing([&] { return relay.Written() > 10000; },
                                                [&] { return relay.Written(); }))
        << "the flood stopped after " << relay.Written() << " notifications: "
        << (relay.Flooding() ? "the watch no longer reads the full connection" : "the relay's send failed");
    m_found = false;
    ASSERT_TRUE(pair.AddSecondLink());
    const bool portSeen = ruvi_test::WaitFor([&] { return Seen(9, Bytes({5, 1}, "lv2")); }, 60s);
    const bool during = relay.Flooding();
    relay.EndFlood();
    EXPECT_TRUE(portSeen) << pair.Report();
    EXPECT_TRUE(during) << "the new port was seen only once the flood was over, after " << relay.Written()
                        << " notifications";
    discovery.Terminate();
    relay.Stop();
    nd_test::DrainEvents();
}

}  // namespace
