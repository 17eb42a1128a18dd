/*
 * Registers this device's clock and domain services with DNS-SD, browses for such services on the
 * network, and passes both to the VelinRuvi object. Agent events store names, addresses and port
 * states, and start a registration when these change. Run does the delayed work: it retries
 * missing browsers, reports changed DNS information, signals the mDNS responder and steps a state
 * machine. That machine registers, waits for the replies, waits for unicast PTP sync and renews
 * the registrations when sync does not come. Browse and register replies hand their results to Run
 * through atomic flags.
 */
#include "RuviCbHelper.h"

#include <mutex>
#include <utility>

#include "IOcfLog.h"
#include "IOcfTimer.h"
#include "LinuxVelinOcp1ServiceBrowser.h"
#include "OcaDeviceManager.h"
#include "OcaEnumerations.h"
#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "RuviOcp1Service.h"
#include "VelinHostInterface.h"
#include "VelinRuvi.h"
#include "VelinRuviAgent.h"
#include "uDNSHelper.h"

namespace {

constexpr const char* kSourceTag = "RuviCbHelper";
constexpr const char* kClockType = VelinRuviAgent::VELIN_CLOCK_SERVICE_TYPE;
constexpr const char* kDomainType = VelinRuviAgent::VELIN_DOMAIN_SERVICE_TYPE;
constexpr const char* kParentDomain = VelinRuviAgent::RUVI_E_REGISTRATION_DOMAIN;
constexpr const char* kDomainPostfix = ".tamor.velin";

// These keys are searched for anywhere in a TXT string, not just at its start. "ip=" does not
// occur in "ip1=" or "ip2=", but it does in "sharedip="; the clock reader never looks for "ip=",
// so the two do not mix there.
constexpr const char* kIp1Key = "ip1=";
constexpr const char* kIp2Key = "ip2=";
constexpr const char* kSharedIpKey = "sharedip=";
constexpr const char* kSubnetKey = "subnet=";
constexpr const char* kIpKey = "ip=";
constexpr const char* kTypeKey = "Type=";

// Guards the source below, which all helpers share. GetVelinRuvi calls the source with this mutex
// held, so a source must not call SetRuviObjectSource or GetVelinRuvi: the mutex is not recursive.
std::mutex g_seamMutex;
RuviCbHelper::RuviObjectSource g_ruviObjectSource;

// A macro rather than a function, so that __LINE__ is the line of the message and not of a
// wrapper.
#define CB_LOG(level, prefix, ...) \
    OcfHostInterface::GetLogger()->LogMessage(level, prefix, kSourceTag, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) CB_LOG(IOcfLog::kLevelError, IOcfLog::kPrefixError, __VA_ARGS__)
#define LOG_WARNING(...) CB_LOG(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __VA_ARGS__)
#define LOG_INFO(...) CB_LOG(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __VA_ARGS__)

uint32_t Now()
{
    return IOcfTimer::GetTimerTickCount();
}

// Unsigned subtraction stays right when the tick counter wraps: from mark 0xFFFFFFF0 to now 0x10
// gives 0x20, 32 ticks.
uint32_t Since(uint32_t mark)
{
    return static_cast<uint32_t>(Now() - mark);
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The value of a TXT string: everything after its first "=".
std::string ValueOf(const std::string& item)
{
    const size_t equals = item.find('=');
    // A string without "=" gives an empty value, which the callers treat like a missing key.
    return equals == std::string::npos ? std::string() : item.substr(equals + 1);
}

std::string PortStateText(VelinRuviPortState state)
{
    return OcaEnumToString(state, kVelinRuviPortStateNames).GetText();
}

std::string DeviceTypeText(VelinRuviDeviceType type)
{
    return OcaEnumToString(type, kVelinRuviDeviceTypeNames).GetText();
}

}  // namespace

// An empty source brings back the host interface's object. Existing helpers pick up the change at
// their next RefreshRuvi, at the latest in the next Run.
void RuviCbHelper::SetRuviObjectSource(RuviObjectSource source)
{
    std::lock_guard<std::mutex> lock(g_seamMutex);
    g_ruviObjectSource = std::move(source);
}

VelinRuvi* RuviCbHelper::GetVelinRuvi()
{
    IVelinRuvi* ruvi = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_seamMutex);
        if (g_ruviObjectSource) {
            ruvi = g_ruviObjectSource();
        } else {
            ruvi = VelinHostInterface::GetInstance()->GetRuviObject();
        }
    }
    // Gives null both for a null pointer and for an object of another class, so one null check
    // covers both.
    return dynamic_cast<VelinRuvi*>(ruvi);
}

