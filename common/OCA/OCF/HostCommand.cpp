#include "HostCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "IOcfLog.h"
#include "IOcfTimer.h"
#include "OcfHostInterface.h"
#include "Watchdog.h"
#include "hal_line_splitter.h"

extern char** environ;

namespace {

constexpr const char* kSourceTag = "./common/OCA/OCF/HostCommand";
// Short enough that the watchdog (10 s at the least) is fed many times over.
constexpr int kPollSliceMs = 200;
constexpr useconds_t kReapNapUs = 5000;
// Linux's default pipe buffer: what a program can have written before it
// ended, and the most one wake-up reads of one pipe.
constexpr size_t kPipeCapacity = 65536;
// How long a program killed at its limit is given to end.
constexpr uint32_t kKillPatienceMs = 2000;
// How often the background thread looks for ended programs whose pipe is
// still held by something they started.
constexpr int kBackgroundReapSliceMs = 100;
// How long the background thread gives programs still running to end when
// it is stopped.
constexpr uint32_t kBackgroundPatienceMs = 2000;

constexpr const char* kStandardError = "Standard error";
constexpr const char* kOutput = "Output";

int PipeWithNonBlockingReadEnd(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    return 0;
}

void CloseDescriptor(int& fd)
{
    if (fd >= 0) {
        close(fd);
    }
    fd = -1;
}

// Standard output and standard error to the descriptors given; the
// descriptor passed on, if any, as kPassedDescriptor.
bool Spawn(const std::vector<std::string>& argv, int outputFd, int errorFd, int passedFd, pid_t& pid)
{
    if (argv.empty() || argv[0].empty()) {
        return false;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    if (passedFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, passedFd, kPassedDescriptor);
    }
    // A group of its own, so that a program that has to be killed goes with
    // everything it started (rpm runs scriptlets), and a signal sent to the
    // daemon's group (a Ctrl-C in a terminal) does not cut a script short.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0;
}

// Monotonic milliseconds for the background thread, which has no watchdog
// to feed and may outlive the OCF timers' users.
uint64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

// What one program writes where the daemon does not read it as an answer:
// each line into the log as it arrives (hal_line_splitter: escaped, a run's
// budget of lines), under the limit of the site that started the program.
class HostProgramLog
{
public:
    HostProgramLog(const std::string& program, const char* kind, OcfLogSite where)
        : m_program(program), m_kind(kind), m_where(where)
    {
        hal_line_splitter_new(HAL_LINE_SPLITTER_DEFAULT_BUDGET, &HostProgramLog::LogLine, this, &m_lines);
    }
    HostProgramLog(const HostProgramLog&) = delete;
    HostProgramLog& operator=(const HostProgramLog&) = delete;
    ~HostProgramLog()
    {
        Finish();
        hal_line_splitter_delete(m_lines);
    }

    bool Valid() const { return m_lines != nullptr; }

    // Reads what the non-blocking descriptor has, at most a pipe's worth;
    // false once nothing more comes from it.
    bool Read(int fd) { return hal_line_splitter_read(m_lines, fd, kPipeCapacity) == HAL_ERROR_SUCCESS; }

    // The output has ended: its last line, and what the run left out.
    void Finish()
    {
        if (m_lines == nullptr || m_finished) {
            return;
        }
        m_finished = true;
        hal_line_splitter_finish(m_lines);
        char losses[HAL_LINE_SPLITTER_LOSSES_SIZE];
        if (hal_line_splitter_describe_losses(m_lines, losses, sizeof losses)) {
            OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                      {__LINE__, m_where}, "%s of %s not logged whole: %s", m_kind,
                                                      m_program.c_str(), losses);
        }
    }

private:
    static void LogLine(const char* text, void* user)
    {
        const HostProgramLog* self = static_cast<const HostProgramLog*>(user);
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  {__LINE__, self->m_where}, "%s of %s: %s", self->m_kind,
                                                  self->m_program.c_str(), text);
    }

    std::string m_program;
    const char* m_kind;
    OcfLogSite m_where;
    hal_line_splitter* m_lines = nullptr;
    bool m_finished = false;
};

namespace {

void TakeFirstLine(const char* chunk, ssize_t length, size_t maxLineLength, bool& lineDone, std::string& line)
{
    for (ssize_t i = 0; i < length && !lineDone; ++i) {
        if (chunk[i] == '\n' || chunk[i] == '\r') {
            lineDone = true;
        } else if (line.size() < maxLineLength) {
            line += chunk[i];
        }
    }
}

// The standard output whose first line is the answer. Everything is read
// (all but the first line dropped), so that the program never blocks on a
// full pipe.
struct AnswerReader
{
    size_t maxLineLength = 0;
    bool lineDone = false;
    std::string* line = nullptr;

