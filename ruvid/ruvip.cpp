/*
 * Converts between in-memory ruvi component records and zgcp2 message bodies in both directions,
 * and maps opcodes and statuses to component types, errors and texts. A writer allocates one root
 * array at offset 0, fills its slots and elements, then appends variable-sized items such as texts
 * and address lists and stores each item's offset in a root slot. The matching reader fetches the
 * root, copies the plain values and follows the nonzero offsets. Component readers count on a
 * record that was cleared first, because an absent item leaves its field untouched.
 */
#include "ruvip.h"

#include <arpa/inet.h>
#include <cstring>

#include "ruvi_alloc.h"
#include "zgcp2_heap.h"

namespace {

// --- Body layouts ---------------------------------------------------------------
// Slots are 16-bit positions (byte offset / 2) and elements 32-bit positions
// (byte offset / 4), both counted from the first element of the root array.

// The five slots every component body begins with.
constexpr uint16_t SLOT_MASK_CONFIGS = 0;
constexpr uint16_t SLOT_CONFIG_FLAGS = 1;
constexpr uint16_t SLOT_MASK_STATUSES = 2;
// PTP, CARP and STATS carry real status flags here. The writers of the other components put 0 in
// this slot and their readers do not look at it.
constexpr uint16_t SLOT_STATUS_FLAGS = 3;
constexpr uint16_t SLOT_MASK_FIELDS = 4;

// This root has no mask slots, so slot 0 already holds a value of its own. Its 6 elements span 12
// slot positions: slots 0 to 6 hold 16-bit values, slot 7 is unused, element 4 covers slots 8 and
// 9, and element 5 covers slots 10 and 11. A new slot must not fall inside an element that is in
// use.
constexpr uint16_t LIMITS_NUM_ELEMENTS = 6;
constexpr uint16_t LIMITS_SLOT_FLAGS = 0;
constexpr uint16_t LIMITS_SLOT_NUM_COMPONENTS = 1;
constexpr uint16_t LIMITS_SLOT_MAX_PTP_UNICAST_DEVICES = 2;
constexpr uint16_t LIMITS_SLOT_MAX_PTP_UNICAST_DEVICE_ADDRESSES = 3;
constexpr uint16_t LIMITS_SLOT_MIN_IGMP_RATE = 4;
constexpr uint16_t LIMITS_SLOT_MAX_IGMP_RATE = 5;
constexpr uint16_t LIMITS_SLOT_MAX_DNS_SUBDOMAINS = 6;
constexpr uint16_t LIMITS_ELEMENT_MEMORY_AVAILABLE_KB = 4;
constexpr uint16_t LIMITS_ELEMENT_SERVER_VERSION = 5;

// An array16 root. Slots 6 and 13 hold plain values, while 5, 7 to 12 and 14 hold offsets of items
// elsewhere in the body.
constexpr uint16_t BASE_NUM_SLOTS = 15;
constexpr uint16_t BASE_SLOT_DEVICE_ID = 5;
constexpr uint16_t BASE_SLOT_PROCESS_ID = 6;
constexpr uint16_t BASE_SLOT_HOST_NAME = 7;
constexpr uint16_t BASE_SLOT_DNS_DOMAIN_NAME = 8;
constexpr uint16_t BASE_SLOT_ADDRESS = 9;
constexpr uint16_t BASE_SLOT_NETMASK = 10;
constexpr uint16_t BASE_SLOT_PRIMARY_DNS_SERVER = 11;
constexpr uint16_t BASE_SLOT_GATEWAY = 12;
constexpr uint16_t BASE_SLOT_VODUZO_STATE = 13;
constexpr uint16_t BASE_SLOT_SECONDARY_DNS_SERVER = 14;

// Slots 5 to 8 are plain values. Slot 9 is the offset of an array16 that in turn holds one offset
// per device record.
constexpr uint16_t PTP_NUM_SLOTS = 10;
constexpr uint16_t PTP_SLOT_DAEMON_STATUS = 5;
constexpr uint16_t PTP_SLOT_SERVO_STATE = 6;
constexpr uint16_t PTP_SLOT_UNICAST_PORT_STATE = 7;
constexpr uint16_t PTP_SLOT_MULTICAST_PORT_STATE = 8;
constexpr uint16_t PTP_SLOT_DEVICE_LIST = 9;

// One record per unicast device. The last slot is the offset of a raw item of num_addresses times
// 4 bytes, or 0 when the device has no addresses.
constexpr uint16_t PTP_DEVICE_NUM_SLOTS = 4;
constexpr uint16_t PTP_DEVICE_SLOT_EVENT_PORT = 0;
constexpr uint16_t PTP_DEVICE_SLOT_GENERAL_PORT = 1;
constexpr uint16_t PTP_DEVICE_SLOT_NUM_ADDRESSES = 2;
constexpr uint16_t PTP_DEVICE_SLOT_ADDRESSES = 3;
constexpr uint32_t IPV4_ADDRESS_SIZE = 4;

// The 12 elements span slots 0 to 23. Slots 5, 6 and 8 are used on their own, 7 and 9 stay 0, and
// the addresses start at element 5, which is slots 10 and 11, and run without a gap to element 11.
constexpr uint16_t DHCP_NUM_ELEMENTS = 12;
constexpr uint16_t DHCP_SLOT_REDUNDANCY_MODE = 5;
constexpr uint16_t DHCP_SLOT_LOCAL_PORT = 6;
constexpr uint16_t DHCP_SLOT_DAEMON_STATUS = 8;
constexpr uint16_t DHCP_ELEMENT_PEER_ADDRESS = 5;
constexpr uint16_t DHCP_ELEMENT_SUBNET = 6;
constexpr uint16_t DHCP_ELEMENT_NETMASK = 7;
constexpr uint16_t DHCP_ELEMENT_DNS_SERVER = 8;
constexpr uint16_t DHCP_ELEMENT_GATEWAY = 9;
constexpr uint16_t DHCP_ELEMENT_RANGE_START = 10;
constexpr uint16_t DHCP_ELEMENT_RANGE_END = 11;

// The 10 elements span slots 0 to 19 and mix both views: slot 5 is a text offset, elements 3 to 6
// cover slots 6 to 13, and slots from 14 on are 16-bit again, with 15 unused. Slots 18 and 19 are
// offsets.
constexpr uint16_t DNS_NUM_ELEMENTS = 10;
constexpr uint16_t DNS_SLOT_DOMAIN_NAME = 5;
constexpr uint16_t DNS_ELEMENT_SUBNET = 3;
constexpr uint16_t DNS_ELEMENT_NETMASK = 4;
constexpr uint16_t DNS_ELEMENT_PEER_ADDRESS = 5;
constexpr uint16_t DNS_ELEMENT_PARENT_ADDRESS = 6;
constexpr uint16_t DNS_SLOT_REDUNDANCY_MODE = 14;
constexpr uint16_t DNS_SLOT_NAMED_STATUS = 16;
constexpr uint16_t DNS_SLOT_DNSEXTD_STATUS = 17;
constexpr uint16_t DNS_SLOT_SUBDOMAIN_ROOT = 18;
constexpr uint16_t DNS_SLOT_SUBDOMAIN_LIST = 19;

// Two elements make four slots: 0 and 1 are text offsets, and element 1 is slots 2 and 3. Element
// 0 must not be written as a 32-bit value, since that would overwrite both offsets.
constexpr uint16_t DNS_SUBDOMAIN_NUM_ELEMENTS = 2;
constexpr uint16_t DNS_SUBDOMAIN_SLOT_NAME = 0;
constexpr uint16_t DNS_SUBDOMAIN_SLOT_NAMESERVER_NAME = 1;
constexpr uint16_t DNS_SUBDOMAIN_ELEMENT_NAMESERVER_ADDRESS = 1;

constexpr uint16_t IGMP_NUM_SLOTS = 8;
constexpr uint16_t IGMP_SLOT_VERSION = 5;
constexpr uint16_t IGMP_SLOT_RATE = 6;
constexpr uint16_t IGMP_SLOT_DAEMON_STATUS = 7;

// The 6 elements span slots 0 to 11. Element 4 covers slots 8 and 9, which is why the daemon
// status sits in slot 10 and not directly after slot 7.
constexpr uint16_t CARP_NUM_ELEMENTS = 6;
constexpr uint16_t CARP_SLOT_VIRTUAL_HOST_ID = 5;
constexpr uint16_t CARP_SLOT_ADVERTISEMENT_BASE = 6;
constexpr uint16_t CARP_SLOT_ADVERTISEMENT_SKEW = 7;
constexpr uint16_t CARP_ELEMENT_SHARED_ADDRESS = 4;
constexpr uint16_t CARP_SLOT_DAEMON_STATUS = 10;

constexpr uint16_t UTILS_NUM_SLOTS = 8;
constexpr uint16_t UTILS_SLOT_SSHD_STATUS = 5;
constexpr uint16_t UTILS_SLOT_TELNETD_STATUS = 6;
constexpr uint16_t UTILS_SLOT_TFTPD_STATUS = 7;

// The 12 elements span slots 0 to 23. Slot 5 is unused, slots 6 and 7 are 16-bit values, and the
// counters fill elements 4 to 11, which are slots 8 to 23.
constexpr uint16_t STATS_NUM_ELEMENTS = 12;
constexpr uint16_t STATS_SLOT_DEVICE_CPU_LOAD = 6;
constexpr uint16_t STATS_SLOT_DEVICE_TEMPERATURE = 7;
constexpr uint16_t STATS_ELEMENT_DEVICE_UPTIME_SECS = 4;
constexpr uint16_t STATS_ELEMENT_RX_BYTES_PER_SECOND = 5;
constexpr uint16_t STATS_ELEMENT_RX_PACKET_ERRORS = 6;
constexpr uint16_t STATS_ELEMENT_TX_BYTES_PER_SECOND = 7;
constexpr uint16_t STATS_ELEMENT_TX_PACKET_ERRORS = 8;
constexpr uint16_t STATS_ELEMENT_NUM_DHCP_CLIENTS = 9;
constexpr uint16_t STATS_ELEMENT_NUM_DNS_RECORDS = 10;
constexpr uint16_t STATS_ELEMENT_MEMORY_USED_KB = 11;

// Both slots are offsets of names. This root carries no masks or flags, so the five common slots
// do not apply to it.
constexpr uint16_t SERVER_CONFIG_NUM_SLOTS = 2;
constexpr uint16_t SERVER_CONFIG_SLOT_SOURCE = 0;
constexpr uint16_t SERVER_CONFIG_SLOT_DESTINATION = 1;

// The root record is found at offset 0 only.
constexpr uint16_t ROOT_OFFSET = 0;
// An offset slot holding this names no item.
constexpr uint16_t ABSENT = 0;

// --- Writing ------------------------------------------------------------------

hal_error alloc_cleared_array16(zgcp2_message* message, uint16_t n, zgcp2_heap_alloc* alloc)
{
    // The slots are set to 0 one by one, so that an offset slot nobody fills later goes out as
    // ABSENT. When the allocation fails, the loop condition stops before alloc is looked at.
    hal_error error = zgcp2_heap_alloc_array16(message, n, alloc);
    for (uint16_t i = 0; error == HAL_ERROR_SUCCESS && i < alloc->num_slots; ++i) {
        zgcp2_heap_alloc_set_slot(alloc, i, 0);
    }
    return error;
}

// Clears by 32-bit element. Element k covers slots 2k and 2k + 1, so the 16-bit positions of the
// array become 0 as well.
hal_error alloc_cleared_array32(zgcp2_message* message, uint16_t n, zgcp2_heap_alloc* alloc)
{
    hal_error error = zgcp2_heap_alloc_array32(message, n, alloc);
    for (uint16_t i = 0; error == HAL_ERROR_SUCCESS && i < alloc->num_elements; ++i) {
        zgcp2_heap_alloc_set_element32(alloc, i, 0);
    }
    return error;
}

// A list of n records: an array16 of their offsets.
template <typename Record>
hal_error write_record_list(zgcp2_message* message, uint16_t n, const Record* records,
                            hal_error (*write_record)(zgcp2_message*, const Record*, uint16_t*), uint16_t* offset)
{
    // The list is allocated before its records, so its offset is known first and the records
    // follow it in the body. Its slots are filled in as each record gets written.
    zgcp2_heap_alloc list{};
    hal_error error = alloc_cleared_array16(message, n, &list);
    for (uint16_t i = 0; error == HAL_ERROR_SUCCESS && i < n; ++i) {
        // Each record's offset goes into the list slot with the same index, which keeps the order
        // of the entries for the reader. The first failing record ends the loop, and *offset is
        // then not set, so the caller has nothing to link.
        uint16_t record = ABSENT;
        error = write_record(message, &records[i], &record);
        zgcp2_heap_alloc_set_slot(&list, i, record);
    }
    if (error == HAL_ERROR_SUCCESS) {
        *offset = list.offset;
    }
    return error;
}

// Allocates the root record at the start of the body and sets every slot to 0,
// so that positions the body leaves unused go out as 0.
hal_error begin_root(zgcp2_message* message, uint16_t n, bool wide, zgcp2_heap_alloc* root)
{
    // Readers look for the root at offset 0, so it has to be the first thing in the body. If
    // something has already been appended, the call fails with HAL_ERROR_INVALIDSTATE and does not
    // place a root where no reader would find it.
    uint16_t append_offset = 0;
    hal_error error = zgcp2_message_get_append_offset(message, &append_offset);
    if (error == HAL_ERROR_SUCCESS && append_offset != ROOT_OFFSET) {
        error = HAL_ERROR_INVALIDSTATE;
    }
    if (error == HAL_ERROR_SUCCESS) {
        error = wide ? alloc_cleared_array32(message, n, root) : alloc_cleared_array16(message, n, root);
    }
    return error;
}

// Counterpart of read_common_slots and read_root. The statuses mask is a separate argument, not
// taken from masks, because IGMP and UTILS send 0 there whatever masks->statuses holds.
void set_common_slots(const zgcp2_heap_alloc* root, const ruvi_masks* masks, uint16_t config_flags,
                      uint16_t statuses_mask, uint16_t status_flags)
{
    zgcp2_heap_alloc_set_slot(root, SLOT_MASK_CONFIGS, masks->configs);
    zgcp2_heap_alloc_set_slot(root, SLOT_CONFIG_FLAGS, config_flags);
    zgcp2_heap_alloc_set_slot(root, SLOT_MASK_STATUSES, statuses_mask);
    zgcp2_heap_alloc_set_slot(root, SLOT_STATUS_FLAGS, status_flags);
    zgcp2_heap_alloc_set_slot(root, SLOT_MASK_FIELDS, masks->fields);
}

// Writes a text field of a record as a str item. The field is taken up to its
// terminator or its last byte, so a record whose field lost its terminator
// still never makes the writer read past the field.
hal_error write_text_field(zgcp2_message* message, const char* field, size_t size, uint16_t* offset)
{
    // Scratch copy that gives the text a terminator in every case. It bounds what can be sent: a
    // field larger than RUVI_DNS_TEXT_SIZE would be cut to RUVI_DNS_TEXT_SIZE - 1 characters.
    char text[RUVI_DNS_TEXT_SIZE];
    // The smaller of the two sizes less one leaves room for the terminator. A 64-byte field with
    // no terminator gives at most 63 characters. The size must be at least 1, because 0 - 1 would
    // wrap; the callers here pass the sizeof of an array member.
    size_t length = strnlen(field, (size < sizeof(text) ? size : sizeof(text)) - 1);
    memcpy(text, field, length);
    text[length] = '\0';
    return zgcp2_heap_write_str(message, text, offset);
}

// An IPv4 address kept in network byte order as the u32 whose big-endian
// bytes are its four octets.
uint32_t wire_address(uint32_t address_netorder)
{
    return ntohl(address_netorder);
}

uint32_t record_address(uint32_t wire)
{
    return htonl(wire);
}

// Builds the body of the connect response. The whole body is the root array, with no separate
// items, and the server version is packed into one 32-bit element that read_limits unpacks again.
hal_error write_limits(zgcp2_message* message, const ruvi_limits* limits)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, LIMITS_NUM_ELEMENTS, true, &root);
    if (error == HAL_ERROR_SUCCESS) {
        zgcp2_heap_alloc_set_slot(&root, LIMITS_SLOT_FLAGS, limits->flags);
        zgcp2_heap_alloc_set_slot(&root, LIMITS_SLOT_NUM_COMPONENTS, limits->num_components);
        zgcp2_heap_alloc_set_slot(&root, LIMITS_SLOT_MAX_PTP_UNICAST_DEVICES, limits->max_ptp_unicast_devices);
        zgcp2_heap_alloc_set_slot(&root, LIMITS_SLOT_MAX_PTP_UNICAST_DEVICE_ADDRESSES,
                                  limits->max_ptp_unicast_device_addresses);
        zgcp2_heap_alloc_set_slot(&root, LIMITS_SLOT_MIN_IGMP_RATE, limits->min_igmp_rate);
        zgcp2_heap_alloc_set_slot(&root, LIMITS_SLOT_MAX_IGMP_RATE, limits->max_igmp_rate);
        zgcp2_heap_alloc_set_slot(&root, LIMITS_SLOT_MAX_DNS_SUBDOMAINS, limits->max_dns_subdomains);
        zgcp2_heap_alloc_set_element32(&root, LIMITS_ELEMENT_MEMORY_AVAILABLE_KB, limits->memory_available_kb);
        zgcp2_heap_alloc_set_element32(&root, LIMITS_ELEMENT_SERVER_VERSION,
                                       zerva_version_to_uint32(limits->server_version));
    }
    return error;
}

