/*
 * Does DNS-SD against ordinary name servers over UDP: browsing, resolving and record queries
 * repeat questions and report what changed, and registering sends a DNS UPDATE. The backend makes
 * one operation per request. Its Start prepares the names, watches the descriptors, enters the
 * operation in a registry and takes the first step; from then on each Drive runs Step and arms the
 * timer for the next deadline. Questions go through PolledQuestion, which retries over a
 * DnsExchange socket, and results leave through connection->Post. An operation needs its
 * connection before Start, and Stop before it is destroyed.
 */
#include "UnicastDnsSd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <utility>

// After the C++ headers: ldns's headers may redefine bool for C.
#include <ldns/ldns.h>

#include "DnsSdNames.h"
#include "UnicastDnsReply.h"

namespace {

using unicast_dns::Question;
using unicast_dns::Record;
using unicast_dns::Reply;
using Labels = std::vector<std::string>;

constexpr uint16_t kDnsPort = 53;
// Where a name server that takes DNS-SD updates apart from its zone service
// listens by convention.
constexpr uint16_t kUpdatePort = 5352;
constexpr uint16_t kEdnsPayload = 1232;
// No UDP datagram can be longer, so a reply is not cut off on reading.
constexpr size_t kReceiveBuffer = 65535;
// Datagrams one look at a question's socket reads. Whoever can send from the
// server's address can flood the socket; what is left keeps the connection's
// descriptor readable and is read on the next pass, so the caller gets back
// to its other references and to its own work in between.
constexpr int kReceiveBatch = 32;
// Sends of one question in all, the first included. With a time-out of 1000 ms they go out at 0,
// 1000 and 2000 ms, and the question is given up at 3000 ms.
constexpr int kTries = 3;
constexpr uint32_t kRecordTtl = 120;
constexpr char kResolvConf[] = "/etc/resolv.conf";

// A steady clock, so that setting the wall clock neither fires nor delays a deadline.
uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A generator per thread needs no lock. The ID is the low 16 bits of its output; ParseReply drops
// a reply that carries another one.
uint16_t RandomId()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint16_t>(generator());
}

// The first IPv4 name server of the resolver configuration; loopback when
// there is none (the device's own name server).
in_addr_t NameServer()
{
    std::ifstream file(kResolvConf);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        words >> key >> value;
        in_addr address{};
        // inet_pton with AF_INET takes dotted IPv4 only, so a line naming an IPv6 server is passed
        // over and the search goes on. The result is in network order, like the loopback fallback.
        if (key == "nameserver" && ::inet_pton(AF_INET, value.c_str(), &address) == 1)
            return address.s_addr;
    }
    return htonl(INADDR_LOOPBACK);
}

// address is in network order already, port in host order; only the port is converted.
sockaddr_in Endpoint(in_addr_t address, uint16_t port)
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = address;
    endpoint.sin_port = htons(port);
    return endpoint;
}

std::string LabelsToWireName(const Labels& labels)
{
    return dnssd_names::LabelsToWire(labels);
}

// The rdf holds its own copy of the bytes. It is handed to a record or a query packet, which then
// frees it.
ldns_rdf* NameRdf(const Labels& labels)
{
    const std::string wire = LabelsToWireName(labels);
    return ldns_dname_new_frm_data(static_cast<uint16_t>(wire.size()), wire.data());
}

// A UDP socket connected to one server, one question at a time.
class DnsExchange {
public:
    DnsExchange() = default;
    DnsExchange(const DnsExchange&) = delete;
    DnsExchange& operator=(const DnsExchange&) = delete;
    ~DnsExchange() { Close(); }

    // Closes the earlier socket first, and the new one may get the same number, so a watched
    // descriptor must be unwatched before this is called again. Connecting a UDP socket sends
    // nothing: it fixes the peer, chooses the local address that LocalAddress reports, and lets an
    // ICMP port unreachable come back as ECONNREFUSED.
    bool Open(const sockaddr_in& server)
    {
        Close();
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
            Close();
            return false;
        }
        server_ = server;
        return true;
    }

    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int Descriptor() const { return fd_; }
    const sockaddr_in& Server() const { return server_; }

    // This end's address as the server sees it.
    bool LocalAddress(in_addr* address) const
    {
        sockaddr_in local{};
        socklen_t size = sizeof(local);
        if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return false;
        *address = local.sin_addr;
        return true;
    }

    // The socket does not block, so a full send buffer is a failed send and not a wait. False too
    // when no socket is open.
    bool Send(const std::string& packet)
    {
        return fd_ >= 0 && ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
    }

    // Reads what is queued, up to a batch; the first datagram from the server
    // that answers question ends the read. Anything else is dropped.
    std::optional<Reply> Receive(const Question& question)
    {
        std::vector<uint8_t> buffer(kReceiveBuffer);
        // Interrupted calls and dropped datagrams count towards the batch as well, so the loop is
        // bounded whatever arrives.
        for (int count = 0; fd_ >= 0 && count < kReceiveBatch; ++count) {
            sockaddr_in from{};
            socklen_t size = sizeof(from);
            const ssize_t got =
                ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (got < 0 && errno == EINTR)
                continue;
            // Nothing listens there (an ICMP port unreachable came back).
            if (got < 0 && errno == ECONNREFUSED)
                refused_ = true;
            if (got < 0)
                break;
            if (from.sin_addr.s_addr != server_.sin_addr.s_addr || from.sin_port != server_.sin_port)
                continue;
            Reply reply;
            if (unicast_dns::ParseReply(buffer.data(), static_cast<size_t>(got), question, &reply))
                return reply;
        }
        return std::nullopt;
    }

    // Something waits to be read; never blocks.
    bool Readable() const
    {
        pollfd entry{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&entry, 1, 0) > 0;
    }

    // True once the server's host said that nothing listens on the port.
    bool TakeRefused() { return std::exchange(refused_, false); }

