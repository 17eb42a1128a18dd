#ifndef DEVICE_RUVIDEVICESETTINGS_H
#define DEVICE_RUVIDEVICESETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "FirmwareSettings.h"
#include "LinuxVelinNeighborDiscovery.h"
#include "VelinRuviHost.h"

// Where the device daemon finds the host it runs on. The defaults are the
// appliance's; a host without those paths (a sandbox, a test) names its own
// in a settings file of "key = value" lines ('#' starts a comment).
struct RuviDeviceSettings
{
    static constexpr const char* kDefaultSettingsFile = "/etc/ruvi/RuviDevice.conf";

    // The OCA configuration store (device name, keys); empty: the store's
    // own default name.
    std::string configurationFile;
    // How long start-up lets the host settle before the OCA objects are made.
    uint32_t settleMs = 20000;
    // Starts the mDNS responder through the service supervisor; run without
    // a shell. Empty: nothing is started.
    std::vector<std::string> mdnsStartCommand = {"/command/svc", "-u", "/service/mdnsd"};
    uint32_t mdnsStartAttempts = 50;
    std::string watchdogDevice = "/dev/watchdog";
    std::string factoryPskFile = "/etc/ruvi/factory-default-psk";
    // False: a device reset asked for by a controller is logged and refused
    // instead of restarting the machine (sandboxes and tests).
    bool machineRestart = true;
    VelinRuviSettings ruvi;
    FirmwareSettings firmware;
    // Of neighbour discovery only lldpd's control socket is a setting: the
    // appliance's lldpd by default; Debian's listens at /run/lldpd.socket.
    LinuxVelinNeighborDiscoverySettings neighborDiscovery;
};

// Reads a settings file over the defaults in settings. False with a one-line
// reason (file and line) when it cannot be read or a line is not understood;
// settings is then left as it was.
bool LoadRuviDeviceSettings(const std::string& path, RuviDeviceSettings& settings, std::string& error);

// The command line: RuviDevice [--settings FILE] [configuration file]. Without
// --settings the default settings file is read when it exists. False with a
// reason for an unknown option or a settings file that cannot be used.
bool ParseRuviDeviceCommandLine(const std::vector<std::string>& arguments, RuviDeviceSettings& settings,
                                std::string& error);

#endif
