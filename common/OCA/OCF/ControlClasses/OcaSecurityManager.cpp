/*
 * Switches control security on the networks and maintains the pre-shared keys, both backed by the
 * host's configuration store. Initialize fetches the store and applies the flag kept there; the
 * pointer to it doubles as the mark that the manager is running, and Shutdown clears it. Enabling
 * and disabling share Switch, which changes the flag, the networks and the store in that order and
 * goes back when a step fails. The key methods pass CheckKeyAccess first and then work on the
 * store under the key store guard. Execute maps the numbered methods onto these calls.
 */
#include "OcaSecurityManager.h"

#include <cstring>

#include "IOcfConfigure.h"
#include "IOcfLog.h"
#include "IOcfMutex.h"
#include "OcaNetworkManager.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaSecurityManager";
constexpr uint16_t kSecurityManagerClassFields[] = {1, 3, 2};
// Has to equal the number of fields in the class ID above: Execute compares against that count,
// while the property IDs in the events use this constant.
constexpr uint16_t kLevel = 3;

enum Method : uint16_t
{
    kEnableControlSecurity = 1,
    kDisableControlSecurity = 2,
    kChangePreSharedKey = 3,
    kAddPreSharedKey = 4,
    kDeletePreSharedKey = 5,
};

constexpr uint16_t kPropertySecureControlData = 1;

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

// Clears a key copy in a way the compiler may not drop.
void Wipe(uint8_t* data, size_t size)
{
    explicit_bzero(data, size);
}

}  // namespace

const OcaClassID OcaSecurityManager::CLASS_ID(3, kSecurityManagerClassFields);
OcaSecurityManager* OcaSecurityManager::s_instance = nullptr;

OcaSecurityManager::OcaSecurityManager()
    : OcaManager(OBJECT_NUMBER, OcaString("SecurityManager"), OcaString("SecurityManager"))
{
}

OcaSecurityManager::~OcaSecurityManager()
{
    TakeMutex();
    m_configuration = nullptr;
    ReleaseMutex();
}

OcaSecurityManager* OcaSecurityManager::GetInstance()
{
    // After FreeInstance the next call builds a fresh manager, with security not allowed and no
    // configuration, so the set-up calls are needed again.
    if (s_instance == nullptr) {
        s_instance = new OcaSecurityManager();
    }
    return s_instance;
}

void OcaSecurityManager::FreeInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

const OcaClassID& OcaSecurityManager::GetClassID() const
{
    return CLASS_ID;
}

bool OcaSecurityManager::SetAllowSecureControlData(bool allow)
{
    TakeMutex();
    // Initialize judges the stored flag by this permission, so it is fixed while a configuration
    // is set. After Shutdown it can be changed again.
    const bool accepted = m_configuration == nullptr;
    if (accepted) {
        m_allowSecureControlData = allow;
    }
    ReleaseMutex();
    return accepted;
}

bool OcaSecurityManager::AllowSecureControlData() const
{
    TakeMutex();
    const bool allow = m_allowSecureControlData;
    ReleaseMutex();
    return allow;
}

bool OcaSecurityManager::IsSecureControlData() const
{
    TakeMutex();
    const bool secure = m_secureControlData;
    ReleaseMutex();
    return secure;
}

void OcaSecurityManager::SetKeyStoreGuard(IOcfMutex* guard)
{
    TakeMutex();
    m_keyStoreGuard = guard;
    ReleaseMutex();
}

bool OcaSecurityManager::Initialize()
{
    if (!OcaManager::Initialize()) {
        return false;
    }
    IOcfConfigure* configuration = OcfHostInterface::GetInstance()->GetConfigurationObject();
    if (configuration == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to retrieve configuration object.");
        return false;
    }
    TakeMutex();
    // Borrowed from the host, so it is later just forgotten, not deleted. It is set before the
    // stored flag is looked at, so on each of the paths below the manager counts as running and
    // EnableControlSecurity no longer answers DEVICE_ERROR for want of a store.
    m_configuration = configuration;
    if (!configuration->GetSecurityEnabled()) {
        ReleaseMutex();
        Log()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourceTag, __LINE__,
                          "Security not enabled during initialization");
        return true;
    }
    // The flag in the store is left as it is; this run merely starts without control security.
    if (!m_allowSecureControlData) {
        ReleaseMutex();
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Ignored persistently stored security flag as security is not allowed");
        return true;
    }
    // A store failure is tolerated here, because the store already holds the value being written.
    // The networks then stay switched, where a controller's request would be rolled back.
    const OcaStatus status = Switch(true, false);
    ReleaseMutex();
    if (status == OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourceTag, __LINE__,
                          "Security enabled during initialization");
    } else {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Unable to enable security (rc = %d)", static_cast<int>(status));
    }
    // A refused switch does not fail the start: the flag is back at false, the device runs without
    // control security, and EnableControlSecurity can try again later.
    return true;
}

