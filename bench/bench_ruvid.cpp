// Load on the ruvid program: ruvip GET requests (a component request that
// changes nothing, answered with the whole component) against the real
// daemon; beside it a plain UDP echo of the same request on the same
// loopback, served by a process of its own as the daemon is: the floor any
// datagram service pays. Echo and daemon are measured in alternating short
// rounds within one run (bench_interleave.h), from one client as scheduled
// and with client, daemon and echo pinned to one CPU, and from 16 concurrent
// clients. Two longer runs give the daemon's system calls per request under a
// backlog (counted by strace, when installed) and its resident memory before
// and after a long series of requests.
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_interleave.h"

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
    pid_t daemon_pid() const { return daemon_; }
    // What the daemon wrote (errors only), for a report of a lost request.
    std::string DaemonOutput() const
    {
        std::ifstream in(root_ + "/ruvid.out");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    pid_t echo_pid() const { return echo_; }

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
        // Another build of the daemon may be measured with the same benchmark.
        const char* other = getenv("RUVI_BENCH_RUVID");
        const std::string program = other != nullptr && *other != '\0' ? other : RUVID_PROGRAM;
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

// The daemon's resident set once it first answered, and the requests it
// answered since, over all benchmarks of the run.
long g_rss_at_start_kb = -1;
std::atomic<uint64_t> g_daemon_requests{0};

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
    if (connected && g_rss_at_start_kb < 0)
        g_rss_at_start_kb = bench_interleave::ResidentKb(Sandbox::Get().daemon_pid());
    return connected;
}

// Frees the daemon's client slot at once rather than after its keep-alive timeout.
void DisconnectDaemon(int fd, uint16_t port, uint16_t seqnum)
{
    std::vector<uint8_t> disconnect = RequestBytes(RUVIP_OPCODE_DISCONNECT, false, port);
    uint16_t status = 0;
    RoundTrip(fd, &disconnect, seqnum, &status);
}

