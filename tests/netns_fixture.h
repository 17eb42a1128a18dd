// Tests that need network interfaces, routes or name servers of their own run
// in a fresh network namespace: the host's configuration stays untouched, and
// whatever a test makes there disappears with the namespace when it ends.
//
// The calling thread itself moves into the namespace, so assertions, sockets
// and event loops work as anywhere else, and the threads and programs (ip) it
// starts afterwards act inside the namespace too.
//
//   class MyTest : public ruvi_test::NetnsTest {};
//   TEST_F(MyTest, Something) {
//       ASSERT_TRUE(AddVethNetwork("v0", "v1", "10.9.0.1/24", "10.9.0.254"));
//       ASSERT_TRUE(SetNameServers({"10.9.0.53"}));
//       ...
//   }
//
// Where the system does not allow namespaces the test is skipped with the reason.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace ruvi_test {

inline std::string SystemErrorText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// A program the test runs to its end (ip, dig, nsupdate, avahi-browse -t)
// ends by itself within seconds, also on a loaded machine: one that has not
// after this long is killed, and its run fails, rather than hold the test.
inline constexpr std::chrono::milliseconds kProgramPatience{60000};

// Runs a program found on PATH with these arguments, without a shell, until it
// ends or the limit passes (it is then killed). What it printed on standard
// output and error goes into *output when given; on failure the message holds
// the command and everything it printed. It succeeds only on an exit status
// of 0 that it read: a program whose status it cannot learn (SIGCHLD
// ignored, or another thread reaped it) fails, and the message says why.
inline ::testing::AssertionResult RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
                                             std::chrono::milliseconds limit = kProgramPatience)
{
    std::string command;
    for (const std::string& arg : argv)
        command += (command.empty() ? "" : " ") + arg;
    if (output != nullptr)
        output->clear();
    if (argv.empty())
        return ::testing::AssertionFailure() << "no program given";

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return ::testing::AssertionFailure() << SystemErrorText("pipe2", errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawn_error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    const auto give_up = std::chrono::steady_clock::now() + limit;
    const auto left_ms = [&give_up] {
        using std::chrono::milliseconds;
        const milliseconds left = std::chrono::duration_cast<milliseconds>(give_up - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    };
    // Its output up to the end, and its end. What a process that the program
    // left behind keeps open is read only while it is there at once.
    std::string printed;
    int status = 0;
    bool ended = spawn_error != 0;
    // Why its end came with no status: SIGCHLD ignored (the kernel reaped
    // it), or another thread reaped it. Nothing keeps the status for us then
    // (a pidfd holds no zombie), so the run can only fail.
    int wait_error = 0;
    bool open = true;
    char chunk[512];
    while ((open || !ended) && left_ms() > 0) {
        if (!ended) {
            const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
            if (reaped < 0 && errno == EINTR)
                continue;
            if (reaped < 0)
                wait_error = errno;
            // Also when it cannot be waited for: it is gone.
            ended = reaped != 0;
        }
        if (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd entry{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, ended ? 0 : std::min(left_ms(), 20));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            open = open && !ended;
            continue;
        }
        const ssize_t got = ::read(pipe_fds[0], chunk, sizeof(chunk));
        if (got > 0)
            printed.append(chunk, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            open = false;
    }
    ::close(pipe_fds[0]);
    if (output != nullptr)
        *output = printed;
    if (spawn_error != 0)
        return ::testing::AssertionFailure() << command << ": " << std::strerror(spawn_error);
    if (!ended) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return ::testing::AssertionFailure() << command << " did not end within " << limit.count()
                                             << " ms and was killed: " << printed;
    }
    if (wait_error != 0)
        return ::testing::AssertionFailure() << command << " ended, but its exit status is unknown ("
                                             << SystemErrorText("waitpid", wait_error) << "): " << printed;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << command << " failed (status " << status << "): " << printed;
    return ::testing::AssertionSuccess();
}

// Two full sanitizer test runs side by side on a loaded two-core machine can
// take many times as long as a quiet run: no wait for a condition gives up
// before this. A condition that holds ends its wait at once, so a passing test
// pays nothing for it.
inline constexpr std::chrono::milliseconds kLeastPatience{30000};

// What a wait's limit means: a second or more is patience for something that
// will happen, and is at least kLeastPatience; a shorter one is a look that
// may well come back empty, and is kept. For a time the product promises,
// take a Deadline instead.
inline std::chrono::milliseconds Patience(std::chrono::milliseconds limit)
{
    return limit >= std::chrono::seconds(1) ? std::max(limit, kLeastPatience) : limit;
}

// A limit that is the product's promise and the point of the check (its own
// deadline, a pause it must not wait out): kept as given however long, so a
// product that waits longer fails. It sits between the product's time and
// the slip it must catch, with room on both sides, and says why; whatever
// the test merely waits for takes Patience. Where the test can move the
// product's clock itself (a tick source), watching that wait is better still.
struct Deadline {
    explicit constexpr Deadline(std::chrono::milliseconds within) : limit(within) {}
    std::chrono::milliseconds limit;
};

namespace detail {
inline bool PollFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    bool holds = cond();
    while (!holds && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holds = cond();
    }
    return holds;
}
}  // namespace detail

// Polls cond until it holds or the limit (see Patience) passes; for state the
// kernel, a thread or a daemon updates in the background.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    return detail::PollFor(cond, Patience(limit));
}

