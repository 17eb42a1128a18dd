// The packages scripts/package built (RUVI_PACKAGE_DIR), installed into a
// private root with a package database of its own: every file lands where
// its program looks by default, the settings files shipped hold the
// defaults and are the only configuration, and the firmware manager reads
// the versions it reports from the installed packages. Each architecture
// that was built.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FirmwareSettings.h"
#include "RuviDeviceFirmwareManager.h"
#include "RuviDeviceSettings.h"
#include "UpdaterSettings.h"
#include "VelinRuviHost.h"
#include "child_lifetime.h"
#include "process_support.h"
#include "ruvid_config.h"
#include "webstatus_settings.h"

namespace {

namespace fs = std::filesystem;

// rpm's name of each processor and the ELF class (EI_CLASS) of its programs.
struct Architecture
{
    const char* rpmName;
    int elfClass;
};
const Architecture kArchitectures[] = {{"i686", 1}, {"x86_64", 2}};

void PrintTo(const Architecture& architecture, std::ostream* out)
{
    *out << architecture.rpmName;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int ElfClass(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char ident[5] = {};
    in.read(ident, sizeof ident);
    if (!in || std::string(ident, 4) != "\x7f" "ELF") {
        return 0;
    }
    return ident[4];
}

bool IsExecutableFile(const std::string& path)
{
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) == 0111;
}

mode_t Mode(const std::string& path)
{
    struct stat status{};
    return stat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// The default a run script gives a variable: ${NAME:-DEFAULT}.
std::string RunScriptDefault(const std::string& script, const std::string& name)
{
    std::smatch match;
    const std::string text = ReadText(script);
    const std::regex pattern("\\$\\{" + name + ":-([^}]+)\\}");
    return std::regex_search(text, match, pattern) ? match[1].str() : std::string();
}

// The last path element of a service directory such as "/service/ruvi/".
std::string ServiceName(std::string directory)
{
    while (!directory.empty() && directory.back() == '/') {
        directory.pop_back();
    }
    return directory.substr(directory.rfind('/') + 1);
}

// The firmware manager's components: 7 the device (HostProcessor), 9 "RuviApi".
constexpr OcaComponent kHostProcessorComponent = static_cast<OcaComponent>(7);
constexpr OcaComponent kRuviApiComponent = static_cast<OcaComponent>(9);

std::string RuvidVersion()
{
    return std::to_string(RUVID_CONFIG_VERSION_MAJOR) + "." + std::to_string(RUVID_CONFIG_VERSION_MINOR) + "." +
           std::to_string(RUVID_CONFIG_VERSION_PATCH);
}

std::string DeviceVersion()
{
    return std::to_string(RuviDeviceFirmwareManager::kHostProcessorMajor) + "." +
           std::to_string(RuviDeviceFirmwareManager::kHostProcessorMinor) + "." +
           std::to_string(RuviDeviceFirmwareManager::kHostProcessorBuild);
}

// The settings lines a shipped file holds commented out ("#key = value" or
// "#key value"), uncommented.
std::string UncommentedDefaults(const std::string& path)
{
    std::istringstream in(ReadText(path));
    std::string line;
    std::string out;
    const std::regex setting("#([a-z_]+( |=| =).*)");
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_match(line, match, setting)) {
            out += match[1].str() + "\n";
        }
    }
    return out;
}

class InstalledPackages : public ::testing::TestWithParam<Architecture>
{
protected:
    void SetUp() override
    {
        const char* directory = getenv("RUVI_PACKAGE_DIR");
        if (directory == nullptr || *directory == '\0') {
            GTEST_SKIP() << "RUVI_PACKAGE_DIR is not set: build the packages with scripts/package and name its output";
        }
        const std::string arch = GetParam().rpmName;
        m_ruviPackage = std::string(directory) + "/ruvi-" + RuvidVersion() + "-1." + arch + ".rpm";
        m_devicePackage = std::string(directory) + "/RuviDevice-" + DeviceVersion() + "-1." + arch + ".rpm";
        ASSERT_TRUE(fs::exists(m_ruviPackage)) << m_ruviPackage;
        ASSERT_TRUE(fs::exists(m_devicePackage)) << m_devicePackage;

        m_root = ruvi_test::MakeTempDir("package-root-");
        ASSERT_FALSE(m_root.empty());
        // An empty root offers neither the libraries nor daemontools: only
        // where the files land is at stake here.
        std::vector<std::string> install = Rpm();
        install.insert(install.end(), {"-i", "--nodeps", "--ignorearch", "--", m_ruviPackage, m_devicePackage});
        ASSERT_EQ(0, ruvi_test::RunForExitStatus(install)) << "rpm could not install the packages into " << m_root;
    }

