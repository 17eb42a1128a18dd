/*
 * Implements one message channel: its UDP socket, its multicast memberships, sending, and
 * receiving with duplicate removal. A channel is created unconnected, then one of the initialise
 * functions sets its mode, and that mode's row in CHANNEL_MODE_INFO steers the later paths.
 * Received datagrams arrive through the event loop or through voduzo_channel_process; both go
 * through receive_one, which finds the network, and voduzo_channel_process_message, which
 * validates, filters, drops duplicates and calls the callback. An outgoing message is numbered
 * with voduzo_channel_prepare_message before it is sent. Initialising again requires that the
 * socket was closed first.
 */
#include "voduzo_channel.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "voduzo_channel_internal.h"
#include "voduzo_message_window.h"

// State of one channel. It owns its socket and its window; the parent, env, networks, interfaces
// and subscription lists are plain pointers that voduzo_channel_delete does not free, so they must
// stay valid while the channel uses them.
struct voduzo_channel {
    // Supplies the sockets for multicast sending; while it is NULL, send_multicast does nothing
    // and reports success.
    voduzo_channels* parent;
    uint16_t channel_type;
    voduzo_channel_mode mode;
    // Own addresses by network, copied from networks. The copy goes stale when an address changes,
    // until voduzo_channel_on_address_change renews it.
    voduzo_endpoint_addresses unicast_addresses;
    voduzo_networks* networks;
    // Array indexed by network number, parallel to networks->networks; may be NULL, and then no
    // group is joined.
    hal_interface* interfaces;
    // Filled in by voduzo_channel_initialise_remote, and consulted in that mode alone.
    hal_interface loopback;
    hal_env* env;
    // Host order. In remote mode it is 0 until the kernel has picked a port.
    uint16_t port;
    hal_sockaddr multicast_address;
    // HAL_SOCKET_NONE while closed; the initialise functions refuse to run otherwise.
    hal_socket socket;
    bool on_event_loop;  // the socket is registered with the env's loop
    uint32_t joined[VODUZO_NETWORKS_MAX];  // interface address (network order) of each membership
    voduzo_channel_message_fn callback;
    void* user;
    // Remembers recent messages so that a second copy, such as one from the other network, is not
    // delivered again.
    voduzo_message_window* window;
    // Subscribers that send_to_subscribers addresses.
    voduzo_client_subscriptions* tx;
    voduzo_client_subscriptions* rx;
    // Number for the next prepared message; wraps from 65535 to 0.
    uint16_t next_seqnum;
};

// mode_info uses the mode as the index, so the rows must stay in the order of the mode values. The
// passive and local rows have no flag set: voduzo_channel_send_message then sends nothing and
// returns success.
const voduzo_channel_mode_info CHANNEL_MODE_INFO[VODUZO_CHANNEL_MODE_COUNT] = {
    {VODUZO_CHANNEL_MODE_PUSH, 1, 0, 0, 1},
    {VODUZO_CHANNEL_MODE_PASSIVE, 0, 0, 0, 0},
    {VODUZO_CHANNEL_MODE_REMOTE, 1, 0, 0, 0},
    {VODUZO_CHANNEL_MODE_MULTICAST_ONLY, 0, 1, 1, 1},
    {VODUZO_CHANNEL_MODE_COMBO_UNICAST_RECV, 1, 1, 0, 1},
    {VODUZO_CHANNEL_MODE_COMBO_MULTICAST_RECV, 1, 1, 1, 1},
    {VODUZO_CHANNEL_MODE_LOCAL, 0, 0, 0, 0},
};

