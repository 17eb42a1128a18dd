// Shared pieces of the routing bridge's tests: a clock the test drives,
// recording stand-ins for the bridge's host scripts, the OCF logger's lines,
// the platform event queue drained and decoded, and a fixture that runs the
// real ruvid in a network namespace (ruvi_client/ruvid_program.h) with the
// host interfaces the bridge uses: the OCF host with a recording logger and
// the OCP.1 host with the real Linux network object over a link speed file of
// the test's own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Network.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceBinaryReader.h"
#include "OcfHostInterfaceEvents.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceLinuxFactory.h"
#include "VelinRuvi.h"
#include "VelinRuviInternal.h"
#include "child_lifetime.h"
#include "fake_ocf_host.h"
#include "host_program_log.h"
#include "platform_event_queue.h"
#include "ready_time.h"
#include "ruvi_client/ruvid_program.h"
#include "ruvid_link_services.h"

namespace velin_ruvi_test {

// Uptime and ticks stand still until the test moves them; sleeps are real
// (they are short) but move nothing, and are counted.
class TestClock : public IVelinRuviClock
{
public:
    bool GetUptimeSeconds(uint32_t& seconds) override
    {
        seconds = uptime.load();
        return true;
    }
    uint32_t GetTickCount() override { return ticks.load(); }
    void Sleep(uint32_t ms) override
    {
        ++sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    void Advance(uint32_t seconds)
    {
        uptime += seconds;
        ticks += seconds * 1000u;
    }

    std::atomic<uint32_t> uptime{1000};
    std::atomic<uint32_t> ticks{5000};
    std::atomic<uint32_t> sleeps{0};
};

// The waits the bridge counts itself: a select of its wrapper asked to wait
// for the daemon longer than the run loop's own poll (GetDaemonWaits), and a
// sleep on its clock. A step that must not wait leaves both as they were,
// however short the wait. Not every hold of the main loop is counted: the
// diagnostics view's query runs its status script there by design, and a wait
// through any other call is not seen; so every step a test checks this way, a
// refusal or a pass of the run loop, is also timed on its own (kNoWaitBound,
// SlowestCall).
struct Waits
{
    uint64_t selects = 0;
    uint32_t sleeps = 0;
    bool operator==(const Waits& other) const { return selects == other.selects && sleeps == other.sleeps; }
};

inline std::ostream& operator<<(std::ostream& os, const Waits& waits)
{
    return os << waits.selects << " waits in select, " << waits.sleeps << " sleeps";
}

inline Waits WaitsOf(const VelinRuvi& bridge, const TestClock& clock)
{
    return Waits{bridge.GetDaemonWaits(), clock.sleeps.load()};
}

// The bridge waits for the daemon in slices of at most a second, feeding the
// watchdog between them. A step that must not wait ends well within one
// slice: a wait of one slice through any call at all, not only the counted
// ones, goes over the bound. So does a spin as long on an idle machine; on a
// loaded one only the part of it that held a core counts (ready_time.h).
inline constexpr std::chrono::milliseconds kNoWaitBound{250};
static_assert(kNoWaitBound < std::chrono::microseconds(kWaitSliceMicros));

// How long one call kept its thread, in milliseconds, less the time a loaded
// machine kept the thread from a core (ready_time.h).
template <typename Call>
int64_t MillisecondsOf(Call&& call)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               ruvi_test::TimeLessReady({ruvi_test::kThisThread}, std::forward<Call>(call)))
        .count();
}

// Calls that must not wait, each timed on its own: the slowest of them is held
// below kNoWaitBound, so that one call that waits fails the check however many
// others were quick.
class SlowestCall
{
public:
    template <typename Call>
    void Time(Call&& call)
    {
        const int64_t took = MillisecondsOf(std::forward<Call>(call));
        ++calls_;
        if (calls_ == 1 || took > milliseconds_) {
            milliseconds_ = took;
            slowest_ = calls_;
        }
    }
    int64_t Milliseconds() const { return milliseconds_; }

    friend std::ostream& operator<<(std::ostream& os, const SlowestCall& timed)
    {
        return os << "call " << timed.slowest_ << " of " << timed.calls_ << " took " << timed.milliseconds_ << " ms";
    }

private:
    size_t calls_ = 0;
    size_t slowest_ = 0;
    int64_t milliseconds_ = 0;
};

