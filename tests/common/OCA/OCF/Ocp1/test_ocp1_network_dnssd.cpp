// How the OCP.1 network object advertises its listeners: which services it
// registers on which interface in which domain with which TXT records,
// what a refused registration or an empty pool does, and re-advertising
// under a new name.
#include "ocp1_network_fixture.h"

namespace ocp1_network_test {
namespace {

// Compared as a whole vector, so the order of the entries counts as well as their text.
const std::vector<std::string> kTxt = {"txtvers=1", "protovers=1", "model=test", "serial=42"};

class Ocp1NetworkDnsSdTest : public NetworkFixture
{
protected:
    // Gives one line per registration and sorts them, so the tests do not depend on the order of
    // registering. Expected lists must be written in sorted order: "_oca._tcp" precedes
    // "_ocasec._tcp" because '.' sorts before 's'. Port and TXT records are not in the line and
    // are checked separately.
    static std::vector<std::string> Describe(const std::vector<Registration>& registrations)
    {
        std::vector<std::string> lines;
        for (const Registration& entry : registrations) {
            lines.push_back(entry.type + " " + entry.name + " if" + std::to_string(entry.interfaceIndex) + " in " +
                            entry.domain);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Builds the interface selection for MakeNetwork. Tests that pass none get the whole host,
    // which shows up as "if0" in the described lines.
    static Ocp1Network::SystemInterfaceList Given(std::initializer_list<uint32_t> indexes)
    {
        Ocp1Network::SystemInterfaceList list;
        for (uint32_t index : indexes) {
            list.Add(Ocp1NetworkSystemInterfaceID(index));
        }
        return list;
    }
};

TEST_F(Ocp1NetworkDnsSdTest, WholeHostRegistersEachServiceOnceInLocal)
{
    MakeNetwork();
    const auto live = m_host.registrations.Live();
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp TestDevice if0 in local", "_ocasec._tcp TestDevice if0 in local"}),
              Describe(live));
    for (const Registration& entry : live) {
        SCOPED_TRACE(entry.type);
        EXPECT_EQ(kTxt, entry.txt);
        // Each service has to carry the port of its own listener; the check against zero below
        // matters because two unset ports would also be equal.
        EXPECT_EQ(entry.type == "_oca._tcp" ? m_network->GetBoundInsecurePort() : m_network->GetBoundSecurePort(),
                  entry.port);
        EXPECT_NE(0, entry.port);
    }
}

TEST_F(Ocp1NetworkDnsSdTest, EachInterfaceRegistersInItsOwnDomain)
{
    // The last field of an entry is the interface's domain, and it comes back in the registration:
    // interface 1 in site.example, interface 2 in local.
    SetHostInterfaces({{1, "10.0.0.5", 24, "", "", "site.example"}, {2, "10.0.1.5", 24, "", "", "local"}});
    MakeNetwork(true, Given({1, 2}));
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp TestDevice if1 in site.example", "_oca._tcp TestDevice if2 in local",
                                        "_ocasec._tcp TestDevice if1 in site.example",
                                        "_ocasec._tcp TestDevice if2 in local"}),
              Describe(m_host.registrations.Live()));
}

TEST_F(Ocp1NetworkDnsSdTest, ConfiguredDomainHoldsForEveryRegistration)
{
    SetHostInterfaces({{1, "10.0.0.5", 24, "", "", "site.example"}});
    // The interface still reports site.example, so the expected lines show that the configured
    // domain takes precedence over it.
    MakeNetwork(true, Given({1}), "parent.example");
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp TestDevice if1 in parent.example",
                                        "_ocasec._tcp TestDevice if1 in parent.example"}),
              Describe(m_host.registrations.Live()));
    m_network->Shutdown();
    EXPECT_TRUE(m_host.registrations.Live().empty()) << "shut down: nothing advertised";
}

