// Host commands: the one way the adapter runs a program, and the firewall,
// service and counter operations built on it.
//
// A program gets its values as separate arguments and never passes through a
// shell, so nothing a client puts into the model can change what runs. The
// daemon waits for most programs (its event loop stands still meanwhile);
// the periodic ones are started and left to the event loop, which reads their
// output as it arrives (ruvid_platform_start_command). Either way a program
// that hangs is killed, together with everything it started, once the
// configured limit has passed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hal_line_splitter.h"
#include "hal_string.h"
#include "ruvid_platform.h"
#include "ruvid_platform_internal.h"

namespace {

// The runner's lines carry the public operation's name, whichever internal
// entry was used.
constexpr const char* kRunnerName = "ruvid_platform_run_script";
// Only for log lines: longer command texts are cut.
constexpr size_t kCommandTextSize = 8192;
constexpr size_t kReadChunk = 512;
// The most of a program's output one wake-up reads: a program that writes
// without pause cannot hold the event loop, and a pipe's worth (what Linux
// holds by default) is taken at its end.
constexpr size_t kReadBatch = 65536;
// How often a child that closed its output is checked for having ended.
constexpr long kReapIntervalNs = 2 * 1000 * 1000;
// Longest single wait for output, so that a child that ended while a process
// it started still holds the pipe is noticed.
constexpr int kPollSliceMs = 100;
constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
constexpr size_t kStatusTextSize = 64;
// Where the child stops closing descriptors when close_range is missing and
// the descriptor limit is unknown or huge.
constexpr int kFallbackDescriptorLimit = 65536;

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The program path followed by its arguments, separated by blanks, for log
// lines. The arguments are escaped, since they carry names that clients set;
// the path is the daemon's own (its configuration directory and a script's
// name) and is shown whole, so that the line still names the script.
void format_command(const char* const* argv, char* text, size_t size)
{
    text[0] = '\0';
    for (size_t i = 0; argv[i] != nullptr; ++i) {
        char shown[HAL_LOG_ESCAPED_SIZE];
        if (i > 0)
            hal_strlcat(text, " ", size);
        hal_strlcat(text, i == 0 ? argv[i] : hal_log_escape(argv[i], strlen(argv[i]), shown, sizeof(shown)), size);
    }
}

// What a program writes to its standard error: one log line for each line,
// logged as it arrives, escaped and under the limit, so that a script that
// fails on every request cannot write into the log as often as a client
// asks; at the program's end one line says what a run's budget of lines left
// out or cut.
struct diagnostics_reader {
    hal_logger* log;
    const char* program;
    hal_line_splitter* lines;
};

void log_diagnostics_line(const char* text, void* user)
{
    const diagnostics_reader* reader = static_cast<const diagnostics_reader*>(user);
    HAL_LOG_LIMITED(reader->log, HAL_LOGLEVEL_WARNING, "%s: standard error of '%s': %s\n", kRunnerName,
                    reader->program, text);
}

hal_error open_diagnostics(diagnostics_reader* reader, hal_logger* log, const char* program)
{
    reader->log = log;
    reader->program = program;
    reader->lines = nullptr;
    return hal_line_splitter_new(HAL_LINE_SPLITTER_DEFAULT_BUDGET, log_diagnostics_line, reader, &reader->lines);
}

void close_diagnostics(diagnostics_reader* reader)
{
    if (reader->lines == nullptr)
        return;
    hal_line_splitter_finish(reader->lines);
    char losses[HAL_LINE_SPLITTER_LOSSES_SIZE];
    if (hal_line_splitter_describe_losses(reader->lines, losses, sizeof(losses)))
        HAL_LOG_LIMITED(reader->log, HAL_LOGLEVEL_WARNING, "%s: standard error of '%s' not logged whole: %s\n",
                        kRunnerName, reader->program, losses);
    hal_line_splitter_delete(reader->lines);
    reader->lines = nullptr;
}

// The output of a failed program, escaped into one line.
void log_failed_output(hal_logger* log, const char* output)
{
    char shown[HAL_LOG_ESCAPED_SIZE];
    hal_log_escape(output, strlen(output), shown, sizeof(shown));
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: output was: %s\n", kRunnerName, shown);
}

bool is_executable_file(const char* path)
{
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// A program named without a directory is looked up on PATH here, before the
// fork, so that the child only has to call execv.
int resolve_program(const char* name, char* path, size_t size)
{
    if (strchr(name, '/') != nullptr)
        return hal_strlcpy(path, name, size) < size ? 0 : ENAMETOOLONG;
    const char* search = getenv("PATH");
    if (search == nullptr || search[0] == '\0')
        search = kDefaultSearchPath;
    int error = ENOENT;
    while (error != 0 && *search != '\0') {
        const char* end = strchr(search, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - search) : strlen(search);
        // An empty entry means the current directory, which a daemon must not search.
        if (length > 0 && length + 1 + strlen(name) < size) {
            memcpy(path, search, length);
            path[length] = '/';
            hal_strlcpy(path + length + 1, name, size - length - 1);
            if (is_executable_file(path))
                error = 0;
        }
        search = end != nullptr ? end + 1 : search + length;
    }
    return error;
}

struct child_process {
    pid_t pid = -1;
    int output_fd = -1;
    // The read end of the program's standard error, non-blocking.
    int diagnostics_fd = -1;
};

void close_fd(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

int highest_descriptor()
{
    rlimit limit{};
    int highest = kFallbackDescriptorLimit - 1;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(kFallbackDescriptorLimit))
        highest = static_cast<int>(limit.rlim_cur) - 1;
    return highest;
}

// Closes the descriptors from first to last. Every descriptor of the daemon
// is close-on-exec already; this also covers any that a library or the
// daemon's own parent left open.
void close_from(int first, int last)
{
    if (first > last)
        return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0)
        return;
#endif
    int highest = highest_descriptor();
    for (int fd = first; fd <= last && fd <= highest; ++fd)
        close(fd);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* path, const char* const* argv, int null_fd, int output_fd, int diagnostics_fd,
                             int error_fd)
{
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    const int reset[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2};
    for (int signal_number : reset)
        sigaction(signal_number, &defaults, nullptr);
    if (dup2(null_fd, STDIN_FILENO) < 0 || dup2(output_fd, STDOUT_FILENO) < 0 ||
        dup2(diagnostics_fd, STDERR_FILENO) < 0) {
        int error = errno;
        ssize_t ignored = write(error_fd, &error, sizeof(error));
        (void)ignored;
        _exit(127);
    }
    // The error pipe stays until exec closes it: that is how the parent
    // learns the program started.
    close_from(STDERR_FILENO + 1, error_fd - 1);
    close_from(error_fd + 1, INT_MAX);
    execv(path, const_cast<char* const*>(argv));
    int error = errno;
    ssize_t ignored = write(error_fd, &error, sizeof(error));
    (void)ignored;
    _exit(127);
}

// Starts the program with standard input from /dev/null and standard output
// and standard error into pipes of their own: its standard error is not the
// daemon's, where it would reach the log unlimited. Every descriptor of the
// daemon is close-on-exec, so the program inherits none of them. Returns 0
// or the errno that kept the program from running (exec failures are carried
// back through a close-on-exec pipe).
int start_child(const char* path, const char* const* argv, child_process* child)
{
    int output_pipe[2] = {-1, -1};
    int diagnostics_pipe[2] = {-1, -1};
    int error_pipe[2] = {-1, -1};
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int error = 0;
    if (null_fd < 0 || pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(diagnostics_pipe, O_CLOEXEC) != 0 ||
        pipe2(error_pipe, O_CLOEXEC) != 0)
        error = errno;
    // The daemon never waits on the program's standard error.
    if (error == 0 && fcntl(diagnostics_pipe[0], F_SETFL, O_NONBLOCK) != 0)
        error = errno;
    pid_t pid = -1;
    if (error == 0) {
        pid = fork();
        if (pid < 0)
            error = errno;
        else if (pid == 0)
            exec_child(path, argv, null_fd, output_pipe[1], diagnostics_pipe[1], error_pipe[1]);
    }
    close_fd(&null_fd);
    close_fd(&output_pipe[1]);
    close_fd(&diagnostics_pipe[1]);
    close_fd(&error_pipe[1]);
    if (pid > 0) {
        // Both sides set the group, so a kill of the group cannot race the child's own setpgid.
        setpgid(pid, pid);
        int exec_error = 0;
        ssize_t got = 0;
        do {
            got = read(error_pipe[0], &exec_error, sizeof(exec_error));
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof(exec_error))) {
            error = exec_error;
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
        }
    }
    close_fd(&error_pipe[0]);
    if (error != 0 || pid < 0) {
        close_fd(&output_pipe[0]);
        close_fd(&diagnostics_pipe[0]);
    } else {
        child->pid = pid;
        child->output_fd = output_pipe[0];
        child->diagnostics_fd = diagnostics_pipe[0];
    }
    return error;
}

