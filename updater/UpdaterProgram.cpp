/*
 * Carries the updater from its argument check to its exit status: it waits until the daemon's
 * process is gone, arms the watchdog, then repeats passes of the reduced device. The loop ends
 * when a package is installed or a stop was asked for. The signal handler and the waits meet in
 * UpdaterHost's stop request, which is tested before each pass. One host object serves the whole
 * loop, so its upload result decides both the loop and the exit status.
 */
#include "UpdaterProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "HostCommand.h"
#include "IOcfLog.h"
#include "OcfHostInterface.h"
#include "ReducedDevice.h"
#include "UpdaterHost.h"
#include "UpdaterStartToken.h"
#include "Watchdog.h"

namespace {

constexpr const char* kSourceTag = "UpdaterProgram";
constexpr size_t kArgumentCount = 4;
constexpr uint32_t kSvcOutputLength = 255;
constexpr uint32_t kFirstRetryMs = 1000;
constexpr uint32_t kLongestRetryMs = 30000;

// Only records the signal: the shutdown, the installation and the logging
// run from the main flow once the waits have woken.
void OnStopSignal(int)
{
    UpdaterHost::RequestStop();
}

void InstallSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

long ReadDecimal(const char* text)
{
    return std::strtol(text, nullptr, 10);
}

bool ParseUpdaterArguments(int argc, const char* const* argv, UpdaterArguments& arguments)
{
    // The cast keeps the comparison signed, so a negative argc is refused too. argv[0] is the
    // start token here, not the program's name.
    if (argc < static_cast<int>(kArgumentCount) || argv == nullptr) {
        return false;
    }
    for (size_t i = 0; i < kArgumentCount; ++i) {
        if (argv[i] == nullptr) {
            return false;
        }
    }
    if (ReadDecimal(argv[0]) != kUpdaterStartTokenValue) {
        return false;
    }
    const long secure = ReadDecimal(argv[2]);
    if (secure < 0 || secure >= 2) {
        return false;
    }
    // Assigned only after the checks above, so a refused command line leaves the caller's
    // structure untouched.
    arguments.daemonPid = ReadDecimal(argv[1]);
    arguments.secureOnly = secure == 1;
    arguments.configFile = argv[3];
    return true;
}

void WaitForDaemon(long pid, const UpdaterSettings& settings)
{
    const std::string path = settings.procDirectory + "/" + std::to_string(static_cast<unsigned>(pid)) + "/cmdline";
    for (;;) {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // An open that fails is taken to mean that the process is gone, whatever the errno.
        if (file < 0) {
            break;
        }
        close(file);
        usleep(settings.daemonPollMs * 1000u);
        std::printf("RuviDevice not yet finished, retrying...\n");
        std::fflush(stdout);
    }
    std::printf("RuvoDevice finished, continuing with actual upload\n");
    std::fflush(stdout);
}

bool FedRetryClock::Wait(uint32_t milliseconds)
{
    // Without descriptors this is a pure sleep: 30000 ms takes 15 slices of 2000 ms, each feeding
    // the watchdog.
    UpdaterHost::PollFed(nullptr, 0, static_cast<int>(milliseconds));
    return !UpdaterHost::StopRequested();
}

int RunUpdaterPasses(const UpdaterArguments& arguments, UpdaterSettings settings, const Ocp1HostInterfaceFactory& factory,
                     IUpdaterRetryClock& retryClock)
{
    settings.configFile = arguments.configFile;
    settings.secureOnly = arguments.secureOnly;
    // RequestStop wakes the waits through this pipe, so it has to exist before the handlers that
    // call RequestStop.
    UpdaterHost::PrepareStopPipe();
    InstallSignalHandlers();
    WaitForDaemon(arguments.daemonPid, settings);

    // Static, because SetWatchdogDevice gets a raw pointer: the device outlives this call and is
    // replaced only by a later one.
    static std::unique_ptr<IWatchdogDevice> watchdog;
    watchdog = MakeWatchdogDevice(settings.watchdogPath);
    SetWatchdogDevice(watchdog.get());
    EnableWatchdog();

    std::vector<std::string> stopDhcp = settings.svcCommand;
    stopDhcp.insert(stopDhcp.end(), {"-k", settings.dhcpServiceDirectory});
    // The result is not looked at; the passes start whether or not the command succeeded.
    RunHostCommand(stopDhcp, kSvcOutputLength, settings.svcTimeoutMs);

    UpdaterHost host(settings, factory);
    ReducedDevice device(host, settings.plainPort, settings.securePort);
    uint32_t retryMs = 0;
    while (!host.IsUploadDone() && !UpdaterHost::StopRequested()) {
        const bool result = device.RunReducedDevice();
        // Any controller ends a pass at will by connecting and leaving: the
        // line goes through the logger, which holds it to its site's limit.
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourceTag, __LINE__,
                                                  "Finished RunReduced device, result %s",
                                                  result ? "successfull" : "failed");
        // A pass that got as far as listening clears the backoff, so the next failing one waits 1
        // s again.
        if (device.LastPassListened()) {
            retryMs = 0;
            continue;
        }
        // The cause (no interface, a port taken) rarely goes away at once:
        // passes that fail before listening wait, longer each time.
        if (retryMs == 0) {
            std::printf("Updater passes fail before listening; retrying after 1 s, waiting up to 30 s between "
                        "further attempts\n");
            std::fflush(stdout);
        }
        // Successive failures wait 1000, 2000, 4000, 8000, 16000 and then 30000 ms, as 32000 is
        // cut to the limit.
        retryMs = retryMs == 0 ? kFirstRetryMs : std::min(retryMs * 2, kLongestRetryMs);
        if (!retryClock.Wait(retryMs)) {
            break;
        }
    }
    if (!host.IsUploadDone()) {
        std::printf("Update stopped by a signal before a package was installed\n");
        std::fflush(stdout);
    }
    DisableWatchdog();
    SetWatchdogDevice(nullptr);
    // Every pass has dropped its logger by now: the counts of sites silent
    // since their flood go to the console.
    OcfHostInterface::GetLogger()->WriteHeldCounts();
    // A stop that arrives after the installation still gives 0.
    return host.IsUploadDone() ? 0 : 1;
}
