/*
 * Carries OCA method calls from controllers to the host's routing bridge, and the bridge's
 * notifications back as OCA events and media clock states. Execute unpacks a call, the matching
 * method checks its values and asks the IVelinRuvi bridge, and Execute packs the results. In the
 * other direction the nested notification handler passes each notification to the agent, which
 * raises an event for the one delegate its index can have. Initialize has to succeed first, since
 * it takes the bridge, registers the handler and creates the two clocks; without a bridge the
 * methods answer a device error. The object mutex guards the delegate table and the set-up steps,
 * and is released before a delegate or a clock is called.
 */
#include "VelinRuviAgent.h"

#include <arpa/inet.h>

#include <cctype>
#include <utility>
#include <vector>

#include "IOcfLog.h"
#include "OcaBlock.h"
#include "OcfHostInterface.h"
#include "OcfLogSite.h"
#include "VelinHostInterface.h"
#include "VelinRuviMediaClocks.h"
#include "ruvi_base.h"
#include "ruvi_dns.h"
#include "ruvi_validity.h"

namespace {

constexpr const char* kSourceTag = "VelinRuviAgent";
// The number of fields is the class level: three fields here, the count 3 given to CLASS_ID and
// kLevel have to change together. Execute takes the level from CLASS_ID, while the event code
// compares with kLevel.
constexpr uint16_t kAgentClassFields[] = {1, 2, 32769};
constexpr uint16_t kLevel = 3;

// These are the method indexes a controller sends, matched in the switch of Execute. Renumbering
// one changes what existing controllers call.
enum Method : uint16_t
{
    kGetGeneralConfiguration = 1,
    kConfigureGeneral = 2,
    kGetDhcpConfiguration = 3,
    kConfigureDhcp = 4,
    kGetIgmpConfiguration = 5,
    kConfigureIgmp = 6,
    kGetUnicastDevices = 7,
    kGetDnsConfiguration = 8,
    kConfigureDns = 9,
    kGetCarpConfiguration = 10,
    kConfigureCarp = 11,
    kGetStatistics = 12,
    kGetSubdomainList = 13,
    kResetToDefault = 14,
    kGetDiagnosticsViewEnabled = 15,
    kConfigureDiagnosticsView = 16,
};

using enum velin_ruvi_agent::Event;

// ConfigureIgmp compares with both entries by position, so a third version added here has no
// effect until that test is extended.
constexpr uint16_t kIgmpVersions[] = {2, 3};
// The zone of the DNS server is built per whole octet of the address.
constexpr uint32_t kZonePrefixStep = 8;

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

std::string Text(const OcaString& text)
{
    return text.GetText();
}

OcaString Oca(const std::string& text)
{
    return OcaString(text);
}

// ---- Checks of values from controllers, as the routing model's rules check them.

bool HasNul(const std::string& text)
{
    // A std::string can carry a zero byte in its middle, but functions that take c_str() stop
    // there. Without this check a valid text followed by a zero byte and more characters would
    // pass, and the full string would still go to the bridge.
    return text.find('\0') != std::string::npos;
}

// A dotted quad, or empty for 0.0.0.0 (what the bridge makes of an empty text).
bool ParseAddress(const OcaString& text, uint32_t& address)
{
    // The result is zeroed before anything can fail, so a caller sees 0 after a refusal as well as
    // for an empty text. Only the return value tells the two apart.
    const std::string value = Text(text);
    address = 0;
    if (value.empty()) {
        return true;
    }
    in_addr parsed{};
    if (HasNul(value) || inet_pton(AF_INET, value.c_str(), &parsed) != 1) {
        return false;
    }
    // Host byte order makes the number comparable and maskable: octets 1, 2, 3 and 4 give
    // 0x01020304. ConfigureDhcp depends on this when it compares the start and end of a range, and
    // ParseNetmask when it looks at neighbouring bits.
    address = ntohl(parsed.s_addr);
    return true;
}

bool IsAddress(const OcaString& text)
{
    uint32_t address = 0;
    return ParseAddress(text, address);
}

// Ones from the top, then zeros.
bool ParseNetmask(const OcaString& text, uint32_t& mask)
{
    // The shifted complement marks each place just below a zero bit, so the AND finds a one that
    // follows a zero. 0xFFFFFF00 gives 0x0000007F, which shares no bit with the mask, and passes.
    // 0xFF00FF00 gives 0x007F807F, which shares 0x00008000, and is refused. An empty text or an
    // all-zero mask passes as 0, so callers that need a real mask test for 0 themselves.
    return ParseAddress(text, mask) && (mask & (~mask >> 1)) == 0;
}

// Counts the leading ones, which is the whole prefix only for a mask that ParseNetmask accepted.
// 0xFFFFF000 gives 20. For 0xFFFFFFFF the bit is shifted out after 32 rounds and becomes 0, which
// ends the loop.
uint32_t PrefixLength(uint32_t mask)
{
    uint32_t length = 0;
    for (uint32_t bit = 0x80000000u; (mask & bit) != 0; bit >>= 1) {
        ++length;
    }
    return length;
}

// A DNS name that fits its record field; empty only where the record allows it.
bool IsName(const OcaString& text, size_t fieldSize, bool emptyAllowed)
{
    // The size test is strict because the field also has to hold the terminating zero: a field of
    // 64 bytes takes at most 63 characters. The zero byte test comes before the validity call,
    // which sees the text only up to the first zero.
    const std::string value = Text(text);
    if (value.empty()) {
        return emptyAllowed;
    }
    return !HasNul(value) && value.size() < fieldSize && ruvi_dns_name_is_valid(value.c_str()) != 0;
}

// Takes pointers because an initializer list cannot hold references, and a list of values would
// copy each string. Empty texts count as addresses here, so this checks the form and not that a
// value was given.
bool AllAddresses(std::initializer_list<const OcaString*> texts)
{
    for (const OcaString* text : texts) {
        if (!IsAddress(*text)) {
            return false;
        }
    }
    return true;
}

bool InSubnet(uint32_t address, uint32_t subnet, uint32_t mask)
{
    return ruvi_is_same_subnet(address, subnet, mask) != 0;
}

// The password file's line has no escaping: a colon or a control character
// would forge another field or entry.
bool IsDigestUserName(const std::string& name)
{
    // The cast matters for bytes above 127, as in UTF-8 names: where char is signed they are
    // negative, and iscntrl is undefined for such values. An empty name passes, so the caller
    // decides whether one is allowed.
    for (char c : name) {
        if (c == ':' || iscntrl(static_cast<unsigned char>(c)) != 0) {
            return false;
        }
    }
    return true;
}

// Logged under the caller's line: each refusal is a site of the log's limit.
OcaStatus Refused(const char* method, const char* what, OcfLogSite where = {})
{
    // Logs the method and the kind of value but not the value itself, so user names and digests
    // stay out of the log. The status is returned so that a method can refuse in one statement.
    Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, {where.line, where},
                      "%s: refused %s", method, what);
    return OCASTATUS_PARAMETER_ERROR;
}

}  // namespace

