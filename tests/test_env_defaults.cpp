// Gives every test executable its data and build directories even when it is
// run by hand or through per-test discovery, which cannot pass two variables.
// Every test also starts with the log limit of each statement fresh, as a
// new process would: the limits belong to the process, and a shard runs many
// tests in one.
#include <cstdlib>

#include <gtest/gtest.h>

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

struct TestEnvDefaults {
    TestEnvDefaults()
    {
        setenv("RUVI_TEST_DATA", RUVI_DEFAULT_TEST_DATA, 0);
        setenv("RUVI_BUILD_DIR", RUVI_DEFAULT_BUILD_DIR, 0);
        setenv("RUVI_SOURCE_DIR", RUVI_DEFAULT_SOURCE_DIR, 0);
        testing::UnitTest::GetInstance()->listeners().Append(new FreshLogLimits);
    }
};

const TestEnvDefaults defaults;

}  // namespace
