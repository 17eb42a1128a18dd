/*
 * Picks one hardware address from the kernel's interface list. A single pass over getifaddrs
 * counts the distinct link-layer interfaces and keeps the address of the lowest usable index, so
 * the order of the list does not matter. mac is written only on success.
 */
#include "MacAddressSource.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <set>

namespace {

bool IsAllZero(const uint8_t* bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool StableMacAddressSource::GetMacAddress(uint8_t* mac, uint32_t& interfacesFound) const
{
    interfacesFound = 0;
    ifaddrs* list = nullptr;
    if (mac == nullptr || getifaddrs(&list) != 0) {
        return false;
    }
    std::set<int> interfaces;
    int bestIndex = 0;
    uint8_t best[kMacAddressLength] = {};
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        sockaddr_ll link;
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        // Counted before the filters, so loopback and interfaces without a usable address are
        // included.
        interfaces.insert(link.sll_ifindex);
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || link.sll_halen != kMacAddressLength ||
            IsAllZero(link.sll_addr, kMacAddressLength)) {
            continue;
        }
        // Kernel indexes start at 1, so 0 means none found yet; with indexes 3, 2, 5 the choice is
        // 3, then 2, and stays 2.
        if (bestIndex == 0 || link.sll_ifindex < bestIndex) {
            bestIndex = link.sll_ifindex;
            std::memcpy(best, link.sll_addr, kMacAddressLength);
        }
    }
    freeifaddrs(list);
    interfacesFound = static_cast<uint32_t>(interfaces.size());
    if (bestIndex == 0) {
        return false;
    }
    std::memcpy(mac, best, kMacAddressLength);
    return true;
}
