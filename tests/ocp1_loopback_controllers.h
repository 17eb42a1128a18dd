// Controllers on loopback TCP against the least OCP.1 network
// (ocp1_loopback_network.h), for fixtures that run the command handler's
// passes on the test's own thread between the controllers' steps.
#ifndef RUVI_TESTS_OCP1_LOOPBACK_CONTROLLERS_H
#define RUVI_TESTS_OCP1_LOOPBACK_CONTROLLERS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "OcaCommandHandler.h"
#include "ocp1_bytes.h"
#include "ocp1_loopback_network.h"

namespace ocp1_controller {

class LoopbackControllers
{
public:
    // Passes until the condition holds; false after five seconds.
    static bool PassUntil(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            OcaCommandHandler::GetInstance()->RunWithTimeout(10);
            if (condition()) {
                return true;
            }
        }
        return false;
    }

    // Connects a controller and runs passes until the device took it in;
    // returns its index, with its session in Session(index). accepted sees
    // the session before the handler does.
    size_t Connect(const ocp1_test::LoopbackNetwork& network,
                   const std::function<void(uint16_t)>& accepted = [](uint16_t) {})
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(network.GetListenPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        const size_t before = network.GetAcceptedSessions().size();
        EXPECT_TRUE(PassUntil([&]() { return network.GetAcceptedSessions().size() > before; }));
        m_controllers.push_back(fd);
        const uint16_t session = network.GetAcceptedSessions().empty() ? 0 : network.GetAcceptedSessions().back();
        m_sessions.push_back(session);
        accepted(session);
        // One more pass takes the new session into the handler's table.
        OcaCommandHandler::GetInstance()->RunWithTimeout(0);
        return m_controllers.size() - 1;
    }
    uint16_t Session(size_t controller) const { return m_sessions[controller]; }

    void Disconnect(size_t controller)
    {
        close(m_controllers[controller]);
        m_controllers[controller] = -1;
    }
    void CloseAll()
    {
        for (int fd : m_controllers) {
            if (fd >= 0) {
                close(fd);
            }
        }
        m_controllers.clear();
        m_sessions.clear();
    }

    void Send(size_t controller, const Bytes& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  send(m_controllers[controller], bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    // Up to count bytes the controller receives while passes run (five seconds at most).
    Bytes Receive(size_t controller, size_t count)
    {
        Bytes bytes;
        PassUntil([&]() { return ReadAvailable(controller, count, bytes); });
        return bytes;
    }
    // What arrives within a few passes; for checking that nothing does.
    Bytes ReceiveBriefly(size_t controller)
    {
        Bytes bytes;
        for (int pass = 0; pass < 5; ++pass) {
            OcaCommandHandler::GetInstance()->RunWithTimeout(10);
            ReadAvailable(controller, 65536, bytes);
        }
        return bytes;
    }

private:
    // True once count bytes are there or the peer closed.
    bool ReadAvailable(size_t controller, size_t count, Bytes& bytes)
    {
        pollfd entry{m_controllers[controller], POLLIN, 0};
        while (bytes.size() < count && poll(&entry, 1, 0) == 1) {
            uint8_t chunk[4096];
            const ssize_t got = recv(m_controllers[controller], chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (got <= 0) {
                return true;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes.size() >= count;
    }

    std::vector<int> m_controllers;
    std::vector<uint16_t> m_sessions;
};

}  // namespace ocp1_controller

#endif
