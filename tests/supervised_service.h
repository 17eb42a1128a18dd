// A daemontools service directory run by the real supervise, as on the
// appliance: the test copies a run script of the tree into a directory of its
// own, moves its paths with files in env/ beside it (the run scripts read them
// through envdir), starts supervise on it and controls it with the real svc
// and svstat. supervise runs in a process group of its own with everything it
// starts; Stop() brings the service down and ends supervise, and whatever is
// still left of the group is killed, also when the test failed halfway.
//
//   ruvi_test::SupervisedService service;
//   ASSERT_TRUE(service.Create(dir, source + "/ruvid/service/run", {{"RUVID_PROGRAM", program}}));
//   ASSERT_TRUE(service.Start(path, dir + "/supervise-output.txt"));
//   ASSERT_TRUE(service.Control("-k"));
#ifndef RUVI_TESTS_SUPERVISED_SERVICE_H
#define RUVI_TESTS_SUPERVISED_SERVICE_H

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "process_support.h"
#include "netns_fixture.h"

namespace ruvi_test {

class SupervisedService {
public:
    static constexpr const char* kSupervise = "/usr/bin/supervise";
    static constexpr const char* kSvc = "/usr/bin/svc";
    static constexpr const char* kSvstat = "/usr/bin/svstat";

    SupervisedService() = default;
    SupervisedService(const SupervisedService&) = delete;
    SupervisedService& operator=(const SupervisedService&) = delete;
    ~SupervisedService() { Stop(); }

    // Why daemontools cannot be used here; empty when it can.
    static std::string Missing()
    {
        for (const char* program : {kSupervise, kSvc, kSvstat, "/usr/bin/envdir"}) {
            if (::access(program, X_OK) != 0) {
                return std::string(program) + " is missing (Debian package daemontools)";
            }
        }
        return std::string();
    }

    // A service directory at directory with a copy of the run script and an
    // env/ entry for each variable.
    ::testing::AssertionResult Create(const std::string& directory, const std::string& runScript,
                                      const std::map<std::string, std::string>& environment)
    {
        directory_ = directory;
        if (::mkdir(directory.c_str(), 0755) != 0 || ::mkdir((directory + "/env").c_str(), 0755) != 0) {
            return ::testing::AssertionFailure() << "cannot create " << directory << ": " << std::strerror(errno);
        }
        return Install(runScript, environment);
    }

    // Uses a service directory that exists (one a package installed) with
    // these variables added to its env/.
    ::testing::AssertionResult Use(const std::string& directory, const std::map<std::string, std::string>& environment)
    {
        directory_ = directory;
        ::mkdir((directory + "/env").c_str(), 0755);
        return Install(std::string(), environment);
    }

    // supervise on the directory, with this PATH; its own output (complaints
    // about a run script it cannot start) goes to output.
    ::testing::AssertionResult Start(const std::string& path, const std::string& output)
    {
        ::testing::AssertionResult started = supervise_.Start(kSupervise, {directory_}, path, output);
        if (!started) {
            return started;
        }
        if (!WaitFor([this] { return Pid() > 0 || !supervise_.Running(); }, kPatience) || Pid() <= 0) {
            return ::testing::AssertionFailure() << "the service never came up: " << Status() << "\n"
                                                 << supervise_.Output();
        }
        return ::testing::AssertionSuccess();
    }

    // The real svc with one option on the directory.
    ::testing::AssertionResult Control(const std::string& option) const
    {
        const std::vector<std::string> output = RunCommand(std::string(kSvc) + " " + option + " '" + directory_ +
                                                           "' 2>&1; echo \"status $?\"");
        if (output.empty() || output.back() != "status 0") {
            std::string text;
            for (const std::string& line : output) {
                text += line + "\n";
            }
            return ::testing::AssertionFailure() << "svc " << option << " " << directory_ << ":\n" << text;
        }
        return ::testing::AssertionSuccess();
    }

    // What svstat says, e.g. "<dir>: up (pid 123) 4 seconds".
    std::string Status() const
    {
        const std::vector<std::string> output = RunCommand(std::string(kSvstat) + " '" + directory_ + "' 2>&1");
        return output.empty() ? std::string() : output.front();
    }

    // The service's process as svstat reports it; 0 while it is down.
    pid_t Pid() const
    {
        const std::string status = Status();
        const size_t at = status.find(": up (pid ");
        return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(status.c_str() + at + 10));
    }

    // A process of the service other than before (a restart); 0 when none
    // came within the patience.
    pid_t WaitForRestart(pid_t before) const
    {
        pid_t now = 0;
        WaitFor([&] { return (now = Pid()) > 0 && now != before; }, kPatience);
        return now != before ? now : 0;
    }

    // Down, supervise ends (svc -dx), then nothing of its group is left.
    void Stop()
    {
        if (supervise_.pid() <= 0) {
            return;
        }
        if (supervise_.Running()) {
            (void)Control("-dx");
            (void)supervise_.WaitForExit(nullptr, kPatience);
        }
        // The group outlives its leader while a member runs: a service that
        // ignored the TERM, or a child that a service left behind. Kill ends
        // them while supervise, not yet reaped, still holds the group's number.
        supervise_.Kill();
    }

    const std::string& directory() const { return directory_; }
    std::string Output() const { return supervise_.Output(); }

private:
    static constexpr std::chrono::milliseconds kPatience{60000};

    ::testing::AssertionResult Install(const std::string& runScript,
                                       const std::map<std::string, std::string>& environment)
    {
        if (!runScript.empty()) {
            std::ifstream source(runScript, std::ios::binary);
            std::ofstream run(directory_ + "/run", std::ios::binary | std::ios::trunc);
            if (!source || !(run << source.rdbuf()) || !run.flush()) {
                return ::testing::AssertionFailure() << "cannot copy " << runScript;
            }
            ::chmod((directory_ + "/run").c_str(), 0755);
        }
        for (const auto& [name, value] : environment) {
            std::ofstream file(directory_ + "/env/" + name, std::ios::trunc);
            if (!(file << value << "\n")) {
                return ::testing::AssertionFailure() << "cannot write env/" << name;
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::string directory_;
    ChildProcess supervise_;
};

}  // namespace ruvi_test

#endif