// Keeps the pointer in m_ruvi for OnServiceBrowseReply, which loads it and does not ask the source
// itself. Run refreshes it on each pass, so an object that appears late is seen by browse replies
// from then on.
VelinRuvi* RuviCbHelper::RefreshRuvi()
{
    VelinRuvi* ruvi = GetVelinRuvi();
    m_ruvi.store(ruvi);
    return ruvi;
}

// "studio.tamor.velin" gives "studio"; a name without the postfix is returned whole.
std::string RuviCbHelper::SubdomainLabel(const std::string& domainName)
{
    const size_t postfix = domainName.find(kDomainPostfix);
    return postfix == std::string::npos ? domainName : domainName.substr(0, postfix);
}

// The retry base starts at the current time, so a browser that fails to start here is tried again
// after a full interval and not in the first Run. m_backup is a first value, replaced by each
// OnDnsInformationChanged.
RuviCbHelper::RuviCbHelper(uint32_t objectNumber, uint32_t interfaceIndex)
    : VelinRuviAgentProxy::EventHandler(objectNumber, false, OcaString(kRole)),
      m_interfaceIndex(interfaceIndex),
      m_browseRetryBase(Now()),
      m_backup(!VelinRuvi::IsActive())
{
    // Must come before StartBrowsing: replies can arrive as soon as a browser runs, and they are
    // dropped while m_ruvi is null.
    RefreshRuvi();
    StartBrowsing();
}

RuviCbHelper::~RuviCbHelper()
{
    // Both services were given this object as the receiver of their replies, so they are disposed
    // of while its members still exist.
    TearDownService(m_clockService, m_clockRegistrationAnswered);
    TearDownService(m_domainService, m_domainRegistrationAnswered);
    // Terminated before the pointers are cleared, because a reply on a browser's thread may still
    // ask for a reconfirmation through them.
    for (auto* owner : {&m_clockBrowserOwner, &m_domainBrowserOwner}) {
        if (*owner) {
            (*owner)->Terminate(false);
        }
    }
    // The threads are joined: nothing reads the pointers any more.
    m_clockBrowser.store(nullptr);
    m_domainBrowser.store(nullptr);
    m_clockBrowserOwner.reset();
    m_domainBrowserOwner.reset();
}

void RuviCbHelper::TearDownService(std::unique_ptr<RuviOcp1Service>& service, std::atomic<bool>& answered)
{
    if (!service) {
        return;
    }
    // A later service would have to be answered anew before the state machine counts it as
    // registered.
    answered.store(false);
    m_stateStart = 0;
    service->Dispose();
    service.reset();
}

// ---- Browsing ------------------------------------------------------------------------------

void RuviCbHelper::StartBrowsing()
{
    // Each browser is tested on its own, so a retry for one leaves the other running.
    if (m_clockBrowser.load() == nullptr) {
        StartBrowser(m_clockBrowserOwner, m_clockBrowser, kClockType, "clock");
    }
    if (m_domainBrowser.load() == nullptr) {
        StartBrowser(m_domainBrowserOwner, m_domainBrowser, kDomainType, "domain");
    }
}

