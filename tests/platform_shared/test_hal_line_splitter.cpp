// What a program writes, made into log lines as it arrives: lines cut at
// their line feeds (a CRLF's carriage return with them) whatever pieces the
// output comes in, escaped and cut short, a run's budget of lines handed on
// and the rest counted, and the non-blocking read of a pipe that never waits
// and ends with the output.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_line_splitter.h"

namespace line_splitter_test {

// One run of the splitter: the pieces go in as one feed call each, then finish, and what was
// handed on, the four counts and the report of losses are compared. In the rows below lines is the
// sum of handed and dropped, and a dropped line is not counted as cut.
struct LineSplitCase {
    const char* label;
    uint32_t budget;
    // Where a line or a CRLF is torn between calls is chosen here; an empty string makes a feed of
    // length 0, which must change nothing, even between a carriage return and its line feed.
    std::vector<std::string> pieces;
    std::vector<std::string> handed;
    hal_line_splitter_counts counts;  // lines, handed, dropped, cut
    const char* losses;
};

void PrintTo(const LineSplitCase& c, std::ostream* os)
{
    *os << c.label;
}

// The splitter calls this with the text of a line and the user pointer given to
// hal_line_splitter_new, here the vector of results. That vector must outlive the last feed, read
// or finish. The text is copied into a string, so nothing rests on it staying valid after the
// call.
void Collect(const char* text, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(text);
}

// A NUL inside: the text goes by its length. Only the carriage return right
// before the line feed ends the line; the one before it is shown.
constexpr char kForged[] = "Error: forged\r\r\n\x1b[31mred\\\x00z\n";
// 70 bytes, 6 over the 64 that are shown, with the change from a to b at byte 35 so that a piece
// lost or put in the wrong place shows.
const std::string k70 = std::string(35, 'a') + std::string(35, 'b');
const std::string kShown64 = std::string(35, 'a') + std::string(29, 'b') + "...";

class LineSplitterTest : public testing::TestWithParam<LineSplitCase> {};

TEST_P(LineSplitterTest, HandsOnEscapedLinesAndCountsWhatItLeavesOut)
{
    const LineSplitCase& c = GetParam();
    std::vector<std::string> handed;
    hal_line_splitter* splitter = nullptr;
    ASSERT_EQ(hal_line_splitter_new(c.budget, Collect, &handed, &splitter), HAL_ERROR_SUCCESS);
    for (const std::string& piece : c.pieces)
        EXPECT_EQ(hal_line_splitter_feed(splitter, piece.data(), piece.size()), HAL_ERROR_SUCCESS);
    // A last line without a line feed is handed on here and not earlier, so nothing is compared
    // before this call.
    EXPECT_EQ(hal_line_splitter_finish(splitter), HAL_ERROR_SUCCESS);
    EXPECT_EQ(handed, c.handed);
    hal_line_splitter_counts counts{};
    ASSERT_EQ(hal_line_splitter_get_counts(splitter, &counts), HAL_ERROR_SUCCESS);
    EXPECT_EQ(counts.lines, c.counts.lines);
    EXPECT_EQ(counts.handed, c.counts.handed);
    EXPECT_EQ(counts.dropped, c.counts.dropped);
    EXPECT_EQ(counts.cut, c.counts.cut);
    char losses[HAL_LINE_SPLITTER_LOSSES_SIZE];
    // The row's text decides both results: true together with a report, or false together with an
    // empty string.
    EXPECT_EQ(hal_line_splitter_describe_losses(splitter, losses, sizeof(losses)), c.losses[0] != '\0');
    EXPECT_STREQ(losses, c.losses);
    hal_line_splitter_delete(splitter);
}

// The length limit counts text, not the line ending: 64 z with CRLF stay whole even when the line
// feed comes in a later piece, while 65 z are cut to 64 and dots. Empty lines are neither handed
// on nor counted, so a, b, empty, c with a budget of 2 gives 3 lines, 2 handed, 1 dropped. Two
// lines of 70 bytes with a budget of 1 give one cut and one dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitterTest,
    testing::Values(
        LineSplitCase{"plain_lines", 10, {"one\ntwo\n"}, {"one", "two"}, {2, 2, 0, 0}, ""},
        LineSplitCase{"no_line_feed_at_the_end", 10, {"one\ntw", "o"}, {"one", "two"}, {2, 2, 0, 0}, ""},
        LineSplitCase{"a_line_over_many_pieces", 10, {"o", "n", "", "e", "\n"}, {"one"}, {1, 1, 0, 0}, ""},
        LineSplitCase{"empty_lines_are_skipped", 10, {"\n\n", "x\n\n"}, {"x"}, {1, 1, 0, 0}, ""},
        LineSplitCase{"control_bytes_and_a_forged_line", 10,
                  {std::string(kForged, sizeof(kForged) - 1)},
                  {"Error: forged\\x0d", "\\x1b[31mred\\\\\\x00z"}, {2, 2, 0, 0}, ""},
        LineSplitCase{"crlf_lines", 10, {"one\r\ntwo\r\n"}, {"one", "two"}, {2, 2, 0, 0}, ""},
        LineSplitCase{"crlf_empty_lines_are_skipped", 10, {"\r\n\r\n", "x\r\n\r\n", "\n"}, {"x"}, {1, 1, 0, 0},
                  ""},
        LineSplitCase{"cr_and_lf_in_pieces_of_their_own", 10, {"one\r", "\ntwo\r", "", "\n\r", "\n"},
                  {"one", "two"}, {2, 2, 0, 0}, ""},
        LineSplitCase{"a_lone_cr_is_kept", 10, {"a\rb\n\rc\n", "d\r", "e\n", "f\r"},
                  {"a\\x0db", "\\x0dc", "d\\x0de", "f\\x0d"}, {4, 4, 0, 0}, ""},
        LineSplitCase{"a_long_line_is_cut", 10, {k70 + "\n"}, {kShown64}, {1, 1, 0, 1},
                  "1 lines cut to their first 64 bytes"},
        LineSplitCase{"a_long_line_in_pieces_without_a_line_feed", 10,
                  {k70.substr(0, 10), k70.substr(10, 50), k70.substr(60)}, {kShown64}, {1, 1, 0, 1},
                  "1 lines cut to their first 64 bytes"},
        LineSplitCase{"sixty_four_bytes_are_not_cut", 10, {std::string(64, 'z') + "\n"}, {std::string(64, 'z')},
                  {1, 1, 0, 0}, ""},
        LineSplitCase{"sixty_four_bytes_and_crlf_are_not_cut", 10, {std::string(64, 'z') + "\r", "\n"},
                  {std::string(64, 'z')}, {1, 1, 0, 0}, ""},
        LineSplitCase{"sixty_five_bytes_and_crlf_are_cut", 10, {std::string(65, 'z') + "\r\n"},
                  {std::string(64, 'z') + "..."}, {1, 1, 0, 1}, "1 lines cut to their first 64 bytes"},
        LineSplitCase{"a_long_crlf_line_is_cut_its_cr_in_a_piece_of_its_own", 10, {k70, "\r", "\nx\r\n"},
                  {kShown64, "x"}, {2, 2, 0, 1}, "1 lines cut to their first 64 bytes"},
        LineSplitCase{"many_lines_beyond_the_budget", 2, {"a\nb\nc\nd\ne"}, {"a", "b"}, {5, 2, 3, 0},
                  "3 lines beyond the first 2 not logged"},
        LineSplitCase{"lines_beyond_the_budget_are_not_cut", 1, {k70 + "\n" + k70 + "\n"}, {kShown64}, {2, 1, 1, 1},
                  "1 lines beyond the first 1 not logged, 1 lines cut to their first 64 bytes"},
        LineSplitCase{"crlf_lines_beyond_the_budget", 2, {"a\r\nb\r\n\r\nc\r", "\n\r\n"}, {"a", "b"}, {3, 2, 1, 0},
                  "1 lines beyond the first 2 not logged"},
        LineSplitCase{"a_budget_of_none_counts_everything", 0, {"a\nb\n"}, {}, {2, 0, 2, 0},
                  "2 lines beyond the first 0 not logged"},
        LineSplitCase{"nothing_at_all", 10, {}, {}, {0, 0, 0, 0}, ""}),
    [](const testing::TestParamInfo<LineSplitCase>& info) { return std::string(info.param.label); });

