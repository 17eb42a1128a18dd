/*
 * Creates the Linux host objects with non-throwing new, so that Ocp1HostInterface and its pools
 * see a failed allocation as null, which they can test for, and not as an exception.
 */
#include "Ocp1HostInterfaceLinuxFactory.h"

#include <new>

#include "LinuxOcp1Network.h"
#include "LinuxOcp1Service.h"
#include "LinuxOcp1ServiceBrowser.h"
#include "LinuxOcp1Socket.h"

IOcp1Socket* Ocp1HostInterfaceLinuxFactory::CreateSocket() const
{
    return new (std::nothrow) LinuxOcp1Socket();
}

IOcp1Service* Ocp1HostInterfaceLinuxFactory::CreateRegistrationService() const
{
    return new (std::nothrow) LinuxOcp1Service();
}

IOcp1ServiceBrowser* Ocp1HostInterfaceLinuxFactory::CreateServiceBrowser(uint16_t services) const
{
    return new (std::nothrow) LinuxOcp1ServiceBrowser(services);
}

IOcp1Network* Ocp1HostInterfaceLinuxFactory::CreateNetworkObject() const
{
    return new (std::nothrow) LinuxOcp1Network();
}
