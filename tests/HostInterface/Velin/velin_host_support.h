// A handler of every Velin notification that writes each call as one line,
// and payload builders for the platform events.
#pragma once

#include <string>
#include <vector>

#include "OcfHostInterfaceBinaryWriter.h"
#include "OcfHostInterfaceEvents.h"
#include "VelinHostInterfaceHelpers.h"

namespace velin_test {

// Turns every routing and neighbour notification into one line of text, so that a test can compare
// names, values and order with plain strings. RecordingHandler implements both handler interfaces
// and can be registered with both helpers at once; all its methods go through Add into a single
// list. Payload does the reverse job and builds the bytes of an event by running each value
// through the platform's own binary writer. The tests decode those bytes and look for the expected
// line.
class RecordingHandler : public VelinRuviHelper::IVelinRuviNotificationEventHandler,
                         public VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler
{
public:
    // std::to_string takes the byte as an integer, so 1 is recorded as "1" and not as a control
    // character.
    void OnMemoryUtilization(uint8_t memory) override { Add("memory " + std::to_string(memory)); }
    void OnDNSUtilization(uint32_t dns) override { Add("dns " + std::to_string(dns)); }
    void OnNodeNameInformationChanged(const std::string& nodeName, const std::string& dnsServer,
                                      const std::string& dnsZone, const std::string& ipAddress) override
    {
        Add("node " + nodeName + "|" + dnsServer + "|" + dnsZone + "|" + ipAddress);
    }
    void OnDomainNameInformationChanged(RuviDeviceType type, const std::string& nodeName,
                                        const std::string& subDomainName, const std::string& dnsServer,
                                        const std::string& ipAddress, const std::string& subnetMask) override
    {
        Add("domain " + std::to_string(type) + " " + nodeName + "|" + subDomainName + "|" + dnsServer + "|" +
            ipAddress + "|" + subnetMask);
    }
    void OnPTPInformationChanged(uint8_t devices, int32_t unicast, int32_t multicast) override
    {
        Add("ptp " + std::to_string(devices) + " " + std::to_string(unicast) + " " + std::to_string(multicast));
    }
    void OnDNSInformationChanged(bool enabled, bool named, bool dnsext) override
    {
        // The three flags follow each other without a separator: true, false, true gives "101".
        Add("dnsinfo " + std::to_string(enabled) + std::to_string(named) + std::to_string(dnsext));
    }
    void OnNeighborOverflow(bool overflow) override { Add("overflow " + std::to_string(overflow)); }
    void OnNeighborChanged(const LocalPort& port, NeighborDiscoveryChangeType change) override
    {
        Add("neighbour " + std::to_string(change) + " " + Port(port));
    }
    void OnLocalPortChanged(const LocalPort& port, bool added) override
    {
        Add("port " + std::to_string(added) + " " + Port(port));
    }

    // In order of arrival and without a lock, so it should be read on the thread that delivers the
    // events.
    std::vector<std::string> calls;

private:
    static std::string Port(const LocalPort& port)
    {
        // An empty description leaves the last slash standing, as in "0/5/eth1/".
        return std::to_string(port.index) + "/" + std::to_string(port.portIdSubType) + "/" + port.portId + "/" +
               port.portDescription;
    }
    void Add(const std::string& call) { calls.push_back(call); }
};

// Appends values as the platform payload writer does.
class Payload
{
public:
    template <typename T>
    Payload& operator<<(const T& value)
    {
        // The writer moves cursor past what it wrote, and just that part is appended. The buffer
        // is new for each value, so the limit applies to one value, not to the whole payload.
        uint8_t buffer[kPlatformEventPayloadSize];
        uint8_t* cursor = buffer;
        OcfHostInterfaceBinaryWriter().Write(value, &cursor);
        bytes.insert(bytes.end(), buffer, cursor);
        return *this;
    }
    // A string literal prefers this overload to the template, so it is written as a std::string
    // and not as a character array.
    Payload& operator<<(const char* text) { return *this << std::string(text); }

    std::vector<uint8_t> bytes;
};

}  // namespace velin_test