// One client socket, of the echo or of the daemon (connected), with its GET.
class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client()
    {
        if (daemon_ && connected_)
            DisconnectDaemon(fd_, port_, ++seqnum_);
        hal_socket_close(&fd_);
    }

    bool Open(bool daemon)
    {
        Sandbox& sandbox = Sandbox::Get();
        daemon_ = daemon;
        hal_sockaddr address = sandbox.echo_address();
        if (daemon)
            hal_sockaddr_init_loopback(&address, HAL_AF_INET, kDaemonPort);
        if (!sandbox.error().empty() || !OpenClient(address, &fd_, &port_))
            return false;
        if (daemon) {
            connected_ = ConnectDaemon(fd_, port_);
            if (!connected_)
                return false;
        }
        request_ = RequestBytes(RUVIP_OPCODE_BASE, true, port_);
        seqnum_ = 0x100;
        return !request_.empty();
    }

    // Round trips one after the other until the deadline, and at least one:
    // a thread of a concurrent round that a busy machine starts only after
    // the deadline must not read as a service that answered nothing.
    bench_interleave::Round Run(std::chrono::steady_clock::time_point deadline)
    {
        bench_interleave::Round round;
        const auto started = std::chrono::steady_clock::now();
        auto now = started;
        do {
            uint16_t status = 0;
            // The echo answers with the request itself, status 0.
            if (!RoundTrip(fd_, &request_, ++seqnum_, &status) || (daemon_ && status != ZGCP2_SC_RESPONSE)) {
                fprintf(stderr, "%s: request %u after %llu in the round: %s (status 0x%04x)\n",
                        daemon_ ? "ruvid" : "echo", static_cast<unsigned>(seqnum_),
                        static_cast<unsigned long long>(round.requests),
                        status == 0 ? "no answer within 2 s" : "unexpected status", static_cast<unsigned>(status));
                if (daemon_) {
                    // Late or lost: wait longer for the answer.
                    const auto lost_at = std::chrono::steady_clock::now();
                    bool late = false;
                    uint8_t answer[ZGCP2_MAX_PACKET_SIZE];
                    for (int tries = 0; tries < 5 && !late; ++tries) {
                        size_t length = sizeof(answer);
                        if (hal_socket_recv(fd_, answer, &length) == HAL_ERROR_SUCCESS && length >= ZGCP2_HEAD2_SIZE) {
                            late = ReadBe16(answer + kStatusOffset) != ZGCP2_SC_EVENT &&
                                   ReadBe16(answer + kSeqnumOffset) == seqnum_;
                            fprintf(stderr, "got seqnum %u opcode 0x%04x status 0x%04x size %zu\n",
                                    ReadBe16(answer + kSeqnumOffset), ReadBe16(answer + 6),
                                    ReadBe16(answer + kStatusOffset), length);
                        }
                    }
                    fprintf(stderr, "%s after %.3f s more\n", late ? "answered" : "no answer",
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - lost_at).count());
                    fprintf(stderr, "ruvid's output:\n%s\n", Sandbox::Get().DaemonOutput().c_str());
                    const std::string proc = "/proc/" + std::to_string(Sandbox::Get().daemon_pid());
                    std::ifstream stat(proc + "/stat");
                    std::string state;
                    std::getline(stat, state);
                    fprintf(stderr, "daemon stat: %s\n", state.c_str());
                    std::error_code ignored;
                    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ignored))
                        fprintf(stderr, "daemon fd %s -> %s\n", entry.path().filename().c_str(),
                                std::filesystem::read_symlink(entry.path(), ignored).c_str());
                    std::ifstream udp("/proc/net/udp");
                    std::string entry;
                    while (std::getline(udp, entry))
                        if (entry.find(":2198 ") != std::string::npos)
                            fprintf(stderr, "daemon socket: %s\n", entry.c_str());
                    std::ifstream snmp("/proc/net/snmp");
                    std::string line;
                    while (std::getline(snmp, line))
                        if (line.rfind("Udp:", 0) == 0)
                            fprintf(stderr, "%s\n", line.c_str());
                    // Datagrams the kernel dropped before any socket saw them
                    // (second column, per CPU): the UDP counters miss those.
                    std::ifstream softnet("/proc/net/softnet_stat");
                    while (std::getline(softnet, line))
                        fprintf(stderr, "softnet: %s\n", line.c_str());
                    // Whether the daemon still serves this client: one lost
                    // datagram, or a daemon that stopped reading its socket.
                    uint16_t probe_status = 0;
                    const bool probed = RoundTrip(fd_, &request_, ++seqnum_, &probe_status);
                    fprintf(stderr, "a further request %u: %s (status 0x%04x)\n", static_cast<unsigned>(seqnum_),
                            probed ? "answered" : "no answer within 2 s", static_cast<unsigned>(probe_status));
                }
                round.requests = 0;
                return round;
            }
            const auto answered = std::chrono::steady_clock::now();
            round.latencies.push_back(std::chrono::duration<double, std::micro>(answered - now).count());
            round.requests += 1;
            now = answered;
        } while (now < deadline);
        round.seconds = std::chrono::duration<double>(now - started).count();
        if (daemon_)
            g_daemon_requests += round.requests;
        return round;
    }

    // count GETs with up to window of them outstanding at once, so that a
    // backlog stands in the server's queue; false when an answer is missing.
    bool RunPipelined(long count, int window)
    {
        uint8_t answer[ZGCP2_MAX_PACKET_SIZE];
        long sent = 0;
        long answered = 0;
        while (answered < count) {
            const uint16_t first = static_cast<uint16_t>(seqnum_ + 1);
            int batch = 0;
            while (batch < window && sent < count) {
                WriteBe16(request_.data() + kSeqnumOffset, ++seqnum_);
                size_t length = request_.size();
                if (hal_socket_send(fd_, request_.data(), &length) != HAL_ERROR_SUCCESS)
                    return false;
                ++batch;
                ++sent;
            }
            for (int got = 0; got < batch;) {
                size_t length = sizeof(answer);
                if (hal_socket_recv(fd_, answer, &length) != HAL_ERROR_SUCCESS || length < ZGCP2_HEAD2_SIZE)
                    return false;
                const uint16_t offset = static_cast<uint16_t>(ReadBe16(answer + kSeqnumOffset) - first);
                if (ReadBe16(answer + kStatusOffset) != ZGCP2_SC_EVENT && offset < batch)
                    ++got;
            }
            answered += batch;
        }
        if (daemon_)
            g_daemon_requests += static_cast<uint64_t>(count);
        return true;
    }

private:
    bool daemon_ = false;
    bool connected_ = false;
    int fd_ = HAL_SOCKET_NONE;
    uint16_t port_ = 0;
    uint16_t seqnum_ = 0;
    std::vector<uint8_t> request_;
};

const char* SandboxError(const char* otherwise)
{
    const std::string& error = Sandbox::Get().error();
    return error.empty() ? otherwise : error.c_str();
}

