// The routing agent against the real ruvid in a network namespace, through
// the real routing bridge: each method through Execute with a controller's
// bytes, the daemon's model and host scripts after each change, the agent's
// six events (and their decoded delivery inside the device) when ruvictl
// changes the model, and the media clocks following the PTP port states.
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "OcaBlock.h"
#include "OcaDeviceManager.h"
#include "OcaMediaClockManager.h"
#include "OcfHostInterfaceEventHelper.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "Ruvi/velin_ruvi_test_support.h"
#include "cmm/fake_cmm_service.h"
#include "ruvid/link_test_bytes.h"
#include "voduzo/fake_voduzo_service.h"
#include "VelinRuviAgent.h"
#include "VelinRuviAgentProxy.h"
#include "VelinRuviMediaClocks.h"
#include "oca_core_fixture.h"
#include "ruvictl_run.h"

namespace velin_agent_daemon_test {
namespace {

using Bytes = std::vector<uint8_t>;
using oca_core::Concat;

// Puts the high byte first, as the wire format wants: 300 becomes 0x01, 0x2C.
Bytes U16(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
Bytes Text(const std::string& text)
{
    return Concat({U16(static_cast<uint16_t>(text.size())), Bytes(text.begin(), text.end())});
}

constexpr uint16_t kController = 7;
// The object number the subscriber gets inside the device.
constexpr uint32_t kSubscriberONo = 9600;

// A subscriber inside the device: records each decoded event.
class Subscriber : public VelinRuviAgentProxy::EventHandler
{
public:
    Subscriber() : VelinRuviAgentProxy::EventHandler(kSubscriberONo, false, OcaString("Subscriber")) {}

    // Label and owner changes are left unrecorded, so they can't disturb the counts the tests wait
    // for.
    void OnLabelChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) override {}
    void OnOwnerChanged(uint16_t, const OcaBlob&, uint32_t, uint32_t, OcaPropertyChangeType) override {}
    void OnMemoryUtilization(uint16_t, const OcaBlob&, uint32_t, uint8_t value) override
    {
        // to_string turns the one-byte value into digits; appended directly it would be a single
        // character. A value of 1 reads "Memory 1".
        calls.push_back("Memory " + std::to_string(value));
    }
    void OnDnsUtilization(uint16_t, const OcaBlob&, uint32_t, uint32_t value) override
    {
        calls.push_back("DnsUse " + std::to_string(value));
    }
    void OnNodeNameInformationChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString& name,
                                      const OcaString& server, const OcaString& zone, const OcaString& ip) override
    {
        calls.push_back("NodeName " + name.GetText() + "," + server.GetText() + "," + zone.GetText() + "," +
                        ip.GetText());
    }
    // The text between the subdomain and the address has no name here and is left out of the
    // record, so these tests don't check it.
    void OnDomainNameInformationChanged(uint16_t, const OcaBlob&, uint32_t, VelinRuviDeviceType type,
                                        const OcaString& name, const OcaString& subdomain, const OcaString&,
                                        const OcaString& ip, const OcaString& mask) override
    {
        // The device type is written as its number, so a record starts like "DomainName
        // 0,studio-b,".
        calls.push_back("DomainName " + std::to_string(type) + "," + name.GetText() + "," + subdomain.GetText() + "," +
                        ip.GetText() + "," + mask.GetText());
    }
    void OnPtpInformationChanged(uint16_t, const OcaBlob&, uint32_t, uint8_t count, VelinRuviPortState unicast,
                                 VelinRuviPortState multicast) override
    {
        // The order is device count, unicast port, multicast port. "Ptp 0,6,9" is no device,
        // unicast state 6 and multicast state 9.
        calls.push_back("Ptp " + std::to_string(count) + "," + std::to_string(unicast) + "," +
                        std::to_string(multicast));
    }
    void OnDnsInformationChanged(uint16_t, const OcaBlob&, uint32_t, bool enabled, bool named, bool dnsext) override
    {
        // The three flags become three digits without separators: "Dns 100" is enabled, with the
        // other two off.
        calls.push_back("Dns " + std::to_string(enabled) + std::to_string(named) + std::to_string(dnsext));
    }

    // The calls whose text starts with prefix.
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        std::vector<std::string> selected;
        for (const std::string& call : calls) {
            // Looks for the prefix at position 0 only, which makes this a test for "starts with".
            // Since "DnsUse 471" also starts with "Dns", callers who want the DNS information pass
            // "Dns " with the blank.
            if (call.rfind(prefix, 0) == 0) {
                selected.push_back(call);
            }
        }
        return selected;
    }

