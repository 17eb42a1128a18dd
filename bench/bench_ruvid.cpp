// Load on the ruvid program: ruvip GET requests (a component request that
// changes nothing, answered with the whole component) from one client, one
// at a time, against the real daemon; beside it a plain UDP echo of the same
// request on the same loopback, served by a process of its own as the daemon
// is: the floor any datagram service pays.
// Reported: requests per second (items_per_second), the median and the 99th
// percentile of the round trip in microseconds, and for ruvid its rate as a
// share of the echo's (of_echo_rate, when the echo ran first).
//
// The daemon binds fixed ports (UDP 8600 and 4141), so the benchmark moves
// into a network namespace of its own (unshare, needs root) and starts the
// ruvid binary there, on the namespace's loopback, with stub host scripts
// in a temporary directory, non-persistent. Nothing reaches the host.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "hal_sockaddr.h"
#include "hal_socket.h"
#include "hal_time.h"
#include "ruvi_device.h"
#include "ruvip.h"
#include "zgcp2_message.h"

extern char** environ;

namespace {

constexpr uint16_t kVersion = 0x1100;
constexpr uint16_t kDaemonPort = 8600;
constexpr uint8_t kStopByte = 0xff;
constexpr size_t kSeqnumOffset = 4;
constexpr size_t kStatusOffset = 8;
constexpr hal_utime kReceiveTimeout = {2, 0};
constexpr auto kStartPatience = std::chrono::seconds(30);

// Answers every query the daemon makes of the host; everything else succeeds silently.
constexpr const char kStubScript[] = R"(#!/bin/sh
case "$0" in
*get-memory.sh) if [ "$1" = MAX ]; then echo 1048576; else echo 524288; fi ;;
*get-hostname.sh) echo bench ;;
*get-domainname.sh) echo bench.test ;;
*get-stats.sh) echo "0.0 -999 1 0 0" ;;
*get-dns-stats.sh | *get-dhcp-stats.sh) echo 0 ;;
esac
exit 0
)";

const char* const kScriptNames[] = {
    "start_daemon.sh", "stop_daemon.sh", "signal_daemon.sh", "carp/down.sh", "scripts/get-memory.sh",
    "scripts/get-hostname.sh", "scripts/get-domainname.sh", "scripts/iptables-add.sh",
    "scripts/iptables-remove.sh", "scripts/set-host.sh", "scripts/set-interface.sh", "scripts/ptp-generate.sh",
    "scripts/dhcp-generate.sh", "scripts/igmp-generate.sh", "scripts/carp-generate.sh",
    "scripts/dns-conf-generate.sh", "scripts/dns-root-generate.sh", "scripts/dns-zone-generate.sh",
    "scripts/get-dns-stats.sh", "scripts/get-dhcp-stats.sh", "scripts/get-stats.sh",
};

uint16_t ReadBe16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void WriteBe16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value & 0xFF);
}

// The bytes of one request message as the client sends it.
std::vector<uint8_t> RequestBytes(uint16_t opcode, bool component, uint16_t process_id)
{
    std::vector<uint8_t> bytes;
    zgcp2_message* message = zgcp2_message_new(ZGCP2_HEADER_VERSION_2);
    zerva_instance_id id = {{{0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01}}, process_id};
    ruvi_limits limits{};
    limits.num_components = RUVI_NUM_COMPONENTS;
    limits.max_ptp_unicast_devices = 102;
    limits.max_ptp_unicast_device_addresses = 3;
    limits.max_dns_subdomains = 40;
    ruvi_device* device = nullptr;
    bool built = message != nullptr && ruvi_device_new(nullptr, &limits, &device) == HAL_ERROR_SUCCESS;
    if (built) {
        zgcp2_message_set_instance_id(message, &id);
        built = zgcp2_message_init_request(message, kVersion, opcode) == HAL_ERROR_SUCCESS;
    }
    if (built && component) {
        ruvi_component_data data{};
        ruvi_component_data_init_device(&data, ruvip_component_from_opcode(opcode), device);
        built = ruvip_write_component_data(message, &data) == HAL_ERROR_SUCCESS;
    }
    if (built) {
        const uint8_t* packet = zgcp2_message_get_const_packet(message);
        bytes.assign(packet, packet + zgcp2_message_get_size(message));
    }
    ruvi_device_delete(device);
    zgcp2_message_delete(message);
    return bytes;
}

