/*
 * Builds and decodes messages about network interfaces directly in the caller's byte buffer,
 * keeping no state between calls. Setters read back what is already in the body (the interface
 * count, the reboot table header, the version), so the matching init function has to run first.
 * Readers cut a stored count to what the body size covers, and then hand out pointers into the
 * body that the field getters decode. An interface status body holds two parallel tables,
 * interface records and reboot records, joined by interface index. Interface statistics come in
 * two layouts, and the version word of the body selects between them.
 */
#include "voduzo_halvorin_interface.h"

#include <cstring>

#include "voduzo_halvorin_body.h"
#include "voduzo_wire.h"

namespace {

// The reboot table has no fixed place: it starts right behind the interface records, so its offset
// follows from the count. With 2 interfaces it is 12 + 28 * 2 = 68. Callers must pass the count as
// stored in the body, since a count cut to the body size would point into the middle of the
// interface records.
size_t reboot_table_offset(uint16_t interface_count)
{
    return VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_RECORDS +
           VODUZO_HALVORIN_INTERFACE_RECORD_SIZE * static_cast<size_t>(interface_count);
}

// Adds 48 bytes per interface, 28 for its record and 20 for its reboot record, to the fixed 20.
// With 2 interfaces that is 20 + 96 = 116, which is also where the last reboot record ends: 68 + 8
// + 2 * 20. Even the largest 16-bit count gives about 3.1 million, so a 32-bit size_t does not
// overflow.
size_t interface_status_size(uint16_t interface_count)
{
    return VODUZO_HALVORIN_INTERFACE_STATUS_FIXED_SIZE +
           VODUZO_HALVORIN_INTERFACE_STATUS_PER_INTERFACE_SIZE * static_cast<size_t>(interface_count);
}

// Fills all 28 bytes of one record, so the buffer need not be zeroed beforehand. The caller has
// checked that the record lies within the buffer.
void put_interface_record(uint8_t* record, const voduzo_network& network)
{
    // Flags are rebuilt bit by bit because the network's own flag values are separate from those
    // used in the message. A static network with its link up gives 0x0001 | 0x0002 = 0x0003.
    uint16_t flags = 0;
    if (network.link_up != 0)
        flags |= VODUZO_HALVORIN_INTERFACE_FLAG_LINK_UP;
    if ((network.flags & VODUZO_NETWORK_FLAG_STATIC) != 0)
        flags |= VODUZO_HALVORIN_INTERFACE_FLAG_STATIC;
    // Link speed and flags are numbers and are written big-endian. The four addresses below are
    // already in network order, so they go through the host32 calls; the be32 call would reverse
    // their bytes on a little-endian machine.
    voduzo_wire_put_be32(record + VODUZO_HALVORIN_INTERFACE_OFFSET_LINK_SPEED, network.link_speed);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_INTERFACE_OFFSET_FLAGS, flags);
    memcpy(record + VODUZO_HALVORIN_INTERFACE_OFFSET_MAC, network.mac, VODUZO_HALVORIN_INTERFACE_MAC_SIZE);
    voduzo_wire_put_host32(record + VODUZO_HALVORIN_INTERFACE_OFFSET_ADDRESS, network.address);
    voduzo_wire_put_host32(record + VODUZO_HALVORIN_INTERFACE_OFFSET_NETMASK, network.netmask);
    voduzo_wire_put_host32(record + VODUZO_HALVORIN_INTERFACE_OFFSET_DNS_SERVER, network.dns_server);
    voduzo_wire_put_host32(record + VODUZO_HALVORIN_INTERFACE_OFFSET_GATEWAY, network.gateway);
}

// Shared by the interface and reboot getters. A null record gives 0, which lets them pass on the
// result of a failed lookup unchecked, but also makes a missing record look the same as an address
// of 0.
uint32_t record_address(const uint8_t* record, size_t offset)
{
    return record != nullptr ? voduzo_wire_get_host32(record + offset) : 0;
}