namespace {

// Indexed by mode as well, so it has to follow the same order as CHANNEL_MODE_INFO.
const char* const kModeNames[VODUZO_CHANNEL_MODE_COUNT] = {
    "PUSH", "PASSIVE", "REMOTE", "MULTICAST_ONLY", "COMBO_UNICAST_RECV", "COMBO_MULTICAST_RECV", "LOCAL",
};

const char kDashes[] = "-------------------------------------------------------\n";

// "[a.b.c.d:ppppp,a.b.c.d:ppppp]" and a socket address with its length note.
constexpr size_t kAddressesTextSize = 64;
constexpr size_t kSockaddrTextSize = 64;

// Datagrams from the loopback interface are counted as arriving on this network.
constexpr uint16_t kLoopbackNetwork = 0;

// voduzo_channel_validate_destination_info drops a datagram for which any of these three is
// missing.
constexpr uint32_t kRecvInfoWanted = HAL_RECV_INFO_SOURCE | HAL_RECV_INFO_DESTINATION | HAL_RECV_INFO_INTERFACE;

// Who asked for a datagram: the two receivers log the same faults in their own words.
enum class receiver { handler, process };

// NULL when the channel has no environment.
hal_logger* logger_of(const voduzo_channel* channel)
{
    return channel->env != nullptr ? channel->env->log : nullptr;
}

// NULL when there is no environment or no loop in it, so callers test the result before use.
hal_event_loop* loop_of(const voduzo_channel* channel)
{
    return channel->env != nullptr ? channel->env->events : nullptr;
}

const char* type_text(const voduzo_channel* channel)
{
    return voduzo_channel_type_to_string(channel->channel_type);
}

// The index is not checked: mode is only ever set from the mode constants, by voduzo_channel_new
// and begin_initialise.
const voduzo_channel_mode_info& mode_info(const voduzo_channel* channel)
{
    return CHANNEL_MODE_INFO[channel->mode];
}

// The networks record may say anything; a device has two networks at most.
uint16_t network_count(const voduzo_channel* channel)
{
    // With a count of 0 the loops over networks do nothing. The clamp below also keeps their index
    // inside joined[].
    if (channel->networks == nullptr)
        return 0;
    return channel->networks->count < VODUZO_NETWORKS_MAX ? channel->networks->count : VODUZO_NETWORKS_MAX;
}

// The caller keeps network below network_count; the array must have an entry for each of those.
const hal_interface* interface_of(const voduzo_channel* channel, uint16_t network)
{
    return channel->interfaces != nullptr ? &channel->interfaces[network] : nullptr;
}

// Returns 0 for an interface without an IPv4 address, which voduzo_channel_update_socket reads as
// "nothing to join with". The result is in network order.
uint32_t interface_address(const hal_interface* interface)
{
    return hal_sockaddr_family(&interface->address) == HAL_AF_INET ? hal_sockaddr_host_inet(&interface->address) : 0;
}

hal_utime receipt_time(const voduzo_channel* channel)
{
    hal_utime now = HAL_UTIME_ZERO;
    // The loop's clock where there is one, so that a replaced clock reaches the window too.
    if (loop_of(channel) != nullptr)
        hal_event_loop_time(loop_of(channel), &now);
    else
        hal_event_loop_get_time(&now);
    return now;
}

// Common start of each initialisation. function is the public function's name, so that the log
// shows which one was called. The message numbers restart at 0.
void begin_initialise(voduzo_channel* channel, voduzo_channel_mode mode, const char* function)
{
    channel->mode = mode;
    channel->next_seqnum = 0;
    if (mode == VODUZO_CHANNEL_MODE_REMOTE)
        hal_log(logger_of(channel), HAL_LOGLEVEL_DEBUG, "%s (%s): initialising channel as %s\n", function,
                type_text(channel), kModeNames[mode]);
    else
        hal_log(logger_of(channel), HAL_LOGLEVEL_DEBUG, "%s(%s): initialising channel as %s\n", function,
                type_text(channel), kModeNames[mode]);
}

// Derives the channel's own addresses from the networks record. With port 0 the record stays
// empty; with two networks and a port, count becomes 2 and mask 1 | 2 = 3. group is in network
// order, and 0 means the channel has none.
void voduzo_channel_initialise_addresses(voduzo_channel* channel, uint16_t port, uint32_t group)
{
    memset(&channel->unicast_addresses, 0, sizeof(channel->unicast_addresses));
    channel->port = port;
    hal_sockaddr_init_inet(&channel->multicast_address, group, port);
    if (port != 0) {
        const uint16_t count = network_count(channel);
        channel->unicast_addresses.count = count;
        for (uint16_t i = 0; i < count; ++i) {
            channel->unicast_addresses.entries[i].address = channel->networks->networks[i].address;
            channel->unicast_addresses.entries[i].port = port;
            channel->unicast_addresses.mask |= static_cast<uint16_t>(1u << i);
        }
        char text[kAddressesTextSize];
        hal_log(logger_of(channel), HAL_LOGLEVEL_DEBUG, "%s(%s): unicast channel addresses are %s\n", __func__,
                type_text(channel), voduzo_endpoint_addresses_to_string(&channel->unicast_addresses, text, sizeof(text)));
    }
}

// Brings the group memberships in line with the interfaces' present state, and may be called at
// any time. joined[i] holds the address used for the last successful join, or 0. If the address
// changes from A to B, the first step leaves the group and clears the slot and the second joins
// with B. If the link goes down, only the first step runs. If nothing changed, neither does.
void voduzo_channel_update_socket(voduzo_channel* channel)
{
    if (!mode_info(channel).multicast_receive || channel->socket == HAL_SOCKET_NONE)
        return;
    hal_logger* log = logger_of(channel);
    const uint32_t group = channel->multicast_address.addr.in.sin_addr.s_addr;
    char error_text[HAL_ERROR_MESSAGE_SIZE];
    for (uint16_t i = 0; i < network_count(channel); ++i) {
        const hal_interface* interface = interface_of(channel, i);
        if (interface == nullptr)
            continue;
        const uint32_t address = interface_address(interface);
        const bool up = interface->up != 0;
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s/%d): link=%s iface=0x%08x join=0x%08x \n", __func__, type_text(channel),
                i, up ? "up" : "down", ntohl(address), ntohl(channel->joined[i]));
        // A stored 0 means there is no membership to give up.
        if ((!up || address != channel->joined[i]) && channel->joined[i] != 0) {
            hal_error dropped = hal_socket_drop_membership(channel->socket, group, interface);
            if (dropped == HAL_ERROR_SUCCESS)
                hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s/%d): dropped multicast membership\n", __func__,
                        type_text(channel), i);
            else
                hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s/%d): Error dropping membership: %s\n", __func__,
                        type_text(channel), i, hal_error_message(dropped, error_text));
            // Cleared even when the drop failed, so that the step below can join again with the
            // new address.
            channel->joined[i] = 0;
        }
        if (up && address != 0 && address != channel->joined[i]) {
            hal_error added = hal_socket_add_membership(channel->socket, group, interface);
            if (added == HAL_ERROR_SUCCESS) {
                // Set on success alone: after a failed join the slot stays 0, and the next call
                // tries again.
                channel->joined[i] = address;
                hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s/%d): Added multicast membership\n", __func__,
                        type_text(channel), i);
            } else {
                hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s/%d): Error adding multicast membership: %s\n", __func__,
                        type_text(channel), i, hal_error_message(added, error_text));
            }
        }
    }
}