// One client, echo and daemon in alternating rounds. Argument 1: the client
// thread, the daemon and the echo are pinned to one CPU for the run, so that
// every round trip includes two switches between processes on that CPU.
void BM_RuvidGetBesideEcho(benchmark::State& state)
{
    Client echo;
    Client daemon;
    if (!echo.Open(false) || !daemon.Open(true)) {
        state.SkipWithError(SandboxError("ruvid or the echo did not answer"));
        return;
    }
    const bool pinned = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<pid_t> others;
        if (pinned)
            others = {Sandbox::Get().daemon_pid(), Sandbox::Get().echo_pid()};
        bench_interleave::Pinning pinning(others);
        if (pinned && !pinning.ok()) {
            state.SkipWithError("cannot pin to one CPU");
            break;
        }
        bench_interleave::Interleave(state, [&](bool system) {
            const auto deadline = std::chrono::steady_clock::now() + bench_interleave::RoundLength();
            return system ? daemon.Run(deadline) : echo.Run(deadline);
        });
    }
    state.SetLabel(pinned ? "pinned to one CPU" : "as scheduled");
    bench_interleave::LoadAverage(state);
}
BENCHMARK(BM_RuvidGetBesideEcho)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kConcurrentClients = 16;

// Every client in a thread of its own for one round; the round's rate is the
// requests of all of them over the time from the start to the last one's end.
bench_interleave::Round ConcurrentRound(std::vector<std::unique_ptr<Client>>* clients)
{
    std::vector<bench_interleave::Round> rounds(clients->size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<std::chrono::steady_clock::time_point> ends(clients->size());
    std::chrono::steady_clock::time_point deadline;
    for (size_t i = 0; i < clients->size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            rounds[i] = (*clients)[i]->Run(deadline);
            ends[i] = std::chrono::steady_clock::now();
        });
    }
    const auto started = std::chrono::steady_clock::now();
    deadline = started + bench_interleave::RoundLength();
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();
    bench_interleave::Round total;
    auto last = started;
    for (size_t i = 0; i < rounds.size(); ++i) {
        if (rounds[i].requests == 0)
            return bench_interleave::Round{};
        total.requests += rounds[i].requests;
        total.latencies.insert(total.latencies.end(), rounds[i].latencies.begin(), rounds[i].latencies.end());
        last = std::max(last, ends[i]);
    }
    total.seconds = std::chrono::duration<double>(last - started).count();
    return total;
}

// 16 clients at once against the daemon (its whole client table), in rounds
// alternating with 16 clients at once against the echo.
void BM_RuvidGet16Clients(benchmark::State& state)
{
    std::vector<std::unique_ptr<Client>> echo_clients;
    std::vector<std::unique_ptr<Client>> daemon_clients;
    for (int i = 0; i < kConcurrentClients; ++i) {
        echo_clients.push_back(std::make_unique<Client>());
        daemon_clients.push_back(std::make_unique<Client>());
        if (!echo_clients.back()->Open(false) || !daemon_clients.back()->Open(true)) {
            state.SkipWithError(SandboxError("ruvid or the echo did not answer"));
            return;
        }
    }
    for (auto _ : state) {
        bench_interleave::Interleave(state, [&](bool system) {
            return ConcurrentRound(system ? &daemon_clients : &echo_clients);
        });
    }
    state.SetLabel("16 clients each side, as scheduled");
    bench_interleave::LoadAverage(state);
}
BENCHMARK(BM_RuvidGet16Clients)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// System calls of one process over a stretch of requests, counted by strace
// attached to it (-c: a count per call, children not followed).
class SyscallCounter {
public:
    explicit SyscallCounter(pid_t target) : target_(target)
    {
        char pattern[] = "/tmp/ruvid-bench-strace-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0)
            return;
        close(fd);
        output_ = pattern;
        const std::string pid = std::to_string(target);
        std::vector<std::string> args = {"strace", "-c", "-q", "-p", pid, "-o", output_};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&tracer_, "strace", &actions, nullptr, argv.data(), environ) != 0)
            tracer_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Attached once the target names a tracer.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (tracer_ > 0 && !Traced() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        attached_ = tracer_ > 0 && Traced();
    }

    ~SyscallCounter()
    {
        Stop();
        if (!output_.empty())
            unlink(output_.c_str());
    }

    bool attached() const { return attached_; }

    // Detaches and reads the counts: the total and the calls by name.
    bool Stop()
    {
        if (tracer_ <= 0)
            return false;
        kill(tracer_, SIGINT);
        int status = 0;
        while (waitpid(tracer_, &status, 0) < 0 && errno == EINTR) {
        }
        tracer_ = -1;
        std::ifstream summary(output_);
        std::string line;
        bool found = false;
        while (std::getline(summary, line)) {
            std::vector<std::string> words;
            size_t at = 0;
            while (at < line.size()) {
                size_t start = line.find_first_not_of(' ', at);
                if (start == std::string::npos)
                    break;
                size_t end = line.find(' ', start);
                words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
                at = end == std::string::npos ? line.size() : end;
            }
            // "% time seconds usecs/call calls [errors] syscall"
            if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos)
                continue;
            const uint64_t calls = strtoull(words[3].c_str(), nullptr, 10);
            if (words.back() == "total") {
                total_ = calls;
                found = true;
            } else {
                by_name_.push_back({words.back(), calls});
            }
        }
        return found;
    }

    uint64_t total() const { return total_; }
    uint64_t Calls(std::initializer_list<const char*> names) const
    {
        uint64_t sum = 0;
        for (const auto& entry : by_name_)
            for (const char* name : names)
                if (entry.first == name)
                    sum += entry.second;
        return sum;
    }

