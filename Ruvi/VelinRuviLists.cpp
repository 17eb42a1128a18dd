// The PTP-device and domain lists learnt over DNS-SD: reference counted,
// aged out after half an hour without references, and pushed to ruvid as the
// PTP unicast device list and the DNS subdomain list.
#include <algorithm>
#include <cctype>

#include "OcfLogText.h"
#include "VelinRuvi.h"
#include "VelinRuviInternal.h"

namespace {

constexpr uint32_t kOutdatedAfterMs = 1800000;
// This limit and the next two are compared with a strict greater-than, so they act from 300000,
// 60000 and 30000 ms on: five minutes, one minute and half a minute.
constexpr uint32_t kLiveInfoIntervalMs = 299999;
constexpr uint32_t kCheckIntervalMs = 59999;
constexpr uint32_t kFirstPushAfterMs = 29999;
constexpr uint32_t kFirstPushRetryMs = 5000;
constexpr uint32_t kLongestPushRetryMs = 300000;
constexpr size_t kMaxLabelLength = 63;

// The log formats use %08lx, which requires an unsigned long whatever type uint32_t is on the
// platform.
unsigned long Hex(uint32_t value)
{
    return static_cast<unsigned long>(value);
}

// Looks at the two device addresses only; the shared address is left out.
bool HasAddress(const VelinRuvi::PTPDeviceStub& stub, uint32_t address)
{
    return stub.ip1 == address || stub.ip2 == address;
}

// A name that reaches the DNS server's configuration: 1 to 63 letters, digits
// and hyphens, no hyphen at either end.
bool IsDnsLabel(const std::string& name)
{
    if (name.empty() || name.size() > kMaxLabelLength || name.front() == '-' || name.back() == '-') {
        return false;
    }
    for (char c : name) {
        // The cast matters because isalnum is undefined for negative char values. "studio-1"
        // passes, while "a.b" and "-a" are refused.
        if (isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') {
            return false;
        }
    }
    return true;
}

struct DottedQuad
{
    explicit DottedQuad(uint32_t networkOrder)
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&networkOrder);
        for (int i = 0; i < 4; ++i) {
            part[i] = bytes[i];
        }
    }
    int part[4];
};

}  // namespace

bool VelinRuvi::PTPDeviceStub::operator==(const PTPDeviceStub& other) const
{
    // The two device addresses may come in either order: a pair A, B equals a pair B, A. The
    // reference count and the times are not compared, so a freshly parsed stub finds its listed
    // entry.
    return count == other.count && mask == other.mask && shared == other.shared && HasAddress(other, ip1) &&
           HasAddress(other, ip2);
}

std::vector<VelinRuvi::PTPDeviceStub> VelinRuvi::GetPtpDeviceList()
{
    OcfMutexGuard guard(&m_ptpMutex);
    // A copy made under the mutex: the caller can walk it without a lock, and changes to it do not
    // reach the list.
    return std::vector<PTPDeviceStub>(m_ptpDevices.begin(), m_ptpDevices.end());
}

std::vector<VelinRuvi::DomainStub> VelinRuvi::GetDomainList()
{
    OcfMutexGuard guard(&m_domainMutex);
    return std::vector<DomainStub>(m_domains.begin(), m_domains.end());
}

// ---- Reference counts ----------------------------------------------------------------------

void VelinRuvi::IncrementReference(PTPDeviceStub& stub, bool log)
{
    // For a listed entry the caller must hold m_ptpMutex, as a DNS-SD thread and the run loop both
    // work on the list.
    stub.refcount += 1;
    if (log) {
        RUVI_LOG_INFO("PTP Device %08lx,%08lx,%08lx:%08lx refcount after increment %ld", Hex(stub.ip1), Hex(stub.ip2),
                      Hex(stub.shared), Hex(stub.mask), static_cast<long>(stub.refcount));
    }
}

