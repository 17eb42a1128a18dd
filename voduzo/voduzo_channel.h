// voduzo_channel: one UDP socket that carries voduzo messages of one channel
// type between devices, by unicast to subscribers, by multicast, or both.
// voduzo_channels: the five channels of a device (one per channel type) and
// one multicast sending socket per audio network.
//
// Every datagram is checked as a whole message before anything in it is read,
// and a copy that arrives once per audio network reaches the callback once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_env.h"
#include "hal_error.h"
#include "hal_interface.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "voduzo_addresses.h"
#include "voduzo_message.h"
#include "voduzo_networks.h"
#include "voduzo_subscription.h"
#include "voduzo_tables.h"

typedef uint16_t voduzo_channel_mode;
enum : voduzo_channel_mode {
    VODUZO_CHANNEL_MODE_PUSH = 0,
    VODUZO_CHANNEL_MODE_PASSIVE = 1,
    VODUZO_CHANNEL_MODE_REMOTE = 2,
    VODUZO_CHANNEL_MODE_MULTICAST_ONLY = 3,
    VODUZO_CHANNEL_MODE_COMBO_UNICAST_RECV = 4,
    VODUZO_CHANNEL_MODE_COMBO_MULTICAST_RECV = 5,
    VODUZO_CHANNEL_MODE_LOCAL = 6,
    VODUZO_CHANNEL_MODE_COUNT = 7,
};

// What a mode does. A multicast-receiving channel joins its group on every
// network and takes only datagrams addressed to a multicast group; any other
// channel takes only datagrams that are not. A channel on the event loop has
// its socket watched by the environment's loop (when it has one); every
// socket is non-blocking and may also be read with voduzo_channel_process.
struct voduzo_channel_mode_info {
    voduzo_channel_mode mode;
    uint8_t unicast_to_subscribers;
    uint8_t multicast_send;
    uint8_t multicast_receive;
    uint8_t on_event_loop;
};

// Indexed by mode.
extern const voduzo_channel_mode_info CHANNEL_MODE_INFO[VODUZO_CHANNEL_MODE_COUNT];

// Duplicate filter of every channel.
constexpr uint16_t VODUZO_CHANNEL_WINDOW_SIZE = 32;
constexpr uint16_t VODUZO_CHANNEL_WINDOW_SECONDS = 2;
// The largest datagram a channel takes: one whole message.
constexpr size_t VODUZO_CHANNEL_RECV_BUFFER_SIZE = VODUZO_MESSAGE_MAX;

struct voduzo_channel;
struct voduzo_channels;

// head points at a checked message: its size field covers the head and lies
// within the bytes received, so size - 24 body bytes follow it. Valid during
// the call only. The callback may terminate the channel but not delete it.
typedef void (*voduzo_channel_message_fn)(voduzo_channel* channel, const voduzo_message_head* head, void* user);

// A channel without a socket, in mode LOCAL until initialised. The interfaces
// (one record per network, may be NULL) and networks (may be NULL: no
// networks) stay the caller's and are read whenever addresses or memberships
// are refreshed; env may be NULL (no log, no loop). NULL when out of memory.
voduzo_channel* voduzo_channel_new(uint16_t channel_type, hal_env* env, hal_interface* interfaces,
                                   voduzo_networks* networks);

// Initialisers set the mode and the addresses, reset the sequence number and
// set up the socket where the mode has one; they return the socket set-up's
// error, else 0. 3 for NULL; 5 INVALIDSTATE when the channel already has a
// socket. The group is an IPv4 address in network order.
hal_error voduzo_channel_initialise_push(voduzo_channel* channel, uint16_t port);
hal_error voduzo_channel_initialise_passive(voduzo_channel* channel, uint16_t port);
// Bound to a port the system assigns; sends to the tx table's subscribers and
// takes datagrams arriving on the loopback interface as network 0. The tables
// stay the caller's. The loopback lookup's error is returned.
hal_error voduzo_channel_initialise_remote(voduzo_channel* channel, voduzo_client_subscriptions* tx,
                                           voduzo_client_subscriptions* rx);
hal_error voduzo_channel_initialise_multicast(voduzo_channel* channel, uint16_t port, uint32_t group);
hal_error voduzo_channel_initialise_combo_unicast_recv(voduzo_channel* channel, uint16_t port, uint32_t group,
                                                       voduzo_client_subscriptions* tx,
                                                       voduzo_client_subscriptions* rx);
hal_error voduzo_channel_initialise_combo_multicast_recv(voduzo_channel* channel, uint16_t port, uint32_t group,
                                                         voduzo_client_subscriptions* tx,
                                                         voduzo_client_subscriptions* rx);
hal_error voduzo_channel_initialise_local(voduzo_channel* channel);

