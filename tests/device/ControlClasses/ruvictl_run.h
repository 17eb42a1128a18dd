// Runs the ruvictl program as an operator would, while the test keeps serving
// what it plays (a pass of the device's main loop, say), and checks that it
// ended well.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "ruvi_client/ruvid_program.h"

namespace velin_agent_test {

inline ::testing::AssertionResult RunRuvictl(const std::vector<std::string>& args, const std::string& outputFile,
                                             const std::function<void()>& pass = [] {})
{
    const char* build = getenv("RUVI_BUILD_DIR");
    const std::string program = std::string(build != nullptr ? build : ".") + "/tools/ruvictl";
    ruvi_test::ChildProcess tool;
    ::testing::AssertionResult started = tool.Start(program, args, "/usr/bin:/bin", outputFile);
    if (!started) {
        return started;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tool.Running() && std::chrono::steady_clock::now() < end) {
        pass();
    }
    int status = -1;
    ::testing::AssertionResult ended = tool.WaitForExit(&status, std::chrono::seconds(1));
    if (!ended) {
        return ended;
    }
    if (status != 0) {
        return ::testing::AssertionFailure() << "ruvictl exit status " << status << "\n"
                                             << ruvi_client_test::ReadWholeFile(outputFile);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace velin_agent_test
