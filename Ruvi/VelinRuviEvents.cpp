// What the long-lived routing client reports about ruvid, turned into log
// lines, device-log and statistics scripts, follow-up changes and platform
// events.
#include <cstdarg>
#include <cstdio>

#include "IOcp1Network.h"
#include "OcfHostInterfaceBinaryWriter.h"
#include "OcfHostInterfaceEvents.h"
#include "Ocp1HostInterface.h"
#include "VelinRuvi.h"
#include "VelinRuviInternal.h"

namespace {

// Compared with a strict greater-than in HandleStateChanged, so 15 disconnects in a row are
// tolerated and the 16th triggers the restart command.
constexpr int32_t kFailuresBeforeRestart = 15;
// Measured in units of kDnsRecordsPerUnit records and compared with a strict greater-than: 470
// units still counts as normal and 471 is critical. With whole-number division, that puts the
// change at 4710 records, since 4709 / 10 is still 470.
constexpr uint32_t kDnsUseCritical = 470;
constexpr uint32_t kDnsRecordsPerUnit = 10;
// Characters of text without the terminator; LogPTPToUser adds one byte for it, giving a 1024-byte
// buffer.
constexpr size_t kPtpLogLength = 1023;

// Writes one payload and posts it; a payload that does not fit is refused
// whole rather than cut, since a shortened domain would be taken as a real one.
template <typename Fill>
bool PostEvent(PlatformEventID id, Fill fill)
{
    // Lives on the stack and is not cleared. Only the bytes up to the cursor are posted, so the
    // unwritten rest never leaves this function.
    uint8_t payload[kPlatformEventPayloadSize];
    // The writer is given the end of the buffer as its limit, while the position is kept outside
    // it in cursor. The fill callbacks therefore pass the same cursor to each Write.
    const OcfHostInterfaceBinaryWriter writer(payload + sizeof payload);
    uint8_t* cursor = payload;
    // The callbacks chain their writes with &&, so the first field that does not fit stops the
    // rest and makes the whole fill fail.
    if (!fill(writer, &cursor)) {
        RUVI_LOG_ERROR("Platform event %d does not fit its payload of %u bytes, dropped", static_cast<int>(id),
                       static_cast<unsigned>(kPlatformEventPayloadSize));
        return false;
    }
    // The distance the cursor has moved is the payload length. False from this function thus means
    // either that the payload was too small or that the event was not accepted.
    return SelectAddEvent(id, static_cast<uint32_t>(cursor - payload), payload);
}

}  // namespace

// ---- Platform events -----------------------------------------------------------------------

bool VelinRuvi::OnNodeNameInformationChanged(const std::string& hostName, const std::string& dns1,
                                             const std::string& domain, const std::string& ip)
{
    return PostEvent(kPlatformEventNodeNameInformation,
                     [&](const OcfHostInterfaceBinaryWriter& writer, uint8_t** cursor) {
                         // The order of the writes is the layout of the payload, so a receiver has
                         // to read the fields back in this same order. Changing it here means
                         // changing the receiver too.
                         return writer.Write(hostName, cursor) && writer.Write(dns1, cursor) &&
                                writer.Write(domain, cursor) && writer.Write(ip, cursor);
                     });
}

bool VelinRuvi::OnPTPInformationChanged(uint8_t count, uint32_t unicastState, uint32_t multicastState)
{
    // The count travels as one byte and the two port states as four bytes each, as fixed by the
    // parameter types. A different parameter type would change the payload layout.
    return PostEvent(kPlatformEventPTPInformation, [&](const OcfHostInterfaceBinaryWriter& writer, uint8_t** cursor) {
        return writer.Write(count, cursor) && writer.Write(unicastState, cursor) &&
               writer.Write(multicastState, cursor);
    });
}

