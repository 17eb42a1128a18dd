// Halvorin bodies about a device's network interfaces: topology change,
// interface status and control, and interface statistics.
//
// Readers take the body and its size and follow the conventions of
// voduzo_halvorin.h: nothing beyond the size is read, counts and offsets found
// in the body are believed only as far as the body reaches, and a field the
// body's version does not have yet reads as 0. Writers never write past the
// 1448 bytes of a message body. IPv4 addresses are carried as the caller gives
// them, in network order, except where a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "voduzo_halvorin.h"
#include "voduzo_networks.h"

// ---- Topology change, type 0x0010: the head alone ----

constexpr size_t VODUZO_HALVORIN_TOPOLOGY_CHANGE_SIZE = VODUZO_HALVORIN_HEAD_SIZE;

// Writes the version and type words only. 3 for a NULL body.
hal_error voduzo_halvorin_init_topology_change(uint8_t* body);

// ---- Interface status, type 0x0011 ----

constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_MODE = 10;
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_RECORDS = 12;
constexpr size_t VODUZO_HALVORIN_INTERFACE_RECORD_SIZE = 28;
// The reboot table header follows the interface records; offsets from its start.
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RECORD_SIZE = 0;
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RECORDS_OFFSET = 2;
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_FLAGS = 4;
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_OFFSET_RESERVED = 6;
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_HEADER_SIZE = 8;
// Interface record.
constexpr size_t VODUZO_HALVORIN_INTERFACE_OFFSET_LINK_SPEED = 0;
constexpr size_t VODUZO_HALVORIN_INTERFACE_OFFSET_FLAGS = 4;
constexpr size_t VODUZO_HALVORIN_INTERFACE_OFFSET_MAC = 6;
constexpr size_t VODUZO_HALVORIN_INTERFACE_OFFSET_ADDRESS = 12;
constexpr size_t VODUZO_HALVORIN_INTERFACE_OFFSET_NETMASK = 16;
constexpr size_t VODUZO_HALVORIN_INTERFACE_OFFSET_DNS_SERVER = 20;
constexpr size_t VODUZO_HALVORIN_INTERFACE_OFFSET_GATEWAY = 24;
constexpr size_t VODUZO_HALVORIN_INTERFACE_MAC_SIZE = 6;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_FLAG_LINK_UP = 0x0001;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_FLAG_STATIC = 0x0002;
// Reboot record: the addresses the interface takes at its next start.
constexpr size_t VODUZO_HALVORIN_INTERFACE_REBOOT_RECORD_SIZE = 20;
constexpr size_t VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_FLAGS = 0;
constexpr size_t VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_RESERVED = 2;
constexpr size_t VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_ADDRESS = 4;
constexpr size_t VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_NETMASK = 8;
constexpr size_t VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_DNS_SERVER = 12;
constexpr size_t VODUZO_HALVORIN_INTERFACE_REBOOT_OFFSET_GATEWAY = 16;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_REBOOT_FLAG_REQUESTED = 0x0002;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_REBOOT_FLAG_CONFIGURED = 0x0004;
// Size of a status body: fixed part plus, per interface, a record and a reboot record.
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_FIXED_SIZE =
    VODUZO_HALVORIN_INTERFACE_STATUS_OFFSET_RECORDS + VODUZO_HALVORIN_INTERFACE_STATUS_REBOOT_HEADER_SIZE;
constexpr size_t VODUZO_HALVORIN_INTERFACE_STATUS_PER_INTERFACE_SIZE =
    VODUZO_HALVORIN_INTERFACE_RECORD_SIZE + VODUZO_HALVORIN_INTERFACE_REBOOT_RECORD_SIZE;
// First versions that carry a field.
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_VERSION_MODE = 0x0201;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_VERSION_REBOOT_CONFIG = 0x0600;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_VERSION_FLAGS = 0x0602;

// Writes the head (type 0x0011, delay 0), one record per network (link speed,
// link-up and static flags, MAC, the four addresses as stored), the reboot
// table header and zeroed reboot records. Without networks the body has no
// interfaces and mode 0. Returns the body size 20 + 48n, or 0 with nothing
// written for a NULL body or a network list holding more than
// VODUZO_NETWORKS_MAX networks.
size_t voduzo_halvorin_init_interface_status(uint8_t* body, uint16_t mode, uint16_t flags,
                                             const voduzo_networks* networks);
// Writes reboot record i of a body built by init_interface_status: flags 4
// (6 when flag is non-zero), then the four addresses. 3 with nothing written
// for a NULL body, i not below the body's count, or a reboot table that does
// not lie inside the body its count gives.
hal_error voduzo_halvorin_interface_status_set_reboot_config(uint8_t* body, uint16_t i, int flag, uint32_t address,
                                                             uint32_t netmask, uint32_t dns_server, uint32_t gateway);

