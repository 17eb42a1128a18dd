// The threads of the process, for tests that check that threads end.
#ifndef RUVI_TESTS_THREAD_COUNT_H
#define RUVI_TESTS_THREAD_COUNT_H

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace thread_count {

// A sanitizer runtime may start a thread of its own with the first thread the
// program makes: call WarmUpThreads before taking the count to compare with.
inline void WarmUpThreads()
{
    std::thread([] {}).join();
}

inline size_t ThreadCount()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// A joined thread can still be listed for a moment while the kernel releases
// it, and a loaded machine stretches that moment: wait for the count instead
// of sampling it once.
inline bool ThreadCountBecomes(size_t expected, std::chrono::milliseconds patience = std::chrono::seconds(30))
{
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (ThreadCount() != expected) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace thread_count

#endif
