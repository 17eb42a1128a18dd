// Applying the model: which components a change set affects, how BASE, PTP,
// DHCP, IGMP, CARP and UTILS are brought onto the host, the status reports
// that result, and the clocking state of the local device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ruvi_validity.h"
#include "ruvid_platform.h"
#include "ruvid_platform_internal.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_clocking.h"
#include "voduzo_ids.h"
#include "voduzo_message.h"

namespace {

// Room for the longest uint32_t in decimal, 4294967295: ten digits and the terminator, eleven
// bytes.
constexpr size_t kNumberTextSize = 16;
constexpr size_t kIpv4TextSize = 16;
// Both this channel and the direction below must match before
// ruvid_platform_handle_monitoring_message looks at a body.
constexpr uint16_t kStatusChannel = 2;
constexpr uint16_t kDirectionTx = 0;

const char* bool_text(bool value)
{
    return value ? "true" : "false";
}

// Compares kind with kind: a config bit in one set does not match a field bit of the same value in
// the other. Both the dependency table and the service decisions rest on this test.
bool masks_share(const ruvi_masks& a, const ruvi_masks& b)
{
    return (a.configs & b.configs) != 0 || (a.statuses & b.statuses) != 0 || (a.fields & b.fields) != 0;
}

// Returns the caller's buffer so that the call can stand inside an argument list. The buffer must
// hold kNumberTextSize bytes, outlive the script run, and not be shared between two arguments of
// one list.
const char* number_text(uint32_t value, char* buffer)
{
    snprintf(buffer, kNumberTextSize, "%u", value);
    return buffer;
}

// An address as a script argument: dotted, or empty for 0 where the script
// takes an empty argument for "unset".
const char* address_or_empty(uint32_t address_netorder, char* buffer)
{
    if (address_netorder == 0) {
        buffer[0] = '\0';
        return buffer;
    }
    return ruvid_platform_ipv4_text(address_netorder, buffer, kIpv4TextSize);
}

// ---- Status reports ----

ruvi_component_data begin_report(ruvid_platform* platform, ruvi_component_type_t type)
{
    // The reporters write their values into this one scratch model, so a report must be sent
    // before the next one is begun. Clearing first keeps values of an earlier report out of this
    // one, and the reporters add their mask bits with |=, so they count on starting from empty
    // masks.
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, type, platform->scratch);
    ruvi_component_data_clear(&data, ruvi_device_get_limits(platform->scratch));
    return data;
}

// The adapter does not write a status into the running model itself; it hands it to its owner.
// Code here that reads a status from the model, such as the CARP status in start_ptp, therefore
// sees what the owner has stored there.
void send_report(ruvid_platform* platform, const ruvi_component_data* data)
{
    platform->host.set_component_status(platform->host.context, data);
}

// Used for log lines, where a value that is left out of a report is a null pointer and needs a
// text of its own.
const char* status_or(const ruvi_daemon_status_t* status, const char* absent)
{
    return status != nullptr ? ruvi_daemon_status_to_string(*status) : absent;
}

// ---- Dependencies ----

bool is_passive(const ruvid_platform* platform, ruvi_component_type_t type)
{
    return platform->config->passive[type] != 0;
}

// Covers the dependencies that hold only under certain settings and so cannot stand in the fixed
// table: there they would restart services that have no use for the change. It reads the model as
// it is now, after the change, and answers false for types other than PTP and DNS.
bool check_dynamic_dependencies(ruvid_platform* platform, ruvi_component_type_t type, const ruvi_masks* changes)
{
    const ruvi_device* model = ruvid_platform_model(platform);
    // This tests the change mask, not the flag's value, so gaining and losing the master role both
    // count.
    bool master_changed = (changes[RUVI_COMPONENT_TYPE_CARP].statuses & RUVI_CARP_STATUS_MASTER) != 0;
    bool affected = false;
    if (type == RUVI_COMPONENT_TYPE_PTP) {
        const ruvi_ptp* ptp = ruvi_device_get_ptp(model);
        affected = master_changed && ruvi_ptp_is_enabled(ptp) && ruvi_ptp_is_redundant(ptp);
    } else if (type == RUVI_COMPONENT_TYPE_DNS) {
        const ruvi_dns* dns = ruvi_device_get_dns(model);
        // Redundant DNS reacts to the shared address and the role, plain DNS to the host's own
        // name and address. A changed host name therefore affects DNS here when it is enabled
        // without redundancy, and leaves redundant DNS alone. The domain name matters to both and
        // is in the fixed table.
        if (ruvi_dns_is_enabled(dns) && ruvi_dns_is_redundant(dns))
            affected = (changes[RUVI_COMPONENT_TYPE_CARP].fields & RUVI_CARP_FIELD_SHARED_ADDRESS) != 0 ||
                       master_changed;
        else if (ruvi_dns_is_enabled(dns))
            affected = (changes[RUVI_COMPONENT_TYPE_BASE].fields &
                        (RUVI_BASE_FIELD_HOST_NAME | RUVI_BASE_FIELD_ADDRESS)) != 0;
    }
    return affected;
}

// Tests the changes of each component against this type's row of the fixed table and stops at the
// first hit. A changed BASE address, for example, hits the PTP row at once. The conditional
// dependencies are asked only when the table gave no hit and the device is active.
bool is_component_affected(ruvid_platform* platform, uint32_t active, ruvi_component_type_t type,
                           const ruvi_masks* changes)
{
    bool affected = false;
    for (uint32_t other = 0; other < RUVI_NUM_COMPONENTS && !affected; ++other)
        affected = masks_share(changes[other], platform->dependencies[type][other]);
    if (!affected && active != 0)
        affected = check_dynamic_dependencies(platform, type, changes);
    return affected;
}

// ---- Services with a decision record ----

struct service_control {
    const char* service;
    ruvi_component_type_t type;
    // Each service is tied to one flag of its component. UTILS holds three services, so the
    // component type alone does not tell which one is meant.
    uint16_t enable_bit;
    // Holds the masked bit itself, not 0 or 1, as want_enabled does; compare both with 0 only.
    uint16_t enabled_changed;
    uint16_t want_enabled;
    // Config flags other than enable_bit that changed. For UTILS these include the enable bits of
    // the other services, so switching telnet also restarts an enabled sshd.
    uint16_t flags_changed;
    // The whole field mask of the component, not narrowed by the dependency table. The narrowing
    // happens earlier, when is_component_affected decides whether the component is updated at all.
    uint16_t own_fields_changed;
    bool others_changed;
    // What the changes ask for, before validity and the active state are weighed. apply_service
    // takes a service down without this flag when its configuration is invalid or the device
    // inactive, and ignores start in those cases.
    bool stop;
    bool start;
};