bool RuviCbHelper::StartBrowser(std::unique_ptr<LinuxVelinOcp1ServiceBrowser>& owner,
                                std::atomic<LinuxVelinOcp1ServiceBrowser*>& browser, const char* registrationType,
                                const char* what)
{
    auto created = std::make_unique<LinuxVelinOcp1ServiceBrowser>(0);
    // In place before the browser's thread starts: its replies may ask it to reconfirm.
    browser.store(created.get());
    const ZeroConfStatusCode status = created->BrowseWithoutResolvingARecord(0, registrationType, kParentDomain, *this);
    if (status != 0) {
        LOG_ERROR("Failed to start browsing for the %s service", what);
        // Null tells Run that this browser is still missing. It is stored before created goes out
        // of scope, so the pointer does not outlast the object; owner is untouched on this path.
        browser.store(nullptr);
        created->Terminate(false);
        return false;
    }
    LOG_WARNING("Re-start browsing for the %s service", what);
    owner = std::move(created);
    return true;
}

// ---- Registration --------------------------------------------------------------------------

std::string RuviCbHelper::RegistrationDomain(VelinRuviDeviceType deviceType, const std::string& domainName) const
{
    // Only the single-node slave registers in its own domain; for the other types domainName has
    // no effect.
    return deviceType == VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE ? domainName : std::string(kParentDomain);
}

// Reads the configuration anew from the agent instead of using the values stored by the events. If
// an object is missing, a read fails or the domain name is empty, existing registrations stay as
// they are. It may be called repeatedly: the first call creates the services, later ones update
// them.
void RuviCbHelper::RegisterServices()
{
    VelinRuvi* ruvi = RefreshRuvi();
    VelinRuviAgent* agent = VelinRuviAgent::GetInstance();
    VelinRuviDeviceType deviceType = VELINRUVIDEVICETYPE_SLAVE;
    OcaString hostName, ipAddress, netmask, gateway, dns1, dns2, domainName, sharedAddress;
    bool carpEnabled = false;
    uint16_t virtualHostId = 0;
    // The null tests stand first, so the evaluation stops before agent is used.
    if (ruvi == nullptr || agent == nullptr ||
        agent->GetGeneralConfiguration(deviceType, hostName, ipAddress, netmask, gateway, dns1, dns2, domainName) !=
            OCASTATUS_OK ||
        agent->GetCarpConfiguration(carpEnabled, virtualHostId, sharedAddress) != OCASTATUS_OK) {
        LOG_ERROR("Failed to GetGeneralConfiguration");
        return;
    }
    const std::string domain = domainName.GetText();
    if (domain.empty()) {
        return;
    }
    // With CARP enabled the domain record carries the shared address in place of the device's own.
    // The clock record has the device's own address in either case and adds peer and shared
    // address.
    RegisterDomainService(deviceType, carpEnabled ? sharedAddress.GetText() : ipAddress.GetText(), domain);
    const std::string peer = ruvi->GetPeerAddress();
    RegisterClockService(deviceType, domain, hostName.GetText(), carpEnabled, ipAddress.GetText(), peer,
                         sharedAddress.GetText(), netmask.GetText(), domain);
}

void RuviCbHelper::RegisterDomainService(VelinRuviDeviceType deviceType, const std::string& address,
                                         const std::string& domainName)
{
    const std::string label = SubdomainLabel(domainName);
    const std::vector<std::string> txt = {kTypeKey + DeviceTypeText(deviceType), kIpKey + address};
    const std::string registrationDomain = RegistrationDomain(deviceType, domainName);
    VelinRuvi* ruvi = RefreshRuvi();
    if (!m_domainService) {
        if (ruvi != nullptr) {
            // The last argument is false for this device's own records and true for those found by
            // browsing (see OnClockEntry and OnDomainEntry).
            ruvi->UpdateDomainConfig(true, label, address, false);
        }
        // Kept even when Register fails, so later calls take the update path below and do not
        // create a second service.
        m_domainService = std::make_unique<RuviOcp1Service>();
        if (m_domainService->Register(m_interfaceIndex, label, kDomainType, kDomainServicePort, txt,
                                      registrationDomain, this) != 0) {
            LOG_ERROR("Failed to register domain service");
        }
        return;
    }
    // Read before UpdateRegistration hands the service its new strings: the old address, together
    // with the service's name, identifies the entry to withdraw.
    const std::string oldAddress = ReadDomainAddress(m_domainService->GetTxtRecord());
    if (ruvi != nullptr) {
        if (!oldAddress.empty()) {
            ruvi->UpdateDomainConfig(true, label, address, false);
        }
        ruvi->UpdateDomainConfig(false, m_domainService->GetName(), oldAddress, false);
    }
    m_domainService->UpdateRegistration(m_interfaceIndex, label, kDomainType, kDomainServicePort, txt,
                                        registrationDomain, this);
}