// Appends the address as its own item and links it from the given slot. The slot is set only after
// the write succeeded, so on failure it still holds ABSENT and not an offset to something
// unfinished.
hal_error write_sockaddr_into(zgcp2_message* message, const zgcp2_heap_alloc* record, uint16_t slot,
                              const hal_sockaddr* address)
{
    uint16_t offset = ABSENT;
    hal_error error = zgcp2_heap_write_sockaddr(message, address, &offset);
    if (error == HAL_ERROR_SUCCESS) {
        zgcp2_heap_alloc_set_slot(record, slot, offset);
    }
    return error;
}

// The text counterpart of write_sockaddr_into. An empty field is still passed on to be written as
// a str item; leaving a text out altogether is the caller's decision, as write_dns shows.
hal_error write_text_into(zgcp2_message* message, const zgcp2_heap_alloc* record, uint16_t slot,
                          const char* field, size_t size)
{
    uint16_t offset = ABSENT;
    hal_error error = write_text_field(message, field, size, &offset);
    if (error == HAL_ERROR_SUCCESS) {
        zgcp2_heap_alloc_set_slot(record, slot, offset);
    }
    return error;
}

// Writes the root first and then the items it points to: device id, host name, domain name and
// addresses. Masks are sent along but do not suppress anything here, so every field goes out
// whatever its mask bits say.
hal_error write_base(zgcp2_message* message, const ruvi_masks* masks, const ruvi_base* base)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, BASE_NUM_SLOTS, false, &root);
    if (error == HAL_ERROR_SUCCESS) {
        // BASE has no status flags, but its status mask selects fields.
        set_common_slots(&root, masks, base->config_flags, masks->statuses, 0);
        zgcp2_heap_alloc_set_slot(&root, BASE_SLOT_PROCESS_ID, base->instance_id.process_id);
        zgcp2_heap_alloc_set_slot(&root, BASE_SLOT_VODUZO_STATE, base->voduzo_state);
        uint16_t offset = ABSENT;
        // The item is written with the fixed length ZERVA_DEVICE_ID_LENGTH, and read_base asks for
        // the same length. The two sides have to keep using the same constant.
        error = zgcp2_heap_write_fixed_raw(message, ZERVA_DEVICE_ID_LENGTH, base->instance_id.device_id.data, &offset);
        if (error == HAL_ERROR_SUCCESS) {
            zgcp2_heap_alloc_set_slot(&root, BASE_SLOT_DEVICE_ID, offset);
        }
    }
    if (error == HAL_ERROR_SUCCESS) {
        error = write_text_into(message, &root, BASE_SLOT_HOST_NAME, base->host_name, sizeof(base->host_name));
    }
    if (error == HAL_ERROR_SUCCESS) {
        error = write_text_into(message, &root, BASE_SLOT_DNS_DOMAIN_NAME, base->dns_domain_name,
                                sizeof(base->dns_domain_name));
    }
    // The secondary DNS server comes last: its slot was added after the others.
    const struct {
        uint16_t slot;
        const hal_sockaddr* address;
    } addresses[] = {
        {BASE_SLOT_ADDRESS, &base->address},
        {BASE_SLOT_NETMASK, &base->netmask},
        {BASE_SLOT_PRIMARY_DNS_SERVER, &base->primary_dns_server},
        {BASE_SLOT_GATEWAY, &base->gateway},
        {BASE_SLOT_SECONDARY_DNS_SERVER, &base->secondary_dns_server},
    };
    // The table order decides where the items land in the body, not which slot they belong to.
    // Reordering the rows would still be readable, since the reader follows offsets, but the bytes
    // of the message would change.
    for (size_t i = 0; error == HAL_ERROR_SUCCESS && i < sizeof(addresses) / sizeof(addresses[0]); ++i) {
        error = write_sockaddr_into(message, &root, addresses[i].slot, addresses[i].address);
    }
    return error;
}

