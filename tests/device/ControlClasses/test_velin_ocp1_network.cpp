// The device's OCP.1 network objects reached by a controller over loopback
// TCP with raw OCP.1 bytes, and driven directly where a controller cannot
// reach: remote IP logging to a UDP listener, device types, the DNS-SD domain
// rule, TXT records, the device-name link, CARP addresses, the local port
// range, the event handler and the neighbour discovery agent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcaBlock.h"
#include "OcaDeviceManager.h"
#include "OcfHostInterfaceEvents.h"
#include "VelinNeighborDiscoveryAgent.h"
#include "lldpd_pair.h"
#include "named_cases.h"
#include "netns_fixture.h"
#include "velin_ocp1_network_fixture.h"

namespace velin_ocp1_test {
namespace {

using named_cases::PrintTo;

constexpr uint16_t kLevel = 4;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A UDP socket on a loopback port the system picks.
class UdpListener
{
public:
    UdpListener()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~UdpListener() { close(m_fd); }
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    uint16_t Port() const { return m_port; }

    // Every datagram that arrives within the time, as received.
    std::vector<std::string> Receive(int timeoutMs)
    {
        std::vector<std::string> datagrams;
        pollfd entry{m_fd, POLLIN, 0};
        while (poll(&entry, 1, timeoutMs) == 1) {
            char buffer[2048];
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got < 0) {
                break;
            }
            datagrams.emplace_back(buffer, static_cast<size_t>(got));
            timeoutMs = 50;
        }
        return datagrams;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class VelinNetworkOcp1Test : public VelinNetworkTest
{
protected:
    std::string Call(uint16_t index, const Bytes& parameters, size_t answerLength, uint16_t level = kLevel)
    {
        if (m_controller < 0) {
            m_controller = Connect();
        }
        return Exchange(m_controller, Request(++m_handle, kNetworkONo, level, index, parameters), answerLength);
    }
    std::string Answer(uint8_t status, const Bytes& parameters = {0}) const
    {
        return ocp1_network_test::Hex(Response(m_handle, status, parameters));
    }
    static size_t AnswerLength(size_t parameterBytes) { return 19 + parameterBytes; }

    int m_controller = -1;
    uint32_t m_handle = 0;
};

// ---- device types

struct DeviceTypeCase
{
    const char* name;
    std::vector<VelinDeviceType> supported;
    Bytes available;  // the list 4.2 answers
};

class DeviceTypes : public VelinNetworkOcp1Test, public ::testing::WithParamInterface<DeviceTypeCase>
{
};

TEST_P(DeviceTypes, AvailableTypesAreTheSupportedOnes)
{
    OcaList<VelinDeviceType> supported;
    for (VelinDeviceType type : GetParam().supported) {
        supported.Add(type);
    }
    ASSERT_TRUE(MakeRuviNetwork(true, {}, supported));
    const Bytes result = Cat({{1}, GetParam().available});
    EXPECT_EQ(Answer(0, result), Call(2, {0}, AnswerLength(result.size())));
    EXPECT_EQ(GetParam().supported.empty(), LoggedHere("VelinOcp1Network is initialized with no supported device "
                                                       "types, falling back to supporting all types"));
}

INSTANTIATE_TEST_SUITE_P(
    VelinOcp1Network, DeviceTypes,
    ::testing::Values(DeviceTypeCase{"One", {VELINDEVICETYPE_TRANSPARENT}, {0x00, 0x01, 0x01}},
                      DeviceTypeCase{"TwoAndACombination",
                                     {VELINDEVICETYPE_RAPID_SPANNING_TREE, static_cast<VelinDeviceType>(5)},
                                     {0x00, 0x02, 0x02, 0x05}},
                      DeviceTypeCase{"NoneGivenMeansAll", {}, {0x00, 0x03, 0x01, 0x02, 0x04}}),
    [](const auto& info) { return info.param.name; });

TEST_F(VelinNetworkOcp1Test, TheLinuxHostKeepsTransparentAndRefusesChanges)
{
    ASSERT_TRUE(MakeRuviNetwork(true, {}, Types({VELINDEVICETYPE_TRANSPARENT, VELINDEVICETYPE_GLITCH_FREE_AUDIO})));
    // Supported, but the host refuses: ProcessingFailed.
    EXPECT_EQ(Answer(10), Call(3, {1, 0x04}, AnswerLength(1)));
    // Not supported: ParameterError, whatever the host would say.
    EXPECT_EQ(Answer(6), Call(3, {1, 0x02}, AnswerLength(1)));
    EXPECT_EQ(Answer(6), Call(3, {1, 0x05}, AnswerLength(1)));
    EXPECT_EQ(Answer(0, {1, 0x01}), Call(4, {0}, AnswerLength(2)));
}

TEST_F(VelinNetworkOcp1Test, AnAcceptedTypeIsRaisedAsTheControllerGaveIt)
{
    m_velin.networkKind = VelinNetworkKind::Fake;
    const VelinDeviceType combined = static_cast<VelinDeviceType>(0x0C);  // bit 8 is not the host's
    ASSERT_TRUE(MakeRuviNetwork(true, {}, Types({VELINDEVICETYPE_TRANSPARENT, combined})));
    oca_core::RecordingDelegate delegate;
    ASSERT_TRUE(m_network->AddEventSubscription(OcaEventID(1, 1), delegate));

    EXPECT_EQ(OCASTATUS_OK, m_velinNetwork->SetCurrentDeviceType(combined));
    ASSERT_EQ(std::vector<DeviceType>{kDeviceTypeGlitchFreeAudio}, m_velin.fakeNetwork->setTypes);
    ASSERT_EQ(1u, delegate.events.size());
    const auto* event = delegate.As<VelinDeviceType>(0);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(OcaPropertyID(4, 1), event->GetPropertyID());
    EXPECT_EQ(combined, event->GetPropertyValue());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_CURRENT_CHANGED, event->GetChangeType());

