/*
 * Defines the routing agent's event numbers and the payload that goes with each. A payload keeps
 * its own fields in a tuple inside a shared template, which handles the OcaEventData part first
 * and then the tuple in declaration order when writing, reading, measuring, comparing or printing.
 * The concrete classes add only field types, field names and getters by index. The order of the
 * template arguments is therefore the transmitted order, and the names and getter indexes must
 * follow it.
 */
#ifndef DEVICE_VELINRUVIEVENTDATA_H
#define DEVICE_VELINRUVIEVENTDATA_H

#include <cstdint>
#include <tuple>
#include <typeinfo>
#include <utility>

#include "OcaIdentifiers.h"
#include "OcaValueTemplates.h"
#include "VelinRuviDataTypes.h"

namespace velin_ruvi_agent {

// The routing agent's events by their index at its own tree level: the agent
// raises them and its proxy reads them by these numbers.
enum Event : uint16_t
{
    // The number is the second part of the "Event 3.n" noted at each payload class:
    // kPtpInformationChanged is 5 and goes with event 3.5. Agent and proxy must agree on it, so
    // existing values must not be renumbered.
    kMemoryUtilization = 1,
    kDnsUtilization = 2,
    kNodeNameInformationChanged = 3,
    kDomainNameInformationChanged = 4,
    kPtpInformationChanged = 5,
    kDnsInformationChanged = 6,
};

}  // namespace velin_ruvi_agent

// Payloads of the routing agent's six events: the emitter and event, then the
// event's own fields in order. A failed read resets the whole object to its
// default and returns false.
//
// The six classes differ only in their fields and field names, so the shared
// handling lives in this template; Derived names its fields in kFieldNames.
template <typename Derived, typename... Fields>
class VelinRuviEventData : public OcaEventData
{
public:
    // The tuple value-initialises its elements, so numbers start at 0, flags at false and
    // enumerations at their value 0.
    VelinRuviEventData() = default;
    VelinRuviEventData(const OcaEvent& event, const Fields&... fields) : OcaEventData(event), m_fields(fields...) {}
    VelinRuviEventData(const VelinRuviEventData&) = default;
    VelinRuviEventData& operator=(const VelinRuviEventData&) = default;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override
    {
        // The qualified call runs the base version directly; an unqualified one would dispatch
        // back to this override and recurse without end.
        OcaEventData::Marshal(cursor, writer);
        std::apply([&](const Fields&... fields) { MarshalFields(cursor, writer, fields...); }, m_fields);
    }

    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override
    {
        // The && keeps the order Marshal wrote in and skips the fields when the event part has
        // already failed.
        const bool read =
            OcaEventData::Unmarshal(left, cursor, reader) &&
            std::apply([&](Fields&... fields) { return UnmarshalFields(left, cursor, reader, fields...); }, m_fields);
        if (!read) {
            // Both halves are cleared, since either may be partly filled. The reset port states
            // then read as Startup and a reset device type as Enterprise, both real values, so
            // only the false result reveals the failure.
            ResetEvent();
            m_fields = std::tuple<Fields...>();
        }
        return read;
    }

    uint32_t GetSize(const IOcaWriter& writer) const override
    {
        return OcaEventData::GetSize(writer) +
               std::apply([&](const Fields&... fields) { return GetSizeFields(writer, fields...); }, m_fields);
    }

    bool operator==(const OcaEventData& other) const override
    {
        // The cast gives null for a payload of another class, which makes the comparison false
        // before any field is touched.
        const auto* same = dynamic_cast<const Derived*>(&other);
        return same != nullptr && OcaEventData::operator==(other) && m_fields == same->m_fields;
    }

    OcaString ToString() const override
    {
        OcaString text = OcaEventData::ToString();
        AppendFields(text, std::index_sequence_for<Fields...>());
        return text;
    }

    // The caller owns the new object. The cast relies on Derived being the class that inherits
    // this template. Derived is still incomplete at this declaration, so the return type cannot be
    // Derived*.
    OcaEventData* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }

protected:
    template <size_t I>
    const auto& Field() const
    {
        return std::get<I>(m_fields);
    }

private:
    // The fold runs from left to right, appending a comma, name, colon and value per field, as in
    // ",enabled: " and its value. kFieldNames therefore needs one entry for each field.
    template <size_t... I>
    void AppendFields(OcaString& text, std::index_sequence<I...>) const
    {
        ((text += ComposeText(",", Derived::kFieldNames[I], ": ", ValueToString(std::get<I>(m_fields)))), ...);
    }

    std::tuple<Fields...> m_fields;
};

