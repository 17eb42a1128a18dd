// Builder and director: the order in which the managers and the root block
// are made and undone, the stop at the first failed step, and the standard
// managers the device builder makes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcaCommandHandler.h"
#include "OcaDeviceBuilder.h"
#include "OcaDirector.h"
#include "OcaSubscriptionManager.h"
#include "oca_manager_fixture.h"

namespace {

// Journals every step; the step named in failAt answers false.
class RecordingBuilder : public OcaBuilder
{
public:
    // Each step only writes its name to the journal and calls nothing of the base class, so these
    // tests see the director's walk and no real manager is made.
    bool BuildDeviceManager() override { return Step("BuildDeviceManager"); }
    bool BuildSecurityManager(bool allowSecure) override
    {
        // The argument becomes part of the name, so one string comparison covers both the order
        // and the value the director passed on.
        return Step(std::string("BuildSecurityManager(") + (allowSecure ? "true" : "false") + ")");
    }
    bool BuildFirmwareManager() override { return Step("BuildFirmwareManager"); }
    bool BuildPowerManager() override { return Step("BuildPowerManager"); }
    bool BuildSubscriptionManager(uint16_t nrEvents) override
    {
        return Step("BuildSubscriptionManager(" + std::to_string(nrEvents) + ")");
    }
    bool BuildNetworkManager() override { return Step("BuildNetworkManager"); }
    bool BuildMediaClockManager() override { return Step("BuildMediaClockManager"); }
    bool BuildLibraryManager(bool library) override
    {
        return Step(std::string("BuildLibraryManager(") + (library ? "true" : "false") + ")");
    }
    bool BuildAudioProcessingManager() override { return Step("BuildAudioProcessingManager"); }
    bool BuildDeviceTimeManager() override { return Step("BuildDeviceTimeManager"); }
    bool BuildRootBlock() override { return Step("BuildRootBlock"); }
    bool DestroyRootBlock() override { return Step("DestroyRootBlock"); }
    bool DestroyDeviceTimeManager() override { return Step("DestroyDeviceTimeManager"); }
    bool DestroyAudioProcessingManager() override { return Step("DestroyAudioProcessingManager"); }
    bool DestroyLibraryManager() override { return Step("DestroyLibraryManager"); }
    bool DestroyMediaClockManager() override { return Step("DestroyMediaClockManager"); }
    bool DestroyNetworkManager() override { return Step("DestroyNetworkManager"); }
    bool DestroySubscriptionManager() override { return Step("DestroySubscriptionManager"); }
    bool DestroyPowerManager() override { return Step("DestroyPowerManager"); }
    bool DestroyFirmwareManager() override { return Step("DestroyFirmwareManager"); }
    bool DestroySecurityManager() override { return Step("DestroySecurityManager"); }
    bool DestroyDeviceManager() override { return Step("DestroyDeviceManager"); }

