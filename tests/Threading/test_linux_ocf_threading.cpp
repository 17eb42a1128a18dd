#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "LinuxOcfEventSemaphore.h"
#include "LinuxOcfMutex.h"
#include "LinuxOcfThread.h"
#include "OcfHostInterface.h"
#include "fake_ocf_host.h"
#include "netns_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// For something that will happen; a passing test does not wait for it.
constexpr int32_t kPatienceMs = static_cast<int32_t>(ruvi_test::kLeastPatience.count());

// What a call that must not wait, or must wait only its given time, may take
// beyond that time on the real clock. The watch below sees only the calls it
// stands in for; a wait through any other (poll, usleep, a condition
// variable) shows on the clock. Far above what a loaded machine's scheduling
// adds, far below the second such a wait takes.
constexpr int64_t kSchedulingMarginMs = 250;

// How long one call took, in milliseconds, and what it returned.
template <typename Call>
auto Timed(int64_t& tookMs, Call call)
{
    const Clock::time_point start = Clock::now();
    auto result = call();
    tookMs = MillisecondsSince(start);
    return result;
}

// What a thread asked the C library to wait for while the test watched it.
// "Does not wait" is checked on these requests, whatever their length, and
// on the clock against a bound that only a real wait goes over.
struct AskedWaits {
    int semaphoreLooks = 0;          // any call that consulted a semaphore
    std::vector<std::string> waits;  // every request that could have blocked

    std::string Described() const
    {
        std::string all;
        for (const std::string& wait : waits) {
            all += wait + "; ";
        }
        return all;
    }
};

thread_local AskedWaits* t_watched = nullptr;

template <typename Call>
auto Watching(AskedWaits& asked, Call call)
{
    t_watched = &asked;
    auto result = call();
    t_watched = nullptr;
    return result;
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool AfterNow(clockid_t clock, const struct timespec* deadline)
{
    struct timespec now {};
    clock_gettime(clock, &now);
    return deadline->tv_sec > now.tv_sec || (deadline->tv_sec == now.tv_sec && deadline->tv_nsec > now.tv_nsec);
}

// A watched request that could block is answered at once, so that a product
// that waits fails the check instead of hanging the test.
int RefuseWatchedWait(const std::string& what)
{
    t_watched->waits.push_back(what);
    errno = ETIMEDOUT;
    return -1;
}

}  // namespace

// This program's definitions stand in for the C library's: unwatched calls
// pass straight on to it.
extern "C" {

int sem_wait(sem_t* semaphore)
{
    if (t_watched != nullptr) {
        ++t_watched->semaphoreLooks;
        return RefuseWatchedWait("sem_wait without a limit");
    }
    return Next<int (*)(sem_t*)>("sem_wait")(semaphore);
}

int sem_timedwait(sem_t* __restrict semaphore, const struct timespec* __restrict deadline)
{
    if (t_watched != nullptr) {
        ++t_watched->semaphoreLooks;
        if (AfterNow(CLOCK_REALTIME, deadline)) {
            return RefuseWatchedWait("sem_timedwait with a deadline still ahead");
        }
    }
    return Next<int (*)(sem_t*, const struct timespec*)>("sem_timedwait")(semaphore, deadline);
}

int sem_clockwait(sem_t* __restrict semaphore, clockid_t clock, const struct timespec* __restrict deadline)
{
    if (t_watched != nullptr) {
        ++t_watched->semaphoreLooks;
        if (AfterNow(clock, deadline)) {
            return RefuseWatchedWait("sem_clockwait with a deadline still ahead");
        }
    }
    return Next<int (*)(sem_t*, clockid_t, const struct timespec*)>("sem_clockwait")(semaphore, clock, deadline);
}

int sem_trywait(sem_t* semaphore) noexcept
{
    if (t_watched != nullptr) {
        ++t_watched->semaphoreLooks;
    }
    return Next<int (*)(sem_t*)>("sem_trywait")(semaphore);
}

int nanosleep(const struct timespec* duration, struct timespec* remaining)
{
    if (t_watched != nullptr && (duration->tv_sec > 0 || duration->tv_nsec > 0)) {
        // Cut short as a signal would, which also ends an endless sleep's loop.
        t_watched->waits.push_back("nanosleep of " + std::to_string(duration->tv_sec) + " s " +
                                   std::to_string(duration->tv_nsec) + " ns");
        errno = EINTR;
        return -1;
    }
    return Next<int (*)(const struct timespec*, struct timespec*)>("nanosleep")(duration, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* time, struct timespec* remaining)
{
    if (t_watched != nullptr && ((flags & TIMER_ABSTIME) != 0 ? AfterNow(clock, time)
                                                               : (time->tv_sec > 0 || time->tv_nsec > 0))) {
        t_watched->waits.push_back("clock_nanosleep");
        return EINTR;
    }
    return Next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep")(
        clock, flags, time, remaining);
}

}  // extern "C"

