// Feeds arbitrary files to the reader of the name server's configuration that
// finds the forward zone for the zone transfer: whatever the file holds, the
// zone it gives must be a valid zone name taken from the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "webstatus_diagnostics.h"
#include "webstatus_query.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

const std::string& AsFile(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        fd = memfd_create("named.conf", 0);
        Require(fd >= 0);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    Require(ftruncate(fd, 0) == 0);
    Require(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string zone = "unchanged";
    if (webstatus::ReadForwardZone(AsFile(data, size), &zone)) {
        Require(webstatus::IsValidZoneName(zone));
        const std::string text(reinterpret_cast<const char*>(data), size);
        Require(text.find(zone) != std::string::npos);
    } else {
        Require(zone == "unchanged");
    }
    return 0;
}
