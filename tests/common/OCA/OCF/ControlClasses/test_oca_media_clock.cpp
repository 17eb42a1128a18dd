// Media clocks and their manager: registration for the clock's lifetime with
// the clock-list and clock-type events, and the clock's methods with their
// value hooks, float-tolerant rates and change-only events.
#include <string>
#include <vector>

#include "OcaMediaClock.h"
#include "OcaMediaClockManager.h"
#include "oca_manager_fixture.h"

namespace oca_media_clock_test {

namespace {

using namespace oca_managers;

// The class level of the clock's and the manager's own methods, also used as the level part of the
// property IDs expected in events.
constexpr uint16_t kLevel = 3;

// The two rates a fake clock supports by default. The first number is the nominal rate; the other
// three stay zero except where a test probes the tolerance.
const OcaMediaClockRate k48k(48000.0f, 0.0f, 0.0f, 0.0f);
const OcaMediaClockRate k96k(96000.0f, 0.0f, 0.0f, 0.0f);

// Builds the list element by element in the given order, which the encoded list of supported rates
// is later compared against. An empty brace list gives an empty list.
OcaList<OcaMediaClockRate> Rates(std::initializer_list<OcaMediaClockRate> rates)
{
    OcaList<OcaMediaClockRate> list;
    for (const OcaMediaClockRate& rate : rates) {
        list.Add(rate);
    }
    return list;
}

// Encodes a float by its bit pattern and not by its numeric value: 48000.0f becomes the 32-bit
// word 0x473B8000. Copying with memcpy avoids reading the float through a pointer of another type.
Bytes Float(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return U32(bits);
}

// A clock whose live rate and lock state live here, with hook statuses the
// test chooses.
class FakeClock : public OcaMediaClock
{
public:
    // The domain ID is fixed at 7, which the getter and the no-change tests rely on. Constructing
    // the base already tries to register the clock with the manager, so merely declaring a fake
    // can raise manager events.
    FakeClock(uint32_t objectNumber, OcaMediaClockType type, const OcaList<OcaMediaClockRate>& rates = Rates({k48k, k96k}))
        : OcaMediaClock(objectNumber, true, OcaString("Clock"), type, 7, rates)
    {
    }
    // This hook and the domain one answer a status and keep nothing, so a changed type or domain
    // read back later comes from the base class.
    OcaStatus SetTypeValue(OcaMediaClockType) override { return setStatus; }
    OcaStatus SetDomainIDValue(uint16_t) override { return setStatus; }
    OcaStatus GetRateValue(OcaMediaClockRate& value) const override
    {
        // Compares the number of earlier reads with the limit. With a limit of 0 each read fails;
        // with the current count plus one, the next read succeeds and the one after it fails.
        if (rateReads++ >= failRateReadAfter) {
            return OCASTATUS_DEVICE_ERROR;
        }
        value = rate;
        return OCASTATUS_OK;
    }
    OcaStatus SetRateValue(const OcaMediaClockRate& value) override
    {
        // Counted before the status is looked at, so a refused set would count as well. Zero
        // therefore means the hook was never asked.
        ++rateSets;
        if (setStatus == OCASTATUS_OK) {
            rate = value;
        }
        return setStatus;
    }
    OcaStatus GetLockStateValue(OcaMediaClockLockState& state) const override
    {
        state = OCAMEDIACLOCKLOCKSTATE_LOCKED;
        return OCASTATUS_OK;
    }

