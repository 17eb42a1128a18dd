// "local." across fork, over a real avahi-daemon in the test's own namespaces.
// A fork waits for no thread of the layer, however long that thread's round
// trip with the daemon takes; the child of a threaded process gets past fork
// without calling the allocator, which a thread that the child does not have
// may have held; and a child that goes on without exec (as the updater's
// does) has a daemon connection of its own and leaves the parent's
// references to the parent, and none of the sockets of the parent's engine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZeroConfDnsSd.h"
#include "ready_time.h"
#include "zeroconf_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own interface (GCC ships no header for it): hooks called
// on every allocation and free of the process, which cannot be taken back.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*));
#endif

namespace dnssd_fork_test {

namespace {

using namespace std::chrono_literals;

constexpr char kType[] = "_ruvifork._tcp";

struct BrowseEvent {
    bool added;
    std::string name;
};

void OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char* name,
              const char*, const char*, void* context)
{
    if (error == kDNSServiceErr_NoError)
        static_cast<std::vector<BrowseEvent>*>(context)->push_back({(flags & kDNSServiceFlagsAdd) != 0, name});
}

bool Seen(const std::vector<BrowseEvent>& events, const std::string& name, bool added)
{
    return std::any_of(events.begin(), events.end(),
                       [&](const BrowseEvent& event) { return event.name == name && event.added == added; });
}

struct Registered {
    bool done = false;
    DNSServiceErrorType error = 0;
};

void OnRegister(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*, const char*,
                void* context)
{
    auto* registered = static_cast<Registered*>(context);
    registered->done = true;
    registered->error = error;
}

// A forked child of the test's thread, killed and reaped however the test ends.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }

    // fork(): 0 in the child, which ends with the test's thread.
    pid_t Fork()
    {
        pid_ = ruvi_test::ForkEndingWithThread();
        return pid_;
    }
    pid_t pid() const { return pid_; }