// An IPv4 address in network order, as the bridge's lists hold it.
inline uint32_t Addr(const char* text)
{
    return inet_addr(text);
}

// What the CARP service sends ruvid on 127.0.0.1:4141 when this host has
// become master; true when it was sent.
inline bool NotifyCarpMaster()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4141);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = ::sendto(fd, "1", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1;
    ::close(fd);
    return sent;
}

// One recorded run of a stand-in script: its name and arguments.
struct ScriptRun
{
    std::string name;
    std::vector<std::string> args;
    bool operator==(const ScriptRun& other) const { return name == other.name && args == other.args; }
};

inline std::ostream& operator<<(std::ostream& os, const ScriptRun& run)
{
    os << run.name;
    for (const std::string& arg : run.args)
        os << " '" << arg << "'";
    return os;
}

// A directory of stand-in scripts that record each run (name and arguments)
// and print a chosen output with a chosen exit status.
class ScriptDirectory
{
public:
    ScriptDirectory()
    {
        root_ = ruvi_test::MakeTempDir("velin-ruvi-");
    }
    ScriptDirectory(const ScriptDirectory&) = delete;
    ScriptDirectory& operator=(const ScriptDirectory&) = delete;
    ~ScriptDirectory() { ruvi_test::RemoveTempDir(root_); }

    const std::string& root() const { return root_; }

    // Installs a stand-in under name and returns its path.
    std::string Add(const std::string& name)
    {
        const std::string path = root_ + "/" + name;
        std::ofstream script(path);
        // One write per record: background runs of several stand-ins append
        // to the same file at once, and separate writes would interleave.
        script << "#!/bin/sh\n"
               << "record=$(printf '%s' '" << name << "'; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; "
               << "printf '\\036')\n"
               << "printf '%s' \"$record\" >>'" << root_ << "/calls'\n"
               << "[ -e '" << root_ << "/" << name << ".sleep' ] && sleep \"$(cat '" << root_ << "/" << name
               << ".sleep')\"\n"
               << "[ -e '" << root_ << "/" << name << ".out' ] && cat '" << root_ << "/" << name << ".out'\n"
               << "[ -e '" << root_ << "/" << name << ".exit' ] && exit \"$(cat '" << root_ << "/" << name
               << ".exit')\"\n"
               << "exit 0\n";
        script.close();
        ::chmod(path.c_str(), 0755);
        return path;
    }

    void SetOutput(const std::string& name, const std::string& text) { Write(name + ".out", text); }
    void SetExit(const std::string& name, int status) { Write(name + ".exit", std::to_string(status)); }
    void SetSleep(const std::string& name, int seconds) { Write(name + ".sleep", std::to_string(seconds)); }

    std::vector<ScriptRun> Runs() const
    {
        std::ifstream file(root_ + "/calls", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<ScriptRun> runs;
        std::stringstream records(text);
        std::string record;
        while (std::getline(records, record, '\036')) {
            ScriptRun run;
            size_t end = record.find('\037');
            run.name = record.substr(0, end);
            while (end != std::string::npos) {
                const size_t start = end + 1;
                end = record.find('\037', start);
                run.args.push_back(record.substr(start, end == std::string::npos ? end : end - start));
            }
            runs.push_back(run);
        }
        return runs;
    }

    std::vector<ScriptRun> RunsOf(const std::string& name) const
    {
        std::vector<ScriptRun> selected;
        for (const ScriptRun& run : Runs())
            if (run.name == name)
                selected.push_back(run);
        return selected;
    }

    // Background runs are not waited for by the bridge.
    bool WaitForRuns(const std::string& name, size_t count) const
    {
        return ruvi_test::WaitFor([&] { return RunsOf(name).size() >= count; }, std::chrono::milliseconds(30000));
    }

    void ClearRuns() const { std::filesystem::remove(root_ + "/calls"); }

private:
    // The bridge's scripts may be reading the file right now: they see the
    // old text or the new, never the empty file a truncation leaves.
    void Write(const std::string& file, const std::string& text)
    {
        const std::string path = root_ + "/" + file;
        {
            std::ofstream out(path + ".new");
            out << text;
        }
        std::filesystem::rename(path + ".new", path);
    }

    std::string root_;
};

// Settings that send every host seam into the script directory.
inline VelinRuviSettings SettingsFor(ScriptDirectory& scripts)
{
    VelinRuviSettings settings;
    settings.ptpLogScript = scripts.Add("add-to-ptp-log.sh");
    settings.statisticsScript = scripts.Add("add-statistics.sh");
    settings.webServerScript = scripts.Add("nginx-command.sh");
    settings.resetToDefaultScript = scripts.Add("reset_to_default.sh");
    settings.restartRoutingServiceCommand = {scripts.Add("svc"), "-k", "/service/ruvi/"};
    settings.digestPasswordFile = scripts.root() + "/passwd.digest";
    settings.digestPasswordGroup = "";
    settings.mdnsPidFile = scripts.root() + "/mdnsd.pid";
    return settings;
}

using platform_event_queue::DrainEvents;
using platform_event_queue::PlatformEvent;

inline std::vector<PlatformEvent> EventsWithId(const std::vector<PlatformEvent>& events, int32_t id)
{
    std::vector<PlatformEvent> selected;
    for (const PlatformEvent& event : events)
        if (event.id == id)
            selected.push_back(event);
    return selected;
}

// Reads a payload field by field, as the handlers on the main loop do.
class PayloadReader
{
public:
    explicit PayloadReader(const PlatformEvent& event)
        : payload_(event.payload), reader_(payload_.data() + payload_.size()), cursor_(payload_.data())
    {
    }