    OcaMediaClockRate rate = k48k;
    OcaStatus setStatus = OCASTATUS_OK;
    int rateSets = 0;
    // Mutable because the read hook is const but still has to count.
    mutable int rateReads = 0;
    // High enough that no read fails unless a test lowers it.
    int failRateReadAfter = 1000;
};

// Adds two event recorders to the common fixture: one for the manager, subscribed by the helper
// below, and one that tests attach to a clock themselves.
class MediaClockTest : public ManagerTest
{
protected:
    // Starts the manager singleton on first use and returns it afterwards. Tests call this before
    // creating clocks, since a clock made earlier cannot be added to the list.
    OcaMediaClockManager& Manager()
    {
        OcaMediaClockManager& manager = *OcaMediaClockManager::GetInstance();
        // Without the flag a second call in the same test would start the manager again and
        // subscribe the recorder twice, doubling the recorded events.
        if (!m_managerStarted) {
            m_managerStarted = true;
            Device();
            EXPECT_TRUE(Start(manager));
            manager.AddEventSubscription(OcaEventID(1, 1), managerEvents);
        }
        return manager;
    }
    // Property IDs of the manager's events, in order, with their change types.
    std::vector<std::string> ManagerEventList() const
    {
        // Renders each event as kind, change type and full list, so whole sequences can be
        // compared as text. A clock 5001 joining 5002 reads "clocks4:5001,5002,"; change type 4
        // appears when something is added and 6 when it is removed.
        std::vector<std::string> list;
        for (size_t i = 0; i < managerEvents.events.size(); ++i) {
            // The value type tells the two events apart: the cast yields null when the event holds
            // another type. An event of neither type would be left out of the list.
            if (const auto* clocks = managerEvents.As<OcaList<uint32_t>>(i)) {
                std::string text = "clocks" + std::to_string(clocks->GetChangeType()) + ":";
                for (uint32_t clock : clocks->GetPropertyValue()) {
                    text += std::to_string(clock) + ",";
                }
                list.push_back(text);
            } else if (const auto* types = managerEvents.As<OcaList<OcaMediaClockType>>(i)) {
                std::string text = "types" + std::to_string(types->GetChangeType()) + ":";
                for (OcaMediaClockType type : types->GetPropertyValue()) {
                    text += std::to_string(type) + ",";
                }
                list.push_back(text);
            }
        }
        return list;
    }

    RecordingDelegate managerEvents;
    RecordingDelegate clockEvents;

private:
    bool m_managerStarted = false;
};

// ---- The manager ----

TEST_F(MediaClockTest, ClocksAreAnsweredOnlyWhileTheManagerIsInitialised)
{
    OcaMediaClockManager& manager = *OcaMediaClockManager::GetInstance();
    // Goes to the instance directly, because the fixture's helper would already have started the
    // manager.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(manager, kController, kLevel, 1));
    Manager();
    FakeClock clock(5001, OCAMEDIACLOCKTYPE_NETWORK);
    ASSERT_EQ(OCASTATUS_OK, Call(manager, kController, kLevel, 1));
    // One result holding a list: a 16-bit count of one, then the clock's object number.
    EXPECT_EQ(Concat({{1}, U16(1), U32(5001)}), Results());
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(manager, kController, kLevel, 2));
    // The clock is still alive here, so the error below comes from the manager's state and not
    // from an empty list.
    manager.Shutdown();
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(manager, kController, kLevel, 1));
}

TEST_F(MediaClockTest, TypesAreAnnouncedForTheFirstAndLastClockOfATypeAndClocksEveryTime)
{
    Manager();
    {
        // Created with the higher number first, to show that the announced list is ordered by
        // number and not by creation. The second network clock raises no type event, because its
        // type is already present.
        FakeClock second(5002, OCAMEDIACLOCKTYPE_NETWORK);
        FakeClock first(5001, OCAMEDIACLOCKTYPE_NETWORK);
        EXPECT_EQ((std::vector<std::string>{"clocks4:5002,", "types4:2,", "clocks4:5001,5002,"}), ManagerEventList());
        managerEvents.events.clear();
        {
            // Lives just for this block, so one clock yields four events: its number and type
            // appear, then both go again.
            FakeClock internal(5003, OCAMEDIACLOCKTYPE_INTERNAL);
        }
        EXPECT_EQ((std::vector<std::string>{"clocks4:5001,5002,5003,", "types4:1,2,", "clocks6:5001,5002,",
                                            "types6:2,"}),
                  ManagerEventList());
        managerEvents.events.clear();
    }
    // Destroyed in reverse: the last of its type takes the type with it.
    EXPECT_EQ((std::vector<std::string>{"clocks6:5002,", "clocks6:", "types6:"}), ManagerEventList());
}

