/*
 * Reads and changes the IPv4 configuration of a Linux host's network interfaces. Queries gather
 * their data afresh on each call from getifaddrs, an ioctl, a netlink route dump, the resolver
 * file and the sysfs speed file, and nothing is cached between calls. A change runs in a fixed
 * order: the request is validated and turned into the text of an ifcfg file, the file is replaced
 * by a rename, and then the restart command makes the network service pick it up. Paths, command
 * and time limit come from a settings object copied at construction, so the process-wide defaults
 * have to be set before an instance is created.
 */
#include "LinuxOcp1Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "HostCommand.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceUtilities.h"
#include "Ocp1HostInterfaceOSLinux.h"

namespace {

constexpr const char* kSourcePath = "./Network/LinuxOcp1Network";
constexpr size_t kLineBufferSize = 2048;
constexpr size_t kNetlinkBufferSize = 8192;
// The size of nlmsghdr: 4 + 2 + 2 + 4 + 4 bytes. A shorter remainder of a batch cannot hold
// another message.
constexpr uint32_t kNetlinkHeaderSize = 16;
constexpr uint32_t kNetlinkReceiveTimeoutMs = 2000;
// The kernel's speed file counts in megabits per second, while callers get bits per second.
constexpr uint64_t kBitsPerMegabit = 1000000;
constexpr uint8_t kMaxPrefixLength = 32;
// mkostemp creates its file readable by the owner only; this mode lets other users read the
// finished file.
constexpr mode_t kInterfaceFileMode = 0644;

// A macro rather than a function, so that __LINE__ gives the line of the log call itself.
#define NETWORK_LOG(level, prefix, ...) \
    OcfHostInterface::GetLogger()->LogMessage((level), (prefix), kSourcePath, __LINE__, __VA_ARGS__)
#define NETWORK_ERROR(...) NETWORK_LOG(IOcfLog::kLevelError, IOcfLog::kPrefixError, __VA_ARGS__)
#define NETWORK_WARNING(...) NETWORK_LOG(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __VA_ARGS__)
#define NETWORK_INFO(...) NETWORK_LOG(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __VA_ARGS__)

// Guards g_defaultSettings, whose strings and vector must not be copied by one thread while
// another assigns them.
std::mutex g_defaultSettingsMutex;
LinuxOcp1Network::Settings g_defaultSettings;

// Owns the list from getifaddrs.
class InterfaceAddressList
{
public:
    InterfaceAddressList() = default;
    InterfaceAddressList(const InterfaceAddressList&) = delete;
    InterfaceAddressList& operator=(const InterfaceAddressList&) = delete;
    ~InterfaceAddressList()
    {
        if (m_list != nullptr) {
            freeifaddrs(m_list);
        }
    }

    // Call this once per object: a second list would overwrite the pointer to the first, which
    // could then no longer be freed.
    bool Read() { return getifaddrs(&m_list) == 0; }
    // Null when the list is empty or was not read. The entries live only as long as this object.
    const ifaddrs* First() const { return m_list; }

private:
    ifaddrs* m_list = nullptr;
};

// Owns a descriptor and closes it on every way out of a scope. A negative value, as returned by a
// failed open or socket call, is held but never closed.
class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }

    int Get() const { return m_descriptor; }
    bool Valid() const { return m_descriptor >= 0; }
    // Hands on the result of close, because a write error may show up only there. The member is
    // reset to -1 so that the destructor does not close the number again after the system has
    // given it to another file.
    int Close()
    {
        int result = 0;
        if (m_descriptor >= 0) {
            result = close(m_descriptor);
            m_descriptor = -1;
        }
        return result;
    }

private:
    int m_descriptor;
};

// Index 0 is never a real interface. On failure name keeps its former value.
bool InterfaceNameOf(uint32_t interfaceIndex, std::string& name)
{
    char buffer[IF_NAMESIZE] = {};
    if (interfaceIndex == 0 || if_indextoname(interfaceIndex, buffer) == nullptr) {
        return false;
    }
    name = buffer;
    return true;
}

uint8_t CountLeadingOneBits(uint32_t hostOrderMask)
{
    uint8_t count = 0;
    while (count < kMaxPrefixLength && (hostOrderMask & (0x80000000u >> count)) != 0) {
        ++count;
    }
    return count;
}