    void TearDown() override
    {
        LinuxVelinFirmwareManager::SetSettings(FirmwareSettings());
        ruvi_test::RemoveTempDir(m_root);
    }

    std::vector<std::string> Rpm() const { return {"/usr/bin/rpm", "--root", m_root, "--dbpath", "/db"}; }
    std::string InRoot(const std::string& path) const { return m_root + path; }

    void ExpectProgram(const std::string& path) const
    {
        EXPECT_TRUE(IsExecutableFile(InRoot(path))) << path;
        EXPECT_EQ(GetParam().elfClass, ElfClass(InRoot(path))) << path << " is not a program of " << GetParam().rpmName;
    }

    std::string m_ruviPackage;
    std::string m_devicePackage;
    std::string m_root;
};

TEST_P(InstalledPackages, EachPackageHoldsItsOwnPrograms)
{
    std::string files;
    ASSERT_EQ(0, ruvi_test::RunForExitStatus({"/usr/bin/rpm", "-qpl", "--", m_ruviPackage}, &files));
    for (const char* program : {"ruvid", "ruvictl", "voduzoctl", "cmmctl", "pktsend", "webstatus"}) {
        EXPECT_NE(std::string::npos, files.find(std::string("/usr/bin/") + program + "\n")) << program;
        ExpectProgram(std::string("/usr/bin/") + program);
    }
    EXPECT_EQ(std::string::npos, files.find("/usr/bin/RuviDevice")) << files;
    ASSERT_EQ(0, ruvi_test::RunForExitStatus({"/usr/bin/rpm", "-qpl", "--", m_devicePackage}, &files));
    EXPECT_EQ("/etc/ruvi/RuviDevice.conf\n/etc/ruvi/service/RuviDevice\n/etc/ruvi/service/RuviDevice/env\n"
              "/etc/ruvi/service/RuviDevice/run\n/usr/bin/RuviDevice\n/usr/bin/RuviDeviceUpdater\n"
              "/var/lib/RuviDevice\n",
              files);
}

// rpm's flags of each file: configuration ('c'), kept over an update when
// changed ('n'), documentation, ghost and the like. Only the settings file
// carries any; a program, run script or resource marked as configuration
// would be left out of rpm -V --noconfig, and an update would keep a changed
// copy of it or set it aside as .rpmsave.
TEST_P(InstalledPackages, OnlyTheSettingsFilesAreConfiguration)
{
    struct Case
    {
        std::string package;
        std::string settings;
    };
    for (const Case& c : {Case{m_ruviPackage, "/etc/ruvi/ruvid.conf"},
                          Case{m_devicePackage, RuviDeviceSettings::kDefaultSettingsFile}}) {
        std::string files;
        ASSERT_EQ(0, ruvi_test::RunForExitStatus(
                         {"/usr/bin/rpm", "-qp", "--qf", "[%{FILEFLAGS:fflags} %{FILENAMES}\n]", "--", c.package},
                         &files));
        std::istringstream lines(files);
        std::string line;
        std::string flagged;
        size_t count = 0;
        while (std::getline(lines, line)) {
            ++count;
            if (line.compare(0, 1, " ") != 0) {
                flagged += line + "\n";
            }
        }
        EXPECT_EQ("cn " + c.settings + "\n", flagged) << files;
        EXPECT_GT(count, 3u) << files;
        std::string config;
        ASSERT_EQ(0, ruvi_test::RunForExitStatus({"/usr/bin/rpm", "-qcp", "--", c.package}, &config));
        EXPECT_EQ(c.settings + "\n", config);
    }
}