    template <typename T>
    T Next()
    {
        T value{};
        EXPECT_TRUE(reader_.Read(&cursor_, value));
        return value;
    }
    std::string Text() { return Next<std::string>(); }

private:
    std::vector<uint8_t> payload_;
    OcfHostInterfaceBinaryReader reader_;
    const uint8_t* cursor_;
};

// The OCF host with a logger whose lines the test reads.
class OcfHostScope
{
public:
    OcfHostScope()
    {
        OcfHostInterface::GetInstance()->Initialize(factory_, 0, 0, 0, 0);
        DrainEvents();
    }
    ~OcfHostScope()
    {
        DrainEvents();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    std::vector<std::string> Lines() const
    {
        return factory_.lastLogger != nullptr ? factory_.lastLogger->sink.Lines() : std::vector<std::string>();
    }

    // Lines that hold text.
    size_t Count(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                ++count;
        return count;
    }

    // Up to "lines" of a site in a window, for a test that counts attempts by their lines.
    void AllowLines(uint32_t lines) { factory_.lastLogger->ResetLimits(lines); }

    std::string All() const
    {
        std::string all;
        for (const std::string& line : Lines())
            all += line + "\n";
        return all;
    }

private:
    fake_ocf::Factory factory_;
};

using host_program_log::ForgingOutput;
using host_program_log::kForgedLine;

// The texts the device logged for a program it left to run, from the lines
// "Output of <path>: <text>" (separator ": ") or its runs' lines about what
// they left out (separator " not logged whole: "); counts of the limit are
// not among them.
inline std::vector<std::string> ProgramOutputLogged(const OcfHostScope& ocf, const std::string& path,
                                                    const std::string& separator)
{
    return host_program_log::Texts(ocf.Lines(), "Output", path, separator);
}

// After runs of a stand-in printing ForgingOutput within one window: no line
// forged, the site's limit of 10 lines in all, each run's count of what it
// left out.
inline void ExpectForgingOutputContained(const OcfHostScope& ocf, const std::string& path, size_t runs)
{
    const std::vector<std::string> lines = ProgramOutputLogged(ocf, path, host_program_log::kLines);
    ASSERT_EQ(lines.size(), 10u) << ocf.All();
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], kForgedLine);
    EXPECT_EQ(lines[2], "\\x1b[31mred");
    EXPECT_EQ(ProgramOutputLogged(ocf, path, host_program_log::kLosses),
              std::vector<std::string>(runs, "5 lines beyond the first 10 not logged"));
    host_program_log::ExpectNoForgedLine(ocf.Lines());
}

// A bridge with the test's clock and scripts and no routing daemon.
class DaemonlessBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ocf_ = std::make_unique<OcfHostScope>();
        settings_ = SettingsFor(scripts_);
        bridge_ = std::make_unique<VelinRuvi>(1, settings_, clock_);
    }
    void TearDown() override
    {
        bridge_.reset();
        ocf_.reset();
    }

    ScriptDirectory scripts_;
    std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
    VelinRuviSettings settings_;
    std::unique_ptr<OcfHostScope> ocf_;
    std::unique_ptr<VelinRuvi> bridge_;
};

