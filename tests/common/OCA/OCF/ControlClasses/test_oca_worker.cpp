// Workers and ports: the enabled flag and latency through their hooks, port
// indexes, names and deletion, the owner, and the level-2 methods.
#include <gtest/gtest.h>

#include "OcaBlock.h"
#include "OcaWorker.h"
#include "named_cases.h"
#include "oca_core_fixture.h"

namespace {

using oca_core::Bytes;
using oca_core::CoreTest;
using oca_core::RecordingDelegate;
using named_cases::PrintTo;

// 5000 is 0x1388, and the GetPorts case further down spells it out as the owner bytes 00 00 13 88.
// A change here has to be carried over into those bytes.
constexpr uint32_t kWorkerNumber = 5000;

// A worker whose hooks accept ports and enabling.
class PortWorker : public OcaWorker
{
public:
    // "Gain" is not the label: the GetLabel case still expects an empty text from a worker built
    // this way.
    PortWorker(uint32_t number, const OcaList<OcaPort>& ports) : OcaWorker(number, true, OcaString("Gain"), ports) {}
    // The three hooks just answer OK and store nothing. The port list and the flag the tests see
    // afterwards are therefore kept by the base class, which asks the hook for consent.
    OcaStatus AddPortValue(const OcaPortID&) override { return OCASTATUS_OK; }
    OcaStatus DeletePortValue(const OcaPortID&) override { return OCASTATUS_OK; }
    OcaStatus SetEnabledValue(bool) override { return OCASTATUS_OK; }
};

// A worker whose read-back fails after a change.
class ForgetfulWorker : public OcaWorker
{
public:
    ForgetfulWorker() : OcaWorker(kWorkerNumber, true, OcaString("Gain"), OcaList<OcaPort>()) {}
    OcaStatus GetLatencyValue(float& latency) const override
    {
        // The post-increment lets the first read through to the base class and fails from the
        // second one on. SetLatency reads once to compare with the old value and once more after
        // the change, so the failure hits the read-back.
        if (m_reads++ > 0) {
            return OCASTATUS_DEVICE_ERROR;
        }
        return OcaWorker::GetLatencyValue(latency);
    }

private:
    // Mutable because the overridden getter is const but still has to count its calls.
    mutable int m_reads = 0;
};

OcaPort Port(uint32_t owner, OcaPortMode mode, uint16_t index, const char* name)
{
    return OcaPort(owner, OcaPortID(mode, index), OcaString(name));
}

TEST_F(CoreTest, PlainWorkerRefusesEnablingAndPorts)
{
    OcaWorker worker(kWorkerNumber, true, OcaString("Gain"), OcaList<OcaPort>());
    RecordingDelegate delegate;
    ASSERT_TRUE(worker.AddEventSubscription(OcaEventID(1, 1), delegate));
    // Without an override the enabling hook refuses. The flag must then stay true and no event may
    // go out, which the lines below check.
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, worker.SetEnabled(false));
    bool enabled = false;
    EXPECT_EQ(OCASTATUS_OK, worker.GetEnabled(enabled));
    EXPECT_TRUE(enabled);
    OcaPortID id;
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, worker.AddPort(OcaString("in"), OCAPORTMODE_INPUT, id));
    EXPECT_TRUE(delegate.events.empty());
}

TEST_F(CoreTest, BlockEnablesOnceAndRefusesLatencyChanges)
{
    OcaBlock block(kWorkerNumber, true, OcaString("Block"), OcaList<OcaPort>(), 2);
    RecordingDelegate delegate;
    ASSERT_TRUE(block.AddEventSubscription(OcaEventID(1, 1), delegate));
    EXPECT_EQ(OCASTATUS_OK, block.SetEnabled(false));
    // Repeating the same value succeeds but is no change, so the count below stays at one event.
    EXPECT_EQ(OCASTATUS_OK, block.SetEnabled(false));
    ASSERT_EQ(1u, delegate.events.size());
    EXPECT_EQ(OcaPropertyID(2, 1), delegate.As<bool>(0)->GetPropertyID());
    EXPECT_FALSE(delegate.As<bool>(0)->GetPropertyValue());
    // 0 is already the latency, so this passes as no change. 0.5 is a real change and meets the
    // block's refusal, again without an event.
    EXPECT_EQ(OCASTATUS_OK, block.SetLatency(0.0f));
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, block.SetLatency(0.5f));
    EXPECT_EQ(1u, delegate.events.size());
}