void RuviCbHelper::RegisterClockService(VelinRuviDeviceType deviceType, const std::string& domainName,
                                        const std::string& hostName, bool carpEnabled, const std::string& ipAddress,
                                        const std::string& peerAddress, const std::string& sharedAddress,
                                        const std::string& subnetMask, const std::string& registrationDomainName)
{
    // Joined without a separator: domain "studio.tamor.velin" and host "node1" give "studionode1".
    const std::string name = SubdomainLabel(domainName) + hostName;
    std::vector<std::string> txt = {kIp1Key + ipAddress, kSubnetKey + subnetMask};
    // Without CARP the record has no ip2 and sharedip strings, and ReadClockRecord then returns
    // these two fields empty.
    if (carpEnabled) {
        txt.push_back(kIp2Key + peerAddress);
        txt.push_back(kSharedIpKey + sharedAddress);
    }
    const std::string registrationDomain = RegistrationDomain(deviceType, registrationDomainName);
    VelinRuvi* ruvi = RefreshRuvi();
    if (!m_clockService) {
        if (ruvi != nullptr) {
            ruvi->UpdateClockConfig(true, ipAddress, peerAddress, sharedAddress, subnetMask, false);
        }
        m_clockService = std::make_unique<RuviOcp1Service>();
        if (m_clockService->Register(m_interfaceIndex, name, kClockType, kClockServicePort, txt, registrationDomain,
                                     this) == 0) {
            // Restarts the state machine's wait at the first successful registration, whether an
            // event or the machine itself brought it about.
            m_stateStart = Now();
        } else {
            LOG_ERROR("Failed to register clock service");
        }
        return;
    }
    // The service's present TXT strings are the memory of what was announced last. That entry is
    // withdrawn before the new one is added; without an address or a mask in it there is nothing
    // to withdraw.
    const ClockRecord old = ReadClockRecord(m_clockService->GetTxtRecord());
    if (ruvi != nullptr) {
        if (!old.ip1.empty() && !old.subnet.empty()) {
            ruvi->UpdateClockConfig(false, old.ip1, old.ip2, old.sharedIp, old.subnet, false);
        }
        ruvi->UpdateClockConfig(true, ipAddress, peerAddress, sharedAddress, subnetMask, false);
    }
    m_clockService->UpdateRegistration(m_interfaceIndex, name, kClockType, kClockServicePort, txt,
                                       registrationDomain, this);
}

// ---- TXT records ---------------------------------------------------------------------------

RuviCbHelper::ClockRecord RuviCbHelper::ReadClockRecord(const std::vector<std::string>& txtRecords)
{
    ClockRecord record;
    for (const std::string& item : txtRecords) {
        if (Contains(item, kIp1Key)) {
            record.ip1 = ValueOf(item);
        } else if (Contains(item, kIp2Key)) {
            record.ip2 = ValueOf(item);
        } else if (Contains(item, kSharedIpKey)) {
            record.sharedIp = ValueOf(item);
        } else if (Contains(item, kSubnetKey)) {
            record.subnet = ValueOf(item);
        } else {
            LOG_ERROR("Unknown txt record: %s", OcfLogText(item).c_str());
        }
    }
    return record;
}

std::string RuviCbHelper::ReadDomainAddress(const std::vector<std::string>& txtRecords)
{
    // Stays empty when no string holds "ip=", which the callers take as an invalid record. "Type="
    // is recognised just to keep it out of the error log.
    std::string address;
    for (const std::string& item : txtRecords) {
        if (Contains(item, kIpKey)) {
            address = ValueOf(item);
        } else if (!Contains(item, kTypeKey)) {
            LOG_ERROR("Unknown txt record: %s", OcfLogText(item).c_str());
        }
    }
    return address;
}

