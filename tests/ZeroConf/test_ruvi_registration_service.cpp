// The device's DNS-SD registration service against the in-process DNS-SD
// fake, its waits driven by a tick source the test moves: registering on the
// thread, the back-off after failures, the renewal of "local." registrations,
// the staggered unicast machine with relayed re-registration requests and
// updates, and the device factory's records in a browser.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1ServiceBrowser.h"
#include "Ocp1HostInterfaceRuviFactory.h"
#include "RuviOcp1Service.h"
#include "dnssd_service_support.h"
#include "netns_fixture.h"
#include "zeroconf_fake.h"

namespace {

using namespace std::chrono_literals;
using dnssd_support::ControllerScope;
using dnssd_support::HostInterfaces;
using dnssd_support::ManualTicks;
using dnssd_support::RecordingReply;
using dnssd_support::ReregistrationRequest;
using dnssd_support::TickScope;
using dnssd_support::UdpSocket;
using dnssd_support::WaitFor;

// Longer than the longest random wait of the unicast machine.
constexpr uint32_t kLongerThanARandomWait = 40000;
// These are real milliseconds, unlike the staggers and back-offs, which are counted on the manual
// ticks. The passes therefore go on while the ticks stand still.
constexpr uint32_t kTestPassWaitMs = 20;

// Service threads made in its scope wait briefly per pass, so that a test
// sees each step of a machine at once after it moved the ticks.
class PassWaitScope
{
public:
    // The pass wait is a static setting shared by the services of the process. It has to be set
    // before a test makes its service, and the destructor puts the default back so that later
    // tests do not inherit the short wait.
    PassWaitScope() { RuviOcp1Service::SetPassWait(kTestPassWaitMs); }
    ~PassWaitScope() { RuviOcp1Service::SetPassWait(RuviOcp1Service::kDefaultPassWaitMs); }
};

// For a test that shows that nothing happens after a move of the ticks: each
// of the service threads, which look at the ticks once a pass, has finished
// the pass that saw the move and the pass after it, where a step it began
// would end.
::testing::AssertionResult PassesSawTheTicks(const ManualTicks& ticks, size_t services = 1)
{
    // Of the three looks, the first begins the pass that saw the move, the second shows that this
    // pass is over, and the third shows the same for the pass after it. With fewer looks a late
    // step could still follow the check.
    return ticks.WaitForWorkerLooks(services, 3);
}

// --- "local." registrations -----------------------------------------------------

class RuviLocalServiceTest : public ::testing::Test
{
protected:
    // The fixture's members are built in this order before the test body runs and destroyed in
    // reverse after it. A service local to a test body is therefore gone before the reply, the
    // fake and the tick source that its thread uses.
    PassWaitScope passWait;
    ManualTicks ticks;
    // The scope is built from the ticks, so it stands below them: it begins after them and ends
    // before them.
    TickScope scope{ticks};
    HostInterfaces host;
    zeroconf_fake::FakeDnsSd dnssd;
    RecordingReply reply;
    ControllerScope controllers;
};

// The registration happens on the service's thread, so the test follows it through the reply. It
// then compares what the service says of itself with what the fake holds as published, and last
// looks at both again after Dispose.
TEST_F(RuviLocalServiceTest, RegistrationOnTheThreadKeepsWhatTheCallerAskedFor)
{
    RuviOcp1Service service;
    // This status says only that the parameters were accepted. The outcome of the registration
    // comes later through the reply object.
    ASSERT_EQ(kZeroConfNoError,
              service.Register(0, "Box 7", "_oca._tcp", 65000, {"txtvers=1", "protovers=1"}, "local", &reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    EXPECT_EQ(kZeroConfNoError, reply.Last());
    EXPECT_EQ(&service, reply.LastService());
    EXPECT_EQ(1, host.Count("OnServiceRegisterReply for _oca._tcp, result kDNSServiceErr_NoError"));
    // DNS-SD answers "_oca._tcp." and "local."; the service keeps its own names.
    EXPECT_EQ("Box 7", service.GetName());
    EXPECT_EQ("_oca._tcp", service.GetRegistrationType());
    EXPECT_EQ("local", service.GetDomainName());
    EXPECT_EQ("", service.GetHostName());
    EXPECT_EQ("", service.GetHostIpAddress());
    // The domain was given as "local", without a final dot, and still counts as the local domain.
    EXPECT_TRUE(service.IsLocalDomain());
    const std::vector<zeroconf_fake::FakeService> published = dnssd.Services();
    ASSERT_EQ(1u, published.size());
    EXPECT_EQ(65000, published[0].port);
    // On the wire each TXT string follows a byte with its length: 0x09 for the nine characters of
    // "txtvers=1" and 0x0b for the eleven of "protovers=1".
    EXPECT_EQ(std::string("\x09txtvers=1\x0bprotovers=1"), published[0].txt);

    // The withdrawal is complete when Dispose returns, which is why the published list is read
    // without a wait. Dispose also clears the stored name, port and TXT strings.
    service.Dispose();
    EXPECT_TRUE(dnssd.Services().empty());
    EXPECT_EQ("", service.GetName());
    EXPECT_EQ(0, service.GetPort());
    EXPECT_TRUE(service.GetTxtRecord().empty());
}

TEST_F(RuviLocalServiceTest, RegisterRefusesWhatItCannotAdvertise)
{
    RuviOcp1Service oversized;
    // The strings of 100 and 153 bytes take a length byte each, which makes 255 bytes, one more
    // than the largest record accepted below. Unlike an empty TXT list, this is refused by
    // Register itself.
    EXPECT_EQ(kZeroConfBadParameter,
              oversized.Register(0, "Box", "_oca._tcp", 1, {std::string(100, 'x'), std::string(153, 'y')}, "local.",
                                 &reply));
    EXPECT_EQ(1, host.Count("TXT Record is too large"));
    EXPECT_EQ(1, host.Count("Incorrect length of txt records"));

    // 253 bytes and their length byte: the largest record that goes out.
    RuviOcp1Service largest;
    ASSERT_EQ(kZeroConfNoError, largest.Register(0, "Box", "_oca._tcp", 1, {std::string(253, 'x')}, "local.", &reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    // The second call differs in name, type, port and TXT, so the checks after it show that a
    // refused Register leaves the first parameters and the published record untouched.
    EXPECT_EQ(kZeroConfRefused, largest.Register(0, "Other", "_ocasec._tcp", 2, {"a=1"}, "local.", &reply));
    EXPECT_EQ(1, host.Count("Calling Register twice on the same service object"));
    EXPECT_EQ("Box", largest.GetName());
    EXPECT_EQ(1, largest.GetPort());
    ASSERT_EQ(1u, dnssd.Services().size());
    EXPECT_EQ(254u, dnssd.Services()[0].txt.size());
}

TEST_F(RuviLocalServiceTest, FailingRegistrationIsRetriedWithABackOffDoublingToFiveMinutes)
{
    // Without TXT strings every registration step fails as a bad parameter.
    RuviOcp1Service service;
    // An empty TXT list passes Register with success and fails only in the thread's registration
    // step. The test uses this as a failure that repeats at each attempt without arming the fake
    // again.
    ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box", "_oca._tcp", 7, {}, "local.", &reply))
        << "Register leaves the registration to the thread";
    const std::string failure =
        "Registering the service failed (service name \"Box\", regtype \"_oca._tcp\", port 7), errorcode=-65540";
    const std::string retry = "Registering service name \"Box\", regtype \"_oca._tcp\" again in";
    // The delay starts at 5000 ms and doubles up to 160000. The next doubling would give 320000
    // and is cut to 300000, which is five minutes; the second 300000 shows that the limit holds.
    const uint32_t delays[] = {5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000};
    int attempt = 0;
    for (const uint32_t delay : delays) {
        ++attempt;
        // The ticks stand still until the loop moves them, so the thread cannot run ahead to a
        // further attempt. That is why the number of lines can be compared for equality, and the
        // state and delay read after it belong to this attempt.
        ASSERT_TRUE(WaitFor([&] { return host.Count(retry) == attempt; })) << attempt;
        EXPECT_EQ(attempt, host.Count(failure));
        EXPECT_EQ(RuviOcp1Service::kLocalFailed, service.GetLocalState());
        EXPECT_EQ(delay, service.GetWaitPeriod()) << attempt;
        // The exact end of the back-off is checked once, on the first delay: after 4999 ms there
        // must be no second attempt, and the one millisecond that follows brings it. Later rounds
        // move the whole delay at once.
        if (attempt == 1) {
            ticks.Advance(delay - 1);
            ASSERT_TRUE(PassesSawTheTicks(ticks));
            EXPECT_EQ(1, host.Count(failure)) << "no retry before the back-off ends";
            EXPECT_EQ(RuviOcp1Service::kLocalFailed, service.GetLocalState());
            ticks.Advance(1);
        } else {
            ticks.Advance(delay);
        }
    }
    EXPECT_TRUE(dnssd.Services().empty());
    EXPECT_EQ(0u, reply.Count()) << "DNS-SD never answered";
}

TEST_F(RuviLocalServiceTest, ErrorReplyKeepsPortAndTxtAndTheServiceRegistersAgainAfterTheBackOff)
{
    RuviOcp1Service service;
    // The failure is armed before Register because the thread may register at once. The DNS-SD
    // call itself succeeds here and the error arrives in its reply, so the caller's reply object
    // is told, unlike in the test above.
    dnssd.FailNextRegistrationReply(kDNSServiceErr_Refused);
    ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box", "_oca._tcp", 7, {"a=1"}, "local.", &reply));
    ASSERT_TRUE(WaitFor([&] { return service.GetLocalState() == RuviOcp1Service::kLocalFailed; }));
    EXPECT_EQ(1u, reply.Count());
    EXPECT_EQ(kZeroConfRefused, reply.Last());
    EXPECT_EQ(1, host.Count("OnServiceRegisterReply for _oca._tcp, result kDNSServiceErr_Refused"));
    EXPECT_EQ(7, service.GetPort());
    EXPECT_EQ(std::vector<std::string>{"a=1"}, service.GetTxtRecord());
    // The two values differ by one step of the back-off: 5000 ms is the wait now running, and
    // 10000 ms is what a further failure would wait.
    EXPECT_EQ(5000u, service.GetWaitPeriod());
    EXPECT_EQ(10000u, service.GetRetryDelay());

    ticks.Advance(5000);
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; }));
    EXPECT_EQ(kZeroConfNoError, reply.Last());
    EXPECT_EQ(5000u, service.GetRetryDelay()) << "a confirmed registration starts the back-off afresh";
    const std::vector<zeroconf_fake::FakeService> published = dnssd.Services();
    ASSERT_EQ(1u, published.size());
    EXPECT_EQ(7, published[0].port);
    // The literal is in two parts because "a" is a hexadecimal digit: written together, the
    // compiler would read the escape as \x03a instead of a length byte 3 followed by the text.
    EXPECT_EQ(std::string("\x03" "a=1"), published[0].txt);
}

TEST_F(RuviLocalServiceTest, RenewalWaitsTheHostLayersIntervalAndForTheLastControllerToLeave)
{
    RuviOcp1Service service;
    ASSERT_EQ(kZeroConfNoError, service.Register(0, "Box", "_oca._tcp", 7, {"a=1"}, "local.", &reply));
    // The state is awaited along with the reply, because the wait period read next must be the
    // renewal interval of the registered state and not the wait of an earlier one.
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1 && service.GetLocalState() == 1; }));
    const uint32_t interval = service.GetWaitPeriod();
    // The interval varies between 60 seconds and just under 90, so the test reads the value drawn
    // and moves the ticks by it instead of by a fixed time.
    EXPECT_GE(interval, 60000u);
    EXPECT_LT(interval, 90000u);

    // Seconds of stagger pass without the service going away and coming back.
    ticks.Advance(interval - 1);
    ASSERT_TRUE(PassesSawTheTicks(ticks));
    EXPECT_EQ(RuviOcp1Service::kLocalRegistered, service.GetLocalState());
    EXPECT_EQ(1u, reply.Count());

    // The controller is set before the last millisecond passes. In the other order the thread
    // could see the interval end with nobody connected and renew straight away.
    controllers.Set(1);
    ticks.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return service.GetLocalState() == LinuxOcp1Service::kLocalWaitForNoController; }));
    // While the service waits for the controller to leave, the old registration stays published
    // and no new reply comes, so the device can still be found.
    EXPECT_EQ(1u, reply.Count());
    EXPECT_EQ(1u, dnssd.Services().size());
    // The ticks are not moved here: the interval is already over, and the thread finds the missing
    // controller on one of its next passes.
    controllers.Set(0);
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 2; })) << "renewed once the last controller left";
    EXPECT_EQ(1u, dnssd.Services().size());
}

