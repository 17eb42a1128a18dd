#ifndef DEVICE_UPDATERENVIRONMENT_H
#define DEVICE_UPDATERENVIRONMENT_H

#include <string>
#include <vector>

#include "FirmwareSettings.h"

// The device daemon hands its host settings to the updater through the
// environment of the exec: the updater's argument list is fixed (start token,
// process ID, secure-only flag, configuration store), and the settings file
// the daemon read is not among those arguments. Both sides use these names.
namespace updater_environment {
inline constexpr const char* kRpmCommand = "RUVI_UPDATER_RPM";
inline constexpr const char* kSvcCommand = "RUVI_UPDATER_SVC";
inline constexpr const char* kUploadDirectory = "RUVI_UPDATER_UPLOAD_DIR";
inline constexpr const char* kMaxPackageSize = "RUVI_UPDATER_MAX_PACKAGE_SIZE";
inline constexpr const char* kDeviceServiceDirectory = "RUVI_UPDATER_DEVICE_SERVICE";
inline constexpr const char* kWatchdogDevice = "RUVI_UPDATER_WATCHDOG";
inline constexpr const char* kMdnsPidFile = "RUVI_UPDATER_MDNSD_PID_FILE";
inline constexpr const char* kQueryTimeoutMs = "RUVI_UPDATER_QUERY_TIMEOUT_MS";
inline constexpr const char* kInstallTimeoutMs = "RUVI_UPDATER_INSTALL_TIMEOUT_MS";
inline constexpr const char* kSvcTimeoutMs = "RUVI_UPDATER_SVC_TIMEOUT_MS";
}  // namespace updater_environment

// The inherited environment (null-terminated "NAME=value" entries) with the
// variables above set from settings, replacing inherited ones of the same
// names; every other entry is kept as it is. False, with environment left
// empty, when a value cannot be carried: a command word with a blank (the
// updater splits commands at blanks) or an empty setting.
bool BuildUpdaterEnvironment(const FirmwareSettings& settings, const char* const* inherited,
                             std::vector<std::string>& environment);

#endif