TEST_F(CoreTest, LatencyChangeRaisesTheValueReadBack)
{
    OcaWorker worker(kWorkerNumber, true, OcaString("Gain"), OcaList<OcaPort>());
    RecordingDelegate delegate;
    ASSERT_TRUE(worker.AddEventSubscription(OcaEventID(1, 1), delegate));
    // The step from 0 to 1e-17 is too small to count as a change: the call reports OK but raises
    // nothing. The next call, with 0.25, is a real change.
    EXPECT_EQ(OCASTATUS_OK, worker.SetLatency(1e-17f));
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_EQ(OCASTATUS_OK, worker.SetLatency(0.25f));
    ASSERT_EQ(1u, delegate.events.size());
    EXPECT_EQ(OcaPropertyID(2, 5), delegate.As<float>(0)->GetPropertyID());
    EXPECT_FLOAT_EQ(0.25f, delegate.As<float>(0)->GetPropertyValue());
}

TEST_F(CoreTest, FailedReadBackIsLoggedAndRaisesNothing)
{
    ForgetfulWorker worker;
    RecordingDelegate delegate;
    ASSERT_TRUE(worker.AddEventSubscription(OcaEventID(1, 1), delegate));
    // The status of the failed read-back becomes the result of the whole call. No event is raised,
    // since there is no confirmed value to put in it, and the log carries the status as rc = 2.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, worker.SetLatency(0.5f));
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_TRUE(Logged("Unable to retrieve new value after setting (rc = 2)"));
}

struct PortIndexCase
{
    const char* name;
    // Indexes of the input ports the worker starts with, in list order.
    std::vector<uint16_t> given;
    uint16_t expected;
};

class PortIndexTest : public CoreTest, public ::testing::WithParamInterface<PortIndexCase>
{
};

TEST_P(PortIndexTest, NewPortTakesTheNextFreeIndex)
{
    OcaList<OcaPort> ports;
    for (uint16_t index : GetParam().given) {
        ports.Add(Port(kWorkerNumber, OCAPORTMODE_INPUT, index, "p"));
    }
    PortWorker worker(kWorkerNumber, ports);
    RecordingDelegate delegate;
    ASSERT_TRUE(worker.AddEventSubscription(OcaEventID(1, 1), delegate));
    OcaPortID id;
    ASSERT_EQ(OCASTATUS_OK, worker.AddPort(OcaString("new"), OCAPORTMODE_OUTPUT, id));
    // The given ports are inputs and the new one is an output, yet it does not start again at 1.
    // Indexes are shared by both modes: after inputs 1 and 2 the output gets 3.
    EXPECT_EQ(OcaPortID(OCAPORTMODE_OUTPUT, GetParam().expected), id);
    ASSERT_EQ(1u, delegate.events.size());
    const auto* event = delegate.As<OcaList<OcaPort>>(0);
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_ADDED, event->GetChangeType());
    // The event carries the whole list after the change, not just the added port, and the new port
    // stands at its end.
    EXPECT_EQ(GetParam().given.size() + 1, event->GetPropertyValue().GetCount());
    EXPECT_EQ(Port(kWorkerNumber, OCAPORTMODE_OUTPUT, GetParam().expected, "new"),
              event->GetPropertyValue()[event->GetPropertyValue().GetCount() - 1]);
}

// The search starts behind the last given index. With {1, 5} that gives 6, although 2 to 4 are
// free. With {1, 65535} the 16-bit index wraps to 0, which is never handed out, then 1 is taken,
// so the result is 2.
INSTANTIATE_TEST_SUITE_P(Indexes, PortIndexTest,
                         ::testing::Values(PortIndexCase{"NoPorts", {}, 1},
                                           PortIndexCase{"AfterTwo", {1, 2}, 3},
                                           PortIndexCase{"GapIsNotFilledBeforeTheEnd", {1, 5}, 6},
                                           PortIndexCase{"WrapSkipsZero", {1, 65535}, 2}),
                         named_cases::CaseName());