struct output_sink {
    char* buffer;
    size_t size;
    size_t used;
};

void keep_output(output_sink* sink, const char* data, size_t length)
{
    size_t room = sink->size - 1 - sink->used;
    size_t take = length < room ? length : room;
    memcpy(sink->buffer + sink->used, data, take);
    sink->used += take;
    sink->buffer[sink->used] = '\0';
}

// Reads what is there; false at the end of the output (or a read error).
bool drain_once(int fd, output_sink* sink)
{
    char chunk[kReadChunk];
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got > 0)
        keep_output(sink, chunk, static_cast<size_t>(got));
    return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

// Reads the non-blocking standard error as far as one batch goes; false at
// its end (or a read error).
bool read_diagnostics(int fd, diagnostics_reader* diagnostics)
{
    return hal_line_splitter_read(diagnostics->lines, fd, kReadBatch) == HAL_ERROR_SUCCESS;
}

// What the program wrote before it ended or was dropped is taken, but no
// more than a batch: something it started may go on writing.
void close_diagnostics_fd(int* fd, diagnostics_reader* diagnostics)
{
    if (*fd >= 0)
        read_diagnostics(*fd, diagnostics);
    close_fd(fd);
}

bool child_has_ended(pid_t pid, int* status)
{
    pid_t got = waitpid(pid, status, WNOHANG);
    return got == pid || (got < 0 && errno != EINTR);
}