    VelinDeviceType current = VELINDEVICETYPE_NONE;
    EXPECT_EQ(OCASTATUS_OK, m_velinNetwork->GetCurrentDeviceType(current));
    EXPECT_EQ(VELINDEVICETYPE_GLITCH_FREE_AUDIO, current);

    m_velin.fakeNetwork->accept = false;
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_velinNetwork->SetCurrentDeviceType(VELINDEVICETYPE_TRANSPARENT));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_velinNetwork->GetCurrentDeviceType(current));
    EXPECT_EQ(1u, delegate.events.size());
    m_network->RemoveEventSubscription(OcaEventID(1, 1));
}

TEST_F(VelinNetworkOcp1Test, WithoutTheHostObjectTypesCannotBeSetOrRead)
{
    m_velin.networkKind = VelinNetworkKind::None;
    ASSERT_TRUE(MakeRuviNetwork());
    EXPECT_EQ(Answer(2), Call(3, {1, 0x01}, AnswerLength(1)));
    EXPECT_EQ(Answer(10), Call(4, {0}, AnswerLength(1)));
}

TEST_F(VelinNetworkOcp1Test, ClassIdentityAndMalformedCalls)
{
    ASSERT_TRUE(MakeRuviNetwork());
    // GetClassIdentification: 1.2.1.32769, version 1.
    const Bytes identity = {1, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x80, 0x01, 0x00, 0x01};
    EXPECT_EQ(Answer(0, identity), Call(1, {0}, AnswerLength(identity.size()), 1));
    // Generic network methods still answer: GetLinkType (3.1) is wired Ethernet.
    EXPECT_EQ(Answer(0, {1, 0x01}), Call(1, {0}, AnswerLength(2), 3));

    EXPECT_EQ(Answer(6), Call(3, {2, 0x01, 0x01}, AnswerLength(1)));
    EXPECT_TRUE(LoggedHere("Requested to read 1 parameters, but class holds 2 parameters"));
    EXPECT_EQ(Answer(6), Call(3, {0}, AnswerLength(1)));
    EXPECT_EQ(Answer(6), Call(4, {1, 0x01}, AnswerLength(1)));
    EXPECT_EQ(Answer(6), Call(1, {1, 0x14}, AnswerLength(1)));
    EXPECT_TRUE(LoggedHere("Requested to read 2 parameters, but class holds 1 parameters"));
    EXPECT_EQ(Answer(11), Call(5, {0}, AnswerLength(1)));
    // The device still serves after each refusal.
    EXPECT_EQ(Answer(0, {1, 0x01}), Call(4, {0}, AnswerLength(2)));
}

