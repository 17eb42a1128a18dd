// The ruvip message frame around the component bodies: opcode and status
// numbering and texts, the Connect exchange with its limits body, and the
// server-config body of the copy and move requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ruvip.h"
#include "ruvip_test_support.h"
#include "test_ruvi_support.h"
#include "zgcp2_message.h"

namespace ruvip_codec_test {

using namespace ruvi_test;

namespace {

using namespace ruvip_test;

// A head-version-1 datagram as a receiver finds it.
message_ptr received(uint16_t opcode, uint16_t status, const Bytes& body)
{
    // The value 0x1234 lands in bytes 4 and 5 of the head. ResponseCarriesTheLimitsBody expects
    // those same two bytes in the response, so a value of 0 here would no longer show that they
    // were taken over from the request.
    return received_datagram(0x1234, opcode, status, body);
}

// Returns the whole datagram with its head, where body_of gives only what follows the head. The
// bytes are copied, so the result stays valid when the message is changed or released.
Bytes datagram_of(const zgcp2_message* message)
{
    const uint8_t* packet = zgcp2_message_get_const_packet(message);
    return Bytes(packet, packet + zgcp2_message_get_size(message));
}

// --- Opcodes ------------------------------------------------------------------

struct opcode_case {
    uint16_t opcode;
    const char* text;
    // UNKNOWN is expected for each opcode that stands for no component, also for those that have a
    // text, such as RESET.
    ruvi_component_type_t component;
};

// GoogleTest finds this overload through the argument's namespace when it reports a failed case.
// Without it the report would show the raw bytes of the struct, pointers included.
void PrintTo(const opcode_case& c, std::ostream* os)
{
    *os << "0x" << std::hex << c.opcode;
}

// Component opcodes lie 0x10 apart from 0x0110 to 0x0180. The rows around them probe the edges:
// 0x0100 is one step too low, 0x0190 one step too high, and 0x0111 and 0x0118 fall between two
// steps, so a lookup that merely divided by 0x10 would wrongly report BASE for them.
const opcode_case kOpcodeCases[] = {
    {0x0000, "Null", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0001, "Connect", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0002, "Disconnect", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0003, "???", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0100, "???", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0110, "BASE", RUVI_COMPONENT_TYPE_BASE},
    {0x0111, "???", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0118, "???", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0120, "PTP", RUVI_COMPONENT_TYPE_PTP},
    {0x0130, "DHCP", RUVI_COMPONENT_TYPE_DHCP},
    {0x0140, "DNS", RUVI_COMPONENT_TYPE_DNS},
    {0x0150, "IGMP", RUVI_COMPONENT_TYPE_IGMP},
    {0x0160, "CARP", RUVI_COMPONENT_TYPE_CARP},
    {0x0170, "UTILS", RUVI_COMPONENT_TYPE_UTILS},
    {0x0180, "STATS", RUVI_COMPONENT_TYPE_STATS},
    {0x0190, "???", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0200, "RESET", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0260, "YIELD", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0300, "COPY_SERVER_CONFIG", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0301, "MOVE_SERVER_CONFIG", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0x0302, "???", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0xfff0, "???", RUVI_COMPONENT_TYPE_UNKNOWN},
    {0xffff, "???", RUVI_COMPONENT_TYPE_UNKNOWN},
};

class RuvipOpcode : public testing::TestWithParam<opcode_case> {};

TEST_P(RuvipOpcode, HasItsTextAndComponent)
{
    const opcode_case& c = GetParam();
    EXPECT_STREQ(c.text, ruvip_opcode_to_string(c.opcode));
    EXPECT_EQ(c.component, ruvip_component_from_opcode(c.opcode));
}

// No name generator is given, so the tests are numbered by row: 0x0000 is
// Table/RuvipOpcode.HasItsTextAndComponent/0. Inserting a row renumbers the ones behind it.
INSTANTIATE_TEST_SUITE_P(Table, RuvipOpcode, testing::ValuesIn(kOpcodeCases));

TEST(RuvipComponentOpcode, EachComponentHasItsOpcodeAndNoOtherTypeHasOne)
{
    // Indexed by component type, so the order matters: entry n is 0x0110 + 0x10 × n, and type 7
    // gives 0x0180. If RUVI_NUM_COMPONENTS grows, the added entries are 0 until their opcodes are
    // written here, and the loop below fails.
    const uint16_t expected[RUVI_NUM_COMPONENTS] = {0x0110, 0x0120, 0x0130, 0x0140,
                                                    0x0150, 0x0160, 0x0170, 0x0180};
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        EXPECT_EQ(expected[type], ruvip_component_to_opcode(type)) << type;
        EXPECT_EQ(type, ruvip_component_from_opcode(expected[type]));
    }
    // A type without an opcode gives 0, the opcode whose text is "Null", so 0 can never be
    // mistaken for a component.
    EXPECT_EQ(0, ruvip_component_to_opcode(RUVI_COMPONENT_TYPE_UNKNOWN));
    EXPECT_EQ(0, ruvip_component_to_opcode(0xffffffffu));
    // 0x0110 + 0x10 × 4095 would wrap 16 bits onto 0x0100.
    EXPECT_EQ(0, ruvip_component_to_opcode(4095));
}

// --- Statuses -----------------------------------------------------------------

struct status_case {
    uint16_t status;
    const char* text;
    // The error a caller gets for a received status. Several statuses share one error, so the
    // status cannot be recovered from it.
    hal_error error;
};

void PrintTo(const status_case& c, std::ostream* os)
{
    *os << c.status;
}

// Statuses 0, 1 and 2 are ordinary message kinds and count as success. Those from 256 up carry an
// error, and any of them without a text of its own, here 260, 300 and 0xffff, reads as "?" and
// falls back to HAL_ERROR_SYSTEM, so an error number from a newer peer is still treated as a
// failure.
const status_case kStatusCases[] = {
    {256, "SYSTEM", HAL_ERROR_SYSTEM},
    {257, "INVALIDDATA", HAL_ERROR_INVALIDDATA},
    {258, "INVALIDSTATE", HAL_ERROR_INVALIDSTATE},
    {259, "POLICY", HAL_ERROR_POLICY},
    {260, "?", HAL_ERROR_SYSTEM},
    {300, "?", HAL_ERROR_SYSTEM},
    {0xffff, "?", HAL_ERROR_SYSTEM},
    {0, "Request", HAL_ERROR_SUCCESS},
    {1, "Response", HAL_ERROR_SUCCESS},
    {2, "Event", HAL_ERROR_SUCCESS},
    {49, "Unrecognised opcode", HAL_ERROR_INVALIDDATA},
    {129, "Not connected", HAL_ERROR_NOTCONN},
};

class RuvipStatus : public testing::TestWithParam<status_case> {};

TEST_P(RuvipStatus, HasItsTextAndError)
{
    const status_case& c = GetParam();
    EXPECT_STREQ(c.text, ruvip_status_to_string(c.status));
    EXPECT_EQ(c.error, ruvip_status_to_error(c.status));
}

// Rows are numbered from 0 here as well, so a failure in row 10 concerns status 49.
INSTANTIATE_TEST_SUITE_P(Table, RuvipStatus, testing::ValuesIn(kStatusCases));

TEST(RuvipStatusFromError, MapsFourErrorsAndFoldsTheRestIntoSystem)
{
    // Success becomes 1, the status of a response, and not 0, which would mark the message as a
    // request. The folding loses detail: HAL_ERROR_NOMEMORY goes out as 256, and the peer reads
    // 256 back as HAL_ERROR_SYSTEM. The last row goes past HAL_ERROR_COUNT to show that an error
    // number outside the known range folds the same way.
    const struct {
        hal_error error;
        uint16_t status;
    } cases[] = {
        {HAL_ERROR_SUCCESS, 1},        {HAL_ERROR_INVALIDDATA, 257}, {HAL_ERROR_INVALIDSTATE, 258},
        {HAL_ERROR_POLICY, 259},       {HAL_ERROR_SYSTEM, 256},      {HAL_ERROR_INVALIDPARAMETER, 256},
        {HAL_ERROR_NOMEMORY, 256},     {HAL_ERROR_MSGSIZE, 256},     {HAL_ERROR_DONE, 256},
        {HAL_ERROR_COUNT + 100, 256},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, ruvip_status_from_error(c.error)) << c.error;
    }
}

