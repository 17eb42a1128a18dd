// The fixture of the core and request server tests (test_ruvid_core_support.h).
#include "test_ruvid_core_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "ruvi_xml.h"
#include "ruvip.h"
#include "zgcp2_message.h"
#include "host_command_clock.h"

namespace ruvi_test {

namespace {

// The version 2 head holds six 16-bit fields (12 bytes) followed by eight device id bytes, so a
// body starts at offset 20.
constexpr size_t kHeadSize = 20;
constexpr size_t kLogLinesOnFailure = 80;

// Fields travel in network byte order, high byte first: 0x1100 is appended as 0x11, 0x00.
void put16(std::vector<uint8_t>* bytes, uint16_t value)
{
    bytes->push_back(static_cast<uint8_t>(value >> 8));
    bytes->push_back(static_cast<uint8_t>(value & 0xFF));
}

// Inverse of put16. The caller guarantees that two bytes are readable.
uint16_t get16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Returns a copy of what follows the head, so the caller can delete the message right after. The
// message must already hold a complete head, otherwise the range would run backwards.
std::vector<uint8_t> body_of(const zgcp2_message* message)
{
    const uint8_t* packet = zgcp2_message_get_const_packet(message);
    return std::vector<uint8_t>(packet + kHeadSize, packet + zgcp2_message_get_size(message));
}

}  // namespace

// ---- Datagrams ----

void PrintTo(const datagram& message, std::ostream* os)
{
    *os << "{version 0x" << std::hex << message.version << " size " << std::dec << message.size << " seqnum "
        << message.seqnum << " opcode 0x" << std::hex << message.opcode << " status " << std::dec << message.status
        << " body";
    // The cast makes the stream print a number instead of a character, and setw has to be repeated
    // because it applies to one output only.
    for (uint8_t byte : message.body)
        *os << " " << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(byte);
    *os << std::dec << "}";
}

// Writes the fields as given: size is not checked against anything, and the device id is appended
// at whatever length it has. Only an eight-byte id yields a head of kHeadSize bytes.
std::vector<uint8_t> head_bytes(uint16_t version, uint16_t size, uint16_t seqnum, uint16_t opcode, uint16_t status,
                                uint16_t process_id, const std::vector<uint8_t>& device_id)
{
    std::vector<uint8_t> bytes;
    put16(&bytes, version);
    put16(&bytes, size);
    put16(&bytes, seqnum);
    put16(&bytes, opcode);
    put16(&bytes, status);
    put16(&bytes, process_id);
    bytes.insert(bytes.end(), device_id.begin(), device_id.end());
    return bytes;
}

// ---- Client ----

ruvip_test_client::ruvip_test_client(const char* bind_address, uint16_t process_id, uint16_t server_port)
    : process_id_(process_id), server_port_(server_port)
{
    // Only the low byte of the process id goes into the device id, so clients whose process ids
    // differ just in the high byte share a device id.
    device_id_ = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01, 0x02, static_cast<uint8_t>(process_id)};
    // Non-blocking, because Poll reads until nothing is left; a blocking socket would hang there,
    // and the daemon runs on the event loop that the test itself drives.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The port stays 0, so the kernel picks a free one and several clients can share a bind
    // address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ip(bind_address);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(fd_);
        // Marks the client as unusable and keeps the destructor from closing the descriptor a
        // second time.
        fd_ = -1;
    }
}

ruvip_test_client::~ruvip_test_client()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The size field counts head and body, so an empty body gives 20. The returned sequence number is
// what Exchange compares with the response.
uint16_t ruvip_test_client::Send(uint16_t opcode, const std::vector<uint8_t>& body, uint16_t version)
{
    uint16_t seqnum = next_seqnum_++;
    std::vector<uint8_t> bytes = head_bytes(version, static_cast<uint16_t>(kHeadSize + body.size()), seqnum, opcode,
                                            ZGCP2_SC_REQUEST, process_id_, device_id_);
    bytes.insert(bytes.end(), body.begin(), body.end());
    SendRaw(bytes);
    return seqnum;
}

// Sends the bytes untouched, so a test can pass any head, even an inconsistent one. The
// destination is the loopback address, whatever address the client is bound to.
void ruvip_test_client::SendRaw(const std::vector<uint8_t>& bytes)
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(server_port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t sent =
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), sent);
}

