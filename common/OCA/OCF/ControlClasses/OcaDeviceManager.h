#ifndef OCA_OCADEVICEMANAGER_H
#define OCA_OCADEVICEMANAGER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "OcaBlobFixedLen.h"
#include "OcaDescriptors.h"
#include "OcaList.h"
#include "OcaManager.h"
#include "OcfConfigurationHelper.h"

class IOcfConfigure;
enum class ResetCause : uint8_t;

// The device's front door at object number 1: its identity and user texts
// (kept in the configuration store so that they survive a restart), the
// enabled flag, reset cause and composed device state, the registry of all
// managers, the whole-device lock and the device reset. Its operational state
// also tells the object tree when to stay quiet (while initialising and
// shutting down). A singleton made on first use.
class OcaDeviceManager : public OcaManager, public OcfConfigurationHelper::IConfigurationChangedEventHandler
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint32_t OBJECT_NUMBER = 1;
    static constexpr uint16_t kOcaVersion = 1;
    // The longest text a controller may store; longer ones, and texts with CR,
    // LF or NUL, would break the store's line-per-value file and are refused
    // before anything is stored.
    static constexpr size_t kMaxTextLength = 1024;
    static constexpr uint32_t kResetKeyLength = 16;

    enum OperationalState : uint8_t
    {
        kOperational = 0,
        kInitializing = 1,
        kUpdating = 2,
        kShuttingDown = 3,
    };

    using ResetKey = OcaBlobFixedLen<kResetKeyLength>;

    static OcaDeviceManager* GetInstance();
    static void FreeInstance();

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    void SessionLost(uint16_t session) override;
    const OcaClassID& GetClassID() const override;
    bool Initialize() override;
    bool Shutdown() override;
    void OnUpgradeStatusChanged(OcfConfigurationHelper::UpgradeStatus status) override;

    // Registry of managers, ascending by object number; not owned.
    bool AddManager(OcaManager& manager);
    void RemoveManager(const OcaManager& manager);
    // The registered manager with that number, or null.
    OcaManager* GetManager(uint32_t objectNumber) const;
    OcaStatus GetManagers(OcaList<OcaManagerDescriptor>& managers) const;

    OperationalState GetOperationalState() const;
    bool GetErrorState() const;
    void SetOperationalState(OperationalState state);
    void SetErrorState(bool error);
    void SetErrorAndOperationalState(bool error, OperationalState state);
    OcaStatus GetState(OcaDeviceState& state) const;

    // Stores the external-request cause and restarts the machine, unless an
    // update is running.
    void ResetDevice();
    OcaStatus SetResetKey(const ResetKey& key, const OcaNetworkAddress& address);
    // True when the 16 received bytes are the key. Takes the same time
    // wherever they differ, so a sender cannot find the key byte by byte.
    static bool IsResetKey(const ResetKey& key, const uint8_t* received);

    OcaStatus GetModelGUID(OcaModelGUID& guid) const;
    OcaStatus GetSerialNumber(OcaString& serialNumber) const;
    OcaStatus GetModelDescription(OcaModelDescription& description) const;
    OcaStatus GetDeviceName(OcaString& name) const;
    OcaStatus SetDeviceName(const OcaString& name);
    OcaStatus GetDeviceRole(OcaString& role) const;
    OcaStatus SetDeviceRole(const OcaString& role);
    OcaStatus GetUserInventoryCode(OcaString& code) const;
    OcaStatus SetUserInventoryCode(const OcaString& code);
    OcaStatus GetMessage(OcaString& message) const;
    OcaStatus SetMessage(const OcaString& message);
    OcaStatus GetEnabled(bool& enabled) const;
    OcaStatus SetEnabled(bool enabled);
    OcaStatus GetResetCause(OcaResetCause& cause) const;
    OcaStatus ClearResetCause();

    // Platform cause to the controller's value; unknown values become power-on.
    static OcaResetCause ConvertResetCause(ResetCause cause);
    // True for a text the store can keep as it is.
    static bool IsStorableText(const std::string& text);

private:
    OcaDeviceManager();
    ~OcaDeviceManager() override;

    using TextGetter = const std::string& (IOcfConfigure::*)() const;
    using TextSetter = bool (IOcfConfigure::*)(const std::string&);

    OcaStatus GetText(TextGetter getter, OcaString& text) const;
    OcaStatus SetText(TextGetter getter, TextSetter setter, uint16_t propertyIndex, const OcaString& text);
    // Without the mutex; the caller holds it.
    OcaStatus BuildManagerList(OcaList<OcaManagerDescriptor>& managers) const;
    OcaStatus ComposeState(OcaDeviceState& state) const;
    // Takes the new values; raises State when they changed and compose.
    void ChangeState(bool error, OperationalState state);
    void RaiseManagers(const OcaList<OcaManagerDescriptor>& managers, OcaPropertyChangeType changeType);

    IOcfConfigure* m_configuration = nullptr;
    std::map<uint32_t, OcaManager*> m_managers;
    bool m_error = false;
    OperationalState m_operationalState = kInitializing;

    static OcaDeviceManager* s_instance;
};

#endif