// Called through write_record_list for each device. The record itself comes first and its optional
// addresses item after it. *offset is set as soon as the record exists, and the caller must still
// check the returned error before using it.
hal_error write_ptp_device(zgcp2_message* message, const ruvi_ptp_unicast_device* device, uint16_t* offset)
{
    zgcp2_heap_alloc record{};
    hal_error error = alloc_cleared_array16(message, PTP_DEVICE_NUM_SLOTS, &record);
    if (error == HAL_ERROR_SUCCESS) {
        zgcp2_heap_alloc_set_slot(&record, PTP_DEVICE_SLOT_EVENT_PORT, device->event_port);
        zgcp2_heap_alloc_set_slot(&record, PTP_DEVICE_SLOT_GENERAL_PORT, device->general_port);
        zgcp2_heap_alloc_set_slot(&record, PTP_DEVICE_SLOT_NUM_ADDRESSES, device->num_addresses);
        *offset = record.offset;
    }
    // Computed in size_t, because a 16-bit product would wrap: 16383 addresses need 65532 bytes
    // and fit a 16-bit length, while 16384 need 65536 and are refused below. A device with no
    // addresses writes no item and keeps ABSENT in its slot.
    size_t length = static_cast<size_t>(device->num_addresses) * IPV4_ADDRESS_SIZE;
    if (error == HAL_ERROR_SUCCESS && length > 0) {
        // A length beyond 16 bits cannot fit any body.
        uint16_t item = ABSENT;
        if (length > UINT16_MAX) {
            error = HAL_ERROR_MSGSIZE;
        } else {
            // No source bytes are handed over here; the loop below puts the addresses into the
            // item one at a time. They cannot be copied as a block because each one has to go
            // through wire_address.
            error = zgcp2_heap_write_fixed_raw(message, static_cast<uint16_t>(length), nullptr, &item);
        }
        for (uint32_t i = 0; error == HAL_ERROR_SUCCESS && i < device->num_addresses; ++i) {
            // Address i sits i * 4 bytes into the item, so the third one starts at item + 8.
            // read_ptp_addresses uses the same arithmetic.
            error = zgcp2_heap_put_uint32(message, static_cast<uint16_t>(item + i * IPV4_ADDRESS_SIZE),
                                          wire_address(device->addresses[i]));
        }
        if (error == HAL_ERROR_SUCCESS) {
            zgcp2_heap_alloc_set_slot(&record, PTP_DEVICE_SLOT_ADDRESSES, item);
        }
    }
    return error;
}

// The count is taken from the record as it stands, so unicast_devices must hold at least
// num_unicast_devices valid entries. The list is not compared with the limits here; the reader
// lowers the count to its own.
hal_error write_ptp_device_list(zgcp2_message* message, const ruvi_ptp* ptp, uint16_t* offset)
{
    return write_record_list(message, ptp->num_unicast_devices, ptp->unicast_devices, write_ptp_device, offset);
}

// Plain states go into the root, and the device list is appended only on request. The masks sent
// are those of the caller, so the receiver can tell which of the values were meant.
hal_error write_ptp(zgcp2_message* message, const ruvi_masks* masks, const ruvi_ptp* ptp)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, PTP_NUM_SLOTS, false, &root);
    if (error == HAL_ERROR_SUCCESS) {
        set_common_slots(&root, masks, ptp->config_flags, masks->statuses, ptp->status_flags);
        zgcp2_heap_alloc_set_slot(&root, PTP_SLOT_DAEMON_STATUS, ptp->daemon_status);
        zgcp2_heap_alloc_set_slot(&root, PTP_SLOT_SERVO_STATE, ptp->servo_state);
        zgcp2_heap_alloc_set_slot(&root, PTP_SLOT_UNICAST_PORT_STATE, ptp->unicast_port_state);
        zgcp2_heap_alloc_set_slot(&root, PTP_SLOT_MULTICAST_PORT_STATE, ptp->multicast_port_state);
    }
    // Without this field bit the list slot stays 0 and read_ptp skips the list. With the bit set
    // and no devices, the list is still written, with zero entries.
    if (error == HAL_ERROR_SUCCESS && (masks->fields & RUVI_PTP_FIELD_UNICAST_DEVICES) != 0) {
        uint16_t list = ABSENT;
        error = write_ptp_device_list(message, ptp, &list);
        if (error == HAL_ERROR_SUCCESS) {
            zgcp2_heap_alloc_set_slot(&root, PTP_SLOT_DEVICE_LIST, list);
        }
    }
    return error;
}

// The body is the root alone: addresses are stored as 32-bit elements and not as sockaddr items,
// so nothing is appended after it. DHCP has no status flags, hence the 0 in the common slots.
hal_error write_dhcp(zgcp2_message* message, const ruvi_masks* masks, const ruvi_dhcp* dhcp)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, DHCP_NUM_ELEMENTS, true, &root);
    if (error == HAL_ERROR_SUCCESS) {
        set_common_slots(&root, masks, dhcp->config_flags, masks->statuses, 0);
        zgcp2_heap_alloc_set_slot(&root, DHCP_SLOT_REDUNDANCY_MODE, dhcp->redundancy_mode);
        zgcp2_heap_alloc_set_slot(&root, DHCP_SLOT_LOCAL_PORT, dhcp->local_port);
        zgcp2_heap_alloc_set_slot(&root, DHCP_SLOT_DAEMON_STATUS, dhcp->daemon_status);
        zgcp2_heap_alloc_set_element32(&root, DHCP_ELEMENT_PEER_ADDRESS, wire_address(dhcp->peer_address));
        zgcp2_heap_alloc_set_element32(&root, DHCP_ELEMENT_SUBNET, wire_address(dhcp->subnet));
        zgcp2_heap_alloc_set_element32(&root, DHCP_ELEMENT_NETMASK, wire_address(dhcp->netmask));
        zgcp2_heap_alloc_set_element32(&root, DHCP_ELEMENT_DNS_SERVER, wire_address(dhcp->dns_server));
        zgcp2_heap_alloc_set_element32(&root, DHCP_ELEMENT_GATEWAY, wire_address(dhcp->gateway));
        zgcp2_heap_alloc_set_element32(&root, DHCP_ELEMENT_RANGE_START, wire_address(dhcp->range_start));
        zgcp2_heap_alloc_set_element32(&root, DHCP_ELEMENT_RANGE_END, wire_address(dhcp->range_end));
    }
    return error;
}

// Writes one record with its two texts after it. The nameserver address sits inside the record, in
// the element behind the two offset slots.
hal_error write_dns_subdomain(zgcp2_message* message, const ruvi_dns_subdomain* subdomain, uint16_t* offset)
{
    zgcp2_heap_alloc record{};
    hal_error error = alloc_cleared_array32(message, DNS_SUBDOMAIN_NUM_ELEMENTS, &record);
    if (error == HAL_ERROR_SUCCESS) {
        zgcp2_heap_alloc_set_element32(&record, DNS_SUBDOMAIN_ELEMENT_NAMESERVER_ADDRESS,
                                       wire_address(subdomain->nameserver_address));
        *offset = record.offset;
        // The texts are appended after the record, so their slots can only be filled in now. If
        // either write fails, the error travels up through write_record_list and write_dns, and
        // the list is never linked.
        error = write_text_into(message, &record, DNS_SUBDOMAIN_SLOT_NAME, subdomain->name, sizeof(subdomain->name));
    }
    if (error == HAL_ERROR_SUCCESS) {
        error = write_text_into(message, &record, DNS_SUBDOMAIN_SLOT_NAMESERVER_NAME, subdomain->nameserver_name,
                                sizeof(subdomain->nameserver_name));
    }
    return error;
}

