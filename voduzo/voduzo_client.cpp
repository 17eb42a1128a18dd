/*
 * Connects a program to the voduzo service over one datagram socket and keeps a local copy of what
 * the service reports. A request goes out with a fresh sequence number and is remembered in a
 * handle; voduzo_client_process later reads the answer, finds the handle by that number, applies
 * what it changes and calls the callback. Events update the cached names, networks and
 * subscriptions and call the change callbacks. Metering travels apart from this, over a channel of
 * its own that uses the client's subscription tables. Nothing is locked, and callbacks run inside
 * the client's own calls, so one client belongs to one thread.
 */
#include "voduzo_client.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_log_limit.h"
#include "voduzo_channel.h"
#include "voduzo_ipc.h"
#include "voduzo_wire.h"

// One outstanding request. Besides what matches the answer, it keeps what a
// successful answer is to change: the slot of a registration or the channel
// type of a global subscription.
struct voduzo_client_request_handle {
    // Nonzero while the request waits for its answer. A freed handle keeps its other fields, so
    // this alone tells a live entry from a stale one.
    uint32_t active;
    // Copied from the message as written, together with the opcode: an answer must repeat both to
    // count as the answer to this request.
    uint16_t seqnum;
    uint16_t opcode;
    voduzo_client_response_cb callback;
    uint16_t channel_type;
    uint16_t direction;
    // Set for a global subscription, so that the answer to a subscription for one device does not
    // touch subscribed_global.
    bool global;
};

namespace {

constexpr size_t kChannelTypes = VODUZO_CHANNEL_TYPE_COUNT;
constexpr size_t kDirections = 2;
// An array passed to handle_subscriptions as changed must have this length, since that function
// checks its count against nothing else.
constexpr uint16_t kChangedReportMax = 16;

// A slot of the message callbacks: at most one of the two forms is set.
// registered says whether the service has confirmed a Register for it;
// pending is the Register or Deregister on its way, if any.
struct message_slot {
    voduzo_client_monitoring_messages_cb monitoring;
    voduzo_client_control_messages_cb control;
    bool registered;
    // May outlive its request, as the handle can be freed and taken by another one. Read it only
    // through pending_for, which checks that it still holds this slot's request.
    voduzo_client_request_handle* pending;
};

// The Named Channel Message being delivered, so that a callback can ask for
// its sender's name.
struct named_delivery {
    bool active;
    zerva_instance_id source;
    char name[VODUZO_IPC_NAME_SIZE];
};

// A request completed by a teardown: collected first, called after the
// client is consistent again, so that a callback may connect at once.
struct completion {
    voduzo_client_request_id id;
    voduzo_client_response_cb callback;
};

}  // namespace

struct voduzo_client {
    hal_env* env;
    // DISCONNECTED at first, CONNECTING once connect has opened the socket, CONNECTED when a good
    // Connect answer has been read. A teardown brings it back to DISCONNECTED.
    voduzo_client_state_t state;
    char name[VODUZO_CLIENT_NAME_SIZE];
    uint16_t ipc_version;
    // Zeroed when the caller gave none; connect then looks up the default host and port and keeps
    // the result for later connects.
    hal_sockaddr server;
    hal_socket socket;
    uint16_t flags;
    char zerva_device_name[VODUZO_IPC_NAME_SIZE];
    char dns_domain_name[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE];
    zerva_instance_id instance_id;
    // The metering channel holds a pointer to this member, so it has to be updated in place and
    // must not move while the client lives.
    voduzo_networks networks;
    // Shared by all messages to the service, Disconnect included; metering messages are numbered
    // by their channel instead.
    uint16_t next_seqnum;
    void* context;
    named_delivery named;
    // The length of handles once that is allocated, and fixed from then on.
    uint32_t request_limit;
    // Equals the number of active entries in handles; collect_pending sizes its list by it.
    uint32_t requests_pending;
    // Where the search for a free handle starts. It moves past each slot taken, so the slot used
    // most recently is the last to be tried again.
    uint32_t next_handle;
    voduzo_client_request_handle* pending_connect;
    voduzo_client_request_handle* handles;
    // Open from the creation of the client to its deletion, across disconnects; only its place on
    // the event loop follows the connection.
    voduzo_channel* metering;
    // The metering socket is read on its own readiness (with an event loop,
    // while connected) rather than only after IPC datagrams.
    bool metering_on_loop;
    uint32_t tx_metering_enabled;
    // The subscribers the metering channel sends to. Filled only while tx_metering_enabled is
    // nonzero, and emptied when metering is turned off.
    voduzo_client_subscriptions* tx;
    uint32_t subscribed_global[kChannelTypes];
    // The latest global Subscribe or Unsubscribe sent for each channel type. Like a slot's pending
    // it may be stale and is judged by pending_for.
    voduzo_client_request_handle* global_pending[kChannelTypes];
    // The devices this client receives from, keyed by channel type and device name; a teardown
    // empties it.
    voduzo_client_subscriptions* rx;
    voduzo_client_changed_callback networks_changed;
    voduzo_client_changed_callback zerva_device_name_changed;
    voduzo_client_changed_callback dns_domain_name_changed;
    voduzo_client_subscriptions_changed_callback subscriptions_changed;
    // Indexed by channel type, then direction. Received control messages have one slot for both
    // registration calls, so a monitoring callback registered for them replaces a control callback
    // and the other way round.
    message_slot slots[kChannelTypes][kDirections];
    // Holds the one datagram being processed, whether it was received from the socket or copied in
    // by voduzo_client_handle_datagram; the next one overwrites it.
    alignas(8) uint8_t buffer[VODUZO_IPC_MESSAGE_MAX];
};

