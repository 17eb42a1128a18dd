// The ruvid program against a hostile but fair peer: floods of junk leave a
// small log, one socket or one remote host cannot take every client slot,
// a kill during a save leaves nothing behind after the restart, clients
// cannot create presets without limit, and settings files that are no
// settings files stop the start with a clear error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "named_cases.h"
#include "ruvip.h"
#include "test_ruvid_daemon_support.h"

namespace ruvid_daemon_hostile_test {

namespace ruvi_test {
namespace {

using named_cases::PrintTo;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A plain UDP socket bound to host (any port).
class RawSocket {
public:
    explicit RawSocket(const char* host = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, host, &local.sin_addr);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
        // A just-started daemon on a loaded machine answers late: the wait is
        // the suites' patience with the daemon, which only a failure uses up.
        const auto patience = std::chrono::duration_cast<std::chrono::seconds>(kDaemonPatience);
        timeval wait{static_cast<time_t>(patience.count()), 0};
        if (bound_)
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~RawSocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool bound() const { return bound_; }

    bool SendTo(const char* host, uint16_t port, const std::vector<uint8_t>& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, host, &to.sin_addr);
        const ssize_t sent = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                      sizeof(to));
        return sent == static_cast<ssize_t>(bytes.size());
    }

    // The next datagram, empty after the daemon's patience without one.
    std::vector<uint8_t> Receive()
    {
        std::vector<uint8_t> buffer(2048);
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return buffer;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// A version-2 Connect of its own process id (head 0x1000, 20 bytes).
std::vector<uint8_t> Connect(uint16_t process_id, uint16_t seqnum)
{
    return {0x10, 0x00, 0x00, 0x14, static_cast<uint8_t>(seqnum >> 8), static_cast<uint8_t>(seqnum), 0x00, 0x01,
            0x00, 0x00, static_cast<uint8_t>(process_id >> 8), static_cast<uint8_t>(process_id), 0x0e, 0x1f,
            0x2a, 0x3b, 0x4c, 0x5d, 0x6e, 0x7f};
}

uint16_t StatusOf(const std::vector<uint8_t>& reply)
{
    return reply.size() >= 10 ? static_cast<uint16_t>(reply[8] << 8 | reply[9]) : 0;
}

// --- Floods ----------------------------------------------------------------------------

class RuvidFloodTest : public RuvidDaemonTest {};

// Lines one statement may write in one window of the limit.
constexpr size_t kLimitLines = 10;

// Bounded in count and time: enough datagrams that one log line each would
// write megabytes, few enough for a busy test machine.
TEST_F(RuvidFloodTest, JunkOnBothPortsLeavesASmallLogAndAServingDaemon)
{
    // The daemon's own default level: warnings and worse.
    ASSERT_TRUE(StartDaemon({"-ll=warning"}));
    RuvipClient* client = ConnectedClient();
    const std::string log_path = host_.root() + "/ruvid.log";
    const uintmax_t before = std::filesystem::file_size(log_path);

    RawSocket junk;
    ASSERT_TRUE(junk.bound());
    const std::vector<uint8_t> too_small = {0x10, 0x00};
    const std::vector<uint8_t> bad_status(20, 0xff);
    std::string carp_text;
    for (int line = 0; line < 40; ++line)
        carp_text += "Error forged line " + std::to_string(line) + "\n";
    const std::vector<uint8_t> carp_junk(carp_text.begin(), carp_text.end());
    constexpr int kRounds = 20000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    for (; rounds < kRounds && std::chrono::steady_clock::now() < end; ++rounds) {
        // A full socket buffer drops datagrams; the flood goes on regardless.
        junk.SendTo("127.0.0.1", kRequestPort, too_small);
        junk.SendTo("127.0.0.1", kRequestPort, bad_status);
        junk.SendTo("127.0.0.1", kCarpPort, carp_junk);
        // The connected client keeps up its keep-alives meanwhile, and the
        // daemon reads what has come before more follows.
        if (rounds % 200 == 0) {
            client->Pump();
            WaitFor([] { return ReceiveQueuesEmpty(kRequestPort) && ReceiveQueuesEmpty(kCarpPort); },
                    kDaemonPatience);
        }
    }
    EXPECT_TRUE(WaitFor([] { return ReceiveQueuesEmpty(kRequestPort) && ReceiveQueuesEmpty(kCarpPort); },
                        kDaemonPatience));
    // Still serving, and its answers show the flood has been read: to the
    // client that was there, and to a newcomer.
    received_message alive;
    ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &alive));
    EXPECT_EQ(alive.status, ZGCP2_SC_RESPONSE);
    RuvipClient* newcomer = ConnectedClient();
    ASSERT_TRUE(newcomer->Get(RUVI_COMPONENT_TYPE_BASE, &alive));
    EXPECT_EQ(alive.status, ZGCP2_SC_RESPONSE);
    EXPECT_TRUE(daemon_->Running());

