// The process, client and fixture helpers of the ruvid program tests.
#include "test_ruvid_daemon_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "hal_log.h"
#include "hal_socket.h"
#include "ruvi_xml.h"
#include "ruvip.h"

namespace ruvi_test {
namespace {

// One value serves the request header, the body of the Connect request and the keepalives, so all
// of them name the same version.
constexpr uint16_t kRequestVersion = 0x1100;
// Upper bound on requests the client can have allocated at once. Paths that give up on a request
// cancel it, or later sends would run out of slots.
constexpr uint32_t kRequestSlots = 4;
constexpr std::chrono::milliseconds kNap{10};
// Bounds a single wait in Pump, so that the idle callback and the awaited condition get their turn
// even while nothing arrives.
constexpr hal_utime kPumpWait = {0, 20000};
constexpr hal_utime kKeepaliveInterval = {2, 0};
// The tests decide when the daemon is gone; the client never gives up first.
constexpr hal_utime kKeepaliveTimeout = {600, 0};

using clock_type = std::chrono::steady_clock;

// Pads to four digits, so 0x5 becomes "0x0005". Six characters and the terminator are the longest
// result, which fits the buffer.
std::string Hex(uint16_t value)
{
    char text[8];
    snprintf(text, sizeof(text), "0x%04x", value);
    return text;
}

}  // namespace

// Gives an empty string when the variable is unset, which DaemonProcess::Start turns into a
// readable failure. A build directory of /b gives /b/ruvid/ruvid.
std::string RuvidPath()
{
    const char* build = getenv("RUVI_BUILD_DIR");
    return build != nullptr ? std::string(build) + "/ruvid/ruvid" : std::string();
}

// ---- DaemonProcess ----

::testing::AssertionResult DaemonProcess::Start(const std::vector<std::string>& args, const std::string& path,
                                                const std::string& output)
{
    const std::string program = RuvidPath();
    if (program.empty())
        return ::testing::AssertionFailure() << "RUVI_BUILD_DIR is not set: run the tests through ctest";
    return process_.Start(program, args, path, output);
}

// ---- RuvipClient ----

void PrintTo(const received_message& message, std::ostream* os)
{
    *os << "{opcode " << Hex(message.opcode) << " (" << ruvip_opcode_to_string(message.opcode) << "), status "
        << message.status << " (" << ruvip_status_to_string(message.status) << "), " << message.packet.size()
        << " bytes}";
}

// Opens nothing yet: the socket and the protocol client come with the first Open. A null
// local_host is kept as an empty string, which Open takes as leaving the source address to the
// system.
RuvipClient::RuvipClient(const char* local_host) : local_host_(local_host != nullptr ? local_host : "")
{
    log_ = hal_log_new();
    env_.log = log_;
    env_.events = nullptr;
    env_.refcount = 1;
}

RuvipClient::~RuvipClient()
{
    // The client goes first, because it was set up with the socket and, through env_, with the
    // log.
    zgcp2_client_delete(client_);
    hal_socket_close(&socket_);
    hal_log_delete(log_);
}

// Library callback that sorts incoming messages: a response lands in response_ for AwaitResponse,
// an event is queued for WaitForEvent and EventsOf. It is static, so the object is found through
// the context set in Open.
void RuvipClient::OnEvent(zgcp2_client* client, zgcp2_client_event_info* info)
{
    auto* self = static_cast<RuvipClient*>(zgcp2_client_get_context(client));
    if (info->message == nullptr || (info->flags & (ZGCP2_CLIENT_EVENT_RESPONSE | ZGCP2_CLIENT_EVENT_EVENT)) == 0)
        return;
    received_message message;
    message.opcode = zgcp2_message_get_opcode(info->message);
    message.status = zgcp2_message_get_status(info->message);
    const uint8_t* packet = zgcp2_message_get_const_packet(info->message);
    // The bytes are copied, so the stored message stays usable after the callback has returned and
    // the library's message is gone.
    message.packet.assign(packet, packet + zgcp2_message_get_size(info->message));
    if ((info->flags & ZGCP2_CLIENT_EVENT_RESPONSE) != 0) {
        // Room for one response only: a later one overwrites it. Tests therefore keep to one
        // request in flight, Send followed by AwaitResponse.
        self->response_ = message;
        self->have_response_ = true;
    } else {
        // Appended in order of arrival. WaitForEvent walks the vector by index and depends on it
        // only growing while it waits.
        self->events.push_back(message);
    }
}

::testing::AssertionResult RuvipClient::Open()
{
    // Send comes through here for every request, so an existing client is kept and the same socket
    // goes on being used.
    if (client_ != nullptr)
        return ::testing::AssertionSuccess();
    hal_sockaddr server;
    hal_sockaddr_init_loopback(&server, HAL_AF_INET, kRequestPort);
    hal_error opened = HAL_ERROR_SUCCESS;
    if (local_host_.empty()) {
        opened = hal_socket_connect_datagram(&socket_, &server);
    } else {
        // Binding has to come before connecting, or the system would pick the source address
        // itself. Port 0 leaves the port to the system. Each step runs only if the one before
        // succeeded.
        hal_sockaddr local;
        opened = hal_sockaddr_init(&local, HAL_AF_INET, local_host_.c_str(), 0);
        if (opened == HAL_ERROR_SUCCESS)
            opened = hal_socket_bind_datagram(&socket_, &local);
        if (opened == HAL_ERROR_SUCCESS)
            opened = hal_socket_connect(socket_, &server);
    }
    // Pump does its own bounded wait for data, so reads must not block on top of that when nothing
    // is there.
    if (opened != HAL_ERROR_SUCCESS || hal_socket_set_blocking(socket_, 0) != HAL_ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "cannot open a client socket";
    client_ = zgcp2_client_new(&env_, 0, ZGCP2_HEADER_VERSION_2, kRequestSlots);
    if (client_ == nullptr)
        return ::testing::AssertionFailure() << "zgcp2_client_new failed";
    // Set before the callback, since OnEvent uses the context without checking it.
    zgcp2_client_set_context(client_, this);
    zgcp2_client_set_event_cb(client_, OnEvent);
    if (zgcp2_client_initialise(client_, nullptr, socket_, 1, 0, nullptr) != HAL_ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "zgcp2_client_initialise failed";
    return ::testing::AssertionSuccess();
}

// One turn of the client: the idle callback, a short wait for data, then the protocol work.
// Messages reach OnEvent through this processing, so nothing is received while a test does not
// pump.
void RuvipClient::Pump()
{
    if (idle_)
        idle_();
    if (client_ == nullptr)
        return;
    hal_socket_wait_for_read(socket_, &kPumpWait);
    // Runs whether or not the wait saw data; the result of the wait is not needed.
    zgcp2_client_process(client_, nullptr);
}

// Asks cond before the first Pump, so a condition that already holds returns at once, even with a
// limit of zero. It is asked again after each Pump, so a message that arrives in the last round
// still counts. The limit can be overrun by the length of one round.
bool RuvipClient::PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const auto give_up = clock_type::now() + limit;
    bool holds = cond();
    while (!holds && clock_type::now() < give_up) {
        Pump();
        holds = cond();
    }
    return holds;
}

::testing::AssertionResult RuvipClient::AwaitResponse(received_message* response)
{
    if (!PumpUntil([this] { return have_response_; })) {
        // Its slot is free again for the next request.
        if (pending_ != nullptr)
            zgcp2_client_request_cancel(pending_);
        pending_ = nullptr;
        return ::testing::AssertionFailure() << "no response from the daemon";
    }
    pending_ = nullptr;
    // Consumes the response, so that another wait cannot be satisfied by the same one. response_
    // itself stays until the next response replaces it.
    have_response_ = false;
    if (response != nullptr)
        *response = response_;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RuvipClient::Send(uint16_t opcode, const std::function<hal_error(zgcp2_message*)>& fill)
{
    ::testing::AssertionResult opened = Open();
    if (!opened)
        return opened;
    // An unclaimed response to an earlier request must not be taken for the answer to this one.
    have_response_ = false;
    zgcp2_client_request* request = nullptr;
    if (zgcp2_client_allocate_request(client_, &request) != HAL_ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "no free request slot";
    zgcp2_message* message = zgcp2_client_request_get_message(request);
    // Each step runs only if the one before succeeded, so a fill that fails keeps the request from
    // being sent. An empty fill leaves the message as the header initialisation made it.
    hal_error result = zgcp2_message_init_request(message, kRequestVersion, opcode);
    if (result == HAL_ERROR_SUCCESS && fill)
        result = fill(message);
    if (result == HAL_ERROR_SUCCESS)
        result = zgcp2_client_request_send(request);
    if (result != HAL_ERROR_SUCCESS) {
        // Gives back the slot of a request that never went out; AwaitResponse cannot do so, as
        // pending_ does not know of it.
        zgcp2_client_request_cancel(request);
        return ::testing::AssertionFailure() << "cannot send request " << Hex(opcode) << ": error " << result;
    }
    // Recorded only after a successful send, for AwaitResponse to cancel if the answer does not
    // come in time.
    pending_ = request;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RuvipClient::Exchange(uint16_t opcode,
                                                 const std::function<hal_error(zgcp2_message*)>& fill,
                                                 received_message* response)
{
    ::testing::AssertionResult sent = Send(opcode, fill);
    return sent ? AwaitResponse(response) : sent;
}

::testing::AssertionResult RuvipClient::Connect()
{
    received_message response;
    ::testing::AssertionResult result = Exchange(
        RUVIP_OPCODE_CONNECT, [](zgcp2_message* message) { return ruvip_write_connect_request(message, kRequestVersion); },
        &response);
    if (!result)
        return result;
    // Two views have to agree: the status in the response and the state the protocol client has
    // reached by processing it.
    if (response.status != ZGCP2_SC_RESPONSE || zgcp2_client_get_state(client_) != ZGCP2_CLIENT_STATE_CONNECTED)
        return ::testing::AssertionFailure() << "Connect refused: " << ::testing::PrintToString(response);
    // The reader works on a zgcp2_message, while only the bytes were kept, so they are put back
    // into a temporary one. The limits read from it are what Decode later passes to the component
    // reader, which is why Connect comes before any decoding.
    zgcp2_message* message = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
    memcpy(zgcp2_message_get_packet(message), response.packet.data(), response.packet.size());
    hal_error read = ruvip_read_connect_response(message, &limits_);
    zgcp2_message_delete(message);
    if (read != HAL_ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "undecodable Connect response: error " << read;
    // Started only once the connection stands; a refused Connect leaves the client without them.
    zgcp2_client_set_keepalives(client_, kRequestVersion, &kKeepaliveInterval, &kKeepaliveTimeout);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult RuvipClient::SetComponent(const ruvi_component_data& data, received_message* response)
{
    // The opcode follows from the component type, the reverse of the mapping in Decode. Capturing
    // data by reference is enough, because the message is filled before Exchange returns.
    return Exchange(ruvip_component_to_opcode(data.type),
                    [&data](zgcp2_message* message) { return ruvip_write_component_data(message, &data); }, response);
}

::testing::AssertionResult RuvipClient::Get(ruvi_component_type_t type, received_message* response)
{
    // There is no separate read request: this is a SetComponent with zeroed masks on a fresh
    // device. The device stays in scope until the exchange is over, since the data was set up on
    // it.
    device_ptr device = NewDevice();
    return SetComponent(DataFor(device.get(), type, ruvi_masks{}), response);
}

::testing::AssertionResult RuvipClient::ServerConfig(uint16_t opcode, const std::string& source,
                                                     const std::string& destination, received_message* response)
{
    return Exchange(
        opcode,
        [&](zgcp2_message* message) {
            return ruvip_write_server_config(message, source.c_str(), destination.c_str());
        },
        response);
}

::testing::AssertionResult RuvipClient::SendBody(uint16_t opcode, const std::vector<uint8_t>& body,
                                                 received_message* response)
{
    // Sends the bytes exactly as given, without the ruvip writers, so a test can also send bodies
    // those writers would not produce.
    return Exchange(
        opcode,
        [&body](zgcp2_message* message) -> hal_error {
            // Checked before the copy, which would otherwise run past the packet buffer. The error
            // makes Send cancel the request and report it, and nothing goes out.
            if (body.size() > zgcp2_message_get_max_body_size(message))
                return HAL_ERROR_MSGSIZE;
            // data() of an empty vector may be null, which memcpy does not allow even for a length
            // of zero.
            if (!body.empty())
                memcpy(zgcp2_message_get_body(message), body.data(), body.size());
            return zgcp2_message_inc_size(message, static_cast<uint16_t>(body.size()));
        },
        response);
}

// Events already queued count too, not just those that arrive during the wait; clear events first
// to wait for a new one. An empty check accepts the first event of the type that decodes.
bool RuvipClient::WaitForEvent(ruvi_component_type_t type, const std::function<bool(ruvi_device*)>& check)
{
    const uint16_t opcode = ruvip_component_to_opcode(type);
    // Lives across the polls, so each event is looked at once. If three events were examined
    // without a match and a fourth arrives, the next poll looks only at events[3].
    size_t examined = 0;
    return PumpUntil([&] {
        bool found = false;
        for (; !found && examined < events.size(); ++examined) {
            if (events[examined].opcode != opcode)
                continue;
            // A fresh device for each event, so check never sees values left by an earlier one. An
            // event that does not decode is passed over.
            device_ptr device = NewDevice();
            found = Decode(events[examined], device.get()) && (!check || check(device.get()));
        }
        return found;
    });
}

// Returns undecoded copies in order of arrival and leaves events as it is. It does not pump, so it
// shows only what has been received so far.
std::vector<received_message> RuvipClient::EventsOf(ruvi_component_type_t type) const
{
    std::vector<received_message> selected;
    for (const received_message& message : events)
        if (message.opcode == ruvip_component_to_opcode(type))
            selected.push_back(message);
    return selected;
}

::testing::AssertionResult RuvipClient::Decode(const received_message& message, ruvi_device* device,
                                               ruvi_masks* masks) const
{
    const ruvi_component_type_t type = ruvip_component_from_opcode(message.opcode);
    // The mapping yields a value outside the component range for an opcode that belongs to no
    // component; it must not be used to set up the data.
    if (type >= RUVI_NUM_COMPONENTS)
        return ::testing::AssertionFailure() << "not a component: " << ::testing::PrintToString(message);
    zgcp2_message* packet = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
    memcpy(zgcp2_message_get_packet(packet), message.packet.data(), message.packet.size());
    ruvi_component_data data{};
    // Ties the data to the caller's device, so the read below fills that device directly.
    ruvi_component_data_init_device(&data, type, device);
    hal_error result = ruvip_read_component_data(packet, &limits_, &data);
    // Freed before the result is looked at, so the failure path releases it as well.
    zgcp2_message_delete(packet);
    if (result != HAL_ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "undecodable component: error " << result;
    if (masks != nullptr)
        *masks = data.masks;
    return ::testing::AssertionSuccess();
}

ruvi_component_data DataFor(ruvi_device* device, ruvi_component_type_t type, ruvi_masks masks)
{
    ruvi_component_data data{};
    ruvi_component_data_init_device(&data, type, device);
    // Set after the init call, so the caller's masks stand whatever that call wrote.
    data.masks = masks;
    return data;
}

// ---- RuvidDaemonTest ----

void RuvidDaemonTest::SetUp()
{
    NetnsTest::SetUp();
    // A skip or a fatal failure in the base class only ends the base SetUp, so it has to be
    // checked here before building on it.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(host_.Create());
    // One log for all daemon starts of a test, unlike the output files, which are numbered.
    log_path_ = host_.root() + "/ruvid.log";
    // The interface has to exist before its MAC address can be set. Each ASSERT leaves SetUp at
    // the first step that fails.
    ASSERT_TRUE(AddVethNetwork(kInterface, "rv1", "10.9.0.10/24", "10.9.0.1"));
    ASSERT_TRUE(SetMac(kInterface, "02:11:22:33:44:55"));
    ASSERT_TRUE(SetNameServers({"10.9.0.2", "10.9.0.3"}));
    ASSERT_TRUE(UseOwnSysfs());
}

void RuvidDaemonTest::TearDown()
{
    clients_.clear();
    // Killed before the namespace goes, so that nothing of it outlives the test.
    daemon_.reset();
    NetnsTest::TearDown();
}

// Points the daemon at the directories of the fake host, so a test sees only its own files.
// StartDaemon puts extra arguments after these.
std::vector<std::string> RuvidDaemonTest::HostArgs() const
{
    return {
        std::string("-i=") + kInterface,
        "-cd=" + host_.config_dir(),
        "-rd=" + host_.runtime_dir(),
        "-pd=" + host_.preset_dir(),
        "-bd=" + host_.bin_dir(),
        "-lf=" + log_path_,
        "-ll=debug",
    };
}

::testing::AssertionResult RuvidDaemonTest::LaunchDaemon(const std::vector<std::string>& args)
{
    // Clients belong to one daemon run. Pointers handed out by ConnectedClient and NewClient are
    // dangling after any new launch.
    clients_.clear();
    daemon_ = std::make_unique<DaemonProcess>();
    // Gives every launch its own output file: a count of 2 writes output-2.txt and leaves
    // output-1.txt readable.
    ++starts_;
    return daemon_->Start(args, host_.PathWithFakes(), host_.root() + "/output-" + std::to_string(starts_) + ".txt");
}

::testing::AssertionResult RuvidDaemonTest::StartDaemon(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = HostArgs();
    args.insert(args.end(), extra.begin(), extra.end());
    ::testing::AssertionResult result = LaunchDaemon(args);
    // Returns only once the request port is bound, so a test can connect right away.
    if (result)
        result = WaitForUdpPort(kRequestPort);
    return result;
}

::testing::AssertionResult RuvidDaemonTest::StopDaemon(int signal_number, int* status)
{
    if (!daemon_)
        return ::testing::AssertionFailure() << "no daemon";
    ::testing::AssertionResult result = daemon_->Signal(signal_number);
    // Waits for the exit after the signal. daemon_ stays set afterwards, so the finished process
    // can still be asked for its output.
    if (result)
        result = daemon_->WaitForExit(status);
    return result;
}

::testing::AssertionResult RuvidDaemonTest::RunDaemonToExit(const std::vector<std::string>& args, int* status)
{
    ::testing::AssertionResult result = LaunchDaemon(args);
    // No port is awaited and HostArgs is not added: the caller passes the full command line of a
    // run that ends by itself.
    if (result)
        result = daemon_->WaitForExit(status);
    return result;
}

::testing::AssertionResult RuvidDaemonTest::WaitForUdpPort(uint16_t port)
{
    // A socket bound to 0.0.0.0 and the port.
    auto bound = [port] {
        return std::ranges::any_of(UdpSockets(), [port](const udp_socket_row& row) {
            return row.local_address == 0 && row.local_port == port;
        });
    };
    const auto give_up = clock_type::now() + kDaemonPatience;
    // Stops early when the daemon has exited, so a failed start is reported at once instead of
    // after the whole patience.
    while (!bound() && daemon_->Running() && clock_type::now() < give_up) {
        if (idle_)
            idle_();
        std::this_thread::sleep_for(kNap);
    }
    // Asked afresh, as the loop may also have ended through the time limit or the daemon's exit.
    // This last look decides the result.
    if (!bound())
        return ::testing::AssertionFailure() << "the daemon never opened UDP port " << port << "\noutput:\n"
                                             << daemon_->Output() << "\nlog:\n" << LogText();
    return ::testing::AssertionSuccess();
}

RuvipClient* RuvidDaemonTest::ConnectedClient(const char* local_host)
{
    // The vector holds pointers to the clients, so a returned RuvipClient* stays valid when more
    // clients are added.
    clients_.push_back(std::make_unique<RuvipClient>(local_host));
    RuvipClient* client = clients_.back().get();
    // EXPECT, not ASSERT: a failure is recorded, yet the caller still gets a client it can
    // dereference.
    EXPECT_TRUE(client->Connect());
    // A new client receives every component once, STATS last.
    EXPECT_TRUE(client->WaitForEvent(RUVI_COMPONENT_TYPE_STATS));
    // Drops the initial burst, so that later waits, which start at the front of the queue, see
    // only what the test itself causes.
    client->events.clear();
    return client;
}

// Unlike ConnectedClient, leaves connecting to the test and passes on the idle callback, which
// then runs on every Pump. clients_ keeps the ownership.
RuvipClient* RuvidDaemonTest::NewClient()
{
    clients_.push_back(std::make_unique<RuvipClient>());
    RuvipClient* client = clients_.back().get();
    client->SetIdle(idle_);
    return client;
}

std::vector<ScriptCall> RuvidDaemonTest::HostCalls() const
{
    std::vector<ScriptCall> calls;
    for (const ScriptCall& call : host_.Calls()) {
        // These calls come from polling, so their number depends on timing and would upset exact
        // comparisons. Only the sole argument "FREE" matches; the same script with other arguments
        // stays in the list.
        bool polled = call.name == "scripts/get-memory.sh" && call.args == std::vector<std::string>{"FREE"};
        if (!polled)
            calls.push_back(call);
    }
    return calls;
}

std::string RuvidDaemonTest::LogText() const
{
    return ReadFile(log_path_);
}

std::vector<std::string> RuvidDaemonTest::PresetFiles() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_.preset_dir()))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives no particular order, so sorting is what lets tests compare
    // against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void RuvidDaemonTest::WriteModelFile(const std::string& path, const ruvi_device* device,
                                     const hal_interface_query& interface, const ruvi_masks* masks)
{
    // The "e" flag closes the descriptor on exec, so a daemon started meanwhile does not inherit
    // it.
    FILE* file = fopen(path.c_str(), "we");
    ASSERT_NE(file, nullptr) << path;
    // EXPECT lets the function go on after a failure, so the file still gets closed.
    EXPECT_EQ(ruvi_device_write_file_helper(masks, device, &interface, file), HAL_ERROR_SUCCESS);
    fclose(file);
}

::testing::AssertionResult RuvidDaemonTest::ReadModelFile(const std::string& path, device_ptr* device,
                                                          hal_interface_query* interface)
{
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr)
        return ::testing::AssertionFailure() << "cannot open " << path;
    ruvi_device* read = nullptr;
    *interface = hal_interface_query{};
    hal_error result = ruvi_device_new_from_file_helper(file, nullptr, interface, &read);
    fclose(file);
    if (result != HAL_ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "cannot read the model file " << path << ": error " << result;
    // Takes ownership of the new device. On failure the caller's device is left alone, whereas
    // interface has been reset by then.
    device->reset(read);
    return ::testing::AssertionSuccess();
}

std::string RuvidDaemonTest::ReadFile(const std::string& path)
{
    return ReadTextFile(path);
}

bool RuvidDaemonTest::FileExists(const std::string& path)
{
    // This overload reports errors through the code instead of throwing, so a path that cannot be
    // examined counts as not existing.
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

hal_interface_query RuvidDaemonTest::InterfaceNamed(const char* name)
{
    hal_interface_query query{};
    query.flags = HAL_INTERFACE_QUERY_NAME;
    // Cuts a name that is too long and always terminates it.
    snprintf(query.name, sizeof(query.name), "%s", name);
    return query;
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file. LogText can thus be used before the log exists.
std::string ReadTextFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Counts the log lines containing text, keeping ordinary lines apart from those that sum up
// suppressed repeats. found.counted adds up the numbers in the latter, so written plus counted
// gives all occurrences.
statement_lines LinesOf(const std::string& log, const std::string& text)
{
    static const std::string count_text = " similar messages suppressed";
    statement_lines found;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) {
        if (line.find(text) == std::string::npos)
            continue;
        const size_t at = line.rfind(count_text);
        // Only a line that ends with the phrase is a summary; one with more text after it is an
        // ordinary line.
        if (at == std::string::npos || at + count_text.size() != line.size()) {
            found.written += 1;
            continue;
        }
        // The number lies between the last ": " and the phrase. In "disk full: 12 similar messages
        // suppressed" the colon is at 9 and the phrase at 13, so two characters from position 11
        // are read, "12".
        const size_t colon = line.rfind(": ", at);
        found.count_lines += 1;
        found.counted += std::stoul(line.substr(colon + 2, at - colon - 2));
    }
    return found;
}

std::vector<udp_socket_row> UdpSockets()
{
    std::vector<udp_socket_row> rows;
    // Network namespaces belong to threads, so this path shows the sockets of the calling thread's
    // namespace, where /proc/self would show that of the main thread.
    std::ifstream table("/proc/thread-self/net/udp");
    std::string line;
    // Skips the line with the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        // Splitting on white space keeps each pair joined by a colon in one field, so address and
        // port, and the two queue sizes, are taken apart below.
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const size_t port_colon = local.find(':');
        const size_t queue_colon = queues.find(':');
        if (port_colon == std::string::npos || queue_colon == std::string::npos)
            continue;
        udp_socket_row row;
        row.local_address = static_cast<uint32_t>(std::stoul(local.substr(0, port_colon), nullptr, 16));
        row.local_port = static_cast<uint16_t>(std::stoul(local.substr(port_colon + 1), nullptr, 16));
        // The part after the colon is the receive side: "00000000:00000300" gives 768.
        row.receive_queue = std::stoull(queues.substr(queue_colon + 1), nullptr, 16);
        row.inode = inode;
        rows.push_back(row);
    }
    return rows;
}

// Looks at sockets on the port whatever their local address, and is also true when there is none.
// It tells that datagrams were taken from the queue, not that the daemon has finished acting on
// them.
bool ReceiveQueuesEmpty(uint16_t port)
{
    return std::ranges::all_of(UdpSockets(), [port](const udp_socket_row& row) {
        return row.local_port != port || row.receive_queue == 0;
    });
}

}  // namespace ruvi_test
