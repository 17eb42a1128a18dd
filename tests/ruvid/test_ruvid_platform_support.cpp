// The fixture of the platform adapter tests (test_ruvid_platform_support.h).
#include "test_ruvid_platform_support.h"
#include "host_command_clock.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ruvi_test {

namespace {

// The adapter's hooks are plain function pointers, so they reach the test only through the context
// pointer. CreatePlatform stores `this` there as a PlatformTest*, and the cast must name that same
// type.
PlatformTest* fixture_of(void* context)
{
    return static_cast<PlatformTest*>(context);
}

void append(std::ostringstream& text, const char* name, const std::string& value)
{
    text << " " << name << "=" << value;
}

// Narrower integers convert to uint32_t here, so an 8-bit value prints as a number and not as a
// character.
void append(std::ostringstream& text, const char* name, uint32_t value)
{
    text << " " << name << "=" << value;
}

std::string status(uint32_t value)
{
    return ruvi_daemon_status_to_string(value);
}

}  // namespace

// The line starts with the component's name, followed by " name=value" for each part whose mask
// bit is set, in the order of the code below and not the order of change. A STATS report with only
// uptime 5 and CPU load 12 marked ends in " uptime=5 cpu_load=12". Tests compare this text, so a
// changed name or order changes what they see. The configs mask is not printed.
std::string DescribeReport(const ruvi_component_data* data)
{
    std::ostringstream text;
    text << ruvi_component_type_to_string(data->type);
    uint16_t fields = data->masks.fields;
    uint16_t statuses = data->masks.statuses;
    // The type decides which record the untyped component pointer is cast to, so the two must
    // agree.
    switch (data->type) {
    case RUVI_COMPONENT_TYPE_PTP: {
        const ruvi_ptp* ptp = static_cast<const ruvi_ptp*>(data->component);
        if (fields & RUVI_PTP_FIELD_DAEMON_STATUS)
            append(text, "daemon_status", status(ptp->daemon_status));
        if (fields & RUVI_PTP_FIELD_SERVO_STATE)
            append(text, "servo_state", ptp->servo_state);
        if (fields & RUVI_PTP_FIELD_UNICAST_PORT_STATE)
            append(text, "unicast_port_state", ptp->unicast_port_state);
        if (fields & RUVI_PTP_FIELD_MULTICAST_PORT_STATE)
            append(text, "multicast_port_state", ptp->multicast_port_state);
        break;
    }
    case RUVI_COMPONENT_TYPE_DHCP:
        if (fields & RUVI_DHCP_FIELD_DAEMON_STATUS)
            append(text, "daemon_status", status(static_cast<const ruvi_dhcp*>(data->component)->daemon_status));
        break;
    case RUVI_COMPONENT_TYPE_DNS: {
        const ruvi_dns* dns = static_cast<const ruvi_dns*>(data->component);
        if (fields & RUVI_DNS_FIELD_REDUNDANCY_MODE)
            append(text, "redundancy_mode", ruvi_redundancy_mode_to_string(dns->redundancy_mode));
        if (fields & RUVI_DNS_FIELD_NAMED_STATUS)
            append(text, "named_status", status(dns->named_status));
        if (fields & RUVI_DNS_FIELD_DNSEXTD_STATUS)
            append(text, "dnsextd_status", status(dns->dnsextd_status));
        break;
    }
    case RUVI_COMPONENT_TYPE_IGMP:
        if (fields & RUVI_IGMP_FIELD_DAEMON_STATUS)
            append(text, "daemon_status", status(static_cast<const ruvi_igmp*>(data->component)->daemon_status));
        break;
    case RUVI_COMPONENT_TYPE_CARP: {
        const ruvi_carp* carp = static_cast<const ruvi_carp*>(data->component);
        if (fields & RUVI_CARP_FIELD_DAEMON_STATUS)
            append(text, "daemon_status", status(carp->daemon_status));
        // The mask says whether the flag was reported, and status_flags gives its value. A
        // reported but cleared flag therefore reads "master=0", while an unreported one leaves no
        // text.
        if (statuses & RUVI_CARP_STATUS_MASTER)
            append(text, "master", (carp->status_flags & RUVI_CARP_STATUS_MASTER) != 0 ? 1u : 0u);
        break;
    }
    case RUVI_COMPONENT_TYPE_UTILS: {
        const ruvi_utils* utils = static_cast<const ruvi_utils*>(data->component);
        if (fields & RUVI_UTILS_FIELD_SSHD_STATUS)
            append(text, "sshd_status", status(utils->sshd_status));
        if (fields & RUVI_UTILS_FIELD_TELNETD_STATUS)
            append(text, "telnetd_status", status(utils->telnetd_status));
        if (fields & RUVI_UTILS_FIELD_TFTPD_STATUS)
            append(text, "tftpd_status", status(utils->tftpd_status));
        break;
    }
    case RUVI_COMPONENT_TYPE_STATS: {
        const ruvi_stats* stats = static_cast<const ruvi_stats*>(data->component);
        if (fields & RUVI_STATS_FIELD_DEVICE_UPTIME_SECS)
            append(text, "uptime", stats->device_uptime_secs);
        if (fields & RUVI_STATS_FIELD_DEVICE_CPU_LOAD)
            append(text, "cpu_load", stats->device_cpu_load);
        // Going through text avoids the uint32_t overload, where a negative number would wrap to a
        // large positive one.
        if (fields & RUVI_STATS_FIELD_DEVICE_TEMPERATURE)
            append(text, "temperature", std::to_string(stats->device_temperature));
        if (fields & RUVI_STATS_FIELD_RX_BYTES_PER_SECOND)
            append(text, "rx_rate", stats->rx_bytes_per_second);
        if (fields & RUVI_STATS_FIELD_RX_PACKET_ERRORS)
            append(text, "rx_errors", stats->rx_packet_errors);
        if (fields & RUVI_STATS_FIELD_TX_BYTES_PER_SECOND)
            append(text, "tx_rate", stats->tx_bytes_per_second);
        if (fields & RUVI_STATS_FIELD_TX_PACKET_ERRORS)
            append(text, "tx_errors", stats->tx_packet_errors);
        if (fields & RUVI_STATS_FIELD_NUM_DHCP_CLIENTS)
            append(text, "dhcp_clients", stats->num_dhcp_clients);
        if (fields & RUVI_STATS_FIELD_NUM_DNS_RECORDS)
            append(text, "dns_records", stats->num_dns_records);
        if (fields & RUVI_STATS_FIELD_MEMORY_USED_KB)
            append(text, "memory_used_kb", stats->memory_used_kb);
        if (statuses & RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD)
            append(text, "over_memory", (stats->status_flags & RUVI_STATS_STATUS_OVER_MEMORY_THRESHOLD) != 0 ? 1u
                                                                                                             : 0u);
        break;
    }
    // Components without a case of their own show their raw masks in decimal: field bits 0 and 2
    // give "fields=5".
    default:
        text << " fields=" << fields << " statuses=" << statuses;
        break;
    }
    return text.str();
}

