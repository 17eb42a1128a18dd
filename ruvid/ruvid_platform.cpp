// The adapter's frame: configuration, creation and start, host queries,
// preset files, the CARP notification socket and the two measurements
// (memory use and interface traffic) from which the STATS component is built.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal_sockaddr.h"
#include "hal_string.h"
#include "ruvid_platform.h"
#include "ruvid_platform_internal.h"
#include "ruvid_preset_files.h"

namespace {

// The IGMP rate bounds are fixed here and do not depend on the host; ruvid_platform_update_limits
// writes them together with the measured memory total.
constexpr uint16_t kMinIgmpRate = 1;
constexpr uint16_t kMaxIgmpRate = 1024;
// Over this share of the total memory, in percent, the STATS flag is raised.
constexpr uint64_t kMemoryThresholdPercent = 95;
constexpr size_t kNumberOutputSize = 128;
constexpr size_t kStatsOutputSize = 1024;
// Sentinel in the second column of get-stats.sh. It is compared before the reading is truncated,
// so -999 leaves the temperature out of the report while -998.5 would still go in as -998.
constexpr int16_t kNoTemperature = -999;
constexpr uint32_t kCarpMaster = 1;
constexpr uint32_t kCarpBackup = 2;
constexpr mode_t kWrittenFileMode = 0644;
constexpr size_t kCopyChunk = 4096;

// The cast matters: isspace is undefined for a negative value other than EOF, which a plain char
// above 127 may become.
bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Removes leading and trailing white space in place.
void trim_in_place(char* text)
{
    // With "  ab \n", start stops at 2, the remaining five characters and their terminator move to
    // the front, and the loop from the end cuts the newline and the space, leaving "ab". Text of
    // white space alone ends up empty.
    size_t start = 0;
    while (text[start] != '\0' && is_space(text[start]))
        ++start;
    size_t length = strlen(text + start);
    // The ranges overlap, so this has to be memmove and not memcpy. The extra byte carries the
    // terminator along.
    memmove(text, text + start, length + 1);
    while (length > 0 && is_space(text[length - 1]))
        text[--length] = '\0';
}

// Checked once at creation, so that the rest of the adapter can call these four without testing
// them. The context is not checked and may be null.
bool platform_has_host(const ruvid_platform_host* host)
{
    return host != nullptr && host->get_model != nullptr && host->get_interface_name != nullptr &&
           host->set_component_status != nullptr && host->send_control_message != nullptr;
}

// The output holds text only when the script could be run, so the caller must look at the result
// before it reads the buffer.
hal_error run_number_script(ruvid_platform* platform, const char* name, const char* argument, char* output,
                            size_t output_size, hal_loglevel level)
{
    char script[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_script_path(platform, script, sizeof(script), name);
    if (result == HAL_ERROR_SUCCESS) {
        const char* argv[] = {script, argument, nullptr};
        result = ruvid_platform_run_command(platform, argv, output, output_size, level, true);
    }
    return result;
}

// A trimmed text script (host name, domain name) into the caller's buffer;
// empty when the script failed, so that no part of an error message is taken
// for a name.
hal_error run_text_script(ruvid_platform* platform, const char* name, char* buffer, size_t size)
{
    buffer[0] = '\0';
    char script[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_script_path(platform, script, sizeof(script), name);
    if (result == HAL_ERROR_SUCCESS) {
        const char* argv[] = {script, nullptr};
        // The script writes straight into the caller's buffer, so a name is limited by the size
        // given by the caller. The output ends in a newline as a rule, which is why it is trimmed
        // afterwards.
        result = ruvid_platform_run_command(platform, argv, buffer, size, HAL_LOGLEVEL_NOTICE, true);
    }
    if (result == HAL_ERROR_SUCCESS)
        trim_in_place(buffer);
    else
        buffer[0] = '\0';
    return result;
}

// ---- STATS ----

bool next_double(const char** text, double* out)
{
    char* end = nullptr;
    double value = strtod(*text, &end);
    bool ok = end != *text && (*end == '\0' || is_space(*end));
    if (ok) {
        *out = value;
        *text = end;
    }
    return ok;
}

// The integer counterpart of next_double, with the same contract: the pointer and the output move
// on success only.
bool next_u32(const char** text, uint32_t* out)
{
    // White space is skipped by hand so that the sign test below sees the first real character.
    // strtoull accepts "-1" and wraps it to a huge value, so a sign has to be refused here.
    const char* start = *text;
    while (is_space(*start))
        ++start;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    unsigned long long value = strtoull(start, &end, 10);
    // The range check is needed beside ERANGE because unsigned long long is wider than the field:
    // 4294967296 converts without an error but does not fit into 32 bits.
    bool ok = end != start && *start != '-' && *start != '+' && errno != ERANGE && value <= UINT32_MAX &&
              (*end == '\0' || is_space(*end));
    if (ok) {
        *out = static_cast<uint32_t>(value);
        *text = end;
    }
    return ok;
}

}  // namespace

// Reads up to five columns in a fixed order: load, temperature, uptime, receive errors, transmit
// errors. The count says how many leading columns are valid, and the others stay 0. "12.5 48 3600
// 0 7" gives a count of 5, while "12.5 48 x 0 7" gives 2, because a column behind a bad one is not
// looked at.
ruvid_platform_stats_output ruvid_platform_parse_stats_output(const char* text)
{
    ruvid_platform_stats_output parsed{};
    bool ok = next_double(&text, &parsed.cpu_load);
    if (ok)
        parsed.count = 1;
    // The assignment inside the condition carries a failure on, so that the later columns are
    // skipped and cannot slide into the wrong field.
    if (ok && (ok = next_double(&text, &parsed.temperature)))
        parsed.count = 2;
    if (ok && (ok = next_double(&text, &parsed.uptime)))
        parsed.count = 3;
    if (ok && (ok = next_u32(&text, &parsed.rx_errors)))
        parsed.count = 4;
    if (ok && next_u32(&text, &parsed.tx_errors))
        parsed.count = 5;
    return parsed;
}

namespace {

// Truncates towards zero and saturates at the field's range, so that no
// reading of the host can overflow a conversion.
int64_t clamp_truncate(double value, int64_t low, int64_t high)
{
    // Written as a negation so that NaN, which strtod accepts as text and for which each
    // comparison is false, lands on the lower bound and does not reach the cast.
    if (!(value >= static_cast<double>(low)))
        return low;
    // Infinity and oversized readings stop here. Casting a double that is out of the integer's
    // range would be undefined behaviour.
    if (value >= static_cast<double>(high))
        return high;
    return static_cast<int64_t>(value);
}

// Fills the five fields that come from get-stats.sh. A field's mask bit is set only when its own
// reading was usable, so the receiver can tell a real 0 from a value that could not be had. One
// bad reading does not hold back the valid ones beside it.
void fill_script_stats(ruvid_platform* platform, ruvi_stats* stats, ruvi_masks* masks)
{
    hal_logger* log = ruvid_platform_log(platform);
    const char* name = "ruvid_platform_update_stats";
    char output[kStatsOutputSize];
    char script[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_script_path(platform, script, sizeof(script), "get-stats.sh");
    if (result == HAL_ERROR_SUCCESS) {
        const char* argv[] = {script, ruvid_platform_interface_name(platform), nullptr};
        result = ruvid_platform_run_command(platform, argv, output, sizeof(output), HAL_LOGLEVEL_NOTICE, true);
    }
    // Stays at a count of 0 when the script failed, so the blocks below are skipped without a
    // further test.
    ruvid_platform_stats_output parsed{};
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error getting stats: error running script: %s\n", name,
                        hal_error_message(result, message));
    } else {
        parsed = ruvid_platform_parse_stats_output(output);
    }
    if (parsed.count >= 1) {
        if (parsed.cpu_load >= 0) {
            // The load is kept in hundredths: 12.5 becomes 1250. A reading of 700 would be 70000
            // and is held at 65535.
            stats->device_cpu_load = static_cast<uint16_t>(clamp_truncate(parsed.cpu_load * 100, 0, UINT16_MAX));
            masks->fields |= RUVI_STATS_FIELD_DEVICE_CPU_LOAD;
        } else {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error getting cpu load: invalid 'cpu load' value '%lf'\n",
                            name, parsed.cpu_load);
        }
    }
    if (parsed.count >= 2) {
        // Other negative values are real temperatures and pass. Truncation is towards zero, so
        // 48.7 is reported as 48 and -3.5 as -3.
        if (parsed.temperature != kNoTemperature) {
            stats->device_temperature =
                static_cast<int16_t>(clamp_truncate(parsed.temperature, INT16_MIN, INT16_MAX));
            masks->fields |= RUVI_STATS_FIELD_DEVICE_TEMPERATURE;
        } else {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error getting device temperature - not supported\n", name);
        }
    }
    if (parsed.count >= 3) {
        if (parsed.uptime >= 0) {
            stats->device_uptime_secs = static_cast<uint32_t>(clamp_truncate(parsed.uptime, 0, UINT32_MAX));
            masks->fields |= RUVI_STATS_FIELD_DEVICE_UPTIME_SECS;
        } else {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error getting uptime: invalid 'uptime' value '%lf'\n", name,
                            parsed.uptime);
        }
    }
    if (parsed.count >= 4) {
        stats->rx_packet_errors = parsed.rx_errors;
        masks->fields |= RUVI_STATS_FIELD_RX_PACKET_ERRORS;
    }
    if (parsed.count >= 5) {
        stats->tx_packet_errors = parsed.tx_errors;
        masks->fields |= RUVI_STATS_FIELD_TX_PACKET_ERRORS;
    }
}

