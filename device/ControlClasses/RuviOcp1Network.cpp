#include "RuviOcp1Network.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "IOcfLog.h"
#include "IVelinRuvi.h"
#include "OcfHostInterface.h"
#include "VelinHostInterface.h"

namespace {

constexpr const char* kSourceTag = "RuviOcp1Network";

std::string& LocalPortRangeSettingPath()
{
    static std::string path = RuviOcp1Network::kLocalPortRangeSetting;
    return path;
}

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

// The base keeps no reference to the records once constructed.
std::vector<std::string>& EmptyTxtRecords()
{
    thread_local std::vector<std::string> records;
    records.clear();
    return records;
}

}  // namespace

RuviOcp1Network::RuviOcp1Network(uint32_t objectNumber, bool lockable, const SystemInterfaceList& interfaces,
                                 const OcaList<VelinDeviceType>& deviceTypes)
    : RuviOcp1Network(objectNumber, lockable, interfaces, deviceTypes, kInsecurePort, kSecurePort)
{
}

RuviOcp1Network::RuviOcp1Network(uint32_t objectNumber, bool lockable, const SystemInterfaceList& interfaces,
                                 const OcaList<VelinDeviceType>& deviceTypes, uint16_t insecurePort,
                                 uint16_t securePort)
    : VelinOcp1Network(objectNumber, lockable, interfaces, EmptyTxtRecords(), true, deviceTypes, insecurePort,
                       securePort)
{
}

RuviOcp1Network::~RuviOcp1Network() = default;

void RuviOcp1Network::SetLocalPortRangeSettingPath(const std::string& path)
{
    LocalPortRangeSettingPath() = path.empty() ? std::string(kLocalPortRangeSetting) : path;
}

// Written as sysctl -w would write it, without a command between: the values
// are fixed, and no shell or program search is involved.
bool RuviOcp1Network::SetLocalPortRange(uint16_t first, uint16_t last)
{
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%u\t%u\n", static_cast<unsigned>(first),
                                     static_cast<unsigned>(last));
    const int fd = open(LocalPortRangeSettingPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    ssize_t written = 0;
    do {
        written = write(fd, text, static_cast<size_t>(length));
    } while (written < 0 && errno == EINTR);
    const bool closed = close(fd) == 0;
    return written == length && closed;
}

bool RuviOcp1Network::Initialize(uint16_t maxConnections, uint16_t maxCommands, uint16_t maxNotifications,
                                 uint32_t bufferSize)
{
    if (!VelinOcp1Network::Initialize(maxConnections, maxCommands, maxNotifications, bufferSize)) {
        return false;
    }
    if (!SetLocalPortRange(kLocalPortRangeFirst, kLocalPortRangeLast)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Dynamic port range could not be updated");
        return false;
    }
    return true;
}

OcaStatus RuviOcp1Network::GetSystemInterfacesValue(SystemInterfaces& interfaces) const
{
    SystemInterfaces own;
    Ocp1Network::GetSystemInterfacesValue(own);
    IVelinRuvi* ruvi = VelinHostInterface::GetInstance()->GetRuviObject();
    if (ruvi == nullptr) {
        // Without the routing link there is no CARP to apply: the host's own
        // interfaces are the answer, not an empty list.
        interfaces = own;
        return OCASTATUS_OK;
    }
    RuviDeviceType type{};
    std::string hostName, ip, netmask, gateway, dns1, dns2, domain;
    bool carpEnabled = false;
    uint16_t virtualHostId = 0;
    std::string sharedAddress;
    // Without a link to the routing daemon the CARP role is unknown: the
    // host's own addresses could be the wrong ones, so the answer is a failure.
    if (!ruvi->GetGeneralConfiguration(type, hostName, ip, netmask, gateway, dns1, dns2, domain) ||
        !ruvi->GetCarpConfiguration(carpEnabled, virtualHostId, sharedAddress)) {
        // Controllers may keep asking while the daemon is away.
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to retreive IP");
        return OCASTATUS_DEVICE_ERROR;
    }
    if (!carpEnabled) {
        interfaces = own;
        return OCASTATUS_OK;
    }
    for (uint32_t index = 0; index < own.GetCount(); ++index) {
        const std::unique_ptr<Ocp1NetworkSystemInterfaceID> entry =
            Ocp1NetworkSystemInterfaceID::CreateFromBase(own[index]);
        if (entry == nullptr) {
            Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                              "Found network system interface not suitable for OCP.1");
            continue;
        }
        interfaces.Add(Ocp1NetworkSystemInterfaceID(
            entry->GetInterfaceIndex(), OcaString(sharedAddress), entry->GetSubnetMaskLength(),
            entry->GetDefaultGateway(), entry->GetDnsServer(), entry->GetDnsDomainName(), entry->GetLinkUp(),
            entry->GetAdapterSpeed(), entry->GetIPParametersType(), entry->GetMacAddress()));
    }
    return OCASTATUS_OK;
}
