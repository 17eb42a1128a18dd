// The OCP.1 network object through real loopback sockets: plain controllers
// sending commands and getting answers, sessions coming and going, the
// limit on connections, malformed PDUs and controllers that stop reading,
// start-up and shut-down, and the host interfaces it serves.
#include <fcntl.h>

#include <filesystem>
#include <string>

#include "ocp1_network_fixture.h"

namespace ocp1_network_test {
namespace {

// Compares the three fields that identify an IPv4 endpoint. Port and address stay in network byte
// order on both sides, so no conversion is needed, and the padding in sockaddr_in is left out
// because its content says nothing about the endpoint.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The device's end of a controller's loopback connection: both ends live in
// this process, and it is the socket whose peer is the controller. -1 if none.
int DeviceEndOf(int controller)
{
    // The controller's own view of the connection: local is its address, peer is the device's. The
    // device's socket must show the same pair swapped.
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (getsockname(controller, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return -1;
    }
    // getsockname writes the size it used back into length, so it is set again before it serves as
    // the buffer size of the next call. The loop below does the same for each descriptor.
    length = sizeof peer;
    if (getpeername(controller, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return -1;
    }
    std::error_code error;
    // Each entry name is a descriptor number of this process. With the error code overload, a
    // directory that cannot be opened gives an empty loop instead of an exception, and the
    // function ends at -1.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in theirLocal{};
        sockaddr_in theirPeer{};
        length = sizeof theirLocal;
        // Files, pipes and the descriptor of the directory listing itself fail getsockname and are
        // skipped. The length check drops sockets of other families, whose addresses have another
        // size: an IPv6 address, for example, is longer than sockaddr_in.
        if (fd == controller || getsockname(fd, reinterpret_cast<sockaddr*>(&theirLocal), &length) != 0 ||
            length != sizeof theirLocal) {
            continue;
        }
        length = sizeof theirPeer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirPeer), &length) == 0 &&
            SameAddress(theirLocal, peer) && SameAddress(theirPeer, local)) {
            // The descriptor still belongs to the network that accepted it. The caller may set
            // options on it but must not close it.
            return fd;
        }
    }
    return -1;
}

class Ocp1NetworkTest : public NetworkFixture
{
};

// ---- commands and sessions

TEST_F(Ocp1NetworkTest, PlainControllerGetsAnswersToItsCommands)
{
    MakeNetwork();
    const int controller = Connect();
    ASSERT_GE(controller, 0);
    // The handle ties an answer to its command, so the expected bytes are built from the same
    // handle that is sent. 0xFFFFFFFF is the largest 32-bit value and shows that none of its bits
    // are lost on the way.
    for (uint32_t handle : {1u, 2u, 0xFFFFFFFFu}) {
        const Bytes expected = VersionResponse(handle);
        EXPECT_EQ(Hex(expected), Exchange(controller, VersionRequest(handle), expected.size()));
    }
    // Two PDUs in one segment are both answered, in order.
    Bytes both = VersionRequest(7);
    const Bytes second = VersionRequest(8);
    // Joined into one buffer, the two PDUs go out in one Exchange call. The expected answers are
    // joined in the same order, so a swapped or missing answer breaks the comparison.
    both.insert(both.end(), second.begin(), second.end());
    Bytes expected = VersionResponse(7);
    const Bytes expectedSecond = VersionResponse(8);
    expected.insert(expected.end(), expectedSecond.begin(), expectedSecond.end());
    EXPECT_EQ(Hex(expected), Exchange(controller, both, expected.size()));
}

TEST_F(Ocp1NetworkTest, NetworkObjectAnswersAtItsObjectNumber)
{
    // The commands here are addressed to kNetworkONo, so the network object is both the carrier of
    // the command and its target.
    MakeNetwork();
    const int controller = Connect();
    ASSERT_GE(controller, 0);
    // GetStatus (3.6): Ready.
    const Bytes expected = Response(5, 0, {0x01, 0x01});
    EXPECT_EQ(Hex(expected), Exchange(controller, Request(5, kNetworkONo, 3, 6), expected.size()));
    // GetIDAdvertised (3.2): the node ID blob of the service name.
    const std::string name = "TestDevice";
    // Two lengths are nested here. "TestDevice" has 10 characters, so the inner blob is a 2-byte
    // length plus 10 bytes, 12 in all. The parameters are then the count 1, the 2-byte length 12
    // and those 12 bytes, 15 in all.
    Bytes blob;
    AppendU16(blob, static_cast<uint16_t>(name.size()));
    blob.insert(blob.end(), name.begin(), name.end());
    Bytes parameters{0x01};
    AppendU16(parameters, static_cast<uint16_t>(blob.size()));
    parameters.insert(parameters.end(), blob.begin(), blob.end());
    const Bytes idExpected = Response(6, 0, parameters);
    EXPECT_EQ(Hex(idExpected), Exchange(controller, Request(6, kNetworkONo, 3, 2), idExpected.size()));
}

