// Name and id bodies of Halvorin devices: the record table, the heap the
// writer appends items to (never past a message body), and readers that copy
// texts bounded and believe offsets only inside the body.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo/halvorin_test_support.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_name_id.h"
#include "voduzo_message.h"

namespace voduzo_halvorin_name_id_test {

namespace {

using halvorin_test::Bytes;
using halvorin_test::CaseName;
using halvorin_test::ExpectRefusedUntouched;
using halvorin_test::IndexRefusalCase;
using halvorin_test::PrintTo;
using halvorin_test::truncated;
using halvorin_test::with_u16;

// The device id bytes go to the heap, while the process id 0x1234 is stored directly in the
// record, so a stored instance costs 8 heap bytes.
const zerva_instance_id kInstance = {{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}, 0x1234};
const uint8_t kUuid[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

// A status for two devices: device 0 named "ab", device 1 with every item
// (66 bytes).
Bytes two_device_status()
{
    // Numbers are big-endian and offsets count from the start of the body. The header fields sit
    // at 8 (heap end), 10 (count), 12 (records offset) and 14 (record size). Within a 10-byte
    // record, the name offset is at +0, the text offset at +2, the device id offset at +4, the
    // process id at +6 and the uuid offset at +8. The refusal and bounds cases patch or cut this
    // body at fixed positions, so a layout change here must be carried into their numbers.
    return Bytes{
        0x06, 0x04, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00,  // head
        0x00, 0x42, 0x00, 0x02, 0x00, 0x10, 0x00, 0x0A,  // heap end 66, count 2, records at 16, size 10
        0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // device 0: name at 36
        0x00, 0x28, 0x00, 0x2E, 0x00, 0x34, 0x12, 0x34, 0x00, 0x3C,  // device 1: 40, 46, 52, pid, 60
        'a',  'b',  0x00, 0x00,                                      // "ab", pad
        'd',  'e',  'v',  '1',  0x00, 0x00,                          // "dev1", pad
        'H',  'e',  'l',  'l',  'o',  0x00,                          // "Hello"
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,              // device id
        0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,                          // PTP uuid
    };
}

// ---- builders ----

TEST(NameIdInit, ControlForTwoDevicesStartsItsHeapAt36)
{
    // Two records of 10 bytes behind the 16-byte front give 36. The 0xEE fill shows that init
    // clears the records itself instead of relying on a zeroed buffer.
    Bytes body(36, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_name_id_control(body.data(), 1000000, 2), HAL_ERROR_SUCCESS);
    // The control value 1000000 is 0x000F4240 and fills bytes 4 to 7; the heap end is 0x24, which
    // is 36, directly behind the table.
    Bytes expected = {0x06, 0x04, 0x00, 0x27, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x24, 0x00, 0x02, 0x00, 0x10, 0x00, 0x0A};
    expected.resize(36, 0x00);  // both records: every item absent
    EXPECT_EQ(body, expected);
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(body.data()), 36u);
}

// Two characters and a terminator make 3 bytes, and one pad byte keeps the heap end even, so it
// moves from 36 to 40. The body is exactly 40 bytes long, so nothing may be written behind the
// pad.
TEST(NameIdSet, TwoCharacterNameTakesFourBytes)
{
    Bytes body(40, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_name_id_control(body.data(), 0, 2), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, "ab", nullptr, nullptr, nullptr),
              HAL_ERROR_SUCCESS);
    Bytes expected = {0x06, 0x04, 0x00, 0x27, 0, 0, 0, 0, 0x00, 0x28, 0x00, 0x02, 0x00, 0x10, 0x00, 0x0A,
                      0x00, 0x24, 0, 0, 0, 0, 0, 0, 0, 0,  // record 0: name at 36
                      0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // record 1
                      'a',  'b',  0, 0};
    EXPECT_EQ(body, expected);
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(body.data()), 40u);
}

