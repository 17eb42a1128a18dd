// hal_logger: formats a message once and hands it to up to five destinations
// (standard output, standard error, a caller's stream, up to two UDP
// endpoints, the system log), each with its own level threshold and its own
// choice of timestamp.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hal_error.h"
#include "hal_sockaddr.h"

struct hal_logger;

typedef uint32_t hal_loglevel;

enum : hal_loglevel {
    HAL_LOGLEVEL_NONE = 0,
    HAL_LOGLEVEL_CRITICAL = 1,
    HAL_LOGLEVEL_ERROR = 2,
    HAL_LOGLEVEL_WARNING = 3,
    HAL_LOGLEVEL_NOTICE = 4,
    HAL_LOGLEVEL_INFO = 5,
    HAL_LOGLEVEL_DEBUG = 6,
    HAL_LOGLEVEL_VERBOSE = 7,
    HAL_LOGLEVEL_UNDEF = 8,
};

// Names of levels 0 to 8; every level above 7 prints as the last one.
extern const char* const HAL_LOGLEVEL_STRINGS[HAL_LOGLEVEL_UNDEF + 1];

typedef uint32_t hal_log_destination;

enum : hal_log_destination {
    HAL_LOG_DEST_NETWORK = 0,
    HAL_LOG_DEST_STDOUT = 1,
    HAL_LOG_DEST_STDERR = 2,
    HAL_LOG_DEST_STREAM = 3,
    HAL_LOG_DEST_SYSLOG = 4,
    HAL_LOG_DEST_COUNT = 5,
};

constexpr uint32_t HAL_LOG_ENDPOINT_COUNT = 2;
constexpr size_t HAL_LOG_NAME_SIZE = 128;
// Allocated on the first message unless the caller sets a size or a buffer.
constexpr size_t HAL_LOG_DEFAULT_BUFSIZE = 16384;
// Largest network log datagram, header included.
constexpr size_t HAL_LOG_DATAGRAM_MAX = 1458;
// Bit d of the timestamp flags stamps the lines to destination d; a new
// logger stamps standard output, standard error and the stream.
constexpr uint32_t HAL_LOG_TIMESTAMP_DEFAULT = 14;
constexpr uint32_t HAL_LOG_TIMESTAMP_ALL = 31;

// None when out of memory. Every threshold is 0: nothing of level 1 or above
// is written until one is raised.
hal_logger* hal_log_new(void);
// Closes the endpoint sockets and frees the logger and its own buffer; the
// stream stays with the caller. None is ignored.
hal_error hal_log_delete(hal_logger* log);

// Stored only (at most 127 characters), never printed.
hal_error hal_log_set_name(hal_logger* log, const char* name);
const char* hal_log_get_name(const hal_logger* log);

hal_loglevel hal_log_threshold(const hal_logger* log, hal_log_destination destination);
// The largest of the five thresholds: messages above it are dropped unformatted.
hal_loglevel hal_log_overall_threshold(const hal_logger* log);
hal_error hal_log_set_threshold(hal_logger* log, hal_log_destination destination, hal_loglevel level);
hal_error hal_log_set_all_thresholds(hal_logger* log, hal_loglevel level);

hal_error hal_log_set_timestamping(hal_logger* log, hal_log_destination destination, int on);
hal_error hal_log_set_all_timestamping(hal_logger* log, int on);

// The caller opens and closes the stream; it is flushed after every message.
hal_error hal_log_set_stream(hal_logger* log, FILE* stream);
FILE* hal_log_stream(const hal_logger* log);

// An address opens the endpoint's IPv4 datagram socket (never bound) when it
// is closed; none clears the address and closes the socket.
hal_error hal_log_set_sockaddr_by_endpoint(hal_logger* log, const hal_sockaddr* address, uint32_t endpoint);
hal_error hal_log_set_sockaddr(hal_logger* log, const hal_sockaddr* address);
// The stored address (all zero: no endpoint); none for a bad endpoint.
const hal_sockaddr* hal_log_sockaddr_by_endpoint(const hal_logger* log, uint32_t endpoint);
const hal_sockaddr* hal_log_sockaddr(const hal_logger* log);

// None clears the record but leaves an open socket's current setting.
hal_error hal_log_set_multicast_interface_by_endpoint(hal_logger* log, const hal_interface* interface,
                                                      uint32_t endpoint);
hal_error hal_log_set_multicast_interface(hal_logger* log, const hal_interface* interface);

// Size 0 drops the buffer (the next message allocates the default again); a
// size not above the own buffer's only shrinks the recorded size. 5
// INVALIDSTATE for a non-zero size while the caller's buffer is installed.
hal_error hal_log_set_bufsize(hal_logger* log, size_t size);
// Both given: installs the caller's buffer. Either missing: removes an
// installed caller's buffer, otherwise changes nothing.
hal_error hal_log_set_external_buf(hal_logger* log, char* buffer, size_t size);

// True when a message of this level reaches at least one destination. Hot
// paths ask first, so that the texts a message needs (addresses, names) are
// only made for lines that are written.
bool hal_log_enabled(const hal_logger* log, hal_loglevel level);

// hal_log whose arguments are evaluated only when the level is enabled.
#define HAL_LOG(log, level, ...)                                   \
    do {                                                           \
        hal_logger* hal_log_target_ = (log);                       \
        const hal_loglevel hal_log_level_ = (level);               \
        if (hal_log_enabled(hal_log_target_, hal_log_level_))      \
            hal_log(hal_log_target_, hal_log_level_, __VA_ARGS__); \
    } while (0)

// Text longer than the format buffer is cut to its size - 1 characters.
void hal_log(hal_logger* log, hal_loglevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void hal_vlog(hal_logger* log, hal_loglevel level, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
// Writes the text whole and unformatted.
void hal_log_str(hal_logger* log, hal_loglevel level, const char* text);

const char* hal_loglevel_to_string(hal_loglevel level);
// A leading decimal number (0 to 7, else 8), or a level name in any case;
// 8 for everything else.
hal_loglevel hal_loglevel_from_string(const char* text);
