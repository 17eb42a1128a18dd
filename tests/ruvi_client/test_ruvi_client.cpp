// The routing client library against an in-process stand-in for ruvid (a
// zgcp2 server on 127.0.0.1 answering with ruvip bodies written byte by byte
// from the ruvip tables). The client's clock is its env loop's fake clock, so
// keep-alive and reconnect periods pass without sleeping.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_ruvid.h"
#include "ruvi_client.h"
#include "ruvi_client_model_config.h"
#include "ruvi_client_test_support.h"
#include "ruvi_device.h"
#include "ruvip.h"
#include "zgcp2_message.h"

namespace {

using namespace ruvi_client_test;

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return htonl(static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d);
}

// Connect response: array32 of 6 elements (count, 2 fill bytes): flags 0 and
// 8 components; 4 PTP devices of 3 addresses; IGMP rate 1 to 100; 4 DNS
// subdomains and 0; 65536 kB; version 1.2.3.
const Bytes kLimitsBody = {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00, 0x03, 0x00, 0x01,
                           0x00, 0x64, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03};

// Events as the daemon sends them, every part masked.
// BASE: array16 of 15 slots; device id at 32, "ruvi" at 40, "lan" at 46,
// 10.0.0.2 at 52 (after 2 fill bytes), /24 at 60, 10.0.0.53 at 68, 10.0.0.1
// at 76, no secondary DNS server at 84; remote access on, voduzo state 7.
const Bytes kBaseEvent = {
    0x00, 0x0f, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xff, 0x00, 0x20, 0x01, 0x02, 0x00, 0x28,
    0x00, 0x2e, 0x00, 0x34, 0x00, 0x3c, 0x00, 0x44, 0x00, 0x4c, 0x00, 0x07, 0x00, 0x54, 0x01, 0x02, 0x03, 0x04,
    0x05, 0x06, 0x07, 0x08, 'r',  'u',  'v',  'i',  0x00, 0x00, 'l',  'a',  'n',  0x00, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x0a, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x0a, 0x00, 0x00, 0x35, 0x00, 0x02, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x01, 0x00, 0x00};
// PTP: array16 of 10 slots (enabled, unicast port on; status 1, servo 2,
// unicast port 3, multicast port 4; list at 22); the list of one device
// record at 26 (319, 320, one address at 36: 10.0.0.9).
const Bytes kPtpEvent = {0x00, 0x0a, 0x00, 0x7f, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f, 0x00, 0x01,
                         0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x16, 0x00, 0x01, 0x00, 0x1a, 0x00, 0x04,
                         0x01, 0x3f, 0x01, 0x40, 0x00, 0x01, 0x00, 0x24, 0x0a, 0x00, 0x00, 0x09};
// DHCP: array32 of 12 elements: enabled, master, port 647, running; peer
// 10.0.0.3, subnet 10.0.0.0/24, DNS 10.0.0.53, gateway 10.0.0.1, range .100 to .200.
const Bytes kDhcpEvent = {0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03,
                          0xff, 0x00, 0x01, 0x02, 0x87, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0a, 0x00,
                          0x00, 0x03, 0x0a, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x0a, 0x00, 0x00,
                          0x35, 0x0a, 0x00, 0x00, 0x01, 0x0a, 0x00, 0x00, 0x64, 0x0a, 0x00, 0x00, 0xc8};
// DNS: array32 of 10 elements (enabled; "lan" at 44; 10.0.0.0/24; parent
// 10.1.0.1; both daemons running; "sub" at 48; list at 52), the list of one
// subdomain record at 56 (array32 of 2, fill): "a" at 68, "ns" at 70, 10.0.0.7.
const Bytes kDnsEvent = {0x00, 0x0a, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0xff, 0x00,
                         0x2c, 0x0a, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x01,
                         0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x30, 0x00, 0x34, 'l',
                         'a',  'n',  0x00, 's',  'u',  'b',  0x00, 0x00, 0x01, 0x00, 0x38, 0x00, 0x02, 0x00, 0x00,
                         0x00, 0x44, 0x00, 0x46, 0x0a, 0x00, 0x00, 0x07, 'a',  0x00, 'n',  's',  0x00, 0x00};
// IGMP: array16 of 8 slots: enabled, version 3, rate 10, running.
const Bytes kIgmpEvent = {0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x07, 0x00, 0x03, 0x00, 0x0a, 0x00, 0x01};
// CARP: array32 of 6 elements: enabled, master, id 5, base 1, skew 2,
// shared 10.0.0.254, running.
const Bytes kCarpEvent = {0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x1f,
                          0x00, 0x05, 0x00, 0x01, 0x00, 0x02, 0x0a, 0x00, 0x00, 0xfe, 0x00, 0x01, 0x00, 0x00};
// UTILS with every value 0: the same as a cleared record.
const Bytes kUtilsZeroEvent = {0x00, 0x08, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// STATS: array32 of 12 elements: load 12, -5 degrees, up 3600 s, rx 1000 B/s,
// tx 2000 B/s, 5 DHCP clients, 9 DNS records, 4096 kB used.
const Bytes kStatsEvent = {0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03,
                           0xff, 0x00, 0x00, 0x00, 0x0c, 0xff, 0xfb, 0x00, 0x00, 0x0e, 0x10, 0x00, 0x00,
                           0x03, 0xe8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xd0, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x10, 0x00};

uint16_t OpcodeOf(ruvi_component_type_t type)
{
    return static_cast<uint16_t>(0x0110 + 0x10 * type);
}

struct SeenEvent {
    uint32_t flags;
    uint32_t components_changed;
    uint32_t stale_flags_changed;
    ruvi_client_request* request;
    uint16_t response_status;
    zerva_client_state_t state;
    uint32_t stale_flags;
    bool has_model;
};

class RuviClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env_.Create(HAL_LOGLEVEL_DEBUG));
        ASSERT_TRUE(ruvid_.Start());
        ruvid_.SetConnectBody(kLimitsBody);
    }

    void TearDown() override { ruvi_client_delete(client_); }

    void CreateClient(uint32_t max_requests = RUVI_CLIENT_DEFAULT_MAX_REQUESTS)
    {
        ruvi_client_config config;
        ruvi_client_config_init_defaults(&config);
        ASSERT_EQ(ruvi_client_config_set_server_port(&config, ruvid_.Port()), HAL_ERROR_SUCCESS);
        ASSERT_EQ(ruvi_client_config_set_max_requests(&config, max_requests), HAL_ERROR_SUCCESS);
        ASSERT_EQ(ruvi_client_new(env_.env(), &config, &client_), HAL_ERROR_SUCCESS);
        ruvi_client_set_context(client_, this);
        ruvi_client_set_event_cb(client_, Record);
    }

    static void Record(ruvi_client* client, const ruvi_client_event* event)
    {
        auto* self = static_cast<RuviClientTest*>(ruvi_client_get_context(client));
        self->seen_.push_back(SeenEvent{ruvi_client_event_get_flags(event),
                                        ruvi_client_event_get_components_changed(event),
                                        ruvi_client_event_get_stale_flags_changed(event),
                                        ruvi_client_event_get_request_id(event),
                                        ruvi_client_event_get_response_status(event),
                                        ruvi_client_get_state(client),
                                        ruvi_client_get_stale_flags(client),
                                        ruvi_client_get_model(client) != nullptr});
    }

    // Turns the daemon's loop and the client in turn until the condition
    // holds; loopback datagrams are queued by the time the sender returns.
    bool PumpUntil(const std::function<bool()>& condition, int rounds = 40)
    {
        bool holds = condition();
        for (int i = 0; i < rounds && !holds; ++i) {
            ruvid_.RunOnce();
            timeval next{};
            ruvi_client_process(client_, nullptr, &next);
            holds = condition();
        }
        return holds;
    }

    void Pump(int rounds = 6)
    {
        PumpUntil([] { return false; }, rounds);
    }

    void Connect(uint32_t max_requests = RUVI_CLIENT_DEFAULT_MAX_REQUESTS)
    {
        ASSERT_NO_FATAL_FAILURE(CreateClient(max_requests));
        ASSERT_EQ(ruvi_client_connect_local(client_), HAL_ERROR_SUCCESS);
        ASSERT_TRUE(PumpUntil([this] { return ruvi_client_get_state(client_) == ZERVA_CLIENT_STATE_CONNECTED; }));
    }

    void SendEvent(ruvi_component_type_t type, const Bytes& body)
    {
        ASSERT_TRUE(ruvid_.SendEvent(OpcodeOf(type), body));
        Pump(2);
    }

    // Connected, with every component received.
    void ConnectAndFill(uint32_t max_requests = RUVI_CLIENT_DEFAULT_MAX_REQUESTS)
    {
        ASSERT_NO_FATAL_FAILURE(Connect(max_requests));
        const Bytes* bodies[] = {&kBaseEvent, &kPtpEvent,       &kDhcpEvent,  &kDnsEvent,
                                 &kIgmpEvent, &kCarpEvent,      &kUtilsZeroEvent, &kStatsEvent};
        for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
            ASSERT_NO_FATAL_FAILURE(SendEvent(type, *bodies[type]));
        ASSERT_EQ(ruvi_client_get_stale_flags(client_), 0u);
        seen_.clear();
        ruvid_.ClearRequests();
    }

    ruvi_client_model_config* Open(ruvi_component_type_t type)
    {
        ruvi_client_model_config* config = nullptr;
        EXPECT_EQ(ruvi_client_model_config_new_component(client_, type, &config), HAL_ERROR_SUCCESS);
        return config;
    }

    // Commits and waits until the daemon has the request; returns its body.
    Bytes CommitAndReceive(ruvi_client_model_config* config, ruvi_client_request** request = nullptr)
    {
        ruvi_client_request* sent = nullptr;
        EXPECT_EQ(ruvi_client_model_config_commit(config, &sent), HAL_ERROR_SUCCESS);
        if (request != nullptr)
            *request = sent;
        EXPECT_TRUE(PumpUntil([this] { return !ruvid_.requests().empty(); }));
        return ruvid_.requests().empty() ? Bytes{} : ruvid_.requests().back().body;
    }

    // A component body decoded as the daemon decodes it, into a device with
    // the connection's limits.
    struct Decoded {
        ruvi_device* device = nullptr;
        ruvi_masks masks{};
        hal_error result = HAL_ERROR_FAULT;
        ~Decoded() { ruvi_device_delete(device); }
    };

    void Decode(ruvi_component_type_t type, const Bytes& body, Decoded* out)
    {
        ruvi_limits limits{};
        zgcp2_message* limits_message = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
        zgcp2_message_init_request(limits_message, 0x1100, 1);
        memcpy(zgcp2_message_get_body(limits_message), kLimitsBody.data(), kLimitsBody.size());
        zgcp2_message_inc_size(limits_message, static_cast<uint16_t>(kLimitsBody.size()));
        ASSERT_EQ(ruvip_read_connect_response(limits_message, &limits), HAL_ERROR_SUCCESS);
        zgcp2_message_delete(limits_message);
        ASSERT_EQ(ruvi_device_new(nullptr, &limits, &out->device), HAL_ERROR_SUCCESS);

        zgcp2_message* message = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
        zgcp2_message_init_request(message, 0x1100, OpcodeOf(type));
        if (!body.empty())
            memcpy(zgcp2_message_get_body(message), body.data(), body.size());
        zgcp2_message_inc_size(message, static_cast<uint16_t>(body.size()));
        ruvi_component_data data;
        ruvi_component_data_init_device(&data, type, out->device);
        out->result = ruvip_read_component_data(message, &limits, &data);
        out->masks = data.masks;
        zgcp2_message_delete(message);
    }

    TestEnv env_;
    FakeRuvid ruvid_;
    ruvi_client* client_ = nullptr;
    std::vector<SeenEvent> seen_;
};

