/*
 * Runs the watchdog functions and the soft reset against doubles in memory, so that the tests open
 * no real watchdog and restart no machine. A fake driver records each request as text, and the
 * tests compare that list, and the log lines collected by the fake host's logger, with what
 * enabling, feeding and disabling should produce. The installed driver and the enabled state live
 * outside the fixture and outlast a test, so each test has to disable the watchdog and take its
 * fake out again. The option names and the restart need no fixture.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "OcfHostInterface.h"
#include "OcfHostInterfaceOSLinux.h"
#include "Watchdog.h"
#include "fake_ocf_host.h"

namespace {

// A watchdog driver in memory: records every request and can refuse each.
class FakeWatchdogDevice : public IWatchdogDevice
{
public:
    int Open() override
    {
        calls.push_back("open");
        if (!opens) {
            // A failed open reports its reason through errno, as open(2) does for a missing file.
            errno = ENOENT;
            return -1;
        }
        return kDescriptor;
    }
    bool GetSupport(int descriptor, Information& information) override
    {
        EXPECT_EQ(descriptor, kDescriptor);
        calls.push_back("support");
        // Filled in even when the call reports failure, so only the return value tells the two
        // apart. GetTimeout does the same with its seconds.
        information = support;
        return supportWorks;
    }
    bool GetTimeout(int, int& seconds) override
    {
        calls.push_back("get-timeout");
        seconds = timeout;
        return getTimeoutWorks;
    }
    // seconds goes both ways: the requested time in, the applied time out. The request is recorded
    // before it can be refused, so a refused one shows in calls too, while seconds and timeout
    // stay as they were.
    bool SetTimeout(int, int& seconds) override
    {
        calls.push_back("set-timeout " + std::to_string(seconds));
        if (!setTimeoutWorks) {
            return false;
        }
        // A driver may round to what its hardware can do.
        timeout = seconds + appliedOffset;
        seconds = timeout;
        return true;
    }
    bool KeepAlive(int) override
    {
        calls.push_back("keep-alive");
        return keepAliveWorks;
    }
    bool WriteMagicClose(int) override
    {
        calls.push_back("write V");
        return true;
    }
    void Close(int) override { calls.push_back("close"); }

    // Only a marker that GetSupport compares with what it is handed; the fake does no I/O on it.
    static constexpr int kDescriptor = 42;
    bool opens = true;
    bool supportWorks = true;
    bool getTimeoutWorks = true;
    bool setTimeoutWorks = true;
    bool keepAliveWorks = true;
    // Within 10 to 60, so enabling with the defaults sends no set-timeout.
    int timeout = 20;
    int appliedOffset = 0;
    // Three option bits, the version and the name, which the test of the enable log expects to
    // find again as text.
    Information support{0x8180, 2, "Fake watchdog"};
    std::vector<std::string> calls;
};

class WatchdogTest : public ::testing::Test
{
protected:
    // Each test logs to a logger of its own, with a log limit of its own: the
    // console logger's limit is the process's, which the tests before would
    // have used up.
    void SetUp() override
    {
        // When this fails, the test body is skipped but TearDown still runs.
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(factory, 0, 0, 0, 0));
        SetWatchdogDevice(&device);
    }
    void TearDown() override
    {
        // Disabling comes first because it still sends requests to the installed fake and logs
        // through the host interface; both have to be there until it is done.
        DisableWatchdog();
        SetWatchdogDevice(nullptr);
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    // The lines logged while action ran.
    template <typename Action>
    std::string LogOf(Action action)
    {
        // Lines already in the sink are skipped by count, so a message from an earlier step cannot
        // satisfy a check on this one.
        const size_t before = factory.lastLogger->sink.Lines().size();
        action();
        const std::vector<std::string> lines = factory.lastLogger->sink.Lines();
        std::string log;
        for (size_t index = before; index < lines.size(); ++index) {
            log += lines[index] + "\n";
        }
        return log;
    }

    // Returns only the log; whether enabling worked is asked with IsWatchdogEnabled.
    std::string Enable() { return LogOf(EnableWatchdog); }

    fake_ocf::Factory factory;
    FakeWatchdogDevice device;
};

TEST_F(WatchdogTest, TimeoutFrom10To60IsKeptAnyOtherBecomes30)
{
    struct Case
    {
        int driverTimeout;
        bool set;
    };
    // Both edges from both sides: 10 and 60 are kept, 9 and 61 are replaced. A driver at 61 gets
    // "set-timeout 30", one at 10 goes straight from get-timeout to keep-alive.
    const Case cases[] = {{10, false}, {30, false}, {60, false}, {61, true}, {5, true}, {9, true}, {0, true}};
    for (const Case& c : cases) {
        FakeWatchdogDevice fake;
        fake.timeout = c.driverTimeout;
        SetWatchdogDevice(&fake);
        const std::string log = Enable();
        EXPECT_TRUE(IsWatchdogEnabled());
        const std::vector<std::string> expected =
            c.set ? std::vector<std::string>{"open", "support", "get-timeout", "set-timeout 30", "keep-alive"}
                  : std::vector<std::string>{"open", "support", "get-timeout", "keep-alive"};
        EXPECT_EQ(fake.calls, expected) << "driver timeout " << c.driverTimeout;
        EXPECT_NE(log.find("Watchdog timeout retrieved: " + std::to_string(c.driverTimeout) + "s"), std::string::npos);
        // Checks both directions: the line is there when the timeout was set and missing when it
        // was kept.
        EXPECT_EQ(log.find("Watchdog timeout set to") != std::string::npos, c.set) << log;
        // Needed in every round: the fake ends with the loop body, and the next enable has to
        // start from the disabled state to open its own fake.
        DisableWatchdog();
    }
}

TEST_F(WatchdogTest, EnableLogsTheDriverInformationAndFeedsOnce)
{
    const std::string log = Enable();
    EXPECT_NE(log.find("Info:Watchdog("), std::string::npos);
    EXPECT_NE(log.find("Watchdog id = Fake watchdog"), std::string::npos);
    EXPECT_NE(log.find("Watchdog version = 2 (0x00000002)"), std::string::npos);
    EXPECT_NE(log.find("Watchdog options = 0x00008180 (SetTimeout,MagicClose,KeepAlivePing)"), std::string::npos);
    EXPECT_NE(log.find("Watchdog opened and initialized"), std::string::npos);
    // Enabling itself sends the first keep-alive, as its last request.
    EXPECT_EQ(device.calls.back(), "keep-alive");
}

TEST_F(WatchdogTest, TheAppliedTimeoutIsTheDriversAnswer)
{
    // 100 is out of range, so 30 is requested; the fake adds its offset of 2 and answers 32. The
    // log has to show that answer, not the request.
    device.timeout = 100;
    device.appliedOffset = 2;
    EXPECT_NE(Enable().find("Watchdog timeout set to 32s"), std::string::npos);
}

TEST_F(WatchdogTest, FeedingSendsAKeepAliveWhileEnabledOnly)
{
    FeedWatchdog();
    EXPECT_TRUE(device.calls.empty());
    Enable();
    // Drops the requests made by enabling, so that only those of the two feeds are compared.
    device.calls.clear();
    FeedWatchdog();
    FeedWatchdog();
    EXPECT_EQ(device.calls, (std::vector<std::string>{"keep-alive", "keep-alive"}));
    device.keepAliveWorks = false;
    EXPECT_NE(LogOf(FeedWatchdog).find("Error:Watchdog("), std::string::npos);
    EXPECT_TRUE(IsWatchdogEnabled()) << "a failed keep-alive changes nothing else";
}

TEST_F(WatchdogTest, DisableFeedsWritesTheMagicCloseAndCloses)
{
    DisableWatchdog();
    EXPECT_TRUE(device.calls.empty()) << "nothing without a successful enable";
    Enable();
    device.calls.clear();
    EXPECT_NE(LogOf(DisableWatchdog).find("Info:Watchdog("), std::string::npos);
    // The order matters: a Linux driver with magic close stops its timer on close only if a V was
    // written before. The keep-alive ahead of it starts a fresh period for the shutdown.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"keep-alive", "write V", "close"}));
    EXPECT_FALSE(IsWatchdogEnabled());
    DisableWatchdog();
    // Still the three requests from before: a second disable sends nothing, so the descriptor is
    // not closed twice.
    EXPECT_EQ(device.calls.size(), 3u);
}

TEST_F(WatchdogTest, FailuresLeaveTheDeviceWithoutWatchdog)
{
    struct Case
    {
        const char* name;
        // Breaks one thing in a fresh fake; lambdas without captures convert to this plain
        // function pointer.
        void (*breakIt)(FakeWatchdogDevice&);
        std::vector<std::string> calls;
        const char* message;
    };
    // After a failed open there is nothing to close, so the list ends there. A later failure finds
    // the device open and has to end with the magic close and the close, without a keep-alive.
    const Case cases[] = {
        {"open", [](FakeWatchdogDevice& d) { d.opens = false; }, {"open"}, "Warning:Watchdog"},
        {"get timeout", [](FakeWatchdogDevice& d) { d.getTimeoutWorks = false; },
         {"open", "support", "get-timeout", "write V", "close"}, "Unable to read watchdog timeout, watchdog disabled"},
        {"set timeout",
         [](FakeWatchdogDevice& d) {
             d.setTimeoutWorks = false;
             // Out of range on purpose: with the default of 20 no set-timeout would be sent and
             // the refusal would never be reached.
             d.timeout = 90;
         },
         {"open", "support", "get-timeout", "set-timeout 30", "write V", "close"},
         "Unable to set watchdog timeout, watchdog disabled"},
    };
    for (const Case& c : cases) {
        FakeWatchdogDevice fake;
        c.breakIt(fake);
        SetWatchdogDevice(&fake);
        const std::string log = Enable();
        EXPECT_FALSE(IsWatchdogEnabled()) << c.name;
        EXPECT_EQ(fake.calls, c.calls) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        FeedWatchdog();
        EXPECT_EQ(fake.calls, c.calls) << c.name << ": nothing to feed";
    }
}

TEST_F(WatchdogTest, MissingInformationIsOnlyAWarning)
{
    // Unlike a timeout that cannot be read or set, this failure does not close the device again.
    device.supportWorks = false;
    const std::string log = Enable();
    EXPECT_NE(log.find("Unable to retrieve watchdog information"), std::string::npos);
    EXPECT_TRUE(IsWatchdogEnabled());
}

TEST(WatchdogOptionNames, JoinsTheSetBitsInTableOrder)
{
    EXPECT_EQ(WatchdogOptionNames(0), "None");
    EXPECT_EQ(WatchdogOptionNames(0x0001), "Overheat");
    // The higher bit is written first here, yet the lower one is named first: the table decides
    // the order.
    EXPECT_EQ(WatchdogOptionNames(0x0100 | 0x0080), "SetTimeout,MagicClose");
    // 0x83FF is the ten lowest bits and the highest of 16, which makes the eleven names below.
    EXPECT_EQ(WatchdogOptionNames(0x83FF),
              "Overheat,FanFault,Extern1,Extern2,PowerUnder,CardReset,PowerOver,SetTimeout,MagicClose,PreTimeout,"
              "KeepAlivePing");
    EXPECT_EQ(WatchdogOptionNames(0x4000), "None") << "bits without a name are not shown";
}

class FakeRestart : public ISystemRestart
{
public:
    void Sync() override { calls.push_back("sync"); }
    int Reboot() override
    {
        calls.push_back("reboot");
        // The error number is the return value itself, not errno. EPERM is 1 on Linux, hence the
        // "errorcode=1" expected in the log.
        return EPERM;
    }
    std::vector<std::string> calls;
};

TEST(SoftReset, SyncsThenRestartsAndLogsARefusal)
{
    FakeRestart restart;
    SetSystemRestart(&restart);
    // Without the fixture's logger the message goes to standard output, so it is captured there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(HostInterfaceSoftReset(), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    // Taken out before the local fake goes out of scope.
    SetSystemRestart(nullptr);
    // Sync has to come first, since a restart would lose data not yet written to disk.
    EXPECT_EQ(restart.calls, (std::vector<std::string>{"sync", "reboot"}));
    // rfind with position 0 matches only at the very start, so the error must be the first thing
    // logged.
    EXPECT_EQ(log.rfind("Error:OcfHostInterfaceOSLinux(", 0), 0u) << log;
    EXPECT_NE(log.find(") Rebooting the system failed, errorcode=1\n"), std::string::npos) << log;
}

}  // namespace
