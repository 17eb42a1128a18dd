// The ruvid program's clock, name and redundancy services end to end: PTP with
// its unicast peer list, DNS with delegated subdomains and growing zone
// serials, and CARP with the role notifications its service sends to
// 127.0.0.1:4141, which re-apply redundant PTP and DNS. Each through the real
// binary, with the exact host calls, the files the daemon writes, the
// statuses in the response, the events another client receives and the saved
// running file, which statuses alone (the link's retries) leave untouched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ruvip.h"
#include "test_ruvid_daemon_support.h"

namespace ruvi_test {
namespace {

constexpr uint16_t kCarpNotificationPort = 4141;

// What the CARP service does when this host changes role: one datagram of
// text to the daemon's notification port.
::testing::AssertionResult NotifyCarp(const std::string& text)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ::testing::AssertionFailure() << "socket: " << strerror(errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kCarpNotificationPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t sent = ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    int error = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(text.size()))
        return ::testing::AssertionFailure() << "sendto: " << strerror(error);
    return ::testing::AssertionSuccess();
}

std::vector<ScriptCall> PtpRestarted(const std::string& cfg, const char* preferred, const char* multicast,
                                     const char* delay_requests, const char* unicast)
{
    return {
        Call("stop_daemon.sh", {"ptp", cfg}),
        Call("scripts/ptp-generate.sh", {cfg, "rv0", preferred, "false", multicast, delay_requests, unicast, "true"}),
        Call("start_daemon.sh", {"ptp", cfg}),
        Call("scripts/iptables-add.sh", {"rv0", "udp", "319:320"}),
    };
}

std::vector<ScriptCall> DnsStopped(const std::string& cfg)
{
    return {
        Call("rndc", {"stop"}),
        Call("stop_daemon.sh", {"named", cfg}),
        Call("stop_daemon.sh", {"dnsextd", cfg}),
        Call("scripts/iptables-remove.sh", {"rv0", "all", "53"}),
        Call("scripts/iptables-remove.sh", {"rv0", "all", "5030"}),
        Call("scripts/iptables-remove.sh", {"rv0", "all", "5352:5353"}),
    };
}

std::vector<ScriptCall> NamedStarted(const std::string& cfg)
{
    return {
        Call("start_daemon.sh", {"named", cfg}),
        Call("scripts/iptables-add.sh", {"rv0", "all", "53"}),
        Call("scripts/iptables-add.sh", {"rv0", "all", "5030"}),
        Call("scripts/iptables-add.sh", {"rv0", "all", "5352:5353"}),
    };
}

std::vector<ScriptCall> Joined(std::initializer_list<std::vector<ScriptCall>> parts)
{
    std::vector<ScriptCall> calls;
    for (const std::vector<ScriptCall>& part : parts)
        calls.insert(calls.end(), part.begin(), part.end());
    return calls;
}

// Sends a configuration, checks the answer and hands back the component the
// response carried.
device_ptr Configure(RuvipClient* client, ruvi_component_type_t type,
                     const std::function<void(ruvi_device*, ruvi_masks*)>& fill)
{
    device_ptr request = client->NewDevice();
    ruvi_masks masks{};
    fill(request.get(), &masks);
    received_message response;
    device_ptr answered = client->NewDevice();
    EXPECT_TRUE(client->SetComponent(DataFor(request.get(), type, masks), &response));
    EXPECT_EQ(response.status, ZGCP2_SC_RESPONSE) << ::testing::PrintToString(response);
    EXPECT_EQ(response.opcode, ruvip_component_to_opcode(type));
    EXPECT_TRUE(client->Decode(response, answered.get()));
    return answered;
}

class ServicesTest : public RuvidDaemonTest {
protected:
    // The running file as the daemon saved it last.
    device_ptr SavedModel() const
    {
        device_ptr saved;
        hal_interface_query interface{};
        EXPECT_TRUE(ReadModelFile(PresetPath("running.conf"), &saved, &interface));
        EXPECT_STREQ(interface.name, "rv0");
        return saved;
    }
};

// ---- PTP ----

struct ptp_device {
    uint16_t event_port;
    uint16_t general_port;
    std::vector<const char*> addresses;
};

// One configuration a client sends and what the host and the clients see of it.
struct ptp_step {
    const char* what;
    uint16_t config_flags;
    uint16_t configs_mask;
    std::vector<ptp_device> devices;   // sent when unicast_devices_sent
    bool unicast_devices_sent;
    std::function<std::vector<ScriptCall>(const std::string& cfg)> calls;
    const char* devices_file;          // nullptr: none while the service runs
    uint16_t devices_kept;             // after duplicates are dropped
    uint16_t first_event_port;
    ruvi_daemon_status_t status;
};

bool PtpIs(const ruvi_device* device, const ptp_step& step)
{
    const ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    return ptp->config_flags == step.config_flags && ptp->num_unicast_devices == step.devices_kept &&
           ptp->unicast_devices[0].event_port == step.first_event_port;
}

class RuvidPtpTest : public ServicesTest {};

TEST_F(RuvidPtpTest, UnicastPeersReachTheHostTheClientsAndTheRunningFile)
{
    const uint16_t unicast = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_PREFERRED |
                             RUVI_PTP_CONFIG_UNICAST_DELAY_REQUESTS_ENABLED | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED;
    const uint16_t every_flag = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_PTP].config.configs;
    const std::vector<ptp_step> steps = {
        {"enable unicast with two peers",
         unicast,
         every_flag,
         {{319, 320, {"10.9.0.20", "10.9.0.21"}}, {1319, 1320, {"10.9.0.30"}}},
         true,
         [](const std::string& cfg) { return PtpRestarted(cfg, "true", "false", "true", "true"); },
         "10.9.0.20,10.9.0.21\t319\t320\t_\t_\n"
         "10.9.0.30\t1319\t1320\t_\t_\n",
         2,
         319,
         RUVI_DAEMON_STATUS_RUNNING},
        // The third peer repeats the first one's endpoint and is dropped.
        {"change the peer list",
         unicast,
         0,
         {{330, 331, {"10.9.0.40"}}, {319, 320, {"10.9.0.21", "10.9.0.22", "10.9.0.23"}}, {330, 331, {"10.9.0.40"}}},
         true,
         [](const std::string& cfg) { return PtpRestarted(cfg, "true", "false", "true", "true"); },
         "10.9.0.40\t330\t331\t_\t_\n"
         "10.9.0.21,10.9.0.22,10.9.0.23\t319\t320\t_\t_\n",
         2,
         330,
         RUVI_DAEMON_STATUS_RUNNING},
        // Multicast only: the peer list goes from the host, not from the model.
        {"switch to multicast",
         RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED,
         every_flag,
         {},
         false,
         [](const std::string& cfg) { return PtpRestarted(cfg, "false", "true", "false", "false"); },
         nullptr,
         2,
         330,
         RUVI_DAEMON_STATUS_RUNNING},
        {"disable",
         RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED,
         RUVI_PTP_CONFIG_ENABLED,
         {},
         false,
         [](const std::string& cfg) {
             return std::vector<ScriptCall>{Call("stop_daemon.sh", {"ptp", cfg}),
                                            Call("scripts/iptables-remove.sh", {"rv0", "udp", "319:320"})};
         },
         nullptr,
         2,
         330,
         RUVI_DAEMON_STATUS_STOPPED},
    };