// The same within a Deadline, which is never raised.
inline bool WaitFor(const std::function<bool()>& cond, Deadline deadline)
{
    return detail::PollFor(cond, deadline.limit);
}

// Polls cond for as long as progress (a count that only grows) keeps growing:
// the patience (see Patience) starts again at each growth. For a set-up that
// gets to its point in steps of a worker whose passes a loaded machine may
// stretch: it fails when the steps stop, not when they are slow.
inline bool WaitWhileProgressing(const std::function<bool()>& cond, const std::function<uint64_t()>& progress,
                                 std::chrono::milliseconds patience = kLeastPatience)
{
    const auto limit = Patience(patience);
    uint64_t reached = progress();
    auto giveUp = std::chrono::steady_clock::now() + limit;
    bool holds = cond();
    while (!holds && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holds = cond();
        const uint64_t now = progress();
        if (now > reached) {
            reached = now;
            giveUp = std::chrono::steady_clock::now() + limit;
        }
    }
    return holds;
}

// A UDP socket of the calling thread's namespace is bound to the port. Only
// the local address counts: a client still connected to a daemon that has
// ended has the port as its remote address, and the next daemon may not have
// bound it yet.
inline bool UdpPortBound(uint16_t port)
{
    char suffix[8];
    snprintf(suffix, sizeof(suffix), ":%04X", static_cast<unsigned>(port));
    std::ifstream table("/proc/thread-self/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.ends_with(suffix))
            return true;
    }
    return false;
}

// Moves the calling thread into fresh namespaces and back again.
class NetnsScope {
public:
    NetnsScope() = default;
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;
    ~NetnsScope() { Leave(); }

