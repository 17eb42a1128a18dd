// Component bodies of ruvip: every component is written byte for byte as the
// protocol lays it out and read back from those same bytes; short bodies from
// older peers decode with the missing parts cleared; list counts are lowered
// to the receiving device's limits; and malformed bodies are refused, or
// their optional parts skipped, without reading outside the received body.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "named_cases.h"
#include "ruvi_device.h"
#include "ruvip.h"
#include "ruvip_test_support.h"
#include "test_ruvi_support.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"

namespace ruvip_components_test {

using namespace ruvi_test;

namespace {

using namespace ruvip_test;

using named_cases::CaseName;
using named_cases::PrintTo;

constexpr uint16_t kVersion = 0x1000;

// A message about to be written, over a buffer that an earlier datagram left
// full of 0xff, so that every byte the writer leaves unset shows.
message_ptr new_event(ruvi_component_type_t type)
{
    // EXPECT is used in this helper because the ASSERT macros return without a value and so
    // compile only in functions returning void.
    message_ptr message = new_message();
    EXPECT_EQ(HAL_ERROR_SUCCESS, zgcp2_message_init_event(message.get(), kVersion, ruvip_component_to_opcode(type)));
    return message;
}

// A head-version-1 datagram as a receiver finds it.
message_ptr received(uint16_t opcode, uint16_t status, const Bytes& body)
{
    return received_datagram(0x0007, opcode, status, body);
}

// Wraps a body as an event of the given component. The opcode is derived from the type, so type
// must be one of the real components.
message_ptr received_component(ruvi_component_type_t type, const Bytes& body)
{
    return received(ruvip_component_to_opcode(type), ZGCP2_SC_EVENT, body);
}

// Reads a received body into the device's record of that component, as a
// receiver does with an event; the masks read come back in *masks.
hal_error read_body_into(ruvi_device* device, ruvi_component_type_t type, const Bytes& body,
                         ruvi_masks* masks = nullptr)
{
    // The data is tied to the device's own record before the read, so the decoded values end up in
    // the device and the tests can inspect them there afterwards.
    ruvi_component_data data{};
    const hal_error init = ruvi_component_data_init_device(&data, type, device);
    EXPECT_EQ(HAL_ERROR_SUCCESS, init);
    // Stops here after a failed set-up, since data would then have no record to read into. The
    // EXPECT above marks the test as failed but does not leave the function.
    if (init != HAL_ERROR_SUCCESS)
        return init;
    message_ptr message = received_component(type, body);
    // The limits passed are those of the same device that owns the record, because they bound how
    // many list entries the reader may store in it.
    const hal_error result = ruvip_read_component_data(message.get(), ruvi_device_get_limits(device), &data);
    // The masks are handed out even when the read fails; callers look at them only after checking
    // the result.
    if (masks != nullptr)
        *masks = data.masks;
    return result;
}

// Big-endian builders for bodies too long to spell out.
void put16(Bytes* bytes, uint16_t value)
{
    // The high byte goes first, so 647, which is 0x0287, is appended as 0x02 0x87.
    bytes->push_back(static_cast<uint8_t>(value >> 8));
    bytes->push_back(static_cast<uint8_t>(value));
}

void put32(Bytes* bytes, uint32_t value)
{
    put16(bytes, static_cast<uint16_t>(value >> 16));
    put16(bytes, static_cast<uint16_t>(value));
}

// Overwrites two bytes in place and leaves the length alone. Both positions must already exist,
// since the index is not checked. The offset counts from the start of the body, not in slots.
void set16(Bytes* bytes, size_t at, uint16_t value)
{
    (*bytes)[at] = static_cast<uint8_t>(value >> 8);
    (*bytes)[at + 1] = static_cast<uint8_t>(value);
}

bool masks_equal(const ruvi_masks& a, const ruvi_masks& b)
{
    // Compares member by member, so any padding in the struct has no influence on the result.
    return a.configs == b.configs && a.statuses == b.statuses && a.fields == b.fields;
}

// --- Records ------------------------------------------------------------------

void fill_base(ruvi_device* device)
{
    // The values are chosen to match kBaseBody: 8600 is 0x2198 there, and the host name "a" and
    // domain "xyz" have different lengths so that the fill after them shows. The secondary DNS
    // server stays unset on purpose, which is why the body ends with an empty address.
    ruvi_base* base = ruvi_device_get_base(device);
    base->config_flags = RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED;
    for (uint8_t i = 0; i < 8; ++i)
        base->instance_id.device_id.data[i] = static_cast<uint8_t>(i + 1);
    base->instance_id.process_id = 8600;
    strcpy(base->host_name, "a");
    strcpy(base->dns_domain_name, "xyz");
    base->address = sockaddr_of("10.0.0.1");
    base->netmask = sockaddr_of("255.255.255.0");
    base->primary_dns_server = sockaddr_of("10.0.0.53");
    base->gateway = sockaddr_of("10.0.0.254");
    base->voduzo_state = RUVI_VODUZO_STATE_VODUZO_CONNECTED;
}

// The PTP record without its device list. It is separate from fill_ptp because it is also what a
// reader should end up with when a body brings no list.
void fill_ptp_values(ruvi_device* device)
{
    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    ptp->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
    ptp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    ptp->servo_state = 2;
    ptp->unicast_port_state = 3;
    ptp->multicast_port_state = 4;
}

void fill_ptp(ruvi_device* device)
{
    fill_ptp_values(device);
    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    // Two devices with different address counts, so a reader that mixed up the records or their
    // address lists would be noticed.
    add_unicast_device(ptp, 319, 320, {"192.168.1.10", "192.168.1.11"});
    add_unicast_device(ptp, 1319, 1320, {"10.1.2.3"});
}

void fill_dhcp(ruvi_device* device)
{
    ruvi_dhcp* dhcp = ruvi_device_get_dhcp(device);
    dhcp->config_flags = RUVI_DHCP_CONFIG_ENABLED;
    dhcp->redundancy_mode = RUVI_REDUNDANCY_MODE_MASTER;
    dhcp->local_port = 647;
    dhcp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    dhcp->peer_address = ip("192.168.0.2");
    dhcp->subnet = ip("192.168.0.0");
    dhcp->netmask = ip("255.255.255.0");
    dhcp->dns_server = ip("192.168.0.1");
    dhcp->gateway = ip("192.168.0.254");
    dhcp->range_start = ip("192.168.0.100");
    dhcp->range_end = ip("192.168.0.200");
}

// The plain values without texts and subdomains, which is the record expected after reading
// kDnsFlagsOnlyBody.
void fill_dns_values(ruvi_device* device)
{
    ruvi_dns* dns = ruvi_device_get_dns(device);
    dns->config_flags = RUVI_DNS_CONFIG_ENABLED | RUVI_DNS_CONFIG_REDUNDANT;
    dns->subnet = ip("10.0.0.0");
    dns->netmask = ip("255.0.0.0");
    dns->peer_address = ip("10.0.0.2");
    dns->parent_address = ip("10.0.0.1");
    dns->redundancy_mode = RUVI_REDUNDANCY_MODE_SLAVE;
    dns->named_status = RUVI_DAEMON_STATUS_RUNNING;
    dns->dnsextd_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;
}

void fill_dns(ruvi_device* device)
{
    fill_dns_values(device);
    ruvi_dns* dns = ruvi_device_get_dns(device);
    strcpy(dns->domain_name, "ab");
    strcpy(dns->subdomain_root, "r");
    add_subdomain(dns, "s1", "ns", "10.9.0.1");
}

void fill_igmp(ruvi_device* device)
{
    ruvi_igmp* igmp = ruvi_device_get_igmp(device);
    igmp->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    igmp->version = 3;
    igmp->rate = 512;
    igmp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
}

void fill_carp(ruvi_device* device)
{
    ruvi_carp* carp = ruvi_device_get_carp(device);
    carp->config_flags = RUVI_CARP_CONFIG_ENABLED;
    carp->status_flags = RUVI_CARP_STATUS_MASTER;
    carp->virtual_host_id = 12;
    carp->advertisement_base = 1;
    carp->advertisement_skew = 100;
    carp->shared_address = ip("192.168.0.250");
    carp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
}

void fill_utils(ruvi_device* device)
{
    ruvi_utils* utils = ruvi_device_get_utils(device);
    utils->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED | RUVI_UTILS_CONFIG_TFTP_ENABLED;
    utils->sshd_status = RUVI_DAEMON_STATUS_RUNNING;
    utils->telnetd_status = RUVI_DAEMON_STATUS_STOPPED;
    utils->tftpd_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;
}

void fill_stats(ruvi_device* device)
{
    ruvi_stats* stats = ruvi_device_get_stats(device);
    stats->status_flags = RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD;
    stats->device_cpu_load = 37;
    // A negative temperature checks that the sign survives the 16-bit slot: -5 travels as 0xfffb.
    stats->device_temperature = -5;
    stats->device_uptime_secs = 86400;
    stats->rx_bytes_per_second = 1000000;
    stats->rx_packet_errors = 3;
    stats->tx_bytes_per_second = 2000000;
    stats->tx_packet_errors = 4;
    stats->num_dhcp_clients = 17;
    stats->num_dns_records = 42;
    stats->memory_used_kb = 65536;
}

// Every component filled, so that a reader is seen to clear what it does not set.
void fill_everything(ruvi_device* device)
{
    fill_base(device);
    fill_ptp(device);
    fill_dhcp(device);
    fill_dns(device);
    fill_igmp(device);
    fill_carp(device);
    fill_utils(device);
    fill_stats(device);
}

// --- Golden bodies --------------------------------------------------------------

const Bytes kBaseBody = {
    0x00, 0x0f,                                      // array16 of 15 slots
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // masks.configs, config flags, masks.statuses, 0
    0x01, 0xff,                                      // masks.fields
    0x00, 0x20, 0x21, 0x98,                          // device id at 32, process id 8600
    0x00, 0x28, 0x00, 0x2a,                          // host_name at 40, dns_domain_name at 42
    0x00, 0x30, 0x00, 0x38, 0x00, 0x40, 0x00, 0x48,  // address, netmask, primary DNS, gateway
    0x00, 0x07,                                      // voduzo_state
    0x00, 0x50,                                      // secondary DNS server at 80
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 32: device id
    'a',  0x00,                                      // 40: host_name
    'x',  'y',  'z',  0x00,                          // 42: dns_domain_name
    0x00, 0x00,                                      // 46: fill before an IPv4 address
    0x00, 0x02, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x01,  // 48: 10.0.0.1
    0x00, 0x02, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00,  // 56: 255.255.255.0
    0x00, 0x02, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x35,  // 64: 10.0.0.53
    0x00, 0x02, 0x00, 0x00, 0x0a, 0x00, 0x00, 0xfe,  // 72: 10.0.0.254
    0x00, 0x00,                                      // 80: no address
};

// An array16 starts with its count, and slot n, counted from 0, lies at byte 2 + 2 × n. The device
// list is therefore slot 9 at byte 20, and its value 22 is the first byte behind the root. Offsets
// are nested: the list points to device records, and each record points to its own addresses, all
// counted from the start of the body. The tests below patch these bytes by number, so changing the
// layout means changing them too.
const Bytes kPtpBody = {
    0x00, 0x0a,                                      // array16 of 10 slots
    0x00, 0x7f, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00,  // common slots
    0x00, 0x1f,                                      //
    0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04,  // daemon, servo, unicast port, multicast port
    0x00, 0x16,                                      // device list at 22
    0x00, 0x02, 0x00, 0x1c, 0x00, 0x2e,              // 22: two devices, at 28 and 46
    0x00, 0x04, 0x01, 0x3f, 0x01, 0x40,              // 28: ports 319 and 320
    0x00, 0x02, 0x00, 0x26,                          //     two addresses at 38
    0xc0, 0xa8, 0x01, 0x0a, 0xc0, 0xa8, 0x01, 0x0b,  // 38: 192.168.1.10, 192.168.1.11
    0x00, 0x04, 0x05, 0x27, 0x05, 0x28,              // 46: ports 1319 and 1320
    0x00, 0x01, 0x00, 0x38,                          //     one address at 56
    0x0a, 0x01, 0x02, 0x03,                          // 56: 10.1.2.3
};

// The list is left out by clearing bit 0x01 of the field mask, and its slot is then 0. The config
// flags still go out whole as 0x41; the config mask 0x0001 tells the receiver which of them count.
const Bytes kPtpBodyWithoutList = {
    0x00, 0x0a,                                      // array16 of 10 slots
    0x00, 0x01, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00,  // only the enabled flag is meant
    0x00, 0x1e,                                      // every field but the list
    0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04,  //
    0x00, 0x00,                                      // no device list
};

// In the bodies made of 32-bit elements, the numbers leading the row notes count from the first
// element, which lies 4 bytes into the body. The port noted at 12 is thus at byte 16. Twelve
// elements of 4 bytes and the 4 in front make 52 bytes.
const Bytes kDhcpBody = {
    0x00, 0x0c, 0x00, 0x00,                          // array32 of 12 elements, fill
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // common slots
    0x03, 0xff,                                      //
    0x00, 0x01, 0x02, 0x87, 0x00, 0x00,              // 10: MASTER, 12: port 647, 14: 0
    0x00, 0x01, 0x00, 0x00,                          // 16: daemon status, 18: 0
    0xc0, 0xa8, 0x00, 0x02,                          // 20: peer
    0xc0, 0xa8, 0x00, 0x00,                          // 24: subnet
    0xff, 0xff, 0xff, 0x00,                          // 28: netmask
    0xc0, 0xa8, 0x00, 0x01,                          // 32: DNS server
    0xc0, 0xa8, 0x00, 0xfe,                          // 36: gateway
    0xc0, 0xa8, 0x00, 0x64,                          // 40: range start
    0xc0, 0xa8, 0x00, 0xc8,                          // 44: range end
};

// Two ways of counting meet here: the row notes for the root start at the first element, while the
// offsets stored in slots start at the body. The slot noted as 10 is byte 14, and its value 44 is
// a body offset. An element area must start on a multiple of 4, so the root needs fill after its
// count, but the subdomain record at 54 does not, as its elements begin at 56.
const Bytes kDnsBody = {
    0x00, 0x0a, 0x00, 0x00,                          // array32 of 10 elements, fill
    0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,  // common slots
    0x03, 0xff,                                      //
    0x00, 0x2c,                                      // 10: domain_name at 44
    0x0a, 0x00, 0x00, 0x00,                          // 12: subnet
    0xff, 0x00, 0x00, 0x00,                          // 16: netmask
    0x0a, 0x00, 0x00, 0x02,                          // 20: peer
    0x0a, 0x00, 0x00, 0x01,                          // 24: parent
    0x00, 0x02, 0x00, 0x00,                          // 28: SLAVE, 30: 0
    0x00, 0x01, 0x00, 0x04,                          // 32: named, 34: dnsextd
    0x00, 0x30, 0x00, 0x32,                          // 36: subdomain_root at 48, 38: list at 50
    'a',  'b',  0x00, 0x00,                          // 44: domain_name
    'r',  0x00,                                      // 48: subdomain_root
    0x00, 0x01, 0x00, 0x36,                          // 50: one subdomain, at 54
    0x00, 0x02,                                      // 54: array32 of 2, already aligned
    0x00, 0x40, 0x00, 0x44,                          // 56: name at 64, nameserver_name at 68
    0x0a, 0x09, 0x00, 0x01,                          // 60: nameserver_address
    's',  '1',  0x00, 0x00,                          // 64: name
    'n',  's',  0x00, 0x00,                          // 68: nameserver_name
};

// A field mask of 0 drops the parts reached through offsets, the two texts and the list, and sets
// their slots to 0. The fixed-size values keep their places, so the root has the same length of 44
// bytes as in the full body.
const Bytes kDnsFlagsOnlyBody = {
    0x00, 0x0a, 0x00, 0x00,                          // array32 of 10 elements, fill
    0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,  // common slots
    0x00, 0x00,                                      // no fields meant
    0x00, 0x00,                                      // 10: no domain_name
    0x0a, 0x00, 0x00, 0x00,                          // the values go out all the same
    0xff, 0x00, 0x00, 0x00,                          //
    0x0a, 0x00, 0x00, 0x02,                          //
    0x0a, 0x00, 0x00, 0x01,                          //
    0x00, 0x02, 0x00, 0x00,                          //
    0x00, 0x01, 0x00, 0x04,                          //
    0x00, 0x00, 0x00, 0x00,                          // 36, 38: no subdomain_root, no list
};

// The two zero slots keep the common layout in which the field mask is slot 4 for each component,
// at byte 10 here.
const Bytes kIgmpBody = {
    0x00, 0x08,                                      // array16 of 8 slots
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // slots 2 and 3 always 0
    0x00, 0x07,                                      //
    0x00, 0x03, 0x02, 0x00, 0x00, 0x01,              // version 3, rate 512, daemon status
};

const Bytes kCarpBody = {
    0x00, 0x06, 0x00, 0x00,                          // array32 of 6 elements, fill
    0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,  // common slots, status flags in slot 3
    0x00, 0x1f,                                      //
    0x00, 0x0c, 0x00, 0x01, 0x00, 0x64,              // 10: host id 12, 12: base 1, 14: skew 100
    0xc0, 0xa8, 0x00, 0xfa,                          // 16: shared address
    0x00, 0x01, 0x00, 0x00,                          // 20: daemon status, 22: 0
};

const Bytes kUtilsBody = {
    0x00, 0x08,                                      // array16 of 8 slots
    0x00, 0x07, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,  // slots 2 and 3 always 0
    0x00, 0x07,                                      //
    0x00, 0x01, 0x00, 0x00, 0x00, 0x04,              // sshd, telnetd, tftpd
};

// The 32-bit values must lie on multiples of 4, so a zero slot is put in front of the CPU load.
// The load and temperature then share one element, and the uptime starts the next at byte 20.
const Bytes kStatsBody = {
    0x00, 0x0c, 0x00, 0x00,                          // array32 of 12 elements, fill
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,  // common slots, status flags in slot 3
    0x03, 0xff,                                      //
    0x00, 0x00, 0x00, 0x25, 0xff, 0xfb,              // 10: 0, 12: CPU load 37, 14: -5 degrees
    0x00, 0x01, 0x51, 0x80,                          // 16: uptime 86400
    0x00, 0x0f, 0x42, 0x40,                          // 20: rx 1000000
    0x00, 0x00, 0x00, 0x03,                          // 24: rx errors
    0x00, 0x1e, 0x84, 0x80,                          // 28: tx 2000000
    0x00, 0x00, 0x00, 0x04,                          // 32: tx errors
    0x00, 0x00, 0x00, 0x11,                          // 36: DHCP clients 17
    0x00, 0x00, 0x00, 0x2a,                          // 40: DNS records 42
    0x00, 0x01, 0x00, 0x00,                          // 44: memory used 65536
};

struct body_case {
    const char* name;
    ruvi_component_type_t type;
    // Set in the data before writing. These decide which optional parts go into the body.
    ruvi_masks masks;       // those written
    ruvi_masks read_masks;  // those a reader gets back
    void (*fill)(ruvi_device*);
    // Builds the record to compare with. It differs from fill where the masks kept a list or text
    // out of the body.
    void (*decoded)(ruvi_device*);  // the record a reader gets back
    Bytes body;
};

// The same row drives the writer and the reader, so both are held to one set of bytes and cannot
// drift apart together. The table copies the golden bodies during start-up and must stay below
// them.
const body_case kBodyCases[] = {
    {"base", RUVI_COMPONENT_TYPE_BASE, {0x0001, 0x0000, 0x01ff}, {0x0001, 0x0000, 0x01ff}, fill_base, fill_base,
     kBaseBody},
    {"ptp_with_devices", RUVI_COMPONENT_TYPE_PTP, {0x007f, 0x0000, 0x001f}, {0x007f, 0x0000, 0x001f}, fill_ptp,
     fill_ptp, kPtpBody},
    {"ptp_without_device_list", RUVI_COMPONENT_TYPE_PTP, {0x0001, 0x0000, 0x001e}, {0x0001, 0x0000, 0x001e},
     fill_ptp, fill_ptp_values, kPtpBodyWithoutList},
    {"dhcp", RUVI_COMPONENT_TYPE_DHCP, {0x0001, 0x0000, 0x03ff}, {0x0001, 0x0000, 0x03ff}, fill_dhcp, fill_dhcp,
     kDhcpBody},
    {"dns", RUVI_COMPONENT_TYPE_DNS, {0x0003, 0x0000, 0x03ff}, {0x0003, 0x0000, 0x03ff}, fill_dns, fill_dns,
     kDnsBody},
    {"dns_flags_only", RUVI_COMPONENT_TYPE_DNS, {0x0003, 0x0000, 0x0000}, {0x0003, 0x0000, 0x0000}, fill_dns,
     fill_dns_values, kDnsFlagsOnlyBody},
    // IGMP and UTILS carry no status mask, whatever the data holds.
    {"igmp", RUVI_COMPONENT_TYPE_IGMP, {0x0001, 0x0004, 0x0007}, {0x0001, 0x0000, 0x0007}, fill_igmp, fill_igmp,
     kIgmpBody},
    {"carp", RUVI_COMPONENT_TYPE_CARP, {0x0001, 0x0001, 0x001f}, {0x0001, 0x0001, 0x001f}, fill_carp, fill_carp,
     kCarpBody},
    {"utils", RUVI_COMPONENT_TYPE_UTILS, {0x0007, 0x0007, 0x0007}, {0x0007, 0x0000, 0x0007}, fill_utils,
     fill_utils, kUtilsBody},
    {"stats", RUVI_COMPONENT_TYPE_STATS, {0x0000, 0x0001, 0x03ff}, {0x0000, 0x0001, 0x03ff}, fill_stats,
     fill_stats, kStatsBody},
};

class RuvipComponentBody : public testing::TestWithParam<body_case> {};

TEST_P(RuvipComponentBody, WritesEveryByteOfTheBody)
{
    const body_case& c = GetParam();
    device_ptr device = make_device(daemon_limits());
    c.fill(device.get());
    ruvi_component_data data{};
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_init_device(&data, c.type, device.get()));
    // Replaces whatever masks the initialisation set, so it has to come after it and before the
    // write.
    data.masks = c.masks;
    message_ptr message = new_event(c.type);

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_write_component_data(message.get(), &data));

