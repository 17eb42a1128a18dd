// The ruvid program's administrative and refused requests, end to end: saved
// model files (presets) copied, moved and deleted in the preset directory
// only, and malformed or unwelcome datagrams, which are answered or dropped
// while the daemon keeps serving.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hal_socket.h"
#include "ruvip.h"
#include "test_ruvid_daemon_support.h"

namespace ruvi_test {
namespace {

// Runs a real daemon and checks its preset file requests and its handling of bad input. Both tests
// connect a client and use EnableIgmp to put a recognisable rate, 90 or 77, into the running model
// for later checks to look for. The preset test then walks a table of copies and moves in which
// each step starts from the files the previous one left. The bad input test sends raw datagrams
// from a socket that never connected, then refused requests from the connected client, and at the
// end reads the model back to see that nothing changed.
void EnableIgmp(RuvipClient* client, uint16_t rate)
{
    device_ptr request = client->NewDevice();
    ruvi_igmp* igmp = ruvi_device_get_igmp(request.get());
    igmp->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    igmp->version = 2;
    igmp->rate = rate;
    received_message response;
    ASSERT_TRUE(client->SetComponent(
        DataFor(request.get(), RUVI_COMPONENT_TYPE_IGMP, {RUVI_IGMP_CONFIG_ENABLED, 0, RUVI_IGMP_FIELD_RATE}),
        &response));
    ASSERT_EQ(response.status, ZGCP2_SC_RESPONSE);
    // The status the change brings is saved too, before it is announced.
    ASSERT_TRUE(client->WaitForEvent(RUVI_COMPONENT_TYPE_IGMP, [](ruvi_device* device) {
        // The callers depend on this wait: the preset test reads running.conf straight afterwards
        // and compares copies with that text, so a save still to come would change the file under
        // it.
        return ruvi_device_get_igmp(device)->daemon_status == RUVI_DAEMON_STATUS_RUNNING;
    }));
}

// One request on the preset directory and what it holds afterwards.
struct preset_step {
    const char* what;
    uint16_t opcode;
    // An empty source means the running model in a copy, but the start-up model in a move.
    const char* source;
    // An empty destination means startup.conf in a copy and deletion in a move, so a move with
    // both names empty deletes the start-up model.
    const char* destination;
    uint16_t status;
    // The whole directory listing in alphabetical order, so a stray file fails the step as surely
    // as a missing one.
    std::vector<std::string> files_after;
    const char* same_as_running;  // a file that must now hold the running model's text, or null
};

class RuvidPresetTest : public RuvidDaemonTest {};

TEST_F(RuvidPresetTest, CopyMoveAndDeleteStayInThePresetDirectory)
{
    // The order of the rows matters: studio.conf from the second is renamed to live.conf by the
    // third, copied to backup.conf by the fourth and deleted by the fifth. A refused row repeats
    // the list of the row before it.
    const std::vector<preset_step> steps = {
        {"copy the running model to the start-up model", RUVIP_OPCODE_COPY_SERVER_CONFIG, "", "", ZGCP2_SC_RESPONSE,
         {"running.conf", "startup.conf"}, "startup.conf"},
        {"copy the running model to a named preset", RUVIP_OPCODE_COPY_SERVER_CONFIG, "", "studio.conf",
         ZGCP2_SC_RESPONSE, {"running.conf", "startup.conf", "studio.conf"}, "studio.conf"},
        {"rename a preset", RUVIP_OPCODE_MOVE_SERVER_CONFIG, "studio.conf", "live.conf", ZGCP2_SC_RESPONSE,
         {"live.conf", "running.conf", "startup.conf"}, "live.conf"},
        {"copy one preset to another", RUVIP_OPCODE_COPY_SERVER_CONFIG, "live.conf", "backup.conf",
         ZGCP2_SC_RESPONSE, {"backup.conf", "live.conf", "running.conf", "startup.conf"}, "backup.conf"},
        {"move to nothing deletes", RUVIP_OPCODE_MOVE_SERVER_CONFIG, "live.conf", "", ZGCP2_SC_RESPONSE,
         {"backup.conf", "running.conf", "startup.conf"}, nullptr},
        {"a destination outside the directory is refused", RUVIP_OPCODE_COPY_SERVER_CONFIG, "", "../escape.conf",
         RUVIP_STATUS_SYSTEM, {"backup.conf", "running.conf", "startup.conf"}, nullptr},
        {"a source outside the directory is refused", RUVIP_OPCODE_MOVE_SERVER_CONFIG, "../config/start_daemon.sh",
         "stolen.conf", RUVIP_STATUS_SYSTEM, {"backup.conf", "running.conf", "startup.conf"}, nullptr},
        {"dot-dot alone is refused", RUVIP_OPCODE_MOVE_SERVER_CONFIG, "..", "", RUVIP_STATUS_SYSTEM,
         {"backup.conf", "running.conf", "startup.conf"}, nullptr},
        {"a missing source is an error", RUVIP_OPCODE_COPY_SERVER_CONFIG, "missing.conf", "other.conf",
         RUVIP_STATUS_SYSTEM, {"backup.conf", "running.conf", "startup.conf"}, nullptr},
        {"move with no names deletes the start-up model", RUVIP_OPCODE_MOVE_SERVER_CONFIG, "", "",
         ZGCP2_SC_RESPONSE, {"backup.conf", "running.conf"}, nullptr},
    };

    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = ConnectedClient();
    EnableIgmp(client, 90);
    ASSERT_EQ(PresetFiles(), (std::vector<std::string>{"running.conf"}));
    // Read once, because no step changes the model itself: every copy, even a copy of a copy, must
    // still equal this text.
    const std::string running = ReadFile(PresetPath("running.conf"));
    // Without this check the comparisons below could pass on a text that lacks the configured
    // rate.
    ASSERT_NE(running.find("<rate>90</rate>"), std::string::npos) << running;

    for (const preset_step& step : steps) {
        SCOPED_TRACE(step.what);
        received_message response;
        // True for refused steps too, since a refusal is also an answer; the status tells them
        // apart.
        ASSERT_TRUE(client->ServerConfig(step.opcode, step.source, step.destination, &response));
        EXPECT_EQ(response.status, step.status) << ::testing::PrintToString(response);
        EXPECT_EQ(PresetFiles(), step.files_after);
        if (step.same_as_running != nullptr) {
            EXPECT_EQ(ReadFile(PresetPath(step.same_as_running)), running);
        }
    }
    // The preset listing cannot show a file written elsewhere, so the place outside it is checked
    // by itself.
    EXPECT_FALSE(FileExists(host_.root() + "/escape.conf"));
    EXPECT_FALSE(FileExists(host_.preset_dir() + "/stolen.conf"));
    // A move removes its source when it succeeds, so the script named by the refused move must
    // still be there.
    EXPECT_TRUE(FileExists(host_.config_dir() + "/start_daemon.sh"));
    EXPECT_TRUE(daemon_->Running());
}

// Raw datagrams from a socket that never connected: whatever the daemon
// answers, it keeps serving.
struct raw_datagram_case {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Builds a 20-byte head: six 16-bit fields, high byte first, then eight fixed bytes. A version of
// 0x1100 becomes 0x11, 0x00. The size is written as given and not computed, which lets a caller
// claim more than it sends.
std::vector<uint8_t> Head2(uint16_t version, uint16_t size, uint16_t seqnum, uint16_t opcode, uint16_t status)
{
    std::vector<uint8_t> bytes;
    for (uint16_t field : {version, size, seqnum, opcode, status, uint16_t{0x0042}}) {
        bytes.push_back(static_cast<uint8_t>(field >> 8));
        bytes.push_back(static_cast<uint8_t>(field & 0xFF));
    }
    for (uint8_t byte : {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01})
        bytes.push_back(byte);
    return bytes;
}

std::vector<raw_datagram_case> RawDatagrams()
{
    // Claims 200 bytes while only the 20 of the head are sent.
    std::vector<uint8_t> claims_more = Head2(0x1100, 200, 1, RUVIP_OPCODE_BASE, ZGCP2_SC_REQUEST);
    // The size is honest, 20 for the head plus the 6 added below, so the missing Connect is what
    // sets this case apart.
    std::vector<uint8_t> unconnected = Head2(0x1100, 26, 2, RUVIP_OPCODE_IGMP, ZGCP2_SC_REQUEST);
    for (uint8_t byte : {0x00, 0x02, 0x00, 0x01, 0x00, 0x01})
        unconnected.push_back(byte);
    std::vector<uint8_t> old_version = Head2(0x0100, 20, 3, RUVIP_OPCODE_CONNECT, ZGCP2_SC_REQUEST);
    std::vector<uint8_t> event_status = Head2(0x1100, 20, 4, RUVIP_OPCODE_CONNECT, ZGCP2_SC_EVENT);
    std::vector<uint8_t> huge_size = Head2(0x1100, 0xFFFF, 5, RUVIP_OPCODE_DNS, ZGCP2_SC_REQUEST);
    return {
        {"empty", {}},
        {"one byte", {0x11}},
        {"shorter than a head", {0x11, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01, 0x00}},
        {"size field larger than the datagram", claims_more},
        {"size field 65535", huge_size},
        {"component request without Connect", unconnected},
        {"Connect of an unsupported version", old_version},
        {"Connect marked as an event", event_status},
        {"a whole packet of ones", std::vector<uint8_t>(ZGCP2_MAX_PACKET_SIZE, 0xFF)},
    };
}

// Requests of a connected client that the daemon must refuse.
struct refused_request_case {
    const char* name;
    uint16_t opcode;
    std::vector<uint8_t> body;
    uint16_t status;
};

// Each row expects an exact status, unlike the raw datagrams, whose answers are not looked at.
std::vector<refused_request_case> RefusedRequests()
{
    return {
        {"component list count past the body", RUVIP_OPCODE_IGMP, {0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00},
         RUVIP_STATUS_INVALIDDATA},
        {"component body of one byte", RUVIP_OPCODE_BASE, {0x00}, RUVIP_STATUS_INVALIDDATA},
        {"preset name outside the body", RUVIP_OPCODE_COPY_SERVER_CONFIG, {0x00, 0x02, 0x7F, 0xF0, 0x00, 0x00},
         RUVIP_STATUS_SYSTEM},
        {"unknown opcode", 0x0250, {}, ZGCP2_SC_UNRECOGNISED_OPCODE},
        {"opcode past the last component", 0x0190, {}, ZGCP2_SC_UNRECOGNISED_OPCODE},
        {"yield without CARP master", RUVIP_OPCODE_YIELD, {}, RUVIP_STATUS_INVALIDSTATE},
    };
}

class RuvidBadInputTest : public RuvidDaemonTest {};

TEST_F(RuvidBadInputTest, NeverStopsTheDaemon)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = ConnectedClient();
    EnableIgmp(client, 77);