bool VelinRuvi::OnDNSInformationChanged(bool enabled, bool named, bool dnsextd)
{
    return PostEvent(kPlatformEventDNSInformation, [&](const OcfHostInterfaceBinaryWriter& writer, uint8_t** cursor) {
        return writer.Write(enabled, cursor) && writer.Write(named, cursor) && writer.Write(dnsextd, cursor);
    });
}

// Posts up to two events: the domain name information itself, then a network change built from the
// host's first available interface. If that interface cannot be determined or read, the second
// event is skipped and the result is that of the first alone.
bool VelinRuvi::OnDomainNameInformationChanged(RuviDeviceType type, const std::string& hostName,
                                               const std::string& domain, const std::string& dnsServer,
                                               const std::string& ip, const std::string& netmask)
{
    const bool posted = PostEvent(kPlatformEventDomainNameInformation,
                                  [&](const OcfHostInterfaceBinaryWriter& writer, uint8_t** cursor) {
                                      return writer.Write(static_cast<uint8_t>(type), cursor) &&
                                             writer.Write(hostName, cursor) && writer.Write(domain, cursor) &&
                                             writer.Write(dnsServer, cursor) && writer.Write(ip, cursor) &&
                                             writer.Write(netmask, cursor);
                                  });
    // Room for a single index is offered, so just one interface is described even when the host
    // has several.
    IOcp1Network* network = Ocp1HostInterface::GetInstance()->GetNetworkObject();
    uint32_t interfaceIndex = 0;
    if (network == nullptr || network->GetAvailableInterfaceIndexes(&interfaceIndex, 1) == 0) {
        return posted;
    }
    // ownIp and ownDomain are filled because the call returns them, but they are not sent; the ip
    // and domain parameters take their places in the payload.
    IPParametersType ipType = IPParametersType::Unknown;
    std::string ownIp;
    uint8_t prefixLength = 0;
    std::string gateway;
    std::string server;
    std::string ownDomain;
    uint64_t speed = 0;
    bool linkUp = false;
    if (!network->GetNetworkConfiguration(interfaceIndex, ipType, ownIp, prefixLength, gateway, server, ownDomain,
                                          speed, linkUp)) {
        return posted;
    }
    // The interface as the host has it, but with the routing model's address and domain.
    return PostEvent(kPlatformEventNetworkChanged, [&](const OcfHostInterfaceBinaryWriter& writer, uint8_t** cursor) {
               // The prefix length, gateway, server, speed and link state come from the host,
               // while ip and domain come from the caller.
               return writer.Write(interfaceIndex, cursor) && writer.Write(static_cast<uint8_t>(ipType), cursor) &&
                      writer.Write(ip, cursor) && writer.Write(prefixLength, cursor) &&
                      writer.Write(gateway, cursor) && writer.Write(server, cursor) && writer.Write(domain, cursor) &&
                      writer.Write(speed, cursor) && writer.Write(linkUp, cursor);
           }) &&
           posted;
}

// Acts on transitions only. The kAlertMemory bit in m_alerts remembers the last reported state, so
// repeated calls with an unchanged state neither log nor post. For example, the inputs 0, 1, 1, 0
// starting with a clear bit give one warning and one event at the second call, and one resolved
// line and one event at the fourth.
void VelinRuvi::OnMemoryUtilization(uint8_t critical)
{
    if (critical != 0 && (m_alerts & kAlertMemory) == 0) {
        RUVI_LOG_WARNING("Memory usage is critical");
        m_alerts |= kAlertMemory;
    } else if (critical == 0 && (m_alerts & kAlertMemory) != 0) {
        RUVI_LOG_INFO("RESOLVED: Memory usage within normal range");
        // The complement is computed as a wider integer, and the cast brings it back to the width
        // of the flags. Only this alert's bit is cleared; the DNS and PTP alerts share the same
        // field and must survive.
        m_alerts &= static_cast<uint8_t>(~kAlertMemory);
    } else {
        return;
    }
    // Any non-zero input is reduced to 1, so the payload holds just 0 or 1.
    const uint8_t value = critical != 0 ? 1 : 0;
    PostEvent(kPlatformEventMemoryUtilization, [&](const OcfHostInterfaceBinaryWriter& writer, uint8_t** cursor) {
        return writer.Write(value, cursor);
    });
}