private:
    int fd_ = -1;
    sockaddr_in server_{};
    // Set by Receive and cleared by TakeRefused, so that one report ends at most one question.
    bool refused_ = false;
};

// Empty when encoding fails. The buffer comes from ldns and is freed here; the packet stays the
// caller's.
std::string PacketToWire(ldns_pkt* packet)
{
    uint8_t* wire = nullptr;
    size_t size = 0;
    std::string bytes;
    if (ldns_pkt2wire(&wire, packet, &size) == LDNS_STATUS_OK && wire != nullptr)
        bytes.assign(reinterpret_cast<const char*>(wire), size);
    free(wire);
    return bytes;
}

std::string QueryPacket(const Question& question)
{
    // The packet takes over the name made here, so ldns_pkt_free releases both.
    ldns_pkt* packet = ldns_pkt_query_new(NameRdf(question.name), static_cast<ldns_rr_type>(question.type),
                                          static_cast<ldns_rr_class>(question.rrclass), LDNS_RD);
    if (packet == nullptr)
        return std::string();
    ldns_pkt_set_id(packet, question.id);
    // Announces through EDNS that UDP answers longer than the 512 bytes of plain DNS can be
    // received.
    ldns_pkt_set_edns_udp_size(packet, kEdnsPayload);
    std::string bytes = PacketToWire(packet);
    ldns_pkt_free(packet);
    return bytes;
}

// One resource record for an update: rdata given as fields.
ldns_rr* NewRecord(const Labels& owner, uint16_t type, uint16_t rrclass, uint32_t ttl, std::vector<ldns_rdf*> fields)
{
    ldns_rr* rr = ldns_rr_new();
    ldns_rr_set_owner(rr, NameRdf(owner));
    ldns_rr_set_type(rr, static_cast<ldns_rr_type>(type));
    ldns_rr_set_class(rr, static_cast<ldns_rr_class>(rrclass));
    ldns_rr_set_ttl(rr, ttl);
    // The record keeps the pointer and frees the field with itself, so one field must not be
    // pushed into two records.
    for (ldns_rdf* field : fields)
        ldns_rr_push_rdf(rr, field);
    return rr;
}

// The fields of TXT data: each length-prefixed string one STR field.
std::vector<ldns_rdf*> TxtFields(const std::string& txt)
{
    std::vector<ldns_rdf*> fields;
    size_t at = 0;
    while (at < txt.size()) {
        const size_t length = static_cast<uint8_t>(txt[at]);
        // A string that runs past the end stops the walk and is left out. For the four bytes 3,
        // 'a', '=', 'b', length is 3, the 3 + 1 bytes fit the 4 that are left, one field of 4
        // bytes is added and at becomes 4.
        if (length + 1 > txt.size() - at)
            break;
        fields.push_back(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, length + 1, txt.data() + at));
        at += length + 1;
    }
    // A TXT record must hold at least one string, so missing data becomes a single string of
    // length 0.
    if (fields.empty()) {
        const char empty = 0;
        fields.push_back(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, 1, &empty));
    }
    return fields;
}

class UnicastOperation;

// The live operations of the engine, for reconfirmations.
std::mutex g_registry_mutex;
// Guarded by g_registry_mutex. Stop erases under the lock that Reconfirm holds during its walk, so
// an operation stopped before its destruction cannot vanish while it is being visited.
std::set<UnicastOperation*> g_registry;

// What all unicast operations share: a timer descriptor for their deadlines
// and the sockets they watch.
class UnicastOperation : public DnsSdOperation {
public:
    UnicastOperation() { timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); }
    // A started operation must have been stopped before it gets here: the derived part is gone by
    // now, so its Finish could no longer run, and the registry would keep the pointer.
    ~UnicastOperation() override
    {
        if (timer_fd_ >= 0)
            ::close(timer_fd_);
    }

    // Derived classes prepare their names and questions first and call this last: from the insert
    // on, a Reconfirm on another thread may call Covers, which reads them without a lock of the
    // operation's own.
    DNSServiceErrorType Start() override
    {
        if (timer_fd_ < 0 || !connection->Watch(timer_fd_))
            return kDNSServiceErr_NoMemory;
        {
            std::lock_guard<std::mutex> lock(g_registry_mutex);
            g_registry.insert(this);
        }
        started_ = true;
        // The first step is taken here and not on the first wake-up; it sends the first questions
        // and arms the timer.
        Drive();
        return kDNSServiceErr_NoError;
    }

    void Stop() override
    {
        if (!started_)
            return;
        {
            std::lock_guard<std::mutex> lock(g_registry_mutex);
            g_registry.erase(this);
        }
        // Runs while the derived members still exist, and outside the registry lock because it may
        // build and send a packet.
        Finish();
        for (int fd : watched_)
            connection->Unwatch(fd);
        watched_.clear();
        connection->Unwatch(timer_fd_);
        started_ = false;
    }

    void Drive() override
    {
        uint64_t expirations = 0;
        // Empties the timer so that its descriptor stops being readable. When a socket caused the
        // call, the timer has nothing to read and, being non-blocking, returns at once.
        [[maybe_unused]] ssize_t got = ::read(timer_fd_, &expirations, sizeof(expirations));
        // Taken and cleared before Step, so a request that arrives while Step runs stays set for
        // the next Drive.
        const bool now_asked = repoll_.exchange(false);
        Step(NowMs(), now_asked);
        ArmTimer();
    }

    // Registry lock held: the records under name may have changed.
    void RepollIfCovers(const Labels& name)
    {
        if (Covers(name)) {
            // The flag comes before the wake-up, so that the Drive that follows finds it. It is
            // atomic because Reconfirm may run on another thread; the questions themselves are
            // touched by Step alone.
            repoll_ = true;
            connection->Wake();
        }
    }

