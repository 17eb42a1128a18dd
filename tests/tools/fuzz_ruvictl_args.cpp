// Feeds arbitrary command lines (one argument per line) to ruvictl's reading
// of its options, action and KEY=VALUE settings, as the tool does before it
// asks the daemon anything. Nothing may crash or read past an argument; a
// line that is accepted must name a real action, component and time-out and
// give no empty file name, and a line holding a help word anywhere is always
// accepted as a help line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ruvictl_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments = {"ruvictl"};
    std::string current;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(arguments.size());

    // As the program sees them: an argument ends at its first NUL.
    bool asks_for_help = false;
    for (int i = 1; i < argc; ++i)
        asks_for_help = asks_for_help || strcmp(argv[i], "help") == 0 || strcmp(argv[i], "-h") == 0 ||
                        strcmp(argv[i], "--help") == 0;

    ruvictl_command_line line{};
    const hal_error parsed = ruvictl_parse_command_line(argc, argv.data(), &line);
    if (asks_for_help && (parsed != HAL_ERROR_SUCCESS || !line.help))
        abort();
    if (parsed != HAL_ERROR_SUCCESS) {
        if (parsed != HAL_ERROR_INVALIDPARAMETER || line.problem == RUVICTL_PROBLEM_NONE)
            abort();
        return 0;
    }
    if (line.action > RUVICTL_ACTION_COMPONENT || line.first_argument < 1 || line.first_argument > argc ||
        line.timeout_seconds < 1 || line.timeout_seconds > RUVICTL_MAX_TIMEOUT_SECONDS)
        abort();
    if (line.action == RUVICTL_ACTION_COMPONENT && line.component >= RUVI_NUM_COMPONENTS)
        abort();
    const char* bad = nullptr;
    const hal_error checked = ruvictl_check_action_arguments(&line, argc, argv.data(), &bad);
    if (checked != HAL_ERROR_SUCCESS && checked != HAL_ERROR_INVALIDPARAMETER)
        abort();
    if (line.help != asks_for_help || (line.help && checked != HAL_ERROR_SUCCESS))
        abort();
    const bool names_files = line.action == RUVICTL_ACTION_SAVE || line.action == RUVICTL_ACTION_LOAD ||
                             line.action == RUVICTL_ACTION_COPY || line.action == RUVICTL_ACTION_DELETE;
    for (int i = line.first_argument; names_files && checked == HAL_ERROR_SUCCESS && i < argc; ++i) {
        if (argv[i][0] == '\0')
            abort();
    }
    return 0;
}
