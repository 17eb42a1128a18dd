#ifndef OCA_OCP1HOSTINTERFACERUVIFACTORY_H
#define OCA_OCP1HOSTINTERFACERUVIFACTORY_H

#include "Ocp1HostInterfaceLinuxFactory.h"

// The device daemon's OCP.1 host objects: the Linux ones, except that every
// registration service (and so every record a browser fills in) is the
// device's own RuviOcp1Service.
class Ocp1HostInterfaceRuviFactory : public Ocp1HostInterfaceLinuxFactory
{
public:
    IOcp1Service* CreateRegistrationService() const override;
};

#endif
