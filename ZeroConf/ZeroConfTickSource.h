// The clock of the long waits of the DNS-SD registrations and browsers (60 to
// 90 s renewals, 20 s resolve time-outs) and of the reconfirm server (its
// 30 s idle drop, its removal jobs' waits and linger). Real programs use the
// monotonic millisecond clock; tests install a source they move themselves so
// that no test waits for minutes. Short waits stay real: a pass's wait for
// input, the waits for answers within a pass, the host-name helper's resolve
// deadline and pause (that helper reads no ticks at all).
//
// A worker reads the clock several times in one pass and takes decisions in
// an order that holds only if the clock moves by no more than the pass takes
// (a keep-alive is due before the silence that follows it is). The real clock
// keeps that by itself; a source that jumps by seconds must not jump in the
// middle of a pass, so every worker that reads the clock marks its passes
// (ZeroConfPass): the registration service, both service browsers and the
// reconfirm server's connection helper, whose passes run its connections and
// its removal jobs. Such a source holds its jumps until no pass runs.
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
    // A pass of a worker begins and ends on the worker's thread; passes of
    // several workers may overlap, and none begins within another on one
    // thread. worker names the worker (a static string) for a test's messages.
    virtual void PassBegins(const char* worker) const { (void)worker; }
    virtual void PassEnds() const {}
};

// Null restores the real clock. Install before the threads that read it start
// and remove after they ended; the source must outlive its use.
void ZeroConfSetTickSource(const IZeroConfTickSource* source);
uint32_t ZeroConfGetTickCount();

// One pass of a worker, told to the installed source if there is one; the
// real clock takes no notice. A pass runs from the end of one of the worker's
// waits for input to the start of the next, and takes in the waits it makes
// on the way. The Velin browser's passes span its waits for the answers to
// its queries on purpose (up to LinuxVelinOcp1ServiceBrowser::kAnswerWaitMs
// each): what a pass stamped before such a wait is judged after it on the
// same time. The plain browser's passes take in its waits for the answers to
// its reconfirmation queries, a registration's its pause after a refused
// attempt; the reconfirm server's connection helper waits for nothing within
// a pass. A source that holds its jumps holds them through those waits too.
class ZeroConfPass
{
public:
    explicit ZeroConfPass(const char* worker);
    ~ZeroConfPass();
    ZeroConfPass(const ZeroConfPass&) = delete;
    ZeroConfPass& operator=(const ZeroConfPass&) = delete;

private:
    const IZeroConfTickSource* m_source;
};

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
