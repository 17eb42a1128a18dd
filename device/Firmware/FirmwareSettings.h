#ifndef DEVICE_FIRMWARESETTINGS_H
#define DEVICE_FIRMWARESETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

// Where the firmware manager finds the host's package manager, service
// supervisor and updater, and the bounds it keeps; the updater it hands over
// to is given the same (see UpdaterEnvironment.h). The defaults are the
// appliance's; hosts without those paths (and tests) install their own.
struct FirmwareSettings
{
    // Program and leading options of the package manager, run without a shell.
    std::vector<std::string> rpmCommand = {"/bin/rpm"};
    // Root-only (0700); created when missing. Uploads are written here and
    // nowhere else, so no other user can swap or read them.
    std::string uploadDirectory = "/var/lib/RuviDevice/update";
    uint64_t maxUploadSize = 256ull * 1024 * 1024;
    // Bounds of the package manager's runs; the watchdog is fed meanwhile.
    uint32_t queryTimeoutMs = 60000;
    uint32_t installTimeoutMs = 900000;
    // Program and leading options of the service supervisor's control tool.
    std::vector<std::string> svcCommand = {"/command/svc"};
    std::string serviceDirectory = "/service/RuviDevice/";
    uint32_t svcTimeoutMs = 20000;
    std::string updaterPath = "/usr/bin/RuviDeviceUpdater";
    // Not the firmware manager's own: handed to the updater with the rest,
    // so that it arms the daemon's watchdog and signals its mDNS responder.
    std::string watchdogDevice = "/dev/watchdog";
    std::string mdnsPidFile = "/var/run/mdnsd.pid";
};

#endif