uint16_t config_flags_of(const ruvi_device* model, ruvi_component_type_t type)
{
    // Every component record begins with its configuration flags.
    const ruvi_component_ptr* slot = ruvi_device_get_component_slot(model, type);
    // The slot holds a pointer to the record, so it is followed once to reach the record and once
    // more to read the flags. A record whose first member is not its uint16_t flags would yield
    // wrong decisions without any compile error.
    return *static_cast<const uint16_t*>(*slot);
}

// Turns a change set into a stop and start decision. Switched on gives stop and start, switched
// off gives stop alone, still enabled with some relevant change gives both, and an unchanged
// service, or one that stays disabled, gives neither. Start is set only together with stop, so a
// changed service is restarted and not started twice.
service_control init_service_control(ruvid_platform* platform, const char* service, ruvi_component_type_t type,
                                     uint16_t enable_bit, const ruvi_masks* changes)
{
    // The empty braces zero the record; others_changed, stop and start are assigned below only
    // when they become true.
    service_control control{};
    control.service = service;
    control.type = type;
    control.enable_bit = enable_bit;
    control.enabled_changed = changes[type].configs & enable_bit;
    control.want_enabled = enable_bit & config_flags_of(ruvid_platform_model(platform), type);
    // The complement of a uint16_t is computed as an int, hence the cast back. With an enable bit
    // of 0x0001 the mask is 0xFFFE, which keeps the other 15 flags.
    control.flags_changed = changes[type].configs & static_cast<uint16_t>(~enable_bit);
    control.own_fields_changed = changes[type].fields;
    // The component's own changes are already split into the three members above; counting them
    // here too would make the logged reason misleading.
    for (uint32_t other = 0; other < RUVI_NUM_COMPONENTS; ++other) {
        if (other != type && masks_share(changes[other], platform->dependencies[type][other]))
            control.others_changed = true;
    }
    // A toggled enable bit decides alone. Stopping first when the service is being switched on
    // also clears an instance that might still be running with older settings.
    if (control.enabled_changed != 0) {
        control.stop = true;
        control.start = control.want_enabled != 0;
    } else if (control.want_enabled != 0 &&
               (control.flags_changed != 0 || control.own_fields_changed != 0 || control.others_changed)) {
        control.stop = true;
        control.start = true;
    }
    return control;
}

// Written before apply_service acts, so start=true may stand beside valid=false or active=false;
// the service is then stopped and not started. The two lines belong together and name the same
// service.
void log_service_control(ruvid_platform* platform, const service_control* control, uint32_t active, bool valid)
{
    hal_logger* log = ruvid_platform_log(platform);
    HAL_LOG_LIMITED(
        log, HAL_LOGLEVEL_DEBUG,
        "%s: %s(%s): enabled_changed=0x%04x want_enabled=0x%04x flags_changed=0x%04x own_fields_changed=0x%04x\n",
        "log_service_control", control->service, ruvi_component_type_to_string(control->type), control->enabled_changed,
        control->want_enabled, control->flags_changed, control->own_fields_changed);
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: %s: others_changed=%s active=%s valid=%s -> stop=%s start=%s\n",
                    "log_service_control", control->service, bool_text(control->others_changed), bool_text(active != 0),
                    bool_text(valid), bool_text(control->stop), bool_text(control->start));
}

// One firewall opening, in the form ruvid_platform_control_firewall expects. Each rule costs one
// call to open and one to close.
struct firewall_rule {
    const char* protocol;
    const char* ports;
};

// What one service needs besides its start and stop: an extra step when it
// is taken down, its configuration generator and its firewall openings (in
// the order they are closed; they are opened in reverse).
struct service_steps {
    // Receives the result of stopping the service, and what it returns takes the place of that
    // result. May be null.
    hal_error (*take_down)(ruvid_platform* platform, hal_error stop_result);
    // Writes the configuration before the start; a failure keeps the service from being started.
    // Null for services that have nothing to generate.
    hal_error (*generate)(ruvid_platform* platform);
    const firewall_rule* rules;
    size_t rule_count;
    // A failed stop keeps the service from being started again.
    bool stop_blocks_start;
};

// With ran false nothing was touched, status carries no information and the callers send no
// report.
struct service_outcome {
    bool ran;
    bool stopped;  // step 2 ran
    ruvi_daemon_status_t status;
};

// Brings one service to the wanted state in two steps. The first takes it down when a stop is
// asked for, or when the configuration is invalid or the device inactive. The second generates the
// configuration, starts the service and opens its ports, if all is well and a start is asked for.
// A restart passes through both, and the second step's status replaces the first's.
service_outcome apply_service(ruvid_platform* platform, const service_control* control, bool valid, uint32_t active,
                              const service_steps* steps)
{
    service_outcome outcome{false, false, RUVI_DAEMON_STATUS_STOPPED};
    bool ok = valid && active != 0;
    bool want = control->want_enabled != 0;
    hal_error stop_result = HAL_ERROR_SUCCESS;
    if (!ok || control->stop) {
        // This is also reached for a disabled service whose component is invalid or inactive, so
        // the stop has to be harmless for a service that is not running.
        stop_result = ruvid_platform_control_service(platform, control->service, 0);
        if (steps->take_down != nullptr)
            stop_result = steps->take_down(platform, stop_result);
        // The results are not looked at, so a rule that cannot be closed does not keep the
        // following ones open.
        for (size_t i = 0; i < steps->rule_count; ++i)
            ruvid_platform_control_firewall(platform, steps->rules[i].protocol, steps->rules[i].ports, 0);
        // An invalid configuration outranks an inactive device: a wanted service with valid false
        // and active 0 reports INVALID_CONFIG. A service that is not wanted reports STOPPED in
        // either case, since nothing is amiss with it.
        if (want && !valid)
            outcome.status = RUVI_DAEMON_STATUS_INVALID_CONFIG;
        else if (want && active == 0)
            outcome.status = RUVI_DAEMON_STATUS_INVALID_STATUS;
        else
            outcome.status = RUVI_DAEMON_STATUS_STOPPED;
        outcome.ran = true;
        outcome.stopped = true;
    }
    if (ok && control->start) {
        hal_error result = stop_result;
        // For these services a start is tried even though the stop failed, and the start alone
        // decides the status.
        if (!steps->stop_blocks_start)
            result = HAL_ERROR_SUCCESS;
        if (result == HAL_ERROR_SUCCESS && steps->generate != nullptr)
            result = steps->generate(platform);
        if (result == HAL_ERROR_SUCCESS)
            result = ruvid_platform_control_service(platform, control->service, 1);
        // Counts down from rule_count and uses i - 1, because an unsigned index tested for >= 0
        // would not end. For DHCP this opens tcp 647 and then udp 67. Ports open after the service
        // has started, and the first failure ends the loop and turns the status into SYSTEM_ERROR.
        for (size_t i = steps->rule_count; i > 0 && result == HAL_ERROR_SUCCESS; --i)
            result = ruvid_platform_control_firewall(platform, steps->rules[i - 1].protocol,
                                                     steps->rules[i - 1].ports, 1);
        // A service that could not be stopped is not running as configured
        // either: that is a failure too, not a stop.
        outcome.status = result == HAL_ERROR_SUCCESS ? RUVI_DAEMON_STATUS_RUNNING : RUVI_DAEMON_STATUS_SYSTEM_ERROR;
        outcome.ran = true;
    }
    return outcome;
}

