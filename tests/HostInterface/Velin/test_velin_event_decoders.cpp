// Platform events 2 to 7 and 9 to 11: decoded within their length and handed
// to the one registered handler, through the queue and the helpers.
#include <gtest/gtest.h>

#include "OcfHostInterfaceEventHelper.h"
#include "velin_host_support.h"

namespace velin_event_decoders_test {

namespace {

using velin_test::Payload;
using velin_test::RecordingHandler;

// Feeds hand-built payloads to the two Velin event decoders and compares the handler calls that
// result with expected text lines. The case tables pair an event id and its bytes with the line
// RecordingHandler should write; the same tables serve the complete payloads and every shortened
// form of them. Later tests cover the id lists, the single handler slot of each helper, and the
// path from SelectAddEvent through OcfHostInterfaceEventHelper::HandleEvents to the handler.
// Handler and delegate registrations outlive a test, so each test that makes them also removes
// them.
struct DecoderCase
{
    int id;
    std::vector<uint8_t> payload;
    std::string call;
};

// Payload fields are appended in the order the handler receives them. The types are spelled out
// because they decide how a value is written, and the -1 in event 6 shows that the sign survives
// decoding.
std::vector<DecoderCase> RuviCases()
{
    return {
        {2, (Payload() << uint8_t{1}).bytes, "memory 1"},
        {3, (Payload() << uint32_t{471}).bytes, "dns 471"},
        {4, (Payload() << "node7" << "10.0.0.53" << "zone.test" << "10.0.0.7").bytes,
         "node node7|10.0.0.53|zone.test|10.0.0.7"},
        {5, (Payload() << uint8_t{2} << "node7" << "sub.test" << "10.0.0.53" << "10.0.0.7" << "255.255.255.0").bytes,
         "domain 2 node7|sub.test|10.0.0.53|10.0.0.7|255.255.255.0"},
        {6, (Payload() << uint8_t{3} << int32_t{-1} << int32_t{6}).bytes, "ptp 3 -1 6"},
        {7, (Payload() << true << false << true).bytes, "dnsinfo 101"},
    };
}

// Event 9 carries the port id subtype, the added flag and the port id. Index and description are
// not in the payload, so they show as 0 and as nothing after the last slash: "0/5/eth1/". In event
// 10 the change type comes first and the byte after the subtype does not reach the recorded line,
// whether it is 0 or 9.
std::vector<DecoderCase> NeighbourCases()
{
    return {
        {9, (Payload() << uint8_t{5} << true << "eth1").bytes, "port 1 0/5/eth1/"},
        {9, (Payload() << uint8_t{5} << false << "eth2").bytes, "port 0 0/5/eth2/"},
        {10, (Payload() << uint8_t{3} << uint8_t{5} << uint8_t{0} << "eth0").bytes, "neighbour 3 0/5/eth0/"},
        {10, (Payload() << uint8_t{1} << uint8_t{5} << uint8_t{9} << "eth0").bytes, "neighbour 1 0/5/eth0/"},
        {11, (Payload() << true).bytes, "overflow 1"},
    };
}

TEST(VelinEventDecoders, EachEventCallsItsHandlerWithTheFieldsInPayloadOrder)
{
    for (const DecoderCase& c : RuviCases()) {
        // A new handler for each case, so that its list can be compared with exactly one call.
        RecordingHandler handler;
        HandleVelinRuviEvent(&handler, c.id, c.payload.data(), static_cast<uint32_t>(c.payload.size()));
        EXPECT_EQ(handler.calls, std::vector<std::string>{c.call}) << "event " << c.id;
        // Neighbour events are not the routing decoder's, and the reverse.
        HandleVelinNeighborDiscoveryEvent(&handler, c.id, c.payload.data(), static_cast<uint32_t>(c.payload.size()));
        // Still the one call from before: the other decoder added nothing for this id.
        EXPECT_EQ(handler.calls.size(), 1u) << "event " << c.id;
    }
    for (const DecoderCase& c : NeighbourCases()) {
        RecordingHandler handler;
        HandleVelinNeighborDiscoveryEvent(&handler, c.id, c.payload.data(), static_cast<uint32_t>(c.payload.size()));
        EXPECT_EQ(handler.calls, std::vector<std::string>{c.call}) << "event " << c.id;
        HandleVelinRuviEvent(&handler, c.id, c.payload.data(), static_cast<uint32_t>(c.payload.size()));
        EXPECT_EQ(handler.calls.size(), 1u) << "event " << c.id;
    }
}

TEST(VelinEventDecoders, APayloadCutShortAnywhereMakesNoCall)
{
    std::vector<DecoderCase> cases = RuviCases();
    const std::vector<DecoderCase> neighbour = NeighbourCases();
    cases.insert(cases.end(), neighbour.begin(), neighbour.end());
    for (const DecoderCase& c : cases) {
        // Stops one short of the full payload. A one-byte payload such as event 2 is tried only at
        // length 0, while longer ones are also cut inside their numbers and strings.
        for (size_t length = 0; length < c.payload.size(); ++length) {
            // A copy of exactly that length: a read past it is seen by the sanitizer.
            std::vector<uint8_t> cut(c.payload.begin(), c.payload.begin() + static_cast<long>(length));
            RecordingHandler handler;
            // An empty vector may return a null data pointer. The decoder gets a valid pointer
            // with length 0 instead, so the length alone has to stop it.
            const uint8_t* bytes = cut.empty() ? c.payload.data() : cut.data();
            HandleVelinRuviEvent(&handler, c.id, bytes, static_cast<uint32_t>(length));
            HandleVelinNeighborDiscoveryEvent(&handler, c.id, bytes, static_cast<uint32_t>(length));
            EXPECT_TRUE(handler.calls.empty()) << "event " << c.id << " cut to " << length;
        }
    }
}

// The subtype 5 and the added flag 1 are complete, so only the string can fail: its count asks for
// 65535 bytes where "eth0" supplies four.
TEST(VelinEventDecoders, AStringLongerThanWhatArrivedMakesNoCall)
{
    // Count 0xFFFF, but only four bytes follow.
    const std::vector<uint8_t> payload = {5, 1, 0xFF, 0xFF, 'e', 't', 'h', '0'};
    RecordingHandler handler;
    HandleVelinNeighborDiscoveryEvent(&handler, 9, payload.data(), static_cast<uint32_t>(payload.size()));
    EXPECT_TRUE(handler.calls.empty());
}

TEST(VelinEventDecoders, OtherIdsAndAMissingHandlerAreIgnored)
{
    // A full-size payload of ones, so that an id is not ignored merely for lack of bytes. The
    // calls below leave the length at its default.
    const std::vector<uint8_t> payload(kPlatformEventPayloadSize, 1);
    RecordingHandler handler;
    for (int id : {0, 1, 8, 12, -1, 1000}) {
        HandleVelinRuviEvent(&handler, id, payload.data());
        HandleVelinNeighborDiscoveryEvent(&handler, id, payload.data());
    }
    EXPECT_TRUE(handler.calls.empty());
    // Ids 2 and 11 are ones the decoders do handle, so here only the null handler stops them.
    // Returning at all is the check.
    HandleVelinRuviEvent(nullptr, 2, payload.data());
    HandleVelinNeighborDiscoveryEvent(nullptr, 11, payload.data());
}

TEST(VelinEventIds, ListsNameTheHelpersEvents)
{
    // The 99 shows that the functions replace the list instead of appending to it. The same vector
    // is passed on each time, and the bridge function has to empty it.
    std::vector<int> ids = {99};
    GetVelinRuviPlatformEventIDs(ids);
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5, 6, 7}));
    GetVelinNeighborDiscoveryPlatformEventIDs(ids);
    EXPECT_EQ(ids, (std::vector<int>{9, 10, 11}));
    GetVelinBridgePlatformEventIDs(ids);
    EXPECT_TRUE(ids.empty());
}