// Uses the same transition scheme as OnMemoryUtilization, with its own bit. The value is in units
// of kDnsRecordsPerUnit records, not in records.
void VelinRuvi::OnDNSUtilization(uint32_t value)
{
    const bool critical = value > kDnsUseCritical;
    if (critical && (m_alerts & kAlertDnsUse) == 0) {
        RUVI_LOG_WARNING("DNS usage is critical");
        m_alerts |= kAlertDnsUse;
    } else if (!critical && (m_alerts & kAlertDnsUse) != 0) {
        RUVI_LOG_INFO("RESOLVED: DNS usage within normal range");
        m_alerts &= static_cast<uint8_t>(~kAlertDnsUse);
    } else {
        return;
    }
    // Sends the measured value rather than a flag, so a receiver gets the number that crossed the
    // limit. A rise from 471 to 600 posts nothing, because the alert is already set.
    PostEvent(kPlatformEventDNSUtilization, [&](const OcfHostInterfaceBinaryWriter& writer, uint8_t** cursor) {
        return writer.Write(value, cursor);
    });
}

void VelinRuvi::OnServoStateEvent(const std::string& servoState)
{
    // Only the exact text "SYNC" counts as synchronised; every other servo state raises the alert.
    // Unlike the memory and DNS alerts, this one is only logged and posts no event.
    const bool inSync = servoState == "SYNC";
    if (!inSync && (m_alerts & kAlertPtpSync) == 0) {
        RUVI_LOG_WARNING("PTP out of sync");
        m_alerts |= kAlertPtpSync;
    } else if (inSync && (m_alerts & kAlertPtpSync) != 0) {
        RUVI_LOG_INFO("RESOLVED: PTP in sync");
        m_alerts &= static_cast<uint8_t>(~kAlertPtpSync);
    }
}

// ---- Scripts of the device log -------------------------------------------------------------

void VelinRuvi::LogPTPToUser(const char* format, ...)
{
    char text[kPtpLogLength + 1];
    va_list arguments;
    va_start(arguments, format);
    // Text longer than kPtpLogLength is cut to that length and still terminated, so the script
    // receives a shortened message rather than none.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The formatted text is passed as a single list element after the script name, so its spaces
    // do not split it into several arguments.
    if (!m_commands.Start({m_settings.ptpLogScript, text})) {
        RUVI_LOG_ERROR("Failed to run %s", m_settings.ptpLogScript.c_str());
    }
}

void VelinRuvi::StoreStatistics(uint32_t dnsRecords, uint32_t dhcpClients, uint32_t memoryUsedKb,
                                int16_t temperature, uint16_t cpuLoad)
{
    // The script gets its values by position as decimal text: DNS records, DHCP clients, memory in
    // KB, temperature, CPU load. The order here has to match what the script expects.
    if (!m_commands.Start({m_settings.statisticsScript, std::to_string(dnsRecords), std::to_string(dhcpClients),
                           std::to_string(memoryUsedKb), std::to_string(temperature), std::to_string(cpuLoad)})) {
        RUVI_LOG_ERROR("Failed to run %s", m_settings.statisticsScript.c_str());
    }
}

// ---- The client's events -------------------------------------------------------------------

