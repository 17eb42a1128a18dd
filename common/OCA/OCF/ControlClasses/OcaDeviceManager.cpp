/*
 * Keeps the device's registry of managers and its operational state, and serves identity, texts
 * and reset functions from the host's configuration object. Execute decodes a call, runs the
 * matching method and writes its result; the setters for texts and the enabled flag store through
 * the configuration and then raise PropertyChanged. The registry, the state and the configuration
 * pointer share the object's mutex, ComposeState and BuildManagerList expect it to be held, and
 * events go out after it is released. Initialize has to run before the configuration-backed
 * methods, which otherwise answer OCASTATUS_DEVICE_ERROR.
 */
#include "OcaDeviceManager.h"

#include "IOcfConfigure.h"
#include "IOcfLog.h"
#include "OcaNetworkManager.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaDeviceManager";
constexpr uint16_t kDeviceManagerClassFields[] = {1, 3, 1};
constexpr uint16_t kLevel = 3;

// Execute matches the incoming method index against these, so a changed number changes what
// existing callers reach.
enum Method : uint16_t
{
    kGetOcaVersion = 1,
    kGetModelGUID = 2,
    kGetSerialNumber = 3,
    kGetDeviceName = 4,
    kSetDeviceName = 5,
    kGetModelDescription = 6,
    kGetDeviceRole = 7,
    kSetDeviceRole = 8,
    kGetUserInventoryCode = 9,
    kSetUserInventoryCode = 10,
    kGetEnabled = 11,
    kSetEnabled = 12,
    kGetState = 13,
    kSetResetKey = 14,
    kGetResetCause = 15,
    kClearResetCause = 16,
    kGetMessage = 17,
    kSetMessage = 18,
    kGetManagers = 19,
};

// OcaDeviceManagerProxy.cpp decodes by the same numbers, so both enums have to change together.
// They are independent of the method numbers: the role is property 6 but methods 7 and 8.
enum Property : uint16_t
{
    kPropertyDeviceName = 4,
    kPropertyDeviceRole = 6,
    kPropertyUserInventoryCode = 7,
    kPropertyEnabled = 8,
    kPropertyState = 9,
    kPropertyResetCause = 11,
    kPropertyMessage = 12,
    kPropertyManagers = 13,
};

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

// Builds an event that names this object and a level 3 property. The type defaults to
// CURRENT_CHANGED; the manager list is the one property here that passes another.
template <typename T>
OcaPropertyChangedEventData<T> Changed(uint16_t property, const T& value,
                                       OcaPropertyChangeType type = OCAPROPERTYCHANGETYPE_CURRENT_CHANGED)
{
    return OcaPropertyChangedEventData<T>(OcaDeviceManager::OBJECT_NUMBER, OcaPropertyID(kLevel, property), value,
                                          type);
}

}  // namespace

const OcaClassID OcaDeviceManager::CLASS_ID(3, kDeviceManagerClassFields);
OcaDeviceManager* OcaDeviceManager::s_instance = nullptr;

OcaDeviceManager::OcaDeviceManager() : OcaManager(OBJECT_NUMBER, OcaString("DeviceManager"), OcaString("DeviceManager"))
{
}

OcaDeviceManager::~OcaDeviceManager()
{
    // Never leave the host layer a handler that is gone.
    OcfConfigurationHelper::UnregisterEventHandler(*this);
    TakeMutex();
    // The map holds plain pointers, so this deletes no manager.
    m_managers.clear();
    ReleaseMutex();
}

OcaDeviceManager* OcaDeviceManager::GetInstance()
{
    // The first call creates the object, and so does the first call after FreeInstance.
    if (s_instance == nullptr) {
        s_instance = new OcaDeviceManager();
    }
    return s_instance;
}

void OcaDeviceManager::FreeInstance()
{
    delete s_instance;
    // Without this reset GetInstance would hand out the deleted object. A second FreeInstance does
    // nothing, as delete accepts null.
    s_instance = nullptr;
}

const OcaClassID& OcaDeviceManager::GetClassID() const
{
    return CLASS_ID;
}