// Registered only to find out whether an event id is free.
class NullDelegate : public OcfHostInterfaceEventHelper::IEventHandler
{
public:
    void HandleEvent(int32_t, const uint8_t*) override {}
};

TEST(VelinHelpers, OneHandlerAtATimeAndOnlyItselfUnregisters)
{
    RecordingHandler first;
    RecordingHandler second;
    EXPECT_TRUE(VelinNeighborDiscoveryHelper::RegisterEventHandler(first));
    EXPECT_FALSE(VelinNeighborDiscoveryHelper::RegisterEventHandler(second));
    // Unregistering a handler that does not hold the slot must leave the holder in place, which
    // the next refusal confirms.
    VelinNeighborDiscoveryHelper::UnregisterEventHandler(second);
    EXPECT_FALSE(VelinNeighborDiscoveryHelper::RegisterEventHandler(second)) << "the first is still registered";
    VelinNeighborDiscoveryHelper::UnregisterEventHandler(first);
    EXPECT_TRUE(VelinNeighborDiscoveryHelper::RegisterEventHandler(second));
    VelinNeighborDiscoveryHelper::UnregisterEventHandler(second);

    // The routing helper has a slot of its own, so first can register here as well. It is removed
    // again because the slot outlives this test.
    EXPECT_TRUE(VelinRuviHelper::RegisterEventHandler(first));
    EXPECT_FALSE(VelinRuviHelper::RegisterEventHandler(second));
    VelinRuviHelper::UnregisterEventHandler(first);
}