// A count script, run only while its daemon runs. The count is 0 whenever it
// cannot be had.
hal_error count_from_script(ruvid_platform* platform, ruvi_daemon_status_t daemon_status, const char* name,
                            const char* const* argv, const char* what, const char* caller, uint32_t* count)
{
    *count = 0;
    // A daemon that does not run is no error: the caller gets success and a count of 0, and no
    // script is started.
    hal_error result = HAL_ERROR_SUCCESS;
    if (daemon_status == RUVI_DAEMON_STATUS_RUNNING) {
        char output[kNumberOutputSize];
        result = ruvid_platform_run_command(platform, argv, output, sizeof(output), HAL_LOGLEVEL_NOTICE, true);
        char message[HAL_ERROR_MESSAGE_SIZE];
        if (result != HAL_ERROR_SUCCESS) {
            HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR,
                            "%s: Error getting %s stats: error running script: %s\n", caller, what,
                            hal_error_message(result, message));
        } else if (!ruvid_platform_parse_u32(output, count)) {
            // The parser leaves the count alone when it refuses the text, so the 0 set at the top
            // still stands.
            result = HAL_ERROR_INVALIDDATA;
            char shown[HAL_LOG_ESCAPED_SIZE];
            HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR,
                            "%s: Error getting %s stats: invalid output '%s' of %s\n", caller, what,
                            ruvid_platform_printable(output, shown, sizeof(shown)), name);
        }
    }
    return result;
}

