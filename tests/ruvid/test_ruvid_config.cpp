// ruvid's configuration in-process: the defaults, every command-line option
// and its refusals, the settings file with its line forms and invalid lines,
// the order in which file and command line apply, the printed configuration
// and the usage text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "hal_interface.h"
#include "ruvid_config.h"
#include "test_ruvi_support.h"

namespace ruvi_test {
namespace {

// Deletes what DefaultConfig() allocates with new. The record stays behind a pointer because its
// core member points at the server and platform members of the same record, so a plain copy would
// still refer to the original.
struct config_deleter {
    void operator()(ruvid_config* config) const { delete config; }
};
using config_ptr = std::unique_ptr<ruvid_config, config_deleter>;

// Returns the baseline for both sides of a comparison. The record is allocated without an
// initialiser, so ruvid_config_init has to fill each field that Describe() reads. The check inside
// does not stop the test: if init fails, the failure is recorded and the record is still returned.
config_ptr DefaultConfig()
{
    config_ptr config(new ruvid_config);
    EXPECT_EQ(ruvid_config_init(config.get()), HAL_ERROR_SUCCESS);
    return config;
}

// Every setting of the record as text, so that two records compare with a
// readable difference.
std::string Describe(const ruvid_config& config)
{
    // The pointers core.server and core.platform are left out on purpose: they differ between any
    // two records and would make equal settings look different. A new setting has to be added
    // here, or the comparisons will not notice when an option changes it by mistake.
    std::ostringstream out;
    const ruvid_core_config& core = config.core;
    const ruvid_platform_config& platform = config.platform;
    out << "conffile=" << config.conffile << "\nlogfile=" << config.logfile << "\nloglevel=" << config.loglevel
        << "\ninterface.flags=" << core.interface.flags << "\ninterface.name=" << core.interface.name
        << "\ninterface.index=" << core.interface.index << "\nstartup=" << core.startup_filename
        << "\nrunning=" << core.running_filename << "\npersistent=" << core.persistent
        << "\npreset_limit=" << core.preset_limit
        << "\nhw_timestamping=" << platform.hw_timestamping << "\nbin=" << platform.bin_directory
        << "\nconfig=" << platform.config_directory << "\nruntime=" << platform.runtime_directory
        << "\npreset=" << platform.preset_directory << "\nfirewall=" << platform.configure_firewall << "\npassive=";
    // The flags are written as one run of digits in component order, so a single passive component
    // shows up as one 1 among zeros.
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        out << platform.passive[type];
    out << "\nserver.port=" << hal_sockaddr_port(&config.server.server_address)
        << "\nserver.address=" << hal_sockaddr_host_inet(&config.server.server_address) << "\n";
    return out.str();
}

// The result borrows the characters of args, so args must outlive it and stay unmodified. The
// program name takes slot 0, which puts args[0] at index 1; the expected bad_index values below
// count that way. No null pointer ends the array, so callers must pass its size.
std::vector<const char*> Argv(const std::vector<std::string>& args)
{
    std::vector<const char*> argv = {"ruvid"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return argv;
}

// Runs a whole command line through the parser. The pointer array lives only for this call, while
// the strings belong to the caller. Both log and bad_index may be null, as the print test passes
// them.
hal_error Apply(ruvid_config* config, const std::vector<std::string>& args, hal_logger* log, int* bad_index)
{
    std::vector<const char*> argv = Argv(args);
    return ruvid_config_apply_arguments(config, static_cast<int>(argv.size()), argv.data(), log, bad_index);
}

// A file in a folder of its own that goes away with the test.
class TempFile {
public:
    // Failures are recorded with EXPECT because the ASSERT macros return from the function and
    // cannot be used in a constructor. A test therefore goes on after a failed setup and reports
    // its own failures as well.
    explicit TempFile(const std::string& text) : dir_(ruvi_test::MakeTempDir("ruvid-config-"))
    {
        EXPECT_FALSE(dir_.empty());
        path_ = dir_ + "/ruvid.conf";
        // Without a folder the path would be "/ruvid.conf" in the root directory, so nothing is
        // opened in that case. O_EXCL makes the open fail rather than reuse a file that already
        // exists.
        int fd = dir_.empty() ? -1 : open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            // The length comes from the string and not from a terminator, so text with NUL bytes
            // reaches the file complete. A short write counts as a failure.
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(fd);
        }
    }
    ~TempFile() { ruvi_test::RemoveTempDir(dir_); }
    // A copy would remove the same folder in its destructor while the other object still uses it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// The other tests build their expected records from the same init function, so they cannot notice
// a wrong default. This test pins the values themselves.
TEST(RuvidConfigDefaults, AreTheDaemonsFactorySettings)
{
    config_ptr config = DefaultConfig();
    EXPECT_STREQ(config->conffile, "");
    EXPECT_STREQ(config->logfile, "");
    EXPECT_EQ(config->loglevel, HAL_LOGLEVEL_WARNING);
    EXPECT_EQ(config->core.interface.flags, 0u);
    // Compares addresses: core must refer to the server and platform parts of this very record.
    // Describe() does not show these two pointers, so this is where they are checked.
    EXPECT_EQ(config->core.server, &config->server);
    EXPECT_EQ(config->core.platform, &config->platform);
    EXPECT_STREQ(config->core.startup_filename, "startup.conf");
    EXPECT_STREQ(config->core.running_filename, "running.conf");
    EXPECT_EQ(config->core.persistent, 1u);
    EXPECT_EQ(hal_sockaddr_port(&config->server.server_address), 8600);
    EXPECT_EQ(hal_sockaddr_host_inet(&config->server.server_address), 0u);
    EXPECT_EQ(config->platform.hw_timestamping, 1u);
    EXPECT_STREQ(config->platform.bin_directory, "/usr/bin");
    EXPECT_STREQ(config->platform.config_directory, "/usr/share/ruvi");
    EXPECT_STREQ(config->platform.runtime_directory, "/var/ruvi");
    EXPECT_STREQ(config->platform.preset_directory, "/var/ruvi/ruvi");
    EXPECT_EQ(config->platform.configure_firewall, 1u);
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        EXPECT_EQ(config->platform.passive[type], 0u) << type;
    // A null record has to be refused with an error code instead of being written to.
    EXPECT_EQ(ruvid_config_init(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// Accepted command lines: the record afterwards is the default record with
// exactly these changes.
struct option_case {
    // Also becomes the last part of the test's name through the generator at the end of the suite,
    // so it must be unique there and hold only letters, digits and underscores.
    const char* name;
    // Options without the program name, which Argv() puts in front.
    std::vector<std::string> args;
    // Makes the intended changes on a fresh default record. Whatever it does not touch is thereby
    // expected to keep its default.
    std::function<void(ruvid_config*)> expect;
};

// GoogleTest finds this function through the parameter's type and uses it in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const option_case& c, std::ostream* os)
{
    *os << c.name;
    for (const std::string& arg : c.args)
        *os << " " << arg;
}

// Writes the name as the parser is expected to leave it. The flag is added with OR, so an index
// set earlier stays valid and both can be in force together.
void SetName(ruvid_config* config, const char* name)
{
    config->core.interface.flags |= HAL_INTERFACE_QUERY_NAME;
    snprintf(config->core.interface.name, sizeof(config->core.interface.name), "%s", name);
}

// Counterpart of SetName(): it adds its own flag and leaves the name alone, so the two can be
// called in either order.
void SetIndex(ruvid_config* config, uint32_t index)
{
    config->core.interface.flags |= HAL_INTERFACE_QUERY_INDEX;
    config->core.interface.index = index;
}

// The longest interface name that is accepted. The invalid cases append one more character, and
// the resulting 63 are refused.
const std::string k62(62, 'n');
// The longest directory path that is accepted; the DirectoryTooLong case adds one character to
// reach 1024.
const std::string k1023(1023, 'd');

class RuvidConfigOptionTest : public ::testing::TestWithParam<option_case> {};

// Builds two default records, sends one through the parser and changes the other by hand, then
// compares all described settings. An option that also alters some other setting fails here just
// like one that does nothing.
TEST_P(RuvidConfigOptionTest, SetsExactlyItsSetting)
{
    const option_case& c = GetParam();
    log_capture log;
    config_ptr actual = DefaultConfig();
    // No argument has index -1, so finding it unchanged after the call shows that success reports
    // no position.
    int bad_index = -1;
    EXPECT_EQ(Apply(actual.get(), c.args, log.log(), &bad_index), HAL_ERROR_SUCCESS);
    EXPECT_EQ(bad_index, -1);
    config_ptr expected = DefaultConfig();
    c.expect(expected.get());
    EXPECT_EQ(Describe(*actual), Describe(*expected));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{}));
}

// Some cases need two options to prove anything. Timestamping is on by default, so "-hw=true" is
// only visible after "-hw=false". The largest index, 4294967295, is the highest value of 32 bits;
// the next number is among the invalid cases. Level names and component names are accepted in any
// case, and "-p" works in reverse by clearing persistent.
INSTANTIATE_TEST_SUITE_P(
    Options, RuvidConfigOptionTest,
    ::testing::Values(
        option_case{"Nothing", {}, [](ruvid_config*) {}},
        option_case{"InterfaceName", {"-i=eth1"}, [](ruvid_config* c) { SetName(c, "eth1"); }},
        option_case{"InterfaceNameOfMaximumLength", {"-i=" + k62},
                    [](ruvid_config* c) { SetName(c, k62.c_str()); }},
        option_case{"InterfaceIndex", {"-ii=2"}, [](ruvid_config* c) { SetIndex(c, 2); }},
        option_case{"LargestInterfaceIndex", {"-ii=4294967295"}, [](ruvid_config* c) { SetIndex(c, 4294967295u); }},
        option_case{"NameAndIndex", {"-i=eth1", "-ii=3"},
                    [](ruvid_config* c) {
                        // Name and index do not replace each other: after both options both flags
                        // are set, unlike a repeated "-ll", where the later value wins.
                        SetName(c, "eth1");
                        SetIndex(c, 3);
                    }},
        option_case{"LogLevelName", {"-ll=debug"}, [](ruvid_config* c) { c->loglevel = HAL_LOGLEVEL_DEBUG; }},
        option_case{"LogLevelNameAnyCase", {"-ll=NOTICE"}, [](ruvid_config* c) { c->loglevel = HAL_LOGLEVEL_NOTICE; }},
        option_case{"LogLevelDigit", {"-ll=7"}, [](ruvid_config* c) { c->loglevel = HAL_LOGLEVEL_VERBOSE; }},
        option_case{"LaterOptionWins", {"-ll=debug", "-ll=error"},
                    [](ruvid_config* c) { c->loglevel = HAL_LOGLEVEL_ERROR; }},
        option_case{"LogFile", {"-lf=/var/log/ruvid.log"},
                    [](ruvid_config* c) { snprintf(c->logfile, sizeof(c->logfile), "/var/log/ruvid.log"); }},
        option_case{"HardwareTimestampingOff", {"-hw=false"}, [](ruvid_config* c) { c->platform.hw_timestamping = 0; }},
        option_case{"HardwareTimestampingOn", {"-hw=false", "-hw=true"},
                    [](ruvid_config* c) { c->platform.hw_timestamping = 1; }},
        option_case{"FirewallOff", {"-fw=false"}, [](ruvid_config* c) { c->platform.configure_firewall = 0; }},
        option_case{"Directories", {"-cd=/opt/ruvi", "-rd=/run/ruvi", "-bd=/opt/bin", "-pd=/srv/presets"},
                    [](ruvid_config* c) {
                        // Four different paths are used so that an option writing to the wrong
                        // directory field would show.
                        snprintf(c->platform.config_directory, RUVID_PLATFORM_PATH_SIZE, "/opt/ruvi");
                        snprintf(c->platform.runtime_directory, RUVID_PLATFORM_PATH_SIZE, "/run/ruvi");
                        snprintf(c->platform.bin_directory, RUVID_PLATFORM_PATH_SIZE, "/opt/bin");
                        snprintf(c->platform.preset_directory, RUVID_PLATFORM_PATH_SIZE, "/srv/presets");
                    }},
        option_case{"DirectoryOfMaximumLength", {"-cd=" + k1023},
                    [](ruvid_config* c) {
                        snprintf(c->platform.config_directory, RUVID_PLATFORM_PATH_SIZE, "%s", k1023.c_str());
                    }},
        option_case{"NotPersistent", {"-p"}, [](ruvid_config* c) { c->core.persistent = 0; }},
        option_case{"AllPassive", {"-z"},
                    [](ruvid_config* c) {
                        // The loop variable is a reference, so the flags in the record itself are
                        // set. A plain "-z" covers every component, while "-z=NAME" adds one at a
                        // time.
                        for (uint32_t& passive : c->platform.passive)
                            passive = 1;
                    }},
        option_case{"OnePassive", {"-z=dhcp"},
                    [](ruvid_config* c) { c->platform.passive[RUVI_COMPONENT_TYPE_DHCP] = 1; }},
        option_case{"PassiveAnyCase", {"-z=Stats", "-z=DNS"},
                    [](ruvid_config* c) {
                        c->platform.passive[RUVI_COMPONENT_TYPE_STATS] = 1;
                        c->platform.passive[RUVI_COMPONENT_TYPE_DNS] = 1;
                    }},
        option_case{"PresetLimit", {"-pl=3"}, [](ruvid_config* c) { c->core.preset_limit = 3; }}),
    [](const ::testing::TestParamInfo<option_case>& info) { return std::string(info.param.name); });

// Refused command lines: the first invalid option is reported, the options
// before it are applied and those after it are not.
struct invalid_case {
    const char* name;
    // A string and not a pointer, because several cases are put together from k62 or k1023.
    std::string option;
};

// Shows at most 40 characters, since the case with the overlong directory is more than a thousand
// characters long.
void PrintTo(const invalid_case& c, std::ostream* os)
{
    *os << c.name << " " << c.option.substr(0, 40);
}

class RuvidConfigInvalidOptionTest : public ::testing::TestWithParam<invalid_case> {};

// The option under test sits between two valid ones. With "ruvid" at 0 and "-ll=debug" at 1 it has
// index 2, the value expected in bad_index. The debug level must be in the record and the
// interface name from index 3 must not.
TEST_P(RuvidConfigInvalidOptionTest, IsReportedAndStopsTheScan)
{
    const invalid_case& c = GetParam();
    log_capture log;
    config_ptr actual = DefaultConfig();
    int bad_index = -1;
    EXPECT_EQ(Apply(actual.get(), {"-ll=debug", c.option, "-i=eth0"}, log.log(), &bad_index),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(bad_index, 2);
    config_ptr expected = DefaultConfig();
    expected->loglevel = HAL_LOGLEVEL_DEBUG;
    EXPECT_EQ(Describe(*actual), Describe(*expected));
    // Exactly one line is expected, holding the option in full, even for the very long ones.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Error Invalid command line parameter '" + c.option + "'"}));
    // The same option alone, through the single-option entry.
    config_ptr alone = DefaultConfig();
    EXPECT_EQ(ruvid_config_apply_option(alone.get(), c.option.c_str()), HAL_ERROR_INVALIDPARAMETER);
    // Comparing with a fresh default shows that a refused value leaves nothing behind, such as the
    // first part of a name that is too long.
    EXPECT_EQ(Describe(*alone), Describe(*DefaultConfig()));
}

// Values must match as a whole: "-ii=2x" is refused although it begins with a number, while the
// settings file accepts "interface 7up" as index 7. Booleans are exactly "true" or "false" in
// lower case, so "TRUE", "yes" and "0" all fail. Flags such as "-p" take neither a value nor a
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Options, RuvidConfigInvalidOptionTest,
    ::testing::Values(invalid_case{"Unknown", "-x"}, invalid_case{"Positional", "eth0"}, invalid_case{"Empty", ""},
                      invalid_case{"NameWithoutValue", "-i="}, invalid_case{"NameTooLong", "-i=" + k62 + "n"},
                      invalid_case{"IndexWithoutValue", "-ii="}, invalid_case{"IndexNotANumber", "-ii=abc"},
                      invalid_case{"IndexWithTrailingText", "-ii=2x"},
                      invalid_case{"IndexBeyond32Bits", "-ii=4294967296"},
                      invalid_case{"NegativeIndex", "-ii=-1"}, invalid_case{"UnknownLevel", "-ll=loud"},
                      invalid_case{"LevelAboveVerbose", "-ll=9"}, invalid_case{"LevelWithoutValue", "-ll="},
                      invalid_case{"LogFileWithoutValue", "-lf="}, invalid_case{"BooleanWord", "-hw=yes"},
                      invalid_case{"BooleanCase", "-hw=TRUE"}, invalid_case{"FirewallNumber", "-fw=0"},
                      invalid_case{"DirectoryWithoutValue", "-cd="},
                      invalid_case{"DirectoryTooLong", "-pd=" + k1023 + "d"},
                      invalid_case{"UnknownComponent", "-z=nothing"}, invalid_case{"ComponentWithoutValue", "-z="},
                      invalid_case{"FlagWithValue", "-p=1"}, invalid_case{"FlagWithSuffix", "-pp"},
                      invalid_case{"PassiveWithSuffix", "-zz"}, invalid_case{"PresetLimitNotANumber", "-pl=many"},
                      invalid_case{"PresetLimitWithoutValue", "-pl="}),
    [](const ::testing::TestParamInfo<invalid_case>& info) { return std::string(info.param.name); });

// Settings files: the record afterwards, and the lines reported as invalid.
struct file_case {
    const char* name;
    // May contain NUL bytes. The last case therefore gives its length: 14 characters of "loglevel
    // debug", the NUL, the "x" and the line feed make 17. Without the length the string would end
    // at the NUL.
    std::string text;
    std::function<void(ruvid_config*)> expect;
    // The complete log in file order, so an extra warning fails as well. An overlong line is
    // quoted by its first 1023 characters: the 16 of the keyword, blank, quote and slash, then
    // 1007 of the 1100 letters. The remainder must not be reported as a line of its own.
    std::vector<std::string> logged;
};

void PrintTo(const file_case& c, std::ostream* os)
{
    *os << c.name;
}

class RuvidConfigFileTest : public ::testing::TestWithParam<file_case> {};

// Loading succeeds even when lines are invalid; they appear only as warnings. Because Describe()
// includes conffile, the comparison also shows that loading a file directly does not record its
// path there, which "-conf=" does.
TEST_P(RuvidConfigFileTest, AppliesValidLinesAndReportsTheOthers)
{
    const file_case& c = GetParam();
    TempFile file(c.text);
    log_capture log;
    config_ptr actual = DefaultConfig();
    EXPECT_EQ(ruvid_config_load_file(actual.get(), file.path().c_str(), log.log()), HAL_ERROR_SUCCESS);
    config_ptr expected = DefaultConfig();
    c.expect(expected.get());
    EXPECT_EQ(Describe(*actual), Describe(*expected));
    EXPECT_EQ(log.lines(), c.logged);
}

// In a file, paths need double quotes, and text after the closing quote is ignored. An interface
// value that begins with a digit is taken as an index, otherwise as a name. An index beyond 32
// bits is refused and not cut down. The NUL case must not apply "loglevel debug", although the
// text before the NUL would be valid on its own.
INSTANTIATE_TEST_SUITE_P(
    Files, RuvidConfigFileTest,
    ::testing::Values(
        file_case{"EverySetting",
                  "# ruvid settings\n"
                  "\n"
                  "loglevel debug\n"
                  "logfile \"/var/log/ruvid.log\"\n"
                  "interface eth0\n"
                  "hw_timestamping false\n"
                  "config_directory \"/opt/ruvi\"\n"
                  "runtime_directory \"/run/ruvi\"\n"
                  "bin_directory \"/opt/bin\"\n"
                  "preset_directory \"/srv/presets\"\n"
                  "preset_limit 12\n",
                  [](ruvid_config* c) {
                      c->loglevel = HAL_LOGLEVEL_DEBUG;
                      snprintf(c->logfile, sizeof(c->logfile), "/var/log/ruvid.log");
                      SetName(c, "eth0");
                      c->platform.hw_timestamping = 0;
                      snprintf(c->platform.config_directory, RUVID_PLATFORM_PATH_SIZE, "/opt/ruvi");
                      snprintf(c->platform.runtime_directory, RUVID_PLATFORM_PATH_SIZE, "/run/ruvi");
                      snprintf(c->platform.bin_directory, RUVID_PLATFORM_PATH_SIZE, "/opt/bin");
                      snprintf(c->platform.preset_directory, RUVID_PLATFORM_PATH_SIZE, "/srv/presets");
                      c->core.preset_limit = 12;
                  },
                  {}},
        file_case{"WhiteSpaceAndWindowsLineEnds", "  \t loglevel   info  \r\n\t\r\n   # indented comment\r\n",
                  [](ruvid_config* c) { c->loglevel = HAL_LOGLEVEL_INFO; }, {}},
        file_case{"LastLineWithoutLineFeed", "hw_timestamping false",
                  [](ruvid_config* c) { c->platform.hw_timestamping = 0; }, {}},
        file_case{"InterfaceIndex", "interface 2\n", [](ruvid_config* c) { SetIndex(c, 2); }, {}},
        file_case{"InterfaceValueBeginningWithANumber", "interface 7up\n", [](ruvid_config* c) { SetIndex(c, 7); },
                  {}},
        file_case{"InterfaceNameAndIndex", "interface 4\ninterface lan0\n",
                  [](ruvid_config* c) {
                      // Two interface lines add up, just as "-i" and "-ii" do on the command line.
                      SetIndex(c, 4);
                      SetName(c, "lan0");
                  },
                  {}},
        file_case{"QuotedPathWithBlanksAndTrailingText", "logfile \"/tmp/my logs/ruvid.log\" # kept apart\n",
                  [](ruvid_config* c) { snprintf(c->logfile, sizeof(c->logfile), "/tmp/my logs/ruvid.log"); }, {}},
        file_case{"InvalidLinesAreSkipped",
                  "logfile \"/tmp/unterminated\n"
                  "loglevel loud\n"
                  "hw_timestamping yes\n"
                  "logfile /tmp/unquoted\n"
                  "config_directory \"\"\n"
                  "loglevelinfo\n"
                  "colour blue\n"
                  "interface " + std::string(64, 'x') + "\n"
                  "interface 99999999999\n"
                  "preset_directory \"/srv/after-the-bad-lines\"\n",
                  [](ruvid_config* c) {
                      // The single change comes from the last line, which shows that reading goes
                      // on after nine invalid ones.
                      snprintf(c->platform.preset_directory, RUVID_PLATFORM_PATH_SIZE, "/srv/after-the-bad-lines");
                  },
                  {"Warning Ignoring invalid config file line 'logfile \"/tmp/unterminated'",
                   "Warning Ignoring invalid config file line 'loglevel loud'",
                   "Warning Ignoring invalid config file line 'hw_timestamping yes'",
                   "Warning Ignoring invalid config file line 'logfile /tmp/unquoted'",
                   "Warning Ignoring invalid config file line 'config_directory \"\"'",
                   "Warning Ignoring invalid config file line 'loglevelinfo'",
                   "Warning Ignoring invalid config file line 'colour blue'",
                   "Warning Ignoring invalid config file line 'interface " + std::string(64, 'x') + "'",
                   "Warning Ignoring invalid config file line 'interface 99999999999'"}},
        file_case{"OverlongLineIsRefusedWhole",
                  "bin_directory \"/" + std::string(1100, 'b') + "\"\nloglevel error\n",
                  [](ruvid_config* c) { c->loglevel = HAL_LOGLEVEL_ERROR; },
                  {"Warning Ignoring invalid config file line 'bin_directory \"/" + std::string(1007, 'b') + "'"}},
        file_case{"NulByteMakesTheLineInvalid", std::string("loglevel debug\0x\n", 17) + "interface eth3\n",
                  [](ruvid_config* c) { SetName(c, "eth3"); },
                  {"Warning Ignoring invalid config file line 'loglevel debug'"}}),
    [](const ::testing::TestParamInfo<file_case>& info) { return std::string(info.param.name); });

// A missing file is only a warning in the log, yet the return value still tells the caller that
// nothing was loaded.
TEST(RuvidConfigFile, ThatCannotBeOpenedLeavesTheDefaults)
{
    log_capture log;
    config_ptr config = DefaultConfig();
    EXPECT_NE(ruvid_config_load_file(config.get(), "/nonexistent/ruvid.conf", log.log()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(Describe(*config), Describe(*DefaultConfig()));
    std::vector<std::string> lines = log.lines();
    // Must stop the test if it fails, because the next line reads the first element.
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The reason after the colon is left open.
    EXPECT_EQ(lines[0].rfind("Warning Error opening config file '/nonexistent/ruvid.conf': ", 0), 0u) << lines[0];
}

// Files that are no settings file at all stop the start with a clear error
// instead of being read for ever, filling the log or counting as empty.
TEST(RuvidConfigFile, ThatIsNoRegularFileOrTooLargeIsRefused)
{
    // Exactly the limit of 65536 bytes: 65520 comment characters plus the 16 of "\ninterface
    // eth4\n". The setting stands at the very end, so it only takes effect if the file is read to
    // its last bytes.
    TempFile largest(std::string(RUVID_CONFIG_FILE_SIZE_MAX - 16, '#') + "\ninterface eth4\n");
    // One byte above the limit: 65536 comment characters and a line feed.
    TempFile too_large(std::string(RUVID_CONFIG_FILE_SIZE_MAX, '#') + "\n");
    // /dev/zero never reports an end of file and /tmp is a directory, so both have to be refused
    // by their kind and not by their size.
    const std::pair<std::string, std::string> refused[] = {
        {"/dev/zero", "not a regular file"},
        {"/tmp", "not a regular file"},
        {too_large.path(), "larger than 65536 bytes"},
    };
    for (const auto& [path, reason] : refused) {
        log_capture log;
        config_ptr config = DefaultConfig();
        int bad_index = -1;
        EXPECT_EQ(Apply(config.get(), {"-i=eth0", "-conf=" + path}, log.log(), &bad_index),
                  HAL_ERROR_INVALIDPARAMETER)
            << path;
        EXPECT_EQ(bad_index, 2) << path;
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"Error Refusing config file '" + path + "': " + reason}));
        // The valid "-i=eth0" stands before the refused option, yet it is not applied: the file is
        // dealt with before the other options. Only conffile differs from the defaults, as it
        // already holds the path of the refused file.
        config_ptr unchanged = DefaultConfig();
        snprintf(unchanged->conffile, sizeof(unchanged->conffile), "%s", path.c_str());
        EXPECT_EQ(Describe(*config), Describe(*unchanged)) << path;
    }
    // A file of exactly the largest size is still read.
    config_ptr config = DefaultConfig();
    EXPECT_EQ(ruvid_config_load_file(config.get(), largest.path().c_str(), nullptr), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(config->core.interface.name, "eth4");
}

// The file is applied first and the other options after it, wherever "-conf" stands. So
// "-ll=error" wins over the file's debug level although it comes earlier on the command line. The
// second file is never applied: neither verbose nor eth9 may appear.
TEST(RuvidConfigFile, IsReadFromTheFirstConfOptionAndTheCommandLineOverridesIt)
{
    TempFile first("loglevel debug\ninterface eth0\nhw_timestamping false\n");
    TempFile second("loglevel verbose\ninterface eth9\n");
    log_capture log;
    config_ptr actual = DefaultConfig();
    int bad_index = -1;
    EXPECT_EQ(Apply(actual.get(),
                    {"-ll=error", "-conf=", "-conf=" + first.path(), "-conf=" + second.path(), "-hw=true", "-ii=5"},
                    log.log(), &bad_index),
              HAL_ERROR_SUCCESS);
    config_ptr expected = DefaultConfig();
    // The empty "-conf=" does not count as the first one; the search goes on to the next option
    // that names a file.
    snprintf(expected->conffile, sizeof(expected->conffile), "%s", first.path().c_str());
    expected->loglevel = HAL_LOGLEVEL_ERROR;
    SetName(expected.get(), "eth0");
    // The name comes from the file and the index from the command line, and both remain set.
    SetIndex(expected.get(), 5);
    // This equals the default, but the file had switched it off, so it shows that "-hw=true" was
    // applied after the file.
    expected->platform.hw_timestamping = 1;
    EXPECT_EQ(Describe(*actual), Describe(*expected));
    // An empty "-conf=" is only a warning, unlike other options without a value, which end the
    // scan with an error. The ignored second file is not mentioned in the log.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Warning Ignoring invalid command line parameter '-conf='"}));
}

TEST(RuvidConfigFile, ConfOptionTooLongIsAnInvalidParameter)
{
    log_capture log;
    config_ptr config = DefaultConfig();
    int bad_index = -1;
    // The slash and 1023 letters give a path of 1024 characters. Unlike the empty form, this one
    // stops the start.
    const std::string option = "-conf=/" + std::string(1023, 'c');
    EXPECT_EQ(Apply(config.get(), {"-i=eth0", option}, log.log(), &bad_index), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(bad_index, 2);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Error Invalid command line parameter '" + option + "'"}));
}

// The printed configuration, line by line.
struct print_case {
    const char* name;
    std::vector<std::string> args;
    // The expected output in order. These lines carry no level in front, whereas warnings and
    // errors start with theirs.
    std::vector<std::string> lines;
};

void PrintTo(const print_case& c, std::ostream* os)
{
    *os << c.name;
}

class RuvidConfigPrintTest : public ::testing::TestWithParam<print_case> {};

// The options are applied without a logger, so the captured log holds nothing but the printed
// configuration. Applying them is an ASSERT because comparing the output of a half-configured
// record would only add confusing failures.
TEST_P(RuvidConfigPrintTest, ListsEverySetting)
{
    log_capture log;
    config_ptr config = DefaultConfig();
    ASSERT_EQ(Apply(config.get(), GetParam().args, nullptr, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ruvid_config_print(config.get(), log.log(), HAL_LOGLEVEL_INFO), HAL_ERROR_SUCCESS);
    EXPECT_EQ(log.lines(), GetParam().lines);
}

// Only the interface fields that were set are printed: "-i=eth0" gives a name line and no index
// line, "-ii=2" the reverse. Most booleans are printed in quotes but configure_firewall is not,
// and the comparison is exact. The first case also pins the default preset limit of 64, which the
// defaults test does not check.
INSTANTIATE_TEST_SUITE_P(
    Configurations, RuvidConfigPrintTest,
    ::testing::Values(
        print_case{"Defaults",
                   {"-i=eth0"},
                   {"CONFIG:", "  conffile=''", "  logfile=''", "  loglevel=Warning", "  core.interface.name='eth0'",
                    "  core.startup_filename='startup.conf'", "  core.running_filename='running.conf'",
                    "  core.persistent='true'", "  core.preset_limit=64", "  server.server_address=0.0.0.0:8600 (len=16)",
                    "  platform.hw_timestamping='true'", "  platform.bin_directory='/usr/bin'",
                    "  platform.config_directory='/usr/share/ruvi'", "  platform.runtime_directory='/var/ruvi'",
                    "  platform.preset_directory='/var/ruvi/ruvi'", "  platform.configure_firewall=true",
                    "  platform.passive[BASE]='false'", "  platform.passive[PTP]='false'",
                    "  platform.passive[DHCP]='false'", "  platform.passive[DNS]='false'",
                    "  platform.passive[IGMP]='false'", "  platform.passive[CARP]='false'",
                    "  platform.passive[UTILS]='false'", "  platform.passive[STATS]='false'"}},
        print_case{"EverythingChanged",
                   {"-ii=2", "-ll=debug", "-lf=/tmp/r.log", "-p", "-hw=false", "-fw=false", "-z=dhcp", "-z=stats",
                    "-cd=/c", "-rd=/r", "-bd=/b", "-pd=/p", "-pl=7"},
                   {"CONFIG:", "  conffile=''", "  logfile='/tmp/r.log'", "  loglevel=Debug",
                    "  core.interface.index=2", "  core.startup_filename='startup.conf'",
                    "  core.running_filename='running.conf'", "  core.persistent='false'", "  core.preset_limit=7",
                    "  server.server_address=0.0.0.0:8600 (len=16)", "  platform.hw_timestamping='false'",
                    "  platform.bin_directory='/b'", "  platform.config_directory='/c'",
                    "  platform.runtime_directory='/r'", "  platform.preset_directory='/p'",
                    "  platform.configure_firewall=false", "  platform.passive[BASE]='false'",
                    "  platform.passive[PTP]='false'", "  platform.passive[DHCP]='true'",
                    "  platform.passive[DNS]='false'", "  platform.passive[IGMP]='false'",
                    "  platform.passive[CARP]='false'", "  platform.passive[UTILS]='false'",
                    "  platform.passive[STATS]='true'"}}),
    [](const ::testing::TestParamInfo<print_case>& info) { return std::string(info.param.name); });

TEST(RuvidConfigUsage, ListsTheOptions)
{
    char* text = nullptr;
    size_t size = 0;
    // The stream writes into a buffer that it allocates and enlarges itself, so the usage text can
    // be checked without a file.
    FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    ruvid_config_usage(stream, "/usr/bin/ruvid");
    // text and size are only valid after a flush or close, so the stream must be closed before the
    // comparison.
    fclose(stream);
    // The whole text is compared, including the version, so a new option or a new version number
    // has to be entered here too. The second argument appears unchanged in the usage line.
    EXPECT_EQ(std::string(text, size),
              "ruvid v1.4.2\n"
              "usage: /usr/bin/ruvid [args]\n"
              "  -ll=LEVEL   Set log level\n"
              "  -lf=FILE    Set log file\n"
              "  -i=NAME     Run on interface NAME\n"
              "  -ii=INDEX   Run on interface INDEX\n"
              "  -conf=FILE  Load static settings from FILE\n"
              "  -cd=DIR     Specify the config base directory\n"
              "  -bd=DIR     Specify the bin directory\n"
              "  -pd=DIR     Specify the preset (config file) directory\n"
              "  -pl=COUNT   Most presets clients may create (default 64)\n"
              "  -hw=BOOL    Enable/Disable hardware timestamping\n"
              "  -fw=BOOL    Enable/Disable firewall configuration\n"
              "  -z          Set passive mode for all components (don't actually configure anything)\n"
              "  -z=COMP     Set passive mode for component COMP (don't actually configure anything)\n"
              "  -p          No persistence mode (don't actually configure anything)\n");
    // Closing the stream leaves the buffer to the caller. The comparison above is an EXPECT, so
    // this line is reached even when the text differs.
    free(text);
}

}  // namespace
}  // namespace ruvi_test
