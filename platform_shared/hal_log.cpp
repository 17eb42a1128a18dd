/*
 * Formats log messages and hands each to the destinations whose threshold admits its level:
 * standard output, standard error, a stream, network endpoints and the system log. The public
 * calls first compare the level with the overall threshold, so unwanted messages cost almost
 * nothing; hal_vlog then formats into the logger's buffer, while hal_log_str passes its text on
 * directly. Both end in write_message, which filters per destination. A failed network send is
 * itself logged through write_message, with the failing endpoint closed meanwhile. Nothing here
 * locks, so callers sharing a logger must take turns.
 */
#include "hal_log.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <syslog.h>

#include "hal_socket.h"
#include "hal_string.h"
#include "hal_time.h"

const char* const HAL_LOGLEVEL_STRINGS[HAL_LOGLEVEL_UNDEF + 1] = {
    "None", "Critical", "Error", "Warning", "Notice", "Info", "Debug", "Verbose", "Undef",
};

// A negative socket means the endpoint is closed and skipped when sending. The multicast interface
// is kept apart from the socket's state, so it can be set before an address opens the socket.
struct hal_log_endpoint {
    hal_sockaddr address;               // all zero: no endpoint
    hal_interface multicast_interface;  // all zero: none
    hal_socket socket;
};

struct hal_logger {
    char name[HAL_LOG_NAME_SIZE];
    // Equals the largest entry of thresholds; every setter has to keep it so, because messages
    // above it are turned away before any destination is looked at.
    hal_loglevel overall_threshold;
    hal_loglevel thresholds[HAL_LOG_DEST_COUNT];
    // Bit n stands for the destination with number n.
    uint32_t timestamp_flags;
    FILE* stream;
    hal_log_endpoint endpoints[HAL_LOG_ENDPOINT_COUNT];
    // Null until a message has to be formatted or a size is set. It belongs to the logger and is
    // freed by it unless buffer_external is set.
    char* buffer;
    size_t buffer_size;
    bool buffer_external;
};

