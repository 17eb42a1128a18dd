// The real ruvid program for the client library's end-to-end tests: the
// binary runs as a child process in the test's own network namespace (it
// binds the fixed ports 8600 and 4141), on a veth interface rv0
// (10.9.0.10/24), with its directories in a stand-in host tree of recording
// scripts (ruvid/host_script_harness.h). Clients are ruvi_client objects on
// the real monotonic clock, driven by polling as their users drive them.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "hal_env.h"
#include "hal_log.h"
#include "netns_fixture.h"
#include "ruvi_client.h"
#include "ruvid/host_script_harness.h"

namespace ruvi_client_test {

// Long enough for a sanitizer build on a busy machine; reached only when
// something is broken.
constexpr std::chrono::milliseconds kDaemonPatience{30000};
constexpr uint16_t kDaemonPort = 8600;

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One run of the ruvid binary; its standard output and error go to a file.
class RuvidProcess {
public:
    RuvidProcess() = default;
    RuvidProcess(const RuvidProcess&) = delete;
    RuvidProcess& operator=(const RuvidProcess&) = delete;

    static std::string ProgramPath()
    {
        const char* build = getenv("RUVI_BUILD_DIR");
        return build != nullptr ? std::string(build) + "/ruvid/ruvid" : std::string();
    }

    ::testing::AssertionResult Start(const std::vector<std::string>& args, const std::string& path_variable,
                                     const std::string& output)
    {
        const std::string program = ProgramPath();
        if (program.empty())
            return ::testing::AssertionFailure() << "RUVI_BUILD_DIR is not set: run the tests through ctest";
        return process_.Start(program, args, path_variable, output);
    }

    bool Running() { return process_.Running(); }

    // Signals the program and waits for its end.
    ::testing::AssertionResult Stop(int signal_number)
    {
        if (!Running())
            return ::testing::AssertionFailure() << "ruvid is not running\n" << Output();
        ::testing::AssertionResult result = process_.Signal(signal_number);
        if (result)
            result = process_.WaitForExit(nullptr, kDaemonPatience);
        return result;
    }

    // Signals the program and goes on (SIGSTOP, SIGCONT).
    ::testing::AssertionResult Signal(int signal_number) { return process_.Signal(signal_number); }

    std::string Output() const { return process_.Output(); }

private:
    ruvi_test::ChildProcess process_;
};

struct ClientEvent {
    uint32_t flags;
    uint32_t components_changed;
    uint32_t stale_flags_changed;
    ruvi_client_request* request;
    uint16_t response_status;
    zerva_client_state_t state;
};

// A ruvi_client of the daemon in an env without event loop, so that its
// deadlines run on the monotonic clock of the system, as in the device daemon.
class DaemonClient {
public:
    DaemonClient() = default;
    DaemonClient(const DaemonClient&) = delete;
    DaemonClient& operator=(const DaemonClient&) = delete;
    ~DaemonClient()
    {
        ruvi_client_delete(client_);
        hal_log_delete(env_.log);
    }

