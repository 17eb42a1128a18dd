// Every process a test starts ends with the test, however the test ends
// (child_lifetime.h). Tried on a stand-in for a test process: a forked child
// that starts sleepers the way tests start their daemons, reports their pids
// and is then killed with SIGKILL, as kill -9 or a crash ends a test program.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "daemon_process.h"
#include "netns_fixture.h"
#include "process_support.h"
#include "text_count.h"

namespace {

using namespace std::chrono_literals;

// Reads up to size bytes, until the writers are gone or limit passes without
// a byte; how many came.
size_t ReadUntilEnd(int fd, void* into, size_t size, std::chrono::milliseconds limit)
{
    size_t have = 0;
    while (have < size) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0)
            break;
        const ssize_t got = ::read(fd, static_cast<char*>(into) + have, size - have);
        if (got <= 0)
            break;
        have += static_cast<size_t>(got);
    }
    return have;
}

// The stand-in: runs start in a forked child, which reports the pids of
// what start started and then waits to be killed.
class StandIn {
public:
    StandIn() = default;
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() { Kill(); }

    ::testing::AssertionResult Start(const std::function<std::vector<pid_t>()>& start)
    {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return ::testing::AssertionFailure() << "pipe2";
        pid_ = ruvi_test::ForkEndingWithThread();
        if (pid_ == 0) {
            ::close(report[0]);
            const std::vector<pid_t> started = start();
            const int32_t count = static_cast<int32_t>(started.size());
            ssize_t ignored = ::write(report[1], &count, sizeof count);
            ignored = ::write(report[1], started.data(), started.size() * sizeof(pid_t));
            (void)ignored;
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        int32_t count = -1;
        bool reported = pid_ > 0 && ReadUntilEnd(report[0], &count, sizeof count, ruvi_test::kLeastPatience) ==
                                        sizeof count;
        if (reported && count > 0) {
            started_.resize(static_cast<size_t>(count));
            const size_t bytes = started_.size() * sizeof(pid_t);
            reported = ReadUntilEnd(report[0], started_.data(), bytes, ruvi_test::kLeastPatience) == bytes;
        }
        ::close(report[0]);
        if (!reported)
            return ::testing::AssertionFailure() << "the stand-in reported nothing";
        for (const pid_t pid : started_) {
            if (pid <= 0 || ruvi_test::Ended(pid))
                return ::testing::AssertionFailure() << "the stand-in's process " << pid << " does not run";
        }
        return ::testing::AssertionSuccess();
    }

    // kill -9, and the stand-in is reaped.
    void Kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

    const std::vector<pid_t>& started() const { return started_; }

private:
    pid_t pid_ = -1;
    std::vector<pid_t> started_;
};

// Whether every process goes, within the patience of a wait that will end.
::testing::AssertionResult AllEnd(const std::vector<pid_t>& pids)
{
    for (const pid_t pid : pids) {
        if (!ruvi_test::WaitFor([pid] { return ruvi_test::Ended(pid); }, ruvi_test::kLeastPatience)) {
            // Not left behind by this test either.
            ::kill(pid, SIGKILL);
            return ::testing::AssertionFailure() << "process " << pid << " outlived the stand-in";
        }
    }
    return ::testing::AssertionSuccess();
}

// What a status of waitpid says, for a failure message.
std::string DescribeStatus(int status)
{
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

void Say(int fd, const std::string& text)
{
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

// Runs body in a forked child, which ends with what it returns; what it
// writes to the descriptor it is given, and its wait status.
struct ForkedRun {
    std::string said;
    int status = -1;
};

ForkedRun RunForked(const std::function<int(int)>& body)
{
    ForkedRun run;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ruvi_test::ForkEndingWithThread();
    if (child == 0) {
        ::close(report[0]);
        // Nothing may leave the child but its status: an exception that
        // reached GoogleTest here would run the rest of the program's tests
        // a second time, in the child.
        int status = 1;
        try {
            status = body(report[1]);
        } catch (const std::exception& error) {
            Say(report[1], std::string("the forked body threw: ") + error.what());
        } catch (...) {
            Say(report[1], "the forked body threw");
        }
        ::_exit(status);
    }
    ::close(report[1]);
    char buffer[512];
    // The body may wait out a patience of its own before it says anything.
    const size_t got = child > 0 ? ReadUntilEnd(report[0], buffer, sizeof buffer, 2 * ruvi_test::kLeastPatience) : 0;
    run.said.assign(buffer, got);
    ::close(report[0]);
    if (child > 0) {
        // A body that said its word ends soon after; one still held up then
        // is ended, and its status says so.
        const bool ended = ruvi_test::WaitFor(
            [&] { return ::waitpid(child, &run.status, WNOHANG) == child; }, ruvi_test::kLeastPatience);
        if (!ended) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    return run;
}

// The next process begun in this PID namespace, the caller's own, is given
// the number pid; false, said on report, where the kernel does not let it.
bool NextPidWillBe(pid_t pid, int report)
{
    const std::string before = std::to_string(pid - 1);
    const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    const bool written =
        last >= 0 && ::write(last, before.data(), before.size()) == static_cast<ssize_t>(before.size());
    if (!written)
        Say(report, std::string("ns_last_pid: ") + std::strerror(errno));
    if (last >= 0)
        ::close(last);
    return written;
}

// What can be read of the file; a read that fails ends it. A process that
// ends while its /proc files are read fails the read with ESRCH, which a
// stream's buffer would throw rather than report.
std::string ReadFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

// A forked child that cannot do what the case needs here (no root).
constexpr int kCannotHere = 77;

class ChildLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ruvi_test::MakeTempDir("ruvi-lifetime-");
        ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
    }

    void TearDown() override { ruvi_test::RemoveTempDir(dir_); }

    std::string dir_;
};

// A program forked and executed the way the tests' forked peers are.
TEST_F(ChildLifetimeTest, AForkedChildEndsWithTheThreadThatForkedIt)
{
    StandIn stand_in;
    ASSERT_TRUE(stand_in.Start([] {
        const pid_t sleeper = ruvi_test::ForkEndingWithThread();
        if (sleeper == 0) {
            ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return std::vector<pid_t>{sleeper};
    }));
    stand_in.Kill();
    EXPECT_TRUE(AllEnd(stand_in.started()));
}

// A daemon as ChildProcess starts one, and a process the daemon started
// without a group of its own, as nginx starts its workers: neither outlives
// the test process.
TEST_F(ChildLifetimeTest, AChildProcessAndWhatItStartedEndWithTheTest)
{
    const std::string member_file = dir_ + "/member";
    StandIn stand_in;
    ASSERT_TRUE(stand_in.Start([&] {
        // Never destroyed: the stand-in is killed while it runs.
        auto* daemon = new ruvi_test::ChildProcess;
        std::vector<pid_t> started;
        if (daemon->Start("/bin/sh",
                          {"-c", "sleep 600 & echo $! >\"$0.new\" && mv \"$0.new\" \"$0\"; exec sleep 600",
                           member_file},
                          "/usr/bin:/bin", dir_ + "/output.txt") &&
            ruvi_test::WaitFor([&] { return std::filesystem::exists(member_file); }, ruvi_test::kLeastPatience)) {
            started.push_back(daemon->pid());
            std::ifstream file(member_file);
            pid_t member = 0;
            file >> member;
            started.push_back(member);
        }
        return started;
    }));
    ASSERT_EQ(stand_in.started().size(), 2u);
    stand_in.Kill();
    EXPECT_TRUE(AllEnd(stand_in.started()));
}

// The exit status as WaitForExit gives it: the code, or 128 + the signal;
// the same before Kill reaps the program and after.
TEST_F(ChildLifetimeTest, TheExitStatusReadsTheSameBeforeAndAfterTheProgramIsReaped)
{
    struct Case {
        const char* script;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ruvi_test::ChildProcess program;
        ASSERT_TRUE(program.Start("/bin/sh", {"-c", c.script}, "/usr/bin:/bin", dir_ + "/output.txt"));
        int status = -1;
        ASSERT_TRUE(program.WaitForExit(&status, ruvi_test::kLeastPatience));
        EXPECT_EQ(status, c.status);
        program.Kill();
        status = -1;
        ASSERT_TRUE(program.WaitForExit(&status, ruvi_test::kLeastPatience));
        EXPECT_EQ(status, c.status);
    }
    ruvi_test::ChildProcess running;
    ASSERT_TRUE(running.Start("/bin/sleep", {"600"}, "/usr/bin:/bin", dir_ + "/output.txt"));
    running.Kill();
    int status = -1;
    ASSERT_TRUE(running.WaitForExit(&status, ruvi_test::kLeastPatience));
    EXPECT_EQ(status, 128 + SIGKILL);
}

// A program that ended may leave a process in its group: the group has not
// ended until Kill ends it, whether the program was reaped before (Reap) or
// not. One that left nothing has ended, though what holds its group's number
// for the test is still there.
TEST_F(ChildLifetimeTest, KillEndsWhatAProgramThatEndedLeftInItsGroup)
{
    for (const bool reap : {false, true}) {
        SCOPED_TRACE(reap ? "reaped before" : "not reaped before");
        const std::string member_file = dir_ + "/member";
        std::filesystem::remove(member_file);
        ruvi_test::ChildProcess program;
        ASSERT_TRUE(program.Start(
            "/bin/sh", {"-c", "sleep 600 & echo $! >\"$0.new\" && mv \"$0.new\" \"$0\"; exit 4", member_file},
            "/usr/bin:/bin", dir_ + "/output.txt"));
        int status = -1;
        ASSERT_TRUE(program.WaitForExit(&status, ruvi_test::kLeastPatience));
        EXPECT_EQ(status, 4);
        pid_t member = 0;
        std::ifstream(member_file) >> member;
        ASSERT_GT(member, 0);
        if (reap) {
            ASSERT_TRUE(program.Reap());
        }
        EXPECT_FALSE(program.GroupEnded());
        program.Kill();
        EXPECT_TRUE(AllEnd({member}));

        ruvi_test::ChildProcess alone;
        ASSERT_TRUE(alone.Start("/bin/true", {}, "/usr/bin:/bin", dir_ + "/output.txt"));
        ASSERT_TRUE(alone.WaitForExit(nullptr, ruvi_test::kLeastPatience));
        if (reap) {
            ASSERT_TRUE(alone.Reap());
        }
        EXPECT_TRUE(alone.GroupEnded());
    }
}

// Runs body as the first process of a PID namespace of its own, which ends
// with it and everything in it; with own_proc in a mount namespace of its own
// too, whose /proc shows the namespace's processes by their numbers there.
ForkedRun RunInPidNamespace(bool own_proc, const std::function<int(int)>& body)
{
    return RunForked([own_proc, &body](int report) {
        if (::unshare(CLONE_NEWPID | (own_proc ? CLONE_NEWNS : 0)) != 0) {
            Say(report, std::string("unshare: ") + std::strerror(errno));
            return kCannotHere;
        }
        // The first process of the namespace: when it ends, all of the
        // namespace ends.
        const pid_t first = ::fork();
        if (first == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (own_proc && (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                             ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)) {
                Say(report, std::string("mount: ") + std::strerror(errno));
                ::_exit(kCannotHere);
            }
            ::_exit(body(report));
        }
        int status = 0;
        while (first > 0 && ::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        return first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    });
}

// In the first process of a PID namespace of its own: a program ends, its
// end is seen (and it is reaped, with reap), then the next process number is
// made the program's (through ns_last_pid) and a new session is begun. Were
// the number free, the session would take it; the kill of the program's
// group must not reach that session.
int KillAfterTheNumberWasOffered(int report, const std::string& dir, bool reap)
{
    ruvi_test::ChildProcess program;
    int status = -1;
    if (!program.Start("/bin/true", {}, "/usr/bin:/bin", dir + "/output.txt") ||
        !program.WaitForExit(&status, ruvi_test::kLeastPatience) || (reap && !program.Reap())) {
        Say(report, "the program did not run");
        return 1;
    }
    if (!NextPidWillBe(program.pid(), report))
        return kCannotHere;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return 1;
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        ::setsid();
        Say(ready[1], "s");
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    if (stranger < 0 || ::read(ready[0], &byte, 1) != 1) {
        Say(report, "the session did not begin");
        return 1;
    }
    program.Kill();
    // A SIGKILL that reached it is already pending and decides how it ends.
    ::kill(stranger, SIGTERM);
    int stranger_status = 0;
    while (::waitpid(stranger, &stranger_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(stranger_status) && WTERMSIG(stranger_status) == SIGKILL)
        Say(report, "the kill of group " + std::to_string(program.pid()) + " reached the session " +
                        std::to_string(stranger) + ", which took its number");
    else
        Say(report, "the session lives");
    return 0;
}

TEST_F(ChildLifetimeTest, KillNeverReachesASessionThatTookTheNumberOfAnEndedProgram)
{
    const std::string dir = dir_;
    for (const bool reap : {false, true}) {
        SCOPED_TRACE(reap ? "reaped before" : "not reaped before");
        const ForkedRun run = RunInPidNamespace(
            false, [&dir, reap](int report) { return KillAfterTheNumberWasOffered(report, dir, reap); });
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kCannotHere)
            GTEST_SKIP() << run.said;
        EXPECT_EQ(run.said, "the session lives") << DescribeStatus(run.status);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << DescribeStatus(run.status);
    }
}

// The fields of /proc/<pid>/stat from the state on, the state at 1 (2 the
// parent, 3 the group, 4 the session, 20 the start time); empty once the
// process is gone.
std::vector<std::string> StatFields(pid_t pid)
{
    const std::string stat = ruvi_test::ReadProcessStat(pid);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::vector<std::string> fields{""};
    std::istringstream words(stat.substr(close + 1));
    std::string word;
    while (words >> word)
        fields.push_back(word);
    return fields;
}

// Every process /proc shows.
std::vector<pid_t> AllProcesses()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// The processes that still run, but this one, each with its command line.
std::string RunningBesidesThisOne()
{
    std::string running;
    for (const pid_t pid : AllProcesses()) {
        const std::vector<std::string> fields = StatFields(pid);
        if (pid == ::getpid() || fields.size() < 2 || fields[1] == "Z" || fields[1] == "X")
            continue;
        std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        running += " " + std::to_string(pid) + " (" + command.substr(0, 40) + ")";
    }
    return running;
}

// What ctest does to a test that runs out of its time: each process is
// stopped, so that it starts no more, its children are killed the same way,
// and then it is.
void KillTreeAsATimeOutDoes(pid_t pid)
{
    ::kill(pid, SIGSTOP);
    for (const pid_t other : AllProcesses()) {
        const std::vector<std::string> fields = StatFields(other);
        if (fields.size() > 2 && fields[2] == std::to_string(pid))
            KillTreeAsATimeOutDoes(other);
    }
    ::kill(pid, SIGKILL);
}

// In the first process of a PID namespace with its own /proc: a stand-in
// test starts a program that leaves a process in its group and out of the
// stand-in's tree of processes, as a daemon's fork does; then the stand-in's
// tree is killed as a time-out kills it.
int KillTheTreeAsATimeOutDoes(int report, const std::string& dir)
{
    const std::string orphan_file = dir + "/orphan";
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return 1;
    const pid_t test = ::fork();
    if (test == 0) {
        ::close(ready[0]);
        // Never destroyed: the stand-in is killed while it runs.
        auto* program = new ruvi_test::ChildProcess;
        if (program->Start("/bin/bash",
                           {"-c",
                            "(exec -a orphan-sleep sleep 600 & echo $! >\"$0.new\" && mv \"$0.new\" \"$0\"); "
                            "exec sleep 600",
                            orphan_file},
                           "/usr/bin:/bin", dir + "/output.txt"))
            Say(ready[1], "s");
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = test > 0 && ReadUntilEnd(ready[0], &byte, 1, ruvi_test::kLeastPatience) == 1;
    ::close(ready[0]);
    // It has left the stand-in's tree once this process is its parent.
    const bool left = started && ruvi_test::WaitFor(
                                     [&orphan_file] {
                                         pid_t orphan = 0;
                                         std::ifstream(orphan_file) >> orphan;
                                         const std::vector<std::string> fields = StatFields(orphan);
                                         return orphan > 0 && fields.size() > 2 &&
                                                fields[2] == std::to_string(::getpid());
                                     },
                                     ruvi_test::kLeastPatience);
    if (test > 0) {
        KillTreeAsATimeOutDoes(test);
        while (::waitpid(test, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!left) {
        Say(report, "the stand-in's program left nothing out of its tree");
        return 1;
    }
    // What ends comes to this process, the namespace's first, to be reaped.
    std::string running;
    ruvi_test::WaitFor(
        [&running] {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            running = RunningBesidesThisOne();
            return running.empty();
        },
        ruvi_test::kLeastPatience);
    Say(report, running.empty() ? "nothing is left" : "left after the kill:" + running);
    return 0;
}

// A ctest time-out kills the test's tree of processes, children first. The
// keeper is not in it, and ends what left the tree in a group the test kept.
TEST_F(ChildLifetimeTest, ATimeOutsKillOfTheTestsTreeLeavesNothingOfAKeptGroup)
{
    const std::string dir = dir_;
    const ForkedRun run =
        RunInPidNamespace(true, [&dir](int report) { return KillTheTreeAsATimeOutDoes(report, dir); });
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kCannotHere)
        GTEST_SKIP() << run.said;
    EXPECT_EQ(run.said, "nothing is left") << DescribeStatus(run.status);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << DescribeStatus(run.status);
}

// How a folder of a stand-in test's comes to its end.
enum class FolderEnd {
    kKilled,                       // the stand-in is killed with SIGKILL
    kTreeKilled,                   // its tree is killed as a time-out kills it
    kRemovedThenMadeAgain,         // it removed the folder, then another made one at the path
    kRemovedUntoldThenMadeAgain,   // the same, killed before it told its keeper
    kForkedChildKilled,            // a forked child of it made the folder and is killed
};

// Reaps what ends here until the process keeper has ended; whether it has.
bool ReapUntilEnded(pid_t keeper)
{
    return ruvi_test::WaitFor(
        [keeper] {
            pid_t ended = 0;
            while ((ended = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
                if (ended == keeper)
                    return true;
            }
            return false;
        },
        ruvi_test::kLeastPatience);
}

// In the first process of a PID namespace with its own /proc: a stand-in
// test, or a forked child of it, makes a folder under base/tmp dir (as
// TMPDIR, a name with a space) holding files, a subfolder and a link out of
// it, then comes to its end as the case says; then the keeper of the process
// that made the folder does its work.
int FolderOfAStandIn(int report, const std::string& base, FolderEnd end)
{
    const std::string outside = base + "/outside";
    const std::string tmpdir = base + "/tmp dir";
    std::error_code error;
    std::filesystem::create_directories(outside, error);
    std::filesystem::create_directories(tmpdir, error);
    std::ofstream(outside + "/kept") << "outside";
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
        return 1;
    const pid_t test = ::fork();
    if (test == 0) {
        ::close(told[0]);
        const pid_t child = end == FolderEnd::kForkedChildKilled ? ::fork() : 0;
        if (child == 0) {
            ::setenv("TMPDIR", tmpdir.c_str(), 1);
            const std::string path = ruvi_test::MakeTempDir("kept folder-");
            std::error_code ignored;
            std::filesystem::create_directories(path + "/sub/deeper", ignored);
            std::ofstream(path + "/file") << "file";
            std::ofstream(path + "/sub/deeper/inner") << "inner";
            ignored.clear();
            std::filesystem::create_directory_symlink(outside, path + "/link", ignored);
            if (end == FolderEnd::kRemovedThenMadeAgain)
                ruvi_test::RemoveTempDir(path);
            else if (end == FolderEnd::kRemovedUntoldThenMadeAgain)
                std::filesystem::remove_all(path, ignored);
            const pid_t pids[2] = {::getpid(), ruvi_test::child_lifetime_detail::KeeperOfThisProcess().pid};
            const uint32_t length = static_cast<uint32_t>(path.size());
            ssize_t ignored_size = ::write(told[1], pids, sizeof pids);
            ignored_size = ::write(told[1], &length, sizeof length);
            ignored_size = ::write(told[1], path.data(), path.size());
            (void)ignored_size;
        }
        for (;;)
            ::pause();
    }
    ::close(told[1]);
    pid_t pids[2] = {-1, -1};
    uint32_t length = 0;
    bool reported = test > 0 && ReadUntilEnd(told[0], pids, sizeof pids, ruvi_test::kLeastPatience) == sizeof pids &&
                    ReadUntilEnd(told[0], &length, sizeof length, ruvi_test::kLeastPatience) == sizeof length &&
                    length > 0 && length < 4096;
    std::string path(reported ? length : 0, '\0');
    reported = reported && ReadUntilEnd(told[0], path.data(), path.size(), ruvi_test::kLeastPatience) == path.size();
    ::close(told[0]);
    const pid_t maker = pids[0];
    const pid_t keeper = pids[1];
    const bool removed = end == FolderEnd::kRemovedThenMadeAgain || end == FolderEnd::kRemovedUntoldThenMadeAgain;
    if (!reported || maker <= 0 || keeper <= 0 || path.find(tmpdir + "/kept folder-") != 0 ||
        std::filesystem::exists(path, error) == removed) {
        Say(report, "the stand-in did not make its folder");
        return 1;
    }
    if (removed) {
        // Made in a later tick of the file system's clock than the first,
        // which may have given up an inode that the new one takes: its
        // birth time tells it apart then.
        timespec first{};
        ::clock_gettime(CLOCK_REALTIME, &first);
        ruvi_test::WaitFor(
            [&first] {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                return now.tv_sec > first.tv_sec || (now.tv_sec == first.tv_sec && now.tv_nsec > first.tv_nsec);
            },
            ruvi_test::kLeastPatience);
        if (::mkdir(path.c_str(), 0700) != 0) {
            Say(report, "the folder could not be made again");
            return 1;
        }
        std::ofstream(path + "/mine") << "mine";
    }
    if (end == FolderEnd::kTreeKilled)
        KillTreeAsATimeOutDoes(test);
    else
        ::kill(maker, SIGKILL);
    // The forked child is the stand-in's, which lives on.
    if (maker == test) {
        while (::waitpid(test, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!ReapUntilEnded(keeper)) {
        Say(report, "the keeper did not end");
        return 1;
    }
    std::string said;
    if (removed)
        said = std::filesystem::exists(path + "/mine", error) ? "the folder made again is left"
                                                              : "the keeper removed the folder made again";
    else if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        said = "the folder is left";
    else
        said = "the folder is gone";
    if (ReadFile(outside + "/kept") != "outside")
        said += ", and what its link led to is gone";
    Say(report, said);
    if (maker != test) {
        ::kill(test, SIGKILL);
        while (::waitpid(test, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ruvi_test::WaitFor(
        [] {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return RunningBesidesThisOne().empty();
        },
        ruvi_test::kLeastPatience);
    return 0;
}

// A folder a test made is removed once the process that made it is gone,
// however it ended, with all it holds but never what a link in it leads to;
// a folder that another made at the path after the test removed its own is
// left alone.
TEST_F(ChildLifetimeTest, TheKeeperRemovesTheFoldersOfATestThatEnded)
{
    struct Case {
        const char* name;
        FolderEnd end;
        const char* said;
    };
    const Case cases[] = {
        {"kill -9", FolderEnd::kKilled, "the folder is gone"},
        {"a time-out's kill of the tree", FolderEnd::kTreeKilled, "the folder is gone"},
        {"removed, then made again", FolderEnd::kRemovedThenMadeAgain, "the folder made again is left"},
        {"removed and killed before it told, then made again", FolderEnd::kRemovedUntoldThenMadeAgain,
         "the folder made again is left"},
        {"a forked child's folder, the child killed", FolderEnd::kForkedChildKilled, "the folder is gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FolderEnd end = c.end;
        const std::string base = dir_ + "/" + std::to_string(static_cast<int>(end));
        const ForkedRun run =
            RunInPidNamespace(true, [&base, end](int report) { return FolderOfAStandIn(report, base, end); });
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kCannotHere)
            GTEST_SKIP() << run.said;
        EXPECT_EQ(run.said, c.said) << DescribeStatus(run.status);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << DescribeStatus(run.status);
    }
}

// A record is one line: a path that would break it is refused.
TEST_F(ChildLifetimeTest, AFolderWhoseNameHoldsALineBreakIsNotMade)
{
    errno = 0;
    EXPECT_EQ(ruvi_test::TryMakeTempDir("line\nbreak-"), "");
    EXPECT_EQ(errno, EINVAL);
    EXPECT_THROW(ruvi_test::MakeTempDir("line\nbreak-"), std::system_error);
}

// The clock of the start times of /proc/<pid>/stat.
unsigned long long BootTicks()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const unsigned long long per_second = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
    return static_cast<unsigned long long>(now.tv_sec) * per_second +
           static_cast<unsigned long long>(now.tv_nsec) / (1000000000ull / per_second);
}

// How a stranger takes the number of a kept group whose leader the keeper
// no longer finds.
enum class Taker {
    kSession,                  // a session of its own
    kGroupOfTheTestsSession,   // a group in the test's session
    kSessionWhoseLeaderEnded,  // a session of its own, left to a process it started
};

// In the first process of a PID namespace with its own /proc: a stand-in
// test keeps its program's group and is killed; its keeper is held stopped,
// as a machine's load may keep it from running, while the program's end is
// reaped and its number given to a stranger. Then the keeper does its work.
int KeeperAfterTheNumberWasTaken(int report, const std::string& dir, Taker taker)
{
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
        return 1;
    const pid_t test = ::fork();
    if (test == 0) {
        ::close(told[0]);
        // Never destroyed: the stand-in is killed while it runs.
        auto* program = new ruvi_test::ChildProcess;
        pid_t pids[2] = {-1, -1};
        if (program->Start("/bin/sleep", {"600"}, "/usr/bin:/bin", dir + "/output.txt")) {
            pids[0] = program->pid();
            pids[1] = ruvi_test::child_lifetime_detail::KeeperOfThisProcess().pid;
        }
        ssize_t ignored = ::write(told[1], pids, sizeof pids);
        (void)ignored;
        for (;;)
            ::pause();
    }
    ::close(told[1]);
    pid_t pids[2] = {-1, -1};
    const bool started = test > 0 && ReadUntilEnd(told[0], pids, sizeof pids, ruvi_test::kLeastPatience) ==
                                         sizeof pids;
    ::close(told[0]);
    const pid_t program = pids[0];
    const pid_t keeper = pids[1];
    const std::vector<std::string> leader = StatFields(program);
    if (!started || program <= 0 || keeper <= 0 || leader.size() <= 20) {
        Say(report, "the stand-in did not start its program");
        return 1;
    }
    ::kill(keeper, SIGSTOP);
    if (!ruvi_test::WaitFor(
            [keeper] {
                const std::vector<std::string> fields = StatFields(keeper);
                return fields.size() > 1 && fields[1] == "T";
            },
            ruvi_test::kLeastPatience)) {
        Say(report, "the keeper did not stop");
        return 1;
    }
    // The program ends with the stand-in; this process, the namespace's
    // first, reaps both.
    ::kill(test, SIGKILL);
    while (::waitpid(test, nullptr, 0) < 0 && errno == EINTR) {
    }
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A process begun in the same tick as the program would have its start time.
    const unsigned long long leader_start = std::stoull(leader[20]);
    ruvi_test::WaitFor([leader_start] { return BootTicks() > leader_start; }, ruvi_test::kLeastPatience);
    if (!NextPidWillBe(program, report))
        return kCannotHere;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return 1;
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        if ((taker == Taker::kGroupOfTheTestsSession ? ::setpgid(0, 0) : ::setsid()) < 0)
            ::_exit(1);
        pid_t watched = ::getpid();
        if (taker == Taker::kSessionWhoseLeaderEnded)
            watched = ::fork();
        if (watched == 0) {
            for (;;)
                ::pause();
        }
        ssize_t ignored = ::write(ready[1], &watched, sizeof watched);
        (void)ignored;
        if (taker == Taker::kSessionWhoseLeaderEnded)
            ::_exit(0);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pid_t watched = -1;
    const bool taken =
        stranger == program && ReadUntilEnd(ready[0], &watched, sizeof watched, ruvi_test::kLeastPatience) ==
                                   sizeof watched;
    ::close(ready[0]);
    if (taker == Taker::kSessionWhoseLeaderEnded && stranger > 0) {
        while (::waitpid(stranger, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::kill(keeper, SIGCONT);
    if (!taken || watched <= 0) {
        Say(report, "the stranger did not take number " + std::to_string(program) + " (it has " +
                        std::to_string(stranger) + ")");
        return 1;
    }
    // The keeper ends once its work is done.
    if (!ruvi_test::WaitFor([keeper] { return ::waitpid(keeper, nullptr, WNOHANG) == keeper; },
                            ruvi_test::kLeastPatience)) {
        Say(report, "the keeper did not end");
        return 1;
    }
    // A SIGKILL that reached it is already pending and decides how it ends.
    ::kill(watched, SIGTERM);
    int status = 0;
    while (::waitpid(watched, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        Say(report, "the keeper's kill of group " + std::to_string(program) + " reached the stranger's process " +
                        std::to_string(watched));
    else
        Say(report, "the stranger lives");
    return 0;
}

TEST_F(ChildLifetimeTest, TheKeeperNeverKillsWhatTookTheNumberOfAKeptGroup)
{
    struct Case {
        const char* name;
        Taker taker;
    };
    const Case cases[] = {
        {"a session", Taker::kSession},
        {"a group of the test's session", Taker::kGroupOfTheTestsSession},
        {"a session whose leader ended", Taker::kSessionWhoseLeaderEnded},
    };
    const std::string dir = dir_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Taker taker = c.taker;
        const ForkedRun run = RunInPidNamespace(
            true, [&dir, taker](int report) { return KeeperAfterTheNumberWasTaken(report, dir, taker); });
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kCannotHere)
            GTEST_SKIP() << run.said;
        EXPECT_EQ(run.said, "the stranger lives") << DescribeStatus(run.status);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << DescribeStatus(run.status);
    }
}

// SIGKILL to this process's keeper, then its end. No child of the test's, it
// is known by the socket to it, which only the keeper's end holds open: while
// it is, the number is still the keeper's.
bool KillTheKeeper(const ruvi_test::child_lifetime_detail::Keeper& keeper)
{
    const auto gone = [&keeper](int wait_ms) {
        pollfd end{keeper.fd, POLLIN, 0};
        return ::poll(&end, 1, wait_ms) != 0;
    };
    if (keeper.fd < 0 || keeper.pid <= 0)
        return false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, keeper.pid, 0));
    const bool killed = pidfd >= 0 && !gone(0) && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    if (pidfd >= 0)
        ::close(pidfd);
    return killed && gone(static_cast<int>(ruvi_test::kLeastPatience.count()));
}

// Standard error goes to a new file at path, whose descriptor is returned
// (-1 when it cannot be).
int StandardErrorTo(const std::string& path)
{
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return file >= 0 && ::dup2(file, STDERR_FILENO) >= 0 ? file : -1;
}

// The stand-in got past its words to a keeper that could not take them, and
// said so once, on the standard error it wrote to errors.
void ExpectWentOnSayingTheLossOnce(const ForkedRun& run, const std::string& errors)
{
    EXPECT_EQ(run.said, "went on") << DescribeStatus(run.status);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << DescribeStatus(run.status);
    const std::string said = ReadFile(errors);
    EXPECT_EQ(text_count::Occurrences(said, "keeper"), 1u) << said;
}

// A keeper that died leaves the test to go on: the words to it fail, with one
// line on standard error, instead of a SIGPIPE ending the test program
// without a word. Tried in a forked stand-in, which gets a keeper of its own.
TEST_F(ChildLifetimeTest, ATestWhoseKeeperDiedGoesOnAndSaysSo)
{
    const std::string dir = dir_;
    const std::string errors = dir_ + "/errors.txt";
    const ForkedRun run = RunForked([&](int report) {
        const int file = StandardErrorTo(errors);
        if (file < 0)
            return 1;
        if (!KillTheKeeper(ruvi_test::child_lifetime_detail::KeeperOfThisProcess()))
            return 1;
        // Each Start keeps the program's group, each Kill releases it.
        for (int round = 0; round < 2; ++round) {
            ruvi_test::ChildProcess program;
            if (!program.Start("/bin/sleep", {"600"}, "/usr/bin:/bin", dir + "/output.txt"))
                return 1;
            program.Kill();
        }
        Say(report, "went on");
        return 0;
    });
    ExpectWentOnSayingTheLossOnce(run, errors);
}

// In a forked stand-in whose words go to file as its standard error: its
// own keeper stops, its number told on stopped first, and words go to it
// until its socket is full and one has waited out the patience of a send,
// which says so. Whether that came. The keeper is stopped once it runs its
// own program: until its exec it is a copy of the stand-in, holding all its
// descriptors, the report's among them, which would then stay open until
// the test lets it go on.
bool StopTheKeeperUntilAWordFails(int stopped, int file)
{
    ruvi_test::child_lifetime_detail::tell_patience_seconds = 1;
    const ruvi_test::child_lifetime_detail::Keeper keeper = ruvi_test::child_lifetime_detail::KeeperOfThisProcess();
    if (keeper.fd < 0)
        return false;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string keeper_program = "/proc/" + std::to_string(keeper.pid) + "/exe";
    const bool runs_its_own = ruvi_test::WaitFor(
        [&] {
            std::error_code error;
            const std::string runs = std::filesystem::read_symlink(keeper_program, error).string();
            return !error && runs != program;
        },
        ruvi_test::kLeastPatience);
    if (!runs_its_own || ::write(stopped, &keeper.pid, sizeof keeper.pid) != sizeof keeper.pid ||
        ::kill(keeper.pid, SIGSTOP) != 0)
        return false;
    struct stat said {};
    // A socket holds no more than a few hundred kilobytes of such words.
    for (int word = 0; word < 1000000 && said.st_size == 0; ++word) {
        ruvi_test::ReleaseGroup(word + 1);
        if (::fstat(file, &said) != 0)
            break;
    }
    return said.st_size > 0;
}

// Runs body (StopTheKeeperUntilAWordFails and what follows) in a forked
// stand-in whose standard error goes to errors; the test lets the keeper
// that the stand-in stopped go on however the stand-in ended (stopped, it
// can neither end nor give its number to another).
ForkedRun RunWithAStoppedKeeper(const std::string& errors, const std::function<std::string(int, int)>& body)
{
    int stopped[2];
    if (::pipe2(stopped, O_CLOEXEC) != 0)
        return ForkedRun{};
    const ForkedRun run = RunForked([&](int report) {
        const int file = StandardErrorTo(errors);
        if (file < 0)
            return 1;
        Say(report, body(stopped[1], file));
        return 0;
    });
    ::close(stopped[1]);
    pid_t keeper = -1;
    if (ReadUntilEnd(stopped[0], &keeper, sizeof keeper, ruvi_test::kLeastPatience) == sizeof keeper)
        ::kill(keeper, SIGCONT);
    ::close(stopped[0]);
    return run;
}

// A keeper that lives but reads nothing holds no word of the test's for
// good: once its socket is full, a word waits the patience of a send and
// fails as one to a keeper that is gone, said once.
TEST_F(ChildLifetimeTest, AKeeperThatReadsNothingHoldsNoWordForGood)
{
    const std::string errors = dir_ + "/errors.txt";
    const ForkedRun run = RunWithAStoppedKeeper(errors, [](int stopped, int file) -> std::string {
        return StopTheKeeperUntilAWordFails(stopped, file) ? "went on" : "never waited";
    });
    ExpectWentOnSayingTheLossOnce(run, errors);
}

// Once a word has waited out its patience, the keeper is lost for the rest
// of the process: no later word waits for it. Each later word is bound by
// that one patience, the wait of a word that is sent.
TEST_F(ChildLifetimeTest, NoWordWaitsForAKeeperThatLetOneWaitOutItsPatience)
{
    const std::string errors = dir_ + "/errors.txt";
    const ForkedRun run = RunWithAStoppedKeeper(errors, [](int stopped, int file) -> std::string {
        if (!StopTheKeeperUntilAWordFails(stopped, file))
            return "never waited";
        const auto patience = std::chrono::seconds(ruvi_test::child_lifetime_detail::tell_patience_seconds);
        for (int word = 0; word < 3; ++word) {
            const auto start = std::chrono::steady_clock::now();
            ruvi_test::ReleaseGroup(word + 1);
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited >= patience)
                return "a later word waited " +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) + " ms";
        }
        return "went on";
    });
    ExpectWentOnSayingTheLossOnce(run, errors);
}

// A child forked by one thread while another tells the keeper (and so holds
// the lock of its state) gets to a keeper of its own: its copy of the lock
// is not left taken.
TEST_F(ChildLifetimeTest, AChildForkedWhileAnotherThreadHoldsTheKeepersLockGetsAKeeperOfItsOwn)
{
    std::mutex released;
    std::unique_lock<std::mutex> hold(released);
    std::promise<void> holding;
    std::thread holder([&] {
        std::lock_guard<std::mutex> keeper(ruvi_test::child_lifetime_detail::keeper_mutex);
        holding.set_value();
        std::lock_guard<std::mutex> until(released);
    });
    holding.get_future().wait();
    int word[2];
    ASSERT_EQ(::pipe2(word, O_CLOEXEC), 0);
    const pid_t child = ruvi_test::ForkEndingWithThread();
    if (child == 0) {
        const ruvi_test::child_lifetime_detail::Keeper keeper =
            ruvi_test::child_lifetime_detail::KeeperOfThisProcess();
        Say(word[1], keeper.fd >= 0 && keeper.pid > 0 ? "k" : "-");
        ::_exit(0);
    }
    ::close(word[1]);
    char got = 0;
    const bool told = child > 0 && ReadUntilEnd(word[0], &got, 1, ruvi_test::kLeastPatience) == 1;
    ::close(word[0]);
    hold.unlock();
    holder.join();
    if (child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(told) << "the child waited for a lock it inherited taken";
    EXPECT_EQ(got, 'k') << "the child has no keeper";
}

// A child held up between its fork and its exec is not waited for without
// end: its start fails with ETIMEDOUT and says so, and the child is ended
// and reaped.
TEST_F(ChildLifetimeTest, AChildThatNeverGetsToItsExecIsEndedAndSaidSo)
{
    const int patience = ruvi_test::child_lifetime_detail::exec_patience_ms;
    ruvi_test::child_lifetime_detail::exec_patience_ms = 300;
    char* const sleeper[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
    pid_t pid = 0;
    pid_t started = -1;
    // Standard error into the test's folder for the call: a capture of
    // GoogleTest's would leave its file in /tmp should the test be killed.
    const int saved_error = ::dup(STDERR_FILENO);
    ASSERT_GE(saved_error, 0);
    const std::string errors = dir_ + "/errors.txt";
    const int file = StandardErrorTo(errors);
    const int error = ruvi_test::SpawnEndingWithThread(
        &pid, sleeper[0], sleeper, environ,
        [] {
            for (;;)
                ::pause();
            return true;
        },
        [&started](pid_t child) { started = child; });
    ::dup2(saved_error, STDERR_FILENO);
    ::close(saved_error);
    if (file >= 0)
        ::close(file);
    ruvi_test::child_lifetime_detail::exec_patience_ms = patience;
    const std::string said = ReadFile(errors);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(pid, -1);
    EXPECT_NE(said.find("did not reach its exec of /bin/sleep within 300 ms"), std::string::npos) << said;
    ASSERT_GT(started, 0) << "the parent was not told of the child";
    errno = 0;
    EXPECT_EQ(::waitpid(started, nullptr, WNOHANG), -1) << "the child was not reaped";
    EXPECT_EQ(errno, ECHILD);
}

// Another thread of the test that forks children which go on without exec
// (a forked body, say), each living until the test lets it go. It forks
// while the test says a start is under way.
class ForksBeside {
public:
    ForksBeside() : thread_([this] { Fork(); }) {}
    ~ForksBeside()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
        Release();
    }
    ForksBeside(const ForksBeside&) = delete;
    ForksBeside& operator=(const ForksBeside&) = delete;

    // Forks while on.
    void Forking(bool on)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            forking_ = on;
        }
        changed_.notify_all();
    }
    // How many forks have begun, and how many fork() calls have returned.
    size_t Begun() const { return begun_.load(); }
    size_t Done() const { return done_.load(); }

    // Kills and reaps the children forked so far.
    void Release()
    {
        std::vector<pid_t> children;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            children.swap(children_);
        }
        changed_.notify_all();
        for (const pid_t child : children)
            ::kill(child, SIGKILL);
        for (const pid_t child : children) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

private:
    // A bound on the children of one start (a start that waited out its
    // patience would otherwise see hundreds forked).
    static constexpr size_t kAtOnce = 32;

    void Fork()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return stop_ || (forking_ && children_.size() < kAtOnce); });
                if (stop_)
                    return;
            }
            ++begun_;
            const pid_t child = ruvi_test::ForkEndingWithThread();
            if (child == 0) {
                for (;;)
                    ::pause();
            }
            ++done_;
            if (child < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            children_.push_back(child);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool forking_ = false;
    std::vector<pid_t> children_;
    std::atomic<size_t> begun_{0};
    std::atomic<size_t> done_{0};
    std::thread thread_;
};

// A start learns that its child reached its exec from nothing another
// thread's child can hold: while another thread forks children that go on
// without exec, every start of a program that runs succeeds, and none waits
// for those children. They live until the start in progress has returned,
// so a start that waited for one would wait out the exec patience, lowered
// here far below their lives, and fail with ETIMEDOUT.
TEST_F(ChildLifetimeTest, AStartNeitherWaitsForNorFailsByWhatAnotherThreadForks)
{
    struct Patience {
        const int saved = ruvi_test::child_lifetime_detail::exec_patience_ms;
        Patience() { ruvi_test::child_lifetime_detail::exec_patience_ms = 500; }
        ~Patience() { ruvi_test::child_lifetime_detail::exec_patience_ms = saved; }
    } patience;
    // What a start that fails says goes to the test's folder.
    const int saved_error = ::dup(STDERR_FILENO);
    ASSERT_GE(saved_error, 0);
    const std::string errors = dir_ + "/errors.txt";
    const int file = StandardErrorTo(errors);
    std::vector<std::string> failures;
    int beside = 0;
    {
        ForksBeside forks;
        char* const program[] = {const_cast<char*>("/bin/true"), nullptr};
        for (int start = 0; start < 40; ++start) {
            const size_t done_before = forks.Done();
            forks.Forking(true);
            pid_t pid = -1;
            const int error = ruvi_test::SpawnEndingWithThread(&pid, program[0], program);
            // A fork of the other thread's was under way during this start.
            if (forks.Begun() > done_before)
                ++beside;
            forks.Forking(false);
            int status = -1;
            const bool ended = pid > 0 && ruvi_test::WaitFor(
                                              [&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                              ruvi_test::kLeastPatience);
            if (pid > 0 && !ended) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
            if (error != 0)
                failures.push_back("start " + std::to_string(start) + ": " + std::strerror(error));
            else if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                failures.push_back("start " + std::to_string(start) + ": /bin/true " + DescribeStatus(status));
            forks.Release();
        }
    }
    ::dup2(saved_error, STDERR_FILENO);
    ::close(saved_error);
    if (file >= 0)
        ::close(file);
    std::string failed;
    for (const std::string& failure : failures)
        failed += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of 40 starts failed:\n" << failed << ReadFile(errors);
    EXPECT_GT(beside, 0) << "the other thread never forked while a program was started: nothing was tried";
}

// A program that cannot run is told to the caller with its reason, and its
// child is reaped: whether exec fails or what the child prepares before it.
TEST_F(ChildLifetimeTest, AProgramThatCannotRunIsReportedWithItsReason)
{
    char* const missing[] = {const_cast<char*>("/nonexistent/program"), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(ruvi_test::SpawnEndingWithThread(&pid, missing[0], missing), ENOENT);
    EXPECT_EQ(pid, -1);

    char* const sleeper[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
    pid_t started = -1;
    const int error = ruvi_test::SpawnEndingWithThread(
        &pid, sleeper[0], sleeper, environ,
        [] {
            errno = EACCES;
            return false;
        },
        [&started](pid_t child) { started = child; });
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(pid, -1);
    ASSERT_GT(started, 0) << "the parent was not told of the child";
    errno = 0;
    EXPECT_EQ(::waitpid(started, nullptr, WNOHANG), -1) << "the child was not reaped";
    EXPECT_EQ(errno, ECHILD);

    ruvi_test::ChildProcess daemon;
    const ::testing::AssertionResult result =
        daemon.Start("/nonexistent/program", {}, "/usr/bin:/bin", dir_ + "/output.txt");
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("No such file"), std::string::npos) << result.message();
}

// Someone hunting an unsteady test may end it by a match on its program's
// name in the command lines of all processes: the keeper must not be among
// what that matches, or it dies with the test and keeps nothing.
TEST_F(ChildLifetimeTest, TheKeeperDoesNotCarryTheTestProgramsName)
{
    const pid_t keeper = ruvi_test::child_lifetime_detail::KeeperOfThisProcess().pid;
    ASSERT_GT(keeper, 0);
    const auto command_line = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::replace(text.begin(), text.end(), '\0', ' ');
        return text;
    };
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    ASSERT_NE(command_line("/proc/self/cmdline").find(program), std::string::npos);
    // Until its exec has finished, the keeper reads as a copy of the test.
    const std::string keeper_dir = "/proc/" + std::to_string(keeper);
    std::string keepers;
    ruvi_test::WaitFor(
        [&] {
            std::error_code error;
            if (std::filesystem::read_symlink(keeper_dir + "/exe", error).filename() == program)
                return false;
            keepers = command_line(keeper_dir + "/cmdline");
            return !keepers.empty();
        },
        ruvi_test::kLeastPatience);
    ASSERT_FALSE(keepers.empty()) << "the keeper " << keeper << " has not started a program of its own";
    EXPECT_EQ(keepers.find(program), std::string::npos) << keepers;
}

// The race of a parent that ends between fork and DieWithParent: the child
// would never get the signal, so it ends at once by itself.
TEST_F(ChildLifetimeTest, AChildWhoseParentEndedBeforeItAskedEndsAtOnce)
{
    int outcome[2];
    ASSERT_EQ(::pipe2(outcome, O_CLOEXEC), 0);
    // The child goes on only once the stand-in has been reaped, so that it
    // has been handed to a new parent: the test holds the gate's write end
    // until then.
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    StandIn stand_in;
    ASSERT_TRUE(stand_in.Start([&] {
        ::close(gate[1]);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            char byte = 0;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ruvi_test::DieWithParent(parent);
            ssize_t ignored = ::write(outcome[1], "went on", 7);
            (void)ignored;
            ::_exit(0);
        }
        return std::vector<pid_t>{child};
    }));
    ::close(outcome[1]);
    ::close(gate[0]);
    stand_in.Kill();
    ::close(gate[1]);
    // The pipe ends when the child has ended; anything in it means the child went on.
    char said[16] = {};
    const size_t got = ReadUntilEnd(outcome[0], said, sizeof said, ruvi_test::kLeastPatience);
    ::close(outcome[0]);
    EXPECT_EQ(std::string(said, got), "");
    EXPECT_TRUE(AllEnd(stand_in.started()));
}

// TMPDIR for a scope, put back as it was at its end.
class TmpdirForAScope {
public:
    explicit TmpdirForAScope(const std::string& value)
    {
        const char* before = std::getenv("TMPDIR");
        had_ = before != nullptr;
        if (had_)
            before_ = before;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirForAScope()
    {
        if (had_)
            ::setenv("TMPDIR", before_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TmpdirForAScope(const TmpdirForAScope&) = delete;
    TmpdirForAScope& operator=(const TmpdirForAScope&) = delete;

private:
    bool had_ = false;
    std::string before_;
};

// A folder that cannot be made (TMPDIR names none) fails the test that asked
// for it, with the reason, before it can build a path on "": by an exception
// where GoogleTest catches it, and in a forked child, where an exception
// would run the rest of the tests in a copy of the program, by the child's
// end with the reason on standard error.
TEST_F(ChildLifetimeTest, AFolderThatCannotBeMadeFailsTheTestWithTheReason)
{
    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    const Case cases[] = {
        {"MakeTempDir", [] { return ruvi_test::MakeTempDir("never-"); }},
        {"ScopedTempDir", [] { return ruvi_test::ScopedTempDir("never-").path(); }},
    };
    const std::string missing = dir_ + "/missing";
    const std::string reason = "cannot make a temporary folder under " + missing + ": No such file or directory";
    const std::string errors = dir_ + "/errors.txt";
    const TmpdirForAScope tmpdir(missing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string made;
        std::string said;
        try {
            made = c.make();
        } catch (const std::system_error& error) {
            said = error.what();
        }
        EXPECT_EQ(made, "");
        EXPECT_EQ(said, reason);

        const ForkedRun run = RunForked([&](int report) {
            if (StandardErrorTo(errors) < 0)
                return 2;
            const std::string path = c.make();
            Say(report, "went on with \"" + path + "\"");
            return 0;
        });
        EXPECT_EQ(run.said, "");
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << DescribeStatus(run.status);
        EXPECT_EQ(ReadFile(errors), "ruvi_test: " + reason + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Whether path is the root of a mount: told by the kernel itself, not by the
// mount table the removals read.
bool IsMountRoot(const std::string& path)
{
    struct statx about {};
    return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &about) == 0 &&
           (about.stx_attributes & about.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
}

// What a folder holds, each path from it on, sorted and joined by ", ": a
// mount point below it is named, not entered. "gone" when it is no folder.
std::string WhatIsLeftIn(const std::string& folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)))
        return "gone";
    std::vector<std::string> names;
    const std::function<void(const std::string&)> walk = [&](const std::string& below) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder + below, ignored)) {
            const std::string name = below + "/" + entry.path().filename().string();
            names.push_back(name.substr(1));
            if (std::filesystem::is_directory(entry.symlink_status(ignored)) && !IsMountRoot(folder + name))
                walk(name);
        }
    };
    walk("");
    std::sort(names.begin(), names.end());
    std::string said;
    for (const std::string& name : names)
        said += (said.empty() ? "" : ", ") + name;
    return said.empty() ? "empty" : said;
}

// What a stand-in mounts in its folder: the source (a folder of the test's
// under base) at the target (a path in the folder; "" the folder itself).
struct Mount {
    const char* source;
    const char* target;
};

// Who removes a folder with mounts in it.
enum class Remover {
    kKeeper,         // the keeper, once the stand-in is killed
    kRemoveTempDir,  // RemoveTempDir; then the stand-in takes the mounts off and is killed
};

// In the first process of a PID namespace with its own /proc and mounts: a
// stand-in test makes a folder (under base/tmp) with a file and folders in
// it, mounts folders of base there (each with a file "kept", "source" also
// with a folder "in\ner"), and the folder is removed as the case says. Says
// what is left in the folder and whether the mounted folders are whole; for
// RemoveTempDir, also what the keeper did with what it left once the mounts
// were gone.
int MountsInAFolder(int report, const std::string& base, const std::vector<Mount>& mounts, Remover remover)
{
    std::error_code error;
    for (const char* source : {"source", "inner"}) {
        std::filesystem::create_directories(base + "/" + source, error);
        std::ofstream(base + "/" + source + "/kept") << source;
    }
    std::filesystem::create_directories(base + "/source/in\\ner", error);
    std::filesystem::create_directories(base + "/tmp", error);
    const auto whole = [&base] {
        return ReadFile(base + "/source/kept") == "source" && ReadFile(base + "/inner/kept") == "inner" &&
               std::filesystem::is_directory(base + "/source/in\\ner");
    };
    int told[2];
    int go_on[2];
    if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(go_on, O_CLOEXEC) != 0)
        return 1;
    const pid_t test = ::fork();
    if (test == 0) {
        ::close(told[0]);
        ::close(go_on[1]);
        ::setenv("TMPDIR", (base + "/tmp").c_str(), 1);
        const std::string path = ruvi_test::MakeTempDir("mounts-");
        std::error_code ignored;
        std::filesystem::create_directories(path + "/sub/deeper", ignored);
        std::filesystem::create_directories(path + "/other", ignored);
        std::ofstream(path + "/file") << "file";
        std::ofstream(path + "/sub/deeper/inner") << "inner";
        bool mounted = true;
        for (const Mount& mount : mounts) {
            const std::string target = path + (mount.target[0] != '\0' ? "/" : "") + mount.target;
            std::filesystem::create_directories(target, ignored);
            mounted = mounted && ::mount((base + "/" + mount.source).c_str(), target.c_str(), nullptr, MS_BIND,
                                         nullptr) == 0;
        }
        if (mounted && remover == Remover::kRemoveTempDir)
            ruvi_test::RemoveTempDir(path);
        const pid_t pids[2] = {mounted ? ::getpid() : -1, ruvi_test::child_lifetime_detail::KeeperOfThisProcess().pid};
        const uint32_t length = static_cast<uint32_t>(path.size());
        ssize_t ignored_size = ::write(told[1], pids, sizeof pids);
        ignored_size = ::write(told[1], &length, sizeof length);
        ignored_size = ::write(told[1], path.data(), path.size());
        // Told to go on: the mounts come off, the last first.
        char byte = 0;
        if (::read(go_on[0], &byte, 1) == 1) {
            for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount)
                ::umount2((path + (mount->target[0] != '\0' ? "/" : "") + mount->target).c_str(), 0);
            ignored_size = ::write(told[1], "u", 1);
        }
        (void)ignored_size;
        for (;;)
            ::pause();
    }
    ::close(told[1]);
    ::close(go_on[0]);
    pid_t pids[2] = {-1, -1};
    uint32_t length = 0;
    bool reported = test > 0 && ReadUntilEnd(told[0], pids, sizeof pids, ruvi_test::kLeastPatience) == sizeof pids &&
                    ReadUntilEnd(told[0], &length, sizeof length, ruvi_test::kLeastPatience) == sizeof length &&
                    length > 0 && length < 4096;
    std::string path(reported ? length : 0, '\0');
    reported = reported && ReadUntilEnd(told[0], path.data(), path.size(), ruvi_test::kLeastPatience) == path.size();
    const pid_t keeper = pids[1];
    if (!reported || pids[0] <= 0 || keeper <= 0) {
        ::close(told[0]);
        ::close(go_on[1]);
        Say(report, pids[0] == -1 && reported ? "mount: the stand-in could not bind its folders" : "no folder made");
        return pids[0] == -1 && reported ? kCannotHere : 1;
    }
    std::string said;
    if (remover == Remover::kRemoveTempDir) {
        said = "RemoveTempDir left: " + WhatIsLeftIn(path) + (whole() ? "; sources whole" : "; sources emptied");
        char byte = 0;
        const bool off = ::write(go_on[1], "g", 1) == 1 &&
                         ReadUntilEnd(told[0], &byte, 1, ruvi_test::kLeastPatience) == 1;
        if (!off)
            said += "; the mounts did not come off";
    }
    ::close(told[0]);
    ::close(go_on[1]);
    ::kill(test, SIGKILL);
    while (::waitpid(test, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!ReapUntilEnded(keeper)) {
        Say(report, "the keeper did not end");
        return 1;
    }
    said += (said.empty() ? "" : "; ") + std::string("the keeper left: ") + WhatIsLeftIn(path) +
            (whole() ? "; sources whole" : "; sources emptied");
    Say(report, said);
    return 0;
}

// Neither the keeper nor RemoveTempDir enters what is mounted in a folder of
// the test's, as a forked child that made a mount namespace of its own before
// its first call might mount in it: a bind mount of a folder on the same file
// system, which --one-file-system and remove_all would enter and empty. Each
// mount point stays with what is in it, and the folders on the way to it;
// the rest goes. A folder RemoveTempDir could not remove whole stays the
// keeper's, which removes it once the mounts are gone.
TEST_F(ChildLifetimeTest, NoRemovalEntersWhatIsMountedInAFolder)
{
    struct Case {
        const char* name;
        std::vector<Mount> mounts;
        Remover remover;
        const char* said;
    };
    const Case cases[] = {
        {"a folder bound below, the keeper",
         {{"source", "sub/a mount"}},
         Remover::kKeeper,
         "the keeper left: sub, sub/a mount; sources whole"},
        {"a mount on a mount, the keeper",
         {{"source", "sub/b mount"}, {"inner", "sub/b mount/in\\ner"}},
         Remover::kKeeper,
         "the keeper left: sub, sub/b mount; sources whole"},
        {"the folder itself, the keeper",
         {{"source", ""}},
         Remover::kKeeper,
         "the keeper left: in\\ner, kept; sources whole"},
        {"a folder bound below, RemoveTempDir",
         {{"source", "sub/a mount"}},
         Remover::kRemoveTempDir,
         "RemoveTempDir left: sub, sub/a mount; sources whole; the keeper left: gone; sources whole"},
        {"a mount on a mount, RemoveTempDir",
         {{"source", "sub/b mount"}, {"inner", "sub/b mount/in\\ner"}},
         Remover::kRemoveTempDir,
         "RemoveTempDir left: sub, sub/b mount; sources whole; the keeper left: gone; sources whole"},
        {"the folder itself, RemoveTempDir",
         {{"source", ""}},
         Remover::kRemoveTempDir,
         "RemoveTempDir left: in\\ner, kept; sources whole; the keeper left: gone; sources whole"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir_ + "/mounts " + std::to_string(++index);
        const std::vector<Mount>& mounts = c.mounts;
        const Remover remover = c.remover;
        const ForkedRun run = RunInPidNamespace(
            true, [&base, &mounts, remover](int report) { return MountsInAFolder(report, base, mounts, remover); });
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == kCannotHere)
            GTEST_SKIP() << run.said;
        EXPECT_EQ(run.said, c.said) << DescribeStatus(run.status);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << DescribeStatus(run.status);
    }
}

// Whether the process is in a call that sends on a socket, as
// /proc/<pid>/syscall shows it.
bool InASend(pid_t pid)
{
    const std::string call = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    const long number = std::strtol(call.c_str(), nullptr, 10);
    if (call.empty() || call.compare(0, 7, "running") == 0)
        return false;
#ifdef SYS_socketcall
    if (number == SYS_socketcall)
        return true;
#endif
    return number == SYS_sendto || number == SYS_sendmsg;
}

// The children of a process, each "PID STATE".
std::vector<std::string> ChildrenOf(pid_t parent)
{
    std::vector<std::string> children;
    for (const pid_t pid : AllProcesses()) {
        const std::vector<std::string> fields = StatFields(pid);
        if (fields.size() > 2 && fields[2] == std::to_string(parent))
            children.push_back(std::to_string(pid) + " " + fields[1]);
    }
    return children;
}

// How a kept group comes to its release.
enum class Release {
    kKill,   // ChildProcess::Kill of a running program
    kUnrun,  // ChildProcess::Start of a program that cannot run
};

// A kept group's leader is never reaped before ReleaseGroup: the number may
// be another's from the reap on. A stand-in's words to its keeper go into a
// datagram socket of this test's, which it fills but for the words before the
// release, so that the release waits in its send; then the stand-in's
// program, its only child, must still be there, a zombie holding the number.
TEST_F(ChildLifetimeTest, AKeptGroupIsReleasedBeforeItsLeaderIsReaped)
{
    struct Case {
        const char* name;
        Release release;
    };
    const Case cases[] = {
        {"Kill", Release::kKill},
        {"a program that cannot run", Release::kUnrun},
    };
    const std::string dir = dir_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int words[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, words), 0);
        int filled[2];
        ASSERT_EQ(::pipe2(filled, O_CLOEXEC), 0);
        int room[2];
        ASSERT_EQ(::pipe2(room, O_CLOEXEC), 0);
        const Release release = c.release;
        const pid_t stand_in = ruvi_test::ForkEndingWithThread();
        if (stand_in == 0) {
            // Its words go to the test's socket; its own keeper, whose end of
            // the socket to it closes so, ends at once with nothing kept.
            const int keeper = ruvi_test::child_lifetime_detail::KeeperOfThisProcess().fd;
            if (keeper < 0 || ::dup2(words[1], keeper) < 0 || ::fcntl(keeper, F_SETFD, FD_CLOEXEC) != 0)
                ::_exit(1);
            const auto fill = [keeper] {
                while (::send(keeper, "-0", 2, MSG_DONTWAIT | MSG_NOSIGNAL) == 2) {
                }
            };
            ruvi_test::ChildProcess program;
            if (release == Release::kKill) {
                if (!program.Start("/bin/sleep", {"600"}, "/usr/bin:/bin", dir + "/output.txt"))
                    ::_exit(1);
                fill();
                Say(filled[1], "f");
                program.Kill();
            } else {
                fill();
                Say(filled[1], "f");
                // The test takes one word out: room for the keeping only.
                char byte = 0;
                if (::read(room[0], &byte, 1) != 1)
                    ::_exit(1);
                (void)program.Start("/nonexistent/program", {}, "/usr/bin:/bin", dir + "/output.txt");
            }
            ::_exit(0);
        }
        ASSERT_GT(stand_in, 0);
        char byte = 0;
        const bool ready = ReadUntilEnd(filled[0], &byte, 1, ruvi_test::kLeastPatience) == 1;
        if (ready && release == Release::kUnrun) {
            char word[64];
            EXPECT_GT(::recv(words[0], word, sizeof word, 0), 0);
            Say(room[1], "r");
        }
        // In the send, and so in it again a moment later: waiting there.
        const bool waiting = ready && ruvi_test::WaitFor(
                                          [stand_in] {
                                              if (!InASend(stand_in))
                                                  return false;
                                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                              return InASend(stand_in);
                                          },
                                          ruvi_test::kLeastPatience);
        std::vector<std::string> children;
        // The program that did not run ends at once; the killed one soon.
        ruvi_test::WaitFor(
            [&] {
                children = ChildrenOf(stand_in);
                return children.empty() || (children.size() == 1 && children[0].back() == 'Z');
            },
            ruvi_test::kLeastPatience);
        ::kill(stand_in, SIGKILL);
        while (::waitpid(stand_in, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(words[0]);
        ::close(words[1]);
        for (const int fd : {filled[0], filled[1], room[0], room[1]})
            ::close(fd);
        EXPECT_TRUE(waiting) << "the stand-in never waited in a send";
        EXPECT_EQ(children.size(), 1u) << "the leader was reaped before its group was released";
        if (children.size() == 1) {
            EXPECT_EQ(children[0].back(), 'Z') << children[0];
        }
    }
}

}  // namespace
