/*
 * Wraps the Linux datagram socket calls so that failures come back as hal_error and byte counts
 * through the length pointer. A caller opens a descriptor, alone or together with bind or connect,
 * sets options, then waits, receives and sends, and finally closes it. Addresses travel in
 * hal_sockaddr records, whose length is limited to the record both on the way to the kernel and on
 * the way back. Nothing is remembered between calls: the state lives in the descriptor and in the
 * caller's records, some of which are both input and output and must be refilled before the next
 * call.
 */
#include "hal_socket.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr size_t kControlBufferSize = 1024;
// Up to this many descriptors are polled from an array on the stack; hal_sockets_wait_for_read
// takes heap memory from 65 upwards.
constexpr size_t kStackPollCount = 64;
constexpr int32_t kMicrosecondsPerSecond = 1000000;
constexpr long kNanosecondsPerMicrosecond = 1000;
// The placeholder that hal_get_unique_unix_path leaves in place: "/tmp/s" and six characters.
constexpr char kUniquePathPrefix[] = "/tmp/s";
// sizeof counts the terminating zero, hence the minus one: 7 - 1 + 6 = 12 characters.
constexpr size_t kUniquePathLength = sizeof(kUniquePathPrefix) - 1 + 6;

// Only exactly 1 switches an option on; any other value switches it off.
int option_value(int on)
{
    return on == 1 ? 1 : 0;
}

// A record may carry a length from elsewhere; never hand the kernel more than the record holds.
socklen_t system_length(const hal_sockaddr* address)
{
    socklen_t length = address->length;
    if (length > sizeof(address->addr))
        length = sizeof(address->addr);
    return length;
}

// Stores a system address with the length the kernel reported, cut to the record.
void store_reported(hal_sockaddr* out, const hal_sockaddr& received, socklen_t reported)
{
    *out = received;
    // When an address does not fit, the kernel reports its full length rather than the part it
    // stored, so the reported value can exceed the buffer.
    if (reported > sizeof(out->addr))
        reported = sizeof(out->addr);
    // The cast loses nothing after the cut, as the union is far shorter than 255 bytes.
    out->length = static_cast<uint8_t>(reported);
}

bool is_unique_path_placeholder(const char* path, const struct stat& info)
{
    // All conditions must hold before a regular file may be deleted: it is empty, has a single
    // name, belongs to the effective user, and its path has the expected prefix and length.
    // "/tmp/sAb3dE9" passes with 12 characters; one byte of content or a second hard link makes it
    // fail.
    return S_ISREG(info.st_mode) && info.st_size == 0 && info.st_nlink == 1 && info.st_uid == geteuid() &&
           strlen(path) == kUniquePathLength && strncmp(path, kUniquePathPrefix, sizeof(kUniquePathPrefix) - 1) == 0;
}

// A stale socket from an earlier run, or our own empty placeholder, may be
// replaced; anything else at the path (a regular file with data, a file of
// another user, a directory) is left alone and bind reports the address in use.
void remove_stale_unix_path(const hal_sockaddr* address)
{
    // One byte longer than sun_path, because a path may fill that field completely without a
    // terminator, while lstat and unlink need one.
    char path[sizeof(address->addr.un.sun_path) + 1];
    size_t path_length = strnlen(address->addr.un.sun_path, sizeof(address->addr.un.sun_path));
    memcpy(path, address->addr.un.sun_path, path_length);
    path[path_length] = '\0';
    struct stat info {};
    // An empty path, which is also how an abstract name with its leading zero byte looks here, has
    // no file to remove. lstat examines a symbolic link itself, so a link that points to a socket
    // is not taken for one and stays. The result of unlink is not needed: if the file remains, the
    // bind that follows fails.
    if (path_length > 0 && lstat(path, &info) == 0 &&
        (S_ISSOCK(info.st_mode) || is_unique_path_placeholder(path, info)))
        unlink(path);
}

// The descriptor is not checked here. Callers that pass it on unchecked get the error of
// setsockopt for a negative one instead of HAL_ERROR_INVALIDPARAMETER.
hal_error set_int_option(int fd, int level, int option, int value)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (setsockopt(fd, level, option, &value, sizeof(value)) != 0)
        result = hal_error_get_last();
    return result;
}

