// The routing bridge's own changes against a ruvid that stops answering for
// a while (SIGSTOP, its sockets still open): the PTP-device and subdomain
// list pushes and the DHCP redundancy that follows a CARP role. The bridge
// runs beside a whole OCA device (the test device) on one loop, as in the
// device daemon, with the real ruvid; a controller on a thread of its own asks
// for the device name every 50 ms and times each answer. No answer waits for
// ruvid, nor does a DNS-SD callback that touches a list meanwhile; once
// ruvid goes on, the change reaches it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_in_device_fixture.h"
#include "ocp1_controller_support.h"
#include "ready_time.h"

namespace velin_background_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kDeviceName[] = "studio-a";
// A generous bound for one answer of a loop that never waits for ruvid: the
// loop's own passes take a few milliseconds, a wait for ruvid seconds.
constexpr auto kAnswerBound = 250ms;
// How long ruvid stays stopped once the change has gone out: less than the
// 2 s after which a Connect gives up and goes out again.
constexpr auto kStopped = 1500ms;

using velin_ruvi_test::Addr;

// Device manager (1), GetDeviceName (3.4), and its answer: one string.
Bytes GetDeviceName(uint32_t handle)
{
    return ocp1_controller::Request(handle, 1, 3, 4);
}
Bytes DeviceNameAnswer(uint32_t handle)
{
    return ocp1_controller::Response(handle, 0,
                                     ocp1_controller::Concat({Bytes{1}, ocp1_controller::Text(kDeviceName)}));
}

// Something done over and over on a thread of its own, each time timed
// without what a loaded machine added: the time that thread and the thread
// that made the TimedLoop, the one that runs the device's loop, stood ready
// to run while others had the cores.
class TimedLoop
{
public:
    TimedLoop() : loopThread_(ruvi_test::ThreadOf(::getpid(), ::gettid())) {}
    ~TimedLoop() { Stop(); }

    // step returns whether it did what it should.
    void Start(std::chrono::milliseconds period, std::function<bool()> step)
    {
        thread_ = std::thread([this, period, step] {
            const std::vector<std::string> threads = {ruvi_test::kThisThread, loopThread_};
            while (!stop_) {
                const auto started = Clock::now();
                bool good = false;
                const auto took = ruvi_test::TimeLessReady(threads, [&] { good = step(); });
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    worst_ = std::max(worst_, took);
                    good ? ++good_ : ++bad_;
                }
                std::this_thread::sleep_until(started + period);
            }
            ended_ = true;
        });
    }

    // Lets the step in hand finish and no other start; Ended tells when the
    // thread is through. A step that needs someone else (the loop that
    // answers it) has them go on until then.
    void AskToStop() { stop_ = true; }
    bool Ended() const { return ended_; }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::chrono::milliseconds Worst()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(worst_);
    }
    int Good()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return good_;
    }
    int Bad()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bad_;
    }

private:
    const std::string loopThread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
    std::mutex mutex_;
    Clock::duration worst_ = Clock::duration::zero();
    int good_ = 0;
    int bad_ = 0;
};

class BackgroundChangeTest : public velin_agent_test::BridgeInDeviceTest
{
protected:
    void SetUp() override
    {
        BridgeInDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The product's own windows: a stop shorter than them is one the
        // change lives through.
        StartBridgeInDevice(kDeviceName);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(bridge_->GetCachedDeviceType(), RuviDeviceTypeEnterprise);
        // Past the first 30 s of the bridge's life, in which nothing is
        // pushed, with a clock listed (and pushed) whose announcements will
        // touch the PTP list.
        clock_->Advance(31);
        bridge_->UpdateClockConfig(true, "10.30.0.5", "", "", "255.255.255.0", true);
        ASSERT_TRUE(RunUntil([this] { return HasPtpDevice({Addr("10.30.0.5")}) && !bridge_->HasBackgroundChange(); }))
            << Diagnostics();
    }

