// Channels on audio networks of their own: two veth networks in a private
// network namespace carry group memberships, multicast receipt per network,
// the set's multicast sending sockets and send failures.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "hal_interface.h"
#include "netns_fixture.h"
#include "test_voduzo_channel_support.h"
#include "voduzo_channel.h"
#include "voduzo_subscription.h"

namespace voduzo_channel_multicast_test {

namespace {

using named_cases::CaseName;
using named_cases::PrintTo;

using voduzo_channel_test::Bytes;
using voduzo_channel_test::LogCapture;
using voduzo_channel_test::MakeEnv;
using voduzo_channel_test::MeteringMessage;
using voduzo_channel_test::ProcessUntil;
using voduzo_channel_test::Recorder;
using voduzo_channel_test::UdpPeer;

// Releases the channel through the library's own delete call, so a test that leaves early at a
// failed ASSERT still frees it. unique_ptr skips the deleter for a null pointer, so a failed
// voduzo_channel_new never reaches it.
struct ChannelDeleter {
    void operator()(voduzo_channel* channel) const { voduzo_channel_delete(channel); }
};
typedef std::unique_ptr<voduzo_channel, ChannelDeleter> Channel;

// The channels that voduzo_channels_get_channel hands out are used as plain pointers in the tests
// below and must not be wrapped in Channel as well, since this deleter is what ends the set they
// come from.
struct ChannelsDeleter {
    void operator()(voduzo_channels* channels) const { voduzo_channels_delete(channels); }
};
typedef std::unique_ptr<voduzo_channels, ChannelsDeleter> Channels;

struct TableDeleter {
    void operator()(voduzo_client_subscriptions* table) const { voduzo_client_subscriptions_delete(table); }
};
typedef std::unique_ptr<voduzo_client_subscriptions, TableDeleter> Table;

const char kGroup[] = "239.255.77.1";
// Four bytes, while a metering message here is 16 bytes long, so a receiver that gets the marker
// cannot have mistaken a channel message for it.
const Bytes kMarker = {'m', 'a', 'r', 'k'};

// A socket that sends to groups out of one interface, looping its datagrams
// back to this host's members as if they had arrived on that interface.
class GroupSender {
public:
    // IP_MULTICAST_LOOP acts on the sending side on Linux, so it is set here and not on the
    // receivers. If socket() fails, fd_ stays negative and the failure shows up in Send, whose
    // first setsockopt then fails.
    GroupSender()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on));
    }
    ~GroupSender()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would hold the same descriptor, and the second destructor would close a number that
    // may by then belong to another socket.
    GroupSender(const GroupSender&) = delete;
    GroupSender& operator=(const GroupSender&) = delete;

    // Picks the outgoing interface anew for each datagram, so one sender can alternate between vn0
    // and vn1. The interface has to exist: if_nametoindex gives 0 for an unknown name, and index 0
    // selects no particular interface.
    bool Send(const Bytes& bytes, const char* interface, const char* group, uint16_t port) const
    {
        ip_mreqn request = {};
        request.imr_ifindex = static_cast<int>(if_nametoindex(interface));
        if (setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) != 0)
            return false;
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        // inet_addr already returns network byte order, so only the port needs converting.
        to.sin_addr.s_addr = inet_addr(group);
        to.sin_port = htons(port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_ = -1;
};

// Joins by interface index, so the membership lands on the named interface whatever addresses it
// has. The membership belongs to fd and ends when that socket is closed.
bool JoinGroup(int fd, const char* group, const char* interface)
{
    ip_mreqn request = {};
    request.imr_multiaddr.s_addr = inet_addr(group);
    request.imr_ifindex = static_cast<int>(if_nametoindex(interface));
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0;
}

