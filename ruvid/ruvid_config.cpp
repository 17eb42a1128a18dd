/*
 * Fills a ruvid_config from built-in defaults, an optional settings file and the command line, and
 * can print the result or the usage text. ruvid_config_init has to run first, because the other
 * calls only change single fields of a config that is already set up. ruvid_config_apply_arguments
 * then goes over the arguments twice: the first pass loads the settings file, the second applies
 * the other options, so an option beats the file wherever it stands. File lines are matched
 * against a table of keywords and options against a chain of prefixes, but both end in the same
 * small parsers, which store a value only after accepting it.
 */
#include "ruvid_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "hal_interface.h"
#include "hal_sockaddr.h"
#include "hal_string.h"
#include "ruvi_types.h"

namespace {

constexpr const char kConfOption[] = "-conf=";
// sizeof counts the terminating NUL, so one is taken off: "-conf=" has 6 characters in an array of
// 7.
constexpr size_t kConfOptionLength = sizeof(kConfOption) - 1;
constexpr size_t kSockaddrTextSize = 128;
constexpr size_t kWordSize = 64;

bool is_space(char c)
{
    // The cast is needed because char may be signed: a byte above 127 would reach isspace as a
    // negative number, for which its behaviour is undefined.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_digit(char c)
{
    return isdigit(static_cast<unsigned char>(c)) != 0;
}

// A text shorter than the prefix is no match, since strncmp stops at the difference made by its
// NUL.
bool starts_with(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Returns a pointer into text itself. When nothing but blanks is left it points at the terminating
// NUL, so the result can always be read as a string.
const char* skip_spaces(const char* text)
{
    while (*text != '\0' && is_space(*text))
        ++text;
    return text;
}

const char* bool_text(uint32_t value)
{
    return value != 0 ? "true" : "false";
}

// Copies a value that must fit whole: a cut path or name would point the
// daemon somewhere nobody asked for.
bool copy_whole(char* destination, size_t size, const char* value, size_t length)
{
    // length does not count the NUL, so a length equal to size is refused too: a buffer of 64
    // bytes takes 63 characters. On refusal the destination keeps its old value.
    if (length >= size)
        return false;
    memcpy(destination, value, length);
    destination[length] = '\0';
    return true;
}

// Only the exact lower-case words count; "TRUE", "1" or an empty text is refused and leaves out as
// it was.
bool parse_bool(const char* text, uint32_t* out)
{
    bool known = true;
    if (strcmp(text, "true") == 0)
        *out = 1;
    else if (strcmp(text, "false") == 0)
        *out = 0;
    else
        known = false;
    return known;
}

// The decimal number at the start of text; with whole set nothing may follow
// it. False without digits or when it does not fit 32 bits.
bool parse_u32(const char* text, bool whole, uint32_t* out)
{
    // 64 bits leave room for one digit too many: the value is at most UINT32_MAX before each step,
    // so the multiplication cannot overflow before the check. 4294967295 is accepted, 4294967296
    // is refused at its last digit.
    uint64_t value = 0;
    const char* digit = text;
    for (; is_digit(*digit); ++digit) {
        value = value * 10 + static_cast<uint64_t>(*digit - '0');
        if (value > UINT32_MAX)
            return false;
    }
    // digit still at text means there was no digit at all. "12ab" gives 12 when whole is false and
    // is refused when it is true.
    if (digit == text || (whole && *digit != '\0'))
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool parse_loglevel(const char* text, hal_loglevel* out)
{
    hal_loglevel level = hal_loglevel_from_string(text);
    // HAL_LOGLEVEL_UNDEF and everything above it counts as an unknown level, so such a value never
    // gets into the config.
    if (level >= HAL_LOGLEVEL_UNDEF)
        return false;
    *out = level;
    return true;
}

// The flag marks the name as set; ruvid_config_print shows the name only then. The flag is added
// to the others, so an index set earlier stays set. Both callers check the length of the name
// first.
void set_interface_name(ruvid_config* config, const char* name)
{
    hal_strlcpy(config->core.interface.name, name, sizeof(config->core.interface.name));
    config->core.interface.flags |= HAL_INTERFACE_QUERY_NAME;
}

void set_interface_index(ruvid_config* config, uint32_t index)
{
    // Zero is stored like any other number; only the flag tells an index that was set from one
    // that was not.
    config->core.interface.index = index;
    config->core.interface.flags |= HAL_INTERFACE_QUERY_INDEX;
}

// ---- Settings file ----

// The first blank-delimited word of text, cut to the buffer.
void first_word(const char* text, char* word, size_t size)
{
    size_t length = 0;
    while (text[length] != '\0' && !is_space(text[length]))
        ++length;
    // One byte is kept for the NUL. Whatever follows the first word is dropped, so "true # note"
    // is read as "true".
    if (length >= size)
        length = size - 1;
    memcpy(word, text, length);
    word[length] = '\0';
}

// A value in double quotes at the start of text: the characters up to the
// closing quote, which must come before any line break; text after it is
// ignored. An empty or over-long value is refused.
bool parse_quoted(const char* text, char* out, size_t size)
{
    if (*text != '"')
        return false;
    const char* start = text + 1;
    // strcspn also stops at the terminating NUL, so a missing closing quote shows up as a
    // different character at start[length]. There are no escapes: a backslash is an ordinary
    // character and a value cannot contain a double quote. For "/var/log/a" x the result is
    // /var/log/a.
    size_t length = strcspn(start, "\"\r\n");
    if (start[length] != '"' || length == 0)
        return false;
    return copy_whole(out, size, start, length);
}

// Value is the text after the keyword and its blanks.
bool apply_loglevel_line(ruvid_config* config, const char* value)
{
    char word[kWordSize];
    first_word(value, word, sizeof(word));
    return parse_loglevel(word, &config->loglevel);
}

bool apply_logfile_line(ruvid_config* config, const char* value)
{
    return parse_quoted(value, config->logfile, sizeof(config->logfile));
}

// A value that begins with a decimal number is an index, anything else a name.
bool apply_interface_line(ruvid_config* config, const char* value)
{
    bool applied = false;
    // The first character alone decides. "2" sets index 2 and "eth0" sets a name; a number beyond
    // 32 bits is refused, not tried as a name.
    if (is_digit(*value)) {
        uint32_t index = 0;
        applied = parse_u32(value, false, &index);
        if (applied)
            set_interface_index(config, index);
    } else {
        size_t length = 0;
        while (value[length] != '\0' && !is_space(value[length]))
            ++length;
        // The length is checked before the copy, so the name below always fits its buffer and the
        // result of copy_whole needs no check. An empty value has length 0 and is refused here.
        applied = length > 0 && length <= RUVID_CONFIG_FILE_INTERFACE_NAME_MAX;
        if (applied) {
            char name[RUVID_CONFIG_FILE_INTERFACE_NAME_MAX + 1];
            copy_whole(name, sizeof(name), value, length);
            set_interface_name(config, name);
        }
    }
    return applied;
}

bool apply_hw_timestamping_line(ruvid_config* config, const char* value)
{
    char word[kWordSize];
    first_word(value, word, sizeof(word));
    return parse_bool(word, &config->platform.hw_timestamping);
}

bool apply_preset_limit_line(ruvid_config* config, const char* value)
{
    char word[kWordSize];
    first_word(value, word, sizeof(word));
    // The whole word must be a number, so "64k" is refused instead of being read as 64.
    return parse_u32(word, true, &config->core.preset_limit);
}

bool apply_config_directory_line(ruvid_config* config, const char* value)
{
    return parse_quoted(value, config->platform.config_directory, sizeof(config->platform.config_directory));
}

bool apply_runtime_directory_line(ruvid_config* config, const char* value)
{
    return parse_quoted(value, config->platform.runtime_directory, sizeof(config->platform.runtime_directory));
}

bool apply_bin_directory_line(ruvid_config* config, const char* value)
{
    return parse_quoted(value, config->platform.bin_directory, sizeof(config->platform.bin_directory));
}

bool apply_preset_directory_line(ruvid_config* config, const char* value)
{
    return parse_quoted(value, config->platform.preset_directory, sizeof(config->platform.preset_directory));
}

// Ties a keyword to the function that stores its value. apply gets the text after the keyword,
// which may be empty but is never null, and must leave the config unchanged when it returns false.
struct line_setting {
    const char* keyword;
    bool (*apply)(ruvid_config* config, const char* value);
};

// ruvid_config_apply_line finds keywords only through this table, so a new file setting needs an
// entry here. Firewall, passive mode and persistence have no entry and can be set by command line
// options only.
const line_setting kLineSettings[] = {
    {"loglevel", apply_loglevel_line},
    {"logfile", apply_logfile_line},
    {"interface", apply_interface_line},
    {"hw_timestamping", apply_hw_timestamping_line},
    {"config_directory", apply_config_directory_line},
    {"runtime_directory", apply_runtime_directory_line},
    {"bin_directory", apply_bin_directory_line},
    {"preset_directory", apply_preset_directory_line},
    {"preset_limit", apply_preset_limit_line},
};

// The line without surrounding white space, into a buffer of
// RUVID_CONFIG_LINE_MAX + 1 bytes.
void trim_line(const char* line, char* out)
{
    const char* start = skip_spaces(line);
    size_t length = strlen(start);
    // The length test comes first, so a line of blanks only ends as an empty string and start[-1]
    // is never read. A carriage return counts as white space, so lines ending in CR LF work too.
    // The buffer has no check of its own: callers must pass at most RUVID_CONFIG_LINE_MAX
    // characters.
    while (length > 0 && is_space(start[length - 1]))
        --length;
    memcpy(out, start, length);
    out[length] = '\0';
}

// Reads one line without its line feed into a buffer of
// RUVID_CONFIG_LINE_MAX + 1 bytes. False at the end of the file. A line
// that is too long or holds a NUL byte is read to its end and marked bad.
bool read_line(FILE* file, char* line, bool* bad)
{
    size_t length = 0;
    int c = getc(file);
    // Decided by the first character alone: an empty line and a last line without line feed still
    // count as lines, and only a call that starts at the end of the file returns false.
    bool any = c != EOF;
    *bad = false;
    while (c != EOF && c != '\n') {
        // A bad line is still consumed up to its line feed, or its rest would be taken for the
        // next line. The characters stored before the fault stay in the buffer for the log
        // message. A line of exactly RUVID_CONFIG_LINE_MAX characters is still good.
        if (c == '\0' || length >= RUVID_CONFIG_LINE_MAX)
            *bad = true;
        else if (!*bad)
            line[length++] = static_cast<char>(c);
        c = getc(file);
    }
    line[length] = '\0';
    return any;
}

// The settings file must be a regular file of at most
// RUVID_CONFIG_FILE_SIZE_MAX bytes: a device or a pipe could be read for
// ever (/dev/zero) or fill the log with invalid lines (/dev/urandom), and a
// directory would be read as an empty file without a word. The file is
// opened without blocking first, so that a FIFO cannot hang the start, and
// checked on the open descriptor itself.
FILE* open_settings_file(const char* path, hal_logger* log, hal_error* result)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *result = hal_error_get_last();
        // The error code is fetched before this call, because logging may itself change the
        // system's last error. Only a warning, since apply_conf_option lets the start go on
        // without the file.
        hal_log(log, HAL_LOGLEVEL_WARNING, "Error opening config file '%s': %s\n", path,
                hal_error_message(*result, message));
        return nullptr;
    }
    struct stat info {};
    FILE* file = nullptr;
    if (fstat(fd, &info) != 0) {
        *result = hal_error_get_last();
        hal_log(log, HAL_LOGLEVEL_ERROR, "Error reading config file '%s': %s\n", path,
                hal_error_message(*result, message));
    } else if (!S_ISREG(info.st_mode)) {
        *result = HAL_ERROR_INVALIDDATA;
        hal_log(log, HAL_LOGLEVEL_ERROR, "Refusing config file '%s': not a regular file\n", path);
    } else if (static_cast<uint64_t>(info.st_size) > RUVID_CONFIG_FILE_SIZE_MAX) {
        *result = HAL_ERROR_INVALIDDATA;
        hal_log(log, HAL_LOGLEVEL_ERROR, "Refusing config file '%s': larger than %u bytes\n", path,
                static_cast<unsigned>(RUVID_CONFIG_FILE_SIZE_MAX));
    } else {
        // Regular files never block; the flag only mattered for the open.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // On success the stream owns the descriptor, and the fclose in ruvid_config_load_file
        // closes both.
        file = fdopen(fd, "re");
        if (file == nullptr)
            *result = hal_error_get_last();
    }
    // Covers every failure after the open: without a stream nothing else would close the
    // descriptor.
    if (file == nullptr)
        close(fd);
    return file;
}

void log_invalid_line(hal_logger* log, const char* line)
{
    hal_log(log, HAL_LOGLEVEL_WARNING, "Ignoring invalid config file line '%s'\n", line);
}

// ---- Command line ----

// The value after prefix: false when arg has another prefix or no value.
bool option_value(const char* arg, const char* prefix, const char** value)
{
    // The prefix test comes first, so the index stays inside arg. "-i=eth0" with prefix "-i="
    // gives "eth0", a pointer into the argument and not a copy; "-i=" alone has no value and is
    // refused.
    if (!starts_with(arg, prefix) || arg[strlen(prefix)] == '\0')
        return false;
    *value = arg + strlen(prefix);
    return true;
}

// directory must point to a buffer of RUVID_PLATFORM_PATH_SIZE bytes, as the pointer does not
// carry its size. Unlike in the settings file the value is taken as it is: quotes that reach the
// program become part of the path.
bool apply_directory_option(char* directory, const char* value)
{
    return copy_whole(directory, RUVID_PLATFORM_PATH_SIZE, value, strlen(value));
}

bool apply_interface_name_option(ruvid_config* config, const char* value)
{
    // The command line has its own length limit, separate from the one for file lines. A value of
    // digits is a name here: "-i=2" means an interface called 2, while "interface 2" in the file
    // means index 2.
    bool fits = strlen(value) <= RUVID_CONFIG_ARG_INTERFACE_NAME_MAX;
    if (fits)
        set_interface_name(config, value);
    return fits;
}

bool apply_interface_index_option(ruvid_config* config, const char* value)
{
    uint32_t index = 0;
    bool parsed = parse_u32(value, true, &index);
    if (parsed)
        set_interface_index(config, index);
    return parsed;
}

bool apply_passive_option(ruvid_config* config, const char* value)
{
    ruvi_component_type_t type = ruvi_component_type_from_string(value);
    // The range check also guards the array access below, as the type is used as its index.
    // Passive mode can only be switched on here; no option switches it off again.
    bool known = type < RUVI_NUM_COMPONENTS;
    if (known)
        config->platform.passive[type] = 1;
    return known;
}

void set_all_passive(ruvid_config* config)
{
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        config->platform.passive[type] = 1;
}

// Options that carry a value after "=". The value is at least one character.
bool apply_value_option(ruvid_config* config, const char* arg)
{
    // Each prefix includes its "=", so none is the beginning of another and the order of the tests
    // does not matter: "-ii=2" fails the test for "-i=" at its third character. An unknown option
    // or a refused value leaves applied false.
    const char* value = nullptr;
    bool applied = false;
    if (option_value(arg, "-ll=", &value))
        applied = parse_loglevel(value, &config->loglevel);
    else if (option_value(arg, "-lf=", &value))
        applied = copy_whole(config->logfile, sizeof(config->logfile), value, strlen(value));
    else if (option_value(arg, "-i=", &value))
        applied = apply_interface_name_option(config, value);
    else if (option_value(arg, "-ii=", &value))
        applied = apply_interface_index_option(config, value);
    else if (option_value(arg, "-hw=", &value))
        applied = parse_bool(value, &config->platform.hw_timestamping);
    else if (option_value(arg, "-fw=", &value))
        applied = parse_bool(value, &config->platform.configure_firewall);
    else if (option_value(arg, "-cd=", &value))
        applied = apply_directory_option(config->platform.config_directory, value);
    else if (option_value(arg, "-rd=", &value))
        applied = apply_directory_option(config->platform.runtime_directory, value);
    else if (option_value(arg, "-bd=", &value))
        applied = apply_directory_option(config->platform.bin_directory, value);
    else if (option_value(arg, "-pd=", &value))
        applied = apply_directory_option(config->platform.preset_directory, value);
    else if (option_value(arg, "-z=", &value))
        applied = apply_passive_option(config, value);
    else if (option_value(arg, "-pl=", &value))
        applied = parse_u32(value, true, &config->core.preset_limit);
    return applied;
}

// The first pass: the settings file named by the first "-conf=" with a value.
hal_error apply_conf_option(ruvid_config* config, int argc, const char* const* argv, hal_logger* log,
                            int* bad_index)
{
    hal_error result = HAL_ERROR_SUCCESS;
    bool found = false;
    for (int i = 1; i < argc && result == HAL_ERROR_SUCCESS; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || !starts_with(arg, kConfOption))
            continue;
        const char* value = arg + kConfOptionLength;
        // An empty value is only warned about and does not count as the first one, so "-conf=
        // -conf=a" still loads a. After a file name was accepted, later ones are skipped without a
        // message.
        if (*value == '\0') {
            hal_log(log, HAL_LOGLEVEL_WARNING, "Ignoring invalid command line parameter '%s'\n", arg);
        } else if (!found) {
            if (copy_whole(config->conffile, sizeof(config->conffile), value, strlen(value))) {
                // Set before the load, so a file that cannot be opened still uses up the choice
                // and no later "-conf=" is tried in its place.
                found = true;
                // A file that cannot be opened leaves the defaults; one that
                // is there but unfit to read stops the start.
                if (ruvid_config_load_file(config, config->conffile, log) == HAL_ERROR_INVALIDDATA) {
                    if (bad_index != nullptr)
                        *bad_index = i;
                    // Any result but success also ends the loop, so bad_index keeps the position
                    // of the first failure.
                    result = HAL_ERROR_INVALIDPARAMETER;
                }
            } else {
                hal_log(log, HAL_LOGLEVEL_ERROR, "Invalid command line parameter '%s'\n", arg);
                if (bad_index != nullptr)
                    *bad_index = i;
                result = HAL_ERROR_INVALIDPARAMETER;
            }
        }
    }
    return result;
}

}  // namespace

