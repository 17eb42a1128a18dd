/*
 * Extends the OCP.1 network object with IP logging and device type control through the host, a
 * rule for DNS-SD domains, and a two-way link between the advertised ID and the device name.
 * Remote calls enter at Execute, which reads the arguments, runs the matching method and writes
 * its results; the current device type stays in the host and is asked for on demand. Initialize
 * brings up the base, then an event handler subscribed to the device manager, then a neighbour
 * discovery agent where the host offers one. Teardown dismantles the handler, the agent and
 * finally the base. The mutex covers the two owned objects and the interface list.
 */
#include "VelinOcp1Network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "IOcfLog.h"
#include "IVelinNeighborDiscovery.h"
#include "IVelinOcp1Network.h"
#include "OcaBlock.h"
#include "OcaDeviceManager.h"
#include "OcaRootProxy.h"
#include "OcaSubscriptionManager.h"
#include "OcfHostInterface.h"
#include "VelinHostInterface.h"
#include "VelinNeighborDiscoveryAgent.h"

namespace {

constexpr const char* kSourceTag = "VelinOcp1Network";
// Four fields put the class at level 4, the same level that numbers its own methods and
// properties; the count passed to CLASS_ID must match.
constexpr uint16_t kNetworkClassFields[] = {1, 2, 1, 32769};
constexpr uint16_t kVelinLevel = 4;

constexpr uint16_t kMethodConfigureIpLogging = 1;
constexpr uint16_t kMethodGetAvailableDeviceTypes = 2;
constexpr uint16_t kMethodSetCurrentDeviceType = 3;
constexpr uint16_t kMethodGetCurrentDeviceType = 4;

constexpr uint32_t kDeviceManagerONo = OcaDeviceManager::OBJECT_NUMBER;

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

// Looked up afresh for each call. The result can be null, so callers test it before use.
IVelinOcp1Network* HostVelinNetwork()
{
    return VelinHostInterface::GetInstance()->GetOcp1NetworkObject();
}

// Built in one place because removing the subscription in Teardown has to name the same event as
// adding it in Initialize.
OcaEvent DeviceManagerPropertyChanged()
{
    return OcaEvent(kDeviceManagerONo, OcaRootProxy::EventHandler::GetPropertyChangedEventID());
}

// A remote log destination must be a numeric IPv4 address: a name would be
// resolved on the main loop, and every other family is unsupported here.
bool IsNumericIPv4(const std::string& host)
{
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// The device's own neighbour discovery agent behind the operations this
// network drives.
class NeighborDiscoveryAgentLink : public VelinOcp1Network::INeighborDiscoveryAgent
{
public:
    NeighborDiscoveryAgentLink(uint32_t objectNumber, bool lockable) : m_agent(objectNumber, lockable) {}
    // The reference points into this link, so the object has to leave the root block before the
    // link is destroyed; Teardown keeps that order.
    OcaRoot& GetObject() override { return m_agent; }
    bool Initialize() override { return m_agent.Initialize(); }
    // The agent's result is dropped because its Shutdown always answers true.
    void Shutdown() override { m_agent.Shutdown(); }

private:
    VelinNeighborDiscoveryAgent m_agent;
};

std::unique_ptr<VelinOcp1Network::INeighborDiscoveryAgent> MakeNeighborDiscoveryAgent(uint32_t objectNumber,
                                                                                      bool lockable)
{
    return std::make_unique<NeighborDiscoveryAgentLink>(objectNumber, lockable);
}

}  // namespace

const OcaClassID VelinOcp1Network::CLASS_ID(4, kNetworkClassFields);
// Shared by all networks and read when Initialize creates the agent, so a replacement has to be
// set before that.
VelinOcp1Network::NeighborDiscoveryAgentFactory VelinOcp1Network::m_agentFactory = &MakeNeighborDiscoveryAgent;

// ---- event handler

VelinOcp1Network::EventHandler::EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role,
                                             VelinOcp1Network& network)
    : OcaDeviceManagerProxy::EventHandler(objectNumber, lockable, role), m_network(network)
{
}

// Carries a new device name into the advertised ID. SetIDAdvertisedValue covers the opposite
// direction, from the ID to the device name. No caller can receive a status here, so a failure is
// only logged.
void VelinOcp1Network::EventHandler::OnDeviceNameChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString& name,
                                                         OcaPropertyChangeType)
{
    const OcaStatus status = m_network.SetIDAdvertised(Ocp1NetworkNodeID(name));
    if (status != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to update the ID advertised value (result %d).", static_cast<int>(status));
    }
}

