// The security manager against the real store and fake networks: switching
// control security with its checks, events and roll-back (a refusing network,
// a store that cannot save), the start-up from the stored state, and the
// pre-shared keys, which are never lost by a failed change and never logged.
#include <string>
#include <vector>

#include "IOcfMutex.h"
#include "OcaSecurityManager.h"
#include "oca_manager_fixture.h"

namespace {

using namespace oca_managers;

// Class level of the manager's own methods and of its one property used here, the secure-control
// flag.
constexpr uint16_t kLevel = 3;
// Method indices at kLevel. The enumeration is unscoped so that they convert to the 16-bit index
// Call takes; index 6 is the first one the manager refuses.
enum : uint16_t
{
    kEnable = 1,
    kDisable = 2,
    kChange = 3,
    kAdd = 4,
    kDelete = 5,
};

// Made of a repeated word so that KeysNeverReachTheLog can find even a part of it in a log line.
const std::string kSecret = "SECRETKEYSECRETKEY";

// Gives the bare bytes without a length; KeyCall adds the length through Blob.
Bytes KeyBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Counts how often the key store is taken, and checks it is never left held.
class CountingGuard : public IOcfMutex
{
public:
    // It does not block or refuse, so it counts takes and shows a missing Release, but it provides
    // no mutual exclusion of its own.
    bool Take() override
    {
        ++takes;
        held = true;
        return true;
    }
    void Release() override { held = false; }
    int takes = 0;
    bool held = false;
};

class SecurityManagerTest : public ManagerTest
{
protected:
    // Brings the manager up in a fixed order: permission and key store guard before Start, the
    // subscription after it. Events raised during start-up are therefore not recorded; a test that
    // wants them must do these steps itself and subscribe first.
    OcaSecurityManager& Security(bool allow = true)
    {
        Device();
        OcaSecurityManager& security = *OcaSecurityManager::GetInstance();
        // Has to come before Start, as the permission is frozen once the manager runs.
        EXPECT_TRUE(security.SetAllowSecureControlData(allow));
        security.SetKeyStoreGuard(&guard);
        EXPECT_TRUE(Start(security));
        security.AddEventSubscription(OcaEventID(1, 1), events);
        return security;
    }
    // Networks registered and held by the root block.
    void AddNetworks(int count)
    {
        // Numbers run upwards from 9001, so networks[1] is 9002. The order of adding is also the
        // order in which the manager switches them.
        for (int n = 0; n < count; ++n) {
            networks.push_back(std::make_unique<FakeNetwork>(9001 + n, journal));
            ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*networks.back()));
            ASSERT_TRUE(OcaNetworkManager::GetInstance()->AddNetwork(*networks.back()));
        }
    }
    void TearDown() override
    {
        // The registry and the root block are told first, because clear() destroys the fakes they
        // still refer to.
        for (auto& network : networks) {
            OcaNetworkManager::GetInstance()->RemoveNetwork(*network);
            OcaBlock::GetRootBlock()->RemoveObject(network->GetObjectNumber());
        }
        networks.clear();
        ManagerTest::TearDown();
    }
    // Builds the body for adding or changing a key: the identity as a string, then the key as a
    // blob. It must be sent with a parameter count of 2.
    Bytes KeyCall(const std::string& identity, const std::string& key)
    {
        return Concat({Text(identity), Blob(KeyBytes(key))});
    }
    // Reads the store directly and so works whatever state the manager is in. An unknown identity
    // gives length 0 and thus an empty string.
    std::string StoredKey(const std::string& identity)
    {
        // Large enough for the longest key the manager accepts, 512 bytes.
        uint8_t out[512];
        const uint16_t length = Store().GetPsk(identity, out, sizeof out);
        return std::string(out, out + length);
    }

    RecordingDelegate events;
    CountingGuard guard;
    std::vector<std::string> journal;
    std::vector<std::unique_ptr<FakeNetwork>> networks;
};

class UnwritableSecurityManagerTest : public SecurityManagerTest
{
protected:
    // The store still works in memory but fails to save, which is what separates a change that was
    // made from one that was kept.
    void PrepareStoreFile() override { UnwritableStore(); }
};

// ---- Switching ----

