// The cmm records: equality, lookups, configuration checks, the state's
// getters, the log forms (exact lines) and the options taken from the host's
// interfaces (in a network namespace of the test's own).
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "cmm_test_util.h"
#include "cmm_types.h"
#include "hal_log.h"
#include "netns_fixture.h"

namespace {

using named_cases::PrintTo;

using cmm_test::Bytes;
using cmm_test::MakeInterface;
using cmm_test::MakeProcess;
using cmm_test::MemoryLog;

// Checks that the cmm records honour their own counts and status: entries past a count are neither
// compared, found nor logged, and a null argument gives a defined answer instead of a crash. Most
// tests build small records with the two helpers below, call one cmm function and compare its
// answer with a value written out by hand. The log tests send their lines to a memory log and
// compare the text. The last group creates virtual network devices, lets the options be filled
// from them and looks the results up by name. No test depends on another, as each builds its own
// records.
const Bytes kMacA = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
const Bytes kMacB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};

// Zero-initialises the whole record before filling two entries, so entries 2 and up are blank and
// a test that plants something there knows it is the sole content.
cmm_options TwoOptions()
{
    cmm_options options{};
    options.num_interfaces = 2;
    options.interfaces[0] = MakeInterface(L"eth0", kMacA);
    options.interfaces[1] = MakeInterface(L"eth1", kMacB);
    return options;
}

// Fills the one slot a cmm_config has. Tests that need a count which disagrees with the slot
// change num_interfaces afterwards, as TwoInterfaceCount does.
cmm_config ConfigOf(const cmm_interface& interface)
{
    cmm_config config{};
    config.num_interfaces = 1;
    config.interfaces[0] = interface;
    return config;
}

// --- Equality -------------------------------------------------------------------------------

TEST(CmmEquality, Interfaces)
{
    // The two variants each differ from a in exactly one field, so a comparison that skipped the
    // name or the MAC would fail on one of them.
    const cmm_interface a = MakeInterface(L"eth0", kMacA);
    const cmm_interface same = MakeInterface(L"eth0", kMacA);
    const cmm_interface other_name = MakeInterface(L"eth1", kMacA);
    const cmm_interface other_mac = MakeInterface(L"eth0", kMacB);
    // Two null pointers count as equal, a null and a record as different, whichever side the null
    // is on.
    EXPECT_TRUE(cmm_interface_equals(nullptr, nullptr));
    EXPECT_FALSE(cmm_interface_equals(&a, nullptr));
    EXPECT_FALSE(cmm_interface_equals(nullptr, &a));
    EXPECT_TRUE(cmm_interface_equals(&a, &same));
    EXPECT_FALSE(cmm_interface_equals(&a, &other_name));
    EXPECT_FALSE(cmm_interface_equals(&a, &other_mac));
}

