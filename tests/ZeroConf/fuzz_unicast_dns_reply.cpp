// Name-server replies as the unicast engine reads them: any datagram, asked
// with the question it claims to answer so that the whole reply is read. The
// bytes reach libldns only as the engine hands them over, through the check
// that keeps misplaced TSIG records away from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DnsSdNames.h"
#include "UnicastDnsReply.h"

// After the C++ headers: ldns's headers may redefine bool for C.
#include <ldns/ldns.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unicast_dns::Question question;
    if (size >= 4) {
        question.id = static_cast<uint16_t>((data[0] << 8) | data[1]);
        question.opcode = static_cast<uint8_t>((data[2] >> 3) & 0x0f);
    }
    ldns_pkt* packet = unicast_dns::DecodePacket(data, size);
    if (packet != nullptr) {
        const ldns_rr_list* asked = ldns_pkt_question(packet);
        if (asked != nullptr && ldns_rr_list_rr_count(asked) > 0) {
            const ldns_rr* rr = ldns_rr_list_rr(asked, 0);
            const ldns_rdf* owner = ldns_rr_owner(rr);
            if (owner != nullptr)
                dnssd_names::WireToLabels(ldns_rdf_data(owner), ldns_rdf_size(owner), &question.name);
            question.type = static_cast<uint16_t>(ldns_rr_get_type(rr));
            question.rrclass = static_cast<uint16_t>(ldns_rr_get_class(rr));
        }
        ldns_pkt_free(packet);
    }
    unicast_dns::Reply reply;
    if (unicast_dns::ParseReply(data, size, question, &reply)) {
        for (const auto* records : {&reply.answers, &reply.authority}) {
            for (const unicast_dns::Record& record : *records) {
                std::vector<std::string> target;
                if (unicast_dns::TargetOf(record, &target))
                    dnssd_names::LabelsToText(target);
                dnssd_names::LabelsToText(record.owner);
            }
            unicast_dns::Matching(*records, question.name, question.type);
        }
    }
    // The same bytes as a bare wire name, as PTR data would be read.
    std::vector<std::string> labels;
    dnssd_names::WireToLabels(data, size, &labels);
    return 0;
}