TEST_F(SecurityManagerTest, WhenSecureControlIsNotAllowedSwitchingIsNotImplementedEvenWithoutAStore)
{
    OcaSecurityManager& security = *OcaSecurityManager::GetInstance();
    // Nothing has been started yet, so there is no store. The permission is checked before the
    // store, which is why the answer is NOT_IMPLEMENTED and not the DEVICE_ERROR a missing store
    // gives.
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, Call(security, kController, kLevel, kEnable));
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, Call(security, kController, kLevel, kDisable));
    Security(false);
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, Call(security, kController, kLevel, kEnable));
    EXPECT_FALSE(security.IsSecureControlData());
    // Once started, the permission cannot change any more.
    EXPECT_FALSE(security.SetAllowSecureControlData(true));
    EXPECT_FALSE(security.AllowSecureControlData());
}

TEST_F(SecurityManagerTest, EnablingSwitchesEveryNetworkRaisesTheFlagAndStoresIt)
{
    OcaSecurityManager& security = Security();
    AddNetworks(2);
    ASSERT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kEnable));
    EXPECT_EQ(Bytes{0}, Results());
    EXPECT_EQ((std::vector<std::string>{"9001:enable", "9002:enable"}), journal);
    EXPECT_TRUE(security.IsSecureControlData());
    ASSERT_EQ(1u, events.events.size());
    EXPECT_EQ(OcaPropertyID(kLevel, 1), events.As<bool>(0)->GetPropertyID());
    EXPECT_TRUE(events.As<bool>(0)->GetPropertyValue());
    // Asks a reloaded store, so the flag must have been saved and not just set in memory.
    EXPECT_TRUE(Reload()->GetSecurityEnabled());

    // Enabling twice is an error, not a silent success. It raises no event either: of the four
    // calls in this test only two count below.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Call(security, kController, kLevel, kEnable));
    ASSERT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kDisable));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Call(security, kController, kLevel, kDisable));
    EXPECT_FALSE(Reload()->GetSecurityEnabled());
    ASSERT_EQ(2u, events.events.size());
    EXPECT_FALSE(events.As<bool>(1)->GetPropertyValue());
    EXPECT_FALSE(networks[0]->secure);
    EXPECT_FALSE(networks[1]->secure);
}

TEST_F(SecurityManagerTest, ARefusingNetworkLeavesEveryNetworkAndTheFlagAsTheyWere)
{
    OcaSecurityManager& security = Security();
    AddNetworks(3);
    networks[1]->acceptSwitch = false;
    // One refusing network fails the whole switch with DEVICE_ERROR, and neither the event nor the
    // save takes place.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kEnable));
    // The first is switched back, the third never asked.
    EXPECT_EQ((std::vector<std::string>{"9001:enable", "9002:enable", "9001:disable"}), journal);
    EXPECT_FALSE(networks[0]->secure);
    EXPECT_FALSE(networks[2]->secure);
    EXPECT_FALSE(security.IsSecureControlData());
    EXPECT_TRUE(events.events.empty());
    EXPECT_FALSE(Reload()->GetSecurityEnabled());

    // The same the other way round.
    networks[1]->acceptSwitch = true;
    ASSERT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kEnable));
    // Leaves only the calls of the failing disable in the journal.
    journal.clear();
    networks[1]->acceptSwitch = false;
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kDisable));
    EXPECT_EQ((std::vector<std::string>{"9001:disable", "9002:disable", "9001:enable"}), journal);
    EXPECT_TRUE(security.IsSecureControlData());
    EXPECT_TRUE(networks[0]->secure);
    // The saved flag must still say on, since a restart would otherwise come up in a state the
    // running device never reached.
    EXPECT_TRUE(Reload()->GetSecurityEnabled());
}