// As with the PTP devices, num_subdomains must match the array behind dns->subdomains, because
// that many entries are read.
hal_error write_dns_subdomain_list(zgcp2_message* message, const ruvi_dns* dns, uint16_t* offset)
{
    return write_record_list(message, dns->num_subdomains, dns->subdomains, write_dns_subdomain, offset);
}

// Fixed values always go into the root, while the two texts and the subdomain list depend on bits
// in masks->fields. An item whose bit is clear costs no space in the body beyond its slot.
hal_error write_dns(zgcp2_message* message, const ruvi_masks* masks, const ruvi_dns* dns)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, DNS_NUM_ELEMENTS, true, &root);
    if (error == HAL_ERROR_SUCCESS) {
        set_common_slots(&root, masks, dns->config_flags, masks->statuses, 0);
        zgcp2_heap_alloc_set_element32(&root, DNS_ELEMENT_SUBNET, wire_address(dns->subnet));
        zgcp2_heap_alloc_set_element32(&root, DNS_ELEMENT_NETMASK, wire_address(dns->netmask));
        zgcp2_heap_alloc_set_element32(&root, DNS_ELEMENT_PEER_ADDRESS, wire_address(dns->peer_address));
        zgcp2_heap_alloc_set_element32(&root, DNS_ELEMENT_PARENT_ADDRESS, wire_address(dns->parent_address));
        zgcp2_heap_alloc_set_slot(&root, DNS_SLOT_REDUNDANCY_MODE, dns->redundancy_mode);
        zgcp2_heap_alloc_set_slot(&root, DNS_SLOT_NAMED_STATUS, dns->named_status);
        zgcp2_heap_alloc_set_slot(&root, DNS_SLOT_DNSEXTD_STATUS, dns->dnsextd_status);
    }
    // The bit decides, not the contents: an empty domain name with its bit set is still written as
    // an item, and a filled one without the bit is left out.
    if (error == HAL_ERROR_SUCCESS && (masks->fields & RUVI_DNS_FIELD_DOMAIN_NAME) != 0) {
        error = write_text_into(message, &root, DNS_SLOT_DOMAIN_NAME, dns->domain_name, sizeof(dns->domain_name));
    }
    if (error == HAL_ERROR_SUCCESS && (masks->fields & RUVI_DNS_FIELD_SUBDOMAIN_ROOT) != 0) {
        error = write_text_into(message, &root, DNS_SLOT_SUBDOMAIN_ROOT, dns->subdomain_root,
                                sizeof(dns->subdomain_root));
    }
    // The list comes last because it can be the largest part. Its slot in the root is set only
    // when every subdomain has been written.
    if (error == HAL_ERROR_SUCCESS && (masks->fields & RUVI_DNS_FIELD_SUBDOMAINS) != 0) {
        uint16_t list = ABSENT;
        error = write_dns_subdomain_list(message, dns, &list);
        if (error == HAL_ERROR_SUCCESS) {
            zgcp2_heap_alloc_set_slot(&root, DNS_SLOT_SUBDOMAIN_LIST, list);
        }
    }
    return error;
}

// Sends 0 as the statuses mask even if the caller set one. read_igmp enforces the same rule on the
// receiving side by resetting the mask to 0.
hal_error write_igmp(zgcp2_message* message, const ruvi_masks* masks, const ruvi_igmp* igmp)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, IGMP_NUM_SLOTS, false, &root);
    if (error == HAL_ERROR_SUCCESS) {
        set_common_slots(&root, masks, igmp->config_flags, 0, 0);
        zgcp2_heap_alloc_set_slot(&root, IGMP_SLOT_VERSION, igmp->version);
        zgcp2_heap_alloc_set_slot(&root, IGMP_SLOT_RATE, igmp->rate);
        zgcp2_heap_alloc_set_slot(&root, IGMP_SLOT_DAEMON_STATUS, igmp->daemon_status);
    }
    return error;
}

// Needs only the root array. The shared address is an element, while the daemon status behind it
// is again a single slot, so the two setters must not be swapped.
hal_error write_carp(zgcp2_message* message, const ruvi_masks* masks, const ruvi_carp* carp)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, CARP_NUM_ELEMENTS, true, &root);
    if (error == HAL_ERROR_SUCCESS) {
        set_common_slots(&root, masks, carp->config_flags, masks->statuses, carp->status_flags);
        zgcp2_heap_alloc_set_slot(&root, CARP_SLOT_VIRTUAL_HOST_ID, carp->virtual_host_id);
        zgcp2_heap_alloc_set_slot(&root, CARP_SLOT_ADVERTISEMENT_BASE, carp->advertisement_base);
        zgcp2_heap_alloc_set_slot(&root, CARP_SLOT_ADVERTISEMENT_SKEW, carp->advertisement_skew);
        zgcp2_heap_alloc_set_element32(&root, CARP_ELEMENT_SHARED_ADDRESS, wire_address(carp->shared_address));
        zgcp2_heap_alloc_set_slot(&root, CARP_SLOT_DAEMON_STATUS, carp->daemon_status);
    }
    return error;
}

// Same scheme as write_igmp: no status mask and no status flags, only three status slots after the
// common ones.
hal_error write_utils(zgcp2_message* message, const ruvi_masks* masks, const ruvi_utils* utils)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, UTILS_NUM_SLOTS, false, &root);
    if (error == HAL_ERROR_SUCCESS) {
        set_common_slots(&root, masks, utils->config_flags, 0, 0);
        zgcp2_heap_alloc_set_slot(&root, UTILS_SLOT_SSHD_STATUS, utils->sshd_status);
        zgcp2_heap_alloc_set_slot(&root, UTILS_SLOT_TELNETD_STATUS, utils->telnetd_status);
        zgcp2_heap_alloc_set_slot(&root, UTILS_SLOT_TFTPD_STATUS, utils->tftpd_status);
    }
    return error;
}

// Everything fits in the root array. Load and temperature are 16-bit slots, and the uptime, rates
// and counts are 32-bit elements.
hal_error write_stats(zgcp2_message* message, const ruvi_masks* masks, const ruvi_stats* stats)
{
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, STATS_NUM_ELEMENTS, true, &root);
    if (error == HAL_ERROR_SUCCESS) {
        set_common_slots(&root, masks, stats->config_flags, masks->statuses, stats->status_flags);
        zgcp2_heap_alloc_set_slot(&root, STATS_SLOT_DEVICE_CPU_LOAD, stats->device_cpu_load);
        // Slots are unsigned, so a negative temperature travels as its 16-bit pattern: -5 goes out
        // as 65531, and read_stats casts it back to -5.
        zgcp2_heap_alloc_set_slot(&root, STATS_SLOT_DEVICE_TEMPERATURE,
                                  static_cast<uint16_t>(stats->device_temperature));
        zgcp2_heap_alloc_set_element32(&root, STATS_ELEMENT_DEVICE_UPTIME_SECS, stats->device_uptime_secs);
        zgcp2_heap_alloc_set_element32(&root, STATS_ELEMENT_RX_BYTES_PER_SECOND, stats->rx_bytes_per_second);
        zgcp2_heap_alloc_set_element32(&root, STATS_ELEMENT_RX_PACKET_ERRORS, stats->rx_packet_errors);
        zgcp2_heap_alloc_set_element32(&root, STATS_ELEMENT_TX_BYTES_PER_SECOND, stats->tx_bytes_per_second);
        zgcp2_heap_alloc_set_element32(&root, STATS_ELEMENT_TX_PACKET_ERRORS, stats->tx_packet_errors);
        zgcp2_heap_alloc_set_element32(&root, STATS_ELEMENT_NUM_DHCP_CLIENTS, stats->num_dhcp_clients);
        zgcp2_heap_alloc_set_element32(&root, STATS_ELEMENT_NUM_DNS_RECORDS, stats->num_dns_records);
        zgcp2_heap_alloc_set_element32(&root, STATS_ELEMENT_MEMORY_USED_KB, stats->memory_used_kb);
    }
    return error;
}

// --- Reading ------------------------------------------------------------------

uint16_t lower_to(uint16_t count, uint16_t limit)
{
    // Used on counts taken from a message before they drive a loop over the record's arrays. With
    // a limit of 8, a count of 10 becomes 8 and a count of 3 stays 3.
    return count < limit ? count : limit;
}

// Reads a text item into a fixed-size field. The caller must have ruled out ABSENT, since offset 0
// is the root array and not a text.
hal_error read_text_field(const zgcp2_message* message, uint16_t offset, char* field, size_t size)
{
    // The length that comes back in this variable is dropped, because callers work with the
    // terminated text in the field. The buffer size has to be passed as a 32-bit variable, not as
    // the size_t itself.
    uint32_t capacity = static_cast<uint32_t>(size);
    return zgcp2_heap_read_str(message, offset, field, &capacity);
}

// Masks and configuration flags; the status flags word only for records
// that have one.
void read_common_slots(const zgcp2_heap_array* root, ruvi_masks* masks, uint16_t* config_flags)
{
    masks->configs = zgcp2_heap_array_get_slot(root, SLOT_MASK_CONFIGS);
    *config_flags = zgcp2_heap_array_get_slot(root, SLOT_CONFIG_FLAGS);
    masks->statuses = zgcp2_heap_array_get_slot(root, SLOT_MASK_STATUSES);
    masks->fields = zgcp2_heap_array_get_slot(root, SLOT_MASK_FIELDS);
}

// The root record of a component body (array32 when wide) with its common slots.
hal_error read_root(const zgcp2_message* message, bool wide, ruvi_masks* masks, uint16_t* config_flags,
                    zgcp2_heap_array* root)
{
    // wide has to match what the writer used for the same component: true for DHCP, DNS, CARP and
    // STATS, false for BASE, PTP, IGMP and UTILS. On failure, masks and config_flags are not
    // touched.
    hal_error error = wide ? zgcp2_heap_get_array32(message, ROOT_OFFSET, root)
                           : zgcp2_heap_get_array16(message, ROOT_OFFSET, root);
    if (error == HAL_ERROR_SUCCESS) {
        read_common_slots(root, masks, config_flags);
    }
    return error;
}

