// The test clock of the adapter and daemon fixtures, for loops that also
// read the output of host scripts left running beside them (the memory poll):
// while such a script runs, a wait of the loop is a real wait, so that the
// script's output is read when it arrives and no tick passes meanwhile.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include "fake_loop_clock.h"
#include "ruvid_platform_internal.h"

namespace host_command_clock {

// A real wait never longer than this, in case the loop asks for none.
constexpr int64_t kLongestRealWaitUs = 200000;

inline int SelectWaitingForCommands(void* user, int nfds, fd_set* read, fd_set* write, fd_set* except,
                                    timeval* timeout)
{
    if (ruvid_platform_commands_running() == 0)
        return fake_loop_clock::SelectThenJump(user, nfds, read, write, except, timeout);
    int64_t wait = timeout != nullptr ? fake_loop_clock::ToMicros(*timeout) : kLongestRealWaitUs;
    if (wait > kLongestRealWaitUs)
        wait = kLongestRealWaitUs;
    timeval real{static_cast<time_t>(wait / fake_loop_clock::kSecond),
                 static_cast<suseconds_t>(wait % fake_loop_clock::kSecond)};
    const int ready = ::select(nfds, read, write, except, &real);
    // The real time went by: so does the test's.
    if (ready == 0)
        static_cast<fake_loop_clock::Clock*>(user)->now += wait;
    return ready;
}

inline hal_event_loop_clock Hooks(fake_loop_clock::Clock* clock)
{
    return hal_event_loop_clock{fake_loop_clock::Now, fake_loop_clock::Sleep, SelectWaitingForCommands, clock};
}

}  // namespace host_command_clock
