// cmmctl's command line from arbitrary words: the mode must be one of the
// four, and a typed interface name must arrive whole or cut, terminated.
#include <cstring>
#include <cwchar>

#include "cmmctl_args.h"
#include "fuzz_command_line.h"

using fuzz_command_line::CommandLine;
using fuzz_command_line::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CommandLine line("cmmctl", data, size);
    cmmctl_args args;
    cmmctl_parse_args(line.argc(), line.argv(), &args);
    Require(args.mode <= CMMCTL_MODE_USAGE);
    if (args.mode == CMMCTL_MODE_INTERFACE) {
        const std::string name = line.word(1).substr(3);
        size_t length = 0;
        while (length < CMM_INTERFACE_NAME_SIZE && args.interface_name[length] != L'\0')
            ++length;
        Require(length < CMM_INTERFACE_NAME_SIZE && length > 0);
        Require(length == (name.size() < CMM_INTERFACE_NAME_SIZE ? name.size() : CMM_INTERFACE_NAME_SIZE - 1));
        for (size_t i = 0; i < length; ++i)
            Require(args.interface_name[i] == static_cast<wchar_t>(static_cast<unsigned char>(name[i])));
    }
    return 0;
}