void PlatformTest::SetUp()
{
    NetnsTest::SetUp();
    // A skip or a fatal assertion in the base SetUp returns only from that function, so it has to
    // be checked here before anything is built on it.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(host_.Create());
    const char* path = ::getenv("PATH");
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", host_.PathWithFakes().c_str(), 1);

    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_new(&loop_));
    // The test clock is installed before the environment and the adapter get the loop, so they
    // never see it running on another clock.
    hal_event_loop_clock hooks = host_command_clock::Hooks(&clock_);
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_set_clock(loop_, &hooks));
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_env_setup_local(&env_, log_.log(), loop_));

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_config_init_defaults(&config_));
    snprintf(config_.config_directory, sizeof(config_.config_directory), "%s", host_.config_dir().c_str());
    snprintf(config_.runtime_directory, sizeof(config_.runtime_directory), "%s", host_.runtime_dir().c_str());
    snprintf(config_.preset_directory, sizeof(config_.preset_directory), "%s", host_.preset_dir().c_str());
    snprintf(config_.bin_directory, sizeof(config_.bin_directory), "%s", host_.bin_dir().c_str());
    limits_ = daemon_limits();
}

// Tears down in reverse order of use: the adapter goes first because its hooks read model_ and it
// was given env_, then the environment, which was given loop_, and the loop last.
void PlatformTest::TearDown()
{
    ruvid_platform_delete(platform_);
    platform_ = nullptr;
    model_.reset();
    if (env_ != nullptr)
        hal_env_release(env_);
    env_ = nullptr;
    if (loop_ != nullptr)
        hal_event_loop_delete(loop_);
    loop_ = nullptr;
    // Empty if SetUp returned before saving the PATH; there is then nothing to put back.
    if (!saved_path_.empty())
        ::setenv("PATH", saved_path_.c_str(), 1);
    NetnsTest::TearDown();
}

