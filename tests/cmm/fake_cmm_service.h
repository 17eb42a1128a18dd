// A small stand-in for the cmm network-configuration service, which lives
// outside the system: a zgcp2 server on 127.0.0.1 (a free port unless one is
// asked for) inside the test's event loop. It answers Connect with an info
// record, SET_CONFIG with a state record and keep-alives with status 1, keeps
// the connected processes in its state, sends options and state events, and
// can be told to misbehave: refuse, answer with bytes of the test's choosing,
// fall silent, or go away and come back on the same port.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "cmm_types.h"
#include "cmmp.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"
#include "zgcp2_server.h"

namespace cmm_test {

using Bytes = std::vector<uint8_t>;

// The request handlers read these settings afresh for each request, so a test can change them
// while the service runs. Only client_timeout is taken once, in Start, and needs a Restart to
// change.
struct FakeCmmBehaviour {
    cmm_info info = {{1, 2, 3}, 1};
    // Options and state events go to every client right after its Connect.
    bool events_on_connect = true;
    // With any other status the client is refused: OnConnect neither stores it nor adds its
    // process to the state.
    zgcp2_status connect_status = ZGCP2_SC_RESPONSE;
    // Body bytes of the Connect response instead of the info record.
    std::optional<Bytes> connect_body;
    // When false, the request is still recorded and read into the last config, but the state stays
    // as it was.
    bool answer_set_config = true;
    zgcp2_status set_config_status = ZGCP2_SC_RESPONSE;
    // Body bytes of the SET_CONFIG response instead of the state record.
    std::optional<Bytes> set_config_body;
    // Whether accepted SET_CONFIG requests change the state.
    bool apply_set_config = true;
    // Applies to connected clients and to strangers alike.
    bool answer_keepalives = true;
    // Keep-alives of sources that have not connected.
    zgcp2_status stranger_keepalive_status = ZGCP2_SC_RESPONSE;
    // The service's own supervision of its clients.
    hal_utime client_timeout = {31, 0};
};

// One request as it arrived. The datagram is a copy of the whole packet, head included, so it
// outlives the server's buffer.
struct ReceivedRequest {
    uint16_t opcode;
    uint16_t seqnum;
    Bytes datagram;
};

// The server calls the static handlers, which find this object through the server's context,
// record the request, and then fill in or withhold the response. Connected processes live in
// processes_, and state_ holds a copy of them for the wire.
class FakeCmmService {
public:
    FakeCmmService()
    {
        // These two records have no initialiser of their own, and they may be sent before a test
        // has filled them in.
        memset(&options_, 0, sizeof(options_));
        memset(&state_, 0, sizeof(state_));
    }
    ~FakeCmmService() { Stop(); }

    FakeCmmService(const FakeCmmService&) = delete;
    FakeCmmService& operator=(const FakeCmmService&) = delete;

    FakeCmmBehaviour behaviour;

