// ruvictl's reading of its command line: options and action, the values of
// KEY=VALUE settings and the usage text that lists the keys.

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "captured_stream.h"
#include "ruvictl_args.h"

namespace ruvictl_args_test {

namespace {

// Gives the address in network byte order, as inet_pton stores it, so the parsers' address fields
// are expected in that order too. A bad text in a table is reported by the EXPECT, but the test
// goes on.
uint32_t Ip(const char* dotted)
{
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
    return address.s_addr;
}

// googletest accepts only letters, digits and underscores in a parameter's name, so "time-out
// zero" becomes "time_out_zero". Two names that differ only in such characters would become the
// same, and googletest refuses duplicates within a suite.
std::string SafeName(const std::string& name)
{
    std::string safe = name;
    // The cast to unsigned char matters: isalnum is undefined for a negative char other than EOF.
    for (char& c : safe)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return safe;
}

// Works for any case type with a member called name; the suites below pass it as their name
// generator.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return SafeName(info.param.name);
}

// --- Command line: options first, then one action --------------------------------------

// ruvictl's command line with these words, as main gets it.
struct CommandLineWords {
    // Builds the strings first and takes pointers to them only afterwards. Growing the vector
    // moves its strings, and a short string keeps its characters inside the object, so pointers
    // taken earlier could dangle. For the same reason strings must not change once argv is filled,
    // and a copy's argv would still point into the original.
    explicit CommandLineWords(const std::vector<std::string>& args) : strings{"ruvictl"}
    {
        strings.insert(strings.end(), args.begin(), args.end());
        for (std::string& s : strings)
            argv.push_back(s.data());
        // The C convention for argv: a null pointer follows the last word. It is not part of the
        // count.
        argv.push_back(nullptr);
    }
    // Counts strings and not argv, which is one longer because of its closing null pointer.
    int argc() const { return static_cast<int>(strings.size()); }

    std::vector<std::string> strings;
    std::vector<char*> argv;
};

// What the check of an action's arguments said of the words: its result,
// and which of args it named at fault (-1: none; -2: it left the name alone).
struct ArgumentCheck {
    hal_error result;
    // An index into args and not into argv. An index stays usable after CheckArguments returns,
    // while a pointer would lead into words that are gone by then.
    int at_fault;
};

// Runs both stages in the order they need: the check works on the line that parsing filled in. The
// words must therefore parse, which the EXPECT confirms; a line with an unknown action does not
// belong here.
ArgumentCheck CheckArguments(const std::vector<std::string>& args)
{
    CommandLineWords words(args);
    const int argc = words.argc();
    char** argv = words.argv.data();
    ruvictl_command_line line;
    EXPECT_EQ(ruvictl_parse_command_line(argc, argv, &line), HAL_ERROR_SUCCESS);
    // A marker that is neither null nor one of the words, so that a check which never sets the
    // name can be told from one which clears it.
    const char* bad = "untouched";
    const hal_error result = ruvictl_check_action_arguments(&line, argc, argv, &bad);
    int at_fault = bad == nullptr ? -1 : -2;
    // Compares pointers, not texts: the check has to hand back the very argument it was given.
    // This also tells equal words apart, as in "copy" with two empty names. The index is one less
    // than in argv because of the program name: for igmp enabled=true rate=70000 the fault is
    // argv[3], which gives 2.
    for (int i = 1; i < argc; ++i) {
        if (bad == argv[i])
            at_fault = i - 1;
    }
    return {result, at_fault};
}

// The fields from verbose to first_argument are compared only if the line is accepted. Refused
// lines carry false, nullptr and zeros there, which say nothing about what the parser leaves
// behind.
struct LineCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    hal_error result;
    bool verbose;
    const char* remote;  // dotted, or nullptr for the local daemon
    ruvictl_action_t action;
    ruvi_component_type_t component;
    // Index into argv of the first word after the action, with the program name as 0. If nothing
    // follows, it equals argc: "-v" alone gives 2, and so does "yield" alone.
    int first_argument;
    ruvictl_problem_t problem;
    // For a bad option this is only its value, as "10.1.2" for "-a=10.1.2"; for an unknown word it
    // is the whole word. With nullptr the parser must have set a null pointer.
    const char* problem_text;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case is one full command line, and the suite looks at parsing alone; what an action may
// take as arguments is checked in the suites further down.
class RuvictlCommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(RuvictlCommandLine, ReadsOptionsAndAction)
{
    const LineCase& c = GetParam();
    CommandLineWords words(c.args);

    ruvictl_command_line line;
    // An ASSERT, since the fields checked next mean something only if the result was the expected
    // one.
    ASSERT_EQ(ruvictl_parse_command_line(words.argc(), words.argv.data(), &line), c.result);
    // The problem is checked for accepted lines as well, which must report none.
    EXPECT_EQ(line.problem, c.problem);
    if (c.problem_text == nullptr)
        EXPECT_EQ(line.problem_text, nullptr);
    else
        EXPECT_STREQ(line.problem_text, c.problem_text);
    if (c.result != HAL_ERROR_SUCCESS)
        return;
    EXPECT_EQ(line.verbose, c.verbose);
    // An address of 0 is how the parsed line says that no -a was given and the local daemon is
    // meant.
    EXPECT_EQ(line.remote_address, c.remote != nullptr ? Ip(c.remote) : 0u);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.component, c.component);
    EXPECT_EQ(line.first_argument, c.first_argument);
}

// Short names that keep the rows of the tables below readable.
constexpr hal_error kOk = HAL_ERROR_SUCCESS;
constexpr hal_error kBad = HAL_ERROR_INVALIDPARAMETER;
// The component of a line that names none, whatever its action is.
constexpr ruvi_component_type_t kAll = RUVI_COMPONENT_TYPE_UNKNOWN;

