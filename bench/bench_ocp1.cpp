// Load on the OCP.1 device: the device manager's DeviceName get (3.4) over a
// plain TCP connection, from one client, one request at a time, against the
// test device program (tests/oca_test_device) in a process of its own; beside
// it a plain TCP echo of the same bytes on the same loopback, also a process
// of its own: the floor any TCP request/response service pays here. Echo and
// device are measured in alternating short rounds (bench_interleave.h), as
// scheduled and pinned to one CPU. The device's name is five characters, so
// that its response is exactly as long as the request the echo returns.
//
// Second: the fan-out of one property change to 90 subscribed controller
// sessions. The device runs in this process; 90 TCP controllers subscribe
// to the PropertyChanged event of an agent in the root block; each iteration
// changes the agent's label (no store write behind it) and measures until
// the last notification byte is handed to the kernel (the setter returns
// with nothing queued), and, as a second figure, until every controller has
// read its notification.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_interleave.h"

#include "OcaAgent.h"
#include "OcaBlock.h"
#include "OcaTestDevice.h"
#include "ocp1_bytes.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using ocp1_controller::AppendU16;
using ocp1_controller::AppendU32;
using ocp1_controller::ReadU32;
using ocp1_controller::Request;
using Clock = std::chrono::steady_clock;

constexpr const char* kDeviceName = "bench";
constexpr uint32_t kDeviceManagerONo = 1;
constexpr uint32_t kSubscriptionManagerONo = 4;
constexpr size_t kPduHeaderSize = 10;  // sync byte, version, size, type, message count
constexpr auto kAnswerLimit = std::chrono::seconds(2);

int ConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Exactly count bytes within the limit.
bool ReceiveExactly(int fd, uint8_t* out, size_t count, std::chrono::milliseconds limit)
{
    const auto give_up = Clock::now() + limit;
    size_t got = 0;
    while (got < count) {
        const ssize_t n = recv(fd, out + got, count - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) < 0)
            return false;
    }
    return true;
}

// A child process: the test device program or the echo.
class Child {
public:
    ~Child() { Stop(); }

    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
};

// The test device program and the echo, started once for every run of the
// get benchmark and stopped at exit.
class Servers {
public:
    static Servers& Get()
    {
        static Servers servers;
        return servers;
    }

    const std::string& error() const { return error_; }
    uint16_t device_port() const { return device_port_; }
    uint16_t echo_port() const { return echo_port_; }
    pid_t device_pid() const { return device_.pid_; }
    pid_t echo_pid() const { return echo_.pid_; }

private:
    Servers()
    {
        char pattern[] = "/tmp/bench-ocp1-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error_ = "no temporary directory";
            return;
        }
        directory_ = pattern;
        if (StartEcho())
            StartDevice();
    }
    ~Servers()
    {
        device_.Stop();
        echo_.Stop();
        if (!directory_.empty())
            std::system(("rm -rf '" + directory_ + "'").c_str());
    }

    // One process that echoes every byte of one connection after another.
    bool StartEcho()
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            error_ = "no listening socket for the echo";
            return false;
        }
        echo_port_ = ntohs(address.sin_port);
        echo_.pid_ = fork();
        if (echo_.pid_ == 0)
            EchoLoop(listener);
        close(listener);
        if (echo_.pid_ < 0) {
            error_ = "cannot fork the echo";
            return false;
        }
        return true;
    }

    [[noreturn]] static void EchoLoop(int listener)
    {
        uint8_t buffer[4096];
        for (;;) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR)
                    continue;
                _exit(1);
            }
            const int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Blocked in the receive between requests: the least a TCP
            // service can do per request is this receive and one send.
            for (;;) {
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || !SendAll(client, Bytes(buffer, buffer + n)))
                    break;
            }
            close(client);
        }
    }

    void StartDevice()
    {
        const std::string output = directory_ + "/device.out";
        std::vector<std::string> arguments = {OCA_TEST_DEVICE_PROGRAM, "--port", "0", "--secure-port", "0",
                                              "--config", directory_ + "/OcfConfig.ini", "--name", kDeviceName};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawn(&device_.pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            device_.pid_ = -1;
            error_ = "cannot start " + arguments[0];
            return;
        }
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < give_up) {
            std::ifstream file(output);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const size_t found = text.find("ready port=");
            if (found != std::string::npos) {
                device_port_ = static_cast<uint16_t>(std::strtoul(text.c_str() + found + 11, nullptr, 10));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error_ = "the test device did not get ready";
    }

    std::string error_;
    std::string directory_;
    Child echo_;
    Child device_;
    uint16_t echo_port_ = 0;
    uint16_t device_port_ = 0;
};