// Closes the socket and forgets what depended on it. Does nothing for a channel without one, such
// as a passive or local channel, so error paths and voduzo_channel_terminate can call it without
// checking.
void voduzo_channel_terminate_socket(voduzo_channel* channel)
{
    if (channel->socket == HAL_SOCKET_NONE)
        return;
    // Removed from the loop before closing: the system may give the descriptor's number to another
    // file, which the loop would then watch for this channel.
    if (channel->on_event_loop && loop_of(channel) != nullptr)
        hal_event_loop_socket_remove(loop_of(channel), channel->socket, HAL_SOCKET_EVENT_READ);
    channel->on_event_loop = false;
    hal_socket_close(&channel->socket);
    // Closing the socket left every group.
    memset(channel->joined, 0, sizeof(channel->joined));
    hal_log(logger_of(channel), HAL_LOGLEVEL_DEBUG, "%s(%s): closed socket\n", __func__, type_text(channel));
}

// Creates, binds and registers the channel's socket in steps that each run only if result is still
// success. Once the socket exists, a step that fails closes it and its error is returned. Two
// things are logged but do not fail the call: address re-use, and the group joins at the end.
hal_error voduzo_channel_initialise_socket(voduzo_channel* channel)
{
    hal_logger* log = logger_of(channel);
    char error_text[HAL_ERROR_MESSAGE_SIZE];
    hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s): creating socket\n", __func__, type_text(channel));
    hal_error result = hal_socket_init_datagram(&channel->socket, HAL_AF_INET);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s): Error initialising socket: %s\n", __func__, type_text(channel),
                hal_error_message(result, error_text));
    } else {
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s): socket is %d, setting socket re-use\n", __func__,
                type_text(channel), channel->socket);
        // Has to come before the bind to have an effect on it. A failure is only logged; if the
        // port is then really taken, the bind reports it.
        hal_error reuse = hal_socket_set_reuse_address(channel->socket, 1);
        if (reuse != HAL_ERROR_SUCCESS)
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s): Error enabling address re-use: %s\n", __func__,
                    type_text(channel), hal_error_message(reuse, error_text));
    }

    if (result == HAL_ERROR_SUCCESS) {
        hal_sockaddr any;
        // Bound to the wildcard address, so one socket receives from all interfaces. That is why
        // the destination and interface of each datagram are asked for below.
        hal_sockaddr_init_inet(&any, htonl(INADDR_ANY), channel->port);
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s): binding to address 0x%08x:%u\n", __func__, type_text(channel),
                ntohl(hal_sockaddr_host_inet(&any)), static_cast<unsigned>(channel->port));
        // With port 0 the kernel chooses a free port, which voduzo_channel_initialise_remote
        // relies on.
        result = hal_socket_bind(channel->socket, &any);
        if (result != HAL_ERROR_SUCCESS) {
            char address_text[kSockaddrTextSize];
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s): Error binding to %s: %s\n", __func__, type_text(channel),
                    hal_sockaddr_to_string(&any, address_text, sizeof(address_text)),
                    hal_error_message(result, error_text));
            voduzo_channel_terminate_socket(channel);
        }
    }

    if (result == HAL_ERROR_SUCCESS) {
        // Without this, receive_one could tell neither unicast from multicast nor one network from
        // the other, so a failure is fatal here.
        result = hal_socket_set_recv_destination(channel->socket, true);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s): Error enabling recv destination: %s\n", __func__,
                    type_text(channel), hal_error_message(result, error_text));
            voduzo_channel_terminate_socket(channel);
        }
    }

    // Non-blocking in every mode: a datagram the kernel reported readable can
    // still be dropped (bad checksum) before it is read, and a blocking read
    // would then stall the whole loop.
    if (result == HAL_ERROR_SUCCESS) {
        result = hal_socket_set_blocking(channel->socket, 0);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s): Error making socket non-blocking: %s\n", __func__,
                    type_text(channel), hal_error_message(result, error_text));
            voduzo_channel_terminate_socket(channel);
        }
    }

    // Where the mode or the environment provides no loop, the owner has to read the socket through
    // voduzo_channel_process.
    if (result == HAL_ERROR_SUCCESS && mode_info(channel).on_event_loop && loop_of(channel) != nullptr) {
        result = hal_event_loop_socket_add(loop_of(channel), channel->socket, HAL_SOCKET_EVENT_READ,
                                           voduzo_channel_handle_message, channel);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s): Error adding socket to event loop: %s\n", __func__,
                    type_text(channel), hal_error_message(result, error_text));
            voduzo_channel_terminate_socket(channel);
        } else {
            // Remembered so that voduzo_channel_terminate_socket removes only a socket that was
            // really added.
            channel->on_event_loop = true;
        }
    }

    if (result == HAL_ERROR_SUCCESS) {
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s): finished\n", __func__, type_text(channel));
        // Makes the first joins. Interfaces that are still down are picked up by a later
        // voduzo_channel_on_address_change.
        voduzo_channel_update_socket(channel);
    }
    return result;
}

