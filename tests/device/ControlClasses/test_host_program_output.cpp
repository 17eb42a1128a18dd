// The host programs a controller makes the device run, each replaced by a
// stand-in that writes a line feed, an escape sequence and a line shaped like
// one of the device's own besides its answer, and each driven as a
// controller drives it: by the method's bytes to the routing agent, the
// device-time manager and the firmware manager, and by the host network
// object's change that follows a controller's new interface settings. Run
// three times in one window, a program never forges a line, logs at most the
// limit of its call site, and what is left out is counted. No real hwclock,
// package manager, web server, reset or network restart runs.
#include <net/if.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceClock.h"
#include "LinuxOcaDeviceTimeManager.h"
#include "LinuxOcp1Network.h"
#include "OcfHostInterfaceUtilities.h"
#include "RuviDeviceFirmwareManager.h"
#include "Ruvi/velin_ruvi_test_support.h"
#include "host_program_log.h"
#include "netns_fixture.h"
#include "velin_ruvi_agent_fixture.h"

namespace host_program_output_test {
namespace {

using oca_core::Bytes;
using oca_core::Concat;
using oca_managers::Blob;
using oca_managers::Text;
using oca_managers::U16;
using oca_managers::U32;

constexpr size_t kRuns = 3;

// The device's clock with the system clock left alone: only the copy into
// the hardware clock runs, as the stand-in.
class StandInClock : public LinuxDeviceClock
{
public:
    using LinuxDeviceClock::LinuxDeviceClock;
    bool SetSystemTime(int64_t, int32_t) override { return true; }
};

class HostProgramOutputTest;

struct ProgramCase
{
    const char* label;
    // What the stand-in prints on its standard output.
    const char* answer;
    // "Standard error" when the device reads the answer, else "Output".
    const char* kind;
    // Installs the stand-in at path where the device looks for the program.
    std::function<void(HostProgramOutputTest&, const std::string& path)> install;
    // One run as a controller causes it.
    std::function<void(HostProgramOutputTest&)> trigger;
};

void PrintTo(const ProgramCase& c, std::ostream* os)
{
    *os << c.label;
}

class HostProgramOutputTest : public velin_agent_test::AgentTest, public ::testing::WithParamInterface<ProgramCase>
{
public:
    void SetUp() override
    {
        AgentTest::SetUp();
        // The three runs' counts are those of one window, however slow the machine.
        m_factory.lastLogger->ResetLimits(HAL_LOG_LIMIT_DEFAULT_LINES, fake_ocf::Logger::StandingClock);
        m_settings = velin_ruvi_test::SettingsFor(m_scripts);
        m_standIn = m_scripts.root() + "/stand-in";
    }
    void TearDown() override
    {
        for (auto manager = m_initialized.rbegin(); manager != m_initialized.rend(); ++manager) {
            (*manager)->Shutdown();
        }
        m_initialized.clear();
        // The bridge's reader of programs left to run is joined before the
        // logger goes.
        VelinRuviAgent::FreeInstance();
        m_bridge.reset();
        LinuxOcaDeviceTimeManager::FreeInstance();
        RuviDeviceFirmwareManager::FreeInstance();
        m_firmwareNetwork.reset();
        LinuxVelinFirmwareManager::SetSettings(FirmwareSettings());
        m_network.reset();
        AgentTest::TearDown();
        if (m_netns.entered()) {
            EXPECT_TRUE(m_netns.Leave());
        }
    }