protected:
    virtual void Step(uint64_t now, bool repollAsked) = 0;
    virtual void Finish() {}
    virtual bool Covers(const Labels&) const { return false; }
    // The earliest time Step has work to do; 0 for none.
    virtual uint64_t NextDeadline() const = 0;

    void WatchSocket(int fd)
    {
        if (fd >= 0 && connection->Watch(fd))
            watched_.push_back(fd);
    }

    // Stop unwatches whatever is still in watched_, so a closed descriptor must leave the list:
    // its number could by then belong to another socket.
    void UnwatchSocket(int fd)
    {
        auto found = std::find(watched_.begin(), watched_.end(), fd);
        if (found != watched_.end()) {
            connection->Unwatch(fd);
            watched_.erase(found);
        }
    }

    // The floor of 10 ms keeps a zero or tiny setting from making the operation spin. The setting
    // is read at each use, so a change counts from the next outcome on.
    uint32_t PollInterval() const { return std::max<uint32_t>(UnicastDnsSdBackend::Instance().PollInterval(), 10); }
    uint32_t QueryTimeout() const { return std::max<uint32_t>(UnicastDnsSdBackend::Instance().QueryTimeout(), 10); }

private:
    // An all-zero it_value disarms the timer, which is what a deadline of 0 calls for. A deadline
    // already reached is therefore given as 1 ns. One that is 2500 ms ahead becomes 2 s and
    // 500000000 ns.
    void ArmTimer()
    {
        itimerspec when{};
        const uint64_t deadline = NextDeadline();
        if (deadline != 0) {
            const uint64_t now = NowMs();
            const uint64_t delay = deadline > now ? deadline - now : 0;
            when.it_value.tv_sec = static_cast<time_t>(delay / 1000);
            when.it_value.tv_nsec = static_cast<long>((delay % 1000) * 1000000);
            if (delay == 0)
                when.it_value.tv_nsec = 1;
        }
        ::timerfd_settime(timer_fd_, 0, &when, nullptr);
    }

    int timer_fd_ = -1;
    std::vector<int> watched_;
    std::atomic<bool> repoll_{false};
    bool started_ = false;
};

// One question asked again and again: sent when due, retried on time-out,
// answered (or given up) through done.
class PolledQuestion {
public:
    using Done = std::function<void(const std::optional<Reply>&)>;

    // Stores the question only. A socket opened earlier stays connected to its old server until
    // Open is called.
    void Setup(const sockaddr_in& server, const Labels& name, uint16_t type, uint16_t rrclass, uint8_t opcode = 0)
    {
        server_ = server;
        question_.name = name;
        question_.type = type;
        question_.rrclass = rrclass;
        question_.opcode = opcode;
    }

    bool Open() { return exchange_.Open(server_); }
    int Descriptor() const { return exchange_.Descriptor(); }
    const Question& Asked() const { return question_; }
    DnsExchange& Exchange() { return exchange_; }

    // Sends now a packet made by make(id) (a query by default).
    void Ask(uint64_t now, std::function<std::string(const Question&)> make = QueryPacket)
    {
        // Kept for the retries, which build the packet anew because each try has its own ID.
        make_ = std::move(make);
        tries_ = 0;
        Send(now);
    }

    bool InFlight() const { return in_flight_; }
    uint64_t Deadline() const { return in_flight_ ? deadline_ : 0; }

    // Handles what arrived and a time-out; true when the question ended
    // (answered or given up) in this call, with the outcome in *outcome.
    bool Poll(uint64_t now, uint32_t timeout, std::optional<Reply>* outcome)
    {
        if (!in_flight_) {
            // A late or repeated answer is dropped: left in the socket it
            // would keep the descriptor readable until the next question.
            if (exchange_.Readable()) {
                exchange_.Receive(question_);
                // A refusal left over from a question that has ended must not be taken for the
                // answer to the next one.
                exchange_.TakeRefused();
            }
            return false;
        }
        // Read before the deadline is looked at, so an answer already in the socket counts even
        // when this call comes late.
        std::optional<Reply> reply = exchange_.Receive(question_);
        if (reply) {
            in_flight_ = false;
            *outcome = std::move(reply);
            return true;
        }
        // With nothing listening on the port, the remaining tries are skipped; the outcome is
        // empty, as it is after the last time-out.
        if (exchange_.TakeRefused()) {
            in_flight_ = false;
            outcome->reset();
            return true;
        }
        if (now < deadline_)
            return false;
        if (++tries_ < kTries) {
            Send(now, timeout);
            return false;
        }
        in_flight_ = false;
        outcome->reset();
        return true;
    }

private:
    void Send(uint64_t now, uint32_t timeout = 0)
    {
        // A new ID for each try also means that a late answer to an earlier try no longer matches
        // and is dropped.
        question_.id = RandomId();
        const std::string packet = make_(question_);
        in_flight_ = true;
        deadline_ = now + (timeout == 0 ? UnicastDnsSdBackend::Instance().QueryTimeout() : timeout);
        // A failed send is a lost datagram: the time-out retries it.
        exchange_.Send(packet);
    }

    sockaddr_in server_{};
    Question question_;
    DnsExchange exchange_;
    std::function<std::string(const Question&)> make_;
    bool in_flight_ = false;
    uint64_t deadline_ = 0;
    int tries_ = 0;
};

// Browse, resolve and record queries: questions repeated every poll
// interval, each answer compared with the one before.
class PollingOperation : public UnicastOperation {
protected:
    // next_due matters only while no question is in flight; its initial 0 makes the first question
    // due at once.
    struct Poller {
        PolledQuestion question;
        uint64_t next_due = 0;
        bool answered = false;  // at least one outcome so far
    };

