// voduzoctl's command line from arbitrary words: whatever the control and its
// arguments, a body is made only within the message's room, and the target
// name is terminated within its field.
#include <cstring>

#include "fuzz_command_line.h"
#include "voduzo_message.h"
#include "voduzoctl_args.h"

using fuzz_command_line::CommandLine;
using fuzz_command_line::Quiet;
using fuzz_command_line::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CommandLine line("voduzoctl", data, size);
    uint8_t body[VODUZO_MESSAGE_BODY_MAX];
    std::memset(body, 0, sizeof(body));
    voduzoctl_command command;
    bool understood = false;
    {
        Quiet quiet;
        understood = voduzoctl_parse_command_line(line.argc(), line.argv(), body, &command);
    }
    if (understood) {
        Require(command.control != nullptr && line.argc() > 2);
        Require(command.request.body == body);
        Require(command.request.body_size > 0 && command.request.body_size <= VODUZO_MESSAGE_BODY_MAX);
        Require(std::memchr(command.target, '\0', sizeof(command.target)) != nullptr);
        const std::string& device = line.word(1);
        if (device == "localhost" || device == "broadcast")
            Require(command.target[0] == '\0');
        else
            Require(device.compare(0, std::strlen(command.target), command.target) == 0);
    }
    return 0;
}
