// Unicast domains against a real name server: bind9 with a dynamic zone in
// the test's own network namespace. Registrations must reach the zone (dig
// shows them); browse, resolve and record queries follow the zone by polling.
#include <arpa/inet.h>
#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZeroConfDnsSd.h"
#include "datagram_flood.h"
#include "dnssd_service_support.h"
#include "zeroconf_test_support.h"

namespace unicast_dnssd_test {

namespace {

using namespace std::chrono_literals;

constexpr char kZone[] = "ruvi.test";
constexpr char kType[] = "_ruvitest._tcp";

// An instance must outlive the DNSServiceRef it is registered with, since the callback writes
// through a raw pointer to it. done marks that a reply came, not that it was a good one; error
// tells which.
struct RegisterResult {
    bool done = false;
    DNSServiceErrorType error = 0;
    std::string name, type, domain;
};

void OnRegister(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name, const char* type,
                const char* domain, void* context)
{
    // The braced list below fills the members in declaration order, so reordering RegisterResult
    // breaks it. A failed registration sets done as well, which lets the refusal test read its
    // error instead of timing out.
    auto* result = static_cast<RegisterResult*>(context);
    *result = {true, error, name, type, domain};
}

struct BrowseEvent {
    bool added;
    uint32_t interface_index;
    std::string name, type, domain;
};

void OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
              const char* name, const char* type, const char* domain, void* context)
{
    // Errors are dropped here, so the vector holds just adds and removals in order of arrival, and
    // the tests can address them by index.
    if (error == kDNSServiceErr_NoError)
        static_cast<std::vector<BrowseEvent>*>(context)->push_back(
            {(flags & kDNSServiceFlagsAdd) != 0, interfaceIndex, name, type, domain});
}

struct ResolveResult {
    bool done = false;
    std::string fullname, host, txt;
    uint16_t port = 0;
};

void OnResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char* fullname,
               const char* host, uint16_t port, uint16_t txtLen, const unsigned char* txt, void* context)
{
    // An error leaves done false, so the waiting test fails by time-out rather than reading empty
    // fields.
    if (error != kDNSServiceErr_NoError)
        return;
    auto* result = static_cast<ResolveResult*>(context);
    result->done = true;
    result->fullname = fullname;
    result->host = host;
    // The port arrives in network byte order: 9300 is 0x2454, and a little-endian host would read
    // it as 21540 without ntohs.
    result->port = ntohs(port);
    // The TXT data is a run of length-prefixed strings without a terminator, so it has to be
    // copied by its length.
    result->txt.assign(reinterpret_cast<const char*>(txt), txtLen);
}

struct QueryEvent {
    DNSServiceErrorType error;
    bool added;
    std::string rdata;
};

// Unlike OnBrowse and OnResolve, this one records errors too: a missing record reaches the test as
// an event carrying kDNSServiceErr_NoSuchRecord and its place in the order counts.
void OnQuery(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char*, uint16_t, uint16_t,
             uint16_t rdlen, const void* rdata, uint32_t, void* context)
{
    // The check for rdlen 0 keeps std::string from being built from an rdata pointer that may not
    // point at anything when there is no data.
    static_cast<std::vector<QueryEvent>*>(context)->push_back(
        {error, (flags & kDNSServiceFlagsAdd) != 0,
         rdlen == 0 ? std::string() : std::string(static_cast<const char*>(rdata), rdlen)});
}

// Output of dig +short for name and type at the test's name server.
std::string Dig(const std::string& name, const std::string& type)
{
    std::string output;
    // The program's own result is not looked at; callers judge by the text alone. +short prints
    // one line per record, so expected values end in a newline, and a name without the record
    // gives an empty string.
    ruvi_test::RunProgram({"dig", "+short", "+norecurse", "@127.0.0.1", name, type}, &output);
    return output;
}

