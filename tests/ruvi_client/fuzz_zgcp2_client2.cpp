// Feeds arbitrary datagrams to a zgcp2_client2 between requests it sends,
// with the loop's clock moved on so that its connect, reconnect and keep-alive
// deadlines run too. Whatever arrives, the client must deliver only what
// belongs to its requests and its connection, never touch a slot it released
// and keep serving.
//
// Input: one configuration byte, then records of one control byte and, for
// datagrams, {u16 length, that many bytes}. Control bits 0-1 pick the action:
// 0 a datagram from the server, 1 one from a stranger (bit 2: its sequence
// number becomes that of the last datagram the client sent, bit 3: its size
// field becomes its length), 2 a request (bit 2: cancel slot bits 3-4
// instead), 3 the clock moved on by bits 2-7 seconds and a poll.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_socket.h"
#include "zgcp2_client2.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"
#include "zgcp2_fuzz_world.h"

namespace {

constexpr uint8_t CONFIG_HEAD_VERSION_1 = 0x01;
constexpr uint8_t CONFIG_CONNECTION_ORIENTED = 0x02;
constexpr uint8_t CONFIG_LIMIT_SHIFT = 2;  // two bits: 1 to 4 slots
constexpr uint8_t CONFIG_CONNECT_BODY = 0x10;
constexpr uint16_t OTHER_OPCODE = 0x0120;

using zgcp2_fuzz::kWorldStart;
using zgcp2_fuzz::Require;
using zgcp2_fuzz::TheWorld;
using zgcp2_fuzz::World;

// Reads what the client sent; the last sequence number seen lets the input
// answer it.
void Sniff(int fd, bool remember)
{
    static uint8_t sink[ZGCP2_MAX_PACKET_SIZE + 1];
    size_t length = sizeof(sink);
    while (hal_socket_recv(fd, sink, &length) == HAL_ERROR_SUCCESS) {
        if (remember && length >= 6)
            TheWorld()->last_seqnum = static_cast<uint16_t>((sink[4] << 8) | sink[5]);
        length = sizeof(sink);
    }
}

hal_error WriteConnectBody(zgcp2_client2* client, zgcp2_message* message)
{
    (void)client;
    uint16_t offset = 0;
    return zgcp2_heap_write_str(message, "fuzz", &offset);
}

void OnEvent(zgcp2_client2* client, const zgcp2_client2_event* event)
{
    Require(event != nullptr);
    if ((event->flags & ZGCP2_CLIENT2_EVENT_RESPONSE) != 0) {
        Require(event->request != nullptr && event->message != nullptr);
        Require(zgcp2_client2_request_get_state(event->request) == ZGCP2_CLIENT2_REQUEST_STATE_INACTIVE);
        Require(zgcp2_message_get_status(event->message) != ZGCP2_SC_EVENT);
    }
    if ((event->flags & ZGCP2_CLIENT2_EVENT_MESSAGE) != 0)
        Require(event->message != nullptr && zgcp2_message_get_status(event->message) == ZGCP2_SC_EVENT);
    Require(zgcp2_client2_get_state(client) <= ZERVA_CLIENT_STATE_ERROR);
}

void SendRequest(zgcp2_client2* client, uint8_t control, uint32_t limit)
{
    if ((control & 0x04) != 0) {
        zgcp2_client2_request_cancel(zgcp2_client2_request_at_index(client, ((control >> 3) & 0x03) % limit));
        return;
    }
    zgcp2_client2_request* request = nullptr;
    if (zgcp2_client2_allocate_request(client, &request) != HAL_ERROR_SUCCESS)
        return;
    zgcp2_message* message = zgcp2_client2_request_get_message(request);
    const uint16_t opcode = (control & 0x08) != 0 ? uint16_t{ZGCP2_OPCODE_NULL} : OTHER_OPCODE;
    zgcp2_message_init_request(message, 0x1000, opcode);
    uint16_t offset = 0;
    zgcp2_heap_write_uint32(message, 0x01020304, &offset);
    // Refused outside a connection: the slot then goes back.
    if (zgcp2_client2_request_send(request) != HAL_ERROR_SUCCESS)
        zgcp2_client2_request_cancel(request);
}

void Deliver(zgcp2_client2* client, uint32_t head_version, uint8_t control, const uint8_t* bytes, size_t length)
{
    World* world = TheWorld();
    zgcp2_message* scratch = world->scratch[head_version == ZGCP2_HEADER_VERSION_1 ? 0 : 1];
    uint8_t* packet = zgcp2_message_get_packet(scratch);
    std::memset(packet, 0, ZGCP2_MAX_PACKET_SIZE);
    std::memcpy(packet, bytes, length);
    if (length >= zgcp2_message_get_head_size(scratch)) {
        if ((control & 0x04) != 0)
            zgcp2_message_set_seqnum(scratch, world->last_seqnum);
        if ((control & 0x08) != 0)
            zgcp2_head_set_size(zgcp2_message_get_head(scratch), static_cast<uint16_t>(length));
    }
    const hal_sockaddr* source = (control & 0x03) == 0 ? &world->server_address : &world->stranger_address;
    Require(zgcp2_client2_handle_datagram(client, packet, length, source) == HAL_ERROR_SUCCESS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    World* world = TheWorld();
    world->now = kWorldStart;
    world->last_seqnum = 0;
    const uint8_t config = data[0];
    const uint32_t head_version =
        (config & CONFIG_HEAD_VERSION_1) != 0 ? ZGCP2_HEADER_VERSION_1 : ZGCP2_HEADER_VERSION_2;
    const uint32_t limit = 1 + ((config >> CONFIG_LIMIT_SHIFT) & 0x03);

    zgcp2_client2* client = zgcp2_client2_new(world->env, false, head_version, limit);
    Require(client != nullptr);
    zgcp2_client2_set_event_cb(client, OnEvent);
    zgcp2_client2_connection_info info{};
    info.init_connect_request = (config & CONFIG_CONNECT_BODY) != 0 ? WriteConnectBody : nullptr;
    info.version = 0x1000;
    info.connect_timeout = {3, 0};
    info.reconnect_interval = {2, 0};
    info.keepalive_interval = {2, 0};
    info.keepalive_timeout = {5, 0};
    const bool oriented = (config & CONFIG_CONNECTION_ORIENTED) != 0;
    zgcp2_client2_initialise(client, nullptr, world->client_fd, &world->server_address, oriented ? &info : nullptr);
    Sniff(world->server_fd, true);

    size_t position = 1;
    while (position < size) {
        const uint8_t control = data[position++];
        switch (control & 0x03) {
        case 0:
        case 1: {
            if (size - position < 2) {
                position = size;
                break;
            }
            size_t length = (static_cast<size_t>(data[position]) << 8) | data[position + 1];
            position += 2;
            if (length > size - position)
                length = size - position;
            Deliver(client, head_version, control, data + position, length);
            position += length;
            break;
        }
        case 2:
            SendRequest(client, control, limit);
            break;
        default: {
            world->now.seconds += control >> 2;
            timeval next{};
            zgcp2_client2_process(client, &next);
            break;
        }
        }
        Sniff(world->server_fd, true);
        Require(zgcp2_client2_num_requests_pending(client) <= limit);
    }

    zgcp2_client2_delete(client);
    Sniff(world->server_fd, false);
    Sniff(world->client_fd, false);
    return 0;
}
