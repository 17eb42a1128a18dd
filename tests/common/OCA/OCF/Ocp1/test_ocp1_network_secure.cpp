// The secure side of the OCP.1 network object and what arrives by UDP:
// openssl s_client as a TLS-PSK controller, a TLS client that stalls in its
// handshake, the control-security switch asked for from a plain session,
// fast notifications back to their controller only, and the device-reset
// datagram with right and wrong keys (the reset seam counts, never reboots).
#include <fcntl.h>

#include "Ocp1DeviceReset.h"
#include "Ocp1Pdu.h"
#include "Ocp1Reader.h"
#include "ocp1_network_fixture.h"

namespace ocp1_network_test {
namespace {

using ocp1_test::ChildProcess;

// TLS tests drive the device from the test's own thread through PassUntil while the client runs as
// a separate openssl process, so both ends of a handshake can move forward at once. MakeNetwork
// has to come before StartTlsClient, which reads the bound port from m_network.
class Ocp1NetworkSecureTest : public NetworkFixture
{
protected:
    bool StartTlsClient(ChildProcess& client)
    {
        // With -quiet, openssl prints no session or certificate details that would mix with the
        // answers, and it does not take letters in the input as its own commands. The protocol is
        // pinned to TLS 1.2 because -cipher selects suites up to that version only; TLS 1.3 suites
        // are set by another option.
        return client.Start({"openssl", "s_client", "-quiet", "-connect",
                             "127.0.0.1:" + std::to_string(m_network->GetBoundSecurePort()), "-psk",
                             ocp1_test::Hex(kDefaultKey), "-psk_identity", "OCA-PSK", "-tls1_2", "-cipher",
                             "DHE-PSK-AES128-CBC-SHA"});
    }

    // Sends the bytes through the client and waits for the answer in its output.
    bool TlsExchange(ChildProcess& client, const Bytes& request, const Bytes& expected)
    {
        // The string is built from iterators, not from a C string, so zero bytes inside the PDU
        // are sent too.
        client.Write(std::string(request.begin(), request.end()));
        const std::string answer(expected.begin(), expected.end());
        // The search covers everything the client has printed so far, not only what came after
        // this request. Each exchange on one client therefore needs a handle of its own, such as
        // 21 and then 22, or an earlier answer would satisfy the wait. The first exchange also has
        // to sit out the TLS handshake within this limit.
        return PassUntil([&] { return client.Output().find(answer) != std::string::npos; }, 15000);
    }
};

// ---- TLS-PSK controllers

TEST_F(Ocp1NetworkSecureTest, TlsControllerGetsAnswersOnTheSecurePort)
{
    MakeNetwork();
    // Held by pointer so that the test can end the client half-way with reset(), while the network
    // is still there to notice the loss.
    auto owned = std::make_unique<ChildProcess>();
    ChildProcess& client = *owned;
    ASSERT_TRUE(StartTlsClient(client));
    EXPECT_TRUE(TlsExchange(client, VersionRequest(21), VersionResponse(21)))
        << Hex(Bytes(client.Output().begin(), client.Output().end()));
    EXPECT_TRUE(TlsExchange(client, VersionRequest(22), VersionResponse(22)));
    EXPECT_EQ(1u, m_network->GetNumberOfConnections());
    uint16_t secureSession = 0;
    // The handler is asked about the ids 2 to 9, and the one that belongs to this network is the
    // client's session, as there is just one connection. If none matches, the variable stays 0 and
    // the assertion below stops the test.
    for (uint16_t session = 2; session < 10; ++session) {
        if (Handler().GetSessionNetwork(session) == kNetworkONo) {
            secureSession = session;
        }
    }
    ASSERT_NE(0, secureSession);
    std::string peer;
    EXPECT_TRUE(m_network->GetSessionPeerHost(secureSession, peer));
    EXPECT_EQ("127.0.0.1", peer);
    // The client goes: its session goes with it.
    owned.reset();
    EXPECT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() == 0; }, 10000));
    // The network's connection count is already 0 here. One more pass lets the handler deal with
    // the loss, and only then is the lookup expected to give 0 for the old id.
    Handler().RunWithTimeout(0);
    EXPECT_EQ(0u, Handler().GetSessionNetwork(secureSession));
}

