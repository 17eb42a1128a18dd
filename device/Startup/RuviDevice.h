#ifndef DEVICE_RUVIDEVICE_H
#define DEVICE_RUVIDEVICE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "RuviDeviceSettings.h"

// The OCA device daemon's life: the host interfaces with the device's own
// factories, the device name taken from the routing daemon, the default key
// for secure control, the managers, the device's objects and their internal
// subscriptions; then single-threaded main-loop passes until told to stop;
// then everything torn down in order.
//
// Everything runs on the caller's thread. One instance per process: the host
// interfaces and managers are process-wide singletons.
class RuviDevice
{
public:
    static constexpr uint32_t kNetworkObjectNumber = 9000;
    static constexpr uint32_t kCbHelperObjectNumber = 9600;
    static constexpr uint32_t kHealthCheckIntervalMs = 1500;
    static constexpr uint32_t kPassTimeoutMs = 100;
    static constexpr const char* kDefaultPskIdentity = "OCA-PSK";

    // stopRequested is asked during the long waits of start-up, so that a
    // stop asked for then ends start-up early (after teardown).
    RuviDevice(const RuviDeviceSettings& settings, const std::atomic<bool>& stopRequested);
    // Tears down whatever is still built.
    ~RuviDevice();
    RuviDevice(const RuviDevice&) = delete;
    RuviDevice& operator=(const RuviDevice&) = delete;

    // The first steps of the program: the mDNS responder started through the
    // service supervisor, the version line and the core-file limit.
    void PrepareProcess();

    // Builds everything. False when a step failed or a stop was asked for;
    // MainTeardown then undoes what was built.
    bool MainInit();
    // One pass; always 0 (go on).
    int MainLoop();
    // Undoes what MainInit built, in order; safe after a partial MainInit
    // and when run twice. 0.
    int MainTeardown();

    // The DNS extension daemon was restarted: the DNS-SD helper redoes its
    // DNS work. Main thread (the signal only raises a flag).
    void OnDnsRestart();

    struct State;

private:
    bool InitializeHostInterface();
    void SynchronizeDeviceName();
    void EnsureDefaultPsk();
    bool InitializeOcaRuviDevice();
    bool Settle();

    RuviDeviceSettings m_settings;
    const std::atomic<bool>& m_stopRequested;
    std::unique_ptr<State> m_state;
};

#endif