// Drains the socket and appends to the two queues without clearing them. Event status goes to
// events; any other status, including errors, lands in responses.
void ruvip_test_client::Poll()
{
    uint8_t buffer[ZGCP2_MAX_PACKET_SIZE];
    ssize_t got = 0;
    // A negative result ends the loop, normally because nothing is waiting. An empty datagram
    // returns 0, so it enters the loop and is reported as too short.
    while ((got = ::recv(fd_, buffer, sizeof(buffer), 0)) >= 0) {
        if (static_cast<size_t>(got) < kHeadSize) {
            ADD_FAILURE() << "a datagram of " << got << " bytes is no version-2 zgcp2 message";
            continue;
        }
        datagram message;
        // The raw datagram is kept next to the parsed fields because decode_component rebuilds a
        // message from it.
        message.bytes.assign(buffer, buffer + got);
        message.version = get16(buffer);
        message.size = get16(buffer + 2);
        message.seqnum = get16(buffer + 4);
        message.opcode = get16(buffer + 6);
        message.status = get16(buffer + 8);
        message.process_id = get16(buffer + 10);
        message.device_id.assign(buffer + 12, buffer + kHeadSize);
        message.body.assign(buffer + kHeadSize, buffer + got);
        if (message.status == ZGCP2_SC_EVENT)
            events.push_back(message);
        else
            responses.push_back(message);
    }
}

// ---- Codec helpers ----

std::vector<uint8_t> component_body(const ruvi_component_data* data)
{
    // The codec writes into a whole message, so a temporary request is built around the body. Its
    // process id and opcode end up in the head, which body_of leaves out.
    zgcp2_message* message = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
    EXPECT_EQ(HAL_ERROR_SUCCESS, zgcp2_message_init_request(message, 0x1100, ruvip_component_to_opcode(data->type)));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvip_write_component_data(message, data));
    std::vector<uint8_t> body = body_of(message);
    zgcp2_message_delete(message);
    return body;
}

std::vector<uint8_t> server_config_body(const char* source, const char* destination)
{
    zgcp2_message* message = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
    EXPECT_EQ(HAL_ERROR_SUCCESS, zgcp2_message_init_request(message, 0x1100, RUVIP_OPCODE_COPY_SERVER_CONFIG));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvip_write_server_config(message, source, destination));
    std::vector<uint8_t> body = body_of(message);
    zgcp2_message_delete(message);
    return body;
}

::testing::AssertionResult decode_component(const datagram& message, ruvi_device* device, ruvi_masks* masks)
{
    // An opcode without a component maps to a value at or above RUVI_NUM_COMPONENTS.
    ruvi_component_type_t type = ruvip_component_from_opcode(message.opcode);
    if (type >= RUVI_NUM_COMPONENTS)
        return ::testing::AssertionFailure() << "opcode 0x" << std::hex << message.opcode << " names no component";
    zgcp2_message* decoded = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
    // Replaces the whole packet, head included, with the received datagram, so the reader works on
    // the head the daemon sent.
    memcpy(zgcp2_message_get_packet(decoded), message.bytes.data(), message.bytes.size());
    ruvi_component_data data;
    ruvi_component_data_init_device(&data, type, device);
    hal_error result = ruvip_read_component_data(decoded, ruvi_device_get_limits(device), &data);
    // Deleted before the result is examined, so the failure return does not leak it.
    zgcp2_message_delete(decoded);
    if (result != HAL_ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "the body does not decode: " << hal_error_get_name(result);
    // The masks are optional and are written only after a successful decode.
    if (masks != nullptr)
        *masks = data.masks;
    return ::testing::AssertionSuccess();
}

// ---- Fixture ----

void DaemonTest::SetUp()
{
    NetnsTest::SetUp();
    // A fatal assertion leaves only the function it is in, so a failed or skipped base setup has
    // to be checked for here.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(AddVethPair(kInterface, "rv1"));
    ASSERT_TRUE(SetMac(kInterface, "02:11:22:33:44:55"));
    ASSERT_TRUE(AddAddress(kInterface, "10.9.0.10/24"));
    ASSERT_TRUE(SetLink(kInterface, true));
    // A veth end has carrier only while its peer is up too.
    ASSERT_TRUE(SetLink("rv1", true));
    ASSERT_TRUE(AddDefaultRoute("10.9.0.1", kInterface));
    ASSERT_TRUE(SetNameServers({"10.9.0.2", "10.9.0.3"}));

    ASSERT_TRUE(host_.Create());
    const char* path = ::getenv("PATH");
    // Copied at once, since the setenv below may invalidate the pointer from getenv.
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", host_.PathWithFakes().c_str(), 1);

    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_new(&loop_));
    // The hooks refer to clock_, which has to outlive the loop; TearDown deletes the loop while
    // the fixture's members still exist.
    hal_event_loop_clock hooks = host_command_clock::Hooks(&clock_);
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_set_clock(loop_, &hooks));
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_env_setup_local(&env_, log_.log(), loop_));

    config_.server = &server_config_;
    config_.platform = &platform_config_;
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_config_init_defaults(&config_));
    // The test's own values follow the defaults, which would otherwise overwrite them.
    config_.interface.flags = HAL_INTERFACE_QUERY_NAME;
    snprintf(config_.interface.name, sizeof(config_.interface.name), "%s", kInterface);
    snprintf(platform_config_.config_directory, sizeof(platform_config_.config_directory), "%s",
             host_.config_dir().c_str());
    snprintf(platform_config_.runtime_directory, sizeof(platform_config_.runtime_directory), "%s",
             host_.runtime_dir().c_str());
    snprintf(platform_config_.preset_directory, sizeof(platform_config_.preset_directory), "%s",
             host_.preset_dir().c_str());
    snprintf(platform_config_.bin_directory, sizeof(platform_config_.bin_directory), "%s", host_.bin_dir().c_str());
}

