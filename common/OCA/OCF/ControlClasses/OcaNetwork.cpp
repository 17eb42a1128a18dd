/*
 * Holds the settings of a device network, its message parameter pool and its list of media ports,
 * and serves the level 3 network methods. Initialize registers the network with the network
 * manager and builds the pool; Teardown undoes both in reverse. Execute checks the object lock and
 * the right to shut down, then ExecuteLevel3 decodes the arguments, calls the public method and
 * writes its result. The setters and the port list methods change state under the object mutex and
 * raise their property event after releasing it, with a copy taken while it was held.
 */
#include "OcaNetwork.h"

#include <algorithm>
#include <limits>

#include "IOcfLog.h"
#include "OcaNetworkManager.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaNetwork";
constexpr uint16_t kNetworkClassFields[] = {1, 2, 1};
constexpr uint16_t kNetworkLevel = 3;

constexpr uint16_t kPropertyIDAdvertised = 2;
constexpr uint16_t kPropertySystemInterfaces = 6;
constexpr uint16_t kPropertyMediaPorts = 7;
constexpr uint16_t kPropertyStatistics = 8;

constexpr uint16_t kMethodGetLinkType = 1;
constexpr uint16_t kMethodGetIDAdvertised = 2;
constexpr uint16_t kMethodSetIDAdvertised = 3;
constexpr uint16_t kMethodGetControlProtocol = 4;
constexpr uint16_t kMethodGetMediaProtocol = 5;
constexpr uint16_t kMethodGetStatus = 6;
constexpr uint16_t kMethodGetStatistics = 7;
constexpr uint16_t kMethodResetStatistics = 8;
constexpr uint16_t kMethodGetSystemInterfaces = 9;
constexpr uint16_t kMethodSetSystemInterfaces = 10;
constexpr uint16_t kMethodGetMediaPorts = 11;
constexpr uint16_t kMethodStartup = 12;
constexpr uint16_t kMethodShutdown = 13;

// The caller passes its own __LINE__, so the log tells which setter failed to read back.
void LogReadBackFailure(uint32_t line, OcaStatus status)
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, line,
                                              "Unable to retrieve new value after setting (rc = %u)",
                                              static_cast<unsigned>(status));
}

}  // namespace

const OcaClassID OcaNetwork::CLASS_ID(3, kNetworkClassFields);

OcaNetwork::OcaNetwork(uint32_t objectNumber, bool lockable, const OcaString& role, OcaNetworkLinkType linkType,
                       const OcaNetworkNodeID& idAdvertised, OcaNetworkControlProtocol controlProtocol,
                       OcaNetworkMediaProtocol mediaProtocol, const SystemInterfaces& systemInterfaces)
    : OcaAgent(objectNumber, lockable, role),
      m_linkType(linkType),
      m_idAdvertised(idAdvertised),
      m_controlProtocol(controlProtocol),
      m_mediaProtocol(mediaProtocol),
      m_systemInterfaces(systemInterfaces)
{
}

// Frees the pool if Teardown has not done so, but does not leave the network manager; that is
// Teardown's part.
OcaNetwork::~OcaNetwork()
{
    DestroyParameterPool();
}

const OcaClassID& OcaNetwork::GetClassID() const
{
    return CLASS_ID;
}

// Takes no mutex: Initialize and Teardown call it with the mutex held, the destructor without. The
// pool is torn down before it is freed, and the null test makes a second call do nothing.
void OcaNetwork::DestroyParameterPool()
{
    if (m_parameterPool != nullptr) {
        m_parameterPool->Teardown();
        m_parameterPool.reset();
    }
}