bool OcaSecurityManager::Shutdown()
{
    TakeMutex();
    m_configuration = nullptr;
    ReleaseMutex();
    return OcaManager::Shutdown();
}

OcaStatus OcaSecurityManager::EnableControlSecurity()
{
    TakeMutex();
    OcaStatus status = OCASTATUS_OK;
    // The order of the checks decides the answer: not allowed comes before not initialised, and
    // that before already enabled. A second call after a successful one therefore gets
    // INVALID_REQUEST and does not touch the networks.
    if (!m_allowSecureControlData) {
        status = OCASTATUS_NOT_IMPLEMENTED;
    } else if (m_configuration == nullptr) {
        status = OCASTATUS_DEVICE_ERROR;
    } else if (m_secureControlData) {
        status = OCASTATUS_INVALID_REQUEST;
    } else {
        // Switch returns with the mutex held although it lets go of it in between, so the one
        // release below fits this path as well as the refusals.
        status = Switch(true, true);
    }
    ReleaseMutex();
    return status;
}

OcaStatus OcaSecurityManager::DisableControlSecurity()
{
    TakeMutex();
    OcaStatus status = OCASTATUS_OK;
    // The permission is checked first here too, so a device that does not allow security answers
    // NOT_IMPLEMENTED rather than complaining that it is already off.
    if (!m_allowSecureControlData) {
        status = OCASTATUS_NOT_IMPLEMENTED;
    } else if (m_configuration == nullptr) {
        status = OCASTATUS_DEVICE_ERROR;
    } else if (!m_secureControlData) {
        status = OCASTATUS_INVALID_REQUEST;
    } else {
        status = Switch(false, true);
    }
    ReleaseMutex();
    return status;
}