// ---- DHCP ----

hal_error generate_dhcp(ruvid_platform* platform)
{
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
    const ruvi_base* base = ruvi_device_get_base(model);
    // Each argument has a buffer of its own because all the texts must exist at the same time when
    // the script is run.
    char peer[kIpv4TextSize], port[kNumberTextSize], address[kIpv4TextSize], subnet[kIpv4TextSize];
    char netmask[kIpv4TextSize], broadcast[kIpv4TextSize], dns[kIpv4TextSize], gateway[kIpv4TextSize];
    char start[kIpv4TextSize], end[kIpv4TextSize];
    char conf[RUVID_PLATFORM_PATH_SIZE];
    // A failure here is kept while the argument list is built and checked before the script is
    // run, so the script does not get a path that could not be formed.
    hal_error result =
        ruvid_platform_join_path(conf, sizeof(conf), platform->config->config_directory, "dhcp/dhcpd.conf");
    uint32_t broadcast_address = dhcp->subnet | ~dhcp->netmask;
    // The script takes its values by position, so the order here and in dhcp-generate.sh must
    // change together. Unlike the argv in take_down_carp, the list has no closing nullptr.
    const char* arguments[] = {ruvi_redundancy_mode_to_string(dhcp->redundancy_mode),
                               ruvid_platform_ipv4_text(dhcp->peer_address, peer),
                               number_text(dhcp->local_port, port),
                               ruvid_platform_ipv4_text(ruvi_base_get_address(base), address),
                               ruvi_base_get_dns_domain_name(base),
                               ruvid_platform_ipv4_text(dhcp->subnet, subnet),
                               ruvid_platform_ipv4_text(dhcp->netmask, netmask),
                               ruvid_platform_ipv4_text(broadcast_address, broadcast),
                               ruvid_platform_ipv4_text(dhcp->dns_server, dns),
                               ruvid_platform_ipv4_text(dhcp->gateway, gateway),
                               ruvid_platform_ipv4_text(dhcp->range_start, start),
                               ruvid_platform_ipv4_text(dhcp->range_end, end),
                               conf};
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_run_named_script(platform, "dhcp-generate.sh", arguments);
    return result;
}

// Closed in this order and opened in reverse, so udp 67 is the first to close and the last to
// open.
constexpr firewall_rule kDhcpRules[] = {{"udp", "67"}, {"tcp", "647"}};
// No extra step on the way down, two rules, and no start after a failed stop.
constexpr service_steps kDhcpSteps = {nullptr, generate_dhcp, kDhcpRules, 2, true};

// ---- IGMP ----

hal_error generate_igmp(ruvid_platform* platform)
{
    const ruvi_igmp* igmp = ruvi_device_get_igmp(ruvid_platform_model(platform));
    char version[kNumberTextSize], rate[kNumberTextSize];
    const char* arguments[] = {platform->config->config_directory, ruvid_platform_interface_name(platform),
                               number_text(igmp->version, version), number_text(igmp->rate, rate)};
    return ruvid_platform_run_named_script(platform, "igmp-generate.sh", arguments);
}

// With a rule count of 0 the firewall loops do not run, so the null rule pointer is not followed.
constexpr service_steps kIgmpSteps = {nullptr, generate_igmp, nullptr, 0, true};

// ---- CARP ----

// Takes the shared address off the interface with the values the running
// service was started with. Also when the model no longer holds a shared
// address: the one applied earlier must not stay behind.
hal_error take_down_carp(ruvid_platform* platform, hal_error stop_result)
{
    uint32_t model_shared = ruvi_device_get_carp(ruvid_platform_model(platform))->shared_address;
    uint32_t applied_shared = ruvi_device_get_carp(platform->applied)->shared_address;
    hal_error result = stop_result;
    if (model_shared != 0 || applied_shared != 0) {
        char script[RUVID_PLATFORM_PATH_SIZE];
        char shared[kIpv4TextSize], prefix[kNumberTextSize];
        result = ruvid_platform_join_path(script, sizeof(script), platform->config->config_directory,
                                          "carp/down.sh");
        // The prefix length comes from the netmask kept at the last apply, not from BASE, whose
        // netmask may be the very thing that changed.
        const char* argv[] = {script, ruvid_platform_interface_name(platform),
                              ruvid_platform_ipv4_text(applied_shared, shared),
                              number_text(ruvi_get_netmask_prefix_length(platform->carp_applied_netmask), prefix),
                              nullptr};
        if (result == HAL_ERROR_SUCCESS)
            result = ruvid_platform_run_command(platform, argv, nullptr, 0, HAL_LOGLEVEL_NOTICE, true);
    }
    return result;
}

hal_error generate_carp(ruvid_platform* platform)
{
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_carp* carp = ruvi_device_get_carp(model);
    const ruvi_base* base = ruvi_device_get_base(model);
    char address[kIpv4TextSize], vhid[kNumberTextSize], advbase[kNumberTextSize], advskew[kNumberTextSize];
    char shared[kIpv4TextSize], prefix[kNumberTextSize];
    const char* arguments[] = {platform->config->config_directory,
                               platform->config->bin_directory,
                               ruvid_platform_interface_name(platform),
                               ruvid_platform_ipv4_text(ruvi_base_get_address(base), address),
                               number_text(carp->virtual_host_id, vhid),
                               number_text(carp->advertisement_base, advbase),
                               number_text(carp->advertisement_skew, advskew),
                               ruvid_platform_ipv4_text(carp->shared_address, shared),
                               number_text(ruvi_get_netmask_prefix_length(ruvi_base_get_netmask(base)), prefix)};
    return ruvid_platform_run_named_script(platform, "carp-generate.sh", arguments);
}