TEST_F(Ocp1NetworkSecureTest, StalledTlsClientNeitherBlocksOthersNorStays)
{
    // Set before the network is made, and well below the 10000 that ClosedByDevice is given at the
    // end, so the time-out falls inside that wait.
    SetSSLHandshakeTimeout(3000);
    MakeNetwork();
    const int plain = Connect();
    ASSERT_GE(plain, 0);
    // Connects to the secure port and says nothing.
    const int stalled = ConnectTo(m_network->GetBoundSecurePort());
    ASSERT_GE(stalled, 0);
    m_controllers.push_back(stalled);
    // ConnectTo returns a raw descriptor, which recv below needs, whereas ClosedByDevice and
    // Exchange take an index into m_controllers. The index must be worked out right after the
    // push, before another Connect can add an entry.
    const int stalledIndex = static_cast<int>(m_controllers.size() - 1);
    // Reaching 2 shows that a connection counts as soon as it is accepted, before its handshake is
    // done. From here on the stalled handshake is really pending.
    ASSERT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() == 2; }));

    const Bytes expected = VersionResponse(31);
    EXPECT_EQ(Hex(expected), Exchange(plain, VersionRequest(31), expected.size()));
    // Only the handshake's time-out closes the stalled one: a loop that waited
    // for the handshake would answer after that, whatever the machine's pace.
    uint8_t byte = 0;
    // A non-blocking recv tells three states apart: a negative result with EAGAIN means open and
    // silent, 0 would mean the device has already closed the connection, and 1 that it sent
    // something. Only the first proves that the plain answer came during the handshake.
    EXPECT_TRUE(recv(stalled, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        << "answered while the handshake still waited";
    ChildProcess client;
    ASSERT_TRUE(StartTlsClient(client));
    // A second TLS client completes its handshake next to the stalled one, so one pending
    // handshake does not hold up another.
    EXPECT_TRUE(TlsExchange(client, VersionRequest(32), VersionResponse(32)));

    EXPECT_TRUE(ClosedByDevice(stalledIndex, 10000));
    // There were three connections with the TLS client; the count returns to 2 because only the
    // stalled one is dropped.
    EXPECT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() == 2; }));
    EXPECT_EQ(Hex(VersionResponse(33)), Exchange(plain, VersionRequest(33), expected.size()));
}

TEST_F(Ocp1NetworkSecureTest, WithoutSecureControlAllowedOnlyThePlainSideOpens)
{
    // Replaces the fixture's managers' setting before the network starts.
    OcaSecurityManager::GetInstance()->Shutdown();
    // Once the old instance is freed, the next GetInstance call works on a new one. The setting
    // goes in before Initialize, and MakeNetwork follows last because the listeners are expected
    // to be open or absent right after it.
    OcaSecurityManager::FreeInstance();
    OcaSecurityManager::GetInstance()->SetAllowSecureControlData(false);
    OcaSecurityManager::GetInstance()->Initialize();
    MakeNetwork();
    EXPECT_EQ(0, m_network->GetBoundSecurePort());
    EXPECT_NE(0, m_network->GetBoundInsecurePort());
    EXPECT_EQ(1u, m_host.registrations.LiveOfType("_oca._tcp").size());
    EXPECT_TRUE(m_host.registrations.LiveOfType("_ocasec._tcp").empty());
    EXPECT_FALSE(m_network->DisableControlSecurity()) << "the plain side is already open";
}

class SecureOnlyAtStartTest : public Ocp1NetworkSecureTest
{
protected:
    // Set in the constructor because GoogleTest runs it before any SetUp, so the whole set-up
    // chain already sees the flag.
    SecureOnlyAtStartTest() { m_ocf.secureAtStart = true; }
};

TEST_F(SecureOnlyAtStartTest, OnlyTheSecureSideOpensAndIsAdvertised)
{
    // Confirms that the flag has reached the security manager; otherwise the port checks below
    // would test the ordinary start.
    ASSERT_TRUE(OcaSecurityManager::GetInstance()->IsSecureControlData());
    MakeNetwork();
    EXPECT_EQ(0, m_network->GetBoundInsecurePort());
    EXPECT_NE(0, m_network->GetBoundSecurePort());
    // The UDP socket does not depend on which TCP sides are open.
    EXPECT_NE(0, m_network->GetUdpPort());
    EXPECT_TRUE(m_host.registrations.LiveOfType("_oca._tcp").empty());
    EXPECT_EQ(1u, m_host.registrations.LiveOfType("_ocasec._tcp").size());
    ChildProcess client;
    ASSERT_TRUE(StartTlsClient(client));
    EXPECT_TRUE(TlsExchange(client, VersionRequest(61), VersionResponse(61)));
}

// ---- control-security switch

