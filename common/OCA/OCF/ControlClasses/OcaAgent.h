#ifndef OCA_OCAAGENT_H
#define OCA_OCAAGENT_H

#include <cstdint>

#include "OcaRoot.h"

class OcaBlock;

// Base of the objects that do control work rather than signal work: a label
// and the block that owns it.
class OcaAgent : public OcaRoot
{
public:
    static const OcaClassID CLASS_ID;

    OcaAgent(uint32_t objectNumber, bool lockable, const OcaString& role);
    // Leaves its owner block first.
    ~OcaAgent() override;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                      OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;

    // Blocks call it when they take the agent in or let it go; raises Owner
    // only when the owner's number changes.
    virtual void SetOwner(OcaBlock* owner);

    OcaStatus GetLabel(OcaString& label) const;
    OcaStatus SetLabel(const OcaString& label);
    OcaStatus GetOwner(uint32_t& owner) const;

private:
    OcaString m_label;
    OcaBlock* m_owner = nullptr;
};

// An agent that receives event notifications as calls of its method 3.1 and
// hands the decoded event to OnEvent.
class OcaEventHandler : public OcaAgent
{
public:
    static const OcaClassID CLASS_ID;

    OcaEventHandler(uint32_t objectNumber, bool lockable, const OcaString& role);
    ~OcaEventHandler() override = default;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                      OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;

    // The method every in-device subscription names: {3, 1}.
    static const OcaMethodID& GetOnEventMethodID();

    // The event's own values follow the emitter and event ID in parameters;
    // problems are logged, the call always answers 0.
    virtual void OnEvent(uint16_t session, const OcaBlob& context, const OcaEventData& eventData,
                         const IOcaReader& reader, const IOcaWriter& writer,
                         const OcaMessageParameters& parameters) = 0;
};

#endif