private:
    bool Traced() const
    {
        std::ifstream status("/proc/" + std::to_string(target_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("TracerPid:", 0) == 0)
                return strtol(line.c_str() + 10, nullptr, 10) != 0;
        }
        return false;
    }

    pid_t target_;
    pid_t tracer_ = -1;
    bool attached_ = false;
    std::string output_;
    uint64_t total_ = 0;
    std::vector<std::pair<std::string, uint64_t>> by_name_;
};

constexpr int kBacklogWindow = 32;

// Requests kept 32 deep in the queue from one client: the system calls the
// daemon makes per request when it finds a backlog, beside the echo's (one
// receive and one send per request). strace slows the traced process, which
// only deepens the backlog; the counts, not the times, are the result.
void BM_RuvidSyscallsPerRequest(benchmark::State& state)
{
    Client echo;
    Client daemon;
    if (!echo.Open(false) || !daemon.Open(true)) {
        state.SkipWithError(SandboxError("ruvid or the echo did not answer"));
        return;
    }
    // strace makes every call of the daemon slow: a fifth of the long run, at least 1000, at most 50000.
    const long requests = std::clamp(bench_interleave::LongRunRequests() / 5, 1000L, 50000L);
    for (auto _ : state) {
        SyscallCounter daemon_count(Sandbox::Get().daemon_pid());
        if (!daemon_count.attached()) {
            state.SkipWithError("strace could not attach (not installed, or no ptrace here)");
            break;
        }
        bool ok = daemon.RunPipelined(requests, kBacklogWindow);
        ok = daemon_count.Stop() && ok;
        SyscallCounter echo_count(Sandbox::Get().echo_pid());
        ok = ok && echo_count.attached() && echo.RunPipelined(requests, kBacklogWindow);
        ok = echo_count.Stop() && ok;
        if (!ok) {
            state.SkipWithError("a request was lost or strace gave no summary");
            break;
        }
        const double n = static_cast<double>(requests);
        state.counters["requests"] = n;
        state.counters["daemon_calls_per_request"] = static_cast<double>(daemon_count.total()) / n;
        state.counters["daemon_recv_per_request"] = static_cast<double>(daemon_count.Calls({"recvfrom", "recvmsg"})) / n;
        state.counters["daemon_send_per_request"] = static_cast<double>(daemon_count.Calls({"sendto", "sendmsg"})) / n;
        state.counters["daemon_wait_per_request"] =
            static_cast<double>(daemon_count.Calls({"select", "pselect6", "poll", "ppoll", "epoll_wait", "epoll_pwait"})) / n;
        state.counters["echo_calls_per_request"] = static_cast<double>(echo_count.total()) / n;
    }
    bench_interleave::LoadAverage(state);
}
BENCHMARK(BM_RuvidSyscallsPerRequest)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The daemon's resident set after start-up (its first answer), halfway
// through and after a long series of GETs (RUVI_BENCH_REQUESTS more, 32
// deep) on top of all the benchmarks before: a leak or a growing cache shows
// as a difference.
void BM_RuvidResidentMemory(benchmark::State& state)
{
    Client daemon;
    if (!daemon.Open(true)) {
        state.SkipWithError(SandboxError("ruvid did not answer"));
        return;
    }
    const long half = bench_interleave::LongRunRequests() / 2;
    long rss_mid_kb = -1;
    for (auto _ : state) {
        bool answered = daemon.RunPipelined(half, kBacklogWindow);
        rss_mid_kb = bench_interleave::ResidentKb(Sandbox::Get().daemon_pid());
        if (!answered || !daemon.RunPipelined(half, kBacklogWindow)) {
            state.SkipWithError("ruvid did not answer a GET");
            break;
        }
    }
    state.counters["rss_start_kb"] = static_cast<double>(g_rss_at_start_kb);
    state.counters["rss_mid_kb"] = static_cast<double>(rss_mid_kb);
    state.counters["rss_end_kb"] = static_cast<double>(bench_interleave::ResidentKb(Sandbox::Get().daemon_pid()));
    state.counters["requests_since_start"] = static_cast<double>(g_daemon_requests.load());
}
BENCHMARK(BM_RuvidResidentMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