bool IsDottedQuad(const std::string& text)
{
    in_addr address{};
    // A NUL would hide what follows it from the parser but not from the file.
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Needs room for kMacAddressLength bytes at mac, which is written only on success.
bool ReadHardwareAddress(const std::string& name, uint8_t* mac)
{
    // The socket is merely a handle for the ioctl; nothing is sent through it.
    FileDescriptor socketDescriptor(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // A name of IF_NAMESIZE characters would leave no place for the terminating NUL, which the
    // zeroed request supplies for shorter ones.
    if (!socketDescriptor.Valid() || name.size() >= IF_NAMESIZE) {
        return false;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    if (ioctl(socketDescriptor.Get(), SIOCGIFHWADDR, &request) != 0) {
        return false;
    }
    std::memcpy(mac, request.ifr_hwaddr.sa_data, IOcp1Network::kMacAddressLength);
    return true;
}

// The first word of text: "a.example b.example" gives "a.example".
std::string FirstWord(const std::string& text)
{
    // A text that starts with a blank gives an empty word, so callers trim it first.
    size_t end = text.find_first_of(" \t");
    return end == std::string::npos ? text : text.substr(0, end);
}

// Scans one batch of netlink messages for the first IPv4 default route of the
// main table. Returns false on a malformed or error message; sets done when
// the dump ended.
bool ScanRouteMessages(const uint8_t* buffer, size_t received, bool& found, in_addr& gateway, bool& done)
{
    // found and gateway carry over from batch to batch, because a route dump may arrive in
    // several; done tells the caller to stop receiving.
    size_t offset = 0;
    while (offset + kNetlinkHeaderSize <= received) {
        nlmsghdr header;
        // Copied out rather than cast, as the byte buffer promises no alignment for the structure.
        std::memcpy(&header, buffer + offset, sizeof header);
        // The length includes the header. A smaller one, zero above all, would keep the loop from
        // advancing, and a larger one would lead past the received bytes.
        if (header.nlmsg_len < kNetlinkHeaderSize || header.nlmsg_len > received - offset) {
            return false;
        }
        if (header.nlmsg_type == NLMSG_ERROR) {
            return false;
        }
        if (header.nlmsg_type == NLMSG_DONE) {
            done = true;
            return true;
        }
        size_t payloadOffset = offset + NLMSG_HDRLEN;
        size_t messageEnd = offset + header.nlmsg_len;
        // Once a default route is found, later ones are skipped, but the messages are still walked
        // to reach the end marker.
        if (header.nlmsg_type == RTM_NEWROUTE && !found && payloadOffset + sizeof(rtmsg) <= messageEnd) {
            rtmsg route;
            std::memcpy(&route, buffer + payloadOffset, sizeof route);
            // A destination length of 0 bits matches every address, which is what makes a route
            // the default one. The family is checked here because the request does not restrict
            // it.
            if (route.rtm_family == AF_INET && route.rtm_table == RT_TABLE_MAIN && route.rtm_dst_len == 0) {
                bool defaultDestination = true;
                bool hasGateway = false;
                in_addr routeGateway{};
                size_t attributeOffset = payloadOffset + NLMSG_ALIGN(sizeof(rtmsg));
                while (attributeOffset + sizeof(rtattr) <= messageEnd) {
                    rtattr attribute;
                    std::memcpy(&attribute, buffer + attributeOffset, sizeof attribute);
                    // The attribute length includes its own 4-byte header, so the same two limits
                    // apply as for a message: at least the header, at most what is left of the
                    // message.
                    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > messageEnd - attributeOffset) {
                        return false;
                    }
                    const uint8_t* data = buffer + attributeOffset + RTA_LENGTH(0);
                    // An IPv4 gateway attribute has length 8: 4 bytes of header and 4 of address,
                    // so dataLength is 4.
                    size_t dataLength = attribute.rta_len - RTA_LENGTH(0);
                    if (attribute.rta_type == RTA_DST && dataLength == sizeof(in_addr)) {
                        in_addr destination;
                        std::memcpy(&destination, data, sizeof destination);
                        defaultDestination = destination.s_addr == 0;
                    } else if (attribute.rta_type == RTA_GATEWAY && dataLength == sizeof(in_addr)) {
                        std::memcpy(&routeGateway, data, sizeof routeGateway);
                        hasGateway = true;
                    }
                    // Attributes start on 4-byte boundaries: one of length 5 is followed by 3
                    // bytes of padding, and the next begins 8 bytes on.
                    attributeOffset += RTA_ALIGN(attribute.rta_len);
                }
                if (defaultDestination) {
                    found = true;
                    // A default route may lead straight out of an interface without a gateway. It
                    // still counts as found, and gateway stays as the caller set it.
                    if (hasGateway) {
                        gateway = routeGateway;
                    }
                }
            }
        }
        // Without the multi flag the message is the whole answer, and no end marker will follow;
        // waiting for one would run into the receive timeout.
        if ((header.nlmsg_flags & NLM_F_MULTI) == 0) {
            done = true;
            return true;
        }
        // Rounding up may carry offset past received. The loop condition then ends the scan before
        // received - offset is computed, which would wrap.
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    // The batch is used up without an end marker: done stays false and the caller receives the
    // next one.
    return true;
}

}  // namespace

// Affects only objects constructed afterwards; existing ones keep the copy they took.
void LinuxOcp1Network::SetDefaultSettings(const Settings& settings)
{
    std::lock_guard<std::mutex> lock(g_defaultSettingsMutex);
    g_defaultSettings = settings;
}

LinuxOcp1Network::Settings LinuxOcp1Network::GetDefaultSettings()
{
    std::lock_guard<std::mutex> lock(g_defaultSettingsMutex);
    return g_defaultSettings;
}

// The copy is taken once, under the lock inside GetDefaultSettings, so the methods can read
// m_settings without that lock.
LinuxOcp1Network::LinuxOcp1Network() : m_settings(GetDefaultSettings()) {}

LinuxOcp1Network::LinuxOcp1Network(const Settings& settings) : m_settings(settings) {}

bool LinuxOcp1Network::Initialize()
{
    return true;
}

void LinuxOcp1Network::Terminate() {}

bool LinuxOcp1Network::GetMACAddress(uint32_t interfaceIndex, uint8_t* buffer, uint8_t length) const
{
    // The copy below has a fixed size, so a shorter buffer is refused rather than filled in part.
    if (buffer == nullptr || length < kMacAddressLength) {
        return false;
    }
    IpAdapterInfo info;
    // An interface whose hardware address could not be read has none to give:
    // zeros would pass for a real address.
    if (!GetAdapter(interfaceIndex, info) || !info.hasMacAddress) {
        return false;
    }
    std::memcpy(buffer, info.macAddress, kMacAddressLength);
    return true;
}

// A name that is missing from the list counts as not loopback; only a list that cannot be read
// gives true without a match.
bool LinuxOcp1Network::IsLoopback(const std::string& name)
{
    InterfaceAddressList list;
    if (!list.Read()) {
        // Unknown is not loopback-free: refused.
        return true;
    }
    for (const ifaddrs* entry = list.First(); entry != nullptr; entry = entry->ifa_next) {
        if (name == entry->ifa_name && (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            return true;
        }
    }
    return false;
}

// Lists the interfaces that have an IPv4 address and are not loopback, in the order of the
// system's list. With room for 2 and the entries eth0, eth0, eth1, eth2, the result is 2, and eth2
// is only logged.
uint32_t LinuxOcp1Network::GetAvailableInterfaceIndexes(uint32_t* indexes, uint32_t maxCount)
{
    InterfaceAddressList list;
    if (!list.Read()) {
        NETWORK_ERROR("Error retrieving Adapters info, errorcode=%d", errno);
        return 0;
    }
    uint32_t count = 0;
    // Interfaces with several addresses appear once per address in the list,
    // but each interface is one entry for the caller.
    std::set<uint32_t> seen;
    // Interfaces already reported as not fitting, so that one with several addresses is warned
    // about once.
    std::set<uint32_t> refused;
    for (const ifaddrs* entry = list.First(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        uint32_t index = if_nametoindex(entry->ifa_name);
        if (index == 0) {
            NETWORK_WARNING("Unable to get adapter index for %s (error=%d)", entry->ifa_name, errno);
            continue;
        }
        if (seen.count(index) != 0) {
            continue;
        }
        // A null array is treated like a full one: nothing is written and the result is 0. The
        // loop goes on so that each interface left out gets its warning.
        if (indexes == nullptr || count >= maxCount) {
            if (refused.insert(index).second) {
                NETWORK_WARNING("Failed to add network interface %s (idx %u) because passed buffer is full",
                                entry->ifa_name, index);
            }
            continue;
        }
        seen.insert(index);
        indexes[count] = index;
        ++count;
        NETWORK_INFO("Added network interface %s, index %u (current count = %u)", entry->ifa_name, index, count);
    }
    return count;
}

// DNS server, domain and gateway describe the whole host, whatever the index; address, prefix,
// link state and speed belong to the interface. A false result may leave some outputs already
// changed, so callers should use none of them.
bool LinuxOcp1Network::GetNetworkConfiguration(uint32_t interfaceIndex, IPParametersType& ipType,
                                               std::string& ipAddress, uint8_t& prefixLength, std::string& gateway,
                                               std::string& dnsServer, std::string& domainName, uint64_t& linkSpeed,
                                               bool& linkUp) const
{
    std::string name;
    if (!InterfaceNameOf(interfaceIndex, name)) {
        return false;
    }
    // Must be cleared first: ReadResolverConfiguration fills only strings that are empty, and old
    // contents would pass for a fresh result.
    dnsServer.clear();
    domainName.clear();
    // The return value is not needed: a file that cannot be opened leaves both strings empty,
    // which the next test catches.
    ReadResolverConfiguration(dnsServer, domainName);
    if (dnsServer.empty() || domainName.empty()) {
        NETWORK_ERROR("Failed to read basic network configuration. domain name %s, dnsserver %s",
                      domainName.c_str(), dnsServer.c_str());
        return false;
    }
    gateway.clear();
    // A host without a default route is no failure: the call succeeds and gateway stays empty.
    if (!ReadDefaultGateway(gateway)) {
        return false;
    }
    IpAdapterInfo info;
    bool gathered = GetAdapter(interfaceIndex, info);
    if (!gathered) {
        NETWORK_ERROR("Failed to get adapter info for index %d", static_cast<int>(interfaceIndex));
    }
    ipAddress = info.ipAddress;
    prefixLength = info.prefixLength;
    ipType = info.ipType;
    linkUp = info.linkUp;
    linkSpeed = 0;
    if (!gathered) {
        return false;
    }
    linkSpeed = ReadLinkSpeed(info.name);
    return true;
}

// Used by both the check and the change, so that a request which passes the check is judged by the
// same rules when it is applied. It writes no file; name and content are meaningful only when it
// returns true.
bool LinuxOcp1Network::ComposeInterfaceFile(uint32_t interfaceIndex, IPParametersType ipType,
                                            const std::string& ipAddress, uint8_t prefixLength,
                                            const std::string& gateway, const std::string& dnsServer,
                                            std::string& name, std::string& content)
{
    if (!InterfaceNameOf(interfaceIndex, name)) {
        NETWORK_WARNING("Failed to find interfacename for interfaceIndex %d", static_cast<int>(interfaceIndex));
        return false;
    }
    // Loopback carries the routing daemon and the local services: no
    // controller request may rewrite it and restart networking.
    if (IsLoopback(name)) {
        NETWORK_WARNING("Refused the configuration of loopback interface %s", name.c_str());
        return false;
    }
    // The name comes from the kernel by index, not from the request.
    content = "DEVICE=" + name + "\n";
    // With DHCP the address, prefix, gateway and DNS arguments are neither checked nor written.
    if (ipType == IPParametersType::DHCP) {
        content += "BOOTPROTO=dhcp\nONBOOT=yes\n";
    } else if (ipType == IPParametersType::Static) {
        // Filled by the second test of the chain below, which runs only if the address passed.
        // When no field is refused, all tests have run and the mask is set.
        std::string netmask;
        // A static configuration without an address would take the device
        // off the network; a prefix above 32 has no mask. The texts come from
        // a controller, so the message names the field rather than quoting it.
        const char* refused = !IsDottedQuad(ipAddress)                          ? "address"
                              : !PrefixLengthToNetmask(prefixLength, netmask)  ? "prefix length"
                              : !dnsServer.empty() && !IsDottedQuad(dnsServer) ? "DNS server"
                              : !gateway.empty() && !IsDottedQuad(gateway)     ? "gateway"
                                                                               : nullptr;
        if (refused != nullptr) {
            NETWORK_WARNING("Refused the static configuration of %s: invalid %s", name.c_str(), refused);
            return false;
        }
        content += "BOOTPROTO=none\nONBOOT=yes\nIPADDR=" + ipAddress + "\nNETMASK=" + netmask + "\nDNS1=" + dnsServer +
                   "\nGATEWAY=" + gateway + "\n";
    } else {
        return false;
    }
    return true;
}

// A dry run of SetNetworkConfiguration: it applies the same validation but leaves the file and the
// network service alone.
bool LinuxOcp1Network::CheckNetworkConfiguration(uint32_t interfaceIndex, IPParametersType ipType,
                                                 const std::string& ipAddress, uint8_t prefixLength,
                                                 const std::string& gateway, const std::string& dnsServer,
                                                 const std::string& /*domainName*/) const
{
    std::string name;
    std::string content;
    return ComposeInterfaceFile(interfaceIndex, ipType, ipAddress, prefixLength, gateway, dnsServer, name, content);
}

// True means that the file was replaced and the restart command succeeded. After a failed restart
// the new file stays in place, so false does not imply that the old settings are still stored.
bool LinuxOcp1Network::SetNetworkConfiguration(uint32_t interfaceIndex, IPParametersType ipType,
                                               const std::string& ipAddress, uint8_t prefixLength,
                                               const std::string& gateway, const std::string& dnsServer,
                                               const std::string& /*domainName*/)
{
    std::string name;
    std::string content;
    if (!ComposeInterfaceFile(interfaceIndex, ipType, ipAddress, prefixLength, gateway, dnsServer, name, content) ||
        !WriteInterfaceFile(name, content)) {
        return false;
    }
    return RunRestartCommand();
}

bool LinuxOcp1Network::BeginPassiveComponentUpdate(const std::string&, uint16_t, const std::string&) const
{
    return false;
}

// On failure both counters keep the caller's values.
bool LinuxOcp1Network::GetNetworkStatistics(uint32_t interfaceIndex, uint32_t& transmitErrors,
                                            uint32_t& receiveErrors)
{
    IpAdapterInfo info;
    if (!GetAdapter(interfaceIndex, info)) {
        return false;
    }
    transmitErrors = info.transmitErrors;
    receiveErrors = info.receiveErrors;
    return true;
}

bool LinuxOcp1Network::ClearNetworkStatistics(uint32_t)
{
    return false;
}

// The reverse of CountLeadingOneBits. Prefix 20 shifts the ones left by 12, giving 0xFFFFF000 and
// so 255.255.240.0.
bool LinuxOcp1Network::PrefixLengthToNetmask(uint8_t prefixLength, std::string& netmask)
{
    if (prefixLength > kMaxPrefixLength) {
        return false;
    }
    // Shifting a 32-bit value by 32 is undefined, so 0 is its own case.
    uint32_t mask = prefixLength == 0 ? 0 : 0xFFFFFFFFu << (kMaxPrefixLength - prefixLength);
    char text[INET_ADDRSTRLEN];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (mask >> 24) & 0xFFu, (mask >> 16) & 0xFFu, (mask >> 8) & 0xFFu,
                  mask & 0xFFu);
    netmask = text;
    return true;
}

// The system lists one interface in several entries, one per address and family, and this merges
// those bearing its name: the IPv4 entry gives address and prefix, the packet entry hardware
// address and error counters. With several IPv4 addresses, the last one listed remains.
bool LinuxOcp1Network::GetAdapter(uint32_t interfaceIndex, IpAdapterInfo& info) const
{
    // Starts from a fresh record, so nothing from an earlier query survives in the caller's
    // object.
    info = IpAdapterInfo();
    if (!InterfaceNameOf(interfaceIndex, info.name)) {
        return false;
    }
    InterfaceAddressList list;
    if (!list.Read()) {
        NETWORK_ERROR("Error retrieving Adapters info, errorcode=%d", errno);
        return false;
    }
    // An address that cannot be converted makes the result false, but the loop still collects the
    // rest.
    bool result = true;
    for (const ifaddrs* entry = list.First(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || info.name != entry->ifa_name) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            info.linkUp = (entry->ifa_flags & IFF_UP) != 0;
            sockaddr_in address;
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
                NETWORK_ERROR("Unable to convert IP address to string");
                result = false;
            } else {
                info.ipAddress = text;
            }
            info.prefixLength = 0;
            // An entry may come without a netmask; the prefix length then stays 0.
            if (entry->ifa_netmask != nullptr) {
                sockaddr_in mask;
                std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
                info.prefixLength = CountLeadingOneBits(ntohl(mask.sin_addr.s_addr));
            }
        } else if (entry->ifa_addr->sa_family == AF_PACKET) {
            info.hasMacAddress = ReadHardwareAddress(info.name, info.macAddress);
            // For packet entries, ifa_data points to the link statistics; for other families it
            // has no such meaning, so the copy belongs in this branch only.
            if (entry->ifa_data != nullptr) {
                rtnl_link_stats statistics;
                std::memcpy(&statistics, entry->ifa_data, sizeof statistics);
                info.receiveErrors = statistics.rx_errors;
                info.transmitErrors = statistics.tx_errors;
            }
        }
    }
    return result;
}

// The first entry of a kind wins: "search a.example b.example" gives the domain a.example, and of
// two nameserver lines the first is taken. True says only that the file could be opened, not that
// either value was found.
bool LinuxOcp1Network::ReadResolverConfiguration(std::string& dnsServer, std::string& domainName) const
{
    // The "e" closes the file in any program started meanwhile.
    FILE* file = std::fopen(m_settings.resolvConfPath.c_str(), "re");
    if (file == nullptr) {
        NETWORK_ERROR("Unable to open %s", m_settings.resolvConfPath.c_str());
        return false;
    }
    char buffer[kLineBufferSize];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        std::string line(buffer);
        Trim(line);
        size_t blank = line.find_first_of(" \t");
        // Empty lines and bare keywords carry no value.
        if (blank == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, blank);
        std::string value = line.substr(blank + 1);
        Trim(key);
        Trim(value);
        if ((key == "domain" || key == "search") && domainName.empty()) {
            domainName = FirstWord(value);
        } else if (key == "nameserver" && dnsServer.empty()) {
            dnsServer = FirstWord(value);
        }
    }
    if (std::fclose(file) != 0) {
        NETWORK_WARNING("Closing %s failed, errorcode=%d", m_settings.resolvConfPath.c_str(), errno);
    }
    return true;
}