    // The message buffer was full of 0xff, so a fill byte or unused slot that the writer forgot to
    // clear would differ here.
    EXPECT_EQ(c.body, body_of(message.get()));
    EXPECT_EQ(kHeadSize + c.body.size(), zgcp2_message_get_size(message.get()));
}

TEST_P(RuvipComponentBody, ReadsTheBodyIntoAClearedRecord)
{
    const body_case& c = GetParam();
    device_ptr target = make_device(daemon_limits());
    // The target starts out full, including texts and lists. A value that survives from before the
    // read would make the comparison with the expected record fail, which is how
    // ptp_without_device_list proves that old devices disappear.
    fill_everything(target.get());
    device_ptr expected = make_device(daemon_limits());
    c.decoded(expected.get());
    ruvi_component_data data{};
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_init_device(&data, c.type, target.get()));
    // All bits are set beforehand so that masks the reader fails to overwrite are noticed. For
    // IGMP and UTILS the status mask must come back as 0.
    data.masks = {0xffff, 0xffff, 0xffff};
    message_ptr message = received_component(c.type, c.body);

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_read_component_data(message.get(), ruvi_device_get_limits(target.get()), &data));

    EXPECT_TRUE(masks_equal(c.read_masks, data.masks))
        << data.masks.configs << " " << data.masks.statuses << " " << data.masks.fields;
    // The comparison is made through the component's own equality function, with the record in the
    // expected device on one side and the decoded one on the other.
    EXPECT_EQ(1, ruvi_component_ptr_equals(c.type, slot(expected, c.type), &data.component));
}

