/*
 * Exercises ObjectPool through a subclass that counts object creations, destructions and lock
 * calls, so a test can compare those counts with what the pool hands out. With a capacity above
 * zero the objects are made in Initialize and reused; with capacity zero RetrieveObject makes one
 * and ReturnObject destroys it. Apart from the death test, Initialize comes first and Teardown
 * last, while the pool is still in scope, since the hooks are virtual members of the subclass.
 * Items carry their creation number, which is how the tests tell the order of handing out and
 * destroying.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ObjectPool.h"

namespace {

struct Item
{
    explicit Item(int number) : number(number) {}
    int number;
};

// Records every hook call; CreateObject fails from the given call on.
class RecordingPool : public ObjectPool<Item>
{
public:
    // failFrom is compared with the number of items already made: -1 lets every creation through,
    // 0 fails the first one, 1 fails after one item.
    RecordingPool(uint16_t capacity, int failFrom = -1, bool withMutex = true)
        : ObjectPool<Item>(capacity), m_failFrom(failFrom), m_withMutex(withMutex)
    {
    }

    std::vector<int> destroyed;
    int created = 0;
    int mutexesDestroyed = 0;
    int takes = 0;
    int releases = 0;

protected:
    Item* CreateObject() override
    {
        // With failFrom 1 the first call finds created at 0 and makes item 1, the second finds 1
        // and gets null. A failure leaves created as it is, so later calls fail too.
        if (m_failFrom >= 0 && created >= m_failFrom) {
            return nullptr;
        }
        return new Item(++created);
    }
    void DestroyObject(Item* item) override
    {
        // The number has to be noted before the delete, as the item is gone afterwards.
        destroyed.push_back(item->number);
        delete item;
    }
    IOcfMutex* CreateMutex() override { return m_withMutex ? new CountingMutex(*this) : nullptr; }
    void DestroyMutex(IOcfMutex* mutex) override
    {
        ++mutexesDestroyed;
        delete mutex;
    }

private:
    // Counts calls without excluding anyone, which is enough for tests on one thread. It writes
    // into the pool it refers to, so it must not outlive that pool.
    class CountingMutex : public IOcfMutex
    {
    public:
        explicit CountingMutex(RecordingPool& pool) : m_pool(pool) {}
        bool Take() override
        {
            ++m_pool.takes;
            return true;
        }
        void Release() override { ++m_pool.releases; }

    private:
        RecordingPool& m_pool;
    };

    int m_failFrom;
    bool m_withMutex;
};

TEST(ObjectPoolPreallocated, HandsOutItsObjectsLastInFirstOutThenNone)
{
    RecordingPool pool(3);
    pool.Initialize();
    EXPECT_EQ(pool.created, 3);
    EXPECT_EQ(pool.GetAvailableCount(), 3);

    Item* first = pool.RetrieveObject();
    Item* second = pool.RetrieveObject();
    Item* third = pool.RetrieveObject();
    ASSERT_NE(third, nullptr);
    // Initialize made items 1, 2 and 3 in that order, so 3 was stored last and comes out first.
    EXPECT_EQ(first->number, 3);
    EXPECT_EQ(second->number, 2);
    EXPECT_EQ(third->number, 1);
    EXPECT_EQ(pool.RetrieveObject(), nullptr);

    pool.ReturnObject(second);
    EXPECT_EQ(pool.RetrieveObject(), second);
    EXPECT_EQ(pool.created, 3) << "a preallocated pool never makes more objects";

    // Going back as 3, 2, 1 leaves item 1 on top, and Teardown works from the top down.
    pool.ReturnObject(first);
    pool.ReturnObject(second);
    pool.ReturnObject(third);
    pool.Teardown();
    EXPECT_EQ(pool.destroyed, (std::vector<int>{1, 2, 3})) << "the most recently held object goes first";
    EXPECT_EQ(pool.mutexesDestroyed, 1);
    // This includes the retrieve that found the pool empty: that path has to release the mutex as
    // well.
    EXPECT_EQ(pool.takes, pool.releases);
}

TEST(ObjectPoolPreallocated, FailedCreationLowersTheCapacity)
{
    // Four items are asked for and only the first creation succeeds, so the capacity has to drop
    // from 4 to 1.
    RecordingPool pool(4, 1);
    pool.Initialize();
    EXPECT_EQ(pool.GetCapacity(), 1);
    EXPECT_EQ(pool.GetAvailableCount(), 1);
    Item* only = pool.RetrieveObject();
    EXPECT_NE(only, nullptr);
    EXPECT_EQ(pool.RetrieveObject(), nullptr);
    pool.ReturnObject(only);
    pool.Teardown();
}

TEST(ObjectPoolPreallocated, TeardownLeavesObjectsStillOut)
{
    RecordingPool pool(2);
    pool.Initialize();
    // Item 2 is handed out, so Teardown finds only item 1. The holder still owns item 2 and
    // deletes it below.
    Item* out = pool.RetrieveObject();
    pool.Teardown();
    EXPECT_EQ(pool.destroyed, (std::vector<int>{1}));
    EXPECT_EQ(out->number, 2);
    delete out;
}

TEST(ObjectPoolOnDemand, CreatesOnRetrieveAndDestroysOnReturn)
{
    RecordingPool pool(0);
    pool.Initialize();
    EXPECT_EQ(pool.created, 0);
    Item* a = pool.RetrieveObject();
    Item* b = pool.RetrieveObject();
    EXPECT_EQ(pool.created, 2);
    EXPECT_EQ(pool.GetHandedOutCount(), 2);
    pool.ReturnObject(a);
    EXPECT_EQ(pool.destroyed, (std::vector<int>{1}));
    // The third item made, but only the second one out at the same time, since item 1 has gone
    // back: the high-water mark stays at 2.
    Item* c = pool.RetrieveObject();
    EXPECT_EQ(pool.GetHighWaterMark(), 2);
    pool.ReturnObject(b);
    pool.ReturnObject(c);
    EXPECT_EQ(pool.GetHandedOutCount(), 0);
    EXPECT_EQ(pool.destroyed, (std::vector<int>{1, 2, 3}));
    pool.Teardown();
    EXPECT_EQ(pool.mutexesDestroyed, 1);
}

TEST(ObjectPoolOnDemand, FailedCreationIsNotCounted)
{
    RecordingPool pool(0, 0);
    pool.Initialize();
    EXPECT_EQ(pool.RetrieveObject(), nullptr);
    EXPECT_EQ(pool.GetHandedOutCount(), 0);
    pool.Teardown();
}

TEST(ObjectPool, ReturningNullChangesNothing)
{
    for (uint16_t capacity : {0, 2}) {
        RecordingPool pool(capacity);
        pool.Initialize();
        // Taken after Initialize, so that only locking done by the null return itself would show.
        const int takes = pool.takes;
        pool.ReturnObject(nullptr);
        EXPECT_EQ(pool.takes, takes);
        EXPECT_EQ(pool.GetAvailableCount(), capacity);
        EXPECT_TRUE(pool.destroyed.empty());
        pool.Teardown();
    }
}

TEST(ObjectPool, WorksWithoutAMutex)
{
    RecordingPool pool(2, -1, false);
    pool.Initialize();
    Item* item = pool.RetrieveObject();
    ASSERT_NE(item, nullptr);
    pool.ReturnObject(item);
    pool.Teardown();
    // CreateMutex gave null, so there is nothing to pass to DestroyMutex.
    EXPECT_EQ(pool.mutexesDestroyed, 0);
    EXPECT_EQ(pool.destroyed.size(), 2u);
}

using ObjectPoolDeathTest = ::testing::Test;

TEST_F(ObjectPoolDeathTest, ReturningMoreThanWasTakenIsCaught)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the check is an assertion";
#else
    // The pool already holds its one item, so one more return exceeds what was retrieved. The
    // block runs in a child process, whose error output is matched against the text.
    EXPECT_DEATH(
        {
            RecordingPool pool(1);
            pool.Initialize();
            Item stranger(99);
            pool.ReturnObject(&stranger);
        },
        "more often than retrieved");
#endif
}

}  // namespace
