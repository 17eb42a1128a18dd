// Runs one host program with an argument vector (never through a shell) and
// collects its standard output, under a time limit after which the program and
// everything it started in its process group are killed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace webstatus {

// Largest piece handed to an output sink at once.
inline constexpr size_t kOutputPieceSize = 1023;
// Output kept by RunProgram when no sink is given; more is read and dropped.
inline constexpr size_t kDefaultOutputLimit = 4 * 1024 * 1024;

struct ProgramOptions {
    std::vector<std::string> argv;  // argv[0] is the path that is executed
    int time_limit_seconds = 10;
    // Otherwise what the program writes on stderr is logged, escaped and
    // under the log's limit, after it ended (the first 1024 bytes).
    bool join_stderr = false;
    // Run under `account` when webstatus is root. Dropping the group list, the
    // group and the user is checked step by step; if any step fails the
    // program is not executed. A process that is not root runs the program
    // under its own (already unprivileged) account.
    bool unprivileged = false;
    std::string account = "nobody";
    size_t output_limit = kDefaultOutputLimit;
};

struct ProgramResult {
    bool started = false;    // false: nothing ran, start_error holds the errno
    int start_error = 0;
    bool timed_out = false;  // killed at the time limit
    int wait_status = 0;     // as waitpid reports it
    std::string output;      // collected only when no sink was given

    bool SucceededWithZero() const;
};

using OutputSink = std::function<void(std::string_view piece)>;

// With a sink, output goes to the sink in pieces of at most kOutputPieceSize
// bytes as it arrives and `output` stays empty.
ProgramResult RunProgram(const ProgramOptions& options, const OutputSink& sink = nullptr);

}  // namespace webstatus
