// The routing bridge's configuration operations: getters from the long-lived
// client's mirror, changes through short-lived clients, the fixed settings
// that start-up enforces and the redundancy settings that follow CARP.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "HostCommand.h"
#include "VelinRuvi.h"
#include "VelinRuviInternal.h"

namespace {

constexpr uint16_t kDhcpServerPort = 67;
constexpr uint8_t kCarpAdvertisementBase = 1;
constexpr uint8_t kCarpAdvertisementSkew = 0;
constexpr size_t kDigestLength = 32;
constexpr size_t kCommandLineLength = 1023;
constexpr mode_t kPasswordFileMode = 0640;
constexpr const char* kDigestRealm = ":RUVI Diagnostics:";

bool HasLineBreakOrColon(const std::string& text)
{
    return text.find_first_of(":\r\n") != std::string::npos;
}

bool HasWord(const std::string& line, const std::string& word)
{
    std::istringstream words(line);
    std::string token;
    while (words >> token) {
        if (token == word) {
            return true;
        }
    }
    return false;
}

// PTP preferred flag, unicast port and subdomain root of each role.
struct RoleSettings
{
    bool ptpPreferred;
    bool ptpUnicastPort;
    const char* subdomainRoot;
};

RoleSettings SettingsOfRole(RuviDeviceType type)
{
    switch (type) {
    case RuviDeviceTypeEnterprise:
        return RoleSettings{true, true, kSubdomainRoot};
    case RuviDeviceTypeSlaveSingleNode:
        return RoleSettings{false, false, kSubdomainRoot};
    case RuviDeviceTypeSlave:
    default:
        return RoleSettings{false, true, ""};
    }
}

}  // namespace