void VelinRuvi::HandleEvent(ruvi_client* client, const ruvi_client_event* event)
{
    if (client == nullptr || event == nullptr) {
        return;
    }
    // Only the long-lived client has a context; short-lived ones are ignored.
    const Link* link = static_cast<const Link*>(ruvi_client_get_context(client));
    // Events are also dropped while the owner is not initialised, so the handlers below can rely
    // on an initialised object.
    if (link == nullptr || link->owner == nullptr || !link->owner->m_bInitialized) {
        return;
    }
    VelinRuvi* self = link->owner;
    const uint32_t flags = ruvi_client_event_get_flags(event);
    // State comes before components: one event can carry both flags, and after a change to
    // anything but connected its component changes are dropped. A change to connected falls
    // through to them.
    if ((flags & RUVI_CLIENT_EVENT_STATE_CHANGED) != 0) {
        self->HandleStateChanged(client);
        if (ruvi_client_get_state(client) != ZERVA_CLIENT_STATE_CONNECTED) {
            return;
        }
    }
    if ((flags & RUVI_CLIENT_EVENT_COMPONENTS_CHANGED) != 0) {
        self->HandleComponentsChanged(ruvi_client_event_get_components_changed(event));
    }
}

// Counts disconnects since the last successful connection and starts the restart command when
// there are too many. Other unconnected states are logged but leave the count alone.
void VelinRuvi::HandleStateChanged(ruvi_client* client)
{
    const zerva_client_state_t state = ruvi_client_get_state(client);
    if (state == ZERVA_CLIENT_STATE_CONNECTED) {
        // Only a real connection clears the count, so the disconnects that are counted need not be
        // close together in time.
        m_failureCount = 0;
        return;
    }
    RUVI_LOG_WARNING("STATE_CHANGED: state is now %s (%d,%d)", zerva_client_state_to_string(state),
                     static_cast<int>(state), static_cast<int>(m_failureCount));
    if (state != ZERVA_CLIENT_STATE_DISCONNECTED) {
        return;
    }
    m_failureCount += 1;
    if (m_failureCount > kFailuresBeforeRestart) {
        // The supervisor of the routing daemon starts it again.
        if (!m_commands.Start(m_settings.restartRoutingServiceCommand)) {
            RUVI_LOG_ERROR("Failed to restart the routing service");
        }
        // Set to 1 rather than 0, so the next restart needs 15 further disconnects (from 1 to 16),
        // whereas the first one needed 16.
        m_failureCount = 1;
    }
}

void VelinRuvi::HandleComponentsChanged(uint32_t components)
{
    // The handlers read their data from the current model, as the event only says which components
    // changed. Without a model there is nothing to read and the change is ignored.
    const ruvi_device* model = Model();
    if (model == nullptr) {
        return;
    }
    // The mask holds one bit per component, at the position given by the enum value; a type with
    // value 3 would be tested with 1 << 3 = 8.
    auto changed = [components](ruvi_component_type_t type) { return (components & (1u << type)) != 0; };
    if (changed(RUVI_COMPONENT_TYPE_PTP)) {
        HandlePtpChanged(ruvi_device_get_ptp(model));
    } else if (changed(RUVI_COMPONENT_TYPE_IGMP)) {
        const ruvi_igmp* igmp = ruvi_device_get_igmp(model);
        if (igmp != nullptr && ruvi_igmp_is_enabled(igmp)) {
            if (ruvi_igmp_get_daemon_status(igmp) == RUVI_DAEMON_STATUS_RUNNING) {
                RUVI_LOG_INFO("IGMP daemon running correctly with changed configuration");
            } else {
                RUVI_LOG_WARNING("IGMP daemon not running correctly %s",
                                 ruvi_daemon_status_to_string(ruvi_igmp_get_daemon_status(igmp)));
            }
        }
    } else if (changed(RUVI_COMPONENT_TYPE_DNS)) {
        HandleDnsChanged(ruvi_device_get_dns(model));
    } else if (changed(RUVI_COMPONENT_TYPE_DHCP)) {
        const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
        if (dhcp != nullptr && ruvi_dhcp_is_enabled(dhcp)) {
            if (ruvi_dhcp_get_daemon_status(dhcp) == RUVI_DAEMON_STATUS_RUNNING) {
                RUVI_LOG_INFO("DHCP daemon running correctly with changed configuration (redundancy mode %s)",
                              ruvi_redundancy_mode_to_string(ruvi_dhcp_get_redundancy_mode(dhcp)));
            } else {
                RUVI_LOG_WARNING("DHCP daemon not running correctly %s",
                                 ruvi_daemon_status_to_string(ruvi_dhcp_get_daemon_status(dhcp)));
            }
        }
    } else if (changed(RUVI_COMPONENT_TYPE_CARP)) {
        HandleCarpChanged(ruvi_device_get_carp(model));
    } else if (changed(RUVI_COMPONENT_TYPE_STATS)) {
        const ruvi_stats* stats = ruvi_device_get_stats(model);
        if (stats != nullptr) {
            OnMemoryUtilization(ruvi_stats_is_over_memory_threshold(stats) != 0 ? 1 : 0);
            // Whole-number division turns records into the units OnDNSUtilization expects: 4715
            // records become 471, which is above the limit. StoreStatistics below receives the
            // undivided count.
            OnDNSUtilization(ruvi_stats_num_dns_records(stats) / kDnsRecordsPerUnit);
            // The flag is a one-time request: the next statistics change that arrives serves it.
            // It is cleared even if the script could not be started, so a failed run is not
            // repeated until the flag is set again.
            if (m_bStoreStatistics) {
                StoreStatistics(ruvi_stats_num_dns_records(stats), ruvi_stats_num_dhcp_clients(stats),
                                ruvi_stats_get_memory_used_kb(stats), ruvi_stats_get_device_temperature(stats),
                                ruvi_stats_get_device_cpu_load(stats));
                m_bStoreStatistics = false;
            }
        }
    } else if (changed(RUVI_COMPONENT_TYPE_BASE)) {
        HandleBaseChanged();
    }
}