    // The routing agent on a bridge with the stand-in's settings and no
    // routing daemon: these methods need none.
    void StartAgent()
    {
        m_bridge = std::make_unique<VelinRuvi>(1, m_settings, m_clock);
        VelinRuviAgent::SetRuviObjectSource([this] { return m_bridge.get(); });
        InitializedAgent();
    }
    void StartTimeManager(const std::string& path)
    {
        LinuxDeviceClock::Settings settings;
        settings.hardwareClockCommand = {path, "--systohc"};
        m_deviceClock = std::make_unique<StandInClock>(settings);
        LinuxOcaDeviceTimeManager::GetInstance()->SetClock(m_deviceClock.get());
        ASSERT_TRUE(Start(*LinuxOcaDeviceTimeManager::GetInstance()));
    }
    void StartFirmwareManager(const std::string& path)
    {
        FirmwareSettings settings;
        settings.rpmCommand = {path};
        settings.uploadDirectory = m_directory + "/state/update";
        settings.svcCommand = {m_scripts.root() + "/svc"};
        LinuxVelinFirmwareManager::SetSettings(settings);
        Device().SetOperationalState(OcaDeviceManager::kOperational);
        m_firmwareNetwork = std::make_unique<oca_managers::FakeNetwork>(9000, m_journal);
        ASSERT_TRUE(Start(*RuviDeviceFirmwareManager::GetInstance()));
        RuviDeviceFirmwareManager::GetInstance()->SetNetwork(*m_firmwareNetwork);
        ASSERT_EQ(Call(*RuviDeviceFirmwareManager::GetInstance(), kController, 3, 2), OCASTATUS_OK);
    }
    // The host's network object on a veth pair of a namespace of the test's own.
    void StartHostNetwork(const std::string& path)
    {
        std::string reason;
        if (!m_netns.Enter(&reason)) {
            GTEST_SKIP() << "network namespaces are not available: " << reason;
        }
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
        ASSERT_EQ(mkdir((m_directory + "/ifcfg").c_str(), 0755), 0);
        LinuxOcp1Network::Settings settings;
        settings.ifcfgDirectory = m_directory + "/ifcfg";
        settings.restartCommand = {path, "network", "restart"};
        settings.resolvConfPath = m_directory + "/resolv.conf";
        std::ofstream(settings.resolvConfPath) << "nameserver 10.9.0.53\n";
        m_network = std::make_unique<LinuxOcp1Network>(settings);
    }

    OcaStatus CallRoutingAgent(uint16_t index, uint8_t count = 0, const Bytes& bytes = {})
    {
        return CallAgent(index, count, bytes);
    }
    Bytes LastResults() const { return Results(); }
    OcaStatus SetDeviceTime(uint64_t timeOfDay)
    {
        return Call(*LinuxOcaDeviceTimeManager::GetInstance(), kController, 3, 2, 1,
                    Concat({U32(static_cast<uint32_t>(timeOfDay >> 32)), U32(static_cast<uint32_t>(timeOfDay))}));
    }

    void UploadAndVerify()
    {
        RuviDeviceFirmwareManager& firmware = *RuviDeviceFirmwareManager::GetInstance();
        ASSERT_EQ(Call(firmware, kController, 3, 3, 1, U16(VelinComponent::kRuviApi)), OCASTATUS_OK);
        const Bytes package = {0xED, 0xAB, 0xEE, 0xDB, 3, 0, 0, 0, 'p', 'k', 'g'};
        ASSERT_EQ(Call(firmware, kController, 3, 4, 2, Concat({U32(1), Blob(package)})), OCASTATUS_OK);
        const uint32_t crc = CalculateBlockCRC32(static_cast<uint32_t>(package.size()), package.data(), 0xEDB88320u);
        // The stand-in's answer is no package name: the upload is refused
        // after the query, and nothing is installed.
        EXPECT_EQ(Call(firmware, kController, 3, 5, 1, Blob(U32(crc))), OCASTATUS_PROCESSING_FAILED);
    }

    // The texts logged for the stand-in as "<kind> of <path>: <text>" and its
    // runs' lines about what they left out.
    std::vector<std::string> LoggedLines(const std::string& kind) const
    {
        return host_program_log::Texts(LogLines(), kind, m_standIn, host_program_log::kLines);
    }
    std::vector<std::string> LoggedLosses(const std::string& kind) const
    {
        return host_program_log::Texts(LogLines(), kind, m_standIn, host_program_log::kLosses);
    }

    VelinRuviSettings m_settings;
    velin_ruvi_test::ScriptDirectory m_scripts;
    std::shared_ptr<velin_ruvi_test::TestClock> m_clock = std::make_shared<velin_ruvi_test::TestClock>();
    std::unique_ptr<VelinRuvi> m_bridge;
    std::unique_ptr<StandInClock> m_deviceClock;
    std::vector<std::string> m_journal;
    std::unique_ptr<oca_managers::FakeNetwork> m_firmwareNetwork;
    ruvi_test::NetnsScope m_netns;
    std::unique_ptr<LinuxOcp1Network> m_network;
    std::string m_standIn;

};

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Writes its noise (ForgingOutput) to standard error, its answer to
// standard output, and records each run.
void WriteStandIn(const std::string& path, const std::string& answer, const std::string& runs)
{
    const std::string noise = path + ".noise";
    std::ofstream(noise, std::ios::binary) << host_program_log::ForgingOutput();
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "echo run >> '" << runs << "'\n"
           << "cat '" << noise << "' >&2\n"
           << "echo '" << answer << "'\n";
    script.close();
    chmod(path.c_str(), 0755);
}

TEST_P(HostProgramOutputTest, NoForgedLineAtMostTheLimitAndWhatIsLeftOutCounted)
{
    const ProgramCase& c = GetParam();
    const std::string runs = m_scripts.root() + "/runs";
    WriteStandIn(m_standIn, c.answer, runs);
    c.install(*this, m_standIn);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // A program left to run ends when it will; each run says at its end
    // what it left out. One run at a time, so that their lines come in order.
    for (size_t run = 1; run <= kRuns; ++run) {
        c.trigger(*this);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(ruvi_test::WaitFor([&] { return LoggedLosses(c.kind).size() == run; },
                                       std::chrono::seconds(30)))
            << run;
    }
    EXPECT_EQ(ReadText(runs), "run\nrun\nrun\n");

    // 15 lines to standard error (16 with the answer, when nobody reads it):
    // each run hands on 10, the site's window lets 10 through in all.
    const std::vector<std::string> lines = LoggedLines(c.kind);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], host_program_log::kForgedLine);
    EXPECT_EQ(lines[2], "\\x1b[31mred");
    const std::string dropped = std::string(c.kind) == "Output" ? "6" : "5";
    EXPECT_EQ(LoggedLosses(c.kind),
              std::vector<std::string>(kRuns, dropped + " lines beyond the first 10 not logged"));
    OcfHostInterface::GetLogger()->WriteHeldCounts();
    EXPECT_EQ(CountLogged(" of " + m_standIn + ": filler 6: 20 similar messages suppressed"), 1u);
    host_program_log::ExpectNoForgedLine(LogLines());
}