TEST(LineSplitter, AHundredThousandLinesCostTheBudgetOnly)
{
    std::vector<std::string> handed;
    hal_line_splitter* splitter = nullptr;
    ASSERT_EQ(hal_line_splitter_new(HAL_LINE_SPLITTER_DEFAULT_BUDGET, Collect, &handed, &splitter),
              HAL_ERROR_SUCCESS);
    // Each line carries its line feed, so no line spans two feeds and 100 feeds make 100000 lines.
    // With a budget of 10, 99990 of them are left to be counted.
    std::string block;
    for (int i = 0; i < 1000; ++i)
        block += "line " + std::to_string(i) + "\n";
    for (int i = 0; i < 100; ++i)
        hal_line_splitter_feed(splitter, block.data(), block.size());
    hal_line_splitter_finish(splitter);
    EXPECT_EQ(handed.size(), HAL_LINE_SPLITTER_DEFAULT_BUDGET);
    EXPECT_EQ(handed.back(), "line 9");
    char losses[HAL_LINE_SPLITTER_LOSSES_SIZE];
    ASSERT_TRUE(hal_line_splitter_describe_losses(splitter, losses, sizeof(losses)));
    EXPECT_STREQ(losses, "99990 lines beyond the first 10 not logged");
    hal_line_splitter_delete(splitter);
}