// DNS-SD may report a removal twice: the count stays at 0, and the time it
// got there is kept fresh so that a later announcement is not aged out at once.
void VelinRuvi::DecrementReference(PTPDeviceStub& stub)
{
    if (stub.refcount > 0) {
        stub.refcount -= 1;
    }
    if (stub.refcount == 0) {
        stub.unreferencedSince = m_clock->GetTickCount();
    }
    RUVI_LOG_INFO("PTP Device %08lx,%08lx,%08lx:%08lx refcount after decrement %ld", Hex(stub.ip1), Hex(stub.ip2),
                  Hex(stub.shared), Hex(stub.mask), static_cast<long>(stub.refcount));
}

void VelinRuvi::IncrementReference(DomainStub& stub, bool log)
{
    stub.refcount += 1;
    if (log) {
        RUVI_LOG_INFO("Domain %s,%08lx refcount after increment %ld", OcfLogText(stub.name).c_str(), Hex(stub.ip),
                      static_cast<long>(stub.refcount));
    }
}

void VelinRuvi::DecrementReference(DomainStub& stub)
{
    if (stub.refcount > 0) {
        stub.refcount -= 1;
    }
    // Also true when the count was 0 before the call, so a repeated removal starts the half hour
    // again, as for PTP devices.
    if (stub.refcount == 0) {
        stub.unreferencedSince = m_clock->GetTickCount();
    }
    RUVI_LOG_INFO("Domain %s,%08lx refcount after decrement %ld", OcfLogText(stub.name).c_str(), Hex(stub.ip),
                  static_cast<long>(stub.refcount));
}

bool VelinRuvi::IsOutdated(PTPDeviceStub& stub, uint32_t now)
{
    // The unsigned difference stays right when the tick wraps: since 0xFFFFFF00 and now 0x00000100
    // give 512 ms. An entry with references is never outdated, however old it is.
    const bool outdated = stub.refcount == 0 && now - stub.unreferencedSince >= kOutdatedAfterMs;
    if (outdated || now - stub.lastInfo > kLiveInfoIntervalMs) {
        RUVI_LOG_INFO("PTP Device %08lx,%08lx,%08lx:%08lx (refcount %ld, my ip %08lx) outdated=%d", Hex(stub.ip1),
                      Hex(stub.ip2), Hex(stub.shared), Hex(stub.mask), static_cast<long>(stub.refcount),
                      Hex(m_ownAddress.load()), outdated ? 1 : 0);
        // Restarts the interval of the status line, so an entry that stays is logged about every
        // five minutes and not at each check. This makes the test a writing one: the caller must
        // hold the list's mutex.
        stub.lastInfo = now;
    }
    return outdated;
}

bool VelinRuvi::IsOutdated(DomainStub& stub, uint32_t now)
{
    // The same rule as for PTP devices: no references, and at least 1800000 ms since the count
    // reached 0 or a removal was repeated.
    const bool outdated = stub.refcount == 0 && now - stub.unreferencedSince >= kOutdatedAfterMs;
    if (outdated || now - stub.lastInfo > kLiveInfoIntervalMs) {
        RUVI_LOG_INFO("Domain %s,%08lx (refcount %ld, my ip %08lx) outdated=%d", OcfLogText(stub.name).c_str(),
                      Hex(stub.ip), static_cast<long>(stub.refcount), Hex(m_ownAddress.load()), outdated ? 1 : 0);
        stub.lastInfo = now;
    }
    return outdated;
}

void VelinRuvi::LogPtpDevice(const char* action, const PTPDeviceStub& stub)
{
    // A single device has 0 as its second and shared address, which the user reads as 0.0.0.0.
    const DottedQuad ip1(stub.ip1);
    const DottedQuad ip2(stub.ip2);
    const DottedQuad shared(stub.shared);
    const DottedQuad mask(stub.mask);
    LogPTPToUser("%s PTP device with primary IP address: %d.%d.%d.%d (optional redundant addresses: %d.%d.%d.%d "
                 "%d.%d.%d.%d) with subnet mask %d.%d.%d.%d",
                 action, ip1.part[0], ip1.part[1], ip1.part[2], ip1.part[3], ip2.part[0], ip2.part[1], ip2.part[2],
                 ip2.part[3], shared.part[0], shared.part[1], shared.part[2], shared.part[3], mask.part[0],
                 mask.part[1], mask.part[2], mask.part[3]);
}