// CaseName takes the test names from the table's name column, so these have to stay unique.
INSTANTIATE_TEST_SUITE_P(AllComponents, RuvipComponentBody, testing::ValuesIn(kBodyCases), CaseName());

// --- Short bodies from older peers ------------------------------------------

struct short_base_case {
    const char* name;
    Bytes body;
    ruvi_voduzo_state_t voduzo_state;
    // Only the 15-slot body carries one, because its offset is in the last slot.
    const char* secondary_dns_server;  // nullptr: no address
};

// A BASE body laid out for 15 slots, its slot count lowered to the given
// number: what stands behind a short array belongs to no slot, even where it
// looks like one.
Bytes base_body_of_slots(uint8_t slots)
{
    Bytes body = {0x00, 0x0f, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x05, 0x00, 0x20, 0x00, 0x02, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x36};
    body[1] = slots;
    return body;
}

// Each row makes one more slot count. With 13 the state is not reported though a 5 follows the
// array, with 14 the state is valid but the server is not, and with 15 both are.
const short_base_case kShortBaseCases[] = {
    {"13_slots", base_body_of_slots(13), RUVI_VODUZO_STATE_NOT_REPORTED, nullptr},
    {"14_slots", base_body_of_slots(14), RUVI_VODUZO_STATE_VODUZO_CONNECTING, nullptr},
    {"15_slots", base_body_of_slots(15), RUVI_VODUZO_STATE_VODUZO_CONNECTING, "10.0.0.54"},
};

