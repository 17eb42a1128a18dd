// The hand-over of the whole device to the updater (component 7), run in a
// child process of the test: the network goes down, the supervisor's control
// tool stops supervision, and the process becomes the updater with its start
// arguments; a hand-over that fails turns supervision back on and ends the
// process with a non-zero status, so that the supervisor starts the daemon
// again with its network.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware_fixture.h"

namespace firmware_test {
namespace {

// Appends "network shutdown" to the record the fake control tool writes, so
// that the order of the two shows.
class RecordingNetwork : public oca_managers::FakeNetwork
{
public:
    RecordingNetwork(uint32_t objectNumber, std::vector<std::string>& journal, const std::string& record)
        : FakeNetwork(objectNumber, journal), m_record(record)
    {
    }
    OcaStatus Shutdown() override
    {
        WriteFile(m_record, ReadFile(m_record) + "network shutdown\n");
        return shutdownStatus;
    }
    OcaStatus shutdownStatus = OCASTATUS_OK;

private:
    std::string m_record;
};

class HandOverTest : public FirmwareTest
{
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        auto network = std::make_unique<RecordingNetwork>(kNetworkONo + 1, m_journal, m_svcRecord);
        m_recording = network.get();
        m_otherNetworks.push_back(std::move(network));
        ASSERT_TRUE(Firmware().SetNetwork(*m_recording));
        ASSERT_EQ(OCASTATUS_OK, Fw(3, 2));
        m_service = m_directory + "/service/RuviDevice/";
        FirmwareSettings settings = LinuxVelinFirmwareManager::GetSettings();
        settings.serviceDirectory = m_service;
        LinuxVelinFirmwareManager::SetSettings(settings);
    }
    // supervise's status file, as daemontools writes it: its last byte is
    // the supervisor's wish, here "up".
    void SuperviseTheService()
    {
        std::filesystem::create_directories(m_service + "supervise");
        WriteFile(m_service + "supervise/status", std::string(17, '\0') + "u");
    }
    std::string Calls(const std::vector<std::string>& options) const
    {
        std::string calls = "network shutdown\n";
        for (const std::string& option : options) {
            calls += option + " " + m_service + "\n";
        }
        return calls;
    }
    void SetSvcStatus(const char* option, int status)
    {
        WriteFile(m_svcStatus + option, std::to_string(status) + "\n");
    }