void VelinRuvi::HandlePtpChanged(const ruvi_ptp* ptp)
{
    if (ptp == nullptr) {
        return;
    }
    const uint16_t servo = ruvi_ptp_get_servo_state(ptp);
    const uint16_t unicast = ruvi_ptp_get_unicast_port_state(ptp);
    const uint16_t multicast = ruvi_ptp_get_multicast_port_state(ptp);
    const uint16_t count = ruvi_ptp_num_unicast_devices(ptp);
    // Done before the daemon status is looked at, so the synchronisation alert follows the servo
    // state even when the daemon is not running.
    OnServoStateEvent(ruvi_ptp_servo_state_to_string(servo));
    const ruvi_daemon_status_t status = ruvi_ptp_get_daemon_status(ptp);
    if (status == RUVI_DAEMON_STATUS_RUNNING) {
        RUVI_LOG_INFO("PTP daemon running, new state (servo state %s, unicast port state %s, multicast port state %s)",
                      ruvi_ptp_servo_state_to_string(servo), ruvi_ptp_port_state_to_string(unicast),
                      ruvi_ptp_port_state_to_string(multicast));
        // The device log gets an entry only when a port state differs from the one last written
        // there. A change of the servo state alone appears just in the normal log.
        if (unicast != m_loggedUnicastPortState || multicast != m_loggedMulticastPortState) {
            LogPTPToUser("PTP daemon running, new states are: unicast port state %s, multicast port state %s",
                         ruvi_ptp_port_state_to_string(unicast), ruvi_ptp_port_state_to_string(multicast));
            m_loggedUnicastPortState = unicast;
            m_loggedMulticastPortState = multicast;
        }
    } else {
        RUVI_LOG_ERROR("PTP daemon state invalid %s (servo state %s, unicast port state %s, multicast port state %s)",
                       ruvi_daemon_status_to_string(status), ruvi_ptp_servo_state_to_string(servo),
                       ruvi_ptp_port_state_to_string(unicast), ruvi_ptp_port_state_to_string(multicast));
        LogPTPToUser("PTP daemon state invalid %s (unicast port state %s, multicast port state %s)",
                     ruvi_daemon_status_to_string(status), ruvi_ptp_port_state_to_string(unicast),
                     ruvi_ptp_port_state_to_string(multicast));
    }
    m_bTypeRetrieved = false;
    // The count is limited to 255 before it is narrowed to a byte. Without that, 300 devices would
    // be reported as 44.
    OnPTPInformationChanged(static_cast<uint8_t>(count > UINT8_MAX ? UINT8_MAX : count), unicast, multicast);
}