TEST_F(Ocp1NetworkSecureTest, SecuritySwitchFromAPlainSessionClosesThePlainSide)
{
    MakeNetwork();
    const int plain = Connect();
    ASSERT_GE(plain, 0);
    uint16_t plainSession = 0;
    // The id is needed later, when the connection is gone, to show that the handler has dropped
    // this very session.
    for (uint16_t session = 2; session < 10; ++session) {
        if (Handler().GetSessionNetwork(session) == kNetworkONo) {
            plainSession = session;
        }
    }
    // Saved now because GetBoundInsecurePort gives 0 once the side is closed, and the old number
    // is needed to try a connection to it.
    const uint16_t oldPort = m_network->GetBoundInsecurePort();
    ASSERT_EQ(1u, m_host.registrations.LiveOfType("_oca._tcp").size());

    // EnableControlSecurity (3.1) of the security manager: answered first,
    // then the plain side closes on the next pass.
    const Bytes expected = Response(41, 0);
    // The request travels on the very connection that the switch will close, so the answer must be
    // out before the closing. Exchange sees the OK answer (status 0) first and ClosedByDevice sees
    // the end afterwards.
    EXPECT_EQ(Hex(expected), Exchange(plain, Request(41, OcaSecurityManager::OBJECT_NUMBER, 3, 1), expected.size()));
    EXPECT_TRUE(ClosedByDevice(plain));
    // This pass gives the handler its turn to take in the lost session; the lookup below would
    // otherwise depend on how many passes ClosedByDevice happened to make.
    Handler().RunWithTimeout(0);
    EXPECT_EQ(0u, Handler().GetSessionNetwork(plainSession)) << "reported as a lost session";
    EXPECT_EQ(0u, m_network->GetNumberOfConnections());
    EXPECT_EQ(0, m_network->GetBoundInsecurePort());
    EXPECT_LT(ConnectTo(oldPort), 0) << "nobody listens on the plain port";
    EXPECT_TRUE(m_host.registrations.LiveOfType("_oca._tcp").empty());
    EXPECT_EQ(1u, m_host.registrations.LiveOfType("_ocasec._tcp").size());
    EXPECT_TRUE(OcaSecurityManager::GetInstance()->IsSecureControlData());

    // Switched back, the plain side is listening and advertised again.
    ASSERT_EQ(OCASTATUS_OK, OcaSecurityManager::GetInstance()->DisableControlSecurity());
    // No pass runs between the call and this check: disabling opens the plain listener at once,
    // while enabling waits for the next pass.
    ASSERT_NE(0, m_network->GetBoundInsecurePort());
    const auto advertised = m_host.registrations.LiveOfType("_oca._tcp");
    ASSERT_EQ(1u, advertised.size());
    // The port is compared with the new registration and not with oldPort, because what matters to
    // a controller is that the advertised port is the one being listened on.
    EXPECT_EQ(m_network->GetBoundInsecurePort(), advertised[0].port);
    const int again = Connect();
    ASSERT_GE(again, 0);
    EXPECT_EQ(Hex(VersionResponse(42)), Exchange(again, VersionRequest(42), VersionResponse(42).size()));
}

// Calls the network directly, without the security manager, to pin down its two-step contract:
// enabling only records a wish, the next handler pass carries it out, and what disabling does
// depends on whether that wish is still pending.
TEST_F(Ocp1NetworkSecureTest, EnablingWaitsForTheNextPassAndCanBeTakenBackMeanwhile)
{
    MakeNetwork();
    const int plain = Connect();
    ASSERT_GE(plain, 0);
    // True says that the switch was accepted, not that it has happened. The delay is what lets a
    // controller on the plain side still receive the answer to its own request.
    EXPECT_TRUE(m_network->EnableControlSecurity());
    EXPECT_NE(0, m_network->GetBoundInsecurePort()) << "still open until the next pass";
    // Taken back before the pass: the plain side stays whole.
    EXPECT_TRUE(m_network->DisableControlSecurity());
    // This is the pass that would have closed the plain side, had the wish still been pending.
    Handler().RunWithTimeout(0);
    EXPECT_NE(0, m_network->GetBoundInsecurePort());
    EXPECT_EQ(1u, m_host.registrations.LiveOfType("_oca._tcp").size());
    EXPECT_FALSE(Logged("Unable to enable control security"));
    // The same connection is used, not a new one, so this also proves that taking the wish back
    // did not drop existing controllers.
    EXPECT_EQ(Hex(VersionResponse(43)), Exchange(plain, VersionRequest(43), VersionResponse(43).size()));

    // Disabling while the plain side is open and nothing is pending drops it.
    EXPECT_FALSE(m_network->DisableControlSecurity());
    // The same call returned true a few lines earlier, when it cancelled a pending switch. With
    // nothing to cancel it returns false and also closes the side that was open, so false does not
    // mean that nothing changed.
    EXPECT_EQ(0, m_network->GetBoundInsecurePort());
    EXPECT_TRUE(m_host.registrations.LiveOfType("_oca._tcp").empty());
}

TEST_F(Ocp1NetworkSecureTest, FailedStoreOfTheSecurityStateLeavesThePlainSideServing)
{
    MakeNetwork();
    const int plain = Connect();
    ASSERT_GE(plain, 0);
    // The security manager takes the enabling back when it cannot store it.
    m_ocf.refuseStore = true;
    // The manager has the network accept the switch first and stores the state afterwards. When
    // storing fails it disables again before any pass has run, which is the cancelling path of the
    // test above, and the caller gets the failure.
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, OcaSecurityManager::GetInstance()->EnableControlSecurity());
    EXPECT_FALSE(OcaSecurityManager::GetInstance()->IsSecureControlData());
    // Runs the pass in which a switch left pending would show itself by closing the plain side.
    Handler().RunWithTimeout(0);
    EXPECT_NE(0, m_network->GetBoundInsecurePort());
    EXPECT_EQ(1u, m_host.registrations.LiveOfType("_oca._tcp").size());
    EXPECT_EQ(Hex(VersionResponse(44)), Exchange(plain, VersionRequest(44), VersionResponse(44).size()));
}

