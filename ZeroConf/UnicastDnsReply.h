// Replies of name servers to the unicast engine: outside input. A reply counts
// only when it answers the question asked (ID, QR, opcode, question); every
// name in it is read within its length and capped at 255 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// libldns's packet (ldns_pkt), declared here so that users of this header
// need not include the library's.
struct ldns_struct_pkt;

namespace unicast_dns {

constexpr uint8_t kOpcodeQuery = 0;
constexpr uint8_t kOpcodeUpdate = 5;
constexpr uint8_t kRcodeNoError = 0;
constexpr uint8_t kRcodeNxDomain = 3;
constexpr uint8_t kRcodeRefused = 5;
constexpr uint8_t kRcodeNotAuth = 9;
constexpr uint16_t kTypeSoa = 6;

struct Record {
    std::vector<std::string> owner;  // labels, raw bytes
    uint16_t type = 0;
    uint16_t rrclass = 0;
    uint32_t ttl = 0;
    std::string rdata;  // wire form, names uncompressed
};

struct Reply {
    uint8_t rcode = 0;
    std::vector<Record> answers;
    std::vector<Record> authority;
};

struct Question {
    uint16_t id = 0;
    uint8_t opcode = kOpcodeQuery;
    std::vector<std::string> name;
    uint16_t type = 0;
    uint16_t rrclass = 1;
};

// The only way outside bytes reach libldns: the datagram decoded when
// CheckWire (DnsWireCheck.h) accepts it and the library can read it, else
// null. The caller frees the packet with ldns_pkt_free.
ldns_struct_pkt* DecodePacket(const uint8_t* data, size_t size);

// False when the datagram is no well-formed answer to question.
bool ParseReply(const uint8_t* data, size_t size, const Question& question, Reply* reply);

// The target of a PTR, SRV (after priority, weight and port) or SOA (MNAME)
// record's data, read within the data's length.
bool TargetOf(const Record& record, std::vector<std::string>* labels);

// The records of answers whose owner is name and type is type.
std::vector<const Record*> Matching(const std::vector<Record>& records, const std::vector<std::string>& name,
                                    uint16_t type);

}  // namespace unicast_dns
