// hal_env: the environment every module-style program sets up once and hands
// to each library object it makes: the process's logger and, where the
// program runs one, its event loop.
#pragma once

#include <cstdint>

#include "hal_error.h"

struct hal_event_loop;
struct hal_logger;

enum : uint32_t {
    HAL_ENV_FLAG_PRIVATE = 1,      // made by hal_env_setup_local
    HAL_ENV_FLAG_OWNS_LOG = 2,     // log is deleted with the env
    HAL_ENV_FLAG_OWNS_EVENTS = 4,  // events is deleted with the env
};

struct hal_env {
    hal_logger* log;
    // None for programs that drive their own select; library objects then
    // expose their sockets instead of registering them.
    hal_event_loop* events;
    uint32_t refcount;  // set-up calls not yet released
    uint32_t flags;
};

// Takes a reference on the process-wide env. The first one starts the
// platform services and creates the env's own log (6 NOMEMORY, nothing
// changed). 3 when out is none.
hal_error hal_env_setup(hal_env** out);
// First set-up with the caller's log (not owned; none: an own one is made)
// and loop (never owned). Calling it while the env has references is a
// programming error.
hal_error hal_env_setup_internal(hal_env** out, hal_logger* log, hal_event_loop* loop);
// A private env with one reference; a log or loop not given is created and
// owned. On failure everything made so far is freed again.
hal_error hal_env_setup_local(hal_env** out, hal_logger* log, hal_event_loop* loop);
// A private env is freed (owned loop first, then owned log). The process-wide
// env drops one reference; the last one deletes its own log and shuts the
// platform services down. An installed loop or log is left to its owner.
hal_error hal_env_release(hal_env* env);
// Process-wide env only: replaces (and deletes) the env's own log with the
// caller's, which the env does not own.
hal_error hal_env_set_log(hal_env* env, hal_logger* log);
// Process-wide env only: installs the caller's loop, which the env does not
// own; the caller deletes it before the final release.
hal_error hal_env_set_events(hal_env* env, hal_event_loop* loop);
// The process-wide env while it holds references, else none.
hal_env* hal_env_get(void);

hal_error hal_platform_startup(void);
hal_error hal_platform_shutdown(void);
// Seeds the process's pseudo-random generator with the time in seconds.
hal_error hal_random_startup(void);
uint32_t hal_random32(void);
