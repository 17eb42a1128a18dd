// Subscription entries and tables: who receives this device's messages of a
// channel type (tx) and whose messages this device receives (rx), with the
// socket addresses derived from their endpoints.
//
// An entry is a plain record so that the local IPC codec can fill it from the
// service's records; an entry whose flags are all clear is free. Names,
// instance ids and addresses go through the setters, which keep the name
// terminated and the address record within its two slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_sockaddr.h"
#include "voduzo_addresses.h"
#include "voduzo_networks.h"
#include "voduzo_tables.h"
#include "zerva.h"

constexpr size_t VODUZO_CLIENT_SUBSCRIPTION_DEVICE_NAME_SIZE = 32;

// Which fields of an entry hold a value.
enum : uint32_t {
    VODUZO_CLIENT_SUBSCRIPTION_FLAG_CHANNEL_TYPE = 1u << 0,
    VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME = 1u << 1,
    VODUZO_CLIENT_SUBSCRIPTION_FLAG_PORT = 1u << 2,
    VODUZO_CLIENT_SUBSCRIPTION_FLAG_INSTANCE_ID = 1u << 3,
    VODUZO_CLIENT_SUBSCRIPTION_FLAG_ADDRESSES = 1u << 4,
    VODUZO_CLIENT_SUBSCRIPTION_FLAG_RX_STATUS = 1u << 5,
};

struct voduzo_client_subscription {
    uint32_t flags;  // VODUZO_CLIENT_SUBSCRIPTION_FLAG_* bits; 0: free
    uint16_t channel_type;
    char device_name[VODUZO_CLIENT_SUBSCRIPTION_DEVICE_NAME_SIZE];  // always terminated
    uint16_t port;
    zerva_instance_id instance_id;
    voduzo_endpoint_addresses addresses;  // count <= 2, mask within bits 0 and 1
    hal_sockaddr sockaddrs[VODUZO_NETWORKS_MAX];  // per network, from the addresses
    voduzo_rxstatus rx_status;
};

// The key of an rx entry. device_name is borrowed; NULL is the empty name.
struct voduzo_client_rx_subscription_id {
    uint16_t channel_type;
    const char* device_name;
    uint16_t port;
};

// The key of a tx entry.
struct voduzo_client_tx_subscription_id {
    uint16_t channel_type;
    zerva_instance_id instance_id;
    uint16_t port;
};

// 3 for a NULL id.
hal_error voduzo_client_rx_subscription_id_initialise(voduzo_client_rx_subscription_id* id, uint16_t channel_type,
                                                      const char* device_name, uint16_t port);

// Entries. Every function treats a NULL entry as free and changes nothing.
// All zero; 3 for NULL.
hal_error voduzo_client_subscription_clear(voduzo_client_subscription* entry);
// Clears, then sets channel type, port, instance id and rx status. 3 for NULL.
hal_error voduzo_client_subscription_initialise_tx(voduzo_client_subscription* entry,
                                                   const voduzo_client_tx_subscription_id* id, uint16_t rx_status);
// Clears, then sets channel type, device name (at most 31 characters), port
// and rx status. 3 for NULL.
hal_error voduzo_client_subscription_initialise_rx(voduzo_client_subscription* entry,
                                                   const voduzo_client_rx_subscription_id* id, uint16_t rx_status);
bool voduzo_client_subscription_in_use(const voduzo_client_subscription* entry);
// In use, same channel type, same 10 instance id bytes, same port.
bool voduzo_client_subscription_matches_tx(const voduzo_client_subscription* entry,
                                           const voduzo_client_tx_subscription_id* id);
// In use, same channel type, same device name (exact), same port.
bool voduzo_client_subscription_matches_rx(const voduzo_client_subscription* entry,
                                           const voduzo_client_rx_subscription_id* id);
// As above without the port.
bool voduzo_client_subscription_matches_rx_ignore_port(const voduzo_client_subscription* entry,
                                                       const voduzo_client_rx_subscription_id* id);

