// The device-time manager on a fake clock: OCA times of day read from and
// written to the system clock as local time, the fraction scale in both
// directions, the hardware-clock copy after a set, and failures. No test
// sets the machine's clock.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcaDeviceTimeManager.h"
#include "OcaTimeOfDay.h"
#include "oca_manager_fixture.h"

namespace {

using oca_core::Bytes;
using oca_managers::U32;

// Seventy years with 17 leap days: 25567 days of 86400 seconds give 2208988800. The type is
// unsigned 64-bit, so adding a Unix time to it yields an unsigned sum ready for the shift in
// TimeOfDay.
constexpr uint64_t kSecondsFrom1900To1970 = 2208988800u;

// The tests steer this clock through its public fields and read back in calls what was asked of
// it, in order, so both a missing call and a wrong order show up in one comparison.
class FakeClock : public IDeviceClock
{
public:
    bool GetSystemTime(int64_t& secondsOut, int32_t& microsecondsOut) override
    {
        // A failed read leaves both outputs untouched and sets errno, because the manager's log
        // line is checked for that number.
        if (!readable) {
            errno = EFAULT;
            return false;
        }
        secondsOut = seconds;
        microsecondsOut = microseconds;
        return true;
    }
    bool SetSystemTime(int64_t newSeconds, int32_t newMicroseconds) override
    {
        // Recorded before the checks below, so a refused attempt is in the list too. The
        // microseconds are printed without padding: 500000 gives ".500000", but 0 gives ".0".
        calls.push_back("set " + std::to_string(newSeconds) + "." + std::to_string(newMicroseconds));
        // As the kernel does.
        if (!settable || newMicroseconds < 0 || newMicroseconds >= 1000000) {
            // A clock that may not be set answers EPERM whatever the microseconds are; EINVAL is
            // left for values outside 0 to 999999.
            errno = settable ? EINVAL : EPERM;
            return false;
        }
        seconds = newSeconds;
        microseconds = newMicroseconds;
        return true;
    }
    void CopySystemTimeToHardwareClock() override { calls.push_back("hwclock"); }

    int64_t seconds = 0;
    int32_t microseconds = 0;
    bool readable = true;
    bool settable = true;
    std::vector<std::string> calls;
};

// Runs the test in a chosen time zone and restores the one before.
class TimeZone
{
public:
    explicit TimeZone(const char* zone)
    {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may not survive the change. m_hadOld keeps an unset variable apart from an empty one,
        // which mean different things to the C library.
        const char* old = getenv("TZ");
        m_hadOld = old != nullptr;
        m_old = m_hadOld ? old : "";
        setenv("TZ", zone, 1);
        // Without tzset the library may go on converting with the zone it had loaded before.
        tzset();
    }
    // Objects of this class can be nested: the inner one puts back the outer one's zone, and the
    // outer one then puts back what the process started with.
    ~TimeZone()
    {
        if (m_hadOld) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};

uint64_t TimeOfDay(int64_t unixSeconds, uint32_t fraction)
{
    // Seconds since 1900 fill the upper 32 bits and the fraction the lower 32. For kNow the upper
    // half is 1797296523 + 2208988800 = 4006285323, still below 2^32; a larger sum would lose its
    // top bits in the shift.
    return (static_cast<uint64_t>(unixSeconds + kSecondsFrom1900To1970) << 32) | fraction;
}

class TimeManagerTest : public oca_managers::ManagerTest
{
protected:
    // 2026-12-15 01:02:03 UTC.
    static constexpr int64_t kNow = 1797296523;

    void SetUp() override
    {
        ManagerTest::SetUp();
        Device();
        // The fake goes in before a test starts the manager, so the machine's clock is not what
        // the manager works on.
        Manager().SetClock(&m_clock);
        m_clock.seconds = kNow;
        m_clock.microseconds = 500000;
    }
    void TearDown() override
    {
        // Managers are shut down from the end of the list to its start, and the time manager's
        // instance is freed only afterwards. It is gone before m_clock, whose address it was
        // given, is destroyed with the fixture.
        for (auto manager = m_initialized.rbegin(); manager != m_initialized.rend(); ++manager) {
            (*manager)->Shutdown();
        }
        m_initialized.clear();
        LinuxOcaDeviceTimeManager::FreeInstance();
        ManagerTest::TearDown();
    }

