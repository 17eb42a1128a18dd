// Feeds arbitrary bytes to ruvid's settings-file reader and, split into
// arguments at line breaks, to its command-line reader. Neither may crash,
// read or write out of bounds, or leave a setting unterminated or out of
// range, whatever the operator's files and scripts hand it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ruvid_config.h"

namespace {

void check_terminated(const char* text, size_t size)
{
    if (strnlen(text, size) >= size)
        abort();
}

void check_record(const ruvid_config& config)
{
    check_terminated(config.conffile, sizeof(config.conffile));
    check_terminated(config.logfile, sizeof(config.logfile));
    check_terminated(config.core.interface.name, sizeof(config.core.interface.name));
    check_terminated(config.platform.config_directory, sizeof(config.platform.config_directory));
    check_terminated(config.platform.runtime_directory, sizeof(config.platform.runtime_directory));
    check_terminated(config.platform.bin_directory, sizeof(config.platform.bin_directory));
    check_terminated(config.platform.preset_directory, sizeof(config.platform.preset_directory));
    if (config.loglevel >= HAL_LOGLEVEL_UNDEF)
        abort();
}

// The bytes as a settings file: a memory file, which is a regular file as
// the reader demands, named through /proc so that the reader opens it itself.
void read_as_settings_file(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("ruvid-settings", MFD_CLOEXEC);
    if (fd < 0)
        return;
    size_t written = 0;
    while (written < size) {
        const ssize_t step = write(fd, data + written, size - written);
        if (step <= 0)
            break;
        written += static_cast<size_t>(step);
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    static ruvid_config config;
    if (ruvid_config_init(&config) == HAL_ERROR_SUCCESS) {
        const hal_error result = ruvid_config_load_file(&config, path, nullptr);
        // Whatever fits the size bound is read; only a larger file is refused.
        if (result != HAL_ERROR_SUCCESS && !(result == HAL_ERROR_INVALIDDATA && size > RUVID_CONFIG_FILE_SIZE_MAX))
            abort();
        check_record(config);
    }
    close(fd);
}

// One argument per line. "-conf=" arguments would read whatever file they
// name and are left out; the settings-file reader is fuzzed above.
void read_as_command_line(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments = {"ruvid"};
    std::string current;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            if (current.rfind("-conf=", 0) != 0)
                arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    static ruvid_config config;
    if (ruvid_config_init(&config) != HAL_ERROR_SUCCESS)
        return;
    int bad_index = -1;
    const int argc = static_cast<int>(argv.size());
    const hal_error result = ruvid_config_apply_arguments(&config, argc, argv.data(), nullptr, &bad_index);
    if (result != HAL_ERROR_SUCCESS && (result != HAL_ERROR_INVALIDPARAMETER || bad_index < 1 || bad_index >= argc))
        abort();
    check_record(config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_as_settings_file(data, size);
    read_as_command_line(data, size);
    return 0;
}