// The index of an interface record inside this body, or -1 when the pointer
// is not one of the body's interface records. Compared as integers, so that a
// pointer from elsewhere never takes part in pointer arithmetic.
long interface_index_of(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    if (record == nullptr || body == nullptr)
        return -1;
    // With the body at address 1000 the records begin at 1012. A record pointer of 1040 is 28
    // bytes further on and gives index 1, while 1041 leaves a remainder of 1 and is refused.
    const uintptr_t first = reinterpret_cast<uintptr_t>(body) + VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_RECORDS;
    const uintptr_t at = reinterpret_cast<uintptr_t>(record);
    // The lower bound must be tested before the subtraction, which is unsigned and would wrap to a
    // huge value for a pointer below the first record.
    if (at < first || (at - first) % VODUZO_HALVORIN_INTERFACE_RECORD_SIZE != 0)
        return -1;
    const uintptr_t index = (at - first) / VODUZO_HALVORIN_INTERFACE_RECORD_SIZE;
    // The upper bound is the count cut to the body size, so a record the body has no room for is
    // refused even when the stored count includes it.
    if (index >= voduzo_halvorin_interface_status_num_interfaces(body, body_size))
        return -1;
    return static_cast<long>(index);
}

// Without a reboot record the result is 0, so the configured bit reads as clear and no separate
// null test is needed in the callers.
uint16_t reboot_record_flags(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    const uint8_t* reboot = voduzo_halvorin_interface_get_interface2(record, body, body_size);
    return reboot != nullptr ? voduzo_wire_get_be16(reboot + VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_FLAGS) : 0;
}

// Chains the record lookup and the null-tolerant read, so a failed lookup ends up as address 0.
// The offset counts from the start of the reboot record, not of the interface record.
uint32_t reboot_record_address(const uint8_t* record, const uint8_t* body, size_t body_size, size_t offset)
{
    return record_address(voduzo_halvorin_interface_get_interface2(record, body, body_size), offset);
}

// The address array has a fixed order: address, netmask, DNS server, gateway. The record goes to
// the same place each time, so a second call replaces the first and one body carries settings for
// a single interface. The head, change mask and flags are not touched, which lets an address and a
// switch redundancy change share a body.
hal_error put_interface_address(uint8_t* body, uint16_t index, uint16_t mode, uint8_t field_mask,
                                const uint32_t addresses[4])
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The count, record size and records offset are what the size function reads back, so they
    // have to agree with the record written below: 16 + 1 * 20 = 36. Each is a single byte, so a
    // record size or offset above 255 would be cut off by the casts.
    body[VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORD_COUNT] = 1;
    body[VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORD_SIZE] =
        static_cast<uint8_t>(VODUZO_HALVORIN_INTERFACE_ADDRESS_RECORD_SIZE);
    body[VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_FIELD_MASK] = field_mask;
    body[VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORDS_OFFSET] =
        static_cast<uint8_t>(VODUZO_HALVORIN_INTERFACE_CONTROL_RECORDS);
    uint8_t* record = body + VODUZO_HALVORIN_INTERFACE_CONTROL_RECORDS;
    memset(record, 0, VODUZO_HALVORIN_INTERFACE_ADDRESS_RECORD_SIZE);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_INDEX, index);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_MODE, mode);
    voduzo_wire_put_host32(record + VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_ADDRESS, addresses[0]);
    voduzo_wire_put_host32(record + VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_NETMASK, addresses[1]);
    voduzo_wire_put_host32(record + VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_DNS_SERVER, addresses[2]);
    voduzo_wire_put_host32(record + VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_GATEWAY, addresses[3]);
    return HAL_ERROR_SUCCESS;
}

// Selects the statistics layout. Versions from 0x0201 on have port tables, lower ones have plain
// records, and the two start at different offsets (10 and 12), so each statistics reader that
// locates data depends on this answer.
bool ifstats_has_port_tables(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_message_get_version(body, body_size) >= VODUZO_HALVORIN_IFSTATS_VERSION_PORT_TABLES;
}

// Offset of interface i's port table (i below the interface count).
size_t ifstats_table_offset(const uint8_t* body, size_t body_size, uint16_t i)
{
    // The table offsets are 16-bit entries from byte 10 on, so the entry for interface 2 is at 10
    // + 2 * 2 = 14. The value found there comes from the message and may point anywhere, so
    // callers still have to bound what they read through it.
    return voduzo_halvorin_body_read_be16(body, body_size,
                                          VODUZO_HALVORIN_IFSTATS_OFFSET_TABLES +
                                              VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE * static_cast<size_t>(i));
}

}  // namespace

// ---- Topology change ----

hal_error voduzo_halvorin_init_topology_change(uint8_t* body)
{
    return voduzo_halvorin_body_init_version_and_type(body, VODUZO_HALVORIN_MESSAGE_TYPE_TOPOLOGY_CHANGE);
}

