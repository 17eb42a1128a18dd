#ifndef DEVICE_RUVIDEVICEBUILDER_H
#define DEVICE_RUVIDEVICEBUILDER_H

#include "OcaDeviceBuilder.h"

// The device daemon's managers: the standard ones, its firmware manager with
// the update hand-over, a media clock manager and the device-time manager
// over the host's clock.
class RuviDeviceBuilder : public OcaDeviceBuilder
{
public:
    bool BuildFirmwareManager() override;
    bool BuildMediaClockManager() override;
    bool BuildDeviceTimeManager() override;
    bool DestroyFirmwareManager() override;
    bool DestroyMediaClockManager() override;
    bool DestroyDeviceTimeManager() override;
};

#endif