// Two audio networks: vn0 (10.77.0.1/24, peer vp0) and vn1 (10.78.0.1/24, peer vp1).
class ChannelNetworks : public ruvi_test::NetnsTest {
protected:
    // Builds both networks, waits until each near end is running, then copies what the interface
    // records say into the network records. The same index is used in both arrays: 0 is vn0 and 1
    // is vn1, and these are the network numbers that appear in the log lines.
    void SetUp() override
    {
        NetnsTest::SetUp();
        // A fatal failure or skip in the base SetUp returns from that function alone, so it has to
        // be checked here before going on. The derived fixtures repeat the check for the same
        // reason.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddVethNetwork("vn0", "vp0", "10.77.0.1/24", ""));
        ASSERT_TRUE(AddVethNetwork("vn1", "vp1", "10.78.0.1/24", ""));
        const char* names[2] = {"vn0", "vn1"};
        for (uint16_t i = 0; i < 2; ++i) {
            // The kernel marks a veth end running in the background once its peer is up.
            ASSERT_TRUE(ruvi_test::WaitFor([&] {
                // Each poll reads the whole record again, so the index and address copied below
                // come from the same reading that showed the interface up.
                return hal_interface_get_by_name(&interfaces[i], names[i]) == HAL_ERROR_SUCCESS &&
                       interfaces[i].up != 0;
            })) << names[i];
            // These are copies. A test that changes an interface's address later has to write it
            // to the network record too.
            networks.networks[i].interface_index = interfaces[i].index;
            networks.networks[i].address = hal_sockaddr_host_inet(&interfaces[i].address);
            networks.networks[i].link_up = 1;
        }
        networks.count = 2;
    }

    // Lets datagrams sent out of a network's own end arrive at its peer end,
    // whose sender address is then one of this host's.
    ::testing::AssertionResult AcceptOwnTrafficOn(const std::string& peer)
    {
        ::testing::AssertionResult result = ruvi_test::RunProgram({"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=0"});
        // The kernel applies the larger of the "all" value and the interface's own value for
        // rp_filter, so both have to be 0. A failure at any step skips the remaining ones and is
        // the result returned.
        if (result)
            result = ruvi_test::RunProgram({"sysctl", "-q", "-w", "net.ipv4.conf." + peer + ".rp_filter=0"});
        if (result)
            result = ruvi_test::RunProgram({"sysctl", "-q", "-w", "net.ipv4.conf." + peer + ".accept_local=1"});
        return result;
    }

    LogCapture log;
    // Built from log.get(), so log has to stay declared before it: members are initialised in the
    // order of their declaration.
    hal_env env = MakeEnv(log.get(), nullptr);
    // Channels and sets get pointers to interfaces and networks and read them again on an address
    // change. Tests therefore edit these members in place and then call the on_address_change
    // function. Channels held by a derived fixture are destroyed before these base members.
    hal_interface interfaces[2] = {};
    voduzo_networks networks = {};
    Recorder recorder;
};

// ---------------------------------------------------------------------------
// Receiving group traffic.

class MulticastReceiving : public ChannelNetworks {
protected:
    // Leaves a status channel that has joined kGroup on both networks, with its messages going to
    // recorder. The joins have already been logged when a test body starts, so tests that look for
    // later joins must search from a mark.
    void SetUp() override
    {
        ChannelNetworks::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Sockets made here belong to the namespace the test runs in.
        reserve = std::make_unique<UdpPeer>("0.0.0.0");
        sender = std::make_unique<GroupSender>();
        channel.reset(voduzo_channel_new(VODUZO_CHANNEL_TYPE_STATUS, &env, interfaces, &networks));
        ASSERT_NE(channel, nullptr);
        ASSERT_EQ(voduzo_channel_initialise_multicast(channel.get(), reserve->port(), inet_addr(kGroup)),
                  HAL_ERROR_SUCCESS);
        // Installed after initialising, which loses nothing, as the tests send their first
        // datagram after SetUp.
        voduzo_channel_set_message_callback(channel.get(), Recorder::Callback, &recorder);
        port = voduzo_channel_get_port(channel.get());
    }

    std::unique_ptr<UdpPeer> reserve;  // shares its port with the channel; never read
    Channel channel;
    std::unique_ptr<GroupSender> sender;
    uint16_t port = 0;
};

