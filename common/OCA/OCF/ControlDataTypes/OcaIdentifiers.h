/*
 * Declares the value types that name classes, objects, ports and events in OCA control traffic and
 * carry them to and from the wire. Small types nest in larger ones: OcaClassID sits in
 * OcaClassIdentification, that in OcaObjectIdentification, and that in OcaBlockMember, while
 * OcaPort builds OcaSignalPath and OcaEvent builds OcaEventData. GetSize, Marshal and Unmarshal
 * have to agree on the same fields in the same order, so a change to one type's wire form also
 * changes the types that hold it. Fields are private, and apart from OcaPort::SetName and
 * ResetEvent they change through construction, assignment or Unmarshal.
 */
#ifndef OCA_OCAIDENTIFIERS_H
#define OCA_OCAIDENTIFIERS_H

#include <cstdint>
#include <memory>

#include "IOcaMarshal.h"
#include "OcaEnumerations.h"
#include "OcaList.h"
#include "OcaString.h"

// Identifiers of classes, members, objects, ports, signal paths and events.
// Every type writes its fields in declaration order with no gaps; a failed read
// resets every field to its default and returns false.

// Class identifier: the path of a class in the class tree (1 is the root).
class OcaClassID : public IOcaMarshal
{
public:
    // Sizes m_fields and also caps the constructor and Unmarshal, so raising it makes each
    // identifier larger in memory and widens what is accepted from the wire.
    static constexpr uint16_t kMaxFields = 5;

    // Gives an identifier with no fields. Unmarshal refuses a count of 0, so this state cannot be
    // read back from the wire.
    OcaClassID() = default;
    // Copies fieldCount fields, at most kMaxFields.
    OcaClassID(uint16_t fieldCount, const uint16_t* fields);

    uint16_t GetFieldCount() const { return m_fieldCount; }
    // Null-safe: a field beyond the count reads as 0.
    uint16_t GetField(uint16_t index) const { return index < m_fieldCount ? m_fields[index] : 0; }
    // Points into this object: the first GetFieldCount() entries are meaningful, and the pointer
    // lasts no longer than the object. Assignment and Unmarshal change the values behind it.
    const uint16_t* GetFields() const { return m_fields; }

    bool operator==(const OcaClassID& other) const;
    // Defined as the negation of operator==, so a change to that comparison takes effect here too.
    bool operator!=(const OcaClassID& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // Refuses a count of 0 or above kMaxFields and a class outside the root (first field not 1).
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint16_t m_fieldCount = 0;
    uint16_t m_fields[kMaxFields] = {};
};

// Ties a class to one version of its definition. A class identifier that is refused on reading
// fails the read of the pair.
class OcaClassIdentification : public IOcaMarshal
{
public:
    OcaClassIdentification() = default;
    OcaClassIdentification(const OcaClassID& classID, uint16_t classVersion);

    const OcaClassID& GetClassID() const { return m_classID; }
    uint16_t GetClassVersion() const { return m_classVersion; }

    bool operator==(const OcaClassIdentification& other) const;
    bool operator!=(const OcaClassIdentification& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    OcaClassID m_classID;
    uint16_t m_classVersion = 0;
};

// Level (the field count of the class that defines the member) and index.
// Method, event and property identifiers share the layout but are distinct types.
template <typename Tag>
class OcaMemberID : public IOcaMarshal
{
public:
    OcaMemberID() = default;
    OcaMemberID(uint16_t level, uint16_t index) : m_level(level), m_index(index) {}

    uint16_t GetLevel() const { return m_level; }
    uint16_t GetIndex() const { return m_index; }

