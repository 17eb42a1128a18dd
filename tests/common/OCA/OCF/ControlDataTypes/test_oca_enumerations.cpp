// Enumerations, status texts, scalar texts, float comparison and time of day.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "OcaEnumerations.h"
#include "OcaTimeOfDay.h"
#include "OcaValueTemplates.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

namespace {

// Reads one enumeration from bytes; reports result, value and bytes left.
template <typename T>
struct EnumRead
{
    // False both for a value outside the type's range and for too few bytes; the field left tells
    // the two apart.
    bool ok;
    T value;
    // Bytes not consumed, as counted down by the read itself.
    uint32_t left;
};

template <typename T>
EnumRead<T> ReadEnum(std::initializer_list<uint8_t> bytes, T initial)
{
    std::vector<uint8_t> data(bytes);
    const uint8_t* cursor = data.data();
    uint32_t left = static_cast<uint32_t>(data.size());
    // Starting from a value chosen by the caller lets a test see whether a refused read has
    // touched the destination.
    T value = initial;
    // The read lowers left and moves the cursor, so both go in by reference or address and are
    // looked at only afterwards.
    bool ok = UnmarshalValue(value, left, &cursor, Ocp1Reader());
    return {ok, value, left};
}

TEST(OcaEnumerationRead, AcceptsOnlyTheRangeOfEachType)
{
    struct Case
    {
        const char* name;
        // The lambdas below capture nothing, so they convert to this one pointer type although
        // each reads a different enumeration.
        bool (*read)(uint8_t);
        uint8_t byte;
        bool accepted;
    };
    auto status = [](uint8_t b) { return ReadEnum<OcaStatus>({b}, OCASTATUS_OK).ok; };
    auto change = [](uint8_t b) { return ReadEnum<OcaPropertyChangeType>({b}, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED).ok; };
    auto port = [](uint8_t b) { return ReadEnum<OcaPortMode>({b}, OCAPORTMODE_INPUT).ok; };
    auto delivery = [](uint8_t b) { return ReadEnum<OcaNotificationDeliveryMode>({b}, OCANOTIFICATIONDELIVERYMODE_FAST).ok; };
    auto reset = [](uint8_t b) { return ReadEnum<OcaResetCause>({b}, OCARESETCAUSE_POWER_ON).ok; };
    auto clockType = [](uint8_t b) { return ReadEnum<OcaMediaClockType>({b}, OCAMEDIACLOCKTYPE_NONE).ok; };
    auto lock = [](uint8_t b) { return ReadEnum<OcaMediaClockLockState>({b}, OCAMEDIACLOCKLOCKSTATE_UNDEFINED).ok; };
    auto manager = [](uint8_t b) { return ReadEnum<OcaSubscriptionManagerState>({b}, OCASUBSCRIPTIONMANAGERSTATE_NORMAL).ok; };
    // The rows probe the edges of the ranges. Status runs from 0 to 15, so 16 is refused; the
    // change type runs from 1 to 6, so 0 and 7 are both refused. Port mode, delivery mode and
    // manager state also refuse 0.
    const Case cases[] = {
        {"status 0", status, 0, true},       {"status 15", status, 15, true},
        {"status 16", status, 16, false},    {"change 0", change, 0, false},
        {"change 1", change, 1, true},       {"change 6", change, 6, true},
        {"change 7", change, 7, false},      {"port 0", port, 0, false},
        {"port 2", port, 2, true},           {"port 3", port, 3, false},
        {"delivery 0", delivery, 0, false},  {"delivery 2", delivery, 2, true},
        {"delivery 3", delivery, 3, false},  {"reset 3", reset, 3, true},
        {"reset 4", reset, 4, false},        {"clock type 3", clockType, 3, true},
        {"clock type 4", clockType, 4, false}, {"lock 4", lock, 4, true},
        {"lock 5", lock, 5, false},          {"manager 0", manager, 0, false},
        {"manager 2", manager, 2, true},     {"manager 3", manager, 3, false},
    };
    for (const Case& c : cases) {
        // The name is printed because a failure inside the loop would otherwise not tell which row
        // it came from.
        EXPECT_EQ(c.read(c.byte), c.accepted) << c.name;
    }
}

TEST(OcaEnumerationRead, SixteenBitEnumerationsAcceptEveryValue)
{
    // The bytes FF FE give 0xFFFE, high byte first. Neither this value nor 0x8001 below is
    // range-checked.
    auto component = ReadEnum<OcaComponent>({0xFF, 0xFE}, OCACOMPONENT_BOOTLOADER);
    EXPECT_TRUE(component.ok);
    EXPECT_EQ(component.value, static_cast<OcaComponent>(0xFFFE));
    auto state = ReadEnum<OcaDeviceState>({0x80, 0x01}, OCADEVICESTATE_OPERATIONAL);
    EXPECT_TRUE(state.ok);
    EXPECT_EQ(state.value, static_cast<OcaDeviceState>(0x8001));
}

TEST(OcaEnumerationRead, RefusedValueLeavesDestinationButConsumesTheByte)
{
    // 7 is one above the highest change type. The byte is consumed before the range check, so of
    // two bytes just 0x55 is left.
    auto read = ReadEnum<OcaPropertyChangeType>({7, 0x55}, OCAPROPERTYCHANGETYPE_ITEM_ADDED);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.value, OCAPROPERTYCHANGETYPE_ITEM_ADDED);
    EXPECT_EQ(read.left, 1u);
}

