/*
 * Exercises a process-wide event queue, the handlers that consume it, a wrapper around select()
 * and a shared controller count. Any thread may post events; a Select call with its last argument
 * true hands those queued before its wait to their registered handlers on the calling thread. The
 * sets passed to Select are both input and output: afterwards they hold just the ready members, so
 * a loop has to fill them again each turn. Pipes supply real descriptors whose readiness the tests
 * control. Because queue and handler table outlive a single test, the fixture empties the one and
 * unregisters from the other.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/select.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "OcfHostInterfaceBinaryReader.h"
#include "OcfHostInterfaceBinaryWriter.h"
#include "OcfHostInterfaceEventHelper.h"
#include "OcfHostInterfaceEvents.h"
#include "OcfSelectableSet.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The cast drops fractions, so 249.9 ms counts as 249 and a lower bound of 250 is met only after
// the full time.
int64_t MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A pipe whose read end is the selectable; "pending" stands for decrypted
// TLS bytes buffered above the descriptor.
class PipeSelectable : public IOcfSelectable
{
public:
    // Both ends are non-blocking, so a loop that reads the pipe dry gets an error at the end
    // instead of hanging.
    PipeSelectable()
    {
        EXPECT_EQ(pipe2(m_ends, O_CLOEXEC | O_NONBLOCK), 0);
    }
    ~PipeSelectable() override
    {
        close(m_ends[0]);
        close(m_ends[1]);
    }
    int32_t GetDescriptor() const override { return m_ends[0]; }
    bool ReceiveDataPending() const override { return pending.load(); }

    // The byte stays in the pipe, and the descriptor readable, until a test reads it out.
    void MakeReadable() { ASSERT_EQ(write(m_ends[1], "x", 1), 1); }
    int WriteEnd() const { return m_ends[1]; }

    // Atomic because it is read through the selectable interface with no lock around it.
    std::atomic<bool> pending{false};

private:
    int m_ends[2];
};

// The write end of a pipe as a selectable: always writable while the pipe has room.
class WriteEndSelectable : public IOcfSelectable
{
public:
    // Copies just the number; the pipe keeps ownership and must outlive this object.
    explicit WriteEndSelectable(const PipeSelectable& pipe) : m_descriptor(pipe.WriteEnd()) {}
    int32_t GetDescriptor() const override { return m_descriptor; }
    bool ReceiveDataPending() const override { return false; }

private:
    int32_t m_descriptor;
};

// Reports whatever number it is given and neither opens nor closes it, so tests can offer
// negative, too large or already closed descriptors.
class FixedDescriptor : public IOcfSelectable
{
public:
    explicit FixedDescriptor(int32_t descriptor) : m_descriptor(descriptor) {}
    int32_t GetDescriptor() const override { return m_descriptor; }
    bool ReceiveDataPending() const override { return false; }

private:
    int32_t m_descriptor;
};

// Records every event it is handed, with its first payload byte.
class RecordingHandler : public OcfHostInterfaceEventHelper::IEventHandler
{
public:
    void HandleEvent(int32_t id, const uint8_t* payload) override
    {
        ids.push_back(id);
        // The interface passes no length, so tests that check this byte post at least one.
        firstBytes.push_back(payload[0]);
    }
    std::vector<int32_t> ids;
    std::vector<uint8_t> firstBytes;
};

// Throws events away without calling handlers, so leftovers cannot reach the next test's recorder.
void DrainQueue()
{
    while (SelectGetEventCount() > 0) {
        SelectRemoveFirstEvent();
    }
}

// Gives each test an empty queue and one recorder. Tests register through Register so that
// TearDown knows which identifiers to release.
class EventQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { DrainQueue(); }
    void TearDown() override
    {
        // The handler table refers to the member below, which is destroyed after TearDown; an
        // entry left behind would point at a dead object.
        for (int32_t id : registered) {
            OcfHostInterfaceEventHelper::UnregisterEventHandler(id, handler);
        }
        DrainQueue();
    }

    void Register(int32_t id)
    {
        ASSERT_TRUE(OcfHostInterfaceEventHelper::RegisterEventHandler(id, handler));
        // Reached only when registration succeeded, because a failed ASSERT returns from this
        // function.
        registered.push_back(id);
    }

    // The marker's storage ends when this returns, so handlers that later see its value show that
    // the queue keeps its own copy. Being static, it can be called from thread bodies that capture
    // nothing.
    static void Post(int32_t id, uint8_t marker)
    {
        ASSERT_TRUE(SelectAddEvent(id, 1, &marker));
    }

    RecordingHandler handler;
    std::vector<int32_t> registered;
};

TEST_F(EventQueueTest, SelectHandsQueuedEventsToTheirHandlersInPostingOrder)
{
    Register(kPlatformEventLocalPortChanged);
    Register(kPlatformEventNeighborChanged);
    // Posting by number while registering by name also pins the two constants to the values 9 and
    // 10.
    Post(9, 1);
    Post(10, 2);
    Post(9, 3);
    Post(11, 4);  // no handler: removed without effect
    // With no sets and a timeout of 0 this just dispatches. The result counts ready members, not
    // handled events, hence 0.
    EXPECT_EQ(OcfSelectableSet::Select(nullptr, nullptr, nullptr, 0, true), 0);
    EXPECT_EQ(handler.ids, (std::vector<int32_t>{9, 10, 9}));
    EXPECT_EQ(handler.firstBytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(SelectGetEventCount(), 0u);
}

TEST_F(EventQueueTest, WithoutHandleEventsTheQueueIsLeftAlone)
{
    Register(9);
    Post(9, 1);
    OcfSelectableSet::Select(nullptr, nullptr, nullptr, 0, false);
    EXPECT_TRUE(handler.ids.empty());
    EXPECT_EQ(SelectGetEventCount(), 1u);
}

// Events are taken from the queue before the wait starts, so one that arrives during it stays
// queued although Select returns with a ready member.
TEST_F(EventQueueTest, AnEventPostedDuringTheWaitIsHandledByTheNextSelect)
{
    Register(9);
    PipeSelectable pipe;
    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(20));
        // Posted before the pipe becomes readable, so the event is certainly queued when Select
        // wakes. In the other order an empty recorder could just mean that the event came too
        // late.
        Post(9, 7);
        pipe.MakeReadable();
    });
    OcfSelectableSet read;
    read.Add(pipe);
    EXPECT_EQ(OcfSelectableSet::Select(&read, nullptr, nullptr, 5000, true), 1);
    poster.join();
    EXPECT_TRUE(handler.ids.empty()) << "only events queued before the wait";
    OcfSelectableSet::Select(nullptr, nullptr, nullptr, 0, true);
    EXPECT_EQ(handler.ids, (std::vector<int32_t>{9}));
}

TEST_F(EventQueueTest, PayloadsUpTo512BytesAreKeptWholeLongerOnesRefused)
{
    std::vector<uint8_t> payload(513);
    for (size_t i = 0; i < payload.size(); ++i) {
        // The cast wraps at 256, so the pattern 0 to 255 appears twice in the first 512 bytes and
        // a payload cut at any length above one byte would differ.
        payload[i] = static_cast<uint8_t>(i);
    }
    ASSERT_TRUE(SelectAddEvent(5, 512, payload.data()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SelectAddEvent(5, 513, payload.data()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error:./Selection/OcfHostInterfaceEvents("),
              std::string::npos);
    // An event without a payload is valid, and then the pointer may be null.
    EXPECT_TRUE(SelectAddEvent(8, 0, nullptr));
    EXPECT_EQ(SelectGetEventCount(), 2u);

    int32_t id = 0;
    uint8_t* stored = nullptr;
    ASSERT_TRUE(SelectGetEvent(id, stored));
    EXPECT_EQ(id, 5);
    EXPECT_EQ(memcmp(stored, payload.data(), 512), 0);
}

// SelectGetEvent hands out a pointer into the queue's storage. A handler may still be reading it
// while workers post, so growth of the queue must not move the oldest payload.
TEST_F(EventQueueTest, OldestPayloadStaysPutWhileOthersPost)
{
    Post(1, 0xAA);
    int32_t id = 0;
    uint8_t* oldest = nullptr;
    ASSERT_TRUE(SelectGetEvent(id, oldest));
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                Post(2, 0x55);
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(oldest[0], 0xAA);
    uint8_t* again = nullptr;
    ASSERT_TRUE(SelectGetEvent(id, again));
    EXPECT_EQ(again, oldest);
    // The first event plus 4 threads times 500 posts.
    EXPECT_EQ(SelectGetEventCount(), 2001u);
    // From here on the old pointer is not read again, since its event has been removed.
    SelectRemoveFirstEvent();
    ASSERT_TRUE(SelectGetEvent(id, again));
    EXPECT_EQ(id, 2);
}

TEST_F(EventQueueTest, EmptyQueueHasNothingToGetOrRemove)
{
    int32_t id = -5;
    uint8_t* payload = nullptr;
    EXPECT_FALSE(SelectGetEvent(id, payload));
    // A failed get leaves the output argument as it was.
    EXPECT_EQ(id, -5);
    SelectRemoveFirstEvent();
    EXPECT_EQ(SelectGetEventCount(), 0u);
}

TEST_F(EventQueueTest, OneHandlerPerIdentifier)
{
    RecordingHandler other;
    Register(3);
    EXPECT_FALSE(OcfHostInterfaceEventHelper::RegisterEventHandler(3, other));
    // Unregistering needs the handler that was registered; naming another one leaves the entry in
    // place, as the dispatch below shows.
    OcfHostInterfaceEventHelper::UnregisterEventHandler(3, other);
    Post(3, 1);
    OcfHostInterfaceEventHelper::HandleEvents(1);
    EXPECT_EQ(handler.ids, (std::vector<int32_t>{3})) << "the first handler stays";
    EXPECT_TRUE(other.ids.empty());
    OcfHostInterfaceEventHelper::HandleEvents(3);  // more turns than events: nothing happens
}

// What a worker posts for a domain-name change: device type and five names.
struct DomainNameEvent
{
    uint8_t deviceType;
    std::string nodeName;
    std::string subDomainName;
    std::string dnsServer;
    std::string ipAddress;
    std::string subnetMask;
};

// The chain stops at the first field that does not fit, and then nothing is posted, so a handler
// does not see half an event. Only the bytes up to the cursor are handed to the queue.
bool PostDomainNameEvent(const DomainNameEvent& event)
{
    uint8_t payload[kPlatformEventPayloadSize];
    const OcfHostInterfaceBinaryWriter writer(payload + sizeof payload);
    uint8_t* cursor = payload;
    const bool written = writer.Write(event.deviceType, &cursor) && writer.Write(event.nodeName, &cursor) &&
                         writer.Write(event.subDomainName, &cursor) && writer.Write(event.dnsServer, &cursor) &&
                         writer.Write(event.ipAddress, &cursor) && writer.Write(event.subnetMask, &cursor);
    return written && SelectAddEvent(kPlatformEventDomainNameInformation, static_cast<uint32_t>(cursor - payload),
                                     payload);
}

// Mirrors PostDomainNameEvent: fields must be read in the same order. An event that cannot be
// decoded in full is dropped, which the test notices as a missing entry.
class DomainNameDecoder : public OcfHostInterfaceEventHelper::IEventHandler
{
public:
    void HandleEvent(int32_t, const uint8_t* payload) override
    {
        // No length arrives with the event, so the bound is the full payload size rather than the
        // number of bytes posted.
        const OcfHostInterfaceBinaryReader reader(payload + kPlatformEventPayloadSize);
        DomainNameEvent event;
        const uint8_t* cursor = payload;
        if (reader.Read(&cursor, event.deviceType) && reader.Read(&cursor, event.nodeName) &&
            reader.Read(&cursor, event.subDomainName) && reader.Read(&cursor, event.dnsServer) &&
            reader.Read(&cursor, event.ipAddress) && reader.Read(&cursor, event.subnetMask)) {
            events.push_back(event);
        }
    }
    std::vector<DomainNameEvent> events;
};

// Three workers post numbered events while this thread runs the select loop that decodes them. The
// worker index travels in deviceType and the event number in ipAddress, so loss, mixing and
// reordering can each be told apart.
TEST_F(EventQueueTest, WorkerEventsReachTheSelectLoopWholeAndInOrder)
{
    DomainNameDecoder decoder;
    ASSERT_TRUE(OcfHostInterfaceEventHelper::RegisterEventHandler(kPlatformEventDomainNameInformation, decoder));
    constexpr int kWorkers = 3;
    constexpr int kEventsEach = 50;
    // The longest domain name DNS allows, so that a cut would show.
    const std::string longDomain = std::string(63, 'd') + "." + std::string(63, 'e') + "." + std::string(63, 'f') +
                                   "." + std::string(62, 'g') + "x";
    // Four labels of 63 characters and three dots: 252 + 3 = 255.
    ASSERT_EQ(longDomain.size(), 255u);

    PipeSelectable wake;
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEventsEach; ++i) {
                // The largest of these events encodes to 299 bytes: 1 for the type, then 8, 257,
                // 14, 4 and 15 for the strings with their counts.
                const DomainNameEvent event{static_cast<uint8_t>(w), "node-" + std::to_string(w),
                                            longDomain, "192.168.10.1", std::to_string(i), "255.255.255.0"};
                EXPECT_TRUE(PostDomainNameEvent(event));
                if (i % 10 == 9) {
                    // The loop takes these while the others go on posting.
                    wake.MakeReadable();
                    // Waits until the queue has been seen empty, so posting and dispatching
                    // alternate during the run. The time limit keeps a stalled loop from hanging
                    // the worker.
                    const Clock::time_point asked = Clock::now();
                    while (SelectGetEventCount() > 0 && MillisecondsSince(asked) < 10000) {
                        std::this_thread::yield();
                    }
                }
            }
            // Counted after the worker's last post, so once the loop reads 3 here, every event has
            // already been queued.
            finished.fetch_add(1);
            wake.MakeReadable();
        });
    }
    const Clock::time_point start = Clock::now();
    // The finished count is read before the queue count. The other way round, a worker could post
    // its last event between the two reads and the loop would leave it behind.
    while ((finished.load() < kWorkers || SelectGetEventCount() > 0) && MillisecondsSince(start) < 10000) {
        // Built anew each turn because Select removes members that are not ready.
        OcfSelectableSet read;
        read.Add(wake);
        OcfSelectableSet::Select(&read, nullptr, nullptr, 20, true);
        char drain[64];
        // Unread wake bytes would keep the pipe readable and make each later Select return at
        // once.
        while (read.Contains(wake) && ::read(wake.GetDescriptor(), drain, sizeof drain) > 0) {
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // TearDown releases only the fixture's own handler, so this local one must go before it leaves
    // scope.
    OcfHostInterfaceEventHelper::UnregisterEventHandler(kPlatformEventDomainNameInformation, decoder);

    ASSERT_EQ(decoder.events.size(), static_cast<size_t>(kWorkers * kEventsEach));
    // The next event number expected from each worker. Events of different workers may interleave
    // freely; only the order within one worker is fixed.
    std::vector<int> next(kWorkers, 0);
    for (const DomainNameEvent& event : decoder.events) {
        // Stops the test before an unexpected type is used as an index into next.
        ASSERT_LT(event.deviceType, kWorkers);
        EXPECT_EQ(event.nodeName, "node-" + std::to_string(event.deviceType));
        EXPECT_EQ(event.subDomainName, longDomain);
        EXPECT_EQ(event.dnsServer, "192.168.10.1");
        EXPECT_EQ(event.ipAddress, std::to_string(next[event.deviceType]++)) << "each worker's order is kept";
        EXPECT_EQ(event.subnetMask, "255.255.255.0");
    }
}

TEST(OcfSelectableSet, AddKeepsOneEntryPerItemAndAtMostTheCapacity)
{
    constexpr int kCapacity = OcfSelectableSet::kCapacity;
    std::vector<FixedDescriptor> items;
    items.reserve(kCapacity + 1);
    for (int i = 0; i < kCapacity + 1; ++i) {
        // These numbers need not be open descriptors, since this test does not wait on the set.
        items.emplace_back(i);
    }
    OcfSelectableSet set;
    EXPECT_TRUE(set.Add(items[0]));
    EXPECT_TRUE(set.Add(items[0]));
    EXPECT_EQ(set.GetCount(), 1);
    for (int i = 1; i < kCapacity; ++i) {
        EXPECT_TRUE(set.Add(items[i]));
    }
    EXPECT_FALSE(set.Add(items[kCapacity]));
    // A full set refuses new items only; adding a present one needs no room and still succeeds.
    EXPECT_TRUE(set.Add(items[5])) << "already in a full set";
    EXPECT_TRUE(set.Contains(items[kCapacity - 1]));
    EXPECT_FALSE(set.Contains(items[kCapacity]));
    set.Clear();
    EXPECT_FALSE(set.Contains(items[0]));
}

TEST(OcfSelectableSet, WithoutSetsSelectSleepsTheTimeoutOrReturnsAtOnce)
{
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(OcfSelectableSet::Select(nullptr, nullptr, nullptr, 250, false), 0);
    EXPECT_GE(MillisecondsSince(start), 250);
    const Clock::time_point again = Clock::now();
    OcfSelectableSet empty;
    // An empty set is treated like no set, and a negative timeout then returns at once instead of
    // sleeping without end.
    EXPECT_EQ(OcfSelectableSet::Select(&empty, nullptr, nullptr, -1, false), 0);
    EXPECT_LT(MillisecondsSince(again), 100);
}

TEST(OcfSelectableSet, TimeoutEmptiesEverySet)
{
    PipeSelectable quiet;
    OcfSelectableSet read;
    OcfSelectableSet error;
    read.Add(quiet);
    error.Add(quiet);
    // The pipe stays silent, so emptying the sets is what tells a caller that looks only at
    // Contains that nothing is ready.
    EXPECT_EQ(OcfSelectableSet::Select(&read, nullptr, &error, 30, false), 0);
    EXPECT_EQ(read.GetCount(), 0);
    EXPECT_EQ(error.GetCount(), 0);
}

TEST(OcfSelectableSet, ReadyMembersStayInOrderOthersGo)
{
    PipeSelectable a;
    PipeSelectable b;
    PipeSelectable c;
    a.MakeReadable();
    c.MakeReadable();
    WriteEndSelectable writable(b);
    OcfSelectableSet read;
    read.Add(a);
    read.Add(b);
    read.Add(c);
    OcfSelectableSet write;
    write.Add(writable);
    write.Add(b);  // a read end is never writable
    // The result sums over the sets: a and c are readable and one write end is writable, which
    // makes 3.
    EXPECT_EQ(OcfSelectableSet::Select(&read, &write, nullptr, 1000, false), 3);
    EXPECT_EQ(read.GetCount(), 2);
    EXPECT_TRUE(read.Contains(a));
    EXPECT_FALSE(read.Contains(b));
    EXPECT_TRUE(read.Contains(c));
    EXPECT_EQ(write.GetCount(), 1);
    EXPECT_TRUE(write.Contains(writable));
}

TEST(OcfSelectableSet, BufferedTlsDataCountsAsReadyAtOnce)
{
    PipeSelectable tls;
    // No byte is written to this pipe, so the flag alone can make the member ready.
    tls.pending.store(true);
    OcfSelectableSet read;
    read.Add(tls);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(OcfSelectableSet::Select(&read, nullptr, nullptr, -1, false), 1)
        << "no descriptor is ready, yet the wait ends at once";
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_TRUE(read.Contains(tls));
}

TEST(OcfSelectableSet, BufferedMemberStaysAndWriteSetUsesTheRemainingCount)
{
    PipeSelectable tls;
    PipeSelectable ready;
    tls.pending.store(true);
    ready.MakeReadable();
    WriteEndSelectable writable(ready);
    OcfSelectableSet read;
    read.Add(tls);
    read.Add(ready);
    OcfSelectableSet write;
    write.Add(writable);
    // Three members are ready for different reasons: one by its pending flag, one by a byte in its
    // pipe and one by room for writing. Counting the flagged member must not use up the share of
    // the write set.
    EXPECT_EQ(OcfSelectableSet::Select(&read, &write, nullptr, 1000, false), 3);
    EXPECT_EQ(read.GetCount(), 2);
    EXPECT_TRUE(write.Contains(writable));
}

TEST(OcfSelectableSet, DescriptorsBeyondTheSetLimitAreRefusedNotWritten)
{
    PipeSelectable ready;
    ready.MakeReadable();
    // An fd_set has room for descriptors 0 to FD_SETSIZE - 1, so this is the first number past it;
    // setting its bit would write outside the set.
    FixedDescriptor tooHigh(FD_SETSIZE);
    FixedDescriptor negative(-1);
    OcfSelectableSet read;
    read.Add(tooHigh);
    // Placed between the two refused members, so skipping one must neither end the scan nor cost
    // the valid member its place.
    read.Add(ready);
    read.Add(negative);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OcfSelectableSet::Select(&read, nullptr, nullptr, 1000, false), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Descriptor 1024 cannot be waited on"), std::string::npos) << log;
    EXPECT_NE(log.find("Descriptor -1 cannot be waited on"), std::string::npos) << log;
    EXPECT_EQ(read.GetCount(), 1);
    EXPECT_TRUE(read.Contains(ready));
}

TEST(OcfSelectableSet, FailedSelectIsLoggedAndEmptiesEverySet)
{
    // A descriptor just closed: the OS refuses to wait on it. Capturing
    // opens a file, so it starts first and cannot take the number again.
    testing::internal::CaptureStdout();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]);
    close(ends[0]);
    FixedDescriptor closed(ends[0]);
    OcfSelectableSet read;
    OcfSelectableSet write;
    read.Add(closed);
    write.Add(closed);
    // The sets are emptied on failure too, so a caller that ignores the -1 does not take stale
    // members for ready ones.
    EXPECT_EQ(OcfSelectableSet::Select(&read, &write, nullptr, 100, false), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error:./Selection/OcfSelectableSet("),
              std::string::npos);
    EXPECT_EQ(read.GetCount(), 0);
    EXPECT_EQ(write.GetCount(), 0);
}

// The writer only ever raises the value, so the reader may see repeats or gaps but no step back.
// The exact value is checked after the join, when no store is outstanding.
TEST(ConnectedControllers, CountIsSharedAcrossThreads)
{
    StoreNumberOfConnectedControllers(0);
    std::thread writer([] {
        for (uint16_t i = 1; i <= 1000; ++i) {
            StoreNumberOfConnectedControllers(i);
        }
    });
    uint16_t last = 0;
    for (int i = 0; i < 1000; ++i) {
        const uint16_t seen = RetrieveNumberOfConnectedControllers();
        EXPECT_GE(seen, last);
        last = seen;
    }
    writer.join();
    EXPECT_EQ(RetrieveNumberOfConnectedControllers(), 1000);
    // The count is process-wide, so it is put back to 0 for whatever runs next.
    StoreNumberOfConnectedControllers(0);
}

}  // namespace