// ---- Interface status ----

size_t voduzo_halvorin_init_interface_status(uint8_t* body, uint16_t mode, uint16_t flags,
                                             const voduzo_networks* networks)
{
    // A null network list is treated like an empty one and still yields a valid body of 20 bytes.
    const uint16_t count = networks != nullptr ? networks->count : 0;
    // Both tests come before the first write, so a refused call leaves the buffer as it was. The
    // size cannot be checked here, so the caller's buffer must hold 20 + 48 bytes per network.
    if (body == nullptr || count > VODUZO_NETWORKS_MAX)
        return 0;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_INTERFACE_STATUS, 0);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_COUNT, count);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_MODE, count > 0 ? mode : 0);
    for (uint16_t i = 0; i < count; ++i)
        put_interface_record(
            body + VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_RECORDS + VODUZO_HALVORIN_INTERFACE_RECORD_SIZE * i,
            networks->networks[i]);
    // The reboot header goes behind the last interface record, and its records follow 8 bytes
    // later. For 2 networks the header is at 68 and the records start at 76, the number stored as
    // the records offset.
    uint8_t* table = body + reboot_table_offset(count);
    const size_t reboot_records = reboot_table_offset(count) + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_HEADER_SIZE;
    voduzo_wire_put_be16(table + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RECORD_SIZE,
                         static_cast<uint16_t>(VODUZO_HALVORIN_INTERFACE_REBOOT_RECORD_SIZE));
    voduzo_wire_put_be16(table + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RECORDS_OFFSET,
                         static_cast<uint16_t>(reboot_records));
    voduzo_wire_put_be16(table + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_FLAGS, flags);
    voduzo_wire_put_be16(table + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RESERVED, 0);
    // Zeroed records have the configured bit clear, so an interface reads as having no reboot
    // configuration until the setter is called for it. Running init again on the same body wipes
    // what the setter wrote.
    memset(body + reboot_records, 0, VODUZO_HALVORIN_INTERFACE_REBOOT_RECORD_SIZE * count);
    return interface_status_size(count);
}

hal_error voduzo_halvorin_interface_status_set_reboot_config(uint8_t* body, uint16_t i, int flag, uint32_t address,
                                                             uint32_t netmask, uint32_t dns_server, uint32_t gateway)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The setter takes no body size, so the limits are derived from the count in the body itself.
    // That is why the body must have been initialised and the buffer must really be as large as
    // this count implies.
    const uint16_t count = voduzo_wire_get_be16(body + VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_COUNT);
    const size_t body_size = interface_status_size(count);
    // The size test keeps an oversized count from leading the table reads below past the end of a
    // message body.
    if (i >= count || body_size > VODUZO_MESSAGE_BODY_MAX)
        return HAL_ERROR_INVALIDPARAMETER;
    const uint8_t* table = body + reboot_table_offset(count);
    const size_t record_size = voduzo_wire_get_be16(table + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RECORD_SIZE);
    const size_t records = voduzo_wire_get_be16(table + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RECORDS_OFFSET);
    // The step is the record size stored in the table, not the constant, so records longer than 20
    // bytes are stepped over correctly. With 2 interfaces, record 1 is at 76 + 20 * 1 = 96 and
    // ends at 116, exactly the body size.
    const size_t offset = records + record_size * i;
    // Records smaller than their fields, or a table placed over the head,
    // would make this write land on other fields.
    if (record_size < VODUZO_HALVORIN_INTERFACE_REBOOT_RECORD_SIZE ||
        records < reboot_table_offset(count) + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_HEADER_SIZE ||
        !voduzo_wire_fits(body_size, offset, VODUZO_HALVORIN_INTERFACE_REBOOT_RECORD_SIZE))
        return HAL_ERROR_INVALIDPARAMETER;
    uint8_t* reboot = body + offset;
    // The configured bit is set on each call and marks the record as filled in, even if the
    // addresses are all 0. The flag argument adds 0x0002, giving 0x0006 instead of 0x0004.
    const uint16_t flags = static_cast<uint16_t>(
        VODUZO_HALVORIN_INTERFACE_REBOOT_FLAG_CONFIGURED | (flag != 0 ? VODUZO_HALVORIN_INTERFACE_REBOOT_FLAG_REQUESTED : 0));
    voduzo_wire_put_be16(reboot + VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_FLAGS, flags);
    voduzo_wire_put_be16(reboot + VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_RESERVED, 0);
    voduzo_wire_put_host32(reboot + VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_ADDRESS, address);
    voduzo_wire_put_host32(reboot + VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_NETMASK, netmask);
    voduzo_wire_put_host32(reboot + VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_DNS_SERVER, dns_server);
    voduzo_wire_put_host32(reboot + VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_GATEWAY, gateway);
    return HAL_ERROR_SUCCESS;
}

