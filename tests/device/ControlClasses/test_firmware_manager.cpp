// The device's firmware manager driven through Execute: component versions
// read from a private package database, the update process and its states,
// package uploads in numbered packets into the root-only upload directory,
// their checks (CRC, RPM magic, the name rpm reads, the component's own
// name, an installed package) and their installation by rpm.
#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "firmware_fixture.h"

namespace firmware_test {
namespace {

// ---- dispatch of the family's class

TEST_F(FirmwareTest, ClassLevelFourHoldsOnlyTheOperatingSystemVersion)
{
    // The answer holds one parameter: four class ID fields, 1, 3, 3 and 0x8001, followed by the
    // class version 1.
    ASSERT_EQ(OCASTATUS_OK, Fw(1, 1));
    EXPECT_EQ(oca_test::Hex(oca_core::Concat({{1}, U16(4), U16(1), U16(3), U16(3), U16(0x8001), U16(1)})),
              oca_test::Hex(Results()));
    // Too few and too many parameters are told apart from an unknown method: the first two
    // requests answer a parameter error, the last two a bad method.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Fw(4, 1));
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Fw(4, 1, 2, oca_core::Concat({Text("ruvi"), Text("x")})));
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Fw(4, 2, 1, Text("ruvi")));
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Fw(3, 9));
}

// ---- versions

TEST_F(FirmwareTest, ComponentVersionsComeFromTheInstalledPackages)
{
    ASSERT_EQ(OCASTATUS_OK, Fw(3, 1));
    // daemontools' version 0.76 has two numbers only: it is left out.
    const Bytes expected = oca_core::Concat({{1}, U16(4), HostProcessorVersion(), Version(1, 3, 9, 9),
                                             Version(1, 0, 0, 13), Version(1, 0, 0, 14)});
    EXPECT_EQ(oca_test::Hex(expected), oca_test::Hex(Results()));
    EXPECT_TRUE(LoggedText("Parsing the RPM output for daemontools (version string 0.76-1) failed (result = 2)"));
}

TEST_F(FirmwareTest, AMissingPackageIsLeftOutOfTheList)
{
    // Removes the package from the test's private database, not from the machine's.
    ASSERT_EQ(0, firmware_test::Run({"/usr/bin/rpm", "--root", m_directory + "/root", "--dbpath", "/db", "-e", "ruvi"}));
    ASSERT_EQ(OCASTATUS_OK, Fw(3, 1));
    const Bytes expected =
        oca_core::Concat({{1}, U16(3), HostProcessorVersion(), Version(1, 0, 0, 13), Version(1, 0, 0, 14)});
    EXPECT_EQ(oca_test::Hex(expected), oca_test::Hex(Results()));
    // The logged result is the raw wait status: rpm's exit code 1 appears as 256.
    EXPECT_TRUE(LoggedText("RPM command for ruvi not finished correctly (result = 256)"));
    EXPECT_TRUE(LoggedText("Unable to get version of installed RPM ruvi"));
}

TEST_F(FirmwareTest, OperatingSystemComponentVersionOfAPackage)
{
    ASSERT_EQ(OCASTATUS_OK, Fw(4, 1, 1, Text("osbase")));
    // The text holds version and release together, "2.0-1", unlike the component list, which
    // carries separate numbers.
    EXPECT_EQ(oca_test::Hex(oca_core::Concat({{1}, Text("2.0-1")})), oca_test::Hex(Results()));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Fw(4, 1, 1, Text("stranger")));
}

TEST_F(FirmwareTest, NamesThatRpmCouldTakeAsOptionsNeverReachIt)
{
    // Several names below carry a touch command in a form that rpm's macro expansion or a shell
    // would run. If one got that far, this file would exist.
    const std::string marker = m_directory + "/ran";
    const std::vector<std::string> names = {"--eval=%(touch " + marker + ")", "-qa", "", ".hidden",
                                            "ruvi;touch " + marker, "ruvi\n", std::string(255, 'a')};
    for (const std::string& name : names) {
        EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Fw(4, 1, 1, Text(name))) << name;
    }
    EXPECT_FALSE(Exists(marker));
    // One refusal logged for each name shows that the check on the name turned it away. The status
    // alone would not, since a package that is not installed gets the same answer.
    EXPECT_EQ(names.size(), CountLogged("Package name refused"));
}

// ---- the update process