    bool operator==(const OcaMemberID& other) const { return m_level == other.m_level && m_index == other.m_index; }
    bool operator!=(const OcaMemberID& other) const { return !(*this == other); }
    // Orders by level first and by index only within a level: level 1, index 9 comes before level
    // 2, index 1. Neither of two identifiers precedes the other exactly when operator== holds, so
    // the type can serve as a key in std::map.
    bool operator<(const OcaMemberID& other) const
    {
        return m_level != other.m_level ? m_level < other.m_level : m_index < other.m_index;
    }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override
    {
        MarshalFields(cursor, writer, m_level, m_index);
    }
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override
    {
        // The level may already be stored when reading the index fails, so the whole object is
        // reset; otherwise a new level could stay beside an old index.
        if (!UnmarshalFields(left, cursor, reader, m_level, m_index)) {
            *this = OcaMemberID();
            return false;
        }
        return true;
    }
    // Must name the same fields as Marshal, or the announced size no longer matches the bytes
    // written.
    uint32_t GetSize(const IOcaWriter& writer) const override { return GetSizeFields(writer, m_level, m_index); }
    virtual OcaString ToString() const
    {
        return ComposeText("level: ", ValueToString(m_level), ",index: ", ValueToString(m_index));
    }

private:
    uint16_t m_level = 0;
    uint16_t m_index = 0;
};

using OcaMethodID = OcaMemberID<struct OcaMethodIDTag>;
using OcaEventID = OcaMemberID<struct OcaEventIDTag>;
using OcaPropertyID = OcaMemberID<struct OcaPropertyIDTag>;

class OcaObjectIdentification : public IOcaMarshal
{
public:
    OcaObjectIdentification() = default;
    OcaObjectIdentification(uint32_t objectNumber, const OcaClassIdentification& classIdentification);

    uint32_t GetONo() const { return m_objectNumber; }
    const OcaClassIdentification& GetClassIdentification() const { return m_classIdentification; }

    bool operator==(const OcaObjectIdentification& other) const;
    bool operator!=(const OcaObjectIdentification& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_objectNumber = 0;
    OcaClassIdentification m_classIdentification;
};

class OcaBlockMember : public IOcaMarshal
{
public:
    OcaBlockMember() = default;
    OcaBlockMember(const OcaObjectIdentification& memberObjectIdentification, uint32_t containerONo);

    const OcaObjectIdentification& GetMemberObjectIdentification() const { return m_member; }
    uint32_t GetContainerONo() const { return m_containerONo; }

    bool operator==(const OcaBlockMember& other) const
    {
        // The container counts as well as the object: object 5000 in container 100 differs from
        // object 5000 in container 200.
        return m_member == other.m_member && m_containerONo == other.m_containerONo;
    }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    OcaObjectIdentification m_member;
    uint32_t m_containerONo = 0;
};

// Mode and index identify a port only together: index 1 in one mode and index 1 in another are
// different ports.
class OcaPortID : public IOcaMarshal
{
public:
    OcaPortID() = default;
    OcaPortID(OcaPortMode mode, uint16_t index);

    OcaPortMode GetMode() const { return m_mode; }
    uint16_t GetIndex() const { return m_index; }

    bool operator==(const OcaPortID& other) const { return m_mode == other.m_mode && m_index == other.m_index; }
    bool operator!=(const OcaPortID& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    // GetDefaultValue also supplies the fresh items in OcaList and the fresh keys in OcaMap, so
    // the starting value of the enumeration is not repeated here.
    OcaPortMode m_mode = GetDefaultValue<OcaPortMode>();
    uint16_t m_index = 0;
};

class OcaPort : public IOcaMarshal
{
public:
    OcaPort() = default;
    OcaPort(uint32_t owner, const OcaPortID& id, const OcaString& name);
    OcaPort(const OcaPort&) = default;
    OcaPort& operator=(const OcaPort&) = default;

    uint32_t GetOwner() const { return m_owner; }
    const OcaPortID& GetID() const { return m_id; }
    const OcaString& GetName() const { return m_name; }
    // Accepts a name of more than OcaString::kMaxWireLength characters; the limit shows only at
    // Marshal, as a failed writer.
    void SetName(const OcaString& name) { m_name = name; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    // Virtual, so a derived port can compare its own fields; operator!= below calls it and follows
    // the override.
    virtual bool operator==(const OcaPort& other) const;
    bool operator!=(const OcaPort& other) const { return !(*this == other); }
    virtual OcaString ToString() const;

private:
    uint32_t m_owner = 0;
    OcaPortID m_id;
    // OcaString equality includes the validity flag. A name repaired at construction is marked
    // invalid, while the same text read from the wire is marked valid, so the two strings compare
    // unequal.
    OcaString m_name;
};

class OcaSignalPath : public IOcaMarshal
{
public:
    OcaSignalPath() = default;
    // Both parameters have the same type, so the compiler does not catch swapped ports; the source
    // comes first.
    OcaSignalPath(const OcaPort& sourcePort, const OcaPort& sinkPort);

