// Plain TCP and UDP sockets on loopback: creation and options, the exchange
// of bytes, accept and reject, the warnings of a closed socket, names that do
// not resolve, multicast membership and sends that never block or signal.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Socket.h"
#include "OcfHostInterface.h"
#include "ocp1_socket_support.h"

namespace linux_ocp1_socket_test {

namespace {

// Drives LinuxOcp1Socket against real kernel sockets on loopback and checks its return values, its
// log lines and what the kernel reports through the descriptor. The fixture starts the
// OcfHostInterface singleton with a fake factory before each test, so warnings and errors land in
// a log that Logged can search. Listeners and receivers bind to port 0 and read the chosen port
// back with GetPort, which avoids fixed port numbers. Both ends of a connection run in one thread,
// so receives that expect data first wait in Readable with a time limit. The getsockopt helper
// gives -1 when the query itself fails.
int IntegerOption(int descriptor, int level, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(descriptor, level, option, &value, &length) != 0) {
        return -1;
    }
    return value;
}

// A failed fcntl returns -1, which has the FD_CLOEXEC bit set too, so the sign is tested first;
// otherwise a bad descriptor would count as close-on-exec.
bool CloseOnExec(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// Gives true for waiting data, a pending connection on a listener, the end of the stream and also
// an error, since poll reports errors and hang-ups without being asked. A timeout (0) and a failed
// poll (-1) both give false.
bool Readable(int descriptor, int timeoutMs)
{
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1;
}

class LinuxOcp1SocketTest : public ::testing::Test
{
protected:
    // The ASSERT keeps the test body from running on a host interface that did not start; TearDown
    // still runs in that case.
    void SetUp() override { ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0)); }
    // Runs before the fixture's members are destroyed, so the singleton is shut down while the
    // factory it was given still exists. Freeing the instance lets the next test start with a
    // fresh one.
    void TearDown() override
    {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    bool Logged(const std::string& text) const { return ocp1_test::Logged(m_factory, text); }

    // A listener on a free port and a client connected to it, accepted into server.
    void Connect(LinuxOcp1Socket& listener, LinuxOcp1Socket& client, LinuxOcp1Socket& server)
    {
        // The order matters: the port is known only after Bind, and the client can connect only
        // after Listen. Connect returns before Accept is called because the kernel completes the
        // handshake for connections in the backlog, so one thread can play both sides.
        ASSERT_TRUE(listener.Open());
        ASSERT_TRUE(listener.Bind(0));
        ASSERT_TRUE(listener.Listen(4));
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(client.Connect("127.0.0.1", listener.GetPort()));
        ASSERT_TRUE(listener.Accept(server));
    }

    fake_ocf::Factory m_factory;
};

TEST_F(LinuxOcp1SocketTest, NewSocketIsTcpOverIpv4WithTheListenerOptions)
{
    LinuxOcp1Socket socket;
    // Before Open, -1 and 0 stand for no descriptor and no port.
    EXPECT_EQ(-1, socket.GetDescriptor());
    EXPECT_EQ(0, socket.GetPort());
    ASSERT_TRUE(socket.Open());
    const int descriptor = socket.GetDescriptor();
    EXPECT_EQ(SOCK_STREAM, IntegerOption(descriptor, SOL_SOCKET, SO_TYPE));
    EXPECT_EQ(AF_INET, IntegerOption(descriptor, SOL_SOCKET, SO_DOMAIN));
    // Address reuse is on while port sharing is off, so a second listener on the same port is
    // still refused; the port-sharing test below relies on this pair.
    EXPECT_EQ(1, IntegerOption(descriptor, SOL_SOCKET, SO_REUSEADDR));
    EXPECT_EQ(0, IntegerOption(descriptor, SOL_SOCKET, SO_REUSEPORT));
    EXPECT_NE(0, IntegerOption(descriptor, IPPROTO_TCP, TCP_NODELAY));
    EXPECT_TRUE(CloseOnExec(descriptor));
    // Linux poll marks a TCP socket that was never connected as hung up, and that state must not
    // be taken for waiting data.
    EXPECT_FALSE(socket.ReceiveDataPending());
}

TEST_F(LinuxOcp1SocketTest, TransportChosenBeforeOpenMakesAUdpSocketWithMulticastTtl32)
{
    LinuxOcp1Socket socket;
    // The kernel fixes the type of a socket when it is created, so the choice has to come before
    // Open.
    ASSERT_TRUE(socket.SetTransportProtocolType(kSocketTransportProtocolUDP));
    ASSERT_TRUE(socket.Open());
    EXPECT_EQ(SOCK_DGRAM, IntegerOption(socket.GetDescriptor(), SOL_SOCKET, SO_TYPE));
    // Linux starts with a multicast TTL of 1, which keeps datagrams on the local network; reading
    // 32 back shows that Open changed it.
    EXPECT_EQ(32, IntegerOption(socket.GetDescriptor(), IPPROTO_IP, IP_MULTICAST_TTL));

    // Once open, both setters must refuse and warn. The last check asks the kernel for the type
    // again, to show that the refused calls left the datagram socket as it was.
    EXPECT_FALSE(socket.SetTransportProtocolType(kSocketTransportProtocolTCP));
    EXPECT_TRUE(Logged("Trying to set the transport protocol type on an open socket"));
    EXPECT_FALSE(socket.SetNetworkProtocolType(kSocketNetworkProtocolIPv6));
    EXPECT_TRUE(Logged("Trying to set the network protocol type on an open socket"));
    EXPECT_EQ(SOCK_DGRAM, IntegerOption(socket.GetDescriptor(), SOL_SOCKET, SO_TYPE));
}

TEST_F(LinuxOcp1SocketTest, OpenOnAnOpenSocketFails)
{
    LinuxOcp1Socket socket;
    ASSERT_TRUE(socket.Open());
    const int descriptor = socket.GetDescriptor();
    // A second Open must not replace the descriptor, or the first one would be lost without being
    // closed; the comparison at the end covers that.
    EXPECT_FALSE(socket.Open());
    EXPECT_TRUE(Logged("Error:Network/LinuxOcp1Socket"));
    EXPECT_TRUE(Logged("Socket is already open"));
    EXPECT_EQ(descriptor, socket.GetDescriptor());
}

TEST_F(LinuxOcp1SocketTest, FailureToCreateTheDescriptorIsReported)
{
    // A stream socket of a protocol the system does not have cannot be made.
    LinuxOcp1Socket socket;
    // The cast puts a protocol number where the enum would normally name TCP or UDP. The setter
    // accepts it unchecked, so the failure first shows in Open, with EPROTONOSUPPORT as the logged
    // code.
    ASSERT_TRUE(socket.SetTransportProtocolType(static_cast<SocketTransportProtocolType>(IPPROTO_RAW)));
    EXPECT_FALSE(socket.Open());
    EXPECT_EQ(-1, socket.GetDescriptor());
    EXPECT_TRUE(Logged("Create socket failed, errorcode=" + std::to_string(EPROTONOSUPPORT)));
    // After a failed Open the object acts like one that was never opened: Bind stops at its own
    // check and warns.
    EXPECT_FALSE(socket.Bind(0));
    EXPECT_TRUE(Logged("Trying to bind an invalid socket"));
}

TEST_F(LinuxOcp1SocketTest, TcpPeersExchangeBytesAndCloseForgetsThePeer)
{
    LinuxOcp1Socket listener;
    LinuxOcp1Socket client;
    LinuxOcp1Socket server;
    Connect(listener, client, server);
    // On Linux an accepted descriptor does not inherit close-on-exec from its listener, so Accept
    // has to see to it separately.
    EXPECT_TRUE(CloseOnExec(server.GetDescriptor()));
    EXPECT_NE(0, IntegerOption(server.GetDescriptor(), IPPROTO_TCP, TCP_NODELAY));
    EXPECT_EQ("127.0.0.1", server.GetRemoteAddress());
    // Each side's remote port is the other side's local port. The client never called Bind, so its
    // own port was picked by the kernel during Connect.
    EXPECT_EQ(client.GetPort(), server.GetRemotePort());
    EXPECT_EQ("127.0.0.1", client.GetRemoteAddress());
    EXPECT_EQ(listener.GetPort(), client.GetRemotePort());

    EXPECT_EQ(5, client.Send("hello", 5));
    // The wait is limited to two seconds, so bytes that never arrive fail the test instead of
    // stalling it in Receive.
    ASSERT_TRUE(Readable(server.GetDescriptor(), 2000));
    char buffer[16];
    EXPECT_EQ(5, server.Receive(buffer, sizeof buffer));
    // Only five bytes were sent, without a terminating zero, so the string has to be built with an
    // explicit length.
    EXPECT_EQ("hello", std::string(buffer, 5));
    EXPECT_EQ(3, server.Send("hi!", 3));
    ASSERT_TRUE(Readable(client.GetDescriptor(), 2000));
    EXPECT_EQ(3, client.Receive(buffer, sizeof buffer));

    // The shutdown reaches the server as the end of the stream. Poll reports that as readable
    // although no bytes are left, and Receive returns 0 rather than -1.
    EXPECT_TRUE(client.Shutdown());
    ASSERT_TRUE(Readable(server.GetDescriptor(), 2000));
    EXPECT_EQ(0, server.Receive(buffer, sizeof buffer));
    // Close resets the descriptor to -1 and clears the remote address and port, so a reused object
    // cannot show its former peer. A second Close finds nothing to close, warns and returns false.
    EXPECT_TRUE(server.Close());
    EXPECT_EQ(-1, server.GetDescriptor());
    EXPECT_EQ("", server.GetRemoteAddress());
    EXPECT_EQ(0, server.GetRemotePort());
    EXPECT_FALSE(server.Close());
    EXPECT_TRUE(Logged("Trying to have an invalid socket close"));
}

TEST_F(LinuxOcp1SocketTest, OperationsOnAClosedSocketWarnAndFail)
{
    LinuxOcp1Socket socket;
    LinuxOcp1Socket other;
    char buffer[4];
    std::string host;
    uint16_t port = 0;
    // Pairs each expected warning with an operation reduced to a bool, where true means success;
    // calls that return a byte count are therefore compared with -1. The lambdas capture the
    // locals above by reference, so those have to be declared before the table.
    const std::vector<std::pair<std::string, std::function<bool()>>> cases = {
        {"Trying to bind an invalid socket", [&] { return socket.Bind(0); }},
        {"Trying to let invalid socket listen", [&] { return socket.Listen(1); }},
        {"Trying to have an invalid socket accept a connection", [&] { return socket.Accept(other); }},
        {"Trying to have an invalid socket accept a connection", [&] { return socket.AcceptSecure(other); }},
        {"Trying to have an invalid socket reject a connection", [&] { return socket.Reject(); }},
        {"Trying to have an invalid socket connect", [&] { return socket.Connect("127.0.0.1", 1); }},
        {"Trying to have an invalid socket send", [&] { return socket.Send("x", 1) != -1; }},
        {"Trying to have an invalid socket send to", [&] { return socket.SendTo("x", 1, "127.0.0.1", 1) != -1; }},
        {"Trying to have an invalid socket receive", [&] { return socket.Receive(buffer, 4) != -1; }},
        {"Trying to have an invalid socket receive from",
         [&] { return socket.ReceiveFrom(buffer, 4, host, port) != -1; }},
        {"Trying to have an invalid socket perform a multicast group action",
         [&] { return socket.JoinMulticastGroup("239.1.2.3"); }},
        {"Trying to have an invalid socket perform a multicast group action",
         [&] { return socket.LeaveMulticastGroup("239.1.2.3"); }},
        {"Trying to have an invalid socket shutdown", [&] { return socket.Shutdown(); }},
        {"Trying to have an invalid socket close", [&] { return socket.Close(); }},
    };
    for (const auto& [warning, operation] : cases) {
        // The line count is taken before each operation to show that it logs exactly one line:
        // with 3 lines before, there must be 4 after.
        const size_t before = m_factory.lastLogger->sink.Lines().size();
        EXPECT_FALSE(operation()) << warning;
        const std::vector<std::string> lines = m_factory.lastLogger->sink.Lines();
        // An ASSERT rather than an EXPECT, because lines.back() below needs at least one line, and
        // before + 1 guarantees it.
        ASSERT_EQ(before + 1, lines.size()) << warning;
        EXPECT_NE(std::string::npos, lines.back().find("Warning:")) << lines.back();
        EXPECT_NE(std::string::npos, lines.back().find(warning)) << lines.back();
    }
}

// Accepting needs an object this socket can fill; any other is refused
// before the pending connection is taken, which then waits for the next try.
class ForeignSocket : public IOcp1Socket
{
public:
    // The overrides exist to satisfy the interface. They fail or report nothing and hold no
    // descriptor, so an accept has nowhere to put a connection in this class.
    int32_t GetDescriptor() const override { return -1; }
    bool ReceiveDataPending() const override { return false; }
    bool Open() override { return false; }
    bool Bind(uint16_t) override { return false; }
    bool Listen(uint8_t) override { return false; }
    uint16_t GetPort() const override { return 0; }
    bool Accept(IOcp1Socket&) override { return false; }
    bool AcceptSecure(IOcp1Socket&) override { return false; }
    bool Reject() override { return false; }
    bool Connect(const std::string&, uint16_t) override { return false; }
    bool ConnectSecure(const std::string&, uint16_t, const std::string&) override { return false; }
    int32_t Send(const void*, int32_t) override { return -1; }
    int32_t SendTo(const void*, int32_t, const std::string&, uint16_t) override { return -1; }
    int32_t Receive(void*, int32_t) override { return -1; }
    int32_t ReceiveFrom(void*, int32_t, std::string&, uint16_t&) override { return -1; }
    bool JoinMulticastGroup(const std::string&) override { return false; }
    bool LeaveMulticastGroup(const std::string&) override { return false; }
    const std::string& GetRemoteAddress() const override { return m_address; }
    uint16_t GetRemotePort() const override { return 0; }
    bool Shutdown() override { return false; }
    bool Close() override { return false; }
    bool SetNetworkProtocolType(SocketNetworkProtocolType) override { return true; }
    bool SetTransportProtocolType(SocketTransportProtocolType) override { return true; }

private:
    // Stays empty. GetRemoteAddress returns a reference, so it needs a string that lives as long
    // as the object.
    std::string m_address;
};

TEST_F(LinuxOcp1SocketTest, AcceptIntoAnotherKindOfSocketIsRefusedAndLeavesTheConnectionPending)
{
    LinuxOcp1Socket listener;
    ASSERT_TRUE(listener.Open());
    ASSERT_TRUE(listener.Bind(0));
    ASSERT_TRUE(listener.Listen(4));
    LinuxOcp1Socket client;
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.GetPort()));
    ForeignSocket foreign;
    // Accept and AcceptSecure are both tried with the wrong kind of object while a single client
    // is waiting.
    EXPECT_FALSE(listener.Accept(foreign));
    EXPECT_TRUE(Logged("Passed socket is not a LinuxOcp1Socket"));
    EXPECT_FALSE(listener.AcceptSecure(foreign));
    LinuxOcp1Socket server;
    // The client connected once, so this accept can find a connection only if neither refusal took
    // it from the queue. Comparing the ports confirms that it is the same client.
    EXPECT_TRUE(listener.Accept(server));
    EXPECT_EQ(client.GetPort(), server.GetRemotePort());
}