uint16_t voduzo_halvorin_interface_status_num_interfaces(const uint8_t* body, size_t body_size)
{
    // A count of 2 in a 50-byte body gives 1: the first record covers bytes 12 to 39, the second
    // would need bytes up to 67. The index check and the record lookup both rest on this cut
    // count.
    const uint16_t count = voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_COUNT);
    return static_cast<uint16_t>(voduzo_halvorin_body_records_within(
        count, body_size, VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_RECORDS, VODUZO_HALVORIN_INTERFACE_RECORD_SIZE,
        VODUZO_HALVORIN_INTERFACE_RECORD_SIZE));
}

uint16_t voduzo_halvorin_interface_status_get_mode(const uint8_t* body, size_t body_size)
{
    // Older bodies may hold something else at this offset, so the version is tested before the
    // field is read.
    if (voduzo_halvorin_message_get_version(body, body_size) < VODUZO_HALVORIN_INTERFACE_VERSION_MODE)
        return 0;
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_MODE);
}

uint16_t voduzo_halvorin_interface_status_get_flags(const uint8_t* body, size_t body_size)
{
    if (voduzo_halvorin_message_get_version(body, body_size) < VODUZO_HALVORIN_INTERFACE_VERSION_FLAGS)
        return 0;
    // Uses the stored count, not the cut one, because the sender placed the table by it. With 1
    // interface the table is at 40 and the flags at 44.
    const uint16_t count = voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_COUNT);
    return voduzo_halvorin_body_read_be16(body, body_size,
                                          reboot_table_offset(count) + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_FLAGS);
}

const uint8_t* voduzo_halvorin_interface_status_interface_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    // The index test comes before the pointer is formed, so the 28 bytes behind a returned pointer
    // lie inside the body.
    if (i >= voduzo_halvorin_interface_status_num_interfaces(body, body_size))
        return nullptr;
    return body + VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_RECORDS + VODUZO_HALVORIN_INTERFACE_RECORD_SIZE * i;
}

uint32_t voduzo_halvorin_interface_get_link_speed(const uint8_t* record)
{
    return record != nullptr ? voduzo_wire_get_be32(record + VODUZO_HALVORIN_INTERFACE_OFFSET_LINK_SPEED) : 0;
}

uint16_t voduzo_halvorin_interface_get_flags(const uint8_t* record)
{
    return record != nullptr ? voduzo_wire_get_be16(record + VODUZO_HALVORIN_INTERFACE_OFFSET_FLAGS) : 0;
}

const uint8_t* voduzo_halvorin_interface_get_mac_address(const uint8_t* record)
{
    // Returns a pointer into the body, not a copy: 6 bytes without a terminator, usable only as
    // long as the body buffer is.
    return record != nullptr ? record + VODUZO_HALVORIN_INTERFACE_OFFSET_MAC : nullptr;
}

uint32_t voduzo_halvorin_interface_get_ip_address(const uint8_t* record)
{
    return record_address(record, VODUZO_HALVORIN_INTERFACE_OFFSET_ADDRESS);
}

uint32_t voduzo_halvorin_interface_get_netmask(const uint8_t* record)
{
    return record_address(record, VODUZO_HALVORIN_INTERFACE_OFFSET_NETMASK);
}

uint32_t voduzo_halvorin_interface_get_dns_server(const uint8_t* record)
{
    return record_address(record, VODUZO_HALVORIN_INTERFACE_OFFSET_DNS_SERVER);
}

uint32_t voduzo_halvorin_interface_get_gateway(const uint8_t* record)
{
    return record_address(record, VODUZO_HALVORIN_INTERFACE_OFFSET_GATEWAY);
}