bool IsRuviDiagnosticsDigest(const std::string& digest)
{
    if (digest.size() != kDigestLength) {
        return false;
    }
    for (char c : digest) {
        if (isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

uint16_t VelinRuvi::CarpRedundancyMode(const ruvi_carp* carp)
{
    if (carp == nullptr || !ruvi_carp_is_enabled(carp)) {
        return RUVI_REDUNDANCY_MODE_NONE;
    }
    return ruvi_carp_is_master(carp) ? RUVI_REDUNDANCY_MODE_MASTER : RUVI_REDUNDANCY_MODE_SLAVE;
}

// ---- Getters -------------------------------------------------------------------------------

bool VelinRuvi::GetGeneralConfiguration(RuviDeviceType& type, std::string& hostName, std::string& ip,
                                        std::string& netmask, std::string& gateway, std::string& dns1,
                                        std::string& dns2, std::string& domain)
{
    return ReadModel([&](const ruvi_device* model) {
        const ruvi_base* base = ruvi_device_get_base(model);
        hostName = ruvi_base_get_host_name(base);
        ip = Ipv4AddressToString(ruvi_base_get_address(base));
        netmask = Ipv4AddressToString(ruvi_base_get_netmask(base));
        gateway = Ipv4AddressToString(ruvi_base_get_gateway(base));
        dns1 = Ipv4AddressToString(ruvi_base_get_primary_dns_server(base));
        dns2 = Ipv4AddressToString(ruvi_base_get_secondary_dns_server(base));
        domain = ruvi_base_get_dns_domain_name(base);
        m_ownAddress = ruvi_base_get_address(base);
        SetOwnDomainCache(domain);
        const hal_error result = RetrieveType();
        type = static_cast<RuviDeviceType>(m_deviceType.load());
        return result == HAL_ERROR_SUCCESS;
    });
}

bool VelinRuvi::GetDhcpConfiguration(bool& enabled, std::string& rangeStart, std::string& rangeEnd)
{
    return ReadModel([&](const ruvi_device* model) {
        const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
        enabled = ruvi_dhcp_is_enabled(dhcp) != 0;
        rangeStart = Ipv4AddressToString(ruvi_dhcp_get_range_start(dhcp));
        rangeEnd = Ipv4AddressToString(ruvi_dhcp_get_range_end(dhcp));
        return true;
    });
}

bool VelinRuvi::GetIgmpConfiguration(bool& enabled, uint16_t& version, uint16_t& rate)
{
    return ReadModel([&](const ruvi_device* model) {
        const ruvi_igmp* igmp = ruvi_device_get_igmp(model);
        enabled = ruvi_igmp_is_enabled(igmp) != 0;
        version = ruvi_igmp_get_version(igmp);
        rate = ruvi_igmp_get_rate(igmp);
        return true;
    });
}

bool VelinRuvi::GetDnsConfiguration(std::string& subnet, std::string& netmask, std::string& parent)
{
    return ReadModel([&](const ruvi_device* model) {
        const ruvi_dns* dns = ruvi_device_get_dns(model);
        subnet = Ipv4AddressToString(ruvi_dns_get_subnet(dns));
        netmask = Ipv4AddressToString(ruvi_dns_get_netmask(dns));
        parent = Ipv4AddressToString(ruvi_dns_get_parent_address(dns));
        return true;
    });
}

bool VelinRuvi::GetCarpConfiguration(bool& enabled, uint16_t& virtualHostId, std::string& sharedAddress)
{
    return ReadModel([&](const ruvi_device* model) {
        const ruvi_carp* carp = ruvi_device_get_carp(model);
        enabled = ruvi_carp_is_enabled(carp) != 0;
        virtualHostId = ruvi_carp_get_virtual_host_id(carp);
        sharedAddress = Ipv4AddressToString(ruvi_carp_get_shared_address(carp));
        return true;
    });
}

bool VelinRuvi::GetSubdomainList(std::vector<SubdomainItem>& subdomains)
{
    return ReadModel([&](const ruvi_device* model) {
        const ruvi_dns* dns = ruvi_device_get_dns(model);
        subdomains.clear();
        for (uint16_t i = 0; i < ruvi_dns_num_subdomains(dns); ++i) {
            const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(dns, i);
            subdomains.push_back(SubdomainItem{ruvi_dns_subdomain_get_name(subdomain),
                                               Ipv4AddressToString(ruvi_dns_subdomain_get_nameserver_address(subdomain))});
        }
        return true;
    });
}

bool VelinRuvi::GetStatistics(uint32_t& uptimeSeconds, uint16_t& cpuLoad, int16_t& temperature,
                              uint32_t& rxBytesPerSecond, uint32_t& rxPacketErrors, uint32_t& txBytesPerSecond,
                              uint32_t& txPacketErrors, uint32_t& dhcpClients, uint32_t& dnsRecords,
                              uint32_t& memoryUsedKb, bool& overMemoryThreshold)
{
    // While the link is down or still receiving the model, the mirror holds
    // no statistics of the daemon's, and the exchange has no ready link to use.
    if (!m_bUp) {
        return false;
    }
    ruvi_client_model_config* config = nullptr;
    hal_error result = InitiateConfig(m_link.client, RUVI_COMPONENT_TYPE_STATS, &config);
    if (result == HAL_ERROR_SUCCESS) {
        const ruvi_device* model = Model();
        if (model == nullptr) {
            RUVI_LOG_ERROR("No model");
            result = HAL_ERROR_INVALIDPARAMETER;
        } else {
            const ruvi_stats* stats = ruvi_device_get_stats(model);
            uptimeSeconds = ruvi_stats_get_device_uptime_secs(stats);
            cpuLoad = ruvi_stats_get_device_cpu_load(stats);
            temperature = ruvi_stats_get_device_temperature(stats);
            rxBytesPerSecond = ruvi_stats_get_rx_bytes_per_second(stats);
            rxPacketErrors = ruvi_stats_get_rx_packet_errors(stats);
            txBytesPerSecond = ruvi_stats_get_tx_bytes_per_second(stats);
            txPacketErrors = ruvi_stats_get_tx_packet_errors(stats);
            dhcpClients = ruvi_stats_num_dhcp_clients(stats);
            dnsRecords = ruvi_stats_num_dns_records(stats);
            memoryUsedKb = ruvi_stats_get_memory_used_kb(stats);
            overMemoryThreshold = ruvi_stats_is_over_memory_threshold(stats) != 0;
        }
    }
    // The empty request brings fresh statistics into the mirror for the next call.
    return FinalizeConfig(m_link.client, config, result, m_settings.selectTimeoutLong) == HAL_ERROR_SUCCESS;
}

bool VelinRuvi::GetDiagnosticsViewEnabled(bool& enabled)
{
    enabled = false;
    // Runs on the main loop: the watchdog is fed while the script runs, and
    // one that outlasts its limit (also after closing its output) is killed
    // with its process group and reads as disabled.
    const HostCommandResult result =
        RunHostCommand({m_settings.webServerScript, "status"}, kCommandLineLength, m_settings.commandTimeoutMs);
    if (!result.started) {
        // A controller asks as often as it likes: the logger holds it to the limit.
        RUVI_LOG_ERROR("GetDiagnosticsViewEnabled(): Failed go open the command pipe. errno %d", errno);
        return false;
    }
    // Only the word itself: "none" or "configuration" must not read as enabled.
    enabled = result.Succeeded() && HasWord(result.firstLine, "on");
    return true;
}

std::string VelinRuvi::GetVirtualIpAddress(const std::string& ip)
{
    bool enabled = false;
    uint16_t virtualHostId = 0;
    std::string shared;
    // Without a link nothing is read: the given address stays.
    if (GetCarpConfiguration(enabled, virtualHostId, shared) && !shared.empty() && shared != "0.0.0.0") {
        return shared;
    }
    return ip;
}

bool VelinRuvi::GetUnicastDevices(std::vector<std::string>& addresses,
                                  std::vector<RuviRedundantUnicastDevice>& redundantDevices)
{
    addresses.clear();
    redundantDevices.clear();
    OcfMutexGuard guard(&m_ptpMutex);
    for (const PTPDeviceStub& stub : m_ptpDevices) {
        if (stub.count == 1) {
            addresses.push_back(Ipv4AddressToString(stub.ip1));
        } else if (stub.count == 3) {
            redundantDevices.push_back(RuviRedundantUnicastDevice{
                Ipv4AddressToString(stub.shared), Ipv4AddressToString(stub.ip1), Ipv4AddressToString(stub.ip2)});
        }
    }
    return true;
}

// ---- Changes -------------------------------------------------------------------------------

bool VelinRuvi::ConfigureDhcp(bool enabled, const std::string& peer, const std::string& subnet,
                              const std::string& netmask, const std::string& dnsServer, const std::string& gateway,
                              const std::string& rangeStart, const std::string& rangeEnd)
{
    if (!RequireEnvironment()) {
        return false;
    }
    ProcessPendingEvents();
    typedef hal_error (*AddressSetter)(ruvi_client_model_config*, uint32_t);
    const struct {
        const std::string& text;
        AddressSetter setter;
    } addresses[] = {
        {peer, ruvi_client_dhcp_config_set_peer_address},     {subnet, ruvi_client_dhcp_config_set_subnet},
        {netmask, ruvi_client_dhcp_config_set_netmask},       {dnsServer, ruvi_client_dhcp_config_set_dns_server},
        {gateway, ruvi_client_dhcp_config_set_gateway},       {rangeStart, ruvi_client_dhcp_config_set_range_start},
        {rangeEnd, ruvi_client_dhcp_config_set_range_end},
    };
    const hal_error result = ChangeComponent(
        RUVI_COMPONENT_TYPE_DHCP, true, m_settings.selectTimeoutLong, [&](ruvi_client_model_config* config) -> hal_error {
            hal_error setters = ruvi_client_dhcp_config_set_enabled(config, enabled);
            for (const auto& address : addresses) {
                uint32_t value = 0;
                // An address that does not parse stays as it is.
                if (setters == HAL_ERROR_SUCCESS && ParseIpv4Address(address.text.c_str(), value)) {
                    setters = address.setter(config, value);
                }
            }
            const ruvi_device* model = Model();
            if (setters == HAL_ERROR_SUCCESS && model != nullptr) {
                setters = ruvi_client_dhcp_config_set_redundancy_mode(
                    config, CarpRedundancyMode(ruvi_device_get_carp(model)));
            }
            return setters;
        });
    return result == HAL_ERROR_SUCCESS && CopyToStartup() == HAL_ERROR_SUCCESS;
}

bool VelinRuvi::ConfigureIgmp(bool enabled, uint16_t version, uint16_t rate)
{
    if (!RequireEnvironment()) {
        return false;
    }
    const hal_error result = ChangeComponent(
        RUVI_COMPONENT_TYPE_IGMP, true, m_settings.selectTimeoutLong, [&](ruvi_client_model_config* config) -> hal_error {
            hal_error setters = ruvi_client_igmp_config_set_enabled(config, enabled);
            if (setters == HAL_ERROR_SUCCESS) {
                setters = ruvi_client_igmp_config_set_version(config, version);
            }
            if (setters == HAL_ERROR_SUCCESS) {
                setters = ruvi_client_igmp_config_set_rate(config, rate);
            }
            return setters;
        });
    return result == HAL_ERROR_SUCCESS && CopyToStartup() == HAL_ERROR_SUCCESS;
}

bool VelinRuvi::ConfigureCarp(bool enabled, uint16_t virtualHostId, const std::string& sharedAddress)
{
    if (!RequireEnvironment()) {
        return false;
    }
    ProcessPendingEvents();
    hal_error result = ChangeComponent(
        RUVI_COMPONENT_TYPE_CARP, true, m_settings.selectTimeoutLong, [&](ruvi_client_model_config* config) -> hal_error {
            uint32_t shared = 0;
            if (!ParseIpv4Address(sharedAddress.c_str(), shared)) {
                // The set goes out empty; redundancy still follows the flag.
                RUVI_LOG_ERROR("Failed to parse IP");
                return HAL_ERROR_SUCCESS;
            }
            hal_error setters = ruvi_client_carp_config_set_enabled(config, enabled);
            if (setters == HAL_ERROR_SUCCESS) {
                setters = ruvi_client_carp_config_set_virtual_host_id(config, virtualHostId);
            }
            if (setters == HAL_ERROR_SUCCESS) {
                setters = ruvi_client_carp_config_set_shared_address(config, shared);
            }
            return setters;
        });
    if (result == HAL_ERROR_SUCCESS) {
        result = ConfigureRedundancy(enabled);
    }
    return result == HAL_ERROR_SUCCESS && CopyToStartup() == HAL_ERROR_SUCCESS;
}

hal_error VelinRuvi::ConfigureRedundancy(bool enabled)
{
    bool changePtp = true;
    if (m_link.client != nullptr) {
        const ruvi_device* model = Model();
        if (model == nullptr) {
            RUVI_LOG_ERROR("Failed to get model");
        } else if (ruvi_device_get_ptp(model) == nullptr) {
            RUVI_LOG_ERROR("Failed to get ptp config");
        } else {
            changePtp = (ruvi_ptp_is_redundant(ruvi_device_get_ptp(model)) != 0) != enabled;
        }
    }
    hal_error result = HAL_ERROR_SUCCESS;
    if (changePtp) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_PTP, true, m_settings.selectTimeoutLong,
                                 [enabled](ruvi_client_model_config* config) {
                                     const hal_error set = ruvi_client_ptp_config_set_redundant(config, enabled);
                                     if (set != HAL_ERROR_SUCCESS) {
                                         RUVI_LOG_ERROR("Failed to set PTP redundant in config");
                                     }
                                     return set;
                                 });
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_DHCP, true, m_settings.selectTimeoutLong,
                                 [enabled](ruvi_client_model_config* config) {
                                     const hal_error set = ruvi_client_dhcp_config_set_redundancy_mode(
                                         config, enabled ? RUVI_REDUNDANCY_MODE_MASTER : RUVI_REDUNDANCY_MODE_NONE);
                                     if (set != HAL_ERROR_SUCCESS) {
                                         RUVI_LOG_ERROR("Failed to set DHCP redundancy mode in config");
                                     }
                                     return set;
                                 });
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_DNS, true, m_settings.selectTimeoutLong,
                                 [enabled](ruvi_client_model_config* config) {
                                     const hal_error set = ruvi_client_dns_config_set_redundant(config, enabled);
                                     if (set != HAL_ERROR_SUCCESS) {
                                         RUVI_LOG_ERROR("Failed to set DNS redundant in config");
                                     }
                                     return set;
                                 });
    }
    return result;
}