TEST_F(SecurityManagerTest, NetworksSwitchingSeeTheNewStateAlready)
{
    OcaSecurityManager& security = Security();
    AddNetworks(1);
    // A network that asks the manager while it switches.
    struct Asking : FakeNetwork
    {
        using FakeNetwork::FakeNetwork;
        // Notes what the manager reports during the switch, then refuses. One call thus shows both
        // that the flag is raised before the networks are asked and that it is lowered again on
        // failure.
        bool EnableControlSecurity() override
        {
            seen = OcaSecurityManager::GetInstance()->IsSecureControlData();
            return false;
        }
        bool seen = false;
    };
    // Number 9100 keeps clear of those AddNetworks hands out.
    Asking asking(9100, journal);
    ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(asking));
    ASSERT_TRUE(OcaNetworkManager::GetInstance()->AddNetwork(asking));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, security.EnableControlSecurity());
    EXPECT_TRUE(asking.seen);
    EXPECT_FALSE(security.IsSecureControlData());
    // TearDown does not know this local fake, so it must leave the registry and the block before
    // the test returns.
    OcaNetworkManager::GetInstance()->RemoveNetwork(asking);
    OcaBlock::GetRootBlock()->RemoveObject(9100);
}

TEST_F(UnwritableSecurityManagerTest, AStateThatCannotBeStoredIsAFailureAndIsUndone)
{
    OcaSecurityManager& security = Security();
    AddNetworks(2);
    // By the time the save fails the networks have accepted the switch, so flag, store and
    // networks all have to be turned back. The status differs from the DEVICE_ERROR of a refusing
    // network.
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Call(security, kController, kLevel, kEnable));
    EXPECT_EQ(1u, CountLogged("Failed to store the security state persistently."));
    EXPECT_FALSE(security.IsSecureControlData());
    // The store's value in memory must be put back as well, or the next initialisation would read
    // it and turn security on.
    EXPECT_FALSE(Store().GetSecurityEnabled());
    EXPECT_FALSE(networks[0]->secure);
    EXPECT_FALSE(networks[1]->secure);
    EXPECT_TRUE(events.events.empty());
}

// ---- Start-up from the stored state ----

class StoredSecurityTest : public SecurityManagerTest
{
protected:
    // The flag is on file before the manager first reads the store, as after a restart.
    void PrepareStoreFile() override { WriteStoreFile("SecurityEnabled=1\n"); }
};

TEST_F(StoredSecurityTest, AStoredFlagIsAppliedAtStartUp)
{
    OcaSecurityManager& security = *OcaSecurityManager::GetInstance();
    // Subscribed before Start because the event is raised during start-up; the Security helper
    // would subscribe too late to see it.
    security.AddEventSubscription(OcaEventID(1, 1), events);
    Device();
    security.SetAllowSecureControlData(true);
    ASSERT_TRUE(Start(security));
    EXPECT_TRUE(security.IsSecureControlData());
    EXPECT_EQ(1u, CountLogged("Security enabled during initialization"));
    ASSERT_EQ(1u, events.events.size());
    EXPECT_TRUE(events.As<bool>(0)->GetPropertyValue());
}

TEST_F(StoredSecurityTest, AStoredFlagIsIgnoredWhenSecurityIsNotAllowed)
{
    // The stored flag does not override the missing permission: the manager starts with security
    // off and logs that it ignored the flag.
    OcaSecurityManager& security = Security(false);
    EXPECT_FALSE(security.IsSecureControlData());
    EXPECT_EQ(1u, CountLogged("Ignored persistently stored security flag as security is not allowed"));
}

TEST_F(StoredSecurityTest, ARefusingNetworkAtStartUpIsLoggedAndStartUpGoesOn)
{
    Device();
    // Registered before Start, so that the switch made during start-up meets the refusing network.
    AddNetworks(1);
    networks[0]->acceptSwitch = false;
    OcaSecurityManager& security = *OcaSecurityManager::GetInstance();
    security.SetAllowSecureControlData(true);
    // Start still reports success. A caller that needs control security has to ask for the flag,
    // not rely on this result.
    EXPECT_TRUE(Start(security));
    EXPECT_FALSE(security.IsSecureControlData());
    // The code 2 is OCASTATUS_DEVICE_ERROR, the answer EnableControlSecurity gives when a network
    // refuses.
    EXPECT_EQ(1u, CountLogged("Unable to enable security (rc = 2)"));
}

TEST_F(SecurityManagerTest, NoStoredFlagLeavesSecurityOffAndSaysSo)
{
    EXPECT_FALSE(Security().IsSecureControlData());
    EXPECT_EQ(1u, CountLogged("Security not enabled during initialization"));
}

// ---- Keys ----

