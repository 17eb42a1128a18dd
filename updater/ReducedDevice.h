#ifndef UPDATER_REDUCEDDEVICE_H
#define UPDATER_REDUCEDDEVICE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DeviceVersion.h"
#include "IReducedDeviceHost.h"

// The device the updater presents while the daemon is down: a device
// manager (object 1), a firmware manager (3) that takes the package and
// verifies it, and an object-list manager (4), reached over a compact
// request/response protocol on one controller connection per pass.
class ReducedDevice
{
public:
    static constexpr size_t kBufferSize = 1536;
    static constexpr uint8_t kSync = 0x3B;
    static constexpr uint8_t kVersion = 1;
    // Sync byte through handle: what is read before the size is known.
    static constexpr size_t kHeadSize = 11;
    // Bounds of the size field: the fixed request fields at the least, the
    // buffer at the most.
    static constexpr uint64_t kMinimumSize = 20;
    static constexpr uint64_t kMaximumSize = kBufferSize - 1;
    static constexpr uint16_t kPlainPort = 9470;
    static constexpr uint16_t kSecurePort = 9471;
    static constexpr const char* kServiceType = "_ocp-updt._tcp";
    static constexpr const char* kServiceText = "version=1";
    // The device software's version: the updater ships with the daemon.
    static constexpr uint32_t kVersionMajor = kDeviceVersionMajor;
    static constexpr uint32_t kVersionMinor = kDeviceVersionMinor;
    static constexpr uint32_t kVersionBuild = kDeviceVersionBuild;

    enum Status : uint16_t
    {
        kOk = 0,
        kBadObject = 5,
        kBadParameters = 6,
        kNotImplemented = 8,
        kInvalidRequest = 9,
        kProcessingFailed = 10,
        kBadMethod = 13,
        kTooLong = 16,
    };

    // The ports are the host's to choose in tests; the advertisement names
    // the port a controller can reach.
    ReducedDevice(IReducedDeviceHost& host, uint16_t plainPort = kPlainPort, uint16_t securePort = kSecurePort);

    // One pass: host up, one connection served, host down (which installs a
    // verified package). True when every step came up and a connection was
    // served.
    bool RunReducedDevice();
    // Whether the last pass came as far as listening for a controller; a pass
    // that did not (no interface, a port that cannot be bound) will fail the
    // same way if the next one starts at once.
    bool LastPassListened() const { return m_listened; }

    // Executes one complete request (size + 1 bytes, size already checked)
    // and writes the results (count byte and values) into results.
    uint16_t Dispatch(const uint8_t* pdu, size_t length, std::vector<uint8_t>& results);

    // Serves the accepted connection until it ends.
    void CommandHandlerRun();

    // The firmware state starts over with every new package file.
    void ResetFirmwareState();
    bool IsImageVerified() const { return m_verified; }

private:
    bool Initialize();
    bool CommandHandlerInitialize(bool secureOnly);
    bool CommandHandlerAcceptConnection();
    void ShutdownAndReset();
    void CloseHandle(uint32_t& handle);
    bool ReceiveMore();
    bool SendResponse(uint32_t handle, uint16_t status, const std::vector<uint8_t>& results);

    uint16_t DeviceManager(uint8_t method, uint8_t count, std::vector<uint8_t>& results);
    uint16_t FirmwareManager(uint8_t method, uint8_t count, const uint8_t* parameters, uint64_t parameterLength,
                             std::vector<uint8_t>& results);
    uint16_t ObjectListManager(uint8_t method, uint8_t count, std::vector<uint8_t>& results);

    IReducedDeviceHost& m_host;
    uint16_t m_plainPort;
    uint16_t m_securePort;
    uint32_t m_plainListener = 0;
    uint32_t m_secureListener = 0;
    uint32_t m_connection = 0;
    uint8_t m_receive[kBufferSize] = {};
    size_t m_held = 0;
    uint32_t m_lastPacket = 0;
    bool m_verified = false;
    bool m_listened = false;
};

#endif
