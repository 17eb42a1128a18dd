// ruvid_config: the whole configuration of the ruvid program, built from the
// defaults, an optional static settings file and the command line, in that
// order, so that the command line overrides the file and the file the
// defaults. The program keeps one record for its whole life; the core, the
// request server and the platform adapter read their parts of it.
//
// Settings file: one setting a line, blank lines and lines starting with "#"
// skipped, white space around a line ignored:
//   loglevel WORD                       a level name or a digit
//   logfile "PATH"
//   interface NUMBER | interface NAME   an index, or a name
//   hw_timestamping true|false
//   config_directory "PATH"   (also runtime_directory, bin_directory,
//                              preset_directory)
//   preset_limit NUMBER        most presets clients may create (also -pl=)
// An invalid line is logged and skipped; the rest of the file still counts.
//
// The record holds pointers into itself (core.server, core.platform): it is
// set up in place by ruvid_config_init and never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hal_error.h"
#include "hal_log.h"
#include "ruvid_core.h"
#include "ruvid_platform.h"
#include "ruvid_server.h"

constexpr size_t RUVID_CONFIG_PATH_SIZE = 1024;
// Largest settings file read; a larger one is refused.
constexpr size_t RUVID_CONFIG_FILE_SIZE_MAX = 64 * 1024;
// Longest settings-file line, without the line feed.
constexpr size_t RUVID_CONFIG_LINE_MAX = 1023;
// Longest interface name: "-i=" and "interface" in the settings file.
constexpr size_t RUVID_CONFIG_ARG_INTERFACE_NAME_MAX = 62;
constexpr size_t RUVID_CONFIG_FILE_INTERFACE_NAME_MAX = 63;
// The version printed by the usage.
constexpr unsigned RUVID_CONFIG_VERSION_MAJOR = 1;
constexpr unsigned RUVID_CONFIG_VERSION_MINOR = 4;
constexpr unsigned RUVID_CONFIG_VERSION_PATCH = 2;

struct ruvid_config {
    char conffile[RUVID_CONFIG_PATH_SIZE];  // the settings file named by -conf=, empty: none
    char logfile[RUVID_CONFIG_PATH_SIZE];   // empty: log to the standard error stream
    hal_loglevel loglevel;
    ruvid_core_config core;                 // core.server and core.platform point at the next two
    ruvid_server_config server;
    ruvid_platform_config platform;
};

// Zero-fills the record, points core at server and platform, log level 3
// (Warning), no log file and no settings file, then the defaults of the
// core, server and platform. 3 for NULL.
hal_error ruvid_config_init(ruvid_config* config);

// Reads the settings file at path into config. An invalid line is logged at
// level 3 as "Ignoring invalid config file line '...'" and skipped; a file
// that cannot be opened is logged at level 3 and its error returned, the
// configuration unchanged. A file that is not a regular file or is larger
// than RUVID_CONFIG_FILE_SIZE_MAX is logged at level 2 and refused with 4
// INVALIDDATA, the configuration unchanged. 3 for NULL config or path. log
// may be NULL.
hal_error ruvid_config_load_file(ruvid_config* config, const char* path, hal_logger* log);

// Applies one settings-file line (without its line feed). 0 when it was
// applied or is a blank line or comment; 4 INVALIDDATA when it matches no
// setting, nothing changed then. 3 for NULL arguments.
hal_error ruvid_config_apply_line(ruvid_config* config, const char* line);

// The command line, argv[1] to argv[argc - 1], in two passes: the first
// "-conf=FILE" names the settings file, which is read at once (a bare
// "-conf=" is logged and ignored, a file that cannot be opened leaves the
// defaults, a file refused as unfit ends the pass like an invalid option);
// then every other option in order, so the
// command line overrides the file. The first invalid option is logged at
// level 2 as "Invalid command line parameter '...'", its index stored in
// *bad_index (when given) and 3 INVALIDPARAMETER returned; options before it
// have been applied. 0 otherwise. 3 also for NULL config or argv.
hal_error ruvid_config_apply_arguments(ruvid_config* config, int argc, const char* const* argv, hal_logger* log,
                                       int* bad_index);

// Applies one option of the second pass ("-i=eth0", "-p", ...). 3
// INVALIDPARAMETER for an unknown option, an option without its value, and a
// value out of range; nothing changed then.
hal_error ruvid_config_apply_option(ruvid_config* config, const char* option);

// Logs the configuration at level: "CONFIG:" and one line per setting.
hal_error ruvid_config_print(const ruvid_config* config, hal_logger* log, hal_loglevel level);

// The program's usage: version, synopsis and one line per option.
void ruvid_config_usage(FILE* stream, const char* program);
