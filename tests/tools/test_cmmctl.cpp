// cmmctl run as the program against a stand-in of the cmm service on its
// fixed port 8850, inside a network namespace of the test's own. The test's
// event loop serves the stand-in while the tool runs.

#include <signal.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmm_types.h"
#include "cmmp.h"
#include "cmm/fake_cmm_service.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "netns_fixture.h"
#include "tool_process.h"

namespace cmmctl_test {

namespace {

using cmm_test::FakeCmmService;
using tools_test::ContainsInOrder;
using tools_test::ToolProcess;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kServicePort = 8850;

// The last byte differs from one address to the next, so a MAC in the tool's output or in a
// received configuration tells which interface is meant.
const Bytes kMacE0 = {0x02, 0x00, 0x00, 0x00, 0x00, 0xe0};
const Bytes kMacE1 = {0x02, 0x00, 0x00, 0x00, 0x00, 0xe1};
const Bytes kMacE2 = {0x02, 0x00, 0x00, 0x00, 0x00, 0xe2};
const Bytes kMacLong = {0x02, 0x00, 0x00, 0x00, 0x00, 0x3f};
// The longest name that still fits the name field with its terminator.
const std::string kLongName(63, 'n');

// Stands for the tool's process id in expected texts.
constexpr char kPid[] = "<pid>";

// The MAC must have at least CMM_MAC_ADDRESS_SIZE bytes, since that many are copied whatever its
// length. A name longer than the field is cut.
cmm_interface MakeInterface(const std::wstring& name, const Bytes& mac)
{
    cmm_interface interface;
    // wcsncpy writes no terminator when the name fills its whole count. The last character is then
    // the zero set here.
    memset(&interface, 0, sizeof(interface));
    wcsncpy(interface.name, name.c_str(), CMM_INTERFACE_NAME_SIZE - 1);
    memcpy(interface.mac, mac.data(), CMM_MAC_ADDRESS_SIZE);
    return interface;
}

// A configuration with a single interface in slot 0; the other slots stay zero. The tests use it
// for the current and the pending configuration.
cmm_config ConfigOf(const cmm_interface& interface)
{
    cmm_config config;
    memset(&config, 0, sizeof(config));
    config.num_interfaces = 1;
    config.interfaces[0] = interface;
    return config;
}

// Replaces each occurrence of what. The search goes on behind the inserted text, so a replacement
// that contains what is not replaced again. what must not be empty: an empty string is found at
// every position and the loop would not end.
std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// What the stand-in offers unless a test changes it: e0 and e1, the audio
// network on e0.
void OfferTwoInterfaces(FakeCmmService& fake)
{
    // The expected texts kOptionsBlock and kStateBlock spell out these values, so a change here
    // needs the same change there.
    fake.Options().num_interfaces = 2;
    fake.Options().interfaces[0] = MakeInterface(L"e0", kMacE0);
    fake.Options().interfaces[1] = MakeInterface(L"e1", kMacE1);
    fake.State().system_status = CMM_SYSTEM_STATUS_READY;
    strcpy(fake.State().zerva_device_name, "dev0");
    fake.State().current_config = ConfigOf(fake.Options().interfaces[0]);
}

class CmmctlTest : public ruvi_test::NetnsTest {
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        // A skip or a fatal failure in the base class only returns from its own SetUp(), so it has
        // to be asked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(hal_env_setup_local(&env_, nullptr, nullptr), HAL_ERROR_SUCCESS);
        OfferTwoInterfaces(fake_);
    }

    void TearDown() override
    {
        fake_.Stop();
        hal_socket_close(&black_hole_);
        if (env_ != nullptr)
            hal_env_release(env_);
        NetnsTest::TearDown();
    }

    // A failed ASSERT leaves only this method. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
    // that the test ends too.
    void StartService() { ASSERT_TRUE(fake_.Start(env_, kServicePort)); }