    // Grows for the whole test and is not emptied between steps, in order of arrival.
    std::vector<std::string> calls;
};

// What the subscription manager does for a subscriber inside the device:
// writes context and event data as a notification and runs the subscriber's
// OnEvent method on the device's session.
class LocalDelivery : public OcaRoot::IEventDelegate
{
public:
    // Keeps a reference, so the subscriber must exist as long as events can arrive; TearDown frees
    // the agent before it.
    explicit LocalDelivery(OcaEventHandler& subscriber) : m_subscriber(subscriber) {}

    void OnEvent(const OcaEventData& eventData) override
    {
        // Any context will do, since the subscriber ignores it; it has to be there because the
        // notification carries it ahead of the event data.
        const uint8_t contextBytes[] = {0x5A};
        const OcaBlob context(1, contextBytes);
        OcaMessageParameters parameters(2048);
        // The tuple holds references, so the event data is written as the type it really has and
        // isn't copied. The order, context and then data, is the one the subscriber's method
        // reads.
        ASSERT_TRUE(parameters.WriteParameters(std::tuple<const OcaBlob&, const OcaEventData&>(context, eventData),
                                               m_writer));
        // Goes through Execute rather than calling the subscriber's handlers, so the decoding of
        // every event is tested along with its values. There is no response to fill, hence the
        // null pointer.
        EXPECT_EQ(m_subscriber.Execute(m_reader, m_writer, OcaRoot::kDeviceSession,
                                       OcaEventHandler::GetOnEventMethodID(), parameters, nullptr),
                  OCASTATUS_OK);
    }

private:
    OcaEventHandler& m_subscriber;
    Ocp1Reader m_reader;
    Ocp1Writer m_writer;
};