    // To be called before UnicastOperation::Start, since Covers may walk pollers_ from another
    // thread afterwards. Only the pointer is kept, so poller must live as long as the operation;
    // the derived classes pass their own members. The name server is read here once, so a changed
    // configuration reaches only operations started later.
    bool AddQuestion(Poller* poller, const Labels& name, uint16_t type, uint16_t rrclass)
    {
        poller->question.Setup(Endpoint(NameServer(), kDnsPort), name, type, rrclass);
        if (!poller->question.Open())
            return false;
        WatchSocket(poller->question.Descriptor());
        pollers_.push_back(poller);
        return true;
    }

    void Step(uint64_t now, bool repollAsked) override
    {
        for (Poller* poller : pollers_) {
            std::optional<Reply> outcome;
            if (poller->question.Poll(now, QueryTimeout(), &outcome)) {
                // The interval runs from the outcome, not from the sending: with 5000 ms, a
                // question answered at 1200 ms is due again at 6200 ms.
                poller->next_due = now + PollInterval();
                // Set before Answered runs, because UnicastResolveOperation looks at it there; a
                // question that was given up counts too.
                poller->answered = true;
                Answered(poller, outcome);
            }
            if (!poller->question.InFlight() && (repollAsked || now >= poller->next_due))
                poller->question.Ask(now);
        }
    }

    uint64_t NextDeadline() const override
    {
        uint64_t earliest = 0;
        for (const Poller* poller : pollers_) {
            const uint64_t due = poller->question.InFlight() ? poller->question.Deadline() : poller->next_due;
            // 0 would tell ArmTimer that there is no deadline, so a poller due since time 0 is
            // given as 1, which has long passed and fires at once.
            if (earliest == 0 || due < earliest)
                earliest = due == 0 ? 1 : due;
        }
        return earliest;
    }

    // The name asked, or a name one label below it (an instance under a
    // browsed type).
    bool Covers(const Labels& name) const override
    {
        for (const Poller* poller : pollers_) {
            // With a.b.c asked, a.b.c itself matches, and so does x.a.b.c once its first label is
            // cut off; y.x.a.b.c has two labels too many and does not.
            const Labels& asked = poller->question.Asked().name;
            if (dnssd_names::SameLabels(asked, name) ||
                (name.size() == asked.size() + 1 && dnssd_names::SameLabels(asked, Labels(name.begin() + 1, name.end()))))
                return true;
        }
        return false;
    }

    // An answer (or nullopt: no answer after the retries) to poller's question.
    virtual void Answered(Poller* poller, const std::optional<Reply>& outcome) = 0;

private:
    std::vector<Poller*> pollers_;
};

// Repeats a PTR question for the service type and reports how the set of instance labels differs
// from that of the last usable answer.
class UnicastBrowseOperation : public PollingOperation {
public:
    explicit UnicastBrowseOperation(const DnsSdBrowseRequest& request) : request_(request) {}

    DNSServiceErrorType Start() override
    {
        Labels type;
        Labels domain;
        if (!dnssd_names::TextToLabels(request_.regtype, &type) || !dnssd_names::TextToLabels(request_.domain, &domain))
            return kDNSServiceErr_BadParam;
        // The type's labels followed by the domain's form the name whose PTR records list the
        // instances.
        name_ = type;
        name_.insert(name_.end(), domain.begin(), domain.end());
        type_text_ = dnssd_names::WithFinalDot(request_.regtype);
        domain_text_ = dnssd_names::LabelsToText(domain);
        if (!AddQuestion(&ptr_, name_, kDNSServiceType_PTR, kDNSServiceClass_IN))
            return kDNSServiceErr_NoMemory;
        return UnicastOperation::Start();
    }

protected:
    void Answered(Poller*, const std::optional<Reply>& outcome) override
    {
        // No answer says nothing about the services: keep what is known.
        if (!outcome || (outcome->rcode != unicast_dns::kRcodeNoError && outcome->rcode != unicast_dns::kRcodeNxDomain))
            return;
        std::set<std::string> now_present;
        for (const Record* record : unicast_dns::Matching(outcome->answers, name_, kDNSServiceType_PTR)) {
            Labels target;
            // An instance is exactly one label in front of the browsed name. Targets of another
            // length, or with another type or domain behind the first label, are skipped.
            if (!unicast_dns::TargetOf(*record, &target) || target.size() != name_.size() + 1)
                continue;
            if (!dnssd_names::SameLabels(Labels(target.begin() + 1, target.end()), name_))
                continue;
            // The raw label is kept, so a dot inside an instance name stays part of it. The set
            // folds repeated records into one.
            now_present.insert(target[0]);
        }
        // Removals go out before additions. With A and B present and an answer naming B and C, A
        // is reported gone, C is reported added and B causes no callback. A usable answer without
        // PTR records removes everything.
        for (const std::string& name : present_)
            if (now_present.count(name) == 0)
                Report(0, name);
        for (const std::string& name : now_present)
            if (present_.count(name) == 0)
                Report(kDNSServiceFlagsAdd, name);
        present_ = std::move(now_present);
    }

private:
    void Report(DNSServiceFlags flags, const std::string& name)
    {
        // The name is captured by value because present_ is replaced right after the reports, so
        // the callback must not depend on it.
        connection->Post(this, [this, flags, name](DNSServiceFlags more) {
            request_.callback(this, flags | more, 0, kDNSServiceErr_NoError, name.c_str(), type_text_.c_str(),
                              domain_text_.c_str(), request_.context);
        });
    }

    DnsSdBrowseRequest request_;
    Labels name_;
    std::string type_text_, domain_text_;
    Poller ptr_;
    std::set<std::string> present_;
};

// Asks for the SRV and the TXT record of one name as two independent questions and joins their
// latest results; the callback is posted only when the joined result has changed.
class UnicastResolveOperation : public PollingOperation {
public:
    explicit UnicastResolveOperation(const DnsSdResolveRequest& request) : request_(request) {}