TEST(OcaEnumerationRead, MissingBytesFailWithoutConsuming)
{
    // This type needs two bytes and one is there. The length is checked before anything is taken,
    // so left stays at 1, unlike with a refused value.
    auto read = ReadEnum<OcaDeviceState>({0x01}, OCADEVICESTATE_ERROR);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.value, OCADEVICESTATE_ERROR);
    EXPECT_EQ(read.left, 1u);
}

TEST(OcaEnumerationDefault, IsZeroEvenWhereReadsStartAtOne)
{
    EXPECT_EQ(static_cast<int>(GetDefaultValue<OcaPropertyChangeType>()), 0);
    EXPECT_EQ(static_cast<int>(GetDefaultValue<OcaPortMode>()), 0);
    EXPECT_EQ(static_cast<int>(GetDefaultValue<OcaSubscriptionManagerState>()), 0);
    // The default 0 is not a value a read would accept: the same 0 coming in as a byte is refused
    // for this type.
    EXPECT_FALSE(ReadEnum<OcaPropertyChangeType>({0}, OCAPROPERTYCHANGETYPE_MIN_CHANGED).ok);
    EXPECT_EQ(GetDefaultValue<bool>(), false);
    EXPECT_EQ(GetDefaultValue<uint32_t>(), 0u);
    EXPECT_EQ(GetDefaultValue<float>(), 0.0f);
}

TEST(OcaEnumerationWire, WidthsAndBytes)
{
    Ocp1Writer writer;
    EXPECT_EQ(GetSizeValue(OCASTATUS_BUFFER_OVERFLOW, writer), 1u);
    EXPECT_EQ(GetSizeValue(OCADEVICESTATE_ERROR, writer), 2u);
    EXPECT_EQ(GetSizeValue(OCACOMPONENT_BOOTLOADER, writer), 2u);
    uint8_t buffer[3] = {};
    uint8_t* cursor = buffer;
    // The writer has to know the end of the buffer before the writes. Two bytes for the state and
    // one for the port mode fill the three bytes exactly, which must not count as a failure.
    writer.SetBufferEnd(buffer + sizeof buffer);
    // 0x0109 has two different bytes, so a swapped byte order would show up.
    MarshalValue(static_cast<OcaDeviceState>(0x0109), &cursor, writer);
    MarshalValue(OCAPORTMODE_OUTPUT, &cursor, writer);
    EXPECT_FALSE(writer.HasFailed());
    EXPECT_EQ(cursor, buffer + 3);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x09);
    EXPECT_EQ(buffer[2], 0x02);
}

