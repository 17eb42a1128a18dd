#ifndef OCA_OCP1HOSTINTERFACEFACTORY_H
#define OCA_OCP1HOSTINTERFACEFACTORY_H

#include <cstdint>

class IOcp1Socket;
class IOcp1Service;
class IOcp1ServiceBrowser;
class IOcp1Network;

// Makes the OCP.1 side's host objects. Each operation returns a new object
// that the caller owns, or null when none can be made.
class Ocp1HostInterfaceFactory
{
public:
    Ocp1HostInterfaceFactory() = default;
    Ocp1HostInterfaceFactory(const Ocp1HostInterfaceFactory&) = delete;
    Ocp1HostInterfaceFactory& operator=(const Ocp1HostInterfaceFactory&) = delete;
    virtual ~Ocp1HostInterfaceFactory() = default;

    virtual IOcp1Socket* CreateSocket() const = 0;
    virtual IOcp1Service* CreateRegistrationService() const = 0;
    // services: the room the browser reserves in its service lists.
    virtual IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t services) const = 0;
    virtual IOcp1Network* CreateNetworkObject() const = 0;
};

#endif
