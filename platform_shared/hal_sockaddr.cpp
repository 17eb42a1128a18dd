/*
 * Fills, reads, compares and prints socket address records for IPv4 and local (path) sockets. IPv4
 * records built from a number or dotted text go through fill_inet, which takes the address in
 * network order and the port in host order; paths go through hal_sockaddr_set_unix_path, and a
 * resolver result is copied in directly. The getters check the family first and answer 0 or null
 * for the wrong one. An initialiser or setter that fails leaves the caller's record as it was.
 */
#include "hal_sockaddr.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

namespace {

constexpr char kUniquePathTemplate[] = "/tmp/sXXXXXX";
constexpr size_t kUniquePathSize = sizeof(kUniquePathTemplate);  // 13 with the terminating zero
constexpr size_t kDottedQuadSize = 16;                            // "255.255.255.255" and its zero
constexpr uint32_t kMulticastMask = 0xF0000000u;
constexpr uint32_t kMulticastPrefix = 0xE0000000u;
constexpr uint8_t kInetLength = sizeof(sockaddr_in);
// Family word plus terminating zero around the path.
constexpr size_t kUnixLengthOverhead = offsetof(sockaddr_un, sun_path) + 1;

static_assert(sizeof(sockaddr_un::sun_path) == HAL_SOCKADDR_UNIX_PATH_MAX + 1,
              "a local path and its terminating zero fill sun_path");

bool is_inet(const hal_sockaddr* address)
{
    return address != nullptr && hal_sockaddr_family(address) == AF_INET;
}

bool is_local(const hal_sockaddr* address)
{
    return address != nullptr && hal_sockaddr_family(address) == AF_UNIX;
}

// Clears the record first, because hal_sockaddr_equal compares raw bytes and would trip over
// leftovers in the padding. addr_netorder is stored as it comes; only the port is converted.
void fill_inet(hal_sockaddr* address, uint32_t addr_netorder, uint16_t port)
{
    memset(address, 0, sizeof(*address));
    address->addr.in.sin_family = AF_INET;
    address->addr.in.sin_port = htons(port);
    address->addr.in.sin_addr.s_addr = addr_netorder;
    address->length = kInetLength;
}

// Writes path (already known to fit) into a local address and sets the length.
void store_unix_path(hal_sockaddr* address, const char* path)
{
    size_t path_length = strlen(path);
    // Wipes the tail of a longer earlier path and supplies the terminating zero, which the memcpy
    // does not copy.
    memset(address->addr.un.sun_path, 0, sizeof(address->addr.un.sun_path));
    memcpy(address->addr.un.sun_path, path, path_length);
    // On Linux sun_path starts at offset 2, so "/tmp/a" with its 6 characters gives 6 + 3 = 9, the
    // zero included.
    address->length = static_cast<uint8_t>(path_length + kUnixLengthOverhead);
}

// The path of an address is stored with room for its terminating zero, but a
// record filled elsewhere may use all of sun_path: never read beyond it.
int unix_path_length(const hal_sockaddr* address)
{
    return static_cast<int>(strnlen(address->addr.un.sun_path, sizeof(address->addr.un.sun_path)));
}

hal_error map_resolver_error(int resolver_error)
{
    hal_error result = HAL_ERROR_FAULT;
    switch (resolver_error) {
    case EAI_NONAME:
    case EAI_SERVICE:
        result = HAL_ERROR_NOTFOUND;
        break;
    case EAI_AGAIN:
        result = HAL_ERROR_TRYAGAIN;
        break;
    case EAI_BADFLAGS:
        result = HAL_ERROR_INVALIDPARAMETER;
        break;
    case EAI_FAIL:
        result = HAL_ERROR_FAULT;
        break;
    case EAI_FAMILY:
    case EAI_SOCKTYPE:
        result = HAL_ERROR_NOTSUPPORTED;
        break;
    case EAI_MEMORY:
        result = HAL_ERROR_NOMEMORY;
        break;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        result = HAL_ERROR_NODATA;
        break;
    case EAI_SYSTEM:
        // EAI_SYSTEM means that the cause is a system error, so the last one is fetched before
        // another call can replace it.
        result = hal_error_get_last();
        break;
    default:
        break;
    }
    return result;
}

}  // namespace