// A program changed on disk (a fault, a hand-made fix): rpm -V without the
// configuration names it, and an update puts it back as shipped, leaving no
// copy behind; the administrator's settings stay as they are.
TEST_P(InstalledPackages, AnUpdateReplacesChangedProgramsAndKeepsChangedSettings)
{
    const std::string program = InRoot("/usr/bin/ruvid");
    const std::string settings = InRoot("/etc/ruvi/ruvid.conf");
    const std::string shipped = ReadText(program);
    std::ofstream(program, std::ios::trunc) << "#!/bin/sh\n";
    std::ofstream(settings, std::ios::app) << "# the administrator's\n";
    const std::string changedSettings = ReadText(settings);

    std::vector<std::string> verify = Rpm();
    verify.insert(verify.end(), {"-V", "--nodeps", "--noconfig", "ruvi"});
    std::string report;
    EXPECT_NE(0, ruvi_test::RunForExitStatus(verify, &report));
    EXPECT_NE(std::string::npos, report.find(" /usr/bin/ruvid\n")) << report;
    EXPECT_EQ(std::string::npos, report.find("ruvid.conf")) << report;

    // The same package again: an update whose files did not change.
    std::vector<std::string> update = Rpm();
    update.insert(update.end(), {"-U", "--replacepkgs", "--nodeps", "--ignorearch", "--", m_ruviPackage});
    ASSERT_EQ(0, ruvi_test::RunForExitStatus(update));
    EXPECT_EQ(shipped, ReadText(program));
    ExpectProgram("/usr/bin/ruvid");
    EXPECT_EQ(changedSettings, ReadText(settings));
    for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
        const std::string extension = entry.path().extension().string();
        EXPECT_TRUE(extension != ".rpmsave" && extension != ".rpmnew" && extension != ".rpmorig") << entry.path();
    }
}

TEST_P(InstalledPackages, TheDeviceFindsItsUpdaterSettingsAndWorkingDirectory)
{
    const FirmwareSettings firmware;
    ExpectProgram(firmware.updaterPath);

    // Its settings file holds every default, commented out: uncommented, it
    // still reads as the defaults.
    const std::string settingsFile = InRoot(RuviDeviceSettings::kDefaultSettingsFile);
    RuviDeviceSettings loaded;
    std::string error;
    ASSERT_TRUE(LoadRuviDeviceSettings(settingsFile, loaded, error)) << error;
    const std::string uncommented = m_root + "/uncommented.conf";
    std::ofstream(uncommented) << UncommentedDefaults(settingsFile);
    ASSERT_TRUE(LoadRuviDeviceSettings(uncommented, loaded, error)) << error;
    const RuviDeviceSettings defaults;
    EXPECT_EQ(defaults.configurationFile, loaded.configurationFile);
    EXPECT_EQ(defaults.settleMs, loaded.settleMs);
    EXPECT_EQ(defaults.mdnsStartCommand, loaded.mdnsStartCommand);
    EXPECT_EQ(defaults.mdnsStartAttempts, loaded.mdnsStartAttempts);
    EXPECT_EQ(defaults.watchdogDevice, loaded.watchdogDevice);
    EXPECT_EQ(defaults.factoryPskFile, loaded.factoryPskFile);
    EXPECT_EQ(defaults.machineRestart, loaded.machineRestart);
    EXPECT_EQ(defaults.ruvi.ptpLogScript, loaded.ruvi.ptpLogScript);
    EXPECT_EQ(defaults.ruvi.statisticsScript, loaded.ruvi.statisticsScript);
    EXPECT_EQ(defaults.ruvi.webServerScript, loaded.ruvi.webServerScript);
    EXPECT_EQ(defaults.ruvi.resetToDefaultScript, loaded.ruvi.resetToDefaultScript);
    EXPECT_EQ(defaults.ruvi.digestPasswordFile, loaded.ruvi.digestPasswordFile);
    EXPECT_EQ(defaults.ruvi.digestPasswordGroup, loaded.ruvi.digestPasswordGroup);
    EXPECT_EQ(defaults.ruvi.mdnsPidFile, loaded.ruvi.mdnsPidFile);
    EXPECT_EQ(defaults.ruvi.restartRoutingServiceCommand, loaded.ruvi.restartRoutingServiceCommand);
    EXPECT_EQ(defaults.firmware.rpmCommand, loaded.firmware.rpmCommand);
    EXPECT_EQ(defaults.firmware.uploadDirectory, loaded.firmware.uploadDirectory);
    EXPECT_EQ(defaults.firmware.svcCommand, loaded.firmware.svcCommand);
    EXPECT_EQ(defaults.firmware.serviceDirectory, loaded.firmware.serviceDirectory);
    EXPECT_EQ(defaults.firmware.updaterPath, loaded.firmware.updaterPath);
    EXPECT_EQ(defaults.neighborDiscovery.socketPath, loaded.neighborDiscovery.socketPath);
    // The factory key is provisioned per device, never shipped.
    EXPECT_FALSE(fs::exists(InRoot(defaults.factoryPskFile)));

    // Its service runs the installed program in a root-only working
    // directory that holds the upload directory, so that the store
    // OcfConfig.ini and the uploads stay with the device.
    // Where the daemon's hand-over stops its supervision and where the
    // updater starts it again: one service.
    const std::string service = "/etc/ruvi/service/" + ServiceName(firmware.serviceDirectory);
    EXPECT_EQ(ServiceName(firmware.serviceDirectory), ServiceName(UpdaterSettings().deviceServiceDirectory));
    const std::string run = InRoot(service + "/run");
    ASSERT_TRUE(IsExecutableFile(run)) << run;
    ExpectProgram(RunScriptDefault(run, "RUVIDEVICE_PROGRAM"));
    const std::string directory = RunScriptDefault(run, "RUVIDEVICE_DIRECTORY");
    ASSERT_FALSE(directory.empty());
    EXPECT_TRUE(fs::is_directory(InRoot(directory)));
    EXPECT_EQ(0700u, Mode(InRoot(directory)) & 07777);
    EXPECT_EQ(directory, fs::path(firmware.uploadDirectory).parent_path().string());
    EXPECT_TRUE(fs::is_directory(InRoot(service + "/env")));
    EXPECT_TRUE(fs::is_empty(InRoot(service + "/env")));
}

