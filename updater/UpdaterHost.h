#ifndef UPDATER_UPDATERHOST_H
#define UPDATER_UPDATERHOST_H

#include <poll.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "IOcfLog.h"
#include "IReducedDeviceHost.h"
#include "OcfLogSite.h"
#include "UpdaterSettings.h"

class IOcp1Service;
class IOcp1Socket;
class Ocp1HostInterfaceFactory;
class OcfHostInterfaceLinuxFactory;

// The updater's glue to the host platform layer: the OCF and OCP.1 host
// interfaces for one pass, the package file, the advertisement and the
// socket table. One thread. A stop request (a recorded signal) wakes every
// wait and makes the waits report nothing.
class UpdaterHost : public IReducedDeviceHost
{
public:
    // The OCP.1 factory is borrowed for the host's life.
    UpdaterHost(const UpdaterSettings& settings, const Ocp1HostInterfaceFactory& factory);
    ~UpdaterHost() override;

    // Async-signal-safe: records the request and wakes the waits.
    static void RequestStop();
    static bool StopRequested();
    // Readies the wake-up pipe; call once before signals can arrive.
    static bool PrepareStopPipe();
    // Waits up to timeoutMs (-1: without end) for one of the descriptors or a
    // stop, in slices of at most kWaitSliceMs that each feed the watchdog.
    // The poll result over the descriptors: 0 when the time ran out or a stop
    // was asked for, -1 on an error.
    static constexpr int kWaitSliceMs = 2000;
    static int PollFed(pollfd* descriptors, size_t count, int timeoutMs);

    bool IsUploadDone() const { return m_uploadDone; }

    bool HostInitialize() override;
    void HostReset() override;
    bool HostPrepareImageUpdate() override;
    bool HostWriteHostProcessorImageData(uint32_t length, const uint8_t* data) override;
    bool HostVerifyHostProcessorImage(uint32_t crc) override;
    bool IsHostSecureOnly() const override { return m_settings.secureOnly; }

    uint32_t ConfigureGetModelID() override;
    uint64_t ConfigureGetSerialNumber() override;
    void ConfigureGetMACAddress(uint8_t* mac) override;
    std::string ConfigureGetNodeName() override;
    std::string ConfigureGetUserInventoryCode() override;

    int ServiceRegister(const std::string& name, const std::string& type, uint16_t port,
                        const std::string& text) override;
    void ServiceShutdown() override;

    uint32_t SocketCreateTcpListenSocket(uint16_t port) override;
    uint32_t SocketAcceptSelect(uint32_t count, uint32_t* handles) override;
    uint32_t SocketAccept(uint32_t listenHandle, bool secure) override;
    uint32_t SocketSend(uint32_t handle, uint32_t length, const uint8_t* data) override;
    uint32_t SocketReceive(uint32_t handle, uint32_t maximum, uint8_t* buffer) override;
    void SocketCloseSocket(uint32_t handle) override;

    void LogError(const std::string& text, OcfLogSite where = {}) override;
    void SetLogLevel(uint8_t level) override;

private:
    class ConsoleSink;

    IOcp1Socket* Find(uint32_t handle) const;
    uint32_t Adopt(IOcp1Socket* socket);
    void Release(IOcp1Socket* socket);
    bool CheckPackage();
    void Install();
    void CloseFiles();
    void Log(uint8_t level, const char* prefix, int line, const char* format, ...) __attribute__((format(printf, 5, 6)));

    UpdaterSettings m_settings;
    const Ocp1HostInterfaceFactory& m_ocp1Factory;
    std::unique_ptr<OcfHostInterfaceLinuxFactory> m_ocfFactory;
    std::unique_ptr<ConsoleSink> m_sink;
    bool m_sinkAdded = false;
    bool m_ocfUp = false;
    bool m_ocp1Up = false;
    IOcp1Service* m_service = nullptr;
    std::string m_domain;
    int m_packageFd = -1;
    // The written file as it was verified: rpm reads this descriptor, never the name.
    int m_verifiedFd = -1;
    uint64_t m_written = 0;
    bool m_verified = false;
    bool m_uploadDone = false;
    std::map<uint32_t, IOcp1Socket*> m_sockets;
    uint32_t m_nextHandle = 1;
    bool m_macKnown = false;
    uint8_t m_mac[6] = {};
};

#endif