// The interface count, cut to the records that lie inside the body.
uint16_t voduzo_halvorin_interface_status_num_interfaces(const uint8_t* body, size_t body_size);
// 0 below version 0x0201.
uint16_t voduzo_halvorin_interface_status_get_mode(const uint8_t* body, size_t body_size);
// The flags behind the interface records; 0 below version 0x0602.
uint16_t voduzo_halvorin_interface_status_get_flags(const uint8_t* body, size_t body_size);
// Interface record i (28 bytes); NULL when i is not below the count.
const uint8_t* voduzo_halvorin_interface_status_interface_at_index(const uint8_t* body, size_t body_size, uint16_t i);

// Fields of a record handed out by interface_at_index; 0 (NULL) for NULL.
uint32_t voduzo_halvorin_interface_get_link_speed(const uint8_t* record);
uint16_t voduzo_halvorin_interface_get_flags(const uint8_t* record);
const uint8_t* voduzo_halvorin_interface_get_mac_address(const uint8_t* record);
uint32_t voduzo_halvorin_interface_get_ip_address(const uint8_t* record);
uint32_t voduzo_halvorin_interface_get_netmask(const uint8_t* record);
uint32_t voduzo_halvorin_interface_get_dns_server(const uint8_t* record);
uint32_t voduzo_halvorin_interface_get_gateway(const uint8_t* record);

// The reboot record (20 bytes) of an interface record of this body; NULL when
// the record is not one of the body's interface records, the reboot record
// size or offset is 0, or the reboot record does not lie inside the body.
const uint8_t* voduzo_halvorin_interface_get_interface2(const uint8_t* record, const uint8_t* body,
                                                        size_t body_size);
// 1 when the body is of version 0x0600 or later and the reboot record's flags
// have bit 2 set.
int voduzo_halvorin_interface_is_reboot_configured(const uint8_t* record, const uint8_t* body, size_t body_size);
// The reboot record's flags without bit 2; 0 without a reboot record.
uint16_t voduzo_halvorin_interface_get_reboot_flags(const uint8_t* record, const uint8_t* body, size_t body_size);
// The reboot addresses; 0 without a reboot record.
uint32_t voduzo_halvorin_interface_get_reboot_ip_address(const uint8_t* record, const uint8_t* body,
                                                         size_t body_size);