TEST(NameIdSet, AppendsEveryItemAndThePid)
{
    // The size is the exact sum: the table ends at 36, "ab" takes 4, "dev1" with terminator and
    // pad 6, "Hello" with terminator 6, the device id 8 and the uuid 6, giving 66.
    Bytes body(66, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_name_id_status(body.data(), 2), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, "ab", nullptr, nullptr, nullptr),
              HAL_ERROR_SUCCESS);
    // Items are appended in the order name, text, device id, uuid, each starting where the
    // previous one ended: 40, 46, 52 and 60. Device 0 had to be set first for its name to land at
    // 36.
    ASSERT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 1, "dev1", "Hello", &kInstance, kUuid),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(body, two_device_status());
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(body.data()), 66u);
}

struct TextCase {
    const char* name;
    std::string device_name;
    std::string text;
    Bytes heap;  // the bytes appended from 26, behind the one record
};

// No terminator is added, so a case that uses this has to spell out the zero byte itself.
Bytes chars(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class NameIdTexts : public testing::TestWithParam<TextCase> {};

TEST_P(NameIdTexts, AreCutTerminatedAndPaddedToAnEvenHeapEnd)
{
    const TextCase& c = GetParam();
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0xEE);
    ASSERT_EQ(voduzo_halvorin_init_name_id_status(body.data(), 1), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, c.device_name.c_str(),
                                                                  c.text.c_str(), nullptr, nullptr),
              HAL_ERROR_SUCCESS);
    // With one record the table ends at 16 + 10 = 26, so the expected heap bytes alone determine
    // the new heap end.
    const size_t heap_end = 26 + c.heap.size();
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(body.data()), heap_end);
    EXPECT_EQ(Bytes(body.begin() + 26, body.begin() + static_cast<long>(heap_end)), c.heap);
    // The first byte behind the heap keeps its fill, which shows that neither terminator nor
    // padding runs over the reported size.
    EXPECT_EQ(body[heap_end], 0xEE);
}

// The cut name keeps 31 of its 40 characters and the text 255 of 300, giving 32 + 256 = 288 heap
// bytes, a size the heap limit test relies on. An empty string is not the same as a null pointer:
// it takes a terminator and a pad byte, so two empty texts use 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, NameIdTexts,
    testing::Values(
        TextCase{"OddAndEven", "ab", "xyz", {'a', 'b', 0, 0, 'x', 'y', 'z', 0}},
        // 31 characters and 255 characters, each with its terminator: no pad.
        TextCase{"CutToTheirFields", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", std::string(300, 'x'),
                 concat({chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"), {0}, Bytes(255, 'x'), {0}})},
        TextCase{"EmptyTextsStillTakeTheirTerminator", "", "", {0, 0, 0, 0}}),
    CaseName());

TEST(NameIdSet, CallingTwiceAppendsAgain)
{
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0);
    voduzo_halvorin_init_name_id_status(body.data(), 1);
    voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, "ab", nullptr, nullptr, nullptr);
    voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, "cd", nullptr, nullptr, nullptr);
    // Each call appends 4 bytes, 26 to 30 to 34. The first copy stays in the heap although the
    // record no longer points to it, so repeated calls use up room.
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(body.data()), 34u);
    EXPECT_EQ(body[16], 0x00);
    EXPECT_EQ(body[17], 30);  // the second copy
    EXPECT_EQ(body[26], 'a');
    EXPECT_EQ(body[30], 'c');
}

TEST(NameIdSet, AbsentItemsStoreOffsetZeroAndNoPid)
{
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0);
    voduzo_halvorin_init_name_id_status(body.data(), 1);
    // Only the uuid is given, so it becomes the first heap item at 26 (0x1A) and the heap ends at
    // 32. Without an instance the process id field stays zero as well.
    ASSERT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, nullptr, nullptr, nullptr, kUuid),
              HAL_ERROR_SUCCESS);
    const Bytes record(body.begin() + 16, body.begin() + 26);
    EXPECT_EQ(record, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x1A}));
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(body.data()), 32u);
}