bool MasksEqual(const ruvi_masks& a, const ruvi_masks& b)
{
    return a.configs == b.configs && a.statuses == b.statuses && a.fields == b.fields;
}

// --- Configuration -------------------------------------------------------------------------

TEST(RuviClientConfig, DefaultsAndRefusedValues)
{
    ruvi_client_config* config = nullptr;
    ASSERT_EQ(ruvi_client_config_new(&config), HAL_ERROR_SUCCESS);
    EXPECT_EQ(config->version, 0x1100);
    EXPECT_EQ(config->max_requests, 16u);
    EXPECT_EQ(config->server_port, 8600);
    EXPECT_EQ(config->keepalive_timeout.seconds, 10);
    EXPECT_EQ(config->keepalive_timeout.microseconds, 0);
    EXPECT_EQ(ruvi_client_config_set_max_requests(config, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvi_client_config_set_server_port(config, 0), HAL_ERROR_INVALIDPARAMETER);
    for (const hal_utime& refused : {hal_utime{0, 0}, hal_utime{-1, 0}, hal_utime{0, -1}}) {
        EXPECT_EQ(ruvi_client_config_set_keepalive_timeout(config, &refused), HAL_ERROR_INVALIDPARAMETER);
    }
    EXPECT_EQ(ruvi_client_config_set_keepalive_timeout(config, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(config->max_requests, 16u);
    EXPECT_EQ(config->server_port, 8600);
    EXPECT_EQ(config->keepalive_timeout.seconds, 10);
    const hal_utime longer{40, 0};
    EXPECT_EQ(ruvi_client_config_set_keepalive_timeout(config, &longer), HAL_ERROR_SUCCESS);
    EXPECT_EQ(config->keepalive_timeout.seconds, 40);

    hal_env env{};
    ruvi_client* client = nullptr;
    config->max_requests = 0;
    EXPECT_EQ(ruvi_client_new(&env, config, &client), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(ruvi_client_new(nullptr, nullptr, &client), HAL_ERROR_INVALIDPARAMETER);
    ruvi_client_config_delete(config);
}

// --- Connection and mirror -------------------------------------------------------------------

TEST_F(RuviClientTest, ConnectGoesOutAtOnceAndNeedsAttentionWithinTheConnectTimeout)
{
    ASSERT_NO_FATAL_FAILURE(CreateClient());
    ASSERT_EQ(ruvi_client_connect_local(client_), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ruvi_client_get_state(client_), ZERVA_CLIENT_STATE_CONNECTING);
    EXPECT_TRUE(seen_.empty());
    timeval next{};
    ASSERT_EQ(ruvi_client_get_next_action_time(client_, &next), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ToMicros(next), env_.now() + 2 * kSecond);
    zerva_sockets sockets;
    zerva_sockets_clear(&sockets);
    ASSERT_EQ(ruvi_client_get_sockets(client_, &sockets), HAL_ERROR_SUCCESS);
    EXPECT_GT(sockets.max_fd_plus_one, 0u);
    EXPECT_EQ(ruvi_client_connect_local(client_), HAL_ERROR_INVALIDSTATE);
    ruvid_.RunOnce();
    EXPECT_EQ(ruvid_.connects(), 1u);
}

TEST_F(RuviClientTest, ConnectResponseBuildsAnEmptyMirrorWithEveryComponentStale)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, RUVI_CLIENT_EVENT_STATE_CHANGED | RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED);
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_CONNECTED);
    EXPECT_EQ(seen_[0].stale_flags, 0xffu);
    EXPECT_TRUE(seen_[0].has_model);

    ruvi_device* model = ruvi_client_get_model(client_);
    ASSERT_NE(model, nullptr);
    const ruvi_limits* limits = ruvi_device_get_limits(model);
    EXPECT_EQ(ruvi_limits_max_ptp_unicast_devices(limits), 4);
    EXPECT_EQ(ruvi_limits_max_ptp_unicast_device_addresses(limits), 3);
    EXPECT_EQ(ruvi_limits_min_igmp_rate(limits), 1);
    EXPECT_EQ(ruvi_limits_max_igmp_rate(limits), 100);
    EXPECT_EQ(ruvi_limits_max_dns_subdomains(limits), 4);
    EXPECT_EQ(ruvi_limits_get_memory_available_kb(limits), 65536u);
    const zerva_version version = ruvi_limits_get_server_version(limits);
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 2);
    EXPECT_EQ(version.patch, 3);
    EXPECT_EQ(ruvi_igmp_get_rate(ruvi_device_get_igmp(model)), 0);
    EXPECT_STREQ(ruvi_base_get_host_name(ruvi_device_get_base(model)), "");
}

struct ComponentEventCase {
    const char* name;
    ruvi_component_type_t type;
    const Bytes* body;
    bool changes_cleared_record;
};

const ComponentEventCase kComponentEvents[] = {
    {"BASE", RUVI_COMPONENT_TYPE_BASE, &kBaseEvent, true},
    {"PTP", RUVI_COMPONENT_TYPE_PTP, &kPtpEvent, true},
    {"DHCP", RUVI_COMPONENT_TYPE_DHCP, &kDhcpEvent, true},
    {"DNS", RUVI_COMPONENT_TYPE_DNS, &kDnsEvent, true},
    {"IGMP", RUVI_COMPONENT_TYPE_IGMP, &kIgmpEvent, true},
    {"CARP", RUVI_COMPONENT_TYPE_CARP, &kCarpEvent, true},
    {"UTILS", RUVI_COMPONENT_TYPE_UTILS, &kUtilsZeroEvent, false},
    {"STATS", RUVI_COMPONENT_TYPE_STATS, &kStatsEvent, true},
};

TEST_F(RuviClientTest, EventsAfterConnectClearTheStaleBitsOneByOne)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    uint32_t stale = 0xff;
    for (const ComponentEventCase& c : kComponentEvents) {
        SCOPED_TRACE(c.name);
        seen_.clear();
        ASSERT_NO_FATAL_FAILURE(SendEvent(c.type, *c.body));
        const uint32_t bit = 1u << c.type;
        stale &= ~bit;
        ASSERT_EQ(seen_.size(), 1u);
        const uint32_t changed_flag =
            c.changes_cleared_record ? static_cast<uint32_t>(RUVI_CLIENT_EVENT_COMPONENTS_CHANGED) : 0u;
        EXPECT_EQ(seen_[0].flags, RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED | changed_flag);
        EXPECT_EQ(seen_[0].stale_flags_changed, bit);
        EXPECT_EQ(seen_[0].components_changed, c.changes_cleared_record ? bit : 0u);
        EXPECT_EQ(ruvi_client_get_stale_flags(client_), stale);
    }
}