// --- Connect ------------------------------------------------------------------

// ruvid's limits with 1 GiB: body count 6, fill, the u16 values, then the
// memory and the packed version 1.4.2.
const Bytes kDaemonLimitsBody = {
    0x00, 0x06, 0x00, 0x00,                          // array32 of 6 elements, fill
    0x00, 0x00, 0x00, 0x08, 0x00, 0x66, 0x00, 0x03,  // flags, components, 102 devices, 3 addresses
    0x00, 0x01, 0x04, 0x00, 0x00, 0x28, 0x00, 0x00,  // IGMP 1 to 1024, 40 subdomains, 0
    0x00, 0x10, 0x00, 0x00,                          // memory_available_kb 1048576
    0x01, 0x04, 0x00, 0x02,                          // version 1.4.2
};

TEST(RuvipConnect, RequestIsAnEmptyConnectRequest)
{
    message_ptr message = new_message();
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_write_connect_request(message.get(), 0x1002));

    // The head is five big-endian 16-bit words: version 0x1002, size 10, a word left at 0, opcode
    // 1 and status 0. The size counts the head itself, so a datagram without a body says 10.
    const Bytes expected = {0x10, 0x02, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(expected, datagram_of(message.get()));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvip_read_connect_request(message.get()));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_write_connect_request(nullptr, 0x1000));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_connect_request(nullptr));
}

