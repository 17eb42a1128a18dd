#ifndef UPDATER_UPDATERPROGRAM_H
#define UPDATER_UPDATERPROGRAM_H

#include <cstdint>
#include <string>

#include "UpdaterSettings.h"

class Ocp1HostInterfaceFactory;

struct UpdaterArguments
{
    long daemonPid = 0;
    bool secureOnly = false;
    std::string configFile;
};

// Signed decimal as the daemon writes it; text that is no number reads as 0.
long ReadDecimal(const char* text);

// The start token, the daemon's process ID, the secure-only flag ("0" or
// "1") and the configuration file; further entries are ignored.
bool ParseUpdaterArguments(int argc, const char* const* argv, UpdaterArguments& arguments);

// Waits while the daemon's process exists, one look per poll interval.
void WaitForDaemon(long pid, const UpdaterSettings& settings);

// The waits between passes of the reduced device that fail before they
// listen: 1 s after the first such pass, doubling up to 30 s. Tests count
// them instead of sitting through minutes of them.
class IUpdaterRetryClock
{
public:
    virtual ~IUpdaterRetryClock() = default;
    // False when the passes should end instead (a stop was asked for).
    virtual bool Wait(uint32_t milliseconds) = 0;
};

// The program's own: waits fed in slices, woken by a stop.
class FedRetryClock : public IUpdaterRetryClock
{
public:
    bool Wait(uint32_t milliseconds) override;
};

// The whole program after the argument check and the fork: wait for the
// daemon, arm the watchdog, stop DHCP, then passes of the reduced device
// until one installation succeeded or a stop signal arrived. The exit status.
int RunUpdaterPasses(const UpdaterArguments& arguments, UpdaterSettings settings,
                     const Ocp1HostInterfaceFactory& factory, IUpdaterRetryClock& retryClock);

#endif