    ::testing::AssertionResult Connect()
    {
        env_.log = hal_log_new();
        if (ruvi_client_new(&env_, nullptr, &client_) != HAL_ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "ruvi_client_new";
        ruvi_client_set_context(client_, this);
        ruvi_client_set_event_cb(client_, Record);
        const hal_error result = ruvi_client_connect_local(client_);
        if (result != HAL_ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "ruvi_client_connect_local: " << result;
        return ::testing::AssertionSuccess();
    }

    // Handles whatever has arrived and whatever is due.
    void Process()
    {
        timeval next{};
        ruvi_client_process(client_, nullptr, &next);
    }

    bool Connected() const { return ruvi_client_get_state(client_) == ZERVA_CLIENT_STATE_CONNECTED; }
    bool Complete() const { return Connected() && ruvi_client_get_stale_flags(client_) == 0; }

    // The daemon's model as this client mirrors it, once the mirror is whole;
    // null before. The daemon drops a client that was not processed for its
    // keep-alive time (10 s), which a slow step can outlast on a loaded
    // machine; the client then has no model until it has reconnected by
    // itself, which it does while it is processed.
    const ruvi_device* WholeModel() { return Complete() ? ruvi_client_get_model(client_) : nullptr; }

    // The condition holds for the whole mirror; false while it is not whole.
    bool ModelHolds(const std::function<bool(const ruvi_device*)>& condition)
    {
        const ruvi_device* model = WholeModel();
        return model != nullptr && condition(model);
    }

    ruvi_client* client() { return client_; }
    std::vector<ClientEvent> events;

private:
    static void Record(ruvi_client* client, const ruvi_client_event* event)
    {
        auto* self = static_cast<DaemonClient*>(ruvi_client_get_context(client));
        self->events.push_back(ClientEvent{ruvi_client_event_get_flags(event),
                                           ruvi_client_event_get_components_changed(event),
                                           ruvi_client_event_get_stale_flags_changed(event),
                                           ruvi_client_event_get_request_id(event),
                                           ruvi_client_event_get_response_status(event),
                                           ruvi_client_get_state(client)});
    }

    hal_env env_{};
    ruvi_client* client_ = nullptr;
};

// The daemon, its stand-in host and its clients, in a namespace of the test's own.
class RuvidProgramTest : public ruvi_test::NetnsTest {
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(host_.Create());
        ASSERT_TRUE(AddVethNetwork("rv0", "rv1", "10.9.0.10/24", "10.9.0.1"));
        ASSERT_TRUE(SetMac("rv0", "02:11:22:33:44:55"));
        ASSERT_TRUE(SetNameServers({"10.9.0.2", "10.9.0.3"}));
        ASSERT_TRUE(UseOwnSysfs());
    }

    void TearDown() override
    {
        clients_.clear();
        // Ended before the namespace goes, so that nothing of it outlives the test.
        daemon_.reset();
        NetnsTest::TearDown();
    }

    // Starts ruvid on the stand-in host and waits until its request socket is open.
    ::testing::AssertionResult StartDaemon()
    {
        daemon_ = std::make_unique<RuvidProcess>();
        starts_ += 1;
        const std::vector<std::string> args = {
            "-i=rv0",
            "-cd=" + host_.config_dir(),
            "-rd=" + host_.runtime_dir(),
            "-pd=" + host_.preset_dir(),
            "-bd=" + host_.bin_dir(),
            "-lf=" + host_.root() + "/ruvid-" + std::to_string(starts_) + ".log",
            "-ll=debug",
        };
        ::testing::AssertionResult result = daemon_->Start(
            args, host_.PathWithFakes(), host_.root() + "/output-" + std::to_string(starts_) + ".txt");
        if (result)
            result = WaitForRequestSocket();
        return result;
    }

    // SIGINT: the daemon saves its running model and ends.
    ::testing::AssertionResult StopDaemon() { return daemon_->Stop(SIGINT); }
    // SIGKILL: the daemon ends at once, saving nothing.
    ::testing::AssertionResult KillDaemon() { return daemon_->Stop(SIGKILL); }
    // SIGSTOP and SIGCONT: a daemon that answers nothing for a while, its
    // sockets still open, as a busy one on a loaded machine.
    ::testing::AssertionResult PauseDaemon() { return daemon_->Signal(SIGSTOP); }
    ::testing::AssertionResult ResumeDaemon() { return daemon_->Signal(SIGCONT); }

    DaemonClient* NewClient()
    {
        clients_.push_back(std::make_unique<DaemonClient>());
        return clients_.back().get();
    }

    // Processes every client until the condition holds; false when the
    // patience runs out first.
    bool PumpUntil(const std::function<bool()>& condition)
    {
        const auto give_up = std::chrono::steady_clock::now() + kDaemonPatience;
        bool holds = condition();
        while (!holds && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (auto& client : clients_)
                client->Process();
            holds = condition();
        }
        return holds;
    }

    // A client whose mirror has every component.
    DaemonClient* CompleteClient()
    {
        DaemonClient* client = NewClient();
        EXPECT_TRUE(client->Connect());
        EXPECT_TRUE(PumpUntil([client] { return client->Complete(); })) << Diagnostics();
        return client;
    }

    // A client's whole mirror, processed for while it is not whole; null
    // when it never became whole.
    const ruvi_device* SettledModelOf(DaemonClient* client)
    {
        PumpUntil([client] { return client->Complete(); });
        return client->WholeModel();
    }

    std::string PresetPath(const std::string& name) const { return host_.preset_dir() + "/" + name; }

    std::string Diagnostics() const
    {
        return "\nlog:\n" + ReadWholeFile(host_.root() + "/ruvid-" + std::to_string(starts_) + ".log");
    }

    ruvi_test::HostScriptHarness host_;

private:
    ::testing::AssertionResult WaitForRequestSocket()
    {
        const auto give_up = std::chrono::steady_clock::now() + kDaemonPatience;
        while (!ruvi_test::UdpPortBound(kDaemonPort) && daemon_->Running() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ruvi_test::UdpPortBound(kDaemonPort))
            return ::testing::AssertionFailure() << "ruvid never opened its request socket\noutput:\n"
                                                 << daemon_->Output() << Diagnostics();
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<RuvidProcess> daemon_;
    std::vector<std::unique_ptr<DaemonClient>> clients_;
    int starts_ = 0;
};

}  // namespace ruvi_client_test