// Each test starts named itself through StartNamed, because the tests differ in the ports it
// listens on, in whether it takes updates and in the records it begins with. The poll interval and
// query time-out are set through free functions rather than on an object, so TearDown has to set
// them again for whatever runs next in the process.
class UnicastDnsSdTest : public ruvi_test::NetnsTest {
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        // A skip in the base SetUp returns from that function alone; without this check the rest
        // would run outside a prepared namespace.
        if (IsSkipped())
            return;
        ASSERT_TRUE(SetNameServers({"127.0.0.1"}));
        dir_ = zeroconf_test::MakeTempDir("named");
        ASSERT_FALSE(dir_.empty());
        // With a poll every 200 ms, the 5 s waits in the tests leave room for about 25 polls, so
        // one lost or late answer does not fail a test.
        ZeroConfSetUnicastPollInterval(200);
        ZeroConfSetUnicastQueryTimeout(300);
    }

    void TearDown() override
    {
        // named goes first, as its working directory, zone file and log lie in dir_. gtest also
        // calls TearDown after a skipped or failed SetUp, so named_ may not have been started and
        // dir_ may be empty here.
        named_.Kill();
        ZeroConfSetUnicastPollInterval(10000);
        ZeroConfSetUnicastQueryTimeout(2000);
        ruvi_test::RemoveTempDir(dir_);
        NetnsTest::TearDown();
    }

    // named on 53 (and 5352 when asked) with the dynamic zone; updates
    // allowed from loopback unless refused.
    void StartNamed(bool updatePort, bool allowUpdates, const std::string& extraRecords = "")
    {
        // Names without a final dot are completed with the zone: ns becomes ns.ruvi.test., and an
        // extra record for _dns-update._udp lands at _dns-update._udp.ruvi.test. Lines in
        // extraRecords must bring their own newline.
        zeroconf_test::WriteFile(dir_ + "/zone.db", std::string("$TTL 60\n@ IN SOA ns.") + kZone + ". admin." + kZone +
                                                        ". 1 60 60 600 60\n@ IN NS ns\nns IN A 127.0.0.1\n" +
                                                        extraRecords);
        std::string conf = "options {\n directory \"" + dir_ + "\";\n listen-on port 53 { 127.0.0.1; };\n";
        if (updatePort)
            conf += " listen-on port 5352 { 127.0.0.1; };\n";
        // The pid file, session key and managed keys are all pointed into dir_, so named needs
        // none of the system's directories, and the empty controls block keeps it from opening its
        // control channel.
        conf += " listen-on-v6 { none; };\n pid-file \"" + dir_ + "/named.pid\";\n session-keyfile \"" + dir_ +
                "/session.key\";\n managed-keys-directory \"" + dir_ +
                "\";\n recursion no;\n dnssec-validation no;\n notify no;\n};\ncontrols { };\n"
                "zone \"" +
                kZone + "\" {\n type primary;\n file \"" + dir_ + "/zone.db\";\n allow-update { " +
                (allowUpdates ? "127.0.0.1;" : "none;") + " };\n};\n";
        zeroconf_test::WriteFile(dir_ + "/named.conf", conf);
        // -g keeps named in the foreground, so the child process is the server itself and Kill
        // ends it, and sends its log to stderr, where Output can show it in failure messages.
        ASSERT_TRUE(named_.Start("/usr/sbin/named", {"-g", "-n", "1", "-4", "-c", dir_ + "/named.conf"},
                                 "/usr/bin:/bin:/usr/sbin:/sbin", dir_ + "/named.log"));
        // A started process may not have bound its port or loaded the zone yet, so readiness is an
        // actual answer from the zone. A failed ASSERT leaves just this function, which is why the
        // tests wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(ruvi_test::WaitFor([] { return Dig(std::string("ns.") + kZone, "A") == "127.0.0.1\n"; }, 10s))
            << named_.Output();
    }

    ::testing::AssertionResult Register(DNSServiceRef* ref, RegisterResult* result, const char* name, uint16_t port)
    {
        // TXT wire form, each string after its length: 7 for txtvers, 3 for a=1, in all 1 + 7 + 1
        // + 3 = 12 bytes. There is no terminating zero, so sizeof is the exact length to pass.
        const unsigned char txt[] = {7, 't', 'x', 't', 'v', 'e', 'r', 's', 3, 'a', '=', '1'};
        const std::string domain = std::string(kZone) + ".";
        DNSServiceErrorType error = DNSServiceRegister(ref, 0, 0, name, kType, domain.c_str(), nullptr, htons(port),
                                                       sizeof(txt), txt, OnRegister, result);
        if (error != kDNSServiceErr_NoError)
            return ::testing::AssertionFailure() << "DNSServiceRegister: " << error;
        // Success means that a reply arrived, whatever it says: a refused registration also ends
        // the wait. Callers must check result->error themselves.
        if (!zeroconf_test::PumpUntil(*ref, [&] { return result->done; }, 10s))
            return ::testing::AssertionFailure() << "no register reply\n" << named_.Output();
        return ::testing::AssertionSuccess();
    }

    // Holds the zone, the configuration, the log and the nsupdate scripts of one test.
    std::string dir_;
    ruvi_test::ChildProcess named_;
};