    ASSERT_TRUE(StartDaemon());
    RuvipClient* requester = ConnectedClient();
    RuvipClient* watcher = ConnectedClient();
    const std::string cfg = host_.config_dir();
    const std::string devices_file = cfg + "/ptp/devices.txt";

    for (const ptp_step& step : steps) {
        SCOPED_TRACE(step.what);
        host_.ClearCalls();
        watcher->events.clear();
        auto fill = [&step](ruvi_device* device, ruvi_masks* masks) {
            ruvi_ptp* ptp = ruvi_device_get_ptp(device);
            ptp->config_flags = step.config_flags;
            for (const ptp_device& peer : step.devices)
                add_unicast_device(ptp, peer.event_port, peer.general_port, peer.addresses);
            *masks = {step.configs_mask, 0,
                      static_cast<uint16_t>(step.unicast_devices_sent ? RUVI_PTP_FIELD_UNICAST_DEVICES : 0)};
        };
        device_ptr answered = Configure(requester, RUVI_COMPONENT_TYPE_PTP, fill);

        // The response already carries what the host made of it.
        EXPECT_TRUE(PtpIs(answered.get(), step));
        const ruvi_ptp* reported = ruvi_device_get_ptp(answered.get());
        EXPECT_EQ(reported->daemon_status, step.status);
        EXPECT_EQ(reported->servo_state, 0);
        EXPECT_EQ(reported->unicast_port_state, 0);
        EXPECT_EQ(reported->multicast_port_state, 0);
        EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_PTP, [&step](ruvi_device* device) {
            return PtpIs(device, step) && ruvi_device_get_ptp(device)->daemon_status == step.status;
        }));
        EXPECT_EQ(HostCalls(), step.calls(cfg));
        if (step.devices_file != nullptr) {
            EXPECT_EQ(ReadFile(devices_file), step.devices_file);
        } else if (step.status == RUVI_DAEMON_STATUS_RUNNING) {
            EXPECT_FALSE(FileExists(devices_file));
        }

        device_ptr saved = SavedModel();
        ASSERT_NE(saved, nullptr);
        EXPECT_TRUE(PtpIs(saved.get(), step));
        EXPECT_EQ(ruvi_device_get_ptp(saved.get())->daemon_status, RUVI_DAEMON_STATUS_STOPPED);  // not saved
    }

    // Disabling keeps the peer list in the running file for the next time.
    device_ptr saved = SavedModel();
    ASSERT_NE(saved, nullptr);
    const ruvi_ptp* ptp = ruvi_device_get_ptp(saved.get());
    ASSERT_EQ(ptp->num_unicast_devices, 2);
    EXPECT_EQ(ptp->unicast_devices[0].event_port, 330);
    EXPECT_EQ(ptp->unicast_devices[0].general_port, 331);
    ASSERT_EQ(ptp->unicast_devices[1].num_addresses, 3);
    EXPECT_EQ(ptp->unicast_devices[1].addresses[2], ip("10.9.0.23"));
    EXPECT_TRUE(daemon_->Running());
}

