#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LinuxOcfEventSemaphore.h"
#include "LinuxOcfMutex.h"
#include "LinuxOcfThread.h"
#include "OcfHostInterface.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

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

    testing::internal::CaptureStdout();
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(semaphore.Wait(0));
    EXPECT_LT(MillisecondsSince(start), 50);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Error:./Threading/LinuxOcfEventSemaphore("),
              std::string::npos);

    EXPECT_TRUE(semaphore.Signal());
    EXPECT_TRUE(semaphore.Signal());
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Wait(-1));
    testing::internal::CaptureStdout();
    const Clock::time_point waited = Clock::now();
    EXPECT_FALSE(semaphore.Wait(100));
    EXPECT_GE(MillisecondsSince(waited), 100);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Waiting for the event object (timeout 100 ms) failed, errorcode=110"),
              std::string::npos);
}

TEST(LinuxOcfEventSemaphore, WakesAWaiterOnAnotherThread)
{
    LinuxOcfEventSemaphore semaphore;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        semaphore.Signal();
    });
    EXPECT_TRUE(semaphore.Wait(5000));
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

    testing::internal::CaptureStdout();
    EXPECT_FALSE(thread.Join(0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Warning:./Threading/LinuxOcfThread("),
              std::string::npos);
    const Clock::time_point start = Clock::now();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(thread.Join(100));
    const std::string timedOut = testing::internal::GetCapturedStdout();
    EXPECT_GE(MillisecondsSince(start), 100);
    EXPECT_NE(timedOut.find("Joining the thread did not succeed within the specified timeout of 100 ms"),
              std::string::npos);

    body.stop.store(true);
    EXPECT_TRUE(thread.Join(5000));
    EXPECT_TRUE(thread.Join(0)) << "a returned body joins at once";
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

TEST(LinuxOcfThread, LifecycleMisuseIsRefusedWithAWarning)
{
    LinuxOcfThread thread;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(thread.Start());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Trying to start an uninitialized thread"),
              std::string::npos);

    StoppableBody body;
    thread.Initialize(body);
    thread.Terminate();  // never started: only clears the state
    EXPECT_FALSE(thread.Start());

    ASSERT_TRUE(thread.Initialize(body));
    ASSERT_TRUE(thread.Start());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(thread.Start()) << "one OS thread at a time";
    EXPECT_NE(testing::internal::GetCapturedStdout().find("still running"), std::string::npos);
    body.stop.store(true);
    EXPECT_TRUE(thread.Join(5000));
    body.stop.store(false);
    ASSERT_TRUE(thread.Start()) << "restarting after the body returned";
    body.stop.store(true);
    EXPECT_TRUE(thread.Join(5000));
    EXPECT_EQ(body.runs.load(), 2);
}

TEST(ThreadSleep, SleepsTheGivenTime)
{
    const Clock::time_point start = Clock::now();
    IOcfThread::ThreadSleep(0);
    EXPECT_LT(MillisecondsSince(start), 50);
    IOcfThread::ThreadSleep(60);
    EXPECT_GE(MillisecondsSince(start), 60);
}

}  // namespace