const OcaClassID VelinRuviAgent::CLASS_ID(3, kAgentClassFields);
// Filled by the first GetInstance and owned by this class. After FreeInstance, pointers handed out
// earlier are dangling, and the next GetInstance builds a new agent that has to be initialized
// again.
VelinRuviAgent* VelinRuviAgent::m_pSingleton = nullptr;

// ---- Lifecycle ---------------------------------------------------------------------------

VelinRuviAgent::RuviObjectSource& VelinRuviAgent::Source()
{
    // A function-local static is built on first use, so SetRuviObjectSource works even when it is
    // called during static initialization. The reference returned is what the setter assigns
    // through.
    static RuviObjectSource source = HostRuviObject;
    return source;
}

IVelinRuvi* VelinRuviAgent::HostRuviObject()
{
    return VelinHostInterface::GetInstance()->GetRuviObject();
}

void VelinRuviAgent::SetRuviObjectSource(RuviObjectSource source)
{
    // An empty source restores the host's own object. The source is asked only in Initialize, so
    // an agent that is already running keeps its bridge until it is shut down and initialized
    // again.
    Source() = source ? std::move(source) : RuviObjectSource(HostRuviObject);
}

VelinRuviAgent* VelinRuviAgent::GetInstance()
{
    if (m_pSingleton == nullptr) {
        m_pSingleton = new VelinRuviAgent();
    }
    return m_pSingleton;
}

void VelinRuviAgent::FreeInstance()
{
    delete m_pSingleton;
    m_pSingleton = nullptr;
}

VelinRuviAgent::VelinRuviAgent() : OcaAgent(OBJECT_NUMBER, true, "RuviAgent")
{
}

VelinRuviAgent::~VelinRuviAgent()
{
    // A clock leaves its owner block when it is deleted.
    delete m_unicastClock;
    delete m_multicastClock;
    m_unicastClock = nullptr;
    m_multicastClock = nullptr;
    // A bridge is held only while the handler is registered: Initialize drops it on failure, and
    // Shutdown clears it after unregistering. The test therefore avoids a second unregistration
    // when Shutdown has already run.
    if (m_bridge != nullptr) {
        VelinRuviHelper::UnregisterEventHandler(m_notificationHandler);
    }
    TakeMutex();
    // The delegates belong to their subscribers, so the pointers are only forgotten and not
    // deleted.
    for (IEventDelegate*& delegate : m_delegates) {
        delegate = nullptr;
    }
    ReleaseMutex();
    m_notificationHandler.Link(nullptr);
}

const OcaClassID& VelinRuviAgent::GetClassID() const
{
    return CLASS_ID;
}

// Creates a clock and puts it in the root block, or returns null with nothing left behind. It must
// be called with the object mutex held, as it releases and retakes the mutex inside and returns
// with it held again.
template <typename Clock>
Clock* VelinRuviAgent::CreateClock()
{
    // Zero is the answer when no number is left. It is tested before the clock is built, so there
    // is nothing to undo on this path.
    const uint32_t number = OcaBlock::GetNewObjectNumber();
    if (number == 0) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "No object number left for a media clock");
        return nullptr;
    }
    auto* clock = new Clock(number, OCAMEDIACLOCKTYPE_INTERNAL,
                            OCAMEDIACLOCKLOCKSTATE_UNDEFINED, OcaList<OcaMediaClockRate>());
    // The mutex is let go while the root block takes the clock in, so the agent's lock is not held
    // while another object runs its own code. Agent state may change in that time, so values read
    // before this line should not be relied on after it.
    ReleaseMutex();
    const bool added = OcaBlock::GetRootBlock()->AddObject(*clock);
    TakeMutex();
    if (!added) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to add media clock %u to the root block",
                          static_cast<unsigned>(clock->GetObjectNumber()));
        // Deleting a clock may involve its owner block, so this is also done without the mutex. No
        // member points to the clock yet, as the caller stores only the returned pointer.
        ReleaseMutex();
        delete clock;
        TakeMutex();
        return nullptr;
    }
    return clock;
}