// Joins the two tables: the position of the interface record gives an index, and the same index
// selects the reboot record. The record must therefore come from this very body; a copy of it
// elsewhere in memory yields null.
const uint8_t* voduzo_halvorin_interface_get_interface2(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    const long index = interface_index_of(record, body, body_size);
    if (index < 0)
        return nullptr;
    // The cut count validates the index above, while the stored count locates the table, since the
    // table sits behind all the records the sender declared.
    const uint16_t count = voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_COUNT);
    const size_t table = reboot_table_offset(count);
    const size_t record_size =
        voduzo_halvorin_body_read_be16(body, body_size, table + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RECORD_SIZE);
    const size_t records = voduzo_halvorin_body_read_be16(
        body, body_size, table + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RECORDS_OFFSET);
    // A record size of 0 would make all interfaces share one reboot record, and an offset of 0
    // would place the records over the message head.
    if (record_size == 0 || records == 0)
        return nullptr;
    // The offset is built from values in the message, so the whole 20-byte record is checked
    // against the body before a pointer is handed out.
    return voduzo_halvorin_body_field(body, body_size, records + record_size * static_cast<size_t>(index),
                                      VODUZO_HALVORIN_INTERFACE_REBOOT_RECORD_SIZE);
}

int voduzo_halvorin_interface_is_reboot_configured(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    if (voduzo_halvorin_message_get_version(body, body_size) < VODUZO_HALVORIN_INTERFACE_VERSION_REBOOT_CONFIG)
        return 0;
    return (reboot_record_flags(record, body, body_size) & VODUZO_HALVORIN_INTERFACE_REBOOT_FLAG_CONFIGURED) != 0 ? 1
                                                                                                                 : 0;
}

uint16_t voduzo_halvorin_interface_get_reboot_flags(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    // The configured bit is removed because it has its own query; stored flags of 0x0006 come back
    // as 0x0002. The complement is computed as an int, hence the cast back to 16 bits.
    return static_cast<uint16_t>(reboot_record_flags(record, body, body_size) &
                                 ~VODUZO_HALVORIN_INTERFACE_REBOOT_FLAG_CONFIGURED);
}

uint32_t voduzo_halvorin_interface_get_reboot_ip_address(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    return reboot_record_address(record, body, body_size, VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_ADDRESS);
}

uint32_t voduzo_halvorin_interface_get_reboot_netmask(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    return reboot_record_address(record, body, body_size, VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_NETMASK);
}

uint32_t voduzo_halvorin_interface_get_reboot_dns_server(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    return reboot_record_address(record, body, body_size, VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_DNS_SERVER);
}

uint32_t voduzo_halvorin_interface_get_reboot_gateway(const uint8_t* record, const uint8_t* body, size_t body_size)
{
    return reboot_record_address(record, body, body_size, VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_GATEWAY);
}

// ---- Interface control ----

hal_error voduzo_halvorin_init_interface_control(uint8_t* body, uint32_t congestion_delay)
{
    return voduzo_halvorin_body_init_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_INTERFACE_CONTROL, congestion_delay,
                                             VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_CHANGE_MASK);
}

hal_error voduzo_halvorin_interface_control_set_switch_redundancy(uint8_t* body, int on)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // An older device reads these bytes as something else: leave them alone.
    if (voduzo_wire_get_be16(body + VODUZO_HALVORIN_OFFSET_VERSION) <
        VODUZO_HALVORIN_INTERFACE_CONTROL_VERSION_SWITCH_REDUNDANCY)
        return HAL_ERROR_NOTSUPPORTED;
    // A single bit value is passed for both the change mask and the flags word. This works because
    // the change bit and the flag bit are both 0x0001; if one of them moved, this call would no
    // longer fit.
    return voduzo_halvorin_body_set_flag16(body, VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_CHANGE_MASK,
                                           VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_FLAGS,
                                           VODUZO_HALVORIN_INTERFACE_CONTROL_FLAG_SWITCH_REDUNDANCY, on);
}

hal_error voduzo_halvorin_interface_control_set_interface_address_dynamic(uint8_t* body, uint16_t index)
{
    // The zero addresses go with a field mask of 0, so none of them is marked as applying.
    const uint32_t none[4] = {0, 0, 0, 0};
    return put_interface_address(body, index, VODUZO_HALVORIN_INTERFACE_ADDRESS_MODE_DYNAMIC, 0, none);
}

