// A program under test run as a child process, the way a service supervisor
// runs a daemon: started without a shell, with a PATH of the test's choosing
// (stand-in host commands first), standard input from /dev/null and standard
// output and error appended to one file. The test signals it, waits for its
// end and reads its exit status; a child still running when the object goes
// is killed and reaped, so that nothing outlives the test. Should the test
// process end first, however it ends, the program and its process group are
// killed too (child_lifetime.h): the thread that calls Start must live as
// long as the program should.
//
// The program's end is seen without reaping it: until Kill (or the object's
// end) reaps it, the leader stays a zombie and holds the number of its
// process group, which no new process, group or session can take meanwhile.
// So the kill of what is left of the group reaches only what the program left
// there, never a stranger that was given the same number. A test whose
// program must be reaped before (Reap) leaves a process of its own in the
// group to hold the number instead.
//
//   ruvi_test::ChildProcess daemon;
//   ASSERT_TRUE(daemon.Start(program, {"-i=rv0"}, path, root + "/output.txt"));
//   ...
//   ASSERT_TRUE(daemon.Signal(SIGTERM));
//   int status = -1;
//   ASSERT_TRUE(daemon.WaitForExit(&status, std::chrono::seconds(30)));
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "process_support.h"

extern char** environ;

namespace ruvi_test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Kill(); }

    // Runs program with these arguments; the environment is the test's own
    // with PATH replaced by path.
    ::testing::AssertionResult Start(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& path, const std::string& output)
    {
        // A program started before by this object: its group is killed when it
        // has ended; while it runs, the keeper still holds it.
        if (pid_ > 0 && !Running())
            Kill();
        output_path_ = output;
        std::vector<std::string> argv_strings = {program};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<std::string> env_strings;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (strncmp(*entry, "PATH=", 5) != 0)
                env_strings.emplace_back(*entry);
        env_strings.push_back("PATH=" + path);

        std::vector<char*> argv;
        for (std::string& arg : argv_strings)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : env_strings)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        // What the child needs is made before the fork: between fork and exec
        // it may only make async-signal-safe calls.
        const char* output_name = output.c_str();
        int unrun_status = 0;
        const int error = SpawnEndingWithThread(
            &pid_, argv[0], argv.data(), envp.data(),
            [output_name] {
                // A process group of its own: whatever the program leaves
                // behind can be found, and killed, by the group rather than by name.
                setpgid(0, 0);
                const int in = open("/dev/null", O_RDONLY);
                const int out = open(output_name, O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
                    dup2(out, STDERR_FILENO) < 0)
                    return false;
                if (in > STDERR_FILENO)
                    close(in);
                if (out > STDERR_FILENO)
                    close(out);
                return true;
            },
            [](pid_t pid) {
                // Both sides set the group, so that a kill of the group cannot
                // miss a child that has not run yet.
                setpgid(pid, pid);
                KeepGroup(pid);
            },
            &unrun_status,
            // Before the child that did not run is reaped: its zombie holds
            // the number of its group, which nothing else joined.
            [](pid_t pid) { ReleaseGroup(pid); });
        if (error != 0)
            return ::testing::AssertionFailure() << program << ": " << strerror(error);
        group_kept_ = true;
        exited_ = false;
        reaped_ = false;
        return ::testing::AssertionSuccess();
    }

    // Whether the program still runs; its end is noted, not reaped.
    bool Running()
    {
        if (pid_ > 0 && !exited_) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                exited_ = true;
                exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
            }
        }
        return pid_ > 0 && !exited_;
    }

    pid_t pid() const { return pid_; }

    ::testing::AssertionResult Signal(int signal_number)
    {
        if (!Running())
            return ::testing::AssertionFailure() << "the program is not running\n" << Output();
        if (kill(pid_, signal_number) != 0)
            return ::testing::AssertionFailure() << "kill: " << strerror(errno);
        return ::testing::AssertionSuccess();
    }

    // Waits for the end; status (when given) is the exit status, or 128 +
    // the number of the signal that ended it.
    ::testing::AssertionResult WaitForExit(int* status, std::chrono::milliseconds limit)
    {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(kNap);
        if (Running())
            return ::testing::AssertionFailure() << "the program did not end\n" << Output();
        if (pid_ <= 0)
            return ::testing::AssertionFailure() << "the program was never started";
        if (status != nullptr)
            *status = exit_code_;
        return ::testing::AssertionSuccess();
    }

    // Whether no process of the program's group is left: it ended, and so did
    // every process it started without a group or session of its own. What
    // holds the group's number for the test (the leader's zombie, the holder
    // of Reap) does not count.
    bool GroupEnded()
    {
        if (pid_ <= 0 || Running())
            return false;
        return (reaped_ && holder_ <= 0) || !GroupHasLiveMember(pid_, holder_);
    }

    // Reaps the program that has ended, as its supervisor would: a process
    // that waits for the program's number to go sees it go (the updater that
    // took over the device's process waits so for the device). A process of
    // the test's joins the group first and holds its number until Kill, so
    // that Kill still ends what is left of the group, and only that.
    ::testing::AssertionResult Reap()
    {
        if (pid_ <= 0 || Running())
            return ::testing::AssertionFailure() << "the program has not ended";
        if (reaped_)
            return ::testing::AssertionSuccess();
        const pid_t group = pid_;
        holder_ = ForkEndingWithThread();
        if (holder_ == 0) {
            if (setpgid(0, group) != 0)
                _exit(127);
            for (;;)
                pause();
        }
        if (holder_ < 0)
            return ::testing::AssertionFailure() << "fork: " << strerror(errno);
        // Both sides set the group, so that it holds the number before the
        // leader is reaped, whichever runs first.
        if (setpgid(holder_, group) != 0) {
            const int error = errno;
            kill(holder_, SIGKILL);
            while (waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
            }
            holder_ = -1;
            return ::testing::AssertionFailure() << "setpgid: " << strerror(error);
        }
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return ::testing::AssertionSuccess();
    }

    // SIGKILL to the program and to what it started in its group, also after
    // the program itself has ended; then it is reaped. The group is killed
    // only while its number is still ours: while the leader is unreaped, or
    // the holder of Reap, a child of ours, is. The keeper lets it go before
    // either is reaped, while the number cannot have gone to another.
    void Kill()
    {
        if (pid_ > 0 && (!reaped_ || holder_ > 0))
            kill(-pid_, SIGKILL);
        // It may have left its group for one of its own.
        if (pid_ > 0 && !reaped_)
            kill(pid_, SIGKILL);
        if (group_kept_) {
            ReleaseGroup(pid_);
            group_kept_ = false;
        }
        if (pid_ > 0 && !reaped_) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            if (!exited_)
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            exited_ = true;
            reaped_ = true;
        }
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            while (waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
            }
            holder_ = -1;
        }
    }

    // Everything the program wrote to standard output and error so far.
    std::string Output() const
    {
        std::ifstream file(output_path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    static constexpr std::chrono::milliseconds kNap{10};

    pid_t pid_ = -1;
    bool exited_ = true;
    // Only Kill and Reap reap: until then the leader's zombie holds its
    // group's number.
    bool reaped_ = true;
    // Reap's process in the group, which holds its number until Kill.
    pid_t holder_ = -1;
    // The exit status, or 128 + the number of the signal that ended it.
    int exit_code_ = 0;
    // The keeper kills the group should the test process end first.
    bool group_kept_ = false;
    std::string output_path_;
};

}  // namespace ruvi_test
