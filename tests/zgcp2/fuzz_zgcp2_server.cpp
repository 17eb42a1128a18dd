// Feeds arbitrary datagrams to a zgcp2 server through loopback sockets, with
// the loop's clock moved between them so that keep-alive supervision runs too.
// Whatever arrives, the server must keep serving, answer only with well-formed
// datagrams and keep its client table consistent.
//
// Input: one configuration byte, then records of {control byte, u16 length,
// that many bytes}. The control byte picks the sending peer (bits 0-1) and the
// seconds the clock moves on before the send (bits 2-7).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_socket.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"
#include "zgcp2_server.h"

namespace {

// The peer bits of a control byte give 0 to 3, and the value 3 wraps round to peer 0.
constexpr uint32_t PEER_COUNT = 3;
// Sizes the receive buffers and caps one send. A record can announce up to 65535 bytes; the
// position then moves on by the capped length, so whatever lies beyond 20000 bytes is read as
// further records.
constexpr size_t LARGEST_DATAGRAM = 20000;
constexpr size_t RECORD_HEAD = 3;
// CheckReplies expects these values in each version-2 reply: 0x0203 as bytes 10 and 11, the device
// id from byte 12 on. Changing 0x0203 here means changing the two literal bytes there.
const zerva_instance_id SERVER_ID{{{0x5e, 0x72, 0x76, 0x00, 0x00, 0x00, 0x01, 0x12}}, 0x0203};
constexpr zgcp2_version_range RANGE{0x1000, 0x1100};
constexpr hal_utime TIMEOUT{10, 0};

// Configuration byte.
constexpr uint8_t CONFIG_HEAD_VERSION_1 = 0x01;
constexpr uint8_t CONFIG_LIMIT_SHIFT = 1;  // two bits: 0 to 3 slots
constexpr uint8_t CONFIG_NO_VERSION_CHECK = 0x08;
constexpr uint8_t CONFIG_NO_SUPERVISION = 0x10;
constexpr uint8_t CONFIG_LOCAL_ONLY = 0x20;

// First body byte of a request: what the application does with it.
constexpr uint8_t ACT_REFUSE = 0x01;
// The same body byte is read for a Connect and for a request of a connected client, but the refuse
// bit acts only on the first, and the suppress, event and broadcast bits only on the second. Write
// acts on both.
constexpr uint8_t ACT_WRITE = 0x02;
constexpr uint8_t ACT_SUPPRESS = 0x04;
constexpr uint8_t ACT_EVENT = 0x08;
constexpr uint8_t ACT_BROADCAST = 0x10;

// Works in release builds too, unlike assert, which NDEBUG removes. The abort is what makes the
// fuzzer report the input.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Built once and kept for the whole run: inputs share the loop, the sockets and a clock that is
// moved forward and not set back between them. Only the client list is emptied for each input.
struct World {
    hal_env* env = nullptr;
    hal_utime now{1000, 0};
    int server_fd = -1;
    hal_sockaddr server_address{};
    int peers[PEER_COUNT] = {-1, -1, -1};
    // The pointers belong to the server of the current input, so the list is cleared around that
    // server's lifetime.
    std::vector<zgcp2_server_client*> clients;  // every slot a callback has seen
};

// The loop asks for the time through this hook, so adding to world->now is all it takes to make
// its timers due.
hal_error WorldNow(void* user, hal_utime* out)
{
    *out = static_cast<World*>(user)->now;
    return HAL_ERROR_SUCCESS;
}

// Port 0 lets the kernel choose a free port; a caller that must be reachable passes bound to learn
// which. The socket is made non-blocking because the receive loops here end on the first failed
// read.
int BindUdp(const char* host, hal_sockaddr* bound)
{
    hal_sockaddr address{};
    int fd = -1;
    Require(hal_sockaddr_init(&address, HAL_AF_INET, host, 0) == HAL_ERROR_SUCCESS);
    Require(hal_socket_bind_datagram(&fd, &address) == HAL_ERROR_SUCCESS);
    Require(hal_socket_set_blocking(fd, 0) == HAL_ERROR_SUCCESS);
    if (bound != nullptr)
        Require(hal_socket_get_name(fd, bound) == HAL_ERROR_SUCCESS);
    return fd;
}

World* TheWorld()
{
    static World* world = nullptr;
    if (world == nullptr) {
        world = new World();
        Require(hal_env_setup_local(&world->env, nullptr, nullptr) == HAL_ERROR_SUCCESS);
        hal_event_loop_clock clock{WorldNow, nullptr, nullptr, world};
        Require(hal_event_loop_set_clock(world->env->events, &clock) == HAL_ERROR_SUCCESS);
        world->server_fd = BindUdp("127.0.0.1", &world->server_address);
        // Peers 0 and 1 differ only in their port, peer 2 also in its host address, so the table
        // meets both kinds of distinct client.
        world->peers[0] = BindUdp("127.0.0.1", nullptr);
        world->peers[1] = BindUdp("127.0.0.1", nullptr);
        world->peers[2] = BindUdp("127.0.0.2", nullptr);
    }
    return world;
}

void Drain(int fd)
{
    static uint8_t sink[LARGEST_DATAGRAM];
    size_t length = sizeof(sink);
    // The length goes in as the buffer size and comes back as the datagram's size, so it has to be
    // reset before the next read.
    while (hal_socket_recv(fd, sink, &length) == HAL_ERROR_SUCCESS)
        length = sizeof(sink);
}

uint8_t FirstBodyByte(const zgcp2_message* request)
{
    // Starts at 0, which has no action bit set, and the result of the read is not looked at: a
    // request without a body asks for nothing special.
    uint8_t byte = 0;
    zgcp2_heap_read_fixed_raw(request, 0, 1, &byte);
    return byte;
}

// Slots are reused by later clients, so the same pointer can come back; it is stored once, or
// CheckTable would count it twice.
void Remember(zgcp2_server_client* client)
{
    World* world = TheWorld();
    for (zgcp2_server_client* known : world->clients) {
        if (known == client)
            return;
    }
    world->clients.push_back(client);
}

void OnEvent(zgcp2_server* server, zgcp2_server_event_info* info)
{
    zgcp2_server_client_state state = zgcp2_server_client_get_state(info->client);
    switch (info->type) {
    case ZGCP2_SERVER_EVENT_CLIENT_CONNECTING: {
        Require(info->client != nullptr && state == ZGCP2_SERVER_CLIENT_STATE_CONNECTING);
        Require(info->request != nullptr && info->source != nullptr && info->response != nullptr);
        Remember(info->client);
        uint8_t act = FirstBodyByte(info->request);
        if ((act & ACT_REFUSE) != 0)
            zgcp2_message_set_status(info->response, ZGCP2_SC_APPLICATION_BASE);
        if ((act & ACT_WRITE) != 0) {
            uint16_t offset = 0;
            zgcp2_heap_write_str(info->response, "welcome", &offset);
        }
        break;
    }
    case ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING:
        // Connecting: its accepting response could not be sent.
        Require(info->client != nullptr && (state == ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED ||
                                            state == ZGCP2_SERVER_CLIENT_STATE_CONNECTING));
        Require(info->request != nullptr && info->source != nullptr && info->response != nullptr);
        break;
    case ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT:
        Require(info->client != nullptr && state == ZGCP2_SERVER_CLIENT_STATE_DISCONNECTED);
        // A timeout comes from the clock and not from a datagram, so there is no request, source
        // or response to go with it.
        Require(info->request == nullptr && info->source == nullptr && info->response == nullptr);
        break;
    case ZGCP2_SERVER_EVENT_CLIENT_REQUEST: {
        Require(info->client != nullptr && state == ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
        uint8_t act = FirstBodyByte(info->request);
        if ((act & (ACT_EVENT | ACT_BROADCAST)) != 0) {
            // One buffer, filled once, serves both the event to this client and the broadcast.
            zgcp2_message* event = zgcp2_server_get_event_buffer(server);
            zgcp2_message_init_event(event, zgcp2_server_client_get_version(info->client), 0x0130);
            uint16_t offset = 0;
            zgcp2_heap_write_uint32(event, 0x01020304, &offset);
            if ((act & ACT_EVENT) != 0)
                zgcp2_server_client_send_event(info->client, event);
            if ((act & ACT_BROADCAST) != 0)
                zgcp2_server_send_event(server, event, info->client);
        }
        if ((act & ACT_WRITE) != 0) {
            uint16_t offset = 0;
            zgcp2_heap_write_sized_raw(info->response, 3, reinterpret_cast<const uint8_t*>("abc"), &offset);
        }
        if ((act & ACT_SUPPRESS) != 0)
            info->response = nullptr;
        break;
    }
    // A request that belongs to no connected client arrives without a client and is answered with
    // Not connected.
    case ZGCP2_SERVER_EVENT_REQUEST:
        Require(info->client == nullptr && info->request != nullptr && info->source != nullptr);
        zgcp2_message_set_status(info->response, ZGCP2_SC_NOT_CONNECTED);
        break;
    default:
        Require(false);
    }
}

// Reads the head from raw bytes instead of through the message functions, so that an error common
// to writing and reading a message would still show. Fields are big-endian: 0x00 0x14 in bytes 2
// and 3 is a size of 20. Reading until nothing is left also empties the socket for the next
// record.
void CheckReplies(int fd, uint32_t head_version)
{
    static uint8_t packet[LARGEST_DATAGRAM];
    uint16_t head_size = head_version == ZGCP2_HEADER_VERSION_1 ? ZGCP2_HEAD_SIZE : ZGCP2_HEAD2_SIZE;
    for (;;) {
        size_t length = sizeof(packet);
        if (hal_socket_recv(fd, packet, &length) != HAL_ERROR_SUCCESS)
            break;
        Require(length >= head_size && length <= ZGCP2_MAX_PACKET_SIZE);
        uint16_t size_field = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
        uint16_t status = static_cast<uint16_t>((packet[8] << 8) | packet[9]);
        Require(size_field == length && status != ZGCP2_SC_REQUEST);
        if (head_version == ZGCP2_HEADER_VERSION_2) {
            Require(packet[10] == 0x02 && packet[11] == 0x03);
            Require(std::memcmp(packet + 12, SERVER_ID.device_id.data, ZERVA_DEVICE_ID_LENGTH) == 0);
        }
    }
}

// A version-1 head has no instance id, so the address alone tells clients apart. With version 2
// two ids behind one address are two clients.
bool SameClient(const zgcp2_server_client* a, const zgcp2_server_client* b, uint32_t head_version)
{
    bool same = hal_sockaddr_equal(zgcp2_server_client_get_address(a), zgcp2_server_client_get_address(b));
    if (head_version == ZGCP2_HEADER_VERSION_2)
        same = same && std::memcmp(zgcp2_server_client_get_client_id(a), zgcp2_server_client_get_client_id(b),
                                   sizeof(zerva_instance_id)) == 0;
    return same;
}

// Between passes every slot is free or connected, and no client holds two.
void CheckTable(zgcp2_server* server, uint32_t head_version, uint32_t limit)
{
    // Every slot in use is in this list, because a client passes through the connecting callback,
    // which remembers it, before it can be connected. That is why the count made here must equal
    // the server's own.
    const std::vector<zgcp2_server_client*>& clients = TheWorld()->clients;
    uint32_t in_use = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        zgcp2_server_client_state state = zgcp2_server_client_get_state(clients[i]);
        Require(state == ZGCP2_SERVER_CLIENT_STATE_INACTIVE || state == ZGCP2_SERVER_CLIENT_STATE_CONNECTED);
        Require(zgcp2_server_client_get_server(clients[i]) == server);
        Require(zgcp2_server_client_get_index(clients[i]) < limit);
        if (state == ZGCP2_SERVER_CLIENT_STATE_INACTIVE)
            continue;
        in_use += 1;
        for (size_t j = i + 1; j < clients.size(); ++j) {
            if (zgcp2_server_client_get_state(clients[j]) != ZGCP2_SERVER_CLIENT_STATE_INACTIVE)
                Require(!SameClient(clients[i], clients[j], head_version));
        }
    }
    Require(in_use == zgcp2_server_num_clients(server) && in_use <= limit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    World* world = TheWorld();
    uint8_t config = data[0];
    uint32_t head_version = (config & CONFIG_HEAD_VERSION_1) != 0 ? ZGCP2_HEADER_VERSION_1 : ZGCP2_HEADER_VERSION_2;
    uint32_t limit = (config >> CONFIG_LIMIT_SHIFT) & 0x03;

    zgcp2_server* server = zgcp2_server_new(world->env, head_version, limit);
    Require(server != nullptr);
    world->clients.clear();
    if (head_version == ZGCP2_HEADER_VERSION_2)
        Require(zgcp2_server_set_instance_id(server, &SERVER_ID) == HAL_ERROR_SUCCESS);
    for (uint32_t type = 0; type < ZGCP2_SERVER_EVENT_TYPE_COUNT; ++type)
        zgcp2_server_set_event_cb(server, type, OnEvent);
    zgcp2_server_set_remote_access_enabled(server, (config & CONFIG_LOCAL_ONLY) == 0);
    const zgcp2_version_range* range = (config & CONFIG_NO_VERSION_CHECK) == 0 ? &RANGE : nullptr;
    const hal_utime* timeout = (config & CONFIG_NO_SUPERVISION) == 0 ? &TIMEOUT : nullptr;
    Require(zgcp2_server_init(server, range, world->server_fd, timeout) == HAL_ERROR_SUCCESS);

    size_t position = 1;
    // Fewer than three bytes left cannot hold a record head and are ignored. The check also keeps
    // position at or below size, so size - position cannot wrap.
    while (position + RECORD_HEAD <= size) {
        uint8_t control = data[position];
        size_t length = (static_cast<size_t>(data[position + 1]) << 8) | data[position + 2];
        position += RECORD_HEAD;
        if (length > size - position)
            length = size - position;
        if (length > LARGEST_DATAGRAM)
            length = LARGEST_DATAGRAM;
        int peer = world->peers[(control & 0x03) % PEER_COUNT];
        // Up to 63 seconds per record. For example 0x2c picks peer 0 and moves the clock by 11
        // seconds, past the 10-second timeout.
        world->now.seconds += control >> 2;

        // Gives an empty datagram a valid address to point at; data + position may be the end of
        // the input.
        static const uint8_t nothing = 0;
        size_t sent = length;
        hal_socket_sendto(peer, length > 0 ? data + position : &nothing, &sent, &world->server_address);
        position += length;

        // One pass without waiting: it handles the datagram just sent over loopback and the timers
        // made due by the clock step, before replies and table are checked.
        hal_utime no_wait = HAL_UTIME_ZERO;
        Require(hal_event_loop_process(world->env->events, &no_wait, nullptr) == HAL_ERROR_SUCCESS);
        Require(zgcp2_server_get_socket(server) == world->server_fd);
        for (int fd : world->peers)
            CheckReplies(fd, head_version);
        CheckTable(server, head_version, limit);
    }

    // The server goes first, since the removal below must find nothing registered for the
    // descriptor.
    Require(zgcp2_server_delete(server) == HAL_ERROR_SUCCESS);
    // The next input starts from a quiet socket, and the deleted server left no
    // registration behind for it.
    Require(hal_event_loop_socket_remove(world->env->events, world->server_fd, HAL_SOCKET_EVENT_READ) ==
            HAL_ERROR_NOTFOUND);
    Drain(world->server_fd);
    for (int fd : world->peers)
        Drain(fd);
    world->clients.clear();
    return 0;
}