// The host a bridge on rv0 reads beside the real ruvid: no DNS statistics,
// two name servers and a search domain, a 1 Gbit/s link in the test's own
// copy of /sys/class/net. Returns the network settings it replaced, for
// TearDown to put back.
inline LinuxOcp1Network::Settings PrepareBridgeHost(ruvi_test::HostScriptHarness& host, ruvi_test::NetnsScope& netns,
                                                    ScriptDirectory& scripts)
{
    host.SetOutput("scripts/get-dns-stats.sh", "0\n");
    EXPECT_TRUE(netns.SetResolvConf("nameserver 10.9.0.2\nnameserver 10.9.0.3\nsearch example.test\n"));
    std::filesystem::create_directories(scripts.root() + "/net/rv0");
    {
        std::ofstream speed(scripts.root() + "/net/rv0/speed");
        speed << "1000\n";
    }
    const LinuxOcp1Network::Settings saved = LinuxOcp1Network::GetDefaultSettings();
    LinuxOcp1Network::Settings network;
    network.sysClassNetDirectory = scripts.root() + "/net";
    network.resolvConfPath = "/etc/resolv.conf";
    LinuxOcp1Network::SetDefaultSettings(network);
    return saved;
}

// The real ruvid in the test's namespace, a bridge on rv0 with the test's
// clock and scripts, and the OCP.1 host's real network object reading the
// link speed from a file the test writes.
class BridgeTest : public ruvi_client_test::RuvidProgramTest
{
protected:
    void SetUp() override
    {
        RuvidProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The host network object reads the domain from the resolver file.
        savedNetworkSettings_ = PrepareBridgeHost(host_, netns_, scripts_);
        ASSERT_FALSE(HasFailure());
        if (!PlaysTheServices()) {
            ASSERT_TRUE(services_.Start(ruvi_test::RuvidLinkServices::DaemonMac()));
        }
        ocf_ = std::make_unique<OcfHostScope>();
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(ocp1Factory_, 0, 0, 0));
        // The appliance's own windows: a sanitizer build on a loaded machine
        // is as slow as a busy appliance, and a daemon that is down refuses
        // at once whatever the windows.
        settings_ = SettingsFor(scripts_);
    }

    void TearDown() override
    {
        bridge_.reset();
        // Its thread ends before the test leaves its namespace, which only a
        // process of one thread may do.
        services_.Stop();
        if (ocf_ != nullptr) {
            Ocp1HostInterface::GetInstance()->Terminate();
            Ocp1HostInterface::FreeInstance();
            LinuxOcp1Network::SetDefaultSettings(savedNetworkSettings_);
        }
        ocf_.reset();
        RuvidProgramTest::TearDown();
    }

    void SetLinkSpeedMbit(int mbit)
    {
        std::ofstream speed(scripts_.root() + "/net/rv0/speed");
        speed << mbit << "\n";
    }

    VelinRuvi* MakeBridge()
    {
        bridge_ = std::make_unique<VelinRuvi>(InterfaceIndex("rv0"), settings_, clock_);
        return bridge_.get();
    }

    // A bridge past Initialize against the running daemon.
    VelinRuvi* InitializedBridge()
    {
        // The daemon's link to its services is up first: what the link does
        // while it comes up is no step of the test's.
        if (!PlaysTheServices()) {
            EXPECT_TRUE(ServiceLinkUp());
        }
        VelinRuvi* bridge = MakeBridge();
        EXPECT_TRUE(bridge->Initialize()) << ocf_->All() << Diagnostics();
        EXPECT_TRUE(bridge->IsLinkUp());
        // The events of the start-up's own changes reach the run loop first.
        // The daemon sends each client one pending component per tick: once a
        // client connecting now has the whole model, everything the bridge
        // was owed has been sent, and a pass takes it in.
        CompleteClient();
        bridge->Run();
        PumpOnce();
        bridge->Run();
        DrainEvents();
        return bridge;
    }

    // A test that plays ruvid's two services itself, to speak for them, says
    // so; the others have stand-ins that keep the daemon's link up.
    virtual bool PlaysTheServices() const { return false; }

    // A client of the daemon hears that its link to both services is up. A
    // client that loses its own link on a loaded machine (a keep-alive not
    // answered in time) has no model until it has reconnected by itself.
    ::testing::AssertionResult ServiceLinkUp()
    {
        ruvi_client_test::DaemonClient* client = CompleteClient();
        if (PumpUntil([&] {
                const ruvi_device* model = ModelOf(client);
                return model != nullptr && ruvi_base_get_voduzo_state(ruvi_device_get_base(model)) ==
                                               RUVI_VODUZO_STATE_VODUZO_CONNECTED;
            }))
            return ::testing::AssertionSuccess();
        return services_.LinkNeverCameUp(Diagnostics());
    }

    // Runs the bridge (and the watcher clients) until the condition holds.
    bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = ruvi_test::kLeastPatience)
    {
        SlowestCall untimed;
        return RunTimedUntil(untimed, condition, limit);
    }

    // The same, with each pass of the bridge timed on its own.
    bool RunTimedUntil(SlowestCall& passes, const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = ruvi_test::kLeastPatience)
    {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        bool holds = condition();
        while (!holds && std::chrono::steady_clock::now() < give_up) {
            if (bridge_ != nullptr)
                passes.Time([this] { bridge_->Run(); });
            PumpOnce();
            holds = condition();
        }
        return holds;
    }

    // One pass over every client of the fixture.
    void PumpOnce()
    {
        bool first = true;
        PumpUntil([&first] {
            const bool done = !first;
            first = false;
            return done;
        });
    }

    ruvi_device* ModelOf(ruvi_client_test::DaemonClient* client) { return ruvi_client_get_model(client->client()); }

    // The daemon's model as a client mirrors it, once the mirror is whole;
    // null before (see DaemonClient::WholeModel): a client the daemon dropped
    // reconnects by itself while RunUntil pumps it.
    const ruvi_device* WholeModelOf(ruvi_client_test::DaemonClient* client)
    {
        return client != nullptr ? client->WholeModel() : nullptr;
    }

    // The unicast devices the daemon holds, each as its addresses; empty
    // while the client's mirror is not whole.
    std::vector<std::vector<uint32_t>> PtpDevicesOf(ruvi_client_test::DaemonClient* client)
    {
        std::vector<std::vector<uint32_t>> devices;
        const ruvi_device* model = WholeModelOf(client);
        if (model == nullptr) {
            return devices;
        }
        const ruvi_ptp* ptp = ruvi_device_get_ptp(model);
        for (uint16_t i = 0; i < ruvi_ptp_num_unicast_devices(ptp); ++i) {
            const ruvi_ptp_unicast_device* device = ruvi_ptp_unicast_device_at_index(ptp, i);
            std::vector<uint32_t> addresses;
            for (uint16_t a = 0; a < ruvi_ptp_unicast_device_num_addresses(device); ++a) {
                addresses.push_back(ruvi_ptp_unicast_device_address_at_index(device, a));
            }
            devices.push_back(addresses);
        }
        return devices;
    }

    // The subdomains the daemon holds with their name servers; empty while
    // the client's mirror is not whole.
    std::vector<std::pair<std::string, uint32_t>> SubdomainsOf(ruvi_client_test::DaemonClient* client)
    {
        std::vector<std::pair<std::string, uint32_t>> subdomains;
        const ruvi_device* model = WholeModelOf(client);
        if (model == nullptr) {
            return subdomains;
        }
        const ruvi_dns* dns = ruvi_device_get_dns(model);
        for (uint16_t i = 0; i < ruvi_dns_num_subdomains(dns); ++i) {
            const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(dns, i);
            subdomains.emplace_back(ruvi_dns_subdomain_get_name(subdomain),
                                    ruvi_dns_subdomain_get_nameserver_address(subdomain));
        }
        return subdomains;
    }

    ScriptDirectory scripts_;
    std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
    VelinRuviSettings settings_;
    std::unique_ptr<OcfHostScope> ocf_;
    std::unique_ptr<VelinRuvi> bridge_;
    ruvi_test::RuvidLinkServices services_;

private:
    Ocp1HostInterfaceLinuxFactory ocp1Factory_;
    LinuxOcp1Network::Settings savedNetworkSettings_;
};

}  // namespace velin_ruvi_test
