// The ruvid program under test as its users meet it: the real binary runs as
// a child process in the test's own network namespace (it binds the fixed
// ports 8600 and 4141), on a veth interface rv0 (10.9.0.10/24, MAC
// 02:11:22:33:44:55, gateway 10.9.0.1, name servers 10.9.0.2 and 10.9.0.3),
// with its configuration, runtime, preset and bin directories in a stand-in
// host tree whose scripts record every call. Clients speak ruvip over real
// zgcp2 clients on loopback.
//
//   class MyTest : public RuvidDaemonTest {};
//   TEST_F(MyTest, Something) {
//       ASSERT_TRUE(StartDaemon());
//       RuvipClient* client = NewClient();
//       ASSERT_TRUE(client->Connect());
//       ...
//       ASSERT_TRUE(StopDaemon(SIGTERM, &status));
//   }
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "hal_env.h"
#include "hal_interface.h"
#include "host_script_harness.h"
#include "netns_fixture.h"
#include "ruvi_device.h"
#include "test_ruvi_support.h"
#include "zgcp2_client.h"
#include "zgcp2_message.h"

namespace ruvi_test {

// Long enough for a daemon built with sanitizers on a busy machine; only
// reached when something is broken.
constexpr std::chrono::milliseconds kDaemonPatience{30000};

// The daemon's fixed ports: requests from clients, and CARP.
constexpr uint16_t kRequestPort = 8600;
constexpr uint16_t kCarpPort = 4141;

// Where the build put the program (RUVI_BUILD_DIR is set by CTest).
std::string RuvidPath();
// The whole file, empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

// One UDP socket of this namespace, as /proc/thread-self/net/udp lists it.
struct udp_socket_row {
    uint32_t local_address = 0;  // as in_addr holds it (network order)
    uint16_t local_port = 0;
    uint64_t receive_queue = 0;  // bytes not yet read
    std::string inode;
};
// Every UDP socket of this namespace; none when the table cannot be read.
std::vector<udp_socket_row> UdpSockets();

// Whether every UDP socket bound to the port in this namespace has read all it
// was sent (/proc's receive queue column), so that a request that follows a
// flood is not dropped by a full socket buffer.
bool ReceiveQueuesEmpty(uint16_t port);

// One child process running ruvid. Standard output and error go to a file.
class DaemonProcess {
public:
    DaemonProcess() = default;
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;
    // A daemon still running is killed.
    ~DaemonProcess() = default;

    // Starts the program with these arguments and PATH; output collects
    // what it writes to standard output and error.
    ::testing::AssertionResult Start(const std::vector<std::string>& args, const std::string& path,
                                     const std::string& output);
    bool Running() { return process_.Running(); }
    pid_t pid() const { return process_.pid(); }
    ::testing::AssertionResult Signal(int signal_number) { return process_.Signal(signal_number); }
    // Waits for the end; status is the exit status, or 128 + the signal
    // number that ended it.
    ::testing::AssertionResult WaitForExit(int* status, std::chrono::milliseconds limit = kDaemonPatience)
    {
        return process_.WaitForExit(status, limit);
    }
    // Everything the program wrote to standard output and error so far.
    std::string Output() const { return process_.Output(); }

private:
    ChildProcess process_;
};

// One datagram the client received.
struct received_message {
    uint16_t opcode = 0;
    uint16_t status = 0;
    std::vector<uint8_t> packet;  // the whole datagram
};

void PrintTo(const received_message& message, std::ostream* os);

// A ruvip client: a zgcp2 client driven by polling, on a UDP socket of its
// own connected to 127.0.0.1:8600, sent from 127.0.0.1 or from the given
// loopback address (another address of 127/8 is a remote host to the daemon).
class RuvipClient {
public:
    explicit RuvipClient(const char* local_host = nullptr);
    ~RuvipClient();
    RuvipClient(const RuvipClient&) = delete;
    RuvipClient& operator=(const RuvipClient&) = delete;

    // Opens the connection; the limits of the response size the records
    // events are decoded into.
    ::testing::AssertionResult Connect();
    const ruvi_limits& limits() const { return limits_; }

    // A request whose body fill writes into the fresh request message
    // (already initialised with the opcode); waits for its response.
    ::testing::AssertionResult Exchange(uint16_t opcode, const std::function<hal_error(zgcp2_message*)>& fill,
                                        received_message* response);
    // The same in two steps, for a test that acts while the daemon works on
    // the request.
    ::testing::AssertionResult Send(uint16_t opcode, const std::function<hal_error(zgcp2_message*)>& fill);
    ::testing::AssertionResult AwaitResponse(received_message* response);
    // A component request with the data's masks and record.
    ::testing::AssertionResult SetComponent(const ruvi_component_data& data, received_message* response);
    // A component request that changes nothing: it reads the component.
    ::testing::AssertionResult Get(ruvi_component_type_t type, received_message* response);
    // COPY_SERVER_CONFIG or MOVE_SERVER_CONFIG; empty names are sent as absent.
    ::testing::AssertionResult ServerConfig(uint16_t opcode, const std::string& source,
                                            const std::string& destination, received_message* response);
    // A request whose body is these bytes, exactly.
    ::testing::AssertionResult SendBody(uint16_t opcode, const std::vector<uint8_t>& body,
                                        received_message* response);

