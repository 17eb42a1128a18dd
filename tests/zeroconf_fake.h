// An in-process stand-in for the DNS-SD daemons, for tests that need
// registrations and browsers to meet without avahi-daemon or a name server.
// While a FakeDnsSd exists every DNSService* call of the process goes to it;
// references still have descriptors and are driven by DNSServiceProcessResult.
//
//   zeroconf_fake::FakeDnsSd dnssd;
//   dnssd.SetHostAddress("box.local.", "10.0.0.7");
//   ... code under test registers, browses, resolves ...
//   EXPECT_EQ(dnssd.Services().size(), 1u);
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DnsSdOperation.h"

namespace zeroconf_fake {

struct FakeService {
    uint32_t interface_index = 0;
    std::string name, regtype, domain;  // regtype and domain end with a dot
    std::string host;                   // with a final dot
    uint16_t port = 0;                  // host byte order
    std::string txt;                    // wire form
};

struct FakeReconfirm {
    DNSServiceFlags flags;
    uint32_t interface_index;
    std::string fullname;
    uint16_t rrtype;
    std::string rdata;
};

class FakeDnsSd : public IDnsSdBackend {
public:
    FakeDnsSd();
    ~FakeDnsSd() override;
    FakeDnsSd(const FakeDnsSd&) = delete;
    FakeDnsSd& operator=(const FakeDnsSd&) = delete;

    // The host registrations without a host of their own get ("fake.local."
    // or "fake.<domain>").
    void SetHostAddress(const std::string& host, const std::string& ipv4);
    void RemoveHostAddress(const std::string& host);
    // The next registration (or browse, resolve, query) call fails with error.
    void FailNextCall(DNSServiceErrorType error);
    // Every browse for regtype fails with error, until it is told
    // kDNSServiceErr_NoError: a layer that keeps refusing one caller while
    // the calls of other threads go through.
    void FailBrowsesFor(const std::string& regtype, DNSServiceErrorType error);
    // The next registration's reply carries error instead of success.
    void FailNextRegistrationReply(DNSServiceErrorType error);
    // The next registration is published but never answered: a daemon that
    // does not confirm.
    void SilenceNextRegistrationReply();
    // A service that another host registered: browsers see it come and go.
    void AddRemoteService(const FakeService& service);
    void RemoveRemoteService(const std::string& name, const std::string& regtype, const std::string& domain);

    std::vector<FakeService> Services() const;
    std::vector<FakeReconfirm> Reconfirmations() const;
    // A record query for the name is under way.
    bool Querying(const std::string& fullname) const;

    std::unique_ptr<DnsSdOperation> NewRegister(const DnsSdRegisterRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewBrowse(const DnsSdBrowseRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewResolve(const DnsSdResolveRequest& request) override;
    std::unique_ptr<DnsSdOperation> NewQuery(const DnsSdQueryRequest& request) override;
    DNSServiceErrorType Reconfirm(DNSServiceFlags flags, uint32_t interfaceIndex, const std::string& fullname,
                                  uint16_t rrtype, uint16_t rrclass, const std::string& rdata) override;

    // Used by the fake's operations (under the fake's mutex).
    struct Operation;
    std::mutex& Mutex() const { return mutex_; }
    void Attach(Operation* operation);
    void Detach(Operation* operation);
    DNSServiceErrorType TakeCallFailure();
    DNSServiceErrorType BrowseFailureLocked(const std::string& regtype) const;
    DNSServiceErrorType TakeReplyFailure();
    bool TakeReplySilence();
    // Adds a service (renamed on a clash unless noRename); false on a clash
    // without renaming.
    bool Publish(FakeService* service, bool noRename);
    void Withdraw(const FakeService& service);
    const std::vector<FakeService>& PublishedLocked() const { return services_; }
    std::string AddressOfLocked(const std::string& host) const;

private:
    void Announce(const FakeService& service, bool added);

    mutable std::mutex mutex_;
    std::vector<FakeService> services_;
    std::vector<std::pair<std::string, std::string>> hosts_;
    std::vector<FakeReconfirm> reconfirmations_;
    std::set<Operation*> operations_;
    DNSServiceErrorType call_failure_ = kDNSServiceErr_NoError;
    std::vector<std::pair<std::string, DNSServiceErrorType>> browse_failures_;
    DNSServiceErrorType reply_failure_ = kDNSServiceErr_NoError;
    bool reply_silence_ = false;
};

}  // namespace zeroconf_fake