// Sends the request with this sequence number and waits for its response;
// the daemon's events in between are skipped. False on a timeout.
bool RoundTrip(int fd, std::vector<uint8_t>* request, uint16_t seqnum, uint16_t* status)
{
    WriteBe16(request->data() + kSeqnumOffset, seqnum);
    size_t length = request->size();
    if (hal_socket_send(fd, request->data(), &length) != HAL_ERROR_SUCCESS)
        return false;
    uint8_t answer[ZGCP2_MAX_PACKET_SIZE];
    for (;;) {
        length = sizeof(answer);
        if (hal_socket_recv(fd, answer, &length) != HAL_ERROR_SUCCESS || length < ZGCP2_HEAD2_SIZE)
            return false;
        const uint16_t answer_status = ReadBe16(answer + kStatusOffset);
        if (answer_status != ZGCP2_SC_EVENT && ReadBe16(answer + kSeqnumOffset) == seqnum) {
            *status = answer_status;
            return true;
        }
    }
}

double Percentile(std::vector<double>* samples, double share)
{
    if (samples->empty())
        return 0.0;
    const size_t index = std::min(samples->size() - 1, static_cast<size_t>(share * samples->size()));
    std::nth_element(samples->begin(), samples->begin() + index, samples->end());
    return (*samples)[index];
}

// The namespace, the daemon and the echo server, set up once for all runs
// and taken down when the program ends.
class Sandbox {
public:
    static Sandbox& Get()
    {
        static Sandbox sandbox;
        return sandbox;
    }

    const std::string& error() const { return error_; }
    const hal_sockaddr& echo_address() const { return echo_address_; }

