// ruvictl: the command-line client of the routing daemon ruvid. One run
// connects to the daemon (local, or remote with "-a="), waits until the
// client library mirrors the daemon's whole model, carries out one action and
// disconnects:
//
//   ruvictl [-v] [-a=ADDRESS]                   listen to changes until Ctrl-C
//   ruvictl reset | yield                       RESET or YIELD request
//   ruvictl save FILE | load FILE               model file on this side
//   ruvictl copy [FROM TO] | delete [FILE]      model files on the daemon
//   ruvictl COMPONENT [KEY=VALUE ...]           query or configure a component
//   ruvictl ... help | -h | --help ...          the usage, without any daemon
//
// Every wait for the daemon (the connection, each answer) gives up after
// "-t=SECONDS" (default 10) with a message and a non-zero exit status, so a
// script never hangs on a daemon that is not there. The whole line is checked
// before the daemon is asked anything: a word an action does not take, one
// missing, or an empty file name ends the run with the usage, and nothing is
// sent.
//
// Errors, and the usage after a line that is refused, go to standard error,
// everything else (also the usage asked for) to standard output. The exit
// status is 0 on success, 3 for a command line that is not understood,
// otherwise the hal error of the step that failed.
#include <signal.h>
#include <sys/select.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_event_loop.h"
#include "hal_sockaddr.h"
#include "hal_time.h"
#include "ruvi_client.h"
#include "ruvi_client_model_config.h"
#include "ruvi_device.h"
#include "ruvi_xml.h"
#include "ruvictl_args.h"
#include "ruvictl_print.h"
#include "ruvip.h"
#include "tool_exit.h"
#include "zerva.h"
#include "zgcp2_message.h"

