// Agents and event handlers: label and owner, and the decoding of an OnEvent
// call before it reaches the handler.
#include <gtest/gtest.h>

#include "LocalReader.h"
#include "LocalWriter.h"
#include "OcaAgent.h"
#include "named_cases.h"
#include "oca_core_fixture.h"

namespace {

using oca_core::Bytes;
using oca_core::CoreTest;
using oca_core::RecordingDelegate;
using named_cases::PrintTo;

constexpr uint32_t kHandlerNumber = 9601;

// Keeps what arrives in three parallel vectors, so the same index in each belongs to one delivered
// call. The reader and the rest of the event data are ignored, which is why bytes after the event
// play no part in what is recorded.
class RecordingHandler : public OcaEventHandler
{
public:
    RecordingHandler() : OcaEventHandler(kHandlerNumber, true, OcaString("Handler")) {}
    void OnEvent(uint16_t session, const OcaBlob& context, const OcaEventData& eventData, const IOcaReader&,
                 const IOcaWriter&, const OcaMessageParameters&) override
    {
        sessions.push_back(session);
        contexts.push_back(context);
        events.push_back(eventData.GetEvent());
    }
    std::vector<uint16_t> sessions;
    std::vector<OcaBlob> contexts;
    std::vector<OcaEvent> events;
};

// Context blob of two bytes, emitter 100, event 1.1.
const Bytes kContext = {0x00, 0x02, 0xAB, 0xCD};
// Big-endian fields: 0x00000064 is emitter 100, then 0x0001 and 0x0001 are level and index of the
// event. In the context above, the leading 0x0002 is the length of the two bytes behind it.
const Bytes kEvent = {0x00, 0x00, 0x00, 0x64, 0x00, 0x01, 0x00, 0x01};

struct OnEventCase
{
    const char* name;
    // Sent as the parameter count of the call, separately from the bytes, so a case can make the
    // two disagree.
    uint8_t count;
    Bytes parameters;
    OcaStatus status;
    bool delivered;
};

class OnEventTest : public CoreTest, public ::testing::WithParamInterface<OnEventCase>
{
};

TEST_P(OnEventTest, DecodesContextAndEventFirst)
{
    const OnEventCase& c = GetParam();
    RecordingHandler handler;
    EXPECT_EQ(c.status, Call(handler, 1, 3, 1, c.count, c.parameters));
    EXPECT_EQ(c.delivered ? 1u : 0u, handler.events.size());
    // A single zero byte is a result count of none. It is expected for refused calls too, so a
    // failed decode leaves no partial result behind.
    EXPECT_EQ(Bytes{0}, Results());
    // The count check above does not end the test, and indexing the empty vectors of a refused
    // case would be out of range.
    if (c.delivered) {
        EXPECT_EQ(OcaEvent(100, OcaEventID(1, 1)), handler.events[0]);
        const uint8_t context[] = {0xAB, 0xCD};
        EXPECT_EQ(OcaBlob(2, context), handler.contexts[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decoding, OnEventTest,
    ::testing::Values(
        OnEventCase{"ContextAndEvent", 2, oca_core::Concat({kContext, kEvent}), OCASTATUS_OK, true},
        OnEventCase{"WithEventValuesAfter", 2, oca_core::Concat({kContext, kEvent, {0x00, 0x02, 0x00, 0x01, 0x07}}),
                    OCASTATUS_OK, true},
        OnEventCase{"ThreeParameters", 3, oca_core::Concat({kContext, kEvent, {0x01}}), OCASTATUS_OK, true},
        OnEventCase{"OneParameter", 1, oca_core::Concat({kContext, kEvent}), OCASTATUS_PARAMETER_ERROR, false},
        OnEventCase{"NoBytes", 2, {}, OCASTATUS_PARAMETER_ERROR, false},
        OnEventCase{"EndsAfterContext", 2, kContext, OCASTATUS_PARAMETER_ERROR, false},
        OnEventCase{"ContextCutShort", 2, {0x00, 0x05, 0x01}, OCASTATUS_PARAMETER_ERROR, false},
        OnEventCase{"EventCutShort", 2, oca_core::Concat({kContext, {0x00, 0x00, 0x00}}), OCASTATUS_PARAMETER_ERROR,
                    false}),
    named_cases::CaseName());

TEST_F(CoreTest, OnEventWithOneParameterLogsTheCounts)
{
    RecordingHandler handler;
    // The bytes are not the point here: a count of 1 is below the two parameters the method needs,
    // and the log line names both numbers.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(handler, 1, 3, 1, 1, kContext));
    EXPECT_TRUE(Logged("Requested to read 2 parameters, but class holds 1 parameters"));
}

TEST_F(CoreTest, EventHandlerMethodsOfOtherLevels)
{
    RecordingHandler handler;
    // Arguments after the handler are session, level and index. Level 3 is the handler's own and
    // has no method 2.
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(handler, 5, 3, 2));
    EXPECT_EQ(OCASTATUS_OK, Call(handler, 5, 2, 3));
    // One result holding a 32-bit zero: the owner getter of level 2, on a handler that was never
    // given an owner.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x00, 0x00}), Results());
    EXPECT_EQ(OCASTATUS_OK, Call(handler, 5, 1, 1));
    // One result: 0x0003 says that three class fields follow, they are 1, 2 and 8, and the last
    // 0x0001 is the class version.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x08, 0x00, 0x01}), Results());
    EXPECT_EQ(OcaMethodID(3, 1), OcaEventHandler::GetOnEventMethodID());
}

// In-device delivery (session 1, local codec) reaches the handler while a
// controller holds the whole-device lock; another controller is refused.
TEST_F(CoreTest, DeviceDeliveryPassesTheDeviceLock)
{
    RecordingHandler handler;
    ASSERT_EQ(OCASTATUS_OK, OcaDeviceManager::GetInstance()->Lock(5));
    const LocalWriter localWriter;
    const LocalReader localReader;
    const OcaBlob context;
    const OcaEventData eventData(OcaEvent(100, OcaEventID(1, 1)));
    OcaMessageParameters parameters(64);
    ASSERT_TRUE(parameters.WriteParameters(std::tie(context, eventData), localWriter));
    // The lock belongs to session 5, so this passes only because the device's own session is
    // exempt. The next call reuses the same parameters and changes just the session, so its
    // refusal can come only from the lock.
    EXPECT_EQ(OCASTATUS_OK, handler.Execute(localReader, localWriter, OcaRoot::kDeviceSession,
                                            OcaEventHandler::GetOnEventMethodID(), parameters, nullptr));
    EXPECT_EQ(OCASTATUS_LOCKED, handler.Execute(localReader, localWriter, 6, OcaEventHandler::GetOnEventMethodID(),
                                                parameters, nullptr));
    ASSERT_EQ(1u, handler.sessions.size());
    EXPECT_EQ(OcaRoot::kDeviceSession, handler.sessions[0]);
}

TEST_F(CoreTest, AgentLabelAndOwner)
{
    OcaAgent agent(4096, true, OcaString("Agent"));
    RecordingDelegate delegate;
    ASSERT_TRUE(agent.AddEventSubscription(OcaEventID(1, 1), delegate));
    EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString()));
    EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString("Front")));
    EXPECT_EQ(OCASTATUS_OK, agent.SetLabel(OcaString("Front")));
    // Three accepted calls give one event: setting the label it already has answers OK but raises
    // nothing.
    ASSERT_EQ(1u, delegate.events.size());
    EXPECT_EQ(OcaPropertyID(2, 1), delegate.As<OcaString>(0)->GetPropertyID());

    OcaBlock* root = OcaBlock::GetRootBlock();
    agent.SetOwner(root);
    // The repeat must stay silent. With the one label event before, setting the root block once
    // and clearing it once brings the total to three.
    agent.SetOwner(root);
    uint32_t owner = 0;
    agent.GetOwner(owner);
    EXPECT_EQ(100u, owner);
    // A null owner is reported as object number 0, in the event as well.
    agent.SetOwner(nullptr);
    ASSERT_EQ(3u, delegate.events.size());
    EXPECT_EQ(OcaPropertyID(2, 2), delegate.As<uint32_t>(1)->GetPropertyID());
    EXPECT_EQ(100u, delegate.As<uint32_t>(1)->GetPropertyValue());
    EXPECT_EQ(0u, delegate.As<uint32_t>(2)->GetPropertyValue());
}

}  // namespace