    const std::string log = ReadFile(log_path);
    const uintmax_t grown = std::filesystem::file_size(log_path) - before;
    EXPECT_LT(grown, 64u * 1024u) << rounds << " rounds";
    // At most the limit's lines in each window of the statement, and a window
    // that held lines back says so once in the next: a loaded machine may
    // read the flood's end in a later window than its start.
    for (const char* text :
         {"Message too small", "Invalid status", "handle_carp_socket: Error recving from socket: invalid value"}) {
        const statement_lines lines = LinesOf(log, text);
        EXPECT_LE(lines.written, kLimitLines * (lines.count_lines + 1)) << text << ": " << rounds << " rounds";
    }
    EXPECT_GE(LinesOf(log, "handle_carp_socket: Error recving from socket: invalid value").written, 1u);
    // The datagram's line breaks arrive escaped: no line of the log is its.
    EXPECT_FALSE(Has(log, "\nError forged line")) << log.substr(0, 4096);
    EXPECT_TRUE(Has(log, "Error forged line 0\\x0aError forged line 1")) << log.substr(0, 4096);
}

// --- Client slots ----------------------------------------------------------------------

class RuvidClientSlotTest : public RuvidDaemonTest {};

TEST_F(RuvidClientSlotTest, OneSocketIsOneClientAndLocalClientsStayServed)
{
    ASSERT_TRUE(StartDaemon());
    RawSocket flooder;
    ASSERT_TRUE(flooder.bound());
    for (uint16_t process = 1; process <= 20; ++process) {
        ASSERT_TRUE(flooder.SendTo("127.0.0.1", kRequestPort, Connect(process, process)));
        // The daemon may send its first events after the answer; the answer
        // is the datagram with the Connect opcode.
        std::vector<uint8_t> reply = flooder.Receive();
        while (!reply.empty() && !(reply[6] == 0x00 && reply[7] == 0x01))
            reply = flooder.Receive();
        ASSERT_FALSE(reply.empty()) << process;
        EXPECT_EQ(StatusOf(reply), ZGCP2_SC_RESPONSE) << process;
    }
    // The slots are not used up: fifteen more local clients are served.
    for (int i = 0; i < 15; ++i) {
        RuvipClient* client = ConnectedClient();
        received_message base;
        ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &base)) << i;
        EXPECT_EQ(base.status, ZGCP2_SC_RESPONSE) << i;
    }
}

// The interface's own address is no loopback address: it stands for a remote host.
TEST_F(RuvidClientSlotTest, RemoteHostGetsFourSlotsAndLocalClientsTheRest)
{
    ASSERT_TRUE(StartDaemon());
    std::vector<std::unique_ptr<RawSocket>> remotes;
    int accepted = 0;
    int refused = 0;
    for (uint16_t i = 1; i <= 20; ++i) {
        remotes.push_back(std::make_unique<RawSocket>("10.9.0.10"));
        ASSERT_TRUE(remotes.back()->bound());
        ASSERT_TRUE(remotes.back()->SendTo("10.9.0.10", kRequestPort, Connect(static_cast<uint16_t>(100 + i), i)));
        std::vector<uint8_t> reply = remotes.back()->Receive();
        while (!reply.empty() && !(reply[6] == 0x00 && reply[7] == 0x01))
            reply = remotes.back()->Receive();
        ASSERT_FALSE(reply.empty()) << i;
        if (StatusOf(reply) == ZGCP2_SC_RESPONSE)
            ++accepted;
        else if (StatusOf(reply) == ZGCP2_SC_TOO_MANY_CLIENTS)
            ++refused;
    }
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(refused, 16);
    for (int i = 0; i < 12; ++i) {
        RuvipClient* client = ConnectedClient();
        received_message base;
        ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &base)) << i;
    }
}