// Counts through the script, with the domain name and the list of subdomains below the runtime
// directory as arguments. The count is cleared here as well, because a path that does not fit
// returns before count_from_script could clear it.
hal_error num_dns_records(ruvid_platform* platform, uint32_t* count)
{
    const ruvi_dns* dns = ruvi_device_get_dns(ruvid_platform_model(platform));
    char script[RUVID_PLATFORM_PATH_SIZE];
    char list[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_script_path(platform, script, sizeof(script), "get-dns-stats.sh");
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_join_path(list, sizeof(list), platform->config->runtime_directory,
                                          "named/subdomains.txt");
    *count = 0;
    if (result == HAL_ERROR_SUCCESS) {
        const char* argv[] = {script, "53", ruvi_dns_get_domain_name(dns), list, nullptr};
        result = count_from_script(platform, ruvi_dns_get_named_status(dns), "get-dns-stats.sh", argv, "dns",
                                   "ruvid_platform_num_dns_records", count);
    }
    return result;
}

// Works like num_dns_records, but the script is given the two directories and the status tested is
// that of the DHCP daemon.
hal_error num_dhcp_clients(ruvid_platform* platform, uint32_t* count)
{
    const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(ruvid_platform_model(platform));
    char script[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_script_path(platform, script, sizeof(script), "get-dhcp-stats.sh");
    *count = 0;
    if (result == HAL_ERROR_SUCCESS) {
        const char* argv[] = {script, platform->config->config_directory, platform->config->runtime_directory,
                              nullptr};
        result = count_from_script(platform, ruvi_dhcp_get_daemon_status(dhcp), "get-dhcp-stats.sh", argv, "dhcp",
                                   "ruvid_platform_num_dhcp_clients", count);
    }
    return result;
}

// ---- Memory ----

void set_cached_memory_used(ruvid_platform* platform, uint32_t used)
{
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_VERBOSE, "%s: starting (%u)\n",
                    "ruvid_platform_set_cached_memory_used", used);
    // An unchanged figure ends here. A changed one is stored but sent at once only if it crosses
    // the threshold; otherwise it waits for the next call of ruvid_platform_update_stats, so small
    // movements do not start the statistics scripts at each poll.
    if (used != platform->memory_used_kb) {
        platform->memory_used_kb = used;
        // Equality is not over: with a threshold of 972800 kB the flag is raised from 972801 on.
        uint32_t over = used > platform->memory_threshold_kb ? 1 : 0;
        if (over != platform->over_memory_threshold) {
            // The flag and the figure must be stored before the update, which reads both from the
            // platform.
            platform->over_memory_threshold = over;
            ruvid_platform_update_stats(platform);
        }
    }
}

// The end of the memory poll's script, whenever the loop sees it.
void take_free_memory(ruvid_platform* platform, hal_error result, const char* output, void*)
{
    hal_logger* log = ruvid_platform_log(platform);
    const char* name = "ruvid_platform_handle_memory";
    // Stays 0 on either failure below, and 0 is passed on like a measurement. A failed poll
    // therefore also takes the threshold flag back.
    uint32_t used = 0;
    uint32_t free_kb = 0;
    // Read as far as a number's output ever is.
    char text[kNumberOutputSize];
    hal_strlcpy(text, output, sizeof(text));
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error getting free memory: error running script: %s\n", name,
                        hal_error_message(result, message));
    } else if (!ruvid_platform_parse_u32(text, &free_kb) || free_kb > platform->memory_available_kb) {
        // Free memory above the total is refused along with unreadable text, as the unsigned
        // subtraction below would wrap. Trimming keeps the script's newline out of the log line.
        trim_in_place(text);
        char shown[HAL_LOG_ESCAPED_SIZE];
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error getting free memory: invalid 'free' value '%s'\n", name,
                        ruvid_platform_printable(text, shown, sizeof(shown)));
    } else {
        // With 1024000 kB available and 24000 free, 1000000 are in use, which is above the 95
        // percent mark of 972800.
        used = platform->memory_available_kb - free_kb;
    }
    set_cached_memory_used(platform, used);
}

// The script runs beside the request loop: its output is taken when it
// arrives, so that the poll never holds up a request. A poll whose script
// still runs at the next tick is not doubled.
void handle_memory(uint32_t cause, hal_timer_event* timer)
{
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN)
        return;
    ruvid_platform* platform = static_cast<ruvid_platform*>(hal_timer_event_user(timer));
    hal_logger* log = ruvid_platform_log(platform);
    const char* name = "ruvid_platform_handle_memory";
    // The job pointer doubles as the busy mark. ruvid_platform_terminate uses the same pointer to
    // cancel a script that is still running.
    if (platform->memory_job != nullptr)
        return;
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_VERBOSE, "%s: starting\n", name);
    char script[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_script_path(platform, script, sizeof(script), "get-memory.sh");
    if (result == HAL_ERROR_SUCCESS) {
        const char* argv[] = {script, "FREE", nullptr};
        result = ruvid_platform_start_command(platform, argv, HAL_LOGLEVEL_VERBOSE, take_free_memory, nullptr,
                                              &platform->memory_job);
    }
    // A script that could not be started takes the same way as one that failed, so there is one
    // place that logs the error and resets the figure.
    if (result != HAL_ERROR_SUCCESS)
        take_free_memory(platform, result, "", nullptr);
}