// --- Updates ---------------------------------------------------------------------

// Lets a test forget the request an update made.
class UpdatableService : public RuviOcp1Service
{
public:
    // An update can set the request but does not take it back, so without this reset a case that
    // must not ask for a registration would see the request left by the call before it.
    void ForgetRequest() { m_reregistrationRequested = false; }
};

// The service is updated without ever being registered, so the test looks at the stored parameters
// and the request flag alone. Each round clears the flag, applies one case to the base parameters,
// checks the result and puts the base back.
TEST(RuviServiceUpdate, OnlyARealChangeAsksForARegistrationAnew)
{
    HostInterfaces host;
    RecordingReply reply;
    struct Parameters
    {
        std::string name, type;
        uint16_t port;
        std::vector<std::string> txt;
        std::string domain;
    };
    const Parameters base{"Dev1", "_velinclock._udp", 1, {"a=1", "b=2"}, "parent.tamor.velin"};
    // The comparison is exact. A letter's case, the order of the TXT strings and a final dot of
    // the domain each count as a change, although a relayed request that differs in case or final
    // dots still finds its service.
    const struct
    {
        const char* what;
        Parameters parameters;
        bool requested;
    } cases[] = {
        {"the same", base, false},
        {"the case of a letter in the name", {"dev1", base.type, 1, base.txt, base.domain}, true},
        {"the type", {"Dev1", "_velindomain._udp", 1, base.txt, base.domain}, true},
        {"the port", {"Dev1", base.type, 2, base.txt, base.domain}, true},
        {"the order of the TXT strings", {"Dev1", base.type, 1, {"b=2", "a=1"}, base.domain}, true},
        {"one TXT string less", {"Dev1", base.type, 1, {"a=1"}, base.domain}, true},
        {"a final dot of the domain", {"Dev1", base.type, 1, base.txt, "parent.tamor.velin."}, true},
    };
    UpdatableService service;
    // A service that was not set up before holds empty parameters, so the first update differs
    // from them and raises the request.
    service.UpdateRegistration(3, base.name, base.type, base.port, base.txt, base.domain, &reply);
    EXPECT_TRUE(service.IsReregistrationRequested()) << "the first parameters";
    for (const auto& c : cases) {
        service.ForgetRequest();
        const Parameters& p = c.parameters;
        // The interface index is 7 here and was 3 in the first update, and the reply is now null.
        // The case "the same" still asks for nothing, so neither of the two takes part in the
        // comparison.
        service.UpdateRegistration(7, p.name, p.type, p.port, p.txt, p.domain, nullptr);
        EXPECT_EQ(c.requested, service.IsReregistrationRequested()) << c.what;
        EXPECT_EQ(p.name, service.GetName()) << c.what;
        EXPECT_EQ(p.port, service.GetPort()) << c.what;
        EXPECT_EQ(p.txt, service.GetTxtRecord()) << c.what;
        // Going back to the base lets the next case differ from the stored parameters in one field
        // only. The request this may raise is cleared at the top of the next round.
        service.UpdateRegistration(7, base.name, base.type, base.port, base.txt, base.domain, nullptr);
    }
    EXPECT_EQ(0u, service.GetInterfaceIndex()) << "an update never changes the interface";

    service.ForgetRequest();
    EXPECT_FALSE(service.IsLocalDomain());
    // The domain is recognised as local with a capital letter and a final dot. The change from a
    // unicast domain to "Local." also raises the request, which was cleared just above.
    service.UpdateRegistration(0, base.name, base.type, base.port, base.txt, "Local.", nullptr);
    EXPECT_TRUE(service.IsLocalDomain());
    EXPECT_TRUE(service.IsReregistrationRequested());
}

