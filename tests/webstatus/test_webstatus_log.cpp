/*
 * Checks how the web status log limits, escapes, cuts and ends its lines by reading back what
 * arrives on standard error. Requests and direct log calls run inside the test process while a
 * CapturedLog points the error descriptor at a temporary file, whose text is then compared. Time
 * is a number that the tests alone move forward. Counts held by the limiter outlive a single test,
 * so the fixture first jumps far ahead and writes out what is left. A CapturedLog must exist
 * before the code whose lines it is to hold runs.
 */
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "webstatus_log.h"
#include "webstatus_program.h"
#include "webstatus_request.h"
#include "webstatus_response.h"
#include "webstatus_test_support.h"

namespace {

using webstatus_test::FixtureTree;
using webstatus_test::TempDir;
using webstatus_test::WriteScript;

// The log's limit runs on a clock of the test's own, so that a flood is one
// window however slowly the machine runs it.
uint64_t g_now_ms = 0;

uint64_t TestNow()
{
    return g_now_ms;
}

// Moving the test clock on by this much opens a new window for a log site. Until then ten lines of
// a site pass and the rest are counted.
constexpr uint64_t kWindowMs = 10 * 1000;
// Far beyond any window a test before left open.
constexpr uint64_t kFreshStartMs = 1000ULL * 1000 * 1000;

// The process's standard error, where the log goes, into a file of the test.
class CapturedLog {
public:
    CapturedLog() : path_(dir_ / "log")
    {
        // Flushed before the descriptor is swapped, so that text still buffered goes to the old
        // target and not into the test's file.
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
    }
    ~CapturedLog()
    {
        // This body runs before the members are destroyed, so standard error is back in place
        // before dir_ goes. A negative value means dup failed and there is nothing to put back.
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string Text() const { return webstatus_test::ReadFile(path_); }

    // The lines without their "\r\n"; a line without one is a failure.
    std::vector<std::string> Lines() const
    {
        const std::string text = Text();
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                // ADD_FAILURE records the failure and goes on, so the break is needed: npos + 2
                // would wrap to 1 and the scan would start again near the front.
                ADD_FAILURE() << "unended line: " << text.substr(start);
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

private:
    // Must stay ahead of path_, because members are initialised in the order they are declared and
    // path_ is built from dir_.
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& start)
{
    size_t count = 0;
    for (const std::string& line : lines) {
        count += line.starts_with(start) ? 1 : 0;
    }
    return count;
}

class WebstatusLog : public testing::Test {
protected:
    void SetUp() override
    {
        webstatus::SetWebStatusLogClock(TestNow);
        // Added to and never reset, so the clock does not run backwards from one test to the next.
        g_now_ms += kFreshStartMs;
        // Counts other tests left behind are not this test's.
        CapturedLog scratch;
        // Held counts go into scratch, which puts standard error back when SetUp returns. Each
        // test then opens its own empty capture.
        webstatus::WebStatusLogWriteHeld();
    }
    void TearDown() override { webstatus::SetWebStatusLogClock(nullptr); }

    std::string Request(const std::string& uri, std::optional<std::string> query = std::nullopt)
    {
        webstatus::WebStatusRequest request;
        request.document_uri = uri;
        request.query_string = std::move(query);
        webstatus::StringResponseWriter response;
        // Called directly and not through a server, so the log lines land on this process's own
        // standard error.
        webstatus::HandleRequest(tree_.settings(), request, &response);
        return response.text();
    }

    FixtureTree tree_;
};

TEST_F(WebstatusLog, AFloodOfOneRequestKindLogsTheLimitThenOneCount)
{
    CapturedLog log;
    for (int i = 0; i < 30; ++i) {
        Request("/diagcmd", "cmd=Flood&n=" + std::to_string(i));
    }
    std::vector<std::string> lines = log.Lines();
    // Each statement of the request is a site of its own, limited apart.
    EXPECT_EQ(CountStartingWith(lines, "parameters=cmd=Flood&n="), 10u);
    EXPECT_EQ(CountStartingWith(lines, "Unknown command! n="), 10u);
    // Thirty requests reach two log sites each, and each site lets n=0 to n=9 through: 2 * 10 = 20
    // lines. The other 20 per site are only counted.
    EXPECT_EQ(lines.size(), 20u) << log.Text();

    // After the window the statement's next line comes after its count,
    // which names the last line it let through.
    g_now_ms += kWindowMs;
    Request("/diagcmd", "cmd=Flood&n=30");
    lines = log.Lines();
    ASSERT_EQ(lines.size(), 24u) << log.Text();
    EXPECT_EQ(lines[20], "parameters=cmd=Flood&n=9: 20 similar messages suppressed");
    EXPECT_EQ(lines[21], "parameters=cmd=Flood&n=30");
    EXPECT_EQ(lines[22], "Unknown command! n=9: 20 similar messages suppressed");
    EXPECT_EQ(lines[23], "Unknown command! n=30");
}

TEST_F(WebstatusLog, CountsStillHeldAreWrittenOnceAtTheEnd)
{
    CapturedLog log;
    for (int i = 0; i < 13; ++i) {
        Request("/diagcmd", "cmd=Flood&n=" + std::to_string(i));
    }
    webstatus::WebStatusLogWriteHeld();
    std::vector<std::string> lines = log.Lines();
    // Thirteen requests give ten lines from each of two sites, and the 3 left over at each come
    // out as one count line per site: 20 + 2 = 22.
    ASSERT_EQ(lines.size(), 22u) << log.Text();
    EXPECT_EQ(lines[20], "parameters=cmd=Flood&n=9: 3 similar messages suppressed");
    EXPECT_EQ(lines[21], "Unknown command! n=9: 3 similar messages suppressed");

    // Written is written: neither the end nor the next window repeats them.
    webstatus::WebStatusLogWriteHeld();
    g_now_ms += kWindowMs;
    Request("/diagcmd", "cmd=Flood&n=13");
    lines = log.Lines();
    ASSERT_EQ(lines.size(), 24u) << log.Text();
    EXPECT_EQ(lines[22], "parameters=cmd=Flood&n=13");
    EXPECT_EQ(lines[23], "Unknown command! n=13");
}

// A helper's line is limited per caller: a page whose script keeps failing
// does not silence the same failure of another page.
TEST_F(WebstatusLog, AHelpersLinesAreLimitedForEachCallerApart)
{
    WriteScript(tree_.Script("get-dns-config.sh"), "", 1);
    WriteScript(tree_.Script("get-ptp-status.sh"), "", 1);
    CapturedLog log;
    // Twelve failures take the first page past its ten lines. Were the limit shared, the one
    // failure of the other page after them would be swallowed.
    for (int i = 0; i < 12; ++i) {
        Request("/dns.html");
    }
    Request("/ptpclock.html");
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(CountStartingWith(lines, "GetDnsConfig(): Failed to close the command pipe."), 10u) << log.Text();
    EXPECT_EQ(CountStartingWith(lines, "GetClockInfo(): Failed to close the command pipe."), 1u) << log.Text();
}

TEST_F(WebstatusLog, RequestTextIsLoggedEscapedOnOneLine)
{
    struct Case {
        std::string query;
        std::string logged;
    };
    // Control bytes, 0x7f and bytes from 0x80 up become \x and two hex digits, and a backslash is
    // doubled so that it can't be mistaken for an escape. In the last case "cmd=X&h=" is 8
    // characters and 56 more are kept, so the cut falls after 64.
    const Case cases[] = {
        {"cmd=X&h=a\nforged line", "parameters=cmd=X&h=a\\x0aforged line"},
        {"cmd=X&h=a\r\n\tb", "parameters=cmd=X&h=a\\x0d\\x0a\\x09b"},
        {"cmd=X&h=\x1b[2J\\", "parameters=cmd=X&h=\\x1b[2J\\\\"},
        {"cmd=X&h=\xc3\xa9\x7f", "parameters=cmd=X&h=\\xc3\\xa9\\x7f"},
        // Cut to the bound of the daemons' logs, and said so.
        {"cmd=X&h=" + std::string(100, 'a'), "parameters=cmd=X&h=" + std::string(56, 'a') + "..."},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        Request("/diagcmd", c.query);
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 2u) << log.Text();
        EXPECT_EQ(lines[0], c.logged);
    }
}

TEST_F(WebstatusLog, EveryLineIsWrittenWholeWithOneLineEnd)
{
    const std::string long_text(5000, 'a');
    struct Case {
        std::string text;
        std::string written;
    };
    // The bound counts the line end. 2046 characters and "\r\n" make 2048 and fit, while 2047 are
    // cut to 2043 plus "..." plus "\r\n", which is 2048 again.
    const Case cases[] = {
        {"ended\r\n", "ended\r\n"},
        {"carriage return only\r", "carriage return only\r\n"},
        {"new line only\n", "new line only\r\n"},
        {"no end", "no end\r\n"},
        {std::string(2046, 'b'), std::string(2046, 'b') + "\r\n"},
        {std::string(2046, 'b') + "\r\n", std::string(2046, 'b') + "\r\n"},
        {std::string(2047, 'c'), std::string(2043, 'c') + "...\r\n"},
        {long_text + "\r\n", std::string(2043, 'a') + "...\r\n"},
    };
    // The clock stands still here and both log calls are limited sites. Eight cases stay under the
    // ten lines a window allows, but more than ten would be suppressed and fail.
    for (const Case& c : cases) {
        CapturedLog log;
        WEBSTATUS_LOG("%s", c.text.c_str());
        WEBSTATUS_LOG("next");
        EXPECT_EQ(log.Text(), c.written + "next\r\n") << c.text.size();
        EXPECT_LE(c.written.size(), webstatus::kLogLineSize);
    }
}

TEST_F(WebstatusLog, ProgramStandardErrorIsLoggedEscapedAndLimited)
{
    webstatus::ProgramOptions options;
    options.argv = {"/bin/sh", "-c", "echo out; printf 'bad\\033[2J\\nsecond\\n' >&2"};
    CapturedLog log;
    for (int i = 0; i < 6; ++i) {
        const webstatus::ProgramResult result = webstatus::RunProgram(options);
        EXPECT_EQ(result.output, "out\n");
    }
    webstatus::WebStatusLogWriteHeld();
    const std::vector<std::string> lines = log.Lines();
    const std::string prefix = "RunProgram(): /bin/sh wrote on its standard error: ";
    // Six runs write two error lines each, 12 in all through one site. Ten pass, and the count of
    // the remaining 2 makes the eleventh line.
    ASSERT_EQ(lines.size(), 11u) << log.Text();
    EXPECT_EQ(lines[0], prefix + "bad\\x1b[2J");
    EXPECT_EQ(lines[1], prefix + "second");
    EXPECT_EQ(lines[10], prefix + "second: 2 similar messages suppressed");
}

}  // namespace
