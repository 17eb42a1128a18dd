#ifndef OCA_OCAROOTPROXY_H
#define OCA_OCAROOTPROXY_H

#include <cstdint>

#include "OcaAgent.h"
#include "OcaBlob.h"
#include "OcaIdentifiers.h"
#include "OcaMessageParameters.h"

// The device's view of any object's events: a subscriber inside the device
// that turns a PropertyChanged notification back into a typed call.
class OcaRootProxy
{
public:
    // Accepts PropertyChanged only, finds which property changed and hands it
    // to OnPropertyChangedEvent; everything else is logged and dropped.
    class EventHandler : public OcaEventHandler
    {
    public:
        EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role);

        // {1, 1}: the event every proxy handler is subscribed to.
        static const OcaEventID& GetPropertyChangedEventID();

        void OnEvent(uint16_t session, const OcaBlob& context, const OcaEventData& eventData,
                     const IOcaReader& reader, const IOcaWriter& writer,
                     const OcaMessageParameters& parameters) override;

        // Decodes the value of one property and calls its callback. No class
        // of this level decodes anything: 6.
        virtual OcaStatus OnPropertyChangedEvent(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                                 const OcaPropertyID& propertyID, const IOcaReader& reader,
                                                 const IOcaWriter& writer, const OcaMessageParameters& parameters);

    protected:
        // The notification read strictly as its two values (context and the
        // typed event data); false when the count or any byte is off.
        template <typename EventData>
        static bool ReadNotification(const OcaMessageParameters& parameters, const IOcaReader& reader,
                                     EventData& eventData)
        {
            OcaBlob context;
            return parameters.ReadParameters(std::tuple<OcaBlob&, EventData&>(context, eventData), reader);
        }
    };
};

#endif