// ---- Traffic ----

void read_counter(ruvid_platform* platform, const char* path, uint64_t* last, bool* last_valid, uint32_t* rate)
{
    hal_logger* log = ruvid_platform_log(platform);
    const char* name = "ruvid_platform_handle_netmon";
    uint64_t value = 0;
    hal_error result = ruvid_platform_get_sysval(path, &value);
    if (result == HAL_ERROR_SUCCESS) {
        *rate = *last_valid ? ruvid_platform_counter_rate(*last, value, RUVID_PLATFORM_NETMON_TIMEOUT_SECONDS) : 0;
        *last = value;
        *last_valid = true;
    } else {
        // A later reading cannot be set against this one's period.
        *rate = RUVID_PLATFORM_RATE_UNKNOWN;
        *last_valid = false;
        if (result == HAL_ERROR_INVALIDDATA)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error reading '%s': not a counter\n", name, path);
        else
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error opening /sys'\n", name);
    }
}

// Only stores the two rates. They reach the model when ruvid_platform_update_stats next runs, not
// from here. Each direction keeps its own validity, so a failure in one leaves the other's rate
// usable.
void handle_netmon(uint32_t cause, hal_timer_event* timer)
{
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN)
        return;
    ruvid_platform* platform = static_cast<ruvid_platform*>(hal_timer_event_user(timer));
    read_counter(platform, platform->rx_path, &platform->rx_bytes_last, &platform->rx_last_valid, &platform->rx_rate);
    read_counter(platform, platform->tx_path, &platform->tx_bytes_last, &platform->tx_last_valid, &platform->tx_rate);
}

// Takes the base for the first tick without logging. If the read fails the base is marked invalid,
// and the first good tick then gives a rate of 0 instead of counting the interface's whole history
// as one period's traffic.
void read_start_counter(const char* path, uint64_t* last, bool* last_valid)
{
    *last_valid = ruvid_platform_get_sysval(path, last) == HAL_ERROR_SUCCESS;
    if (!*last_valid)
        *last = 0;
}

// ---- CARP notifications ----

void handle_carp_socket(uint32_t cause, int fd, uint32_t type, void* user)
{
    (void)type;
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN)
        return;
    ruvid_platform* platform = static_cast<ruvid_platform*>(user);
    hal_logger* log = ruvid_platform_log(platform);
    const char* name = "handle_carp_socket";
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting\n", name);
    char text[RUVID_PLATFORM_CARP_MESSAGE_MAX];
    // In and out: the room in the buffer before the call, the bytes received after it. The text is
    // not terminated, so the calls below work with this length.
    size_t length = sizeof(text);
    hal_error result = hal_socket_recv(fd, text, &length);
    uint32_t master = 0;
    if (result == HAL_ERROR_TIMEDOUT) {
        // Nothing to read after all: a datagram the kernel dropped as it was
        // read (a bad checksum). No fault.
    } else if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error recving from socket: %s\n", name,
                        hal_error_message(result, message));
    } else if (length == 0) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error recving from socket: no data\n", name);
    } else {
        // The datagram is outside text: escaped and cut, so that it can
        // neither forge log lines nor fill the log.
        char shown[HAL_LOG_ESCAPED_SIZE];
        hal_log_escape(text, length, shown, sizeof(shown));
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: message is '%s'\n", name, shown);
        if (ruvid_platform_parse_carp_message(text, length, &master) == HAL_ERROR_SUCCESS)
            ruvid_platform_set_carp_status(platform, nullptr, &master);
        else
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error recving from socket: invalid value '%s'\n", name,
                            shown);
    }
}

// Bound to the loopback address, so only senders on this host reach it. A failure part of the way
// leaves the socket in the platform; ruvid_platform_initialise then calls
// ruvid_platform_terminate, which closes it.
hal_error open_carp_socket(ruvid_platform* platform)
{
    hal_sockaddr address;
    hal_error result = hal_sockaddr_init_loopback(&address, HAL_AF_INET, RUVID_PLATFORM_CARP_PORT);
    if (result == HAL_ERROR_SUCCESS)
        result = hal_socket_bind_datagram(&platform->carp_socket, &address);
    // Must come before the socket joins the loop. With a blocking socket, a wake-up without a
    // datagram to read would stall the whole loop in the receive call.
    if (result == HAL_ERROR_SUCCESS)
        result = hal_socket_set_blocking(platform->carp_socket, 0);
    if (result == HAL_ERROR_SUCCESS)
        result = hal_event_loop_socket_add(platform->env->events, platform->carp_socket, HAL_SOCKET_EVENT_READ,
                                           handle_carp_socket, platform);
    return result;
}

// Stops at the first failure and returns its code, which makes ruvid_platform_initialise fail as
// well.
hal_error open_daemon_firewall(ruvid_platform* platform)
{
    hal_error result = ruvid_platform_control_firewall(platform, "udp", "8600", 1);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_control_firewall(platform, "udp", "8700:8704", 1);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_control_firewall(platform, "udp", "8800", 1);
    return result;
}