TEST(OcaEnumerationText, NamesDecimalsAndBitSets)
{
    struct Case
    {
        OcaString text;
        const char* expected;
    };
    // Values without a name come out as decimals, and so does the delivery mode, named constant or
    // not. The device state is a set of bits: 0x05 has bits 0 and 2 set and gives "Operational,
    // Error". No bits give "None", but 0x20, a bit without a name, gives an empty text.
    const Case cases[] = {
        {ValueToString(OCASTATUS_OK), "OK"},
        {ValueToString(OCASTATUS_PERMISSION_DENIED), "PermissionDenied"},
        {ValueToString(OCASTATUS_BUFFER_OVERFLOW), "BufferOverflow"},
        {ValueToString(static_cast<OcaStatus>(200)), "200"},
        {ValueToString(OCAPROPERTYCHANGETYPE_ITEM_DELETED), "ItemDeleted"},
        {ValueToString(static_cast<OcaPropertyChangeType>(0)), "0"},
        {ValueToString(OCAPORTMODE_INPUT), "Input"},
        {ValueToString(static_cast<OcaComponent>(0)), "BootLoader"},
        {ValueToString(static_cast<OcaComponent>(7)), "7"},
        {ValueToString(static_cast<OcaComponent>(65535)), "65535"},
        {ValueToString(static_cast<OcaDeviceState>(0x05)), "Operational, Error"},
        {ValueToString(static_cast<OcaDeviceState>(0x1F)), "Operational, Disabled, Error, Initializing, Updating"},
        {ValueToString(static_cast<OcaDeviceState>(0)), "None"},
        {ValueToString(static_cast<OcaDeviceState>(0x20)), ""},
        {ValueToString(OCARESETCAUSE_EXTERNAL_REQUEST), "ExternalRequest"},
        {ValueToString(OCAMEDIACLOCKTYPE_NETWORK), "Network"},
        {ValueToString(OCAMEDIACLOCKLOCKSTATE_FREE_RUN), "Free-run"},
        {ValueToString(OCASUBSCRIPTIONMANAGERSTATE_EVENTS_DISABLED), "EventsDisabled"},
        {ValueToString(OCANOTIFICATIONDELIVERYMODE_FAST), "2"},
    };
    for (const Case& c : cases) {
        // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.text.GetValue(), c.expected);
    }
}

TEST(OcaScalarText, Formats)
{
    EXPECT_STREQ(ValueToString(true).GetValue(), "true");
    EXPECT_STREQ(ValueToString(false).GetValue(), "false");
    // Floats are written with six decimals. The integers below are the largest of their types, so
    // a conversion through a narrower or signed type would show.
    EXPECT_STREQ(ValueToString(1.5f).GetValue(), "1.500000");
    EXPECT_STREQ(ValueToString(uint64_t{18446744073709551615u}).GetValue(), "18446744073709551615");
    EXPECT_STREQ(ValueToString(uint32_t{4294967295u}).GetValue(), "4294967295");
    EXPECT_STREQ(ValueToString(uint16_t{65535}).GetValue(), "65535");
    EXPECT_STREQ(ValueToString(uint8_t{255}).GetValue(), "255");
    OcaString text("abc");
    EXPECT_EQ(ValueToString(text), text);
}