namespace {

// Month to seconds of the ctime layout, e.g. "Dec 13 22:01:05".
constexpr size_t TIMESTAMP_LENGTH = 15;
// ctime_r needs 26 bytes, for text such as "Thu Dec 13 22:01:05 2001" with its line feed and
// terminator. Skipping the 4 characters of the weekday leaves the month first, and 15 characters
// from there end with the seconds.
constexpr size_t CTIME_BUFFER_SIZE = 26;
constexpr size_t CTIME_MONTH_OFFSET = 4;
constexpr size_t REPORT_BUFFER_SIZE = 256;
// Address texts in failure reports are kept to 49 characters.
constexpr size_t ADDRESS_TEXT_SIZE = 50;

struct log_message {
    hal_loglevel level;
    const char* text;  // terminated at length, which is at least 1
    size_t length;
    char timestamp[TIMESTAMP_LENGTH + 1];
};

// Declared ahead because the calls form a circle: write_message sends to the network, and a failed
// send writes its report through write_message.
void write_message(hal_logger* log, hal_loglevel level, const char* text, size_t length);

bool is_all_zero(const void* record, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    size_t i = 0;
    while (i < size && bytes[i] == 0)
        ++i;
    return i == size;
}

// Needed when the highest threshold goes down, since another destination may still hold the same
// or the next lower value.
hal_loglevel largest_threshold(const hal_logger* log)
{
    hal_loglevel largest = HAL_LOGLEVEL_NONE;
    for (hal_loglevel threshold : log->thresholds) {
        if (threshold > largest)
            largest = threshold;
    }
    return largest;
}

// Higher numbers are more detailed: a threshold of Warning (3) admits Error (2) but not Info (5).
bool passes(const hal_logger* log, hal_log_destination destination, hal_loglevel level)
{
    return log->thresholds[destination] >= level;
}

bool is_stamped(const hal_logger* log, hal_log_destination destination)
{
    return (log->timestamp_flags & (1u << destination)) != 0;
}

// Gives local time, or an empty string if the time cannot be converted; out must hold
// TIMESTAMP_LENGTH + 1 bytes.
void render_timestamp(char* out)
{
    hal_utime now = HAL_UTIME_ZERO;
    hal_utime_get(&now);
    const time_t seconds = static_cast<time_t>(now.seconds);
    char text[CTIME_BUFFER_SIZE];
    out[0] = '\0';
    if (ctime_r(&seconds, text) != nullptr) {
        memcpy(out, text + CTIME_MONTH_OFFSET, TIMESTAMP_LENGTH);
        out[TIMESTAMP_LENGTH] = '\0';
    }
}

int syslog_priority(hal_loglevel level)
{
    switch (level) {
    case HAL_LOGLEVEL_CRITICAL:
        return LOG_CRIT;
    case HAL_LOGLEVEL_WARNING:
        return LOG_WARNING;
    case HAL_LOGLEVEL_NOTICE:
        return LOG_NOTICE;
    case HAL_LOGLEVEL_INFO:
        return LOG_INFO;
    case HAL_LOGLEVEL_DEBUG:
        return LOG_DEBUG;
    default:
        return LOG_ERR;
    }
}

// The precision of "%.*s" is an int, so a longer length is capped rather than turned negative by
// the conversion.
int print_width(size_t length)
{
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

void write_line(FILE* stream, const log_message& message, bool stamped)
{
    const char* name = hal_loglevel_to_string(message.level);
    // Text that already ends in a line feed gets no second one. Looking at the last byte relies on
    // the length being at least 1.
    const char* newline = message.text[message.length - 1] == '\n' ? "" : "\n";
    const int width = print_width(message.length);
    // One call per line, so that an unbuffered standard error writes it at once.
    if (stamped)
        fprintf(stream, "%s %s %.*s%s", message.timestamp, name, width, message.text, newline);
    else
        fprintf(stream, "%s %.*s%s", name, width, message.text, newline);
}

void write_report(hal_logger* log, hal_loglevel level, const char* report, int length)
{
    if (length <= 0 || level > log->overall_threshold)
        return;
    // snprintf returns the length the full text would have had: a report of 300 characters was cut
    // to 255 in the buffer, and only those may be passed on.
    size_t usable = static_cast<size_t>(length);
    if (usable >= REPORT_BUFFER_SIZE)
        usable = REPORT_BUFFER_SIZE - 1;
    write_message(log, level, report, usable);
}

// The report is formatted into a buffer of its own: the format buffer still
// holds the message that later pieces and the system log have to carry.
void report_send_failure(hal_logger* log, uint32_t index, hal_error error)
{
    hal_log_endpoint* endpoint = &log->endpoints[index];
    const char* error_name = hal_error_get_name(error);
    if (error_name == nullptr)
        error_name = "";
    char report[REPORT_BUFFER_SIZE];
    if (error == HAL_ERROR_NOTSOCK) {
        const hal_socket old_socket = endpoint->socket;
        // The number is no longer our socket and may already name another
        // file of the process: forget it, never close it.
        endpoint->socket = HAL_SOCKET_NONE;
        memset(&endpoint->address, 0, sizeof endpoint->address);
        const int length = snprintf(report, sizeof report,
                                    "hal_log: bad network logging socket %d - network logging disabled: %s (%d)",
                                    old_socket, error_name, static_cast<int>(error));
        write_report(log, HAL_LOGLEVEL_ERROR, report, length);
    } else {
        char address[ADDRESS_TEXT_SIZE] = "";
        hal_sockaddr_to_string(&endpoint->address, address, sizeof address);
        const hal_socket socket = endpoint->socket;
        const int length = snprintf(report, sizeof report, "hal_log: network logging to %s (fd %d) failed: %s (%d)",
                                    address, socket, error_name, static_cast<int>(error));
        // Closed for the duration of the report, so that the report cannot
        // fail on the same endpoint again and recurse.
        endpoint->socket = HAL_SOCKET_NONE;
        // The report may still go to another open endpoint. If that one fails too, it is closed in
        // its turn, so the nesting can go no deeper than the number of endpoints.
        write_report(log, HAL_LOGLEVEL_NOTICE, report, length);
        // Reopened to logging, so the next piece or message tries this endpoint again.
        endpoint->socket = socket;
    }
}

uint32_t count_open_endpoints(const hal_logger* log)
{
    uint32_t count = 0;
    for (const hal_log_endpoint& endpoint : log->endpoints) {
        if (endpoint.socket >= 0)
            ++count;
    }
    return count;
}

// Sends one piece to every open endpoint. minimum: the fewest bytes that
// count as sent. Returns false when the rest of the message is to be dropped.
bool send_piece(hal_logger* log, const char* piece, size_t length, size_t minimum, uint32_t open_at_start)
{
    bool go_on = true;
    for (uint32_t index = 0; index < HAL_LOG_ENDPOINT_COUNT && go_on; ++index) {
        hal_log_endpoint* endpoint = &log->endpoints[index];
        if (endpoint->socket < 0)
            continue;
        // Goes in as the number of bytes to send and is read back as the number sent, so it must
        // be set anew for every endpoint.
        size_t sent = length;
        hal_error error = hal_socket_sendto(endpoint->socket, piece, &sent, &endpoint->address);
        // A send that succeeds but falls short of the minimum is treated as a failure and reported
        // like one.
        if (error == HAL_ERROR_SUCCESS && sent < minimum)
            error = HAL_ERROR_FAULT;
        if (error != HAL_ERROR_SUCCESS) {
            report_send_failure(log, index, error);
            // The rest of the message is given up only when the failing index
            // equals the number of endpoints open at its start, which is a
            // lone endpoint 1; otherwise the remaining pieces still go out.
            go_on = index != open_at_start;
        }
    }
    return go_on;
}

void write_network(hal_logger* log, const log_message& message)
{
    // Counted once before the first piece, because a failure on the way can close a socket for
    // good while send_piece compares against the number at the start.
    const uint32_t open_at_start = count_open_endpoints(log);
    if (open_at_start == 0)
        return;

    char datagram[HAL_LOG_DATAGRAM_MAX];
    size_t header = 0;
    if (is_stamped(log, HAL_LOG_DEST_NETWORK)) {
        // The field is filled with blanks first, so the header keeps its width even when the
        // timestamp is empty. The stamp is copied without its terminator.
        memset(datagram, ' ', TIMESTAMP_LENGTH);
        memcpy(datagram, message.timestamp, strlen(message.timestamp));
        header = TIMESTAMP_LENGTH;
    }
    // A blank, the first letter of the level's name and a blank follow, as in "Dec 13 22:01:05 W
    // text". The header is thus 18 bytes with a timestamp and 3 without.
    datagram[header++] = ' ';
    datagram[header++] = hal_loglevel_to_string(message.level)[0];
    datagram[header++] = ' ';
    // The header takes room from the first datagram only: a stamped one holds up to
    // HAL_LOG_DATAGRAM_MAX - 18 bytes of text.
    size_t taken = message.length;
    if (taken > HAL_LOG_DATAGRAM_MAX - header)
        taken = HAL_LOG_DATAGRAM_MAX - header;
    memcpy(datagram + header, message.text, taken);

    // A first datagram that carries nothing beyond its header counts as failed.
    bool go_on = send_piece(log, datagram, header + taken, header + 1, open_at_start);
    // Later datagrams carry bare text, with no header to mark them as a continuation. The offset
    // moves on whether or not a piece was sent, so a failed piece is not repeated.
    size_t offset = taken;
    while (go_on && offset < message.length) {
        size_t piece = message.length - offset;
        if (piece > HAL_LOG_DATAGRAM_MAX)
            piece = HAL_LOG_DATAGRAM_MAX;
        go_on = send_piece(log, message.text + offset, piece, 1, open_at_start);
        offset += piece;
    }
}

// The text must be terminated at length, because the system log gets it as a plain string while
// the other destinations go by the length. Empty messages are dropped here, which write_line
// depends on.
void write_message(hal_logger* log, hal_loglevel level, const char* text, size_t length)
{
    if (length == 0)
        return;
    log_message message = {level, text, length, ""};
    // Taken once per message, so all stamped destinations show the same time.
    if ((log->timestamp_flags & HAL_LOG_TIMESTAMP_ALL) != 0)
        render_timestamp(message.timestamp);

    if (passes(log, HAL_LOG_DEST_STDOUT, level))
        write_line(stdout, message, is_stamped(log, HAL_LOG_DEST_STDOUT));
    if (passes(log, HAL_LOG_DEST_STDERR, level))
        write_line(stderr, message, is_stamped(log, HAL_LOG_DEST_STDERR));
    if (passes(log, HAL_LOG_DEST_STREAM, level) && log->stream != nullptr) {
        write_line(log->stream, message, is_stamped(log, HAL_LOG_DEST_STREAM));
        // Flushed after each message, so that lines do not wait in the stream's buffer.
        fflush(log->stream);
    }
    if (passes(log, HAL_LOG_DEST_NETWORK, level))
        write_network(log, message);
    // The text is never the format: a percent sign in it must arrive as it is.
    if (passes(log, HAL_LOG_DEST_SYSLOG, level))
        syslog(syslog_priority(level), "%s", text);
}

// Despite its name it also lets go of an external buffer, which is forgotten but not freed.
// Afterwards the next formatted message allocates a new buffer of the default size.
void drop_own_buffer(hal_logger* log)
{
    if (!log->buffer_external)
        free(log->buffer);
    log->buffer = nullptr;
    log->buffer_size = 0;
    log->buffer_external = false;
}

}  // namespace

hal_logger* hal_log_new(void)
{
    hal_logger* log = static_cast<hal_logger*>(calloc(1, sizeof(hal_logger)));
    if (log != nullptr) {
        // The zeroes from calloc suit the other fields, but 0 is a valid descriptor: left so, an
        // unused endpoint would count as open and deleting the logger would close descriptor 0.
        for (hal_log_endpoint& endpoint : log->endpoints)
            endpoint.socket = HAL_SOCKET_NONE;
        log->timestamp_flags = HAL_LOG_TIMESTAMP_DEFAULT;
    }
    return log;
}

// Closes the sockets the logger opened and frees its own buffer. The stream is not closed and an
// external buffer is not freed; both stay with the caller.
hal_error hal_log_delete(hal_logger* log)
{
    if (log == nullptr)
        return HAL_ERROR_SUCCESS;
    for (hal_log_endpoint& endpoint : log->endpoints)
        hal_socket_close(&endpoint.socket);
    drop_own_buffer(log);
    free(log);
    return HAL_ERROR_SUCCESS;
}

hal_error hal_log_set_name(hal_logger* log, const char* name)
{
    if (log == nullptr || name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_strlcpy(log->name, name, sizeof log->name);
    return HAL_ERROR_SUCCESS;
}

// Points into the logger, so the text changes with the next hal_log_set_name and is gone after
// hal_log_delete.
const char* hal_log_get_name(const hal_logger* log)
{
    if (log == nullptr)
        return nullptr;
    return log->name;
}

hal_loglevel hal_log_threshold(const hal_logger* log, hal_log_destination destination)
{
    if (log == nullptr || destination >= HAL_LOG_DEST_COUNT)
        return HAL_LOGLEVEL_NONE;
    return log->thresholds[destination];
}

hal_loglevel hal_log_overall_threshold(const hal_logger* log)
{
    if (log == nullptr)
        return HAL_LOGLEVEL_NONE;
    return log->overall_threshold;
}

hal_error hal_log_set_threshold(hal_logger* log, hal_log_destination destination, hal_loglevel level)
{
    if (log == nullptr || destination >= HAL_LOG_DEST_COUNT)
        return HAL_ERROR_INVALIDPARAMETER;
    // Only lowering the highest threshold needs a new search. With Warning (3) and Debug (6) set,
    // moving Debug down to Error (2) makes the overall threshold 3; raising Warning to Verbose (7)
    // sets it to 7 at once.
    const hal_loglevel old_level = log->thresholds[destination];
    if (level != old_level) {
        log->thresholds[destination] = level;
        if (level > log->overall_threshold)
            log->overall_threshold = level;
        else if (old_level == log->overall_threshold)
            log->overall_threshold = largest_threshold(log);
    }
    return HAL_ERROR_SUCCESS;
}

hal_error hal_log_set_all_thresholds(hal_logger* log, hal_loglevel level)
{
    if (log == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    for (hal_loglevel& threshold : log->thresholds)
        threshold = level;
    log->overall_threshold = level;
    return HAL_ERROR_SUCCESS;
}

hal_error hal_log_set_timestamping(hal_logger* log, hal_log_destination destination, int on)
{
    if (log == nullptr || destination >= HAL_LOG_DEST_COUNT)
        return HAL_ERROR_INVALIDPARAMETER;
    if (on)
        log->timestamp_flags |= 1u << destination;
    else
        log->timestamp_flags &= ~(1u << destination);
    return HAL_ERROR_SUCCESS;
}

hal_error hal_log_set_all_timestamping(hal_logger* log, int on)
{
    if (log == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    log->timestamp_flags = on ? HAL_LOG_TIMESTAMP_ALL : 0;
    return HAL_ERROR_SUCCESS;
}

// The logger only borrows the stream, which must stay open while it is set; null turns this
// destination off whatever its threshold.
hal_error hal_log_set_stream(hal_logger* log, FILE* stream)
{
    if (log == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    log->stream = stream;
    return HAL_ERROR_SUCCESS;
}

FILE* hal_log_stream(const hal_logger* log)
{
    if (log == nullptr)
        return nullptr;
    return log->stream;
}

// An address opens the endpoint and null closes it. A new address for an open endpoint keeps the
// socket, since every send names its target. The address is stored before the socket is opened, so
// it remains set even when that fails.
hal_error hal_log_set_sockaddr_by_endpoint(hal_logger* log, const hal_sockaddr* address, uint32_t endpoint)
{
    if (log == nullptr || endpoint >= HAL_LOG_ENDPOINT_COUNT)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_log_endpoint* target = &log->endpoints[endpoint];
    hal_error result = HAL_ERROR_SUCCESS;
    if (address != nullptr) {
        target->address = *address;
        if (target->socket < 0) {
            result = hal_socket_init_datagram(&target->socket, HAL_AF_INET);
            // An interface chosen while the endpoint was closed could not be applied then, so a
            // fresh socket gets it here.
            if (result == HAL_ERROR_SUCCESS
                && !is_all_zero(&target->multicast_interface, sizeof target->multicast_interface))
                result = hal_socket_set_multicast_interface(target->socket, &target->multicast_interface);
        }
    } else {
        memset(&target->address, 0, sizeof target->address);
        result = hal_socket_close(&target->socket);
    }
    return result;
}

hal_error hal_log_set_sockaddr(hal_logger* log, const hal_sockaddr* address)
{
    return hal_log_set_sockaddr_by_endpoint(log, address, 0);
}

// Points into the logger and follows later changes; an endpoint without an address yields an
// all-zero one, not null.
const hal_sockaddr* hal_log_sockaddr_by_endpoint(const hal_logger* log, uint32_t endpoint)
{
    if (log == nullptr || endpoint >= HAL_LOG_ENDPOINT_COUNT)
        return nullptr;
    return &log->endpoints[endpoint].address;
}

const hal_sockaddr* hal_log_sockaddr(const hal_logger* log)
{
    return hal_log_sockaddr_by_endpoint(log, 0);
}

hal_error hal_log_set_multicast_interface_by_endpoint(hal_logger* log, const hal_interface* interface,
                                                      uint32_t endpoint)
{
    if (log == nullptr || endpoint >= HAL_LOG_ENDPOINT_COUNT)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_log_endpoint* target = &log->endpoints[endpoint];
    hal_error result = HAL_ERROR_SUCCESS;
    if (interface != nullptr) {
        // Remembered even without an open socket, for hal_log_set_sockaddr_by_endpoint to apply
        // when it opens one.
        memcpy(&target->multicast_interface, interface, sizeof target->multicast_interface);
        if (target->socket >= 0)
            result = hal_socket_set_multicast_interface(target->socket, &target->multicast_interface);
    } else {
        memset(&target->multicast_interface, 0, sizeof target->multicast_interface);
    }
    return result;
}

hal_error hal_log_set_multicast_interface(hal_logger* log, const hal_interface* interface)
{
    return hal_log_set_multicast_interface_by_endpoint(log, interface, 0);
}

hal_error hal_log_set_bufsize(hal_logger* log, size_t size)
{
    if (log == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Memory of the caller cannot be resized here; size 0 is still allowed and detaches it.
    if (size != 0 && log->buffer_external)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    if (size == 0) {
        drop_own_buffer(log);
    } else if (log->buffer != nullptr && size <= log->buffer_size) {
        // Shrinking keeps the allocation and lowers only the usable size. After going from 1024 to
        // 256, a request for 512 is therefore larger than the recorded size and allocates anew.
        log->buffer_size = size;
    } else {
        // Allocated before the old buffer is dropped, so that a failure leaves the logger with a
        // working one. Old contents are not carried over.
        char* fresh = static_cast<char*>(calloc(size, 1));
        if (fresh == nullptr) {
            result = HAL_ERROR_NOMEMORY;
        } else {
            drop_own_buffer(log);
            log->buffer = fresh;
            log->buffer_size = size;
        }
    }
    return result;
}

// The caller's buffer must outlive its use by the logger. A null buffer or size 0 detaches an
// external buffer, but leaves one the logger owns as it is.
hal_error hal_log_set_external_buf(hal_logger* log, char* buffer, size_t size)
{
    if (log == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (buffer != nullptr && size != 0) {
        drop_own_buffer(log);
        log->buffer = buffer;
        log->buffer_size = size;
        log->buffer_external = true;
    } else if (log->buffer_external) {
        drop_own_buffer(log);
    }
    return HAL_ERROR_SUCCESS;
}

// Lets a caller skip costly preparation of a message; true means at least one threshold admits the
// level.
bool hal_log_enabled(const hal_logger* log, hal_loglevel level)
{
    return log != nullptr && level <= log->overall_threshold;
}

void hal_log(hal_logger* log, hal_loglevel level, const char* format, ...)
{
    if (log == nullptr || level > log->overall_threshold)
        return;
    va_list arguments;
    va_start(arguments, format);
    hal_vlog(log, level, format, arguments);
    va_end(arguments);
}

void hal_vlog(hal_logger* log, hal_loglevel level, const char* format, va_list arguments)
{
    if (log == nullptr || format == nullptr || level > log->overall_threshold)
        return;
    // A message that finds no memory for its buffer is dropped silently.
    if (log->buffer == nullptr)
        hal_log_set_bufsize(log, HAL_LOG_DEFAULT_BUFSIZE);
    if (log->buffer != nullptr) {
        // The return value is the length before cutting: with a buffer of 256 bytes and a message
        // of 300, 255 are written. A buffer that is set never has size 0, so the subtraction below
        // cannot wrap. An empty result or a formatting error writes nothing.
        const int formatted = vsnprintf(log->buffer, log->buffer_size, format, arguments);
        if (formatted > 0) {
            size_t length = static_cast<size_t>(formatted);
            if (length > log->buffer_size - 1)
                length = log->buffer_size - 1;
            write_message(log, level, log->buffer, length);
        }
    }
}

// Bypasses the format buffer, so the text is not cut to its size and percent signs have no
// meaning.
void hal_log_str(hal_logger* log, hal_loglevel level, const char* text)
{
    if (log == nullptr || text == nullptr || level > log->overall_threshold)
        return;
    write_message(log, level, text, strlen(text));
}

// Numbers past the table are shown as "Undef", which keeps the index within its bounds.
const char* hal_loglevel_to_string(hal_loglevel level)
{
    if (level > HAL_LOGLEVEL_UNDEF)
        level = HAL_LOGLEVEL_UNDEF;
    return HAL_LOGLEVEL_STRINGS[level];
}

// Accepts a number or a name in any letter case. "6" gives Debug; "12" is out of range and gives
// Undef, as do null and unknown names. Characters after the digits are ignored, so "3x" is
// Warning.
hal_loglevel hal_loglevel_from_string(const char* text)
{
    hal_loglevel level = HAL_LOGLEVEL_UNDEF;
    if (text == nullptr) {
        level = HAL_LOGLEVEL_UNDEF;
    } else if (text[0] >= '0' && text[0] <= '9') {
        // Accumulation stops once the number is out of range, so long digit
        // strings cannot overflow.
        hal_loglevel value = 0;
        for (const char* digit = text; *digit >= '0' && *digit <= '9' && value <= HAL_LOGLEVEL_VERBOSE; ++digit)
            value = value * 10 + static_cast<hal_loglevel>(*digit - '0');
        level = value <= HAL_LOGLEVEL_VERBOSE ? value : HAL_LOGLEVEL_UNDEF;
    } else {
        for (hal_loglevel candidate = HAL_LOGLEVEL_NONE; candidate <= HAL_LOGLEVEL_VERBOSE; ++candidate) {
            if (strcasecmp(text, HAL_LOGLEVEL_STRINGS[candidate]) == 0)
                level = candidate;
        }
    }
    return level;
}
