/*
 * Translates between result codes, their texts and the errno values of the system. Two constant
 * tables carry the data: one gives a name and a description per code, the other pairs codes with
 * errno values, and both are searched from the top down to an end row. The functions that work on
 * the last error read the calling thread's errno at the moment of the call, so they must run
 * before another library or system call can overwrite it.
 */
#include "hal_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The name and description are string literals, so pointers handed out by the lookups stay valid
// for the whole run.
struct error_row {
    hal_error code;
    const char* name;
    const char* description;
};

// The end row is told by its null name, not by its code, since 0 is the code of SUCCESS.
const error_row error_table[] = {
    {0, "SUCCESS", "success"},
    {1, "DONE", "operation done"},
    {2, "SYSTEM", "system-specific error"},
    {3, "INVALIDPARAMETER", "invalid parameter"},
    {4, "INVALIDDATA", "invalid data"},
    {5, "INVALIDSTATE", "invalid state"},
    {6, "NOMEMORY", "out of memory"},
    {7, "INTERRUPTED", "interrupted"},
    {8, "TRUNCATED", "message truncated"},
    {9, "NOTSUPPORTED", "operation not supported"},
    {10, "TIMEDOUT", "operation timed out"},
    {11, "NOTFOUND", "object or item not found"},
    {12, "DNSSDFAIL", "DNS-SD system failed"},
    {13, "RANGE", "data out of range"},
    {14, "POLICY", "administrative policy violation"},
    {15, "VERSION", "unsupported version"},
    {16, "ACCES", "access"},
    {17, "ADDRINUSE", "address in use"},
    {18, "ADDRNOTAVAIL", "address not available"},
    {19, "AFNOSUPPORT", "address family not supported"},
    {20, "ALREADY", "operation already in progress"},
    {21, "BADF", "bad file"},
    {22, "CONNABORTED", "connection aborted"},
    {23, "CONNREFUSED", "connection refused"},
    {24, "CONNRESET", "connection reset"},
    {25, "DESTADDRREQ", "destination address required"},
    {26, "FAULT", "fault"},
    {27, "HOSTUNREACH", "host unreachable"},
    {28, "INPROGRESS", "operation in progress"},
    {29, "ISCONN", "socket already connected"},
    {30, "MFILE", "too many open files"},
    {31, "MSGSIZE", "message too long"},
    {32, "NETDOWN", "network down"},
    {33, "NETRESET", "network reset"},
    {34, "NETUNREACH", "network unreachable"},
    {35, "NOBUFS", "no buffers"},
    {36, "NODATA", "no data"},
    {37, "NODEV", "no such device"},
    {38, "NOPROTOOPT", "protocol not available"},
    {39, "NORECOVERY", "non-recoverable error"},
    {40, "NOTCONN", "not connected"},
    {41, "NOTINITIALISED", "not initialised"},
    {42, "NOTSOCK", "not a socket"},
    {43, "PROTONOSUPPORT", "unsupported protocol"},
    {44, "PROTOTYPE", "wrong protocol type for socket"},
    {45, "SHUTDOWN", "socket has shut down"},
    // Two blanks: the text is matched by log readers as it has always been.
    {46, "SOCKTNOSUPPORT", "socket type not  supported"},
    {47, "TRYAGAIN", "try again"},
    {0, nullptr, nullptr},
};

// In posix_map the end row carries HAL_ERROR_COUNT instead, because 0 is a real value in both
// fields: errno 0 maps to SUCCESS.
struct posix_row {
    hal_error code;
    int system_error;
};