TEST(RuvipConnect, ResponseCarriesTheLimitsBody)
{
    message_ptr request = received(RUVIP_OPCODE_CONNECT, ZGCP2_SC_REQUEST, {});
    message_ptr response = new_message();
    ruvi_limits limits = daemon_limits();

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_write_connect_response(response.get(), request.get(), 0x1001, &limits));

    // The size 0x26 is 38, the 10 bytes of the head plus the 28 of the limits body. The version
    // comes from the argument, while 0x1234 comes from the request; the last word is 1 for a
    // response.
    Bytes expected = {0x10, 0x01, 0x00, 0x26, 0x12, 0x34, 0x00, 0x01, 0x00, 0x01};
    expected.insert(expected.end(), kDaemonLimitsBody.begin(), kDaemonLimitsBody.end());
    EXPECT_EQ(expected, datagram_of(response.get()));
}

TEST(RuvipConnect, ResponseBodyDecodesIntoTheLimits)
{
    message_ptr response = received(RUVIP_OPCODE_CONNECT, ZGCP2_SC_RESPONSE, kDaemonLimitsBody);
    ruvi_limits limits{};
    // Filled with a nonzero pattern so that a byte the reader leaves untouched shows in the memcmp
    // below, which compares the whole struct and not just the fields with values.
    memset(&limits, 0xee, sizeof(limits));

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_read_connect_response(response.get(), &limits));

    ruvi_limits expected = daemon_limits();
    EXPECT_EQ(0, memcmp(&expected, &limits, sizeof(limits)));
}

TEST(RuvipConnect, ShortLimitsBodyLeavesTheMissingFieldsZero)
{
    // Four elements: no memory and no version.
    const Bytes body(kDaemonLimitsBody.begin(), kDaemonLimitsBody.begin() + 20);
    Bytes four = body;
    // The count must agree with the shortened body. 4 bytes of count and fill plus four elements
    // of 4 bytes make the 20 bytes kept; a count still at 6 would ask for 28 and be refused.
    four[1] = 0x04;
    message_ptr response = received(RUVIP_OPCODE_CONNECT, ZGCP2_SC_RESPONSE, four);
    // Starts with real limits, so the zeros expected below prove that the reader clears the
    // missing fields and does not keep old values.
    ruvi_limits limits = daemon_limits();

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_read_connect_response(response.get(), &limits));

    EXPECT_EQ(0u, limits.memory_available_kb);
    EXPECT_EQ(0, limits.server_version.major);
    EXPECT_EQ(0, limits.server_version.minor);
    EXPECT_EQ(0, limits.server_version.patch);
    EXPECT_EQ(102, limits.max_ptp_unicast_devices);
    EXPECT_EQ(40, limits.max_dns_subdomains);
}