// Builds the chain that the tests run through: daemon, real bridge, agent, and a subscriber inside
// the device. Changes enter either through Exec, as from a controller, or through Ruvictl, as from
// an operator. They are observed through a second client of the daemon, the host scripts that ran,
// and the subscriber's records. Nothing moves by itself while a test waits: the RunUntil
// conditions also serve the played services and dispatch the queued events.
class AgentDaemonTest : public velin_ruvi_test::BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        // A skip or a fatal failure in the base only ends the base's function, so it has to be
        // asked for here. Returning early leaves agent_ null, which TearDown relies on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Before the daemon, so that the services it links to are already listening when it
        // starts.
        StartServices();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(StartDaemon());
        // An independent client of the daemon. It shows what the daemon itself holds, whatever the
        // agent's bridge has cached.
        writer_ = CompleteClient();
        ASSERT_FALSE(HasFailure());
        bridge_ptr_ = InitializedBridge();
        ASSERT_FALSE(HasFailure());
        // Forgets the host scripts run during start-up. Without this, a test that expects a script
        // to have run, or not to have run, would be looking at the daemon's own beginnings.
        host_.ClearCalls();
        pool_ = std::make_unique<OcaMessageParameters::Pool>(0, 2048);
        pool_->Initialize();
        // The function captures this fixture, so TearDown has to remove it before the fixture is
        // gone.
        VelinRuviAgent::SetRuviObjectSource([this] { return bridge_ptr_; });
        // Comes before the agent's Initialize, which registers its event handler with the helper.
        ASSERT_TRUE(VelinRuviHelper::Initialize());
        agent_ = VelinRuviAgent::GetInstance();
        ASSERT_TRUE(agent_->Initialize());
        subscriber_ = std::make_unique<Subscriber>();
        delivery_ = std::make_unique<LocalDelivery>(*subscriber_);
        // The agent's own events are numbered 1 to 6 at level 3. All six go to the same delivery
        // object, and the subscriber sorts them by method.
        for (uint16_t index = 1; index <= 6; ++index) {
            ASSERT_TRUE(agent_->AddEventSubscription(OcaEventID(3, index), *delivery_));
        }
    }

    void TearDown() override
    {
        // Null when SetUp stopped before the agent was made; then only the base has something to
        // take down.
        if (agent_ != nullptr) {
            // The agent goes first: it uses the bridge and the helper, raises events to the
            // subscriber, and its clocks are registered in the root block and the clock manager,
            // all of which are dismantled after it.
            VelinRuviAgent::FreeInstance();
            VelinRuviHelper::Shutdown();
            VelinRuviAgent::SetRuviObjectSource(nullptr);
            subscriber_.reset();
            // The response was made from the pool and must be gone before the pool is torn down.
            response_.reset();
            pool_->Teardown();
            OcaMediaClockManager::FreeInstance();
            OcaBlock::FreeRootBlock();
            OcaDeviceManager::FreeInstance();
        }
        // Last, because the base provided the bridge and the daemon that the agent was using.
        BridgeTest::TearDown();
    }

    // The local services ruvid links to, when a test plays them.
    virtual void StartServices() {}
    // Runs on every pass of the waits, for the services a test plays.
    virtual void Serve() {}

    OcaStatus Exec(uint16_t index, uint8_t count = 0, const Bytes& bytes = {})
    {
        // Replaces the previous response, so results have to be read before the next Exec. The new
        // one starts empty, and a parameter count of 0 after a failure really belongs to this
        // call.
        response_ = std::make_unique<Ocp1MessageResponse>(*pool_);
        auto parameters = oca_core::Parameters(count, bytes);
        // Level 3 is the agent's own class; the index is the method's number within it.
        return agent_->Execute(reader_, writer_ocp1_, kController, OcaMethodID(3, index), *parameters,
                               response_.get());
    }

    // Reads the last response's results as the given values.
    template <typename... T>
    bool ReadResults(T&... values)
    {
        // Reads straight into the caller's variables through a tuple of references. Number, order
        // and types of the arguments must match the method's results: for method 5 these are a
        // bool and two uint16_t.
        return response_->GetParameters().ReadParameters(std::tuple<T&...>(values...), reader_);
    }

    // Hands every queued platform event to its handler, as the main loop's select does.
    static void DispatchEvents()
    {
        int32_t id = 0;
        uint8_t* payload = nullptr;
        // Uses the pending event only as a sign that there is more to do; id and payload are not
        // looked at. Handling one event at a time and asking again also catches events that a
        // handler queues.
        while (OcfHostInterfaceEventHelper::GetFirstPendingEvent(id, payload)) {
            OcfHostInterfaceEventHelper::HandleEvents(1);
        }
    }

    // Runs bridge, clients and event dispatch until the subscriber holds count calls of the prefix.
    bool RunUntilDelivered(const std::string& prefix, size_t count = 1)
    {
        // The condition does the work as well as the checking: every pass serves the played
        // services and dispatches events before it counts.
        return RunUntil([&] {
            Serve();
            DispatchEvents();
            // Counts from the start of the test, not from this call. A prefix that was delivered
            // earlier is satisfied at once, so a test waiting for a later change puts the new
            // values into the prefix.
            return subscriber_->Calls(prefix).size() >= count;
        });
    }

    // Changes the daemon's model with the ruvictl program, as an operator does.
    void Ruvictl(const std::vector<std::string>& args)
    {
        // Keeps the program's output in a file under the test's script directory.
        ASSERT_TRUE(velin_agent_test::RunRuvictl(args, scripts_.root() + "/ruvictl.txt"));
    }

    bool WriterSees(const std::function<bool(const ruvi_device*)>& condition)
    {
        // A change accepted by the agent reaches the daemon and then this client some time later,
        // so the model is polled instead of being read once.
        return RunUntil([&] {
            Serve();
            return writer_->ModelHolds(condition);
        });
    }

    ruvi_client_test::DaemonClient* writer_ = nullptr;
    // Also what the source function in SetUp hands to the agent, so the test and the agent look at
    // the same bridge.
    VelinRuvi* bridge_ptr_ = nullptr;
    VelinRuviAgent* agent_ = nullptr;
    std::unique_ptr<Subscriber> subscriber_;
    std::unique_ptr<LocalDelivery> delivery_;
    std::unique_ptr<OcaMessageParameters::Pool> pool_;
    // Outlives Exec so that a test can read the results of the last call afterwards.
    std::unique_ptr<Ocp1MessageResponse> response_;
    Ocp1Reader reader_;
    Ocp1Writer writer_ocp1_;
};

// ---- Getters -----------------------------------------------------------------------------