TEST_F(Ocp1NetworkDnsSdTest, RefusedRegistrationIsLoggedAndTheOthersStay)
{
    SetHostInterfaces({{1, "10.0.0.5", 24, "", "", "a"}, {5, "10.0.5.5", 24, "", "", "b"}, {6, "10.0.6.5", 24, "", "", "c"}});
    // Interface 5 stands between two accepted ones, so the test also shows that registering goes
    // on after a refusal. Of six registrations, the two for interface 5 are lost and four stay.
    m_host.registrations.refusedInterfaces = {5};
    MakeNetwork(true, Given({1, 5, 6}));
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp TestDevice if1 in a", "_oca._tcp TestDevice if6 in c",
                                        "_ocasec._tcp TestDevice if1 in a", "_ocasec._tcp TestDevice if6 in c"}),
              Describe(m_host.registrations.Live()));
    EXPECT_TRUE(Logged("Failed to register service on interface 5"));
}

TEST_F(Ocp1NetworkDnsSdTest, SecureOnlyControlRegistersNoPlainService)
{
    MakeNetwork();
    ASSERT_EQ(OCASTATUS_OK, OcaSecurityManager::GetInstance()->EnableControlSecurity());
    Handler().RunWithTimeout(0);
    // Registering explicitly succeeds under secure-only control, yet leaves the plain service out
    // and the secure one registered once, not twice.
    EXPECT_EQ(OCASTATUS_OK, m_network->RegisterRegistrationServices(false));
    EXPECT_TRUE(m_host.registrations.LiveOfType("_oca._tcp").empty());
    EXPECT_EQ(1u, m_host.registrations.LiveOfType("_ocasec._tcp").size());
}

TEST_F(Ocp1NetworkDnsSdTest, NewNodeIDReadvertisesBothServices)
{
    // With false the network is built but not started, so the test decides when Startup happens.
    MakeNetwork(false);
    EXPECT_TRUE(m_host.registrations.Live().empty()) << "not started yet";
    // Not an OCP.1 node ID (a blob with a byte after the string).
    const uint8_t bad[] = {0x00, 0x01, 'x', 0xFF};
    // A malformed ID is a parameter error. A well-formed name that cannot be advertised gives
    // OCASTATUS_PROCESSING_FAILED instead, as the tests for refused names show.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, m_network->SetIDAdvertised(OcaNetworkNodeID(OcaBlob(sizeof bad, bad))));
    EXPECT_TRUE(m_host.registrations.Live().empty());

    // While stopped nothing is advertised (the listeners are closed, there
    // is no port to name); the new name goes out when the network starts.
    ASSERT_EQ(OCASTATUS_OK, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString("Stage Left"))));
    EXPECT_TRUE(m_host.registrations.Live().empty());
    ASSERT_EQ(OCASTATUS_OK, m_network->Startup());
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp Stage Left if0 in local", "_ocasec._tcp Stage Left if0 in local"}),
              Describe(m_host.registrations.Live()));
    for (const Registration& entry : m_host.registrations.Live()) {
        EXPECT_NE(0, entry.port) << entry.type;
    }
    OcaNetworkNodeID id;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetIDAdvertised(id));
    EXPECT_EQ(Ocp1NetworkNodeID(OcaString("Stage Left")), id);

    // A host that does not re-register on a new name keeps the old ones.
    m_host.hostNetwork->reregister = false;
    ASSERT_EQ(OCASTATUS_OK, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString("Stage Right"))));
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp Stage Left if0 in local", "_ocasec._tcp Stage Left if0 in local"}),
              Describe(m_host.registrations.Live()));
    ASSERT_EQ(OCASTATUS_OK, m_network->GetIDAdvertised(id));
    EXPECT_EQ(Ocp1NetworkNodeID(OcaString("Stage Right")), id);
}

