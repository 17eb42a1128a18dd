// The whole-device update with the "RuviDevice" package that the build made,
// as on the appliance: the package is installed with rpm into a root
// directory of the test's own (with its own package database), the real
// supervise runs the device from the service directory that the package
// installed there, a controller hands the device over to the updater and
// uploads the package, the updater installs it with rpm -U and gives the
// service back to supervise with svc -u, and the device that supervise starts
// from the newly installed files answers OCP.1 and reports the host
// processor's version (component 7). Supervision is whole again afterwards: a
// device killed through its service comes back.
//
// The packages are looked for in RUVI_PACKAGE_DIR (scripts/test sets it where
// scripts/package put them); without it the test is skipped.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuviDeviceFirmwareManager.h"
#include "device/Startup/ruvi_device_program_fixture.h"
#include "supervised_service.h"

// Where the build found a liblldpctl outside the system's library directories
// (the i386 one unpacked under build/); empty: it is in them.
#ifndef RUVI_LLDPCTL_LIBRARY_DIR
#define RUVI_LLDPCTL_LIBRARY_DIR ""
#endif

namespace ruvi_device_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPackageName = "RuviDevice";
constexpr uint16_t kUpdaterPort = 9470;
// Firmware manager (3): GetComponentVersions 3.1, StartUpdateProcess 3.2,
// BeginActiveImageUpdate 3.3 of component 7, the host processor.
constexpr uint32_t kFirmwareManager = 3;
constexpr uint16_t kHostProcessor = 7;
// OCP.1 response: 10 bytes of PDU header, then size (4), handle (4), status.
constexpr size_t kResponseStatusOffset = 18;

// The built "RuviDevice" package of this machine's architecture; empty when
// there is none.
std::string BuiltPackage(const std::string& directory)
{
    utsname machine{};
    ::uname(&machine);
    // A 32-bit test build runs the i386 package (rpm names it i686 or i386).
    const std::vector<std::string> architectures =
        sizeof(void*) == 8 ? std::vector<std::string>{machine.machine} : std::vector<std::string>{"i686", "i386"};
    std::string found;
    DIR* listing = ::opendir(directory.c_str());
    while (dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        for (const std::string& architecture : architectures) {
            const std::string ending = "." + architecture + ".rpm";
            if (name.rfind(std::string(kPackageName) + "-", 0) == 0 && name.size() > ending.size() &&
                name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                found = directory + "/" + name;
            }
        }
    }
    if (listing != nullptr) {
        ::closedir(listing);
    }
    return found;
}

std::string Hex(const Bytes& bytes)
{
    std::string text;
    for (const uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x ", byte);
        text += digits;
    }
    return text;
}

// The whole file, as bytes.
updater_test::Bytes FileBytes(const std::string& path)
{
    const std::string text = ReadFile(path);
    return updater_test::Bytes(text.begin(), text.end());
}

class DeviceUpdateTest : public RuviDeviceProgramTest
{
protected:
    void SetUp() override
    {
        const char* packages = std::getenv("RUVI_PACKAGE_DIR");
        if (packages == nullptr || *packages == '\0') {
            GTEST_SKIP() << "RUVI_PACKAGE_DIR is not set: scripts/test sets it after scripts/package built the packages";
        }
        m_package = BuiltPackage(packages);
        ASSERT_FALSE(m_package.empty()) << "no " << kPackageName << " package of this architecture in " << packages;
        const std::string missing = ruvi_test::SupervisedService::Missing();
        ASSERT_TRUE(missing.empty()) << missing;
        RuviDeviceProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_root = m_dir + "/root";
        m_rpm = {"/usr/bin/rpm", "--root", m_root, "--dbpath", "/var/lib/rpm"};
        ASSERT_EQ(0, ::mkdir(m_root.c_str(), 0755));
    }

    void TearDown() override
    {
        m_service.Stop();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        RuviDeviceProgramTest::TearDown();
    }

