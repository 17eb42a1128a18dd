// Where webstatus finds the host's scripts, resources and programs, and how
// long it lets them run. Every path has the appliance's location as its
// default and can be moved by an environment variable, so that the application
// can be run against other script sets.
#pragma once

#include <string>

namespace webstatus {

inline constexpr const char kApplicationVersion[] = "4.30.3788";

struct WebStatusSettings {
    std::string scripts_dir = "/usr/share/tamor/scripts/";            // WEBSTATUS_SCRIPTS_DIR
    std::string resources_dir = "/usr/share/tamor/resources/";        // WEBSTATUS_RESOURCES_DIR
    std::string copy_config_script = "/usr/share/tamor/copy_config.sh";  // WEBSTATUS_COPY_CONFIG
    std::string named_conf = "/var/ruvi/named/named.conf";            // WEBSTATUS_NAMED_CONF
    std::string date_program = "/bin/date";                           // WEBSTATUS_DATE
    std::string ping_program = "/bin/ping";                           // WEBSTATUS_PING
    std::string tracepath_program = "/usr/bin/tracepath";             // WEBSTATUS_TRACEPATH
    std::string dig_program = "/usr/bin/dig";                         // WEBSTATUS_DIG
    // Account the diagnostics programs run under when webstatus itself is root.
    std::string diagnostics_account = "nobody";
    int script_time_limit_seconds = 10;        // WEBSTATUS_SCRIPT_TIME_LIMIT
    int diagnostics_time_limit_seconds = 50;   // WEBSTATUS_DIAGNOSTICS_TIME_LIMIT
};

// Fills the settings from the environment; a variable that is not set keeps
// the default. Returns false (and logs the variable) for an empty path or a
// time limit that is not a whole number of seconds from 1 to 3600.
bool LoadSettingsFromEnvironment(WebStatusSettings* settings);

// directory + name, with exactly one "/" between them.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace webstatus