hal_error set_membership(int fd, int option, uint32_t group_netorder, const hal_interface* interface)
{
    hal_error result = HAL_ERROR_SUCCESS;
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = group_netorder;
    request.imr_address.s_addr = htonl(INADDR_ANY);
    // Linux selects the interface by this index when it is not zero and then ignores imr_address,
    // which is why that field can stay at INADDR_ANY.
    request.imr_ifindex = static_cast<int>(interface->index);
    if (setsockopt(fd, IPPROTO_IP, option, &request, sizeof(request)) != 0)
        result = hal_error_get_last();
    return result;
}

hal_error send_with_flags(int fd, const void* buffer, size_t* length, int flags)
{
    hal_error result = HAL_ERROR_SUCCESS;
    // MSG_NOSIGNAL: a peer gone away is an error code, not a SIGPIPE that ends the daemon.
    ssize_t sent = send(fd, buffer, *length, flags | MSG_NOSIGNAL);
    if (sent < 0) {
        result = hal_error_get_last();
        *length = 0;
    } else {
        *length = static_cast<size_t>(sent);
    }
    return result;
}

// Oversized microseconds carry into seconds as select does; the sum is
// clamped because time_t is 32 bits on the appliance.
timespec timespec_from_utime(const hal_utime* timeout)
{
    // Widened to 64 bits before the addition so that the carry cannot overflow. 1 second and
    // 2500000 microseconds give 1 + 2 = 3 seconds here, and the remaining 500000 microseconds
    // become 500000000 nanoseconds below. Negative parts must already be refused, as
    // hal_sockets_wait_for_read does.
    int64_t seconds = static_cast<int64_t>(timeout->seconds) + timeout->microseconds / kMicrosecondsPerSecond;
    if (seconds > std::numeric_limits<time_t>::max())
        seconds = std::numeric_limits<time_t>::max();
    timespec converted{};
    converted.tv_sec = static_cast<time_t>(seconds);
    converted.tv_nsec = static_cast<long>(timeout->microseconds % kMicrosecondsPerSecond) * kNanosecondsPerMicrosecond;
    return converted;
}

// Waits with poll rather than select: select's descriptor sets end at
// FD_SETSIZE, and setting a higher descriptor writes past them.
hal_error poll_for_read(pollfd* entries, int* descriptors, size_t count, const hal_utime* timeout)
{
    hal_error result = HAL_ERROR_SUCCESS;
    for (size_t i = 0; i < count; ++i) {
        entries[i].fd = descriptors[i];  // negative descriptors are ignored by poll
        entries[i].events = POLLIN;
        entries[i].revents = 0;
    }
    timespec limit{};
    if (timeout != nullptr)
        limit = timespec_from_utime(timeout);
    // ppoll takes a timespec, so a timeout below one millisecond is not rounded as it would be
    // with poll. A null limit waits without end. A signal that interrupts the wait comes back as
    // an error, and the wait is not resumed.
    int ready = ppoll(entries, count, timeout != nullptr ? &limit : nullptr, nullptr);
    if (ready < 0) {
        result = hal_error_get_last();
    } else if (ready == 0) {
        // On a timeout or an error the caller's array keeps its descriptors; it is rewritten only
        // on success.
        result = HAL_ERROR_TIMEDOUT;
    } else {
        // Looks through the whole array for closed descriptors before the next loop changes an
        // entry, so a BADF result leaves the array as it was.
        for (size_t i = 0; i < count; ++i) {
            if (entries[i].revents & POLLNVAL)
                result = HAL_ERROR_BADF;  // select refuses a closed descriptor the same way
        }
        // Error and hang-up count as ready, as select reports them: a read will not block.
        for (size_t i = 0; result == HAL_ERROR_SUCCESS && i < count; ++i) {
            // Leaves just the ready descriptors in place: {5, 7, 9} with data on 7 becomes {-1, 7,
            // -1}. The caller must therefore fill the array again before the next wait, or the
            // blanked sockets are no longer watched.
            if (entries[i].revents == 0)
                descriptors[i] = HAL_SOCKET_NONE;
        }
    }
    return result;
}

