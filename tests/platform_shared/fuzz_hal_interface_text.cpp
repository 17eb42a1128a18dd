// Feeds arbitrary bytes to the readers of what the kernel tells about
// interfaces: a netlink datagram of link and address changes, a
// /proc/net/route file and the lines of /proc/net/dev. Whatever the lengths
// and texts say, the readers must stay inside what they were given and leave
// terminated names of bounded length.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hal_interface.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The input as a file, without touching the disk.
const char* AsFile(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("route", 0);
        Require(fd >= 0);
        std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    }
    Require(ftruncate(fd, 0) == 0);
    Require(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    return path;
}

void CheckRoute(const uint8_t* data, size_t size)
{
    hal_gateway_info info{};
    info.flags = HAL_GATEWAY_ADDRESS | HAL_GATEWAY_INTERFACE_NAME;
    hal_error result = hal_inet_get_gateway_from_file(&info, AsFile(data, size));
    Require(result == HAL_ERROR_SUCCESS);
    if ((info.flags & HAL_GATEWAY_INTERFACE_NAME) != 0)
        Require(std::memchr(info.interface_name, '\0', sizeof(info.interface_name)) != nullptr);
    Require((info.flags & HAL_GATEWAY_INTERFACE_INDEX) == 0);
}

void CheckDevLines(const uint8_t* data, size_t size)
{
    size_t start = 0;
    while (start < size) {
        const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        size_t end = newline != nullptr ? static_cast<size_t>(newline - data) : size;
        // A line exactly as long as it is, so that a read past it is seen.
        std::vector<char> line(data + start, data + end);
        line.push_back('\0');
        char name[64];
        if (hal_interface_parse_dev_line(line.data(), name, sizeof(name)))
            Require(std::strlen(name) < sizeof(name) && std::strchr(name, ':') == nullptr);
        char tiny[1];
        if (hal_interface_parse_dev_line(line.data(), tiny, sizeof(tiny)))
            Require(tiny[0] == '\0');
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The netlink reader gets exactly the bytes, in a block of their own.
    std::vector<uint8_t> datagram(data, data + size);
    uint32_t mask = 0;
    Require(hal_interface_parse_changes(datagram.data(), datagram.size(), &mask) == HAL_ERROR_SUCCESS);
    CheckRoute(data, size);
    CheckDevLines(data, size);
    return 0;
}