TEST(VelinDeviceTypeText, NamesTheSetBits)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "None"},
        {1, "Transparent"},
        {5, "Transparent, GlitchFreeAudio"},
        {7, "Transparent, RapidSpanningTree, GlitchFreeAudio"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(text, OcaEnumToString(value, kVelinDeviceTypeNames).GetText()) << value;
    }
}

// ---- remote IP logging

TEST_F(VelinNetworkOcp1Test, LogLinesGoToTheConfiguredListenerUntilTheHostIsEmptied)
{
    ASSERT_TRUE(MakeRuviNetwork());
    UdpListener listener;
    EXPECT_EQ(Answer(0), Call(1, Cat({{2, 30}, AddressBytes("127.0.0.1", listener.Port())}), AnswerLength(1)));
    EXPECT_EQ(30, LogLevel());

    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, "test", 1, "first %d", 1);
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelVerbose, IOcfLog::kPrefixInfo, "test", 2, "too chatty");
    const std::vector<std::string> received = listener.Receive(2000);
    ASSERT_EQ(1u, received.size());
    EXPECT_NE(std::string::npos, received[0].find("first 1"));
    EXPECT_EQ('\0', received[0].back());

    // An empty host stops the lines; the level is still set.
    EXPECT_EQ(Answer(0), Call(1, Cat({{2, 40}, AddressBytes("", 0)}), AnswerLength(1)));
    EXPECT_EQ(40, LogLevel());
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, "test", 3, "after");
    EXPECT_TRUE(listener.Receive(200).empty());
}

struct DestinationCase
{
    const char* name;
    std::string host;
    uint16_t port;
};

class RefusedDestinations : public VelinNetworkOcp1Test, public ::testing::WithParamInterface<DestinationCase>
{
};

// Only a numeric IPv4 address and a real port: no name is resolved on the
// main loop, and nothing is sent to port 0.
TEST_P(RefusedDestinations, AnswerParameterErrorAndKeepTheLevel)
{
    m_velin.networkKind = VelinNetworkKind::Fake;
    ASSERT_TRUE(MakeRuviNetwork());
    const uint8_t before = LogLevel();
    EXPECT_EQ(Answer(6), Call(1, Cat({{2, 40}, AddressBytes(GetParam().host, GetParam().port)}), AnswerLength(1)));
    EXPECT_EQ(before, LogLevel());
    EXPECT_TRUE(m_velin.fakeNetwork->destinations.empty());
}

INSTANTIATE_TEST_SUITE_P(VelinOcp1Network, RefusedDestinations,
                         ::testing::Values(DestinationCase{"HostName", "localhost", 514},
                                           DestinationCase{"IPv6", "::1", 514},
                                           DestinationCase{"PortZero", "10.0.0.1", 0},
                                           DestinationCase{"ShortAddress", "10.0.1", 514},
                                           DestinationCase{"TrailingSpace", "10.0.0.1 ", 514},
                                           DestinationCase{"OutOfRangeOctet", "10.0.0.256", 514}),
                         [](const auto& info) { return info.param.name; });

TEST_F(VelinNetworkOcp1Test, LoggingTheHostRefusesOrCannotDoLeavesTheLevel)
{
    m_velin.networkKind = VelinNetworkKind::Fake;
    ASSERT_TRUE(MakeRuviNetwork());
    const uint8_t before = LogLevel();
    m_velin.fakeNetwork->accept = false;
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED,
              m_velinNetwork->ConfigureIpLogging(40, Ocp1NetworkAddress(OcaString("10.1.2.3"), 514)));
    EXPECT_EQ(std::vector<std::string>{"10.1.2.3:514"}, m_velin.fakeNetwork->destinations);
    EXPECT_EQ(before, LogLevel());
}

TEST_F(VelinNetworkOcp1Test, LoggingWithoutTheHostObjectFails)
{
    m_velin.networkKind = VelinNetworkKind::None;
    ASSERT_TRUE(MakeRuviNetwork());
    EXPECT_EQ(Answer(10), Call(1, Cat({{2, 40}, AddressBytes("127.0.0.1", 514)}), AnswerLength(1)));
}

// ---- domains, TXT records, names

struct DomainCase
{
    const char* domain;
    const char* applied;
};