TEST_F(UnicastDnsSdTest, RegisteredServiceReachesTheZoneAndIsBrowsedResolvedAndSeenGone)
{
    // Both listeners and updates are on, so the registration can take the update port. The steps
    // below build on each other: the zone as dig sees it, then browse, resolve and address query,
    // then changes under the running browse.
    ASSERT_NO_FATAL_FAILURE(StartNamed(true, true));
    zeroconf_test::RefGuard registration;
    RegisterResult registered;
    ASSERT_TRUE(Register(&registration.ref, &registered, "Ruvi Box", 9300));
    ASSERT_EQ(registered.error, kDNSServiceErr_NoError) << named_.Output();
    EXPECT_EQ(registered.name, "Ruvi Box");
    EXPECT_EQ(registered.type, "_ruvitest._tcp.");
    EXPECT_EQ(registered.domain, "ruvi.test.");

    // \032 is the decimal escape for a space in DNS text form, so the label is still "Ruvi Box".
    // The registration reply, by contrast, carries the name unescaped.
    EXPECT_EQ(Dig("_ruvitest._tcp.ruvi.test", "PTR"), "Ruvi\\032Box._ruvitest._tcp.ruvi.test.\n");
    const std::string srv = Dig("Ruvi\\032Box._ruvitest._tcp.ruvi.test", "SRV");
    // Priority, weight and port are matched, but not the target, which depends on the machine's
    // host name. The space after 9300 keeps a longer number such as 93001 from matching.
    EXPECT_NE(srv.find("0 0 9300 "), std::string::npos) << srv;
    EXPECT_EQ(Dig("Ruvi\\032Box._ruvitest._tcp.ruvi.test", "TXT"), "\"txtvers\" \"a=1\"\n");

    // Declared before the guard, so it is destroyed after it and the callback's pointer stays
    // valid as long as the browse runs.
    std::vector<BrowseEvent> events;
    zeroconf_test::RefGuard browse;
    ASSERT_EQ(DNSServiceBrowse(&browse.ref, 0, 0, kType, "ruvi.test.", OnBrowse, &events), kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return !events.empty(); }, 5s));
    EXPECT_TRUE(events[0].added);
    EXPECT_EQ(events[0].name, "Ruvi Box");
    EXPECT_EQ(events[0].type, "_ruvitest._tcp.");
    EXPECT_EQ(events[0].domain, "ruvi.test.");

    ResolveResult resolved;
    zeroconf_test::RefGuard resolve;
    ASSERT_EQ(DNSServiceResolve(&resolve.ref, 0, 0, "Ruvi Box", kType, "ruvi.test.", OnResolve, &resolved),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(resolve.ref, [&] { return resolved.done; }, 5s));
    resolve.Reset();
    EXPECT_EQ(resolved.fullname, "Ruvi\\032Box._ruvitest._tcp.ruvi.test.");
    EXPECT_EQ(resolved.port, 9300);
    // The length bytes are octal escapes because a hex escape would run on: \x3a is a single
    // colon, while \3a is the byte 3 followed by the letter a.
    EXPECT_EQ(resolved.txt, std::string("\7txtvers\3a=1", 12));
    ASSERT_FALSE(resolved.host.empty());

    std::vector<QueryEvent> addresses;
    zeroconf_test::RefGuard query;
    ASSERT_EQ(DNSServiceQueryRecord(&query.ref, 0, 0, resolved.host.c_str(), kDNSServiceType_A, kDNSServiceClass_IN,
                                    OnQuery, &addresses),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(query.ref, [&] { return !addresses.empty(); }, 5s));
    query.Reset();
    EXPECT_EQ(addresses[0].error, kDNSServiceErr_NoError);
    EXPECT_TRUE(addresses[0].added);
    EXPECT_EQ(addresses[0].rdata, std::string("\x7f\0\0\x1", 4));

    // A second service appears in the running browse; withdrawing the first
    // is seen as its removal.
    zeroconf_test::RefGuard second;
    RegisterResult second_registered;
    ASSERT_TRUE(Register(&second.ref, &second_registered, "Other", 9301));
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return events.size() >= 2; }, 5s));
    EXPECT_TRUE(events[1].added);
    EXPECT_EQ(events[1].name, "Other");

    // Releasing the reference is what withdraws the service. The browse is left running, so the
    // removal has to come from its next poll of the zone.
    registration.Reset();
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return events.size() >= 3; }, 5s));
    EXPECT_FALSE(events[2].added);
    EXPECT_EQ(events[2].name, "Ruvi Box");
    // The browse has already seen the pointer record go, so dig can be asked without another wait.
    // What remains shows that withdrawing one service leaves the other's pointer in the shared
    // set.
    EXPECT_EQ(Dig("_ruvitest._tcp.ruvi.test", "PTR"), "Other._ruvitest._tcp.ruvi.test.\n");
    EXPECT_EQ(Dig("Ruvi\\032Box._ruvitest._tcp.ruvi.test", "SRV"), "");

    second.Reset();
    browse.Reset();
}

