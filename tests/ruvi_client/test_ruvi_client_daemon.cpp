// The client library against the real ruvid program: the mirror filled by the
// events that follow a Connect, a change committed by one client and seen by
// another, the running model copied to the start-up model, and the loss and
// return of the connection when the daemon stops and starts again.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi_client.h"
#include "ruvi_client_model_config.h"
#include "ruvi_device.h"
#include "ruvi_xml.h"
#include "ruvid_link_services.h"
#include "ruvid_program.h"

namespace ruvi_client_test {

// For a failure's message: what a counted event held.
void PrintTo(const ClientEvent& event, std::ostream* os)
{
    *os << "{flags 0x" << std::hex << event.flags << ", components 0x" << event.components_changed << ", stale 0x"
        << event.stale_flags_changed << std::dec << ", state " << event.state << "}";
}

namespace {

// The daemon's two local services answer it here, so that its link comes up
// once and stays up: no retry of the link reaches a client as a BASE change
// while a step is counted, and every event a client hears after the step is
// the step's.
class RuviClientDaemonTest : public ruvi_test::WithRuvidLinkServices<RuvidProgramTest> {
protected:
    // A client of the daemon hears that its link to both services is up:
    // from then on the link reports nothing more.
    ::testing::AssertionResult LinkUp()
    {
        DaemonClient* client = CompleteClient();
        if (PumpUntil([client] {
                const ruvi_device* model = ruvi_client_get_model(client->client());
                return model != nullptr &&
                       ruvi_base_get_voduzo_state(ruvi_device_get_base(model)) == RUVI_VODUZO_STATE_VODUZO_CONNECTED;
            }))
            return ::testing::AssertionSuccess();
        return services_.LinkNeverCameUp(Diagnostics());
    }

    // Everything the daemon owed its clients so far has reached them: it
    // sends each client one pending component per tick, so once a client
    // that connects now has the whole model, the others' events have been
    // sent, and one more pass takes them in.
    void Drain()
    {
        CompleteClient();
        bool first = true;
        PumpUntil([&first] {
            const bool done = !first;
            first = false;
            return done;
        });
    }

};

bool RequestDone(DaemonClient* client, ruvi_client_request* request)
{
    return !ruvi_client_request_is_active(client->client(), request);
}

uint16_t StatusOf(const DaemonClient* client, const ruvi_client_request* request)
{
    uint16_t status = 0;
    for (const ClientEvent& event : client->events)
        if ((event.flags & RUVI_CLIENT_EVENT_REQUEST_COMPLETED) && event.request == request)
            status = event.response_status;
    return status;
}

// Start-up counts no events of the link: it needs no services.
class RuviClientStartupTest : public RuvidProgramTest, public ::testing::WithParamInterface<int> {};

// Parameter: seconds the last host script of the daemon's start-up takes, so
// that the client's first attempt can meet a daemon not yet serving.
TEST_P(RuviClientStartupTest, EventsAfterConnectFillTheMirrorUntilNothingIsStale)
{
    if (GetParam() > 0)
        host_.SetSleep("stop_daemon.sh", GetParam(), "tftpd");
    ASSERT_TRUE(StartDaemon());
    DaemonClient* client = NewClient();
    ASSERT_TRUE(client->Connect());
    ASSERT_TRUE(PumpUntil([client] { return client->Complete(); })) << Diagnostics();

    // The daemon applies its model to the host before it serves requests:
    // on a slow machine the first attempt may time out and be reported as a
    // state change of its own before the attempt that connects.
    size_t connected = 0;
    while (connected < client->events.size() &&
           (client->events[connected].flags & RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED) == 0) {
        EXPECT_EQ(client->events[connected].flags, RUVI_CLIENT_EVENT_STATE_CHANGED);
        ++connected;
    }
    ASSERT_LT(connected, client->events.size());
    EXPECT_EQ(client->events[connected].flags,
              RUVI_CLIENT_EVENT_STATE_CHANGED | RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED);
    uint32_t cleared = 0;
    for (size_t i = connected + 1; i < client->events.size(); ++i) {
        EXPECT_EQ(cleared & client->events[i].stale_flags_changed, 0u) << "a stale bit cleared twice";
        cleared |= client->events[i].stale_flags_changed;
    }
    EXPECT_EQ(cleared, 0xffu);

    ruvi_device* model = ruvi_client_get_model(client->client());
    ASSERT_NE(model, nullptr);
    const ruvi_limits* limits = ruvi_device_get_limits(model);
    EXPECT_EQ(ruvi_limits_max_ptp_unicast_devices(limits), 102);
    EXPECT_EQ(ruvi_limits_max_ptp_unicast_device_addresses(limits), 3);
    EXPECT_EQ(ruvi_limits_max_dns_subdomains(limits), 40);
    const ruvi_base* base = ruvi_device_get_base(model);
    EXPECT_STREQ(ruvi_base_get_host_name(base), "ruvi-test");
    EXPECT_EQ(ruvi_base_get_address(base), htonl(0x0a09000a));
}

INSTANTIATE_TEST_SUITE_P(Startup, RuviClientStartupTest, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("ready_daemon") : std::string("slow_start_up");
                         });

TEST_F(RuviClientDaemonTest, ChangeCommittedByOneClientReachesAnother)
{
    ASSERT_TRUE(StartDaemon());
    ASSERT_TRUE(LinkUp());
    DaemonClient* writer = CompleteClient();
    DaemonClient* watcher = CompleteClient();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(ruvi_utils_is_telnet_enabled(ruvi_device_get_utils(ruvi_client_get_model(watcher->client()))), 0);
    watcher->events.clear();

    ruvi_client_model_config* config = nullptr;
    ASSERT_EQ(ruvi_client_model_config_new_component(writer->client(), RUVI_COMPONENT_TYPE_UTILS, &config),
              HAL_ERROR_SUCCESS);
    ASSERT_EQ(ruvi_client_utils_config_set_telnet_enabled(config, true), HAL_ERROR_SUCCESS);
    ruvi_client_request* request = nullptr;
    ASSERT_EQ(ruvi_client_model_config_commit(config, &request), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(PumpUntil([writer, request] { return RequestDone(writer, request); })) << Diagnostics();
    EXPECT_EQ(StatusOf(writer, request), 1);
    EXPECT_NE(ruvi_utils_is_telnet_enabled(ruvi_device_get_utils(ruvi_client_get_model(writer->client()))), 0);

    ASSERT_TRUE(PumpUntil([watcher] {
        return watcher->ModelHolds(
            [](const ruvi_device* model) { return ruvi_utils_is_telnet_enabled(ruvi_device_get_utils(model)) != 0; });
    })) << Diagnostics();
    // The change, and nothing else.
    Drain();
    const std::vector<ClientEvent>& events = watcher->events;
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0].flags, RUVI_CLIENT_EVENT_COMPONENTS_CHANGED);
    EXPECT_EQ(events[0].components_changed, 1u << RUVI_COMPONENT_TYPE_UTILS);
}