TEST(NameIdHeap, NeverGrowsPastAMessageBody)
{
    // Exactly one message body: any write beyond it is caught by the sanitizer.
    Bytes body(VODUZO_MESSAGE_BODY_MAX, 0);
    const std::string name(31, 'n');
    const std::string text(255, 't');
    ASSERT_EQ(voduzo_halvorin_init_name_id_status(body.data(), 1), HAL_ERROR_SUCCESS);
    // Every round rewrites the same record and appends 32 + 256 = 288 bytes, so four rounds bring
    // the heap end to 26 + 1152 = 1178.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, name.c_str(), text.c_str(),
                                                                      nullptr, nullptr),
                  HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_halvorin_name_id_get_size(body.data()), 26u + 4 * 288);
    // A fifth round would need 1178 + 288 = 1466 bytes, more than a body holds. The name alone
    // would still fit, so comparing the whole body proves that the call is refused before any
    // item, offset or heap end is written.
    const Bytes before = body;
    EXPECT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, name.c_str(), text.c_str(), nullptr,
                                                                  nullptr),
              HAL_ERROR_MSGSIZE);
    EXPECT_EQ(body, before);
    // What still fits is taken, up to the last byte.
    ASSERT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, nullptr, text.c_str(), &kInstance,
                                                                  kUuid),
              HAL_ERROR_SUCCESS);
    // The text takes 256 bytes, the device id 8 and the uuid 6, so 1178 + 270 = 1448 fills the
    // body exactly. From here even a 6-byte uuid is refused.
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(body.data()), VODUZO_MESSAGE_BODY_MAX);
    const Bytes full = body;
    EXPECT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(body.data(), 0, nullptr, nullptr, nullptr, kUuid),
              HAL_ERROR_MSGSIZE);
    EXPECT_EQ(body, full);
}