    hal_socket raw = -1;
    hal_sockaddr any;
    // Port 0 lets the system pick a free port, so the test cannot collide with one in use.
    hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
    ASSERT_EQ(hal_socket_bind_datagram(&raw, &any), HAL_ERROR_SUCCESS);
    hal_sockaddr daemon;
    hal_sockaddr_init_loopback(&daemon, HAL_AF_INET, 8600);
    for (const raw_datagram_case& c : RawDatagrams()) {
        SCOPED_TRACE(c.name);
        // An empty vector may return a null data pointer, so the empty datagram is sent from this
        // byte with length 0.
        uint8_t nothing = 0;
        size_t length = c.bytes.size();
        EXPECT_EQ(hal_socket_sendto(raw, c.bytes.empty() ? &nothing : c.bytes.data(), &length, &daemon),
                  HAL_ERROR_SUCCESS);
        // The daemon's answer to a legitimate request shows it got past the datagram.
        received_message alive;
        ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &alive));
        EXPECT_EQ(alive.status, ZGCP2_SC_RESPONSE);
    }
    hal_socket_close(&raw);

    for (const refused_request_case& c : RefusedRequests()) {
        SCOPED_TRACE(c.name);
        received_message response;
        // The refusal must come back as an answer; a request dropped in silence fails here.
        ASSERT_TRUE(client->SendBody(c.opcode, c.body, &response));
        EXPECT_EQ(response.status, c.status) << ::testing::PrintToString(response);
    }