// Shared by the modes whose port is known beforehand. The addresses are set before the socket,
// because the socket step binds to channel->port and joins the group in multicast_address.
hal_error initialise_with_socket(voduzo_channel* channel, voduzo_channel_mode mode, const char* function,
                                 uint16_t port, uint32_t group, voduzo_client_subscriptions* tx,
                                 voduzo_client_subscriptions* rx)
{
    begin_initialise(channel, mode, function);
    channel->tx = tx;
    channel->rx = rx;
    voduzo_channel_initialise_addresses(channel, port, group);
    return voduzo_channel_initialise_socket(channel);
}

// For modes that record a port at most and open nothing. It cannot fail.
hal_error initialise_without_socket(voduzo_channel* channel, voduzo_channel_mode mode, const char* function,
                                    uint16_t port)
{
    begin_initialise(channel, mode, function);
    voduzo_channel_initialise_addresses(channel, port, 0);
    return HAL_ERROR_SUCCESS;
}

hal_error send_datagram(int fd, const voduzo_message_head* msg, const hal_sockaddr* to)
{
    if (fd == HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    // The length comes from the message's own head, so the memory behind msg must really hold that
    // many bytes. Callers check the range with sendable first.
    size_t length = voduzo_message_head_get_size(msg);
    return hal_socket_sendto(fd, voduzo_message_head_bytes(msg), &length, to);
}

// Both limits are inclusive: a message that is just a head may be sent, and so may one of exactly
// VODUZO_MESSAGE_MAX bytes.
bool sendable(const voduzo_message_head* msg)
{
    const uint16_t size = voduzo_message_head_get_size(msg);
    return size >= VODUZO_MESSAGE_HEAD_SIZE && size <= VODUZO_MESSAGE_MAX;
}

// Sends by multicast on one network; 0 or the error, which is logged.
hal_error send_multicast(voduzo_channel* channel, const voduzo_message_head* msg, uint16_t network)
{
    // A channel outside a voduzo_channels has no multicast socket to use. That counts as success,
    // not as an error.
    if (channel->parent == nullptr)
        return HAL_ERROR_SUCCESS;
    hal_logger* log = logger_of(channel);
    const unsigned seqnum = voduzo_message_head_get_seqnum(msg);
    hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s/network %d): Sending message %d by multicast\n", "voduzo_channel_send_message",
            type_text(channel), network, seqnum);
    // Uses the parent's socket for this network instead of the channel's own, which is not tied to
    // one interface.
    hal_error result =
        send_datagram(voduzo_channels_get_tx_multicast_socket(channel->parent, network), msg, &channel->multicast_address);
    if (result != HAL_ERROR_SUCCESS) {
        char address_text[kSockaddrTextSize];
        char error_text[HAL_ERROR_MESSAGE_SIZE];
        hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s/network %d): Error sending message %d to %s (%s)\n",
                "voduzo_channel_send_message", type_text(channel), network, seqnum,
                hal_sockaddr_to_string(&channel->multicast_address, address_text, sizeof(address_text)),
                hal_error_message(result, error_text));
    }
    return result;
}

// Sends to every tx subscriber with an address on the network; the first error or 0.
hal_error send_to_subscribers(voduzo_channel* channel, const voduzo_message_head* msg, uint16_t network)
{
    hal_logger* log = logger_of(channel);
    const unsigned seqnum = voduzo_message_head_get_seqnum(msg);
    hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s): Sending message %d to subscribers\n", "voduzo_channel_send_message",
            type_text(channel), seqnum);
    hal_error result = HAL_ERROR_SUCCESS;
    for (uint16_t i = 0; i < voduzo_client_subscriptions_size(channel->tx); ++i) {
        const voduzo_client_subscription* entry =
            voduzo_client_subscriptions_subscription_at_index_const(channel->tx, i);
        // NULL means this subscriber has no address on this network; it is skipped without an
        // error.
        const hal_sockaddr* to = voduzo_client_subscription_get_sockaddr(entry, network);
        if (to == nullptr)
            continue;
        char address_text[kSockaddrTextSize];
        hal_sockaddr_to_string(to, address_text, sizeof(address_text));
        // Goes out from the channel's own socket, so the source port the subscriber sees is the
        // channel's port.
        hal_error sent = send_datagram(channel->socket, msg, to);
        if (sent != HAL_ERROR_SUCCESS) {
            char error_text[HAL_ERROR_MESSAGE_SIZE];
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s(%s/network %d): Error sending message %d to %s (%s)\n",
                    "voduzo_channel_send_message", type_text(channel), network, seqnum, address_text,
                    hal_error_message(sent, error_text));
            // The first error is kept, and the remaining subscribers are still served.
            if (result == HAL_ERROR_SUCCESS)
                result = sent;
        } else {
            // Every metering message passes here: success is not news.
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s/network %d): Sent message %d to %s\n",
                    "voduzo_channel_send_message", type_text(channel), network, seqnum, address_text);
        }
    }
    return result;
}