TEST_F(Ocp1NetworkTest, SessionsComeAndGoWithTheirConnections)
{
    // Connect returns an index into m_controllers, not a descriptor. That is why the tests close
    // m_controllers[first] and not first.
    MakeNetwork();
    const int first = Connect();
    const int second = Connect();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(2u, m_network->GetNumberOfConnections());
    std::string peer;
    std::vector<uint16_t> live;
    // The test does not know which session IDs were given out, so it probes a small range and
    // keeps those the handler assigns to this network. The scan runs upwards, so live[0] is the
    // lower ID; the checks below rely on the first connection having received it.
    for (uint16_t session = 2; session < 10; ++session) {
        if (Handler().GetSessionNetwork(session) == kNetworkONo) {
            live.push_back(session);
            EXPECT_TRUE(m_network->GetSessionPeerHost(session, peer));
            EXPECT_EQ("127.0.0.1", peer);
        }
    }
    ASSERT_EQ(2u, live.size());

    close(m_controllers[first]);
    // Once closed, the descriptor number may be given out again by the kernel. The -1 keeps the
    // old slot from reaching a socket that is no longer this controller's.
    m_controllers[first] = -1;
    ASSERT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() == 1; }));
    // The network's connection count and the handler's session table are separate records. One
    // more pass, without waiting, lets the handler catch up before its table is checked.
    Handler().RunWithTimeout(0);
    EXPECT_EQ(0u, Handler().GetSessionNetwork(live[0])) << "the lost session left the handler's table";
    EXPECT_FALSE(m_network->GetSessionPeerHost(live[0], peer));
    EXPECT_EQ(kNetworkONo, Handler().GetSessionNetwork(live[1]));
    // A session ID that has ended must be turned down by each of the calls that take one: sending
    // reports a device error and disconnecting returns false.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, m_network->SendOcaMessages(live[0], OcaHeader::OCA_MSG_NTF, {}));
    EXPECT_FALSE(m_network->Disconnect(live[0]));
    OcaMessageSessionID pending;
    // Starts as true so that the false expected below can only come from the call.
    bool more = true;
    m_network->GetFirstPendingMessage(pending, more);
    EXPECT_EQ(nullptr, pending.message);
    EXPECT_FALSE(more) << "nothing waits";
    const Bytes expected = VersionResponse(3);
    EXPECT_EQ(Hex(expected), Exchange(second, VersionRequest(3), expected.size()));
}

TEST_F(Ocp1NetworkTest, ConnectionCountIsReportedOnEveryChange)
{
    MakeNetwork();
    const int first = Connect();
    const int second = Connect();
    ASSERT_GE(second, 0);
    // One entry is recorded per change, holding the new count: 1 after the first controller and 2
    // after the second. The close below adds a third entry, 1 again.
    EXPECT_EQ((std::vector<uint16_t>{1, 2}), m_counting->counts);
    close(m_controllers[first]);
    m_controllers[first] = -1;
    ASSERT_TRUE(PassUntil([&] { return m_counting->counts.size() == 3; }));
    EXPECT_EQ(1, m_counting->counts.back());
    // Ended from the device's side (Shutdown): lost on the next pass, not counted.
    ASSERT_EQ(OCASTATUS_OK, m_network->Shutdown());
    ASSERT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() == 0; }));
    EXPECT_EQ(3u, m_counting->counts.size());
}