    DNSServiceErrorType Start() override
    {
        if (!dnssd_names::ConstructFullName(request_.name, request_.regtype, request_.domain, &fullname_) ||
            !dnssd_names::TextToLabels(fullname_, &name_))
            return kDNSServiceErr_BadParam;
        if (!AddQuestion(&srv_, name_, kDNSServiceType_SRV, kDNSServiceClass_IN) ||
            !AddQuestion(&txt_, name_, kDNSServiceType_TXT, kDNSServiceClass_IN))
            return kDNSServiceErr_NoMemory;
        return UnicastOperation::Start();
    }

protected:
    void Answered(Poller* poller, const std::optional<Reply>& outcome) override
    {
        if (!outcome)
            return;
        if (poller == &srv_) {
            have_srv_ = false;
            // The first record with a readable target is taken; priority and weight are not
            // compared.
            for (const Record* record : unicast_dns::Matching(outcome->answers, name_, kDNSServiceType_SRV)) {
                Labels target;
                if (record->rdata.size() >= 6 && unicast_dns::TargetOf(*record, &target)) {
                    // Bytes 4 and 5 hold the port, high byte first: 0x1F and 0x90 give 0x1F90,
                    // which is 8080. Without the casts to uint8_t a byte above 0x7F could be
                    // sign-extended and spoil the result.
                    port_ = static_cast<uint16_t>((static_cast<uint8_t>(record->rdata[4]) << 8) |
                                                  static_cast<uint8_t>(record->rdata[5]));
                    host_ = dnssd_names::LabelsToText(target);
                    have_srv_ = true;
                    break;
                }
            }
        } else {
            // A service without TXT data has the one empty string.
            txt_data_.assign(1, '\0');
            auto found = unicast_dns::Matching(outcome->answers, name_, kDNSServiceType_TXT);
            if (!found.empty() && !found[0]->rdata.empty())
                txt_data_ = found[0]->rdata;
        }
        // Both halves are needed. answered is also true once the TXT question was given up, so a
        // server silent about TXT does not hold the service back: the next SRV answer reports it.
        if (!have_srv_ || !txt_.answered)
            return;
        // One string stands for host, port and TXT data together, so a single comparison shows a
        // change in any of them. Without it each poll would repeat the callback.
        const std::string result = host_ + "|" + std::to_string(port_) + "|" + txt_data_;
        if (result == last_reported_)
            return;
        last_reported_ = result;
        const std::string host = host_;
        // The callback takes the port in network order, while port_ is in host order.
        const uint16_t port = htons(port_);
        const std::string txt = txt_data_.size() > UINT16_MAX ? std::string(1, '\0') : txt_data_;
        connection->Post(this, [this, host, port, txt](DNSServiceFlags more) {
            request_.callback(this, more, 0, kDNSServiceErr_NoError, fullname_.c_str(), host.c_str(), port,
                              static_cast<uint16_t>(txt.size()), reinterpret_cast<const unsigned char*>(txt.data()),
                              request_.context);
        });
    }

private:
    DnsSdResolveRequest request_;
    std::string fullname_;
    Labels name_;
    Poller srv_;
    Poller txt_;
    bool have_srv_ = false;
    std::string host_;
    uint16_t port_ = 0;
    std::string txt_data_;
    std::string last_reported_;
};

// Follows the records of one name, type and class. A record is known by its data, so a TTL that
// changes alone is not reported.
class UnicastQueryOperation : public PollingOperation {
public:
    explicit UnicastQueryOperation(const DnsSdQueryRequest& request) : request_(request) {}

    DNSServiceErrorType Start() override
    {
        if (!dnssd_names::TextToLabels(request_.fullname, &name_))
            return kDNSServiceErr_BadParam;
        if (!AddQuestion(&question_, name_, request_.rrtype, request_.rrclass))
            return kDNSServiceErr_NoMemory;
        return UnicastOperation::Start();
    }

protected:
    void Answered(Poller*, const std::optional<Reply>& outcome) override
    {
        if (!outcome || (outcome->rcode != unicast_dns::kRcodeNoError && outcome->rcode != unicast_dns::kRcodeNxDomain))
            return;
        std::map<std::string, uint32_t> now_present;
        for (const Record* record : unicast_dns::Matching(outcome->answers, name_, request_.rrtype)) {
            // Matching compares owner and type only, so the class is checked here. Records with
            // equal data share one entry.
            if (record->rrclass == request_.rrclass)
                now_present[record->rdata] = record->ttl;
        }
        // A removal carries the TTL of the last answer that had the record, since the new answer
        // has none to give.
        for (const auto& [rdata, ttl] : present_)
            if (now_present.count(rdata) == 0)
                Report(0, kDNSServiceErr_NoError, rdata, ttl);
        for (const auto& [rdata, ttl] : now_present)
            if (present_.count(rdata) == 0)
                Report(kDNSServiceFlagsAdd, kDNSServiceErr_NoError, rdata, ttl);
        // The record is missing: said once until it exists again.
        if (now_present.empty() && !missing_reported_)
            Report(0, kDNSServiceErr_NoSuchRecord, std::string(), 0);
        // An answer with a record clears this, so a later disappearance is reported again, after
        // the removals.
        missing_reported_ = now_present.empty();
        present_ = std::move(now_present);
    }

private:
    void Report(DNSServiceFlags flags, DNSServiceErrorType error, const std::string& rdata, uint32_t ttl)
    {
        connection->Post(this, [this, flags, error, rdata, ttl](DNSServiceFlags more) {
            request_.callback(this, flags | more, 0, error, request_.fullname.c_str(), request_.rrtype,
                              request_.rrclass, static_cast<uint16_t>(rdata.size()),
                              rdata.empty() ? nullptr : rdata.data(), ttl, request_.context);
        });
    }

