// ruvid_server: how the device daemon and ruvictl reach ruvid. ruvip messages
// travel in zgcp2 datagrams on one UDP socket; Connect is answered with the
// model's limits, component requests go to the core and are answered with the
// resulting component, and RESET, YIELD and the preset-file requests run the
// core's operations. Every connected client has a set of pending components,
// which a short timer sends as events, one component per client per tick, so
// that a change never sends anything from inside a request callback.
#pragma once

#include <cstdint>

#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_time.h"
#include "ruvi_types.h"
#include "zgcp2_message.h"

struct ruvid_core;
struct ruvid_server;
// One connected client's entry: the zgcp2 client and its pending components.
struct ruvid_server_slot;

constexpr uint16_t RUVID_SERVER_DEFAULT_PORT = 8600;
constexpr uint32_t RUVID_SERVER_MAX_CLIENTS = 16;
constexpr uint16_t RUVID_SERVER_MIN_VERSION = 0x1000;
constexpr uint16_t RUVID_SERVER_MAX_VERSION = 0x1100;
// Delay between two event ticks.
constexpr hal_utime RUVID_SERVER_SEND_INTERVAL = {0, 10};
// The buffer each name of a COPY or MOVE request is read into.
constexpr uint32_t RUVID_SERVER_NAME_SIZE = 1024;

// Part of the daemon configuration; printed as "server.server_address".
struct ruvid_server_config {
    hal_sockaddr server_address;
};

// 0.0.0.0 port 8600. 3 for NULL.
hal_error ruvid_server_config_init_defaults(ruvid_server_config* config);

// ---- Lifecycle ----

// Env, configuration and limits come from the core, which must already hold
// its model. 3 for NULL arguments, 6 when the record or the zgcp2 server
// cannot be allocated, else the error of creating the request or log model.
hal_error ruvid_server_new(ruvid_core* core, ruvid_server** out);
// Binds a non-blocking datagram socket to the configured address and serves
// it (versions 0x1000 to 0x1100, keep-alive timeout 10 s). Errors are
// returned with nothing left open. 5 INVALIDSTATE while already serving.
hal_error ruvid_server_initialise(ruvid_server* server);
// Cancels the send timer, stops serving and closes the socket. Connected
// clients keep their slots. May be repeated; NULL is ignored.
hal_error ruvid_server_terminate(ruvid_server* server);
// Terminates and frees. NULL is ignored.
void ruvid_server_delete(ruvid_server* server);

// The address the socket is bound to (the port the system chose when the
// configured port is 0). 5 INVALIDSTATE while not serving.
hal_error ruvid_server_get_address(const ruvid_server* server, hal_sockaddr* out);

// ---- Operations of the core ----

// Stamps the model's BASE instance id into the server's heads.
hal_error ruvid_server_update_instance_id(ruvid_server* server);
// Off: datagrams from any source but 127.0.0.1 are dropped unread.
hal_error ruvid_server_set_remote_access_enabled(ruvid_server* server, uint32_t on);
// True when the slot's client speaks from 127.0.0.1 exactly.
bool ruvid_server_client_is_local(const ruvid_server_slot* slot);
// Adds the components of the set to the pending set of every connected client
// except exclude (NULL: none) and schedules the send timer.
hal_error ruvid_server_fire_components_changed(ruvid_server* server, uint32_t components,
                                               const ruvid_server_slot* exclude);
// Appends the model's component of that type with all its parts.
hal_error ruvid_server_write_component(ruvid_server* server, ruvi_component_type_t type, zgcp2_message* message);

// ---- Inspection ----

// The number of slots with a connected client.
uint32_t ruvid_server_num_clients(const ruvid_server* server);
// The pending component set of the client in slot index, 0 for a free slot or
// an index out of range.
uint32_t ruvid_server_pending_components(const ruvid_server* server, uint32_t index);
