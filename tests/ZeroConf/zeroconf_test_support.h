// Real DNS-SD peers for the layer's tests: avahi-daemon with a D-Bus of its
// own, or a name server, inside namespaces the test makes. Nothing of the
// machine's /run or /etc is touched: /run is a fresh tmpfs in a private mount
// namespace, and every configuration file lives in a temporary directory.
#pragma once

#include <sys/mount.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZeroConfDnsSd.h"
#include "child_lifetime.h"
#include "daemon_process.h"
#include "netns_fixture.h"

namespace zeroconf_test {

// A folder of the test's, removed with ruvi_test::RemoveTempDir.
inline std::string MakeTempDir(const std::string& tag)
{
    return ruvi_test::MakeTempDir("ruvi-" + tag + "-");
}

inline bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Moves the calling thread into a new network namespace and a private mount
// namespace with a fresh tmpfs on /run, and back again.
class PrivateNamespaces {
public:
    // False with the reason when the system does not allow it.
    bool Enter(std::string* reason)
    {
        if (!scope_.Enter(reason))
            return false;
        const ::testing::AssertionResult mounted = scope_.MountTmpfs("/run");
        if (!mounted) {
            *reason = mounted.message();
            return false;
        }
        MakeRunDirectories();
        return true;
    }

    // For a forked child that has its own namespaces already.
    static bool PrepareRun(std::string* reason)
    {
        // Without this the mounts below would reach the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
            *reason = ruvi_test::SystemErrorText("mount", errno);
            return false;
        }
        MakeRunDirectories();
        return true;
    }

    // Harmless when nothing was entered.
    ::testing::AssertionResult Leave() { return scope_.Leave(); }

private:
    static void MakeRunDirectories()
    {
        ::mkdir("/run/dbus", 0755);
        ::mkdir("/run/avahi-daemon", 0755);
    }

    ruvi_test::NetnsScope scope_;
};

// A fixture's SetUp: namespaces of the test's own with loopback up, or a
// skip where the machine allows none. A skip or a failure here returns from
// this function alone, so SetUp checks for either before it goes on.
inline void EnterOwnNamespaces(PrivateNamespaces& namespaces)
{
    std::string reason;
    if (!namespaces.Enter(&reason)) {
        GTEST_SKIP() << "namespaces are not available: " << reason;
    }
    ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "set", "lo", "up"}));
}

// In the calling thread's network namespace: a veth pair whose end carries
// address (with its prefix) and whose peer stays bare, both up, so that a
// daemon advertising on end has a running link to announce on.
inline ::testing::AssertionResult AddVethPair(const std::string& end, const std::string& peer,
                                              const std::string& address)
{
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ip", "link", "add", end, "type", "veth", "peer", "name", peer},
          std::vector<std::string>{"ip", "address", "add", address, "dev", end},
          std::vector<std::string>{"ip", "link", "set", end, "up"},
          std::vector<std::string>{"ip", "link", "set", peer, "up"}}) {
        ::testing::AssertionResult ran = ruvi_test::RunProgram(command);
        if (!ran)
            return ran;
    }
    return ::testing::AssertionSuccess();
}

// A D-Bus system bus and avahi-daemon in the calling thread's namespaces
// (which must have their own /run), advertising only on one interface.
class AvahiPeer {
public:
    ~AvahiPeer() { Stop(); }

    ::testing::AssertionResult Start(const std::string& dir, const std::string& hostName,
                                     const std::string& interface)
    {
        const std::string conf = dir + "/avahi-daemon.conf";
        conf_ = conf;
        dir_ = dir;
        WriteFile(conf, "[server]\nhost-name=" + hostName + "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" +
                            interface +
                            "\nenable-dbus=yes\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
                            "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\n"
                            "publish-workstation=no\n");
        ::testing::AssertionResult result = dbus_.Start("/usr/bin/dbus-daemon", {"--system", "--nofork", "--nopidfile"},
                                                        "/usr/bin:/bin", dir + "/dbus.log");
        if (!result)
            return result;
        if (!ruvi_test::WaitFor([] { return std::filesystem::exists("/run/dbus/system_bus_socket"); }))
            return ::testing::AssertionFailure() << "no system bus socket\n" << dbus_.Output();
        return avahi_.Start("/usr/sbin/avahi-daemon", {"-f", conf, "--no-drop-root", "--no-chroot", "--no-rlimits"},
                            "/usr/bin:/bin:/usr/sbin:/sbin", dir + "/avahi.log");
    }