    // One pass of the loop: the device, the bridge, and the watching client.
    void Pass()
    {
        device_->RunOnce(5);
        bridge_->Run();
        watcher_->Process();
    }

    bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30000ms)
    {
        const auto giveUp = Clock::now() + limit;
        bool holds = condition();
        while (!holds && Clock::now() < giveUp) {
            Pass();
            holds = condition();
        }
        return holds;
    }

    // Stops ruvid, lets change ask for a change, and runs the loop while
    // ruvid stays stopped for a while and then goes on, until reached holds.
    // Meanwhile a controller asks for the device name and a DNS-SD callback
    // thread re-announces a listed clock, each timed.
    void WhileRuvidStops(const std::function<void()>& change, const std::function<bool()>& reached)
    {
        ocp1_controller::TcpController controller;
        ASSERT_TRUE(controller.Connect(device_->GetPort()));
        ASSERT_TRUE(PauseDaemon());
        change();
        uint32_t handle = 0;
        TimedLoop asking;
        asking.Start(50ms, [&controller, &handle] {
            ++handle;
            return controller.Send(GetDeviceName(handle)) && controller.ReceivePdu(10s) == DeviceNameAnswer(handle);
        });
        TimedLoop announcing;
        announcing.Start(20ms, [this] {
            bridge_->UpdateClockConfig(true, "10.30.0.5", "", "", "255.255.255.0", true);
            bridge_->UpdateClockConfig(false, "10.30.0.5", "", "", "255.255.255.0", true);
            return true;
        });

        const bool started = RunUntil([this] { return bridge_->HasBackgroundChange(); });
        const auto resume = Clock::now() + kStopped;
        RunUntil([&resume] { return Clock::now() >= resume; });
        // Still waiting for ruvid: the stop held the change, not the loop.
        const bool held = bridge_->HasBackgroundChange();
        announcing.Stop();
        ASSERT_TRUE(ResumeDaemon());
        const bool arrived = RunUntil(reached);
        const bool finished = RunUntil([this] { return !bridge_->HasBackgroundChange(); });
        // The asker may have a question out that only this loop answers: it
        // runs on until the asker is through.
        asking.AskToStop();
        const bool askerEnded = RunUntil([&asking] { return asking.Ended(); });
        asking.Stop();

        EXPECT_TRUE(started);
        EXPECT_TRUE(held);
        EXPECT_TRUE(arrived) << Diagnostics();
        EXPECT_TRUE(finished);
        EXPECT_TRUE(askerEnded);
        EXPECT_GE(asking.Good(), 10);
        EXPECT_EQ(asking.Bad(), 0);
        std::printf("longest answer while ruvid was stopped: %lld ms of %d answers\n",
                    static_cast<long long>(asking.Worst().count()), asking.Good());
        EXPECT_LE(asking.Worst(), kAnswerBound);
        EXPECT_LE(announcing.Worst(), kAnswerBound);
    }

    // CARP on: ruvid runs it as backup, and DHCP follows as the slave. Then
    // the CARP service makes this host master and ruvid tells its clients;
    // the bridge takes the news in through a getter, outside the run loop,
    // so that the DHCP change is asked for but not yet started.
    void AskForADhcpChangeOfANewCarpRole()
    {
        ASSERT_TRUE(bridge_->ConfigureCarp(true, 7, "10.9.0.50")) << Diagnostics();
        ASSERT_TRUE(RunUntil([this] {
            return DhcpMode() == RUVI_REDUNDANCY_MODE_SLAVE && !bridge_->HasBackgroundChange();
        })) << Diagnostics();
        ASSERT_TRUE(velin_ruvi_test::NotifyCarpMaster());
        ASSERT_TRUE(PumpUntil([this] {
            bool enabled = false;
            uint16_t id = 0;
            std::string shared;
            bridge_->GetCarpConfiguration(enabled, id, shared);
            return bridge_->HasBackgroundChange();
        })) << Diagnostics();
    }

    // The watcher's mirror; none while its link is down.
    const ruvi_device* Model() { return ruvi_client_get_model(watcher_->client()); }

    bool HasPtpDevice(const std::vector<uint32_t>& addresses)
    {
        if (Model() == nullptr) {
            return false;
        }
        const ruvi_ptp* ptp = ruvi_device_get_ptp(Model());
        for (uint16_t i = 0; i < ruvi_ptp_num_unicast_devices(ptp); ++i) {
            const ruvi_ptp_unicast_device* device = ruvi_ptp_unicast_device_at_index(ptp, i);
            std::vector<uint32_t> held;
            for (uint16_t a = 0; a < ruvi_ptp_unicast_device_num_addresses(device); ++a) {
                held.push_back(ruvi_ptp_unicast_device_address_at_index(device, a));
            }
            if (held == addresses) {
                return true;
            }
        }
        return false;
    }

    bool HasSubdomain(const std::string& name, uint32_t address)
    {
        if (Model() == nullptr) {
            return false;
        }
        const ruvi_dns* dns = ruvi_device_get_dns(Model());
        for (uint16_t i = 0; i < ruvi_dns_num_subdomains(dns); ++i) {
            const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(dns, i);
            if (ruvi_dns_subdomain_get_name(subdomain) == name &&
                ruvi_dns_subdomain_get_nameserver_address(subdomain) == address) {
                return true;
            }
        }
        return false;
    }

    int DhcpMode()
    {
        return Model() != nullptr ? ruvi_dhcp_get_redundancy_mode(ruvi_device_get_dhcp(Model())) : -1;
    }

};