// Reads its root directly and not through read_root, because the first slots here are limits and
// not masks. It only writes to limits after the root was found, so a failure leaves them as the
// caller set them.
hal_error read_limits(const zgcp2_message* message, ruvi_limits* limits)
{
    zgcp2_heap_array root{};
    hal_error error = zgcp2_heap_get_array32(message, ROOT_OFFSET, &root);
    if (error == HAL_ERROR_SUCCESS) {
        limits->flags = zgcp2_heap_array_get_slot(&root, LIMITS_SLOT_FLAGS);
        limits->num_components = zgcp2_heap_array_get_slot(&root, LIMITS_SLOT_NUM_COMPONENTS);
        limits->max_ptp_unicast_devices = zgcp2_heap_array_get_slot(&root, LIMITS_SLOT_MAX_PTP_UNICAST_DEVICES);
        limits->max_ptp_unicast_device_addresses =
            zgcp2_heap_array_get_slot(&root, LIMITS_SLOT_MAX_PTP_UNICAST_DEVICE_ADDRESSES);
        limits->min_igmp_rate = zgcp2_heap_array_get_slot(&root, LIMITS_SLOT_MIN_IGMP_RATE);
        limits->max_igmp_rate = zgcp2_heap_array_get_slot(&root, LIMITS_SLOT_MAX_IGMP_RATE);
        limits->max_dns_subdomains = zgcp2_heap_array_get_slot(&root, LIMITS_SLOT_MAX_DNS_SUBDOMAINS);
        limits->memory_available_kb = zgcp2_heap_array_get_element32(&root, LIMITS_ELEMENT_MEMORY_AVAILABLE_KB);
        limits->server_version =
            zerva_version_from_uint32(zgcp2_heap_array_get_element32(&root, LIMITS_ELEMENT_SERVER_VERSION));
    }
    return error;
}

// True when every list the limits ask for can be sized on the 32-bit
// appliance, where the address pool of 65535 peers of 65535 addresses would
// wrap a size_t.
bool limits_fit_storage(const ruvi_limits* limits)
{
    // The products themselves are not needed, only whether they fit in 32 bits; using uint32_t
    // gives the same answer on a 64-bit host. At the extreme, 65535 * 65535 is 4294836225 and
    // still fits, but times 4 bytes it is 17179344900 and does not.
    uint32_t bytes = 0;
    return ruvi_checked_array_bytes<uint32_t>(limits->max_ptp_unicast_devices, 1,
                                              static_cast<uint32_t>(sizeof(ruvi_ptp_unicast_device)), &bytes) &&
           ruvi_checked_array_bytes<uint32_t>(limits->max_ptp_unicast_devices,
                                              limits->max_ptp_unicast_device_addresses,
                                              static_cast<uint32_t>(sizeof(uint32_t)), &bytes) &&
           ruvi_checked_array_bytes<uint32_t>(limits->max_dns_subdomains, 1,
                                              static_cast<uint32_t>(sizeof(ruvi_dns_subdomain)), &bytes);
}

// An absent address is not an error: the function reports success and leaves *address alone. A
// nonzero offset that cannot be read is an error and ends the component read.
hal_error read_sockaddr_slot(const zgcp2_message* message, const zgcp2_heap_array* root, uint16_t slot,
                             hal_sockaddr* address)
{
    uint16_t offset = zgcp2_heap_array_get_slot(root, slot);
    return offset != ABSENT ? zgcp2_heap_read_sockaddr(message, offset, address) : HAL_ERROR_SUCCESS;
}

// Unlike the DNS texts, the texts and addresses here are strict: a nonzero offset that fails to
// read fails the whole component. Fields taken in before the failure remain in the record.
hal_error read_base(const zgcp2_message* message, ruvi_masks* masks, ruvi_base* base)
{
    zgcp2_heap_array root{};
    hal_error error = read_root(message, false, masks, &base->config_flags, &root);
    if (error == HAL_ERROR_SUCCESS) {
        // An older server sent no state; 8 tells the client so.
        base->voduzo_state = root.num_slots > BASE_SLOT_VODUZO_STATE
                                 ? zgcp2_heap_array_get_slot(&root, BASE_SLOT_VODUZO_STATE)
                                 : static_cast<ruvi_voduzo_state_t>(RUVI_VODUZO_STATE_NOT_REPORTED);
        // Device id and process id form one instance id, so the process id is taken over only
        // together with a device id that was read. If the id is absent, both keep their cleared
        // values even when the process slot is nonzero.
        uint16_t device_id = zgcp2_heap_array_get_slot(&root, BASE_SLOT_DEVICE_ID);
        if (device_id != ABSENT) {
            error = zgcp2_heap_read_fixed_raw(message, device_id, ZERVA_DEVICE_ID_LENGTH,
                                              base->instance_id.device_id.data);
            if (error == HAL_ERROR_SUCCESS) {
                base->instance_id.process_id = zgcp2_heap_array_get_slot(&root, BASE_SLOT_PROCESS_ID);
            }
        }
    }
    uint16_t host_name = zgcp2_heap_array_get_slot(&root, BASE_SLOT_HOST_NAME);
    if (error == HAL_ERROR_SUCCESS && host_name != ABSENT) {
        error = read_text_field(message, host_name, base->host_name, sizeof(base->host_name));
    }
    uint16_t dns_domain_name = zgcp2_heap_array_get_slot(&root, BASE_SLOT_DNS_DOMAIN_NAME);
    if (error == HAL_ERROR_SUCCESS && dns_domain_name != ABSENT) {
        error = read_text_field(message, dns_domain_name, base->dns_domain_name, sizeof(base->dns_domain_name));
    }
    // Same slots and members as the table in write_base. A new address has to be added to both
    // tables, or it will be sent without being read, or the other way round.
    const struct {
        uint16_t slot;
        hal_sockaddr* address;
    } addresses[] = {
        {BASE_SLOT_ADDRESS, &base->address},
        {BASE_SLOT_NETMASK, &base->netmask},
        {BASE_SLOT_PRIMARY_DNS_SERVER, &base->primary_dns_server},
        {BASE_SLOT_GATEWAY, &base->gateway},
        {BASE_SLOT_SECONDARY_DNS_SERVER, &base->secondary_dns_server},
    };
    for (size_t i = 0; error == HAL_ERROR_SUCCESS && i < sizeof(addresses) / sizeof(addresses[0]); ++i) {
        error = read_sockaddr_slot(message, &root, addresses[i].slot, addresses[i].address);
    }
    return error;
}

// The addresses item is optional in effect: when it cannot be read the entry
// keeps its count with addresses 0, which the daemon's validity check refuses.
void read_ptp_addresses(const zgcp2_message* message, uint16_t offset, ruvi_ptp_unicast_device* device)
{
    // The count was already lowered to the limit by read_ptp_device, so this is the size the
    // record can take, not necessarily the count the sender wrote. The 32-bit product cannot wrap:
    // at most 65535 * 4 = 262140.
    uint32_t length = static_cast<uint32_t>(device->num_addresses) * IPV4_ADDRESS_SIZE;
    // The order of the tests matters, since the length has to be known to fit 16 bits before the
    // cast: 65536 would otherwise become 0. The last call passes no destination and is used for
    // its result alone, to confirm that the item can be read before the loop goes through it.
    if (offset == ABSENT || length == 0 || length > UINT16_MAX ||
        zgcp2_heap_read_fixed_raw(message, offset, static_cast<uint16_t>(length), nullptr) != HAL_ERROR_SUCCESS) {
        return;
    }
    // Stays inside device->addresses because num_addresses is no larger than
    // max_ptp_unicast_device_addresses. The array must already provide that much room; nothing is
    // allocated here.
    for (uint32_t i = 0; i < device->num_addresses; ++i) {
        device->addresses[i] =
            record_address(zgcp2_heap_get_uint32(message, static_cast<uint16_t>(offset + i * IPV4_ADDRESS_SIZE)));
    }
}

// An absent record (offset 0, where only the root can be) leaves the entry cleared.
hal_error read_ptp_device(const zgcp2_message* message, uint16_t offset, const ruvi_limits* limits,
                          ruvi_ptp_unicast_device* device)
{
    if (offset == ABSENT) {
        return HAL_ERROR_SUCCESS;
    }
    // From here on an unreadable record is an error that stops the list, in contrast to an absent
    // one, which counts as success.
    zgcp2_heap_array record{};
    hal_error error = zgcp2_heap_get_array16(message, offset, &record);
    if (error == HAL_ERROR_SUCCESS) {
        device->event_port = zgcp2_heap_array_get_slot(&record, PTP_DEVICE_SLOT_EVENT_PORT);
        device->general_port = zgcp2_heap_array_get_slot(&record, PTP_DEVICE_SLOT_GENERAL_PORT);
        // Has to happen before read_ptp_addresses, which takes its loop bound from this field.
        // Addresses beyond the limit are dropped without an error.
        device->num_addresses = lower_to(zgcp2_heap_array_get_slot(&record, PTP_DEVICE_SLOT_NUM_ADDRESSES),
                                         limits->max_ptp_unicast_device_addresses);
        read_ptp_addresses(message, zgcp2_heap_array_get_slot(&record, PTP_DEVICE_SLOT_ADDRESSES), device);
    }
    return error;
}