TEST_F(SecurityManagerTest, KeyMethodsNeedControlSecurityOnAndAStore)
{
    OcaSecurityManager& security = Security();
    // While control security is off the key methods are refused before they reach the store, which
    // is why the key count stays at zero.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Call(security, kController, kLevel, kAdd, 2, KeyCall("id", kSecret)));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST,
              Call(security, kController, kLevel, kChange, 2, KeyCall("id", kSecret)));
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Call(security, kController, kLevel, kDelete, 1, Text("id")));
    EXPECT_EQ(0u, Store().GetPskCount());

    ASSERT_EQ(OCASTATUS_OK, security.EnableControlSecurity());
    // Takes the store away while security is on, so the answers change from INVALID_REQUEST to
    // DEVICE_ERROR, and disabling fails as well.
    security.Shutdown();
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kAdd, 2, KeyCall("id", kSecret)));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kDelete, 1, Text("id")));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kDisable));
    // Started again so that the test ends with a running manager, as it began.
    Start(security);
}

TEST_F(SecurityManagerTest, KeysAreAddedChangedAndDeletedUnderTheKeyStoreGuard)
{
    OcaSecurityManager& security = Security();
    ASSERT_EQ(OCASTATUS_OK, security.EnableControlSecurity());
    ASSERT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kAdd, 2, KeyCall("OCA-PSK", kSecret)));
    EXPECT_EQ(Bytes{0}, Results());
    EXPECT_EQ(kSecret, StoredKey("OCA-PSK"));
    // Adding does not overwrite: an identity that already has a key is refused and keeps it.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kAdd, 2, KeyCall("OCA-PSK", "other")));
    EXPECT_EQ(kSecret, StoredKey("OCA-PSK"));
    ASSERT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kAdd, 2, KeyCall("second", "key-two")));

    ASSERT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kChange, 2, KeyCall("OCA-PSK", "newer")));
    EXPECT_EQ("newer", StoredKey("OCA-PSK"));
    uint8_t out[512];
    // The length of "newer", read from a reloaded store, so the changed key was saved.
    EXPECT_EQ(5, Reload()->GetPsk("OCA-PSK", out, sizeof out));

    // Allowed because "OCA-PSK" remains; the last key could not be deleted while security is on.
    ASSERT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kDelete, 1, Text("second")));
    EXPECT_EQ("", StoredKey("second"));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kDelete, 1, Text("second")));
    // Six key calls were made, two of them refused. The bound is a minimum, so a refused call may
    // or may not take the guard.
    EXPECT_GE(guard.takes, 5);
    // The last call was a failing one, so the guard is released on the error path too.
    EXPECT_FALSE(guard.held);
}

TEST_F(SecurityManagerTest, AChangeThatCannotSucceedKeepsTheOldKey)
{
    OcaSecurityManager& security = Security();
    ASSERT_EQ(OCASTATUS_OK, security.EnableControlSecurity());
    ASSERT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kAdd, 2, KeyCall("OCA-PSK", kSecret)));
    // Lengths 0 and 513 lie just outside the accepted range of 1 to 512 bytes.
    for (const std::string& bad : {std::string(), std::string(513, 'k')}) {
        SCOPED_TRACE(bad.size());
        EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kChange, 2, KeyCall("OCA-PSK", bad)));
        EXPECT_EQ(kSecret, StoredKey("OCA-PSK"));
    }
    // An identity without a key cannot be changed, and gains none.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kChange, 2, KeyCall("nobody", "k")));
    // A change must not turn into an add when the identity is unknown.
    EXPECT_EQ("", StoredKey("nobody"));
    EXPECT_EQ(1u, Store().GetPskCount());
    // The longest key works.
    const std::string longest(512, 'L');
    // Exactly 512 bytes, the upper bound, is accepted and comes back unshortened.
    EXPECT_EQ(OCASTATUS_OK, Call(security, kController, kLevel, kChange, 2, KeyCall("OCA-PSK", longest)));
    EXPECT_EQ(longest, StoredKey("OCA-PSK"));
}