constexpr service_steps kCarpSteps = {take_down_carp, generate_carp, nullptr, 0, true};

// ---- UTILS ----

constexpr firewall_rule kSshRules[] = {{"tcp", "22"}};
constexpr firewall_rule kTelnetRules[] = {{"tcp", "23"}};
constexpr firewall_rule kTftpRules[] = {{"udp", "69"}};
// The three UTILS services have no configuration to generate, and a failed stop does not prevent
// their start.
constexpr service_steps kSshSteps = {nullptr, nullptr, kSshRules, 1, false};
constexpr service_steps kTelnetSteps = {nullptr, nullptr, kTelnetRules, 1, false};
constexpr service_steps kTftpSteps = {nullptr, nullptr, kTftpRules, 1, false};

// ---- PTP ----

void report_ptp(ruvid_platform* platform, ruvi_daemon_status_t status)
{
    // The clocking states known so far belong to the earlier run of the service, so they are reset
    // along with each new daemon status. Fresh values arrive later through the monitoring messages
    // of the local device.
    uint16_t zero = 0;
    ruvid_platform_set_ptp_status(platform, &status, &zero, &zero, &zero);
}

// The unicast choice is a parameter of its own because start_ptp may turn it off for a backup
// although the model has the unicast port enabled. Reading the flag from ptp here would lose that
// decision. Timestamping comes from the daemon configuration, not from the model.
hal_error generate_ptp(ruvid_platform* platform, const ruvi_ptp* ptp, bool unicast)
{
    const char* arguments[] = {platform->config->config_directory,
                               ruvid_platform_interface_name(platform),
                               bool_text(ruvi_ptp_is_preferred(ptp) != 0),
                               bool_text(ruvi_ptp_is_ext_word_clock_enabled(ptp) != 0),
                               bool_text(ruvi_ptp_is_multicast_port_enabled(ptp) != 0),
                               bool_text(ruvi_ptp_is_unicast_delay_requests_enabled(ptp) != 0),
                               bool_text(unicast),
                               bool_text(platform->config->hw_timestamping != 0)};
    return ruvid_platform_run_named_script(platform, "ptp-generate.sh", arguments);
}

// The peer list is replaced on every start; without unicast no list stays
// behind for the service to pick up.
hal_error write_ptp_devices(ruvid_platform* platform, const ruvi_ptp* ptp, bool unicast)
{
    char path[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = ruvid_platform_join_path(path, sizeof(path), platform->config->config_directory,
                                                "ptp/devices.txt");
    // A list that does not exist is the wanted state already, so ENOENT is no error. Any other
    // failure stops the start, since the service could otherwise find the old peers.
    if (result == HAL_ERROR_SUCCESS && unlink(path) != 0 && errno != ENOENT)
        result = hal_error_get_last();
    if (result == HAL_ERROR_SUCCESS && unicast)
        result = ruvi_ptp_write_unicast_devices_to_file(ptp, path);
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR, "%s: error writing '%s': %s\n",
                        "ruvid_platform_update_ptp", path, hal_error_message(result, message));
    }
    return result;
}

// Stops the service, chooses whether unicast is used, generates the configuration and the peer
// list, starts the service and opens its ports. One status report is sent at the end, whichever
// way it went. The caller has checked that PTP is enabled and valid and the device active.
void start_ptp(ruvid_platform* platform)
{
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_ptp* ptp = ruvi_device_get_ptp(model);
    const ruvi_carp* carp = ruvi_device_get_carp(model);
    ruvid_platform_control_service(platform, "ptp", 0);
    bool redundant = ruvi_ptp_is_redundant(ptp) != 0;
    bool unicast_enabled = ruvi_ptp_is_unicast_port_enabled(ptp) != 0;
    // Stays in force when the block below is skipped: redundant unicast is configured but CARP is
    // not running, so the service is left stopped. A later change of the master flag brings PTP
    // here again through check_dynamic_dependencies.
    ruvi_daemon_status_t status = RUVI_DAEMON_STATUS_INVALID_STATUS;
    // Redundant unicast follows the CARP role, which is unknown until CARP runs.
    if (!redundant || !unicast_enabled || ruvi_carp_get_daemon_status(carp) == RUVI_DAEMON_STATUS_RUNNING) {
        bool unicast = unicast_enabled;
        // With both ports enabled, only the master uses unicast: a backup gets unicast false and
        // runs on multicast alone. With the unicast port alone there is nothing to fall back on,
        // so unicast stays on whatever the role.
        if (redundant && unicast_enabled && ruvi_ptp_is_multicast_port_enabled(ptp))
            unicast = ruvi_carp_is_master(carp) != 0;
        hal_error result = generate_ptp(platform, ptp, unicast);
        if (result == HAL_ERROR_SUCCESS)
            result = write_ptp_devices(platform, ptp, unicast);
        // Both files must be in place before the start, as the service would otherwise come up
        // with the previous settings or peers.
        if (result == HAL_ERROR_SUCCESS) {
            result = ruvid_platform_control_service(platform, "ptp", 1);
            if (result == HAL_ERROR_SUCCESS)
                ruvid_platform_control_firewall(platform, "udp", "319:320", 1);
        }
        status = result == HAL_ERROR_SUCCESS ? RUVI_DAEMON_STATUS_RUNNING : RUVI_DAEMON_STATUS_SYSTEM_ERROR;
    }
    report_ptp(platform, status);
}

// ---- BASE ----

bool base_names_are_usable(ruvid_platform* platform, const ruvi_base* base)
{
    const char* host_name = ruvi_base_get_host_name(base);
    const char* domain_name = ruvi_base_get_dns_domain_name(base);
    // An empty name means that none is set and passes unchecked; it reaches the script as an empty
    // argument. A name with content must pass the validity check.
    bool host_ok = host_name[0] == '\0' || ruvi_host_name_is_valid(host_name);
    bool domain_ok = domain_name[0] == '\0' || ruvi_dns_domain_name_is_valid(domain_name);
    char shown[HAL_LOG_ESCAPED_SIZE];
    // Both names are judged before anything is returned, so when both are invalid both are logged.
    // The names pass through ruvid_platform_printable for the log, and one buffer is enough
    // because the two lines are written one after the other.
    if (!host_ok)
        HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR,
                        "%s: not setting host: invalid host name '%s'\n", "ruvid_platform_update_base",
                        ruvid_platform_printable(host_name, shown, sizeof(shown)));
    if (!domain_ok)
        HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR,
                        "%s: not setting host: invalid domain name '%s'\n", "ruvid_platform_update_base",
                        ruvid_platform_printable(domain_name, shown, sizeof(shown)));
    return host_ok && domain_ok;
}

