// Two lldpd daemons that see each other: "near" in the test's own network
// namespace on lv0, "far" in a second namespace on lv1, the two ends of one
// veth pair. Each has its own control socket and a configuration that sends
// every second, so that neighbours appear within seconds. The far side's
// namespace is held by a process of its own, so that its lldpd can be
// restarted without losing the link.
//
//   class MyTest : public ruvi_test::NetnsTest {};
//   TEST_F(MyTest, Something) {
//       ruvi_test::LldpdPair pair;
//       ASSERT_TRUE(pair.Start("peer-one"));
//       ... pair.NearSocket() ...
//   }
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_lifetime.h"
#include "daemon_process.h"
#include "netns_fixture.h"
#include "process_support.h"

// The root of an unpacked lldpd package to run instead of the installed one
// (the i386 build's); empty: /usr/sbin/lldpd.
#ifndef RUVI_LLDPD_ROOT
#define RUVI_LLDPD_ROOT ""
#endif

namespace ruvi_test {

class LldpdPair {
public:
    LldpdPair()
    {
        // lldpd configures itself through lldpcli run as its own user, which
        // must reach the control socket in here.
        const std::string dir = MakeTempDir("ruvi-lldpd-");
        if (!dir.empty() && chmod(dir.c_str(), 0755) == 0)
            dir_ = dir;
        else
            RemoveTempDir(dir);
        // The unpacked lldpd and its lldpcli find their library here; programs
        // of the other word size pass over it.
        if (!Root().empty())
            setenv("LD_LIBRARY_PATH", (Root() + "/usr/lib/i386-linux-gnu").c_str(), 1);
    }
    LldpdPair(const LldpdPair&) = delete;
    LldpdPair& operator=(const LldpdPair&) = delete;
    ~LldpdPair()
    {
        Stop(near_);
        Stop(far_);
        holder_.Kill();
        RemoveTempDir(dir_);
    }

    std::string NearSocket() const { return dir_ + "/near.sock"; }
    std::string FarSocket() const { return dir_ + "/far.sock"; }
    const std::string& Directory() const { return dir_; }

    // The veth pair, the far namespace and both daemons; the far one
    // advertises farName as its system name.
    ::testing::AssertionResult Start(const std::string& farName)
    {
        if (dir_.empty())
            return ::testing::AssertionFailure() << "no temporary directory";
        ::testing::AssertionResult result =
            holder_.Start("/usr/bin/unshare", {"--net", "/bin/sleep", "3600"}, "/usr/bin:/bin", dir_ + "/holder.txt");
        if (result)
            result = WaitForOwnNamespace();
        if (result)
            result = RunProgram({"ip", "link", "add", "lv0", "type", "veth", "peer", "name", "lv1"});
        if (result)
            result = RunProgram({"ip", "link", "set", "lv1", "netns", std::to_string(holder_.pid())});
        if (result)
            result = RunProgram({"ip", "link", "set", "lv0", "up"});
        if (result)
            result = InFar({"ip", "link", "set", "lo", "up"});
        if (result)
            result = InFar({"ip", "link", "set", "lv1", "up"});
        if (result)
            result = InFar({"ip", "address", "add", "10.77.0.2/24", "dev", "lv1"});
        if (result)
            result = StartNear();
        if (result)
            result = StartFar(farName);
        return result;
    }

    ::testing::AssertionResult StartNear() { return StartDaemon(near_, "near", {}, Lldpd(), ""); }

    ::testing::AssertionResult StartFar(const std::string& name)
    {
        return StartDaemon(far_, "far", {"--net=/proc/" + std::to_string(holder_.pid()) + "/ns/net"},
                           "/usr/bin/nsenter", name);
    }

    // A second link between the two daemons: lv2 here, lv3 on the far side,
    // both up.
    ::testing::AssertionResult AddSecondLink()
    {
        ::testing::AssertionResult result = InFar({"ip", "link", "add", "lv3", "type", "veth", "peer", "name", "lv2"});
        if (result)
            result = InFar({"ip", "link", "set", "lv2", "netns", std::to_string(getpid())});
        if (result)
            result = InFar({"ip", "link", "set", "lv3", "up"});
        if (result)
            result = RunProgram({"ip", "link", "set", "lv2", "up"});
        return result;
    }

    // SIGTERM: lldpd withdraws its information from its neighbours as it ends.
    ::testing::AssertionResult StopNear() { return Stop(near_); }
    ::testing::AssertionResult StopFar() { return Stop(far_); }

    // lldpcli against one side's daemon, side "near" or "far".
    ::testing::AssertionResult Lldpcli(const std::string& side, std::vector<std::string> args)
    {
        args.insert(args.begin(), {LldpcliPath(), "-u", dir_ + "/" + side + ".sock"});
        return RunProgram(args);
    }
    std::string LldpcliOutput(const std::string& side, const std::string& command)
    {
        const std::string commandLine = LldpcliPath() + " -u " + dir_ + "/" + side + ".sock " + command + " 2>&1";
        std::string output;
        for (const std::string& line : RunCommand(commandLine))
            output += line + "\n";
        return output;
    }