hal_error voduzo_halvorin_interface_control_set_interface_address_static(uint8_t* body, uint16_t index,
                                                                         uint32_t address, uint32_t netmask,
                                                                         uint32_t dns_server, uint32_t gateway)
{
    // The order must match the one in which put_interface_address reads the array; the compiler
    // cannot catch a swap, as all four are plain 32-bit values.
    const uint32_t addresses[4] = {address, netmask, dns_server, gateway};
    return put_interface_address(body, index, VODUZO_HALVORIN_INTERFACE_ADDRESS_MODE_STATIC,
                                 VODUZO_HALVORIN_INTERFACE_CONTROL_FIELD_MASK_STATIC, addresses);
}

size_t voduzo_halvorin_interface_control_get_size(const uint8_t* body)
{
    if (body == nullptr)
        return 0;
    // An offset of 0 means that no address record was written. This depends on the buffer having
    // been zeroed before use, because leftover bytes here would be taken for a record layout.
    const size_t records = body[VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORDS_OFFSET];
    size_t size = VODUZO_HALVORIN_INTERFACE_CONTROL_SIZE;
    if (records != 0)
        size = records + static_cast<size_t>(body[VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORD_COUNT]) *
                             body[VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORD_SIZE];
    // The three factors are single bytes, so the sum is at most 255 + 255 * 255 = 65280 and cannot
    // overflow before this comparison. A result of 0 therefore marks an unusable body, not an
    // empty one, which gives 16.
    return size <= VODUZO_MESSAGE_BODY_MAX ? size : 0;
}

uint16_t voduzo_halvorin_interface_control_get_mask(const uint8_t* body, size_t body_size)
{
    // Same version limit as in the switch redundancy setter, so a change that the setter refuses
    // to write is not reported by the readers either.
    if (voduzo_halvorin_message_get_version(body, body_size) < VODUZO_HALVORIN_INTERFACE_CONTROL_VERSION_SWITCH_REDUNDANCY)
        return 0;
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_CHANGE_MASK);
}

uint16_t voduzo_halvorin_interface_control_get_flags(const uint8_t* body, size_t body_size)
{
    if (voduzo_halvorin_message_get_version(body, body_size) < VODUZO_HALVORIN_INTERFACE_CONTROL_VERSION_SWITCH_REDUNDANCY)
        return 0;
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_FLAGS);
}

// ---- Interface statistics ----

hal_error voduzo_halvorin_init_ifstats_status(uint8_t* body)
{
    return voduzo_halvorin_body_init_version_and_type(body, VODUZO_HALVORIN_MESSAGE_TYPE_IFSTATS_STATUS);
}

uint16_t voduzo_halvorin_ifstats_status_num_interfaces(const uint8_t* body, size_t body_size)
{
    const uint16_t count = voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_IFSTATS_OFFSET_COUNT);
    size_t within = 0;
    // The same count can be cut differently by layout. In a 40-byte body with a count of 2, both
    // table offsets fit (bytes 10 to 13), but only one 24-byte record does (bytes 12 to 35).
    if (ifstats_has_port_tables(body, body_size))
        within = voduzo_halvorin_body_records_within(count, body_size, VODUZO_HALVORIN_IFSTATS_OFFSET_TABLES,
                                                     VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE,
                                                     VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE);
    else
        within = voduzo_halvorin_body_records_within(count, body_size, VODUZO_HALVORIN_IFSTATS_V0200_OFFSET_RECORDS,
                                                     VODUZO_HALVORIN_IFSTATS_RECORD_SIZE,
                                                     VODUZO_HALVORIN_IFSTATS_RECORD_SIZE);
    return static_cast<uint16_t>(within);
}

uint16_t voduzo_halvorin_ifstats_status_num_interface_ports(const uint8_t* body, size_t body_size, uint16_t i)
{
    // The interface index is tested before its table offset is read, since an entry beyond the
    // count would be some other data taken for an offset.
    if (!ifstats_has_port_tables(body, body_size) || i >= voduzo_halvorin_ifstats_status_num_interfaces(body, body_size))
        return 0;
    // A port table starts with its port count, followed by one 16-bit record offset per port. For
    // a table at 14, the count is at 14 and the offsets follow from 16, so the space check starts
    // one entry behind the table.
    const size_t table = ifstats_table_offset(body, body_size, i);
    const uint16_t ports = voduzo_halvorin_body_read_be16(body, body_size, table);
    return static_cast<uint16_t>(voduzo_halvorin_body_records_within(
        ports, body_size, table + VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE, VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE,
        VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE));
}