void PlatformTest::CreatePlatform(const std::string& interface)
{
    // Kept in a member because the name hook hands out its c_str(), which must stay valid after
    // this call returns.
    interface_ = interface;
    ruvid_platform_host hooks{};
    hooks.context = this;
    hooks.get_model = [](void* context) { return fixture_of(context)->model_.get(); };
    hooks.get_interface_name = [](void* context) { return fixture_of(context)->interface_.c_str(); };
    hooks.set_component_status = [](void* context, const ruvi_component_data* data) {
        PlatformTest* self = fixture_of(context);
        // The report is kept as text, so no pointer into the adapter's data outlives the hook.
        self->reports_.push_back(DescribeReport(data));
        // As the core does: the reported parts are in the model at once.
        ruvi_component_ptr_copy_fields(data->type, ruvi_device_get_component_slot(self->model_.get(), data->type),
                                       &data->component, ruvi_device_get_limits(self->model_.get()), &data->masks);
    };
    hooks.send_control_message = [](void* context, const uint8_t* body, size_t size) {
        fixture_of(context)->messages_.push_back(sent_message{std::vector<uint8_t>(body, body + size)});
    };
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_new_with_host(env_, &config_, &limits_, &hooks, &platform_));
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_update_limits(platform_, &limits_));
    // The model can only be made now, as its sizes come from the limits update_limits has
    // completed. Until this line the model hook returns null.
    model_ = make_device(limits_);
    // Script calls made during creation are dropped, so the first TakeCalls shows only what came
    // later.
    host_.ClearCalls();
}

void PlatformTest::StartPlatform(const std::string& interface)
{
    CreatePlatform(interface);
    // A failed ASSERT in CreatePlatform leaves only that function, so platform_ may not be usable
    // here.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_platform_initialise(platform_));
}

void PlatformTest::RunFor(int32_t seconds)
{
    const int64_t target = clock_.now + seconds * fake_loop_clock::kSecond;
    // Each pass may wait at most the time left. From 1000 s, RunFor(5) aims at 1005 s; if a timer
    // ends a pass at 1002 s, the next may wait 3 s.
    while (clock_.now < target) {
        hal_utime wait = fake_loop_clock::ToUtime(target - clock_.now);
        ASSERT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_process(loop_, &wait, nullptr));
    }
    // One more pass without waiting picks up work that falls due exactly at the target.
    RunOnce();
    // A script the loop started is waited for, so that its result is in.
    while (ruvid_platform_commands_running() > 0) {
        // These waits can move the test clock too, so it may end beyond the target when a script
        // is still running.
        hal_utime wait{0, 100000};
        ASSERT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_process(loop_, &wait, nullptr));
    }
}

void PlatformTest::RunOnce()
{
    hal_utime none{0, 0};
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_process(loop_, &none, nullptr));
}

std::vector<std::string> PlatformTest::TakeReports()
{
    std::vector<std::string> taken;
    // The swap leaves reports_ empty, so a report is returned once.
    taken.swap(reports_);
    return taken;
}

// Looks for the text anywhere within a single line and removes nothing, so earlier lines still
// match on later calls.
bool PlatformTest::LogHas(const std::string& text)
{
    for (const std::string& line : log_.lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Needs the model, so CreatePlatform or StartPlatform must come first. It only writes the record;
// the adapter is not told of the change.
void PlatformTest::FillBase()
{
    ruvi_base* record = base();
    snprintf(record->host_name, sizeof(record->host_name), "%s", "ruvi-a");
    snprintf(record->dns_domain_name, sizeof(record->dns_domain_name), "%s", "studio.test");
    record->address = sockaddr_of("10.1.0.10");
    record->netmask = sockaddr_of("255.255.255.0");
    record->gateway = sockaddr_of("10.1.0.1");
    record->primary_dns_server = sockaddr_of("10.1.0.2");
    record->secondary_dns_server = sockaddr_of("10.1.0.3");
}

std::string ReadText(const std::string& path)
{
    // A file that can't be opened yields no characters, hence the empty string. Binary mode keeps
    // the bytes as they are.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text)
{
    // Replaces the old content or creates the file, but the directory must already exist.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

}  // namespace ruvi_test