bool VelinRuviAgent::Initialize()
{
    TakeMutex();
    // A second call on a running agent returns false and changes nothing, so false does not always
    // mean that the agent is unusable.
    if (m_initialized) {
        ReleaseMutex();
        return false;
    }
    IVelinRuvi* bridge = Source()();
    if (bridge == nullptr) {
        ReleaseMutex();
        return false;
    }
    m_bridge = bridge;
    // The link comes before the registration so that the first notification already finds an
    // agent. The handler drops whatever arrives while it has none.
    m_notificationHandler.Link(this);
    bool result = VelinRuviHelper::RegisterEventHandler(m_notificationHandler);
    // The clocks outlive Shutdown, so a later Initialize finds them and does not add a second pair
    // to the root block. If only the unicast clock fails, the multicast clock is kept and the next
    // attempt creates just the missing one.
    if (result && m_multicastClock == nullptr) {
        m_multicastClock = CreateClock<VelinRuviMulticastMediaClock>();
        result = m_multicastClock != nullptr;
    }
    if (result && m_unicastClock == nullptr) {
        m_unicastClock = CreateClock<VelinRuviUnicastMediaClock>();
        result = m_unicastClock != nullptr;
    }
    if (!result) {
        // Nothing stays half set up: a later Initialize starts again.
        VelinRuviHelper::UnregisterEventHandler(m_notificationHandler);
        m_notificationHandler.Link(nullptr);
        m_bridge = nullptr;
    }
    // Set last, from the combined result of the registration and both clocks, so a failed attempt
    // leaves the way open for another.
    m_initialized = result;
    ReleaseMutex();
    return result;
}

// Detaches the agent from the bridge but keeps the clocks and the event subscriptions, which serve
// again after the next Initialize. It may be called at any time, also twice or before Initialize,
// and returns true in each case.
bool VelinRuviAgent::Shutdown()
{
    TakeMutex();
    if (m_bridge != nullptr) {
        VelinRuviHelper::UnregisterEventHandler(m_notificationHandler);
    }
    m_bridge = nullptr;
    m_notificationHandler.Link(nullptr);
    m_initialized = false;
    ReleaseMutex();
    return true;
}

// Null until Initialize has created the clock, and still set after Shutdown. The agent keeps
// ownership, so callers must not delete it or use it after FreeInstance.
VelinRuviAgent::VelinRuviMulticastMediaClock* VelinRuviAgent::GetMulticastClock() const
{
    return m_multicastClock;
}

VelinRuviAgent::VelinRuviUnicastMediaClock* VelinRuviAgent::GetUnicastClock() const
{
    return m_unicastClock;
}

// ---- Methods -----------------------------------------------------------------------------

IVelinRuvi* VelinRuviAgent::Bridge() const
{
    // For calls that this class does not turn away when the link is down: the configure methods,
    // the reset, and the getters for unicast devices, statistics and the diagnostics view. The
    // bridge's own result decides those.
    return m_bridge;
}

// The model getters read the bridge's mirror of the routing model, which
// exists only while its link is up: without it they would succeed empty.
IVelinRuvi* VelinRuviAgent::ModelBridge() const
{
    // A missing bridge skips this branch and is returned as null without a log line. Callers thus
    // test one pointer for both cases and answer a device error either way.
    if (m_bridge != nullptr && !m_bridge->IsLinkUp()) {
        // Controllers may keep asking while the daemon is away.
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "No link to the routing daemon");
        return nullptr;
    }
    return m_bridge;
}

OcaStatus VelinRuviAgent::StatusOf(bool succeeded)
{
    return succeeded ? OCASTATUS_OK : OCASTATUS_DEVICE_ERROR;
}