    // Status parts are the daemon's own: a client naming one changes nothing.
    device_ptr forged = client->NewDevice();
    // Differs from the running status the daemon reports, so the last check would notice if it
    // were taken over.
    ruvi_device_get_igmp(forged.get())->daemon_status = RUVI_DAEMON_STATUS_SYSTEM_ERROR;
    received_message refused;
    ASSERT_TRUE(client->SetComponent(
        DataFor(forged.get(), RUVI_COMPONENT_TYPE_IGMP, {0, 0, RUVI_IGMP_FIELD_DAEMON_STATUS}), &refused));
    EXPECT_EQ(refused.status, RUVIP_STATUS_INVALIDDATA);

    received_message igmp;
    ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_IGMP, &igmp));
    device_ptr model = client->NewDevice();
    ASSERT_TRUE(client->Decode(igmp, model.get()));
    // The rate set at the start has outlived every datagram and refused request above.
    EXPECT_EQ(ruvi_device_get_igmp(model.get())->rate, 77);
    EXPECT_EQ(ruvi_device_get_igmp(model.get())->daemon_status, RUVI_DAEMON_STATUS_RUNNING);

    // A newcomer is still welcome.
    clients_.push_back(std::make_unique<RuvipClient>());
    // Connects only now, so it shows that new clients are accepted after all the bad input, not
    // just that the old connection survived.
    EXPECT_TRUE(clients_.back()->Connect());
    EXPECT_TRUE(daemon_->Running());
}

}  // namespace
}  // namespace ruvi_test
