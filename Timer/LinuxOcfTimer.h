#ifndef OCA_LINUXOCFTIMER_H
#define OCA_LINUXOCFTIMER_H

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "IOcfTimer.h"

// A one-shot or periodic timer on the monotonic clock. Each initialised timer
// has a worker thread that waits for the next expiry and calls the elapse
// target on it; expiries of one timer never overlap (a periodic timer whose
// target outlasts the period skips the expiries it missed).
//
// Stop, Terminate and the destructor wait for a call already under way, so
// once they return the target is never called again and may go away. Do not
// call them while holding a lock that the target takes. They may also be
// called from inside the target itself; the worker then ends after the call.
class LinuxOcfTimer : public IOcfTimer
{
public:
    LinuxOcfTimer() = default;
    ~LinuxOcfTimer() override;

    bool Initialize(bool periodic, uint32_t ms, IOcfTimerElapse& elapse) override;
    void Terminate() override;
    bool Start(void* context) override;
    bool Stop() override;
    // Expiries arrive on the worker thread: nothing to do per main-loop pass.
    void Run() override {}
    bool IsRunning() const override;

private:
    struct State;
    static void Worker(std::shared_ptr<State> state);
    void ReapRetiredWorkers();

    // Guards the members below; never held while waiting for a worker.
    mutable std::mutex m_mutex;
    std::shared_ptr<State> m_state;
    std::thread m_worker;
    // Workers stopped from inside their own target, joined later from another thread.
    std::vector<std::thread> m_retired;
};

#endif
