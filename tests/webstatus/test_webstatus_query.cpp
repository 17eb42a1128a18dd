/*
 * Checks the query helpers with tables of input and expected result, one assertion per row, so a
 * failing row prints its input and the remaining rows still run. Splitting, taking a value and
 * decoding are tested apart from the three validity checks. The host check refuses text that still
 * holds percent escapes, so a value has to be decoded before it is checked.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webstatus_query.h"

namespace {

using webstatus::DecodeURIComponent;
using webstatus::IsValidDiagnosticsHost;
using webstatus::IsValidHttpHost;
using webstatus::IsValidZoneName;
using webstatus::ParameterValue;
using webstatus::SplitQuery;

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(WebstatusPercentDecoding, DecodesOnlyPercentWithTwoHexDigits)
{
    // In "%%41" the first percent is followed by "%4", which is not two hex digits, so it stays
    // and the next three characters become "A". The NUL row builds its string by count, because a
    // "\0" literal would convert to an empty string.
    const TextCase cases[] = {
        {"", ""},
        {"10.0.0.1%20x", "10.0.0.1 x"},
        {"a%2Fb", "a/b"},
        {"a%2fb", "a/b"},
        {"fe80%3A%3A1", "fe80::1"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"a+b", "a+b"},
        {"%00", std::string(1, '\0')},
        {"%C3%A9", "\xC3\xA9"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(DecodeURIComponent(c.input), c.expected) << c.input;
    }
}

TEST(WebstatusQueryParameters, SplitAtEveryAmpersandKeepingEmptyOnes)
{
    // Empty text gives one empty parameter, not an empty list.
    EXPECT_EQ(SplitQuery(""), std::vector<std::string>{""});
    EXPECT_EQ(SplitQuery("cmd=Ping&host=10.0.0.1"), (std::vector<std::string>{"cmd=Ping", "host=10.0.0.1"}));
    EXPECT_EQ(SplitQuery("a&&b&"), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(WebstatusQueryParameters, ValueIsTheTextAfterTheFirstEqualsOrTheWholeParameter)
{
    // Only the first equals sign separates, so "text=a=b" gives "a=b".
    const TextCase cases[] = {
        {"host=10.0.0.1", "10.0.0.1"},
        {"text=a=b", "a=b"},
        {"host=", ""},
        {"novalue", "novalue"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(ParameterValue(c.input), c.expected) << c.input;
    }
}

struct ValidityCase {
    std::string text;
    bool valid;
};

TEST(WebstatusDiagnosticsHost, AllowsNamesAndAddressesOnly)
{
    // 255 characters pass and 256 do not. A leading dash is refused because a command line program
    // could take the host for an option. The explicit length 3 keeps the text after the NUL in the
    // string.
    const ValidityCase cases[] = {
        {"10.0.0.1", true},
        {"fe80::1", true},
        {"amp-rack-a.sub1.parent.tamor.velin", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"", false},
        {"-c", false},
        {"-fhost", false},
        {"a/b", false},
        {"fe80%3A%3A1", false},
        {"127.0.0.1;touch /tmp/x", false},
        {"host name", false},
        {"a_b", false},
        {"$(id)", false},
        {std::string("a\0b", 3), false},
        {"caf\xC3\xA9", false},
    };
    for (const ValidityCase& c : cases) {
        EXPECT_EQ(IsValidDiagnosticsHost(c.text), c.valid) << c.text;
    }
}

TEST(WebstatusHttpHost, AllowsNameAddressOrBracketedIpv6WithOptionalPort)
{
    // A bare "fd00::2" is refused: an IPv6 address needs brackets to keep its colons apart from
    // the one before the port. A line break would end the header line that the host is written
    // into.
    const ValidityCase cases[] = {
        {"tamor-a", true},
        {"192.168.10.2", true},
        {"192.168.10.2:8080", true},
        {"[fd00:10::2]", true},
        {"[fd00:10::2]:80", true},
        {"[::ffff:192.168.10.2]", true},
        {"host:65535", true},
        {"host:65536", false},
        {"host:", false},
        {"host:8o", false},
        {"host:123456", false},
        {"", false},
        {":80", false},
        {"[]", false},
        {"[fd00::2", false},
        {"[fd00::2]x", false},
        {"[fd00::g]", false},
        {"evil.example/path", false},
        {"user@host", false},
        {"host\r\nSet-Cookie: a=b", false},
        {"host\n", false},
        {"a b", false},
        {"fd00::2", false},
    };
    for (const ValidityCase& c : cases) {
        EXPECT_EQ(IsValidHttpHost(c.text), c.valid) << c.text;
    }
}

TEST(WebstatusZoneName, AllowsDomainCharactersAndNoLeadingDash)
{
    // Unlike a diagnostics host, a zone name may hold an underscore, even as its first character.
    const ValidityCase cases[] = {
        {"sub1.parent.tamor.velin", true},
        {"_x-y.z", true},
        {"", false},
        {"-opt", false},
        {"\"sub1.parent.tamor.velin\"", false},
        {"a;b", false},
        {"a/b", false},
        {std::string(256, 'z'), false},
    };
    for (const ValidityCase& c : cases) {
        EXPECT_EQ(IsValidZoneName(c.text), c.valid) << c.text;
    }
}

}  // namespace