bool OcaDeviceManager::Initialize()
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
    m_configuration = configuration;
    ReleaseMutex();
    // Registered last: an upgrade report that arrived before m_configuration was set would change
    // the state but raise no State event, because ComposeState would fail.
    return OcfConfigurationHelper::RegisterEventHandler(*this);
}

bool OcaDeviceManager::Shutdown()
{
    TakeMutex();
    OcfConfigurationHelper::UnregisterEventHandler(*this);
    ReleaseMutex();
    return OcaManager::Shutdown();
}

// ---- registry -------------------------------------------------------------

bool OcaDeviceManager::AddManager(OcaManager& manager)
{
    OcaList<OcaManagerDescriptor> list;
    TakeMutex();
    // emplace keeps an existing entry, so a second manager with the same number is refused and the
    // first stays registered.
    if (!m_managers.emplace(manager.GetObjectNumber(), &manager).second) {
        ReleaseMutex();
        return false;
    }
    const OcaStatus status = BuildManagerList(list);
    ReleaseMutex();
    if (status != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Unable to retrieve list of managers after addition (rc = %d)", static_cast<int>(status));
        // The manager is registered all the same; only the event is left out, since there is no
        // complete list to send.
        return true;
    }
    RaiseManagers(list, OCAPROPERTYCHANGETYPE_ITEM_ADDED);
    return true;
}

void OcaDeviceManager::RemoveManager(const OcaManager& manager)
{
    OcaList<OcaManagerDescriptor> list;
    TakeMutex();
    // Only the registered manager itself leaves: one whose registration was
    // refused must not take the holder of its number with it.
    const auto found = m_managers.find(manager.GetObjectNumber());
    if (found == m_managers.end() || found->second != &manager) {
        ReleaseMutex();
        return;
    }
    m_managers.erase(found);
    // The list is built after the erase, so the event shows the managers that remain.
    const OcaStatus status = BuildManagerList(list);
    ReleaseMutex();
    if (status != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Unable to retrieve list of managers after removal (rc = %d)", static_cast<int>(status));
        return;
    }
    RaiseManagers(list, OCAPROPERTYCHANGETYPE_ITEM_DELETED);
}

void OcaDeviceManager::RaiseManagers(const OcaList<OcaManagerDescriptor>& managers, OcaPropertyChangeType changeType)
{
    // Subscribers get the whole list: adding 7 to managers 1 and 4 sends 1, 4, 7 with ITEM_ADDED.
    PropertyChanged(Changed(kPropertyManagers, managers, changeType));
}

OcaManager* OcaDeviceManager::GetManager(uint32_t objectNumber) const
{
    TakeMutex();
    const auto found = m_managers.find(objectNumber);
    // An unknown number gives null. The caller uses the pointer without the mutex, so it has to
    // know that the manager outlives that use.
    OcaManager* manager = found != m_managers.end() ? found->second : nullptr;
    ReleaseMutex();
    return manager;
}

OcaStatus OcaDeviceManager::GetManagers(OcaList<OcaManagerDescriptor>& managers) const
{
    TakeMutex();
    const OcaStatus status = BuildManagerList(managers);
    ReleaseMutex();
    return status;
}

// Needs the mutex held. The list comes out in ascending object number. If one manager can't be
// identified, the build stops with an incomplete list, so the list counts only together with
// OCASTATUS_OK.
OcaStatus OcaDeviceManager::BuildManagerList(OcaList<OcaManagerDescriptor>& managers) const
{
    managers.Clear();
    for (const auto& [objectNumber, manager] : m_managers) {
        if (manager == this) {
            // Our own mutex is held: describe ourselves without asking.
            managers.Add(OcaManagerDescriptor(objectNumber, GetName(), GetClassID(), GetClassVersion()));
            continue;
        }
        OcaClassIdentification identification;
        if (manager->GetClassIdentification(identification) != OCASTATUS_OK) {
            return OCASTATUS_DEVICE_ERROR;
        }
        managers.Add(OcaManagerDescriptor(objectNumber, manager->GetName(), identification.GetClassID(),
                                          identification.GetClassVersion()));
    }
    return OCASTATUS_OK;
}