    // Its exit status once it has exited within the limit (see
    // ruvi_test::Patience); -1 when it has not: it is then killed.
    int WaitForExit(std::chrono::milliseconds limit)
    {
        int status = 0;
        const bool ended = ruvi_test::WaitFor(
            [&] { return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) {
            Kill();
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Descriptors of the test's, closed with the object.
struct Descriptors {
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors()
    {
        for (int fd : fds)
            ::close(fd);
    }
    std::vector<int> fds;
};

// Both ends of a pipe, closed with the object.
struct Pipe {
    Pipe() { ok = ::pipe2(fds, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        Close(0);
        Close(1);
    }
    void Close(int end)
    {
        if (fds[end] >= 0)
            ::close(fds[end]);
        fds[end] = -1;
    }
    int fds[2] = {-1, -1};
    bool ok = false;
};

// The next byte on fd within the limit (see ruvi_test::Patience); 0 when none came.
char Hear(int fd, std::chrono::milliseconds limit)
{
    pollfd entry{fd, POLLIN, 0};
    char word = 0;
    if (::poll(&entry, 1, static_cast<int>(ruvi_test::Patience(limit).count())) <= 0 || ::read(fd, &word, 1) != 1)
        return 0;
    return word;
}

void Say(int fd, char word)
{
    [[maybe_unused]] ssize_t written = ::write(fd, &word, 1);
}

// The sockets this process holds, as /proc shows them: each one's inode
// number (the kernel's name of the socket itself) and its descriptor.
using Sockets = std::map<unsigned long, int>;

Sockets SocketsHeld()
{
    Sockets held;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code unread;
        const std::string target = std::filesystem::read_symlink(it->path(), unread).string();
        unsigned long inode = 0;
        char close = 0;
        if (!unread && std::sscanf(target.c_str(), "socket:[%lu%c", &inode, &close) == 2 && close == ']')
            held[inode] = std::atoi(it->path().filename().c_str());
    }
    return held;
}

// What now holds that before did not.
Sockets SocketsSince(const Sockets& before)
{
    Sockets since;
    for (const auto& [inode, fd] : SocketsHeld()) {
        if (before.count(inode) == 0)
            since[inode] = fd;
    }
    return since;
}

// How many of these sockets this process holds.
int HeldOf(const Sockets& sockets)
{
    const Sockets held = SocketsHeld();
    return static_cast<int>(std::count_if(sockets.begin(), sockets.end(),
                                          [&](const auto& socket) { return held.count(socket.first) > 0; }));
}

bool Holds(const Sockets& sockets, unsigned long inode)
{
    return sockets.count(inode) > 0;
}

// The answer of a forked child: a few numbers through a pipe.
template <typename Answer>
bool HearAnswer(int fd, Answer* answer)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(ruvi_test::kLeastPatience.count())) > 0 &&
           ::read(fd, answer, sizeof *answer) == static_cast<ssize_t>(sizeof *answer);
}

// Whether thread tid of this process is blocked in poll: where libdbus waits
// for the daemon's reply to a call.
bool BlockedInPoll(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    file >> first;
    char* end = nullptr;
    const long call = std::strtol(first.c_str(), &end, 10);
    // "running" while it runs.
    if (first.empty() || *end != '\0')
        return false;
    return call == SYS_poll || call == SYS_ppoll;
}

// Threads that allocate and free all the time, as the registration services'
// and browsers' threads do when the daemon has something to say.
class BusyAllocators {
public:
    explicit BusyAllocators(int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, i] { Run(static_cast<size_t>(i)); });
    }
    ~BusyAllocators()
    {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    void Run(size_t turn)
    {
        std::vector<std::unique_ptr<char[]>> held(64);
        while (!stop_.load(std::memory_order_relaxed)) {
            held[turn % held.size()].reset(new char[16 + (turn * 37) % 2000]);
            ++turn;
        }
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

#if defined(__SANITIZE_ADDRESS__)
// While the parent forks: the parent's number; 0 otherwise.
std::atomic<pid_t> g_forking_parent{0};
// Calls of the allocator that a child of g_forking_parent made.
std::atomic<int> g_allocator_calls_in_child{0};

void CountInChild()
{
    const pid_t parent = g_forking_parent.load(std::memory_order_relaxed);
    if (parent != 0 && ::getpid() != parent)
        g_allocator_calls_in_child.fetch_add(1, std::memory_order_relaxed);
}

void OnMalloc(const volatile void*, size_t)
{
    CountInChild();
}

void OnFree(const volatile void*)
{
    CountInChild();
}
#endif

// One namespace with its own D-Bus and avahi-daemon, advertising on one end
// of a veth pair.
class DnsSdForkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeroconf_test::EnterOwnNamespaces(namespaces_);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(zeroconf_test::AddVethPair("zf0", "zf1", "10.80.0.1/24"));
        dir_ = zeroconf_test::MakeTempDir("avahi-fork");
        ASSERT_TRUE(daemon_.Start(dir_, "ruvi-f", "zf0"));
    }

    void TearDown() override
    {
        daemon_.Stop();
        EXPECT_TRUE(namespaces_.Leave());
        ruvi_test::RemoveTempDir(dir_);
    }

    // A browse of kType into events, retried while the daemon starts.
    ::testing::AssertionResult Browse(zeroconf_test::RefGuard& browse, std::vector<BrowseEvent>& events)
    {
        const DNSServiceErrorType error = zeroconf_test::RetryWhileStarting(
            [&] { return DNSServiceBrowse(&browse.ref, 0, 0, kType, "local.", OnBrowse, &events); });
        if (error != kDNSServiceErr_NoError)
            return ::testing::AssertionFailure() << "browse: " << error << "\n" << daemon_.Log();
        return ::testing::AssertionSuccess();
    }

    // A registration of name on port, confirmed by the daemon.
    ::testing::AssertionResult Register(zeroconf_test::RefGuard& own, Registered& registered, const char* name,
                                        uint16_t port)
    {
        const DNSServiceErrorType error = zeroconf_test::RetryWhileStarting([&] {
            return DNSServiceRegister(&own.ref, 0, 0, name, kType, "local.", nullptr, htons(port), 0, nullptr,
                                      OnRegister, &registered);
        });
        if (error != kDNSServiceErr_NoError)
            return ::testing::AssertionFailure() << "register: " << error << "\n" << daemon_.Log();
        if (!zeroconf_test::PumpUntil(own.ref, [&] { return registered.done; }) || registered.error != 0)
            return ::testing::AssertionFailure() << "not registered: " << registered.error << "\n" << daemon_.Log();
        return ::testing::AssertionSuccess();
    }

    zeroconf_test::PrivateNamespaces namespaces_;
    zeroconf_test::AvahiPeer daemon_;
    std::string dir_;
};

// A thread forks (the updater does, a test starts its programs so) while
// registration services and browsers talk to the daemon on their threads: it
// waits for none of them, as the device's main loop, under its watchdog, may
// wait for nothing of the kind.
TEST_F(DnsSdForkTest, ForkWaitsForNoThreadInARoundTripWithTheDaemon)
{
    // A reference keeps the connection to the daemon: the registration below
    // begins with its own round trip.
    std::vector<BrowseEvent> events;
    zeroconf_test::RefGuard browse;
    ASSERT_TRUE(Browse(browse, events));
    ASSERT_TRUE(daemon_.Pause());
    std::atomic<pid_t> caller{0};
    std::jthread registering([&caller] {
        caller = static_cast<pid_t>(::syscall(SYS_gettid));
        Registered registered;
        zeroconf_test::RefGuard own;
        DNSServiceRegister(&own.ref, 0, 0, "Paused", kType, "local.", nullptr, htons(9301), 0, nullptr, OnRegister,
                           &registered);
    });
    // Destroyed before the thread is joined, however the test ends.
    const std::unique_ptr<zeroconf_test::AvahiPeer, void (*)(zeroconf_test::AvahiPeer*)> resume(
        &daemon_, [](zeroconf_test::AvahiPeer* daemon) { daemon->Resume(); });
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return caller != 0 && BlockedInPoll(caller); }))
        << "the registration's thread never waited for the daemon";

    // D-Bus gives the call 25 s before it gives up: a fork that waited for
    // the thread would take that long. Five seconds of the forking thread's
    // own time (what a loaded machine kept it from a core is not counted)
    // leave the fork room and still catch such a wait.
    constexpr ruvi_test::Deadline kFork{5s};
    Child child;
    const std::chrono::nanoseconds took = ruvi_test::TimeLessReady({ruvi_test::kThisThread}, [&] {
        if (child.Fork() == 0)
            ::_exit(0);
    });
    ASSERT_GT(child.pid(), 0) << "fork: " << std::strerror(errno);
    EXPECT_LT(took, kFork.limit) << "the fork took "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(child.WaitForExit(5s), 0);
}