    DnsSdQueryRequest request_;
    Labels name_;
    Poller question_;
    std::map<std::string, uint32_t> present_;
    bool missing_reported_ = false;
};

// A registration: find the update server, send one DNS UPDATE, report its
// outcome; deallocation withdraws the records.
class UnicastRegisterOperation : public UnicastOperation {
public:
    explicit UnicastRegisterOperation(const DnsSdRegisterRequest& request) : request_(request) {}

    DNSServiceErrorType Start() override
    {
        Labels type;
        // An empty domain is refused because the update server and the zone are both looked up
        // from it.
        if (!dnssd_names::TextToLabels(request_.regtype, &type) ||
            !dnssd_names::TextToLabels(request_.domain, &domain_) || domain_.empty())
            return kDNSServiceErr_BadParam;
        service_name_ = request_.name.empty() ? HostLabel() : request_.name;
        // The service name becomes one label as it stands, without parsing, so a dot in it does
        // not split it.
        instance_ = {service_name_};
        instance_.insert(instance_.end(), type.begin(), type.end());
        instance_.insert(instance_.end(), domain_.begin(), domain_.end());
        type_and_domain_ = type;
        type_and_domain_.insert(type_and_domain_.end(), domain_.begin(), domain_.end());
        // With a host given, the SRV points there and no address is written. Otherwise the target
        // is this machine's label in the domain, and UpdatePacket adds an A record for it.
        if (!request_.host.empty()) {
            if (!dnssd_names::TextToLabels(request_.host, &host_) || host_.empty())
                return kDNSServiceErr_BadParam;
        } else {
            host_ = {HostLabel()};
            host_.insert(host_.end(), domain_.begin(), domain_.end());
        }
        // Read once, so a configuration changed midway does not mix two name servers in one
        // registration.
        resolver_ = NameServer();
        state_ = State::kLookUpServer;
        return UnicastOperation::Start();
    }

protected:
    // kLookUpServer leads to kFindZone. From there a named update server leads to kLookUpAddress,
    // and none to kProbeUpdatePort, which goes on to kUpdate directly or, with the SOA's primary,
    // by way of kLookUpAddress. kUpdate ends in kDone, and so does any state whose socket cannot
    // be opened.
    enum class State { kLookUpServer, kFindZone, kProbeUpdatePort, kLookUpAddress, kUpdate, kDone };

    void Step(uint64_t now, bool) override
    {
        // Each state asks one question; its outcome chooses the next state.
        // The states only move forward, so the loop ends: in kDone, or with
        // a question in flight whose answer or time-out wakes the next step.
        while (true) {
            if (state_ == State::kDone)
                return;
            if (!asking_.InFlight() && !asked_) {
                if (!AskFor(now))
                    return;
                continue;
            }
            std::optional<Reply> outcome;
            if (!asking_.Poll(now, QueryTimeout(), &outcome))
                return;
            // Must come before the next Ask, whose Open closes this descriptor and may get the
            // same number back for the new socket.
            UnwatchSocket(asking_.Descriptor());
            asked_ = false;
            Advance(outcome);
        }
    }

    // In kDone nothing is in flight, so this gives 0 and the timer stays off until Stop.
    uint64_t NextDeadline() const override { return asking_.InFlight() ? asking_.Deadline() : 0; }

    void Finish() override
    {
        if (!updated_)
            return;
        // Withdrawal is one datagram without waiting: deallocation must not
        // block, and a lost withdrawal ends with the records' TTL at the latest.
        DnsExchange exchange;
        if (exchange.Open(update_server_))
            exchange.Send(UpdatePacket(RandomId(), false));
    }

private:
    // Takes the host name up to its first dot, drops all but ASCII letters, digits and hyphens,
    // and cuts it to the label limit: my_box.lan gives mybox. A name that cannot be read or has
    // nothing left gives the fixed fallback. gethostname is told one byte less than the buffer
    // holds, so the text stays terminated.
    static std::string HostLabel()
    {
        char name[256] = {};
        if (::gethostname(name, sizeof(name) - 1) != 0)
            name[0] = '\0';
        std::string label;
        for (const char* c = name; *c != '\0' && *c != '.'; ++c) {
            if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-')
                label += *c;
        }
        return label.empty() ? std::string("ruvi") : label.substr(0, dnssd_names::kMaxLabel);
    }

    // Opens and watches the socket but sends nothing: AskFor sends afterwards, because an update
    // needs the local address of the connected socket first.
    bool Ask(const sockaddr_in& server, const Labels& name, uint16_t type, uint8_t opcode = unicast_dns::kOpcodeQuery)
    {
        asking_.Setup(server, name, type, kDNSServiceClass_IN, opcode);
        if (!asking_.Open())
            return false;
        WatchSocket(asking_.Descriptor());
        asked_ = true;
        return true;
    }

    bool AskFor(uint64_t now)
    {
        bool opened = false;
        switch (state_) {
        case State::kLookUpServer: {
            Labels name = {"_dns-update", "_udp"};
            name.insert(name.end(), domain_.begin(), domain_.end());
            opened = Ask(Endpoint(resolver_, kDnsPort), name, kDNSServiceType_SRV);
            break;
        }
        case State::kFindZone:
            opened = Ask(Endpoint(resolver_, kDnsPort), domain_, unicast_dns::kTypeSoa);
            break;
        case State::kProbeUpdatePort:
            opened = Ask(Endpoint(resolver_, kUpdatePort), domain_, unicast_dns::kTypeSoa);
            break;
        case State::kLookUpAddress:
            opened = Ask(Endpoint(resolver_, kDnsPort), server_name_, kDNSServiceType_A);
            break;
        case State::kUpdate:
            opened = Ask(update_server_, zone_, unicast_dns::kTypeSoa, unicast_dns::kOpcodeUpdate);
            if (opened) {
                in_addr local{};
                // Connecting has already chosen the address this machine uses towards the update
                // server; it becomes the data of the A record when no host was given.
                if (asking_.Exchange().LocalAddress(&local))
                    local_address_ = local;
                // Each try builds the update again with its own ID. Repeating one whose reply was
                // lost ends in the same records: the SRV and TXT are deleted before they are
                // added, and a server does not double an identical PTR.
                asking_.Ask(now, [this](const Question& question) { return UpdatePacket(question.id, true); });
                return true;
            }
            break;
        case State::kDone:
            return false;
        }
        // Start may have returned success long before, so the error goes to the callback.
        if (!opened) {
            Fail(kDNSServiceErr_NoMemory);
            return false;
        }
        asking_.Ask(now);
        return true;
    }