TEST_F(FirmwareTest, UpdateProcessNeedsTheNetworkAndShowsUpdating)
{
    // Without a network the process does not begin, and the operational state stays as it was.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Fw(3, 2));
    EXPECT_TRUE(LoggedText("No network available"));
    EXPECT_EQ(OcaDeviceManager::kOperational, Device().GetOperationalState());

    // Set beforehand so that the start of a process has something to clear.
    Device().SetErrorState(true);
    EXPECT_EQ(OCASTATUS_OK, StartUpdate());
    EXPECT_TRUE(LoggedText("Clearing error state"));
    EXPECT_FALSE(Device().GetErrorState());
    EXPECT_EQ(OcaDeviceManager::kUpdating, Device().GetOperationalState());

    // Starting again while no upload is active is accepted and only logged; with an active upload
    // the same call is refused.
    EXPECT_EQ(OCASTATUS_OK, Fw(3, 2));
    EXPECT_TRUE(LoggedText("StartUpdateProcess called before update process ended"));

    // Ends the process, and still answers 9 as the family's controllers expect.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Fw(3, 8));
    // The status is the same whether or not a process was running, so the operational state is
    // what shows that this call ended one.
    EXPECT_EQ(OcaDeviceManager::kOperational, Device().GetOperationalState());
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Fw(3, 8));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Begin(VelinComponent::kRuviApi));
}

TEST_F(FirmwareTest, SetNetworkIsAcceptedOnce)
{
    oca_managers::FakeNetwork other(9001, m_journal);
    EXPECT_TRUE(Firmware().SetNetwork(*m_network));
    // The first network stays in place; a later call cannot swap it for another one.
    EXPECT_FALSE(Firmware().SetNetwork(other));
}

TEST_F(FirmwareTest, ComponentsThatCannotBeUpdated)
{
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    for (uint16_t component : {0, 14, 10, 65535}) {
        EXPECT_EQ(OCASTATUS_PARAMETER_OUT_OF_RANGE, Begin(static_cast<OcaComponent>(component))) << component;
    }
    EXPECT_TRUE(LoggedText("BeginActiveImageUpdate requested for unsupported component DeviceReset"));
    // A number without a name is logged as the number itself.
    EXPECT_TRUE(LoggedText("BeginActiveImageUpdate requested for unsupported component 65535"));
    Bytes passive = oca_core::Concat({U16(9), Blob({}), Text("file")});
    // An empty network address blob and a file name.
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, Fw(3, 7, 3, passive));
}

TEST_F(FirmwareTest, AnActiveUploadRefusesANewUpdateProcessUntilTheProcessEnds)
{
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    ASSERT_EQ(OCASTATUS_OK, Add(1, {'p', 'a', 'r', 't'}));
    // The operating state alone does not block this call, the upload begun above does; without
    // one, a repeated start answers OK.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Fw(3, 2));
    EXPECT_TRUE(LoggedText("An RPM update currently active"));
    // Ending the process cancels the upload: the partial file goes, and
    // the next update starts afresh.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Fw(3, 8));
    EXPECT_FALSE(Firmware().IsRpmUpdateActive());
    EXPECT_FALSE(Exists(ImagePath()));
    EXPECT_TRUE(LoggedText("abandoned after 4 bytes"));
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    EXPECT_EQ(OCASTATUS_OK, Add(1, {'n', 'e', 'w'}));
    // Three bytes and no rest of "part": the new upload has its own file, and its packets are
    // numbered from 1 again.
    EXPECT_EQ("new", ReadFile(ImagePath()));
}

// ---- uploads

TEST_F(FirmwareTest, PacketsAreWrittenInOrderOnly)
{
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    // A packet out of order writes nothing and leaves the expected number at 1, so the right
    // packet is still accepted afterwards.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Add(2, {1, 2, 3}));
    EXPECT_TRUE(LoggedText("Received packet 2 but expected packet 1"));
    EXPECT_EQ("", ReadFile(ImagePath()));
    EXPECT_EQ(OCASTATUS_OK, Add(1, {'a', 'b'}));
    // A repeated packet is refused as well; otherwise its bytes would be in the file twice.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Add(1, {'x'}));
    // An empty packet adds no bytes but uses up its number, so the next one must be 3.
    EXPECT_EQ(OCASTATUS_OK, Add(2, {}));
    EXPECT_EQ(OCASTATUS_OK, Add(3, {'c'}));
    EXPECT_EQ("abc", ReadFile(ImagePath()));
    // A packet number without the data parameter is refused, though 4 is the number due.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Fw(3, 4, 1, U32(4)));
}

