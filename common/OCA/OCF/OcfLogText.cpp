/*
 * Turns raw bytes or text into an escaped std::string that log lines can hold.
 */
#include "OcfLogText.h"

#include "hal_log_limit.h"

std::string OcfLogText(const void* data, size_t length)
{
    // hal_log_escape works in this stack buffer; the std::string returned holds its own copy.
    char escaped[HAL_LOG_ESCAPED_SIZE];
    return hal_log_escape(data, length, escaped, sizeof escaped);
}

std::string OcfLogText(std::string_view text)
{
    return OcfLogText(text.data(), text.size());
}