// Around a hand-over the network is stopped: nothing it advertises may name
// a port nobody listens on, and the real ports come back with Startup.
TEST_F(Ocp1NetworkDnsSdTest, AStoppedNetworkAdvertisesNothingUntilItStartsAgain)
{
    SetHostInterfaces({{1, "10.0.0.5", 24, "", "", "a.example"}});
    MakeNetwork(true, Given({1}));
    // Makes sure there is something to withdraw; otherwise the empty list after Shutdown would
    // prove nothing.
    ASSERT_EQ(2u, m_host.registrations.Live().size());
    ASSERT_EQ(OCASTATUS_OK, m_network->Shutdown());
    EXPECT_TRUE(m_host.registrations.Live().empty());

    // Neither a new name nor a new domain brings them back meanwhile.
    ASSERT_EQ(OCASTATUS_OK, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString("Renamed"))));
    // Reports b.example for interface 1 while the network is stopped. Nothing is registered at
    // that moment, but the domain is kept: Startup below registers in b.example and not in
    // a.example.
    m_network->OnInterfaceStatusChanged(1, IPParametersType::DHCP, "10.0.0.5", 24, "", "", "b.example", 100, true);
    EXPECT_TRUE(m_host.registrations.Live().empty());

    ASSERT_EQ(OCASTATUS_OK, m_network->Startup());
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp Renamed if1 in b.example", "_ocasec._tcp Renamed if1 in b.example"}),
              Describe(m_host.registrations.Live()));
    for (const Registration& entry : m_host.registrations.Live()) {
        // The ports are asked for again after the restart, so a registration that still named a
        // port from before the shutdown would fail here unless the listener got the same one
        // again.
        EXPECT_EQ(entry.type == "_oca._tcp" ? m_network->GetBoundInsecurePort() : m_network->GetBoundSecurePort(),
                  entry.port);
        EXPECT_NE(0, entry.port) << entry.type;
    }
}

TEST_F(Ocp1NetworkDnsSdTest, ANameThatCannotBeRegisteredIsRefusedAndTheOldOneStays)
{
    MakeNetwork();
    // The host turns this name down only when it is registered, so the refusal comes from the
    // attempt itself. The network then has to end up with both the old ID and the old
    // registrations.
    m_host.registrations.refusedNames = {"Taken"};
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString("Taken"))));
    OcaNetworkNodeID id;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetIDAdvertised(id));
    EXPECT_EQ(Ocp1NetworkNodeID(OcaString("TestDevice")), id);
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp TestDevice if0 in local", "_ocasec._tcp TestDevice if0 in local"}),
              Describe(m_host.registrations.Live()));
    EXPECT_TRUE(Logged("Failed to register the services under the new name"));

    // Longer than one DNS label: DNS-SD could never take it.
    const std::string label(63, 'a');
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString(label + "b"))));
    EXPECT_TRUE(Logged("Service name of 64 bytes cannot be registered (at most 63)"));
    ASSERT_EQ(OCASTATUS_OK, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString(label))));
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp " + label + " if0 in local", "_ocasec._tcp " + label + " if0 in local"}),
              Describe(m_host.registrations.Live()));
}