namespace {

constexpr zerva_version g_ruvi_client_version = {1, 4, 2};

// The longest a pass waits in select(); the client's deadlines are seconds apart.
constexpr timeval ONE_SECOND = {1, 0};
constexpr size_t kDottedQuadSize = 16;
constexpr size_t kDaemonTextSize = 32;  // "255.255.255.255:65535"
// The daemon's start-up model file, the one "delete" without a name removes.
// The client library only sends deletions of a named file, so the name the
// daemon would take by default is sent.
const char kDefaultDeletedModel[] = "startup.conf";

// Cleared by the SIGINT handler of the listen action; the loop reports it.
volatile sig_atomic_t g_running = 1;

// The run context, handed to the client as its user context.
struct ruvictl_run {
    hal_env* env;
    ruvi_client* client;
    ruvictl_action_t action;
    // The component the run is about; RUVI_COMPONENT_TYPE_UNKNOWN for all.
    ruvi_component_type_t component;
    char message[HAL_ERROR_MESSAGE_SIZE];
    bool verbose;
    uint32_t remote_address;
    const char* program;
    int argc;
    char** argv;
    int first_argument;
    // The request completed last and the daemon's status in its answer.
    const ruvi_client_request* completed_request;
    uint16_t completed_status;
    // The status of an answer that refused the awaited request, else 0.
    uint16_t refused_status;
    // How long each wait for the daemon may take, and when the current one
    // ends (monotonic milliseconds, 0: no wait running).
    uint32_t timeout_seconds;
    uint64_t deadline_ms;
};

uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void start_deadline(ruvictl_run* run)
{
    run->deadline_ms = monotonic_ms() + static_cast<uint64_t>(run->timeout_seconds) * 1000u;
}

bool deadline_passed(const ruvictl_run* run)
{
    return run->deadline_ms != 0 && monotonic_ms() >= run->deadline_ms;
}

const char* error_text(ruvictl_run* run, hal_error error)
{
    return hal_error_message(error, run->message);
}

// A refusal by the daemon is named by the status it answered with; a failure
// on this side by its hal error.
const char* response_error_text(ruvictl_run* run, hal_error error)
{
    return run->refused_status != 0 ? ruvip_status_to_string(run->refused_status) : error_text(run, error);
}

const char* component_name(ruvi_component_type_t type)
{
    return ruvi_component_type_to_string(type);
}

void sigint_handler(int)
{
    g_running = 0;
}

// --- Events ------------------------------------------------------------------------------

void print_connected_model(ruvi_client* client)
{
    const ruvi_device* model = ruvi_client_get_model(client);
    if (model == nullptr) {
        ruvictl_print_limits(stdout, nullptr);
        printf("NO MODEL!\n");
    } else {
        ruvictl_print_limits(stdout, ruvi_device_get_limits(model));
    }
}

void handle_event(ruvi_client* client, const ruvi_client_event* event)
{
    ruvictl_run* run = static_cast<ruvictl_run*>(ruvi_client_get_context(client));
    const uint32_t flags = ruvi_client_event_get_flags(event);
    const bool all = run->component == RUVI_COMPONENT_TYPE_UNKNOWN;
    const uint32_t own_bit = ruvi_component_set_bit(run->component);
    if (run->verbose)
        printf("\nGot an event: flags=0x%08x\n", flags);
    if ((flags & RUVI_CLIENT_EVENT_STATE_CHANGED) != 0) {
        const zerva_client_state_t state = ruvi_client_get_state(client);
        printf("STATE_CHANGED: state is now %s\n", zerva_client_state_to_string(state));
        if (state == ZERVA_CLIENT_STATE_CONNECTED)
            print_connected_model(client);
    }
    if ((flags & RUVI_CLIENT_EVENT_STALE_FLAGS_CHANGED) != 0 && run->verbose) {
        const uint32_t changed = ruvi_client_event_get_stale_flags_changed(event);
        if (all)
            printf("STALE_FLAGS_CHANGED: changed flags are 0x%08x\n", changed);
        else if ((changed & own_bit) != 0)
            printf("STALE_FLAG_CHANGED\n");
    }
    if ((flags & RUVI_CLIENT_EVENT_COMPONENTS_CHANGED) != 0) {
        const uint32_t changed = ruvi_client_event_get_components_changed(event);
        if (all) {
            printf("COMPONENTS_CHANGED: changed components are 0x%08x\n", changed);
            for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type) {
                if ((changed & ruvi_component_set_bit(type)) != 0)
                    ruvictl_print_component(stdout, ruvi_client_get_model(client), type);
            }
        } else if ((changed & own_bit) != 0) {
            printf("COMPONENT_CHANGED\n");
            ruvictl_print_component(stdout, ruvi_client_get_model(client), run->component);
        }
    }
    if ((flags & RUVI_CLIENT_EVENT_REQUEST_COMPLETED) != 0) {
        const ruvi_client_request* request = ruvi_client_event_get_request_id(event);
        run->completed_request = request;
        run->completed_status = ruvi_client_event_get_response_status(event);
        printf("REQUEST_COMPLETED: completed request %p\n", static_cast<const void*>(request));
        if (!all)
            ruvictl_print_component(stdout, ruvi_client_get_model(client), run->component);
    }
}

// --- The socket loop ---------------------------------------------------------------------

bool is_due(const timeval* next_action)
{
    hal_utime now = HAL_UTIME_ZERO;
    const bool set = next_action->tv_sec != 0 || next_action->tv_usec != 0;
    const hal_utime next = {static_cast<int32_t>(next_action->tv_sec), static_cast<int32_t>(next_action->tv_usec)};
    return set && hal_event_loop_get_time(&now) == HAL_ERROR_SUCCESS && hal_utime_compare(&now, &next) >= 0;
}

