// The audio networks as the control-and-monitoring service reports them.
#pragma once

#include <cstddef>
#include <cstdint>

// A device has at most two audio networks; readers never store more.
constexpr uint16_t VODUZO_NETWORKS_MAX = 2;
constexpr size_t VODUZO_NETWORK_NAME_SIZE = 64;
constexpr size_t VODUZO_NETWORK_MAC_SIZE = 6;

// Bit of voduzo_network.flags that is carried into the vendor interface status.
constexpr uint32_t VODUZO_NETWORK_FLAG_STATIC = 0x0002;

// One audio network; the four addresses are in network order.
struct voduzo_network {
    char name[VODUZO_NETWORK_NAME_SIZE];
    uint32_t interface_index;
    uint32_t flags;
    uint32_t link_up;
    uint8_t mac[VODUZO_NETWORK_MAC_SIZE];
    uint32_t link_speed;
    uint32_t address;
    uint32_t netmask;
    uint32_t gateway;
    uint32_t dns_server;
};

struct voduzo_networks {
    uint16_t count;
    voduzo_network networks[VODUZO_NETWORKS_MAX];
};

// One line per network:
// "  %d: %d %s/%d %02x:%02x:%02x:%02x:%02x:%02x addr:%s mask:%s gw:%s dns:%s\n"
// (index, interface index, "up" or "down", link speed, MAC, the four addresses).
// An empty text for none. Never writes past size. Returns buf.
char* voduzo_networks_to_string(const voduzo_networks* networks, char* buf, size_t size);