    ~Sandbox()
    {
        if (echo_ > 0) {
            int fd = HAL_SOCKET_NONE;
            uint8_t stop = kStopByte;
            size_t length = 1;
            if (hal_socket_connect_datagram(&fd, &echo_address_) == HAL_ERROR_SUCCESS)
                hal_socket_send(fd, &stop, &length);
            hal_socket_close(&fd);
            int status = 0;
            while (waitpid(echo_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        hal_socket_close(&echo_fd_);
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            int status = 0;
            while (waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }

private:
    Sandbox()
    {
        if (EnterNamespace() && MakeHostTree() && StartDaemon())
            StartEcho();
    }

    bool Fail(const std::string& what)
    {
        error_ = what;
        return false;
    }

    bool EnterNamespace()
    {
        if (unshare(CLONE_NEWNET) != 0)
            return Fail(std::string("unshare(CLONE_NEWNET): ") + strerror(errno) + " (run as root)");
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
        bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (fd >= 0)
            close(fd);
        return up || Fail("cannot bring up the namespace's loopback");
    }

    bool MakeHostTree()
    {
        char pattern[] = "/tmp/ruvid-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return Fail("mkdtemp failed");
        root_ = pattern;
        for (const char* directory : {"config/scripts", "config/carp", "config/ptp", "config/dhcp", "runtime",
                                      "preset", "bin", "path"})
            std::filesystem::create_directories(root_ + "/" + directory);
        std::vector<std::string> paths;
        for (const char* name : kScriptNames)
            paths.push_back(root_ + "/config/" + name);
        paths.push_back(root_ + "/path/rndc");
        for (const std::string& path : paths) {
            std::ofstream(path) << kStubScript;
            if (chmod(path.c_str(), 0755) != 0)
                return Fail("cannot install " + path);
        }
        return true;
    }

    bool StartDaemon()
    {
        const std::string program = RUVID_PROGRAM;
        std::vector<std::string> args = {program,
                                         "-i=lo",
                                         "-p",
                                         "-ll=error",
                                         "-cd=" + root_ + "/config",
                                         "-rd=" + root_ + "/runtime",
                                         "-pd=" + root_ + "/preset",
                                         "-bd=" + root_ + "/bin"};
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (strncmp(*entry, "PATH=", 5) != 0)
                env.emplace_back(*entry);
        const char* path = getenv("PATH");
        env.push_back("PATH=" + root_ + "/path:" + (path != nullptr ? path : "/usr/bin:/bin"));
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string output = root_ + "/ruvid.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        int error = posix_spawn(&daemon_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            daemon_ = -1;
            return Fail(program + ": " + strerror(error));
        }
        return true;
    }

    void StartEcho()
    {
        hal_sockaddr any;
        hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
        if (hal_socket_bind_datagram(&echo_fd_, &any) != HAL_ERROR_SUCCESS ||
            hal_socket_get_name(echo_fd_, &echo_address_) != HAL_ERROR_SUCCESS) {
            Fail("no loopback socket for the echo");
            return;
        }
        echo_ = fork();
        if (echo_ == 0) {
            EchoLoop(echo_fd_);
            _exit(0);
        }
        if (echo_ < 0)
            Fail(std::string("fork: ") + strerror(errno));
    }

    static void EchoLoop(int fd)
    {
        uint8_t buffer[ZGCP2_MAX_PACKET_SIZE];
        for (;;) {
            size_t length = sizeof(buffer);
            hal_sockaddr source;
            if (hal_socket_recvfrom(fd, buffer, &length, &source) != HAL_ERROR_SUCCESS)
                continue;
            if (length == 1 && buffer[0] == kStopByte)
                break;
            hal_socket_sendto(fd, buffer, &length, &source);
        }
    }

    std::string error_;
    std::string root_;
    pid_t daemon_ = -1;
    int echo_fd_ = HAL_SOCKET_NONE;
    hal_sockaddr echo_address_{};
    pid_t echo_ = -1;
};

// A connected socket with a receive timeout, so that a lost datagram ends
// the run instead of hanging it.
bool OpenClient(const hal_sockaddr& server, int* fd, uint16_t* port)
{
    hal_sockaddr local;
    bool opened = hal_socket_connect_datagram(fd, &server) == HAL_ERROR_SUCCESS &&
                  hal_socket_set_recv_timeout(*fd, &kReceiveTimeout) == HAL_ERROR_SUCCESS &&
                  hal_socket_get_name(*fd, &local) == HAL_ERROR_SUCCESS;
    if (opened)
        *port = hal_sockaddr_port(&local);
    return opened;
}

// Connects to the daemon, retrying while it starts up.
bool ConnectDaemon(int fd, uint16_t port)
{
    std::vector<uint8_t> connect = RequestBytes(RUVIP_OPCODE_CONNECT, false, port);
    const auto give_up = std::chrono::steady_clock::now() + kStartPatience;
    uint16_t status = 0;
    uint16_t seqnum = 1;
    bool connected = false;
    while (!connected && std::chrono::steady_clock::now() < give_up) {
        connected = RoundTrip(fd, &connect, seqnum++, &status) && status == ZGCP2_SC_RESPONSE;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return connected;
}

double g_echo_rate = 0.0;

void Report(benchmark::State& state, std::vector<double>* latencies)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
}

// Frees the daemon's client slot at once rather than after its keep-alive timeout.
void DisconnectDaemon(int fd, uint16_t port, uint16_t seqnum)
{
    std::vector<uint8_t> disconnect = RequestBytes(RUVIP_OPCODE_DISCONNECT, false, port);
    uint16_t status = 0;
    RoundTrip(fd, &disconnect, seqnum, &status);
}

void BM_UdpEchoBaseline(benchmark::State& state)
{
    Sandbox& sandbox = Sandbox::Get();
    int fd = HAL_SOCKET_NONE;
    uint16_t port = 0;
    if (!sandbox.error().empty() || !OpenClient(sandbox.echo_address(), &fd, &port)) {
        state.SkipWithError(sandbox.error().empty() ? "no client socket" : sandbox.error().c_str());
        return;
    }
    std::vector<uint8_t> request = RequestBytes(RUVIP_OPCODE_BASE, true, port);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    uint16_t seqnum = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint16_t status = 0;
        const auto sent = std::chrono::steady_clock::now();
        // The echo answers with the request itself: status 0 and the same seqnum.
        if (!RoundTrip(fd, &request, ++seqnum, &status)) {
            state.SkipWithError("echo lost a datagram");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed.count() > 0)
        g_echo_rate = static_cast<double>(state.iterations()) / std::chrono::duration<double>(elapsed).count();
    Report(state, &latencies);
    hal_socket_close(&fd);
}
BENCHMARK(BM_UdpEchoBaseline)->UseRealTime();

void BM_RuvidGet(benchmark::State& state)
{
    Sandbox& sandbox = Sandbox::Get();
    hal_sockaddr daemon;
    hal_sockaddr_init_loopback(&daemon, HAL_AF_INET, kDaemonPort);
    int fd = HAL_SOCKET_NONE;
    uint16_t port = 0;
    if (!sandbox.error().empty() || !OpenClient(daemon, &fd, &port) || !ConnectDaemon(fd, port)) {
        state.SkipWithError(sandbox.error().empty() ? "ruvid did not answer Connect" : sandbox.error().c_str());
        hal_socket_close(&fd);
        return;
    }
    std::vector<uint8_t> request = RequestBytes(RUVIP_OPCODE_BASE, true, port);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    uint16_t seqnum = 0x100;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint16_t status = 0;
        const auto sent = std::chrono::steady_clock::now();
        if (!RoundTrip(fd, &request, ++seqnum, &status) || status != ZGCP2_SC_RESPONSE) {
            state.SkipWithError("ruvid did not answer a GET");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    Report(state, &latencies);
    if (g_echo_rate > 0.0 && elapsed.count() > 0) {
        const double rate = static_cast<double>(state.iterations()) / std::chrono::duration<double>(elapsed).count();
        state.counters["of_echo_rate"] = rate / g_echo_rate;
    }
    DisconnectDaemon(fd, port, ++seqnum);
    hal_socket_close(&fd);
}
BENCHMARK(BM_RuvidGet)->UseRealTime();

}  // namespace