// --- Unicast registrations ------------------------------------------------------

class RuviUnicastServiceTest : public dnssd_support::UnicastServiceTest
{
protected:
    // The services are held in this class, so their destruction is supplied here as an override.
    // Clearing the vector destroys them and leaves the references that Add returned dangling.
    void DropServices() override { services.clear(); }

    // The domain "site.example." is what puts a service on the unicast machine. The vector holds
    // pointers, so a reference returned here stays valid when a later Add makes the vector grow.
    RuviOcp1Service& Add(const std::string& name, uint16_t port, const std::vector<std::string>& txt = {"a=1"})
    {
        services.push_back(std::make_unique<RuviOcp1Service>());
        // The check is an EXPECT because an ASSERT returns without a value and so does not compile
        // in a function that returns a reference.
        EXPECT_EQ(kZeroConfNoError, services.back()->Register(0, name, "_oca._tcp", port, txt, "site.example.", &reply));
        EXPECT_FALSE(services.back()->IsLocalDomain());
        return *services.back();
    }

    // Moves past the stagger and waits for the confirmation.
    ::testing::AssertionResult Confirm(RuviOcp1Service& service)
    {
        // The ticks are shared, so this move also uses up the stagger of the other services. After
        // two calls in a row the second service has waited longer than it needed, which does no
        // harm.
        ticks.Advance(service.GetWaitPeriod());
        if (!WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; })) {
            return ::testing::AssertionFailure() << "state " << service.GetUnicastState();
        }
        return ::testing::AssertionSuccess();
    }

    // Entries are counted by name alone, so a result of 1 also shows that a new registration did
    // not leave an older one of the same name beside it.
    size_t Published(const std::string& name) const
    {
        size_t count = 0;
        for (const zeroconf_fake::FakeService& published : dnssd->Services()) {
            count += published.name == name ? 1 : 0;
        }
        return count;
    }

    PassWaitScope passWait;
    std::vector<std::unique_ptr<RuviOcp1Service>> services;
};