struct limits_case {
    const char* name;
    Bytes body;
    hal_error error;
};

void PrintTo(const limits_case& c, std::ostream* os)
{
    *os << c.name;
}

// Patches the three values into the daemon's body at their byte offsets: devices at 8, addresses
// at 10, subdomains at 16. The count and length stay as they are, so only the values themselves
// can cause a refusal. For 16385 addresses, bytes 10 and 11 become 0x40 and 0x01.
Bytes limits_body(uint16_t devices, uint16_t addresses, uint16_t subdomains)
{
    Bytes body = kDaemonLimitsBody;
    body[8] = static_cast<uint8_t>(devices >> 8);
    body[9] = static_cast<uint8_t>(devices);
    body[10] = static_cast<uint8_t>(addresses >> 8);
    body[11] = static_cast<uint8_t>(addresses);
    body[16] = static_cast<uint8_t>(subdomains >> 8);
    body[17] = static_cast<uint8_t>(subdomains);
    return body;
}

// Bodies that do not hold together give INVALIDPARAMETER, while readable bodies with impossible
// values give INVALIDDATA. The pool limit is exact: 65535 × 16384 × 4 is 4294901760 and fits 32
// bits, and one more address per device makes 4295163900, which does not. The table copies from
// kDaemonLimitsBody during start-up, so it has to stay below that definition.
const limits_case kLimitsCases[] = {
    {"empty_body", {}, HAL_ERROR_INVALIDPARAMETER},
    {"elements_past_the_body", Bytes(kDaemonLimitsBody.begin(), kDaemonLimitsBody.end() - 4),
     HAL_ERROR_INVALIDPARAMETER},
    {"count_ffff", {0xff, 0xff, 0x00, 0x00, 0x00, 0x00}, HAL_ERROR_INVALIDPARAMETER},
    // The address pool is devices × addresses × 4 bytes; the appliance's
    // size_t is 32 bits wide.
    {"address_pool_wraps_32_bits", limits_body(0xffff, 0xffff, 40), HAL_ERROR_INVALIDDATA},
    {"address_pool_one_over_32_bits", limits_body(0xffff, 16385, 40), HAL_ERROR_INVALIDDATA},
    {"address_pool_just_fits_32_bits", limits_body(0xffff, 16384, 40), HAL_ERROR_SUCCESS},
    {"largest_subdomain_list", limits_body(102, 3, 0xffff), HAL_ERROR_SUCCESS},
    {"nothing_to_hold", limits_body(0, 0, 0), HAL_ERROR_SUCCESS},
};

class RuvipLimitsBody : public testing::TestWithParam<limits_case> {};

TEST_P(RuvipLimitsBody, IsCheckedBeforeItSizesAnything)
{
    const limits_case& c = GetParam();
    message_ptr response = received(RUVIP_OPCODE_CONNECT, ZGCP2_SC_RESPONSE, c.body);
    ruvi_limits limits = daemon_limits();

    EXPECT_EQ(c.error, ruvip_read_connect_response(response.get(), &limits));

    // A refused body must leave the limits all zero. They were preset to the daemon's values, so
    // stale or half-read limits would show here.
    if (c.error != HAL_ERROR_SUCCESS) {
        ruvi_limits zero{};
        EXPECT_EQ(0, memcmp(&zero, &limits, sizeof(limits)));
    }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Connect, RuvipLimitsBody, testing::ValuesIn(kLimitsCases),
                         [](const testing::TestParamInfo<limits_case>& info) { return std::string(info.param.name); });

TEST(RuvipConnect, MissingArgumentsAreInvalidParameters)
{
    message_ptr request = received(RUVIP_OPCODE_CONNECT, ZGCP2_SC_REQUEST, {});
    message_ptr response = new_message();
    ruvi_limits limits = daemon_limits();
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_write_connect_response(nullptr, request.get(), 0, &limits));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_write_connect_response(response.get(), nullptr, 0, &limits));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_write_connect_response(response.get(), request.get(), 0, nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_connect_response(nullptr, &limits));
    // The message is a valid one here, so the missing limits alone cause the refusal.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_connect_response(request.get(), nullptr));
}