    std::string Rpm(const std::string& arguments) const
    {
        std::string command;
        for (const std::string& word : m_rpm) {
            command += "'" + word + "' ";
        }
        return command + arguments;
    }

    // The private root stands on this Debian machine: a package in its
    // database provides what the "RuviDevice" package requires (the shared
    // libraries, daemontools, the shell), so that rpm checks every
    // dependency there instead of being told to skip them.
    ::testing::AssertionResult ProvideTheHost()
    {
        std::vector<std::string> own;
        for (const std::string& line : RunCommand("/usr/bin/rpm -qp --provides '" + m_package + "' 2>/dev/null")) {
            own.push_back(line.substr(0, line.find(' ')));
        }
        std::string provides;
        for (const std::string& line : RunCommand("/usr/bin/rpm -qp --requires '" + m_package + "' 2>/dev/null")) {
            // rpm's own features, and what the package provides itself.
            if (line.empty() || line.rfind("rpmlib(", 0) == 0 ||
                std::find(own.begin(), own.end(), line.substr(0, line.find(' '))) != own.end()) {
                continue;
            }
            // "name >= version": the host has a version that fits.
            const size_t blank = line.find(' ');
            const size_t version = line.rfind(' ');
            provides += "Provides: " + line.substr(0, blank) +
                        (blank == std::string::npos ? std::string() : " = " + line.substr(version + 1)) + "\n";
        }
        if (provides.empty()) {
            return ::testing::AssertionFailure() << "rpm read no requirements from " << m_package;
        }
        const std::string top = m_dir + "/host-package";
        const std::string recipe = top + "/host.recipe";
        ::mkdir(top.c_str(), 0755);
        if (!WriteFile(recipe, "Name: debian-host\nVersion: 12\nRelease: 1\nSummary: the Debian host of the test\n"
                             "License: none\nBuildArch: noarch\n" +
                                 provides + "%description\nWhat the Debian host provides.\n%files\n")) {
            return ::testing::AssertionFailure() << "cannot write " << recipe;
        }
        const std::vector<std::string> built =
            RunCommand("/usr/bin/rpmbuild --quiet --define '_topdir " + top + "' --define '_rpmdir " + top +
                       "/out' --define '_build_id_links none' -bb '" + recipe + "' 2>&1; echo \"status $?\"");
        const std::vector<std::string> installed =
            RunCommand(Rpm("-U '" + top + "/out/noarch/debian-host-12-1.noarch.rpm' 2>&1; echo \"status $?\""));
        if (built.empty() || built.back() != "status 0" || installed.empty() || installed.back() != "status 0") {
            return ::testing::AssertionFailure() << "the host's package could not be made:\n"
                                                 << Joined(built) << Joined(installed);
        }
        return ::testing::AssertionSuccess();
    }

    // The installed package's transaction: a new one for every installation.
    std::string InstallTransaction() const
    {
        const std::vector<std::string> lines =
            RunCommand(Rpm("-q --queryformat '%{INSTALLTID}' " + std::string(kPackageName) + " 2>&1"));
        return lines.size() == 1 ? lines[0] : Joined(lines);
    }