// One controller connection, of the echo or of the device, with its request.
class GetClient {
public:
    ~GetClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    bool Open(bool device)
    {
        Servers& servers = Servers::Get();
        if (!servers.error().empty())
            return false;
        device_ = device;
        fd_ = ConnectLoopback(device ? servers.device_port() : servers.echo_port());
        return fd_ >= 0;
    }

    // Round trips one after the other until the deadline, and at least one.
    bench_interleave::Round Run(Clock::time_point deadline)
    {
        bench_interleave::Round round;
        const auto started = Clock::now();
        auto now = started;
        do {
            const Bytes request = Request(++handle_, kDeviceManagerONo, 3, 4);
            uint8_t answer[64];
            const auto sent_at = Clock::now();
            // The echo returns the request; the device a response of the
            // same length: header, size, handle, status 0, one string.
            if (!SendAll(fd_, request) || !ReceiveExactly(fd_, answer, request.size(), kAnswerLimit) ||
                (device_ && (answer[7] != 3 || ReadU32(answer + kPduHeaderSize + 4) != handle_ ||
                             answer[kPduHeaderSize + 8] != 0))) {
                fprintf(stderr, "%s: request %u: no answer within 2 s or not status 0\n", device_ ? "device" : "echo",
                        static_cast<unsigned>(handle_));
                round.requests = 0;
                return round;
            }
            now = Clock::now();
            round.latencies.push_back(std::chrono::duration<double, std::micro>(now - sent_at).count());
            ++round.requests;
        } while (now < deadline);
        round.seconds = std::chrono::duration<double>(now - started).count();
        return round;
    }

private:
    int fd_ = -1;
    bool device_ = false;
    uint32_t handle_ = 0;
};

// One client, echo and device in alternating rounds. Argument 1: client,
// device and echo pinned to one CPU.
void BM_Ocp1GetDeviceNameBesideEcho(benchmark::State& state)
{
    GetClient echo;
    GetClient device;
    if (!echo.Open(false) || !device.Open(true)) {
        const std::string& error = Servers::Get().error();
        state.SkipWithError(error.empty() ? "the device or the echo did not accept" : error.c_str());
        return;
    }
    const bool pinned = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<pid_t> others;
        if (pinned)
            others = {Servers::Get().device_pid(), Servers::Get().echo_pid()};
        bench_interleave::Pinning pinning(others);
        if (pinned && !pinning.ok()) {
            state.SkipWithError("cannot pin to one CPU");
            break;
        }
        bench_interleave::Interleave(state, [&](bool system) {
            const auto deadline = Clock::now() + bench_interleave::RoundLength();
            return system ? device.Run(deadline) : echo.Run(deadline);
        });
    }
    state.SetLabel(pinned ? "pinned to one CPU" : "as scheduled");
    bench_interleave::LoadAverage(state);
}
BENCHMARK(BM_Ocp1GetDeviceNameBesideEcho)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- notification fan-out ---------------------------------------------------------

// Every plain connection the device takes: the last 10 of its 100 slots are
// kept for TLS-PSK controllers.
constexpr int kSubscribers = 90;
constexpr uint32_t kSubscriberMethodONo = 0x10000;

// OcaEvent {emitter, event 1.1}, OcaMethod {subscriber ONo, 1.1}, empty
// context, reliable delivery, empty destination.
Bytes AddSubscriptionParameters(uint32_t emitter)
{
    Bytes parameters{5};
    AppendU32(parameters, emitter);
    AppendU16(parameters, 1);
    AppendU16(parameters, 1);
    AppendU32(parameters, kSubscriberMethodONo);
    AppendU16(parameters, 1);
    AppendU16(parameters, 1);
    AppendU16(parameters, 0);
    parameters.push_back(1);
    AppendU16(parameters, 0);
    return parameters;
}

