/*
 * Drives a logger against real destinations and compares the exact bytes that come out: standard
 * output and error through StdCapture, a caller's stream through MemoryStream, the network through
 * UDP sockets on the loopback address, and the system log through a child process with a /dev/log
 * of its own. A typical test makes a quiet logger, points it at what is watched, raises that
 * threshold and logs. LogMarker then sends a last datagram that tells ReceiveUntil where to stop.
 * Standard streams and descriptor numbers belong to the whole process, so these tests must not run
 * side by side in threads.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "hal_log.h"
#include "hal_sockaddr.h"

namespace {

// Lets a unique_ptr release the logger through hal_log_delete, so a test that returns early on a
// failed assertion still frees it.
struct LoggerDeleter {
    void operator()(hal_logger* log) const { hal_log_delete(log); }
};
using Logger = std::unique_ptr<hal_logger, LoggerDeleter>;

// A quiet logger: every threshold 0 and no timestamps, so each test turns on
// exactly what it looks at.
Logger NewQuietLogger()
{
    // The thresholds of a new logger are 0 already, so only the stamps need turning off. A null
    // result is passed on for the caller to assert on.
    Logger log(hal_log_new());
    if (log)
        hal_log_set_all_timestamping(log.get(), 0);
    return log;
}

// Text whose every run of 62 characters differs from its neighbours' offsets,
// so that a piece taken from the wrong place shows.
std::string Pattern(size_t length)
{
    // 62 different characters, repeated from the start. Offset 1455, where the second datagram of
    // an unstamped message begins, is 29 in the alphabet and holds a T, so a cut one byte off is
    // seen at once.
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i)
        text[i] = kAlphabet[i % 62];
    return text;
}

int32_t WallSeconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int32_t>(now.tv_sec);
}

// Month to seconds of the ctime text of the given second.
std::string StampOf(int32_t seconds)
{
    const time_t t = seconds;
    // ctime_r needs 26 bytes: weekday, month, day, time, year, a line feed and the NUL. Skipping
    // the 4 bytes of weekday and blank and keeping 15 leaves text such as "Jan  1 00:00:00", in
    // local time.
    char text[26] = "";
    ctime_r(&t, text);
    return std::string(text + 4, 15);
}

// True when stamp is the rendering of a second between the two readings.
bool IsStampBetween(const std::string& stamp, int32_t before, int32_t after)
{
    // The clock may pass into a new second during the log call, so every second from the reading
    // before it to the reading after it is accepted, both ends included.
    for (int32_t second = before; second <= after; ++second) {
        if (StampOf(second) == stamp)
            return true;
    }
    return false;
}

// The caller's stream destination, read back as text.
class MemoryStream {
public:
    MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
    // The buffer made by open_memstream is the caller's to free, but not before fclose, which may
    // still write to it.
    ~MemoryStream()
    {
        if (stream_ != nullptr)
            fclose(stream_);
        free(data_);
    }
    // A copy would close the same stream and free the same buffer a second time.
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* get() const { return stream_; }
    std::string Text()
    {
        // open_memstream brings the pointer and the size up to date on a flush or close only;
        // without this the text read here could be stale.
        fflush(stream_);
        return std::string(data_, size_);
    }

private:
    // Declared ahead of stream_ because members are initialised in this order: open_memstream gets
    // the addresses of these two, and their own initialisers must not run after it.
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
};

// Points standard output or standard error at an anonymous file until Finish.
class StdCapture {
public:
    explicit StdCapture(FILE* stream) : stream_(stream), fd_(fileno(stream))
    {
        // Text already buffered belongs to the real output and has to leave before the descriptor
        // changes its target.
        fflush(stream_);
        saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        file_ = memfd_create("capture", MFD_CLOEXEC);
        // Replaces the target under the same descriptor number, so both buffered output and direct
        // writes to the number land in the file. The copy in saved_ keeps the real target open for
        // Finish.
        dup2(file_, fd_);
    }
    ~StdCapture() { Finish(); }
    StdCapture(const StdCapture&) = delete;
    StdCapture& operator=(const StdCapture&) = delete;

    // Puts the real stream back and returns what was captured. A negative saved_ marks that as
    // done, so further calls, the destructor's among them, just return the same text.
    std::string Finish()
    {
        if (saved_ < 0)
            return text_;
        // The captured text may still sit in the stream's buffer; flushed after the dup2 it would
        // go to the real output and be missing here.
        fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
        char chunk[4096];
        off_t offset = 0;
        ssize_t got;
        // The file offset stands at the end after the writes, so the file is read from the start
        // by an offset of its own.
        while ((got = pread(file_, chunk, sizeof chunk, offset)) > 0) {
            text_.append(chunk, static_cast<size_t>(got));
            offset += got;
        }
        close(file_);
        return text_;
    }

private:
    FILE* stream_;
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
};

// A UDP socket on 127.0.0.1 that a logger endpoint sends to.
class UdpReceiver {
public:
    UdpReceiver()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is 0 here, so the kernel picks a free one, and getsockname reads back which it
        // was. Several receivers can thus exist at once without clashing.
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        // Only a guard against a lost marker hanging the test.
        timeval guard{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~UdpReceiver() { close(fd_); }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    hal_sockaddr Address() const
    {
        hal_sockaddr address{};
        hal_sockaddr_init_loopback(&address, HAL_AF_INET, port_);
        return address;
    }

    // One datagram; false when none came.
    bool Receive(std::string* datagram)
    {
        // Larger than the largest UDP payload, so recv cannot cut a datagram short and the sizes
        // compared are those sent.
        char buffer[65536];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0)
            return false;
        datagram->assign(buffer, static_cast<size_t>(got));
        return true;
    }

    // Every datagram before the first that ends with the marker.
    std::vector<std::string> ReceiveUntil(const std::string& marker)
    {
        std::vector<std::string> datagrams;
        std::string datagram;
        // The marker arrives behind a header, as " C -- end of case --", so just the end of each
        // datagram is compared. The marker itself is not returned. If it is lost, the receive
        // timeout ends the loop and the test fails with what had come so far.
        while (Receive(&datagram)) {
            if (datagram.size() >= marker.size()
                && datagram.compare(datagram.size() - marker.size(), marker.size(), marker) == 0)
                return datagrams;
            datagrams.push_back(datagram);
        }
        ADD_FAILURE() << "marker " << marker << " never arrived";
        return datagrams;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

const char kMarker[] = "-- end of case --";

// Sends the marker through the logger's own sockets, after everything the
// case logged, so that the receiver knows where the case ends. Every other
// destination is silenced first, so that only the network sees it.
void LogMarker(hal_logger* log)
{
    // The thresholds stay like this afterwards: a case that goes on logging to another destination
    // has to set them again.
    for (hal_log_destination d = 0; d < HAL_LOG_DEST_COUNT; ++d)
        hal_log_set_threshold(log, d, d == HAL_LOG_DEST_NETWORK ? HAL_LOGLEVEL_VERBOSE : HAL_LOGLEVEL_NONE);
    hal_log_str(log, HAL_LOGLEVEL_CRITICAL, kMarker);
}

// Sizes of the datagrams.
std::vector<size_t> SizesOf(const std::vector<std::string>& datagrams)
{
    std::vector<size_t> sizes;
    for (const std::string& datagram : datagrams)
        sizes.push_back(datagram.size());
    return sizes;
}

// A quiet logger that writes Info and above to a memory stream.
class LogToStream : public testing::Test {
protected:
    void SetUp() override
    {
        log_ = NewQuietLogger();
        ASSERT_NE(log_, nullptr);
        hal_log_set_stream(log_.get(), stream_.get());
        hal_log_set_threshold(log_.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_INFO);
    }

    hal_logger* log() const { return log_.get(); }

    // Declared first so that it outlives the logger that writes to it.
    MemoryStream stream_;
    Logger log_;
};

// The datagrams of one message joined back into its text, the header of the
// first (level letter, and the stamp where there is one) left out.
std::string JoinPieces(const std::vector<std::string>& datagrams, size_t header)
{
    // The header is 3 bytes, blank, letter and blank, or 18 with the 15 bytes of stamp before it.
    // The later datagrams carry text alone and are appended whole.
    std::string joined = datagrams.empty() ? "" : datagrams[0].substr(header);
    for (size_t i = 1; i < datagrams.size(); ++i)
        joined += datagrams[i];
    return joined;
}

// ---------------------------------------------------------------------------

TEST(LogLevelNames, ToStringCoversEveryLevelAndUndefBeyond)
{
    // 8 is the undefined level itself, and the numbers above it, up to the largest of 32 bits,
    // share its name.
    const struct {
        hal_loglevel level;
        const char* name;
    } cases[] = {
        {0, "None"},   {1, "Critical"}, {2, "Error"},   {3, "Warning"}, {4, "Notice"},     {5, "Info"},
        {6, "Debug"},  {7, "Verbose"},  {8, "Undef"},   {9, "Undef"},   {0xFFFFFFFF, "Undef"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(hal_loglevel_to_string(c.level), c.name) << c.level;
}

TEST(LogLevelNames, FromStringReadsNamesInAnyCaseAndLeadingNumbers)
{
    // A text that starts with a digit is read as a number and what follows is ignored, so "3 and
    // more" gives 3; numbers over 7 give 8, even one too long for an integer, which must not wrap
    // round to a valid level. Any other text has to be a whole name: the blank after info and the
    // blank before 3 both lead to 8.
    const struct {
        const char* text;
        hal_loglevel level;
    } cases[] = {
        {"warning", 3},
        {"WARNING", 3},
        {"Verbose", 7},
        {"none", 0},
        {"critical", 1},
        {"7", 7},
        {"0", 0},
        {"07", 7},
        {"3 and more", 3},
        {"9", 8},
        {"10", 8},
        {"99999999999999999999999", 8},
        {"loud", 8},
        {"Undef", 8},
        {"info ", 8},
        {" 3", 8},
        {"", 8},
        {nullptr, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hal_loglevel_from_string(c.text), c.level) << (c.text ? c.text : "(none)");
}

// ---------------------------------------------------------------------------

TEST(LogThresholds, FreshLoggerWritesNothingAtLevelOneOrAbove)
{
    Logger log(hal_log_new());
    ASSERT_NE(log, nullptr);
    MemoryStream stream;
    hal_log_set_stream(log.get(), stream.get());
    for (hal_log_destination d = 0; d < HAL_LOG_DEST_COUNT; ++d)
        EXPECT_EQ(hal_log_threshold(log.get(), d), HAL_LOGLEVEL_NONE);
    EXPECT_EQ(hal_log_overall_threshold(log.get()), HAL_LOGLEVEL_NONE);

    StdCapture out(stdout);
    StdCapture err(stderr);
    // Starts at Critical because level 0 passes a threshold of 0, as the test of hal_log_enabled
    // shows.
    for (hal_loglevel level = HAL_LOGLEVEL_CRITICAL; level <= HAL_LOGLEVEL_UNDEF; ++level)
        hal_log(log.get(), level, "level %u", level);
    EXPECT_EQ(out.Finish(), "");
    EXPECT_EQ(err.Finish(), "");
    EXPECT_EQ(stream.Text(), "");
}

TEST(LogThresholds, OverallThresholdFollowsTheLargest)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    // The steps run on one logger, so each overall value depends on those before. Lowering the
    // destination that had the largest threshold means looking at all of them again: with stderr
    // at 3, the stream going from 6 to 0 brings the overall value back to 3. With the system log
    // at 7, lowering the network from 7 to 2 changes nothing.
    const struct {
        hal_log_destination destination;
        hal_loglevel level;
        hal_loglevel overall;
    } steps[] = {
        {HAL_LOG_DEST_STDERR, 3, 3},  {HAL_LOG_DEST_STREAM, 6, 6},  {HAL_LOG_DEST_STREAM, 0, 3},
        {HAL_LOG_DEST_NETWORK, 7, 7}, {HAL_LOG_DEST_SYSLOG, 7, 7},  {HAL_LOG_DEST_NETWORK, 2, 7},
        {HAL_LOG_DEST_SYSLOG, 1, 3},  {HAL_LOG_DEST_STDERR, 0, 2},  {HAL_LOG_DEST_NETWORK, 0, 1},
        {HAL_LOG_DEST_SYSLOG, 0, 0},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(hal_log_set_threshold(log.get(), step.destination, step.level), HAL_ERROR_SUCCESS);
        EXPECT_EQ(hal_log_threshold(log.get(), step.destination), step.level);
        EXPECT_EQ(hal_log_overall_threshold(log.get()), step.overall)
            << "after destination " << step.destination << " set to " << step.level;
    }
    EXPECT_EQ(hal_log_set_all_thresholds(log.get(), HAL_LOGLEVEL_INFO), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_log_overall_threshold(log.get()), HAL_LOGLEVEL_INFO);
    // The other destinations are still at Info, so silencing one of them must not lower the
    // overall threshold.
    EXPECT_EQ(hal_log_set_threshold(log.get(), HAL_LOG_DEST_STDOUT, 0), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_log_overall_threshold(log.get()), HAL_LOGLEVEL_INFO);
}

TEST(LogThresholds, MessagesAboveTheOverallThresholdAreNeverFormatted)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    MemoryStream stream;
    hal_log_set_stream(log.get(), stream.get());
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_WARNING);

    // %n stores how many characters were written so far, so it tells whether formatting took place
    // at all: the value stays -1 for the filtered message and becomes 3, the length of abc, for
    // the other.
    int formatted = -1;
    hal_log(log.get(), HAL_LOGLEVEL_INFO, "abc%n", &formatted);
    EXPECT_EQ(formatted, -1);
    hal_log(log.get(), HAL_LOGLEVEL_WARNING, "abc%n", &formatted);
    EXPECT_EQ(formatted, 3);
    EXPECT_EQ(stream.Text(), "Warning abc\n");
}

// Stands in for the texts a hot path builds for its log lines (addresses,
// names): counts how often it was asked.
const char* CountedText(int* calls)
{
    *calls += 1;
    return "text";
}

TEST(LogThresholds, FilteredLevelsNeverBuildTheArguments)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    MemoryStream stream;
    hal_log_set_stream(log.get(), stream.get());
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_NOTICE);

    int calls = 0;
    // HAL_LOG must compare the level before its arguments are evaluated. A plain function call
    // would run CountedText first whatever the threshold, and calls would be 3 here.
    for (hal_loglevel level : {HAL_LOGLEVEL_INFO, HAL_LOGLEVEL_DEBUG, HAL_LOGLEVEL_VERBOSE})
        HAL_LOG(log.get(), level, "%s\n", CountedText(&calls));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(stream.Text(), "");
    HAL_LOG(log.get(), HAL_LOGLEVEL_NOTICE, "%s\n", CountedText(&calls));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stream.Text(), "Notice text\n");
    // Without a logger nothing is built either.
    HAL_LOG(nullptr, HAL_LOGLEVEL_CRITICAL, "%s\n", CountedText(&calls));
    EXPECT_EQ(calls, 1);
}

TEST(LogThresholds, EnabledFollowsTheLargestThreshold)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    // A level passes when it is not above the largest threshold, and 0 is not above 0, so None
    // counts as enabled even on a quiet logger.
    EXPECT_TRUE(hal_log_enabled(log.get(), HAL_LOGLEVEL_NONE));
    EXPECT_FALSE(hal_log_enabled(log.get(), HAL_LOGLEVEL_CRITICAL));
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_SYSLOG, HAL_LOGLEVEL_INFO);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STDERR, HAL_LOGLEVEL_ERROR);
    EXPECT_TRUE(hal_log_enabled(log.get(), HAL_LOGLEVEL_INFO));
    EXPECT_FALSE(hal_log_enabled(log.get(), HAL_LOGLEVEL_DEBUG));
    // With the system log silenced, the Error threshold of stderr is the largest again, so Error
    // passes and Warning does not.
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_SYSLOG, HAL_LOGLEVEL_NONE);
    EXPECT_TRUE(hal_log_enabled(log.get(), HAL_LOGLEVEL_ERROR));
    EXPECT_FALSE(hal_log_enabled(log.get(), HAL_LOGLEVEL_WARNING));
    EXPECT_FALSE(hal_log_enabled(nullptr, HAL_LOGLEVEL_CRITICAL));
}

TEST(LogThresholds, EachDestinationTakesLevelsUpToItsThreshold)
{
    // A destination takes a message whose level is not above its threshold. In mixed_info level 5
    // meets 7, 2, 5 and 6, so stderr alone stays empty. The undefined level is 8, which a
    // threshold of 7 holds back and one of 8 lets through.
    const struct {
        const char* name;
        hal_loglevel stdout_threshold, stderr_threshold, stream_threshold, network_threshold;
        hal_loglevel level;
        bool to_stdout, to_stderr, to_stream, to_network;
    } cases[] = {
        {"only_stderr_passes", 0, 3, 0, 0, HAL_LOGLEVEL_WARNING, false, true, false, false},
        {"one_above_stderr", 0, 3, 0, 0, HAL_LOGLEVEL_NOTICE, false, false, false, false},
        {"mixed_info", 7, 2, 5, 6, HAL_LOGLEVEL_INFO, true, false, true, true},
        {"mixed_debug", 7, 2, 5, 6, HAL_LOGLEVEL_DEBUG, true, false, false, true},
        {"mixed_error", 7, 2, 5, 6, HAL_LOGLEVEL_ERROR, true, true, true, true},
        {"undefined_level", 8, 7, 8, 7, HAL_LOGLEVEL_UNDEF, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logger log = NewQuietLogger();
        ASSERT_NE(log, nullptr);
        MemoryStream stream;
        UdpReceiver receiver;
        const hal_sockaddr address = receiver.Address();
        hal_log_set_stream(log.get(), stream.get());
        ASSERT_EQ(hal_log_set_sockaddr(log.get(), &address), HAL_ERROR_SUCCESS);
        hal_log_set_threshold(log.get(), HAL_LOG_DEST_STDOUT, c.stdout_threshold);
        hal_log_set_threshold(log.get(), HAL_LOG_DEST_STDERR, c.stderr_threshold);
        hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, c.stream_threshold);
        hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, c.network_threshold);

        StdCapture out(stdout);
        StdCapture err(stderr);
        hal_log(log.get(), c.level, "routed %d", 42);
        // Both captures end before the first check, because GoogleTest prints failures to standard
        // output and they would vanish into the capture.
        const std::string out_text = out.Finish();
        const std::string err_text = err.Finish();
        // Comes after the captures and switches the other destinations off, so the marker cannot
        // show up in the texts compared below.
        LogMarker(log.get());

        const std::string line = std::string(hal_loglevel_to_string(c.level)) + " routed 42\n";
        EXPECT_EQ(out_text, c.to_stdout ? line : "");
        EXPECT_EQ(err_text, c.to_stderr ? line : "");
        EXPECT_EQ(stream.Text(), c.to_stream ? line : "");
        const std::vector<std::string> datagrams = receiver.ReceiveUntil(kMarker);
        if (c.to_network) {
            ASSERT_EQ(datagrams.size(), 1u);
            // The first 3 bytes are the network header, which has a letter in place of the level
            // name and is checked in a test of its own.
            EXPECT_EQ(datagrams[0].substr(3), "routed 42");
        } else {
            EXPECT_TRUE(datagrams.empty());
        }
    }
}

TEST(LogThresholds, BadDestinationIsRefused)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    // The count is the first number past the last destination, the closest wrong value there is.
    EXPECT_EQ(hal_log_set_threshold(log.get(), HAL_LOG_DEST_COUNT, 3), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_log_set_timestamping(log.get(), HAL_LOG_DEST_COUNT, 1), HAL_ERROR_INVALIDPARAMETER);
    // The getter has no way to report an error, so a bad destination reads as None. The overall
    // threshold below shows that the refused calls changed nothing.
    EXPECT_EQ(hal_log_threshold(log.get(), HAL_LOG_DEST_COUNT), HAL_LOGLEVEL_NONE);
    EXPECT_EQ(hal_log_overall_threshold(log.get()), HAL_LOGLEVEL_NONE);
    EXPECT_EQ(hal_log_set_threshold(nullptr, HAL_LOG_DEST_STDERR, 3), HAL_ERROR_INVALIDPARAMETER);
}

TEST(LogThresholds, NoneLoggerIsIgnored)
{
    hal_log(nullptr, HAL_LOGLEVEL_CRITICAL, "nowhere %d", 1);
    hal_log_str(nullptr, HAL_LOGLEVEL_CRITICAL, "nowhere");
    EXPECT_EQ(hal_log_delete(nullptr), HAL_ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------

struct LineCase {
    const char* name;
    hal_loglevel level;
    const char* text;
    const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// A line is the level name, a blank and the text, with a line feed added unless the text ends in
// one already; line feeds inside are kept. The percent signs must come out as they are, since the
// text is given as ready text in one test and as an argument of %s in the other.
const LineCase kLineCases[] = {
    {"warning", HAL_LOGLEVEL_WARNING, "disk full", "Warning disk full\n"},
    {"critical", HAL_LOGLEVEL_CRITICAL, "x", "Critical x\n"},
    {"own_line_feed_kept_single", HAL_LOGLEVEL_INFO, "ends here\n", "Info ends here\n"},
    {"inner_line_feed", HAL_LOGLEVEL_NOTICE, "two\nlines", "Notice two\nlines\n"},
    {"verbose", HAL_LOGLEVEL_VERBOSE, "v", "Verbose v\n"},
    {"undefined", HAL_LOGLEVEL_UNDEF, "u", "Undef u\n"},
    {"far_beyond", 1000, "u", "Undef u\n"},
    {"percent_as_text", HAL_LOGLEVEL_ERROR, "100% %s", "Error 100% %s\n"},
};

class LogLineFormat : public testing::TestWithParam<LineCase> {
protected:
    void SetUp() override
    {
        log_ = NewQuietLogger();
        ASSERT_NE(log_, nullptr);
        // The largest value lets even level 1000 through. The system log is switched off again so
        // that the cases do not write to the log of the machine, and no network endpoint is set.
        hal_log_set_all_thresholds(log_.get(), 0xFFFFFFFF);
        hal_log_set_threshold(log_.get(), HAL_LOG_DEST_SYSLOG, 0);
    }
    Logger log_;
};

TEST_P(LogLineFormat, StreamLineIsLevelNameBlankText)
{
    // Silenced because nothing captures them in this test, and the lines would mix with the test
    // program's own output.
    hal_log_set_threshold(log_.get(), HAL_LOG_DEST_STDOUT, 0);
    hal_log_set_threshold(log_.get(), HAL_LOG_DEST_STDERR, 0);
    MemoryStream stream;
    hal_log_set_stream(log_.get(), stream.get());
    hal_log_str(log_.get(), GetParam().level, GetParam().text);
    EXPECT_EQ(stream.Text(), GetParam().expected);
}

TEST_P(LogLineFormat, StandardOutputAndErrorGetTheSameLine)
{
    StdCapture out(stdout);
    StdCapture err(stderr);
    // Goes through the formatting call, while the stream test uses the ready-text call; the same
    // expected lines hold for both.
    hal_log(log_.get(), GetParam().level, "%s", GetParam().text);
    EXPECT_EQ(out.Finish(), GetParam().expected);
    EXPECT_EQ(err.Finish(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LogLineFormat, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(LogTimestamps, StampedLinesBeginWithMonthToSeconds)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    MemoryStream stream;
    hal_log_set_stream(log.get(), stream.get());
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_INFO);
    hal_log_set_timestamping(log.get(), HAL_LOG_DEST_STREAM, 1);

    const int32_t before = WallSeconds();
    hal_log(log.get(), HAL_LOGLEVEL_INFO, "stamped %s", "line");
    const int32_t after = WallSeconds();

    const std::string text = stream.Text();
    // The stamp is 15 bytes and the blank after it belongs to the rest of the line. The length is
    // asserted first so that the substrings below are cut from a line of the right size.
    ASSERT_EQ(text.size(), 15u + std::string(" Info stamped line\n").size()) << text;
    EXPECT_TRUE(IsStampBetween(text.substr(0, 15), before, after)) << text;
    EXPECT_EQ(text.substr(15), " Info stamped line\n");
}

TEST(LogTimestamps, NewLoggerStampsStdoutStderrAndStreamOnly)
{
    // Made directly and not by NewQuietLogger, because the stamping a new logger starts with is
    // what is looked at.
    Logger log(hal_log_new());
    ASSERT_NE(log, nullptr);
    MemoryStream stream;
    UdpReceiver receiver;
    const hal_sockaddr address = receiver.Address();
    hal_log_set_stream(log.get(), stream.get());
    ASSERT_EQ(hal_log_set_sockaddr(log.get(), &address), HAL_ERROR_SUCCESS);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_INFO);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STDERR, HAL_LOGLEVEL_INFO);

    StdCapture err(stderr);
    const int32_t before = WallSeconds();
    hal_log_str(log.get(), HAL_LOGLEVEL_INFO, "default stamps");
    const int32_t after = WallSeconds();
    const std::string err_text = err.Finish();
    LogMarker(log.get());

    const std::string text = stream.Text();
    // 21 is the length of " Info default stamps" with its line feed: 1 + 4 + 1 + 14 + 1.
    ASSERT_EQ(text.size(), 15u + 21u) << text;
    EXPECT_TRUE(IsStampBetween(text.substr(0, 15), before, after));
    EXPECT_EQ(text.substr(15), " Info default stamps\n");
    ASSERT_EQ(err_text.size(), 15u + 21u) << err_text;
    EXPECT_TRUE(IsStampBetween(err_text.substr(0, 15), before, after));
    EXPECT_EQ(err_text.substr(15), " Info default stamps\n");
    const std::vector<std::string> datagrams = receiver.ReceiveUntil(kMarker);
    ASSERT_EQ(datagrams.size(), 1u);
    // Without a stamp the datagram starts with the blank of the header, and no line feed is added
    // on the network.
    EXPECT_EQ(datagrams[0], " I default stamps");
}

TEST(LogTimestamps, AllOnAndAllOff)
{
    Logger log(hal_log_new());
    ASSERT_NE(log, nullptr);
    MemoryStream stream;
    hal_log_set_stream(log.get(), stream.get());
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_INFO);

    hal_log_set_all_timestamping(log.get(), 0);
    hal_log_str(log.get(), HAL_LOGLEVEL_INFO, "plain");
    EXPECT_EQ(stream.Text(), "Info plain\n");

    // Setting one destination after setting all of them must win for that destination, so this
    // line comes out plain like the first.
    hal_log_set_all_timestamping(log.get(), 1);
    hal_log_set_timestamping(log.get(), HAL_LOG_DEST_STREAM, 0);
    hal_log_str(log.get(), HAL_LOGLEVEL_INFO, "still plain");
    EXPECT_EQ(stream.Text(), "Info plain\nInfo still plain\n");
}

// ---------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    bool stamped;
    size_t length;
    // Datagram sizes in the order of arrival, with the header counted in the first.
    std::vector<size_t> sizes;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class LogNetworkSplitting : public testing::TestWithParam<SplitCase> {};

TEST_P(LogNetworkSplitting, FirstDatagramCarriesHeaderAndPiecesContinueTheText)
{
    const SplitCase& c = GetParam();
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    UdpReceiver receiver;
    const hal_sockaddr address = receiver.Address();
    ASSERT_EQ(hal_log_set_sockaddr(log.get(), &address), HAL_ERROR_SUCCESS);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);
    hal_log_set_timestamping(log.get(), HAL_LOG_DEST_NETWORK, c.stamped ? 1 : 0);

    const std::string text = Pattern(c.length);
    const int32_t before = WallSeconds();
    hal_log(log.get(), HAL_LOGLEVEL_INFO, "%s", text.c_str());
    const int32_t after = WallSeconds();
    LogMarker(log.get());

    const std::vector<std::string> datagrams = receiver.ReceiveUntil(kMarker);
    // An assertion and not an expectation: the code below reads the first datagram, which must
    // exist and have the expected length.
    ASSERT_EQ(SizesOf(datagrams), c.sizes);
    const size_t header = c.stamped ? 18 : 3;
    if (c.stamped) {
        EXPECT_TRUE(IsStampBetween(datagrams[0].substr(0, 15), before, after)) << datagrams[0].substr(0, 15);
    }
    // The level part is the last 3 bytes of the header, so it starts at 0 without a stamp and at
    // 15 with one.
    EXPECT_EQ(datagrams[0].substr(header - 3, 3), " I ");
    EXPECT_EQ(JoinPieces(datagrams, header), text);
}

// A datagram holds up to 1458 bytes. Unstamped, the header takes 3, so 1455 bytes of text fill one
// and the 1456th goes into a second of size 1. For 5000 bytes, 1455 + 1458 + 1458 = 4371 leaves
// 629. Stamped, the header takes 18 and leaves room for 1440, so 2000 bytes leave 560 for the
// second.
INSTANTIATE_TEST_SUITE_P(
    Table, LogNetworkSplitting,
    testing::Values(SplitCase{"short", false, 5, {8}}, SplitCase{"fills_one_datagram", false, 1455, {1458}},
                    SplitCase{"one_byte_over", false, 1456, {1458, 1}},
                    SplitCase{"two_thousand", false, 2000, {1458, 545}},
                    SplitCase{"several_pieces", false, 5000, {1458, 1458, 1458, 629}},
                    SplitCase{"stamped_fills_one_datagram", true, 1440, {1458}},
                    SplitCase{"stamped_two_thousand", true, 2000, {1458, 560}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(LogNetwork, LevelLetterFollowsTheLevelName)
{
    // The letter is the first of the level's name, so None and Notice share the N, and numbers
    // beyond the last level give the U of Undef.
    const struct {
        hal_loglevel level;
        const char* expected;
    } cases[] = {
        {0, " N t"}, {1, " C t"}, {2, " E t"}, {3, " W t"},  {4, " N t"},
        {5, " I t"}, {6, " D t"}, {7, " V t"}, {8, " U t"},  {99, " U t"},
    };
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    UdpReceiver receiver;
    const hal_sockaddr address = receiver.Address();
    ASSERT_EQ(hal_log_set_sockaddr(log.get(), &address), HAL_ERROR_SUCCESS);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, 0xFFFFFFFF);
    for (const auto& c : cases)
        hal_log_str(log.get(), c.level, "t");
    LogMarker(log.get());

    const std::vector<std::string> datagrams = receiver.ReceiveUntil(kMarker);
    ASSERT_EQ(datagrams.size(), std::size(cases));
    for (size_t i = 0; i < datagrams.size(); ++i)
        EXPECT_EQ(datagrams[i], cases[i].expected) << "level " << cases[i].level;
}

// A quiet logger sending to a receiver on each of its two endpoints.
class LogNetworkEndpoints : public testing::Test {
protected:
    void SetUp() override
    {
        log_ = NewQuietLogger();
        ASSERT_NE(log_, nullptr);
        ASSERT_EQ(hal_log_set_sockaddr_by_endpoint(log_.get(), &first_address, 0), HAL_ERROR_SUCCESS);
        ASSERT_EQ(hal_log_set_sockaddr_by_endpoint(log_.get(), &second_address, 1), HAL_ERROR_SUCCESS);
    }

    hal_logger* log() const { return log_.get(); }

    UdpReceiver first;
    UdpReceiver second;
    // Filled in from the receivers when the fixture is built, so the receivers have to be declared
    // above the addresses.
    const hal_sockaddr first_address = first.Address();
    const hal_sockaddr second_address = second.Address();
    Logger log_;
};

TEST_F(LogNetworkEndpoints, BothEndpointsGetEveryPieceInTurn)
{
    EXPECT_TRUE(hal_sockaddr_equal(hal_log_sockaddr(log()), &first_address));
    EXPECT_TRUE(hal_sockaddr_equal(hal_log_sockaddr_by_endpoint(log(), 1), &second_address));
    // The logger has two endpoints, 0 and 1; the number after them yields null and not an empty
    // address.
    EXPECT_EQ(hal_log_sockaddr_by_endpoint(log(), 2), nullptr);
    hal_log_set_threshold(log(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);

    const std::string text = Pattern(2000);
    hal_log_str(log(), HAL_LOGLEVEL_WARNING, text.c_str());
    LogMarker(log());

    // The first piece holds 1455 bytes of text behind the header, the second the remaining 545.
    // Both receivers must see the same pieces in the same order.
    const std::vector<std::string> expected = {" W " + text.substr(0, 1455), text.substr(1455)};
    EXPECT_EQ(first.ReceiveUntil(kMarker), expected);
    EXPECT_EQ(second.ReceiveUntil(kMarker), expected);
}

TEST_F(LogNetworkEndpoints, ClearedEndpointSendsNothingMore)
{
    hal_log_set_threshold(log(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);

    // A null address clears endpoint 0 and leaves endpoint 1 working. The getter still returns an
    // address afterwards, one with all its bytes zero.
    EXPECT_EQ(hal_log_set_sockaddr(log(), nullptr), HAL_ERROR_SUCCESS);
    hal_sockaddr zero{};
    EXPECT_EQ(memcmp(hal_log_sockaddr(log()), &zero, sizeof zero), 0);
    hal_log_str(log(), HAL_LOGLEVEL_INFO, "only to the second");
    LogMarker(log());
    EXPECT_EQ(second.ReceiveUntil(kMarker), std::vector<std::string>{" I only to the second"});

    // Setting the first endpoint again opens a new socket for it.
    ASSERT_EQ(hal_log_set_sockaddr(log(), &first_address), HAL_ERROR_SUCCESS);
    LogMarker(log());
    // Nothing before the marker means that neither the message nor the earlier marker, both sent
    // while this endpoint was cleared, ever reached it.
    EXPECT_EQ(first.ReceiveUntil(kMarker), std::vector<std::string>{});
}

TEST(LogNetwork, MulticastInterfaceRecordIsKeptAndApplied)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    hal_interface loopback{};
    snprintf(loopback.name, sizeof loopback.name, "lo");
    loopback.index = if_nametoindex("lo");
    // if_nametoindex returns 0 when there is no such interface, and the calls below would then be
    // tried with an index that names nothing.
    ASSERT_NE(loopback.index, 0u);
    // Before any socket exists the record is only stored.
    EXPECT_EQ(hal_log_set_multicast_interface(log.get(), &loopback), HAL_ERROR_SUCCESS);
    UdpReceiver receiver;
    const hal_sockaddr address = receiver.Address();
    EXPECT_EQ(hal_log_set_sockaddr(log.get(), &address), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_log_set_multicast_interface_by_endpoint(log.get(), &loopback, 0), HAL_ERROR_SUCCESS);
    // Null takes the interface back and counts as success, while an endpoint number of 2 is
    // refused below. The message at the end shows that none of these calls disturbed ordinary
    // sending.
    EXPECT_EQ(hal_log_set_multicast_interface(log.get(), nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_log_set_multicast_interface_by_endpoint(log.get(), &loopback, 2), HAL_ERROR_INVALIDPARAMETER);

    hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);
    hal_log_str(log.get(), HAL_LOGLEVEL_INFO, "unicast still flows");
    LogMarker(log.get());
    EXPECT_EQ(receiver.ReceiveUntil(kMarker), std::vector<std::string>{" I unicast still flows"});
}

// ---------------------------------------------------------------------------

class LogBuffer : public LogToStream {};

TEST_F(LogBuffer, LongMessageIsCutToTheDefaultBuffer)
{
    UdpReceiver receiver;
    const hal_sockaddr address = receiver.Address();
    ASSERT_EQ(hal_log_set_sockaddr(log(), &address), HAL_ERROR_SUCCESS);
    hal_log_set_threshold(log(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);

    const std::string text = Pattern(20000);
    hal_log(log(), HAL_LOGLEVEL_INFO, "%s", text.c_str());
    LogMarker(log());

    // The formatting buffer holds 16384 bytes, one of them for the NUL, so 16383 characters
    // survive. On the network the 3 bytes of header make it 16386: eleven datagrams of 1458 are
    // 16038, and 348 bytes are left for the twelfth.
    const std::string kept = text.substr(0, 16383);
    EXPECT_EQ(stream_.Text(), "Info " + kept + "\n");
    const std::vector<std::string> datagrams = receiver.ReceiveUntil(kMarker);
    std::vector<size_t> sizes(11, 1458);
    sizes.push_back(348);
    EXPECT_EQ(SizesOf(datagrams), sizes);
    EXPECT_EQ(JoinPieces(datagrams, 3), kept);
}

TEST_F(LogBuffer, ReadyTextIsWrittenWhole)
{
    // The buffer serves formatting only. Ready text does not pass through it, so 20000 characters
    // come out whole although the buffer has 16 bytes.
    ASSERT_EQ(hal_log_set_bufsize(log(), 16), HAL_ERROR_SUCCESS);

    const std::string text = Pattern(20000);
    hal_log_str(log(), HAL_LOGLEVEL_INFO, text.c_str());
    EXPECT_EQ(stream_.Text(), "Info " + text + "\n");
}

TEST_F(LogBuffer, SizeChangesCutLaterMessages)
{
    const std::string text = Pattern(100);
    // Formatted text is cut to one character less than the buffer, which keeps a byte for the NUL.
    // The steps run on one logger in this order, so each size is reached from the one before it.
    const struct {
        size_t size;
        size_t kept;
    } steps[] = {
        {32, 31},  // a new zeroed buffer
        {16, 15},  // only the recorded size shrinks
        {64, 63},  // larger again: a new buffer
        {0, 100},  // dropped: the next message allocates the default again
    };
    // The stream is never emptied between steps, so the expected text grows along with it.
    std::string expected;
    for (const auto& step : steps) {
        ASSERT_EQ(hal_log_set_bufsize(log(), step.size), HAL_ERROR_SUCCESS) << step.size;
        hal_log(log(), HAL_LOGLEVEL_INFO, "%s", text.c_str());
        expected += "Info " + text.substr(0, step.kept) + "\n";
        EXPECT_EQ(stream_.Text(), expected) << "size " << step.size;
    }
}

TEST_F(LogBuffer, CallersBufferIsUsedAndNeverResized)
{
    hal_log_str(log(), HAL_LOGLEVEL_INFO, "before");

    char buffer[8];
    EXPECT_EQ(hal_log_set_external_buf(log(), buffer, sizeof buffer), HAL_ERROR_SUCCESS);
    hal_log(log(), HAL_LOGLEVEL_INFO, "%s", "formatted into the caller's buffer");
    // 8 bytes hold 7 characters and the NUL. Reading the text from the caller's own array shows
    // that the logger formatted in place there.
    EXPECT_EQ(std::string(buffer), "formatt");
    // The logger must not reallocate memory that is the caller's, so a new size is refused for as
    // long as that buffer is installed.
    EXPECT_EQ(hal_log_set_bufsize(log(), 64), HAL_ERROR_INVALIDSTATE);
    hal_log(log(), HAL_LOGLEVEL_INFO, "%s", "still cut");

    // Missing either half removes the caller's buffer again.
    EXPECT_EQ(hal_log_set_external_buf(log(), nullptr, 0), HAL_ERROR_SUCCESS);
    hal_log(log(), HAL_LOGLEVEL_INFO, "%s", "back to an own buffer");
    EXPECT_EQ(stream_.Text(), "Info before\nInfo formatt\nInfo still c\nInfo back to an own buffer\n");
    // Nothing installed: nothing changes.
    EXPECT_EQ(hal_log_set_external_buf(log(), buffer, 0), HAL_ERROR_SUCCESS);
    // Succeeds where the same call was refused above, which shows that a buffer given with size 0
    // was not installed.
    EXPECT_EQ(hal_log_set_bufsize(log(), 64), HAL_ERROR_SUCCESS);
}

TEST_F(LogBuffer, EmptyMessageWritesNothing)
{
    // Text of length 0 gives no line at all, not even a level name and a line feed, whichever of
    // the two calls it comes through.
    hal_log(log(), HAL_LOGLEVEL_INFO, "%s", "");
    hal_log_str(log(), HAL_LOGLEVEL_INFO, "");
    EXPECT_EQ(stream_.Text(), "");
}

TEST(LogName, StoredAndCutTo127Characters)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    EXPECT_STREQ(hal_log_get_name(log.get()), "");
    EXPECT_EQ(hal_log_set_name(log.get(), "ruvid"), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(hal_log_get_name(log.get()), "ruvid");
    const std::string long_name(200, 'n');
    EXPECT_EQ(hal_log_set_name(log.get(), long_name.c_str()), HAL_ERROR_SUCCESS);
    // The name is kept in 128 bytes with its NUL, so 127 characters of the 200 remain and the call
    // still counts as success. Null is refused, not taken as an empty name.
    EXPECT_EQ(std::string(hal_log_get_name(log.get())), long_name.substr(0, 127));
    EXPECT_EQ(hal_log_set_name(log.get(), nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST(LogStream, StreamIsTheCallers)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(hal_log_stream(log.get()), nullptr);
    MemoryStream stream;
    hal_log_set_stream(log.get(), stream.get());
    EXPECT_EQ(hal_log_stream(log.get()), stream.get());
    // Taking the stream away while the threshold lets messages through must make the destination
    // silent; the old stream is still open and must receive nothing.
    hal_log_set_stream(log.get(), nullptr);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_INFO);
    hal_log_str(log.get(), HAL_LOGLEVEL_INFO, "no stream set");
    EXPECT_EQ(stream.Text(), "");
}

// ---------------------------------------------------------------------------
// Failed network sends.

std::set<int> OpenDescriptors()
{
    std::set<int> open;
    // fcntl fails on a number that is not open, so probing finds the open ones. Descriptors from
    // 1024 upwards are not seen.
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            open.insert(fd);
    }
    return open;
}

// Sets the endpoint and returns the descriptor of the socket the logger
// opened for it, or -1.
int SetEndpointAndFindSocket(hal_logger* log, const hal_sockaddr* address, uint32_t endpoint)
{
    // The logger does not tell its socket's number, so it is found by comparing the open
    // descriptors before and after the call. This holds only while no other thread opens one in
    // between. -1 stands for a refused address or for no new descriptor.
    const std::set<int> before = OpenDescriptors();
    if (hal_log_set_sockaddr_by_endpoint(log, address, endpoint) != HAL_ERROR_SUCCESS)
        return -1;
    int found = -1;
    for (int fd : OpenDescriptors()) {
        if (before.count(fd) == 0)
            found = fd;
    }
    return found;
}

// Puts an unrelated file under the number of the logger's socket, as happens
// when the descriptor is closed behind the logger's back and reused.
bool SwapSocketForFile(int number)
{
    const int file = memfd_create("unrelated", MFD_CLOEXEC);
    // dup3 closes the socket and puts the file under its number in one step, so the number is
    // never free for something else to take. The content "keep" lets a test see later whether
    // anything was written over it.
    const bool swapped = file >= 0 && write(file, "keep", 4) == 4 && dup3(file, number, O_CLOEXEC) == number;
    if (file >= 0)
        close(file);
    return swapped;
}

std::string ReadWhole(int fd)
{
    // Reads from the start of the file whatever the offset, which stands behind the 4 bytes
    // written when the file was made.
    char buffer[64];
    const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

TEST(LogNetworkFailure, NotSocketDisablesEndpointWithoutClosingTheFile)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    MemoryStream stream;
    UdpReceiver receiver;
    const hal_sockaddr address = receiver.Address();
    hal_log_set_stream(log.get(), stream.get());
    const int number = SetEndpointAndFindSocket(log.get(), &address, 0);
    ASSERT_GE(number, 0);
    ASSERT_TRUE(SwapSocketForFile(number));
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_INFO);

    hal_log_str(log.get(), HAL_LOGLEVEL_INFO, "goes to a file now");
    hal_log_str(log.get(), HAL_LOGLEVEL_INFO, "network is off");

    // The stream gets the first message before the network is tried, hence the order. The failure
    // is reported once as an error and the endpoint is then off, so the second message causes no
    // further report.
    EXPECT_EQ(stream.Text(), "Info goes to a file now\n"
                             "Error hal_log: bad network logging socket "
                                 + std::to_string(number)
                                 + " - network logging disabled: NOTSOCK (42)\n"
                                   "Info network is off\n");
    hal_sockaddr zero{};
    EXPECT_EQ(memcmp(hal_log_sockaddr(log.get()), &zero, sizeof zero), 0);
    // The file under the number must still be open with its content unchanged: once the logger
    // learns that the number is no socket, it has to let go of it without closing it.
    EXPECT_NE(fcntl(number, F_GETFD), -1);
    EXPECT_EQ(ReadWhole(number), "keep");

    // Deleting the logger must not close the number either.
    log.reset();
    EXPECT_NE(fcntl(number, F_GETFD), -1);
    EXPECT_EQ(ReadWhole(number), "keep");
    // The logger has given the number up, so it is now the test's to close.
    close(number);
}

TEST(LogNetworkFailure, OtherEndpointStillGetsTheWholeMessageAfterNotSocket)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    UdpReceiver first;
    UdpReceiver second;
    const hal_sockaddr first_address = first.Address();
    const hal_sockaddr second_address = second.Address();
    const int number = SetEndpointAndFindSocket(log.get(), &first_address, 0);
    ASSERT_GE(number, 0);
    ASSERT_TRUE(SwapSocketForFile(number));
    ASSERT_EQ(hal_log_set_sockaddr_by_endpoint(log.get(), &second_address, 1), HAL_ERROR_SUCCESS);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);

    const std::string text = Pattern(2000);
    hal_log(log.get(), HAL_LOGLEVEL_INFO, "%s", text.c_str());
    LogMarker(log.get());

    // Endpoint 0 is tried first, so its failure is reported over endpoint 1 ahead of the message.
    // The second piece brings no new report because endpoint 0 is disabled by then, and the report
    // must not spoil the text still to be sent.
    const std::vector<std::string> expected = {
        " E hal_log: bad network logging socket " + std::to_string(number)
            + " - network logging disabled: NOTSOCK (42)",
        " I " + text.substr(0, 1455),
        text.substr(1455),
    };
    EXPECT_EQ(second.ReceiveUntil(kMarker), expected);
    close(number);
}

// 127.255.255.255 is the loopback broadcast address: without SO_BROADCAST the
// kernel refuses every send to it with EACCES, which makes a dependable
// failing endpoint.
hal_sockaddr RefusingAddress()
{
    hal_sockaddr address{};
    hal_sockaddr_init(&address, HAL_AF_INET, "127.255.255.255", 9);
    return address;
}

std::string RefusedReport(int fd)
{
    // Compared as whole text, so it has to match the logger's wording exactly; the descriptor is
    // the one found by SetEndpointAndFindSocket.
    return "hal_log: network logging to 127.255.255.255:9 (len=16) (fd " + std::to_string(fd) + ") failed: ACCES (16)";
}

TEST(LogNetworkFailure, OtherErrorsAreReportedAsNoticeAndKeepTheEndpoint)
{
    Logger log = NewQuietLogger();
    ASSERT_NE(log, nullptr);
    MemoryStream stream;
    UdpReceiver second;
    const hal_sockaddr refusing = RefusingAddress();
    const hal_sockaddr second_address = second.Address();
    hal_log_set_stream(log.get(), stream.get());
    const int refusing_socket = SetEndpointAndFindSocket(log.get(), &refusing, 0);
    ASSERT_GE(refusing_socket, 0);
    ASSERT_EQ(hal_log_set_sockaddr_by_endpoint(log.get(), &second_address, 1), HAL_ERROR_SUCCESS);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);
    hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_INFO);

    const std::string text = Pattern(2000);
    hal_log(log.get(), HAL_LOGLEVEL_INFO, "%s", text.c_str());
    LogMarker(log.get());

    // Each piece fails on endpoint 0; the report reaches endpoint 1 but never
    // goes back to the endpoint that failed, and the message still arrives
    // whole. The marker fails on endpoint 0 as well, hence the last report.
    const std::string report = RefusedReport(refusing_socket);
    EXPECT_EQ(second.ReceiveUntil(kMarker),
              (std::vector<std::string>{" N " + report, " I " + text.substr(0, 1455), " N " + report,
                                        text.substr(1455), " N " + report}));
    const std::string stream_text = stream.Text();
    // The line is 5 bytes of "Info ", 2000 of text and a line feed. Behind it come two reports,
    // one for each piece; the marker's report is missing here because LogMarker silences the
    // stream first.
    EXPECT_EQ(stream_text.substr(0, 5 + 2000 + 1), "Info " + text + "\n");
    EXPECT_EQ(stream_text.substr(5 + 2000 + 1),
              "Notice " + report + "\nNotice " + report + "\n");
    // Unlike a number that is no socket, a refused send leaves the address in place, and later
    // messages try it again.
    EXPECT_TRUE(hal_sockaddr_equal(hal_log_sockaddr(log.get()), &refusing));
}

TEST(LogNetworkFailure, LoneEndpointOneGivesUpTheRestOfTheMessage)
{
    const struct {
        uint32_t endpoint;
        size_t reports;
    } cases[] = {
        {0, 2},  // a lone endpoint 0 keeps trying every piece
        {1, 1},  // a lone endpoint 1 stops at the first failure
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        Logger log = NewQuietLogger();
        ASSERT_NE(log, nullptr);
        MemoryStream stream;
        const hal_sockaddr refusing = RefusingAddress();
        hal_log_set_stream(log.get(), stream.get());
        const int refusing_socket = SetEndpointAndFindSocket(log.get(), &refusing, c.endpoint);
        ASSERT_GE(refusing_socket, 0);
        hal_log_set_threshold(log.get(), HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);
        // Both the message and the reports are logged as Notice, so this threshold lets them all
        // through to the stream.
        hal_log_set_threshold(log.get(), HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_NOTICE);

        hal_log(log.get(), HAL_LOGLEVEL_NOTICE, "%s", Pattern(2000).c_str());

        // 2000 bytes are two pieces, so endpoint 0 fails twice and endpoint 1 once. The message
        // comes first, as the stream is written before the network.
        std::string expected = "Notice " + Pattern(2000) + "\n";
        for (size_t i = 0; i < c.reports; ++i)
            expected += "Notice " + RefusedReport(refusing_socket) + "\n";
        EXPECT_EQ(stream.Text(), expected);
    }
}

// ---------------------------------------------------------------------------
// System log, received on a datagram socket bound in place of /dev/log inside
// a mount namespace of a child process.

struct SyslogRecord {
    // The number from the angle brackets, facility and severity in one; -2 when the datagram did
    // not have the expected form.
    int priority;
    std::string text;
};

using SyslogScenario = std::function<void(hal_logger* log, const std::function<void()>& collect)>;

bool WriteAll(int fd, const void* data, size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    // A write to a pipe may take only part of the data, so it goes on from where the last one
    // stopped; zero or an error ends it with false.
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Frames on the pipe: int32 priority (-1: the reason the child could not set
// up), uint32 length, bytes.
void SendFrame(int fd, int32_t priority, const std::string& bytes)
{
    // Numbers go out in the machine's own byte order, which is enough as both ends of the pipe are
    // the same program.
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    WriteAll(fd, &priority, sizeof priority);
    WriteAll(fd, &length, sizeof length);
    WriteAll(fd, bytes.data(), bytes.size());
}

[[noreturn]] void RunSyslogChild(int pipe_fd, const SyslogScenario& scenario)
{
    // Ends the child with status 0 on purpose: a step that is not permitted here should skip the
    // test with a reason, while another status is treated as a failure. _exit keeps the child from
    // returning into the test runner and from running the parent's exit handlers.
    const auto give_up = [pipe_fd](const char* step) {
        SendFrame(pipe_fd, -1, std::string(step) + ": " + strerror(errno));
        _exit(0);
    };
    // Needs a privilege that an ordinary user lacks, so this is the step most likely to end in a
    // skip.
    if (unshare(CLONE_NEWNS) != 0)
        give_up("unshare(CLONE_NEWNS)");
    // Must come before the mount on /dev: with shared mounts the new file system could spread to
    // the parent's namespace and cover its /dev too.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        give_up("making mounts private");
    // An empty file system in place of /dev leaves the name /dev/log free to bind. The other
    // devices are hidden as well, for this child only.
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0)
        give_up("mounting tmpfs on /dev");
    const int sink = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    if (sink < 0 || bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        give_up("binding /dev/log");
    // A connection inherited from the parent would still lead to the real log.
    closelog();

    std::vector<std::string> received;
    // Takes everything queued and stops without waiting once the socket is empty. Scenarios call
    // it after their messages because sender and receiver are one thread: with a full queue,
    // syslog could wait for a reader that has no chance to run.
    const auto collect = [sink, &received] {
        char buffer[65536];
        ssize_t got;
        while ((got = recv(sink, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
            received.emplace_back(buffer, static_cast<size_t>(got));
    };
    hal_logger* log = hal_log_new();
    hal_log_set_all_timestamping(log, 0);
    hal_log_set_threshold(log, HAL_LOG_DEST_SYSLOG, 0xFFFFFFFF);
    scenario(log, collect);
    collect();
    // The frames follow after the scenario, so the logger is finished before anything goes to the
    // parent, and each carries priority 0 to tell it from a reason.
    for (const std::string& datagram : received)
        SendFrame(pipe_fd, 0, datagram);
    _exit(0);
}

// "<PRI>Mmm dd hh:mm:ss TAG: TEXT" as the C library's syslog sends it.
SyslogRecord ParseSyslogDatagram(const std::string& datagram)
{
    // What is returned if the form is wrong: the whole datagram as text, so that a failed
    // comparison shows what really came.
    SyslogRecord record{-2, datagram};
    const size_t close = datagram.find('>');
    if (datagram.empty() || datagram[0] != '<' || close == std::string::npos)
        return record;
    record.priority = atoi(datagram.c_str() + 1);
    // The search starts behind the time, whose 15 characters and one blank make the 16, and the
    // next colon with a blank ends the tag. In "<12>Jan  1 00:00:00 tag: text" the priority is 12,
    // that is LOG_USER 8 and LOG_WARNING 4, and the text is "text".
    const size_t text = datagram.find(": ", close + 1 + 16);
    if (text != std::string::npos)
        record.text = datagram.substr(text + 2);
    return record;
}

// Runs the scenario in the child; false with the reason when the namespace
// cannot be made here.
bool RunInSyslogNamespace(const SyslogScenario& scenario, std::vector<SyslogRecord>* records, std::string* reason)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *reason = "pipe";
        return false;
    }
    // Flushes every output stream, so the child does not start with a copy of text the parent has
    // yet to print.
    fflush(nullptr);
    const pid_t child = ruvi_test::ForkEndingWithThread();
    if (child == 0) {
        close(fds[0]);
        RunSyslogChild(fds[1], scenario);
    }
    // The parent's write end has to go, or the reads below would wait for ever after the child is
    // gone instead of meeting the end of the pipe.
    close(fds[1]);
    bool ok = child > 0;
    for (;;) {
        int32_t priority = 0;
        uint32_t length = 0;
        if (read(fds[0], &priority, sizeof priority) != sizeof priority
            || read(fds[0], &length, sizeof length) != sizeof length)
            break;
        std::string bytes(length, '\0');
        size_t have = 0;
        // A long text may come through the pipe in several parts, so reading goes on until the
        // announced length is there or the pipe ends.
        while (have < length) {
            const ssize_t got = read(fds[0], &bytes[have], length - have);
            if (got <= 0)
                break;
            have += static_cast<size_t>(got);
        }
        // The child could not set up its namespace: its reason is kept for the skip message, and
        // the loop goes on to the end of the pipe.
        if (priority == -1) {
            *reason = bytes;
            ok = false;
        } else {
            records->push_back(ParseSyslogDatagram(bytes));
        }
    }
    close(fds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    // Looked at only when no reason was sent. A child that was killed or ended with another status
    // is a real failure, not merely a missing privilege.
    if (ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        *reason = "syslog child failed";
        ok = false;
        ADD_FAILURE() << "child status " << status;
    }
    return ok;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. A lambda given to it must have no comma outside parentheses, as a list of two captures
// would, or the preprocessor splits the argument there.
#define RUN_IN_SYSLOG_NAMESPACE(scenario, records)                                 \
    do {                                                                           \
        std::string reason;                                                        \
        if (!RunInSyslogNamespace((scenario), (records), &reason))                 \
            GTEST_SKIP() << "no private /dev/log for the system log: " << reason;  \
    } while (0)

TEST(LogSyslog, LevelsMapToPriorities)
{
    // Critical to Debug have a severity of their own. None, Verbose, Undef and anything beyond go
    // out as LOG_ERR.
    const struct {
        hal_loglevel level;
        int severity;
    } cases[] = {
        {HAL_LOGLEVEL_NONE, LOG_ERR},     {HAL_LOGLEVEL_CRITICAL, LOG_CRIT}, {HAL_LOGLEVEL_ERROR, LOG_ERR},
        {HAL_LOGLEVEL_WARNING, LOG_WARNING}, {HAL_LOGLEVEL_NOTICE, LOG_NOTICE}, {HAL_LOGLEVEL_INFO, LOG_INFO},
        {HAL_LOGLEVEL_DEBUG, LOG_DEBUG},  {HAL_LOGLEVEL_VERBOSE, LOG_ERR},  {HAL_LOGLEVEL_UNDEF, LOG_ERR},
        {1000, LOG_ERR},
    };
    std::vector<SyslogRecord> records;
    RUN_IN_SYSLOG_NAMESPACE(
        [&cases](hal_logger* log, const std::function<void()>& collect) {
            for (const auto& c : cases) {
                hal_log(log, c.level, "level %u", c.level);
                collect();
            }
        },
        &records);
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].level);
        // A priority holds the severity in its low 3 bits and the facility above them. LOG_FAC
        // shifts the facility down, while LOG_USER is defined in its shifted place, hence the
        // shift back by 3.
        EXPECT_EQ(LOG_PRI(records[i].priority), cases[i].severity);
        EXPECT_EQ(LOG_FAC(records[i].priority) << 3, LOG_USER);
        EXPECT_EQ(records[i].text, "level " + std::to_string(cases[i].level));
    }
}

TEST(LogSyslog, PercentSignsArriveUnchangedAndNoTimestampIsAdded)
{
    std::vector<SyslogRecord> records;
    RUN_IN_SYSLOG_NAMESPACE(
        [](hal_logger* log, const std::function<void()>& collect) {
            // Stamping is on for all destinations here, yet the texts below must have none added:
            // the C library's syslog puts its own time in front.
            hal_log_set_all_timestamping(log, 1);
            // The text must reach syslog as an argument and not as the format, or the %s and %n in
            // it would be taken as conversions with nothing behind them.
            hal_log_str(log, HAL_LOGLEVEL_WARNING, "100% sure: %s %n %d");
            collect();
            hal_log(log, HAL_LOGLEVEL_INFO, "%s", "50%% %x");
            collect();
        },
        &records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].priority, LOG_USER | LOG_WARNING);
    EXPECT_EQ(records[0].text, "100% sure: %s %n %d");
    EXPECT_EQ(records[1].priority, LOG_USER | LOG_INFO);
    EXPECT_EQ(records[1].text, "50%% %x");
}

TEST(LogSyslog, GetsTheOriginalTextAfterANetworkFailureReport)
{
    std::vector<SyslogRecord> records;
    const std::string text = Pattern(3000);
    RUN_IN_SYSLOG_NAMESPACE(
        [&text](hal_logger* log, const std::function<void()>& collect) {
            const hal_sockaddr refusing = RefusingAddress();
            hal_log_set_sockaddr(log, &refusing);
            hal_log_set_threshold(log, HAL_LOG_DEST_NETWORK, HAL_LOGLEVEL_INFO);
            hal_log_set_threshold(log, HAL_LOG_DEST_SYSLOG, HAL_LOGLEVEL_INFO);
            // The system log comes after the network, so the reports of the failed pieces are
            // logged in the middle of handling this message. Its text and level have to survive
            // that and still be there when its own turn comes.
            hal_log(log, HAL_LOGLEVEL_INFO, "%s", text.c_str());
            collect();
        },
        &records);
    // One report per piece (three pieces), then the message itself.
    ASSERT_EQ(records.size(), 4u);
    // A pattern because the socket's number is known in the child only; the rest of the report is
    // fixed.
    const std::regex report(R"(hal_log: network logging to 127\.255\.255\.255:9 \(len=16\) \(fd \d+\) failed: ACCES \(16\))");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].priority, LOG_USER | LOG_NOTICE);
        EXPECT_TRUE(std::regex_match(records[i].text, report)) << records[i].text;
    }
    EXPECT_EQ(records[3].priority, LOG_USER | LOG_INFO);
    // 3000 bytes make three network pieces of 1455, 1458 and 87 bytes of text, but the system log
    // gets the message in one.
    EXPECT_EQ(records[3].text, text);
}

}  // namespace
