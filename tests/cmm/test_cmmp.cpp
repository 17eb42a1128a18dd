// The cmmp codec against bodies written out by hand from the record layouts
// (slot tables, the heap's item kinds, fill and alignment), so that a mistake
// shared by writer and reader cannot pass; then the readers' handling of
// short, malformed and oversized input.
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "cmm_test_util.h"
#include "cmm_types.h"
#include "cmmp.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"

namespace {

using named_cases::PrintTo;

using cmm_test::Bytes;
using cmm_test::BodyOf;
using cmm_test::HexOf;
using cmm_test::MakeInterface;
using cmm_test::MakeProcess;
using cmm_test::MessagePtr;
using cmm_test::NewRequest;
using cmm_test::ReceivedMessage;

// Pins the cmmp wire format from both sides. A record starts with a 16-bit slot count and its
// slots, big-endian, and a slot holds either a value or the offset of another item in the same
// body. Hand-written bodies are compared with what the writers produce and are also fed to the
// readers, so each direction is checked against the bytes and not just against the other. Further
// tests hand the readers lists that are too long, names that are too long and broken bodies, and
// expect a cut or an error code. A full state is finally written, read back and compared.
const Bytes kMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// Interface record {L"e0", 02:00:00:00:00:<last>} with its slot table at
// offset: slot table (6 bytes), 2 fill bytes when the name would not be
// aligned to 4, the wide name and its terminator, the MAC.
Bytes InterfaceAt(uint16_t offset, uint8_t last = 0x01)
{
    // The slot table takes 6 bytes and the wide name must start at a multiple of 4. At offset 24
    // the table ends at 30, so 2 fill bytes move the name to 32; at offset 2 it ends at 8 and
    // needs none. The formula holds for even offsets, which is what the callers pass.
    const uint16_t fill = (offset + 6) % 4 == 0 ? 0 : 2;
    const uint16_t name = static_cast<uint16_t>(offset + 6 + fill);
    // The name takes 12 bytes: e, 0 and the terminator at 4 bytes each. The MAC follows directly,
    // so a record is 24 bytes long, or 26 with fill.
    const uint16_t mac = static_cast<uint16_t>(name + 12);
    // Slot count 2, then the offsets of name and MAC, high byte first. The offsets count from the
    // start of the body and not from the record, which is why the function has to know where the
    // record will lie.
    Bytes record = {0x00, 0x02, static_cast<uint8_t>(name >> 8), static_cast<uint8_t>(name),
                    static_cast<uint8_t>(mac >> 8), static_cast<uint8_t>(mac)};
    record.insert(record.end(), fill, 0x00);
    // Each wide character is a 4-byte big-endian value: 0x65 is e, 0x30 is 0, then the terminator.
    const Bytes rest = {0x00, 0x00, 0x00, 0x65, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00,
                        0x02, 0x00, 0x00, 0x00, 0x00, last};
    record.insert(record.end(), rest.begin(), rest.end());
    return record;
}

// Joins the parts with nothing in between, so each part has to bring its own fill bytes and the
// offsets written in the parts must add up.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// State {Ready, "dv", current {e0}, no pending, processes [{"ab", 0x01020304, locking}]}.
const Bytes kReadyStateBody = Concat({
    {0x00, 0x05, 0x00, 0x01, 0x00, 0x0c, 0x00, 0x10, 0x00, 0x00, 0x00, 0x32},  // status 1, name 12, current 16, pending 0, processes 50
    {0x64, 0x76, 0x00, 0x00},                                                  // "dv"
    {0x00, 0x01, 0x00, 0x14},                                                  // current config: list at 20
    {0x00, 0x01, 0x00, 0x18},                                                  // its list: interface at 24
    InterfaceAt(24),                                                           // ends at 50
    {0x00, 0x01, 0x00, 0x36},                                                  // process list: record at 54
    {0x00, 0x03, 0x00, 0x3e, 0x00, 0x44, 0x00, 0x01},                          // name 62, id 68, locking 1
    {0x61, 0x62, 0x00, 0x00},                                                  // "ab"
    {0x00, 0x00, 0x01, 0x02, 0x03, 0x04},                                      // fill, id
});

// State {Changing, "", current {}, pending {e0}, no processes}.
const Bytes kChangingStateBody = Concat({
    {0x00, 0x05, 0x00, 0x02, 0x00, 0x0c, 0x00, 0x0e, 0x00, 0x14, 0x00, 0x36},  // status 2, name 12, current 14, pending 20, processes 54
    {0x00, 0x00},                                                              // ""
    {0x00, 0x01, 0x00, 0x12},                                                  // current: list at 18
    {0x00, 0x00},                                                              // empty list
    {0x00, 0x01, 0x00, 0x18},                                                  // pending: list at 24
    {0x00, 0x01, 0x00, 0x1c},                                                  // its list: interface at 28
    InterfaceAt(28),                                                           // ends at 54
    {0x00, 0x00},                                                              // empty process list
});

// The record that kReadyStateBody spells out in bytes. Changing one means changing the other,
// offsets included.
cmm_state ReadyState()
{
    cmm_state state{};
    state.system_status = CMM_SYSTEM_STATUS_READY;
    strcpy(state.zerva_device_name, "dv");
    state.current_config.num_interfaces = 1;
    state.current_config.interfaces[0] = MakeInterface(L"e0", kMac);
    state.num_processes = 1;
    state.processes[0] = MakeProcess("ab", 0x01020304, 1);
    return state;
}

// The counterpart of kChangingStateBody. The current config stays empty, yet it is still written
// as a record with an empty list at offset 14, unlike the ready state's pending config, whose slot
// is simply 0.
cmm_state ChangingState()
{
    cmm_state state{};
    state.system_status = CMM_SYSTEM_STATUS_CHANGING;
    state.pending_config.num_interfaces = 1;
    state.pending_config.interfaces[0] = MakeInterface(L"e0", kMac);
    return state;
}

// --- Writers produce the layout byte for byte ------------------------------------------

struct WriteCase {
    const char* name;
    // Builds its record inside the call and returns the writer's own result, so writers with
    // different record types fit into one table.
    std::function<hal_error(zgcp2_message*)> write;
    // The complete expected body. The comparison covers its length too, so a stray trailing byte
    // fails the case.
    Bytes body;
};

class CmmpWriterGolden : public testing::TestWithParam<WriteCase> {};

// Each case starts from a fresh request, so the record begins at offset 0, which the offsets in
// the expected bodies rely on.
TEST_P(CmmpWriterGolden, WritesTheRecordLayout)
{
    const WriteCase& c = GetParam();
    MessagePtr message = NewRequest();
    ASSERT_EQ(c.write(message.get()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(HexOf(BodyOf(message.get())), HexOf(c.body));
}

// Not const, because the config pointer in cmm_system_config is also the one readers write
// through. The cases below pass its address.
cmm_config g_empty_config{};
// Built from kMac during static initialisation, so it has to stay below kMac in this file. Tests
// that change it work on a copy.
cmm_config g_one_config{1, {MakeInterface(L"e0", kMac)}};

INSTANTIATE_TEST_SUITE_P(
    Records, CmmpWriterGolden,
    testing::Values(
        WriteCase{"process",
                  [](zgcp2_message* m) {
                      // The slot table takes 8 bytes and "ab" with its terminator 3 more, from 8
                      // to 10. One fill byte at 11 brings the id to 12, a multiple of 4, and the
                      // third slot holds the locking value itself.
                      cmm_process p = MakeProcess("ab", 0x01020304, 1);
                      return cmmp_write_process(m, &p, nullptr);
                  },
                  {0x00, 0x03, 0x00, 0x08, 0x00, 0x0c, 0x00, 0x01, 0x61, 0x62, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}},
        WriteCase{"process locking any non-zero value as 1",
                  [](zgcp2_message* m) {
                      // The low byte of 0x100 is zero, so a writer that merely narrowed the value
                      // to a byte would send 0 where 1 is due. "abc" with its terminator fills 4
                      // bytes exactly, so the id follows at 12 without fill.
                      cmm_process p = MakeProcess("abc", 7, 0x100);
                      return cmmp_write_process(m, &p, nullptr);
                  },
                  {0x00, 0x03, 0x00, 0x08, 0x00, 0x0c, 0x00, 0x01, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00, 0x07}},
        WriteCase{"info",
                  [](zgcp2_message* m) {
                      // The four slots are plain values with no offsets: major, minor, bugfix and
                      // the network limit. Bugfix uses both bytes of its slot, hence 0x0304.
                      cmm_info info{{1, 2, 0x0304}, 2};
                      return cmmp_write_info(m, &info);
                  },
                  {0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x03, 0x04, 0x00, 0x02}},
        WriteCase{"interface",
                  [](zgcp2_message* m) {
                      // At offset 0 the table ends at 6, so this case covers the variant with fill
                      // bytes; the variant without is checked at offset 2 further down.
                      cmm_interface i = MakeInterface(L"e0", kMac);
                      return cmmp_write_interface(m, &i, nullptr);
                  },
                  InterfaceAt(0)},
        WriteCase{"options with one interface",
                  [](zgcp2_message* m) {
                      // Two levels lead to the interface: the options' one slot points to the list
                      // at 4, and the list's one slot to the record at 8.
                      cmm_options options{};
                      options.num_interfaces = 1;
                      options.interfaces[0] = MakeInterface(L"e0", kMac);
                      return cmmp_write_options(m, &options);
                  },
                  Concat({{0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x00, 0x08}, InterfaceAt(8)})},
        WriteCase{"empty config", [](zgcp2_message* m) { return cmmp_write_config(m, &g_empty_config, nullptr); },
                  {0x00, 0x01, 0x00, 0x04, 0x00, 0x00}},
        WriteCase{"system config with config and lock",
                  [](zgcp2_message* m) {
                      // Flags 3 send both parts. The config record lies right behind the 8-byte
                      // slot table, and its slot points to an empty list at 12.
                      cmm_system_config sc{3, &g_empty_config, 1};
                      return cmmp_write_system_config(m, &sc, nullptr);
                  },
                  {0x00, 0x03, 0x00, 0x03, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0c, 0x00, 0x00}},
        WriteCase{"system config with lock false only",
                  [](zgcp2_message* m) {
                      // A config is at hand but flag bit 0 is clear, so its slot is 0 and no
                      // interface bytes follow. The lock slot is 0 as well, and flag bit 1 is what
                      // tells this "false" from "not given".
                      cmm_system_config sc{2, &g_one_config, 0};
                      return cmmp_write_system_config(m, &sc, nullptr);
                  },
                  {0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        WriteCase{"system config without flags leaves lock out",
                  [](zgcp2_message* m) {
                      // The record says lock 1, but without flag bit 1 the slot must go out as 0.
                      // A writer that copied the field regardless would fail here.
                      cmm_system_config sc{0, &g_one_config, 1};
                      return cmmp_write_system_config(m, &sc, nullptr);
                  },
                  {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        WriteCase{"ready state",
                  [](zgcp2_message* m) {
                      // Same status, name, current config and process as kReadyStateBody, so the
                      // added pending config is the one thing that could alter the bytes.
                      cmm_state s = ReadyState();
                      // A pending configuration outside Changing is not sent.
                      s.pending_config = g_one_config;
                      return cmmp_write_state(m, &s);
                  },
                  kReadyStateBody},
        WriteCase{"changing state",
                  [](zgcp2_message* m) {
                      // The pending config is written because the status is Changing; it takes the
                      // fourth slot, which is 0 in the ready state.
                      cmm_state s = ChangingState();
                      return cmmp_write_state(m, &s);
                  },
                  kChangingStateBody}),
    [](const testing::TestParamInfo<WriteCase>& info) {
        // gtest accepts letters, digits and underscores in a test name, so each other character
        // becomes an underscore. Two case names must therefore differ in more than punctuation, or
        // the instance names would collide.
        std::string name = info.param.name;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(CmmpWriters, ReturnTheOffsetOfNestedRecords)
{
    MessagePtr message = NewRequest();
    // Two zero bytes in front push the interface to offset 2, so that a writer which reported 0 or
    // left its own start out of the slots would be caught.
    ASSERT_EQ(zgcp2_heap_write_fixed_raw(message.get(), 2, nullptr, nullptr), HAL_ERROR_SUCCESS);
    cmm_interface interface = MakeInterface(L"e0", kMac);
    uint16_t offset = 0;
    // The reported offset is that of the record's slot table, the value an enclosing record stores
    // in its slot.
    ASSERT_EQ(cmmp_write_interface(message.get(), &interface, &offset), HAL_ERROR_SUCCESS);
    EXPECT_EQ(offset, 2);
    // At 2 the name needs no fill.
    EXPECT_EQ(HexOf(BodyOf(message.get())),
              HexOf({0x00, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00, 0x14, 0x00, 0x00, 0x00, 0x65, 0x00, 0x00, 0x00, 0x30,
                     0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(CmmpWriters, CopyUnterminatedNamesBounded)
{
    cmm_process process{};
    // The name fills its 64 bytes with no terminator, so the writer has to stop at the record's
    // end on its own.
    memset(process.name, 'x', sizeof(process.name));
    MessagePtr message = NewRequest();
    ASSERT_EQ(cmmp_write_process(message.get(), &process, nullptr), HAL_ERROR_SUCCESS);
    cmm_process back{};
    MessagePtr received = ReceivedMessage(BodyOf(message.get()));
    // The body is read back because the point is the length: 63 characters arrive, leaving room
    // for the terminator.
    ASSERT_EQ(cmmp_read_process(received.get(), 0, &back), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(back.name), std::string(63, 'x'));
}

TEST(CmmpWriters, WriteAtMostTheRecordsCapacity)
{
    cmm_config config = g_one_config;
    // One interface slot exists, so the list must state 1 and hold one offset, not 40.
    config.num_interfaces = 40;  // a caller's slip
    MessagePtr message = NewRequest();
    ASSERT_EQ(cmmp_write_config(message.get(), &config, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(HexOf(BodyOf(message.get())),
              HexOf(Concat({{0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x00, 0x08}, InterfaceAt(8)})));
}

// Like WriteCase, but with an error code in place of the body, as a refused write is judged by its
// result alone.
struct RefusedWrite {
    const char* name;
    std::function<hal_error(zgcp2_message*)> write;
    hal_error expected;
};

class CmmpWriterRefusal : public testing::TestWithParam<RefusedWrite> {};

// What a refused write leaves in the message is not checked here, so callers should not rely on
// it.
TEST_P(CmmpWriterRefusal, Refuses)
{
    MessagePtr message = NewRequest();
    EXPECT_EQ(GetParam().write(message.get()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmmpWriterRefusal,
    testing::Values(
        RefusedWrite{"info behind another item",
                     [](zgcp2_message* m) {
                         // The info reader takes no offset and starts at 0, so a record that
                         // begins at 2 could not be found again. The writer therefore accepts an
                         // empty body only and answers INVALIDSTATE otherwise.
                         zgcp2_heap_write_fixed_raw(m, 2, nullptr, nullptr);
                         cmm_info info{};
                         return cmmp_write_info(m, &info);
                     },
                     HAL_ERROR_INVALIDSTATE},
        RefusedWrite{"state behind another item",
                     [](zgcp2_message* m) {
                         // The same rule for the state, the other record here that is read without
                         // an offset. The state itself is valid, so its position is the reason for
                         // the refusal.
                         zgcp2_heap_write_fixed_raw(m, 2, nullptr, nullptr);
                         cmm_state s = ReadyState();
                         return cmmp_write_state(m, &s);
                     },
                     HAL_ERROR_INVALIDSTATE},
        RefusedWrite{"config flag without config",
                     [](zgcp2_message* m) {
                         // Bit 0 promises a config and the pointer is null. Writing slot 0 instead
                         // would tell the peer something the caller did not say.
                         cmm_system_config sc{1, nullptr, 0};
                         return cmmp_write_system_config(m, &sc, nullptr);
                     },
                     HAL_ERROR_INVALIDPARAMETER},
        RefusedWrite{"process into a full body",
                     [](zgcp2_message* m) {
                         // Leaves 12 bytes. The slot table needs 8, "ab" with its terminator 3 and
                         // the id 4, so the record starts to fit and then runs out of room, which
                         // must surface as MSGSIZE.
                         const uint16_t room = zgcp2_message_get_max_body_size(m);
                         zgcp2_heap_write_fixed_raw(m, static_cast<uint16_t>(room - 12), nullptr, nullptr);
                         cmm_process p = MakeProcess("ab", 1, 0);
                         return cmmp_write_process(m, &p, nullptr);
                     },
                     HAL_ERROR_MSGSIZE},
        RefusedWrite{"NULL record", [](zgcp2_message* m) { return cmmp_write_options(m, nullptr); },
                     HAL_ERROR_INVALIDPARAMETER}),
    [](const testing::TestParamInfo<RefusedWrite>& info) { return "case" + std::to_string(info.index); });

// --- Readers take the layout byte for byte ---------------------------------------------

TEST(CmmpReaderGolden, ReadyState)
{
    // The same bytes the writer test expects, now as input, so writer and reader are tied to one
    // layout without being run against each other.
    MessagePtr message = ReceivedMessage(kReadyStateBody);
    cmm_state state{};
    ASSERT_EQ(cmmp_read_state(message.get(), &state), HAL_ERROR_SUCCESS);
    EXPECT_EQ(state.system_status, CMM_SYSTEM_STATUS_READY);
    EXPECT_STREQ(state.zerva_device_name, "dv");
    ASSERT_EQ(state.current_config.num_interfaces, 1);
    EXPECT_STREQ(state.current_config.interfaces[0].name, L"e0");
    EXPECT_EQ(Bytes(state.current_config.interfaces[0].mac, state.current_config.interfaces[0].mac + 6), kMac);
    // The pending slot is 0 in the body, which reads as an empty config. The getter returns null
    // besides, because the status is Ready.
    EXPECT_EQ(state.pending_config.num_interfaces, 0);
    EXPECT_EQ(cmm_state_get_pending_config(&state), nullptr);
    ASSERT_EQ(state.num_processes, 1);
    EXPECT_STREQ(state.processes[0].name, "ab");
    EXPECT_EQ(state.processes[0].id, 0x01020304u);
    // Slot value 1 arrives as 1, and the id as the big-endian number stored at offset 68.
    EXPECT_EQ(state.processes[0].locking_configuration, 1u);
}

TEST(CmmpReaderGolden, ChangingState)
{
    MessagePtr message = ReceivedMessage(kChangingStateBody);
    cmm_state state{};
    ASSERT_EQ(cmmp_read_state(message.get(), &state), HAL_ERROR_SUCCESS);
    EXPECT_EQ(state.system_status, CMM_SYSTEM_STATUS_CHANGING);
    // The name offset 12 points at a terminator, so an empty name is a stored item and not a
    // missing one.
    EXPECT_STREQ(state.zerva_device_name, "");
    // The current config has a record whose list is empty; it must read as count 0 and not as an
    // error.
    EXPECT_EQ(state.current_config.num_interfaces, 0);
    // Reads through the getter, which hands out the pending config for Changing alone, so this
    // also confirms that the status was read.
    const cmm_config* pending = cmm_state_get_pending_config(&state);
    ASSERT_NE(pending, nullptr);
    ASSERT_EQ(pending->num_interfaces, 1);
    EXPECT_STREQ(pending->interfaces[0].name, L"e0");
    EXPECT_EQ(state.num_processes, 0);
}

TEST(CmmpReaderGolden, InfoTakesTheLowBitsOfMajorAndMinor)
{
    // Major and minor keep the low byte of their slot: 0x1203 gives 3 and 0xab04 gives 4. Bugfix
    // keeps all 16 bits. The last two bytes lie behind the four slots and are ignored.
    MessagePtr message = ReceivedMessage({0x00, 0x04, 0x12, 0x03, 0xab, 0x04, 0x05, 0x06, 0x00, 0x02, 0x00, 0x09});
    cmm_info info{};
    ASSERT_EQ(cmmp_read_info(message.get(), &info), HAL_ERROR_SUCCESS);
    EXPECT_EQ(info.version.major, 0x03);
    EXPECT_EQ(info.version.minor, 0x04);
    EXPECT_EQ(info.version.bugfix, 0x0506);
    EXPECT_EQ(info.max_zerva_networks, 2);
}

TEST(CmmpReaderGolden, ProcessOfTwoSlotsIsNotLocking)
{
    // Without a third slot there is no locking value. The name is at 6 and the id at 12, where
    // 0x2a is 42.
    MessagePtr message = ReceivedMessage(
        {0x00, 0x02, 0x00, 0x06, 0x00, 0x0c, 0x61, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2a});
    // Filled beforehand, so the reader must overwrite the name and id and clear the locking value;
    // leaving the missing field alone would keep the stale 1.
    cmm_process process = MakeProcess("stale", 99, 1);
    ASSERT_EQ(cmmp_read_process(message.get(), 0, &process), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(process.name, "ab");
    EXPECT_EQ(process.id, 42u);
    EXPECT_EQ(process.locking_configuration, 0u);
}

TEST(CmmpReaderGolden, ExtraSlotsAreIgnored)
{
    // An interface record of 3 slots from a newer peer.
    MessagePtr message = ReceivedMessage({0x00, 0x03, 0x00, 0x08, 0x00, 0x10, 0x12, 0x34, 0x00, 0x00, 0x00,
                                          0x41, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    // The third slot holds 0x1234, far past the 22-byte body. The read succeeds only if that slot
    // is not followed, which is what lets records grow at the end.
    cmm_interface interface{};
    ASSERT_EQ(cmmp_read_interface(message.get(), 0, &interface), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(interface.name, L"A");
    EXPECT_EQ(Bytes(interface.mac, interface.mac + 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(CmmpReaderGolden, SystemConfig)
{
    // flags 3, config at 8 holding e0, lock 1.
    MessagePtr message =
        ReceivedMessage(Concat({{0x00, 0x03, 0x00, 0x03, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0c, 0x00,
                                 0x01, 0x00, 0x10},
                                InterfaceAt(16)}));
    // The caller provides the config buffer, and the reader fills it through the pointer. The
    // flags start at 0, so the 3 checked below must come from the message.
    cmm_config config{};
    cmm_system_config sc{0, &config, 0};
    ASSERT_EQ(cmmp_read_system_config(message.get(), 0, &sc), HAL_ERROR_SUCCESS);
    EXPECT_EQ(sc.flags, 3);
    // The pointer must come back unchanged, as it still belongs to the caller.
    EXPECT_EQ(sc.config, &config);
    EXPECT_EQ(sc.lock, 1u);
    ASSERT_EQ(config.num_interfaces, 1);
    EXPECT_STREQ(config.interfaces[0].name, L"e0");
}

// A config slot of 0 under flag bit 0 says "no configuration": told by the
// flag, never by losing the caller's buffer.
TEST(CmmpReaderGolden, SystemConfigWithoutConfigClearsTheFlagAndKeepsThePointer)
{
    MessagePtr message = ReceivedMessage({0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01});
    // Starts with one interface, so a reader that merely skipped the empty slot would leave e0
    // behind as if it had been received.
    cmm_config config = g_one_config;
    cmm_system_config sc{0, &config, 0};
    ASSERT_EQ(cmmp_read_system_config(message.get(), 0, &sc), HAL_ERROR_SUCCESS);
    // Flags 3 arrive and 2 remain: bit 0 is cleared because no config came with it, while the lock
    // bit and its value are kept.
    EXPECT_EQ(sc.flags, CMM_SYSTEM_CONFIG_FLAG_LOCK);
    EXPECT_EQ(sc.config, &config);
    EXPECT_EQ(config.num_interfaces, 0);
    EXPECT_EQ(sc.lock, 1u);
}

TEST(CmmpReaderGolden, SystemConfigIntoNoBuffer)
{
    MessagePtr message = ReceivedMessage({0x00, 0x03, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0c,
                                          0x00, 0x00});
    // With no buffer there is nowhere to put the config. The read still succeeds and keeps flag
    // bit 0, so the caller learns that a config was sent.
    cmm_system_config sc{0, nullptr, 1};
    ASSERT_EQ(cmmp_read_system_config(message.get(), 0, &sc), HAL_ERROR_SUCCESS);
    EXPECT_EQ(sc.flags, CMM_SYSTEM_CONFIG_FLAG_CONFIG);
    EXPECT_EQ(sc.config, nullptr);
    // Started as 1 and the message has no lock flag, so the reader has to set it to 0.
    EXPECT_EQ(sc.lock, 0u);
}

TEST(CmmpReaderGolden, SystemConfigWithoutFlagsReadsNeitherSlot)
{
    // Slot 1 points nowhere: without the flag it must not be followed.
    MessagePtr message = ReceivedMessage({0x00, 0x03, 0x00, 0x00, 0x7f, 0xfe, 0x00, 0x01});
    cmm_config config = g_one_config;
    // Flags, lock and config all start out filled, and each has to be reset by a message whose
    // flags are 0.
    cmm_system_config sc{3, &config, 1};
    ASSERT_EQ(cmmp_read_system_config(message.get(), 0, &sc), HAL_ERROR_SUCCESS);
    EXPECT_EQ(sc.flags, 0);
    // The lock slot holds 1, but without flag bit 1 it does not count.
    EXPECT_EQ(sc.lock, 0u);
    EXPECT_EQ(config.num_interfaces, 0);
}

// --- Lists keep what their records hold -----------------------------------------------

// An options record whose list holds n interfaces numbered by the last MAC
// byte, built by hand.
Bytes OptionsBodyWith(uint16_t n)
{
    Bytes records;
    std::vector<uint16_t> offsets;
    // The first record starts behind the options slot table (4 bytes), the list's count (2) and
    // its n offsets (2 each): 6 + 2n, so 46 for 20 records.
    uint16_t at = static_cast<uint16_t>(6 + 2 * n);
    for (uint16_t i = 0; i < n; ++i) {
        offsets.push_back(at);
        // The record is built for its final offset, because its inner offsets and its fill depend
        // on it. The last MAC byte is its index, which lets tests tell which records were kept and
        // in what order.
        const Bytes record = InterfaceAt(at, static_cast<uint8_t>(i));
        records.insert(records.end(), record.begin(), record.end());
        // Advances by the real size, as a record takes 24 or 26 bytes depending on where it
        // starts.
        at = static_cast<uint16_t>(at + record.size());
    }
    Bytes body = {0x00, 0x01, 0x00, 0x04, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    for (uint16_t offset : offsets) {
        body.push_back(static_cast<uint8_t>(offset >> 8));
        body.push_back(static_cast<uint8_t>(offset));
    }
    // The records go behind the offset table, just where the offsets collected above say they are.
    body.insert(body.end(), records.begin(), records.end());
    return body;
}

TEST(CmmpLists, OptionsOfTwentyKeepTheFirstSixteen)
{
    MessagePtr message = ReceivedMessage(OptionsBodyWith(20), CMMP_OPCODE_OPTIONS_EVENT);
    cmm_options options{};
    // Four records too many are no error; the reader takes what fits.
    ASSERT_EQ(cmmp_read_options(message.get(), &options), HAL_ERROR_SUCCESS);
    ASSERT_EQ(options.num_interfaces, 16);
    // The MAC's last byte equals the index, so this proves that the first sixteen were kept, in
    // order, and not some other sixteen.
    for (uint16_t i = 0; i < 16; ++i)
        EXPECT_EQ(options.interfaces[i].mac[5], i);
}

TEST(CmmpLists, ConfigOfTwoKeepsTheFirst)
{
    // Options and config share one layout, a single slot that points to an interface list, so the
    // same body serves for both.
    MessagePtr message = ReceivedMessage(OptionsBodyWith(2));
    cmm_config config{};
    ASSERT_EQ(cmmp_read_config(message.get(), 0, &config), HAL_ERROR_SUCCESS);
    // A config has room for one interface, so the count is cut to 1 and the record with MAC byte
    // 0, the first, is the one kept.
    ASSERT_EQ(config.num_interfaces, 1);
    EXPECT_EQ(config.interfaces[0].mac[5], 0);
}

TEST(CmmpLists, ListReadersReportTheStoredCount)
{
    MessagePtr message = ReceivedMessage(OptionsBodyWith(4));
    cmm_interface interfaces[2] = {};
    // Goes in as the capacity of the array and comes out as the number of records in the message.
    uint16_t n = 2;
    // Offset 4 is where the list begins, behind the options' slot table.
    ASSERT_EQ(cmmp_read_interfaces(message.get(), 4, &n, interfaces), HAL_ERROR_SUCCESS);
    // The count can exceed the capacity: 4 are in the message, 2 were filled. A caller has to
    // limit it to its array before looping over the entries.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(interfaces[1].mac[5], 1);
}

// --- Names are cut to their record and always terminated -------------------------------

TEST(CmmpNames, LongNamesAreCutAndTerminated)
{
    MessagePtr message = NewRequest();
    zgcp2_heap_alloc record{};
    // The state is built by hand on the heap, since the record's own fields could not hold names
    // this long for the writer. Its five slots are status, name, current config, pending config
    // and process list.
    ASSERT_EQ(zgcp2_heap_alloc_array16(message.get(), 5, &record), HAL_ERROR_SUCCESS);
    uint16_t item = 0;
    // 40 characters against a 32-byte field, so 31 and the terminator should remain.
    ASSERT_EQ(zgcp2_heap_write_str(message.get(), std::string(40, 'd').c_str(), &item), HAL_ERROR_SUCCESS);
    // Status 1 is Ready, stored directly in the slot.
    zgcp2_heap_alloc_set_slot(&record, 0, 1);
    zgcp2_heap_alloc_set_slot(&record, 1, item);
    // Current config: one interface with a 70-character wide name.
    zgcp2_heap_alloc config{};
    ASSERT_EQ(zgcp2_heap_alloc_array16(message.get(), 1, &config), HAL_ERROR_SUCCESS);
    // A slot can be set once the item it points to exists and its offset is known, so each level
    // is allocated first and then entered in its parent.
    zgcp2_heap_alloc_set_slot(&record, 2, config.offset);
    zgcp2_heap_alloc list{};
    ASSERT_EQ(zgcp2_heap_alloc_array16(message.get(), 1, &list), HAL_ERROR_SUCCESS);
    zgcp2_heap_alloc_set_slot(&config, 0, list.offset);
    zgcp2_heap_alloc interface{};
    ASSERT_EQ(zgcp2_heap_alloc_array16(message.get(), 2, &interface), HAL_ERROR_SUCCESS);
    zgcp2_heap_alloc_set_slot(&list, 0, interface.offset);
    // 70 wide characters, more than the 63 the interface name keeps.
    ASSERT_EQ(zgcp2_heap_write_wcs32(message.get(), std::wstring(70, L'w').c_str(), &item), HAL_ERROR_SUCCESS);
    zgcp2_heap_alloc_set_slot(&interface, 0, item);
    // The MAC is six raw bytes with no terminator; its offset goes into the second slot.
    ASSERT_EQ(zgcp2_heap_write_fixed_raw(message.get(), 6, kMac.data(), &item), HAL_ERROR_SUCCESS);
    zgcp2_heap_alloc_set_slot(&interface, 1, item);
    // Zero means no pending config, which fits the Ready status.
    zgcp2_heap_alloc_set_slot(&record, 3, 0);
    // One process with a 70-character name.
    zgcp2_heap_alloc processes{};
    ASSERT_EQ(zgcp2_heap_alloc_array16(message.get(), 1, &processes), HAL_ERROR_SUCCESS);
    zgcp2_heap_alloc_set_slot(&record, 4, processes.offset);
    zgcp2_heap_alloc process{};
    // A single slot, the name: a process without id and locking slots must still be readable.
    ASSERT_EQ(zgcp2_heap_alloc_array16(message.get(), 1, &process), HAL_ERROR_SUCCESS);
    zgcp2_heap_alloc_set_slot(&processes, 0, process.offset);
    ASSERT_EQ(zgcp2_heap_write_str(message.get(), std::string(70, 'p').c_str(), &item), HAL_ERROR_SUCCESS);
    zgcp2_heap_alloc_set_slot(&process, 0, item);

    // The finished body is put into a separate message, so the reader sees it as something that
    // arrived.
    MessagePtr received = ReceivedMessage(BodyOf(message.get()));
    cmm_state state{};
    ASSERT_EQ(cmmp_read_state(received.get(), &state), HAL_ERROR_SUCCESS);
    // The strings are built up to the first terminator, so equality shows both the cut and that a
    // terminator is in place.
    EXPECT_EQ(std::string(state.zerva_device_name), std::string(31, 'd'));
    EXPECT_EQ(std::wstring(state.current_config.interfaces[0].name), std::wstring(63, L'w'));
    EXPECT_EQ(std::string(state.processes[0].name), std::string(63, 'p'));
}

// --- Malformed input is refused without reading past the body --------------------------

struct ReadCase {
    const char* name;
    Bytes body;
    // Calls one reader on the body and returns its code; the record it fills is thrown away.
    std::function<hal_error(const zgcp2_message*)> read;
    hal_error expected;
};

// This and the following wrappers give the readers one common signature, so that a table entry can
// name its reader. Each uses a fresh record.
hal_error ReadInfo(const zgcp2_message* m)
{
    cmm_info info{};
    return cmmp_read_info(m, &info);
}

hal_error ReadOptions(const zgcp2_message* m)
{
    cmm_options options{};
    return cmmp_read_options(m, &options);
}

hal_error ReadState(const zgcp2_message* m)
{
    cmm_state state{};
    return cmmp_read_state(m, &state);
}

// Reads the record at offset 0, so the table's bodies begin directly with the slot table under
// test.
hal_error ReadProcess(const zgcp2_message* m)
{
    cmm_process process{};
    return cmmp_read_process(m, 0, &process);
}

hal_error ReadInterface(const zgcp2_message* m)
{
    cmm_interface interface{};
    return cmmp_read_interface(m, 0, &interface);
}

hal_error ReadConfig(const zgcp2_message* m)
{
    cmm_config config{};
    return cmmp_read_config(m, 0, &config);
}

// Supplies a buffer so that there is somewhere to read the config to; the case with the config
// beyond the body depends on its slot being followed.
hal_error ReadSystemConfig(const zgcp2_message* m)
{
    cmm_config config{};
    cmm_system_config sc{0, &config, 0};
    return cmmp_read_system_config(m, 0, &sc);
}

class CmmpMalformed : public testing::TestWithParam<ReadCase> {};

// One read per body, checked for the exact code, so a malformed body that is refused for the wrong
// reason fails too.
TEST_P(CmmpMalformed, IsRefused)
{
    const ReadCase& c = GetParam();
    MessagePtr message = ReceivedMessage(c.body);
    EXPECT_EQ(c.read(message.get()), c.expected);
}

// Two codes are told apart. NODATA means the slot table is readable but has too few slots, as with
// an info of three. INVALIDPARAMETER means that an offset, size, alignment or terminator does not
// fit the body. The list of 65535 records needs 2 + 2 * 65535 = 131072 bytes, which is 0 in 16
// bits, so a size computed that narrowly would pass. The cut MAC starts at 12 in a body of 16,
// leaving 4 of its 6 bytes, and the misplaced process id sits at 10, not a multiple of 4.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CmmpMalformed,
    testing::Values(
        ReadCase{"info of three slots", {0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}, ReadInfo,
                 HAL_ERROR_NODATA},
        ReadCase{"info in an empty body", {}, ReadInfo, HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"info whose slots run past the body", {0x00, 0x04, 0x00, 0x01, 0x00, 0x02}, ReadInfo,
                 HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"options without slots", {0x00, 0x00}, ReadOptions, HAL_ERROR_NODATA},
        ReadCase{"options whose list claims 65535 records", {0x00, 0x01, 0x00, 0x04, 0xff, 0xff, 0x00, 0x00},
                 ReadOptions, HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"options whose list is beyond the body", {0x00, 0x01, 0x00, 0x40}, ReadOptions,
                 HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"config without slots", {0x00, 0x00}, ReadConfig, HAL_ERROR_NODATA},
        ReadCase{"state of four slots", {0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, ReadState,
                 HAL_ERROR_NODATA},
        ReadCase{"state whose device name is unterminated",
                 {0x00, 0x05, 0x00, 0x01, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x76}, ReadState,
                 HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"state whose process list is beyond the body",
                 {0x00, 0x05, 0x00, 0x01, 0x00, 0x0c, 0x00, 0x0e, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x01,
                  0x00, 0x12, 0x00, 0x00},
                 ReadState, HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"system config of two slots", {0x00, 0x02, 0x00, 0x03, 0x00, 0x00}, ReadSystemConfig,
                 HAL_ERROR_NODATA},
        ReadCase{"system config whose config is beyond the body", {0x00, 0x03, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00},
                 ReadSystemConfig, HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"process name without terminator", {0x00, 0x01, 0x00, 0x04, 0x61, 0x62}, ReadProcess,
                 HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"process name beyond the body", {0x00, 0x01, 0x10, 0x00}, ReadProcess, HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"process id not aligned",
                 {0x00, 0x03, 0x00, 0x08, 0x00, 0x0a, 0x00, 0x01, 0x61, 0x00, 0x00, 0x00, 0x00, 0x07}, ReadProcess,
                 HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"MAC cut by the end of the body",
                 {0x00, 0x02, 0x00, 0x08, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04},
                 ReadInterface, HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"MAC at an odd offset",
                 {0x00, 0x02, 0x00, 0x08, 0x00, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03,
                  0x04, 0x05, 0x06, 0x00},
                 ReadInterface, HAL_ERROR_INVALIDPARAMETER},
        ReadCase{"wide name without terminator",
                 {0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, ReadInterface,
                 HAL_ERROR_INVALIDPARAMETER}),
    [](const testing::TestParamInfo<ReadCase>& info) { return "case" + std::to_string(info.index); });

TEST(CmmpMalformedRecords, ReadersRefuseNullArguments)
{
    MessagePtr message = ReceivedMessage(kReadyStateBody);
    EXPECT_EQ(cmmp_read_state(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(cmmp_read_state(message.get(), nullptr), HAL_ERROR_INVALIDPARAMETER);
    uint16_t n = 1;
    // Offset 50 is the process list of this body, so the list itself is readable and the null
    // array is what must be refused.
    EXPECT_EQ(cmmp_read_processes(message.get(), 50, &n, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // Offset 20 is the list of the current config; here the count pointer is missing too, and
    // without it the reader could not know the capacity.
    EXPECT_EQ(cmmp_read_interfaces(message.get(), 20, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// --- Whole records survive the trip -----------------------------------------------------

TEST(CmmpRoundTrip, FullStateComesBackEqual)
{
    // Changing is needed here: under another status the pending config would not be written and
    // could not come back.
    cmm_state state = ChangingState();
    // Exactly 31 characters, the longest name that fits with its terminator, so it must survive
    // uncut.
    strcpy(state.zerva_device_name, "device-name-of-31-characters-xx");
    state.current_config = g_one_config;
    state.num_processes = CMM_MAX_PROCESSES;
    // Fills the process array to its capacity, with a distinct name and id for each entry and the
    // locking value alternating between 0 and 1, so swapped or shifted entries would show.
    for (uint16_t i = 0; i < CMM_MAX_PROCESSES; ++i)
        state.processes[i] = MakeProcess(("process-" + std::to_string(i)).c_str(), 1000u + i, i % 2);
    MessagePtr message = NewRequest();
    ASSERT_EQ(cmmp_write_state(message.get(), &state), HAL_ERROR_SUCCESS);
    MessagePtr received = ReceivedMessage(BodyOf(message.get()));
    cmm_state back{};
    ASSERT_EQ(cmmp_read_state(received.get(), &back), HAL_ERROR_SUCCESS);
    // The comparison covers what the counts include, and both states have to agree on those counts
    // first.
    EXPECT_TRUE(cmm_state_equals(&state, &back));
}

// --- Status texts -------------------------------------------------------------------------

TEST(CmmpStatusText, CmmpStatusesAndTheZgcp2Fallback)
{
    // 256 to 259 have cmmp's own texts. 129 and 1 are looked up among the zgcp2 texts, so callers
    // can pass either kind of status. 260, the first value past cmmp's range, and 300 are known to
    // neither and give "?", not null.
    const struct {
        zgcp2_status status;
        const char* text;
    } cases[] = {{256, "Invalid API"}, {257, "Invalid Data"}, {258, "Invalid State"}, {259, "System error"},
                 {129, "Not connected"}, {1, "Response"},     {300, "?"},             {260, "?"}};
    for (const auto& c : cases)
        EXPECT_STREQ(cmmp_status_to_string(c.status), c.text) << c.status;
}

}  // namespace