// ---- DNS-SD replies ------------------------------------------------------------------------

void RuviCbHelper::OnServiceRegisterReply(ZeroConfStatusCode status, IOcp1Service* service)
{
    if (service == nullptr) {
        LOG_INFO("OnServiceRegisterReply: status=%d, no record", static_cast<int>(status));
        return;
    }
    const std::string fullName = service->GetFullName();
    LOG_INFO("OnServiceRegisterReply: status=%d, record=%s:%d", static_cast<int>(status), OcfLogText(fullName).c_str(),
             static_cast<int>(service->GetPort()));
    // Any answer counts, an error too: the wait is for the responder, not for success.
    if (Contains(fullName, kClockType)) {
        // The state machine leaves its wait for replies once both flags are set. Renewing a
        // registration does not clear them, so they stand for the first answer and not for the
        // latest.
        m_clockRegistrationAnswered.store(true);
    } else if (Contains(fullName, kDomainType)) {
        m_domainRegistrationAnswered.store(true);
    }
}

void RuviCbHelper::OnServiceBrowseReply(ZeroConfStatusCode status, bool added, IOcp1Service* service)
{
    // A failed browse comes without a record: there is nothing to read or feed.
    if (service == nullptr) {
        LOG_INFO("OnServiceBrowseReply: status=%d, no record", static_cast<int>(status));
        return;
    }
    const std::string fullName = service->GetFullName();
    LOG_INFO("OnServiceBrowseReply: status=%d, added=%s, record=%s:%d ip=%s", static_cast<int>(status),
             added ? "added" : "removed", OcfLogText(fullName).c_str(), static_cast<int>(service->GetPort()),
             OcfLogText(service->GetHostIpAddress()).c_str());
    for (const std::string& item : service->GetTxtRecord()) {
        LOG_INFO("   - %s", OcfLogText(item).c_str());
    }
    // The reply does not say which browser it came from, so the service type within the full name
    // decides.
    const bool clock = Contains(fullName, kClockType);
    if (!clock && !Contains(fullName, kDomainType)) {
        LOG_WARNING("Unknown service type found %s", OcfLogText(fullName).c_str());
        return;
    }
    VelinRuvi* ruvi = m_ruvi.load();
    if (ruvi == nullptr) {
        LOG_ERROR("Failed to retreive RUVI object to update clocking configuration.");
        return;
    }
    if (clock) {
        OnClockEntry(*ruvi, added, *service);
    } else {
        OnDomainEntry(*ruvi, added, *service);
    }
}

// ip1 and subnet are required, while ip2 and sharedip may be missing, as they are without CARP. An
// incomplete record changes nothing in the clock configuration, even when it reports a removal;
// the browser is asked to reconfirm the service instead.
void RuviCbHelper::OnClockEntry(VelinRuvi& ruvi, bool added, IOcp1Service& service)
{
    const ClockRecord record = ReadClockRecord(service.GetTxtRecord());
    if (!record.ip1.empty() && !record.subnet.empty()) {
        // The bridge checks the addresses before anything reaches the PTP list.
        ruvi.UpdateClockConfig(added, record.ip1, record.ip2, record.sharedIp, record.subnet, true);
        return;
    }
    LOG_ERROR("Invalid _velinclock record, will not update the PTP clock list");
    LinuxVelinOcp1ServiceBrowser* browser = m_clockBrowser.load();
    if (browser != nullptr) {
        browser->ReconfirmService(service.GetName());
    }
}

void RuviCbHelper::OnDomainEntry(VelinRuvi& ruvi, bool added, IOcp1Service& service)
{
    const std::string address = ReadDomainAddress(service.GetTxtRecord());
    if (!address.empty()) {
        // Just a mark, set for removals as well. Run makes the call to uDNSHelper, so several
        // entries between two passes lead to one notification.
        m_dnsInformationChanged.store(true);
        // The bridge checks the label and the address before the subdomain list takes them.
        ruvi.UpdateDomainConfig(added, service.GetName(), address, true);
        return;
    }
    LOG_ERROR("Invalid _velindomain record, will not update the Domain list (ip= could not be found in txt records)");
    LinuxVelinOcp1ServiceBrowser* browser = m_domainBrowser.load();
    // Null while the browser is not running, for instance after a failed start; the record is then
    // just logged.
    if (browser != nullptr) {
        browser->ReconfirmService(service.GetName());
    }
}

