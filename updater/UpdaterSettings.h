#ifndef UPDATER_UPDATERSETTINGS_H
#define UPDATER_UPDATERSETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "FirmwareSettings.h"

// Where the updater finds the host's programs and paths. The defaults are
// the appliance's; the device daemon hands over its own through the
// environment (UpdaterEnvironment.h), and tests can set them the same way.
struct UpdaterSettings
{
    std::string configFile;
    bool secureOnly = false;
    uint16_t plainPort = 9470;
    uint16_t securePort = 9471;
    // Root-only; the package is written here under kPackageFileName.
    std::string uploadDirectory = FirmwareSettings().uploadDirectory;
    uint64_t maxPackageSize = FirmwareSettings().maxUploadSize;
    std::vector<std::string> rpmCommand = FirmwareSettings().rpmCommand;
    std::vector<std::string> svcCommand = FirmwareSettings().svcCommand;
    uint32_t queryTimeoutMs = 60000;
    uint32_t installTimeoutMs = 900000;
    uint32_t svcTimeoutMs = 20000;
    std::string dhcpServiceDirectory = "/service/dhcp/";
    std::string deviceServiceDirectory = "/service/RuviDevice";
    std::string watchdogPath = "/dev/watchdog";
    std::string mdnsPidFile = FirmwareSettings().mdnsPidFile;
    std::string procDirectory = "/proc";
    // A controller that sends nothing for this long loses the connection.
    uint32_t idleTimeoutMs = 60000;
    // Without the DNS-SD advertisement (hosts without a responder).
    bool advertise = true;
    // 1 s between looks at the daemon's process.
    uint32_t daemonPollMs = 1000;
};

inline constexpr const char* kPackageFileName = "RuviDevice.rpm";

// The defaults with what RUVI_UPDATER_* variables of the environment set.
UpdaterSettings UpdaterSettingsFromEnvironment();

#endif
