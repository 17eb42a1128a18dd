/*
 * Builds the updater's settings by laying environment variables over the defaults of
 * UpdaterSettings. The helpers share one rule: the target is written only when the variable yields
 * a usable value. An unset or empty variable, or a number that does not parse, therefore leaves
 * the default in place and reports nothing.
 */
#include "UpdaterSettings.h"

#include <cstdlib>
#include <sstream>

#include "UpdaterEnvironment.h"

namespace {

bool Text(const char* name, std::string& value)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    value = text;
    return true;
}

template <typename Number>
void NumberFrom(const char* name, Number& value)
{
    std::string text;
    if (Text(name, text)) {
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
        // The whole text must be consumed and fit the type: for a 16-bit port the limit is 65535,
        // so "70000" and "9470x" both leave the default.
        if (end != nullptr && *end == '\0' && parsed <= static_cast<unsigned long long>(Number(~Number(0)))) {
            value = static_cast<Number>(parsed);
        }
    }
}

// A program and its leading options, separated by blanks.
void CommandFrom(const char* name, std::vector<std::string>& command)
{
    std::string text;
    if (Text(name, text)) {
        std::istringstream words(text);
        std::vector<std::string> parsed;
        for (std::string word; words >> word;) {
            parsed.push_back(word);
        }
        if (!parsed.empty()) {
            // Replaces the default program and options as a whole. Quotes have no meaning here, so
            // a single word cannot contain a blank.
            command = parsed;
        }
    }
}

}  // namespace

// configFile, secureOnly, procDirectory and daemonPollMs have no variable here; RunUpdaterPasses
// fills the first two from the arguments.
UpdaterSettings UpdaterSettingsFromEnvironment()
{
    namespace names = updater_environment;
    UpdaterSettings settings;
    NumberFrom("RUVI_UPDATER_PLAIN_PORT", settings.plainPort);
    NumberFrom("RUVI_UPDATER_SECURE_PORT", settings.securePort);
    Text(names::kUploadDirectory, settings.uploadDirectory);
    NumberFrom(names::kMaxPackageSize, settings.maxPackageSize);
    CommandFrom(names::kRpmCommand, settings.rpmCommand);
    CommandFrom(names::kSvcCommand, settings.svcCommand);
    Text("RUVI_UPDATER_DHCP_SERVICE", settings.dhcpServiceDirectory);
    Text(names::kDeviceServiceDirectory, settings.deviceServiceDirectory);
    Text(names::kWatchdogDevice, settings.watchdogPath);
    Text(names::kMdnsPidFile, settings.mdnsPidFile);
    NumberFrom(names::kQueryTimeoutMs, settings.queryTimeoutMs);
    NumberFrom(names::kInstallTimeoutMs, settings.installTimeoutMs);
    NumberFrom(names::kSvcTimeoutMs, settings.svcTimeoutMs);
    NumberFrom("RUVI_UPDATER_IDLE_MS", settings.idleTimeoutMs);
    std::string advertise;
    if (Text("RUVI_UPDATER_ADVERTISE", advertise)) {
        // Just the exact text "0" switches it off; "no" or "00" leaves it on.
        settings.advertise = advertise != "0";
    }
    return settings;
}