void set_host(ruvid_platform* platform, const ruvi_base* base)
{
    char address[kIpv4TextSize], primary[kIpv4TextSize], secondary[kIpv4TextSize];
    const char* arguments[] = {ruvi_base_get_host_name(base), ruvi_base_get_dns_domain_name(base),
                               address_or_empty(ruvi_base_get_address(base), address),
                               address_or_empty(ruvi_base_get_primary_dns_server(base), primary),
                               address_or_empty(ruvi_base_get_secondary_dns_server(base), secondary)};
    // One bad name holds back the whole script, and with it the address and DNS servers, because
    // set-host.sh takes all five values in one run. The interface itself is configured separately
    // by set_interface.
    if (base_names_are_usable(platform, base))
        ruvid_platform_run_named_script(platform, "set-host.sh", arguments);
}

// Needs no name check, as the model values passed are addresses and a number. An unset address or
// gateway becomes an empty argument, which keeps the later arguments in their positions.
void set_interface(ruvid_platform* platform, const ruvi_base* base)
{
    char address[kIpv4TextSize], prefix[kNumberTextSize], gateway[kIpv4TextSize];
    const char* arguments[] = {ruvid_platform_interface_name(platform),
                               address_or_empty(ruvi_base_get_address(base), address),
                               number_text(ruvi_get_netmask_prefix_length(ruvi_base_get_netmask(base)), prefix),
                               address_or_empty(ruvi_base_get_gateway(base), gateway)};
    ruvid_platform_run_named_script(platform, "set-interface.sh", arguments);
}

// Hands a component to the function that applies it. The caller does not use the result; the
// outcome of a service shows in the status it reports.
hal_error update_component(ruvid_platform* platform, ruvi_component_type_t type, uint32_t active,
                           const ruvi_masks* changes)
{
    hal_error result = HAL_ERROR_SUCCESS;
    switch (type) {
    case RUVI_COMPONENT_TYPE_BASE:
        result = ruvid_platform_update_base(platform, active, changes);
        break;
    case RUVI_COMPONENT_TYPE_PTP:
        result = ruvid_platform_update_ptp(platform, active, changes);
        break;
    case RUVI_COMPONENT_TYPE_DHCP:
        result = ruvid_platform_update_dhcp(platform, active, changes);
        break;
    case RUVI_COMPONENT_TYPE_DNS:
        result = ruvid_platform_update_dns(platform, active, changes);
        break;
    case RUVI_COMPONENT_TYPE_IGMP:
        result = ruvid_platform_update_igmp(platform, active, changes);
        break;
    case RUVI_COMPONENT_TYPE_CARP:
        result = ruvid_platform_update_carp(platform, active, changes);
        break;
    case RUVI_COMPONENT_TYPE_UTILS:
        result = ruvid_platform_update_utils(platform, active, changes);
        break;
    default:
        break;  // STATS is measured, never applied
    }
    return result;
}

// Remembers what was last applied to the host. Called after each update, whatever its outcome.
void record_applied(ruvid_platform* platform, ruvi_component_type_t type)
{
    const ruvi_device* model = ruvid_platform_model(platform);
    ruvi_component_ptr_copy(type, ruvi_device_get_component_slot(platform->applied, type),
                            ruvi_device_get_component_slot(model, type), ruvi_device_get_limits(platform->applied));
    // The netmask belongs to BASE, which is recorded whenever BASE itself is applied. A copy of
    // its own is needed to know the netmask CARP was last set up with.
    if (type == RUVI_COMPONENT_TYPE_CARP)
        platform->carp_applied_netmask = ruvi_base_get_netmask(ruvi_device_get_base(model));
}

}  // namespace

void ruvid_platform_init_static_dependencies(ruvid_platform* platform)
{
    // Rows are the components that depend, columns the ones they depend on:
    // dependencies[PTP][BASE] lists the BASE changes that cause PTP to be applied again. Clearing
    // first lets the lines below add bits with |= and makes a repeated call give the same table.
    memset(platform->dependencies, 0, sizeof(platform->dependencies));
    // Each component depends on its own configuration. Leaving its status out prevents the reports
    // sent after an update from causing that update again.
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        platform->dependencies[type][type] = RUVI_COMPONENT_INFOS[type].config;
    ruvi_masks* ptp = platform->dependencies[RUVI_COMPONENT_TYPE_PTP];
    ruvi_masks* dhcp = platform->dependencies[RUVI_COMPONENT_TYPE_DHCP];
    ruvi_masks* dns = platform->dependencies[RUVI_COMPONENT_TYPE_DNS];
    ruvi_masks* igmp = platform->dependencies[RUVI_COMPONENT_TYPE_IGMP];
    ruvi_masks* carp = platform->dependencies[RUVI_COMPONENT_TYPE_CARP];
    // The entries below follow what each component takes from BASE. A BASE value newly used by a
    // generator or a validity check needs its bit here, or a change of it will not reach the
    // service.
    ptp[RUVI_COMPONENT_TYPE_BASE].fields |= RUVI_BASE_FIELD_ADDRESS;
    dhcp[RUVI_COMPONENT_TYPE_BASE].fields |= RUVI_BASE_FIELD_ADDRESS | RUVI_BASE_FIELD_DNS_DOMAIN_NAME;
    // Only the domain name matters to DNS whatever its mode; host name and address are added in
    // check_dynamic_dependencies when it runs without redundancy.
    dns[RUVI_COMPONENT_TYPE_BASE].fields |= RUVI_BASE_FIELD_DNS_DOMAIN_NAME;
    igmp[RUVI_COMPONENT_TYPE_BASE].fields |= RUVI_BASE_FIELD_ADDRESS;
    carp[RUVI_COMPONENT_TYPE_BASE].fields |= RUVI_BASE_FIELD_ADDRESS | RUVI_BASE_FIELD_NETMASK;
}