TEST_F(AgentDaemonTest, GettersAnswerTheDaemonsModel)
{
    ASSERT_EQ(Exec(1), OCASTATUS_OK);
    VelinRuviDeviceType type = VELINRUVIDEVICETYPE_SLAVE;
    OcaString host, ip, mask, gateway, dns1, dns2, domain;
    // Must name all eight results in wire order, even those not compared below, because reading is
    // by position.
    ASSERT_TRUE(ReadResults(type, host, ip, mask, gateway, dns1, dns2, domain));
    // The expected values come from the daemon through the other client, not from the agent's
    // bridge, so an error in the bridge can't confirm itself.
    const ruvi_device* model = SettledModelOf(writer_);
    ASSERT_NE(model, nullptr) << Diagnostics();
    const ruvi_base* base = ruvi_device_get_base(model);
    EXPECT_EQ(host.GetText(), ruvi_base_get_host_name(base));
    EXPECT_EQ(ip.GetText(), "10.9.0.10");
    EXPECT_EQ(mask.GetText(), "255.255.255.0");
    EXPECT_EQ(domain.GetText(), ruvi_base_get_dns_domain_name(base));
    // The type is compared with what the bridge has cached, while the texts above are checked
    // against the daemon or fixed addresses.
    EXPECT_EQ(type, static_cast<VelinRuviDeviceType>(bridge_ptr_->GetCachedDeviceType()));

    ASSERT_EQ(Exec(5), OCASTATUS_OK);
    bool enabled = false;
    uint16_t version = 0, rate = 0;
    ASSERT_TRUE(ReadResults(enabled, version, rate));
    model = SettledModelOf(writer_);
    ASSERT_NE(model, nullptr) << Diagnostics();
    const ruvi_igmp* igmp = ruvi_device_get_igmp(model);
    EXPECT_EQ(version, ruvi_igmp_get_version(igmp));
    EXPECT_EQ(rate, ruvi_igmp_get_rate(igmp));

    // For the remaining getters the status and the number of results are checked, not the values:
    // method 12 has to answer eight, method 13 a single list.
    const struct
    {
        uint16_t index;
        uint8_t count;
    } others[] = {{3, 3}, {7, 2}, {8, 3}, {10, 3}, {12, 8}, {13, 1}};
    for (const auto& other : others) {
        EXPECT_EQ(Exec(other.index), OCASTATUS_OK) << other.index << ocf_->All();
        EXPECT_EQ(response_->GetParameters().GetParameterCount(), other.count) << other.index;
    }
    // Sets what the script prints before the getter runs it; "on" is to be read as an enabled
    // view.
    scripts_.SetOutput("nginx-command.sh", "on\n");
    ASSERT_EQ(Exec(15), OCASTATUS_OK);
    ASSERT_TRUE(ReadResults(enabled));
    EXPECT_TRUE(enabled);
}

TEST_F(AgentDaemonTest, WithTheDaemonGoneModelGettersAnswerDeviceError)
{
    ASSERT_TRUE(StopDaemon());
    // The bridge notices the lost daemon only while it is being run. Asking before that could
    // still be answered from the model it holds.
    ASSERT_TRUE(RunUntil([&] { return !bridge_ptr_->IsLinkUp(); })) << ocf_->All();
    for (uint16_t index : {1, 3, 5, 8, 10, 13}) {
        EXPECT_EQ(Exec(index), OCASTATUS_DEVICE_ERROR) << index;
        EXPECT_EQ(response_->GetParameters().GetParameterCount(), 0) << index;
    }
}

// ---- Changes -----------------------------------------------------------------------------

struct ChangeCase
{
    const char* name;
    uint16_t index;
    uint8_t count;
    Bytes parameters;
    // Tells from the daemon's model whether the change has arrived; it is asked repeatedly until
    // it holds.
    std::function<bool(const ruvi_device*)> applied;
    // A host script the change must have started, or null where the test asks for none.
    const char* hostScript;
};