    void Stop()
    {
        if (avahi_.Running()) {
            // SIGTERM: the daemon says goodbye for its records before it
            // ends; a paused one hears it once it runs again.
            avahi_.Signal(SIGTERM);
            avahi_.Signal(SIGCONT);
            avahi_.WaitForExit(nullptr, ruvi_test::kLeastPatience);
        }
        avahi_.Kill();
        dbus_.Kill();
    }

    // Ends the daemon at once, without goodbyes: a host that lost power.
    void Kill() { avahi_.Kill(); }

    // The daemon stops where it stands (SIGSTOP): on the bus, but answering
    // nothing, so that a client's call waits out D-Bus's time-out. Resume
    // lets it go on.
    ::testing::AssertionResult Pause() { return avahi_.Signal(SIGSTOP); }
    ::testing::AssertionResult Resume() { return avahi_.Signal(SIGCONT); }

    // avahi-daemon alone stops (SIGTERM) and starts again on the same bus,
    // as a supervisor restarts it; its clients lose their connection.
    ::testing::AssertionResult RestartDaemon()
    {
        if (!avahi_.Running())
            return ::testing::AssertionFailure() << "avahi-daemon is not running";
        ::testing::AssertionResult result = avahi_.Signal(SIGTERM);
        if (result)
            result = avahi_.WaitForExit(nullptr, ruvi_test::kLeastPatience);
        avahi_.Kill();
        if (!result)
            return result;
        return avahi_.Start("/usr/sbin/avahi-daemon", {"-f", conf_, "--no-drop-root", "--no-chroot", "--no-rlimits"},
                            "/usr/bin:/bin:/usr/sbin:/sbin", dir_ + "/avahi-restarted.log");
    }

    std::string Log() const { return avahi_.Output(); }

private:
    std::string conf_;
    std::string dir_;
    ruvi_test::ChildProcess dbus_;
    ruvi_test::ChildProcess avahi_;
};

// A reference that is deallocated however the test ends, so that a failed
// assertion leaves no operation behind for the next test.
struct RefGuard {
    RefGuard() = default;
    RefGuard(const RefGuard&) = delete;
    RefGuard& operator=(const RefGuard&) = delete;
    ~RefGuard() { Reset(); }
    void Reset()
    {
        DNSServiceRefDeallocate(ref);
        ref = nullptr;
    }
    DNSServiceRef ref = nullptr;
};

// Runs DNSServiceProcessResult on ref whenever its descriptor is readable
// until done() holds or the time end passes.
inline bool PumpUntilTime(DNSServiceRef ref, const std::function<bool()>& done,
                          std::chrono::steady_clock::time_point end)
{
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        const int fd = DNSServiceRefSockFD(ref);
        if (fd < 0)
            return false;
        fd_set read_set;
        FD_ZERO(&read_set);
        FD_SET(fd, &read_set);
        timeval wait{0, 100000};
        if (::select(fd + 1, &read_set, nullptr, nullptr, &wait) > 0 &&
            DNSServiceProcessResult(ref) != kDNSServiceErr_NoError)
            return false;
    }
    return true;
}

// The same until the limit (see ruvi_test::Patience) passes.
inline bool PumpUntil(DNSServiceRef ref, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = ruvi_test::kLeastPatience)
{
    return PumpUntilTime(ref, done, std::chrono::steady_clock::now() + ruvi_test::Patience(limit));
}

// The same within a deadline, which is never raised: done() must hold by
// then, not only after a call that ran past it.
inline bool PumpUntil(DNSServiceRef ref, const std::function<bool()>& done, ruvi_test::Deadline deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline.limit;
    return PumpUntilTime(ref, done, end) && std::chrono::steady_clock::now() <= end;
}

// Retries a call that needs the daemon until it has come up: a daemon just
// started, on a busy machine, gets the suites' patience like anything else a
// daemon will do.
inline DNSServiceErrorType RetryWhileStarting(const std::function<DNSServiceErrorType()>& call)
{
    const auto give_up = std::chrono::steady_clock::now() + ruvi_test::kLeastPatience;
    DNSServiceErrorType error = call();
    while (error == kDNSServiceErr_ServiceNotRunning && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        error = call();
    }
    return error;
}

}  // namespace zeroconf_test