// Also runs after a SetUp that stopped halfway, hence the null checks. Release goes against the
// order of creation: core, then environment, then the loop the environment was set up with.
void DaemonTest::TearDown()
{
    // Without deactivation: taking every service down again costs a script
    // run per service, and the tests that care deactivate themselves.
    if (core_ != nullptr) {
        EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_core_terminate(core_));
        ruvid_core_delete(core_);
        core_ = nullptr;
    }
    if (HasFailure()) {
        // The daemon's own account of what went wrong.
        for (std::string& line : log_.lines())
            log_lines_.push_back(std::move(line));
        // Prints just the tail: with 200 lines it starts at index 120, with 50 at index 0.
        size_t first = log_lines_.size() > kLogLinesOnFailure ? log_lines_.size() - kLogLinesOnFailure : 0;
        for (size_t i = first; i < log_lines_.size(); ++i)
            printf("  log: %s\n", log_lines_[i].c_str());
    }
    clients_.clear();
    if (env_ != nullptr)
        hal_env_release(env_);
    env_ = nullptr;
    if (loop_ != nullptr)
        hal_event_loop_delete(loop_);
    loop_ = nullptr;
    if (!saved_path_.empty())
        ::setenv("PATH", saved_path_.c_str(), 1);
    NetnsTest::TearDown();
}

// Leaves the core initialised but inactive and without a loaded model; StartDaemon adds those
// steps.
void DaemonTest::CreateDaemon()
{
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_new(env_, &config_, &core_));
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_initialise(core_));
}

void DaemonTest::StartDaemon()
{
    CreateDaemon();
    // An assertion that fails in CreateDaemon returns only from there, and core_ may then be null.
    if (HasFatalFailure())
        return;
    ruvid_core_load_model(core_, nullptr, 1);
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_core_set_active(core_, 1));
    Settle();
}

void DaemonTest::MakeAllPassive()
{
    for (uint32_t& passive : platform_config_.passive)
        passive = 1;
}

// Unlike TearDown, this deactivates first. Clearing core_ keeps TearDown from deleting it again
// and lets a test create another daemon on the same loop and environment.
void DaemonTest::StopDaemon()
{
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_core_set_active(core_, 0));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvid_core_terminate(core_));
    ruvid_core_delete(core_);
    core_ = nullptr;
}

void DaemonTest::RunOnce()
{
    // Bounds the wait, so a pass with nothing to do still returns.
    hal_utime wait{0, 1000};
    ASSERT_EQ(HAL_ERROR_SUCCESS, hal_event_loop_process(loop_, &wait, nullptr));
}

// The condition is checked before each pass and once more after the last, so a limit of 3 means up
// to three passes and four checks. It may have side effects, such as polling a client. A fatal
// failure in a pass ends the wait with false.
bool DaemonTest::RunUntil(const std::function<bool()>& cond, int limit)
{
    for (int pass = 0; pass < limit; ++pass) {
        if (cond())
            return true;
        RunOnce();
        if (HasFatalFailure())
            return false;
    }
    return cond();
}

