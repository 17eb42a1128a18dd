#ifndef DEVICE_VELINRUVIAGENTPROXY_H
#define DEVICE_VELINRUVIAGENTPROXY_H

#include <cstdint>

#include "OcaAgentProxy.h"
#include "OcaBlob.h"
#include "OcaString.h"
#include "VelinRuviDataTypes.h"

// The device's view of the routing agent's events: a subscriber inside the
// device receives them as notifications on the device's own session and gets
// one callback per event with the decoded values. Main thread only.
class VelinRuviAgentProxy
{
public:
    class EventHandler : public OcaAgentProxy::EventHandler
    {
    public:
        EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role);

        // The events a subscriber names when it subscribes.
        static const OcaEventID& GetNodeNameInformationChangedEventID();
        static const OcaEventID& GetDomainNameInformationChangedEventID();
        static const OcaEventID& GetPtpInformationChangedEventID();
        static const OcaEventID& GetDnsInformationChangedEventID();

        // Decodes the agent's events; PropertyChanged and other levels go to
        // the agent proxy. An event that does not decode is logged and calls nothing.
        void OnEvent(uint16_t session, const OcaBlob& context, const OcaEventData& eventData,
                     const IOcaReader& reader, const IOcaWriter& writer,
                     const OcaMessageParameters& parameters) override;

        virtual void OnMemoryUtilization(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                         uint8_t memoryUtilization) = 0;
        virtual void OnDnsUtilization(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                      uint32_t dnsUtilization) = 0;
        virtual void OnNodeNameInformationChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                                  const OcaString& nodeName, const OcaString& dnsServer,
                                                  const OcaString& dnsZone, const OcaString& ipAddress) = 0;
        virtual void OnDomainNameInformationChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                                    VelinRuviDeviceType deviceType, const OcaString& nodeName,
                                                    const OcaString& subDomainName, const OcaString& dnsServer,
                                                    const OcaString& ipAddress, const OcaString& subnetMask) = 0;
        virtual void OnPtpInformationChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                             uint8_t numberOfUnicastDevices, VelinRuviPortState unicastPortState,
                                             VelinRuviPortState multicastPortState) = 0;
        virtual void OnDnsInformationChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                             bool enabled, bool namedRunning, bool dnsextRunning) = 0;

    private:
        // Reads the event data that follows the context; false when it does not decode.
        template <typename EventData>
        static bool Decode(const OcaBlob& context, const IOcaReader& reader, const IOcaWriter& writer,
                           const OcaMessageParameters& parameters, EventData& eventData);
        OcaStatus Dispatch(uint16_t session, const OcaBlob& context, const OcaEventData& eventData,
                           const IOcaReader& reader, const IOcaWriter& writer,
                           const OcaMessageParameters& parameters);
    };
};

#endif
