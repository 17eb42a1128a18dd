// Serial port bodies of Halvorin devices: the status with its port records
// and value lists, and the control that sets one port. Sizes are computed in
// full width, writers stay inside a message body, readers inside the body
// they are given.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo/halvorin_test_support.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_serial.h"
#include "voduzo_message.h"

namespace voduzo_halvorin_serial_test {

namespace {

using halvorin_test::Bytes;
using halvorin_test::CaseName;
using halvorin_test::ExpectRefusedUntouched;
using halvorin_test::PrintTo;
using halvorin_test::truncated;
using halvorin_test::with_u16;

// One port, baud rates 9600 and 115200, data bits 7, 8 and 9 (52 bytes).
Bytes one_port_status()
{
    // Five pairs of count and offset, 2 bytes each with the high byte first, fill offsets 8 to 27;
    // offsets count from the start of the body. The three one-byte values take a pad byte, so
    // their list ends at 52, which both empty lists carry as their offset. Cases below patch this
    // body by position: 10 is the ports offset, 14 the baud rate offset, 16 the data-bit count and
    // 20 the parity count, so a change of layout here breaks them.
    return Bytes{
        0x06, 0x04, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00,  // head, delay 0
        0x00, 0x01, 0x00, 0x1C,                          // 1 port at 28
        0x00, 0x02, 0x00, 0x28,                          // 2 baud rates at 40
        0x00, 0x03, 0x00, 0x30,                          // 3 data-bit values at 48
        0x00, 0x00, 0x00, 0x34,                          // no parities, at 52
        0x00, 0x00, 0x00, 0x34,                          // no stop-bit values, at 52
        0x00, 0x00, 0x00, 0x01,                          // port 0, mode 1
        0x00, 0x01, 0xC2, 0x00,                          // 115200
        0x08, 0x02, 0x01, 0x01,                          // 8 bits, parity 2, 1 stop bit, configurable
        0x00, 0x00, 0x25, 0x80, 0x00, 0x01, 0xC2, 0x00,  // 9600, 115200
        0x07, 0x08, 0x09, 0x00,                          // 7, 8, 9, pad
    };
}

// ---- status builder ----

TEST(SerialPortStatus, OnePortTwoBaudRatesThreeBitValuesTake52Bytes)
{
    // Init fills in the head and the table but not the lists, so the pad byte at 51 is zero
    // because of this fill.
    Bytes body(52, 0x00);
    // Init must run before the setters, which find their lists through the counts and offsets it
    // stores. The size is 28 for head and table, 12 for the port, 8 for the rates and 4 for the
    // padded values.
    ASSERT_EQ(voduzo_halvorin_serial_port_status_init(body.data(), 1, 2, 3, 0, 0), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_size(body.data()), 52u);
    // The last argument, 5, ends up as 1 in the record: the configurable flag is reduced to 0 or
    // 1. The index 0 is also what the record carries as its port number.
    ASSERT_EQ(voduzo_halvorin_serial_port_status_set_port_at_index(body.data(), 0, 1, 115200, 8, 2, 1, 5),
              HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_serial_port_status_set_available_baud_rate_at_index(body.data(), 0, 9600),
              HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_serial_port_status_set_available_baud_rate_at_index(body.data(), 1, 115200),
              HAL_ERROR_SUCCESS);
    for (uint16_t i = 0; i < 3; ++i)
        ASSERT_EQ(voduzo_halvorin_serial_port_status_set_available_bits_at_index(body.data(), i,
                                                                                 static_cast<uint8_t>(7 + i)),
                  HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, one_port_status());
}

TEST(SerialPortStatus, WithoutPortsThePortsOffsetIsNotWritten)
{
    // The lists would run up to offset 40, but 36 bytes are enough here because init writes
    // nothing past the table, which ends at 28.
    Bytes body(36, 0xEE);
    ASSERT_EQ(voduzo_halvorin_serial_port_status_init(body.data(), 0, 0, 1, 2, 3), HAL_ERROR_SUCCESS);
    // Each list starts where the one before it ends, rounded up to 4 bytes: 1 value moves the next
    // list from 28 to 32, 2 values move it to 36. An empty list takes no room, so the baud rates
    // and the data bits share offset 28.
    Bytes expected = {
        0x06, 0x04, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00,  // head
        0x00, 0x00, 0xEE, 0xEE,                          // no ports; offset untouched
        0x00, 0x00, 0x00, 0x1C,                          // no baud rates, at 28
        0x00, 0x01, 0x00, 0x1C,                          // 1 data-bit value at 28
        0x00, 0x02, 0x00, 0x20,                          // 2 parities at 32
        0x00, 0x03, 0x00, 0x24,                          // 3 stop-bit values at 36
    };
    // Offsets 28 to 35 must still hold the fill, as list contents are left to the setters.
    expected.resize(36, 0xEE);
    EXPECT_EQ(body, expected);
}

struct SizeCase {
    const char* name;
    uint16_t ports, bauds, bits, parities, stops;
    // Expected size of the body in bytes, worked out from the counts alone, since no list value is
    // set.
    size_t size;
};

class SerialPortStatusSize : public testing::TestWithParam<SizeCase> {};

TEST_P(SerialPortStatusSize, EndsWithTheLastNonEmptyList)
{
    const SizeCase& c = GetParam();
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0);
    ASSERT_EQ(voduzo_halvorin_serial_port_status_init(body.data(), c.ports, c.bauds, c.bits, c.parities, c.stops),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_size(body.data()), c.size);
}

// Ports take 12 bytes each, baud rates 4, and the other lists 1 byte per value rounded up to 4.
// ParitiesLast is 28 + 12 + 8 + 8 = 56, with 5 and 6 values both padded to 8. The 253 values
// become 256 and give 284; kept in 8 bits, 256 would be 0 and the size 28. The largest bodies are
// 28 + 1420 = 1448, an exact fit, and 28 + 118 * 12 = 1444, where another port no longer fits.
INSTANTIATE_TEST_SUITE_P(
    Counts, SerialPortStatusSize,
    testing::Values(SizeCase{"Empty", 0, 0, 0, 0, 0, 28}, SizeCase{"TwoPorts", 2, 0, 0, 0, 0, 52},
                    SizeCase{"OneBaudRate", 0, 1, 0, 0, 0, 32}, SizeCase{"OneStopBitValue", 0, 0, 0, 0, 1, 32},
                    SizeCase{"OneOfEach", 1, 1, 1, 1, 1, 56}, SizeCase{"ParitiesLast", 1, 0, 5, 6, 0, 56},
                    // Byte lists of 253 to 255 values pad to 256: the size must
                    // not wrap back to the list's offset.
                    SizeCase{"BitValues253", 0, 0, 253, 0, 0, 284}, SizeCase{"Parities255", 0, 0, 0, 255, 0, 284},
                    SizeCase{"StopBitValues254", 0, 0, 0, 0, 254, 284},
                    SizeCase{"ByteListsFillAMessage", 0, 0, 1420, 0, 0, 1448},
                    SizeCase{"PortsFillAlmostAMessage", 118, 0, 0, 0, 0, 1444}),
    CaseName());

TEST(SerialPortStatusLimits, BodiesBeyondAMessageAreRefusedUntouched)
{
    struct Counts {
        uint16_t ports, bauds, bits, parities, stops;
    };
    // The first three are the smallest counts that miss the limit of 1448: 119 ports need 1456
    // bytes, 356 rates 1452, and 1421 values are padded to 1424 and need 1452. The last two catch
    // sums kept in 16 bits: 0xFFFF values pad to 65536, which would wrap to 0, and all five
    // together need 1245196 bytes, which would wrap to 12.
    const Counts refused[] = {{119, 0, 0, 0, 0}, {0, 356, 0, 0, 0}, {0, 0, 1421, 0, 0},
                              {0, 0, 0, 0, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
    for (const Counts& c : refused) {
        Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
        EXPECT_EQ(voduzo_halvorin_serial_port_status_init(body.data(), c.ports, c.bauds, c.bits, c.parities, c.stops),
                  HAL_ERROR_MSGSIZE);
        // Init has to add up the whole size before it writes the head; writing as it goes would
        // leave a partial table behind.
        EXPECT_EQ(body, Bytes(VODUZO_MESSAGE_BODY_MAX, 0xEE));
    }
    EXPECT_EQ(voduzo_halvorin_serial_port_status_init(nullptr, 1, 0, 0, 0, 0), HAL_ERROR_INVALIDPARAMETER);
    // 0 cannot be mistaken for a real size, as a status without any list already takes 28 bytes.
    EXPECT_EQ(voduzo_halvorin_serial_port_status_size(nullptr), 0u);
}

struct SetRefusalCase {
    const char* name;
    Bytes body;
    // The setter gets no body length, so the stored counts and offsets are all it has to decide
    // whether a write stays inside.
    hal_error (*set)(uint8_t* body);
};

class SerialPortStatusSetRefusal : public testing::TestWithParam<SetRefusalCase> {};

TEST_P(SerialPortStatusSetRefusal, LeavesTheBodyUntouched)
{
    ExpectRefusedUntouched(GetParam().body, GetParam().set);
}

// Three kinds of refusal: an index that is not below the stored count, an offset that leads
// outside the list area, and counts that add up to more than a message. In the last case index 0
// is below the count of 0x4000, so an index check alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    Setters, SerialPortStatusSetRefusal,
    testing::Values(
        SetRefusalCase{"PortNotBelowCount", one_port_status(),
                       [](uint8_t* b) {
                           return voduzo_halvorin_serial_port_status_set_port_at_index(b, 1, 0, 9600, 8, 0, 1, 1);
                       }},
        SetRefusalCase{"BaudRateNotBelowCount", one_port_status(),
                       [](uint8_t* b) {
                           return voduzo_halvorin_serial_port_status_set_available_baud_rate_at_index(b, 2, 1);
                       }},
        SetRefusalCase{"BitsNotBelowCount", one_port_status(),
                       [](uint8_t* b) { return voduzo_halvorin_serial_port_status_set_available_bits_at_index(b, 3, 1); }},
        SetRefusalCase{"EmptyParityList", one_port_status(),
                       [](uint8_t* b) {
                           // With a count of 0 even index 0 is too high. The empty list's offset
                           // is 52, the end of the body, so a write there would land just behind
                           // it.
                           return voduzo_halvorin_serial_port_status_set_available_parity_at_index(b, 0, 1);
                       }},
        SetRefusalCase{"EmptyStopBitList", one_port_status(),
                       [](uint8_t* b) {
                           return voduzo_halvorin_serial_port_status_set_available_stop_bits_at_index(b, 0, 1);
                       }},
        SetRefusalCase{"BaudOffsetOverTheTable", with_u16(one_port_status(), 14, 4),
                       [](uint8_t* b) {
                           // Offset 4 lies in the head, so a rate written there would replace the
                           // delay.
                           return voduzo_halvorin_serial_port_status_set_available_baud_rate_at_index(b, 0, 1);
                       }},
        SetRefusalCase{"PortsOffsetBeyondTheBody", with_u16(one_port_status(), 10, 0x0500),
                       [](uint8_t* b) {
                           // 0x0500 is 1280, which is below the message limit of 1448 but far past
                           // the 52 bytes this body takes. Checking against the message limit
                           // would not be enough.
                           return voduzo_halvorin_serial_port_status_set_port_at_index(b, 0, 0, 9600, 8, 0, 1, 1);
                       }},
        SetRefusalCase{"CountsBeyondAMessage", with_u16(one_port_status(), 16, 0x4000),
                       [](uint8_t* b) { return voduzo_halvorin_serial_port_status_set_available_bits_at_index(b, 0, 1); }}),
    CaseName());

// ---- status readers ----

TEST(SerialPortStatusRead, GivesPortsAndListsOfAReceivedBody)
{
    const Bytes body = one_port_status();
    const uint8_t* b = body.data();
    const size_t n = body.size();
    ASSERT_EQ(voduzo_halvorin_serial_port_status_num_ports(b, n), 1);
    const uint8_t* port = voduzo_halvorin_serial_port_status_port_at_index(b, n, 0);
    // The result points into the body instead of at a copy, so it can be used just as long as the
    // body's bytes stay where they are.
    ASSERT_EQ(port, b + 28);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_port_at_index(b, n, 1), nullptr);
    EXPECT_EQ(voduzo_halvorin_serial_port_get_index(port), 0);
    EXPECT_EQ(voduzo_halvorin_serial_port_get_mode(port), 1);
    EXPECT_EQ(voduzo_halvorin_serial_port_get_baud_rate(port), 115200u);
    EXPECT_EQ(voduzo_halvorin_serial_port_get_bits(port), 8);
    EXPECT_EQ(voduzo_halvorin_serial_port_get_parity(port), 2);
    EXPECT_EQ(voduzo_halvorin_serial_port_get_stop_bits(port), 1);
    EXPECT_EQ(voduzo_halvorin_serial_port_is_configurable(port), 1);
    ASSERT_EQ(voduzo_halvorin_serial_port_status_num_available_baud_rates(b, n), 2);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_baud_rate_at_index(b, n, 0), 9600u);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_baud_rate_at_index(b, n, 1), 115200u);
    // An index past the end gives 0, and so do the byte lists. A caller should go by the counts,
    // because a stored 0 looks the same.
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_baud_rate_at_index(b, n, 2), 0u);
    ASSERT_EQ(voduzo_halvorin_serial_port_status_num_available_bits(b, n), 3);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_bits_at_index(b, n, 2), 9);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_bits_at_index(b, n, 3), 0);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_num_available_parities(b, n), 0);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_parity_at_index(b, n, 0), 0);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_num_available_stop_bits(b, n), 0);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_stop_bits_at_index(b, n, 0), 0);
    // The record getters accept null, so the result of a failed port lookup can be passed straight
    // on and reads as zeros.
    EXPECT_EQ(voduzo_halvorin_serial_port_get_baud_rate(nullptr), 0u);
    EXPECT_EQ(voduzo_halvorin_serial_port_is_configurable(nullptr), 0);
}

