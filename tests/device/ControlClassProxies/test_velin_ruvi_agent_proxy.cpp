// The routing agent's proxy event handler: the agent's six events, as the
// device delivers them on its own session, become one callback each with the
// decoded values; PropertyChanged goes to the agent proxy; what does not
// decode is logged and calls nothing.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "LocalReader.h"
#include "LocalWriter.h"
#include "VelinRuviAgentProxy.h"
#include "VelinRuviEventData.h"
#include "oca_core_fixture.h"

namespace {

using oca_core::Bytes;
using oca_core::Concat;

constexpr uint32_t kHandlerONo = 9600;
constexpr uint16_t kDeviceSession = 1;

Bytes U16(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
Bytes U32(uint32_t value)
{
    return Concat({U16(static_cast<uint16_t>(value >> 16)), U16(static_cast<uint16_t>(value))});
}
Bytes Text(const std::string& text)
{
    return Concat({U16(static_cast<uint16_t>(text.size())), Bytes(text.begin(), text.end())});
}
// Context blob {C0 01}, emitter 5000 and the event ID.
Bytes Head(uint16_t level, uint16_t index)
{
    return Concat({U16(2), Bytes{0xC0, 0x01}, U32(5000), U16(level), U16(index)});
}

std::string S(const OcaString& text)
{
    return text.GetText();
}

// Every callback appends one line with its arguments.
class RecordingHandler : public VelinRuviAgentProxy::EventHandler
{
public:
    RecordingHandler() : VelinRuviAgentProxy::EventHandler(kHandlerONo, false, OcaString("RuviCb")) {}

    void OnLabelChanged(uint16_t s, const OcaBlob& c, uint32_t e, const OcaString& v, OcaPropertyChangeType) override
    {
        Note(s, c, e, "Label " + S(v));
    }
    void OnOwnerChanged(uint16_t s, const OcaBlob& c, uint32_t e, uint32_t v, OcaPropertyChangeType) override
    {
        Note(s, c, e, "Owner " + std::to_string(v));
    }
    void OnMemoryUtilization(uint16_t s, const OcaBlob& c, uint32_t e, uint8_t v) override
    {
        Note(s, c, e, "Memory " + std::to_string(v));
    }
    void OnDnsUtilization(uint16_t s, const OcaBlob& c, uint32_t e, uint32_t v) override
    {
        Note(s, c, e, "DnsUse " + std::to_string(v));
    }
    void OnNodeNameInformationChanged(uint16_t s, const OcaBlob& c, uint32_t e, const OcaString& a,
                                      const OcaString& b, const OcaString& d, const OcaString& f) override
    {
        Note(s, c, e, "NodeName " + S(a) + "," + S(b) + "," + S(d) + "," + S(f));
    }
    void OnDomainNameInformationChanged(uint16_t s, const OcaBlob& c, uint32_t e, VelinRuviDeviceType t,
                                        const OcaString& a, const OcaString& b, const OcaString& d,
                                        const OcaString& f, const OcaString& g) override
    {
        Note(s, c, e,
             "DomainName " + std::to_string(t) + "," + S(a) + "," + S(b) + "," + S(d) + "," + S(f) + "," + S(g));
    }
    void OnPtpInformationChanged(uint16_t s, const OcaBlob& c, uint32_t e, uint8_t n, VelinRuviPortState u,
                                 VelinRuviPortState m) override
    {
        Note(s, c, e, "Ptp " + std::to_string(n) + "," + std::to_string(u) + "," + std::to_string(m));
    }
    void OnDnsInformationChanged(uint16_t s, const OcaBlob& c, uint32_t e, bool a, bool b, bool d) override
    {
        Note(s, c, e, "Dns " + std::to_string(a) + std::to_string(b) + std::to_string(d));
    }

    std::vector<std::string> calls;

private:
    void Note(uint16_t session, const OcaBlob& context, uint32_t emitter, const std::string& what)
    {
        calls.push_back(what + " session=" + std::to_string(session) + " ctx=" + std::to_string(context.GetLength()) +
                        " from=" + std::to_string(emitter));
    }
};

class AgentProxyTest : public oca_core::CoreTest
{
protected:
    // The handler takes its mutex from the host interface: made after it, gone before it.
    void SetUp() override
    {
        CoreTest::SetUp();
        m_handler = std::make_unique<RecordingHandler>();
    }
    void TearDown() override
    {
        m_handler.reset();
        CoreTest::TearDown();
    }

    void Notify(const Bytes& bytes, uint8_t count = 2)
    {
        auto parameters = oca_core::Parameters(count, bytes);
        EXPECT_EQ(OCASTATUS_OK, Handler().Execute(m_reader, m_writer, kDeviceSession,
                                                OcaEventHandler::GetOnEventMethodID(), *parameters, nullptr));
    }
    size_t CountLogged(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : LogLines()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    RecordingHandler& Handler() { return *m_handler; }

    std::unique_ptr<RecordingHandler> m_handler;
};

TEST_F(AgentProxyTest, SubscriptionEventIDs)
{
    EXPECT_EQ(OcaEventID(3, 3), VelinRuviAgentProxy::EventHandler::GetNodeNameInformationChangedEventID());
    EXPECT_EQ(OcaEventID(3, 4), VelinRuviAgentProxy::EventHandler::GetDomainNameInformationChangedEventID());
    EXPECT_EQ(OcaEventID(3, 5), VelinRuviAgentProxy::EventHandler::GetPtpInformationChangedEventID());
    EXPECT_EQ(OcaEventID(3, 6), VelinRuviAgentProxy::EventHandler::GetDnsInformationChangedEventID());
}

TEST_F(AgentProxyTest, EachEventCallsItsCallbackWithTheDecodedFields)
{
    const struct
    {
        Bytes bytes;
        std::string call;
    } cases[] = {
        {Concat({Head(3, 1), Bytes{1}}), "Memory 1"},
        {Concat({Head(3, 2), U32(471)}), "DnsUse 471"},
        {Concat({Head(3, 3), Text("node"), Text("10.9.0.2"), Text("zone"), Text("10.9.0.10")}),
         "NodeName node,10.9.0.2,zone,10.9.0.10"},
        {Concat({Head(3, 4), Bytes{2}, Text("node"), Text("sub"), Text("10.1.0.1"), Text("10.9.0.10"),
                 Text("255.255.255.0")}),
         "DomainName 2,node,sub,10.1.0.1,10.9.0.10,255.255.255.0"},
        {Concat({Head(3, 5), Bytes{3, 9, 6}}), "Ptp 3,9,6"},
        {Concat({Head(3, 6), Bytes{1, 0, 1}}), "Dns 101"},
    };
    for (const auto& c : cases) {
        Handler().calls.clear();
        Notify(c.bytes);
        ASSERT_EQ(Handler().calls.size(), 1u) << c.call;
        EXPECT_EQ(Handler().calls[0], c.call + " session=1 ctx=2 from=5000");
    }
    EXPECT_EQ(CountLogged("Invalid event data"), 0u);
}

TEST_F(AgentProxyTest, PropertyChangedGoesToTheAgentProxy)
{
    Notify(Concat({Head(1, 1), U16(2), U16(1), Text("Routing"), Bytes{1}}));
    EXPECT_EQ(Handler().calls, std::vector<std::string>{"Label Routing session=1 ctx=2 from=5000"});
}

TEST_F(AgentProxyTest, EventsThatDoNotDecodeAreLoggedAndCallNothing)
{
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"event 3.7", Concat({Head(3, 7), Bytes{1}})},
        {"event 3.0", Concat({Head(3, 0), Bytes{1}})},
        {"unicast port state 12", Concat({Head(3, 5), Bytes{3, 12, 6}})},
        {"device type 3", Concat({Head(3, 4), Bytes{3}, Text("a"), Text("b"), Text("c"), Text("d"), Text("e")})},
        {"ends inside the third string", Concat({Head(3, 3), Text("node"), Text("10.9.0.2"), U16(4), Bytes{'z'}})},
        {"dns information cut short", Concat({Head(3, 6), Bytes{1, 0}})},
    };
    for (const auto& c : cases) {
        const size_t before = CountLogged("Invalid event data (status = 6)");
        Notify(c.bytes);
        EXPECT_EQ(CountLogged("Invalid event data (status = 6)"), before + 1) << c.name;
    }
    EXPECT_TRUE(Handler().calls.empty());
}

// The agent's own event data, written inside the device in the host's byte
// order, decodes to the same values.
TEST_F(AgentProxyTest, EventDataEncodedInsideTheDeviceDecodesAlike)
{
    LocalWriter localWriter;
    LocalReader localReader;
    const uint8_t contextBytes[] = {0x09};
    const OcaBlob context(1, contextBytes);
    const VelinPtpInformationEventData event(OcaEvent(5000, OcaEventID(3, 5)), 2, VELINRUVIPORTSTATE_SLAVE,
                                             VELINRUVIPORTSTATE_LISTENING);
    OcaMessageParameters parameters(512);
    ASSERT_TRUE(parameters.WriteParameters(std::tuple<const OcaBlob&, const OcaEventData&>(context, event),
                                           localWriter));
    EXPECT_EQ(OCASTATUS_OK, Handler().Execute(localReader, localWriter, kDeviceSession,
                                            OcaEventHandler::GetOnEventMethodID(), parameters, nullptr));
    EXPECT_EQ(Handler().calls, std::vector<std::string>{"Ptp 2,9,4 session=1 ctx=1 from=5000"});
}

}  // namespace
