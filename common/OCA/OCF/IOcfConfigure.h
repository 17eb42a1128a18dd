#ifndef OCA_IOCFCONFIGURE_H
#define OCA_IOCFCONFIGURE_H

#include <cstdint>
#include <string>

// Why the device last restarted, numbered as AES70 numbers the reset cause.
enum class ResetCause : uint8_t
{
    PowerOn = 0,
    InternalError = 1,
    Upgrade = 2,
    ExternalRequest = 3,
};

// The persistent configuration store of the device: its texts, flags and
// pre-shared keys. Setters keep the new value and write the store.
class IOcfConfigure
{
public:
    IOcfConfigure() = default;
    IOcfConfigure(const IOcfConfigure&) = delete;
    IOcfConfigure& operator=(const IOcfConfigure&) = delete;
    virtual ~IOcfConfigure() = default;

    virtual bool Initialize() = 0;
    virtual void Terminate() = 0;
    virtual bool AddPsk(const std::string& identity, const uint8_t* key, uint16_t length) = 0;
    virtual bool RemovePsk(const std::string& identity, const uint8_t* key, uint16_t length) = 0;
    virtual uint16_t GetPsk(const std::string& identity, uint8_t* out, uint16_t max) const = 0;
    // Gives an identity that has a key a new one in one step: when the new
    // key is refused or cannot be stored, the old one stays.
    virtual bool ReplacePsk(const std::string& identity, const uint8_t* key, uint16_t length) = 0;
    virtual uint32_t GetPskCount() const = 0;
    virtual bool GetModelGUID(uint32_t& manufacturer, uint32_t& model) const = 0;
    virtual bool GetModelDescription(std::string& manufacturer, std::string& name, std::string& version) const = 0;
    virtual const std::string& GetSerialNumber() const = 0;
    virtual const std::string& GetDeviceName() const = 0;
    virtual bool SetDeviceName(const std::string& name) = 0;
    virtual const std::string& GetRole() const = 0;
    virtual bool SetRole(const std::string& role) = 0;
    virtual const std::string& GetUserInventoryCode() const = 0;
    virtual bool SetUserInventoryCode(const std::string& code) = 0;
    virtual const std::string& GetMessage() const = 0;
    virtual bool SetMessage(const std::string& message) = 0;
    virtual bool GetEnabled() const = 0;
    virtual bool SetEnabled(bool enabled) = 0;
    virtual ResetCause GetResetCause() const = 0;
    virtual bool SetResetCause(ResetCause cause) = 0;
    virtual bool ClearResetCause() = 0;
    virtual bool GetSecurityEnabled() const = 0;
    virtual bool SetSecurityEnabled(bool enabled) = 0;
    virtual bool ResetToDefaultSettings() = 0;
};

#endif