TEST_F(Ocp1NetworkTest, KeepAliveOfAControllerIsReported)
{
    // The PDU sent below is 12 bytes long. Its size field, 0x0B, counts the 11 bytes after the
    // leading 0x3B, and the last two bytes carry the heartbeat time, 5.
    MakeNetwork();
    const int controller = Connect();
    ASSERT_GE(controller, 0);
    // Heartbeat 5 s.
    Send(controller, {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x04, 0x00, 0x01, 0x00, 0x05});
    std::vector<uint16_t> keepAlives;
    OcfSelectableSet read;
    OcfSelectableSet write;
    OcfSelectableSet except;
    // The loop drives the network's select step itself and asks for the keep-alive sessions
    // straight after it. They are handed over only once, so any other caller in between would take
    // the entry this test waits for. The read and write sets are emptied each round because
    // AddSelectables fills them anew.
    for (int attempt = 0; attempt < 50 && keepAlives.empty(); ++attempt) {
        read.Clear();
        write.Clear();
        m_network->AddSelectables(read, write, except);
        OcfSelectableSet::Select(&read, &write, nullptr, 100, false);
        m_network->HandleSelectables(read, write, except);
        m_network->GetSessionsWithKeepAliveReceived(keepAlives);
    }
    ASSERT_EQ(1u, keepAlives.size());
    EXPECT_EQ(kNetworkONo, Handler().GetSessionNetwork(keepAlives[0]));
    // The vector still holds the session from the loop. That it comes back empty shows two things:
    // the call replaces the content of the vector instead of appending, and the session is not
    // reported again.
    m_network->GetSessionsWithKeepAliveReceived(keepAlives);
    EXPECT_TRUE(keepAlives.empty()) << "handed over once";
}

// The last slots are kept for secure controllers: plain ones get the rest.
TEST_F(Ocp1NetworkTest, NinetyPlainControllersAreServedAndTheNextIsRefused)
{
    // Taken from the class constants, so the test follows along if the maximum or the reserve is
    // changed.
    constexpr uint32_t kPlainSlots = Ocp1Network::kMaxConnections - Ocp1Network::kSecureReserve;
    MakeNetwork();
    for (uint32_t index = 0; index < kPlainSlots; ++index) {
        ASSERT_GE(Connect(), 0) << "controller " << index;
    }
    EXPECT_EQ(kPlainSlots, m_network->GetNumberOfConnections());
    EXPECT_FALSE(Logged("no more socket connections available"));

    // ConnectTo returns a bare descriptor, while ClosedByDevice works with an index. The
    // descriptor is therefore entered in m_controllers by hand and its index taken from the end of
    // the vector. The TCP connect succeeds even for a controller the device turns away, so the
    // refusal only shows as a close afterwards.
    const int refused = ConnectTo(m_network->GetBoundInsecurePort());
    ASSERT_GE(refused, 0) << "the kernel completes the handshake";
    m_controllers.push_back(refused);
    const int refusedIndex = static_cast<int>(m_controllers.size() - 1);
    EXPECT_TRUE(ClosedByDevice(refusedIndex));
    EXPECT_TRUE(Logged("New connection is rejected, since there are no more socket connections available"));
    EXPECT_EQ(kPlainSlots, m_network->GetNumberOfConnections());

    // The first and the last of them are still served.
    for (int controller : {0, static_cast<int>(kPlainSlots) - 1}) {
        const Bytes expected = VersionResponse(11);
        EXPECT_EQ(Hex(expected), Exchange(controller, VersionRequest(11), expected.size()));
    }
    // Once one leaves, a new controller gets in.
    close(m_controllers[0]);
    m_controllers[0] = -1;
    // The slot is free only after the device has noticed the close, which takes passes of its
    // loop. Connecting before that could meet the limit again.
    ASSERT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() < kPlainSlots; }));
    const int late = Connect();
    ASSERT_GE(late, 0);
    const Bytes expected = VersionResponse(12);
    EXPECT_EQ(Hex(expected), Exchange(late, VersionRequest(12), expected.size()));
}

TEST_F(Ocp1NetworkTest, PreallocatedPoolsLimitTheControllers)
{
    // Built by hand because this test needs pool sizes of its own; the other direct Initialize
    // calls in these tests pass 0 for them. The order is Initialize, then adding to the root
    // block, then Startup.
    auto network = std::make_unique<CountingNetwork>(kNetworkONo, true, OcaString("Ocp1Network"),
                                                     Ocp1NetworkNodeID(OcaString("Small")),
                                                     Ocp1Network::SystemInterfaceList(), std::vector<std::string>(),
                                                     OcaString(), 0, 0);
    // Two connections, four commands and notifications made in advance.
    ASSERT_TRUE(network->Initialize(2, 4, 4, kBufferSize));
    ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*network));
    ASSERT_EQ(OCASTATUS_OK, network->Startup());
    // Moving the unique_ptr changes the owner but not the address of the object, so the reference
    // given to the root block stays good.
    m_network = std::move(network);
    const int first = Connect();
    const int second = Connect();
    ASSERT_GE(second, 0);
    const int third = ConnectTo(m_network->GetBoundInsecurePort());
    ASSERT_GE(third, 0);
    m_controllers.push_back(third);
    EXPECT_TRUE(ClosedByDevice(static_cast<int>(m_controllers.size() - 1)));
    EXPECT_TRUE(Logged("New connection is rejected, since there are no more socket connections available"));
    // Both are served, again and again, from the preallocated messages.
    for (uint32_t handle = 1; handle <= 10; ++handle) {
        for (int controller : {first, second}) {
            const Bytes expected = VersionResponse(handle);
            EXPECT_EQ(Hex(expected), Exchange(controller, VersionRequest(handle), expected.size()));
        }
    }
}

