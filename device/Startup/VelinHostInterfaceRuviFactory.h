#ifndef DEVICE_VELINHOSTINTERFACERUVIFACTORY_H
#define DEVICE_VELINHOSTINTERFACERUVIFACTORY_H

#include "VelinHostInterfaceFactory.h"

// The device daemon's product objects: the Linux ones and, in addition, the
// routing bridge to the local ruvid.
class VelinHostInterfaceRuviFactory : public VelinHostInterfaceLinuxFactory
{
public:
    IVelinRuvi* CreateRuviObject(uint32_t interfaceIndex) const override;
};

#endif