// A child of a threaded process may make async-signal-safe calls only until
// it execs: the sanitizers' allocator is not fork-safe, and one of its locks
// that another thread held at the fork is never free in the child. The
// layer's fork handler runs in every child, with references of both kinds in
// the engine and threads allocating beside it.
TEST_F(DnsSdForkTest, ChildOfABusyProcessGetsPastForkWithoutCallingTheAllocator)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the allocator's calls are counted through AddressSanitizer's hooks";
#else
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    ASSERT_TRUE(hooked);
    std::vector<BrowseEvent> events;
    zeroconf_test::RefGuard browse;
    ASSERT_TRUE(Browse(browse, events));
    zeroconf_test::RefGuard own;
    Registered registered;
    ASSERT_TRUE(Register(own, registered, "Busy", 9302));

    const BusyAllocators busy(2);
    constexpr int kForks = 20;
    for (int round = 0; round < kForks; ++round) {
        Pipe report;
        ASSERT_TRUE(report.ok);
        Child child;
        g_allocator_calls_in_child = 0;
        g_forking_parent = ::getpid();
        if (child.Fork() == 0) {
            const int calls = g_allocator_calls_in_child.load();
            [[maybe_unused]] ssize_t written = ::write(report.fds[1], &calls, sizeof calls);
            ::_exit(0);
        }
        g_forking_parent = 0;
        ASSERT_GT(child.pid(), 0) << "fork: " << std::strerror(errno);
        report.Close(1);
        int calls = -1;
        pollfd entry{report.fds[0], POLLIN, 0};
        const bool told =
            ::poll(&entry, 1, static_cast<int>(ruvi_test::kLeastPatience.count())) > 0 &&
            ::read(report.fds[0], &calls, sizeof calls) == static_cast<ssize_t>(sizeof calls);
        ASSERT_TRUE(told) << "the child of fork " << round << " never got past fork";
        EXPECT_EQ(calls, 0) << "the child of fork " << round << " called the allocator before fork returned";
        EXPECT_EQ(child.WaitForExit(5s), 0);
    }
#endif
}