bool hal_sockaddr_valid(const hal_sockaddr* address)
{
    return address != nullptr && hal_sockaddr_family(address) != AF_UNSPEC;
}

hal_error hal_sockaddr_init_null(hal_sockaddr* address)
{
    if (address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Only the family changes; the length and the remaining bytes keep their old values.
    address->addr.sa.sa_family = AF_UNSPEC;
    return HAL_ERROR_SUCCESS;
}

hal_error hal_sockaddr_init_unspec(hal_sockaddr* address, uint16_t family, uint16_t port)
{
    if (address == nullptr || family == HAL_AF_NONE)
        return HAL_ERROR_INVALIDPARAMETER;
    if (family != HAL_AF_INET)
        return HAL_ERROR_NOTSUPPORTED;
    fill_inet(address, htonl(INADDR_ANY), port);
    return HAL_ERROR_SUCCESS;
}

hal_error hal_sockaddr_init(hal_sockaddr* address, uint16_t family, const char* dotted, uint16_t port)
{
    if (address == nullptr || family == HAL_AF_NONE)
        return HAL_ERROR_INVALIDPARAMETER;
    if (family != HAL_AF_INET)
        return HAL_ERROR_NOTSUPPORTED;
    // Parsed aside, so a bad text leaves the record alone. A null text is refused by
    // hal_inet_aton.
    uint32_t addr_netorder = 0;
    hal_error result = hal_inet_aton(dotted, &addr_netorder);
    if (result == HAL_ERROR_SUCCESS)
        fill_inet(address, addr_netorder, port);
    return result;
}

hal_error hal_sockaddr_init_inet(hal_sockaddr* address, uint32_t addr_netorder, uint16_t port)
{
    if (address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    fill_inet(address, addr_netorder, port);
    return HAL_ERROR_SUCCESS;
}

hal_error hal_sockaddr_init_inaddr(hal_sockaddr* address, const in_addr* addr, uint16_t port)
{
    if (address == nullptr || addr == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    fill_inet(address, addr->s_addr, port);
    return HAL_ERROR_SUCCESS;
}

hal_error hal_sockaddr_init_loopback(hal_sockaddr* address, uint16_t family, uint16_t port)
{
    if (address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (family != HAL_AF_INET)
        return HAL_ERROR_NOTSUPPORTED;
    fill_inet(address, htonl(INADDR_LOOPBACK), port);
    return HAL_ERROR_SUCCESS;
}

hal_error hal_sockaddr_init_unix(hal_sockaddr* address, const char* path)
{
    if (address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Built aside so that a path that does not fit leaves the caller's record alone.
    hal_sockaddr local;
    memset(&local, 0, sizeof(local));
    // Has to come before the path: hal_sockaddr_set_unix_path refuses a record that is not local
    // yet.
    local.addr.un.sun_family = AF_UNIX;
    hal_error result = hal_sockaddr_set_unix_path(&local, path);
    if (result == HAL_ERROR_SUCCESS)
        *address = local;
    return result;
}

// The record must already be local. No path means a fresh unique name under /tmp, whose empty file
// is left on disk; a path longer than the maximum is refused rather than cut, since a cut path
// would name another socket.
hal_error hal_sockaddr_set_unix_path(hal_sockaddr* address, const char* path)
{
    if (!is_local(address))
        return HAL_ERROR_INVALIDPARAMETER;
    if (path != nullptr && strlen(path) > HAL_SOCKADDR_UNIX_PATH_MAX)
        return HAL_ERROR_NOBUFS;
    hal_error result = HAL_ERROR_SUCCESS;
    if (path != nullptr) {
        store_unix_path(address, path);
    } else {
        char unique[kUniquePathSize];
        result = hal_get_unique_unix_path(unique, sizeof(unique));
        if (result == HAL_ERROR_SUCCESS)
            store_unix_path(address, unique);
    }
    return result;
}

// Points into the record itself, so it lasts no longer than the record and its text changes when
// the path is set again.
const char* hal_sockaddr_unix_path(const hal_sockaddr* address)
{
    if (!is_local(address))
        return nullptr;
    return address->addr.un.sun_path;
}

hal_error hal_get_unique_unix_path(char* buffer, size_t size)
{
    if (buffer == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (size < kUniquePathSize)
        return HAL_ERROR_NOBUFS;
    hal_error result = HAL_ERROR_SUCCESS;
    // mkostemp replaces the six X in place, so it needs the template in writable memory; it
    // creates the file in the same step, which keeps two callers from getting the same name. After
    // a failure the buffer holds no usable name.
    memcpy(buffer, kUniquePathTemplate, kUniquePathSize);
    // The empty file holds the name until hal_socket_bind replaces it with the socket.
    int fd = mkostemp(buffer, O_CLOEXEC);
    if (fd < 0)
        result = HAL_ERROR_NODATA;
    else
        close(fd);
    return result;
}

hal_error hal_sockaddr_set_port(hal_sockaddr* address, uint16_t port)
{
    if (address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (!is_inet(address))
        return HAL_ERROR_AFNOSUPPORT;
    address->addr.in.sin_port = htons(port);
    return HAL_ERROR_SUCCESS;
}

uint16_t hal_sockaddr_port(const hal_sockaddr* address)
{
    return is_inet(address) ? ntohs(address->addr.in.sin_port) : 0;
}

uint16_t hal_sockaddr_port_netorder(const hal_sockaddr* address)
{
    return is_inet(address) ? address->addr.in.sin_port : 0;
}

uint32_t hal_sockaddr_host_inet(const hal_sockaddr* address)
{
    return is_inet(address) ? address->addr.in.sin_addr.s_addr : 0;
}

bool hal_sockaddr_is_multicast(const hal_sockaddr* address)
{
    return is_inet(address) && hal_inaddr_is_multicast(address->addr.in.sin_addr.s_addr);
}

bool hal_sockaddr_is_loopback(const hal_sockaddr* address)
{
    return is_inet(address) && address->addr.in.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

bool hal_sockaddr_is_zero_addr(const hal_sockaddr* address)
{
    // A missing address is as empty as one of family 0.
    if (address == nullptr || hal_sockaddr_family(address) == AF_UNSPEC)
        return true;
    return is_inet(address) && address->addr.in.sin_addr.s_addr == htonl(INADDR_ANY);
}

bool hal_inaddr_is_multicast(uint32_t addr_netorder)
{
    return (ntohl(addr_netorder) & kMulticastMask) == kMulticastPrefix;
}

bool hal_sockaddr_equal(const hal_sockaddr* a, const hal_sockaddr* b)
{
    // Two empty records are not equal to each other.
    if (!hal_sockaddr_valid(a) || !hal_sockaddr_valid(b))
        return false;
    // Compares up to the terminating zero, so neither the recorded lengths nor bytes behind the
    // path matter.
    if (is_local(a) && is_local(b))
        return strncmp(a->addr.un.sun_path, b->addr.un.sun_path, sizeof(a->addr.un.sun_path)) == 0;
    // The length may come from a record filled outside this file: stay inside it.
    size_t compared = a->length;
    if (compared > sizeof(a->addr))
        compared = sizeof(a->addr);
    return memcmp(&a->addr, &b->addr, compared) == 0;
}

bool hal_sockaddr_addr_equal(const hal_sockaddr* a, const hal_sockaddr* b)
{
    return is_inet(a) && is_inet(b) && a->addr.in.sin_addr.s_addr == b->addr.in.sin_addr.s_addr;
}

char* hal_sockaddr_host_str(const hal_sockaddr* address, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    if (size < kDottedQuadSize || !is_inet(address))
        buffer[0] = '\0';
    else
        hal_inet_ntoa(address->addr.in.sin_addr.s_addr, buffer, size);
    return buffer;
}

char* hal_sockaddr_to_string(const hal_sockaddr* address, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    if (is_local(address)) {
        snprintf(buffer, size, "%.*s", unix_path_length(address), address->addr.un.sun_path);
    } else if (is_inet(address)) {
        // The host text goes through its own buffer so that a short caller
        // buffer cuts the whole text instead of losing only the host.
        char host[kDottedQuadSize];
        hal_sockaddr_host_str(address, host, sizeof(host));
        snprintf(buffer, size, "%s:%u (len=%u)", host, static_cast<unsigned>(hal_sockaddr_port(address)),
                 static_cast<unsigned>(address->length));
    } else {
        buffer[0] = '\0';
    }
    return buffer;
}

hal_error hal_inet_aton(const char* text, uint32_t* out_netorder)
{
    if (text == nullptr || out_netorder == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    in_addr parsed{};
    // inet_pton takes exactly four decimal parts, unlike inet_aton, which
    // would read "10.1" as 10.0.0.1 and "010.0.0.1" as octal 8.0.0.1.
    if (inet_pton(AF_INET, text, &parsed) != 1)
        result = HAL_ERROR_INVALIDPARAMETER;
    else
        *out_netorder = parsed.s_addr;
    return result;
}

char* hal_inet_ntoa(uint32_t addr_netorder, char* buffer, size_t size)
{
    if (buffer == nullptr || size < kDottedQuadSize)
        return nullptr;
    uint32_t host_order = ntohl(addr_netorder);
    snprintf(buffer, size, "%u.%u.%u.%u", static_cast<unsigned>((host_order >> 24) & 0xFFu),
             static_cast<unsigned>((host_order >> 16) & 0xFFu), static_cast<unsigned>((host_order >> 8) & 0xFFu),
             static_cast<unsigned>(host_order & 0xFFu));
    return buffer;
}

hal_error hal_inet_get_host_name(char* buffer, size_t length)
{
    if (buffer == nullptr || length == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if (gethostname(buffer, length) != 0)
        result = hal_error_get_last();
    // A cut name need not be terminated.
    buffer[length - 1] = '\0';
    return result;
}

// Asks the system resolver, which may block on the network. When a family is given the first
// result is taken. Host and service must not both be null, or the resolver knows no name and the
// answer is NOTFOUND.
hal_error hal_sockaddr_init_dns_datagram(hal_sockaddr* address, uint16_t family, const char* host, const char* service)
{
    if (address == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // Without AI_PASSIVE a null host means the loopback address, not 0.0.0.0.
    hints.ai_flags = 0;
    addrinfo* results = nullptr;
    hal_error result = HAL_ERROR_SUCCESS;
    int resolver_error = getaddrinfo(host, service, &hints, &results);
    if (resolver_error != 0) {
        result = map_resolver_error(resolver_error);
    } else {
        const addrinfo* chosen = results;
        // Without a family only IPv4 is taken: "localhost" may list ::1 first.
        if (family == HAL_AF_NONE) {
            while (chosen != nullptr && chosen->ai_family != AF_INET)
                chosen = chosen->ai_next;
        }
        // chosen is null when the walk above found no IPv4 entry; the size test keeps the memcpy
        // inside the record.
        if (chosen == nullptr || chosen->ai_addrlen > sizeof(address->addr)) {
            result = HAL_ERROR_NOTSUPPORTED;
        } else {
            memset(address, 0, sizeof(*address));
            memcpy(&address->addr, chosen->ai_addr, chosen->ai_addrlen);
            address->length = static_cast<uint8_t>(chosen->ai_addrlen);
        }
        // chosen points into this list, so it is freed only after the copy. A failed getaddrinfo
        // gives no list to free.
        freeaddrinfo(results);
    }
    return result;
}