// ---- DNS ----

void FillDns(ruvi_device* device, ruvi_masks* masks)
{
    ruvi_dns* dns = ruvi_device_get_dns(device);
    dns->config_flags = RUVI_DNS_CONFIG_ENABLED;
    snprintf(dns->domain_name, sizeof(dns->domain_name), "%s", "zone.example.test");
    dns->subnet = ip("10.9.0.0");
    dns->netmask = ip("255.255.255.0");
    dns->parent_address = ip("10.9.0.1");
    snprintf(dns->subdomain_root, sizeof(dns->subdomain_root), "%s", "sub.example.test");
    add_subdomain(dns, "studio-b", "ns-b", "10.9.1.10");
    add_subdomain(dns, "bad name", "ns-x", "10.9.2.10");
    add_subdomain(dns, "studio-c", "", "10.9.3.10");
    *masks = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_DNS].config;
}

bool DnsRuns(const ruvi_device* device, ruvi_redundancy_mode_t mode, ruvi_daemon_status_t dnsextd)
{
    const ruvi_dns* dns = ruvi_device_get_dns(device);
    return dns->redundancy_mode == mode && dns->named_status == RUVI_DAEMON_STATUS_RUNNING &&
           dns->dnsextd_status == dnsextd;
}

class RuvidDnsTest : public ServicesTest {};