// Walks the control messages that recvmsg attached and copies the wanted ones into info, setting a
// flag for each field filled. A message that is absent or too short leaves its flag clear, so
// readers must test the flag before they use the field.
void read_control_messages(msghdr* message, uint32_t wanted, hal_socket_recv_info* info)
{
    for (cmsghdr* control = CMSG_FIRSTHDR(message); control != nullptr; control = CMSG_NXTHDR(message, control)) {
        if (control->cmsg_level != IPPROTO_IP)
            continue;
        if (control->cmsg_type == IP_PKTINFO && control->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo packet_info{};
            // Copied out rather than read through a cast pointer, since CMSG_DATA is not
            // guaranteed to be aligned for the structure.
            memcpy(&packet_info, CMSG_DATA(control), sizeof(packet_info));
            if (wanted & HAL_RECV_INFO_DESTINATION) {
                // The port is 0 because the packet information carries an address but no port.
                hal_sockaddr_init_inet(&info->destination, packet_info.ipi_addr.s_addr, 0);
                info->flags |= HAL_RECV_INFO_DESTINATION;
            }
            if (wanted & HAL_RECV_INFO_INTERFACE) {
                info->interface_index = static_cast<uint8_t>(packet_info.ipi_ifindex & 0xFF);
                info->flags |= HAL_RECV_INFO_INTERFACE;
            }
        } else if ((control->cmsg_type == IP_TTL || control->cmsg_type == IP_RECVTTL) &&
                   control->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl = 0;
            memcpy(&ttl, CMSG_DATA(control), sizeof(ttl));
            if (wanted & HAL_RECV_INFO_TTL) {
                // The field is a single byte in the IP header, so the mask drops nothing from a
                // received value.
                info->ttl = static_cast<uint8_t>(ttl & 0xFF);
                info->flags |= HAL_RECV_INFO_TTL;
            }
        }
    }
}

}  // namespace