void kill_child_group(pid_t pid, int* status)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Reads the output to its end and waits for the child, both within the
// deadline. The output's end usually comes with the child's; a process the
// child started may hold the pipe longer, and once the child itself has ended
// the reading stops at the deadline without killing anything. A child still
// running at the deadline is killed with its whole process group.
// Both pipes are read as they fill, so that the program never blocks on
// either, and each line of its standard error is logged as it comes.
bool finish_child(child_process* child, output_sink* sink, diagnostics_reader* diagnostics, int64_t deadline_ms,
                  int* status)
{
    bool ended = false;
    bool timed_out = false;
    while ((child->output_fd >= 0 || child->diagnostics_fd >= 0) && !timed_out) {
        int64_t remaining = deadline_ms - monotonic_ms();
        if (remaining <= 0) {
            timed_out = true;
            break;
        }
        // A closed pipe's entry (fd -1) is left out by poll.
        pollfd entries[2] = {{child->output_fd, POLLIN, 0}, {child->diagnostics_fd, POLLIN, 0}};
        int slice = remaining < kPollSliceMs ? static_cast<int>(remaining) : kPollSliceMs;
        int ready = poll(entries, 2, slice);
        if (ready > 0 && entries[0].revents != 0 && !drain_once(child->output_fd, sink))
            close_fd(&child->output_fd);
        if (ready > 0 && entries[1].revents != 0 && !read_diagnostics(child->diagnostics_fd, diagnostics))
            close_fd(&child->diagnostics_fd);
        if (!ended && (child->output_fd >= 0 || child->diagnostics_fd >= 0))
            ended = child_has_ended(child->pid, status);
    }
    while (!ended && !timed_out) {
        ended = child_has_ended(child->pid, status);
        if (!ended) {
            if (monotonic_ms() >= deadline_ms) {
                timed_out = true;
            } else {
                timespec pause{0, kReapIntervalNs};
                nanosleep(&pause, nullptr);
            }
        }
    }
    close_fd(&child->output_fd);
    close_diagnostics_fd(&child->diagnostics_fd, diagnostics);
    bool killed = timed_out && !ended;
    if (killed)
        kill_child_group(child->pid, status);
    return killed;
}