namespace {

// A body that runs until its owner tells it to stop, as every worker does.
class StoppableBody : public IOcfThread::IOcfThreadStart
{
public:
    void OnThreadExecute() override
    {
        entered.store(true);
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        runs.fetch_add(1);
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
};

TEST(LinuxOcfMutex, SerialisesThreads)
{
    LinuxOcfMutex mutex;
    ASSERT_TRUE(mutex.IsValid());
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            ASSERT_TRUE(mutex.Take());
            ++counter;
            mutex.Release();
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}

TEST(LinuxOcfMutex, IsNotRecursive)
{
    LinuxOcfMutex mutex;
    ASSERT_TRUE(mutex.Take());
    std::atomic<bool> taken{false};
    std::thread other([&] {
        mutex.Take();
        taken.store(true);
        mutex.Release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load()) << "held by the first taker";
    mutex.Release();
    other.join();
    EXPECT_TRUE(taken.load());
}

TEST(LinuxOcfEventSemaphore, CountsSignalsAndTimesOut)
{
    LinuxOcfEventSemaphore semaphore;
    ASSERT_TRUE(semaphore.IsValid());

    // gtest writes failures to standard output too: every check comes after
    // the captured text has been taken, or its message would be swallowed.
    AskedWaits asked;
    int64_t polledMs = 0;
    testing::internal::CaptureStdout();
    const bool polled = Watching(asked, [&] { return Timed(polledMs, [&] { return semaphore.Wait(0); }); });
    const std::string pollLog = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(polled);
    EXPECT_GT(asked.semaphoreLooks, 0) << "Wait(0) did not look at the semaphore";
    EXPECT_TRUE(asked.waits.empty()) << "Wait(0) asked to wait: " << asked.Described();
    EXPECT_LT(polledMs, kSchedulingMarginMs) << "Wait(0) on no count waited";
    EXPECT_NE(pollLog.find("Error:./Threading/LinuxOcfEventSemaphore("), std::string::npos) << pollLog;
    EXPECT_NE(pollLog.find("(timeout 0 ms) failed"), std::string::npos) << pollLog;

    // A count that is there is taken at once, with or without a limit.
    EXPECT_TRUE(semaphore.Signal());
    EXPECT_TRUE(semaphore.Signal());
    for (const int32_t ms : {0, -1}) {
        int64_t tookMs = 0;
        EXPECT_TRUE(Timed(tookMs, [&] { return semaphore.Wait(ms); })) << "Wait(" << ms << ")";
        EXPECT_LT(tookMs, kSchedulingMarginMs) << "Wait(" << ms << ") on a count waited";
    }
    testing::internal::CaptureStdout();
    int64_t waitedMs = 0;
    const bool timedWait = Timed(waitedMs, [&] { return semaphore.Wait(100); });
    const std::string timeoutLog = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(timedWait);
    EXPECT_GE(waitedMs, 100);
    EXPECT_LT(waitedMs, 100 + kSchedulingMarginMs) << "Wait(100) waited past its limit";
    EXPECT_NE(timeoutLog.find("Waiting for the event object (timeout 100 ms) failed, errorcode=110"),
              std::string::npos)
        << timeoutLog;
}

TEST(LinuxOcfEventSemaphore, WakesAWaiterOnAnotherThread)
{
    LinuxOcfEventSemaphore semaphore;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        semaphore.Signal();
    });
    EXPECT_TRUE(semaphore.Wait(kPatienceMs));
    signaller.join();
}

TEST(LinuxOcfThread, RunsTheBodyAndJoinsItOnceItReturned)
{
    StoppableBody body;
    LinuxOcfThread thread;
    ASSERT_TRUE(thread.Initialize(body));
    ASSERT_TRUE(thread.Start());
    while (!body.entered.load()) {
        std::this_thread::yield();
    }

    int64_t refusedMs = 0;
    testing::internal::CaptureStdout();
    const bool joinedAtOnce = Timed(refusedMs, [&] { return thread.Join(0); });
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(joinedAtOnce);
    EXPECT_LT(refusedMs, kSchedulingMarginMs) << "Join(0) of a running body waited";
    EXPECT_NE(refused.find("Warning:./Threading/LinuxOcfThread("), std::string::npos) << refused;
    int64_t waitedMs = 0;
    testing::internal::CaptureStdout();
    const bool joinedIn100 = Timed(waitedMs, [&] { return thread.Join(100); });
    const std::string timedOut = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(joinedIn100);
    EXPECT_GE(waitedMs, 100);
    EXPECT_LT(waitedMs, 100 + kSchedulingMarginMs) << "Join(100) waited past its limit";
    EXPECT_NE(timedOut.find("Joining the thread did not succeed within the specified timeout of 100 ms"),
              std::string::npos)
        << timedOut;

    body.stop.store(true);
    EXPECT_TRUE(thread.Join(kPatienceMs));
    int64_t joinedMs = 0;
    EXPECT_TRUE(Timed(joinedMs, [&] { return thread.Join(0); })) << "a returned body joins at once";
    EXPECT_LT(joinedMs, kSchedulingMarginMs) << "Join(0) of a returned body waited";
    EXPECT_EQ(body.runs.load(), 1);
}

TEST(LinuxOcfThread, TerminateWaitsForTheBodyInsteadOfCancellingIt)
{
    StoppableBody body;
    auto thread = std::make_unique<LinuxOcfThread>();
    ASSERT_TRUE(thread->Initialize(body));
    ASSERT_TRUE(thread->Start());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        body.stop.store(true);
    });
    testing::internal::CaptureStdout();
    thread->Terminate();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(body.runs.load(), 1) << "the body ran to its end before Terminate returned";
    stopper.join();
    EXPECT_FALSE(thread->Start()) << "terminated objects are initialised again first";
    thread.reset();
}

