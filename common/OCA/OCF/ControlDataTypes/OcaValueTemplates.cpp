/*
 * Renders scalar values as text, the numeric ones through one bounded printf-style helper, and
 * defines float equality so that NaN, infinities and tiny differences get a definite answer.
 */
#include "OcaValueTemplates.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// Tolerance of property comparisons, as a single-precision value.
constexpr float kFloatTolerance = 1e-16f;

OcaString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

OcaString Format(const char* format, ...)
{
    // Text beyond 383 characters is cut, still terminated; the longest float under "%f" needs
    // under 50.
    char text[384];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return OcaString(text);
}

}  // namespace

OcaString ValueToString(bool value)
{
    return OcaString(value ? "true" : "false");
}

OcaString ValueToString(float value)
{
    // Six decimals are kept, so 0.0000001f reads "0.000000".
    return Format("%f", static_cast<double>(value));
}

OcaString ValueToString(uint64_t value)
{
    return Format("%" PRIu64, value);
}

OcaString ValueToString(uint32_t value)
{
    return Format("%" PRIu32, value);
}

OcaString ValueToString(uint16_t value)
{
    return Format("%u", static_cast<unsigned>(value));
}

OcaString ValueToString(uint8_t value)
{
    return Format("%u", static_cast<unsigned>(value));
}

OcaString ValueToString(const OcaString& value)
{
    return value;
}

template <>
bool CompareValue<float>(const float& first, const float& second)
{
    // NaN must be settled first: any difference with it is NaN, which fails the tolerance test.
    if (std::isnan(first) || std::isnan(second)) {
        return std::isnan(first) && std::isnan(second);
    }
    if (std::isinf(first) || std::isinf(second)) {
        return std::isinf(first) && std::isinf(second);
    }
    // Only near zero does the tolerance matter: 0 and 1e-17f are equal, while 1.0f and the next
    // float, about 1.2e-7 away, differ.
    long double difference = static_cast<long double>(first) - static_cast<long double>(second);
    return std::fabs(difference) < static_cast<long double>(kFloatTolerance);
}
