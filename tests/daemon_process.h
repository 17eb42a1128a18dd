// A program under test run as a child process, the way a service supervisor
// runs a daemon: started without a shell, with a PATH of the test's choosing
// (stand-in host commands first), standard input from /dev/null and standard
// output and error appended to one file. The test signals it, waits for its
// end and reads its exit status; a child still running when the object goes
// is killed and reaped, so that nothing outlives the test.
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
#include <spawn.h>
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

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // A process group of its own: whatever the program leaves behind can be
        // found, and killed, by the group rather than by name.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            pid_ = -1;
            return ::testing::AssertionFailure() << program << ": " << strerror(error);
        }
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

    // SIGKILL and reap, when still running; what it started in its group goes too.
    void Kill()
    {
        if (!Running())
            return;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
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
    std::string output_path_;
};

}  // namespace ruvi_test