TEST_F(RuvidDnsTest, SubdomainsReachTheGeneratorsAndEveryChangeGetsAHigherSerial)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* requester = ConnectedClient();
    RuvipClient* watcher = ConnectedClient();
    const std::string cfg = host_.config_dir();
    const std::string run = host_.runtime_dir();
    const std::string list = run + "/named/subdomains.txt";
    const std::string today = Today();
    // One application of the DNS service: named stopped, the three
    // generators with the serial of the day, named and dnsextd started.
    const auto applied = [&](const std::string& counter, const std::string& reload) {
        return Joined({DnsStopped(cfg),
                       {Call("scripts/dns-conf-generate.sh",
                             {"ruvi-test", "example.test", "10.9.0.10", "NONE", "0.0.0.0", cfg, run,
                              "zone.example.test", "0.9.10", "10.9.0.1", "sub.example.test", list}),
                        Call("scripts/dns-root-generate.sh", {"ruvi-test", "example.test", "10.9.0.10",
                                                              "sub.example.test", "ruvi", today, counter, run,
                                                              "subdomains.txt"}),
                        Call("scripts/dns-zone-generate.sh", {"ruvi-test", "example.test", "10.9.0.10",
                                                              "zone.example.test", "0.9.10", "ruvi", today, counter,
                                                              run, reload})},
                       NamedStarted(cfg),
                       {Call("start_daemon.sh", {"dnsextd", cfg})}});
    };
    host_.ClearCalls();

    device_ptr answered = Configure(requester, RUVI_COMPONENT_TYPE_DNS, FillDns);
    EXPECT_TRUE(DnsRuns(answered.get(), RUVI_REDUNDANCY_MODE_NONE, RUVI_DAEMON_STATUS_RUNNING));
    EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_DNS, [](ruvi_device* device) {
        return DnsRuns(device, RUVI_REDUNDANCY_MODE_NONE, RUVI_DAEMON_STATUS_RUNNING) &&
               ruvi_device_get_dns(device)->num_subdomains == 3;
    }));
    // The zone names changed: named reloads them.
    EXPECT_EQ(HostCalls(), applied("00", "1"));
    // The name with a blank is left out; an unnamed name server gets the glue name.
    EXPECT_EQ(ReadFile(list), "studio-b ns-b 10.9.1.10 \n"
                              "studio-c mdix-hmv-qots-kiumu 10.9.3.10 \n");
    EXPECT_NE(LogText().find("ignoring invalid subdomain name bad name"), std::string::npos);
    // Kept from the first change on, so a restart never hands out a serial twice.
    EXPECT_EQ(ReadFile(run + "/named/zone-serial"), today + " 00\n");
    // The model keeps what the client sent: validity is the host side's concern.
    device_ptr saved = SavedModel();
    ASSERT_NE(saved, nullptr);
    const ruvi_dns* stored = ruvi_device_get_dns(saved.get());
    EXPECT_EQ(stored->config_flags, RUVI_DNS_CONFIG_ENABLED);
    EXPECT_STREQ(stored->domain_name, "zone.example.test");
    EXPECT_STREQ(stored->subdomain_root, "sub.example.test");
    ASSERT_EQ(stored->num_subdomains, 3);
    EXPECT_STREQ(stored->subdomains[0].name, "studio-b");
    EXPECT_STREQ(stored->subdomains[2].name, "studio-c");
    EXPECT_EQ(stored->subdomains[2].nameserver_address, ip("10.9.3.10"));

    // A second change the same day: the list only, so no reload, and the
    // next serial of the day.
    host_.ClearCalls();
    watcher->events.clear();
    answered = Configure(requester, RUVI_COMPONENT_TYPE_DNS, [](ruvi_device* device, ruvi_masks* masks) {
        ruvi_dns* dns = ruvi_device_get_dns(device);
        add_subdomain(dns, "studio-b", "ns-b", "10.9.1.10");
        add_subdomain(dns, "studio-d", "ns-d.studio-d.test", "10.9.4.10");
        *masks = {0, 0, RUVI_DNS_FIELD_SUBDOMAINS};
    });
    EXPECT_TRUE(DnsRuns(answered.get(), RUVI_REDUNDANCY_MODE_NONE, RUVI_DAEMON_STATUS_RUNNING));
    EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_DNS, [](ruvi_device* device) {
        return ruvi_device_get_dns(device)->num_subdomains == 2;
    }));
    EXPECT_EQ(HostCalls(), applied("01", "0"));
    EXPECT_EQ(ReadFile(list), "studio-b ns-b 10.9.1.10 \n"
                              "studio-d ns-d.studio-d.test 10.9.4.10 \n");
    EXPECT_EQ(ReadFile(run + "/named/zone-serial"), today + " 01\n");
    saved = SavedModel();
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(ruvi_device_get_dns(saved.get())->num_subdomains, 2);
    EXPECT_STREQ(ruvi_device_get_dns(saved.get())->subdomains[1].name, "studio-d");

    // Disabled: both daemons stop and the role goes back to none.
    host_.ClearCalls();
    answered = Configure(requester, RUVI_COMPONENT_TYPE_DNS, [](ruvi_device*, ruvi_masks* masks) {
        *masks = {RUVI_DNS_CONFIG_ENABLED, 0, 0};
    });
    const ruvi_dns* stopped = ruvi_device_get_dns(answered.get());
    EXPECT_EQ(stopped->named_status, RUVI_DAEMON_STATUS_STOPPED);
    EXPECT_EQ(stopped->dnsextd_status, RUVI_DAEMON_STATUS_STOPPED);
    EXPECT_EQ(stopped->redundancy_mode, RUVI_REDUNDANCY_MODE_NONE);
    EXPECT_EQ(HostCalls(), DnsStopped(cfg));
    EXPECT_TRUE(daemon_->Running());
}

