// The OCP.1 network object advertised through the real DNS-SD layer and a
// real avahi-daemon: "_oca._tcp" appears in "local." under the device's name
// with the port the plain listener got, goes when the network shuts down, and
// comes back under a name given meanwhile with the real port when it starts.
//
// The device runs in a forked child: namespaces can only be entered by a
// process with one thread, and this test program already runs the TLS
// handshake thread. The child reports each step as a line on a pipe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Service.h"
#include "LinuxOcp1Socket.h"
#include "OcaBlock.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaNetworkManager.h"
#include "OcaSecurityManager.h"
#include "OcfHostInterface.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "Ocp1Network.h"
#include "ZeroConf/zeroconf_test_support.h"
#include "fake_ocf_host.h"
#include "ocp1_test_networks.h"

namespace {

// The child exits with this status when its environment cannot host the test. It differs from 0
// (passed) and 1 (failed), so the parent can turn it into a GoogleTest skip.
constexpr int kSkipped = 77;
constexpr char kDeviceName[] = "Ruvi OCA Test";

class AvahiFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override { return new LinuxOcp1Socket(); }
    IOcp1Service* CreateRegistrationService() const override { return new LinuxOcp1Service(); }
    // The test browses by calling DNSServiceBrowse itself, so no browser object is handed out
    // here.
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t) const override { return nullptr; }
    IOcp1Network* CreateNetworkObject() const override { return new ocp1_test::QuietHostNetwork(); }
};

// One entry per browse callback. The vector of these is a history and not a picture of what is
// present now: a service that comes and goes leaves two entries, which differ in their flags.
struct BrowseEvent
{
    DNSServiceFlags flags;
    std::string name;
};

// Runs while the browse reference is being pumped. The context is the events vector of
// RunAdvertisingDevice, passed by address.
void OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char* name,
              const char*, const char*, void* context)
{
    if (error == kDNSServiceErr_NoError) {
        static_cast<std::vector<BrowseEvent>*>(context)->push_back({flags, name});
    }
}

struct ResolveResult
{
    // Set only by a successful answer, and the condition the pump waits for, so port and txt are
    // read only after it is true.
    bool done = false;
    uint16_t port = 0;
    std::string txt;
};

void OnResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*, const char*,
               uint16_t port, uint16_t txtLength, const unsigned char* txt, void* context)
{
    auto* result = static_cast<ResolveResult*>(context);
    if (error == kDNSServiceErr_NoError) {
        result->done = true;
        // DNS-SD hands the port over in network byte order. Port 9000 is 0x2328; read unconverted
        // on a little-endian machine it would be 0x2823, which is 10275, and the comparison with
        // the listener's port would fail.
        result->port = ntohs(port);
        // The record consists of length-prefixed strings and has no terminating zero, so the
        // length has to be given.
        result->txt.assign(reinterpret_cast<const char*>(txt), txtLength);
    }
}

// The child's side: every line it writes ends up in the test's output.
class Report
{
public:
    explicit Report(int fd) : m_fd(fd) {}
    // Fail and Skip return the exit status that belongs to the message, so the device code can
    // write its reason and leave in one return statement.
    int Fail(const std::string& text) { return Say(text, 1); }
    int Skip(const std::string& text) { return Say(text, kSkipped); }
    void Note(const std::string& text) { Say(text, 0); }

private:
    // The code comes back whether or not the write worked: a lost line costs only the explanation,
    // because the verdict travels in the exit status.
    int Say(const std::string& text, int code)
    {
        const std::string line = text + "\n";
        if (write(m_fd, line.data(), line.size()) < 0) {
            return code;
        }
        return code;
    }
    int m_fd;
};

// Looks through the whole history, so an "added" match for a name stays true even after that
// service has gone. That is why the return after the restart is checked under a new name: the old
// one would match at once.
bool Found(const std::vector<BrowseEvent>& events, bool added, const std::string& name = kDeviceName)
{
    for (const BrowseEvent& event : events) {
        // Comparing with 0 first turns the masked flag into a bool, which can then be compared
        // with the wanted direction. An event without the Add flag is a removal.
        if (event.name == name && ((event.flags & kDNSServiceFlagsAdd) != 0) == added) {
            return true;
        }
    }
    return false;
}

