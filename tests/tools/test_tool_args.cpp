/*
 * Checks how command-line words become numbers: tool_args_parse_uint32 with limits given by the
 * caller, and tool_args_parse_port for 16-bit ports. Each table row pairs a text with the status
 * and value it must give, and one shared body or loop runs the rows. The output variable holds a
 * known value before the call, so a test can see whether a refused text wrote to it. Null pointers
 * get checks of their own, because the rows pass real ones.
 */
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_args.h"

namespace tool_args_test {

namespace {

// --- Numbers: only plain decimal digits within the range are taken --------------------

struct NumberCase {
    const char* name;
    const char* text;
    uint32_t min;
    uint32_t max;
    hal_error result;
    uint32_t value;  // when taken
};

// GoogleTest finds this function through the argument's namespace and prints a failing row with it
// instead of the struct's raw bytes. The quotes make a blank at either end of the text visible.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.name << " \"" << c.text << "\" in " << c.min << ".." << c.max;
}

class ToolArgsNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ToolArgsNumber, ReadsOrRefuses)
{
    const NumberCase& c = GetParam();
    // No row expects this value, so finding it after a refusal shows that the parser did not
    // write.
    uint32_t value = 0xdeadbeef;
    EXPECT_EQ(tool_args_parse_uint32(c.text, c.min, c.max, &value), c.result);
    EXPECT_EQ(value, c.result == HAL_ERROR_SUCCESS ? c.value : 0xdeadbeef) << "a refusal leaves the output alone";
}

// With 0 as the minimum this opens the full range, so a row can be refused only for its form or
// for passing 32 bits.
constexpr uint32_t kAll = UINT32_MAX;

INSTANTIATE_TEST_SUITE_P(
    Texts, ToolArgsNumber,
    testing::Values(NumberCase{"zero", "0", 0, kAll, HAL_ERROR_SUCCESS, 0},
                    NumberCase{"plain", "9600", 0, kAll, HAL_ERROR_SUCCESS, 9600},
                    NumberCase{"leading zeros are decimal", "0010", 0, kAll, HAL_ERROR_SUCCESS, 10},
                    NumberCase{"largest 32-bit", "4294967295", 0, kAll, HAL_ERROR_SUCCESS, 4294967295u},
                    NumberCase{"one past 32 bits", "4294967296", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    // atoi would read this as 1 on 64-bit hosts.
                    NumberCase{"wraps to one", "4294967297", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"far too long", "123456789012345678901234567890", 0, kAll,
                               HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"empty", "", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"minus", "-1", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"plus", "+1", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"leading blank", " 1", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"trailing blank", "1 ", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"trailing letters", "12ab", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"hexadecimal", "0x10", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"fraction", "1.5", 0, kAll, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"at the minimum", "5", 5, 10, HAL_ERROR_SUCCESS, 5},
                    NumberCase{"at the maximum", "10", 5, 10, HAL_ERROR_SUCCESS, 10},
                    NumberCase{"below the minimum", "4", 5, 10, HAL_ERROR_INVALIDPARAMETER, 0},
                    NumberCase{"above the maximum", "11", 5, 10, HAL_ERROR_INVALIDPARAMETER, 0}),
    [](const testing::TestParamInfo<NumberCase>& info) {
        // GoogleTest wants letters, digits and underscores in a test name, so "one past 32 bits"
        // runs as one_past_32_bits. Two row names that become equal this way would clash.
        std::string name = info.param.name;
        // isalnum is undefined for negative char values, hence the cast to unsigned char.
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(ToolArgsNumber, RefusesMissingArguments)
{
    uint32_t value = 7;
    EXPECT_EQ(tool_args_parse_uint32(nullptr, 0, kAll, &value), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(tool_args_parse_uint32("1", 0, kAll, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// --- Ports: 1 to 65535 ------------------------------------------------------------------

TEST(ToolArgsPort, TakesTheWholeRangeOnly)
{
    struct Row {
        const char* text;
        hal_error result;
        uint16_t port;
    };
    const std::vector<Row> rows = {
        {"1", HAL_ERROR_SUCCESS, 1},
        {"8850", HAL_ERROR_SUCCESS, 8850},
        {"65535", HAL_ERROR_SUCCESS, 65535},
        {"0", HAL_ERROR_INVALIDPARAMETER, 0},
        {"65536", HAL_ERROR_INVALIDPARAMETER, 0},
        // Cut to 16 bits this would be port 4464.
        {"70000", HAL_ERROR_INVALIDPARAMETER, 0},
        {"-1", HAL_ERROR_INVALIDPARAMETER, 0},
        {"", HAL_ERROR_INVALIDPARAMETER, 0},
        {"80x", HAL_ERROR_INVALIDPARAMETER, 0},
    };
    for (const Row& row : rows) {
        // Refused rows list port 0, the same as this start value, so the second check below also
        // shows that no cut-down port such as 4464 was stored.
        uint16_t port = 0;
        EXPECT_EQ(tool_args_parse_port(row.text, &port), row.result) << row.text;
        EXPECT_EQ(port, row.port) << row.text;
    }
    EXPECT_EQ(tool_args_parse_port("80", nullptr), HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace

}  // namespace tool_args_test