// Asks the kernel for a dump of its routes and receives batches until ScanRouteMessages reports
// the end. gateway is written only when a default route with an address was found, so the caller
// empties it beforehand.
bool LinuxOcp1Network::ReadDefaultGateway(std::string& gateway) const
{
    FileDescriptor socketDescriptor(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socketDescriptor.Valid()) {
        NETWORK_ERROR("Failed to create socket for gateway retrieval");
        return false;
    }
    // A kernel that never answers must not hold the main loop.
    timeval timeout{};
    timeout.tv_sec = kNetlinkReceiveTimeoutMs / 1000;
    // The microseconds field must stay below one million, hence the split: 2000 ms become 2 s and
    // 0 µs.
    timeout.tv_usec = (kNetlinkReceiveTimeoutMs % 1000) * 1000;
    // The limit holds for each recv, not for the whole dump. When it expires, recv fails and the
    // method returns false.
    setsockopt(socketDescriptor.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // The zeroed rtmsg behind the header names no address family, so routes of other families may
    // come back too; the scan filters them.
    uint8_t request[NLMSG_SPACE(sizeof(rtmsg))] = {};
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    header.nlmsg_type = RTM_GETROUTE;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = 0;
    header.nlmsg_pid = static_cast<uint32_t>(getpid());
    std::memcpy(request, &header, sizeof header);
    // Port id 0, left by the zeroing, addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(socketDescriptor.Get(), request, header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
        NETWORK_ERROR("Failed to send netlink request");
        return false;
    }

    std::vector<uint8_t> buffer(kNetlinkBufferSize);
    bool found = false;
    bool done = false;
    // Zero stands for no gateway, both when no default route exists and when it has none.
    in_addr address{};
    while (!done) {
        // With MSG_TRUNC the kernel tells the whole length of a batch that
        // did not fit, which would otherwise be cut off unnoticed.
        ssize_t received = recv(socketDescriptor.Get(), buffer.data(), buffer.size(), MSG_TRUNC);
        if (received < 0) {
            // A signal merely interrupted the wait, so the receive is repeated.
            if (errno == EINTR) {
                continue;
            }
            NETWORK_ERROR("Unable to read netlink response");
            return false;
        }
        // The sign was tested above, so the casts cannot turn an error into a huge length. A
        // length above the buffer size means a truncated batch, whose missing part could hold the
        // route.
        if (static_cast<size_t>(received) < kNetlinkHeaderSize || static_cast<size_t>(received) > buffer.size() ||
            !ScanRouteMessages(buffer.data(), static_cast<size_t>(received), found, address, done)) {
            NETWORK_ERROR("Received netlink response incorrect");
            return false;
        }
    }
    if (found && address.s_addr != 0) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
            NETWORK_WARNING("Unable to convert gateway address to string (errno = %d)", errno);
            return false;
        }
        gateway = text;
    }
    return true;
}

