#ifndef DEVICE_RPMOUTPUT_H
#define DEVICE_RPMOUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Readers of what the package manager prints. Its output is outside input:
// every reader works within the text it is given and never trusts a length.
namespace RpmOutput {

// Names that may reach rpm as an argument: a letter or digit, then letters,
// digits and "._+-", at most kMaxPackageNameLength characters. Anything else
// could be taken by rpm as an option or a macro.
constexpr size_t kMaxPackageNameLength = 254;
bool IsValidPackageName(const std::string& name);

enum class InstalledVersionResult
{
    kOk,
    // The line does not begin with the name.
    kNotInstalled,
    // No '-' right after the name.
    kNoDash,
    // Nothing after the name and '-' holds a '.' for the architecture suffix.
    kNoArchitecture,
};

// From a line of "rpm -q <name>" such as "ruvi-4.40.4005-1.i686", the text
// between the name's '-' and the last '.' ("4.40.4005-1"). rest is what
// follows the name (for the format warning).
InstalledVersionResult ExtractInstalledVersion(const std::string& name, const std::string& line,
                                               std::string& version, std::string& rest);

// Three unsigned decimal numbers separated by '.', then '-' ("4.40.4005-1").
// fieldsParsed is how many numbers were read before the text stopped
// matching; true only for all three and the '-'.
bool ParseComponentVersion(const std::string& text, uint32_t& major, uint32_t& minor, uint32_t& build,
                           int& fieldsParsed);

}  // namespace RpmOutput

#endif
