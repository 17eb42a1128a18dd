// RuviDevice: the OCA device daemon.
//
//   RuviDevice [--settings FILE] [configuration file]
//
// Serves until SIGTERM, then tears down and exits 0; a start-up that fails
// exits -1 (255) after undoing what it built, and its supervisor starts it
// again.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "IOcfThread.h"
#include "RuviDevice.h"
#include "RuviDeviceSettings.h"

namespace {

// The handlers only raise flags: the main loop logs and acts, so a signal can
// never meet the interrupted thread holding a lock or the logger.
std::atomic<bool> g_stopRequested{false};
std::atomic<bool> g_dnsRestart{false};

void OnTerminate(int)
{
    g_stopRequested.store(true);
}

void OnDnsRestart(int)
{
    g_dnsRestart.store(true);
}

void Install(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    static_assert(std::atomic<bool>::is_always_lock_free, "the signal flags must be lock-free");
    Install(SIGUSR1, OnDnsRestart);
    // Also during start-up: a stop then ends start-up after teardown, so the
    // watchdog is never left armed by a dying process.
    Install(SIGTERM, OnTerminate);
    // A controller that goes away mid-send must not end the daemon.
    signal(SIGPIPE, SIG_IGN);
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    RuviDeviceSettings settings;
    std::string error;
    if (!ParseRuviDeviceCommandLine(std::vector<std::string>(argv, argv + argc), settings, error)) {
        std::fprintf(stderr, "RuviDevice: %s\nusage: RuviDevice [--settings FILE] [configuration file]\n",
                     error.c_str());
        return -1;
    }

    RuviDevice device(settings, g_stopRequested);
    device.PrepareProcess();
    if (!device.MainInit()) {
        device.MainTeardown();
        // A stop asked for during start-up is an orderly stop.
        return g_stopRequested.load() ? 0 : -1;
    }
    while (!g_stopRequested.load()) {
        if (g_dnsRestart.exchange(false)) {
            device.OnDnsRestart();
        }
        device.MainLoop();
        IOcfThread::ThreadSleep(0);
    }
    return device.MainTeardown();
}
