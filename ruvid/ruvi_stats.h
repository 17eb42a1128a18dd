// STATS: figures that ruvid measures and only reports; no configuration part.
#pragma once

#include <cstdint>

#include "hal_log.h"
#include "ruvi_types.h"

// The record has a configuration-flags word but no flag is defined in it.
constexpr unsigned RUVI_STATS_NUM_CONFIG_FLAGS = 0;

enum : uint16_t {
    RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD = 1u << 0,
};
constexpr unsigned RUVI_STATS_NUM_STATUS_FLAGS = 1;

// The numbering differs from the record order: it is on the wire.
enum : uint16_t {
    RUVI_STATS_FIELD_DEVICE_UPTIME_SECS = 1u << 0,
    RUVI_STATS_FIELD_DEVICE_CPU_LOAD = 1u << 1,
    RUVI_STATS_FIELD_DEVICE_TEMPERATURE = 1u << 2,
    RUVI_STATS_FIELD_RX_BYTES_PER_SECOND = 1u << 3,
    RUVI_STATS_FIELD_RX_PACKET_ERRORS = 1u << 4,
    RUVI_STATS_FIELD_TX_BYTES_PER_SECOND = 1u << 5,
    RUVI_STATS_FIELD_TX_PACKET_ERRORS = 1u << 6,
    RUVI_STATS_FIELD_NUM_DHCP_CLIENTS = 1u << 7,
    RUVI_STATS_FIELD_NUM_DNS_RECORDS = 1u << 8,
    RUVI_STATS_FIELD_MEMORY_USED_KB = 1u << 9,
};

struct ruvi_stats {
    uint16_t config_flags;
    uint16_t status_flags;
    uint16_t device_cpu_load;
    int16_t device_temperature;
    uint32_t device_uptime_secs;
    uint32_t rx_bytes_per_second;
    uint32_t rx_packet_errors;
    uint32_t tx_bytes_per_second;
    uint32_t tx_packet_errors;
    uint32_t num_dhcp_clients;
    uint32_t num_dns_records;
    uint32_t memory_used_kb;
};

int ruvi_stats_is_over_memory_threshold(const ruvi_stats* stats);
uint16_t ruvi_stats_get_device_cpu_load(const ruvi_stats* stats);
int16_t ruvi_stats_get_device_temperature(const ruvi_stats* stats);
uint32_t ruvi_stats_get_device_uptime_secs(const ruvi_stats* stats);
uint32_t ruvi_stats_get_rx_bytes_per_second(const ruvi_stats* stats);
uint32_t ruvi_stats_get_rx_packet_errors(const ruvi_stats* stats);
uint32_t ruvi_stats_get_tx_bytes_per_second(const ruvi_stats* stats);
uint32_t ruvi_stats_get_tx_packet_errors(const ruvi_stats* stats);
uint32_t ruvi_stats_num_dhcp_clients(const ruvi_stats* stats);
uint32_t ruvi_stats_num_dns_records(const ruvi_stats* stats);
uint32_t ruvi_stats_get_memory_used_kb(const ruvi_stats* stats);

// The STATS halves of the generic component operations (ruvi_device.h).
void ruvi_stats_clear(ruvi_stats* stats);
int ruvi_stats_equals(const ruvi_stats* a, const ruvi_stats* b);
void ruvi_stats_copy_fields(ruvi_stats* destination, const ruvi_stats* source, const ruvi_masks* masks);
// Every figure is written whatever the masks select; the over-memory flag is not.
void ruvi_stats_log(hal_logger* log, hal_loglevel level, const ruvi_stats* stats, int indent);