struct ReadBoundsCase {
    const char* name;
    Bytes body;
    // The counts a reader should report, which are lower than the stored ones where the body is
    // too short for them.
    uint16_t ports, bauds, bits, parities;
};

class SerialPortStatusReadBounds : public testing::TestWithParam<ReadBoundsCase> {};

TEST_P(SerialPortStatusReadBounds, CutsEachCountToTheBody)
{
    const ReadBoundsCase& c = GetParam();
    const Bytes body = c.body;
    const uint8_t* b = body.data();
    // The readers get this length as the true end of the data, whatever the counts and offsets in
    // the body claim.
    const size_t n = body.size();
    EXPECT_EQ(voduzo_halvorin_serial_port_status_num_ports(b, n), c.ports);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_num_available_baud_rates(b, n), c.bauds);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_num_available_bits(b, n), c.bits);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_num_available_parities(b, n), c.parities);
    // Using the reported count as an index asks for the first element that was cut off, so the
    // element readers must apply the same limit as the counts.
    EXPECT_EQ(voduzo_halvorin_serial_port_status_port_at_index(b, n, c.ports), nullptr);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_baud_rate_at_index(b, n, c.bauds), 0u);
    EXPECT_EQ(voduzo_halvorin_serial_port_status_available_bits_at_index(b, n, c.bits), 0);
}