// Sets the starting state of both measurements before their timers can fire. The total comes from
// the device model, so the model's limits have to hold the real memory size by now.
void start_timers(ruvid_platform* platform)
{
    hal_event_loop* loop = platform->env->events;
    const ruvi_limits* limits = ruvi_device_get_limits(ruvid_platform_model(platform));
    platform->memory_used_kb = 0;
    platform->memory_available_kb = ruvi_limits_get_memory_available_kb(limits);
    // The product needs 64 bits: with 67108864 kB it is about 6.4 billion, which 32 bits cannot
    // hold. The result, 63753420, fits again, since 95 percent of a 32-bit value is smaller than
    // the value.
    platform->memory_threshold_kb =
        static_cast<uint32_t>(static_cast<uint64_t>(platform->memory_available_kb) * kMemoryThresholdPercent / 100);
    platform->over_memory_threshold = 0;
    hal_utime memory_period = {RUVID_PLATFORM_MEMORY_TIMEOUT_SECONDS, 0};
    hal_event_loop_timer_add_recurring(loop, handle_memory, nullptr, &memory_period, platform,
                                       &platform->memory_timer);

    // The paths are built once and used at each tick, so the interface name has to be known when
    // the adapter starts.
    const char* interface = ruvid_platform_interface_name(platform);
    snprintf(platform->rx_path, sizeof(platform->rx_path), "/sys/class/net/%s/statistics/rx_bytes", interface);
    snprintf(platform->tx_path, sizeof(platform->tx_path), "/sys/class/net/%s/statistics/tx_bytes", interface);
    // Read before the timer is added, so that the first tick already has a full period to measure
    // against.
    read_start_counter(platform->rx_path, &platform->rx_bytes_last, &platform->rx_last_valid);
    read_start_counter(platform->tx_path, &platform->tx_bytes_last, &platform->tx_last_valid);
    platform->rx_rate = 0;
    platform->tx_rate = 0;
    hal_utime traffic_period = {RUVID_PLATFORM_NETMON_TIMEOUT_SECONDS, 0};
    hal_event_loop_timer_add_recurring(loop, handle_netmon, nullptr, &traffic_period, platform,
                                       &platform->traffic_timer);
}

// A single write may take only part of the data: of 10 bytes it may accept 4, and the loop then
// goes on with the other 6. A length of 0 writes nothing and succeeds.
hal_error write_all(int fd, const char* data, size_t length)
{
    hal_error result = HAL_ERROR_SUCCESS;
    while (length > 0 && result == HAL_ERROR_SUCCESS) {
        ssize_t written = write(fd, data, length);
        // Interrupted by a signal before a byte was written; nothing has moved, so the same write
        // is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that returns 0 sets no errno, so it gets a fixed code. Treating it as
            // progress would loop without end.
            result = written < 0 ? hal_error_get_last() : HAL_ERROR_SYSTEM;
        } else {
            data += written;
            length -= static_cast<size_t>(written);
        }
    }
    return result;
}

// A temporary file beside path, for a replacement that is renamed into place;
// its naming lets the start-up tell left-overs from presets.
hal_error open_temporary(const char* path, char* temporary, size_t size, int* fd)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (!ruvid_preset_temporary_template(path, temporary, size)) {
        result = HAL_ERROR_TRUNCATED;
    } else {
        *fd = mkostemp(temporary, O_CLOEXEC);
        if (*fd < 0)
            result = hal_error_get_last();
        else if (fchmod(*fd, kWrittenFileMode) != 0)
            result = hal_error_get_last();
    }
    return result;
}

// Ends what open_temporary began, for good or bad. It takes the result so far: if that is an
// error, or a step here fails, the temporary is removed and the file at path stays as it was. The
// first error is the one returned.
hal_error commit_temporary(int* fd, const char* temporary, const char* path, hal_error result)
{
    // The data must be on disk before the rename. In the other order a crash could leave the final
    // name pointing to an empty or partial file.
    if (result == HAL_ERROR_SUCCESS && fsync(*fd) != 0)
        result = hal_error_get_last();
    // Closed on the error path too, but a failure to close does not replace an earlier error.
    if (*fd >= 0 && close(*fd) != 0 && result == HAL_ERROR_SUCCESS)
        result = hal_error_get_last();
    *fd = -1;
    if (result == HAL_ERROR_SUCCESS && rename(temporary, path) != 0)
        result = hal_error_get_last();
    if (result != HAL_ERROR_SUCCESS)
        unlink(temporary);
    return result;
}

}  // namespace

// ---- Shared helpers ----

hal_logger* ruvid_platform_log(const ruvid_platform* platform)
{
    // The environment is borrowed, so it has to outlive the platform.
    return platform->env->log;
}

// Asks the host at each call and keeps no copy, so callers see the device the host holds at that
// moment.
ruvi_device* ruvid_platform_model(const ruvid_platform* platform)
{
    return platform->host.get_model(platform->host.context);
}

const char* ruvid_platform_interface_name(const ruvid_platform* platform)
{
    const char* name = platform->host.get_interface_name(platform->host.context);
    // Callers put the name into paths and argument lists, where a null pointer would be undefined
    // or would end the list early.
    return name != nullptr ? name : "";
}

hal_error ruvid_platform_join_path(char* buffer, size_t size, const char* directory, const char* name)
{
    int written = snprintf(buffer, size, "%s/%s", directory, name);
    // snprintf returns the length it needed, without the terminator. "/a" and "bcdef" need 8
    // characters, so a buffer of 8 counts as truncated and one of 9 is enough.
    return written >= 0 && static_cast<size_t>(written) < size ? HAL_ERROR_SUCCESS : HAL_ERROR_TRUNCATED;
}