TEST_F(FirmwareTest, UploadsAreWrittenOnlyIntoAPrivateFileOfAPrivateDirectory)
{
    // A link planted where the upload goes is removed, never followed, and a
    // directory left open to others is closed again.
    const std::string directory = m_directory + "/state/update";
    const std::string victim = m_directory + "/victim";
    // Its content is compared after the upload: a write that followed the link would have replaced
    // it.
    WriteFile(victim, "keep me");
    ASSERT_EQ(0, mkdir((m_directory + "/state").c_str(), 0755));
    ASSERT_EQ(0, mkdir(directory.c_str(), 0777));
    // The mode given to mkdir is reduced by the process's umask, so chmod is needed to leave the
    // directory really open to others.
    chmod(directory.c_str(), 0777);
    ASSERT_EQ(0, symlink(victim.c_str(), ImagePath().c_str()));

    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    ASSERT_EQ(OCASTATUS_OK, Add(1, {'n', 'e', 'w'}));
    EXPECT_EQ("keep me", ReadFile(victim));
    EXPECT_EQ("new", ReadFile(ImagePath()));
    struct stat status;
    // lstat looks at the entry itself. With stat, a link left in place would pass for the regular
    // file it points to.
    ASSERT_EQ(0, lstat(ImagePath().c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(0600u, status.st_mode & 0777);
    ASSERT_EQ(0, lstat(directory.c_str(), &status));
    EXPECT_EQ(0700u, status.st_mode & 0777);
}

TEST_F(FirmwareTest, AnUploadDirectoryThatIsALinkIsRefused)
{
    // The target has the private mode that an upload directory should have, so the refusal can
    // only be due to the link.
    ASSERT_EQ(0, mkdir((m_directory + "/elsewhere").c_str(), 0700));
    ASSERT_EQ(0, mkdir((m_directory + "/state").c_str(), 0755));
    ASSERT_EQ(0, symlink((m_directory + "/elsewhere").c_str(), (m_directory + "/state/update").c_str()));
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Begin(VelinComponent::kRuviApi));
    EXPECT_TRUE(LoggedText("Unable to open update file for writing"));
    EXPECT_FALSE(Exists(m_directory + "/elsewhere/UpdateImage.rpm"));
    // A failed beginning leaves no upload active, so packets have nowhere to go and are refused.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Add(1, {1}));
}

TEST_F(FirmwareTest, UploadsStopAtTheSizeLimit)
{
    // Settings are replaced as a whole: the present ones are fetched, one field is changed and the
    // result is put back, which keeps the fixture's other values.
    FirmwareSettings settings = LinuxVelinFirmwareManager::GetSettings();
    settings.maxUploadSize = 10;
    LinuxVelinFirmwareManager::SetSettings(settings);
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    // Against the limit of 10: 6 bytes fit, 5 more would make 11 and are refused, 4 make exactly
    // 10 and fit, and a single further byte is refused.
    EXPECT_EQ(OCASTATUS_OK, Add(1, Bytes(6, 'a')));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Add(2, Bytes(5, 'b')));
    EXPECT_TRUE(LoggedText("Update file would exceed the size limit of 10 bytes"));
    // The refused packet does not count; one that fits does.
    EXPECT_EQ(OCASTATUS_OK, Add(2, Bytes(4, 'c')));
    EXPECT_EQ("aaaaaacccc", ReadFile(ImagePath()));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Add(3, Bytes(1, 'd')));
}

// ---- verification

TEST_F(FirmwareTest, VerifyDataMustHoldACrc)
{
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    ASSERT_EQ(OCASTATUS_OK, Add(1, {'a', 'b', 'c'}));
    EXPECT_EQ(OCASTATUS_PARAMETER_OUT_OF_RANGE, Verify({0xCA, 0x65, 0x98}));
    EXPECT_TRUE(LoggedText("Blob not an VelinCrc"));
    EXPECT_TRUE(LoggedText("Passed value does not contain a CRC"));
    // The file is closed: the upload starts again with a new file.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Verify({0xCA, 0x65, 0x98, 0xD0}));
    // Packet 2 would be the next in order, so this refusal comes from the closed file and not from
    // the number.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Add(2, {'d'}));
}