// A switch that cannot be carried out is answered as a failure while the
// asking controller still hears it, and nothing changes.
TEST_F(Ocp1NetworkSecureTest, EnablingWithoutAnAdvertisedSecureSideIsRefusedAndThePlainSideStays)
{
    // Set before MakeNetwork, which is when the services get registered. The secure service is
    // then never advertised, and controllers could not find the device again if the plain side
    // were closed.
    m_host.registrations.refusedTypes = {"_ocasec._tcp"};
    MakeNetwork();
    const int plain = Connect();
    ASSERT_GE(plain, 0);
    // The refusal is known before the answer is written, so the controller gets an error status
    // instead of an OK followed by a closed connection.
    const Bytes refused = Response(45, OCASTATUS_DEVICE_ERROR);
    EXPECT_EQ(Hex(refused), Exchange(plain, Request(45, OcaSecurityManager::OBJECT_NUMBER, 3, 1), refused.size()));
    EXPECT_FALSE(OcaSecurityManager::GetInstance()->IsSecureControlData());
    // The pass proves that the refused switch left nothing pending.
    Handler().RunWithTimeout(0);
    EXPECT_NE(0, m_network->GetBoundInsecurePort());
    EXPECT_EQ(1u, m_host.registrations.LiveOfType("_oca._tcp").size());
    EXPECT_TRUE(Logged("Unable to enable control security: no secure listener is advertised"));
    EXPECT_EQ(Hex(VersionResponse(46)), Exchange(plain, VersionRequest(46), VersionResponse(46).size()));
}

// Disabling that cannot be stored is taken back; when taking it back fails
// too, the state says what the networks are, rather than the old state.
TEST_F(SecureOnlyAtStartTest, AnUndoThatFailsLeavesTheStateTheNetworksAreIn)
{
    // Chosen to make the undo fail. The device starts secure but its secure service is not
    // advertised, so enabling control security again is refused, as in the test above.
    m_host.registrations.refusedTypes = {"_ocasec._tcp"};
    MakeNetwork();
    ASSERT_EQ(0, m_network->GetBoundInsecurePort());
    m_ocf.refuseStore = true;
    // The steps are: disabling opens the plain side, storing the new state is refused, the undo
    // tries to enable again, and that is refused as well. The plain side therefore stays open and
    // the state must read false, although the call itself reports a failure.
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, OcaSecurityManager::GetInstance()->DisableControlSecurity());
    Handler().RunWithTimeout(0);
    EXPECT_TRUE(Logged("Unable to undo the control security switch: control security stays disabled"));
    EXPECT_FALSE(OcaSecurityManager::GetInstance()->IsSecureControlData());
    EXPECT_NE(0, m_network->GetBoundInsecurePort());
    EXPECT_EQ(1u, m_host.registrations.LiveOfType("_oca._tcp").size());
    const int plain = Connect();
    ASSERT_GE(plain, 0);
    EXPECT_EQ(Hex(VersionResponse(47)), Exchange(plain, VersionRequest(47), VersionResponse(47).size()));
}

// ---- fast notifications

class FastNotificationTest : public Ocp1NetworkSecureTest
{
protected:
    // An assertion that fails in here ends only SetUp. GoogleTest then skips the test body but
    // still calls TearDown, which is why the members start at -1 and 0.
    void SetUp() override
    {
        Ocp1NetworkSecureTest::SetUp();
        MakeNetwork();
        m_controller = Connect();
        ASSERT_GE(m_controller, 0);
        for (uint16_t session = 2; session < 10; ++session) {
            if (Handler().GetSessionNetwork(session) == kNetworkONo) {
                m_session = session;
            }
        }
    }

    void TearDown() override
    {
        // The messages were taken from the network by Notification, so they go back to it first,
        // while m_network still exists; the base TearDown has to come last.
        for (OcaMessageNotification* notification : m_notifications) {
            m_network->ReturnMessage(notification);
        }
        if (m_udp >= 0) {
            close(m_udp);
        }
        Ocp1NetworkSecureTest::TearDown();
    }

