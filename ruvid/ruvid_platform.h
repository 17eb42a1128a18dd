// ruvid_platform: the only part of ruvid that touches the host. It runs the
// host scripts and programs (always as an argument vector, never through a
// shell), opens and closes firewall ports, starts and stops host services,
// writes the files the scripts read, answers host queries, listens for the
// CARP service's role notifications, measures memory and traffic, and
// applies the model's components to the host, reporting the daemon statuses
// that result back to the core as status changes.
//
// The adapter reaches the core through a small set of hooks (the model, the
// interface name, status reports and control messages). ruvid_platform_new
// fills them from a ruvid_core; ruvid_platform_new_with_host lets a program or
// test provide its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_log.h"
#include "ruvi_device.h"
#include "ruvi_types.h"

struct ruvid_core;
struct ruvid_platform;
struct ruvid_voduzo_event;
struct voduzo_message_head;

constexpr size_t RUVID_PLATFORM_PATH_SIZE = 1024;
// A host script still running after this long is killed and counts as failed.
constexpr uint32_t RUVID_PLATFORM_DEFAULT_SCRIPT_TIMEOUT_MS = 60000;

// Period of the memory poll and of the traffic measurement, in seconds; the
// traffic rates are the counter differences divided by the latter.
constexpr int32_t RUVID_PLATFORM_MEMORY_TIMEOUT_SECONDS = 1;
constexpr int32_t RUVID_PLATFORM_NETMON_TIMEOUT_SECONDS = 120;

// The CARP service reports master (1) or backup (2) here.
constexpr uint16_t RUVID_PLATFORM_CARP_PORT = 4141;
// Largest CARP notification read; longer datagrams are cut.
constexpr size_t RUVID_PLATFORM_CARP_MESSAGE_MAX = 1024;

// A CARP notification of length bytes (at most the first
// RUVID_PLATFORM_CARP_MESSAGE_MAX count): decimal text as strtol reads it,
// 1 for master and 2 for backup; *master is set to 1 or 0. 4 INVALIDDATA for
// anything else, 3 for missing arguments.
hal_error ruvid_platform_parse_carp_message(const char* data, size_t length, uint32_t* master);

// The rate reported while an interface counter cannot be read.
constexpr uint32_t RUVID_PLATFORM_RATE_UNKNOWN = 0xFFFFFFFFu;

// Server identity of redundant DNS, and the name server name written for a
// subdomain that names none.
#define RUVID_PLATFORM_DNS_SHARED_NAME "opoo-drxt-ltrfwa-gmxhy"
#define RUVID_PLATFORM_DNS_GLUE_NAME "mdix-hmv-qots-kiumu"

// Part of the daemon configuration; printed under the "platform." names.
struct ruvid_platform_config {
    uint32_t hw_timestamping;                       // passed to the PTP generator
    char bin_directory[RUVID_PLATFORM_PATH_SIZE];   // BIN
    char config_directory[RUVID_PLATFORM_PATH_SIZE];  // CFG: service scripts, scripts/, generated files
    char runtime_directory[RUVID_PLATFORM_PATH_SIZE];  // RUN: DNS runtime files
    char preset_directory[RUVID_PLATFORM_PATH_SIZE];   // model files
    uint32_t configure_firewall;                    // 0: every firewall call succeeds untouched
    uint32_t passive[RUVI_NUM_COMPONENTS];          // 1: the component is never applied to the host
    uint32_t script_timeout_ms;                     // a script running longer is killed
};

// How the adapter reaches its owner. Every member is required.
struct ruvid_platform_host {
    void* context;
    // The running model: read by the adapter, changed only through status reports.
    ruvi_device* (*get_model)(void* context);
    // The name of the served interface, as the host reports it.
    const char* (*get_interface_name)(void* context);
    // A status change: the data's masks name only status parts.
    void (*set_component_status)(void* context, const ruvi_component_data* data);
    // A vendor control body for the local device.
    void (*send_control_message)(void* context, const uint8_t* body, size_t size);
};

