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
        if (!Running() && group_kept_)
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
        pid_t kept = -1;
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
            [&kept](pid_t pid) {
                // Both sides set the group, so that a kill of the group cannot
                // miss a child that has not run yet.
                setpgid(pid, pid);
                KeepGroup(pid);
                kept = pid;
            },
            &status_);
        if (error != 0) {
            ReleaseGroup(kept);
            return ::testing::AssertionFailure() << program << ": " << strerror(error);
        }
        group_kept_ = true;
        exited_ = false;
        return ::testing::AssertionSuccess();
    }

    // Reaps the child when it has ended.
    bool Running()
    {
        if (pid_ > 0 && !exited_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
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
            *status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        return ::testing::AssertionSuccess();
    }

    // Whether no process of the program's group is left: it ended, and so did
    // every process it started without a group or session of its own.
    bool GroupEnded() const
    {
        return pid_ > 0 && kill(-pid_, 0) != 0 && errno == ESRCH;
    }

    // SIGKILL and reap, when still running; what it started in its group goes
    // too, also after the program itself has ended.
    void Kill()
    {
        if (Running()) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            exited_ = true;
        }
        if (group_kept_) {
            kill(-pid_, SIGKILL);
            ReleaseGroup(pid_);
            group_kept_ = false;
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
    int status_ = 0;
    // The keeper kills the group should the test process end first.
    bool group_kept_ = false;
    std::string output_path_;
};

}  // namespace ruvi_test
