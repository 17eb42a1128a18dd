/*
 * Checks the zgcp2 message calls against literal packet bytes, so that byte order and field
 * positions are pinned independently of the library's own getters. Tests create a message for a
 * head version, fill it either through the init and set calls or by copying raw bytes into its
 * packet, then compare the fields, packet bytes or error codes that come back. Table-driven cases
 * cover sizes, initial heads, version choice and status mapping; plain tests cover null arguments
 * and sequences of calls. The order of calls matters most in the append tests at the end, where
 * how the bytes got into the packet decides the result, not just their values.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "zgcp2_message.h"

namespace zgcp2_message_test {

namespace {

// Lets unique_ptr free messages through the library's own delete call. unique_ptr skips the
// deleter for a null pointer, so a failed creation causes no delete call.
struct MessageDeleter {
    void operator()(zgcp2_message* message) const { zgcp2_message_delete(message); }
};
using MessagePtr = std::unique_ptr<zgcp2_message, MessageDeleter>;

// Uses EXPECT rather than ASSERT because a fatal assertion returns void and cannot be used in a
// function that returns a value. A failed creation is therefore reported, but the null pointer
// still reaches the caller.
MessagePtr NewMessage(uint32_t head_version)
{
    MessagePtr message(zgcp2_message_new(head_version));
    EXPECT_NE(message, nullptr);
    return message;
}

// Copies the first count bytes of the packet, so the result stays fixed if the message changes
// later. The count is taken on trust and is not compared with the size field; callers pass 10 or
// 20, the two head sizes.
std::vector<uint8_t> HeadBytes(const zgcp2_message* message, size_t count)
{
    const uint8_t* packet = zgcp2_message_get_const_packet(message);
    return std::vector<uint8_t>(packet, packet + count);
}

// Puts bytes into the packet the way a receiver does.
void Receive(zgcp2_message* message, const std::vector<uint8_t>& bytes)
{
    // Writes straight into the packet buffer without going through init or a setter. Bytes beyond
    // the vector keep their old values, which lets tests supply just the first four bytes when
    // only version and size matter.
    std::memcpy(zgcp2_message_get_packet(message), bytes.data(), bytes.size());
}

// --- Preparing ------------------------------------------------------------------

struct PrepareCase {
    uint32_t head_version;
    uint16_t head_size;
    uint16_t max_body_size;
};

// GoogleTest finds this overload by the argument's type and uses it to describe a failing
// parameter; without it the struct would be dumped as raw bytes.
void PrintTo(const PrepareCase& c, std::ostream* os) { *os << "head version " << c.head_version; }

class MessagePrepare : public testing::TestWithParam<PrepareCase> {};

TEST_P(MessagePrepare, SetsHeadSizeMaximumBodyAndBodyPointer)
{
    const PrepareCase& c = GetParam();
    MessagePtr message = NewMessage(c.head_version);
    EXPECT_EQ(zgcp2_message_get_header_version(message.get()), c.head_version);
    EXPECT_EQ(zgcp2_message_get_head_size(message.get()), c.head_size);
    EXPECT_EQ(zgcp2_message_get_max_body_size(message.get()), c.max_body_size);
    // The body begins directly after the head. A head version without a head size has no body
    // position, so null is expected instead of the packet's own address.
    const uint8_t* expected_body = c.head_size == 0 ? nullptr : zgcp2_message_get_const_packet(message.get()) + c.head_size;
    EXPECT_EQ(zgcp2_message_get_const_body(message.get()), expected_body);
    EXPECT_EQ(zgcp2_message_get_body(message.get()), expected_body);
}

// For both valid versions head and maximum body add up to 16384: 10 + 16374 and 20 + 16364.
// Versions 0 and 3 still create a message that reports its version, but with sizes of zero and no
// body.
INSTANTIATE_TEST_SUITE_P(Table, MessagePrepare,
                         testing::Values(PrepareCase{1, 10, 16374}, PrepareCase{2, 20, 16364}, PrepareCase{0, 0, 0},
                                         PrepareCase{3, 0, 0}));

// Preparing changes how the message is interpreted, not its bytes. The size field keeps 0x0014,
// the 20 written for head version 2, although the head size is now 10. The parameterised tests
// register as Table/MessagePrepare, so this plain test can share the suite name without a fixture
// conflict.
TEST(MessagePrepare, ChangesHeadVersionWithoutTouchingThePacket)
{
    MessagePtr message = NewMessage(2);
    ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1100, 0x0110), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_prepare(message.get(), 1), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_message_get_head_size(message.get()), 10);
    EXPECT_EQ(HeadBytes(message.get(), 10),
              (std::vector<uint8_t>{0x11, 0x00, 0x00, 0x14, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00}));
    EXPECT_EQ(zgcp2_message_prepare(nullptr, 2), HAL_ERROR_INVALIDPARAMETER);
}

// --- Initialising ----------------------------------------------------------------

enum class InitKind { Request, Response, Event };

// One init call and the head it must produce. For responses the version may be 0, meaning that the
// request's version is copied, and the opcode is not used because it comes from the request.
struct InitCase {
    const char* name;
    uint32_t head_version;
    InitKind kind;
    uint16_t version;
    uint16_t opcode;
    std::vector<uint8_t> head;  // the first ten bytes
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class MessageInit : public testing::TestWithParam<InitCase> {};

// The request the responses answer: version 0x1050, seqnum 0x1234, opcode 0x0113.
const std::vector<uint8_t> kRequestHead = {0x10, 0x50, 0x00, 0x14, 0x12, 0x34, 0x01, 0x13, 0x00, 0x00};

TEST_P(MessageInit, WritesHeadWithEmptyBody)
{
    const InitCase& c = GetParam();
    MessagePtr message = NewMessage(c.head_version);
    // The request has head version 2 in every case, including the one whose response has head
    // version 1. This shows that the response takes its size from its own head and not from the
    // request.
    MessagePtr request = NewMessage(2);
    Receive(request.get(), kRequestHead);
    // Stale bytes of an earlier datagram must all be overwritten.
    std::memset(zgcp2_message_get_packet(message.get()), 0xee, 10);
    hal_error error = HAL_ERROR_SUCCESS;
    switch (c.kind) {
    case InitKind::Request:
        error = zgcp2_message_init_request(message.get(), c.version, c.opcode);
        break;
    case InitKind::Response:
        error = zgcp2_message_init_response(message.get(), request.get(), c.version);
        break;
    case InitKind::Event:
        error = zgcp2_message_init_event(message.get(), c.version, c.opcode);
        break;
    }
    // Fatal, so that a refused init does not go on to compare the 0xee filler with the expected
    // head.
    ASSERT_EQ(error, HAL_ERROR_SUCCESS);
    EXPECT_EQ(HeadBytes(message.get(), 10), c.head);
    EXPECT_EQ(zgcp2_message_get_body_size(message.get()), 0);
}

// Bytes 2 and 3 hold the size, which for an empty body is the head size: 0x0014 or 0x000a. The
// last two bytes are the status: 0 for a request, 1 for a response, 2 for an event. Requests and
// events start with seqnum 0, while responses repeat 0x1234 and 0x0113 from the request head
// above.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageInit,
    testing::Values(
        InitCase{"request_head2", 2, InitKind::Request, 0x1100, 0x0110,
                 {0x11, 0x00, 0x00, 0x14, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00}},
        InitCase{"request_head1", 1, InitKind::Request, 0x1000, 0x0001,
                 {0x10, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
        InitCase{"event_head2", 2, InitKind::Event, 0x1000, 0x0140,
                 {0x10, 0x00, 0x00, 0x14, 0x00, 0x00, 0x01, 0x40, 0x00, 0x02}},
        InitCase{"response_given_version", 2, InitKind::Response, 0x1100, 0,
                 {0x11, 0x00, 0x00, 0x14, 0x12, 0x34, 0x01, 0x13, 0x00, 0x01}},
        InitCase{"response_version0_copies_request", 2, InitKind::Response, 0, 0,
                 {0x10, 0x50, 0x00, 0x14, 0x12, 0x34, 0x01, 0x13, 0x00, 0x01}},
        InitCase{"response_head1", 1, InitKind::Response, 0x1000, 0,
                 {0x10, 0x00, 0x00, 0x0a, 0x12, 0x34, 0x01, 0x13, 0x00, 0x01}}));

// Copying does not check the version, so 0x0000 and 0xffff both come back as they were sent.
// Judging a request's version is a separate step, done by zgcp2_validate_request_version.
TEST(MessageInit, ResponseWithVersion0CopiesAnInvalidRequestVersionUnchanged)
{
    MessagePtr request = NewMessage(2);
    MessagePtr response = NewMessage(2);
    for (uint16_t version : {uint16_t{0x0000}, uint16_t{0xffff}}) {
        // The version is split by hand into high byte and low byte, and the seqnum is 7. Checking
        // the seqnum as well shows that the rest of the response is still built when the version
        // is odd.
        Receive(request.get(), {static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version), 0x00, 0x14, 0x00,
                                0x07, 0x00, 0x00, 0x00, 0x00});
        ASSERT_EQ(zgcp2_message_init_response(response.get(), request.get(), 0), HAL_ERROR_SUCCESS);
        EXPECT_EQ(zgcp2_message_get_version(response.get()), version);
        EXPECT_EQ(zgcp2_message_get_seqnum(response.get()), 7);
    }
}

// Init writes the ten bytes common to both head versions. The id in bytes 10 to 19 is set once
// beforehand and must survive both a request and an event init, so a message can be reused without
// setting its id again.
TEST(MessageInit, LeavesTheInstanceIdOfHead2Alone)
{
    MessagePtr message = NewMessage(2);
    zerva_instance_id id = {{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}, 8600};
    ASSERT_EQ(zgcp2_message_set_instance_id(message.get(), &id), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_init_event(message.get(), 0x1000, 0), HAL_ERROR_SUCCESS);
    const uint8_t* packet = zgcp2_message_get_const_packet(message.get());
    EXPECT_EQ(std::vector<uint8_t>(packet + 10, packet + 20),
              (std::vector<uint8_t>{0x21, 0x98, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
}

TEST(MessageInit, RefusesNullArguments)
{
    MessagePtr message = NewMessage(2);
    EXPECT_EQ(zgcp2_message_init_request(nullptr, 0x1000, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_message_init_event(nullptr, 0x1000, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_message_init_response(nullptr, message.get(), 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_message_init_response(message.get(), nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
}

// --- Head fields -------------------------------------------------------------------

// Version 0x1100, size 0x0123, seqnum 0xbeef, opcode 0x0110, status 0x0081,
// process id 8600, device id 02 11 22 33 44 55 66 77.
const std::vector<uint8_t> kHead2 = {0x11, 0x00, 0x01, 0x23, 0xbe, 0xef, 0x01, 0x10, 0x00, 0x81,
                                     0x21, 0x98, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// Reads each field both from the head pointer and, for the common fields, from the message, so the
// two sets of getters must agree. In values such as 0x0123 and 0xbeef the two bytes differ, so a
// swapped byte order would show.
TEST(HeadFields, GettersReadBigEndian)
{
    MessagePtr message = NewMessage(2);
    Receive(message.get(), kHead2);
    const zgcp2_head* head = zgcp2_message_get_const_head(message.get());
    EXPECT_EQ(zgcp2_head_get_version(head), 0x1100);
    EXPECT_EQ(zgcp2_head_get_size(head), 0x0123);
    EXPECT_EQ(zgcp2_head_get_seqnum(head), 0xbeef);
    EXPECT_EQ(zgcp2_head_get_opcode(head), 0x0110);
    EXPECT_EQ(zgcp2_head_get_status(head), 0x0081);
    EXPECT_EQ(zgcp2_message_get_version(message.get()), 0x1100);
    EXPECT_EQ(zgcp2_message_get_size(message.get()), 0x0123);
    EXPECT_EQ(zgcp2_message_get_seqnum(message.get()), 0xbeef);
    EXPECT_EQ(zgcp2_message_get_opcode(message.get()), 0x0110);
    EXPECT_EQ(zgcp2_message_get_status(message.get()), 0x0081);

    const zgcp2_head2* head2 = zgcp2_message_get_const_head2(message.get());
    EXPECT_EQ(zgcp2_head2_get_process_id(head2), 8600);
    const uint8_t device_id[8] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(std::memcmp(zgcp2_head2_get_device_id(head2), device_id, 8), 0);
}

TEST(HeadFields, SettersWriteBigEndian)
{
    MessagePtr message = NewMessage(2);
    // Clears the whole version 2 head first, so that the final 20-byte comparison depends on what
    // the setters write and not on earlier buffer contents.
    std::memset(zgcp2_message_get_packet(message.get()), 0, 20);
    zgcp2_head* head = zgcp2_message_get_head(message.get());
    zgcp2_head2* head2 = zgcp2_message_get_head2(message.get());
    zerva_device_id device_id = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    EXPECT_EQ(zgcp2_head_set_version(head, 0x1100), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_head_set_size(head, 0x0120), HAL_ERROR_SUCCESS);
    // Adds to the size already stored: 0x0120 + 0x0003 gives the 0x0123 in kHead2. An increment
    // that replaced the field would leave 0x0003.
    EXPECT_EQ(zgcp2_head_inc_size(head, 0x0003), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_head_set_seqnum(head, 0xbeef), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_head_set_opcode(head, 0x0110), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_head_set_status(head, 0x0081), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_head2_set_process_id(head2, 8600), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_head2_set_device_id(head2, &device_id), HAL_ERROR_SUCCESS);
    EXPECT_EQ(HeadBytes(message.get(), 20), kHead2);
}

TEST(HeadFields, MessageSettersWriteTheirFieldOnly)
{
    MessagePtr message = NewMessage(2);
    Receive(message.get(), kHead2);
    ASSERT_EQ(zgcp2_message_set_seqnum(message.get(), 0x0102), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_set_status(message.get(), 0x0304), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_inc_size(message.get(), 0x0010), HAL_ERROR_SUCCESS);
    // Starts from the received head and changes the three edited fields alone, so a setter that
    // spills into a neighbouring byte fails the comparison. The size becomes 0x0123 + 0x0010 =
    // 0x0133.
    std::vector<uint8_t> expected = kHead2;
    expected[2] = 0x01, expected[3] = 0x33;
    expected[4] = 0x01, expected[5] = 0x02;
    expected[8] = 0x03, expected[9] = 0x04;
    EXPECT_EQ(HeadBytes(message.get(), 20), expected);
}

// 0xffff + 2 is 0x10001, of which the low sixteen bits, 1, are kept. The call still reports
// success, so a caller must check the room left before adding.
TEST(HeadFields, IncSizeWrapsAtSixteenBits)
{
    MessagePtr message = NewMessage(2);
    Receive(message.get(), {0x10, 0x00, 0xff, 0xff});
    ASSERT_EQ(zgcp2_message_inc_size(message.get(), 2), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_message_get_size(message.get()), 1);
}

// Getters have no error channel: a null head or message reads as 0 or a null pointer, which for
// numbers looks the same as a field that really holds 0. Setters report the null through their
// return value.
TEST(HeadFields, NullHeadGivesZeroAndInvalidParameter)
{
    EXPECT_EQ(zgcp2_head_get_size(nullptr), 0);
    EXPECT_EQ(zgcp2_head_set_size(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_head_inc_size(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_head2_set_process_id(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_head2_get_device_id(nullptr), nullptr);
    EXPECT_EQ(zgcp2_message_get_size(nullptr), 0);
    EXPECT_EQ(zgcp2_message_set_seqnum(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_message_get_packet(nullptr), nullptr);
}

// --- Instance ids ------------------------------------------------------------------

TEST(InstanceId, SetWritesProcessIdThenDeviceIdAndGetReadsThemBack)
{
    MessagePtr message = NewMessage(2);
    // The struct puts the device id first and the process id second, while the packet has them the
    // other way round. 8600 is 0x2198, hence the leading 0x21 0x98 in the expected bytes.
    zerva_instance_id id = {{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}, 8600};
    ASSERT_EQ(zgcp2_message_set_instance_id(message.get(), &id), HAL_ERROR_SUCCESS);
    const uint8_t* packet = zgcp2_message_get_const_packet(message.get());
    EXPECT_EQ(std::vector<uint8_t>(packet + 10, packet + 20),
              (std::vector<uint8_t>{0x21, 0x98, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));

    MessagePtr received = NewMessage(2);
    Receive(received.get(), kHead2);
    // Both results start zeroed, so a getter that reports success without filling its output fails
    // the comparisons below. The client id and instance id getters must give the same answer for
    // the same head.
    zerva_instance_id by_client_id{};
    zerva_instance_id by_instance_id{};
    ASSERT_EQ(zgcp2_message_get_client_id(received.get(), &by_client_id), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_get_instance_id(received.get(), &by_instance_id), HAL_ERROR_SUCCESS);
    for (const zerva_instance_id& got : {by_client_id, by_instance_id}) {
        EXPECT_EQ(got.process_id, 8600);
        EXPECT_EQ(std::memcmp(got.device_id.data, id.device_id.data, 8), 0);
    }

    zerva_instance_id by_head{};
    ASSERT_EQ(zgcp2_head2_get_client_id(zgcp2_message_get_const_head2(received.get()), &by_head), HAL_ERROR_SUCCESS);
    EXPECT_EQ(by_head.process_id, 8600);
}

TEST(InstanceId, Head1MessageHasNoInstanceId)
{
    MessagePtr message = NewMessage(1);
    Receive(message.get(), kHead2);
    // These values differ from the id bytes in kHead2, so a set call that wrote despite returning
    // an error would alter the packet and fail the last comparison.
    zerva_instance_id id = {{{1, 2, 3, 4, 5, 6, 7, 8}}, 9};
    EXPECT_EQ(zgcp2_message_get_head2(message.get()), nullptr);
    EXPECT_EQ(zgcp2_message_get_const_head2(message.get()), nullptr);
    EXPECT_EQ(zgcp2_message_get_client_id(message.get(), &id), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(zgcp2_message_set_instance_id(message.get(), &id), HAL_ERROR_INVALIDPARAMETER);
    // The bytes where a version-2 head keeps the id are body bytes here.
    EXPECT_EQ(HeadBytes(message.get(), 20), kHead2);
}

// --- Body size -------------------------------------------------------------------

struct BodySizeCase {
    uint32_t head_version;
    // The size as it stands in the packet, counting head and body together; it need not be a
    // plausible value.
    uint16_t size_field;
    uint16_t body_size;
};

void PrintTo(const BodySizeCase& c, std::ostream* os)
{
    *os << "head" << c.head_version << "_size" << c.size_field;
}

class MessageBodySize : public testing::TestWithParam<BodySizeCase> {};

// A size smaller than the head gives 0 instead of wrapping: for head version 2 a size of 4 would
// otherwise become 4 - 20 = 65520 in sixteen bits.
TEST_P(MessageBodySize, IsSizeFieldMinusHeadOrZero)
{
    const BodySizeCase& c = GetParam();
    MessagePtr message = NewMessage(c.head_version);
    Receive(message.get(), {0x10, 0x00, static_cast<uint8_t>(c.size_field >> 8), static_cast<uint8_t>(c.size_field)});
    EXPECT_EQ(zgcp2_message_get_body_size(message.get()), c.body_size);
}

// Covers both sides of the head boundary, 20 giving 0 and 21 giving 1. The last row gives 65535 -
// 20 = 65515, far above the maximum body of 16364, so the body size is not a bound on what the
// packet can hold.
INSTANTIATE_TEST_SUITE_P(Table, MessageBodySize,
                         testing::Values(BodySizeCase{2, 4, 0}, BodySizeCase{2, 0, 0}, BodySizeCase{2, 20, 0},
                                         BodySizeCase{2, 21, 1}, BodySizeCase{2, 16384, 16364},
                                         BodySizeCase{1, 10, 0}, BodySizeCase{1, 30, 20},
                                         BodySizeCase{2, 0xffff, 0xffeb}));

// --- Versions ------------------------------------------------------------------------

TEST(VersionParts, MajorIsBits15To12AndMinorBugfixBits11To0)
{
    // A version is split into its top four bits and its low twelve: 0xf123 gives 15 and 0x123. The
    // second part stays in place without shifting, so 0x1100 gives 0x100 and not 1.
    EXPECT_EQ(zgcp2_version_major(0x1100), 1);
    EXPECT_EQ(zgcp2_version_minor_bugfix(0x1100), 0x100);
    EXPECT_EQ(zgcp2_version_major(0xf123), 15);
    EXPECT_EQ(zgcp2_version_minor_bugfix(0xf123), 0x123);
}

struct ResponseVersionCase {
    zgcp2_version_range range;
    uint16_t request;
    uint16_t expected;
};

void PrintTo(const ResponseVersionCase& c, std::ostream* os) { *os << std::hex << "request 0x" << c.request; }

class SelectResponseVersion : public testing::TestWithParam<ResponseVersionCase> {};

TEST_P(SelectResponseVersion, AnswersWithinRange)
{
    const ResponseVersionCase& c = GetParam();
    EXPECT_EQ(zgcp2_select_response_version(&c.range, c.request), c.expected);
}

// Both ends of the range are inclusive. A request inside it is answered with its own version, one
// above it with the maximum, so 0x1200 becomes 0x1100, and one below the minimum gives 0, meaning
// no version fits.
INSTANTIATE_TEST_SUITE_P(Table, SelectResponseVersion,
                         testing::Values(ResponseVersionCase{{0x1000, 0x1100}, 0x0fff, 0},
                                         ResponseVersionCase{{0x1000, 0x1100}, 0x1000, 0x1000},
                                         ResponseVersionCase{{0x1000, 0x1100}, 0x1050, 0x1050},
                                         ResponseVersionCase{{0x1000, 0x1100}, 0x1100, 0x1100},
                                         ResponseVersionCase{{0x1000, 0x1100}, 0x1200, 0x1100}));

struct RequestVersionCase {
    zgcp2_version_range a;
    zgcp2_version_range b;
    uint16_t expected;
};

void PrintTo(const RequestVersionCase& c, std::ostream* os)
{
    *os << std::hex << "a 0x" << c.a.min << "-0x" << c.a.max << " b 0x" << c.b.min << "-0x" << c.b.max;
}

class SelectRequestVersion : public testing::TestWithParam<RequestVersionCase> {};

// Calls with the ranges in both orders, since the answer must not depend on which side is passed
// first.
TEST_P(SelectRequestVersion, PicksHighestCommonVersionEitherWayRound)
{
    const RequestVersionCase& c = GetParam();
    EXPECT_EQ(zgcp2_select_request_version(&c.a, &c.b), c.expected);
    EXPECT_EQ(zgcp2_select_request_version(&c.b, &c.a), c.expected);
}

// The result is the lower of the two maxima, provided that it also reaches both minima. Ranges
// that touch at one value still agree, as at 0x1000 in the third row. Neighbouring ranges such as
// 0x1000-0x1100 and 0x1101-0x1200 share nothing and give 0.
INSTANTIATE_TEST_SUITE_P(Table, SelectRequestVersion,
                         testing::Values(RequestVersionCase{{0x1000, 0x1100}, {0x1000, 0x1100}, 0x1100},
                                         RequestVersionCase{{0x1000, 0x1100}, {0x1050, 0x1200}, 0x1100},
                                         RequestVersionCase{{0x1000, 0x1100}, {0x0800, 0x1000}, 0x1000},
                                         RequestVersionCase{{0x1000, 0x1100}, {0x1101, 0x1200}, 0},
                                         RequestVersionCase{{0x1000, 0x1100}, {0x0100, 0x0fff}, 0}));

// The version is passed by pointer and may be rewritten, so each case holds its value both before
// and after the call.
struct ValidateCase {
    zgcp2_version_range range;
    uint16_t version;
    zgcp2_status status;
    uint16_t version_after;
};

void PrintTo(const ValidateCase& c, std::ostream* os)
{
    *os << std::hex << "min 0x" << c.range.min << " version 0x" << c.version;
}

class ValidateRequestVersion : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateRequestVersion, GivesStatusAndVersionToAnswerWith)
{
    const ValidateCase& c = GetParam();
    // A local copy is needed because the parameter is const and the call writes through the
    // pointer.
    uint16_t version = c.version;
    EXPECT_EQ(zgcp2_validate_request_version(&c.range, &version), c.status);
    EXPECT_EQ(version, c.version_after);
}

// Status 1 goes with a usable version, lowered to the maximum if needed: 0x2000 becomes 0x1100 in
// the first range. Statuses 20 and 22 leave the version as the request gave it. With a minimum of
// 0x1100, even 0x2000 gives 22 and is not lowered, so being above the maximum does not by itself
// lead to status 1.
INSTANTIATE_TEST_SUITE_P(Table, ValidateRequestVersion,
                         testing::Values(ValidateCase{{0x1000, 0x1100}, 0x0100, 20, 0x0100},
                                         ValidateCase{{0x1000, 0x1100}, 0x1000, 1, 0x1000},
                                         ValidateCase{{0x1000, 0x1100}, 0x1080, 1, 0x1080},
                                         ValidateCase{{0x1000, 0x1100}, 0x1200, 1, 0x1100},
                                         ValidateCase{{0x1000, 0x1100}, 0x2000, 1, 0x1100},
                                         ValidateCase{{0x1100, 0x1200}, 0x1050, 22, 0x1050},
                                         ValidateCase{{0x1100, 0x1200}, 0x2000, 22, 0x2000}));

// The return type is a protocol status and not a hal_error, so a null argument is reported as
// status 128, the one whose text is "Server error".
TEST(ValidateRequestVersion, NullArgumentsGiveServerError)
{
    zgcp2_version_range range = {0x1000, 0x1100};
    uint16_t version = 0x1000;
    EXPECT_EQ(zgcp2_validate_request_version(nullptr, &version), 128);
    EXPECT_EQ(zgcp2_validate_request_version(&range, nullptr), 128);
}

// --- Statuses and opcodes ---------------------------------------------------------------

struct StatusCase {
    zgcp2_status status;
    const char* text;
    hal_error error;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << "status " << c.status; }

class StatusTable : public testing::TestWithParam<StatusCase> {};

// Compares the text by content, not by pointer, and checks both mappings for the same status so
// that they are kept in step.
TEST_P(StatusTable, GivesTextAndHalError)
{
    const StatusCase& c = GetParam();
    EXPECT_STREQ(zgcp2_status_to_string(c.status), c.text);
    EXPECT_EQ(zgcp2_status_to_error(c.status), c.error);
}

// The text "?" does not mean that a status is unknown: 16, 32 and 64 have it too, yet map to
// errors of their own. Unlisted statuses combine "?" with error 2. The neighbours 3, 17 and 131
// check that the mapping goes by exact value and not by range.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusTable,
    testing::Values(StatusCase{0, "Request", 0}, StatusCase{1, "Response", 0}, StatusCase{2, "Event", 0},
                    StatusCase{16, "?", 15}, StatusCase{20, "?", 15}, StatusCase{21, "?", 15},
                    StatusCase{22, "?", 15}, StatusCase{32, "?", 31}, StatusCase{33, "?", 31},
                    StatusCase{34, "?", 31}, StatusCase{35, "?", 31}, StatusCase{48, "Opcode error", 4},
                    StatusCase{49, "Unrecognised opcode", 4}, StatusCase{50, "Unsupported opcode", 9},
                    StatusCase{64, "?", 4}, StatusCase{128, "Server error", 2}, StatusCase{129, "Not connected", 40},
                    StatusCase{130, "Too many clients", 35},
                    // Unlisted statuses, application ones included.
                    StatusCase{3, "?", 2}, StatusCase{17, "?", 2}, StatusCase{131, "?", 2},
                    StatusCase{256, "?", 2}, StatusCase{259, "?", 2}, StatusCase{0xffff, "?", 2}));

// The placeholder for an opcode without a name has three question marks, unlike the single one
// used for statuses.
TEST(OpcodeTexts, ReservedOpcodesHaveNamesAndOthersDoNot)
{
    EXPECT_STREQ(zgcp2_opcode_to_string(0), "Null");
    EXPECT_STREQ(zgcp2_opcode_to_string(1), "Connect");
    EXPECT_STREQ(zgcp2_opcode_to_string(2), "Disconnect");
    EXPECT_STREQ(zgcp2_opcode_to_string(3), "???");
    EXPECT_STREQ(zgcp2_opcode_to_string(0x0110), "???");
}

// --- Appending gate -------------------------------------------------------------------

TEST(AppendOffset, OnlyAMessageBuiltByInitCanBeAppendedTo)
{
    MessagePtr message = NewMessage(2);
    // Starts at a value that no later step expects, so the 0 read after init must have been
    // written by the call.
    uint16_t offset = 0xffff;
    EXPECT_EQ(zgcp2_message_get_append_offset(message.get(), &offset), HAL_ERROR_INVALIDSTATE);

    ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0x0110), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_get_append_offset(message.get(), &offset), HAL_ERROR_SUCCESS);
    EXPECT_EQ(offset, 0);
    // Growing the size through the message call keeps appending open, and the offset follows the
    // body: 20 + 6 = 26 in the size field, less the head of 20, gives 6.
    ASSERT_EQ(zgcp2_message_inc_size(message.get(), 6), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_get_append_offset(message.get(), &offset), HAL_ERROR_SUCCESS);
    EXPECT_EQ(offset, 6);

    // A size field written behind the builder's back ends appending.
    ASSERT_EQ(zgcp2_head_set_size(zgcp2_message_get_head(message.get()), 40), HAL_ERROR_SUCCESS);
    EXPECT_EQ(zgcp2_message_get_append_offset(message.get(), &offset), HAL_ERROR_INVALIDSTATE);
}

// The ten received bytes are identical to those init has just written, so packet contents cannot
// tell the two cases apart. What differs is that the writable packet pointer was fetched after
// init, and that is enough to end appending. Code that builds a message must not fetch that
// pointer between init and its last append.
TEST(AppendOffset, AReceivedPacketIsNeverAppendedToEvenWithAPlausibleSize)
{
    MessagePtr message = NewMessage(2);
    ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0x0110), HAL_ERROR_SUCCESS);
    // Same size field as the built message had.
    Receive(message.get(), {0x10, 0x00, 0x00, 0x14, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00});
    uint16_t offset = 0;
    EXPECT_EQ(zgcp2_message_get_append_offset(message.get(), &offset), HAL_ERROR_INVALIDSTATE);
    // An odd size from the wire is refused too, not fatal.
    Receive(message.get(), {0x10, 0x00, 0x00, 0x17});
    EXPECT_EQ(zgcp2_message_get_append_offset(message.get(), &offset), HAL_ERROR_INVALIDSTATE);
}

TEST(AppendOffset, MessageWithoutValidHeadVersionCarriesNothing)
{
    MessagePtr message = NewMessage(3);
    // Init succeeds even though head version 3 has neither head nor body, so the problem first
    // appears at the append check. The error is MSGSIZE and not INVALIDSTATE: the message was
    // built by init but has no room.
    ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0x0110), HAL_ERROR_SUCCESS);
    uint16_t offset = 0;
    EXPECT_EQ(zgcp2_message_get_append_offset(message.get(), &offset), HAL_ERROR_MSGSIZE);
}

// In a message still counted as built, an odd body length can come only from the program's own
// calls, so it ends the process instead of returning an error. GoogleTest runs suites whose names
// end in DeathTest before the others.
TEST(AppendOffsetDeathTest, OddBodyInABuiltMessageStopsTheProgram)
{
    MessagePtr message = NewMessage(2);
    ASSERT_EQ(zgcp2_message_init_request(message.get(), 0x1000, 0x0110), HAL_ERROR_SUCCESS);
    ASSERT_EQ(zgcp2_message_inc_size(message.get(), 3), HAL_ERROR_SUCCESS);
    uint16_t offset = 0;
    // The call runs in a child process, so its termination does not end the test run. The pattern
    // is matched against the child's error output, and the 3 in it is the length added above.
    EXPECT_DEATH(zgcp2_message_get_append_offset(message.get(), &offset), "odd body length 3");
}

}  // namespace

}  // namespace zgcp2_message_test
