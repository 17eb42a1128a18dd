// Gives every test executable its data and build directories even when it is
// run by hand or through per-test discovery, which cannot pass two variables.
#include <cstdlib>

namespace {

struct TestEnvDefaults {
    TestEnvDefaults()
    {
        setenv("RUVI_TEST_DATA", RUVI_DEFAULT_TEST_DATA, 0);
        setenv("RUVI_BUILD_DIR", RUVI_DEFAULT_BUILD_DIR, 0);
        setenv("RUVI_SOURCE_DIR", RUVI_DEFAULT_SOURCE_DIR, 0);
    }
};

const TestEnvDefaults defaults;

}  // namespace
