/*
 * Keeps published services and host addresses in memory and answers register, browse, resolve and
 * query requests from them. Starting an operation runs its Begin, which looks at the present
 * state, and then attaches it; later changes reach the attached operations through Announced or
 * Changed. Each operation filters what concerns it and hands its callback to connection->Post. One
 * non-recursive mutex guards all the state: the test-facing methods and Start and Stop take it,
 * while the helpers that operations call expect it to be held already and must not lock it again.
 */
#include "zeroconf_fake.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "DnsSdNames.h"

namespace zeroconf_fake {

namespace {

// Compares label by label instead of as raw text. A name that does not parse matches nothing, not
// even itself.
bool SameName(const std::string& a, const std::string& b)
{
    std::vector<std::string> la;
    std::vector<std::string> lb;
    return dnssd_names::TextToLabels(a, &la) && dnssd_names::TextToLabels(b, &lb) && dnssd_names::SameLabels(la, lb);
}

std::string FullName(const FakeService& service)
{
    std::string fullname;
    dnssd_names::ConstructFullName(service.name, service.regtype, service.domain, &fullname);
    return fullname;
}

std::string NameToWire(const std::string& text)
{
    std::vector<std::string> labels;
    dnssd_names::TextToLabels(text, &labels);
    return dnssd_names::LabelsToWire(labels);
}

}  // namespace

// Common frame of the four kinds of request: Start and Stop do the locking and the attaching, and
// the derived classes fill in the hooks. The fake must outlive its operations, since they hold a
// reference to it.
struct FakeDnsSd::Operation : DnsSdOperation {
    explicit Operation(FakeDnsSd& fake) : fake_(fake) {}

    DNSServiceErrorType Start() override
    {
        std::lock_guard<std::mutex> lock(fake_.Mutex());
        // The injected failure is taken before Begin, so a call that fails this way publishes
        // nothing and posts nothing.
        DNSServiceErrorType error = fake_.TakeCallFailure();
        if (error != kDNSServiceErr_NoError)
            return error;
        // Attaching comes after Begin under the same lock. A browse thus reports the present
        // services once from Begin and later ones through Announced, with no gap or double report
        // between them.
        error = Begin();
        if (error == kDNSServiceErr_NoError) {
            fake_.Attach(this);
            attached_ = true;
        }
        return error;
    }

    void Stop() override
    {
        std::lock_guard<std::mutex> lock(fake_.Mutex());
        // Covers a Start that failed and a second Stop; in both cases there is nothing to undo.
        if (!attached_)
            return;
        // Detached before End, so the removal that End may announce does not come back to this
        // operation.
        fake_.Detach(this);
        attached_ = false;
        End();
    }

    // Locked.
    virtual DNSServiceErrorType Begin() = 0;
    virtual void End() {}
    virtual void Announced(const FakeService&, bool) {}
    virtual void Changed() {}

    FakeDnsSd& fake_;
    bool attached_ = false;
};

namespace {

class RegisterOperation : public FakeDnsSd::Operation {
public:
    RegisterOperation(FakeDnsSd& fake, const DnsSdRegisterRequest& request) : Operation(fake), request_(request) {}