TEST_P(InstalledPackages, RuvidFindsItsSettingsAndDirectories)
{
    ruvid_config defaults;
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_config_init(&defaults));

    // Its service, where the device's restart of ruvid points.
    const std::string service =
        "/etc/ruvi/service/" + ServiceName(VelinRuviSettings().restartRoutingServiceCommand.back());
    const std::string run = InRoot(service + "/run");
    ASSERT_TRUE(IsExecutableFile(run)) << run;
    ExpectProgram(RunScriptDefault(run, "RUVID_PROGRAM"));
    EXPECT_TRUE(fs::is_empty(InRoot(service + "/env")));

    // The settings file the service names: an interface to serve, every
    // other default as ruvid has it, also with the commented lines in force.
    const std::string settingsFile = InRoot(RunScriptDefault(run, "RUVID_SETTINGS"));
    for (const std::string& path : {settingsFile, m_root + "/uncommented.conf"}) {
        if (path != settingsFile) {
            std::ofstream(path) << ReadText(settingsFile) << UncommentedDefaults(settingsFile);
        }
        ruvid_config config;
        ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_config_init(&config));
        ASSERT_EQ(HAL_ERROR_SUCCESS, ruvid_config_load_file(&config, path.c_str(), nullptr)) << path;
        EXPECT_NE(0u, config.core.interface.flags & (HAL_INTERFACE_QUERY_NAME | HAL_INTERFACE_QUERY_INDEX)) << path;
        EXPECT_EQ(defaults.loglevel, config.loglevel);
        EXPECT_STREQ(defaults.logfile, config.logfile);
        EXPECT_EQ(defaults.platform.hw_timestamping, config.platform.hw_timestamping);
        EXPECT_STREQ(defaults.platform.config_directory, config.platform.config_directory);
        EXPECT_STREQ(defaults.platform.runtime_directory, config.platform.runtime_directory);
        EXPECT_STREQ(defaults.platform.bin_directory, config.platform.bin_directory);
        EXPECT_STREQ(defaults.platform.preset_directory, config.platform.preset_directory);
        EXPECT_EQ(defaults.core.preset_limit, config.core.preset_limit);
    }
    EXPECT_GE(UncommentedDefaults(settingsFile).size(), 1u);

    // ruvid writes its runtime files and presets; its configuration
    // directory holds the appliance's host scripts, which are not ours.
    EXPECT_TRUE(fs::is_directory(InRoot(defaults.platform.runtime_directory)));
    EXPECT_TRUE(fs::is_directory(InRoot(defaults.platform.preset_directory)));
    EXPECT_FALSE(fs::exists(InRoot(defaults.platform.config_directory)));
}

TEST_P(InstalledPackages, WebstatusFindsItsTemplateAndResources)
{
    const webstatus::WebStatusSettings settings;
    const std::string source = std::string(getenv("RUVI_SOURCE_DIR") != nullptr ? getenv("RUVI_SOURCE_DIR") : ".");
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(source + "/webstatus/resources")) {
        const std::string installed = InRoot(webstatus::JoinPath(settings.resources_dir, entry.path().filename()));
        EXPECT_EQ(ReadText(entry.path()), ReadText(installed)) << installed;
        ++count;
    }
    EXPECT_TRUE(fs::exists(InRoot(webstatus::JoinPath(settings.resources_dir, "template.html"))));
    EXPECT_GT(count, 1u);
    // The host scripts and the programs it runs are the appliance's.
    EXPECT_FALSE(fs::exists(InRoot(settings.scripts_dir)));
}

