/*
 * Carries a changed property's ID, value and change type on top of the base event data, for any
 * value type the value templates support. Marshal, Unmarshal and GetSize pass the same three
 * fields in the same order after the base part; a change to one must be made in all three, or
 * sizes and bytes stop matching.
 */
#ifndef OCA_OCAPROPERTYCHANGEDEVENTDATA_H
#define OCA_OCAPROPERTYCHANGEDEVENTDATA_H

#include <cstdint>

#include "OcaEnumerations.h"
#include "OcaIdentifiers.h"
#include "OcaString.h"
#include "OcaValueTemplates.h"

// Payload of every PropertyChanged event (event 1.1): the emitter, the
// property, its new value (a whole collection for list and map properties)
// and how it changed. On the wire: the base event, the property ID, the value,
// the change type as one byte (1 to 6).
template <typename T>
class OcaPropertyChangedEventData : public OcaEventData
{
public:
    static constexpr uint16_t kEventLevel = 1;
    static constexpr uint16_t kEventIndex = 1;

    OcaPropertyChangedEventData() = default;
    OcaPropertyChangedEventData(uint32_t emitterONo, const OcaPropertyID& propertyID, const T& value,
                                OcaPropertyChangeType changeType)
        : OcaEventData(OcaEvent(emitterONo, OcaEventID(kEventLevel, kEventIndex))),
          m_propertyID(propertyID),
          m_value(value),
          m_changeType(changeType)
    {
    }
    OcaPropertyChangedEventData(const OcaPropertyChangedEventData&) = default;
    OcaPropertyChangedEventData& operator=(const OcaPropertyChangedEventData&) = default;

    const OcaPropertyID& GetPropertyID() const { return m_propertyID; }
    const T& GetPropertyValue() const { return m_value; }
    OcaPropertyChangeType GetChangeType() const { return m_changeType; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override
    {
        OcaEventData::Marshal(cursor, writer);
        MarshalFields(cursor, writer, m_propertyID, m_value, m_changeType);
    }

    // Any part that fails leaves the whole object as a default-constructed one.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override
    {
        // The base part is read first, and its failure skips the fields. The reset below also
        // clears the base event, so no half-read object remains.
        if (!OcaEventData::Unmarshal(left, cursor, reader) ||
            !UnmarshalFields(left, cursor, reader, m_propertyID, m_value, m_changeType)) {
            *this = OcaPropertyChangedEventData();
            return false;
        }
        return true;
    }

    uint32_t GetSize(const IOcaWriter& writer) const override
    {
        return OcaEventData::GetSize(writer) + GetSizeFields(writer, m_propertyID, m_value, m_changeType);
    }

    bool operator==(const OcaEventData& other) const override
    {
        // Other event data, including this template with a different T, casts to null and compares
        // unequal.
        const auto* same = dynamic_cast<const OcaPropertyChangedEventData*>(&other);
        return same != nullptr && GetEvent() == same->GetEvent() && m_propertyID == same->m_propertyID &&
               CompareValue(m_value, same->m_value) && m_changeType == same->m_changeType;
    }

    OcaString ToString() const override
    {
        return ComposeText(OcaEventData::ToString(), ",propertyID: {", m_propertyID.ToString(), "},value: {",
                           ValueText(m_value), "},change: ", ValueToString(m_changeType));
    }

    // The copy is allocated with new and keeps its dynamic type; the caller has to delete it.
    OcaEventData* Clone() const override { return new OcaPropertyChangedEventData(*this); }

private:
    template <typename V>
    static OcaString ValueText(const V& value)
    {
        // Decided at compile time: a T with its own ToString uses it, while a plain type such as
        // bool goes to ValueToString. The branch not chosen is not instantiated, so T needs to
        // support only one of them.
        if constexpr (requires { value.ToString(); }) {
            return value.ToString();
        } else {
            return ValueToString(value);
        }
    }

    OcaPropertyID m_propertyID;
    T m_value = GetDefaultValue<T>();
    // Zero lies outside the valid range of 1 to 6, so a default-constructed object, or one reset
    // by a failed Unmarshal, shows no real change type.
    OcaPropertyChangeType m_changeType = static_cast<OcaPropertyChangeType>(0);
};

#endif