bool VelinRuvi::ConfigureDns(bool redundant, const std::string& domainName, const std::string& subnet,
                             const std::string& netmask, const std::string& peer, const std::string& parent)
{
    if (!RequireEnvironment()) {
        return false;
    }
    ProcessPendingEvents();
    bool parentChanged = false;
    std::string currentSubnet;
    std::string currentNetmask;
    std::string currentParent;
    if (GetDnsConfiguration(currentSubnet, currentNetmask, currentParent)) {
        parentChanged = currentParent != parent;
    } else {
        RUVI_LOG_WARNING("Failed to retrieve current DNS information");
    }
    ruvi_client* client = CreateNewRuviClient(m_env, false);
    if (client == nullptr) {
        return false;
    }
    ruvi_client_model_config* config = nullptr;
    hal_error result = ruvi_client_model_config_new_component(client, RUVI_COMPONENT_TYPE_DNS, &config);
    if (result != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Error: %s!", ErrorText(result));
        config = nullptr;
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = ruvi_client_dns_config_set_redundant(config, redundant);
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = ruvi_client_dns_config_set_domain_name(config, domainName.c_str());
    }
    typedef hal_error (*AddressSetter)(ruvi_client_model_config*, uint32_t);
    const struct {
        const std::string& text;
        AddressSetter setter;
    } addresses[] = {
        {subnet, ruvi_client_dns_config_set_subnet},
        {netmask, ruvi_client_dns_config_set_netmask},
        {peer, ruvi_client_dns_config_set_peer_address},
    };
    for (const auto& address : addresses) {
        uint32_t value = 0;
        if (result == HAL_ERROR_SUCCESS && ParseIpv4Address(address.text.c_str(), value)) {
            result = address.setter(config, value);
        }
    }
    uint32_t parentAddress = 0;
    if (result == HAL_ERROR_SUCCESS && ParseIpv4Address(parent.c_str(), parentAddress)) {
        result = ruvi_client_dns_config_set_parent_address(config, parentAddress);
        m_dnsParentAddress = parentAddress;
    }
    result = FinalizeConfig(client, config, result, m_settings.selectTimeoutLong);
    DisposeRuviClient(client);
    if (parentChanged) {
        // Listeners drop what they knew of the old parent before they hear the new state.
        OnDNSInformationChanged(false, false, false);
        OnDNSInformationChanged(true, true, true);
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = CopyToStartup();
    }
    PerformRun(false);
    if (result == HAL_ERROR_SUCCESS) {
        RuviDeviceType type = RuviDeviceTypeSlave;
        std::string hostName;
        std::string ip;
        std::string ownNetmask;
        std::string gateway;
        std::string dns1;
        std::string dns2;
        std::string domain;
        if (GetGeneralConfiguration(type, hostName, ip, ownNetmask, gateway, dns1, dns2, domain)) {
            OnDomainNameInformationChanged(type, hostName, domainName, parent, GetVirtualIpAddress(ip), ownNetmask);
        }
    }
    return result == HAL_ERROR_SUCCESS;
}

