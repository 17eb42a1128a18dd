/*
 * Checks the host interface singleton against a fake factory that counts the loggers, mutexes,
 * threads and timers it has alive. Initialize installs the factory's logger and configuration and
 * fills the pools; Terminate gives everything back, and the console logger serves whenever no
 * factory logger is installed. Of the capacities given to Initialize, the first sets the timers,
 * the third the mutexes and the fourth the threads, with zero meaning on demand for mutexes and
 * threads. The last test covers the configuration helper, which has a single static place for an
 * event handler.
 */
#include <gtest/gtest.h>

#include <string>

#include "OcfConfigurationHelper.h"
#include "OcfDummyLogger.h"
#include "OcfHostInterface.h"
#include "fake_ocf_host.h"

namespace {

using fake_ocf::Factory;

// Every test leaves the singleton freed, so each starts from an empty host interface.
class OcfHostInterfaceTest : public ::testing::Test
{
protected:
    // Runs after tests that already called Terminate and after tests that did not call Initialize,
    // so Terminate has to accept both.
    void TearDown() override
    {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    // Outlives the Terminate of TearDown, as the start-up code's factory does.
    Factory factory;
};

TEST_F(OcfHostInterfaceTest, ConsoleLoggerPrintsPrefixFileLineAndMessageUpToLevel40)
{
    struct Case
    {
        uint8_t level;
        const char* expected;
    };
    // Level 40 is the last one printed and 41 the first one dropped; 255 is the largest value the
    // level's type holds.
    const Case cases[] = {
        {10, "Error:./Threading/LinuxOcfMutex(42) value 7\n"},
        {40, "Error:./Threading/LinuxOcfMutex(42) value 7\n"},
        {41, ""},
        {255, ""},
    };
    for (const Case& c : cases) {
        // Capturing afresh for each case keeps one level's output from counting for the next.
        testing::internal::CaptureStdout();
        OcfHostInterface::GetLogger()->LogMessage(c.level, "Error:", "./Threading/LinuxOcfMutex", 42, "value %d", 7);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "level " << int(c.level);
    }
}

TEST_F(OcfHostInterfaceTest, ConsoleLoggerHasNoSinksAndFollowsItsThreshold)
{
    IOcfLog* console = OcfHostInterface::GetLogger();
    EXPECT_EQ(console, OcfDummyLogger::GetInstance());
    fake_ocf::RecordingSink sink;
    EXPECT_FALSE(console->AddLogger(sink));
    EXPECT_FALSE(console->RemoveLogger(sink));
    // Level 20 would pass the initial threshold of 40, so the silence below comes from this call.
    console->SetLogLevel(10);
    testing::internal::CaptureStdout();
    console->LogMessage(20, "Warning:", "f", 1, "hidden");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(OcfHostInterfaceTest, InitializeInstallsTheFactoryLoggerUntilTerminate)
{
    OcfHostInterface* host = OcfHostInterface::GetInstance();
    EXPECT_EQ(host->GetConfigurationObject(), nullptr);
    EXPECT_EQ(host->RetrieveMutex(), nullptr) << "no pool before Initialize";
    EXPECT_EQ(host->RetrieveThread(), nullptr);

    ASSERT_TRUE(host->Initialize(factory, 0, 0, 0, 0));
    EXPECT_EQ(OcfHostInterface::GetLogger(), factory.lastLogger);
    EXPECT_NE(host->GetConfigurationObject(), nullptr);

    host->Terminate();
    EXPECT_EQ(host->GetConfigurationObject(), nullptr);
    EXPECT_EQ(OcfHostInterface::GetLogger(), OcfDummyLogger::GetInstance());
    // The factory's logger is destroyed by now, so factory.lastLogger must not be used beyond this
    // point.
    EXPECT_EQ(factory.counters.loggers, 0);
    EXPECT_EQ(factory.counters.configurationsTerminated, 1);
    EXPECT_EQ(factory.counters.liveMutexes, 0) << "own mutexes and pool mutexes are all gone";
}

TEST_F(OcfHostInterfaceTest, OnDemandPoolsMakeAndDeleteEveryMutex)
{
    OcfHostInterface* host = OcfHostInterface::GetInstance();
    ASSERT_TRUE(host->Initialize(factory, 0, 0, 0, 0));
    EXPECT_EQ(factory.counters.liveThreads, 0);
    // The interface holds mutexes of its own after Initialize, so the test compares with this
    // count instead of with zero.
    const int before = factory.counters.liveMutexes;
    IOcfMutex* a = host->RetrieveMutex();
    IOcfMutex* b = host->RetrieveMutex();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, a);
    EXPECT_EQ(factory.counters.liveMutexes, before + 2);
    host->ReleaseMutex(a);
    host->ReleaseMutex(b);
    // A null mutex is accepted and must not change the count checked next.
    host->ReleaseMutex(nullptr);
    EXPECT_EQ(factory.counters.liveMutexes, before);

    IOcfThread* thread = host->RetrieveThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(factory.counters.liveThreads, 1);
    // The test deletes the thread itself instead of handing it back to the interface.
    delete thread;
}

TEST_F(OcfHostInterfaceTest, PreallocatedMutexPoolKeepsTwoForItselfBeyondTheCallersShare)
{
    OcfHostInterface* host = OcfHostInterface::GetInstance();
    // The mutex pool is made with 3 + 2 = 5 mutexes. Callers can hold three, and the fourth
    // retrieve below gets null although five exist.
    ASSERT_TRUE(host->Initialize(factory, 0, 0, 3, 2));
    EXPECT_EQ(factory.counters.liveThreads, 2);
    IOcfMutex* taken[3];
    for (IOcfMutex*& mutex : taken) {
        mutex = host->RetrieveMutex();
        EXPECT_NE(mutex, nullptr);
    }
    EXPECT_EQ(host->RetrieveMutex(), nullptr);
    host->ReleaseMutex(taken[1]);
    // The mutex just released is the only free one, so the same pointer must come back.
    EXPECT_EQ(host->RetrieveMutex(), taken[1]);
    for (IOcfMutex* mutex : taken) {
        host->ReleaseMutex(mutex);
    }
    host->Terminate();
    EXPECT_EQ(factory.counters.liveMutexes, 0);
    EXPECT_EQ(factory.counters.liveThreads, 0);
}

TEST_F(OcfHostInterfaceTest, FactoryThatCannotMakeMutexesShrinksThePoolWithoutAnyMessage)
{
    // The timer, semaphore and mutex pools' own mutexes, then two of the five
    // pooled ones; the thread pool then works without a lock.
    factory.counters.mutexLimit = 5;
    OcfHostInterface* host = OcfHostInterface::GetInstance();
    // A pool that could not be filled is no reason for Initialize to fail. Two pooled mutexes
    // exist and the interface keeps two, so 2 - 2 = 0 are left for callers.
    ASSERT_TRUE(host->Initialize(factory, 0, 0, 3, 0));
    EXPECT_EQ(host->RetrieveMutex(), nullptr) << "the two made went to the host interface itself";
}

TEST_F(OcfHostInterfaceTest, InitializeFailsWithoutAWorkingConfigurationButKeepsTheLogger)
{
    for (Factory::ConfigurationMode mode : {Factory::ConfigurationMode::Missing, Factory::ConfigurationMode::Failing}) {
        // This factory lives for one round of the loop only. Terminate must run before the round
        // ends, or the interface would hold on to the logger of a factory that is gone.
        Factory failing(mode);
        OcfHostInterface* host = OcfHostInterface::GetInstance();
        EXPECT_FALSE(host->Initialize(failing, 0, 0, 0, 0));
        EXPECT_EQ(OcfHostInterface::GetLogger(), failing.lastLogger);
        host->Terminate();
        EXPECT_EQ(failing.counters.liveMutexes, 0);
    }
}

TEST_F(OcfHostInterfaceTest, RunWalksTheEmptyTimerListUnderItsMutex)
{
    OcfHostInterface* host = OcfHostInterface::GetInstance();
    // Before Initialize there is neither a timer pool nor a mutex for the list, and Run has to
    // return all the same.
    host->Run();
    ASSERT_TRUE(host->Initialize(factory, 2, 0, 0, 0));
    // Both timers are made up front but none is started, so the list that Run walks next is still
    // empty.
    EXPECT_EQ(factory.counters.liveTimers, 2);
    host->Run();
}

// Does nothing when called: the test needs only two distinct handlers to register.
class UpgradeHandler : public OcfConfigurationHelper::IConfigurationChangedEventHandler
{
public:
    void OnUpgradeStatusChanged(OcfConfigurationHelper::UpgradeStatus) override {}
};

TEST(OcfConfigurationHelper, HoldsOneHandlerAtATime)
{
    UpgradeHandler first;
    UpgradeHandler second;
    EXPECT_TRUE(OcfConfigurationHelper::RegisterEventHandler(first));
    EXPECT_FALSE(OcfConfigurationHelper::RegisterEventHandler(second));
    // Unregistering a handler that is not the registered one must be ignored, otherwise the second
    // could push out the first.
    OcfConfigurationHelper::UnregisterEventHandler(second);
    EXPECT_FALSE(OcfConfigurationHelper::RegisterEventHandler(second)) << "the first one stays";
    OcfConfigurationHelper::UnregisterEventHandler(first);
    EXPECT_TRUE(OcfConfigurationHelper::RegisterEventHandler(second));
    // The place for the handler is static and outlives the test, so it must be emptied before the
    // local handlers go out of scope.
    OcfConfigurationHelper::UnregisterEventHandler(second);
}

}  // namespace
