// The loopback world of the zgcp2 client fuzz targets: an environment whose
// loop runs on a clock the input moves, the client's and the server's
// datagram sockets, a stranger's address and one scratch message per head
// version. Made once per process; the targets reset what they change.
#ifndef RUVI_TESTS_ZGCP2_FUZZ_WORLD_H
#define RUVI_TESTS_ZGCP2_FUZZ_WORLD_H

#include <cstdint>
#include <cstdlib>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_socket.h"
#include "zgcp2_message.h"

namespace zgcp2_fuzz {

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The moment every input starts at. A clock carried over from the inputs
// before would make a finding depend on the whole run, so that its own file
// does not replay it, and over a long run it would overflow the 32-bit
// seconds.
inline constexpr hal_utime kWorldStart{1000, 0};

struct World {
    hal_env* env = nullptr;
    hal_utime now = kWorldStart;
    int client_fd = -1;
    int server_fd = -1;
    hal_sockaddr server_address{};
    hal_sockaddr stranger_address{};
    zgcp2_message* scratch[2] = {nullptr, nullptr};
    uint16_t last_seqnum = 0;
};

inline hal_error WorldNow(void* user, hal_utime* out)
{
    *out = static_cast<World*>(user)->now;
    return HAL_ERROR_SUCCESS;
}

inline int BindUdp(const char* host, hal_sockaddr* bound)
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

inline World* TheWorld()
{
    static World* world = nullptr;
    if (world == nullptr) {
        world = new World();
        Require(hal_env_setup_local(&world->env, nullptr, nullptr) == HAL_ERROR_SUCCESS);
        hal_event_loop_clock clock{WorldNow, nullptr, nullptr, world};
        Require(hal_event_loop_set_clock(world->env->events, &clock) == HAL_ERROR_SUCCESS);
        world->client_fd = BindUdp("127.0.0.1", nullptr);
        world->server_fd = BindUdp("127.0.0.1", &world->server_address);
        Require(hal_sockaddr_init(&world->stranger_address, HAL_AF_INET, "127.0.0.2", 4000) == HAL_ERROR_SUCCESS);
        world->scratch[0] = zgcp2_message_new(ZGCP2_HEADER_VERSION_1);
        world->scratch[1] = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
    }
    return world;
}

}  // namespace zgcp2_fuzz

#endif