TEST(NameIdInit, RefusesATableBeyondAMessage)
{
    // The buffer is 16 bytes longer than a message body, so a table of 144 records, ending at 16 +
    // 1440 = 1456, would stay inside it and show up in the comparison instead of running off the
    // end.
    Bytes body(VODUZO_MESSAGE_BODY_MAX + 16, 0xEE);
    EXPECT_EQ(voduzo_halvorin_init_name_id_status(body.data(), 144), HAL_ERROR_MSGSIZE);
    EXPECT_EQ(body, Bytes(VODUZO_MESSAGE_BODY_MAX + 16, 0xEE));
    // 143 records end at 16 + 1430 = 1446, the largest table that fits into 1448 bytes.
    EXPECT_EQ(voduzo_halvorin_init_name_id_status(body.data(), 143), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(body.data()), 1446u);
    EXPECT_EQ(voduzo_halvorin_init_name_id_status(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_halvorin_name_id_get_size(nullptr), 0u);
}

class NameIdSetRefusal : public testing::TestWithParam<IndexRefusalCase> {};

TEST_P(NameIdSetRefusal, LeavesTheBodyUntouched)
{
    const uint16_t index = GetParam().index;
    // All four items are passed and need only 2 + 2 + 8 + 6 = 18 bytes. Behind a heap end of 66
    // that would fit, so a refusal there comes from the index or the patched header field, not
    // from lack of room.
    ExpectRefusedUntouched(GetParam().body, [index](uint8_t* body) {
        return voduzo_halvorin_name_id_set_device_name_id_at_index(body, index, "x", "y", &kInstance, kUuid);
    });
}

// Each case breaks one thing. Index 2 equals the count. A heap end of 30 cuts record 1, which
// spans 26 to 36, and 1500 exceeds the 1448-byte maximum. A record size of 8 cannot hold the uuid
// offset at +8. Records at 4 would overlap the head and the table header, and at 64 the first
// record would reach 74, past the heap end of 66.
INSTANTIATE_TEST_SUITE_P(
    Bodies, NameIdSetRefusal,
    testing::Values(IndexRefusalCase{"IndexNotBelowCount", two_device_status(), 2},
                    IndexRefusalCase{"HeapEndInsideTheTable", with_u16(two_device_status(), 8, 30), 1},
                    IndexRefusalCase{"HeapEndBeyondAMessage", with_u16(two_device_status(), 8, 1500), 0},
                    IndexRefusalCase{"RecordSizeBelowARecord", with_u16(two_device_status(), 14, 8), 0},
                    IndexRefusalCase{"RecordsOverTheHead", with_u16(two_device_status(), 12, 4), 0},
                    IndexRefusalCase{"RecordsRunPastHeapEnd", with_u16(two_device_status(), 12, 0x0040), 0}),
    CaseName());

TEST(NameIdSet, RefusesANullBody)
{
    EXPECT_EQ(voduzo_halvorin_name_id_set_device_name_id_at_index(nullptr, 0, "x", nullptr, nullptr, nullptr),
              HAL_ERROR_INVALIDPARAMETER);
}

// ---- readers ----

TEST(NameIdRead, GivesEveryItemOfAReceivedBody)
{
    const Bytes body = two_device_status();
    const uint8_t* b = body.data();
    const size_t n = body.size();
    ASSERT_EQ(voduzo_halvorin_name_id_num_devices(b, n), 2);
    // The result points into the caller's body, here to 16 + 10 = 26, and is no copy; an index
    // equal to the count gives null.
    EXPECT_EQ(voduzo_halvorin_name_id_device_at_index_const(b, n, 1), b + 26);
    EXPECT_EQ(voduzo_halvorin_name_id_device_at_index_const(b, n, 2), nullptr);

    char name[VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE];
    EXPECT_STREQ(voduzo_halvorin_name_id_device_name_at_index(b, n, 0, name, sizeof(name)), "ab");
    EXPECT_STREQ(voduzo_halvorin_name_id_device_name_at_index(b, n, 1, name, sizeof(name)), "dev1");

    zerva_instance_id id = {};
    ASSERT_EQ(voduzo_halvorin_name_id_instance_id_at_index(b, n, 1, &id), 1);
    EXPECT_EQ(memcmp(id.device_id.data, kInstance.device_id.data, 8), 0);
    EXPECT_EQ(id.process_id, 0x1234);
    // The uuid is also returned as a pointer into the body, so it is valid only as long as the
    // body is, unlike the name and the instance id, which are copied out.
    EXPECT_EQ(voduzo_halvorin_name_id_ptp_uuid_at_index(b, n, 1), b + 60);

    // Device 0 has a name only.
    memset(&id, 0xAA, sizeof(id));
    // The 0xAA fill shows that an absent instance id clears the output, so a caller never sees
    // stale values after a result of 0.
    EXPECT_EQ(voduzo_halvorin_name_id_instance_id_at_index(b, n, 0, &id), 0);
    EXPECT_EQ(id.process_id, 0);
    EXPECT_EQ(id.device_id.data[0], 0);
    EXPECT_EQ(voduzo_halvorin_name_id_ptp_uuid_at_index(b, n, 0), nullptr);
}

TEST(NameIdRead, NameWithoutTerminatorIsCopiedBounded)
{
    // The name "xyz" ends the body without a terminator.
    Bytes body = {0x06, 0x04, 0x00, 0x26, 0, 0, 0, 0, 0x00, 0x1D, 0x00, 0x01, 0x00, 0x10, 0x00, 0x0A,
                  0x00, 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'};
    char name[VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE];
    memset(name, '#', sizeof(name));
    EXPECT_STREQ(voduzo_halvorin_name_id_device_name_at_index(body.data(), body.size(), 0, name, sizeof(name)), "xyz");
    // The buffer was filled with '#', so a zero here means the reader also cleared this byte, far
    // behind the three copied characters.
    EXPECT_EQ(name[31], '\0');

    // A 40-character name field: no more than the 32-byte field, terminated.
    Bytes longer(body.begin(), body.begin() + 26);
    for (int i = 0; i < 40; ++i)
        longer.push_back(static_cast<uint8_t>('A' + i % 26));
    char big[64];
    ASSERT_NE(voduzo_halvorin_name_id_device_name_at_index(longer.data(), longer.size(), 0, big, sizeof(big)), nullptr);
    EXPECT_EQ(strlen(big), 32u);
    char small[4];
    // A 4-byte buffer gets three characters and a terminator: the smaller of field and buffer sets
    // the limit.
    EXPECT_STREQ(voduzo_halvorin_name_id_device_name_at_index(longer.data(), longer.size(), 0, small, sizeof(small)),
                 "ABC");
    EXPECT_EQ(voduzo_halvorin_name_id_device_name_at_index(longer.data(), longer.size(), 0, nullptr, 8), nullptr);
}

// The expectations concern device 1, whose items lie at the end of the body; devices is the count
// the reader should report after limiting it to complete records.
struct ReadBoundsCase {
    const char* name;
    Bytes body;
    uint16_t devices;
    bool name_of_1;
    bool instance_of_1;
    bool uuid_of_1;
};

class NameIdReadBounds : public testing::TestWithParam<ReadBoundsCase> {};

TEST_P(NameIdReadBounds, BelievesOffsetsOnlyInsideTheBody)
{
    const ReadBoundsCase& c = GetParam();
    const Bytes body = c.body;
    const uint8_t* b = body.data();
    const size_t n = body.size();
    EXPECT_EQ(voduzo_halvorin_name_id_num_devices(b, n), c.devices);
    char name[VODUZO_HALVORIN_NAME_ID_DEVICE_NAME_SIZE];
    const char* got = voduzo_halvorin_name_id_device_name_at_index(b, n, 1, name, sizeof(name));
    EXPECT_EQ(got != nullptr, c.name_of_1);
    if (got == nullptr) {
        // The buffer starts uninitialised, so this holds only if the reader stores an empty string
        // on refusal, even when device 1 does not exist.
        EXPECT_STREQ(name, "");
    }
    zerva_instance_id id = {};
    EXPECT_EQ(voduzo_halvorin_name_id_instance_id_at_index(b, n, 1, &id), c.instance_of_1 ? 1 : 0);
    EXPECT_EQ(voduzo_halvorin_name_id_ptp_uuid_at_index(b, n, 1) != nullptr, c.uuid_of_1);
}

// Each item is judged by its own range. The uuid spans 60 to 66 and is lost at 65 bytes; the
// device id spans 52 to 60 and is lost at 59, together with the uuid. With 35 bytes only (35 - 16)
// / 10 = 1 whole record remains, and a count of 0xFFFF is reduced to (66 - 16) / 10 = 5. A device
// id offset of 62 lies inside the body, but its 8 bytes would end at 70. A record size of 9, or a
// table header cut before 16, gives no devices.
INSTANTIATE_TEST_SUITE_P(
    Bodies, NameIdReadBounds,
    testing::Values(
        ReadBoundsCase{"AsSent", two_device_status(), 2, true, true, true},
        ReadBoundsCase{"UuidCut", truncated(two_device_status(), 65), 2, true, true, false},
        ReadBoundsCase{"DeviceIdCut", truncated(two_device_status(), 59), 2, true, false, false},
        ReadBoundsCase{"SecondRecordCut", truncated(two_device_status(), 35), 1, false, false, false},
        ReadBoundsCase{"HugeCount", with_u16(two_device_status(), 10, 0xFFFF), 5, true, true, true},
        ReadBoundsCase{"RecordSizeBelowARecord", with_u16(two_device_status(), 14, 9), 0, false, false, false},
        ReadBoundsCase{"RecordsOffsetBeyondBody", with_u16(two_device_status(), 12, 0xFFF0), 0, false, false, false},
        ReadBoundsCase{"NameOffsetBeyondBody", with_u16(two_device_status(), 26, 0x4000), 2, false, true, true},
        ReadBoundsCase{"DeviceIdOffsetAtTheEnd", with_u16(two_device_status(), 30, 62), 2, true, false, true},
        ReadBoundsCase{"EndsInsideTheTableHeader", truncated(two_device_status(), 15), 0, false, false, false},
        ReadBoundsCase{"HeadOnly", truncated(two_device_status(), 8), 0, false, false, false}),
    CaseName());

}  // namespace

}  // namespace voduzo_halvorin_name_id_test