// Options count only before the action: in "-v Carp id=1 -v" the first -v sets verbose, and the
// last one is left among the arguments, which begin at index 3. Component names are read in any
// case, action words only as written. The first mistake on the line is the one reported, so "-a=x
// bogus" names the address. A time-out has to be a whole number above 0: "0", "5s", the empty text
// and 99999999999, which does not fit 32 bits, are all refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, RuvictlCommandLine,
    testing::Values(
        LineCase{"nothing listens", {}, kOk, false, nullptr, RUVICTL_ACTION_LISTEN, kAll, 1, RUVICTL_PROBLEM_NONE,
                 nullptr},
        LineCase{"verbose listens", {"-v"}, kOk, true, nullptr, RUVICTL_ACTION_LISTEN, kAll, 2, RUVICTL_PROBLEM_NONE,
                 nullptr},
        LineCase{"remote listens", {"-a=10.9.0.10"}, kOk, false, "10.9.0.10", RUVICTL_ACTION_LISTEN, kAll, 2,
                 RUVICTL_PROBLEM_NONE, nullptr},
        LineCase{"options in any order", {"-a=192.168.1.2", "-v", "reset"}, kOk, true, "192.168.1.2",
                 RUVICTL_ACTION_RESET, kAll, 4, RUVICTL_PROBLEM_NONE, nullptr},
        LineCase{"save with its file", {"save", "model.xml"}, kOk, false, nullptr, RUVICTL_ACTION_SAVE, kAll, 2,
                 RUVICTL_PROBLEM_NONE, nullptr},
        LineCase{"load", {"load", "x"}, kOk, false, nullptr, RUVICTL_ACTION_LOAD, kAll, 2, RUVICTL_PROBLEM_NONE,
                 nullptr},
        LineCase{"yield", {"yield"}, kOk, false, nullptr, RUVICTL_ACTION_YIELD, kAll, 2, RUVICTL_PROBLEM_NONE,
                 nullptr},
        LineCase{"copy with names", {"copy", "a", "b"}, kOk, false, nullptr, RUVICTL_ACTION_COPY, kAll, 2,
                 RUVICTL_PROBLEM_NONE, nullptr},
        LineCase{"delete", {"delete"}, kOk, false, nullptr, RUVICTL_ACTION_DELETE, kAll, 2, RUVICTL_PROBLEM_NONE,
                 nullptr},
        LineCase{"component lower case", {"igmp"}, kOk, false, nullptr, RUVICTL_ACTION_COMPONENT,
                 RUVI_COMPONENT_TYPE_IGMP, 2, RUVICTL_PROBLEM_NONE, nullptr},
        LineCase{"component upper case", {"IGMP"}, kOk, false, nullptr, RUVICTL_ACTION_COMPONENT,
                 RUVI_COMPONENT_TYPE_IGMP, 2, RUVICTL_PROBLEM_NONE, nullptr},
        LineCase{"component mixed case with settings", {"-v", "Carp", "id=1", "-v"}, kOk, true, nullptr,
                 RUVICTL_ACTION_COMPONENT, RUVI_COMPONENT_TYPE_CARP, 3, RUVICTL_PROBLEM_NONE, nullptr},
        LineCase{"stats", {"stats"}, kOk, false, nullptr, RUVICTL_ACTION_COMPONENT, RUVI_COMPONENT_TYPE_STATS, 2,
                 RUVICTL_PROBLEM_NONE, nullptr},
        // Action words are exact; "Reset" is then no component either.
        LineCase{"action word in another case", {"Reset"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_COMPONENT,
                 "Reset"},
        LineCase{"unknown word", {"bogus"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_COMPONENT, "bogus"},
        LineCase{"unknown option", {"-x"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_COMPONENT, "-x"},
        LineCase{"abbreviated component", {"ig"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_COMPONENT, "ig"},
        LineCase{"short address form", {"-a=10.1.2"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_ADDRESS,
                 "10.1.2"},
        // inet_addr would read this as octal, 8.0.0.1.
        LineCase{"leading zero", {"-a=010.0.0.1"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_ADDRESS,
                 "010.0.0.1"},
        LineCase{"empty address", {"-a="}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_ADDRESS, ""},
        LineCase{"part above 255", {"-a=256.1.1.1"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_ADDRESS,
                 "256.1.1.1"},
        LineCase{"host name", {"-a=ruvi.local", "igmp"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_ADDRESS,
                 "ruvi.local"},
        LineCase{"bad address before a bad action", {"-a=x", "bogus"}, kBad, false, nullptr, 0, 0, 0,
                 RUVICTL_PROBLEM_ADDRESS, "x"},
        LineCase{"time-out option", {"-t=3", "reset"}, kOk, false, nullptr, RUVICTL_ACTION_RESET, kAll, 3,
                 RUVICTL_PROBLEM_NONE, nullptr},
        LineCase{"time-out zero", {"-t=0"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_TIMEOUT, "0"},
        LineCase{"time-out not a number", {"-t=5s"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_TIMEOUT, "5s"},
        LineCase{"time-out overflowing", {"-t=99999999999"}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_TIMEOUT,
                 "99999999999"},
        LineCase{"time-out empty", {"-t="}, kBad, false, nullptr, 0, 0, 0, RUVICTL_PROBLEM_TIMEOUT, ""}),
    CaseName<LineCase>);


// A help word anywhere makes the whole line a request for the usage: nothing
// else on it is acted on or counted as a mistake, and a component it names
// chooses the keys shown.
TEST(RuvictlCommandLineHelp, IsRecognisedAnywhereOnTheLine)
{
    struct HelpCase {
        std::vector<std::string> args;
        bool help;
        ruvi_component_type_t component;
        // The time-out the line must end up with, whether it was given or is the default.
        uint32_t timeout;
    };
    // The help word may stand before or after the component, as in "-h Carp" and "base help". Good
    // options on the line still count, so "-t=30 --help" gives 30, while the bad "-t=0" is passed
    // over and leaves the default. An unknown word beside the help word leaves the component
    // unknown. Rows without a help word are there to show that ordinary lines, and words that
    // merely contain "help", do not set the flag.
    const HelpCase cases[] = {
        {{"help"}, true, kAll, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"-h"}, true, kAll, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"-t=30", "--help"}, true, kAll, 30},
        {{"base", "help"}, true, RUVI_COMPONENT_TYPE_BASE, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"igmp", "rate=5", "help"}, true, RUVI_COMPONENT_TYPE_IGMP, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"igmp", "rate=5"}, false, RUVI_COMPONENT_TYPE_IGMP, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"reset", "--help"}, true, kAll, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"save", "help"}, true, kAll, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"-h", "Carp"}, true, RUVI_COMPONENT_TYPE_CARP, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"help", "-v", "dns"}, true, RUVI_COMPONENT_TYPE_DNS, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"-a=10.1.2", "-t=0", "utils", "-h"}, true, RUVI_COMPONENT_TYPE_UTILS, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"bogus", "--help"}, true, kAll, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        // Only a whole argument is a help word.
        {{"base", "hostname=help"}, false, RUVI_COMPONENT_TYPE_BASE, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
        {{"save", "--helpful"}, false, kAll, RUVICTL_DEFAULT_TIMEOUT_SECONDS},
    };
    for (const HelpCase& c : cases) {
        CommandLineWords words(c.args);
        const int argc = words.argc();
        char** argv = words.argv.data();
        // The cases share one loop, so the trace is what tells which line failed.
        SCOPED_TRACE(testing::PrintToString(c.args));
        ruvictl_command_line line;
        // Success even for words that would be refused without the help word, such as "bogus" or
        // "-a=10.1.2".
        ASSERT_EQ(ruvictl_parse_command_line(argc, argv, &line), HAL_ERROR_SUCCESS);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.problem, RUVICTL_PROBLEM_NONE);
        EXPECT_EQ(line.component, c.component);
        EXPECT_EQ(line.timeout_seconds, c.timeout);
        if (c.help) {
            // A line asking for help carries the same action as an empty line. Code using the
            // result must therefore look at help before it looks at the action, or "reset --help"
            // would be taken for a request to listen.
            EXPECT_EQ(line.action, RUVICTL_ACTION_LISTEN);
            const char* bad = "untouched";
            // The check must accept such a line too, although "save help" without the help word
            // would lack its file. It also clears the name, which began as a marker.
            EXPECT_EQ(ruvictl_check_action_arguments(&line, argc, argv, &bad), HAL_ERROR_SUCCESS);
            EXPECT_EQ(bad, nullptr);
        }
    }
}

