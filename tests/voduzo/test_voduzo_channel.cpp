// Channels over real UDP sockets on 127.0.0.1: set-up per mode, sequence
// numbers, receiving (network mapping, checks on untrusted datagrams,
// duplicates) and sending to subscribers and to given addresses.
#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "hal_event_loop.h"
#include "hal_interface.h"
#include "test_voduzo_channel_support.h"
#include "text_count.h"
#include "voduzo_channel.h"
#include "voduzo_subscription.h"

namespace voduzo_channel_test {

namespace {

using text_count::Occurrences;

using named_cases::CaseName;
using named_cases::PrintTo;

using voduzo_channel_test::Bytes;
using voduzo_channel_test::LogCapture;
using voduzo_channel_test::LoopbackIndex;
using voduzo_channel_test::MakeEnv;
using voduzo_channel_test::MeteringMessage;
using voduzo_channel_test::ProcessUntil;
using voduzo_channel_test::Recorder;
using voduzo_channel_test::RunLoopUntil;
using voduzo_channel_test::UdpPeer;

// Lets a unique_ptr own the channel, so it is deleted even when a failed ASSERT leaves the test
// early.
struct ChannelDeleter {
    void operator()(voduzo_channel* channel) const { voduzo_channel_delete(channel); }
};
typedef std::unique_ptr<voduzo_channel, ChannelDeleter> Channel;

struct TableDeleter {
    void operator()(voduzo_client_subscriptions* table) const { voduzo_client_subscriptions_delete(table); }
};
typedef std::unique_ptr<voduzo_client_subscriptions, TableDeleter> Table;

struct LoopDeleter {
    void operator()(hal_event_loop* loop) const { hal_event_loop_delete(loop); }
};
typedef std::unique_ptr<hal_event_loop, LoopDeleter> Loop;

// Uses EXPECT because the fatal ASSERT macros only work in functions that return void. If creation
// fails, the caller gets an empty Loop and the failure is already recorded.
Loop NewLoop()
{
    hal_event_loop* loop = nullptr;
    EXPECT_EQ(hal_event_loop_new(&loop), HAL_ERROR_SUCCESS);
    return Loop(loop);
}

// Two networks the way the service reports them; the interface indexes name
// no interface of the host unless a test sets them.
voduzo_networks TwoNetworks(uint32_t index0 = 9990, uint32_t index1 = 9991)
{
    voduzo_networks networks = {};
    networks.count = 2;
    networks.networks[0].interface_index = index0;
    // Addresses are kept in network order, as inet_addr returns them. The tests compare them with
    // further inet_addr results, without conversion.
    networks.networks[0].address = inet_addr("10.1.0.5");
    networks.networks[0].link_up = 1;
    networks.networks[1].interface_index = index1;
    networks.networks[1].address = inet_addr("10.2.0.5");
    networks.networks[1].link_up = 1;
    return networks;
}

// The sequence number is big-endian in bytes 4 and 5 of the head: 0x01, 0x02 reads as 258.
uint16_t SeqnumOf(const Bytes& message)
{
    return static_cast<uint16_t>((message[4] << 8) | message[5]);
}

// The head points into the vector and copies nothing, so the vector must outlive it. Passing a
// temporary is fine only inside one call expression, as in Head(MeteringMessage(1)).
const voduzo_message_head* Head(const Bytes& bytes)
{
    return voduzo_message_head_from_bytes(bytes.data());
}

// ---------------------------------------------------------------------------
// The mode table.

TEST(ChannelModeInfo, RowsSayWhatEachModeDoes)
{
    struct Row {
        voduzo_channel_mode mode;
        uint8_t unicast, multicast_send, multicast_receive, on_loop;
    };
    // Modes are written as plain numbers, in table order, so that the test also pins their values.
    // Unicast to subscribers and multicast are independent: mode 5 does both, while modes 1 and 6
    // do neither.
    const Row expected[] = {
        {0, 1, 0, 0, 1}, {1, 0, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 0, 1, 1, 1},
        {4, 1, 1, 0, 1}, {5, 1, 1, 1, 1}, {6, 0, 0, 0, 0},
    };
    for (const Row& row : expected) {
        SCOPED_TRACE(row.mode);
        // The table is indexed by mode, which works only while each row sits at the position of
        // its own mode. The next check holds it to that.
        const voduzo_channel_mode_info& info = CHANNEL_MODE_INFO[row.mode];
        EXPECT_EQ(info.mode, row.mode);
        EXPECT_EQ(info.unicast_to_subscribers, row.unicast);
        EXPECT_EQ(info.multicast_send, row.multicast_send);
        EXPECT_EQ(info.multicast_receive, row.multicast_receive);
        EXPECT_EQ(info.on_event_loop, row.on_loop);
    }
}

// ---------------------------------------------------------------------------
// Set-up.

class ChannelSetup : public testing::Test {
protected:
    LogCapture log;
    // The members are initialised in the order written, so log must stand before env, which takes
    // its pointer. There is no event loop here: these tests drive channels by direct calls.
    hal_env env = MakeEnv(log.get(), nullptr);
    // Channels are handed the address of this object. Tests change it after set-up and expect the
    // channel to notice, so it must live as long as the channel.
    voduzo_networks networks = TwoNetworks();
};

// Creating a channel opens nothing. Until one of the initialise calls has run there is no socket,
// and processing is refused as a wrong state, not as a bad argument.
TEST_F(ChannelSetup, NewChannelHasNoSocket)
{
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_STATUS, &env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(voduzo_channel_get_socket(channel.get()), HAL_SOCKET_NONE);
    EXPECT_EQ(voduzo_channel_get_channel_type(channel.get()), VODUZO_CHANNEL_TYPE_STATUS);
    EXPECT_EQ(voduzo_channel_process(channel.get()), HAL_ERROR_INVALIDSTATE);
}

TEST_F(ChannelSetup, RemoteChannelTakesAssignedPortOnEveryNetwork)
{
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_remote(channel.get(), nullptr, nullptr), HAL_ERROR_SUCCESS);

    const hal_socket fd = voduzo_channel_get_socket(channel.get());
    ASSERT_NE(fd, HAL_SOCKET_NONE);
    sockaddr_in bound = {};
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // The port is read from the socket itself, so the channel's own getter is checked against the
    // kernel and not against itself.
    const uint16_t port = ntohs(bound.sin_port);
    EXPECT_NE(port, 0);
    // One socket bound to all interfaces serves both networks, which is why both unicast entries
    // below carry the same port with different addresses.
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(voduzo_channel_get_port(channel.get()), port);
    EXPECT_EQ(voduzo_channel_get_mode(channel.get()), VODUZO_CHANNEL_MODE_REMOTE);

    const voduzo_endpoint_addresses* addresses = voduzo_channel_get_unicast_addresses(channel.get());
    ASSERT_NE(addresses, nullptr);
    EXPECT_EQ(addresses->count, 2);
    // Bit n of the mask stands for entry n, so two usable networks give binary 11.
    EXPECT_EQ(addresses->mask, 0x3);
    EXPECT_EQ(addresses->entries[0].address, inet_addr("10.1.0.5"));
    EXPECT_EQ(addresses->entries[0].port, port);
    EXPECT_EQ(addresses->entries[1].address, inet_addr("10.2.0.5"));
    EXPECT_EQ(addresses->entries[1].port, port);

