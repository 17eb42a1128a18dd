#ifndef OCA_HOSTCOMMAND_H
#define OCA_HOSTCOMMAND_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OcfLogSite.h"

// The one way the OCA daemons start host programs (rpm, svc, hwclock, the
// network restart, the appliance's scripts): without a shell, standard input
// from /dev/null, in a process group of their own, with every descriptor of
// the daemon close-on-exec. What a program writes that the daemon does not
// read as its answer (its standard error, and its standard output when no
// answer is wanted) goes to a pipe the daemon reads while the program runs,
// never to the daemon's own log unread: each line is logged as it arrives,
// as a Warning "Standard error of <program>: <line>" (or "Output of ...")
// escaped with the appliance's one escaping and under the logger's limit of
// the caller's call site; a run logs at most the limit's lines of a window,
// and at its end one line "<kind> of <program> not logged whole: ..." counts
// what a run left out or cut. Once the program itself has ended, what the
// pipe holds is taken and the pipe closed: something it started and left
// running (a daemon) that writes there later gets EPIPE (the daemons ignore
// SIGPIPE, and so do their children), never the daemon's log.

// What one run of a host program whose end is awaited gave.
struct HostCommandResult
{
    // False when the program could not be started at all.
    bool started = false;
    // It ran out of time and was killed with its process group.
    bool timedOut = false;
    // The wait status; -1 when there is none (not started, killed by us).
    int waitStatus = -1;
    // The first line of its standard output, without the line end, cut at
    // the length asked for.
    std::string firstLine;

    bool Succeeded() const { return started && !timedOut && waitStatus == 0; }
};

// Runs argv[0] with the argument vector and waits for it: standard output
// read by us for its first line (with maxLineLength 0 nothing of it is
// wanted, and it is logged as its standard error is). Waits at most
// timeoutMs and feeds the watchdog at least every 200 ms while it waits, so
// that a long package installation neither hangs the daemon nor lets the
// watchdog restart the machine under it. At the limit the program is killed
// with its process group, also when it has closed its output and runs on;
// the wait for its end after that is bounded too. Main thread only (the
// watchdog is). Its lines are logged under the caller's site.
// With passedFd set, the program also gets that open file as descriptor
// kPassedDescriptor, which it can open as kPassedDescriptorPath.
constexpr int kPassedDescriptor = 3;
constexpr const char* kPassedDescriptorPath = "/dev/fd/3";
HostCommandResult RunHostCommand(const std::vector<std::string>& argv, size_t maxLineLength, uint32_t timeoutMs,
                                 int passedFd = -1, OcfLogSite where = {});

// Programs started and left to run (scripts that only log, a restart order
// to a supervisor): no time limit, nothing awaited. A thread of the object,
// started with the first program, reads each program's output (standard
// output and standard error together) as it arrives, logs it as above and
// reaps the program once it has ended, so a program never blocks on its
// output, none stays a zombie and no caller waits. The destructor stops the
// thread and joins it: it gives programs still running up to 2 s to end and
// then leaves them running, their pipes closed. They stay children of this
// process, which no longer reaps them: one that ends after that stays a
// zombie until this process exits. Start may be called from any thread.
class BackgroundHostCommands
{
public:
    BackgroundHostCommands();
    BackgroundHostCommands(const BackgroundHostCommands&) = delete;
    BackgroundHostCommands& operator=(const BackgroundHostCommands&) = delete;
    ~BackgroundHostCommands();

    // False when the program could not be started. Its lines are logged
    // under the caller's site.
    bool Start(const std::vector<std::string>& argv, OcfLogSite where = {});
    // Programs started and not yet reaped, nor left running at the stop.
    size_t Running() const { return m_running.load(); }

private:
    class Program;

    bool StartThread();
    void Wake();
    void Serve();
    // Moves what Start queued into the thread's own list; true when asked to stop.
    bool TakeQueued(std::vector<std::unique_ptr<Program>>& programs);

    std::mutex m_mutex;
    // Guarded by m_mutex.
    std::vector<std::unique_ptr<Program>> m_queued;
    bool m_stopping = false;
    std::atomic<size_t> m_running{0};
    // Wakes the thread for a new program and for its stop.
    int m_wake = -1;
    std::thread m_thread;
};

#endif