// Applies the affected components one after another in the order of their type numbers, each
// followed by its record, and sends the link actions last. The model must already hold the new
// values, since the changes say only what changed and not what it became.
hal_error ruvid_platform_handle_components_changed(ruvid_platform* platform, uint32_t active,
                                                   const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = ruvid_platform_log(platform);
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_VERBOSE, "%s: starting, changes are:\n", __func__);
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "  %s: %s: 0x%04x/0x%04x/0x%04x:\n", __func__,
                        ruvi_component_type_to_string(type), changes[type].configs, changes[type].statuses,
                        changes[type].fields);
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
        // A passive component is neither applied nor recorded, even when its own configuration
        // changes.
        if (is_passive(platform, type) || !is_component_affected(platform, active, type, changes))
            continue;
        update_component(platform, type, active, changes);
        // Has to follow the update: take_down_carp needs the previous values while the update
        // runs.
        record_applied(platform, type);
    }
    ruvid_platform_fire_actions(platform, active, changes);
    // Failures while applying a component do not show here; for the services they arrive at the
    // core as daemon statuses.
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_update_base(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_masks& masks = changes[RUVI_COMPONENT_TYPE_BASE];
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s: starting, masks are 0x%04x/0x%04x/0x%04x\n",
                    __func__, masks.configs, masks.statuses, masks.fields);
    // While inactive nothing is set on the host, and unlike the services there is nothing to take
    // down.
    if (active != 0) {
        const ruvi_base* base = ruvi_device_get_base(ruvid_platform_model(platform));
        // The address is in both sets, so a changed address runs set-host.sh and then
        // set-interface.sh. A changed host name runs only the first, a changed gateway only the
        // second.
        constexpr uint16_t kHostFields = RUVI_BASE_FIELD_HOST_NAME | RUVI_BASE_FIELD_DNS_DOMAIN_NAME |
                                         RUVI_BASE_FIELD_ADDRESS | RUVI_BASE_FIELD_PRIMARY_DNS_SERVER |
                                         RUVI_BASE_FIELD_SECONDARY_DNS_SERVER;
        constexpr uint16_t kInterfaceFields =
            RUVI_BASE_FIELD_ADDRESS | RUVI_BASE_FIELD_NETMASK | RUVI_BASE_FIELD_GATEWAY;
        if ((masks.fields & kHostFields) != 0)
            set_host(platform, base);
        if ((masks.fields & kInterfaceFields) != 0)
            set_interface(platform, base);
    }
    return HAL_ERROR_SUCCESS;
}

// PTP has no service_control: each call with an enabled, valid and active setup restarts the
// service, whatever changed. The role of CARP enters into the choice of unicast, which the flags
// of a service_control could not express.
hal_error ruvid_platform_update_ptp(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_ptp* ptp = ruvi_device_get_ptp(model);
    // Validity is judged with BASE and CARP as they stand in the model now, so the same PTP
    // settings may be valid at one call and invalid at the next.
    bool valid = ruvi_ptp_is_valid(ptp, ruvi_device_get_base(model), ruvi_device_get_carp(model)) != 0;
    bool enabled = ruvi_ptp_is_enabled(ptp) != 0;
    if (enabled && valid && active != 0) {
        start_ptp(platform);
    } else {
        ruvid_platform_control_service(platform, "ptp", 0);
        ruvid_platform_control_firewall(platform, "udp", "319:320", 0);
        // Remains when PTP is enabled and valid, which in this branch means that the device is
        // inactive. Being disabled is tested first, so a disabled PTP reports STOPPED even if its
        // settings are invalid.
        ruvi_daemon_status_t status = RUVI_DAEMON_STATUS_INVALID_STATUS;
        if (!enabled)
            status = RUVI_DAEMON_STATUS_STOPPED;
        else if (!valid)
            status = RUVI_DAEMON_STATUS_INVALID_CONFIG;
        report_ptp(platform, status);
    }
    return HAL_ERROR_SUCCESS;
}