// Runs the loop until three passes in a row end with no component pending for any client slot. If
// only the first pass leaves something pending, the fourth is the last. After 5000 passes it gives
// up, and the check below fails.
void DaemonTest::Settle()
{
    int quiet = 0;
    for (int pass = 0; pass < 5000 && quiet < 3; ++pass) {
        RunOnce();
        if (HasFatalFailure())
            return;
        bool pending = false;
        for (uint32_t index = 0; index < RUVID_SERVER_MAX_CLIENTS; ++index)
            pending = pending || ruvid_server_pending_components(server(), index) != 0;
        quiet = pending ? 0 : quiet + 1;
    }
    EXPECT_EQ(3, quiet) << "the daemon kept sending events";
    // Fetches what was sent meanwhile, so the queues are up to date when the caller looks at them.
    for (auto& client : clients_)
        client->Poll();
}

// The fixture owns the client. The pointer stays valid when clients_ grows, because the vector
// holds unique_ptrs, and ends with TearDown.
ruvip_test_client* DaemonTest::NewClient(const char* bind_address, uint16_t process_id)
{
    clients_.push_back(std::make_unique<ruvip_test_client>(bind_address, process_id, kPort));
    EXPECT_TRUE(clients_.back()->ok()) << "no client socket at " << bind_address;
    return clients_.back().get();
}

ruvip_test_client* DaemonTest::Connected(const char* bind_address, uint16_t process_id)
{
    ruvip_test_client* client = NewClient(bind_address, process_id);
    client->Send(RUVIP_OPCODE_CONNECT, {});
    EXPECT_TRUE(RunUntil([&] {
        client->Poll();
        return !client->responses.empty() && client->events.size() >= RUVI_NUM_COMPONENTS;
    })) << "no Connect response and initial events";
    // The wait above may have timed out, and front() on an empty queue is undefined.
    if (!client->responses.empty()) {
        EXPECT_EQ(ZGCP2_SC_RESPONSE, client->responses.front().status);
    }
    // Settling before clearing collects late events too, so the test starts with empty queues.
    Settle();
    client->responses.clear();
    client->events.clear();
    return client;
}

::testing::AssertionResult DaemonTest::Exchange(ruvip_test_client* client, uint16_t opcode,
                                                const std::vector<uint8_t>& body, datagram* response)
{
    // Expects an empty response queue: a leftover response would end the wait at once and then
    // fail the sequence number comparison. Events that arrive meanwhile stay queued in the client.
    uint16_t seqnum = client->Send(opcode, body);
    if (!RunUntil([&] {
            client->Poll();
            return !client->responses.empty();
        }))
        return ::testing::AssertionFailure() << "no response to opcode 0x" << std::hex << opcode;
    *response = client->responses.front();
    client->responses.pop_front();
    if (response->seqnum != seqnum)
        return ::testing::AssertionFailure() << "response seqnum " << response->seqnum << ", request " << seqnum;
    return ::testing::AssertionSuccess();
}

void DaemonTest::Poll(ruvip_test_client* client)
{
    client->Poll();
}

// A missing file reads as an empty string; FileExists tells the two apart.
std::string DaemonTest::ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void DaemonTest::WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // A failed open is caught here as well, since it leaves the stream in a failed state.
    ASSERT_TRUE(static_cast<bool>(file)) << "cannot write " << path;
}

bool DaemonTest::FileExists(const std::string& path)
{
    // With an error code, exists() returns false on an error instead of throwing.
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::vector<std::string> DaemonTest::PresetFiles() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_.preset_dir()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Searches everything collected so far, not just new lines, and keeps it in log_lines_ for later
// calls and for the failure output in TearDown. The text has to lie within one line.
bool DaemonTest::LogHas(const std::string& text)
{
    for (std::string& line : log_.lines())
        log_lines_.push_back(std::move(line));
    for (const std::string& line : log_lines_)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void DaemonTest::WriteModelFile(const std::string& path, ruvi_device* device, const hal_interface_query* interface)
{
    // The "e" flag closes the descriptor on exec, so programs started meanwhile do not inherit it.
    FILE* stream = fopen(path.c_str(), "we");
    ASSERT_NE(nullptr, stream) << path;
    // A non-fatal check, so that the stream is closed even when writing fails.
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_device_write_file_helper(nullptr, device, interface, stream));
    fclose(stream);
}

hal_interface_query DaemonTest::DaemonInterface() const
{
    return config_.interface;
}

}  // namespace ruvi_test