// One broken input. The name goes into the trace of a failing check, and the bytes are sent as
// they stand on a fresh connection.
struct MalformedCase
{
    const char* name;
    Bytes bytes;
};

TEST_F(Ocp1NetworkTest, MalformedPdusNeverStopTheDeviceServing)
{
    MakeNetwork();
    const int good = Connect();
    ASSERT_GE(good, 0);
    // The size field counts the bytes after the leading 0x3B, and a bare header makes 9 of them,
    // so a size of 3 cannot even hold the header. In the message cases the outer size is correct,
    // which leaves one wrong field to be found: 0x1A is 26, for a 27-byte PDU. There the message
    // claims either 0 bytes or 0x1000, 4096, where only 17 follow the header.
    const MalformedCase cases[] = {
        {"garbage without sync", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}},
        {"PDU size below the header", {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x01}},
        {"message count 0", {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x01, 0x00, 0x00}},
        {"message type 9", {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x09, 0x00, 0x01, 0, 0, 0, 0}},
        {"message size 0",
         {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 0, 1, 0}},
        {"message size beyond the PDU",
         {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x01, 0x00, 0x01, 0, 0, 0x10, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 0, 1,
          0}},
        {"parameter count beyond the bytes", Request(9, 1, 3, 1, {0x05})},
        {"half a header", {0x3B, 0x00, 0x01, 0x00}},
    };
    uint32_t handle = 100;
    for (const MalformedCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        const int bad = Connect();
        ASSERT_GE(bad, 0);
        Send(bad, entry.bytes);
        // Gives the device several passes to read the bytes and react to them before the
        // connection is closed. Whether it drops the controller by itself is left open; what
        // counts is that the good one is still answered.
        for (int pass = 0; pass < 5; ++pass) {
            Handler().RunWithTimeout(5);
        }
        close(m_controllers[bad]);
        m_controllers[bad] = -1;
        // The handle is raised here and used again in the request below, so the eight cases use
        // 101 to 108. A late answer from an earlier case cannot pass for the current one.
        const Bytes expected = VersionResponse(++handle);
        EXPECT_EQ(Hex(expected), Exchange(good, VersionRequest(handle), expected.size()));
    }
    // Only the good controller may be left. A connection still held for one of the broken inputs
    // would keep the count above 1.
    ASSERT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() == 1; }));
}

TEST_F(Ocp1NetworkTest, ControllerThatStopsReadingIsDroppedWhileOthersAreServed)
{
    MakeNetwork();
    const int reader = Connect();
    ASSERT_GE(reader, 0);
    // A small receive window keeps the device's data in its own queue.
    const int stalled = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ASSERT_EQ(0, setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_network->GetBoundInsecurePort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // Set after connect, so that connect itself can simply wait. In the loop below a full buffer
    // must make send return at once: a blocked send would hold up the passes in which the device
    // is to notice the stall.
    fcntl(stalled, F_SETFL, fcntl(stalled, F_GETFL) | O_NONBLOCK);
    m_controllers.push_back(stalled);
    ASSERT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() == 2; }));
    // Left to itself the kernel sizes the device's send buffer from the 64 KB
    // loopback segment: about 4 MB, which the device fills at the pace of its
    // passes, on a loaded machine only after minutes. A small fixed one makes
    // the drop follow a fixed amount of unread data.
    const int deviceEnd = DeviceEndOf(stalled);
    ASSERT_GE(deviceEnd, 0);
    ASSERT_EQ(0, setsockopt(deviceEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small));

    // Many requests with long answers (GetManagers, 3.19), never a byte read back.
    Bytes burst;
    for (uint32_t index = 0; index < 60; ++index) {
        const Bytes request = Request(index, OcaDeviceManager::OBJECT_NUMBER, 3, 19);
        burst.insert(burst.end(), request.begin(), request.end());
    }
    // send may take only part of the burst. The offset remembers where it stopped and wraps at the
    // end, so the device sees an unbroken stream of whole PDUs. With a burst of 1000 bytes,
    // sending 700 and then 300 leads from offset 0 to 700 and back to 0.
    size_t offset = 0;
    uint32_t handle = 1000;
    bool servedMeanwhile = true;
    const bool dropped = PassUntil(
        [&] {
            // Once the device has closed the connection, a plain send could raise SIGPIPE and end
            // the test process. MSG_NOSIGNAL turns that into an error return, which is ignored
            // here just like a full buffer.
            const ssize_t sent = send(stalled, burst.data() + offset, burst.size() - offset, MSG_NOSIGNAL);
            if (sent > 0) {
                offset = (offset + static_cast<size_t>(sent)) % burst.size();
            }
            // The handle doubles as the pass counter. It starts at 1000, so the reader is asked on
            // the first pass and then on each 500th. After one wrong answer the && skips further
            // exchanges, and the failure is kept until the check below.
            if (handle % 500 == 0) {
                const Bytes expected = VersionResponse(handle);
                servedMeanwhile = servedMeanwhile &&
                                  Hex(expected) == Exchange(reader, VersionRequest(handle), expected.size());
            }
            ++handle;
            return m_network->GetNumberOfConnections() == 1;
        },
        60000);
    EXPECT_TRUE(dropped) << (handle - 1000) << " passes";
    EXPECT_TRUE(servedMeanwhile);
    EXPECT_TRUE(Logged("does not take its data, closing the connection"));
    const Bytes expected = VersionResponse(1);
    EXPECT_EQ(Hex(expected), Exchange(reader, VersionRequest(1), expected.size()));
}

