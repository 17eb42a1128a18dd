/*
 * Takes an RPM package through an update in a fixed order: begin, numbered packets, verification,
 * end. Packets are appended to the upload file while a running CRC and the first bytes are kept;
 * verification compares that CRC and questions rpm about the package, and the end step installs it
 * only if that succeeded. m_rpmUpdateActive, m_rpmVerified and the two descriptors decide which
 * step is accepted next. The public update steps take the object mutex, and the private helpers
 * rely on it being held. Installed versions can be queried separately, without an upload.
 */
#include "LinuxVelinFirmwareManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "HostCommand.h"
#include "IOcfLog.h"
#include "OcaDeviceManager.h"
#include "OcaObjectLock.h"
#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "RpmOutput.h"
#include "UploadFile.h"
#include "VelinCrc.h"

namespace {

constexpr const char* kSourceTag = "LinuxVelinFirmwareManager";

// The settings belong to the process, not to an object, and static methods read them without an
// object mutex, so they have a lock of their own.
std::mutex g_settingsMutex;
FirmwareSettings g_settings;

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}


}  // namespace

void LinuxVelinFirmwareManager::SetSettings(const FirmwareSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = settings;
}

// Returns a copy made under the lock, so callers can use or extend it after the lock is released.
FirmwareSettings LinuxVelinFirmwareManager::GetSettings()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

std::string LinuxVelinFirmwareManager::GetImagePath()
{
    return GetSettings().uploadDirectory + "/" + kImageFileName;
}

uint32_t LinuxVelinFirmwareManager::Crc32Continue(uint32_t crc, const uint8_t* data, size_t length)
{
    return UploadFile::Crc32Continue(crc, data, length);
}

// Only the descriptors are released here; an unfinished upload file stays in the directory.
LinuxVelinFirmwareManager::~LinuxVelinFirmwareManager()
{
    CloseVerifiedFile();
    CloseImageFile();
}

// For callers that do not hold the object mutex; derived code that already holds it has
// IsRpmUpdateActiveUnguarded.
bool LinuxVelinFirmwareManager::IsRpmUpdateActive() const
{
    OcaObjectLock lock(*this);
    return m_rpmUpdateActive;
}

// The default refuses every package, so CheckPackage can succeed only in a derived class that
// overrides this.
bool LinuxVelinFirmwareManager::IsPackageOfComponent(const std::string&, OcaComponent) const
{
    return false;
}

bool LinuxVelinFirmwareManager::OpenImageFile()
{
    m_imageFd = UploadFile::Create(GetSettings().uploadDirectory, kImageFileName);
    return m_imageFd >= 0;
}

void LinuxVelinFirmwareManager::CloseImageFile()
{
    if (m_imageFd >= 0) {
        close(m_imageFd);
        // -1 marks the descriptor as closed: a repeated call does nothing, and AddImageData and
        // VerifyImage refuse to run.
        m_imageFd = -1;
    }
}

void LinuxVelinFirmwareManager::RemoveImageFile()
{
    UploadFile::Remove(GetSettings().uploadDirectory, kImageFileName);
}

void LinuxVelinFirmwareManager::CloseVerifiedFile()
{
    if (m_verifiedFd >= 0) {
        close(m_verifiedFd);
        m_verifiedFd = -1;
    }
}

void LinuxVelinFirmwareManager::AbandonUpload()
{
    if (!m_rpmUpdateActive) {
        return;
    }
    // Logged first, while m_size still holds the byte count that is reset below.
    Log()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourceTag, __LINE__,
                      "Upload of %s abandoned after %llu bytes", ComponentText(m_component).c_str(),
                      static_cast<unsigned long long>(m_size));
    CloseImageFile();
    CloseVerifiedFile();
    RemoveImageFile();
    m_rpmUpdateActive = false;
    m_rpmVerified = false;
    m_lastPacket = 0;
    m_size = 0;
    m_crc = 0;
}

OcaStatus LinuxVelinFirmwareManager::BeginRpmUpdate(OcaComponent component)
{
    // A begin during an unfinished upload replaces it. The old descriptors are closed first,
    // because opening the new file overwrites m_imageFd and a later verification overwrites
    // m_verifiedFd.
    if (m_rpmUpdateActive) {
        CloseImageFile();
    }
    CloseVerifiedFile();
    OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kUpdating);
    m_rpmVerified = false;
    m_lastPacket = 0;
    m_size = 0;
    m_crc = 0;
    std::memset(m_head, 0, sizeof m_head);
    m_component = component;
    if (!OpenImageFile()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to open update file for writing");
        return OCASTATUS_DEVICE_ERROR;
    }
    // Set only once the file is open, so a failed open from the idle state leaves packets and
    // verification refused.
    m_rpmUpdateActive = true;
    return OCASTATUS_OK;
}