class RuvipShortBaseBody : public testing::TestWithParam<short_base_case> {};

TEST_P(RuvipShortBaseBody, DecodesWhatTheSlotsCarry)
{
    const short_base_case& c = GetParam();
    device_ptr device = make_device(daemon_limits());
    // Fills in a different state, a host name and an address first, so the defaults expected below
    // can come only from the reader clearing the record.
    fill_base(device.get());
    ruvi_masks masks{};
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_BASE, c.body, &masks));

    const ruvi_base* base = ruvi_device_get_base(device.get());
    EXPECT_EQ(c.voduzo_state, ruvi_base_get_voduzo_state(base));
    if (c.secondary_dns_server == nullptr) {
        EXPECT_EQ(HAL_AF_NONE, hal_sockaddr_family(&base->secondary_dns_server));
    } else {
        EXPECT_EQ(ip(c.secondary_dns_server), ruvi_base_get_secondary_dns_server(base));
    }
    // The field mask arrives as sent, even for a short body. It says which fields the sender meant
    // and not which slots were present.
    EXPECT_EQ(0x01ff, masks.fields);
    EXPECT_EQ(1, ruvi_base_is_remote_access_enabled(base));
    // Offsets of 0 in the text and address slots mean absent, which is no error and leaves the
    // empty value.
    EXPECT_STREQ("", ruvi_base_get_host_name(base));
    EXPECT_EQ(0, ruvi_base_get_address(base));
}

INSTANTIATE_TEST_SUITE_P(OlderPeers, RuvipShortBaseBody, testing::ValuesIn(kShortBaseCases), CaseName());