uint32_t voduzo_halvorin_interface_get_reboot_netmask(const uint8_t* record, const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_interface_get_reboot_dns_server(const uint8_t* record, const uint8_t* body,
                                                         size_t body_size);
uint32_t voduzo_halvorin_interface_get_reboot_gateway(const uint8_t* record, const uint8_t* body, size_t body_size);

// ---- Interface control, type 0x0013 ----

constexpr size_t VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORD_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORD_SIZE = 9;
constexpr size_t VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_FIELD_MASK = 10;
constexpr size_t VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_RECORDS_OFFSET = 11;
constexpr size_t VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_CHANGE_MASK = 12;
constexpr size_t VODUZO_HALVORIN_INTERFACE_CONTROL_OFFSET_FLAGS = 14;
constexpr size_t VODUZO_HALVORIN_INTERFACE_CONTROL_RECORDS = 16;
// Size of a body without address records.
constexpr size_t VODUZO_HALVORIN_INTERFACE_CONTROL_SIZE = 16;
// Interface address record.
constexpr size_t VODUZO_HALVORIN_INTERFACE_ADDRESS_RECORD_SIZE = 20;
constexpr size_t VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_INDEX = 0;
constexpr size_t VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_MODE = 2;
constexpr size_t VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_ADDRESS = 4;
constexpr size_t VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_NETMASK = 8;
constexpr size_t VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_DNS_SERVER = 12;
constexpr size_t VODUZO_HALVORIN_INTERFACE_ADDRESS_OFFSET_GATEWAY = 16;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_ADDRESS_MODE_DYNAMIC = 0;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_ADDRESS_MODE_STATIC = 2;
// The four addresses of a static record apply.
constexpr uint8_t VODUZO_HALVORIN_INTERFACE_CONTROL_FIELD_MASK_STATIC = 0x0F;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_CONTROL_CHANGE_SWITCH_REDUNDANCY = 0x0001;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_CONTROL_FLAG_SWITCH_REDUNDANCY = 0x0001;
constexpr uint16_t VODUZO_HALVORIN_INTERFACE_CONTROL_VERSION_SWITCH_REDUNDANCY = 0x0602;

// Head type 0x0013; clears the change mask. The rest of the buffer is
// expected zeroed. 3 for a NULL body, as for the setters.
hal_error voduzo_halvorin_init_interface_control(uint8_t* body, uint32_t congestion_delay);
// Sets change bit 0 and sets or clears flag bit 0. On a body below version
// 0x0602 nothing is written and the result is 9 NOTSUPPORTED.
hal_error voduzo_halvorin_interface_control_set_switch_redundancy(uint8_t* body, int on);
// One address record: count 1, record size 20, records offset 16, field mask
// 0, the record zeroed but for the interface index (mode dynamic).
hal_error voduzo_halvorin_interface_control_set_interface_address_dynamic(uint8_t* body, uint16_t index);
// As dynamic, with field mask 0x0F, mode static and the four addresses.
hal_error voduzo_halvorin_interface_control_set_interface_address_static(uint8_t* body, uint16_t index,
                                                                         uint32_t address, uint32_t netmask,
                                                                         uint32_t dns_server, uint32_t gateway);
// 16 without records, else the records offset + count * record size (36 with
// one record); 0 for a NULL body or fields that give more than a message holds.
size_t voduzo_halvorin_interface_control_get_size(const uint8_t* body);
// The change mask and the flags; 0 below version 0x0602.
uint16_t voduzo_halvorin_interface_control_get_mask(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_interface_control_get_flags(const uint8_t* body, size_t body_size);

// ---- Interface statistics, type 0x0040 ----

constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_COUNT = 8;
// Up to version 0x0200: one statistics record per interface from 12.
constexpr size_t VODUZO_HALVORIN_IFSTATS_V0200_OFFSET_RECORDS = 12;
// From version 0x0201: a u16 per interface from 10, the offset of its port
// table {u16 port count; u16 offset of each port's statistics record}.
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_TABLES = 10;
constexpr size_t VODUZO_HALVORIN_IFSTATS_TABLE_ENTRY_SIZE = 2;
constexpr uint16_t VODUZO_HALVORIN_IFSTATS_VERSION_PORT_TABLES = 0x0201;
// Statistics record.
constexpr size_t VODUZO_HALVORIN_IFSTATS_RECORD_SIZE = 24;
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_TX_UTIL = 0;
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_RX_UTIL = 4;
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_TX_ERRORS = 8;
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_RX_ERRORS = 12;
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_PORT_TYPE = 16;
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_PORT_TYPE_INDEX = 17;
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_FLAGS = 18;
constexpr size_t VODUZO_HALVORIN_IFSTATS_OFFSET_LINK_SPEED = 20;

// Writes the version and type words only; the rest is the caller's. 3 for a
// NULL body.
hal_error voduzo_halvorin_init_ifstats_status(uint8_t* body);
// The interface count, cut to the records (or port-table offsets) that lie
// inside the body.
uint16_t voduzo_halvorin_ifstats_status_num_interfaces(const uint8_t* body, size_t body_size);
// The port count of interface i, cut to the offsets that lie inside the body;
// 0 below version 0x0201, where interfaces have no port tables.
uint16_t voduzo_halvorin_ifstats_status_num_interface_ports(const uint8_t* body, size_t body_size, uint16_t i);
// The statistics record of interface i: up to version 0x0200 record i, from
// 0x0201 its first port record whose port type and port type index are both 0.
// NULL when there is none inside the body.
const uint8_t* voduzo_halvorin_ifstats_status_interface_at_index(const uint8_t* body, size_t body_size, uint16_t i);
// The statistics record of port j of interface i; NULL below version 0x0201,
// beyond the counts, or when the record does not lie inside the body.
const uint8_t* voduzo_halvorin_ifstats_status_interface_port_at_index(const uint8_t* body, size_t body_size,
                                                                      uint16_t i, uint16_t j);

// Fields of a statistics record handed out above; 0 for NULL.
uint32_t voduzo_halvorin_ifstats_get_tx_util(const uint8_t* record);
uint32_t voduzo_halvorin_ifstats_get_rx_util(const uint8_t* record);
uint32_t voduzo_halvorin_ifstats_get_tx_errors(const uint8_t* record);
uint32_t voduzo_halvorin_ifstats_get_rx_errors(const uint8_t* record);
uint8_t voduzo_halvorin_ifstats_get_port_type(const uint8_t* record);
uint8_t voduzo_halvorin_ifstats_get_port_type_index(const uint8_t* record);
uint16_t voduzo_halvorin_ifstats_get_flags(const uint8_t* record);
uint32_t voduzo_halvorin_ifstats_get_link_speed(const uint8_t* record);