// ---- Updates from DNS-SD -------------------------------------------------------------------

void VelinRuvi::UpdateClockConfig(bool added, const std::string& ip1, const std::string& ip2,
                                  const std::string& sharedIp, const std::string& subnet, bool remoteLearned)
{
    // Works in a fixed order: parse the addresses, check them, decide whether the device concerns
    // this one, and only then lock and change the list. Nothing is sent to the daemon from here. A
    // changed set of entries raises m_bPtpListChanged, which MaintainLists picks up; a changed
    // reference count alone does not, because the daemon is not told the counts.
    RUVI_LOG_INFO(
        "VelinRuvi::UpdateClockConfig(added = %s, ip1 = %s, ip2 = %s, shared = %s, subnet = %s, "
        "bRemoteLearned = %d)",
        added ? "added" : "removed", OcfLogText(ip1).c_str(), OcfLogText(ip2).c_str(), OcfLogText(sharedIp).c_str(),
        OcfLogText(subnet).c_str(), remoteLearned ? 1 : 0);
    if (ip1.empty()) {
        return;
    }
    PTPDeviceStub stub;
    if (!ParseIpv4Address(ip1.c_str(), stub.ip1) || !ParseIpv4Address(ip2.c_str(), stub.ip2) ||
        !ParseIpv4Address(sharedIp.c_str(), stub.shared) || !ParseIpv4Address(subnet.c_str(), stub.mask)) {
        RUVI_LOG_ERROR("Failed to parse IPAddress %s or %s or %s or %s", OcfLogText(ip1).c_str(),
                       OcfLogText(ip2).c_str(), OcfLogText(sharedIp).c_str(), OcfLogText(subnet).c_str());
        return;
    }
    if (stub.shared != 0 && (((stub.shared ^ stub.ip1) & stub.mask) != 0 || ((stub.shared ^ stub.ip2) & stub.mask) != 0)) {
        RUVI_LOG_ERROR("Invalid IPAddress %s or %s or %s or %s", OcfLogText(ip1).c_str(), OcfLogText(ip2).c_str(),
                       OcfLogText(sharedIp).c_str(), OcfLogText(subnet).c_str());
        return;
    }
    // The type and addresses come from the main thread's cache: this may be
    // a DNS-SD thread, which never touches the routing client.
    const uint32_t own = m_ownAddress;
    const uint32_t parent = m_dnsParentAddress;
    // Unlike HasAddress, this includes the shared address.
    auto isOneOf = [&stub](uint32_t address) {
        return address == stub.ip1 || address == stub.ip2 || address == stub.shared;
    };
    // An address not yet known (0) would match every single device's empty second address.
    const bool accepted = m_deviceType == RuviDeviceTypeEnterprise || (own != 0 && isOneOf(own)) ||
                          (parent != 0 && isOneOf(parent));
    // An Enterprise device takes every valid announcement. Any other type takes only a device that
    // carries its own address or that of its DNS parent. Removals pass the same test.
    if (!accepted) {
        return;
    }
    // The count is either 3 or 1. A second address without a shared one is dropped, so that
    // equality and ConfigurePTP see a plain single device.
    if (stub.shared != 0) {
        stub.count = 3;
    } else {
        stub.count = 1;
        stub.ip2 = 0;
    }
    // The announcement itself counts as a reference, taken before the stub is copied into the
    // list. A removal uses the stub only for comparing, so there the count has no effect.
    IncrementReference(stub, false);

    OcfMutexGuard guard(&m_ptpMutex);
    // A removal only lowers the count. The entry stays listed until MaintainLists ages it out, so
    // a device that comes back within the half hour causes no new push. A removal of an unlisted
    // device changes nothing.
    if (!added) {
        for (PTPDeviceStub& listed : m_ptpDevices) {
            if (listed == stub) {
                RUVI_LOG_INFO("PTP Device %08lx,%08lx,%08lx:%08lx found in configuration, decrement reference",
                              Hex(stub.ip1), Hex(stub.ip2), Hex(stub.shared), Hex(stub.mask));
                DecrementReference(listed);
                break;
            }
        }
        return;
    }
    // The first listed entry that is equal to the stub or in its network decides the outcome, and
    // the loop ends there; entries in other networks are passed over.
    for (auto it = m_ptpDevices.begin(); it != m_ptpDevices.end(); ++it) {
        PTPDeviceStub& listed = *it;
        if (listed == stub) {
            RUVI_LOG_INFO("PTP Device %08lx,%08lx,%08lx:%08lx already exists in configuration, increment reference",
                          Hex(stub.ip1), Hex(stub.ip2), Hex(stub.shared), Hex(stub.mask));
            IncrementReference(listed, true);
            return;
        }
        const bool sameNetwork = stub.Network() == listed.Network() ||
                                 ((stub.ip1 ^ listed.ip1) & stub.mask) == 0 ||
                                 ((stub.ip1 ^ listed.ip1) & listed.mask) == 0;
        if (!sameNetwork) {
            continue;
        }
        // A remotely learned device does not displace the entry that holds this device's own
        // address while both are single or both redundant. A local report, or a change between
        // single and redundant, goes on to the replacement below.
        if (HasAddress(listed, own) && listed.count == stub.count && remoteLearned) {
            RUVI_LOG_WARNING("New PTP Device %08lx,%08lx,%08lx:%08lx (Network=%08lx) is in same network as existing "
                             "%08lx,%08lx,%08lx:%08lx (Network=%08lx) will NOT replace existing",
                             Hex(stub.ip1), Hex(stub.ip2), Hex(stub.shared), Hex(stub.mask), Hex(stub.Network()),
                             Hex(listed.ip1), Hex(listed.ip2), Hex(listed.shared), Hex(listed.mask),
                             Hex(listed.Network()));
            // The newcomer is not stored; its announcement is counted on the entry that stays.
            IncrementReference(listed, true);
            return;
        }
        RUVI_LOG_INFO("New PTP Device %08lx,%08lx,%08lx:%08lx (Network=%08lx) is in same network as existing "
                      "%08lx,%08lx,%08lx:%08lx (Network=%08lx) will replace existing",
                      Hex(stub.ip1), Hex(stub.ip2), Hex(stub.shared), Hex(stub.mask), Hex(stub.Network()),
                      Hex(listed.ip1), Hex(listed.ip2), Hex(listed.shared), Hex(listed.mask), Hex(listed.Network()));
        // Erasing ends the life of both the iterator and the listed reference, so the log line
        // comes before it and the return follows without another loop step. The replacement goes
        // to the end of the list with only its own reference; the count of the old entry is not
        // carried over.
        m_ptpDevices.erase(it);
        m_ptpDevices.push_back(stub);
        m_bPtpListChanged = true;
        return;
    }
    RUVI_LOG_INFO("PTP Device %08lx,%08lx,%08lx:%08lx added", Hex(stub.ip1), Hex(stub.ip2), Hex(stub.shared),
                  Hex(stub.mask));
    // Only a device in a network new to the list is reported to the user; the replacement above
    // goes to the internal log alone.
    LogPtpDevice("Adding", stub);
    m_ptpDevices.push_back(stub);
    m_bPtpListChanged = true;
}