const char* describe_status(int status, char* text, size_t size)
{
    if (WIFEXITED(status))
        snprintf(text, size, "exit status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(text, size, "killed by signal %d", WTERMSIG(status));
    else
        snprintf(text, size, "wait status 0x%x", static_cast<unsigned>(status));
    return text;
}

}  // namespace

hal_error ruvid_platform_run_command(ruvid_platform* platform, const char* const* argv, char* output,
                                     size_t output_size, hal_loglevel level, bool announce)
{
    if (platform == nullptr || argv == nullptr || argv[0] == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = ruvid_platform_log(platform);
    char command[kCommandTextSize];
    format_command(argv, command, sizeof(command));
    if (announce)
        HAL_LOG_LIMITED(log, level, "%s: running command '%s'\n", kRunnerName, command);

    char own_output[RUVID_PLATFORM_OUTPUT_SIZE];
    output_sink sink{own_output, sizeof(own_output), 0};
    if (output != nullptr && output_size > 0)
        sink = output_sink{output, output_size, 0};
    sink.buffer[0] = '\0';

    diagnostics_reader diagnostics;
    hal_error result = open_diagnostics(&diagnostics, log, argv[0]);
    if (result != HAL_ERROR_SUCCESS)
        return result;
    char path[RUVID_PLATFORM_PATH_SIZE];
    child_process child;
    int error = resolve_program(argv[0], path, sizeof(path));
    if (error == 0)
        error = start_child(path, argv, &child);
    if (error != 0) {
        result = hal_error_from_system_error(error);
        char message[HAL_ERROR_MESSAGE_SIZE];
        errno = error;
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error running command '%s': %s\n", kRunnerName, command,
                        hal_error_message(result, message));
    } else {
        int status = 0;
        int64_t deadline = monotonic_ms() + platform->config->script_timeout_ms;
        bool killed = finish_child(&child, &sink, &diagnostics, deadline, &status);
        close_diagnostics(&diagnostics);
        char status_text[kStatusTextSize];
        if (killed) {
            result = HAL_ERROR_TIMEDOUT;
            snprintf(status_text, sizeof(status_text), "still running after %u ms, killed",
                     static_cast<unsigned>(platform->config->script_timeout_ms));
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            result = HAL_ERROR_SYSTEM;
            describe_status(status, status_text, sizeof(status_text));
        }
        if (result != HAL_ERROR_SUCCESS) {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error waiting for completion of command '%s': %s\n",
                            kRunnerName, command, status_text);
            log_failed_output(log, sink.buffer);
        }
    }
    close_diagnostics(&diagnostics);
    return result;
}

hal_error ruvid_platform_run_script(ruvid_platform* platform, const char* const* argv, char* output,
                                    size_t output_size, hal_loglevel level)
{
    return ruvid_platform_run_command(platform, argv, output, output_size, level, true);
}

// ---- Commands left to the event loop ----

namespace {

// How often a job whose output has ended is checked for its program's end.
constexpr hal_utime kJobReapInterval = {0, 2000};

// Jobs started and not yet ended or cancelled, in the whole process.
uint32_t g_jobs_running = 0;

void job_on_output(uint32_t cause, int fd, uint32_t type, void* user);
void job_on_diagnostics(uint32_t cause, int fd, uint32_t type, void* user);
void job_on_timer(uint32_t cause, hal_timer_event* timer);

void job_close_output(ruvid_platform_job* job);

}  // namespace

struct ruvid_platform_job {
    ruvid_platform* platform;
    ruvid_platform_job** owner;  // cleared when the job ends
    ruvid_platform_command_done_fn done;
    void* user;
    child_process child;
    hal_timer_event* timer;
    int64_t deadline_ms;
    output_sink sink;
    diagnostics_reader diagnostics;
    char output[RUVID_PLATFORM_OUTPUT_SIZE];
    char program[RUVID_PLATFORM_PATH_SIZE];
    char command[kCommandTextSize];
};