// ---- Agent events --------------------------------------------------------------------------

void RuviCbHelper::OnLabelChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) {}

void RuviCbHelper::OnOwnerChanged(uint16_t, const OcaBlob&, uint32_t, uint32_t, OcaPropertyChangeType) {}

void RuviCbHelper::OnMemoryUtilization(uint16_t, const OcaBlob&, uint32_t, uint8_t) {}

void RuviCbHelper::OnDnsUtilization(uint16_t, const OcaBlob&, uint32_t, uint32_t) {}

// Stores the values without moving the state machine. IsInUnicastSync reads the unicast state at
// the machine's next step, so a change that is reversed before then goes unnoticed; the multicast
// state plays no part in it.
void RuviCbHelper::OnPtpInformationChanged(uint16_t, const OcaBlob&, uint32_t, uint8_t numberOfUnicastDevices,
                                           VelinRuviPortState unicastPortState,
                                           VelinRuviPortState multicastPortState)
{
    LOG_INFO("New PTP information num unicast devices %u, unicast port state %s, multicast port state %s",
             static_cast<unsigned>(numberOfUnicastDevices), PortStateText(unicastPortState).c_str(),
             PortStateText(multicastPortState).c_str());
    m_numberOfUnicastDevices = numberOfUnicastDevices;
    m_unicastPortState = unicastPortState;
    m_multicastPortState = multicastPortState;
}

// Carries the daemon's node name over to the device manager. m_nodeName is compared here but not
// written; OnDomainNameInformationChanged stores it.
void RuviCbHelper::OnNodeNameInformationChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString& nodeName,
                                                const OcaString&, const OcaString&, const OcaString&)
{
    // An empty host name is no name the daemon holds: nothing to follow.
    if (nodeName.GetText().empty()) {
        return;
    }
    OcaDeviceManager* deviceManager = OcaDeviceManager::GetInstance();
    OcaString current;
    // False without a device manager or when the name cannot be read. A node name equal to
    // m_nodeName is then ignored, and a different one is still tried.
    const bool known = deviceManager != nullptr && deviceManager->GetDeviceName(current) == OCASTATUS_OK;
    // The device may carry another name than the daemon's although the
    // daemon's name is the one last heard of: a controller renamed the device
    // while the daemon was away, and the link came back with the daemon's name.
    if (nodeName.GetText() == m_nodeName && (!known || current == nodeName)) {
        return;
    }
    // With m_nodeName "a" and the device named "b", an event for "a" arrives here and renames the
    // device to "a"; had the device been "a" already, the method would have returned above.
    const OcaStatus status = deviceManager != nullptr ? deviceManager->SetDeviceName(nodeName) : OCASTATUS_DEVICE_ERROR;
    if (status != OCASTATUS_OK) {
        LOG_WARNING("Unable to update the new device name in the device configuration (rc = %s)",
                    OcaEnumToString(status, kOcaStatusNames).GetText().c_str());
    } else if (!known || current != nodeName) {
        LOG_INFO("Device name in device configuration updated to %s", OcfLogText(nodeName.GetText()).c_str());
    }
    // Due even when the name could not be stored. Each further event moves the time on, so a burst
    // of changes ends in one signal after the last of them.
    m_mdnsSignalTime = Now();
}

