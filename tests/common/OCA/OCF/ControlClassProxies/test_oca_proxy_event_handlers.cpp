// The proxy event handlers: PropertyChanged notifications of agents and of the
// device manager, as the subscription manager delivers them inside the device,
// become one typed callback per property; anything else is logged with its
// status and calls nothing.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LocalReader.h"
#include "LocalWriter.h"
#include "OcaAgentProxy.h"
#include "OcaDeviceManagerProxy.h"
#include "OcaPropertyChangedEventData.h"
#include "oca_core_fixture.h"

namespace oca_proxy_event_handlers_test {

namespace {

using oca_core::Bytes;
using oca_core::Concat;

// Both recording handlers are built with this object number. They never clash, because the tests
// add neither to a block and call each one directly through Execute.
constexpr uint32_t kHandlerONo = 9601;
// The tests pass this session to Execute, so it is the "1" that follows the callback name in every
// expected line.
constexpr uint16_t kDeviceSession = 1;

// Writes two uppercase digits per byte with no separator, so the bytes C0 01 become "C001". A size
// of 0 gives an empty string without touching data.
std::string Hex(const uint8_t* data, size_t size)
{
    std::string text;
    for (size_t index = 0; index < size; ++index) {
        // Two digits plus the terminating zero that snprintf writes. A byte is at most FF, so the
        // output always fits.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", data[index]);
        text += pair;
    }
    return text;
}

// Builds the part that every recorded line shares. Session 1, context C0 01 and emitter 1 give "1
// ctx=C001 from=1".
std::string Describe(uint16_t session, const OcaBlob& context, uint32_t emitter)
{
    return std::to_string(session) + " ctx=" + Hex(context.GetData(), context.GetLength()) +
           " from=" + std::to_string(emitter);
}

// Every callback appends one line: callback, session, context, emitter,
// value, change type.
class RecordingDeviceManagerHandler : public OcaDeviceManagerProxy::EventHandler
{
public:
    RecordingDeviceManagerHandler() : OcaDeviceManagerProxy::EventHandler(kHandlerONo, true, OcaString("Names")) {}

    void OnDeviceNameChanged(uint16_t s, const OcaBlob& c, uint32_t e, const OcaString& v,
                             OcaPropertyChangeType t) override
    {
        Note("DeviceName", s, c, e, v.GetText(), t);
    }
    void OnDeviceRoleChanged(uint16_t s, const OcaBlob& c, uint32_t e, const OcaString& v,
                             OcaPropertyChangeType t) override
    {
        Note("DeviceRole", s, c, e, v.GetText(), t);
    }
    void OnUserInventoryCodeChanged(uint16_t s, const OcaBlob& c, uint32_t e, const OcaString& v,
                                    OcaPropertyChangeType t) override
    {
        Note("UserInventoryCode", s, c, e, v.GetText(), t);
    }
    void OnEnabledChanged(uint16_t s, const OcaBlob& c, uint32_t e, bool v, OcaPropertyChangeType t) override
    {
        Note("Enabled", s, c, e, v ? "true" : "false", t);
    }
    void OnStateChanged(uint16_t s, const OcaBlob& c, uint32_t e, OcaDeviceState v, OcaPropertyChangeType t) override
    {
        Note("State", s, c, e, std::to_string(v), t);
    }
    void OnResetCauseChanged(uint16_t s, const OcaBlob& c, uint32_t e, OcaResetCause v,
                             OcaPropertyChangeType t) override
    {
        Note("ResetCause", s, c, e, std::to_string(v), t);
    }
    void OnMessageChanged(uint16_t s, const OcaBlob& c, uint32_t e, const OcaString& v,
                          OcaPropertyChangeType t) override
    {
        Note("Message", s, c, e, v.GetText(), t);
    }
    void OnManagersChanged(uint16_t s, const OcaBlob& c, uint32_t e,
                           const OcaDeviceManagerProxyManagerDescriptorList& v, OcaPropertyChangeType t) override
    {
        // Flattens the list to "number:name;" for each descriptor, so one entry reads
        // "4:SubscriptionManager;" and an empty list gives an empty value. The other descriptor
        // fields are left out of the text.
        std::string names;
        for (const OcaManagerDescriptor& manager : v) {
            names += std::to_string(manager.GetObjectNumber()) + ":" + manager.GetName().GetText() + ";";
        }
        Note("Managers", s, c, e, names, t);
    }