    // Reads what has arrived, after giving the idle function its turn.
    void Pump();
    // Called on every pump: a test whose own thread also plays other peers
    // of the daemon serves them while it waits for the daemon.
    void SetIdle(std::function<void()> idle) { idle_ = std::move(idle); }
    // Pumps until cond holds; false when the limit passes first.
    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = kDaemonPatience);
    // Pumps until an event of the type arrives for which check holds (none:
    // any); events before it stay in events. False after the limit.
    bool WaitForEvent(ruvi_component_type_t type, const std::function<bool(ruvi_device*)>& check = nullptr);
    // Events of one component type received so far.
    std::vector<received_message> EventsOf(ruvi_component_type_t type) const;

    // The component in a response or event, decoded into a device made with
    // the client's limits; masks (when given) gets the masks it carried.
    ::testing::AssertionResult Decode(const received_message& message, ruvi_device* device,
                                      ruvi_masks* masks = nullptr) const;
    device_ptr NewDevice() const { return make_device(limits_); }

    std::deque<received_message> events;

private:
    static void OnEvent(zgcp2_client* client, zgcp2_client_event_info* info);
    ::testing::AssertionResult Open();

    std::string local_host_;
    hal_logger* log_ = nullptr;
    hal_env env_{};
    int socket_ = -1;
    zgcp2_client* client_ = nullptr;
    ruvi_limits limits_{};
    zgcp2_client_request* pending_ = nullptr;  // sent, not yet answered
    std::function<void()> idle_;
    bool have_response_ = false;
    received_message response_;
};

// The daemon, its stand-in host and its clients, in a namespace of the test's own.
class RuvidDaemonTest : public NetnsTest {
protected:
    static constexpr const char* kInterface = "rv0";

    void SetUp() override;
    void TearDown() override;

    // The arguments that point the daemon at the stand-in host: interface,
    // the four directories, the log file at level Debug.
    std::vector<std::string> HostArgs() const;
    // Starts ruvid with HostArgs() and extra, and waits until its request
    // socket is open.
    ::testing::AssertionResult StartDaemon(const std::vector<std::string>& extra = {});
    // Starts ruvid with exactly these arguments, waiting for nothing.
    ::testing::AssertionResult LaunchDaemon(const std::vector<std::string>& args);
    // Signals the daemon and waits for its end.
    ::testing::AssertionResult StopDaemon(int signal_number, int* status);
    // Runs ruvid with these arguments to its end.
    ::testing::AssertionResult RunDaemonToExit(const std::vector<std::string>& args, int* status);
    // Waits until the process has a socket bound to the UDP port in this namespace.
    ::testing::AssertionResult WaitForUdpPort(uint16_t port);

    // A connected client, its initial events already received and dropped;
    // sent from local_host when one is given.
    RuvipClient* ConnectedClient(const char* local_host = nullptr);
    // A client not yet connected, which serves idle_ while it waits.
    RuvipClient* NewClient();

    // Host calls without the polls that run on timers.
    std::vector<ScriptCall> HostCalls() const;
    std::string LogText() const;
    std::string PresetPath(const std::string& name) const { return host_.preset_dir() + "/" + name; }
    std::vector<std::string> PresetFiles() const;
    // A model file for the given interface selection holding the parts of
    // device that masks selects (one entry per component; none: every
    // configuration part).
    static void WriteModelFile(const std::string& path, const ruvi_device* device, const hal_interface_query& interface,
                               const ruvi_masks* masks = nullptr);
    // The model file at path: its device, masks and interface selection.
    static ::testing::AssertionResult ReadModelFile(const std::string& path, device_ptr* device,
                                                    hal_interface_query* interface);
    static std::string ReadFile(const std::string& path);
    static bool FileExists(const std::string& path);
    static hal_interface_query InterfaceNamed(const char* name);

    HostScriptHarness host_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::vector<std::unique_ptr<RuvipClient>> clients_;
    std::string log_path_;
    int starts_ = 0;
    // Work for the test's thread while it waits for the daemon's port and in
    // the waits of clients made by NewClient (none: nothing to do).
    std::function<void()> idle_;
};

// What a log holds of one statement that runs under the log limit: the lines
// it wrote (those holding text), and the lines it held back as its count
// lines ("<text>: N similar messages suppressed") report them.
struct statement_lines {
    size_t written = 0;
    size_t count_lines = 0;
    size_t counted = 0;
};
statement_lines LinesOf(const std::string& log, const std::string& text);

// Component data pointing at the device's record of the type, with masks.
ruvi_component_data DataFor(ruvi_device* device, ruvi_component_type_t type, ruvi_masks masks);

}  // namespace ruvi_test

// The daemon suites' own namespaces find the helpers above unqualified
// whichever sources are compiled before them into one object.
using namespace ruvi_test;
