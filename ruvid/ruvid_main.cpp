// ruvid: the routing daemon. It builds its configuration from the defaults,
// an optional settings file and the command line, creates the core (request
// server, platform adapter, link to the local services), applies the
// start-up model and runs the event loop until SIGINT or SIGTERM. Then it
// saves the running model, takes every host service it started down again and
// releases everything in reverse order.
//
// Exit status: 0 after a clean stop with the model saved, 3 for an invalid
// command line or a settings file that is no regular file or larger than
// 64 KiB, 4 without an interface, 6 when the core cannot be created,
// otherwise the hal_error of the step that failed.
#include <signal.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_event_loop.h"
#include "hal_interface.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "hal_time.h"
#include "ruvi_device.h"
#include "ruvid_config.h"
#include "ruvid_core.h"

namespace {

// Cleared by the signal handler; everything else happens in the loop.
volatile sig_atomic_t running = 1;

constexpr hal_utime kLongestWait = {1, 0};

void sig_handler(int)
{
    running = 0;
}

const char* error_text(hal_error error, char* buffer)
{
    return hal_error_message(error, buffer);
}

// SIGINT from a terminal and SIGTERM from a service supervisor both stop the
// daemon cleanly. Without SA_RESTART the loop's wait ends at once.
hal_error install_signal_handlers(hal_logger* log)
{
    struct sigaction action {};
    action.sa_handler = sig_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    hal_error result = HAL_ERROR_SUCCESS;
    for (int signal_number : {SIGINT, SIGTERM}) {
        if (result == HAL_ERROR_SUCCESS && sigaction(signal_number, &action, nullptr) != 0) {
            result = hal_error_get_last();
            char message[HAL_ERROR_MESSAGE_SIZE];
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Error installing signal handler: %s\n", __func__,
                    error_text(result, message));
        }
    }
    return result;
}

// Defaults, then the settings file and the command line. An invalid option
// prints the usage.
hal_error configure(ruvid_config* config, int argc, char** argv, hal_logger* log)
{
    hal_error result = ruvid_config_init(config);
    int bad_index = 0;
    if (result == HAL_ERROR_SUCCESS) {
        result = ruvid_config_apply_arguments(config, argc, argv, log, &bad_index);
        // A refused settings file has said why; the usage would not help.
        const bool settings_file = bad_index > 0 && bad_index < argc && strncmp(argv[bad_index], "-conf=", 6) == 0;
        if (result == HAL_ERROR_INVALIDPARAMETER && !settings_file)
            ruvid_config_usage(stderr, argc > 0 ? argv[0] : "ruvid");
    }
    return result;
}

// The log file, when one is configured and can be opened, takes the messages
// up to the configured level; the standard error stream otherwise.
FILE* open_log_destination(const ruvid_config* config, hal_logger* log)
{
    FILE* file = nullptr;
    if (config->logfile[0] != '\0') {
        file = fopen(config->logfile, "we");
        if (file == nullptr)
            hal_log(log, HAL_LOGLEVEL_ERROR, "Unable to open log file '%s', reverting to stderr\n", config->logfile);
    }
    if (file != nullptr) {
        hal_log_set_stream(log, file);
        hal_log_set_threshold(log, HAL_LOG_DEST_STREAM, config->loglevel);
        hal_log_set_threshold(log, HAL_LOG_DEST_STDERR, HAL_LOGLEVEL_NONE);
    } else {
        hal_log_set_threshold(log, HAL_LOG_DEST_STDERR, config->loglevel);
        hal_log_set_threshold(log, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_NONE);
    }
    return file;
}

hal_error check_interface(const ruvid_config* config, hal_logger* log)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if ((config->core.interface.flags & (HAL_INTERFACE_QUERY_NAME | HAL_INTERFACE_QUERY_INDEX)) == 0) {
        hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Invalid configuration: no interface specified\n", __func__);
        result = HAL_ERROR_INVALIDDATA;
    }
    return result;
}

bool is_directory(const char* path)
{
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void log_model(ruvid_core* core, hal_logger* log)
{
    ruvi_log_device(log, HAL_LOGLEVEL_DEBUG, ruvid_core_get_model(core), 2);
}

// Creates and initialises the core. A core that exists is handed out even
// when its initialisation failed, so that the teardown releases it.
hal_error create_core(hal_env* env, ruvid_config* config, ruvid_core** out)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    hal_error result = ruvid_core_new(env, &config->core, out);
    if (result != HAL_ERROR_SUCCESS) {
        // The usual cause is a configuration directory that is not there
        // (its scripts report the host's limits): say so instead of the
        // error the failed step happened to return.
        if (!is_directory(config->platform.config_directory))
            hal_log(env->log, HAL_LOGLEVEL_ERROR,
                    "%s: Error creating core: configuration directory '%s' is missing\n", __func__,
                    config->platform.config_directory);
        else
            hal_log(env->log, HAL_LOGLEVEL_ERROR, "%s: Error creating core: %s\n", __func__,
                    error_text(result, message));
        *out = nullptr;
        result = HAL_ERROR_NOMEMORY;
    } else {
        result = ruvid_core_initialise(*out);
        if (result != HAL_ERROR_SUCCESS)
            hal_log(env->log, HAL_LOGLEVEL_ERROR, "%s: Error initialising core: %s\n", __func__,
                    error_text(result, message));
    }
    if (result == HAL_ERROR_SUCCESS) {
        hal_log(env->log, HAL_LOGLEVEL_DEBUG, "%s: Initialised core, model is now:\n", __func__);
        log_model(*out, env->log);
    }
    return result;
}