    void Advance(const std::optional<Reply>& outcome)
    {
        switch (state_) {
        case State::kLookUpServer:
            if (outcome) {
                // Without a usable SRV, for whatever reason, server_name_ stays empty, and that
                // sends kFindZone on to the port probe.
                auto found = unicast_dns::Matching(outcome->answers, asking_.Asked().name, kDNSServiceType_SRV);
                Labels target;
                if (!found.empty() && found[0]->rdata.size() >= 6 && unicast_dns::TargetOf(*found[0], &target)) {
                    server_port_ = static_cast<uint16_t>((static_cast<uint8_t>(found[0]->rdata[4]) << 8) |
                                                         static_cast<uint8_t>(found[0]->rdata[5]));
                    server_name_ = target;
                }
            }
            state_ = State::kFindZone;
            break;
        case State::kFindZone:
            FindZone(outcome);
            state_ = server_name_.empty() ? State::kProbeUpdatePort : State::kLookUpAddress;
            break;
        case State::kProbeUpdatePort:
            // Any matching reply will do, even one with an error code, since it shows that a name
            // server listens there. Without one, the SOA's primary is tried on the DNS port, and
            // without a primary the name server itself.
            if (outcome) {
                update_server_ = Endpoint(resolver_, kUpdatePort);
                state_ = State::kUpdate;
            } else if (!primary_.empty()) {
                server_name_ = primary_;
                server_port_ = kDnsPort;
                state_ = State::kLookUpAddress;
            } else {
                update_server_ = Endpoint(resolver_, kDnsPort);
                state_ = State::kUpdate;
            }
            break;
        case State::kLookUpAddress: {
            // Without an address for the named server, the name server asked
            // so far is the best guess.
            in_addr_t address = resolver_;
            if (outcome) {
                auto found = unicast_dns::Matching(outcome->answers, server_name_, kDNSServiceType_A);
                // The data is the address in network order, just as Endpoint wants it, so the four
                // bytes are copied unswapped.
                if (!found.empty() && found[0]->rdata.size() == 4)
                    std::memcpy(&address, found[0]->rdata.data(), 4);
            }
            update_server_ = Endpoint(address, server_port_ == 0 ? kDnsPort : server_port_);
            state_ = State::kUpdate;
            break;
        }
        case State::kUpdate:
            if (!outcome) {
                Fail(kDNSServiceErr_Timeout);
            } else if (outcome->rcode == unicast_dns::kRcodeNoError) {
                updated_ = true;
                state_ = State::kDone;
                ReportOutcome(kDNSServiceErr_NoError);
            } else {
                // The records may have gone in partly: withdraw them on deallocation all the same.
                updated_ = true;
                Fail(outcome->rcode == unicast_dns::kRcodeRefused   ? kDNSServiceErr_Refused
                     : outcome->rcode == unicast_dns::kRcodeNotAuth ? kDNSServiceErr_NoAuth
                                                                      : kDNSServiceErr_Unknown);
            }
            break;
        case State::kDone:
            break;
        }
    }

    // The zone is the SOA's owner (the answer for an apex, the authority
    // otherwise); its MNAME is the primary when nothing better is known.
    void FindZone(const std::optional<Reply>& outcome)
    {
        // Stands when no SOA is found: the registration domain itself is then taken for the zone.
        zone_ = domain_;
        if (!outcome)
            return;
        const Record* soa = nullptr;
        for (const Record& record : outcome->answers)
            if (record.type == unicast_dns::kTypeSoa)
                soa = &record;
        // Looked at only when the answer section had no SOA. Asked about a.b.c inside the zone
        // b.c, a server puts the SOA of b.c here, and zone_ becomes b.c.
        for (const Record& record : outcome->authority)
            if (soa == nullptr && record.type == unicast_dns::kTypeSoa)
                soa = &record;
        if (soa == nullptr)
            return;
        zone_ = soa->owner;
        Labels primary;
        // A server named by the SRV lookup goes first, so the primary is kept only when there is
        // none.
        if (server_name_.empty() && unicast_dns::TargetOf(*soa, &primary))
            primary_ = primary;
    }

    void Fail(DNSServiceErrorType error)
    {
        state_ = State::kDone;
        ReportOutcome(error);
    }

    // Each caller has set kDone before, so a registration posts its outcome once.
    void ReportOutcome(DNSServiceErrorType error)
    {
        const std::string type = dnssd_names::WithFinalDot(request_.regtype);
        const std::string domain = dnssd_names::LabelsToText(domain_);
        const std::string name = service_name_;
        connection->Post(this, [this, error, name, type, domain](DNSServiceFlags more) {
            request_.callback(this, more, error, name.c_str(), type.c_str(), domain.c_str(), request_.context);
        });
    }