// Where updates go: the update port of the domain's name server when it
// answers there, otherwise the zone's primary on 53.
TEST_F(UnicastDnsSdTest, UpdateReachesTheZoneWithoutTheUpdatePort)
{
    // named listens on 53 alone here, so nothing answers on 5352 and the update has to fall back
    // within the 10 s that Register waits.
    ASSERT_NO_FATAL_FAILURE(StartNamed(false, true));
    zeroconf_test::RefGuard registration;
    RegisterResult registered;
    ASSERT_TRUE(Register(&registration.ref, &registered, "Primary", 9302));
    EXPECT_EQ(registered.error, kDNSServiceErr_NoError) << named_.Output();
    EXPECT_EQ(Dig("_ruvitest._tcp.ruvi.test", "PTR"), "Primary._ruvitest._tcp.ruvi.test.\n");
    registration.Reset();
}

TEST_F(UnicastDnsSdTest, UpdateServerNamedBySrvRecordIsUsed)
{
    // The SRV names the zone's server on 53 while 5352 stays closed: only
    // following the SRV reaches it without the probe's time-outs.
    ASSERT_NO_FATAL_FAILURE(StartNamed(false, true, "_dns-update._udp IN SRV 0 0 53 ns\n"));
    zeroconf_test::RefGuard registration;
    RegisterResult registered;
    ASSERT_TRUE(Register(&registration.ref, &registered, "BySrv", 9303));
    EXPECT_EQ(registered.error, kDNSServiceErr_NoError) << named_.Output();
    EXPECT_EQ(Dig("_ruvitest._tcp.ruvi.test", "PTR"), "BySrv._ruvitest._tcp.ruvi.test.\n");
    registration.Reset();
}