// Follows the same path as UpdateClockConfig for names: check, filter by device type, then change
// the list under its own mutex and leave the push to MaintainLists.
void VelinRuvi::UpdateDomainConfig(bool added, const std::string& domainName, const std::string& ip,
                                   bool remoteLearned)
{
    RUVI_LOG_ERROR("VelinRuvi::UpdateDomainConfig(added = %s, name = %s, ip = %s, bRemoteLearned = %d)",
                   added ? "true" : "false", OcfLogText(domainName).c_str(), OcfLogText(ip).c_str(),
                   remoteLearned ? 1 : 0);
    if (domainName.empty() || ip.empty()) {
        return;
    }
    // The label ends up in the DNS server's configuration files.
    if (!IsDnsLabel(domainName)) {
        RUVI_LOG_ERROR("Refused domain %s: not a DNS label", OcfLogText(domainName).c_str());
        return;
    }
    uint32_t address = 0;
    if (!ParseIpv4Address(ip.c_str(), address)) {
        RUVI_LOG_ERROR("Failed to parse IPAddress %s", OcfLogText(ip).c_str());
        return;
    }
    // Only an Enterprise device keeps a domain list; for the other types a valid report ends here.
    if (m_deviceType != RuviDeviceTypeEnterprise) {
        return;
    }
    DomainStub stub(domainName, address);
    // The announcement is the first reference of a new or replacing entry.
    stub.refcount = 1;

    OcfMutexGuard guard(&m_domainMutex);
    // As with PTP devices, a removal lowers the count and leaves the entry to age out in
    // MaintainLists.
    if (!added) {
        for (DomainStub& listed : m_domains) {
            if (listed == stub) {
                RUVI_LOG_INFO("Domain %s,%08lx found in configuration, decrement reference",
                              OcfLogText(stub.name).c_str(), Hex(stub.ip));
                DecrementReference(listed);
                break;
            }
        }
        return;
    }
    for (auto it = m_domains.begin(); it != m_domains.end(); ++it) {
        DomainStub& listed = *it;
        if (listed == stub) {
            RUVI_LOG_INFO("Domain %s,%08lx already exists in configuration, increment reference (probably redundant)",
                          OcfLogText(stub.name).c_str(), Hex(stub.ip));
            IncrementReference(listed, true);
            return;
        }
        if (listed.ip == stub.ip) {
            RUVI_LOG_WARNING("Domain at IP %08lx changed name from %s to %s", Hex(stub.ip),
                             OcfLogText(listed.name).c_str(), OcfLogText(stub.name).c_str());
        } else if (listed.name == stub.name) {
            // A remote device cannot take over this device's own subdomain.
            if (remoteLearned && stub.name + "." + kSubdomainRoot == GetOwnDomainCache()) {
                // The label is compared in its full form: studio is this device's own when the
                // cached domain is studio.tamor.velin.
                RUVI_LOG_WARNING("IGNORING Domain at name %s changed IP from %08lx to %08lx",
                                 OcfLogText(stub.name).c_str(), Hex(listed.ip), Hex(stub.ip));
                // The entry and its count stay as they are, whereas a refused PTP device still
                // adds a reference.
                return;
            }
            RUVI_LOG_WARNING("Domain at name %s changed IP from %08lx to %08lx", OcfLogText(stub.name).c_str(),
                             Hex(listed.ip), Hex(stub.ip));
        } else {
            continue;
        }
        RUVI_LOG_INFO("Domain %s,%08lx replaced", OcfLogText(stub.name).c_str(), Hex(stub.ip));
        // The iterator and the listed reference are invalid from here on, hence the immediate
        // return. The old entry's references go with it, and the new one starts with a count of 1.
        m_domains.erase(it);
        m_domains.push_back(stub);
        m_bDomainListChanged = true;
        return;
    }
    RUVI_LOG_INFO("Domain %s,%08lx added", OcfLogText(stub.name).c_str(), Hex(stub.ip));
    m_domains.push_back(stub);
    m_bDomainListChanged = true;
}