void OcaDeviceManager::SessionLost(uint16_t session)
{
    // The registry may change while a manager handles the loss (our mutex is
    // released around each call), so each step looks up the next number anew.
    TakeMutex();
    auto next = m_managers.begin();
    while (next != m_managers.end()) {
        const uint32_t objectNumber = next->first;
        OcaManager* manager = next->second;
        if (manager != this) {
            ReleaseMutex();
            manager->SessionLost(session);
            TakeMutex();
        }
        // With managers 1, 4 and 7, the search after 4 finds 7 even if 4 was removed during its
        // call, and finds 5 if that was added meanwhile. An iterator kept across the call could
        // point to an erased entry.
        next = m_managers.upper_bound(objectNumber);
    }
    ReleaseMutex();
    // The loop skipped this object itself; its own part follows here, with the mutex free.
    OcaRoot::SessionLost(session);
}

// ---- state -----------------------------------------------------------------

OcaDeviceManager::OperationalState OcaDeviceManager::GetOperationalState() const
{
    TakeMutex();
    const OperationalState state = m_operationalState;
    ReleaseMutex();
    return state;
}

bool OcaDeviceManager::GetErrorState() const
{
    TakeMutex();
    const bool error = m_error;
    ReleaseMutex();
    return error;
}

void OcaDeviceManager::SetOperationalState(OperationalState state)
{
    // The error flag is passed back unchanged; SetErrorState does the same with the operational
    // state.
    ChangeState(GetErrorState(), state);
}

void OcaDeviceManager::SetErrorState(bool error)
{
    ChangeState(error, GetOperationalState());
}

void OcaDeviceManager::SetErrorAndOperationalState(bool error, OperationalState state)
{
    // Both parts change in one step, so subscribers see one State event instead of an intermediate
    // state.
    ChangeState(error, state);
}

void OcaDeviceManager::ChangeState(bool error, OperationalState state)
{
    TakeMutex();
    if (m_error == error && m_operationalState == state) {
        ReleaseMutex();
        return;
    }
    m_error = error;
    m_operationalState = state;
    OcaDeviceState composed = static_cast<OcaDeviceState>(0);
    // The new values are kept even when no state can be composed, for example before Initialize;
    // only the event is skipped.
    const bool raise = ComposeState(composed) == OCASTATUS_OK;
    ReleaseMutex();
    if (raise) {
        PropertyChanged(Changed(kPropertyState, composed));
    }
}

OcaStatus OcaDeviceManager::GetState(OcaDeviceState& state) const
{
    TakeMutex();
    const OcaStatus status = ComposeState(state);
    ReleaseMutex();
    return status;
}

