/*
 * Hands out the environment record that library objects share: one static, reference-counted
 * record for the process, and private ones made on the heap. The first set-up fills the static
 * record and starts the platform services, further calls to hal_env_setup count up, and the last
 * release blanks it again. Flag bits record whether the log and the loop belong to the record,
 * which decides what a release deletes. The counts and pointers are plain fields without a lock,
 * so set-up, release and the setters must not run at the same time in several threads.
 */
#include "hal_env.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hal_event_loop.h"
#include "hal_log.h"

namespace {

// A refcount of 0 means not set up: static storage starts that way, and stop_shared_env brings it
// back.
hal_env the_env;

bool is_private(const hal_env* env)
{
    return (env->flags & HAL_ENV_FLAG_PRIVATE) != 0;
}

// Deletes no loop: hal_env_release has done that by now, and a set-up that failed never got as far
// as owning one.
void free_private_env(hal_env* env)
{
    if ((env->flags & HAL_ENV_FLAG_OWNS_LOG) != 0)
        hal_log_delete(env->log);
    free(env);
}

// Run with the first reference; the record is blank beforehand.
hal_error start_shared_env(hal_logger* log, hal_event_loop* loop)
{
    hal_error result = HAL_ERROR_SUCCESS;
    uint32_t flags = 0;
    if (log == nullptr) {
        log = hal_log_new();
        flags |= HAL_ENV_FLAG_OWNS_LOG;
    }
    if (log == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        // The record is first written below this point, so a log that could not be made leaves it
        // blank and a later set-up can try again.
        hal_platform_startup();
        the_env.log = log;
        the_env.events = loop;
        the_env.flags = flags;
        the_env.refcount = 1;
    }
    return result;
}

// Leaves the record blank, so that a later first set-up starts afresh and
// nothing installed by a former user is reached through it.
void stop_shared_env(void)
{
    if ((the_env.flags & HAL_ENV_FLAG_OWNS_LOG) != 0)
        hal_log_delete(the_env.log);
    hal_platform_shutdown();
    // Clears the flags together with the pointers; an ownership bit left behind would make a later
    // release delete a log that belongs to a caller.
    memset(&the_env, 0, sizeof the_env);
}

}  // namespace

hal_error hal_env_setup(hal_env** out)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (the_env.refcount == 0)
        result = start_shared_env(nullptr, nullptr);
    else
        ++the_env.refcount;
    if (result == HAL_ERROR_SUCCESS)
        *out = &the_env;
    return result;
}

hal_error hal_env_setup_internal(hal_env** out, hal_logger* log, hal_event_loop* loop)
{
    assert(the_env.refcount == 0 && "hal_env_setup_internal on an env in use");
    // Repeats the assert's condition because a build with NDEBUG drops the assert; the call is
    // then refused and the record in use stays as it is.
    if (the_env.refcount != 0)
        return HAL_ERROR_INVALIDSTATE;
    const hal_error result = start_shared_env(log, loop);
    if (result == HAL_ERROR_SUCCESS && out != nullptr)
        *out = &the_env;
    return result;
}

hal_error hal_env_setup_local(hal_env** out, hal_logger* log, hal_event_loop* loop)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    hal_env* env = static_cast<hal_env*>(calloc(1, sizeof(hal_env)));
    if (env == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        env->flags = HAL_ENV_FLAG_PRIVATE;
        env->refcount = 1;
        env->log = log;
        env->events = loop;
        if (env->log == nullptr) {
            env->log = hal_log_new();
            env->flags |= HAL_ENV_FLAG_OWNS_LOG;
            if (env->log == nullptr)
                result = HAL_ERROR_NOMEMORY;
        }
        // The loop comes last and is marked as owned once it exists, so when making it fails there
        // is just the log to undo.
        if (result == HAL_ERROR_SUCCESS && env->events == nullptr) {
            result = hal_event_loop_new(&env->events);
            if (result == HAL_ERROR_SUCCESS)
                env->flags |= HAL_ENV_FLAG_OWNS_EVENTS;
        }
        if (result == HAL_ERROR_SUCCESS)
            *out = env;
        else
            free_private_env(env);
    }
    return result;
}

hal_error hal_env_release(hal_env* env)
{
    assert(env != nullptr && "hal_env_release of none");
    if (env == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    assert((env == &the_env || is_private(env)) && "hal_env_release of a foreign env");
    if (env != &the_env && !is_private(env))
        return HAL_ERROR_INVALIDPARAMETER;
    // A private env holds exactly one reference from creation to release, whereas the shared one
    // may have any positive count, hence the two conditions.
    assert((is_private(env) ? env->refcount == 1 : env->refcount > 0) && "hal_env_release without a reference");
    if (is_private(env) ? env->refcount != 1 : env->refcount == 0)
        return HAL_ERROR_INVALIDSTATE;

    hal_error result = HAL_ERROR_SUCCESS;
    if (is_private(env)) {
        // The loop goes first: entries it flushes on deletion may still log.
        if ((env->flags & HAL_ENV_FLAG_OWNS_EVENTS) != 0)
            result = hal_event_loop_delete(env->events);
        free_private_env(env);
    } else if (--the_env.refcount == 0) {
        stop_shared_env();
    }
    return result;
}

hal_error hal_env_set_log(hal_env* env, hal_logger* log)
{
    if (env == nullptr || log == nullptr || env != &the_env)
        return HAL_ERROR_INVALIDPARAMETER;
    if (the_env.refcount == 0)
        return HAL_ERROR_INVALIDSTATE;
    // Installing the log that is already there changes nothing, ownership included; going on would
    // delete an owned log and then store the dead pointer.
    if (log != the_env.log) {
        if ((the_env.flags & HAL_ENV_FLAG_OWNS_LOG) != 0)
            hal_log_delete(the_env.log);
        the_env.log = log;
        the_env.flags &= ~HAL_ENV_FLAG_OWNS_LOG;
    }
    return HAL_ERROR_SUCCESS;
}

hal_error hal_env_set_events(hal_env* env, hal_event_loop* loop)
{
    if (env == nullptr || env != &the_env)
        return HAL_ERROR_INVALIDPARAMETER;
    if (the_env.refcount == 0)
        return HAL_ERROR_INVALIDSTATE;
    // The loop installed before is dropped without being deleted, and a null loop is accepted,
    // which leaves the env without one.
    the_env.events = loop;
    return HAL_ERROR_SUCCESS;
}

hal_env* hal_env_get(void)
{
    return the_env.refcount > 0 ? &the_env : nullptr;
}

hal_error hal_platform_startup(void)
{
    return hal_random_startup();
}

hal_error hal_platform_shutdown(void)
{
    return HAL_ERROR_SUCCESS;
}

hal_error hal_random_startup(void)
{
    srandom(static_cast<unsigned int>(time(nullptr)));
    return HAL_ERROR_SUCCESS;
}

uint32_t hal_random32(void)
{
    // random() yields 31 bits; a second draw fills the top bit as well.
    const uint32_t high = static_cast<uint32_t>(random());
    // With high at 0x7fffffff the shift gives 0xffff0000, so bit 31 of the result comes from bit
    // 15 of high, and low is mixed into bits 0 to 30.
    const uint32_t low = static_cast<uint32_t>(random());
    return (high << 16) ^ low;
}