// Setters: 1 when the entry changed, else 0.
// NULL or empty clears the name; a longer name keeps its first 31 characters.
int voduzo_client_subscription_set_device_name(voduzo_client_subscription* entry, const char* name);
// NULL clears the instance id.
int voduzo_client_subscription_set_instance_id(voduzo_client_subscription* entry, const zerva_instance_id* id);
// NULL clears the addresses. The record may come from a peer: its count is
// clamped to 2 and its mask to bits 0 and 1 before it is stored. The socket
// addresses are derived again.
int voduzo_client_subscription_set_addresses(voduzo_client_subscription* entry,
                                             const voduzo_endpoint_addresses* addresses);
int voduzo_client_subscription_set_status(voduzo_client_subscription* entry, uint16_t status);

// Getters; a field that is not set reads as NULL (or 0).
uint16_t voduzo_client_subscription_get_channel_type(const voduzo_client_subscription* entry);
const char* voduzo_client_subscription_get_device_name(const voduzo_client_subscription* entry);
uint16_t voduzo_client_subscription_get_port(const voduzo_client_subscription* entry);
const zerva_instance_id* voduzo_client_subscription_get_instance_id(const voduzo_client_subscription* entry);
const voduzo_endpoint_addresses* voduzo_client_subscription_get_addresses(const voduzo_client_subscription* entry);
uint16_t voduzo_client_subscription_get_rxstatus(const voduzo_client_subscription* entry);
// The socket address of network n: NULL unless the entry has addresses with
// n below their count and bit n of their mask set.
const hal_sockaddr* voduzo_client_subscription_get_sockaddr(const voduzo_client_subscription* entry, uint16_t network);

// Socket address n = IPv4 (address n, port n) for each slot n below the count
// whose mask bit is set; every other slot is cleared. 3 for NULL.
hal_error voduzo_client_subscription_update_sockaddrs(voduzo_client_subscription* entry);

// Tables.
struct voduzo_client_subscriptions;

// All entries free. NULL when out of memory.
voduzo_client_subscriptions* voduzo_client_subscriptions_new(uint16_t size);
// NULL is ignored.
void voduzo_client_subscriptions_delete(voduzo_client_subscriptions* table);
// 0 for NULL.
uint16_t voduzo_client_subscriptions_size(const voduzo_client_subscriptions* table);
// Frees every entry; 3 for NULL.
hal_error voduzo_client_subscriptions_clear(voduzo_client_subscriptions* table);
// The entry at index, in use or not; NULL beyond the size.
voduzo_client_subscription* voduzo_client_subscriptions_subscription_at_index(voduzo_client_subscriptions* table,
                                                                              uint16_t index);
// The entry at index when it is in use, else NULL.
const voduzo_client_subscription* voduzo_client_subscriptions_subscription_at_index_const(
    const voduzo_client_subscriptions* table, uint16_t index);
// The first matching entry in index order, else NULL.
voduzo_client_subscription* voduzo_client_subscriptions_get_tx_subscription(
    voduzo_client_subscriptions* table, const voduzo_client_tx_subscription_id* id);
voduzo_client_subscription* voduzo_client_subscriptions_get_rx_subscription(
    voduzo_client_subscriptions* table, const voduzo_client_rx_subscription_id* id);
voduzo_client_subscription* voduzo_client_subscriptions_get_rx_subscription_ignore_port(
    voduzo_client_subscriptions* table, const voduzo_client_rx_subscription_id* id);
// Initialise the first free entry and hand it out through out (which may be
// NULL). 35 NOBUFS when no entry is free, 3 for a NULL table or id.
hal_error voduzo_client_subscriptions_add_tx_subscription(voduzo_client_subscriptions* table,
                                                          const voduzo_client_tx_subscription_id* id,
                                                          uint16_t rx_status, voduzo_client_subscription** out);
hal_error voduzo_client_subscriptions_add_rx_subscription(voduzo_client_subscriptions* table,
                                                          const voduzo_client_rx_subscription_id* id,
                                                          uint16_t rx_status, voduzo_client_subscription** out);
// Frees the entry. 3 for NULL or for an entry that is not one of the table's.
hal_error voduzo_client_subscriptions_remove_subscription(voduzo_client_subscriptions* table,
                                                          voduzo_client_subscription* entry);