TEST(LinuxOcfThread, DestructionJoinsARunningBody)
{
    StoppableBody body;
    std::thread stopper;
    {
        LinuxOcfThread thread;
        thread.Initialize(body);
        ASSERT_TRUE(thread.Start());
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            body.stop.store(true);
        });
        testing::internal::CaptureStdout();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(body.runs.load(), 1);
    stopper.join();
}

// A wait without a limit for a body that was told to stop says in the log,
// at its interval, that the body still runs, and returns once it has.
TEST(LinuxOcfThread, TerminateReportsABodyThatIsSlowToReturn)
{
    fake_ocf::Factory factory;
    ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(factory, 0, 0, 0, 0));
    const auto lines = [&factory] { return factory.lastLogger->sink.Lines(); };
    const auto reported = [&lines] {
        for (const std::string& line : lines()) {
            if (line.find("The thread has not ended 20 ms after it was to stop") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    StoppableBody body;
    {
        LinuxOcfThread thread(20, kPatienceMs);
        ASSERT_TRUE(thread.Initialize(body));
        ASSERT_TRUE(thread.Start());
        // The body returns once the wait has said that it still runs.
        std::thread stopper([&] {
            ruvi_test::WaitFor(reported, std::chrono::milliseconds(kPatienceMs));
            body.stop.store(true);
        });
        thread.Terminate();
        stopper.join();
    }
    EXPECT_TRUE(reported()) << ::testing::PrintToString(lines());
    EXPECT_EQ(body.runs.load(), 1) << "the body ran to its end before Terminate returned";
    OcfHostInterface::GetInstance()->Terminate();
    OcfHostInterface::FreeInstance();
}

// A body that never returns would hang its owner for good, and freeing what
// it uses would corrupt memory: the process ends with the reason instead. In
// a forked child (this process runs no other thread here), watched for a
// bounded time: a wait that never ends fails the test instead of hanging it.
TEST(LinuxOcfThread, TerminateOfABodyThatNeverReturnsEndsTheProcessWithTheReason)
{
    int errorPipe[2];
    ASSERT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errorPipe[1], STDERR_FILENO);
        StoppableBody body;
        LinuxOcfThread thread(20, 100);
        thread.Initialize(body);
        thread.Start();
        thread.Terminate();
        ::_exit(0);
    }
    ::close(errorPipe[1]);
    ASSERT_GT(child, 0);
    std::string error;
    int status = 0;
    bool ended = false;
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!ended && Clock::now() < giveUp) {
        pollfd entry{errorPipe[0], POLLIN, 0};
        char chunk[512];
        if (::poll(&entry, 1, 20) > 0) {
            const ssize_t got = ::read(errorPipe[0], chunk, sizeof chunk);
            if (got > 0) {
                error.append(chunk, static_cast<size_t>(got));
            }
        }
        ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    ::close(errorPipe[0]);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "Terminate still waited " << kPatienceMs << " ms after the body was to stop";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    EXPECT_NE(error.find("the thread has not ended 100 ms after it was to stop: ending the process"),
              std::string::npos)
        << error;
}