// ---- CARP ----

void FillCarp(ruvi_device* device, ruvi_masks* masks)
{
    ruvi_carp* carp = ruvi_device_get_carp(device);
    carp->config_flags = RUVI_CARP_CONFIG_ENABLED;
    carp->virtual_host_id = 7;
    carp->advertisement_base = 1;
    carp->advertisement_skew = 20;
    carp->shared_address = ip("10.9.0.50");
    *masks = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_CARP].config;
}

// PTP that follows the CARP role: both ports, unicast only on the master.
void FillRedundantPtp(ruvi_device* device, ruvi_masks* masks)
{
    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    ptp->config_flags = RUVI_PTP_CONFIG_ENABLED | RUVI_PTP_CONFIG_REDUNDANT | RUVI_PTP_CONFIG_UNICAST_PORT_ENABLED |
                        RUVI_PTP_CONFIG_MULTICAST_PORT_ENABLED;
    add_unicast_device(ptp, 319, 320, {"10.9.0.20"});
    *masks = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_PTP].config;
}

void FillRedundantDns(ruvi_device* device, ruvi_masks* masks)
{
    ruvi_dns* dns = ruvi_device_get_dns(device);
    dns->config_flags = RUVI_DNS_CONFIG_ENABLED | RUVI_DNS_CONFIG_REDUNDANT;
    snprintf(dns->domain_name, sizeof(dns->domain_name), "%s", "zone.example.test");
    dns->subnet = ip("10.9.0.0");
    dns->netmask = ip("255.255.255.0");
    dns->peer_address = ip("10.9.0.11");
    dns->parent_address = ip("10.9.0.1");
    *masks = RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_DNS].config;
}

bool CarpIs(const ruvi_device* device, bool master)
{
    const ruvi_carp* carp = ruvi_device_get_carp(device);
    return ruvi_carp_is_enabled(carp) && carp->daemon_status == RUVI_DAEMON_STATUS_RUNNING &&
           (ruvi_carp_is_master(carp) != 0) == master;
}

