// The neighbour discovery agent through Execute with the bytes a controller
// sends and receives, its property events from the host's changes, the
// mapping of host values, the repair and bound of texts from the network,
// and its life cycle.
#include <string>
#include <vector>

#include "neighbor_discovery_agent_fixture.h"
#include "oca_marshal_helpers.h"

namespace nd_agent_test {
namespace {

Bytes B(std::initializer_list<uint8_t> bytes)
{
    return Bytes(bytes);
}

// Splits the value into two 32-bit halves with the high one first, so U64(42) is U32(0) followed
// by U32(42).
Bytes U64(uint64_t value)
{
    return Concat({U32(static_cast<uint32_t>(value >> 32)), U32(static_cast<uint32_t>(value))});
}

// The port ID parameter of 3.6: subtype, then text.
Bytes PortIdBytes(uint8_t subType, const std::string& id)
{
    return Concat({B({subType}), Text(id)});
}

// ---- Getters -----------------------------------------------------------------------------

struct GetterCase
{
    const char* name;
    // The method index within the agent's own class level, so index 3 is method 3.3.
    uint16_t index;
    // The parameter count that the command announces, sent separately from the parameter bytes.
    uint8_t count;
    Bytes parameters;
    // The whole result part of the response. Its first byte is the number of results, then come
    // their encoded values.
    Bytes results;
};

TEST_F(NeighborAgentTest, GettersAnswerTheHostsValuesInWireOrder)
{
    answers.protocol = static_cast<NeighborDiscoveryProtocolType>(3);
    // The second port has a port ID subtype outside the known range and an empty description, so
    // the list covers the fallback to 0 and a text of length zero.
    answers.localPorts = {HostLocalPort(2, kPortIdInterfaceName, "lv0", "uplink"),
                          HostLocalPort(3, 9, "x", "")};
    answers.remotePorts = {HostRemotePort("far")};
    answers.overflow = true;
    // One neighbour as the wire carries it. Only the system name "far" is chosen in this test; the
    // other values are those the fixture's HostRemotePort fills in.
    const Bytes remote = Concat({U64(42), B({1}), PortIdBytes(5, "lv0"), B({3}), Text("aa:bb"), PortIdBytes(5, "lv1"),
                                 Text("far"), Text("d"), Text("10.77.0.2")});
    // A structure or a list counts as one result whatever it holds: the statistics start with 1
    // although seven counters follow, and the lists start with 1 before their own 16-bit item
    // count.
    const GetterCase cases[] = {
        // Protocol 3 keeps only the LLDP bit; the MAC address chassis subtype 4 is LLAddr 3.
        {"protocols", 1, 0, {}, B({1, 1})},
        {"chassis", 2, 0, {}, Concat({B({1, 3}), Text("00:11:22:33:44:55")})},
        {"name", 3, 0, {}, Concat({B({1}), Text("stage-left")})},
        {"description", 4, 0, {}, Concat({B({1}), Text("Linux")})},
        // A port subtype the agent does not know is Unknown 0.
        {"local ports", 5, 0, {},
         Concat({B({1}), U16(2), PortIdBytes(5, "lv0"), B({2}), Text("uplink"), PortIdBytes(0, "x"), B({3}),
                 Text("")})},
        {"neighbours", 6, 1, PortIdBytes(5, "lv0"), Concat({B({1}), U16(1), remote})},
        {"statistics", 7, 0, {},
         Concat({B({1}), U32(1), U32(2), U32(3), U32(4), U32(5), U32(6), U32(7)})},
        {"overflow", 8, 0, {}, B({1, 1})},
    };
    InitializedAgent();
    // All cases run against the same agent. Only the neighbours case asks for remote ports, which
    // is why exactly one query is expected after the loop.
    for (const GetterCase& c : cases) {
        EXPECT_EQ(CallAgent(c.index, c.count, c.parameters), OCASTATUS_OK) << c.name;
        EXPECT_EQ(Results(), c.results) << c.name;
    }
    // The host is asked with the port ID's text only.
    EXPECT_EQ(answers.remoteQueries, std::vector<std::string>{"lv0"});
}

TEST_F(NeighborAgentTest, APortWithoutNeighboursAnswersAnEmptyList)
{
    InitializedAgent();
    EXPECT_EQ(CallAgent(6, 1, PortIdBytes(5, "lv0")), OCASTATUS_OK);
    // One result, a list whose 16-bit item count is 0. This differs from a failure, which answers
    // a result count of 0 and no list at all.
    EXPECT_EQ(Results(), B({1, 0, 0}));
}

TEST_F(NeighborAgentTest, AFailingHostAnswersProcessingFailedWithoutResults)
{
    answers.result = false;
    // With a port set here, the empty list at the end of the test cannot be put down to a host
    // that simply has no ports.
    answers.localPorts = {HostLocalPort(2, kPortIdInterfaceName, "lv0", "uplink")};
    InitializedAgent();
    // Method 6 needs a well-formed port ID even here. Without it the call would end in a parameter
    // error before the host's failure could show.
    for (uint16_t index = 1; index <= 8; ++index) {
        const bool withPort = index == 6;
        EXPECT_EQ(CallAgent(index, withPort ? 1 : 0, withPort ? PortIdBytes(5, "lv0") : Bytes{}),
                  OCASTATUS_PROCESSING_FAILED)
            << index;
        EXPECT_EQ(Results(), B({0})) << index;
    }
    // Called directly as well, because the response bytes cannot show what the method leaves in
    // its output list.
    OcaList<VelinNeighborDiscoveryLocalPort> ports;
    EXPECT_EQ(agent->GetLocalPorts(ports), OCASTATUS_PROCESSING_FAILED);
    EXPECT_TRUE(ports.IsEmpty());
}

TEST_F(NeighborAgentTest, BeforeInitializeAndAfterShutdownEveryMethodIsAnInvalidRequest)
{
    // Runs the same checks in both states without a host, before Initialize and after Shutdown.
    // The text passed in tells the two rounds apart in a failure message.
    const auto expectInvalid = [this](const char* when) {
        for (uint16_t index = 1; index <= 8; ++index) {
            const bool withPort = index == 6;
            EXPECT_EQ(CallAgent(index, withPort ? 1 : 0, withPort ? PortIdBytes(5, "lv0") : Bytes{}),
                      OCASTATUS_INVALID_REQUEST)
                << when << " " << index;
            EXPECT_EQ(Results(), B({0})) << when << " " << index;
        }
        // The list outputs are emptied all the same.
        OcaList<VelinNeighborDiscoveryLocalPort> ports{VelinNeighborDiscoveryLocalPort()};
        // The list starts with one default element, so it is empty afterwards only if the refused
        // call cleared it.
        EXPECT_EQ(agent->GetLocalPorts(ports), OCASTATUS_INVALID_REQUEST);
        EXPECT_TRUE(ports.IsEmpty()) << when;
        OcaList<VelinNeighborDiscoveryRemotePort> remote{VelinNeighborDiscoveryRemotePort()};
        EXPECT_EQ(agent->GetRemotePortsForLocalPort(VelinNeighborDiscoveryPortId(), remote),
                  OCASTATUS_INVALID_REQUEST);
        EXPECT_TRUE(remote.IsEmpty()) << when;
    };
    expectInvalid("before");
    InitializedAgent();
    // Proves that the agent really worked in between, so the second round tests the effect of
    // Shutdown and not an agent that never started.
    EXPECT_EQ(CallAgent(3), OCASTATUS_OK);
    EXPECT_TRUE(agent->Shutdown());
    expectInvalid("after");
}

// ---- Dispatch ----------------------------------------------------------------------------

struct RefusedCase
{
    const char* name;
    uint16_t index;
    // Kept apart from the parameter bytes so that a case can make the two disagree, such as a
    // count of 1 with no bytes.
    uint8_t count;
    Bytes parameters;
    OcaStatus status;
};

TEST_F(NeighborAgentTest, MalformedCallsAreRefusedBeforeTheHostIsAsked)
{
    // Count and bytes are broken independently. In the cut text {5, 0, 4, 'a'}, subtype 5 is valid
    // and the length says 4, but only one character follows. The case with extra bytes has a
    // complete port ID and one byte left over, which must be refused too.
    const RefusedCase cases[] = {
        {"a getter with a parameter", 1, 1, B({0}), OCASTATUS_PARAMETER_ERROR},
        {"a getter with stray bytes", 7, 0, B({0}), OCASTATUS_PARAMETER_ERROR},
        {"neighbours without a port", 6, 0, {}, OCASTATUS_PARAMETER_ERROR},
        {"neighbours with the count but no bytes", 6, 1, {}, OCASTATUS_PARAMETER_ERROR},
        {"neighbours with two parameters", 6, 2, Concat({PortIdBytes(5, "a"), PortIdBytes(5, "b")}),
         OCASTATUS_PARAMETER_ERROR},
        {"neighbours with extra bytes", 6, 1, Concat({PortIdBytes(5, "a"), B({0})}), OCASTATUS_PARAMETER_ERROR},
        {"neighbours with subtype 9", 6, 1, PortIdBytes(9, "a"), OCASTATUS_PARAMETER_ERROR},
        {"neighbours with a cut text", 6, 1, B({5, 0, 4, 'a'}), OCASTATUS_PARAMETER_ERROR},
        {"method 0", 0, 0, {}, OCASTATUS_BAD_METHOD},
        {"method 9", 9, 0, {}, OCASTATUS_BAD_METHOD},
    };
    InitializedAgent();
    for (const RefusedCase& c : cases) {
        EXPECT_EQ(CallAgent(c.index, c.count, c.parameters), c.status) << c.name;
        EXPECT_EQ(Results(), B({0})) << c.name;
    }
    // A refusal that came only after the host query would still return the right status, so the
    // recorded queries are checked as well.
    EXPECT_TRUE(answers.remoteQueries.empty());
    // The number the class "holds" is the count announced by the command: 2 comes from the case
    // with two parameters, and 0 below from the case without a port.
    EXPECT_EQ(CountLogged("Requested to read 1 parameters, but class holds 2 parameters"), 1u);
    EXPECT_EQ(CountLogged("Requested to read 1 parameters, but class holds 0 parameters"), 1u);
}

TEST_F(NeighborAgentTest, LowerLevelsAreTheAgentsAndTheClassIsIdentified)
{
    InitializedAgent();
    // GetLabel (2.1) of the agent base.
    EXPECT_EQ(Call(*agent, kController, 2, 1), OCASTATUS_OK);
    // An empty label is still one result, a text of length 0.
    EXPECT_EQ(Results(), Concat({B({1}), Text("")}));
    // GetRole (1.5): the agent's role text.
    EXPECT_EQ(Call(*agent, kController, 1, 5), OCASTATUS_OK);
    EXPECT_EQ(Results(), Concat({B({1}), Text("Provides NeighborDiscovery information")}));
    // GetClassIdentification (1.1): 1.2.32772, version 1.
    EXPECT_EQ(Call(*agent, kController, 1, 1), OCASTATUS_OK);
    // After the result count come the number of class ID fields, 3, the fields 1, 2 and 32772, and
    // last the class version 1.
    EXPECT_EQ(Results(), Concat({B({1}), U16(3), U16(1), U16(2), U16(32772), U16(1)}));
}

TEST_F(NeighborAgentTest, ALockOfAnotherSessionRefusesTheMethods)
{
    InitializedAgent();
    ASSERT_EQ(agent->Lock(kOtherController), OCASTATUS_OK);
    EXPECT_EQ(CallAgent(3), OCASTATUS_LOCKED);
    // The session that holds the lock can still call the same method, so the refusal above depends
    // on the caller.
    EXPECT_EQ(Call(*agent, kOtherController, 3, 3), OCASTATUS_OK);
}

TEST_F(NeighborAgentTest, ResultsTooLargeForTheResponseAnswerBufferOverflow)
{
    // A single name of 700 bytes would fit in the 2048-byte buffer; four of them, 2800 bytes
    // before any cut, do not.
    for (int i = 0; i < 4; ++i) {
        answers.remotePorts.push_back(HostRemotePort(std::string(700, 'n')));
    }
    InitializedAgent();
    EXPECT_EQ(CallAgent(6, 1, PortIdBytes(5, "lv0")), OCASTATUS_BUFFER_OVERFLOW);
    // Nothing of the part that did fit is sent: the controller gets a result count of 0 and no
    // truncated list.
    EXPECT_EQ(Results(), B({0}));
    EXPECT_EQ(CountLogged("do not fit in internal buffer (size 2048)"), 1u);
}

// ---- Host values -------------------------------------------------------------------------

TEST(NeighborAgentConversions, HostValuesMapToTheirOcaForms)
{
    // Each pair is the host's value, then the expected OCA value. Host 1 moves to the end as 7,
    // and 2 to 7 each move down by one, so 4 becomes 3. Values outside 1 to 7, negative ones
    // included, become 0.
    const std::pair<int32_t, uint8_t> chassis[] = {{0, 0}, {1, 7}, {2, 1}, {3, 2}, {4, 3},
                                                   {5, 4}, {6, 5}, {7, 6}, {8, 0}, {-1, 0}};
    for (const auto& [host, oca] : chassis) {
        EXPECT_EQ(VelinNeighborDiscoveryAgent::ConvertChassisIdSubType(host), oca) << host;
    }
    // Port subtypes keep their number, unlike chassis subtypes; values outside the known range
    // become 0.
    const std::pair<int32_t, uint8_t> ports[] = {{0, 0}, {1, 1}, {4, 4}, {7, 7}, {8, 0}, {-3, 0}};
    for (const auto& [host, oca] : ports) {
        EXPECT_EQ(VelinNeighborDiscoveryAgent::ConvertPortIdSubType(host), oca) << host;
    }
    // Only the lowest bit counts: 2 has it clear and gives 0, while 3 and 0xFF have it set and
    // give 1.
    const std::pair<int32_t, uint8_t> protocols[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {0xFF, 1}};
    for (const auto& [host, oca] : protocols) {
        EXPECT_EQ(VelinNeighborDiscoveryAgent::ConvertProtocol(host), oca) << host;
    }
    // The host's 1 and 3 are an added and a deleted item. Any other value tried, known or not, is
    // reported as a plain change, so an unexpected kind still raises an event.
    const std::pair<uint8_t, OcaPropertyChangeType> changes[] = {
        {1, OCAPROPERTYCHANGETYPE_ITEM_ADDED},      {2, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED},
        {3, OCAPROPERTYCHANGETYPE_ITEM_DELETED},    {7, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED},
        {0, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED},
    };
    for (const auto& [host, oca] : changes) {
        EXPECT_EQ(VelinNeighborDiscoveryAgent::ConvertChangeType(static_cast<NeighborDiscoveryChangeType>(host)), oca)
            << int(host);
    }
}

TEST(NeighborAgentConversions, TextsFromTheNetworkAreRepairedAndBounded)
{
    // The bound counts bytes, not characters, which matters for the multi-byte case below.
    constexpr size_t kBound = VelinNeighborDiscoveryAgent::kMaxNeighborTextBytes;
    // Invalid UTF-8 becomes U+0007.
    const OcaString repaired = VelinNeighborDiscoveryAgent::NeighborText("ab\xFF" "c");
    // The literal is split because a hex escape takes in every hex digit that follows: "\x07c"
    // would be the single character 0x7C.
    EXPECT_EQ(repaired.GetText(), "ab\x07" "c");
    // IsValid tells how the input was, not how the stored text is: it stays false although the bad
    // byte has been replaced.
    EXPECT_FALSE(repaired.IsValid());
    // A text at the bound passes whole; a longer one is cut there.
    EXPECT_EQ(VelinNeighborDiscoveryAgent::NeighborText(std::string(kBound, 'a')).GetText().size(), kBound);
    EXPECT_EQ(VelinNeighborDiscoveryAgent::NeighborText(std::string(5000, 'a')).GetText(), std::string(kBound, 'a'));
    // A cut never splits a character: a three-byte character across the bound goes whole.
    const std::string euro = "\xE2\x82\xAC";
    // The first byte of the three-byte character is the last one within the bound and its other
    // two lie beyond it. A cut at exactly kBound bytes would keep a lone lead byte, so the result
    // has to be one byte shorter than the bound.
    const std::string text = std::string(kBound - 1, 'a') + euro + "tail";
    const OcaString cut = VelinNeighborDiscoveryAgent::NeighborText(text);
    EXPECT_EQ(cut.GetText(), std::string(kBound - 1, 'a'));
    // Shortening alone does not make a text invalid; no half character was left that needed
    // replacing.
    EXPECT_TRUE(cut.IsValid());
}

TEST_F(NeighborAgentTest, ALongNeighbourNameReachesTheControllerCut)
{
    // The lone lead byte at the end is invalid UTF-8 but lies beyond the bound, so the name
    // arrives without a replacement character.
    answers.remotePorts = {HostRemotePort(std::string(2000, 'n') + "\xC3")};
    InitializedAgent();
    OcaList<VelinNeighborDiscoveryRemotePort> remote;
    ASSERT_EQ(agent->GetRemotePortsForLocalPort(VelinNeighborDiscoveryPortId(), remote), OCASTATUS_OK);
    ASSERT_EQ(remote.GetCount(), 1u);
    EXPECT_EQ(remote[0].GetRemoteSystemName().GetText(),
              std::string(VelinNeighborDiscoveryAgent::kMaxNeighborTextBytes, 'n'));
}

// ---- Events ------------------------------------------------------------------------------

class NeighborAgentEventsTest : public NeighborAgentTest
{
protected:
    // Subscribes before the agent is initialised; each test calls InitializedAgent itself. The
    // host answers hold one local port and one neighbour, which explains the counts of 1 in the
    // expected events.
    void SetUp() override
    {
        NeighborAgentTest::SetUp();
        // PropertyChanged is event 1.1 of the root class, so this one subscription receives the
        // changes of all the agent's properties.
        ASSERT_TRUE(agent->AddEventSubscription(OcaEventID(1, 1), delegate));
        answers.localPorts = {HostLocalPort(2, kPortIdInterfaceName, "lv0", "uplink")};
        answers.remotePorts = {HostRemotePort("far")};
    }