// The number of devices comes from the length of the list array, since the message carries no
// separate count. Entry i of the list always lands in unicast_devices[i], also when an earlier
// entry was absent.
hal_error read_ptp_device_list(const zgcp2_message* message, uint16_t offset, const ruvi_limits* limits,
                               ruvi_ptp* ptp)
{
    zgcp2_heap_array list{};
    hal_error error = zgcp2_heap_get_array16(message, offset, &list);
    if (error == HAL_ERROR_SUCCESS) {
        // A list of 10 devices with a limit of 8 yields the first 8. The bound is what keeps the
        // loop below within the entries the limits provide for.
        ptp->num_unicast_devices = lower_to(list.num_slots, limits->max_ptp_unicast_devices);
    }
    for (uint16_t i = 0; error == HAL_ERROR_SUCCESS && i < ptp->num_unicast_devices; ++i) {
        error = read_ptp_device(message, zgcp2_heap_array_get_slot(&list, i), limits, &ptp->unicast_devices[i]);
    }
    return error;
}

// Needs the limits, as read_dns does, because the record holds a list whose capacity depends on
// them. The masks are returned as received and do not decide what is read; only the offsets do.
hal_error read_ptp(const zgcp2_message* message, const ruvi_limits* limits, ruvi_masks* masks, ruvi_ptp* ptp)
{
    zgcp2_heap_array root{};
    hal_error error = read_root(message, false, masks, &ptp->config_flags, &root);
    if (error == HAL_ERROR_SUCCESS) {
        ptp->status_flags = zgcp2_heap_array_get_slot(&root, SLOT_STATUS_FLAGS);
        ptp->daemon_status = zgcp2_heap_array_get_slot(&root, PTP_SLOT_DAEMON_STATUS);
        ptp->servo_state = zgcp2_heap_array_get_slot(&root, PTP_SLOT_SERVO_STATE);
        ptp->unicast_port_state = zgcp2_heap_array_get_slot(&root, PTP_SLOT_UNICAST_PORT_STATE);
        ptp->multicast_port_state = zgcp2_heap_array_get_slot(&root, PTP_SLOT_MULTICAST_PORT_STATE);
    }
    uint16_t list = zgcp2_heap_array_get_slot(&root, PTP_SLOT_DEVICE_LIST);
    // No list in the message leaves num_unicast_devices as clearing the record left it. This is
    // the normal case when the writer's field bit was not set.
    if (error == HAL_ERROR_SUCCESS && list != ABSENT) {
        error = read_ptp_device_list(message, list, limits, ptp);
    }
    return error;
}

// Mirror of write_dhcp. There are no items to follow, so finding the root is the one step that can
// fail, and the values are taken over without a range check.
hal_error read_dhcp(const zgcp2_message* message, ruvi_masks* masks, ruvi_dhcp* dhcp)
{
    zgcp2_heap_array root{};
    hal_error error = read_root(message, true, masks, &dhcp->config_flags, &root);
    if (error == HAL_ERROR_SUCCESS) {
        dhcp->redundancy_mode = zgcp2_heap_array_get_slot(&root, DHCP_SLOT_REDUNDANCY_MODE);
        dhcp->local_port = zgcp2_heap_array_get_slot(&root, DHCP_SLOT_LOCAL_PORT);
        dhcp->daemon_status = zgcp2_heap_array_get_slot(&root, DHCP_SLOT_DAEMON_STATUS);
        dhcp->peer_address = record_address(zgcp2_heap_array_get_element32(&root, DHCP_ELEMENT_PEER_ADDRESS));
        dhcp->subnet = record_address(zgcp2_heap_array_get_element32(&root, DHCP_ELEMENT_SUBNET));
        dhcp->netmask = record_address(zgcp2_heap_array_get_element32(&root, DHCP_ELEMENT_NETMASK));
        dhcp->dns_server = record_address(zgcp2_heap_array_get_element32(&root, DHCP_ELEMENT_DNS_SERVER));
        dhcp->gateway = record_address(zgcp2_heap_array_get_element32(&root, DHCP_ELEMENT_GATEWAY));
        dhcp->range_start = record_address(zgcp2_heap_array_get_element32(&root, DHCP_ELEMENT_RANGE_START));
        dhcp->range_end = record_address(zgcp2_heap_array_get_element32(&root, DHCP_ELEMENT_RANGE_END));
    }
    return error;
}

// Texts of DNS records are optional in effect: one that cannot be read is
// left empty (the record was cleared before).
void read_optional_text(const zgcp2_message* message, uint16_t offset, char* field, size_t size)
{
    if (offset != ABSENT) {
        // The result is dropped on purpose: a bad text does not stop the rest of the record from
        // being read.
        read_text_field(message, offset, field, size);
    }
}

// Fails only when the record array itself cannot be read. Problems with either text leave that
// field empty and the nameserver address is still taken.
hal_error read_dns_subdomain(const zgcp2_message* message, uint16_t offset, ruvi_dns_subdomain* subdomain)
{
    if (offset == ABSENT) {
        return HAL_ERROR_SUCCESS;
    }
    zgcp2_heap_array record{};
    hal_error error = zgcp2_heap_get_array32(message, offset, &record);
    if (error == HAL_ERROR_SUCCESS) {
        read_optional_text(message, zgcp2_heap_array_get_slot(&record, DNS_SUBDOMAIN_SLOT_NAME), subdomain->name,
                           sizeof(subdomain->name));
        read_optional_text(message, zgcp2_heap_array_get_slot(&record, DNS_SUBDOMAIN_SLOT_NAMESERVER_NAME),
                           subdomain->nameserver_name, sizeof(subdomain->nameserver_name));
        subdomain->nameserver_address =
            record_address(zgcp2_heap_array_get_element32(&record, DNS_SUBDOMAIN_ELEMENT_NAMESERVER_ADDRESS));
    }
    return error;
}

// Works like read_ptp_device_list: the count comes from the list length, lowered to
// max_dns_subdomains, and an absent entry keeps its place as a cleared one.
hal_error read_dns_subdomain_list(const zgcp2_message* message, uint16_t offset, const ruvi_limits* limits,
                                  ruvi_dns* dns)
{
    zgcp2_heap_array list{};
    hal_error error = zgcp2_heap_get_array16(message, offset, &list);
    if (error == HAL_ERROR_SUCCESS) {
        dns->num_subdomains = lower_to(list.num_slots, limits->max_dns_subdomains);
    }
    for (uint16_t i = 0; error == HAL_ERROR_SUCCESS && i < dns->num_subdomains; ++i) {
        error = read_dns_subdomain(message, zgcp2_heap_array_get_slot(&list, i), &dns->subdomains[i]);
    }
    return error;
}

// Texts are read leniently and the subdomain list strictly: an unreadable domain name still gives
// success, but an unreadable list or subdomain record gives an error.
hal_error read_dns(const zgcp2_message* message, const ruvi_limits* limits, ruvi_masks* masks, ruvi_dns* dns)
{
    zgcp2_heap_array root{};
    hal_error error = read_root(message, true, masks, &dns->config_flags, &root);
    if (error == HAL_ERROR_SUCCESS) {
        dns->subnet = record_address(zgcp2_heap_array_get_element32(&root, DNS_ELEMENT_SUBNET));
        dns->netmask = record_address(zgcp2_heap_array_get_element32(&root, DNS_ELEMENT_NETMASK));
        dns->peer_address = record_address(zgcp2_heap_array_get_element32(&root, DNS_ELEMENT_PEER_ADDRESS));
        dns->parent_address = record_address(zgcp2_heap_array_get_element32(&root, DNS_ELEMENT_PARENT_ADDRESS));
        dns->redundancy_mode = zgcp2_heap_array_get_slot(&root, DNS_SLOT_REDUNDANCY_MODE);
        dns->named_status = zgcp2_heap_array_get_slot(&root, DNS_SLOT_NAMED_STATUS);
        dns->dnsextd_status = zgcp2_heap_array_get_slot(&root, DNS_SLOT_DNSEXTD_STATUS);
        read_optional_text(message, zgcp2_heap_array_get_slot(&root, DNS_SLOT_DOMAIN_NAME), dns->domain_name,
                           sizeof(dns->domain_name));
        read_optional_text(message, zgcp2_heap_array_get_slot(&root, DNS_SLOT_SUBDOMAIN_ROOT), dns->subdomain_root,
                           sizeof(dns->subdomain_root));
    }
    uint16_t list = zgcp2_heap_array_get_slot(&root, DNS_SLOT_SUBDOMAIN_LIST);
    // The offset test keeps the root from being read as a list, since ABSENT and the root's
    // position are both 0. Without a list, num_subdomains keeps its cleared value.
    if (error == HAL_ERROR_SUCCESS && list != ABSENT) {
        error = read_dns_subdomain_list(message, list, limits, dns);
    }
    return error;
}

// Mirror of write_igmp. Version, rate and daemon status are passed on as received, and the rate is
// not compared with the limits here.
hal_error read_igmp(const zgcp2_message* message, ruvi_masks* masks, ruvi_igmp* igmp)
{
    zgcp2_heap_array root{};
    hal_error error = read_root(message, false, masks, &igmp->config_flags, &root);
    if (error == HAL_ERROR_SUCCESS) {
        // read_root has just filled this mask from the message. IGMP defines no statuses, so
        // whatever a peer put there is replaced by 0.
        masks->statuses = 0;
        igmp->version = zgcp2_heap_array_get_slot(&root, IGMP_SLOT_VERSION);
        igmp->rate = zgcp2_heap_array_get_slot(&root, IGMP_SLOT_RATE);
        igmp->daemon_status = zgcp2_heap_array_get_slot(&root, IGMP_SLOT_DAEMON_STATUS);
    }
    return error;
}

