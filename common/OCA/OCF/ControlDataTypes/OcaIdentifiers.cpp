/*
 * Implements the identifier values, which are built from one another: a class ID sits in a class
 * identification, that in an object identification, that in a block member; ports form signal
 * paths, and events form event data. Marshal, Unmarshal and GetSize of a composite pass the same
 * fields in the same order to shared helpers, and the three lists must stay in step or the reader
 * takes one field for another. A failed read leaves a default value, not a half-filled one. The
 * event data classes add comparison by dynamic type and cloning.
 */
#include "OcaIdentifiers.h"

#include <typeinfo>

#include "OcaValueTemplates.h"

namespace {

// Every OCA class descends from the root class, class 1.
constexpr uint16_t kRootClassField = 1;

// Resets a composite to its default when one of its fields failed to read.
template <typename T>
bool ResetUnless(bool read, T& value)
{
    // The callers pass the result of UnmarshalFields as an argument, so the read is complete
    // before this test. Fields that were read before the failure are dropped with the rest, and
    // the result is handed on for the caller to return.
    if (!read) {
        value = T();
    }
    return read;
}

}  // namespace

// ---- OcaClassID

OcaClassID::OcaClassID(uint16_t fieldCount, const uint16_t* fields)
{
    // A longer list is cut to kMaxFields without notice, which keeps the copy below inside
    // m_fields.
    m_fieldCount = fieldCount > kMaxFields ? kMaxFields : fieldCount;
    // A null pointer gives an empty ID whatever the count says; this has to come before the loop,
    // which reads through the pointer.
    if (fields == nullptr) {
        m_fieldCount = 0;
    }
    for (uint16_t index = 0; index < m_fieldCount; ++index) {
        m_fields[index] = fields[index];
    }
}

bool OcaClassID::operator==(const OcaClassID& other) const
{
    // The counts must agree first, so 1.2 and 1.2.1 differ. Entries beyond the count are not
    // compared, since a failed Unmarshal can leave old numbers there.
    if (m_fieldCount != other.m_fieldCount) {
        return false;
    }
    for (uint16_t index = 0; index < m_fieldCount; ++index) {
        if (m_fields[index] != other.m_fields[index]) {
            return false;
        }
    }
    return true;
}

void OcaClassID::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    // The count goes first because Unmarshal needs it to know how many fields follow.
    writer.Write(m_fieldCount, cursor);
    for (uint16_t index = 0; index < m_fieldCount; ++index) {
        writer.Write(m_fields[index], cursor);
    }
}

bool OcaClassID::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // Empties the ID at once, so each early return below leaves it without fields even when some
    // entries of m_fields were already overwritten.
    m_fieldCount = 0;
    uint16_t count = 0;
    // The upper limit must be tested before the loop, which stores count entries in m_fields.
    // Refusing 0 also guarantees that m_fields[0] has been read when it is tested below.
    if (!reader.Read(left, cursor, count) || count == 0 || count > kMaxFields) {
        return false;
    }
    for (uint16_t index = 0; index < count; ++index) {
        if (!reader.Read(left, cursor, m_fields[index])) {
            return false;
        }
    }
    // Accepts 1.3.2 but refuses 2.1. The test comes after the loop, so the fields of a refused ID
    // have already been consumed; left and the cursor are not put back.
    if (m_fields[0] != kRootClassField) {
        return false;
    }
    // Set only here, once all fields are read and tested, so a non-zero count after a read stands
    // for a complete ID.
    m_fieldCount = count;
    return true;
}

uint32_t OcaClassID::GetSize(const IOcaWriter& writer) const
{
    // Counts one number for the field count and one per field, as Marshal writes them. With a
    // writer that uses two bytes for each, 1.3.2 takes 2 + 3 * 2 = 8 bytes.
    return writer.GetSize(m_fieldCount) + m_fieldCount * writer.GetSize(uint16_t{0});
}

OcaString OcaClassID::ToString() const
{
    // The fields 1, 3, 2 give "1.3.2"; an empty ID gives an empty text.
    OcaString text;
    for (uint16_t index = 0; index < m_fieldCount; ++index) {
        if (index > 0) {
            text += OcaString(".");
        }
        text += ValueToString(m_fields[index]);
    }
    return text;
}

// ---- OcaClassIdentification

OcaClassIdentification::OcaClassIdentification(const OcaClassID& classID, uint16_t classVersion)
    : m_classID(classID), m_classVersion(classVersion)
{
}

bool OcaClassIdentification::operator==(const OcaClassIdentification& other) const
{
    // The same class in another version is not equal. Code that only wants to know the class has
    // to compare the class IDs.
    return m_classID == other.m_classID && m_classVersion == other.m_classVersion;
}

void OcaClassIdentification::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_classID, m_classVersion);
}

bool OcaClassIdentification::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // When the class ID reads well but the version does not, the ID is cleared too.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_classID, m_classVersion), *this);
}

uint32_t OcaClassIdentification::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_classID, m_classVersion);
}

