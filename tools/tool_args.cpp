/*
 * Turns command-line text into range-checked numbers, accumulating digits in 64 bits and writing
 * the result only on success; the port parser is a narrower front for the general one.
 */
#include "tool_args.h"

namespace {

constexpr uint32_t kDecimalBase = 10;
constexpr uint32_t kPortMin = 1;
constexpr uint32_t kPortMax = 65535;

// Compares characters directly, so the locale has no say in what a digit is.
bool is_decimal_digit(char character)
{
    return character >= '0' && character <= '9';
}

}  // namespace

hal_error tool_args_parse_uint32(const char* text, uint32_t min, uint32_t max, uint32_t* out)
{
    // Without the empty-text test the loop would not run and "" would read as 0.
    if (text == nullptr || out == nullptr || *text == '\0')
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    uint64_t value = 0;
    for (const char* digit = text; result == HAL_ERROR_SUCCESS && *digit != '\0'; ++digit) {
        if (!is_decimal_digit(*digit))
            result = HAL_ERROR_INVALIDPARAMETER;
        else
            value = value * kDecimalBase + static_cast<uint32_t>(*digit - '0');
        // Stops before the 64-bit value could wrap on a long run of digits.
        if (value > UINT32_MAX)
            result = HAL_ERROR_INVALIDPARAMETER;
    }
    if (result == HAL_ERROR_SUCCESS && (value < min || value > max))
        result = HAL_ERROR_INVALIDPARAMETER;
    if (result == HAL_ERROR_SUCCESS)
        *out = static_cast<uint32_t>(value);
    return result;
}

hal_error tool_args_parse_port(const char* text, uint16_t* out)
{
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    uint32_t value = 0;
    // Parsed in 32 bits first, so 65536 is refused before the cast could turn it into 0.
    hal_error result = tool_args_parse_uint32(text, kPortMin, kPortMax, &value);
    if (result == HAL_ERROR_SUCCESS)
        *out = static_cast<uint16_t>(value);
    return result;
}