void RuviCbHelper::OnDnsInformationChanged(uint16_t, const OcaBlob&, uint32_t, bool enabled, bool namedRunning,
                                           bool dnsextRunning)
{
    LOG_INFO("New DNS information enabled = %d, namedRunning = %d, dnsextdRunning = %d", enabled ? 1 : 0,
             namedRunning ? 1 : 0, dnsextRunning ? 1 : 0);
    // The device counts as backup as long as dnsextd is not running. IsInUnicastSync then accepts
    // a unicast port that is still in startup.
    m_backup = !dnsextRunning;
    uDNSHelper::GetInstance()->SetHelperEnabled(dnsextRunning);
    if (namedRunning) {
        m_mdnsSignalTime = Now();
        RegisterServices();
        // Both branches restart the browse retry interval, so a missing browser is tried
        // kBrowseRetryMs after this event and not at once.
        m_browseRetryBase = Now();
    } else if (dnsextRunning) {
        m_browseRetryBase = Now();
    }
}

void RuviCbHelper::OnDomainNameInformationChanged(uint16_t, const OcaBlob&, uint32_t, VelinRuviDeviceType deviceType,
                                                  const OcaString& nodeName, const OcaString& subDomainName,
                                                  const OcaString& dnsServer, const OcaString& ipAddress,
                                                  const OcaString& subnetMask)
{
    const std::string node = nodeName.GetText();
    const std::string subDomain = subDomainName.GetText();
    const std::string server = dnsServer.GetText();
    const std::string ip = ipAddress.GetText();
    const std::string mask = subnetMask.GetText();

    // Compared before the new values are stored below. An empty stored name means none was known
    // yet, and learning the first one needs no signal.
    if (!m_subDomainName.empty() && m_subDomainName != subDomain) {
        m_mdnsSignalTime = Now();
    } else if (!m_nodeName.empty() && m_nodeName != node) {
        m_mdnsSignalTime = Now();
    }
    // A value not known before counts as unchanged. A first event whose device type equals the
    // stored one therefore just fills the members and leaves the registration to the state
    // machine.
    auto unchanged = [](const std::string& stored, const std::string& value) {
        return stored.empty() || stored == value;
    };
    const bool same = unchanged(m_ipAddress, ip) && unchanged(m_subnetMask, mask) &&
                      unchanged(m_subDomainName, subDomain) && unchanged(m_nodeName, node) &&
                      unchanged(m_dnsServer, server) && m_deviceType == deviceType;
    m_ipAddress = ip;
    m_subnetMask = mask;
    m_subDomainName = subDomain;
    m_dnsServer = server;
    m_deviceType = deviceType;
    // The other values are stored by now even if nothing counts as changed; m_nodeName is written
    // only past this return.
    if (same) {
        return;
    }
    m_nodeName = node;
    // These four only decide whether to register; RegisterServices fetches the values it publishes
    // from the agent. An empty node name does not hold it back.
    if (!m_ipAddress.empty() && !m_subnetMask.empty() && !m_subDomainName.empty() && !m_dnsServer.empty()) {
        RegisterServices();
    }
}

// ---- Periodic work -------------------------------------------------------------------------

void RuviCbHelper::Run()
{
    VelinRuvi* ruvi = RefreshRuvi();
    const bool browserMissing = m_clockBrowser.load() == nullptr || m_domainBrowser.load() == nullptr;
    // One attempt per retry interval: a DNS-SD layer that keeps refusing
    // must not get a new browser and an error line on every pass.
    if (browserMissing && Since(m_browseRetryBase) >= kBrowseRetryMs) {
        // Set before the attempt, so a failed start waits out the full interval as well.
        m_browseRetryBase = Now();
        StartBrowsing();
    }
    // Reads and clears in one step, so a mark set by a browse reply at the same moment is kept for
    // the next pass and not lost.
    if (m_dnsInformationChanged.exchange(false)) {
        uDNSHelper::GetInstance()->DNSInformationIsChanged();
    }
    // Zero stands for no signal pending. Otherwise the signal waits until kMdnsSignalDelayMs have
    // passed without a new request.
    if (m_mdnsSignalTime != 0 && Since(m_mdnsSignalTime) >= kMdnsSignalDelayMs) {
        if (ruvi != nullptr) {
            VelinRuvi::SignalMdnsResponder();
        }
        m_mdnsSignalTime = 0;
    }
    const uint32_t now = Now();
    // Only the state machine is held back by m_period; the work above is looked at on every pass.
    if (static_cast<uint32_t>(now - m_lastStep) < m_period) {
        return;
    }
    m_lastStep = now;
    StepStateMachine(now);
}

