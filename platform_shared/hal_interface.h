// The host's network configuration, read fresh from the kernel on every call:
// Ethernet and loopback interfaces, the default gateway, the resolver's name
// servers, the link-local ranges, and a watcher of interface and address
// changes driven by the event loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_sockaddr.h"

struct hal_env;
struct hal_event_loop;

enum : uint32_t {
    HAL_INTERFACE_QUERY_NAME = 1,
    HAL_INTERFACE_QUERY_INDEX = 2,
};

struct hal_interface_query {
    uint32_t flags;  // HAL_INTERFACE_QUERY_* bits: which fields must match
    char name[64];
    uint32_t index;
};

enum : uint32_t {
    HAL_GATEWAY_ADDRESS = 1,
    HAL_GATEWAY_INTERFACE_NAME = 2,
    HAL_GATEWAY_INTERFACE_INDEX = 4,
};

struct hal_gateway_info {
    uint32_t flags;  // in: the HAL_GATEWAY_* fields wanted, out: those filled
    hal_sockaddr gateway;
    char interface_name[64];
    uint32_t interface_index;
};

// Host byte order, indexed by the range argument of hal_is_local_unicast_address.
constexpr size_t HAL_LINKLOCAL_RANGE_COUNT = 2;
inline constexpr uint32_t LINKLOCAL_PREFIXES[HAL_LINKLOCAL_RANGE_COUNT] = {0xA9FE0000u, 0xAC1F0000u};
inline constexpr uint32_t LINKLOCAL_NETMASKS[HAL_LINKLOCAL_RANGE_COUNT] = {0xFFFF0000u, 0xFFFF0000u};

// Every Ethernet and loopback interface in the order of /proc/net/dev. The
// array is malloc'ed (free it with hal_interface_list_free); none with count 0
// when there is no such interface.
hal_error hal_interface_list(hal_interface** out_array, uint32_t* out_count);
hal_error hal_interface_list_with_env(hal_env* env, hal_interface** out_array, uint32_t* out_count);
void hal_interface_list_free(hal_interface* array);

// The first interface that matches every field the query's flags select;
// 11 NOTFOUND when none does.
hal_error hal_interface_get(hal_interface* out, const hal_interface_query* query);
// With none as out these only tell whether such an interface exists.
hal_error hal_interface_get_by_name(hal_interface* out, const char* name);
hal_error hal_interface_get_by_index(hal_interface* out, uint32_t index);
hal_error hal_interface_get_by_etheraddr(hal_interface* out, const uint8_t* mac);
hal_error hal_interface_get_loopback(hal_interface* out);

bool hal_etheraddr_is_zero(const uint8_t* mac);

// All addresses in host byte order. True when address lies in link-local range
// number range, or in the subnet of local_address under netmask. A range
// number outside the table only tests the subnet.
bool hal_is_local_unicast_address(uint32_t range, uint32_t local_address, uint32_t netmask, uint32_t address);

// The default route of the kernel's routing table. No default route is not an
// error: 0 with no field filled.
hal_error hal_inet_get_gateway(hal_gateway_info* info);
// The interface name of one line of /proc/net/dev (the text before the first
// colon after leading white space, cut to size - 1 bytes); false for the
// heading lines and NULL arguments.
bool hal_interface_parse_dev_line(const char* line, char* name, size_t size);
// The same over a file in the format of /proc/net/route.
hal_error hal_inet_get_gateway_from_file(hal_gateway_info* info, const char* route_file);

// count: in the capacity of addresses, out the number of name servers
// configured, which may exceed the capacity. The IPv4 servers are copied in
// order with port 0; every other entry within the capacity is left as an
// all-zero address (IPv6 servers take no entry).
hal_error hal_inet_get_dns_servers(uint32_t* count, hal_sockaddr* addresses);

struct hal_interface_handle;

// changed_mask has bit (index mod 32) set for every interface whose link or
// IPv4 address changed; all bits when changes may have been lost.
typedef void (*hal_interface_notify_fn)(uint32_t cause, hal_interface_handle* handle, uint32_t changed_mask);

constexpr uint32_t HAL_INTERFACE_CHANGED_ALL = 0xFFFFFFFFu;

hal_error hal_interface_add_notify(hal_event_loop* loop, hal_interface_notify_fn fn, void* user,
                                   hal_interface_handle** out_handle);
hal_error hal_interface_add_notify_with_env(hal_env* env, hal_interface_notify_fn fn, void* user,
                                            hal_interface_handle** out_handle);
hal_error hal_interface_handle_remove(hal_interface_handle* handle);
void* hal_interface_handle_user(const hal_interface_handle* handle);

// The watcher's two steps, usable on a routing-netlink socket of one's own.
// Receives one datagram from fd into buffer and sets out_mask from it. A
// datagram cut by the buffer gives HAL_INTERFACE_CHANGED_ALL; so does an
// overrun of the socket, reported as 35 NOBUFS. Nothing queued gives
// 10 TIMEDOUT and mask 0.
hal_error hal_interface_read_changes(int fd, uint8_t* buffer, size_t size, uint32_t* out_mask);
// Walks the netlink messages of one datagram. A header whose length is below
// the header size or beyond the bytes given ends the walk, since a message
// never continues in the next datagram.
hal_error hal_interface_parse_changes(const uint8_t* data, size_t length, uint32_t* out_mask);