namespace {

void job_close_output(ruvid_platform_job* job)
{
    if (job->child.output_fd >= 0)
        hal_event_loop_socket_remove(job->platform->env->events, job->child.output_fd, HAL_SOCKET_EVENT_READ);
    close_fd(&job->child.output_fd);
}

void job_stop_reading_diagnostics(ruvid_platform_job* job)
{
    if (job->child.diagnostics_fd >= 0)
        hal_event_loop_socket_remove(job->platform->env->events, job->child.diagnostics_fd, HAL_SOCKET_EVENT_READ);
}

// A job dropped before its program ended (cancelled, or not started whole):
// its lines so far are in the log, and nothing more is said about it.
void job_free(ruvid_platform_job* job)
{
    if (job->child.pid > 0)
        g_jobs_running -= 1;
    job_close_output(job);
    job_stop_reading_diagnostics(job);
    close_fd(&job->child.diagnostics_fd);
    hal_line_splitter_delete(job->diagnostics.lines);
    if (job->timer != nullptr)
        hal_timer_event_remove(job->timer);
    if (job->owner != nullptr && *job->owner == job)
        *job->owner = nullptr;
    free(job);
}

// The program has ended (or was killed): the same result and the same log
// lines as a command the daemon waits for, then the caller's completion.
void job_complete(ruvid_platform_job* job, int status, bool killed)
{
    ruvid_platform* platform = job->platform;
    hal_error result = HAL_ERROR_SUCCESS;
    char status_text[kStatusTextSize];
    if (killed) {
        result = HAL_ERROR_TIMEDOUT;
        snprintf(status_text, sizeof(status_text), "still running after %u ms, killed",
                 static_cast<unsigned>(platform->config->script_timeout_ms));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result = HAL_ERROR_SYSTEM;
        describe_status(status, status_text, sizeof(status_text));
    }
    job_stop_reading_diagnostics(job);
    close_diagnostics_fd(&job->child.diagnostics_fd, &job->diagnostics);
    close_diagnostics(&job->diagnostics);
    if (result != HAL_ERROR_SUCCESS) {
        hal_logger* log = ruvid_platform_log(platform);
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error waiting for completion of command '%s': %s\n", kRunnerName,
                        job->command, status_text);
        log_failed_output(log, job->sink.buffer);
    }
    job_close_output(job);
    if (job->timer != nullptr)
        hal_timer_event_remove(job->timer);
    job->timer = nullptr;
    if (job->owner != nullptr && *job->owner == job)
        *job->owner = nullptr;
    ruvid_platform_command_done_fn done = job->done;
    void* user = job->user;
    // The completion may start the next job: this one is gone by then.
    char output[RUVID_PLATFORM_OUTPUT_SIZE];
    memcpy(output, job->output, sizeof(output));
    free(job);
    g_jobs_running -= 1;
    if (done != nullptr)
        done(platform, result, output, user);
}

// After the end of the output: the program's end is usually there already;
// otherwise it is looked for again shortly, up to the deadline.
void job_look_for_end(ruvid_platform_job* job)
{
    int status = 0;
    if (child_has_ended(job->child.pid, &status)) {
        job_complete(job, status, false);
    } else if (monotonic_ms() >= job->deadline_ms) {
        kill_child_group(job->child.pid, &status);
        job_complete(job, status, true);
    } else {
        hal_timer_event_update_single(job->timer, nullptr, &kJobReapInterval);
    }
}

void job_on_output(uint32_t cause, int fd, uint32_t type, void* user)
{
    ruvid_platform_job* job = static_cast<ruvid_platform_job*>(user);
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN || type != HAL_SOCKET_EVENT_READ || fd != job->child.output_fd)
        return;
    // What there is now, up to a batch; the pipe never makes the loop wait,
    // and a program that writes without pause leaves it its other work.
    char chunk[kReadChunk];
    ssize_t got = 0;
    size_t taken = 0;
    do {
        got = read(fd, chunk, sizeof(chunk));
        if (got > 0) {
            keep_output(&job->sink, chunk, static_cast<size_t>(got));
            taken += static_cast<size_t>(got);
        }
    } while ((got > 0 && taken < kReadBatch) || (got < 0 && errno == EINTR));
    if (got > 0 || (got < 0 && errno == EAGAIN))
        return;
    job_close_output(job);
    job_look_for_end(job);
}