OcaString OcaClassIdentification::ToString() const
{
    // Class 1.3 in version 2 gives "classID: {1.3},version: 2". The outer braces are left to the
    // enclosing type.
    return ComposeText("classID: {", m_classID.ToString(), "},version: ", ValueToString(m_classVersion));
}

// ---- OcaObjectIdentification

OcaObjectIdentification::OcaObjectIdentification(uint32_t objectNumber,
                                                 const OcaClassIdentification& classIdentification)
    : m_objectNumber(objectNumber), m_classIdentification(classIdentification)
{
}

bool OcaObjectIdentification::operator==(const OcaObjectIdentification& other) const
{
    // Compares the class identification as well as the number, so the same object number with
    // another class version counts as a different object.
    return m_objectNumber == other.m_objectNumber && m_classIdentification == other.m_classIdentification;
}

void OcaObjectIdentification::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_objectNumber, m_classIdentification);
}

bool OcaObjectIdentification::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // The nested class identification has its own reset, but the object number read before it is
    // cleared only by this one.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_objectNumber, m_classIdentification), *this);
}

uint32_t OcaObjectIdentification::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_objectNumber, m_classIdentification);
}

OcaString OcaObjectIdentification::ToString() const
{
    // Puts the nested text in braces: object 100 of class 1.3, version 2, gives "oNo:
    // 100,classIdentification: {classID: {1.3},version: 2}".
    return ComposeText("oNo: ", ValueToString(m_objectNumber), ",classIdentification: {",
                       m_classIdentification.ToString(), "}");
}

// ---- OcaBlockMember

OcaBlockMember::OcaBlockMember(const OcaObjectIdentification& memberObjectIdentification, uint32_t containerONo)
    : m_member(memberObjectIdentification), m_containerONo(containerONo)
{
}

void OcaBlockMember::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    // Writes the member's whole identification first and the number of its container last.
    MarshalFields(cursor, writer, m_member, m_containerONo);
}

bool OcaBlockMember::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_member, m_containerONo), *this);
}

uint32_t OcaBlockMember::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_member, m_containerONo);
}

OcaString OcaBlockMember::ToString() const
{
    return ComposeText("memberObjectIdentification: {", m_member.ToString(), "},containerONo: ",
                       ValueToString(m_containerONo));
}

// ---- OcaPortID

OcaPortID::OcaPortID(OcaPortMode mode, uint16_t index) : m_mode(mode), m_index(index)
{
}

void OcaPortID::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_mode, m_index);
}

bool OcaPortID::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // The traits of OcaPortMode limit the mode to 1 and 2; a mode outside that range fails the
    // read and the index is reset with it.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_mode, m_index), *this);
}

uint32_t OcaPortID::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_mode, m_index);
}

OcaString OcaPortID::ToString() const
{
    return ComposeText("mode: ", ValueToString(m_mode), ",index: ", ValueToString(m_index));
}

// ---- OcaPort

OcaPort::OcaPort(uint32_t owner, const OcaPortID& id, const OcaString& name) : m_owner(owner), m_id(id), m_name(name)
{
}

bool OcaPort::operator==(const OcaPort& other) const
{
    // The name takes part, so the same port under a new name is not equal to the old value, and
    // neither are signal paths that contain it.
    return m_owner == other.m_owner && m_id == other.m_id && m_name == other.m_name;
}

void OcaPort::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_owner, m_id, m_name);
}

bool OcaPort::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_owner, m_id, m_name), *this);
}

uint32_t OcaPort::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_owner, m_id, m_name);
}

OcaString OcaPort::ToString() const
{
    // The name is passed on without quoting or escaping. A comma or brace in it looks like part of
    // the layout, so this text is for people and not for parsing.
    return ComposeText("owner: ", ValueToString(m_owner), ",id: {", m_id.ToString(), "},name: ", m_name);
}

// ---- OcaSignalPath

OcaSignalPath::OcaSignalPath(const OcaPort& sourcePort, const OcaPort& sinkPort)
    : m_sourcePort(sourcePort), m_sinkPort(sinkPort)
{
}

bool OcaSignalPath::operator==(const OcaSignalPath& other) const
{
    // Direction counts: a path from A to B is not equal to one from B to A.
    return m_sourcePort == other.m_sourcePort && m_sinkPort == other.m_sinkPort;
}

void OcaSignalPath::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_sourcePort, m_sinkPort);
}

bool OcaSignalPath::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // Both ports go back to their defaults even when only the sink port failed, so no path with a
    // single valid end is left behind.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_sourcePort, m_sinkPort), *this);
}

uint32_t OcaSignalPath::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_sourcePort, m_sinkPort);
}

OcaString OcaSignalPath::ToString() const
{
    return ComposeText("sourcePort: {", m_sourcePort.ToString(), "},sinkPort: {", m_sinkPort.ToString(), "}");
}

// ---- OcaEvent

