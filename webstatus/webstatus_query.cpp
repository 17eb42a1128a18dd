/*
 * Decodes and splits query strings, and checks hosts, ports and zone names against fixed character
 * sets. A query has to be split before its values are decoded, since a decoded %26 would count as
 * a separator. The checks belong after decoding, because they judge the bytes as they stand.
 * Nothing here keeps state.
 */
#include "webstatus_query.h"

#include <cstddef>

namespace webstatus {

namespace {

constexpr size_t kMaxHostLength = 255;
constexpr size_t kMaxPortDigits = 5;
constexpr unsigned long kMaxPort = 65535;

// ASCII only, whatever locale the process runs in.
bool IsAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 for anything but a hexadecimal digit, so callers use the sign as the test.
int HexValue(char c)
{
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value;
}

// True for empty text, which is why the callers test for emptiness themselves.
bool AllOf(std::string_view text, bool (*allowed)(char))
{
    bool ok = true;
    for (char c : text) {
        if (!allowed(c)) {
            ok = false;
            break;
        }
    }
    return ok;
}

bool IsHostCharacter(char c)
{
    return IsAsciiLetterOrDigit(c) || c == '.' || c == '-' || c == ':';
}

bool IsNameCharacter(char c)
{
    return IsAsciiLetterOrDigit(c) || c == '.' || c == '-';
}

bool IsIpv6Character(char c)
{
    return HexValue(c) >= 0 || c == ':' || c == '.';
}

bool IsZoneCharacter(char c)
{
    return IsAsciiLetterOrDigit(c) || c == '.' || c == '-' || c == '_';
}

bool IsValidPort(std::string_view port)
{
    bool ok = !port.empty() && port.size() <= kMaxPortDigits && AllOf(port, IsAsciiDigit);
    if (ok) {
        // At most five digits get this far, so the sum stays within 99999 and cannot overflow.
        // 65536 is then refused, while 00080 passes as 80.
        unsigned long value = 0;
        for (char c : port) {
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        ok = value <= kMaxPort;
    }
    return ok;
}

}  // namespace

std::string DecodeURIComponent(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        // Both digits must lie inside the text, so a trailing %4 is copied unchanged. %2F gives 2
        // * 16 + 15 = 47, a slash. The result is not scanned again: %2541 becomes %41.
        if (text[index] == '%' && index + 2 < text.size() && HexValue(text[index + 1]) >= 0 &&
            HexValue(text[index + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[index + 1]) * 16 + HexValue(text[index + 2]));
            index += 3;
        } else {
            decoded += text[index];
            ++index;
        }
    }
    return decoded;
}

std::vector<std::string> SplitQuery(std::string_view query)
{
    std::vector<std::string> parameters;
    size_t start = 0;
    for (;;) {
        size_t end = query.find('&', start);
        // Empty parts are kept: a&&b gives three parameters and an empty query gives one. After a
        // final & start equals the size, which substr accepts.
        parameters.emplace_back(query.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return parameters;
}

std::string ParameterValue(std::string_view parameter)
{
    size_t equals = parameter.find('=');
    return std::string(equals == std::string_view::npos ? parameter : parameter.substr(equals + 1));
}

bool IsValidDiagnosticsHost(std::string_view host)
{
    return !host.empty() && host.size() <= kMaxHostLength && host.front() != '-' && AllOf(host, IsHostCharacter);
}

bool IsValidHttpHost(std::string_view host)
{
    std::string_view port;
    bool has_port = false;
    bool ok = false;
    if (!host.empty() && host.front() == '[') {
        // For [::1]:8080 the address is ::1 and rest is :8080. Text after the bracket that does
        // not begin with a colon refuses the host.
        size_t close = host.find(']');
        if (close != std::string_view::npos) {
            std::string_view address = host.substr(1, close - 1);
            std::string_view rest = host.substr(close + 1);
            ok = !address.empty() && AllOf(address, IsIpv6Character);
            if (!rest.empty()) {
                has_port = rest.front() == ':';
                ok = ok && has_port;
                port = rest.substr(1);
            }
        }
    } else {
        size_t colon = host.find(':');
        std::string_view name = host.substr(0, colon);
        ok = !name.empty() && AllOf(name, IsNameCharacter);
        if (colon != std::string_view::npos) {
            // Set even when nothing follows the colon, so that "name:" reaches IsValidPort and is
            // refused for its empty port.
            has_port = true;
            port = host.substr(colon + 1);
        }
    }
    if (ok && has_port) {
        ok = IsValidPort(port);
    }
    return ok && host.size() <= kMaxHostLength;
}

bool IsValidZoneName(std::string_view zone)
{
    return !zone.empty() && zone.size() <= kMaxHostLength && zone.front() != '-' && AllOf(zone, IsZoneCharacter);
}

}  // namespace webstatus
