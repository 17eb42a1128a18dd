// The device-name handler against a routing bridge stand-in: a new device
// name goes to ruvid as the host name, every other field as ruvid reported it;
// when the configuration cannot be read nothing is written.
#include <string>
#include <vector>

#include "DeviceNameEventHandler.h"
#include "device/ControlClasses/velin_ruvi_agent_fixture.h"

namespace {

using velin_agent_test::AgentTest;

class DeviceNameHandlerTest : public AgentTest
{
protected:
    void Rename(const std::string& name)
    {
        DeviceNameEventHandler handler(DeviceNameEventHandler::kObjectNumber);
        handler.OnDeviceNameChanged(1, OcaBlob(), 1, OcaString(name), OCAPROPERTYCHANGETYPE_CURRENT_CHANGED);
    }

    std::vector<std::string> Warnings() const
    {
        std::vector<std::string> warnings;
        for (const std::string& line : LogLines()) {
            if (line.find("Warning:") != std::string::npos && line.find("RUVI agent (rc = ") != std::string::npos) {
                warnings.push_back(line);
            }
        }
        return warnings;
    }
};

TEST_F(DeviceNameHandlerTest, TheNewNameReplacesOnlyTheHostNameOfWhatRuvidReported)
{
    InitializedAgent();
    bridge.calls.clear();
    Rename("dev-c");
    const std::string type = std::to_string(bridge.deviceType);
    EXPECT_EQ((std::vector<std::string>{"GetGeneralConfiguration",
                                        "ConfigureGeneral|" + type +
                                            "|dev-c|10.9.0.10|255.255.255.0|10.9.0.1|10.9.0.2|10.9.0.3|sub.tamor.velin"}),
              bridge.calls);
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(DeviceNameHandlerTest, FailuresAreLoggedOnceAndAnUnreadConfigurationIsNeverWritten)
{
    const std::string warning = "Unable to retrieve current configuration from RUVI agent (rc = ";
    // The agent without its bridge cannot report anything.
    Rename("dev-d");
    ASSERT_EQ(1u, Warnings().size());
    EXPECT_NE(std::string::npos, Warnings().back().find(warning)) << Warnings().back();

    // The bridge does not answer: nothing is written.
    InitializedAgent();
    bridge.result = false;
    bridge.calls.clear();
    Rename("dev-e");
    EXPECT_EQ(std::vector<std::string>{"GetGeneralConfiguration"}, bridge.calls);
    ASSERT_EQ(2u, Warnings().size());
    EXPECT_NE(std::string::npos, Warnings().back().find(warning)) << Warnings().back();
}

}  // namespace
