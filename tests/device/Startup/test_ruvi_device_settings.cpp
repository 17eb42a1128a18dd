// The daemon's settings file and command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuviDeviceSettings.h"
#include "child_lifetime.h"

namespace {

// Checks how the daemon's settings are filled from a file and from the command line. Each test
// puts its text into a file through Write, hands the path to LoadRuviDeviceSettings or
// ParseRuviDeviceCommandLine, and compares the filled settings or the error text. The file lives
// in a temporary directory made before each test and removed after it, so no test sees another's
// file.
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = ruvi_test::MakeTempDir("ruvidevice-settings-");
        // A fatal failure here keeps the test body from running; with an empty m_dir, Write would
        // aim at the root directory.
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { ruvi_test::RemoveTempDir(m_dir); }

    std::string Write(const std::string& text)
    {
        const std::string path = m_dir + "/RuviDevice.conf";
        // The unnamed stream is closed at the end of this statement, so the text is on file before
        // the path is returned. Opening truncates, so a second call in one test replaces the first
        // text.
        std::ofstream(path) << text;
        return path;
    }

    std::string m_dir;
};

TEST_F(SettingsFile, ReadsEveryKindOfValueOverTheDefaults)
{
    // Besides the values, the text mixes layouts: a comment line, a blank line, a comment after a
    // value, "=" with and without spaces, and two spaces inside a command, which must still split
    // into three words.
    const std::string path = Write("# comment\n\n"
                                   "settle_ms = 250   # short\n"
                                   "mdnsd_start_command = /x/svc  -u /service/mdnsd\n"
                                   "watchdog_device=/x/wd\n"
                                   "machine_restart = no\n"
                                   "digest_password_group =\n"
                                   "restart_routing_command = /x/svc -k /service/ruvi/\n"
                                   "lldpd_socket = /run/lldpd.socket\n");
    RuviDeviceSettings settings;
    std::string error;
    ASSERT_TRUE(LoadRuviDeviceSettings(path, settings, error)) << error;
    EXPECT_EQ(250u, settings.settleMs);
    EXPECT_EQ((std::vector<std::string>{"/x/svc", "-u", "/service/mdnsd"}), settings.mdnsStartCommand);
    EXPECT_EQ("/x/wd", settings.watchdogDevice);
    EXPECT_FALSE(settings.machineRestart);
    // An empty value is accepted for this key, while rpm_command and lldpd_socket refuse one.
    EXPECT_EQ("", settings.ruvi.digestPasswordGroup);
    EXPECT_EQ((std::vector<std::string>{"/x/svc", "-k", "/service/ruvi/"}), settings.ruvi.restartRoutingServiceCommand);
    EXPECT_EQ("/run/lldpd.socket", settings.neighborDiscovery.socketPath);
    // Untouched keys keep the appliance's values.
    EXPECT_EQ("/etc/ruvi/factory-default-psk", settings.factoryPskFile);
    EXPECT_EQ("/usr/bin/RuviDeviceUpdater", settings.firmware.updaterPath);
    // The appliance's lldpd is not Debian's.
    EXPECT_EQ("/usr/local/var/run/lldpd.socket", RuviDeviceSettings().neighborDiscovery.socketPath);
}

TEST_F(SettingsFile, RefusesWhatItDoesNotUnderstandAndChangesNothing)
{
    struct Case
    {
        std::string text;
        // Searched for within the error, so what precedes the line number is not compared. Lines
        // count from 1.
        const char* reason;
    };
    // 99999999999 exceeds 4294967295, the largest 32-bit unsigned value. The last path is 1 + 107
    // = 108 characters, which with its terminating null no longer fits the 108 bytes of Linux's
    // sun_path.
    const Case cases[] = {
        {"settle_ms = 1\nno_such_key = 1\n", ":2: not understood: no_such_key"},
        {"settle_ms = -5\n", ":1: not understood: settle_ms"},
        {"settle_ms = 99999999999\n", ":1: not understood: settle_ms"},
        {"machine_restart = maybe\n", ":1: not understood: machine_restart"},
        {"settle_ms\n", ":1: not understood: settle_ms"},
        {"rpm_command =\n", ":1: not understood: rpm_command"},
        // No socket could be connected to there.
        {"lldpd_socket =\n", ":1: not understood: lldpd_socket"},
        {"settle_ms = 1\nlldpd_socket = /" + std::string(107, 'l') + "\n", ":2: not understood: lldpd_socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RuviDeviceSettings settings;
        std::string error;
        EXPECT_FALSE(LoadRuviDeviceSettings(Write(c.text), settings, error));
        EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
        // 20000 is the default. Where a valid "settle_ms = 1" precedes the bad line, a loader that
        // applied lines as it read them would leave 1 here.
        EXPECT_EQ(20000u, settings.settleMs);
    }
    RuviDeviceSettings settings;
    std::string error;
    EXPECT_FALSE(LoadRuviDeviceSettings(m_dir + "/missing.conf", settings, error));
    EXPECT_NE(std::string::npos, error.find("cannot read")) << error;
}

TEST_F(SettingsFile, TheCommandLineNamesTheStoreOverTheSettingsFile)
{
    const std::string path = Write("configuration_file = /x/from-settings.ini\nsettle_ms = 7\n");
    struct Case
    {
        std::vector<std::string> arguments;
        bool valid;
        std::string store;
    };
    // A store named as an argument wins whether it stands before or after --settings. Refused are
    // an option without its path, an unknown option, two stores and an unreadable settings file.
    const Case cases[] = {
        {{"RuviDevice", "--settings", path}, true, "/x/from-settings.ini"},
        {{"RuviDevice", "--settings", path, "/y/OcfConfig.ini"}, true, "/y/OcfConfig.ini"},
        {{"RuviDevice", "/y/OcfConfig.ini", "--settings", path}, true, "/y/OcfConfig.ini"},
        {{"RuviDevice", "--settings"}, false, ""},
        {{"RuviDevice", "--verbose"}, false, ""},
        {{"RuviDevice", "a.ini", "b.ini"}, false, ""},
        {{"RuviDevice", "--settings", m_dir + "/missing.conf"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "");
        RuviDeviceSettings settings;
        std::string error;
        EXPECT_EQ(c.valid, ParseRuviDeviceCommandLine(c.arguments, settings, error)) << error;
        if (c.valid) {
            EXPECT_EQ(c.store, settings.configurationFile);
            // The 7 shows that the settings file was still read when an argument replaced its
            // store.
            EXPECT_EQ(7u, settings.settleMs);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