const uint8_t* voduzo_halvorin_ifstats_status_interface_port_at_index(const uint8_t* body, size_t body_size,
                                                                      uint16_t i, uint16_t j)
{
    // This one test also covers older versions and an interface index out of range, because the
    // port count is 0 in both cases.
    if (j >= voduzo_halvorin_ifstats_status_num_interface_ports(body, body_size, i))
        return nullptr;
    // Skips the port count, then steps to entry j: for a table at 14 and port 1, 14 + 2 + 2 * 1 =
    // 18.
    const size_t entry = ifstats_table_offset(body, body_size, i) + VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE +
                         VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE * static_cast<size_t>(j);
    const size_t record = voduzo_halvorin_body_read_be16(body, body_size, entry);
    // The entry holds an offset from the start of the body, not from the table. A port below the
    // count can still give null here, when its 24-byte record does not fit in the body.
    return voduzo_halvorin_body_field(body, body_size, record, VODUZO_HALVORIN_IFSTATS_RECORD_SIZE);
}

const uint8_t* voduzo_halvorin_ifstats_status_interface_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    if (i >= voduzo_halvorin_ifstats_status_num_interfaces(body, body_size))
        return nullptr;
    // In the older layout the records lie one after another, and the count test above already
    // ensures that record i is complete.
    if (!ifstats_has_port_tables(body, body_size))
        return body + VODUZO_HALVORIN_IFSTATS_V0200_OFFSET_RECORDS + VODUZO_HALVORIN_IFSTATS_RECORD_SIZE * i;
    const uint16_t ports = voduzo_halvorin_ifstats_status_num_interface_ports(body, body_size, i);
    const uint8_t* own = nullptr;
    // Searches the ports in table order and stops at the first match. A port whose record lies
    // outside the body is skipped rather than ending the search, and null remains if no port
    // matches.
    for (uint16_t j = 0; j < ports && own == nullptr; ++j) {
        const uint8_t* port = voduzo_halvorin_ifstats_status_interface_port_at_index(body, body_size, i, j);
        if (port != nullptr && voduzo_halvorin_ifstats_get_port_type(port) == 0 &&
            voduzo_halvorin_ifstats_get_port_type_index(port) == 0)
            own = port;
    }
    return own;
}

uint32_t voduzo_halvorin_ifstats_get_tx_util(const uint8_t* record)
{
    return record != nullptr ? voduzo_wire_get_be32(record + VODUZO_HALVORIN_IFSTATS_OFFSET_TX_UTIL) : 0;
}

uint32_t voduzo_halvorin_ifstats_get_rx_util(const uint8_t* record)
{
    return record != nullptr ? voduzo_wire_get_be32(record + VODUZO_HALVORIN_IFSTATS_OFFSET_RX_UTIL) : 0;
}

uint32_t voduzo_halvorin_ifstats_get_tx_errors(const uint8_t* record)
{
    return record != nullptr ? voduzo_wire_get_be32(record + VODUZO_HALVORIN_IFSTATS_OFFSET_TX_ERRORS) : 0;
}

uint32_t voduzo_halvorin_ifstats_get_rx_errors(const uint8_t* record)
{
    return record != nullptr ? voduzo_wire_get_be32(record + VODUZO_HALVORIN_IFSTATS_OFFSET_RX_ERRORS) : 0;
}

uint8_t voduzo_halvorin_ifstats_get_port_type(const uint8_t* record)
{
    // Type 0 is also a real value, the one the interface lookup searches for, so callers that must
    // tell it from a missing record have to test the pointer themselves.
    return record != nullptr ? record[VODUZO_HALVORIN_IFSTATS_OFFSET_PORT_TYPE] : 0;
}

uint8_t voduzo_halvorin_ifstats_get_port_type_index(const uint8_t* record)
{
    return record != nullptr ? record[VODUZO_HALVORIN_IFSTATS_OFFSET_PORT_TYPE_INDEX] : 0;
}

uint16_t voduzo_halvorin_ifstats_get_flags(const uint8_t* record)
{
    return record != nullptr ? voduzo_wire_get_be16(record + VODUZO_HALVORIN_IFSTATS_OFFSET_FLAGS) : 0;
}

uint32_t voduzo_halvorin_ifstats_get_link_speed(const uint8_t* record)
{
    return record != nullptr ? voduzo_wire_get_be32(record + VODUZO_HALVORIN_IFSTATS_OFFSET_LINK_SPEED) : 0;
}