OcaStatus VelinRuviAgent::GetGeneralConfiguration(VelinRuviDeviceType& type, OcaString& hostName,
                                                  OcaString& ipAddress, OcaString& subnetMask, OcaString& gateway,
                                                  OcaString& primaryDns, OcaString& secondaryDns,
                                                  OcaString& domainName)
{
    IVelinRuvi* bridge = ModelBridge();
    RuviDeviceType ruviType = RuviDeviceTypeEnterprise;
    std::string host, ip, mask, router, dns1, dns2, domain;
    // The bridge fills local variables, and the caller's results are assigned only after success.
    // A failed call leaves them as they were; the other getters of single values work the same
    // way.
    if (bridge == nullptr || !bridge->GetGeneralConfiguration(ruviType, host, ip, mask, router, dns1, dns2, domain)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    type = ConvertRuviDeviceType(ruviType);
    hostName = Oca(host);
    ipAddress = Oca(ip);
    subnetMask = Oca(mask);
    gateway = Oca(router);
    primaryDns = Oca(dns1);
    secondaryDns = Oca(dns2);
    domainName = Oca(domain);
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::ConfigureGeneral(VelinRuviDeviceType type, const OcaString& hostName,
                                           const OcaString& ipAddress, const OcaString& subnetMask,
                                           const OcaString& gateway, const OcaString& primaryDns,
                                           const OcaString& secondaryDns, const OcaString& domainName)
{
    // The bridge is tested before the arguments, so without one even bad values get a device error
    // and not a parameter error. The other configure methods that check values keep this order.
    IVelinRuvi* bridge = Bridge();
    if (bridge == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    uint32_t mask = 0;
    // The type comes from a controller and may hold a number that is no enumerator. As the value
    // is unsigned, one upper bound is enough. The later cast to RuviDeviceType needs both
    // enumerations to number their types alike.
    if (static_cast<uint8_t>(type) > VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE) {
        return Refused("ConfigureGeneral", "a device type");
    }
    if (!IsName(hostName, RUVI_HOST_NAME_SIZE, true) || !IsName(domainName, RUVI_DNS_NAME_SIZE, true)) {
        return Refused("ConfigureGeneral", "a host or domain name");
    }
    // The parsed mask is not used further: parsing only proves the form, and the bridge receives
    // the original texts. Empty addresses and an empty netmask are accepted here.
    if (!AllAddresses({&ipAddress, &gateway, &primaryDns, &secondaryDns}) || !ParseNetmask(subnetMask, mask)) {
        return Refused("ConfigureGeneral", "an address or netmask");
    }
    return StatusOf(bridge->ConfigureGeneral(static_cast<RuviDeviceType>(type), Text(hostName), Text(ipAddress),
                                             Text(subnetMask), Text(gateway), Text(primaryDns), Text(secondaryDns),
                                             Text(domainName)));
}

OcaStatus VelinRuviAgent::GetDhcpConfiguration(bool& enabled, OcaString& rangeStart, OcaString& rangeEnd)
{
    IVelinRuvi* bridge = ModelBridge();
    bool on = false;
    std::string start, end;
    if (bridge == nullptr || !bridge->GetDhcpConfiguration(on, start, end)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    enabled = on;
    rangeStart = Oca(start);
    rangeEnd = Oca(end);
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::ConfigureDhcp(bool enabled, const OcaString& peer, const OcaString& subnet,
                                        const OcaString& netmask, const OcaString& dnsServer,
                                        const OcaString& gateway, const OcaString& rangeStart,
                                        const OcaString& rangeEnd)
{
    IVelinRuvi* bridge = Bridge();
    if (bridge == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    uint32_t network = 0, mask = 0, start = 0, end = 0;
    // The form of each address is checked even when the server is being switched off, because the
    // texts are passed on in both cases. Only the relations between them are left to the enabled
    // case.
    if (!AllAddresses({&peer, &dnsServer, &gateway}) || !ParseAddress(subnet, network) ||
        !ParseNetmask(netmask, mask) || !ParseAddress(rangeStart, start) || !ParseAddress(rangeEnd, end)) {
        return Refused("ConfigureDhcp", "an address or netmask");
    }
    // A running DHCP server needs a subnet and a range inside it.
    if (enabled && (network == 0 || mask == 0 || !InSubnet(start, network, mask) || !InSubnet(end, network, mask) ||
                    start >= end)) {
        // The start has to be below the end, so a range of one address, where both are equal, is
        // refused. With enabled false, an empty subnet and range get past this point.
        return Refused("ConfigureDhcp", "a subnet or range");
    }
    return StatusOf(bridge->ConfigureDhcp(enabled, Text(peer), Text(subnet), Text(netmask), Text(dnsServer),
                                          Text(gateway), Text(rangeStart), Text(rangeEnd)));
}

OcaStatus VelinRuviAgent::GetIgmpConfiguration(bool& enabled, uint16_t& version, uint16_t& rate)
{
    IVelinRuvi* bridge = ModelBridge();
    bool on = false;
    uint16_t igmpVersion = 0;
    uint16_t igmpRate = 0;
    if (bridge == nullptr || !bridge->GetIgmpConfiguration(on, igmpVersion, igmpRate)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    enabled = on;
    version = igmpVersion;
    rate = igmpRate;
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::ConfigureIgmp(bool enabled, uint16_t version, uint16_t rate)
{
    IVelinRuvi* bridge = Bridge();
    if (bridge == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    const bool knownVersion = version == kIgmpVersions[0] || version == kIgmpVersions[1];
    // Switching off skips both tests, so a controller may send version 0 and rate 0 with it.
    // Switching on with version 3 and rate 0 is refused, as is version 1 with any rate.
    if (enabled && (!knownVersion || rate == 0)) {
        return Refused("ConfigureIgmp", "a version or rate");
    }
    return StatusOf(bridge->ConfigureIgmp(enabled, version, rate));
}

OcaStatus VelinRuviAgent::GetUnicastDevices(OcaList<OcaString>& devices,
                                            OcaList<VelinRedundantUnicastDevice>& redundantDevices)
{
    // Both lists are emptied before the bridge is asked, so a failure leaves them empty, and
    // results from an earlier call cannot mix with new ones.
    devices.Clear();
    redundantDevices.Clear();
    IVelinRuvi* bridge = Bridge();
    std::vector<std::string> addresses;
    std::vector<RuviRedundantUnicastDevice> pairs;
    if (bridge == nullptr || !bridge->GetUnicastDevices(addresses, pairs)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    for (const std::string& address : addresses) {
        devices.Add(Oca(address));
    }
    for (const RuviRedundantUnicastDevice& pair : pairs) {
        redundantDevices.Add(
            VelinRedundantUnicastDevice(Oca(pair.sharedAddress), Oca(pair.address1), Oca(pair.address2)));
    }
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::GetDnsConfiguration(OcaString& subnet, OcaString& netmask, OcaString& parentAddress)
{
    IVelinRuvi* bridge = ModelBridge();
    std::string network, mask, parent;
    if (bridge == nullptr || !bridge->GetDnsConfiguration(network, mask, parent)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    subnet = Oca(network);
    netmask = Oca(mask);
    parentAddress = Oca(parent);
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::ConfigureDns(bool redundant, const OcaString& domainName, const OcaString& subnet,
                                       const OcaString& netmask, const OcaString& peer,
                                       const OcaString& parentAddress)
{
    IVelinRuvi* bridge = Bridge();
    if (bridge == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    // Unlike in ConfigureGeneral, the name is required here, and it is measured against the text
    // field's size and not the name field's.
    if (!IsName(domainName, RUVI_DNS_TEXT_SIZE, false)) {
        return Refused("ConfigureDns", "a domain name");
    }
    uint32_t network = 0, mask = 0, peerAddress = 0;
    if (!ParseAddress(subnet, network) || !ParseNetmask(netmask, mask) || !ParseAddress(peer, peerAddress) ||
        !IsAddress(parentAddress)) {
        return Refused("ConfigureDns", "an address or netmask");
    }
    // The zone is the subnet, cut at a whole octet; a redundant server needs its peer.
    if (network == 0 || mask == 0 || PrefixLength(mask) % kZonePrefixStep != 0 || (redundant && peerAddress == 0)) {
        // A mask of 0xFFFF0000 has prefix 16, which divides by 8, and passes; 0xFFFFF000 has
        // prefix 20, which leaves 4, and is refused. The separate test for mask 0 is needed
        // because prefix 0 also divides by 8. Without redundancy the peer may be empty, though it
        // still has to parse.
        return Refused("ConfigureDns", "a zone or peer");
    }
    return StatusOf(bridge->ConfigureDns(redundant, Text(domainName), Text(subnet), Text(netmask), Text(peer),
                                         Text(parentAddress)));
}

OcaStatus VelinRuviAgent::GetCarpConfiguration(bool& enabled, uint16_t& virtualHostId, OcaString& sharedAddress)
{
    IVelinRuvi* bridge = ModelBridge();
    bool on = false;
    uint16_t id = 0;
    std::string shared;
    if (bridge == nullptr || !bridge->GetCarpConfiguration(on, id, shared)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    enabled = on;
    virtualHostId = id;
    sharedAddress = Oca(shared);
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::ConfigureCarp(bool enabled, uint16_t virtualHostId, const OcaString& sharedAddress)
{
    IVelinRuvi* bridge = Bridge();
    if (bridge == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    uint32_t shared = 0;
    if (!ParseAddress(sharedAddress, shared)) {
        return Refused("ConfigureCarp", "a shared address");
    }
    // A disabling call may leave the ID at 0 and the address empty. The form of the address was
    // already checked above, so a malformed text is refused in both cases.
    if (enabled && (virtualHostId == 0 || shared == 0)) {
        return Refused("ConfigureCarp", "a virtual host ID or shared address");
    }
    return StatusOf(bridge->ConfigureCarp(enabled, virtualHostId, Text(sharedAddress)));
}

OcaStatus VelinRuviAgent::GetStatistics(uint32_t& uptime, uint16_t& cpuLoad, int16_t& temperature,
                                        VelinRuviTraffic& traffic, uint32_t& dhcpClients, uint32_t& dnsRecords,
                                        uint32_t& memoryUsed, bool& overMemoryThreshold)
{
    IVelinRuvi* bridge = Bridge();
    uint32_t seconds = 0, rx = 0, rxErrors = 0, tx = 0, txErrors = 0, clients = 0, records = 0, memory = 0;
    uint16_t load = 0;
    int16_t degrees = 0;
    bool over = false;
    if (bridge == nullptr || !bridge->GetStatistics(seconds, load, degrees, rx, rxErrors, tx, txErrors, clients,
                                                    records, memory, over)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    uptime = seconds;
    cpuLoad = load;
    temperature = degrees;
    // Four counters of one type go in by position, so a swapped pair would compile and report
    // wrong figures. The order is received, received errors, sent, sent errors.
    traffic = VelinRuviTraffic(rx, rxErrors, tx, txErrors);
    dhcpClients = clients;
    dnsRecords = records;
    memoryUsed = memory;
    overMemoryThreshold = over;
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::GetSubdomainList(OcaList<VelinDnsSubdomain>& subdomains)
{
    subdomains.Clear();
    IVelinRuvi* bridge = ModelBridge();
    std::vector<SubdomainItem> items;
    if (bridge == nullptr || !bridge->GetSubdomainList(items)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    for (const SubdomainItem& item : items) {
        // The server address goes before the name. Both are strings, so the compiler would not
        // notice them the wrong way round.
        subdomains.Add(VelinDnsSubdomain(Oca(item.nameserverAddress), Oca(item.name)));
    }
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::ResetToDefault()
{
    IVelinRuvi* bridge = Bridge();
    // The short circuit keeps a missing bridge from being called and turns it into the same device
    // error as a failed reset.
    return StatusOf(bridge != nullptr && bridge->ResetToDefault());
}

OcaStatus VelinRuviAgent::GetDiagnosticsViewEnabled(bool& enabled)
{
    IVelinRuvi* bridge = Bridge();
    bool on = false;
    if (bridge == nullptr || !bridge->GetDiagnosticsViewEnabled(on)) {
        return OCASTATUS_DEVICE_ERROR;
    }
    enabled = on;
    return OCASTATUS_OK;
}

OcaStatus VelinRuviAgent::ConfigureDiagnosticsView(bool enabled, const OcaString& userName, const OcaString& digest)
{
    IVelinRuvi* bridge = Bridge();
    if (bridge == nullptr) {
        return OCASTATUS_DEVICE_ERROR;
    }
    const std::string name = Text(userName);
    const std::string hash = Text(digest);
    // Only an enabling call with both values writes the password file.
    if (enabled && !name.empty() && !hash.empty() && (!IsDigestUserName(name) || !IsRuviDiagnosticsDigest(hash))) {
        // A call that enables with an empty name or digest is not checked here and goes on to the
        // bridge, as does a disabling call whatever its texts hold.
        return Refused("ConfigureDiagnosticsView", "a user name or digest");
    }
    return StatusOf(bridge->ConfigureDiagnosticsView(enabled, name, hash));
}

// ---- Dispatch ----------------------------------------------------------------------------

OcaStatus VelinRuviAgent::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                  const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                  OcaMessageResponse* response)
{
    // Tested before the level, so a session that is locked out gets this answer for getters and
    // for inherited methods too.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaAgent::Execute(reader, writer, session, methodID, parameters, response);
    }
    // A getter reads no arguments and writes its results on success; a
    // configure method reads its arguments and answers an empty result set.
    const auto getter = [&](auto method, auto&... results) -> OcaStatus {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        // The same pack goes to the method and then to WriteResults. The order of variables in a
        // case of the switch is therefore both the method's parameter order and the order of
        // results in the response.
        const OcaStatus status = (this->*method)(results...);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, results...);
    };
    const auto configure = [&](auto method, auto&... arguments) -> OcaStatus {
        // Arguments are read into the caller's variables before the method runs. If they cannot be
        // read, the method is not called and the configuration stays untouched.
        if (!ReadArguments(parameters, reader, arguments...)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        const OcaStatus status = (this->*method)(arguments...);
        return status != OCASTATUS_OK ? status : WriteResults(response, writer);
    };
    // Scratch variables shared by the cases; a call uses them for one method only. Their role
    // depends on the case: s1 is the host name for the general configuration but the start of the
    // range when DHCP is read.
    bool on = false;
    uint16_t u16a = 0, u16b = 0;
    OcaString s1, s2, s3, s4, s5, s6, s7;
    switch (methodID.GetIndex()) {
    case kGetGeneralConfiguration: {
        VelinRuviDeviceType type = VELINRUVIDEVICETYPE_ENTERPRISE;
        return getter(&VelinRuviAgent::GetGeneralConfiguration, type, s1, s2, s3, s4, s5, s6, s7);
    }
    case kConfigureGeneral: {
        VelinRuviDeviceType type = VELINRUVIDEVICETYPE_ENTERPRISE;
        return configure(&VelinRuviAgent::ConfigureGeneral, type, s1, s2, s3, s4, s5, s6, s7);
    }
    case kGetDhcpConfiguration:
        return getter(&VelinRuviAgent::GetDhcpConfiguration, on, s1, s2);
    case kConfigureDhcp:
        // The seven strings stand for peer, subnet, netmask, DNS server, gateway, range start and
        // range end. A wrong order here would compile, as they share one type.
        return configure(&VelinRuviAgent::ConfigureDhcp, on, s1, s2, s3, s4, s5, s6, s7);
    case kGetIgmpConfiguration:
        return getter(&VelinRuviAgent::GetIgmpConfiguration, on, u16a, u16b);
    case kConfigureIgmp:
        return configure(&VelinRuviAgent::ConfigureIgmp, on, u16a, u16b);
    case kGetUnicastDevices: {
        OcaList<OcaString> devices;
        OcaList<VelinRedundantUnicastDevice> redundantDevices;
        return getter(&VelinRuviAgent::GetUnicastDevices, devices, redundantDevices);
    }
    case kGetDnsConfiguration:
        return getter(&VelinRuviAgent::GetDnsConfiguration, s1, s2, s3);
    case kConfigureDns:
        return configure(&VelinRuviAgent::ConfigureDns, on, s1, s2, s3, s4, s5);
    case kGetCarpConfiguration:
        return getter(&VelinRuviAgent::GetCarpConfiguration, on, u16a, s1);
    case kConfigureCarp:
        return configure(&VelinRuviAgent::ConfigureCarp, on, u16a, s1);
    case kGetStatistics: {
        uint32_t uptime = 0, dhcpClients = 0, dnsRecords = 0, memoryUsed = 0;
        int16_t temperature = 0;
        VelinRuviTraffic traffic;
        // Here u16a carries the CPU load and on the memory threshold flag, placed where
        // GetStatistics expects them.
        return getter(&VelinRuviAgent::GetStatistics, uptime, u16a, temperature, traffic, dhcpClients, dnsRecords,
                      memoryUsed, on);
    }
    case kGetSubdomainList: {
        OcaList<VelinDnsSubdomain> subdomains;
        return getter(&VelinRuviAgent::GetSubdomainList, subdomains);
    }
    case kResetToDefault:
        // With an empty pack the configure path reads no arguments and answers an empty result
        // set, which is what a reset needs.
        return configure(&VelinRuviAgent::ResetToDefault);
    case kGetDiagnosticsViewEnabled:
        return getter(&VelinRuviAgent::GetDiagnosticsViewEnabled, on);
    case kConfigureDiagnosticsView:
        return configure(&VelinRuviAgent::ConfigureDiagnosticsView, on, s1, s2);
    default:
        // Reached when the level is this class's own but the index is not in the table above;
        // other levels have already gone to OcaAgent.
        return OCASTATUS_BAD_METHOD;
    }
}

// ---- Events ------------------------------------------------------------------------------

bool VelinRuviAgent::AddEventSubscription(const OcaEventID& eventID, IEventDelegate& delegate)
{
    if (eventID.GetLevel() != kLevel) {
        return OcaRoot::AddEventSubscription(eventID, delegate);
    }
    const uint16_t index = eventID.GetIndex();
    TakeMutex();
    const char* refusal = nullptr;
    // Each refusal is a site of the log's limit of its own: a flood of one
    // must not hide the other.
    OcfLogSite refusalSite;
    // Indexes count from 1 and slots from 0, so index 0 would reach in front of the table. The
    // highest accepted index is kEventCount, which uses slot kEventCount - 1.
    if (index < kMemoryUtilization || index > kEventCount) {
        refusal = "Invalid event id";
        refusalSite = OcfLogSite();
    } else if (m_delegates[index - 1] != nullptr) {
        // Each event has a single slot and the first subscriber keeps it. Even the same delegate
        // is refused a second time until RemoveEventSubscription has cleared the slot.
        refusal = "Trying to subscribe event delegate when already subscribed";
        refusalSite = OcfLogSite();
    } else {
        m_delegates[index - 1] = &delegate;
    }
    // The refusal is only noted under the mutex and logged after its release, so the logger does
    // not run while the agent is locked.
    ReleaseMutex();
    if (refusal != nullptr) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, {__LINE__, refusalSite}, "%s",
                          refusal);
        return false;
    }
    return true;
}

void VelinRuviAgent::RemoveEventSubscription(const OcaEventID& eventID)
{
    if (eventID.GetLevel() != kLevel) {
        OcaRoot::RemoveEventSubscription(eventID);
        return;
    }
    const uint16_t index = eventID.GetIndex();
    if (index < kMemoryUtilization || index > kEventCount) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__, "Invalid event id");
        return;
    }
    TakeMutex();
    // The slot is cleared without asking who holds it, as one event has at most one delegate.
    // Removing a subscription that does not exist does nothing.
    m_delegates[index - 1] = nullptr;
    ReleaseMutex();
}

// Sends one event to its subscriber, if there is one. The build function runs only in that case,
// so the strings of an event are not converted when nobody listens. The index must be one of the
// Event values, as it is not checked here.
template <typename Build>
void VelinRuviAgent::RaiseEvent(uint16_t index, Build build)
{
    TakeMutex();
    IEventDelegate* delegate = m_delegates[index - 1];
    // The pointer is copied and the mutex released before the call, so a delegate may subscribe or
    // unsubscribe from within OnEvent without meeting the agent's lock.
    ReleaseMutex();
    if (delegate == nullptr) {
        return;
    }
    const OcaEvent event(OBJECT_NUMBER, OcaEventID(kLevel, index));
    // Declared with auto to keep the exact event data type that build returns; a variable of a
    // base type would cut off the added fields. The object lives until OnEvent returns.
    const auto eventData = build(event);
    delegate->OnEvent(eventData);
}

void VelinRuviAgent::MemoryUtilization(uint8_t memoryUtilization)
{
    // Capturing by reference works because RaiseEvent calls the lambda before it returns and does
    // not store it. The other notifications rely on this too.
    RaiseEvent(kMemoryUtilization, [&](const OcaEvent& event) {
        return VelinMemoryUtilizationEventData(event, memoryUtilization);
    });
}

void VelinRuviAgent::DnsUtilization(uint32_t dnsUtilization)
{
    RaiseEvent(kDnsUtilization,
               [&](const OcaEvent& event) { return VelinDnsUtilizationEventData(event, dnsUtilization); });
}

void VelinRuviAgent::NodeNameInformationChanged(const std::string& nodeName, const std::string& dnsServer,
                                                const std::string& dnsZone, const std::string& ipAddress)
{
    RaiseEvent(kNodeNameInformationChanged, [&](const OcaEvent& event) {
        return VelinNodeNameInformationEventData(event, Oca(nodeName), Oca(dnsServer), Oca(dnsZone), Oca(ipAddress));
    });
}

void VelinRuviAgent::DomainNameInformationChanged(RuviDeviceType deviceType, const std::string& nodeName,
                                                  const std::string& subDomainName, const std::string& dnsServer,
                                                  const std::string& ipAddress, const std::string& subnetMask)
{
    // Converted outside the lambda, so an unknown type is logged even when nobody has subscribed
    // to the event.
    const VelinRuviDeviceType type = ConvertRuviDeviceType(deviceType);
    RaiseEvent(kDomainNameInformationChanged, [&](const OcaEvent& event) {
        return VelinDomainNameInformationEventData(event, type, Oca(nodeName), Oca(subDomainName), Oca(dnsServer),
                                                   Oca(ipAddress), Oca(subnetMask));
    });
}

void VelinRuviAgent::PtpInformationChanged(uint8_t numberOfUnicastDevices, int unicastPortState,
                                           int multicastPortState)
{
    // Each state is converted once and then serves both a clock and the event, so the two agree
    // and an unknown value is logged once per port.
    const VelinRuviPortState unicast = ConvertRuviPortState(unicastPortState);
    const VelinRuviPortState multicast = ConvertRuviPortState(multicastPortState);
    TakeMutex();
    VelinRuviMulticastMediaClock* multicastClock = m_multicastClock;
    VelinRuviUnicastMediaClock* unicastClock = m_unicastClock;
    ReleaseMutex();
    // The clocks are told before the event is raised, so a subscriber that looks at them on the
    // event finds them already informed. Either clock may be null if it has not been created, and
    // the event is still sent.
    if (multicastClock != nullptr) {
        multicastClock->OnLockStateChanged(multicast);
    }
    if (unicastClock != nullptr) {
        unicastClock->OnLockStateChanged(unicast);
    }
    RaiseEvent(kPtpInformationChanged, [&](const OcaEvent& event) {
        return VelinPtpInformationEventData(event, numberOfUnicastDevices, unicast, multicast);
    });
}

void VelinRuviAgent::DnsInformationChanged(bool enabled, bool namedRunning, bool dnsextRunning)
{
    RaiseEvent(kDnsInformationChanged, [&](const OcaEvent& event) {
        return VelinDnsInformationEventData(event, enabled, namedRunning, dnsextRunning);
    });
}

VelinRuviPortState VelinRuviAgent::ConvertRuviPortState(int state)
{
    // The state arrives as a plain int, so both ends of the range need a test. Anything outside is
    // logged and reported as startup, and the notification goes on with that value instead of
    // being dropped.
    if (state < VELINRUVIPORTSTATE_STARTUP || state > VELINRUVIPORTSTATE_SLAVE) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Received unknown port state %d from HostInterface", state);
        return VELINRUVIPORTSTATE_STARTUP;
    }
    return static_cast<VelinRuviPortState>(state);
}

VelinRuviDeviceType VelinRuviAgent::ConvertRuviDeviceType(RuviDeviceType type)
{
    // Going through an unsigned type turns a negative value into a very large one, so the single
    // upper bound catches it too. The fallback is the enterprise type, and the caller is not told
    // that a replacement was made.
    const auto value = static_cast<uint32_t>(type);
    if (value > VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Received unknown device type %u from HostInterface", static_cast<unsigned>(value));
        return VELINRUVIDEVICETYPE_ENTERPRISE;
    }
    return static_cast<VelinRuviDeviceType>(value);
}

// ---- Notification handler ----------------------------------------------------------------

void VelinRuviAgent::VelinRuviNotificationEventHandler::OnMemoryUtilization(uint8_t memoryUtilization)
{
    // The agent pointer is null before Initialize links it and again after Shutdown or the
    // destructor. A notification in that time is dropped without a log line; the five other
    // overrides below do the same.
    if (m_agent != nullptr) {
        m_agent->MemoryUtilization(memoryUtilization);
    }
}

void VelinRuviAgent::VelinRuviNotificationEventHandler::OnDNSUtilization(uint32_t dnsUtilization)
{
    if (m_agent != nullptr) {
        m_agent->DnsUtilization(dnsUtilization);
    }
}

void VelinRuviAgent::VelinRuviNotificationEventHandler::OnNodeNameInformationChanged(const std::string& nodeName,
                                                                                     const std::string& dnsServer,
                                                                                     const std::string& dnsZone,
                                                                                     const std::string& ipAddress)
{
    if (m_agent != nullptr) {
        m_agent->NodeNameInformationChanged(nodeName, dnsServer, dnsZone, ipAddress);
    }
}

void VelinRuviAgent::VelinRuviNotificationEventHandler::OnDomainNameInformationChanged(
    RuviDeviceType deviceType, const std::string& nodeName, const std::string& subDomainName,
    const std::string& dnsServer, const std::string& ipAddress, const std::string& subnetMask)
{
    if (m_agent != nullptr) {
        m_agent->DomainNameInformationChanged(deviceType, nodeName, subDomainName, dnsServer, ipAddress, subnetMask);
    }
}

void VelinRuviAgent::VelinRuviNotificationEventHandler::OnPTPInformationChanged(uint8_t numberOfUnicastDevices,
                                                                                int unicastPortState,
                                                                                int multicastPortState)
{
    if (m_agent != nullptr) {
        // Unicast comes before multicast, and both are plain ints here, so a swap would compile
        // and give each clock the other's state. The agent does the range check and the
        // conversion.
        m_agent->PtpInformationChanged(numberOfUnicastDevices, unicastPortState, multicastPortState);
    }
}

void VelinRuviAgent::VelinRuviNotificationEventHandler::OnDNSInformationChanged(bool enabled, bool namedRunning,
                                                                                bool dnsextRunning)
{
    if (m_agent != nullptr) {
        m_agent->DnsInformationChanged(enabled, namedRunning, dnsextRunning);
    }
}
