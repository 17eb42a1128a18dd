/*
 * Implements the label and owner of an agent, and the event handler that receives events as method
 * calls. Execute refuses locked sessions, handles methods of its own class level and passes others
 * to its base class, from OcaEventHandler through OcaAgent to OcaRoot. An incoming event goes
 * through OcaEventHandler's Execute, which unpacks context and event data and calls the virtual
 * OnEvent. The owner pointer is used under the object's mutex, and the Owner event is raised after
 * that mutex is released.
 */
#include "OcaAgent.h"

#include "IOcfLog.h"
#include "OcaBlob.h"
#include "OcaBlock.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaAgent";
// The field counts are given again to the CLASS_ID constructors below, so array and count change
// together.
constexpr uint16_t kAgentClassFields[] = {1, 2};
constexpr uint16_t kEventHandlerClassFields[] = {1, 2, 8};
constexpr uint16_t kAgentLevel = 2;
constexpr uint16_t kEventHandlerLevel = 3;

constexpr uint16_t kPropertyLabel = 1;
constexpr uint16_t kPropertyOwner = 2;

constexpr uint16_t kMethodGetLabel = 1;
constexpr uint16_t kMethodSetLabel = 2;
constexpr uint16_t kMethodGetOwner = 3;

constexpr uint16_t kMethodOnEvent = 1;
// The context blob and the event data.
constexpr uint32_t kOnEventLeastParameters = 2;

uint32_t OwnerNumber(const OcaBlock* owner)
{
    // Object number 0 stands for no owner.
    return owner == nullptr ? 0 : static_cast<const OcaRoot*>(owner)->GetObjectNumber();
}

}  // namespace

const OcaClassID OcaAgent::CLASS_ID(2, kAgentClassFields);
const OcaClassID OcaEventHandler::CLASS_ID(3, kEventHandlerClassFields);

OcaAgent::OcaAgent(uint32_t objectNumber, bool lockable, const OcaString& role) : OcaRoot(objectNumber, lockable, role)
{
}

OcaAgent::~OcaAgent()
{
    TakeMutex();
    // The pointer is copied and the mutex released before the call, since a block that lets an
    // agent go calls SetOwner, which takes the mutex itself.
    OcaBlock* owner = m_owner;
    ReleaseMutex();
    if (owner != nullptr) {
        owner->RemoveObject(GetObjectNumber());
    }
}

const OcaClassID& OcaAgent::GetClassID() const
{
    return CLASS_ID;
}

OcaStatus OcaAgent::GetLabel(OcaString& label) const
{
    return GetGuarded(m_label, label);
}

OcaStatus OcaAgent::SetLabel(const OcaString& label)
{
    SetGuarded(m_label, label, OcaPropertyID(kAgentLevel, kPropertyLabel));
    return OCASTATUS_OK;
}

OcaStatus OcaAgent::GetOwner(uint32_t& owner) const
{
    TakeMutex();
    owner = OwnerNumber(m_owner);
    ReleaseMutex();
    return OCASTATUS_OK;
}

void OcaAgent::SetOwner(OcaBlock* owner)
{
    // Owners are compared by number: going from no owner to block 100 is 0 to 100 and raises the
    // event, while setting block 100 again, or null on an agent without owner, does nothing.
    const uint32_t number = OwnerNumber(owner);
    TakeMutex();
    if (number == OwnerNumber(m_owner)) {
        ReleaseMutex();
        return;
    }
    m_owner = owner;
    ReleaseMutex();
    PropertyChanged(OcaPropertyChangedEventData<uint32_t>(GetObjectNumber(), OcaPropertyID(kAgentLevel, kPropertyOwner),
                                                          number, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
}

OcaStatus OcaAgent::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                            const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                            OcaMessageResponse* response)
{
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    // A call of {2, 1} on an event handler fails the level 3 test there, arrives here and reads
    // the label; {1, 1} goes on to OcaRoot.
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaRoot::Execute(reader, writer, session, methodID, parameters, response);
    }
    switch (methodID.GetIndex()) {
    case kMethodGetLabel: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaString label;
        GetLabel(label);
        return WriteResults(response, writer, label);
    }
    case kMethodSetLabel: {
        OcaString label;
        if (!ReadArguments(parameters, reader, label)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = SetLabel(label);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodGetOwner: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        uint32_t owner = 0;
        GetOwner(owner);
        return WriteResults(response, writer, owner);
    }
    default:
        return OCASTATUS_BAD_METHOD;
    }
}

OcaEventHandler::OcaEventHandler(uint32_t objectNumber, bool lockable, const OcaString& role)
    : OcaAgent(objectNumber, lockable, role)
{
}

const OcaClassID& OcaEventHandler::GetClassID() const
{
    return CLASS_ID;
}

const OcaMethodID& OcaEventHandler::GetOnEventMethodID()
{
    static const OcaMethodID kOnEvent(kEventHandlerLevel, kMethodOnEvent);
    return kOnEvent;
}

OcaStatus OcaEventHandler::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                   const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                   OcaMessageResponse* response)
{
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaAgent::Execute(reader, writer, session, methodID, parameters, response);
    }
    // OnEvent is the one method of this level, so {3, 2} is answered with OCASTATUS_BAD_METHOD.
    if (methodID.GetIndex() != kMethodOnEvent) {
        return OCASTATUS_BAD_METHOD;
    }
    // Counted and decoded by hand: how many values follow, and how large they
    // are, depends on the event.
    if (parameters.GetParameterCount() < kOnEventLeastParameters) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__,
                                                  "Requested to read %u parameters, but class holds %u parameters",
                                                  static_cast<unsigned>(kOnEventLeastParameters),
                                                  static_cast<unsigned>(parameters.GetParameterCount()));
        return OCASTATUS_PARAMETER_ERROR;
    }
    uint32_t left = parameters.GetLength();
    const uint8_t* cursor = parameters.GetData();
    if (left == 0) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    OcaBlob context;
    // Unmarshal moves cursor and lowers left. Nothing left after the context means that the event
    // data is absent, so the call is refused before trying to decode it.
    if (!context.Unmarshal(left, &cursor, reader) || left == 0) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    OcaEventData eventData;
    if (!eventData.Unmarshal(left, &cursor, reader)) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    // parameters is the whole block, not the rest behind cursor, so an implementation that wants
    // the event's own values has to get past context and event data itself, as OcaRootProxy does.
    OnEvent(session, context, eventData, reader, writer, parameters);
    return OCASTATUS_OK;
}
