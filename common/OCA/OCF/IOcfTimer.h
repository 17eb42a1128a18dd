#ifndef OCA_IOCFTIMER_H
#define OCA_IOCFTIMER_H

#include <cstdint>

// A one-shot or periodic timer whose expiries call an elapse target. Once Stop
// or Terminate has returned the target is never called again.
class IOcfTimer
{
public:
    class IOcfTimerElapse
    {
    public:
        virtual ~IOcfTimerElapse() = default;
        // Called at each expiry with the context given to Start.
        virtual void OnTimerElapse(void* context) = 0;
    };

    IOcfTimer() = default;
    IOcfTimer(const IOcfTimer&) = delete;
    IOcfTimer& operator=(const IOcfTimer&) = delete;
    virtual ~IOcfTimer() = default;

    virtual bool Initialize(bool periodic, uint32_t ms, IOcfTimerElapse& elapse) = 0;
    virtual void Terminate() = 0;
    virtual bool Start(void* context) = 0;
    virtual bool Stop() = 0;
    virtual void Run() = 0;
    virtual bool IsRunning() const = 0;

    // Monotonic milliseconds, wrapping after about 49.7 days: compare
    // differences modulo 2^32. 0 when the clock cannot be read.
    static uint32_t GetTimerTickCount();

    // The one seam for time in the daemons' supervision: tests install a
    // source they drive, so waits of seconds or minutes pass without
    // sleeping. Null restores the monotonic clock.
    using TickSource = uint32_t (*)();
    static void SetTickSource(TickSource source);
};

#endif