TEST(RuvipShortBody, MissingElementsOfA32BitRecordReadAsZero)
{
    // DHCP cut after the peer address: the rest of the record stays cleared.
    const Bytes body = {0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                        0x03, 0xff, 0x00, 0x01, 0x02, 0x87, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                        0xc0, 0xa8, 0x00, 0x02};
    device_ptr device = make_device(daemon_limits());
    // Gives the subnet and the range real values, so the zeros checked below are not just those of
    // a new device.
    fill_dhcp(device.get());
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_DHCP, body));

    const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(device.get());
    EXPECT_EQ(647, ruvi_dhcp_get_local_port(dhcp));
    EXPECT_EQ(ip("192.168.0.2"), ruvi_dhcp_get_peer_address(dhcp));
    // The subnet is the first element behind the cut: six elements end at byte 28, and the peer
    // address fills the last of them.
    EXPECT_EQ(0u, ruvi_dhcp_get_subnet(dhcp));
    EXPECT_EQ(0u, ruvi_dhcp_get_range_end(dhcp));
}

// --- Lists lowered to the receiver's limits ------------------------------------

// A PTP body listing n devices, device i with ports 1000 + i and 2000 + i;
// the first has five addresses 10.0.0.1 to 10.0.0.5, the others one.
Bytes ptp_body_with_devices(uint16_t n)
{
    Bytes body;
    put16(&body, 10);
    // The common slots, four zero-or-daemon values and the list offset 0x0016, which is 22, the
    // byte right after the count and these ten slots. The field mask 0x0001 names the list alone.
    for (uint16_t slot : {0x0001, 0x0001, 0x0000, 0x0000, 0x0001, 0x0001, 0x0000, 0x0000, 0x0000, 0x0016})
        put16(&body, slot);
    size_t list = body.size();
    put16(&body, n);
    // Reserves a slot for each device. The offsets are not known yet, since the first record
    // follows the whole list; they are filled in below as the records are added.
    for (uint16_t i = 0; i < n; ++i)
        put16(&body, 0);
    for (uint16_t i = 0; i < n; ++i) {
        // The record begins at the current end of the body, so its offset is the size before
        // anything is added. With 110 devices the first lies at 24 + 220 = 244.
        set16(&body, list + 2 + 2 * i, static_cast<uint16_t>(body.size()));
        uint16_t addresses = i == 0 ? 5 : 1;
        put16(&body, 4);
        put16(&body, static_cast<uint16_t>(1000 + i));
        put16(&body, static_cast<uint16_t>(2000 + i));
        put16(&body, addresses);
        // The addresses follow directly behind this slot, so the offset is the current size plus
        // the 2 bytes of the slot itself. For the first of 110 devices the slot is at 252 and
        // holds 254.
        put16(&body, static_cast<uint16_t>(body.size() + 2));
        for (uint16_t a = 0; a < addresses; ++a)
            put32(&body, 0x0a000001u + a);
    }
    return body;
}

TEST(RuvipListLimits, PtpDevicesAndAddressesBeyondTheLimitsAreDropped)
{
    device_ptr device = make_device(daemon_limits());
    // The device holds 102 devices of 3 addresses each, and the body offers 110 and five. Too many
    // entries are no error; the read succeeds with the first ones kept.
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_PTP, ptp_body_with_devices(110)));

    const ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    ASSERT_EQ(102, ruvi_ptp_num_unicast_devices(ptp));
    const ruvi_ptp_unicast_device* first = ruvi_ptp_unicast_device_at_index(ptp, 0);
    ASSERT_EQ(3, ruvi_ptp_unicast_device_num_addresses(first));
    EXPECT_EQ(ip("10.0.0.1"), ruvi_ptp_unicast_device_address_at_index(first, 0));
    EXPECT_EQ(ip("10.0.0.3"), ruvi_ptp_unicast_device_address_at_index(first, 2));
    // The last entry kept is device 101, whose ports 1101 and 2101 show that the order is
    // preserved and that entries are dropped from the end.
    const ruvi_ptp_unicast_device* last = ruvi_ptp_unicast_device_at_index(ptp, 101);
    EXPECT_EQ(1101, ruvi_ptp_unicast_device_get_event_port(last));
    EXPECT_EQ(2101, ruvi_ptp_unicast_device_get_general_port(last));
    EXPECT_EQ(1, ruvi_ptp_unicast_device_num_addresses(last));
}

struct lowered_case {
    const char* name;
    // The arguments of small_limits are devices, addresses per device and subdomains, in that
    // order.
    ruvi_limits limits;
    ruvi_component_type_t type;
    Bytes body;
    uint16_t count;        // list entries decoded
    uint16_t first_count;  // addresses of the first PTP device
};

// Each limit is also tried at 0. A device limit of 0 leaves an empty list, while an address limit
// of 0 keeps both devices with their ports but without addresses, so the two are applied
// independently. The last row checks that a list of just the permitted size is kept whole.
const lowered_case kLoweredCases[] = {
    {"ptp_one_device_one_address", small_limits(1, 1, 1), RUVI_COMPONENT_TYPE_PTP, kPtpBody, 1, 1},
    {"ptp_no_devices_allowed", small_limits(0, 3, 1), RUVI_COMPONENT_TYPE_PTP, kPtpBody, 0, 0},
    {"ptp_no_addresses_allowed", small_limits(2, 0, 1), RUVI_COMPONENT_TYPE_PTP, kPtpBody, 2, 0},
    {"dns_no_subdomains_allowed", small_limits(1, 1, 0), RUVI_COMPONENT_TYPE_DNS, kDnsBody, 0, 0},
    {"dns_within_limits", small_limits(1, 1, 1), RUVI_COMPONENT_TYPE_DNS, kDnsBody, 1, 0},
};

class RuvipLoweredList : public testing::TestWithParam<lowered_case> {};

TEST_P(RuvipLoweredList, KeepsOnlyWhatTheDeviceHoldsRoomFor)
{
    const lowered_case& c = GetParam();
    device_ptr device = make_device(c.limits);
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), c.type, c.body));

    if (c.type == RUVI_COMPONENT_TYPE_PTP) {
        const ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
        ASSERT_EQ(c.count, ruvi_ptp_num_unicast_devices(ptp));
        // An empty list has no first device to look at, and likewise an empty address list has no
        // first address, so both are checked only when entries are expected.
        if (c.count > 0) {
            const ruvi_ptp_unicast_device* first = ruvi_ptp_unicast_device_at_index(ptp, 0);
            EXPECT_EQ(319, ruvi_ptp_unicast_device_get_event_port(first));
            ASSERT_EQ(c.first_count, ruvi_ptp_unicast_device_num_addresses(first));
            if (c.first_count > 0) {
                EXPECT_EQ(ip("192.168.1.10"), ruvi_ptp_unicast_device_address_at_index(first, 0));
            }
        }
    } else {
        const ruvi_dns* dns = ruvi_device_get_dns(device.get());
        ASSERT_EQ(c.count, ruvi_dns_num_subdomains(dns));
        // The domain name must still be there when the subdomain list is cut to nothing; lowering
        // a list does not disturb the rest of the record.
        EXPECT_STREQ("ab", ruvi_dns_get_domain_name(dns));
    }
}

INSTANTIATE_TEST_SUITE_P(SmallDevices, RuvipLoweredList, testing::ValuesIn(kLoweredCases), CaseName());