// The pattern IGMP and CARP follow as well: check validity, derive the decision from the changes,
// log it, apply it and report only if something was done.
hal_error ruvid_platform_update_dhcp(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
    bool valid = ruvi_dhcp_is_valid(dhcp, ruvi_device_get_base(model)) != 0;
    service_control control =
        init_service_control(platform, "dhcp", RUVI_COMPONENT_TYPE_DHCP, RUVI_DHCP_CONFIG_ENABLED, changes);
    log_service_control(platform, &control, active, valid);
    service_outcome outcome = apply_service(platform, &control, valid, active, &kDhcpSteps);
    // If nothing ran, the status in the model still holds; it is used for the log line and no
    // report is sent.
    ruvi_daemon_status_t status = outcome.ran ? outcome.status : ruvi_dhcp_get_daemon_status(dhcp);
    if (outcome.ran)
        ruvid_platform_set_dhcp_status(platform, &status);
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s: finished, status=%s\n", __func__,
                    ruvi_daemon_status_to_string(status));
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_update_igmp(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_device* model = ruvid_platform_model(platform);
    // BASE takes part in the check, which is why a changed address brings IGMP here although its
    // generator is not given the address.
    bool valid = ruvi_igmp_is_valid(ruvi_device_get_igmp(model), ruvi_device_get_base(model)) != 0;
    service_control control =
        init_service_control(platform, "igmp", RUVI_COMPONENT_TYPE_IGMP, RUVI_IGMP_CONFIG_ENABLED, changes);
    log_service_control(platform, &control, active, valid);
    service_outcome outcome = apply_service(platform, &control, valid, active, &kIgmpSteps);
    if (outcome.ran)
        ruvid_platform_set_igmp_status(platform, &outcome.status);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_update_carp(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_device* model = ruvid_platform_model(platform);
    // Computed from the new model. If the new values are invalid, the service is still taken down
    // with the old ones, through take_down_carp.
    bool valid = ruvi_carp_is_valid(ruvi_device_get_carp(model), ruvi_device_get_base(model)) != 0;
    service_control control =
        init_service_control(platform, "carp", RUVI_COMPONENT_TYPE_CARP, RUVI_CARP_CONFIG_ENABLED, changes);
    log_service_control(platform, &control, active, valid);
    service_outcome outcome = apply_service(platform, &control, valid, active, &kCarpSteps);
    if (outcome.ran) {
        // Stopping the service gives up the master role; a started service
        // announces its role afresh.
        uint32_t master = 0;
        ruvid_platform_set_carp_status(platform, &outcome.status, outcome.stopped ? &master : nullptr);
    }
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_update_utils(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_utils* utils = ruvi_device_get_utils(ruvid_platform_model(platform));
    // One row per service, in the order of the status report below. Each row starts with the
    // status the model has now, so a service that is not touched is reported unchanged.
    struct {
        const char* service;
        uint16_t enable_bit;
        const service_steps* steps;
        ruvi_daemon_status_t status;
    } services[] = {
        {"sshd", RUVI_UTILS_CONFIG_SSH_ENABLED, &kSshSteps, ruvi_utils_get_sshd_status(utils)},
        {"telnetd", RUVI_UTILS_CONFIG_TELNET_ENABLED, &kTelnetSteps, ruvi_utils_get_telnetd_status(utils)},
        {"tftpd", RUVI_UTILS_CONFIG_TFTP_ENABLED, &kTftpSteps, ruvi_utils_get_tftpd_status(utils)},
    };
    bool any_ran = false;
    for (auto& service : services) {
        service_control control =
            init_service_control(platform, service.service, RUVI_COMPONENT_TYPE_UTILS, service.enable_bit, changes);
        // These services have no settings that could be invalid, so valid is passed as true and
        // INVALID_CONFIG cannot result.
        log_service_control(platform, &control, active, true);
        service_outcome outcome = apply_service(platform, &control, true, active, service.steps);
        if (outcome.ran) {
            service.status = outcome.status;
            any_ran = true;
        }
    }
    // The three statuses go out in one report, and none is sent if no service was touched.
    if (any_ran)
        ruvid_platform_set_utils_status(platform, &services[0].status, &services[1].status, &services[2].status);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_fire_actions(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_device* model = ruvid_platform_model(platform);
    // Needs both the change and the new state: the state alone would repeat the queries at each
    // change set while the link is up, and the change alone would also send them when the link
    // goes down.
    bool link_came_up = (changes[RUVI_COMPONENT_TYPE_BASE].fields & RUVI_BASE_FIELD_VODUZO_STATE) != 0 &&
                        ruvi_base_get_voduzo_state(ruvi_device_get_base(model)) ==
                            RUVI_VODUZO_STATE_VODUZO_CONNECTED;
    if (active != 0 && ruvi_ptp_is_enabled(ruvi_device_get_ptp(model)) && link_came_up) {
        // The device answers each query with its current clocking status.
        uint8_t clocking[VODUZO_HALVORIN_CLOCKING_CONTROL_SIZE] = {0};
        // Two queries are sent because the answers come as two messages, handled by
        // ruvid_platform_handle_clocking_status and ruvid_platform_handle_unicast_clocking_status.
        // Both bodies live on the stack, so the hook must be done with the bytes, or have copied
        // them, when it returns.
        voduzo_halvorin_init_clocking_control(clocking, 0);
        platform->host.send_control_message(platform->host.context, clocking,
                                            voduzo_halvorin_clocking_control_get_size());
        uint8_t unicast[VODUZO_HALVORIN_UNICAST_CONTROL_SIZE] = {0};
        voduzo_halvorin_init_unicast_clocking_control(unicast, 0);
        platform->host.send_control_message(platform->host.context, unicast,
                                            voduzo_halvorin_unicast_clocking_control_get_size());
    }
    return HAL_ERROR_SUCCESS;
}

// ---- Status reporters ----

hal_error ruvid_platform_set_ptp_status(ruvid_platform* platform, const ruvi_daemon_status_t* daemon_status,
                                        const uint16_t* servo_state, const uint16_t* unicast_port_state,
                                        const uint16_t* multicast_port_state)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s(%s,%s,%s,%s), starting\n", __func__,
                    status_or(daemon_status, "NULL"),
                    servo_state != nullptr ? ruvi_ptp_servo_state_to_string(*servo_state) : "NULL",
                    unicast_port_state != nullptr ? ruvi_ptp_port_state_to_string(*unicast_port_state) : "NULL",
                    multicast_port_state != nullptr ? ruvi_ptp_port_state_to_string(*multicast_port_state) : "NULL");
    ruvi_component_data data = begin_report(platform, RUVI_COMPONENT_TYPE_PTP);
    ruvi_ptp* ptp = ruvi_device_get_ptp(platform->scratch);
    // A value and its mask bit are set together: the bit is what tells the owner that the value
    // counts. A clocking status, for instance, reports the servo state with a null daemon_status,
    // and the daemon status known to the owner stays as it is.
    if (daemon_status != nullptr) {
        ptp->daemon_status = *daemon_status;
        data.masks.fields |= RUVI_PTP_FIELD_DAEMON_STATUS;
    }
    if (servo_state != nullptr) {
        ptp->servo_state = *servo_state;
        data.masks.fields |= RUVI_PTP_FIELD_SERVO_STATE;
    }
    if (unicast_port_state != nullptr) {
        ptp->unicast_port_state = *unicast_port_state;
        data.masks.fields |= RUVI_PTP_FIELD_UNICAST_PORT_STATE;
    }
    if (multicast_port_state != nullptr) {
        ptp->multicast_port_state = *multicast_port_state;
        data.masks.fields |= RUVI_PTP_FIELD_MULTICAST_PORT_STATE;
    }
    // Sent even if all arguments were null; the masks are then as begin_report left them.
    send_report(platform, &data);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_set_dhcp_status(ruvid_platform* platform, const ruvi_daemon_status_t* daemon_status)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s(%s), starting\n", __func__,
                    status_or(daemon_status, "NULL"));
    ruvi_component_data data = begin_report(platform, RUVI_COMPONENT_TYPE_DHCP);
    // A null status leaves the field bit unset; without that the cleared scratch value would be
    // taken for a real status.
    if (daemon_status != nullptr) {
        ruvi_device_get_dhcp(platform->scratch)->daemon_status = *daemon_status;
        data.masks.fields |= RUVI_DHCP_FIELD_DAEMON_STATUS;
    }
    send_report(platform, &data);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_set_igmp_status(ruvid_platform* platform, const ruvi_daemon_status_t* daemon_status)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s(%s), starting\n", __func__,
                    status_or(daemon_status, "null"));
    ruvi_component_data data = begin_report(platform, RUVI_COMPONENT_TYPE_IGMP);
    if (daemon_status != nullptr) {
        ruvi_device_get_igmp(platform->scratch)->daemon_status = *daemon_status;
        data.masks.fields |= RUVI_IGMP_FIELD_DAEMON_STATUS;
    }
    send_report(platform, &data);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_set_carp_status(ruvid_platform* platform, const ruvi_daemon_status_t* daemon_status,
                                         const uint32_t* master)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s(%s,%s), starting\n", __func__,
                    status_or(daemon_status, "NULL"), master != nullptr ? bool_text(*master != 0) : "NULL");
    ruvi_component_data data = begin_report(platform, RUVI_COMPONENT_TYPE_CARP);
    ruvi_carp* carp = ruvi_device_get_carp(platform->scratch);
    if (daemon_status != nullptr) {
        carp->daemon_status = *daemon_status;
        data.masks.fields |= RUVI_CARP_FIELD_DAEMON_STATUS;
    }
    if (master != nullptr) {
        // The role is a flag and not a field. Its mask bit is set for both values, so that losing
        // the role is reported as a change to 0 and not mistaken for a role left out.
        if (*master != 0)
            carp->status_flags |= RUVI_CARP_STATUS_MASTER;
        else
            carp->status_flags &= static_cast<uint16_t>(~RUVI_CARP_STATUS_MASTER);
        data.masks.statuses |= RUVI_CARP_STATUS_MASTER;
    }
    send_report(platform, &data);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_set_utils_status(ruvid_platform* platform, const ruvi_daemon_status_t* sshd_status,
                                          const ruvi_daemon_status_t* telnetd_status,
                                          const ruvi_daemon_status_t* tftpd_status)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s(%s,%s,%s), starting\n", __func__,
                    status_or(sshd_status, "NULL"), status_or(telnetd_status, "NULL"), status_or(tftpd_status, "NULL"));
    ruvi_component_data data = begin_report(platform, RUVI_COMPONENT_TYPE_UTILS);
    ruvi_utils* utils = ruvi_device_get_utils(platform->scratch);
    // The three statuses are independent of each other; ruvid_platform_update_utils passes all of
    // them.
    if (sshd_status != nullptr) {
        utils->sshd_status = *sshd_status;
        data.masks.fields |= RUVI_UTILS_FIELD_SSHD_STATUS;
    }
    if (telnetd_status != nullptr) {
        utils->telnetd_status = *telnetd_status;
        data.masks.fields |= RUVI_UTILS_FIELD_TELNETD_STATUS;
    }
    if (tftpd_status != nullptr) {
        utils->tftpd_status = *tftpd_status;
        data.masks.fields |= RUVI_UTILS_FIELD_TFTPD_STATUS;
    }
    send_report(platform, &data);
    return HAL_ERROR_SUCCESS;
}