    // The device's service, as the package installed it, with the test's
    // paths in its env/; the device's settings point the hand-over at the
    // root's updater, rpm database and service.
    ::testing::AssertionResult SuperviseTheDevice()
    {
        const std::string service = m_root + "/etc/ruvi/service/RuviDevice";
        SetSetting("rpm_command", Words(m_rpm));
        SetSetting("svc_command", ruvi_test::SupervisedService::kSvc);
        SetSetting("updater_path", m_root + "/usr/bin/RuviDeviceUpdater");
        SetSetting("upload_directory", m_dir + "/update");
        std::string conf = ReadFile(m_dir + "/RuviDevice.conf");
        conf += "service_directory = " + service + "/\n";
        conf += "configuration_file = " + m_dir + "/OcfConfig.ini\n";
        if (!WriteFile(m_dir + "/RuviDevice.conf", conf)) {
            return ::testing::AssertionFailure() << "cannot write the settings";
        }
        // The updater stops the DHCP service while it works: the test's own.
        ::mkdir((m_dir + "/dhcp").c_str(), 0755);
        std::map<std::string, std::string> environment = {{"RUVIDEVICE_PROGRAM", m_root + "/usr/bin/RuviDevice"},
                                                          {"RUVIDEVICE_SETTINGS", m_dir + "/RuviDevice.conf"},
                                                          {"RUVIDEVICE_DIRECTORY", m_dir},
                                                          {"RUVIDEVICE_LOG", m_dir + "/device-output.txt"},
                                                          {"RUVI_UPDATER_DHCP_SERVICE", m_dir + "/dhcp/"},
                                                          {"PATH", "/usr/bin:/bin"}};
        // The installed device has no run path: a liblldpctl that this build
        // machine keeps outside its library directories comes from env/.
        if (*RUVI_LLDPCTL_LIBRARY_DIR != '\0') {
            environment["LD_LIBRARY_PATH"] = RUVI_LLDPCTL_LIBRARY_DIR;
        }
        auto used = m_service.Use(service, environment);
        if (!used) {
            return used;
        }
        auto started = m_service.Start("/usr/bin:/bin", m_dir + "/supervise-output.txt");
        if (!started) {
            return started;
        }
        if (!ruvi_test::WaitFor([] { return Listening(kPort); }, kPatience)) {
            return ::testing::AssertionFailure() << "the supervised device never listened" << UpdateDiagnostics();
        }
        return ::testing::AssertionSuccess();
    }

    static std::string Words(const std::vector<std::string>& words)
    {
        std::string text;
        for (const std::string& word : words) {
            text += (text.empty() ? "" : " ") + word;
        }
        return text;
    }

    // The device answers the firmware manager's GetComponentVersions with
    // the host processor's version among them.
    ::testing::AssertionResult ReportsHostProcessorVersion()
    {
        RawController controller;
        if (!controller.Connect(kPort)) {
            return ::testing::AssertionFailure() << "no OCP.1 connection" << UpdateDiagnostics();
        }
        const Bytes answer = controller.Ask(Request(1, kFirmwareManager, 3, 1));
        using Manager = RuviDeviceFirmwareManager;
        const Bytes version = ocp1_controller::Concat(
            {ocp1_controller::U32(Manager::kHostProcessorMajor), ocp1_controller::U32(Manager::kHostProcessorMinor),
             ocp1_controller::U32(Manager::kHostProcessorBuild), ocp1_controller::U16(kHostProcessor)});
        if (answer.size() <= kResponseStatusOffset || answer[kResponseStatusOffset] != 0 ||
            std::search(answer.begin(), answer.end(), version.begin(), version.end()) == answer.end()) {
            return ::testing::AssertionFailure() << "GetComponentVersions answered " << Hex(answer)
                                                 << UpdateDiagnostics();
        }
        return ::testing::AssertionSuccess();
    }

    // The package, uploaded and verified on the updater's plain port.
    ::testing::AssertionResult Upload()
    {
        uint32_t packets = 0;
        const updater_test::Bytes stream = updater_test::UploadRequests(FileBytes(m_package), packets);
        RawController upload;
        if (!upload.Connect(kUpdaterPort)) {
            return ::testing::AssertionFailure() << "no connection to the updater" << UpdateDiagnostics();
        }
        std::vector<updater_test::Response> responses;
        if (!updater_test::ParseResponses(upload.Exchange(stream, 14u * (packets + 1)), responses) ||
            responses.size() != packets + 1 || responses.back().status != 0) {
            return ::testing::AssertionFailure() << "the updater did not take the package (" << responses.size()
                                                 << " of " << packets + 1 << " answers)" << UpdateDiagnostics();
        }
        return ::testing::AssertionSuccess();
    }