TEST_F(RuviUnicastServiceTest, EachRegistrationOfTheProcessWaitsTwoSecondsLongerThanThePrevious)
{
    RuviOcp1Service& first = Add("Box 7", 65000);
    RuviOcp1Service& second = Add("Box 8", 65001);
    const uint32_t stagger = first.GetWaitPeriod();
    // The stagger counts the registrations of the whole process, so its value depends on the tests
    // that ran before. The test can rely only on the smallest value, the step of 2000 ms and the
    // distance between two services.
    EXPECT_GE(stagger, 4000u);
    EXPECT_EQ(0u, stagger % 2000);
    EXPECT_EQ(stagger + 2000, second.GetWaitPeriod());

    ticks.Advance(stagger - 1);
    ASSERT_TRUE(PassesSawTheTicks(ticks, 2));
    EXPECT_TRUE(dnssd->Services().empty()) << "nothing before the stagger ends";
    EXPECT_EQ(RuviOcp1Service::kUnicastStagger, first.GetUnicastState());

    ticks.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return first.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }));
    EXPECT_EQ(1, host->Count("Pre-random timer elapsed for service name \"Box 7\", regtype \"_oca._tcp\", port 65000"));
    EXPECT_EQ(1u, Published("Box 7"));
    EXPECT_EQ(0u, Published("Box 8"));
    EXPECT_EQ(RuviOcp1Service::kUnicastStagger, second.GetUnicastState());

    // Both services registered at the same tick, and the first one's stagger has just ended, so
    // the second has exactly its extra 2000 ms left.
    ticks.Advance(2000);
    ASSERT_TRUE(WaitFor([&] { return second.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }));
    EXPECT_EQ(1u, Published("Box 8"));
}

