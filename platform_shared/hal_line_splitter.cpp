#include "hal_line_splitter.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One byte more than the escaping shows, so that it marks a longer line as cut.
constexpr size_t kKeptSize = HAL_LOG_ESCAPE_INPUT_MAX + 1;
constexpr size_t kReadChunk = 4096;

}  // namespace

struct hal_line_splitter {
    uint32_t budget;
    hal_line_splitter_line_fn on_line;
    void* user;
    // The start of the line under way; length counts all of its bytes so far.
    char kept[kKeptSize];
    size_t length;
    // The last byte of the line under way is a carriage return, kept or not.
    bool ends_in_cr;
    hal_line_splitter_counts counts;
};

namespace {

void end_line(hal_line_splitter* splitter)
{
    splitter->ends_in_cr = false;
    if (splitter->length == 0)
        return;
    splitter->counts.lines += 1;
    if (splitter->counts.handed < splitter->budget) {
        char text[HAL_LOG_ESCAPED_SIZE];
        const size_t shown = splitter->length < kKeptSize ? splitter->length : kKeptSize;
        hal_log_escape(splitter->kept, shown, text, sizeof(text));
        splitter->counts.handed += 1;
        if (splitter->length > HAL_LOG_ESCAPE_INPUT_MAX)
            splitter->counts.cut += 1;
        if (splitter->on_line != nullptr)
            splitter->on_line(text, splitter->user);
    } else {
        splitter->counts.dropped += 1;
    }
    splitter->length = 0;
}

// Programs that write CRLF end their lines with both bytes; the carriage
// return right before the line feed is no part of the line, even when it came
// in the piece before. Any other carriage return stays, to be escaped.
void end_line_at_feed(hal_line_splitter* splitter)
{
    // Set only by a byte of the line under way, cleared when a line ends.
    assert(!splitter->ends_in_cr || splitter->length > 0);
    if (splitter->ends_in_cr)
        splitter->length -= 1;
    end_line(splitter);
}

// The bytes of the line under way up to (not including) its line feed.
void take_part(hal_line_splitter* splitter, const char* data, size_t length)
{
    if (splitter->length < kKeptSize) {
        const size_t room = kKeptSize - splitter->length;
        memcpy(splitter->kept + splitter->length, data, length < room ? length : room);
    }
    splitter->length += length;
    if (length > 0)
        splitter->ends_in_cr = data[length - 1] == '\r';
}

}  // namespace

hal_error hal_line_splitter_new(uint32_t budget, hal_line_splitter_line_fn on_line, void* user,
                                hal_line_splitter** out)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_line_splitter* splitter = static_cast<hal_line_splitter*>(calloc(1, sizeof(hal_line_splitter)));
    if (splitter == nullptr)
        return HAL_ERROR_NOMEMORY;
    splitter->budget = budget;
    splitter->on_line = on_line;
    splitter->user = user;
    *out = splitter;
    return HAL_ERROR_SUCCESS;
}

hal_error hal_line_splitter_feed(hal_line_splitter* splitter, const void* data, size_t length)
{
    if (splitter == nullptr || (data == nullptr && length > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    const char* at = static_cast<const char*>(data);
    const char* end = at + length;
    while (at < end) {
        const char* feed = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
        const char* stop = feed != nullptr ? feed : end;
        take_part(splitter, at, static_cast<size_t>(stop - at));
        if (feed != nullptr)
            end_line_at_feed(splitter);
        at = feed != nullptr ? feed + 1 : end;
    }
    return HAL_ERROR_SUCCESS;
}

hal_error hal_line_splitter_read(hal_line_splitter* splitter, int fd, size_t max_bytes)
{
    if (splitter == nullptr || fd < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    size_t taken = 0;
    bool waiting = false;
    while (result == HAL_ERROR_SUCCESS && !waiting && taken < max_bytes) {
        char chunk[kReadChunk];
        const size_t want = max_bytes - taken < sizeof(chunk) ? max_bytes - taken : sizeof(chunk);
        const ssize_t got = read(fd, chunk, want);
        if (got > 0) {
            hal_line_splitter_feed(splitter, chunk, static_cast<size_t>(got));
            taken += static_cast<size_t>(got);
        } else if (got == 0) {
            result = HAL_ERROR_DONE;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waiting = true;
        } else if (errno != EINTR) {
            result = hal_error_get_last();
        }
    }
    return result;
}

hal_error hal_line_splitter_finish(hal_line_splitter* splitter)
{
    if (splitter == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    end_line(splitter);
    return HAL_ERROR_SUCCESS;
}

hal_error hal_line_splitter_get_counts(const hal_line_splitter* splitter, hal_line_splitter_counts* counts)
{
    if (splitter == nullptr || counts == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    *counts = splitter->counts;
    return HAL_ERROR_SUCCESS;
}

bool hal_line_splitter_describe_losses(const hal_line_splitter* splitter, char* text, size_t size)
{
    if (text != nullptr && size > 0)
        text[0] = '\0';
    if (splitter == nullptr || text == nullptr || size == 0)
        return false;
    const hal_line_splitter_counts& counts = splitter->counts;
    if (counts.dropped > 0 && counts.cut > 0) {
        snprintf(text, size,
                 "%" PRIu64 " lines beyond the first %" PRIu32 " not logged, %" PRIu64
                 " lines cut to their first %zu bytes",
                 counts.dropped, splitter->budget, counts.cut, HAL_LOG_ESCAPE_INPUT_MAX);
    } else if (counts.dropped > 0) {
        snprintf(text, size, "%" PRIu64 " lines beyond the first %" PRIu32 " not logged", counts.dropped,
                 splitter->budget);
    } else if (counts.cut > 0) {
        snprintf(text, size, "%" PRIu64 " lines cut to their first %zu bytes", counts.cut,
                 HAL_LOG_ESCAPE_INPUT_MAX);
    }
    return counts.dropped > 0 || counts.cut > 0;
}

void hal_line_splitter_delete(hal_line_splitter* splitter)
{
    free(splitter);
}
