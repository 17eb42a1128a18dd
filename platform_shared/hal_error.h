// hal_error: the one result code of every module-style function of the system.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t hal_error;

// The numbers are part of the wire (zgcp2 statuses map onto them) and of the
// logs: never renumber.
enum : hal_error {
    HAL_ERROR_SUCCESS = 0,
    HAL_ERROR_DONE = 1,
    HAL_ERROR_SYSTEM = 2,
    HAL_ERROR_INVALIDPARAMETER = 3,
    HAL_ERROR_INVALIDDATA = 4,
    HAL_ERROR_INVALIDSTATE = 5,
    HAL_ERROR_NOMEMORY = 6,
    HAL_ERROR_INTERRUPTED = 7,
    HAL_ERROR_TRUNCATED = 8,
    HAL_ERROR_NOTSUPPORTED = 9,
    HAL_ERROR_TIMEDOUT = 10,
    HAL_ERROR_NOTFOUND = 11,
    HAL_ERROR_DNSSDFAIL = 12,
    HAL_ERROR_RANGE = 13,
    HAL_ERROR_POLICY = 14,
    HAL_ERROR_VERSION = 15,
    HAL_ERROR_ACCES = 16,
    HAL_ERROR_ADDRINUSE = 17,
    HAL_ERROR_ADDRNOTAVAIL = 18,
    HAL_ERROR_AFNOSUPPORT = 19,
    HAL_ERROR_ALREADY = 20,
    HAL_ERROR_BADF = 21,
    HAL_ERROR_CONNABORTED = 22,
    HAL_ERROR_CONNREFUSED = 23,
    HAL_ERROR_CONNRESET = 24,
    HAL_ERROR_DESTADDRREQ = 25,
    HAL_ERROR_FAULT = 26,
    HAL_ERROR_HOSTUNREACH = 27,
    HAL_ERROR_INPROGRESS = 28,
    HAL_ERROR_ISCONN = 29,
    HAL_ERROR_MFILE = 30,
    HAL_ERROR_MSGSIZE = 31,
    HAL_ERROR_NETDOWN = 32,
    HAL_ERROR_NETRESET = 33,
    HAL_ERROR_NETUNREACH = 34,
    HAL_ERROR_NOBUFS = 35,
    HAL_ERROR_NODATA = 36,
    HAL_ERROR_NODEV = 37,
    HAL_ERROR_NOPROTOOPT = 38,
    HAL_ERROR_NORECOVERY = 39,
    HAL_ERROR_NOTCONN = 40,
    HAL_ERROR_NOTINITIALISED = 41,
    HAL_ERROR_NOTSOCK = 42,
    HAL_ERROR_PROTONOSUPPORT = 43,
    HAL_ERROR_PROTOTYPE = 44,
    HAL_ERROR_SHUTDOWN = 45,
    HAL_ERROR_SOCKTNOSUPPORT = 46,
    HAL_ERROR_TRYAGAIN = 47,
    HAL_ERROR_COUNT = 48,
};

// Size of the buffers callers pass to hal_error_message (512 characters + NUL).
#define HAL_ERROR_MESSAGE_SIZE 513

const char* hal_error_get_name(hal_error code);
const char* hal_error_get_description(hal_error code);
// Formats 2 SYSTEM from the live errno: call it before any further system call.
char* hal_error_message(hal_error code, char* buffer);
hal_error hal_error_from_system_error(int system_error);
int hal_system_error_get_last(void);
const char* hal_system_error_get_description(int system_error);
hal_error hal_error_get_last(void);