class RuvidCarpTest : public ServicesTest {
protected:
    std::vector<ScriptCall> RedundantDnsApplied(const char* mode, const std::string& counter,
                                                const char* reload) const
    {
        const std::string cfg = host_.config_dir();
        const std::string run = host_.runtime_dir();
        std::vector<ScriptCall> calls = Joined(
            {DnsStopped(cfg),
             // The zones name the address that moves with the master.
             {Call("scripts/dns-conf-generate.sh",
                   {"opoo-drxt-ltrfwa-gmxhy", "example.test", "10.9.0.50", mode, "10.9.0.11", cfg, run,
                    "zone.example.test", "0.9.10", "10.9.0.1", "", run + "/named/subdomains.txt"}),
              Call("scripts/dns-zone-generate.sh", {"opoo-drxt-ltrfwa-gmxhy", "example.test", "10.9.0.50",
                                                    "zone.example.test", "0.9.10", "ruvi", Today(), counter, run,
                                                    reload})},
             NamedStarted(cfg)});
        // The backup leaves dynamic updates to the master.
        if (std::string(mode) == "MASTER")
            calls.push_back(Call("start_daemon.sh", {"dnsextd", cfg}));
        return calls;
    }

    // This host running CARP as backup, with redundant PTP and DNS following it.
    void SetUpRedundancy(RuvipClient* requester)
    {
        const std::string cfg = host_.config_dir();
        host_.ClearCalls();
        device_ptr answered = Configure(requester, RUVI_COMPONENT_TYPE_CARP, FillCarp);
        EXPECT_TRUE(CarpIs(answered.get(), false));
        // Taken down with the netmask of the interface applied at start.
        EXPECT_EQ(HostCalls(), (std::vector<ScriptCall>{
                                   Call("stop_daemon.sh", {"carp", cfg}),
                                   Call("carp/down.sh", {"rv0", "0.0.0.0", "24"}),
                                   Call("scripts/carp-generate.sh", {cfg, host_.bin_dir(), "rv0", "10.9.0.10", "7",
                                                                     "1", "20", "10.9.0.50", "24"}),
                                   Call("start_daemon.sh", {"carp", cfg}),
                               }));

        host_.ClearCalls();
        answered = Configure(requester, RUVI_COMPONENT_TYPE_PTP, FillRedundantPtp);
        EXPECT_EQ(ruvi_device_get_ptp(answered.get())->daemon_status, RUVI_DAEMON_STATUS_RUNNING);
        EXPECT_EQ(HostCalls(), PtpRestarted(cfg, "false", "true", "false", "false"));

        host_.ClearCalls();
        answered = Configure(requester, RUVI_COMPONENT_TYPE_DNS, FillRedundantDns);
        EXPECT_TRUE(DnsRuns(answered.get(), RUVI_REDUNDANCY_MODE_SLAVE, RUVI_DAEMON_STATUS_STOPPED));
        EXPECT_EQ(HostCalls(), RedundantDnsApplied("SLAVE", "00", "1"));
    }
};