// Datagrams on both networks have the same group and port as destination, so the destination
// cannot tell the networks apart. The test checks that the channel still names the right one and
// recognises a message that arrives a second time by the other network.
TEST_F(MulticastReceiving, JoinsOnEveryNetworkAndNamesTheNetworkByInterface)
{
    EXPECT_TRUE(log.Contains("voduzo_channel_update_socket(status/0): Added multicast membership\n")) << log.Text();
    EXPECT_TRUE(log.Contains("voduzo_channel_update_socket(status/1): Added multicast membership\n"));
    EXPECT_TRUE(log.Contains("voduzo_channel_update_socket(status/0): link=up iface=0x0a4d0001 join=0x00000000 \n"));

    // First on network 1, then the same message on network 0: passed on once.
    ASSERT_TRUE(sender->Send(MeteringMessage(11), "vn1", kGroup, port));
    // The number is the total the recorder should hold, not how many more to wait for, so the
    // second wait below asks for 2.
    ProcessUntil(channel.get(), &recorder, 1);
    ASSERT_EQ(recorder.messages.size(), 1u);
    // network_id is the position in the networks array, not the kernel's interface index.
    EXPECT_TRUE(log.Contains("to=239.255.77.1:0 (len=16) network_id=1)\n")) << log.Text();

    ASSERT_TRUE(sender->Send(MeteringMessage(11), "vn0", kGroup, port));
    // Message 12 gives ProcessUntil something to wait for. As it was sent after the repeated 11
    // and is the second message recorded, the repeat was read and discarded.
    ASSERT_TRUE(sender->Send(MeteringMessage(12), "vn0", kGroup, port));
    ProcessUntil(channel.get(), &recorder, 2);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[1], MeteringMessage(12));
    EXPECT_TRUE(log.Contains("network_id=0)\n"));
    EXPECT_TRUE(log.Contains("voduzo_channel_process_message(status): finished (duplicate message)\n"));
}

// Only the record is changed: vn0 itself stays up in the kernel. Whatever stops arriving on it
// does so because the channel gave up its membership.
TEST_F(MulticastReceiving, LinkDownLeavesTheGroupAndLinkUpJoinsAgain)
{
    interfaces[0].up = 0;
    ASSERT_EQ(voduzo_channel_on_address_change(channel.get()), HAL_ERROR_SUCCESS);
    // The address is still known while the link is down, so iface and join are equal here. The
    // link state alone causes the leave.
    EXPECT_TRUE(log.Contains("voduzo_channel_update_socket(status/0): link=down iface=0x0a4d0001 join=0x0a4d0001 \n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("voduzo_channel_update_socket(status/0): dropped multicast membership\n"));

    // No member on network 0 any more: only the message on network 1 arrives.
    ASSERT_TRUE(sender->Send(MeteringMessage(21), "vn0", kGroup, port));
    // Sent second, so that its arrival marks the point by which message 21 would have been
    // recorded if network 0 were still joined.
    ASSERT_TRUE(sender->Send(MeteringMessage(22), "vn1", kGroup, port));
    ProcessUntil(channel.get(), &recorder, 1);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], MeteringMessage(22));

    interfaces[0].up = 1;
    // SetUp already logged the same "Added" line for network 0. Searching from the mark keeps that
    // older line from satisfying the check.
    const size_t mark = log.Mark();
    ASSERT_EQ(voduzo_channel_on_address_change(channel.get()), HAL_ERROR_SUCCESS);
    EXPECT_NE(log.TextSince(mark).find("voduzo_channel_update_socket(status/0): Added multicast membership\n"),
              std::string::npos);
    // Network 1 kept its membership and was not touched.
    EXPECT_EQ(log.TextSince(mark).find("(status/1): Added"), std::string::npos);
    ASSERT_TRUE(sender->Send(MeteringMessage(23), "vn0", kGroup, port));
    ProcessUntil(channel.get(), &recorder, 2);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[1], MeteringMessage(23));
}

