// Feeds arbitrary bytes to the readers of what the host's scripts print and of
// the interface counters under /sys: the single numbers, the five values of
// get-stats.sh, a counter file, and the rate between two counter readings.
// Each must refuse what is not its format, give values that print back to
// the same reading, and never read past the text.
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ruvid_platform.h"
#include "ruvid_platform_internal.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

const char* AsFile(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("counter", 0);
        Require(fd >= 0);
        std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    }
    Require(ftruncate(fd, 0) == 0);
    Require(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    return path;
}

void CheckNumber(const char* text)
{
    uint32_t value = 0;
    if (ruvid_platform_parse_u32(text, &value)) {
        char printed[16];
        std::snprintf(printed, sizeof(printed), " %" PRIu32 "\n", value);
        uint32_t again = 0;
        Require(ruvid_platform_parse_u32(printed, &again) && again == value);
    }
}

void CheckStats(const char* text)
{
    ruvid_platform_stats_output parsed = ruvid_platform_parse_stats_output(text);
    Require(parsed.count <= 5);
    if (parsed.count >= 5) {
        char printed[64];
        std::snprintf(printed, sizeof(printed), "0.5 40 7 %" PRIu32 " %" PRIu32 "\n", parsed.rx_errors,
                      parsed.tx_errors);
        ruvid_platform_stats_output again = ruvid_platform_parse_stats_output(printed);
        Require(again.count == 5 && again.rx_errors == parsed.rx_errors && again.tx_errors == parsed.tx_errors);
    }
}

void CheckPrintable(const char* text)
{
    char buffer[32];
    const char* shown = ruvid_platform_printable(text, buffer, sizeof(buffer));
    Require(shown != nullptr && std::strlen(shown) < sizeof(buffer));
    for (const char* c = shown; *c != '\0'; ++c)
        Require(*c >= 0x20 && *c < 0x7f);
}

void CheckCounter(const uint8_t* data, size_t size)
{
    uint64_t value = 0;
    hal_error result = ruvid_platform_get_sysval(AsFile(data, size), &value);
    Require(result == HAL_ERROR_SUCCESS || result == HAL_ERROR_INVALIDDATA);
    if (result == HAL_ERROR_SUCCESS) {
        char printed[32];
        int length = std::snprintf(printed, sizeof(printed), "%" PRIu64 "\n", value);
        uint64_t again = 0;
        Require(ruvid_platform_get_sysval(AsFile(reinterpret_cast<const uint8_t*>(printed), length), &again) ==
                    HAL_ERROR_SUCCESS &&
                again == value);
    }
}

void CheckRate(const uint8_t* data, size_t size)
{
    uint8_t bytes[20] = {};
    if (size > 0)
        std::memcpy(bytes, data, size < sizeof(bytes) ? size : sizeof(bytes));
    uint64_t last = 0;
    uint64_t now = 0;
    uint32_t period = 0;
    for (int i = 0; i < 8; ++i) {
        last = (last << 8) | bytes[i];
        now = (now << 8) | bytes[8 + i];
    }
    for (int i = 16; i < 20; ++i)
        period = (period << 8) | bytes[i];
    Require(ruvid_platform_counter_rate(last, now, period) < RUVID_PLATFORM_RATE_UNKNOWN);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The script's output as the runner leaves it: terminated, exactly as long.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    CheckNumber(text.data());
    CheckStats(text.data());
    CheckPrintable(text.data());
    CheckCounter(data, size);
    CheckRate(data, size);
    return 0;
}