    // One short pass of the stand-in's loop.
    void Serve()
    {
        const hal_utime step = {0, 20000};
        hal_event_loop_process(env_->events, &step, nullptr);
    }

    tools_test::Pump Serving()
    {
        return [this] { Serve(); };
    }

    // Serves until cond holds; false when it never does.
    bool ServeUntil(const std::function<bool()>& cond)
    {
        // The condition is asked before each pass and once more after the loop, so what the 500th
        // pass brings still counts. It can be called again after it was true and should have no
        // side effects.
        for (int pass = 0; pass < 500 && !cond(); ++pass)
            Serve();
        return cond();
    }

    // The opcodes the stand-in received, keep-alives left out.
    std::vector<uint16_t> Requests() const
    {
        std::vector<uint16_t> opcodes;
        for (const cmm_test::ReceivedRequest& request : fake_.Received()) {
            // Keep-alives are no part of the exchange under test; without them the list can be
            // compared exactly with the expected requests.
            if (request.opcode != ZGCP2_OPCODE_NULL)
                opcodes.push_back(request.opcode);
        }
        return opcodes;
    }

    // The tool ended and the stand-in has seen its last words, when it had any.
    void FinishRun(ToolProcess& tool, bool says_goodbye)
    {
        ASSERT_TRUE(tool.RunToExit(Serving()));
        if (says_goodbye) {
            EXPECT_TRUE(ServeUntil([&] { return fake_.CountReceived(CMMP_OPCODE_DISCONNECT) == 1; }))
                << "no Disconnect\n" << tool.Transcript();
        }
    }

    // A socket on the service's port that never answers.
    void StartBlackHole()
    {
        // The port is bound, so a Connect request is delivered and stays unanswered. With nothing
        // bound the tool would get a refused connection at once, as NoServiceIsAFailure expects.
        hal_sockaddr address;
        hal_sockaddr_init_loopback(&address, HAL_AF_INET, kServicePort);
        ASSERT_EQ(hal_socket_bind_datagram(&black_hole_, &address), HAL_ERROR_SUCCESS);
    }

    // Puts the real process id into an expected text, so the tool must have been started. The
    // listening test goes the other way and puts <pid> into the output.
    std::string Expand(const std::string& text, const ToolProcess& tool) const
    {
        return Replace(text, kPid, std::to_string(tool.Pid()));
    }

    hal_env* env_ = nullptr;
    FakeCmmService fake_;
    hal_socket black_hole_ = HAL_SOCKET_NONE;
};

const std::string kConnectedBlock =
    "Client connection state is now CONNECTED\n"
    "Info is:\n"
    "Version: 1.2.3\n"
    "Max Zerva Networks: 1\n";

// One string rather than one per line, so the lines must follow each other directly in the output.
const std::string kOptionsBlock =
    "Options have changed, now:\n"
    "Interfaces:\n"
    "  e0(02:00:00:00:00:e0)\n"
    "  e1(02:00:00:00:00:e1)\n";

// The pending configuration is zeroed, so "Processes:" follows its heading directly. The false is
// the process's locking_configuration, which the listening test turns to true.
const std::string kStateBlock =
    "State has changed, now:\n"
    "System status: Ready (0001)\n"
    "Zerva device name: dev0\n"
    "Current config:\n"
    "  e0(02:00:00:00:00:e0)\n"
    "Pending config:\n"
    "Processes:\n"
    "  test: <pid> (false)\n";

// --- Runs that end by themselves -------------------------------------------------------

struct RunCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    std::vector<std::string> args;
    std::function<void(FakeCmmService&)> arrange;  // none: the usual stand-in
    // Where the error text shows a code, the exit status is the same number: 0x0005 gives 5,
    // 0x0028 gives 40.
    int status;
    // Each in this order in the standard output (<pid>: the tool's).
    std::vector<std::string> out;
    // None of these in the standard output.
    std::vector<std::string> out_absent;
    // The whole standard error, not a part of it; empty means that nothing may be printed there.
    std::string err;
    // The exact list in order. When it ends with a Disconnect, the test also waits for that
    // request after the tool's exit.
    std::vector<uint16_t> requests;  // keep-alives aside
    std::optional<Bytes> config_mac;  // of the configuration asked for
};

