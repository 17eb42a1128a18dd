/*
 * Turns a datagram from a name server into plain records and refuses it when it does not answer
 * the question asked. ParseReply decodes through DecodePacket, compares the ID, QR, opcode and
 * question, then copies the answer and authority sections, so that nothing points into the ldns
 * packet when it is freed. TargetOf and Matching work on those copies alone and keep no state
 * between calls.
 */
#include "UnicastDnsReply.h"

#include <ldns/ldns.h>

#include "DnsSdNames.h"
#include "DnsWireCheck.h"

namespace unicast_dns {

namespace {

constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeSrv = 33;
constexpr size_t kSrvFixedPart = 6;

// The name must fill its field exactly: bytes left over behind it make this fail, as does a null
// field or one of another type.
bool ReadName(const ldns_rdf* rdf, std::vector<std::string>* labels)
{
    if (rdf == nullptr || ldns_rdf_get_type(rdf) != LDNS_RDF_TYPE_DNAME)
        return false;
    size_t used = 0;
    return dnssd_names::WireToLabels(ldns_rdf_data(rdf), ldns_rdf_size(rdf), labels, &used) &&
           used == ldns_rdf_size(rdf);
}

// A null list counts as empty. One bad record fails the whole list and may leave the earlier ones
// in records, which is why ParseReply reads into a local Reply.
bool ReadRecords(const ldns_rr_list* list, std::vector<Record>* records)
{
    const size_t count = list == nullptr ? 0 : ldns_rr_list_rr_count(list);
    for (size_t i = 0; i < count; ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(list, i);
        Record record;
        if (!ReadName(ldns_rr_owner(rr), &record.owner))
            return false;
        record.type = static_cast<uint16_t>(ldns_rr_get_type(rr));
        record.rrclass = static_cast<uint16_t>(ldns_rr_get_class(rr));
        record.ttl = ldns_rr_ttl(rr);
        // Joining the fields in order gives back the wire form: the 2 + 2 + 2 bytes of an SRV and
        // its target become one string with the target at offset 6.
        for (size_t f = 0; f < ldns_rr_rd_count(rr); ++f) {
            const ldns_rdf* field = ldns_rr_rdf(rr, f);
            record.rdata.append(reinterpret_cast<const char*>(ldns_rdf_data(field)), ldns_rdf_size(field));
        }
        if (record.rdata.size() > UINT16_MAX)
            return false;
        records->push_back(std::move(record));
    }
    return true;
}

}  // namespace

ldns_pkt* DecodePacket(const uint8_t* data, size_t size)
{
    if (CheckWire(data, size) != WireVerdict::kAccepted)
        return nullptr;
    ldns_pkt* packet = nullptr;
    if (ldns_wire2pkt(&packet, data, size) != LDNS_STATUS_OK)
        return nullptr;
    return packet;
}

bool ParseReply(const uint8_t* data, size_t size, const Question& question, Reply* reply)
{
    ldns_pkt* packet = DecodePacket(data, size);
    if (packet == nullptr)
        return false;
    bool ok = ldns_pkt_id(packet) == question.id && ldns_pkt_qr(packet) &&
              static_cast<uint8_t>(ldns_pkt_get_opcode(packet)) == question.opcode;
    // The question (the zone section of an update) must be the one asked.
    const ldns_rr_list* asked = ldns_pkt_question(packet);
    if (ok && asked != nullptr && ldns_rr_list_rr_count(asked) > 0) {
        const ldns_rr* rr = ldns_rr_list_rr(asked, 0);
        std::vector<std::string> name;
        ok = ldns_rr_list_rr_count(asked) == 1 && ReadName(ldns_rr_owner(rr), &name) &&
             dnssd_names::SameLabels(name, question.name) &&
             static_cast<uint16_t>(ldns_rr_get_type(rr)) == question.type &&
             static_cast<uint16_t>(ldns_rr_get_class(rr)) == question.rrclass;
    } else if (ok) {
        // Servers copy the question; one without is no answer of ours.
        ok = false;
    }
    Reply parsed;
    if (ok) {
        parsed.rcode = static_cast<uint8_t>(ldns_pkt_get_rcode(packet));
        ok = ReadRecords(ldns_pkt_answer(packet), &parsed.answers) &&
             ReadRecords(ldns_pkt_authority(packet), &parsed.authority);
    }
    // Every path after decoding comes through here, so a failed check does not leak the packet;
    // *reply is written on success only.
    ldns_pkt_free(packet);
    if (ok)
        *reply = std::move(parsed);
    return ok;
}

bool TargetOf(const Record& record, std::vector<std::string>* labels)
{
    const auto* data = reinterpret_cast<const uint8_t*>(record.rdata.data());
    size_t used = 0;
    switch (record.type) {
    case kTypePtr:
        return dnssd_names::WireToLabels(data, record.rdata.size(), labels, &used) && used == record.rdata.size();
    case kTypeSrv:
        return record.rdata.size() > kSrvFixedPart &&
               dnssd_names::WireToLabels(data + kSrvFixedPart, record.rdata.size() - kSrvFixedPart, labels, &used) &&
               used == record.rdata.size() - kSrvFixedPart;
    // Just the MNAME is read. More SOA fields follow it, so used is smaller than the data here and
    // is not compared.
    case kTypeSoa:
        return dnssd_names::WireToLabels(data, record.rdata.size(), labels, &used);
    default:
        return false;
    }
}

// The pointers lead into records and hold only while that vector lives unchanged. The class is not
// compared.
std::vector<const Record*> Matching(const std::vector<Record>& records, const std::vector<std::string>& name,
                                    uint16_t type)
{
    std::vector<const Record*> found;
    for (const Record& record : records) {
        if (record.type == type && dnssd_names::SameLabels(record.owner, name))
            found.push_back(&record);
    }
    return found;
}

}  // namespace unicast_dns
