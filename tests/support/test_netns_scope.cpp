// A test that entered namespaces of its own goes back to the machine's
// whatever the threads it started meanwhile are doing: still running, or
// joined a moment ago while the kernel has not yet finished their exit.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netns_fixture.h"

namespace {

// What the calling thread's namespaces and working directory are, as the
// kernel names them.
struct Whereabouts {
    ino_t mount = 0;
    ino_t net = 0;
    ino_t cwd = 0;

    static Whereabouts Here()
    {
        Whereabouts here;
        struct stat seen {};
        if (::stat("/proc/thread-self/ns/mnt", &seen) == 0)
            here.mount = seen.st_ino;
        if (::stat("/proc/thread-self/ns/net", &seen) == 0)
            here.net = seen.st_ino;
        if (::stat(".", &seen) == 0)
            here.cwd = seen.st_ino;
        return here;
    }

    bool operator==(const Whereabouts&) const = default;
};

// The rounds of the joined-thread case; a longer run beside busy loops
// takes RUVI_NETNS_LEAVE_ROUNDS=10000.
int JoinedRounds()
{
    const char* rounds = std::getenv("RUVI_NETNS_LEAVE_ROUNDS");
    return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 100;
}

// Descriptors held open for as long as it lives: a thread that takes a table
// of its own has the kernel close every one of them as it ends, after join
// has already returned, which stretches the moment in which the thread is
// joined and not yet gone.
class HeldDescriptors {
public:
    explicit HeldDescriptors(int count)
    {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int i = 0; null >= 0 && i < count; ++i) {
            const int copy = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0)
                held_.push_back(copy);
        }
        if (null >= 0)
            ::close(null);
    }
    ~HeldDescriptors()
    {
        for (int fd : held_)
            ::close(fd);
    }
    size_t size() const { return held_.size(); }

private:
    std::vector<int> held_;
};

TEST(NetnsScopeTest, LeavesWhileAThreadStartedInsideStillRuns)
{
    const Whereabouts home = Whereabouts::Here();
    ruvi_test::NetnsScope scope;
    std::string reason;
    if (!scope.Enter(&reason))
        GTEST_SKIP() << "network namespaces are not available: " << reason;
    ASSERT_TRUE(scope.SetResolvConf("nameserver 10.9.9.9\n"));
    ASSERT_TRUE(scope.UseOwnSysfs());
    ASSERT_NE(Whereabouts::Here(), home);

    std::promise<void> release;
    std::thread inside([ended = release.get_future()]() mutable { ended.wait(); });
    const ::testing::AssertionResult left = scope.Leave();
    release.set_value();
    inside.join();

    ASSERT_TRUE(left);
    EXPECT_EQ(Whereabouts::Here(), home);
}

TEST(NetnsScopeTest, LeavesRightAfterAThreadStartedInsideWasJoined)
{
    const Whereabouts home = Whereabouts::Here();
    const HeldDescriptors held(256);
    ASSERT_EQ(held.size(), 256u);
    const int rounds = JoinedRounds();
    for (int round = 0; round < rounds; ++round) {
        ruvi_test::NetnsScope scope;
        const ::testing::AssertionResult entered = scope.SetResolvConf("nameserver 10.9.9.9\n");
        if (!entered && round == 0)
            GTEST_SKIP() << "mount namespaces are not available: " << entered.message();
        ASSERT_TRUE(entered) << "round " << round;
        std::thread([] { ::unshare(CLONE_FILES); }).join();
        ASSERT_TRUE(scope.Leave()) << "round " << round << " of " << rounds;
        ASSERT_EQ(Whereabouts::Here(), home) << "round " << round;
    }
}

}  // namespace