    // A UDP socket of the controller's host; its port.
    uint16_t OpenReceiver()
    {
        // Non-blocking, so that recv cannot hang the test even if poll reported a datagram that is
        // then not delivered.
        m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(m_udp, reinterpret_cast<sockaddr*>(&address), sizeof address));
        socklen_t length = sizeof address;
        // The address was bound with port 0, which makes the kernel choose a free port;
        // getsockname is the way to learn which one.
        getsockname(m_udp, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    Bytes ReceiveDatagram()
    {
        // An empty result stands for nothing within a second. Tests that expect silence use the
        // same call, and each of them waits the full second.
        pollfd entry{m_udp, POLLIN, 0};
        if (poll(&entry, 1, 1000) != 1) {
            return {};
        }
        uint8_t buffer[4096];
        // One call takes one datagram, and bytes beyond the 4096 of the buffer would be cut off,
        // so the size seen here is true only for datagrams up to that length.
        const ssize_t got = recv(m_udp, buffer, sizeof buffer, 0);
        return got > 0 ? Bytes(buffer, buffer + got) : Bytes();
    }

    // A notification whose context blob has that many bytes.
    const OcaMessageNotification* Notification(uint16_t contextLength)
    {
        // RetrieveMessage hands out the general message type, and WriteParameters needs the
        // notification type.
        auto* notification = dynamic_cast<OcaMessageNotification*>(m_network->RetrieveMessage(OcaHeader::OCA_MSG_NTF));
        EXPECT_NE(nullptr, notification);
        const std::vector<uint8_t> context(contextLength, 0xAB);
        notification->WriteParameters(4096, OcaMethodID(1, 1), OcaBlob(contextLength, context.data()),
                                      OcaEventData(OcaEvent(1, OcaEventID(1, 1))), m_network->GetWriter());
        // Remembered here so that TearDown can return it; a test must not return it itself. One
        // notification may be sent several times, as the tests below do.
        m_notifications.push_back(notification);
        return notification;
    }

    int m_controller = -1;
    uint16_t m_session = 0;
    int m_udp = -1;
    std::vector<OcaMessageNotification*> m_notifications;
};

TEST_F(FastNotificationTest, GoesToTheSubscribersOwnAddressOnly)
{
    const uint16_t port = OpenReceiver();
    const OcaMessageNotification* notification = Notification(4);
    // The address names the host that the session's own TCP connection comes from, with a port
    // that differs from that connection's. Only the host has to agree.
    ASSERT_EQ(OCASTATUS_OK, m_network->SendNotifications(OCANOTIFICATIONDELIVERYMODE_FAST, m_session,
                                                         Ocp1NetworkAddress(OcaString("127.0.0.1"), port),
                                                         {notification}));
    const Bytes datagram = ReceiveDatagram();
    // Guards the indexed reads below, as an empty datagram comes back when nothing arrived.
    ASSERT_GE(datagram.size(), 10u);
    EXPECT_EQ(0x3B, datagram[0]);
    EXPECT_EQ(2, datagram[7]) << "a notification PDU";
    const OcaMessageGeneral* general = notification;
    // Equal lengths show that the datagram holds exactly one PDU with this one notification.
    EXPECT_EQ(Ocp1Pdu::GetPduLength(&general, 1, m_network->GetWriter()), datagram.size());

    struct Case
    {
        const char* name;
        OcaNotificationDeliveryMode mode;
        uint16_t session;
        OcaNetworkAddress address;
    };
    // Each entry changes a single thing in the call that was accepted above, so the refusal can be
    // traced to it. The port stays that of the open receiver where there is one, so anything sent
    // to this host by mistake would be received below.
    const Case refused[] = {
        {"another host", OCANOTIFICATIONDELIVERYMODE_FAST, m_session, Ocp1NetworkAddress(OcaString("10.1.2.3"), port)},
        {"a host name", OCANOTIFICATIONDELIVERYMODE_FAST, m_session, Ocp1NetworkAddress(OcaString("localhost"), port)},
        {"not an OCP.1 address", OCANOTIFICATIONDELIVERYMODE_FAST, m_session, OcaNetworkAddress()},
        {"a session without connection", OCANOTIFICATIONDELIVERYMODE_FAST, 999,
         Ocp1NetworkAddress(OcaString("127.0.0.1"), port)},
        {"an unknown mode", static_cast<OcaNotificationDeliveryMode>(3), m_session,
         Ocp1NetworkAddress(OcaString("127.0.0.1"), port)},
    };
    for (const Case& entry : refused) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(OCASTATUS_PARAMETER_ERROR,
                  m_network->SendNotifications(entry.mode, entry.session, entry.address, {notification}));
    }
    EXPECT_TRUE(ReceiveDatagram().empty()) << "nothing was sent for the refused ones";
}

TEST_F(FastNotificationTest, ANotificationLargerThanTheBufferIsSkipped)
{
    const uint16_t port = OpenReceiver();
    const Ocp1NetworkAddress address(OcaString("127.0.0.1"), port);
    // With no context bytes the PDU has its smallest length, and each context byte adds one to it.
    const OcaMessageGeneral* probe = Notification(0);
    const uint64_t base = Ocp1Pdu::GetPduLength(&probe, 1, m_network->GetWriter());
    // The whole PDU one byte beyond the buffer, then exactly filling it.
    const auto tooLarge = static_cast<uint16_t>(kBufferSize - base + 1);
    // The status is OK even though the notification is dropped, so only the silent receiver shows
    // the skip.
    ASSERT_EQ(OCASTATUS_OK, m_network->SendNotifications(OCANOTIFICATIONDELIVERYMODE_FAST, m_session, address,
                                                         {Notification(tooLarge)}));
    EXPECT_TRUE(ReceiveDatagram().empty());
    ASSERT_EQ(OCASTATUS_OK, m_network->SendNotifications(OCANOTIFICATIONDELIVERYMODE_FAST, m_session, address,
                                                         {Notification(static_cast<uint16_t>(tooLarge - 1))}));
    EXPECT_EQ(kBufferSize, ReceiveDatagram().size());
}

