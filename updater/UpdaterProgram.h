#ifndef UPDATER_UPDATERPROGRAM_H
#define UPDATER_UPDATERPROGRAM_H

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

// The whole program after the argument check and the fork: wait for the
// daemon, arm the watchdog, stop DHCP, then passes of the reduced device
// until one installation succeeded or a stop signal arrived. The exit status.
int RunUpdaterPasses(const UpdaterArguments& arguments, UpdaterSettings settings,
                     const Ocp1HostInterfaceFactory& factory);

#endif