    std::string UpdateDiagnostics()
    {
        return "\n--- svstat: " + m_service.Status() + "\n--- supervise\n" + m_service.Output() +
               "\n--- device and updater\n" + ReadFile(m_dir + "/device-output.txt");
    }

    std::string m_package;
    std::string m_root;
    std::vector<std::string> m_rpm;
    ruvi_test::SupervisedService m_service;
};

TEST_F(DeviceUpdateTest, TheBuiltPackageIsInstalledByTheUpdaterAndTheDeviceComesBackUnderSupervision)
{
    ASSERT_TRUE(ProvideTheHost());
    const std::vector<std::string> first = RunCommand(Rpm("-U '" + m_package + "' 2>&1; echo \"status $?\""));
    ASSERT_FALSE(first.empty());
    ASSERT_EQ("status 0", first.back()) << Joined(first);
    const std::string firstTransaction = InstallTransaction();
    // The updater's child outlives the process supervise watches; as a
    // sub-reaper the test can see it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    ASSERT_TRUE(SuperviseTheDevice());
    ASSERT_TRUE(ReportsHostProcessorVersion());
    const pid_t before = m_service.Pid();

    RawController controller;
    ASSERT_TRUE(controller.Connect(kPort));
    EXPECT_EQ(Response(1, 0, {0}), controller.Exchange(Request(1, kFirmwareManager, 3, 2), 20)) << UpdateDiagnostics();
    controller.Exchange(Request(2, kFirmwareManager, 3, 3, ocp1_controller::Concat({{1}, ocp1_controller::U16(kHostProcessor)})),
                        20);
    // The device became the updater, whose first process ended: supervise
    // was told not to start the device again meanwhile.
    ASSERT_TRUE(ruvi_test::WaitFor([this] { return Listening(kUpdaterPort); }, kPatience)) << UpdateDiagnostics();
    ASSERT_TRUE(ruvi_test::WaitFor([this] { return m_service.Pid() == 0; }, kPatience)) << UpdateDiagnostics();
    EXPECT_NE(std::string::npos, m_service.Status().find("normally up")) << m_service.Status();
    ASSERT_TRUE(Upload());

    // svc -u: supervise starts the device from the files rpm just installed.
    const pid_t after = m_service.WaitForRestart(before);
    ASSERT_NE(0, after) << UpdateDiagnostics();
    ASSERT_TRUE(ruvi_test::WaitFor([] { return Listening(kPort); }, kPatience)) << UpdateDiagnostics();
    EXPECT_TRUE(ReportsHostProcessorVersion());
    const std::string secondTransaction = InstallTransaction();
    EXPECT_NE(firstTransaction, secondTransaction) << "rpm installed nothing";
    using Manager = RuviDeviceFirmwareManager;
    const std::string version = std::to_string(Manager::kHostProcessorMajor) + "." +
                                std::to_string(Manager::kHostProcessorMinor) + "." +
                                std::to_string(Manager::kHostProcessorBuild);
    EXPECT_EQ(std::vector<std::string>{version}, RunCommand(Rpm("-q --queryformat '%{VERSION}' RuviDevice")));
    char executable[PATH_MAX] = {};
    ASSERT_GT(::readlink(("/proc/" + std::to_string(after) + "/exe").c_str(), executable, sizeof executable - 1), 0);
    EXPECT_EQ(m_root + "/usr/bin/RuviDevice", std::string(executable));

    // Watched again: a device killed through its service comes back.
    ASSERT_TRUE(m_service.Control("-k"));
    EXPECT_NE(0, m_service.WaitForRestart(after)) << UpdateDiagnostics();
    ASSERT_TRUE(ruvi_test::WaitFor([] { return Listening(kPort); }, kPatience)) << UpdateDiagnostics();
    EXPECT_TRUE(ReportsHostProcessorVersion());
}

}  // namespace
}  // namespace ruvi_device_test
