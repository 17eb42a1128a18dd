// ruvid's core and request server driven in-process: a network namespace with
// one veth interface (rv0, 10.9.0.10/24, MAC 02:11:22:33:44:55, gateway
// 10.9.0.1, name servers 10.9.0.2 and 10.9.0.3), a stand-in host of fake
// scripts, the real platform adapter, a real event loop on a clock that only
// moves while the loop would wait, and ruvip clients on plain UDP sockets that
// build and read the datagrams byte by byte.
//
// The namespace is needed because the daemon binds fixed ports (8600 for
// requests, 4141 for CARP notifications).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_loop_clock.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "host_script_harness.h"
#include "netns_fixture.h"
#include "ruvi_device.h"
#include "ruvid_core.h"
#include "ruvid_platform.h"
#include "ruvid_server.h"
#include "test_ruvi_support.h"

namespace ruvi_test {

// One received zgcp2 datagram with a version-2 head, fields in host order.
struct datagram {
    uint16_t version = 0;
    uint16_t size = 0;
    uint16_t seqnum = 0;
    uint16_t opcode = 0;
    uint16_t status = 0;
    uint16_t process_id = 0;
    std::vector<uint8_t> device_id;
    std::vector<uint8_t> body;
    std::vector<uint8_t> bytes;  // the whole datagram
};

void PrintTo(const datagram& message, std::ostream* os);

// Head bytes of a version-2 zgcp2 message, written field by field.
std::vector<uint8_t> head_bytes(uint16_t version, uint16_t size, uint16_t seqnum, uint16_t opcode, uint16_t status,
                                uint16_t process_id, const std::vector<uint8_t>& device_id);

// A ruvip client speaking from a UDP socket bound to bind_address. Received
// responses and events are kept apart in arrival order.
class ruvip_test_client {
public:
    ruvip_test_client(const char* bind_address, uint16_t process_id, uint16_t server_port);
    ~ruvip_test_client();
    ruvip_test_client(const ruvip_test_client&) = delete;
    ruvip_test_client& operator=(const ruvip_test_client&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::vector<uint8_t>& device_id() const { return device_id_; }
    uint16_t process_id() const { return process_id_; }

    // A request of head version 0x1100 with this client's instance id; returns
    // its sequence number.
    uint16_t Send(uint16_t opcode, const std::vector<uint8_t>& body, uint16_t version = 0x1100);
    void SendRaw(const std::vector<uint8_t>& bytes);
    // Reads every datagram waiting on the socket.
    void Poll();

    std::deque<datagram> responses;
    std::deque<datagram> events;

private:
    int fd_ = -1;
    uint16_t process_id_;
    uint16_t server_port_;
    uint16_t next_seqnum_ = 0x4000;
    std::vector<uint8_t> device_id_;
};

// The body a codec-built component request carries (the codec is not what
// these tests examine; golden bytes are spelled out where the wire matters).
std::vector<uint8_t> component_body(const ruvi_component_data* data);
std::vector<uint8_t> server_config_body(const char* source, const char* destination);
// Decodes a component datagram into the device's record of its type; the
// masks the body carries are returned.
::testing::AssertionResult decode_component(const datagram& message, ruvi_device* device, ruvi_masks* masks);

class DaemonTest : public NetnsTest {
protected:
    static constexpr const char* kInterface = "rv0";
    static constexpr uint16_t kPort = RUVID_SERVER_DEFAULT_PORT;

    void SetUp() override;
    void TearDown() override;

    // Creates, initialises, loads the start-up file and activates, as the
    // program does; then runs the loop until nothing is pending.
    void StartDaemon();
    // Only ruvid_core_new and ruvid_core_initialise.
    void CreateDaemon();
    // Deactivates, terminates and deletes.
    void StopDaemon();
    // No component is applied to the host: for tests about the protocol and
    // the files, where the host's scripts are not the subject.
    void MakeAllPassive();

    // One pass that waits at most 1 ms of loop time.
    void RunOnce();
    // Passes until cond holds (checked before every pass); false after limit passes.
    bool RunUntil(const std::function<bool()>& cond, int limit = 5000);
    // Passes until no client has pending components for a few passes in a row,
    // then every client reads its socket.
    void Settle();

    // Clients belong to the fixture and live until the test ends.
    ruvip_test_client* NewClient(const char* bind_address = "127.0.0.1", uint16_t process_id = 1);
    // Connect and wait for the response and the eight initial events, which
    // are then dropped.
    ruvip_test_client* Connected(const char* bind_address = "127.0.0.1", uint16_t process_id = 1);
    // Sends a request and runs the loop until its response arrives.
    ::testing::AssertionResult Exchange(ruvip_test_client* client, uint16_t opcode, const std::vector<uint8_t>& body,
                                        datagram* response);
    void Poll(ruvip_test_client* client);

    ruvi_device* model() { return ruvid_core_get_model(core_); }
    ruvi_base* base() { return ruvi_device_get_base(model()); }
    ruvid_server* server() { return ruvid_core_get_server(core_); }

    std::string PresetPath(const std::string& name) const { return host_.preset_dir() + "/" + name; }
    static std::string ReadFile(const std::string& path);
    static void WriteFile(const std::string& path, const std::string& text);
    static bool FileExists(const std::string& path);
    // Names of the files in the preset directory.
    std::vector<std::string> PresetFiles() const;
    bool LogHas(const std::string& text);

    // A model file holding device for the interface selection given.
    void WriteModelFile(const std::string& path, ruvi_device* device, const hal_interface_query* interface);
    hal_interface_query DaemonInterface() const;

    std::vector<ScriptCall> TakeCalls()
    {
        std::vector<ScriptCall> calls = host_.Calls();
        host_.ClearCalls();
        return calls;
    }

    HostScriptHarness host_;
    log_capture log_;
    // Moves only when the loop would wait, by the whole wait: every pass is
    // decided by what is queued, never by how fast the host is.
    fake_loop_clock::Clock clock_{5000 * fake_loop_clock::kSecond};
    hal_event_loop* loop_ = nullptr;
    hal_env* env_ = nullptr;
    ruvid_server_config server_config_{};
    ruvid_platform_config platform_config_{};
    ruvid_core_config config_{};
    ruvid_core* core_ = nullptr;
    std::vector<std::unique_ptr<ruvip_test_client>> clients_;
    std::string saved_path_;
    std::vector<std::string> log_lines_;
};

}  // namespace ruvi_test
