// The decoders of the Velin platform events read payloads that other threads
// wrote from network data: the first byte picks the event id, the rest is the
// payload, decoded within its length by both decoders.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VelinHostInterfaceHelpers.h"

namespace {

class TouchingHandler : public VelinRuviHelper::IVelinRuviNotificationEventHandler,
                        public VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler
{
public:
    void OnMemoryUtilization(uint8_t value) override { sum += value; }
    void OnDNSUtilization(uint32_t value) override { sum += value; }
    void OnNodeNameInformationChanged(const std::string& a, const std::string& b, const std::string& c,
                                      const std::string& d) override
    {
        sum += a.size() + b.size() + c.size() + d.size();
    }
    void OnDomainNameInformationChanged(RuviDeviceType type, const std::string& a, const std::string& b,
                                        const std::string& c, const std::string& d, const std::string& e) override
    {
        sum += type + a.size() + b.size() + c.size() + d.size() + e.size();
    }
    void OnPTPInformationChanged(uint8_t count, int32_t unicast, int32_t multicast) override
    {
        sum += count + static_cast<uint32_t>(unicast) + static_cast<uint32_t>(multicast);
    }
    void OnDNSInformationChanged(bool a, bool b, bool c) override { sum += a + b + c; }
    void OnNeighborOverflow(bool overflow) override { sum += overflow; }
    void OnNeighborChanged(const LocalPort& port, NeighborDiscoveryChangeType change) override
    {
        sum += change + port.portId.size();
    }
    void OnLocalPortChanged(const LocalPort& port, bool added) override { sum += added + port.portId.size(); }

    uint64_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const int id = data[0] % 16;
    // A copy of exactly the payload's length, so that a read past it is seen.
    const std::vector<uint8_t> payload(data + 1, data + size);
    const uint8_t* bytes = payload.empty() ? data : payload.data();
    TouchingHandler handler;
    HandleVelinRuviEvent(&handler, id, bytes, static_cast<uint32_t>(payload.size()));
    HandleVelinNeighborDiscoveryEvent(&handler, id, bytes, static_cast<uint32_t>(payload.size()));
    return 0;
}