TEST(CmmEquality, Processes)
{
    const cmm_process a = MakeProcess("ruvid", 10, 1);
    // locking_configuration is compared as a truth value: 1 and 7 are equal, 1 and 0 are not. Name
    // and id must match exactly, and each unequal row changes just one field.
    const struct {
        cmm_process other;
        bool equal;
    } cases[] = {
        {MakeProcess("ruvid", 10, 1), true},  {MakeProcess("ruvid", 10, 7), true},
        {MakeProcess("ruvid", 10, 0), false}, {MakeProcess("ruvid", 11, 1), false},
        {MakeProcess("other", 10, 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmm_process_equals(&a, &c.other), c.equal) << c.other.name << " " << c.other.id;
    EXPECT_TRUE(cmm_process_equals(nullptr, nullptr));
    EXPECT_FALSE(cmm_process_equals(&a, nullptr));
}

TEST(CmmEquality, ConfigsCompareOnlyTheirCountedInterfaces)
{
    cmm_config a{};
    cmm_config b{};
    // Both counts are still 0, so the differing slots must not matter until the counts are raised
    // below.
    a.interfaces[0] = MakeInterface(L"eth0", kMacA);
    b.interfaces[0] = MakeInterface(L"spare", kMacB);
    EXPECT_TRUE(cmm_config_equals(&a, &b));
    EXPECT_TRUE(cmm_config_equals(nullptr, nullptr));
    EXPECT_FALSE(cmm_config_equals(&a, nullptr));
    // The counts are now 1 and 0, which alone makes the configs differ.
    a.num_interfaces = 1;
    EXPECT_FALSE(cmm_config_equals(&a, &b));
    // With both counts at 1 the slots come into play, and eth0 against spare is a difference;
    // copying the slot across then removes it.
    b.num_interfaces = 1;
    EXPECT_FALSE(cmm_config_equals(&a, &b));
    b.interfaces[0] = a.interfaces[0];
    EXPECT_TRUE(cmm_config_equals(&a, &b));
}

TEST(CmmEquality, StatesIgnoreWhatLiesBeyondTheirCounts)
{
    cmm_state a{};
    cmm_state b{};
    // Index 3 lies past num_processes 0, as the spare interface lies past its config's count of 0,
    // so the two states still compare equal.
    b.processes[3] = MakeProcess("ghost", 1, 1);
    b.current_config.interfaces[0] = MakeInterface(L"spare", kMacB);
    EXPECT_TRUE(cmm_state_equals(&a, &b));
    b.num_processes = 1;
    EXPECT_FALSE(cmm_state_equals(&a, &b));
    a.num_processes = 1;
    // From here both states count one process and differ in the locking value alone, until it is
    // set to 0 on both sides.
    a.processes[0] = MakeProcess("ruvid", 10, 0);
    b.processes[0] = MakeProcess("ruvid", 10, 1);
    EXPECT_FALSE(cmm_state_equals(&a, &b));
    b.processes[0].locking_configuration = 0;
    EXPECT_TRUE(cmm_state_equals(&a, &b));
    // The device name has no count to hide behind: "dev" against an empty name is enough to make
    // the states differ.
    strcpy(b.zerva_device_name, "dev");
    EXPECT_FALSE(cmm_state_equals(&a, &b));
}

// --- Options --------------------------------------------------------------------------------

TEST(CmmOptions, Lookups)
{
    const cmm_options options = TwoOptions();
    EXPECT_EQ(cmm_options_num_interfaces(&options), 2);
    // The lookups return a pointer into the caller's record, not a copy, so the address itself is
    // compared. The result lives no longer than the options it came from.
    EXPECT_EQ(cmm_options_interface_with_name(&options, L"eth1"), &options.interfaces[1]);
    EXPECT_EQ(cmm_options_interface_with_name(&options, L"eth2"), nullptr);
    EXPECT_EQ(cmm_options_interface_with_mac_address(&options, kMacA.data()), &options.interfaces[0]);
    // Differs from kMacA and kMacB in the last byte alone (0x0c against 0x0a and 0x0b), so a
    // lookup that compared fewer than six bytes would find a false match.
    const uint8_t unknown[6] = {0x02, 0, 0, 0, 0, 0x0c};
    EXPECT_EQ(cmm_options_interface_with_mac_address(&options, unknown), nullptr);
    EXPECT_EQ(cmm_options_interface_at_index(&options, 1), &options.interfaces[1]);
    // Null options behave like empty ones: nothing is found and the count is 0.
    EXPECT_EQ(cmm_options_interface_with_name(nullptr, L"eth0"), nullptr);
    EXPECT_EQ(cmm_options_num_interfaces(nullptr), 0);
}

TEST(CmmOptions, LookupsStayInsideTheRecord)
{
    cmm_options options = TwoOptions();
    // Entries beyond the count are not offered.
    options.interfaces[5] = MakeInterface(L"eth5", kMacB);
    // eth5 sits at index 5 while the count is 2, so the search has to end after index 1.
    EXPECT_EQ(cmm_options_interface_with_name(&options, L"eth5"), nullptr);
    // A count beyond the capacity (a caller's slip) is searched only as far as the array goes.
    options.num_interfaces = 0xffff;
    // A name that matches nothing forces the search to its end, which must be the array's capacity
    // and not the count of 65535.
    EXPECT_EQ(cmm_options_interface_with_name(&options, L"none"), nullptr);
    // The index is below the bad count but is the first one past the array, so a check against the
    // count alone would let it through.
    EXPECT_EQ(cmm_options_interface_at_index(&options, CMM_MAX_INTERFACES), nullptr);
}

// --- Configurations -------------------------------------------------------------------------

struct ValidateCase {
    // Describes the case in words. It holds spaces, which gtest does not accept in a test name, so
    // the instances are named by index instead.
    const char* name;
    cmm_config config;
    // When false, the validator gets a null info and max_networks plays no part.
    bool with_info;
    uint16_t max_networks;
    bool expected;
};

class CmmConfigValidate : public testing::TestWithParam<ValidateCase> {};

TEST_P(CmmConfigValidate, Decides)
{
    const ValidateCase& c = GetParam();
    const cmm_options options = TwoOptions();
    // The version is the same for each case; the network limit is what varies.
    const cmm_info info{{1, 0, 0}, c.max_networks};
    EXPECT_EQ(cmm_config_validate(&c.config, c.with_info ? &info : nullptr, &options), c.expected);
}

// Claims two interfaces although the record has room for one, so the validator must refuse on the
// count before it could look at a second slot.
cmm_config TwoInterfaceCount()
{
    cmm_config config = ConfigOf(MakeInterface(L"eth0", kMacA));
    config.num_interfaces = 2;
    return config;
}

// A config passes when its count is at most one and within the service's limit, and its interface
// matches an offered one in both name and MAC. eth9 with kMacA fails because the options list that
// MAC as eth0. One interface against a limit of 0 fails, and a null info acts like a limit of 0.
// The count of two fails even though the service would allow four. An empty config passes, as it
// asks for nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmmConfigValidate,
    testing::Values(ValidateCase{"offered interface", ConfigOf(MakeInterface(L"eth0", kMacA)), true, 1, true},
                    ValidateCase{"empty config", cmm_config{}, true, 1, true},
                    ValidateCase{"MAC offered under another name", ConfigOf(MakeInterface(L"eth9", kMacA)), true,
                                 1, false},
                    ValidateCase{"no info means no networks", ConfigOf(MakeInterface(L"eth0", kMacA)), false, 0,
                                 false},
                    ValidateCase{"more than the service allows", ConfigOf(MakeInterface(L"eth0", kMacA)), true, 0,
                                 false},
                    ValidateCase{"count above one", TwoInterfaceCount(), true, 4, false}),
    [](const testing::TestParamInfo<ValidateCase>& info) { return "case" + std::to_string(info.index); });

TEST(CmmConfigValidateArguments, NullConfigOrOptionsAreInvalid)
{
    const cmm_options options = TwoOptions();
    const cmm_info info{{1, 0, 0}, 1};
    // This config would pass with valid arguments, so each refusal below comes from the null
    // alone.
    const cmm_config config = ConfigOf(options.interfaces[0]);
    EXPECT_FALSE(cmm_config_validate(nullptr, &info, &options));
    EXPECT_FALSE(cmm_config_validate(&config, &info, nullptr));
}

TEST(CmmConfigAdd, CopiesTheOfferedInterface)
{
    const cmm_options options = TwoOptions();
    // The config is allocated by cmm_config_new and belongs to the test, which gives it back
    // through cmm_config_delete at the end.
    cmm_config* config = cmm_config_new();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(cmm_config_num_interfaces(config), 0);
    // The caller names the interface by MAC; the name is taken from the matching options entry,
    // here eth1 at index 1, and the whole entry is copied into the config.
    ASSERT_EQ(cmm_config_add_interface(config, &options, kMacB.data()), HAL_ERROR_SUCCESS);
    ASSERT_EQ(cmm_config_num_interfaces(config), 1);
    EXPECT_TRUE(cmm_interface_equals(cmm_config_interface_at_index(config, 0), &options.interfaces[1]));
    // Index 1 equals the count, so it is already out of range.
    EXPECT_EQ(cmm_config_interface_at_index(config, 1), nullptr);
    // Full: even the same interface again is refused.
    EXPECT_EQ(cmm_config_add_interface(config, &options, kMacB.data()), HAL_ERROR_INVALIDPARAMETER);
    // A reset makes the same allocation usable again: the count returns to 0 and index 0 is no
    // longer handed out.
    cmm_config_reset(config);
    EXPECT_EQ(cmm_config_num_interfaces(config), 0);
    EXPECT_EQ(cmm_config_interface_at_index(config, 0), nullptr);
    const uint8_t unknown[6] = {0x02, 0, 0, 0, 0, 0x0c};
    // The config was emptied first, so the refusal cannot come from a full record. A MAC that is
    // not on offer gives INVALIDDATA, while a full config or a null argument gives
    // INVALIDPARAMETER, and a failed add leaves the count at 0.
    EXPECT_EQ(cmm_config_add_interface(config, &options, unknown), HAL_ERROR_INVALIDDATA);
    EXPECT_EQ(cmm_config_num_interfaces(config), 0);
    EXPECT_EQ(cmm_config_add_interface(config, nullptr, kMacA.data()), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(cmm_config_add_interface(config, &options, nullptr), HAL_ERROR_INVALIDPARAMETER);
    cmm_config_delete(config);
    // Deleting null is allowed, so callers need no check of their own.
    cmm_config_delete(nullptr);
}

// --- State and info getters ---------------------------------------------------------------------

TEST(CmmStateGetters, ConfigurationsDependOnTheStatus)
{
    const struct {
        cmm_system_status status;
        bool current;
        bool pending;
        const char* text;
    } cases[] = {
        {CMM_SYSTEM_STATUS_UNKNOWN, false, false, "Unknown"},
        {CMM_SYSTEM_STATUS_READY, true, false, "Ready"},
        {CMM_SYSTEM_STATUS_CHANGING, true, true, "Changing"},
        {CMM_SYSTEM_STATUS_INVALID_CONFIG, true, false, "Invalid Config"},
        {4, true, false, "???"},
    };
    for (const auto& c : cases) {
        // Both configs are empty here, so a non-null answer depends on the status and not on what
        // the config holds.
        cmm_state state{};
        state.system_status = c.status;
        EXPECT_EQ(cmm_state_get_current_config(&state) != nullptr, c.current) << c.status;
        EXPECT_EQ(cmm_state_get_pending_config(&state) != nullptr, c.pending) << c.status;
        EXPECT_STREQ(cmm_system_status_to_string(c.status), c.text);
    }
    EXPECT_EQ(cmm_state_get_current_config(nullptr), nullptr);
}

TEST(CmmStateGetters, ProcessesBelowTheCount)
{
    cmm_state state{};
    state.num_processes = 2;
    // Entry 0 stays blank, so reading "ruvid" and 42 shows that index 1 was really used.
    state.processes[1] = MakeProcess("ruvid", 42, 1);
    ASSERT_NE(cmm_state_process_at_index(&state, 1), nullptr);
    EXPECT_STREQ(cmm_process_get_name(cmm_state_process_at_index(&state, 1)), "ruvid");
    EXPECT_EQ(cmm_process_get_id(cmm_state_process_at_index(&state, 1)), 42u);
    EXPECT_TRUE(cmm_process_is_locking_configuration(cmm_state_process_at_index(&state, 1)));
    // An index equal to the count is refused.
    EXPECT_EQ(cmm_state_process_at_index(&state, 2), nullptr);
    state.num_processes = 0xffff;
    // With the count at 65535, the array's capacity is the limit that has to stop this index.
    EXPECT_EQ(cmm_state_process_at_index(&state, CMM_MAX_PROCESSES), nullptr);
}

TEST(CmmInfoGetters, VersionAndNetworks)
{
    const cmm_info info{{3, 4, 0x0506}, 2};
    // Starts with values that info does not hold, so a getter that wrote nothing would be noticed.
    cmm_version version{9, 9, 9};
    cmm_info_get_version(&info, &version);
    EXPECT_EQ(version.major, 3);
    EXPECT_EQ(version.minor, 4);
    EXPECT_EQ(version.bugfix, 0x0506);
    // A null info leaves the output as it was: major is still 3 from the call before.
    cmm_info_get_version(nullptr, &version);
    EXPECT_EQ(version.major, 3);
    // Nothing to compare here; the call just has to return with a null output.
    cmm_info_get_version(&info, nullptr);
    EXPECT_EQ(cmm_info_max_zerva_networks(&info), 2);
    // Zero networks for a null info agrees with the validator, which then refuses a config that
    // holds an interface.
    EXPECT_EQ(cmm_info_max_zerva_networks(nullptr), 0);
}

// --- Log forms ------------------------------------------------------------------------------------

TEST(CmmLogForms, State)
{
    MemoryLog log;
    cmm_state state{};
    state.system_status = CMM_SYSTEM_STATUS_CHANGING;
    strcpy(state.zerva_device_name, "dv");
    state.current_config = ConfigOf(MakeInterface(L"eth0", kMacA));
    // A name with a character outside ASCII is logged as hex code units throughout, so even the
    // plain t appears as 0074. The MAC mixes high, zero and 0xff bytes to check the two-digit
    // form.
    state.pending_config = ConfigOf(MakeInterface(L"\u00e9t", {0xde, 0xad, 0xbe, 0xef, 0x00, 0xff}));
    state.num_processes = 2;
    // 16909060 is 0x01020304; the log prints ids in decimal.
    state.processes[0] = MakeProcess("ruvid", 16909060, 1);
    state.processes[1] = MakeProcess("tool", 7, 0);
    // The prefix must open each line, the nested ones included. Changing is the status under which
    // both configs are listed.
    cmm_log_state(log.get(), HAL_LOGLEVEL_INFO, "P:", &state);
    EXPECT_EQ(log.Plain(),
              "P:System status: Changing\n"
              "P:Device Name: dv\n"
              "P:Current config:\n"
              "P:  Interface 0: eth0 (02:00:00:00:00:0a)\n"
              "P:Pending config:\n"
              "P:  Interface 0: 00e9 0074 (de:ad:be:ef:00:ff)\n"
              "P:Processes:\n"
              "P:  0: ruvid 16909060 true\n"
              "P:  1: tool 7 false\n");
}

TEST(CmmLogForms, UnknownStateReportsNoConfigurations)
{
    MemoryLog log;
    cmm_state state{};
    // The config is filled but the status stays Unknown, so its heading is printed with no
    // interface below it.
    state.current_config = ConfigOf(MakeInterface(L"eth0", kMacA));
    cmm_log_state(log.get(), HAL_LOGLEVEL_INFO, nullptr, &state);
    EXPECT_EQ(log.Plain(),
              "System status: Unknown\n"
              "Device Name: \n"
              "Current config:\n"
              "Pending config:\n"
              "Processes:\n");
}

TEST(CmmLogForms, SystemConfigAndOptions)
{
    MemoryLog log;
    cmm_config config = ConfigOf(MakeInterface(L"eth1", kMacB));
    // Flag bit 0 announces the config and bit 1 the lock, so 3 prints both parts. The lock value 0
    // is then a statement of its own and appears as false.
    const cmm_system_config both{3, &config, 0};
    cmm_log_system_config(log.get(), HAL_LOGLEVEL_INFO, nullptr, &both);
    // Only bit 1 is set, so the null config is not looked at and no Config heading appears.
    const cmm_system_config lock_only{2, nullptr, 1};
    cmm_log_system_config(log.get(), HAL_LOGLEVEL_INFO, "> ", &lock_only);
    const cmm_options options = TwoOptions();
    cmm_log_options(log.get(), HAL_LOGLEVEL_INFO, "  ", &options);
    // A null config writes nothing, not even the prefix x.
    cmm_log_config(log.get(), HAL_LOGLEVEL_INFO, "x", nullptr);
    EXPECT_EQ(log.Plain(),
              "Config:\n"
              "  Interface 0: eth1 (02:00:00:00:00:0b)\n"
              "Lock: false\n"
              "> Lock: true\n"
              "  Interface 0: eth0 (02:00:00:00:00:0a)\n"
              "  Interface 1: eth1 (02:00:00:00:00:0b)\n");
}

TEST(CmmLogForms, LevelIsHonoured)
{
    // The log takes NOTICE and above, so lines offered at DEBUG must leave it empty.
    MemoryLog log(HAL_LOGLEVEL_NOTICE);
    const cmm_options options = TwoOptions();
    cmm_log_options(log.get(), HAL_LOGLEVEL_DEBUG, nullptr, &options);
    EXPECT_EQ(log.Plain(), "");
}

// The service's names reach the log escaped: none can start a line of its own.
TEST(CmmLogForms, NamesWithControlCharactersAreEscaped)
{
    MemoryLog log;
    cmm_state state{};
    state.system_status = CMM_SYSTEM_STATUS_READY;
    // Raw, the line feed would put "ERROR forged" at the start of a line; it has to come out as
    // the four characters \x0a instead.
    strcpy(state.zerva_device_name, "dv\nERROR forged");
    // Control characters in a wide name are escaped one by one, and the rest stays readable text:
    // this name is plain ASCII, so the hex form used for other characters does not apply.
    state.current_config = ConfigOf(MakeInterface(L"e0\r\nERROR forged", kMacA));
    state.num_processes = 1;
    // Sent raw to a terminal, ESC [2J would clear the screen, so the escape byte must appear as
    // text.
    state.processes[0] = MakeProcess("p\x1b[2Jx", 7, 0);
    cmm_log_state(log.get(), HAL_LOGLEVEL_INFO, nullptr, &state);
    EXPECT_EQ(log.Plain(),
              "System status: Ready\n"
              "Device Name: dv\\x0aERROR forged\n"
              "Current config:\n"
              "  Interface 0: e0\\x0d\\x0aERROR forged (02:00:00:00:00:0a)\n"
              "Pending config:\n"
              "Processes:\n"
              "  0: p\\x1b[2Jx 7 false\n");
}

TEST(CmmLogForms, UnterminatedNamesAreCut)
{
    MemoryLog log;
    cmm_state state{};
    // Fills the name to its last byte, leaving no terminator. The logger must stop by itself after
    // 31 characters, and after 63 for the process name below.
    memset(state.zerva_device_name, 'd', sizeof(state.zerva_device_name));
    state.num_processes = 1;
    memset(state.processes[0].name, 'p', sizeof(state.processes[0].name));
    cmm_log_state(log.get(), HAL_LOGLEVEL_INFO, nullptr, &state);
    EXPECT_NE(log.Plain().find("Device Name: " + std::string(31, 'd') + "\n"), std::string::npos);
    EXPECT_NE(log.Plain().find("  0: " + std::string(63, 'p') + " 0 false\n"), std::string::npos);
}

// --- Options from the host's interfaces ------------------------------------------------------------

class CmmOptionsFromHost : public ruvi_test::NetnsTest {};

TEST_F(CmmOptionsFromHost, OffersMulticastEthernetOnly)
{
    // A veth pair gives two linked Ethernet devices. Multicast is turned off on a1 and b0, so one
    // end of each pair, a0 and b1, should be offered.
    ASSERT_TRUE(AddVethPair("a0", "a1"));
    ASSERT_TRUE(SetMac("a0", "02:00:00:00:00:a0"));
    ASSERT_TRUE(Ip({"link", "set", "a1", "multicast", "off"}));
    ASSERT_TRUE(AddVethPair("b0", "b1"));
    ASSERT_TRUE(SetMac("b1", "02:00:00:00:00:b1"));
    ASSERT_TRUE(Ip({"link", "set", "b0", "multicast", "off"}));

    // Starts with two stale entries. The count is 2 before and after the update, so it is the
    // lookups of a0 and b1 that prove the old entries were replaced.
    cmm_options options = TwoOptions();
    ASSERT_EQ(cmm_options_update_interfaces(&options, 0), HAL_ERROR_SUCCESS);
    ASSERT_EQ(options.num_interfaces, 2);
    const cmm_interface* a0 = cmm_options_interface_with_name(&options, L"a0");
    const cmm_interface* b1 = cmm_options_interface_with_name(&options, L"b1");
    ASSERT_NE(a0, nullptr);
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(Bytes(a0->mac, a0->mac + 6), (Bytes{0x02, 0, 0, 0, 0, 0xa0}));
    EXPECT_EQ(Bytes(b1->mac, b1->mac + 6), (Bytes{0x02, 0, 0, 0, 0, 0xb1}));
    // The loopback device is not Ethernet and must not be offered.
    EXPECT_EQ(cmm_options_interface_with_name(&options, L"lo"), nullptr);
}

TEST_F(CmmOptionsFromHost, TakesAtMostSixteen)
{
    // Nine pairs make 18 devices, two more than the record can hold.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(AddVethPair("p" + std::to_string(i), "q" + std::to_string(i)));
    cmm_options options{};
    // Having more devices than room is not an error: the update succeeds and the list stops at its
    // capacity.
    ASSERT_EQ(cmm_options_update_interfaces(&options, 1), HAL_ERROR_SUCCESS);
    EXPECT_EQ(options.num_interfaces, CMM_MAX_INTERFACES);
}

TEST_F(CmmOptionsFromHost, NothingToOfferClearsTheOptions)
{
    cmm_options options = TwoOptions();
    // Finding nothing counts as success, and the two entries from before must not survive it.
    ASSERT_EQ(cmm_options_update_interfaces(&options, 1), HAL_ERROR_SUCCESS);
    EXPECT_EQ(options.num_interfaces, 0);
    EXPECT_EQ(cmm_options_update_interfaces(nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace
