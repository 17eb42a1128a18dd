// The readers of rpm's output, shared by the firmware manager and the
// updater: which package names may reach rpm, the installed version in a
// query line, and a component's version in it.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "RpmOutput.h"

namespace {

// A name must begin with a letter or a digit. That keeps out "-q" and "--eval=...", which rpm
// would take for options.
TEST(RpmOutput, PackageNamesThatMayReachRpm)
{
    // 254 characters is the longest name accepted. The length 3 given for "a\0b" keeps the zero
    // byte inside the string; without it the name would end at "a" and be valid.
    const std::pair<std::string, bool> cases[] = {
        {"ruvi", true},          {"daemontools", true},       {"lib_x.y+z-2", true},   {"9base", true},
        {"", false},             {"-q", false},               {"--eval=%(id)", false}, {".hidden", false},
        {"_x", false},           {"a b", false},              {"a/b", false},          {"a%{NAME}", false},
        {"a;b", false},          {"ruvi\n", false},           {std::string(254, 'a'), true},
        {std::string(255, 'a'), false}, {std::string("a\0b", 3), false}, {"caf\xc3\xa9", false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(valid, RpmOutput::IsValidPackageName(name)) << name;
    }
}

// The name is removed from the front, which gives rest. The version is rest without its dash and
// without the part from the last dot on: "-4.40.4005-1.el5.noarch" gives "4.40.4005-1.el5".
TEST(RpmOutput, InstalledVersionFromAQueryLine)
{
    using Result = RpmOutput::InstalledVersionResult;
    struct Case
    {
        std::string name;
        std::string line;
        Result result;
        std::string version;
        std::string rest;
    };
    // kOk does not promise a version: "ruvi-.i686" gives kOk with an empty one, so callers must
    // check for that.
    const Case cases[] = {
        {"ruvi", "ruvi-4.40.4005-1.i686", Result::kOk, "4.40.4005-1", "-4.40.4005-1.i686"},
        {"ruvi", "ruvi-4.40.4005-1.el5.noarch", Result::kOk, "4.40.4005-1.el5", "-4.40.4005-1.el5.noarch"},
        {"daemontools", "daemontools-0.76-1.i686", Result::kOk, "0.76-1", "-0.76-1.i686"},
        {"ruvi", "package ruvi is not installed", Result::kNotInstalled, "", ""},
        {"ruvi", "", Result::kNotInstalled, "", ""},
        {"ruvi", "ruvi", Result::kNoDash, "", ""},
        {"ruvi", "ruvi_4.0-1.i686", Result::kNoDash, "", "_4.0-1.i686"},
        {"ruvi", "ruvi-1-1", Result::kNoArchitecture, "", "-1-1"},
        {"ruvi", "ruvi-.i686", Result::kOk, "", "-.i686"},
        {"ruvi", "ruvi-", Result::kNoArchitecture, "", "-"},
    };
    for (const Case& check : cases) {
        // Both outputs start as "old", so a case expecting "" proves that they are cleared on
        // failure too.
        std::string version = "old";
        std::string rest = "old";
        EXPECT_EQ(check.result, RpmOutput::ExtractInstalledVersion(check.name, check.line, version, rest))
            << check.line;
        EXPECT_EQ(check.version, version) << check.line;
        EXPECT_EQ(check.rest, rest) << check.line;
    }
}

TEST(RpmOutput, ComponentVersionsAreThreeNumbersAndARelease)
{
    struct Case
    {
        std::string text;
        bool parsed;
        int fields;
        uint32_t major, minor, build;
    };
    // Three numbers alone are not enough, a dash must follow: "4.40.4005" reads 3 fields and still
    // fails. 4294967295 is the largest number that fits 32 bits; one more stops the reading at
    // field 0.
    const Case cases[] = {
        {"4.40.4005-1", true, 3, 4, 40, 4005},
        {"0.0.0-", true, 3, 0, 0, 0},
        {"4294967295.1.2-3", true, 3, 4294967295u, 1, 2},
        {"0.76-1", false, 2, 0, 0, 0},
        {"4.40.4005", false, 3, 0, 0, 0},
        {"4.40.4005.1-1", false, 3, 0, 0, 0},
        {"4294967296.1.2-3", false, 0, 0, 0, 0},
        {"a.b.c-1", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"1..2-1", false, 1, 0, 0, 0},
    };
    for (const Case& check : cases) {
        uint32_t major = 0;
        uint32_t minor = 0;
        uint32_t build = 0;
        // Starts at -1, so the count must be written even when nothing could be read.
        int fields = -1;
        EXPECT_EQ(check.parsed, RpmOutput::ParseComponentVersion(check.text, major, minor, build, fields))
            << check.text;
        EXPECT_EQ(check.fields, fields) << check.text;
        // The numbers are compared only on success; what they hold after a failure is not fixed
        // here.
        if (check.parsed) {
            EXPECT_EQ(check.major, major);
            EXPECT_EQ(check.minor, minor);
            EXPECT_EQ(check.build, build);
        }
    }
}

}  // namespace