    static VelinNeighborDiscoveryLocalPort Lv0()
    {
        return VelinNeighborDiscoveryLocalPort(
            VelinNeighborDiscoveryPortId(VELINNEIGHBORDISCOVERYPORTIDSUBTYPE_IFNAME, "lv0"), 2, "uplink");
    }

    // "<property> <change> <value text>" of each event, in order.
    std::vector<std::string> Raised() const
    {
        // The leading property number is a label picked by the type of the event's value, since As
        // gives null for any other type. The property ID bytes themselves are checked in the test
        // of the wire form.
        std::vector<std::string> raised;
        for (size_t i = 0; i < delegate.events.size(); ++i) {
            std::string line;
            if (const auto* list = delegate.As<OcaList<VelinNeighborDiscoveryLocalPort>>(i)) {
                // The change type appears as its number: 1 is a changed value, 4 an added item and
                // 6 a deleted one.
                line = "3.1 " + std::to_string(list->GetChangeType()) + " ports " +
                       std::to_string(list->GetPropertyValue().GetCount());
            } else if (const auto* neighbours = delegate.As<VelinNeighborsChangedEventData>(i)) {
                line = "3.2 " + std::to_string(neighbours->GetChangeType()) + " " +
                       neighbours->GetPropertyValue().GetLocalPort().GetPortId().GetId().GetText() + " neighbours " +
                       std::to_string(neighbours->GetPropertyValue().GetRemotePorts().GetCount());
            } else if (const auto* overflow = delegate.As<bool>(i)) {
                line = "3.3 " + std::to_string(overflow->GetChangeType()) + " " +
                       (overflow->GetPropertyValue() ? "true" : "false");
            } else {
                line = "other";
            }
            raised.push_back(line);
        }
        return raised;
    }

