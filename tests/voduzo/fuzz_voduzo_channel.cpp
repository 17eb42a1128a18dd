// Feeds arbitrary datagrams to a channel as if they had arrived from the
// network, and arbitrary endpoint records to subscription entries as if the
// service had sent them.
//
// Input: byte 0 chooses the channel (bits 0-1), whether the destination is a
// group (bit 2) and the network (bit 3); with bit 7 set, the next 20 bytes are
// also read as a raw endpoint record. The rest is the datagram.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "voduzo_channel.h"
#include "voduzo_subscription.h"

namespace {

volatile unsigned sink;

constexpr size_t kRecordSize = 20;

// Reads every byte the head announces, so that a short buffer is caught.
void on_message(voduzo_channel*, const voduzo_message_head* head, void*)
{
    const uint8_t* bytes = voduzo_message_head_bytes(head);
    const uint16_t size = voduzo_message_head_get_size(head);
    for (uint16_t i = 0; i < size; ++i)
        sink = sink + bytes[i];
    const uint8_t* body = voduzo_message_head_get_body(head);
    for (uint16_t i = 0; i < voduzo_message_head_get_body_size(head); ++i)
        sink = sink + body[i];
}

struct Channels {
    voduzo_networks networks = {};
    voduzo_channel* channels[4] = {};

    Channels()
    {
        networks.count = 2;
        networks.networks[0].address = inet_addr("10.1.0.5");
        networks.networks[1].address = inet_addr("10.2.0.5");
        const uint32_t group = inet_addr("239.255.0.1");
        // Without interface records the multicast modes join nothing; nothing
        // is ever sent to their sockets, only the datagram path is exercised.
        for (uint16_t i = 0; i < 4; ++i)
            channels[i] = voduzo_channel_new(i, nullptr, nullptr, &networks);
        voduzo_channel_initialise_local(channels[0]);
        voduzo_channel_initialise_passive(channels[1], 4000);
        voduzo_channel_initialise_multicast(channels[2], 0, group);
        voduzo_channel_initialise_combo_multicast_recv(channels[3], 0, group, nullptr, nullptr);
        for (voduzo_channel* channel : channels)
            voduzo_channel_set_message_callback(channel, on_message, nullptr);
    }
    ~Channels()
    {
        for (voduzo_channel* channel : channels)
            voduzo_channel_delete(channel);
    }
};

void feed_record(const uint8_t* record)
{
    voduzo_endpoint_addresses addresses;
    memcpy(&addresses.count, record, sizeof(addresses.count));
    memcpy(&addresses.mask, record + 2, sizeof(addresses.mask));
    for (size_t i = 0; i < VODUZO_ENDPOINT_ADDRESSES_MAX; ++i) {
        memcpy(&addresses.entries[i].address, record + 4 + 8 * i, 4);
        memcpy(&addresses.entries[i].port, record + 8 + 8 * i, 2);
        memcpy(&addresses.entries[i].reserved, record + 10 + 8 * i, 2);
    }
    voduzo_client_subscription entry = {};
    sink = voduzo_client_subscription_set_addresses(&entry, &addresses);
    for (uint16_t n = 0; n <= VODUZO_NETWORKS_MAX; ++n) {
        const hal_sockaddr* address = voduzo_client_subscription_get_sockaddr(&entry, n);
        if (address != nullptr)
            sink = sink + address->addr.in.sin_port;
    }
    // The same record written straight into an entry.
    entry.addresses = addresses;
    voduzo_client_subscription_update_sockaddrs(&entry);
    sink = sink + entry.sockaddrs[1].addr.in.sin_port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Channels channels;
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    size_t offset = 1;
    if ((control & 0x80) != 0 && size - offset >= kRecordSize) {
        feed_record(data + offset);
        offset += kRecordSize;
    }
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> datagram(data + offset, data + size);
    const uint8_t empty = 0;
    const uint8_t* bytes = datagram.empty() ? &empty : datagram.data();

    hal_sockaddr from = {};
    hal_sockaddr to = {};
    hal_sockaddr_init(&from, HAL_AF_INET, "10.1.0.9", 4000);
    hal_sockaddr_init(&to, HAL_AF_INET, (control & 0x04) != 0 ? "239.255.0.1" : "10.1.0.5", 4000);
    voduzo_channel_process_message(channels.channels[control & 0x03], bytes, datagram.size(), &from, &to,
                                   static_cast<uint16_t>((control >> 3) & 0x01));
    return 0;
}
