/*
 * Checks time arithmetic, tick conversion, clock reading, text output and sleeping, for values in
 * microseconds and in nanoseconds. Pure calculations run from tables of exact values, while clock
 * readings are held against gettimeofday taken around or before the call. Two fixtures change
 * state of the whole process, the time zone and the alarm signal with its timer, and put it back
 * in TearDown. The sleep tests look at the returned code and do not measure how long a wait took.
 */
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "hal_time.h"

namespace {

// Compared as pairs so failures print both fields.
std::pair<int32_t, int32_t> fields(const hal_utime& t)
{
    return {t.seconds, t.microseconds};
}

// ---------------------------------------------------------------------------
// Arithmetic on time values

struct UtimeArithmeticCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    hal_utime a;
    hal_utime b;
    hal_utime expected;
};

void PrintTo(const UtimeArithmeticCase& c, std::ostream* os) { *os << c.name; }

class UtimeAdd : public testing::TestWithParam<UtimeArithmeticCase> {};

// The sum replaces the first operand, so the test works on a copy of the constant parameter. For
// {1, 999999} plus {0, 2} the microseconds reach 1000001, which leaves 1 and carries one second to
// give {2, 1}.
TEST_P(UtimeAdd, AddsAndCarriesMicroseconds)
{
    hal_utime a = GetParam().a;
    EXPECT_EQ(hal_utime_add(&a, &GetParam().b), HAL_ERROR_SUCCESS);
    EXPECT_EQ(fields(a), fields(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UtimeAdd,
    testing::Values(UtimeArithmeticCase{"CarryOverOneSecond", {1, 999999}, {0, 2}, {2, 1}},
                    UtimeArithmeticCase{"ExactlyOneSecond", {0, 500000}, {0, 500000}, {1, 0}},
                    UtimeArithmeticCase{"NoCarry", {3, 100}, {4, 200}, {7, 300}},
                    // Unnormalised operands carry more than once.
                    UtimeArithmeticCase{"RepeatedCarry", {0, 1999999}, {0, 1999999}, {3, 999998}},
                    UtimeArithmeticCase{"NegativeDuration", {10, 0}, {-3, 0}, {7, 0}}),
    [](const testing::TestParamInfo<UtimeArithmeticCase>& info) { return std::string(info.param.name); });

class UtimeSub : public testing::TestWithParam<UtimeArithmeticCase> {};

// The difference also replaces the first operand. For {2, 1} minus {0, 2} one second is turned
// into microseconds, and 1000001 - 2 gives {1, 999999}.
TEST_P(UtimeSub, BorrowsSecondsThenSubtracts)
{
    hal_utime a = GetParam().a;
    EXPECT_EQ(hal_utime_sub(&a, &GetParam().b), HAL_ERROR_SUCCESS);
    EXPECT_EQ(fields(a), fields(GetParam().expected));
}

// In "RepeatedBorrow" three seconds are needed to cover 2500000 microseconds, leaving 5 - 3 = 2
// seconds and 3000000 - 2500000 = 500000. Seconds may drop below zero, as a negative result is not
// an error.
INSTANTIATE_TEST_SUITE_P(
    Table, UtimeSub,
    testing::Values(UtimeArithmeticCase{"BorrowOneSecond", {2, 1}, {0, 2}, {1, 999999}},
                    UtimeArithmeticCase{"NoBorrow", {5, 700}, {2, 200}, {3, 500}},
                    UtimeArithmeticCase{"DownToZero", {1, 0}, {1, 0}, {0, 0}},
                    UtimeArithmeticCase{"NegativeResult", {0, 0}, {1, 0}, {-1, 0}},
                    // Unnormalised b borrows as many seconds as it needs.
                    UtimeArithmeticCase{"RepeatedBorrow", {5, 0}, {0, 2500000}, {2, 500000}}),
    [](const testing::TestParamInfo<UtimeArithmeticCase>& info) { return std::string(info.param.name); });

// Carrying works upwards only: 2500000 microseconds become two more seconds and 500000. Negative
// microseconds are not borrowed for, so a caller can still hold {3, -5} afterwards. The largest
// value that needs no carry is 999999.
TEST(UtimeNormalise, CarriesLargeMicrosecondsAndLeavesNegativeAlone)
{
    hal_utime large = {1, 2500000};
    hal_utime_normalise(&large);
    EXPECT_EQ(fields(large), fields(hal_utime{3, 500000}));

    hal_utime negative = {3, -5};
    hal_utime_normalise(&negative);
    EXPECT_EQ(fields(negative), fields(hal_utime{3, -5}));

    hal_utime normal = {4, 999999};
    hal_utime_normalise(&normal);
    EXPECT_EQ(fields(normal), fields(hal_utime{4, 999999}));
}

struct UtimeCompareCase {
    const char* name;
    hal_utime a;
    hal_utime b;
    int sign;
};

void PrintTo(const UtimeCompareCase& c, std::ostream* os) { *os << c.name; }

class UtimeCompare : public testing::TestWithParam<UtimeCompareCase> {};

TEST_P(UtimeCompare, SignOrdersTheTwo)
{
    // The size of the result varies with the inputs, so it is reduced to -1, 0 or 1 before the
    // comparison, and the raw value is printed on failure.
    int32_t result = hal_utime_compare(&GetParam().a, &GetParam().b);
    int sign = result > 0 ? 1 : (result < 0 ? -1 : 0);
    EXPECT_EQ(sign, GetParam().sign) << result;
}

// INT32_MAX minus -1 is one more than 32 signed bits can hold, and a plain subtraction would wrap
// to a negative number and call the later time earlier. INT32_MIN minus 1 fails the same way in
// the other direction.
INSTANTIATE_TEST_SUITE_P(
    Table, UtimeCompare,
    testing::Values(UtimeCompareCase{"Equal", {5, 10}, {5, 10}, 0},
                    UtimeCompareCase{"LaterSecond", {6, 0}, {5, 999999}, 1},
                    UtimeCompareCase{"EarlierSecond", {5, 999999}, {6, 0}, -1},
                    UtimeCompareCase{"LaterMicrosecond", {5, 11}, {5, 10}, 1},
                    UtimeCompareCase{"EarlierMicrosecond", {5, 9}, {5, 10}, -1},
                    // Differences beyond 32 bits must not wrap into the wrong sign.
                    UtimeCompareCase{"FarLater", {INT32_MAX, 0}, {-1, 0}, 1},
                    UtimeCompareCase{"FarEarlier", {INT32_MIN, 0}, {1, 0}, -1}),
    [](const testing::TestParamInfo<UtimeCompareCase>& info) { return std::string(info.param.name); });

// Differing seconds decide alone: {5, 0} against {3, 999999} gives 5 - 3 = 2, although the times
// are barely over one second apart. Only with equal seconds does the result count microseconds,
// here 999999 - 400 = 999599. The value therefore has no fixed unit.
TEST(UtimeCompareValue, ReturnsTheDifferenceWhenItFits)
{
    hal_utime a = {5, 0};
    hal_utime b = {3, 999999};
    EXPECT_EQ(hal_utime_compare(&a, &b), 2);
    hal_utime c = {3, 400};
    EXPECT_EQ(hal_utime_compare(&b, &c), 999599);
}

// ---------------------------------------------------------------------------
// Ticks

struct TicksCase {
    // A second has 1024 ticks, so the low ten bits of a count are the fraction and the rest are
    // whole seconds.
    const char* name;
    uint32_t ticks;
    int32_t seconds;
    int32_t microseconds;
    int32_t nanoseconds;
};

void PrintTo(const TicksCase& c, std::ostream* os) { *os << c.name; }

class TicksConversion : public testing::TestWithParam<TicksCase> {};

TEST_P(TicksConversion, SplitsSecondsAndFraction)
{
    // Starting from -1 exposes a field that the conversion forgets to write, since no row expects
    // a negative value.
    hal_utime utime = {-1, -1};
    EXPECT_EQ(hal_utime_from_ticks(&utime, GetParam().ticks), &utime);
    EXPECT_EQ(fields(utime), fields(hal_utime{GetParam().seconds, GetParam().microseconds}));

    hal_ntime ntime = {-1, -1};
    EXPECT_EQ(hal_ntime_from_ticks(&ntime, GetParam().ticks), &ntime);
    EXPECT_EQ(ntime.seconds, GetParam().seconds);
    EXPECT_EQ(ntime.nanoseconds, GetParam().nanoseconds);
}

// Fractions are cut off, not rounded: one tick is 976.5625 microseconds and gives 976, or 976562
// nanoseconds. The highest count splits into 4194303 seconds and 1023 ticks, so the seconds stay
// far inside their signed range.
INSTANTIATE_TEST_SUITE_P(
    Table, TicksConversion,
    testing::Values(TicksCase{"Zero", 0, 0, 0, 0}, TicksCase{"OneTick", 1, 0, 976, 976562},
                    TicksCase{"ThreeAndAHalfSeconds", 3 * 1024 + 512, 3, 500000, 500000000},
                    TicksCase{"LastFraction", 1023, 0, 999023, 999023437},
                    TicksCase{"WholeSecond", 1024, 1, 0, 0},
                    TicksCase{"HighestCount", 0xFFFFFFFFu, 4194303, 999023, 999023437}),
    [](const testing::TestParamInfo<TicksCase>& info) { return std::string(info.param.name); });

TEST(TicksArguments, MissingOutputGivesNone)
{
    EXPECT_EQ(hal_utime_from_ticks(nullptr, 5), nullptr);
    EXPECT_EQ(hal_ntime_from_ticks(nullptr, 5), nullptr);
}

// Computes the expected count independently. The shift multiplies the seconds by 1024 and lets the
// high bits fall away, and 16 / 15625 is 1024 / 1000000 in lowest terms. Half a second gives
// 500000 * 16 / 15625 = 512. Even 999999 microseconds give only 1023, so the fraction never
// reaches the bits of the seconds.
uint32_t ticks_of(const timeval& t)
{
    return (static_cast<uint32_t>(t.tv_sec) << 10) | static_cast<uint32_t>(t.tv_usec * 16 / 15625);
}

TEST(TickCount, FollowsTheWallClock)
{
    EXPECT_EQ(hal_tick_init(), HAL_ERROR_SUCCESS);
    timeval before{};
    timeval after{};
    gettimeofday(&before, nullptr);
    uint32_t count = hal_tick_count();
    gettimeofday(&after, nullptr);
    // Wrapping arithmetic: the count lies between the two readings.
    uint32_t low = ticks_of(before);
    uint32_t high = ticks_of(after);
    // Both distances are measured from the first reading in unsigned arithmetic, so the check
    // holds across a wrap. With low 0xFFFFFFFE, count 0 and high 1 it compares 2 with 3. A count
    // before low becomes a huge distance and fails.
    EXPECT_LE(count - low, high - low) << count << " not in [" << low << ", " << high << "]";
}

// ---------------------------------------------------------------------------
// Reading the clock

TEST(UtimeGet, ReadsANormalisedWallClock)
{
    timeval before{};
    gettimeofday(&before, nullptr);
    hal_utime now = {-1, -1};
    ASSERT_EQ(hal_utime_get(&now), HAL_ERROR_SUCCESS);
    // Only whole seconds are compared, which is enough to show that the same clock was read. The
    // microseconds are checked for their range alone.
    EXPECT_GE(now.seconds, static_cast<int32_t>(before.tv_sec));
    EXPECT_GE(now.microseconds, 0);
    EXPECT_LT(now.microseconds, 1000000);
    EXPECT_EQ(hal_utime_get(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST(NtimeGet, ReadsMicrosecondsAsNanoseconds)
{
    timeval before{};
    gettimeofday(&before, nullptr);
    hal_ntime now = {-1, -1};
    ASSERT_EQ(hal_ntime_get(&now), HAL_ERROR_SUCCESS);
    EXPECT_GE(now.seconds, static_cast<int32_t>(before.tv_sec));
    // The clock is read in microseconds, so the last three digits of the nanoseconds must be zero.
    EXPECT_EQ(now.nanoseconds % 1000, 0);
    EXPECT_GE(now.nanoseconds, 0);
    EXPECT_LT(now.nanoseconds, 1000000000);
    EXPECT_EQ(hal_ntime_get(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// ctime_r follows the local zone: pin it to UTC for the expected texts.
class TimeText : public testing::Test {
protected:
    // The old zone is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable. The tzset call is needed since ctime_r is not required to look
    // at TZ itself.
    void SetUp() override
    {
        const char* old = getenv("TZ");
        had_zone_ = old != nullptr;
        if (had_zone_)
            old_zone_ = old;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // An unset variable is told apart from one that was set, so that it is removed again and not
    // left behind with a value.
    void TearDown() override
    {
        if (had_zone_)
            setenv("TZ", old_zone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_zone_ = false;
    std::string old_zone_;
};

TEST_F(TimeText, FormatsTheSecondsLikeCtime)
{
    // The ctime format takes 24 characters, a newline and the terminator, which is exactly 26
    // bytes.
    char buffer[26];
    // The fraction is dropped without rounding, so 999999 microseconds still print as second zero.
    hal_utime epoch = {0, 999999};
    EXPECT_EQ(hal_utime_ctime(&epoch, buffer), buffer);
    EXPECT_STREQ(buffer, "Thu Jan  1 00:00:00 1970\n");

    hal_utime billennium = {1000000000, 0};
    EXPECT_STREQ(hal_utime_ctime(&billennium, buffer), "Sun Sep  9 01:46:40 2001\n");

    hal_ntime nbillennium = {1000000000, 999999999};
    EXPECT_STREQ(hal_ntime_ctime(&nbillennium, buffer), "Sun Sep  9 01:46:40 2001\n");
}

// The current time cannot be compared with a fixed text, so the test checks the length and the
// newline, and that null was not taken as time zero.
TEST_F(TimeText, NoTimeMeansNow)
{
    char buffer[26];
    ASSERT_EQ(hal_utime_ctime(nullptr, buffer), buffer);
    EXPECT_EQ(strlen(buffer), 25u);
    EXPECT_EQ(buffer[24], '\n');
    EXPECT_STRNE(buffer, "Thu Jan  1 00:00:00 1970\n");

    ASSERT_EQ(hal_ntime_ctime(nullptr, buffer), buffer);
    EXPECT_EQ(strlen(buffer), 25u);
    EXPECT_STRNE(buffer, "Thu Jan  1 00:00:00 1970\n");
}

// ---------------------------------------------------------------------------
// Sleeping

TEST(HalSleep, RefusesNegativeOrMissingDurations)
{
    // For microsecond values, one negative field is enough to be refused, even when the other is
    // zero.
    hal_utime negative_seconds = {-1, 0};
    hal_utime negative_microseconds = {0, -1};
    EXPECT_EQ(hal_usleep(&negative_seconds), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_usleep(&negative_microseconds), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_usleep(nullptr), HAL_ERROR_INVALIDPARAMETER);

    hal_ntime negative = {-1, 0};
    EXPECT_EQ(hal_nsleep(&negative), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_nsleep(nullptr), HAL_ERROR_INVALIDPARAMETER);

    // Beyond the range of the signed seconds of a time value.
    EXPECT_EQ(hal_ssleep(0x80000000u), HAL_ERROR_INVALIDPARAMETER);
}

TEST(HalSleep, ShortDurationsComplete)
{
    // Zero is a valid duration and succeeds, unlike a missing pointer.
    hal_utime zero = HAL_UTIME_ZERO;
    hal_utime short_wait = {0, 1000};
    EXPECT_EQ(hal_usleep(&zero), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_usleep(&short_wait), HAL_ERROR_SUCCESS);

    hal_ntime nzero = HAL_NTIME_ZERO;
    hal_ntime below_a_microsecond = {0, 999};
    hal_ntime two_microseconds = {0, 2000};
    // Negative nanoseconds are not refused: they just add no sleep.
    hal_ntime negative_nanoseconds = {0, -5};
    EXPECT_EQ(hal_nsleep(&nzero), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_nsleep(&below_a_microsecond), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_nsleep(&two_microseconds), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_nsleep(&negative_nanoseconds), HAL_ERROR_SUCCESS);

    EXPECT_EQ(hal_ssleep(0), HAL_ERROR_SUCCESS);
}

// This is the type a signal handler may write while the main code reads it. The count is not reset
// between tests, so it can only show that some alarm has arrived.
volatile sig_atomic_t alarms_seen = 0;

void count_alarm(int) { alarms_seen = alarms_seen + 1; }

// A repeating timer keeps interrupting, so the sleep ends however late it starts.
class InterruptedSleep : public testing::Test {
protected:
    // The handler must be in place before the timer starts, because the default action of SIGALRM
    // ends the process.
    void SetUp() override
    {
        struct sigaction action {};
        action.sa_handler = count_alarm;
        sigemptyset(&action.sa_mask);
        // With SA_RESTART, some interrupted system calls would resume on their own instead of
        // failing with EINTR.
        action.sa_flags = 0;  // no SA_RESTART
        ASSERT_EQ(sigaction(SIGALRM, &action, &old_action_), 0);
        itimerval timer{};
        timer.it_value.tv_usec = 20000;
        // The alarm repeats every 20 ms. A single one could fire just before a sleep begins and
        // leave the test waiting the full minute.
        timer.it_interval.tv_usec = 20000;
        ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    }
    // The timer stops first, as a late alarm under the restored action could end the process. A
    // zeroed it_value is what disarms it.
    void TearDown() override
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_action_, nullptr);
    }

private:
    struct sigaction old_action_ {};
};

// The same running timer ends all three waits in turn. The sixty seconds are only an upper bound,
// and the calls must report the interruption rather than sleep out the remainder.
TEST_F(InterruptedSleep, WholeSecondsReportInterrupted)
{
    hal_utime long_wait = {60, 0};
    EXPECT_EQ(hal_usleep(&long_wait), HAL_ERROR_INTERRUPTED);
    hal_ntime nlong_wait = {60, 0};
    EXPECT_EQ(hal_nsleep(&nlong_wait), HAL_ERROR_INTERRUPTED);
    EXPECT_EQ(hal_ssleep(60), HAL_ERROR_INTERRUPTED);
    EXPECT_GT(alarms_seen, 0);
}

TEST_F(InterruptedSleep, MicrosecondPartReportsInterrupted)
{
    // Sixty seconds given as microseconds alone.
    hal_utime long_wait = {0, 60000000};
    // With the seconds at zero, the interruption has to be noticed while waiting for the
    // microseconds.
    EXPECT_EQ(hal_usleep(&long_wait), HAL_ERROR_INTERRUPTED);
}

}  // namespace