    RecordingDelegate delegate;
};

TEST_F(NeighborAgentEventsTest, HostChangesRaiseFreshlyFetchedProperties)
{
    InitializedAgent();
    struct Case
    {
        const char* name;
        // Held as a function so that building the table raises nothing; the change happens only
        // inside the loop, after the recorded events were cleared.
        std::function<void()> change;
        std::vector<std::string> raised;
    };
    const LocalPort lv0 = HostLocalPort(2, kPortIdInterfaceName, "lv0", "uplink");
    // Counts come from asking the host again, not from the change: "neighbour removed" still shows
    // 1 because the host's answer still holds "far". A removed port is the exception and reports 0
    // neighbours. The order matters as well: an added port is announced before its neighbours, and
    // a removed port's neighbours go before the port list changes.
    const Case cases[] = {
        {"overflow", [&] { Handler().OnNeighborOverflow(true); }, {"3.3 1 true"}},
        {"neighbour added", [&] { Handler().OnNeighborChanged(lv0, kNeighborAdded); }, {"3.2 4 lv0 neighbours 1"}},
        {"neighbour updated", [&] { Handler().OnNeighborChanged(lv0, kNeighborChanged); }, {"3.2 1 lv0 neighbours 1"}},
        {"neighbour removed", [&] { Handler().OnNeighborChanged(lv0, kNeighborRemoved); }, {"3.2 6 lv0 neighbours 1"}},
        {"unknown change kind",
         [&] { Handler().OnNeighborChanged(lv0, static_cast<NeighborDiscoveryChangeType>(7)); },
         {"3.2 1 lv0 neighbours 1"}},
        {"port added", [&] { Handler().OnLocalPortChanged(lv0, true); }, {"3.1 4 ports 1", "3.2 4 lv0 neighbours 1"}},
        {"port removed", [&] { Handler().OnLocalPortChanged(lv0, false); },
         {"3.2 6 lv0 neighbours 0", "3.1 6 ports 1"}},
    };
    for (const Case& c : cases) {
        delegate.events.clear();
        c.change();
        EXPECT_EQ(Raised(), c.raised) << c.name;
    }
}

TEST_F(NeighborAgentEventsTest, TheNeighboursEventCarriesItsValueOnTheWire)
{
    InitializedAgent();
    Handler().OnNeighborChanged(HostLocalPort(2, kPortIdInterfaceName, "lv0", "uplink"), kNeighborAdded);
    ASSERT_EQ(delegate.events.size(), 1u);
    const auto encoded = oca_test::Encode(*delegate.events[0], m_writer);
    // The emitting object and event 1.1 come first, then property 3.2. The value follows: the
    // local port, the neighbour count 1 and the neighbour's fields. The change type, 4 for an
    // added item, comes last.
    const Bytes expected = Concat({U32(kAgentONo), U16(1), U16(1), U16(3), U16(2), PortIdBytes(5, "lv0"), B({2}),
                                   Text("uplink"), U16(1), U64(42), B({1}), PortIdBytes(5, "lv0"), B({3}),
                                   Text("aa:bb"), PortIdBytes(5, "lv1"), Text("far"), Text("d"), Text("10.77.0.2"),
                                   B({4})});
    EXPECT_EQ(encoded.bytes, expected);
}

TEST_F(NeighborAgentEventsTest, AFailedHostQueryLogsAndRaisesNothingForThatStep)
{
    InitializedAgent();
    // The failure starts only after Initialize, so the agent is running and it is the fetch for
    // the event that fails.
    answers.result = false;
    const LocalPort lv0 = HostLocalPort(2, kPortIdInterfaceName, "lv0", "uplink");
    Handler().OnNeighborChanged(lv0, kNeighborAdded);
    EXPECT_TRUE(Raised().empty());
    EXPECT_EQ(CountLogged("Failed to retrieve updated neighbors for portid: {subType: IfName, id: lv0}, "
                          "portindex: 2, portdescription: uplink"),
              1u);
    // A removed port still reports its neighbours gone.
    Handler().OnLocalPortChanged(lv0, false);
    // The empty neighbour list of a removed port needs no host query, so this event survives the
    // failure. The 3.1 event needs the port list and is left out.
    EXPECT_EQ(Raised(), std::vector<std::string>{"3.2 6 lv0 neighbours 0"});
    EXPECT_EQ(CountLogged("Failed to retrieve the local port"), 1u);
    delegate.events.clear();
    Handler().OnLocalPortChanged(lv0, true);
    EXPECT_TRUE(Raised().empty());
    // The log counts add up over the whole test: one failure from the removed port and one from
    // the added port.
    EXPECT_EQ(CountLogged("Failed to retrieve the local port"), 2u);
    // One from the changed neighbour and one from the added port. The second shows that the
    // neighbours are still asked for after the port list has failed.
    EXPECT_EQ(CountLogged("Failed to retrieve updated neighbors for"), 2u);
}

TEST_F(NeighborAgentEventsTest, AfterShutdownPlatformEventsRaiseNothing)
{
    InitializedAgent();
    // Taken while the agent is still registered, so the calls below reach the handler directly and
    // test that it stays silent after Shutdown.
    VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler& handler = Handler();
    agent->Shutdown();
    handler.OnNeighborOverflow(true);
    handler.OnLocalPortChanged(HostLocalPort(2, kPortIdInterfaceName, "lv0", "uplink"), true);
    // A platform event decoded on the main loop reaches no handler either.
    HandleVelinNeighborDiscoveryEvent(nullptr, 11, B({1}).data(), 1);
    EXPECT_TRUE(delegate.events.empty());
}

// ---- Life cycle --------------------------------------------------------------------------

TEST_F(NeighborAgentTest, InitializeTakesTheHostObjectOnceAndOnlyWithTheRegistration)
{
    EXPECT_TRUE(agent->Initialize());
    // A second Initialize on a running agent is refused, and the agent keeps the registration it
    // has, as the next check shows.
    EXPECT_FALSE(agent->Initialize());
    OtherHandler other;
    // The agent holds the registration.
    EXPECT_FALSE(VelinNeighborDiscoveryHelper::RegisterEventHandler(other));
    agent->Shutdown();
    // Another handler first: the agent stays uninitialised.
    ASSERT_TRUE(VelinNeighborDiscoveryHelper::RegisterEventHandler(other));
    EXPECT_FALSE(agent->Initialize());
    // The failed Initialize must not leave the agent half started: having a host object without
    // the registration would make this call succeed.
    EXPECT_EQ(CallAgent(3), OCASTATUS_INVALID_REQUEST);
    VelinNeighborDiscoveryHelper::UnregisterEventHandler(other);
    // Shows that the failed attempt left nothing behind that blocks a later one, once the
    // registration is free.
    EXPECT_TRUE(agent->Initialize());
    EXPECT_EQ(CallAgent(3), OCASTATUS_OK);
}

TEST_F(NeighborAgentTest, AHostWithoutNeighbourDiscoveryLeavesTheAgentUninitialised)
{
    // The host interface started by the fixture has to end first, so that it can start again with
    // the changed factory.
    VelinHostInterface::GetInstance()->Terminate();
    factory.present = false;
    // The host interface itself starts without neighbour discovery; it is the agent's Initialize
    // that must notice the lack.
    ASSERT_TRUE(VelinHostInterface::GetInstance()->Initialize(factory, 1, 0));
    EXPECT_FALSE(agent->Initialize());
    EXPECT_EQ(CallAgent(1), OCASTATUS_INVALID_REQUEST);
}

TEST_F(NeighborAgentTest, DeletingAnInitialisedAgentGivesUpItsRegistration)
{
    EXPECT_TRUE(agent->Initialize());
    // Shutdown is left out on purpose: the destructor has to give up the registration, or it would
    // go on referring to a destroyed agent.
    agent.reset();
    OtherHandler other;
    EXPECT_TRUE(VelinNeighborDiscoveryHelper::RegisterEventHandler(other));
    // The handler is a local object, so it must be unregistered before it goes out of scope.
    VelinNeighborDiscoveryHelper::UnregisterEventHandler(other);
}

}  // namespace
}  // namespace nd_agent_test