TEST_F(UnicastDnsSdTest, RefusedUpdateIsReportedAsRefused)
{
    // The zone is served as usual but has allow-update none, so lookups work and just the update
    // is turned down.
    ASSERT_NO_FATAL_FAILURE(StartNamed(true, false));
    zeroconf_test::RefGuard registration;
    RegisterResult registered;
    ASSERT_TRUE(Register(&registration.ref, &registered, "Refused", 9304));
    // The refusal comes through the callback, not as the return value of DNSServiceRegister, so
    // Register itself succeeds.
    EXPECT_EQ(registered.error, kDNSServiceErr_Refused);
    EXPECT_EQ(Dig("_ruvitest._tcp.ruvi.test", "PTR"), "");
    registration.Reset();
}

TEST_F(UnicastDnsSdTest, ReconfirmationAsksAgainAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartNamed(true, true));
    zeroconf_test::RefGuard registration;
    RegisterResult registered;
    ASSERT_TRUE(Register(&registration.ref, &registered, "Stale", 9305));
    // Polls so rare that only the reconfirmation can show the change within
    // the test's patience.
    ZeroConfSetUnicastPollInterval(600000);
    // The browse starts after the interval was raised to 600000 ms; its first query still goes out
    // at once and gives the initial add.
    std::vector<BrowseEvent> events;
    zeroconf_test::RefGuard browse;
    ASSERT_EQ(DNSServiceBrowse(&browse.ref, 0, 0, kType, "ruvi.test.", OnBrowse, &events), kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return !events.empty(); }, 5s));

    const std::string script = dir_ + "/update.txt";
    // This takes the pointer record out of the zone behind the library's back, while the
    // registration itself stays open.
    zeroconf_test::WriteFile(script, "server 127.0.0.1\nzone ruvi.test\nupdate delete _ruvitest._tcp.ruvi.test PTR\n"
                                     "send\n");
    ASSERT_TRUE(ruvi_test::RunProgram({"nsupdate", script}));
    // Half a second without an event shows that polling has not noticed the change; otherwise the
    // removal below would prove nothing about the reconfirmation.
    EXPECT_FALSE(zeroconf_test::PumpUntil(browse.ref, [&] { return events.size() > 1; }, 500ms));
    // The record named is the instance's SRV, yet the browse that reported the instance must ask
    // for its pointer records again. The 3 s allowed below are far short of the ten minutes to the
    // next poll.
    ASSERT_EQ(DNSServiceReconfirmRecord(kDNSServiceFlagsForce, 0, "Stale._ruvitest._tcp.ruvi.test.",
                                        kDNSServiceType_SRV, kDNSServiceClass_IN, 0, nullptr),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(browse.ref, [&] { return events.size() > 1; }, 3s));
    EXPECT_FALSE(events[1].added);
    EXPECT_EQ(events[1].name, "Stale");
    browse.Reset();
    registration.Reset();
}