TEST_F(MediaClockTest, ATakenNumberIsRefusedAndTheClockStillWorks)
{
    Manager();
    FakeClock first(5001, OCAMEDIACLOCKTYPE_NETWORK);
    managerEvents.events.clear();
    // Differs in type from the holder, so a type event would betray a refused clock whose type was
    // counted all the same.
    FakeClock twin(5001, OCAMEDIACLOCKTYPE_INTERNAL);
    EXPECT_EQ(1u, CountLogged("Unable to add media clock 5001 to media clock manager"));
    EXPECT_TRUE(managerEvents.events.empty());
    // Refusal concerns the manager's list alone; the object still answers with its own type, not
    // the holder's.
    EXPECT_EQ(OCASTATUS_OK, Call(twin, kController, kLevel, 1));
    EXPECT_EQ((Bytes{1, OCAMEDIACLOCKTYPE_INTERNAL}), Results());
}

TEST_F(MediaClockTest, AClockRefusedForATakenNumberLeavesTheHolderAndItsTypeWhenDestroyed)
{
    OcaMediaClockManager& manager = Manager();
    {
        FakeClock holder(5001, OCAMEDIACLOCKTYPE_NETWORK);
        managerEvents.events.clear();
        {
            // Shares both number and type with the holder. If its destruction unregistered by
            // number alone, the holder would vanish from the list.
            FakeClock twin(5001, OCAMEDIACLOCKTYPE_NETWORK);
        }
        EXPECT_TRUE(managerEvents.events.empty()) << "the refused twin unregistered the holder";
        OcaList<uint32_t> clocks;
        ASSERT_EQ(OCASTATUS_OK, manager.GetClocks(clocks));
        EXPECT_TRUE(clocks == OcaList<uint32_t>{5001});
        // A second clock of the type does not announce the type again: its
        // count is still the holder's one.
        FakeClock second(5002, OCAMEDIACLOCKTYPE_NETWORK);
        EXPECT_EQ((std::vector<std::string>{"clocks4:5001,5002,"}), ManagerEventList());
        managerEvents.events.clear();
    }
    // The type leaves with the last real clock, not before and not below zero.
    EXPECT_EQ((std::vector<std::string>{"clocks6:5001,", "clocks6:", "types6:"}), ManagerEventList());
    managerEvents.events.clear();
    // Shows that the count for this type came back to exactly zero: a leftover above zero would
    // suppress the "types4:2," announcement.
    FakeClock again(5003, OCAMEDIACLOCKTYPE_NETWORK);
    EXPECT_EQ((std::vector<std::string>{"clocks4:5003,", "types4:2,"}), ManagerEventList());
}

TEST_F(MediaClockTest, AClockMadeBeforeTheManagerStartsIsCountedButNotListed)
{
    OcaMediaClockManager& manager = *OcaMediaClockManager::GetInstance();
    // Subscribed by hand before the clock exists, as the helper subscribes only after starting the
    // manager and would miss the events of this clock.
    manager.AddEventSubscription(OcaEventID(1, 1), managerEvents);
    FakeClock early(5001, OCAMEDIACLOCKTYPE_EXTERNAL);
    EXPECT_EQ(1u, CountLogged("Unable to add media clock 5001 to media clock manager"));
    EXPECT_EQ(1u, CountLogged("Failed to retrieve clock list"));
    // The clock list cannot be read yet, so no clock event goes out, while the type event does.
    EXPECT_EQ((std::vector<std::string>{"types4:3,"}), ManagerEventList());
    Manager();
    OcaList<uint32_t> clocks;
    ASSERT_EQ(OCASTATUS_OK, manager.GetClocks(clocks));
    EXPECT_EQ(1u, clocks.GetCount());
}

// ---- The clock ----

