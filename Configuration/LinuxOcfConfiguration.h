#ifndef OCA_LINUXOCFCONFIGURATION_H
#define OCA_LINUXOCFCONFIGURATION_H

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IOcfConfigure.h"
#include "MacAddressSource.h"

// The configuration store of the OCA daemons: identity, user settings and the
// TLS pre-shared keys in a file of key=value lines. Keys are kept encrypted
// (AES-128 under a key built from the device's MAC address and a setting of
// the software) and never logged. Every change is saved at once, atomically
// and readable by the owner only. Settings are used from the main thread;
// keys are also looked up during TLS handshakes on another thread, so every
// key operation holds the key lock.
class LinuxOcfConfiguration : public IOcfConfigure
{
public:
    static constexpr const char* kDefaultFileName = "OcfConfig.ini";
    static constexpr uint16_t kMaxPskLength = 512;
    // Longer texts, and texts with CR, LF or NUL, are refused: they would
    // break the line structure of the file.
    static constexpr size_t kMaxValueLength = 1024;
    static constexpr size_t kStoreKeySettingLength = 5;

    using StoreKeySetting = std::array<uint8_t, kStoreKeySettingLength>;

    // The bytes of the store key that come from the software rather than the
    // device. Files written with one value can be read only with the same
    // value; start-up installs the provisioned one before the store is made.
    static void SetDefaultStoreKeySetting(const StoreKeySetting& setting);
    static StoreKeySetting GetDefaultStoreKeySetting();

    // An empty name keeps "OcfConfig.ini"; a relative name is taken in the
    // working directory of Initialize.
    explicit LinuxOcfConfiguration(const std::string& fileName = std::string());
    ~LinuxOcfConfiguration() override;

    // Borrowed; null restores the stable interface of the kernel. Only
    // before the first key operation or serial number request.
    void SetMacAddressSource(const IMacAddressSource* source);
    void SetStoreKeySetting(const StoreKeySetting& setting);
    const std::string& GetFilePath() const { return m_filePath; }

    bool Initialize() override;
    void Terminate() override;
    bool AddPsk(const std::string& identity, const uint8_t* key, uint16_t length) override;
    bool RemovePsk(const std::string& identity, const uint8_t* key, uint16_t length) override;
    uint16_t GetPsk(const std::string& identity, uint8_t* out, uint16_t max) const override;
    bool ReplacePsk(const std::string& identity, const uint8_t* key, uint16_t length) override;
    uint32_t GetPskCount() const override;
    bool GetModelGUID(uint32_t& manufacturer, uint32_t& model) const override;
    bool GetModelDescription(std::string& manufacturer, std::string& name, std::string& version) const override;
    const std::string& GetSerialNumber() const override;
    const std::string& GetDeviceName() const override { return m_deviceName; }
    bool SetDeviceName(const std::string& name) override;
    const std::string& GetRole() const override { return m_role; }
    bool SetRole(const std::string& role) override;
    const std::string& GetUserInventoryCode() const override { return m_userInventoryCode; }
    bool SetUserInventoryCode(const std::string& code) override;
    const std::string& GetMessage() const override { return m_message; }
    bool SetMessage(const std::string& message) override;
    bool GetEnabled() const override { return m_enabled; }
    bool SetEnabled(bool enabled) override;
    ResetCause GetResetCause() const override { return m_resetCause; }
    bool SetResetCause(ResetCause cause) override;
    bool ClearResetCause() override;
    bool GetSecurityEnabled() const override { return m_securityEnabled; }
    bool SetSecurityEnabled(bool enabled) override;
    bool ResetToDefaultSettings() override;

    // One stored key: the plain length and the encrypted blocks.
    struct PSKData
    {
        uint16_t length = 0;
        uint32_t size = 0;
        std::vector<uint8_t> encrypted;
    };

private:
    static constexpr size_t kStoreKeyLength = 16;
    using Entries = std::map<std::string, std::string>;

    bool InitializeConfigFileLocation();
    bool RetrieveConfiguration();
    bool ReadEntries(Entries& entries) const;
    bool TakeSettings(const Entries& entries);
    void TakeKeys(const Entries& entries, bool& resave);
    bool SaveConfiguration() const;
    bool WriteSettings(FILE* file) const;
    bool WriteKeys(FILE* file) const;
    bool ReplaceFile(FILE* file, const std::string& temporaryPath) const;

    bool SetText(std::string& member, const std::string& value, const char* failure);
    bool GetPskEncryptionKey(uint8_t* key) const;
    bool GetMacAddress(uint8_t* mac) const;
    bool DecryptPsk(const PSKData& data, uint8_t* out) const;
    uint16_t GetPskLocked(const std::string& identity, uint8_t* out, uint16_t max) const;
    bool EncryptPsk(const std::string& identity, const uint8_t* key, uint16_t length, PSKData& data) const;

    uint64_t m_modelGuid = 0;
    std::string m_modelDescriptionManufacturer;
    std::string m_modelDescriptionName;
    std::string m_modelDescriptionVersion;
    mutable std::string m_serialNumber;
    std::string m_deviceName;
    std::string m_role;
    std::string m_userInventoryCode;
    std::string m_message;
    bool m_enabled = true;
    ResetCause m_resetCause = ResetCause::PowerOn;
    bool m_securityEnabled = false;
    std::string m_fileName;
    std::string m_filePath;
    // Guards m_psks and the lazily built store key. Readers on the main
    // thread need no lock: only the main thread changes them.
    mutable std::mutex m_pskMutex;
    std::map<std::string, PSKData> m_psks;

    StableMacAddressSource m_stableMacSource;
    const IMacAddressSource* m_macSource;
    StoreKeySetting m_storeKeySetting;
    // Built on first use and kept, like the serial number.
    mutable bool m_storeKeyBuilt = false;
    mutable std::array<uint8_t, kStoreKeyLength> m_storeKey{};
};

#endif