TEST(VelinOcp1NetworkDomains, OnlyLocalAndTheFamilyDomainAreKept)
{
    const DomainCase cases[] = {
        {"local", "local"},
        {"parent.tamor.velin", "parent.tamor.velin"},
        {"tamor.velin", "tamor.velin"},
        {"a.b.tamor.velin.example", "a.b.tamor.velin.example"},
        {"", "local"},
        {"corp.example", "local"},
        {"PARENT.TAMOR.VELIN", "local"},
        {"Local", "local"},
        {"tamor", "local"},
    };
    for (const DomainCase& entry : cases) {
        EXPECT_EQ(entry.applied, VelinOcp1Network::ApplyTamorDNSRules(entry.domain)) << entry.domain;
    }
}

Ocp1Network::SystemInterfaceList Interfaces(std::initializer_list<uint32_t> indexes)
{
    Ocp1Network::SystemInterfaceList list;
    for (uint32_t index : indexes) {
        list.Add(Ocp1NetworkSystemInterfaceID(index));
    }
    return list;
}

struct Seen
{
    uint32_t index;
    std::string ip;
    std::string domain;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << seen.index << " " << seen.ip << " " << seen.domain;
}

std::vector<Seen> SeenInterfaces(const OcaNetwork::SystemInterfaces& list)
{
    std::vector<Seen> seen;
    for (uint32_t index = 0; index < list.GetCount(); ++index) {
        auto entry = Ocp1NetworkSystemInterfaceID::CreateFromBase(list[index]);
        if (entry == nullptr) {
            seen.push_back(Seen{0, "?", "?"});
            continue;
        }
        seen.push_back(
            Seen{entry->GetInterfaceIndex(), entry->GetIPAddress().GetText(), entry->GetDnsDomainName().GetText()});
    }
    return seen;
}

std::vector<Seen> Advertised(const std::vector<ocp1_network_test::Registration>& registrations)
{
    std::vector<Seen> seen;
    for (const auto& registration : registrations) {
        seen.push_back(Seen{registration.interfaceIndex, registration.name, registration.domain});
    }
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.index < b.index; });
    return seen;
}

TEST_F(VelinNetworkOcp1Test, InterfacesOutsideTheFamilyDomainAreAdvertisedInLocal)
{
    SetHostInterfaces({{1, "10.0.1.5", 24, "", "", "corp.example"},
                       {2, "10.0.2.5", 24, "", "", "site.tamor.velin"},
                       {3, "10.0.3.5", 24, "", "", "local"}});
    m_velin.withRuvi = false;
    ASSERT_TRUE(MakeRuviNetwork(true, Interfaces({1, 2, 3})));
    OcaNetwork::SystemInterfaces list;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetSystemInterfacesValue(list));
    // The replaced entry moves to the end of the list.
    EXPECT_EQ((std::vector<Seen>{{2, "10.0.2.5", "site.tamor.velin"}, {3, "10.0.3.5", "local"}, {1, "10.0.1.5", "local"}}),
              SeenInterfaces(list));
    OcaString name;
    OcaDeviceManager::GetInstance()->GetDeviceName(name);
    const std::string device = name.GetText();
    EXPECT_EQ((std::vector<Seen>{{1, device, "local"}, {2, device, "site.tamor.velin"}, {3, device, "local"}}),
              Advertised(m_host.registrations.LiveOfType("_oca._tcp")));

    // A domain the host reports later follows the same rule.
    m_velinNetwork->OnInterfaceStatusChanged(2, IPParametersType::Static, "10.0.2.6", 24, "", "", "Site.Tamor.Velin",
                                             1000000000ull, true);
    ASSERT_EQ(OCASTATUS_OK, m_network->GetSystemInterfacesValue(list));
    EXPECT_EQ((std::vector<Seen>{{3, "10.0.3.5", "local"}, {1, "10.0.1.5", "local"}, {2, "10.0.2.6", "local"}}),
              SeenInterfaces(list));
    EXPECT_EQ((std::vector<Seen>{{1, device, "local"}, {2, device, "local"}, {3, device, "local"}}),
              Advertised(m_host.registrations.LiveOfType("_ocasec._tcp")));
}