// ---- life cycle

TEST_F(Ocp1NetworkTest, StartupAndShutdownFollowTheStatus)
{
    // With false the network is initialized but not started, so the test sees the stopped state
    // first.
    MakeNetwork(false);
    OcaNetworkStatus status = OCANETWORKSTATUS_UNKNOWN;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetStatus(status));
    EXPECT_EQ(OCANETWORKSTATUS_STOPPED, status);
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->Shutdown()) << "not running";
    ASSERT_EQ(OCASTATUS_OK, m_network->Startup());
    m_network->GetStatus(status);
    EXPECT_EQ(OCANETWORKSTATUS_READY, status);
    EXPECT_NE(0, m_network->GetBoundInsecurePort());
    EXPECT_NE(0, m_network->GetBoundSecurePort());
    EXPECT_NE(0, m_network->GetUdpPort());
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->Startup()) << "already running";

    const int controller = Connect();
    ASSERT_GE(controller, 0);
    // Status, port and registrations change within the Shutdown call itself and are checked at
    // once. The connections end later, in the passes that follow, so the count is waited for with
    // PassUntil.
    ASSERT_EQ(OCASTATUS_OK, m_network->Shutdown());
    m_network->GetStatus(status);
    EXPECT_EQ(OCANETWORKSTATUS_STOPPED, status);
    EXPECT_EQ(0, m_network->GetBoundInsecurePort());
    EXPECT_TRUE(m_host.registrations.Live().empty());
    EXPECT_TRUE(ClosedByDevice(controller));
    EXPECT_TRUE(PassUntil([&] { return m_network->GetNumberOfConnections() == 0; }));

    // Started again, it serves again.
    ASSERT_EQ(OCASTATUS_OK, m_network->Startup());
    const int again = Connect();
    ASSERT_GE(again, 0);
    const Bytes expected = VersionResponse(4);
    EXPECT_EQ(Hex(expected), Exchange(again, VersionRequest(4), expected.size()));
}

TEST_F(Ocp1NetworkTest, ListenerThatCannotOpenFailsStartup)
{
    // Another socket already listens on the port the network is given.
    LinuxOcp1Socket taken;
    ASSERT_TRUE(taken.Open());
    // Port 0 lets the kernel choose a free port, which GetPort then reports to the network below.
    // The socket must stay open until Startup has been tried, or the port would be free again.
    ASSERT_TRUE(taken.Bind(0));
    ASSERT_TRUE(taken.Listen(1));
    m_network = std::make_unique<Ocp1Network>(kNetworkONo, true, OcaString("Ocp1Network"),
                                              Ocp1NetworkNodeID(OcaString("Busy")), Ocp1Network::SystemInterfaceList(),
                                              std::vector<std::string>(), OcaString(), taken.GetPort(), 0);
    ASSERT_TRUE(m_network->Initialize(0, 0, 0, kBufferSize));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->Startup());
    // A failed start must leave nothing half done: the status is still stopped and no service
    // stays registered for a port nobody serves.
    OcaNetworkStatus status = OCANETWORKSTATUS_UNKNOWN;
    m_network->GetStatus(status);
    EXPECT_EQ(OCANETWORKSTATUS_STOPPED, status);
    EXPECT_TRUE(Logged("Unable to listen for controllers on TCP port"));
    EXPECT_TRUE(m_host.registrations.Live().empty());
}