TEST_F(MediaClockTest, GettersAnswerInWireForm)
{
    Manager();
    FakeClock clock(5001, OCAMEDIACLOCKTYPE_NETWORK);
    struct Case
    {
        uint16_t index;
        Bytes result;
    };
    // Each result starts with the result count 1. Method 5 follows it with a 16-bit list length of
    // two and four floats per rate; method 8 gives the lock state. The indices skipped below 9 are
    // the setters.
    const std::vector<Case> cases = {
        {1, {1, 2}},
        {3, Concat({{1}, U16(7)})},
        {5, Concat({{1}, U16(2), Float(48000.0f), Float(0), Float(0), Float(0), Float(96000.0f), Float(0), Float(0),
                    Float(0)})},
        {6, Concat({{1}, Float(48000.0f), Float(0), Float(0), Float(0)})},
        {8, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(OCASTATUS_OK, Call(clock, kController, kLevel, c.index));
        EXPECT_EQ(c.result, Results());
    }
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(clock, kController, kLevel, 9));
    // Level 2 is the agent's: the label.
    EXPECT_EQ(OCASTATUS_OK, Call(clock, kController, 2, 1));
    // A clock without rates still answers with one result, a list of length zero, and not with an
    // error.
    FakeClock empty(5002, OCAMEDIACLOCKTYPE_NONE, Rates({}));
    ASSERT_EQ(OCASTATUS_OK, Call(empty, kController, kLevel, 5));
    EXPECT_EQ(Concat({{1}, U16(0)}), Results());
}

TEST_F(MediaClockTest, TypeAndDomainChangeOnlyWhenTheyDifferAndTheClockAccepts)
{
    Manager();
    FakeClock clock(5001, OCAMEDIACLOCKTYPE_NETWORK);
    clock.AddEventSubscription(OcaEventID(1, 1), clockEvents);
    // Type values used here run up to 3 for external, so 4 is refused during decoding, before the
    // clock is asked.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(clock, kController, kLevel, 2, 1, {4}));
    // Type 2 and domain 7 are what the clock was built with, so both calls succeed without an
    // event.
    EXPECT_EQ(OCASTATUS_OK, Call(clock, kController, kLevel, 2, 1, {2}));
    EXPECT_EQ(OCASTATUS_OK, Call(clock, kController, kLevel, 4, 1, U16(7)));
    EXPECT_TRUE(clockEvents.events.empty());
    // A refusal by the device must leave the old type in place. The same request is repeated below
    // and does raise an event, which proves that the first attempt stored nothing.
    clock.setStatus = OCASTATUS_NOT_IMPLEMENTED;
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, Call(clock, kController, kLevel, 2, 1, {3}));
    EXPECT_TRUE(clockEvents.events.empty());
    clock.setStatus = OCASTATUS_OK;
    ASSERT_EQ(OCASTATUS_OK, Call(clock, kController, kLevel, 2, 1, {3}));
    EXPECT_EQ(Bytes{0}, Results());
    // A value above 255 needs both bytes of the domain ID, so a narrowing anywhere on the way
    // would show.
    ASSERT_EQ(OCASTATUS_OK, Call(clock, kController, kLevel, 4, 1, U16(300)));
    ASSERT_EQ(2u, clockEvents.events.size());
    // The events arrive in the order of the sets: property 1 is the type, property 2 the domain.
    EXPECT_EQ(OcaPropertyID(kLevel, 1), clockEvents.As<OcaMediaClockType>(0)->GetPropertyID());
    EXPECT_EQ(OCAMEDIACLOCKTYPE_EXTERNAL, clockEvents.As<OcaMediaClockType>(0)->GetPropertyValue());
    EXPECT_EQ(OcaPropertyID(kLevel, 2), clockEvents.As<uint16_t>(1)->GetPropertyID());
    EXPECT_EQ(300, clockEvents.As<uint16_t>(1)->GetPropertyValue());
    // The fake ignores the value it is given, so this answer proves that the base kept the new
    // domain.
    ASSERT_EQ(OCASTATUS_OK, Call(clock, kController, kLevel, 3));
    EXPECT_EQ(Concat({{1}, U16(300)}), Results());
}

