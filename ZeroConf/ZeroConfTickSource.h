// The clock of the long waits of the DNS-SD registrations and browsers (60 to
// 90 s renewals, 20 s resolve time-outs). Real programs use the monotonic
// millisecond clock; tests install a source they move themselves so that no
// test waits for minutes. Short pauses (a pass's 1 s wait) stay real.
#ifndef OCA_ZEROCONFTICKSOURCE_H
#define OCA_ZEROCONFTICKSOURCE_H

#include <chrono>
#include <cstdint>

class IZeroConfTickSource
{
public:
    virtual ~IZeroConfTickSource() = default;
    // Milliseconds that wrap modulo 2^32, like IOcfTimer::GetTimerTickCount.
    virtual uint32_t GetTickCount() const = 0;
};

// Null restores the real clock. Install before the threads that read it start
// and remove after they ended; the source must outlive its use.
void ZeroConfSetTickSource(const IZeroConfTickSource* source);
uint32_t ZeroConfGetTickCount();

// Whether at least ms milliseconds passed since mark; the unsigned 32-bit
// difference makes the wrap of the tick count harmless.
inline bool ZeroConfElapsed(uint32_t mark, uint32_t ms)
{
    return static_cast<uint32_t>(ZeroConfGetTickCount() - mark) >= ms;
}

// A short real wait made of several polls (the answers to one query): the
// whole of it ends on time however often the descriptor turns readable.
class ZeroConfShortWait
{
public:
    explicit ZeroConfShortWait(uint32_t ms) : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}

    // Milliseconds left, 0 once the wait is over.
    uint32_t Left() const
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
    }

private:
    std::chrono::steady_clock::time_point m_end;
};

// A descriptor that a thread's waits include so that its owner can end a wait
// at once: Signal makes it readable until Clear.
class ZeroConfWakeup
{
public:
    ZeroConfWakeup();
    ~ZeroConfWakeup();
    ZeroConfWakeup(const ZeroConfWakeup&) = delete;
    ZeroConfWakeup& operator=(const ZeroConfWakeup&) = delete;

    bool IsValid() const { return m_descriptor >= 0; }
    int Descriptor() const { return m_descriptor; }
    void Signal();
    void Clear();
    // Waits up to ms for the wake-up; true when it was signalled.
    bool Sleep(uint32_t ms);

private:
    int m_descriptor = -1;
};

#endif
