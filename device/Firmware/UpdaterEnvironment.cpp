/*
 * Turns the settings into "NAME=value" strings for the updater. The commands are joined and the
 * settings checked before anything is added to the output, so a failure leaves it empty. One table
 * of names and values then serves twice: to filter the inherited entries and to append the new
 * ones.
 */
#include "UpdaterEnvironment.h"

#include <cstring>
#include <utility>

namespace {

// {"/bin/rpm", "-v"} becomes "/bin/rpm -v". A word with a blank would come back as two, so it is
// refused; text may then hold the words before it.
bool JoinCommand(const std::vector<std::string>& command, std::string& text)
{
    if (command.empty()) {
        return false;
    }
    text.clear();
    for (const std::string& word : command) {
        if (word.empty() || word.find_first_of(" \t\n\r\v\f") != std::string::npos) {
            return false;
        }
        text += (text.empty() ? "" : " ") + word;
    }
    return true;
}

bool IsOneOf(const char* entry, const std::vector<std::pair<const char*, std::string>>& variables)
{
    for (const auto& [name, value] : variables) {
        const size_t length = std::strlen(name);
        // The '=' keeps "RUVI_UPDATER_RPM_X=1" from matching "RUVI_UPDATER_RPM". entry[length] is
        // within the string, because the equal characters before it hold no terminator.
        if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool BuildUpdaterEnvironment(const FirmwareSettings& settings, const char* const* inherited,
                             std::vector<std::string>& environment)
{
    namespace names = updater_environment;
    environment.clear();
    std::string rpm;
    std::string svc;
    if (!JoinCommand(settings.rpmCommand, rpm) || !JoinCommand(settings.svcCommand, svc) ||
        settings.uploadDirectory.empty() || settings.serviceDirectory.empty() || settings.watchdogDevice.empty() ||
        settings.mdnsPidFile.empty()) {
        return false;
    }
    const std::vector<std::pair<const char*, std::string>> variables = {
        {names::kRpmCommand, rpm},
        {names::kSvcCommand, svc},
        {names::kUploadDirectory, settings.uploadDirectory},
        {names::kMaxPackageSize, std::to_string(settings.maxUploadSize)},
        {names::kDeviceServiceDirectory, settings.serviceDirectory},
        {names::kWatchdogDevice, settings.watchdogDevice},
        {names::kMdnsPidFile, settings.mdnsPidFile},
        {names::kQueryTimeoutMs, std::to_string(settings.queryTimeoutMs)},
        {names::kInstallTimeoutMs, std::to_string(settings.installTimeoutMs)},
        {names::kSvcTimeoutMs, std::to_string(settings.svcTimeoutMs)},
    };
    // A null inherited counts as an empty environment. Old entries are dropped here so that each
    // name of the table occurs once.
    for (const char* const* entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
        if (!IsOneOf(*entry, variables)) {
            environment.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : variables) {
        environment.push_back(std::string(name) + "=" + value);
    }
    return true;
}
