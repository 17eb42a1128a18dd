/*
 * Creates the device's own registration service, or returns null when memory is short.
 */
#include "Ocp1HostInterfaceRuviFactory.h"

#include <new>

#include "RuviOcp1Service.h"

IOcp1Service* Ocp1HostInterfaceRuviFactory::CreateRegistrationService() const
{
    return new (std::nothrow) RuviOcp1Service();
}