// --- Interrupted saves and presets -----------------------------------------------------

class RuvidLeftoverTest : public RuvidDaemonTest {};

TEST_F(RuvidLeftoverTest, RestartRemovesTemporariesOfAnInterruptedSave)
{
    ASSERT_TRUE(StartDaemon());
    RuvipClient* client = ConnectedClient();
    // Changes make the daemon save its running file again and again; the
    // kill lands while it works on the last one.
    const ruvi_masks masks = {RUVI_IGMP_CONFIG_ENABLED, 0, RUVI_IGMP_FIELD_RATE};
    for (uint16_t rate = 1; rate <= 13; ++rate) {
        device_ptr request = client->NewDevice();
        ruvi_igmp* igmp = ruvi_device_get_igmp(request.get());
        igmp->config_flags = RUVI_IGMP_CONFIG_ENABLED;
        igmp->version = 2;
        igmp->rate = rate;
        const ruvi_component_data data = DataFor(request.get(), RUVI_COMPONENT_TYPE_IGMP, masks);
        if (rate < 13) {
            received_message response;
            ASSERT_TRUE(client->SetComponent(data, &response));
        } else {
            ASSERT_TRUE(client->Send(ruvip_component_to_opcode(RUVI_COMPONENT_TYPE_IGMP),
                                     [&data](zgcp2_message* message) { return ruvip_write_component_data(message, &data); }));
        }
    }
    ASSERT_TRUE(daemon_->Signal(SIGKILL));
    int status = -1;
    ASSERT_TRUE(daemon_->WaitForExit(&status));
    EXPECT_EQ(status, 128 + SIGKILL);

    // Whatever that kill left, and what older saves may have left: the
    // daemon's own temporaries go, anything else in the directory stays.
    const std::string presets = host_.preset_dir();
    for (const char* name : {"..ruvid-Ab12Cd", "running.conf.x9Y8z7", "startup.conf.QQQQQQ"})
        std::ofstream(presets + "/" + name) << "<half a file";
    for (const char* name : {"show.conf", "show.conf.backup", "..ruvid-short"})
        std::ofstream(presets + "/" + name) << "kept";

    ASSERT_TRUE(StartDaemon());
    RuvipClient* after = ConnectedClient();
    received_message base;
    ASSERT_TRUE(after->Get(RUVI_COMPONENT_TYPE_BASE, &base));
    EXPECT_EQ(base.status, ZGCP2_SC_RESPONSE);
    std::vector<std::string> files = PresetFiles();
    std::sort(files.begin(), files.end());
    std::vector<std::string> left;
    for (const std::string& file : files) {
        if (file != "running.conf" && file != "startup.conf")
            left.push_back(file);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"..ruvid-short", "show.conf", "show.conf.backup"}));
    EXPECT_TRUE(Has(LogText(), "left by an interrupted write")) << LogText();
}

// Without a model of its own the daemon still writes through temporaries for
// its clients' COPY and MOVE, so an interrupted one leaves the same files.
TEST_F(RuvidLeftoverTest, StartWithoutModelsRemovesTemporariesToo)
{
    const std::string presets = host_.preset_dir();
    for (const char* name : {"..ruvid-Ab12Cd", "running.conf.x9Y8z7", "show.conf"})
        std::ofstream(presets + "/" + name) << "<half a file";

    ASSERT_TRUE(StartDaemon({"-p"}));
    RuvipClient* client = ConnectedClient();
    received_message base;
    ASSERT_TRUE(client->Get(RUVI_COMPONENT_TYPE_BASE, &base));
    EXPECT_EQ(base.status, ZGCP2_SC_RESPONSE);
    EXPECT_EQ(PresetFiles(), std::vector<std::string>{"show.conf"});
}