TEST_F(AgentDaemonTest, ChangesReachTheDaemonAndItsHost)
{
    const ChangeCase cases[] = {
        {"igmp", 6, 3, Bytes{1, 0x00, 0x02, 0x00, 0x14},
         [](const ruvi_device* model) {
             const ruvi_igmp* igmp = ruvi_device_get_igmp(model);
             // The last two bytes sent, 0x00 and 0x14, are the rate 20.
             return ruvi_igmp_is_enabled(igmp) && ruvi_igmp_get_version(igmp) == 2 && ruvi_igmp_get_rate(igmp) == 20;
         },
         "scripts/igmp-generate.sh"},
        {"dhcp", 4, 8,
         Concat({Bytes{1}, Text(""), Text("10.9.0.0"), Text("255.255.255.0"), Text("10.9.0.2"), Text("10.9.0.1"),
                 Text("10.9.0.100"), Text("10.9.0.200")}),
         [](const ruvi_device* model) {
             const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
             // inet_addr gives the address in network byte order, the form the model's getters
             // return, so the two compare without conversion.
             return ruvi_dhcp_is_enabled(dhcp) && ruvi_dhcp_get_range_start(dhcp) == inet_addr("10.9.0.100") &&
                    ruvi_dhcp_get_range_end(dhcp) == inet_addr("10.9.0.200");
         },
         nullptr},
        {"carp", 11, 3, Concat({Bytes{1}, U16(9), Text("10.9.0.77")}),
         [](const ruvi_device* model) {
             const ruvi_carp* carp = ruvi_device_get_carp(model);
             return ruvi_carp_is_enabled(carp) && ruvi_carp_get_virtual_host_id(carp) == 9 &&
                    ruvi_carp_get_shared_address(carp) == inet_addr("10.9.0.77");
         },
         nullptr},
        {"dns", 9, 6,
         Concat({Bytes{0}, Text("studio.tamor.velin"), Text("10.9.0.0"), Text("255.255.255.0"), Text(""),
                 Text("10.9.0.1")}),
         [](const ruvi_device* model) {
             const ruvi_dns* dns = ruvi_device_get_dns(model);
             return std::string(ruvi_dns_get_domain_name(dns)) == "studio.tamor.velin" &&
                    ruvi_dns_get_parent_address(dns) == inet_addr("10.9.0.1");
         },
         nullptr},
        {"general", 2, 8,
         Concat({Bytes{0}, Text("studio-x"), Text("10.9.0.10"), Text("255.255.255.0"), Text("10.9.0.1"),
                 Text("10.9.0.2"), Text("10.9.0.3"), Text("example.test")}),
         [](const ruvi_device* model) {
             // Checks the host name alone; the address in this request is the one the device
             // already has.
             return std::string(ruvi_base_get_host_name(ruvi_device_get_base(model))) == "studio-x";
         },
         nullptr},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the test at the first refused change, and the trace names the case.
        ASSERT_EQ(Exec(c.index, c.count, c.parameters), OCASTATUS_OK) << ocf_->All() << Diagnostics();
        EXPECT_EQ(response_->GetParameters().GetParameterCount(), 0);
        // OK from the agent means that the bridge took the change. This shows that the daemon
        // applied it.
        EXPECT_TRUE(WriterSees(c.applied)) << Diagnostics();
        if (c.hostScript != nullptr) {
            EXPECT_FALSE(host_.CallsOf(c.hostScript).empty());
        }
    }
    // What the daemon now holds reads back through the getters.
    ASSERT_TRUE(RunUntil([&] {
        // The getter answers from the bridge, which learns of the new model after the daemon has
        // changed it. Until then an error or the old values are no failure, and the call is
        // repeated.
        if (Exec(10) != OCASTATUS_OK) {
            return false;
        }
        bool enabled = false;
        uint16_t id = 0;
        OcaString shared;
        // The values of the "carp" case above, virtual host 9 with its shared address; no later
        // case changes them.
        return ReadResults(enabled, id, shared) && enabled && id == 9 && shared.GetText() == "10.9.0.77";
    }));
}

TEST_F(AgentDaemonTest, RefusedValuesChangeNothingInTheDaemon)
{
    const ruvi_device* before = SettledModelOf(writer_);
    ASSERT_NE(before, nullptr) << Diagnostics();
    const uint16_t version = ruvi_igmp_get_version(ruvi_device_get_igmp(before));
    // Copied into a string because the client's model may be replaced while the test goes on; the
    // comparison at the end fetches the model again.
    const std::string host = ruvi_base_get_host_name(ruvi_device_get_base(before));
    // The version bytes 0x00, 0x07 ask for IGMP version 7, which is unknown.
    EXPECT_EQ(Exec(6, 3, Bytes{1, 0x00, 0x07, 0x00, 0x14}), OCASTATUS_PARAMETER_ERROR);
    // The blank and the semicolon would end a command in a shell. Such a host name must stop at
    // the agent and not travel on to the daemon's host scripts.
    EXPECT_EQ(Exec(2, 8,
                   Concat({Bytes{0}, Text("studio x;reboot"), Text("10.9.0.10"), Text("255.255.255.0"),
                           Text("10.9.0.1"), Text("10.9.0.2"), Text("10.9.0.3"), Text("example.test")})),
              OCASTATUS_PARAMETER_ERROR);
    // A change the daemon does take, to know that everything before it has arrived.
    ASSERT_EQ(Exec(11, 3, Concat({Bytes{0}, U16(3), Text("10.9.0.78")})), OCASTATUS_OK);
    // Nothing can be concluded from an unchanged model until a later change has shown up in it.
    ASSERT_TRUE(WriterSees([](const ruvi_device* model) {
        return ruvi_carp_get_shared_address(ruvi_device_get_carp(model)) == inet_addr("10.9.0.78");
    }));
    EXPECT_EQ(ruvi_igmp_get_version(ruvi_device_get_igmp(ModelOf(writer_))), version);
    EXPECT_EQ(ruvi_base_get_host_name(ruvi_device_get_base(ModelOf(writer_))), host);
    // Meaningful because SetUp cleared the calls from the daemon's start.
    EXPECT_TRUE(host_.CallsOf("scripts/igmp-generate.sh").empty());
}