const std::string kDigest(32, 'b');

INSTANTIATE_TEST_SUITE_P(
    ControllerTriggered, HostProgramOutputTest,
    ::testing::Values(
        ProgramCase{"web_server_status_at_GetDiagnosticsViewEnabled", "on", "Standard error",
                    [](HostProgramOutputTest& test, const std::string& path) {
                        test.m_settings.webServerScript = path;
                        test.StartAgent();
                    },
                    [](HostProgramOutputTest& test) {
                        ASSERT_EQ(test.CallRoutingAgent(15), OCASTATUS_OK);
                        EXPECT_EQ(test.LastResults(), (Bytes{1, 1})) << "the answer is still read";
                    }},
        ProgramCase{"web_server_stop_at_ConfigureDiagnosticsView", "stopped", "Output",
                    [](HostProgramOutputTest& test, const std::string& path) {
                        test.m_settings.webServerScript = path;
                        test.StartAgent();
                    },
                    [](HostProgramOutputTest& test) {
                        ASSERT_EQ(test.CallRoutingAgent(16, 3, Concat({Bytes{0}, Text(""), Text("")})),
                                  OCASTATUS_OK);
                    }},
        ProgramCase{"web_server_start_at_ConfigureDiagnosticsView", "started", "Output",
                    [](HostProgramOutputTest& test, const std::string& path) {
                        test.m_settings.webServerScript = path;
                        test.StartAgent();
                    },
                    [](HostProgramOutputTest& test) {
                        ASSERT_EQ(test.CallRoutingAgent(16, 3, Concat({Bytes{1}, Text("admin"), Text(kDigest)})),
                                  OCASTATUS_OK);
                    }},
        ProgramCase{"reset_script_at_ResetToDefault", "resetting", "Output",
                    [](HostProgramOutputTest& test, const std::string& path) {
                        test.m_settings.resetToDefaultScript = path;
                        test.StartAgent();
                    },
                    [](HostProgramOutputTest& test) { ASSERT_EQ(test.CallRoutingAgent(14), OCASTATUS_OK); }},
        ProgramCase{"hwclock_at_SetDeviceTime", "copied", "Output",
                    [](HostProgramOutputTest& test, const std::string& path) { test.StartTimeManager(path); },
                    [](HostProgramOutputTest& test) {
                        // 2026-12-15 01:02:03 UTC as an OCA time of day; the
                        // system clock is not set.
                        ASSERT_EQ(test.SetDeviceTime((1797296523ull + 2208988800ull) << 32), OCASTATUS_OK);
                    }},
        ProgramCase{"rpm_query_of_an_uploaded_package", "not a package name", "Standard error",
                    [](HostProgramOutputTest& test, const std::string& path) { test.StartFirmwareManager(path); },
                    [](HostProgramOutputTest& test) { test.UploadAndVerify(); }},
        ProgramCase{"network_restart_at_a_network_change", "restarted", "Output",
                    [](HostProgramOutputTest& test, const std::string& path) { test.StartHostNetwork(path); },
                    [](HostProgramOutputTest& test) {
                        ASSERT_TRUE(test.m_network->SetNetworkConfiguration(if_nametoindex("v0"),
                                                                            IPParametersType::DHCP, "", 0, "", "",
                                                                            ""));
                    }}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace host_program_output_test