OcaStatus LinuxVelinFirmwareManager::BeginActiveImageUpdate(OcaComponent component)
{
    OcaObjectLock lock(*this);
    if (!IsInUpdatingState()) {
        return OCASTATUS_INVALID_REQUEST;
    }
    // Only the operating system component is handled here; BeginRpmUpdate is protected, so a
    // derived class can start uploads for other components itself.
    if (component == VelinComponent::kOperatingSystem) {
        return BeginRpmUpdate(component);
    }
    Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                      "BeginActiveImageUpdate requested for unsupported component %s",
                      ComponentText(component).c_str());
    return OCASTATUS_PARAMETER_OUT_OF_RANGE;
}

void LinuxVelinFirmwareManager::LogOutOfState(OcfLogSite where) const
{
    Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, {where.line, where},
                      "Update not in correct state: busy = %d, rpmActive = %d, rpmVerified = %d",
                      IsInUpdatingState() ? 1 : 0, m_rpmUpdateActive ? 1 : 0, m_rpmVerified ? 1 : 0);
}

// Writes at explicit offsets from m_size, which moves only after the whole packet is stored, so a
// failed packet can be sent again to the same place. Short writes continue where they stopped:
// with m_size 1000 and a 500-byte packet, a first write of 200 bytes is followed by 300 bytes at
// offset 1200.
bool LinuxVelinFirmwareManager::WriteImageBytes(const uint8_t* data, size_t length)
{
    size_t written = 0;
    while (written < length) {
        const ssize_t done =
            pwrite(m_imageFd, data + written, length - written, static_cast<off_t>(m_size + written));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            // The packet does not count: nothing of it stays in the file.
            if (ftruncate(m_imageFd, static_cast<off_t>(m_size)) != 0) {
                // If the partial packet cannot be cut off, the file no longer matches m_size and
                // m_crc. Closing it makes later packets and verification fail their state check.
                CloseImageFile();
            }
            return false;
        }
        written += static_cast<size_t>(done);
    }
    return true;
}

OcaStatus LinuxVelinFirmwareManager::AddImageData(uint32_t id, const OcaBlob& imageData)
{
    OcaObjectLock lock(*this);
    // The descriptor test also refuses packets after a failed verification, since VerifyImage
    // closes the image file whatever its result.
    if (!IsInUpdatingState() || !m_rpmUpdateActive || m_rpmVerified || m_imageFd < 0) {
        LogOutOfState();
        return OCASTATUS_INVALID_REQUEST;
    }
    // Packets count from 1 without gaps or repeats: after packet 3 only 4 is accepted. A refused
    // packet changes no state, so the expected one can still follow.
    if (id != m_lastPacket + 1) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Received packet %u but expected packet %u", static_cast<unsigned>(id),
                          static_cast<unsigned>(m_lastPacket + 1));
        return OCASTATUS_PARAMETER_ERROR;
    }
    const uint64_t limit = GetSettings().maxUploadSize;
    // Testing the length first keeps the subtraction from wrapping below zero. With a limit of
    // 1000 and 900 bytes stored, a packet of 100 fits exactly, while one of 200 is refused because
    // 900 exceeds 800.
    if (imageData.GetLength() > limit || m_size > limit - imageData.GetLength()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Update file would exceed the size limit of %llu bytes",
                          static_cast<unsigned long long>(limit));
        return OCASTATUS_DEVICE_ERROR;
    }
    const uint8_t* data = imageData.GetData();
    const size_t length = imageData.GetLength();
    if (!WriteImageBytes(data, length)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to write data to file");
        return OCASTATUS_DEVICE_ERROR;
    }
    // Collects the first four file bytes even when they are split over packets: after a 3-byte
    // packet, the next one supplies m_head[3]. This must run before m_size is advanced, as m_size
    // is still the packet's start offset.
    for (size_t i = 0; i < length && m_size + i < sizeof m_head; ++i) {
        m_head[m_size + i] = data[i];
    }
    // CRC, size and packet number advance together and only after a complete write, so they always
    // describe the same stored bytes.
    m_crc = Crc32Continue(m_crc, data, length);
    m_size += length;
    m_lastPacket = id;
    return OCASTATUS_OK;
}

