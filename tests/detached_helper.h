// A helper program of a test's that must outlive the test for a while (the
// keeper of child_lifetime.h, the watcher of time_limit.h): started between
// fork and exec of a child of a child that leaves at once, so that it is no
// child of the test's, in a session of its own and deaf to the signals a
// terminal or a kill of the test's group sends. Neither a Ctrl-C nor a
// time-out's kill of the test's tree reaches it.
#ifndef RUVI_TESTS_DETACHED_HELPER_H
#define RUVI_TESTS_DETACHED_HELPER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ruvi_test {

// In the child, before its exec: async-signal-safe calls only, since the
// test may run threads. The test's end of a socket or pipe, input, becomes
// standard input and extra (when >= 0) descriptor 3; nothing else of the
// test's stays open but, with keep_stderr, its standard error: ctest reads
// the test's output to its end. False when a descriptor could not be placed.
inline bool BecomeDetachedHelper(int input, int extra, bool keep_stderr)
{
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        ::sigaction(signal_number, &ignore, nullptr);
    const int first_free = extra >= 0 ? 4 : 3;
    const int moved_input = ::fcntl(input, F_DUPFD, first_free);
    const int moved_extra = extra >= 0 ? ::fcntl(extra, F_DUPFD, first_free) : -1;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (moved_input < 0 || (extra >= 0 && moved_extra < 0) || null_fd < 0 || ::dup2(moved_input, STDIN_FILENO) < 0 ||
        ::dup2(null_fd, STDOUT_FILENO) < 0 || (!keep_stderr && ::dup2(null_fd, STDERR_FILENO) < 0) ||
        (extra >= 0 && ::dup2(moved_extra, 3) < 0))
        return false;
    ::syscall(SYS_close_range, static_cast<unsigned>(first_free), ~0u, 0u);
    return true;
}

}  // namespace ruvi_test

#endif
