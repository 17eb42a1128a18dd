// Feeds arbitrary datagrams to a connected control-and-monitoring client
// between requests it sends. Whatever the service seems to answer or report,
// the client must keep its tables and callbacks consistent and read only the
// datagram it was given.
//
// Input: records of one control byte and, for datagrams, {u16 length, that
// many bytes}. Control bits 0-1 pick the action: 0 and 1 a datagram (bit 2:
// its sequence number and opcode become those of the last request the client
// sent, bit 3: its size field becomes its length), 2 a request of the kind in
// bits 2-5 with the channel type in bits 6-7, 3 a cancel of the last request
// (bit 2 clear) or a disconnect and a new connect (bit 2 set).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hal_env.h"
#include "hal_socket.h"
#include "voduzo_client.h"
#include "voduzo_ipc.h"
#include "voduzo_message.h"
#include "voduzo_networks.h"

namespace {

// Aborting makes libFuzzer report a crash and keep the input that caused it. Unlike assert, the
// check stays in place when NDEBUG is defined, so calls that must happen, such as the setup calls
// in TheWorld, can stand inside it.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Holds what outlives one client. The environment and server socket last for the whole process,
// while the last_ fields are reset at the start of each input so that a run depends on its own
// bytes.
struct World {
    hal_env* env = nullptr;
    int server_fd = -1;
    hal_sockaddr server_address{};
    uint16_t last_seqnum = 0;
    uint16_t last_opcode = 0;
    // OnResponse does not clear this, so a cancel record can name a request that has already been
    // answered as well as one still waiting.
    voduzo_client_request_id last_id = nullptr;
    // Volatile, so the sums Touch stores here count as used and the reads behind them cannot be
    // optimised away.
    volatile uint32_t touched = 0;
};

// Built on the first call and kept in a static pointer, never freed. Later calls return the same
// object, which spares each input the cost of a new environment and socket.
World* TheWorld()
{
    static World* world = nullptr;
    if (world == nullptr) {
        world = new World();
        Require(hal_env_setup_local(&world->env, nullptr, nullptr) == HAL_ERROR_SUCCESS);
        hal_sockaddr address{};
        Require(hal_sockaddr_init(&address, HAL_AF_INET, "127.0.0.1", 0) == HAL_ERROR_SUCCESS);
        Require(hal_socket_bind_datagram(&world->server_fd, &address) == HAL_ERROR_SUCCESS);
        // Sniff receives until a call fails, so on a blocking socket its last receive would wait
        // for ever.
        Require(hal_socket_set_blocking(world->server_fd, 0) == HAL_ERROR_SUCCESS);
        // Binding to port 0 leaves the choice of port to the system, so the real address has to be
        // read back after the bind before a client can be pointed at it.
        Require(hal_socket_get_name(world->server_fd, &world->server_address) == HAL_ERROR_SUCCESS);
    }
    return world;
}

// Reads what the client sent, remembering the last request's numbers.
void Sniff(bool remember)
{
    // Empties the server socket. When several datagrams are waiting, the numbers of the last one
    // with a whole head are those remembered; shorter ones are dropped without changing them.
    World* world = TheWorld();
    static uint8_t sink[VODUZO_IPC_MESSAGE_MAX + 1];
    size_t length = sizeof(sink);
    while (hal_socket_recv(world->server_fd, sink, &length) == HAL_ERROR_SUCCESS) {
        if (remember && length >= VODUZO_IPC_HEAD_SIZE) {
            world->last_seqnum = voduzo_ipc_get_seqnum(sink);
            world->last_opcode = voduzo_ipc_get_opcode(sink);
        }
        // The receive call takes the capacity in this variable and leaves the received length
        // there, so it must be reset or the next datagram would be limited to the size of the
        // previous one.
        length = sizeof(sink);
    }
}

// Reads each byte so that the sanitizers notice a body shorter than announced; the sum only gives
// the reads a visible result.
void Touch(const uint8_t* bytes, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += bytes[i];
    TheWorld()->touched = TheWorld()->touched + sum;
}

void OnResponse(voduzo_client* client, voduzo_client_request_id id, hal_error result)
{
    (void)client;
    (void)id;
    (void)result;
}

void OnControl(voduzo_client* client, const voduzo_message_head* head, const uint8_t* body)
{
    (void)client;
    // The size in the head counts the head too. The lower bound has to be checked before the
    // subtraction below, since a smaller size would turn into a huge size_t and send Touch far
    // past the body.
    uint16_t size = voduzo_message_head_get_size(head);
    Require(size >= VODUZO_MESSAGE_HEAD_SIZE && size <= VODUZO_IPC_MESSAGE_MAX);
    Touch(body, size - VODUZO_MESSAGE_HEAD_SIZE);
}

void OnMonitoring(voduzo_client* client, uint16_t channel_type, uint16_t direction, const voduzo_message_head* head,
                  const uint8_t* body)
{
    // Both limits are inclusive: channel types 0 to 4 and directions 0 and 1 are accepted. The
    // message itself then gets the same checks as a control message.
    Require(channel_type <= 4 && direction <= 1);
    OnControl(client, head, body);
}

// What the client took from the service, written again as the service would
// send it, must read back the same.
void CheckNetworksRoundTrip(const voduzo_networks* networks)
{
    // Null is accepted as having no networks to compare.
    if (networks == nullptr)
        return;
    Require(networks->count <= VODUZO_NETWORKS_MAX);
    static uint8_t message[VODUZO_IPC_MESSAGE_MAX];
    // The buffer is static, so it is cleared to keep bytes of an earlier round from standing in
    // for something the writer left out.
    std::memset(message, 0, sizeof(message));
    Require(voduzo_ipc_write_networks_changed(message, 0x1200, 1, networks) == HAL_ERROR_SUCCESS);
    voduzo_networks again{};
    Require(voduzo_ipc_read_networks_changed(message, &again) == HAL_ERROR_SUCCESS);
    Require(again.count == networks->count);
    for (uint16_t i = 0; i < again.count; ++i) {
        const voduzo_network& a = networks->networks[i];
        const voduzo_network& b = again.networks[i];
        // Names are compared as strings, so bytes after the terminator may differ, while the MAC
        // below must match in full.
        Require(std::strncmp(a.name, b.name, VODUZO_NETWORK_NAME_SIZE) == 0);
        Require(a.interface_index == b.interface_index && a.flags == b.flags && a.link_up == b.link_up);
        Require(std::memcmp(a.mac, b.mac, VODUZO_NETWORK_MAC_SIZE) == 0 && a.link_speed == b.link_speed);
        Require(a.address == b.address && a.netmask == b.netmask && a.gateway == b.gateway &&
                a.dns_server == b.dns_server);
    }
}

// Registered for three different notifications, so a change to any one value checks the networks,
// the device name and the domain name together. A null name is allowed.
void OnChanged(voduzo_client* client)
{
    CheckNetworksRoundTrip(voduzo_client_get_networks(client));
    const char* name = voduzo_client_get_zerva_device_name(client);
    if (name != nullptr)
        Require(std::strlen(name) < 256);
    const char* domain = voduzo_client_get_dns_domain_name(client);
    if (domain != nullptr)
        Require(std::strlen(domain) < VODUZO_CLIENT_DNS_DOMAIN_NAME_SIZE);
}

void OnSubscriptions(voduzo_client* client, uint16_t count, voduzo_client_subscription** changed)
{
    // The accepted count grows with the client's capacity: with room for 16 subscriptions, up to
    // 34 changed entries pass.
    Require(count <= voduzo_client_max_subscriptions(client) * 2u + 2u);
    for (uint16_t i = 0; i < count; ++i)
        Require(changed[i] != nullptr);
}

// Takes everything from the control byte. For example 0x5E has action 2 in its low bits, kind 7 in
// bits 2-5 and 1 in bits 6-7, so it subscribes on channel 2. Results are not checked, because a
// request may be refused, for instance while disconnected.
void Request(voduzo_client* client, uint8_t control)
{
    World* world = TheWorld();
    const uint16_t channel = static_cast<uint16_t>(control >> 6) + 1;
    voduzo_client_request_id id = nullptr;
    static const uint8_t vendor[8] = {0x00, 0x1d, 0xc1, 0x00, 0x00, 0x00, 0x00, 0x01};
    static const uint8_t body[4] = {1, 2, 3, 4};
    switch ((control >> 2) & 0x0f) {
    case 0: voduzo_client_send_noop(client, OnResponse, &id); break;
    case 1: voduzo_client_set_zerva_device_name(client, OnResponse, &id, "fuzz-device"); break;
    case 2: voduzo_client_set_remote_control_allowed(client, OnResponse, &id, control & 0x40); break;
    case 3: voduzo_client_register_control_messages(client, OnResponse, &id, OnControl); break;
    case 4: voduzo_client_register_control_messages(client, OnResponse, &id, nullptr); break;
    case 5:
        // Bit 7 serves as the direction and is also the upper bit of the channel number, so
        // direction 1 occurs only with channels 3 and 4.
        voduzo_client_register_monitoring_messages(client, OnResponse, &id, channel, control >> 7, OnMonitoring);
        break;
    case 6: voduzo_client_register_monitoring_messages(client, OnResponse, &id, channel, 0, nullptr); break;
    case 7: voduzo_client_subscribe(client, OnResponse, &id, channel, "peer"); break;
    case 8: voduzo_client_unsubscribe(client, OnResponse, &id, channel, "peer"); break;
    case 9: voduzo_client_subscribe_global(client, OnResponse, &id, channel); break;
    case 10: voduzo_client_unsubscribe_global(client, OnResponse, &id, channel); break;
    case 11: voduzo_client_set_tx_metering_enabled(client, OnResponse, &id, 1); break;
    case 12: voduzo_client_set_tx_metering_enabled(client, OnResponse, &id, 0); break;
    case 13:
        voduzo_client_send_control_message(client, OnResponse, &id, "peer", 0x0100, vendor, body, sizeof(body),
                                           nullptr);
        break;
    case 14:
        voduzo_client_send_monitoring_message(client, OnResponse, &id, channel, 0x0100, vendor, body,
                                              sizeof(body));
        break;
    // Only kind 15 arrives here. The two lookups take no id, so the id stays null and the last
    // request remains the one a cancel would name.
    default: {
        zerva_instance_id instance{};
        voduzo_client_device_name_for_instance_id(client, &instance);
        voduzo_client_instance_id_for_device_name(client, "peer");
        break;
    }
    }
    if (id != nullptr)
        world->last_id = id;
}

// Works on a copy because the input is const and the head may be patched. Lengths above the
// largest message are cut, and a datagram too short for a head is delivered unpatched.
void Deliver(voduzo_client* client, uint8_t control, const uint8_t* bytes, size_t length)
{
    World* world = TheWorld();
    static uint8_t datagram[VODUZO_IPC_MESSAGE_MAX];
    if (length > sizeof(datagram))
        length = sizeof(datagram);
    std::memcpy(datagram, bytes, length);
    if (length >= VODUZO_IPC_HEAD_SIZE) {
        if ((control & 0x04) != 0) {
            // Numbers are stored high byte first, so 0x0102 becomes 01 02. Copying them lets
            // arbitrary bytes pass as the answer to a real request, which chance would seldom
            // achieve.
            datagram[VODUZO_IPC_OFFSET_SEQNUM] = static_cast<uint8_t>(world->last_seqnum >> 8);
            datagram[VODUZO_IPC_OFFSET_SEQNUM + 1] = static_cast<uint8_t>(world->last_seqnum);
            datagram[VODUZO_IPC_OFFSET_OPCODE] = static_cast<uint8_t>(world->last_opcode >> 8);
            datagram[VODUZO_IPC_OFFSET_OPCODE + 1] = static_cast<uint8_t>(world->last_opcode);
        }
        if ((control & 0x08) != 0)
            voduzo_ipc_set_size(datagram, static_cast<uint16_t>(length));
    }
    // Even a malformed datagram must yield success here; any other result ends the run as a
    // failure.
    Require(voduzo_client_handle_datagram(client, datagram, length) == HAL_ERROR_SUCCESS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World* world = TheWorld();
    world->last_seqnum = 0;
    world->last_opcode = 0;
    world->last_id = nullptr;
    voduzo_client* client = nullptr;
    Require(voduzo_client_new_extended(world->env, "fuzz", &world->server_address, 0, &client) ==
            HAL_ERROR_SUCCESS);
    voduzo_client_set_networks_changed_callback(client, OnChanged);
    voduzo_client_set_zerva_device_name_changed_callback(client, OnChanged);
    voduzo_client_set_dns_domain_name_changed_callback(client, OnChanged);
    voduzo_client_set_subscriptions_changed_callback(client, OnSubscriptions);
    // The connect request is sniffed at once, so the very first record of an input can already
    // answer it.
    Require(voduzo_client_connect(client, OnResponse, &world->last_id) == HAL_ERROR_SUCCESS);
    Sniff(true);

    size_t position = 0;
    while (position < size) {
        const uint8_t control = data[position++];
        switch (control & 0x03) {
        case 0:
        case 1: {
            // A record without both length bytes ends the input.
            if (size - position < 2) {
                position = size;
                break;
            }
            // The length is big-endian: 01 00 means 256. It is then cut to the bytes that remain,
            // so the position can reach the end of the input but not pass it.
            size_t length = (static_cast<size_t>(data[position]) << 8) | data[position + 1];
            position += 2;
            if (length > size - position)
                length = size - position;
            Deliver(client, control, data + position, length);
            position += length;
            break;
        }
        case 2:
            Request(client, control);
            break;
        default:
            if ((control & 0x04) == 0) {
                voduzo_client_request_cancel(client, world->last_id);
            } else {
                voduzo_client_disconnect(client);
                voduzo_client_connect(client, OnResponse, &world->last_id);
            }
            break;
        }
        // Done after each record, so that the next datagram can take the numbers of whatever the
        // client has just sent.
        Sniff(true);
        Require(voduzo_client_requests_pending(client) <= voduzo_client_request_limit(client));
        // The entries are not inspected; the loop only checks that each index below the maximum
        // can be looked up in whatever state the record left.
        for (uint16_t i = 0; i < voduzo_client_max_subscriptions(client); ++i)
            voduzo_client_subscription_at_index(client, i);
    }

    // The client goes first and the socket is emptied afterwards, so that nothing it sends while
    // closing is left for the next input, which uses the same socket.
    Require(voduzo_client_delete(client) == HAL_ERROR_SUCCESS);
    Sniff(false);
    return 0;
}
