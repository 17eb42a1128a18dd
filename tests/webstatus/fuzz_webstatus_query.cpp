// Feeds arbitrary query strings to the readers of the diagnostics command's
// parameters and to the checks every request-derived text passes before it
// reaches a program's arguments or a response header. Decoding must agree
// with encoding, splitting with joining, and whatever a check accepts must
// be of its stated form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "webstatus_diagnostics.h"
#include "webstatus_query.h"
#include "webstatus_text.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::string PercentEncode(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string encoded;
    for (unsigned char c : text) {
        encoded += '%';
        encoded += digits[c >> 4];
        encoded += digits[c & 0x0f];
    }
    return encoded;
}

bool IsHostCharacter(char c, bool underscore)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           (underscore ? c == '_' : c == ':');
}

void CheckName(std::string_view text)
{
    if (webstatus::IsValidDiagnosticsHost(text)) {
        Require(!text.empty() && text.size() <= 255 && text[0] != '-');
        for (char c : text)
            Require(IsHostCharacter(c, false));
    }
    if (webstatus::IsValidZoneName(text)) {
        Require(!text.empty() && text.size() <= 255 && text[0] != '-');
        for (char c : text)
            Require(IsHostCharacter(c, true));
    }
    if (webstatus::IsValidHttpHost(text)) {
        for (char c : text)
            Require(c > 0x20 && c < 0x7f && c != '/' && c != '\\' && c != '"' && c != '<' && c != '>');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string query(reinterpret_cast<const char*>(data), size);

    const std::string decoded = webstatus::DecodeURIComponent(query);
    Require(decoded.size() <= query.size());
    Require(webstatus::DecodeURIComponent(PercentEncode(query)) == query);

    const std::vector<std::string> parameters = webstatus::SplitQuery(query);
    std::string joined;
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0)
            joined += '&';
        joined += parameters[i];
    }
    Require(joined == query);

    for (const std::string& parameter : parameters) {
        const std::string value = webstatus::ParameterValue(parameter);
        Require(value.size() <= parameter.size() &&
                parameter.compare(parameter.size() - value.size(), value.size(), value) == 0);
        CheckName(value);
        CheckName(webstatus::DecodeURIComponent(value));
        webstatus::SelectorIsKnown(value);
    }
    CheckName(query);
    CheckName(decoded);

    const bool acceptable = webstatus::IsAcceptableFreeTextFilter(decoded);
    if (acceptable)
        Require(decoded.size() <= webstatus::kMaxFreeTextFilterLength);

    // The query's lines as if they were a zone transfer, under the selectors
    // that need no pattern.
    const std::vector<std::string> lines = webstatus::SplitLines(query, 256);
    static const char* const selectors[] = {"ip", "_oca._tcp", "_oca._tcp|count", "_ocasec._tcp", "nonsense"};
    for (const char* selector : selectors) {
        std::string answer;
        webstatus::FilterZoneLines(lines, selector, "", &answer);
    }
    return 0;
}
