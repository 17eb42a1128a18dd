/*
 * Carries out the soft reset through a replaceable restart object and turns clock readings into
 * 32-bit ticks. The reset uses the installed restart, or the real one when none is installed.
 */
#include "OcfHostInterfaceOSLinux.h"

#include <atomic>
#include <cerrno>
#include <sys/reboot.h>
#include <unistd.h>

#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourcePath = "OcfHostInterfaceOSLinux";

LinuxSystemRestart& RealRestart()
{
    static LinuxSystemRestart restart;
    return restart;
}

std::atomic<ISystemRestart*>& InstalledRestart()
{
    static std::atomic<ISystemRestart*> restart{nullptr};
    return restart;
}

}  // namespace

void LinuxSystemRestart::Sync()
{
    sync();
}

int LinuxSystemRestart::Reboot()
{
    if (reboot(RB_AUTOBOOT) != 0) {
        return errno;
    }
    return 0;
}

void SetSystemRestart(ISystemRestart* restart)
{
    InstalledRestart().store(restart);
}

int32_t HostInterfaceSoftReset()
{
    ISystemRestart* restart = InstalledRestart().load();
    if (restart == nullptr) {
        restart = &RealRestart();
    }
    // Comes first because reboot(2) does not sync: data not yet flushed would be lost.
    restart->Sync();
    const int error = restart->Reboot();
    // Reached whenever Reboot returns, even with 0, as a substitute restart may do.
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                              "Rebooting the system failed, errorcode=%d", error);
    return -1;
}

uint32_t TickCountFromTimespec(const struct timespec& time)
{
    // Computed in 64 bits and cut to 32: the wrap after about 49.7 days is
    // part of the contract, and callers compare differences modulo 2^32.
    const uint64_t ms = static_cast<uint64_t>(time.tv_sec) * 1000u + static_cast<uint64_t>(time.tv_nsec) / 1000000u;
    // For example, 4294967 s and 296 ms make exactly 2^32 ms, which gives tick 0.
    return static_cast<uint32_t>(ms);
}
