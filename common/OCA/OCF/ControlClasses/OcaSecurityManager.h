#ifndef OCA_OCASECURITYMANAGER_H
#define OCA_OCASECURITYMANAGER_H

#include <cstdint>

#include "OcaBlob.h"
#include "OcaManager.h"

class IOcfConfigure;
class IOcfMutex;

// Object number 2: switches the device's control security on and off on
// every network (through the network manager, which undoes a partial switch)
// and maintains the pre-shared keys of secure controller connections. State
// and keys live in the configuration store; the stored state is applied
// again at start-up. Keys never appear in a log line.
class OcaSecurityManager : public OcaManager
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint32_t OBJECT_NUMBER = 2;
    static constexpr uint16_t kMaxKeyLength = 512;

    static OcaSecurityManager* GetInstance();
    static void FreeInstance();

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;
    bool Initialize() override;
    bool Shutdown() override;

    // Accepted only before Initialize.
    bool SetAllowSecureControlData(bool allow);
    bool AllowSecureControlData() const;
    bool IsSecureControlData() const;

    // Held around every change of the stored keys, because secure handshakes
    // read them on another thread. Borrowed; null (the default) for none.
    void SetKeyStoreGuard(IOcfMutex* guard);

    OcaStatus EnableControlSecurity();
    OcaStatus DisableControlSecurity();
    OcaStatus AddPreSharedKey(const OcaString& identity, const OcaBlob& key);
    // Replaces the key of an identity that has one in one step: a refused or
    // unstorable new key leaves the old one in place.
    OcaStatus ChangePreSharedKey(const OcaString& identity, const OcaBlob& key);
    // The last key is kept while control security is on (9): without it no
    // secure controller could connect.
    OcaStatus DeletePreSharedKey(const OcaString& identity);

private:
    OcaSecurityManager();
    ~OcaSecurityManager() override;

    // The checked part of switching; the caller holds the mutex and releases
    // it. Answers 0, 2 when a network refused, 10 when the state could not
    // be stored (everything then switched back).
    OcaStatus Switch(bool enable, bool failOnStore);
    // Common checks of the key methods, under the mutex.
    OcaStatus CheckKeyAccess() const;

    IOcfConfigure* m_configuration = nullptr;
    IOcfMutex* m_keyStoreGuard = nullptr;
    bool m_secureControlData = false;
    bool m_allowSecureControlData = false;

    static OcaSecurityManager* s_instance;
};

#endif