bool VelinRuvi::ConfigureGeneral(RuviDeviceType type, const std::string& hostName, const std::string& ip,
                                 const std::string& netmask, const std::string& gateway, const std::string& dns1,
                                 const std::string& dns2, const std::string& domain)
{
    // Without the daemon nothing changes, so nothing new may be announced:
    // the device name and DNS-SD would follow values the daemon never got.
    if (!RequireEnvironment()) {
        return false;
    }
    ProcessPendingEvents();
    const ruvi_device* model = Model();
    if (model == nullptr) {
        RUVI_LOG_ERROR("No model");
        return false;
    }
    const RoleSettings role = SettingsOfRole(type);
    const ruvi_ptp* ptp = ruvi_device_get_ptp(model);
    if (ptp == nullptr) {
        RUVI_LOG_ERROR("Failed to get PTP configuration");
    } else {
        if ((ruvi_ptp_is_preferred(ptp) != 0) != role.ptpPreferred ||
            (ruvi_ptp_is_unicast_port_enabled(ptp) != 0) != role.ptpUnicastPort) {
            const hal_error result = ChangeComponent(
                RUVI_COMPONENT_TYPE_PTP, true, m_settings.selectTimeoutLong, [&](ruvi_client_model_config* config) -> hal_error {
                    hal_error set = ruvi_client_ptp_config_set_preferred(config, role.ptpPreferred);
                    if (set != HAL_ERROR_SUCCESS) {
                        RUVI_LOG_ERROR("Unable to set PTP preferred flag, result = %d", static_cast<int>(set));
                        return set;
                    }
                    set = ruvi_client_ptp_config_set_unicast_port_enabled(config, role.ptpUnicastPort);
                    if (set != HAL_ERROR_SUCCESS) {
                        RUVI_LOG_ERROR("Unable to set PTP unicast port enabled, result = %d", static_cast<int>(set));
                    }
                    return set;
                });
            if (result != HAL_ERROR_SUCCESS) {
                return false;
            }
        }
        m_deviceType = type;
    }
    // The model may have been rebuilt by the passes of the waits above.
    model = Model();
    const ruvi_dns* dns = model != nullptr ? ruvi_device_get_dns(model) : nullptr;
    if (dns == nullptr) {
        RUVI_LOG_ERROR("Failed to get dns configuration");
    } else if (std::string(ruvi_dns_get_subdomain_root(dns)) != role.subdomainRoot) {
        const char* root = role.subdomainRoot;
        const hal_error result = ChangeComponent(RUVI_COMPONENT_TYPE_DNS, true, m_settings.selectTimeoutLong,
                                                 [root](ruvi_client_model_config* config) {
                                                     return ruvi_client_dns_config_set_subdomain_root(config, root);
                                                 });
        if (result != HAL_ERROR_SUCCESS) {
            return false;
        }
    }
    model = Model();
    const ruvi_base* base = model != nullptr ? ruvi_device_get_base(model) : nullptr;
    if (base == nullptr) {
        RUVI_LOG_ERROR("Failed to get BASE configuration");
        return false;
    }
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t server1 = 0;
    uint32_t server2 = 0;
    uint32_t router = 0;
    if (!ParseIpv4Address(ip.c_str(), address) || !ParseIpv4Address(netmask.c_str(), mask) ||
        !ParseIpv4Address(dns1.c_str(), server1) || !ParseIpv4Address(dns2.c_str(), server2) ||
        !ParseIpv4Address(gateway.c_str(), router)) {
        RUVI_LOG_ERROR("Failed to parse ip addresses");
        return false;
    }
    bool resetDnsServer = true;
    bool baseChange = true;
    if (hostName == ruvi_base_get_host_name(base) && domain == ruvi_base_get_dns_domain_name(base) &&
        address == ruvi_base_get_address(base)) {
        resetDnsServer = server1 != ruvi_base_get_primary_dns_server(base);
        baseChange = resetDnsServer || mask != ruvi_base_get_netmask(base) ||
                     server2 != ruvi_base_get_secondary_dns_server(base) || router != ruvi_base_get_gateway(base);
    }
    // The DNS server's redundancy after its reset follows the CARP role. It is
    // read now, while the link is up: the base change rebuilds the link, and a
    // rebuild that fails must not pass for CARP being off.
    bool carpEnabled = false;
    uint16_t virtualHostId = 0;
    std::string shared;
    if (baseChange && resetDnsServer && !GetCarpConfiguration(carpEnabled, virtualHostId, shared)) {
        RUVI_LOG_ERROR("Failed to get CARP configuration");
        return false;
    }
    if (baseChange) {
        const hal_error baseResult = ChangeComponent(
            RUVI_COMPONENT_TYPE_BASE, true, m_settings.selectTimeoutConfigureGeneral,
            [&](ruvi_client_model_config* config) -> hal_error {
                hal_error set = ruvi_client_base_config_set_host_name(config, hostName.c_str());
                if (set == HAL_ERROR_SUCCESS) {
                    set = ruvi_client_base_config_set_dns_domain_name(config, domain.c_str());
                }
                if (set == HAL_ERROR_SUCCESS) {
                    set = ruvi_client_base_config_set_address(config, address);
                    m_ownAddress = address;
                }
                if (set == HAL_ERROR_SUCCESS) {
                    set = ruvi_client_base_config_set_netmask(config, mask);
                }
                if (set == HAL_ERROR_SUCCESS) {
                    set = ruvi_client_base_config_set_primary_dns_server(config, server1);
                }
                if (set == HAL_ERROR_SUCCESS) {
                    set = ruvi_client_base_config_set_secondary_dns_server(config, server2);
                }
                if (set == HAL_ERROR_SUCCESS) {
                    set = ruvi_client_base_config_set_gateway(config, router);
                }
                return set;
            });
        if (baseResult == HAL_ERROR_SUCCESS) {
            // The daemon may have moved to the new address: the link starts afresh.
            RUVI_LOG_WARNING("Base configuration changed, re-initialize client-server connection");
            m_bInitialized = false;
            TeardownRuviEnvironment();
            InitializeRuviEnvironment();
            m_bInitialized = true;
        }
        if (resetDnsServer) {
            RUVI_LOG_WARNING("Base configuration changed, re-initialize DNS Server");
            // One stage of the reset: the server off, then on again.
            const auto resetStage = [&](bool enable, bool redundant, const char* stage) {
                return ChangeComponent(RUVI_COMPONENT_TYPE_DNS, true, m_settings.selectTimeoutLong,
                                       [enable, redundant, stage](ruvi_client_model_config* c) {
                                           hal_error set = ruvi_client_dns_config_set_enabled(c, enable);
                                           if (set != HAL_ERROR_SUCCESS) {
                                               RUVI_LOG_ERROR("Failed to reset the DNS Server, stage %s", stage);
                                               return set;
                                           }
                                           set = ruvi_client_dns_config_set_redundant(c, redundant);
                                           if (set != HAL_ERROR_SUCCESS) {
                                               RUVI_LOG_ERROR("Failed to reset the DNS Server, stage %s redundant",
                                                              stage);
                                           }
                                           return set;
                                       });
            };
            const hal_error disabled = resetStage(false, !carpEnabled, "disable");
            PerformRun(false);
            if (disabled != HAL_ERROR_SUCCESS) {
                return false;
            }
            const hal_error enabled = resetStage(true, carpEnabled, "enable");
            if (enabled != HAL_ERROR_SUCCESS) {
                RUVI_LOG_ERROR("Failed to reset DNS server");
            } else {
                RUVI_LOG_WARNING("Did reset DNS Server");
            }
            SignalMdnsResponderAt(m_settings.mdnsPidFile);
            if (enabled != HAL_ERROR_SUCCESS) {
                return false;
            }
        } else {
            PerformRun(false);
        }
        if (baseResult != HAL_ERROR_SUCCESS) {
            return false;
        }
    }
    if (CopyToStartup() != HAL_ERROR_SUCCESS) {
        return false;
    }
    NotifyAfterGeneralChange(type, hostName, ip, netmask, dns1, domain);
    return true;
}