hal_error select_and_process(ruvictl_run* run, zerva_sockets* sockets, timeval* next_action)
{
    hal_error result = HAL_ERROR_SUCCESS;
    timeval timeout = ONE_SECOND;
    int ready = select(static_cast<int>(sockets->max_fd_plus_one), &sockets->read_fds, nullptr, nullptr, &timeout);
    if (ready < 0) {
        result = hal_error_get_last();
        ready = 0;
        // A signal ends the wait early; the pass then simply did no work.
        if (result == HAL_ERROR_INTERRUPTED)
            result = HAL_ERROR_SUCCESS;
        else
            fprintf(stderr, "Error select()ing: %s\n", error_text(run, result));
    }
    if (result == HAL_ERROR_SUCCESS && (ready > 0 || is_due(next_action))) {
        result = ruvi_client_process(run->client, sockets, next_action);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error processing client: %s\n", error_text(run, result));
    }
    return result;
}

hal_error run_pass(ruvictl_run* run)
{
    zerva_sockets sockets;
    timeval next_action = {0, 0};
    zerva_sockets_clear(&sockets);
    hal_error result = ruvi_client_get_next_action_time(run->client, &next_action);
    if (result == HAL_ERROR_SUCCESS)
        result = ruvi_client_get_sockets(run->client, &sockets);
    if (result == HAL_ERROR_SUCCESS)
        result = select_and_process(run, &sockets, &next_action);
    return result;
}

void daemon_text(const ruvictl_run* run, char* buffer, size_t size)
{
    char address[kDottedQuadSize] = "127.0.0.1";
    if (run->remote_address != 0)
        hal_inet_ntoa(run->remote_address, address, sizeof(address));
    snprintf(buffer, size, "%s:%u", address, static_cast<unsigned>(RUVI_CLIENT_DEFAULT_SERVER_PORT));
}

// A daemon that refuses the connection (130 when its client slots are
// taken) would be asked again and again: the run ends at the first refusal.
hal_error check_connect_refusal(ruvictl_run* run)
{
    const uint16_t refusal = ruvi_client_get_connect_refusal(run->client);
    hal_error result = HAL_ERROR_SUCCESS;
    if (refusal != 0) {
        char daemon[kDaemonTextSize];
        daemon_text(run, daemon, sizeof(daemon));
        if (refusal == ZGCP2_SC_TOO_MANY_CLIENTS)
            fprintf(stderr, "ruvid at %s refused the connection: too many clients\n", daemon);
        else
            fprintf(stderr, "ruvid at %s refused the connection: %s\n", daemon, ruvip_status_to_string(refusal));
        result = zgcp2_status_to_error(refusal);
    }
    return result;
}

hal_error wait_for_state(ruvictl_run* run, zerva_client_state_t state)
{
    hal_error result = HAL_ERROR_SUCCESS;
    printf("Starting listening\n");
    start_deadline(run);
    while (result == HAL_ERROR_SUCCESS && ruvi_client_get_state(run->client) != state) {
        // ERROR is final: waiting on would never end.
        if (ruvi_client_get_state(run->client) == ZERVA_CLIENT_STATE_ERROR) {
            result = HAL_ERROR_INVALIDSTATE;
        } else if (deadline_passed(run)) {
            char daemon[kDaemonTextSize];
            daemon_text(run, daemon, sizeof(daemon));
            fprintf(stderr, "No answer from ruvid at %s within %u s: is it running?\n", daemon,
                    static_cast<unsigned>(run->timeout_seconds));
            result = HAL_ERROR_TIMEDOUT;
        } else {
            result = run_pass(run);
            if (result == HAL_ERROR_SUCCESS)
                result = check_connect_refusal(run);
        }
    }
    run->deadline_ms = 0;
    return result;
}

hal_error wait_for_stale_updates(ruvictl_run* run)
{
    hal_error result = HAL_ERROR_SUCCESS;
    start_deadline(run);
    while (result == HAL_ERROR_SUCCESS && ruvi_client_get_stale_flags(run->client) != 0) {
        if (deadline_passed(run))
            result = HAL_ERROR_TIMEDOUT;
        else
            result = run_pass(run);
    }
    run->deadline_ms = 0;
    return result;
}

