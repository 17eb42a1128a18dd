// oca_test_device: a generic OCA device on loopback for tests and by hand.
//
//   oca_test_device [--port N] [--secure-port N] [--config FILE]
//                   [--psk-file FILE] [--name NAME] [--log-level N]
//                   [--device-network PORT_RANGE_FILE]
//
// --device-network serves the device's own OCP.1 network object (remote IP
// logging, device types, the neighbour discovery agent where lldpd answers)
// and writes its local port range to the file given instead of the kernel.
// Port 0 lets the system choose. Prints "ready port=P secure-port=S" once it
// listens, serves until SIGTERM or SIGINT, then tears everything down and
// exits 0; a start that fails exits 1, a bad command line 2.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "OcaTestDevice.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void RequestStop(int)
{
    g_stop = 1;
}

constexpr uint32_t kPassTimeoutMs = 100;

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    OcaTestDeviceOptions options;
    std::string error;
    if (!ParseOcaTestDeviceOptions(arguments, options, error)) {
        std::fprintf(stderr, "oca_test_device: %s\n", error.c_str());
        std::fprintf(stderr,
                     "usage: oca_test_device [--port N] [--secure-port N] [--config FILE] [--psk-file FILE] "
                     "[--name NAME] [--log-level N] [--device-network PORT_RANGE_FILE]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);

    OcaTestDevice device(options);
    if (!device.Start(error)) {
        std::fprintf(stdout, "oca_test_device: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stdout, "ready port=%u secure-port=%u\n", device.GetPort(), device.GetSecurePort());
    std::fflush(stdout);
    while (g_stop == 0) {
        device.RunOnce(kPassTimeoutMs);
    }
    device.Stop();
    std::fprintf(stdout, "stopped\n");
    return 0;
}
