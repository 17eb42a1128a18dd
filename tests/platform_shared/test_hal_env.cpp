/*
 * Pins the reference counting and ownership rules of hal_env: the process-wide env shared through
 * hal_env_setup, and private ones made by hal_env_setup_local. Who deletes the log and the event
 * loop is read from the flags: a set OWNS bit leaves the deletion to the final release, a clear
 * one leaves it to whoever made the object. The SharedEnv fixture checks before and after its
 * tests that hal_env_get returns null, so a forgotten release fails the test that caused it. The
 * two closing tests cover platform start-up and the random source.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"

namespace {

// Every test leaves the process-wide env without references, as it found it.
class SharedEnv : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the exact refcounts checked
    // below are not compared on top of a reference left by someone else.
    void SetUp() override { ASSERT_EQ(hal_env_get(), nullptr) << "an earlier test kept a reference"; }
    void TearDown() override { EXPECT_EQ(hal_env_get(), nullptr) << "the test kept a reference"; }
};

TEST_F(SharedEnv, SecondSetupSharesTheEnvAndItsLog)
{
    hal_env* first = nullptr;
    hal_env* second = nullptr;
    ASSERT_EQ(hal_env_setup(&first), HAL_ERROR_SUCCESS);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->log, nullptr);
    EXPECT_EQ(first->events, nullptr);
    EXPECT_EQ(first->refcount, 1u);
    // The flags are compared whole, not masked: a plain set-up makes a log and no loop, so
    // OWNS_LOG is the one bit that may be set.
    EXPECT_EQ(first->flags, static_cast<uint32_t>(HAL_ENV_FLAG_OWNS_LOG));
    EXPECT_EQ(hal_env_get(), first);
    hal_logger* log = first->log;

    // A separate out variable shows that the same address comes back. Just the count moves, from 1
    // to 2, so two releases are needed to give the env up.
    ASSERT_EQ(hal_env_setup(&second), HAL_ERROR_SUCCESS);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->log, log);
    EXPECT_EQ(second->refcount, 2u);

    // The matching release keeps the log in service.
    EXPECT_EQ(hal_env_release(second), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_env_get(), first);
    EXPECT_EQ(first->log, log);
    EXPECT_EQ(hal_log_set_name(log, "still alive"), HAL_ERROR_SUCCESS);

    // The last one deletes it (the leak checker would see it otherwise).
    EXPECT_EQ(hal_env_release(first), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_env_get(), nullptr);
}

TEST_F(SharedEnv, SetupWithoutOutIsRefusedAndChangesNothing)
{
    // Without an out pointer the caller could not release what it was given, so the call has to
    // fail before a reference is taken.
    EXPECT_EQ(hal_env_setup(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_env_get(), nullptr);
}

TEST_F(SharedEnv, InstalledLogReplacesTheOwnOneAndStaysWithItsOwner)
{
    hal_logger* mine = hal_log_new();
    ASSERT_NE(mine, nullptr);
    hal_env* env = nullptr;
    ASSERT_EQ(hal_env_setup(&env), HAL_ERROR_SUCCESS);

    EXPECT_EQ(hal_env_set_log(env, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_env_set_log(nullptr, mine), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_env_set_log(env, mine), HAL_ERROR_SUCCESS);
    EXPECT_EQ(env->log, mine);
    // The ownership bit has to go together with the log the env made for itself. Left set, the
    // release below would delete a log the test still holds.
    EXPECT_EQ(env->flags & HAL_ENV_FLAG_OWNS_LOG, 0u);
    // Installing it twice must not delete it.
    EXPECT_EQ(hal_env_set_log(env, mine), HAL_ERROR_SUCCESS);
    EXPECT_EQ(env->log, mine);

    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);
    // Still ours: the sanitizer reports a use or a double free otherwise.
    EXPECT_EQ(hal_log_set_name(mine, "mine"), HAL_ERROR_SUCCESS);
    // The one deletion of this log. It must succeed after the env is gone, which shows that the
    // release left the log alone.
    EXPECT_EQ(hal_log_delete(mine), HAL_ERROR_SUCCESS);
}

TEST_F(SharedEnv, InstalledLoopIsNeverDeletedByTheEnvNorCarriedOver)
{
    hal_event_loop* loop = nullptr;
    ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);
    hal_env* env = nullptr;
    ASSERT_EQ(hal_env_setup(&env), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_env_set_events(nullptr, loop), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_env_set_events(env, loop), HAL_ERROR_SUCCESS);
    EXPECT_EQ(env->events, loop);
    EXPECT_EQ(env->flags & HAL_ENV_FLAG_OWNS_EVENTS, 0u);
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);

    // A fresh set-up starts without the former user's loop.
    ASSERT_EQ(hal_env_setup(&env), HAL_ERROR_SUCCESS);
    // Had the pointer outlived the last release, the next user would inherit a loop that its owner
    // is free to delete, as the test does below.
    EXPECT_EQ(env->events, nullptr);
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);

    EXPECT_EQ(hal_event_loop_delete(loop), HAL_ERROR_SUCCESS);
}

TEST_F(SharedEnv, InternalSetupUsesTheCallersLogAndLoop)
{
    hal_logger* log = hal_log_new();
    ASSERT_NE(log, nullptr);
    hal_event_loop* loop = nullptr;
    ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);

    hal_env* env = nullptr;
    ASSERT_EQ(hal_env_setup_internal(&env, log, loop), HAL_ERROR_SUCCESS);
    EXPECT_EQ(env, hal_env_get());
    EXPECT_EQ(env->log, log);
    EXPECT_EQ(env->events, loop);
    EXPECT_EQ(env->refcount, 1u);
    // Log and loop both came from the caller, so neither OWNS bit is set; PRIVATE is clear too, as
    // this is the shared env.
    EXPECT_EQ(env->flags, 0u);

    // Later set-ups only add references.
    hal_env* again = nullptr;
    ASSERT_EQ(hal_env_setup(&again), HAL_ERROR_SUCCESS);
    EXPECT_EQ(again, env);
    EXPECT_EQ(again->log, log);
    EXPECT_EQ(hal_env_release(again), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);

    EXPECT_EQ(hal_log_set_name(log, "still ours"), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_event_loop_delete(loop), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_log_delete(log), HAL_ERROR_SUCCESS);
}

TEST_F(SharedEnv, InternalSetupWithoutLogMakesAnOwnOne)
{
    // Unlike hal_env_setup, the internal set-up accepts a null out pointer. It still takes a
    // reference, so the env is fetched through hal_env_get to be released.
    ASSERT_EQ(hal_env_setup_internal(nullptr, nullptr, nullptr), HAL_ERROR_SUCCESS);
    hal_env* env = hal_env_get();
    ASSERT_NE(env, nullptr);
    EXPECT_NE(env->log, nullptr);
    EXPECT_EQ(env->events, nullptr);
    EXPECT_EQ(env->flags, static_cast<uint32_t>(HAL_ENV_FLAG_OWNS_LOG));
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);
}

TEST_F(SharedEnv, InternalSetupOnAnEnvInUseIsAProgrammingError)
{
    hal_env* env = nullptr;
    ASSERT_EQ(hal_env_setup(&env), HAL_ERROR_SUCCESS);
    // In a debug build the statement has to die with the given text. With NDEBUG it runs in place,
    // and then the inner EXPECT_EQ checks the returned error.
    EXPECT_DEBUG_DEATH(EXPECT_EQ(hal_env_setup_internal(nullptr, nullptr, nullptr), HAL_ERROR_INVALIDSTATE),
                       "hal_env_setup_internal on an env in use");
    // A death test runs its statement in a child process, so there the count here is untouched.
    // With NDEBUG the refused call ran in this process and must have left the count at 1.
    EXPECT_EQ(env->refcount, 1u);
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);
}

TEST_F(SharedEnv, ReleasingWithoutAReferenceIsAProgrammingError)
{
    hal_env* env = nullptr;
    ASSERT_EQ(hal_env_setup(&env), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);
    // The shared env's address is passed in again after its last release; the call has to
    // recognise it and report a wrong state, not a wrong parameter.
    EXPECT_DEBUG_DEATH(EXPECT_EQ(hal_env_release(env), HAL_ERROR_INVALIDSTATE), "without a reference");
    EXPECT_DEBUG_DEATH(EXPECT_EQ(hal_env_release(nullptr), HAL_ERROR_INVALIDPARAMETER), "of none");
    // A zeroed env has flags 0, the same as a shared env set up with a given log and loop, so the
    // flags alone cannot tell the two apart.
    hal_env foreign{};
    EXPECT_DEBUG_DEATH(EXPECT_EQ(hal_env_release(&foreign), HAL_ERROR_INVALIDPARAMETER), "foreign env");
}

TEST_F(SharedEnv, SettersWorkOnTheSharedEnvOnly)
{
    hal_logger* log = hal_log_new();
    ASSERT_NE(log, nullptr);
    hal_event_loop* loop = nullptr;
    ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);

    hal_env* shared = nullptr;
    ASSERT_EQ(hal_env_setup(&shared), HAL_ERROR_SUCCESS);
    // Set up and released at once, just to get the address of the shared env while its count is
    // zero.
    EXPECT_EQ(hal_env_release(shared), HAL_ERROR_SUCCESS);
    // Without references the shared env takes nothing.
    EXPECT_EQ(hal_env_set_log(shared, log), HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(hal_env_set_events(shared, loop), HAL_ERROR_INVALIDSTATE);

    // A private env takes its log and loop at set-up. The setters refuse it as a wrong parameter,
    // while the unreferenced shared env above is refused for its state.
    hal_env* local = nullptr;
    ASSERT_EQ(hal_env_setup_local(&local, log, loop), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_env_set_log(local, log), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_env_set_events(local, loop), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_env_release(local), HAL_ERROR_SUCCESS);

    EXPECT_EQ(hal_event_loop_delete(loop), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_log_delete(log), HAL_ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------

TEST_F(SharedEnv, LocalEnvMakesAndOwnsWhatIsNotGiven)
{
    hal_env* env = nullptr;
    ASSERT_EQ(hal_env_setup_local(&env, nullptr, nullptr), HAL_ERROR_SUCCESS);
    ASSERT_NE(env, nullptr);
    EXPECT_NE(env, hal_env_get());
    EXPECT_NE(env->log, nullptr);
    EXPECT_NE(env->events, nullptr);
    EXPECT_EQ(env->refcount, 1u);
    // Both arguments were null, so both OWNS bits join PRIVATE and the release below has to delete
    // the log and the loop.
    EXPECT_EQ(env->flags,
              static_cast<uint32_t>(HAL_ENV_FLAG_PRIVATE | HAL_ENV_FLAG_OWNS_LOG | HAL_ENV_FLAG_OWNS_EVENTS));
    // The process-wide env is untouched by a private one.
    EXPECT_EQ(hal_env_get(), nullptr);
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);
}

TEST_F(SharedEnv, LocalEnvLeavesGivenLogAndLoopToTheCaller)
{
    hal_logger* log = hal_log_new();
    ASSERT_NE(log, nullptr);
    hal_event_loop* loop = nullptr;
    ASSERT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);

    hal_env* env = nullptr;
    ASSERT_EQ(hal_env_setup_local(&env, log, loop), HAL_ERROR_SUCCESS);
    EXPECT_EQ(env->log, log);
    EXPECT_EQ(env->events, loop);
    EXPECT_EQ(env->flags, static_cast<uint32_t>(HAL_ENV_FLAG_PRIVATE));
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);

    EXPECT_EQ(hal_log_set_name(log, "still ours"), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_event_loop_delete(loop), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_log_delete(log), HAL_ERROR_SUCCESS);
}

TEST_F(SharedEnv, LocalEnvWithoutOutIsRefused)
{
    EXPECT_EQ(hal_env_setup_local(nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST_F(SharedEnv, LocalEnvHeldTwiceCannotBeReleased)
{
    hal_env* env = nullptr;
    ASSERT_EQ(hal_env_setup_local(&env, nullptr, nullptr), HAL_ERROR_SUCCESS);
    // The count is raised by hand. Release accepts a private env at a count of 1; at 2 it must
    // refuse and leave the env whole, so that putting the count back lets the real release
    // succeed.
    env->refcount = 2;
    EXPECT_DEBUG_DEATH(EXPECT_EQ(hal_env_release(env), HAL_ERROR_INVALIDSTATE), "without a reference");
    env->refcount = 1;
    EXPECT_EQ(hal_env_release(env), HAL_ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------

TEST(Platform, StartupAndShutdownSucceed)
{
    EXPECT_EQ(hal_platform_startup(), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_platform_shutdown(), HAL_ERROR_SUCCESS);
}

TEST(Platform, Random32CoversAllThirtyTwoBits)
{
    ASSERT_EQ(hal_random_startup(), HAL_ERROR_SUCCESS);
    // Gathers the bits seen in 256 draws. From a uniform source a given bit stays clear throughout
    // with a chance of 2 to the power of -256, so a zero bit in the result points to the generator
    // and not to bad luck.
    uint32_t seen = 0;
    for (int i = 0; i < 256; ++i)
        seen |= hal_random32();
    EXPECT_EQ(seen, 0xFFFFFFFFu);
}

}  // namespace