TEST_F(AgentDaemonTest, DiagnosticsViewAndResetRunTheirHostScripts)
{
    const std::string digest(32, 'b');
    ASSERT_EQ(Exec(16, 3, Concat({Bytes{1}, Text("admin"), Text(digest)})), OCASTATUS_OK);
    // One line of the digest password format, user, realm and digest separated by colons. This is
    // why the agent refuses a user name with a colon.
    EXPECT_EQ(ruvi_client_test::ReadWholeFile(settings_.digestPasswordFile), "admin:RUVI Diagnostics:" + digest);
    // The script runs as a process of its own, so the test waits for a first run before it looks
    // at the arguments.
    ASSERT_TRUE(scripts_.WaitForRuns("nginx-command.sh", 1));
    EXPECT_EQ(scripts_.RunsOf("nginx-command.sh")[0].args, std::vector<std::string>{"start"});
    ASSERT_EQ(Exec(14), OCASTATUS_OK);
    ASSERT_TRUE(scripts_.WaitForRuns("reset_to_default.sh", 1));
    // Both arguments are needed in this order; the script is the test's, so nothing is really
    // reset.
    EXPECT_EQ(scripts_.RunsOf("reset_to_default.sh")[0].args, (std::vector<std::string>{"force", "reboot"}));
}

// ---- Events ------------------------------------------------------------------------------

TEST_F(AgentDaemonTest, AHostNameChangeByRuvictlRaisesNodeAndDomainNameEvents)
{
    Ruvictl({"base", "hostname=studio-b"});
    // Waits for the domain name event; the node name event is expected to be there by then.
    ASSERT_TRUE(RunUntilDelivered("DomainName")) << ocf_->All() << Diagnostics();
    // Every change of ruvid's base raises both events again: how many of
    // them ruvid sends for one rename depends on how busy it is. Each
    // carries the new name.
    const std::vector<std::string> nodeNames = subscriber_->Calls("NodeName");
    ASSERT_FALSE(nodeNames.empty());
    for (const std::string& call : nodeNames) {
        // Name, server, zone and address in the order the subscriber writes them.
        EXPECT_EQ(call, "NodeName studio-b,10.9.0.2,example.test,10.9.0.10");
    }
    for (const std::string& call : subscriber_->Calls("DomainName")) {
        // Compares just the beginning, device type 0, the new name and the subdomain, and leaves
        // address and mask open.
        EXPECT_EQ(call.rfind("DomainName 0,studio-b,example.test,", 0), 0u) << call;
    }
}

TEST_F(AgentDaemonTest, APtpChangeByRuvictlRaisesItsEventAndMovesTheClocks)
{
    auto* multicast = agent_->GetMulticastClock();
    // Starts from a value other than the expected one, so a call that wrote nothing would fail the
    // check.
    OcaMediaClockLockState state = OCAMEDIACLOCKLOCKSTATE_LOCKED;
    multicast->GetLockState(state);
    EXPECT_EQ(state, OCAMEDIACLOCKLOCKSTATE_UNDEFINED);
    Ruvictl({"ptp", "add=10.20.0.5"});
    ASSERT_TRUE(RunUntilDelivered("Ptp")) << ocf_->All() << Diagnostics();
    // One unicast device was added, and both ports report state 0.
    EXPECT_EQ(subscriber_->Calls("Ptp")[0], "Ptp 1,0,0");
    // Both ports start up: the clocks synchronise on their own oscillator.
    for (OcaMediaClock* clock : {static_cast<OcaMediaClock*>(multicast),
                                 static_cast<OcaMediaClock*>(agent_->GetUnicastClock())}) {
        clock->GetLockState(state);
        EXPECT_EQ(state, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING);
        // Again a start value that differs from the expected type.
        OcaMediaClockType type = OCAMEDIACLOCKTYPE_NONE;
        clock->GetType(type);
        EXPECT_EQ(type, OCAMEDIACLOCKTYPE_INTERNAL);
    }
}