    LinuxOcaDeviceTimeManager& Manager() { return *LinuxOcaDeviceTimeManager::GetInstance(); }
    // Asks for the time through Call, as a controller would, and puts the value together from a
    // nine-byte answer: byte 0 is skipped and bytes 1 to 8 are taken high byte first. On a failure
    // or another length, time is 0.
    OcaStatus GetTime(uint64_t& time)
    {
        const OcaStatus status = Call(Manager(), kController, 3, 1);
        const Bytes results = Results();
        time = 0;
        if (status == OCASTATUS_OK && results.size() == 9) {
            for (size_t i = 1; i < 9; ++i) {
                time = (time << 8) | results[i];
            }
        }
        return status;
    }
    OcaStatus SetTime(uint64_t time)
    {
        // One 64-bit parameter sent as two 32-bit halves, the seconds first, which gives the same
        // bytes as a single big-endian number.
        return Call(Manager(), kController, 3, 2, 1,
                    oca_core::Concat({U32(static_cast<uint32_t>(time >> 32)), U32(static_cast<uint32_t>(time))}));
    }

    TimeZone m_utc{"UTC"};
    FakeClock m_clock;
};

TEST_F(TimeManagerTest, AnswersOnlyWhileInitialised)
{
    uint64_t time = 0;
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, GetTime(time));
    ASSERT_TRUE(Start(Manager()));
    EXPECT_EQ(OCASTATUS_OK, GetTime(time));
}

TEST_F(TimeManagerTest, TheClockIsReadAsAnOcaTimeOfDay)
{
    ASSERT_TRUE(Start(Manager()));
    struct Case
    {
        // Traced for two rows: 500000 gives 2147483647.5, cut to 2147483647, and 1 gives 4294.967,
        // cut to 4294.
        int32_t microseconds;
        uint32_t fraction;
    };
    // fraction = microseconds / 10^6 * (2^32 - 1), cut toward zero.
    const Case cases[] = {{0, 0}, {500000, 2147483647u}, {1, 4294u}, {999999, 4294963000u}};
    for (const Case& check : cases) {
        m_clock.microseconds = check.microseconds;
        uint64_t time = 0;
        ASSERT_EQ(OCASTATUS_OK, GetTime(time));
        EXPECT_EQ(TimeOfDay(kNow, check.fraction), time) << check.microseconds;
    }
}

TEST_F(TimeManagerTest, SettingTheClockSetsTheSystemAndTheHardwareClock)
{
    ASSERT_TRUE(Start(Manager()));
    struct Case
    {
        // The limit lies between the third and fourth rows: 4294965147 comes to 999999.4999
        // microseconds and rounds down, 4294965148 comes to 999999.5001 and rounds up to 1000000,
        // which has to be carried into the seconds because the clock refuses it.
        uint32_t fraction;
        int64_t seconds;
        int32_t microseconds;
    };
    // microseconds = fraction / (2^32 - 1) * 10^6, rounded; the fractions that
    // round up to a whole second set the next second.
    const Case cases[] = {{0, kNow + 60, 0},
                          {2147483647u, kNow + 60, 500000},
                          {4294965147u, kNow + 60, 999999},
                          {4294965148u, kNow + 61, 0},
                          {4294967295u, kNow + 61, 0}};
    for (const Case& check : cases) {
        m_clock.calls.clear();
        // The clock keeps its state from row to row. After the fourth row it already stands at
        // kNow + 61 and 0 microseconds, yet the fifth must still set it: its OCA value differs
        // from the one the clock reads as, though both round to the same instant.
        EXPECT_EQ(OCASTATUS_OK, SetTime(TimeOfDay(kNow + 60, check.fraction))) << check.fraction;
        const std::vector<std::string> expected = {
            "set " + std::to_string(check.seconds) + "." + std::to_string(check.microseconds), "hwclock"};
        EXPECT_EQ(expected, m_clock.calls) << check.fraction;
    }
}

TEST_F(TimeManagerTest, AValueReadAndWrittenBackStepsTheClockBack)
{
    ASSERT_TRUE(Start(Manager()));
    uint64_t time = 0;
    ASSERT_EQ(OCASTATUS_OK, GetTime(time));
    // Moves the clock on so that the value read before differs from the present one; an equal
    // value would not be set.
    m_clock.seconds += 2;
    EXPECT_EQ(OCASTATUS_OK, SetTime(time));
    // Half a second survives the round trip: 500000 is cut to the fraction 2147483647, which comes
    // back as 499999.9999 and is rounded to 500000.
    EXPECT_EQ((std::vector<std::string>{"set " + std::to_string(kNow) + ".500000", "hwclock"}), m_clock.calls);
    // The same value again sets nothing.
    m_clock.calls.clear();
    EXPECT_EQ(OCASTATUS_OK, SetTime(time));
    EXPECT_TRUE(m_clock.calls.empty());
}

TEST_F(TimeManagerTest, TimesGoThroughLocalTimeBothWays)
{
    // With no data for the zone the C library would quietly work in UTC, and the test would show
    // nothing about local time.
    if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
        GTEST_SKIP() << "no time zone data for Europe/Berlin";
    }
    TimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(Start(Manager()));
    uint64_t time = 0;
    ASSERT_EQ(OCASTATUS_OK, GetTime(time));
    // Broken down and put together in the same zone: the instant stays.
    EXPECT_EQ(TimeOfDay(kNow, 2147483647u), time);
    m_clock.seconds += 10;
    ASSERT_EQ(OCASTATUS_OK, SetTime(time));
    EXPECT_EQ("set " + std::to_string(kNow) + ".500000", m_clock.calls.front());