TEST_F(FirmwareTest, AWrongCrcFailsAndClosesTheUpload)
{
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    const Bytes bytes = FileBytes(s_packages.ruviNew);
    ASSERT_EQ(OCASTATUS_OK, Upload(bytes));
    // Flipping the lowest bit gives a CRC that is well formed but wrong, unlike the blob that is
    // too short to hold one.
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, VerifyCrc(Crc(bytes) ^ 1));
    EXPECT_TRUE(LoggedText("Calculated CRC does not match sent CRC"));
    // Answers an invalid request, not the parameter error of a wrong packet number: the upload is
    // closed, so the number no longer matters.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Add(1000, {1}));
    // The correct CRC comes too late. The log line that follows shows the upload still active but
    // not verified, and only a new beginning leads out of that state.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, VerifyCrc(Crc(bytes)));
    EXPECT_TRUE(LoggedText("Update not in correct state: busy = 1, rpmActive = 1, rpmVerified = 0"));
    // A fresh upload of the same package then passes.
    EXPECT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    // Sent in packets of 333 bytes this time; the CRC covers the content and does not depend on
    // how it was cut.
    ASSERT_EQ(OCASTATUS_OK, Upload(bytes, 333));
    EXPECT_EQ(OCASTATUS_OK, VerifyCrc(Crc(bytes)));
    EXPECT_TRUE(LoggedText("Retrieved installed version 1.3.9-1 of package ruvi"));
    // A file can be verified once; after success a second request is refused, and the state logged
    // has rpmVerified at 1.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, VerifyCrc(Crc(bytes)));
    EXPECT_TRUE(LoggedText("rpmVerified = 1"));
}

TEST_F(FirmwareTest, LongerVerifyDataCarriesTheCrcInItsFirstFourBytes)
{
    const Bytes bytes = FileBytes(s_packages.ruviNew);
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    ASSERT_EQ(OCASTATUS_OK, Upload(bytes));
    EXPECT_EQ(OCASTATUS_OK, Verify(oca_core::Concat({U32(Crc(bytes)), {0xFF, 0xEE}})));
}

// One upload: the component it is announced for, the package sent, the status expected from the
// check, and a log text that tells why. The package is a pointer to a member of Packages, so a row
// only names the file and the path is looked up when the row runs.
struct PackageCheckCase
{
    const char* name;
    OcaComponent component;
    std::string Packages::*package;
    OcaStatus status;
    const char* logged;
};

TEST_F(FirmwareTest, PackagesAreCheckedBeforeTheyCanBeInstalled)
{
    const PackageCheckCase cases[] = {
        {"api update", VelinComponent::kRuviApi, &Packages::ruviNew, OCASTATUS_OK,
         "Retrieved installed version 1.3.9-1 of package ruvi"},
        {"daemontools update", VelinComponent::kRuviDaemonTools, &Packages::daemontoolsNew, OCASTATUS_OK,
         "Retrieved installed version 0.76-1 of package daemontools"},
        {"os update", VelinComponent::kOperatingSystem, &Packages::osNew, OCASTATUS_OK,
         "Retrieved installed version 2.0-1 of package osbase"},
        {"api package as daemontools", VelinComponent::kRuviDaemonTools, &Packages::ruviNew,
         OCASTATUS_PROCESSING_FAILED, "Uploaded package ruvi is not an update for component RuviDaemonTools"},
        {"os package as api", VelinComponent::kRuviApi, &Packages::osNew, OCASTATUS_PROCESSING_FAILED,
         "Uploaded package osbase is not an update for component RuviApi"},
        {"api package as os", VelinComponent::kOperatingSystem, &Packages::ruviNew, OCASTATUS_PROCESSING_FAILED,
         "Uploaded package ruvi is not an update for component OpertingSystemComponent"},
        {"device package as os", VelinComponent::kOperatingSystem, &Packages::device, OCASTATUS_PROCESSING_FAILED,
         "Uploaded package RuviDevice is not an update for component OpertingSystemComponent"},
        {"not installed", VelinComponent::kOperatingSystem, &Packages::stranger, OCASTATUS_PROCESSING_FAILED,
         "Uploaded file is not an update for an installed package"},
    };
    // The rows share one device and one package database, so their order matters: the first finds
    // version 1.3.9-1 installed and replaces it. The log texts differ from row to row, so an
    // earlier row cannot satisfy a later one.
    for (const PackageCheckCase& check : cases) {
        SCOPED_TRACE(check.name);
        EXPECT_EQ(check.status, UploadAndVerify(check.component, s_packages.*check.package));
        EXPECT_TRUE(LoggedText(check.logged));
        // A package that failed its check is never installed.
        EXPECT_EQ(check.status == OCASTATUS_OK ? OCASTATUS_OK : OCASTATUS_INVALID_REQUEST, End());
    }
    // The refused package left no trace, while the two accepted ones checked below are present in
    // their new versions.
    EXPECT_EQ("", m_root->Query("stranger"));
    EXPECT_EQ("ruvi-4.41.17-1.noarch", m_root->Query("ruvi"));
    EXPECT_EQ("osbase-2.1-1.noarch", m_root->Query("osbase"));
}

