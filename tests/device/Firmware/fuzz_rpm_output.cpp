// The readers of rpm's output on any bytes: the first line of the input is
// the package name asked for, the rest the line rpm printed. Whatever they
// return stays within the text and agrees with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RpmOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string name = split == std::string::npos ? input : input.substr(0, split);
    const std::string line = split == std::string::npos ? std::string() : input.substr(split + 1);

    const bool valid = RpmOutput::IsValidPackageName(name);
    if (valid && (name.size() > RpmOutput::kMaxPackageNameLength || name[0] == '-')) {
        abort();
    }
    std::string version;
    std::string rest;
    const RpmOutput::InstalledVersionResult result = RpmOutput::ExtractInstalledVersion(name, line, version, rest);
    if (result == RpmOutput::InstalledVersionResult::kOk &&
        (version.size() + name.size() + 1 >= line.size() || line.find(version) == std::string::npos)) {
        abort();
    }
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    int fields = -1;
    const bool parsed = RpmOutput::ParseComponentVersion(line, major, minor, build, fields);
    if (fields < 0 || fields > 3 || (parsed && fields != 3)) {
        abort();
    }
    return 0;
}