// ---- Upkeep by the run loop ----------------------------------------------------------------

// Ages both lists and starts the push of a changed one. The push itself runs
// over later passes (VelinRuviBackground.cpp): neither list's mutex is held
// while the daemon is waited for, so a DNS-SD callback never waits for it either.
void VelinRuvi::MaintainLists()
{
    // One tick value serves both lists and their retry times, so the checks of one pass agree with
    // each other.
    const uint32_t now = m_clock->GetTickCount();
    // Holds back pushes during the first half minute after m_createdTick and while the link is
    // down. Ageing does not wait for this, and a change found meanwhile keeps its flag for a later
    // pass.
    const bool pushAllowed = now - m_createdTick > kFirstPushAfterMs && m_bUp;
    bool ptpChanged = false;
    {
        OcfMutexGuard guard(&m_ptpMutex);
        // The run loop may come here far more often than the list needs checking, so the scan is
        // limited to about once a minute. An entry can therefore outlive its half hour until the
        // next scan.
        if (now - m_lastPtpCheck > kCheckIntervalMs) {
            m_lastPtpCheck = now;
            for (auto it = m_ptpDevices.begin(); it != m_ptpDevices.end();) {
                if (IsOutdated(*it, now)) {
                    LogPtpDevice("Removing", *it);
                    RUVI_LOG_WARNING("PTP Device %08lx,%08lx,%08lx:%08lx is outdated. Removing now.", Hex(it->ip1),
                                     Hex(it->ip2), Hex(it->shared), Hex(it->mask));
                    // erase returns the entry after the removed one, so the iterator is advanced
                    // only in the other branch; doing both would skip an entry.
                    it = m_ptpDevices.erase(it);
                    m_bPtpListChanged = true;
                } else {
                    ++it;
                }
            }
        }
        // The flag is read under the mutex into a local, since the mutex is released before the
        // push is started.
        ptpChanged = m_bPtpListChanged;
    }
    // The conditions are tested from left to right, so a change is started only when the push is
    // allowed, the list has changed, no push of this kind is under way and the retry time has
    // come. The body then runs only if the start itself fails, and books that as a failed attempt
    // so that the next pass does not try again at once.
    if (pushAllowed && ptpChanged && Background(BackgroundKind::PtpList).stage == BackgroundStage::Idle &&
        PushDue(m_ptpPushRetry, now) && !StartBackgroundChange(BackgroundKind::PtpList)) {
        PushDone(m_ptpPushRetry, false, now, "PTP device");
    }
    bool domainsChanged = false;
    {
        OcfMutexGuard guard(&m_domainMutex);
        // The domain list has its own mutex and check time, and the PTP mutex is already released
        // here, so this method never holds both.
        if (now - m_lastDomainCheck > kCheckIntervalMs) {
            m_lastDomainCheck = now;
            for (auto it = m_domains.begin(); it != m_domains.end();) {
                if (IsOutdated(*it, now)) {
                    RUVI_LOG_INFO("Domain %s,%08lx outdated. Removing now", OcfLogText(it->name).c_str(), Hex(it->ip));
                    it = m_domains.erase(it);
                    m_bDomainListChanged = true;
                } else {
                    ++it;
                }
            }
        }
        domainsChanged = m_bDomainListChanged;
    }
    // The same chain as for the PTP list, with a separate background kind and retry state: a
    // failing push of one list does not delay the other.
    if (pushAllowed && domainsChanged && Background(BackgroundKind::SubdomainList).stage == BackgroundStage::Idle &&
        PushDue(m_domainPushRetry, now) && !StartBackgroundChange(BackgroundKind::SubdomainList)) {
        PushDone(m_domainPushRetry, false, now, "Domain device");
    }
}

