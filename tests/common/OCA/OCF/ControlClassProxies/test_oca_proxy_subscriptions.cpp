// Proxy handlers subscribed inside the device, as the device daemon sets them
// up: a change of the device manager reaches the typed callback through the
// subscription manager and the command handler's local delivery, also while a
// controller holds the device lock or has suspended its notifications.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcaDeviceManagerProxy.h"
#include "oca_subscription_fixture.h"

namespace oca_proxy_subscriptions_test {

namespace {

using namespace oca_subscriptions;

// The subscription finds its handler by this number, so the constructor and the OcaMethod in SetUp
// must use the same one.
constexpr uint32_t kNameHandlerONo = 9601;

// Records name changes and enabled changes in one list and ignores the other properties. The tests
// compare the whole list, so an unexpected enabled notification would make them fail too.
class NameHandler : public OcaDeviceManagerProxy::EventHandler
{
public:
    NameHandler() : OcaDeviceManagerProxy::EventHandler(kNameHandlerONo, false, OcaString("DeviceNameHandler")) {}

    void OnDeviceNameChanged(uint16_t session, const OcaBlob&, uint32_t emitter, const OcaString& name,
                             OcaPropertyChangeType change) override
    {
        // The order is session, emitter, name and change type: "1/1/Stage Left/1" is session 1,
        // object 1, the new name and change type 1.
        names.push_back(std::to_string(session) + "/" + std::to_string(emitter) + "/" + name.GetText() + "/" +
                        std::to_string(change));
    }
    void OnDeviceRoleChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) override {}
    void OnUserInventoryCodeChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&,
                                    OcaPropertyChangeType) override
    {
    }
    void OnEnabledChanged(uint16_t, const OcaBlob&, uint32_t, bool enabled, OcaPropertyChangeType) override
    {
        names.push_back(std::string("enabled=") + (enabled ? "true" : "false"));
    }
    void OnStateChanged(uint16_t, const OcaBlob&, uint32_t, OcaDeviceState, OcaPropertyChangeType) override {}
    void OnResetCauseChanged(uint16_t, const OcaBlob&, uint32_t, OcaResetCause, OcaPropertyChangeType) override {}
    void OnMessageChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) override {}
    void OnManagersChanged(uint16_t, const OcaBlob&, uint32_t, const OcaDeviceManagerProxyManagerDescriptorList&,
                           OcaPropertyChangeType) override
    {
    }

    std::vector<std::string> names;
};

class ProxySubscriptionTest : public SubscriptionTest
{
protected:
    // The base fixture comes first because the root block and the manager are used right after it.
    // The handler joins the block before the subscription refers to its number. A failed assertion
    // here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        SubscriptionTest::SetUp();
        m_handler = std::make_unique<NameHandler>();
        ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*m_handler));
        ASSERT_EQ(OCASTATUS_OK,
                  Manager().AddSubscription(OcaRoot::kDeviceSession,
                                            OcaEvent(OcaDeviceManager::OBJECT_NUMBER,
                                                     OcaRootProxy::EventHandler::GetPropertyChangedEventID()),
                                            OcaMethod(kNameHandlerONo, OcaEventHandler::GetOnEventMethodID()),
                                            OcaBlob(), OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress()));
    }
    // The manager shuts down while the handler still exists, so it holds no subscription to a
    // destroyed object. The handler then goes before the base fixture takes down the rest.
    void TearDown() override
    {
        Manager().Shutdown();
        m_handler.reset();
        SubscriptionTest::TearDown();
    }

    std::unique_ptr<NameHandler> m_handler;
};

TEST_F(ProxySubscriptionTest, ANewDeviceNameReachesTheHandlerDecoded)
{
    ASSERT_EQ(OCASTATUS_OK, OcaDeviceManager::GetInstance()->SetDeviceName(OcaString("Stage Left")));
    // Nothing waits between the set and this check, so the delivery must be complete when
    // SetDeviceName returns.
    EXPECT_EQ(std::vector<std::string>{"1/1/Stage Left/1"}, m_handler->names);
    EXPECT_EQ(0u, CountLogged("Invalid event data"));
}

TEST_F(ProxySubscriptionTest, AControllerSetsTheNameOverTcpWhileHoldingTheDeviceLock)
{
    const size_t controller = Connect();
    // Lock (1.3) the device manager, then SetDeviceName (3.5).
    Send(controller, Request(1, OcaDeviceManager::OBJECT_NUMBER, 1, 3));
    // Waiting for the answer makes sure the lock is held before the name request is sent.
    EXPECT_EQ(Hex(Response(1, 0)), Hex(Receive(controller, Response(1, 0).size())));
    // The leading 1 is the parameter count, followed by the name as the single parameter.
    Send(controller, Request(2, OcaDeviceManager::OBJECT_NUMBER, 3, 5, Concat({Bytes{1}, Text("Locked Name")})));
    EXPECT_EQ(Hex(Response(2, 0)), Hex(Receive(controller, Response(2, 0).size())));
    // The recorded session is 1, the device session of the subscription, although the change came
    // from a controller's connection.
    EXPECT_EQ(std::vector<std::string>{"1/1/Locked Name/1"}, m_handler->names);
    EXPECT_EQ(0u, CountLogged("failure execution"));
}

TEST_F(ProxySubscriptionTest, SuspendedNotificationsDoNotSilenceTheDevicesOwnHandlers)
{
    const size_t controller = Connect();
    // Method 3.3 of the subscription manager suspends notifications for this controller. Its
    // answer is awaited below, so the suspension is in force before the name changes.
    Send(controller, Request(1, OcaSubscriptionManager::OBJECT_NUMBER, 3, 3));
    EXPECT_EQ(Hex(Response(1, 0)), Hex(Receive(controller, Response(1, 0).size())));
    // The name is set from inside the device; the controller only suspended its own notifications,
    // so the handler must still be told.
    ASSERT_EQ(OCASTATUS_OK, OcaDeviceManager::GetInstance()->SetDeviceName(OcaString("Quiet")));
    EXPECT_EQ(std::vector<std::string>{"1/1/Quiet/1"}, m_handler->names);
}

}  // namespace

}  // namespace oca_proxy_subscriptions_test