TEST_F(RuvidCarpTest, RoleNotificationsReachTheClientsAndReapplyRedundantServices)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* requester = ConnectedClient();
    RuvipClient* watcher = ConnectedClient();
    const std::string cfg = host_.config_dir();
    const std::string devices_file = cfg + "/ptp/devices.txt";
    ASSERT_NO_FATAL_FAILURE(SetUpRedundancy(requester));
    EXPECT_FALSE(FileExists(devices_file));

    // Master: PTP takes its unicast peers, DNS becomes the master zone server.
    host_.ClearCalls();
    watcher->events.clear();
    requester->events.clear();
    ASSERT_TRUE(NotifyCarp("1"));
    EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_CARP, [](ruvi_device* d) { return CarpIs(d, true); }));
    EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_DNS, [](ruvi_device* d) {
        return DnsRuns(d, RUVI_REDUNDANCY_MODE_MASTER, RUVI_DAEMON_STATUS_RUNNING);
    }));
    EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_PTP, [](ruvi_device* d) {
        return ruvi_device_get_ptp(d)->daemon_status == RUVI_DAEMON_STATUS_RUNNING;
    }));
    // Nobody asked for it: the client that configured everything hears of it too.
    EXPECT_TRUE(requester->WaitForEvent(RUVI_COMPONENT_TYPE_CARP, [](ruvi_device* d) { return CarpIs(d, true); }));
    EXPECT_EQ(HostCalls(), Joined({PtpRestarted(cfg, "false", "true", "false", "true"),
                                   RedundantDnsApplied("MASTER", "01", "0")}));
    EXPECT_EQ(ReadFile(devices_file), "10.9.0.20\t319\t320\t_\t_\n");

    // Backup again: unicast off, the peer list gone, DNS a slave without dnsextd.
    host_.ClearCalls();
    watcher->events.clear();
    ASSERT_TRUE(NotifyCarp("2"));
    EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_CARP, [](ruvi_device* d) { return CarpIs(d, false); }));
    EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_DNS, [](ruvi_device* d) {
        return DnsRuns(d, RUVI_REDUNDANCY_MODE_SLAVE, RUVI_DAEMON_STATUS_STOPPED);
    }));
    EXPECT_EQ(HostCalls(), Joined({PtpRestarted(cfg, "false", "true", "false", "false"),
                                   RedundantDnsApplied("SLAVE", "02", "0")}));
    EXPECT_FALSE(FileExists(devices_file));

    // The role is the CARP service's news, not configuration: the running
    // file still holds CARP as the client set it.
    device_ptr saved = SavedModel();
    ASSERT_NE(saved, nullptr);
    const ruvi_carp* carp = ruvi_device_get_carp(saved.get());
    EXPECT_TRUE(ruvi_carp_is_enabled(carp));
    EXPECT_EQ(carp->virtual_host_id, 7);
    EXPECT_EQ(carp->shared_address, ip("10.9.0.50"));
    EXPECT_EQ(ruvi_carp_is_master(carp), 0);
    EXPECT_TRUE(daemon_->Running());
}

// A notification the daemon cannot read and the line it logs for it.
struct bad_notification {
    const char* what;
    std::string text;
    std::string logged;
};