bool VelinRuvi::PushDue(const PushRetry& retry, uint32_t now) const
{
    // Compared as a difference, so that the tick's wrap changes nothing.
    return retry.delayMs == 0 || static_cast<int32_t>(now - retry.notBeforeTick) >= 0;
}

void VelinRuvi::PushDone(PushRetry& retry, bool succeeded, uint32_t now, const char* list)
{
    // Success clears the delay, so the next change of the list is due at once and a later failure
    // starts again from the shortest wait.
    if (succeeded) {
        retry.delayMs = 0;
        return;
    }
    // The wait doubles with each failure in a row up to the limit: 5, 10, 20, 40, 80 and 160 s,
    // then 300 s, because 320 would exceed it.
    retry.delayMs = retry.delayMs == 0 ? kFirstPushRetryMs : std::min(retry.delayMs * 2, kLongestPushRetryMs);
    retry.notBeforeTick = now + retry.delayMs;
    RUVI_LOG_WARNING("Failed to configure %s list, retrying in %u s", list,
                     static_cast<unsigned>(retry.delayMs / 1000));
}

// The list replaces what the daemon holds: every device the mirror shows is
// removed, then the list's devices are added in order.
hal_error VelinRuvi::ConfigurePTP(ruvi_client_model_config* config, const std::list<PTPDeviceStub>& list)
{
    const ruvi_device* model = Model();
    // Without the mirror there is no telling which devices to remove, so nothing is put into the
    // change at all.
    if (model == nullptr) {
        RUVI_LOG_ERROR("No model");
        return HAL_ERROR_INVALIDSTATE;
    }
    const ruvi_ptp* ptp = ruvi_device_get_ptp(model);
    hal_error result = ruvi_client_ptp_config_init_unicast_devices(config, ptp);
    // Counts down with a signed index: an empty list starts at -1 and skips the loop, whereas an
    // unsigned index would never fall below 0. Both loops run only if the init call succeeded.
    for (int i = static_cast<int>(ruvi_ptp_num_unicast_devices(ptp)) - 1; result == HAL_ERROR_SUCCESS && i >= 0; --i) {
        const ruvi_ptp_unicast_device* device = ruvi_ptp_unicast_device_at_index(ptp, static_cast<uint32_t>(i));
        // The address at index 0 names the device to remove. For a redundant device the add call
        // below passes the shared address first.
        const hal_error removed =
            ruvi_client_ptp_config_remove_devices(config, 0, 0, ruvi_ptp_unicast_device_address_at_index(device, 0));
        // A refused removal is logged and the loop goes on with the remaining devices.
        if (removed != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Failed to remove device at index %d, result %s", i, ErrorText(removed));
        }
    }
    // Works on the list passed in and takes no mutex, so the caller must see to it that the list
    // does not change meanwhile.
    for (const PTPDeviceStub& stub : list) {
        if (result != HAL_ERROR_SUCCESS) {
            break;
        }
        if (stub.count == 1) {
            const hal_error add = ruvi_client_ptp_config_add_device(config, 0, 0, stub.ip1);
            // A refused device is logged and the others still follow; the returned result stays
            // that of the init call.
            if (add != HAL_ERROR_SUCCESS) {
                RUVI_LOG_ERROR("Failed to add a device (ip = %s), result %s", Ipv4AddressToString(stub.ip1).c_str(),
                               ErrorText(add));
            }
        } else if (stub.count == 3) {
            // The shared address leads the device's addresses.
            const hal_error add =
                ruvi_client_ptp_config_add_redundant_devices(config, 0, 0, stub.shared, stub.ip1, stub.ip2);
            if (add != HAL_ERROR_SUCCESS) {
                RUVI_LOG_ERROR("Failed to add a redundant device (shared ip = %s), result %s",
                               Ipv4AddressToString(stub.shared).c_str(), ErrorText(add));
            }
        } else {
            RUVI_LOG_ERROR("Invalid PTP device");
        }
    }
    return result;
}