// First match wins, so EWOULDBLOCK (== EAGAIN here) lands on TIMEDOUT too.
const posix_row posix_map[] = {
    {HAL_ERROR_SUCCESS, 0},
    {HAL_ERROR_INVALIDPARAMETER, EINVAL},
    {HAL_ERROR_NOMEMORY, ENOMEM},
    {HAL_ERROR_INTERRUPTED, EINTR},
    {HAL_ERROR_TIMEDOUT, ETIMEDOUT},
    {HAL_ERROR_TIMEDOUT, EAGAIN},
    {HAL_ERROR_TIMEDOUT, EWOULDBLOCK},
    {HAL_ERROR_NOTFOUND, ENOENT},
    {HAL_ERROR_RANGE, ERANGE},
    {HAL_ERROR_ACCES, EACCES},
    {HAL_ERROR_ADDRINUSE, EADDRINUSE},
    {HAL_ERROR_ADDRNOTAVAIL, EADDRNOTAVAIL},
    {HAL_ERROR_AFNOSUPPORT, EAFNOSUPPORT},
    {HAL_ERROR_ALREADY, EALREADY},
    {HAL_ERROR_BADF, EBADF},
    {HAL_ERROR_CONNABORTED, ECONNABORTED},
    {HAL_ERROR_CONNREFUSED, ECONNREFUSED},
    {HAL_ERROR_CONNRESET, ECONNRESET},
    {HAL_ERROR_DESTADDRREQ, EDESTADDRREQ},
    {HAL_ERROR_FAULT, EFAULT},
    {HAL_ERROR_HOSTUNREACH, EHOSTUNREACH},
    {HAL_ERROR_INPROGRESS, EINPROGRESS},
    {HAL_ERROR_ISCONN, EISCONN},
    {HAL_ERROR_MFILE, EMFILE},
    {HAL_ERROR_MSGSIZE, EMSGSIZE},
    {HAL_ERROR_NETDOWN, ENETDOWN},
    {HAL_ERROR_NETRESET, ENETRESET},
    {HAL_ERROR_NETUNREACH, ENETUNREACH},
    {HAL_ERROR_NOBUFS, ENOBUFS},
    {HAL_ERROR_NODATA, ENODATA},
    {HAL_ERROR_NODEV, ENODEV},
    {HAL_ERROR_NOPROTOOPT, ENOPROTOOPT},
    {HAL_ERROR_NOTCONN, ENOTCONN},
    {HAL_ERROR_NOTSOCK, ENOTSOCK},
    {HAL_ERROR_PROTONOSUPPORT, EPROTONOSUPPORT},
    {HAL_ERROR_PROTOTYPE, EPROTOTYPE},
    {HAL_ERROR_SHUTDOWN, ESHUTDOWN},
    {HAL_ERROR_SOCKTNOSUPPORT, ESOCKTNOSUPPORT},
    {HAL_ERROR_COUNT, 0},
};

// Returns null for a number without a row, such as 48; the lookups below pass that null on, so
// their callers must test for it before printing.
const error_row* find_row(hal_error code)
{
    for (const error_row* row = error_table; row->name != nullptr; ++row) {
        if (row->code == code)
            return row;
    }
    return nullptr;
}

} // namespace

const char* hal_error_get_name(hal_error code)
{
    const error_row* row = find_row(code);
    return row ? row->name : nullptr;
}

const char* hal_error_get_description(hal_error code)
{
    const error_row* row = find_row(code);
    return row ? row->description : nullptr;
}

// The buffer must hold HAL_ERROR_MESSAGE_SIZE bytes: snprintf is told that size whatever the
// caller allocated, and cuts longer text off with its terminating NUL in place. The same pointer
// is returned, so the call can stand directly in a print argument.
char* hal_error_message(hal_error code, char* buffer)
{
    if (code == HAL_ERROR_SUCCESS) {
        std::snprintf(buffer, HAL_ERROR_MESSAGE_SIZE, "%s", "success");
    } else if (code == HAL_ERROR_SYSTEM) {
        // Copied first, because the calls that follow may change errno while the text is being put
        // together.
        int system_error = errno;
        std::snprintf(buffer, HAL_ERROR_MESSAGE_SIZE, "System error: %s: (0x%04x)",
                      hal_system_error_get_description(system_error), static_cast<unsigned>(system_error));
    } else {
        const char* name = hal_error_get_name(code);
        const char* description = hal_error_get_description(code);
        // Code 10 gives "operation timed out: (0x000a=TIMEDOUT)". A code without a row still shows
        // its number: 48 gives ": (0x0030=)".
        std::snprintf(buffer, HAL_ERROR_MESSAGE_SIZE, "%s: (0x%04x=%s)", description ? description : "",
                      static_cast<unsigned>(code), name ? name : "");
    }
    return buffer;
}

// An errno value without a row, EPIPE for instance, becomes SYSTEM. The number itself is then not
// part of the result and can be had just from errno, which is why hal_error_message reads it
// again.
hal_error hal_error_from_system_error(int system_error)
{
    for (const posix_row* row = posix_map; row->code < HAL_ERROR_COUNT; ++row) {
        if (row->system_error == system_error)
            return row->code;
    }
    return HAL_ERROR_SYSTEM;
}

int hal_system_error_get_last(void)
{
    return errno;
}

// The text comes from strerror, whose buffer a later call may overwrite; copy it if it has to be
// kept.
const char* hal_system_error_get_description(int system_error)
{
    return std::strerror(system_error);
}

// Gives SUCCESS when errno is 0, so call it after a call that has reported failure and not to find
// out whether one failed.
hal_error hal_error_get_last(void)
{
    return hal_error_from_system_error(hal_system_error_get_last());
}