    // A command in the far namespace.
    ::testing::AssertionResult InFar(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"nsenter", "--net=/proc/" + std::to_string(holder_.pid()) + "/ns/net"});
        return RunProgram(args);
    }

    // What both daemons hold and printed, for the message of a failed wait:
    // whether a port, a neighbour or a pushed name is missing, and on which side.
    std::string Report()
    {
        std::string report;
        for (const std::string side : {"near", "far"}) {
            for (const std::string what : {"interfaces", "neighbors", "chassis", "statistics"})
                report += "--- " + side + ": lldpcli show " + what + "\n" + LldpcliOutput(side, "show " + what);
            ChildProcess& process = side == "near" ? near_ : far_;
            report += "--- " + side + " lldpd (" + (process.Running() ? "running" : "not running") + ")\n" +
                      process.Output();
        }
        return report;
    }

private:
    static constexpr const char* kResumed = "lldpd should resume operations";

    static size_t Resumed(const std::string& output)
    {
        size_t count = 0;
        for (size_t at = output.find(kResumed); at != std::string::npos; at = output.find(kResumed, at + 1))
            ++count;
        return count;
    }

    static std::string Root() { return RUVI_LLDPD_ROOT; }
    static std::string Lldpd() { return Root() + "/usr/sbin/lldpd"; }
    static std::string LldpcliPath() { return Root() + "/usr/sbin/lldpcli"; }

    ::testing::AssertionResult WaitForOwnNamespace()
    {
        // unshare has made the namespace once /proc/<pid>/ns/net differs from ours.
        const std::string ours = std::filesystem::read_symlink("/proc/self/ns/net");
        const std::string theirs = "/proc/" + std::to_string(holder_.pid()) + "/ns/net";
        const bool moved = WaitFor([&] {
            std::error_code error;
            const std::filesystem::path link = std::filesystem::read_symlink(theirs, error);
            return !error && link.string() != ours && holder_.Running();
        });
        if (!moved)
            return ::testing::AssertionFailure() << "the far namespace did not appear";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult StartDaemon(ChildProcess& process, const std::string& side,
                                           std::vector<std::string> args, const std::string& program,
                                           const std::string& name)
    {
        const std::string socket = dir_ + "/" + side + ".sock";
        const std::string conf = dir_ + "/" + side + ".conf";
        std::error_code ignored;
        std::filesystem::remove(socket, ignored);
        // A frame a second, and a neighbour kept for 30 s without one: on a
        // loaded machine lldpd's frames come late, and the default four
        // seconds would let neighbours age out and come back under the tests.
        // A neighbour that goes away still goes at once: lldpd withdraws it
        // as it ends, and a port that goes down loses its neighbours.
        std::ofstream(conf) << "configure lldp tx-interval 1\n"
                            << "configure lldp tx-hold 30\n"
                            << (name.empty() ? std::string() : "configure system hostname " + name + "\n");
        if (program != Lldpd())
            args.push_back(Lldpd());
        args.insert(args.end(), {"-d", "-u", socket, "-O", conf});
        // lldpd configures itself through lldpcli, which must be its own build.
        if (!Root().empty())
            args.insert(args.end(), {"-L", LldpcliPath()});
        const std::string output = dir_ + "/" + side + ".txt";
        // The output file is appended to over restarts.
        const size_t resumedBefore = Resumed(process.Output());
        ::testing::AssertionResult result = process.Start(program, args, "/usr/sbin:/usr/bin:/sbin:/bin", output);
        if (result && !WaitFor([&] { return std::filesystem::exists(socket) || !process.Running(); },
                               std::chrono::milliseconds(10000)))
            result = ::testing::AssertionFailure() << side << " lldpd made no control socket\n" << process.Output();
        if (result && !process.Running())
            result = ::testing::AssertionFailure() << side << " lldpd ended\n" << process.Output();
        // lldpd starts paused and runs lldpcli over its configuration, which
        // resumes it last: tests start from the daemon as configured.
        if (result && !WaitFor([&] { return Resumed(process.Output()) > resumedBefore; },
                               std::chrono::milliseconds(10000)))
            result = ::testing::AssertionFailure() << side << " lldpd was not resumed\n" << process.Output();
        return result;
    }

    // lldpd's unprivileged half, which outlives the monitor we started by a
    // moment: it becomes our child (we are its subreaper) and is reaped
    // here, so that no zombie is left to an init that does not reap.
    static std::vector<pid_t> ChildrenOf(pid_t pid)
    {
        std::vector<pid_t> children;
        std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child = 0;
        while (file >> child)
            children.push_back(child);
        return children;
    }

    static ::testing::AssertionResult Stop(ChildProcess& process)
    {
        if (!process.Running())
            return ::testing::AssertionSuccess();
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const std::vector<pid_t> children = ChildrenOf(process.pid());
        ::testing::AssertionResult result = process.Signal(SIGTERM);
        if (result)
            result = process.WaitForExit(nullptr, std::chrono::milliseconds(10000));
        process.Kill();
        for (pid_t child : children) {
            if (!WaitFor([child] { return waitpid(child, nullptr, WNOHANG) != 0; },
                         std::chrono::milliseconds(10000))) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        }
        return result;
    }

    std::string dir_;
    ChildProcess holder_;
    ChildProcess near_;
    ChildProcess far_;
};

}  // namespace ruvi_test
