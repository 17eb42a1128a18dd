#ifndef DEVICE_VELINRUVIDATATYPES_H
#define DEVICE_VELINRUVIDATATYPES_H

#include <cstdint>

#include "IOcaMarshal.h"
#include "OcaEnumerations.h"
#include "OcaString.h"
#include "OcaValueTemplates.h"

// Values the routing agent puts into its results and events: the device's
// routing role, PTP port states, traffic counters, delegated DNS subdomains
// and redundant unicast PTP peers.

// The role of the device in the routed network; numbered like the routing
// bridge's RuviDeviceType.
enum VelinRuviDeviceType : uint8_t
{
    VELINRUVIDEVICETYPE_ENTERPRISE = 0,
    VELINRUVIDEVICETYPE_SLAVE = 1,
    VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE = 2,
};

// The state of a PTP port, in the order of IEEE 1588.
enum VelinRuviPortState : uint8_t
{
    VELINRUVIPORTSTATE_STARTUP = 0,
    VELINRUVIPORTSTATE_INITIALIZING = 1,
    VELINRUVIPORTSTATE_FAULTY = 2,
    VELINRUVIPORTSTATE_DISABLED = 3,
    VELINRUVIPORTSTATE_LISTENING = 4,
    VELINRUVIPORTSTATE_PRE_MASTER = 5,
    VELINRUVIPORTSTATE_MASTER = 6,
    VELINRUVIPORTSTATE_PASSIVE = 7,
    VELINRUVIPORTSTATE_UNCALIBRATED = 8,
    VELINRUVIPORTSTATE_SLAVE = 9,
};

extern const OcaEnumNames kVelinRuviDeviceTypeNames;
extern const OcaEnumNames kVelinRuviPortStateNames;

OCA_ENUM_TRAITS(VelinRuviDeviceType, uint8_t, 0, 2, &kVelinRuviDeviceTypeNames);
OCA_ENUM_TRAITS(VelinRuviPortState, uint8_t, 0, 9, &kVelinRuviPortStateNames);

// Traffic of the device's interface: bytes per second and packet errors in
// each direction. A failed read leaves all four counters 0.
class VelinRuviTraffic : public IOcaMarshal
{
public:
    VelinRuviTraffic() = default;
    VelinRuviTraffic(uint32_t rxTraffic, uint32_t rxErrors, uint32_t txTraffic, uint32_t txErrors);
    VelinRuviTraffic(const VelinRuviTraffic&) = default;
    VelinRuviTraffic& operator=(const VelinRuviTraffic&) = default;

    uint32_t GetRxTraffic() const { return m_rxTraffic; }
    uint32_t GetRxErrors() const { return m_rxErrors; }
    uint32_t GetTxTraffic() const { return m_txTraffic; }
    uint32_t GetTxErrors() const { return m_txErrors; }

    bool operator==(const VelinRuviTraffic& other) const;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_rxTraffic = 0;
    uint32_t m_rxErrors = 0;
    uint32_t m_txTraffic = 0;
    uint32_t m_txErrors = 0;
};

// A delegated subdomain: its name server's address and its name. A failed
// read keeps the fields read before the failing one.
class VelinDnsSubdomain : public IOcaMarshal
{
public:
    VelinDnsSubdomain() = default;
    VelinDnsSubdomain(const OcaString& ipAddress, const OcaString& subdomain);
    VelinDnsSubdomain(const VelinDnsSubdomain&) = default;
    VelinDnsSubdomain& operator=(const VelinDnsSubdomain&) = default;

    const OcaString& GetIpAddress() const { return m_ipAddress; }
    const OcaString& GetSubdomain() const { return m_subdomain; }

    bool operator==(const VelinDnsSubdomain& other) const;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    OcaString m_ipAddress;
    OcaString m_subdomain;
};

// A unicast PTP peer reached at two device addresses that share a virtual
// one. A failed read keeps the fields read before the failing one.
class VelinRedundantUnicastDevice : public IOcaMarshal
{
public:
    VelinRedundantUnicastDevice() = default;
    VelinRedundantUnicastDevice(const OcaString& virtualAddress, const OcaString& deviceIpAddress1,
                                const OcaString& deviceIpAddress2);
    VelinRedundantUnicastDevice(const VelinRedundantUnicastDevice&) = default;
    VelinRedundantUnicastDevice& operator=(const VelinRedundantUnicastDevice&) = default;

    const OcaString& GetVirtualAddress() const { return m_virtualAddress; }
    const OcaString& GetDeviceIpAddress1() const { return m_deviceIpAddress1; }
    const OcaString& GetDeviceIpAddress2() const { return m_deviceIpAddress2; }

    bool operator==(const VelinRedundantUnicastDevice& other) const;

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    OcaString m_virtualAddress;
    OcaString m_deviceIpAddress1;
    OcaString m_deviceIpAddress2;
};

#endif