    // A new network namespace, holding only a loopback interface that is down.
    // False with the reason when the system does not permit it.
    bool Enter(std::string* reason)
    {
        bool entered = false;
        if (saved_net_ >= 0) {
            *reason = "already entered: Leave first";
            return false;
        }
        saved_net_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved_net_ < 0) {
            *reason = SystemErrorText("open /proc/self/ns/net", errno);
        } else if (::unshare(CLONE_NEWNET) != 0) {
            *reason = SystemErrorText("unshare(CLONE_NEWNET)", errno);
            CloseFd(&saved_net_);
        } else {
            entered = true;
        }
        return entered;
    }

    bool entered() const { return saved_net_ >= 0; }

    // Back to the namespaces the thread was in before; the ones made here go
    // away with everything in them. Harmless when nothing was entered.
    ::testing::AssertionResult Leave()
    {
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        // The kernel refuses another mount namespace to a thread that shares
        // its root and working directory with another thread, and every thread
        // started since EnterMountNamespace shares them until it has wholly
        // ended, which comes after join has returned (or never, for a thread
        // still running). A copy of its own leaves theirs to them.
        if (saved_mount_ >= 0 && ::unshare(CLONE_FS) != 0)
            result = ::testing::AssertionFailure() << SystemErrorText("unshare(CLONE_FS)", errno);
        else if (saved_mount_ >= 0 && ::setns(saved_mount_, CLONE_NEWNS) != 0)
            result = ::testing::AssertionFailure() << SystemErrorText("setns(mount)", errno);
        // Changing the mount namespace moves the working directory to its root.
        if (saved_cwd_ >= 0 && ::fchdir(saved_cwd_) != 0)
            result = ::testing::AssertionFailure() << SystemErrorText("fchdir", errno);
        if (saved_net_ >= 0 && ::setns(saved_net_, CLONE_NEWNET) != 0)
            result = ::testing::AssertionFailure() << SystemErrorText("setns(net)", errno);
        CloseFd(&saved_mount_);
        CloseFd(&saved_cwd_);
        CloseFd(&saved_net_);
        resolv_mounted_ = false;
        return result;
    }

    // Makes text the content of /etc/resolv.conf, seen by this thread until
    // Leave and by what it starts meanwhile: programs, and threads, which
    // keep seeing it after Leave. Threads started before see the machine's.
    ::testing::AssertionResult SetResolvConf(const std::string& text)
    {
        ::testing::AssertionResult result = EnterMountNamespace();
        char path[] = "/tmp/ruvi-resolv-XXXXXX";
        int fd = -1;
        if (result) {
            fd = ::mkostemp(path, O_CLOEXEC);
            if (fd < 0)
                result = ::testing::AssertionFailure() << SystemErrorText("mkostemp", errno);
        }
        if (fd >= 0) {
            if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                result = ::testing::AssertionFailure() << SystemErrorText("write", errno);
            // The C library reloads resolv.conf only when its inode, size or
            // times changed. A file of the same size that reuses an unlinked
            // inode within the same clock tick looks unchanged: a modification
            // time of its own per file tells them apart.
            static int64_t written = 0;
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(1000000000 + ++written), 0}};
            if (result && ::futimens(fd, times) != 0)
                result = ::testing::AssertionFailure() << SystemErrorText("futimens", errno);
            ::close(fd);
            // The earlier file was unlinked, and nothing can be mounted on an unlinked file.
            if (result && resolv_mounted_ && ::umount2("/etc/resolv.conf", MNT_DETACH) != 0)
                result = ::testing::AssertionFailure() << SystemErrorText("umount /etc/resolv.conf", errno);
            if (result && ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
                result = ::testing::AssertionFailure() << SystemErrorText("bind mount over /etc/resolv.conf", errno);
            resolv_mounted_ = static_cast<bool>(result);
            // The mount keeps the file's contents alive.
            ::unlink(path);
        }
        return result;
    }

    // A fresh tmpfs over path (a directory), seen as SetResolvConf's file is:
    // by this thread until Leave, and by the programs and threads it starts
    // meanwhile.
    ::testing::AssertionResult MountTmpfs(const std::string& path)
    {
        ::testing::AssertionResult result = EnterMountNamespace();
        if (result && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755") != 0)
            result = ::testing::AssertionFailure() << SystemErrorText(("mount tmpfs on " + path).c_str(), errno);
        return result;
    }

    // A sysfs of this network namespace over /sys, so that /sys/class/net
    // lists the namespace's interfaces rather than the host's.
    ::testing::AssertionResult UseOwnSysfs()
    {
        ::testing::AssertionResult result = EnterMountNamespace();
        if (result && ::umount2("/sys", MNT_DETACH) != 0 && errno != EINVAL)
            result = ::testing::AssertionFailure() << SystemErrorText("umount /sys", errno);
        if (result && ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
            result = ::testing::AssertionFailure() << SystemErrorText("mount sysfs", errno);
        return result;
    }

private:
    static void CloseFd(int* fd)
    {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }

    ::testing::AssertionResult EnterMountNamespace()
    {
        if (saved_mount_ >= 0)
            return ::testing::AssertionSuccess();
        saved_mount_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (saved_mount_ < 0)
            return ::testing::AssertionFailure() << SystemErrorText("open /proc/self/ns/mnt", errno);
        saved_cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (saved_cwd_ < 0)
            return ::testing::AssertionFailure() << SystemErrorText("open .", errno);
        if (::unshare(CLONE_NEWNS) != 0) {
            int error = errno;
            CloseFd(&saved_mount_);
            return ::testing::AssertionFailure() << SystemErrorText("unshare(CLONE_NEWNS)", error);
        }
        // Without this the mounts below would propagate to the host's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return ::testing::AssertionFailure() << SystemErrorText("make / private", errno);
        return ::testing::AssertionSuccess();
    }

    int saved_net_ = -1;
    int saved_mount_ = -1;
    int saved_cwd_ = -1;
    bool resolv_mounted_ = false;
};

// A second network namespace beside the thread's own: another host on the
// far end of a veth pair. The thread enters it only for a moment, to start a
// program there or to open a socket there; a socket stays in the namespace it
// was made in, wherever it is used. The namespace goes when this object and
// the last such socket are gone.
//
//   PeerNamespace far;
//   ASSERT_TRUE(far.Create());
//   ASSERT_TRUE(far.TakeInterface("v1"));
//   ASSERT_TRUE(far.Run({"ip", "address", "add", "10.9.0.20/24", "dev", "v1"}));
//   int fd = far.Socket(SOCK_DGRAM);
class PeerNamespace {
public:
    PeerNamespace() = default;
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;
    ~PeerNamespace()
    {
        if (peer_ >= 0)
            ::close(peer_);
    }

    // A fresh namespace with its loopback interface up; the thread stays where it was.
    ::testing::AssertionResult Create()
    {
        if (peer_ >= 0)
            return ::testing::AssertionFailure() << "already created";
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0)
            return ::testing::AssertionFailure() << SystemErrorText("open /proc/thread-self/ns/net", errno);
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        if (::unshare(CLONE_NEWNET) != 0) {
            result = ::testing::AssertionFailure() << SystemErrorText("unshare(CLONE_NEWNET)", errno);
        } else {
            peer_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (peer_ < 0)
                result = ::testing::AssertionFailure() << SystemErrorText("open the new namespace", errno);
            if (::setns(home, CLONE_NEWNET) != 0)
                result = ::testing::AssertionFailure() << SystemErrorText("setns(home)", errno);
        }
        ::close(home);
        if (result)
            result = Run({"ip", "link", "set", "lo", "up"});
        return result;
    }

    // Moves an interface of the thread's namespace into this one.
    ::testing::AssertionResult TakeInterface(const std::string& name) const
    {
        if (peer_ < 0)
            return ::testing::AssertionFailure() << "not created";
        // ip opens a namespace named by a path itself.
        const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(peer_);
        return RunProgram({"ip", "link", "set", name, "netns", path});
    }

    // A program run to its end inside this namespace.
    ::testing::AssertionResult Run(const std::vector<std::string>& argv) const
    {
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        Inside([&] { result = RunProgram(argv); }, &result);
        return result;
    }

    // A socket of this namespace (close-on-exec), -1 on failure.
    int Socket(int type, int protocol = 0) const
    {
        int fd = -1;
        ::testing::AssertionResult entered = ::testing::AssertionSuccess();
        Inside([&] { fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol); }, &entered);
        return entered ? fd : -1;
    }

