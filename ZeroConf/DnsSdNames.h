// Domain names in the three forms the layer meets: the plain instance name of
// a service, the escaped text of a full name ("My\032Box._oca._tcp.local.")
// and the uncompressed wire form (length-prefixed labels). Wire data comes from
// the network, so every reader is bounded by the length it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dnssd_names {

// The longest name on the wire, terminating zero included.
constexpr size_t kMaxWireName = 255;
constexpr size_t kMaxLabel = 63;

// One label as text: dots and backslashes get a backslash, bytes up to the
// blank and DEL become \DDD.
std::string EscapeLabel(const std::string& raw);

// "name" + "." + regtype + domain as the full name of a service, each part
// ending with a dot; false when a part is malformed or the name too long.
bool ConstructFullName(const std::string& instance, const std::string& regtype, const std::string& domain,
                       std::string* fullname);

// Escaped text -> labels (raw bytes). Refuses empty labels inside the name,
// labels over 63 bytes, names over 255 bytes on the wire and \DDD above 255.
bool TextToLabels(const std::string& text, std::vector<std::string>* labels);
std::string LabelsToText(const std::vector<std::string>& labels, size_t first = 0);

// Wire form <-> labels. WireToLabels reads within length only, refuses
// compression bytes (0xC0 and up) and names over 255 bytes; used (optional)
// gets the bytes the name took.
bool WireToLabels(const uint8_t* data, size_t length, std::vector<std::string>* labels, size_t* used = nullptr);
std::string LabelsToWire(const std::vector<std::string>& labels);

// Case-insensitive equality of two label lists (ASCII only, as DNS compares).
bool SameLabels(const std::vector<std::string>& a, const std::vector<std::string>& b);

// True for the multicast domain: an empty domain or one whose last label is
// "local" (any case).
bool IsMulticastName(const std::string& text);

// Appends the final dot when missing ("_oca._tcp" -> "_oca._tcp.").
std::string WithFinalDot(const std::string& text);

}  // namespace dnssd_names