void VelinRuvi::NotifyAfterGeneralChange(RuviDeviceType type, const std::string& hostName, const std::string& ip,
                                         const std::string& netmask, const std::string& dns1,
                                         const std::string& domain)
{
    OnNodeNameInformationChanged(hostName, dns1, domain, ip);
    std::string subnet;
    std::string mask;
    std::string parent;
    if (GetDnsConfiguration(subnet, mask, parent)) {
        OnDomainNameInformationChanged(type, hostName, domain, parent, GetVirtualIpAddress(ip), netmask);
    }
}

bool VelinRuvi::EnableControlSecurity()
{
    return SetControlSecurity(true);
}

bool VelinRuvi::DisableControlSecurity()
{
    return SetControlSecurity(false);
}

// The service logins follow OCA control security: closed while it is on.
bool VelinRuvi::SetControlSecurity(bool secure)
{
    if (!RequireEnvironment()) {
        return false;
    }
    const bool open = !secure;
    hal_error result = ChangeComponent(RUVI_COMPONENT_TYPE_UTILS, true, m_settings.selectTimeoutLong,
                                       [open](ruvi_client_model_config* config) {
                                           hal_error set = ruvi_client_utils_config_set_ssh_enabled(config, open);
                                           if (set == HAL_ERROR_SUCCESS) {
                                               set = ruvi_client_utils_config_set_telnet_enabled(config, open);
                                           }
                                           if (set == HAL_ERROR_SUCCESS) {
                                               set = ruvi_client_utils_config_set_tftp_enabled(config, open);
                                           }
                                           return set;
                                       });
    if (result == HAL_ERROR_SUCCESS) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_BASE, true, m_settings.selectTimeoutLong,
                                 [open](ruvi_client_model_config* config) {
                                     return ruvi_client_base_config_set_remote_access_enabled(config, open);
                                 });
    }
    return result == HAL_ERROR_SUCCESS;
}

