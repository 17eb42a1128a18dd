#ifndef DEVICE_DEVICEVERSION_H
#define DEVICE_DEVICEVERSION_H

#include <cstdint>

// The version of the device software (component 7, "HostProcessor"): the
// device daemon and the updater report it, and the package RuviDevice is
// built with it (cmake/RuviPackaging.cmake reads these three lines), so that
// what the device reports and what rpm holds for it agree.
inline constexpr uint32_t kDeviceVersionMajor = 4;
inline constexpr uint32_t kDeviceVersionMinor = 40;
inline constexpr uint32_t kDeviceVersionBuild = 4005;

#endif