    DNSServiceErrorType Begin() override
    {
        service_.interface_index = request_.interface_index;
        // An unnamed registration gets a fixed name; a second one in the same type and domain
        // becomes "fake (2)" in Publish.
        service_.name = request_.name.empty() ? std::string("fake") : request_.name;
        service_.regtype = dnssd_names::WithFinalDot(request_.regtype);
        // Going through labels brings the domain into one textual form, from which the default
        // host is built: "local." gives "fake.local.".
        std::vector<std::string> domain;
        dnssd_names::TextToLabels(request_.domain, &domain);
        service_.domain = dnssd_names::LabelsToText(domain);
        service_.host = request_.host.empty() ? "fake." + service_.domain : dnssd_names::WithFinalDot(request_.host);
        service_.port = ntohs(request_.port_network_order);
        // An empty TXT record is one zero-length string on the wire, hence a single zero byte and
        // not zero bytes.
        service_.txt = request_.txt.empty() ? std::string(1, '\0') : request_.txt;
        // An injected reply failure skips publishing, but Start still succeeds: the error travels
        // in the callback, as a name conflict does.
        const DNSServiceErrorType failure = fake_.TakeReplyFailure();
        DNSServiceErrorType error = failure;
        if (error == kDNSServiceErr_NoError) {
            published_ = fake_.Publish(&service_, (request_.flags & kDNSServiceFlagsNoAutoRename) != 0);
            if (!published_)
                error = kDNSServiceErr_NameConflict;
        }
        // Checked after publishing, so browsers see the service although its owner gets no reply.
        // A pending reply failure has been used up by then as well.
        if (fake_.TakeReplySilence())
            return kDNSServiceErr_NoError;
        // Copied after Publish, so the reply carries the name really given, including any suffix.
        const FakeService service = service_;
        connection->Post(this, [this, error, service](DNSServiceFlags more) {
            request_.callback(this, more, error, service.name.c_str(), service.regtype.c_str(), service.domain.c_str(),
                              request_.context);
        });
        return kDNSServiceErr_NoError;
    }

    void End() override
    {
        // Withdraw goes by full name, so without this check a registration refused for a conflict
        // would remove the service that holds the name.
        if (published_)
            fake_.Withdraw(service_);
        published_ = false;
    }

private:
    DnsSdRegisterRequest request_;
    FakeService service_;
    bool published_ = false;
};

class BrowseOperation : public FakeDnsSd::Operation {
public:
    BrowseOperation(FakeDnsSd& fake, const DnsSdBrowseRequest& request) : Operation(fake), request_(request) {}

    DNSServiceErrorType Begin() override
    {
        // A refusal makes Start fail, so the browse is not attached and hears of no later service.
        const DNSServiceErrorType refused = fake_.BrowseFailureLocked(request_.regtype);
        if (refused != kDNSServiceErr_NoError)
            return refused;
        for (const FakeService& service : fake_.PublishedLocked())
            Announced(service, true);
        return kDNSServiceErr_NoError;
    }

    void Announced(const FakeService& service, bool added) override
    {
        if (!SameName(service.regtype, request_.regtype) || !SameName(service.domain, request_.domain))
            return;
        // Index 0 on either side matches any interface: a browse on 2 takes services on 2 and 0
        // but skips one on 3.
        if (request_.interface_index != 0 && service.interface_index != 0 &&
            request_.interface_index != service.interface_index)
            return;
        // A removal is reported by the absence of the Add flag. The flags known only at delivery
        // are merged in when the posted call runs.
        const DNSServiceFlags flags = added ? DNSServiceFlags{kDNSServiceFlagsAdd} : DNSServiceFlags{0};
        connection->Post(this, [this, flags, service](DNSServiceFlags more) {
            request_.callback(this, flags | more, service.interface_index, kDNSServiceErr_NoError,
                              service.name.c_str(), service.regtype.c_str(), service.domain.c_str(), request_.context);
        });
    }

private:
    DnsSdBrowseRequest request_;
};

class ResolveOperation : public FakeDnsSd::Operation {
public:
    ResolveOperation(FakeDnsSd& fake, const DnsSdResolveRequest& request) : Operation(fake), request_(request) {}

    DNSServiceErrorType Begin() override
    {
        for (const FakeService& service : fake_.PublishedLocked())
            Announced(service, true);
        return kDNSServiceErr_NoError;
    }