std::string ExpectedGuidRecord()
{
    OcaModelGUID guid;
    EXPECT_EQ(OCASTATUS_OK, OcaDeviceManager::GetInstance()->GetModelGUID(guid));
    const uint8_t* mfr = guid.GetMfrCode().GetData();
    const uint8_t* model = guid.GetModelCode().GetData();
    char text[64];
    std::snprintf(text, sizeof text, "modelGUID=%02X%02X%02X%02X%02X%02X%02X", mfr[0], mfr[1], mfr[2], model[0],
                  model[1], model[2], model[3]);
    return text;
}

TEST_F(VelinNetworkOcp1Test, TxtRecordsCarryTheModelGuidAndSerialNumber)
{
    ASSERT_TRUE(MakeRuviNetwork());
    OcaString serial;
    ASSERT_EQ(OCASTATUS_OK, OcaDeviceManager::GetInstance()->GetSerialNumber(serial));
    ASSERT_FALSE(serial.GetText().empty());
    const std::vector<std::string> expected{"txtvers=1", "protovers=1", ExpectedGuidRecord(),
                                            "serialNumber=" + serial.GetText()};
    EXPECT_EQ(24u, expected[2].size());
    for (const char* type : {"_oca._tcp", "_ocasec._tcp"}) {
        const auto registrations = m_host.registrations.LiveOfType(type);
        ASSERT_EQ(1u, registrations.size()) << type;
        EXPECT_EQ(expected, registrations[0].txt) << type;
    }
}

TEST_F(VelinNetworkOcp1Test, TheCallersRecordsAreCompletedAndRegistrationCanBeOff)
{
    StartVelinHost();
    std::vector<std::string> records{"extra=1"};
    VelinOcp1Network network(kNetworkONo, true, {}, records, false, Types({VELINDEVICETYPE_TRANSPARENT}), 0, 0);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ("extra=1", records[0]);
    EXPECT_EQ(ExpectedGuidRecord(), records[1]);
    EXPECT_EQ(0u, records[2].rfind("serialNumber=", 0));

    ASSERT_TRUE(network.Initialize(0, 0, 0, kBufferSize));
    EXPECT_EQ(OCASTATUS_OK, network.Startup());
    OcaNetworkStatus status = OCANETWORKSTATUS_UNKNOWN;
    network.GetStatus(status);
    EXPECT_EQ(OCANETWORKSTATUS_READY, status);
    EXPECT_TRUE(m_host.registrations.Live().empty());
    network.Shutdown();
    network.Teardown();
}

TEST_F(VelinNetworkOcp1Test, RenamingTheDeviceReadvertisesAndRenamingTheNetworkRenamesTheDevice)
{
    ASSERT_TRUE(MakeRuviNetwork());
    ASSERT_EQ(OCASTATUS_OK, OcaDeviceManager::GetInstance()->SetDeviceName(OcaString("Studio B")));
    for (const char* type : {"_oca._tcp", "_ocasec._tcp"}) {
        const auto registrations = m_host.registrations.LiveOfType(type);
        ASSERT_EQ(1u, registrations.size()) << type;
        EXPECT_EQ("Studio B", registrations[0].name) << type;
    }
    OcaNetworkNodeID id;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetIDAdvertised(id));
    EXPECT_TRUE(id == Ocp1NetworkNodeID(OcaString("Studio B")));

    // SetIDAdvertised (3.3) from a controller: a node ID blob holding the text.
    const std::string newName = "Stage Left";
    Bytes blob;
    AppendU16(blob, static_cast<uint16_t>(2 + newName.size()));
    AppendU16(blob, static_cast<uint16_t>(newName.size()));
    blob.insert(blob.end(), newName.begin(), newName.end());
    EXPECT_EQ(Answer(0), Call(3, Cat({{1}, blob}), AnswerLength(1), 3));
    OcaString deviceName;
    OcaDeviceManager::GetInstance()->GetDeviceName(deviceName);
    EXPECT_EQ(newName, deviceName.GetText());
    for (const char* type : {"_oca._tcp", "_ocasec._tcp"}) {
        const auto registrations = m_host.registrations.LiveOfType(type);
        ASSERT_EQ(1u, registrations.size()) << type;
        EXPECT_EQ(newName, registrations[0].name) << type;
    }
}

// ---- CARP