hal_error VelinRuvi::ConfigureSubdomainList(ruvi_client_model_config* config, const std::list<DomainStub>& list)
{
    hal_error result = HAL_ERROR_SUCCESS;
    const ruvi_device* model = Model();
    // The removals need the mirror to know the present names. Without it this block is skipped and
    // only the additions below are made.
    if (model != nullptr) {
        const ruvi_dns* dns = ruvi_device_get_dns(model);
        result = ruvi_client_dns_config_init_subdomains(config, dns);
        // Counts down like the device loop in ConfigurePTP, so an empty mirror starts at -1 and
        // removes nothing.
        for (int i = static_cast<int>(ruvi_dns_num_subdomains(dns)) - 1; result == HAL_ERROR_SUCCESS && i >= 0; --i) {
            const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(dns, static_cast<uint32_t>(i));
            const hal_error removed =
                ruvi_client_dns_config_remove_subdomain_name(config, ruvi_dns_subdomain_get_name(subdomain));
            // A refused removal does not become the result, so the additions still run.
            if (removed != HAL_ERROR_SUCCESS) {
                RUVI_LOG_ERROR("Failed to remove domain at index %d, result %s", i, ErrorText(removed));
            }
        }
    }
    for (const DomainStub& stub : list) {
        if (result != HAL_ERROR_SUCCESS) {
            break;
        }
        // Unlike a refused PTP device, a refused subdomain becomes the result: the loop ends
        // before the next entry, and the caller sees the failure.
        result = ruvi_client_dns_config_add_subdomain(config, stub.name.c_str(), "", stub.ip);
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Failed to add domain %s, result %s", OcfLogText(stub.name).c_str(), ErrorText(result));
        }
    }
    return result;
}