namespace {

hal_logger* cclog(const voduzo_client* client)
{
    return client->env != nullptr ? client->env->log : nullptr;
}

hal_event_loop* loop_of(const voduzo_client* client)
{
    return client->env != nullptr ? client->env->events : nullptr;
}

const char* error_text(hal_error error, char* buffer)
{
    return hal_error_message(error, buffer);
}

bool valid_slot(uint16_t channel_type, uint16_t direction)
{
    return channel_type < kChannelTypes && direction < kDirections;
}

// The counter wraps with its 16 bits: after 65535 comes 0.
uint16_t take_seqnum(voduzo_client* client)
{
    return client->next_seqnum++;
}

// ---- request handles ----

voduzo_client_request_handle* cc_new_handle(voduzo_client* client)
{
    // No handle before the first connect has allocated the table, nor once the limit is reached;
    // the caller turns that into NOBUFS.
    if (client->handles == nullptr || client->requests_pending >= client->request_limit)
        return nullptr;
    voduzo_client_request_handle* handle = nullptr;
    for (uint32_t k = 0; k < client->request_limit && handle == nullptr; ++k) {
        // Round robin from next_handle. With a limit of 4, next_handle 2 and slot 2 busy, k = 0
        // tries slot 2, k = 1 takes slot 3, and next_handle becomes (3 + 1) % 4 = 0.
        const uint32_t slot = (client->next_handle + k) % client->request_limit;
        if (!client->handles[slot].active) {
            handle = &client->handles[slot];
            // Clears what the slot's last request left behind, so that channel_type, direction and
            // global start at 0 and a caller sets only those it needs.
            memset(handle, 0, sizeof(*handle));
            handle->active = 1;
            client->next_handle = (slot + 1) % client->request_limit;
            ++client->requests_pending;
        }
    }
    return handle;
}

void cc_free_handle(voduzo_client* client, voduzo_client_request_handle* handle)
{
    // The check keeps the count right when a handle is freed a second time: an inactive one does
    // not lower it again.
    if (handle != nullptr && handle->active) {
        handle->active = 0;
        --client->requests_pending;
    }
    // Keeps pending_connect from pointing at a slot that a later request may take.
    if (client->pending_connect == handle)
        client->pending_connect = nullptr;
}

bool cc_handle_active(const voduzo_client_request_handle* handle)
{
    return handle != nullptr && handle->active != 0;
}

// An id is simply the handle's address, opaque to the caller; cc_handle_from_id is the way back.
voduzo_client_request_id cc_handle_id(voduzo_client_request_handle* handle)
{
    return handle;
}

// Only an address that names one of the table's entries is taken as a handle.
voduzo_client_request_handle* cc_handle_from_id(voduzo_client* client, voduzo_client_request_id id)
{
    if (client->handles == nullptr || id == nullptr)
        return nullptr;
    // Compared as integers, because a caller may pass any pointer and comparing pointers into
    // different objects gives no dependable result.
    const uintptr_t first = reinterpret_cast<uintptr_t>(client->handles);
    const uintptr_t at = reinterpret_cast<uintptr_t>(id);
    const uintptr_t span = sizeof(voduzo_client_request_handle) * client->request_limit;
    // The id has to lie within the table and at the start of an entry. Were an entry 24 bytes
    // long, an id 48 bytes in would give entry 2, while one 50 bytes in would leave 50 % 24 = 2
    // and be refused.
    if (at < first || at - first >= span || (at - first) % sizeof(voduzo_client_request_handle) != 0)
        return nullptr;
    return &client->handles[(at - first) / sizeof(voduzo_client_request_handle)];
}

voduzo_client_request_handle* cc_handle_for_seqnum(voduzo_client* client, uint16_t seqnum)
{
    voduzo_client_request_handle* found = nullptr;
    for (uint32_t i = 0; client->handles != nullptr && i < client->request_limit && found == nullptr; ++i) {
        // Only active entries count: a freed handle keeps its old number, and a late answer to a
        // cancelled request must not complete it.
        if (client->handles[i].active && client->handles[i].seqnum == seqnum)
            found = &client->handles[i];
    }
    return found;
}

// A request still on its way for a slot or a global subscription: a handle
// that is active and still holds that request (it may have been cancelled
// and reused since).
bool pending_for(const voduzo_client_request_handle* handle, uint16_t first_opcode, uint16_t second_opcode,
                 uint16_t channel_type, uint16_t direction, bool global)
{
    return cc_handle_active(handle) && (handle->opcode == first_opcode || handle->opcode == second_opcode) &&
           handle->channel_type == channel_type && handle->direction == direction && handle->global == global;
}

// What the service will hold once every request sent has been answered with
// success: the basis for deciding whether a new request is needed.
bool slot_registered_eventually(const voduzo_client* client, uint16_t channel_type, uint16_t direction)
{
    const message_slot& slot = client->slots[channel_type][direction];
    // A request on its way overrules registered. Once a Register has been sent the result is true
    // although registered is still false. If the answer is an error, the freed handle no longer
    // passes pending_for and registered, still false, decides again.
    if (pending_for(slot.pending, VODUZO_IPC_OPCODE_REGISTER, VODUZO_IPC_OPCODE_DEREGISTER, channel_type, direction,
                    false))
        return slot.pending->opcode == VODUZO_IPC_OPCODE_REGISTER;
    return slot.registered;
}

bool subscribed_global_eventually(const voduzo_client* client, uint16_t channel_type)
{
    const voduzo_client_request_handle* pending = client->global_pending[channel_type];
    if (pending_for(pending, VODUZO_IPC_OPCODE_SUBSCRIBE, VODUZO_IPC_OPCODE_UNSUBSCRIBE, channel_type, 0, true))
        return pending->opcode == VODUZO_IPC_OPCODE_SUBSCRIBE;
    return client->subscribed_global[channel_type] != 0;
}

void cc_fire_callback(voduzo_client* client, voduzo_client_request_handle* handle, hal_error error)
{
    // What the call needs is copied out and the handle freed first, so the callback can send
    // another request even when the limit had been reached. That request may take this very slot,
    // so the handle must not be read after the call.
    const voduzo_client_response_cb callback = handle->callback;
    const voduzo_client_request_id id = cc_handle_id(handle);
    cc_free_handle(client, handle);
    if (callback != nullptr)
        callback(client, id, error);
}

hal_error cc_send_message(voduzo_client* client, const uint8_t* msg)
{
    // The length is the message's own size field, so the writer must have filled it in before the
    // message gets here.
    size_t length = voduzo_ipc_get_size(msg);
    return hal_socket_send(client->socket, msg, &length);
}

hal_error cc_send_message_with_handler(voduzo_client* client, const uint8_t* msg, voduzo_client_response_cb cb,
                                       voduzo_client_request_id* id, voduzo_client_request_handle** out)
{
    // Taken before sending, so that a request whose answer could not be matched is not sent at
    // all. When no handle is free, id and out are left as they were.
    voduzo_client_request_handle* handle = cc_new_handle(client);
    if (handle == nullptr)
        return HAL_ERROR_NOBUFS;
    handle->seqnum = voduzo_ipc_get_seqnum(msg);
    handle->opcode = voduzo_ipc_get_opcode(msg);
    handle->callback = cb;
    hal_error result = cc_send_message(client, msg);
    // No answer will come for a message that was not sent, so the handle goes back at once. The
    // callback is not called; the caller learns of the failure from the return value.
    if (result != HAL_ERROR_SUCCESS) {
        cc_free_handle(client, handle);
        handle = nullptr;
    } else if (id != nullptr) {
        *id = cc_handle_id(handle);
    }
    if (out != nullptr)
        *out = handle;
    return result;
}

// The common frame of the requests: the state check, the send with a new
// handle and the log lines around them.
struct request_frame {
    voduzo_client* client;
    const char* function;
    hal_loglevel level;
    hal_loglevel error_level;
};

// The function name is passed in so that shared helpers log under the name of the public call. The
// frame only remembers how to log the end: the caller hands it to finish_request, which returns
// the result unchanged.
request_frame start_request(voduzo_client* client, const char* function, hal_loglevel level = HAL_LOGLEVEL_DEBUG,
                            hal_loglevel error_level = HAL_LOGLEVEL_DEBUG)
{
    hal_log(cclog(client), level, "%s: starting", function);
    return request_frame{client, function, level, error_level};
}

hal_error finish_request(const request_frame& frame, hal_error result)
{
    if (result == HAL_ERROR_SUCCESS) {
        hal_log(cclog(frame.client), frame.level, "%s: finished", frame.function);
    } else {
        char text[HAL_ERROR_MESSAGE_SIZE];
        hal_log(cclog(frame.client), frame.error_level, "%s: error sending message: %s", frame.function,
                error_text(result, text));
    }
    return result;
}

hal_error check_can_send(const voduzo_client* client)
{
    // CONNECTING passes as well, so requests may follow the Connect before its answer has come.
    return client->state == VODUZO_CLIENT_DISCONNECTED || client->socket == HAL_SOCKET_NONE ? HAL_ERROR_NOTCONN
                                                                                            : HAL_ERROR_SUCCESS;
}

hal_error send_request(voduzo_client* client, const uint8_t* msg, voduzo_client_response_cb cb,
                       voduzo_client_request_id* id, voduzo_client_request_handle** out = nullptr)
{
    // The message is already written when the state is checked, so a request refused with NOTCONN
    // has still used up a sequence number.
    hal_error result = check_can_send(client);
    if (result == HAL_ERROR_SUCCESS)
        result = cc_send_message_with_handler(client, msg, cb, id, out);
    return result;
}

// ---- teardown ----

void clear_connection_state(voduzo_client* client)
{
    // Drops the message callbacks together with the registered and pending marks, so messages have
    // to be registered again after a new connect.
    memset(client->slots, 0, sizeof(client->slots));
    memset(client->zerva_device_name, 0, sizeof(client->zerva_device_name));
    memset(&client->networks, 0, sizeof(client->networks));
    memset(&client->instance_id, 0, sizeof(client->instance_id));
    // Entries that lookups or change callbacks handed out earlier no longer describe a
    // subscription after this.
    voduzo_client_subscriptions_clear(client->rx);
}

void remove_from_loop(voduzo_client* client)
{
    // The loop knows a socket by its descriptor, so this has to run before hal_socket_close. The
    // metering socket is taken off only if it was put on.
    hal_event_loop* loop = loop_of(client);
    if (loop != nullptr && client->socket != HAL_SOCKET_NONE)
        hal_event_loop_socket_remove(loop, client->socket, HAL_SOCKET_EVENT_READ);
    if (loop != nullptr && client->metering_on_loop)
        hal_event_loop_socket_remove(loop, voduzo_channel_get_socket(client->metering), HAL_SOCKET_EVENT_READ);
    // From here on voduzo_client_process reads the metering socket itself.
    client->metering_on_loop = false;
}

// Frees every pending handle and hands back what their callbacks need; the
// caller calls them once the client is consistent.
completion* collect_pending(voduzo_client* client, uint32_t* count)
{
    *count = 0;
    if (client->handles == nullptr || client->requests_pending == 0)
        return nullptr;
    completion* pending = static_cast<completion*>(calloc(client->requests_pending, sizeof(completion)));
    // Fixed before the loop, because each cc_free_handle in it lowers requests_pending. With three
    // requests pending the count falls to 0 while capacity stays 3.
    const uint32_t capacity = pending != nullptr ? client->requests_pending : 0;
    for (uint32_t i = 0; i < client->request_limit; ++i) {
        voduzo_client_request_handle* handle = &client->handles[i];
        if (!handle->active)
            continue;
        // Without memory for the list the handles are still freed, so that
        // the link cannot run out of them; only their callbacks are lost.
        if (*count < capacity)
            pending[(*count)++] = completion{cc_handle_id(handle), handle->callback};
        cc_free_handle(client, handle);
    }
    return pending;
}

// The common teardown. A request left pending would hold its handle for good
// (callers that send without a callback cannot cancel), so every one is
// completed: the remembered Connect with the teardown's error, the others with
// that error or, for an orderly disconnect, 22 CONNABORTED.
void voduzo_client_disconnect_helper(voduzo_client* client, bool send_disconnect, hal_error error)
{
    // For a client that is already disconnected nothing is sent and the loop is left alone, but
    // the clearing below still takes place.
    if (client->state != VODUZO_CLIENT_DISCONNECTED) {
        memset(&client->networks, 0, sizeof(client->networks));
        remove_from_loop(client);
        if (send_disconnect && client->socket != HAL_SOCKET_NONE) {
            uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
            // Sent without a handle, since nobody waits for an answer, and its result is ignored
            // because the socket is closed either way.
            voduzo_ipc_write_disconnect(msg, client->ipc_version, take_seqnum(client));
            cc_send_message(client, msg);
        }
    }
    if (client->socket != HAL_SOCKET_NONE)
        hal_socket_close(&client->socket);
    client->state = VODUZO_CLIENT_DISCONNECTED;
    clear_connection_state(client);

    // Taken out ahead of the others because it gets the teardown's error unchanged.
    voduzo_client_request_handle* connect = client->pending_connect;
    completion connect_completion = {nullptr, nullptr};
    if (cc_handle_active(connect)) {
        connect_completion = completion{cc_handle_id(connect), connect->callback};
        cc_free_handle(client, connect);
    }
    client->pending_connect = nullptr;
    uint32_t count = 0;
    // Collected before the Connect callback runs: a request which that callback sends is new and
    // must not be completed by this teardown.
    completion* others = collect_pending(client, &count);

    if (connect_completion.callback != nullptr)
        connect_completion.callback(client, connect_completion.id, error);
    // A refused connection passes its own error on to all of them. An orderly disconnect comes
    // with 0, which would report success for requests that were cut short, so they get
    // CONNABORTED.
    const hal_error others_error = error != HAL_ERROR_SUCCESS ? error : HAL_ERROR_CONNABORTED;
    for (uint32_t i = 0; i < count; ++i) {
        if (others[i].callback != nullptr)
            others[i].callback(client, others[i].id, others_error);
    }
    free(others);
}

// ---- received subscription records ----

// What this device sends to, known only while tx metering is on.
hal_error apply_tx_records(voduzo_client* client, const uint8_t* msg, uint16_t count)
{
    // With metering off the size is 0, so no record is stored and the table stays as it is.
    const uint16_t size = client->tx_metering_enabled ? voduzo_client_subscriptions_size(client->tx) : 0;
    // The records are taken as the whole list, not as changes: record i goes into slot i. If five
    // subscribers were known and three records come, the old entries in slots 3 and 4 must not
    // survive. Records beyond the table's size are dropped.
    if (client->tx_metering_enabled)
        voduzo_client_subscriptions_clear(client->tx);
    for (uint16_t i = 0; i < count && i < size; ++i) {
        voduzo_client_subscription* entry = voduzo_client_subscriptions_subscription_at_index(client->tx, i);
        if (voduzo_ipc_read_subscription_change(msg, i, entry) == HAL_ERROR_SUCCESS)
            voduzo_client_subscription_update_sockaddrs(entry);
    }
    return HAL_ERROR_SUCCESS;
}

hal_error apply_rx_record(voduzo_client* client, const voduzo_client_subscription* record, bool* changed,
                          voduzo_client_subscription** entry_out)
{
    voduzo_client_rx_subscription_id id;
    // Channel type and device name with port 0 form the key; the same one serves the lookup and,
    // if that finds nothing, the new entry.
    voduzo_client_rx_subscription_id_initialise(&id, voduzo_client_subscription_get_channel_type(record),
                                                voduzo_client_subscription_get_device_name(record), 0);
    const uint16_t status = voduzo_client_subscription_get_rxstatus(record);
    voduzo_client_subscription* entry = voduzo_client_subscriptions_get_rx_subscription(client->rx, &id);
    hal_error result = HAL_ERROR_SUCCESS;
    *changed = false;
    // A new entry counts as changed as a whole. An existing one counts only if a setter reports
    // that its status, instance id or addresses differ, so an event that repeats what is known
    // leads to no report.
    if (entry == nullptr) {
        result = voduzo_client_subscriptions_add_rx_subscription(client->rx, &id, status, &entry);
        *changed = result == HAL_ERROR_SUCCESS;
    } else {
        *changed = voduzo_client_subscription_set_status(entry, status) != 0;
    }
    if (result == HAL_ERROR_SUCCESS) {
        // Two separate tests, as both values have to be stored: joining the calls with || would
        // skip the addresses whenever the instance id had changed.
        if (voduzo_client_subscription_set_instance_id(entry, voduzo_client_subscription_get_instance_id(record)))
            *changed = true;
        if (voduzo_client_subscription_set_addresses(entry, voduzo_client_subscription_get_addresses(record)))
            *changed = true;
    }
    *entry_out = entry;
    return result;
}

// Applies the records of a Subscribe response or Subscriptions Changed event;
// the rx entries that changed are listed (each once, at most 16).
hal_error handle_subscriptions(voduzo_client* client, const uint8_t* msg, voduzo_client_subscription** changed,
                               uint16_t* changed_count)
{
    *changed_count = 0;
    uint16_t direction = 0;
    uint16_t count = 0;
    hal_error result = voduzo_ipc_read_subscription_changes(msg, &direction, &count);
    if (result == HAL_ERROR_SUCCESS && direction == VODUZO_CHANNEL_DIRECTION_TX) {
        result = apply_tx_records(client, msg, count);
    } else if (result == HAL_ERROR_SUCCESS && direction == VODUZO_CHANNEL_DIRECTION_RX) {
        if (client->rx == nullptr)
            result = HAL_ERROR_INVALIDSTATE;
        // Stops at the first record that fails. The earlier ones stay applied and listed, and they
        // are still reported, since the callers go by the count and not by the result.
        for (uint16_t i = 0; i < count && result == HAL_ERROR_SUCCESS; ++i) {
            voduzo_client_subscription record;
            bool entry_changed = false;
            voduzo_client_subscription* entry = nullptr;
            result = voduzo_ipc_read_subscription_change(msg, i, &record);
            if (result == HAL_ERROR_SUCCESS)
                result = apply_rx_record(client, &record, &entry_changed, &entry);
            // Two records of one message may lead to the same entry, so the list is searched
            // first. If 20 different entries change, all 20 are updated in the table, but only the
            // first 16 are listed.
            bool listed = false;
            for (uint16_t k = 0; k < *changed_count; ++k)
                listed = listed || changed[k] == entry;
            if (result == HAL_ERROR_SUCCESS && entry_changed && !listed && *changed_count < kChangedReportMax)
                changed[(*changed_count)++] = entry;
        }
    }
    return result;
}

void report_subscriptions(voduzo_client* client, voduzo_client_subscription** changed, uint16_t count)
{
    // An empty list makes no call, so the listener never has to deal with a count of 0.
    if (count > 0 && client->subscriptions_changed != nullptr)
        client->subscriptions_changed(client, count, changed);
}

// ---- received datagrams ----

void deliver_monitoring(voduzo_client* client, const message_slot& slot, uint16_t channel_type, uint16_t direction,
                        const voduzo_message_head* head)
{
    const uint8_t* body = voduzo_message_head_get_body(head);
    // The control form gets neither channel type nor direction, so it serves here only when no
    // monitoring callback is set; deliver_control asks in the opposite order.
    if (slot.monitoring != nullptr)
        slot.monitoring(client, channel_type, direction, head, body);
    else if (slot.control != nullptr)
        slot.control(client, head, body);
}

void deliver_control(voduzo_client* client, const message_slot& slot, uint16_t channel_type, uint16_t direction,
                     const voduzo_message_head* head)
{
    const uint8_t* body = voduzo_message_head_get_body(head);
    if (slot.control != nullptr)
        slot.control(client, head, body);
    else if (slot.monitoring != nullptr)
        slot.monitoring(client, channel_type, direction, head, body);
}

void handle_channel_message(voduzo_client* client, const uint8_t* msg)
{
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    const voduzo_message_head* head = nullptr;
    // A type or direction beyond the table is dropped here, before it can index slots. Neither
    // case is logged.
    if (voduzo_ipc_read_channel_message(msg, &channel_type, &direction, &head) != HAL_ERROR_SUCCESS ||
        !valid_slot(channel_type, direction))
        return;
    // A copy, since the callback may register another callback or disconnect, and both change the
    // entry in slots.
    const message_slot slot = client->slots[channel_type][direction];
    if (channel_type == VODUZO_CHANNEL_TYPE_CONTROL)
        deliver_control(client, slot, channel_type, direction, head);
    else
        deliver_monitoring(client, slot, channel_type, direction, head);
}

void handle_named_channel_message(voduzo_client* client, const uint8_t* msg)
{
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    char source[VODUZO_IPC_NAME_SIZE];
    const voduzo_message_head* head = nullptr;
    if (voduzo_ipc_read_named_channel_message(msg, &channel_type, &direction, source, &head) != HAL_ERROR_SUCCESS ||
        !valid_slot(channel_type, direction))
        return;
    // Saved and put back so that deliveries may nest: a callback that processes another named
    // message still finds its own sender's name afterwards. Outside a delivery active is false.
    const named_delivery outer = client->named;
    client->named.active = true;
    // The lookup goes by the instance id in the message head, so id and name have to come from the
    // same message. This lets voduzo_client_device_name_for_instance_id name a sender that is not
    // in the rx table.
    voduzo_message_head_get_instance_id(head, &client->named.source);
    memcpy(client->named.name, source, sizeof(source));
    // Control messages that carry a name take this path too, so the monitoring form comes first
    // for them as well.
    deliver_monitoring(client, client->slots[channel_type][direction], channel_type, direction, head);
    client->named = outer;
}

void voduzo_client_handle_event_message(voduzo_client* client, const uint8_t* msg)
{
    // For the networks and the two names, the cached value is replaced before the callback runs,
    // so the callback finds the new one. An event that repeats the known value, or cannot be read,
    // changes nothing and calls nobody.
    switch (voduzo_ipc_get_opcode(msg)) {
        case VODUZO_IPC_OPCODE_NETWORKS_CHANGED: {
            voduzo_networks networks;
            if (voduzo_ipc_read_networks_changed(msg, &networks) == HAL_ERROR_SUCCESS &&
                memcmp(&networks, &client->networks, sizeof(networks)) != 0) {
                memcpy(&client->networks, &networks, sizeof(networks));
                if (client->networks_changed != nullptr)
                    client->networks_changed(client);
            }
            break;
        }
        case VODUZO_IPC_OPCODE_ZERVA_DEVICE_NAME_CHANGED: {
            char name[VODUZO_IPC_NAME_SIZE];
            if (voduzo_ipc_read_zerva_device_name_changed(msg, name) == HAL_ERROR_SUCCESS &&
                strncmp(name, client->zerva_device_name, sizeof(name)) != 0) {
                memcpy(client->zerva_device_name, name, sizeof(name));
                if (client->zerva_device_name_changed != nullptr)
                    client->zerva_device_name_changed(client);
            }
            break;
        }
        case VODUZO_IPC_OPCODE_DNS_DOMAIN_NAME_CHANGED: {
            char domain[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE];
            if (voduzo_ipc_read_dns_domain_name_changed(msg, domain) == HAL_ERROR_SUCCESS &&
                strncmp(domain, client->dns_domain_name, sizeof(domain)) != 0) {
                memcpy(client->dns_domain_name, domain, sizeof(domain));
                if (client->dns_domain_name_changed != nullptr)
                    client->dns_domain_name_changed(client);
            }
            break;
        }
        case VODUZO_IPC_OPCODE_SUBSCRIPTIONS_CHANGED: {
            // Left unset on purpose of the count: only the first count entries are ever written,
            // and count stays 0 when the message cannot be read.
            voduzo_client_subscription* changed[kChangedReportMax];
            uint16_t count = 0;
            handle_subscriptions(client, msg, changed, &count);
            report_subscriptions(client, changed, count);
            break;
        }
        case VODUZO_IPC_OPCODE_CHANNEL_MESSAGE:
            handle_channel_message(client, msg);
            break;
        case VODUZO_IPC_OPCODE_NAMED_CHANNEL_MESSAGE:
            handle_named_channel_message(client, msg);
            break;
        // An event of another kind is passed over without an error or a log line.
        default:
            break;
    }
}

hal_error read_connect_response(voduzo_client* client, const uint8_t* msg)
{
    // Read into locals first, so an answer that cannot be read leaves the client's values as they
    // were.
    uint16_t flags = 0;
    char device_name[VODUZO_IPC_NAME_SIZE];
    char dns_domain_name[VODUZO_IPC_DNS_DOMAIN_NAME_SIZE];
    zerva_instance_id id;
    voduzo_networks networks;
    hal_error result = voduzo_ipc_read_connect_response(msg, &flags, device_name, dns_domain_name, &id, &networks);
    if (result == HAL_ERROR_SUCCESS) {
        client->flags = flags;
        memcpy(client->zerva_device_name, device_name, sizeof(device_name));
        memcpy(client->dns_domain_name, dns_domain_name, sizeof(dns_domain_name));
        client->instance_id = id;
        memcpy(&client->networks, &networks, sizeof(networks));
        // Opens the getters that ask for CONNECTED, so it comes after the values they return.
        client->state = VODUZO_CLIENT_CONNECTED;
        hal_log(cclog(client), HAL_LOGLEVEL_DEBUG, "%s: connected, flags=0x%04x\n", __func__,
                static_cast<unsigned>(flags));
    }
    return result;
}

// What a successful answer changes besides completing the request.
void apply_response(voduzo_client* client, voduzo_client_request_handle* handle, const uint8_t* msg,
                    voduzo_client_subscription** changed, uint16_t* changed_count)
{
    // Runs while the handle is still active, because it needs the handle's channel type and
    // direction, and before the callback, which then sees the new state. An answer with an error
    // status does not get here, so registered and subscribed_global keep the last confirmed value.
    switch (handle->opcode) {
        case VODUZO_IPC_OPCODE_SET_ZERVA_DEVICE_NAME:
            // The name stored is the one in the answer, not the one that was asked for.
            voduzo_ipc_read_zerva_device_name_changed(msg, client->zerva_device_name);
            break;
        case VODUZO_IPC_OPCODE_ENABLE_TX_METERING:
            client->tx_metering_enabled = 1;
            break;
        case VODUZO_IPC_OPCODE_REGISTER:
            client->slots[handle->channel_type][handle->direction].registered = true;
            break;
        case VODUZO_IPC_OPCODE_DEREGISTER:
            client->slots[handle->channel_type][handle->direction].registered = false;
            break;
        case VODUZO_IPC_OPCODE_SUBSCRIBE:
            if (handle->global)
                client->subscribed_global[handle->channel_type] = 1;
            // An answer longer than the bare head carries subscription records, which are applied
            // just like those of an event.
            if (voduzo_ipc_get_size(msg) > VODUZO_IPC_HEAD_SIZE)
                handle_subscriptions(client, msg, changed, changed_count);
            break;
        case VODUZO_IPC_OPCODE_UNSUBSCRIBE:
            if (handle->global)
                client->subscribed_global[handle->channel_type] = 0;
            break;
        default:
            break;
    }
}

hal_error handle_response(voduzo_client* client, const uint8_t* msg)
{
    const uint16_t seqnum = voduzo_ipc_get_seqnum(msg);
    const uint16_t opcode = voduzo_ipc_get_opcode(msg);
    const uint16_t status = voduzo_ipc_get_status(msg);
    hal_error result = HAL_ERROR_SUCCESS;
    voduzo_client_request_handle* handle = cc_handle_for_seqnum(client, seqnum);
    // The late answer to a cancelled request ends up here too. It is logged and does not count as
    // an error.
    if (handle == nullptr) {
        HAL_LOG_LIMITED(cclog(client), HAL_LOGLEVEL_INFO, "%s: Unhandled response seqnum=0x%04x opcode=0x%04x",
                        __func__, static_cast<unsigned>(seqnum), static_cast<unsigned>(opcode));
    } else if (handle->opcode != opcode) {
        HAL_LOG_LIMITED(cclog(client), HAL_LOGLEVEL_ERROR,
                        "%s: Response seqnum=0x%04x has opcode 0x%04x, expected 0x%04x", __func__,
                        static_cast<unsigned>(seqnum), static_cast<unsigned>(opcode),
                        static_cast<unsigned>(handle->opcode));
        // The request is completed with an error rather than left waiting, since the answer with
        // its number has now been used up.
        result = HAL_ERROR_INVALIDDATA;
        cc_fire_callback(client, handle, result);
    } else {
        // What the callback gets unless reading a Connect answer gives another result; an error
        // status reaches the requester this way.
        hal_error answer = voduzo_ipc_status_to_error(status);
        voduzo_client_subscription* changed[kChangedReportMax];
        uint16_t changed_count = 0;
        if (opcode == VODUZO_IPC_OPCODE_CONNECT) {
            if (client->pending_connect == handle)
                client->pending_connect = nullptr;
            // The content can still fail to be read: the callback then gets the read error
            // although the status said success.
            if (status == VODUZO_IPC_STATUS_RESPONSE)
                answer = read_connect_response(client, msg);
        } else if (status == VODUZO_IPC_STATUS_RESPONSE) {
            apply_response(client, handle, msg, changed, &changed_count);
        }
        // The requester hears first, then the listener for changed subscriptions. This also frees
        // the handle, which must not be used below.
        cc_fire_callback(client, handle, answer);
        report_subscriptions(client, changed, changed_count);
    }
    return result;
}

hal_error process_message(voduzo_client* client, uint32_t length)
{
    const uint8_t* msg = client->buffer;
    const voduzo_ipc_status validation = voduzo_ipc_validate(msg, length);
    // The check yields REQUEST for a message that is in order, whatever its kind; another value is
    // the reason for refusing it. The kind itself is read from the status field afterwards.
    if (validation != VODUZO_IPC_STATUS_REQUEST) {
        const char* text = voduzo_ipc_status_to_string(validation);
        HAL_LOG_LIMITED(cclog(client), HAL_LOGLEVEL_ERROR, "%s: Error validating: %s!", __func__,
                        text != nullptr ? text : "???");
        return HAL_ERROR_INVALIDDATA;
    }
    hal_error result = HAL_ERROR_SUCCESS;
    const uint16_t status = voduzo_ipc_get_status(msg);
    if (status == VODUZO_IPC_STATUS_EVENT) {
        voduzo_client_handle_event_message(client, msg);
    } else if (status == VODUZO_IPC_STATUS_REQUEST) {
        // The service never sends requests; taking one as an answer would
        // report success for whatever request it happened to match.
        HAL_LOG_LIMITED(cclog(client), HAL_LOGLEVEL_ERROR, "%s: Unexpected request seqnum=0x%04x opcode=0x%04x",
                        __func__, static_cast<unsigned>(voduzo_ipc_get_seqnum(msg)),
                        static_cast<unsigned>(voduzo_ipc_get_opcode(msg)));
        result = HAL_ERROR_INVALIDDATA;
    } else {
        result = handle_response(client, msg);
    }
    return result;
}

void cc_handle_socket_event(uint32_t cause, int fd, uint32_t type, void* user)
{
    (void)fd;
    // Takes one IPC datagram per event. voduzo_client_process does its own logging, so its result
    // is not looked at here.
    if (cause == HAL_EVENT_LOOP_CAUSE_RUN && type == HAL_SOCKET_EVENT_READ)
        voduzo_client_process(static_cast<voduzo_client*>(user));
}

// Peers send metering whenever they like, and strangers as fast as they
// like: the socket is served a batch per pass of the loop, however rarely
// the service speaks, and never longer.
void cc_handle_metering_event(uint32_t cause, int fd, uint32_t type, void* user)
{
    voduzo_client* client = static_cast<voduzo_client*>(user);
    // An event that still arrives after the socket was taken off the loop is ignored, and so is
    // one for a descriptor that is no longer the channel's.
    if (cause != HAL_EVENT_LOOP_CAUSE_RUN || type != HAL_SOCKET_EVENT_READ || !client->metering_on_loop ||
        fd != voduzo_channel_get_socket(client->metering))
        return;
    const hal_error result = voduzo_channel_process(client->metering);
    if (result != HAL_ERROR_SUCCESS) {
        char text[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(cclog(client), HAL_LOGLEVEL_ERROR, "%s: Error processing metering channel: %s", __func__,
                        error_text(result, text));
    }
}

// Watched beside the IPC socket. Where the loop refuses it, the metering
// socket is read a batch each time the IPC socket turns readable instead, so
// what a batch leaves waits for the service's next datagram.
void add_metering_to_loop(voduzo_client* client, hal_event_loop* loop)
{
    const hal_socket fd = voduzo_channel_get_socket(client->metering);
    // Without a metering socket there is nothing to watch, and the connect goes on.
    if (fd == HAL_SOCKET_NONE)
        return;
    const hal_error result =
        hal_event_loop_socket_add(loop, fd, HAL_SOCKET_EVENT_READ, cc_handle_metering_event, client);
    if (result == HAL_ERROR_SUCCESS) {
        client->metering_on_loop = true;
    } else {
        char text[HAL_ERROR_MESSAGE_SIZE];
        hal_log(cclog(client), HAL_LOGLEVEL_WARNING, "%s: Could not add metering socket %d to event loop: %s",
                "voduzo_client_connect", fd, error_text(result, text));
    }
}

// The metering channel's callback: messages from this client's own instance
// are what it sent (tx), every other is received (rx).
void voduzo_client_handle_metering_message(voduzo_channel* channel, const voduzo_message_head* head, void* user)
{
    (void)channel;
    voduzo_client* client = static_cast<voduzo_client*>(user);
    zerva_instance_id source;
    voduzo_message_head_get_instance_id(head, &source);
    // instance_id comes with the Connect answer, so the two directions can be told apart only once
    // that has been read.
    const uint16_t direction = voduzo_instance_id_equals(&source, &client->instance_id) ? VODUZO_CHANNEL_DIRECTION_TX
                                                                                        : VODUZO_CHANNEL_DIRECTION_RX;
    const message_slot slot = client->slots[VODUZO_CHANNEL_TYPE_METERING][direction];
    deliver_monitoring(client, slot, VODUZO_CHANNEL_TYPE_METERING, direction, head);
}

hal_error register_messages(voduzo_client* client, voduzo_client_response_cb cb, voduzo_client_request_id* id,
                            uint16_t channel_type, uint16_t direction, voduzo_client_monitoring_messages_cb monitoring,
                            voduzo_client_control_messages_cb control, const char* function)
{
    const request_frame frame = start_request(client, function);
    // Checked before the slot is touched, so a call without a connection leaves the present
    // callback in place.
    hal_error result = check_can_send(client);
    message_slot& slot = client->slots[channel_type][direction];
    const bool wanted = monitoring != nullptr || control != nullptr;
    if (result == HAL_ERROR_SUCCESS) {
        slot.monitoring = monitoring;
        slot.control = control;
        // Sends only when what the service will end up holding would differ. Registering A and
        // then B sends one Register and just swaps the callback. Registering A and then passing
        // NULL before the answer comes does send a Deregister, because the Register on its way
        // counts as done. When nothing is sent, cb is not called and id is set to NULL.
        if (wanted != slot_registered_eventually(client, channel_type, direction)) {
            // Metering arrives on the channel's own socket and not on the IPC socket, so the
            // service is told its port; otherwise the port is 0.
            const uint16_t port =
                wanted && channel_type == VODUZO_CHANNEL_TYPE_METERING ? voduzo_channel_get_port(client->metering) : 0;
            uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
            voduzo_ipc_write_register_messages_request(msg, client->ipc_version, take_seqnum(client), wanted ? 1 : 0,
                                                       channel_type, direction, port);
            voduzo_client_request_handle* handle = nullptr;
            result = cc_send_message_with_handler(client, msg, cb, id, &handle);
            if (handle != nullptr) {
                handle->channel_type = channel_type;
                handle->direction = direction;
                // Replaces the reference to an earlier request for this slot. That one keeps its
                // handle, and its answer is still matched by number and applied.
                slot.pending = handle;
            }
        } else if (id != nullptr) {
            *id = nullptr;
        }
    }
    return finish_request(frame, result);
}

hal_error subscribe_request(voduzo_client* client, voduzo_client_response_cb cb, voduzo_client_request_id* id,
                            uint16_t opcode, uint16_t channel_type, const char* name, uint16_t port, bool global,
                            voduzo_client_request_handle** out)
{
    uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
    voduzo_ipc_write_subscribe_request_helper(msg, client->ipc_version, take_seqnum(client), opcode, channel_type, name,
                                              port);
    voduzo_client_request_handle* handle = nullptr;
    hal_error result = send_request(client, msg, cb, id, &handle);
    // Filling the handle in after the send is early enough, as the answer is only read by a later
    // process call. The direction stays 0, which is what subscribed_global_eventually compares
    // with.
    if (handle != nullptr) {
        handle->channel_type = channel_type;
        handle->global = global;
        if (global)
            client->global_pending[channel_type] = handle;
    }
    if (out != nullptr)
        *out = handle;
    return result;
}

}  // namespace

// ---- creation ----

hal_error voduzo_client_new(hal_env* env, voduzo_client** out, const char* name)
{
    // Mind the order of the arguments: out comes before name here but last in the extended form.
    return voduzo_client_new_extended(env, name, nullptr, VODUZO_IPC_VERSION_DEFAULT, out);
}

hal_error voduzo_client_new_extended(hal_env* env, const char* name, const hal_sockaddr* server, uint16_t ipc_version,
                                     voduzo_client** out)
{
    // An env is required, though its event loop may be missing; the application then reads the
    // sockets itself.
    if (env == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    voduzo_client* client = static_cast<voduzo_client*>(calloc(1, sizeof(voduzo_client)));
    if (client == nullptr)
        return HAL_ERROR_NOMEMORY;
    client->env = env;
    client->state = VODUZO_CLIENT_DISCONNECTED;
    client->socket = HAL_SOCKET_NONE;
    client->request_limit = VODUZO_CLIENT_DEFAULT_REQUEST_LIMIT;
    // Version 0 stands for the default version.
    client->ipc_version = ipc_version != 0 ? ipc_version : VODUZO_IPC_VERSION_DEFAULT;
    voduzo_wire_put_text(reinterpret_cast<uint8_t*>(client->name), sizeof(client->name), name);
    if (server != nullptr)
        client->server = *server;
    // The tables come first, because the metering channel is given both and keeps using them.
    client->rx = voduzo_client_subscriptions_new(VODUZO_CLIENT_SUBSCRIPTIONS_SIZE);
    client->tx = voduzo_client_subscriptions_new(VODUZO_CLIENT_SUBSCRIPTIONS_SIZE);
    // The channel gets the address of client->networks and not a copy, so it follows what the
    // service reports later. It is not created when a table is missing, and the test below then
    // gives NOMEMORY for either failure.
    if (client->rx != nullptr && client->tx != nullptr)
        client->metering = voduzo_channel_new(VODUZO_CHANNEL_TYPE_METERING, env, nullptr, &client->networks);
    if (client->metering == nullptr) {
        result = HAL_ERROR_NOMEMORY;
    } else {
        result = voduzo_channel_initialise_remote(client->metering, client->tx, client->rx);
        if (result == HAL_ERROR_SUCCESS)
            result =
                voduzo_channel_set_message_callback(client->metering, voduzo_client_handle_metering_message, client);
    }
    if (result == HAL_ERROR_SUCCESS) {
        *out = client;
    } else {
        // On failure out is not written, so a caller must go by the result and not by the pointer.
        voduzo_channel_delete(client->metering);
        voduzo_client_subscriptions_delete(client->tx);
        voduzo_client_subscriptions_delete(client->rx);
        free(client);
    }
    return result;
}

hal_error voduzo_client_delete(voduzo_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Comes first, while the client is still whole: it calls the callbacks of unanswered requests
    // with CONNABORTED, takes the sockets off the loop and sends the Disconnect.
    voduzo_client_disconnect(client);
    free(client->handles);
    voduzo_client_subscriptions_delete(client->tx);
    voduzo_client_subscriptions_delete(client->rx);
    voduzo_channel_delete(client->metering);
    free(client);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_client_set_context(voduzo_client* client, void* context)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->context = context;
    return HAL_ERROR_SUCCESS;
}

void* voduzo_client_context(const voduzo_client* client)
{
    return client != nullptr ? client->context : nullptr;
}

uint32_t voduzo_client_set_request_limit(voduzo_client* client, uint32_t limit)
{
    if (client == nullptr)
        return 0;
    // Once the handle table exists its length cannot change, so from the first connect that
    // allocates it a new limit is ignored, as is 0 at any time. The return value tells the caller
    // which limit holds.
    if (client->handles == nullptr && limit != 0)
        client->request_limit = limit;
    return client->request_limit;
}

uint32_t voduzo_client_request_limit(const voduzo_client* client)
{
    return client != nullptr ? client->request_limit : 0;
}

uint32_t voduzo_client_requests_pending(const voduzo_client* client)
{
    return client != nullptr ? client->requests_pending : 0;
}

voduzo_client_state_t voduzo_client_state(const voduzo_client* client)
{
    return client != nullptr ? client->state : VODUZO_CLIENT_DISCONNECTED;
}

hal_socket voduzo_client_get_socket(const voduzo_client* client)
{
    return client != nullptr ? client->socket : HAL_SOCKET_NONE;
}

// ---- connection ----

hal_error voduzo_client_connect(voduzo_client* client, voduzo_client_response_cb response_cb,
                                voduzo_client_request_id* id)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = cclog(client);
    char text[HAL_ERROR_MESSAGE_SIZE];
    hal_error result = HAL_ERROR_SUCCESS;
    // Success of this function means only that the Connect has been sent; the connection stands
    // when response_cb is called with 0. Each step below runs only if those before it succeeded,
    // and a step that fails undoes what was opened.
    if (client->state != VODUZO_CLIENT_DISCONNECTED) {
        hal_log(log, HAL_LOGLEVEL_WARNING, "%s: Invalid state (Already connecting / connected)", __func__);
        result = HAL_ERROR_INVALIDSTATE;
    } else if (client->socket != HAL_SOCKET_NONE) {
        hal_log(log, HAL_LOGLEVEL_WARNING, "%s: Already connected", __func__);
        result = HAL_ERROR_ISCONN;
    } else if (client->handles == nullptr) {
        // Kept for later connects and freed only with the client. calloc leaves each entry
        // inactive.
        client->handles = static_cast<voduzo_client_request_handle*>(
            calloc(client->request_limit, sizeof(voduzo_client_request_handle)));
        if (client->handles == nullptr)
            result = HAL_ERROR_NOMEMORY;
    }
    // Only for a client without a server address: one given at creation or found by an earlier
    // connect is used as it stands.
    if (result == HAL_ERROR_SUCCESS && hal_sockaddr_family(&client->server) == HAL_AF_NONE) {
        result = hal_sockaddr_init_dns_datagram(&client->server, HAL_AF_INET, VODUZO_CLIENT_DEFAULT_HOST,
                                                VODUZO_CLIENT_DEFAULT_PORT);
        if (result != HAL_ERROR_SUCCESS) {
            // Zeroed again, so that the next connect repeats the lookup instead of using whatever
            // a failed one left.
            memset(&client->server, 0, sizeof(client->server));
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Unknown address %s port %s", __func__, VODUZO_CLIENT_DEFAULT_HOST,
                    VODUZO_CLIENT_DEFAULT_PORT);
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = hal_socket_connect_datagram(&client->socket, &client->server);
        if (result != HAL_ERROR_SUCCESS)
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Error initialising socket", __func__);
        else
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: opened voduzo client socket %d\n", __func__, client->socket);
    }
    if (result == HAL_ERROR_SUCCESS) {
        // A blocking receive would stall the whole single-threaded program
        // whenever readiness turns out to be spurious.
        result = hal_socket_set_blocking(client->socket, 0);
        if (result != HAL_ERROR_SUCCESS) {
            hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Could not set voduzo socket %d to non-blocking: %s", __func__,
                    client->socket, error_text(result, text));
            hal_socket_close(&client->socket);
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        hal_event_loop* loop = loop_of(client);
        if (loop != nullptr) {
            result =
                hal_event_loop_socket_add(loop, client->socket, HAL_SOCKET_EVENT_READ, cc_handle_socket_event, client);
            // The IPC socket has to be on the loop, since answers would otherwise go unread, so a
            // refusal ends the connect. The metering socket is added only after that and may be
            // refused.
            if (result != HAL_ERROR_SUCCESS) {
                hal_log(log, HAL_LOGLEVEL_WARNING, "%s: Could not add VodUzo socket %d to event loop: %s (%d)",
                        __func__, client->socket, error_text(result, text), static_cast<int>(result));
                hal_socket_close(&client->socket);
            } else {
                add_metering_to_loop(client, loop);
            }
        } else {
            // The application then gets the descriptors from voduzo_client_get_sockets and calls
            // voduzo_client_process_sockets when one is readable.
            hal_log(log, HAL_LOGLEVEL_NOTICE, "%s: No event loop in env, assuming application is managing sockets",
                    __func__);
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        client->state = VODUZO_CLIENT_CONNECTING;
        uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
        voduzo_ipc_write_connect_request(msg, client->ipc_version, take_seqnum(client), client->name);
        voduzo_client_request_id local_id = nullptr;
        voduzo_client_request_handle* handle = nullptr;
        result = cc_send_message_with_handler(client, msg, response_cb, id != nullptr ? id : &local_id, &handle);
        if (result == HAL_ERROR_SUCCESS) {
            // Marks the one request whose cancelling means a disconnect, and which a teardown
            // completes ahead of the others.
            client->pending_connect = handle;
        } else {
            client->state = VODUZO_CLIENT_DISCONNECTED;
            // Off the loop first, while the descriptors are still valid, then closed. No callback
            // runs, as the caller gets the error from the return value.
            remove_from_loop(client);
            hal_socket_close(&client->socket);
        }
    }
    return result;
}

hal_error voduzo_client_disconnect(voduzo_client* client)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_log(cclog(client), HAL_LOGLEVEL_INFO, "%s: disconnecting", __func__);
    // Freed without a callback: a caller who disconnects while connecting hears nothing more of
    // the Connect. Other unanswered requests are still completed by the helper.
    if (cc_handle_active(client->pending_connect))
        cc_free_handle(client, client->pending_connect);
    client->pending_connect = nullptr;
    voduzo_client_disconnect_helper(client, true, HAL_ERROR_SUCCESS);
    return HAL_ERROR_SUCCESS;
}

void voduzo_client_request_cancel(voduzo_client* client, voduzo_client_request_id id)
{
    if (client == nullptr || id == nullptr)
        return;
    // An id names a slot and not a request. Once its request has been completed, the slot may hold
    // a later one, so a caller has to forget the id when the callback runs.
    voduzo_client_request_handle* handle = cc_handle_from_id(client, id);
    if (!cc_handle_active(handle))
        return;
    // Cancelling the Connect gives up the whole connection. For another request nothing is sent to
    // the service: it may still be carried out, and its answer then finds no handle.
    if (handle == client->pending_connect) {
        cc_free_handle(client, handle);
        voduzo_client_disconnect(client);
    } else {
        cc_free_handle(client, handle);
    }
}

hal_error voduzo_client_process(voduzo_client* client)
{
    return voduzo_client_process_sockets(client, nullptr, nullptr);
}

hal_error voduzo_client_process_sockets(voduzo_client* client, const zerva_sockets* ready, hal_utime* timeout)
{
    (void)ready;
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (timeout != nullptr)
        *timeout = HAL_UTIME_ZERO;
    // A metering socket may be open even now, but it is not read without a connection.
    if (client->socket == HAL_SOCKET_NONE)
        return HAL_ERROR_NOTCONN;
    hal_logger* log = cclog(client);
    char text[HAL_ERROR_MESSAGE_SIZE];
    size_t length = sizeof(client->buffer);
    // Tried whatever ready says: the socket does not block, and TIMEDOUT below means that nothing
    // was waiting, which is no error.
    hal_error result = hal_socket_recv(client->socket, client->buffer, &length);
    bool drain_metering = true;
    if (result == HAL_ERROR_SUCCESS) {
        // A datagram that is malformed or unexpected is logged inside and does not make this call
        // fail.
        process_message(client, static_cast<uint32_t>(length));
    } else if (result == HAL_ERROR_TIMEDOUT) {
        result = HAL_ERROR_SUCCESS;
    } else if (result == HAL_ERROR_INTERRUPTED) {
        // Returned to the caller as it is and not logged; the metering socket is left for the next
        // call.
        drain_metering = false;
    } else if ((result == HAL_ERROR_CONNREFUSED || result == HAL_ERROR_CONNRESET) &&
               client->state == VODUZO_CLIENT_CONNECTING) {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR,
                        "%s: Got a CONNREFUSED while waiting for a connect response, aborting connect\n", __func__);
        // On a connected datagram socket the system reports in this way that nobody listens at the
        // service's port. The Connect callback gets the error, so the call itself returns 0. In
        // the CONNECTED state the same error is only logged and returned, and the connection is
        // kept.
        voduzo_client_disconnect_helper(client, false, result);
        result = HAL_ERROR_SUCCESS;
        drain_metering = false;
    } else {
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error reading socket %d: %s", __func__, client->socket,
                        error_text(result, text));
        drain_metering = false;
    }
    // With no loop, or where the loop refused the metering socket, one batch is read here after
    // each IPC read that went well, including one that found nothing. The return value is then
    // that of the metering read.
    if (drain_metering && !client->metering_on_loop && voduzo_channel_get_socket(client->metering) != HAL_SOCKET_NONE) {
        result = voduzo_channel_process(client->metering);
        if (result != HAL_ERROR_SUCCESS)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: Error processing metering channel: %s", __func__,
                            error_text(result, text));
    }
    return result;
}

