// "local." against real avahi-daemons: one namespace registers through the
// layer, a second one joined to it by a veth pair browses, resolves, queries
// the address and sees the service go.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZeroConfDnsSd.h"
#include "datagram_flood.h"
#include "dnssd_service_support.h"
#include "zeroconf_test_support.h"

namespace multicast_dnssd_test {

namespace {

using namespace std::chrono_literals;

constexpr char kType[] = "_ruvitest._tcp";
constexpr char kServiceName[] = "Ruvi Test.Box";  // a dot and a blank: both escaped in full names
constexpr uint16_t kPort = 9123;

struct BrowseEvent {
    DNSServiceFlags flags;
    uint32_t interface_index;
    std::string name, type, domain;
};

struct ResolveResult {
    bool done = false;
    uint32_t interface_index = 0;
    std::string fullname, host;
    uint16_t port = 0;
    std::string txt;
};

struct AddressResult {
    bool done = false;
    DNSServiceErrorType error = 0;
    uint32_t interface_index = 0;
    std::string address;
};

void OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
              const char* name, const char* type, const char* domain, void* context)
{
    if (error == kDNSServiceErr_NoError)
        static_cast<std::vector<BrowseEvent>*>(context)->push_back({flags, interfaceIndex, name, type, domain});
}

void OnResolve(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType error, const char* fullname,
               const char* host, uint16_t port, uint16_t txtLen, const unsigned char* txt, void* context)
{
    auto* result = static_cast<ResolveResult*>(context);
    if (error != kDNSServiceErr_NoError)
        return;
    result->done = true;
    result->interface_index = interfaceIndex;
    result->fullname = fullname;
    result->host = host;
    result->port = ntohs(port);
    result->txt.assign(reinterpret_cast<const char*>(txt), txtLen);
}

void OnAddress(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error, const char*,
               uint16_t rrtype, uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* context)
{
    auto* result = static_cast<AddressResult*>(context);
    result->error = error;
    if (error == kDNSServiceErr_NoError && rrtype == kDNSServiceType_A && rdlen == 4 &&
        (flags & kDNSServiceFlagsAdd) != 0) {
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, rdata, text, sizeof(text));
        result->address = text;
        result->interface_index = interfaceIndex;
    }
    result->done = true;
}

void OnRawRecord(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char*, uint16_t,
                 uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* context)
{
    if (error == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd) != 0)
        static_cast<std::string*>(context)->assign(static_cast<const char*>(rdata), rdlen);
}

struct RegisterResult {
    bool done = false;
    DNSServiceErrorType error = 0;
    std::string name, type, domain;
};

void OnRegister(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name, const char* type,
                const char* domain, void* context)
{
    auto* result = static_cast<RegisterResult*>(context);
    result->done = true;
    result->error = error;
    result->name = name;
    result->type = type;
    result->domain = domain;
}

// A socket on the mDNS port that hears the group on one interface's address:
// it sees the queries that go out there, and sends from the port responders
// answer from.
class MdnsListener {
public:
    explicit MdnsListener(const std::string& address)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(5353);
        ip_mreq group{};
        group.imr_multiaddr.s_addr = htonl(0xE00000FB);
        joined_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                  ::inet_pton(AF_INET, address.c_str(), &group.imr_interface) == 1 &&
                  ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    }
    ~MdnsListener() { ::close(fd_); }
    MdnsListener(const MdnsListener&) = delete;
    MdnsListener& operator=(const MdnsListener&) = delete;

    bool Joined() const { return joined_; }
    int Descriptor() const { return fd_; }

    // The source port of the next query whose first label is label, sent
    // from another port than the mDNS port (a probe of this host's layer),
    // within the limit.
    bool NextQueryFor(const std::string& label, uint16_t& port,
                      std::chrono::milliseconds limit = ruvi_test::kLeastPatience)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<uint8_t> data(9000);
        while (std::chrono::steady_clock::now() < end) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got = ::recvfrom(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
            const bool query = got > 13 && (data[2] & 0x80) == 0 && data[12] == label.size() &&
                               static_cast<size_t>(got) > 13 + label.size() &&
                               std::string(reinterpret_cast<const char*>(&data[13]), label.size()) == label;
            if (query && from.sin_port != htons(5353)) {
                port = ntohs(from.sin_port);
                return true;
            }
        }
        return false;
    }

