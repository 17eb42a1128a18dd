/*
 * Answers questions about the host's network by asking the kernel afresh each time, so no result
 * is cached between calls. A listing takes the names from /proc/net/dev in two passes, one to size
 * the array and one to fill it, and asks for the details of each name by ioctl on a throwaway
 * datagram socket. The lookups by name, index, MAC and loopback run over such a listing and free
 * it before they return. The gateway comes from a parse of the routing table, the name servers
 * from the resolver library. The watcher is the part that keeps state: a heap-allocated handle
 * owns a netlink socket registered with the event loop, and each readable event is read, reduced
 * to a bit mask and handed to the callback until the handle is removed.
 */
#include "hal_interface.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_string.h"

namespace {

constexpr const char* kDevFile = "/proc/net/dev";
constexpr const char* kRouteFile = "/proc/net/route";

constexpr size_t kDevLineSize = 1024;
constexpr size_t kRouteLineSize = 512;

// Names in the records hold at most 62 characters and their terminator.
constexpr size_t kRecordNameSize = 63;
// Every record gets this fixed speed; the kernel is not asked for one.
constexpr uint32_t kInterfaceSpeed = 100;
constexpr size_t kMacSize = 6;

// Netlink header: u32 length, u16 type, u16 flags, u32 sequence, u32 port id,
// all in host byte order. Link and address payloads both hold the interface
// index as the 32-bit field at byte 4.
constexpr size_t kNetlinkHeaderSize = 16;
constexpr size_t kNetlinkLengthOffset = 0;
constexpr size_t kNetlinkTypeOffset = 4;
constexpr size_t kNetlinkFlagsOffset = 6;
constexpr size_t kNetlinkIndexOffset = kNetlinkHeaderSize + 4;
// First byte after the index, 16 + 4 + 4 = 24: a message shorter than this has no complete index
// to read.
constexpr size_t kNetlinkIndexEnd = kNetlinkIndexOffset + 4;
constexpr size_t kNetlinkAlignment = 4;

// Joins link and IPv4 address notifications only, so a change of an IPv6 address does not wake the
// watcher.
constexpr uint32_t kWatchGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
// A link message of a plain veth is about 1.5 KB; a larger one is caught by
// MSG_TRUNC and reported as a change of everything.
constexpr size_t kWatchBufferSize = 8192;

// Reads the error of the latest failed call, so call it before any cleanup such as fclose or
// close, which could overwrite errno.
hal_error last_failure(void)
{
    // Some calls fail without setting errno; that must not read as success.
    hal_error result = hal_error_get_last();
    if (result == HAL_ERROR_SUCCESS)
        result = HAL_ERROR_SYSTEM;
    return result;
}

// Reads one line into buffer, dropping the rest of a line that does not fit so
// that its tail is never taken for a line of its own. False at the end.
bool read_line(FILE* file, char* buffer, size_t size)
{
    bool got = std::fgets(buffer, static_cast<int>(size), file) != nullptr;
    // No newline means either that the line was cut at size - 1 characters or that the file's last
    // line lacks one. In the second case the first fgetc returns EOF and the loop ends at once.
    if (got && std::strchr(buffer, '\n') == nullptr) {
        int c = 0;
        do {
            c = std::fgetc(file);
        } while (c != '\n' && c != EOF);
    }
    return got;
}

// The interface name of a line of /proc/net/dev: the text before the first
// colon after leading white space. False for the heading lines.
bool dev_line_name(const char* line, char* name, size_t size)
{
    const char* start = line;
    while (*start != '\0' && std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    const char* colon = std::strchr(start, ':');
    // A colon in first place would give an empty name, so such a line is refused as well. For
    // example, "  eth0: 1500 10" yields "eth0".
    bool found = colon != nullptr && colon != start;
    if (found) {
        size_t length = static_cast<size_t>(colon - start);
        // Needs size to be at least 1, since size - 1 would wrap at 0; the public wrapper checks
        // this for outside callers.
        if (length >= size)
            length = size - 1;
        std::memcpy(name, start, length);
        name[length] = '\0';
    }
    return found;
}

// The socket carries no traffic; it only gives the interface ioctls a descriptor to work on. On
// failure *fd is negative, which close_socket accepts, so callers can close without checking.
hal_error open_query_socket(int* fd)
{
    hal_error result = HAL_ERROR_SUCCESS;
    *fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (*fd < 0)
        result = last_failure();
    return result;
}

// Resetting to -1 makes a second call harmless and keeps a descriptor number that has since been
// reused from being closed.
void close_socket(int* fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

// The kernel writes its answer into the same record that carried the name. The answers share one
// union in ifreq, so a caller must take what it needs before using the record for another query.
hal_error query_interface(int fd, unsigned long request, const char* name, ifreq* request_record)
{
    hal_error result = HAL_ERROR_SUCCESS;
    std::memset(request_record, 0, sizeof(*request_record));
    // ifr_name holds IFNAMSIZ - 1 characters, the longest name the kernel gives.
    hal_strlcpy(request_record->ifr_name, name, sizeof(request_record->ifr_name));
    if (::ioctl(fd, request, request_record) < 0)
        result = last_failure();
    return result;
}

void store_inet(hal_sockaddr* out, const sockaddr* system_address)
{
    sockaddr_in inet;
    // Copied instead of cast, so the generic address is not read through a pointer to another
    // type.
    std::memcpy(&inet, system_address, sizeof(inet));
    hal_sockaddr_init_inet(out, inet.sin_addr.s_addr, 0);
}

// An interface without an IPv4 address reports 18 ADDRNOTAVAIL, which leaves
// the field empty instead of failing the whole list.
hal_error query_inet(int fd, unsigned long request, const char* name, hal_sockaddr* out)
{
    ifreq request_record;
    hal_error result = query_interface(fd, request, name, &request_record);
    if (result == HAL_ERROR_SUCCESS)
        store_inet(out, &request_record.ifr_addr);
    else if (result == HAL_ERROR_ADDRNOTAVAIL)
        result = HAL_ERROR_SUCCESS;
    return result;
}

// The pointer hardware refers into the caller's request record, so the queries here use a record
// of their own and cannot overwrite it. Each step runs only if the one before succeeded; after a
// failure out is partly filled and must not be used.
hal_error fill_interface(int fd, const char* name, const sockaddr* hardware, hal_interface* out)
{
    std::memset(out, 0, sizeof(*out));
    hal_strlcpy(out->name, name, kRecordNameSize);
    // Only two outcomes are needed because read_interface lets nothing but Ethernet and loopback
    // through to here.
    out->type = hardware->sa_family == ARPHRD_LOOPBACK ? HAL_INTERFACE_TYPE_LOOPBACK : HAL_INTERFACE_TYPE_ETHERNET;
    std::memcpy(out->mac, hardware->sa_data, kMacSize);
    out->speed = kInterfaceSpeed;

    ifreq request_record;
    hal_error result = query_interface(fd, SIOCGIFINDEX, name, &request_record);
    if (result == HAL_ERROR_SUCCESS) {
        out->index = static_cast<uint32_t>(request_record.ifr_ifindex);
        result = query_interface(fd, SIOCGIFFLAGS, name, &request_record);
    }
    if (result == HAL_ERROR_SUCCESS) {
        // ifr_flags is a signed short. Going through uint16_t keeps a set top bit from being
        // sign-extended into the upper half of the 32-bit value.
        uint32_t flags = static_cast<uint16_t>(request_record.ifr_flags);
        // Both bits are required: an interface that is enabled but not running, such as one
        // without a carrier, counts as down.
        out->up = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
        out->loopback = (flags & IFF_LOOPBACK) != 0;
        out->multicast = (flags & IFF_MULTICAST) != 0;
        result = query_inet(fd, SIOCGIFADDR, name, &out->address);
    }
    if (result == HAL_ERROR_SUCCESS)
        result = query_inet(fd, SIOCGIFNETMASK, name, &out->netmask);
    return result;
}

// Fills out when the interface is Ethernet or loopback; *kept says whether it was.
hal_error read_interface(int fd, const char* name, hal_interface* out, bool* kept)
{
    ifreq request_record;
    *kept = false;
    // The hardware type is asked first, so an interface of another kind costs one ioctl and ends
    // as a success with *kept false, leaving out untouched.
    hal_error result = query_interface(fd, SIOCGIFHWADDR, name, &request_record);
    if (result == HAL_ERROR_SUCCESS) {
        uint16_t hardware_type = request_record.ifr_hwaddr.sa_family;
        *kept = hardware_type == ARPHRD_ETHER || hardware_type == ARPHRD_LOOPBACK;
        if (*kept)
            result = fill_interface(fd, name, &request_record.ifr_hwaddr, out);
    }
    return result;
}

// First pass: how many records the second pass may need at most.
hal_error count_dev_lines(uint32_t* count)
{
    hal_error result = HAL_ERROR_SUCCESS;
    *count = 0;
    // The "e" in the mode sets close-on-exec, so a child process does not inherit the file.
    FILE* file = std::fopen(kDevFile, "re");
    if (file == nullptr) {
        result = last_failure();
    } else {
        char line[kDevLineSize];
        char name[IFNAMSIZ * 4];
        while (read_line(file, line, sizeof(line))) {
            // Hardware types are not looked at here, so interfaces that the second pass drops are
            // counted too. The count is therefore an upper bound for the array, not the final
            // number of records.
            if (dev_line_name(line, name, sizeof(name)))
                ++*count;
        }
        std::fclose(file);
    }
    return result;
}

// Second pass: never more than capacity records, whatever appeared meanwhile.
hal_error fill_dev_lines(int fd, hal_interface* array, uint32_t capacity, uint32_t* filled)
{
    hal_error result = HAL_ERROR_SUCCESS;
    *filled = 0;
    FILE* file = std::fopen(kDevFile, "re");
    if (file == nullptr) {
        result = last_failure();
    } else {
        char line[kDevLineSize];
        char name[IFNAMSIZ * 4];
        // Capacity is tested before the next line is read, so array[*filled] is always a valid
        // slot. A failed query ends the loop and fails the whole listing, for instance when an
        // interface disappears after its line was read.
        while (result == HAL_ERROR_SUCCESS && *filled < capacity && read_line(file, line, sizeof(line))) {
            bool kept = false;
            if (dev_line_name(line, name, sizeof(name)))
                result = read_interface(fd, name, &array[*filled], &kept);
            // The slot is claimed only for a kept interface; otherwise the next name reuses it,
            // and the records stay contiguous.
            if (kept && result == HAL_ERROR_SUCCESS)
                ++*filled;
        }
        std::fclose(file);
    }
    return result;
}

// Takes a fresh listing and copies out the first record that match accepts. The record is copied
// by value, so it stays usable after the listing is freed. A failure of the listing itself is
// returned as it is, distinct from NOTFOUND.
template <typename Match>
hal_error find_interface(hal_interface* out, Match match)
{
    hal_interface* array = nullptr;
    uint32_t count = 0;
    hal_error result = hal_interface_list(&array, &count);
    if (result == HAL_ERROR_SUCCESS) {
        result = HAL_ERROR_NOTFOUND;
        // The result doubles as the loop condition: it starts as NOTFOUND, and the first match
        // turns it into success and stops the search.
        for (uint32_t i = 0; i < count && result == HAL_ERROR_NOTFOUND; ++i) {
            if (match(array[i])) {
                if (out != nullptr)
                    *out = array[i];
                result = HAL_ERROR_SUCCESS;
            }
        }
    }
    // Also reached after a failed or empty listing, where array is still null and freeing it does
    // nothing.
    hal_interface_list_free(array);
    return result;
}

struct route_entry {
    char name[64];
    uint32_t destination;
    uint32_t gateway;
};

// One line of /proc/net/route with all eleven fields. The name is read with a
// width, and a name longer than that is refused rather than split into the
// fields after it.
bool parse_route_line(const char* line, route_entry* out)
{
    int name_end = 0;
    // %n stores how many characters were consumed and does not add to the returned count, so a
    // line with a name gives 1.
    bool parsed = std::sscanf(line, " %63s%n", out->name, &name_end) == 1;
    if (parsed) {
        // With a 70-character name the scan stops after 63, and the character found here is the
        // 64th of the name, not white space, so the line is refused.
        unsigned char after = static_cast<unsigned char>(line[name_end]);
        parsed = after == '\0' || std::isspace(after);
    }
    if (parsed) {
        unsigned int destination = 0;
        unsigned int gateway = 0;
        unsigned int flags = 0;
        unsigned int reference_count = 0;
        unsigned int use = 0;
        unsigned int metric = 0;
        unsigned int mask = 0;
        unsigned int mtu = 0;
        unsigned int window = 0;
        unsigned int round_trip_time = 0;
        // The ten numbers after the name must all convert, or the line is rejected. The
        // destination and gateway are stored even then, so out has meaning only when the result is
        // true.
        parsed = std::sscanf(line + name_end, "%x %x %x %u %u %u %x %u %u %u", &destination, &gateway, &flags,
                             &reference_count, &use, &metric, &mask, &mtu, &window, &round_trip_time) == 10;
        out->destination = destination;
        out->gateway = gateway;
    }
    return parsed;
}

// The first line in file order whose destination is 0 wins; metrics are not compared. When *found
// stays false, entry may be unset or hold some other route and must not be used.
hal_error find_default_route(const char* route_file, route_entry* entry, bool* found)
{
    hal_error result = HAL_ERROR_SUCCESS;
    *found = false;
    FILE* file = std::fopen(route_file, "re");
    if (file == nullptr) {
        result = last_failure();
    } else {
        char line[kRouteLineSize];
        // The first line is the column heading and is skipped without being parsed.
        bool heading = true;
        while (!*found && read_line(file, line, sizeof(line))) {
            if (!heading && parse_route_line(line, entry))
                *found = entry->destination == 0;
            heading = false;
        }
        // read_line returns false both at the end and on a read error; this tells them apart. It
        // comes before fclose, which would discard the stream's error state.
        if (std::ferror(file))
            result = last_failure();
        std::fclose(file);
    }
    return result;
}

// Every failure, from opening the socket to an unknown name, becomes a plain false, so the caller
// can leave this one field out without failing as a whole.
bool lookup_index(const char* name, uint32_t* index)
{
    int fd = -1;
    bool found = false;
    if (open_query_socket(&fd) == HAL_ERROR_SUCCESS) {
        ifreq request_record;
        found = query_interface(fd, SIOCGIFINDEX, name, &request_record) == HAL_ERROR_SUCCESS;
        if (found)
            *index = static_cast<uint32_t>(request_record.ifr_ifindex);
    }
    close_socket(&fd);
    return found;
}

uint32_t read_u32(const uint8_t* data)
{
    // memcpy works at any alignment, which matters because the data is a plain byte buffer. No
    // byte swap is done, as netlink headers are in host order.
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

uint16_t read_u16(const uint8_t* data)
{
    uint16_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

bool is_change_message(uint16_t type)
{
    return type == RTM_NEWLINK || type == RTM_DELLINK || type == RTM_NEWADDR || type == RTM_DELADDR;
}

hal_error open_watch_socket(int* fd)
{
    hal_error result = HAL_ERROR_SUCCESS;
    *fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (*fd < 0) {
        result = last_failure();
    } else {
        sockaddr_nl local;
        // The zeroed port id lets the kernel pick a unique one, so several watchers can exist in
        // one process.
        std::memset(&local, 0, sizeof(local));
        local.nl_family = AF_NETLINK;
        local.nl_groups = kWatchGroups;
        if (::bind(*fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) < 0) {
            // The error is taken before the socket is closed, since close could change errno.
            result = last_failure();
            close_socket(fd);
        }
    }
    return result;
}

} // namespace

// Allocated by hal_interface_add_notify and owned by its caller until hal_interface_handle_remove
// frees it together with the socket. The receive buffer is a member, so the event callback needs
// no 8 KB of stack.
struct hal_interface_handle {
    hal_event_loop* loop;
    int socket;
    hal_interface_notify_fn fn;
    void* user;
    uint8_t buffer[kWatchBufferSize];
};

namespace {

void on_watch_readable(uint32_t cause, int fd, uint32_t type, void* user)
{
    (void)cause;
    (void)type;
    hal_interface_handle* handle = static_cast<hal_interface_handle*>(user);
    uint32_t mask = 0;
    // One datagram is read per event. The result is not examined, so the callback also runs with
    // mask 0, for example when the datagram held no change message or nothing was queued.
    hal_interface_read_changes(fd, handle->buffer, sizeof(handle->buffer), &mask);
    // The callback may remove the handle: nothing touches it afterwards.
    handle->fn(HAL_EVENT_LOOP_CAUSE_RUN, handle, mask);
}

} // namespace

hal_error hal_interface_list(hal_interface** out_array, uint32_t* out_count)
{
    // The outputs are cleared right after this check, so any later failure leaves the caller with
    // a null array and count 0.
    if (out_array == nullptr || out_count == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    *out_array = nullptr;
    *out_count = 0;
    int fd = -1;
    uint32_t capacity = 0;
    uint32_t filled = 0;
    hal_interface* array = nullptr;
    hal_error result = open_query_socket(&fd);
    if (result == HAL_ERROR_SUCCESS)
        result = count_dev_lines(&capacity);
    // With capacity 0 the allocation is skipped, because calloc may return null for zero elements
    // and that would read as out of memory.
    if (result == HAL_ERROR_SUCCESS && capacity > 0) {
        array = static_cast<hal_interface*>(std::calloc(capacity, sizeof(hal_interface)));
        if (array == nullptr)
            result = HAL_ERROR_NOMEMORY;
    }
    if (result == HAL_ERROR_SUCCESS && array != nullptr)
        result = fill_dev_lines(fd, array, capacity, &filled);
    // The array is handed over only when it has records. A success with nothing kept frees it and
    // returns null with count 0.
    if (result == HAL_ERROR_SUCCESS && filled > 0) {
        *out_array = array;
        *out_count = filled;
    } else {
        std::free(array);
    }
    close_socket(&fd);
    return result;
}

hal_error hal_interface_list_with_env(hal_env* env, hal_interface** out_array, uint32_t* out_count)
{
    (void)env;
    return hal_interface_list(out_array, out_count);
}

void hal_interface_list_free(hal_interface* array)
{
    std::free(array);
}

hal_error hal_interface_get(hal_interface* out, const hal_interface_query* query)
{
    // A query without flags is refused, since with no field selected every interface would match.
    if (out == nullptr || query == nullptr || query->flags == 0)
        return HAL_ERROR_INVALIDPARAMETER;

    return find_interface(out, [query](const hal_interface& candidate) {
        // A field whose flag is not set counts as matching, so the two tests can simply be
        // combined. The comparison is bounded by the size of the query's name field, so a name
        // that fills it without a terminator is not read past its end.
        bool name_matches = (query->flags & HAL_INTERFACE_QUERY_NAME) == 0 ||
                            std::strncmp(candidate.name, query->name, sizeof(query->name)) == 0;
        bool index_matches = (query->flags & HAL_INTERFACE_QUERY_INDEX) == 0 || candidate.index == query->index;
        return name_matches && index_matches;
    });
}

hal_error hal_interface_get_by_name(hal_interface* out, const char* name)
{
    if (name == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    return find_interface(out, [name](const hal_interface& candidate) {
        return std::strcmp(candidate.name, name) == 0;
    });
}

hal_error hal_interface_get_by_index(hal_interface* out, uint32_t index)
{
    return find_interface(out, [index](const hal_interface& candidate) { return candidate.index == index; });
}

hal_error hal_interface_get_by_etheraddr(hal_interface* out, const uint8_t* mac)
{
    if (mac == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    // Reads exactly six bytes of mac. When several interfaces share an address, the first one
    // listed is returned.
    return find_interface(out, [mac](const hal_interface& candidate) {
        return std::memcmp(candidate.mac, mac, kMacSize) == 0;
    });
}

hal_error hal_interface_get_loopback(hal_interface* out)
{
    // Unlike the lookups by name, index and MAC, this one refuses a null out.
    if (out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    return find_interface(out, [](const hal_interface& candidate) { return candidate.loopback != 0; });
}

bool hal_etheraddr_is_zero(const uint8_t* mac)
{
    // Starting from the null test makes a null pointer give false without being read; the loop
    // stops at the first non-zero byte.
    bool zero = mac != nullptr;
    for (size_t i = 0; zero && i < kMacSize; ++i)
        zero = mac[i] == 0;
    return zero;
}

bool hal_is_local_unicast_address(uint32_t range, uint32_t local_address, uint32_t netmask, uint32_t address)
{
    bool link_local = range < HAL_LINKLOCAL_RANGE_COUNT &&
                      (address & LINKLOCAL_NETMASKS[range]) == LINKLOCAL_PREFIXES[range];
    bool same_subnet = (address & netmask) == (local_address & netmask);
    return link_local || same_subnet;
}

bool hal_interface_parse_dev_line(const char* line, char* name, size_t size)
{
    return line != nullptr && name != nullptr && size > 0 && dev_line_name(line, name, size);
}

hal_error hal_inet_get_gateway(hal_gateway_info* info)
{
    return hal_inet_get_gateway_from_file(info, kRouteFile);
}

hal_error hal_inet_get_gateway_from_file(hal_gateway_info* info, const char* route_file)
{
    if (info == nullptr || route_file == nullptr || info->flags == 0)
        return HAL_ERROR_INVALIDPARAMETER;

    // flags is both request and answer, so the request is saved before the record is zeroed.
    // Afterwards each bit is set again only once its field is filled.
    uint32_t wanted = info->flags;
    std::memset(info, 0, sizeof(*info));
    route_entry entry;
    bool found = false;
    hal_error result = find_default_route(route_file, &entry, &found);
    if (result == HAL_ERROR_SUCCESS && found) {
        if ((wanted & HAL_GATEWAY_ADDRESS) != 0) {
            // The file prints the address as the kernel holds it: already in network order.
            hal_sockaddr_init_inet(&info->gateway, entry.gateway, 0);
            info->flags |= HAL_GATEWAY_ADDRESS;
        }
        if ((wanted & HAL_GATEWAY_INTERFACE_NAME) != 0) {
            hal_strlcpy(info->interface_name, entry.name, kRecordNameSize);
            info->flags |= HAL_GATEWAY_INTERFACE_NAME;
        }
        // A failed index lookup only leaves the bit clear; the other fields and the success result
        // stand, so callers must check flags and not just the return value.
        if ((wanted & HAL_GATEWAY_INTERFACE_INDEX) != 0 && lookup_index(entry.name, &info->interface_index))
            info->flags |= HAL_GATEWAY_INTERFACE_INDEX;
    }
    return result;
}

hal_error hal_inet_get_dns_servers(uint32_t* count, hal_sockaddr* addresses)
{
    if (count == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    // Without an array the capacity is 0 whatever *count holds, so a caller can ask for the number
    // of servers alone.
    uint32_t capacity = addresses != nullptr ? *count : 0;
    hal_error result = HAL_ERROR_SUCCESS;
    struct __res_state state;
    std::memset(&state, 0, sizeof(state));
    // The configuration is loaded into a private state, leaving the resolver state used by the
    // rest of the process alone. Only a successful init is paired with res_nclose.
    if (res_ninit(&state) != 0) {
        result = last_failure();
        *count = 0;
    } else {
        if (capacity > 0)
            std::memset(addresses, 0, capacity * sizeof(hal_sockaddr));
        uint32_t configured = state.nscount > 0 ? static_cast<uint32_t>(state.nscount) : 0;
        uint32_t filled = 0;
        // Three limits apply: the servers configured, the size of the resolver's own list, and the
        // caller's array. With an IPv4, an IPv6 and another IPv4 server and capacity 3, entries 0
        // and 1 are filled, entry 2 stays zero and *count becomes 3.
        for (uint32_t i = 0; i < configured && i < MAXNS && filled < capacity; ++i) {
            // The resolver keeps IPv6 servers elsewhere and leaves their entry without a family.
            const sockaddr_in& server = state.nsaddr_list[i];
            if (server.sin_family == AF_INET)
                hal_sockaddr_init_inet(&addresses[filled++], server.sin_addr.s_addr, 0);
        }
        *count = configured;
        res_nclose(&state);
    }
    return result;
}

// On success the caller owns the handle and must remove it; on failure everything is undone and
// *out_handle is left untouched.
hal_error hal_interface_add_notify(hal_event_loop* loop, hal_interface_notify_fn fn, void* user,
                                   hal_interface_handle** out_handle)
{
    if (loop == nullptr || fn == nullptr || out_handle == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    hal_error result = HAL_ERROR_SUCCESS;
    hal_interface_handle* handle = static_cast<hal_interface_handle*>(std::calloc(1, sizeof(hal_interface_handle)));
    if (handle == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        handle->loop = loop;
        // calloc leaves 0 here, which is a valid descriptor number; -1 is the value that means no
        // socket.
        handle->socket = -1;
        handle->fn = fn;
        handle->user = user;
        // All fields are set and the socket is bound before it is registered with the loop, so the
        // first event finds a complete handle.
        result = open_watch_socket(&handle->socket);
        if (result == HAL_ERROR_SUCCESS)
            result = hal_event_loop_socket_add(loop, handle->socket, HAL_SOCKET_EVENT_READ, on_watch_readable, handle);
        if (result == HAL_ERROR_SUCCESS) {
            *out_handle = handle;
        } else {
            close_socket(&handle->socket);
            std::free(handle);
        }
    }
    return result;
}

hal_error hal_interface_add_notify_with_env(hal_env* env, hal_interface_notify_fn fn, void* user,
                                            hal_interface_handle** out_handle)
{
    if (env == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    // An environment without an event loop is refused by the null check of the function called
    // here.
    return hal_interface_add_notify(env->events, fn, user, out_handle);
}

hal_error hal_interface_handle_remove(hal_interface_handle* handle)
{
    if (handle == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    // The socket is unregistered before it is closed; in the other order the loop could be left
    // watching a number that already belongs to another file. The handle is freed here, so no copy
    // of the pointer may be used afterwards, including in the callback that made the call.
    hal_event_loop_socket_remove(handle->loop, handle->socket, HAL_SOCKET_EVENT_READ);
    close_socket(&handle->socket);
    std::free(handle);
    return HAL_ERROR_SUCCESS;
}

void* hal_interface_handle_user(const hal_interface_handle* handle)
{
    return handle != nullptr ? handle->user : nullptr;
}

hal_error hal_interface_read_changes(int fd, uint8_t* buffer, size_t size, uint32_t* out_mask)
{
    if (fd < 0 || buffer == nullptr || size == 0 || out_mask == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;

    hal_error result = HAL_ERROR_SUCCESS;
    *out_mask = 0;
    // MSG_TRUNC makes netlink report the datagram's whole length, so a cut is seen.
    ssize_t received = ::recv(fd, buffer, size, MSG_TRUNC);
    // On a non-blocking socket this also covers an empty queue, which leaves the mask at 0. A
    // blocking socket would wait in recv instead.
    if (received < 0) {
        result = last_failure();
        // The kernel dropped notifications: which interfaces changed is unknown.
        if (result == HAL_ERROR_NOBUFS)
            *out_mask = HAL_INTERFACE_CHANGED_ALL;
    } else if (static_cast<size_t>(received) > size) {
        *out_mask = HAL_INTERFACE_CHANGED_ALL;
    } else {
        result = hal_interface_parse_changes(buffer, static_cast<size_t>(received), out_mask);
    }
    return result;
}

hal_error hal_interface_parse_changes(const uint8_t* data, size_t length, uint32_t* out_mask)
{
    // A null data pointer is accepted with length 0, which gives mask 0.
    if (out_mask == nullptr || (data == nullptr && length > 0))
        return HAL_ERROR_INVALIDPARAMETER;

    uint32_t mask = 0;
    size_t offset = 0;
    bool more = true;
    // offset moves only by less than what remains, so it stays below length for non-empty input
    // and the subtraction cannot wrap.
    while (more && length - offset >= kNetlinkHeaderSize) {
        const uint8_t* message = data + offset;
        uint32_t message_length = read_u32(message + kNetlinkLengthOffset);
        uint16_t type = read_u16(message + kNetlinkTypeOffset);
        uint16_t flags = read_u16(message + kNetlinkFlagsOffset);
        // The length comes from the message itself, so it is checked at both ends before any
        // payload is read. A bad one stops the walk, but the bits gathered so far are kept and the
        // call still succeeds.
        more = message_length >= kNetlinkHeaderSize && message_length <= length - offset;
        if (more) {
            // The index is folded into 32 bits: index 35 sets bit 3, the same bit as index 3, so a
            // set bit means that some interface with that remainder changed. A change message too
            // short for an index is skipped.
            if (is_change_message(type) && message_length >= kNetlinkIndexEnd)
                mask |= 1u << (read_u32(message + kNetlinkIndexOffset) % 32);
            // Only a message flagged as part of a series is followed by a look at the next one,
            // and NLMSG_DONE closes the series.
            more = (flags & NLM_F_MULTI) != 0 && type != NLMSG_DONE;
            // Messages start at multiples of 4, so a length of 29 advances by 32. The step is at
            // least 16 here, which guarantees progress.
            size_t step = (message_length + kNetlinkAlignment - 1) & ~(kNetlinkAlignment - 1);
            // The last message may come without its padding: with 29 bytes left and a step of 32
            // the walk ends instead of moving past the data.
            if (step >= length - offset)
                more = false;
            else
                offset += step;
        }
    }
    *out_mask = mask;
    return HAL_ERROR_SUCCESS;
}