void job_on_diagnostics(uint32_t cause, int fd, uint32_t type, void* user)
{
    ruvid_platform_job* job = static_cast<ruvid_platform_job*>(user);
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN || type != HAL_SOCKET_EVENT_READ || fd != job->child.diagnostics_fd)
        return;
    if (!read_diagnostics(fd, &job->diagnostics)) {
        hal_event_loop_socket_remove(job->platform->env->events, fd, HAL_SOCKET_EVENT_READ);
        close_fd(&job->child.diagnostics_fd);
    }
}

void job_on_timer(uint32_t cause, hal_timer_event* timer)
{
    ruvid_platform_job* job = static_cast<ruvid_platform_job*>(hal_timer_event_user(timer));
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN || job == nullptr)
        return;
    if (job->child.output_fd < 0) {
        job_look_for_end(job);
        return;
    }
    // The loop's clock says the limit has passed; the real one decides.
    const int64_t remaining = job->deadline_ms - monotonic_ms();
    if (remaining > 0) {
        const hal_utime again = {static_cast<int32_t>(remaining / 1000), static_cast<int32_t>(remaining % 1000 * 1000)};
        hal_timer_event_update_single(job->timer, nullptr, &again);
        return;
    }
    // As when waiting: a program still running at the limit is killed with
    // its group; one that ended while a process it started holds the output
    // is left alone and its output taken as it is.
    job_close_output(job);
    int status = 0;
    if (child_has_ended(job->child.pid, &status)) {
        job_complete(job, status, false);
    } else {
        kill_child_group(job->child.pid, &status);
        job_complete(job, status, true);
    }
}

}  // namespace

