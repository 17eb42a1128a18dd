#ifndef OCA_MACADDRESSSOURCE_H
#define OCA_MACADDRESSSOURCE_H

#include <cstdint>

// Where the configuration store takes the device's MAC address from. The
// implementer promises the same address for the life of the device.
class IMacAddressSource
{
public:
    static constexpr uint32_t kMacAddressLength = 6;

    virtual ~IMacAddressSource() = default;
    // Fills mac with 6 bytes and returns true, or returns false with
    // interfacesFound set to the number of interfaces it looked at.
    virtual bool GetMacAddress(uint8_t* mac, uint32_t& interfacesFound) const = 0;
};

// The Ethernet address of the interface with the lowest index that has one,
// loopback aside, whether or not it has an IPv4 address yet: it stays the
// same while an interface waits for DHCP or the address list changes order.
class StableMacAddressSource : public IMacAddressSource
{
public:
    bool GetMacAddress(uint8_t* mac, uint32_t& interfacesFound) const override;
};

#endif