bool VelinRuvi::ResetToDefault()
{
    return m_commands.Start({m_settings.resetToDefaultScript, "force", "reboot"});
}

bool VelinRuvi::ConfigureDiagnosticsView(bool enable, const std::string& userName, const std::string& digest)
{
    if (enable && !userName.empty() && !digest.empty()) {
        // The line format has no escaping: a colon or line break would forge another entry.
        if (HasLineBreakOrColon(userName) || HasLineBreakOrColon(digest)) {
            RUVI_LOG_ERROR("Refused a diagnostics user name or digest with a colon or line break");
            return false;
        }
        if (!IsRuviDiagnosticsDigest(digest)) {
            RUVI_LOG_ERROR("Refused a diagnostics digest that is not 32 hexadecimal digits");
            return false;
        }
        if (!WriteFileAtomically(m_settings.digestPasswordFile, userName + kDigestRealm + digest, kPasswordFileMode,
                                 m_settings.digestPasswordGroup, kVelinRuviSourcePath)) {
            return false;
        }
        return m_commands.Start({m_settings.webServerScript, "start"});
    }
    return m_commands.Start({m_settings.webServerScript, "stop"});
}

bool VelinRuvi::ConfigureFixedSettings()
{
    const ruvi_device* model = Model();
    const ruvi_base* base = model != nullptr ? ruvi_device_get_base(model) : nullptr;
    const ruvi_dhcp* dhcp = model != nullptr ? ruvi_device_get_dhcp(model) : nullptr;
    const ruvi_ptp* ptp = model != nullptr ? ruvi_device_get_ptp(model) : nullptr;
    const ruvi_dns* dns = model != nullptr ? ruvi_device_get_dns(model) : nullptr;
    const ruvi_carp* carp = model != nullptr ? ruvi_device_get_carp(model) : nullptr;
    const struct {
        const void* component;
        const char* name;
    } required[] = {{base, "BASE"}, {dhcp, "DHCP"}, {ptp, "PTP"}, {dns, "DNS"}, {carp, "CARP"}};
    for (const auto& component : required) {
        if (component.component == nullptr) {
            RUVI_LOG_ERROR("ConfigureFixedSettings: Unable to retrieve %s settings", component.name);
            return false;
        }
    }
    // Read before any change: each change rebuilds nothing but may refresh the mirror.
    const bool remoteAccess = ruvi_base_is_remote_access_enabled(base) != 0;
    const uint16_t dhcpPort = ruvi_dhcp_get_local_port(dhcp);
    const uint16_t dhcpMode = static_cast<uint16_t>(ruvi_dhcp_get_redundancy_mode(dhcp));
    const bool ptpEnabled = ruvi_ptp_is_enabled(ptp) != 0;
    const bool delayRequests = ruvi_ptp_is_unicast_delay_requests_enabled(ptp) != 0;
    const bool dnsEnabled = ruvi_dns_is_enabled(dns) != 0;
    const std::string subdomainRoot = ruvi_dns_get_subdomain_root(dns);
    const uint8_t advertisementBase = ruvi_carp_get_advertisement_base(carp);
    const uint8_t advertisementSkew = ruvi_carp_get_advertisement_skew(carp);
    const uint16_t carpMode = CarpRedundancyMode(carp);
    m_dnsParentAddress = ruvi_dns_get_parent_address(dns);
    m_bActive = !(ruvi_dns_is_redundant(dns) && ruvi_dns_get_dnsextd_status(dns) != RUVI_DAEMON_STATUS_RUNNING);

    hal_error result = HAL_ERROR_SUCCESS;
    const timeval& timeout = m_settings.selectTimeoutLong;
    if (!remoteAccess) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_BASE, true, timeout, [](ruvi_client_model_config* config) -> hal_error {
            return ruvi_client_base_config_set_remote_access_enabled(config, true);
        });
    }
    if (result == HAL_ERROR_SUCCESS && (dhcpMode != carpMode || dhcpPort != kDhcpServerPort)) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_DHCP, true, timeout, [carpMode](ruvi_client_model_config* config) {
            hal_error set = ruvi_client_dhcp_config_set_local_port(config, kDhcpServerPort);
            if (set == HAL_ERROR_SUCCESS) {
                set = ruvi_client_dhcp_config_set_redundancy_mode(config, carpMode);
                if (set != HAL_ERROR_SUCCESS) {
                    RUVI_LOG_ERROR("Failed to set DHCP redundancy mode in config");
                }
            }
            return set;
        });
    }
    if (result == HAL_ERROR_SUCCESS && (!dnsEnabled || subdomainRoot != kSubdomainRoot)) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_DNS, true, timeout, [](ruvi_client_model_config* config) -> hal_error {
            hal_error set = ruvi_client_dns_config_set_subdomain_root(config, kSubdomainRoot);
            if (set == HAL_ERROR_SUCCESS) {
                set = ruvi_client_dns_config_set_enabled(config, true);
            }
            return set;
        });
    }
    if (result == HAL_ERROR_SUCCESS && (!ptpEnabled || !delayRequests)) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_PTP, true, timeout, [](ruvi_client_model_config* config) -> hal_error {
            hal_error set = ruvi_client_ptp_config_set_enabled(config, true);
            if (set == HAL_ERROR_SUCCESS) {
                set = ruvi_client_ptp_config_set_unicast_delay_requests_enabled(config, true);
            }
            if (set == HAL_ERROR_SUCCESS) {
                set = ruvi_client_ptp_config_set_ext_word_clock_enabled(config, false);
            }
            return set;
        });
    }
    if (result == HAL_ERROR_SUCCESS &&
        (advertisementBase != kCarpAdvertisementBase || advertisementSkew != kCarpAdvertisementSkew)) {
        result = ChangeComponent(RUVI_COMPONENT_TYPE_CARP, true, timeout, [](ruvi_client_model_config* config) -> hal_error {
            hal_error set = ruvi_client_carp_config_set_advertisement_base(config, kCarpAdvertisementBase);
            if (set == HAL_ERROR_SUCCESS) {
                set = ruvi_client_carp_config_set_advertisement_skew(config, kCarpAdvertisementSkew);
            }
            return set;
        });
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = CopyToStartup();
    }
    if (result != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Failed to configured fixed settings!!");
        return false;
    }
    return true;
}