// Maps the receiving interface onto a network; false (logged) when the
// datagram is to be dropped.
bool voduzo_channel_validate_destination_info(const voduzo_channel* channel, const hal_socket_recv_info* info,
                                              uint16_t* network)
{
    hal_logger* log = logger_of(channel);
    bool found = false;
    // The flags now say what the receive call really found, not what was asked for. A datagram
    // that lacks one item is dropped, since the fields behind a missing flag mean nothing.
    if ((info->flags & HAL_RECV_INFO_SOURCE) == 0) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s(%s) error recving message: no 'from' information\n", __func__,
                        type_text(channel));
    } else if ((info->flags & HAL_RECV_INFO_DESTINATION) == 0) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s(%s) error recving message: no 'to' information\n", __func__,
                        type_text(channel));
    } else if ((info->flags & HAL_RECV_INFO_INTERFACE) == 0) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s(%s) error recving message: no 'index' information\n", __func__,
                        type_text(channel));
    } else {
        for (uint16_t i = 0; !found && i < network_count(channel); ++i) {
            // The position in the networks record is the network number used throughout the
            // channel, not the system's interface index.
            if (channel->networks->networks[i].interface_index == info->interface_index) {
                *network = i;
                found = true;
            }
        }
        // Only a remote channel accepts datagrams over the loopback interface this way; in the
        // other modes they are dropped unless a network has that index.
        if (!found && channel->mode == VODUZO_CHANNEL_MODE_REMOTE &&
            channel->loopback.index == info->interface_index) {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_INFO, "%s(%s): mapping localhost index %d to network id 0\n", __func__,
                            type_text(channel), info->interface_index);
            *network = kLoopbackNetwork;
            found = true;
        }
        if (!found)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s(%s): error finding network id for interface index %d\n",
                            __func__, type_text(channel), info->interface_index);
    }
    return found;
}

// The lines that open the log record of one received datagram.
void log_record_start(hal_logger* log, const char* function, const char* what, const voduzo_channel* channel)
{
    hal_log(log, HAL_LOGLEVEL_INFO, "\n");
    hal_log_str(log, HAL_LOGLEVEL_INFO, kDashes);
    hal_log(log, HAL_LOGLEVEL_INFO, "%s(%s): %s\n", function, type_text(channel), what);
}

// Receives one datagram and passes it on; the receive error, TIMEDOUT when
// nothing was waiting.
hal_error receive_one(voduzo_channel* channel, receiver who)
{
    // Dropped, malformed and duplicate datagrams still return success, because the result covers
    // the receive call alone. A batch in voduzo_channel_process therefore goes on past them.
    hal_logger* log = logger_of(channel);
    const char* function = who == receiver::handler ? "voduzo_channel_handle_message" : "voduzo_channel_process";
    // Any host can send datagrams, each of which opens such a record: it is
    // written whole or not at all, under the limit of its receiver.
    if (who == receiver::handler &&
        HAL_LOG_LIMIT_ADMITS(log, HAL_LOGLEVEL_INFO, "voduzo_channel_handle_message: starting"))
        log_record_start(log, function, "starting", channel);
    uint8_t buffer[VODUZO_CHANNEL_RECV_BUFFER_SIZE];
    size_t length = sizeof(buffer);
    hal_socket_recv_info info;
    memset(&info, 0, sizeof(info));
    // Says which items are wanted; the call replaces it with what it could supply.
    info.flags = kRecvInfoWanted;
    hal_error result = hal_socket_recv_destination(channel->socket, buffer, &length, &info);
    if (result == HAL_ERROR_TIMEDOUT) {
        // Nothing waiting: a batch that ends early, or a datagram dropped after
        // readiness was reported (a peer can make every one of those). No fault.
    } else if (result != HAL_ERROR_SUCCESS) {
        char error_text[HAL_ERROR_MESSAGE_SIZE];
        if (who == receiver::handler)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s(%s) error recving message: %s\n", function, type_text(channel),
                            hal_error_message(result, error_text));
        else
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s(%s): error recving: %s\n", function, type_text(channel),
                            hal_error_message(result, error_text));
    } else {
        // Logged after the read here, so that the empty read which ends a batch opens no record.
        // The handler logs before reading.
        if (who == receiver::process &&
            HAL_LOG_LIMIT_ADMITS(log, HAL_LOGLEVEL_INFO, "voduzo_channel_process: got message"))
            log_record_start(log, function, "got message", channel);
        // Written by the check below only when it returns true.
        uint16_t network = 0;
        if (voduzo_channel_validate_destination_info(channel, &info, &network))
            voduzo_channel_process_message(channel, buffer, length, &info.source, &info.destination, network);
    }
    return result;
}

}  // namespace

// Passing NULL detaches the channel; later multicast sends then do nothing.
void voduzo_channel_set_parent(voduzo_channel* channel, voduzo_channels* parent)
{
    if (channel != nullptr)
        channel->parent = parent;
}

