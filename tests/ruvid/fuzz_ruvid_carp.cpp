// Feeds arbitrary datagrams to the reader of CARP role notifications and to
// the escaping that shows them in the log. Only the texts "1" and "2" (as
// strtol reads them) may change the role, and the logged form must be one
// short line of printable characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal_log_limit.h"
#include "ruvid_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    uint32_t master = 7;
    const hal_error result = ruvid_platform_parse_carp_message(text, size, &master);
    if (result == HAL_ERROR_SUCCESS) {
        if (master > 1)
            abort();
        // The same decision as a terminated copy gives strtol.
        std::string copy(text, size < RUVID_PLATFORM_CARP_MESSAGE_MAX ? size : RUVID_PLATFORM_CARP_MESSAGE_MAX);
        const long value = strtol(copy.c_str(), nullptr, 10);
        if (value != (master == 1 ? 1 : 2))
            abort();
    } else if (result != HAL_ERROR_INVALIDDATA || master != 7) {
        abort();
    }

    char shown[HAL_LOG_ESCAPED_SIZE];
    hal_log_escape(data, size, shown, sizeof(shown));
    const size_t length = strnlen(shown, sizeof(shown));
    if (length >= sizeof(shown))
        abort();
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        if (c < 0x20 || c >= 0x7f)
            abort();
    }
    return 0;
}
