// A stand-in for the control-and-monitoring service, which lies outside the
// system: a UDP socket on 127.0.0.1 that records every datagram a client
// sends, answers requests the way the local IPC describes, and sends events
// and raw datagrams on demand. It runs on a port the system assigns unless a
// test asks for one (to come back on the same port after a "restart").
//
// It is driven by the test's thread: Serve waits for one datagram and
// answers it, so a test decides exactly when the service speaks.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "voduzo_ipc.h"
#include "voduzo_subscription.h"
#include "voduzo_wire.h"

class FakeVoduzoService {
public:
    using Bytes = std::vector<uint8_t>;

    // What the service tells a client that connects.
    struct Config {
        uint16_t flags = 0x0005;
        std::string device_name = "fake-device";
        std::string dns_domain_name = "studio.example";
        zerva_instance_id instance_id = {{{0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x10, 0x20, 0x30}}, 0x0102};
        voduzo_networks networks = {};
    };

    FakeVoduzoService()
    {
        // One network on the loopback interface, so that metering sent by a
        // client reaches subscribers on this machine.
        config.networks.count = 1;
        voduzo_network& network = config.networks.networks[0];
        network.interface_index = 1;
        network.link_up = 1;
        network.link_speed = 1000;
        hal_inet_aton("127.0.0.1", &network.address);
        hal_inet_aton("255.0.0.0", &network.netmask);
    }

    ~FakeVoduzoService() { Stop(); }

    FakeVoduzoService(const FakeVoduzoService&) = delete;
    FakeVoduzoService& operator=(const FakeVoduzoService&) = delete;

    bool Start(uint16_t port = 0)
    {
        Stop();
        hal_sockaddr address;
        hal_sockaddr_init(&address, HAL_AF_INET, "127.0.0.1", port);
        if (hal_socket_bind_datagram(&socket_, &address) != HAL_ERROR_SUCCESS)
            return false;
        hal_sockaddr bound;
        memset(&bound, 0, sizeof(bound));
        hal_socket_get_name(socket_, &bound);
        port_ = hal_sockaddr_port(&bound);
        return true;
    }

    void Stop()
    {
        if (socket_ != HAL_SOCKET_NONE)
            hal_socket_close(&socket_);
    }

    bool running() const { return socket_ != HAL_SOCKET_NONE; }
    uint16_t port() const { return port_; }

    hal_sockaddr address() const
    {
        hal_sockaddr address;
        hal_sockaddr_init(&address, HAL_AF_INET, "127.0.0.1", port_);
        return address;
    }

    // Answer policy per opcode: an error status instead of the answer, or no
    // answer at all.
    void SetStatus(uint16_t opcode, uint16_t status) { statuses_[opcode] = status; }
    void ClearStatus(uint16_t opcode) { statuses_.erase(opcode); }
    void SetSilent(uint16_t opcode, bool silent)
    {
        if (silent)
            silent_.insert(opcode);
        else
            silent_.erase(opcode);
    }
    // Subscribe is answered with this record (a bare head without one).
    void SetSubscribeRecord(const voduzo_client_subscription& entry)
    {
        subscribe_record_ = entry;
        has_subscribe_record_ = true;
    }

    // Waits up to timeout_ms for one datagram and handles it.
    bool Serve(int timeout_ms = 2000)
    {
        if (socket_ == HAL_SOCKET_NONE)
            return false;
        const hal_utime timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        if (hal_socket_wait_for_read(socket_, &timeout) != HAL_ERROR_SUCCESS)
            return false;
        uint8_t buffer[VODUZO_IPC_MESSAGE_MAX + 64];
        size_t length = sizeof(buffer);
        hal_sockaddr from;
        memset(&from, 0, sizeof(from));
        if (hal_socket_recvfrom(socket_, buffer, &length, &from) != HAL_ERROR_SUCCESS)
            return false;
        peer_ = from;
        has_peer_ = true;
        received_.emplace_back(buffer, buffer + length);
        Handle(buffer, length);
        return true;
    }

    // Serves until a datagram with the opcode has been handled.
    bool ServeUntil(uint16_t opcode, int timeout_ms = 2000)
    {
        while (Serve(timeout_ms)) {
            if (received_.back().size() >= VODUZO_IPC_HEAD_SIZE &&
                voduzo_ipc_get_opcode(received_.back().data()) == opcode)
                return true;
        }
        return false;
    }

    const std::vector<Bytes>& received() const { return received_; }
    void ClearReceived() { received_.clear(); }