private:
    int fd_ = -1;
    bool joined_ = false;
};

// An mDNS answer for "<label>._ruvitest._tcp.local." with count A records of
// 10.0.0.1, 10.0.0.2, ...: a well-formed packet that answers no probe.
std::vector<uint8_t> MdnsAnswer(const std::string& label, uint8_t count)
{
    const std::vector<uint8_t> question = dnssd_support::Question(label + "._ruvitest._tcp.local.", kDNSServiceType_A);
    return dnssd_support::AddressResponse(0, question, count, 120, false);
}

// The registering side: a forked child in namespaces of its own. It reports
// each step as one byte on its pipe and waits for the parent's word before
// it withdraws the service.
class RegisteringPeer {
public:
    ~RegisteringPeer() { Finish(); }

    ::testing::AssertionResult Fork()
    {
        if (::pipe2(to_child_, O_CLOEXEC) != 0 || ::pipe2(to_parent_, O_CLOEXEC) != 0)
            return ::testing::AssertionFailure() << "pipe2";
        pid_ = ruvi_test::ForkEndingWithThread();
        if (pid_ < 0)
            return ::testing::AssertionFailure() << "fork";
        if (pid_ == 0)
            ::_exit(RunChild());
        ::close(to_child_[0]);
        ::close(to_parent_[1]);
        to_child_[0] = to_parent_[1] = -1;
        return Expect('n', 5s);
    }

    pid_t pid() const { return pid_; }
    void Tell(char word) { [[maybe_unused]] ssize_t written = ::write(to_child_[1], &word, 1); }

    // Waits for the child's next byte and compares it.
    ::testing::AssertionResult Expect(char wanted, std::chrono::milliseconds limit)
    {
        // A step of the child's is something that will happen.
        limit = ruvi_test::Patience(limit);
        fd_set read_set;
        FD_ZERO(&read_set);
        FD_SET(to_parent_[0], &read_set);
        timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
        char got = 0;
        if (::select(to_parent_[0] + 1, &read_set, nullptr, nullptr, &wait) <= 0 || ::read(to_parent_[0], &got, 1) != 1)
            return ::testing::AssertionFailure() << "no word '" << wanted << "' from the registering peer";
        if (got != wanted)
            return ::testing::AssertionFailure() << "the registering peer said '" << got << "', not '" << wanted << "'";
        return ::testing::AssertionSuccess();
    }