private:
    // Runs work with the thread inside this namespace and brings it back.
    void Inside(const std::function<void()>& work, ::testing::AssertionResult* result) const
    {
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (peer_ < 0 || home < 0) {
            *result = ::testing::AssertionFailure() << "no namespace to enter";
        } else if (::setns(peer_, CLONE_NEWNET) != 0) {
            *result = ::testing::AssertionFailure() << SystemErrorText("setns(peer)", errno);
        } else {
            work();
            if (::setns(home, CLONE_NEWNET) != 0)
                *result = ::testing::AssertionFailure() << SystemErrorText("setns(home)", errno);
        }
        if (home >= 0)
            ::close(home);
    }

    int peer_ = -1;
};

// A test in a fresh network namespace with its loopback interface up.
class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!netns_.Enter(&reason))
            GTEST_SKIP() << "network namespaces are not available: " << reason;
        ASSERT_TRUE(SetLink("lo", true));
    }

    void TearDown() override { EXPECT_TRUE(netns_.Leave()); }

    static ::testing::AssertionResult Ip(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ip");
        return RunProgram(args);
    }

    static ::testing::AssertionResult AddVethPair(const std::string& name, const std::string& peer)
    {
        return Ip({"link", "add", name, "type", "veth", "peer", "name", peer});
    }

    // cidr: "10.9.0.1/24".
    static ::testing::AssertionResult AddAddress(const std::string& device, const std::string& cidr)
    {
        return Ip({"address", "add", cidr, "dev", device});
    }

    static ::testing::AssertionResult DeleteAddress(const std::string& device, const std::string& cidr)
    {
        return Ip({"address", "del", cidr, "dev", device});
    }

    static ::testing::AssertionResult SetLink(const std::string& device, bool up)
    {
        return Ip({"link", "set", device, up ? "up" : "down"});
    }

    static ::testing::AssertionResult SetMac(const std::string& device, const std::string& mac)
    {
        return Ip({"link", "set", device, "address", mac});
    }

    static ::testing::AssertionResult AddDefaultRoute(const std::string& gateway, const std::string& device)
    {
        return Ip({"route", "add", "default", "via", gateway, "dev", device});
    }

    // The usual small network: a veth pair with cidr on name, both ends up,
    // and a default route via gateway, a neighbour in cidr's subnet (none or
    // empty: no route).
    static ::testing::AssertionResult AddVethNetwork(const std::string& name, const std::string& peer,
                                                     const std::string& cidr, const std::string& gateway)
    {
        ::testing::AssertionResult result = AddVethPair(name, peer);
        if (result)
            result = AddAddress(name, cidr);
        if (result)
            result = SetLink(name, true);
        if (result)
            result = SetLink(peer, true);
        if (result && !gateway.empty())
            result = AddDefaultRoute(gateway, name);
        return result;
    }

    // /etc/resolv.conf with one "nameserver" line per entry, in this order.
    ::testing::AssertionResult SetNameServers(const std::vector<std::string>& servers)
    {
        std::string text;
        for (const std::string& server : servers)
            text += "nameserver " + server + "\n";
        return netns_.SetResolvConf(text);
    }

    ::testing::AssertionResult UseOwnSysfs() { return netns_.UseOwnSysfs(); }

    // 0 when there is no such interface.
    static uint32_t InterfaceIndex(const std::string& name) { return ::if_nametoindex(name.c_str()); }

    NetnsScope netns_;
};

} // namespace ruvi_test