// Entered and left with the mutex held, but it is released around the network calls and the
// events, so that whoever is called can ask this manager for its state. Example with enable and
// failOnStore both true: the flag becomes true, the networks switch, the store refuses, the flag
// returns to false, the networks are switched back, and the answer is PROCESSING_FAILED without an
// event. With failOnStore false the same refusal leaves security on, raises the event and answers
// OK.
OcaStatus OcaSecurityManager::Switch(bool enable, bool failOnStore)
{
    // The flag changes before the networks switch, so a network that asks
    // during its switch already sees the new state.
    m_secureControlData = enable;
    ReleaseMutex();
    OcaNetworkManager* networks = OcaNetworkManager::GetInstance();
    const bool switched = enable ? networks->EnableControlSecurity() : networks->DisableControlSecurity();
    TakeMutex();
    // Nothing has been stored or announced yet, so putting the flag back is enough; the network
    // manager undoes a partial switch itself.
    if (!switched) {
        m_secureControlData = !enable;
        return OCASTATUS_DEVICE_ERROR;
    }
    bool stored = false;
    // Tested again although the callers did so, because Shutdown can clear the pointer while the
    // mutex is free during the network switch.
    if (m_configuration == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Unable to store the security state persistently.");
    } else if (!m_configuration->SetSecurityEnabled(enable)) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Failed to store the security state persistently.");
    } else {
        stored = true;
    }
    if (!stored && failOnStore) {
        // A state that would silently revert at the next restart is not
        // reported as done: everything goes back as it was.
        m_secureControlData = !enable;
        if (m_configuration != nullptr) {
            m_configuration->SetSecurityEnabled(!enable);
        }
        ReleaseMutex();
        const bool undone = enable ? networks->DisableControlSecurity() : networks->EnableControlSecurity();
        TakeMutex();
        if (!undone) {
            // The networks stay switched: the state says so, and controllers
            // hear of it, rather than a state that no longer holds.
            m_secureControlData = enable;
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "Unable to undo the control security switch: control security stays %s",
                              enable ? "enabled" : "disabled");
            ReleaseMutex();
            PropertyChanged(OcaPropertyChangedEventData<bool>(OBJECT_NUMBER,
                                                              OcaPropertyID(kLevel, kPropertySecureControlData), enable,
                                                              OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
            // Taken again because the caller releases it after the return; the same holds for the
            // success path below.
            TakeMutex();
        }
        // The answer is the same whether or not the undo worked. When it did not, the event just
        // raised is what tells the listeners the real state.
        return OCASTATUS_PROCESSING_FAILED;
    }
    // The event waits until the state is stored or the store failure is accepted, so listeners do
    // not hear of a switch that is then rolled back.
    ReleaseMutex();
    PropertyChanged(OcaPropertyChangedEventData<bool>(OBJECT_NUMBER, OcaPropertyID(kLevel, kPropertySecureControlData),
                                                      enable, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
    TakeMutex();
    return OCASTATUS_OK;
}

// The keys can be maintained just while control security is on. The caller must keep the mutex
// until it is done with the store, or Shutdown could clear the pointer between this check and its
// use.
OcaStatus OcaSecurityManager::CheckKeyAccess() const
{
    if (m_configuration == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    if (!m_secureControlData) {
        return OCASTATUS_INVALID_REQUEST;
    }
    return OCASTATUS_OK;
}

OcaStatus OcaSecurityManager::AddPreSharedKey(const OcaString& identity, const OcaBlob& key)
{
    TakeMutex();
    OcaStatus status = CheckKeyAccess();
    if (status == OCASTATUS_OK) {
        // The order is the object mutex first, then the guard. Code that holds the guard must not
        // call into this manager, or two threads could wait for each other.
        OcfMutexGuard keys(m_keyStoreGuard);
        if (!m_configuration->AddPsk(identity.GetText(), key.GetData(), key.GetLength())) {
            status = OCASTATUS_DEVICE_ERROR;
        }
    }
    ReleaseMutex();
    return status;
}

OcaStatus OcaSecurityManager::ChangePreSharedKey(const OcaString& identity, const OcaBlob& key)
{
    TakeMutex();
    OcaStatus status = CheckKeyAccess();
    if (status == OCASTATUS_OK) {
        // The new key is checked before anything changes; the store then
        // swaps it in or keeps the old one.
        if (key.GetLength() == 0 || key.GetLength() > kMaxKeyLength) {
            status = OCASTATUS_DEVICE_ERROR;
        } else {
            OcfMutexGuard keys(m_keyStoreGuard);
            if (!m_configuration->ReplacePsk(identity.GetText(), key.GetData(), key.GetLength())) {
                status = OCASTATUS_DEVICE_ERROR;
            }
        }
    }
    ReleaseMutex();
    return status;
}

OcaStatus OcaSecurityManager::DeletePreSharedKey(const OcaString& identity)
{
    TakeMutex();
    OcaStatus status = CheckKeyAccess();
    if (status == OCASTATUS_OK) {
        OcfMutexGuard keys(m_keyStoreGuard);
        uint8_t stored[kMaxKeyLength];
        // RemovePsk wants the key as well as the identity, so the stored key is read first. A
        // length of 0 is taken to mean that the identity has none.
        const uint16_t length = m_configuration->GetPsk(identity.GetText(), stored, kMaxKeyLength);
        if (length == 0) {
            status = OCASTATUS_DEVICE_ERROR;
        } else if (m_configuration->GetPskCount() <= 1) {
            // The count includes the key to be deleted: with two keys one may go, with one it
            // stays. An unknown identity has already been answered with DEVICE_ERROR above,
            // however many keys there are.
            status = OCASTATUS_INVALID_REQUEST;
        } else if (!m_configuration->RemovePsk(identity.GetText(), stored, length)) {
            status = OCASTATUS_DEVICE_ERROR;
        }
        // Reached from each branch above, so the copy of the key does not stay behind on the
        // stack. An early return added in this block would skip it.
        Wipe(stored, sizeof stored);
    }
    ReleaseMutex();
    return status;
}

OcaStatus OcaSecurityManager::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                      OcaMessageResponse* response)
{
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    // Levels other than 3 go down the chain, where the base classes check the lock and the level
    // again for themselves.
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaManager::Execute(reader, writer, session, methodID, parameters, response);
    }
    OcaStatus status = OCASTATUS_OK;
    switch (methodID.GetIndex()) {
    case kEnableControlSecurity:
    case kDisableControlSecurity:
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = methodID.GetIndex() == kEnableControlSecurity ? EnableControlSecurity() : DisableControlSecurity();
        break;
    case kChangePreSharedKey:
    case kAddPreSharedKey: {
        OcaString identity;
        OcaBlob key;
        // The values are read in the order they are listed, so identity has to stand before key as
        // it does in the message.
        if (!ReadArguments(parameters, reader, identity, key)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = methodID.GetIndex() == kAddPreSharedKey ? AddPreSharedKey(identity, key)
                                                         : ChangePreSharedKey(identity, key);
        break;
    }
    case kDeletePreSharedKey: {
        OcaString identity;
        if (!ReadArguments(parameters, reader, identity)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = DeletePreSharedKey(identity);
        break;
    }
    default:
        return OCASTATUS_BAD_METHOD;
    }
    // None of these methods returns a value, so success writes an empty result; a refusal leaves
    // the response untouched.
    return status != OCASTATUS_OK ? status : WriteResults(response, writer);
}