TEST_F(RuviUnicastServiceTest, RelayedRequestWithdrawsAfterARandomWaitAndRegistersAfterAnother)
{
    RuviOcp1Service& asked = Add("Box 7", 65000);
    RuviOcp1Service& other = Add("Box 8", 65001);
    ASSERT_TRUE(Confirm(asked));
    ASSERT_TRUE(Confirm(other));
    // Connected controllers do not hold a unicast registration back.
    controllers.Set(2);

    UdpSocket peer("127.0.0.1");
    // The request writes the name and type in other cases, adds a final dot to the type and leaves
    // out that of the domain. It must reach "Box 7" all the same.
    ASSERT_TRUE(peer.SendTo(ReregistrationRequest("box 7", "_OCA._tcp.", "site.example"), "127.0.0.1",
                            RuviOcp1Service::ReregistrationRequestRelay::kRelayPort));
    std::vector<uint8_t> ack;
    ASSERT_TRUE(peer.Receive(ack));
    EXPECT_EQ(std::vector<uint8_t>{0x01}, ack);
    // The acknowledgement answers the sender, while the state changes on the service's own thread,
    // so the state needs a wait of its own.
    ASSERT_TRUE(WaitFor([&] { return asked.GetUnicastState() == RuviOcp1Service::kUnicastHoldOff; }));
    EXPECT_GE(asked.GetWaitPeriod(), 30000u);
    EXPECT_LT(asked.GetWaitPeriod(), 40000u);
    EXPECT_EQ(1u, Published("Box 7")) << "held for a random wait";

    // The random wait lies between 30000 and 39999 ms, so a move of 40000 ends it whatever value
    // was drawn.
    ticks.Advance(kLongerThanARandomWait);
    ASSERT_TRUE(WaitFor([&] { return asked.GetUnicastState() == RuviOcp1Service::kUnicastPause; }));
    EXPECT_EQ(0u, Published("Box 7"));
    EXPECT_FALSE(asked.IsReregistrationRequested());

    // The ticks move again only after the pause was seen. The second random wait begins with the
    // pause, and ticks moved before that would not count towards it.
    ticks.Advance(kLongerThanARandomWait);
    ASSERT_TRUE(WaitFor([&] { return asked.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }));
    EXPECT_EQ(1u, Published("Box 7"));
    EXPECT_EQ(RuviOcp1Service::kUnicastConfirmed, other.GetUnicastState()) << "the request named only Box 7";
    EXPECT_EQ(1u, Published("Box 8"));
}