// GoogleTest finds this by the argument's type and prints the case's name in failures instead of
// the struct's raw bytes.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class CmmctlRun : public CmmctlTest, public testing::WithParamInterface<RunCase> {};

TEST_P(CmmctlRun, PrintsAndExits)
{
    const RunCase& c = GetParam();
    // After the usual data of SetUp() and before the start, so a case can overwrite any of it and
    // the tool sees only the result.
    if (c.arrange)
        c.arrange(fake_);
    ASSERT_NO_FATAL_FAILURE(StartService());
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("cmmctl", c.args));
    // A refused connection ends without a Disconnect; waiting for one there would use up the
    // passes and fail the test.
    const bool says_goodbye = !c.requests.empty() && c.requests.back() == CMMP_OPCODE_DISCONNECT;
    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, says_goodbye));
    EXPECT_EQ(tool.ExitStatus(), c.status) << tool.Transcript();
    std::vector<std::string> out;
    for (const std::string& part : c.out)
        out.push_back(Expand(part, tool));
    EXPECT_TRUE(ContainsInOrder(tool.Out(), out));
    for (const std::string& part : c.out_absent)
        EXPECT_EQ(tool.Out().find(part), std::string::npos) << "\"" << part << "\" in:\n" << tool.Out();
    EXPECT_EQ(tool.Err(), c.err);
    EXPECT_EQ(Requests(), c.requests);
    if (c.config_mac.has_value()) {
        // The last configuration says something only when one was sent, so the count is asserted
        // before it is read.
        ASSERT_EQ(fake_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
        // Equality rather than a bit test: a further flag next to the configuration flag fails
        // too.
        EXPECT_EQ(fake_.LastSystemConfig().flags, CMM_SYSTEM_CONFIG_FLAG_CONFIG) << "configuration only, no lock";
        EXPECT_EQ(fake_.LastSystemConfig().lock, 0u);
        ASSERT_EQ(fake_.LastConfig().num_interfaces, 1u);
        EXPECT_EQ(Bytes(fake_.LastConfig().interfaces[0].mac, fake_.LastConfig().interfaces[0].mac + 6),
                  *c.config_mac);
    }
}

// Also the requests of a run with an unknown interface: the name is looked up among the service's
// interfaces, so the tool connects first and then leaves without a SetConfig.
const std::vector<uint16_t> kShowRequests = {CMMP_OPCODE_CONNECT, CMMP_OPCODE_DISCONNECT};
// Expected for the interface already in use as well: the tool sends the configuration even though
// it changes nothing.
const std::vector<uint16_t> kSwitchRequests = {CMMP_OPCODE_CONNECT, CMMP_OPCODE_SET_CONFIG, CMMP_OPCODE_DISCONNECT};

