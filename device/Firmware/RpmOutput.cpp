/*
 * Checks package names and takes version text apart, keeping no state between calls.
 * ExtractInstalledVersion cuts version and release out of a query line, and ParseComponentVersion
 * reads text of that form into three numbers. A mismatch shows in the return value, and each index
 * is tested against the text's size before it is used.
 */
#include "RpmOutput.h"

namespace RpmOutput {

namespace {

bool IsAlphanumeric(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Reads one unsigned decimal number at position; false when there is no
// digit or the value does not fit 32 bits.
bool ReadNumber(const std::string& text, size_t& position, uint32_t& value)
{
    const size_t first = position;
    uint64_t number = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        number = number * 10 + static_cast<uint64_t>(text[position] - '0');
        // Tested after each digit, so the 64-bit product cannot wrap. 4294967295 passes;
        // 4294967296 fails at its last digit and leaves value unset.
        if (number > UINT32_MAX) {
            return false;
        }
        ++position;
    }
    value = static_cast<uint32_t>(number);
    return position > first;
}

}  // namespace

bool IsValidPackageName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxPackageNameLength || !IsAlphanumeric(name[0])) {
        return false;
    }
    for (char c : name) {
        if (!IsAlphanumeric(c) && c != '.' && c != '_' && c != '+' && c != '-') {
            return false;
        }
    }
    return true;
}

InstalledVersionResult ExtractInstalledVersion(const std::string& name, const std::string& line,
                                               std::string& version, std::string& rest)
{
    version.clear();
    rest.clear();
    if (name.empty() || line.compare(0, name.size(), name) != 0) {
        return InstalledVersionResult::kNotInstalled;
    }
    rest = line.substr(name.size());
    if (rest.empty() || rest[0] != '-') {
        return InstalledVersionResult::kNoDash;
    }
    const size_t lastDot = rest.rfind('.');
    if (lastDot == std::string::npos || lastDot == 0) {
        return InstalledVersionResult::kNoArchitecture;
    }
    // For "ruvi" and "ruvi-4.40.4005-1.i686", rest is "-4.40.4005-1.i686" and lastDot is 12, so
    // the 11 characters "4.40.4005-1" remain.
    version = rest.substr(1, lastDot - 1);
    return InstalledVersionResult::kOk;
}

bool ParseComponentVersion(const std::string& text, uint32_t& major, uint32_t& minor, uint32_t& build,
                           int& fieldsParsed)
{
    fieldsParsed = 0;
    uint32_t* const fields[] = {&major, &minor, &build};
    size_t position = 0;
    for (uint32_t* field : fields) {
        if (fieldsParsed > 0) {
            if (position >= text.size() || text[position] != '.') {
                return false;
            }
            ++position;
        }
        // Fields read before a mismatch keep their values: "4.40-1" returns false with major 4,
        // minor 40 and fieldsParsed 2.
        if (!ReadNumber(text, position, *field)) {
            return false;
        }
        ++fieldsParsed;
    }
    return position < text.size() && text[position] == '-';
}

}  // namespace RpmOutput