    // RFC 2136: the zone in the question section, the changes in the update
    // (authority) section. Adding replaces this instance's SRV and TXT.
    std::string UpdatePacket(uint16_t id, bool add)
    {
        // The packet takes over the records pushed into it, and each record its fields, so the one
        // ldns_pkt_free at the end releases them all.
        ldns_pkt* packet = ldns_pkt_new();
        ldns_pkt_set_id(packet, id);
        ldns_pkt_set_opcode(packet, LDNS_PACKET_UPDATE);
        // The zone is written as an SOA question for zone_. The reply has to repeat it, and
        // ParseReply compares it with the name and type that Ask set up.
        ldns_rr* zone = ldns_rr_new();
        ldns_rr_set_owner(zone, NameRdf(zone_));
        ldns_rr_set_type(zone, LDNS_RR_TYPE_SOA);
        ldns_rr_set_class(zone, LDNS_RR_CLASS_IN);
        ldns_rr_set_question(zone, true);
        ldns_pkt_push_rr(packet, LDNS_SECTION_QUESTION, zone);

        const std::string instance_wire = LabelsToWireName(instance_);
        auto push = [packet](ldns_rr* rr) { ldns_pkt_push_rr(packet, LDNS_SECTION_AUTHORITY, rr); };
        // Makes a new rdf at each call because the record that receives it owns it.
        auto instance_rdf = [&instance_wire]() {
            return ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, instance_wire.size(), instance_wire.data());
        };
        // Class ANY with TTL 0 and no data deletes all records of that name and type. A server
        // applies the section in order, so the deletions must stand before the additions or they
        // would remove them again.
        push(NewRecord(instance_, kDNSServiceType_SRV, LDNS_RR_CLASS_ANY, 0, {}));
        push(NewRecord(instance_, kDNSServiceType_TXT, LDNS_RR_CLASS_ANY, 0, {}));
        if (add) {
            // Other instances of the type have PTR records under this same owner, so the set is
            // added to and not cleared first as the SRV and TXT are.
            push(NewRecord(type_and_domain_, kDNSServiceType_PTR, LDNS_RR_CLASS_IN, kRecordTtl, {instance_rdf()}));
            // Priority and weight are 0. The port is turned back into host order because
            // ldns_native2rdf_int16 does the conversion to network order itself.
            push(NewRecord(instance_, kDNSServiceType_SRV, LDNS_RR_CLASS_IN, kRecordTtl,
                           {ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 0), ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 0),
                            ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, ntohs(request_.port_network_order)),
                            NameRdf(host_)}));
            push(NewRecord(instance_, kDNSServiceType_TXT, LDNS_RR_CLASS_IN, kRecordTtl, TxtFields(request_.txt)));
            // Clearing the A records first keeps an address the machine had earlier from staying
            // beside the current one.
            if (request_.host.empty()) {
                push(NewRecord(host_, kDNSServiceType_A, LDNS_RR_CLASS_ANY, 0, {}));
                push(NewRecord(host_, kDNSServiceType_A, LDNS_RR_CLASS_IN, kRecordTtl,
                               {ldns_rdf_new_frm_data(LDNS_RDF_TYPE_A, 4, &local_address_)}));
            }
        } else {
            // Class NONE deletes just the record with this data; class ANY would take the PTR
            // records of the type's other instances with it.
            push(NewRecord(type_and_domain_, kDNSServiceType_PTR, LDNS_RR_CLASS_NONE, 0, {instance_rdf()}));
        }
        std::string bytes = PacketToWire(packet);
        ldns_pkt_free(packet);
        return bytes;
    }

    DnsSdRegisterRequest request_;
    std::string service_name_;
    Labels domain_, zone_, instance_, type_and_domain_, host_;
    Labels server_name_, primary_;
    // In host order, from the SRV data or set to kDnsPort for the SOA's primary; 0 makes
    // kLookUpAddress use kDnsPort.
    uint16_t server_port_ = 0;
    in_addr_t resolver_ = 0;
    sockaddr_in update_server_{};
    in_addr local_address_{};
    State state_ = State::kLookUpServer;
    PolledQuestion asking_;
    // True from opening a question's socket until its outcome is taken, so Step does not open the
    // same question twice.
    bool asked_ = false;
    // True once the server has replied to the update, with success or an error; Finish sends a
    // withdrawal only then.
    bool updated_ = false;
};

}  // namespace

UnicastDnsSdBackend& UnicastDnsSdBackend::Instance()
{
    // Made on first use; C++ runs this initialisation once even when several threads arrive
    // together.
    static UnicastDnsSdBackend backend;
    return backend;
}

// The operation keeps its own copy of request and does nothing before Start. The caller owns it.
std::unique_ptr<DnsSdOperation> UnicastDnsSdBackend::NewRegister(const DnsSdRegisterRequest& request)
{
    return std::make_unique<UnicastRegisterOperation>(request);
}

std::unique_ptr<DnsSdOperation> UnicastDnsSdBackend::NewBrowse(const DnsSdBrowseRequest& request)
{
    return std::make_unique<UnicastBrowseOperation>(request);
}

std::unique_ptr<DnsSdOperation> UnicastDnsSdBackend::NewResolve(const DnsSdResolveRequest& request)
{
    return std::make_unique<UnicastResolveOperation>(request);
}

std::unique_ptr<DnsSdOperation> UnicastDnsSdBackend::NewQuery(const DnsSdQueryRequest& request)
{
    return std::make_unique<UnicastQueryOperation>(request);
}

// Sends nothing itself and does not judge the record: the running operations that asked for this
// name, or for the name one label above it, are told to ask again. Interface, type, class and data
// are ignored, and a name that no operation covers is still a success.
DNSServiceErrorType UnicastDnsSdBackend::Reconfirm(DNSServiceFlags, uint32_t, const std::string& fullname, uint16_t,
                                                   uint16_t, const std::string&)
{
    Labels name;
    if (!dnssd_names::TextToLabels(fullname, &name))
        return kDNSServiceErr_BadParam;
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // The lock is held for the whole walk so that no operation can leave through Stop midway.
    for (UnicastOperation* operation : g_registry)
        operation->RepollIfCovers(name);
    return kDNSServiceErr_NoError;
}
