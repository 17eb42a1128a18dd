// RuviDeviceUpdater: started by the device daemon in its own process to
// replace the device software; see UpdaterProgram.h.
#include <unistd.h>

#include <cstdio>

#include "Ocp1HostInterfaceLinuxFactory.h"
#include "ReducedDevice.h"
#include "UpdaterProgram.h"
#include "VelinRuvi.h"

int main(int argc, char** argv)
{
    std::printf("Started update of RuviDevice (updater version %d.%02d.%04d)\n", ReducedDevice::kVersionMajor,
                ReducedDevice::kVersionMinor, ReducedDevice::kVersionBuild);
    std::fflush(stdout);
    UpdaterArguments arguments;
    if (!ParseUpdaterArguments(argc, argv, arguments)) {
        std::printf("Incorrect use of the application\n");
        std::fflush(stdout);
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::printf("Failed to fork (%d)\n", static_cast<int>(child));
        std::fflush(stdout);
        return 1;
    }
    if (child > 0) {
        return 0;
    }
    // The daemon's supervisor sees its process end; the child goes on.
    static const Ocp1HostInterfaceLinuxFactory factory;
    const UpdaterSettings settings = UpdaterSettingsFromEnvironment();
    // The mDNS responder is signalled through the daemon's pid file.
    VelinRuviSettings ruvi = VelinRuvi::GetDefaultSettings();
    ruvi.mdnsPidFile = settings.mdnsPidFile;
    VelinRuvi::SetDefaultSettings(ruvi);
    FedRetryClock retryClock;
    return RunUpdaterPasses(arguments, settings, factory, retryClock);
}