// What a sandbox does: the installed run scripts, with env/ naming a stand-in
// program, its settings, working directory and log, start the stand-in there
// with the settings as the program's option and its output (both streams)
// appended to the log.
TEST_P(InstalledPackages, RunScriptsTakeTheirOverridesFromEnv)
{
    const std::string standIn = m_root + "/stand-in";
    std::ofstream(standIn) << "#!/bin/sh\necho \"cwd=$(pwd)\"\nfor a; do echo \"arg=$a\"; done\necho stderr >&2\n";
    ASSERT_EQ(0, chmod(standIn.c_str(), 0755));
    const std::string work = m_root + "/work dir";
    fs::create_directories(work);
    struct Case
    {
        std::string service;
        std::string prefix;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ruvi", "RUVID", "cwd=" + InRoot("/etc/ruvi/service/ruvi") + "\narg=-conf=/x y/ruvid.conf\nstderr\n"},
        {"RuviDevice", "RUVIDEVICE", "cwd=" + work + "\narg=--settings\narg=/x y/ruvid.conf\nstderr\n"},
    };
    for (const Case& c : cases) {
        const std::string service = InRoot("/etc/ruvi/service/" + c.service);
        const std::string log = m_root + "/" + c.service + ".log";
        std::ofstream(log) << "earlier\n";
        std::ofstream(service + "/env/" + c.prefix + "_PROGRAM") << standIn << "\n";
        std::ofstream(service + "/env/" + c.prefix + "_SETTINGS") << "/x y/ruvid.conf\n";
        std::ofstream(service + "/env/" + c.prefix + "_LOG") << log << "\n";
        std::ofstream(service + "/env/RUVIDEVICE_DIRECTORY") << work << "\n";
        EXPECT_EQ(0, ruvi_test::RunForExitStatus({"/bin/sh", "-c", "cd \"$0\" && exec ./run", service})) << c.service;
        EXPECT_EQ("earlier\n" + c.expected, ReadText(log)) << c.service;
    }
}

TEST_P(InstalledPackages, TheFirmwareManagerReportsTheInstalledVersions)
{
    FirmwareSettings settings;
    settings.rpmCommand = Rpm();
    LinuxVelinFirmwareManager::SetSettings(settings);

    std::string version;
    ASSERT_TRUE(LinuxVelinFirmwareManager::GetVersionFromInstalledRpm(RuviDeviceFirmwareManager::RUVI_API_RPM_NAME,
                                                                      version));
    EXPECT_EQ(RuvidVersion() + "-1", version);

    // Component 9 is ruvid's own version; the device package carries the
    // version the device reports for component 7.
    OcaList<OcaVersion> versions;
    ASSERT_TRUE(RuviDeviceFirmwareManager::AddVersionFromInstalledRPM(RuviDeviceFirmwareManager::RUVI_API_RPM_NAME,
                                                                      kRuviApiComponent, versions));
    ASSERT_TRUE(RuviDeviceFirmwareManager::AddVersionFromInstalledRPM(RuviDeviceFirmwareManager::kDevicePackageName,
                                                                      kHostProcessorComponent, versions));
    ASSERT_EQ(2u, versions.GetCount());
    EXPECT_EQ(RUVID_CONFIG_VERSION_MAJOR, versions[0].GetMajor());
    EXPECT_EQ(RUVID_CONFIG_VERSION_MINOR, versions[0].GetMinor());
    EXPECT_EQ(RUVID_CONFIG_VERSION_PATCH, versions[0].GetBuild());
    EXPECT_EQ(kRuviApiComponent, versions[0].GetComponent());
    EXPECT_EQ(RuviDeviceFirmwareManager::kHostProcessorMajor, versions[1].GetMajor());
    EXPECT_EQ(RuviDeviceFirmwareManager::kHostProcessorMinor, versions[1].GetMinor());
    EXPECT_EQ(RuviDeviceFirmwareManager::kHostProcessorBuild, versions[1].GetBuild());

    // What rpm -q answers in that root, line for line.
    std::string answer;
    ASSERT_EQ(0,
              ruvi_test::RunForExitStatus({"/usr/bin/rpm", "--root", m_root, "--dbpath", "/db", "-q", "ruvi"}, &answer));
    EXPECT_EQ("ruvi-" + RuvidVersion() + "-1." + GetParam().rpmName + "\n", answer);
}

INSTANTIATE_TEST_SUITE_P(Architectures, InstalledPackages, ::testing::ValuesIn(kArchitectures),
                         [](const ::testing::TestParamInfo<Architecture>& info) {
                             return std::string(info.param.rpmName);
                         });

}  // namespace