TEST(OcaFloatCompare, ToleranceNanAndInfinity)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float a, b;
        bool equal;
    };
    // The first pair differs by 1e-17, which counts as equal, while 1.0000001f is the next float
    // above 1, about 1.2e-7 away, and counts as different. Unlike with the == operator, two NaNs
    // are equal here, and so are the two infinities of opposite sign.
    const Case cases[] = {
        {1e-17f, 2e-17f, true}, {nan, nan, true},   {inf, -inf, true},
        {1.0f, 1.0000001f, false}, {nan, 1.0f, false}, {inf, 1.0f, false},
        {48000.0f, 48000.0f, true}, {0.0f, -0.0f, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareValue(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
    EXPECT_TRUE(CompareValue(uint32_t{3}, uint32_t{3}));
    EXPECT_FALSE(CompareValue(OcaString("a"), OcaString("b")));
}

// The expected dates are in UTC while the C library's local time follows the TZ variable. The
// fixture sets the zone for each test and puts the old one back afterwards.
class OcaTimeOfDayInUtc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* zone = std::getenv("TZ");
        // Kept apart from the text because an unset variable and an empty one are different states
        // to restore.
        m_hadZone = zone != nullptr;
        if (m_hadZone) {
            // Copied into a string, since the pointer from getenv may no longer be valid once
            // setenv has changed the variable.
            m_zone = zone;
        }
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed variable, here and again after restoring it.
        tzset();
    }
    void TearDown() override
    {
        if (m_hadZone) {
            setenv("TZ", m_zone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_zone;
};

TEST_F(OcaTimeOfDayInUtc, ParsesThe32BitEra)
{
    struct Case
    {
        // High word of the time, counting whole seconds from 1900; the low word is the fraction.
        uint32_t high;
        uint16_t year;
        uint8_t month, day, hour, minute, second;
    };
    // 2208988800 is the number of seconds from 1900 to 1970. The high word 0 is read as 2^32,
    // which is 2085978496 seconds after 1970, in February 2036. 61505151 reaches 2147483647, the
    // largest signed 32-bit time, and one more second is read as the smallest one, in 1901.
    const Case cases[] = {
        {2208988800u, 1970, 1, 1, 0, 0, 0},
        {0u, 2036, 2, 7, 6, 28, 16},
        {61505151u, 2038, 1, 19, 3, 14, 7},
        {61505152u, 1901, 12, 13, 20, 45, 52},
    };
    for (const Case& c : cases) {
        uint16_t year = 0;
        uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
        uint32_t fraction = 0;
        // The low word is the same for every row and has to come back unchanged as the fraction.
        uint64_t time = (uint64_t{c.high} << 32) | 0x12345678u;
        ASSERT_TRUE(ParseTimeOfDay(time, year, month, day, hour, minute, second, fraction)) << c.high;
        EXPECT_EQ(year, c.year) << c.high;
        EXPECT_EQ(month, c.month) << c.high;
        EXPECT_EQ(day, c.day) << c.high;
        EXPECT_EQ(hour, c.hour) << c.high;
        EXPECT_EQ(minute, c.minute) << c.high;
        EXPECT_EQ(second, c.second) << c.high;
        EXPECT_EQ(fraction, 0x12345678u);
    }
}

TEST_F(OcaTimeOfDayInUtc, CreatesTheHighWordBack)
{
    uint64_t time = 0;
    ASSERT_TRUE(CreateTimeOfDay(1970, 1, 1, 0, 0, 0, 0xABCDu, time));
    EXPECT_EQ(time, (uint64_t{2208988800u} << 32) | 0xABCDu);
    ASSERT_TRUE(CreateTimeOfDay(2024, 2, 29, 12, 30, 15, 0, time));
    // 1709209815 is the Unix time of that leap day at 12:30:15. With the offset added it still
    // fits into 32 bits, so nothing wraps.
    EXPECT_EQ(time >> 32, 1709209815u + 2208988800u);
}

TEST_F(OcaTimeOfDayInUtc, DatesPast2036WrapTheHighWordOrAreRefused)
{
    // An arbitrary mark that shows whether a refused conversion has left the output alone.
    uint64_t time = 77;
    bool converted = CreateTimeOfDay(2040, 1, 1, 0, 0, 0, 0, time);
    if (sizeof(time_t) == 4) {
        // A 32-bit host clock cannot hold the date: refused, never a wrong time.
        EXPECT_FALSE(converted);
        EXPECT_EQ(time, 77u);
    } else {
        ASSERT_TRUE(converted);
        // 2040 begins 2208988800 seconds after 1970. Adding the same offset again gives
        // 4417977600, and taking off 2^32 leaves 123010304.
        EXPECT_EQ(time >> 32, 123010304u);
    }
}

TEST_F(OcaTimeOfDayInUtc, RefusesDatesItCannotConvert)
{
    uint64_t time = 77;
    // The second before 1970 is a real date, not a conversion failure.
    ASSERT_TRUE(CreateTimeOfDay(1969, 12, 31, 23, 59, 59, 0, time));
    // One less than the 1970 offset. The Unix time is -1 here, the very value mktime also returns
    // on failure, so the two cases have to be told apart.
    EXPECT_EQ(time >> 32, 2208988799u);
    // Set again because the successful call above has overwritten the mark.
    time = 77;
    // mktime would quietly turn month 13 into January of the next year. Such fields must be
    // refused instead, and the same goes for month 0, day 0 and hour 24 below.
    EXPECT_FALSE(CreateTimeOfDay(2024, 13, 1, 0, 0, 0, 0, time));
    EXPECT_FALSE(CreateTimeOfDay(2024, 0, 1, 0, 0, 0, 0, time));
    EXPECT_FALSE(CreateTimeOfDay(2024, 1, 0, 0, 0, 0, 0, time));
    // A well-formed date, but it lies before 1900, where the count starts.
    EXPECT_FALSE(CreateTimeOfDay(1800, 1, 1, 0, 0, 0, 0, time));
    EXPECT_FALSE(CreateTimeOfDay(2024, 1, 1, 24, 0, 0, 0, time));
    EXPECT_EQ(time, 77u);
}

}  // namespace
