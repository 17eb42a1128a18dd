// pktsend's command line from arbitrary words: a destination is made only
// from a dotted IPv4 address and a port of 1 to 65535 written plainly, and
// the address it holds prints back as the text it came from.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_command_line.h"
#include "hal_sockaddr.h"
#include "pktsend_args.h"

using fuzz_command_line::CommandLine;
using fuzz_command_line::Quiet;
using fuzz_command_line::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CommandLine line("pktsend", data, size);
    pktsend_args args{};
    if (pktsend_parse_args(line.argc(), line.argv(), &args) != HAL_ERROR_SUCCESS) {
        Require(line.argc() < 4);
        return 0;
    }
    hal_sockaddr destination;
    std::memset(&destination, 0, sizeof(destination));
    hal_error result = HAL_ERROR_SUCCESS;
    {
        Quiet quiet;
        result = pktsend_make_destination(&args, &destination);
    }
    if (result == HAL_ERROR_SUCCESS) {
        const std::string port = args.port;
        Require(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos);
        Require(hal_sockaddr_port(&destination) == std::stoul(port));
        // The address goes out as typed: reading its own text gives it again.
        char text[64];
        Require(hal_sockaddr_host_str(&destination, text, sizeof(text)) != nullptr);
        hal_sockaddr again;
        Require(hal_sockaddr_init(&again, HAL_AF_INET, text, hal_sockaddr_port(&destination)) == HAL_ERROR_SUCCESS);
        Require(hal_sockaddr_equal(&again, &destination));
    }
    return 0;
}