// Being slave on the unicast port is the plain case. A single-node slave counts as in sync
// whatever its port state. An enterprise device may also be in startup or master, and a backup may
// be in startup. So master is accepted for an enterprise device, but not for an ordinary slave.
bool RuviCbHelper::IsInUnicastSync() const
{
    return m_unicastPortState == VELINRUVIPORTSTATE_SLAVE || m_deviceType == VELINRUVIDEVICETYPE_SLAVE_SINGLE_NODE ||
           (m_deviceType == VELINRUVIDEVICETYPE_ENTERPRISE && (m_unicastPortState == VELINRUVIPORTSTATE_STARTUP ||
                                                               m_unicastPortState == VELINRUVIPORTSTATE_MASTER)) ||
           (m_unicastPortState == VELINRUVIPORTSTATE_STARTUP && m_backup);
}

// Asks for the existing services to be registered again with what they hold; the configuration is
// not read anew. The wait for sync starts over from now.
void RuviCbHelper::RenewRegistrations(uint32_t now)
{
    if (m_domainService) {
        m_domainService->RequestReregistration();
    }
    if (m_clockService) {
        m_clockService->RequestReregistration();
    }
    m_stateStart = now;
}

// Makes at most one transition per call. m_period set in a case is the delay until the next step
// and stays in force until another case changes it. No transition leads back to kStateRegister, so
// later rounds alternate between waiting for sync and renewing.
void RuviCbHelper::StepStateMachine(uint32_t now)
{
    const uint32_t waited = static_cast<uint32_t>(now - m_stateStart);
    switch (m_state) {
    case kStateRegister:
        RegisterServices();
        m_period = kRegisterPeriodMs;
        m_stateStart = now;
        m_state = kStateWaitForRegisterReplies;
        break;
    case kStateWaitForRegisterReplies:
        if (m_clockRegistrationAnswered.load() && m_domainRegistrationAnswered.load()) {
            // m_stateStart is not moved here, so the time spent waiting for the replies counts
            // towards kSyncTimeoutMs.
            m_period = kSyncWaitPeriodMs;
            m_state = kStateWaitForSync;
        } else if (waited >= kRegisterReplyTimeoutMs) {
            // The missing answers are not waited for again: after the renewal the machine goes
            // straight to waiting for sync, still at this period.
            m_period = kRenewNowPeriodMs;
            m_state = kStateRenewRegistrations;
        }
        break;
    case kStateWaitForSync:
        if (IsInUnicastSync()) {
            m_stateStart = now;
            m_state = kStateInSync;
        } else if (waited >= kSyncTimeoutMs) {
            LOG_WARNING("Could not get into unicast PTP sync, PortState=%s, Backup=%d",
                        PortStateText(m_unicastPortState).c_str(), m_backup ? 1 : 0);
            m_state = kStateRenewRegistrations;
        }
        break;
    case kStateInSync:
        m_period = kInSyncPeriodMs;
        if (IsInUnicastSync()) {
            // Moves the start along while sync holds, so after a loss the timeout counts from the
            // last step that saw sync and not from when it was first reached.
            m_stateStart = now;
        } else {
            LOG_WARNING("Lost unicast PTP sync, PortState=%s, Backup=%d", PortStateText(m_unicastPortState).c_str(),
                        m_backup ? 1 : 0);
            // A loss does not renew at once; the port first gets up to kSyncTimeoutMs to recover,
            // checked at the in-sync period.
            m_state = kStateWaitForSync;
        }
        break;
    case kStateRenewRegistrations:
        RenewRegistrations(now);
        m_state = kStateWaitForSync;
        break;
    default:
        LOG_ERROR("Unhandled state %d", static_cast<int>(m_state));
        // Renewing leads back into the normal cycle from an unknown state.
        m_state = kStateRenewRegistrations;
        break;
    }
}