TEST_F(UnwritableSecurityManagerTest, AChangeThatCannotBeSavedKeepsTheOldKey)
{
    OcaSecurityManager& security = *OcaSecurityManager::GetInstance();
    Device();
    security.SetAllowSecureControlData(true);
    Start(security);
    // The state cannot be stored on this store, so force it on as a restart would.
    Store().SetSecurityEnabled(true);
    // Shutdown and Initialize make the manager read the store's flag again. That is the way to get
    // it on here, since EnableControlSecurity would fail on the save and undo itself.
    security.Shutdown();
    ASSERT_TRUE(security.Initialize());
    ASSERT_TRUE(security.IsSecureControlData());
    // Put straight into the store, past the manager, whose own add would need a working save.
    Store().AddPsk("OCA-PSK", reinterpret_cast<const uint8_t*>(kSecret.data()), static_cast<uint16_t>(kSecret.size()));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kChange, 2, KeyCall("OCA-PSK", "new")));
    // The new key must not stay in memory after the failed save, or the device would use a key
    // that is gone after a restart.
    EXPECT_EQ(kSecret, StoredKey("OCA-PSK"));
}

TEST_F(SecurityManagerTest, TheLastKeyStaysWhileControlSecurityIsOn)
{
    OcaSecurityManager& security = Security();
    ASSERT_EQ(OCASTATUS_OK, security.EnableControlSecurity());
    // The temporary byte vector lives until the end of this statement, which covers the whole
    // call.
    ASSERT_EQ(OCASTATUS_OK, security.AddPreSharedKey(OcaString("OCA-PSK"), OcaBlob(4, KeyBytes("abcd").data())));
    // With one key left, deleting it would leave secure control without a key, so the request is
    // refused and the key stays.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Call(security, kController, kLevel, kDelete, 1, Text("OCA-PSK")));
    EXPECT_EQ("abcd", StoredKey("OCA-PSK"));
    // An unknown identity gets DEVICE_ERROR even though one key is left, so it is not mistaken for
    // the last key.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(security, kController, kLevel, kDelete, 1, Text("unknown")));
}

TEST_F(SecurityManagerTest, KeyMethodsReadTheirParametersStrictly)
{
    OcaSecurityManager& security = Security();
    ASSERT_EQ(OCASTATUS_OK, security.EnableControlSecurity());
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR,
              Call(security, kController, kLevel, kDelete, 2, Concat({Text("a"), Text("b")})));
    // The parameter count is compared before anything is read, and the mismatch is logged with
    // both numbers.
    EXPECT_EQ(1u, CountLogged("Requested to read 1 parameters, but class holds 2 parameters"));
    // Two parameters are needed; a missing key is not taken as an empty one.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(security, kController, kLevel, kAdd, 1, Text("only")));
    // A blob whose length runs past the bytes sent.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR,
              Call(security, kController, kLevel, kAdd, 2, Concat({Text("id"), U16(40), {1, 2, 3}})));
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(security, kController, kLevel, kEnable, 1, {0}));
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(security, kController, kLevel, 6));
    // None of the refused calls may have stored a key on the way.
    EXPECT_EQ(0u, Store().GetPskCount());
}

TEST_F(SecurityManagerTest, KeysNeverReachTheLog)
{
    OcaSecurityManager& security = Security();
    ASSERT_EQ(OCASTATUS_OK, security.EnableControlSecurity());
    // The five calls take different paths: a successful add, a duplicate, a change for an unknown
    // identity, a call with one parameter too many, and the refused delete of the last key.
    Call(security, kController, kLevel, kAdd, 2, KeyCall("OCA-PSK", kSecret));
    Call(security, kController, kLevel, kAdd, 2, KeyCall("OCA-PSK", kSecret));
    Call(security, kController, kLevel, kChange, 2, KeyCall("nobody", kSecret));
    Call(security, kController, kLevel, kChange, 3, Concat({KeyCall("OCA-PSK", kSecret), {0}}));
    Call(security, kController, kLevel, kDelete, 1, Text("OCA-PSK"));
    std::string hex;
    // Builds the first six characters as upper-case hex without separators, "SECRET" becoming
    // 534543524554, to catch a key logged as a byte dump.
    for (char c : kSecret.substr(0, 6)) {
        // Two digits and the terminating zero.
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        hex += digits;
    }
    // With an empty log the loop below would pass without checking anything.
    ASSERT_FALSE(LogLines().empty());
    for (const std::string& line : LogLines()) {
        EXPECT_EQ(std::string::npos, line.find("SECRETKEY")) << line;
        EXPECT_EQ(std::string::npos, line.find(hex)) << line;
    }
}

}  // namespace