// The kernel, the interface record and the network record all get the new address before the
// channel is told of the change, so that it sees one consistent state.
TEST_F(MulticastReceiving, NewInterfaceAddressMovesTheMembership)
{
    ASSERT_TRUE(AddAddress("vn0", "10.77.0.9/24"));
    hal_sockaddr_init(&interfaces[0].address, HAL_AF_INET, "10.77.0.9", 0);
    networks.networks[0].address = inet_addr("10.77.0.9");
    const size_t mark = log.Mark();
    ASSERT_EQ(voduzo_channel_on_address_change(channel.get()), HAL_ERROR_SUCCESS);
    const std::string text = log.TextSince(mark);
    EXPECT_NE(text.find("(status/0): link=up iface=0x0a4d0009 join=0x0a4d0001 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("(status/0): dropped multicast membership\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(status/0): Added multicast membership\n"), std::string::npos) << text;
    // The addresses the channel offers for unicast follow the change as well. Entry 0 belongs to
    // network 0.
    EXPECT_EQ(voduzo_channel_get_unicast_addresses(channel.get())->entries[0].address, inet_addr("10.77.0.9"));

    ASSERT_TRUE(sender->Send(MeteringMessage(31), "vn0", kGroup, port));
    ProcessUntil(channel.get(), &recorder, 1);
    EXPECT_EQ(recorder.messages.size(), 1u);
}

// The fixture's own status channel stays joined on both networks, so the log checks name the
// broadcast channel.
TEST_F(MulticastReceiving, InterfaceWithoutAddressIsNotJoined)
{
    Channel other(voduzo_channel_new(VODUZO_CHANNEL_TYPE_BROADCAST, &env, interfaces, &networks));
    ASSERT_NE(other, nullptr);
    // The link stays up, so the missing address is the only reason for not joining. Initialising
    // still succeeds, and network 0 is joined as usual.
    memset(&interfaces[1].address, 0, sizeof(interfaces[1].address));
    ASSERT_EQ(voduzo_channel_initialise_combo_multicast_recv(other.get(), 0, inet_addr(kGroup), nullptr, nullptr),
              HAL_ERROR_SUCCESS);
    EXPECT_TRUE(log.Contains("voduzo_channel_update_socket(broadcast/0): Added multicast membership\n"));
    EXPECT_TRUE(log.Contains("voduzo_channel_update_socket(broadcast/1): link=up iface=0x00000000 join=0x00000000 \n"));
    EXPECT_FALSE(log.Contains("voduzo_channel_update_socket(broadcast/1): Added"));
}

// A remote channel joins no group, yet its socket can be handed group datagrams because of another
// socket's membership. It has to recognise them by their destination and drop them.
TEST_F(ChannelNetworks, RemoteChannelDropsGroupTraffic)
{
    Channel remote(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &env, interfaces, &networks));
    ASSERT_NE(remote, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_remote(remote.get(), nullptr, nullptr), HAL_ERROR_SUCCESS);
    voduzo_channel_set_message_callback(remote.get(), Recorder::Callback, &recorder);
    const uint16_t port = voduzo_channel_get_port(remote.get());
    // Another socket's membership makes the host take the group on vn0; the
    // channel's socket then sees the group's datagrams for its port as well.
    UdpPeer member{"0.0.0.0"};
    ASSERT_TRUE(JoinGroup(member.fd(), kGroup, "vn0"));
    GroupSender sender;
    UdpPeer unicast;

    ASSERT_TRUE(sender.Send(MeteringMessage(41), "vn0", kGroup, port));
    // Sent after the group message and recorded as the first and only one, which shows that
    // message 41 was not passed on.
    ASSERT_TRUE(unicast.SendTo(MeteringMessage(42), "127.0.0.1", port));
    ProcessUntil(remote.get(), &recorder, 1);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], MeteringMessage(42));
    EXPECT_TRUE(log.Contains("voduzo_channel_process_message(metering): ignoring unexpected multicast message\n"))
        << log.Text();
    // No join and no leave was logged, so the membership that let the group in was the other
    // socket's.
    EXPECT_FALSE(log.Contains("membership"));
}

// ---------------------------------------------------------------------------
// The channel set and its multicast sending sockets.

class ChannelSet : public ChannelNetworks {
protected:
    void SetUp() override
    {
        ChannelNetworks::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Lowered before the set is created, so the tests start with a single network. A test may
        // raise it to 2 afterwards, as the set reads the record through its pointer.
        networks.count = 1;  // vn0 only
        channels.reset(voduzo_channels_new(&env, interfaces, &networks));
        ASSERT_NE(channels, nullptr);
    }

    Channels channels;
};

// Creating the set makes the channels but opens nothing. Sockets appear when a channel, or the set
// itself, is initialised.
TEST_F(ChannelSet, HoldsOneChannelPerTypeWithoutSockets)
{
    for (uint16_t type = 0; type < VODUZO_CHANNEL_TYPE_COUNT; ++type) {
        voduzo_channel* channel = voduzo_channels_get_channel(channels.get(), type);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(voduzo_channel_get_channel_type(channel), type);
        EXPECT_EQ(voduzo_channel_get_socket(channel), HAL_SOCKET_NONE);
    }
    // A type outside the known range yields null, and in the same way a network index past the two
    // networks yields HAL_SOCKET_NONE.
    EXPECT_EQ(voduzo_channels_get_channel(channels.get(), 5), nullptr);
    EXPECT_EQ(voduzo_channels_get_tx_multicast_socket(channels.get(), 0), HAL_SOCKET_NONE);
    EXPECT_EQ(voduzo_channels_get_tx_multicast_socket(channels.get(), 2), HAL_SOCKET_NONE);
}

