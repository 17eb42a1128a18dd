#include "pktsend_args.h"

#include <cstdio>

#include "tool_args.h"

namespace {

constexpr int kArgAddress = 1;
constexpr int kArgPort = 2;
constexpr int kArgText = 3;
constexpr int kArgCount = 4;

}  // namespace

hal_error pktsend_parse_args(int argc, char** argv, pktsend_args* out)
{
    if (argc < kArgCount || argv == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    *out = {argv[kArgAddress], argv[kArgPort], argv[kArgText]};
    return HAL_ERROR_SUCCESS;
}

// The port is read strictly first, so that "70000" is refused instead of
// wrapping to another port; both parts report as the address they make up.
hal_error pktsend_make_destination(const pktsend_args* args, hal_sockaddr* destination)
{
    uint16_t port = 0;
    hal_error result = tool_args_parse_port(args->port, &port);
    if (result == HAL_ERROR_SUCCESS)
        result = hal_sockaddr_init(destination, HAL_AF_INET, args->address, port);
    if (result != HAL_ERROR_SUCCESS) {
        char text[HAL_ERROR_MESSAGE_SIZE];
        fprintf(stderr, "send_message: error initialising sockaddr: %s\n", hal_error_message(result, text));
    }
    return result;
}