TEST_F(CoreTest, RefusedPortStillMovesTheSearchOn)
{
    OcaWorker worker(kWorkerNumber, true, OcaString("Gain"), OcaList<OcaPort>());
    OcaPortID id;
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, worker.AddPort(OcaString("a"), OCAPORTMODE_INPUT, id));
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, worker.AddPort(OcaString("b"), OCAPORTMODE_INPUT, id));
    // A worker with the same history that accepts: the third try takes index 3.
    class LateAccepting : public OcaWorker
    {
    public:
        LateAccepting() : OcaWorker(kWorkerNumber + 1, true, OcaString("x"), OcaList<OcaPort>()) {}
        // Refuses the first two calls and accepts from the third on. The refused tries have used
        // up indexes 1 and 2 even though no port was added, so the accepted port gets 3.
        OcaStatus AddPortValue(const OcaPortID&) override { return ++m_calls > 2 ? OCASTATUS_OK : OCASTATUS_NOT_IMPLEMENTED; }
        int m_calls = 0;
    } late;
    late.AddPort(OcaString("a"), OCAPORTMODE_INPUT, id);
    late.AddPort(OcaString("b"), OCAPORTMODE_INPUT, id);
    ASSERT_EQ(OCASTATUS_OK, late.AddPort(OcaString("c"), OCAPORTMODE_INPUT, id));
    EXPECT_EQ(3, id.GetIndex());
}

TEST_F(CoreTest, AllPortIndexesInUse)
{
    OcaList<OcaPort> ports;
    // The counter is 32 bits wide because a uint16_t would wrap from 65535 to 0 and the loop would
    // never end. It fills every index from 1 to 65535; 0 is not a usable index.
    for (uint32_t index = 1; index <= 0xFFFF; ++index) {
        ports.Add(Port(kWorkerNumber, OCAPORTMODE_INPUT, static_cast<uint16_t>(index), ""));
    }
    PortWorker worker(kWorkerNumber, ports);
    OcaPortID id;
    // PortWorker's hook would accept the port, so this refusal comes from the index search having
    // come round without a free index.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, worker.AddPort(OcaString("one too many"), OCAPORTMODE_INPUT, id));
    EXPECT_TRUE(Logged("Error:OcaWorker"));
    EXPECT_TRUE(Logged("All port indexes are in use"));
}

TEST_F(CoreTest, PortNamesAndDeletion)
{
    OcaList<OcaPort> ports{Port(kWorkerNumber, OCAPORTMODE_INPUT, 1, "in"),
                           Port(kWorkerNumber, OCAPORTMODE_OUTPUT, 2, "out")};
    PortWorker worker(kWorkerNumber, ports);
    RecordingDelegate delegate;
    ASSERT_TRUE(worker.AddEventSubscription(OcaEventID(1, 1), delegate));
    OcaString name;
    // A port is found by mode and index together: input 1 exists, but output 1 does not.
    EXPECT_EQ(OCASTATUS_PARAMETER_OUT_OF_RANGE, worker.GetPortName(OcaPortID(OCAPORTMODE_OUTPUT, 1), name));
    EXPECT_EQ(OCASTATUS_PARAMETER_OUT_OF_RANGE, worker.DeletePort(OcaPortID(OCAPORTMODE_INPUT, 9)));
    EXPECT_EQ(OCASTATUS_PARAMETER_OUT_OF_RANGE, worker.SetPortName(OcaPortID(OCAPORTMODE_INPUT, 9), OcaString("x")));
    // Setting the name it already has is accepted without an event, as with the enabled flag.
    EXPECT_EQ(OCASTATUS_OK, worker.SetPortName(OcaPortID(OCAPORTMODE_INPUT, 1), OcaString("in")));
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_EQ(OCASTATUS_OK, worker.SetPortName(OcaPortID(OCAPORTMODE_INPUT, 1), OcaString("mic")));
    EXPECT_EQ(OCASTATUS_OK, worker.GetPortName(OcaPortID(OCAPORTMODE_INPUT, 1), name));
    EXPECT_EQ(OcaString("mic"), name);
    EXPECT_EQ(OCASTATUS_OK, worker.DeletePort(OcaPortID(OCAPORTMODE_OUTPUT, 2)));
    // Just the real rename and the deletion have raised events; the three refused calls and the
    // unchanged name left none.
    ASSERT_EQ(2u, delegate.events.size());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_CHANGED, delegate.As<OcaList<OcaPort>>(0)->GetChangeType());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_DELETED, delegate.As<OcaList<OcaPort>>(1)->GetChangeType());
    // The list in the deletion event is the one after removal, and it shows the new name "mic".
    EXPECT_EQ((OcaList<OcaPort>{Port(kWorkerNumber, OCAPORTMODE_INPUT, 1, "mic")}),
              delegate.As<OcaList<OcaPort>>(1)->GetPropertyValue());
    // The deleted index is free again, but the search goes on from the last one.
    OcaPortID id;
    ASSERT_EQ(OCASTATUS_OK, worker.AddPort(OcaString("again"), OCAPORTMODE_OUTPUT, id));
    EXPECT_EQ(3, id.GetIndex());
}

