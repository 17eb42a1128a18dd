#ifndef OCA_OCP1HOSTINTERFACELINUXFACTORY_H
#define OCA_OCP1HOSTINTERFACELINUXFACTORY_H

#include "Ocp1HostInterfaceFactory.h"

// The Linux host objects of the OCP.1 side. It has no state; the start-up
// code owns it and keeps it alive until after Ocp1HostInterface::Terminate.
// The DNS-SD registration services and browsers come from ZeroConf/.
class Ocp1HostInterfaceLinuxFactory : public Ocp1HostInterfaceFactory
{
public:
    IOcp1Socket* CreateSocket() const override;
    IOcp1Service* CreateRegistrationService() const override;
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t services) const override;
    IOcp1Network* CreateNetworkObject() const override;
};

#endif