TEST_F(ChannelSet, TxSocketIsBoundToItsInterfaceWithoutLoopback)
{
    ASSERT_EQ(voduzo_channels_initialise(channels.get()), HAL_ERROR_SUCCESS);
    const int fd = voduzo_channels_get_tx_multicast_socket(channels.get(), 0);
    ASSERT_NE(fd, HAL_SOCKET_NONE);
    // networks.count is 1, so initialising the set leaves network 1 without a socket.
    EXPECT_EQ(voduzo_channels_get_tx_multicast_socket(channels.get(), 1), HAL_SOCKET_NONE);
    char device[IFNAMSIZ] = {};
    // getsockopt overwrites length with the size it returned, so it is set again before every
    // call.
    socklen_t length = sizeof(device);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, &length), 0);
    EXPECT_STREQ(device, "vn0");
    // Starts at 1, so the 0 expected below must have come from the kernel. With loopback off, the
    // set's multicast does not come back to members on the sending interface.
    unsigned char loop = 1;
    length = sizeof(loop);
    ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &length), 0);
    EXPECT_EQ(loop, 0);
    ip_mreqn multicast_if = {};
    length = sizeof(multicast_if);
    ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &multicast_if, &length), 0);
    EXPECT_TRUE(log.Contains("voduzo_channels_update_sockets: Set multicast interface for tx multicast socket on "
                             "network 0\n"))
        << log.Text();

    // A set that is already initialised refuses a second call. Terminating closes the cycle: the
    // socket is gone, and the set can be initialised again.
    EXPECT_EQ(voduzo_channels_initialise(channels.get()), HAL_ERROR_INVALIDSTATE);
    ASSERT_EQ(voduzo_channels_terminate(channels.get()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_channels_get_tx_multicast_socket(channels.get(), 0), HAL_SOCKET_NONE);
    EXPECT_EQ(voduzo_channels_initialise(channels.get()), HAL_ERROR_SUCCESS);
}

