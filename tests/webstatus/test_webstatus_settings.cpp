/*
 * Checks how LoadSettingsFromEnvironment fills the settings from environment variables, and how
 * JoinPath puts a directory and a file name together. The environment is shared by the whole
 * process, so the fixture clears the variables before and after each test, and the loops clear
 * each one before they go on to the next. A bad value makes the load fail as a whole instead of
 * falling back to the default.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "webstatus_settings.h"

namespace {

using webstatus::WebStatusSettings;

// A variable that the loader reads has to be listed here, or a value from the developer's shell
// would reach the tests.
const char* const kVariables[] = {
    "WEBSTATUS_SCRIPTS_DIR", "WEBSTATUS_RESOURCES_DIR",     "WEBSTATUS_COPY_CONFIG",
    "WEBSTATUS_NAMED_CONF",  "WEBSTATUS_DATE",              "WEBSTATUS_PING",
    "WEBSTATUS_TRACEPATH",   "WEBSTATUS_DIG",               "WEBSTATUS_SCRIPT_TIME_LIMIT",
    "WEBSTATUS_DIAGNOSTICS_TIME_LIMIT",
};

class WebstatusSettingsFromEnvironment : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* variable : kVariables) {
            unsetenv(variable);
        }
    }
    // Clearing is all that is needed on both sides, so the same loop also removes what a test has
    // set, even after a failed assertion.
    void TearDown() override { SetUp(); }
};

TEST_F(WebstatusSettingsFromEnvironment, DefaultToTheAppliancesPaths)
{
    WebStatusSettings settings;
    ASSERT_TRUE(webstatus::LoadSettingsFromEnvironment(&settings));
    EXPECT_EQ(settings.scripts_dir, "/usr/share/tamor/scripts/");
    EXPECT_EQ(settings.resources_dir, "/usr/share/tamor/resources/");
    EXPECT_EQ(settings.copy_config_script, "/usr/share/tamor/copy_config.sh");
    EXPECT_EQ(settings.named_conf, "/var/ruvi/named/named.conf");
    EXPECT_EQ(settings.diagnostics_account, "nobody");
    // The limits are only required to be positive, so their defaults can change without touching
    // this test.
    EXPECT_GT(settings.script_time_limit_seconds, 0);
    EXPECT_GT(settings.diagnostics_time_limit_seconds, 0);
}

TEST_F(WebstatusSettingsFromEnvironment, VariablesMoveEveryPath)
{
    // Each variable is paired with a pointer to the member it sets, so one loop can check them all
    // and a mix-up of two members shows.
    const std::pair<const char*, std::string WebStatusSettings::*> cases[] = {
        {"WEBSTATUS_SCRIPTS_DIR", &WebStatusSettings::scripts_dir},
        {"WEBSTATUS_RESOURCES_DIR", &WebStatusSettings::resources_dir},
        {"WEBSTATUS_COPY_CONFIG", &WebStatusSettings::copy_config_script},
        {"WEBSTATUS_NAMED_CONF", &WebStatusSettings::named_conf},
        {"WEBSTATUS_DATE", &WebStatusSettings::date_program},
        {"WEBSTATUS_PING", &WebStatusSettings::ping_program},
        {"WEBSTATUS_TRACEPATH", &WebStatusSettings::tracepath_program},
        {"WEBSTATUS_DIG", &WebStatusSettings::dig_program},
    };
    for (const auto& [variable, member] : cases) {
        setenv(variable, "/opt/test/value", 1);
        // A fresh object for each variable keeps an earlier value from satisfying the check.
        WebStatusSettings settings;
        ASSERT_TRUE(webstatus::LoadSettingsFromEnvironment(&settings)) << variable;
        EXPECT_EQ(settings.*member, "/opt/test/value") << variable;
        // Set but empty is an error, unlike not set, which gives the default.
        setenv(variable, "", 1);
        EXPECT_FALSE(webstatus::LoadSettingsFromEnvironment(&settings)) << variable << " empty";
        // The variable is still empty here, so leaving it set would make the next round's load
        // fail.
        unsetenv(variable);
    }
}

TEST_F(WebstatusSettingsFromEnvironment, TimeLimitsMustBeWholeSecondsInRange)
{
    // The range is 1 to 3600, both included. nullopt marks values that must be refused, among them
    // "10s" for its trailing text and a 20-digit number that does not fit a 64-bit integer.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"1", 1}, {"3600", 3600}, {"30", 30}, {"0", std::nullopt}, {"-5", std::nullopt}, {"3601", std::nullopt},
        {"10s", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    // Only one limit is set at a time; the other stays unset, so a refusal can only come from the
    // value under test.
    for (const char* variable : {"WEBSTATUS_SCRIPT_TIME_LIMIT", "WEBSTATUS_DIAGNOSTICS_TIME_LIMIT"}) {
        for (const auto& [value, expected] : cases) {
            setenv(variable, value, 1);
            WebStatusSettings settings;
            EXPECT_EQ(webstatus::LoadSettingsFromEnvironment(&settings), expected.has_value()) << variable << value;
            if (expected) {
                const int seen = std::string(variable) == "WEBSTATUS_SCRIPT_TIME_LIMIT"
                                     ? settings.script_time_limit_seconds
                                     : settings.diagnostics_time_limit_seconds;
                EXPECT_EQ(seen, *expected) << variable << value;
            }
        }
        unsetenv(variable);
    }
}

TEST(WebstatusJoinPath, PutsExactlyOneSlashBetween)
{
    // The first directory ends in a slash and the second does not, yet both results have a single
    // one.
    EXPECT_EQ(webstatus::JoinPath("/usr/share/tamor/scripts/", "get-ptp-log.sh"),
              "/usr/share/tamor/scripts/get-ptp-log.sh");
    EXPECT_EQ(webstatus::JoinPath("/usr/share/tamor/resources", "template.html"),
              "/usr/share/tamor/resources/template.html");
}

}  // namespace