TEST_F(UnicastDnsSdTest, MissingRecordIsReportedOnceAndItsArrivalAsAdd)
{
    ASSERT_NO_FATAL_FAILURE(StartNamed(true, true));
    std::vector<QueryEvent> events;
    zeroconf_test::RefGuard query;
    ASSERT_EQ(DNSServiceQueryRecord(&query.ref, 0, 0, "late.ruvi.test.", kDNSServiceType_A, kDNSServiceClass_IN, OnQuery,
                                    &events),
              kDNSServiceErr_NoError);
    ASSERT_TRUE(zeroconf_test::PumpUntil(query.ref, [&] { return !events.empty(); }, 5s));
    // A name that does not exist is an event of its own, not silence, so the test can tell "no
    // such record" from "no answer yet".
    EXPECT_EQ(events[0].error, kDNSServiceErr_NoSuchRecord);
    // Further polls of the still missing record say nothing new.
    zeroconf_test::PumpUntil(query.ref, [] { return false; }, 600ms);
    // The predicate above is constantly false, so the pump runs its full 600 ms, about three polls
    // at 200 ms, and none of them may have added an event.
    EXPECT_EQ(events.size(), 1u);

    const std::string script = dir_ + "/update.txt";
    zeroconf_test::WriteFile(script, "server 127.0.0.1\nzone ruvi.test\nupdate add late.ruvi.test 60 A 10.1.2.3\nsend\n");
    ASSERT_TRUE(ruvi_test::RunProgram({"nsupdate", script}));
    ASSERT_TRUE(zeroconf_test::PumpUntil(query.ref, [&] { return events.size() >= 2; }, 5s));
    EXPECT_EQ(events[1].error, kDNSServiceErr_NoError);
    EXPECT_TRUE(events[1].added);
    EXPECT_EQ(events[1].rdata, std::string("\x0a\x01\x02\x03", 4));

    zeroconf_test::WriteFile(script, "server 127.0.0.1\nzone ruvi.test\nupdate delete late.ruvi.test A\nsend\n");
    ASSERT_TRUE(ruvi_test::RunProgram({"nsupdate", script}));
    // One deletion gives two events, hence the jump from 2 to 4: first the removal with the old
    // address, then the report that no record is left.
    ASSERT_TRUE(zeroconf_test::PumpUntil(query.ref, [&] { return events.size() >= 4; }, 5s));
    EXPECT_FALSE(events[2].added);
    EXPECT_EQ(events[2].rdata, std::string("\x0a\x01\x02\x03", 4));
    EXPECT_EQ(events[3].error, kDNSServiceErr_NoSuchRecord);
    query.Reset();
}

// --- A flooded question --------------------------------------------------------------

// The answer to query with its id moved by idOffset: count A records of
// 10.0.0.1, 10.0.0.2, ... under the question's name (a pointer to it).
std::vector<uint8_t> Answer(const std::vector<uint8_t>& query, uint16_t idOffset, uint8_t count)
{
    std::string name;
    uint16_t type = 0;
    size_t end = 0;
    // An unreadable query gives an empty answer.
    if (!dnssd_support::ReadQuestion(query, name, type, end))
        return {};
    // The sum is cut to 16 bits, so an id of 0xffff with offset 1 wraps to 0. Offset 0 makes a
    // genuine answer; offset 1 turns 0x1234 into 0x1235, which belongs to no question of that
    // socket.
    const uint16_t id = static_cast<uint16_t>(((query[0] << 8) | query[1]) + idOffset);
    // The question follows the 12-byte DNS header and is copied from the query as it stands, so
    // the answer repeats what was asked.
    const std::vector<uint8_t> question(query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end));
    return dnssd_support::AddressResponse(id, question, count);
}

// No named here: the test binds port 53 itself and plays the name server, which lets it choose
// when, and with which id, to answer. The poll interval and query time-out are not shortened.
class UnicastFloodTest : public ruvi_test::NetnsTest {
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(SetNameServers({"127.0.0.1"}));
    }

    // The next query for name at the stand-in server, and the port it came from.
    ::testing::AssertionResult NextQuery(const dnssd_support::UdpSocket& server, const std::string& name,
                                         std::vector<uint8_t>& query, uint16_t& port)
    {
        // Queries for other names are skipped, for instance a repeat of the first question while
        // the second is awaited. query and port are overwritten by each datagram, so they are
        // meaningful just on success.
        for (int tries = 0; tries < 10; ++tries) {
            if (!server.Receive(query, ruvi_test::kLeastPatience, nullptr, &port))
                return ::testing::AssertionFailure() << "no query for " << name;
            std::string asked;
            uint16_t type = 0;
            size_t end = 0;
            if (dnssd_support::ReadQuestion(query, asked, type, end) && asked == name)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "only other queries than for " << name;
    }
};