// The device's whole life, returning the child's exit status: 0, 1 or kSkipped. The steps build on
// each other: the namespaces come before the links, the links before the daemon that is given zc0,
// and the daemon before the network that advertises through it.
int RunAdvertisingDevice(Report& report)
{
    // Without the privilege to create namespaces this fails, which says nothing about the network
    // object, so it is a skip. From here on the links and mounts are the child's own.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return report.Skip("namespaces are not available: " + ruvi_test::SystemErrorText("unshare", errno));
    }
    std::string reason;
    if (!zeroconf_test::PrivateNamespaces::PrepareRun(&reason)) {
        return report.Skip("no private /run: " + reason);
    }
    // A new network namespace has only a loopback interface, and that one is down. A veth end has
    // a carrier only while its peer is up too, so zc1 is raised although it gets no address.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
          std::vector<std::string>{"ip", "link", "add", "zc0", "type", "veth", "peer", "name", "zc1"},
          std::vector<std::string>{"ip", "address", "add", "10.78.0.1/24", "dev", "zc0"},
          std::vector<std::string>{"ip", "link", "set", "zc0", "up"},
          std::vector<std::string>{"ip", "link", "set", "zc1", "up"}}) {
        const ::testing::AssertionResult ran = ruvi_test::RunProgram(command);
        if (!ran) {
            return report.Fail(ran.message());
        }
    }
    // A forked child: it says why through its report.
    const std::string dir = ruvi_test::TryMakeTempDir("ruvi-oca-avahi-");
    if (dir.empty()) {
        return report.Fail(ruvi_test::TempDirFailure(errno));
    }
    zeroconf_test::AvahiPeer daemon;
    const ::testing::AssertionResult started = daemon.Start(dir, "ruvi-oca", "zc0");
    if (!started) {
        return report.Fail(started.message());
    }

    fake_ocf::Factory ocf;
    AvahiFactory host;
    if (!OcfHostInterface::GetInstance()->Initialize(ocf, 0, 0, 0, 0) ||
        !Ocp1HostInterface::GetInstance()->Initialize(host, 0, 0, 0)) {
        return report.Fail("host interfaces did not initialise");
    }
    OcaDeviceManager::GetInstance()->Initialize();
    OcaNetworkManager::GetInstance()->Initialize();
    OcaSecurityManager::GetInstance()->Initialize();
    OcaCommandHandler::GetInstance()->Initialize(1024);

    // Browsing first also waits until the daemon answers.
    std::vector<BrowseEvent> events;
    // The callback writes to events through its address. The vector is declared before this guard
    // and is therefore destroyed after it.
    zeroconf_test::RefGuard browse;
    const DNSServiceErrorType browsing = zeroconf_test::RetryWhileStarting(
        [&] { return DNSServiceBrowse(&browse.ref, 0, 0, "_oca._tcp", "local.", OnBrowse, &events); });
    if (browsing != kDNSServiceErr_NoError) {
        return report.Fail("browse failed: " + std::to_string(browsing) + "\n" + daemon.Log());
    }

    Ocp1Network network(9000, true, OcaString("Ocp1Network"), Ocp1NetworkNodeID(OcaString(kDeviceName)),
                        Ocp1Network::SystemInterfaceList(), {"model=avahi"}, OcaString(), 0, 0);
    // The port can be asked for only after Startup has opened the listener, so the checks below
    // compare with GetBoundInsecurePort and not with a fixed number.
    if (!network.Initialize(0, 0, 0, 2048) || network.Startup() != OCASTATUS_OK) {
        return report.Fail("the network did not start");
    }
    report.Note("plain listener on port " + std::to_string(network.GetBoundInsecurePort()));
    // Pumping the reference runs OnBrowse, which fills events, and the condition then searches
    // them. On failure the daemon's log goes into the report, since the cause may lie there.
    if (!zeroconf_test::PumpUntil(browse.ref, [&] { return Found(events, true); }, std::chrono::seconds(30))) {
        return report.Fail("\"_oca._tcp\" never appeared\n" + daemon.Log());
    }
    ResolveResult resolved;
    zeroconf_test::RefGuard resolve;
    if (DNSServiceResolve(&resolve.ref, 0, 0, kDeviceName, "_oca._tcp", "local.", OnResolve, &resolved) !=
            kDNSServiceErr_NoError ||
        !zeroconf_test::PumpUntil(resolve.ref, [&] { return resolved.done; })) {
        return report.Fail("the service did not resolve");
    }
    if (resolved.port != network.GetBoundInsecurePort()) {
        return report.Fail("advertised port " + std::to_string(resolved.port));
    }
    // Each string is preceded by its length in one byte: "txtvers=1" has 9 characters,
    // "protovers=1" and "model=avahi" have 11 each (0x0b). Only the model entry was given to the
    // constructor; the comparison also fixes the order.
    const std::string txt = std::string("\x09") + "txtvers=1" + "\x0b" + "protovers=1" + "\x0b" + "model=avahi";
    if (resolved.txt != txt) {
        return report.Fail("TXT record " + resolved.txt);
    }
    report.Note("resolved to the listener's port with the TXT records");

    network.Shutdown();
    // Waits for an event without the Add flag. The earlier "added" entry is still in the list and
    // does not satisfy this.
    if (!zeroconf_test::PumpUntil(browse.ref, [&] { return Found(events, false); }, std::chrono::seconds(30))) {
        return report.Fail("the service stayed after shut-down");
    }

    // Renamed while stopped (as around a hand-over): nothing is advertised
    // with the closed listener's port 0; the new name comes with the real
    // port when the network starts again.
    constexpr char kNewName[] = "Ruvi OCA Renamed";
    if (network.SetIDAdvertised(Ocp1NetworkNodeID(OcaString(kNewName))) != OCASTATUS_OK ||
        network.Startup() != OCASTATUS_OK) {
        return report.Fail("the renamed network did not start again");
    }
    if (!zeroconf_test::PumpUntil(browse.ref, [&] { return Found(events, true, kNewName); },
                                  std::chrono::seconds(30))) {
        return report.Fail("the new name never appeared\n" + daemon.Log());
    }
    ResolveResult renamed;
    // A second reference and result are used, so the answer for the old name cannot pass as the
    // one for the new name.
    zeroconf_test::RefGuard resolveRenamed;
    if (DNSServiceResolve(&resolveRenamed.ref, 0, 0, kNewName, "_oca._tcp", "local.", OnResolve, &renamed) !=
            kDNSServiceErr_NoError ||
        !zeroconf_test::PumpUntil(resolveRenamed.ref, [&] { return renamed.done; })) {
        return report.Fail("the new name did not resolve");
    }
    // Zero is tested separately, because two zeros would count as equal and hide a listener that
    // has no port.
    if (renamed.port == 0 || renamed.port != network.GetBoundInsecurePort()) {
        return report.Fail("the new name advertises port " + std::to_string(renamed.port) + ", the listener has " +
                           std::to_string(network.GetBoundInsecurePort()));
    }
    report.Note("renamed while stopped: advertised with the real port after the start");
    network.Shutdown();
    network.Teardown();
    // The daemon was started in dir, so it is stopped before the directory is removed.
    daemon.Stop();
    ruvi_test::RemoveTempDir(dir);
    return 0;
}