// Returns a channel in local mode without a socket, or NULL when memory runs out. Local mode gives
// mode_info a valid row even before an initialise function is called.
voduzo_channel* voduzo_channel_new(uint16_t channel_type, hal_env* env, hal_interface* interfaces,
                                   voduzo_networks* networks)
{
    // Zeroed memory already means no callback, no subscriptions, no memberships and message number
    // 0.
    voduzo_channel* channel = static_cast<voduzo_channel*>(calloc(1, sizeof(voduzo_channel)));
    if (channel != nullptr) {
        channel->window = voduzo_message_window_new(VODUZO_CHANNEL_WINDOW_SIZE, VODUZO_CHANNEL_WINDOW_SECONDS);
        if (channel->window == nullptr) {
            // A channel without a window is never handed out, so the receive path does not test
            // for one.
            free(channel);
            channel = nullptr;
        }
    }
    if (channel != nullptr) {
        channel->channel_type = channel_type;
        channel->mode = VODUZO_CHANNEL_MODE_LOCAL;
        channel->env = env;
        channel->interfaces = interfaces;
        channel->networks = networks;
        // Set explicitly, because the zero from calloc is itself a possible descriptor.
        channel->socket = HAL_SOCKET_NONE;
    }
    return channel;
}

// Opens a socket on the given port, without a group or subscription lists. This is the only mode
// in which voduzo_channel_send_message_to works.
hal_error voduzo_channel_initialise_push(voduzo_channel* channel, uint16_t port)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->socket != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    return initialise_with_socket(channel, VODUZO_CHANNEL_MODE_PUSH, __func__, port, 0, nullptr, nullptr);
}

// Records the port and the addresses made from it, but opens no socket, so voduzo_channel_process
// answers INVALIDSTATE.
hal_error voduzo_channel_initialise_passive(voduzo_channel* channel, uint16_t port)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->socket != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    return initialise_without_socket(channel, VODUZO_CHANNEL_MODE_PASSIVE, __func__, port);
}

// Lets the kernel choose the port, so the usual order is reversed: the socket comes first, then
// the port is read back, then the addresses are made from it. If the kernel picks 40001 on a
// device with one network, the record gets count 1, mask 1 and port 40001. A failed call leaves
// the mode set to remote but no usable channel.
hal_error voduzo_channel_initialise_remote(voduzo_channel* channel, voduzo_client_subscriptions* tx,
                                           voduzo_client_subscriptions* rx)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->socket != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    begin_initialise(channel, VODUZO_CHANNEL_MODE_REMOTE, __func__);
    channel->tx = tx;
    channel->rx = rx;
    // Needed by voduzo_channel_validate_destination_info to recognise datagrams from this machine.
    hal_error result = hal_interface_get_loopback(&channel->loopback);
    if (result == HAL_ERROR_SUCCESS) {
        // An earlier initialisation may have left its port here; 0 asks the kernel for a new one.
        channel->port = 0;
        result = voduzo_channel_initialise_socket(channel);
    }
    hal_sockaddr bound;
    memset(&bound, 0, sizeof(bound));
    if (result == HAL_ERROR_SUCCESS) {
        result = hal_socket_get_name(channel->socket, &bound);
        if (result != HAL_ERROR_SUCCESS)
            voduzo_channel_terminate_socket(channel);
    }
    if (result == HAL_ERROR_SUCCESS)
        voduzo_channel_initialise_addresses(channel, hal_sockaddr_port(&bound), 0);
    return result;
}

// Binds to port and joins group on each network whose interface is up and has an address. group is
// in network order.
hal_error voduzo_channel_initialise_multicast(voduzo_channel* channel, uint16_t port, uint32_t group)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->socket != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    return initialise_with_socket(channel, VODUZO_CHANNEL_MODE_MULTICAST_ONLY, __func__, port, group, nullptr, nullptr);
}

// Has both a group and subscribers. As the mode does not receive multicast, the group serves for
// sending only and is not joined.
hal_error voduzo_channel_initialise_combo_unicast_recv(voduzo_channel* channel, uint16_t port, uint32_t group,
                                                       voduzo_client_subscriptions* tx,
                                                       voduzo_client_subscriptions* rx)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->socket != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    return initialise_with_socket(channel, VODUZO_CHANNEL_MODE_COMBO_UNICAST_RECV, __func__, port, group, tx, rx);
}

// Takes the same arguments as the unicast-receiving variant, but joins the group, and then ignores
// datagrams addressed to it by unicast.
hal_error voduzo_channel_initialise_combo_multicast_recv(voduzo_channel* channel, uint16_t port, uint32_t group,
                                                         voduzo_client_subscriptions* tx,
                                                         voduzo_client_subscriptions* rx)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->socket != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    return initialise_with_socket(channel, VODUZO_CHANNEL_MODE_COMBO_MULTICAST_RECV, __func__, port, group, tx, rx);
}

// Port 0 leaves the address record empty: such a channel cannot be reached over a network.
hal_error voduzo_channel_initialise_local(voduzo_channel* channel)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->socket != HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    return initialise_without_socket(channel, VODUZO_CHANNEL_MODE_LOCAL, __func__, 0);
}

// Closes the socket but keeps the callback, the window and the addresses, so the channel can be
// initialised again.
hal_error voduzo_channel_terminate(voduzo_channel* channel)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_channel_terminate_socket(channel);
    return HAL_ERROR_SUCCESS;
}

// The socket is closed first, which may still use the event loop and the logger: the environment
// has to outlive the channel.
void voduzo_channel_delete(voduzo_channel* channel)
{
    if (channel == nullptr)
        return;
    voduzo_channel_terminate(channel);
    voduzo_message_window_delete(channel->window);
    free(channel);
}