// hw_timestamping 1, "/usr/bin", "/usr/share/ruvi", "/var/ruvi",
// "/var/ruvi/ruvi", configure_firewall 1, nothing passive, 60 s script limit.
// 3 for NULL.
hal_error ruvid_platform_config_init_defaults(ruvid_platform_config* config);

// ---- Lifecycle ----

// Takes env, configuration and limits from the core and uses the core's
// functions as hooks. 3 for NULL arguments, 6 when the record cannot be
// allocated, else the error of creating the adapter's two models.
hal_error ruvid_platform_new(ruvid_core* core, ruvid_platform** out);
// The same with a caller's hooks. The env (with its event loop) and the
// configuration are not owned and must outlive the adapter; the limits size
// the adapter's own models.
hal_error ruvid_platform_new_with_host(hal_env* env, const ruvid_platform_config* config, const ruvi_limits* limits,
                                       const ruvid_platform_host* host, ruvid_platform** out);
// min_igmp_rate 1, max_igmp_rate 1024 and memory_available_kb from
// get-memory.sh MAX. 4 INVALIDDATA when its output is not a number above 0,
// the script's error when it fails; the limits are unchanged then.
hal_error ruvid_platform_update_limits(ruvid_platform* platform, ruvi_limits* limits);
// Binds the CARP notification socket (127.0.0.1:4141), opens the daemon's own
// firewall ports and starts the memory and traffic timers. An error of the
// socket or the firewall terminates the adapter and is returned.
hal_error ruvid_platform_initialise(ruvid_platform* platform);
// Stops the timers and closes the CARP socket; the daemon's firewall openings
// stay. May be repeated; NULL is ignored.
hal_error ruvid_platform_terminate(ruvid_platform* platform);
// Terminates and frees. NULL is ignored.
void ruvid_platform_delete(ruvid_platform* platform);

// ---- Queries and files ----

const char* ruvid_platform_get_preset_directory(const ruvid_platform* platform);
char ruvid_platform_get_dir_separator(void);
// get-hostname.sh / get-domainname.sh into the caller's buffer, surrounding
// white space removed.
hal_error ruvid_platform_get_host_name(ruvid_platform* platform, char* buffer, size_t size);
hal_error ruvid_platform_get_dns_domain_name(ruvid_platform* platform, char* buffer, size_t size);
// The destination is replaced whole or not at all: the bytes go to a
// temporary file beside it, which is flushed, synced and renamed over it.
hal_error ruvid_platform_copy_file(ruvid_platform* platform, const char* source, const char* destination);
hal_error ruvid_platform_move_file(ruvid_platform* platform, const char* source, const char* destination);
hal_error ruvid_platform_delete_file(ruvid_platform* platform, const char* path);
// Asks the CARP service to give up the master role (signal_daemon.sh carp 2).
hal_error ruvid_platform_yield(ruvid_platform* platform);
// Measures and reports the STATS component.
hal_error ruvid_platform_update_stats(ruvid_platform* platform);

// ---- Host commands ----

// Runs argv[0] (a path, or a name looked up on PATH) with the NULL-terminated
// arguments, no shell, standard output read to the end: into output (cut to
// output_size - 1 bytes and terminated; empty without output) when given.
// Logs the command at level. 0 on exit status 0; 2 SYSTEM for another exit
// status or a signal; 10 TIMEDOUT when it ran past the configured limit and
// was killed; the system error when it could not be started.
hal_error ruvid_platform_run_script(ruvid_platform* platform, const char* const* argv, char* output,
                                    size_t output_size, hal_loglevel level);
// iptables-add.sh (open) or iptables-remove.sh with the interface name,
// protocol ("udp", "tcp", "all") and ports ("67", "5352:5353").
hal_error ruvid_platform_control_firewall(ruvid_platform* platform, const char* protocol, const char* ports,
                                          int open);