TEST_F(AgentDaemonTest, ADnsChangeByRuvictlRaisesDnsInformation)
{
    Ruvictl({"dns", "domainname=other.tamor.velin"});
    // The blank keeps "DnsUse" records out, and the test waits for two events before it looks at
    // the first.
    ASSERT_TRUE(RunUntilDelivered("Dns ", 2)) << ocf_->All() << Diagnostics();
    EXPECT_EQ(subscriber_->Calls("Dns ")[0], "Dns 100");
}

TEST_F(AgentDaemonTest, CriticalMemoryAndDnsUseRaiseTheirEvents)
{
    // Prepares the output for the daemon's next look at the memory; no method of the agent is
    // called.
    host_.SetOutput("scripts/get-memory.sh", "1000\n", "FREE");
    ASSERT_TRUE(RunUntilDelivered("Memory")) << ocf_->All();
    EXPECT_EQ(subscriber_->Calls("Memory")[0], "Memory 1");

    // Records are counted while the name server runs: it needs a whole DNS configuration.
    ASSERT_EQ(Exec(9, 6,
                   Concat({Bytes{0}, Text("studio.tamor.velin"), Text("10.9.0.0"), Text("255.255.255.0"), Text(""),
                           Text("10.9.0.1")})),
              OCASTATUS_OK);
    // The name server starts some time after the change is accepted, and usage isn't counted
    // before it runs.
    ASSERT_TRUE(WriterSees([](const ruvi_device* model) {
        return ruvi_dns_get_named_status(ruvi_device_get_dns(model)) == RUVI_DAEMON_STATUS_RUNNING;
    })) << Diagnostics();
    host_.SetOutput("scripts/get-dns-stats.sh", "4710\n");
    // Moves the test's clock instead of waiting. The new output is set first, so that the reading
    // which becomes due finds it.
    clock_->Advance(15);
    ASSERT_TRUE(RunUntilDelivered("DnsUse")) << ocf_->All() << Diagnostics();
    // The script printed 4710 and the event carries 471, so the number delivered is a tenth of the
    // script's.
    EXPECT_EQ(subscriber_->Calls("DnsUse")[0], "DnsUse 471");
}

// ---- Media clocks and the control-and-monitoring service ------------------------------------

// ruvid linked to stand-ins of the cmm service and the control-and-monitoring
// service, whose clocking status messages carry the PTP port states.
class AgentClockTest : public AgentDaemonTest
{
protected:
    static constexpr uint16_t kCmmPort = 8850;
    static constexpr uint16_t kVoduzoPort = 8900;

    // Tells the base fixture that this test provides the services itself.
    bool PlaysTheServices() const override { return true; }