OcaEvent::OcaEvent(uint32_t emitterONo, const OcaEventID& eventID) : m_emitterONo(emitterONo), m_eventID(eventID)
{
}

bool OcaEvent::operator==(const OcaEvent& other) const
{
    // An event is identified by its emitter and event ID together; equal IDs from two objects are
    // different events.
    return m_emitterONo == other.m_emitterONo && m_eventID == other.m_eventID;
}

void OcaEvent::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_emitterONo, m_eventID);
}

bool OcaEvent::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // The emitter number is reset along with the event ID, so a failed read leaves no event that
    // still names a real object.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_emitterONo, m_eventID), *this);
}

uint32_t OcaEvent::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_emitterONo, m_eventID);
}

OcaString OcaEvent::ToString() const
{
    return ComposeText("emitterONo: ", ValueToString(m_emitterONo), ",eventID: {", m_eventID.ToString(), "}");
}

// ---- OcaMethod

OcaMethod::OcaMethod(uint32_t objectNumber, const OcaMethodID& methodID)
    : m_objectNumber(objectNumber), m_methodID(methodID)
{
}

bool OcaMethod::operator==(const OcaMethod& other) const
{
    // Works as for OcaEvent: the method ID counts only together with the object that owns it.
    return m_objectNumber == other.m_objectNumber && m_methodID == other.m_methodID;
}

void OcaMethod::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_objectNumber, m_methodID);
}

bool OcaMethod::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_objectNumber, m_methodID), *this);
}

uint32_t OcaMethod::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_objectNumber, m_methodID);
}

OcaString OcaMethod::ToString() const
{
    return ComposeText("ono: ", ValueToString(m_objectNumber), ",methodID: {", m_methodID.ToString(), "}");
}

// ---- OcaEventData

OcaEventData::OcaEventData(const OcaEvent& event) : m_event(event)
{
}

void OcaEventData::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    // Adds nothing around the event, so event data of this base class has the same bytes as the
    // event alone. Derived classes append their own fields after it.
    m_event.Marshal(cursor, writer);
}

bool OcaEventData::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // Needs no ResetUnless, because the event is the only field and resets itself when its read
    // fails.
    return m_event.Unmarshal(left, cursor, reader);
}

uint32_t OcaEventData::GetSize(const IOcaWriter& writer) const
{
    return m_event.GetSize(writer);
}

bool OcaEventData::operator==(const OcaEventData& other) const
{
    // Requires the same dynamic type on both sides, so a plain OcaEventData is not equal to an
    // OcaObjectListEventData with the same event, whichever side it stands on. Derived operators
    // can still call this one, since typeid(*this) gives the type of the whole object.
    return typeid(*this) == typeid(other) && m_event == other.m_event;
}

OcaString OcaEventData::ToString() const
{
    return ComposeText("event: {", m_event.ToString(), "}");
}

OcaEventData* OcaEventData::Clone() const
{
    // The caller owns the new object and has to delete it. This copies only the base part, so a
    // derived class needs a Clone of its own or its extra fields are lost.
    return new OcaEventData(*this);
}

// ---- OcaObjectListEventData

OcaObjectListEventData::OcaObjectListEventData(const OcaEvent& event, const OcaList<uint32_t>& objectList)
    : OcaEventData(event), m_objectList(objectList)
{
}

void OcaObjectListEventData::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    // The event must come before the list, since Unmarshal reads them in that order.
    OcaEventData::Marshal(cursor, writer);
    m_objectList.Marshal(cursor, writer);
}

bool OcaObjectListEventData::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // If the event fails, the list is not read at all. If only the list fails, the event was
    // already stored, so both are cleared to avoid event data with a valid event and a broken
    // list.
    if (!OcaEventData::Unmarshal(left, cursor, reader) || !m_objectList.Unmarshal(left, cursor, reader)) {
        ResetEvent();
        m_objectList.Clear();
        return false;
    }
    return true;
}

uint32_t OcaObjectListEventData::GetSize(const IOcaWriter& writer) const
{
    return OcaEventData::GetSize(writer) + m_objectList.GetSize(writer);
}

bool OcaObjectListEventData::operator==(const OcaEventData& other) const
{
    // The pointer form yields null for another type instead of throwing, and that null is tested
    // before the list is used. The base operator then also turns away classes derived further from
    // this one, which the cast would let through.
    const auto* list = dynamic_cast<const OcaObjectListEventData*>(&other);
    return list != nullptr && OcaEventData::operator==(other) && m_objectList == list->m_objectList;
}

OcaString OcaObjectListEventData::ToString() const
{
    // Puts the base text first, giving "event: {...},objectList: {...}", so a change to the base
    // layout shows up here too.
    return ComposeText(OcaEventData::ToString(), ",objectList: {", m_objectList.ToString(), "}");
}

OcaEventData* OcaObjectListEventData::Clone() const
{
    // Copies the list along with the event; ownership passes to the caller as with the base
    // version.
    return new OcaObjectListEventData(*this);
}
