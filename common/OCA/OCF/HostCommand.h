#ifndef OCA_HOSTCOMMAND_H
#define OCA_HOSTCOMMAND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What one run of a host program (rpm, svc, hwclock, the network restart,
// a host script whose answer is awaited) gave.
struct HostCommandResult
{
    // False when the program could not be started at all.
    bool started = false;
    // It ran out of time and was killed with its process group.
    bool timedOut = false;
    // The wait status; -1 when there is none (not started, killed by us).
    int waitStatus = -1;
    // The first line of its standard output, without the line end, cut at
    // the length asked for.
    std::string firstLine;

    bool Succeeded() const { return started && !timedOut && waitStatus == 0; }
};

// Runs argv[0] with the argument vector, without a shell: standard input from
// /dev/null, standard output read by us (inherited when maxLineLength is 0:
// nothing of it is wanted), standard error inherited. Waits at
// most timeoutMs and feeds the watchdog at least every 200 ms while it waits,
// so that a long package installation neither hangs the daemon nor lets the
// watchdog restart the machine under it. At the limit the program is killed
// with its process group, also when it has closed its output and runs on;
// the wait for its end after that is bounded too. Main thread only (the
// watchdog is).
// With passedFd set, the program also gets that open file as descriptor
// kPassedDescriptor, which it can open as kPassedDescriptorPath.
constexpr int kPassedDescriptor = 3;
constexpr const char* kPassedDescriptorPath = "/dev/fd/3";
HostCommandResult RunHostCommand(const std::vector<std::string>& argv, size_t maxLineLength, uint32_t timeoutMs,
                                 int passedFd = -1);

#endif
