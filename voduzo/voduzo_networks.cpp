/*
 * Formats the reported networks as text, one line each, by appending to the caller's bounded
 * buffer.
 */
#include "voduzo_networks.h"

#include "hal_sockaddr.h"
#include "voduzo_text.h"

namespace {

constexpr size_t kDottedQuadSize = 16;

}  // namespace

char* voduzo_networks_to_string(const voduzo_networks* networks, char* buf, size_t size)
{
    voduzo_text text = voduzo_text_start(buf, size);
    // A NULL record prints no lines, and the count is clamped to the array: a count of 5 would
    // print two lines, not read three networks past the end.
    const uint16_t count =
        networks == nullptr ? 0 : (networks->count < VODUZO_NETWORKS_MAX ? networks->count : VODUZO_NETWORKS_MAX);
    for (uint16_t i = 0; i < count; ++i) {
        const voduzo_network* network = &networks->networks[i];
        // Each address needs a buffer of its own, because the single append below reads all four
        // texts together.
        char address[kDottedQuadSize];
        char netmask[kDottedQuadSize];
        char gateway[kDottedQuadSize];
        char dns_server[kDottedQuadSize];
        voduzo_text_append(&text, "  %d: %d %s/%d %02x:%02x:%02x:%02x:%02x:%02x addr:%s mask:%s gw:%s dns:%s\n",
                           static_cast<int>(i), static_cast<int>(network->interface_index),
                           network->link_up ? "up" : "down", static_cast<int>(network->link_speed),
                           static_cast<unsigned>(network->mac[0]), static_cast<unsigned>(network->mac[1]),
                           static_cast<unsigned>(network->mac[2]), static_cast<unsigned>(network->mac[3]),
                           static_cast<unsigned>(network->mac[4]), static_cast<unsigned>(network->mac[5]),
                           hal_inet_ntoa(network->address, address, sizeof(address)),
                           hal_inet_ntoa(network->netmask, netmask, sizeof(netmask)),
                           hal_inet_ntoa(network->gateway, gateway, sizeof(gateway)),
                           hal_inet_ntoa(network->dns_server, dns_server, sizeof(dns_server)));
    }
    return buf;
}