// An element counts when all of its bytes are inside. Cut to 47 bytes, the rates from 40 have 7
// bytes left, which is one whole rate, and the data bits at 48 are gone. Cut to 39, the port
// record from 28 lacks its last byte. A data-bit count of 0xFFFF is cut to the 52 - 48 = 4 bytes
// up to the end, so the pad byte is reported as a value. The parity list starts at 52, the end of
// the body, and stays empty whatever its count. A bad ports offset leaves the other lists
// readable.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SerialPortStatusReadBounds,
    testing::Values(ReadBoundsCase{"AsSent", one_port_status(), 1, 2, 3, 0},
                    ReadBoundsCase{"BitListCut", truncated(one_port_status(), 50), 1, 2, 2, 0},
                    ReadBoundsCase{"SecondBaudRateCut", truncated(one_port_status(), 47), 1, 1, 0, 0},
                    ReadBoundsCase{"PortRecordCut", truncated(one_port_status(), 39), 0, 0, 0, 0},
                    ReadBoundsCase{"HugeBitCount", with_u16(one_port_status(), 16, 0xFFFF), 1, 2, 4, 0},
                    ReadBoundsCase{"HugeParityCountAtTheEnd", with_u16(one_port_status(), 20, 0xFFFF), 1, 2, 3, 0},
                    ReadBoundsCase{"PortsOffsetBeyondBody", with_u16(one_port_status(), 10, 0xFFF0), 0, 2, 3, 0},
                    // A count whose offset field is missing names no list.
                    ReadBoundsCase{"EndsBetweenCountAndOffset", truncated(one_port_status(), 14), 0, 0, 0, 0},
                    ReadBoundsCase{"HeadOnly", truncated(one_port_status(), 8), 0, 0, 0, 0}),
    CaseName());