TEST(Ocp1NetworkAvahi, PlainServiceAppearsGoesAtShutdownAndComesBackWithTheRealPort)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe out of the programs the child runs, such as ip.
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    const pid_t child = ruvi_test::ForkEndingWithThread();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        Report report(pipeFds[1]);
        // _exit: the child must not run the parent's exit handlers, which
        // would join threads that only the parent has.
        _exit(RunAdvertisingDevice(report));
    }
    // With the parent's copy of the write end closed, a read reports the end of the data once the
    // child has gone.
    close(pipeFds[1]);
    std::string lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // A blocking read would hold up the loop below, which also has to watch the child and the
    // deadline.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    pid_t ended = 0;
    // waitpid with WNOHANG gives 0 while the child still runs. The pipe is emptied during the
    // wait, since a child facing a full pipe would block in write and not finish.
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        char chunk[512];
        const ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got > 0) {
            lines.append(chunk, static_cast<size_t>(got));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Only the deadline leads here with 0. The second waitpid collects the killed child; ended
    // stays 0, so the assertion below still reports the timeout.
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    char chunk[4096];
    ssize_t got = 0;
    // Picks up lines written between the last read in the loop and the child's exit, which usually
    // include the reason for a failure.
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0) {
        lines.append(chunk, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    ASSERT_NE(0, ended) << "the device did not finish\n" << lines;
    // A child ended by a signal has no exit status, so this has to hold before WEXITSTATUS is
    // used.
    ASSERT_TRUE(WIFEXITED(status)) << lines;
    if (WEXITSTATUS(status) == kSkipped) {
        GTEST_SKIP() << lines;
    }
    EXPECT_EQ(0, WEXITSTATUS(status)) << lines;
}

}  // namespace