TEST_F(FastNotificationTest, ReliableNotificationsTravelOnTheConnection)
{
    const OcaMessageNotification* notification = Notification(2);
    // The address is left empty because reliable delivery goes by the session alone. Listing the
    // same notification twice is enough to see how several are packed.
    ASSERT_EQ(OCASTATUS_OK, m_network->SendNotifications(OCANOTIFICATIONDELIVERYMODE_RELIABLE, m_session,
                                                         OcaNetworkAddress(), {notification, notification}));
    const OcaMessageGeneral* both[] = {notification, notification};
    // The expected length is that of one PDU with two messages, which is shorter than two PDUs
    // with one each.
    const Bytes received = Receive(m_controller, Ocp1Pdu::GetPduLength(both, 2, m_network->GetWriter()));
    ASSERT_GE(received.size(), 10u);
    EXPECT_EQ(2, received[7]);
    EXPECT_EQ(2, received[9]) << "both in one PDU";
    // An unknown session is a device error here, while fast delivery answers the same case with a
    // parameter error.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, m_network->SendNotifications(OCANOTIFICATIONDELIVERYMODE_RELIABLE, 999,
                                                                   OcaNetworkAddress(), {notification}));
}

// ---- device reset

TEST(Ocp1DeviceResetDatagram, ReaderJudgesLengthSentinelAndKey)
{
    Ocp1DeviceResetKey key;
    for (uint32_t index = 0; index < kOcp1DeviceResetKeyLength; ++index) {
        // The bytes run from 1 to 16 and all differ, so a key read from a shifted position or in
        // another order would not compare equal.
        key.GetData()[index] = static_cast<uint8_t>(index + 1);
    }
    uint8_t right[kOcp1DeviceResetDatagramSize];
    WriteOcp1DeviceResetDatagram(key, right);
    EXPECT_EQ("4F 43 41 52 53 54 30 31", Hex(Bytes(right, right + 8))) << "OCARST01";
    uint8_t wrongSentinel[kOcp1DeviceResetDatagramSize];
    WriteOcp1DeviceResetDatagram(key, wrongSentinel);
    // Flips one bit of the fourth sentinel byte, 0x52 to 0x53, and leaves the length and the key
    // right, so the sentinel alone decides.
    wrongSentinel[3] ^= 0x01;

    struct Case
    {
        const char* name;
        const uint8_t* data;
        // Signed, because the result of a failed receive, -1, is passed on as it is and must count
        // as a wrong length.
        int32_t length;
        Ocp1DeviceResetReadResult result;
    };
    // The full size is 8 sentinel bytes plus 16 key bytes, 24 in all. Missing data is reported as
    // a wrong length even when the length given is 24.
    const Case cases[] = {
        {"right", right, 24, Ocp1DeviceResetReadResult::kRequest},
        {"one byte short", right, 23, Ocp1DeviceResetReadResult::kWrongLength},
        {"empty", right, 0, Ocp1DeviceResetReadResult::kWrongLength},
        {"receive failure", right, -1, Ocp1DeviceResetReadResult::kWrongLength},
        {"no data", nullptr, 24, Ocp1DeviceResetReadResult::kWrongLength},
        {"other sentinel", wrongSentinel, 24, Ocp1DeviceResetReadResult::kWrongSentinel},
    };
    Ocp1Reader reader;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        Ocp1DeviceResetKey read;
        EXPECT_EQ(entry.result, ReadOcp1DeviceResetDatagram(reader, entry.data, entry.length, read));
        // The key is compared for a request only; for the other results nothing is promised about
        // what it holds.
        if (entry.result == Ocp1DeviceResetReadResult::kRequest) {
            EXPECT_EQ(key, read);
        }
    }
}