// The variable must hold HAL_SOCKET_NONE on entry, so an open descriptor cannot be overwritten and
// leaked. On failure it keeps that value and the call can be repeated.
hal_error hal_socket_init_datagram(hal_socket* variable, uint16_t family)
{
    if (variable == nullptr || *variable != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    int protocol = family == HAL_AF_INET ? IPPROTO_UDP : 0;
    // Close-on-exec is set in the same call that creates the socket. A separate fcntl would leave
    // a moment in which another thread could fork and exec with the descriptor still inheritable.
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        result = hal_error_get_last();
    else
        *variable = fd;
    return result;
}

hal_error hal_socket_close(hal_socket* variable)
{
    if (variable == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // A variable that already holds HAL_SOCKET_NONE succeeds without a system call, so closing
    // twice through the same variable is harmless.
    if (*variable >= 0 && close(*variable) != 0)
        result = hal_error_get_last();
    // Linux releases the descriptor even when close reports an error:
    // retrying could close one that another thread has just been given.
    *variable = HAL_SOCKET_NONE;
    return result;
}

bool hal_socket_is_valid(int fd)
{
    return fd >= 0;
}

hal_error hal_socket_bind(int fd, const hal_sockaddr* address)
{
    if (fd < 0 || address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // Has to come before bind, which creates the socket file itself and refuses a path that
    // already exists.
    if (hal_sockaddr_family(address) == HAL_AF_LOCAL)
        remove_stale_unix_path(address);
    if (bind(fd, &address->addr.sa, system_length(address)) != 0)
        result = hal_error_get_last();
    return result;
}

// On a datagram socket this sends nothing. It fixes the peer that hal_socket_send uses and makes
// the kernel drop datagrams from other senders.
hal_error hal_socket_connect(int fd, const hal_sockaddr* address)
{
    if (fd < 0 || address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (connect(fd, &address->addr.sa, system_length(address)) != 0)
        result = hal_error_get_last();
    return result;
}

hal_error hal_socket_bind_datagram(hal_socket* variable, const hal_sockaddr* address)
{
    if (variable == nullptr || *variable != HAL_SOCKET_NONE || address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = hal_socket_init_datagram(variable, hal_sockaddr_family(address));
    if (result == HAL_ERROR_SUCCESS) {
        result = hal_socket_bind(*variable, address);
        // Closing also resets the variable to HAL_SOCKET_NONE, so the caller can try again with
        // it. The result of the close is dropped to keep the bind error as the answer.
        if (result != HAL_ERROR_SUCCESS)
            hal_socket_close(variable);
    }
    return result;
}

hal_error hal_socket_connect_datagram(hal_socket* variable, const hal_sockaddr* address)
{
    if (variable == nullptr || *variable != HAL_SOCKET_NONE || address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = hal_socket_init_datagram(variable, hal_sockaddr_family(address));
    if (result == HAL_ERROR_SUCCESS) {
        result = hal_socket_connect(*variable, address);
        // As in hal_socket_bind_datagram, the variable is reset for another attempt and the
        // connect error is the one returned.
        if (result != HAL_ERROR_SUCCESS)
            hal_socket_close(variable);
    }
    return result;
}

hal_error hal_socket_recv(int fd, void* buffer, size_t* length)
{
    if (fd < 0 || buffer == nullptr || length == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // An empty datagram is a success with length 0, and a failure sets the length to 0 too, so the
    // result is what tells them apart. A datagram longer than the capacity is cut, and its rest is
    // discarded by the kernel.
    ssize_t received = recv(fd, buffer, *length, 0);
    if (received < 0) {
        result = hal_error_get_last();
        *length = 0;
    } else {
        *length = static_cast<size_t>(received);
    }
    return result;
}

namespace {

// Shared body of the blocking and non-blocking receive calls, which differ only in flags. The
// sender is collected in a local record and copied out on success, so a failed call leaves source
// untouched; source may be null when the sender does not matter.
hal_error recvfrom_with_flags(int fd, void* buffer, size_t* length, hal_sockaddr* source, int flags)
{
    if (fd < 0 || buffer == nullptr || length == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // Room for the whole record, so that a local sender's path arrives whole too.
    hal_sockaddr sender;
    // The kernel writes only as many bytes as the sender's address has; clearing first keeps stack
    // contents out of the record given to the caller.
    memset(&sender, 0, sizeof(sender));
    socklen_t sender_length = sizeof(sender.addr);
    ssize_t received = recvfrom(fd, buffer, *length, flags, &sender.addr.sa, &sender_length);
    if (received < 0) {
        result = hal_error_get_last();
        *length = 0;
    } else {
        *length = static_cast<size_t>(received);
        if (source != nullptr)
            store_reported(source, sender, sender_length);
    }
    return result;
}

}  // namespace

hal_error hal_socket_recvfrom(int fd, void* buffer, size_t* length, hal_sockaddr* source)
{
    return recvfrom_with_flags(fd, buffer, length, source, 0);
}

hal_error hal_socket_recvfrom_non_blocking(int fd, void* buffer, size_t* length, hal_sockaddr* source)
{
    // MSG_DONTWAIT applies to this one call, so the blocking mode of the descriptor stays as it is
    // for other users.
    return recvfrom_with_flags(fd, buffer, length, source, MSG_DONTWAIT);
}

// Carries no destination, so the socket has to be connected first; hal_socket_sendto serves
// unconnected ones.
hal_error hal_socket_send(int fd, const void* buffer, size_t* length)
{
    if (fd < 0 || buffer == nullptr || length == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return send_with_flags(fd, buffer, length, 0);
}

hal_error hal_socket_send_non_blocking(int fd, const void* buffer, size_t* length)
{
    if (fd < 0 || buffer == nullptr || length == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return send_with_flags(fd, buffer, length, MSG_DONTWAIT);
}

hal_error hal_socket_sendto(int fd, const void* buffer, size_t* length, const hal_sockaddr* destination)
{
    if (fd < 0 || buffer == nullptr || length == nullptr || destination == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    ssize_t sent = sendto(fd, buffer, *length, MSG_NOSIGNAL, &destination->addr.sa, system_length(destination));
    if (sent < 0) {
        result = hal_error_get_last();
        *length = 0;
    } else {
        *length = static_cast<size_t>(sent);
    }
    return result;
}

hal_error hal_socket_wait_for_read(int fd, const hal_utime* timeout)
{
    // The array version blanks entries that are not ready, so it works on a copy. A negative fd is
    // skipped by poll: with a timeout the call waits it out and gives HAL_ERROR_TIMEDOUT.
    int descriptor = fd;
    return hal_sockets_wait_for_read(&descriptor, 1, timeout);
}

hal_error hal_sockets_wait_for_read(int* descriptors, size_t count, const hal_utime* timeout)
{
    // A null array is accepted with count 0, which turns the call into a plain sleep for the
    // timeout.
    if ((descriptors == nullptr && count > 0) || count > static_cast<size_t>(INT_MAX))
        return HAL_ERROR_INVALIDPARAMETER;
    if (timeout != nullptr && (timeout->seconds < 0 || timeout->microseconds < 0))
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    pollfd stack_entries[kStackPollCount];
    pollfd* entries = stack_entries;
    if (count > kStackPollCount)
        entries = static_cast<pollfd*>(calloc(count, sizeof(pollfd)));
    // Can be null only when calloc failed, since the stack array is the starting value. The free
    // below then receives null, which it ignores.
    if (entries == nullptr)
        result = HAL_ERROR_NOMEMORY;
    else
        result = poll_for_read(entries, descriptors, count, timeout);
    if (entries != stack_entries)
        free(entries);
    return result;
}

// Must be switched on before hal_socket_recv_destination can report a TTL, destination or
// interface, because the kernel attaches that data only on request. If the second option fails,
// the first stays as it was just set.
hal_error hal_socket_set_recv_destination(int fd, bool on)
{
    int value = on ? 1 : 0;
    hal_error result = set_int_option(fd, IPPROTO_IP, IP_RECVTTL, value);
    if (result == HAL_ERROR_SUCCESS)
        result = set_int_option(fd, IPPROTO_IP, IP_PKTINFO, value);
    return result;
}

hal_error hal_socket_recv_destination(int fd, void* buffer, size_t* length, hal_socket_recv_info* info)
{
    if (fd < 0 || buffer == nullptr || length == nullptr || info == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // The flags serve as request and answer, so the request is saved before the field is cleared.
    // After a failed call they read 0. A caller that loops must set them again each time, or it
    // asks only for what the previous datagram delivered.
    uint32_t wanted = info->flags;
    info->flags = 0;
    hal_sockaddr sender;
    memset(&sender, 0, sizeof(sender));
    // Aligned for cmsghdr because the CMSG macros read message headers in place from this buffer.
    alignas(cmsghdr) unsigned char control[kControlBufferSize];
    iovec data{};
    data.iov_base = buffer;
    data.iov_len = *length;
    msghdr message{};
    message.msg_name = &sender.addr;
    message.msg_namelen = sizeof(sender.addr);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received = recvmsg(fd, &message, 0);
    if (received < 0) {
        result = hal_error_get_last();
        *length = 0;
    } else {
        *length = static_cast<size_t>(received);
        if (wanted & HAL_RECV_INFO_SOURCE) {
            // recvmsg has replaced msg_namelen with the length of the sender's address.
            store_reported(&info->source, sender, message.msg_namelen);
            info->flags |= HAL_RECV_INFO_SOURCE;
        }
        // If the control data was cut, none of it is used, so destination, interface and TTL stay
        // unflagged while the payload and the source are still delivered.
        if (message.msg_controllen >= sizeof(cmsghdr) && (message.msg_flags & MSG_CTRUNC) == 0)
            read_control_messages(&message, wanted, info);
    }
    return result;
}

hal_error hal_socket_set_blocking(int fd, int blocking)
{
    if (fd < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        result = hal_error_get_last();
    } else {
        // Starts from the flags just read, since F_SETFL replaces the whole set and would
        // otherwise clear others such as O_APPEND. Any nonzero value means blocking here, unlike
        // the on switches that go through option_value.
        flags = blocking != 0 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
        if (fcntl(fd, F_SETFL, flags) != 0)
            result = hal_error_get_last();
    }
    return result;
}

hal_error hal_socket_set_recv_timeout(int fd, const hal_utime* timeout)
{
    if (fd < 0 || timeout == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    timeval value{};
    // Passed on without the carry that timespec_from_utime does, so microseconds should stay below
    // 1000000, the range the kernel accepts. A timeout of zero means that receives wait without
    // limit.
    value.tv_sec = timeout->seconds;
    value.tv_usec = timeout->microseconds;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0)
        result = hal_error_get_last();
    return result;
}

hal_error hal_socket_set_reuse_address(int fd, int on)
{
    if (fd < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, option_value(on));
}

hal_error hal_socket_set_reuse_port(int fd, int on)
{
    if (fd < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    return set_int_option(fd, SOL_SOCKET, SO_REUSEPORT, option_value(on));
}

hal_error hal_socket_set_broadcast(int fd, int on)
{
    return set_int_option(fd, SOL_SOCKET, SO_BROADCAST, option_value(on));
}

hal_error hal_socket_set_bind_to_interface(int fd, const char* name)
{
    if (name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // The length includes the terminating zero: "eth0" is passed as 5 bytes.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(strlen(name) + 1)) != 0)
        result = hal_error_get_last();
    return result;
}

hal_error hal_socket_get_recv_buffer_size(int fd, int* size)
{
    if (fd < 0 || size == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    int value = 0;
    socklen_t value_length = sizeof(value);
    // Linux doubles a requested size to cover its own bookkeeping and reports the doubled value:
    // 65536 set through hal_socket_set_recv_buffer_size reads back as 131072 if the system limit
    // permits it. On failure the caller's value is unchanged.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &value_length) != 0)
        result = hal_error_get_last();
    else
        *size = value;
    return result;
}

hal_error hal_socket_set_recv_buffer_size(int fd, int size)
{
    if (fd < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    return set_int_option(fd, SOL_SOCKET, SO_RCVBUF, size);
}

hal_error hal_socket_set_tos(int fd, uint8_t tos)
{
    return set_int_option(fd, IPPROTO_IP, IP_TOS, tos);
}

hal_error hal_socket_set_multicast_ttl(int fd, uint8_t ttl)
{
    if (fd < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    return set_int_option(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

hal_error hal_socket_set_multicast_interface(int fd, const hal_interface* interface)
{
    if (fd < 0 || interface == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    ip_mreqn request{};
    // Only the index is filled in; it selects the interface for outgoing multicast, while joining
    // groups for reception is done separately by hal_socket_add_membership.
    request.imr_ifindex = static_cast<int>(interface->index);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) != 0)
        result = hal_error_get_last();
    return result;
}

hal_error hal_socket_add_membership(int fd, uint32_t group_netorder, const hal_interface* interface)
{
    if (fd < 0 || interface == nullptr || !hal_inaddr_is_multicast(group_netorder))
        return HAL_ERROR_INVALIDPARAMETER;
    return set_membership(fd, IP_ADD_MEMBERSHIP, group_netorder, interface);
}

// Group and interface must match those of the earlier join, as the kernel looks the membership up
// by both.
hal_error hal_socket_drop_membership(int fd, uint32_t group_netorder, const hal_interface* interface)
{
    if (fd < 0 || interface == nullptr || !hal_inaddr_is_multicast(group_netorder))
        return HAL_ERROR_INVALIDPARAMETER;
    return set_membership(fd, IP_DROP_MEMBERSHIP, group_netorder, interface);
}

hal_error hal_socket_set_multicast_loopback(int fd, int on)
{
    if (fd < 0)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // Linux accepts this option as a single byte as well as an int; the size passed below tells it
    // which one it gets.
    unsigned char value = option_value(on);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value)) != 0)
        result = hal_error_get_last();
    return result;
}

hal_error hal_socket_get_name(int fd, hal_sockaddr* address)
{
    if (fd < 0 || address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    hal_sockaddr local;
    // A local socket without a name reports just its family, a length of 2, and the cleared
    // remainder then reads as an empty path.
    memset(&local, 0, sizeof(local));
    socklen_t local_length = sizeof(local.addr);
    if (getsockname(fd, &local.addr.sa, &local_length) != 0)
        result = hal_error_get_last();
    else
        store_reported(address, local, local_length);
    return result;
}

hal_error hal_socket_get_peer_name(int fd, hal_sockaddr* address)
{
    if (fd < 0 || address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    hal_sockaddr peer;
    memset(&peer, 0, sizeof(peer));
    socklen_t peer_length = sizeof(peer.addr);
    // Fails on a socket that has not been connected, and the caller's record is then left alone.
    if (getpeername(fd, &peer.addr.sa, &peer_length) != 0)
        result = hal_error_get_last();
    else
        store_reported(address, peer, peer_length);
    return result;
}