// Event 3.1: 1 while the routing bridge reports critical memory use, 0 when it is back to normal.
class VelinMemoryUtilizationEventData : public VelinRuviEventData<VelinMemoryUtilizationEventData, uint8_t>
{
public:
    // Read by the template through Derived, in member bodies that are instantiated once this class
    // is complete. The inherited constructors take the event and then the fields; the default
    // constructor is generated as usual.
    static constexpr const char* kFieldNames[] = {"memoryUtilization"};
    using VelinRuviEventData::VelinRuviEventData;

    uint8_t GetMemoryUtilization() const { return Field<0>(); }
};

// Event 3.2: the routing bridge's DNS use figure.
class VelinDnsUtilizationEventData : public VelinRuviEventData<VelinDnsUtilizationEventData, uint32_t>
{
public:
    static constexpr const char* kFieldNames[] = {"dnsUtilization"};
    using VelinRuviEventData::VelinRuviEventData;

    uint32_t GetDnsUtilization() const { return Field<0>(); }
};

// Event 3.3.
class VelinNodeNameInformationEventData
    : public VelinRuviEventData<VelinNodeNameInformationEventData, OcaString, OcaString, OcaString, OcaString>
{
public:
    // Four strings in a row: a swapped argument or name compiles unnoticed, so check the order
    // against the getters below.
    static constexpr const char* kFieldNames[] = {"nodeName", "dnsServer", "dnsZone", "ipAddress"};
    using VelinRuviEventData::VelinRuviEventData;

    const OcaString& GetNodeName() const { return Field<0>(); }
    const OcaString& GetDnsServer() const { return Field<1>(); }
    const OcaString& GetDnsZone() const { return Field<2>(); }
    const OcaString& GetIpAddress() const { return Field<3>(); }
};

// Event 3.4.
class VelinDomainNameInformationEventData
    : public VelinRuviEventData<VelinDomainNameInformationEventData, VelinRuviDeviceType, OcaString, OcaString,
                                OcaString, OcaString, OcaString>
{
public:
    // The server and address sit at positions 3 and 4 here but at 1 and 3 in the node name event,
    // so getter indexes cannot be copied between the two classes.
    static constexpr const char* kFieldNames[] = {"deviceType", "nodeName",  "subDomainName",
                                                  "dnsServer",  "ipAddress", "subnetMask"};
    using VelinRuviEventData::VelinRuviEventData;

    VelinRuviDeviceType GetDeviceType() const { return Field<0>(); }
    const OcaString& GetNodeName() const { return Field<1>(); }
    const OcaString& GetSubDomainName() const { return Field<2>(); }
    const OcaString& GetDnsServer() const { return Field<3>(); }
    const OcaString& GetIpAddress() const { return Field<4>(); }
    const OcaString& GetSubnetMask() const { return Field<5>(); }
};

// Event 3.5.
class VelinPtpInformationEventData
    : public VelinRuviEventData<VelinPtpInformationEventData, uint8_t, VelinRuviPortState, VelinRuviPortState>
{
public:
    // The two port states share a type, with unicast at index 1 and multicast at index 2.
    static constexpr const char* kFieldNames[] = {"numberOfUnicastDevices", "unicastPortState", "multicastPortState"};
    using VelinRuviEventData::VelinRuviEventData;

    uint8_t GetNumberOfUnicastDevices() const { return Field<0>(); }
    VelinRuviPortState GetUnicastPortState() const { return Field<1>(); }
    VelinRuviPortState GetMulticastPortState() const { return Field<2>(); }
};

// Event 3.6.
class VelinDnsInformationEventData : public VelinRuviEventData<VelinDnsInformationEventData, bool, bool, bool>
{
public:
    // With three flags of one type, only this order separates them in the constructor and in the
    // transmitted data.
    static constexpr const char* kFieldNames[] = {"enabled", "namedRunning", "dnsextRunning"};
    using VelinRuviEventData::VelinRuviEventData;

    bool GetEnabled() const { return Field<0>(); }
    bool GetNamedRunning() const { return Field<1>(); }
    bool GetDnsextRunning() const { return Field<2>(); }
};

#endif