    // Every received datagram with the opcode.
    std::vector<Bytes> ReceivedWith(uint16_t opcode) const
    {
        std::vector<Bytes> found;
        for (const Bytes& bytes : received_) {
            if (bytes.size() >= VODUZO_IPC_HEAD_SIZE && voduzo_ipc_get_opcode(bytes.data()) == opcode)
                found.push_back(bytes);
        }
        return found;
    }

    // Sends to the client that spoke last.
    bool Send(const uint8_t* bytes, size_t length)
    {
        if (socket_ == HAL_SOCKET_NONE || !has_peer_)
            return false;
        // An empty datagram is a datagram too.
        static const uint8_t kNothing = 0;
        size_t sent = length;
        return hal_socket_sendto(socket_, bytes != nullptr ? bytes : &kNothing, &sent, &peer_) == HAL_ERROR_SUCCESS &&
               sent == length;
    }
    bool Send(const Bytes& bytes) { return Send(bytes.data(), bytes.size()); }
    // A datagram written by the codec: its size field gives its length.
    bool SendMessage(const uint8_t* msg) { return Send(msg, voduzo_ipc_get_size(msg)); }

    uint16_t NextEventSeqnum() { return event_seqnum_++; }

    Config config;

private:
    void Answer(const uint8_t* response) { SendMessage(response); }

    void AnswerStatus(const uint8_t* request, uint16_t status)
    {
        uint8_t response[VODUZO_IPC_MESSAGE_MAX] = {};
        voduzo_ipc_init_response(response, request);
        voduzo_ipc_set_status(response, status);
        Answer(response);
    }

    void Handle(const uint8_t* msg, size_t length)
    {
        if (length < VODUZO_IPC_HEAD_SIZE)
            return;
        const uint16_t opcode = voduzo_ipc_get_opcode(msg);
        const voduzo_ipc_status validation = voduzo_ipc_validate(msg, static_cast<uint32_t>(length));
        if (validation != VODUZO_IPC_STATUS_REQUEST) {
            AnswerStatus(msg, validation);
            return;
        }
        if (opcode == VODUZO_IPC_OPCODE_DISCONNECT || silent_.count(opcode) != 0)
            return;
        const auto status = statuses_.find(opcode);
        if (status != statuses_.end()) {
            AnswerStatus(msg, status->second);
            return;
        }
        uint8_t response[VODUZO_IPC_MESSAGE_MAX] = {};
        switch (opcode) {
            case VODUZO_IPC_OPCODE_CONNECT:
                voduzo_ipc_write_connect_response(response, msg, config.flags, config.device_name.c_str(),
                                                  config.dns_domain_name.c_str(), &config.instance_id,
                                                  &config.networks);
                break;
            case VODUZO_IPC_OPCODE_SET_ZERVA_DEVICE_NAME: {
                char name[VODUZO_IPC_NAME_SIZE];
                voduzo_ipc_read_zerva_device_name_changed(msg, name);
                config.device_name = name;
                voduzo_ipc_write_set_zerva_device_name_response(response, msg, name);
                break;
            }
            case VODUZO_IPC_OPCODE_SET_REMOTE_CONTROL_ALLOWED: {
                uint32_t allowed = 0;
                voduzo_ipc_read_set_remote_control_allowed(msg, &allowed);
                voduzo_ipc_init_response(response, msg);
                voduzo_wire_put_host16(response + VODUZO_IPC_REMOTE_CONTROL_OFFSET_ALLOWED,
                                       static_cast<uint16_t>(allowed));
                voduzo_ipc_set_size(response, static_cast<uint16_t>(VODUZO_IPC_REMOTE_CONTROL_MESSAGE_SIZE));
                break;
            }
            case VODUZO_IPC_OPCODE_SUBSCRIBE:
                voduzo_ipc_write_subscribe_response(response, msg,
                                                    has_subscribe_record_ ? &subscribe_record_ : nullptr);
                break;
            default:
                voduzo_ipc_init_response(response, msg);
                break;
        }
        Answer(response);
    }

    hal_socket socket_ = HAL_SOCKET_NONE;
    uint16_t port_ = 0;
    hal_sockaddr peer_ = {};
    bool has_peer_ = false;
    uint16_t event_seqnum_ = 0x4000;
    std::map<uint16_t, uint16_t> statuses_;
    std::set<uint16_t> silent_;
    voduzo_client_subscription subscribe_record_ = {};
    bool has_subscribe_record_ = false;
    std::vector<Bytes> received_;
};