hal_error voduzo_client_handle_datagram(voduzo_client* client, const uint8_t* data, size_t length)
{
    if (client == nullptr || (data == nullptr && length > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    // Refused whole rather than cut short. The data has to fit, because processing works on
    // client->buffer and not on the caller's bytes.
    if (length > sizeof(client->buffer))
        return HAL_ERROR_MSGSIZE;
    if (length > 0)
        memcpy(client->buffer, data, length);
    // As with the socket, a datagram that fails the checks is logged and the call still returns 0.
    process_message(client, static_cast<uint32_t>(length));
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_client_get_sockets(voduzo_client* client, zerva_sockets* sockets)
{
    if (client == nullptr || sockets == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (client->socket == HAL_SOCKET_NONE)
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = zerva_sockets_add_read(sockets, client->socket);
    const hal_socket metering = voduzo_channel_get_socket(client->metering);
    // If this second add fails, the IPC socket stays in the caller's set although an error is
    // returned.
    if (result == HAL_ERROR_SUCCESS && metering != HAL_SOCKET_NONE)
        result = zerva_sockets_add_read(sockets, metering);
    return result;
}

// ---- cached values ----

const voduzo_networks* voduzo_client_get_networks(const voduzo_client* client)
{
    // The pointer leads into the client, so later events change what it shows and a disconnect
    // zeroes it. A caller that needs the values for longer has to copy them.
    return client != nullptr && client->state == VODUZO_CLIENT_CONNECTED ? &client->networks : nullptr;
}

const char* voduzo_client_get_zerva_device_name(const voduzo_client* client)
{
    return client != nullptr && client->state == VODUZO_CLIENT_CONNECTED ? client->zerva_device_name : nullptr;
}

const char* voduzo_client_get_dns_domain_name(const voduzo_client* client)
{
    return client != nullptr && client->state == VODUZO_CLIENT_CONNECTED ? client->dns_domain_name : nullptr;
}

const zerva_instance_id* voduzo_client_get_instance_id(const voduzo_client* client)
{
    return client != nullptr && client->state == VODUZO_CLIENT_CONNECTED ? &client->instance_id : nullptr;
}

uint16_t voduzo_client_get_flags(const voduzo_client* client)
{
    // Unlike the getters above, this does not ask for a connection: after a disconnect it still
    // gives the flags of the last Connect answer.
    return client != nullptr ? client->flags : 0;
}

hal_error voduzo_client_set_networks_changed_callback(voduzo_client* client, voduzo_client_changed_callback cb)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // NULL turns the report off. The change callbacks are kept over a disconnect, unlike the
    // message callbacks in slots, and can be set before connecting.
    client->networks_changed = cb;
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_client_set_zerva_device_name_changed_callback(voduzo_client* client, voduzo_client_changed_callback cb)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->zerva_device_name_changed = cb;
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_client_set_dns_domain_name_changed_callback(voduzo_client* client, voduzo_client_changed_callback cb)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->dns_domain_name_changed = cb;
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_client_set_subscriptions_changed_callback(voduzo_client* client,
                                                           voduzo_client_subscriptions_changed_callback cb)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    client->subscriptions_changed = cb;
    return HAL_ERROR_SUCCESS;
}

// ---- requests ----

hal_error voduzo_client_send_noop(voduzo_client* client, voduzo_client_response_cb cb, voduzo_client_request_id* id)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Progress is logged as VERBOSE and failure as ERROR, where the other requests use DEBUG for
    // both.
    const request_frame frame = start_request(client, __func__, HAL_LOGLEVEL_VERBOSE, HAL_LOGLEVEL_ERROR);
    uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
    voduzo_ipc_init_request(msg, client->ipc_version, take_seqnum(client), VODUZO_IPC_OPCODE_NULL);
    return finish_request(frame, send_request(client, msg, cb, id));
}

hal_error voduzo_client_set_zerva_device_name(voduzo_client* client, voduzo_client_response_cb cb,
                                              voduzo_client_request_id* id, const char* name)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const request_frame frame = start_request(client, __func__);
    uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
    // The cached name does not change here; it follows when the answer or a name event arrives.
    voduzo_ipc_write_set_zerva_device_name_request(msg, client->ipc_version, take_seqnum(client), name);
    return finish_request(frame, send_request(client, msg, cb, id));
}

hal_error voduzo_client_set_remote_control_allowed(voduzo_client* client, voduzo_client_response_cb cb,
                                                   voduzo_client_request_id* id, uint32_t allowed)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const request_frame frame = start_request(client, __func__);
    uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
    // Any nonzero value goes out as 1.
    voduzo_ipc_write_set_remote_control_allowed(msg, client->ipc_version, take_seqnum(client), allowed != 0 ? 1 : 0);
    return finish_request(frame, send_request(client, msg, cb, id));
}