TEST_F(CoreTest, OwnerChangesRaiseOneEventEach)
{
    OcaWorker worker(kWorkerNumber, true, OcaString("Gain"), OcaList<OcaPort>());
    OcaBlock block(kWorkerNumber + 1, true, OcaString("Block"), OcaList<OcaPort>(), 2);
    RecordingDelegate delegate;
    ASSERT_TRUE(worker.AddEventSubscription(OcaEventID(1, 1), delegate));
    // Starts at 1 so that the 0 expected below proves GetOwner wrote the value.
    uint32_t owner = 1;
    EXPECT_EQ(OCASTATUS_OK, worker.GetOwner(owner));
    EXPECT_EQ(0u, owner);
    // Three calls give two events: the second one names the same owner and changes nothing.
    worker.SetOwner(&block);
    worker.SetOwner(&block);
    worker.SetOwner(nullptr);
    ASSERT_EQ(2u, delegate.events.size());
    EXPECT_EQ(OcaPropertyID(2, 4), delegate.As<uint32_t>(0)->GetPropertyID());
    // The event holds the owner's object number, 5001 here, and a null owner is reported as 0.
    EXPECT_EQ(kWorkerNumber + 1, delegate.As<uint32_t>(0)->GetPropertyValue());
    EXPECT_EQ(0u, delegate.As<uint32_t>(1)->GetPropertyValue());
}

struct WorkerMethodCase
{
    const char* name;
    uint16_t index;
    // Number of parameters announced in the call, apart from the bytes themselves.
    // SetEnabledWithoutValue announces 0 and is refused with a parameter error.
    uint8_t count;
    Bytes parameters;
    OcaStatus status;
    // Left empty for calls that fail; the test then expects a single zero byte.
    Bytes results;
};

class WorkerMethodTest : public CoreTest, public ::testing::WithParamInterface<WorkerMethodCase>
{
};

TEST_P(WorkerMethodTest, AnswersOverOcp1)
{
    const WorkerMethodCase& c = GetParam();
    OcaList<OcaPort> ports{Port(kWorkerNumber, OCAPORTMODE_INPUT, 1, "in")};
    PortWorker worker(kWorkerNumber, ports);
    EXPECT_EQ(c.status, Call(worker, 7, 2, c.index, c.count, c.parameters));
    // Results begin with the number of result parameters. GetEnabled gives 01 01, one result with
    // the value true, while a setter or a failed call gives just 00.
    EXPECT_EQ(c.results.empty() ? Bytes{0} : c.results, Results());
}

