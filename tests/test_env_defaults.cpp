// Gives every test executable its data and build directories even when it is
// run by hand or through per-test discovery, which cannot pass two variables.
// Every test also starts with the log limit of each statement fresh, as a
// new process would: the limits belong to the process, and a shard runs many
// tests in one. The program's time limit (time_limit.h) starts here, and
// learns from GoogleTest's events what runs.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "time_limit.h"

// Weak: a suite that links no limited statement has nothing to reset.
void hal_log_limit_reset_sites(void) __attribute__((weak));

namespace {

class FreshLogLimits : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        if (hal_log_limit_reset_sites != nullptr)
            hal_log_limit_reset_sites();
    }
};

// A test's events come before its fixture is made and after it is gone: its
// SetUp, body and TearDown are told apart by the report's backtrace.
class RunningTest : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest&) override { Say("the program's start, before its first test"); }
    void OnTestIterationStart(const testing::UnitTest&, int iteration) override
    {
        iteration_ = GTEST_FLAG_GET(repeat) == 1 ? "" : "iteration " + std::to_string(iteration + 1) + ": ";
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest&) override
    {
        Say("the test environments' SetUp");
    }
    void OnTestSuiteStart(const testing::TestSuite& suite) override
    {
        Say("SetUpTestSuite of " + std::string(suite.name()) + ", before its first test");
    }
    void OnTestStart(const testing::TestInfo& test) override { Say(FullName(test)); }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        Say("after " + FullName(test) + ": the next test's start or TearDownTestSuite");
    }
    void OnEnvironmentsTearDownStart(const testing::UnitTest&) override
    {
        Say("the test environments' TearDown");
    }
    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        Say("the program's end, after its last test (static destructors, the leak check)");
    }

    static std::string FullName(const testing::TestInfo& test)
    {
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        if (test.value_param() != nullptr)
            name += ", where GetParam() = " + std::string(test.value_param());
        if (test.type_param() != nullptr)
            name += ", where TypeParam = " + std::string(test.type_param());
        return name;
    }
    void Say(const std::string& what) { ruvi_test::SetRunning(iteration_ + what); }

    std::string iteration_;
};

struct TestEnvDefaults {
    TestEnvDefaults()
    {
        ruvi_test::StartTimeLimit();
        setenv("RUVI_TEST_DATA", RUVI_DEFAULT_TEST_DATA, 0);
        setenv("RUVI_BUILD_DIR", RUVI_DEFAULT_BUILD_DIR, 0);
        setenv("RUVI_SOURCE_DIR", RUVI_DEFAULT_SOURCE_DIR, 0);
        testing::UnitTest::GetInstance()->listeners().Append(new FreshLogLimits);
        if (ruvi_test::TimeLimitWatcher() > 0)
            testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
    }
};

const TestEnvDefaults defaults;

}  // namespace