TEST_F(RuviUnicastServiceTest, OwnersRequestAndUpdateReregisterWithTheNewParameters)
{
    RuviOcp1Service& service = Add("Clock", 1, {"a=1"});
    ASSERT_TRUE(Confirm(service));

    // The thread withdraws only on a request, which only a change makes.
    service.UpdateRegistration(0, "Clock", "_oca._tcp", 1, {"a=1"}, "site.example.", nullptr);
    EXPECT_FALSE(service.IsReregistrationRequested()) << "nothing changed";
    EXPECT_EQ(RuviOcp1Service::kUnicastConfirmed, service.GetUnicastState());

    // The new port and TXT are stored at once, but they reach DNS-SD only after the hold-off, the
    // withdrawal and the pause. Until the hold-off ends, the registration with port 1 stays
    // published.
    service.UpdateRegistration(0, "Clock", "_oca._tcp", 2, {"b=2"}, "site.example.", nullptr);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastHoldOff; }));
    ticks.Advance(kLongerThanARandomWait);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastPause; }));
    EXPECT_TRUE(dnssd->Services().empty());
    ticks.Advance(kLongerThanARandomWait);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }));
    std::vector<zeroconf_fake::FakeService> published = dnssd->Services();
    ASSERT_EQ(1u, published.size());
    EXPECT_EQ(2, published[0].port);
    EXPECT_EQ(std::string("\x03" "b=2"), published[0].txt);

    // The owner renewing its registrations sets the request directly.
    service.RequestReregistration();
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastHoldOff; }));
}