TEST_F(RuviClientTest, MirrorHoldsWhatTheEventsCarried)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvi_device* model = ruvi_client_get_model(client_);
    ASSERT_NE(model, nullptr);

    const ruvi_base* base = ruvi_device_get_base(model);
    EXPECT_TRUE(ruvi_base_is_remote_access_enabled(base));
    EXPECT_STREQ(ruvi_base_get_host_name(base), "ruvi");
    EXPECT_STREQ(ruvi_base_get_dns_domain_name(base), "lan");
    EXPECT_EQ(ruvi_base_get_address(base), Ip(10, 0, 0, 2));
    EXPECT_EQ(ruvi_base_get_netmask(base), Ip(255, 255, 255, 0));
    EXPECT_EQ(ruvi_base_get_primary_dns_server(base), Ip(10, 0, 0, 53));
    EXPECT_EQ(ruvi_base_get_gateway(base), Ip(10, 0, 0, 1));
    EXPECT_EQ(ruvi_base_get_secondary_dns_server(base), 0u);
    EXPECT_EQ(ruvi_base_get_voduzo_state(base), 7);
    EXPECT_EQ(ruvi_base_get_instance_id(base).process_id, 0x0102);

    const ruvi_ptp* ptp = ruvi_device_get_ptp(model);
    EXPECT_TRUE(ruvi_ptp_is_enabled(ptp));
    EXPECT_TRUE(ruvi_ptp_is_unicast_port_enabled(ptp));
    EXPECT_EQ(ruvi_ptp_get_servo_state(ptp), 2);
    ASSERT_EQ(ruvi_ptp_num_unicast_devices(ptp), 1);
    EXPECT_EQ(ruvi_ptp_unicast_device_address_at_index(ruvi_ptp_unicast_device_at_index(ptp, 0), 0),
              Ip(10, 0, 0, 9));

    const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
    EXPECT_EQ(ruvi_dhcp_get_local_port(dhcp), 647);
    EXPECT_EQ(ruvi_dhcp_get_range_end(dhcp), Ip(10, 0, 0, 200));

    const ruvi_dns* dns = ruvi_device_get_dns(model);
    EXPECT_STREQ(ruvi_dns_get_domain_name(dns), "lan");
    EXPECT_STREQ(ruvi_dns_get_subdomain_root(dns), "sub");
    EXPECT_EQ(ruvi_dns_get_parent_address(dns), Ip(10, 1, 0, 1));
    ASSERT_EQ(ruvi_dns_num_subdomains(dns), 1);
    EXPECT_STREQ(ruvi_dns_subdomain_get_nameserver_name(ruvi_dns_subdomain_at_index(dns, 0)), "ns");

    EXPECT_EQ(ruvi_igmp_get_rate(ruvi_device_get_igmp(model)), 10);
    EXPECT_TRUE(ruvi_carp_is_master(ruvi_device_get_carp(model)));
    EXPECT_EQ(ruvi_carp_get_shared_address(ruvi_device_get_carp(model)), Ip(10, 0, 0, 254));
    EXPECT_EQ(ruvi_stats_get_device_temperature(ruvi_device_get_stats(model)), -5);
    EXPECT_EQ(ruvi_stats_get_memory_used_kb(ruvi_device_get_stats(model)), 4096u);
}

TEST_F(RuviClientTest, EventEqualToTheMirrorOnceNotStaleCallsNobody)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ASSERT_NO_FATAL_FAILURE(SendEvent(RUVI_COMPONENT_TYPE_IGMP, kIgmpEvent));
    EXPECT_TRUE(seen_.empty());
    ASSERT_NO_FATAL_FAILURE(SendEvent(RUVI_COMPONENT_TYPE_UTILS, kUtilsZeroEvent));
    EXPECT_TRUE(seen_.empty());
}

TEST_F(RuviClientTest, UndecodableEventIsIgnoredAndTheConnectionStays)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    seen_.clear();
    // A DHCP record whose count runs past the body.
    ASSERT_NO_FATAL_FAILURE(SendEvent(RUVI_COMPONENT_TYPE_DHCP, {0x00, 0x0c, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(ruvi_client_get_stale_flags(client_), 0xffu);
    EXPECT_EQ(ruvi_client_get_state(client_), ZERVA_CLIENT_STATE_CONNECTED);
    EXPECT_NE(env_.LogText().find("ruvi_client_process_message: finished: error reading message: "),
              std::string::npos);
}

struct UnusableLimitsCase {
    const char* name;
    Bytes body;
};

void PrintTo(const UnusableLimitsCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnusableLimitsTest : public RuviClientTest, public testing::WithParamInterface<UnusableLimitsCase> {};

TEST_P(UnusableLimitsTest, LeaveTheClientInErrorWithoutMirror)
{
    ruvid_.SetConnectBody(GetParam().body);
    ASSERT_NO_FATAL_FAILURE(CreateClient());
    ASSERT_EQ(ruvi_client_connect_local(client_), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(PumpUntil([this] { return !seen_.empty(); }));
    EXPECT_EQ(seen_[0].flags, RUVI_CLIENT_EVENT_STATE_CHANGED);
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_ERROR);
    EXPECT_FALSE(seen_[0].has_model);
    EXPECT_EQ(ruvi_client_get_stale_flags(client_), 0u);
    ruvi_client_model_config* config = nullptr;
    EXPECT_EQ(ruvi_client_model_config_new_component(client_, RUVI_COMPONENT_TYPE_IGMP, &config),
              HAL_ERROR_INVALIDSTATE);
    timeval next{1, 1};
    ruvi_client_get_next_action_time(client_, &next);
    EXPECT_EQ(ToMicros(next), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, UnusableLimitsTest,
    testing::Values(UnusableLimitsCase{"empty", {}},
                    // 65535 PTP devices of 65535 addresses: a pool beyond any 32-bit size.
                    UnusableLimitsCase{"pool_too_large",
                                       {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0xff, 0xff, 0xff, 0xff, 0x00,
                                        0x01, 0x00, 0x64, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02,
                                        0x00, 0x03}}),
    [](const testing::TestParamInfo<UnusableLimitsCase>& info) { return info.param.name; });

// --- Loss and reconnection -------------------------------------------------------------------

TEST_F(RuviClientTest, LossDeletesTheMirrorAndReconnectionBuildsAFreshOne)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    const uint16_t port = ruvid_.Port();
    ruvid_.Stop();
    env_.Advance(3 * kSecond + 1);  // the next keep-alive draws the refusal
    ASSERT_TRUE(PumpUntil([this] { return ruvi_client_get_state(client_) == ZERVA_CLIENT_STATE_DISCONNECTED; }));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, RUVI_CLIENT_EVENT_STATE_CHANGED);
    EXPECT_FALSE(seen_[0].has_model);
    EXPECT_EQ(ruvi_client_get_model(client_), nullptr);
    ruvi_client_model_config* config = nullptr;
    EXPECT_EQ(ruvi_client_model_config_new_component(client_, RUVI_COMPONENT_TYPE_IGMP, &config),
              HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(ruvi_client_reset(client_, nullptr), HAL_ERROR_INVALIDSTATE);
    seen_.clear();

    ASSERT_TRUE(ruvid_.Start(port));
    env_.Advance(3 * kSecond + 1);
    ASSERT_TRUE(PumpUntil([this] { return ruvi_client_get_state(client_) == ZERVA_CLIENT_STATE_CONNECTED; }));
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].flags, RUVI_CLIENT_EVENT_STATE_CHANGED);
    EXPECT_EQ(seen_[0].state, ZERVA_CLIENT_STATE_CONNECTING);
    EXPECT_EQ(seen_[1].flags, RUVI_CLIENT_EVENT_STATE_CHANGED | RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED);
    EXPECT_EQ(seen_[1].stale_flags, 0xffu);
    ruvi_device* model = ruvi_client_get_model(client_);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(ruvi_igmp_get_rate(ruvi_device_get_igmp(model)), 0);
    ASSERT_NO_FATAL_FAILURE(SendEvent(RUVI_COMPONENT_TYPE_IGMP, kIgmpEvent));
    EXPECT_EQ(ruvi_igmp_get_rate(ruvi_device_get_igmp(ruvi_client_get_model(client_))), 10);
}

TEST_F(RuviClientTest, LossWhileComponentsAreStaleReportsTheirClearing)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    seen_.clear();
    ruvid_.Stop();
    env_.Advance(3 * kSecond + 1);
    ASSERT_TRUE(PumpUntil([this] { return ruvi_client_get_state(client_) == ZERVA_CLIENT_STATE_DISCONNECTED; }));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, RUVI_CLIENT_EVENT_STATE_CHANGED | RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED);
    EXPECT_EQ(seen_[0].stale_flags, 0u);
}