    void Announced(const FakeService& service, bool added) override
    {
        // Removals are ignored, so a resolve reports only services present at its start or
        // published later. The instance name must match byte for byte, whereas type and domain are
        // compared as labels.
        if (!added || service.name != request_.name || !SameName(service.regtype, request_.regtype) ||
            !SameName(service.domain, request_.domain))
            return;
        const std::string fullname = FullName(service);
        connection->Post(this, [this, service, fullname](DNSServiceFlags more) {
            // The port is held in host byte order and goes back to network order for the callback.
            request_.callback(this, more, service.interface_index, kDNSServiceErr_NoError, fullname.c_str(),
                              service.host.c_str(), htons(service.port), static_cast<uint16_t>(service.txt.size()),
                              reinterpret_cast<const unsigned char*>(service.txt.data()), request_.context);
        });
    }

private:
    DnsSdResolveRequest request_;
};

class QueryOperation : public FakeDnsSd::Operation {
public:
    QueryOperation(FakeDnsSd& fake, const DnsSdQueryRequest& request) : Operation(fake), request_(request) {}

    const std::string& QueriedName() const { return request_.fullname; }

    DNSServiceErrorType Begin() override
    {
        // present_ is still empty here, so the first comparison reports every matching record as
        // added, or reports once that there is none.
        Changed();
        return kDNSServiceErr_NoError;
    }

    // Any service may touch the queried name, so the records are computed afresh; an unrelated
    // service leaves them equal and nothing is reported.
    void Announced(const FakeService&, bool) override { Changed(); }

    // Compares the records now held with those reported before.
    void Changed() override
    {
        std::set<std::string> now = Records();
        for (const std::string& rdata : present_)
            if (now.count(rdata) == 0)
                Report(0, kDNSServiceErr_NoError, rdata);
        for (const std::string& rdata : now)
            if (present_.count(rdata) == 0)
                Report(kDNSServiceFlagsAdd, kDNSServiceErr_NoError, rdata);
        // Absence is reported once per empty spell. Losing the last record gives its removal and
        // then this error; further changes stay silent until a record appears and vanishes again.
        if (now.empty() && !missing_reported_)
            Report(0, kDNSServiceErr_NoSuchRecord, std::string());
        missing_reported_ = now.empty();
        present_ = std::move(now);
    }

private:
    std::set<std::string> Records() const
    {
        // Being a set, it holds equal record data once, so removing one of two services with the
        // same data reports nothing. A record type not handled below yields an empty set, reported
        // as missing.
        std::set<std::string> records;
        if (request_.rrtype == kDNSServiceType_A) {
            const std::string address = fake_.AddressOfLocked(request_.fullname);
            in_addr bytes{};
            // An address that is not valid IPv4 text gives no record. The record data is the four
            // bytes in network order.
            if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &bytes) == 1)
                records.insert(std::string(reinterpret_cast<const char*>(&bytes), 4));
        }
        for (const FakeService& service : fake_.PublishedLocked()) {
            const std::string fullname = FullName(service);
            // A PTR record belongs to the type and domain joined, such as "_http._tcp." and
            // "local.", and its data is the full name of the instance.
            if (request_.rrtype == kDNSServiceType_PTR && SameName(service.regtype + service.domain, request_.fullname))
                records.insert(NameToWire(fullname));
            if (request_.rrtype == kDNSServiceType_TXT && SameName(fullname, request_.fullname))
                records.insert(service.txt);
            if (request_.rrtype == kDNSServiceType_SRV && SameName(fullname, request_.fullname)) {
                // SRV data is priority, weight and port, two bytes each, then the target. The
                // first two stay zero; port 8080 (0x1F90) is stored as 0x1F, 0x90, high byte
                // first.
                std::string srv(6, '\0');
                srv[4] = static_cast<char>(service.port >> 8);
                srv[5] = static_cast<char>(service.port & 0xff);
                records.insert(srv + NameToWire(service.host));
            }
        }
        return records;
    }

    void Report(DNSServiceFlags flags, DNSServiceErrorType error, const std::string& rdata)
    {
        connection->Post(this, [this, flags, error, rdata](DNSServiceFlags more) {
            request_.callback(this, flags | more, request_.interface_index, error, request_.fullname.c_str(),
                              request_.rrtype, request_.rrclass, static_cast<uint16_t>(rdata.size()),
                              rdata.empty() ? nullptr : rdata.data(), 120, request_.context);
        });
    }