// Needs the mutex held and leaves state untouched on error. An updating device that is disabled in
// the configuration and has an error gives UPDATING | DISABLED | ERROR.
OcaStatus OcaDeviceManager::ComposeState(OcaDeviceState& state) const
{
    if (m_configuration == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    uint16_t bits = 0;
    switch (m_operationalState) {
    case kOperational:
        bits = OCADEVICESTATE_OPERATIONAL;
        break;
    case kInitializing:
        bits = OCADEVICESTATE_INITIALIZING;
        break;
    case kUpdating:
        bits = OCADEVICESTATE_UPDATING;
        break;
    case kShuttingDown:
        // Shutting down has no flag of its own here: it is shown as operational and disabled,
        // whatever the configuration says.
        bits = OCADEVICESTATE_OPERATIONAL | OCADEVICESTATE_DISABLED;
        break;
    default:
        return OCASTATUS_DEVICE_ERROR;
    }
    // kShuttingDown already carries the flag, so the stored setting is not asked.
    if (m_operationalState != kShuttingDown && !m_configuration->GetEnabled()) {
        bits |= OCADEVICESTATE_DISABLED;
    }
    if (m_error) {
        bits |= OCADEVICESTATE_ERROR;
    }
    state = static_cast<OcaDeviceState>(bits);
    return OCASTATUS_OK;
}

// Reached through the registration made in Initialize. The start of an upgrade keeps an earlier
// error flag; its end clears the flag on success and sets it on failure, and both ends return to
// operational. An unknown status is logged and leaves the state alone.
void OcaDeviceManager::OnUpgradeStatusChanged(OcfConfigurationHelper::UpgradeStatus status)
{
    switch (status) {
    case OcfConfigurationHelper::UpgradeStatus::InProgress:
        SetOperationalState(kUpdating);
        break;
    case OcfConfigurationHelper::UpgradeStatus::EndedWithoutError:
        SetErrorAndOperationalState(false, kOperational);
        break;
    case OcfConfigurationHelper::UpgradeStatus::EndedWithError:
        SetErrorAndOperationalState(true, kOperational);
        break;
    default:
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unknown upgrade status received from host interface: %u", static_cast<unsigned>(status));
        break;
    }
}

// ---- reset -----------------------------------------------------------------

void OcaDeviceManager::ResetDevice()
{
    TakeMutex();
    // Without a configuration no cause can be stored, but the reset below still happens.
    if (m_configuration != nullptr) {
        if (m_operationalState == kUpdating) {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Device reset is not possible because the device is currently updating");
            ReleaseMutex();
            return;
        }
        // The cause has to be stored ahead of SoftReset. A failure is logged and the reset goes
        // ahead all the same.
        if (!m_configuration->SetResetCause(ResetCause::ExternalRequest)) {
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "Failed to set the reset cause to 'EXTERNAL_REQUEST'");
        }
    }
    ReleaseMutex();
    OcfHostInterface::SoftReset();
}

OcaStatus OcaDeviceManager::SetResetKey(const ResetKey& key, const OcaNetworkAddress& address)
{
    // Nothing is kept here; the network manager takes both the key and the address, and its status
    // is the answer.
    return OcaNetworkManager::GetInstance()->SetResetKey(key, address);
}

// received has to point to at least kResetKeyLength bytes, since no length comes with it; null
// never matches.
bool OcaDeviceManager::IsResetKey(const ResetKey& key, const uint8_t* received)
{
    if (received == nullptr) {
        return false;
    }
    // Every byte is looked at whatever the earlier ones were; volatile keeps
    // the compiler from ending the loop at the first difference.
    volatile uint8_t difference = 0;
    const uint8_t* expected = key.GetData();
    for (uint32_t index = 0; index < kResetKeyLength; ++index) {
        // XOR gives 0 for equal bytes and OR keeps each difference: 0x41 against 0x43 adds 0x02,
        // and no later byte can clear it.
        difference = static_cast<uint8_t>(difference | (expected[index] ^ received[index]));
    }
    return difference == 0;
}

OcaResetCause OcaDeviceManager::ConvertResetCause(ResetCause cause)
{
    switch (cause) {
    case ResetCause::PowerOn:
        return OCARESETCAUSE_POWER_ON;
    case ResetCause::InternalError:
        return OCARESETCAUSE_INTERNAL_ERROR;
    case ResetCause::Upgrade:
        return OCARESETCAUSE_UPGRADE;
    case ResetCause::ExternalRequest:
        return OCARESETCAUSE_EXTERNAL_REQUEST;
    }
    // A value outside the four cases is logged and then reported as power on, as the return type
    // leaves no room for an error.
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                      "Received unknown reset cause %u from HostInterface", static_cast<unsigned>(cause));
    return OCARESETCAUSE_POWER_ON;
}

