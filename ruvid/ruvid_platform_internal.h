// The adapter's record and the helpers its source files share. Not part of
// the public surface: only ruvid_platform*.cpp include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "hal_socket.h"
#include "ruvi_device.h"
#include "ruvid_platform.h"

constexpr size_t RUVID_PLATFORM_SYSFS_PATH_SIZE = 128;
// What a script's output is read into when the caller keeps none: enough for
// the error log.
constexpr size_t RUVID_PLATFORM_OUTPUT_SIZE = 1024;
// Room for the date "%Y%m%d" and the two-digit per-day counter of zone serials.
constexpr size_t RUVID_PLATFORM_DATE_SIZE = 9;
constexpr size_t RUVID_PLATFORM_COUNTER_SIZE = 3;

struct ruvid_platform_job;

// The end of a command started with ruvid_platform_start_command: its
// result as ruvid_platform_run_command would return it, and its output
// (terminated, at most RUVID_PLATFORM_OUTPUT_SIZE - 1 characters).
typedef void (*ruvid_platform_command_done_fn)(ruvid_platform* platform, hal_error result, const char* output,
                                               void* user);

struct ruvid_platform {
    hal_env* env;
    hal_socket carp_socket;
    const ruvid_platform_config* config;
    ruvid_platform_host host;

    // Per component: the parts of all components whose change makes it be
    // re-applied.
    ruvi_masks dependencies[RUVI_NUM_COMPONENTS][RUVI_NUM_COMPONENTS];
    // Per component, the model as it was last applied to the host.
    ruvi_device* applied;
    // The BASE netmask the running CARP service was started with: BASE is
    // applied before CARP, so applied BASE may already hold a newer one when
    // CARP is taken down.
    uint32_t carp_applied_netmask;
    // Status records are built here before they go to the core.
    ruvi_device* scratch;

    hal_timer_event* memory_timer;
    // The memory poll while its script runs; none otherwise.
    ruvid_platform_job* memory_job;
    uint32_t memory_used_kb;
    uint32_t memory_available_kb;
    uint32_t memory_threshold_kb;
    uint32_t over_memory_threshold;

    hal_timer_event* traffic_timer;
    char rx_path[RUVID_PLATFORM_SYSFS_PATH_SIZE];
    char tx_path[RUVID_PLATFORM_SYSFS_PATH_SIZE];
    uint64_t rx_bytes_last;
    uint64_t tx_bytes_last;
    // Whether the last values come from a successful read: a rate needs two.
    bool rx_last_valid;
    bool tx_last_valid;
    uint32_t rx_rate;
    uint32_t tx_rate;

    // The zone serial of the last DNS application: date and per-day counter.
    char zone_date[RUVID_PLATFORM_DATE_SIZE];
    uint32_t zone_counter;
    bool zone_serial_valid;
};

// ---- Shared helpers (ruvid_platform.cpp) ----

hal_logger* ruvid_platform_log(const ruvid_platform* platform);
ruvi_device* ruvid_platform_model(const ruvid_platform* platform);
const char* ruvid_platform_interface_name(const ruvid_platform* platform);
// Joins directory, "/" and name into buffer; 8 TRUNCATED when it does not fit.
hal_error ruvid_platform_join_path(char* buffer, size_t size, const char* directory, const char* name);
// CFG/scripts/<name>.
hal_error ruvid_platform_script_path(const ruvid_platform* platform, char* buffer, size_t size, const char* name);
// Runs CFG/scripts/<name> with count arguments (at most 14), announced, its
// output logged at Notice.
hal_error ruvid_platform_run_named_script(ruvid_platform* platform, const char* name, const char* const* arguments,
                                          size_t count);
template <size_t N>
hal_error ruvid_platform_run_named_script(ruvid_platform* platform, const char* name, const char* const (&arguments)[N])
{
    return ruvid_platform_run_named_script(platform, name, arguments, N);
}
// Writes text to a temporary file beside path and renames it over path once
// every write, the flush, the sync and the close succeeded.
hal_error ruvid_platform_write_file_atomically(const char* path, const char* text, size_t length);
// Reads a decimal number from a script's output (surrounding white space
// allowed, nothing else). false when there is none or it is out of range.
bool ruvid_platform_parse_u32(const char* text, uint32_t* out);
// What get-stats.sh printed: as many of its five values as came, in order; a
// value that is not a number ends the reading, and the values after it count
// as not printed.
struct ruvid_platform_stats_output {
    uint32_t count;  // how many of the five values were printed
    double cpu_load;
    double temperature;
    double uptime;
    uint32_t rx_errors;
    uint32_t tx_errors;
};
ruvid_platform_stats_output ruvid_platform_parse_stats_output(const char* text);
// The dotted text of an address in network byte order.
const char* ruvid_platform_ipv4_text(uint32_t address_netorder, char* buffer, size_t size);
template <size_t N>
const char* ruvid_platform_ipv4_text(uint32_t address_netorder, char (&buffer)[N])
{
    return ruvid_platform_ipv4_text(address_netorder, buffer, N);
}
// Text from a client for a log line, escaped as hal_log_escape does; buffer
// holds HAL_LOG_ESCAPED_SIZE bytes for all of it.
const char* ruvid_platform_printable(const char* text, char* buffer, size_t size);

// ---- Script runner (ruvid_platform_exec.cpp) ----

// ruvid_platform_run_script without the "running command" line when announce
// is false.
hal_error ruvid_platform_run_command(ruvid_platform* platform, const char* const* argv, char* output,
                                     size_t output_size, hal_loglevel level, bool announce);
// Starts the command as ruvid_platform_run_script does (same log lines) but
// returns at once: the event loop reads its output as it arrives and calls
// done at its end, after the same error lines. *out names the job until then
// (and is cleared at its end). An error here means done is never called.
hal_error ruvid_platform_start_command(ruvid_platform* platform, const char* const* argv, hal_loglevel level,
                                       ruvid_platform_command_done_fn done, void* user, ruvid_platform_job** out);
// Kills a job's program if it still runs and forgets the job without calling
// its done. None is ignored.
void ruvid_platform_cancel_command(ruvid_platform_job* job);
// Started commands not yet ended or cancelled, in the whole process: a test
// that drives the loop on its own clock waits for them in real time.
uint32_t ruvid_platform_commands_running(void);

// ---- Applying (ruvid_platform_apply.cpp) ----

void ruvid_platform_init_static_dependencies(ruvid_platform* platform);