hal_error ruvid_platform_start_command(ruvid_platform* platform, const char* const* argv, hal_loglevel level,
                                       ruvid_platform_command_done_fn done, void* user, ruvid_platform_job** out)
{
    if (platform == nullptr || argv == nullptr || argv[0] == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = ruvid_platform_log(platform);
    ruvid_platform_job* job = static_cast<ruvid_platform_job*>(calloc(1, sizeof(ruvid_platform_job)));
    if (job == nullptr)
        return HAL_ERROR_NOMEMORY;
    job->platform = platform;
    job->done = done;
    job->user = user;
    job->child = child_process{};
    job->sink = output_sink{job->output, sizeof(job->output), 0};
    hal_strlcpy(job->program, argv[0], sizeof(job->program));
    format_command(argv, job->command, sizeof(job->command));
    HAL_LOG_LIMITED(log, level, "%s: running command '%s'\n", kRunnerName, job->command);

    hal_event_loop* loop = platform->env->events;
    hal_error result = open_diagnostics(&job->diagnostics, log, job->program);
    if (result == HAL_ERROR_SUCCESS)
        result = hal_event_loop_timer_alloc(loop, job_on_timer, job, &job->timer);
    char path[RUVID_PLATFORM_PATH_SIZE];
    int error = 0;
    if (result == HAL_ERROR_SUCCESS) {
        error = resolve_program(argv[0], path, sizeof(path));
        if (error == 0)
            error = start_child(path, argv, &job->child);
        if (error != 0) {
            result = hal_error_from_system_error(error);
            char message[HAL_ERROR_MESSAGE_SIZE];
            errno = error;
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error running command '%s': %s\n", kRunnerName, job->command,
                            hal_error_message(result, message));
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        job->deadline_ms = monotonic_ms() + platform->config->script_timeout_ms;
        const hal_utime limit = {static_cast<int32_t>(platform->config->script_timeout_ms / 1000),
                                 static_cast<int32_t>(platform->config->script_timeout_ms % 1000 * 1000)};
        const int flags = fcntl(job->child.output_fd, F_GETFL);
        if (flags < 0 || fcntl(job->child.output_fd, F_SETFL, flags | O_NONBLOCK) != 0)
            result = hal_error_get_last();
        if (result == HAL_ERROR_SUCCESS)
            result = hal_event_loop_socket_add(loop, job->child.output_fd, HAL_SOCKET_EVENT_READ, job_on_output, job);
        if (result == HAL_ERROR_SUCCESS)
            result = hal_event_loop_socket_add(loop, job->child.diagnostics_fd, HAL_SOCKET_EVENT_READ,
                                               job_on_diagnostics, job);
        if (result == HAL_ERROR_SUCCESS)
            result = hal_timer_event_update_single(job->timer, nullptr, &limit);
        if (result != HAL_ERROR_SUCCESS) {
            // Not left to run unwatched.
            int status = 0;
            kill_child_group(job->child.pid, &status);
        }
    }
    if (result != HAL_ERROR_SUCCESS) {
        job->child.pid = -1;
        job_free(job);
        return result;
    }
    g_jobs_running += 1;
    job->owner = out;
    *out = job;
    return HAL_ERROR_SUCCESS;
}

uint32_t ruvid_platform_commands_running(void)
{
    return g_jobs_running;
}

void ruvid_platform_cancel_command(ruvid_platform_job* job)
{
    if (job == nullptr)
        return;
    int status = 0;
    if (!child_has_ended(job->child.pid, &status))
        kill_child_group(job->child.pid, &status);
    job_free(job);
}

hal_error ruvid_platform_control_firewall(ruvid_platform* platform, const char* protocol, const char* ports,
                                          int open)
{
    if (platform == nullptr || protocol == nullptr || ports == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (platform->config->configure_firewall != 0) {
        char script[RUVID_PLATFORM_PATH_SIZE];
        result = ruvid_platform_script_path(platform, script, sizeof(script),
                                            open ? "iptables-add.sh" : "iptables-remove.sh");
        if (result == HAL_ERROR_SUCCESS) {
            const char* argv[] = {script, ruvid_platform_interface_name(platform), protocol, ports, nullptr};
            char command[kCommandTextSize];
            format_command(argv, command, sizeof(command));
            HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_NOTICE, "%s: editing firewall rule '%s'\n",
                            __func__, command);
            result = ruvid_platform_run_command(platform, argv, nullptr, 0, HAL_LOGLEVEL_NOTICE, false);
        }
    }
    return result;
}

hal_error ruvid_platform_control_service(ruvid_platform* platform, const char* name, int start)
{
    if (platform == nullptr || name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    char script[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_join_path(script, sizeof(script), platform->config->config_directory,
                                                start ? "start_daemon.sh" : "stop_daemon.sh");
    if (result == HAL_ERROR_SUCCESS) {
        const char* argv[] = {script, name, platform->config->config_directory, nullptr};
        result = ruvid_platform_run_command(platform, argv, nullptr, 0, HAL_LOGLEVEL_NOTICE, true);
    }
    return result;
}

hal_error ruvid_platform_get_sysval(const char* path, uint64_t* value)
{
    if (path == nullptr || value == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        result = hal_error_get_last();
    } else {
        char text[32] = {0};
        size_t got = fread(text, 1, sizeof(text) - 1, file);
        text[got] = '\0';
        fclose(file);
        const char* start = text;
        while (*start == ' ' || *start == '\t')
            ++start;
        char* end = nullptr;
        errno = 0;
        unsigned long long parsed = strtoull(start, &end, 10);
        if (end == start || *start == '-' || errno == ERANGE || (*end != '\0' && *end != '\n'))
            result = HAL_ERROR_INVALIDDATA;
        else
            *value = parsed;
    }
    return result;
}

uint32_t ruvid_platform_counter_rate(uint64_t last, uint64_t now, uint32_t period_seconds)
{
    constexpr uint64_t kWrap32 = uint64_t{1} << 32;
    uint64_t difference = 0;
    if (now >= last)
        difference = now - last;
    else if (last < kWrap32)
        difference = kWrap32 - last + now;  // a 32-bit counter of the driver wrapped
    else
        difference = now;  // the counter was reset (the interface came back)
    uint64_t rate = period_seconds > 0 ? difference / period_seconds : 0;
    if (rate >= RUVID_PLATFORM_RATE_UNKNOWN)
        rate = RUVID_PLATFORM_RATE_UNKNOWN - 1;
    return static_cast<uint32_t>(rate);
}