    int Finish()
    {
        int status = -1;
        if (pid_ > 0) {
            // End of the pipe: every further read of the child ends too.
            ::close(to_child_[1]);
            to_child_[1] = -1;
            const auto end = std::chrono::steady_clock::now() + 15s;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            pid_ = -1;
        }
        for (int* fd : {&to_child_[0], &to_child_[1], &to_parent_[0], &to_parent_[1]}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        return status;
    }

private:
    void Say(char word) { [[maybe_unused]] ssize_t written = ::write(to_parent_[1], &word, 1); }

    char Hear()
    {
        char word = 'q';
        if (::read(to_child_[0], &word, 1) != 1)
            return 'q';
        return word;
    }

    int RunChild()
    {
        // The parent's ends: with them closed here, the parent closing its
        // own end is an end of input for the child.
        ::close(to_child_[1]);
        ::close(to_parent_[0]);
        std::string reason;
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || !zeroconf_test::PrivateNamespaces::PrepareRun(&reason)) {
            Say('x');
            return 1;
        }
        Say('n');
        // The parent has moved the peer end of the veth pair in.
        if (Hear() != 'g')
            return 1;
        if (!ruvi_test::RunProgram({"ip", "link", "set", "lo", "up"}) ||
            !ruvi_test::RunProgram({"ip", "address", "add", "10.77.0.2/24", "dev", "zc1"}) ||
            !ruvi_test::RunProgram({"ip", "link", "set", "zc1", "up"})) {
            Say('x');
            return 1;
        }
        const std::string dir = zeroconf_test::MakeTempDir("avahi-b");
        zeroconf_test::AvahiPeer daemon;
        if (!daemon.Start(dir, "ruvi-b", "zc1")) {
            Say('x');
            return 1;
        }
        DNSServiceRef ref = nullptr;
        RegisterResult result;
        const unsigned char txt[] = {7, 't', 'x', 't', 'v', 'e', 'r', 's', 3, 'a', '=', '1'};
        DNSServiceErrorType error = zeroconf_test::RetryWhileStarting([&] {
            return DNSServiceRegister(&ref, 0, 0, kServiceName, kType, "local.", nullptr, htons(kPort), sizeof(txt),
                                      txt, OnRegister, &result);
        });
        if (error != kDNSServiceErr_NoError ||
            !zeroconf_test::PumpUntil(ref, [&] { return result.done; }, 20s) || result.error != 0 ||
            result.name != kServiceName || result.type != "_ruvitest._tcp." || result.domain != "local.") {
            Say('x');
            return 1;
        }
        Say('r');
        // Keep the registration until told to withdraw it ('s') or to kill
        // the daemon without a goodbye ('k').
        while (true) {
            fd_set read_set;
            FD_ZERO(&read_set);
            FD_SET(to_child_[0], &read_set);
            int top = to_child_[0];
            if (ref != nullptr) {
                FD_SET(DNSServiceRefSockFD(ref), &read_set);
                top = std::max(top, DNSServiceRefSockFD(ref));
            }
            if (::select(top + 1, &read_set, nullptr, nullptr, nullptr) < 0)
                break;
            if (ref != nullptr && FD_ISSET(DNSServiceRefSockFD(ref), &read_set) &&
                DNSServiceProcessResult(ref) != kDNSServiceErr_NoError) {
                DNSServiceRefDeallocate(ref);
                ref = nullptr;
            }
            if (!FD_ISSET(to_child_[0], &read_set))
                continue;
            if (Hear() != 'k')
                break;
            daemon.Kill();
            Say('k');
        }
        DNSServiceRefDeallocate(ref);
        Say('w');
        // The daemon sends its goodbye on its own time: it runs on until the
        // parent, which may wait for the goodbye, is through with this peer.
        Hear();
        daemon.Stop();
        ruvi_test::RemoveTempDir(dir);
        return 0;
    }

    pid_t pid_ = -1;
    int to_child_[2] = {-1, -1};
    int to_parent_[2] = {-1, -1};
};

class MulticastDnsSdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!namespaces_.Enter(&reason))
            GTEST_SKIP() << "namespaces are not available: " << reason;
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "set", "lo", "up"}));
        ASSERT_TRUE(peer_.Fork());
        ASSERT_TRUE(ruvi_test::RunProgram(
            {"ip", "link", "add", "zc0", "type", "veth", "peer", "name", "zc1", "netns", std::to_string(peer_.pid())}));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "address", "add", "10.77.0.1/24", "dev", "zc0"}));
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "set", "zc0", "up"}));
        dir_ = zeroconf_test::MakeTempDir("avahi-a");
        ASSERT_TRUE(daemon_.Start(dir_, "ruvi-a", "zc0"));
        peer_.Tell('g');
    }

    void TearDown() override
    {
        peer_.Finish();
        daemon_.Stop();
        EXPECT_TRUE(namespaces_.Leave());
        ruvi_test::RemoveTempDir(dir_);
    }

    zeroconf_test::PrivateNamespaces namespaces_;
    RegisteringPeer peer_;
    zeroconf_test::AvahiPeer daemon_;
    std::string dir_;
};