    // Grows in call order and is never cleared, so a test that wants one notification per check
    // needs a fresh handler.
    std::vector<std::string> calls;

private:
    // All eight callbacks end here, so the spelling and spacing of this one line must match the
    // expected strings in the case table. Enumerated values arrive already turned into decimal
    // numbers.
    void Note(const char* name, uint16_t session, const OcaBlob& context, uint32_t emitter, const std::string& value,
              OcaPropertyChangeType change)
    {
        calls.push_back(std::string(name) + " " + Describe(session, context, emitter) + " value=" + value +
                        " change=" + std::to_string(change));
    }
};

// The agent counterpart, with one callback for the label and one for the owner. It writes the same
// line layout as the device-manager recorder, so expected strings read alike in both tests.
class RecordingAgentHandler : public OcaAgentProxy::EventHandler
{
public:
    RecordingAgentHandler() : OcaAgentProxy::EventHandler(kHandlerONo, true, OcaString("Agents")) {}

    void OnLabelChanged(uint16_t s, const OcaBlob& c, uint32_t e, const OcaString& v, OcaPropertyChangeType t) override
    {
        calls.push_back("Label " + Describe(s, c, e) + " value=" + v.GetText() + " change=" + std::to_string(t));
    }
    void OnOwnerChanged(uint16_t s, const OcaBlob& c, uint32_t e, uint32_t v, OcaPropertyChangeType t) override
    {
        calls.push_back("Owner " + Describe(s, c, e) + " value=" + std::to_string(v) + " change=" + std::to_string(t));
    }