// Also fails when the daemon answered with an error status: its refusal must
// not look like success to a script.
hal_error wait_for_response(ruvictl_run* run, const ruvi_client_request* request)
{
    hal_error result = HAL_ERROR_SUCCESS;
    run->completed_request = nullptr;
    run->refused_status = 0;
    printf("Waiting for response to request %p\n", static_cast<const void*>(request));
    start_deadline(run);
    while (result == HAL_ERROR_SUCCESS && ruvi_client_request_is_active(run->client, request)) {
        if (deadline_passed(run)) {
            fprintf(stderr, "No response from ruvid within %u s\n", static_cast<unsigned>(run->timeout_seconds));
            result = HAL_ERROR_TIMEDOUT;
            break;
        }
        result = run_pass(run);
        if (result == HAL_ERROR_SUCCESS && ruvi_client_get_state(run->client) != ZERVA_CLIENT_STATE_CONNECTED) {
            fprintf(stderr, "Lost contact with server!\n");
            result = HAL_ERROR_INVALIDSTATE;
        }
    }
    run->deadline_ms = 0;
    if (result == HAL_ERROR_SUCCESS) {
        printf("Got response to request %p\n", static_cast<const void*>(request));
        if (run->completed_request == request && run->completed_status != ZGCP2_SC_RESPONSE) {
            run->refused_status = run->completed_status;
            result = ruvip_status_to_error(run->completed_status);
        }
    }
    return result;
}

// --- Actions -----------------------------------------------------------------------------

int action_argument_count(const ruvictl_run* run)
{
    return run->argc - run->first_argument;
}

const char* action_argument(const ruvictl_run* run, int index)
{
    return run->argv[run->first_argument + index];
}

hal_error usage_error(ruvictl_run* run)
{
    ruvictl_print_usage(stderr, run->program, run->component);
    return HAL_ERROR_INVALIDPARAMETER;
}

hal_error action_listen(ruvictl_run* run)
{
    hal_error result = HAL_ERROR_SUCCESS;
    printf("Starting listening\n");
    struct sigaction action {};
    action.sa_handler = sigint_handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the signal cuts the pass's select() short.
    action.sa_flags = 0;
    if (sigaction(SIGINT, &action, nullptr) != 0) {
        result = hal_error_get_last();
        fprintf(stderr, "Error installing signal handler: %s\n", error_text(run, result));
    }
    while (result == HAL_ERROR_SUCCESS && g_running != 0)
        result = run_pass(run);
    if (g_running == 0)
        printf("Caught signal, terminating\n");
    printf("Finished listening\n");
    return result;
}

hal_error action_reset(ruvictl_run* run)
{
    ruvi_client_request* request = nullptr;
    printf("Sending RESET request\n");
    hal_error result = ruvi_client_reset(run->client, &request);
    if (result != HAL_ERROR_SUCCESS) {
        fprintf(stderr, "Error sending RESET (request): %s\n", error_text(run, result));
    } else {
        printf("Sent RESET request, awaiting response\n");
        result = wait_for_response(run, request);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error sending RESET (response): %s\n", response_error_text(run, result));
        else
            printf("Got RESET response\n");
    }
    return result;
}

hal_error action_yield(ruvictl_run* run)
{
    ruvi_client_request* request = nullptr;
    hal_error result = ruvi_client_yield(run->client, &request);
    if (result != HAL_ERROR_SUCCESS) {
        fprintf(stderr, "Error sending carp yield (request): %s\n", error_text(run, result));
    } else {
        result = wait_for_response(run, request);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error sending carp yield (response): %s\n", response_error_text(run, result));
    }
    return result;
}

hal_error action_copy(ruvictl_run* run)
{
    const int count = action_argument_count(run);
    if (count != 0 && count != 2)
        return usage_error(run);
    const char* source = count == 2 ? action_argument(run, 0) : nullptr;
    const char* destination = count == 2 ? action_argument(run, 1) : nullptr;
    ruvi_client_request* request = nullptr;
    hal_error result = ruvi_client_copy_server_config(run->client, source, destination, &request);
    if (result != HAL_ERROR_SUCCESS) {
        fprintf(stderr, "Error sending copy server config (request): %s\n", error_text(run, result));
    } else {
        result = wait_for_response(run, request);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error sending copy server config (response): %s\n", response_error_text(run, result));
    }
    return result;
}