TEST_F(RuvidLeftoverTest, CopiesToNewPresetsStopAtTheLimit)
{
    ASSERT_TRUE(StartDaemon({"-pl=2"}));
    RuvipClient* client = ConnectedClient();
    struct Step {
        const char* destination;
        uint16_t status;
    };
    const Step steps[] = {
        {"a.conf", ZGCP2_SC_RESPONSE},
        {"b.conf", ZGCP2_SC_RESPONSE},
        {"c.conf", RUVIP_STATUS_POLICY},
        // Over an existing preset, and the daemon's own files, always.
        {"a.conf", ZGCP2_SC_RESPONSE},
        {"startup.conf", ZGCP2_SC_RESPONSE},
    };
    for (const Step& step : steps) {
        received_message response;
        ASSERT_TRUE(client->ServerConfig(RUVIP_OPCODE_COPY_SERVER_CONFIG, "running.conf", step.destination, &response));
        EXPECT_EQ(response.status, step.status) << step.destination;
    }
    EXPECT_FALSE(FileExists(PresetPath("c.conf")));
    // Deleting one makes room again.
    received_message response;
    ASSERT_TRUE(client->ServerConfig(RUVIP_OPCODE_MOVE_SERVER_CONFIG, "b.conf", "", &response));
    EXPECT_EQ(response.status, ZGCP2_SC_RESPONSE);
    ASSERT_TRUE(client->ServerConfig(RUVIP_OPCODE_COPY_SERVER_CONFIG, "running.conf", "c.conf", &response));
    EXPECT_EQ(response.status, ZGCP2_SC_RESPONSE);
}

// Every name a client may send, through COPY and through MOVE: names the
// start-up takes for left-overs of its own writes are refused (a file under
// one would escape the count and vanish at the next start), names that only
// look alike are presets that count, and with the limit reached no name
// makes one more file.
struct preset_name_case {
    const char* name;
    uint16_t status;  // with a limit of two presets, in this order
};

const preset_name_case kPresetNames[] = {
    // Taken for the daemon's own temporary files.
    {"running.conf.Ab12Cd", RUVIP_STATUS_SYSTEM},
    {"startup.conf.QQQQQQ", RUVIP_STATUS_SYSTEM},
    {"startup.conf.backup", RUVIP_STATUS_SYSTEM},
    {"..ruvid-Ab12Cd", RUVIP_STATUS_SYSTEM},
    // Letter case makes another name, which the start-up keeps.
    {"Startup.conf.Ab12Cd", ZGCP2_SC_RESPONSE},
    {".running.conf", ZGCP2_SC_RESPONSE},
    // The limit is reached: whatever shape the name has.
    {"STARTUP.CONF", RUVIP_STATUS_POLICY},
    {"startup.conf.Ab12C", RUVIP_STATUS_POLICY},
    {"startup.conf.Ab12Cd7", RUVIP_STATUS_POLICY},
    {"startup.conf.Ab-2Cd", RUVIP_STATUS_POLICY},
    {".ruvid-Ab12Cd", RUVIP_STATUS_POLICY},
    // Refused for its name before the count is looked at.
    {"running.conf.Ab12Cd", RUVIP_STATUS_SYSTEM},
    {"plain.conf", RUVIP_STATUS_POLICY},
    // Over a preset that exists, and the daemon's own files: always.
    {"Startup.conf.Ab12Cd", ZGCP2_SC_RESPONSE},
    {"startup.conf", ZGCP2_SC_RESPONSE},
    {"running.conf", ZGCP2_SC_RESPONSE},
};

