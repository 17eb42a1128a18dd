// The routing agent through Execute with the bytes a controller sends and
// receives: each getter's results, each change handed to the routing bridge,
// values refused before they reach it, parameter errors, the state before
// Initialize and without a link, and the agent's life cycle.
#include <string>
#include <vector>

#include "VelinHostInterface.h"
#include "VelinHostInterfaceFactory.h"
#include "named_cases.h"
#include "velin_ruvi_agent_fixture.h"

namespace velin_agent_test {
namespace {

// Drives the agent through its binary method interface and compares both the answer and what
// arrived at a fake bridge. A test fills the fixture's bridge, has the agent initialized, sends a
// method index with a parameter count and bytes, then reads the status and the encoded results.
// The fake records the calls it gets in one list, so an empty list shows that the agent refused a
// request by itself. Tables of cases carry the wire bytes; the accepted rows of the change table
// also feed the test of the uninitialized agent. Later tests cover creation, shutdown, retry and
// the choice of the bridge.
Bytes B(std::initializer_list<uint8_t> bytes)
{
    return Bytes(bytes);
}

// ---- Getters -----------------------------------------------------------------------------

struct GetterCase
{
    const char* name;
    uint16_t index;
    // The whole encoded answer: the first byte is the number of results, the values follow. A row
    // starting with 8, 2 therefore means eight results, the first of them the one-byte value 2.
    Bytes results;
};

TEST_F(AgentTest, GettersAnswerTheBridgeValuesInWireOrder)
{
    // Only the three lists are filled here; the other expected values are those the fixture's
    // bridge already holds.
    bridge.unicastAddresses = {"10.20.0.5"};
    bridge.redundantPairs = {{"10.30.0.1", "10.30.0.2", "10.30.0.3"}};
    // The bridge names the subdomain first and its address second, while the wire carries the
    // address first. The "subdomains" row would fail if the agent passed the pair on in the
    // bridge's order.
    bridge.subdomains = {{"studio", "10.40.0.1"}};
    // Multi-byte numbers are sent high byte first: the last two bytes of the "igmp" row, 0x01 and
    // 0x2C, are 300. A list starts with a two-byte element count, so "unicast devices" has two
    // results, each a list with its own count of 1.
    const GetterCase cases[] = {
        {"general", 1,
         Concat({B({8, 2}), Text("node"), Text("10.9.0.10"), Text("255.255.255.0"), Text("10.9.0.1"),
                 Text("10.9.0.2"), Text("10.9.0.3"), Text("sub.tamor.velin")})},
        {"dhcp", 3, Concat({B({3, 1}), Text("10.9.0.100"), Text("10.9.0.200")})},
        {"igmp", 5, B({3, 1, 0x00, 0x03, 0x01, 0x2C})},
        {"unicast devices", 7,
         Concat({B({2}), U16(1), Text("10.20.0.5"), U16(1), Text("10.30.0.1"), Text("10.30.0.2"),
                 Text("10.30.0.3")})},
        {"dns", 8, Concat({B({3}), Text("10.9.0.0"), Text("255.255.255.0"), Text("10.1.0.1")})},
        {"carp", 10, Concat({B({3, 1}), U16(7), Text("10.9.0.77")})},
        {"statistics", 12,
         Concat({B({8}), U32(3600), U16(12), B({0xFF, 0xFB}), U32(1), U32(2), U32(3), U32(4), U32(5), U32(6), U32(7),
                 B({1})})},
        {"subdomains", 13, Concat({B({1}), U16(1), Text("10.40.0.1"), Text("studio")})},
        {"diagnostics view", 15, B({1, 1})},
    };
    InitializedAgent();
    for (const GetterCase& c : cases) {
        // The checks in this loop don't end the test, so one wrong getter doesn't hide the results
        // of the ones after it; the name tells which row failed.
        EXPECT_EQ(CallAgent(c.index), OCASTATUS_OK) << c.name;
        EXPECT_EQ(Results(), c.results) << c.name;
    }
}

TEST_F(AgentTest, AGetterWithAParameterAnswersParameterErrorAndCallsNothing)
{
    InitializedAgent();
    // Method 1 takes no parameters. The count of 1 matches the single byte sent, so what is
    // refused is the presence of a parameter, not a broken message.
    EXPECT_EQ(CallAgent(1, 1, B({0})), OCASTATUS_PARAMETER_ERROR);
    EXPECT_TRUE(bridge.calls.empty());
}

TEST_F(AgentTest, ModelGettersWithoutALinkAnswerDeviceErrorWithoutResults)
{
    // Set before the agent is initialized, so the test also shows that Initialize succeeds while
    // the link is down.
    bridge.linkUp = false;
    InitializedAgent();
    // These six read the daemon's model. The getters 7 and 12 are left out because they must still
    // answer, as the end of the test checks.
    for (uint16_t index : {1, 3, 5, 8, 10, 13}) {
        EXPECT_EQ(CallAgent(index), OCASTATUS_DEVICE_ERROR) << index;
        // A single zero byte is an answer with no results, so a controller can't take stale or
        // default values for real ones.
        EXPECT_EQ(Results(), B({0})) << index;
    }
    // The fake records getters too, so an empty list means the agent looked at the link state
    // first and asked for no value.
    EXPECT_TRUE(bridge.calls.empty());
    // A controller asking on and on while the daemon is away fills no log.
    for (int call = 0; call < 100; ++call) {
        EXPECT_EQ(CallAgent(1), OCASTATUS_DEVICE_ERROR);
    }
    // By now 106 requests have failed, six from the first loop and 100 from the second, yet at
    // most ten log lines may exist.
    EXPECT_LE(CountLogged("No link to the routing daemon"), 10u);
    // Statistics ask the daemon afresh, and the unicast list is the device's own.
    EXPECT_EQ(CallAgent(12), OCASTATUS_OK);
    EXPECT_EQ(CallAgent(7), OCASTATUS_OK);
}

TEST_F(AgentTest, AFailingBridgeAnswersDeviceErrorWithoutResults)
{
    // The link stays as the fixture set it; the bridge accepts the calls and reports failure for
    // them.
    bridge.result = false;
    InitializedAgent();
    for (uint16_t index = 1; index <= 16; ++index) {
        // Parameter counts by method, at position index - 1: method 9 finds count[8], which is 6.
        // The wrong count would be answered with ParameterError and the bridge would not be
        // reached.
        const uint8_t count[] = {0, 8, 0, 8, 0, 3, 0, 0, 6, 0, 3, 0, 0, 0, 0, 3};
        Bytes parameters;
        // Builds parameters the agent accepts, so that the error can come from the bridge alone.
        // Flags are 0 where possible, because a disabled feature may keep empty or zero values.
        switch (index) {
        case 2:
            parameters = Concat({B({0}), Text(""), Text(""), Text(""), Text(""), Text(""), Text(""), Text("")});
            break;
        case 4:
            parameters = Concat({B({0}), Text(""), Text(""), Text(""), Text(""), Text(""), Text(""), Text("")});
            break;
        case 6:
            parameters = B({0, 0, 0, 0, 0});
            break;
        case 9:
            // The domain and zone are filled in even with the flag at 0, because an empty domain
            // is refused whether or not the server is redundant.
            parameters = Concat({B({0}), Text("d.tamor.velin"), Text("10.9.0.0"), Text("255.255.255.0"), Text(""),
                                 Text("")});
            break;
        case 11:
            parameters = Concat({B({0}), U16(0), Text("")});
            break;
        case 16:
            parameters = Concat({B({0}), Text(""), Text("")});
            break;
        // The getters and the reset, method 14, take no parameters.
        default:
            break;
        }
        EXPECT_EQ(CallAgent(index, count[index - 1], parameters), OCASTATUS_DEVICE_ERROR) << index;
        EXPECT_EQ(Results(), B({0})) << index;
    }
    // One call per method proves that all sixteen requests passed the agent's own checks and
    // failed in the bridge.
    EXPECT_EQ(bridge.calls.size(), 16u);
}

TEST_F(AgentTest, ResultsTooLargeForTheResponseAnswerBufferOverflow)
{
    // An entry takes 73 bytes: 2 + 9 for the address and 2 + 60 for the name. Forty of them with
    // the list count make 2922 bytes, more than the response can hold. A larger response buffer in
    // the fixture would need more entries here.
    for (int i = 0; i < 40; ++i) {
        bridge.subdomains.push_back({std::string(60, 'a'), "10.40.0.1"});
    }
    InitializedAgent();
    EXPECT_EQ(CallAgent(13), OCASTATUS_BUFFER_OVERFLOW);
    // The part of the list that did fit must not be left in the response.
    EXPECT_EQ(Results(), B({0}));
}

TEST_F(AgentTest, ListGettersEmptyTheCallersLists)
{
    InitializedAgent();
    // Calls the getter directly instead of through Execute, since a caller inside the device may
    // pass a list that already has entries. The bridge has no subdomains here, so a getter that
    // merely appended would leave "old" in place.
    OcaList<VelinDnsSubdomain> subdomains{VelinDnsSubdomain("1.2.3.4", "old")};
    EXPECT_EQ(Agent().GetSubdomainList(subdomains), OCASTATUS_OK);
    EXPECT_TRUE(subdomains.IsEmpty());
    OcaList<OcaString> devices{OcaString("old")};
    OcaList<VelinRedundantUnicastDevice> pairs{VelinRedundantUnicastDevice("a", "b", "c")};
    EXPECT_EQ(Agent().GetUnicastDevices(devices, pairs), OCASTATUS_OK);
    EXPECT_TRUE(devices.IsEmpty());
    EXPECT_TRUE(pairs.IsEmpty());
}

// ---- Changes -----------------------------------------------------------------------------

struct ChangeCase
{
    // Becomes part of a test name, which is why the words are joined by underscores: googletest
    // takes only letters, digits and underscores there.
    const char* name;
    uint16_t index;
    // Sent apart from the bytes, as the message format does. It counts values and not bytes: the
    // IGMP change has count 3 and five bytes.
    uint8_t count;
    Bytes parameters;
    // The bridge call it makes, or empty when the value is refused with ParameterError.
    std::string call;
};

// An accepted row gives the call as the fake records it, the method name and its values joined by
// bars: the bytes 1, 0x00, 0x02, 0x00, 0x7D become "ConfigureIgmp|1|2|125". Refused rows mostly
// spoil one value of an otherwise good request, so the name tells the rule. Several rules hold
// only when the feature is on, which the "disabled" rows pin down. Keep at least one accepted row
// for every change method, because the test before Initialize looks its parameters up here.
const ChangeCase kChanges[] = {
    {"general", 2, 8,
     Concat({B({1}), Text("studio"), Text("10.9.0.20"), Text("255.255.255.0"), Text("10.9.0.1"), Text("10.9.0.2"),
             Text(""), Text("tamor.velin")}),
     "ConfigureGeneral|1|studio|10.9.0.20|255.255.255.0|10.9.0.1|10.9.0.2||tamor.velin"},
    {"general_host_name_with_a_blank", 2, 8,
     Concat({B({1}), Text("studio b"), Text("10.9.0.20"), Text("255.255.255.0"), Text(""), Text(""), Text(""),
             Text("tamor.velin")}),
     ""},
    {"general_host_name_with_a_nul", 2, 8,
     Concat({B({1}), Text(std::string("a\0b", 3)), Text("10.9.0.20"), Text("255.255.255.0"), Text(""), Text(""),
             Text(""), Text("tamor.velin")}),
     ""},
    {"general_host_name_longer_than_its_field", 2, 8,
     Concat({B({1}), Text(std::string(32, 'h')), Text("10.9.0.20"), Text("255.255.255.0"), Text(""), Text(""),
             Text(""), Text("tamor.velin")}),
     ""},
    {"general_domain_with_an_empty_label", 2, 8,
     Concat({B({1}), Text("studio"), Text("10.9.0.20"), Text("255.255.255.0"), Text(""), Text(""), Text(""),
             Text("tamor..velin")}),
     ""},
    {"general_short_address", 2, 8,
     Concat({B({1}), Text("studio"), Text("10.9.0"), Text("255.255.255.0"), Text(""), Text(""), Text(""),
             Text("tamor.velin")}),
     ""},
    {"general_gapped_netmask", 2, 8,
     Concat({B({1}), Text("studio"), Text("10.9.0.20"), Text("255.0.255.0"), Text(""), Text(""), Text(""),
             Text("tamor.velin")}),
     ""},
    {"dhcp", 4, 8,
     Concat({B({1}), Text("10.9.0.11"), Text("10.9.0.0"), Text("255.255.255.0"), Text("10.9.0.2"), Text("10.9.0.1"),
             Text("10.9.0.100"), Text("10.9.0.200")}),
     "ConfigureDhcp|1|10.9.0.11|10.9.0.0|255.255.255.0|10.9.0.2|10.9.0.1|10.9.0.100|10.9.0.200"},
    {"dhcp_disabled_keeps_any_range", 4, 8,
     Concat({B({0}), Text(""), Text("10.9.0.0"), Text("255.255.255.0"), Text(""), Text(""), Text("10.8.0.1"),
             Text("10.9.0.0")}),
     "ConfigureDhcp|0||10.9.0.0|255.255.255.0|||10.8.0.1|10.9.0.0"},
    {"dhcp_range_outside_the_subnet", 4, 8,
     Concat({B({1}), Text(""), Text("10.9.0.0"), Text("255.255.255.0"), Text(""), Text(""), Text("10.9.0.100"),
             Text("10.9.1.200")}),
     ""},
    {"dhcp_range_backwards", 4, 8,
     Concat({B({1}), Text(""), Text("10.9.0.0"), Text("255.255.255.0"), Text(""), Text(""), Text("10.9.0.200"),
             Text("10.9.0.100")}),
     ""},
    {"dhcp_enabled_without_subnet", 4, 8,
     Concat({B({1}), Text(""), Text(""), Text("255.255.255.0"), Text(""), Text(""), Text("10.9.0.100"),
             Text("10.9.0.200")}),
     ""},
    {"dhcp_peer_not_an_address", 4, 8,
     Concat({B({0}), Text("peer"), Text(""), Text(""), Text(""), Text(""), Text(""), Text("")}), ""},
    {"igmp", 6, 3, B({1, 0x00, 0x02, 0x00, 0x7D}), "ConfigureIgmp|1|2|125"},
    {"igmp_disabled_keeps_any_version", 6, 3, B({0, 0x00, 0x00, 0x00, 0x00}), "ConfigureIgmp|0|0|0"},
    {"igmp_unknown_version", 6, 3, B({1, 0x00, 0x04, 0x00, 0x7D}), ""},
    {"igmp_rate_zero", 6, 3, B({1, 0x00, 0x03, 0x00, 0x00}), ""},
    {"dns", 9, 6,
     Concat({B({1}), Text("sub.tamor.velin"), Text("10.9.0.0"), Text("255.255.255.0"), Text("10.9.0.11"),
             Text("10.1.0.1")}),
     "ConfigureDns|1|sub.tamor.velin|10.9.0.0|255.255.255.0|10.9.0.11|10.1.0.1"},
    {"dns_empty_domain", 9, 6,
     Concat({B({0}), Text(""), Text("10.9.0.0"), Text("255.255.255.0"), Text(""), Text("")}), ""},
    {"dns_zone_not_on_an_octet", 9, 6,
     Concat({B({0}), Text("sub.tamor.velin"), Text("10.9.0.0"), Text("255.255.240.0"), Text(""), Text("")}), ""},
    {"dns_redundant_without_peer", 9, 6,
     Concat({B({1}), Text("sub.tamor.velin"), Text("10.9.0.0"), Text("255.255.255.0"), Text(""), Text("")}), ""},
    {"dns_parent_not_an_address", 9, 6,
     Concat({B({0}), Text("sub.tamor.velin"), Text("10.9.0.0"), Text("255.255.255.0"), Text(""), Text("parent")}),
     ""},
    {"carp", 11, 3, Concat({B({1}), U16(9), Text("10.9.0.77")}), "ConfigureCarp|1|9|10.9.0.77"},
    {"carp_disabled_keeps_id_zero", 11, 3, Concat({B({0}), U16(0), Text("")}), "ConfigureCarp|0|0|"},
    {"carp_enabled_id_zero", 11, 3, Concat({B({1}), U16(0), Text("10.9.0.77")}), ""},
    {"carp_enabled_without_address", 11, 3, Concat({B({1}), U16(9), Text("")}), ""},
    {"carp_address_not_an_address", 11, 3, Concat({B({0}), U16(9), Text("10.9.0.777")}), ""},
    {"reset", 14, 0, {}, "ResetToDefault"},
    {"diagnostics_view", 16, 3, Concat({B({1}), Text("admin"), Text(std::string(32, 'a'))}),
     "ConfigureDiagnosticsView|1|admin|" + std::string(32, 'a')},
    {"diagnostics_view_off_ignores_the_values", 16, 3, Concat({B({0}), Text("a:b"), Text("x")}),
     "ConfigureDiagnosticsView|0|a:b|x"},
    {"diagnostics_view_user_with_a_colon", 16, 3, Concat({B({1}), Text("ad:min"), Text(std::string(32, 'a'))}), ""},
    {"diagnostics_view_user_with_a_line_break", 16, 3, Concat({B({1}), Text("ad\nmin"), Text(std::string(32, 'a'))}),
     ""},
    {"diagnostics_view_short_digest", 16, 3, Concat({B({1}), Text("admin"), Text(std::string(31, 'a'))}), ""},
    {"diagnostics_view_digest_not_hex", 16, 3, Concat({B({1}), Text("admin"), Text(std::string(32, 'g'))}), ""},
};

using named_cases::PrintTo;

// Joins the agent fixture with the table, so that every row runs as a test of its own with a new
// bridge and none sees the calls of another.
class AgentChangeTest : public AgentTest, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(AgentChangeTest, ReachesTheBridgeOrIsRefusedUntouched)
{
    const ChangeCase& c = GetParam();
    InitializedAgent();
    const OcaStatus status = CallAgent(c.index, c.count, c.parameters);
    // An empty call text marks a refused row. The status alone wouldn't be enough: the bridge must
    // not have seen the value either.
    if (c.call.empty()) {
        EXPECT_EQ(status, OCASTATUS_PARAMETER_ERROR);
        EXPECT_TRUE(bridge.calls.empty());
    } else {
        EXPECT_EQ(status, OCASTATUS_OK);
        // Ends the test on a wrong count, because the next line reads the first element.
        ASSERT_EQ(bridge.calls.size(), 1u);
        EXPECT_EQ(bridge.calls[0], c.call);
        EXPECT_EQ(Results(), B({0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, AgentChangeTest, ::testing::ValuesIn(kChanges), named_cases::CaseName());

TEST_F(AgentTest, ParametersThatDoNotReadExactlyAnswerParameterError)
{
    InitializedAgent();
    // The first three rows vary one good IGMP request, which is five bytes with count 3: a byte
    // too few, a byte too many, and the right bytes with the wrong count. The device type 3 comes
    // with values that are otherwise valid, so the type is what gets refused.
    const struct
    {
        const char* name;
        uint16_t index;
        uint8_t count;
        Bytes parameters;
    } cases[] = {
        {"igmp missing its last byte", 6, 3, B({1, 0x00, 0x02, 0x00})},
        {"igmp with a trailing byte", 6, 3, B({1, 0x00, 0x02, 0x00, 0x7D, 0x00})},
        {"igmp with count 2", 6, 2, B({1, 0x00, 0x02, 0x00, 0x7D})},
        {"general with device type 3", 2, 8,
         Concat({B({3}), Text("studio"), Text("10.9.0.20"), Text("255.255.255.0"), Text(""), Text(""), Text(""),
                 Text("tamor.velin")})},
        {"reset with a parameter", 14, 1, B({0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallAgent(c.index, c.count, c.parameters), OCASTATUS_PARAMETER_ERROR) << c.name;
    }
    // One check after the loop covers all rows, since they share one agent and one bridge.
    EXPECT_TRUE(bridge.calls.empty());
}

TEST_F(AgentTest, UnknownMethodIndexesAnswerBadMethod)
{
    InitializedAgent();
    // 0 and 17 lie just outside the agent's methods, which run from 1 to 16.
    EXPECT_EQ(CallAgent(0), OCASTATUS_BAD_METHOD);
    EXPECT_EQ(CallAgent(17), OCASTATUS_BAD_METHOD);
}

TEST_F(AgentTest, BeforeInitializeEveryMethodAnswersDeviceErrorAndTheAgentLevelsStillWork)
{
    const uint8_t counts[] = {0, 8, 0, 8, 0, 3, 0, 0, 6, 0, 3, 0, 0, 0, 0, 3};
    for (uint16_t index = 1; index <= 16; ++index) {
        const ChangeCase* change = nullptr;
        for (const ChangeCase& c : kChanges) {
            // Takes the first accepted row of the method. With valid parameters a DeviceError
            // can't be mistaken for a parameter check, and methods without a row, the getters, are
            // sent no bytes.
            if (c.index == index && !c.call.empty()) {
                change = &c;
                break;
            }
        }
        const Bytes parameters = change != nullptr ? change->parameters : Bytes();
        EXPECT_EQ(CallAgent(index, counts[index - 1], parameters), OCASTATUS_DEVICE_ERROR) << index;
    }
    EXPECT_TRUE(bridge.calls.empty());
    // Role (level 1) and label (level 2).
    EXPECT_EQ(Call(Agent(), kController, 1, 5), OCASTATUS_OK);
    EXPECT_EQ(Results(), Concat({B({1}), Text("RuviAgent")}));
    EXPECT_EQ(Call(Agent(), kController, 2, 1), OCASTATUS_OK);
    EXPECT_EQ(Call(Agent(), kController, 1, 1), OCASTATUS_OK);
    // One result made of the class identifier and its version: 0x0003 announces three fields, 1, 2
    // and 0x8001, and the last two bytes are version 1.
    EXPECT_EQ(Results(), B({1, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x80, 0x01, 0x00, 0x01}));
}

TEST_F(AgentTest, ALockOfAnotherSessionAnswersLocked)
{
    InitializedAgent();
    ASSERT_EQ(Agent().Lock(kOtherController), OCASTATUS_OK);
    // Method 5 is a getter, so the lock of the other session shuts out reading as well as
    // changing.
    EXPECT_EQ(CallAgent(5), OCASTATUS_LOCKED);
    EXPECT_TRUE(bridge.calls.empty());
}

// ---- Life cycle --------------------------------------------------------------------------

TEST_F(AgentTest, InitializeCreatesTwoClocksInTheRootBlockOnce)
{
    EXPECT_TRUE(Agent().Initialize());
    auto* multicast = Agent().GetMulticastClock();
    auto* unicast = Agent().GetUnicastClock();
    ASSERT_NE(multicast, nullptr);
    ASSERT_NE(unicast, nullptr);
    // The multicast clock gets the lower object number, so the order in which Initialize creates
    // the clocks is visible to controllers and must stay.
    EXPECT_LT(multicast->GetObjectNumber(), unicast->GetObjectNumber());
    EXPECT_GT(multicast->GetObjectNumber(), OcaBlock::kLastReservedObjectNumber);
    uint32_t owner = 0;
    multicast->GetOwner(owner);
    EXPECT_EQ(owner, OcaBlock::ROOT_BLOCK_OBJECT_NUMBER);
    OcaString role;
    multicast->GetRole(role);
    EXPECT_EQ(role.GetText(), "Multicast media clock");
    unicast->GetRole(role);
    EXPECT_EQ(role.GetText(), "Unicast media clock");

    // A second Initialize reports failure but must leave the running agent alone: the same two
    // clock objects remain, not new ones in their place.
    EXPECT_FALSE(Agent().Initialize());
    EXPECT_EQ(Agent().GetMulticastClock(), multicast);
    EXPECT_EQ(Agent().GetUnicastClock(), unicast);

    // Shutdown keeps the clocks; the methods answer DeviceError again.
    EXPECT_TRUE(Agent().Shutdown());
    EXPECT_EQ(Agent().GetMulticastClock(), multicast);
    EXPECT_EQ(CallAgent(5), OCASTATUS_DEVICE_ERROR);
    // Freed with the agent, the clocks leave the root block and the clock manager.
    const uint32_t number = multicast->GetObjectNumber();
    VelinRuviAgent::FreeInstance();
    EXPECT_EQ(OcaBlock::GetRootBlock()->GetObject(number), nullptr);
}

TEST_F(AgentTest, InitializeWithoutABridgeOrWithAnotherHandlerFailsAndCanBeRetried)
{
    // Makes the fixture's source deliver no bridge.
    bridgeAvailable = false;
    EXPECT_FALSE(Agent().Initialize());
    EXPECT_EQ(Agent().GetMulticastClock(), nullptr);
    bridgeAvailable = true;

    OtherHandler other;
    // There is one place for an event handler, and taking it first makes the agent's own
    // registration fail.
    ASSERT_TRUE(VelinRuviHelper::RegisterEventHandler(other));
    EXPECT_FALSE(Agent().Initialize());
    // A failed Initialize must leave no clocks behind, or the retry below would meet objects from
    // the first attempt.
    EXPECT_EQ(Agent().GetMulticastClock(), nullptr);
    EXPECT_EQ(CallAgent(5), OCASTATUS_DEVICE_ERROR);
    VelinRuviHelper::UnregisterEventHandler(other);

    EXPECT_TRUE(Agent().Initialize());
    EXPECT_EQ(CallAgent(5), OCASTATUS_OK);
    // The agent's handler holds the registration now.
    EXPECT_FALSE(VelinRuviHelper::RegisterEventHandler(other));
    Agent().Shutdown();
    // Registering succeeds again, which proves that Shutdown gave the place back.
    EXPECT_TRUE(VelinRuviHelper::RegisterEventHandler(other));
    // The handler is a local object and must be taken out before it goes out of scope.
    VelinRuviHelper::UnregisterEventHandler(other);
}

// The device's own factory makes the routing bridge; nothing else of the host.
class BridgeOnlyFactory : public VelinHostInterfaceLinuxFactory
{
public:
    // A new bridge, distinct from the fixture's. The host interface owns it and deletes it.
    IVelinRuvi* CreateRuviObject(uint32_t) const override { return new FakeBridge(); }
    IVelinOcp1Network* CreateOcp1NetworkObject() const override { return nullptr; }
    IVelinNeighborDiscovery* CreateNeighborDiscoveryObject() const override { return nullptr; }
    IOcp1ServiceBrowser* CreateServiceBrowser() const override { return nullptr; }
};

TEST_F(AgentTest, WithoutAnInstalledSourceTheBridgeIsTheHostInterfacesRoutingObject)
{
    // Without a source function the agent falls back to the host interface.
    VelinRuviAgent::SetRuviObjectSource(nullptr);
    // No host interface factory yet: no bridge.
    EXPECT_FALSE(Agent().Initialize());
    BridgeOnlyFactory factory;
    ASSERT_TRUE(VelinHostInterface::GetInstance()->Initialize(factory, 1, 0));
    // The same agent succeeds once the host interface has its bridge, so the failed attempt above
    // left nothing in the way.
    EXPECT_TRUE(Agent().Initialize());
    EXPECT_EQ(CallAgent(5), OCASTATUS_OK);
    EXPECT_EQ(Results(), B({3, 1, 0x00, 0x03, 0x01, 0x2C}));
    // The agent lets go of the bridge before the host interface deletes it.
    Agent().Shutdown();
    VelinHostInterface::GetInstance()->Terminate();
    VelinHostInterface::FreeInstance();
    // The fixture's bridge saw no call, so the answer above came from the bridge the factory made.
    EXPECT_TRUE(bridge.calls.empty());
}

}  // namespace
}  // namespace velin_agent_test