    // 02:30 on 2026-10-25 happens twice; either is what the library chooses.
    uint64_t repeated = 0;
    ASSERT_TRUE(CreateTimeOfDay(2026, 10, 25, 2, 30, 0, 0, repeated));
    m_clock.calls.clear();
    ASSERT_EQ(OCASTATUS_OK, SetTime(repeated));
    // The second pass through 02:30 comes 3600 seconds later, at 01:30 UTC in winter time.
    const int64_t firstPass = 1792888200;  // 00:30 UTC, summer time
    const std::string set = m_clock.calls.front();
    EXPECT_TRUE(set == "set " + std::to_string(firstPass) + ".0" || set == "set " + std::to_string(firstPass + 3600) + ".0")
        << set;
}

TEST_F(TimeManagerTest, ClockFailuresAnswerDeviceError)
{
    ASSERT_TRUE(Start(Manager()));
    m_clock.readable = false;
    uint64_t time = 0;
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, GetTime(time));
    EXPECT_TRUE(CountLogged("Unable to retrieve current time, errno = " + std::to_string(EFAULT)) > 0);
    // Setting needs a readable clock as well: the request fails before any attempt to set, so the
    // list of calls stays empty.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, SetTime(TimeOfDay(kNow, 0)));
    EXPECT_TRUE(m_clock.calls.empty());

    m_clock.readable = true;
    m_clock.settable = false;
    // Five seconds ahead, so that the request is not dropped as equal to the present time and
    // really reaches the refusal.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, SetTime(TimeOfDay(kNow + 5, 0)));
    EXPECT_TRUE(CountLogged("Unable to set the system time, errno = " + std::to_string(EPERM)) > 0);
    // Without a new system time there is nothing to copy.
    EXPECT_EQ(std::vector<std::string>{"set " + std::to_string(kNow + 5) + ".0"}, m_clock.calls);
    EXPECT_EQ(kNow, m_clock.seconds);
}

TEST(LinuxDeviceClock, ReadsTheSystemClock)
{
    LinuxDeviceClock clock;
    int64_t seconds = 0;
    // Starts outside the valid range, so the check for 0 or more also proves that the value was
    // written.
    int32_t microseconds = -1;
    // time() reads the kernel's coarse clock, which may lag the fine one by a
    // tick: compare against the fine clock itself.
    const auto fineSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<int64_t>(now.tv_sec);
    };
    // The reading is held between two readings of the fine clock, so it may fall on either side of
    // a change of second without failing the test.
    const int64_t before = fineSeconds();
    ASSERT_TRUE(clock.GetSystemTime(seconds, microseconds));
    EXPECT_LE(before, seconds);
    EXPECT_LE(seconds, fineSeconds());
    EXPECT_GE(microseconds, 0);
    EXPECT_LT(microseconds, 1000000);
}

}  // namespace