    RecordingNetwork* m_recording = nullptr;
    std::string m_service;
};

TEST_F(HandOverTest, TheProcessBecomesTheUpdaterWithItsStartArguments)
{
    EXPECT_EXIT(Begin(VelinComponent::kHostProcessor), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Calls({"-o"}), ReadFile(m_svcRecord));

    std::vector<std::string> lines;
    std::istringstream record(ReadFile(m_updaterRecord));
    for (std::string line; std::getline(record, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(5u, lines.size());
    // Argument 0 is the start token, not the program's path.
    EXPECT_EQ(RuviDeviceFirmwareManager::kUpdaterStartToken, lines[0]);
    EXPECT_EQ(8u, lines[0].size());
    EXPECT_EQ(std::string::npos, lines[0].find_first_not_of("0123456789"));
    // The process id is the daemon's own: the updater is the same process.
    EXPECT_EQ("pid " + lines[1], lines[4]);
    EXPECT_NE(std::to_string(getpid()), lines[1]);
    EXPECT_EQ("0", lines[2]);
    EXPECT_EQ(m_factory.path, lines[3]);
}

TEST_F(HandOverTest, WithControlSecurityOnTheUpdaterServesOnlyItsSecurePort)
{
    OcaSecurityManager& security = *OcaSecurityManager::GetInstance();
    ASSERT_TRUE(security.SetAllowSecureControlData(true));
    ASSERT_TRUE(Start(security));
    ASSERT_EQ(OCASTATUS_OK, security.EnableControlSecurity());
    EXPECT_EXIT(Begin(VelinComponent::kHostProcessor), ::testing::ExitedWithCode(0), "");
    std::istringstream record(ReadFile(m_updaterRecord));
    std::string token, pid, secure;
    std::getline(record, token);
    std::getline(record, pid);
    std::getline(record, secure);
    EXPECT_EQ("1", secure);
}

TEST_F(HandOverTest, AFailedNetworkShutdownDoesNotStopTheHandOver)
{
    m_recording->shutdownStatus = OCASTATUS_DEVICE_ERROR;
    EXPECT_EXIT(Begin(VelinComponent::kHostProcessor), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Calls({"-o"}), ReadFile(m_svcRecord));
    EXPECT_TRUE(Exists(m_updaterRecord));
}

TEST_F(HandOverTest, SupervisionThatCannotBeStoppedEndsTheDaemonForARestart)
{
    SetSvcStatus(".o", 1);
    EXPECT_EXIT(Begin(VelinComponent::kHostProcessor),
                ::testing::ExitedWithCode(RuviDeviceFirmwareManager::kHandOverFailedExitStatus), "");
    EXPECT_EQ(Calls({"-o", "-u"}), ReadFile(m_svcRecord));
    EXPECT_FALSE(Exists(m_updaterRecord));
}

TEST_F(HandOverTest, AnUpdaterThatCannotStartEndsTheDaemonForARestart)
{
    FirmwareSettings settings = LinuxVelinFirmwareManager::GetSettings();
    settings.updaterPath = m_directory + "/no-updater";
    LinuxVelinFirmwareManager::SetSettings(settings);
    EXPECT_EXIT(Begin(VelinComponent::kHostProcessor),
                ::testing::ExitedWithCode(RuviDeviceFirmwareManager::kHandOverFailedExitStatus), "");
    EXPECT_EQ(Calls({"-o", "-u"}), ReadFile(m_svcRecord));
}

TEST_F(HandOverTest, EvenWhenSupervisionCannotBeRestoredTheDaemonEnds)
{
    SetSvcStatus(".o", 1);
    SetSvcStatus(".u", 1);
    EXPECT_EXIT(Begin(VelinComponent::kHostProcessor),
                ::testing::ExitedWithCode(RuviDeviceFirmwareManager::kHandOverFailedExitStatus), "");
    EXPECT_EQ(Calls({"-o", "-u"}), ReadFile(m_svcRecord));
}

TEST_F(HandOverTest, UnderSuperviseTheUpdaterStartsOnceTheStopWasTaken)
{
    SuperviseTheService();
    EXPECT_EXIT(Begin(VelinComponent::kHostProcessor), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Calls({"-o"}), ReadFile(m_svcRecord));
    EXPECT_EQ(std::string(18, '\0'), ReadFile(m_service + "supervise/status"));
    EXPECT_TRUE(Exists(m_updaterRecord));
}

// Had the daemon ended before supervise read the stop, supervise would start
// a second daemon beside the updater.
TEST_F(HandOverTest, AStopTheSupervisorDoesNotTakeEndsTheDaemonForARestart)
{
    SuperviseTheService();
    WriteFile(m_svcStatus + ".stuck", "");
    FirmwareSettings settings = LinuxVelinFirmwareManager::GetSettings();
    // The one setting bounds the svc runs as well as the wait for the stop: it
    // is the time the wait costs the test, and the time each run of the
    // stand-in svc has to start and write its record, or its "-o" or "-u" is
    // lost. 3 s proved too short beside a full parallel test run; nothing
    // here checks how long the wait took.
    settings.svcTimeoutMs = 10000;
    LinuxVelinFirmwareManager::SetSettings(settings);
    EXPECT_EXIT(Begin(VelinComponent::kHostProcessor),
                ::testing::ExitedWithCode(RuviDeviceFirmwareManager::kHandOverFailedExitStatus), "");
    EXPECT_EQ(Calls({"-o", "-u"}), ReadFile(m_svcRecord));
    EXPECT_FALSE(Exists(m_updaterRecord));
}

TEST_F(HandOverTest, NoHandOverOutsideAnUpdateProcess)
{
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Fw(3, 8));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Begin(VelinComponent::kHostProcessor));
    EXPECT_FALSE(Exists(m_svcRecord));
}

}  // namespace
}  // namespace firmware_test
