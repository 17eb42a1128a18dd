#ifndef DEVICE_LINUXVELINFIRMWAREMANAGER_H
#define DEVICE_LINUXVELINFIRMWAREMANAGER_H


#include <cstdint>
#include <string>

#include "FirmwareSettings.h"
#include "OcfLogSite.h"
#include "UploadFile.h"
#include "VelinFirmwareManager.h"

// Package updates on Linux: an RPM package arrives in numbered packets into
// a file of the root-only upload directory, its CRC-32 is computed as the
// bytes arrive, and it is checked (RPM magic, the name rpm reads from it,
// that name belonging to the component being updated and being installed
// already) before rpm installs that same file. Every rpm run is a child
// process without a shell, bounded in time, with names after "--".
class LinuxVelinFirmwareManager : public VelinFirmwareManager
{
public:
    static constexpr const char* kImageFileName = "UpdateImage.rpm";
    static constexpr uint32_t kCrcPolynomial = UploadFile::kCrcPolynomial;
    static constexpr size_t kMaxOutputLineLength = 254;
    static constexpr uint8_t kRpmMagic[4] = {0xED, 0xAB, 0xEE, 0xDB};

    // Process-wide; start-up installs the configured ones before the first use.
    static void SetSettings(const FirmwareSettings& settings);
    static FirmwareSettings GetSettings();

    ~LinuxVelinFirmwareManager() override;

    OcaStatus BeginActiveImageUpdate(OcaComponent component) override;
    OcaStatus AddImageData(uint32_t id, const OcaBlob& imageData) override;
    OcaStatus VerifyImage(const OcaBlob& verifyData) override;
    OcaStatus EndActiveImageUpdate() override;
    OcaStatus GetOperatingSystemComponentVersion(const OcaString& name, OcaString& version) const override;

    // Called with the object mutex held.
    virtual bool IsInUpdatingState() const = 0;

    bool IsRpmUpdateActive() const;
    // The installed version of the package ("4.40.4005-1"); false, after a
    // log line, when rpm cannot tell or the name may not reach rpm.
    static bool GetVersionFromInstalledRpm(const std::string& packageName, std::string& version);
    // The CRC-32 of this device (register from 0, no final inversion),
    // continued over more bytes: Crc32Continue(0, all) is the CRC of all.
    static uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, size_t length);
    // The file uploads go to.
    static std::string GetImagePath();

protected:
    LinuxVelinFirmwareManager() = default;

    // With the mutex held: starts a fresh upload for the component.
    OcaStatus BeginRpmUpdate(OcaComponent component);
    bool IsRpmUpdateActiveUnguarded() const { return m_rpmUpdateActive; }
    // With the mutex held: drops an upload that was begun and not installed
    // (the partial file goes too), so that a later update can start.
    void AbandonUpload();
    // Whether an uploaded package of that name may update the component.
    virtual bool IsPackageOfComponent(const std::string& packageName, OcaComponent component) const;
    // With the mutex held, after rpm installed a package.
    virtual void OnPackageInstalled() {}

private:
    bool OpenImageFile();
    void CloseImageFile();
    void RemoveImageFile();
    bool WriteImageBytes(const uint8_t* data, size_t length);
    void CloseVerifiedFile();
    bool CheckPackage();
    bool QueryUploadedPackageName(std::string& name) const;
    // Logged under the caller's line: each method's refusal is a site of the log's limit.
    void LogOutOfState(OcfLogSite where = {}) const;

    bool m_rpmUpdateActive = false;
    bool m_rpmVerified = false;
    uint32_t m_lastPacket = 0;
    uint64_t m_size = 0;
    int m_imageFd = -1;
    uint32_t m_crc = 0;
    uint8_t m_head[sizeof kRpmMagic] = {0, 0, 0, 0};
    OcaComponent m_component = OCACOMPONENT_BOOTLOADER;
    // The written file, kept open from its verification to its installation:
    // rpm reads it through this descriptor, so whatever is put in its place
    // under its name is never what gets checked or installed.
    int m_verifiedFd = -1;
};

#endif