TEST_F(VelinNetworkOcp1Test, WithCarpEveryInterfaceShowsTheSharedAddress)
{
    SetHostInterfaces({{1, "10.0.1.5", 24, "10.0.1.1", "10.0.1.2", "local"},
                       {2, "10.0.2.5", 16, "", "", "site.tamor.velin"}});
    ASSERT_TRUE(MakeRuviNetwork(true, Interfaces({1, 2})));
    CarpBridge& bridge = *m_velin.bridge;

    OcaNetwork::SystemInterfaces list;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetSystemInterfacesValue(list));
    EXPECT_EQ((std::vector<Seen>{{1, "10.0.1.5", "local"}, {2, "10.0.2.5", "site.tamor.velin"}}), SeenInterfaces(list));

    bridge.carpEnabled = true;
    OcaNetwork::SystemInterfaces shared;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetSystemInterfacesValue(shared));
    EXPECT_EQ((std::vector<Seen>{{1, "10.9.0.77", "local"}, {2, "10.9.0.77", "site.tamor.velin"}}),
              SeenInterfaces(shared));
    auto first = Ocp1NetworkSystemInterfaceID::CreateFromBase(shared[0]);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("10.0.1.1", first->GetDefaultGateway().GetText());
    EXPECT_EQ("10.0.1.2", first->GetDnsServer().GetText());
    EXPECT_EQ(24, first->GetSubnetMaskLength());

    bridge.carpReadable = false;
    OcaNetwork::SystemInterfaces untouched;
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, m_network->GetSystemInterfacesValue(untouched));
    EXPECT_EQ(0u, untouched.GetCount());
    EXPECT_TRUE(LoggedHere("Failed to retreive IP"));
}

// While the routing link is down the CARP role cannot be read: a change of
// the host's interface is not announced as an empty list, and the next
// change after the link returned announces the shared address.
TEST_F(VelinNetworkOcp1Test, AnInterfaceChangeWhileCarpCannotBeReadAnnouncesNoList)
{
    SetHostInterfaces({{1, "10.0.1.5", 24, "", "", "local"}});
    ASSERT_TRUE(MakeRuviNetwork(true, Interfaces({1})));
    CarpBridge& bridge = *m_velin.bridge;
    bridge.carpEnabled = true;
    bridge.carpReadable = false;
    oca_core::RecordingDelegate delegate;
    ASSERT_TRUE(m_network->AddEventSubscription(OcaEventID(1, 1), delegate));

    m_velinNetwork->OnInterfaceStatusChanged(1, IPParametersType::Static, "10.0.1.6", 24, "", "", "local",
                                             1000000000ull, true);
    EXPECT_TRUE(delegate.events.empty());

    bridge.carpReadable = true;
    m_velinNetwork->OnInterfaceStatusChanged(1, IPParametersType::Static, "10.0.1.7", 24, "", "", "local",
                                             1000000000ull, true);
    ASSERT_EQ(1u, delegate.events.size());
    const auto* event = delegate.As<OcaNetwork::SystemInterfaces>(0);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(OcaPropertyID(3, 6), event->GetPropertyID());
    EXPECT_EQ((std::vector<Seen>{{1, "10.9.0.77", "local"}}), SeenInterfaces(event->GetPropertyValue()));
    m_network->RemoveEventSubscription(OcaEventID(1, 1));
}

TEST_F(VelinNetworkOcp1Test, WithoutTheRoutingLinkTheHostsOwnAddressesAreShown)
{
    SetHostInterfaces({{1, "10.0.1.5", 24, "", "", "local"}});
    m_velin.withRuvi = false;
    ASSERT_TRUE(MakeRuviNetwork(true, Interfaces({1})));
    OcaNetwork::SystemInterfaces list;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetSystemInterfacesValue(list));
    EXPECT_EQ((std::vector<Seen>{{1, "10.0.1.5", "local"}}), SeenInterfaces(list));
}

// ---- life cycle

TEST_F(VelinNetworkOcp1Test, InitializeMovesTheLocalPortRangeBelowTheListeners)
{
    ASSERT_TRUE(MakeRuviNetwork(false));
    EXPECT_EQ("49152\t65000\n", ReadText(m_portRangeFile));
}

