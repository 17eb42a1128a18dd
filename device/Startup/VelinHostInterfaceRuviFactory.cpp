#include "VelinHostInterfaceRuviFactory.h"

#include "VelinRuvi.h"

IVelinRuvi* VelinHostInterfaceRuviFactory::CreateRuviObject(uint32_t interfaceIndex) const
{
    // The bridge takes the process's default settings (its host scripts).
    return new VelinRuvi(interfaceIndex);
}