hal_error ruvid_config_init(ruvid_config* config)
{
    if (config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(config, 0, sizeof(*config));
    // These pointers lead into the same object. A ruvid_config copied by assignment would still
    // point at the server and platform parts of the original, so pass it by pointer or set them
    // again after a copy.
    config->core.server = &config->server;
    config->core.platform = &config->platform;
    config->loglevel = HAL_LOGLEVEL_WARNING;
    return ruvid_core_config_init_defaults(&config->core);
}

hal_error ruvid_config_apply_line(ruvid_config* config, const char* line)
{
    if (config == nullptr || line == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Measured before trimming, so surrounding blanks count towards the limit. This check is what
    // makes the buffer below large enough for trim_line.
    if (strlen(line) > RUVID_CONFIG_LINE_MAX)
        return HAL_ERROR_INVALIDDATA;
    char text[RUVID_CONFIG_LINE_MAX + 1];
    trim_line(line, text);
    // Blank lines and comment lines succeed without touching the config, so the loader does not
    // report them as invalid.
    if (text[0] == '\0' || text[0] == '#')
        return HAL_ERROR_SUCCESS;

    // Stays in place both for an unknown keyword and for a value its setter refused.
    hal_error result = HAL_ERROR_INVALIDDATA;
    size_t keyword_length = 0;
    while (text[keyword_length] != '\0' && !is_space(text[keyword_length]))
        ++keyword_length;
    // For "preset_limit 32" keyword_length is 12 and value points at "32". A keyword without a
    // value leaves value at the terminating NUL, an empty string.
    const char* value = skip_spaces(text + keyword_length);
    for (const line_setting& setting : kLineSettings) {
        // Both length and characters must agree; comparing characters alone would let "log" match
        // the keyword "logfile".
        if (strlen(setting.keyword) != keyword_length || strncmp(text, setting.keyword, keyword_length) != 0)
            continue;
        // Every setter stores only a value it accepted, so a refused line changes nothing.
        if (setting.apply(config, value))
            result = HAL_ERROR_SUCCESS;
        break;
    }
    return result;
}

// The result tells only whether the file could be opened and was fit to read. Invalid lines are
// logged and skipped, so the call succeeds even when some were refused, and the settings from the
// good lines stay.
hal_error ruvid_config_load_file(ruvid_config* config, const char* path, hal_logger* log)
{
    if (config == nullptr || path == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    FILE* file = open_settings_file(path, log, &result);
    if (file != nullptr) {
        char line[RUVID_CONFIG_LINE_MAX + 1];
        bool bad = false;
        // A file that grows while it is read is read only up to the bound.
        while (ftell(file) < static_cast<long>(RUVID_CONFIG_FILE_SIZE_MAX) && read_line(file, line, &bad)) {
            // bad has to be tested first: the buffer then holds only the beginning of the line,
            // which could itself look like a valid setting. "preset_limit 32" followed by a NUL
            // byte and more text would otherwise be applied as 32.
            if (bad || ruvid_config_apply_line(config, line) != HAL_ERROR_SUCCESS) {
                char trimmed[RUVID_CONFIG_LINE_MAX + 1];
                trim_line(line, trimmed);
                log_invalid_line(log, trimmed);
            }
        }
        fclose(file);
    }
    return result;
}

hal_error ruvid_config_apply_option(ruvid_config* config, const char* option)
{
    if (config == nullptr || option == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    bool applied = false;
    // Compared as whole strings, so "-z=" with a component name goes on to apply_value_option and
    // does not make everything passive. "-conf=" is not known here and gives an error;
    // ruvid_config_apply_arguments handles it separately.
    if (strcmp(option, "-p") == 0) {
        config->core.persistent = 0;
        applied = true;
    } else if (strcmp(option, "-z") == 0) {
        set_all_passive(config);
        applied = true;
    } else {
        applied = apply_value_option(config, option);
    }
    return applied ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error ruvid_config_apply_arguments(ruvid_config* config, int argc, const char* const* argv, hal_logger* log,
                                       int* bad_index)
{
    // argv may be null only when there are no arguments. This early return leaves bad_index
    // untouched, so a caller should give it a start value that means no argument.
    if (config == nullptr || (argv == nullptr && argc > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    // Must come before the loop below. With "-pl=10 -conf=a" and a line "preset_limit 32" in a,
    // the file sets 32 first and the option then sets 10.
    hal_error result = apply_conf_option(config, argc, argv, log, bad_index);
    // Starts at 1 because argv[0] is the program name. The loop stops at the first refused option;
    // those applied before it remain in the config, which is then only partly filled.
    for (int i = 1; i < argc && result == HAL_ERROR_SUCCESS; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || starts_with(arg, kConfOption))
            continue;
        if (ruvid_config_apply_option(config, arg) != HAL_ERROR_SUCCESS) {
            hal_log(log, HAL_LOGLEVEL_ERROR, "Invalid command line parameter '%s'\n", arg);
            if (bad_index != nullptr)
                *bad_index = i;
            result = HAL_ERROR_INVALIDPARAMETER;
        }
    }
    return result;
}

hal_error ruvid_config_print(const ruvid_config* config, hal_logger* log, hal_loglevel level)
{
    if (config == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvid_core_config* core = &config->core;
    const ruvid_platform_config* platform = &config->platform;
    char address[kSockaddrTextSize];
    hal_log(log, level, "CONFIG:\n");
    hal_log(log, level, "  conffile='%s'\n", config->conffile);
    hal_log(log, level, "  logfile='%s'\n", config->logfile);
    hal_log(log, level, "  loglevel=%s\n", hal_loglevel_to_string(config->loglevel));
    // Name and index are printed only when their flag is set, so a value nobody chose does not
    // look like a setting. Both lines appear when both flags are set.
    if ((core->interface.flags & HAL_INTERFACE_QUERY_NAME) != 0)
        hal_log(log, level, "  core.interface.name='%s'\n", core->interface.name);
    if ((core->interface.flags & HAL_INTERFACE_QUERY_INDEX) != 0)
        hal_log(log, level, "  core.interface.index=%u\n", core->interface.index);
    hal_log(log, level, "  core.startup_filename='%s'\n", core->startup_filename);
    hal_log(log, level, "  core.running_filename='%s'\n", core->running_filename);
    hal_log(log, level, "  core.persistent='%s'\n", bool_text(core->persistent));
    hal_log(log, level, "  core.preset_limit=%u\n", static_cast<unsigned>(core->preset_limit));
    hal_log(log, level, "  server.server_address=%s\n",
            hal_sockaddr_to_string(&config->server.server_address, address, sizeof(address)));
    hal_log(log, level, "  platform.hw_timestamping='%s'\n", bool_text(platform->hw_timestamping));
    hal_log(log, level, "  platform.bin_directory='%s'\n", platform->bin_directory);
    hal_log(log, level, "  platform.config_directory='%s'\n", platform->config_directory);
    hal_log(log, level, "  platform.runtime_directory='%s'\n", platform->runtime_directory);
    hal_log(log, level, "  platform.preset_directory='%s'\n", platform->preset_directory);
    hal_log(log, level, "  platform.configure_firewall=%s\n", bool_text(platform->configure_firewall));
    // Goes through all component types, so active components are listed as well, with 'false'.
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        hal_log(log, level, "  platform.passive[%s]='%s'\n", ruvi_component_type_to_string(type),
                bool_text(platform->passive[type]));
    return HAL_ERROR_SUCCESS;
}

void ruvid_config_usage(FILE* stream, const char* program)
{
    // Plain text with no link to the option parser: a new option, or another default for the
    // preset limit, has to be entered here by hand.
    static const char* const kLines[] = {
        "  -ll=LEVEL   Set log level",
        "  -lf=FILE    Set log file",
        "  -i=NAME     Run on interface NAME",
        "  -ii=INDEX   Run on interface INDEX",
        "  -conf=FILE  Load static settings from FILE",
        "  -cd=DIR     Specify the config base directory",
        "  -bd=DIR     Specify the bin directory",
        "  -pd=DIR     Specify the preset (config file) directory",
        "  -pl=COUNT   Most presets clients may create (default 64)",
        "  -hw=BOOL    Enable/Disable hardware timestamping",
        "  -fw=BOOL    Enable/Disable firewall configuration",
        "  -z          Set passive mode for all components (don't actually configure anything)",
        "  -z=COMP     Set passive mode for component COMP (don't actually configure anything)",
        "  -p          No persistence mode (don't actually configure anything)",
    };
    if (stream == nullptr)
        return;
    fprintf(stream, "ruvid v%u.%u.%u\n", RUVID_CONFIG_VERSION_MAJOR, RUVID_CONFIG_VERSION_MINOR,
            RUVID_CONFIG_VERSION_PATCH);
    // A null program name is replaced by "ruvid", because passing null for %s is undefined.
    fprintf(stream, "usage: %s [args]\n", program != nullptr ? program : "ruvid");
    for (const char* line : kLines)
        fprintf(stream, "%s\n", line);
}