// --- Server config ----------------------------------------------------------------

struct server_config_case {
    const char* name;
    const char* source;
    const char* destination;
    Bytes body;
    // What the reader hands back. It differs from the written name where that was nullptr, because
    // an absent name reads as an empty string.
    const char* read_source;
    const char* read_destination;
};

void PrintTo(const server_config_case& c, std::ostream* os)
{
    *os << c.name;
}

// The body is a count of 2, one offset per name, then the texts. Offsets count from the start of
// the body, and each text ends in 0 and is filled to an even length: "running.conf" takes 12 + 1 +
// 1 bytes from 6, so the next text starts at 20. An empty name and a nullptr both become offset 0
// without any text, so a reader cannot tell them apart.
const server_config_case kServerConfigCases[] = {
    {"both_names",
     "running.conf",
     "x.conf",
     {0x00, 0x02, 0x00, 0x06, 0x00, 0x14,                                       // source at 6, destination at 20
      'r',  'u',  'n',  'n',  'i',  'n',  'g',  '.', 'c', 'o', 'n', 'f', 0x00, 0x00,  // 6: 12 characters, 0, fill
      'x',  '.',  'c',  'o',  'n',  'f',  0x00, 0x00},                          // 20: 6 characters, 0, fill
     "running.conf",
     "x.conf"},
    {"empty_destination",
     "a.conf",
     "",
     {0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 'a', '.', 'c', 'o', 'n', 'f', 0x00, 0x00},
     "a.conf",
     ""},
    {"no_source",
     nullptr,
     "b",
     {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 'b', 0x00},
     "",
     "b"},
    {"neither", nullptr, nullptr, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, "", ""},
};

class RuvipServerConfig : public testing::TestWithParam<server_config_case> {};

TEST_P(RuvipServerConfig, WritesTheNamesThatAreGiven)
{
    const server_config_case& c = GetParam();
    message_ptr message = new_message();
    // The head has to be set up first, since ruvip_write_server_config adds just the body.
    ASSERT_EQ(HAL_ERROR_SUCCESS,
              zgcp2_message_init_request(message.get(), 0x1000, RUVIP_OPCODE_COPY_SERVER_CONFIG));

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_write_server_config(message.get(), c.source, c.destination));

    EXPECT_EQ(c.body, body_of(message.get()));
}

TEST_P(RuvipServerConfig, ReadsTheNamesWithTheirLengths)
{
    const server_config_case& c = GetParam();
    message_ptr message = received(RUVIP_OPCODE_MOVE_SERVER_CONFIG, ZGCP2_SC_REQUEST, c.body);
    char source[64];
    char destination[64];
    // With no zero byte in the buffers beforehand, the string comparisons hold only if the reader
    // writes the terminator itself, also for an absent name.
    memset(source, 'X', sizeof(source));
    memset(destination, 'X', sizeof(destination));
    // The sizes work both ways: the buffer's capacity goes in, and the length of the text without
    // its 0 comes out.
    uint32_t source_size = sizeof(source);
    uint32_t destination_size = sizeof(destination);

    ASSERT_EQ(HAL_ERROR_SUCCESS,
              ruvip_read_server_config(message.get(), source, &source_size, destination, &destination_size));

    EXPECT_STREQ(c.read_source, source);
    EXPECT_EQ(strlen(c.read_source), source_size);
    EXPECT_STREQ(c.read_destination, destination);
    EXPECT_EQ(strlen(c.read_destination), destination_size);
}

