/*
 * Converts domain names between escaped text, lists of raw label bytes and the length-prefixed
 * wire form. The label list is the meeting point: text or wire data is parsed into labels, and
 * another form is written from them. The two parsers enforce the size limits, while LabelsToText
 * and LabelsToWire check nothing and depend on labels that already fit. The functions share no
 * state.
 */
#include "DnsSdNames.h"

#include <cstdio>

namespace dnssd_names {

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool WireLengthFits(const std::vector<std::string>& labels)
{
    // Starts at 1 for the terminating zero, and each label then costs its bytes plus a length
    // byte. {"_oca", "_tcp", "local"} gives 1 + 5 + 5 + 6 = 17.
    size_t total = 1;
    for (const std::string& label : labels)
        total += label.size() + 1;
    return total <= kMaxWireName;
}

}  // namespace

std::string EscapeLabel(const std::string& raw)
{
    std::string text;
    for (unsigned char c : raw) {
        if (c == '.' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c <= ' ' || c == 127) {
            // The longest result is a backslash, three digits and the terminator, five bytes in
            // all; a blank becomes \032.
            char digits[8];
            std::snprintf(digits, sizeof(digits), "\\%03u", static_cast<unsigned>(c));
            text += digits;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

bool TextToLabels(const std::string& text, std::vector<std::string>* labels)
{
    labels->clear();
    std::string label;
    // True while a label has been begun but not stored, so "a.b" and "a.b." both give two labels
    // and an empty text gives none.
    bool pending = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            if (label.empty())
                return false;
            labels->push_back(label);
            label.clear();
            pending = false;
            continue;
        }
        pending = true;
        if (c != '\\') {
            label += c;
        } else if (i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] >= '0' &&
                   text[i + 2] <= '9' && text[i + 3] >= '0' && text[i + 3] <= '9') {
            // The three-digit form is tried before the single escaped character; otherwise "\032"
            // would read as "0" followed by "32" instead of byte 0 + 30 + 2 = 32.
            int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
            if (value > 255)
                return false;
            label += static_cast<char>(value);
            i += 3;
        } else if (i + 1 < text.size()) {
            label += text[i + 1];
            ++i;
        } else {
            return false;
        }
        if (label.size() > kMaxLabel)
            return false;
    }
    if (pending)
        labels->push_back(label);
    return WireLengthFits(*labels);
}

std::string LabelsToText(const std::vector<std::string>& labels, size_t first)
{
    std::string text;
    for (size_t i = first; i < labels.size(); ++i)
        text += EscapeLabel(labels[i]) + ".";
    return text.empty() ? "." : text;
}

bool WireToLabels(const uint8_t* data, size_t length, std::vector<std::string>* labels, size_t* used)
{
    labels->clear();
    size_t at = 0;
    while (true) {
        if (at >= length || at >= kMaxWireName)
            return false;
        const uint8_t size = data[at++];
        if (size == 0)
            break;
        // Compression pointers and the reserved label types have no place in
        // uncompressed data.
        if (size > kMaxLabel)
            return false;
        // at never exceeds length here, so the subtraction cannot wrap. The second test keeps room
        // for the terminating zero: labels may end at offset 254 at most, which makes 255 bytes
        // with the zero.
        if (size > length - at || at + size >= kMaxWireName)
            return false;
        labels->emplace_back(reinterpret_cast<const char*>(data + at), size);
        at += size;
    }
    if (used != nullptr)
        *used = at;
    return true;
}

std::string LabelsToWire(const std::vector<std::string>& labels)
{
    std::string wire;
    for (const std::string& label : labels) {
        // One byte holds the length, so a label must already be within kMaxLabel.
        wire += static_cast<char>(label.size());
        wire += label;
    }
    wire += '\0';
    return wire;
}

bool SameLabels(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size())
            return false;
        for (size_t j = 0; j < a[i].size(); ++j)
            if (LowerAscii(a[i][j]) != LowerAscii(b[i][j]))
                return false;
    }
    return true;
}

bool IsMulticastName(const std::string& text)
{
    std::vector<std::string> labels;
    if (text.empty() || text == ".")
        return true;
    if (!TextToLabels(text, &labels) || labels.empty())
        return false;
    // Only the last label counts: "box.LOCAL." is multicast, "local.example" is not.
    return SameLabels({labels.back()}, {"local"});
}

std::string WithFinalDot(const std::string& text)
{
    if (text.empty() || text.back() != '.')
        return text + ".";
    // A final "\." is an escaped dot inside the last label, not the end.
    size_t backslashes = 0;
    // Backslashes pair up from the left, so an odd run escapes the dot: "a\." gets another dot,
    // while "a\\." ends in an escaped backslash and a real final dot.
    for (size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; --i)
        ++backslashes;
    return backslashes % 2 == 1 ? text + "." : text;
}

bool ConstructFullName(const std::string& instance, const std::string& regtype, const std::string& domain,
                       std::string* fullname)
{
    std::vector<std::string> type_labels;
    std::vector<std::string> domain_labels;
    if (!TextToLabels(regtype, &type_labels) || type_labels.empty())
        return false;
    // A service type is "_name._tcp" or "_name._udp" (a subtype list is not
    // part of a full name).
    if (type_labels.size() != 2)
        return false;
    const std::string& domain_text = domain.empty() ? std::string("local.") : domain;
    if (!TextToLabels(domain_text, &domain_labels) || domain_labels.empty())
        return false;
    std::vector<std::string> all;
    if (!instance.empty()) {
        if (instance.size() > kMaxLabel)
            return false;
        // The instance is raw bytes and stays one label even with dots in it; LabelsToText escapes
        // it afterwards. "My Box" with "_oca._tcp" and an empty domain becomes
        // "My\032Box._oca._tcp.local.".
        all.push_back(instance);
    }
    all.insert(all.end(), type_labels.begin(), type_labels.end());
    all.insert(all.end(), domain_labels.begin(), domain_labels.end());
    if (!WireLengthFits(all))
        return false;
    *fullname = LabelsToText(all);
    return true;
}

}  // namespace dnssd_names