hal_error action_delete(ruvictl_run* run)
{
    const int count = action_argument_count(run);
    if (count > 1)
        return usage_error(run);
    const char* name = count == 1 ? action_argument(run, 0) : kDefaultDeletedModel;
    ruvi_client_request* request = nullptr;
    hal_error result = ruvi_client_delete_server_config(run->client, name, &request);
    if (result != HAL_ERROR_SUCCESS) {
        fprintf(stderr, "Error sending delete server config (request): %s\n", error_text(run, result));
    } else {
        result = wait_for_response(run, request);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error sending delete server config (response): %s\n", response_error_text(run, result));
    }
    return result;
}

hal_error action_save(ruvictl_run* run)
{
    if (action_argument_count(run) < 1)
        return usage_error(run);
    const char* path = action_argument(run, 0);
    hal_error result = HAL_ERROR_SUCCESS;
    FILE* file = fopen(path, "we");
    if (file == nullptr) {
        const int error = errno;
        result = hal_error_from_system_error(error);
        fprintf(stderr, "Error opening file '%s' for writing: %s\n", path, hal_system_error_get_description(error));
    } else {
        const ruvi_device* model = ruvi_client_get_model(run->client);
        result = model != nullptr ? ruvi_device_write_to_file(model, file) : HAL_ERROR_INVALIDSTATE;
        // Whatever the stream still buffers is written by the close.
        if (fclose(file) != 0 && result == HAL_ERROR_SUCCESS)
            result = hal_error_get_last();
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error writing config file '%s': %s\n", path, error_text(run, result));
    }
    return result;
}

// Sends the loaded device's configuration of one component.
hal_error load_component(ruvictl_run* run, const ruvi_device* loaded, ruvi_component_type_t type)
{
    ruvi_client_model_config* config = nullptr;
    ruvi_client_request* request = nullptr;
    run->component = type;
    hal_error result = ruvi_client_model_config_new_component(run->client, type, &config);
    if (result != HAL_ERROR_SUCCESS) {
        fprintf(stderr, "Error creating config object for component %s: %s\n", component_name(type),
                error_text(run, result));
    } else {
        result = ruvi_client_model_config_set_device_components(config, loaded, ruvi_component_set_bit(type));
        if (result != HAL_ERROR_SUCCESS) {
            ruvi_client_model_config_discard(config);
            fprintf(stderr, "Error preparing config object for component %s: %s\n", component_name(type),
                    error_text(run, result));
        } else {
            result = ruvi_client_model_config_commit(config, &request);
            if (result != HAL_ERROR_SUCCESS)
                fprintf(stderr, "Error sending %s config (request): %s\n", component_name(type),
                        error_text(run, result));
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = wait_for_response(run, request);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error sending %s config(response): %s\n", component_name(type),
                    response_error_text(run, result));
    }
    return result;
}

hal_error action_load(ruvictl_run* run)
{
    if (action_argument_count(run) < 1)
        return usage_error(run);
    const char* path = action_argument(run, 0);
    hal_error result = HAL_ERROR_SUCCESS;
    ruvi_device* loaded = nullptr;
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        const int error = errno;
        result = hal_error_from_system_error(error);
        fprintf(stderr, "Error opening file '%s' for reading: %s\n", path, hal_system_error_get_description(error));
    } else {
        result = ruvi_device_new_from_file(file, &loaded);
        fclose(file);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error reading config file '%s': %s\n", path, error_text(run, result));
    }
    for (ruvi_component_type_t type = 0; result == HAL_ERROR_SUCCESS && type < RUVI_NUM_COMPONENTS; ++type)
        result = load_component(run, loaded, type);
    ruvi_device_delete(loaded);
    return result;
}