// Closes the socket (taking it off the event loop first); 0, or 3 for NULL.
hal_error voduzo_channel_terminate(voduzo_channel* channel);
// Terminates and frees; NULL is ignored.
void voduzo_channel_delete(voduzo_channel* channel);

// Getters; NULL gives 0 (HAL_SOCKET_NONE, NULL).
voduzo_channel_mode voduzo_channel_get_mode(const voduzo_channel* channel);
hal_socket voduzo_channel_get_socket(const voduzo_channel* channel);
uint16_t voduzo_channel_get_channel_type(const voduzo_channel* channel);
uint16_t voduzo_channel_get_port(const voduzo_channel* channel);
// This device's address and the channel's port on each network.
const voduzo_endpoint_addresses* voduzo_channel_get_unicast_addresses(const voduzo_channel* channel);

// fn NULL: datagrams are dropped after the duplicate check. 3 for NULL.
hal_error voduzo_channel_set_message_callback(voduzo_channel* channel, voduzo_channel_message_fn fn, void* user);

// Takes each network's current address into its unicast entry, then joins or
// leaves the group where an interface's link or address changed. 3 for NULL.
hal_error voduzo_channel_on_address_change(voduzo_channel* channel);

// Writes the channel's next sequence number into the head and advances it
// (wrapping). 3 for NULL.
hal_error voduzo_channel_prepare_message(voduzo_channel* channel, voduzo_message_head* head);

// Sends the message (its size field's bytes) by multicast and/or to every tx
// subscriber, as the mode says, on every network. The first error met, else
// 0. 3 for NULL or for a size field outside 24..1472.
hal_error voduzo_channel_send_message(voduzo_channel* channel, const voduzo_message_head* msg);
// PUSH mode only (5 otherwise). With addresses: sends to each slot below the
// count whose mask bit is set and whose port is not 0, and sets that slot's
// bit in sent_mask (may be NULL) for each success; 0 when one succeeded or none
// was tried, else the first error. Without addresses: hands the message to the
// channel's own callback.
hal_error voduzo_channel_send_message_to(voduzo_channel* channel, const voduzo_message_head* msg,
                                         const voduzo_endpoint_addresses* to, uint16_t* sent_mask);

// Receives the datagrams waiting on the socket, at most
// HAL_SOCKET_RECEIVE_BATCH of them, and stops early when none is left or the
// callback closed the socket; what is left keeps the socket readable for the
// next call. 0, else the receive error. 3 for NULL, 5 when the channel has no
// socket.
hal_error voduzo_channel_process(voduzo_channel* channel);
// The event-loop callback (user: the channel): receives one datagram, for
// every cause but HAL_EVENT_LOOP_CAUSE_DELETE.
void voduzo_channel_handle_message(uint32_t cause, int fd, uint32_t type, void* user);
// One received datagram of length bytes, from and to the given addresses, on
// the given network: checked, filtered by destination, checked for being a
// duplicate and handed to the callback. 3 for a NULL channel, msg or to;
// 4 INVALIDDATA (nothing read) when it is not one whole message; else 0,
// whether it was passed on or dropped.
hal_error voduzo_channel_process_message(voduzo_channel* channel, const uint8_t* msg, size_t length,
                                         const hal_sockaddr* from, const hal_sockaddr* to, uint16_t network);

// The set of five channels, each with the set as its parent; tx multicast
// sockets closed. NULL when any creation fails.
voduzo_channels* voduzo_channels_new(hal_env* env, hal_interface* interfaces, voduzo_networks* networks);
// Deletes the channels, closes the sockets and frees the set; NULL is ignored.
void voduzo_channels_delete(voduzo_channels* channels);
// Opens the tx multicast socket of every network, bound to its interface
// (which interfaces must then hold), and sets the multicast interfaces that
// can be set. 3 for NULL; 5 when already initialised; a socket error closes
// every tx socket and is returned.
hal_error voduzo_channels_initialise(voduzo_channels* channels);
// Closes every tx multicast socket; the channels stay as they are. 3 for NULL.
hal_error voduzo_channels_terminate(voduzo_channels* channels);
// NULL for a channel type above 4.
voduzo_channel* voduzo_channels_get_channel(voduzo_channels* channels, uint16_t channel_type);
// HAL_SOCKET_NONE for a network without one.
hal_socket voduzo_channels_get_tx_multicast_socket(const voduzo_channels* channels, uint16_t network);
// Sets the multicast interface of each tx socket whose interface has an
// address and a link, once. 0, or 3 for NULL.
hal_error voduzo_channels_update_sockets(voduzo_channels* channels);
// voduzo_channels_update_sockets, then every channel's on_address_change.
hal_error voduzo_channels_on_address_change(voduzo_channels* channels);