// --- Damaged optional parts -----------------------------------------------------

TEST(RuvipDamagedOptionalPart, UnreadablePtpAddressesLeaveZerosAndTheReadGoesOn)
{
    struct {
        const char* name;
        uint16_t address_offset;  // slot 3 of the first device record
    } cases[] = {
        {"beyond_the_body", 0x0100},
        {"shorter_than_the_count", 0x003a},  // 4 bytes left where 8 are needed
        {"odd_offset", 0x0027},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body = kPtpBody;
        // Byte 36 is the address offset of the first device, normally 38. The body has 60 bytes
        // and two addresses take 8, so 52 is the highest offset that still fits.
        set16(&body, 36, c.address_offset);
        device_ptr device = make_device(daemon_limits());
        ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_PTP, body));

        const ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
        ASSERT_EQ(2, ruvi_ptp_num_unicast_devices(ptp));
        const ruvi_ptp_unicast_device* first = ruvi_ptp_unicast_device_at_index(ptp, 0);
        // The count is kept at 2 although no address could be read, so users of the list must
        // expect addresses of 0.
        ASSERT_EQ(2, ruvi_ptp_unicast_device_num_addresses(first));
        EXPECT_EQ(0u, ruvi_ptp_unicast_device_address_at_index(first, 0));
        EXPECT_EQ(0u, ruvi_ptp_unicast_device_address_at_index(first, 1));
        const ruvi_ptp_unicast_device* second = ruvi_ptp_unicast_device_at_index(ptp, 1);
        // The second device is decoded as usual, which shows that the damage in one record does
        // not end the walk through the list.
        EXPECT_EQ(ip("10.1.2.3"), ruvi_ptp_unicast_device_address_at_index(second, 0));
    }
}

TEST(RuvipDamagedOptionalPart, AbsentPtpDeviceRecordLeavesTheEntryCleared)
{
    Bytes body = kPtpBody;
    // An offset of 0 means that the record is absent and is tolerated. A nonzero offset that
    // points outside the body is refused instead, as ptp_device_record_beyond_body shows.
    set16(&body, 24, 0x0000);  // first list slot
    device_ptr device = make_device(daemon_limits());
    fill_ptp(device.get());
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_PTP, body));

    const ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    // The empty entry still counts, so the second device keeps index 1. The first had port 319
    // before the read and must now show 0.
    ASSERT_EQ(2, ruvi_ptp_num_unicast_devices(ptp));
    const ruvi_ptp_unicast_device* first = ruvi_ptp_unicast_device_at_index(ptp, 0);
    EXPECT_EQ(0, ruvi_ptp_unicast_device_get_event_port(first));
    EXPECT_EQ(0, ruvi_ptp_unicast_device_num_addresses(first));
    EXPECT_EQ(1319, ruvi_ptp_unicast_device_get_event_port(ruvi_ptp_unicast_device_at_index(ptp, 1)));
}

TEST(RuvipDamagedOptionalPart, UnreadableDnsTextsAreLeftEmpty)
{
    // Texts shown as domain_name|subdomain_root|name|nameserver_name.
    struct {
        const char* name;
        // Byte position of the offset slot to damage, counted from the start of the body: 14 and
        // 40 in the root, 56 and 58 in the subdomain record.
        size_t at;
        uint16_t offset;
        const char* texts;
    } cases[] = {
        {"domain_name_odd", 14, 0x002d, "|r|s1|ns"},
        {"domain_name_beyond_body", 14, 0x0200, "|r|s1|ns"},
        {"subdomain_root_odd", 40, 0x0031, "ab||s1|ns"},
        {"subdomain_name_beyond_body", 56, 0x0100, "ab|r||ns"},
        {"nameserver_name_odd", 58, 0x0045, "ab|r|s1|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body = kDnsBody;
        set16(&body, c.at, c.offset);
        device_ptr device = make_device(daemon_limits());
        // The device already has the same texts, so an empty one can result only from the reader
        // clearing it.
        fill_dns(device.get());
        ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_DNS, body));

        const ruvi_dns* dns = ruvi_device_get_dns(device.get());
        const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(dns, 0);
        ASSERT_NE(nullptr, subdomain);
        // Joining the four texts shows in one comparison that the damaged one is empty and the
        // other three are intact.
        std::string texts = std::string(ruvi_dns_get_domain_name(dns)) + "|" + ruvi_dns_get_subdomain_root(dns) + "|" +
                            ruvi_dns_subdomain_get_name(subdomain) + "|" +
                            ruvi_dns_subdomain_get_nameserver_name(subdomain);
        EXPECT_EQ(c.texts, texts);
        // The addresses come after the texts in their records, so reading them correctly shows
        // that the reader went on past the bad offset.
        EXPECT_EQ(ip("10.9.0.1"), ruvi_dns_subdomain_get_nameserver_address(subdomain));
        EXPECT_EQ(ip("10.0.0.1"), ruvi_dns_get_parent_address(dns));
    }
}

TEST(RuvipDamagedOptionalPart, UnterminatedDnsTextAtTheBodyEndIsLeftEmpty)
{
    // The nameserver name runs to the end of the body without its 0.
    Bytes body(kDnsBody.begin(), kDnsBody.end() - 2);
    device_ptr device = make_device(daemon_limits());
    // The body is now 70 bytes and the text at 68 fills its last two. Searching for the 0 has to
    // stop at the end of the received body, whatever the buffer holds after it.
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_DNS, body));

    const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(ruvi_device_get_dns(device.get()), 0);
    ASSERT_NE(nullptr, subdomain);
    EXPECT_STREQ("s1", ruvi_dns_subdomain_get_name(subdomain));
    EXPECT_STREQ("", ruvi_dns_subdomain_get_nameserver_name(subdomain));
}

TEST(RuvipDamagedOptionalPart, SubdomainRecordOfOneElementHasNoAddress)
{
    Bytes body = kDnsBody;
    // The single element at 56 holds the two text offsets, and the address would be the second, at
    // 60. Its bytes are still in the body but no longer belong to the record, so the address reads
    // as 0.
    set16(&body, 54, 1);  // the subdomain record's count
    device_ptr device = make_device(daemon_limits());
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_DNS, body));

    const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(ruvi_device_get_dns(device.get()), 0);
    ASSERT_NE(nullptr, subdomain);
    EXPECT_STREQ("s1", ruvi_dns_subdomain_get_name(subdomain));
    EXPECT_STREQ("ns", ruvi_dns_subdomain_get_nameserver_name(subdomain));
    EXPECT_EQ(0u, ruvi_dns_subdomain_get_nameserver_address(subdomain));
}