    DnsSdQueryRequest request_;
    std::set<std::string> present_;
    bool missing_reported_ = false;
};

}  // namespace

FakeDnsSd::FakeDnsSd()
{
    // The override is process-wide and the destructor clears it instead of restoring an earlier
    // one, so only one fake should exist at a time.
    DnsSdSetBackendOverride(this);
}

FakeDnsSd::~FakeDnsSd()
{
    DnsSdSetBackendOverride(nullptr);
}

void FakeDnsSd::SetHostAddress(const std::string& host, const std::string& ipv4)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string name = dnssd_names::WithFinalDot(host);
    // Dropping the old entry first keeps one address per host, so setting a host again replaces
    // its address.
    hosts_.erase(std::remove_if(hosts_.begin(), hosts_.end(), [&](const auto& entry) { return entry.first == name; }),
                 hosts_.end());
    hosts_.emplace_back(name, ipv4);
    // Running queries compare their records at once; the other kinds of operation ignore the call.
    for (Operation* operation : operations_)
        operation->Changed();
}

void FakeDnsSd::RemoveHostAddress(const std::string& host)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string name = dnssd_names::WithFinalDot(host);
    hosts_.erase(std::remove_if(hosts_.begin(), hosts_.end(), [&](const auto& entry) { return entry.first == name; }),
                 hosts_.end());
    for (Operation* operation : operations_)
        operation->Changed();
}

void FakeDnsSd::FailNextCall(DNSServiceErrorType error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    call_failure_ = error;
}

void FakeDnsSd::FailBrowsesFor(const std::string& regtype, DNSServiceErrorType error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Removing the earlier entry first keeps one error per type, and makes kDNSServiceErr_NoError
    // simply lift the refusal.
    std::erase_if(browse_failures_, [&regtype](const auto& failure) { return SameName(failure.first, regtype); });
    if (error != kDNSServiceErr_NoError)
        browse_failures_.emplace_back(regtype, error);
}

void FakeDnsSd::FailNextRegistrationReply(DNSServiceErrorType error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply_failure_ = error;
}

void FakeDnsSd::SilenceNextRegistrationReply()
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply_silence_ = true;
}

void FakeDnsSd::AddRemoteService(const FakeService& service)
{
    std::lock_guard<std::mutex> lock(mutex_);
    FakeService copy = service;
    copy.regtype = dnssd_names::WithFinalDot(copy.regtype);
    copy.domain = dnssd_names::WithFinalDot(copy.domain);
    copy.host = dnssd_names::WithFinalDot(copy.host);
    if (copy.txt.empty())
        copy.txt.assign(1, '\0');
    // Renaming is off, as the name belongs to another host: if the full name is already held, the
    // service is not added and nothing is announced.
    Publish(&copy, true);
}

void FakeDnsSd::RemoveRemoteService(const std::string& name, const std::string& regtype, const std::string& domain)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const FakeService& service : services_) {
        if (service.name == name && SameName(service.regtype, regtype) && SameName(service.domain, domain)) {
            // A copy is passed because Withdraw erases the element and then still announces its
            // argument. The erase also invalidates this loop, hence the return right after.
            Withdraw(FakeService(service));
            return;
        }
    }
}

std::vector<FakeService> FakeDnsSd::Services() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return services_;
}

std::vector<FakeReconfirm> FakeDnsSd::Reconfirmations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reconfirmations_;
}

bool FakeDnsSd::Querying(const std::string& fullname) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only attached operations are looked at, so a query counts from a successful Start until
    // Stop.
    for (Operation* operation : operations_) {
        const auto* query = dynamic_cast<const QueryOperation*>(operation);
        if (query != nullptr && SameName(query->QueriedName(), fullname))
            return true;
    }
    return false;
}

void FakeDnsSd::Attach(Operation* operation)
{
    // The set holds plain pointers without owning them, so an operation must be stopped before it
    // is destroyed.
    operations_.insert(operation);
}