void VelinRuvi::HandleDnsChanged(const ruvi_dns* dns)
{
    if (dns == nullptr) {
        return;
    }
    const bool enabled = ruvi_dns_is_enabled(dns) != 0;
    const bool named = ruvi_dns_get_named_status(dns) == RUVI_DAEMON_STATUS_RUNNING;
    const bool dnsextd = ruvi_dns_get_dnsextd_status(dns) == RUVI_DAEMON_STATUS_RUNNING;
    if (enabled) {
        RUVI_LOG_INFO("DNS Status named %s, dnsextd %s", ruvi_daemon_status_to_string(ruvi_dns_get_named_status(dns)),
                      ruvi_daemon_status_to_string(ruvi_dns_get_dnsextd_status(dns)));
    }
    // The first DNS event, and on an enterprise device every one, is preceded by a report with
    // both daemons down. Receivers then see down followed by the actual state, so the order of the
    // two calls matters.
    if (!m_bFirstDnsEventReceived || m_deviceType == RuviDeviceTypeEnterprise) {
        OnDNSInformationChanged(enabled, false, false);
        m_bFirstDnsEventReceived = true;
    }
    OnDNSInformationChanged(enabled, named, dnsextd);
    // Follows dnsextd alone; neither named nor the enabled flag has a say in it.
    m_bActive = dnsextd;
}

void VelinRuvi::HandleCarpChanged(const ruvi_carp* carp)
{
    if (carp == nullptr) {
        return;
    }
    // Being enabled only decides whether something is logged. The DHCP redundancy mode below is
    // derived and queued for a disabled CARP as well.
    if (ruvi_carp_is_enabled(carp)) {
        if (ruvi_carp_get_daemon_status(carp) == RUVI_DAEMON_STATUS_RUNNING) {
            RUVI_LOG_INFO("CARP daemon running correctly with changed configuration, state %s",
                          ruvi_carp_is_master(carp) ? "master" : "slave");
        } else {
            RUVI_LOG_WARNING("CARP daemon not running correctly %s",
                             ruvi_daemon_status_to_string(ruvi_carp_get_daemon_status(carp)));
        }
    }
    // DHCP follows the CARP role. The change goes out from the run loop, which
    // waits for nobody: this handler may run inside any pass or operation.
    m_dhcpRedundancyMode = CarpRedundancyMode(carp);
    // There is one mode and one flag, not a queue. If CARP changes again before the run loop has
    // acted, the newer mode replaces the older one and only the latest is sent.
    m_bDhcpRedundancyPending = true;
}

// Reads the general configuration and reports it in two steps. If that read fails nothing is
// posted; if only the DNS configuration fails, the node name event has already gone out and just
// the domain name events are left out.
void VelinRuvi::HandleBaseChanged()
{
    RuviDeviceType type = RuviDeviceTypeSlave;
    std::string hostName;
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string domain;
    if (!GetGeneralConfiguration(type, hostName, ip, netmask, gateway, dns1, dns2, domain)) {
        return;
    }
    OnNodeNameInformationChanged(hostName, dns1, domain, ip);
    std::string subnet;
    std::string mask;
    std::string parent;
    if (GetDnsConfiguration(subnet, mask, parent)) {
        // The parent from the DNS configuration is passed as the DNS server, and the address is
        // the one GetVirtualIpAddress returns for the device's own. The netmask is that of the
        // general configuration, not the mask read with the DNS subnet.
        OnDomainNameInformationChanged(type, hostName, domain, parent, GetVirtualIpAddress(ip), netmask);
    }
}