TEST(VelinHelpers, QueuedEventsReachTheHandlerWhileTheHelperIsRegistered)
{
    RecordingHandler handler;
    ASSERT_TRUE(VelinRuviHelper::RegisterEventHandler(handler));
    ASSERT_TRUE(VelinNeighborDiscoveryHelper::RegisterEventHandler(handler));
    ASSERT_TRUE(VelinRuviHelper::Initialize());
    ASSERT_TRUE(VelinNeighborDiscoveryHelper::Initialize());

    const std::vector<uint8_t> port = (Payload() << uint8_t{5} << true << "eth1").bytes;
    const std::vector<uint8_t> memory = (Payload() << uint8_t{0}).bytes;
    ASSERT_TRUE(SelectAddEvent(9, static_cast<uint32_t>(port.size()), port.data()));
    // Event 8 belongs to neither helper and has no payload. It is queued between two handled
    // events to show that it is dropped without holding up the one behind it.
    ASSERT_TRUE(SelectAddEvent(8, 0, nullptr));
    ASSERT_TRUE(SelectAddEvent(2, static_cast<uint32_t>(memory.size()), memory.data()));
    // The handler is called from inside HandleEvents, so the recorded lines can be compared as
    // soon as it returns.
    OcfHostInterfaceEventHelper::HandleEvents(SelectGetEventCount());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"port 1 0/5/eth1/", "memory 0"}));

    VelinNeighborDiscoveryHelper::Shutdown();
    VelinRuviHelper::Shutdown();
    // The queue still accepts the event after Shutdown. It is taken off without a call, so the
    // handler stays at two lines and the queue ends empty.
    ASSERT_TRUE(SelectAddEvent(9, static_cast<uint32_t>(port.size()), port.data()));
    OcfHostInterfaceEventHelper::HandleEvents(SelectGetEventCount());
    EXPECT_EQ(handler.calls.size(), 2u) << "no delegate after Shutdown";
    EXPECT_EQ(SelectGetEventCount(), 0u);

    // The ids are free again.
    NullDelegate other;
    EXPECT_TRUE(OcfHostInterfaceEventHelper::RegisterEventHandler(9, other));
    OcfHostInterfaceEventHelper::UnregisterEventHandler(9, other);
    // Shutdown does not stand in for this: the handler is a local object and its two registrations
    // must be gone before it is destroyed.
    VelinRuviHelper::UnregisterEventHandler(handler);
    VelinNeighborDiscoveryHelper::UnregisterEventHandler(handler);
}

}  // namespace

}  // namespace velin_event_decoders_test
