/*
 * Overrides default settings from environment variables and joins paths. A loader stores a value
 * only after it has passed its check, so a refused variable leaves its field as it was while the
 * others still take effect.
 */
#include "webstatus_settings.h"

#include <cerrno>
#include <cstdlib>

#include "webstatus_log.h"

namespace webstatus {

namespace {

constexpr long kMaxTimeLimitSeconds = 3600;

bool LoadPath(const char* variable, std::string* path)
{
    bool ok = true;
    const char* value = getenv(variable);
    if (value != nullptr) {
        if (*value == '\0') {
            WEBSTATUS_LOG("LoadSettingsFromEnvironment(): %s is empty\r\n", variable);
            ok = false;
        } else {
            *path = value;
        }
    }
    return ok;
}

bool LoadSeconds(const char* variable, int* seconds)
{
    bool ok = true;
    const char* value = getenv(variable);
    if (value != nullptr) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old error would
        // refuse a good number.
        errno = 0;
        long parsed = strtol(value, &end, 10);
        // An empty value fails at end == value, "10s" at *end, and 0 or 3601 at the range, which
        // also keeps the cast to int lossless.
        if (end == value || *end != '\0' || errno != 0 || parsed < 1 || parsed > kMaxTimeLimitSeconds) {
            WEBSTATUS_LOG("LoadSettingsFromEnvironment(): %s must be a number of seconds from 1 to %ld\r\n",
                          variable, kMaxTimeLimitSeconds);
            ok = false;
        } else {
            *seconds = static_cast<int>(parsed);
        }
    }
    return ok;
}

}  // namespace

bool LoadSettingsFromEnvironment(WebStatusSettings* settings)
{
    if (settings == nullptr) {
        return false;
    }
    bool ok = true;
    // The call stands left of && so that it runs even after an earlier failure, and one start logs
    // every bad variable.
    ok = LoadPath("WEBSTATUS_SCRIPTS_DIR", &settings->scripts_dir) && ok;
    ok = LoadPath("WEBSTATUS_RESOURCES_DIR", &settings->resources_dir) && ok;
    ok = LoadPath("WEBSTATUS_COPY_CONFIG", &settings->copy_config_script) && ok;
    ok = LoadPath("WEBSTATUS_NAMED_CONF", &settings->named_conf) && ok;
    ok = LoadPath("WEBSTATUS_DATE", &settings->date_program) && ok;
    ok = LoadPath("WEBSTATUS_PING", &settings->ping_program) && ok;
    ok = LoadPath("WEBSTATUS_TRACEPATH", &settings->tracepath_program) && ok;
    ok = LoadPath("WEBSTATUS_DIG", &settings->dig_program) && ok;
    ok = LoadSeconds("WEBSTATUS_SCRIPT_TIME_LIMIT", &settings->script_time_limit_seconds) && ok;
    ok = LoadSeconds("WEBSTATUS_DIAGNOSTICS_TIME_LIMIT", &settings->diagnostics_time_limit_seconds) && ok;
    return ok;
}

// Both /a and /a/ joined with b give /a/b; an empty directory gives the name alone.
std::string JoinPath(const std::string& directory, const std::string& name)
{
    std::string path = directory;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

}  // namespace webstatus
