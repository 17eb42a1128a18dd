// A generic OCA device assembled from the real host interfaces, managers,
// command handler and OCP.1 network, serving on ports of the caller's choice.
// It stands in for the device daemon wherever a test or a benchmark needs a
// whole device behind real sockets: the program oca_test_device runs one
// until SIGTERM, and the benchmarks host one in their own process.
//
// Everything runs on the caller's thread: Start, then RunOnce in a loop, then
// Stop (also run by the destructor). One instance per process, as the
// managers are process-wide singletons.
#ifndef RUVI_TESTS_OCA_TEST_DEVICE_H
#define RUVI_TESTS_OCA_TEST_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct OcaTestDeviceOptions
{
    // 0: a free port chosen by the system (GetPort tells which).
    uint16_t port = 65001;
    uint16_t securePort = 65002;
    // The configuration store; empty: "OcfConfig.ini" in the working directory.
    std::string configFile;
    // When given, its bytes become the key of the identity "OCA-PSK".
    std::string pskFile;
    // When given, the device name the store holds before the managers start.
    std::string deviceName;
    // Log level of the OCF logger (10 errors, 20 warnings, 30 info, 40 all).
    uint8_t logLevel = 20;
    // When given, the device's own OCP.1 network (remote logging, device
    // types, neighbour discovery agent where lldpd answers) on the Velin host
    // instead of the generic one; it writes the local port range to this file.
    std::string devicePortRangeFile;
};

// Reads the command line of oca_test_device (argv[0] is the program). False
// with a one-line reason for an unknown option, a missing or malformed value.
bool ParseOcaTestDeviceOptions(const std::vector<std::string>& arguments, OcaTestDeviceOptions& options,
                               std::string& error);

class OcaTestDevice
{
public:
    explicit OcaTestDevice(const OcaTestDeviceOptions& options);
    ~OcaTestDevice();
    OcaTestDevice(const OcaTestDevice&) = delete;
    OcaTestDevice& operator=(const OcaTestDevice&) = delete;

    // Builds everything and starts listening. False with the reason; Stop
    // (or the destructor) undoes what was built either way.
    bool Start(std::string& error);
    // One main-loop pass: the host interfaces' work, then one select of at
    // most timeoutMs and everything it brought.
    void RunOnce(uint32_t timeoutMs);
    void Stop();

    // The ports actually listened on; 0 for a listener that is not open.
    uint16_t GetPort() const;
    uint16_t GetSecurePort() const;

    // Device resets asked for since the start (by a controller or the reset
    // datagram); the machine is never restarted.
    int GetResetRequests() const;

    struct State;

private:
    bool StartHostInterfaces(std::string& error);
    bool StartVelinHost(std::string& error);
    bool PrepareStore(std::string& error);
    bool BuildManagers(std::string& error);
    bool StartNetwork(std::string& error);

    OcaTestDeviceOptions m_options;
    std::unique_ptr<State> m_state;
};

#endif