TEST_F(RuviUnicastServiceTest, ErrorReplyBacksOffAndTheRetryKeepsPortAndTxt)
{
    // The fake is armed before the ticks pass the stagger, since the registration goes out then.
    // As with a local registration, the first back-off is 5000 ms, and the retry does not wait for
    // a new stagger.
    dnssd->FailNextRegistrationReply(kDNSServiceErr_Refused);
    RuviOcp1Service& service = Add("Box 7", 65000, {"a=1"});
    ticks.Advance(service.GetWaitPeriod());
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastFailed; }));
    EXPECT_EQ(kZeroConfRefused, reply.Last());
    EXPECT_EQ(5000u, service.GetWaitPeriod());
    EXPECT_EQ(65000, service.GetPort());
    EXPECT_TRUE(dnssd->Services().empty());

    ticks.Advance(5000);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }));
    EXPECT_EQ(kZeroConfNoError, reply.Last());
    const std::vector<zeroconf_fake::FakeService> published = dnssd->Services();
    ASSERT_EQ(1u, published.size());
    EXPECT_EQ(65000, published[0].port);
    EXPECT_EQ(std::string("\x03" "a=1"), published[0].txt);
}

TEST_F(RuviUnicastServiceTest, RefusedFirstRegistrationIsTriedAgainAfterTheBackOff)
{
    RuviOcp1Service& service = Add("Box 7", 65000);
    // Here the DNS-SD call itself fails, not its reply, so the failure shows in the log line with
    // the error number. The stagger has not yet ended, so the next call the fake sees from this
    // service is its registration.
    dnssd->FailNextCall(kDNSServiceErr_ServiceNotRunning);
    ticks.Advance(service.GetWaitPeriod());
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastFailed; }));
    EXPECT_EQ(1, host->Count("Registering the unicast service failed (service name \"Box 7\", regtype \"_oca._tcp\", "
                             "port 65000), errorcode=-65563"));
    ticks.Advance(5000);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }));
    EXPECT_EQ(1u, Published("Box 7"));
}

TEST_F(RuviUnicastServiceTest, UnconfirmedRegistrationIsWithdrawnAfterItsRandomWaitAndTriedAgain)
{
    // The fake publishes the service but holds the reply back, which leaves the machine in the
    // state that waits for a confirmation. That wait is random too and ends in the same pause as a
    // requested withdrawal.
    dnssd->SilenceNextRegistrationReply();
    RuviOcp1Service& service = Add("Box 7", 65000);
    ticks.Advance(service.GetWaitPeriod());
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastAwaitConfirmation; }));
    EXPECT_EQ(1u, Published("Box 7"));
    ticks.Advance(kLongerThanARandomWait);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastPause; }))
        << "a registration DNS-SD never confirmed is not kept";
    EXPECT_EQ(0u, Published("Box 7"));
    ticks.Advance(kLongerThanARandomWait);
    ASSERT_TRUE(WaitFor([&] { return service.GetUnicastState() == RuviOcp1Service::kUnicastConfirmed; }));
    EXPECT_EQ(1u, Published("Box 7"));
}

