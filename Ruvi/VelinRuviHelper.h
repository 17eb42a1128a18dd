#ifndef OCA_VELINRUVIHELPER_H
#define OCA_VELINRUVIHELPER_H

#include <cstdint>
#include <string>
#include <vector>

#include "IVelinRuvi.h"

// The glue between the routing bridge's platform events (ids 2 to 7, posted
// from any thread) and the one handler that wants them, on the main thread:
// a delegate registered with the platform event registry decodes each
// payload and calls the handler. Main thread only.
class VelinRuviHelper
{
public:
    // The routing notifications, decoded.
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
                                                    const std::string& ipAddress, const std::string& subnetMask) = 0;
        virtual void OnPTPInformationChanged(uint8_t numberOfUnicastDevices, int unicastPortState,
                                             int multicastPortState) = 0;
        virtual void OnDNSInformationChanged(bool enabled, bool namedRunning, bool dnsextRunning) = 0;
    };

    // Registers the delegate for every id of the list; false at the first
    // refusal (ids registered before it stay registered).
    static bool Initialize();
    static void Shutdown();

    // False when a handler is already registered (the first one stays).
    static bool RegisterEventHandler(IVelinRuviNotificationEventHandler& handler);
    // Clears the registration only when it is this handler.
    static void UnregisterEventHandler(const IVelinRuviNotificationEventHandler& handler);
};

// Clears ids and fills it with the routing notification ids 2 to 7.
void GetVelinRuviPlatformEventIDs(std::vector<int>& ids);

// Decodes one payload of kPlatformEventPayloadSize bytes and makes the one
// handler call of its id. Nothing happens without a handler, for an id
// outside 2 to 7, or when a field cannot be read within the payload.
void HandleVelinRuviEvent(VelinRuviHelper::IVelinRuviNotificationEventHandler* handler, int id,
                          const uint8_t* payload);

#endif
