/*
 * Reads, clears, compares, copies and logs one flat record of measured figures. The record holds
 * only integers and no pointers, so these functions allocate nothing and keep no state of their
 * own. Copying is selective: a mask triple names the flag bits and fields that move, and
 * everything else in the destination stays as it was. Comparing and logging take no masks and work
 * on the record as a whole. No function checks its pointers for NULL, so callers must pass valid
 * records.
 */
#include "ruvi_stats.h"

#include <cstring>

#include "ruvi_record_helpers.h"

int ruvi_stats_is_over_memory_threshold(const ruvi_stats* stats)
{
    // The flag is bit 0, so the masked result is exactly 0 or 1; on a higher bit it would be
    // non-zero but no longer 1.
    return stats->status_flags & RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD;
}

uint16_t ruvi_stats_get_device_cpu_load(const ruvi_stats* stats)
{
    return stats->device_cpu_load;
}

int16_t ruvi_stats_get_device_temperature(const ruvi_stats* stats)
{
    return stats->device_temperature;
}

uint32_t ruvi_stats_get_device_uptime_secs(const ruvi_stats* stats)
{
    return stats->device_uptime_secs;
}

uint32_t ruvi_stats_get_rx_bytes_per_second(const ruvi_stats* stats)
{
    return stats->rx_bytes_per_second;
}

uint32_t ruvi_stats_get_rx_packet_errors(const ruvi_stats* stats)
{
    return stats->rx_packet_errors;
}

uint32_t ruvi_stats_get_tx_bytes_per_second(const ruvi_stats* stats)
{
    return stats->tx_bytes_per_second;
}

uint32_t ruvi_stats_get_tx_packet_errors(const ruvi_stats* stats)
{
    return stats->tx_packet_errors;
}

uint32_t ruvi_stats_num_dhcp_clients(const ruvi_stats* stats)
{
    return stats->num_dhcp_clients;
}

uint32_t ruvi_stats_num_dns_records(const ruvi_stats* stats)
{
    return stats->num_dns_records;
}

uint32_t ruvi_stats_get_memory_used_kb(const ruvi_stats* stats)
{
    return stats->memory_used_kb;
}

void ruvi_stats_clear(ruvi_stats* stats)
{
    // Zero bytes are a complete reset here because the record owns no storage that would need to
    // be kept or released.
    memset(stats, 0, sizeof(*stats));
}

int ruvi_stats_equals(const ruvi_stats* a, const ruvi_stats* b)
{
    // Both flag words are compared whole, including bits with no defined meaning. Such a bit makes
    // two records unequal, and ruvi_stats_copy_fields would not bring them together since it moves
    // defined bits only.
    bool equal = a->config_flags == b->config_flags && a->status_flags == b->status_flags &&
                 a->device_cpu_load == b->device_cpu_load && a->device_temperature == b->device_temperature &&
                 a->device_uptime_secs == b->device_uptime_secs && a->rx_bytes_per_second == b->rx_bytes_per_second &&
                 a->rx_packet_errors == b->rx_packet_errors && a->tx_bytes_per_second == b->tx_bytes_per_second &&
                 a->tx_packet_errors == b->tx_packet_errors && a->num_dhcp_clients == b->num_dhcp_clients &&
                 a->num_dns_records == b->num_dns_records && a->memory_used_kb == b->memory_used_kb;
    return equal ? 1 : 0;
}

void ruvi_stats_copy_fields(ruvi_stats* destination, const ruvi_stats* source, const ruvi_masks* masks)
{
    // With a flag count of 0 the helper's set of defined bits is (1 << 0) - 1 = 0, so the
    // destination's configuration word is kept whatever masks->configs holds.
    ruvi_copy_flag_bits(&destination->config_flags, source->config_flags, masks->configs,
                        RUVI_STATS_NUM_CONFIG_FLAGS);
    // One flag is defined, so even a mask of 0xFFFF is cut down to 0x0001 and bits 1 to 15 of the
    // destination survive.
    ruvi_copy_flag_bits(&destination->status_flags, source->status_flags, masks->statuses,
                        RUVI_STATS_NUM_STATUS_FLAGS);
    // Each bit is tested by itself, so any combination works: 0x0006 copies the CPU load and the
    // temperature and leaves the other eight figures alone. A new field needs its own test here,
    // or selecting it copies nothing.
    uint16_t fields = masks->fields;
    if (fields & RUVI_STATS_FIELD_DEVICE_UPTIME_SECS)
        destination->device_uptime_secs = source->device_uptime_secs;
    if (fields & RUVI_STATS_FIELD_DEVICE_CPU_LOAD)
        destination->device_cpu_load = source->device_cpu_load;
    if (fields & RUVI_STATS_FIELD_DEVICE_TEMPERATURE)
        destination->device_temperature = source->device_temperature;
    if (fields & RUVI_STATS_FIELD_RX_BYTES_PER_SECOND)
        destination->rx_bytes_per_second = source->rx_bytes_per_second;
    if (fields & RUVI_STATS_FIELD_RX_PACKET_ERRORS)
        destination->rx_packet_errors = source->rx_packet_errors;
    if (fields & RUVI_STATS_FIELD_TX_BYTES_PER_SECOND)
        destination->tx_bytes_per_second = source->tx_bytes_per_second;
    if (fields & RUVI_STATS_FIELD_TX_PACKET_ERRORS)
        destination->tx_packet_errors = source->tx_packet_errors;
    if (fields & RUVI_STATS_FIELD_NUM_DHCP_CLIENTS)
        destination->num_dhcp_clients = source->num_dhcp_clients;
    if (fields & RUVI_STATS_FIELD_NUM_DNS_RECORDS)
        destination->num_dns_records = source->num_dns_records;
    if (fields & RUVI_STATS_FIELD_MEMORY_USED_KB)
        destination->memory_used_kb = source->memory_used_kb;
}

void ruvi_stats_log(hal_logger* log, hal_loglevel level, const ruvi_stats* stats, int indent)
{
    // "%*s" with an empty string prints indent spaces, which nests the block under its caller's
    // output.
    hal_log(log, level, "%*sSTATS:\n", indent, "");
    hal_log(log, level, "%*s  rx_bytes_per_second: %u\n", indent, "", stats->rx_bytes_per_second);
    // The label packet_errors appears twice; only position tells them apart. This one follows the
    // receive rate, the later one the transmit rate.
    hal_log(log, level, "%*s  packet_errors: %u\n", indent, "", stats->rx_packet_errors);
    hal_log(log, level, "%*s  tx_bytes_per_second: %u\n", indent, "", stats->tx_bytes_per_second);
    hal_log(log, level, "%*s  packet_errors: %u\n", indent, "", stats->tx_packet_errors);
    hal_log(log, level, "%*s  num_dhcp_clients: %u\n", indent, "", stats->num_dhcp_clients);
    hal_log(log, level, "%*s  num_dns_records: %u\n", indent, "", stats->num_dns_records);
    hal_log(log, level, "%*s  device_uptime: %usecs\n", indent, "", stats->device_uptime_secs);
    hal_log(log, level, "%*s  device_cpu_load: %u%%\n", indent, "", static_cast<unsigned>(stats->device_cpu_load));
    // The temperature is signed and goes out through %d, so values below zero print with their
    // minus sign.
    hal_log(log, level, "%*s  device_temperature: %d degrees\n", indent, "",
            static_cast<int>(stats->device_temperature));
    hal_log(log, level, "%*s  memory_used: %u kb\n", indent, "", stats->memory_used_kb);
}