// The name is checked when it is set, not only when it is registered: a
// stopped network that took a name too long for DNS-SD would answer 0 and
// then advertise nothing when it starts.
TEST_F(Ocp1NetworkDnsSdTest, ANameLongerThanOneLabelIsRefusedWhetherTheNetworkRunsOrNot)
{
    MakeNetwork(false);
    const std::string label(63, 'a');
    const std::vector<std::string> advertised = {"_oca._tcp TestDevice if0 in local",
                                                 "_ocasec._tcp TestDevice if0 in local"};
    // One state of the network: enter brings it there from the state before, and live is what must
    // be advertised while it lasts.
    struct Step
    {
        const char* state;
        std::function<OcaStatus()> enter;
        std::vector<std::string> live;
    };
    // The steps run in this order on one network, so each depends on its predecessor: "started
    // again" means something only after "shut down".
    const std::vector<Step> steps = {
        {"never started", [] { return OCASTATUS_OK; }, {}},
        {"started", [&] { return m_network->Startup(); }, advertised},
        {"shut down", [&] { return m_network->Shutdown(); }, {}},
        {"started again", [&] { return m_network->Startup(); }, advertised},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        // An assertion and not an expectation, since the later steps would start from the wrong
        // state.
        ASSERT_EQ(OCASTATUS_OK, step.enter());
        EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString(label + "b"))));
        OcaNetworkNodeID id;
        ASSERT_EQ(OCASTATUS_OK, m_network->GetIDAdvertised(id));
        EXPECT_EQ(Ocp1NetworkNodeID(OcaString("TestDevice")), id);
        // The refused name must leave the registrations as the state had them: two while running,
        // none while stopped.
        EXPECT_EQ(step.live, Describe(m_host.registrations.Live()));
    }
    EXPECT_TRUE(Logged("Service name of 64 bytes cannot be registered (at most 63)"));
    // This message belongs to a registration that was tried and failed, as with "Taken" above. Its
    // absence shows that the length check turned the name down before the existing registrations
    // were touched.
    EXPECT_FALSE(Logged("Failed to register the services under the new name")) << "nothing was withdrawn for it";

    // One label is taken in either state.
    ASSERT_EQ(OCASTATUS_OK, m_network->Shutdown());
    ASSERT_EQ(OCASTATUS_OK, m_network->SetIDAdvertised(Ocp1NetworkNodeID(OcaString(label))));
    ASSERT_EQ(OCASTATUS_OK, m_network->Startup());
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp " + label + " if0 in local", "_ocasec._tcp " + label + " if0 in local"}),
              Describe(m_host.registrations.Live()));
}

class Ocp1NetworkSmallPoolTest : public Ocp1NetworkDnsSdTest
{
protected:
    // GoogleTest constructs the fixture before it runs the test body, so the capacity is in place
    // before MakeNetwork is called there.
    Ocp1NetworkSmallPoolTest() { m_serviceCapacity = 1; }
};

// Three interfaces with two services each ask for six registrations, and the pool has one. Unlike
// a refused registration, which is logged and passed over, an empty pool makes the whole call
// fail.
TEST_F(Ocp1NetworkSmallPoolTest, PoolThatRunsEmptyFailsTheRegistration)
{
    SetHostInterfaces({{1, "10.0.0.5", 24, "", "", "a"}, {2, "10.0.2.5", 24, "", "", "b"}, {3, "10.0.3.5", 24, "", "", "c"}});
    MakeNetwork(false, Given({1, 2, 3}));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->RegisterRegistrationServices(false));
    // Called directly, the failing registration leaves in place what it had achieved: the plain
    // service on interface 1.
    EXPECT_EQ((std::vector<std::string>{"_oca._tcp TestDevice if1 in a"}), Describe(m_host.registrations.Live()));
    EXPECT_TRUE(Logged("No registration service available"));
    // Gives back the one pooled service, so that Startup also gets its first registration and
    // fails at a later one, which leaves it something to drop.
    m_network->UnregisterFromAllRegistrationServices(false);

    // At start-up the failure drops every registration and fails Startup.
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->Startup());
    EXPECT_TRUE(m_host.registrations.Live().empty());
    // Starts from a value other than the expected one, so the check shows that GetStatus wrote the
    // result.
    OcaNetworkStatus status = OCANETWORKSTATUS_UNKNOWN;
    m_network->GetStatus(status);
    EXPECT_EQ(OCANETWORKSTATUS_STOPPED, status);

    // The listeners that Startup opened before it failed go with Teardown.
    const uint16_t port = m_network->GetBoundInsecurePort();
    ASSERT_NE(0, port);
    m_network->Teardown();
    // A negative result means that no connection came about: nothing listens on the port any more.
    EXPECT_LT(ConnectTo(port), 0);
}

}  // namespace
}  // namespace ocp1_network_test