    // port 0: a free one, kept for Restart.
    bool Start(hal_env* env, uint16_t port = 0)
    {
        // Kept for Restart and for queueing work on the event loop, so the environment must
        // outlive this object.
        env_ = env;
        hal_sockaddr local;
        hal_sockaddr_init_loopback(&local, HAL_AF_INET, port);
        if (hal_socket_bind_datagram(&socket_, &local) != HAL_ERROR_SUCCESS)
            return false;
        // The socket is served from the test's event loop, which a blocking read would stall.
        hal_socket_set_blocking(socket_, 0);
        // Read back after the bind, because with port 0 the system picks the port. Port, Address
        // and Restart depend on this.
        hal_socket_get_name(socket_, &address_);
        server_ = zgcp2_server_new(env, ZGCP2_HEADER_VERSION_2, kClientLimit);
        if (server_ == nullptr)
            return false;
        // Set before the server is initialised, since every handler starts by fetching this
        // pointer.
        zgcp2_server_set_context(server_, this);
        zgcp2_server_set_remote_access_enabled(server_, 0);
        zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_CLIENT_CONNECTING, OnConnect);
        // A disconnect and a keep-alive timeout share one handler, as both free the client's slot
        // and remove its process.
        zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING, OnDisconnect);
        zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_CLIENT_KEEPALIVE_TIMEOUT, OnDisconnect);
        zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_CLIENT_REQUEST, OnClientRequest);
        zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_REQUEST, OnStrangerRequest);
        // Both ends of the range are the same, so exactly one protocol version is accepted.
        const zgcp2_version_range range{CMMP_VERSION, CMMP_VERSION};
        return zgcp2_server_init(server_, &range, socket_, &behaviour.client_timeout) == HAL_ERROR_SUCCESS;
    }

    // Gone: the port is closed, the clients forgotten.
    void Stop()
    {
        if (server_ != nullptr) {
            zgcp2_server_delete(server_);
            server_ = nullptr;
        }
        // A queued SendPendingEvents holds a pointer to this object, so it must leave the loop
        // before the object goes away.
        if (postproc_id_ != 0 && env_ != nullptr)
            hal_event_loop_postproc_remove(env_->events, postproc_id_, SendPendingEvents, this);
        postproc_id_ = 0;
        // These pointers and those in clients_ refer to clients of the server just deleted.
        pending_events_.clear();
        for (zgcp2_server_client*& client : clients_)
            client = nullptr;
        hal_socket_close(&socket_);
        // Only the processes are forgotten. The configs in state_, the options, the behaviour and
        // the received requests carry over to a Restart.
        state_.num_processes = 0;
        processes_.clear();
    }

    bool Restart()
    {
        Stop();
        // Stop leaves env_ and address_ alone, so the former port can still be read here.
        return Start(env_, Port());
    }

    uint16_t Port() const { return hal_sockaddr_port(&address_); }
    const hal_sockaddr* Address() const { return &address_; }

    // Changes made through these references reach clients with the next event or response that
    // carries the record. The process list in the state is rebuilt by SyncProcesses, so entries a
    // test puts there by hand do not last.
    cmm_options& Options() { return options_; }
    cmm_state& State() { return state_; }
    const std::vector<ReceivedRequest>& Received() const { return received_; }
    // Counts since the object was made, including requests from before a Restart.
    size_t CountReceived(uint16_t opcode) const
    {
        size_t count = 0;
        for (const ReceivedRequest& request : received_)
            count += request.opcode == opcode ? 1 : 0;
        return count;
    }
    // The system config of the last SET_CONFIG, as read.
    const cmm_system_config& LastSystemConfig() const { return last_system_config_; }
    // Cleared before each SET_CONFIG is read, so nothing from an earlier request shows through.
    const cmm_config& LastConfig() const { return last_config_; }

    // Events to every connected client.
    void SendOptionsEvent()
    {
        // Events need a running server: server_ is null before Start and after Stop.
        zgcp2_message* event = BeginEvent(CMMP_OPCODE_OPTIONS_EVENT);
        cmmp_write_options(event, &options_);
        zgcp2_server_send_event(server_, event, nullptr);
    }

    void SendStateEvent()
    {
        zgcp2_message* event = BeginEvent(CMMP_OPCODE_STATE_EVENT);
        cmmp_write_state(event, &state_);
        zgcp2_server_send_event(server_, event, nullptr);
    }

    // An event whose body is these bytes (an odd count gets a fill byte).
    void SendRawEvent(uint16_t opcode, const Bytes& body)
    {
        zgcp2_message* event = BeginEvent(opcode);
        if (!body.empty())
            zgcp2_heap_write_fixed_raw(event, static_cast<uint16_t>(body.size()), body.data(), nullptr);
        zgcp2_server_send_event(server_, event, nullptr);
    }

    // Any bytes at all, from the service's socket to every client.
    void SendRawDatagram(const Bytes& datagram)
    {
        // Goes straight to the socket, past the message writers and the server, so the head and
        // the size field can be as malformed as the test likes.
        for (size_t i = 0; i < kClientLimit; ++i) {
            if (clients_[i] == nullptr)
                continue;
            // The length is passed by pointer, so each send starts from a fresh copy of the full
            // size.
            size_t length = datagram.size();
            hal_socket_sendto(socket_, datagram.data(), &length, zgcp2_server_client_get_address(clients_[i]));
        }
    }

    // Counts the occupied slots, which are filled by an accepted Connect and emptied by a
    // disconnect, a timeout or Stop.
    size_t NumClients() const
    {
        size_t count = 0;
        for (zgcp2_server_client* client : clients_)
            count += client != nullptr ? 1 : 0;
        return count;
    }