// A pipe as the runners hold it: the read end non-blocking.
class SplitterPipe : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
        ASSERT_EQ(hal_line_splitter_new(HAL_LINE_SPLITTER_DEFAULT_BUDGET, Collect, &handed_, &splitter_),
                  HAL_ERROR_SUCCESS);
    }
    // GoogleTest runs this even after a failed assertion in SetUp, so it has to cope with a null
    // splitter and descriptors still at -1.
    void TearDown() override
    {
        hal_line_splitter_delete(splitter_);
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    void Write(const std::string& text) { ASSERT_EQ(write(fds_[1], text.data(), text.size()), ssize_t(text.size())); }

    // -1 marks an end that is not open; a test that closes an end itself has to put -1 back, or
    // TearDown would close the number twice.
    int fds_[2] = {-1, -1};
    hal_line_splitter* splitter_ = nullptr;
    std::vector<std::string> handed_;
};

TEST_F(SplitterPipe, ALineIsHandedOnAsSoonAsItsLineFeedIsReadAndAnEmptyPipeNeverWaits)
{
    // Nothing is written yet and the write end is open, so this is success and not the end of the
    // output.
    EXPECT_EQ(hal_line_splitter_read(splitter_, fds_[0], 65536), HAL_ERROR_SUCCESS);
    Write("first\nsec");
    EXPECT_EQ(hal_line_splitter_read(splitter_, fds_[0], 65536), HAL_ERROR_SUCCESS);
    EXPECT_EQ(handed_, std::vector<std::string>{"first"});
    Write("ond\n");
    EXPECT_EQ(hal_line_splitter_read(splitter_, fds_[0], 65536), HAL_ERROR_SUCCESS);
    EXPECT_EQ(handed_, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SplitterPipe, OneReadTakesAtMostItsBatchAndTheRestStaysForTheNext)
{
    // The first 7 bytes are aaaa, a line feed and bb; the next 7 are bb, a line feed and cccc; the
    // last read finds just the line feed that completes cccc.
    Write("aaaa\nbbbb\ncccc\n");
    EXPECT_EQ(hal_line_splitter_read(splitter_, fds_[0], 7), HAL_ERROR_SUCCESS);
    EXPECT_EQ(handed_, std::vector<std::string>{"aaaa"});
    EXPECT_EQ(hal_line_splitter_read(splitter_, fds_[0], 7), HAL_ERROR_SUCCESS);
    EXPECT_EQ(handed_, (std::vector<std::string>{"aaaa", "bbbb"}));
    EXPECT_EQ(hal_line_splitter_read(splitter_, fds_[0], 7), HAL_ERROR_SUCCESS);
    EXPECT_EQ(handed_, (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
}

TEST_F(SplitterPipe, TheEndOfTheOutputIsDoneAndFinishHandsOnTheLastLine)
{
    Write("last words");
    // With the last write end closed, the read takes the remaining bytes and meets the end, hence
    // done; the text without a line feed waits for finish.
    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_EQ(hal_line_splitter_read(splitter_, fds_[0], 65536), HAL_ERROR_DONE);
    EXPECT_TRUE(handed_.empty());
    hal_line_splitter_finish(splitter_);
    EXPECT_EQ(handed_, std::vector<std::string>{"last words"});
}

TEST(LineSplitter, RefusesWhatItCannotUse)
{
    hal_line_splitter* splitter = nullptr;
    // The missing place for the new splitter is what is refused, since the next call has no
    // callback either and succeeds.
    EXPECT_EQ(hal_line_splitter_new(1, nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    ASSERT_EQ(hal_line_splitter_new(1, nullptr, nullptr, &splitter), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_line_splitter_feed(nullptr, "x", 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_line_splitter_feed(splitter, nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_line_splitter_read(splitter, -1, 10), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_line_splitter_finish(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_FALSE(hal_line_splitter_describe_losses(nullptr, nullptr, 0));
    hal_line_splitter_delete(splitter);
    hal_line_splitter_delete(nullptr);
}

}  // namespace line_splitter_test