// Each action takes exactly the arguments of its line in the usage text; a
// word more or less must not be passed over, since the action without it is
// not what was asked for.
TEST(RuvictlActionArguments, AreExactlyThoseOfTheActionsUsageLine)
{
    struct CountCase {
        std::vector<std::string> args;
        // Whether the number of arguments suits the action. The words themselves are all well
        // formed, so nothing but the count can cause a refusal.
        bool usable;
    };
    // reset and yield take nothing, save and load exactly one name, copy none or two, delete none
    // or one. "copy A" is refused because one name does not say whether it is the source or the
    // target. The second -v in "-v reset -v" comes after the action and so counts as an extra
    // argument. A component takes any number of settings, including none.
    const CountCase cases[] = {
        {{}, true},
        {{"reset"}, true},
        {{"reset", "extra"}, false},
        {{"-v", "reset", "-v"}, false},
        {{"yield"}, true},
        {{"yield", "now"}, false},
        {{"save", "A"}, true},
        {{"save"}, false},
        {{"save", "A", "B"}, false},
        {{"load", "A"}, true},
        {{"load"}, false},
        {{"load", "A", "B"}, false},
        {{"copy"}, true},
        {{"copy", "A", "B"}, true},
        {{"copy", "A"}, false},
        {{"copy", "A", "B", "C"}, false},
        {{"delete"}, true},
        {{"delete", "A"}, true},
        {{"delete", "A", "B"}, false},
        {{"igmp"}, true},
        {{"igmp", "enabled=true", "rate=200"}, true},
        {{"stats"}, true},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ArgumentCheck checked = CheckArguments(c.args);
        EXPECT_EQ(checked.result, c.usable ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER);
        // Requires -1 and not -2: the check must set the name to null itself, both when it accepts
        // and when the count is wrong.
        EXPECT_EQ(checked.at_fault, -1) << "a wrong count names no argument";
    }
}

// A setting is refused with the argument at fault, whatever follows it.
TEST(RuvictlActionArguments, NameTheSettingAtFault)
{
    // Each line with the text of the one argument that must be named. In the first, 70000 is above
    // 65535, and the correct rate=1 after it does not rescue the line. In the third, -v comes
    // after the component and is read as a setting, which it is not, having no equals sign.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"igmp", "enabled=true", "rate=70000", "rate=1"}, "rate=70000"},
        {{"igmp", "now"}, "now"},
        {{"igmp", "rate=5", "-v"}, "-v"},
        // STATS has nothing to set, however well its argument reads.
        {{"stats", "uptime=5"}, "uptime=5"},
    };
    for (const auto& [args, at_fault] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ArgumentCheck checked = CheckArguments(args);
        EXPECT_EQ(checked.result, HAL_ERROR_INVALIDPARAMETER);
        // Guards the index on the next line: -1 or -2 turned into size_t would reach far outside
        // args.
        ASSERT_GE(checked.at_fault, 0);
        EXPECT_EQ(args[static_cast<size_t>(checked.at_fault)], at_fault);
    }
}

// An empty word is no file name: the daemon would take a name it is not
// given as its default one ("copy keep ''" copying over the start-up model),
// and a local file of no name cannot be opened. The empty word is named.
TEST(RuvictlActionArguments, RefuseAnEmptyFileName)
{
    struct EmptyNameCase {
        std::vector<std::string> args;
        int at_fault;  // index into args, -1: usable
    };
    // With two empty names the first one is named. A single blank is a name like any other and is
    // accepted, since only a word of no characters is refused here.
    const EmptyNameCase cases[] = {
        {{"copy", "keep", ""}, 2},
        {{"copy", "", "spare.conf"}, 1},
        {{"copy", "", ""}, 1},
        {{"-a=10.9.0.10", "copy", "keep", ""}, 3},
        {{"save", ""}, 1},
        {{"load", ""}, 1},
        {{"delete", ""}, 1},
        {{"copy", "keep", "spare.conf"}, -1},
        {{"save", " "}, -1},
        {{"delete", "spare.conf"}, -1},
        // A help word still makes it a line that only shows the usage.
        {{"copy", "keep", "", "help"}, -1},
    };
    for (const EmptyNameCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ArgumentCheck checked = CheckArguments(c.args);
        EXPECT_EQ(checked.result, c.at_fault < 0 ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER);
        // For usable lines this expects -1, so success has to clear the name as well.
        EXPECT_EQ(checked.at_fault, c.at_fault);
    }
}