// ---- construction

void VelinOcp1Network::SetNeighborDiscoveryAgentFactory(NeighborDiscoveryAgentFactory factory)
{
    // Null restores the built-in factory, which keeps the pointer callable without a check in
    // CreateNeighborDiscoveryAgent.
    m_agentFactory = factory != nullptr ? factory : &MakeNeighborDiscoveryAgent;
}

// Appends the model GUID and the serial number. A value the device manager cannot supply is left
// out, and the other is still added.
void VelinOcp1Network::AddTxtRecords(std::vector<std::string>& records)
{
    OcaDeviceManager* manager = OcaDeviceManager::GetInstance();
    OcaModelGUID guid;
    if (manager->GetModelGUID(guid) == OCASTATUS_OK) {
        const uint8_t* mfr = guid.GetMfrCode().GetData();
        const uint8_t* model = guid.GetModelCode().GetData();
        // The sizeof counts the 10 characters of the prefix plus the terminator, and 14 more hold
        // two hex digits for each of 3 manufacturer and 4 model bytes: 25 in all, an exact fit.
        // Bytes 00 1A 2B and 00 00 00 01 give "modelGUID=001A2B00000001".
        char text[sizeof "modelGUID=" + 14];
        std::snprintf(text, sizeof text, "modelGUID=%02X%02X%02X%02X%02X%02X%02X", mfr[0], mfr[1], mfr[2], model[0],
                      model[1], model[2], model[3]);
        records.push_back(text);
    }
    OcaString serial;
    if (manager->GetSerialNumber(serial) == OCASTATUS_OK) {
        records.push_back("serialNumber=" + serial.GetText());
    }
}

namespace {

// The base takes the records by value at construction, so they are completed first.
std::vector<std::string>& CompleteTxtRecords(std::vector<std::string>& records, void (*add)(std::vector<std::string>&))
{
    // Works on the caller's own vector, so the added records are still in it after construction.
    add(records);
    return records;
}

// Runs while the members are being initialised and so uses nothing but its argument and the
// logger. An empty list is widened to the three types below; without that, SetCurrentDeviceType
// would refuse every type.
OcaList<VelinDeviceType> SupportedDeviceTypes(const OcaList<VelinDeviceType>& given)
{
    if (!given.IsEmpty()) {
        return given;
    }
    Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                      "VelinOcp1Network is initialized with no supported device types, falling back to supporting "
                      "all types");
    OcaList<VelinDeviceType> all;
    all.Add(VELINDEVICETYPE_TRANSPARENT);
    all.Add(VELINDEVICETYPE_RAPID_SPANNING_TREE);
    all.Add(VELINDEVICETYPE_GLITCH_FREE_AUDIO);
    return all;
}

}  // namespace

// AddTxtRecords runs before the base exists, which works because it needs no object. The device
// manager must already know its model GUID and serial number by then, or the records go to the
// base without them.
VelinOcp1Network::VelinOcp1Network(uint32_t objectNumber, bool lockable, const SystemInterfaceList& interfaces,
                                   std::vector<std::string>& extraTxtRecords, bool registerServices,
                                   const OcaList<VelinDeviceType>& deviceTypes, uint16_t insecurePort,
                                   uint16_t securePort)
    : Ocp1Network(objectNumber, lockable, OcaString("VelinOcp1Network"), Ocp1NetworkNodeID(OcaString("")), interfaces,
                  CompleteTxtRecords(extraTxtRecords, &VelinOcp1Network::AddTxtRecords), OcaString(""),
                  insecurePort, securePort),
      m_registerServices(registerServices),
      m_supportedDeviceTypes(SupportedDeviceTypes(deviceTypes))
{
}

VelinOcp1Network::~VelinOcp1Network() = default;

const OcaClassID& VelinOcp1Network::GetClassID() const
{
    return CLASS_ID;
}

uint16_t VelinOcp1Network::GetClassVersion() const
{
    return OcaNetwork::GetClassVersion();
}

// ---- methods

