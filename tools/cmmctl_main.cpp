// cmmctl: shows what the cmm network-configuration service on this host
// reports, and can move the audio network to another interface.
//
//   cmmctl            connect, print the service's options and state, leave
//   cmmctl -l         the same, then print events until interrupted
//   cmmctl -i=NAME    switch the audio network to the interface called NAME
//
// Only the first argument is looked at. The exit status is 0 on success, else
// the hal error of the step that failed.

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "cmm_client.h"
#include "cmm_types.h"
#include "cmmctl_args.h"
#include "hal_env.h"
#include "hal_error.h"
#include "hal_socket.h"
#include "hal_string.h"
#include "hal_time.h"
#include "tool_exit.h"

namespace {

constexpr char kProcessName[] = "test";

// Each pass waits this long for the service before it runs the client's
// keep-alive checks anyway.
constexpr hal_utime kPassTimeout = {1, 0};

// Room for a 63-character wide name in any multibyte encoding.
constexpr size_t kNameTextSize = CMM_INTERFACE_NAME_SIZE * MB_LEN_MAX;

// What the client's events reported that the main flow needs to decide on.
struct cmmctl_context {
    hal_error last_event_error;
    hal_error last_pass_error;
};

// Cleared by SIGINT; everything waiting on the service checks it.
volatile sig_atomic_t running = 1;

void on_sigint(int signal_number)
{
    (void)signal_number;
    running = 0;
}

// Without SA_RESTART the signal also cuts short the wait of the pass in
// progress, so the tool reacts at once.
void install_sigint_handler()
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

const char* error_text(hal_error error)
{
    static char text[HAL_ERROR_MESSAGE_SIZE];
    return hal_error_message(error, text);
}

void print_usage(const char* program)
{
    printf("Usage: %s OPTIONS\n", program);
    printf("  -l         connect to the server and listen for events\n");
    printf("  -i=NAME    switch to the interface with name NAME\n");
}

const char* connection_state_text(cmm_connection_state state)
{
    static const char* const kTexts[] = {"INITIALISED", "CONNECTING", "CONNECTED"};
    return state < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[state] : "?";
}

// Interface names come from the service: one that the locale cannot show is
// printed as its character codes instead of breaking off the line.
const char* interface_name_text(const cmm_interface* interface, char* buffer, size_t size)
{
    const wchar_t* name = cmm_interface_get_name(interface);
    mbstate_t state;
    memset(&state, 0, sizeof(state));
    size_t used = 0;
    bool shown = true;
    for (const wchar_t* character = name; shown && *character != L'\0'; ++character) {
        char bytes[MB_LEN_MAX];
        const size_t length = wcrtomb(bytes, *character, &state);
        if (length == static_cast<size_t>(-1) || used + length >= size) {
            shown = false;
        } else {
            memcpy(buffer + used, bytes, length);
            used += length;
        }
    }
    buffer[used] = '\0';
    if (!shown)
        hal_wchar_print_to_ascii_or_hex(name, buffer, size);
    return buffer;
}

void print_interface(const cmm_interface* interface)
{
    char name[kNameTextSize];
    const uint8_t* mac = cmm_interface_get_mac_address(interface);
    printf("  %s(%02x:%02x:%02x:%02x:%02x:%02x)\n", interface_name_text(interface, name, sizeof(name)), mac[0],
           mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void print_config(const cmm_config* config)
{
    for (uint16_t i = 0; i < cmm_config_num_interfaces(config); ++i)
        print_interface(cmm_config_interface_at_index(config, i));
}

void print_process(const cmm_process* process)
{
    printf("  %s: %d (%s)\n", cmm_process_get_name(process), static_cast<int>(cmm_process_get_id(process)),
           cmm_process_is_locking_configuration(process) ? "true" : "false");
}

void print_connection(cmm_client* client)
{
    const cmm_connection_state state = cmm_client_get_connection_state(client);
    printf("Client connection state is now %s\n", connection_state_text(state));
    if (state == CMM_CONNECTION_STATE_CONNECTED) {
        printf("Info is:\n");
        const cmm_info* info = cmm_client_get_system_info(client);
        if (info != nullptr) {
            cmm_version version;
            memset(&version, 0, sizeof(version));
            cmm_info_get_version(info, &version);
            printf("Version: %u.%u.%u\n", static_cast<unsigned>(version.major), static_cast<unsigned>(version.minor),
                   static_cast<unsigned>(version.bugfix));
            printf("Max Zerva Networks: %u\n", static_cast<unsigned>(cmm_info_max_zerva_networks(info)));
        }
    }
}

void print_options(cmm_client* client)
{
    const cmm_options* options = cmm_client_get_system_options(client);
    printf("Options have changed, now:\n");
    printf("Interfaces:\n");
    // The record holds at most its capacity, whatever count it carries.
    for (uint16_t i = 0; options != nullptr && i < cmm_options_num_interfaces(options) && i < CMM_MAX_INTERFACES; ++i)
        print_interface(cmm_options_interface_at_index(options, i));
}

void print_state(cmm_client* client)
{
    const cmm_state* state = cmm_client_get_system_state(client);
    printf("State has changed, now:\n");
    if (state != nullptr) {
        const cmm_system_status status = cmm_state_get_system_status(state);
        printf("System status: %s (%04x)\n", cmm_system_status_to_string(status), static_cast<unsigned>(status));
        printf("Zerva device name: %s\n", cmm_state_get_zerva_device_name(state));
        printf("Current config:\n");
        print_config(cmm_state_get_current_config(state));
        printf("Pending config:\n");
        print_config(cmm_state_get_pending_config(state));
        printf("Processes:\n");
        for (uint16_t i = 0; i < cmm_state_num_processes(state); ++i)
            print_process(cmm_state_process_at_index(state, i));
    }
}

void cmm_client_test_event(cmm_client* client, const cmm_client_event_info* info)
{
    auto* context = static_cast<cmmctl_context*>(cmm_client_get_context(client));
    if (info->error != HAL_ERROR_SUCCESS)
        context->last_event_error = info->error;
    printf("Got an event, flags=0x%08x\n", static_cast<unsigned>(info->flags));
    if (info->flags & CMM_CLIENT_EVENT_CONNECTION_STATE)
        print_connection(client);
    if (info->flags & CMM_CLIENT_EVENT_OPTIONS)
        print_options(client);
    if (info->flags & CMM_CLIENT_EVENT_STATE)
        print_state(client);
    if (info->flags & CMM_CLIENT_EVENT_LOCKING) {
        printf("Process has changed, now:\n");
        print_process(cmm_client_get_process(client));
    }
    if (info->flags & CMM_CLIENT_EVENT_REQUEST_COMPLETED)
        printf("Request completed\n");
}

// One pass: wait for the service's datagrams, then let the client handle
// them and its keep-alives.
hal_error cmm_client_test_run(cmm_client* client)
{
    auto* context = static_cast<cmmctl_context*>(cmm_client_get_context(client));
    hal_error result = hal_socket_wait_for_read(cmm_client_get_socket(client), &kPassTimeout);
    if (result == HAL_ERROR_TIMEDOUT || result == HAL_ERROR_INTERRUPTED)
        result = HAL_ERROR_SUCCESS;
    const hal_error processed = cmm_client_process(client, nullptr);
    if (result == HAL_ERROR_SUCCESS)
        result = processed;
    if (result != HAL_ERROR_SUCCESS)
        context->last_pass_error = result;
    return result;
}

bool is_connected(const cmm_client* client)
{
    return cmm_client_get_connection_state(client) == CMM_CONNECTION_STATE_CONNECTED;
}

// Why the connection is not (or no longer) there: what the client reported,
// else what the passes met, else plainly not connected (a refused Connect).
hal_error connection_error(const cmm_client* client)
{
    const auto* context = static_cast<const cmmctl_context*>(cmm_client_get_context(client));
    hal_error error = HAL_ERROR_NOTCONN;
    if (!running)
        error = HAL_ERROR_INTERRUPTED;
    else if (context->last_event_error != HAL_ERROR_SUCCESS)
        error = context->last_event_error;
    else if (context->last_pass_error != HAL_ERROR_SUCCESS)
        error = context->last_pass_error;
    return error;
}

bool records_known(const cmm_client* client)
{
    return cmm_client_get_system_options(client) != nullptr && cmm_client_get_system_state(client) != nullptr;
}

// Connected with the service's options and state at hand, or the reason why not.
hal_error wait_until_connected(cmm_client* client)
{
    hal_error result = HAL_ERROR_SUCCESS;
    while (running && cmm_client_get_connection_state(client) == CMM_CONNECTION_STATE_CONNECTING)
        cmm_client_test_run(client);
    if (!is_connected(client)) {
        result = connection_error(client);
    } else {
        printf("Connected!\n");
        while (running && is_connected(client) && !records_known(client))
            cmm_client_test_run(client);
        if (!is_connected(client) || !records_known(client))
            result = connection_error(client);
    }
    if (result != HAL_ERROR_SUCCESS)
        fprintf(stderr, "Error connecting client: %s\n", error_text(result));
    return result;
}

bool state_holds_config(const cmm_state* state, const cmm_config* config)
{
    return state != nullptr && cmm_config_equals(cmm_state_get_current_config(state), config);
}

// After the request: the service either changes to the configuration (it
// reports it pending), already has it, or kept another one, which means it
// refused ours.
hal_error await_config(cmm_client* client, const cmm_config* config)
{
    hal_error result = HAL_ERROR_SUCCESS;
    const cmm_state* state = cmm_client_get_system_state(client);
    if (state != nullptr && cmm_state_get_pending_config(state) != nullptr) {
        printf("Sent config, waiting for new configuration to be applied\n");
        while (running && is_connected(client) && cmm_client_get_system_state(client) != nullptr &&
               cmm_state_get_pending_config(cmm_client_get_system_state(client)) != nullptr)
            cmm_client_test_run(client);
        if (!running || !is_connected(client))
            result = connection_error(client);
        else if (!state_holds_config(cmm_client_get_system_state(client), config))
            result = HAL_ERROR_INVALIDSTATE;
        else
            printf("New configuration has been applied\n");
    } else if (state_holds_config(state, config)) {
        printf("Sent config, no changes\n");
    } else {
        result = HAL_ERROR_INVALIDSTATE;
    }
    return result;
}

hal_error cmm_test_set_interface(cmm_client* client, const wchar_t* name)
{
    cmm_config* config = cmm_client_get_temp_config(client);
    cmm_config_reset(config);
    const cmm_options* options = cmm_client_get_system_options(client);
    const cmm_interface* interface = cmm_options_interface_with_name(options, name);
    hal_error result = HAL_ERROR_SUCCESS;
    if (interface == nullptr) {
        fprintf(stderr, "Unknown interface!\n");
        result = HAL_ERROR_INVALIDDATA;
    } else {
        result = cmm_config_add_interface(config, options, cmm_interface_get_mac_address(interface));
        if (result == HAL_ERROR_SUCCESS) {
            const cmm_system_config system_config = {CMM_SYSTEM_CONFIG_FLAG_CONFIG, config, 0};
            result = cmm_client_set_system_config(client, &system_config);
        }
        while (result == HAL_ERROR_SUCCESS && running && cmm_client_has_active_request(client))
            cmm_client_test_run(client);
        // A request dropped with the connection completes too, without an answer.
        if (result == HAL_ERROR_SUCCESS && (!running || !is_connected(client)))
            result = connection_error(client);
        if (result == HAL_ERROR_SUCCESS)
            result = await_config(client, config);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error sending config: %s\n", error_text(result));
    }
    return result;
}

hal_error listen_for_events(cmm_client* client)
{
    while (running)
        cmm_client_test_run(client);
    return HAL_ERROR_SUCCESS;
}

hal_error run_session(cmm_client* client, const cmmctl_args* args)
{
    hal_error result = wait_until_connected(client);
    if (result == HAL_ERROR_SUCCESS && args->mode == CMMCTL_MODE_INTERFACE)
        result = cmm_test_set_interface(client, args->interface_name);
    if (result == HAL_ERROR_SUCCESS && args->mode == CMMCTL_MODE_LISTEN)
        result = listen_for_events(client);
    return result;
}

hal_error run_client(hal_env* env, const cmmctl_args* args)
{
    cmmctl_context context = {HAL_ERROR_SUCCESS, HAL_ERROR_SUCCESS};
    cmm_client* client = cmm_client_new(env);
    hal_error result = HAL_ERROR_SUCCESS;
    if (client == nullptr) {
        fprintf(stderr, "Error creating client: NO_MEMORY\n");
        result = HAL_ERROR_NOMEMORY;
    } else {
        cmm_client_set_context(client, &context);
        cmm_client_set_event_cb(client, cmm_client_test_event);
        result = cmm_client_init(client, kProcessName);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error creating client: %s\n", error_text(result));
    }
    if (result == HAL_ERROR_SUCCESS) {
        install_sigint_handler();
        result = cmm_client_connect(client);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error connecting client: %s\n", error_text(result));
    }
    if (result == HAL_ERROR_SUCCESS)
        result = run_session(client, args);
    if (client != nullptr) {
        cmm_client_disconnect(client);
        cmm_client_terminate(client);
        cmm_client_delete(client);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    // Events are read as they come, also through a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setlocale(LC_CTYPE, "");
    cmmctl_args args;
    cmmctl_parse_args(argc, argv, &args);
    hal_error result = HAL_ERROR_SUCCESS;
    if (args.mode == CMMCTL_MODE_USAGE) {
        print_usage(argv[0]);
    } else {
        hal_env* env = nullptr;
        result = hal_env_setup(&env);
        if (result != HAL_ERROR_SUCCESS) {
            fprintf(stderr, "Error creating env: %s\n", error_text(result));
        } else {
            result = run_client(env, &args);
            hal_env_release(env);
        }
    }
    return tool_exit_status_of(result);
}