TEST_F(Ocp1NetworkTest, TeardownOfARunningNetworkIsRefused)
{
    MakeNetwork();
    // The refusal is seen in the log and in what stays as it was: the status is still ready and a
    // controller can still connect. A running network has to be shut down before it can be torn
    // down.
    m_network->Teardown();
    EXPECT_TRUE(Logged("Invalid network state 1, expected state 3"));
    OcaNetworkStatus status = OCANETWORKSTATUS_UNKNOWN;
    m_network->GetStatus(status);
    EXPECT_EQ(OCANETWORKSTATUS_READY, status);
    // Nothing was released: controllers are still served.
    const int controller = Connect();
    ASSERT_GE(controller, 0);
    const Bytes expected = VersionResponse(13);
    EXPECT_EQ(Hex(expected), Exchange(controller, VersionRequest(13), expected.size()));
}

// ---- host interfaces

TEST_F(Ocp1NetworkTest, WithoutGivenInterfacesTheHostsAreTaken)
{
    // The host's interfaces must be set before MakeNetwork, because the list is taken over during
    // initialization. No Startup is needed for it.
    SetHostInterfaces({{1, "10.0.0.5", 24, "10.0.0.1", "10.0.0.2", "a.example"},
                         {3, "10.0.1.5", 16, "", "", "local"}});
    MakeNetwork(false);
    const auto& list = m_network->GetOcp1NetworkSystemInterfaceIDs();
    ASSERT_EQ(2u, list.GetCount());
    EXPECT_EQ(1u, list[0].GetInterfaceIndex());
    EXPECT_EQ("10.0.0.5", list[0].GetIPAddress().GetText());
    EXPECT_EQ("a.example", list[0].GetDnsDomainName().GetText());
    EXPECT_EQ(0x10, list[0].GetMacAddress().GetData()[0]);
    EXPECT_EQ(3u, list[1].GetInterfaceIndex());
    EXPECT_EQ(16, list[1].GetSubnetMaskLength());

    OcaNetworkStatistics statistics;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetStatistics(statistics));
    // The result is the sum over both interfaces. Interface 1 adds (1, 10), as the next check
    // shows, so interface 3 adds (3, 30), which makes (4, 40).
    EXPECT_EQ(OcaNetworkStatistics(4, 40), statistics);
    // An interface whose counters cannot be read is left out of the sums.
    m_host.hostNetwork->failingIndex = 3;
    ASSERT_EQ(OCASTATUS_OK, m_network->GetStatistics(statistics));
    EXPECT_EQ(OcaNetworkStatistics(1, 10), statistics);
    EXPECT_TRUE(Logged("Unable to retrieve statistics for interface 3"));
    // Clearing goes on past an interface that fails: the call still returns OK, and the failure of
    // interface 3 appears only in the log.
    EXPECT_EQ(OCASTATUS_OK, m_network->ResetStatistics());
    EXPECT_TRUE(Logged("Unable to clear statistics for interface 3"));
}

TEST_F(Ocp1NetworkTest, WithoutInterfacesThereAreNoStatistics)
{
    MakeNetwork(false);
    // Starts with values other than zero, so that an untouched result can be told from one that
    // was cleared.
    OcaNetworkStatistics statistics(7, 7);
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, m_network->GetStatistics(statistics));
    EXPECT_EQ(OcaNetworkStatistics(7, 7), statistics) << "untouched";
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->ResetStatistics());
}

TEST_F(Ocp1NetworkTest, GivenInterfacesAreRefreshedFromTheHost)
{
    SetHostInterfaces({{2, "192.168.5.9", 24, "192.168.5.1", "192.168.5.1", "site.example"}});
    Ocp1Network::SystemInterfaceList given;
    // Only the index is given. Address and domain are filled in from the host's entry with the
    // same index.
    given.Add(Ocp1NetworkSystemInterfaceID(2));
    MakeNetwork(false, given);
    const auto& list = m_network->GetOcp1NetworkSystemInterfaceIDs();
    ASSERT_EQ(1u, list.GetCount());
    EXPECT_EQ("192.168.5.9", list[0].GetIPAddress().GetText());
    EXPECT_EQ("site.example", list[0].GetDnsDomainName().GetText());
}