    std::vector<std::string> journal;
    // Must be the full journal text, argument included: BuildSecurityManager alone would match no
    // step, BuildSecurityManager(true) does.
    std::string failAt;

private:
    // Writes the name first and then answers, so the failing step is the last entry of the journal
    // and not missing from it.
    bool Step(const std::string& name)
    {
        journal.push_back(name);
        return name != failAt;
    }
};

// The arguments in the names belong to a director made with 0, false and true. The root block
// comes before all managers, and the device manager before the others, which register with it.
const std::vector<std::string> kConstruction = {
    "BuildRootBlock",         "BuildDeviceManager",          "BuildSecurityManager(true)",
    "BuildFirmwareManager",   "BuildPowerManager",           "BuildSubscriptionManager(0)",
    "BuildNetworkManager",    "BuildMediaClockManager",      "BuildLibraryManager(false)",
    "BuildAudioProcessingManager", "BuildDeviceTimeManager",
};
// Exactly the construction backwards, so the device manager goes after the managers listed in it
// and the root block goes last.
const std::vector<std::string> kDestruction = {
    "DestroyDeviceTimeManager", "DestroyAudioProcessingManager", "DestroyLibraryManager",
    "DestroyMediaClockManager", "DestroyNetworkManager",         "DestroySubscriptionManager",
    "DestroyPowerManager",      "DestroyFirmwareManager",        "DestroySecurityManager",
    "DestroyDeviceManager",     "DestroyRootBlock",
};

// The part of the walk up to and including the given step. For BuildDeviceManager in the
// construction list that is two entries; a name not in the list gives back all steps.
std::vector<std::string> UpTo(const std::vector<std::string>& steps, const std::string& last)
{
    std::vector<std::string> prefix;
    for (const std::string& step : steps) {
        prefix.push_back(step);
        if (step == last) {
            break;
        }
    }
    return prefix;
}

TEST(DirectorTest, ConstructsAndDestructsInFixedOrder)
{
    RecordingBuilder builder;
    // After the builder come the number of events, the library setting and the secure setting. The
    // last two are both bool, but the security manager is built long before the library manager.
    OcaDirector director(builder, 0, false, true);
    EXPECT_TRUE(director.ConstructObjects());
    EXPECT_EQ(kConstruction, builder.journal);
    builder.journal.clear();
    EXPECT_TRUE(director.DestructObjects());
    EXPECT_EQ(kDestruction, builder.journal);

    // The director's values reach their steps.
    RecordingBuilder other;
    // All three values differ from the first director's, and the two bools differ from each other,
    // so swapping them would show in the journal.
    OcaDirector configured(other, 12, true, false);
    EXPECT_TRUE(configured.ConstructObjects());
    EXPECT_EQ("BuildSecurityManager(false)", other.journal[2]);
    EXPECT_EQ("BuildSubscriptionManager(12)", other.journal[5]);
    EXPECT_EQ("BuildLibraryManager(true)", other.journal[8]);
}

TEST(DirectorTest, EveryFailedStepStopsTheWalkThere)
{
    // Pointers to the lists, so that comparing addresses below tells which walk is meant.
    for (const auto* steps : {&kConstruction, &kDestruction}) {
        for (const std::string& failing : *steps) {
            SCOPED_TRACE(failing);
            // A new builder for each failing step, so the journal holds one walk only.
            RecordingBuilder builder;
            builder.failAt = failing;
            OcaDirector director(builder, 0, false, true);
            const bool construction = steps == &kConstruction;
            // The destruction is tried on a director that constructed nothing: it walks its steps
            // regardless and leaves it to the builder to say what failed.
            EXPECT_FALSE(construction ? director.ConstructObjects() : director.DestructObjects());
            // Nothing after it runs and nothing before it is undone.
            EXPECT_EQ(UpTo(*steps, failing), builder.journal);
        }
    }
}

TEST(DirectorTest, TheBaseBuilderSucceedsForManagersThisSystemDoesNotHave)
{
    // Only the firmware pair is given here. The other twenty steps come from the base builder and
    // have to answer true, or the walk would stop at the first of them.
    class FirmwareOnly : public OcaBuilder
    {
    public:
        bool BuildFirmwareManager() override { return true; }
        bool DestroyFirmwareManager() override { return true; }
    } builder;
    OcaDirector director(builder, 0, false, true);
    EXPECT_TRUE(director.ConstructObjects());
    EXPECT_TRUE(director.DestructObjects());
}

// ---- the standard managers, for real

class TestDeviceBuilder : public OcaDeviceBuilder
{
public:
    bool BuildFirmwareManager() override { return true; }
    bool DestroyFirmwareManager() override { return true; }
    // When told to fail, the real step is not run at all. The network manager therefore stays
    // registered and a later attempt can still take it down.
    bool DestroyNetworkManager() override { return !failNetworkTeardown && OcaDeviceBuilder::DestroyNetworkManager(); }
    bool failNetworkTeardown = false;
};

class DeviceBuilderTest : public oca_managers::ManagerTest
{
protected:
    void TearDown() override
    {
        // Whatever a test left built goes as teardown would take it.
        OcaSubscriptionManager::GetInstance()->Shutdown();
        // Shut down before it is freed, so that it has left the registry by the time the instance
        // goes.
        OcaSubscriptionManager::FreeInstance();
        // The device manager stands last because it keeps the registry that the others leave when
        // they shut down.
        for (OcaManager* manager :
             std::initializer_list<OcaManager*>{OcaNetworkManager::GetInstance(), OcaSecurityManager::GetInstance(),
                                                OcaDeviceManager::GetInstance()}) {
            manager->Shutdown();
        }
        oca_managers::ManagerTest::TearDown();
    }

