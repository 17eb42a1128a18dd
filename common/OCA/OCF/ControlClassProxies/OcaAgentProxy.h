/*
 * Declares a base for in-device subscribers that want an agent's property changes as typed calls.
 * A subclass implements the two callbacks, and the inherited OnEvent drives
 * OnPropertyChangedEvent, which picks between them.
 */
#ifndef OCA_OCAAGENTPROXY_H
#define OCA_OCAAGENTPROXY_H

#include <cstdint>

#include "OcaRootProxy.h"
#include "OcaString.h"

// The device's view of an agent's events: Label and Owner changes.
class OcaAgentProxy
{
public:
    class EventHandler : public OcaRootProxy::EventHandler
    {
    public:
        EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role);

        OcaStatus OnPropertyChangedEvent(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                         const OcaPropertyID& propertyID, const IOcaReader& reader,
                                         const IOcaWriter& writer, const OcaMessageParameters& parameters) override;

        virtual void OnLabelChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                    const OcaString& label, OcaPropertyChangeType changeType) = 0;
        // owner is an object number; 0 means that the agent no longer belongs to a block.
        virtual void OnOwnerChanged(uint16_t session, const OcaBlob& context, uint32_t emitter, uint32_t owner,
                                    OcaPropertyChangeType changeType) = 0;
    };
};

#endif