// A test picks a port with FreeUdpPort, arms the reset with SetResetKey, sends with SendTo and
// lets RebootsAfter run the device. Without a SetResetKey call the network has no key to match.
class DeviceResetTest : public Ocp1NetworkSecureTest
{
protected:
    void SetUp() override
    {
        Ocp1NetworkSecureTest::SetUp();
        MakeNetwork();
        for (uint32_t index = 0; index < kOcp1DeviceResetKeyLength; ++index) {
            // Gives the bytes 0xA0 to 0xAF, again all different.
            m_key.GetData()[index] = static_cast<uint8_t>(0xA0 + index);
        }
        m_sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_sender, 0);
    }
    void TearDown() override
    {
        if (m_sender >= 0) {
            close(m_sender);
        }
        Ocp1NetworkSecureTest::TearDown();
    }

    static uint16_t FreeUdpPort()
    {
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        // Closed before returning, because SetResetKey has to bind the same port itself. Passing
        // port 0 to the bind above is what made the kernel pick a free one.
        close(probe);
        return ntohs(address.sin_port);
    }

    void SendTo(uint16_t port, const Bytes& datagram)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // An assertion ends only this method, not the test that called it; the method returns void
        // because GoogleTest requires that for ASSERT macros.
        ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
                  sendto(m_sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                         sizeof address));
    }

    Bytes Datagram(const Ocp1DeviceResetKey& key, size_t length = kOcp1DeviceResetDatagramSize)
    {
        uint8_t bytes[kOcp1DeviceResetDatagramSize];
        WriteOcp1DeviceResetDatagram(key, bytes);
        Bytes datagram(bytes, bytes + sizeof bytes);
        // Cuts or extends the correct 24 bytes: 23 loses the last key byte, and 30 appends six
        // bytes of 0x55.
        datagram.resize(length, 0x55);
        return datagram;
    }

    // Passes until the text is logged; the reboots counted meanwhile.
    int RebootsAfter(const std::string& text)
    {
        // Also stops on a reboot, so an unwanted one is seen without the full wait. The result is
        // not passed on: callers that need the text itself must check Logged afterwards.
        PassUntil([&] { return Logged(text) || m_restart.reboots > 0; }, 3000);
        // The text can be logged before the handler acts on the request, so a few more passes give
        // a reboot time to be counted.
        for (int pass = 0; pass < 3; ++pass) {
            Handler().RunWithTimeout(5);
        }
        // The total since the start of the test, not the number for this call.
        return m_restart.reboots;
    }

    Ocp1DeviceResetKey m_key;
    int m_sender = -1;
};

TEST_F(DeviceResetTest, OnlyTheRightKeyResetsTheDevice)
{
    const uint16_t port = FreeUdpPort();
    // Before a key was set nothing arrives on that port at all; the UDP
    // socket sits on a port of its own.
    EXPECT_NE(port, m_network->GetUdpPort());
    ASSERT_EQ(OCASTATUS_OK, m_network->SetResetKey(m_key, Ocp1NetworkAddress(OcaString(""), port)));
    // The UDP socket has moved to the requested port, and datagrams for the reset must now go
    // there.
    EXPECT_EQ(port, m_network->GetUdpPort());

    Ocp1DeviceResetKey wrong = m_key;
    // Changes only the top bit of the last byte, 0xAF to 0x2F, so the comparison has to reach the
    // end of the key to refuse it.
    wrong.GetData()[15] ^= 0x80;
    Bytes otherSentinel = Datagram(m_key);
    otherSentinel[0] = 0;
    struct Case
    {
        const char* name;
        Bytes datagram;
        const char* logged;
    };
    // The three texts differ, so every case waits for its own refusal and not for one logged
    // before.
    const Case refused[] = {
        {"wrong key", Datagram(wrong), "Reset key did not match set key"},
        {"23 bytes", Datagram(m_key, 23), "Invalid length (23) message received on DeviceReset socket"},
        {"other sentinel", otherSentinel, "Incorrect sentinel received"},
    };
    for (const Case& entry : refused) {
        SCOPED_TRACE(entry.name);
        SendTo(port, entry.datagram);
        // As the count is a total, 0 in each round also rules out a late reboot from the round
        // before.
        EXPECT_EQ(0, RebootsAfter(entry.logged));
        EXPECT_TRUE(Logged(entry.logged));
    }
    // A longer datagram is judged by its first 24 bytes.
    SendTo(port, Datagram(m_key, 30));
    EXPECT_EQ(1, RebootsAfter("Received DeviceReset message"));
    EXPECT_FALSE(m_network->HasReceivedDeviceResetRequest()) << "the handler took the request";
}

TEST_F(DeviceResetTest, RequestIsAnsweredOnceThenForgotten)
{
    const uint16_t port = FreeUdpPort();
    ASSERT_EQ(OCASTATUS_OK, m_network->SetResetKey(m_key, Ocp1NetworkAddress(OcaString(""), port)));
    SendTo(port, Datagram(m_key));
    // Read by the network alone, without the handler taking the flag.
    OcfSelectableSet read;
    OcfSelectableSet write;
    OcfSelectableSet except;
    // Up to 50 rounds of at most 100 each bound the wait at 5000, in case the datagram never
    // arrives.
    for (int attempt = 0; attempt < 50 && !Logged("Received DeviceReset message"); ++attempt) {
        // Select leaves only the ready entries in the set, so it has to be emptied and filled
        // again for each round.
        read.Clear();
        m_network->AddSelectables(read, write, except);
        OcfSelectableSet::Select(&read, nullptr, nullptr, 100, false);
        m_network->HandleSelectables(read, write, except);
    }
    // Asking also clears the flag: the first call gives true and the second false. An extra query
    // elsewhere would therefore swallow the request before the handler sees it.
    EXPECT_TRUE(m_network->HasReceivedDeviceResetRequest());
    EXPECT_FALSE(m_network->HasReceivedDeviceResetRequest());
    // The network only reports the request; the reboot is up to the handler, which has made no
    // pass since the datagram was sent.
    EXPECT_EQ(0, m_restart.reboots);
}