TEST(LinuxOcfThread, LifecycleMisuseIsRefusedWithAWarning)
{
    LinuxOcfThread thread;
    testing::internal::CaptureStdout();
    const bool startedUninitialised = thread.Start();
    const std::string uninitialised = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(startedUninitialised);
    EXPECT_NE(uninitialised.find("Trying to start an uninitialized thread"), std::string::npos) << uninitialised;

    StoppableBody body;
    thread.Initialize(body);
    thread.Terminate();  // never started: only clears the state
    EXPECT_FALSE(thread.Start());

    ASSERT_TRUE(thread.Initialize(body));
    ASSERT_TRUE(thread.Start());
    int64_t refusedMs = 0;
    testing::internal::CaptureStdout();
    const bool startedTwice = Timed(refusedMs, [&] { return thread.Start(); });
    const std::string running = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(startedTwice) << "one OS thread at a time";
    EXPECT_LT(refusedMs, kSchedulingMarginMs) << "Start of a running thread waited before it was refused";
    EXPECT_NE(running.find("still running"), std::string::npos) << running;
    body.stop.store(true);
    EXPECT_TRUE(thread.Join(kPatienceMs));
    body.stop.store(false);
    ASSERT_TRUE(thread.Start()) << "restarting after the body returned";
    body.stop.store(true);
    EXPECT_TRUE(thread.Join(kPatienceMs));
    EXPECT_EQ(body.runs.load(), 2);
}

TEST(ThreadSleep, SleepsTheGivenTime)
{
    // 0 gives other threads their turn, which on a loaded machine takes a
    // few of the scheduler's slices, but asks for no sleep.
    AskedWaits asked;
    int64_t yieldedMs = 0;
    Watching(asked, [&] {
        return Timed(yieldedMs, [] {
            IOcfThread::ThreadSleep(0);
            return true;
        });
    });
    EXPECT_TRUE(asked.waits.empty()) << "ThreadSleep(0) asked to sleep: " << asked.Described();
    EXPECT_LT(yieldedMs, kSchedulingMarginMs) << "ThreadSleep(0) waited";
    int64_t sleptMs = 0;
    Timed(sleptMs, [] {
        IOcfThread::ThreadSleep(60);
        return true;
    });
    EXPECT_GE(sleptMs, 60);
    EXPECT_LT(sleptMs, 60 + kSchedulingMarginMs) << "ThreadSleep(60) slept past its time";
}

}  // namespace
