// The pieces under the firmware manager: the CRC blob, the CRC continued
// over packets, and host programs run with a bound on their time while the
// watchdog is fed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "HostCommand.h"
#include "LinuxVelinFirmwareManager.h"
#include "OcfHostInterfaceUtilities.h"
#include "Ocp1Reader.h"
#include "VelinCrc.h"
#include "Watchdog.h"
#include "child_lifetime.h"
#include "fake_ocf_host.h"
#include "firmware_fixture.h"
#include "netns_fixture.h"
#include "oca_marshal_helpers.h"
#include "process_support.h"

namespace {

using oca_test::Bytes;
using oca_test::Hex;

// Gives the code under test a host interface built from a fake factory, whose logger keeps its
// lines for Logged. The interface is a singleton: it is terminated and then freed after each test,
// while m_factory still exists, so no test sees the log or state of the one before.
class HostTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0)); }
    void TearDown() override
    {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }
    // Looks for the text anywhere in the lines kept so far, so a match proves that it was logged,
    // not which call logged it.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : m_factory.lastLogger->sink.Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    fake_ocf::Factory m_factory;
};

// ---- the CRC blob

using VelinCrcTest = HostTest;

TEST_F(VelinCrcTest, TheDeviceWritesFourBytesBigEndian)
{
    const VelinCrc crc(0xCA6598D0u);
    // Two length bytes, 00 04, come before the CRC. The text form on the next line shows the same
    // number in decimal.
    EXPECT_EQ("00 04 CA 65 98 D0", Hex(oca_core::Encode(crc)));
    EXPECT_EQ("crc: 3395655888", crc.ToString().GetText());
}

TEST_F(VelinCrcTest, BlobsOfFourBytesOrMoreCarryTheCrc)
{
    struct Case
    {
        Bytes content;
        bool valid;
        uint32_t crc;
    };
    const Case cases[] = {{{}, false, 0},
                          {{0xCA, 0x65, 0x98}, false, 0},
                          {{0xCA, 0x65, 0x98, 0xD0}, true, 0xCA6598D0u},
                          {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF}, true, 1}};
    for (const Case& check : cases) {
        const OcaBlob blob(static_cast<uint16_t>(check.content.size()), check.content.data());
        // 77 is a marker: a blob that is too short must leave the caller's variable as it was.
        uint32_t crc = 77;
        EXPECT_EQ(check.valid, VelinCrc::GetValuesFromBlob(blob, crc)) << Hex(check.content);
        EXPECT_EQ(check.valid ? check.crc : 77u, crc);
        // Both ways of reading a blob must agree on what is valid; this one reports a short blob
        // by returning null.
        const std::unique_ptr<VelinCrc> made = VelinCrc::CreateFromBlob(blob);
        ASSERT_EQ(check.valid, made != nullptr);
        if (made != nullptr) {
            EXPECT_EQ(check.crc, made->GetCrc());
            // The extra bytes stay in the blob as they came.
            EXPECT_EQ(blob, made->GetBlob());
        }
    }
    EXPECT_TRUE(Logged("Blob not an VelinCrc"));
}

TEST_F(VelinCrcTest, ReadingAShortBlobLeavesNoValue)
{
    // Begins with a value other than 0, so the checks below show that a failed read clears the old
    // CRC and blob instead of keeping them.
    VelinCrc crc(5);
    const Bytes shortBlob = {0x00, 0x03, 0x01, 0x02, 0x03};
    EXPECT_FALSE(oca_test::Decode(crc, shortBlob, Ocp1Reader()));
    EXPECT_EQ(0u, crc.GetCrc());
    EXPECT_EQ(0, crc.GetBlob().GetLength());
    // The length promises six bytes and only four follow. Although a whole CRC is there, the read
    // must fail.
    const Bytes truncated = {0x00, 0x06, 0x01, 0x02, 0x03, 0x04};
    EXPECT_FALSE(oca_test::Decode(crc, truncated, Ocp1Reader()));
    const Bytes longer = {0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05};
    ASSERT_TRUE(oca_test::Decode(crc, longer, Ocp1Reader()));
    EXPECT_EQ(0x01020304u, crc.GetCrc());
    // The fifth byte is not part of the CRC but is written out again with the length 5, so a blob
    // passes through unchanged.
    EXPECT_EQ(Hex(longer), Hex(oca_core::Encode(crc)));
}

// ---- the CRC over packets

TEST(FirmwareCrc, ContinuedOverPiecesItIsTheCrcOfTheWhole)
{
    const std::string abc = "abc";
    EXPECT_EQ(0xCA6598D0u, LinuxVelinFirmwareManager::Crc32Continue(
                               0, reinterpret_cast<const uint8_t*>(abc.data()), abc.size()));
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) {
        // The shifted term makes each run of 256 bytes differ from the one before, so a piece
        // taken from the wrong offset cannot give the right CRC by repetition.
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    const uint32_t whole = CalculateBlockCRC32(static_cast<uint32_t>(data.size()), data.data(), 0xEDB88320u);
    // The sizes cover single bytes, an uneven rest (5000 is 1666 times 3 and 2 over), an exact
    // division by 1000, and one large piece followed by a single byte.
    for (size_t piece : {1u, 3u, 1000u, 4999u}) {
        uint32_t crc = 0;
        for (size_t offset = 0; offset < data.size(); offset += piece) {
            // Each result is the starting value for the next piece, and 0 starts the chain.
            // std::min keeps the last piece inside the data.
            crc = LinuxVelinFirmwareManager::Crc32Continue(crc, data.data() + offset,
                                                           std::min(piece, data.size() - offset));
        }
        EXPECT_EQ(whole, crc) << piece;
    }
}