TEST_F(VelinNetworkOcp1Test, AnUnwritablePortRangeFailsInitialize)
{
    RuviOcp1Network::SetLocalPortRangeSettingPath(m_directory + "/missing/ip_local_port_range");
    EXPECT_FALSE(MakeRuviNetwork(false));
    EXPECT_TRUE(LoggedHere("Dynamic port range could not be updated"));
}

TEST_F(VelinNetworkOcp1Test, TheEventHandlerLivesFromInitializeToTeardown)
{
    ASSERT_TRUE(MakeRuviNetwork(false));
    EXPECT_EQ(kNetworkONo + 1, m_velinNetwork->GetEventHandlerObjectNumber());
    EXPECT_NE(nullptr, OcaBlock::GetRootBlock()->GetObject(kNetworkONo + 1));
    m_network->Teardown();
    EXPECT_EQ(0u, m_velinNetwork->GetEventHandlerObjectNumber());
    EXPECT_EQ(nullptr, OcaBlock::GetRootBlock()->GetObject(kNetworkONo + 1));
    // A rename no longer reaches the network.
    OcaNetworkNodeID before;
    m_network->GetIDAdvertised(before);
    ASSERT_EQ(OCASTATUS_OK, OcaDeviceManager::GetInstance()->SetDeviceName(OcaString("Elsewhere")));
    OcaNetworkNodeID after;
    m_network->GetIDAdvertised(after);
    EXPECT_TRUE(before == after);
}

TEST_F(VelinNetworkOcp1Test, AnOccupiedHandlerNumberFailsInitialize)
{
    OcaAgent occupant(kNetworkONo + 1, false, OcaString("Occupant"));
    ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(occupant));
    EXPECT_FALSE(MakeRuviNetwork(false));
    EXPECT_TRUE(LoggedHere("Failed to add the event handler to the rootblock."));
    EXPECT_EQ(0u, m_velinNetwork->GetEventHandlerObjectNumber());
    OcaBlock::GetRootBlock()->RemoveObject(kNetworkONo + 1);
}

struct AgentCase
{
    const char* name;
    bool discovery;
    NeighborDiscoveryProtocolType protocol;
    bool factory;
    bool initializes;
    bool initialized;  // what Initialize answers
    bool agent;        // an agent afterwards
};

class NeighborAgent : public VelinNetworkOcp1Test, public ::testing::WithParamInterface<AgentCase>
{
};

TEST_P(NeighborAgent, IsMadeWhereTheHostServesNeighborDiscovery)
{
    const AgentCase& entry = GetParam();
    m_velin.withDiscovery = entry.discovery;
    m_velin.discoveryProtocol = entry.protocol;
    StandInAgent::initializes = entry.initializes;
    VelinOcp1Network::SetNeighborDiscoveryAgentFactory(entry.factory ? &MakeStandInAgent : nullptr);
    EXPECT_EQ(entry.initialized, MakeRuviNetwork(false));
    const uint32_t agent = m_velinNetwork->GetNeighborDiscoveryAgentObjectNumber();
    EXPECT_EQ(entry.agent, agent != 0);
    EXPECT_EQ(!entry.initialized, LoggedHere("Failed to add the neighbor discovery agent to the rootblock."));
    // The handler stays even when the agent failed.
    EXPECT_EQ(kNetworkONo + 1, m_velinNetwork->GetEventHandlerObjectNumber());
    if (entry.agent) {
        OcaRoot* inTree = OcaBlock::GetRootBlock()->GetObject(agent);
        ASSERT_NE(nullptr, inTree);
        EXPECT_TRUE(inTree->GetClassID() ==
                    (entry.factory ? OcaAgent::CLASS_ID : VelinNeighborDiscoveryAgent::CLASS_ID));
        m_network->Teardown();
        EXPECT_EQ(entry.factory ? 1 : 0, StandInAgent::shutdowns);
        EXPECT_EQ(1, m_velin.discoveryTerminations);
        EXPECT_EQ(0u, m_velinNetwork->GetNeighborDiscoveryAgentObjectNumber());
        EXPECT_EQ(nullptr, OcaBlock::GetRootBlock()->GetObject(agent));
    }
}