    // At most a pipe's worth; false once nothing more comes.
    bool Read(int fd)
    {
        char chunk[4096];
        for (size_t taken = 0; taken < kPipeCapacity;) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0) {
                TakeFirstLine(chunk, got, maxLineLength, lineDone, *line);
                taken += static_cast<size_t>(got);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                return false;
            } else if (errno == EAGAIN) {
                return true;
            }
        }
        return true;
    }
};

// Waits for a program whose output has ended or been closed, within the
// time left; kills its group at the limit and gives it a bounded time to
// end after that. False when its end was not seen.
bool AwaitEnd(pid_t pid, uint32_t start, uint32_t timeoutMs, HostCommandResult& result, int& status)
{
    uint32_t killedAt = 0;
    if (result.timedOut) {
        kill(-pid, SIGKILL);
        killedAt = IOcfTimer::GetTimerTickCount();
    }
    for (;;) {
        FeedWatchdog();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        const uint32_t now = IOcfTimer::GetTimerTickCount();
        if (!result.timedOut && now - start >= timeoutMs) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            killedAt = now;
        }
        // A killed program stuck in the kernel is not waited for beyond
        // this: a zombie left until this process ends costs less than a
        // main loop that stops.
        if (result.timedOut && now - killedAt >= kKillPatienceMs) {
            return false;
        }
        usleep(kReapNapUs);
    }
}

}  // namespace

HostCommandResult RunHostCommand(const std::vector<std::string>& argv, size_t maxLineLength, uint32_t timeoutMs,
                                 int passedFd, OcfLogSite where)
{
    HostCommandResult result;
    if (argv.empty() || argv[0].empty()) {
        return result;
    }
    // A caller that wants none of the standard output gets it logged with
    // the standard error, through one pipe, in the order it was written.
    const bool answering = maxLineLength > 0;
    HostProgramLog log(argv[0], answering ? kStandardError : kOutput, where);
    int answer[2] = {-1, -1};
    int diagnostics[2] = {-1, -1};
    if (!log.Valid() || PipeWithNonBlockingReadEnd(diagnostics) != 0) {
        return result;
    }
    if (answering && PipeWithNonBlockingReadEnd(answer) != 0) {
        CloseDescriptor(diagnostics[0]);
        CloseDescriptor(diagnostics[1]);
        return result;
    }
    pid_t pid = -1;
    result.started = Spawn(argv, answering ? answer[1] : diagnostics[1], diagnostics[1], passedFd, pid);
    CloseDescriptor(answer[1]);
    CloseDescriptor(diagnostics[1]);
    if (!result.started) {
        CloseDescriptor(answer[0]);
        CloseDescriptor(diagnostics[0]);
        return result;
    }
    AnswerReader reader{maxLineLength, false, &result.firstLine};
    const uint32_t start = IOcfTimer::GetTimerTickCount();
    int status = 0;
    bool ended = false;
    // Both pipes are read as they fill until the program has ended or run out
    // of time; a program may leave something it started (a daemon) holding
    // them, so their end is not waited for.
    while (!ended && !result.timedOut && (answer[0] >= 0 || diagnostics[0] >= 0)) {
        FeedWatchdog();
        ended = waitpid(pid, &status, WNOHANG) == pid;
        const uint32_t elapsed = IOcfTimer::GetTimerTickCount() - start;
        if (ended || elapsed >= timeoutMs) {
            result.timedOut = !ended;
            break;
        }
        const uint32_t left = timeoutMs - elapsed;
        pollfd pollers[2] = {{answer[0], POLLIN, 0}, {diagnostics[0], POLLIN, 0}};
        const int ready = poll(pollers, 2, left < static_cast<uint32_t>(kPollSliceMs) ? static_cast<int>(left)
                                                                                      : kPollSliceMs);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0 && pollers[0].revents != 0 && !reader.Read(answer[0])) {
            CloseDescriptor(answer[0]);
        }
        if (ready > 0 && pollers[1].revents != 0 && !log.Read(diagnostics[0])) {
            CloseDescriptor(diagnostics[0]);
        }
    }
    // What it wrote before it ended (or was killed) is taken, but no more
    // than the pipes hold: something left behind may go on writing.
    if (answer[0] >= 0) {
        reader.Read(answer[0]);
    }
    if (diagnostics[0] >= 0) {
        log.Read(diagnostics[0]);
    }
    CloseDescriptor(answer[0]);
    CloseDescriptor(diagnostics[0]);
    log.Finish();
    // The output can end before the program does (it may close its standard
    // output early); the same time bound holds for its exit.
    if (!ended && !AwaitEnd(pid, start, timeoutMs, result, status)) {
        return result;
    }
    if (!result.timedOut) {
        result.waitStatus = status;
    }
    return result;
}

