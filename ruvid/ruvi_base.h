// BASE: the appliance's identity, its IPv4 settings and the state of its link
// to the local services.
#pragma once

#include <cstdint>

#include "hal_log.h"
#include "hal_sockaddr.h"
#include "ruvi_types.h"
#include "zerva.h"

// Field sizes with the terminator: at most 31 and 255 characters.
constexpr size_t RUVI_HOST_NAME_SIZE = 32;
constexpr size_t RUVI_DNS_NAME_SIZE = 256;

enum : uint16_t {
    RUVI_BASE_CONFIG_REMOTE_ACCESS_ENABLED = 1u << 0,
};
constexpr unsigned RUVI_BASE_NUM_CONFIG_FLAGS = 1;

// Field bits. secondary_dns_server is field 8 although it comes before
// gateway in the record: the numbers are on the wire and in stored masks.
enum : uint16_t {
    RUVI_BASE_FIELD_INSTANCE_ID = 1u << 0,
    RUVI_BASE_FIELD_HOST_NAME = 1u << 1,
    RUVI_BASE_FIELD_DNS_DOMAIN_NAME = 1u << 2,
    RUVI_BASE_FIELD_ADDRESS = 1u << 3,
    RUVI_BASE_FIELD_NETMASK = 1u << 4,
    RUVI_BASE_FIELD_PRIMARY_DNS_SERVER = 1u << 5,
    RUVI_BASE_FIELD_GATEWAY = 1u << 6,
    RUVI_BASE_FIELD_VODUZO_STATE = 1u << 7,
    RUVI_BASE_FIELD_SECONDARY_DNS_SERVER = 1u << 8,
};

// The five addresses are IPv4 socket addresses with port 0.
struct ruvi_base {
    uint16_t config_flags;
    zerva_instance_id instance_id;
    char host_name[RUVI_HOST_NAME_SIZE];
    char dns_domain_name[RUVI_DNS_NAME_SIZE];
    hal_sockaddr address;
    hal_sockaddr netmask;
    hal_sockaddr primary_dns_server;
    hal_sockaddr secondary_dns_server;
    hal_sockaddr gateway;
    ruvi_voduzo_state_t voduzo_state;
};

int ruvi_base_is_remote_access_enabled(const ruvi_base* base);
zerva_instance_id ruvi_base_get_instance_id(const ruvi_base* base);
const char* ruvi_base_get_host_name(const ruvi_base* base);
const char* ruvi_base_get_dns_domain_name(const ruvi_base* base);
// The addresses in network byte order; 0 for a record that holds no IPv4 address.
uint32_t ruvi_base_get_address(const ruvi_base* base);
uint32_t ruvi_base_get_netmask(const ruvi_base* base);
uint32_t ruvi_base_get_primary_dns_server(const ruvi_base* base);
uint32_t ruvi_base_get_secondary_dns_server(const ruvi_base* base);
uint32_t ruvi_base_get_gateway(const ruvi_base* base);
ruvi_voduzo_state_t ruvi_base_get_voduzo_state(const ruvi_base* base);

// The BASE halves of the generic component operations (ruvi_device.h).
void ruvi_base_clear(ruvi_base* base);
int ruvi_base_equals(const ruvi_base* a, const ruvi_base* b);
void ruvi_base_copy_fields(ruvi_base* destination, const ruvi_base* source, const ruvi_masks* masks);
// NULL masks write every line of the block.
void ruvi_base_log(hal_logger* log, hal_loglevel level, const ruvi_base* base, const ruvi_masks* masks, int indent);
