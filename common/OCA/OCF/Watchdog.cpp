/*
 * Arms, feeds and closes a watchdog through a replaceable device object, and implements two such
 * devices: one for the Linux driver and one that logs its calls to a file. The descriptor, the
 * enabled flag and the installed device are globals without a lock, so the functions belong on one
 * thread. EnableWatchdog opens the device, settles the timeout and then sets the flag; until that
 * is set, FeedWatchdog and DisableWatchdog do nothing. A device from MakeWatchdogDevice comes into
 * use only once SetWatchdogDevice has installed it.
 */
#include "Watchdog.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourcePath = "Watchdog";
// Both bounds are accepted: a timeout of 10 or 60 is kept, while 5 or 61 is replaced by the
// fallback of 30.
constexpr int kMinimumTimeoutSeconds = 10;
constexpr int kMaximumTimeoutSeconds = 60;
constexpr int kFallbackTimeoutSeconds = 30;
// Written before closing, the driver disarms instead of restarting the machine.
constexpr char kMagicClose = 'V';

struct OptionName
{
    uint32_t bit;
    const char* name;
};

// The comma in each name is the separator that WatchdogOptionNames relies on, so a new entry needs
// one too. The order here is the order of the output.
constexpr OptionName kOptionNames[] = {
    {0x0001, "Overheat,"},   {0x0002, "FanFault,"},   {0x0004, "Extern1,"},    {0x0008, "Extern2,"},
    {0x0010, "PowerUnder,"}, {0x0020, "CardReset,"},  {0x0040, "PowerOver,"},  {0x0080, "SetTimeout,"},
    {0x0100, "MagicClose,"}, {0x0200, "PreTimeout,"}, {0x8000, "KeepAlivePing,"},
};

// Holds a usable descriptor only between a successful open and the close, and -1 otherwise.
int g_fWatchdog = -1;
bool g_watchdogEnabled = false;
// Not owned: nothing here deletes it, so whoever installs a device keeps it alive until it is
// replaced.
IWatchdogDevice* g_device = nullptr;

IWatchdogDevice& Device()
{
    // Built on the first call, with the default path, and kept until the program exits.
    static LinuxWatchdogDevice real;
    return g_device != nullptr ? *g_device : real;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments from the fifth on against the format in the fourth.
void Log(uint8_t level, const char* prefix, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void Log(uint8_t level, const char* prefix, uint32_t line, const char* format, ...)
{
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    // The finished text goes through "%s" so that a percent sign in it, say from a device's
    // identity, is not taken as a format. Text beyond 511 characters has been cut off by then.
    OcfHostInterface::GetLogger()->LogMessage(level, prefix, kSourcePath, line, "%s", message);
}

void LogInformation(const IWatchdogDevice::Information& information)
{
    Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, "Watchdog id = %s", information.identity.c_str());
    Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, "Watchdog version = %u (0x%08x)",
        static_cast<unsigned>(information.firmwareVersion), static_cast<unsigned>(information.firmwareVersion));
    Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, "Watchdog options = 0x%08x (%s)",
        static_cast<unsigned>(information.options), WatchdogOptionNames(information.options).c_str());
}

// A line of the recording stand-in.
bool AppendRecord(int descriptor, const char* call)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Large enough for the longest record: "magic-close", a 19-digit time, the space and the
    // newline take 32 characters.
    char line[64];
    const int length = snprintf(line, sizeof line, "%s %lld\n", call, static_cast<long long>(now.count()));
    // One write per line: the updater appends to the same file after the device.
    return length > 0 && write(descriptor, line, static_cast<size_t>(length)) == length;
}

// Leaves the device disarmed and closed after a failed set-up.
void CloseAfterFailure()
{
    Device().WriteMagicClose(g_fWatchdog);
    Device().Close(g_fWatchdog);
    // The enabled flag needs no reset, since EnableWatchdog sets it only after the last step that
    // can end here.
    g_fWatchdog = -1;
    Log(IOcfLog::kLevelError, IOcfLog::kPrefixError, __LINE__, "Watchdog closed");
}

}  // namespace

std::string WatchdogOptionNames(uint32_t options)
{
    std::string names;
    for (const OptionName& option : kOptionNames) {
        if ((options & option.bit) != 0) {
            names += option.name;
        }
    }
    if (names.empty()) {
        return "None";
    }
    // Drops the last separator: 0x8100 collects "MagicClose,KeepAlivePing," and returns it without
    // the final comma. Bits that are not in the table are skipped, so 0x0400 alone gives "None".
    names.pop_back();
    return names;
}

void SetWatchdogDevice(IWatchdogDevice* device)
{
    // A swap while the watchdog is open would pass the old device's descriptor to the new one.
    g_device = device;
}

bool IsWatchdogEnabled()
{
    return g_watchdogEnabled;
}