TEST_F(Ocp1NetworkTest, GivenInterfaceTheHostDoesNotKnowFailsInitialize)
{
    Ocp1Network::SystemInterfaceList given;
    given.Add(Ocp1NetworkSystemInterfaceID(7));
    m_network = std::make_unique<Ocp1Network>(kNetworkONo, true, OcaString("Ocp1Network"),
                                              Ocp1NetworkNodeID(OcaString("x")), given, std::vector<std::string>(),
                                              OcaString(), 0, 0);
    // Initialize is called directly because its failure is the subject here.
    EXPECT_FALSE(m_network->Initialize(0, 0, 0, kBufferSize));
    EXPECT_TRUE(Logged("Failed to retrieve interface information for index 7"));
    EXPECT_EQ(7u, m_network->GetOcp1NetworkSystemInterfaceIDs()[0].GetInterfaceIndex()) << "the list stays as given";
}

TEST_F(Ocp1NetworkTest, InterfaceChangeMovesTheEntryAndRaisesTheList)
{
    SetHostInterfaces({{1, "10.0.0.5", 24, "", "", "a.example"}, {3, "10.0.1.5", 24, "", "", "b.example"}});
    Ocp1Network::SystemInterfaceList given;
    given.Add(Ocp1NetworkSystemInterfaceID(1));
    given.Add(Ocp1NetworkSystemInterfaceID(3));
    MakeNetwork(true, given);
    // The number of live registrations before any change. It has to be the same after the updates
    // below, whether or not the domain changes.
    const size_t before = m_host.registrations.Live().size();
    m_network->OnInterfaceStatusChanged(9, IPParametersType::DHCP, "1.2.3.4", 8, "", "", "", 0, true);
    ASSERT_EQ(1u, m_network->GetOcp1NetworkSystemInterfaceIDs()[0].GetInterfaceIndex()) << "unknown index: nothing";

    m_network->OnInterfaceStatusChanged(1, IPParametersType::DHCP, "10.0.0.77", 24, "10.0.0.1", "", "a.example",
                                        100, true);
    // The changed entry is taken out and put at the end, so the order goes from 1, 3 to 3, 1. Code
    // that remembers a position in this list must look it up again after a change.
    const auto& list = m_network->GetOcp1NetworkSystemInterfaceIDs();
    ASSERT_EQ(2u, list.GetCount());
    EXPECT_EQ(3u, list[0].GetInterfaceIndex());
    EXPECT_EQ(1u, list[1].GetInterfaceIndex());
    EXPECT_EQ("10.0.0.77", list[1].GetIPAddress().GetText());
    // The status change carries no MAC address among its arguments, so the value has to be brought
    // over from the old entry.
    EXPECT_EQ(0x10, list[1].GetMacAddress().GetData()[0]) << "the MAC address is kept";
    EXPECT_EQ(before, m_host.registrations.Live().size());

    // A new DNS domain re-advertises in it.
    m_network->OnInterfaceStatusChanged(3, IPParametersType::DHCP, "10.0.1.5", 24, "", "", "c.example", 100, true);
    // Interface 3 moves from b.example to c.example. Two registrations in the new domain with an
    // unchanged total mean that the old ones were withdrawn and not just added to.
    int inNewDomain = 0;
    for (const Registration& registration : m_host.registrations.Live()) {
        inNewDomain += registration.domain == "c.example" ? 1 : 0;
    }
    EXPECT_EQ(2, inNewDomain) << "plain and secure";
    EXPECT_EQ(before, m_host.registrations.Live().size());
}