INSTANTIATE_TEST_SUITE_P(
    Commands, CmmctlRun,
    testing::Values(
        RunCase{"show",
                {},
                nullptr,
                0,
                {kConnectedBlock, "Connected!\n"},
                {"Sent config", "Error"},
                "",
                kShowRequests,
                std::nullopt},
        RunCase{"show_options", {}, nullptr, 0, {kOptionsBlock}, {}, "", kShowRequests, std::nullopt},
        RunCase{"show_state", {}, nullptr, 0, {kStateBlock}, {}, "", kShowRequests, std::nullopt},
        RunCase{"switch_to_other_interface",
                {"-i=e1"},
                nullptr,
                0,
                {"Connected!\n", "Request completed\n", "Sent config, no changes\n"},
                {},
                "",
                kSwitchRequests,
                kMacE1},
        RunCase{"switch_to_interface_in_use",
                {"-i=e0"},
                nullptr,
                0,
                {"Connected!\n", "Sent config, no changes\n"},
                {},
                "",
                kSwitchRequests,
                kMacE0},
        RunCase{"unknown_interface",
                {"-i=e9"},
                nullptr,
                4,
                {"Connected!\n"},
                {"Sent config"},
                "Unknown interface!\n",
                kShowRequests,
                std::nullopt},
        RunCase{"interface_names_match_whole",
                {"-i=e"},
                nullptr,
                4,
                {},
                {"Sent config"},
                "Unknown interface!\n",
                kShowRequests,
                std::nullopt},
        // The service's names hold at most 63 characters; a longer typed name
        // is cut to that before it is looked up.
        RunCase{"long_name_cut_to_63",
                {"-i=" + kLongName + "tail"},
                [](FakeCmmService& fake) {
                    // Slot 2 counts only with the number raised to 3. The typed name has 63 + 4 =
                    // 67 characters; with "tail" cut off it equals this interface's name, and the
                    // MAC in the request proves the match.
                    fake.Options().num_interfaces = 3;
                    fake.Options().interfaces[2] =
                        MakeInterface(std::wstring(kLongName.begin(), kLongName.end()), kMacLong);
                },
                0,
                {"  " + kLongName + "(02:00:00:00:00:3f)\n", "Sent config, no changes\n"},
                {},
                "",
                kSwitchRequests,
                kMacLong},
        // The service answers with its state but keeps its configuration.
        RunCase{"switch_refused",
                {"-i=e1"},
                [](FakeCmmService& fake) { fake.behaviour.set_config_status = CMMP_SC_INVALID_DATA; },
                5,
                {"Request completed\n"},
                {"Sent config"},
                "Error sending config: invalid state: (0x0005=INVALIDSTATE)\n",
                kSwitchRequests,
                kMacE1},
        RunCase{"switch_ignored",
                {"-i=e1"},
                [](FakeCmmService& fake) { fake.behaviour.apply_set_config = false; },
                5,
                {"Request completed\n"},
                {"Sent config"},
                "Error sending config: invalid state: (0x0005=INVALIDSTATE)\n",
                kSwitchRequests,
                kMacE1},
        RunCase{"connect_refused",
                {},
                [](FakeCmmService& fake) { fake.behaviour.connect_status = CMMP_SC_INVALID_API; },
                40,
                {"Client connection state is now INITIALISED\n"},
                {"Connected!", "CONNECTED"},
                "Error connecting client: not connected: (0x0028=NOTCONN)\n",
                {CMMP_OPCODE_CONNECT},
                std::nullopt},
        RunCase{"switch_without_connection",
                {"-i=e1"},
                [](FakeCmmService& fake) { fake.behaviour.connect_status = CMMP_SC_INVALID_API; },
                40,
                {},
                {"Connected!", "Sent config"},
                "Error connecting client: not connected: (0x0028=NOTCONN)\n",
                {CMMP_OPCODE_CONNECT},
                std::nullopt}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// --- Usage: anything but -l and -i=NAME -------------------------------------------------

TEST_F(CmmctlTest, UnknownOptionsPrintTheUsage)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    // Near misses of the two valid options: an empty name, no equals sign, no dash, a long form, a
    // bare interface name and an empty argument.
    const std::vector<std::string> options = {"-x", "-i=", "-i", "i=e0", "--listen", "e0", ""};
    for (const std::string& option : options) {
        ToolProcess tool;
        ASSERT_TRUE(tool.Start("cmmctl", {option}));
        ASSERT_TRUE(tool.RunToExit(Serving()));
        EXPECT_EQ(tool.ExitStatus(), 0) << option;
        // The usage line begins with the path the tool was started by. The whole output is
        // compared, so nothing else may be printed.
        EXPECT_EQ(tool.Out(), tools_test::ToolPath("cmmctl").insert(0, "Usage: ") +
                                  " OPTIONS\n"
                                  "  -l         connect to the server and listen for events\n"
                                  "  -i=NAME    switch to the interface with name NAME\n")
            << option;
        EXPECT_EQ(tool.Err(), "") << option;
    }
    for (int pass = 0; pass < 5; ++pass)
        Serve();
    EXPECT_TRUE(fake_.Received().empty()) << "the usage needs no service";
}

// Only the first argument counts.
TEST_F(CmmctlTest, LaterArgumentsAreIgnored)
{
    // With -l in effect the tool would run until interrupted, and -x alone would print the usage.
    // Ending by itself with one SetConfig shows that only -i=e1 was read.
    ASSERT_NO_FATAL_FAILURE(StartService());
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("cmmctl", {"-i=e1", "-l", "-x"}));
    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, true));
    EXPECT_EQ(tool.ExitStatus(), 0) << tool.Transcript();
    EXPECT_EQ(fake_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
}

