#include "Ocp1HostInterfaceLinuxFactory.h"

#include <new>

#include "LinuxOcp1Network.h"
#include "LinuxOcp1Socket.h"

IOcp1Socket* Ocp1HostInterfaceLinuxFactory::CreateSocket() const
{
    return new (std::nothrow) LinuxOcp1Socket();
}

IOcp1Service* Ocp1HostInterfaceLinuxFactory::CreateRegistrationService() const
{
    return nullptr;
}

IOcp1ServiceBrowser* Ocp1HostInterfaceLinuxFactory::CreateServiceBrowser(uint16_t) const
{
    return nullptr;
}

IOcp1Network* Ocp1HostInterfaceLinuxFactory::CreateNetworkObject() const
{
    return new (std::nothrow) LinuxOcp1Network();
}
