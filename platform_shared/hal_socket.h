// Datagram sockets over IPv4 and local addresses; every descriptor is close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_time.h"

typedef int hal_socket;
constexpr hal_socket HAL_SOCKET_NONE = -1;

// Datagrams a handler reads from one socket in one pass of an event loop (or
// one call of a polled client). Under a backlog one wait then serves many; the
// bound keeps timers and the loop's other sockets served while a flood lasts.
// What is left stays readable, so the next pass reads on.
constexpr uint32_t HAL_SOCKET_RECEIVE_BATCH = 32;

enum : uint32_t {
    HAL_RECV_INFO_SOURCE = 1,
    HAL_RECV_INFO_DESTINATION = 2,
    HAL_RECV_INFO_INTERFACE = 8,
    HAL_RECV_INFO_TTL = 16,
};

struct hal_socket_recv_info {
    uint32_t flags;  // in: wanted, out: filled
    hal_sockaddr source;
    hal_sockaddr destination;
    uint8_t interface_index;
    uint8_t ttl;
};

hal_error hal_socket_init_datagram(hal_socket* socket, uint16_t family);
hal_error hal_socket_close(hal_socket* socket);
bool hal_socket_is_valid(int fd);
// A local path is cleared first only of a stale socket or of the empty
// placeholder that hal_get_unique_unix_path left; any other file stays and
// the bind fails with 17 ADDRINUSE.
hal_error hal_socket_bind(int fd, const hal_sockaddr* address);
hal_error hal_socket_connect(int fd, const hal_sockaddr* address);
hal_error hal_socket_bind_datagram(hal_socket* socket, const hal_sockaddr* address);
hal_error hal_socket_connect_datagram(hal_socket* socket, const hal_sockaddr* address);

// length: in the capacity or the bytes to send, out the bytes received or sent.
hal_error hal_socket_recv(int fd, void* buffer, size_t* length);
hal_error hal_socket_recvfrom(int fd, void* buffer, size_t* length, hal_sockaddr* source);
// Never waits, whatever the socket's mode: nothing queued gives 10 TIMEDOUT.
hal_error hal_socket_recvfrom_non_blocking(int fd, void* buffer, size_t* length, hal_sockaddr* source);
hal_error hal_socket_send(int fd, const void* buffer, size_t* length);
hal_error hal_socket_send_non_blocking(int fd, const void* buffer, size_t* length);
hal_error hal_socket_sendto(int fd, const void* buffer, size_t* length, const hal_sockaddr* destination);

hal_error hal_socket_wait_for_read(int fd, const hal_utime* timeout);
// Negative entries are skipped; any descriptor number works (no FD_SETSIZE
// limit). A closed descriptor in the array gives 21 BADF.
hal_error hal_sockets_wait_for_read(int* descriptors, size_t count, const hal_utime* timeout);

hal_error hal_socket_set_recv_destination(int fd, bool on);
hal_error hal_socket_recv_destination(int fd, void* buffer, size_t* length, hal_socket_recv_info* info);

hal_error hal_socket_set_blocking(int fd, int blocking);
hal_error hal_socket_set_recv_timeout(int fd, const hal_utime* timeout);
hal_error hal_socket_set_reuse_address(int fd, int on);
hal_error hal_socket_set_reuse_port(int fd, int on);
hal_error hal_socket_set_broadcast(int fd, int on);
hal_error hal_socket_set_bind_to_interface(int fd, const char* name);
hal_error hal_socket_get_recv_buffer_size(int fd, int* size);
hal_error hal_socket_set_recv_buffer_size(int fd, int size);
hal_error hal_socket_set_tos(int fd, uint8_t tos);
hal_error hal_socket_set_multicast_ttl(int fd, uint8_t ttl);
hal_error hal_socket_set_multicast_interface(int fd, const hal_interface* interface);
hal_error hal_socket_add_membership(int fd, uint32_t group_netorder, const hal_interface* interface);
hal_error hal_socket_drop_membership(int fd, uint32_t group_netorder, const hal_interface* interface);
hal_error hal_socket_set_multicast_loopback(int fd, int on);
hal_error hal_socket_get_name(int fd, hal_sockaddr* address);
hal_error hal_socket_get_peer_name(int fd, hal_sockaddr* address);
