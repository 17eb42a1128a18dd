/*
 * Creates the Linux implementations behind the host interface. Only the OCP.1 network, neighbour
 * discovery and service browser creators return an object, a new one on each call, of which the
 * factory keeps no pointer. The other creators return null, so callers must check before using the
 * result.
 */
#include "LinuxVelinNeighborDiscovery.h"
#include "LinuxVelinOcp1Network.h"
#include "LinuxVelinOcp1ServiceBrowser.h"
#include "VelinHostInterfaceFactory.h"

IVelinRuvi* VelinHostInterfaceLinuxFactory::CreateRuviObject(uint32_t) const
{
    return nullptr;
}

IVelinBridge* VelinHostInterfaceLinuxFactory::CreateBridgeObject(uint32_t) const
{
    return nullptr;
}

IVelinDiagnostics* VelinHostInterfaceLinuxFactory::CreateDiagnosticsObject() const
{
    return nullptr;
}

IVelinZervaNode* VelinHostInterfaceLinuxFactory::CreateZervaNode() const
{
    return nullptr;
}

IVelinOcp1Network* VelinHostInterfaceLinuxFactory::CreateOcp1NetworkObject() const
{
    return new LinuxVelinOcp1Network();
}

IVelinRstp* VelinHostInterfaceLinuxFactory::CreateRstpObject() const
{
    return nullptr;
}

IVelinNeighborDiscovery* VelinHostInterfaceLinuxFactory::CreateNeighborDiscoveryObject() const
{
    return new LinuxVelinNeighborDiscovery();
}

IOcp1ServiceBrowser* VelinHostInterfaceLinuxFactory::CreateServiceBrowser() const
{
    return new LinuxVelinOcp1ServiceBrowser(0);
}