TEST_F(LinuxOcp1SocketTest, RejectClosesThePendingConnectionAtOnce)
{
    LinuxOcp1Socket listener;
    ASSERT_TRUE(listener.Open());
    ASSERT_TRUE(listener.Bind(0));
    ASSERT_TRUE(listener.Listen(4));
    LinuxOcp1Socket client;
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.GetPort()));
    // The client's Connect has already succeeded at this point, because the kernel finished the
    // handshake. Rejecting therefore shows on the client as a connection that ends, not as a
    // failed connect.
    EXPECT_TRUE(listener.Reject());
    ASSERT_TRUE(Readable(client.GetDescriptor(), 2000));
    char byte = 0;
    // A result of 0 is an orderly end of stream; a reset would give an error instead.
    EXPECT_EQ(0, client.Receive(&byte, 1));
}

TEST_F(LinuxOcp1SocketTest, ListenersDoNotShareTheirPortButPortSharingSocketsDo)
{
    LinuxOcp1Socket first;
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(first.Bind(0));
    ASSERT_TRUE(first.Listen(4));
    LinuxOcp1Socket second;
    ASSERT_TRUE(second.Open());
    // Linux refuses this bind even though both sockets allow address reuse, because the first one
    // is already listening on the port.
    EXPECT_FALSE(second.Bind(first.GetPort()));
    EXPECT_TRUE(Logged("Socket bind failed, errorcode=" + std::to_string(EADDRINUSE) +
                       ", port=" + std::to_string(first.GetPort())));

    LinuxOcp1Socket shared[2];
    // Both sockets ask for sharing after Open and before either of them binds. Linux lets sockets
    // share a port this way only if the earlier holder asked for it as well.
    for (LinuxOcp1Socket& socket : shared) {
        ASSERT_TRUE(socket.SetTransportProtocolType(kSocketTransportProtocolUDP));
        ASSERT_TRUE(socket.Open());
        ASSERT_TRUE(socket.EnablePortSharing());
    }
    ASSERT_TRUE(shared[0].Bind(0));
    EXPECT_TRUE(shared[1].Bind(shared[0].GetPort()));
}