TEST_F(Ocp1NetworkTest, SystemInterfaceSettingsGoToTheHost)
{
    SetHostInterfaces({{1, "10.0.0.5", 24, "", "", ""}, {2, "10.0.2.5", 24, "", "", ""}});
    MakeNetwork(false);
    // The host fails for interface 2 from here on. It matters only at the end of the test, where a
    // valid request for that interface is passed on and refused by the host.
    m_host.hostNetwork->failingIndex = 2;
    OcaNetwork::SystemInterfaces request;
    request.Add(Ocp1NetworkSystemInterfaceID(1, OcaString("10.9.9.9"), 24, OcaString(""), OcaString(""),
                                             OcaString(""), true, 0, OCP1IPPARAMETERSTYPE_STATIC,
                                             OcaBlobFixedLen<6>()));
    // An ID of the base type, not of the OCP.1 type. It stands after a good entry on purpose: code
    // that applied entries while still checking them would already have made a call for interface
    // 1.
    OcaNetworkSystemInterfaceID notOcp1;
    request.Add(notOcp1);
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, m_network->SetSystemInterfacesValue(request));
    EXPECT_TRUE(m_host.hostNetwork->setCalls.empty()) << "a bad element anywhere: nothing is applied";

    // Only the device's own interfaces: another one of the host, loopback
    // included, is never rewritten.
    for (uint32_t foreign : {0u, 3u, 99u}) {
        OcaNetwork::SystemInterfaces other;
        other.Add(Ocp1NetworkSystemInterfaceID(1));
        other.Add(Ocp1NetworkSystemInterfaceID(foreign));
        EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, m_network->SetSystemInterfacesValue(other)) << foreign;
        EXPECT_TRUE(m_host.hostNetwork->setCalls.empty()) << foreign;
    }
    request.Clear();
    request.Add(Ocp1NetworkSystemInterfaceID(1, OcaString("10.9.9.9"), 24, OcaString(""), OcaString(""),
                                             OcaString(""), true, 0, OCP1IPPARAMETERSTYPE_STATIC,
                                             OcaBlobFixedLen<6>()));
    EXPECT_EQ(OCASTATUS_OK, m_network->SetSystemInterfacesValue(request));
    ASSERT_EQ(1u, m_host.hostNetwork->setCalls.size());
    EXPECT_EQ("10.9.9.9", m_host.hostNetwork->setCalls[0].ip);

    // Interface 2 is one of the device's own, so the ownership check passes and the failure comes
    // from the host. Hence PROCESSING_FAILED here and PARAMETER_ERROR above.
    OcaNetwork::SystemInterfaces refused;
    refused.Add(Ocp1NetworkSystemInterfaceID(2));
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, m_network->SetSystemInterfacesValue(refused));
    EXPECT_TRUE(Logged("Failed to set IP Parameters for index 2"));
}

// Applying an entry rewrites its interface and restarts the network: an entry
// the host refuses, wherever it stands in the list, leaves every interface
// as it was.
TEST_F(Ocp1NetworkTest, AListWithAnEntryTheHostRefusesAppliesNone)
{
    SetHostInterfaces({{1, "10.0.0.5", 24, "", "", ""}, {2, "10.0.2.5", 24, "", "", ""}});
    MakeNetwork(false);
    m_host.hostNetwork->refusedAddress = "10.9.9.300";
    // The entries differ only in index and address, so nothing else can decide whether one is
    // refused.
    const auto entry = [](uint32_t index, const char* address) {
        return Ocp1NetworkSystemInterfaceID(index, OcaString(address), 24, OcaString(""), OcaString(""),
                                            OcaString(""), true, 0, OCP1IPPARAMETERSTYPE_STATIC,
                                            OcaBlobFixedLen<6>());
    };
    // applied lists the addresses expected to reach the host, in call order; empty means that none
    // may. A null logged means that no log message is looked for.
    struct Case
    {
        const char* name;
        std::vector<Ocp1NetworkSystemInterfaceID> entries;
        OcaStatus status;
        std::vector<std::string> applied;
        const char* logged;
    };
    // The refused entry is tried in each position. In the third case interface 1 appears twice,
    // first with a good address and then with the refused one, so the verdict must be reached per
    // entry and not per interface.
    const std::vector<Case> cases = {
        {"refused entry last", {entry(1, "10.9.9.9"), entry(2, "10.9.9.300")}, OCASTATUS_PROCESSING_FAILED, {},
         "Failed to set IP Parameters for index 2"},
        {"refused entry first", {entry(2, "10.9.9.300"), entry(1, "10.9.9.9")}, OCASTATUS_PROCESSING_FAILED, {},
         "Failed to set IP Parameters for index 2"},
        {"refused entry between", {entry(1, "10.9.9.9"), entry(1, "10.9.9.300"), entry(2, "10.9.9.8")},
         OCASTATUS_PROCESSING_FAILED, {}, "Failed to set IP Parameters for index 1"},
        {"every entry taken", {entry(1, "10.9.9.9"), entry(2, "10.9.9.8")}, OCASTATUS_OK, {"10.9.9.9", "10.9.9.8"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded calls outlive a case, so they are cleared to keep one case's addresses out
        // of the next one's comparison.
        m_host.hostNetwork->setCalls.clear();
        OcaNetwork::SystemInterfaces request;
        for (const Ocp1NetworkSystemInterfaceID& id : c.entries) {
            request.Add(id);
        }
        EXPECT_EQ(c.status, m_network->SetSystemInterfacesValue(request));
        std::vector<std::string> applied;
        for (const SetCall& call : m_host.hostNetwork->setCalls) {
            applied.push_back(call.ip);
        }
        EXPECT_EQ(c.applied, applied);
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
}

}  // namespace
}  // namespace ocp1_network_test