// Gives bits per second: a file holding 1000 yields 1000000000. Zero stands for an unknown speed.
uint64_t LinuxOcp1Network::ReadLinkSpeed(const std::string& interfaceName) const
{
    std::string text;
    GetAdapterInfo(interfaceName, (m_settings.sysClassNetDirectory + "/%s/speed").c_str(), text);
    Trim(text);
    // strtoll sets errno on overflow but does not reset it on success, so an old value could be
    // mistaken for a range error.
    errno = 0;
    // Text without a leading number, including an empty one, converts to 0 and is reported as
    // unknown.
    long long megabits = std::strtoll(text.c_str(), nullptr, 10);
    // Drivers that do not know the speed write -1; the product would wrap.
    if (megabits <= 0 || errno == ERANGE ||
        static_cast<unsigned long long>(megabits) > UINT64_MAX / kBitsPerMegabit) {
        return 0;
    }
    return static_cast<uint64_t>(megabits) * kBitsPerMegabit;
}

bool LinuxOcp1Network::WriteInterfaceFile(const std::string& interfaceName, const std::string& content) const
{
    std::string path = m_settings.ifcfgDirectory + "/ifcfg-" + interfaceName;
    std::string temporaryPath = path + ".XXXXXX";
    // mkostemp replaces the X characters in place and needs a writable, terminated buffer.
    // Afterwards it holds the real temporary name, which the rename and the unlink use.
    std::vector<char> pathBuffer(temporaryPath.begin(), temporaryPath.end());
    pathBuffer.push_back('\0');
    // Written beside the old file and renamed over it: the network scripts
    // see either the old settings or the new ones, never half of them.
    FileDescriptor file(mkostemp(pathBuffer.data(), O_CLOEXEC));
    if (!file.Valid()) {
        NETWORK_ERROR("Could not write %s, errorcode=%d", path.c_str(), errno);
        return false;
    }
    bool written = fchmod(file.Get(), kInterfaceFileMode) == 0;
    size_t offset = 0;
    // A write may take only part of the data: if 100 of 120 bytes are accepted, the next round
    // sends the remaining 20 from offset 100.
    while (written && offset < content.size()) {
        ssize_t count = write(file.Get(), content.data() + offset, content.size() - offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 is a failure too; otherwise the loop could repeat forever without progress.
        written = count > 0;
        if (written) {
            offset += static_cast<size_t>(count);
        }
    }
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // an empty or partial file.
    written = written && fsync(file.Get()) == 0;
    // Close stands first in the expression so that it runs even after an earlier failure.
    written = file.Close() == 0 && written;
    written = written && rename(pathBuffer.data(), path.c_str()) == 0;
    if (!written) {
        NETWORK_ERROR("Could not write %s, errorcode=%d", path.c_str(), errno);
        // Removes the temporary file, so that failed attempts do not pile up in the directory. The
        // old interface file is untouched.
        unlink(pathBuffer.data());
        return false;
    }
    // Syncing the directory makes the rename itself last through a power cut. A failure here is
    // not reported, as the new file is already in place.
    FileDescriptor directory(open(m_settings.ifcfgDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Valid()) {
        fsync(directory.Get());
    }
    return true;
}

bool LinuxOcp1Network::RunRestartCommand() const
{
    // The first element is read next, so an empty command has to be refused here.
    if (m_settings.restartCommand.empty()) {
        NETWORK_ERROR("No command to restart the network service");
        return false;
    }
    const char* program = m_settings.restartCommand[0].c_str();
    // The restart may take longer than the watchdog allows the main loop: it
    // runs as every awaited host command does, with the watchdog fed and
    // whatever it started killed with it at its limit.
    const HostCommandResult result = RunHostCommand(m_settings.restartCommand, 0, m_settings.restartTimeoutMs);
    if (!result.started) {
        NETWORK_ERROR("Could not run %s", program);
        return false;
    }
    if (result.timedOut) {
        NETWORK_ERROR("%s did not finish within %u ms", program, m_settings.restartTimeoutMs);
        return false;
    }
    // Finishing in time is not enough: a restart that ended unsuccessfully also makes
    // SetNetworkConfiguration return false.
    if (!result.Succeeded()) {
        NETWORK_ERROR("%s failed, status %d", program, result.waitStatus);
        return false;
    }
    return true;
}