TEST_F(RuviUnicastServiceTest, RelayRunsWhileAUnicastRegistrationExists)
{
    using Relay = RuviOcp1Service::ReregistrationRequestRelay;
    Add("Box 7", 1);
    Add("Box 8", 2);
    // The count is already 2 although the ticks have not moved, so a service joins the relay in
    // Register and not at its confirmation. The relay's thread ends when the last service leaves.
    EXPECT_EQ(2u, Relay::GetInstance()->GetServiceCount());
    EXPECT_TRUE(Relay::GetInstance()->HasThread());
    services.front()->Dispose();
    EXPECT_EQ(1u, Relay::GetInstance()->GetServiceCount());
    services.back()->Dispose();
    EXPECT_FALSE(Relay::GetInstance()->HasThread());
    Relay::FreeInstance();
}

// --- The device factory --------------------------------------------------------------

class BrowseReply : public IOcp1ServiceBrowser::IOcp1ServiceBrowseReply
{
public:
    // The call comes from the browser's thread while the test polls Count, hence the lock. The
    // texts and the port are copied during the call, so they stay readable whatever becomes of the
    // service object later.
    void OnServiceBrowseReply(ZeroConfStatusCode status, bool added, IOcp1Service* service) override
    {
        if (status != kZeroConfNoError || !added || service == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_found.push_back(service);
        m_names.push_back(service->GetName());
        m_addresses.push_back(service->GetHostIpAddress());
        m_ports.push_back(service->GetPort());
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_found.size();
    }

    mutable std::mutex m_mutex;
    std::vector<IOcp1Service*> m_found;
    std::vector<std::string> m_names;
    std::vector<std::string> m_addresses;
    std::vector<uint16_t> m_ports;
};

TEST(RuviFactory, RegistrationServicesAndBrowseRecordsAreTheDevicesOwn)
{
    dnssd_support::BasicHostInterfaces<Ocp1HostInterfaceRuviFactory> host;
    zeroconf_fake::FakeDnsSd dnssd;
    IOcp1Service* made = Ocp1HostInterface::GetInstance()->RetrieveRegistrationService(false);
    // The factory returns the interface type, so the cast is what proves that the device's own
    // class was made. The object goes back through the host interface that handed it out.
    EXPECT_NE(nullptr, dynamic_cast<RuviOcp1Service*>(made));
    Ocp1HostInterface::GetInstance()->ReleaseRegistrationService(made);

    dnssd.SetHostAddress("peer.local.", "10.0.0.9");
    zeroconf_fake::FakeService peer;
    peer.name = "Peer";
    peer.regtype = "_oca._tcp.";
    peer.domain = "local.";
    peer.host = "peer.local.";
    peer.port = 65000;
    peer.txt = "\x09txtvers=1";
    dnssd.AddRemoteService(peer);
    // The reply is declared before the browser, which keeps using it by reference, so it is
    // destroyed after the browser.
    BrowseReply reply;
    LinuxOcp1ServiceBrowser browser(4);
    ASSERT_EQ(kZeroConfNoError, browser.Browse(0, "_oca._tcp", "local.", true, reply));
    ASSERT_TRUE(WaitFor([&] { return reply.Count() == 1; }));
    {
        // The lock covers the reads only. Were it still held in Terminate, a callback waiting for
        // the mutex could keep the browser's thread from ending.
        std::lock_guard<std::mutex> lock(reply.m_mutex);
        EXPECT_NE(nullptr, dynamic_cast<RuviOcp1Service*>(reply.m_found[0]));
        EXPECT_EQ("Peer", reply.m_names[0]);
        EXPECT_EQ("10.0.0.9", reply.m_addresses[0]);
        EXPECT_EQ(65000, reply.m_ports[0]);
    }
    browser.Terminate(false);
}

}  // namespace