// Follows network 1 from link down to link up. Setting the multicast interface is put off while
// the link is down, done at the next address change, and not repeated after that.
TEST_F(ChannelSet, MulticastInterfaceIsSetOnceWhenAddressAndLinkAllow)
{
    networks.count = 2;
    interfaces[1].up = 0;
    // A network whose link is down does not make initialising fail.
    ASSERT_EQ(voduzo_channels_initialise(channels.get()), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(log.Contains("voduzo_channels_update_sockets: Not setting multicast interface for network 1: no "
                             "address or link down\n"))
        << log.Text();

    interfaces[1].up = 1;
    size_t mark = log.Mark();
    ASSERT_EQ(voduzo_channels_on_address_change(channels.get()), HAL_ERROR_SUCCESS);
    std::string text = log.TextSince(mark);
    EXPECT_NE(text.find("voduzo_channels_update_sockets: Already set multicast interface for network 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("voduzo_channels_update_sockets: Set multicast interface for tx multicast socket on "
                        "network 1\n"),
              std::string::npos)
        << text;

    mark = log.Mark();
    // With nothing changed since the last update, network 1 must now be reported as already set,
    // just as network 0 was before.
    ASSERT_EQ(voduzo_channels_update_sockets(channels.get()), HAL_ERROR_SUCCESS);
    text = log.TextSince(mark);
    EXPECT_NE(text.find("Already set multicast interface for network 1\n"), std::string::npos) << text;
}

// One call to voduzo_channel_send_message has to reach both the group, by way of the set's socket
// for network 0, and the subscriber in the table, by unicast.
TEST_F(ChannelSet, MulticastModesSendFromTheNetworksSocketAndUnicastToSubscribers)
{
    ASSERT_TRUE(AcceptOwnTrafficOn("vp0"));
    // The sockets used for multicast belong to the set, so the set has to be initialised before
    // its channel can send to the group.
    ASSERT_EQ(voduzo_channels_initialise(channels.get()), HAL_ERROR_SUCCESS);
    Table tx(voduzo_client_subscriptions_new(4));
    voduzo_channel* channel = voduzo_channels_get_channel(channels.get(), VODUZO_CHANNEL_TYPE_STATUS);
    UdpPeer reserve{"0.0.0.0"};
    ASSERT_EQ(voduzo_channel_initialise_combo_unicast_recv(channel, reserve.port(), inet_addr(kGroup), tx.get(),
                                                           nullptr),
              HAL_ERROR_SUCCESS);
    // The group's member on the far end of network 0 shares the channel's port.
    UdpPeer far_end{"0.0.0.0", reserve.port()};
    // Joined on vp0, so the message has to leave through vn0 and cross the veth pair to be
    // received.
    ASSERT_TRUE(JoinGroup(far_end.fd(), kGroup, "vp0"));
    UdpPeer subscriber;
    voduzo_client_tx_subscription_id id = {};
    id.channel_type = VODUZO_CHANNEL_TYPE_STATUS;
    voduzo_client_subscription* entry = nullptr;
    ASSERT_EQ(voduzo_client_subscriptions_add_tx_subscription(tx.get(), &id, 0, &entry), HAL_ERROR_SUCCESS);
    voduzo_endpoint_addresses addresses = {};
    addresses.count = 1;
    // Bit n of the mask makes entry n valid, so count 1 goes with mask 1. The address is in
    // network byte order and the port in host byte order.
    addresses.mask = 1;
    addresses.entries[0] = {inet_addr("127.0.0.1"), subscriber.port(), 0};
    voduzo_client_subscription_set_addresses(entry, &addresses);

    const Bytes message = MeteringMessage(51);
    ASSERT_EQ(voduzo_channel_send_message(channel, voduzo_message_head_from_bytes(message.data())),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(far_end.Receive(), message);
    EXPECT_EQ(subscriber.Receive(), message);
    EXPECT_TRUE(log.Contains("voduzo_channel_send_message(status/network 0): Sending message 51 by multicast\n"))
        << log.Text();
}

// The channel is ready but its set was never initialised, so there is no socket to send multicast
// from. The send must return an error and log it.
TEST_F(ChannelSet, UninitialisedSetReportsTheMulticastSendFailure)
{
    voduzo_channel* channel = voduzo_channels_get_channel(channels.get(), VODUZO_CHANNEL_TYPE_BROADCAST);
    ASSERT_EQ(voduzo_channel_initialise_multicast(channel, 0, inet_addr(kGroup)), HAL_ERROR_SUCCESS);
    const Bytes message = MeteringMessage(52);
    EXPECT_EQ(voduzo_channel_send_message(channel, voduzo_message_head_from_bytes(message.data())),
              HAL_ERROR_INVALIDSTATE);
    // Port 0 was requested, so the expected text takes the port actually in use from the channel.
    // It stops at the opening bracket to leave out the error's wording.
    EXPECT_TRUE(log.Contains("voduzo_channel_send_message(broadcast/network 0): Error sending message 52 to "
                             "239.255.77.1:" +
                             std::to_string(voduzo_channel_get_port(channel)) + " (len=16) ("))
        << log.Text();
}

// A channel made on its own has no set to lend it a multicast socket. That counts as nothing to
// send and returns success, unlike a channel whose set exists but is not initialised, which
// returns HAL_ERROR_INVALIDSTATE.
TEST_F(ChannelNetworks, ChannelWithoutParentSendsNothingByMulticast)
{
    ASSERT_TRUE(AcceptOwnTrafficOn("vp0"));
    UdpPeer reserve{"0.0.0.0"};
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_BROADCAST, &env, interfaces, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_multicast(channel.get(), reserve.port(), inet_addr(kGroup)),
              HAL_ERROR_SUCCESS);
    UdpPeer far_end{"0.0.0.0", reserve.port()};
    ASSERT_TRUE(JoinGroup(far_end.fd(), kGroup, "vp0"));
    const Bytes message = MeteringMessage(53);
    EXPECT_EQ(voduzo_channel_send_message(channel.get(), voduzo_message_head_from_bytes(message.data())),
              HAL_ERROR_SUCCESS);
    // Only the marker, sent afterwards out of network 0, reaches the far end.
    GroupSender sender;
    ASSERT_TRUE(sender.Send(kMarker, "vn0", kGroup, reserve.port()));
    // If the channel had sent message 53, it would have been queued before the marker and received
    // here in its place.
    EXPECT_EQ(far_end.Receive(), kMarker);
}

// ---------------------------------------------------------------------------
// Unicast send failures: 10.99.0.0/16 has no route in the namespace.

TEST_F(ChannelNetworks, FailedSubscriberSendIsReportedAndTheRestStillSent)
{
    // Declared before the channel, which is given a plain pointer to it, so the table is destroyed
    // after the channel.
    Table tx(voduzo_client_subscriptions_new(4));
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &env, interfaces, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_remote(channel.get(), tx.get(), nullptr), HAL_ERROR_SUCCESS);
    UdpPeer reachable;
    // The unreachable subscriber comes first and takes the lower table index, so the test shows
    // that sending goes on after a failure.
    const struct {
        uint16_t process_id;
        const char* address;
        uint16_t port;
    } subscribers[] = {{1, "10.99.0.1", 9}, {2, "127.0.0.1", reachable.port()}};
    for (const auto& s : subscribers) {
        voduzo_client_tx_subscription_id id = {};
        id.channel_type = VODUZO_CHANNEL_TYPE_METERING;
        // The process id is the only part of the two keys that differs.
        id.instance_id.process_id = s.process_id;
        voduzo_client_subscription* entry = nullptr;
        ASSERT_EQ(voduzo_client_subscriptions_add_tx_subscription(tx.get(), &id, 0, &entry), HAL_ERROR_SUCCESS);
        voduzo_endpoint_addresses addresses = {};
        addresses.count = 1;
        addresses.mask = 1;
        addresses.entries[0] = {inet_addr(s.address), s.port, 0};
        voduzo_client_subscription_set_addresses(entry, &addresses);
    }

    const Bytes message = MeteringMessage(61);
    // The error is returned even though the second subscriber received the message, so a caller
    // cannot take it to mean that nobody was reached.
    EXPECT_EQ(voduzo_channel_send_message(channel.get(), voduzo_message_head_from_bytes(message.data())),
              HAL_ERROR_NETUNREACH);
    EXPECT_EQ(reachable.Receive(), message);
    EXPECT_TRUE(log.Contains("voduzo_channel_send_message(metering/network 0): Error sending message 61 to "
                             "10.99.0.1:9 (len=16) ("))
        << log.Text();
}