INSTANTIATE_TEST_SUITE_P(CopyAndMove, RuvipServerConfig, testing::ValuesIn(kServerConfigCases),
                         [](const testing::TestParamInfo<server_config_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(RuvipServerConfigRead, NameLongerThanTheBufferIsCut)
{
    message_ptr message = received(RUVIP_OPCODE_COPY_SERVER_CONFIG, ZGCP2_SC_REQUEST, kServerConfigCases[0].body);
    char source[5];
    uint32_t source_size = sizeof(source);

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_read_server_config(message.get(), source, &source_size, nullptr, nullptr));

    EXPECT_STREQ("runn", source);
    // The size returned is that of the cut text, 4 characters beside the terminator, and not the
    // 12 of the full name. The cut is reported as success, so a caller has to compare lengths if
    // it matters.
    EXPECT_EQ(4u, source_size);
}

TEST(RuvipServerConfigRead, OnlyTheGivenBuffersAreFilled)
{
    message_ptr message = received(RUVIP_OPCODE_COPY_SERVER_CONFIG, ZGCP2_SC_REQUEST, kServerConfigCases[0].body);
    char destination[16];
    uint32_t destination_size = sizeof(destination);

    // A name is skipped by passing nullptr for both its buffer and its size; a buffer without a
    // size is an error, as BufferWithoutCapacityIsInvalidParameter shows.
    ASSERT_EQ(HAL_ERROR_SUCCESS,
              ruvip_read_server_config(message.get(), nullptr, nullptr, destination, &destination_size));

    EXPECT_STREQ("x.conf", destination);
    EXPECT_EQ(6u, destination_size);
}

TEST(RuvipServerConfigRead, MalformedBodiesAreRefused)
{
    // Each row breaks one rule: a body must hold a count, two slots need 6 bytes in all, an offset
    // must be even and inside the body, and a text must end in 0 before the body does. In the last
    // row the text starts at 6 and the body ends at 8 without a 0.
    const struct {
        const char* name;
        Bytes body;
        hal_error error;
    } cases[] = {
        {"empty", {}, HAL_ERROR_INVALIDPARAMETER},
        {"slots_past_the_body", {0x00, 0x02, 0x00, 0x06}, HAL_ERROR_INVALIDPARAMETER},
        {"source_odd", {0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 'a', 'b', 0x00, 0x00}, HAL_ERROR_INVALIDPARAMETER},
        {"source_beyond_body", {0x00, 0x02, 0x01, 0x00, 0x00, 0x00}, HAL_ERROR_INVALIDPARAMETER},
        {"destination_unterminated", {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 'a', 'b'}, HAL_ERROR_INVALIDPARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        message_ptr message = received(RUVIP_OPCODE_COPY_SERVER_CONFIG, ZGCP2_SC_REQUEST, c.body);
        char source[16];
        char destination[16];
        uint32_t source_size = sizeof(source);
        uint32_t destination_size = sizeof(destination);
        EXPECT_EQ(c.error,
                  ruvip_read_server_config(message.get(), source, &source_size, destination, &destination_size));
    }
}

TEST(RuvipServerConfigRead, BufferWithoutCapacityIsInvalidParameter)
{
    message_ptr message = received(RUVIP_OPCODE_COPY_SERVER_CONFIG, ZGCP2_SC_REQUEST, kServerConfigCases[0].body);
    char buffer[8];
    uint32_t zero = 0;
    // Even an empty string needs one byte for its terminator, so a capacity of 0 is refused and
    // not treated as a cut.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_server_config(message.get(), buffer, &zero, nullptr, nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_server_config(message.get(), nullptr, nullptr, buffer, nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_server_config(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(RuvipServerConfigWrite, NameBeyondTheDatagramIsMessageSize)
{
    message_ptr message = new_message();
    ASSERT_EQ(HAL_ERROR_SUCCESS,
              zgcp2_message_init_request(message.get(), 0x1000, RUVIP_OPCODE_COPY_SERVER_CONFIG));
    // The name alone is as long as the largest datagram, so with the head, the slots and the
    // terminator it cannot fit. A long name is refused when writing and never shortened, unlike a
    // small buffer when reading.
    std::string name(ZGCP2_MAX_PACKET_SIZE, 'n');

    EXPECT_EQ(HAL_ERROR_MSGSIZE, ruvip_write_server_config(message.get(), name.c_str(), nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_write_server_config(nullptr, "a", "b"));
}

}  // namespace

}  // namespace ruvip_codec_test
