// The "local." backend: avahi-daemon through one avahi-client connection per
// process, IPv4 only. The connection's descriptors sit in one epoll set that
// every reference of this backend watches; whichever thread processes a
// reference first runs the client's pending work and queues the replies for
// their references. Avahi has no record reconfirmation: a reconfirmed service
// is asked for again on the network and, when nobody answers, its browsers
// here see it removed.
#pragma once

#include "DnsSdOperation.h"

class AvahiDnsSdBackend : public IDnsSdBackend {
public:
    static AvahiDnsSdBackend& Instance();

    std::unique_ptr<DnsSdOperation> NewRegister(const DnsSdRegisterRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewBrowse(const DnsSdBrowseRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewResolve(const DnsSdResolveRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewQuery(const DnsSdQueryRequest& request) override;
    DNSServiceErrorType Reconfirm(DNSServiceFlags flags, uint32_t interfaceIndex, const std::string& fullname,
                                  uint16_t rrtype, uint16_t rrclass, const std::string& rdata) override;
};
