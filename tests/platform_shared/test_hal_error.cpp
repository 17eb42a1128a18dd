/*
 * Pins how errno values become hal_error codes and how codes become names, descriptions and
 * messages. Two parameterized suites walk tables of rows; the plain tests cover the end of the
 * code range, the message format and the lookups that read errno. Those lookups see whatever errno
 * holds at the moment of the call, so a test must make them before another call can overwrite it.
 */
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

#include <gtest/gtest.h>

#include "hal_error.h"

namespace {

// Named by the constant: two constants may share a number (EWOULDBLOCK is
// EAGAIN on Linux), and each row must still have a test name of its own.
struct SystemErrorCase {
    const char* name;
    int system_error;
    hal_error expected;
};

// GoogleTest calls this to show a row; without it the struct would be printed as raw bytes.
void PrintTo(const SystemErrorCase& c, std::ostream* os) { *os << c.name; }

class SystemErrorMapping : public testing::TestWithParam<SystemErrorCase> {};

TEST_P(SystemErrorMapping, MapsThroughPosixTable)
{
    EXPECT_EQ(hal_error_from_system_error(GetParam().system_error), GetParam().expected);
}

// The would-block numbers map to the same code as ETIMEDOUT, so after the mapping a caller cannot
// tell a non-blocking call with nothing to do from a real time-out.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemErrorMapping,
    testing::Values(SystemErrorCase{"0", 0, HAL_ERROR_SUCCESS},
                    SystemErrorCase{"EINVAL", EINVAL, HAL_ERROR_INVALIDPARAMETER},
                    SystemErrorCase{"ENOMEM", ENOMEM, HAL_ERROR_NOMEMORY},
                    SystemErrorCase{"EINTR", EINTR, HAL_ERROR_INTERRUPTED},
                    SystemErrorCase{"ETIMEDOUT", ETIMEDOUT, HAL_ERROR_TIMEDOUT},
                    SystemErrorCase{"EAGAIN", EAGAIN, HAL_ERROR_TIMEDOUT},
                    SystemErrorCase{"EWOULDBLOCK", EWOULDBLOCK, HAL_ERROR_TIMEDOUT},
                    SystemErrorCase{"ENOENT", ENOENT, HAL_ERROR_NOTFOUND},
                    SystemErrorCase{"ERANGE", ERANGE, HAL_ERROR_RANGE},
                    SystemErrorCase{"EACCES", EACCES, HAL_ERROR_ACCES},
                    SystemErrorCase{"EADDRINUSE", EADDRINUSE, HAL_ERROR_ADDRINUSE},
                    SystemErrorCase{"EBADF", EBADF, HAL_ERROR_BADF},
                    SystemErrorCase{"ECONNREFUSED", ECONNREFUSED, HAL_ERROR_CONNREFUSED},
                    SystemErrorCase{"ECONNRESET", ECONNRESET, HAL_ERROR_CONNRESET},
                    SystemErrorCase{"EMSGSIZE", EMSGSIZE, HAL_ERROR_MSGSIZE},
                    SystemErrorCase{"ENOBUFS", ENOBUFS, HAL_ERROR_NOBUFS},
                    SystemErrorCase{"ENODATA", ENODATA, HAL_ERROR_NODATA},
                    SystemErrorCase{"ENOTCONN", ENOTCONN, HAL_ERROR_NOTCONN},
                    SystemErrorCase{"ENOTSOCK", ENOTSOCK, HAL_ERROR_NOTSOCK},
                    SystemErrorCase{"ESOCKTNOSUPPORT", ESOCKTNOSUPPORT, HAL_ERROR_SOCKTNOSUPPORT},
                    // Unlisted numbers fall back to SYSTEM.
                    SystemErrorCase{"EPERM", EPERM, HAL_ERROR_SYSTEM},
                    SystemErrorCase{"EEXIST", EEXIST, HAL_ERROR_SYSTEM},
                    SystemErrorCase{"123456", 123456, HAL_ERROR_SYSTEM}));

struct NameCase {
    hal_error code;
    const char* name;
    const char* description;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The instances run under the suite name Table/ErrorNames, so the plain TEST further down can use
// ErrorNames without two fixture classes meeting in one suite.
class ErrorNames : public testing::TestWithParam<NameCase> {};

TEST_P(ErrorNames, NameAndDescriptionComeFromTable)
{
    EXPECT_STREQ(hal_error_get_name(GetParam().code), GetParam().name);
    EXPECT_STREQ(hal_error_get_description(GetParam().code), GetParam().description);
}

// The codes are written as numbers, so renumbering the constants would show here. The texts are
// compared byte for byte, and the double space in the text of code 46 is part of what is expected.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorNames,
    testing::Values(NameCase{0, "SUCCESS", "success"}, NameCase{3, "INVALIDPARAMETER", "invalid parameter"},
                    NameCase{11, "NOTFOUND", "object or item not found"},
                    NameCase{46, "SOCKTNOSUPPORT", "socket type not  supported"},
                    NameCase{47, "TRYAGAIN", "try again"}));

TEST(ErrorNames, EveryCodeUpTo47HasNameAndNothingBeyond)
{
    // The loop runs up to HAL_ERROR_COUNT while the checks after it use the literal 48, so the
    // count and the table end are pinned from both sides: a new code 48 would fail the null
    // checks.
    for (hal_error code = 0; code < HAL_ERROR_COUNT; ++code) {
        EXPECT_NE(hal_error_get_name(code), nullptr) << code;
        EXPECT_NE(hal_error_get_description(code), nullptr) << code;
    }
    EXPECT_EQ(hal_error_get_name(48), nullptr);
    EXPECT_EQ(hal_error_get_description(48), nullptr);
}

TEST(ErrorMessage, FormatsCodeWithDescriptionAndName)
{
    char buffer[HAL_ERROR_MESSAGE_SIZE];
    // Success gives the bare description. Other codes add the number in four hex digits and the
    // name, 11 becoming 0x000b. The unknown 48 keeps the frame, with description and name left
    // empty.
    EXPECT_STREQ(hal_error_message(0, buffer), "success");
    EXPECT_STREQ(hal_error_message(11, buffer), "object or item not found: (0x000b=NOTFOUND)");
    EXPECT_STREQ(hal_error_message(46, buffer), "socket type not  supported: (0x002e=SOCKTNOSUPPORT)");
    EXPECT_STREQ(hal_error_message(48, buffer), ": (0x0030=)");
}

TEST(ErrorMessage, SystemCodeNamesTheLiveErrno)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(1);  // nothing listens on port 1
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_EQ(rc, -1);
    char buffer[HAL_ERROR_MESSAGE_SIZE];
    // Must come before close, which may change errno: the message for HAL_ERROR_SYSTEM is built
    // from the live value. ECONNREFUSED is 111 on Linux, hence 0x006f in the expected text.
    hal_error_message(HAL_ERROR_SYSTEM, buffer);
    close(fd);
    EXPECT_EQ(std::string(buffer), std::string("System error: ") + std::strerror(ECONNREFUSED) + ": (0x006f)");
}

TEST(ErrorLast, FollowsErrno)
{
    // The first lookup must not clear errno, because the second one still has to find ECONNRESET
    // there.
    errno = ECONNRESET;
    EXPECT_EQ(hal_system_error_get_last(), ECONNRESET);
    EXPECT_EQ(hal_error_get_last(), HAL_ERROR_CONNRESET);
    EXPECT_STREQ(hal_system_error_get_description(ENOENT), std::strerror(ENOENT));
}

}  // namespace
