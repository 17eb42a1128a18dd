#ifndef UPDATER_IREDUCEDDEVICEHOST_H
#define UPDATER_IREDUCEDDEVICEHOST_H

#include <cstdint>
#include <string>

#include "OcfLogSite.h"

// What the reduced device asks of the host: configuration, the package file,
// the DNS-SD advertisement and sockets by handle. Handles are non-zero; 0
// means none. True is success throughout.
class IReducedDeviceHost
{
public:
    virtual ~IReducedDeviceHost() = default;

    virtual bool HostInitialize() = 0;
    // Ends a pass; installs the package when it was verified.
    virtual void HostReset() = 0;
    virtual bool HostPrepareImageUpdate() = 0;
    virtual bool HostWriteHostProcessorImageData(uint32_t length, const uint8_t* data) = 0;
    virtual bool HostVerifyHostProcessorImage(uint32_t crc) = 0;
    virtual void HostEndHostProcessorImageUpdate() {}
    virtual bool IsHostSecureOnly() const = 0;

    virtual uint32_t ConfigureGetModelID() = 0;
    virtual uint64_t ConfigureGetSerialNumber() = 0;
    // Fills 6 bytes.
    virtual void ConfigureGetMACAddress(uint8_t* mac) = 0;
    virtual std::string ConfigureGetNodeName() = 0;
    virtual std::string ConfigureGetUserInventoryCode() = 0;
    virtual bool ConfigureGetComponentVersion(uint16_t /*component*/) { return false; }

    // 0 on success.
    virtual int ServiceRegister(const std::string& name, const std::string& type, uint16_t port,
                                const std::string& text) = 0;
    virtual void ServiceShutdown() = 0;

    virtual uint32_t SocketCreateTcpListenSocket(uint16_t port) = 0;
    // Waits until one of the listeners is readable; clears the handles not
    // ready and returns how many are.
    virtual uint32_t SocketAcceptSelect(uint32_t count, uint32_t* handles) = 0;
    virtual uint32_t SocketAccept(uint32_t listenHandle, bool secure) = 0;
    // Byte count; 0 on failure, a closed peer, an idle peer or a stop request.
    virtual uint32_t SocketSend(uint32_t handle, uint32_t length, const uint8_t* data) = 0;
    virtual uint32_t SocketReceive(uint32_t handle, uint32_t maximum, uint8_t* buffer) = 0;
    virtual void SocketCloseSocket(uint32_t handle) = 0;

    // Logs a line at error level with the prefix "Error:", under the
    // caller's file and line (the site the log's limit counts it under).
    virtual void LogError(const std::string& text,
                          OcfLogSite where = {}) = 0;
    virtual void SetLogLevel(uint8_t level) = 0;
    virtual bool LogConfigureIpLogging() { return true; }
};

#endif
