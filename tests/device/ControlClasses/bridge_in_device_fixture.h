// The routing bridge beside a whole OCA device (the test device: director,
// subscription manager, command handler, OCP.1 network on a free port), on
// one loop as in the device daemon, with the real ruvid on the bridge tests'
// host and a client that watches ruvid's model.
#ifndef RUVI_TESTS_DEVICE_CONTROLCLASSES_BRIDGE_IN_DEVICE_FIXTURE_H
#define RUVI_TESTS_DEVICE_CONTROLCLASSES_BRIDGE_IN_DEVICE_FIXTURE_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LinuxOcp1Network.h"
#include "OcaTestDevice.h"
#include "Ruvi/velin_ruvi_test_support.h"

namespace velin_agent_test {

class BridgeInDeviceTest : public ruvi_client_test::RuvidProgramTest
{
protected:
    // Starts ruvid, its watcher, the device (named deviceName when given)
    // and the initialized bridge, in this order.
    void StartBridgeInDevice(const char* deviceName = nullptr)
    {
        savedNetworkSettings_ = velin_ruvi_test::PrepareBridgeHost(host_, netns_, scripts_);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(StartDaemon());
        watcher_ = CompleteClient();
        ASSERT_FALSE(HasFailure());

        OcaTestDeviceOptions options;
        options.port = 0;
        options.securePort = 0;
        options.configFile = scripts_.root() + "/OcfConfig.ini";
        if (deviceName != nullptr) {
            options.deviceName = deviceName;
        }
        options.logLevel = 10;
        device_ = std::make_unique<OcaTestDevice>(options);
        std::string error;
        ASSERT_TRUE(device_->Start(error)) << error;

        velin_ruvi_test::DrainEvents();
        bridge_ = std::make_unique<VelinRuvi>(InterfaceIndex("rv0"), velin_ruvi_test::SettingsFor(scripts_), clock_);
        ASSERT_TRUE(bridge_->Initialize()) << Diagnostics();
    }

    void TearDown() override
    {
        bridge_.reset();
        device_.reset();
        LinuxOcp1Network::SetDefaultSettings(savedNetworkSettings_);
        RuvidProgramTest::TearDown();
    }

    velin_ruvi_test::ScriptDirectory scripts_;
    std::shared_ptr<velin_ruvi_test::TestClock> clock_ = std::make_shared<velin_ruvi_test::TestClock>();
    LinuxOcp1Network::Settings savedNetworkSettings_;
    ruvi_client_test::DaemonClient* watcher_ = nullptr;
    std::unique_ptr<OcaTestDevice> device_;
    std::unique_ptr<VelinRuvi> bridge_;
};

}  // namespace velin_agent_test

#endif