TEST_F(FirmwareTest, AFileThatIsNoPackageIsRefusedBeforeRpmReadsIt)
{
    // A list of paths is what rpm would otherwise read as a manifest.
    const std::string text = m_directory + "/root/db\n/etc/shadow\n";
    const Bytes bytes(text.begin(), text.end());
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kOperatingSystem));
    ASSERT_EQ(OCASTATUS_OK, Upload(bytes));
    // The CRC is right, so the file is refused for its content and not for a damaged transfer.
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, VerifyCrc(Crc(bytes)));
    EXPECT_TRUE(LoggedText("Uploaded file is probably not an RPM file"));
    // The query is the first step that would hand the file to rpm; its absence from the log shows
    // that the check on the magic came before it.
    EXPECT_FALSE(LoggedText("querying package name"));

    // The magic alone is not enough: rpm must read a package.
    const Bytes fake = {0xED, 0xAB, 0xEE, 0xDB, 0, 0, 0, 0};
    // A failed check closes the upload but not the update process, so a new upload can begin
    // without another start.
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kOperatingSystem));
    ASSERT_EQ(OCASTATUS_OK, Upload(fake));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, VerifyCrc(Crc(fake)));
    EXPECT_TRUE(LoggedText("RPM command for querying package name of uploaded file not finished correctly"));
}

TEST_F(FirmwareTest, TheFileVerifiedIsTheFileInstalled)
{
    ASSERT_EQ(OCASTATUS_OK, UploadAndVerify(VelinComponent::kRuviApi, s_packages.ruviNew));
    // Another package put in its place between check and install.
    ASSERT_EQ(0, unlink(ImagePath().c_str()));
    // Unlinking first makes this a new file under the same path, instead of new content in the
    // verified one.
    WriteFile(ImagePath(), ReadFile(s_packages.osNew));
    EXPECT_EQ(OCASTATUS_OK, End());
    // The path now leads to the osbase package, so installing ruvi shows that the installation
    // does not go by the path again, and the unchanged osbase version confirms it.
    EXPECT_EQ("ruvi-4.41.17-1.noarch", m_root->Query("ruvi"));
    EXPECT_EQ("osbase-2.0-1.noarch", m_root->Query("osbase"));
}

// ---- installation

TEST_F(FirmwareTest, AVerifiedPackageIsInstalledAndTheNewVersionIsReported)
{
    // Asked once before the update, so that a list kept from this answer would show as stale in
    // the second request below.
    ASSERT_EQ(OCASTATUS_OK, Fw(3, 1));
    // A successful installation must end with the error flag clear, so it is set here first.
    Device().SetErrorState(true);
    ASSERT_EQ(OCASTATUS_OK, UploadAndVerify(VelinComponent::kRuviApi, s_packages.ruviNew));
    EXPECT_EQ(OCASTATUS_OK, End());
    EXPECT_EQ("ruvi-4.41.17-1.noarch", m_root->Query("ruvi"));
    EXPECT_FALSE(Exists(ImagePath()));
    EXPECT_FALSE(Device().GetErrorState());
    EXPECT_EQ(OcaDeviceManager::kOperational, Device().GetOperationalState());
    EXPECT_FALSE(Firmware().IsRpmUpdateActive());

    ASSERT_EQ(OCASTATUS_OK, Fw(3, 1));
    // Only the first three numbers follow the package, from 1.3.9 to 4.41.17. The last stays 9, so
    // it is not the package's release.
    const Bytes expected = oca_core::Concat({{1}, U16(4), HostProcessorVersion(), Version(4, 41, 17, 9),
                                             Version(1, 0, 0, 13), Version(1, 0, 0, 14)});
    EXPECT_EQ(oca_test::Hex(expected), oca_test::Hex(Results()));
    // The installation used up the verified upload, so it cannot be installed a second time.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, End());
    EXPECT_TRUE(LoggedText("Update not in correct state: busy = 1, rpmActive = 0"));
}

