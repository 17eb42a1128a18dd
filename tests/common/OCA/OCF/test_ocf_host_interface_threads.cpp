/*
 * Lets four threads retrieve and release mutexes at the same time, once with a pool on demand
 * (capacity 0) and once with three preallocated mutexes. The workers share a set of the mutexes
 * currently held, which exposes one handed out twice; the factory's live count and a final
 * draining of the pool expose a lost one.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "OcfHostInterface.h"
#include "fake_ocf_host.h"

namespace {

// Retrieves and releases mutexes from several threads at once and checks that
// no mutex is ever handed to two holders and none is lost.
void HammerTheMutexPool(OcfHostInterface& host, int threads, int rounds)
{
    // Protects the set and nothing else; the calls into the pool are made outside it, so the
    // workers really compete there.
    std::mutex heldGuard;
    std::set<IOcfMutex*> held;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                IOcfMutex* mutex = host.RetrieveMutex();
                // Four threads share three mutexes in the preallocated round, so null is an
                // ordinary answer and the turn is skipped.
                if (mutex == nullptr) {
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(heldGuard);
                    EXPECT_TRUE(held.insert(mutex).second) << "handed out twice";
                }
                {
                    std::lock_guard<std::mutex> lock(heldGuard);
                    // The entry must go before ReleaseMutex. After the release another worker may
                    // receive the same pointer at once, and its insert would report a false
                    // duplicate.
                    held.erase(mutex);
                }
                host.ReleaseMutex(mutex);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

TEST(OcfHostInterfaceThreads, PoolsServeSeveralThreadsAtOnce)
{
    for (uint16_t capacity : {0, 3}) {
        fake_ocf::Factory factory;
        OcfHostInterface* host = OcfHostInterface::GetInstance();
        ASSERT_TRUE(host->Initialize(factory, 0, 0, capacity, 0));
        const int liveBefore = factory.counters.liveMutexes;
        HammerTheMutexPool(*host, 4, 2000);
        EXPECT_EQ(factory.counters.liveMutexes, liveBefore) << "capacity " << capacity;
        if (capacity > 0) {
            std::vector<IOcfMutex*> all;
            // Retrieving until null ends only for a preallocated pool; on demand each call would
            // make another mutex, hence the check of the capacity.
            for (IOcfMutex* mutex = host->RetrieveMutex(); mutex != nullptr; mutex = host->RetrieveMutex()) {
                all.push_back(mutex);
            }
            EXPECT_EQ(all.size(), capacity) << "every mutex came back";
            for (IOcfMutex* mutex : all) {
                host->ReleaseMutex(mutex);
            }
        }
        // There is no fixture to clean up here, and the factory dies at the end of this round, so
        // the interface has to let go of it first.
        host->Terminate();
        OcfHostInterface::FreeInstance();
        EXPECT_EQ(factory.counters.liveMutexes, 0);
    }
}

}  // namespace