// Applies every KEY=VALUE argument to the change set; stops at the first that
// fails.
hal_error apply_settings(ruvictl_run* run, ruvi_client_model_config* config)
{
    hal_error result = HAL_ERROR_SUCCESS;
    ruvictl_list_state lists = {false, false};
    ruvictl_setting setting;
    for (int i = 0; result == HAL_ERROR_SUCCESS && i < action_argument_count(run); ++i) {
        const char* argument = action_argument(run, i);
        if (ruvictl_parse_setting(run->component, argument, &setting) != HAL_ERROR_SUCCESS) {
            fprintf(stderr, "Invalid command '%s'\n", argument);
            result = usage_error(run);
        } else {
            result = ruvictl_apply_setting(config, ruvi_client_get_model(run->client), &setting, &lists);
            if (result != HAL_ERROR_SUCCESS)
                fprintf(stderr, "Error executing command '%s': %s\n", argument, error_text(run, result));
        }
    }
    return result;
}

// Without settings the unchanged component goes out, and the answer shows
// the daemon's current state of it.
hal_error action_component(ruvictl_run* run)
{
    ruvi_client_model_config* config = nullptr;
    ruvi_client_request* request = nullptr;
    const char* name = component_name(run->component);
    hal_error result = wait_for_stale_updates(run);
    if (result == HAL_ERROR_TIMEDOUT)
        result = HAL_ERROR_SUCCESS;
    if (result == HAL_ERROR_SUCCESS) {
        result = ruvi_client_model_config_new_component(run->client, run->component, &config);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error creating config object for component %s: %s\n", name, error_text(run, result));
    }
    if (result == HAL_ERROR_SUCCESS)
        result = apply_settings(run, config);
    if (result == HAL_ERROR_SUCCESS) {
        printf("Sending Request...\n");
        result = ruvi_client_model_config_commit(config, &request);
        // The commit frees the change set in every case.
        config = nullptr;
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error sending %s config (request): %s\n", name, error_text(run, result));
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = wait_for_response(run, request);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error sending %s config(response): %s\n", name, response_error_text(run, result));
    }
    ruvi_client_model_config_discard(config);
    return result;
}

hal_error run_action(ruvictl_run* run)
{
    hal_error result = HAL_ERROR_SUCCESS;
    switch (run->action) {
    case RUVICTL_ACTION_RESET:
        result = action_reset(run);
        break;
    case RUVICTL_ACTION_SAVE:
        result = action_save(run);
        break;
    case RUVICTL_ACTION_LOAD:
        result = action_load(run);
        break;
    case RUVICTL_ACTION_YIELD:
        result = action_yield(run);
        break;
    case RUVICTL_ACTION_COPY:
        result = action_copy(run);
        break;
    case RUVICTL_ACTION_DELETE:
        result = action_delete(run);
        break;
    case RUVICTL_ACTION_COMPONENT:
        result = action_component(run);
        break;
    default:
        result = action_listen(run);
        break;
    }
    return result;
}

// --- The run -----------------------------------------------------------------------------

hal_error connect_client(ruvictl_run* run)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (run->remote_address == 0) {
        result = ruvi_client_connect_local(run->client);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error connecting client locally: %s\n", error_text(run, result));
    } else {
        char address[kDottedQuadSize];
        hal_inet_ntoa(run->remote_address, address, sizeof(address));
        result = ruvi_client_connect_remote(run->client, run->remote_address);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error connecting client to %s: %s\n", address, error_text(run, result));
    }
    return result;
}