TEST_F(MediaClockTest, RatesAreMatchedWithinTheFloatToleranceAndAppliedOnlyWhenNew)
{
    Manager();
    FakeClock clock(5001, OCAMEDIACLOCKTYPE_NETWORK);
    clock.AddEventSubscription(OcaEventID(1, 1), clockEvents);
    // One Hz off: not a supported rate.
    EXPECT_EQ(OCASTATUS_PARAMETER_OUT_OF_RANGE,
              Call(clock, kController, kLevel, 7, 1, Concat({Float(96001.0f), Float(0), Float(0), Float(0)})));
    // The current rate: nothing applied, nothing raised.
    EXPECT_EQ(OCASTATUS_OK, Call(clock, kController, kLevel, 7, 1, Concat({Float(48000.0f), Float(0), Float(0), Float(0)})));
    EXPECT_EQ(0, clock.rateSets);
    // A pull range 1e-20 away from the supported one still matches.
    ASSERT_EQ(OCASTATUS_OK,
              Call(clock, kController, kLevel, 7, 1, Concat({Float(96000.0f), Float(1e-20f), Float(0), Float(0)})));
    // The current-rate call left this at zero, so the one set and the one event both belong to the
    // 96000 request.
    EXPECT_EQ(1, clock.rateSets);
    ASSERT_EQ(1u, clockEvents.events.size());
    EXPECT_EQ(OcaPropertyID(kLevel, 4), clockEvents.As<OcaMediaClockRate>(0)->GetPropertyID());
    EXPECT_EQ(96000.0f, clockEvents.As<OcaMediaClockRate>(0)->GetPropertyValue().GetNominalRate());
}

TEST_F(MediaClockTest, ARateThatCannotBeReadBackIsReportedWithoutEvent)
{
    Manager();
    FakeClock clock(5001, OCAMEDIACLOCKTYPE_NETWORK);
    clock.AddEventSubscription(OcaEventID(1, 1), clockEvents);
    // Lets the comparison with the current rate succeed and makes the read after the set fail.
    // Taking the present count as the base keeps this right whatever reads came before.
    clock.failRateReadAfter = clock.rateReads + 1;
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, clock.SetRate(k96k));
    // The device did take the new rate; what failed is learning the value it settled on. Without
    // that value there is nothing to announce, and the caller gets the read's status.
    EXPECT_EQ(1, clock.rateSets);
    EXPECT_EQ(1u, CountLogged("Unable to retrieve new value after setting (rc = 2)"));
    EXPECT_TRUE(clockEvents.events.empty());
    // Now the first read fails too, so the getter reports it, and a set cannot even compare the
    // new rate with the old one.
    clock.failRateReadAfter = 0;
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(clock, kController, kLevel, 6));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, clock.SetRate(k48k));
}

TEST_F(MediaClockTest, LockStateChangesAreRaisedEveryTime)
{
    Manager();
    FakeClock clock(5001, OCAMEDIACLOCKTYPE_NETWORK);
    clock.AddEventSubscription(OcaEventID(1, 1), clockEvents);
    // The same state twice gives two events: this call announces what it is told and does not
    // compare with an earlier state.
    clock.LockStateChanged(OCAMEDIACLOCKLOCKSTATE_LOCKED);
    clock.LockStateChanged(OCAMEDIACLOCKLOCKSTATE_LOCKED);
    ASSERT_EQ(2u, clockEvents.events.size());
    EXPECT_EQ(OcaPropertyID(kLevel, 5), clockEvents.As<OcaMediaClockLockState>(1)->GetPropertyID());
    // Unlike a mere announcement this also updates the stored type, as the getter then answers 1
    // without any set having been made.
    clock.ClockTypeChanged(OCAMEDIACLOCKTYPE_INTERNAL);
    ASSERT_EQ(OCASTATUS_OK, Call(clock, kController, kLevel, 1));
    EXPECT_EQ((Bytes{1, 1}), Results());
}

}  // namespace

}  // namespace oca_media_clock_test