TEST(RuvipDamagedOptionalPart, TextsLongerThanTheFieldAreCut)
{
    // A BASE host name of 40 characters: the record keeps 31.
    Bytes body = {0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12};  // 8 slots, host_name at 18
    std::string name(40, 'h');
    body.insert(body.end(), name.begin(), name.end());
    // One 0 ends the text and the other fills it to an even length: 40 characters and 2 zeros.
    body.push_back(0);
    body.push_back(0);
    device_ptr device = make_device(daemon_limits());
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_BASE, body));

    // Too long a text is shortened and the read succeeds, with the 32nd byte of the field left for
    // the terminator.
    EXPECT_EQ(std::string(31, 'h'), ruvi_base_get_host_name(ruvi_device_get_base(device.get())));
}

TEST(RuvipDamagedOptionalPart, ProcessIdCountsOnlyWithADeviceId)
{
    Bytes body = kBaseBody;
    set16(&body, 12, 0x0000);  // slot 5: no device id; slot 6 still holds 8600
    device_ptr device = make_device(daemon_limits());
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_BASE, body));

    zerva_instance_id id = ruvi_base_get_instance_id(ruvi_device_get_base(device.get()));
    // The process id is taken together with the device id or not at all, so a receiver never sees
    // half of an instance id.
    EXPECT_EQ(0, id.process_id);
    EXPECT_EQ(0, id.device_id.data[0]);
    // Later slots are still read after the missing id.
    EXPECT_STREQ("a", ruvi_base_get_host_name(ruvi_device_get_base(device.get())));
}

TEST(RuvipDamagedOptionalPart, IgmpAndUtilsTakeNoStatusMaskFromTheWire)
{
    for (ruvi_component_type_t type : {RUVI_COMPONENT_TYPE_IGMP, RUVI_COMPONENT_TYPE_UTILS}) {
        SCOPED_TRACE(ruvi_component_type_to_string(type));
        Bytes body = type == RUVI_COMPONENT_TYPE_IGMP ? kIgmpBody : kUtilsBody;
        // Byte 6 is the status mask slot, which the writer leaves at 0 for these two components. A
        // peer that fills it in is not refused; the value is just ignored.
        set16(&body, 6, 0x0007);  // slot 2
        device_ptr device = make_device(daemon_limits());
        ruvi_masks masks{};
        ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), type, body, &masks));

        EXPECT_EQ(0, masks.statuses);
        EXPECT_EQ(0x0007, masks.fields);
    }
}

TEST(RuvipDamagedOptionalPart, CarpAdvertisementSlotsKeepTheirLowByte)
{
    Bytes body = kCarpBody;
    // Bytes 16 and 18 are the advertisement base and skew. Values above 255 are cut to their low
    // byte and not refused, so 0x1234 becomes 0x34.
    set16(&body, 16, 0x1234);
    set16(&body, 18, 0xff01);
    device_ptr device = make_device(daemon_limits());
    ASSERT_EQ(HAL_ERROR_SUCCESS, read_body_into(device.get(), RUVI_COMPONENT_TYPE_CARP, body));

    const ruvi_carp* carp = ruvi_device_get_carp(device.get());
    EXPECT_EQ(0x34, ruvi_carp_get_advertisement_base(carp));
    EXPECT_EQ(0x01, ruvi_carp_get_advertisement_skew(carp));
}

// --- Malformed bodies -----------------------------------------------------------

struct malformed_case {
    const char* name;
    ruvi_component_type_t type;
    Bytes body;
    hal_error error;
};

// Works on a copy, so the golden bodies stay unchanged and each row has just the one difference it
// names.
Bytes with16(const Bytes& body, size_t at, uint16_t value)
{
    Bytes changed = body;
    set16(&changed, at, value);
    return changed;
}

// Keeps the first length bytes. The length must not exceed that of the body, or the end iterator
// would be out of range.
Bytes cut(const Bytes& body, size_t length)
{
    return Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length));
}

// Damage to the structure gives INVALIDPARAMETER. The one INVALIDDATA is the address family 7,
// where the bytes are all present but their value has no meaning. BASE is stricter with texts than
// DNS: an odd or distant host name offset refuses the body, while UnreadableDnsTextsAreLeftEmpty
// accepts the same in DNS. For a count past the body, take 0x0020 at byte 22: 32 slots would end
// at 88 in a body of 60 bytes.
const malformed_case kMalformedCases[] = {
    {"base_empty_body", RUVI_COMPONENT_TYPE_BASE, {}, HAL_ERROR_INVALIDPARAMETER},
    {"stats_empty_body", RUVI_COMPONENT_TYPE_STATS, {}, HAL_ERROR_INVALIDPARAMETER},
    {"igmp_count_word_only_half", RUVI_COMPONENT_TYPE_IGMP, {0x00}, HAL_ERROR_INVALIDPARAMETER},
    // Slots that would lie past the received body are not read as 0: the record is refused.
    {"base_slots_past_the_body", RUVI_COMPONENT_TYPE_BASE, cut(kBaseBody, 20), HAL_ERROR_INVALIDPARAMETER},
    {"utils_count_ffff", RUVI_COMPONENT_TYPE_UTILS, with16(kUtilsBody, 0, 0xffff), HAL_ERROR_INVALIDPARAMETER},
    {"dhcp_elements_past_the_body", RUVI_COMPONENT_TYPE_DHCP, cut(kDhcpBody, 30), HAL_ERROR_INVALIDPARAMETER},
    {"carp_count_ffff", RUVI_COMPONENT_TYPE_CARP, with16(kCarpBody, 0, 0xffff), HAL_ERROR_INVALIDPARAMETER},
    {"base_device_id_past_the_body", RUVI_COMPONENT_TYPE_BASE, with16(kBaseBody, 12, 0x004e),
     HAL_ERROR_INVALIDPARAMETER},
    {"base_host_name_odd", RUVI_COMPONENT_TYPE_BASE, with16(kBaseBody, 16, 0x0029), HAL_ERROR_INVALIDPARAMETER},
    {"base_host_name_beyond_body", RUVI_COMPONENT_TYPE_BASE, with16(kBaseBody, 16, 0x0100),
     HAL_ERROR_INVALIDPARAMETER},
    {"base_domain_unterminated", RUVI_COMPONENT_TYPE_BASE, cut(kBaseBody, 44), HAL_ERROR_INVALIDPARAMETER},
    {"base_address_unknown_family", RUVI_COMPONENT_TYPE_BASE, with16(kBaseBody, 48, 0x0007),
     HAL_ERROR_INVALIDDATA},
    {"base_gateway_cut", RUVI_COMPONENT_TYPE_BASE, cut(kBaseBody, 78), HAL_ERROR_INVALIDPARAMETER},
    {"ptp_list_beyond_body", RUVI_COMPONENT_TYPE_PTP, with16(kPtpBody, 20, 0x0100), HAL_ERROR_INVALIDPARAMETER},
    {"ptp_list_odd", RUVI_COMPONENT_TYPE_PTP, with16(kPtpBody, 20, 0x0017), HAL_ERROR_INVALIDPARAMETER},
    {"ptp_list_count_past_body", RUVI_COMPONENT_TYPE_PTP, with16(kPtpBody, 22, 0x0020), HAL_ERROR_INVALIDPARAMETER},
    {"ptp_device_record_beyond_body", RUVI_COMPONENT_TYPE_PTP, with16(kPtpBody, 26, 0x0200),
     HAL_ERROR_INVALIDPARAMETER},
    {"ptp_device_record_count_past_body", RUVI_COMPONENT_TYPE_PTP, with16(kPtpBody, 46, 0x0010),
     HAL_ERROR_INVALIDPARAMETER},
    {"dns_list_beyond_body", RUVI_COMPONENT_TYPE_DNS, with16(kDnsBody, 42, 0x0100), HAL_ERROR_INVALIDPARAMETER},
    {"dns_subdomain_record_beyond_body", RUVI_COMPONENT_TYPE_DNS, with16(kDnsBody, 52, 0x0100),
     HAL_ERROR_INVALIDPARAMETER},
    {"dns_subdomain_record_odd", RUVI_COMPONENT_TYPE_DNS, with16(kDnsBody, 52, 0x0037), HAL_ERROR_INVALIDPARAMETER},
    {"dns_subdomain_record_count_past_body", RUVI_COMPONENT_TYPE_DNS, with16(kDnsBody, 54, 0x0009),
     HAL_ERROR_INVALIDPARAMETER},
};