// Uses the array32 form, like write_carp, because the shared address is a 32-bit element. Reading
// it as array16 would not match what was written.
hal_error read_carp(const zgcp2_message* message, ruvi_masks* masks, ruvi_carp* carp)
{
    zgcp2_heap_array root{};
    hal_error error = read_root(message, true, masks, &carp->config_flags, &root);
    if (error == HAL_ERROR_SUCCESS) {
        carp->status_flags = zgcp2_heap_array_get_slot(&root, SLOT_STATUS_FLAGS);
        carp->virtual_host_id = zgcp2_heap_array_get_slot(&root, CARP_SLOT_VIRTUAL_HOST_ID);
        // The slot is 16 bits wide but the record keeps 8, so only the low byte is taken: 1 stays
        // 1, and 300 would become 44. The same goes for the skew below.
        carp->advertisement_base = static_cast<uint8_t>(zgcp2_heap_array_get_slot(&root, CARP_SLOT_ADVERTISEMENT_BASE));
        carp->advertisement_skew = static_cast<uint8_t>(zgcp2_heap_array_get_slot(&root, CARP_SLOT_ADVERTISEMENT_SKEW));
        carp->shared_address = record_address(zgcp2_heap_array_get_element32(&root, CARP_ELEMENT_SHARED_ADDRESS));
        carp->daemon_status = zgcp2_heap_array_get_slot(&root, CARP_SLOT_DAEMON_STATUS);
    }
    return error;
}

hal_error read_utils(const zgcp2_message* message, ruvi_masks* masks, ruvi_utils* utils)
{
    zgcp2_heap_array root{};
    hal_error error = read_root(message, false, masks, &utils->config_flags, &root);
    if (error == HAL_ERROR_SUCCESS) {
        // As in read_igmp, the received statuses mask is replaced by 0 after read_root has stored
        // it.
        masks->statuses = 0;
        utils->sshd_status = zgcp2_heap_array_get_slot(&root, UTILS_SLOT_SSHD_STATUS);
        utils->telnetd_status = zgcp2_heap_array_get_slot(&root, UTILS_SLOT_TELNETD_STATUS);
        utils->tftpd_status = zgcp2_heap_array_get_slot(&root, UTILS_SLOT_TFTPD_STATUS);
    }
    return error;
}

// Mirror of write_stats. The status flags come from the common slots but are read here, because
// read_root leaves them to the records that have them.
hal_error read_stats(const zgcp2_message* message, ruvi_masks* masks, ruvi_stats* stats)
{
    zgcp2_heap_array root{};
    hal_error error = read_root(message, true, masks, &stats->config_flags, &root);
    if (error == HAL_ERROR_SUCCESS) {
        stats->status_flags = zgcp2_heap_array_get_slot(&root, SLOT_STATUS_FLAGS);
        stats->device_cpu_load = zgcp2_heap_array_get_slot(&root, STATS_SLOT_DEVICE_CPU_LOAD);
        // Restores the sign: slot value 65531 becomes -5. Without the cast to int16_t, a
        // temperature below zero could turn into a large positive number.
        stats->device_temperature =
            static_cast<int16_t>(zgcp2_heap_array_get_slot(&root, STATS_SLOT_DEVICE_TEMPERATURE));
        stats->device_uptime_secs = zgcp2_heap_array_get_element32(&root, STATS_ELEMENT_DEVICE_UPTIME_SECS);
        stats->rx_bytes_per_second = zgcp2_heap_array_get_element32(&root, STATS_ELEMENT_RX_BYTES_PER_SECOND);
        stats->rx_packet_errors = zgcp2_heap_array_get_element32(&root, STATS_ELEMENT_RX_PACKET_ERRORS);
        stats->tx_bytes_per_second = zgcp2_heap_array_get_element32(&root, STATS_ELEMENT_TX_BYTES_PER_SECOND);
        stats->tx_packet_errors = zgcp2_heap_array_get_element32(&root, STATS_ELEMENT_TX_PACKET_ERRORS);
        stats->num_dhcp_clients = zgcp2_heap_array_get_element32(&root, STATS_ELEMENT_NUM_DHCP_CLIENTS);
        stats->num_dns_records = zgcp2_heap_array_get_element32(&root, STATS_ELEMENT_NUM_DNS_RECORDS);
        stats->memory_used_kb = zgcp2_heap_array_get_element32(&root, STATS_ELEMENT_MEMORY_USED_KB);
    }
    return error;
}

// Reads one of the two names. On entry *size is the capacity of the buffer and on success it is
// the length of the name. A null buffer means the caller does not want this name, and size is then
// not looked at, so it may be null too.
hal_error read_server_config_name(const zgcp2_message* message, uint16_t offset, char* buffer, uint32_t* size)
{
    if (buffer == nullptr) {
        return HAL_ERROR_SUCCESS;
    }
    hal_error error = HAL_ERROR_SUCCESS;
    // Saved now because the read below overwrites *size. It must be at least 1 for the terminator
    // and for capacity - 1; ruvip_read_server_config checks that before calling.
    uint32_t capacity = *size;
    if (offset == ABSENT) {
        buffer[0] = '\0';
        *size = 0;
    } else {
        error = zgcp2_heap_read_str(message, offset, buffer, size);
        // The length reported for the item can exceed what the buffer holds. It is then lowered to
        // the most the buffer can contain: with 16 bytes, a reported 40 becomes 15.
        if (error == HAL_ERROR_SUCCESS && *size > capacity - 1) {
            *size = capacity - 1;
        }
    }
    return error;
}

// A row of the opcode table used by ruvip_opcode_to_string.
struct opcode_text {
    ruvip_opcode_t opcode;
    const char* text;
};

// Opcodes 0 to 2 take the zgcp2 texts.
constexpr opcode_text OPCODE_TEXTS[] = {
    {RUVIP_OPCODE_BASE, "BASE"},
    {RUVIP_OPCODE_PTP, "PTP"},
    {RUVIP_OPCODE_DHCP, "DHCP"},
    {RUVIP_OPCODE_DNS, "DNS"},
    {RUVIP_OPCODE_IGMP, "IGMP"},
    {RUVIP_OPCODE_CARP, "CARP"},
    {RUVIP_OPCODE_UTILS, "UTILS"},
    {RUVIP_OPCODE_STATS, "STATS"},
    {RUVIP_OPCODE_RESET, "RESET"},
    {RUVIP_OPCODE_YIELD, "YIELD"},
    {RUVIP_OPCODE_COPY_SERVER_CONFIG, "COPY_SERVER_CONFIG"},
    {RUVIP_OPCODE_MOVE_SERVER_CONFIG, "MOVE_SERVER_CONFIG"},
};

// Ties a wire status to its local error and its text, so one row serves the conversions in both
// directions and the text lookup.
struct status_row {
    ruvip_status_t status;
    hal_error error;
    const char* text;
};

// Adding a status here is enough for ruvip_status_from_error, ruvip_status_to_error and
// ruvip_status_to_string to know it. Each status and each error should appear once, because the
// searches keep the last match.
constexpr status_row STATUS_ROWS[] = {
    {RUVIP_STATUS_SYSTEM, HAL_ERROR_SYSTEM, "SYSTEM"},
    {RUVIP_STATUS_INVALIDDATA, HAL_ERROR_INVALIDDATA, "INVALIDDATA"},
    {RUVIP_STATUS_INVALIDSTATE, HAL_ERROR_INVALIDSTATE, "INVALIDSTATE"},
    {RUVIP_STATUS_POLICY, HAL_ERROR_POLICY, "POLICY"},
};

// Returns a pointer into the static table, which the caller must not free, or nullptr for a status
// without a row. The callers take nullptr as the signal to fall back to the zgcp2 meaning.
const status_row* find_status(uint16_t status)
{
    const status_row* found = nullptr;
    for (const status_row& row : STATUS_ROWS) {
        if (row.status == status) {
            found = &row;
        }
    }
    return found;
}

}  // namespace

// --- Connect ------------------------------------------------------------------

hal_error ruvip_write_connect_request(zgcp2_message* message, uint16_t version)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    // The request is a header only: the client's version travels there and no body is written
    // after it.
    return zgcp2_message_init_request(message, version, RUVIP_OPCODE_CONNECT);
}

// A connect request has no body to take apart, so the message pointer is the one thing examined.
// The version is not judged here.
hal_error ruvip_read_connect_request(const zgcp2_message* message)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    return HAL_ERROR_SUCCESS;
}

