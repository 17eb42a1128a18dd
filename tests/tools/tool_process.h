// Runs one of the command-line tools as the real program, the way an operator
// would: its standard output and error are collected separately while the
// test keeps serving the tool (a fake service's loop, a listener), and the
// test can interrupt it like Ctrl-C does.
//
//   ToolProcess tool;
//   ASSERT_TRUE(tool.Start("cmmctl", {"-l"}));
//   ASSERT_TRUE(tool.RunUntil([&] { return tool.Out().find("Connected!") != std::string::npos; }, pump));
//   tool.Signal(SIGINT);
//   ASSERT_TRUE(tool.RunToExit(pump));
//   EXPECT_EQ(tool.ExitStatus(), 0);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"

extern char** environ;

namespace tools_test {

// The build tells the tests where it puts the tools.
inline std::string ToolPath(const std::string& name)
{
    return std::string(RUVI_TOOLS_DIR) + "/" + name;
}

// Serves whatever the tool talks to for a moment; the default just waits.
using Pump = std::function<void()>;

inline void Nap()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Does a text hold these parts one after the other (others may lie between)?
inline ::testing::AssertionResult ContainsInOrder(const std::string& text, const std::vector<std::string>& parts)
{
    size_t from = 0;
    for (const std::string& part : parts) {
        const size_t found = text.find(part, from);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in this order) \"" << part << "\" in:\n" << text;
        from = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class ToolProcess {
public:
    // How long RunUntil and RunToExit wait for a tool that does nothing:
    // above every time-out a test expects a tool to end on (the tools'
    // defaults and the patient "-t=" of the tests), so that a tool that ends
    // on its own time-out is seen to, rather than cut at the same moment. A
    // test that gives a time-out no run lives to see ("-t=86400") relies on
    // this guard to end a run that waits after all.
    static constexpr std::chrono::seconds kHangGuard{60};

    ToolProcess() = default;
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    ~ToolProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        CloseFd(&out_fd_);
        CloseFd(&err_fd_);
    }

    // The tool of that name with these arguments; argv[0] is its path. Each
    // "NAME=value" of env replaces that variable of the test's environment.
    ::testing::AssertionResult Start(const std::string& tool, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env = {})
    {
        std::vector<std::string> env_strings = env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable(*entry);
            bool replaced = false;
            for (const std::string& own : env)
                replaced = replaced || variable.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
            if (!replaced)
                env_strings.push_back(variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : env_strings)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        path_ = ToolPath(tool);
        std::vector<std::string> argv_strings = {path_};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        int out_pipe[2];
        int err_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0)
            return ::testing::AssertionFailure() << "pipe2: " << std::strerror(errno);
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return ::testing::AssertionFailure() << "pipe2: " << std::strerror(errno);
        }
        std::vector<char*> argv;
        for (std::string& arg : argv_strings)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Between fork and exec only async-signal-safe calls.
        const int error = ruvi_test::SpawnEndingWithThread(
            &pid_, argv[0], argv.data(), envp.data(),
            [&out_pipe, &err_pipe] {
                const int in = ::open("/dev/null", O_RDONLY);
                if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
                    ::dup2(err_pipe[1], STDERR_FILENO) < 0)
                    return false;
                if (in > STDERR_FILENO)
                    ::close(in);
                return true;
            },
            [](pid_t) {}, &status_);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
        ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
        ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
        if (error != 0) {
            return ::testing::AssertionFailure() << path_ << ": " << std::strerror(error);
        }
        return ::testing::AssertionSuccess();
    }

    pid_t Pid() const { return pid_; }
    bool Exited() const { return exited_; }
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }
    // The exit status, or -1 when a signal ended the tool (or it still runs).
    int ExitStatus() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

    bool Signal(int signal_number) { return pid_ > 0 && !exited_ && ::kill(pid_, signal_number) == 0; }

    // Collects what the tool wrote so far and notices its end.
    void Poll()
    {
        Drain(out_fd_, &out_);
        Drain(err_fd_, &err_);
        if (pid_ > 0 && !exited_) {
            pid_t got = ::waitpid(pid_, &status_, WNOHANG);
            if (got == pid_) {
                exited_ = true;
                // Whatever it wrote before ending is in the pipes now.
                Drain(out_fd_, &out_);
                Drain(err_fd_, &err_);
            }
        }
    }

    // Pumps until cond holds; fails, with what the tool printed, when the
    // tool ends first or nothing happens for a long while (a hung tool must
    // not hang the test run).
    ::testing::AssertionResult RunUntil(const std::function<bool()>& cond, const Pump& pump = Nap)
    {
        const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
        Poll();
        while (!cond()) {
            if (exited_)
                return ::testing::AssertionFailure() << "the tool ended first (status " << ExitStatus()
                                                     << ")\nstdout:\n" << out_ << "\nstderr:\n" << err_;
            if (std::chrono::steady_clock::now() > give_up)
                return ::testing::AssertionFailure() << "the tool hangs\nstdout:\n" << out_ << "\nstderr:\n" << err_;
            pump();
            Poll();
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult RunUntilOutput(const std::string& part, const Pump& pump = Nap)
    {
        return RunUntil([&] { return out_.find(part) != std::string::npos; }, pump);
    }

    ::testing::AssertionResult RunToExit(const Pump& pump = Nap)
    {
        const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
        Poll();
        while (!exited_) {
            if (std::chrono::steady_clock::now() > give_up)
                return ::testing::AssertionFailure() << "the tool hangs\nstdout:\n" << out_ << "\nstderr:\n" << err_;
            pump();
            Poll();
        }
        return ::testing::AssertionSuccess();
    }

    // Both streams, for failure messages.
    std::string Transcript() const { return "stdout:\n" + out_ + "\nstderr:\n" + err_; }

private:
    static void CloseFd(int* fd)
    {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }

    static void Drain(int fd, std::string* into)
    {
        if (fd < 0)
            return;
        char chunk[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0)
                into->append(chunk, static_cast<size_t>(got));
        }
    }

    std::string path_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

}  // namespace tools_test