    void StartServices() override
    {
        // The loop and the environment have to be ready before the service starts, since it is
        // handed both. A failed check here only leaves this function; SetUp then sees the fatal
        // failure and starts no daemon.
        ASSERT_EQ(hal_event_loop_new(&loop_), HAL_ERROR_SUCCESS);
        env_.log = services_log_.get();
        env_.events = loop_;
        env_.refcount = 1;
        env_.flags = 0;
        // The service offers the daemon's interface (rv0's address) and no change is under way.
        cmm_.Options().num_interfaces = 1;
        cmm_.Options().interfaces[0] =
            cmm_test::MakeInterface(L"audio0", cmm_test::Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
        cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
        strcpy(cmm_.State().zerva_device_name, "dev0");
        ASSERT_TRUE(cmm_.Start(&env_, kCmmPort));
        ASSERT_TRUE(voduzo_.Start(kVoduzoPort));
    }

    void Serve() override
    {
        // Waits may run before the loop was made or after it was deleted.
        if (loop_ == nullptr) {
            return;
        }
        // A zero timeout handles what is ready and returns at once, so a pass never blocks the
        // bridge and the clients that run in the same wait.
        const hal_utime none = {0, 0};
        hal_event_loop_process(loop_, &none, nullptr);
        // Goes on until nothing is waiting, so several requests from the daemon are answered in
        // one pass.
        while (voduzo_.running() && voduzo_.Serve(0)) {
        }
    }

    void TearDown() override
    {
        // Takes the agent and the daemon down while the services still exist. The loop is deleted
        // last, because the service stopped before it was started on it.
        AgentDaemonTest::TearDown();
        cmm_.Stop();
        voduzo_.Stop();
        if (loop_ != nullptr) {
            hal_event_loop_delete(loop_);
        }
        loop_ = nullptr;
    }

    // A status message of the local device on the status channel.
    bool SendStatus(const link_bytes::Bytes& body)
    {
        const link_bytes::Bytes message = link_bytes::VoduzoMessage(0xFFFF, "Halvorin", body);
        // Takes the next sequence number from the service, so that successive messages stay in
        // order for the daemon.
        return voduzo_.Send(link_bytes::ChannelMessageEvent(voduzo_.NextEventSeqnum(), 2, 0, message));
    }

    void ExpectClock(OcaMediaClock* clock, OcaMediaClockType type, OcaMediaClockLockState lockState)
    {
        OcaMediaClockType currentType = OCAMEDIACLOCKTYPE_NONE;
        OcaMediaClockLockState currentLockState = OCAMEDIACLOCKLOCKSTATE_UNDEFINED;
        clock->GetType(currentType);
        clock->GetLockState(currentLockState);
        EXPECT_EQ(currentType, type);
        EXPECT_EQ(currentLockState, lockState);
    }

    cmm_test::MemoryLog services_log_{HAL_LOGLEVEL_WARNING};
    hal_event_loop* loop_ = nullptr;
    // Holds plain pointers to the log and the loop above and has to live as long as the service
    // that was started with it.
    hal_env env_{};
    cmm_test::FakeCmmService cmm_;
    FakeVoduzoService voduzo_;
};

TEST_F(AgentClockTest, TheClocksFollowThePortStatesTheServiceReports)
{
    // A status message sent before the daemon is connected would have no receiver.
    ASSERT_TRUE(WriterSees([](const ruvi_device* model) {
        return ruvi_base_get_voduzo_state(ruvi_device_get_base(model)) == RUVI_VODUZO_STATE_VODUZO_CONNECTED;
    })) << Diagnostics() << services_log_.Text();
    OcaMediaClock* multicast = agent_->GetMulticastClock();
    OcaMediaClock* unicast = agent_->GetUnicastClock();

    // Multicast port Slave: locked to the network.
    ASSERT_TRUE(SendStatus(link_bytes::ClockingStatus(3, {9})));
    // State 9 is Slave in PTP. The prefix spells out all three values, so the wait ends with the
    // event for this very message.
    ASSERT_TRUE(RunUntilDelivered("Ptp 0,0,9")) << ocf_->All() << Diagnostics();
    ExpectClock(multicast, OCAMEDIACLOCKTYPE_NETWORK, OCAMEDIACLOCKLOCKSTATE_LOCKED);
    // The unicast port has reported nothing and stays at state 0, which leaves its clock
    // synchronizing on the internal oscillator. One port's message must not move the other port's
    // clock.
    ExpectClock(unicast, OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING);

    // Unicast port Master, multicast port Listening.
    ASSERT_TRUE(SendStatus(link_bytes::UnicastClockingStatus({6})));
    // State 6 is Master: the device gives the time itself, so the clock counts as locked although
    // its type stays internal. The multicast value 9 is carried over from the first message.
    ASSERT_TRUE(RunUntilDelivered("Ptp 0,6,9")) << ocf_->All() << Diagnostics();
    ExpectClock(unicast, OCAMEDIACLOCKTYPE_INTERNAL, OCAMEDIACLOCKLOCKSTATE_LOCKED);
    ASSERT_TRUE(SendStatus(link_bytes::ClockingStatus(2, {4})));
    ASSERT_TRUE(RunUntilDelivered("Ptp 0,6,4")) << ocf_->All() << Diagnostics();
    // State 4 is Listening. The multicast clock keeps the network type but loses its lock.
    ExpectClock(multicast, OCAMEDIACLOCKTYPE_NETWORK, OCAMEDIACLOCKLOCKSTATE_SYNCHRONIZING);

    // A controller reads the same through the clock's own methods.
    response_ = std::make_unique<Ocp1MessageResponse>(*pool_);
    auto parameters = oca_core::Parameters(0, {});
    // Goes to the clock object itself and not to the agent, with the clock's own method 8, the
    // lock state.
    ASSERT_EQ(unicast->Execute(reader_, writer_ocp1_, kController, OcaMethodID(3, 8), *parameters, response_.get()),
              OCASTATUS_OK);
    // Starts as undefined, so the locked state below can only come from the response.
    OcaMediaClockLockState state = OCAMEDIACLOCKLOCKSTATE_UNDEFINED;
    ASSERT_TRUE(ReadResults(state));
    EXPECT_EQ(state, OCAMEDIACLOCKLOCKSTATE_LOCKED);
}

}  // namespace
}  // namespace velin_agent_daemon_test
