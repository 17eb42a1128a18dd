// Feeds arbitrary datagrams to a zgcp2 client between requests it sends, with
// the loop's clock moved on so that keep-alive supervision runs too. Whatever
// arrives, the client must deliver only what belongs to its requests and its
// connection, never touch a slot it released and keep serving.
//
// Input: one configuration byte, then records of one control byte and, for
// datagrams, {u16 length, that many bytes}. Control bits 0-1 pick the action:
// 0 a datagram from the server, 1 one from a stranger (bit 2: its sequence
// number becomes that of the last request sent, bit 3: its size field becomes
// its length), 2 a request (bits 2-3: Null, Connect, Disconnect or another
// opcode), 3 a cancel of slot bits 2-3 (bit 4 clear) or the clock moved on by
// bits 5-7 seconds and a poll (bit 4 set).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_socket.h"
#include "zgcp2_client.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"
#include "zgcp2_fuzz_world.h"

namespace {

constexpr uint8_t CONFIG_HEAD_VERSION_1 = 0x01;
constexpr uint8_t CONFIG_CONNECTION_ORIENTED = 0x02;
constexpr uint8_t CONFIG_KEEPALIVES = 0x04;
constexpr uint8_t CONFIG_WAIT_DISCONNECT = 0x08;
constexpr uint8_t CONFIG_LIMIT_SHIFT = 4;  // two bits: 1 to 4 slots
constexpr uint16_t OTHER_OPCODE = 0x0120;
constexpr hal_utime KEEPALIVE_INTERVAL{2, 0};
constexpr hal_utime KEEPALIVE_TIMEOUT{5, 0};

using zgcp2_fuzz::kWorldStart;
using zgcp2_fuzz::Require;
using zgcp2_fuzz::TheWorld;
using zgcp2_fuzz::World;

void Drain(int fd)
{
    static uint8_t sink[ZGCP2_MAX_PACKET_SIZE + 1];
    size_t length = sizeof(sink);
    while (hal_socket_recv(fd, sink, &length) == HAL_ERROR_SUCCESS)
        length = sizeof(sink);
}

struct Run {
    zgcp2_client* client = nullptr;
    uint16_t last_seqnum = 0;
};

void OnEvent(zgcp2_client* client, zgcp2_client_event_info* info)
{
    Require(info != nullptr);
    if ((info->flags & ZGCP2_CLIENT_EVENT_RESPONSE) != 0 && info->message != nullptr) {
        // A delivered response: its slot was released before the call.
        Require(info->request != nullptr);
        Require(zgcp2_client_request_get_state(info->request) == ZGCP2_CLIENT_REQUEST_STATE_INACTIVE);
        Require(zgcp2_message_get_status(info->message) != ZGCP2_SC_EVENT);
    }
    if ((info->flags & ZGCP2_CLIENT_EVENT_EVENT) != 0) {
        Require(info->message != nullptr && zgcp2_message_get_status(info->message) == ZGCP2_SC_EVENT);
        Require(zgcp2_client_get_state(client) == ZGCP2_CLIENT_STATE_CONNECTED);
    }
    Require(zgcp2_client_get_state(client) <= ZGCP2_CLIENT_STATE_DISCONNECTING);
}

void SendRequest(Run* run, uint32_t head_version, uint8_t control)
{
    static const uint16_t opcodes[4] = {ZGCP2_OPCODE_NULL, ZGCP2_OPCODE_CONNECT, ZGCP2_OPCODE_DISCONNECT,
                                        OTHER_OPCODE};
    zgcp2_client_request* request = nullptr;
    if (zgcp2_client_allocate_request(run->client, &request) != HAL_ERROR_SUCCESS)
        return;
    zgcp2_message* message = zgcp2_client_request_get_message(request);
    Require(zgcp2_message_get_header_version(message) == head_version);
    zgcp2_message_init_request(message, 0x1000, opcodes[(control >> 2) & 0x03]);
    uint16_t offset = 0;
    zgcp2_heap_write_uint32(message, 0x01020304, &offset);
    if (zgcp2_client_request_send(request) == HAL_ERROR_SUCCESS &&
        zgcp2_client_request_get_state(request) == ZGCP2_CLIENT_REQUEST_STATE_ACTIVE)
        run->last_seqnum = zgcp2_message_get_seqnum(message);
}

void Deliver(Run* run, uint32_t head_version, uint8_t control, const uint8_t* bytes, size_t length)
{
    World* world = TheWorld();
    zgcp2_message* scratch = world->scratch[head_version == ZGCP2_HEADER_VERSION_1 ? 0 : 1];
    uint8_t* packet = zgcp2_message_get_packet(scratch);
    std::memset(packet, 0, ZGCP2_MAX_PACKET_SIZE);
    std::memcpy(packet, bytes, length);
    if (length >= zgcp2_message_get_head_size(scratch)) {
        if ((control & 0x04) != 0)
            zgcp2_message_set_seqnum(scratch, run->last_seqnum);
        if ((control & 0x08) != 0)
            zgcp2_head_set_size(zgcp2_message_get_head(scratch), static_cast<uint16_t>(length));
    }
    const hal_sockaddr* source = (control & 0x03) == 0 ? &world->server_address : &world->stranger_address;
    Require(zgcp2_client_handle_datagram(run->client, packet, length, source) == HAL_ERROR_SUCCESS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    World* world = TheWorld();
    world->now = kWorldStart;
    const uint8_t config = data[0];
    const uint32_t head_version =
        (config & CONFIG_HEAD_VERSION_1) != 0 ? ZGCP2_HEADER_VERSION_1 : ZGCP2_HEADER_VERSION_2;
    const uint32_t limit = 1 + ((config >> CONFIG_LIMIT_SHIFT) & 0x03);

    Run run;
    run.client = zgcp2_client_new(world->env, 0, head_version, limit);
    Require(run.client != nullptr);
    zgcp2_client_set_event_cb(run.client, OnEvent);
    Require(zgcp2_client_initialise(run.client, nullptr, world->client_fd,
                                    (config & CONFIG_CONNECTION_ORIENTED) != 0 ? 1 : 0,
                                    (config & CONFIG_WAIT_DISCONNECT) != 0 ? 1 : 0,
                                    &world->server_address) == HAL_ERROR_SUCCESS);
    if ((config & CONFIG_KEEPALIVES) != 0)
        Require(zgcp2_client_set_keepalives(run.client, 0x1000, &KEEPALIVE_INTERVAL, &KEEPALIVE_TIMEOUT) ==
                HAL_ERROR_SUCCESS);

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
            Deliver(&run, head_version, control, data + position, length);
            position += length;
            break;
        }
        case 2:
            SendRequest(&run, head_version, control);
            break;
        default:
            if ((control & 0x10) == 0) {
                zgcp2_client_request_cancel(zgcp2_client_request_at_index(run.client, ((control >> 2) & 0x03) % limit));
            } else {
                world->now.seconds += control >> 5;
                hal_utime next{};
                zgcp2_client_process(run.client, &next);
            }
            break;
        }
        Require(zgcp2_client_num_requests_pending(run.client) <= limit);
    }

    zgcp2_client_delete(run.client);
    Drain(world->server_fd);
    Drain(world->client_fd);
    return 0;
}