OcaStatus LinuxVelinFirmwareManager::VerifyImage(const OcaBlob& verifyData)
{
    OcaObjectLock lock(*this);
    if (!IsInUpdatingState() || !m_rpmUpdateActive || m_rpmVerified || m_imageFd < 0) {
        LogOutOfState();
        return OCASTATUS_INVALID_REQUEST;
    }
    // Duplicated before the image file is closed, so the same open file stays reachable for rpm.
    // Close-on-exec keeps the duplicate from being inherited by accident in child processes. A
    // failure leaves -1, which CheckPackage reports.
    m_verifiedFd = fcntl(m_imageFd, F_DUPFD_CLOEXEC, 0);
    // Closed before the outcome is known, so each upload gets a single verification; after a
    // failure a new upload has to begin.
    CloseImageFile();
    const std::unique_ptr<VelinCrc> sent = VelinCrc::CreateFromBlob(verifyData);
    if (sent == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Passed value does not contain a CRC");
        return OCASTATUS_PARAMETER_OUT_OF_RANGE;
    }
    // m_crc was built up from the packets as they arrived, so the file is not read again for this
    // comparison.
    if (sent->GetCrc() != m_crc) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Calculated CRC does not match sent CRC");
        return OCASTATUS_PROCESSING_FAILED;
    }
    m_rpmVerified = CheckPackage();
    return m_rpmVerified ? OCASTATUS_OK : OCASTATUS_PROCESSING_FAILED;
}

// Asks rpm for the name stored inside the uploaded package, reading it through m_verifiedFd rather
// than by file name. The name is assigned only on success.
bool LinuxVelinFirmwareManager::QueryUploadedPackageName(std::string& name) const
{
    std::vector<std::string> command = GetSettings().rpmCommand;
    // --nomanifest: a file that is no package is not read as a list of
    // further paths to open.
    command.insert(command.end(), {"-qp", "--nomanifest", "--queryformat", "%{NAME}", "--", kPassedDescriptorPath});
    const HostCommandResult result =
        RunHostCommand(command, kMaxOutputLineLength, GetSettings().queryTimeoutMs, m_verifiedFd);
    if (!result.started) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to create pipe to RPM command for querying package name of uploaded file");
        return false;
    }
    if (!result.Succeeded()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "RPM command for querying package name of uploaded file not finished correctly (result = %d)",
                          result.waitStatus);
        return false;
    }
    // A successful exit is not enough: a first line containing an error text is refused as well.
    if (result.firstLine.find("error") != std::string::npos) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Uploaded file is probably not an RPM file");
        return false;
    }
    name = result.firstLine;
    return true;
}

// Runs the cheap tests before any child process, then narrows down: RPM magic, readable name,
// valid name, right component, already installed. The first failure ends the check, and
// VerifyImage stores the result in m_rpmVerified.
bool LinuxVelinFirmwareManager::CheckPackage()
{
    // The size test comes first because m_head starts as zeros and is only partly filled by a
    // shorter file; a 3-byte upload is refused here.
    if (m_size < sizeof kRpmMagic || std::memcmp(m_head, kRpmMagic, sizeof kRpmMagic) != 0) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Uploaded file is probably not an RPM file");
        return false;
    }
    // Without the duplicated descriptor rpm would have nothing to read.
    if (m_verifiedFd < 0) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Update file could not be kept open for its check (errno = %d)", errno);
        return false;
    }
    std::string name;
    if (!QueryUploadedPackageName(name)) {
        return false;
    }
    // The name comes out of the uploaded file, so its form is checked before it is matched to a
    // component or used as an rpm argument.
    if (!RpmOutput::IsValidPackageName(name)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Uploaded file does not carry a valid package name");
        return false;
    }
    if (!IsPackageOfComponent(name, m_component)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Uploaded package %s is not an update for component %s", OcfLogText(name).c_str(),
                          ComponentText(m_component).c_str());
        return false;
    }
    std::string installed;
    // Only packages that are already installed can be updated. The installed version is just
    // logged, not compared, so the same or an older version also passes.
    if (!GetVersionFromInstalledRpm(name, installed)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Uploaded file is not an update for an installed package");
        return false;
    }
    Log()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourceTag, __LINE__,
                      "Retrieved installed version %s of package %s", OcfLogText(installed).c_str(),
                      OcfLogText(name).c_str());
    return true;
}