TEST_F(DeviceResetTest, ControllerArmsTheResetThroughTheDeviceManager)
{
    const int controller = Connect();
    ASSERT_GE(controller, 0);
    const uint16_t port = FreeUdpPort();
    // SetResetKey (3.14): the 16 key bytes, then the address blob (host "", port).
    Bytes parameters{0x02};
    parameters.insert(parameters.end(), m_key.GetData(), m_key.GetData() + kOcp1DeviceResetKeyLength);
    // The blob's length: two bytes for the length of the host name, which is 0, and two for the
    // port, 4 in all. With the count byte and the key the parameters come to 1 + 16 + 2 + 4 = 23
    // bytes.
    AppendU16(parameters, 4);
    AppendU16(parameters, 0);
    AppendU16(parameters, port);
    const Bytes expected = Response(51, 0);
    EXPECT_EQ(Hex(expected),
              Exchange(controller, Request(51, OcaDeviceManager::OBJECT_NUMBER, 3, 14, parameters), expected.size()));
    // The new port is in use by the time the answer has arrived, so the datagram can be sent
    // straight away.
    EXPECT_EQ(port, m_network->GetUdpPort());
    SendTo(port, Datagram(m_key));
    EXPECT_EQ(1, RebootsAfter("Received DeviceReset message"));

    // An address blob that is no OCP.1 address is refused with 6.
    Bytes bad{0x02};
    bad.insert(bad.end(), m_key.GetData(), m_key.GetData() + kOcp1DeviceResetKeyLength);
    // A blob of a single byte cannot hold even the host length and the port, which take four.
    AppendU16(bad, 1);
    bad.push_back(0x07);
    const Bytes refused = Response(52, 6);
    EXPECT_EQ(Hex(refused),
              Exchange(controller, Request(52, OcaDeviceManager::OBJECT_NUMBER, 3, 14, bad), refused.size()));
}

TEST_F(DeviceResetTest, KeyWithoutKeySetResetsNothing)
{
    // The UDP socket from start-up hears the datagram; no key has been set,
    // so even sixteen zero bytes do not match.
    SendTo(m_network->GetUdpPort(), Datagram(Ocp1DeviceResetKey()));
    // Length and sentinel are right, so the datagram gets as far as the key comparison, and the
    // logged text proves that it was refused there.
    EXPECT_EQ(0, RebootsAfter("Reset key did not match set key"));
    EXPECT_TRUE(Logged("Reset key did not match set key"));
}

TEST_F(DeviceResetTest, AddressesThatCannotBeUsedAreRefused)
{
    const uint16_t port = FreeUdpPort();
    // Arms a working key and port first, so that the refusals below have something they could
    // damage.
    ASSERT_EQ(OCASTATUS_OK, m_network->SetResetKey(m_key, Ocp1NetworkAddress(OcaString(""), port)));
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, m_network->SetResetKey(m_key, OcaNetworkAddress()))
        << "not an OCP.1 address";
    // Port 0 is refused because the kernel would pick a port that no sender knows.
    EXPECT_EQ(OCASTATUS_PARAMETER_OUT_OF_RANGE,
              m_network->SetResetKey(m_key, Ocp1NetworkAddress(OcaString(""), 0)));
    EXPECT_TRUE(Logged("Specific port should be given"));
    // A port another socket holds: refused, the old socket stays.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Bound to all interfaces on a port the kernel picks, and kept open during the next call so
    // that the network's own bind must collide with it.
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR,
              m_network->SetResetKey(m_key, Ocp1NetworkAddress(OcaString(""), ntohs(address.sin_port))));
    close(holder);
    EXPECT_EQ(port, m_network->GetUdpPort()) << "bound before the old one was closed";
    // The first key and port still work after three refusals, so a refused call changes neither.
    SendTo(port, Datagram(m_key));
    EXPECT_EQ(1, RebootsAfter("Received DeviceReset message"));
}

TEST_F(DeviceResetTest, UnicastHostIsNoGroupButThePortStillWorks)
{
    const uint16_t port = FreeUdpPort();
    // A loopback host is outside the multicast range, so joining it as a group fails. That is only
    // logged: the status stays OK and the socket is bound to the port.
    ASSERT_EQ(OCASTATUS_OK, m_network->SetResetKey(m_key, Ocp1NetworkAddress(OcaString("127.0.0.1"), port)));
    EXPECT_TRUE(Logged("Unable to join multicast group 127.0.0.1, will accept unicast message on port " +
                       std::to_string(port)));
    SendTo(port, Datagram(m_key));
    EXPECT_EQ(1, RebootsAfter("Received DeviceReset message"));
}

}  // namespace
}  // namespace ocp1_network_test