TEST_F(RuvidCarpTest, MalformedNotificationsChangeNothing)
{
    const std::string oversized(1500, '9');
    const std::vector<bad_notification> notifications = {
        {"an unknown role", "7", "handle_carp_socket: Error recving from socket: invalid value '7'"},
        {"no number", "abc", "handle_carp_socket: Error recving from socket: invalid value 'abc'"},
        {"an empty datagram", "", "handle_carp_socket: Error recving from socket: no data"},
        {"zero", "0", "handle_carp_socket: Error recving from socket: invalid value '0'"},
        {"a negative role", "-1", "handle_carp_socket: Error recving from socket: invalid value '-1'"},
        // Read as its first 1024 bytes, whose number is far too large; the
        // log shows only the start of it.
        {"an oversized datagram", oversized,
         "handle_carp_socket: Error recving from socket: invalid value '" + std::string(64, '9') + "...'\n"},
        // A datagram cannot forge a log line of its own.
        {"a line break", "x\nError forged line\\",
         "handle_carp_socket: Error recving from socket: invalid value 'x\\x0aError forged line\\\\'\n"},
    };

    ASSERT_TRUE(StartDaemon());
    RuvipClient* requester = ConnectedClient();
    RuvipClient* watcher = ConnectedClient();
    ASSERT_NO_FATAL_FAILURE(SetUpRedundancy(requester));
    ASSERT_TRUE(NotifyCarp("1"));
    ASSERT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_CARP, [](ruvi_device* d) { return CarpIs(d, true); }));
    ASSERT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_DNS, [](ruvi_device* d) {
        return DnsRuns(d, RUVI_REDUNDANCY_MODE_MASTER, RUVI_DAEMON_STATUS_RUNNING);
    }));
    // What the master role brought, as a client sees it.
    auto unchanged = [watcher](const received_message& event) {
        device_ptr device = watcher->NewDevice();
        if (!watcher->Decode(event, device.get()))
            return false;
        switch (ruvip_component_from_opcode(event.opcode)) {
        case RUVI_COMPONENT_TYPE_CARP:
            return CarpIs(device.get(), true);
        case RUVI_COMPONENT_TYPE_DNS:
            return DnsRuns(device.get(), RUVI_REDUNDANCY_MODE_MASTER, RUVI_DAEMON_STATUS_RUNNING);
        case RUVI_COMPONENT_TYPE_PTP:
            return ruvi_device_get_ptp(device.get())->daemon_status == RUVI_DAEMON_STATUS_RUNNING;
        default:
            return true;
        }
    };
    const std::string running = ReadFile(PresetPath("running.conf"));

    for (const bad_notification& notification : notifications) {
        SCOPED_TRACE(notification.what);
        host_.ClearCalls();
        watcher->events.clear();
        ASSERT_TRUE(NotifyCarp(notification.text));
        EXPECT_TRUE(WaitFor([&] { return LogText().find(notification.logged) != std::string::npos; },
                            kDaemonPatience));

        // Still serving, still master, nothing re-applied or announced.
        received_message response;
        ASSERT_TRUE(watcher->Get(RUVI_COMPONENT_TYPE_CARP, &response));
        EXPECT_EQ(response.status, ZGCP2_SC_RESPONSE);
        device_ptr current = watcher->NewDevice();
        ASSERT_TRUE(watcher->Decode(response, current.get()));
        EXPECT_TRUE(CarpIs(current.get(), true));
        // Late news of the master role may still arrive; nothing else may.
        for (const received_message& event : watcher->events)
            EXPECT_TRUE(unchanged(event)) << ::testing::PrintToString(event);
        EXPECT_EQ(HostCalls(), std::vector<ScriptCall>{});
        EXPECT_EQ(ReadFile(PresetPath("running.conf")), running);
        EXPECT_TRUE(daemon_->Running());
    }

    // A good notification after all of them is still heard.
    watcher->events.clear();
    ASSERT_TRUE(NotifyCarp("2"));
    EXPECT_TRUE(watcher->WaitForEvent(RUVI_COMPONENT_TYPE_CARP, [](ruvi_device* d) { return CarpIs(d, false); }));
}

// ---- Saving ----

class RuvidSavingTest : public ServicesTest {};

// Without the local services the link retries every few seconds and reports
// each attempt in BASE; none of that is configuration, so the appliance's
// flash is not rewritten for it.
TEST_F(RuvidSavingTest, LinkRetriesReachTheClientsButLeaveTheRunningFileAlone)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* watcher = ConnectedClient();
    struct stat before {};
    ASSERT_EQ(::stat(PresetPath("running.conf").c_str(), &before), 0);
    const std::string text = ReadFile(PresetPath("running.conf"));

    ASSERT_TRUE(watcher->PumpUntil([watcher] { return watcher->EventsOf(RUVI_COMPONENT_TYPE_BASE).size() >= 2; }));
    struct stat after {};
    ASSERT_EQ(::stat(PresetPath("running.conf").c_str(), &after), 0);
    // Every save replaces the file with a new one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFile(PresetPath("running.conf")), text);

    // A configuration change still saves.
    Configure(watcher, RUVI_COMPONENT_TYPE_UTILS, [](ruvi_device* device, ruvi_masks* masks) {
        ruvi_device_get_utils(device)->config_flags = RUVI_UTILS_CONFIG_SSH_ENABLED;
        *masks = {RUVI_UTILS_CONFIG_SSH_ENABLED, 0, 0};
    });
    ASSERT_EQ(::stat(PresetPath("running.conf").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    device_ptr saved = SavedModel();
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(ruvi_utils_is_ssh_enabled(ruvi_device_get_utils(saved.get())));
}

}  // namespace
}  // namespace ruvi_test
