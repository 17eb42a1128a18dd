#ifndef OCA_VELINHOSTINTERFACEFACTORY_H
#define OCA_VELINHOSTINTERFACEFACTORY_H

#include <cstdint>

#include "IOcp1ServiceBrowser.h"
#include "IVelinNeighborDiscovery.h"
#include "IVelinOcp1Network.h"
#include "IVelinRuvi.h"
#include "IVelinZervaNode.h"

// Objects this platform never makes: their slots stay empty.
class IVelinBridge
{
public:
    virtual ~IVelinBridge() = default;
    virtual bool Initialize() = 0;
    virtual void Run() = 0;
};
class IVelinDiagnostics
{
public:
    virtual ~IVelinDiagnostics() = default;
};
class IVelinRstp
{
public:
    virtual ~IVelinRstp() = default;
};

// Makes the product family's host objects; each product returns a new object
// (owned by the caller) or null for one it does not have.
class VelinHostInterfaceFactory
{
public:
    VelinHostInterfaceFactory() = default;
    VelinHostInterfaceFactory(const VelinHostInterfaceFactory&) = delete;
    VelinHostInterfaceFactory& operator=(const VelinHostInterfaceFactory&) = delete;
    virtual ~VelinHostInterfaceFactory() = default;

    virtual IVelinRuvi* CreateRuviObject(uint32_t interfaceIndex) const = 0;
    virtual IVelinBridge* CreateBridgeObject(uint32_t interfaceIndex) const = 0;
    virtual IVelinDiagnostics* CreateDiagnosticsObject() const = 0;
    virtual IVelinZervaNode* CreateZervaNode() const = 0;
    virtual IVelinOcp1Network* CreateOcp1NetworkObject() const = 0;
    virtual IVelinRstp* CreateRstpObject() const = 0;
    virtual IVelinNeighborDiscovery* CreateNeighborDiscoveryObject() const = 0;
    virtual IOcp1ServiceBrowser* CreateServiceBrowser() const = 0;
};

// The Linux objects: the remote log sink, neighbour discovery over lldpd and
// the cross-subnet service browser. No state.
class VelinHostInterfaceLinuxFactory : public VelinHostInterfaceFactory
{
public:
    IVelinRuvi* CreateRuviObject(uint32_t interfaceIndex) const override;
    IVelinBridge* CreateBridgeObject(uint32_t interfaceIndex) const override;
    IVelinDiagnostics* CreateDiagnosticsObject() const override;
    IVelinZervaNode* CreateZervaNode() const override;
    IVelinOcp1Network* CreateOcp1NetworkObject() const override;
    IVelinRstp* CreateRstpObject() const override;
    IVelinNeighborDiscovery* CreateNeighborDiscoveryObject() const override;
    IOcp1ServiceBrowser* CreateServiceBrowser() const override;
};

#endif