// ---- Programs left to run ----

class BackgroundHostCommands::Program
{
public:
    Program(pid_t pid, int fd, const std::string& name, OcfLogSite where)
        : m_pid(pid), m_fd(fd), m_log(name, kOutput, where)
    {
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { CloseDescriptor(m_fd); }

    int Descriptor() const { return m_fd; }
    void Read()
    {
        if (m_fd >= 0 && !m_log.Read(m_fd)) {
            CloseDescriptor(m_fd);
        }
    }
    // True once the program has ended; what its pipe held is logged then and
    // the pipe closed, whoever else still holds it.
    bool Reap()
    {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done != m_pid && !(done < 0 && errno == ECHILD)) {
            return false;
        }
        Read();
        CloseDescriptor(m_fd);
        m_log.Finish();
        return true;
    }

private:
    pid_t m_pid;
    int m_fd;
    HostProgramLog m_log;
};

BackgroundHostCommands::BackgroundHostCommands() : m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

BackgroundHostCommands::~BackgroundHostCommands()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    Wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    CloseDescriptor(m_wake);
}

bool BackgroundHostCommands::Start(const std::vector<std::string>& argv, OcfLogSite where)
{
    if (argv.empty() || argv[0].empty() || !StartThread()) {
        return false;
    }
    int output[2] = {-1, -1};
    if (PipeWithNonBlockingReadEnd(output) != 0) {
        return false;
    }
    pid_t pid = -1;
    const bool started = Spawn(argv, output[1], output[1], -1, pid);
    CloseDescriptor(output[1]);
    if (!started) {
        CloseDescriptor(output[0]);
        return false;
    }
    auto program = std::make_unique<Program>(pid, output[0], argv[0], where);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.push_back(std::move(program));
        m_running += 1;
    }
    Wake();
    return true;
}

bool BackgroundHostCommands::StartThread()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) {
        return true;
    }
    if (m_wake < 0 || m_stopping) {
        return false;
    }
    try {
        m_thread = std::thread(&BackgroundHostCommands::Serve, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void BackgroundHostCommands::Wake()
{
    const uint64_t one = 1;
    if (m_wake >= 0) {
        ssize_t ignored = write(m_wake, &one, sizeof one);
        (void)ignored;
    }
}

bool BackgroundHostCommands::TakeQueued(std::vector<std::unique_ptr<Program>>& programs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::unique_ptr<Program>& program : m_queued) {
        programs.push_back(std::move(program));
    }
    m_queued.clear();
    return m_stopping;
}

void BackgroundHostCommands::Serve()
{
    std::vector<std::unique_ptr<Program>> programs;
    uint64_t stopSeenAt = 0;
    bool stopping = false;
    for (;;) {
        if (TakeQueued(programs) && !stopping) {
            stopping = true;
            stopSeenAt = MonotonicMs();
        }
        if (stopping && (programs.empty() || MonotonicMs() - stopSeenAt >= kBackgroundPatienceMs)) {
            break;
        }
        std::vector<pollfd> pollers = {{m_wake, POLLIN, 0}};
        for (const std::unique_ptr<Program>& program : programs) {
            pollers.push_back({program->Descriptor(), POLLIN, 0});
        }
        // Without programs only a new one or the stop wakes the thread.
        const int ready = poll(pollers.data(), pollers.size(), programs.empty() ? -1 : kBackgroundReapSliceMs);
        if (ready > 0 && pollers[0].revents != 0) {
            uint64_t count = 0;
            ssize_t ignored = read(m_wake, &count, sizeof count);
            (void)ignored;
        }
        for (size_t index = 0; ready > 0 && index < programs.size(); ++index) {
            if (pollers[index + 1].revents != 0) {
                programs[index]->Read();
            }
        }
        for (auto it = programs.begin(); it != programs.end();) {
            if ((*it)->Reap()) {
                it = programs.erase(it);
                m_running -= 1;
            } else {
                ++it;
            }
        }
    }
    // Programs that outlast the patience keep running without their pipes.
    m_running -= programs.size();
}
