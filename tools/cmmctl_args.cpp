#include "cmmctl_args.h"

#include <cstring>

namespace {

constexpr char kListenOption[] = "-l";
constexpr char kInterfaceOption[] = "-i=";

// The service names its interfaces in 32-bit characters; a typed name is
// widened byte by byte, as the service does with the kernel's names.
void widen_name(const char* name, wchar_t* wide, size_t size)
{
    size_t i = 0;
    for (; i + 1 < size && name[i] != '\0'; ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    wide[i] = L'\0';
}

}  // namespace

void cmmctl_parse_args(int argc, char** argv, cmmctl_args* args)
{
    memset(args, 0, sizeof(*args));
    args->mode = CMMCTL_MODE_SHOW;
    if (argc > 1) {
        const char* option = argv[1];
        const size_t interface_prefix = strlen(kInterfaceOption);
        if (strncmp(option, kListenOption, strlen(kListenOption)) == 0) {
            args->mode = CMMCTL_MODE_LISTEN;
        } else if (strncmp(option, kInterfaceOption, interface_prefix) == 0 && strlen(option) > interface_prefix) {
            args->mode = CMMCTL_MODE_INTERFACE;
            widen_name(option + interface_prefix, args->interface_name, CMM_INTERFACE_NAME_SIZE);
        } else {
            args->mode = CMMCTL_MODE_USAGE;
        }
    }
}