    const OcaPort& GetSourcePort() const { return m_sourcePort; }
    const OcaPort& GetSinkPort() const { return m_sinkPort; }

    bool operator==(const OcaSignalPath& other) const;
    bool operator!=(const OcaSignalPath& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    OcaPort m_sourcePort;
    OcaPort m_sinkPort;
};

// An event is identified by its emitter together with the member identifier, so the same
// OcaEventID on two objects means two events.
class OcaEvent : public IOcaMarshal
{
public:
    OcaEvent() = default;
    // OcaEventID has its own tag type, so passing an OcaMethodID or OcaPropertyID here does not
    // compile, although their contents look alike.
    OcaEvent(uint32_t emitterONo, const OcaEventID& eventID);

    uint32_t GetEmitterONo() const { return m_emitterONo; }
    const OcaEventID& GetEventID() const { return m_eventID; }

    bool operator==(const OcaEvent& other) const;
    bool operator!=(const OcaEvent& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_emitterONo = 0;
    OcaEventID m_eventID;
};

// Target of an event subscription: an object and one of its methods.
class OcaMethod : public IOcaMarshal
{
public:
    OcaMethod() = default;
    OcaMethod(uint32_t objectNumber, const OcaMethodID& methodID);

    uint32_t GetONo() const { return m_objectNumber; }
    const OcaMethodID& GetMethodID() const { return m_methodID; }

    bool operator==(const OcaMethod& other) const;
    bool operator!=(const OcaMethod& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_objectNumber = 0;
    OcaMethodID m_methodID;
};

// Base of every event payload: the emitter and the event.
class OcaEventData : public IOcaMarshal
{
public:
    OcaEventData() = default;
    // Explicit, so a bare OcaEvent does not silently become a payload where OcaEventData is
    // expected.
    explicit OcaEventData(const OcaEvent& event);
    // Copying a derived payload through this type keeps only the event and drops the derived
    // fields; Clone() is the way to copy through a base pointer.
    OcaEventData(const OcaEventData&) = default;
    OcaEventData& operator=(const OcaEventData&) = default;

    const OcaEvent& GetEvent() const { return m_event; }

    // Code that holds a payload by base reference reaches the derived Marshal, Unmarshal and
    // GetSize, so each derived class has to cover the event as well as its own fields.
    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    // Takes the base type, so other may be a different kind of payload; an override has to settle
    // that before it looks at its own fields.
    virtual bool operator==(const OcaEventData& other) const;
    virtual OcaString ToString() const;
    // A new copy of the same dynamic type, owned by the caller.
    virtual OcaEventData* Clone() const;

protected:
    // m_event is private, so a derived payload needs this to restore the default event when its
    // own fields fail to read after the event was read successfully.
    void ResetEvent() { m_event = OcaEvent(); }

private:
    OcaEvent m_event;
};

// Object numbers carried by the subscription manager's synchronisation event.
class OcaObjectListEventData : public OcaEventData
{
public:
    OcaObjectListEventData() = default;
    OcaObjectListEventData(const OcaEvent& event, const OcaList<uint32_t>& objectList);

    const OcaList<uint32_t>& GetObjectList() const { return m_objectList; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    bool operator==(const OcaEventData& other) const override;
    OcaString ToString() const override;
    // Without this override, cloning through a base pointer would give a plain OcaEventData
    // without the list. The result may be deleted through the base pointer, because IOcaMarshal
    // has a virtual destructor.
    OcaEventData* Clone() const override;

private:
    // Holds more than 65535 numbers in memory if asked to, but OcaList::Marshal then marks the
    // writer failed.
    OcaList<uint32_t> m_objectList;
};

#endif