OcaStatus LinuxVelinFirmwareManager::EndActiveImageUpdate()
{
    OcaObjectLock lock(*this);
    // Verification is not required at this point, because an unverified upload must also be ended
    // and cleaned up.
    if (!IsInUpdatingState() || !m_rpmUpdateActive) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Update not in correct state: busy = %d, rpmActive = %d", IsInUpdatingState() ? 1 : 0,
                          m_rpmUpdateActive ? 1 : 0);
        return OCASTATUS_INVALID_REQUEST;
    }
    // Already closed if VerifyImage ran; this matters when the update is ended without
    // verification.
    CloseImageFile();
    OcaStatus status = OCASTATUS_INVALID_REQUEST;
    if (!m_rpmVerified) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "RPM not yet verified");
    } else {
        std::vector<std::string> command = GetSettings().rpmCommand;
        // The force option lets rpm replace a package with the same or an older version, and
        // nodeps skips its dependency check. The path names the passed descriptor, so rpm installs
        // the file that was verified.
        command.insert(command.end(), {"-U", "--force", "--nodeps", "--", kPassedDescriptorPath});
        // The object mutex stays held while rpm runs, so other calls that need it wait until the
        // installation finishes or times out.
        const bool installed =
            RunHostCommand(command, kMaxOutputLineLength, GetSettings().installTimeoutMs, m_verifiedFd)
                .Succeeded();
        if (installed) {
            OcaDeviceManager::GetInstance()->SetErrorAndOperationalState(false, OcaDeviceManager::kOperational);
            // Called after the state change and before the cleanup below, so
            // IsRpmUpdateActiveUnguarded still returns true inside an override.
            OnPackageInstalled();
            status = OCASTATUS_OK;
        } else {
            // A failed installation also returns the device to operational, but with the error
            // flag set.
            OcaDeviceManager::GetInstance()->SetErrorAndOperationalState(true, OcaDeviceManager::kOperational);
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "Installation of new version failed");
            status = OCASTATUS_PROCESSING_FAILED;
        }
    }
    // Shared by all three outcomes: not verified, installed and failed. The verified descriptor
    // may be closed only now, after rpm has finished reading it, and the next update has to begin
    // again.
    m_rpmUpdateActive = false;
    m_rpmVerified = false;
    CloseVerifiedFile();
    RemoveImageFile();
    return status;
}

bool LinuxVelinFirmwareManager::GetVersionFromInstalledRpm(const std::string& packageName, std::string& version)
{
    // Cleared first, so an early refusal does not leave the caller's old text looking like a
    // result.
    version.clear();
    if (!RpmOutput::IsValidPackageName(packageName)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Package name refused: not a valid RPM package name");
        return false;
    }
    std::vector<std::string> command = GetSettings().rpmCommand;
    command.insert(command.end(), {"-q", "--", packageName});
    // No descriptor is passed, since this query is answered from rpm's database of installed
    // packages.
    const HostCommandResult result = RunHostCommand(command, kMaxOutputLineLength, GetSettings().queryTimeoutMs);
    if (!result.started) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to create pipe to RPM command for %s", OcfLogText(packageName).c_str());
        return false;
    }
    // rpm -q exits with a failure status for a package that is not installed, so that case
    // normally ends here.
    if (!result.Succeeded()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "RPM command for %s not finished correctly (result = %d)", OcfLogText(packageName).c_str(),
                          result.waitStatus);
        return false;
    }
    std::string rest;
    // The line must hold the name, a dash, the version and a dot before the architecture: for
    // package abc, abc-4.40.4005-1.x86_64 stands for version 4.40.4005-1.
    switch (RpmOutput::ExtractInstalledVersion(packageName, result.firstLine, version, rest)) {
    case RpmOutput::InstalledVersionResult::kOk:
        return true;
    case RpmOutput::InstalledVersionResult::kNotInstalled:
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__, "RPM %s not installed",
                          OcfLogText(packageName).c_str());
        return false;
    case RpmOutput::InstalledVersionResult::kNoDash:
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "RPM output has the incorrect format, '-' expected at start of string ('%s')",
                          OcfLogText(rest).c_str());
        return false;
    case RpmOutput::InstalledVersionResult::kNoArchitecture:
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "RPM output has the incorrect format, '.' expected before the architecture ('%s')",
                          OcfLogText(rest).c_str());
        return false;
    }
    // Reached only for a value outside the listed results; it counts as a failure.
    return false;
}

OcaStatus LinuxVelinFirmwareManager::GetOperatingSystemComponentVersion(const OcaString& name,
                                                                        OcaString& version) const
{
    std::string text;
    // Every failure, from a refused name to unreadable rpm output, becomes the same status, and
    // the caller's version stays untouched because the result is collected in a local string.
    if (!GetVersionFromInstalledRpm(name.GetText(), text)) {
        return OCASTATUS_INVALID_REQUEST;
    }
    version = OcaString(text);
    return OCASTATUS_OK;
}