TEST_F(FirmwareTest, EndingAnUnverifiedUploadDeletesIt)
{
    ASSERT_EQ(OCASTATUS_OK, StartUpdate());
    ASSERT_EQ(OCASTATUS_OK, Begin(VelinComponent::kRuviApi));
    ASSERT_EQ(OCASTATUS_OK, Upload(FileBytes(s_packages.ruviNew)));
    // Ending does two things here: it refuses to install what was not checked, and it drops the
    // upload. The second call below finds nothing left to end.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, End());
    EXPECT_TRUE(LoggedText("RPM not yet verified"));
    EXPECT_FALSE(Exists(ImagePath()));
    EXPECT_EQ("ruvi-1.3.9-1.noarch", m_root->Query("ruvi"));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, End());
}

TEST_F(FirmwareTest, AFailedInstallationSetsTheErrorFlag)
{
    // This package belongs to the component and has an installed predecessor, so it passes the
    // checks and fails only when rpm installs it.
    ASSERT_EQ(OCASTATUS_OK, UploadAndVerify(VelinComponent::kOperatingSystem, s_packages.osFailing));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, End());
    EXPECT_TRUE(LoggedText("Installation of new version failed"));
    EXPECT_TRUE(Device().GetErrorState());
    // A failure does not leave the device in the updating state; the error flag is what remains to
    // report it.
    EXPECT_EQ(OcaDeviceManager::kOperational, Device().GetOperationalState());
    EXPECT_EQ("osbase-2.0-1.noarch", m_root->Query("osbase"));
    EXPECT_FALSE(Exists(ImagePath()));
    // A new process clears the flag.
    EXPECT_EQ(OCASTATUS_OK, Fw(3, 2));
    EXPECT_FALSE(Device().GetErrorState());
}

TEST_F(FirmwareTest, AnInstallationThatHangsIsEndedWhileTheWatchdogIsFed)
{
    CountingWatchdog watchdog;
    SetWatchdogDevice(&watchdog);
    EnableWatchdog();
    // rpm answers queries but hangs on installing.
    const std::string hanging = m_directory + "/hanging-rpm";
    std::string command;
    // Each part is put in single quotes so that the shell script passes it on as one word, even
    // with spaces in it. A part that itself held a single quote would break the script.
    for (const std::string& part : m_root->Command()) {
        command += " '" + part + "'";
    }
    // The arguments are joined with a space on both sides, so "-U" matches only as a whole
    // argument, wherever it stands. Other calls go on to the real command with their arguments
    // unchanged. exec puts the sleep in the place of the shell, so ending the process ends the
    // sleep too.
    WriteFile(hanging, "#!/bin/sh\ncase \" $* \" in *\" -U \"*) exec sleep 30 ;; esac\nexec" + command + " \"$@\"\n",
              0755);
    FirmwareSettings settings = LinuxVelinFirmwareManager::GetSettings();
    settings.rpmCommand = {hanging};
    // Far below the 30 seconds of the sleep, so the installation can end in time only by being cut
    // off.
    settings.installTimeoutMs = 1500;
    LinuxVelinFirmwareManager::SetSettings(settings);

    ASSERT_EQ(OCASTATUS_OK, UploadAndVerify(VelinComponent::kRuviApi, s_packages.ruviNew));
    // Taken after the check, so that feedings during the queries do not count towards those
    // expected during the installation.
    const int before = watchdog.keepAlives;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, End());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_GT(watchdog.keepAlives - before, 2);
    EXPECT_TRUE(Device().GetErrorState());
    // The watchdog is a local object: feeding is switched off and the pointer withdrawn before it
    // goes out of scope.
    DisableWatchdog();
    SetWatchdogDevice(nullptr);
}

}  // namespace
}  // namespace firmware_test
