// ruvid under its daemontools service, as the package installs it: the real
// supervise runs the tree's ruvid/service/run (its paths moved into the test's
// directory through env/), and the device restarts ruvid the way the
// appliance does, with the real svc on that service directory. A ruvid killed
// through its service comes back under its supervisor, and a hung one is
// killed by the device after sixteen lost connections; either way the device
// links to the new ruvid and follows it again.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "device/Startup/ruvi_device_program_fixture.h"
#include "supervised_service.h"

namespace ruvi_device_test {
namespace {

using namespace std::chrono_literals;

// A hung ruvid is found by the device's own time-outs: sixteen connection
// attempts of a few seconds each.
constexpr auto kRestartPatience = 240s;

class SupervisedRuvidTest : public RuviDeviceProgramTest
{
protected:
    void SetUp() override
    {
        const std::string missing = ruvi_test::SupervisedService::Missing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        RuviDeviceProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The device restarts ruvid as on the appliance, through its service.
        SetSetting("restart_routing_command",
                   std::string(ruvi_test::SupervisedService::kSvc) + " -k " + m_ruvid.directory() + "/");
    }

    void TearDown() override
    {
        m_device.Kill();
        m_ruvid.Stop();
        RuviDeviceProgramTest::TearDown();
    }

    ::testing::AssertionResult StartRouting() override
    {
        const std::string settings = host_.root() + "/ruvid.conf";
        if (!WriteFile(settings, "loglevel debug\n"
                                 "logfile \"" + RuvidLog() + "\"\n"
                                 "interface rv0\n"
                                 "config_directory \"" + host_.config_dir() + "\"\n"
                                 "runtime_directory \"" + host_.runtime_dir() + "\"\n"
                                 "bin_directory \"" + host_.bin_dir() + "\"\n"
                                 "preset_directory \"" + host_.preset_dir() + "\"\n")) {
            return ::testing::AssertionFailure() << "cannot write " << settings;
        }
        const char* build = std::getenv("RUVI_BUILD_DIR");
        const char* source = std::getenv("RUVI_SOURCE_DIR");
        if (build == nullptr || source == nullptr) {
            return ::testing::AssertionFailure() << "RUVI_BUILD_DIR and RUVI_SOURCE_DIR: run the tests through ctest";
        }
        ::mkdir((host_.root() + "/service").c_str(), 0755);
        auto created = m_ruvid.Create(host_.root() + "/service/ruvi", std::string(source) + "/ruvid/service/run",
                                      {{"RUVID_PROGRAM", std::string(build) + "/ruvid/ruvid"},
                                       {"RUVID_SETTINGS", settings},
                                       {"RUVID_LOG", host_.root() + "/ruvid-output.txt"},
                                       {"PATH", host_.PathWithFakes()}});
        if (!created) {
            return created;
        }
        auto started = m_ruvid.Start("/usr/bin:/bin", host_.root() + "/supervise-output.txt");
        return started ? WaitForRequestSocket() : started;
    }

    // ruvid's request socket is open in this namespace.
    ::testing::AssertionResult WaitForRequestSocket()
    {
        if (!ruvi_test::WaitFor([] { return ruvi_test::UdpPortBound(ruvi_client_test::kDaemonPort); },
                                kPatience)) {
            return ::testing::AssertionFailure() << "ruvid never opened its request socket" << SupervisedDiagnostics();
        }
        return ::testing::AssertionSuccess();
    }

    // The device names itself after ruvid's host name once ruvictl set it:
    // the device has a live link to the ruvid that runs now.
    ::testing::AssertionResult DeviceFollows(const std::string& hostName)
    {
        // A ruvid that has just started reads its socket once it has applied
        // its start-up model, which on a loaded machine can outlast one
        // ruvictl run's wait: the change is tried again with patience.
        ::testing::AssertionResult set = ::testing::AssertionFailure();
        ruvi_test::WaitFor(
            [&] {
                set = velin_agent_test::RunRuvictl({"base", "hostname=" + hostName}, m_dir + "/ruvictl.txt");
                return static_cast<bool>(set);
            },
            kPatience);
        if (!set) {
            return set;
        }
        RawController controller;
        if (!controller.Connect(kPort)) {
            return ::testing::AssertionFailure() << "no OCP.1 connection" << SupervisedDiagnostics();
        }
        uint32_t handle = 0;
        const bool followed = ruvi_test::WaitFor(
            [&] {
                ++handle;
                return controller.Ask(GetDeviceName(handle)) == Response(handle, 0, OneString(hostName));
            },
            kPatience);
        if (!followed) {
            return ::testing::AssertionFailure() << "the device never took the host name " << hostName
                                                 << SupervisedDiagnostics();
        }
        return ::testing::AssertionSuccess();
    }

    std::string RuvidLog() const { return host_.root() + "/ruvid-supervised.log"; }

    std::string SupervisedDiagnostics()
    {
        return "\n--- svstat: " + m_ruvid.Status() + "\n--- supervise\n" + m_ruvid.Output() + "\n--- ruvid output\n" +
               ReadFile(host_.root() + "/ruvid-output.txt") + "\n--- ruvid log (end)\n" + Tail(ReadFile(RuvidLog())) +
               "\n--- device\n" + Tail(m_device.Output());
    }

    static std::string Tail(const std::string& text)
    {
        return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
    }

    ruvi_test::SupervisedService m_ruvid;
};

TEST_F(SupervisedRuvidTest, RuvidKilledThroughItsServiceComesBackAndTheDeviceLinksToItAgain)
{
    ASSERT_TRUE(StartDevice());
    ASSERT_TRUE(DeviceFollows("studio-before"));
    const pid_t before = m_ruvid.Pid();
    ASSERT_GT(before, 0);

    ASSERT_TRUE(m_ruvid.Control("-k"));
    const pid_t after = m_ruvid.WaitForRestart(before);
    ASSERT_NE(0, after) << SupervisedDiagnostics();
    EXPECT_NE(0, ::kill(before, 0)) << "the killed ruvid still runs";
    ASSERT_TRUE(WaitForRequestSocket());
    EXPECT_TRUE(DeviceFollows("studio-after"));
    EXPECT_TRUE(m_device.Running());
    ASSERT_TRUE(StopDevice()) << SupervisedDiagnostics();
}

TEST_F(SupervisedRuvidTest, AHungRuvidIsRestartedByTheDeviceThroughItsServiceAfterSixteenLostConnections)
{
    ASSERT_TRUE(StartDevice());
    ASSERT_TRUE(DeviceFollows("studio-before"));
    const pid_t before = m_ruvid.Pid();
    ASSERT_GT(before, 0);

    // Stopped, ruvid keeps its socket and answers nothing: only the kill
    // through its service gets it going again.
    ASSERT_EQ(0, ::kill(before, SIGSTOP));
    pid_t after = 0;
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return (after = m_ruvid.Pid()) > 0 && after != before; }, kRestartPatience))
        << SupervisedDiagnostics();
    ASSERT_TRUE(WaitForRequestSocket());
    EXPECT_TRUE(DeviceFollows("studio-after"));
    EXPECT_TRUE(m_device.Running());
    ASSERT_TRUE(StopDevice()) << SupervisedDiagnostics();
}

}  // namespace
}  // namespace ruvi_device_test