// Answers whether the network manager accepted the network; the pool is built even when it did
// not. A repeated call replaces the pool.
bool OcaNetwork::Initialize(uint16_t maxConnections, uint16_t maxCommands, uint16_t maxNotifications,
                            uint32_t bufferSize)
{
    // Registered before the mutex is taken: the network manager holds its own
    // mutex while it calls into networks, so the two are never nested this way.
    const bool registered = OcaNetworkManager::GetInstance()->AddNetwork(*this);

    TakeMutex();
    uint16_t count = 0;
    m_messageBufferTotal = 0;
    // With no commands and no notifications both figures stay 0, whatever the number of
    // connections.
    if (maxCommands != 0 || maxNotifications != 0) {
        // For 10 connections, 20 commands and 30 notifications the total is 10 + 40 + 30 = 80 and
        // the pool gets 30 + 40 = 70 buffers; connections count only in the total. The sums are
        // made in 32 bits, where even the largest inputs reach just 262140.
        const uint32_t total = uint32_t{maxConnections} + 2u * maxCommands + maxNotifications;
        const uint32_t buffers = uint32_t{maxNotifications} + 2u * maxCommands;
        // A pool holds at most 65535 objects.
        m_messageBufferTotal = static_cast<uint16_t>(std::min<uint32_t>(total, std::numeric_limits<uint16_t>::max()));
        // Capping must come before the cast: 80000 would otherwise wrap to 14464, while the cap
        // gives 65535.
        count = static_cast<uint16_t>(std::min<uint32_t>(buffers, std::numeric_limits<uint16_t>::max()));
    }
    // The old pool goes first, so it is torn down properly and never exists beside the new one.
    DestroyParameterPool();
    m_parameterPool = std::make_unique<OcaMessageParameters::Pool>(count, bufferSize);
    m_parameterPool->Initialize();
    ReleaseMutex();
    return registered;
}

// The mutex is released before the network manager is called, for the same lock order as in
// Initialize.
void OcaNetwork::Teardown()
{
    TakeMutex();
    DestroyParameterPool();
    ReleaseMutex();
    OcaNetworkManager::GetInstance()->RemoveNetwork(*this);
}

// Hands out a member of this object, so the reference lasts only as long as the network. Execute
// does not use it but encodes with the writer it is given.
const IOcaWriter& OcaNetwork::GetWriter() const
{
    return m_dummyWriter;
}

const IOcaReader& OcaNetwork::GetReader() const
{
    return m_dummyReader;
}

OcaStatus OcaNetwork::GetMediaPorts(OcaList<uint32_t>& mediaPorts) const
{
    TakeMutex();
    mediaPorts = m_mediaPorts;
    ReleaseMutex();
    return OCASTATUS_OK;
}

// An object number may appear only once; a duplicate is logged and refused with no event. The
// event carries the whole list: adding 9 to {5} announces {5, 9}.
OcaStatus OcaNetwork::AddNetworkMediaPort(uint32_t objectNumber)
{
    TakeMutex();
    auto& ports = m_mediaPorts.GetItems();
    if (std::find(ports.begin(), ports.end(), objectNumber) != ports.end()) {
        ReleaseMutex();
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                                  "Network media port %u already associated with network %u",
                                                  static_cast<unsigned>(objectNumber),
                                                  static_cast<unsigned>(GetObjectNumber()));
        return OCASTATUS_INVALID_REQUEST;
    }
    ports.push_back(objectNumber);
    // Copied before the release, since another thread may change m_mediaPorts as soon as the mutex
    // is free.
    const OcaList<uint32_t> list = m_mediaPorts;
    ReleaseMutex();
    PropertyChanged(OcaPropertyChangedEventData<OcaList<uint32_t>>(
        GetObjectNumber(), OcaPropertyID(kNetworkLevel, kPropertyMediaPorts), list, OCAPROPERTYCHANGETYPE_ITEM_ADDED));
    return OCASTATUS_OK;
}

// Counterpart of AddNetworkMediaPort: deleting 5 from {5, 9} announces the remaining {9}, and a
// number that is not listed is logged and refused.
OcaStatus OcaNetwork::DeleteNetworkMediaPort(uint32_t objectNumber)
{
    TakeMutex();
    auto& ports = m_mediaPorts.GetItems();
    const auto found = std::find(ports.begin(), ports.end(), objectNumber);
    if (found == ports.end()) {
        ReleaseMutex();
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                                  "Network media port %u not associated with network %u",
                                                  static_cast<unsigned>(objectNumber),
                                                  static_cast<unsigned>(GetObjectNumber()));
        return OCASTATUS_INVALID_REQUEST;
    }
    ports.erase(found);
    const OcaList<uint32_t> list = m_mediaPorts;
    ReleaseMutex();
    PropertyChanged(OcaPropertyChangedEventData<OcaList<uint32_t>>(GetObjectNumber(),
                                                                   OcaPropertyID(kNetworkLevel, kPropertyMediaPorts),
                                                                   list, OCAPROPERTYCHANGETYPE_ITEM_DELETED));
    return OCASTATUS_OK;
}

