// Request/response round trips on loopback: a zgcp2 client and a zgcp2 server
// (in its own thread and event loop) against a plain UDP echo of the same
// payload (in a thread of its own too), the floor that any datagram protocol
// on this machine pays. The two are measured in alternating short rounds
// within one run (bench_interleave.h), as scheduled and with the client, the
// server and the echo pinned to one CPU.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_interleave.h"

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "zgcp2_client.h"
#include "zgcp2_heap.h"
#include "zgcp2_message.h"
#include "zgcp2_server.h"

namespace {

constexpr uint16_t kVersion = 0x1000;
constexpr uint16_t kAdd = 0x110;
// Head version 2 and one uint32: the size of the zgcp2 request and answer.
constexpr size_t kEchoSize = 24;
// EchoLoop takes this byte as the stop signal only when it is the whole datagram. Echo requests
// are 24 bytes long, so none can end the loop.
constexpr uint8_t kStopByte = 0xff;
const zerva_instance_id kClientId = {{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}, 0x1234};

// Port 0 lets the system pick a free port. The name read back then holds the real one, which the
// client side needs for its connect.
bool BindLoopback(int* fd, hal_sockaddr* address)
{
    hal_sockaddr any;
    hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
    return hal_socket_bind_datagram(fd, &any) == HAL_ERROR_SUCCESS &&
           hal_socket_get_name(*fd, address) == HAL_ERROR_SUCCESS;
}

// --- Plain UDP echo --------------------------------------------------------------

pid_t ThreadId()
{
    // Pinning works on kernel thread ids, which a std::thread::id does not give.
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Blocking receive and send back, until a one-byte datagram says stop.
void EchoLoop(int fd, std::atomic<pid_t>* thread_id)
{
    *thread_id = ThreadId();
    uint8_t buffer[ZGCP2_MAX_PACKET_SIZE];
    for (;;) {
        // The length goes in as the buffer's capacity and comes back as the size received, so it
        // is set again on each pass. Left at 24 it would cut the room offered to the next
        // datagram.
        size_t length = sizeof(buffer);
        hal_sockaddr source;
        if (hal_socket_recvfrom(fd, buffer, &length, &source) != HAL_ERROR_SUCCESS)
            continue;
        if (length == 1 && buffer[0] == kStopByte)
            break;
        hal_socket_sendto(fd, buffer, &length, &source);
    }
}

// --- zgcp2 client and server ------------------------------------------------------------

struct ServerSide {
    // Stored by the server thread before ready, so the benchmark can pin that thread once it has
    // seen ready.
    std::atomic<pid_t> thread_id{0};
    int socket = HAL_SOCKET_NONE;
    hal_sockaddr address{};
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    // A plain bool is enough: the server thread writes it only before it stores ready, and the
    // benchmark reads it only after loading ready as true.
    bool failed = false;
};

// Answers with the value plus one, so the client can tell its own answer from a stale one. A value
// of 7 comes back as 8; 0xffffffff wraps to 0, as does the client's own uint32_t sum.
void AnswerAdd(zgcp2_server*, zgcp2_server_event_info* info)
{
    if (zgcp2_message_get_opcode(info->request) != kAdd)
        return;
    uint32_t value = 0;
    uint16_t offset = 0;
    zgcp2_heap_read_uint32(info->request, 0, &value);
    zgcp2_heap_write_uint32(info->response, value + 1, &offset);
}

// The server runs the loop of its own thread, as the daemon's main loop does.
void ServerLoop(ServerSide* side)
{
    side->thread_id = ThreadId();
    hal_logger* log = hal_log_new();
    hal_env* env = nullptr;
    zgcp2_server* server = nullptr;
    if (log == nullptr || hal_env_setup_local(&env, log, nullptr) != HAL_ERROR_SUCCESS) {
        side->failed = true;
    } else {
        server = zgcp2_server_new(env, ZGCP2_HEADER_VERSION_2, 16);
        const zgcp2_version_range range = {0x1000, 0x1100};
        const hal_utime timeout = {10, 0};
        // The chain stops at the first step that fails, so the server is initialised only once its
        // request callback is in place.
        side->failed = server == nullptr ||
                       zgcp2_server_set_event_cb(server, ZGCP2_SERVER_EVENT_CLIENT_REQUEST, AnswerAdd) != 0 ||
                       zgcp2_server_init(server, &range, side->socket, &timeout) != HAL_ERROR_SUCCESS;
    }
    // Set on failure too: the benchmark thread spins on this flag and would otherwise wait for
    // ever.
    side->ready = true;
    // Bounds each pass of the event loop, because stop is looked at only between passes.
    const hal_utime wait = {0, 100000};
    while (!side->failed && !side->stop)
        hal_event_loop_process(env->events, &wait, nullptr);
    // Torn down in reverse order of creation: the server uses the environment, and the environment
    // uses the log.
    zgcp2_server_delete(server);
    if (env != nullptr)
        hal_env_release(env);
    hal_log_delete(log);
}

// The client's context: OnClientEvent fills it in and RoundTrip waits on it. Both run on the
// benchmark's thread, so the fields need no atomics.
struct ClientSide {
    bool answered = false;
    uint32_t value = 0;
};

void OnClientEvent(zgcp2_client* client, zgcp2_client_event_info* info)
{
    auto* side = static_cast<ClientSide*>(zgcp2_client_get_context(client));
    if ((info->flags & ZGCP2_CLIENT_EVENT_RESPONSE) != 0) {
        zgcp2_heap_read_uint32(info->message, 0, &side->value);
        side->answered = true;
    }
}

// Sends one request and waits for its answer as a polled user does: select
// on the socket, then let the client read.
bool RoundTrip(zgcp2_client* client, ClientSide* side, uint16_t opcode, uint32_t value)
{
    zgcp2_client_request* request = nullptr;
    if (zgcp2_client_allocate_request(client, &request) != HAL_ERROR_SUCCESS)
        return false;
    zgcp2_message* message = zgcp2_client_request_get_message(request);
    zgcp2_message_init_request(message, kVersion, opcode);
    uint16_t offset = 0;
    // Only kAdd carries a value; the Connect request goes out with an empty body.
    if (opcode == kAdd)
        zgcp2_heap_write_uint32(message, value, &offset);
    // Cleared before the send, as a true left over from the previous trip would end the wait at
    // once.
    side->answered = false;
    if (zgcp2_client_request_send(request) != HAL_ERROR_SUCCESS) {
        // The client was created for one request, so an unsent one has to give its slot back
        // before another can be allocated.
        zgcp2_client_request_cancel(request);
        return false;
    }
    // The limit holds for each wait, not for the whole trip: a datagram that is not the answer
    // starts a new wait.
    const hal_utime limit = {5, 0};
    while (!side->answered) {
        if (hal_socket_wait_for_read(zgcp2_client_get_socket(client), &limit) != HAL_ERROR_SUCCESS)
            return false;
        zgcp2_client_process(client, nullptr);
    }
    return true;
}

// The rounds of the plain echo: a connected client socket, blocking.
class EchoSide {
public:
    bool Start()
    {
        hal_sockaddr address;
        if (!BindLoopback(&echo_socket_, &address) ||
            hal_socket_connect_datagram(&client_socket_, &address) != HAL_ERROR_SUCCESS)
            return false;
        thread_ = std::thread(EchoLoop, echo_socket_, &thread_id_);
        // The id stays 0 until the thread runs, and no real thread has id 0. After this wait
        // thread_id() can be used for pinning.
        while (thread_id_ == 0)
            std::this_thread::yield();
        return true;
    }
    ~EchoSide()
    {
        // The thread exists only if Start got as far as creating it. It is stopped and joined
        // before the sockets close, so it never receives on a closed descriptor.
        if (thread_.joinable()) {
            uint8_t stop = kStopByte;
            size_t length = 1;
            hal_socket_send(client_socket_, &stop, &length);
            thread_.join();
        }
        hal_socket_close(&client_socket_);
        hal_socket_close(&echo_socket_);
    }
    pid_t thread_id() const { return thread_id_; }

    bench_interleave::Round Run(std::chrono::steady_clock::time_point deadline)
    {
        bench_interleave::Round round;
        uint8_t request[kEchoSize] = {0x10, 0x00, 0x00, kEchoSize};
        uint8_t answer[ZGCP2_MAX_PACKET_SIZE];
        const auto started = std::chrono::steady_clock::now();
        auto now = started;
        // The deadline is checked only between trips, so the last one may overrun it. The round's
        // time therefore runs to the last answer: with a deadline of 10 ms and a last answer at
        // 10.3 ms, seconds is 0.0103.
        while (now < deadline) {
            size_t length = sizeof(request);
            hal_socket_send(client_socket_, request, &length);
            length = sizeof(answer);
            if (hal_socket_recv(client_socket_, answer, &length) != HAL_ERROR_SUCCESS)
                return bench_interleave::Round{};
            const auto answered = std::chrono::steady_clock::now();
            round.latencies.push_back(std::chrono::duration<double, std::micro>(answered - now).count());
            round.requests += 1;
            // One clock reading ends this trip and starts the next, so the latencies add up to the
            // round's seconds with no gaps.
            now = answered;
        }
        round.seconds = std::chrono::duration<double>(now - started).count();
        return round;
    }

private:
    int echo_socket_ = HAL_SOCKET_NONE;
    int client_socket_ = HAL_SOCKET_NONE;
    std::atomic<pid_t> thread_id_{0};
    std::thread thread_;
};

// Argument 1: the client (this thread), the server thread and the echo
// thread are pinned to one CPU for the run.
void BM_Zgcp2BesideEcho(benchmark::State& state)
{
    EchoSide echo;
    if (!echo.Start()) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    ServerSide server_side;
    if (!BindLoopback(&server_side.socket, &server_side.address) ||
        hal_socket_set_blocking(server_side.socket, 0) != HAL_ERROR_SUCCESS) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    // From here on no path returns early: failures fall through to the join below, since
    // destroying a std::thread that is still joinable ends the process.
    std::thread server_thread(ServerLoop, &server_side);
    while (!server_side.ready)
        std::this_thread::yield();

    hal_env env{nullptr, nullptr, 1, 0};
    ClientSide client_side;
    int client_socket = HAL_SOCKET_NONE;
    // This client has no event loop; RoundTrip waits on the socket and drives it by hand.
    zgcp2_client* client = zgcp2_client_new(&env, 0, ZGCP2_HEADER_VERSION_2, 1);
    bool ready = !server_side.failed && client != nullptr &&
                 hal_socket_connect_datagram(&client_socket, &server_side.address) == HAL_ERROR_SUCCESS &&
                 hal_socket_set_blocking(client_socket, 0) == HAL_ERROR_SUCCESS &&
                 zgcp2_client_initialise(client, &kClientId, client_socket, 1, 0, nullptr) == HAL_ERROR_SUCCESS;
    if (ready) {
        zgcp2_client_set_context(client, &client_side);
        zgcp2_client_set_event_cb(client, OnClientEvent);
        // The connection has to stand before the first kAdd, and its round trip stays outside the
        // measured rounds.
        ready = RoundTrip(client, &client_side, ZGCP2_OPCODE_CONNECT, 0) &&
                zgcp2_client_get_state(client) == ZGCP2_CLIENT_STATE_CONNECTED;
    }
    const bool pinned = state.range(0) != 0;
    if (!ready) {
        state.SkipWithError("client could not connect");
    } else {
        uint32_t value = 0;
        // Built like EchoSide::Run, with the same clock readings and bookkeeping per trip, so that
        // these weigh equally on both sides. A failed trip or a wrong sum gives back an empty
        // round.
        auto zgcp2_round = [&](std::chrono::steady_clock::time_point deadline) {
            bench_interleave::Round round;
            const auto started = std::chrono::steady_clock::now();
            auto now = started;
            while (now < deadline) {
                if (!RoundTrip(client, &client_side, kAdd, value) || client_side.value != value + 1)
                    return bench_interleave::Round{};
                ++value;
                const auto answered = std::chrono::steady_clock::now();
                round.latencies.push_back(std::chrono::duration<double, std::micro>(answered - now).count());
                round.requests += 1;
                now = answered;
            }
            round.seconds = std::chrono::duration<double>(now - started).count();
            return round;
        };
        for (auto _ : state) {
            std::vector<pid_t> others;
            if (pinned)
                others = {server_side.thread_id.load(), echo.thread_id()};
            bench_interleave::Pinning pinning(others);
            if (pinned && !pinning.ok()) {
                state.SkipWithError("cannot pin to one CPU");
                // Leaves the loop rather than the function, so the server thread is still stopped
                // and joined.
                break;
            }
            // The flag picks the side of each round: true for zgcp2, false for the echo. The
            // deadline is worked out afresh every time.
            bench_interleave::Interleave(state, [&](bool system) {
                const auto deadline = std::chrono::steady_clock::now() + bench_interleave::RoundLength();
                return system ? zgcp2_round(deadline) : echo.Run(deadline);
            });
        }
    }
    // The server's socket and server_side are both in use by the thread, so the join comes before
    // the close and the end of the scope.
    server_side.stop = true;
    server_thread.join();
    zgcp2_client_delete(client);
    hal_socket_close(&client_socket);
    hal_socket_close(&server_side.socket);
    state.SetLabel(pinned ? "pinned to one CPU" : "as scheduled");
    bench_interleave::LoadAverage(state);
}
// One iteration holds all the interleaved rounds. Real time is used because much of the work
// happens in the server and echo threads, which this thread's CPU time would leave out.
BENCHMARK(BM_Zgcp2BesideEcho)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