OcaStatus VelinOcp1Network::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                    const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                    OcaMessageResponse* response)
{
    // Tested before the split by level, so the lock covers inherited methods and getters as well
    // as the setters.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    // Only level 4 is handled here. Indexes start again at each level, so index 1 of another level
    // must not reach the switch below.
    if (methodID.GetLevel() != kVelinLevel) {
        return OcaNetwork::Execute(reader, writer, session, methodID, parameters, response);
    }
    switch (methodID.GetIndex()) {
    case kMethodConfigureIpLogging: {
        uint8_t level = 0;
        Ocp1NetworkAddress destination;
        // Arguments are read in the order they are listed, level before destination. Nothing is
        // applied unless both can be read.
        if (!ReadArguments(parameters, reader, level, destination)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = ConfigureIpLogging(level, destination);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodGetAvailableDeviceTypes: {
        OcaList<VelinDeviceType> types;
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = GetAvailableDeviceTypes(types);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, types);
    }
    case kMethodSetCurrentDeviceType: {
        VelinDeviceType type = VELINDEVICETYPE_NONE;
        if (!ReadArguments(parameters, reader, type)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = SetCurrentDeviceType(type);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    }
    case kMethodGetCurrentDeviceType: {
        VelinDeviceType type = VELINDEVICETYPE_NONE;
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = GetCurrentDeviceType(type);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, type);
    }
    default:
        return OCASTATUS_BAD_METHOD;
    }
}

OcaStatus VelinOcp1Network::ConfigureIpLogging(uint8_t logLevel, const Ocp1NetworkAddress& destination) const
{
    const std::string& host = destination.GetDestHostOrIPAddress().GetText();
    if (!host.empty() && (!IsNumericIPv4(host) || destination.GetPort() == 0)) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    IVelinOcp1Network* hostNetwork = HostVelinNetwork();
    if (hostNetwork == nullptr ||
        !hostNetwork->ConfigureIpLogging(kSocketNetworkProtocolIPv4, host, destination.GetPort())) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    // Set last, so a destination that is refused leaves the previous log level in force.
    Log()->SetLogLevel(logLevel);
    return OCASTATUS_OK;
}

OcaStatus VelinOcp1Network::GetAvailableDeviceTypes(OcaList<VelinDeviceType>& types) const
{
    types = m_supportedDeviceTypes;
    return OCASTATUS_OK;
}

// Accepts only a type that equals an entry of the supported list. Nothing is compared with the
// current type, so setting the same type again calls the host and raises the event once more.
OcaStatus VelinOcp1Network::SetCurrentDeviceType(VelinDeviceType type)
{
    const auto& supported = m_supportedDeviceTypes.GetItems();
    if (std::find(supported.begin(), supported.end(), type) == supported.end()) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    IVelinOcp1Network* hostNetwork = HostVelinNetwork();
    // A missing host object is a device error here, distinct from a host that refuses the type;
    // GetCurrentDeviceType answers both cases with a processing failure.
    if (hostNetwork == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    if (!hostNetwork->SetCurrentDeviceType(static_cast<DeviceType>(type & kVelinDeviceTypeMask))) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    // Raised only once the host has accepted the type, so subscribers are never told of a change
    // that was refused.
    PropertyChanged(OcaPropertyChangedEventData<VelinDeviceType>(
        GetObjectNumber(), OcaPropertyID(kVelinLevel, kPropertyCurrentDeviceType), type,
        OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
    return OCASTATUS_OK;
}

// Asks the host at each call, so a change made on the host side is seen too. The caller's value is
// written only on success.
OcaStatus VelinOcp1Network::GetCurrentDeviceType(VelinDeviceType& type) const
{
    IVelinOcp1Network* hostNetwork = HostVelinNetwork();
    DeviceType current = kDeviceTypeTransparent;
    if (hostNetwork == nullptr || !hostNetwork->GetCurrentDeviceType(current)) {
        return OCASTATUS_PROCESSING_FAILED;
    }
    type = static_cast<VelinDeviceType>(current & kVelinDeviceTypeMask);
    return OCASTATUS_OK;
}

// ---- DNS-SD domains, advertisement and the host

std::string VelinOcp1Network::ApplyTamorDNSRules(const std::string& domain)
{
    // The family domain may stand anywhere in the name, so its subdomains are kept as well. Both
    // comparisons are case-sensitive. Applying the rule to its own result changes nothing, which
    // Startup relies on to finish its loop.
    if (domain == kDefaultDomain || domain.find(kFamilyDomain) != std::string::npos) {
        return domain;
    }
    return kDefaultDomain;
}

OcaStatus VelinOcp1Network::Startup()
{
    // The domains are corrected before the base starts, so that it starts with permitted ones
    // only. The mutex covers the rewriting and is released before the base is called.
    TakeMutex();
    SystemInterfaceList& interfaces = GetOcp1NetworkSystemInterfaceIDsForUpdate();
    auto& items = interfaces.GetItems();
    // A replaced entry goes to the end with "local", which the rule keeps,
    // so each entry moves at most once.
    for (size_t index = 0; index < items.size();) {
        // A copy, because the erase below destroys the element while its values are still needed
        // for the replacement.
        const Ocp1NetworkSystemInterfaceID entry = items[index];
        const std::string& domain = entry.GetDnsDomainName().GetText();
        if (ApplyTamorDNSRules(domain) == domain) {
            ++index;
            continue;
        }
        // The index stays put, as the next entry slides into this position. With a and b not
        // permitted, [a, local, b] becomes [local, b, local] and then [local, local, local].
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
        items.push_back(Ocp1NetworkSystemInterfaceID(
            entry.GetInterfaceIndex(), entry.GetIPAddress(), entry.GetSubnetMaskLength(), entry.GetDefaultGateway(),
            entry.GetDnsServer(), OcaString(kDefaultDomain), entry.GetLinkUp(), entry.GetAdapterSpeed(),
            entry.GetIPParametersType(), entry.GetMacAddress()));
    }
    ReleaseMutex();
    return Ocp1Network::Startup();
}

void VelinOcp1Network::OnInterfaceStatusChanged(uint32_t interfaceIndex, IPParametersType ipType,
                                                const std::string& ipAddress, uint8_t prefixLength,
                                                const std::string& gateway, const std::string& dnsServer,
                                                const std::string& domainName, uint64_t linkSpeed, bool linkUp)
{
    // Changes that arrive at run time pass the same rule as the entries corrected in Startup; only
    // the domain is altered.
    Ocp1Network::OnInterfaceStatusChanged(interfaceIndex, ipType, ipAddress, prefixLength, gateway, dnsServer,
                                          ApplyTamorDNSRules(domainName), linkSpeed, linkUp);
}

OcaStatus VelinOcp1Network::RegisterRegistrationServices(bool secure)
{
    // Registration that is switched off counts as success, so the caller does not take it for a
    // failure.
    if (!m_registerServices) {
        return OCASTATUS_OK;
    }
    return Ocp1Network::RegisterRegistrationServices(secure);
}

void VelinOcp1Network::NumberOfConnectionsChanged(uint16_t count)
{
    VelinHostInterface::SetNumberOfConnectedControllers(count);
}

// Must be entered with the mutex held, and returns with it held on every path. The base takes the
// ID first; if it refuses, the device name is not touched.
OcaStatus VelinOcp1Network::SetIDAdvertisedValue(const OcaNetworkNodeID& id)
{
    OcaStatus status = Ocp1Network::SetIDAdvertisedValue(id);
    if (status != OCASTATUS_OK) {
        return status;
    }
    OcaString name;
    Ocp1NetworkNodeID::GetValuesFromBase(id, name);
    // The device manager raises its event to the handler, which comes back
    // to this object: the mutex must be free meanwhile.
    ReleaseMutex();
    // Other threads may take the mutex during this call, so nothing guarded by it may be assumed
    // unchanged afterwards.
    status = OcaDeviceManager::GetInstance()->SetDeviceName(name);
    TakeMutex();
    if (status != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to apply IDAvertised value to OcaDeviceManager.");
    }
    return status;
}

// ---- life cycle

bool VelinOcp1Network::Initialize(uint16_t maxConnections, uint16_t maxCommands, uint16_t maxNotifications,
                                  uint32_t bufferSize)
{
    if (!Ocp1Network::Initialize(maxConnections, maxCommands, maxNotifications, bufferSize)) {
        return false;
    }
    // The handler's object number doubles as the mark of an earlier Initialize; a second handler
    // would claim the same number and subscribe again.
    if (GetEventHandlerObjectNumber() != 0) {
        // Initialised before: the handler and its subscription are in place.
        return true;
    }
    // The handler takes the number right after the network's own, so that number must be kept
    // free. Until the end of the set-up it belongs to this local pointer, and an early return
    // destroys it.
    auto handler = std::make_unique<EventHandler>(GetObjectNumber() + 1, false,
                                                  OcaString("VelinOcp1NetworkEventHandler"), *this);
    if (!OcaBlock::GetRootBlock()->AddObject(*handler)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to add the event handler to the rootblock.");
        return false;
    }
    // The subscription names the handler by object number, which is why the handler joins the root
    // block first. Teardown has to repeat the same session, event and method to remove it.
    const OcaStatus status = OcaSubscriptionManager::GetInstance()->AddSubscription(
        kDeviceSession, DeviceManagerPropertyChanged(),
        OcaMethod(handler->GetObjectNumber(), OcaEventHandler::GetOnEventMethodID()), OcaBlob(),
        OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress());
    if (status != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to subscribe for device manager property changed events (result %d)",
                          static_cast<int>(status));
        // Leaves the root block as it goes.
        handler.reset();
        return false;
    }
    // The mutex is held for the assignment alone, since GetEventHandlerObjectNumber reads the
    // pointer under it.
    TakeMutex();
    m_eventHandler = std::move(handler);
    ReleaseMutex();
    return CreateNeighborDiscoveryAgent();
}

// Neighbour discovery is optional: without a host object, when it does not initialise, or when no
// protocol is enabled, the answer is true and no agent exists. False is kept for an agent that was
// created but could not be put in place.
bool VelinOcp1Network::CreateNeighborDiscoveryAgent()
{
    IVelinNeighborDiscovery* discovery = VelinHostInterface::GetInstance()->GetNeighborDiscoveryObject();
    NeighborDiscoveryProtocolType protocols{};
    // The order matters: the host object is initialised before it is asked for its protocols, and
    // each step is skipped once an earlier one fails.
    if (discovery == nullptr || !discovery->Initialize() ||
        !discovery->GetEnabledProtocol(protocols) || static_cast<uint32_t>(protocols) == 0) {
        return true;
    }
    std::unique_ptr<INeighborDiscoveryAgent> agent = m_agentFactory(OcaBlock::GetNewObjectNumber(), false);
    // Initialised before it joins the root block, because until then its getters answer
    // InvalidRequest. On failure the local pointer destroys the agent.
    if (!agent->Initialize() || !OcaBlock::GetRootBlock()->AddObject(agent->GetObject())) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to add the neighbor discovery agent to the rootblock.");
        return false;
    }
    TakeMutex();
    m_neighborDiscoveryAgent = std::move(agent);
    ReleaseMutex();
    return true;
}

void VelinOcp1Network::Teardown()
{
    TakeMutex();
    // Moved out under the mutex and dismantled outside it, so the calls below do not run with it
    // held. From here the handler's object number reads 0, and a repeated Teardown finds nothing
    // to do.
    std::unique_ptr<EventHandler> handler = std::move(m_eventHandler);
    ReleaseMutex();
    if (handler != nullptr) {
        const OcaStatus status = OcaSubscriptionManager::GetInstance()->RemoveSubscription(
            kDeviceSession, DeviceManagerPropertyChanged(),
            OcaMethod(handler->GetObjectNumber(), OcaEventHandler::GetOnEventMethodID()));
        // A failure is logged and the teardown goes on, so that the remaining objects are still
        // released.
        if (status != OCASTATUS_OK) {
            Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                              "Failed to remove device manager property changed subscription.");
        }
        handler.reset();
    }

    TakeMutex();
    std::unique_ptr<INeighborDiscoveryAgent> agent = std::move(m_neighborDiscoveryAgent);
    ReleaseMutex();
    if (agent != nullptr) {
        if (IVelinNeighborDiscovery* discovery = VelinHostInterface::GetInstance()->GetNeighborDiscoveryObject()) {
            // Counterpart of the Initialize call in CreateNeighborDiscoveryAgent.
            discovery->Terminate();
        }
        agent->Shutdown();
        // The agent is taken out of the block explicitly, and before the reset, since both its
        // object number and the object itself come from the link.
        OcaBlock::GetRootBlock()->RemoveObject(agent->GetObject().GetObjectNumber());
        agent.reset();
    }
    // The base goes last, after the objects that were set up on top of it.
    Ocp1Network::Teardown();
}

uint32_t VelinOcp1Network::GetEventHandlerObjectNumber() const
{
    TakeMutex();
    // 0 means that there is no handler; Initialize depends on this to tell a first call from a
    // repeated one.
    const uint32_t number = m_eventHandler != nullptr ? m_eventHandler->GetObjectNumber() : 0;
    ReleaseMutex();
    return number;
}

uint32_t VelinOcp1Network::GetNeighborDiscoveryAgentObjectNumber() const
{
    TakeMutex();
    // 0 means that there is no agent, which is also the normal answer on a device without
    // neighbour discovery.
    const uint32_t number =
        m_neighborDiscoveryAgent != nullptr ? m_neighborDiscoveryAgent->GetObject().GetObjectNumber() : 0;
    ReleaseMutex();
    return number;
}