hal_error ruvid_platform_set_dns_status(ruvid_platform* platform, const ruvi_redundancy_mode_t* redundancy_mode,
                                        const ruvi_daemon_status_t* named_status,
                                        const ruvi_daemon_status_t* dnsextd_status)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s(%s,%s,%s), starting\n", __func__,
                    redundancy_mode != nullptr ? ruvi_redundancy_mode_to_string(*redundancy_mode) : "null",
                    status_or(named_status, "null"), status_or(dnsextd_status, "null"));
    ruvi_component_data data = begin_report(platform, RUVI_COMPONENT_TYPE_DNS);
    ruvi_dns* dns = ruvi_device_get_dns(platform->scratch);
    // The redundancy mode is optional like the two statuses, so a caller can report a daemon
    // status without touching the mode.
    if (redundancy_mode != nullptr) {
        dns->redundancy_mode = *redundancy_mode;
        data.masks.fields |= RUVI_DNS_FIELD_REDUNDANCY_MODE;
    }
    if (named_status != nullptr) {
        dns->named_status = *named_status;
        data.masks.fields |= RUVI_DNS_FIELD_NAMED_STATUS;
    }
    if (dnsextd_status != nullptr) {
        dns->dnsextd_status = *dnsextd_status;
        data.masks.fields |= RUVI_DNS_FIELD_DNSEXTD_STATUS;
    }
    send_report(platform, &data);
    return HAL_ERROR_SUCCESS;
}

// ---- Messages from the local device ----

hal_error ruvid_platform_handle_monitoring_message(ruvid_platform* platform, uint16_t channel_type,
                                                   uint16_t direction, const voduzo_message_head* head,
                                                   const uint8_t* body)
{
    // The body must be at least as long as the head says, since its size is read from there and
    // cannot be checked here.
    if (platform == nullptr || head == nullptr || body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Vendor messages share the channel with others, and the type numbers compared below have
    // their meaning only within this vendor's messages. What does not match is ignored and counts
    // as success.
    bool ours = channel_type == kStatusChannel && direction == kDirectionTx &&
                voduzo_message_head_get_message_class(head) == VODUZO_MESSAGE_CLASS_VENDOR &&
                voduzo_vendor_id_equals(voduzo_message_head_get_vendor_id(head), VODUZO_VENDOR_ID_HALVORIN);
    hal_error result = HAL_ERROR_SUCCESS;
    // While PTP is passive the adapter does not report its status, so the device's clocking
    // messages are dropped too.
    if (ours && !is_passive(platform, RUVI_COMPONENT_TYPE_PTP)) {
        size_t body_size = voduzo_message_head_get_body_size(head);
        uint16_t type = voduzo_halvorin_message_get_type(body, body_size);
        if (type == VODUZO_HALVORIN_MESSAGE_TYPE_CLOCKING_STATUS)
            result = ruvid_platform_handle_clocking_status(platform, body, body_size);
        else if (type == VODUZO_HALVORIN_MESSAGE_TYPE_UNICAST_CLOCKING_STATUS)
            result = ruvid_platform_handle_unicast_clocking_status(platform, body, body_size);
    }
    return result;
}

hal_error ruvid_platform_handle_clocking_status(ruvid_platform* platform, const uint8_t* body, size_t body_size)
{
    if (platform == nullptr || body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // A body too short to hold the servo state would read as FAULTY.
    if (body_size < VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_SERVO_STATE + sizeof(uint16_t)) {
        HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR,
                        "%s: ignoring short clocking status (%zu bytes)\n", __func__, body_size);
        result = HAL_ERROR_INVALIDDATA;
    } else {
        uint16_t servo = voduzo_halvorin_clocking_status_get_servo_state(body, body_size);
        // The port state is taken from the first port and reported only if the message lists one.
        // Without a port, the null pointer keeps this 0 from being reported as a real state.
        uint16_t multicast = 0;
        bool has_port = voduzo_halvorin_clocking_status_num_ports(body, body_size) > 0;
        if (has_port)
            multicast = voduzo_halvorin_port_status_get_port_state(
                voduzo_halvorin_clocking_status_port_at_index(body, body_size, 0));
        // The daemon status stays out because it is decided where the service is started and
        // stopped, and the unicast state because it comes in its own message.
        result = ruvid_platform_set_ptp_status(platform, nullptr, &servo, nullptr, has_port ? &multicast : nullptr);
    }
    return result;
}

hal_error ruvid_platform_handle_unicast_clocking_status(ruvid_platform* platform, const uint8_t* body,
                                                        size_t body_size)
{
    if (platform == nullptr || body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // A message without ports carries no state to report and is accepted silently. Otherwise the
    // first port alone supplies the state, and the servo and multicast values stay as they were.
    if (voduzo_halvorin_unicast_clocking_status_num_ports(body, body_size) > 0) {
        uint16_t unicast = voduzo_halvorin_unicast_port_status_get_port_state(
            voduzo_halvorin_unicast_clocking_status_port_at_index(body, body_size, 0));
        result = ruvid_platform_set_ptp_status(platform, nullptr, nullptr, &unicast, nullptr);
    }
    return result;
}