    std::vector<std::string> calls;
};

// High byte first, whatever the host's byte order: U16(0x0003) gives 00 03. The second cast keeps
// only the low eight bits.
Bytes U16(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
// Splits the value into two halves, high half first. The emitter 5000 is 0x1388 and becomes 00 00
// 13 88.
Bytes U32(uint32_t value)
{
    return Concat({U16(static_cast<uint16_t>(value >> 16)), U16(static_cast<uint16_t>(value))});
}
// A 16-bit length and then the bytes, without a terminator: "FOH" becomes 00 03 46 4F 48, and an
// empty text is just 00 00. The length counts bytes, not characters.
Bytes Text(const std::string& text)
{
    Bytes bytes = U16(static_cast<uint16_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Parameter bytes of a PropertyChanged notification as a controller would see
// them: context blob, emitter, event 1.1, property, value, change type.
Bytes PropertyChanged(uint32_t emitter, uint16_t level, uint16_t index, const Bytes& value, uint8_t change = 1,
                      const Bytes& context = {0xC0, 0x01})
{
    // For emitter 1, property 3.6 and the text "FOH", the defaults give 00 02 C0 01, 00 00 00 01,
    // 00 01 00 01, 00 03 00 06, 00 03 46 4F 48 and 01, which is 22 bytes. The change type is the
    // last byte, so it is found only if the value before it is read at its exact length.
    return Concat({U16(static_cast<uint16_t>(context.size())), context, U32(emitter), U16(1), U16(1), U16(level),
                   U16(index), value, Bytes{change}});
}

class ProxyEventHandlerTest : public oca_core::CoreTest
{
protected:
    // Runs the notification through the handler's method 3.1 as the command
    // handler does for session 1; the call itself always answers 0.
    void Notify(OcaEventHandler& handler, const Bytes& bytes, uint8_t count = 2)
    {
        // The count is separate from the bytes, which lets a test announce a number of parameters
        // that does not fit them. The normal 2 stands for the context and the event data.
        auto parameters = oca_core::Parameters(count, bytes);
        // A refused notification also returns OK here, so tests have to tell refusal from success
        // by the recorded callbacks and the log.
        EXPECT_EQ(OCASTATUS_OK, handler.Execute(m_reader, m_writer, kDeviceSession,
                                                OcaEventHandler::GetOnEventMethodID(), *parameters, nullptr));
    }
    // Counts matching lines, not matches within a line, over everything logged so far in the test.
    // A check on a single step therefore has to compare with a count taken before it.
    size_t CountLogged(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : LogLines()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

TEST_F(ProxyEventHandlerTest, EventIDsOfTheSubscriptions)
{
    // The byte builders write event 1.1 as plain numbers, so these checks keep them tied to the
    // IDs that the classes report.
    EXPECT_EQ(OcaEventID(1, 1), OcaRootProxy::EventHandler::GetPropertyChangedEventID());
    EXPECT_EQ(OcaMethodID(3, 1), OcaEventHandler::GetOnEventMethodID());
}

// ---- each device-manager property reaches its own callback

TEST_F(ProxyEventHandlerTest, DeviceManagerPropertiesCallTheirCallbackWithTheDecodedValue)
{
    // The index is the second half of a level 3 property ID, and the value holds the raw bytes
    // that sit between that ID and the change type.
    struct Case
    {
        uint16_t index;
        Bytes value;
        uint8_t change;
        std::string call;
    };
    // One row for each of the handler's eight callbacks. The widths differ by property: the state
    // takes two bytes, while enabled and the reset cause take one. Indexes 5 and 10 are absent
    // because the refusal test below expects them to be rejected. The manager row also uses change
    // type 4, which shows that the whole descriptor was consumed before the change type was read.
    const Case cases[] = {
        {4, Text("Studio A"), 1, "DeviceName 1 ctx=C001 from=1 value=Studio A change=1"},
        {6, Text("FOH"), 1, "DeviceRole 1 ctx=C001 from=1 value=FOH change=1"},
        {7, Text("INV-7"), 1, "UserInventoryCode 1 ctx=C001 from=1 value=INV-7 change=1"},
        {8, {0x00}, 1, "Enabled 1 ctx=C001 from=1 value=false change=1"},
        {9, U16(0x0003), 1, "State 1 ctx=C001 from=1 value=3 change=1"},
        {11, {0x03}, 1, "ResetCause 1 ctx=C001 from=1 value=3 change=1"},
        {12, Text(""), 1, "Message 1 ctx=C001 from=1 value= change=1"},
        {13, Concat({U16(1), U32(4), Text("SubscriptionManager"), U16(3), U16(1), U16(3), U16(4), U16(1)}), 4,
         "Managers 1 ctx=C001 from=1 value=4:SubscriptionManager; change=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A new handler for each row keeps earlier calls out of the size check.
        RecordingDeviceManagerHandler handler;
        Notify(handler, PropertyChanged(1, 3, c.index, c.value, c.change));
        // Stops before calls[0] is read if nothing was recorded, and also catches a notification
        // that reaches two callbacks.
        ASSERT_EQ(1u, handler.calls.size());
        EXPECT_EQ(c.call, handler.calls[0]);
    }
    EXPECT_EQ(0u, CountLogged("Invalid event data"));
}

TEST_F(ProxyEventHandlerTest, AgentPropertiesCallTheirCallbackWithTheDecodedValue)
{
    RecordingAgentHandler handler;
    // The empty context is sent as a length of 0 and shows as nothing after "ctx=". The next
    // notification uses the default context, so both forms are covered.
    Notify(handler, PropertyChanged(5000, 2, 1, Text("Routing"), 1, {}));
    Notify(handler, PropertyChanged(5000, 2, 2, U32(100)));
    // One handler received both notifications, so this comparison checks their order as well as
    // their content.
    EXPECT_EQ((std::vector<std::string>{"Label 1 ctx= from=5000 value=Routing change=1",
                                        "Owner 1 ctx=C001 from=5000 value=100 change=1"}),
              handler.calls);
}

// In the device the notification is written and read in the host's own byte
// order; the property is found at the same place.
TEST_F(ProxyEventHandlerTest, NotificationsEncodedInsideTheDeviceDecodeAlike)
{
    LocalWriter localWriter;
    LocalReader localReader;
    const uint8_t contextBytes[] = {0x09};
    const OcaBlob context(1, contextBytes);
    const OcaPropertyChangedEventData<OcaString> event(1, OcaPropertyID(3, 4), OcaString("Local name"),
                                                      OCAPROPERTYCHANGETYPE_CURRENT_CHANGED);
    OcaMessageParameters parameters(512);
    // The tuple type is spelled out to pass references, with the event seen as its base class.
    // Deduced types would copy both objects and keep the derived event type.
    ASSERT_TRUE(parameters.WriteParameters(std::tuple<const OcaBlob&, const OcaEventData&>(context, event),
                                           localWriter));
    RecordingDeviceManagerHandler handler;
    // Calls Execute directly because Notify uses the fixture's reader, while these bytes must be
    // read by the local counterpart of the writer that produced them.
    EXPECT_EQ(OCASTATUS_OK, handler.Execute(localReader, localWriter, kDeviceSession,
                                            OcaEventHandler::GetOnEventMethodID(), parameters, nullptr));
    EXPECT_EQ(std::vector<std::string>{"DeviceName 1 ctx=09 from=1 value=Local name change=1"}, handler.calls);
}

// ---- what a handler refuses: logged with its status, nothing called

TEST_F(ProxyEventHandlerTest, NotificationsTheHandlerCannotDecodeAreLoggedWithTheirStatus)
{
    const Bytes name = Text("x");
    struct Case
    {
        const char* name;
        Bytes bytes;
        uint8_t count;
        unsigned status;
    };
    // An event other than 1.1: emitter, event ID, then a property-like tail.
    auto otherEvent = [](uint16_t level, uint16_t index) {
        // Everything after the event ID forms a valid change of property 3.4 to "x", so the event
        // ID is the only reason left to refuse it.
        return Concat({U16(0), U32(1), U16(level), U16(index), U16(3), U16(4), Text("x"), Bytes{1}});
    };
    // Most rows differ from an acceptable notification in one respect. Reset cause 4 lies just
    // past the 3 accepted above, and the cut value announces five characters but has only 'a' and
    // the change type behind it. Event 3.1 is the only row that expects status 2; the others
    // expect 6.
    const Case cases[] = {
        {"property 3.5 is not one the device manager raises", PropertyChanged(1, 3, 5, name), 2, 6},
        {"property 3.10 neither", PropertyChanged(1, 3, 10, name), 2, 6},
        {"a property of level 2 goes to the base class", PropertyChanged(1, 2, 1, name), 2, 6},
        {"a property of level 1 as well", PropertyChanged(1, 1, 1, name), 2, 6},
        {"event 3.1 is not PropertyChanged", otherEvent(3, 1), 2, 2},
        {"event 1.2 is not PropertyChanged", otherEvent(1, 2), 2, 6},
        {"a change type of 0", PropertyChanged(1, 3, 4, name, 0), 2, 6},
        {"a reset cause above 3", PropertyChanged(1, 3, 11, {0x04}), 2, 6},
        {"a value cut short", PropertyChanged(1, 3, 4, {0x00, 0x05, 'a'}), 2, 6},
        {"one byte after the change type", Concat({PropertyChanged(1, 3, 4, name), Bytes{0x00}}), 2, 6},
        {"no property after the event", Concat({U16(0), U32(1), U16(1), U16(1)}), 2, 6},
        {"half a property ID", Concat({U16(0), U32(1), U16(1), U16(1), U16(3)}), 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case as if after the last one's window: they share the site.
        m_factory.lastLogger->ResetLimits();
        RecordingDeviceManagerHandler handler;
        // Rows share status texts, so each one is measured against the count before it. At event
        // 1.2, four rows with status 6 have already run, so the count must go from 4 to 5. The
        // closing parenthesis keeps status 2 from matching a longer number that starts with 2.
        const size_t before = CountLogged("Invalid event data (status = " + std::to_string(c.status) + ")");
        Notify(handler, c.bytes, c.count);
        EXPECT_TRUE(handler.calls.empty());
        EXPECT_EQ(before + 1, CountLogged("Invalid event data (status = " + std::to_string(c.status) + ")"));
    }
}

TEST_F(ProxyEventHandlerTest, AnAgentLabelFollowedByAnExtraByteIsRefused)
{
    RecordingAgentHandler handler;
    // Without the extra FF this is an acceptable label change, so the callback must be held back
    // until the end of the data has been checked.
    Notify(handler, Concat({PropertyChanged(5000, 2, 1, Text("Routing")), Bytes{0xFF}}));
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(1u, CountLogged("Invalid event data (status = 6)"));
    // Agent properties beyond the two it has, and a device-manager property.
    Notify(handler, PropertyChanged(5000, 2, 3, Text("x")));
    // Property 3.4 is the device name for the other handler; an agent handler must not accept it.
    Notify(handler, PropertyChanged(5000, 3, 4, Text("x")));
    EXPECT_TRUE(handler.calls.empty());
    // The logger's limits are not reset between the three notifications, so they must let three of
    // these warnings through.
    EXPECT_EQ(3u, CountLogged("Invalid event data (status = 6)"));
}

TEST_F(ProxyEventHandlerTest, AThirdParameterIsCountedAndRefused)
{
    RecordingDeviceManagerHandler handler;
    // The bytes are a valid name change; only the announced count of 3 is wrong, so the refusal
    // must come from the count.
    Notify(handler, PropertyChanged(1, 3, 4, Text("x")), 3);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_TRUE(Logged("Requested to read 2 parameters, but class holds 3 parameters"));
    EXPECT_EQ(1u, CountLogged("Invalid event data (status = 6)"));
}

TEST_F(ProxyEventHandlerTest, TheWarningCarriesTheProxySourceTag)
{
    RecordingDeviceManagerHandler handler;
    Notify(handler, PropertyChanged(1, 3, 5, Text("x")));
    bool tagged = false;
    for (const std::string& line : LogLines()) {
        // Both texts must be on the same line. A tag on some other log line does not satisfy the
        // test.
        tagged = tagged || (line.find("Invalid event data") != std::string::npos &&
                            line.find("OcaRootProxy") != std::string::npos);
    }
    EXPECT_TRUE(tagged);
}

}  // namespace

}  // namespace oca_proxy_event_handlers_test