// ---- host programs

TEST(HostCommand, RunsWithoutAShellAndReadsTheFirstLine)
{
    // The semicolon and $HOME would be acted on by a shell; here echo receives them as plain
    // arguments and joins them with a space.
    HostCommandResult result = RunHostCommand({"/bin/echo", "one; echo two", "$HOME"}, 254, 5000);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ("one; echo two $HOME", result.firstLine);

    result = RunHostCommand({"/bin/sh", "-c", "printf 'abcdefgh\\nsecond\\n'; exit 3"}, 4, 5000);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.Succeeded());
    // The limit of 4 cuts the first line "abcdefgh" to "abcd"; the second line is not returned at
    // all.
    EXPECT_EQ("abcd", result.firstLine);
    // waitStatus is the raw wait status, with the exit code in the second byte: 3 becomes 768.
    EXPECT_EQ(3 << 8, result.waitStatus);

    // started tells a program that could not be run, or an empty command, from one that ran and
    // failed.
    result = RunHostCommand({"/nonexistent/program"}, 254, 5000);
    EXPECT_FALSE(result.started);
    result = RunHostCommand({}, 254, 5000);
    EXPECT_FALSE(result.started);
}

TEST(HostCommand, AProgramThatRunsTooLongIsKilledWithWhatItStarted)
{
    // Lives on the stack, so it is taken out of the watchdog code again at the end of the test.
    firmware_test::CountingWatchdog watchdog;
    SetWatchdogDevice(&watchdog);
    EnableWatchdog();
    const ruvi_test::ScopedTempDir directory("fwcommand-");
    const std::string& pattern = directory.path();
    ASSERT_FALSE(pattern.empty());
    const std::string marker = pattern + "/late";
    const std::string startedPid = pattern + "/started.pid";
    const auto start = std::chrono::steady_clock::now();
    // The child keeps the output open after its parent closed it; its
    // number is written before the first line.
    const HostCommandResult result = RunHostCommand(
        {"/bin/sh", "-c",
         "(sleep 2; touch " + marker + ") & echo $! > " + startedPid + "; echo early; exec sleep 30"},
        254, 800);
    // The bound is 800 ms, the marker would appear after 2 s, and the shell itself turns into a 30
    // s sleep. Ending well under 30 s therefore means that the run was cut off.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ("early", result.firstLine);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GE(watchdog.keepAlives, 3);
    // What it started was killed with it: once that has ended, it can leave
    // no mark any more; left alive, it would end only after leaving it.
    const pid_t started = static_cast<pid_t>(std::atoi(firmware_test::ReadFile(startedPid).c_str()));
    // atoi gives 0 for an empty or missing number, which would not name the started process.
    ASSERT_GT(started, 1);
    EXPECT_TRUE(ruvi_test::WaitFor([started] { return ruvi_test::Ended(started); }, ruvi_test::kLeastPatience));
    EXPECT_FALSE(firmware_test::Exists(marker));
    DisableWatchdog();
    SetWatchdogDevice(nullptr);
}

// A program may start something that outlives it with its output still
// open (a daemon a network restart starts): its own end is the end of the
// run, and what it started goes on.
TEST(HostCommand, AProgramThatEndsIsDoneAlthoughWhatItStartedHoldsItsOutput)
{
    const ruvi_test::ScopedTempDir directory("fwcommand-");
    const std::string& pattern = directory.path();
    ASSERT_FALSE(pattern.empty());
    const std::string pidFile = pattern + "/helper.pid";
    const HostCommandResult result = RunHostCommand(
        {"/bin/sh", "-c", "echo ready; sleep 60 & echo $! > " + pidFile + "; exit 0"}, 254, 60000);
    // The sleep holds the output open for 60 s, as long as the bound, so success without a timeout
    // can only come from noticing the shell's own end.
    EXPECT_TRUE(result.Succeeded());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ("ready", result.firstLine);
    const pid_t helper = static_cast<pid_t>(std::atoi(firmware_test::ReadFile(pidFile).c_str()));
    // Guards the calls to kill below: process id 0 would signal the test's own process group.
    ASSERT_GT(helper, 1);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(0, kill(helper, 0)) << "what the program started goes on";
    kill(helper, SIGKILL);
}

TEST(HostCommand, ADescriptorCanBeHandedToTheProgram)
{
    int fds[2];
    // O_CLOEXEC keeps both ends from being inherited by accident, so the program gets the data
    // only through the descriptor handed over on purpose.
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    ASSERT_EQ(5, write(fds[1], "data\n", 5));
    // While a write end stays open, cat would see no end of input and run into the time limit.
    close(fds[1]);
    const HostCommandResult result = RunHostCommand({"/bin/cat", kPassedDescriptorPath}, 254, 5000, fds[0]);
    // The caller still owns its copy of the read end after the run and closes it itself.
    close(fds[0]);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ("data", result.firstLine);
}

}  // namespace
