// The platform adapter under test, driven in-process: a stand-in host tree
// of fake scripts, a real event loop on a clock the test moves, a running
// model the test fills, and a record of every status report and control
// message the adapter hands to its owner.
//
// Each test runs in a network namespace of its own, since the adapter binds
// the fixed CARP notification port.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_loop_clock.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "host_script_harness.h"
#include "netns_fixture.h"
#include "ruvi_device.h"
#include "ruvid_platform.h"
#include "test_ruvi_support.h"

namespace ruvi_test {

// One status report as a line: the component and each reported value.
std::string DescribeReport(const ruvi_component_data* data);

// The whole content of a file of the stand-in host tree; empty if it is missing.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// The interface name the adapter is given unless a test needs a real one.
constexpr const char* kTestInterface = "eth-test";

struct sent_message {
    std::vector<uint8_t> body;
};

class PlatformTest : public NetnsTest {
protected:
    static constexpr const char* kInterface = kTestInterface;

    void SetUp() override;
    void TearDown() override;

    // Creates the adapter (and the model, with the limits the adapter
    // completes), without starting it.
    void CreatePlatform(const std::string& interface = kInterface);
    // Creates and initialises.
    void StartPlatform(const std::string& interface = kInterface);

    // Moves the loop's clock forward, running every pass on the way.
    void RunFor(int32_t seconds);
    // One pass that does not wait.
    void RunOnce();

    // The reports since the last call.
    std::vector<std::string> TakeReports();
    std::vector<std::string> TakeLogLines() { return log_.lines(); }
    bool LogHas(const std::string& text);

    // Calls of the fake host since the last call, in order.
    std::vector<ScriptCall> TakeCalls()
    {
        std::vector<ScriptCall> calls = host_.Calls();
        host_.ClearCalls();
        return calls;
    }

    std::string Cfg() const { return host_.config_dir(); }
    std::string Run() const { return host_.runtime_dir(); }

    ruvi_base* base() { return ruvi_device_get_base(model_.get()); }
    ruvi_ptp* ptp() { return ruvi_device_get_ptp(model_.get()); }
    ruvi_dhcp* dhcp() { return ruvi_device_get_dhcp(model_.get()); }
    ruvi_dns* dns() { return ruvi_device_get_dns(model_.get()); }
    ruvi_igmp* igmp() { return ruvi_device_get_igmp(model_.get()); }
    ruvi_carp* carp() { return ruvi_device_get_carp(model_.get()); }
    ruvi_utils* utils() { return ruvi_device_get_utils(model_.get()); }
    ruvi_stats* stats() { return ruvi_device_get_stats(model_.get()); }

    // A usable BASE: ruvi-a.studio.test at 10.1.0.10/24, gateway 10.1.0.1,
    // name servers 10.1.0.2 and 10.1.0.3.
    void FillBase();

    HostScriptHarness host_;
    log_capture log_;
    // Moves only when the loop would wait: a wait with nothing ready jumps
    // the time forward by the wait, so timers 120 s apart fire at once.
    fake_loop_clock::Clock clock_{1000 * fake_loop_clock::kSecond};
    hal_event_loop* loop_ = nullptr;
    hal_env* env_ = nullptr;
    ruvid_platform_config config_{};
    ruvi_limits limits_{};
    device_ptr model_;
    std::string interface_ = kInterface;
    ruvid_platform* platform_ = nullptr;
    std::vector<std::string> reports_;
    std::vector<sent_message> messages_;
    std::string saved_path_;
};

// A change set with the given masks for one component.
struct change_set {
    ruvi_masks masks[RUVI_NUM_COMPONENTS] = {};

    change_set& Set(ruvi_component_type_t type, uint16_t configs, uint16_t statuses, uint16_t fields)
    {
        masks[type] = {configs, statuses, fields};
        return *this;
    }
    // Every part of every component, as activation marks it.
    static change_set All()
    {
        change_set set;
        for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
            set.masks[type] = RUVI_COMPONENT_INFOS[type].all;
        return set;
    }
};

}  // namespace ruvi_test
