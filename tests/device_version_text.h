// The device software's version (component 7) as RuviDevice and its updater
// print it when they start. Taken from the header that the programs and the
// RuviDevice package are built with, so that a new version changes no test.
#ifndef RUVI_TESTS_DEVICE_VERSION_TEXT_H
#define RUVI_TESTS_DEVICE_VERSION_TEXT_H

#include <cstdio>
#include <string>

#include "DeviceVersion.h"

namespace ruvi_test {

// The programs' own format, "%d.%02d.%04d": it pads minor and build, which
// the package's version (plain numbers joined by '.') does not.
inline std::string DeviceVersionText()
{
    char text[40];
    std::snprintf(text, sizeof text, "%u.%02u.%04u", static_cast<unsigned>(kDeviceVersionMajor),
                  static_cast<unsigned>(kDeviceVersionMinor), static_cast<unsigned>(kDeviceVersionBuild));
    return text;
}

}  // namespace ruvi_test

#endif