OcaStatus OcaDeviceManager::GetResetCause(OcaResetCause& cause) const
{
    TakeMutex();
    if (m_configuration == nullptr) {
        ReleaseMutex();
        return OCASTATUS_DEVICE_ERROR;
    }
    cause = ConvertResetCause(m_configuration->GetResetCause());
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaDeviceManager::ClearResetCause()
{
    TakeMutex();
    if (m_configuration == nullptr) {
        ReleaseMutex();
        return OCASTATUS_DEVICE_ERROR;
    }
    const OcaResetCause before = ConvertResetCause(m_configuration->GetResetCause());
    if (!m_configuration->ClearResetCause()) {
        ReleaseMutex();
        return OCASTATUS_PROCESSING_FAILED;
    }
    // The cause is read again rather than assumed, and the event goes out only if it differs: an
    // external request that becomes power on raises it, a power on that stays one does not.
    const OcaResetCause after = ConvertResetCause(m_configuration->GetResetCause());
    ReleaseMutex();
    if (after != before) {
        PropertyChanged(Changed(kPropertyResetCause, after));
    }
    return OCASTATUS_OK;
}

// ---- identity and texts ------------------------------------------------------

OcaStatus OcaDeviceManager::GetModelGUID(OcaModelGUID& guid) const
{
    TakeMutex();
    uint32_t high = 0;
    uint32_t low = 0;
    const bool read = m_configuration != nullptr && m_configuration->GetModelGUID(high, low);
    ReleaseMutex();
    if (!read) {
        return OCASTATUS_DEVICE_ERROR;
    }
    // Widening comes before the shift, since shifting a 32-bit value by 32 is undefined. A high of
    // 1 and a low of 2 give 0x0000000100000002.
    guid = OcaModelGUID((static_cast<uint64_t>(high) << 32) | low);
    return OCASTATUS_OK;
}

OcaStatus OcaDeviceManager::GetModelDescription(OcaModelDescription& description) const
{
    TakeMutex();
    std::string manufacturer;
    std::string name;
    std::string version;
    const bool read =
        m_configuration != nullptr && m_configuration->GetModelDescription(manufacturer, name, version);
    ReleaseMutex();
    if (!read) {
        return OCASTATUS_DEVICE_ERROR;
    }
    // Built from local copies, so the mutex is already free; description stays unchanged on
    // failure.
    description = OcaModelDescription(OcaString(manufacturer), OcaString(name), OcaString(version));
    return OCASTATUS_OK;
}

OcaStatus OcaDeviceManager::GetSerialNumber(OcaString& serialNumber) const
{
    // GetText calls the getter through a member pointer, which lets the text properties share its
    // locking and null check.
    return GetText(&IOcfConfigure::GetSerialNumber, serialNumber);
}

OcaStatus OcaDeviceManager::GetDeviceName(OcaString& name) const
{
    return GetText(&IOcfConfigure::GetDeviceName, name);
}

OcaStatus OcaDeviceManager::SetDeviceName(const OcaString& name)
{
    // Getter, setter and property index must belong to the same text: the getter serves both for
    // the comparison and for the value sent in the event.
    return SetText(&IOcfConfigure::GetDeviceName, &IOcfConfigure::SetDeviceName, kPropertyDeviceName, name);
}

OcaStatus OcaDeviceManager::GetDeviceRole(OcaString& role) const
{
    return GetText(&IOcfConfigure::GetRole, role);
}

OcaStatus OcaDeviceManager::SetDeviceRole(const OcaString& role)
{
    return SetText(&IOcfConfigure::GetRole, &IOcfConfigure::SetRole, kPropertyDeviceRole, role);
}

OcaStatus OcaDeviceManager::GetUserInventoryCode(OcaString& code) const
{
    return GetText(&IOcfConfigure::GetUserInventoryCode, code);
}

OcaStatus OcaDeviceManager::SetUserInventoryCode(const OcaString& code)
{
    return SetText(&IOcfConfigure::GetUserInventoryCode, &IOcfConfigure::SetUserInventoryCode,
                   kPropertyUserInventoryCode, code);
}

OcaStatus OcaDeviceManager::GetMessage(OcaString& message) const
{
    return GetText(&IOcfConfigure::GetMessage, message);
}

OcaStatus OcaDeviceManager::SetMessage(const OcaString& message)
{
    return SetText(&IOcfConfigure::GetMessage, &IOcfConfigure::SetMessage, kPropertyMessage, message);
}

OcaStatus OcaDeviceManager::GetEnabled(bool& enabled) const
{
    TakeMutex();
    if (m_configuration == nullptr) {
        ReleaseMutex();
        return OCASTATUS_DEVICE_ERROR;
    }
    enabled = m_configuration->GetEnabled();
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaDeviceManager::SetEnabled(bool enabled)
{
    TakeMutex();
    if (m_configuration == nullptr) {
        ReleaseMutex();
        return OCASTATUS_DEVICE_ERROR;
    }
    // Enabling an enabled device neither writes nor raises anything.
    if (m_configuration->GetEnabled() == enabled) {
        ReleaseMutex();
        return OCASTATUS_OK;
    }
    if (!m_configuration->SetEnabled(enabled)) {
        ReleaseMutex();
        return OCASTATUS_PROCESSING_FAILED;
    }
    // The stored value and the state are taken under the same lock, so the two events describe the
    // same moment.
    const bool stored = m_configuration->GetEnabled();
    OcaDeviceState state = static_cast<OcaDeviceState>(0);
    const bool composed = ComposeState(state) == OCASTATUS_OK;
    ReleaseMutex();
    PropertyChanged(Changed(kPropertyEnabled, stored));
    // State follows because its disabled flag depends on the setting just changed.
    if (composed) {
        PropertyChanged(Changed(kPropertyState, state));
    }
    return OCASTATUS_OK;
}

// The limit counts bytes, not characters; a text of exactly kMaxTextLength bytes passes, and so
// does an empty one. The explicit 3 is needed because the literal contains a zero byte: without it
// the search set would end there and zero bytes in text would go unnoticed. "Rack 1" passes, but a
// line break in place of the space is refused.
bool OcaDeviceManager::IsStorableText(const std::string& text)
{
    return text.size() <= kMaxTextLength && text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

OcaStatus OcaDeviceManager::GetText(TextGetter getter, OcaString& text) const
{
    TakeMutex();
    if (m_configuration == nullptr) {
        ReleaseMutex();
        return OCASTATUS_DEVICE_ERROR;
    }
    text = OcaString((m_configuration->*getter)());
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaDeviceManager::SetText(TextGetter getter, TextSetter setter, uint16_t propertyIndex,
                                    const OcaString& text)
{
    TakeMutex();
    if (m_configuration == nullptr) {
        ReleaseMutex();
        return OCASTATUS_DEVICE_ERROR;
    }
    if (!IsStorableText(text.GetText())) {
        ReleaseMutex();
        return OCASTATUS_PARAMETER_ERROR;
    }
    // An unchanged text counts as success, without a write and without an event.
    if ((m_configuration->*getter)() == text.GetText()) {
        ReleaseMutex();
        return OCASTATUS_OK;
    }
    if (!(m_configuration->*setter)(text.GetText())) {
        ReleaseMutex();
        return OCASTATUS_PROCESSING_FAILED;
    }
    // Read back because the event reports what the configuration holds, which may differ from the
    // text passed in.
    const OcaString stored((m_configuration->*getter)());
    ReleaseMutex();
    PropertyChanged(Changed(propertyIndex, stored));
    return OCASTATUS_OK;
}

// ---- dispatch ----------------------------------------------------------------

namespace {

// A getter without parameters: read strictly, run, write the one result on success.
template <typename T, typename F>
OcaStatus AnswerGetter(const OcaMessageParameters& parameters, const IOcaReader& reader, const IOcaWriter& writer,
                       OcaMessageResponse* response, F get)
{
    // An empty tuple asks for no values, so a call that carries any is refused before get runs.
    if (!parameters.ReadParameters(std::tuple<>(), reader)) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    T value{};
    const OcaStatus status = get(value);
    if (status != OCASTATUS_OK) {
        return status;
    }
    // Without a response object there is nowhere to write the result, but the getter has run and
    // its status counts.
    if (response == nullptr) {
        return OCASTATUS_OK;
    }
    return response->WriteParameters(std::tuple<const T&>(value), writer) ? OCASTATUS_OK : OCASTATUS_BUFFER_OVERFLOW;
}

// A setter of one value without result.
template <typename T, typename F>
OcaStatus AnswerSetter(const OcaMessageParameters& parameters, const IOcaReader& reader, const IOcaWriter& writer,
                       OcaMessageResponse* response, F set)
{
    T value{};
    if (!parameters.ReadParameters(std::tuple<T&>(value), reader)) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    const OcaStatus status = set(value);
    if (status != OCASTATUS_OK) {
        return status;
    }
    if (response == nullptr) {
        return OCASTATUS_OK;
    }
    // Writes an empty result. The new value is already set when this fails, so
    // OCASTATUS_BUFFER_OVERFLOW does not mean that the setter was refused.
    return response->WriteParameters(std::tuple<>(), writer) ? OCASTATUS_OK : OCASTATUS_BUFFER_OVERFLOW;
}

}  // namespace

OcaStatus OcaDeviceManager::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                    const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                    OcaMessageResponse* response)
{
    // Comes ahead of everything else, so a call refused by the lock reaches neither the getters
    // nor the base classes.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    // {3, 4} stays here, {2, 1} goes to OcaManager.
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaManager::Execute(reader, writer, session, methodID, parameters, response);
    }
    // tag is never used as a value; its type alone selects T, so get(bool{}, ...) answers with one
    // bool. Capturing by reference is enough because the lambda runs within this call.
    auto get = [&](auto tag, auto function) {
        using T = decltype(tag);
        return AnswerGetter<T>(parameters, reader, writer, response, function);
    };
    auto set = [&](auto tag, auto function) {
        using T = decltype(tag);
        return AnswerSetter<T>(parameters, reader, writer, response, function);
    };
    switch (methodID.GetIndex()) {
    case kGetOcaVersion:
        return get(uint16_t{}, [](uint16_t& version) {
            version = kOcaVersion;
            return OCASTATUS_OK;
        });
    case kGetModelGUID:
        return get(OcaModelGUID(), [this](OcaModelGUID& value) { return GetModelGUID(value); });
    case kGetSerialNumber:
        return get(OcaString(), [this](OcaString& value) { return GetSerialNumber(value); });
    case kGetDeviceName:
        return get(OcaString(), [this](OcaString& value) { return GetDeviceName(value); });
    case kSetDeviceName:
        return set(OcaString(), [this](const OcaString& value) { return SetDeviceName(value); });
    case kGetModelDescription:
        return get(OcaModelDescription(), [this](OcaModelDescription& value) { return GetModelDescription(value); });
    case kGetDeviceRole:
        return get(OcaString(), [this](OcaString& value) { return GetDeviceRole(value); });
    case kSetDeviceRole:
        return set(OcaString(), [this](const OcaString& value) { return SetDeviceRole(value); });
    case kGetUserInventoryCode:
        return get(OcaString(), [this](OcaString& value) { return GetUserInventoryCode(value); });
    case kSetUserInventoryCode:
        return set(OcaString(), [this](const OcaString& value) { return SetUserInventoryCode(value); });
    case kGetEnabled:
        return get(bool{}, [this](bool& value) { return GetEnabled(value); });
    case kSetEnabled:
        return set(bool{}, [this](const bool& value) { return SetEnabled(value); });
    case kGetState:
        return get(OcaDeviceState{}, [this](OcaDeviceState& value) { return GetState(value); });
    case kSetResetKey: {
        // The device's own session has no network peer to reset it.
        if (session == kDeviceSession) {
            return OCASTATUS_INVALID_REQUEST;
        }
        ResetKey key;
        OcaNetworkAddress address;
        // Two arguments are read here, so the one-value helper set does not fit.
        if (!ReadArguments(parameters, reader, key, address)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = SetResetKey(key, address);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kGetResetCause:
        return get(OcaResetCause{}, [this](OcaResetCause& value) { return GetResetCause(value); });
    case kClearResetCause: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = ClearResetCause();
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kGetMessage:
        return get(OcaString(), [this](OcaString& value) { return GetMessage(value); });
    case kSetMessage:
        return set(OcaString(), [this](const OcaString& value) { return SetMessage(value); });
    case kGetManagers:
        return get(OcaList<OcaManagerDescriptor>(),
                   [this](OcaList<OcaManagerDescriptor>& value) { return GetManagers(value); });
    // Indices 1 to 19 all have a case, so 0 and anything from 20 up ends here.
    default:
        return OCASTATUS_BAD_METHOD;
    }
}