TEST_F(RuviClientTest, DisconnectEndsTheConnectionAndIdlesWaitingRequests)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvid_.SetSilent(RUVIP_OPCODE_RESET);
    ruvi_client_request* request = nullptr;
    ASSERT_EQ(ruvi_client_reset(client_, &request), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(ruvi_client_request_is_active(client_, request));

    EXPECT_EQ(ruvi_client_disconnect(client_), HAL_ERROR_SUCCESS);
    EXPECT_FALSE(ruvi_client_request_is_active(client_, request));
    EXPECT_EQ(ruvi_client_get_model(client_), nullptr);
    EXPECT_EQ(ruvi_client_get_stale_flags(client_), 0u);
    zerva_sockets sockets;
    zerva_sockets_clear(&sockets);
    EXPECT_EQ(ruvi_client_get_sockets(client_, &sockets), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_TRUE(seen_.empty());
    for (int i = 0; i < 4; ++i)
        ruvid_.RunOnce();
    EXPECT_EQ(ruvid_.disconnects(), 1u);

    // The same client connects again, to a fresh mirror.
    ASSERT_EQ(ruvi_client_connect_local(client_), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(PumpUntil([this] { return ruvi_client_get_state(client_) == ZERVA_CLIENT_STATE_CONNECTED; }));
    EXPECT_EQ(ruvi_client_get_stale_flags(client_), 0xffu);
}

TEST_F(RuviClientTest, RemoteConnectReachesTheGivenAddress)
{
    ASSERT_NO_FATAL_FAILURE(CreateClient());
    ASSERT_EQ(ruvi_client_connect_remote(client_, Ip(127, 0, 0, 1)), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(PumpUntil([this] { return ruvi_client_get_state(client_) == ZERVA_CLIENT_STATE_CONNECTED; }));
}

// --- Change sets: wire form -------------------------------------------------------------------

struct CommitCase {
    const char* name;
    ruvi_component_type_t type;
    std::function<void(ruvi_client_model_config*)> fill;
    Bytes body;
};

void PrintTo(const CommitCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommitTest : public RuviClientTest, public testing::WithParamInterface<CommitCase> {};

TEST_P(CommitTest, SendsTheMaskedComponentAndKeepsItStaleUntilTheAnswer)
{
    const CommitCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    const Bytes* answers[] = {&kBaseEvent, &kPtpEvent,       &kDhcpEvent,  &kDnsEvent,
                              &kIgmpEvent, &kCarpEvent,      &kUtilsZeroEvent, &kStatsEvent};
    ruvid_.SetReply(OpcodeOf(c.type), *answers[c.type]);
    ruvi_client_model_config* config = Open(c.type);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(ruvi_client_model_config_get_components(config), 1u << c.type);
    c.fill(config);

    ruvi_client_request* request = nullptr;
    ASSERT_EQ(ruvi_client_model_config_commit(config, &request), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(ruvi_client_request_is_active(client_, request));
    EXPECT_EQ(ruvi_client_get_stale_flags(client_), 1u << c.type);

    ASSERT_TRUE(PumpUntil([this] { return !seen_.empty(); }));
    ASSERT_EQ(ruvid_.requests().size(), 1u);
    const ReceivedRequest& received = ruvid_.requests()[0];
    EXPECT_EQ(received.opcode, OpcodeOf(c.type));
    EXPECT_EQ(received.version, 0x1100);
    EXPECT_EQ(received.status, 0);
    EXPECT_EQ(Hex(received.body), Hex(c.body));

    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, RUVI_CLIENT_EVENT_REQUEST_COMPLETED | RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED);
    EXPECT_EQ(seen_[0].request, request);
    EXPECT_EQ(seen_[0].response_status, 1);
    EXPECT_EQ(seen_[0].stale_flags_changed, 1u << c.type);
    EXPECT_FALSE(ruvi_client_request_is_active(client_, request));
    EXPECT_EQ(ruvi_client_get_stale_flags(client_), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Components, CommitTest,
    testing::Values(
        // array16 of 8: configs mask 1, enabled, statuses 0 0, fields mask 2
        // (rate), version 0, rate 10, status 0.
        CommitCase{"IGMP",
                   RUVI_COMPONENT_TYPE_IGMP,
                   [](ruvi_client_model_config* config) {
                       ASSERT_EQ(ruvi_client_igmp_config_set_enabled(config, true), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_igmp_config_set_rate(config, 10), HAL_ERROR_SUCCESS);
                   },
                   {0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0a,
                    0x00, 0x00}},
        // array32 of 6: configs mask 1 with the flag cleared, fields mask
        // 0xf; id 7, base 1, skew 0, shared 10.0.0.254, status 0.
        CommitCase{"CARP",
                   RUVI_COMPONENT_TYPE_CARP,
                   [](ruvi_client_model_config* config) {
                       ASSERT_EQ(ruvi_client_carp_config_set_enabled(config, true), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_carp_config_set_enabled(config, false), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_carp_config_set_virtual_host_id(config, 7), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_carp_config_set_advertisement_base(config, 1), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_carp_config_set_advertisement_skew(config, 0), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_carp_config_set_shared_address(config, Ip(10, 0, 0, 254)),
                                 HAL_ERROR_SUCCESS);
                   },
                   {0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0f,
                    0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x0a, 0x00, 0x00, 0xfe, 0x00, 0x00, 0x00, 0x00}},
        // array16 of 15: fields mask 0xa (host name, address); zero device
        // id at 32, "ab" at 40, "" at 44, 10.0.0.5 at 48 (after fill), the
        // other four addresses absent (family 0) at 56, 58, 60, 62.
        CommitCase{"BASE",
                   RUVI_COMPONENT_TYPE_BASE,
                   [](ruvi_client_model_config* config) {
                       ASSERT_EQ(ruvi_client_base_config_set_host_name(config, "ab"), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_base_config_set_address(config, Ip(10, 0, 0, 5)), HAL_ERROR_SUCCESS);
                   },
                   {0x00, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x20, 0x00, 0x00,
                    0x00, 0x28, 0x00, 0x2c, 0x00, 0x30, 0x00, 0x38, 0x00, 0x3a, 0x00, 0x3c, 0x00, 0x00, 0x00, 0x3e,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a',  'b',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x02, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // array16 of 10 (enabled; list at 22); list of one record at 26:
        // 319, 320, 3 addresses at 36: 10.0.0.11, .12 and the shared .10.
        CommitCase{"PTP_list",
                   RUVI_COMPONENT_TYPE_PTP,
                   [](ruvi_client_model_config* config) {
                       ASSERT_EQ(ruvi_client_ptp_config_set_enabled(config, true), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_ptp_config_add_device(config, 319, 320, Ip(10, 0, 0, 9)),
                                 HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_ptp_config_add_redundant_devices(
                                     config, 0, 0, Ip(10, 0, 0, 11), Ip(10, 0, 0, 12), Ip(10, 0, 0, 10)),
                                 HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_ptp_config_remove_devices(config, 0, 0, Ip(10, 0, 0, 9)),
                                 HAL_ERROR_SUCCESS);
                   },
                   {0x00, 0x0a, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x00, 0x01,
                    0x00, 0x1a, 0x00, 0x04, 0x01, 0x3f, 0x01, 0x40, 0x00, 0x03, 0x00, 0x24,
                    0x0a, 0x00, 0x00, 0x0b, 0x0a, 0x00, 0x00, 0x0c, 0x0a, 0x00, 0x00, 0x0a}},
        // array32 of 10 (fields mask 0x201: domain name, list; "" at 44; no
        // root; list at 46); list of one record at 50 (array32 of 2, no
        // fill): "b" at 60, "nsb" at 62, 10.0.0.8.
        CommitCase{"DNS_list",
                   RUVI_COMPONENT_TYPE_DNS,
                   [](ruvi_client_model_config* config) {
                       ASSERT_EQ(ruvi_client_dns_config_set_domain_name(config, nullptr), HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_dns_config_add_subdomain(config, "a", "ns", Ip(10, 0, 0, 7)),
                                 HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_dns_config_add_subdomain(config, "b", "nsb", Ip(10, 0, 0, 8)),
                                 HAL_ERROR_SUCCESS);
                       ASSERT_EQ(ruvi_client_dns_config_remove_subdomain_name(config, "a"), HAL_ERROR_SUCCESS);
                   },
                   {0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00,
                    0x2c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2e, 0x00,
                    0x00, 0x00, 0x01, 0x00, 0x32, 0x00, 0x02, 0x00, 0x3c, 0x00, 0x3e, 0x0a, 0x00, 0x00, 0x08,
                    'b',  0x00, 'n',  's',  'b',  0x00}}),
    [](const testing::TestParamInfo<CommitCase>& info) { return info.param.name; });

// --- Change sets: every setter ----------------------------------------------------------------

struct SetterCase {
    const char* name;
    ruvi_component_type_t type;
    std::function<hal_error(ruvi_client_model_config*)> set;
    ruvi_masks masks;
    std::function<bool(ruvi_device*)> holds;
};

void PrintTo(const SetterCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetterTest : public RuviClientTest, public testing::WithParamInterface<SetterCase> {};

TEST_P(SetterTest, MarksItsPartAndCarriesItsValue)
{
    const SetterCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvi_client_model_config* config = Open(c.type);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(c.set(config), HAL_ERROR_SUCCESS);
    const Bytes body = CommitAndReceive(config);
    Decoded decoded;
    ASSERT_NO_FATAL_FAILURE(Decode(c.type, body, &decoded));
    ASSERT_EQ(decoded.result, HAL_ERROR_SUCCESS);
    EXPECT_TRUE(MasksEqual(decoded.masks, c.masks))
        << decoded.masks.configs << " " << decoded.masks.statuses << " " << decoded.masks.fields;
    EXPECT_TRUE(c.holds(decoded.device));
}

const std::string kLongHostName = "appliance-with-a-rather-long-host-name";

INSTANTIATE_TEST_SUITE_P(
    Setters, SetterTest,
    testing::Values(
        SetterCase{"base_remote_access_on", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) { return ruvi_client_base_config_set_remote_access_enabled(c, true); },
                   {0x1, 0, 0},
                   [](ruvi_device* d) {
                       return ruvi_base_is_remote_access_enabled(ruvi_device_get_base(d)) != 0;
                   }},
        SetterCase{"base_remote_access_off_after_on", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) {
                       ruvi_client_base_config_set_remote_access_enabled(c, true);
                       return ruvi_client_base_config_set_remote_access_enabled(c, false);
                   },
                   {0x1, 0, 0},
                   [](ruvi_device* d) {
                       return ruvi_base_is_remote_access_enabled(ruvi_device_get_base(d)) == 0;
                   }},
        SetterCase{"base_host_name_cut_to_31", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) { return ruvi_client_base_config_set_host_name(c, kLongHostName.c_str()); },
                   {0, 0, 0x2},
                   [](ruvi_device* d) {
                       return std::string(ruvi_base_get_host_name(ruvi_device_get_base(d))) ==
                              kLongHostName.substr(0, 31);
                   }},
        SetterCase{"base_dns_domain_name", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) { return ruvi_client_base_config_set_dns_domain_name(c, "example.org"); }, {0, 0, 0x4},
                   [](ruvi_device* d) {
                       return std::string(ruvi_base_get_dns_domain_name(ruvi_device_get_base(d))) == "example.org";
                   }},
        SetterCase{"base_address", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) { return ruvi_client_base_config_set_address(c, Ip(10, 0, 0, 5)); }, {0, 0, 0x8},
                   [](ruvi_device* d) { return ruvi_base_get_address(ruvi_device_get_base(d)) == Ip(10, 0, 0, 5); }},
        SetterCase{"base_netmask", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) { return ruvi_client_base_config_set_netmask(c, Ip(255, 255, 0, 0)); }, {0, 0, 0x10},
                   [](ruvi_device* d) { return ruvi_base_get_netmask(ruvi_device_get_base(d)) == Ip(255, 255, 0, 0); }},
        SetterCase{"base_primary_dns_server", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) { return ruvi_client_base_config_set_primary_dns_server(c, Ip(10, 0, 0, 53)); },
                   {0, 0, 0x20},
                   [](ruvi_device* d) {
                       return ruvi_base_get_primary_dns_server(ruvi_device_get_base(d)) == Ip(10, 0, 0, 53);
                   }},
        SetterCase{"base_gateway", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) { return ruvi_client_base_config_set_gateway(c, Ip(10, 0, 0, 1)); }, {0, 0, 0x40},
                   [](ruvi_device* d) { return ruvi_base_get_gateway(ruvi_device_get_base(d)) == Ip(10, 0, 0, 1); }},
        SetterCase{"base_secondary_dns_server", RUVI_COMPONENT_TYPE_BASE,
                   [](auto* c) { return ruvi_client_base_config_set_secondary_dns_server(c, Ip(10, 0, 0, 54)); },
                   {0, 0, 0x100},
                   [](ruvi_device* d) {
                       return ruvi_base_get_secondary_dns_server(ruvi_device_get_base(d)) == Ip(10, 0, 0, 54);
                   }},
        SetterCase{"ptp_enabled", RUVI_COMPONENT_TYPE_PTP,
                   [](auto* c) { return ruvi_client_ptp_config_set_enabled(c, true); }, {0x1, 0, 0},
                   [](ruvi_device* d) { return ruvi_ptp_is_enabled(ruvi_device_get_ptp(d)) != 0; }},
        SetterCase{"ptp_preferred", RUVI_COMPONENT_TYPE_PTP,
                   [](auto* c) { return ruvi_client_ptp_config_set_preferred(c, true); }, {0x2, 0, 0},
                   [](ruvi_device* d) { return ruvi_ptp_is_preferred(ruvi_device_get_ptp(d)) != 0; }},
        SetterCase{"ptp_ext_word_clock", RUVI_COMPONENT_TYPE_PTP,
                   [](auto* c) { return ruvi_client_ptp_config_set_ext_word_clock_enabled(c, true); }, {0x4, 0, 0},
                   [](ruvi_device* d) { return ruvi_ptp_is_ext_word_clock_enabled(ruvi_device_get_ptp(d)) != 0; }},
        SetterCase{"ptp_redundant", RUVI_COMPONENT_TYPE_PTP,
                   [](auto* c) { return ruvi_client_ptp_config_set_redundant(c, true); }, {0x8, 0, 0},
                   [](ruvi_device* d) { return ruvi_ptp_is_redundant(ruvi_device_get_ptp(d)) != 0; }},
        SetterCase{"ptp_unicast_delay_requests", RUVI_COMPONENT_TYPE_PTP,
                   [](auto* c) { return ruvi_client_ptp_config_set_unicast_delay_requests_enabled(c, true); },
                   {0x10, 0, 0},
                   [](ruvi_device* d) {
                       return ruvi_ptp_is_unicast_delay_requests_enabled(ruvi_device_get_ptp(d)) != 0;
                   }},
        SetterCase{"ptp_unicast_port", RUVI_COMPONENT_TYPE_PTP,
                   [](auto* c) { return ruvi_client_ptp_config_set_unicast_port_enabled(c, true); }, {0x20, 0, 0},
                   [](ruvi_device* d) { return ruvi_ptp_is_unicast_port_enabled(ruvi_device_get_ptp(d)) != 0; }},
        SetterCase{"ptp_multicast_port", RUVI_COMPONENT_TYPE_PTP,
                   [](auto* c) { return ruvi_client_ptp_config_set_multicast_port_enabled(c, true); }, {0x40, 0, 0},
                   [](ruvi_device* d) { return ruvi_ptp_is_multicast_port_enabled(ruvi_device_get_ptp(d)) != 0; }},
        SetterCase{"dhcp_enabled", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_enabled(c, true); }, {0x1, 0, 0},
                   [](ruvi_device* d) { return ruvi_dhcp_is_enabled(ruvi_device_get_dhcp(d)) != 0; }},
        SetterCase{"dhcp_redundancy_mode", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_redundancy_mode(c, RUVI_REDUNDANCY_MODE_SLAVE); },
                   {0, 0, 0x1},
                   [](ruvi_device* d) {
                       return ruvi_dhcp_get_redundancy_mode(ruvi_device_get_dhcp(d)) == RUVI_REDUNDANCY_MODE_SLAVE;
                   }},
        SetterCase{"dhcp_local_port", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_local_port(c, 647); }, {0, 0, 0x2},
                   [](ruvi_device* d) { return ruvi_dhcp_get_local_port(ruvi_device_get_dhcp(d)) == 647; }},
        SetterCase{"dhcp_peer_address", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_peer_address(c, Ip(10, 0, 0, 3)); }, {0, 0, 0x4},
                   [](ruvi_device* d) {
                       return ruvi_dhcp_get_peer_address(ruvi_device_get_dhcp(d)) == Ip(10, 0, 0, 3);
                   }},
        SetterCase{"dhcp_subnet", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_subnet(c, Ip(10, 0, 0, 0)); }, {0, 0, 0x8},
                   [](ruvi_device* d) { return ruvi_dhcp_get_subnet(ruvi_device_get_dhcp(d)) == Ip(10, 0, 0, 0); }},
        SetterCase{"dhcp_netmask", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_netmask(c, Ip(255, 255, 255, 0)); }, {0, 0, 0x10},
                   [](ruvi_device* d) {
                       return ruvi_dhcp_get_netmask(ruvi_device_get_dhcp(d)) == Ip(255, 255, 255, 0);
                   }},
        SetterCase{"dhcp_dns_server", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_dns_server(c, Ip(10, 0, 0, 53)); }, {0, 0, 0x20},
                   [](ruvi_device* d) {
                       return ruvi_dhcp_get_dns_server(ruvi_device_get_dhcp(d)) == Ip(10, 0, 0, 53);
                   }},
        SetterCase{"dhcp_gateway", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_gateway(c, Ip(10, 0, 0, 1)); }, {0, 0, 0x40},
                   [](ruvi_device* d) { return ruvi_dhcp_get_gateway(ruvi_device_get_dhcp(d)) == Ip(10, 0, 0, 1); }},
        SetterCase{"dhcp_range_start", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_range_start(c, Ip(10, 0, 0, 100)); }, {0, 0, 0x80},
                   [](ruvi_device* d) {
                       return ruvi_dhcp_get_range_start(ruvi_device_get_dhcp(d)) == Ip(10, 0, 0, 100);
                   }},
        SetterCase{"dhcp_range_end", RUVI_COMPONENT_TYPE_DHCP,
                   [](auto* c) { return ruvi_client_dhcp_config_set_range_end(c, Ip(10, 0, 0, 200)); }, {0, 0, 0x100},
                   [](ruvi_device* d) {
                       return ruvi_dhcp_get_range_end(ruvi_device_get_dhcp(d)) == Ip(10, 0, 0, 200);
                   }},
        SetterCase{"dns_enabled", RUVI_COMPONENT_TYPE_DNS,
                   [](auto* c) { return ruvi_client_dns_config_set_enabled(c, true); }, {0x1, 0, 0},
                   [](ruvi_device* d) { return ruvi_dns_is_enabled(ruvi_device_get_dns(d)) != 0; }},
        SetterCase{"dns_redundant", RUVI_COMPONENT_TYPE_DNS,
                   [](auto* c) { return ruvi_client_dns_config_set_redundant(c, true); }, {0x2, 0, 0},
                   [](ruvi_device* d) { return ruvi_dns_is_redundant(ruvi_device_get_dns(d)) != 0; }},
        SetterCase{"dns_domain_name", RUVI_COMPONENT_TYPE_DNS,
                   [](auto* c) { return ruvi_client_dns_config_set_domain_name(c, "zone.example"); }, {0, 0, 0x1},
                   [](ruvi_device* d) {
                       return std::string(ruvi_dns_get_domain_name(ruvi_device_get_dns(d))) == "zone.example";
                   }},
        SetterCase{"dns_subnet", RUVI_COMPONENT_TYPE_DNS,
                   [](auto* c) { return ruvi_client_dns_config_set_subnet(c, Ip(10, 0, 0, 0)); }, {0, 0, 0x2},
                   [](ruvi_device* d) { return ruvi_dns_get_subnet(ruvi_device_get_dns(d)) == Ip(10, 0, 0, 0); }},
        SetterCase{"dns_netmask", RUVI_COMPONENT_TYPE_DNS,
                   [](auto* c) { return ruvi_client_dns_config_set_netmask(c, Ip(255, 255, 255, 0)); }, {0, 0, 0x4},
                   [](ruvi_device* d) { return ruvi_dns_get_netmask(ruvi_device_get_dns(d)) == Ip(255, 255, 255, 0); }},
        SetterCase{"dns_peer_address", RUVI_COMPONENT_TYPE_DNS,
                   [](auto* c) { return ruvi_client_dns_config_set_peer_address(c, Ip(10, 0, 0, 4)); }, {0, 0, 0x8},
                   [](ruvi_device* d) { return ruvi_dns_get_peer_address(ruvi_device_get_dns(d)) == Ip(10, 0, 0, 4); }},
        SetterCase{"dns_parent_address", RUVI_COMPONENT_TYPE_DNS,
                   [](auto* c) { return ruvi_client_dns_config_set_parent_address(c, Ip(10, 1, 0, 1)); }, {0, 0, 0x20},
                   [](ruvi_device* d) {
                       return ruvi_dns_get_parent_address(ruvi_device_get_dns(d)) == Ip(10, 1, 0, 1);
                   }},
        SetterCase{"dns_subdomain_root", RUVI_COMPONENT_TYPE_DNS,
                   [](auto* c) { return ruvi_client_dns_config_set_subdomain_root(c, "root.example"); },
                   {0, 0, 0x100},
                   [](ruvi_device* d) {
                       return std::string(ruvi_dns_get_subdomain_root(ruvi_device_get_dns(d))) == "root.example";
                   }},
        SetterCase{"igmp_enabled", RUVI_COMPONENT_TYPE_IGMP,
                   [](auto* c) { return ruvi_client_igmp_config_set_enabled(c, true); }, {0x1, 0, 0},
                   [](ruvi_device* d) { return ruvi_igmp_is_enabled(ruvi_device_get_igmp(d)) != 0; }},
        SetterCase{"igmp_version", RUVI_COMPONENT_TYPE_IGMP,
                   [](auto* c) { return ruvi_client_igmp_config_set_version(c, 3); }, {0, 0, 0x1},
                   [](ruvi_device* d) { return ruvi_igmp_get_version(ruvi_device_get_igmp(d)) == 3; }},
        SetterCase{"igmp_rate", RUVI_COMPONENT_TYPE_IGMP,
                   [](auto* c) { return ruvi_client_igmp_config_set_rate(c, 20); }, {0, 0, 0x2},
                   [](ruvi_device* d) { return ruvi_igmp_get_rate(ruvi_device_get_igmp(d)) == 20; }},
        SetterCase{"carp_enabled", RUVI_COMPONENT_TYPE_CARP,
                   [](auto* c) { return ruvi_client_carp_config_set_enabled(c, true); }, {0x1, 0, 0},
                   [](ruvi_device* d) { return ruvi_carp_is_enabled(ruvi_device_get_carp(d)) != 0; }},
        SetterCase{"carp_virtual_host_id", RUVI_COMPONENT_TYPE_CARP,
                   [](auto* c) { return ruvi_client_carp_config_set_virtual_host_id(c, 9); }, {0, 0, 0x1},
                   [](ruvi_device* d) { return ruvi_carp_get_virtual_host_id(ruvi_device_get_carp(d)) == 9; }},
        SetterCase{"carp_advertisement_base", RUVI_COMPONENT_TYPE_CARP,
                   [](auto* c) { return ruvi_client_carp_config_set_advertisement_base(c, 3); }, {0, 0, 0x2},
                   [](ruvi_device* d) { return ruvi_carp_get_advertisement_base(ruvi_device_get_carp(d)) == 3; }},
        SetterCase{"carp_advertisement_skew", RUVI_COMPONENT_TYPE_CARP,
                   [](auto* c) { return ruvi_client_carp_config_set_advertisement_skew(c, 4); }, {0, 0, 0x4},
                   [](ruvi_device* d) { return ruvi_carp_get_advertisement_skew(ruvi_device_get_carp(d)) == 4; }},
        SetterCase{"carp_shared_address", RUVI_COMPONENT_TYPE_CARP,
                   [](auto* c) { return ruvi_client_carp_config_set_shared_address(c, Ip(10, 0, 0, 250)); },
                   {0, 0, 0x8},
                   [](ruvi_device* d) {
                       return ruvi_carp_get_shared_address(ruvi_device_get_carp(d)) == Ip(10, 0, 0, 250);
                   }},
        SetterCase{"utils_ssh", RUVI_COMPONENT_TYPE_UTILS,
                   [](auto* c) { return ruvi_client_utils_config_set_ssh_enabled(c, true); }, {0x1, 0, 0},
                   [](ruvi_device* d) { return ruvi_utils_is_ssh_enabled(ruvi_device_get_utils(d)) != 0; }},
        SetterCase{"utils_telnet", RUVI_COMPONENT_TYPE_UTILS,
                   [](auto* c) { return ruvi_client_utils_config_set_telnet_enabled(c, true); }, {0x2, 0, 0},
                   [](ruvi_device* d) { return ruvi_utils_is_telnet_enabled(ruvi_device_get_utils(d)) != 0; }},
        SetterCase{"utils_tftp", RUVI_COMPONENT_TYPE_UTILS,
                   [](auto* c) { return ruvi_client_utils_config_set_tftp_enabled(c, true); }, {0x4, 0, 0},
                   [](ruvi_device* d) { return ruvi_utils_is_tftp_enabled(ruvi_device_get_utils(d)) != 0; }}),
    [](const testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

TEST_F(RuviClientTest, SettersOfAComponentNotOpenedChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvi_client_model_config* config = Open(RUVI_COMPONENT_TYPE_IGMP);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(ruvi_client_base_config_set_host_name(config, "x"), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(ruvi_client_ptp_config_set_enabled(config, true), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(ruvi_client_ptp_config_add_device(config, 319, 320, Ip(10, 0, 0, 9)), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(ruvi_client_dhcp_config_set_local_port(config, 1), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(ruvi_client_dns_config_add_subdomain(config, "a", nullptr, 0), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(ruvi_client_carp_config_set_virtual_host_id(config, 1), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(ruvi_client_utils_config_set_ssh_enabled(config, true), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(ruvi_client_model_config_get_components(config), 1u << RUVI_COMPONENT_TYPE_IGMP);
    const Bytes body = CommitAndReceive(config);
    EXPECT_EQ(ruvid_.requests().back().opcode, RUVIP_OPCODE_IGMP);
    Decoded decoded;
    ASSERT_NO_FATAL_FAILURE(Decode(RUVI_COMPONENT_TYPE_IGMP, body, &decoded));
    EXPECT_TRUE(MasksEqual(decoded.masks, ruvi_masks{0, 0, 0}));
}

TEST_F(RuviClientTest, SettersRefuseAMissingChangeSetOrText)
{
    EXPECT_EQ(ruvi_client_igmp_config_set_rate(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvi_client_dns_config_set_enabled(nullptr, true), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvi_client_model_config_commit(nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvi_client_model_config* config = Open(RUVI_COMPONENT_TYPE_BASE);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(ruvi_client_base_config_set_host_name(config, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvi_client_base_config_set_dns_domain_name(config, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvi_client_model_config_discard(config), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(ruvid_.requests().empty());
}

TEST_F(RuviClientTest, ChangeSetsNeedAConnection)
{
    ASSERT_NO_FATAL_FAILURE(CreateClient());
    ruvi_client_model_config* config = nullptr;
    EXPECT_EQ(ruvi_client_model_config_new_component(client_, RUVI_COMPONENT_TYPE_IGMP, &config),
              HAL_ERROR_INVALIDSTATE);
    ASSERT_EQ(ruvi_client_connect_local(client_), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ruvi_client_model_config_new_component(client_, RUVI_COMPONENT_TYPE_IGMP, &config),
              HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(config, nullptr);
    ASSERT_TRUE(PumpUntil([this] { return ruvi_client_get_state(client_) == ZERVA_CLIENT_STATE_CONNECTED; }));
    EXPECT_EQ(ruvi_client_model_config_new_component(client_, RUVI_COMPONENT_TYPE_UNKNOWN, &config),
              HAL_ERROR_INVALIDPARAMETER);
    ASSERT_EQ(ruvi_client_model_config_new_component(client_, RUVI_COMPONENT_TYPE_IGMP, &config), HAL_ERROR_SUCCESS);
    ruvi_client_model_config_discard(config);
}

TEST_F(RuviClientTest, DeviceComponentsCopyTheConfigurationPartsOnly)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvi_client_model_config* config = Open(RUVI_COMPONENT_TYPE_DHCP);
    ASSERT_NE(config, nullptr);
    const ruvi_device* mirror = ruvi_client_get_model(client_);
    EXPECT_EQ(ruvi_client_model_config_set_device_components(config, mirror,
                                                              (1u << RUVI_COMPONENT_TYPE_DHCP) |
                                                                  (1u << RUVI_COMPONENT_TYPE_IGMP)),
              HAL_ERROR_INVALIDDATA);
    ASSERT_EQ(ruvi_client_model_config_set_device_components(config, mirror, 1u << RUVI_COMPONENT_TYPE_DHCP),
              HAL_ERROR_SUCCESS);
    const Bytes body = CommitAndReceive(config);
    Decoded decoded;
    ASSERT_NO_FATAL_FAILURE(Decode(RUVI_COMPONENT_TYPE_DHCP, body, &decoded));
    EXPECT_TRUE(MasksEqual(decoded.masks, RUVI_COMPONENT_INFOS[RUVI_COMPONENT_TYPE_DHCP].config));
    const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(decoded.device);
    EXPECT_TRUE(ruvi_dhcp_is_enabled(dhcp));
    EXPECT_EQ(ruvi_dhcp_get_local_port(dhcp), 647);
    EXPECT_EQ(ruvi_dhcp_get_range_start(dhcp), Ip(10, 0, 0, 100));
    // The daemon's status is not the client's to send.
    EXPECT_EQ(ruvi_dhcp_get_daemon_status(dhcp), RUVI_DAEMON_STATUS_STOPPED);
}

// --- Change sets: lists ---------------------------------------------------------------------

struct ListCase {
    const char* name;
    ruvi_component_type_t type;
    // Runs against the change set and the filled mirror.
    std::function<void(ruvi_client_model_config*, ruvi_device*)> steps;
    std::function<void(ruvi_device*)> check;
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListTest : public RuviClientTest, public testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, BuildsTheListThatIsSent)
{
    const ListCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvi_client_model_config* config = Open(c.type);
    ASSERT_NE(config, nullptr);
    ASSERT_NO_FATAL_FAILURE(c.steps(config, ruvi_client_get_model(client_)));
    const Bytes body = CommitAndReceive(config);
    Decoded decoded;
    ASSERT_NO_FATAL_FAILURE(Decode(c.type, body, &decoded));
    ASSERT_EQ(decoded.result, HAL_ERROR_SUCCESS);
    c.check(decoded.device);
}

struct Peer {
    uint16_t event_port;
    uint16_t general_port;
    std::vector<uint32_t> addresses;
};

std::vector<Peer> PeersOf(ruvi_device* device)
{
    std::vector<Peer> peers;
    const ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    for (uint32_t i = 0; i < ruvi_ptp_num_unicast_devices(ptp); ++i) {
        const ruvi_ptp_unicast_device* entry = ruvi_ptp_unicast_device_at_index(ptp, i);
        Peer peer{ruvi_ptp_unicast_device_get_event_port(entry), ruvi_ptp_unicast_device_get_general_port(entry), {}};
        for (uint32_t j = 0; j < ruvi_ptp_unicast_device_num_addresses(entry); ++j)
            peer.addresses.push_back(ruvi_ptp_unicast_device_address_at_index(entry, j));
        peers.push_back(peer);
    }
    return peers;
}

std::string Describe(const std::vector<Peer>& peers)
{
    std::string text;
    for (const Peer& peer : peers) {
        text += "{" + std::to_string(peer.event_port) + "," + std::to_string(peer.general_port);
        for (uint32_t address : peer.addresses)
            text += "," + std::to_string(ntohl(address) & 0xff);
        text += "}";
    }
    return text;
}

std::vector<std::string> SubdomainNamesOf(ruvi_device* device)
{
    std::vector<std::string> names;
    const ruvi_dns* dns = ruvi_device_get_dns(device);
    for (uint32_t i = 0; i < ruvi_dns_num_subdomains(dns); ++i)
        names.push_back(ruvi_dns_subdomain_get_name(ruvi_dns_subdomain_at_index(dns, i)));
    return names;
}

// A device with room for more than the connection allows, to hand the change
// sets lists they must refuse or filter.
struct SourceDevice {
    ruvi_device* device = nullptr;
    explicit SourceDevice(uint16_t devices, uint16_t addresses, uint16_t subdomains)
    {
        ruvi_limits limits{};
        limits.max_ptp_unicast_devices = devices;
        limits.max_ptp_unicast_device_addresses = addresses;
        limits.max_dns_subdomains = subdomains;
        EXPECT_EQ(ruvi_device_new(nullptr, &limits, &device), HAL_ERROR_SUCCESS);
    }
    ~SourceDevice() { ruvi_device_delete(device); }
    void AddPeer(uint16_t event_port, uint16_t general_port, const std::vector<uint32_t>& addresses)
    {
        ruvi_ptp* ptp = ruvi_device_get_ptp(device);
        ruvi_ptp_unicast_device* entry = ruvi_ptp_unicast_device_at_index(ptp, ptp->num_unicast_devices);
        entry->event_port = event_port;
        entry->general_port = general_port;
        entry->num_addresses = static_cast<uint16_t>(addresses.size());
        for (size_t i = 0; i < addresses.size(); ++i)
            entry->addresses[i] = addresses[i];
        ptp->num_unicast_devices += 1;
    }
    void AddSubdomain(const char* name)
    {
        ruvi_dns* dns = ruvi_device_get_dns(device);
        ruvi_dns_subdomain* entry = &dns->subdomains[dns->num_subdomains];
        strncpy(entry->name, name, sizeof(entry->name) - 1);
        dns->num_subdomains += 1;
    }
};

INSTANTIATE_TEST_SUITE_P(
    Lists, ListTest,
    testing::Values(
        ListCase{"ptp_init_copies_the_mirror_and_marks_the_list", RUVI_COMPONENT_TYPE_PTP,
                 [](ruvi_client_model_config* config, ruvi_device* mirror) {
                     ASSERT_EQ(ruvi_client_ptp_config_init_unicast_devices(config, ruvi_device_get_ptp(mirror)),
                               HAL_ERROR_SUCCESS);
                 },
                 [](ruvi_device* d) { EXPECT_EQ(Describe(PeersOf(d)), "{319,320,9}"); }},
        ListCase{"ptp_init_skips_an_invalid_device_keeping_the_order", RUVI_COMPONENT_TYPE_PTP,
                 [](ruvi_client_model_config* config, ruvi_device*) {
                     SourceDevice source(4, 3, 1);
                     source.AddPeer(0, 0, {Ip(10, 0, 0, 1)});
                     source.AddPeer(400, 400, {Ip(10, 0, 0, 2)});
                     source.AddPeer(500, 501, {Ip(10, 0, 0, 3), Ip(10, 0, 0, 4)});
                     ASSERT_EQ(ruvi_client_ptp_config_init_unicast_devices(config, ruvi_device_get_ptp(source.device)),
                               HAL_ERROR_SUCCESS);
                 },
                 [](ruvi_device* d) { EXPECT_EQ(Describe(PeersOf(d)), "{319,320,1}{500,501,3,4}"); }},
        ListCase{"ptp_init_keeps_the_first_of_devices_sharing_an_endpoint", RUVI_COMPONENT_TYPE_PTP,
                 [](ruvi_client_model_config* config, ruvi_device*) {
                     SourceDevice source(4, 3, 1);
                     source.AddPeer(319, 320, {Ip(10, 0, 0, 1), Ip(10, 0, 0, 2)});
                     source.AddPeer(319, 320, {Ip(10, 0, 0, 2)});
                     source.AddPeer(319, 320, {Ip(10, 0, 0, 3)});
                     ASSERT_EQ(ruvi_client_ptp_config_init_unicast_devices(config, ruvi_device_get_ptp(source.device)),
                               HAL_ERROR_SUCCESS);
                 },
                 [](ruvi_device* d) { EXPECT_EQ(Describe(PeersOf(d)), "{319,320,1,2}{319,320,3}"); }},
        ListCase{"ptp_init_refuses_more_devices_than_the_limit", RUVI_COMPONENT_TYPE_PTP,
                 [](ruvi_client_model_config* config, ruvi_device*) {
                     SourceDevice source(6, 3, 1);
                     for (uint8_t i = 1; i <= 5; ++i)
                         source.AddPeer(static_cast<uint16_t>(1000 + i), 2000, {Ip(10, 0, 0, i)});
                     ASSERT_EQ(ruvi_client_ptp_config_add_device(config, 319, 320, Ip(10, 0, 0, 9)),
                               HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_ptp_config_init_unicast_devices(config, ruvi_device_get_ptp(source.device)),
                               HAL_ERROR_INVALIDDATA);
                 },
                 [](ruvi_device* d) { EXPECT_EQ(Describe(PeersOf(d)), "{319,320,9}"); }},
        ListCase{"ptp_init_refuses_a_device_with_too_many_addresses", RUVI_COMPONENT_TYPE_PTP,
                 [](ruvi_client_model_config* config, ruvi_device*) {
                     SourceDevice source(4, 5, 1);
                     source.AddPeer(319, 320, {Ip(10, 0, 0, 1)});
                     source.AddPeer(330, 331, {Ip(10, 0, 0, 2), Ip(10, 0, 0, 3), Ip(10, 0, 0, 4), Ip(10, 0, 0, 5)});
                     ASSERT_EQ(ruvi_client_ptp_config_add_device(config, 319, 320, Ip(10, 0, 0, 9)),
                               HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_ptp_config_init_unicast_devices(config, ruvi_device_get_ptp(source.device)),
                               HAL_ERROR_INVALIDDATA);
                 },
                 [](ruvi_device* d) { EXPECT_EQ(Describe(PeersOf(d)), "{319,320,9}"); }},
        ListCase{"ptp_add_refuses_bad_devices_and_a_full_list", RUVI_COMPONENT_TYPE_PTP,
                 [](ruvi_client_model_config* config, ruvi_device*) {
                     EXPECT_EQ(ruvi_client_ptp_config_add_device(config, 0, 0, Ip(10, 0, 0, 1)), HAL_ERROR_SUCCESS);
                     // The same endpoint again, ports given in full this time.
                     EXPECT_EQ(ruvi_client_ptp_config_add_device(config, 319, 320, Ip(10, 0, 0, 1)),
                               HAL_ERROR_INVALIDDATA);
                     EXPECT_EQ(ruvi_client_ptp_config_add_device(config, 400, 400, Ip(10, 0, 0, 2)),
                               HAL_ERROR_INVALIDDATA);
                     EXPECT_EQ(ruvi_client_ptp_config_add_device(config, 400, 401, 0), HAL_ERROR_INVALIDDATA);
                     uint32_t four[4] = {Ip(10, 0, 0, 5), Ip(10, 0, 0, 6), Ip(10, 0, 0, 7), Ip(10, 0, 0, 8)};
                     const ruvi_ptp_unicast_device too_wide{500, 501, 4, four};
                     EXPECT_EQ(ruvi_client_ptp_config_add_unicast_device(config, &too_wide), HAL_ERROR_INVALIDDATA);
                     EXPECT_EQ(ruvi_client_ptp_config_add_redundant_devices(config, 600, 601, Ip(10, 0, 0, 11),
                                                                            Ip(10, 0, 0, 12), Ip(10, 0, 0, 13)),
                               HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_ptp_config_add_device(config, 700, 701, Ip(10, 0, 0, 14)),
                               HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_ptp_config_add_device(config, 800, 801, Ip(10, 0, 0, 15)),
                               HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_ptp_config_add_device(config, 900, 901, Ip(10, 0, 0, 16)),
                               HAL_ERROR_NOBUFS);
                 },
                 [](ruvi_device* d) {
                     EXPECT_EQ(Describe(PeersOf(d)), "{319,320,1}{600,601,11,12,13}{700,701,14}{800,801,15}");
                 }},
        ListCase{"ptp_remove_with_default_ports_matches_319_and_320", RUVI_COMPONENT_TYPE_PTP,
                 [](ruvi_client_model_config* config, ruvi_device* mirror) {
                     EXPECT_EQ(ruvi_client_ptp_config_remove_devices(config, 0, 0, Ip(10, 0, 0, 9)),
                               HAL_ERROR_INVALIDSTATE);
                     ASSERT_EQ(ruvi_client_ptp_config_init_unicast_devices(config, ruvi_device_get_ptp(mirror)),
                               HAL_ERROR_SUCCESS);
                     ASSERT_EQ(ruvi_client_ptp_config_add_device(config, 700, 701, Ip(10, 0, 0, 9)),
                               HAL_ERROR_SUCCESS);
                     ASSERT_EQ(ruvi_client_ptp_config_add_device(config, 0, 0, Ip(10, 0, 0, 20)), HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_ptp_config_remove_devices(config, 0, 0, Ip(10, 0, 0, 9)),
                               HAL_ERROR_SUCCESS);
                 },
                 [](ruvi_device* d) { EXPECT_EQ(Describe(PeersOf(d)), "{700,701,9}{319,320,20}"); }},
        ListCase{"dns_init_copies_the_mirror_leaving_out_repeated_names", RUVI_COMPONENT_TYPE_DNS,
                 [](ruvi_client_model_config* config, ruvi_device*) {
                     SourceDevice source(1, 1, 4);
                     source.AddSubdomain("north");
                     source.AddSubdomain("south");
                     source.AddSubdomain("north");
                     ASSERT_EQ(ruvi_client_dns_config_init_subdomains(config, ruvi_device_get_dns(source.device)),
                               HAL_ERROR_SUCCESS);
                 },
                 [](ruvi_device* d) {
                     EXPECT_EQ(SubdomainNamesOf(d), (std::vector<std::string>{"north", "south"}));
                 }},
        ListCase{"dns_init_refuses_more_than_the_limit", RUVI_COMPONENT_TYPE_DNS,
                 [](ruvi_client_model_config* config, ruvi_device* mirror) {
                     SourceDevice source(1, 1, 6);
                     for (const char* name : {"a1", "a2", "a3", "a4", "a5"})
                         source.AddSubdomain(name);
                     ASSERT_EQ(ruvi_client_dns_config_init_subdomains(config, ruvi_device_get_dns(mirror)),
                               HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_dns_config_init_subdomains(config, ruvi_device_get_dns(source.device)),
                               HAL_ERROR_INVALIDDATA);
                 },
                 [](ruvi_device* d) { EXPECT_EQ(SubdomainNamesOf(d), std::vector<std::string>{"a"}); }},
        ListCase{"dns_add_refuses_a_listed_name_and_a_full_list", RUVI_COMPONENT_TYPE_DNS,
                 [](ruvi_client_model_config* config, ruvi_device* mirror) {
                     EXPECT_EQ(ruvi_client_dns_config_remove_subdomain_name(config, "a"), HAL_ERROR_INVALIDSTATE);
                     ASSERT_EQ(ruvi_client_dns_config_init_subdomains(config, ruvi_device_get_dns(mirror)),
                               HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_dns_config_add_subdomain(config, "a", "other", Ip(10, 0, 0, 1)),
                               HAL_ERROR_INVALIDDATA);
                     EXPECT_EQ(ruvi_client_dns_config_add_subdomain(config, "A", nullptr, Ip(10, 0, 0, 2)),
                               HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_dns_config_add_subdomain(config, "b", nullptr, 0), HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_dns_config_add_subdomain(config, "c", nullptr, 0), HAL_ERROR_SUCCESS);
                     EXPECT_EQ(ruvi_client_dns_config_add_subdomain(config, "d", nullptr, 0), HAL_ERROR_NOBUFS);
                     EXPECT_EQ(ruvi_client_dns_config_remove_subdomain_name(config, ""), HAL_ERROR_INVALIDPARAMETER);
                     EXPECT_EQ(ruvi_client_dns_config_remove_subdomain_name(config, nullptr),
                               HAL_ERROR_INVALIDPARAMETER);
                     EXPECT_EQ(ruvi_client_dns_config_remove_subdomain_name(config, "b"), HAL_ERROR_SUCCESS);
                 },
                 [](ruvi_device* d) {
                     EXPECT_EQ(SubdomainNamesOf(d), (std::vector<std::string>{"a", "A", "c"}));
                     EXPECT_STREQ(ruvi_dns_subdomain_get_nameserver_name(
                                      ruvi_dns_subdomain_at_index(ruvi_device_get_dns(d), 1)),
                                  "");
                 }}),
    [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST_F(RuviClientTest, RemovingPtpDevicesIsLoggedAndNeverPrinted)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvi_client_model_config* config = Open(RUVI_COMPONENT_TYPE_PTP);
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(ruvi_client_ptp_config_add_device(config, 0, 0, Ip(10, 0, 0, 1)), HAL_ERROR_SUCCESS);
    ASSERT_EQ(ruvi_client_ptp_config_add_device(config, 330, 331, Ip(10, 0, 0, 2)), HAL_ERROR_SUCCESS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ruvi_client_ptp_config_remove_devices(config, 330, 331, Ip(10, 0, 0, 2)), HAL_ERROR_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(env_.LogText().find("ruvi_client_ptp_config_remove_devices: Deleting device at index 1\n"),
              std::string::npos);
    ruvi_client_model_config_discard(config);
}

// --- Actions and model files ------------------------------------------------------------------

struct RequestCase {
    const char* name;
    std::function<hal_error(ruvi_client*, ruvi_client_request**)> send;
    uint16_t opcode;
    Bytes body;
    uint16_t answer_status;
};

void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestTest : public RuviClientTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, GoesOutAndCompletesWithTheDaemonsStatus)
{
    const RequestCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvid_.SetReply(c.opcode, {}, c.answer_status);
    ruvi_client_request* request = nullptr;
    ASSERT_EQ(c.send(client_, &request), HAL_ERROR_SUCCESS);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(ruvi_client_request_is_active(client_, request));
    ASSERT_TRUE(PumpUntil([this] { return !seen_.empty(); }));
    ASSERT_EQ(ruvid_.requests().size(), 1u);
    EXPECT_EQ(ruvid_.requests()[0].opcode, c.opcode);
    EXPECT_EQ(Hex(ruvid_.requests()[0].body), Hex(c.body));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].flags, RUVI_CLIENT_EVENT_REQUEST_COMPLETED);
    EXPECT_EQ(seen_[0].request, request);
    EXPECT_EQ(seen_[0].response_status, c.answer_status);
    EXPECT_FALSE(ruvi_client_request_is_active(client_, request));
    EXPECT_EQ(ruvi_client_cancel_request(client_, request), HAL_ERROR_INVALIDPARAMETER);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    testing::Values(
        RequestCase{"reset", [](ruvi_client* c, ruvi_client_request** r) { return ruvi_client_reset(c, r); }, 0x0200,
                    {}, 1},
        RequestCase{"yield", [](ruvi_client* c, ruvi_client_request** r) { return ruvi_client_yield(c, r); }, 0x0260,
                    {}, 258},
        // array16 of 2 slots, both names absent.
        RequestCase{"copy_running_to_startup",
                    [](ruvi_client* c, ruvi_client_request** r) {
                        return ruvi_client_copy_server_config(c, nullptr, nullptr, r);
                    },
                    0x0300,
                    {0x00, 0x02, 0x00, 0x00, 0x00, 0x00},
                    1},
        // "a.conf" at 6 and "b.conf" at 14, each with its fill byte.
        RequestCase{"copy_named_files",
                    [](ruvi_client* c, ruvi_client_request** r) {
                        return ruvi_client_copy_server_config(c, "a.conf", "b.conf", r);
                    },
                    0x0300,
                    {0x00, 0x02, 0x00, 0x06, 0x00, 0x0e, 'a', '.', 'c', 'o', 'n', 'f', 0x00, 0x00, 'b', '.', 'c', 'o',
                     'n', 'f', 0x00, 0x00},
                    1},
        // The name as source, no destination.
        RequestCase{"delete_file",
                    [](ruvi_client* c, ruvi_client_request** r) {
                        return ruvi_client_delete_server_config(c, "x.conf", r);
                    },
                    0x0301,
                    {0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 'x', '.', 'c', 'o', 'n', 'f', 0x00, 0x00},
                    257}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST_F(RuviClientTest, DeleteNeedsAName)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    EXPECT_EQ(ruvi_client_delete_server_config(client_, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvi_client_delete_server_config(client_, "", nullptr), HAL_ERROR_INVALIDPARAMETER);
    Pump();
    EXPECT_TRUE(ruvid_.requests().empty());
}

TEST_F(RuviClientTest, FullRequestTableRefusesTheNextRequest)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill(1));
    ruvid_.SetSilent(RUVIP_OPCODE_RESET);
    ruvi_client_request* first = nullptr;
    ASSERT_EQ(ruvi_client_reset(client_, &first), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ruvi_client_yield(client_, nullptr), HAL_ERROR_NOBUFS);
    ruvi_client_model_config* config = Open(RUVI_COMPONENT_TYPE_IGMP);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(ruvi_client_model_config_commit(config, nullptr), HAL_ERROR_NOBUFS);
    // A commit that never went out leaves nothing stale.
    EXPECT_EQ(ruvi_client_get_stale_flags(client_), 0u);

    ASSERT_EQ(ruvi_client_cancel_request(client_, first), HAL_ERROR_SUCCESS);
    EXPECT_FALSE(ruvi_client_request_is_active(client_, first));
    ASSERT_EQ(ruvi_client_yield(client_, nullptr), HAL_ERROR_SUCCESS);
    Pump();
    EXPECT_EQ(ruvid_.requests().size(), 2u);
}

TEST_F(RuviClientTest, CancelledRequestsAnswerIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndFill());
    ruvi_client_request* request = nullptr;
    ASSERT_EQ(ruvi_client_reset(client_, &request), HAL_ERROR_SUCCESS);
    ASSERT_EQ(ruvi_client_cancel_request(client_, request), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(PumpUntil([this] { return !ruvid_.requests().empty(); }));
    Pump();
    EXPECT_TRUE(seen_.empty());
}

}  // namespace