// The header has to be set up before the limits, because write_limits insists on an empty body. If
// setting up the response fails, no limits are written and that error is returned.
hal_error ruvip_write_connect_response(zgcp2_message* message, const zgcp2_message* request, uint16_t version,
                                       const ruvi_limits* limits)
{
    if (message == nullptr || request == nullptr || limits == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    hal_error error = zgcp2_message_init_response(message, request, version);
    if (error == HAL_ERROR_SUCCESS) {
        error = write_limits(message, limits);
    }
    return error;
}

// On every failure after the pointer checks the caller is left with limits of 0, never with a
// partly filled set. Limits of 0 allow no devices and no subdomains.
hal_error ruvip_read_connect_response(const zgcp2_message* message, ruvi_limits* limits)
{
    if (message == nullptr || limits == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    memset(limits, 0, sizeof(*limits));
    hal_error error = read_limits(message, limits);
    // Done on receipt, so that later size calculations based on these limits cannot wrap. The
    // second memset removes the values that were just read, as they must not be used.
    if (error == HAL_ERROR_SUCCESS && !limits_fit_storage(limits)) {
        memset(limits, 0, sizeof(*limits));
        error = HAL_ERROR_INVALIDDATA;
    }
    return error;
}

// --- Components ------------------------------------------------------------

hal_error ruvip_write_component_data(zgcp2_message* message, const ruvi_component_data* data)
{
    // Writes only the body, so the caller has to initialise the message header first. The body
    // must still be empty, which begin_root checks for whichever component is chosen.
    if (message == nullptr || data == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    // Checked before the component pointer, so an unknown type gives HAL_ERROR_INVALIDDATA even
    // when the pointer is null as well.
    if (data->type >= RUVI_NUM_COMPONENTS) {
        return HAL_ERROR_INVALIDDATA;
    }
    if (data->component == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    hal_error error = HAL_ERROR_SUCCESS;
    const ruvi_masks* masks = &data->masks;
    const void* record = data->component;
    // The record is an untyped pointer, so data->type alone decides how it is read. It must point
    // to the struct that belongs to that type; the casts below cannot detect a mismatch.
    switch (data->type) {
    case RUVI_COMPONENT_TYPE_BASE:
        error = write_base(message, masks, static_cast<const ruvi_base*>(record));
        break;
    case RUVI_COMPONENT_TYPE_PTP:
        error = write_ptp(message, masks, static_cast<const ruvi_ptp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_DHCP:
        error = write_dhcp(message, masks, static_cast<const ruvi_dhcp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_DNS:
        error = write_dns(message, masks, static_cast<const ruvi_dns*>(record));
        break;
    case RUVI_COMPONENT_TYPE_IGMP:
        error = write_igmp(message, masks, static_cast<const ruvi_igmp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_CARP:
        error = write_carp(message, masks, static_cast<const ruvi_carp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_UTILS:
        error = write_utils(message, masks, static_cast<const ruvi_utils*>(record));
        break;
    // Reached with STATS, the type not named above; values from RUVI_NUM_COMPONENTS up were
    // refused earlier. A component added to the enumeration needs its own case, or it would be
    // written as STATS.
    default:
        error = write_stats(message, masks, static_cast<const ruvi_stats*>(record));
        break;
    }
    return error;
}

// The caller chooses data->type and supplies the matching record beforehand, for instance from the
// opcode with ruvip_component_from_opcode. The message body does not name its component. After an
// error the record may be partly filled and should not be used.
hal_error ruvip_read_component_data(const zgcp2_message* message, const ruvi_limits* limits,
                                    ruvi_component_data* data)
{
    if (message == nullptr || limits == nullptr || data == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    if (data->type >= RUVI_NUM_COMPONENTS) {
        return HAL_ERROR_INVALIDDATA;
    }
    if (data->component == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    // Masks and record are reset before reading. The readers skip absent items without writing to
    // the field, so without this step values from an earlier message would show through as if they
    // had just arrived.
    data->masks = ruvi_masks{};
    ruvi_component_data_clear(data, limits);
    hal_error error = HAL_ERROR_SUCCESS;
    ruvi_masks* masks = &data->masks;
    void* record = data->component;
    // Only the PTP and DNS readers receive the limits, since those two records contain lists that
    // have to be held to a maximum.
    switch (data->type) {
    case RUVI_COMPONENT_TYPE_BASE:
        error = read_base(message, masks, static_cast<ruvi_base*>(record));
        break;
    case RUVI_COMPONENT_TYPE_PTP:
        error = read_ptp(message, limits, masks, static_cast<ruvi_ptp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_DHCP:
        error = read_dhcp(message, masks, static_cast<ruvi_dhcp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_DNS:
        error = read_dns(message, limits, masks, static_cast<ruvi_dns*>(record));
        break;
    case RUVI_COMPONENT_TYPE_IGMP:
        error = read_igmp(message, masks, static_cast<ruvi_igmp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_CARP:
        error = read_carp(message, masks, static_cast<ruvi_carp*>(record));
        break;
    case RUVI_COMPONENT_TYPE_UTILS:
        error = read_utils(message, masks, static_cast<ruvi_utils*>(record));
        break;
    // Stands for STATS, as in the writer; the two switches have to be extended together.
    default:
        error = read_stats(message, masks, static_cast<ruvi_stats*>(record));
        break;
    }
    return error;
}

// --- Server configuration files -------------------------------------------

hal_error ruvip_write_server_config(zgcp2_message* message, const char* source, const char* destination)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    // A root of two offset slots comes first, then the names that are present. As with the
    // components, the header must already be in place and the body empty.
    zgcp2_heap_alloc root{};
    hal_error error = begin_root(message, SERVER_CONFIG_NUM_SLOTS, false, &root);
    const struct {
        uint16_t slot;
        const char* name;
    } names[] = {
        {SERVER_CONFIG_SLOT_SOURCE, source},
        {SERVER_CONFIG_SLOT_DESTINATION, destination},
    };
    for (size_t i = 0; error == HAL_ERROR_SUCCESS && i < sizeof(names) / sizeof(names[0]); ++i) {
        // A null name and an empty one are treated alike: no item is written and the slot stays 0.
        // The reader turns both into an empty string, so the difference between them does not
        // reach the other side.
        if (names[i].name != nullptr && names[i].name[0] != '\0') {
            uint16_t offset = ABSENT;
            error = zgcp2_heap_write_str(message, names[i].name, &offset);
            if (error == HAL_ERROR_SUCCESS) {
                zgcp2_heap_alloc_set_slot(&root, names[i].slot, offset);
            }
        }
    }
    return error;
}

// Reads either name or both. A null buffer skips that name, while a name missing from the message
// comes back as an empty string with size 0.
hal_error ruvip_read_server_config(const zgcp2_message* message, char* source, uint32_t* source_size,
                                   char* destination, uint32_t* destination_size)
{
    // A size is demanded only for a buffer that was given, and it must not be 0, because even an
    // empty name needs one byte for its terminator.
    if (message == nullptr || (source != nullptr && (source_size == nullptr || *source_size == 0)) ||
        (destination != nullptr && (destination_size == nullptr || *destination_size == 0))) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    zgcp2_heap_array root{};
    hal_error error = zgcp2_heap_get_array16(message, ROOT_OFFSET, &root);
    if (error == HAL_ERROR_SUCCESS) {
        error = read_server_config_name(message, zgcp2_heap_array_get_slot(&root, SERVER_CONFIG_SLOT_SOURCE), source,
                                        source_size);
    }
    // The destination is read only after the source succeeded. If this second read fails, the
    // source buffer is already filled although the call returns an error.
    if (error == HAL_ERROR_SUCCESS) {
        error = read_server_config_name(message, zgcp2_heap_array_get_slot(&root, SERVER_CONFIG_SLOT_DESTINATION),
                                        destination, destination_size);
    }
    return error;
}

// --- Numbers and texts ------------------------------------------------------

ruvi_component_type_t ruvip_component_from_opcode(uint16_t opcode)
{
    ruvi_component_type_t type = RUVI_COMPONENT_TYPE_UNKNOWN;
    // The comparison comes first so that the subtraction cannot go below zero. Component opcodes
    // lie at fixed steps from the base, so the opcode at base + 2 * step gives index 2.
    if (opcode >= RUVIP_OPCODE_COMPONENT_BASE) {
        uint32_t distance = static_cast<uint32_t>(opcode - RUVIP_OPCODE_COMPONENT_BASE);
        uint32_t index = distance / RUVIP_OPCODE_COMPONENT_STEP;
        // The remainder test rejects opcodes that lie between two components, and the index test
        // those beyond the last one. Either way the type stays RUVI_COMPONENT_TYPE_UNKNOWN.
        if (distance % RUVIP_OPCODE_COMPONENT_STEP == 0 && index < RUVI_NUM_COMPONENTS) {
            type = index;
        }
    }
    return type;
}

// Inverse of ruvip_component_from_opcode for valid types. Anything from RUVI_NUM_COMPONENTS up
// gives 0, so a caller that may hold an unknown type should check for it before sending.
ruvip_opcode_t ruvip_component_to_opcode(ruvi_component_type_t type)
{
    ruvip_opcode_t opcode = 0;
    if (type < RUVI_NUM_COMPONENTS) {
        opcode = static_cast<ruvip_opcode_t>(RUVIP_OPCODE_COMPONENT_BASE + RUVIP_OPCODE_COMPONENT_STEP * type);
    }
    return opcode;
}

// Chooses the status a server answers with. Errors without a row are reported as
// RUVIP_STATUS_SYSTEM, so detail is lost: HAL_ERROR_MSGSIZE goes out as SYSTEM and returns as
// HAL_ERROR_SYSTEM on the other side.
ruvip_status_t ruvip_status_from_error(hal_error error)
{
    ruvip_status_t status = RUVIP_STATUS_SYSTEM;
    if (error == HAL_ERROR_SUCCESS) {
        status = ZGCP2_SC_RESPONSE;
    } else {
        for (const status_row& row : STATUS_ROWS) {
            // The SYSTEM row is passed over because status already starts with that value.
            if (row.error == error && row.status != RUVIP_STATUS_SYSTEM) {
                status = row.status;
            }
        }
    }
    return status;
}

// Three ranges are told apart: statuses in the table give their own error, others below
// ZGCP2_SC_APPLICATION_BASE are left to zgcp2, and unknown ones from that base up become
// HAL_ERROR_SYSTEM.
hal_error ruvip_status_to_error(ruvip_status_t status)
{
    hal_error error = HAL_ERROR_SYSTEM;
    const status_row* row = find_status(status);
    if (row != nullptr) {
        error = row->error;
    } else if (status < ZGCP2_SC_APPLICATION_BASE) {
        error = zgcp2_status_to_error(status);
    }
    return error;
}

// Starts from the zgcp2 text and replaces it when the opcode has a row here, so the table wins.
// The result comes from a table or from zgcp2; nothing is allocated for the caller.
const char* ruvip_opcode_to_string(uint16_t opcode)
{
    const char* text = zgcp2_opcode_to_string(opcode);
    for (const opcode_text& row : OPCODE_TEXTS) {
        if (row.opcode == opcode) {
            text = row.text;
        }
    }
    return text;
}

// Looks in the table here first and asks zgcp2 only for statuses without a row, the same
// precedence as in ruvip_status_to_error.
const char* ruvip_status_to_string(uint16_t status)
{
    const status_row* row = find_status(status);
    return row != nullptr ? row->text : zgcp2_status_to_string(status);
}
