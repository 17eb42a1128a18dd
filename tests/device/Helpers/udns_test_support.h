// What the reconfirm server's tests share: the host interfaces with a
// recording logger (from the DNS-SD tests), requests as peers send them, and
// a small TCP client for the server's port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ReconfirmMessage.h"
#include "dnssd_service_support.h"

namespace udns_test {

using namespace std::chrono_literals;

inline ReconfirmRequest Request(const std::string& name, const std::string& type = "_velinclock._udp",
                                const std::string& domain = "parent.tamor.velin", uint16_t port = 1,
                                const std::string& hostAddress = "127.0.0.1",
                                std::vector<std::string> txt = {"txtvers=1"})
{
    ReconfirmRequest request;
    request.serviceName = name;
    request.registrationType = type;
    request.domain = domain;
    request.hostName = "dev1.other.net";
    request.port = port;
    request.hostAddress = hostAddress;
    request.interfaceIndex = 2;
    request.txtRecords = std::move(txt);
    return request;
}

inline std::vector<uint8_t> RequestBytes(const ReconfirmRequest& request)
{
    std::vector<uint8_t> bytes;
    ReconfirmMessage::WriteReconfirmRequest(request, bytes);
    return bytes;
}

// The server's answer to a request: sync, length, version, 2, name, result.
inline std::vector<uint8_t> Answer(const std::string& name, uint8_t result, uint8_t version = 1)
{
    const size_t length = name.size() + 5;
    std::vector<uint8_t> bytes = {0x3C, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), version, 2,
                                  static_cast<uint8_t>(name.size() >> 8), static_cast<uint8_t>(name.size())};
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(result);
    return bytes;
}

inline std::vector<uint8_t> KeepAlive()
{
    std::vector<uint8_t> bytes;
    ReconfirmMessage::WriteKeepAlive(bytes);
    return bytes;
}

// A browser's end of a connection to the server.
class TcpClient
{
public:
    TcpClient() = default;
    ~TcpClient() { Close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // From source when given (any 127.x.y.z works on loopback): the server
    // sees that host.
    bool Connect(uint16_t port, const std::string& address = "127.0.0.1", const std::string& source = "")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                return false;
            }
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    void Close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }
    bool Send(const std::vector<uint8_t>& bytes) const
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Exactly count bytes, or what came before the limit (see
    // ruvi_test::Patience).
    std::vector<uint8_t> Receive(size_t count, std::chrono::milliseconds limit = ruvi_test::kLeastPatience) const
    {
        limit = ruvi_test::Patience(limit);
        std::vector<uint8_t> bytes;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            uint8_t chunk[2048];
            const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }
    // The server closed the connection (a read gives end of stream) within
    // the limit (see ruvi_test::Patience).
    bool ClosedByPeer(std::chrono::milliseconds limit = ruvi_test::kLeastPatience) const
    {
        limit = ruvi_test::Patience(limit);
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        uint8_t byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int fd_ = -1;
};

}  // namespace udns_test