// --- Interface names the locale cannot show ---------------------------------------------

TEST_F(CmmctlTest, PrintsWideNamesInTheLocaleOrAsCodes)
{
    struct Row {
        const char* locale;
        std::string line;
    };
    // In UTF-8 the first letter is the two bytes c3 a9. The C locale cannot show it, so the whole
    // name is printed as hexadecimal codes, the plain letters too: t is 0074, h is 0068 and 0 is
    // 0030.
    const std::vector<Row> rows = {
        {"C.UTF-8", "  \xc3\xa9th0(02:00:00:00:00:e2)\n"},
        {"C", "  00e9 0074 0068 0030(02:00:00:00:00:e2)\n"},
    };
    fake_.Options().num_interfaces = 3;
    fake_.Options().interfaces[2] = MakeInterface(L"\u00e9th0", kMacE2);
    ASSERT_NO_FATAL_FAILURE(StartService());
    for (const Row& row : rows) {
        ToolProcess tool;
        ASSERT_TRUE(tool.Start("cmmctl", {}, {std::string("LC_ALL=") + row.locale}));
        ASSERT_TRUE(tool.RunToExit(Serving()));
        EXPECT_EQ(tool.ExitStatus(), 0) << tool.Transcript();
        // Joined into one string, so the third interface must stand directly below the first two.
        EXPECT_TRUE(ContainsInOrder(tool.Out(), {"Interfaces:\n  e0(02:00:00:00:00:e0)\n  e1(02:00:00:00:00:e1)\n" +
                                                 row.line}))
            << row.locale;
    }
}

// --- Listening ---------------------------------------------------------------------------

