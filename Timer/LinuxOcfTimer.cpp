/*
 * Calls a target after a delay, once or periodically, from a worker thread that Initialize
 * creates. Start only arms the shared state and wakes the worker; Stop ends the worker and drops
 * the state, so another Start needs a new Initialize. m_mutex guards the timer's members and the
 * state's own mutex guards its fields. The worker holds neither while the target runs, so a target
 * can call Start or Stop on its own timer. A worker cannot join itself, so such a Stop parks it in
 * m_retired to be joined later.
 */
#include "LinuxOcfTimer.h"

#include <chrono>
#include <condition_variable>
#include <system_error>

#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourcePath = "./Timer/LinuxOcfTimer";

using Clock = std::chrono::steady_clock;

}  // namespace

// What the worker shares with the timer object; it outlives the object while
// a worker stopped from inside its own target finishes that call.
struct LinuxOcfTimer::State
{
    std::mutex mutex;
    std::condition_variable wake;
    // Set by Stop and never cleared; a new Initialize makes a new State.
    bool quit = false;
    bool armed = false;
    Clock::time_point due;
    std::chrono::milliseconds period{0};
    bool periodic = false;
    // Not owned. Stop clears it together with setting quit, so a worker that finds quit false also
    // has a target.
    IOcfTimerElapse* target = nullptr;
    void* context = nullptr;
};

LinuxOcfTimer::~LinuxOcfTimer()
{
    Terminate();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::thread& worker : m_retired) {
        if (worker.get_id() == std::this_thread::get_id()) {
            // Deleted from inside its own target: the worker touches only its
            // shared state from here on and ends after the call returns.
            worker.detach();
        }
        else {
            worker.join();
        }
    }
    m_retired.clear();
}

bool LinuxOcfTimer::Initialize(bool periodic, uint32_t ms, IOcfTimerElapse& elapse)
{
    // Runs before ms is checked, so a refused Initialize still ends the earlier timer.
    Terminate();
    if (ms == 0) {
        return false;
    }
    auto state = std::make_shared<State>();
    state->period = std::chrono::milliseconds(ms);
    state->periodic = periodic;
    state->target = &elapse;
    std::thread worker;
    try {
        worker = std::thread(&LinuxOcfTimer::Worker, state);
    }
    catch (const std::system_error& error) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Creating the timer failed, errorcode=%d", error.code().value());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = std::move(state);
    m_worker = std::move(worker);
    return true;
}

bool LinuxOcfTimer::Start(void* context)
{
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy keeps the state alive if a Stop on another thread drops it meanwhile.
        state = m_state;
    }
    if (state == nullptr) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath,
                                                  __LINE__, "Trying to start an uninitialized timer");
        return false;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->context = context;
    state->armed = true;
    // Starting an armed timer moves its expiry to a full period from now.
    state->due = Clock::now() + state->period;
    state->wake.notify_all();
    return true;
}

bool LinuxOcfTimer::Stop()
{
    std::shared_ptr<State> state;
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // State and worker are moved out under one lock, so that two Stop calls cannot join the
        // same thread.
        state = std::move(m_state);
        m_state.reset();
        worker = std::move(m_worker);
    }
    if (state != nullptr) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->quit = true;
        state->armed = false;
        state->target = nullptr;
        state->wake.notify_all();
    }
    // The join waits for the target, so the caller must not hold a lock that the target needs.
    // m_mutex is free here for the same reason.
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_retired.push_back(std::move(worker));
        }
        else {
            // Waits for a call under way, so none can follow this return.
            worker.join();
        }
    }
    ReapRetiredWorkers();
    return true;
}

void LinuxOcfTimer::Terminate()
{
    Stop();
}

bool LinuxOcfTimer::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // True from a successful Initialize until Stop, whether or not the timer is armed.
    return m_state != nullptr;
}

void LinuxOcfTimer::ReapRetiredWorkers()
{
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            if (it->get_id() != std::this_thread::get_id()) {
                finished.push_back(std::move(*it));
                it = m_retired.erase(it);
            }
            else {
                ++it;
            }
        }
    }
    // Joined without m_mutex, which a target still finishing its call may need.
    for (std::thread& worker : finished) {
        worker.join();
    }
}

void LinuxOcfTimer::Worker(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->quit) {
        if (!state->armed) {
            state->wake.wait(lock);
            continue;
        }
        if (state->wake.wait_until(lock, state->due) != std::cv_status::timeout && Clock::now() < state->due) {
            // Woken early: re-armed, stopped or spurious; look again.
            continue;
        }
        // The state may have changed while the lock was being taken back after the timeout: a
        // Start may have moved due, or a Stop set quit.
        if (state->quit || !state->armed || Clock::now() < state->due) {
            continue;
        }
        IOcfTimerElapse* target = state->target;
        void* context = state->context;
        if (state->periodic) {
            // Keep the grid of T + n * period; expiries already missed are skipped.
            const Clock::time_point now = Clock::now();
            // With a period of 100, the call at T+100 moves due to T+200. If that call lasts until
            // T+350, the next one runs at once and moves due to T+400; the expiry at T+300 is
            // dropped.
            do {
                state->due += state->period;
            } while (state->due <= now);
        }
        else {
            // Disarmed before the call, so that a Start from inside the target is not undone.
            state->armed = false;
        }
        lock.unlock();
        target->OnTimerElapse(context);
        lock.lock();
    }
}