// start_daemon.sh or stop_daemon.sh with the service name and CFG.
hal_error ruvid_platform_control_service(ruvid_platform* platform, const char* name, int start);
// Reads one unsigned decimal counter from a file such as
// /sys/class/net/eth0/statistics/rx_bytes. 11 NOTFOUND (or the system
// error) when the file cannot be opened, 4 INVALIDDATA when it holds no number.
hal_error ruvid_platform_get_sysval(const char* path, uint64_t* value);
// Bytes per second between two readings of a counter taken period_seconds
// apart. A counter that went down wrapped at 32 bits when both readings fit
// 32 bits, else it was reset and counts from 0. Saturates below
// RUVID_PLATFORM_RATE_UNKNOWN.
uint32_t ruvid_platform_counter_rate(uint64_t last, uint64_t now, uint32_t period_seconds);

// ---- Applying the model ----

// After each change set of the core: re-applies every component that the
// changes affect (passive ones never), then sends the link actions. changes
// holds one ruvi_masks per component type.
hal_error ruvid_platform_handle_components_changed(ruvid_platform* platform, uint32_t active,
                                                   const ruvi_masks* changes);
hal_error ruvid_platform_update_base(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);
hal_error ruvid_platform_update_ptp(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);
hal_error ruvid_platform_update_dhcp(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);
hal_error ruvid_platform_update_dns(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);
hal_error ruvid_platform_update_igmp(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);
hal_error ruvid_platform_update_carp(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);
hal_error ruvid_platform_update_utils(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);
hal_error ruvid_platform_fire_actions(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);

// DNS steps: rndc stop, both services stopped, DNS ports closed; the
// subdomain list and the configuration script; the zone script.
hal_error ruvid_platform_stop_dns(ruvid_platform* platform);
hal_error ruvid_platform_update_dns_configuration(ruvid_platform* platform);
hal_error ruvid_platform_update_dns_zones(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes);

// Status reporters: each value given (not NULL) is reported under its field
// (the CARP master flag under its status flag); absent values stay out.
hal_error ruvid_platform_set_ptp_status(ruvid_platform* platform, const ruvi_daemon_status_t* daemon_status,
                                        const uint16_t* servo_state, const uint16_t* unicast_port_state,
                                        const uint16_t* multicast_port_state);
hal_error ruvid_platform_set_dhcp_status(ruvid_platform* platform, const ruvi_daemon_status_t* daemon_status);
hal_error ruvid_platform_set_dns_status(ruvid_platform* platform, const ruvi_redundancy_mode_t* redundancy_mode,
                                        const ruvi_daemon_status_t* named_status,
                                        const ruvi_daemon_status_t* dnsextd_status);
hal_error ruvid_platform_set_igmp_status(ruvid_platform* platform, const ruvi_daemon_status_t* daemon_status);
hal_error ruvid_platform_set_carp_status(ruvid_platform* platform, const ruvi_daemon_status_t* daemon_status,
                                         const uint32_t* master);
hal_error ruvid_platform_set_utils_status(ruvid_platform* platform, const ruvi_daemon_status_t* sshd_status,
                                          const ruvi_daemon_status_t* telnetd_status,
                                          const ruvi_daemon_status_t* tftpd_status);

// ---- Messages from the local device ----

// The link's event: a monitoring message (RUVID_VODUZO_EVENT_MESSAGE) goes to
// ruvid_platform_handle_monitoring_message; anything else is ignored.
hal_error ruvid_platform_handle_voduzo_message(ruvid_platform* platform, const ruvid_voduzo_event* event);
// Clocking status (0x0020) and unicast clocking status (0x0024) bodies of the
// status channel become PTP status fields; everything else is ignored. The
// body's size is taken from the head.
hal_error ruvid_platform_handle_monitoring_message(ruvid_platform* platform, uint16_t channel_type,
                                                   uint16_t direction, const voduzo_message_head* head,
                                                   const uint8_t* body);
hal_error ruvid_platform_handle_clocking_status(ruvid_platform* platform, const uint8_t* body, size_t body_size);
hal_error ruvid_platform_handle_unicast_clocking_status(ruvid_platform* platform, const uint8_t* body,
                                                        size_t body_size);
