/*
 * Checks a text builder that appends printf-style pieces to a caller's fixed buffer. The table
 * test appends the pieces of a case in order, compares the status of each append, and then looks
 * at the text, its length and its cut mark. Once a piece has been cut, later appends report
 * HAL_ERROR_TRUNCATED as well, even an empty one. tool_text_init has to come first, since it ties
 * the text to its buffer.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_text.h"

namespace {

// --- Building a text in a fixed buffer: pieces that do not fit are cut, never overrun ----

struct Piece {
    std::string text;
    hal_error result;
};

struct TextCase {
    const char* name;
    // Counts the terminator too: a buffer of 5 holds "abcd" and nothing more.
    size_t size;
    std::vector<Piece> pieces;
    std::string text;
    bool cut;
};

TEST(ToolText, AppendsWithinTheBuffer)
{
    const std::vector<TextCase> cases = {
        {"nothing", 8, {}, "", false},
        {"pieces that fit", 8, {{"ab", HAL_ERROR_SUCCESS}, {"cd", HAL_ERROR_SUCCESS}}, "abcd", false},
        {"exactly full", 5, {{"ab", HAL_ERROR_SUCCESS}, {"cd", HAL_ERROR_SUCCESS}}, "abcd", false},
        {"one character over", 5, {{"ab", HAL_ERROR_SUCCESS}, {"cde", HAL_ERROR_TRUNCATED}}, "abcd", true},
        {"piece larger than the buffer", 4, {{"abcdefgh", HAL_ERROR_TRUNCATED}}, "abc", true},
        // A later short piece would fit in principle, but the text already
        // lost its end.
        {"nothing after a cut", 6,
         {{"abcd", HAL_ERROR_SUCCESS}, {"efgh", HAL_ERROR_TRUNCATED}, {"", HAL_ERROR_TRUNCATED}}, "abcde", true},
        {"room for the terminator only", 1, {{"a", HAL_ERROR_TRUNCATED}}, "", true},
    };
    for (const TextCase& c : cases) {
        // Guard bytes after the buffer show any write past it.
        std::vector<char> memory(c.size + 4, '#');
        tool_text text;
        ASSERT_EQ(tool_text_init(&text, memory.data(), c.size), HAL_ERROR_SUCCESS) << c.name;
        for (const Piece& piece : c.pieces)
            EXPECT_EQ(tool_text_append(&text, "%s", piece.text.c_str()), piece.result) << c.name << ": " << piece.text;
        EXPECT_EQ(std::string(tool_text_get(&text)), c.text) << c.name;
        // The length covers the characters kept, not those asked for: "ab" and "cde" in 5 bytes
        // give 4.
        EXPECT_EQ(text.length, c.text.size()) << c.name;
        EXPECT_EQ(text.cut, c.cut) << c.name;
        EXPECT_EQ(std::string(memory.begin() + static_cast<long>(c.size), memory.end()), "####") << c.name;
    }
}

TEST(ToolText, FormatsLikePrintf)
{
    char buffer[64];
    tool_text text;
    ASSERT_EQ(tool_text_init(&text, buffer, sizeof(buffer)), HAL_ERROR_SUCCESS);
    EXPECT_EQ(tool_text_append(&text, "%c%u:", '[', 3u), HAL_ERROR_SUCCESS);
    EXPECT_EQ(tool_text_append(&text, " %s %d %02x", "up", 1000, 0x0c), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(tool_text_get(&text), "[3: up 1000 0c");
}

TEST(ToolText, RefusesMissingArguments)
{
    char buffer[4];
    tool_text text;
    EXPECT_EQ(tool_text_init(nullptr, buffer, sizeof(buffer)), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(tool_text_init(&text, nullptr, sizeof(buffer)), HAL_ERROR_INVALIDPARAMETER);
    // A size of 0 has no room even for the terminator, whereas 1 is accepted and holds the empty
    // text.
    EXPECT_EQ(tool_text_init(&text, buffer, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(tool_text_append(nullptr, "x"), HAL_ERROR_INVALIDPARAMETER);
    // EXPECT_STREQ tells a null pointer from an empty string, so a real empty text is wanted here.
    EXPECT_STREQ(tool_text_get(nullptr), "");
}

}  // namespace