TEST_F(BackgroundChangeTest, APtpListPushWaitsForAStoppedRuvidWithoutHoldingControllersOrCallbacks)
{
    WhileRuvidStops([this] { bridge_->UpdateClockConfig(true, "10.20.0.5", "", "", "255.255.255.0", true); },
                    [this] { return HasPtpDevice({Addr("10.20.0.5")}) && HasPtpDevice({Addr("10.30.0.5")}); });
    // The push ends with the copy to the start-up model.
    EXPECT_NE(ruvi_client_test::ReadWholeFile(PresetPath("startup.conf")).find("10.20.0.5"), std::string::npos);
}

TEST_F(BackgroundChangeTest, ASubdomainListPushWaitsForAStoppedRuvidWithoutHoldingControllersOrCallbacks)
{
    WhileRuvidStops([this] { bridge_->UpdateDomainConfig(true, "studio-b", "10.40.0.1", true); },
                    [this] { return HasSubdomain("studio-b", Addr("10.40.0.1")); });
    EXPECT_NE(ruvi_client_test::ReadWholeFile(PresetPath("startup.conf")).find("studio-b"), std::string::npos);
}

TEST_F(BackgroundChangeTest, TheDhcpRedundancyOfANewCarpRoleWaitsForAStoppedRuvidWithoutHoldingControllers)
{
    ASSERT_NO_FATAL_FAILURE(AskForADhcpChangeOfANewCarpRole());
    WhileRuvidStops([] {}, [this] { return DhcpMode() == RUVI_REDUNDANCY_MODE_MASTER; });
}

// Like every change of the write path, a DHCP change that cannot reach ruvid
// fails once and is not tried again on every pass.
TEST_F(BackgroundChangeTest, ADhcpChangeThatCannotReachRuvidFailsOnceAndIsNotTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(AskForADhcpChangeOfANewCarpRole());
    // ruvid ends: its port refuses, and the link loses it.
    ASSERT_TRUE(StopDaemon());
    ASSERT_TRUE(RunUntil([this] { return !bridge_->HasBackgroundChange(); })) << Diagnostics();
    for (int pass = 0; pass < 50; ++pass) {
        Pass();
        ASSERT_FALSE(bridge_->HasBackgroundChange()) << "started again at pass " << pass;
    }
}

}  // namespace
}  // namespace velin_background_test
