/*
 * Supplies tick counts and an interruptible sleep. Ticks come from the installed source or,
 * without one, from IOcfTimer, and a ZeroConfPass reports the start and end of its scope to that
 * source. A ZeroConfWakeup ends a Sleep early through an eventfd, which stays readable from Signal
 * until Clear.
 */
#include "ZeroConfTickSource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "IOcfTimer.h"

namespace {

std::atomic<const IZeroConfTickSource*> g_tickSource{nullptr};

}  // namespace

void ZeroConfSetTickSource(const IZeroConfTickSource* source)
{
    g_tickSource.store(source);
}

uint32_t ZeroConfGetTickCount()
{
    const IZeroConfTickSource* source = g_tickSource.load();
    return source != nullptr ? source->GetTickCount() : IOcfTimer::GetTimerTickCount();
}

// The source is the one installed when the pass began: sources change only
// while no worker runs.
ZeroConfPass::ZeroConfPass(const char* worker) : m_source(g_tickSource.load())
{
    if (m_source != nullptr) {
        m_source->PassBegins(worker);
    }
}

ZeroConfPass::~ZeroConfPass()
{
    if (m_source != nullptr) {
        m_source->PassEnds();
    }
}

ZeroConfWakeup::ZeroConfWakeup() : m_descriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ZeroConfWakeup::~ZeroConfWakeup()
{
    if (m_descriptor >= 0) {
        close(m_descriptor);
    }
}

void ZeroConfWakeup::Signal()
{
    if (m_descriptor >= 0) {
        const uint64_t one = 1;
        // A full counter is readable already, so a failed write loses nothing.
        (void)!write(m_descriptor, &one, sizeof one);
    }
}

// One read takes the whole count and resets it to zero, so three Signals need one Clear; with none
// pending the non-blocking read fails at once.
void ZeroConfWakeup::Clear()
{
    if (m_descriptor >= 0) {
        uint64_t value = 0;
        (void)!read(m_descriptor, &value, sizeof value);
    }
}

// Returns true when signalled, without consuming the signal: until Clear runs, the next Sleep
// returns at once.
bool ZeroConfWakeup::Sleep(uint32_t ms)
{
    if (m_descriptor < 0) {
        usleep(ms * 1000U);
        return false;
    }
    struct pollfd entry = {m_descriptor, POLLIN, 0};
    int result = poll(&entry, 1, static_cast<int>(ms));
    // Each retry after an interrupted poll waits the full ms again.
    while (result < 0 && errno == EINTR) {
        result = poll(&entry, 1, static_cast<int>(ms));
    }
    return result > 0;
}