// Both arguments are ignored here, so OK does not mean that a key has been stored.
OcaStatus OcaNetwork::SetResetKey(const OcaBlobFixedLen<16>&, const OcaNetworkAddress&)
{
    return OCASTATUS_OK;
}

bool OcaNetwork::HasReceivedDeviceResetRequest() const
{
    return false;
}

// The string is left untouched, so a caller must test the result before using it.
bool OcaNetwork::GetSessionPeerHost(uint16_t, std::string&) const
{
    return false;
}

// Default hook over the stored member; it takes no mutex because the public getter and setter
// already hold it.
OcaStatus OcaNetwork::GetIDAdvertisedValue(OcaNetworkNodeID& id) const
{
    id = m_idAdvertised;
    return OCASTATUS_OK;
}

OcaStatus OcaNetwork::GetSystemInterfacesValue(SystemInterfaces& interfaces) const
{
    interfaces = m_systemInterfaces;
    return OCASTATUS_OK;
}

OcaStatus OcaNetwork::GetLinkType(OcaNetworkLinkType& linkType) const
{
    TakeMutex();
    linkType = m_linkType;
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaNetwork::GetControlProtocol(OcaNetworkControlProtocol& protocol) const
{
    TakeMutex();
    protocol = m_controlProtocol;
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaNetwork::GetMediaProtocol(OcaNetworkMediaProtocol& protocol) const
{
    TakeMutex();
    protocol = m_mediaProtocol;
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaNetwork::GetIDAdvertised(OcaNetworkNodeID& id) const
{
    TakeMutex();
    const OcaStatus status = GetIDAdvertisedValue(id);
    ReleaseMutex();
    return status;
}

OcaStatus OcaNetwork::GetSystemInterfaces(SystemInterfaces& interfaces) const
{
    TakeMutex();
    const OcaStatus status = GetSystemInterfacesValue(interfaces);
    ReleaseMutex();
    return status;
}

// Compares, applies, stores and reads back under one hold of the mutex, so concurrent setters
// cannot mix their values. The value read back, not the one requested, goes into the event.
OcaStatus OcaNetwork::SetIDAdvertised(const OcaNetworkNodeID& id)
{
    TakeMutex();
    OcaNetworkNodeID current;
    OcaStatus status = GetIDAdvertisedValue(current);
    // For an equal value the status here is OK: the caller sees success, and neither the set hook
    // nor an event follows.
    if (status != OCASTATUS_OK || current == id) {
        ReleaseMutex();
        return status;
    }
    status = SetIDAdvertisedValue(id);
    if (status != OCASTATUS_OK) {
        ReleaseMutex();
        return status;
    }
    // Stored before the read-back, because the default GetIDAdvertisedValue answers from this
    // member and would otherwise return the old ID.
    m_idAdvertised = id;
    OcaNetworkNodeID stored;
    const OcaStatus readBack = GetIDAdvertisedValue(stored);
    ReleaseMutex();
    // The set itself succeeded, so a failed read-back costs only the event; the caller still gets
    // OK.
    if (readBack != OCASTATUS_OK) {
        LogReadBackFailure(__LINE__, readBack);
        return status;
    }
    PropertyChanged(OcaPropertyChangedEventData<OcaNetworkNodeID>(GetObjectNumber(),
                                                                  OcaPropertyID(kNetworkLevel, kPropertyIDAdvertised),
                                                                  stored, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
    return status;
}

// Same sequence as SetIDAdvertised; the interfaces are compared and replaced as a whole.
OcaStatus OcaNetwork::SetSystemInterfaces(const SystemInterfaces& interfaces)
{
    TakeMutex();
    SystemInterfaces current;
    OcaStatus status = GetSystemInterfacesValue(current);
    if (status != OCASTATUS_OK || current == interfaces) {
        ReleaseMutex();
        return status;
    }
    status = SetSystemInterfacesValue(interfaces);
    if (status != OCASTATUS_OK) {
        ReleaseMutex();
        return status;
    }
    m_systemInterfaces = interfaces;
    SystemInterfaces stored;
    const OcaStatus readBack = GetSystemInterfacesValue(stored);
    ReleaseMutex();
    if (readBack != OCASTATUS_OK) {
        LogReadBackFailure(__LINE__, readBack);
        return status;
    }
    SystemInterfaceIDsChanged(stored);
    return status;
}

void OcaNetwork::StatisticsChanged(const OcaNetworkStatistics& statistics)
{
    PropertyChanged(OcaPropertyChangedEventData<OcaNetworkStatistics>(
        GetObjectNumber(), OcaPropertyID(kNetworkLevel, kPropertyStatistics), statistics,
        OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
}

void OcaNetwork::SystemInterfaceIDsChanged(const SystemInterfaces& interfaces)
{
    PropertyChanged(OcaPropertyChangedEventData<SystemInterfaces>(
        GetObjectNumber(), OcaPropertyID(kNetworkLevel, kPropertySystemInterfaces), interfaces,
        OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
}

// Allows every session; Execute asks before it passes a shutdown on.
bool OcaNetwork::MayShutdownFrom(uint16_t) const
{
    return true;
}

OcaStatus OcaNetwork::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                              const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                              OcaMessageResponse* response)
{
    // Comes before the level test, so a locked network refuses inherited methods and getters too.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaAgent::Execute(reader, writer, session, methodID, parameters, response);
    }
    // Tested here because ExecuteLevel3 does not receive the session. A refused session gets this
    // answer even if its parameters are malformed, since they have not been read yet.
    if (methodID.GetIndex() == kMethodShutdown && !MayShutdownFrom(session)) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__, "Shutdown of network %u refused for session %u",
                                                  static_cast<unsigned>(GetObjectNumber()),
                                                  static_cast<unsigned>(session));
        return OCASTATUS_PERMISSION_DENIED;
    }
    return ExecuteLevel3(reader, writer, methodID, parameters, response);
}

OcaStatus OcaNetwork::ExecuteLevel3(const IOcaReader& reader, const IOcaWriter& writer, const OcaMethodID& methodID,
                                    const OcaMessageParameters& parameters, OcaMessageResponse* response)
{
    // Methods without parameters answer 6 when any parameter byte is present.
    auto noArguments = [&]() { return ReadArguments(parameters, reader); };
    // Runs a getter and writes its one value.
    auto answer = [&](OcaStatus status, const auto& value) {
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, value);
    };
    // Setters and actions have no value to return, but WriteResults still runs on success.
    auto answerEmpty = [&](OcaStatus status) {
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    };

    switch (methodID.GetIndex()) {
    case kMethodGetLinkType: {
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaNetworkLinkType linkType = OCANETWORKLINKTYPE_NONE;
        // The value is passed by reference, so it does not matter in which order the two arguments
        // are evaluated: answer reads linkType after GetLinkType has filled it.
        return answer(GetLinkType(linkType), linkType);
    }
    case kMethodGetIDAdvertised: {
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaNetworkNodeID id;
        return answer(GetIDAdvertised(id), id);
    }
    case kMethodSetIDAdvertised: {
        OcaNetworkNodeID id;
        if (!ReadArguments(parameters, reader, id)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        return answerEmpty(SetIDAdvertised(id));
    }
    case kMethodGetControlProtocol: {
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaNetworkControlProtocol protocol = OCANETWORKCONTROLPROTOCOL_NONE;
        return answer(GetControlProtocol(protocol), protocol);
    }
    case kMethodGetMediaProtocol: {
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaNetworkMediaProtocol protocol = OCANETWORKMEDIAPROTOCOL_NONE;
        return answer(GetMediaProtocol(protocol), protocol);
    }
    case kMethodGetStatus: {
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaNetworkStatus status = OCANETWORKSTATUS_UNKNOWN;
        return answer(GetStatus(status), status);
    }
    case kMethodGetStatistics: {
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaNetworkStatistics statistics;
        return answer(GetStatistics(statistics), statistics);
    }
    case kMethodResetStatistics:
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        return answerEmpty(ResetStatistics());
    case kMethodGetSystemInterfaces: {
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        SystemInterfaces interfaces;
        return answer(GetSystemInterfaces(interfaces), interfaces);
    }
    case kMethodSetSystemInterfaces: {
        SystemInterfaces interfaces;
        if (!ReadArguments(parameters, reader, interfaces)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        return answerEmpty(SetSystemInterfaces(interfaces));
    }
    case kMethodGetMediaPorts: {
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaList<uint32_t> ports;
        return answer(GetMediaPorts(ports), ports);
    }
    case kMethodStartup:
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        return answerEmpty(Startup());
    case kMethodShutdown:
        if (!noArguments()) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        // The session's right to do this was checked in Execute, so ExecuteLevel3 must be entered
        // through it.
        return answerEmpty(Shutdown());
    default:
        return OCASTATUS_BAD_METHOD;
    }
}