// One thread drives two references, as a browser drives its browse and its
// resolves. Whoever can send from the name server's address floods the
// socket of the first with answers to nobody (each a full packet to decode):
// the second still hears its answer while the flood goes on.
TEST_F(UnicastFloodTest, AFloodedQuestionLeavesTheThreadsOtherReferencesServed)
{
    // Bound before the first question is asked, so that its query finds a listener.
    dnssd_support::UdpSocket server("127.0.0.1", 53);
    ASSERT_TRUE(server.bound());
    std::vector<QueryEvent> floodedEvents;
    std::vector<QueryEvent> servedEvents;
    zeroconf_test::RefGuard flooded;
    zeroconf_test::RefGuard served;
    ASSERT_EQ(DNSServiceQueryRecord(&flooded.ref, 0, 0, "flooded.ruvi.test.", kDNSServiceType_A, kDNSServiceClass_IN,
                                    OnQuery, &floodedEvents),
              kDNSServiceErr_NoError);
    std::vector<uint8_t> floodedQuery;
    uint16_t floodedPort = 0;
    // floodedPort is the source port of the client's socket and so the address to flood. Catching
    // this query before the second is started ties each port to its question.
    ASSERT_TRUE(NextQuery(server, "flooded.ruvi.test.", floodedQuery, floodedPort));
    ASSERT_EQ(DNSServiceQueryRecord(&served.ref, 0, 0, "served.ruvi.test.", kDNSServiceType_A, kDNSServiceClass_IN,
                                    OnQuery, &servedEvents),
              kDNSServiceErr_NoError);
    std::vector<uint8_t> servedQuery;
    uint16_t servedPort = 0;
    ASSERT_TRUE(NextQuery(server, "served.ruvi.test.", servedQuery, servedPort));

    datagram_flood::DatagramFlood flood(server.Descriptor(), Answer(floodedQuery, 1, 80));
    flood.Start(htonl(INADDR_LOOPBACK), floodedPort);
    // Waiting for more than 10000 datagrams makes sure the flood is well under way before the real
    // answer is sent.
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return flood.Sent() > 10000; }, 3s));
    ASSERT_TRUE(server.SendTo(Answer(servedQuery, 0, 1), "127.0.0.1", servedPort));

    const auto end = std::chrono::steady_clock::now() + ruvi_test::kLeastPatience;
    while (servedEvents.empty() && std::chrono::steady_clock::now() < end) {
        // The flooded reference is served first in each round, the harder order: if processing it
        // went on until its socket was empty, the loop would not reach the second one while the
        // flood lasts.
        pollfd entries[2] = {{DNSServiceRefSockFD(flooded.ref), POLLIN, 0},
                             {DNSServiceRefSockFD(served.ref), POLLIN, 0}};
        // The 100 ms limit brings the loop back to its deadline check even when neither socket has
        // input.
        ASSERT_GE(::poll(entries, 2, 100), 0);
        if ((entries[0].revents & POLLIN) != 0) {
            ASSERT_EQ(DNSServiceProcessResult(flooded.ref), kDNSServiceErr_NoError);
        }
        if ((entries[1].revents & POLLIN) != 0) {
            ASSERT_EQ(DNSServiceProcessResult(served.ref), kDNSServiceErr_NoError);
        }
    }
    // Taken before Stop, since afterwards it could no longer tell whether the answer was heard
    // during the flood.
    const bool during = flood.Running();
    flood.Stop();
    ASSERT_EQ(servedEvents.size(), 1u);
    EXPECT_TRUE(servedEvents[0].added);
    EXPECT_EQ(servedEvents[0].rdata, std::string("\x0a\x00\x00\x01", 4));
    EXPECT_TRUE(during) << "answered only once the flood was over, after " << flood.Sent() << " datagrams";
    // The flood matched no question and the real one was left unanswered, so not a single event
    // may have come out of it.
    EXPECT_TRUE(floodedEvents.empty());
}

}  // namespace

}  // namespace unicast_dnssd_test