TEST_F(CmmctlTest, ListensForEventsUntilInterrupted)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("cmmctl", {"-l"}));
    ASSERT_TRUE(tool.RunUntil(
        [&] {
            // Both texts must be there before the first event is sent; otherwise the output of
            // connecting could mix with that of the event.
            return tool.Out().find("Connected!") != std::string::npos &&
                   tool.Out().find("Processes:\n  test") != std::string::npos;
        },
        Serving()));

    fake_.Options().num_interfaces = 3;
    fake_.Options().interfaces[2] = MakeInterface(L"e2", kMacE2);
    // Each change is made before its event is sent, and its output is awaited before the next
    // change. The three events thus stay apart and can be checked one by one.
    fake_.SendOptionsEvent();
    ASSERT_TRUE(tool.RunUntilOutput("  e2(02:00:00:00:00:e2)\n", Serving()));
    strcpy(fake_.State().zerva_device_name, "dev1");
    fake_.SendStateEvent();
    ASSERT_TRUE(tool.RunUntilOutput("Zerva device name: dev1\n", Serving()));
    // The service reports the tool's own process as holding the lock.
    ASSERT_EQ(fake_.State().num_processes, 1u);
    // Slot 0 is the tool's own entry, the only one in the list. Its change is reported twice: in
    // the state's process list and as a process change.
    fake_.State().processes[0].locking_configuration = 1;
    fake_.SendStateEvent();
    ASSERT_TRUE(tool.RunUntilOutput("Process has changed, now:\n", Serving()));

    // Listening has no other end, so an interrupt here is a normal exit with status 0. While
    // connecting or switching it gives 7.
    ASSERT_TRUE(tool.Signal(SIGINT));
    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, true));
    EXPECT_EQ(tool.ExitStatus(), 0) << tool.Transcript();
    EXPECT_EQ(tool.Err(), "");
    const std::string out = Replace(tool.Out(), std::to_string(tool.Pid()), kPid);
    // The last event's flags are 0x14 = 0x10 + 0x04: the state flag of the event before and one
    // more, and this time the process change is printed as well.
    EXPECT_TRUE(ContainsInOrder(out, {"Got an event, flags=0x00000008\n"
                                             "Options have changed, now:\n"
                                             "Interfaces:\n"
                                             "  e0(02:00:00:00:00:e0)\n"
                                             "  e1(02:00:00:00:00:e1)\n"
                                             "  e2(02:00:00:00:00:e2)\n",
                                             "Got an event, flags=0x00000010\n"
                                             "State has changed, now:\n"
                                             "System status: Ready (0001)\n"
                                             "Zerva device name: dev1\n",
                                             "Got an event, flags=0x00000014\n"
                                             "State has changed, now:\n",
                                             "Processes:\n"
                                             "  test: <pid> (true)\n"
                                             "Process has changed, now:\n"
                                             "  test: <pid> (true)\n"}));
    // Listening adds no request of its own: the list is that of a plain run without arguments.
    EXPECT_EQ(Requests(), kShowRequests);
}

// --- A configuration being applied --------------------------------------------------------

struct ApplyCase {
    const char* name;
    // True: the service ends on e1, which was asked for. False: it ends on e0, which it had
    // before.
    bool settles_on_requested;
    int status;
    // Empty when the run ends without a closing line on standard output.
    std::string out_last;
    std::string err;
};

void PrintTo(const ApplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class CmmctlApply : public CmmctlTest, public testing::WithParamInterface<ApplyCase> {};

// The service reports the new configuration pending and changes to it (or
// not) later, in a state event.
TEST_P(CmmctlApply, WaitsUntilTheServiceSettles)
{
    const ApplyCase& c = GetParam();
    fake_.behaviour.apply_set_config = false;
    fake_.State().system_status = CMM_SYSTEM_STATUS_CHANGING;
    fake_.State().pending_config = ConfigOf(fake_.Options().interfaces[1]);
    ASSERT_NO_FATAL_FAILURE(StartService());
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("cmmctl", {"-i=e1"}));
    // Only now is the tool known to be waiting. An earlier state event could settle the matter
    // before the wait that is under test.
    ASSERT_TRUE(tool.RunUntilOutput("Sent config, waiting for new configuration to be applied\n", Serving()));
    // An empty text is found in any output, so the check would fail for the case that has no
    // closing line.
    if (!c.out_last.empty()) {
        EXPECT_EQ(tool.Out().find(c.out_last), std::string::npos) << "not before the service settled";
    }

    // Status, current and pending configuration change together before the one event, so the tool
    // never sees a half-settled state.
    fake_.State().system_status = CMM_SYSTEM_STATUS_READY;
    fake_.State().current_config = ConfigOf(fake_.Options().interfaces[c.settles_on_requested ? 1 : 0]);
    memset(&fake_.State().pending_config, 0, sizeof(cmm_config));
    fake_.SendStateEvent();
    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, true));
    EXPECT_EQ(tool.ExitStatus(), c.status) << tool.Transcript();
    // The changing state with e1 pending must be printed before the wait begins, and the ready
    // state after it.
    const std::vector<std::string> sequence = {"System status: Changing (0002)\n",
                                               "Pending config:\n  e1(02:00:00:00:00:e1)\n",
                                               "Sent config, waiting for new configuration to be applied\n",
                                               "System status: Ready (0001)\n", c.out_last};
    EXPECT_TRUE(ContainsInOrder(tool.Out(), sequence));
    EXPECT_EQ(tool.Err(), c.err);
    EXPECT_EQ(Requests(), kSwitchRequests);
}