// NULL gives 0, which the caller cannot tell apart from a mode with that value.
voduzo_channel_mode voduzo_channel_get_mode(const voduzo_channel* channel)
{
    return channel != nullptr ? channel->mode : 0;
}

hal_socket voduzo_channel_get_socket(const voduzo_channel* channel)
{
    return channel != nullptr ? channel->socket : HAL_SOCKET_NONE;
}

uint16_t voduzo_channel_get_channel_type(const voduzo_channel* channel)
{
    return channel != nullptr ? channel->channel_type : 0;
}

uint16_t voduzo_channel_get_port(const voduzo_channel* channel)
{
    return channel != nullptr ? channel->port : 0;
}

// Points into the channel: the record changes with voduzo_channel_on_address_change and is gone
// after voduzo_channel_delete.
const voduzo_endpoint_addresses* voduzo_channel_get_unicast_addresses(const voduzo_channel* channel)
{
    return channel != nullptr ? &channel->unicast_addresses : nullptr;
}

// A NULL fn turns delivery off. Messages arriving meanwhile are still entered in the window, so a
// later copy may count as a duplicate even though none was delivered.
hal_error voduzo_channel_set_message_callback(voduzo_channel* channel, voduzo_channel_message_fn fn, void* user)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    channel->callback = fn;
    channel->user = user;
    return HAL_ERROR_SUCCESS;
}

// To be called after the networks and interfaces records were updated, as it copies from them.
// Port, count and mask stay as the initialisation set them, so a network added since then gets no
// entry here.
hal_error voduzo_channel_on_address_change(voduzo_channel* channel)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_endpoint_addresses* addresses = &channel->unicast_addresses;
    for (uint16_t i = 0; i < addresses->count && i < network_count(channel); ++i) {
        if ((addresses->mask & (1u << i)) != 0)
            addresses->entries[i].address = channel->networks->networks[i].address;
    }
    voduzo_channel_update_socket(channel);
    return HAL_ERROR_SUCCESS;
}

// Stamps the next number into head, which the send functions take as const and do not number
// themselves. Receivers use it with the instance id to spot duplicates, so each new message has to
// be prepared once, and its copies must share the number.
hal_error voduzo_channel_prepare_message(voduzo_channel* channel, voduzo_message_head* head)
{
    if (channel == nullptr || head == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_message_head_set_seqnum(head, channel->next_seqnum);
    channel->next_seqnum = static_cast<uint16_t>(channel->next_seqnum + 1);
    return HAL_ERROR_SUCCESS;
}

// Sends one message on each network by the ways the mode allows, which may be both multicast and
// unicast. A failure does not stop the remaining sends, and the first error is returned. Without
// networks nothing is sent and the result is success.
hal_error voduzo_channel_send_message(voduzo_channel* channel, const voduzo_message_head* msg)
{
    if (channel == nullptr || msg == nullptr || !sendable(msg))
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    for (uint16_t n = 0; n < network_count(channel); ++n) {
        if (mode_info(channel).multicast_send) {
            hal_error sent = send_multicast(channel, msg, n);
            if (result == HAL_ERROR_SUCCESS)
                result = sent;
        }
        if (mode_info(channel).unicast_to_subscribers) {
            hal_error sent = send_to_subscribers(channel, msg, n);
            if (result == HAL_ERROR_SUCCESS)
                result = sent;
        }
    }
    return result;
}

// Sends to the given addresses, or hands the message to the channel's own callback when to is
// NULL. One delivered copy is enough for success: with mask 3, a failure on entry 0 and a success
// on entry 1, the call returns success and *sent_mask is 2. If no entry qualifies, it returns
// success with *sent_mask 0.
hal_error voduzo_channel_send_message_to(voduzo_channel* channel, const voduzo_message_head* msg,
                                         const voduzo_endpoint_addresses* to, uint16_t* sent_mask)
{
    if (channel == nullptr || msg == nullptr || !sendable(msg))
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->mode != VODUZO_CHANNEL_MODE_PUSH)
        return HAL_ERROR_INVALIDSTATE;
    hal_logger* log = logger_of(channel);
    hal_error first_error = HAL_ERROR_SUCCESS;
    bool any_sent = false;
    uint16_t sent = 0;
    if (to != nullptr) {
        char text[kAddressesTextSize];
        hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s): Sending message to addresses %s\n", __func__, type_text(channel),
                voduzo_endpoint_addresses_to_string(to, text, sizeof(text)));
        voduzo_log_message(log, HAL_LOGLEVEL_DEBUG, msg, "  ");
        const uint16_t count = to->count < VODUZO_ENDPOINT_ADDRESSES_MAX ? to->count : VODUZO_ENDPOINT_ADDRESSES_MAX;
        for (uint16_t i = 0; i < count; ++i) {
            // An entry counts only with its mask bit set and a port other than 0; skipping one is
            // not an error.
            if ((to->mask & (1u << i)) == 0 || to->entries[i].port == 0)
                continue;
            hal_sockaddr address;
            hal_sockaddr_init_inet(&address, to->entries[i].address, to->entries[i].port);
            hal_error result = send_datagram(channel->socket, msg, &address);
            if (result == HAL_ERROR_SUCCESS) {
                sent = static_cast<uint16_t>(sent | (1u << i));
                any_sent = true;
            } else {
                char error_text[HAL_ERROR_MESSAGE_SIZE];
                hal_log(log, HAL_LOGLEVEL_DEBUG, "%s(%s/%d): Error sending message: %s\n", __func__,
                        type_text(channel), i, hal_error_message(result, error_text));
                if (first_error == HAL_ERROR_SUCCESS)
                    first_error = result;
            }
        }
    } else {
        // Called directly, past validation and the duplicate window, and *sent_mask stays 0
        // because nothing went out.
        if (channel->callback != nullptr)
            channel->callback(channel, msg, channel->user);
        hal_log(log, HAL_LOGLEVEL_INFO, "%s(%s): fired loopback message\n", __func__, type_text(channel));
    }
    if (sent_mask != nullptr)
        *sent_mask = sent;
    return any_sent ? HAL_ERROR_SUCCESS : first_error;
}