hal_error voduzo_client_register_control_messages(voduzo_client* client, voduzo_client_response_cb cb,
                                                  voduzo_client_request_id* id,
                                                  voduzo_client_control_messages_cb messages_cb)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return register_messages(client, cb, id, VODUZO_CHANNEL_TYPE_CONTROL, VODUZO_CHANNEL_DIRECTION_RX, nullptr,
                             messages_cb, __func__);
}

hal_error voduzo_client_register_monitoring_messages(voduzo_client* client, voduzo_client_response_cb cb,
                                                     voduzo_client_request_id* id, uint16_t channel_type,
                                                     uint16_t direction,
                                                     voduzo_client_monitoring_messages_cb messages_cb)
{
    if (client == nullptr || !valid_slot(channel_type, direction))
        return HAL_ERROR_INVALIDPARAMETER;
    return register_messages(client, cb, id, channel_type, direction, messages_cb, nullptr, __func__);
}

hal_error voduzo_client_get_control_messages_cb(voduzo_client* client, voduzo_client_control_messages_cb* cb)
{
    if (client == nullptr || cb == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (client->state != VODUZO_CLIENT_CONNECTED)
        return HAL_ERROR_NOTCONN;
    *cb = client->slots[VODUZO_CHANNEL_TYPE_CONTROL][VODUZO_CHANNEL_DIRECTION_RX].control;
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_client_get_monitoring_messages_cb(voduzo_client* client, uint16_t channel_type, uint16_t direction,
                                                   voduzo_client_monitoring_messages_cb* cb)
{
    if (client == nullptr || cb == nullptr || !valid_slot(channel_type, direction))
        return HAL_ERROR_INVALIDPARAMETER;
    // Reads only the monitoring form: for a slot filled by voduzo_client_register_control_messages
    // the result is NULL.
    if (client->state != VODUZO_CLIENT_CONNECTED)
        return HAL_ERROR_NOTCONN;
    *cb = client->slots[channel_type][direction].monitoring;
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_client_send_control_message(voduzo_client* client, voduzo_client_response_cb cb,
                                             voduzo_client_request_id* id, const char* target_name,
                                             uint16_t message_class, const uint8_t* vendor, const void* body,
                                             uint16_t body_size, const hal_utime* timeout)
{
    // The body is optional, but NULL passes only with size 0.
    if (client == nullptr || vendor == nullptr || body_size > VODUZO_MESSAGE_BODY_MAX ||
        (body == nullptr && body_size > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    const request_frame frame = start_request(client, __func__);
    uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
    hal_error result =
        voduzo_ipc_write_send_message(msg, client->ipc_version, take_seqnum(client), VODUZO_CHANNEL_TYPE_CONTROL,
                                      timeout, target_name, message_class, vendor, body, body_size);
    // A message that cannot be written is not sent and takes no handle; the writer's error is
    // returned.
    if (result == HAL_ERROR_SUCCESS)
        result = send_request(client, msg, cb, id);
    return finish_request(frame, result);
}

hal_error voduzo_client_send_monitoring_message(voduzo_client* client, voduzo_client_response_cb cb,
                                                voduzo_client_request_id* id, uint16_t channel_type,
                                                uint16_t message_class, const uint8_t* vendor, const void* body,
                                                uint16_t body_size)
{
    // Control messages are refused here, as they need a target name and go through
    // voduzo_client_send_control_message.
    if (client == nullptr || vendor == nullptr || body_size > VODUZO_MESSAGE_BODY_MAX ||
        (body == nullptr && body_size > 0) || channel_type == VODUZO_CHANNEL_TYPE_CONTROL ||
        channel_type >= kChannelTypes)
        return HAL_ERROR_INVALIDPARAMETER;
    const request_frame frame = start_request(client, __func__);
    // Needed at this point because the metering branch does not go through send_request, which
    // makes the same check.
    hal_error result = check_can_send(client);
    // Metering goes straight to the subscribers in tx, past the service. No answer comes, so cb is
    // not called and id becomes NULL. The table stays empty until metering has been enabled and
    // the service has listed subscribers; a message sent before that reaches nobody.
    if (result == HAL_ERROR_SUCCESS && channel_type == VODUZO_CHANNEL_TYPE_METERING) {
        uint8_t bytes[VODUZO_MESSAGE_MAX] = {};
        voduzo_message_head* head = voduzo_message_head_from_bytes(bytes);
        result = voduzo_message_init(head, message_class, vendor, body, body_size);
        if (result == HAL_ERROR_SUCCESS) {
            // A receiver goes by this id: voduzo_client_handle_metering_message takes a message
            // that carries the client's own id as tx and others as rx.
            voduzo_message_head_set_instance_id(head, &client->instance_id);
            // Has to come before the send, as it writes the channel's sequence number into the
            // head. That count is independent of take_seqnum.
            voduzo_channel_prepare_message(client->metering, head);
            result = voduzo_channel_send_message(client->metering, head);
            if (result != HAL_ERROR_SUCCESS) {
                char text[HAL_ERROR_MESSAGE_SIZE];
                hal_log(cclog(client), HAL_LOGLEVEL_DEBUG, "%s: error sending metering message: %s", __func__,
                        error_text(result, text));
            } else if (id != nullptr) {
                *id = nullptr;
            }
        }
    } else if (result == HAL_ERROR_SUCCESS) {
        uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
        result = voduzo_ipc_write_send_message(msg, client->ipc_version, take_seqnum(client), channel_type, nullptr,
                                               nullptr, message_class, vendor, body, body_size);
        if (result == HAL_ERROR_SUCCESS)
            result = send_request(client, msg, cb, id);
    }
    return finish_request(frame, result);
}

hal_error voduzo_client_set_tx_metering_enabled(voduzo_client* client, voduzo_client_response_cb cb,
                                                voduzo_client_request_id* id, int enabled)
{
    if (client == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const request_frame frame = start_request(client, __func__);
    const uint32_t wanted = enabled != 0 ? 1 : 0;
    hal_error result = HAL_ERROR_SUCCESS;
    // Compared with the value in force and not with a request on its way, so enabling twice before
    // the answer comes sends two requests. Where nothing changes, cb is not called and id is not
    // written.
    if (wanted != client->tx_metering_enabled) {
        uint8_t msg[VODUZO_IPC_MESSAGE_MAX] = {};
        voduzo_ipc_write_set_tx_metering_enabled_request(msg, client->ipc_version, take_seqnum(client), enabled);
        result = send_request(client, msg, cb, id);
        // Turning off takes effect as soon as the request has been sent, and the table is emptied
        // so that metering sent from now on finds no subscriber. Turning on waits for the answer,
        // in apply_response.
        if (result == HAL_ERROR_SUCCESS && !wanted) {
            client->tx_metering_enabled = 0;
            voduzo_client_subscriptions_clear(client->tx);
        }
    }
    return finish_request(frame, result);
}

bool voduzo_client_is_tx_metering_enabled(const voduzo_client* client)
{
    return client != nullptr && client->tx_metering_enabled != 0;
}

hal_error voduzo_client_subscribe(voduzo_client* client, voduzo_client_response_cb cb, voduzo_client_request_id* id,
                                  uint16_t channel_type, const char* device_name)
{
    if (client == nullptr || channel_type >= kChannelTypes)
        return HAL_ERROR_INVALIDPARAMETER;
    const request_frame frame = start_request(client, __func__);
    // For metering the service is told the port of the client's own metering socket, as in
    // register_messages.
    const uint16_t port = channel_type == VODUZO_CHANNEL_TYPE_METERING ? voduzo_channel_get_port(client->metering) : 0;
    return finish_request(frame, subscribe_request(client, cb, id, VODUZO_IPC_OPCODE_SUBSCRIBE, channel_type,
                                                   device_name, port, false, nullptr));
}

hal_error voduzo_client_unsubscribe(voduzo_client* client, voduzo_client_response_cb cb, voduzo_client_request_id* id,
                                    uint16_t channel_type, const char* device_name)
{
    if (client == nullptr || channel_type >= kChannelTypes)
        return HAL_ERROR_INVALIDPARAMETER;
    const request_frame frame = start_request(client, __func__);
    hal_error result =
        subscribe_request(client, cb, id, VODUZO_IPC_OPCODE_UNSUBSCRIBE, channel_type, device_name, 0, false, nullptr);
    // The entry goes once the request has been sent, so lookups stop finding the device before the
    // answer arrives. If the request could not be sent, the entry stays.
    if (result == HAL_ERROR_SUCCESS) {
        voduzo_client_rx_subscription_id key;
        voduzo_client_rx_subscription_id_initialise(&key, channel_type, device_name, 0);
        voduzo_client_subscription* entry =
            voduzo_client_subscriptions_get_rx_subscription_ignore_port(client->rx, &key);
        if (entry != nullptr)
            voduzo_client_subscriptions_remove_subscription(client->rx, entry);
    }
    return finish_request(frame, result);
}

hal_error voduzo_client_subscribe_global(voduzo_client* client, voduzo_client_response_cb cb,
                                         voduzo_client_request_id* id, uint16_t channel_type)
{
    if (client == nullptr || channel_type >= kChannelTypes)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // Goes by the request on its way, if there is one, so subscribing twice in a row sends one
    // request. The second call returns 0 without calling cb or writing id; a caller must not wait
    // for the callback.
    if (subscribed_global_eventually(client, channel_type)) {
        hal_log(cclog(client), HAL_LOGLEVEL_DEBUG, "%s: finished (already subscribed)", __func__);
    } else {
        const request_frame frame = start_request(client, __func__);
        result = finish_request(
            frame, subscribe_request(client, cb, id, VODUZO_IPC_OPCODE_SUBSCRIBE, channel_type, "", 0, true, nullptr));
    }
    return result;
}

hal_error voduzo_client_unsubscribe_global(voduzo_client* client, voduzo_client_response_cb cb,
                                           voduzo_client_request_id* id, uint16_t channel_type)
{
    if (client == nullptr || channel_type >= kChannelTypes)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // A Subscribe that is still unanswered counts as subscribed here, so an Unsubscribe does go
    // out after it. As above, nothing is called or written when there is nothing to do.
    if (!subscribed_global_eventually(client, channel_type)) {
        hal_log(cclog(client), HAL_LOGLEVEL_DEBUG, "%s: finished (already uunsubscribed)", __func__);
    } else {
        const request_frame frame = start_request(client, __func__);
        result = finish_request(frame, subscribe_request(client, cb, id, VODUZO_IPC_OPCODE_UNSUBSCRIBE, channel_type,
                                                         "", 0, true, nullptr));
    }
    return result;
}

bool voduzo_client_is_subscribed_global(const voduzo_client* client, uint16_t channel_type)
{
    // Confirmed state only: false until the Subscribe has been answered, even though a second
    // subscribe would already be skipped.
    return client != nullptr && channel_type < kChannelTypes && client->subscribed_global[channel_type] != 0;
}

// ---- lookups ----

const voduzo_client_subscription* voduzo_client_get_subscription(voduzo_client* client, uint16_t channel_type,
                                                                 const char* device_name)
{
    if (client == nullptr)
        return nullptr;
    voduzo_client_rx_subscription_id key;
    // The port in the key is only a filler, since the lookup below ignores it.
    voduzo_client_rx_subscription_id_initialise(&key, channel_type, device_name, 0);
    return voduzo_client_subscriptions_get_rx_subscription_ignore_port(client->rx, &key);
}

uint16_t voduzo_client_max_subscriptions(const voduzo_client* client)
{
    return client != nullptr ? voduzo_client_subscriptions_size(client->rx) : 0;
}

const voduzo_client_subscription* voduzo_client_subscription_at_index(const voduzo_client* client, uint16_t index)
{
    return client != nullptr ? voduzo_client_subscriptions_subscription_at_index_const(client->rx, index) : nullptr;
}

const char* voduzo_client_device_name_for_instance_id(const voduzo_client* client, const zerva_instance_id* id)
{
    if (client == nullptr || id == nullptr)
        return nullptr;
    // Three sources in turn: the client's own device, the rx table, and last the sender of a named
    // message being delivered, whose name is known only during that callback.
    if (voduzo_instance_id_equals(id, &client->instance_id))
        return client->zerva_device_name;
    const char* name = nullptr;
    const uint16_t size = voduzo_client_subscriptions_size(client->rx);
    for (uint16_t i = 0; i < size && name == nullptr; ++i) {
        const voduzo_client_subscription* entry =
            voduzo_client_subscriptions_subscription_at_index_const(client->rx, i);
        const zerva_instance_id* entry_id = voduzo_client_subscription_get_instance_id(entry);
        // Only the device id is compared, so an entry matches whatever else the two instance ids
        // hold. The first match ends the search.
        if (entry_id != nullptr && memcmp(entry_id->device_id.data, id->device_id.data, ZERVA_DEVICE_ID_LENGTH) == 0)
            name = voduzo_client_subscription_get_device_name(entry);
    }
    if (name == nullptr && client->named.active && voduzo_instance_id_equals(id, &client->named.source))
        name = client->named.name;
    return name;
}

const zerva_instance_id* voduzo_client_instance_id_for_device_name(const voduzo_client* client, const char* name)
{
    // An empty name is refused because the cached own name is zeroed without a connection and
    // would match it.
    if (client == nullptr || name == nullptr || name[0] == '\0')
        return nullptr;
    // The client's own device is answered from the cache, so it needs no entry in the rx table.
    if (strncmp(name, client->zerva_device_name, VODUZO_IPC_NAME_SIZE) == 0)
        return &client->instance_id;
    const zerva_instance_id* id = nullptr;
    const uint16_t size = voduzo_client_subscriptions_size(client->rx);
    for (uint16_t i = 0; i < size && id == nullptr; ++i) {
        const voduzo_client_subscription* entry =
            voduzo_client_subscriptions_subscription_at_index_const(client->rx, i);
        const zerva_instance_id* entry_id = voduzo_client_subscription_get_instance_id(entry);
        const char* entry_name = voduzo_client_subscription_get_device_name(entry);
        // An entry may lack an id or a name, hence both checks. The comparison is exact, upper and
        // lower case included.
        if (entry_id != nullptr && entry_name != nullptr && strncmp(entry_name, name, VODUZO_IPC_NAME_SIZE) == 0)
            id = entry_id;
    }
    return id;
}
