#ifndef OCA_OCFLOGTEXT_H
#define OCA_OCFLOGTEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// Text a peer controls (names and addresses from the network, TXT records,
// strings of controllers or update clients, output of host commands) as a
// log line may hold it: the appliance's one escaping (hal_log_escape), so a
// newline or control byte can neither forge a line nor reach a terminal, and
// a long text is cut. Formats stay literals; only arguments go through here.
std::string OcfLogText(std::string_view text);
std::string OcfLogText(const void* data, size_t length);

#endif
