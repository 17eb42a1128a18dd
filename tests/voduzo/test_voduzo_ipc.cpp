// The local IPC codec of the control-and-monitoring service: the bytes each
// writer puts on the wire (spelled out by hand from the datagram and body
// layouts), what the readers take from datagrams a service may send, what the
// validator refuses, the status and opcode texts, and the text dump.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "hal_log.h"
#include "voduzo_ids.h"
#include "voduzo_ipc.h"
#include "voduzo_subscription.h"

namespace voduzo_ipc_test {

namespace {

using named_cases::CaseName;
using named_cases::PrintTo;

using Bytes = std::vector<uint8_t>;

// The IPC is in host order; the appliance and the build hosts are x86.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "golden IPC bytes below are little-endian");

// A field of a golden datagram: bytes written by hand at an offset taken
// from the layouts.
struct Field {
    // Counted from the first byte of the datagram, so the ten head bytes are included and a body
    // begins at offset 10.
    size_t offset;
    Bytes bytes;
};

// Builds a datagram of exactly the given size. Bytes that no field names stay zero, which also
// supplies the NUL and the padding behind a name. Fields are applied in order, so a later one
// overwrites an earlier one where they overlap. The bounds-checked at() throws when a field runs
// past the size, so a wrong offset in a golden datagram fails loudly instead of lengthening it.
Bytes image(size_t size, std::initializer_list<Field> fields)
{
    Bytes out(size, 0);
    for (const Field& field : fields) {
        for (size_t i = 0; i < field.bytes.size(); ++i)
            out.at(field.offset + i) = field.bytes[i];
    }
    return out;
}

// Leaves out the terminating NUL. In image() the zero filling provides it; where a name is joined
// with concat(), the case has to add {0x00} itself.
Bytes text(const char* s)
{
    return Bytes(s, s + strlen(s));
}

uint32_t ip(const char* dotted)
{
    return inet_addr(dotted);
}

// The device bytes go on the wire in the order written here, but the process id is a 16-bit number
// in host order: 0x0304 appears as 04 03 in the golden datagrams.
const zerva_instance_id kId = {{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}, 0x0304};
const zerva_instance_id kOtherId = {{{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}}, 0x0506};

// The fields carry different values, so a writer or reader that mixes up two of them, such as
// gateway and dns server, shows up. The name stays empty because the records checked here have no
// name to compare. Any change here must be repeated in the two golden records below.
voduzo_network network_a()
{
    voduzo_network network = {};
    network.interface_index = 7;
    network.flags = 2;
    network.link_up = 1;
    const uint8_t mac[6] = {0x00, 0x1d, 0xc1, 0xaa, 0xbb, 0xcc};
    memcpy(network.mac, mac, sizeof(mac));
    network.link_speed = 1000;
    network.address = ip("192.168.1.20");
    network.netmask = ip("255.255.255.0");
    network.gateway = ip("192.168.1.1");
    network.dns_server = ip("192.168.1.2");
    return network;
}

// The count is stored as given, while at most VODUZO_NETWORKS_MAX slots are filled. The loop bound
// protects the array, so a larger count would claim more networks than there are records.
voduzo_networks networks_of(uint16_t count)
{
    voduzo_networks networks = {};
    networks.count = count;
    for (uint16_t i = 0; i < count && i < VODUZO_NETWORKS_MAX; ++i)
        networks.networks[i] = network_a();
    return networks;
}

// The "1_2_0" record of network_a, 36 bytes.
const Bytes kNetworkA_1_2_0 = {
    0x07, 0x00, 0x00, 0x00,              // interface index
    0x02, 0x00, 0x00, 0x00,              // flags
    0x01, 0x00,                          // link up
    0x00, 0x1d, 0xc1, 0xaa, 0xbb, 0xcc,  // mac
    0xe8, 0x03, 0x00, 0x00,              // link speed 1000
    0xc0, 0xa8, 0x01, 0x14,              // 192.168.1.20
    0xff, 0xff, 0xff, 0x00,              // 255.255.255.0
    0xc0, 0xa8, 0x01, 0x01,              // gateway
    0xc0, 0xa8, 0x01, 0x02,              // dns server
};

// The fields of network_a's "1_0_0" record from its interface index on (the
// 64-byte name before it is empty).
const Bytes kNetworkA_1_0_0_Tail = {
    0x07, 0x00, 0x00, 0x00,              // interface index at 64
    0x00, 0x1d, 0xc1, 0xaa, 0xbb, 0xcc,  // mac at 68
    0x01, 0x00,                          // link up at 74
    0xe8, 0x03, 0x00, 0x00,              // link speed at 76
    0xc0, 0xa8, 0x01, 0x14,              // address at 80
    0xff, 0xff, 0xff, 0x00,              // netmask at 84
};

// Size 16 is the 10-byte head plus "ruvid" and its NUL. The connect response cases pass this
// datagram as the request, so its version 0x1200 and seqnum 7 come back in their expected bytes.
const Bytes kConnectRequestRuvid = {0x00, 0x12, 0x10, 0x00, 0x07, 0x00, 0x00, 0x01,
                                    0x00, 0x00, 'r',  'u',  'v',  'i',  'd',  0x00};
// Version 0x1000 and seqnum 9 steer the older response layout: a response writer is handed no
// version of its own and takes it from the request. Size 13 is the head plus "ab" and a NUL.
const Bytes kConnectRequestV10 = {0x00, 0x10, 0x0d, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, 0x00, 'a', 'b', 0x00};
// Channel type 1 at offset 10, direction 1 at 12 and port 12345, which is 0x3039, at 14. Several
// validation cases alter single bytes of this datagram, so those offsets matter beyond this line.
const Bytes kRegisterRequestV12 = {0x00, 0x12, 0x10, 0x00, 0x04, 0x00, 0x00, 0x03,
                                   0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x39, 0x30};
// The size is 28 though the name ends at offset 17: head 10, name offset 12 and six bytes for
// "mixer" with its NUL are added up. The ten bytes behind the NUL are zero padding that belongs to
// the datagram.
const Bytes kSubscribeRequestV10 = {0x00, 0x10, 0x1c, 0x00, 0x31, 0x00, 0x10, 0x03, 0x00, 0x00, 0x02, 0x00, 'm',  'i',
                                    'x',  'e',  'r',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Builds an rx entry in the order its parts depend on each other: the key first, then the entry
// from that key, then instance id and addresses. Key and entry start without values, so the
// setters must not run before the initialise calls.
voduzo_client_subscription rx_entry(uint16_t channel_type, const char* name, uint16_t port, uint16_t status,
                                    const zerva_instance_id* id, const voduzo_endpoint_addresses* addresses)
{
    voduzo_client_subscription entry;
    voduzo_client_rx_subscription_id key;
    voduzo_client_rx_subscription_id_initialise(&key, channel_type, name, port);
    voduzo_client_subscription_initialise_rx(&entry, &key, status);
    voduzo_client_subscription_set_instance_id(&entry, id);
    voduzo_client_subscription_set_addresses(&entry, addresses);
    return entry;
}

// Count and mask have to agree: slot 0 is filled, so bit 0 is set. With two filled slots the mask
// is 3. The address is in network order but the port in host order, so 8080, or 0x1f90, reaches
// the wire as 90 1f.
voduzo_endpoint_addresses one_address(const char* dotted, uint16_t port)
{
    voduzo_endpoint_addresses addresses = {};
    addresses.count = 1;
    addresses.mask = 1;
    addresses.entries[0] = {ip(dotted), port, 0};
    return addresses;
}

// A voduzo message {class 0x0010, seqnum 5, Halvorin, body de ad be ef},
// big-endian as every voduzo message.
const Bytes kMessage = {0x00, 0x10, 0x00, 0x1c, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 'H',  'a',  'l',  'v',  'o',  'r',  'i',  'n',  0xde, 0xad, 0xbe, 0xef};

const voduzo_message_head* message_head(const Bytes& bytes)
{
    return voduzo_message_head_from_bytes(bytes.data());
}

// The first argument is taken by value and extended, so shared constants such as kMessage stay
// unchanged.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- writers ----

struct WriteCase {
    // Doubles as the last part of the GoogleTest name through CaseName(), so it must be unique
    // within its instantiation and hold letters, digits or underscores.
    const char* name;
    // Gets a buffer of VODUZO_IPC_MESSAGE_MAX bytes and makes one writer call on it. The lambdas
    // are stored and run later, inside the test body, so they refer to namespace-scope data or
    // build what they need themselves.
    std::function<hal_error(uint8_t*)> write;
    Bytes expected;
};

class IpcWriters : public testing::TestWithParam<WriteCase> {};

// The buffer starts as filler, so a byte inside the datagram that a writer
// forgets to set shows up.
TEST_P(IpcWriters, PutTheLayoutsBytesAndSize)
{
    const WriteCase& c = GetParam();
    Bytes buffer(VODUZO_IPC_MESSAGE_MAX, 0xEE);
    ASSERT_EQ(c.write(buffer.data()), HAL_ERROR_SUCCESS);
    // The writers return an error code and no length, so the size field in the head is the one
    // place to learn how much was written. It's checked before the comparison because the iterator
    // range below must stay inside the buffer.
    const uint16_t size = voduzo_ipc_get_size(buffer.data());
    ASSERT_EQ(size, c.expected.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), c.expected);
}

// Kept at namespace scope so that the capture-free lambdas below can take its address.
const voduzo_networks kOneNetwork = networks_of(1);

// Layouts switch at version 0x1100, where register and subscribe requests gain a port. Below that
// the port argument is dropped: 999 and 77 in the 0x1000 cases appear nowhere in the expected
// bytes. Versions are passed by the caller here, as a request has no earlier datagram to take one
// from.
INSTANTIATE_TEST_SUITE_P(
    Requests, IpcWriters,
    testing::Values(
        WriteCase{"ConnectRequestCarriesNameAndItsNul",
                  [](uint8_t* m) { return voduzo_ipc_write_connect_request(m, 0x1200, 7, "ruvid"); },
                  kConnectRequestRuvid},
        WriteCase{"ConnectRequestCutsNameTo31",
                  [](uint8_t* m) {
                      // The name has 36 characters. The first 31 and a NUL fill the 32 bytes a
                      // device name may take, so the size is 10 + 32 = 42, or 0x2a.
                      return voduzo_ipc_write_connect_request(m, 0x1200, 1, "abcdefghijklmnopqrstuvwxyz0123456789");
                  },
                  concat({0x00, 0x12, 0x2a, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00},
                         concat(text("abcdefghijklmnopqrstuvwxyz01234"), {0x00}))},
        WriteCase{"Disconnect", [](uint8_t* m) { return voduzo_ipc_write_disconnect(m, 0x1200, 1); },
                  {0x00, 0x12, 0x0a, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00}},
        WriteCase{"SetZervaDeviceName",
                  [](uint8_t* m) { return voduzo_ipc_write_set_zerva_device_name_request(m, 0x1200, 2, "dev-A"); },
                  image(42, {{0, {0x00, 0x12, 0x2a, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00}},
                             {10, text("dev-A")}})},
        WriteCase{"SetRemoteControlAllowed",
                  [](uint8_t* m) { return voduzo_ipc_write_set_remote_control_allowed(m, 0x1200, 3, 1); },
                  {0x00, 0x12, 0x0c, 0x00, 0x03, 0x00, 0x10, 0x02, 0x00, 0x00, 0x01, 0x00}},
        WriteCase{"RegisterFrom0x1100CarriesThePort",
                  [](uint8_t* m) { return voduzo_ipc_write_register_messages_request(m, 0x1200, 4, 1, 1, 1, 12345); },
                  kRegisterRequestV12},
        WriteCase{"DeregisterBelow0x1100HasNoPort",
                  [](uint8_t* m) { return voduzo_ipc_write_register_messages_request(m, 0x1000, 5, 0, 2, 0, 999); },
                  {0x00, 0x10, 0x0e, 0x00, 0x05, 0x00, 0x01, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
        // The size counts the name's offset on top of the head: 25 + 5.
        WriteCase{"SubscribeFrom0x1100",
                  [](uint8_t* m) { return voduzo_ipc_write_subscribe_request(m, 0x1200, 6, 1, "mixer", 0x1234); },
                  image(30, {{0, {0x00, 0x12, 0x1e, 0x00, 0x06, 0x00, 0x10, 0x03, 0x00, 0x00}},
                             {10, {0x01, 0x00, 0x34, 0x12}},
                             {14, text("mixer")}})},
        WriteCase{"SubscribeBelow0x1100",
                  [](uint8_t* m) { return voduzo_ipc_write_subscribe_request(m, 0x1000, 0x31, 2, "mixer", 77); },
                  kSubscribeRequestV10},
        WriteCase{"UnsubscribeWithEmptyNameBelow0x1100",
                  [](uint8_t* m) { return voduzo_ipc_write_unsubscribe_request(m, 0x1000, 7, 3, nullptr, 0); },
                  image(23, {{0, {0x00, 0x10, 0x17, 0x00, 0x07, 0x00, 0x11, 0x03, 0x00, 0x00}}, {10, {0x03, 0x00}}})},
        WriteCase{"EnableTxMetering",
                  [](uint8_t* m) { return voduzo_ipc_write_set_tx_metering_enabled_request(m, 0x1200, 8, 1); },
                  {0x00, 0x12, 0x0a, 0x00, 0x08, 0x00, 0x20, 0x03, 0x00, 0x00}},
        WriteCase{"DisableTxMetering",
                  [](uint8_t* m) { return voduzo_ipc_write_set_tx_metering_enabled_request(m, 0x1200, 8, 0); },
                  {0x00, 0x12, 0x0a, 0x00, 0x08, 0x00, 0x21, 0x03, 0x00, 0x00}},
        WriteCase{"SendControlMessageWithTimeoutAndTarget",
                  [](uint8_t* m) {
                      // Two body bytes make the embedded message 24 + 2 = 26, or 0x1a, and the
                      // datagram 52 + 26 = 78, or 0x4e. The embedded size is big-endian (00 1a),
                      // while the outer one is little-endian (4e 00).
                      const uint8_t body[] = {0xaa, 0xbb};
                      // Seconds and microseconds travel as two 32-bit fields: 250000 is
                      // 0x0003d090, hence 90 d0 03 00 at offset 16.
                      const hal_utime timeout = {5, 250000};
                      return voduzo_ipc_write_send_message(m, 0x1200, 8, 0, &timeout, "amp-1", 0xFFFF,
                                                           VODUZO_VENDOR_ID_HALVORIN, body, sizeof(body));
                  },
                  image(78, {{0, {0x00, 0x12, 0x4e, 0x00, 0x08, 0x00, 0x00, 0x04, 0x00, 0x00}},
                             {10, {0x00, 0x00}},
                             {12, {0x05, 0x00, 0x00, 0x00}},
                             {16, {0x90, 0xd0, 0x03, 0x00}},
                             {20, text("amp-1")},
                             {52, {0xff, 0xff, 0x00, 0x1a}},
                             {68, text("Halvorin")},
                             {76, {0xaa, 0xbb}}})},
        WriteCase{"SendMonitoringMessageCarriesTheMessageAlone",
                  [](uint8_t* m) {
                      const uint8_t body[] = {0x01, 0x02, 0x03};
                      // For channel type 3 the message starts at offset 12, straight behind the
                      // channel type, with no timeout or target name before it. The name passed
                      // here must leave no trace. The size is 12 + 24 + 3 = 39, or 0x27.
                      return voduzo_ipc_write_send_message(m, 0x1200, 9, 3, nullptr, "ignored", 0xFFFF,
                                                           VODUZO_VENDOR_ID_HALVORIN, body, sizeof(body));
                  },
                  image(39, {{0, {0x00, 0x12, 0x27, 0x00, 0x09, 0x00, 0x00, 0x04, 0x00, 0x00}},
                             {10, {0x03, 0x00}},
                             {12, {0xff, 0xff, 0x00, 0x1b}},
                             {28, text("Halvorin")},
                             {36, {0x01, 0x02, 0x03}}})}),
    CaseName());

// Responses take version and seqnum from the request they answer, and events get both as
// arguments. Either way a version above 0x1200 is written as 0x1200: the networks event asked for
// 0x1300 carries 00 12 and uses the 0x1200 layout.
INSTANTIATE_TEST_SUITE_P(
    ServiceSide, IpcWriters,
    testing::Values(
        WriteCase{"ConnectResponseFrom0x1200",
                  [](uint8_t* m) {
                      // Name at 12, domain at 44, instance id at 300 and the count at 310. Record
                      // size 36 (0x24) and record offset 316 (0x13c) are stated in the datagram
                      // itself, so a reader can follow them. One record ends at 316 + 36 = 352, or
                      // 0x160.
                      return voduzo_ipc_write_connect_response(m, kConnectRequestRuvid.data(), 5, "dev", "d.example",
                                                               &kId, &kOneNetwork);
                  },
                  image(352, {{0, {0x00, 0x12, 0x60, 0x01, 0x07, 0x00, 0x00, 0x01, 0x01, 0x00}},
                              {10, {0x05, 0x00}},
                              {12, text("dev")},
                              {44, text("d.example")},
                              {300, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
                              {308, {0x04, 0x03}},
                              {310, {0x01, 0x00}},
                              {312, {0x24, 0x00}},
                              {314, {0x3c, 0x01}},
                              {316, kNetworkA_1_2_0}})},
        WriteCase{"ConnectResponseBelow0x1200HasNoFlagsOrDomain",
                  [](uint8_t* m) {
                      // The request has version 0x1000, so flags 5 and the domain have no place:
                      // bytes 10 and 11 stay zero and the instance id follows the name at 44. The
                      // record is 88 bytes long and begins at 56, which gives 144, or 0x90.
                      return voduzo_ipc_write_connect_response(m, kConnectRequestV10.data(), 5, "dev", "d.example",
                                                               &kId, &kOneNetwork);
                  },
                  image(144, {{0, {0x00, 0x10, 0x90, 0x00, 0x09, 0x00, 0x00, 0x01, 0x01, 0x00}},
                              {12, text("dev")},
                              {44, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
                              {52, {0x04, 0x03}},
                              {54, {0x01, 0x00}},
                              {56 + 64, kNetworkA_1_0_0_Tail}})},
        WriteCase{"NetworksChangedFrom0x1200WithVersionCapped",
                  [](uint8_t* m) { return voduzo_ipc_write_networks_changed(m, 0x1300, 0x20, &kOneNetwork); },
                  image(52, {{0, {0x00, 0x12, 0x34, 0x00, 0x20, 0x00, 0x00, 0x05, 0x02, 0x00}},
                             {10, {0x01, 0x00, 0x24, 0x00, 0x10, 0x00}},
                             {16, kNetworkA_1_2_0}})},
        WriteCase{"NetworksChangedBelow0x1200",
                  [](uint8_t* m) { return voduzo_ipc_write_networks_changed(m, 0x1000, 0x21, &kOneNetwork); },
                  image(100, {{0, {0x00, 0x10, 0x64, 0x00, 0x21, 0x00, 0x00, 0x05, 0x02, 0x00}},
                              {10, {0x01, 0x00}},
                              {12 + 64, kNetworkA_1_0_0_Tail}})},
        WriteCase{"RegisterResponseEchoesTheRegistration",
                  [](uint8_t* m) { return voduzo_ipc_write_register_messages_response(m, kRegisterRequestV12.data()); },
                  {0x00, 0x12, 0x10, 0x00, 0x04, 0x00, 0x00, 0x03, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x39, 0x30}},
        WriteCase{"SubscriptionsChangedFrom0x1100",
                  [](uint8_t* m) {
                      const voduzo_endpoint_addresses addresses = one_address("10.0.0.5", 8080);
                      static voduzo_client_subscription entry;
                      // Assigned apart from the declaration because a static's initialiser would
                      // run on the first call alone; this way each run builds the entry anew.
                      entry = rx_entry(1, "mixer", 0x2222, VODUZO_RXSTATUS_UNICAST, &kId, &addresses);
                      const voduzo_client_subscription* entries[] = {&entry};
                      // A record takes 72 bytes behind 16, hence 88, or 0x58. The first word of
                      // the record is 3 because both optional parts are there: bit 0 stands for
                      // the instance id and bit 1 for the addresses, as the reader tests below
                      // show with 1 and 2.
                      return voduzo_ipc_write_subscriptions_changed(m, 0x1100, 0x30, 1, 1, entries);
                  },
                  image(88, {{0, {0x00, 0x11, 0x58, 0x00, 0x30, 0x00, 0x21, 0x05, 0x02, 0x00}},
                             {10, {0x01, 0x00, 0x01, 0x00, 0x00, 0x00}},
                             {16, {0x03, 0x00, 0x01, 0x00}},
                             {20, text("mixer")},
                             {52, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x04, 0x03}},
                             {62, {0x11, 0x00, 0x22, 0x22, 0x00, 0x00}},
                             {68, {0x01, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x05, 0x90, 0x1f, 0x00, 0x00}}})},
        WriteCase{"SubscribeResponseBelow0x1100CarriesOneRecordWithoutAddresses",
                  [](uint8_t* m) {
                      const voduzo_endpoint_addresses addresses = one_address("10.0.0.5", 8080);
                      // The entry has an address, but the 48-byte record used below 0x1100 has no
                      // room for one. Its first word is therefore 1 rather than 3, and the
                      // datagram ends at 12 + 48 = 60.
                      const voduzo_client_subscription entry =
                          rx_entry(2, "mixer", 0, VODUZO_RXSTATUS_RESOLVED, &kId, &addresses);
                      return voduzo_ipc_write_subscribe_response(m, kSubscribeRequestV10.data(), &entry);
                  },
                  image(60, {{0, {0x00, 0x10, 0x3c, 0x00, 0x31, 0x00, 0x10, 0x03, 0x01, 0x00}},
                             {10, {0x01, 0x00}},
                             {12, {0x01, 0x00, 0x02, 0x00}},
                             {16, text("mixer")},
                             {48, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x04, 0x03}},
                             {58, {0x02, 0x00}}})},
        WriteCase{"ChannelMessage",
                  [](uint8_t* m) {
                      // The embedded message is copied byte for byte and stays big-endian behind a
                      // 16-byte little-endian part: 16 + 28 = 44, or 0x2c.
                      return voduzo_ipc_write_channel_message(m, 0x1200, 0x40, 2, 0, message_head(kMessage));
                  },
                  concat({0x00, 0x12, 0x2c, 0x00, 0x40, 0x00, 0x10, 0x05, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                          0x00},
                         kMessage)},
        WriteCase{"NamedChannelMessage",
                  [](uint8_t* m) {
                      // Here the 32-byte name lies between the channel fields and the message, so
                      // the message begins at 48 instead of 16, and 48 + 28 = 76, or 0x4c.
                      return voduzo_ipc_write_named_channel_message(m, 0x1200, 0x41, 4, 1, "amp-2",
                                                                    message_head(kMessage));
                  },
                  concat(image(48, {{0, {0x00, 0x12, 0x4c, 0x00, 0x41, 0x00, 0x11, 0x05, 0x02, 0x00}},
                                    {10, {0x04, 0x00, 0x01, 0x00}},
                                    {16, text("amp-2")}}),
                         kMessage)},
        WriteCase{"LegacyMeteringAddressesPointAtTheirAddressRecords",
                  [](uint8_t* m) {
                      static voduzo_subscription_info first;
                      static voduzo_subscription_info second;
                      // The structs are static and so outlive a call; clearing them first keeps
                      // every field not set below at zero on each run.
                      memset(&first, 0, sizeof(first));
                      memset(&second, 0, sizeof(second));
                      first.id = kId;
                      first.addresses.count = 2;
                      // Two filled slots, so bits 0 and 1 are set. The total across both
                      // subscriptions, 2 + 1 = 3, is what the datagram states at offset 16.
                      first.addresses.mask = 3;
                      first.addresses.entries[0] = {ip("10.0.0.1"), 1000, 0};
                      first.addresses.entries[1] = {ip("10.0.0.2"), 1001, 0};
                      second.id = kOtherId;
                      second.addresses.count = 1;
                      second.addresses.mask = 1;
                      second.addresses.entries[0] = {ip("10.0.0.3"), 1002, 0};
                      const voduzo_subscription_info* infos[] = {&first, &second};
                      // All records come first and all addresses after them. Two 16-byte records
                      // from offset 20 end at 52 (0x34), where the first subscription's two 8-byte
                      // addresses begin; the second's single address follows at 68 (0x44). Each
                      // record names the offset of its own addresses.
                      return voduzo_ipc_legacy_write_metering_addresses(m, 0x1200, 0x50, 0, 2, infos);
                  },
                  image(76, {{0, {0x00, 0x12, 0x4c, 0x00, 0x50, 0x00, 0x20, 0x05, 0x02, 0x00}},
                             {10, {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00}},
                             {20, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x04, 0x03, 0x02, 0x00, 0x34, 0x00}},
                             {36, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x06, 0x05, 0x01, 0x00, 0x44, 0x00}},
                             {52, {0x0a, 0x00, 0x00, 0x01, 0xe8, 0x03, 0x00, 0x00}},
                             {60, {0x0a, 0x00, 0x00, 0x02, 0xe9, 0x03, 0x00, 0x00}},
                             {68, {0x0a, 0x00, 0x00, 0x03, 0xea, 0x03, 0x00, 0x00}}})},
        WriteCase{"DnsDomainNameChanged",
                  [](uint8_t* m) { return voduzo_ipc_write_dns_domain_name_changed(m, 0x1200, 0x60, "studio.example"); },
                  image(266, {{0, {0x00, 0x12, 0x0a, 0x01, 0x60, 0x00, 0x02, 0x05, 0x02, 0x00}},
                              {10, text("studio.example")}})}),
    CaseName());

TEST(IpcWriters, SendMessageRefusesABodyAbove1448BytesWithoutTouchingTheSize)
{
    Bytes buffer(VODUZO_IPC_MESSAGE_MAX, 0);
    Bytes body(1449, 0x55);
    // A marker that no valid write here would produce. If it survives the refused call, the body
    // length was checked before the size field was written.
    voduzo_ipc_set_size(buffer.data(), 0x7777);
    EXPECT_EQ(voduzo_ipc_write_send_message(buffer.data(), 0x1200, 1, 0, nullptr, nullptr, 0xFFFF,
                                            VODUZO_VENDOR_ID_HALVORIN, body.data(), 1449),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_ipc_get_size(buffer.data()), 0x7777);
    // The largest body fits: 76 + 1448 is exactly one datagram.
    EXPECT_EQ(voduzo_ipc_write_send_message(buffer.data(), 0x1200, 1, 0, nullptr, nullptr, 0xFFFF,
                                            VODUZO_VENDOR_ID_HALVORIN, body.data(), 1448),
              HAL_ERROR_SUCCESS);
    // The upper limit is tight: 76 bytes in front of the body plus 1448 fill a datagram to the
    // last byte, 1524 in all.
    EXPECT_EQ(voduzo_ipc_get_size(buffer.data()), VODUZO_IPC_MESSAGE_MAX);
}

TEST(IpcWriters, RecordsThatWouldNotFitADatagramAreRefused)
{
    Bytes buffer(VODUZO_IPC_MESSAGE_MAX, 0);
    // The pointers are null. The 21-record call has to be refused by its count alone, while the
    // 20-record call below has to succeed with null entries as well.
    const voduzo_client_subscription* entries[21] = {};
    // 16 + 72 * 21 = 1528 bytes.
    EXPECT_EQ(voduzo_ipc_write_subscriptions_changed(buffer.data(), 0x1100, 1, 1, 21, entries),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_ipc_write_subscriptions_changed(buffer.data(), 0x1100, 1, 1, 20, entries), HAL_ERROR_SUCCESS);
    // 16 + 72 * 20 = 1456 bytes, and the result must pass the validator, so the writer and the
    // validator have to agree on the record size and the count.
    EXPECT_EQ(voduzo_ipc_validate(buffer.data(), voduzo_ipc_get_size(buffer.data())), 0);
}

TEST(IpcHeads, ResponseTakesTheRequestsFieldsWithVersionCappedAt0x1200)
{
    // Version 0x1300, seqnum 0x1234 and opcode 0 with request status 0. Seqnum and opcode come
    // back unchanged; version and status are the two fields that differ in the response.
    const Bytes request = {0x00, 0x13, 0x0a, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00};
    Bytes response(VODUZO_IPC_HEAD_SIZE, 0xEE);
    ASSERT_EQ(voduzo_ipc_init_response(response.data(), request.data()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(response, (Bytes{0x00, 0x12, 0x0a, 0x00, 0x34, 0x12, 0x00, 0x00, 0x01, 0x00}));

    // An event answers no request, so version, seqnum and opcode are arguments. Seqnum 0xBEEF
    // becomes ef be, the status is 2, and the size is 10, as a bare head has no body to count yet.
    Bytes event(VODUZO_IPC_HEAD_SIZE, 0xEE);
    ASSERT_EQ(voduzo_ipc_init_event(event.data(), 0x1100, 0xBEEF, 0x0501), HAL_ERROR_SUCCESS);
    EXPECT_EQ(event, (Bytes{0x00, 0x11, 0x0a, 0x00, 0xef, 0xbe, 0x01, 0x05, 0x02, 0x00}));
}

// ---- validation ----

struct ValidateCase {
    const char* name;
    Bytes datagram;
    // The validator returns one of the protocol's own status values, not a hal_error: 0 accepts, 3
    // is a version, 4 a size, 6 a status and 7 a data fault. The table in IpcStatuses lists their
    // texts.
    uint16_t expected;
};

class IpcValidate : public testing::TestWithParam<ValidateCase> {};

TEST_P(IpcValidate, GivesTheStatusThatNamesTheFault)
{
    const ValidateCase& c = GetParam();
    // An exact-size copy, so that a read past the datagram is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.datagram.size() + 1]);
    memcpy(exact.get(), c.datagram.data(), c.datagram.size());
    // The received length is passed apart from the datagram, so the validator can compare it with
    // the size field in the head.
    EXPECT_EQ(voduzo_ipc_validate(exact.get(), static_cast<uint32_t>(c.datagram.size())), c.expected);
}

// Works on a copy, so one good datagram can serve many bad variants. Unlike image(), it grows the
// datagram with zeros when a field reaches past the end. It doesn't adjust the size field, so a
// case that grows the datagram has to patch offset 2 if both should agree.
Bytes with(Bytes bytes, std::initializer_list<Field> fields)
{
    for (const Field& field : fields) {
        if (bytes.size() < field.offset + field.bytes.size())
            bytes.resize(field.offset + field.bytes.size(), 0);
        for (size_t i = 0; i < field.bytes.size(); ++i)
            bytes[field.offset + i] = field.bytes[i];
    }
    return bytes;
}

// Returns ten bytes whatever the size argument says; that value goes into the size field alone.
// The low byte of each field comes first, and the seqnum is fixed at 1. Joined with sized(), this
// lets a case choose the stated and the real length separately.
Bytes head(uint16_t version, uint16_t size, uint16_t opcode, uint16_t status)
{
    return {static_cast<uint8_t>(version),
            static_cast<uint8_t>(version >> 8),
            static_cast<uint8_t>(size),
            static_cast<uint8_t>(size >> 8),
            0x01,
            0x00,
            static_cast<uint8_t>(opcode),
            static_cast<uint8_t>(opcode >> 8),
            static_cast<uint8_t>(status),
            static_cast<uint8_t>(status >> 8)};
}

// Pads with zeros or cuts to the given length and leaves the size field as it is.
// "SizeFieldDiffersFromLength" relies on that: it states 10 and has 12 bytes.
Bytes sized(Bytes bytes, size_t size)
{
    bytes.resize(size, 0);
    return bytes;
}

// A Connect response from 0x1200 with count networks of record_size bytes at
// the offset, and a size field that says total.
Bytes connect_response(uint16_t count, uint16_t record_size, uint16_t offset, uint16_t total)
{
    // The total is both the stated and the real length. It must be at least 316, the end of the
    // fixed part; below that, with() would lengthen the datagram and the size field would no
    // longer match.
    return with(sized(head(0x1200, total, 0x0100, 1), total),
                {{310, {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)}},
                 {312, {static_cast<uint8_t>(record_size), static_cast<uint8_t>(record_size >> 8)}},
                 {314, {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)}}});
}

// with() grows the 10-byte head to 16 by adding channel type 2 and four zero bytes; the 28-byte
// message brings it to the stated 44. The embedded size field thus lies at 16 + 2 = 18, which the
// variants below change.
const Bytes kChannelMessageEvent =
    concat(with(head(0x1200, 44, 0x0510, 2), {{10, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00}}}), kMessage);

// Error statuses such as 10 pass with whatever body follows, and so does a status outside the
// table. An unknown opcode is accepted as a bare head but gets 4 once it has a body. The version
// limits are tried just below 0x1000 and at 0x2200.
INSTANTIATE_TEST_SUITE_P(
    Heads, IpcValidate,
    testing::Values(ValidateCase{"NineBytes", Bytes(9, 0), 4},
                    ValidateCase{"VersionOutsideMajorOne", head(0x2200, 10, 0x0000, 0), 3},
                    ValidateCase{"VersionBelowMajorOne", head(0x0fff, 10, 0x0000, 0), 3},
                    ValidateCase{"SizeFieldDiffersFromLength", sized(head(0x1200, 10, 0x0000, 0), 12), 4},
                    ValidateCase{"ErrorStatusWithAnyBody", sized(head(0x1200, 20, 0x0100, 10), 20), 0},
                    ValidateCase{"UnknownStatusIsNotChecked", sized(head(0x1200, 13, 0x0300, 0x77), 13), 0},
                    ValidateCase{"UnknownOpcodeBareHead", head(0x1200, 10, 0x0777, 0), 0},
                    ValidateCase{"UnknownOpcodeWithBody", sized(head(0x1200, 12, 0x0777, 0), 12), 4},
                    ValidateCase{"NullRequest", head(0x1200, 10, 0x0000, 0), 0}),
    CaseName());

// A connect request must end exactly at its name's NUL: 17 stated bytes for "ruvid" give 4
// although the name is fine. Subscribe requests may carry padding, because their writer adds it.
// The same 14 bytes that suit a register request at 0x1000 are too short at 0x1200, where the port
// is needed. Channel type 0 is refused for subscribing but allowed for sending.
INSTANTIATE_TEST_SUITE_P(
    Requests, IpcValidate,
    testing::Values(
        ValidateCase{"ConnectRequest", kConnectRequestRuvid, 0},
        ValidateCase{"ConnectRequestSizeBeyondName", with(kConnectRequestRuvid, {{2, {0x11, 0x00}}, {16, {0x00}}}), 4},
        ValidateCase{"ConnectRequestNameWithoutNul",
                     with(sized(head(0x1200, 42, 0x0100, 0), 42), {{10, Bytes(32, 'x')}}), 7},
        // The name's NUL must lie inside the datagram, not just inside 32 bytes.
        ValidateCase{"ConnectRequestNameRunsOffTheEnd", with(head(0x1200, 13, 0x0100, 0), {{10, text("abc")}}), 7},
        ValidateCase{"RegisterV12", kRegisterRequestV12, 0},
        ValidateCase{"RegisterV12OfSize14", with(sized(head(0x1200, 14, 0x0300, 0), 14), {{10, {0x01, 0x00}}}), 4},
        ValidateCase{"RegisterChannelType5", with(kRegisterRequestV12, {{10, {0x05, 0x00}}}), 7},
        ValidateCase{"RegisterDirection2", with(kRegisterRequestV12, {{12, {0x02, 0x00}}}), 7},
        ValidateCase{"DeregisterV10OfSize14", with(sized(head(0x1000, 14, 0x0301, 0), 14), {{10, {0x04, 0x00}}}), 0},
        ValidateCase{"SubscribeV10", kSubscribeRequestV10, 0},
        ValidateCase{"SubscribeControlChannel", with(kSubscribeRequestV10, {{10, {0x00, 0x00}}}), 7},
        ValidateCase{"SubscribeEmptyNameAsWrittenV11", sized(with(head(0x1100, 25, 0x0310, 0), {{10, {0x04}}}), 25), 0},
        ValidateCase{"SubscribeEmptyNameAsWrittenV10", sized(with(head(0x1000, 23, 0x0311, 0), {{10, {0x03}}}), 23), 0},
        ValidateCase{"SubscribeV11TooShort", sized(with(head(0x1100, 15, 0x0310, 0), {{10, {0x01}}}), 15), 4},
        ValidateCase{"SubscribeNameWithoutNul",
                     with(sized(head(0x1100, 46, 0x0310, 0), 46), {{10, {0x01, 0x00}}, {14, Bytes(32, 'n')}}), 7},
        ValidateCase{"SendControlMessage",
                     with(sized(head(0x1200, 78, 0x0400, 0), 78), {{52, {0xff, 0xff, 0x00, 0x1a}}}), 0},
        ValidateCase{
            "SendControlMessageTargetWithoutNul",
            with(sized(head(0x1200, 78, 0x0400, 0), 78), {{20, Bytes(32, 't')}, {52, {0xff, 0xff, 0x00, 0x1a}}}), 7},
        ValidateCase{"SendControlMessageEmbeddedSizeDisagrees",
                     with(sized(head(0x1200, 78, 0x0400, 0), 78), {{52, {0xff, 0xff, 0x00, 0x1b}}}), 7},
        ValidateCase{"SendMonitoringMessage",
                     with(sized(head(0x1200, 39, 0x0400, 0), 39), {{10, {0x03, 0x00}}, {12, {0xff, 0xff, 0x00, 0x1b}}}),
                     0},
        ValidateCase{"SendMessageChannelType5",
                     with(sized(head(0x1200, 39, 0x0400, 0), 39), {{10, {0x05, 0x00}}, {12, {0xff, 0xff, 0x00, 0x1b}}}),
                     7},
        ValidateCase{"SendMessageBelow36", sized(head(0x1200, 35, 0x0400, 0), 35), 4}),
    CaseName());

// The networks event is measured with the fixed record size of its version: 16 + 3 * 36 = 124
// passes although its record size and offset words are zero. A connect response is measured with
// the record size and offset it states. In "ChannelMessageEmbeddedAbove1472" the sizes agree, 16 +
// 1480 = 1496, so the limit on the embedded message is what refuses it.
INSTANTIATE_TEST_SUITE_P(
    ResponsesAndEvents, IpcValidate,
    testing::Values(
        ValidateCase{"ConnectResponseV12", connect_response(1, 36, 316, 352), 0},
        ValidateCase{"ConnectResponseV12BelowFixedPart", sized(head(0x1200, 315, 0x0100, 1), 315), 4},
        ValidateCase{"ConnectResponseV12CountDisagrees", connect_response(2, 36, 316, 352), 7},
        // 316 + 2 * 0x8000 is 316 only when the sum wraps at 16 bits.
        ValidateCase{"ConnectResponseV12SizeSumWrapsAt16Bits", connect_response(2, 0x8000, 316, 316), 7},
        ValidateCase{"ConnectResponseV11", with(sized(head(0x1100, 144, 0x0100, 1), 144), {{54, {0x01, 0x00}}}), 0},
        ValidateCase{"ConnectResponseV11CountDisagrees",
                     with(sized(head(0x1100, 144, 0x0100, 1), 144), {{54, {0x02, 0x00}}}), 7},
        ValidateCase{"ConnectAsEvent", sized(head(0x1200, 352, 0x0100, 2), 352), 6},
        ValidateCase{"RegisterResponseWithRegistrationEchoed", sized(head(0x1200, 16, 0x0300, 1), 16), 4},
        ValidateCase{"RegisterResponseBareHead", head(0x1200, 10, 0x0300, 1), 0},
        ValidateCase{"SubscribeResponseBareHead", head(0x1200, 10, 0x0310, 1), 0},
        ValidateCase{"SubscribeResponseOneRecordV11", with(sized(head(0x1100, 88, 0x0310, 1), 88), {{10, {0x01}}}), 0},
        ValidateCase{"SubscribeResponseRecordsDisagree", with(sized(head(0x1100, 88, 0x0310, 1), 88), {{10, {0x02}}}),
                     4},
        ValidateCase{"UnsubscribeResponseWithBody", with(sized(head(0x1100, 88, 0x0311, 1), 88), {{10, {0x01}}}), 4},
        ValidateCase{"NetworksChangedV12ThreeNetworks", with(sized(head(0x1200, 124, 0x0500, 2), 124), {{10, {0x03}}}),
                     0},
        ValidateCase{"NetworksChangedV10", with(sized(head(0x1000, 100, 0x0500, 2), 100), {{10, {0x01}}}), 0},
        ValidateCase{"NetworksChangedV12CountDisagrees", with(sized(head(0x1200, 52, 0x0500, 2), 52), {{10, {0x02}}}),
                     7},
        ValidateCase{"NetworksChangedAsResponse", sized(head(0x1200, 16, 0x0500, 1), 16), 6},
        ValidateCase{"DeviceNameChanged", sized(head(0x1200, 42, 0x0501, 2), 42), 0},
        ValidateCase{"DeviceNameChangedShort", sized(head(0x1200, 41, 0x0501, 2), 41), 4},
        ValidateCase{"DnsDomainNameChanged", sized(head(0x1200, 266, 0x0502, 2), 266), 0},
        ValidateCase{"ChannelMessage", kChannelMessageEvent, 0},
        ValidateCase{"ChannelMessageEmbeddedSizeDisagrees", with(kChannelMessageEvent, {{18, {0x00, 0x1b}}}), 7},
        ValidateCase{"ChannelMessageBelow40", sized(head(0x1200, 39, 0x0510, 2), 39), 4},
        ValidateCase{"ChannelMessageAsRequest", with(kChannelMessageEvent, {{8, {0x00}}}), 6},
        // A message no channel could carry: 24 + 1456 bytes.
        ValidateCase{"ChannelMessageEmbeddedAbove1472",
                     with(sized(head(0x1200, 1496, 0x0510, 2), 1496), {{18, {0x05, 0xc8}}}), 7},
        ValidateCase{"NamedChannelMessage",
                     concat(with(sized(head(0x1200, 76, 0x0511, 2), 48), {{16, text("amp")}}), kMessage), 0},
        ValidateCase{"NamedChannelMessageBelow72", sized(head(0x1200, 71, 0x0511, 2), 71), 4},
        ValidateCase{"LegacyAddresses", with(sized(head(0x1200, 44, 0x0520, 2), 44), {{14, {0x01}}, {16, {0x01}}}), 0},
        ValidateCase{"LegacyAddressesCountsDisagree",
                     with(sized(head(0x1200, 44, 0x0520, 2), 44), {{14, {0x01}}, {16, {0x02}}}), 7},
        ValidateCase{"SubscriptionsChangedV10", with(sized(head(0x1000, 60, 0x0521, 2), 60), {{10, {0x01}}}), 0},
        ValidateCase{"SubscriptionsChangedCountDisagrees", with(sized(head(0x1000, 60, 0x0521, 2), 60), {{10, {0x02}}}),
                     4},
        ValidateCase{"SubscriptionsChangedTooShortForCount", sized(head(0x1000, 11, 0x0521, 2), 11), 4}),
    CaseName());

TEST(IpcValidateDeviceName, NeedsANulWithinThe32Bytes)
{
    // Longer than a device name, so that name[32], the first byte beyond the 32, is still inside
    // the array. The NUL is first put in the last allowed place and then one further.
    char name[40];
    memset(name, 'a', sizeof(name));
    name[31] = '\0';
    EXPECT_TRUE(voduzo_ipc_validate_device_name(name));
    name[31] = 'a';
    name[32] = '\0';
    EXPECT_FALSE(voduzo_ipc_validate_device_name(name));
    EXPECT_FALSE(voduzo_ipc_validate_device_name(nullptr));
}

// ---- readers ----

TEST(IpcReadConnectResponse, From0x1200TakesEveryFieldAndTheNetworkRecords)
{
    const Bytes response = image(352, {{0, {0x00, 0x12, 0x60, 0x01, 0x07, 0x00, 0x00, 0x01, 0x01, 0x00}},
                                       {10, {0x05, 0x00}},
                                       {12, text("dev")},
                                       {44, text("d.example")},
                                       {300, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
                                       {308, {0x04, 0x03}},
                                       {310, {0x01, 0x00, 0x24, 0x00, 0x3c, 0x01}},
                                       {316, kNetworkA_1_2_0}});
    // The reader takes no length, so it has to rely on the size field. Comparing that field with
    // the bytes received is the validator's work, which is why a datagram is validated before it's
    // read.
    ASSERT_EQ(voduzo_ipc_validate(response.data(), 352), 0);
    uint16_t flags = 0;
    char name[32];
    char domain[256];
    zerva_instance_id id = {};
    voduzo_networks networks;
    // Filled with junk so that the check of the second slot proves the reader cleared it, instead
    // of finding a zero that was there before.
    memset(&networks, 0xEE, sizeof(networks));
    ASSERT_EQ(voduzo_ipc_read_connect_response(response.data(), &flags, name, domain, &id, &networks),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(flags, 5);
    EXPECT_STREQ(name, "dev");
    EXPECT_STREQ(domain, "d.example");
    EXPECT_TRUE(voduzo_instance_id_equals(&id, &kId));
    ASSERT_EQ(networks.count, 1);
    const voduzo_network expected = network_a();
    EXPECT_EQ(networks.networks[0].interface_index, expected.interface_index);
    EXPECT_EQ(networks.networks[0].flags, expected.flags);
    EXPECT_EQ(networks.networks[0].link_up, 1u);
    EXPECT_EQ(memcmp(networks.networks[0].mac, expected.mac, 6), 0);
    EXPECT_EQ(networks.networks[0].link_speed, 1000u);
    // Both sides are in network order; the reader hands the four bytes on without swapping them.
    EXPECT_EQ(networks.networks[0].address, expected.address);
    EXPECT_EQ(networks.networks[0].netmask, expected.netmask);
    EXPECT_EQ(networks.networks[0].gateway, expected.gateway);
    EXPECT_EQ(networks.networks[0].dns_server, expected.dns_server);
    EXPECT_STREQ(networks.networks[0].name, "");
    // The second slot is cleared, not left as it was.
    EXPECT_EQ(networks.networks[1].interface_index, 0u);
}

TEST(IpcReadConnectResponse, Version0x1100Uses88ByteRecordsAndHasNoDomain)
{
    // Bytes 10 and 11 hold 0x7777 where version 0x1200 has its flags, and the record has a
    // non-empty name. Neither may reach the caller at 0x1100: the flags come back as 0 and the
    // network name as empty.
    const Bytes response = image(144, {{0, {0x00, 0x11, 0x90, 0x00, 0x09, 0x00, 0x00, 0x01, 0x01, 0x00}},
                                       {10, {0x77, 0x77}},
                                       {12, text("dev")},
                                       {44, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
                                       {52, {0x04, 0x03}},
                                       {54, {0x01, 0x00}},
                                       {56, text("eth-name-not-carried")},
                                       {56 + 64, kNetworkA_1_0_0_Tail}});
    ASSERT_EQ(voduzo_ipc_validate(response.data(), 144), 0);
    uint16_t flags = 0xFFFF;
    char name[32];
    char domain[256];
    // Without a terminator in the array, the empty domain expected below can come from the reader
    // alone.
    memset(domain, 'z', sizeof(domain));
    zerva_instance_id id = {};
    voduzo_networks networks;
    ASSERT_EQ(voduzo_ipc_read_connect_response(response.data(), &flags, name, domain, &id, &networks),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(flags, 0);
    EXPECT_STREQ(name, "dev");
    EXPECT_STREQ(domain, "");
    EXPECT_TRUE(voduzo_instance_id_equals(&id, &kId));
    ASSERT_EQ(networks.count, 1);
    EXPECT_EQ(networks.networks[0].interface_index, 7u);
    EXPECT_EQ(networks.networks[0].address, ip("192.168.1.20"));
    EXPECT_EQ(networks.networks[0].netmask, ip("255.255.255.0"));
    // The 88-byte record has no flags, gateway or dns server, so the reader has to supply zeros;
    // the struct itself was declared without values.
    EXPECT_EQ(networks.networks[0].flags, 0u);
    EXPECT_EQ(networks.networks[0].gateway, 0u);
    EXPECT_STREQ(networks.networks[0].name, "");
}

TEST(IpcReadConnectResponse, RecordsSmallerThan36BytesLeaveTheNetworksZero)
{
    // 316 + 32 = 348 agrees with the count, so the validator has no objection. The record is too
    // short for the 36 bytes a network needs, so the reader skips its content.
    Bytes response = connect_response(1, 32, 316, 348);
    response = with(response, {{316, Bytes(32, 0x5a)}});
    ASSERT_EQ(voduzo_ipc_validate(response.data(), 348), 0);
    voduzo_networks networks;
    // Outputs the caller doesn't want may be null; the networks are still filled in.
    ASSERT_EQ(voduzo_ipc_read_connect_response(response.data(), nullptr, nullptr, nullptr, nullptr, &networks),
              HAL_ERROR_SUCCESS);
    // The count still says 1, so a caller finds one network whose fields are zero. A count above
    // zero alone doesn't prove that there is network data.
    EXPECT_EQ(networks.count, 1);
    EXPECT_EQ(networks.networks[0].interface_index, 0u);
    EXPECT_EQ(networks.networks[0].address, 0u);
}

TEST(IpcReadConnectResponse, FollowsTheRecordSizeAndOffsetItNames)
{
    // Two 40-byte records from offset 320 (4 bytes the service left free).
    Bytes response = connect_response(2, 40, 320, 400);
    // The last field overwrites the first byte of the second record, turning its interface index
    // from 7 into 9. That only works because with() applies the fields in order.
    response = with(response, {{320, kNetworkA_1_2_0}, {360, kNetworkA_1_2_0}, {360, {0x09}}});
    ASSERT_EQ(voduzo_ipc_validate(response.data(), 400), 0);
    voduzo_networks networks;
    ASSERT_EQ(voduzo_ipc_read_connect_response(response.data(), nullptr, nullptr, nullptr, nullptr, &networks),
              HAL_ERROR_SUCCESS);
    ASSERT_EQ(networks.count, 2);
    EXPECT_EQ(networks.networks[0].interface_index, 7u);
    EXPECT_EQ(networks.networks[1].interface_index, 9u);
    // The dns server ends the 36 known bytes of a record. Finding it right in the second one shows
    // that the reader advanced by the stated 40 bytes rather than by 36.
    EXPECT_EQ(networks.networks[1].dns_server, ip("192.168.1.2"));
}

TEST(IpcReadConnectResponse, NamesWithoutNulAreCutAndTerminated)
{
    Bytes response = connect_response(0, 36, 316, 316);
    response = with(response, {{12, Bytes(32, 'N')}, {44, Bytes(256, 'D')}});
    // In a response a name without a NUL isn't a fault, whereas the same in a connect request
    // gives 7. The readers therefore have to terminate names themselves.
    ASSERT_EQ(voduzo_ipc_validate(response.data(), 316), 0);
    char name[32];
    char domain[256];
    ASSERT_EQ(voduzo_ipc_read_connect_response(response.data(), nullptr, name, domain, nullptr, nullptr),
              HAL_ERROR_SUCCESS);
    // 32 bytes arrive and 31 are kept, since the last byte of the caller's array is needed for the
    // NUL; likewise 255 of 256 for the domain.
    EXPECT_EQ(std::string(name), std::string(31, 'N'));
    EXPECT_EQ(std::string(domain), std::string(255, 'D'));
}

TEST(IpcReadNetworksChanged, KeepsAtMostTwoNetworks)
{
    // Three 36-byte records at 16, 52 and 88. Their interface indexes are patched to 7, 8 and 9,
    // so the test can tell which two were kept.
    Bytes event = with(sized(head(0x1200, 124, 0x0500, 2), 124), {{10, {0x03, 0x00, 0x24, 0x00, 0x10, 0x00}},
                                                                  {16, kNetworkA_1_2_0},
                                                                  {52, kNetworkA_1_2_0},
                                                                  {52, {0x08}},
                                                                  {88, kNetworkA_1_2_0},
                                                                  {88, {0x09}}});
    ASSERT_EQ(voduzo_ipc_validate(event.data(), 124), 0);
    voduzo_networks networks;
    ASSERT_EQ(voduzo_ipc_read_networks_changed(event.data(), &networks), HAL_ERROR_SUCCESS);
    // The count is lowered along with the records, so a loop up to it stays inside the two slots
    // of the struct.
    ASSERT_EQ(networks.count, 2);
    EXPECT_EQ(networks.networks[0].interface_index, 7u);
    EXPECT_EQ(networks.networks[1].interface_index, 8u);
}

TEST(IpcReadNetworksChanged, ARecordOffsetOutsideTheDatagramIsRefused)
{
    // The size agrees with one record, but the event puts it at offset 40.
    Bytes event = with(sized(head(0x1200, 52, 0x0500, 2), 52), {{10, {0x01, 0x00, 0x24, 0x00, 0x28, 0x00}}});
    ASSERT_EQ(voduzo_ipc_validate(event.data(), 52), 0);
    voduzo_networks networks;
    memset(&networks, 0xEE, sizeof(networks));
    // Offset 40 plus 36 bytes ends at 76, beyond the 52 the datagram has. The validator accepts
    // the event, so this bound is held by the reader alone and must stay there.
    EXPECT_EQ(voduzo_ipc_read_networks_changed(event.data(), &networks), HAL_ERROR_INVALIDDATA);
    // The count is zero even after a refusal, so a caller that loops over the networks without
    // checking the error sees none.
    EXPECT_EQ(networks.count, 0);
}

TEST(IpcReadNames, EventNamesWithoutNulAreCutAndTerminated)
{
    const Bytes renamed = with(sized(head(0x1200, 42, 0x0501, 2), 42), {{10, Bytes(32, 'R')}});
    char name[32];
    ASSERT_EQ(voduzo_ipc_read_zerva_device_name_changed(renamed.data(), name), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), std::string(31, 'R'));

    const Bytes domain_event = with(sized(head(0x1200, 266, 0x0502, 2), 266), {{10, Bytes(256, 'd')}});
    char domain[256];
    ASSERT_EQ(voduzo_ipc_read_dns_domain_name_changed(domain_event.data(), domain), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(domain), std::string(255, 'd'));

    // The head states 76, but the first part is cut to 48 bytes; the 28 bytes of kMessage supply
    // the rest. With no NUL in the source name, the next byte in the datagram already belongs to
    // the message.
    const Bytes named =
        concat(with(sized(head(0x1200, 76, 0x0511, 2), 48), {{10, {0x02}}, {16, Bytes(32, 'S')}}), kMessage);
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    char source[32];
    const voduzo_message_head* message = nullptr;
    ASSERT_EQ(voduzo_ipc_read_named_channel_message(named.data(), &channel_type, &direction, source, &message),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(source), std::string(31, 'S'));
    EXPECT_EQ(channel_type, 2);
    // Read from the embedded head, where the size is big-endian: 00 1c is 28, the 24-byte head and
    // four body bytes.
    EXPECT_EQ(voduzo_message_head_get_size(message), 28);
}

TEST(IpcReadRequests, RegisterAndSubscribeFields)
{
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    uint16_t port = 0xFFFF;
    ASSERT_EQ(voduzo_ipc_read_register(kRegisterRequestV12.data(), &channel_type, &direction, &port),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(channel_type, 1);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(port, 12345);

    const Bytes register_v10 = {0x00, 0x10, 0x0e, 0x00, 0x05, 0x00, 0x00, 0x03, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
    // Reset to a value that differs from the expected 0, so the next check proves that the reader
    // wrote the port though the datagram has none.
    port = 0xFFFF;
    ASSERT_EQ(voduzo_ipc_read_register(register_v10.data(), &channel_type, &direction, &port), HAL_ERROR_SUCCESS);
    EXPECT_EQ(port, 0);

    const char* name = nullptr;
    ASSERT_EQ(voduzo_ipc_read_subscribe_request(kSubscribeRequestV10.data(), &channel_type, &name, &port),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(channel_type, 2);
    EXPECT_STREQ(name, "mixer");
    // The name is not copied: the pointer leads into the datagram, so it's good just as long as
    // that buffer lives and stays unchanged. It also has to be terminated there, which the
    // validator checks.
    EXPECT_EQ(name, reinterpret_cast<const char*>(kSubscribeRequestV10.data() + 12));
    EXPECT_EQ(port, 0);

    const Bytes subscribe_v11 = image(30, {{0, {0x00, 0x11, 0x1e, 0x00, 0x06, 0x00, 0x10, 0x03, 0x00, 0x00}},
                                           {10, {0x01, 0x00, 0x34, 0x12}},
                                           {14, text("mixer")}});
    // From 0x1100 on the port lies at 12 and pushes the name to 14. Reading with the older offsets
    // would take the port's bytes for the start of the name.
    ASSERT_EQ(voduzo_ipc_read_subscribe_request(subscribe_v11.data(), &channel_type, &name, &port), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(name, "mixer");
    EXPECT_EQ(port, 0x1234);
}

TEST(IpcReadSubscriptions, RecordBelow0x1100BecomesAnRxEntryWithPortZero)
{
    const Bytes event = image(60, {{0, {0x00, 0x10, 0x3c, 0x00, 0x01, 0x00, 0x21, 0x05, 0x02, 0x00}},
                                   {10, {0x01, 0x00}},
                                   {12, {0x01, 0x00, 0x03, 0x00}},
                                   {16, text("desk")},
                                   {48, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x04, 0x03}},
                                   {58, {0x11, 0x00}}});
    ASSERT_EQ(voduzo_ipc_validate(event.data(), 60), 0);
    uint16_t direction = 0;
    uint16_t count = 0;
    ASSERT_EQ(voduzo_ipc_read_subscription_changes(event.data(), &direction, &count), HAL_ERROR_SUCCESS);
    // The older event has no direction field, as its first record starts right behind the count at
    // offset 12. The reader reports rx for it.
    EXPECT_EQ(direction, VODUZO_CHANNEL_DIRECTION_RX);
    EXPECT_EQ(count, 1);
    voduzo_client_subscription entry;
    ASSERT_EQ(voduzo_ipc_read_subscription_change(event.data(), 0, &entry), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_client_subscription_get_channel_type(&entry), 3);
    EXPECT_STREQ(voduzo_client_subscription_get_device_name(&entry), "desk");
    EXPECT_EQ(voduzo_client_subscription_get_port(&entry), 0);
    EXPECT_EQ(voduzo_client_subscription_get_rxstatus(&entry), VODUZO_RXSTATUS_UNICAST);
    ASSERT_NE(voduzo_client_subscription_get_instance_id(&entry), nullptr);
    EXPECT_TRUE(voduzo_instance_id_equals(voduzo_client_subscription_get_instance_id(&entry), &kId));
    // Bit 0 of the record's first word is set and bit 1 isn't, so there is an instance id but no
    // address list. Callers have to expect null from either getter.
    EXPECT_EQ(voduzo_client_subscription_get_addresses(&entry), nullptr);

    // Indexes run from 0 to count - 1; the index equal to the count is already refused.
    EXPECT_EQ(voduzo_ipc_read_subscription_change(event.data(), 1, &entry), HAL_ERROR_INVALIDPARAMETER);
}

TEST(IpcReadSubscriptions, AddressesFromTheServiceAreClampedToTwoSlots)
{
    const Bytes event = image(88, {{0, {0x00, 0x11, 0x58, 0x00, 0x01, 0x00, 0x21, 0x05, 0x02, 0x00}},
                                   {10, {0x01, 0x00, 0x00, 0x00}},
                                   {16, {0x02, 0x00, 0x01, 0x00}},
                                   {20, text("tx-peer")},
                                   {64, {0x39, 0x30}},
                                   // count 9, mask 0xffff
                                   {68, {0x09, 0x00, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x01, 0x10, 0x27,
                                         0x00, 0x00, 0x7f, 0x00, 0x00, 0x02, 0x11, 0x27, 0x00, 0x00}}});
    ASSERT_EQ(voduzo_ipc_validate(event.data(), 88), 0);
    // Starts at 9 so that a direction of tx must have come from the datagram's zero at offset 12.
    uint16_t direction = 9;
    uint16_t count = 0;
    ASSERT_EQ(voduzo_ipc_read_subscription_changes(event.data(), &direction, &count), HAL_ERROR_SUCCESS);
    EXPECT_EQ(direction, VODUZO_CHANNEL_DIRECTION_TX);
    voduzo_client_subscription entry;
    ASSERT_EQ(voduzo_ipc_read_subscription_change(event.data(), 0, &entry), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_client_subscription_get_port(&entry), 12345);
    // The record's first word is 2: addresses are there, the instance id is not. The id bytes in
    // the record are left unread as far as the caller can see.
    EXPECT_EQ(voduzo_client_subscription_get_instance_id(&entry), nullptr);
    const voduzo_endpoint_addresses* addresses = voduzo_client_subscription_get_addresses(&entry);
    ASSERT_NE(addresses, nullptr);
    EXPECT_EQ(addresses->count, 2);
    // The count drops from 9 to 2, and the mask from 0xffff to 3, so no bit is left for a slot
    // that doesn't exist. A loop driven by either value stays inside entries.
    EXPECT_EQ(addresses->mask, 3);
    EXPECT_EQ(addresses->entries[1].address, ip("127.0.0.2"));
    EXPECT_EQ(addresses->entries[1].port, 10001);
}

TEST(IpcReadLegacy, TakesAtMostTwoAddressesAndSetsTheirMask)
{
    // One subscription with 3 addresses.
    const Bytes event =
        image(60, {{0, {0x00, 0x12, 0x3c, 0x00, 0x01, 0x00, 0x20, 0x05, 0x02, 0x00}},
                   {10, {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00}},
                   {20, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x06, 0x05, 0x03, 0x00, 0x24, 0x00}},
                   {36, {0x0a, 0x00, 0x00, 0x01, 0xe8, 0x03}},
                   {44, {0x0a, 0x00, 0x00, 0x02, 0xe9, 0x03}},
                   {52, {0x0a, 0x00, 0x00, 0x03, 0xea, 0x03}}});
    ASSERT_EQ(voduzo_ipc_validate(event.data(), 60), 0);
    voduzo_subscription_info info;
    ASSERT_EQ(voduzo_ipc_legacy_read_subscription_address(event.data(), 0, &info), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(voduzo_instance_id_equals(&info.id, &kOtherId));
    EXPECT_EQ(info.addresses.count, 2);
    // The older format has no mask on the wire. The reader makes one from the slots it filled: two
    // addresses give bits 0 and 1, or 3.
    EXPECT_EQ(info.addresses.mask, 3);
    EXPECT_EQ(info.addresses.entries[0].address, ip("10.0.0.1"));
    // The second address lies at 36 + 8 = 44, where e9 03 in its port field is 1001. The third, at
    // 52, is dropped.
    EXPECT_EQ(info.addresses.entries[1].port, 1001);
    EXPECT_EQ(voduzo_ipc_legacy_read_subscription_address(event.data(), 1, &info), HAL_ERROR_INVALIDPARAMETER);
}

struct LegacyOffsetCase {
    const char* name;
    // Measured from the start of the datagram, not from the record.
    uint16_t offset;
    hal_error expected;
};

class IpcReadLegacyOffsets : public testing::TestWithParam<LegacyOffsetCase> {};

// The size agrees with the counts, so the validator passes; where each
// record's addresses lie is the record's own word and is checked on reading.
TEST_P(IpcReadLegacyOffsets, AddressesMustLieBehindTheRecordsAndInsideTheDatagram)
{
    const LegacyOffsetCase& c = GetParam();
    // One 16-byte record from 20 to 36 and one 8-byte address from 36 to 44. The record's last
    // used word is the offset under test; the rest stays the same in each case.
    const Bytes event = image(44, {{0, {0x00, 0x12, 0x2c, 0x00, 0x01, 0x00, 0x20, 0x05, 0x02, 0x00}},
                                   {10, {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}},
                                   {20,
                                    {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x06, 0x05, 0x01, 0x00,
                                     static_cast<uint8_t>(c.offset), static_cast<uint8_t>(c.offset >> 8)}},
                                   {36, {0x0a, 0x00, 0x00, 0x01, 0xe8, 0x03}}});
    ASSERT_EQ(voduzo_ipc_validate(event.data(), 44), 0);
    // The block is exactly as long as the datagram, so a read beyond it leaves the allocation,
    // where a memory checker such as AddressSanitizer can report it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[event.size()]);
    memcpy(exact.get(), event.data(), event.size());
    voduzo_subscription_info info;
    // The filler proves that a refused read sets the address count to zero itself.
    memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(voduzo_ipc_legacy_read_subscription_address(exact.get(), 0, &info), c.expected);
    if (c.expected != HAL_ERROR_SUCCESS) {
        EXPECT_EQ(info.addresses.count, 0);
    }
}

// An address takes 8 bytes, so 36 + 8 = 44 just fits and 37 + 8 = 45 is one too many. Offsets 20
// and 0 would fit the length, but there the record or the head would be read as an address, so the
// lower bound is needed as well.
INSTANTIATE_TEST_SUITE_P(Offsets, IpcReadLegacyOffsets,
                         testing::Values(LegacyOffsetCase{"RightBehindTheRecords", 36, HAL_ERROR_SUCCESS},
                                         LegacyOffsetCase{"OneBytePastTheFit", 37, HAL_ERROR_INVALIDDATA},
                                         LegacyOffsetCase{"PastTheEnd", 40, HAL_ERROR_INVALIDDATA},
                                         LegacyOffsetCase{"FarPastTheEnd", 0xFFF0, HAL_ERROR_INVALIDDATA},
                                         LegacyOffsetCase{"InsideTheRecords", 20, HAL_ERROR_INVALIDDATA},
                                         LegacyOffsetCase{"InsideTheHead", 0, HAL_ERROR_INVALIDDATA}),
                         CaseName());

// ---- statuses and opcodes ----

TEST(IpcStatuses, MapToHalErrorsAndBack)
{
    // Several statuses share an error: 4 to 7 all become HAL_ERROR_INVALIDDATA, so the exact fault
    // is lost once a status has been converted. Values from 12 on become HAL_ERROR_SYSTEM and have
    // no text, so the string function returns nullptr and its callers must handle that.
    const struct {
        uint16_t status;
        hal_error error;
        const char* text;
    } rows[] = {
        {0, HAL_ERROR_SUCCESS, "Request"},
        {1, HAL_ERROR_SUCCESS, "Response"},
        {2, HAL_ERROR_SUCCESS, "Event"},
        {3, HAL_ERROR_VERSION, "Invalid version"},
        {4, HAL_ERROR_INVALIDDATA, "Invalid size"},
        {5, HAL_ERROR_INVALIDDATA, "Invalid opcode"},
        {6, HAL_ERROR_INVALIDDATA, "Invalid status"},
        {7, HAL_ERROR_INVALIDDATA, "Invalid data"},
        {8, HAL_ERROR_SYSTEM, "Internal error"},
        {9, HAL_ERROR_NOTSUPPORTED, "Not Supported"},
        {10, HAL_ERROR_TIMEDOUT, "Timeout"},
        {11, HAL_ERROR_INVALIDSTATE, "Invalid State"},
        {12, HAL_ERROR_SYSTEM, nullptr},
        {0xFFFF, HAL_ERROR_SYSTEM, nullptr},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(voduzo_ipc_status_to_error(row.status), row.error) << row.status;
        if (row.text == nullptr) {
            EXPECT_EQ(voduzo_ipc_status_to_string(row.status), nullptr) << row.status;
        } else {
            EXPECT_STREQ(voduzo_ipc_status_to_string(row.status), row.text) << row.status;
        }
    }

    // The second argument matters for success alone: it's handed back, so a response stays 1 and
    // an event stays 2. For a failure the error picks the status. The mapping isn't the inverse of
    // the one above: HAL_ERROR_VERSION comes from 3 but goes back as 8.
    const struct {
        hal_error error;
        uint16_t status_in;
        uint16_t expected;
    } reverse[] = {
        {HAL_ERROR_SUCCESS, 1, 1},     {HAL_ERROR_SUCCESS, 2, 2},       {HAL_ERROR_INVALIDPARAMETER, 1, 7},
        {HAL_ERROR_INVALIDDATA, 1, 7}, {HAL_ERROR_INVALIDSTATE, 1, 11}, {HAL_ERROR_NOTSUPPORTED, 1, 9},
        {HAL_ERROR_TIMEDOUT, 1, 10},   {HAL_ERROR_SYSTEM, 1, 8},        {HAL_ERROR_NOMEMORY, 1, 8},
        {HAL_ERROR_VERSION, 1, 8},
    };
    for (const auto& row : reverse)
        EXPECT_EQ(voduzo_ipc_status_from_error(row.error, row.status_in), row.expected) << row.error;
}

TEST(IpcOpcodes, NameEveryOpcodeOfTheTableAndNoOther)
{
    const struct {
        uint16_t opcode;
        const char* text;
    } rows[] = {
        {0x0000, "NULL"},
        {0x0100, "Connect"},
        {0x0101, "Disconnect"},
        {0x0200, "Set Zerva Device Name"},
        {0x0210, "SET_REMOTE_CONTROL_ALLOWED"},
        {0x0300, "Register"},
        {0x0301, "Deregister"},
        {0x0310, "Subscribe"},
        {0x0311, "Unsubscribe"},
        {0x0320, "Enable Tx Metering"},
        {0x0321, "Disable Tx Metering"},
        {0x0400, "Send Message"},
        {0x0500, "Networks Changed"},
        {0x0501, "Zerva Device Name Changed"},
        {0x0502, "DNS_DOMAIN_NAME_CHANGED"},
        {0x0510, "Channel Message"},
        {0x0511, "Named Channel Message"},
        {0x0520, "Legacy Metering Addresses"},
        {0x0521, "Subscriptions Changed"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(voduzo_ipc_opcode_to_string(row.opcode), row.text) << row.opcode;
    // 0x0102 lies right behind a known opcode, so a lookup by range or by the high byte alone
    // would be found out here.
    EXPECT_EQ(voduzo_ipc_opcode_to_string(0x0102), nullptr);
    EXPECT_EQ(voduzo_ipc_opcode_to_string(0xFFFF), nullptr);
}

// ---- text dump ----

class LogCapture {
public:
    LogCapture() : log_(hal_log_new()), stream_(tmpfile())
    {
        // The lowest threshold is opened so that the level passed by a test doesn't filter its
        // lines, and timestamps are switched off because the dumps are compared as whole texts.
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_VERBOSE);
        hal_log_set_all_timestamping(log_, 0);
        hal_log_set_stream(log_, stream_);
    }
    ~LogCapture()
    {
        // The logger was given the stream, so it goes first; closing the stream before it would
        // leave the logger with a dead FILE pointer. Both belong to this object, so it must not be
        // copied.
        hal_log_delete(log_);
        fclose(stream_);
    }
    hal_logger* log() { return log_; }
    std::string Text()
    {
        std::string out;
        // The logger has just written to the same stream. C requires a repositioning call between
        // writing and reading, and rewind does that as well as going back to the first byte.
        // Reading ends at the end of the file, so one call returns all that was logged.
        rewind(stream_);
        char chunk[512];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof(chunk), stream_)) > 0)
            out.append(chunk, n);
        return out;
    }

private:
    hal_logger* log_;
    FILE* stream_;
};

struct DumpCase {
    const char* name;
    Bytes datagram;
    std::string expected;
};

class IpcDump : public testing::TestWithParam<DumpCase> {};

TEST_P(IpcDump, WritesTheHeadAndTheBodyLines)
{
    const DumpCase& c = GetParam();
    LogCapture capture;
    ASSERT_EQ(voduzo_ipc_log_message(capture.log(), HAL_LOGLEVEL_INFO, c.datagram.data(), "> "), HAL_ERROR_SUCCESS);
    // Compares the full text, so an extra line, a missing line break or a changed column fails as
    // well. The leading "Info" comes from the logger, and "> " is the prefix passed in.
    EXPECT_EQ(capture.Text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, IpcDump,
    testing::Values(
        DumpCase{"RegisterRequest", kRegisterRequestV12,
                 "Info > vers  =0x1200\n"
                 "Info > size  =0x0010\n"
                 "Info > seqnum=0x0004\n"
                 "Info > opcode=0x0300 (Register)\n"
                 "Info > status=0x0000 (Request)\n"
                 "Info > rx-metering/12345\n"},
        // Values outside the tables validate, so their texts must not be NULL.
        DumpCase{"UnknownOpcodeAndStatus", sized(head(0x1200, 10, 0x0777, 0x0030), 10),
                 "Info > vers  =0x1200\n"
                 "Info > size  =0x000a\n"
                 "Info > seqnum=0x0001\n"
                 "Info > opcode=0x0777 (\?\?\?)\n"
                 "Info > status=0x0030 (\?\?\?)\n"},
        DumpCase{"SubscribeRequestV10", kSubscribeRequestV10,
                 "Info > vers  =0x1000\n"
                 "Info > size  =0x001c\n"
                 "Info > seqnum=0x0031\n"
                 "Info > opcode=0x0310 (Subscribe)\n"
                 "Info > status=0x0000 (Request)\n"
                 "Info > status@mixer\n"},
        DumpCase{"SubscriptionsChangedV11",
                 image(88, {{0, {0x00, 0x11, 0x58, 0x00, 0x30, 0x00, 0x21, 0x05, 0x02, 0x00}},
                            {10, {0x01, 0x00, 0x01, 0x00, 0x00, 0x00}},
                            {16, {0x03, 0x00, 0x01, 0x00}},
                            {20, text("mixer")},
                            {52, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x04, 0x03}},
                            {62, {0x11, 0x00, 0x22, 0x22, 0x00, 0x00}},
                            {68, {0x01, 0x00, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x05, 0x90, 0x1f, 0x00, 0x00}}}),
                 "Info > vers  =0x1100\n"
                 "Info > size  =0x0058\n"
                 "Info > seqnum=0x0030\n"
                 "Info > opcode=0x0521 (Subscriptions Changed)\n"
                 "Info > status=0x0002 (Event)\n"
                 "Info > direction=rx num_subscriptions=1:\n"
                 "Info >   'metering@mixer/8738': status=unicast instance_id=0102030405060708/0304 "
                 "addresses=[10.0.0.5:8080]\n"},
        DumpCase{"SubscriptionRecordBelow0x1100LacksPortAndAddresses",
                 image(60, {{0, {0x00, 0x10, 0x3c, 0x00, 0x01, 0x00, 0x21, 0x05, 0x02, 0x00}},
                            {10, {0x01, 0x00}},
                            {12, {0x00, 0x00, 0x09, 0x00}},
                            {16, text("desk")},
                            {58, {0x55, 0x05}}}),
                 "Info > vers  =0x1000\n"
                 "Info > size  =0x003c\n"
                 "Info > seqnum=0x0001\n"
                 "Info > opcode=0x0521 (Subscriptions Changed)\n"
                 "Info > status=0x0002 (Event)\n"
                 "Info > direction=rx num_subscriptions=1:\n"
                 "Info >   '???@desk/[N/A]': status=??? instance_id=[N/A] addresses=[N/A]\n"},
        DumpCase{"ChannelMessageOfControl",
                 concat(with(head(0x1200, 44, 0x0510, 2), {{10, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}}}), kMessage),
                 "Info > vers  =0x1200\n"
                 "Info > size  =0x002c\n"
                 "Info > seqnum=0x0001\n"
                 "Info > opcode=0x0510 (Channel Message)\n"
                 "Info > status=0x0002 (Event)\n"
                 "Info > channel=control size=0x001c class=0x0010\n"},
        DumpCase{"SendControlMessage",
                 image(78, {{0, {0x00, 0x12, 0x4e, 0x00, 0x08, 0x00, 0x00, 0x04, 0x00, 0x00}},
                            {12, {0x05, 0x00, 0x00, 0x00, 0x90, 0xd0, 0x03, 0x00}},
                            {20, text("amp-1")},
                            {52, {0xff, 0xff, 0x00, 0x1a}}}),
                 "Info > vers  =0x1200\n"
                 "Info > size  =0x004e\n"
                 "Info > seqnum=0x0008\n"
                 "Info > opcode=0x0400 (Send Message)\n"
                 "Info > status=0x0000 (Request)\n"
                 "Info > channel=control timeout=5.250000 device_name=amp-1\n"
                 "Info > size=0x001a class=0xffff\n"},
        // A body that disagrees with the head is not read.
        DumpCase{"InvalidBodyIsNotDumped", with(kRegisterRequestV12, {{10, {0x09}}}),
                 "Info > vers  =0x1200\n"
                 "Info > size  =0x0010\n"
                 "Info > seqnum=0x0004\n"
                 "Info > opcode=0x0300 (Register)\n"
                 "Info > status=0x0000 (Request)\n"}),
    CaseName());

TEST(IpcDumpConnect, ResponseLinesCarryNoPrefix)
{
    Bytes buffer(VODUZO_IPC_MESSAGE_MAX, 0);
    ASSERT_EQ(voduzo_ipc_write_connect_response(buffer.data(), kConnectRequestRuvid.data(), 5, "dev", "d.example", &kId,
                                                &kOneNetwork),
              HAL_ERROR_SUCCESS);
    LogCapture capture;
    voduzo_ipc_log_message(capture.log(), HAL_LOGLEVEL_INFO, buffer.data(), "> ");
    // The five head lines have the "> " prefix, but the body lines of a connect response don't,
    // and the line for the network lacks the "Info" too. Anything that filters the log by prefix
    // will miss them. Size 0x0160 is 352, as in the writer case for this response.
    EXPECT_EQ(capture.Text(),
              "Info > vers  =0x1200\n"
              "Info > size  =0x0160\n"
              "Info > seqnum=0x0007\n"
              "Info > opcode=0x0100 (Connect)\n"
              "Info > status=0x0001 (Response)\n"
              "Info flags=0x0005\n"
              "Info zerva_device_name=dev\n"
              "Info dns_domain_name=d.example\n"
              "Info id=0102030405060708/0304\n"
              "Info networks=1:\n"
              "  0: 7 up/1000 00:1d:c1:aa:bb:cc addr:192.168.1.20 mask:255.255.255.0 gw:192.168.1.1 dns:192.168.1.2\n");
}

}  // namespace

}  // namespace voduzo_ipc_test