class RuvidPresetNameTest : public RuvidDaemonTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    // Every entry of the preset directory but the daemon's own two files.
    std::vector<std::string> ClientFiles() const
    {
        std::vector<std::string> files;
        for (const std::string& file : PresetFiles()) {
            if (file != "startup.conf" && file != "running.conf")
                files.push_back(file);
        }
        return files;
    }
};

TEST_P(RuvidPresetNameTest, NoNameMakesMoreFilesThanTheLimit)
{
    const uint16_t opcode = GetParam();
    ASSERT_TRUE(StartDaemon({"-pl=2"}));
    RuvipClient* client = ConnectedClient();
    for (const preset_name_case& row : kPresetNames) {
        SCOPED_TRACE(row.name);
        received_message response;
        if (opcode == RUVIP_OPCODE_MOVE_SERVER_CONFIG) {
            // A move takes the start-up file, made afresh from the running one.
            ASSERT_TRUE(client->ServerConfig(RUVIP_OPCODE_COPY_SERVER_CONFIG, "", "", &response));
            ASSERT_EQ(response.status, ZGCP2_SC_RESPONSE);
            ASSERT_TRUE(client->ServerConfig(opcode, "startup.conf", row.name, &response));
        } else {
            ASSERT_TRUE(client->ServerConfig(opcode, "running.conf", row.name, &response));
        }
        EXPECT_EQ(response.status, row.status) << ::testing::PrintToString(response);
        EXPECT_EQ(FileExists(PresetPath(row.name)), row.status == ZGCP2_SC_RESPONSE);
        if (opcode == RUVIP_OPCODE_MOVE_SERVER_CONFIG && row.status != ZGCP2_SC_RESPONSE) {
            EXPECT_TRUE(FileExists(PresetPath("startup.conf"))) << "a refused move keeps its source";
        }
        EXPECT_LE(ClientFiles().size(), 2u);
    }
    const std::vector<std::string> made = {".running.conf", "Startup.conf.Ab12Cd"};
    EXPECT_EQ(ClientFiles(), made);
    const std::string log = LogText();
    EXPECT_TRUE(Has(log, "refusing the name 'running.conf.Ab12Cd'")) << log;
    EXPECT_TRUE(Has(log, "refusing a new preset: 2 presets exist already")) << log;

    // The start-up removes the left-overs of its own writes: nothing a
    // client made is among them.
    int status = -1;
    ASSERT_TRUE(StopDaemon(SIGINT, &status));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(StartDaemon({"-pl=2"}));
    ConnectedClient();
    EXPECT_EQ(ClientFiles(), made);
}

INSTANTIATE_TEST_SUITE_P(Requests, RuvidPresetNameTest,
                         ::testing::Values(RUVIP_OPCODE_COPY_SERVER_CONFIG, RUVIP_OPCODE_MOVE_SERVER_CONFIG),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return std::string(info.param == RUVIP_OPCODE_COPY_SERVER_CONFIG ? "Copy" : "Move");
                         });

// Moves at the limit: renaming a preset keeps the number of presets and
// moving onto an existing one lowers it, so both go on; moving one of the
// daemon's own files to a new name makes a preset, which needs room.
struct preset_move_step {
    uint16_t opcode;
    const char* source;
    const char* destination;
    uint16_t status;
    std::vector<std::string> presets_after;  // the daemon's own files aside
};