// The start-up model, when there is a usable one, then activation: the
// platform adapter applies every component to the host. Neither failure
// stops the daemon; it runs on the defaults.
void start_model(ruvid_core* core, hal_logger* log)
{
    char message[HAL_ERROR_MESSAGE_SIZE];
    hal_error result = ruvid_core_load_model(core, nullptr, 1);
    if (result != HAL_ERROR_SUCCESS)
        hal_log(log, HAL_LOGLEVEL_WARNING, "%s: Error loading / applying saved model: %s\n", __func__,
                error_text(result, message));
    hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: Loaded default model configuration, model is now:\n", __func__);
    log_model(core, log);
    result = ruvid_core_set_active(core, 1);
    if (result != HAL_ERROR_SUCCESS)
        hal_log(log, HAL_LOGLEVEL_WARNING, "%s: Error activating current model: %s\n", __func__,
                error_text(result, message));
}

// Runs until a signal clears running. 0 then; the error of a failed pass
// otherwise, which ends the daemon without saving.
hal_error run_event_loop(hal_event_loop* loop, hal_logger* log)
{
    hal_error result = HAL_ERROR_SUCCESS;
    while (running != 0 && result == HAL_ERROR_SUCCESS) {
        hal_error pass = hal_event_loop_process(loop, &kLongestWait, nullptr);
        if (pass != HAL_ERROR_SUCCESS && pass != HAL_ERROR_INTERRUPTED) {
            char message[HAL_ERROR_MESSAGE_SIZE];
            // An error this serious must show at the default log level.
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Error in main run loop: %s\n", __func__,
                    error_text(pass, message));
            result = pass;
        }
    }
    if (running == 0)
        hal_log(log, HAL_LOGLEVEL_NOTICE, "%s: Setting 'running' to false\n", __func__);
    return result;
}

hal_error save_model(ruvid_core* core, hal_logger* log)
{
    hal_log(log, HAL_LOGLEVEL_INFO, "%s: Saving model\n", __func__);
    hal_error result = ruvid_core_save_model(core, nullptr);
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Error saving model: %s\n", __func__, error_text(result, message));
    }
    return result;
}

// Every path after the environment's set-up ends here.
void teardown(hal_env* env, hal_event_loop* loop, ruvid_core* core, FILE* log_file)
{
    hal_logger* log = env->log;
    if (core != nullptr) {
        hal_log(log, HAL_LOGLEVEL_INFO, "%s: De-activating model\n", __func__);
        ruvid_core_set_active(core, 0);
        hal_log(log, HAL_LOGLEVEL_INFO, "%s: Terminating core\n", __func__);
        ruvid_core_terminate(core);
        hal_log(log, HAL_LOGLEVEL_INFO, "%s: Deleting core\n", __func__);
        ruvid_core_delete(core);
    }
    if (loop != nullptr) {
        hal_env_set_events(env, nullptr);
        hal_event_loop_delete(loop);
    }
    // What the limit still holds goes into the log before it closes: the
    // last flood before a stop is then counted too.
    hal_log_limit_write_held(log);
    hal_log(log, HAL_LOGLEVEL_INFO, "%s: exiting\n", __func__);
    if (log_file != nullptr) {
        hal_log_set_stream(log, nullptr);
        fclose(log_file);
    }
    hal_env_release(env);
}

}  // namespace

int main(int argc, char** argv)
{
    hal_env* env = nullptr;
    hal_error result = hal_env_setup(&env);
    if (result != HAL_ERROR_SUCCESS) {
        fputs("Error initialising environment, aborting\n", stderr);
        return static_cast<int>(result);
    }
    hal_logger* log = env->log;
    hal_log_set_all_timestamping(log, 1);
    hal_log_set_threshold(log, HAL_LOG_DEST_STDERR, HAL_LOGLEVEL_WARNING);

    hal_event_loop* loop = nullptr;
    result = hal_event_loop_new(&loop);
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Error creating event loop: %s\n", __func__,
                error_text(result, message));
        loop = nullptr;
    } else {
        hal_env_set_events(env, loop);
    }

    // Too large for comfort on the stack of a small target; one per process.
    static ruvid_config config;
    FILE* log_file = nullptr;
    ruvid_core* core = nullptr;
    if (result == HAL_ERROR_SUCCESS)
        result = configure(&config, argc, argv, log);
    if (result == HAL_ERROR_SUCCESS) {
        log_file = open_log_destination(&config, log);
        ruvid_config_print(&config, log, HAL_LOGLEVEL_NOTICE);
        result = check_interface(&config, log);
    }
    // Before anything touches the host, so that a stop request during the
    // start-up still ends in a saved model and services taken down.
    if (result == HAL_ERROR_SUCCESS)
        result = install_signal_handlers(log);
    if (result == HAL_ERROR_SUCCESS)
        result = create_core(env, &config, &core);
    if (result == HAL_ERROR_SUCCESS) {
        start_model(core, log);
        result = run_event_loop(loop, log);
    }
    if (result == HAL_ERROR_SUCCESS)
        result = save_model(core, log);
    teardown(env, loop, core, log_file);
    return static_cast<int>(result);
}