TEST_F(LinuxOcp1SocketTest, SendReturnsZeroAtOnceWhenThePeerDoesNotRead)
{
    LinuxOcp1Socket listener;
    LinuxOcp1Socket client;
    LinuxOcp1Socket server;
    Connect(listener, client, server);
    // At most 10000 rounds of 65536 bytes give 655,360,000, which fits into the int32_t total.
    const std::string chunk(65536, 'x');
    int32_t total = 0;
    int32_t last = 1;
    // Partial sends are fine, since any count above zero continues the loop. It ends at the first
    // 0, which comes when the buffers of both sides are full because the server never reads;
    // starting last at 1 lets the first round run.
    for (int round = 0; round < 10000 && last != 0; ++round) {
        last = client.Send(chunk.data(), static_cast<int32_t>(chunk.size()));
        ASSERT_GE(last, 0);
        total += last;
    }
    // A last value of 0 shows that the loop stopped on full buffers and did not merely run out of
    // rounds.
    EXPECT_EQ(0, last);
    EXPECT_GT(total, 0);
    // Even a single byte gets 0 and not -1, so a caller can tell a full buffer from a broken
    // connection.
    EXPECT_EQ(0, client.Send("y", 1));
}

TEST_F(LinuxOcp1SocketTest, SendToAResetPeerFailsWithoutSignal)
{
    // The default action of SIGPIPE would end this test program.
    struct sigaction saved{};
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    // The previous action is saved and the default put in place, so a SIGPIPE raised by Send would
    // really end the process instead of being hidden by an inherited ignore.
    ASSERT_EQ(0, sigaction(SIGPIPE, &standard, &saved));
    LinuxOcp1Socket listener;
    LinuxOcp1Socket client;
    LinuxOcp1Socket server;
    Connect(listener, client, server);
    // Lingering switched on with a time of zero makes close send a reset instead of the normal end
    // of stream.
    linger reset{1, 0};
    ASSERT_EQ(0, setsockopt(server.GetDescriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
    ASSERT_TRUE(server.Close());
    // The reset has arrived once the client's socket reports it.
    const bool resetSeen = Readable(client.GetDescriptor(), 10000);
    // The first send reports the reset; the second meets a socket closed
    // for sending, the one that raises SIGPIPE.
    const int32_t first = client.Send("data", 4);
    const int32_t second = client.Send("data", 4);
    // The old action goes back before resetSeen is asserted, since a failed ASSERT returns from
    // the test at once. That is why the wait's result is kept in a variable.
    sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_TRUE(resetSeen);
    // Both sends must give -1, not the 0 that stands for a full buffer.
    EXPECT_EQ(-1, first);
    EXPECT_EQ(-1, second);
    EXPECT_TRUE(Logged("Socket error on send, errorcode="));
}

TEST_F(LinuxOcp1SocketTest, NameThatDoesNotResolveFailsWithoutReachingThisHost)
{
    // A listener on the any-address would receive whatever went there instead.
    LinuxOcp1Socket listener;
    ASSERT_TRUE(listener.Open());
    ASSERT_TRUE(listener.Bind(0));
    ASSERT_TRUE(listener.Listen(4));
    LinuxOcp1Socket client;
    ASSERT_TRUE(client.Open());
    // The top-level name "invalid" is reserved and never resolves in the public DNS. The port is
    // that of a live listener on this host, so falling back to a zero address after the failed
    // lookup would connect and be noticed.
    EXPECT_FALSE(client.Connect("no-such-host.invalid", listener.GetPort()));
    EXPECT_TRUE(Logged("getaddrinfo failed, errorcode="));
    // Nothing is expected here, so a passing run spends the full 100 ms waiting.
    EXPECT_FALSE(Readable(listener.GetDescriptor(), 100));

    LinuxOcp1Socket receiver;
    ASSERT_TRUE(receiver.SetTransportProtocolType(kSocketTransportProtocolUDP));
    ASSERT_TRUE(receiver.Open());
    ASSERT_TRUE(receiver.Bind(0));
    LinuxOcp1Socket sender;
    ASSERT_TRUE(sender.SetTransportProtocolType(kSocketTransportProtocolUDP));
    ASSERT_TRUE(sender.Open());
    // The same check for datagrams: the failed lookup must give -1, and the bound receiver must
    // see nothing arrive.
    EXPECT_EQ(-1, sender.SendTo("lost", 4, "no-such-host.invalid", receiver.GetPort()));
    EXPECT_FALSE(Readable(receiver.GetDescriptor(), 100));
}

TEST_F(LinuxOcp1SocketTest, DatagramsCarryTheirSenderAndAnEmptyHostMeansThisMachine)
{
    LinuxOcp1Socket receiver;
    ASSERT_TRUE(receiver.SetTransportProtocolType(kSocketTransportProtocolUDP));
    ASSERT_TRUE(receiver.Open());
    ASSERT_TRUE(receiver.Bind(0));
    LinuxOcp1Socket sender;
    ASSERT_TRUE(sender.SetTransportProtocolType(kSocketTransportProtocolUDP));
    ASSERT_TRUE(sender.Open());
    // The sender binds explicitly so that GetPort can tell which source port the receiver should
    // see.
    ASSERT_TRUE(sender.Bind(0));

    EXPECT_EQ(4, sender.SendTo("ping", 4, "127.0.0.1", receiver.GetPort()));
    ASSERT_TRUE(Readable(receiver.GetDescriptor(), 2000));
    char buffer[16];
    // The stale host and port show that ReceiveFrom overwrites both output arguments.
    std::string host = "stale";
    uint16_t port = 1;
    EXPECT_EQ(4, receiver.ReceiveFrom(buffer, sizeof buffer, host, port));
    EXPECT_EQ("ping", std::string(buffer, 4));
    EXPECT_EQ("127.0.0.1", host);
    EXPECT_EQ(sender.GetPort(), port);

    // The answer goes to the host and port just received, which shows that they can be passed
    // straight back to SendTo.
    EXPECT_EQ(4, receiver.SendTo("pong", 4, host, port));
    ASSERT_TRUE(Readable(sender.GetDescriptor(), 2000));
    EXPECT_EQ(4, sender.Receive(buffer, sizeof buffer));

    char name[256] = {};
    // A truncated host name may come without a terminating zero. The zeroed buffer and the length
    // reduced by one keep the last byte zero.
    ASSERT_EQ(0, gethostname(name, sizeof name - 1));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* resolved = nullptr;
    // An empty host depends on this machine's own name resolving, so the rest is skipped where it
    // does not. The loopback checks above have already run by then.
    if (getaddrinfo(name, nullptr, &hints, &resolved) != 0) {
        GTEST_SKIP() << "the host name " << name << " does not resolve here";
    }
    freeaddrinfo(resolved);
    EXPECT_EQ(5, sender.SendTo("local", 5, "", receiver.GetPort()));
    ASSERT_TRUE(Readable(receiver.GetDescriptor(), 2000));
    // Only the byte count is checked, because the machine's name may map to an address other than
    // 127.0.0.1.
    EXPECT_EQ(5, receiver.ReceiveFrom(buffer, sizeof buffer, host, port));
}

TEST_F(LinuxOcp1SocketTest, MulticastGroupsAreJoinedAndLeftAndBadGroupsRefused)
{
    LinuxOcp1Socket socket;
    ASSERT_TRUE(socket.SetTransportProtocolType(kSocketTransportProtocolUDP));
    ASSERT_TRUE(socket.Open());
    ASSERT_TRUE(socket.Bind(0));

    EXPECT_FALSE(socket.JoinMulticastGroup("239.1.2"));
    EXPECT_TRUE(Logged("Error parsing multicast IP address, errorcode=0"));
    EXPECT_FALSE(socket.JoinMulticastGroup("10.0.0.1"));
    EXPECT_TRUE(Logged("Socket error when performing multicast group action (join=1), errorcode="));

    // A failed join skips the test instead of failing it, since joining needs a suitable interface
    // on the host.
    if (!socket.JoinMulticastGroup("239.1.2.3")) {
        GTEST_SKIP() << "this host has no interface for multicast";
    }
    // A membership is held once: joining again fails while it lasts, and leaving fails once it is
    // gone. The order of these calls is what makes each result certain.
    EXPECT_FALSE(socket.JoinMulticastGroup("239.1.2.3"));
    EXPECT_TRUE(socket.LeaveMulticastGroup("239.1.2.3"));
    EXPECT_FALSE(socket.LeaveMulticastGroup("239.1.2.3"));
    EXPECT_TRUE(Logged("Socket error when performing multicast group action (join=0), errorcode="));
}

TEST_F(LinuxOcp1SocketTest, SecureConnectIsNotOfferedButTheTcpConnectionStays)
{
    LinuxOcp1Socket listener;
    ASSERT_TRUE(listener.Open());
    ASSERT_TRUE(listener.Bind(0));
    ASSERT_TRUE(listener.Listen(4));
    LinuxOcp1Socket client;
    ASSERT_TRUE(client.Open());
    // The call reports failure although the TCP connection below it was made. The descriptor stays
    // open and the listener can still accept, so closing the socket is left to the caller.
    EXPECT_FALSE(client.ConnectSecure("127.0.0.1", listener.GetPort(), "ignored"));
    EXPECT_TRUE(Logged("SSLConnect not supported on this platform"));
    EXPECT_TRUE(Logged("SSLConnect failed socket="));
    EXPECT_GE(client.GetDescriptor(), 0);
    LinuxOcp1Socket server;
    EXPECT_TRUE(listener.Accept(server));
}

TEST_F(LinuxOcp1SocketTest, ConnectWithALimitReachesAListenerAndFailsOnAClosedPort)
{
    LinuxOcp1Socket listener;
    ASSERT_TRUE(listener.Open());
    ASSERT_TRUE(listener.Bind(0));
    ASSERT_TRUE(listener.Listen(4));
    LinuxOcp1Socket client;
    // The limit is set before Open here, so it has to survive opening and apply to the later
    // Connect.
    client.SetConnectTimeout(2000);
    ASSERT_TRUE(client.Open());
    EXPECT_TRUE(client.Connect("127.0.0.1", listener.GetPort()));
    // Sending after a connect with a limit shows that the socket is left in a usable state.
    EXPECT_EQ(2, client.Send("ok", 2));

    // The port is read while the listener is open and then freed by Close, which leaves a port
    // where nothing listens. Loopback refuses it at once, so the log must show ECONNREFUSED and
    // not an expired limit.
    const uint16_t port = listener.GetPort();
    listener.Close();
    LinuxOcp1Socket refused;
    refused.SetConnectTimeout(2000);
    ASSERT_TRUE(refused.Open());
    EXPECT_FALSE(refused.Connect("127.0.0.1", port));
    EXPECT_TRUE(Logged("Socket error on connect (hostOrIp 127.0.0.1, port " + std::to_string(port) +
                       "), errorcode=" + std::to_string(ECONNREFUSED)));
}

TEST_F(LinuxOcp1SocketTest, Ipv6PeersExchangeBytesOverLoopback)
{
    LinuxOcp1Socket listener;
    // The address family, like the transport type, has to be chosen before Open, and on both ends.
    ASSERT_TRUE(listener.SetNetworkProtocolType(kSocketNetworkProtocolIPv6));
    ASSERT_TRUE(listener.Open());
    if (!listener.Bind(0)) {
        GTEST_SKIP() << "no IPv6 on this host";
    }
    ASSERT_TRUE(listener.Listen(4));
    LinuxOcp1Socket client;
    ASSERT_TRUE(client.SetNetworkProtocolType(kSocketNetworkProtocolIPv6));
    ASSERT_TRUE(client.Open());
    // A host can let an IPv6 socket bind and still lack the ::1 address, so this step has a skip
    // of its own.
    if (!client.Connect("::1", listener.GetPort())) {
        GTEST_SKIP() << "no IPv6 loopback on this host";
    }
    LinuxOcp1Socket server;
    ASSERT_TRUE(listener.Accept(server));
    EXPECT_EQ("::1", server.GetRemoteAddress());
    EXPECT_EQ(3, server.Send("six", 3));
    ASSERT_TRUE(Readable(client.GetDescriptor(), 2000));
    char buffer[8];
    EXPECT_EQ(3, client.Receive(buffer, sizeof buffer));
}

}  // namespace

}  // namespace linux_ocp1_socket_test
