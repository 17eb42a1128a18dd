#ifndef OCA_OCADEVICEBUILDER_H
#define OCA_OCADEVICEBUILDER_H

#include <cstdint>

#include "OcaBuilder.h"

// Makes the standard managers every device of this system has (device,
// security, subscription and network manager) and the root block; a device
// adds its firmware manager and whatever else it owns.
class OcaDeviceBuilder : public OcaBuilder
{
public:
    bool BuildDeviceManager() override;
    bool BuildSecurityManager(bool allowSecure) override;
    bool BuildSubscriptionManager(uint16_t nrEvents) override;
    bool BuildNetworkManager() override;
    bool BuildRootBlock() override;
    bool DestroyRootBlock() override;
    bool DestroyNetworkManager() override;
    bool DestroySubscriptionManager() override;
    bool DestroySecurityManager() override;
    bool DestroyDeviceManager() override;
};

#endif