TEST_F(RuvidPresetNameTest, MovesOfTheDaemonsOwnFilesNeedRoom)
{
    const uint16_t copy = RUVIP_OPCODE_COPY_SERVER_CONFIG;
    const uint16_t move = RUVIP_OPCODE_MOVE_SERVER_CONFIG;
    const std::vector<preset_move_step> steps = {
        {copy, "", "a.conf", ZGCP2_SC_RESPONSE, {"a.conf"}},
        {copy, "", "", ZGCP2_SC_RESPONSE, {"a.conf"}},
        {move, "a.conf", "b.conf", ZGCP2_SC_RESPONSE, {"b.conf"}},
        {move, "startup.conf", "c.conf", RUVIP_STATUS_POLICY, {"b.conf"}},
        {move, "running.conf", "c.conf", RUVIP_STATUS_POLICY, {"b.conf"}},
        {move, "startup.conf", "b.conf", ZGCP2_SC_RESPONSE, {"b.conf"}},
        {move, "missing.conf", "c.conf", RUVIP_STATUS_SYSTEM, {"b.conf"}},
        {move, "b.conf", "", ZGCP2_SC_RESPONSE, {}},
        {move, "running.conf", "c.conf", ZGCP2_SC_RESPONSE, {"c.conf"}},
        {copy, "c.conf", "startup.conf", ZGCP2_SC_RESPONSE, {"c.conf"}},
        {move, "startup.conf", "d.conf", RUVIP_STATUS_POLICY, {"c.conf"}},
    };
    ASSERT_TRUE(StartDaemon({"-pl=1"}));
    RuvipClient* client = ConnectedClient();
    for (size_t i = 0; i < steps.size(); ++i) {
        const preset_move_step& step = steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i << ": " << step.source << " -> " << step.destination);
        received_message response;
        ASSERT_TRUE(client->ServerConfig(step.opcode, step.source, step.destination, &response));
        EXPECT_EQ(response.status, step.status) << ::testing::PrintToString(response);
        EXPECT_EQ(ClientFiles(), step.presets_after);
        if (step.status == RUVIP_STATUS_POLICY) {
            EXPECT_TRUE(FileExists(PresetPath(step.source))) << "a refused move keeps its source";
        }
    }
}

// --- Settings files and directories ------------------------------------------------------

struct bad_settings_case {
    const char* name;
    std::string path;  // "@ROOT@" stands for the stand-in host's root
    const char* reason;
};

class RuvidBadSettingsTest : public RuvidDaemonTest, public ::testing::WithParamInterface<bad_settings_case> {};

TEST_P(RuvidBadSettingsTest, EndsWithStatus3AndAClearErrorBeforeTheHostIsTouched)
{
    std::string path = GetParam().path;
    if (path.rfind("@ROOT@", 0) == 0)
        path = host_.root() + path.substr(6);
    std::ofstream(host_.root() + "/large.conf") << std::string(70000, '#') << "\n";
    std::vector<std::string> args = HostArgs();
    args.push_back("-conf=" + path);
    int status = -1;
    ASSERT_TRUE(RunDaemonToExit(args, &status));
    EXPECT_EQ(status, HAL_ERROR_INVALIDPARAMETER);
    const std::string output = daemon_->Output();
    EXPECT_TRUE(Has(output, "Refusing config file '" + path + "': " + GetParam().reason)) << output;
    EXPECT_LT(output.size(), 4096u) << "a refused file is not read";
    EXPECT_TRUE(host_.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RuvidBadSettingsTest,
    ::testing::Values(bad_settings_case{"DeviceOfEndlessZeros", "/dev/zero", "not a regular file"},
                      bad_settings_case{"DeviceOfRandomBytes", "/dev/urandom", "not a regular file"},
                      bad_settings_case{"Directory", "@ROOT@", "not a regular file"},
                      bad_settings_case{"LargerThan64KiB", "@ROOT@/large.conf", "larger than 65536 bytes"}),
    [](const ::testing::TestParamInfo<bad_settings_case>& info) { return std::string(info.param.name); });

class RuvidMissingDirectoryTest : public RuvidDaemonTest {};

TEST_F(RuvidMissingDirectoryTest, IsNamedInTheStartupError)
{
    std::vector<std::string> args = HostArgs();
    const std::string missing = host_.root() + "/no-such-config";
    args.push_back("-cd=" + missing);
    int status = -1;
    ASSERT_TRUE(RunDaemonToExit(args, &status));
    EXPECT_EQ(status, HAL_ERROR_NOMEMORY);
    EXPECT_TRUE(Has(LogText(), "Error creating core: configuration directory '" + missing + "' is missing"))
        << LogText();
    EXPECT_FALSE(Has(LogText(), "out of memory")) << LogText();
}

}  // namespace
}  // namespace ruvi_test

}  // namespace ruvid_daemon_hostile_test