TEST_F(MulticastDnsSdTest, ServiceOfTheOtherNamespaceIsBrowsedResolvedAndSeenGone)
{
    ASSERT_TRUE(peer_.Expect('r', 30s)) << daemon_.Log();
    const uint32_t index = ::if_nametoindex("zc0");
    ASSERT_NE(index, 0u);

    std::vector<BrowseEvent> events;
    zeroconf_test::RefGuard browse;
    ASSERT_EQ(zeroconf_test::RetryWhileStarting(
                  [&] { return DNSServiceBrowse(&browse.ref, 0, 0, kType, "local.", OnBrowse, &events); }),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return !events.empty(); })) << daemon_.Log();
    EXPECT_EQ(events[0].flags & kDNSServiceFlagsAdd, kDNSServiceFlagsAdd);
    EXPECT_EQ(events[0].interface_index, index);
    EXPECT_EQ(events[0].name, kServiceName);
    EXPECT_EQ(events[0].type, "_ruvitest._tcp.");
    EXPECT_EQ(events[0].domain, "local.");

    ResolveResult resolved;
    zeroconf_test::RefGuard resolve;
    ASSERT_EQ(DNSServiceResolve(&resolve.ref, 0, events[0].interface_index, kServiceName, kType, "local.", OnResolve,
                                &resolved),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(resolve.ref, [&] { return resolved.done; }));
    resolve.Reset();
    EXPECT_EQ(resolved.fullname, "Ruvi\\032Test\\.Box._ruvitest._tcp.local.");
    EXPECT_EQ(resolved.host, "ruvi-b.local.");
    EXPECT_EQ(resolved.port, kPort);
    EXPECT_EQ(resolved.interface_index, index);
    EXPECT_EQ(resolved.txt, std::string("\7txtvers\3a=1", 12));

    // The TXT record as it went over the wire keeps the registered order.
    std::string wire_txt;
    zeroconf_test::RefGuard txt_query;
    ASSERT_EQ(DNSServiceQueryRecord(&txt_query.ref, 0, index, resolved.fullname.c_str(), kDNSServiceType_TXT,
                                    kDNSServiceClass_IN, OnRawRecord, &wire_txt),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(txt_query.ref, [&] { return !wire_txt.empty(); }));
    txt_query.Reset();
    EXPECT_EQ(wire_txt, std::string("\7txtvers\3a=1", 12));

    AddressResult address;
    zeroconf_test::RefGuard query;
    ASSERT_EQ(DNSServiceQueryRecord(&query.ref, 0, index, resolved.host.c_str(), kDNSServiceType_A, kDNSServiceClass_IN,
                                    OnAddress, &address),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(query.ref, [&] { return !address.address.empty(); }));
    query.Reset();
    EXPECT_EQ(address.address, "10.77.0.2");
    EXPECT_EQ(address.interface_index, index);

    peer_.Tell('s');
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return events.size() >= 2; }, 20s));
    EXPECT_EQ(events[1].flags & kDNSServiceFlagsAdd, 0u);
    EXPECT_EQ(events[1].name, kServiceName);
    EXPECT_EQ(events[1].interface_index, index);
    browse.Reset();
    EXPECT_TRUE(peer_.Expect('w', 10s));
}

