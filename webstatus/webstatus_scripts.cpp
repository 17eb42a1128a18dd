/*
 * Runs the status scripts and the date program under the script time limit and cuts their output
 * into lines. The public functions build an argument vector, run it through RunWithScriptLimit and
 * then judge the result: the single-line readers demand exit status 0, while ReadScriptLines
 * accepts any. A call blocks until the program has ended or was stopped.
 */
#include "webstatus_scripts.h"

#include <cerrno>

#include "webstatus_log.h"
#include "webstatus_program.h"
#include "webstatus_text.h"

namespace webstatus {

namespace {

// Buffer size of a date line: 63 characters and the newline.
constexpr size_t kDateLineSize = 64;
constexpr const char kUnknownDate[] = "unknown";

ProgramResult RunWithScriptLimit(const WebStatusSettings& settings, std::vector<std::string> argv)
{
    ProgramOptions options;
    options.argv = std::move(argv);
    options.time_limit_seconds = settings.script_time_limit_seconds;
    return RunProgram(options);
}

// A program stopped at the limit did start, so start_error does not describe that failure;
// ETIMEDOUT is reported instead.
int StartErrno(const ProgramResult& result)
{
    return result.timed_out ? ETIMEDOUT : result.start_error;
}

// On failure line is left untouched; ReadDate relies on its own string still being empty then.
bool ReadProgramLine(const ProgramResult& result, size_t line_size, const char* function, const char* open_failure,
                     std::string* line)
{
    bool ok = false;
    if (!result.started || result.timed_out) {
        WEBSTATUS_LOG_FOR(function, "%s(): %s. errno %d\r\n", function, open_failure, StartErrno(result));
    } else if (!result.SucceededWithZero()) {
        WEBSTATUS_LOG_FOR(function, "%s(): Failed to close the command pipe. result %d, errno %d\r\n", function,
                          result.wait_status, 0);
    } else {
        line->clear();
        FirstLine(result.output, line_size, line);
        ok = true;
    }
    return ok;
}

std::string ReadDate(const WebStatusSettings& settings, std::vector<std::string> argv, const char* function)
{
    std::string date;
    ProgramResult result = RunWithScriptLimit(settings, std::move(argv));
    // A run that succeeds but gives an empty first line also ends as "unknown".
    if (!ReadProgramLine(result, kDateLineSize, function, kFailedGoOpen, &date) || date.empty()) {
        date = kUnknownDate;
    }
    return date;
}

}  // namespace

bool ReadScriptLine(const WebStatusSettings& settings, const char* script, size_t line_size, const char* function,
                    const char* open_failure, std::string* line)
{
    if (script == nullptr || function == nullptr || open_failure == nullptr || line == nullptr) {
        return false;
    }
    ProgramResult result = RunWithScriptLimit(settings, {JoinPath(settings.scripts_dir, script)});
    return ReadProgramLine(result, line_size, function, open_failure, line);
}

// On failure lines keeps its old content and error is set. Null arguments return false before
// either is touched.
bool ReadScriptLines(const WebStatusSettings& settings, const char* script, size_t line_size,
                     std::vector<std::string>* lines, int* error)
{
    if (script == nullptr || lines == nullptr || error == nullptr) {
        return false;
    }
    bool ok = false;
    ProgramResult result = RunWithScriptLimit(settings, {JoinPath(settings.scripts_dir, script)});
    if (!result.started || result.timed_out) {
        *error = StartErrno(result);
    } else {
        *lines = SplitLines(result.output, line_size);
        *error = 0;
        ok = true;
    }
    return ok;
}

std::string GetDate(const WebStatusSettings& settings)
{
    return ReadDate(settings, {settings.date_program, "-u"}, "GetDate");
}

std::string GetSystemTime(const WebStatusSettings& settings)
{
    // The format is a single argument that no shell splits, so its blanks need no quoting. The -u
    // has to stay, because the UTC at the end is fixed text.
    return ReadDate(settings, {settings.date_program, "-u", "+%a %e %b, %Y %H:%M UTC"}, "GetSystemTime");
}

}  // namespace webstatus