private:
    // Both the client limit given to the server and the size of clients_. The two must agree,
    // because the handlers use a client's index as a slot without checking it.
    static constexpr size_t kClientLimit = 4;

    static FakeCmmService* Self(zgcp2_server* server)
    {
        return static_cast<FakeCmmService*>(zgcp2_server_get_context(server));
    }

    // Starts an event in the buffer that the server provides. Callers fill and send one event
    // before they begin the next.
    zgcp2_message* BeginEvent(uint16_t opcode)
    {
        zgcp2_message* event = zgcp2_server_get_event_buffer(server_);
        zgcp2_message_init_event(event, CMMP_VERSION, opcode);
        return event;
    }

    // The handlers call this before they decide on an answer, so refused and unanswered requests
    // are logged too.
    void Record(const zgcp2_message* request)
    {
        const uint8_t* packet = zgcp2_message_get_const_packet(request);
        received_.push_back(ReceivedRequest{zgcp2_message_get_opcode(request), zgcp2_message_get_seqnum(request),
                                            Bytes(packet, packet + zgcp2_message_get_size(request))});
    }

    static void WriteBody(zgcp2_message* message, const Bytes& body)
    {
        if (!body.empty())
            zgcp2_heap_write_fixed_raw(message, static_cast<uint16_t>(body.size()), body.data(), nullptr);
    }

    void AddProcess(uint32_t index, const cmm_process& process)
    {
        processes_.push_back(Registered{index, process});
        SyncProcesses();
    }

    // Stops at the first match, which is enough because OnConnect removes an index before adding
    // it again. An unknown index changes nothing.
    void RemoveProcess(uint32_t index)
    {
        for (size_t i = 0; i < processes_.size(); ++i) {
            if (processes_[i].index == index) {
                processes_.erase(processes_.begin() + static_cast<long>(i));
                break;
            }
        }
        SyncProcesses();
    }

    // Rebuilds the list without gaps: if clients 0, 1 and 2 are registered and 1 leaves, the
    // processes of 0 and 2 end up in entries 0 and 1. Processes beyond CMM_MAX_PROCESSES stay in
    // processes_ and appear once there is room.
    void SyncProcesses()
    {
        state_.num_processes = 0;
        for (const Registered& registered : processes_) {
            if (state_.num_processes < CMM_MAX_PROCESSES)
                state_.processes[state_.num_processes++] = registered.process;
        }
    }

    // The pointer goes into processes_ and is good only until a process is added or removed. It is
    // null for an index that is not registered.
    cmm_process* ProcessOf(uint32_t index)
    {
        for (Registered& registered : processes_) {
            if (registered.index == index)
                return &registered.process;
        }
        return nullptr;
    }

    static void SendPendingEvents(uint32_t cause, hal_event_loop* loop, uint32_t id, void* user)
    {
        (void)loop;
        (void)id;
        auto* self = static_cast<FakeCmmService*>(user);
        // Cleared first, so that a Connect arriving later sees no pending run and queues a new
        // one.
        self->postproc_id_ = 0;
        std::vector<zgcp2_server_client*> clients;
        // The swap empties the member even if the events are then dropped, so no client stays
        // listed for a later run.
        clients.swap(self->pending_events_);
        // For any cause other than a run, or once the server is gone, the listed clients must not
        // be touched.
        if (cause != HAL_EVENT_LOOP_CAUSE_RUN || self->server_ == nullptr)
            return;
        for (zgcp2_server_client* client : clients) {
            // A client may have left between its Connect and this callback.
            if (zgcp2_server_client_get_state(client) != ZGCP2_SERVER_CLIENT_STATE_CONNECTED)
                continue;
            zgcp2_message* event = self->BeginEvent(CMMP_OPCODE_OPTIONS_EVENT);
            cmmp_write_options(event, &self->options_);
            zgcp2_server_client_send_event(client, event);
            event = self->BeginEvent(CMMP_OPCODE_STATE_EVENT);
            cmmp_write_state(event, &self->state_);
            zgcp2_server_client_send_event(client, event);
        }
    }

    static void OnConnect(zgcp2_server* server, zgcp2_server_event_info* info)
    {
        FakeCmmService* self = Self(server);
        self->Record(info->request);
        const FakeCmmBehaviour& behaviour = self->behaviour;
        zgcp2_message_set_status(info->response, behaviour.connect_status);
        // A chosen body is written whatever the status is, so even a refusal can carry bytes. The
        // info record goes out only with a success status.
        if (behaviour.connect_body.has_value())
            WriteBody(info->response, *behaviour.connect_body);
        else if (behaviour.connect_status == ZGCP2_SC_RESPONSE)
            cmmp_write_info(info->response, &behaviour.info);
        if (behaviour.connect_status != ZGCP2_SC_RESPONSE)
            return;
        const uint32_t index = zgcp2_server_client_get_index(info->client);
        self->clients_[index] = info->client;
        cmm_process process{};
        cmmp_read_process(info->request, 0, &process);
        // A client that connects again under the same index would otherwise be listed twice.
        self->RemoveProcess(index);
        self->AddProcess(index, process);
        if (behaviour.events_on_connect) {
            // After the response: the client takes events only once connected.
            self->pending_events_.push_back(info->client);
            // One queued run serves all the clients that connect before it, so a second is not
            // added while the id is nonzero.
            if (self->postproc_id_ == 0)
                hal_event_loop_postproc_add(self->env_->events, &self->postproc_id_, SendPendingEvents, self);
        }
    }

    static void OnDisconnect(zgcp2_server* server, zgcp2_server_event_info* info)
    {
        FakeCmmService* self = Self(server);
        // The handler also serves keep-alive timeouts, where no datagram from the client need be
        // at hand.
        if (info->request != nullptr)
            self->Record(info->request);
        const uint32_t index = zgcp2_server_client_get_index(info->client);
        self->clients_[index] = nullptr;
        self->RemoveProcess(index);
    }

    static void OnClientRequest(zgcp2_server* server, zgcp2_server_event_info* info)
    {
        FakeCmmService* self = Self(server);
        self->Record(info->request);
        const uint16_t opcode = zgcp2_message_get_opcode(info->request);
        if (opcode == ZGCP2_OPCODE_NULL) {
            // Clearing the response makes the service stay silent. Otherwise the response goes out
            // as the server prepared it.
            if (!self->behaviour.answer_keepalives)
                info->response = nullptr;
        } else if (opcode == CMMP_OPCODE_SET_CONFIG) {
            self->HandleSetConfig(info);
        } else {
            zgcp2_message_set_status(info->response, ZGCP2_SC_UNRECOGNISED_OPCODE);
        }
    }

    // Handles sources that have not connected. A keep-alive gets the configured status or silence,
    // and any other request is told that it is not connected.
    static void OnStrangerRequest(zgcp2_server* server, zgcp2_server_event_info* info)
    {
        FakeCmmService* self = Self(server);
        self->Record(info->request);
        if (zgcp2_message_get_opcode(info->request) == ZGCP2_OPCODE_NULL && self->behaviour.answer_keepalives)
            zgcp2_message_set_status(info->response, self->behaviour.stranger_keepalive_status);
        else if (zgcp2_message_get_opcode(info->request) == ZGCP2_OPCODE_NULL)
            info->response = nullptr;
        else
            zgcp2_message_set_status(info->response, ZGCP2_SC_NOT_CONNECTED);
    }

    void HandleSetConfig(zgcp2_server_event_info* info)
    {
        memset(&last_config_, 0, sizeof(last_config_));
        // Points the record at last_config_, so the reader has somewhere to put a config and
        // LastConfig shows it.
        last_system_config_ = cmm_system_config{0, &last_config_, 0};
        const hal_error read = cmmp_read_system_config(info->request, 0, &last_system_config_);
        // Checked only after reading, so a test can inspect a request that gets no answer.
        if (!behaviour.answer_set_config) {
            info->response = nullptr;
            return;
        }
        zgcp2_status status = behaviour.set_config_status;
        // A failed read only replaces a success status. A refusal chosen by the test stands as it
        // is.
        if (read != HAL_ERROR_SUCCESS && status == ZGCP2_SC_RESPONSE)
            status = CMMP_SC_INVALID_DATA;
        if (status == ZGCP2_SC_RESPONSE && behaviour.apply_set_config) {
            // The config and lock flags are handled separately, so a request with only the lock
            // flag leaves the current config and the system status unchanged.
            if (last_system_config_.flags & CMM_SYSTEM_CONFIG_FLAG_CONFIG) {
                state_.current_config = last_config_;
                state_.system_status = CMM_SYSTEM_STATUS_READY;
            }
            cmm_process* process = ProcessOf(zgcp2_server_client_get_index(info->client));
            if ((last_system_config_.flags & CMM_SYSTEM_CONFIG_FLAG_LOCK) && process != nullptr)
                process->locking_configuration = last_system_config_.lock ? 1 : 0;
            // The lock was changed in processes_, so it must be copied to state_ before the
            // response is written from there.
            SyncProcesses();
        }
        zgcp2_message_set_status(info->response, status);
        if (behaviour.set_config_body.has_value())
            WriteBody(info->response, *behaviour.set_config_body);
        else
            cmmp_write_state(info->response, &state_);
    }

    // Ties a process to its client's index, by which disconnects and lock changes find it again.
    struct Registered {
        uint32_t index;
        cmm_process process;
    };

    hal_env* env_ = nullptr;
    hal_socket socket_ = HAL_SOCKET_NONE;
    hal_sockaddr address_{};
    zgcp2_server* server_ = nullptr;
    // Indexed by client index, with null for a free slot. The server owns the clients, so these
    // pointers are never freed here.
    zgcp2_server_client* clients_[kClientLimit] = {};
    std::vector<Registered> processes_;
    std::vector<zgcp2_server_client*> pending_events_;
    uint32_t postproc_id_ = 0;
    cmm_options options_;
    cmm_state state_;
    std::vector<ReceivedRequest> received_;
    cmm_config last_config_{};
    // The config pointer is null until the first SET_CONFIG and refers to last_config_ from then
    // on.
    cmm_system_config last_system_config_{0, nullptr, 0};
};

}  // namespace cmm_test