void EnableWatchdog()
{
    // A second call while enabled must not open the device again, as that would overwrite the
    // descriptor in use. After a failed attempt the flag is still false, so a later call tries
    // afresh.
    if (g_watchdogEnabled) {
        return;
    }
    g_fWatchdog = Device().Open();
    if (g_fWatchdog < 0) {
        Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__, "Watchdog open failed (errno = %d)", errno);
        return;
    }
    IWatchdogDevice::Information information;
    // The information serves the log only, so failing to get it does not stop the set-up, unlike a
    // failure to read the timeout.
    if (!Device().GetSupport(g_fWatchdog, information)) {
        Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__, "Unable to retrieve watchdog information");
    }
    else {
        LogInformation(information);
    }
    int timeout = 0;
    if (!Device().GetTimeout(g_fWatchdog, timeout)) {
        Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__,
            "Unable to read watchdog timeout, watchdog disabled");
        CloseAfterFailure();
        return;
    }
    Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, "Watchdog timeout retrieved: %us",
        static_cast<unsigned>(timeout));
    if (timeout < kMinimumTimeoutSeconds || timeout > kMaximumTimeoutSeconds) {
        timeout = kFallbackTimeoutSeconds;
        // The timeout is passed by reference, so the message below shows what the driver applied,
        // which may differ from 30.
        if (!Device().SetTimeout(g_fWatchdog, timeout)) {
            Log(IOcfLog::kLevelError, IOcfLog::kPrefixError, __LINE__,
                "Unable to set watchdog timeout, watchdog disabled");
            CloseAfterFailure();
            return;
        }
        Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, "Watchdog timeout set to %us",
            static_cast<unsigned>(timeout));
    }
    // Has to come before the first feed, because FeedWatchdog does nothing while the flag is
    // false.
    g_watchdogEnabled = true;
    Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, "Watchdog opened and initialized");
    FeedWatchdog();
}

void FeedWatchdog()
{
    // A failed keep-alive is logged and leaves the watchdog enabled, so the next call tries again.
    if (g_watchdogEnabled && !Device().KeepAlive(g_fWatchdog)) {
        Log(IOcfLog::kLevelError, IOcfLog::kPrefixError, __LINE__, "Watchdog keep alive failed");
    }
}

void DisableWatchdog()
{
    if (!g_watchdogEnabled) {
        return;
    }
    // Restarts the countdown so that closing has a full period to finish. It must run before the
    // flag is cleared, or it would have no effect.
    FeedWatchdog();
    Device().WriteMagicClose(g_fWatchdog);
    Device().Close(g_fWatchdog);
    g_fWatchdog = -1;
    g_watchdogEnabled = false;
    Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, "Watchdog closed");
}

int LinuxWatchdogDevice::Open()
{
    // The close-on-exec flag keeps programs started by this process from inheriting the descriptor
    // and holding the watchdog open.
    return open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
}

bool LinuxWatchdogDevice::GetSupport(int descriptor, Information& information)
{
    struct watchdog_info raw = {};
    if (ioctl(descriptor, WDIOC_GETSUPPORT, &raw) != 0) {
        return false;
    }
    information.options = raw.options;
    information.firmwareVersion = raw.firmware_version;
    // The identity field need not end in a NUL.
    size_t length = 0;
    while (length < sizeof raw.identity && raw.identity[length] != 0) {
        ++length;
    }
    information.identity.assign(reinterpret_cast<const char*>(raw.identity), length);
    return true;
}

bool LinuxWatchdogDevice::GetTimeout(int descriptor, int& seconds)
{
    return ioctl(descriptor, WDIOC_GETTIMEOUT, &seconds) == 0;
}

bool LinuxWatchdogDevice::SetTimeout(int descriptor, int& seconds)
{
    return ioctl(descriptor, WDIOC_SETTIMEOUT, &seconds) == 0;
}

bool LinuxWatchdogDevice::KeepAlive(int descriptor)
{
    int unused = 0;
    return ioctl(descriptor, WDIOC_KEEPALIVE, &unused) == 0;
}

bool LinuxWatchdogDevice::WriteMagicClose(int descriptor)
{
    return write(descriptor, &kMagicClose, 1) == 1;
}

void LinuxWatchdogDevice::Close(int descriptor)
{
    close(descriptor);
}

int RecordingWatchdogDevice::Open()
{
    // Append mode keeps earlier records and puts each write at the current end of the file, even
    // with a second writer. A newly created file is open to its owner only.
    const int descriptor = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        AppendRecord(descriptor, "open");
    }
    return descriptor;
}

bool RecordingWatchdogDevice::GetSupport(int, Information& information)
{
    // These three bits appear in the log as "SetTimeout,MagicClose,KeepAlivePing".
    information.options = WDIOF_SETTIMEOUT | WDIOF_MAGICCLOSE | WDIOF_KEEPALIVEPING;
    information.firmwareVersion = 0;
    information.identity = "Recording watchdog";
    return true;
}

bool RecordingWatchdogDevice::GetTimeout(int, int& seconds)
{
    // The value lies within the accepted range, so EnableWatchdog does not go on to call
    // SetTimeout on this device.
    seconds = kFallbackTimeoutSeconds;
    return true;
}

bool RecordingWatchdogDevice::SetTimeout(int, int&)
{
    return true;
}

bool RecordingWatchdogDevice::KeepAlive(int descriptor)
{
    return AppendRecord(descriptor, "keepalive");
}

bool RecordingWatchdogDevice::WriteMagicClose(int descriptor)
{
    return AppendRecord(descriptor, "magic-close");
}

void RecordingWatchdogDevice::Close(int descriptor)
{
    // Recorded first, since the line is written through the descriptor that is about to be closed.
    AppendRecord(descriptor, "close");
    close(descriptor);
}

std::unique_ptr<IWatchdogDevice> MakeWatchdogDevice(const std::string& setting)
{
    const std::string prefix = RecordingWatchdogDevice::kSettingPrefix;
    // "record:/tmp/w" gives a recording device with the path "/tmp/w", while "/dev/watchdog1" goes
    // whole to the Linux device. A setting shorter than the prefix simply compares unequal.
    if (setting.compare(0, prefix.size(), prefix) == 0) {
        return std::make_unique<RecordingWatchdogDevice>(setting.substr(prefix.size()));
    }
    return std::make_unique<LinuxWatchdogDevice>(setting);
}