// Connects, waits for the whole model, runs the action; the client and the
// environment are released again in every case.
hal_error run_connected(ruvictl_run* run)
{
    hal_error result = hal_env_setup(&run->env);
    if (result != HAL_ERROR_SUCCESS) {
        fprintf(stderr, "Error setting up env: %s\n", error_text(run, result));
    } else {
        result = ruvi_client_new(run->env, nullptr, &run->client);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error creating client: %s\n", error_text(run, result));
    }
    if (result == HAL_ERROR_SUCCESS) {
        ruvi_client_set_context(run->client, run);
        ruvi_client_set_event_cb(run->client, handle_event);
        result = connect_client(run);
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = wait_for_state(run, ZERVA_CLIENT_STATE_CONNECTED);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error waiting for client connection: %s\n", error_text(run, result));
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = wait_for_stale_updates(run);
        if (result != HAL_ERROR_SUCCESS)
            fprintf(stderr, "Error waiting for initial updates: %s\n", error_text(run, result));
    }
    if (result == HAL_ERROR_SUCCESS)
        result = run_action(run);
    if (run->client != nullptr) {
        ruvi_client_disconnect(run->client);
        ruvi_client_delete(run->client);
        run->client = nullptr;
    }
    if (run->env != nullptr) {
        hal_env_release(run->env);
        run->env = nullptr;
    }
    return result;
}

// A setting that reads well but has nothing to set (any of STATS) is told
// as the failure to carry it out; an empty file name, and any other bad
// argument as a command not understood, with the usage.
void print_refused_arguments(const char* program, const ruvictl_command_line* line, const char* bad_argument)
{
    ruvictl_setting setting;
    if (bad_argument != nullptr && line->action != RUVICTL_ACTION_COMPONENT) {
        fprintf(stderr, "Invalid file name '%s'\n", bad_argument);
        ruvictl_print_usage(stderr, program, line->component);
    } else if (bad_argument != nullptr &&
               ruvictl_parse_setting(line->component, bad_argument, &setting) == HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        fprintf(stderr, "Error executing command '%s': %s\n", bad_argument,
                hal_error_message(HAL_ERROR_INVALIDPARAMETER, message));
    } else {
        if (bad_argument != nullptr)
            fprintf(stderr, "Invalid command '%s'\n", bad_argument);
        ruvictl_print_usage(stderr, program, line->component);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Line by line, so that a reader of a pipe sees each event as it comes.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* program = argc > 0 ? argv[0] : "ruvictl";
    ruvictl_command_line line{};
    const char* bad_argument = nullptr;
    hal_error result = ruvictl_parse_command_line(argc, argv, &line);
    if (result != HAL_ERROR_SUCCESS) {
        if (line.problem == RUVICTL_PROBLEM_ADDRESS)
            fprintf(stderr, "Invalid address '%s'\n", line.problem_text);
        else if (line.problem == RUVICTL_PROBLEM_COMPONENT)
            fprintf(stderr, "Unknown component '%s'\n", line.problem_text);
        else if (line.problem == RUVICTL_PROBLEM_TIMEOUT)
            fprintf(stderr, "Invalid time-out '%s'\n", line.problem_text);
        ruvictl_print_usage(stderr, program, RUVI_COMPONENT_TYPE_UNKNOWN);
    } else if (line.help) {
        ruvictl_print_usage(stdout, program, line.component);
    } else if (ruvictl_check_action_arguments(&line, argc, argv, &bad_argument) != HAL_ERROR_SUCCESS) {
        result = HAL_ERROR_INVALIDPARAMETER;
        print_refused_arguments(program, &line, bad_argument);
    } else {
        printf("RUVI client version:  %u.%u.%u\n", static_cast<unsigned>(g_ruvi_client_version.major),
               static_cast<unsigned>(g_ruvi_client_version.minor),
               static_cast<unsigned>(g_ruvi_client_version.patch));
        ruvictl_run run{};
        run.action = line.action;
        run.component = line.component;
        run.verbose = line.verbose;
        run.remote_address = line.remote_address;
        run.program = program;
        run.argc = argc;
        run.argv = argv;
        run.first_argument = line.first_argument;
        run.timeout_seconds = line.timeout_seconds;
        result = run_connected(&run);
    }
    return tool_exit_status_of(result);
}
