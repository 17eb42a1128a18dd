// The backend of unicast domains: registrations by DNS UPDATE to the
// domain's update server, browse, resolve and record queries by polled
// queries to the configured name server, whose differences become Add and
// Remove replies. libldns encodes and decodes; the sockets are our own.
#pragma once

#include <atomic>

#include "DnsSdOperation.h"

class UnicastDnsSdBackend : public IDnsSdBackend {
public:
    static UnicastDnsSdBackend& Instance();

    std::unique_ptr<DnsSdOperation> NewRegister(const DnsSdRegisterRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewBrowse(const DnsSdBrowseRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewResolve(const DnsSdResolveRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewQuery(const DnsSdQueryRequest& request) override;
    DNSServiceErrorType Reconfirm(DNSServiceFlags flags, uint32_t interfaceIndex, const std::string& fullname,
                                  uint16_t rrtype, uint16_t rrclass, const std::string& rdata) override;

    void SetPollInterval(uint32_t milliseconds) { poll_interval_ms_ = milliseconds; }
    void SetQueryTimeout(uint32_t milliseconds) { query_timeout_ms_ = milliseconds; }
    uint32_t PollInterval() const { return poll_interval_ms_; }
    uint32_t QueryTimeout() const { return query_timeout_ms_; }

private:
    std::atomic<uint32_t> poll_interval_ms_{10000};
    std::atomic<uint32_t> query_timeout_ms_{2000};
};