// The device in this process with its controllers; everything runs on the
// benchmark's thread, the device's passes between the controllers' steps.
class FanOut {
public:
    bool Start(std::string& error)
    {
        char pattern[] = "/tmp/bench-ocp1-fanout-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error = "no temporary directory";
            return false;
        }
        directory_ = pattern;
        OcaTestDeviceOptions options;
        options.port = 0;
        options.securePort = 0;
        options.configFile = directory_ + "/OcfConfig.ini";
        options.deviceName = kDeviceName;
        options.logLevel = 10;
        device_ = std::make_unique<OcaTestDevice>(options);
        if (!device_->Start(error))
            return false;
        agent_ = std::make_unique<OcaAgent>(OcaBlock::GetNewObjectNumber(), false, OcaString("Emitter"));
        if (!OcaBlock::GetRootBlock()->AddObject(*agent_)) {
            error = "the agent did not join the root block";
            return false;
        }
        for (int i = 0; i < kSubscribers; ++i) {
            const int fd = ConnectLoopback(device_->GetPort());
            if (fd < 0) {
                error = "a controller could not connect";
                return false;
            }
            controllers_.push_back(fd);
            // Accepted at once: the listen backlog is short.
            device_->RunOnce(0);
        }
        for (size_t i = 0; i < controllers_.size(); ++i) {
            const Bytes request = Request(static_cast<uint32_t>(i + 1), kSubscriptionManagerONo, 3, 1,
                                          AddSubscriptionParameters(agent_->GetObjectNumber()));
            if (!SendAll(controllers_[i], request) || !AwaitResponse(controllers_[i], error))
                return false;
        }
        return true;
    }

    void Stop()
    {
        for (int fd : controllers_)
            close(fd);
        controllers_.clear();
        // An agent leaves its block as it is destroyed.
        agent_.reset();
        device_.reset();
        if (!directory_.empty())
            std::system(("rm -rf '" + directory_ + "'").c_str());
        directory_.clear();
    }
    ~FanOut() { Stop(); }

    OcaAgent& agent() { return *agent_; }
    OcaTestDevice& device() { return *device_; }

    // Every controller reads one whole notification PDU; the device runs a
    // pass whenever a controller finds nothing yet (output it had to queue).
    bool ReadNotifications(std::string& error)
    {
        for (int fd : controllers_) {
            uint8_t type = 0;
            if (!ReadPdu(fd, type) || type != kNotificationType) {
                error = "a controller did not get its notification";
                return false;
            }
        }
        return true;
    }

private:
    static constexpr uint8_t kNotificationType = 2;
    static constexpr uint8_t kResponseType = 3;

    // One whole PDU within 5 s, running device passes while it is not there.
    bool ReadPdu(int fd, uint8_t& type, uint8_t* status = nullptr)
    {
        const auto give_up = Clock::now() + std::chrono::seconds(5);
        uint8_t header[kPduHeaderSize];
        while (Clock::now() < give_up) {
            const ssize_t n = recv(fd, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
            if (n != static_cast<ssize_t>(sizeof header)) {
                device_->RunOnce(0);
                continue;
            }
            std::vector<uint8_t> pdu(ReadU32(header + 3) + 1);
            if (pdu.size() < kPduHeaderSize + 9 ||
                !ReceiveExactly(fd, pdu.data(), pdu.size(), std::chrono::milliseconds(1000)))
                return false;
            type = pdu[7];
            if (status != nullptr)
                *status = pdu[kPduHeaderSize + 8];
            return true;
        }
        return false;
    }

    bool AwaitResponse(int fd, std::string& error)
    {
        uint8_t type = 0;
        uint8_t status = 0xFF;
        if (!ReadPdu(fd, type, &status) || type != kResponseType || status != 0) {
            error = "a subscription was refused (status " + std::to_string(status) + ")";
            return false;
        }
        return true;
    }

    std::string directory_;
    std::unique_ptr<OcaTestDevice> device_;
    std::unique_ptr<OcaAgent> agent_;
    std::vector<int> controllers_;
};

// Iteration time: from the label change to the return of the setter, by
// which every notification has been written to its session's socket.
// read_all_us: from the change until all 90 controllers (one thread, one
// after the other) have read theirs.
void BM_Ocp1NotifyOneChangeTo90Sessions(benchmark::State& state)
{
    FanOut fan_out;
    std::string error;
    if (!fan_out.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> read_all_us;
    uint64_t change = 0;
    for (auto _ : state) {
        // Labels of one length, so that every notification is as long.
        char label[16];
        snprintf(label, sizeof label, "label%08llu", static_cast<unsigned long long>(++change % 100000000));
        const auto started = Clock::now();
        fan_out.agent().SetLabel(OcaString(label));
        const auto handed_over = Clock::now();
        if (!fan_out.ReadNotifications(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto read_all = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(handed_over - started).count());
        read_all_us.push_back(std::chrono::duration<double, std::micro>(read_all - started).count());
    }
    state.counters["sessions"] = kSubscribers;
    state.counters["read_all_p50_us"] = bench_interleave::Percentile(read_all_us, 0.50);
    state.counters["read_all_p99_us"] = bench_interleave::Percentile(read_all_us, 0.99);
    bench_interleave::LoadAverage(state);
}
BENCHMARK(BM_Ocp1NotifyOneChangeTo90Sessions)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
