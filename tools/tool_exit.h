// The exit status a tool reports for the result of its run.
#pragma once

#include "hal_error.h"

// Exit statuses are 8 bits: a hal error that fits is the status itself, a
// larger one is reported as 1.
inline int tool_exit_status_of(hal_error error)
{
    constexpr hal_error kLargestExitStatus = 255;
    constexpr int kUnreportableExitStatus = 1;
    return error <= kLargestExitStatus ? static_cast<int>(error) : kUnreportableExitStatus;
}
