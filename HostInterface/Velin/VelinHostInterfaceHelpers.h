#ifndef OCA_VELINHOSTINTERFACEHELPERS_H
#define OCA_VELINHOSTINTERFACEHELPERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "IVelinNeighborDiscovery.h"
#include "IVelinRuvi.h"
#include "OcfHostInterfaceEventHelper.h"

// The glue between the platform event queue and the product family's
// notification handlers: each helper registers one delegate for its event
// ids, and the delegate decodes the payload on the main thread and calls the
// one registered handler. Main thread only.

class VelinRuviHelper
{
public:
    class IVelinRuviNotificationEventHandler
    {
    public:
        virtual ~IVelinRuviNotificationEventHandler() = default;
        virtual void OnMemoryUtilization(uint8_t memoryUtilization) = 0;
        virtual void OnDNSUtilization(uint32_t dnsUtilization) = 0;
        virtual void OnNodeNameInformationChanged(const std::string& nodeName, const std::string& dnsServer,
                                                  const std::string& dnsZone, const std::string& ipAddress) = 0;
        virtual void OnDomainNameInformationChanged(RuviDeviceType deviceType, const std::string& nodeName,
                                                    const std::string& subDomainName, const std::string& dnsServer,
                                                    const std::string& ipAddress,
                                                    const std::string& subnetMask) = 0;
        virtual void OnPTPInformationChanged(uint8_t numberOfUnicastDevices, int32_t unicastPortState,
                                             int32_t multicastPortState) = 0;
        virtual void OnDNSInformationChanged(bool enabled, bool namedRunning, bool dnsextRunning) = 0;
    };

    static bool Initialize();
    static void Shutdown();
    // False when a handler is already registered (the first one stays).
    static bool RegisterEventHandler(IVelinRuviNotificationEventHandler& handler);
    // Clears the registration only when it is this handler.
    static void UnregisterEventHandler(IVelinRuviNotificationEventHandler& handler);

private:
    class Delegate : public OcfHostInterfaceEventHelper::IEventHandler
    {
    public:
        void HandleEvent(int32_t id, const uint8_t* payload) override;
    };
    static IVelinRuviNotificationEventHandler* m_eventHandler;
    static Delegate m_delegate;
};

class VelinNeighborDiscoveryHelper
{
public:
    class IVelinNeighborDiscoveryNotificationEventHandler
    {
    public:
        virtual ~IVelinNeighborDiscoveryNotificationEventHandler() = default;
        virtual void OnNeighborOverflow(bool overflow) = 0;
        virtual void OnNeighborChanged(const LocalPort& port, NeighborDiscoveryChangeType change) = 0;
        virtual void OnLocalPortChanged(const LocalPort& port, bool added) = 0;
    };

    static bool Initialize();
    static void Shutdown();
    static bool RegisterEventHandler(IVelinNeighborDiscoveryNotificationEventHandler& handler);
    static void UnregisterEventHandler(IVelinNeighborDiscoveryNotificationEventHandler& handler);

private:
    class Delegate : public OcfHostInterfaceEventHelper::IEventHandler
    {
    public:
        void HandleEvent(int32_t id, const uint8_t* payload) override;
    };
    static IVelinNeighborDiscoveryNotificationEventHandler* m_eventHandler;
    static Delegate m_delegate;
};

// No event of this platform is the bridge's: registering it registers nothing.
class VelinBridgeHelper
{
public:
    static bool Initialize();
    static void Shutdown();

private:
    class Delegate : public OcfHostInterfaceEventHelper::IEventHandler
    {
    public:
        void HandleEvent(int32_t, const uint8_t*) override {}
    };
    static Delegate m_delegate;
};

class VelinZervaNodeHelper
{
public:
    static bool Initialize() { return true; }
    static void Shutdown() {}
};

void GetVelinRuviPlatformEventIDs(std::vector<int>& ids);
void GetVelinNeighborDiscoveryPlatformEventIDs(std::vector<int>& ids);
void GetVelinBridgePlatformEventIDs(std::vector<int>& ids);

// Decoders: read the fields of the event's payload in order, never past
// length bytes; a field that cannot be read ends the decoding without a call.
// Other ids and a null handler are ignored. The short forms read a whole
// queued payload (kPlatformEventPayloadSize bytes).
void HandleVelinRuviEvent(VelinRuviHelper::IVelinRuviNotificationEventHandler* handler, int id,
                          const uint8_t* payload, uint32_t length);
void HandleVelinRuviEvent(VelinRuviHelper::IVelinRuviNotificationEventHandler* handler, int id,
                          const uint8_t* payload);
void HandleVelinNeighborDiscoveryEvent(
    VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler* handler, int id,
    const uint8_t* payload, uint32_t length);
void HandleVelinNeighborDiscoveryEvent(
    VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler* handler, int id,
    const uint8_t* payload);

#endif
