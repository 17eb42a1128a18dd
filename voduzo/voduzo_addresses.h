// Endpoint address records of subscriptions: where one device's messages of a
// channel reach it on each of up to two audio networks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "zerva.h"

// Number of address slots of a record: one per audio network.
constexpr uint16_t VODUZO_ENDPOINT_ADDRESSES_MAX = 2;

// One endpoint: IPv4 address in network order, port in host order.
struct voduzo_address {
    uint32_t address;
    uint16_t port;
    uint16_t reserved;
};

// count is 0..2; bit n of mask is set when entry n holds an address.
struct voduzo_endpoint_addresses {
    uint16_t count;
    uint16_t mask;
    voduzo_address entries[VODUZO_ENDPOINT_ADDRESSES_MAX];
};

// The record as the local IPC carries it: 20 bytes, fields in host order except
// the addresses, which stay in network order.
constexpr size_t VODUZO_ADDRESS_WIRE_SIZE = 8;
constexpr size_t VODUZO_ADDRESS_OFFSET_ADDRESS = 0;
constexpr size_t VODUZO_ADDRESS_OFFSET_PORT = 4;
constexpr size_t VODUZO_ENDPOINT_ADDRESSES_WIRE_SIZE = 20;
constexpr size_t VODUZO_ENDPOINT_ADDRESSES_OFFSET_COUNT = 0;
constexpr size_t VODUZO_ENDPOINT_ADDRESSES_OFFSET_MASK = 2;
constexpr size_t VODUZO_ENDPOINT_ADDRESSES_OFFSET_ENTRIES = 4;

// One legacy subscription. The leading field belongs to the service; this
// library neither reads nor writes it.
struct voduzo_subscription_info {
    uint8_t service_data[32];
    zerva_instance_id id;
    voduzo_endpoint_addresses addresses;
};

// By address (compared as a u32), then by port: -1, 0 or 1.
int voduzo_address_compare(const voduzo_address* a, const voduzo_address* b);
// Different counts give a.count - b.count. Otherwise, entry by entry below the
// count: the mask bit (clear before set), then address, then port decide (-1 or
// 1); 0 when all agree. Only the two slots that exist are visited. NULL sorts
// before a record.
int voduzo_endpoint_addresses_compare(const voduzo_endpoint_addresses* a, const voduzo_endpoint_addresses* b);

// Reads the 20-byte IPC form. The count is clamped to the two slots that exist
// and the mask to their two bits, since the record arrives from outside.
// 3 INVALIDPARAMETER for a NULL argument.
hal_error voduzo_endpoint_addresses_read(voduzo_endpoint_addresses* addresses, const uint8_t* wire);
// Writes the 20-byte IPC form (reserved words as zero); 3 for a NULL argument.
hal_error voduzo_endpoint_addresses_write(const voduzo_endpoint_addresses* addresses, uint8_t* wire);

// "[]" for count 0, else "[a.b.c.d:port,a.b.c.d:port]" over the entries below
// the count (the mask is not consulted); "null" for NULL. Never writes past
// size. Returns buf.
char* voduzo_endpoint_addresses_to_string(const voduzo_endpoint_addresses* addresses, char* buf, size_t size);
// One line "  %d: %s %s\n" per record: index, instance id text, addresses text.
// A NULL record prints as "null". Returns buf.
char* voduzo_subscription_infos_to_string(uint16_t count, const voduzo_subscription_info** infos, char* buf,
                                          size_t size);