hal_error ruvid_platform_script_path(const ruvid_platform* platform, char* buffer, size_t size, const char* name)
{
    int written = snprintf(buffer, size, "%s/scripts/%s", platform->config->config_directory, name);
    return written >= 0 && static_cast<size_t>(written) < size ? HAL_ERROR_SUCCESS : HAL_ERROR_TRUNCATED;
}

// Runs a script from the scripts directory for its result alone; its output is not collected. The
// argument strings are passed on as pointers and must stay valid for the length of the call.
hal_error ruvid_platform_run_named_script(ruvid_platform* platform, const char* name, const char* const* arguments,
                                          size_t count)
{
    char script[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_script_path(platform, script, sizeof(script), name);
    const char* argv[16] = {script};
    // Two of the 16 places go to the script and the closing null, so at most 14 arguments are
    // taken. The test must come before the copy, which would otherwise run past the array.
    if (count + 2 > sizeof(argv) / sizeof(argv[0]))
        result = HAL_ERROR_INVALIDPARAMETER;
    if (result == HAL_ERROR_SUCCESS) {
        for (size_t i = 0; i < count; ++i)
            argv[i + 1] = arguments[i];
        argv[count + 1] = nullptr;
        result = ruvid_platform_run_command(platform, argv, nullptr, 0, HAL_LOGLEVEL_NOTICE, true);
    }
    return result;
}

// Readers of path see either the old content or the complete new one, because the text goes to a
// temporary that is renamed at the end. A null text with length 0 is accepted and produces an
// empty file.
hal_error ruvid_platform_write_file_atomically(const char* path, const char* text, size_t length)
{
    if (path == nullptr || (text == nullptr && length > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    char temporary[RUVID_PLATFORM_PATH_SIZE + 8];
    int fd = -1;
    hal_error result = open_temporary(path, temporary, sizeof(temporary), &fd);
    if (result == HAL_ERROR_SUCCESS)
        result = write_all(fd, text, length);
    // Tests the descriptor and not the result, so that a temporary that was created but failed
    // later is still closed and removed.
    if (fd >= 0)
        result = commit_temporary(&fd, temporary, path, result);
    return result;
}

hal_error ruvid_platform_parse_carp_message(const char* data, size_t length, uint32_t* master)
{
    if ((data == nullptr && length > 0) || master == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // One byte more than is ever taken, so the text is always terminated.
    char text[RUVID_PLATFORM_CARP_MESSAGE_MAX + 1];
    // A longer message is cut, not refused; only its leading number counts.
    if (length > RUVID_PLATFORM_CARP_MESSAGE_MAX)
        length = RUVID_PLATFORM_CARP_MESSAGE_MAX;
    if (length > 0)
        memcpy(text, data, length);
    text[length] = '\0';
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    hal_error result = HAL_ERROR_INVALIDDATA;
    // "1" gives master 1 and "2" gives master 0, while "3" or text without a number is invalid and
    // leaves the output untouched. Text behind the number, such as a newline, is ignored.
    if (end != text && (value == kCarpMaster || value == kCarpBackup)) {
        *master = value == kCarpMaster ? 1 : 0;
        result = HAL_ERROR_SUCCESS;
    }
    return result;
}

// Accepts exactly one number with white space around it: "42\n" gives 42, while "42 7", "-1" and
// empty text are refused. The output is written only on success, which count_from_script relies on
// for its 0.
bool ruvid_platform_parse_u32(const char* text, uint32_t* out)
{
    const char* next = text;
    uint32_t value = 0;
    bool ok = next_u32(&next, &value);
    while (ok && *next != '\0') {
        ok = is_space(*next);
        ++next;
    }
    if (ok)
        *out = value;
    return ok;
}

// Callers must use the returned pointer and not the buffer, since the fallback is a constant that
// is not copied into the buffer.
const char* ruvid_platform_ipv4_text(uint32_t address_netorder, char* buffer, size_t size)
{
    const char* text = hal_inet_ntoa(address_netorder, buffer, size);
    return text != nullptr ? text : "0.0.0.0";
}

// Escapes text from outside for a log line. Null is passed on with length 0, and the result is cut
// to the size of the buffer.
const char* ruvid_platform_printable(const char* text, char* buffer, size_t size)
{
    return hal_log_escape(text, text != nullptr ? strlen(text) : 0, buffer, size);
}

// ---- Public operations ----

hal_error ruvid_platform_config_init_defaults(ruvid_platform_config* config)
{
    if (config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(config, 0, sizeof(*config));
    config->hw_timestamping = 1;
    hal_strlcpy(config->bin_directory, "/usr/bin", sizeof(config->bin_directory));
    hal_strlcpy(config->config_directory, "/usr/share/ruvi", sizeof(config->config_directory));
    hal_strlcpy(config->runtime_directory, "/var/ruvi", sizeof(config->runtime_directory));
    hal_strlcpy(config->preset_directory, "/var/ruvi/ruvi", sizeof(config->preset_directory));
    config->configure_firewall = 1;
    config->script_timeout_ms = RUVID_PLATFORM_DEFAULT_SCRIPT_TIMEOUT_MS;
    return HAL_ERROR_SUCCESS;
}

// Allocates the platform but opens no socket and starts no timer; that is left to
// ruvid_platform_initialise. On failure the output pointer is not written.
hal_error ruvid_platform_new_with_host(hal_env* env, const ruvid_platform_config* config, const ruvi_limits* limits,
                                       const ruvid_platform_host* host, ruvid_platform** out)
{
    if (env == nullptr || config == nullptr || limits == nullptr || !platform_has_host(host) || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // Zeroed memory leaves the timers, the job and both devices null, which the clean-up paths
    // test or pass on.
    ruvid_platform* platform = static_cast<ruvid_platform*>(calloc(1, sizeof(ruvid_platform)));
    if (platform == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        platform->env = env;
        // Must be set explicitly, since the 0 from calloc is a valid descriptor.
        platform->carp_socket = HAL_SOCKET_NONE;
        // The configuration is kept by pointer and must outlive the platform. The host table is
        // copied, but what its context points to still belongs to the caller.
        platform->config = config;
        platform->host = *host;
        ruvi_sizes sizes;
        ruvi_sizes_init_default(&sizes);
        result = ruvi_device_new(&sizes, limits, &platform->applied);
        if (result == HAL_ERROR_SUCCESS)
            result = ruvi_device_new(&sizes, limits, &platform->scratch);
        if (result == HAL_ERROR_SUCCESS)
            ruvid_platform_init_static_dependencies(platform);
    }
    if (result == HAL_ERROR_SUCCESS) {
        *out = platform;
    } else if (platform != nullptr) {
        // Creating the scratch device is the last step that can fail, so on this path only the
        // applied one can exist.
        ruvi_device_delete(platform->applied);
        free(platform);
    }
    return result;
}

// Asks the host for its total memory. The limits are changed together or not at all: on an error
// the caller's structure is as it was.
hal_error ruvid_platform_update_limits(ruvid_platform* platform, ruvi_limits* limits)
{
    if (platform == nullptr || limits == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    char output[kNumberOutputSize];
    hal_error result =
        run_number_script(platform, "get-memory.sh", "MAX", output, sizeof(output), HAL_LOGLEVEL_NOTICE);
    uint32_t total = 0;
    // A total of 0 is refused like unreadable text, since the threshold derived from it would be 0
    // and each kilobyte in use would count as over it.
    if (result == HAL_ERROR_SUCCESS && (!ruvid_platform_parse_u32(output, &total) || total == 0)) {
        trim_in_place(output);
        char shown[HAL_LOG_ESCAPED_SIZE];
        HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR, "%s: invalid total memory '%s'\n", __func__,
                        ruvid_platform_printable(output, shown, sizeof(shown)));
        result = HAL_ERROR_INVALIDDATA;
    }
    if (result == HAL_ERROR_SUCCESS) {
        limits->min_igmp_rate = kMinIgmpRate;
        limits->max_igmp_rate = kMaxIgmpRate;
        limits->memory_available_kb = total;
    }
    return result;
}

// Needs an event loop in the environment. The order is socket, firewall, timers; the timers come
// last because adding them is not checked and nothing after them can fail. An earlier failure is
// undone through ruvid_platform_terminate, and the original error is returned.
hal_error ruvid_platform_initialise(ruvid_platform* platform)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (platform->env->events == nullptr)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = open_carp_socket(platform);
    char message[HAL_ERROR_MESSAGE_SIZE];
    if (result != HAL_ERROR_SUCCESS)
        HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR,
                        "%s: error opening CARP notification socket: %s\n", __func__,
                        hal_error_message(result, message));
    if (result == HAL_ERROR_SUCCESS) {
        ruvid_platform_init_static_dependencies(platform);
        result = open_daemon_firewall(platform);
    }
    if (result == HAL_ERROR_SUCCESS)
        start_timers(platform);
    else
        ruvid_platform_terminate(platform);
    return result;
}

// Takes back what ruvid_platform_initialise set up but keeps the platform itself. It also serves a
// start that got only part of the way, so each handle is tested or passed on as it is. The
// pointers are cleared, so a second call does not remove a timer twice.
hal_error ruvid_platform_terminate(ruvid_platform* platform)
{
    if (platform == nullptr)
        return HAL_ERROR_SUCCESS;
    if (platform->memory_timer != nullptr)
        hal_timer_event_remove(platform->memory_timer);
    platform->memory_timer = nullptr;
    // The timer is gone by now, so no new poll can start behind the cancelled one. The job has to
    // go before the platform is freed, because its callback works on the platform.
    ruvid_platform_cancel_command(platform->memory_job);
    platform->memory_job = nullptr;
    if (platform->carp_socket != HAL_SOCKET_NONE) {
        // Taken out of the loop before it is closed; otherwise the loop would go on watching a
        // descriptor number that the system may give to another file.
        if (platform->env->events != nullptr)
            hal_event_loop_socket_remove(platform->env->events, platform->carp_socket, HAL_SOCKET_EVENT_READ);
        hal_socket_close(&platform->carp_socket);
    }
    if (platform->traffic_timer != nullptr)
        hal_timer_event_remove(platform->traffic_timer);
    platform->traffic_timer = nullptr;
    return HAL_ERROR_SUCCESS;
}

void ruvid_platform_delete(ruvid_platform* platform)
{
    if (platform == nullptr)
        return;
    // Has to come first: the timers and the socket handler hold this platform as their user
    // pointer. The environment and the configuration are borrowed and are not freed.
    ruvid_platform_terminate(platform);
    ruvi_device_delete(platform->scratch);
    ruvi_device_delete(platform->applied);
    free(platform);
}

const char* ruvid_platform_get_preset_directory(const ruvid_platform* platform)
{
    // Points into the configuration, so it is valid as long as that is and must not be freed.
    return platform != nullptr ? platform->config->preset_directory : nullptr;
}

char ruvid_platform_get_dir_separator(void)
{
    return '/';
}

hal_error ruvid_platform_get_host_name(ruvid_platform* platform, char* buffer, size_t size)
{
    // A size of 0 is refused because run_text_script writes a terminator before it does anything
    // else.
    if (platform == nullptr || buffer == nullptr || size == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    return run_text_script(platform, "get-hostname.sh", buffer, size);
}

hal_error ruvid_platform_get_dns_domain_name(ruvid_platform* platform, char* buffer, size_t size)
{
    if (platform == nullptr || buffer == nullptr || size == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    return run_text_script(platform, "get-domainname.sh", buffer, size);
}

// Copies into a temporary beside the destination and renames it at the end, so a copy that breaks
// off leaves the old destination in place. The new file gets the fixed mode 0644 and not the mode
// of the source.
hal_error ruvid_platform_copy_file(ruvid_platform* platform, const char* source, const char* destination)
{
    if (platform == nullptr || source == nullptr || destination == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    int input = open(source, O_RDONLY | O_CLOEXEC);
    char temporary[RUVID_PLATFORM_PATH_SIZE + 8];
    int output = -1;
    if (input < 0)
        result = hal_error_get_last();
    if (result == HAL_ERROR_SUCCESS)
        result = open_temporary(destination, temporary, sizeof(temporary), &output);
    char chunk[kCopyChunk];
    // Ends on an error or at the end of the source, where read returns 0. An empty source skips
    // the write and gives an empty destination.
    while (result == HAL_ERROR_SUCCESS) {
        ssize_t got = read(input, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            result = hal_error_get_last();
        else if (got == 0)
            break;
        else
            result = write_all(output, chunk, static_cast<size_t>(got));
    }
    // The result of this close is not needed, as nothing was written through the descriptor.
    if (input >= 0)
        close(input);
    if (output >= 0)
        result = commit_temporary(&output, temporary, destination, result);
    return result;
}

hal_error ruvid_platform_move_file(ruvid_platform* platform, const char* source, const char* destination)
{
    if (platform == nullptr || source == nullptr || destination == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // rename replaces an existing destination in one step. It does not work across file systems:
    // the call then fails and the source stays where it is.
    return rename(source, destination) == 0 ? HAL_ERROR_SUCCESS : hal_error_get_last();
}

hal_error ruvid_platform_delete_file(ruvid_platform* platform, const char* path)
{
    if (platform == nullptr || path == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // A file that does not exist is reported as an error, not as success.
    return unlink(path) == 0 ? HAL_ERROR_SUCCESS : hal_error_get_last();
}

hal_error ruvid_platform_yield(ruvid_platform* platform)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    char script[RUVID_PLATFORM_PATH_SIZE];
    // This script lies in the configuration directory itself and not in its scripts directory,
    // hence the join without ruvid_platform_script_path.
    hal_error result =
        ruvid_platform_join_path(script, sizeof(script), platform->config->config_directory, "signal_daemon.sh");
    if (result == HAL_ERROR_SUCCESS) {
        const char* argv[] = {script, "carp", "2", nullptr};
        result = ruvid_platform_run_command(platform, argv, nullptr, 0, HAL_LOGLEVEL_NOTICE, true);
    }
    return result;
}

// Builds a complete STATS component in the scratch device and hands it to the host, so the applied
// device is not touched here. A script that fails costs only its own fields: the function still
// returns success and sends the rest.
hal_error ruvid_platform_update_stats(ruvid_platform* platform)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_STATS, platform->scratch);
    // The scratch device is used again for each report, so values from the last one must be
    // cleared first.
    ruvi_component_data_clear(&data, ruvi_device_get_limits(platform->scratch));
    ruvi_stats* stats = ruvi_device_get_stats(platform->scratch);

    fill_script_stats(platform, stats, &data.masks);
    stats->rx_bytes_per_second = platform->rx_rate;
    stats->tx_bytes_per_second = platform->tx_rate;
    // The results are not needed: on failure the count is already 0 and the error was logged where
    // a script was run.
    num_dns_records(platform, &stats->num_dns_records);
    num_dhcp_clients(platform, &stats->num_dhcp_clients);
    stats->memory_used_kb = platform->memory_used_kb;
    // These five are marked as present each time, even when a count is 0 after a failure. The
    // fields from get-stats.sh were marked in fill_script_stats, and only where a reading was
    // usable.
    data.masks.fields |= RUVI_STATS_FIELD_RX_BYTES_PER_SECOND | RUVI_STATS_FIELD_TX_BYTES_PER_SECOND |
                         RUVI_STATS_FIELD_NUM_DNS_RECORDS | RUVI_STATS_FIELD_NUM_DHCP_CLIENTS |
                         RUVI_STATS_FIELD_MEMORY_USED_KB;
    if (platform->over_memory_threshold != 0)
        stats->status_flags |= RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD;
    else
        stats->status_flags &= static_cast<uint16_t>(~RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD);
    // Marked whether the flag is set or not, so that the host also learns when it has been
    // cleared.
    data.masks.statuses |= RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD;
    // The data lives on this stack frame and refers to the scratch device, which the next report
    // overwrites, so the host has to take what it needs during the call.
    platform->host.set_component_status(platform->host.context, &data);
    return HAL_ERROR_SUCCESS;
}