TEST_F(MulticastDnsSdTest, ReconfirmationRemovesOnlyAServiceWhoseResponderIsGone)
{
    ASSERT_TRUE(peer_.Expect('r', 30s)) << daemon_.Log();
    std::vector<BrowseEvent> events;
    zeroconf_test::RefGuard browse;
    ASSERT_EQ(zeroconf_test::RetryWhileStarting(
                  [&] { return DNSServiceBrowse(&browse.ref, 0, 0, kType, "local.", OnBrowse, &events); }),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return !events.empty(); })) << daemon_.Log();
    char fullname[kDNSServiceMaxDomainName];
    ASSERT_EQ(DNSServiceConstructFullName(fullname, kServiceName, kType, "local."), kDNSServiceErr_NoError);

    // The responder answers: the service stays. A probe that ends
    // unanswered reports the service gone as it ends; while it is pending,
    // asking again sends nothing, so once asking again sends a probe from a
    // port of its own the one before has ended. The layer takes the probe's
    // answer and time-outs while a reference of the process is driven.
    MdnsListener listener("10.77.0.1");
    ASSERT_TRUE(listener.Joined());
    const uint32_t index = events[0].interface_index;
    const auto reconfirm = [&] {
        return DNSServiceReconfirmRecord(kDNSServiceFlagsForce, index, fullname, kDNSServiceType_SRV,
                                         kDNSServiceClass_IN, 0, nullptr) == kDNSServiceErr_NoError;
    };
    const auto removed = [&] { return events.size() > 1; };
    // Asks again until a probe goes out from another port than probe's: then
    // that one has ended and one new probe is out, the only one these asks
    // made. Each look reads the queries until none came for 100 ms, so the
    // new probe is seen long before it could end (its tries are a second
    // apart) and be followed by one more.
    const auto askUntilANewProbe = [&](uint16_t& probe) {
        return ruvi_test::WaitFor(
            [&]() -> bool {
                zeroconf_test::PumpUntil(browse.ref, removed, 100ms);
                if (!reconfirm())
                    return false;
                const uint16_t before = probe;
                for (uint16_t next = 0; listener.NextQueryFor(kServiceName, next, 100ms);) {
                    if (next != before)
                        probe = next;
                }
                return probe != before;
            },
            ruvi_test::kLeastPatience);
    };
    ASSERT_TRUE(reconfirm());
    uint16_t probe = 0;
    ASSERT_TRUE(listener.NextQueryFor(kServiceName, probe));
    ASSERT_TRUE(askUntilANewProbe(probe));
    EXPECT_FALSE(zeroconf_test::PumpUntil(browse.ref, removed, 200ms));

    // The responder died without a goodbye: avahi's cache still holds the
    // service. The last probe above may still be pending, its answer unread;
    // once it has ended, the service is reconfirmed once more, and that one
    // reconfirmation, finding nobody, removes it.
    peer_.Tell('k');
    ASSERT_TRUE(peer_.Expect('k', 10s));
    ASSERT_TRUE(askUntilANewProbe(probe));
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, removed)) << "one reconfirmation that found nobody left it";
    EXPECT_EQ(events[1].flags & kDNSServiceFlagsAdd, 0u);
    EXPECT_EQ(events[1].name, kServiceName);
    browse.Reset();
}

// The registration services and browsers each run on a thread of their own
// over the one daemon connection of the process.
TEST_F(MulticastDnsSdTest, ReferencesOnSeveralThreadsShareTheDaemonConnection)
{
    ASSERT_TRUE(peer_.Expect('r', 30s)) << daemon_.Log();
    constexpr int kThreads = 4;
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&found, i] {
            std::vector<BrowseEvent> events;
            RegisterResult registered;
            zeroconf_test::RefGuard browse;
            zeroconf_test::RefGuard own;
            const std::string name = "local " + std::to_string(i);
            if (zeroconf_test::RetryWhileStarting([&] {
                    return DNSServiceBrowse(&browse.ref, 0, 0, kType, "local.", OnBrowse, &events);
                }) != kDNSServiceErr_NoError ||
                DNSServiceRegister(&own.ref, 0, 0, name.c_str(), "_ruviother._tcp", "local.", nullptr, htons(9200), 0,
                                   nullptr, OnRegister, &registered) != kDNSServiceErr_NoError)
                return;
            const bool seen = zeroconf_test::PumpUntil(browse.ref, [&] { return !events.empty(); });
            const bool registered_ok = zeroconf_test::PumpUntil(own.ref, [&] { return registered.done; });
            if (seen && registered_ok && events[0].name == kServiceName && registered.error == 0)
                ++found;
            own.Reset();
            browse.Reset();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(found.load(), kThreads) << daemon_.Log();
}

