#ifndef OCA_OCFHOSTINTERFACEOSLINUX_H
#define OCA_OCFHOSTINTERFACEOSLINUX_H

#include <cstdint>
#include <ctime>

// The machine restart behind a seam, so that tests can check the soft reset
// without restarting the machine they run on.
class ISystemRestart
{
public:
    virtual ~ISystemRestart() = default;
    // Flushes the file systems.
    virtual void Sync() = 0;
    // Restarts the machine; returns only on failure, with the OS error number.
    virtual int Reboot() = 0;
};

// The real restart: sync and reboot(RB_AUTOBOOT).
class LinuxSystemRestart : public ISystemRestart
{
public:
    void Sync() override;
    int Reboot() override;
};

// Installs the restart used by HostInterfaceSoftReset; null restores the real one.
void SetSystemRestart(ISystemRestart* restart);

// Flushes the file systems and restarts the machine; returns -1 after logging
// when the restart was refused.
int32_t HostInterfaceSoftReset();

// The tick count of a monotonic clock reading: milliseconds truncated to 32 bits.
uint32_t TickCountFromTimespec(const struct timespec& time);

#endif
