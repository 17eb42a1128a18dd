// Socket addresses (IPv4 and local) and the interface record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "hal_error.h"

// The values equal the system's own AF_ constants because they are used without translation:
// hal_socket_init_datagram passes a family straight to socket().
enum : uint16_t {
    HAL_AF_NONE = 0,   // AF_UNSPEC
    HAL_AF_LOCAL = 1,  // AF_UNIX
    HAL_AF_INET = 2,   // AF_INET
};

// One less than the 108 bytes of sun_path on Linux, which leaves room for the terminating zero.
constexpr size_t HAL_SOCKADDR_UNIX_PATH_MAX = 107;

struct hal_sockaddr {
    // The socket calls hand this to the kernel as the address length, so it has to match the union
    // member that was filled, for example 16 for a sockaddr_in. One byte is enough because the
    // whole union stays well below 255 bytes.
    uint8_t length;  // length of the system address in use
    union {
        sockaddr sa;
        sockaddr_in in;
        sockaddr_un un;
    } addr;
};

enum : uint32_t {
    HAL_INTERFACE_TYPE_ETHERNET = 1,
    HAL_INTERFACE_TYPE_LOOPBACK = 2,
};

struct hal_interface {
    char name[64];
    // Goes to the kernel as imr_ifindex when a multicast interface is chosen or a group is joined
    // or left. Linux takes 0 as no choice and picks an interface itself.
    uint32_t index;
    uint32_t type;
    uint8_t mac[6];
    hal_sockaddr address;
    hal_sockaddr netmask;
    uint32_t speed;
    uint32_t up;
    uint32_t loopback;
    uint32_t multicast;
};

// The pointer is not checked, so callers must rule out null first. Reading through sa works
// whichever member was filled, since the three system structures begin with the family.
inline uint16_t hal_sockaddr_family(const hal_sockaddr* address)
{
    return address->addr.sa.sa_family;
}

bool hal_sockaddr_valid(const hal_sockaddr* address);
hal_error hal_sockaddr_init_null(hal_sockaddr* address);
hal_error hal_sockaddr_init_unspec(hal_sockaddr* address, uint16_t family, uint16_t port);
hal_error hal_sockaddr_init(hal_sockaddr* address, uint16_t family, const char* dotted, uint16_t port);
hal_error hal_sockaddr_init_inet(hal_sockaddr* address, uint32_t addr_netorder, uint16_t port);
hal_error hal_sockaddr_init_inaddr(hal_sockaddr* address, const in_addr* addr, uint16_t port);
hal_error hal_sockaddr_init_loopback(hal_sockaddr* address, uint16_t family, uint16_t port);
hal_error hal_sockaddr_init_unix(hal_sockaddr* address, const char* path);
hal_error hal_sockaddr_set_unix_path(hal_sockaddr* address, const char* path);
const char* hal_sockaddr_unix_path(const hal_sockaddr* address);
// Leaves an empty file at the path to hold the name until hal_socket_bind.
hal_error hal_get_unique_unix_path(char* buffer, size_t size);
hal_error hal_sockaddr_set_port(hal_sockaddr* address, uint16_t port);
uint16_t hal_sockaddr_port(const hal_sockaddr* address);
uint16_t hal_sockaddr_port_netorder(const hal_sockaddr* address);
uint32_t hal_sockaddr_host_inet(const hal_sockaddr* address);
bool hal_sockaddr_is_multicast(const hal_sockaddr* address);
bool hal_sockaddr_is_loopback(const hal_sockaddr* address);
// Also true for a missing address.
bool hal_sockaddr_is_zero_addr(const hal_sockaddr* address);
// Gates hal_socket_add_membership and hal_socket_drop_membership: a group refused here gives
// HAL_ERROR_INVALIDPARAMETER and does not reach the kernel.
bool hal_inaddr_is_multicast(uint32_t addr_netorder);
bool hal_sockaddr_equal(const hal_sockaddr* a, const hal_sockaddr* b);
bool hal_sockaddr_addr_equal(const hal_sockaddr* a, const hal_sockaddr* b);
char* hal_sockaddr_host_str(const hal_sockaddr* address, char* buffer, size_t size);
char* hal_sockaddr_to_string(const hal_sockaddr* address, char* buffer, size_t size);
// Strict dotted quad of four decimal numbers 0..255.
hal_error hal_inet_aton(const char* text, uint32_t* out_netorder);
char* hal_inet_ntoa(uint32_t addr_netorder, char* buffer, size_t size);
hal_error hal_inet_get_host_name(char* buffer, size_t length);
hal_error hal_sockaddr_init_dns_datagram(hal_sockaddr* address, uint16_t family, const char* host, const char* service);