// with_reachable adds the second destination. In sent_mask, bit n stands for entry n of the
// address record.
struct SendToFailureCase {
    const char* name;
    bool with_reachable;
    hal_error result;
    uint16_t sent_mask;
};

class PushSendToFailure : public ChannelNetworks, public testing::WithParamInterface<SendToFailureCase> {};

// Sending to an explicit address record differs from sending to a subscriber table: one
// destination reached makes the result a success, and the returned mask tells which ones were
// reached.
TEST_P(PushSendToFailure, OneSuccessIsEnoughOtherwiseTheFirstError)
{
    const SendToFailureCase& c = GetParam();
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_CONTROL, &env, interfaces, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_push(channel.get(), 0), HAL_ERROR_SUCCESS);
    UdpPeer reachable;
    voduzo_endpoint_addresses to = {};
    to.count = 2;
    // Both entries are filled in either case and the mask selects them: 0x1 tries the unreachable
    // address alone, 0x3 tries both.
    to.mask = c.with_reachable ? 0x3 : 0x1;
    to.entries[0] = {inet_addr("10.99.0.1"), 9, 0};
    to.entries[1] = {inet_addr("127.0.0.1"), reachable.port(), 0};
    const Bytes message = MeteringMessage(62);
    // Starts with all bits set, so the 0x0 expected when nothing was sent must have been written
    // by the call.
    uint16_t sent = 0xffff;
    EXPECT_EQ(voduzo_channel_send_message_to(channel.get(), voduzo_message_head_from_bytes(message.data()), &to, &sent),
              c.result);
    // With mask 0x3, entry 0 fails and leaves bit 0 clear, and entry 1 succeeds and sets bit 1,
    // giving 0x2.
    EXPECT_EQ(sent, c.sent_mask);
    // The failed destination is logged in both cases, including the one whose overall result is
    // success.
    EXPECT_TRUE(log.Contains("voduzo_channel_send_message_to(control/0): Error sending message: ")) << log.Text();
    if (c.with_reachable) {
        EXPECT_EQ(reachable.Receive(), message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, PushSendToFailure,
    testing::Values(SendToFailureCase{"OnlyUnreachable", false, HAL_ERROR_NETUNREACH, 0x0},
                    SendToFailureCase{"UnreachableAndReachable", true, HAL_ERROR_SUCCESS, 0x2}),
    CaseName());

}  // namespace

}  // namespace voduzo_channel_multicast_test