class RuvipMalformedBody : public testing::TestWithParam<malformed_case> {};

// Just the error is checked. What the record holds after a refusal is not covered, so callers
// should not rely on it.
TEST_P(RuvipMalformedBody, IsRefusedWithTheReadersError)
{
    const malformed_case& c = GetParam();
    device_ptr device = make_device(daemon_limits());
    EXPECT_EQ(c.error, read_body_into(device.get(), c.type, c.body));
}

INSTANTIATE_TEST_SUITE_P(Refused, RuvipMalformedBody, testing::ValuesIn(kMalformedCases), CaseName());

// --- Arguments and room -----------------------------------------------------------

TEST(RuvipComponentArguments, TypeAboveSevenIsInvalidData)
{
    device_ptr device = make_device(daemon_limits());
    // Stands in as a record so that the component pointer is not null. The refusal is then due to
    // the type alone, and the value still being 0 at the end shows that nothing was stored through
    // the pointer.
    int record = 0;
    ruvi_component_data data{};
    data.type = RUVI_COMPONENT_TYPE_UNKNOWN;
    data.component = &record;
    message_ptr message = new_event(RUVI_COMPONENT_TYPE_BASE);
    EXPECT_EQ(HAL_ERROR_INVALIDDATA, ruvip_write_component_data(message.get(), &data));
    // Nothing was added to the message: its size is still that of the head.
    EXPECT_EQ(kHeadSize, zgcp2_message_get_size(message.get()));
    message_ptr incoming = received_component(RUVI_COMPONENT_TYPE_BASE, kBaseBody);
    EXPECT_EQ(HAL_ERROR_INVALIDDATA,
              ruvip_read_component_data(incoming.get(), ruvi_device_get_limits(device.get()), &data));
    EXPECT_EQ(0, record);
}

TEST(RuvipComponentArguments, MissingArgumentsAreInvalidParameters)
{
    device_ptr device = make_device(daemon_limits());
    ruvi_component_data data{};
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_IGMP, device.get()));
    // Its component pointer stays null through the empty initialiser, while the type is valid, so
    // only the missing record can be the reason for the error.
    ruvi_component_data no_record{};
    no_record.type = RUVI_COMPONENT_TYPE_IGMP;
    message_ptr message = new_event(RUVI_COMPONENT_TYPE_IGMP);
    const ruvi_limits* limits = ruvi_device_get_limits(device.get());

    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_write_component_data(nullptr, &data));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_write_component_data(message.get(), nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_write_component_data(message.get(), &no_record));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_component_data(nullptr, limits, &data));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_component_data(message.get(), nullptr, &data));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_component_data(message.get(), limits, nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_read_component_data(message.get(), limits, &no_record));
}

TEST(RuvipComponentArguments, BodyAlreadyBegunIsRefused)
{
    // The root must sit at offset 0, or no reader would find it.
    device_ptr device = make_device(daemon_limits());
    ruvi_component_data data{};
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_IGMP, device.get()));
    message_ptr message = new_event(RUVI_COMPONENT_TYPE_IGMP);
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_write_component_data(message.get(), &data));

    // The second write is refused by the state of the message, although the data is the same. To
    // send again, a message has to be initialised anew.
    EXPECT_EQ(HAL_ERROR_INVALIDSTATE, ruvip_write_component_data(message.get(), &data));
    // The first body is kept at its full length, without a part of the second behind it.
    EXPECT_EQ(kHeadSize + kIgmpBody.size(), zgcp2_message_get_size(message.get()));
}

TEST(RuvipComponentArguments, BodyBeyondTheDatagramIsMessageSize)
{
    // 40 subdomains with 255-character names need about 12 KiB; twice that
    // many do not fit a datagram.
    ruvi_limits limits = small_limits(1, 1, 80);
    device_ptr device = make_device(limits);
    ruvi_dns* dns = ruvi_device_get_dns(device.get());
    // With its terminator each name takes 256 bytes, so the 80 names alone come to 20480 bytes
    // before any record or offset is counted.
    std::string name(255, 'n');
    for (int i = 0; i < 80; ++i)
        add_subdomain(dns, name.c_str(), "ns", "10.0.0.1");
    ruvi_component_data data{};
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_DNS, device.get()));
    // Selects every field, the subdomain list among them. Without the list's bit its slot would
    // just be 0, as in kDnsFlagsOnlyBody, and the body would easily fit.
    data.masks = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_DNS].all;
    message_ptr message = new_event(RUVI_COMPONENT_TYPE_DNS);

    EXPECT_EQ(HAL_ERROR_MSGSIZE, ruvip_write_component_data(message.get(), &data));

    // Even when the write fails midway, the size must stay within the limit, but the message is
    // not promised to be complete and should not be sent.
    EXPECT_LE(zgcp2_message_get_size(message.get()), ZGCP2_MAX_PACKET_SIZE);
}

TEST(RuvipComponentArguments, UnterminatedRecordTextIsSentCutToTheField)
{
    device_ptr device = make_device(daemon_limits());
    ruvi_base* base = ruvi_device_get_base(device.get());
    // Overwrites the entire field, terminator included. A writer that searched for the 0 without a
    // bound would run on into the fields behind it.
    memset(base->host_name, 'q', sizeof(base->host_name));
    ruvi_component_data data{};
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_BASE, device.get()));
    message_ptr message = new_event(RUVI_COMPONENT_TYPE_BASE);

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_write_component_data(message.get(), &data));

    Bytes body = body_of(message.get());
    // host_name follows the root (32 bytes) and the device id (8 bytes).
    Bytes expected(31, 'q');
    expected.push_back(0);
    EXPECT_EQ(expected, Bytes(body.begin() + 40, body.begin() + 72));
}

}  // namespace

}  // namespace ruvip_components_test