// The child's part of the test below: it lets go of what it inherited,
// registers "Child Box" over a connection of its own, says 'r', and withdraws
// it and says 'w' when the parent says so.
int RunChildThatGoesOn(DNSServiceRef inherited_registration, DNSServiceRef inherited_browse, int from_parent,
                       int to_parent)
{
    DNSServiceRefDeallocate(inherited_registration);
    DNSServiceRefDeallocate(inherited_browse);
    Registered registered;
    DNSServiceRef own = nullptr;
    if (DNSServiceRegister(&own, 0, 0, "Child Box", kType, "local.", nullptr, htons(9312), 0, nullptr, OnRegister,
                           &registered) != kDNSServiceErr_NoError ||
        !zeroconf_test::PumpUntil(own, [&] { return registered.done; }) || registered.error != 0) {
        Say(to_parent, 'x');
        return 1;
    }
    Say(to_parent, 'r');
    char word = 0;
    if (::read(from_parent, &word, 1) != 1 || word != 's')
        return 1;
    DNSServiceRefDeallocate(own);
    Say(to_parent, 'w');
    return 0;
}

// The parent's references are the parent's: the child that inherited them
// lets them go without a word to the daemon, and its own registration goes
// over its own connection while the parent's browse goes on.
TEST_F(DnsSdForkTest, ChildThatGoesOnHasAConnectionOfItsOwnAndLeavesTheParentsReferencesAlone)
{
    zeroconf_test::RefGuard parent_own;
    Registered parent_registered;
    ASSERT_TRUE(Register(parent_own, parent_registered, "Parent Box", 9311));
    std::vector<BrowseEvent> events;
    zeroconf_test::RefGuard browse;
    ASSERT_TRUE(Browse(browse, events));
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return Seen(events, "Parent Box", true); }))
        << daemon_.Log();

    // No other thread runs here: the child may go on without exec.
    Pipe to_child;
    Pipe to_parent;
    ASSERT_TRUE(to_child.ok && to_parent.ok);
    Child child;
    if (child.Fork() == 0)
        ::_exit(RunChildThatGoesOn(parent_own.ref, browse.ref, to_child.fds[0], to_parent.fds[1]));
    ASSERT_GT(child.pid(), 0) << "fork: " << std::strerror(errno);
    to_child.Close(0);
    to_parent.Close(1);
    ASSERT_EQ(Hear(to_parent.fds[0], 30s), 'r') << daemon_.Log();
    EXPECT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return Seen(events, "Child Box", true); }))
        << daemon_.Log();
    Say(to_child.fds[1], 's');
    ASSERT_EQ(Hear(to_parent.fds[0], 10s), 'w');
    EXPECT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return Seen(events, "Child Box", false); }))
        << daemon_.Log();
    EXPECT_EQ(child.WaitForExit(5s), 0);

    // The parent's registration is still the daemon's: a browse begun now finds it.
    EXPECT_FALSE(Seen(events, "Parent Box", false));
    std::vector<BrowseEvent> later;
    zeroconf_test::RefGuard again;
    ASSERT_TRUE(Browse(again, later));
    EXPECT_TRUE(zeroconf_test::PumpUntil(again.ref, [&] { return Seen(later, "Parent Box", true); }))
        << daemon_.Log();
}

// The child's part of the two tests below: how many of each set of sockets
// it holds once fork has returned.
struct Kept {
    int first = -1;
    int second = -1;
};

// Kept of both sets in a child that goes on; {-1, -1} when it did not answer.
Kept KeptByAChildThatGoesOn(const Sockets& first, const Sockets& second)
{
    Kept kept;
    Pipe report;
    if (!report.ok)
        return kept;
    Child child;
    // No other thread runs here: the child may go on without exec.
    if (child.Fork() == 0) {
        const Kept held{HeldOf(first), HeldOf(second)};
        [[maybe_unused]] ssize_t written = ::write(report.fds[1], &held, sizeof held);
        ::_exit(0);
    }
    if (child.pid() <= 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return kept;
    }
    report.Close(1);
    if (!HearAnswer(report.fds[0], &kept))
        kept = Kept{};
    EXPECT_EQ(child.WaitForExit(5s), 0);
    return kept;
}

// A reconfirmation, forced, of name's service on the veth end.
DNSServiceErrorType ReconfirmOnTheLink(const char* name)
{
    char fullname[kDNSServiceMaxDomainName];
    if (DNSServiceConstructFullName(fullname, name, kType, "local.") != kDNSServiceErr_NoError)
        return kDNSServiceErr_BadParam;
    return DNSServiceReconfirmRecord(kDNSServiceFlagsForce, ::if_nametoindex("zf0"), fullname, kDNSServiceType_SRV,
                                     kDNSServiceClass_IN, 0, nullptr);
}