// Every host on the link sees a reconfirmation's probe go out, and with it the
// port its answers come back to. A flood of that port from the mDNS port
// (answers to other questions, each a whole packet to decode) holds up no other
// reference of the process: a registration made during it still completes.
TEST_F(MulticastDnsSdTest, AFloodedReconfirmationProbeHoldsUpNoOtherReference)
{
    ASSERT_TRUE(peer_.Expect('r', 30s)) << daemon_.Log();
    const uint32_t index = ::if_nametoindex("zc0");
    ASSERT_NE(index, 0u);
    MdnsListener listener("10.77.0.1");
    ASSERT_TRUE(listener.Joined());
    char ghost[kDNSServiceMaxDomainName];
    ASSERT_EQ(DNSServiceConstructFullName(ghost, "Ghost", kType, "local."), kDNSServiceErr_NoError);
    ASSERT_EQ(zeroconf_test::RetryWhileStarting([&] {
                  return DNSServiceReconfirmRecord(kDNSServiceFlagsForce, index, ghost, kDNSServiceType_SRV,
                                                   kDNSServiceClass_IN, 0, nullptr);
              }),
              kDNSServiceErr_NoError);
    uint16_t probePort = 0;
    ASSERT_TRUE(listener.NextQueryFor("Ghost", probePort));

    datagram_flood::DatagramFlood flood(listener.Descriptor(), MdnsAnswer("Other", 80));
    uint32_t local = 0;
    ASSERT_EQ(::inet_pton(AF_INET, "10.77.0.1", &local), 1);
    flood.Start(local, probePort);
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return flood.Sent() > 10000; }, 3s));

    // The daemon registers a new name in about a second of probing for it
    // (three probes 250 ms apart), flood or not. Ten seconds leave a loaded
    // machine room, and fail a reference that the flood holds up for longer,
    // which the flood's own minute would let through.
    constexpr ruvi_test::Deadline kRegistered{10s};
    RegisterResult registered;
    zeroconf_test::RefGuard own;
    ASSERT_EQ(DNSServiceRegister(&own.ref, 0, 0, "During", "_ruviother._tcp", "local.", nullptr, htons(9201), 0,
                                 nullptr, OnRegister, &registered),
              kDNSServiceErr_NoError);
    const bool done = zeroconf_test::PumpUntil(own.ref, [&] { return registered.done; }, kRegistered);
    const bool during = flood.Running();
    flood.Stop();
    ASSERT_TRUE(done) << "not registered within " << kRegistered.limit.count() << " ms of the flood\n"
                      << daemon_.Log();
    EXPECT_EQ(registered.error, kDNSServiceErr_NoError);
    EXPECT_TRUE(during) << "registered only once the flood was over, after " << flood.Sent() << " datagrams";
    own.Reset();
}

TEST_F(MulticastDnsSdTest, MissingAddressIsReportedWhenIntermediatesAreAsked)
{
    AddressResult address;
    zeroconf_test::RefGuard query;
    ASSERT_EQ(zeroconf_test::RetryWhileStarting([&] {
                  return DNSServiceQueryRecord(&query.ref, kDNSServiceFlagsReturnIntermediates, 0, "nobody-here.local.",
                                               kDNSServiceType_A, kDNSServiceClass_IN, OnAddress, &address);
              }),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(query.ref, [&] { return address.done; }));
    EXPECT_EQ(address.error, kDNSServiceErr_NoSuchRecord);
    EXPECT_TRUE(address.address.empty());
    query.Reset();
}

}  // namespace

}  // namespace multicast_dnssd_test