    EXPECT_TRUE(log.Contains("voduzo_channel_initialise_remote (metering): initialising channel as REMOTE\n"));
    const std::string expected = "voduzo_channel_initialise_addresses(metering): unicast channel addresses are "
                                 "[10.1.0.5:" + std::to_string(port) + ",10.2.0.5:" + std::to_string(port) + "]\n";
    EXPECT_TRUE(log.Contains(expected)) << log.Text();
    // Port 0 in this line is the port asked for; the address line checked just before shows the
    // one the kernel assigned.
    EXPECT_TRUE(log.Contains("voduzo_channel_initialise_socket(metering): binding to address 0x00000000:0\n"));
}

TEST_F(ChannelSetup, SocketsAreCloseOnExecAndNonBlocking)
{
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_remote(channel.get(), nullptr, nullptr), HAL_ERROR_SUCCESS);
    const int fd = voduzo_channel_get_socket(channel.get());
    // Close-on-exec is a descriptor flag and non-blocking a file status flag, so they are read
    // with two different fcntl commands.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

struct InitCase {
    const char* name;
    voduzo_channel_mode mode;
    // False for PASSIVE and LOCAL, the two modes tested here that only keep state and open no
    // socket.
    bool has_socket;
    const char* line;
};

// Takes its parameter through WithParamInterface because ChannelSetup already derives from
// testing::Test. TestWithParam would bring in a second copy of that base.
class ChannelInitialise : public ChannelSetup, public testing::WithParamInterface<InitCase> {
protected:
    // Calls the initialiser that belongs to the mode. REMOTE has no case and would fall to the
    // LOCAL default, so rows must not use it; it has its own tests.
    hal_error Initialise(voduzo_channel* channel, voduzo_channel_mode mode, uint16_t port)
    {
        const uint32_t group = inet_addr("239.255.40.1");
        switch (mode) {
        case VODUZO_CHANNEL_MODE_PUSH:
            return voduzo_channel_initialise_push(channel, port);
        case VODUZO_CHANNEL_MODE_PASSIVE:
            return voduzo_channel_initialise_passive(channel, port);
        case VODUZO_CHANNEL_MODE_MULTICAST_ONLY:
            return voduzo_channel_initialise_multicast(channel, port, group);
        case VODUZO_CHANNEL_MODE_COMBO_UNICAST_RECV:
            return voduzo_channel_initialise_combo_unicast_recv(channel, port, group, nullptr, nullptr);
        case VODUZO_CHANNEL_MODE_COMBO_MULTICAST_RECV:
            return voduzo_channel_initialise_combo_multicast_recv(channel, port, group, nullptr, nullptr);
        default:
            return voduzo_channel_initialise_local(channel);
        }
    }
};

TEST_P(ChannelInitialise, SetsModeLogsAndOpensSocketWhereModeHasOne)
{
    const InitCase& c = GetParam();
    // No interface records: no memberships are attempted.
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_BROADCAST, &env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    UdpPeer reserve;  // a free port, given back just before the channel takes it
    const uint16_t port = c.mode == VODUZO_CHANNEL_MODE_LOCAL ? 0 : reserve.port();
    ASSERT_NE(reserve.fd(), -1);

    ASSERT_EQ(Initialise(channel.get(), c.mode, port), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_channel_get_mode(channel.get()), c.mode);
    EXPECT_EQ(voduzo_channel_get_port(channel.get()), port);
    EXPECT_EQ(voduzo_channel_get_socket(channel.get()) != HAL_SOCKET_NONE, c.has_socket);
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    if (c.has_socket) {
        // While a socket is open, a second set-up is refused, so the channel cannot lose track of
        // it. Modes without a socket are left out: a LOCAL channel, for one, may be initialised
        // again.
        EXPECT_EQ(Initialise(channel.get(), c.mode, port), HAL_ERROR_INVALIDSTATE);
    }

    const voduzo_endpoint_addresses* addresses = voduzo_channel_get_unicast_addresses(channel.get());
    // The addresses depend on having a port, not a socket: PASSIVE opens no socket but still lists
    // both networks with its port, while LOCAL has port 0 and lists none.
    EXPECT_EQ(addresses->count, port != 0 ? 2 : 0);
    EXPECT_EQ(addresses->mask, port != 0 ? 0x3 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChannelInitialise,
    testing::Values(
        InitCase{"Push", VODUZO_CHANNEL_MODE_PUSH, true,
                 "voduzo_channel_initialise_push(broadcast): initialising channel as PUSH\n"},
        InitCase{"Passive", VODUZO_CHANNEL_MODE_PASSIVE, false,
                 "voduzo_channel_initialise_passive(broadcast): initialising channel as PASSIVE\n"},
        InitCase{"MulticastOnly", VODUZO_CHANNEL_MODE_MULTICAST_ONLY, true,
                 "voduzo_channel_initialise_multicast(broadcast): initialising channel as MULTICAST_ONLY\n"},
        InitCase{"ComboUnicastRecv", VODUZO_CHANNEL_MODE_COMBO_UNICAST_RECV, true,
                 "voduzo_channel_initialise_combo_unicast_recv(broadcast): initialising channel as "
                 "COMBO_UNICAST_RECV\n"},
        InitCase{"ComboMulticastRecv", VODUZO_CHANNEL_MODE_COMBO_MULTICAST_RECV, true,
                 "voduzo_channel_initialise_combo_multicast_recv(broadcast): initialising channel as "
                 "COMBO_MULTICAST_RECV\n"},
        InitCase{"Local", VODUZO_CHANNEL_MODE_LOCAL, false,
                 "voduzo_channel_initialise_local(broadcast): initialising channel as LOCAL\n"}),
    CaseName());

TEST_F(ChannelSetup, PortTakenByAnotherSocketIsReportedAndLeavesNoSocket)
{
    // Address re-use lets two bound sockets share a port only when both ask for it.
    int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binds to port 0 and then asks for the port, so the test takes one that is free instead of
    // relying on a fixed number.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_CONTROL, &env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    // The holder did not ask for address re-use, so the channel's bind fails even if the channel
    // asks for it.
    EXPECT_EQ(voduzo_channel_initialise_push(channel.get(), ntohs(address.sin_port)), HAL_ERROR_ADDRINUSE);
    // The socket made before the failed bind must not stay in the channel, or a later set-up would
    // be refused as already done.
    EXPECT_EQ(voduzo_channel_get_socket(channel.get()), HAL_SOCKET_NONE);
    EXPECT_TRUE(log.Contains("voduzo_channel_initialise_socket(control): Error binding to 0.0.0.0:" +
                             std::to_string(ntohs(address.sin_port))))
        << log.Text();
    close(holder);
}

TEST_F(ChannelSetup, TerminateTakesSocketOffTheLoopAndClosesIt)
{
    Loop loop = NewLoop();
    hal_env loop_env = MakeEnv(log.get(), loop.get());
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_CONTROL, &loop_env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_push(channel.get(), 0), HAL_ERROR_SUCCESS);
    // Kept aside because the channel forgets its descriptor on terminate, while the check on the
    // loop afterwards still needs the number.
    const int fd = voduzo_channel_get_socket(channel.get());
    // Registered: the loop refuses a second read event for the descriptor.
    EXPECT_EQ(hal_event_loop_socket_add(loop.get(), fd, HAL_SOCKET_EVENT_READ, voduzo_channel_handle_message,
                                        channel.get()),
              HAL_ERROR_ALREADY);

    ASSERT_EQ(voduzo_channel_terminate(channel.get()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_channel_get_socket(channel.get()), HAL_SOCKET_NONE);
    // NOTFOUND shows that the loop dropped the descriptor. The kernel may give the same number to
    // the next file opened, so a registration left behind would fire for something unrelated.
    EXPECT_EQ(hal_event_loop_socket_remove(loop.get(), fd, HAL_SOCKET_EVENT_READ), HAL_ERROR_NOTFOUND);
    EXPECT_TRUE(log.Contains("voduzo_channel_terminate_socket(control): closed socket\n"));
    // A terminated channel may be set up again.
    EXPECT_EQ(voduzo_channel_initialise_push(channel.get(), 0), HAL_ERROR_SUCCESS);
}

// Calls that return an error report a bad parameter, while getters give their "none" value: null
// or HAL_SOCKET_NONE.
TEST(ChannelArguments, NullChannelIsRefusedEverywhere)
{
    Bytes message = MeteringMessage(1);
    voduzo_message_head* head = voduzo_message_head_from_bytes(message.data());
    hal_sockaddr to = {};
    EXPECT_EQ(voduzo_channel_initialise_push(nullptr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_initialise_remote(nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_terminate(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_prepare_message(nullptr, head), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_send_message(nullptr, head), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_send_message_to(nullptr, head, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_process(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_process_message(nullptr, message.data(), message.size(), &to, &to, 0),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_on_address_change(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_set_message_callback(nullptr, nullptr, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_channel_get_unicast_addresses(nullptr), nullptr);
    EXPECT_EQ(voduzo_channel_get_socket(nullptr), HAL_SOCKET_NONE);
    // Neither call returns anything to check; coming back without a crash is the whole test.
    voduzo_channel_delete(nullptr);
    voduzo_channel_handle_message(HAL_EVENT_LOOP_CAUSE_RUN, 0, HAL_SOCKET_EVENT_READ, nullptr);
}

// ---------------------------------------------------------------------------
// Sequence numbers.

TEST(ChannelSequence, NumbersCountUpFromZeroAndWrap)
{
    voduzo_networks networks = {};
    // Numbering needs no environment, no networks and no socket, so the channel is made with null
    // pointers and an empty network list.
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, nullptr, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_local(channel.get()), HAL_ERROR_SUCCESS);
    // Starts at 0xffff so that the zero expected after the first call must have been written by
    // the channel.
    Bytes message = MeteringMessage(0xffff);
    voduzo_message_head* head = voduzo_message_head_from_bytes(message.data());

    const uint8_t first[2] = {0x00, 0x00};
    const uint8_t second[2] = {0x00, 0x01};
    const uint8_t last[2] = {0xff, 0xff};
    ASSERT_EQ(voduzo_channel_prepare_message(channel.get(), head), HAL_ERROR_SUCCESS);
    EXPECT_EQ(memcmp(&message[4], first, 2), 0);
    ASSERT_EQ(voduzo_channel_prepare_message(channel.get(), head), HAL_ERROR_SUCCESS);
    EXPECT_EQ(memcmp(&message[4], second, 2), 0);
    // Call number n, counted from zero, writes n. Two calls are done, so the loop runs from 2 to
    // 65535 and leaves ff ff. The next call wraps to 00 00.
    for (int i = 2; i < 65536; ++i)
        voduzo_channel_prepare_message(channel.get(), head);
    EXPECT_EQ(memcmp(&message[4], last, 2), 0);
    voduzo_channel_prepare_message(channel.get(), head);
    EXPECT_EQ(memcmp(&message[4], first, 2), 0);

    // Only the sequence number is written.
    Bytes expected = MeteringMessage(0);
    // The number has just wrapped to 0, so the whole message must equal a fresh one numbered 0. A
    // change to any other byte would show.
    EXPECT_EQ(message, expected);
    // Setting the channel up again starts over.
    voduzo_channel_prepare_message(channel.get(), head);
    // The last call wrote 1, so the zero expected next can come only from this second set-up.
    ASSERT_EQ(voduzo_channel_initialise_local(channel.get()), HAL_ERROR_SUCCESS);
    voduzo_channel_prepare_message(channel.get(), head);
    EXPECT_EQ(memcmp(&message[4], first, 2), 0);
}

// ---------------------------------------------------------------------------
// Receiving on a REMOTE channel.

class RemoteChannel : public testing::Test {
protected:
    // The callback is set after initialising, before anything is sent, so no datagram can arrive
    // without a recorder in place.
    void SetUp() override
    {
        channel.reset(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &env, nullptr, &networks));
        ASSERT_NE(channel, nullptr);
        ASSERT_EQ(voduzo_channel_initialise_remote(channel.get(), tx.get(), rx.get()), HAL_ERROR_SUCCESS);
        ASSERT_EQ(voduzo_channel_set_message_callback(channel.get(), Recorder::Callback, &recorder),
                  HAL_ERROR_SUCCESS);
        port = voduzo_channel_get_port(channel.get());
    }

    // Sends from the test's own socket, a real sender outside the channel, to the port the kernel
    // gave the channel.
    bool Send(const Bytes& bytes) { return peer.SendTo(bytes, "127.0.0.1", port); }

    LogCapture log;
    hal_env env = MakeEnv(log.get(), nullptr);
    voduzo_networks networks = TwoNetworks();
    Table tx{voduzo_client_subscriptions_new(16)};
    Table rx{voduzo_client_subscriptions_new(16)};
    // Declared after the log, environment, networks and tables it is given. Members are destroyed
    // in reverse order, so the channel goes before them.
    Channel channel;
    Recorder recorder;
    UdpPeer peer;
    uint16_t port = 0;
};

TEST_F(RemoteChannel, LoopbackDatagramIsNetworkZeroAndReachesCallbackWhole)
{
    // Neither network has the loopback interface's index, 9990 and 9991 being made up, yet a
    // REMOTE channel takes the datagram as network 0. A PUSH channel drops it in the same
    // situation.
    const Bytes message = MeteringMessage(7);
    ASSERT_TRUE(Send(message));
    ProcessUntil(channel.get(), &recorder, 1);

    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], message);
    EXPECT_EQ(recorder.last_channel, channel.get());
    const std::string index = std::to_string(LoopbackIndex());
    EXPECT_TRUE(log.Contains("voduzo_channel_validate_destination_info(metering): mapping localhost index " + index +
                             " to network id 0\n"))
        << log.Text();
    // The length of 28 is a 24-byte head and 4 bytes of body. The sender is logged with its port,
    // the destination with port 0.
    EXPECT_TRUE(log.Contains("voduzo_channel_process_message(metering): got a message (length=28 from=127.0.0.1:" +
                             std::to_string(peer.port()) + " (len=16) to=127.0.0.1:0 (len=16) network_id=0)\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("voduzo_channel_process(metering): got message\n"));
    // The three lines are matched as one string, so nothing may come between the blank line, the
    // dashes and the message.
    EXPECT_TRUE(log.Contains("Info \nInfo -------------------------------------------------------\nInfo "
                             "voduzo_channel_process(metering): got message\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("voduzo_channel_process_message(metering): finished (new message)\n"));
}

TEST_F(RemoteChannel, SameMessageTwiceReachesCallbackOnce)
{
    ASSERT_TRUE(Send(MeteringMessage(7)));
    ASSERT_TRUE(Send(MeteringMessage(7)));
    // Message 8 is sent last so that its arrival shows the repeated 7 has already been dealt with.
    // Without it, a second delivery might just not have happened yet.
    ASSERT_TRUE(Send(MeteringMessage(8)));
    ProcessUntil(channel.get(), &recorder, 2);

    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(SeqnumOf(recorder.messages[0]), 7);
    EXPECT_EQ(SeqnumOf(recorder.messages[1]), 8);
    EXPECT_TRUE(log.Contains("voduzo_channel_process_message(metering): finished (duplicate message)\n"));
}

// Any host can send to the channel, and faster than its datagrams are
// handled: one call reads a batch and returns, and what is left keeps the
// socket readable for the next call.
TEST_F(RemoteChannel, ProcessReadsABatchAndTheNextCallTheRest)
{
    // Eight more than one call may read, so that the first call must leave something behind.
    constexpr uint16_t kQueued = HAL_SOCKET_RECEIVE_BATCH + 8;
    for (uint16_t seqnum = 1; seqnum <= kQueued; ++seqnum)
        ASSERT_TRUE(Send(MeteringMessage(seqnum)));
    const int fd = voduzo_channel_get_socket(channel.get());
    const hal_utime no_wait = {0, 0};
    EXPECT_EQ(voduzo_channel_process(channel.get()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(recorder.messages.size(), HAL_SOCKET_RECEIVE_BATCH);
    // With a zero timeout this only asks whether data waits. The socket must still be readable,
    // since that is what brings an event loop back for the rest.
    EXPECT_EQ(hal_socket_wait_for_read(fd, &no_wait), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_channel_process(channel.get()), HAL_ERROR_SUCCESS);
    ASSERT_EQ(recorder.messages.size(), kQueued);
    // Nothing left: a further call is quiet and successful.
    EXPECT_EQ(hal_socket_wait_for_read(fd, &no_wait), HAL_ERROR_TIMEDOUT);
    EXPECT_EQ(voduzo_channel_process(channel.get()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(recorder.messages.size(), kQueued);
    // The sequence numbers began at 1, so place i holds i + 1. This shows that nothing was lost,
    // repeated or reordered where one batch ends and the next begins.
    for (uint16_t i = 0; i < kQueued; ++i)
        EXPECT_EQ(SeqnumOf(recorder.messages[i]), i + 1);
}

// Each datagram writes its lines at Info. A host that sends many gets the
// limit's lines of each statement (10 in a window), the record that opens a
// datagram's lines (a blank line, dashes, "got message") whole or not at
// all, and the rest counted for later.
TEST_F(RemoteChannel, LinesOfManyDatagramsStayWithinTheLimitOfEachStatement)
{
    // Thirty rounds of a new, a malformed and a duplicate message put each statement at three
    // times its limit of 10 or more.
    constexpr uint16_t kSent = 30;
    for (uint16_t seqnum = 1; seqnum <= kSent; ++seqnum) {
        ASSERT_TRUE(Send(MeteringMessage(seqnum)));
        ASSERT_TRUE(Send(Bytes{0x00, 0x01, 0x02}));
        // The same message again: a duplicate.
        ASSERT_TRUE(Send(MeteringMessage(seqnum)));
    }
    const int fd = voduzo_channel_get_socket(channel.get());
    const hal_utime no_wait = {0, 0};
    // One call stops after a batch and there are 90 datagrams, so processing repeats until a poll
    // finds the socket empty. Malformed datagrams do not make the call fail.
    while (hal_socket_wait_for_read(fd, &no_wait) == HAL_ERROR_SUCCESS)
        ASSERT_EQ(voduzo_channel_process(channel.get()), HAL_ERROR_SUCCESS);
    // The limit is on lines alone: all 30 new messages reach the callback, though only 10 of each
    // line are written.
    ASSERT_EQ(recorder.messages.size(), kSent);

    const std::string text = log.Text();
    const std::string record = "Info \nInfo -------------------------------------------------------\nInfo "
                               "voduzo_channel_process(metering): got message\n";
    // The whole record is counted, then its dashes and its last line on their own. Equal counts of
    // 10 mean that no record was written in part. "got a message" is a different text and does not
    // add to the count of "got message".
    EXPECT_EQ(Occurrences(text, record), 10u) << text;
    EXPECT_EQ(Occurrences(text, "Info -------------------------------------------------------\n"), 10u);
    EXPECT_EQ(Occurrences(text, "got message"), 10u);
    for (const char* line : {"): got a message (length=", "): finished (new message)",
                             "): finished (duplicate message)", "): dropping malformed message (length=3)",
                             "): mapping localhost index"})
        EXPECT_EQ(Occurrences(text, line), 10u) << line;
}

TEST_F(RemoteChannel, WithoutCallbackMessagesAreDroppedQuietly)
{
    ASSERT_EQ(voduzo_channel_set_message_callback(channel.get(), nullptr, nullptr), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(Send(MeteringMessage(3)));
    hal_utime limit = {5, 0};
    // Waits until the datagram has arrived, since an empty recorder would otherwise prove nothing.
    // Processing then reads it and succeeds with nobody to hand it to.
    ASSERT_EQ(hal_socket_wait_for_read(voduzo_channel_get_socket(channel.get()), &limit), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_channel_process(channel.get()), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(recorder.messages.empty());
}

// Datagrams that are not one whole message. Each is followed by a good
// message, which must still get through.
struct MalformedCase {
    const char* name;
    Bytes datagram;
};

Bytes Repeat(size_t count, uint8_t value)
{
    return Bytes(count, value);
}

// The size field is big-endian in bytes 2 and 3 and counts the head as well as the body. Only the
// field changes, so it can disagree with the real length: 0x001d announces 29 bytes in a datagram
// of 28.
Bytes WithSizeField(Bytes bytes, uint16_t size)
{
    bytes[2] = static_cast<uint8_t>(size >> 8);
    bytes[3] = static_cast<uint8_t>(size);
    return bytes;
}

// Cuts the message or pads it with 0x55 and leaves the size field alone: a 28-byte message resized
// to 40 still announces 28.
Bytes Resized(Bytes bytes, size_t length)
{
    bytes.resize(length, 0x55);
    return bytes;
}

class RemoteChannelMalformed : public RemoteChannel, public testing::WithParamInterface<MalformedCase> {};

TEST_P(RemoteChannelMalformed, IsDroppedBeforeItIsReadAndTheChannelGoesOn)
{
    ASSERT_TRUE(Send(GetParam().datagram));
    // The good message doubles as the marker: once it is delivered, the malformed one before it
    // has been handled. It must also be the only delivery.
    ASSERT_TRUE(Send(MeteringMessage(100)));
    ProcessUntil(channel.get(), &recorder, 1);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], MeteringMessage(100));
    // What a channel receives stops at the largest message.
    const size_t received = std::min(GetParam().datagram.size(), VODUZO_CHANNEL_RECV_BUFFER_SIZE);
    EXPECT_TRUE(log.Contains("voduzo_channel_process_message(metering): dropping malformed message (length=" +
                             std::to_string(received) + ")\n"))
        << log.Text();
}

// The rows lie on both sides of what is allowed. 23 bytes is one short of a head, and a size field
// of 23 is one below the least allowed. With a field of 0, taking off the 24-byte head in 16 bits
// would give 65512.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, RemoteChannelMalformed,
    testing::Values(
        MalformedCase{"Empty", Bytes()},
        MalformedCase{"OneByte", Bytes{0x00}},
        MalformedCase{"HeadLessOneByte", Resized(MeteringMessage(1), 23)},
        // A size field below the head would make the body size wrap.
        MalformedCase{"SizeFieldZero", WithSizeField(MeteringMessage(1), 0x0000)},
        MalformedCase{"SizeFieldBelowHead", WithSizeField(MeteringMessage(1), 0x0017)},
        MalformedCase{"SizeFieldBeyondDatagram", WithSizeField(MeteringMessage(1), 0x001d)},
        MalformedCase{"SizeFieldAtMaximum", WithSizeField(MeteringMessage(1), 0xffff)},
        // Longer than a channel takes: the receive keeps 1472 bytes and the
        // size field asks for more.
        MalformedCase{"WholeDatagramBeyondBuffer", WithSizeField(Resized(MeteringMessage(1), 1500), 1500)},
        MalformedCase{"AllOnes", Repeat(64, 0xff)}),
    CaseName());

TEST_F(RemoteChannel, LargestMessageAndTrailingBytesAreTaken)
{
    // 1472 bytes announced and sent: the largest message.
    Bytes largest = WithSizeField(Resized(MeteringMessage(20), 1472), 1472);
    // A datagram carrying more than its head announces: only the message is handed on.
    Bytes trailing = Resized(MeteringMessage(21), 40);
    ASSERT_TRUE(Send(largest));
    ASSERT_TRUE(Send(trailing));
    ProcessUntil(channel.get(), &recorder, 2);
    ASSERT_EQ(recorder.messages.size(), 2u);
    // Exactly at the limit, the message must arrive whole; the 0x55 padding would show a cut.
    EXPECT_EQ(recorder.messages[0], largest);
    // Of the 40 bytes received, the callback gets the 28 that the head announces and not the 12 of
    // padding.
    EXPECT_EQ(recorder.messages[1], MeteringMessage(21));
}

TEST_F(RemoteChannel, RepeatAfterWindowOnLoopClockIsNewAgain)
{
    // The receipt time comes from the environment's loop, whose clock a test may drive.
    struct Clock {
        // Any starting time would do; only the seconds added in the steps below matter.
        hal_utime now = {5000, 0};
        static hal_error Now(void* user, hal_utime* out)
        {
            *out = static_cast<Clock*>(user)->now;
            return HAL_ERROR_SUCCESS;
        }
    } clock;
    Loop loop = NewLoop();
    const hal_event_loop_clock replacement = {Clock::Now, nullptr, nullptr, &clock};
    ASSERT_EQ(hal_event_loop_set_clock(loop.get(), &replacement), HAL_ERROR_SUCCESS);
    hal_env loop_env = MakeEnv(log.get(), loop.get());
    // A separate channel, because the fixture's own has no event loop and so could not be given
    // this clock.
    Channel timed(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &loop_env, nullptr, &networks));
    ASSERT_NE(timed, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_remote(timed.get(), nullptr, nullptr), HAL_ERROR_SUCCESS);
    voduzo_channel_set_message_callback(timed.get(), Recorder::Callback, &recorder);
    const uint16_t timed_port = voduzo_channel_get_port(timed.get());

    // The clock reads 5000, 5001 and 5002 at the three sends. The last comes only 1 s after the
    // duplicate but is new again, so a duplicate does not extend the window: it runs from the
    // first receipt.
    const struct {
        int32_t advance_seconds;
        size_t delivered;
    } steps[] = {{0, 1}, {1, 1}, {1, 2}};  // first; 1 s later: duplicate; 2 s after the first: new
    for (const auto& step : steps) {
        clock.now.seconds += step.advance_seconds;
        ASSERT_TRUE(peer.SendTo(MeteringMessage(9), "127.0.0.1", timed_port));
        hal_utime limit = {5, 0};
        // The driven clock governs only the receipt time. The datagram still crosses a real
        // socket, so the test waits in real time for it to arrive.
        ASSERT_EQ(hal_socket_wait_for_read(voduzo_channel_get_socket(timed.get()), &limit), HAL_ERROR_SUCCESS);
        ASSERT_EQ(voduzo_channel_process(timed.get()), HAL_ERROR_SUCCESS);
        EXPECT_EQ(recorder.messages.size(), step.delivered);
    }
}

// ---------------------------------------------------------------------------
// Destination filter, straight through the datagram entry point.

struct DestinationCase {
    const char* name;
    voduzo_channel_mode mode;
    // Destination address as the receiving socket would report it. The datagram is handed straight
    // to the channel, so no group traffic has to cross the host.
    const char* to;
    bool delivered;
    const char* line;
};

class ChannelDestination : public testing::TestWithParam<DestinationCase> {};

TEST_P(ChannelDestination, MulticastReceiversTakeOnlyGroupTrafficOthersOnlyUnicast)
{
    const DestinationCase& c = GetParam();
    LogCapture log(HAL_LOGLEVEL_INFO);
    hal_env env = MakeEnv(log.get(), nullptr);
    voduzo_networks networks = TwoNetworks();
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_STATUS, &env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    const uint32_t group = inet_addr("239.255.40.1");
    // Port 0 lets the kernel choose in the multicast modes. Nothing is sent to the port here, so
    // the test has no need to learn it.
    switch (c.mode) {
    case VODUZO_CHANNEL_MODE_REMOTE:
        ASSERT_EQ(voduzo_channel_initialise_remote(channel.get(), nullptr, nullptr), HAL_ERROR_SUCCESS);
        break;
    case VODUZO_CHANNEL_MODE_MULTICAST_ONLY:
        ASSERT_EQ(voduzo_channel_initialise_multicast(channel.get(), 0, group), HAL_ERROR_SUCCESS);
        break;
    case VODUZO_CHANNEL_MODE_COMBO_UNICAST_RECV:
        ASSERT_EQ(voduzo_channel_initialise_combo_unicast_recv(channel.get(), 0, group, nullptr, nullptr),
                  HAL_ERROR_SUCCESS);
        break;
    default:
        ASSERT_EQ(voduzo_channel_initialise_combo_multicast_recv(channel.get(), 0, group, nullptr, nullptr),
                  HAL_ERROR_SUCCESS);
        break;
    }
    Recorder recorder;
    voduzo_channel_set_message_callback(channel.get(), Recorder::Callback, &recorder);

    hal_sockaddr from = {};
    hal_sockaddr to = {};
    hal_sockaddr_init(&from, HAL_AF_INET, "10.1.0.9", 4000);
    hal_sockaddr_init(&to, HAL_AF_INET, c.to, 0);
    const Bytes message = MeteringMessage(1);
    // A datagram with the wrong kind of destination is ignored, not treated as an error, so the
    // call returns success for each row and only the recorder and the log tell them apart.
    EXPECT_EQ(voduzo_channel_process_message(channel.get(), message.data(), message.size(), &from, &to, 1),
              HAL_ERROR_SUCCESS);
    EXPECT_EQ(recorder.messages.size(), c.delivered ? 1u : 0u);
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChannelDestination,
    testing::Values(
        DestinationCase{"RemoteUnicast", VODUZO_CHANNEL_MODE_REMOTE, "10.1.0.5", true, "finished (new message)"},
        DestinationCase{"RemoteMulticast", VODUZO_CHANNEL_MODE_REMOTE, "239.255.40.1", false,
                        "voduzo_channel_process_message(status): ignoring unexpected multicast message\n"},
        DestinationCase{"MulticastOnlyGroup", VODUZO_CHANNEL_MODE_MULTICAST_ONLY, "239.255.40.1", true,
                        "finished (new message)"},
        DestinationCase{"MulticastOnlyUnicast", VODUZO_CHANNEL_MODE_MULTICAST_ONLY, "10.1.0.5", false,
                        "voduzo_channel_process_message(status): ignoring unexpected unicast message\n"},
        DestinationCase{"ComboUnicastRecvMulticast", VODUZO_CHANNEL_MODE_COMBO_UNICAST_RECV, "224.0.0.1", false,
                        "ignoring unexpected multicast message"},
        DestinationCase{"ComboMulticastRecvUnicast", VODUZO_CHANNEL_MODE_COMBO_MULTICAST_RECV, "127.0.0.1", false,
                        "ignoring unexpected unicast message"}),
    CaseName());

TEST(ChannelProcessMessage, ShortDatagramIsRefusedWithInvalidData)
{
    voduzo_networks networks = {};
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_STATUS, nullptr, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    Recorder recorder;
    voduzo_channel_set_message_callback(channel.get(), Recorder::Callback, &recorder);
    hal_sockaddr to = {};
    hal_sockaddr_init(&to, HAL_AF_INET, "10.1.0.5", 0);
    // Exactly as long as the bytes given: a read past them is caught.
    std::unique_ptr<uint8_t[]> head(new uint8_t[23]);
    memcpy(head.get(), MeteringMessage(1).data(), 23);
    // The direct call reports the refusal to its caller, whereas voduzo_channel_process drops such
    // a datagram and still succeeds. The sender is null here, so refusing must not depend on it.
    EXPECT_EQ(voduzo_channel_process_message(channel.get(), head.get(), 23, nullptr, &to, 0), HAL_ERROR_INVALIDDATA);
    EXPECT_TRUE(recorder.messages.empty());
}

// ---------------------------------------------------------------------------
// Receiving on the event loop.

class PushChannel : public testing::Test {
protected:
    // Takes the networks as an argument because the tests differ in which one is on the loopback
    // interface. A failed ASSERT in here leaves only this function, so tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void Start(const voduzo_networks& with)
    {
        // Copied into the fixture first, because the channel is given the member's address and the
        // argument may be a temporary.
        networks = with;
        channel.reset(voduzo_channel_new(VODUZO_CHANNEL_TYPE_CONTROL, &env, nullptr, &networks));
        ASSERT_NE(channel, nullptr);
        ASSERT_EQ(voduzo_channel_initialise_push(channel.get(), 0), HAL_ERROR_SUCCESS);
        voduzo_channel_set_message_callback(channel.get(), Recorder::Callback, &recorder);
        // Set-up asked for port 0, so the port the kernel assigned is read back from the socket.
        sockaddr_in bound = {};
        socklen_t length = sizeof(bound);
        ASSERT_EQ(getsockname(voduzo_channel_get_socket(channel.get()), reinterpret_cast<sockaddr*>(&bound), &length),
                  0);
        port = ntohs(bound.sin_port);
    }

    LogCapture log;
    // Stands before env, which takes its pointer, and before channel, so that the channel is
    // deleted while the loop it is registered with still exists.
    Loop loop = NewLoop();
    hal_env env = MakeEnv(log.get(), loop.get());
    voduzo_networks networks = {};
    Channel channel;
    Recorder recorder;
    UdpPeer peer;
    uint16_t port = 0;
};

TEST_F(PushChannel, LoopbackDatagramWithoutMatchingNetworkIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(Start(TwoNetworks()));
    ASSERT_TRUE(peer.SendTo(MeteringMessage(1), "127.0.0.1", port));
    // The marker: a network on the loopback interface only from here on.
    hal_utime limit = {5, 0};
    // The datagram must be waiting before the single pass below, or the empty recorder would show
    // only that nothing had arrived.
    ASSERT_EQ(hal_socket_wait_for_read(voduzo_channel_get_socket(channel.get()), &limit), HAL_ERROR_SUCCESS);
    hal_utime no_wait = {0, 0};
    // A zero timeout gives one pass over what is ready and no waiting.
    ASSERT_EQ(hal_event_loop_process(loop.get(), &no_wait, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(recorder.messages.empty());
    // The index logged is the real one of the loopback interface, which neither 9990 nor 9991
    // matches.
    EXPECT_TRUE(log.Contains("voduzo_channel_validate_destination_info(control): error finding network id for "
                             "interface index " + std::to_string(LoopbackIndex()) + "\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("voduzo_channel_handle_message(control): starting\n"));
}

struct NetworkMapCase {
    const char* name;
    bool loopback_is_first;  // else the second network is on the loopback interface
    const char* line;
};

class PushChannelNetworks : public PushChannel, public testing::WithParamInterface<NetworkMapCase> {};

TEST_P(PushChannelNetworks, ReceivingInterfaceNamesTheNetwork)
{
    // The loopback index goes into one of the two slots, and the slot it is in must come out as
    // network_id: 0 when first, 1 when second. The other slot keeps an index that should match
    // nothing.
    const uint32_t lo = LoopbackIndex();
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().loopback_is_first ? TwoNetworks(lo, 9991) : TwoNetworks(9990, lo)));
    ASSERT_TRUE(peer.SendTo(MeteringMessage(5), "127.0.0.1", port));
    RunLoopUntil(loop.get(), channel.get(), &recorder, 1);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], MeteringMessage(5));
    EXPECT_TRUE(log.Contains(GetParam().line)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Networks, PushChannelNetworks,
    testing::Values(NetworkMapCase{"First", true, "network_id=0)\n"},
                    NetworkMapCase{"Second", false, "network_id=1)\n"}),
    CaseName());

TEST_F(PushChannel, SpuriousReadinessDoesNotBlockTheLoop)
{
    ASSERT_NO_FATAL_FAILURE(Start(TwoNetworks(LoopbackIndex(), 9991)));
    // Nothing is waiting: the handler must come back rather than wait for a datagram.
    voduzo_channel_handle_message(HAL_EVENT_LOOP_CAUSE_RUN, voduzo_channel_get_socket(channel.get()),
                                  HAL_SOCKET_EVENT_READ, channel.get());
    // Finding nothing to read is not an error for the channel, so there must be no delivery and no
    // error line either.
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_FALSE(log.Contains("error recving message")) << log.Text();
    // The delete cause receives nothing even when a datagram waits.
    ASSERT_TRUE(peer.SendTo(MeteringMessage(5), "127.0.0.1", port));
    hal_utime limit = {5, 0};
    ASSERT_EQ(hal_socket_wait_for_read(voduzo_channel_get_socket(channel.get()), &limit), HAL_ERROR_SUCCESS);
    voduzo_channel_handle_message(HAL_EVENT_LOOP_CAUSE_DELETE, voduzo_channel_get_socket(channel.get()),
                                  HAL_SOCKET_EVENT_READ, channel.get());
    EXPECT_TRUE(recorder.messages.empty());
    // The same datagram is now delivered by the loop, which shows that the delete cause left it in
    // the socket and did not read and discard it.
    RunLoopUntil(loop.get(), channel.get(), &recorder, 1);
    EXPECT_EQ(recorder.messages.size(), 1u);
}

// ---------------------------------------------------------------------------
// Sending to tx subscribers.

class RemoteSending : public RemoteChannel {
protected:
    // Adds an entry to the tx table that the channel was given at set-up. Entries added afterwards
    // must be seen too, because the channel works on the table itself.
    voduzo_client_subscription* AddSubscriber(uint16_t process_id, const voduzo_endpoint_addresses& addresses)
    {
        voduzo_client_tx_subscription_id id = {};
        id.channel_type = VODUZO_CHANNEL_TYPE_METERING;
        // The rest of the id is the same for all subscribers, so the process number is what keeps
        // two of them apart in the table.
        id.instance_id.process_id = process_id;
        voduzo_client_subscription* entry = nullptr;
        EXPECT_EQ(voduzo_client_subscriptions_add_tx_subscription(tx.get(), &id, VODUZO_RXSTATUS_UNICAST, &entry),
                  HAL_ERROR_SUCCESS);
        voduzo_client_subscription_set_addresses(entry, &addresses);
        return entry;
    }

    static voduzo_endpoint_addresses To(uint16_t count, uint16_t mask, uint16_t port0, uint16_t port1)
    {
        voduzo_endpoint_addresses addresses = {};
        addresses.count = count;
        addresses.mask = mask;
        addresses.entries[0] = {inet_addr("127.0.0.1"), port0, 0};
        addresses.entries[1] = {inet_addr("127.0.0.1"), port1, 0};
        return addresses;
    }

    // Sends a marker from the test's own peer to receiver, so that "nothing
    // before the marker" shows that the channel sent nothing there.
    Bytes NextBeforeMarker(const UdpPeer& receiver)
    {
        const Bytes marker = {'m', 'a', 'r', 'k'};
        EXPECT_TRUE(peer.SendTo(marker, "127.0.0.1", receiver.port()));
        Bytes first = receiver.Receive();
        // If something came before the marker, the marker is taken off the queue too, so the
        // receiver is empty again for later checks, and the unexpected datagram is returned for
        // the failure message.
        if (first != marker) {
            EXPECT_EQ(receiver.Receive(), marker);
            return first;
        }
        return Bytes();
    }
};

TEST_F(RemoteSending, EachSubscriberGetsTheMessageOncePerNetworkItIsOn)
{
    UdpPeer a0, a1, b0, unused;
    AddSubscriber(1, To(2, 0x3, a0.port(), a1.port()));
    // The port of unused sits in the second slot of a record whose count is 1, so a datagram there
    // would mean that the count was ignored.
    AddSubscriber(2, To(1, 0x1, b0.port(), unused.port()));
    const Bytes message = MeteringMessage(42);
    ASSERT_EQ(voduzo_channel_send_message(channel.get(), Head(message)), HAL_ERROR_SUCCESS);

    EXPECT_EQ(a0.Receive(), message);
    EXPECT_EQ(a1.Receive(), message);
    EXPECT_EQ(b0.Receive(), message);
    // The marker check follows the expected receipt, so here it finds a second copy rather than a
    // first.
    EXPECT_EQ(NextBeforeMarker(a0), Bytes());
    EXPECT_EQ(NextBeforeMarker(b0), Bytes());
    EXPECT_EQ(NextBeforeMarker(unused), Bytes());
}

TEST_F(RemoteSending, MaskBitBeyondCountSendsNothingOnThatNetwork)
{
    UdpPeer first, second;
    // The count is 1 but the mask claims both slots, and the second slot holds a real port, so a
    // send that trusted the mask would be received.
    voduzo_client_subscription* entry = AddSubscriber(1, To(1, 0x3, first.port(), second.port()));
    // Even a record written straight into the entry is read within its count.
    entry->addresses.mask = 0x3;
    // The direct write above went round voduzo_client_subscription_set_addresses, so this update
    // has to be called by hand before sending.
    voduzo_client_subscription_update_sockaddrs(entry);
    const Bytes message = MeteringMessage(43);
    ASSERT_EQ(voduzo_channel_send_message(channel.get(), Head(message)), HAL_ERROR_SUCCESS);
    EXPECT_EQ(first.Receive(), message);
    EXPECT_EQ(NextBeforeMarker(second), Bytes());
}

TEST_F(RemoteSending, OneNetworkSendsOnlyOverTheFirstAddress)
{
    // Changed after set-up, so the channel must look at the current network count when it sends.
    // The subscriber still offers two valid addresses.
    networks.count = 1;
    UdpPeer first, second;
    AddSubscriber(1, To(2, 0x3, first.port(), second.port()));
    const Bytes message = MeteringMessage(44);
    ASSERT_EQ(voduzo_channel_send_message(channel.get(), Head(message)), HAL_ERROR_SUCCESS);
    EXPECT_EQ(first.Receive(), message);
    EXPECT_EQ(NextBeforeMarker(second), Bytes());
}

TEST_F(RemoteSending, EntriesWithoutAddressesAndFreeEntriesAreSkipped)
{
    UdpPeer receiver;
    voduzo_client_tx_subscription_id id = {};
    id.channel_type = VODUZO_CHANNEL_TYPE_METERING;
    // This entry is in use but never gets an address. Together with the removed one below, it
    // leaves the send no destination, and that still counts as success.
    ASSERT_EQ(voduzo_client_subscriptions_add_tx_subscription(tx.get(), &id, 0, nullptr), HAL_ERROR_SUCCESS);
    voduzo_client_subscription* removed = AddSubscriber(2, To(1, 0x1, receiver.port(), 0));
    voduzo_client_subscriptions_remove_subscription(tx.get(), removed);
    EXPECT_EQ(voduzo_channel_send_message(channel.get(), Head(MeteringMessage(45))), HAL_ERROR_SUCCESS);
    EXPECT_EQ(NextBeforeMarker(receiver), Bytes());
}

TEST_F(RemoteSending, SuccessIsLoggedAtDebugOnly)
{
    LogCapture errors(HAL_LOGLEVEL_WARNING);
    hal_env quiet_env = MakeEnv(errors.get(), nullptr);
    // A second channel on the same tx table, with a log that keeps only warnings and worse. One
    // subscriber therefore serves both halves of the test.
    Channel quiet(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &quiet_env, nullptr, &networks));
    ASSERT_NE(quiet, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_remote(quiet.get(), tx.get(), nullptr), HAL_ERROR_SUCCESS);
    UdpPeer receiver;
    AddSubscriber(1, To(1, 0x1, receiver.port(), 0));
    const Bytes message = MeteringMessage(46);

    ASSERT_EQ(voduzo_channel_send_message(quiet.get(), Head(message)), HAL_ERROR_SUCCESS);
    EXPECT_EQ(receiver.Receive(), message);
    EXPECT_EQ(errors.Text(), "");

    // Only the text after this mark is searched, so lines from set-up cannot satisfy the checks.
    const size_t mark = log.Mark();
    ASSERT_EQ(voduzo_channel_send_message(channel.get(), Head(message)), HAL_ERROR_SUCCESS);
    EXPECT_EQ(receiver.Receive(), message);
    const std::string debug = log.TextSince(mark);
    EXPECT_NE(debug.find("voduzo_channel_send_message(metering): Sending message 46 to subscribers\n"),
              std::string::npos)
        << debug;
    // The line names the network by its slot number, so a subscriber reached on two networks can
    // be told apart in the log.
    EXPECT_NE(debug.find("voduzo_channel_send_message(metering/network 0): Sent message 46 to 127.0.0.1:" +
                         std::to_string(receiver.port()) + " (len=16)\n"),
              std::string::npos)
        << debug;
}

TEST_F(RemoteSending, SizeFieldOutsideAWholeMessageIsRefused)
{
    UdpPeer receiver;
    AddSubscriber(1, To(1, 0x1, receiver.port(), 0));
    // Values just outside the valid range of 24 to 1472, plus both ends of the field. The vector
    // really holds 28 bytes, so sending 1473 or 65535 would read past it.
    const uint16_t sizes[] = {0, 23, 1473, 0xffff};
    for (uint16_t size : sizes) {
        SCOPED_TRACE(size);
        Bytes message = WithSizeField(MeteringMessage(1), size);
        EXPECT_EQ(voduzo_channel_send_message(channel.get(), Head(message)), HAL_ERROR_INVALIDPARAMETER);
    }
    // One marker is enough for all four attempts: if any of them had sent something, it would be
    // in the queue first.
    EXPECT_EQ(NextBeforeMarker(receiver), Bytes());
}

TEST_F(RemoteSending, SendToIsForPushChannelsOnly)
{
    const voduzo_endpoint_addresses to = To(1, 0x1, 9, 0);
    uint16_t sent = 0xffff;
    EXPECT_EQ(voduzo_channel_send_message_to(channel.get(), Head(MeteringMessage(1)), &to, &sent),
              HAL_ERROR_INVALIDSTATE);
    // Without addresses, a PUSH channel hands the message to its own callback. A REMOTE channel
    // must refuse this form too, hence the check that nothing was recorded.
    EXPECT_EQ(voduzo_channel_send_message_to(channel.get(), Head(MeteringMessage(1)), nullptr, nullptr),
              HAL_ERROR_INVALIDSTATE);
    EXPECT_TRUE(recorder.messages.empty());
}

// ---------------------------------------------------------------------------
// Sending to given addresses from a PUSH channel.

class PushSending : public PushChannel {
protected:
    // The networks name no real interface. That does not matter here, because these tests only
    // send from the channel and receive on their own sockets.
    void SetUp() override { Start(TwoNetworks()); }
};

struct SendToCase {
    const char* name;
    uint16_t count;
    uint16_t mask;
    bool port0_zero;
    // Bits of the slots that should be reported as sent to, which can be fewer than the bits asked
    // for in mask.
    uint16_t sent_mask;
    bool first_gets, second_gets;
};

class PushSendTo : public PushSending, public testing::WithParamInterface<SendToCase> {};

TEST_P(PushSendTo, SendsToEachUsableSlotAndReportsIt)
{
    const SendToCase& c = GetParam();
    UdpPeer first, second;
    voduzo_endpoint_addresses to = {};
    to.count = c.count;
    to.mask = c.mask;
    // A port of 0 marks a slot as unusable even when both mask and count include it.
    to.entries[0] = {inet_addr("127.0.0.1"), static_cast<uint16_t>(c.port0_zero ? 0 : first.port()), 0};
    to.entries[1] = {inet_addr("127.0.0.1"), second.port(), 0};
    const Bytes message = MeteringMessage(60);
    // Starts with all bits set, so a result of 0 shows that the call wrote the value and did not
    // leave it alone.
    uint16_t sent = 0xffff;

    EXPECT_EQ(voduzo_channel_send_message_to(channel.get(), Head(message), &to, &sent), HAL_ERROR_SUCCESS);
    EXPECT_EQ(sent, c.sent_mask);
    if (c.first_gets) {
        EXPECT_EQ(first.Receive(), message);
    }
    if (c.second_gets) {
        EXPECT_EQ(second.Receive(), message);
    }
    const Bytes marker = {'m'};
    ASSERT_TRUE(peer.SendTo(marker, "127.0.0.1", first.port()));
    ASSERT_TRUE(peer.SendTo(marker, "127.0.0.1", second.port()));
    // Any datagram still expected has been taken by now, so the marker must come next. Something
    // else here means an extra send or one to the wrong slot.
    EXPECT_EQ(first.Receive(), marker);
    EXPECT_EQ(second.Receive(), marker);
    EXPECT_TRUE(recorder.messages.empty());
}

// In MaskBeyondCount a count of 1 cuts mask 3 down to bit 0, so sent is 1. In PortZeroSkipped both
// bits are asked for, but slot 0 has no port, leaving 2.
INSTANTIATE_TEST_SUITE_P(
    Addresses, PushSendTo,
    testing::Values(SendToCase{"Both", 2, 0x3, false, 0x3, true, true},
                    SendToCase{"FirstOnlyByMask", 2, 0x1, false, 0x1, true, false},
                    SendToCase{"MaskBeyondCount", 1, 0x3, false, 0x1, true, false},
                    SendToCase{"PortZeroSkipped", 2, 0x3, true, 0x2, false, true},
                    // A count from outside beyond the two slots reads only the two.
                    SendToCase{"CountClamped", 40, 0xffff, false, 0x3, true, true},
                    // Nothing to try is not a failure; the sent mask tells.
                    SendToCase{"NoneTried", 0, 0x0, false, 0x0, false, false}),
    CaseName());

TEST_F(PushSending, SendToLogsAddressesAndHead)
{
    UdpPeer first;
    voduzo_endpoint_addresses to = {};
    to.count = 1;
    to.mask = 1;
    to.entries[0] = {inet_addr("127.0.0.1"), first.port(), 0};
    // The sent mask is optional: a caller that does not need it passes null.
    ASSERT_EQ(voduzo_channel_send_message_to(channel.get(), Head(MeteringMessage(61)), &to, nullptr),
              HAL_ERROR_SUCCESS);
    EXPECT_TRUE(log.Contains("voduzo_channel_send_message_to(control): Sending message to addresses [127.0.0.1:" +
                             std::to_string(first.port()) + "]\n"))
        << log.Text();
    const char* head_lines[] = {"  size  =28\n",   "  seqnum=61\n",
                                "  class =1\n",    "  source=0102030405060708\n",
                                "  process=4660\n", "  vendor=48616c766f72696e\n"};
    for (const char* line : head_lines)
        EXPECT_TRUE(log.Contains(std::string("Debug ") + line)) << line;
}

// With null addresses nothing goes over the network and the channel calls its own callback before
// it returns, so no waiting is needed. This differs from an address record with a count of 0,
// which sends nothing and succeeds.
TEST_F(PushSending, WithoutAddressesTheOwnCallbackGetsTheMessage)
{
    const Bytes message = MeteringMessage(62);
    uint16_t sent = 0xffff;
    ASSERT_EQ(voduzo_channel_send_message_to(channel.get(), Head(message), nullptr, &sent), HAL_ERROR_SUCCESS);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], message);
    // The callback sees the caller's own head, not a copy, so the message need stay valid only
    // until the send returns.
    EXPECT_EQ(recorder.last_head, Head(message));
    // The mask reports addresses sent to, so local delivery leaves it at 0.
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(log.Contains("voduzo_channel_send_message_to(control): fired loopback message\n"));
}

TEST_F(PushSending, PushChannelHasNoSubscribersToSendTo)
{
    UdpPeer receiver;
    // Setting up as PUSH takes no tx table, so there are no subscribers to go through. That counts
    // as success, like a table with no usable entry.
    EXPECT_EQ(voduzo_channel_send_message(channel.get(), Head(MeteringMessage(63))), HAL_ERROR_SUCCESS);
    const Bytes marker = {'m'};
    ASSERT_TRUE(peer.SendTo(marker, "127.0.0.1", receiver.port()));
    EXPECT_EQ(receiver.Receive(), marker);
}

// ---------------------------------------------------------------------------
// Address changes.

TEST_F(ChannelSetup, AddressChangeRefreshesEntriesOfTheMask)
{
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_passive(channel.get(), 4440), HAL_ERROR_SUCCESS);
    // Changes the object whose address the channel was given, as happens when a host gets new
    // addresses. The call that follows is what tells the channel to take them over.
    networks.networks[0].address = inet_addr("10.1.0.77");
    networks.networks[1].address = inet_addr("10.2.0.77");
    ASSERT_EQ(voduzo_channel_on_address_change(channel.get()), HAL_ERROR_SUCCESS);
    const voduzo_endpoint_addresses* addresses = voduzo_channel_get_unicast_addresses(channel.get());
    EXPECT_EQ(addresses->entries[0].address, inet_addr("10.1.0.77"));
    EXPECT_EQ(addresses->entries[1].address, inet_addr("10.2.0.77"));
    // Only the addresses change; the port given at set-up stays, and so does the count.
    EXPECT_EQ(addresses->entries[0].port, 4440);
    EXPECT_EQ(addresses->count, 2);

    // A channel without a port has no unicast entries to refresh.
    Channel local(voduzo_channel_new(VODUZO_CHANNEL_TYPE_LOCAL, &env, nullptr, &networks));
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_local(local.get()), HAL_ERROR_SUCCESS);
    ASSERT_EQ(voduzo_channel_on_address_change(local.get()), HAL_ERROR_SUCCESS);
    // The networks do have addresses, so the zeros show that a refresh does not add entries to a
    // channel that started with none.
    EXPECT_EQ(voduzo_channel_get_unicast_addresses(local.get())->count, 0);
    EXPECT_EQ(voduzo_channel_get_unicast_addresses(local.get())->entries[0].address, 0u);
}

TEST_F(ChannelSetup, NetworkCountBeyondTwoIsReadAsTwo)
{
    // The count claims more networks than the two slots the channel's address record has. Both
    // set-up and the later refresh read it, so both must stop at two.
    networks.count = 7;
    Channel channel(voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, &env, nullptr, &networks));
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(voduzo_channel_initialise_passive(channel.get(), 4440), HAL_ERROR_SUCCESS);
    EXPECT_EQ(voduzo_channel_get_unicast_addresses(channel.get())->count, 2);
    EXPECT_EQ(voduzo_channel_on_address_change(channel.get()), HAL_ERROR_SUCCESS);
}

}  // namespace

}  // namespace voduzo_channel_test