void FakeDnsSd::Detach(Operation* operation)
{
    operations_.erase(operation);
}

DNSServiceErrorType FakeDnsSd::TakeCallFailure()
{
    // Reading and resetting in one step makes the failure hit a single call, whatever its kind.
    return std::exchange(call_failure_, kDNSServiceErr_NoError);
}

DNSServiceErrorType FakeDnsSd::BrowseFailureLocked(const std::string& regtype) const
{
    // Unlike the one-shot failures, an entry stays in place after use and refuses repeated
    // browses.
    for (const auto& [failing, error] : browse_failures_)
        if (SameName(failing, regtype))
            return error;
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType FakeDnsSd::TakeReplyFailure()
{
    return std::exchange(reply_failure_, kDNSServiceErr_NoError);
}

bool FakeDnsSd::TakeReplySilence()
{
    return std::exchange(reply_silence_, false);
}

// The service is also an output: on success it carries the final name, which the owner needs to
// withdraw it later.
bool FakeDnsSd::Publish(FakeService* service, bool noRename)
{
    // Clashes are judged on full names, so equal instance names of different types or domains can
    // coexist.
    auto clashes = [this](const FakeService& candidate) {
        return std::any_of(services_.begin(), services_.end(), [&](const FakeService& held) {
            return SameName(FullName(held), FullName(candidate));
        });
    };
    const std::string base = service->name;
    // Each try starts from the original name, giving "fake", "fake (2)", "fake (3)" and not a pile
    // of suffixes.
    for (int suffix = 2; clashes(*service); ++suffix) {
        if (noRename)
            return false;
        service->name = base + " (" + std::to_string(suffix) + ")";
    }
    services_.push_back(*service);
    Announce(*service, true);
    return true;
}

void FakeDnsSd::Withdraw(const FakeService& service)
{
    for (auto it = services_.begin(); it != services_.end(); ++it) {
        if (SameName(FullName(*it), FullName(service))) {
            // Erased before announcing, so queries that recompute their records no longer find it.
            // The argument must not refer to an element of services_, and an unknown service is
            // ignored without announcement.
            services_.erase(it);
            Announce(service, false);
            return;
        }
    }
}

std::string FakeDnsSd::AddressOfLocked(const std::string& host) const
{
    for (const auto& [name, address] : hosts_)
        if (SameName(name, host))
            return address;
    // An empty string means the host is unknown; Records then yields no address record.
    return std::string();
}

void FakeDnsSd::Announce(const FakeService& service, bool added)
{
    // The hooks must not attach or detach operations, since the set is being walked.
    for (Operation* operation : operations_)
        operation->Announced(service, added);
}

std::unique_ptr<DnsSdOperation> FakeDnsSd::NewRegister(const DnsSdRegisterRequest& request)
{
    // This and the other factories only build the operation; nothing is published or reported
    // before its Start.
    return std::make_unique<RegisterOperation>(*this, request);
}

std::unique_ptr<DnsSdOperation> FakeDnsSd::NewBrowse(const DnsSdBrowseRequest& request)
{
    return std::make_unique<BrowseOperation>(*this, request);
}

std::unique_ptr<DnsSdOperation> FakeDnsSd::NewResolve(const DnsSdResolveRequest& request)
{
    return std::make_unique<ResolveOperation>(*this, request);
}

std::unique_ptr<DnsSdOperation> FakeDnsSd::NewQuery(const DnsSdQueryRequest& request)
{
    return std::make_unique<QueryOperation>(*this, request);
}

DNSServiceErrorType FakeDnsSd::Reconfirm(DNSServiceFlags flags, uint32_t interfaceIndex, const std::string& fullname,
                                         uint16_t rrtype, uint16_t, const std::string& rdata)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The request is only recorded for the test to inspect; services and running queries are left
    // as they are.
    reconfirmations_.push_back({flags, interfaceIndex, fullname, rrtype, rdata});
    return kDNSServiceErr_NoError;
}

}  // namespace zeroconf_fake