    // The numbers of the registered managers as the device manager lists them, in ascending order,
    // so tests can compare with a fixed list.
    static std::vector<uint32_t> Registered()
    {
        OcaList<OcaManagerDescriptor> managers;
        OcaDeviceManager::GetInstance()->GetManagers(managers);
        std::vector<uint32_t> numbers;
        for (const OcaManagerDescriptor& manager : managers) {
            numbers.push_back(manager.GetObjectNumber());
        }
        return numbers;
    }
};

TEST_F(DeviceBuilderTest, TheStandardManagersRegisterAndLeaveAgain)
{
    TestDeviceBuilder builder;
    OcaDirector director(builder, 0, false, true);
    ASSERT_TRUE(director.ConstructObjects());
    // Device, security, subscription and network manager. The firmware step answers true without
    // making anything, so no number stands for it.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 6}), Registered());
    // Shows the director's last argument arriving in the real manager.
    EXPECT_TRUE(OcaSecurityManager::GetInstance()->AllowSecureControlData());
    EXPECT_NE(nullptr, OcaCommandHandler::GetDeviceObject(OcaBlock::ROOT_BLOCK_OBJECT_NUMBER));
    // Made and initialised already: a second construction fails at once.
    EXPECT_FALSE(director.ConstructObjects());

    ASSERT_TRUE(director.DestructObjects());
    // Fresh instances know of no manager: everything was shut down and freed.
    EXPECT_EQ(std::vector<uint32_t>{}, Registered());
    // The number of events is refused once the manager is initialised, so its acceptance here
    // shows a new instance.
    EXPECT_TRUE(OcaSubscriptionManager::GetInstance()->SetNrEvents(3));
}

TEST_F(DeviceBuilderTest, ASettingRefusedAfterInitializeFailsItsStep)
{
    TestDeviceBuilder builder;
    // The device manager has to run first, since the two managers initialised below register with
    // it.
    Device();
    ASSERT_TRUE(OcaSubscriptionManager::GetInstance()->Initialize());
    // The manager is initialised already, so the setting comes too late and the step has to report
    // that instead of going on with the old value.
    EXPECT_FALSE(builder.BuildSubscriptionManager(5));
    EXPECT_FALSE(OcaSubscriptionManager::GetInstance()->SetNrEvents(5));

    // Accepted because it comes before Initialize; the builder's attempt afterwards is not.
    ASSERT_TRUE(OcaSecurityManager::GetInstance()->SetAllowSecureControlData(false));
    ASSERT_TRUE(OcaSecurityManager::GetInstance()->Initialize());
    EXPECT_FALSE(builder.BuildSecurityManager(true));
    EXPECT_FALSE(OcaSecurityManager::GetInstance()->AllowSecureControlData());
    // A failed build step does not take down what was running before it.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), Registered());
}

TEST_F(DeviceBuilderTest, AFailedTeardownStepLeavesTheLaterManagersInPlace)
{
    TestDeviceBuilder builder;
    builder.failNetworkTeardown = true;
    OcaDirector director(builder, 0, false, true);
    ASSERT_TRUE(director.ConstructObjects());
    EXPECT_FALSE(director.DestructObjects());
    // All four are still there: the walk stopped at the network manager, and the subscription,
    // security and device managers come after it.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 6}), Registered());
    builder.failNetworkTeardown = false;
    // The second attempt walks from the start again, so the steps that succeeded the first time
    // have to succeed once more with nothing left to do.
    EXPECT_TRUE(director.DestructObjects());
    EXPECT_EQ(std::vector<uint32_t>{}, Registered());
}

}  // namespace
