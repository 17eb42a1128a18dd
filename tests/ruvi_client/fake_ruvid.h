// A stand-in for ruvid inside the test process: a zgcp2 server on 127.0.0.1
// that answers Connect with a limits body and other requests with bodies the
// test gives, byte for byte, records every request it receives, and sends
// events on the test's word. It runs in an env of its own whose loop the test
// turns (RunOnce); everything travels over real UDP sockets.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "ruvi_client_test_support.h"
#include "zgcp2_message.h"
#include "zgcp2_server.h"

namespace ruvi_client_test {

struct ReceivedRequest {
    uint16_t version;
    uint16_t opcode;
    uint16_t status;
    Bytes body;
};

class FakeRuvid {
public:
    FakeRuvid() = default;
    FakeRuvid(const FakeRuvid&) = delete;
    FakeRuvid& operator=(const FakeRuvid&) = delete;
    ~FakeRuvid() { Stop(); }

    // Port 0 takes any free port; Port() tells which.
    ::testing::AssertionResult Start(uint16_t port = 0)
    {
        if (!env_created_) {
            ::testing::AssertionResult created = env_.Create(HAL_LOGLEVEL_WARNING);
            if (!created)
                return created;
            env_created_ = true;
        }
        hal_sockaddr address;
        hal_sockaddr_init_loopback(&address, HAL_AF_INET, port);
        if (hal_socket_bind_datagram(&socket_, &address) != HAL_ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "bind to port " << port;
        hal_socket_set_blocking(socket_, 0);
        hal_socket_get_name(socket_, &address_);
        server_ = zgcp2_server_new(env_.env(), ZGCP2_HEADER_VERSION_2, 4);
        if (server_ == nullptr)
            return ::testing::AssertionFailure() << "zgcp2_server_new";
        zgcp2_server_set_context(server_, this);
        zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_CLIENT_CONNECTING, HandleEvent);
        zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING, HandleEvent);
        zgcp2_server_set_event_cb(server_, ZGCP2_SERVER_EVENT_CLIENT_REQUEST, HandleEvent);
        const zerva_instance_id id = {{{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7}}, 0x002a};
        zgcp2_server_set_instance_id(server_, &id);
        if (zgcp2_server_init(server_, nullptr, socket_, nullptr) != HAL_ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "zgcp2_server_init";
        return ::testing::AssertionSuccess();
    }

    // The daemon goes away: its socket is closed, its clients forgotten.
    void Stop()
    {
        if (server_ != nullptr) {
            zgcp2_server_terminate(server_);
            zgcp2_server_delete(server_);
            server_ = nullptr;
        }
        hal_socket_close(&socket_);
        client_ = nullptr;
    }

    uint16_t Port() const { return hal_sockaddr_port(&address_); }

    void RunOnce() { env_.RunOnce(0); }

    // What the next Connect is answered with.
    void SetConnectBody(const Bytes& body) { connect_body_ = body; }
    // The body and status the next requests of an opcode are answered with.
    void SetReply(uint16_t opcode, const Bytes& body, uint16_t status = ZGCP2_SC_RESPONSE)
    {
        replies_[opcode] = Reply{body, status};
    }
    // Requests of the opcode are recorded but never answered.
    void SetSilent(uint16_t opcode) { silent_.insert(opcode); }

    // Sends a component to the connected client as an event.
    ::testing::AssertionResult SendEvent(uint16_t opcode, const Bytes& body)
    {
        if (client_ == nullptr)
            return ::testing::AssertionFailure() << "no client connected";
        zgcp2_message* event = zgcp2_server_get_event_buffer(server_);
        zgcp2_message_init_event(event, 0x1100, opcode);
        AppendBody(event, body);
        hal_error result = zgcp2_server_client_send_event(client_, event);
        if (result != HAL_ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "send event: " << result;
        return ::testing::AssertionSuccess();
    }

    // Requests other than keep-alives, in arrival order.
    const std::vector<ReceivedRequest>& requests() const { return requests_; }
    void ClearRequests() { requests_.clear(); }
    uint32_t connects() const { return connects_; }
    uint32_t disconnects() const { return disconnects_; }
    uint32_t keepalives() const { return keepalives_; }
    bool has_client() const { return client_ != nullptr; }

private:
    struct Reply {
        Bytes body;
        uint16_t status;
    };

    static void AppendBody(zgcp2_message* message, const Bytes& body)
    {
        if (!body.empty()) {
            memcpy(zgcp2_message_get_body(message), body.data(), body.size());
            zgcp2_message_inc_size(message, static_cast<uint16_t>(body.size()));
        }
    }

    static void HandleEvent(zgcp2_server* server, zgcp2_server_event_info* info)
    {
        auto* self = static_cast<FakeRuvid*>(zgcp2_server_get_context(server));
        switch (info->type) {
        case ZGCP2_SERVER_EVENT_CLIENT_CONNECTING:
            self->connects_ += 1;
            self->client_ = info->client;
            AppendBody(info->response, self->connect_body_);
            break;
        case ZGCP2_SERVER_EVENT_CLIENT_DISCONNECTING:
            self->disconnects_ += 1;
            if (self->client_ == info->client)
                self->client_ = nullptr;
            break;
        case ZGCP2_SERVER_EVENT_CLIENT_REQUEST:
            self->HandleRequest(info);
            break;
        default:
            break;
        }
    }

    void HandleRequest(zgcp2_server_event_info* info)
    {
        const zgcp2_message* request = info->request;
        const uint16_t opcode = zgcp2_message_get_opcode(request);
        if (opcode == ZGCP2_OPCODE_NULL) {
            keepalives_ += 1;
            return;
        }
        const uint8_t* body = zgcp2_message_get_const_body(request);
        const uint16_t body_size = zgcp2_message_get_body_size(request);
        requests_.push_back(ReceivedRequest{zgcp2_message_get_version(request), opcode,
                                            zgcp2_message_get_status(request), Bytes(body, body + body_size)});
        if (silent_.count(opcode) != 0) {
            info->response = nullptr;
            return;
        }
        auto reply = replies_.find(opcode);
        if (reply != replies_.end()) {
            AppendBody(info->response, reply->second.body);
            zgcp2_message_set_status(info->response, reply->second.status);
        }
    }

    TestEnv env_;
    bool env_created_ = false;
    hal_socket socket_ = HAL_SOCKET_NONE;
    hal_sockaddr address_{};
    zgcp2_server* server_ = nullptr;
    zgcp2_server_client* client_ = nullptr;
    Bytes connect_body_;
    std::map<uint16_t, Reply> replies_;
    std::set<uint16_t> silent_;
    std::vector<ReceivedRequest> requests_;
    uint32_t connects_ = 0;
    uint32_t disconnects_ = 0;
    uint32_t keepalives_ = 0;
};

}  // namespace ruvi_client_test
