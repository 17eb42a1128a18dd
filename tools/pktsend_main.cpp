// pktsend: sends one UDP datagram holding a text, its terminating NUL
// included, to an IPv4 address and port.
//
//   pktsend ADDRESS PORT TEXT
//
// The exit status is the hal error of the step that failed, 0 once sent.

#include <cstdio>
#include <cstring>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "hal_string.h"
#include "pktsend_args.h"
#include "tool_exit.h"

namespace {

// One Ethernet payload; the text keeps one byte less for its NUL.
constexpr size_t kMessageSize = 1500;

void print_error(const char* what, hal_error error)
{
    char text[HAL_ERROR_MESSAGE_SIZE];
    fprintf(stderr, "send_message: %s: %s\n", what, hal_error_message(error, text));
}

hal_error send_text(const hal_sockaddr* destination, const char* text)
{
    char message[kMessageSize];
    hal_strlcpy(message, text, sizeof(message));
    hal_socket socket = HAL_SOCKET_NONE;
    hal_error result = hal_socket_init_datagram(&socket, HAL_AF_INET);
    if (result != HAL_ERROR_SUCCESS) {
        print_error("error initialising socket", result);
    } else {
        size_t length = strlen(message) + 1;
        result = hal_socket_sendto(socket, message, &length, destination);
        if (result != HAL_ERROR_SUCCESS)
            print_error("error sending message", result);
    }
    hal_socket_close(&socket);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    pktsend_args args;
    if (pktsend_parse_args(argc, argv, &args) != HAL_ERROR_SUCCESS) {
        fprintf(stderr, "send_message: argc too small\n");
        return tool_exit_status_of(HAL_ERROR_INVALIDPARAMETER);
    }
    hal_env* env = nullptr;
    hal_error result = hal_env_setup(&env);
    if (result != HAL_ERROR_SUCCESS) {
        print_error("error creating env", result);
    } else {
        hal_sockaddr destination;
        memset(&destination, 0, sizeof(destination));
        result = pktsend_make_destination(&args, &destination);
        if (result == HAL_ERROR_SUCCESS)
            result = send_text(&destination, args.text);
        hal_env_release(env);
    }
    return tool_exit_status_of(result);
}
