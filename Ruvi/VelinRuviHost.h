#ifndef OCA_VELINRUVIHOST_H
#define OCA_VELINRUVIHOST_H

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OcfLogSite.h"

// Where the routing bridge reaches the host: its scripts, files and the
// routing daemon's service. The defaults are the appliance's; hosts without
// them (and tests) install their own.
struct VelinRuviSettings
{
    std::string ptpLogScript = "/usr/share/tamor/scripts/add-to-ptp-log.sh";
    std::string statisticsScript = "/usr/share/tamor/scripts/add-statistics.sh";
    std::string webServerScript = "/usr/share/tamor/scripts/nginx-command.sh";
    std::string resetToDefaultScript = "/usr/share/tamor/reset_to_default.sh";
    std::string digestPasswordFile = "/etc/nginx/passwd.digest";
    // The group that may read the password file (the web server's); empty
    // leaves the group as the file gets it.
    std::string digestPasswordGroup = "www-data";
    std::string mdnsPidFile = "/var/run/mdnsd.pid";
    // Program and arguments, run without a shell: kills the routing daemon so
    // that its supervisor starts it again.
    std::vector<std::string> restartRoutingServiceCommand = {"/command/svc", "-k", "/service/ruvi/"};
    // How long a command whose output is read may run before it is killed.
    uint32_t commandTimeoutMs = 5000;
    // The run loop's select, every wait for a state, a response or stale
    // components (a silence window), and the wait for a base change. A
    // routing daemon on a loaded appliance, busy with its host commands or
    // its start-up, answers after seconds: a wait ends after two windows.
    timeval selectTimeoutShort = {0, 100};
    timeval selectTimeoutLong = {5, 0};
    timeval selectTimeoutConfigureGeneral = {20, 0};
};

// The clocks of the bridge's long periods: uptime seconds for supervision and
// reconnection, ticks for the ages of the PTP-device and domain lists. Tests
// drive them. Any thread.
class IVelinRuviClock
{
public:
    virtual ~IVelinRuviClock() = default;
    // False when the uptime cannot be read.
    virtual bool GetUptimeSeconds(uint32_t& seconds) = 0;
    // Monotonic milliseconds, wrapping at 32 bits.
    virtual uint32_t GetTickCount() = 0;
    virtual void Sleep(uint32_t ms) = 0;
};

// sysinfo, the OCF tick count and a real sleep.
class VelinRuviSystemClock : public IVelinRuviClock
{
public:
    bool GetUptimeSeconds(uint32_t& seconds) override;
    uint32_t GetTickCount() override;
    void Sleep(uint32_t ms) override;
};

// The first line of the file (at most 1023 characters) as a process id; only
// ids above 1 are taken, so that neither the init process nor a process group
// is ever signalled. Logs why nothing was sent, under the caller's tag and
// site.
void SignalProcessFromPidFile(const std::string& path, int signalNumber, const char* sourcePath,
                              OcfLogSite where = {});

// Writes the whole content into path through a temporary file beside it and a
// rename, with the mode and, when the group is not empty and known, that
// group. False (logged) when the file could not be written; a failure to
// change the group only warns. Logged under the caller's tag and site.
bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                         const std::string& group, const char* sourcePath, OcfLogSite where = {});

#endif
