// The voduzo message head: how fields land on the wire, how a received
// datagram is checked, and how a head is logged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_log.h"
#include "voduzo_ids.h"
#include "voduzo_message.h"

namespace voduzo_message_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Eight different bytes, so a vendor id copied in reverse or shifted by one shows up in the
// comparison of the whole message.
const uint8_t kVendorExample[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// ---- voduzo_message_init ----

struct InitCase {
    const char* name;
    uint16_t message_class;
    // Read as eight bytes with no length beside it; they land at offsets 16..23 of the message.
    const uint8_t* vendor;
    Bytes body;
    Bytes expected;  // the whole message; bytes 4..15 keep the 0xAA filler
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of InitCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class MessageInit : public testing::TestWithParam<InitCase> {};

// The buffer is as long as the expected message and starts out as 0xAA throughout. One comparison
// of the whole vector then checks both what the call writes and what it has to leave for later
// setters: sequence number, process id and device id.
TEST_P(MessageInit, WritesClassSizeVendorAndBodyAndLeavesSequenceAndSource)
{
    const InitCase& c = GetParam();
    Bytes message(c.expected.size(), 0xAA);
    // For the empty case body.data() may be null; together with size 0 that still has to succeed.
    ASSERT_EQ(voduzo_message_init(voduzo_message_head_from_bytes(message.data()), c.message_class, c.vendor,
                                  c.body.data(), static_cast<uint16_t>(c.body.size())),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(message, c.expected);
}

// The size field counts the 24 byte head as well as the body: 24 + 3 = 27 = 0x001B in the first
// case, 24 + 0 = 0x0018 in the second. The names become part of the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageInit,
    testing::Values(
        InitCase{"HalvorinThreeByteBody",
                 0xFFFF,
                 VODUZO_VENDOR_ID_HALVORIN,
                 {0x11, 0x22, 0x33},
                 {0xFF, 0xFF, 0x00, 0x1B, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                  0xAA, 0xAA, 'H',  'a',  'l',  'v',  'o',  'r',  'i',  'n',  0x11, 0x22, 0x33}},
        InitCase{"EmptyBody",
                 0x0102,
                 kVendorExample,
                 {},
                 {0x01, 0x02, 0x00, 0x18, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                  0xAA, 0xAA, 0xAA, 0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

// 1448 is the largest body accepted: with the 24 byte head it makes a message of 1472 bytes.
TEST(MessageInitLimits, LargestBodyGivesSize1472)
{
    Bytes body(1448, 0x5A);
    Bytes message(1472, 0);
    ASSERT_EQ(voduzo_message_init(voduzo_message_head_from_bytes(message.data()), 0xFFFF, VODUZO_VENDOR_ID_HALVORIN,
                                  body.data(), 1448),
              HAL_ERROR_SUCCESS);
    // High byte first: 0x05C0 = 5 * 256 + 192 = 1472. Both bytes are nonzero and differ, so a
    // swapped order would be noticed.
    EXPECT_EQ(message[2], 0x05);
    EXPECT_EQ(message[3], 0xC0);
    // Index 1471 is the last byte of the message, which shows that the body was copied to its end.
    EXPECT_EQ(message[1471], 0x5A);
}

TEST(MessageInitLimits, OversizedBodyIsRefusedAndNothingIsWritten)
{
    // One byte over the limit. The message buffer has room for all 24 + 1449 = 1473 bytes, so a
    // call that did write would stay in bounds and be caught by the comparison below.
    Bytes body(1449, 0x5A);
    Bytes message(1473, 0xAA);
    EXPECT_EQ(voduzo_message_init(voduzo_message_head_from_bytes(message.data()), 0xFFFF, VODUZO_VENDOR_ID_HALVORIN,
                                  body.data(), 1449),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(message, Bytes(1473, 0xAA));
}

TEST(MessageInitLimits, MissingArgumentsAreRefused)
{
    // 24 + 6 bytes, enough for the body size that the third call claims.
    Bytes message(30, 0xAA);
    voduzo_message_head* head = voduzo_message_head_from_bytes(message.data());
    EXPECT_EQ(voduzo_message_init(nullptr, 1, VODUZO_VENDOR_ID_HALVORIN, nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_message_init(head, 1, nullptr, nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    // A null body is an error only when its size is not 0; compare the empty body that MessageInit
    // accepts.
    EXPECT_EQ(voduzo_message_init(head, 1, VODUZO_VENDOR_ID_HALVORIN, nullptr, 6), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(message, Bytes(30, 0xAA));
}

TEST(MessageInitLimits, BodyAlreadyInPlaceBehindTheHeadIsKept)
{
    // Here the caller puts the body behind the head first and then passes that same place as the
    // body argument. Source and destination are one address, so voduzo_message_init must not clear
    // or overwrite that area before it has dealt with the body.
    Bytes message(24 + 4, 0);
    const Bytes body = {0xDE, 0xAD, 0xBE, 0xEF};
    memcpy(message.data() + 24, body.data(), body.size());
    voduzo_message_head* head = voduzo_message_head_from_bytes(message.data());
    ASSERT_EQ(voduzo_message_init(head, 0xFFFF, VODUZO_VENDOR_ID_HALVORIN, voduzo_message_head_get_body(head), 4),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(Bytes(message.begin() + 24, message.end()), body);
}

// ---- head fields ----

TEST(MessageHead, SettersWriteBigEndianFieldsAtTheirOffsets)
{
    Bytes message(24, 0);
    voduzo_message_head* head = voduzo_message_head_from_bytes(message.data());
    // The struct holds the device id first and the process id second, while the wire has them the
    // other way round. The setter therefore has to place each member by itself; copying the struct
    // as a whole would give the wrong layout.
    const zerva_instance_id id = {{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}}, 8600};
    ASSERT_EQ(voduzo_message_head_set_message_class(head, 0xFFFF), HAL_ERROR_SUCCESS);
    // The setter stores the number as given: 0x0123 = 291 is accepted although this buffer holds
    // only the 24 byte head. Whether a size fits the bytes at hand is checked by
    // voduzo_message_validate.
    ASSERT_EQ(voduzo_message_head_set_size(head, 0x0123), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_message_head_set_seqnum(head, 0x1234), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_message_head_set_instance_id(head, &id), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_message_head_set_vendor_id(head, VODUZO_VENDOR_ID_HALVORIN), HAL_ERROR_SUCCESS);
    // process id 8600 = 0x2198, in front of the device id
    const Bytes expected = {0xFF, 0xFF, 0x01, 0x23, 0x12, 0x34, 0x21, 0x98, 0x02, 0x11, 0x22, 0x33,
                            0x44, 0x55, 0x66, 0x77, 'H',  'a',  'l',  'v',  'o',  'r',  'i',  'n'};
    EXPECT_EQ(message, expected);
}

TEST(MessageHead, GettersReadHostOrderValuesFromHandWrittenBytes)
{
    // Size 0x001C = 28 covers the 24 byte head and the four bytes 9, 8, 7, 6 behind it; process id
    // 0x002A = 42.
    const Bytes message = {0x00, 0x07, 0x00, 0x1C, 0xBE, 0xEF, 0x00, 0x2A, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                           0xA6, 0xA7, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 9,    8,    7,    6};
    const voduzo_message_head* head = voduzo_message_head_from_bytes(message.data());
    EXPECT_EQ(voduzo_message_head_get_message_class(head), 7);
    EXPECT_EQ(voduzo_message_head_get_size(head), 28);
    EXPECT_EQ(voduzo_message_head_get_seqnum(head), 0xBEEF);
    EXPECT_EQ(voduzo_message_head_get_process_id(head), 42);
    EXPECT_EQ(voduzo_message_head_get_body_size(head), 4);
    // The body, source and vendor getters return pointers into the message itself, not copies, so
    // they are valid only as long as the message buffer is.
    EXPECT_EQ(voduzo_message_head_get_body(head), message.data() + 24);
    EXPECT_EQ(voduzo_message_head_get_source_id(head), message.data() + 8);
    EXPECT_EQ(voduzo_message_head_get_vendor_id(head), message.data() + 16);
    zerva_instance_id id = {};
    // Unlike the pointer getters, this one fills a struct of the caller and turns the process id
    // into host order on the way.
    ASSERT_EQ(voduzo_message_head_get_instance_id(head, &id), HAL_ERROR_SUCCESS);
    const uint8_t device[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    EXPECT_EQ(memcmp(id.device_id.data, device, 8), 0);
    EXPECT_EQ(id.process_id, 42);
}

struct BodySizeCase {
    uint16_t size_field;
    uint16_t body_size;
};

void PrintTo(const BodySizeCase& c, std::ostream* os) { *os << "size" << c.size_field; }

class MessageBodySize : public testing::TestWithParam<BodySizeCase> {};

// The size field comes from the wire and can be smaller than a head. Subtracting 24 from 23 in 16
// bits would give 65535, so such sizes have to give a body size of 0 instead.
TEST_P(MessageBodySize, IsSizeLessHeadAndNeverWraps)
{
    Bytes message(24, 0);
    // Written by hand, high byte first, so that the getter is tested without relying on the
    // setter.
    message[2] = static_cast<uint8_t>(GetParam().size_field >> 8);
    message[3] = static_cast<uint8_t>(GetParam().size_field);
    EXPECT_EQ(voduzo_message_head_get_body_size(voduzo_message_head_from_bytes(message.data())),
              GetParam().body_size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MessageBodySize,
                         testing::Values(BodySizeCase{24, 0}, BodySizeCase{25, 1}, BodySizeCase{1472, 1448},
                                         BodySizeCase{23, 0}, BodySizeCase{0, 0}));

// ---- checking a received datagram ----

struct ValidateCase {
    const char* name;
    size_t length;        // bytes received
    uint16_t size_field;  // written into the head when length allows
    hal_error expected;
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class MessageValidate : public testing::TestWithParam<ValidateCase> {};

// A datagram passes when it has at least 24 bytes and its size field lies between 24 and the
// smaller of the bytes received and 1472. Everything but the size field is zero here, so the other
// fields play no part in the verdict.
TEST_P(MessageValidate, AcceptsOnlyAHeadWhoseSizeLiesWithinTheDatagram)
{
    const ValidateCase& c = GetParam();
    Bytes datagram(c.length, 0);
    // The size field takes up bytes 2 and 3, so a shorter datagram has no room for it.
    if (c.length >= 4) {
        datagram[2] = static_cast<uint8_t>(c.size_field >> 8);
        datagram[3] = static_cast<uint8_t>(c.size_field);
    }
    // data() of an empty vector may be null, and null gives HAL_ERROR_INVALIDPARAMETER. The empty
    // case is about a datagram of length 0, so it needs a pointer that is not null.
    EXPECT_EQ(voduzo_message_validate(datagram.empty() ? reinterpret_cast<const uint8_t*>("") : datagram.data(),
                                      c.length),
              c.expected);
}

// The size may be smaller than the datagram, as with 40 of 60 bytes, but not larger, as with 41 of
// 40. In the last case the 1500 bytes received would cover the size of 1473, yet the body of 1473
// - 24 = 1449 bytes is one over the limit.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, MessageValidate,
    testing::Values(ValidateCase{"Empty", 0, 0, HAL_ERROR_INVALIDDATA},
                    ValidateCase{"ShorterThanHead", 23, 23, HAL_ERROR_INVALIDDATA},
                    ValidateCase{"BareHead", 24, 24, HAL_ERROR_SUCCESS},
                    ValidateCase{"SizeBelowHead", 24, 10, HAL_ERROR_INVALIDDATA},
                    ValidateCase{"SizeBeyondBytesReceived", 40, 41, HAL_ERROR_INVALIDDATA},
                    ValidateCase{"SizeExact", 40, 40, HAL_ERROR_SUCCESS},
                    ValidateCase{"TrailingBytesAfterMessage", 60, 40, HAL_ERROR_SUCCESS},
                    ValidateCase{"LargestMessage", 1472, 1472, HAL_ERROR_SUCCESS},
                    ValidateCase{"BodyBeyondLimit", 1500, 1473, HAL_ERROR_INVALIDDATA}),
    [](const testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

// 24 bytes would be enough for a head, so only the null pointer can be the reason for the refusal.
TEST(MessageValidateArguments, NullDatagramIsAParameterError)
{
    EXPECT_EQ(voduzo_message_validate(nullptr, 24), HAL_ERROR_INVALIDPARAMETER);
}

// ---- logging a head ----

TEST(MessageLog, WritesSixLinesWithPrefix)
{
    hal_logger* log = hal_log_new();
    ASSERT_NE(log, nullptr);
    char* text = nullptr;
    size_t text_size = 0;
    // The log goes to memory. The C library allocates the buffer and sets text and text_size when
    // the stream is flushed or closed; the buffer then belongs to the caller.
    FILE* stream = open_memstream(&text, &text_size);
    ASSERT_NE(stream, nullptr);
    // A time stamp would differ from run to run and make the exact comparison below impossible.
    hal_log_set_all_timestamping(log, 0);
    hal_log_set_stream(log, stream);
    hal_log_set_threshold(log, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_DEBUG);

    // Size 0x0020 = 32: the 24 byte head and eight zero bytes of body, which do not appear in the
    // log.
    const Bytes message = {0xFF, 0xFF, 0x00, 0x20, 0x00, 0x05, 0x21, 0x98, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                           0x77, 'H',  'a',  'l',  'v',  'o',  'r',  'i',  'n',  0,    0,    0,    0,    0,    0,
                           0,    0};
    EXPECT_EQ(voduzo_log_message(log, HAL_LOGLEVEL_DEBUG, voduzo_message_head_from_bytes(message.data()), "  "),
              HAL_ERROR_SUCCESS);
    // Has to come before text is read, since closing is what completes the buffer and its size.
    fclose(stream);
    // Numbers are logged in decimal, the source and vendor ids as hex digits: 48 61 6c 76 6f 72 69
    // 6e are the ASCII codes of Halvorin. Two of the three spaces after the level are the prefix
    // passed in.
    EXPECT_EQ(std::string(text, text_size),
              "Debug   size  =32\n"
              "Debug   seqnum=5\n"
              "Debug   class =65535\n"
              "Debug   source=0211223344556677\n"
              "Debug   process=8600\n"
              "Debug   vendor=48616c766f72696e\n");
    free(text);
    hal_log_delete(log);
}

TEST(MessageLog, NullHeadIsAParameterError)
{
    EXPECT_EQ(voduzo_log_message(nullptr, HAL_LOGLEVEL_DEBUG, nullptr, ""), HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace

}  // namespace voduzo_message_test
