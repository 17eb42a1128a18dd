// voduzoctl: sends one Halvorin vendor control or query message to an audio
// device through the local control-and-monitoring service and prints the
// outcome.
//
//   voduzoctl controlled_device CONTROL [ARGUMENT ...]
//
// controlled_device "localhost" or "broadcast" is the local device. The exit
// status is 1 for a command line that is not understood, otherwise the hal
// error of the last step (0 when the device's service answered with success).

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_event_loop.h"
#include "hal_sockaddr.h"
#include "hal_time.h"
#include "tool_exit.h"
#include "tool_text.h"
#include "voduzoctl_args.h"
#include "voduzo_client.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_audio.h"
#include "voduzo_halvorin_clocking.h"
#include "voduzo_halvorin_device.h"
#include "voduzo_halvorin_interface.h"
#include "voduzo_halvorin_name_id.h"
#include "voduzo_halvorin_serial.h"
#include "voduzo_ids.h"
#include "voduzo_message.h"
#include "voduzo_networks.h"
#include "voduzo_tables.h"
#include "zerva.h"
#include "zt.h"

namespace {

// The name this tool gives when run_client creates its client.
constexpr char kClientName[] = "voduzo_halvorin_controller";
constexpr int kUsageExitStatus = 1;

// The time await allows for each answer. A run makes at most two such waits, one for the
// connection and one for the message, so it spends about four seconds waiting at worst.
constexpr hal_utime kCommsTimeout = {2, 0};
// Handed over with a control message only; it does not lengthen the wait in await, which runs on
// kCommsTimeout.
constexpr hal_utime kControlMessageTimeout = {5, 0};
constexpr hal_utime kPollInterval = {0, 100000};

// Two audio networks at about 150 characters each, with room to spare.
constexpr size_t kNetworksTextSize = 1024;
constexpr size_t kDottedQuadSize = 16;

// A request awaits its response; the response callback clears it.
bool communicating = false;
// Written by on_response and meaningful only after it has cleared communicating, so the initial
// success is never taken for an answer.
hal_error last_result = HAL_ERROR_SUCCESS;

// The text may sit in a buffer shared by all calls, so use it before calling again. Two calls
// within one printf could show the same text twice.
const char* error_text(hal_error error)
{
    static char text[HAL_ERROR_MESSAGE_SIZE];
    return hal_error_message(error, text);
}

// --- Talking to the service --------------------------------------------------------

void on_response(voduzo_client* client, voduzo_client_request_id id, hal_error result)
{
    (void)client;
    // The connection and the message share this callback, and id is printed but not matched. That
    // works because only one request is outstanding at a time.
    printf("Got response for request 0x%p: %s\n", static_cast<void*>(id), error_text(result));
    last_result = result;
    communicating = false;
}

// Builds the whole list as text first and prints it as one line, with the entries separated by
// commas inside one pair of brackets.
void on_networks_changed(voduzo_client* client)
{
    char text_buffer[kNetworksTextSize];
    tool_text text;
    tool_text_init(&text, text_buffer, sizeof(text_buffer));
    const voduzo_networks* networks = voduzo_client_get_networks(client);
    // A client without a network list is treated like an empty one, and both print "[]".
    const uint16_t count = networks != nullptr ? networks->count : 0;
    if (count == 0)
        tool_text_append(&text, "[]");
    // Bounded by the array as well as by count, so entries past VODUZO_NETWORKS_MAX are left out
    // of the line.
    for (uint16_t i = 0; i < count && i < VODUZO_NETWORKS_MAX; ++i) {
        const voduzo_network& network = networks->networks[i];
        char address[kDottedQuadSize];
        // The first entry opens the bracket and later ones start with a comma, so two networks
        // with indexes 2 and 3 read "[2: ...,3: ...]".
        tool_text_append(&text, "%c%u:", i == 0 ? '[' : ',', static_cast<unsigned>(network.interface_index));
        if (network.flags & VODUZO_NETWORK_FLAG_STATIC)
            tool_text_append(&text, " STATIC");
        tool_text_append(&text, " %s %d %02x:%02x:%02x:%02x:%02x:%02x", network.link_up ? "up" : "down",
                         static_cast<int>(network.link_speed), network.mac[0], network.mac[1], network.mac[2],
                         network.mac[3], network.mac[4], network.mac[5]);
        // The four addresses take turns in the one address buffer, hence one append for each: a
        // single call with all four would see only the last conversion.
        tool_text_append(&text, " addr=%s", hal_inet_ntoa(network.address, address, sizeof(address)));
        tool_text_append(&text, " mask=%s", hal_inet_ntoa(network.netmask, address, sizeof(address)));
        tool_text_append(&text, " dns=%s", hal_inet_ntoa(network.dns_server, address, sizeof(address)));
        tool_text_append(&text, " gateway=%s", hal_inet_ntoa(network.gateway, address, sizeof(address)));
    }
    if (count > 0)
        tool_text_append(&text, "]");
    printf("NETWORKS CHANGED: %s\n", tool_text_get(&text));
}

// Polls the client until the response has come or the time is up. The
// monotonic clock keeps the wait its length when the device's clock is set.
hal_error wait_for_response(voduzo_client* client, const hal_utime* timeout)
{
    hal_utime now = HAL_UTIME_ZERO;
    hal_event_loop_get_time(&now);
    hal_utime deadline = now;
    hal_utime_add(&deadline, timeout);
    // Raised after the request has been made, so this counts on the response arriving through
    // voduzo_client_process below, not from inside the send call.
    communicating = true;
    // The flag is tested before the clock, so a response picked up by the last poll still counts
    // even if the deadline passed meanwhile. With a two second timeout and a tenth of a second
    // between polls, there are about 20 rounds.
    while (communicating && hal_utime_compare(&now, &deadline) < 0) {
        hal_usleep(&kPollInterval);
        voduzo_client_process(client);
        hal_event_loop_get_time(&now);
    }
    // The flag still being up means that no response came; otherwise the result is whatever the
    // callback stored.
    return communicating ? HAL_ERROR_TIMEDOUT : last_result;
}

// Waits for the answer to id; a request left unanswered is dropped, so that
// nothing reports it later.
hal_error await(voduzo_client* client, voduzo_client_request_id id)
{
    hal_error result = wait_for_response(client, &kCommsTimeout);
    // The result alone is not enough: a response may itself carry HAL_ERROR_TIMEDOUT. That request
    // is already finished, which the cleared flag shows, and must not be cancelled.
    if (result == HAL_ERROR_TIMEDOUT && communicating)
        voduzo_client_request_cancel(client, id);
    communicating = false;
    return result;
}

// Fails either at once, when the request cannot be made, or later through the response. Both end
// in the same message, and id is used only after the first step succeeded.
hal_error connect_client(voduzo_client* client)
{
    voduzo_client_request_id id = nullptr;
    hal_error result = voduzo_client_connect(client, on_response, &id);
    if (result == HAL_ERROR_SUCCESS) {
        printf("Connecting, request id is 0x%p\n", static_cast<void*>(id));
        result = await(client, id);
    }
    if (result != HAL_ERROR_SUCCESS)
        printf("Error connecting client: %s\n", error_text(result));
    return result;
}

// Which way a control travels: access goes to the local monitoring channel,
// master and name_id are broadcast, everything else is a control message to
// the target device.
hal_error send_body(voduzo_client* client, const voduzoctl_control* control, const char* target,
                    const voduzoctl_request* request)
{
    // The cast keeps the low 16 bits, so body_size has to stay below 65536.
    const uint16_t body_size = static_cast<uint16_t>(request->body_size);
    const char* kind = "control message";
    voduzo_client_request_id id = nullptr;
    hal_error result = HAL_ERROR_SUCCESS;
    // Only the start of the name is compared, so a new control whose name begins with "access",
    // "master" or "name_id" takes that route too. On these routes target is not used.
    if (strncmp(control->name, "access", 6) == 0) {
        kind = "local control message";
        result = voduzo_client_send_monitoring_message(client, on_response, &id, VODUZO_CHANNEL_TYPE_LOCAL,
                                                       VODUZO_MESSAGE_CLASS_VENDOR, VODUZO_VENDOR_ID_HALVORIN,
                                                       request->body, body_size);
        if (result == HAL_ERROR_SUCCESS)
            printf("sending local control message with request_id %p\n", static_cast<void*>(id));
    } else if (strncmp(control->name, "master", 6) == 0 || strncmp(control->name, "name_id", 7) == 0) {
        kind = "broadcast message";
        result = voduzo_client_send_monitoring_message(client, on_response, &id, VODUZO_CHANNEL_TYPE_BROADCAST,
                                                       VODUZO_MESSAGE_CLASS_VENDOR, VODUZO_VENDOR_ID_HALVORIN,
                                                       request->body, body_size);
        if (result == HAL_ERROR_SUCCESS)
            printf("sent broadcast message with request id %p\n", static_cast<void*>(id));
    } else {
        // The one route that uses target and passes a timeout along with the message.
        result = voduzo_client_send_control_message(client, on_response, &id, target, VODUZO_MESSAGE_CLASS_VENDOR,
                                                    VODUZO_VENDOR_ID_HALVORIN, request->body, body_size,
                                                    &kControlMessageTimeout);
        if (result == HAL_ERROR_SUCCESS)
            printf("sent control message with request id %p\n", static_cast<void*>(id));
    }
    if (result != HAL_ERROR_SUCCESS) {
        printf("Error sending %s (request): %s\n", kind, error_text(result));
    } else {
        // A successful send only means the request was accepted; the outcome comes with the
        // response. The two messages tell the stages apart by "(request)" and "(response)".
        result = await(client, id);
        if (result != HAL_ERROR_SUCCESS)
            printf("Error sending %s (response): %s\n", kind, error_text(result));
    }
    return result;
}

hal_error run_client(hal_env* env, const voduzoctl_control* control, const char* target,
                     const voduzoctl_request* request)
{
    voduzo_client* client = nullptr;
    hal_error result = voduzo_client_new(env, &client, kClientName);
    if (result != HAL_ERROR_SUCCESS) {
        printf("Error creating client: %s\n", error_text(result));
    } else {
        // Set before connecting, so that changes reported while waiting for the connection are
        // printed as well.
        voduzo_client_set_networks_changed_callback(client, on_networks_changed);
        result = connect_client(client);
        if (result == HAL_ERROR_SUCCESS)
            result = send_body(client, control, target, request);
        // Reached after a failed connection too, so a client that was created is deleted on every
        // path.
        voduzo_client_delete(client);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before any output. Without it, output to a pipe or file would be held back in
    // blocks instead of appearing line by line as responses arrive.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    uint8_t body[VODUZO_MESSAGE_BODY_MAX];
    // The parser requires a zeroed body. The array belongs to main, so it outlives the request
    // that is sent from it.
    memset(body, 0, sizeof(body));
    // Left uninitialised, so it may be read only after the parser has returned true.
    voduzoctl_command command;
    int status = 0;
    if (!voduzoctl_parse_command_line(argc, argv, body, &command)) {
        voduzoctl_print_usage(argv[0]);
        status = kUsageExitStatus;
    } else {
        hal_env* env = nullptr;
        hal_error result = hal_env_setup(&env);
        if (result != HAL_ERROR_SUCCESS) {
            printf("Error initialising voduzo client library: %s\n", error_text(result));
        } else {
            result = run_client(env, command.control, command.target, &command.request);
            // Released only after run_client has returned, since the client created from env is
            // gone by then.
            hal_env_release(env);
        }
        // Covers a failed setup as well as the result of the last client step.
        status = tool_exit_status_of(result);
    }
    return status;
}
