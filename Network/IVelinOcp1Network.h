#ifndef OCA_IVELINOCP1NETWORK_H
#define OCA_IVELINOCP1NETWORK_H

#include <cstdint>
#include <string>
#include <vector>

#include "IOcfLog.h"
#include "Ocp1SocketTypes.h"

// The device types of the product family, a bit set.
enum DeviceType : uint8_t
{
    kDeviceTypeTransparent = 1,
    kDeviceTypeRapidSpanningTree = 2,
    kDeviceTypeGlitchFreeAudio = 4,
};

// The host side of the device's own OCP.1 network object: its device type,
// and remote logging. Once initialised it is a sink of the OCF logger and
// sends each line to the configured remote host, if any.
class IVelinOcp1Network : public IOcfLog::IOcfLogger
{
public:
    IVelinOcp1Network() = default;
    IVelinOcp1Network(const IVelinOcp1Network&) = delete;
    IVelinOcp1Network& operator=(const IVelinOcp1Network&) = delete;

    virtual bool Initialize() = 0;
    virtual void Terminate() = 0;
    // An empty host switches remote logging off.
    virtual bool ConfigureIpLogging(SocketNetworkProtocolType type, const std::string& host, uint16_t port) = 0;
    virtual bool GetCurrentDeviceType(DeviceType& type) = 0;
    virtual bool SetCurrentDeviceType(DeviceType type) = 0;
    virtual bool GetAvailableDeviceTypes(std::vector<DeviceType>& types) = 0;

    // The main loop resets the device when this is false.
    static bool IsHealthy() { return true; }
};

#endif