// Both pointers are required, and a missing one gives an error result instead of a crash.
TEST(RuvictlCommandLineArguments, RefusesMissingOnes)
{
    ruvictl_command_line line;
    EXPECT_EQ(ruvictl_parse_command_line(1, nullptr, &line), HAL_ERROR_INVALIDPARAMETER);
    // A writable array, because argv holds char* and a string literal does not convert to that in
    // C++.
    char program[] = "ruvictl";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(ruvictl_parse_command_line(1, argv, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// --- BOOL values ------------------------------------------------------------------------

struct BoolCase {
    const char* text;
    hal_error result;
    // For a refused text this is no expected reading; it only decides which value the output
    // starts with.
    bool value;
};

// The quotes make the empty text visible in a failure message.
void PrintTo(const BoolCase& c, std::ostream* os)
{
    *os << "\"" << c.text << "\"";
}

class RuvictlBool : public testing::TestWithParam<BoolCase> {};

TEST_P(RuvictlBool, ReadsTheSixWordsOnly)
{
    const BoolCase& c = GetParam();
    // Starts as the opposite of the expected value. An accepted word must really be written to the
    // output to pass, and a refused one must leave this starting value in place.
    bool value = !c.value;
    ASSERT_EQ(ruvictl_parse_bool(c.text, &value), c.result);
    if (c.result == HAL_ERROR_SUCCESS)
        EXPECT_EQ(value, c.value);
    else
        EXPECT_EQ(value, !c.value) << "a refusal leaves the output alone";
}

// Words count in any mixture of cases but only in full: "tru" and "yess" are refused. The
// one-letter forms are t and f; "n" is not accepted for no. Digits are not truth values here, so
// "1" and "0" are refused too.
INSTANTIATE_TEST_SUITE_P(Words, RuvictlBool,
                         testing::Values(BoolCase{"true", kOk, true}, BoolCase{"t", kOk, true},
                                         BoolCase{"yes", kOk, true}, BoolCase{"TRUE", kOk, true},
                                         BoolCase{"Yes", kOk, true}, BoolCase{"false", kOk, false},
                                         BoolCase{"f", kOk, false}, BoolCase{"no", kOk, false},
                                         BoolCase{"NO", kOk, false}, BoolCase{"FaLsE", kOk, false},
                                         BoolCase{"1", kBad, true}, BoolCase{"0", kBad, false},
                                         BoolCase{"", kBad, true}, BoolCase{"tru", kBad, true},
                                         BoolCase{"yess", kBad, true}, BoolCase{"on", kBad, true},
                                         BoolCase{"n", kBad, false}));

// --- PTP device values ------------------------------------------------------------------

struct DeviceCase {
    const char* name;
    const char* text;
    hal_error result;
    // The addresses in the order the device must hold them; empty for a refused text, where they
    // are not compared.
    std::vector<const char*> addresses;
    // Both ports are 0 if the text gives none, which the parser has to write itself.
    uint16_t event_port;
    uint16_t general_port;
};

// Prints the text beside the name, since several names alone do not show which character is wrong.
void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << c.name << " \"" << c.text << "\"";
}

class RuvictlPtpDevice : public testing::TestWithParam<DeviceCase> {};

TEST_P(RuvictlPtpDevice, ReadsOneOrThreeAddressesAndPorts)
{
    const DeviceCase& c = GetParam();
    ruvictl_ptp_device device;
    // Fills the output with a pattern that no case expects. A refusal that wrote even part of a
    // device would differ from the copy, and an accepted text without ports would fail if the
    // parser forgot to set them to 0.
    memset(&device, 0xab, sizeof(device));
    const ruvictl_ptp_device untouched = device;
    ASSERT_EQ(ruvictl_parse_ptp_device(c.text, &device), c.result);
    if (c.result != HAL_ERROR_SUCCESS) {
        // Compares the whole structure, so a text whose first address is good and whose second is
        // bad must not leave the first behind.
        EXPECT_EQ(memcmp(&device, &untouched, sizeof(device)), 0) << "a refusal leaves the output alone";
        return;
    }
    // The count must agree before the loop uses it to index device.addresses.
    ASSERT_EQ(device.num_addresses, c.addresses.size());
    for (size_t i = 0; i < c.addresses.size(); ++i)
        EXPECT_EQ(device.addresses[i], Ip(c.addresses[i])) << "address " << i;
    EXPECT_EQ(device.event_port, c.event_port);
    EXPECT_EQ(device.general_port, c.general_port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RuvictlPtpDevice,
    testing::Values(
        DeviceCase{"one address", "10.0.0.1", kOk, {"10.0.0.1"}, 0, 0},
        DeviceCase{"one address with ports", "10.0.0.1:1319,1320", kOk, {"10.0.0.1"}, 1319, 1320},
        DeviceCase{"three addresses", "10.0.0.1,10.0.1.1,10.0.2.1", kOk, {"10.0.0.1", "10.0.1.1", "10.0.2.1"}, 0, 0},
        DeviceCase{"three addresses with ports", "10.0.0.1,10.0.1.1,10.0.2.1:319,320", kOk,
                   {"10.0.0.1", "10.0.1.1", "10.0.2.1"}, 319, 320},
        // Ports 0 stand for the library's defaults.
        DeviceCase{"three addresses with ports 0", "10.0.0.1,10.0.1.1,10.0.2.1:0,0", kOk,
                   {"10.0.0.1", "10.0.1.1", "10.0.2.1"}, 0, 0},
        DeviceCase{"largest ports", "10.0.0.1:65535,65534", kOk, {"10.0.0.1"}, 65535, 65534},
        DeviceCase{"two addresses", "10.0.0.1,10.0.1.1", kBad, {}, 0, 0},
        DeviceCase{"four addresses", "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4", kBad, {}, 0, 0},
        DeviceCase{"one bad of three", "10.0.0.1,10.0.1,10.0.2.1", kBad, {}, 0, 0},
        DeviceCase{"trailing comma", "10.0.0.1,", kBad, {}, 0, 0},
        DeviceCase{"empty", "", kBad, {}, 0, 0},
        DeviceCase{"only ports", ":319,320", kBad, {}, 0, 0},
        DeviceCase{"one port", "10.0.0.1:319", kBad, {}, 0, 0},
        DeviceCase{"empty ports", "10.0.0.1:", kBad, {}, 0, 0},
        // %d would wrap this to port 4464.
        DeviceCase{"port above 65535", "10.0.0.1:70000,320", kBad, {}, 0, 0},
        DeviceCase{"negative port", "10.0.0.1:-1,320", kBad, {}, 0, 0},
        DeviceCase{"three ports", "10.0.0.1:319,320,321", kBad, {}, 0, 0},
        DeviceCase{"trailing text", "10.0.0.1:319,320x", kBad, {}, 0, 0},
        DeviceCase{"port not a number", "10.0.0.1:abc,320", kBad, {}, 0, 0},
        DeviceCase{"second colon", "10.0.0.1:319:320", kBad, {}, 0, 0}),
    CaseName<DeviceCase>);

// --- DNS subdomain values ---------------------------------------------------------------

struct SubdomainCase {
    const char* name;
    // A std::string, unlike the text of the device cases, because some rows are put together from
    // the long names below.
    std::string text;
    hal_error result;
    std::string subdomain;
    // nullptr for refused texts; the test returns before it would be passed to Ip.
    const char* address;
    // Empty if the text names no server, and the parser must then store an empty string.
    std::string nameserver;
};

void PrintTo(const SubdomainCase& c, std::ostream* os)
{
    *os << c.name;
}

class RuvictlSubdomain : public testing::TestWithParam<SubdomainCase> {};

TEST_P(RuvictlSubdomain, ReadsNameAddressAndServerName)
{
    const SubdomainCase& c = GetParam();
    ruvictl_subdomain subdomain;
    // The pattern holds no zero byte. A name the parser did not terminate would be read on into
    // the filling, and a server name it left unset would not compare equal to the empty string.
    memset(&subdomain, 0x5a, sizeof(subdomain));
    const ruvictl_subdomain untouched = subdomain;
    ASSERT_EQ(ruvictl_parse_subdomain(c.text.c_str(), &subdomain), c.result);
    if (c.result != HAL_ERROR_SUCCESS) {
        // As with the devices, parts that were already read must not show in the output if a later
        // part is refused.
        EXPECT_EQ(memcmp(&subdomain, &untouched, sizeof(subdomain)), 0) << "a refusal leaves the output alone";
        return;
    }
    EXPECT_EQ(std::string(subdomain.name), c.subdomain);
    EXPECT_EQ(subdomain.nameserver_address, Ip(c.address));
    EXPECT_EQ(std::string(subdomain.nameserver_name), c.nameserver);
}

// The longest names that are accepted, 255 characters for the subdomain and 31 for the server. The
// rows for names that are too long add one character to these.
const std::string k255(255, 'n');
const std::string k31(31, 's');

INSTANTIATE_TEST_SUITE_P(
    Texts, RuvictlSubdomain,
    testing::Values(SubdomainCase{"name and address", "studio.example,10.1.0.53", kOk, "studio.example", "10.1.0.53", ""},
                    SubdomainCase{"with server name", "studio.example,10.1.0.53,ns1", kOk, "studio.example",
                                  "10.1.0.53", "ns1"},
                    SubdomainCase{"longest names", k255 + ",10.1.0.53," + k31, kOk, k255, "10.1.0.53", k31},
                    SubdomainCase{"name too long", k255 + "n,10.1.0.53", kBad, "", nullptr, ""},
                    SubdomainCase{"server name too long", "a,10.1.0.53," + k31 + "s", kBad, "", nullptr, ""},
                    SubdomainCase{"no address", "studio.example", kBad, "", nullptr, ""},
                    SubdomainCase{"empty address", "studio.example,", kBad, "", nullptr, ""},
                    SubdomainCase{"empty name", ",10.1.0.53", kBad, "", nullptr, ""},
                    SubdomainCase{"bad address", "studio.example,10.1.53", kBad, "", nullptr, ""},
                    SubdomainCase{"empty server name", "studio.example,10.1.0.53,", kBad, "", nullptr, ""},
                    SubdomainCase{"fourth part", "studio.example,10.1.0.53,ns1,ns2", kBad, "", nullptr, ""},
                    SubdomainCase{"empty", "", kBad, "", nullptr, ""}),
    CaseName<SubdomainCase>);

// --- KEY=VALUE settings -----------------------------------------------------------------

struct SettingCase {
    const char* name;
    ruvi_component_type_t component;
    std::string argument;
    hal_error result;
    const char* key;  // nullptr: no key (STATS) or refused
    // Decides which member of the setting is compared, and with it which of the three fields below
    // count.
    ruvictl_value_kind_t kind;
    // For the two PTP kinds this is the expected event port, 0 if the text has none.
    uint32_t number;       // BOOL (0/1), UINT8, UINT16, MODE
    // Also the first address of a PTP device, and the name server's address of an added subdomain.
    const char* address;   // ADDRESS
    // Also the name of an added subdomain.
    std::string text;      // texts
};

// Cuts the argument to 60 characters, because one case has an argument of 100002.
void PrintTo(const SettingCase& c, std::ostream* os)
{
    *os << c.name << " " << ruvi_component_type_to_string(c.component) << " \"" << c.argument.substr(0, 60)
        << "\"";
}

// One suite for all components: a case gives the component as ruvictl would have read it, and the
// argument as one word of the command line.
class RuvictlSetting : public testing::TestWithParam<SettingCase> {};

TEST_P(RuvictlSetting, ReadsTheKeysValue)
{
    const SettingCase& c = GetParam();
    // One object that is shared by the cases and not cleared between them. Members that do not
    // belong to the key's kind may hold what an earlier case left, so only the member for the kind
    // is looked at.
    static ruvictl_setting setting;
    ASSERT_EQ(ruvictl_parse_setting(c.component, c.argument.c_str(), &setting), c.result);
    if (c.result != HAL_ERROR_SUCCESS)
        return;
    // A STATS argument can be well formed and yet have no key. The test ends here because the key
    // functions below need one.
    if (c.key == nullptr) {
        EXPECT_EQ(setting.key, nullptr);
        return;
    }
    ASSERT_NE(setting.key, nullptr);
    EXPECT_STREQ(ruvictl_key_get_name(setting.key), c.key);
    // The name alone would not do: "enabled" exists in five components and "address" in two, so
    // the key must also belong to the component that was asked for.
    EXPECT_EQ(ruvictl_key_get_component(setting.key), c.component);
    // An ASSERT, since a wrong kind would make the switch compare a member that was not filled in.
    ASSERT_EQ(ruvictl_key_get_kind(setting.key), c.kind);
    switch (c.kind) {
    case RUVICTL_VALUE_BOOL:
        // Table rows write a BOOL as 0 or 1, which is turned into a bool here.
        EXPECT_EQ(setting.flag, c.number != 0);
        break;
    case RUVICTL_VALUE_UINT8:
    case RUVICTL_VALUE_UINT16:
    case RUVICTL_VALUE_MODE:
        // The three kinds share one member. A mode is held as the number of its
        // RUVI_REDUNDANCY_MODE constant.
        EXPECT_EQ(setting.number, c.number);
        break;
    case RUVICTL_VALUE_ADDRESS:
        EXPECT_EQ(setting.address, Ip(c.address));
        break;
    case RUVICTL_VALUE_TEXT:
    case RUVICTL_VALUE_CLEARABLE_TEXT:
    case RUVICTL_VALUE_SUBDOMAIN_REMOVE:
        // A clearable text that is empty must arrive as an empty string; the parser accepts it and
        // does not treat it as a missing value.
        EXPECT_EQ(std::string(setting.text), c.text);
        break;
    case RUVICTL_VALUE_PTP_ADD:
    case RUVICTL_VALUE_PTP_REMOVE:
        // Only the first address and the event port are compared here. The full reading of a
        // device, with all its addresses and the general port, is tested in RuvictlPtpDevice.
        EXPECT_EQ(setting.device.addresses[0], Ip(c.address));
        EXPECT_EQ(setting.device.event_port, c.number);
        break;
    case RUVICTL_VALUE_SUBDOMAIN_ADD:
        // The server's name is left to RuvictlSubdomain, which tests the same form of value on its
        // own.
        EXPECT_EQ(std::string(setting.subdomain.name), c.text);
        EXPECT_EQ(setting.subdomain.nameserver_address, Ip(c.address));
        break;
    default:
        // A new kind must get a branch of its own above; without this failure its cases would pass
        // with no value compared.
        ADD_FAILURE() << "unexpected kind " << c.kind;
    }
}

constexpr ruvi_component_type_t kBase = RUVI_COMPONENT_TYPE_BASE;
constexpr ruvi_component_type_t kPtp = RUVI_COMPONENT_TYPE_PTP;
constexpr ruvi_component_type_t kDhcp = RUVI_COMPONENT_TYPE_DHCP;
constexpr ruvi_component_type_t kDns = RUVI_COMPONENT_TYPE_DNS;
constexpr ruvi_component_type_t kIgmp = RUVI_COMPONENT_TYPE_IGMP;
constexpr ruvi_component_type_t kCarp = RUVI_COMPONENT_TYPE_CARP;
constexpr ruvi_component_type_t kUtils = RUVI_COMPONENT_TYPE_UTILS;
constexpr ruvi_component_type_t kStats = RUVI_COMPONENT_TYPE_STATS;

// Only the result counts for a refused argument, so the key is nullptr and the other fields are
// fillers that the test never reaches.
SettingCase Refused(const char* name, ruvi_component_type_t component, std::string argument)
{
    return SettingCase{name, component, std::move(argument), kBad, nullptr, 0, 0, nullptr, ""};
}

// For kinds whose value is compared as a number: BOOL as 0 or 1, UINT8, UINT16 and MODE.
SettingCase Number(const char* name, ruvi_component_type_t component, std::string argument, const char* key,
                   ruvictl_value_kind_t kind, uint32_t number)
{
    return SettingCase{name, component, std::move(argument), kOk, key, kind, number, nullptr, ""};
}

// Fixes the kind to ADDRESS; the expected address is given as text and converted by Ip in the
// test.
SettingCase Dotted(const char* name, ruvi_component_type_t component, std::string argument, const char* key,
                   const char* address)
{
    return SettingCase{name, component, std::move(argument), kOk, key, RUVICTL_VALUE_ADDRESS, 0, address, ""};
}

// The kind is a parameter because three kinds keep their value as text, and they differ in whether
// an empty one is accepted.
SettingCase Words(const char* name, ruvi_component_type_t component, std::string argument, const char* key,
                  ruvictl_value_kind_t kind, std::string text)
{
    return SettingCase{name, component, std::move(argument), kOk, key, kind, 0, nullptr, std::move(text)};
}

// Two lengths are worked out: "domainname=" has 11 characters, so 1024 - 11 letters make an
// argument of exactly 1024. And 4294967297 is 2 to the power 32 plus 1, which would read as 1 if
// it were cut to 32 bits. Only the first equals sign divides, so "hostname=a=b" has the value
// "a=b". Keys are exact, unlike component names and the words for BOOL and MODE. A key added to a
// component needs a row here and a line in the usage table below.
INSTANTIATE_TEST_SUITE_P(
    Keys, RuvictlSetting,
    testing::Values(
        // Every key of every component, with a plain value.
        Words("base hostname", kBase, "hostname=studio-a", "hostname", RUVICTL_VALUE_TEXT, "studio-a"),
        Words("base domainname", kBase, "domainname=venue.example", "domainname", RUVICTL_VALUE_TEXT,
              "venue.example"),
        Dotted("base address", kBase, "address=10.9.0.20", "address", "10.9.0.20"),
        Dotted("base netmask", kBase, "netmask=255.255.255.0", "netmask", "255.255.255.0"),
        Dotted("base primary dns", kBase, "primarydnsserver=10.9.0.2", "primarydnsserver", "10.9.0.2"),
        Dotted("base secondary dns", kBase, "secondarydnsserver=10.9.0.3", "secondarydnsserver", "10.9.0.3"),
        Dotted("base gateway", kBase, "gateway=10.9.0.1", "gateway", "10.9.0.1"),
        Number("base access", kBase, "access=yes", "access", RUVICTL_VALUE_BOOL, 1),
        Number("ptp enabled", kPtp, "enabled=t", "enabled", RUVICTL_VALUE_BOOL, 1),
        Number("ptp preferred", kPtp, "preferred=false", "preferred", RUVICTL_VALUE_BOOL, 0),
        Number("ptp ext", kPtp, "ext=TRUE", "ext", RUVICTL_VALUE_BOOL, 1),
        Number("ptp redundant", kPtp, "redundant=no", "redundant", RUVICTL_VALUE_BOOL, 0),
        Number("ptp mport", kPtp, "mport=true", "mport", RUVICTL_VALUE_BOOL, 1),
        Number("ptp udelay", kPtp, "udelay=true", "udelay", RUVICTL_VALUE_BOOL, 1),
        Number("ptp uport", kPtp, "uport=f", "uport", RUVICTL_VALUE_BOOL, 0),
        SettingCase{"ptp add", kPtp, "add=10.0.0.1:1319,1320", kOk, "add", RUVICTL_VALUE_PTP_ADD, 1319, "10.0.0.1",
                    ""},
        SettingCase{"ptp remove", kPtp, "remove=10.0.0.1", kOk, "remove", RUVICTL_VALUE_PTP_REMOVE, 0, "10.0.0.1",
                    ""},
        Number("dhcp enabled", kDhcp, "enabled=true", "enabled", RUVICTL_VALUE_BOOL, 1),
        Number("dhcp mode none", kDhcp, "mode=none", "mode", RUVICTL_VALUE_MODE, RUVI_REDUNDANCY_MODE_NONE),
        Number("dhcp mode master", kDhcp, "mode=MASTER", "mode", RUVICTL_VALUE_MODE, RUVI_REDUNDANCY_MODE_MASTER),
        Number("dhcp mode slave", kDhcp, "mode=Slave", "mode", RUVICTL_VALUE_MODE, RUVI_REDUNDANCY_MODE_SLAVE),
        Number("dhcp port", kDhcp, "port=647", "port", RUVICTL_VALUE_UINT16, 647),
        Dotted("dhcp peer", kDhcp, "peer=10.9.0.11", "peer", "10.9.0.11"),
        Dotted("dhcp subnet", kDhcp, "subnet=10.9.0.0", "subnet", "10.9.0.0"),
        Dotted("dhcp netmask", kDhcp, "netmask=255.255.255.0", "netmask", "255.255.255.0"),
        Dotted("dhcp dnsserver", kDhcp, "dnsserver=10.9.0.2", "dnsserver", "10.9.0.2"),
        Dotted("dhcp gateway", kDhcp, "gateway=10.9.0.1", "gateway", "10.9.0.1"),
        Dotted("dhcp start", kDhcp, "start=10.9.0.100", "start", "10.9.0.100"),
        Dotted("dhcp end", kDhcp, "end=10.9.0.200", "end", "10.9.0.200"),
        Number("dns enabled", kDns, "enabled=true", "enabled", RUVICTL_VALUE_BOOL, 1),
        Number("dns redundant", kDns, "redundant=false", "redundant", RUVICTL_VALUE_BOOL, 0),
        Words("dns domainname", kDns, "domainname=venue.example", "domainname", RUVICTL_VALUE_CLEARABLE_TEXT,
              "venue.example"),
        Dotted("dns subnet", kDns, "subnet=10.9.0.0", "subnet", "10.9.0.0"),
        Dotted("dns netmask", kDns, "netmask=255.255.0.0", "netmask", "255.255.0.0"),
        Dotted("dns peer", kDns, "peer=10.9.0.11", "peer", "10.9.0.11"),
        Dotted("dns parent", kDns, "parent=10.8.0.1", "parent", "10.8.0.1"),
        Words("dns root", kDns, "root=studios", "root", RUVICTL_VALUE_CLEARABLE_TEXT, "studios"),
        SettingCase{"dns add", kDns, "add=a.venue.example,10.1.0.53,ns1", kOk, "add", RUVICTL_VALUE_SUBDOMAIN_ADD,
                    0, "10.1.0.53", "a.venue.example"},
        Words("dns remove", kDns, "remove=a.venue.example", "remove", RUVICTL_VALUE_SUBDOMAIN_REMOVE,
              "a.venue.example"),
        Number("igmp enabled", kIgmp, "enabled=yes", "enabled", RUVICTL_VALUE_BOOL, 1),
        Number("igmp version", kIgmp, "version=3", "version", RUVICTL_VALUE_UINT16, 3),
        Number("igmp rate", kIgmp, "rate=65535", "rate", RUVICTL_VALUE_UINT16, 65535),
        Number("carp enabled", kCarp, "enabled=true", "enabled", RUVICTL_VALUE_BOOL, 1),
        Number("carp id", kCarp, "id=12", "id", RUVICTL_VALUE_UINT16, 12),
        Number("carp base", kCarp, "base=255", "base", RUVICTL_VALUE_UINT8, 255),
        Number("carp skew", kCarp, "skew=0", "skew", RUVICTL_VALUE_UINT8, 0),
        Dotted("carp address", kCarp, "address=10.9.0.250", "address", "10.9.0.250"),
        Number("utils ssh", kUtils, "ssh=true", "ssh", RUVICTL_VALUE_BOOL, 1),
        Number("utils telnet", kUtils, "telnet=false", "telnet", RUVICTL_VALUE_BOOL, 0),
        Number("utils tftp", kUtils, "tftp=yes", "tftp", RUVICTL_VALUE_BOOL, 1),

        // Empty values: texts of BASE may be empty, DNS texts clear, the rest need one.
        Words("base empty hostname", kBase, "hostname=", "hostname", RUVICTL_VALUE_TEXT, ""),
        Words("base empty domainname", kBase, "domainname=", "domainname", RUVICTL_VALUE_TEXT, ""),
        Words("dns empty root clears", kDns, "root=", "root", RUVICTL_VALUE_CLEARABLE_TEXT, ""),
        Words("dns empty domainname clears", kDns, "domainname=", "domainname", RUVICTL_VALUE_CLEARABLE_TEXT, ""),
        Refused("dns empty subnet", kDns, "subnet="),
        Refused("dns empty remove", kDns, "remove="),
        Refused("base empty address", kBase, "address="),
        Refused("carp empty base", kCarp, "base="),
        Refused("utils empty bool", kUtils, "ssh="),

        // Numbers are digits within the field's range, nothing else.
        Refused("uint16 one too large", kIgmp, "rate=65536"),
        Refused("uint16 wrapping on 64 bits", kIgmp, "rate=4294967297"),
        Refused("uint8 one too large", kCarp, "skew=256"),
        Refused("uint8 without digits", kCarp, "base=abc"),
        Refused("negative", kCarp, "id=-1"),
        Refused("signed", kDhcp, "port=+5"),
        Refused("trailing letters", kIgmp, "version=2x"),

        // Addresses are strict dotted quads.
        Refused("short address", kBase, "address=10.9.1"),
        Refused("octal looking address", kDhcp, "peer=010.9.0.1"),
        Refused("address with text", kCarp, "address=10.9.0.1x"),
        Dotted("all ones", kDns, "netmask=255.255.255.255", "netmask", "255.255.255.255"),

        // Splitting, keys and texts.
        Refused("no equals sign", kIgmp, "enabled"),
        Refused("no key", kIgmp, "=true"),
        Refused("unknown key", kIgmp, "speed=3"),
        Refused("key of another component", kIgmp, "ssh=true"),
        Refused("key in another case", kIgmp, "Enabled=true"),
        Refused("abbreviated key", kIgmp, "en=true"),
        Refused("bool word not known", kUtils, "ssh=on"),
        Refused("mode not known", kDhcp, "mode=backup"),
        Refused("value with a blank", kBase, "hostname=studio a"),
        Refused("value with a leading blank", kIgmp, "rate= 5"),
        Refused("blank in the key", kIgmp, "rate =5"),
        Words("equals sign in the value", kBase, "hostname=a=b", "hostname", RUVICTL_VALUE_TEXT, "a=b"),
        Words("longest host name", kBase, "hostname=" + std::string(31, 'h'), "hostname", RUVICTL_VALUE_TEXT,
              std::string(31, 'h')),
        Refused("host name too long", kBase, "hostname=" + std::string(32, 'h')),
        Words("longest domain name", kBase, "domainname=" + std::string(255, 'd'), "domainname",
              RUVICTL_VALUE_TEXT, std::string(255, 'd')),
        Refused("domain name too long", kDns, "domainname=" + std::string(256, 'd')),
        Refused("argument of 1024 characters", kBase, "domainname=" + std::string(1024 - 11, 'd')),
        Refused("argument far too long", kBase, std::string(100000, 'k') + "=x"),
        Refused("bad ptp device", kPtp, "add=10.0.0.1,10.0.0.2"),
        Refused("bad subdomain", kDns, "add=a.venue.example"),

        // A removal names one PTP address, with or without its ports; the
        // addresses after the first would be dropped unread.
        SettingCase{"ptp remove with ports", kPtp, "remove=10.0.0.1:1319,1320", kOk, "remove",
                    RUVICTL_VALUE_PTP_REMOVE, 1319, "10.0.0.1", ""},
        Refused("ptp remove of three addresses", kPtp, "remove=10.0.0.6,192.0.2.1,192.0.2.2"),
        Refused("ptp remove of three addresses with ports", kPtp, "remove=10.0.0.5,10.0.0.6,10.0.0.7:319,320"),
        Refused("ptp remove of two addresses", kPtp, "remove=10.0.0.1,10.0.0.2"),
        Refused("ptp remove with a trailing comma", kPtp, "remove=10.0.0.1,"),
        Refused("ptp remove with one port", kPtp, "remove=10.0.0.1:319"),
        Refused("ptp remove with three ports", kPtp, "remove=10.0.0.1:319,320,321"),
        Refused("ptp empty remove", kPtp, "remove="),
        Refused("ptp empty add", kPtp, "add="),
        // A DNS removal names one subdomain, as "add" takes it: no list, and
        // not the add form.
        Refused("dns remove of two names", kDns, "remove=a.venue.example,b.venue.example"),
        Refused("dns remove in the form of add", kDns, "remove=a.venue.example,10.1.0.53"),
        Refused("dns remove with a trailing comma", kDns, "remove=a.venue.example,"),
        Refused("dns empty add", kDns, "add="),

        // Every other key takes one value: a second list element, or junk
        // after the value, is refused, never cut off.
        Refused("bool with a second value", kUtils, "ssh=yes,no"),
        Refused("bool with trailing text", kPtp, "enabled=truex"),
        Refused("mode with a second value", kDhcp, "mode=master,slave"),
        Refused("mode with trailing text", kDhcp, "mode=MASTER1"),
        Refused("uint16 with a second value", kIgmp, "rate=5,6"),
        Refused("uint8 with a second value", kCarp, "skew=1,2"),
        Refused("uint16 in hexadecimal", kCarp, "id=0x10"),
        Refused("uint16 with an exponent", kDhcp, "port=1e3"),
        Refused("uint16 with a decimal point", kIgmp, "version=2.0"),
        Refused("address with a second value", kBase, "address=10.9.0.1,10.9.0.2"),
        Refused("address with a fifth part", kBase, "netmask=255.255.255.0.0"),
        Refused("address with a trailing dot", kDhcp, "start=10.9.0.100."),
        Refused("address with a port", kCarp, "address=10.9.0.250:112"),
        Refused("address with a prefix length", kDns, "subnet=10.9.0.0/24"),
        Refused("address with a trailing blank", kDhcp, "gateway=10.9.0.1 "),
        Refused("empty dhcp mode", kDhcp, "mode="),
        Refused("empty dhcp port", kDhcp, "port="),
        Refused("empty igmp version", kIgmp, "version="),
        Refused("empty carp address", kCarp, "address="),
        Refused("empty ptp bool", kPtp, "uport="),

        // Ranges: UINT16 is 0 to 65535, UINT8 0 to 255, in decimal digits.
        Number("uint16 zero", kDhcp, "port=0", "port", RUVICTL_VALUE_UINT16, 0),
        Number("uint16 largest", kCarp, "id=65535", "id", RUVICTL_VALUE_UINT16, 65535),
        Number("uint16 with leading zeros", kIgmp, "version=003", "version", RUVICTL_VALUE_UINT16, 3),
        Refused("uint16 above its range", kCarp, "id=65536"),
        Number("uint8 largest", kCarp, "skew=255", "skew", RUVICTL_VALUE_UINT8, 255),
        Refused("uint8 far above its range", kCarp, "base=99999999999999999999"),

        // No value holds a control character: a line feed or an escape
        // would reach the daemon's files and logs.
        Refused("escape in a host name", kBase, "hostname=studio\x1b[0ma"),
        Refused("line feed in a domain name", kBase, "domainname=venue\nexample"),
        Refused("tab in a dns root", kDns, "root=stu\tdios"),
        Refused("delete character in a subdomain name", kDns, "remove=a\x7f.venue.example"),
        Refused("control character in a name server name", kDns, "add=a.venue.example,10.1.0.53,ns\x01"),

        // STATS has nothing to set: a well-formed argument reaches the
        // setter stage (and fails there), a malformed one does not.
        SettingCase{"stats well formed", kStats, "uptime=5", kOk, nullptr, 0, 0, nullptr, ""},
        Refused("stats malformed", kStats, "uptime")),
    CaseName<SettingCase>);

TEST(RuvictlSettingArguments, RefusesMissingOnesAndUnknownComponents)
{
    static ruvictl_setting setting;
    EXPECT_EQ(ruvictl_parse_setting(kIgmp, nullptr, &setting), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvictl_parse_setting(kIgmp, "rate=5", nullptr), HAL_ERROR_INVALIDPARAMETER);
    // UNKNOWN is what a line without a component carries. It has no keys, so even a setting that
    // is good for IGMP is refused.
    EXPECT_EQ(ruvictl_parse_setting(RUVI_COMPONENT_TYPE_UNKNOWN, "rate=5", &setting), HAL_ERROR_INVALIDPARAMETER);
    // The lookup has no error result; a null pointer is its answer for a missing name.
    EXPECT_EQ(ruvictl_find_key(kIgmp, nullptr), nullptr);
    ruvictl_list_state lists = {false, false};
    // Set by hand because the object is static. A null key is also what a well-formed STATS
    // argument leaves, and applying such a setting must be refused; in this call the first two
    // arguments are null as well.
    setting.key = nullptr;
    EXPECT_EQ(ruvictl_apply_setting(nullptr, nullptr, &setting, &lists), HAL_ERROR_INVALIDPARAMETER);
}

// --- Usage text ---------------------------------------------------------------------------

const char kUsageHead[] =
    "Usage: ruvictl [OPTIONS] [ACTIONS]\n"
    "OPTIONS are:\n"
    "  -v:    verbose\n"
    "  -a=ADDRESS: connect to remote ruvi at ADDRESS\n"
    "  -t=SECONDS: give up when ruvi does not answer within SECONDS (default 10)\n"
    "ACTIONS are:\n"
    "  reset:     reset ruvi server \n"
    "  save FILE: client-side save config to FILE\n"
    "  load FILE: client-side load config from FILE\n"
    "  yield:     yield carp master status\n"
    "  copy [FROM TO]: server-side copy config FROM to TO\n"
    "  delete [FILE]: server-side delete config FILE \n"
    "  COMPONENT: query a component\n"
    "  COMPONENT [KEY=VALUE]+: configure a component with one or more key/value pairs\n"
    "  help, -h or --help anywhere: show this text (with the keys of the COMPONENT named)\n";

struct UsageCase {
    const char* name;
    ruvi_component_type_t component;
    // Empty if there is no component, so that the usage is then the head and nothing more.
    std::string keys;  // what follows the head
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

// The expected texts are written out in full and not built from the key table, so a change to a
// key, its order or its value form shows as a failure.
class RuvictlUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(RuvictlUsage, ListsTheComponentsKeys)
{
    const UsageCase& c = GetParam();
    // Collects what is written to its stream, so the usage can be compared as a string.
    Captured out;
    ASSERT_EQ(ruvictl_print_usage(out.stream(), "ruvictl", c.component), HAL_ERROR_SUCCESS);
    // Compares the whole output, with the order of the keys and every line feed. The program name
    // passed above has to appear in the first line of the head.
    EXPECT_EQ(out.Text(), std::string(kUsageHead) + c.keys);
}

// The word after the equals sign shows the form of the value, not its exact rules: remove in PTP
// takes one address where add takes one or three, and the two lines differ accordingly. The
// component's name is in capitals however it was typed. STATS has no keys, and its section holds a
// line that says so in their place.
INSTANTIATE_TEST_SUITE_P(
    Components, RuvictlUsage,
    testing::Values(UsageCase{"no component", RUVI_COMPONENT_TYPE_UNKNOWN, ""},
                    UsageCase{"BASE", kBase,
                              "Component: BASE\n"
                              "  hostname=NAME\n"
                              "  domainname=X.Y.Z\n"
                              "  address=A.B.C.D\n"
                              "  netmask=A.B.C.D\n"
                              "  primarydnsserver=A.B.C.D\n"
                              "  secondarydnsserver=A.B.C.D\n"
                              "  gateway=A.B.C.D\n"
                              "  access=BOOL\n"},
                    UsageCase{"PTP", kPtp,
                              "Component: PTP\n"
                              "  enabled=BOOL\n"
                              "  preferred=BOOL\n"
                              "  ext=BOOL\n"
                              "  redundant=BOOL\n"
                              "  mport=BOOL\n"
                              "  udelay=BOOL\n"
                              "  uport=BOOL\n"
                              "  add=A.B.C.D[,E.F.G.H,I.J.K.L][:EP,GP]\n"
                              "  remove=A.B.C.D[:EP,GP]\n"},
                    UsageCase{"DHCP", kDhcp,
                              "Component: DHCP\n"
                              "  enabled=BOOL\n"
                              "  mode=MODE\n"
                              "  port=UINT16\n"
                              "  peer=A.B.C.D\n"
                              "  subnet=A.B.C.D\n"
                              "  netmask=A.B.C.D\n"
                              "  dnsserver=A.B.C.D\n"
                              "  gateway=A.B.C.D\n"
                              "  start=A.B.C.D\n"
                              "  end=A.B.C.D\n"},
                    UsageCase{"DNS", kDns,
                              "Component: DNS\n"
                              "  enabled=BOOL\n"
                              "  redundant=BOOL\n"
                              "  domainname=STR\n"
                              "  subnet=A.B.C.D\n"
                              "  netmask=A.B.C.D\n"
                              "  peer=A.B.C.D\n"
                              "  parent=A.B.C.D\n"
                              "  root=STR\n"
                              "  add=STR,A.B.C.D[,NSNAME]\n"
                              "  remove=STR\n"},
                    UsageCase{"IGMP", kIgmp,
                              "Component: IGMP\n"
                              "  enabled=BOOL\n"
                              "  version=UINT16\n"
                              "  rate=UINT16\n"},
                    UsageCase{"CARP", kCarp,
                              "Component: CARP\n"
                              "  enabled=BOOL\n"
                              "  id=UINT16\n"
                              "  base=UINT8\n"
                              "  skew=UINT8\n"
                              "  address=A.B.C.D\n"},
                    UsageCase{"UTILS", kUtils,
                              "Component: UTILS\n"
                              "  ssh=BOOL\n"
                              "  telnet=BOOL\n"
                              "  tftp=BOOL\n"},
                    UsageCase{"STATS", kStats,
                              "Component: STATS\n"
                              "  UNKNOWN COMPONENT TYPE 7\n"}),
    CaseName<UsageCase>);

TEST(RuvictlUsageArguments, RefusesMissingOnes)
{
    Captured out;
    EXPECT_EQ(ruvictl_print_usage(nullptr, "ruvictl", kIgmp), HAL_ERROR_INVALIDPARAMETER);
    // The stream is good in this call, so the check that follows can tell whether anything was
    // printed before the missing program name was noticed.
    EXPECT_EQ(ruvictl_print_usage(out.stream(), nullptr, kIgmp), HAL_ERROR_INVALIDPARAMETER);
    // A refused call must write nothing at all, not even the head of the usage.
    EXPECT_EQ(out.Text(), "");
}

}  // namespace

}  // namespace ruvictl_args_test