INSTANTIATE_TEST_SUITE_P(
    VelinOcp1Network, NeighborAgent,
    ::testing::Values(AgentCase{"Served", true, kNeighborDiscoveryProtocolLLDP, true, true, true, true},
                      AgentCase{"TheDevicesOwnAgent", true, kNeighborDiscoveryProtocolLLDP, false, true, true, true},
                      AgentCase{"NoHostObject", false, kNeighborDiscoveryProtocolLLDP, true, true, true, false},
                      AgentCase{"NoProtocol", true, kNeighborDiscoveryProtocolNone, true, true, true, false},
                      AgentCase{"AgentFails", true, kNeighborDiscoveryProtocolLLDP, true, false, false, false}),
    [](const auto& info) { return info.param.name; });


// ---- the device network itself, in a network namespace of its own

// Its fixed ports and the kernel's own port range setting belong to the
// namespace, so neither meets the host's.
class DeviceNetworkInNamespace : public VelinNetworkTest
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!m_netns.Enter(&reason)) {
            GTEST_SKIP() << "network namespaces are not available: " << reason;
        }
        m_entered = true;
        ASSERT_TRUE(ruvi_test::RunProgram({"ip", "link", "set", "lo", "up"}));
        VelinNetworkTest::SetUp();
        RuviOcp1Network::SetLocalPortRangeSettingPath("");
    }
    void TearDown() override
    {
        if (!m_entered) {
            return;
        }
        VelinNetworkTest::TearDown();
        EXPECT_TRUE(m_netns.Leave());
    }

    ruvi_test::NetnsScope m_netns;
    bool m_entered = false;
};

TEST_F(DeviceNetworkInNamespace, ServesOnItsFixedPortsWithTheKernelRangeBelowThem)
{
    StartVelinHost();
    auto network = std::make_unique<RuviOcp1Network>(kNetworkONo, true, Ocp1Network::SystemInterfaceList(),
                                                     Types({VELINDEVICETYPE_TRANSPARENT}));
    m_velinNetwork = network.get();
    m_network = std::move(network);
    ASSERT_TRUE(m_network->Initialize(0, 0, 0, kBufferSize));
    EXPECT_EQ("49152\t65000\n", ReadText(RuviOcp1Network::kLocalPortRangeSetting));
    ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*m_network));
    ASSERT_EQ(OCASTATUS_OK, m_network->Startup());
    EXPECT_EQ(65001, m_network->GetBoundInsecurePort());
    EXPECT_EQ(65002, m_network->GetBoundSecurePort());
    EXPECT_EQ(65001, m_host.registrations.LiveOfType("_oca._tcp").at(0).port);
    EXPECT_EQ(65002, m_host.registrations.LiveOfType("_ocasec._tcp").at(0).port);

    // A controller on the plain port reads the current device type.
    const int controller = Connect();
    ASSERT_GE(controller, 0);
    EXPECT_EQ(ocp1_network_test::Hex(Response(1, 0, {1, 0x01})),
              Exchange(controller, Request(1, kNetworkONo, kLevel, 4), 21));
    // The network reports its controllers to the host.
    EXPECT_EQ(1, RetrieveNumberOfConnectedControllers());
}

TEST_F(DeviceNetworkInNamespace, AControllerReachesTheNeighborAgentMadeOverLldpd)
{
    ruvi_test::LldpdPair pair;
    ASSERT_TRUE(pair.Start("peer-one"));
    m_velin.lldpdSocket = pair.NearSocket();
    ASSERT_TRUE(MakeRuviNetwork());
    const uint32_t agent = m_velinNetwork->GetNeighborDiscoveryAgentObjectNumber();
    ASSERT_NE(0u, agent);
    OcaRoot* inTree = OcaBlock::GetRootBlock()->GetObject(agent);
    ASSERT_NE(nullptr, inTree);
    EXPECT_TRUE(inTree->GetClassID() == VelinNeighborDiscoveryAgent::CLASS_ID);

    const int controller = Connect();
    ASSERT_GE(controller, 0);
    // GetEnabledProtocols (3.1): LLDP; GetIsOverflow (3.8): no.
    EXPECT_EQ(ocp1_network_test::Hex(Response(1, 0, {1, 0x01})),
              Exchange(controller, Request(1, agent, 3, 1), 21));
    EXPECT_EQ(ocp1_network_test::Hex(Response(2, 0, {1, 0x00})),
              Exchange(controller, Request(2, agent, 3, 8), 21));
}

}  // namespace
}  // namespace velin_ocp1_test