TEST_F(RuviClientDaemonTest, CopyStoresTheRunningModelAsTheStartupModel)
{
    ASSERT_TRUE(StartDaemon());
    DaemonClient* client = CompleteClient();
    ASSERT_FALSE(HasFailure());

    ruvi_client_model_config* config = nullptr;
    ASSERT_EQ(ruvi_client_model_config_new_component(client->client(), RUVI_COMPONENT_TYPE_IGMP, &config),
              HAL_ERROR_SUCCESS);
    ASSERT_EQ(ruvi_client_igmp_config_set_version(config, 2), HAL_ERROR_SUCCESS);
    ruvi_client_request* request = nullptr;
    ASSERT_EQ(ruvi_client_model_config_commit(config, &request), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(PumpUntil([client, request] { return RequestDone(client, request); })) << Diagnostics();

    ASSERT_TRUE(ReadWholeFile(PresetPath("startup.conf")).empty());
    ASSERT_EQ(ruvi_client_copy_server_config(client->client(), nullptr, nullptr, &request), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(PumpUntil([client, request] { return RequestDone(client, request); })) << Diagnostics();
    EXPECT_EQ(StatusOf(client, request), 1);

    const std::string startup = ReadWholeFile(PresetPath("startup.conf"));
    ASSERT_FALSE(startup.empty()) << Diagnostics();
    EXPECT_EQ(startup, ReadWholeFile(PresetPath("running.conf")));
    FILE* file = fopen(PresetPath("startup.conf").c_str(), "r");
    ASSERT_NE(file, nullptr);
    ruvi_device* stored = nullptr;
    EXPECT_EQ(ruvi_device_new_from_file(file, &stored), HAL_ERROR_SUCCESS);
    fclose(file);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(ruvi_igmp_get_version(ruvi_device_get_igmp(stored)), 2);
    ruvi_device_delete(stored);
}

TEST_F(RuviClientDaemonTest, ConnectionIsLostWithTheDaemonAndReturnsWithIt)
{
    ASSERT_TRUE(StartDaemon());
    ASSERT_TRUE(LinkUp());
    DaemonClient* client = CompleteClient();
    ASSERT_FALSE(HasFailure());
    client->events.clear();

    ASSERT_TRUE(StopDaemon());
    ASSERT_TRUE(PumpUntil([client] { return !client->Connected(); }));
    EXPECT_EQ(ruvi_client_get_state(client->client()), ZERVA_CLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(ruvi_client_get_model(client->client()), nullptr);
    EXPECT_EQ(ruvi_client_get_stale_flags(client->client()), 0u);
    const std::vector<ClientEvent>& events = client->events;
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0].flags & RUVI_CLIENT_EVENT_STATE_CHANGED, RUVI_CLIENT_EVENT_STATE_CHANGED);
    EXPECT_EQ(events[0].state, ZERVA_CLIENT_STATE_DISCONNECTED);

    ASSERT_TRUE(StartDaemon());
    ASSERT_TRUE(PumpUntil([client] { return client->Complete(); })) << Diagnostics();
    ruvi_device* model = ruvi_client_get_model(client->client());
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(ruvi_base_get_host_name(ruvi_device_get_base(model)), "ruvi-test");
}

}  // namespace
}  // namespace ruvi_client_test