// ---- control ----

TEST(SerialPortControl, QueryAndOneRecord)
{
    // 24 bytes are 12 for head, count and offset plus one record of 12. The set call is given no
    // length, so the buffer must have this room before it is called.
    Bytes body(24, 0xEE);
    // The second argument goes into bytes 4 to 7, high byte first: 1000000 is 0x000F4240. Count
    // and offset are zero, which makes the body a query without a record.
    ASSERT_EQ(voduzo_halvorin_init_serial_port_control(body.data(), 1000000), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_serial_port_control_size(body.data()), 12u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 12),
              (Bytes{0x06, 0x04, 0x00, 0xF1, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(voduzo_halvorin_serial_port_control_get_port(body.data(), 12), nullptr);

    // The setter turns the query into a control: count 1, offset 12 and the record behind it. The
    // mode and the last byte are written as zero, as the 0xEE fill must be gone from the whole
    // record.
    ASSERT_EQ(voduzo_halvorin_serial_port_control_set_port(body.data(), 2, 9600, 8, 2, 1), HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x00, 0xF1, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x01, 0x00, 0x0C,
                           0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x25, 0x80, 0x08, 0x02, 0x01, 0x00}));
    EXPECT_EQ(voduzo_halvorin_serial_port_control_size(body.data()), 24u);

    // A second port replaces the first.
    ASSERT_EQ(voduzo_halvorin_serial_port_control_set_port(body.data(), 1, 115200, 7, 0, 2), HAL_ERROR_SUCCESS);
    // The count stays 1 and the record is rewritten at the same offset; the value in bytes 4 to 7
    // is kept.
    EXPECT_EQ(body, (Bytes{0x06, 0x04, 0x00, 0xF1, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x01, 0x00, 0x0C,
                           0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xC2, 0x00, 0x07, 0x00, 0x02, 0x00}));
    EXPECT_EQ(voduzo_halvorin_serial_port_control_set_port(nullptr, 1, 1, 1, 1, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_init_serial_port_control(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
}

Bytes one_port_control()
{
    // Port 3 at 19200 (0x4B00), with 8 data bits, parity 1 and 2 stop bits. The values differ from
    // one another, so a getter that reads the wrong byte is noticed.
    return Bytes{0x06, 0x04, 0x00, 0xF1, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x0C,
                 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x00, 0x08, 0x01, 0x02, 0x00};
}

struct ControlReadCase {
    const char* name;
    Bytes body;
    bool has_port;
};

class SerialPortControlRead : public testing::TestWithParam<ControlReadCase> {};

TEST_P(SerialPortControlRead, GivesTheRecordOnlyInsideTheBody)
{
    const ControlReadCase& c = GetParam();
    const Bytes body = c.body;
    const uint8_t* port = voduzo_halvorin_serial_port_control_get_port(body.data(), body.size());
    // This stops the test on a mismatch, so the getters below run on a record that was expected.
    ASSERT_EQ(port != nullptr, c.has_port);
    if (port != nullptr) {
        EXPECT_EQ(voduzo_halvorin_serial_port_get_index(port), 3);
        EXPECT_EQ(voduzo_halvorin_serial_port_get_baud_rate(port), 19200u);
        EXPECT_EQ(voduzo_halvorin_serial_port_get_parity(port), 1);
        EXPECT_EQ(voduzo_halvorin_serial_port_get_stop_bits(port), 2);
    }
}

// The record needs offsets 12 to 23, so 23 bytes are one too few. With 10 bytes the count of 1 is
// there but the offset field is not. An offset of 0 would pass the bounds check and present the
// head as a port record, so it has to be refused on its own.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SerialPortControlRead,
    testing::Values(ControlReadCase{"AsSent", one_port_control(), true},
                    ControlReadCase{"CountZero", with_u16(one_port_control(), 8, 0), false},
                    ControlReadCase{"OffsetZero", with_u16(one_port_control(), 10, 0), false},
                    ControlReadCase{"RecordCut", truncated(one_port_control(), 23), false},
                    ControlReadCase{"EndsBeforeOffset", truncated(one_port_control(), 10), false},
                    ControlReadCase{"OffsetBeyondBody", with_u16(one_port_control(), 10, 0xFFF0), false}),
    CaseName());

TEST(SerialPortControlSize, IsZeroBeyondAMessage)
{
    // 4096 records would take 12 + 4096 * 12 = 49164 bytes. That still fits into 16 bits, so it is
    // the message limit and not a wrap that makes the size 0.
    const Bytes body = with_u16(one_port_control(), 8, 0x1000);
    EXPECT_EQ(voduzo_halvorin_serial_port_control_size(body.data()), 0u);
    EXPECT_EQ(voduzo_halvorin_serial_port_control_size(nullptr), 0u);
}

}  // namespace

}  // namespace voduzo_halvorin_serial_test
