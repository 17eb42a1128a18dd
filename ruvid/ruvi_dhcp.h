// DHCP: the appliance's DHCP server, optionally one of a redundant pair.
#pragma once

#include <cstdint>

#include "hal_log.h"
#include "ruvi_types.h"

// Bits of config_flags in the record below. The switch has no bit among the field bits that
// follow, so choosing fields alone does not choose it.
enum : uint16_t {
    RUVI_DHCP_CONFIG_ENABLED = 1u << 0,
};
// Keep in step with the enum above: one flag is defined, at bit 0.
constexpr unsigned RUVI_DHCP_NUM_CONFIG_FLAGS = 1;

// One bit for each value a caller can select through a mask. The values are distinct single bits,
// so they combine with OR: subnet and netmask together are 0x18. Ten are taken, bits 0 to 9, which
// leaves six in a uint16_t.
enum : uint16_t {
    RUVI_DHCP_FIELD_REDUNDANCY_MODE = 1u << 0,
    RUVI_DHCP_FIELD_LOCAL_PORT = 1u << 1,
    RUVI_DHCP_FIELD_PEER_ADDRESS = 1u << 2,
    RUVI_DHCP_FIELD_SUBNET = 1u << 3,
    RUVI_DHCP_FIELD_NETMASK = 1u << 4,
    RUVI_DHCP_FIELD_DNS_SERVER = 1u << 5,
    RUVI_DHCP_FIELD_GATEWAY = 1u << 6,
    RUVI_DHCP_FIELD_RANGE_START = 1u << 7,
    RUVI_DHCP_FIELD_RANGE_END = 1u << 8,
    RUVI_DHCP_FIELD_DAEMON_STATUS = 1u << 9,
};

// Addresses in network byte order.
struct ruvi_dhcp {
    uint16_t config_flags;
    ruvi_redundancy_mode_t redundancy_mode;
    uint16_t local_port;
    uint32_t peer_address;
    uint32_t subnet;
    uint32_t netmask;
    uint32_t dns_server;
    uint32_t gateway;
    uint32_t range_start;
    uint32_t range_end;
    ruvi_daemon_status_t daemon_status;
};

int ruvi_dhcp_is_enabled(const ruvi_dhcp* dhcp);
ruvi_redundancy_mode_t ruvi_dhcp_get_redundancy_mode(const ruvi_dhcp* dhcp);
uint16_t ruvi_dhcp_get_local_port(const ruvi_dhcp* dhcp);
uint32_t ruvi_dhcp_get_peer_address(const ruvi_dhcp* dhcp);
uint32_t ruvi_dhcp_get_subnet(const ruvi_dhcp* dhcp);
uint32_t ruvi_dhcp_get_netmask(const ruvi_dhcp* dhcp);
uint32_t ruvi_dhcp_get_dns_server(const ruvi_dhcp* dhcp);
uint32_t ruvi_dhcp_get_gateway(const ruvi_dhcp* dhcp);
uint32_t ruvi_dhcp_get_range_start(const ruvi_dhcp* dhcp);
uint32_t ruvi_dhcp_get_range_end(const ruvi_dhcp* dhcp);
ruvi_daemon_status_t ruvi_dhcp_get_daemon_status(const ruvi_dhcp* dhcp);

// The DHCP halves of the generic component operations (ruvi_device.h).
void ruvi_dhcp_clear(ruvi_dhcp* dhcp);
int ruvi_dhcp_equals(const ruvi_dhcp* a, const ruvi_dhcp* b);
void ruvi_dhcp_copy_fields(ruvi_dhcp* destination, const ruvi_dhcp* source, const ruvi_masks* masks);
// The block has no line for the subnet.
void ruvi_dhcp_log(hal_logger* log, hal_loglevel level, const ruvi_dhcp* dhcp, const ruvi_masks* masks, int indent);
