/*
 * Turns the command line and a text file of "key = value" lines into the daemon's settings. The
 * command line is scanned completely before a file is loaded, so a bad argument is reported
 * without reading the file. Loading works on a copy that replaces the caller's settings only when
 * the whole file was understood. Failures return false with a message for the user in error.
 */
#include "RuviDeviceSettings.h"

#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Removing "\r" lets files with Windows line endings work; std::getline has already taken the
// "\n". Text made only of blanks becomes empty.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits at white space and knows no quoting, so an argument containing a space cannot be
// expressed. Empty text gives an empty list.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

bool ParseNumber(const std::string& text, uint32_t& value)
{
    // Nine digits reach at most 999999999, which fits in 32 bits, so no overflow test is needed.
    // Checking the characters also refuses "-1", which strtoul would accept. On refusal the value
    // is left untouched.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

bool ParseFlag(const std::string& text, bool& value)
{
    // The words are matched exactly, so "True" is refused.
    if (text == "true" || text == "yes" || text == "1") {
        value = true;
        return true;
    }
    if (text == "false" || text == "no" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

// One "key = value" setting; false when the key is unknown or the value malformed.
bool Apply(const std::string& key, const std::string& value, RuviDeviceSettings& settings)
{
    if (key == "configuration_file") {
        settings.configurationFile = value;
    } else if (key == "settle_ms") {
        return ParseNumber(value, settings.settleMs);
    } else if (key == "mdnsd_start_command") {
        // May be empty, unlike the other commands: PrepareProcess then does not start the
        // responder.
        settings.mdnsStartCommand = Words(value);
    } else if (key == "mdnsd_start_attempts") {
        // The number is stored before 0 is refused. That does no harm, as the loader discards its
        // copy when a setting is refused.
        return ParseNumber(value, settings.mdnsStartAttempts) && settings.mdnsStartAttempts > 0;
    } else if (key == "watchdog_device") {
        settings.watchdogDevice = value;
    } else if (key == "factory_psk_file") {
        settings.factoryPskFile = value;
    } else if (key == "machine_restart") {
        return ParseFlag(value, settings.machineRestart);
    } else if (key == "ptp_log_script") {
        settings.ruvi.ptpLogScript = value;
    } else if (key == "statistics_script") {
        settings.ruvi.statisticsScript = value;
    } else if (key == "web_server_script") {
        settings.ruvi.webServerScript = value;
    } else if (key == "reset_to_default_script") {
        settings.ruvi.resetToDefaultScript = value;
    } else if (key == "digest_password_file") {
        settings.ruvi.digestPasswordFile = value;
    } else if (key == "digest_password_group") {
        settings.ruvi.digestPasswordGroup = value;
    } else if (key == "mdnsd_pid_file") {
        settings.ruvi.mdnsPidFile = value;
    } else if (key == "restart_routing_command") {
        settings.ruvi.restartRoutingServiceCommand = Words(value);
        return !settings.ruvi.restartRoutingServiceCommand.empty();
    } else if (key == "rpm_command") {
        settings.firmware.rpmCommand = Words(value);
        return !settings.firmware.rpmCommand.empty();
    } else if (key == "upload_directory") {
        settings.firmware.uploadDirectory = value;
    } else if (key == "svc_command") {
        settings.firmware.svcCommand = Words(value);
        return !settings.firmware.svcCommand.empty();
    } else if (key == "service_directory") {
        settings.firmware.serviceDirectory = value;
    } else if (key == "updater_path") {
        settings.firmware.updaterPath = value;
    } else if (key == "lldpd_socket") {
        // A path that cannot be connected to would leave the device without
        // neighbours and without a word why: refused here instead.
        settings.neighborDiscovery.socketPath = value;
        // The length must stay below the size of sun_path to leave room for the terminating null;
        // with Linux's 108 bytes the longest path has 107 characters.
        return !value.empty() && value.size() < sizeof(sockaddr_un::sun_path);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool LoadRuviDeviceSettings(const std::string& path, RuviDeviceSettings& settings, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the settings file " + path;
        return false;
    }
    // Starts from the caller's values, so keys that the file leaves out keep them. When a key is
    // repeated, the last line wins.
    RuviDeviceSettings loaded = settings;
    std::string line;
    unsigned number = 0;
    while (std::getline(file, line)) {
        ++number;
        // A "#" starts a comment anywhere in the line, so a value cannot contain one: "key = a#b"
        // yields "a".
        const size_t comment = line.find('#');
        if (comment != std::string::npos) {
            line.erase(comment);
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        // Only the first "=" separates, so a value may contain more of them: "key = run --x=1"
        // gives "run --x=1".
        const size_t equals = line.find('=');
        // Without an "=" the whole line serves as the key, so that the error message can show it.
        const std::string key = equals == std::string::npos ? line : Trim(line.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : Trim(line.substr(equals + 1));
        if (equals == std::string::npos || !Apply(key, value, loaded)) {
            error = path + ":" + std::to_string(number) + ": not understood: " + key;
            return false;
        }
    }
    // The loop ends in the same way at the end of the file and on a read error; bad() tells them
    // apart, so a half-read file is not accepted.
    if (file.bad()) {
        error = "cannot read the settings file " + path;
        return false;
    }
    settings = loaded;
    return true;
}

bool ParseRuviDeviceCommandLine(const std::vector<std::string>& arguments, RuviDeviceSettings& settings,
                                std::string& error)
{
    std::string settingsFile;
    std::string configurationFile;
    bool haveConfigurationFile = false;
    // Begins at 1 because the first argument is the program's name.
    for (size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--settings") {
            if (index + 1 >= arguments.size() || arguments[index + 1].empty()) {
                error = "--settings needs a file";
                return false;
            }
            settingsFile = arguments[++index];
        } else if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option " + argument;
            return false;
        } else if (haveConfigurationFile) {
            error = "more than one configuration file given";
            return false;
        } else {
            // A lone "-" also ends up here, since only longer arguments starting with a dash count
            // as options.
            configurationFile = argument;
            haveConfigurationFile = true;
        }
    }
    // A file named with --settings has to load. The default file may be absent, but if it exists,
    // an error in it is just as fatal.
    if (!settingsFile.empty()) {
        if (!LoadRuviDeviceSettings(settingsFile, settings, error)) {
            return false;
        }
    } else if (::access(RuviDeviceSettings::kDefaultSettingsFile, F_OK) == 0 &&
               !LoadRuviDeviceSettings(RuviDeviceSettings::kDefaultSettingsFile, settings, error)) {
        return false;
    }
    // The command line names the store over the settings file.
    if (haveConfigurationFile) {
        settings.configurationFile = configurationFile;
    }
    return true;
}