// The engine's connection to the daemon and a reconfirmation's probe are
// sockets of the parent's engine, which a child never uses and can never
// close once fork has returned. A child that goes on without exec (the
// updater's does, for as long as it runs) keeps neither: a kept connection
// would keep the parent's registrations advertised after the parent is gone.
// The parent's probe goes on as before: the daemon's answer reaches it, and
// the service stays.
TEST_F(DnsSdForkTest, ChildThatGoesOnKeepsNoSocketOfTheParentsEngine)
{
    const Sockets before = SocketsHeld();
    zeroconf_test::RefGuard own;
    Registered registered;
    ASSERT_TRUE(Register(own, registered, "Probed Box", 9321));
    std::vector<BrowseEvent> events;
    zeroconf_test::RefGuard browse;
    ASSERT_TRUE(Browse(browse, events));
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return Seen(events, "Probed Box", true); }))
        << daemon_.Log();
    const Sockets connection = SocketsSince(before);
    ASSERT_FALSE(connection.empty()) << "the connection to the daemon is no socket of this process";

    // The daemon answers the probe at once; the answer waits in the probe's
    // socket until the browse is driven again, after the fork.
    Sockets known = before;
    known.insert(connection.begin(), connection.end());
    ASSERT_EQ(ReconfirmOnTheLink("Probed Box"), kDNSServiceErr_NoError);
    const Sockets probe = SocketsSince(known);
    ASSERT_EQ(probe.size(), 1u) << "the reconfirmation's probe is no socket of this process";

    const Kept kept = KeptByAChildThatGoesOn(connection, probe);
    EXPECT_EQ(kept.first, 0) << "the child keeps the parent's connection to the daemon";
    EXPECT_EQ(kept.second, 0) << "the child keeps the parent's reconfirmation probe";

    // Unanswered, the probe would end after its tries and report the service gone.
    const unsigned long probe_inode = probe.begin()->first;
    EXPECT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return !Holds(SocketsHeld(), probe_inode); }))
        << "the parent's probe never ended";
    EXPECT_FALSE(Seen(events, "Probed Box", false)) << "the parent's probe heard no answer\n" << daemon_.Log();
}

// The child tells the parent engine's sockets by what they are, never by their
// numbers alone: a socket that took the number of an engine's socket that has
// been closed (a probe, the connection of the last reference) is another's,
// and the child keeps it.
TEST_F(DnsSdForkTest, ChildKeepsSocketsThatTookTheNumbersOfTheEnginesClosedOnes)
{
    const Sockets before = SocketsHeld();
    Sockets engine;
    {
        zeroconf_test::RefGuard own;
        Registered registered;
        ASSERT_TRUE(Register(own, registered, "Probed Box", 9322));
        ASSERT_EQ(ReconfirmOnTheLink("Probed Box"), kDNSServiceErr_NoError);
        engine = SocketsSince(before);
        // With its last reference the engine closes its probes and its
        // connection.
    }
    ASSERT_GE(engine.size(), 2u) << "the connection and the probe are no sockets of this process";
    ASSERT_EQ(HeldOf(engine), 0) << "the engine kept a socket without a reference";

    Descriptors mine;
    for (const auto& [inode, number] : engine) {
        int made = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(made, 0) << "socket: " << std::strerror(errno);
        if (made != number) {
            // Only onto a free number: dup3 would close what holds it.
            const bool unused = ::fcntl(number, F_GETFD) < 0 && errno == EBADF;
            const int moved = unused ? ::dup3(made, number, O_CLOEXEC) : -1;
            const int error = errno;
            ::close(made);
            ASSERT_TRUE(unused) << "descriptor " << number << " was taken again before the test could";
            ASSERT_EQ(moved, number) << "dup3: " << std::strerror(error);
            made = number;
        }
        mine.fds.push_back(made);
    }
    const Sockets ours = SocketsSince(before);
    ASSERT_EQ(ours.size(), engine.size());

    const Kept kept = KeptByAChildThatGoesOn(ours, {});
    EXPECT_EQ(kept.first, static_cast<int>(ours.size())) << "the child closed sockets that are not the engine's";
}

}  // namespace

}  // namespace dnssd_fork_test