// Reads waiting datagrams for a channel whose socket the caller watches itself. An empty socket
// counts as success.
hal_error voduzo_channel_process(voduzo_channel* channel)
{
    if (channel == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (channel->socket == HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    // A batch at a time: peers that send faster than the datagrams are handled
    // must not hold the caller here. What is left keeps the socket readable.
    hal_error result = HAL_ERROR_SUCCESS;
    uint32_t count = 0;
    do {
        // The callback may run in here and may close the channel, which the loop condition checks.
        // It must not delete the channel, whose fields are read again afterwards.
        result = receive_one(channel, receiver::process);
        ++count;
    } while (result == HAL_ERROR_SUCCESS && count < HAL_SOCKET_RECEIVE_BATCH && channel->socket != HAL_SOCKET_NONE);
    return result == HAL_ERROR_TIMEDOUT ? HAL_ERROR_SUCCESS : result;
}

// Event loop callback; user is the channel given at registration. It reads a single datagram per
// call, so a busy channel does not keep the loop from its other sockets.
void voduzo_channel_handle_message(uint32_t cause, int fd, uint32_t type, void* user)
{
    (void)fd;
    (void)type;
    voduzo_channel* channel = static_cast<voduzo_channel*>(user);
    // A DELETE cause reports the end of the registration, not data, so nothing is read.
    if (cause == HAL_EVENT_LOOP_CAUSE_DELETE || channel == nullptr || channel->socket == HAL_SOCKET_NONE)
        return;
    receive_one(channel, receiver::handler);
}

// Takes one datagram from validation to the callback. from may be NULL, but to is required, since
// it decides between unicast and multicast. Only a malformed message returns an error of its own;
// ignored and duplicate ones return success.
hal_error voduzo_channel_process_message(voduzo_channel* channel, const uint8_t* msg, size_t length,
                                         const hal_sockaddr* from, const hal_sockaddr* to, uint16_t network)
{
    if (channel == nullptr || msg == nullptr || to == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = logger_of(channel);
    char from_text[kSockaddrTextSize] = "";
    char to_text[kSockaddrTextSize] = "";
    if (from != nullptr)
        hal_sockaddr_to_string(from, from_text, sizeof(from_text));
    hal_sockaddr_to_string(to, to_text, sizeof(to_text));
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_INFO, "%s(%s): got a message (length=%lu from=%s to=%s network_id=%d)\n",
                    __func__, type_text(channel), static_cast<unsigned long>(length), from_text, to_text, network);

    // Nothing of a datagram is read before it is known to hold the whole
    // message its head announces.
    const hal_error result = voduzo_message_validate(msg, length);
    const bool to_multicast = hal_sockaddr_is_multicast(to);
    if (result != HAL_ERROR_SUCCESS) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_INFO, "%s(%s): dropping malformed message (length=%lu)\n", __func__,
                        type_text(channel), static_cast<unsigned long>(length));
    } else if (mode_info(channel).multicast_receive && !to_multicast) {
        // The socket is bound to the wildcard address, so unicast to the same port arrives too and
        // has to be filtered here.
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_INFO, "%s(%s): ignoring unexpected unicast message\n", __func__,
                        type_text(channel));
    } else if (!mode_info(channel).multicast_receive && to_multicast) {
        // The reverse case: a mode that does not receive multicast can still be handed datagrams
        // for a group, and drops them.
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_INFO, "%s(%s): ignoring unexpected multicast message\n", __func__,
                        type_text(channel));
    } else {
        const voduzo_message_head* head = voduzo_message_head_from_bytes(msg);
        zerva_instance_id source;
        voduzo_message_head_get_instance_id(head, &source);
        const hal_utime now = receipt_time(channel);
        // A result of 0 means the message was seen before. The entry is made before the callback
        // runs, so a copy that arrives later finds it.
        if (voduzo_message_window_add(channel->window, &source, voduzo_message_head_get_seqnum(head), network, from,
                                      &now) == 0) {
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_INFO, "%s(%s): finished (duplicate message)\n", __func__,
                            type_text(channel));
        } else {
            if (channel->callback != nullptr)
                channel->callback(channel, head, channel->user);
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_INFO, "%s(%s): finished (new message)\n", __func__,
                            type_text(channel));
        }
    }
    return result;
}
