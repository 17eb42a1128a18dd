#ifndef OCA_ZEROCONFSTATUSCODE_H
#define OCA_ZEROCONFSTATUSCODE_H

#include <cstdint>

// The result of every DNS-SD operation and the status handed to the reply
// callbacks. DNS-SD errors without a value of their own become kZeroConfUnknownError.
enum ZeroConfStatusCode : int32_t
{
    kZeroConfNoError = 0,
    kZeroConfUnknownError = 1,
    kZeroConfNoMemory = 2,
    kZeroConfBadParameter = 3,
    kZeroConfIncompatible = 4,
    kZeroConfRefused = 5,
};

#endif