// Numbers are big-endian and texts have a 16-bit length in front. AddPort sends 00 01 'o' 02, the
// name "o" and mode output, and gets 01, then 02 00 02: output, index 2, as input 1 exists. In
// GetPorts, 01 is followed by the port count 00 01, the owner 00 00 13 88, mode 01, index 00 01
// and the name "in". The SetLatency bytes 3F 00 00 00 are the float 0.5. Indexes 0 and 13 lie just
// outside the methods 1 to 12.
INSTANTIATE_TEST_SUITE_P(
    Methods, WorkerMethodTest,
    ::testing::Values(
        WorkerMethodCase{"GetEnabled", 1, 0, {}, OCASTATUS_OK, {0x01, 0x01}},
        WorkerMethodCase{"SetEnabled", 2, 1, {0x00}, OCASTATUS_OK, {0x00}},
        WorkerMethodCase{"SetEnabledWithoutValue", 2, 0, {}, OCASTATUS_PARAMETER_ERROR, {}},
        WorkerMethodCase{"AddPort", 3, 2, {0x00, 0x01, 'o', 0x02}, OCASTATUS_OK, {0x01, 0x02, 0x00, 0x02}},
        WorkerMethodCase{"AddPortBadMode", 3, 2, {0x00, 0x01, 'o', 0x03}, OCASTATUS_PARAMETER_ERROR, {}},
        WorkerMethodCase{"DeletePort", 4, 1, {0x01, 0x00, 0x01}, OCASTATUS_OK, {0x00}},
        WorkerMethodCase{"DeleteMissingPort", 4, 1, {0x02, 0x00, 0x01}, OCASTATUS_PARAMETER_OUT_OF_RANGE, {}},
        WorkerMethodCase{"GetPorts", 5, 0, {}, OCASTATUS_OK,
                         {0x01, 0x00, 0x01, 0x00, 0x00, 0x13, 0x88, 0x01, 0x00, 0x01, 0x00, 0x02, 'i', 'n'}},
        WorkerMethodCase{"GetPortName", 6, 1, {0x01, 0x00, 0x01}, OCASTATUS_OK, {0x01, 0x00, 0x02, 'i', 'n'}},
        WorkerMethodCase{"SetPortName", 7, 2, {0x01, 0x00, 0x01, 0x00, 0x01, 'x'}, OCASTATUS_OK, {0x00}},
        WorkerMethodCase{"GetLabel", 8, 0, {}, OCASTATUS_OK, {0x01, 0x00, 0x00}},
        WorkerMethodCase{"SetLabel", 9, 1, {0x00, 0x01, 'L'}, OCASTATUS_OK, {0x00}},
        WorkerMethodCase{"GetOwner", 10, 0, {}, OCASTATUS_OK, {0x01, 0x00, 0x00, 0x00, 0x00}},
        WorkerMethodCase{"GetLatency", 11, 0, {}, OCASTATUS_OK, {0x01, 0x00, 0x00, 0x00, 0x00}},
        WorkerMethodCase{"SetLatency", 12, 1, {0x3F, 0x00, 0x00, 0x00}, OCASTATUS_OK, {0x00}},
        WorkerMethodCase{"IndexZero", 0, 0, {}, OCASTATUS_BAD_METHOD, {}},
        WorkerMethodCase{"IndexThirteen", 13, 0, {}, OCASTATUS_BAD_METHOD, {}}),
    named_cases::CaseName());

TEST_F(CoreTest, BasicWorkerHasOnePortAndNoMethodsOfItsLevel)
{
    OcaBasicWorker basic(kWorkerNumber, true, OcaString("Basic"), Port(kWorkerNumber, OCAPORTMODE_INPUT, 1, "in"));
    // A default-constructed port stands for no port at all, so this worker's list is empty rather
    // than holding a blank entry.
    OcaBasicWorker empty(kWorkerNumber + 1, true, OcaString("Empty"), OcaPort());
    OcaList<OcaPort> ports;
    EXPECT_EQ(OCASTATUS_OK, basic.GetPorts(ports));
    EXPECT_EQ(1u, ports.GetCount());
    // The list still holds one port from the call before, so a count of 0 also shows that GetPorts
    // replaces the contents instead of appending.
    EXPECT_EQ(OCASTATUS_OK, empty.GetPorts(ports));
    EXPECT_EQ(0u, ports.GetCount());
    OcaPort port;
    EXPECT_TRUE(basic.GetPort(OcaPortID(OCAPORTMODE_INPUT, 1), port));
    EXPECT_FALSE(basic.GetPort(OcaPortID(OCAPORTMODE_OUTPUT, 1), port));
    // A level-2 method answers with a device error here, not with the bad-method status an unknown
    // index gets in the table above. Level 1 still works on the same object.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(basic, 5, 2, 1));
    EXPECT_EQ(OCASTATUS_OK, Call(basic, 5, 1, 1));
    EXPECT_EQ((Bytes{0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01}), Results());
}

}  // namespace