// Falling back to e0 ends with the same status and message as a switch the service refused at
// once.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CmmctlApply,
    testing::Values(ApplyCase{"applied", true, 0, "New configuration has been applied\n", ""},
                    ApplyCase{"kept_the_old_one", false, 5, "",
                              "Error sending config: invalid state: (0x0005=INVALIDSTATE)\n"}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

// --- Interrupts and a missing service -------------------------------------------------------

TEST_F(CmmctlTest, InterruptWhileConnectingIsAFailure)
{
    ASSERT_NO_FATAL_FAILURE(StartBlackHole());
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("cmmctl", {}));
    // Once the Connect request is there, the tool waits for its answer.
    const hal_utime wait = {0, 20000};
    // The request is only waited for, not read. The silent socket needs no event loop, so this
    // wait and the one for the exit go without Serving().
    ASSERT_TRUE(tool.RunUntil([&] { return hal_socket_wait_for_read(black_hole_, &wait) == HAL_ERROR_SUCCESS; }));
    ASSERT_TRUE(tool.Signal(SIGINT));
    ASSERT_TRUE(tool.RunToExit());
    // The status is the code in the message, 0x0007.
    EXPECT_EQ(tool.ExitStatus(), 7) << tool.Transcript();
    EXPECT_EQ(tool.Err(), "Error connecting client: interrupted: (0x0007=INTERRUPTED)\n");
    EXPECT_EQ(tool.Out().find("Connected!"), std::string::npos) << tool.Out();
}

TEST_F(CmmctlTest, InterruptWhileSwitchingIsAFailure)
{
    // Without an answer the tool stays in its wait for the SetConfig, which leaves time for the
    // signal.
    fake_.behaviour.answer_set_config = false;
    ASSERT_NO_FATAL_FAILURE(StartService());
    ToolProcess tool;
    ASSERT_TRUE(tool.Start("cmmctl", {"-i=e1"}));
    // The signal has to come after the SetConfig has arrived. An earlier one would interrupt the
    // connecting and give the other error message.
    ASSERT_TRUE(tool.RunUntil([&] { return fake_.CountReceived(CMMP_OPCODE_SET_CONFIG) == 1; }, Serving()));
    ASSERT_TRUE(tool.Signal(SIGINT));
    // Although interrupted, the tool was connected and still sends its Disconnect.
    ASSERT_NO_FATAL_FAILURE(FinishRun(tool, true));
    EXPECT_EQ(tool.ExitStatus(), 7) << tool.Transcript();
    EXPECT_EQ(tool.Err(), "Error sending config: interrupted: (0x0007=INTERRUPTED)\n");
    EXPECT_EQ(tool.Out().find("Sent config"), std::string::npos) << tool.Out();
}

TEST_F(CmmctlTest, NoServiceIsAFailure)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-l"}, {"-i=e1"}}) {
        ToolProcess tool;
        ASSERT_TRUE(tool.Start("cmmctl", args));
        ASSERT_TRUE(tool.RunToExit());
        // 23 is the 0x0017 of the message.
        EXPECT_EQ(tool.ExitStatus(), 23) << tool.Transcript();
        EXPECT_EQ(tool.Err(), "Error connecting client: connection refused: (0x0017=CONNREFUSED)\n");
        EXPECT_EQ(tool.Out().find("Connected!"), std::string::npos) << tool.Out();
    }
}

}  // namespace

}  // namespace cmmctl_test
