// The device manager against the real configuration store: identity and user
// texts with their events and refusals, the composed device state, reset
// cause and device reset, the registry of managers, session loss and the
// whole-device lock, all through Execute with the bytes a controller sends.
#include <string>
#include <vector>

#include "OcaDeviceManager.h"
#include "OcfHostInterfaceOSLinux.h"
#include "oca_manager_fixture.h"

namespace oca_device_manager_test {

namespace {

using namespace oca_managers;

// The device manager's own level in the class tree. It serves both for method IDs in calls and for
// property IDs in events.
constexpr uint16_t kLevel = 3;

// Many expectations rest on these values. Cause 2 reads back as ResetCause::Upgrade, which is how
// the reset tests recognise a cause that was left alone, and Enabled=1 gives a starting state
// without the disabled bit.
const std::string kStoreFile =
    "ModelGUID=1A2B3C4D5E6F7081\n"
    "DeviceName=Stage Left\n"
    "Role=Monitor\n"
    "UserInventoryCode=INV-0042\n"
    "Message=Hello\n"
    "ModelDescriptionManufacturer=Ruvi Audio\n"
    "ModelDescriptionName=RV-8\n"
    "ModelDescriptionVersion=2.1\n"
    "Enabled=1\n"
    "ResetCause=2\n"
    "SecurityEnabled=0\n"
    "NumberOfStoredKeys=0\n";

class DeviceManagerTest : public ManagerTest
{
protected:
    void PrepareStoreFile() override { WriteStoreFile(kStoreFile); }

    // Device manager started, its events recorded.
    OcaDeviceManager& Watched()
    {
        OcaDeviceManager& device = Device();
        // Subscribed only after Device() has returned, so events raised while starting are not in
        // the record and tests can compare exact counts.
        device.AddEventSubscription(OcaEventID(1, 1), events);
        return device;
    }

    RecordingDelegate events;
};

// Same tests' base, but with a store that can be read and not saved, so that setters get as far as
// the write.
class UnwritableDeviceManagerTest : public DeviceManagerTest
{
protected:
    void PrepareStoreFile() override { UnwritableStore(); }
};

// A manager of the tests' own, at a chosen number.
class PlainManager : public OcaManager
{
public:
    explicit PlainManager(uint32_t objectNumber, const char* name = "PlainManager")
        : OcaManager(objectNumber, OcaString(name), OcaString(name))
    {
    }
    // Leaves the registry before the object dies. The device manager hands out pointers to
    // registered managers, and these are locals of a test.
    ~PlainManager() override { Shutdown(); }
    void SessionLost(uint16_t session) override
    {
        // Recorded before the hook runs, so a manager that leaves the registry from inside the
        // hook still shows that the loss reached it.
        lost.push_back(session);
        // Calling an empty std::function throws, and most managers here have no hook.
        if (onLost) {
            onLost();
        }
        // The base class gives up the lock the lost session held on this manager; without this
        // call the object would stay locked.
        OcaManager::SessionLost(session);
    }
    std::vector<uint16_t> lost;
    // Runs in the middle of the device manager's walk over its managers, so a test can change the
    // registry at that moment.
    std::function<void()> onLost;
};

// Stands in for the platform's restart and only counts, so a reset can be tested without ending
// the process.
class CountingRestart : public ISystemRestart
{
public:
    void Sync() override { ++syncs; }
    int Reboot() override
    {
        ++reboots;
        return 1;
    }
    int syncs = 0;
    int reboots = 0;
};

// ---- Identity ----

TEST_F(DeviceManagerTest, IdentityMethodsAnswerTheStoredValuesInWireForm)
{
    OcaDeviceManager& device = Device();
    struct Case
    {
        uint16_t index;
        Bytes result;
    };
    // Each answer begins with the number of results, which is 1 even for index 6, whose three
    // texts form one structure. For index 2 the GUID 1A2B3C4D5E6F7081 becomes a zero byte, the
    // manufacturer code 2B3C4D and the model code 5E6F7081. State 8 for index 13 is a device still
    // initialising, enabled and without error.
    const std::vector<Case> cases = {
        {1, Concat({{1}, U16(1)})},
        // The reserved top byte of the stored GUID is not part of the manufacturer code.
        {2, {1, 0x00, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81}},
        {3, Concat({{1}, Text("0000001B2C3D4E5F")})},
        {4, Concat({{1}, Text("Stage Left")})},
        {6, Concat({{1}, Text("Ruvi Audio"), Text("RV-8"), Text("2.1")})},
        {7, Concat({{1}, Text("Monitor")})},
        {9, Concat({{1}, Text("INV-0042")})},
        {11, {1, 1}},
        {13, Concat({{1}, U16(8)})},
        {15, {1, 2}},
        {17, Concat({{1}, Text("Hello")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, c.index));
        EXPECT_EQ(c.result, Results());
    }
}

TEST_F(DeviceManagerTest, WithoutTheStoreEveryStoreBackedMethodAnswersDeviceError)
{
    // Not initialised: the store has not been looked up.
    OcaDeviceManager& device = *OcaDeviceManager::GetInstance();
    // These take no parameters, so a count of zero is correct and the error can only come from the
    // absent store. Index 16 changes something but belongs here because it has no parameter
    // either.
    for (uint16_t index : {2, 3, 4, 6, 7, 9, 11, 13, 15, 16, 17}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(device, kController, kLevel, index));
    }
    for (uint16_t index : {5, 8, 10, 18}) {
        // The text is well formed, so the answer is about the store and not about the parameter.
        EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(device, kController, kLevel, index, 1, Text("x")));
    }
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(device, kController, kLevel, 12, 1, {0}));
    // The version needs no store, so it answers even now.
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 1));
}

class NoStoreDeviceManagerTest : public DeviceManagerTest
{
protected:
    void PrepareStoreFile() override { NoStore(); }
};

TEST_F(NoStoreDeviceManagerTest, InitialiseWithoutAStoreFailsAndSaysWhy)
{
    OcaDeviceManager& device = *OcaDeviceManager::GetInstance();
    // Starting reports the failure to its caller, yet the manager stays registered, as the checks
    // below show.
    EXPECT_FALSE(Start(device));
    EXPECT_EQ(1u, CountLogged("Error:OcaDeviceManager"));
    EXPECT_EQ(1u, CountLogged("Failed to retrieve configuration object."));
    // Registered all the same, and still answering what needs no store.
    EXPECT_EQ(&device, device.GetManager(1));
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 1));
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(device, kController, kLevel, 4));
}

// ---- Texts a controller sets ----

struct TextProperty
{
    uint16_t setIndex;
    uint16_t getIndex;
    uint16_t property;
    // Member function pointer to the store's getter, which lets a test read the stored text
    // without going through the device manager.
    const std::string& (IOcfConfigure::*stored)() const;
};

// The property numbers do not follow from the method numbers: method 8 sets and 7 reads, but the
// change is announced as property 3.6.
const std::vector<TextProperty> kTexts = {
    {5, 4, 4, &IOcfConfigure::GetDeviceName},
    {8, 7, 6, &IOcfConfigure::GetRole},
    {10, 9, 7, &IOcfConfigure::GetUserInventoryCode},
    {18, 17, 12, &IOcfConfigure::GetMessage},
};

TEST_F(DeviceManagerTest, ANewTextIsStoredRaisedAsStoredAndSurvivesARestart)
{
    OcaDeviceManager& device = Watched();
    for (const TextProperty& text : kTexts) {
        SCOPED_TRACE(text.setIndex);
        // Starts the count afresh for each text, so exactly one event can be demanded and it is at
        // index 0.
        events.events.clear();
        // The two escaped bytes are one accented letter in UTF-8. For setter 5 the text is 8
        // characters in 9 bytes, so a length taken from the wrong count would show. The number at
        // the end makes each text different, which exposes a value stored under the wrong key.
        const std::string value = "Zone \xC3\xA9 " + std::to_string(text.setIndex);
        // The wire counts characters, not bytes.
        ASSERT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, text.setIndex, 1, Encode(OcaString(value))));
        EXPECT_EQ(Bytes{0}, Results());
        ASSERT_EQ(1u, events.events.size());
        const auto* changed = events.As<OcaString>(0);
        // Stops here if the event is missing or of another type, before the pointer is used.
        ASSERT_NE(nullptr, changed);
        EXPECT_EQ(OcaPropertyID(kLevel, text.property), changed->GetPropertyID());
        EXPECT_EQ(value, changed->GetPropertyValue().GetText());
        EXPECT_EQ(OCAPROPERTYCHANGETYPE_CURRENT_CHANGED, changed->GetChangeType());
        // Reads the store again instead of asking the running one, so a value held only in memory
        // would not pass. Applying a member function pointer needs the raw pointer, hence get().
        EXPECT_EQ(value, (Reload().get()->*text.stored)());
        ASSERT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, text.getIndex));
        EXPECT_EQ(Concat({{1}, Encode(OcaString(value))}), Results());
    }
}

TEST_F(DeviceManagerTest, TheStoredTextAgainAnswersOkAndRaisesNothing)
{
    OcaDeviceManager& device = Watched();
    // Both texts equal those in the store file. An unchanged value is a success for the controller
    // but no change to announce.
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 5, 1, Text("Stage Left")));
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 18, 1, Text("Hello")));
    EXPECT_TRUE(events.events.empty());
}

TEST_F(DeviceManagerTest, TextsThatWouldBreakTheStoreAreRefusedAndNothingIsStored)
{
    OcaDeviceManager& device = Watched();
    // The store is made of key=value lines, so a line break inside a text could start a new entry,
    // as the last value tries with ModelGUID. The text with a NUL passes its length, 3 + 1 + 6 =
    // 10, because the plain constructor would stop at the NUL.
    const std::vector<std::string> refused = {
        "two\nlines", "carriage\rreturn", std::string("nul\0inside", 10), std::string(1025, 'a'),
        "x\nModelGUID=FFFFFFFFFFFFFFFF",
    };
    // The lambda is called on the spot, so the stream is closed before the first setter runs and
    // the content can be const.
    const std::string fileBefore = [&] {
        std::ifstream in(m_factory.path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (const TextProperty& text : kTexts) {
        // A copy on purpose. The getter returns a reference, and a reference would follow a change
        // and compare the text with itself.
        const std::string before = (Store().*text.stored)();
        for (const std::string& value : refused) {
            SCOPED_TRACE(std::to_string(text.setIndex) + " " + std::to_string(value.size()));
            EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(device, kController, kLevel, text.setIndex, 1, Text(value)));
            EXPECT_EQ(before, (Store().*text.stored)());
        }
    }
    // No event may come from a refused text. The file comparison that follows also covers keys
    // other than the four texts, such as the GUID.
    EXPECT_TRUE(events.events.empty());
    std::ifstream in(m_factory.path);
    EXPECT_EQ(fileBefore, std::string(std::istreambuf_iterator<char>(in), {}));
    // The longest text the store keeps is accepted whole.
    const std::string longest(OcaDeviceManager::kMaxTextLength, 'b');
    // The upper limit is inclusive: this length is stored without being cut, while the 1025
    // characters above are refused.
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 18, 1, Text(longest)));
    EXPECT_EQ(longest, Reload()->GetMessage());
}

TEST_F(UnwritableDeviceManagerTest, AStoreThatCannotSaveAnswersProcessingFailedWithoutEvent)
{
    OcaDeviceManager& device = Watched();
    for (const TextProperty& text : kTexts) {
        // A store that exists but cannot save is told apart from an absent store, which answers
        // OCASTATUS_DEVICE_ERROR. No event may announce a value that was not saved.
        EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Call(device, kController, kLevel, text.setIndex, 1, Text("new")));
    }
    // The enabled flag follows the same rule as the texts.
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Call(device, kController, kLevel, 12, 1, {0}));
    EXPECT_TRUE(events.events.empty());
}

// ---- Enabled flag and device state ----

TEST_F(DeviceManagerTest, DisablingAnOperationalDeviceRaisesEnabledThenState)
{
    OcaDeviceManager& device = Watched();
    device.SetOperationalState(OcaDeviceManager::kOperational);
    // Going operational is itself a state change, so its event is dropped before the part under
    // test.
    events.events.clear();
    ASSERT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 12, 1, {0}));
    // One call, two events: the flag is property 8 and the state composed from it is property 9.
    // Listeners get the flag first.
    ASSERT_EQ(2u, events.events.size());
    ASSERT_NE(nullptr, events.As<bool>(0));
    EXPECT_EQ(OcaPropertyID(kLevel, 8), events.As<bool>(0)->GetPropertyID());
    EXPECT_FALSE(events.As<bool>(0)->GetPropertyValue());
    ASSERT_NE(nullptr, events.As<OcaDeviceState>(1));
    EXPECT_EQ(OcaPropertyID(kLevel, 9), events.As<OcaDeviceState>(1)->GetPropertyID());
    // Operational is 1 and disabled adds 2.
    EXPECT_EQ(3, events.As<OcaDeviceState>(1)->GetPropertyValue());
    // The flag is saved, not only held by the running manager.
    EXPECT_FALSE(Reload()->GetEnabled());
    ASSERT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 13));
    EXPECT_EQ(Concat({{1}, U16(3)}), Results());

    events.events.clear();
    // Disabling a disabled device answers OK and raises neither of the two events.
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 12, 1, {0}));
    EXPECT_TRUE(events.events.empty());
    // A bool is one byte; a second one is refused.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(device, kController, kLevel, 12, 1, {1, 0}));
}

TEST_F(DeviceManagerTest, TheStateIsComposedFromOperationalStateEnabledFlagAndError)
{
    OcaDeviceManager& device = Device();
    struct Case
    {
        OcaDeviceManager::OperationalState state;
        bool enabled;
        bool error;
        uint16_t bits;
    };
    // The expected numbers are sums of bits: operational 1, disabled 2, error 4, initialising 8,
    // updating 16. Updating with an error and enabled is 16 + 4 = 20; initialising while disabled
    // is 8 + 2 = 10. Shutting down is reported as operational and disabled, 3, whatever the flag
    // says, and an error makes it 7.
    const std::vector<Case> cases = {
        {OcaDeviceManager::kOperational, true, false, 1},    {OcaDeviceManager::kOperational, false, true, 7},
        {OcaDeviceManager::kInitializing, true, false, 8},   {OcaDeviceManager::kInitializing, false, false, 10},
        {OcaDeviceManager::kUpdating, true, true, 20},       {OcaDeviceManager::kUpdating, false, false, 18},
        {OcaDeviceManager::kShuttingDown, true, false, 3},   {OcaDeviceManager::kShuttingDown, true, true, 7},
        {OcaDeviceManager::kShuttingDown, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Written straight into the store and not through method 12, so the answer must be
        // composed from the flag the store holds.
        ASSERT_TRUE(Store().SetEnabled(c.enabled));
        device.SetErrorAndOperationalState(c.error, c.state);
        // No case expects 0, so a call that left its output untouched would be noticed.
        OcaDeviceState state = static_cast<OcaDeviceState>(0);
        ASSERT_EQ(OCASTATUS_OK, device.GetState(state));
        EXPECT_EQ(c.bits, state);
    }
}

TEST_F(DeviceManagerTest, AStateChangeRaisesTheComposedStateOnceAndNoChangeRaisesNothing)
{
    OcaDeviceManager& device = Watched();
    // The manager starts out initialising, so this sets what is already there.
    device.SetOperationalState(OcaDeviceManager::kInitializing);
    EXPECT_TRUE(events.events.empty());
    device.SetOperationalState(OcaDeviceManager::kOperational);
    device.SetErrorState(true);
    device.SetErrorState(true);
    // Error flag and operational state change together and give one event. Four calls since the
    // first check make three events: 1 for operational, 1 + 4 = 5 with the error, nothing for the
    // repeat, and 3 for shutting down without error.
    device.SetErrorAndOperationalState(false, OcaDeviceManager::kShuttingDown);
    ASSERT_EQ(3u, events.events.size());
    EXPECT_EQ(1, events.As<OcaDeviceState>(0)->GetPropertyValue());
    EXPECT_EQ(5, events.As<OcaDeviceState>(1)->GetPropertyValue());
    EXPECT_EQ(3, events.As<OcaDeviceState>(2)->GetPropertyValue());
    EXPECT_EQ(OcaDeviceManager::kShuttingDown, device.GetOperationalState());
    EXPECT_FALSE(device.GetErrorState());
}

TEST_F(DeviceManagerTest, UpgradeStatusReportsSetTheStates)
{
    OcaDeviceManager& device = Device();
    device.OnUpgradeStatusChanged(OcfConfigurationHelper::UpgradeStatus::InProgress);
    EXPECT_EQ(OcaDeviceManager::kUpdating, device.GetOperationalState());
    // An upgrade that ends, well or badly, makes the device operational again; the outcome is kept
    // only in the error flag.
    device.OnUpgradeStatusChanged(OcfConfigurationHelper::UpgradeStatus::EndedWithError);
    EXPECT_EQ(OcaDeviceManager::kOperational, device.GetOperationalState());
    EXPECT_TRUE(device.GetErrorState());
    device.OnUpgradeStatusChanged(OcfConfigurationHelper::UpgradeStatus::EndedWithoutError);
    // A later success clears the error a failed upgrade left.
    EXPECT_FALSE(device.GetErrorState());
    // A number outside the enumeration is logged with its value and leaves the state as it was.
    device.OnUpgradeStatusChanged(static_cast<OcfConfigurationHelper::UpgradeStatus>(9));
    EXPECT_EQ(1u, CountLogged("Unknown upgrade status received from host interface: 9"));
    EXPECT_EQ(OcaDeviceManager::kOperational, device.GetOperationalState());
}

// ---- Reset cause and device reset ----

TEST_F(DeviceManagerTest, ClearingTheResetCauseRaisesOnlyARealChange)
{
    OcaDeviceManager& device = Watched();
    ASSERT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 16));
    EXPECT_EQ(Bytes{0}, Results());
    // The store file holds cause 2, so the first clearing is a real change.
    ASSERT_EQ(1u, events.events.size());
    EXPECT_EQ(OcaPropertyID(kLevel, 11), events.As<OcaResetCause>(0)->GetPropertyID());
    EXPECT_EQ(OCARESETCAUSE_POWER_ON, events.As<OcaResetCause>(0)->GetPropertyValue());
    EXPECT_EQ(ResetCause::PowerOn, Reload()->GetResetCause());
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 16));
    // Still the one event: the cause is power-on already, and clearing again answers OK without
    // raising anything.
    EXPECT_EQ(1u, events.events.size());
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 15));
    // One result of one byte; power-on is 0 on the wire.
    EXPECT_EQ((Bytes{1, 0}), Results());
}

TEST_F(DeviceManagerTest, AnUnknownPlatformResetCauseIsLoggedAndReportedAsPowerOn)
{
    Device();
    EXPECT_EQ(OCARESETCAUSE_EXTERNAL_REQUEST, OcaDeviceManager::ConvertResetCause(ResetCause::ExternalRequest));
    // The cast makes a value the conversion has no case for. It falls back to power-on instead of
    // passing the number on to controllers.
    EXPECT_EQ(OCARESETCAUSE_POWER_ON, OcaDeviceManager::ConvertResetCause(static_cast<ResetCause>(7)));
    EXPECT_EQ(1u, CountLogged("Received unknown reset cause 7 from HostInterface"));
}

class ResetTest : public DeviceManagerTest
{
protected:
    void SetUp() override
    {
        DeviceManagerTest::SetUp();
        // Installed after the base set-up and before any test body, so no test of this fixture
        // reaches a real reboot.
        SetSystemRestart(&restart);
    }
    void TearDown() override
    {
        // Taken out before the fixture and its member go away, otherwise the global setting would
        // point to a destroyed object.
        SetSystemRestart(nullptr);
        DeviceManagerTest::TearDown();
    }
    CountingRestart restart;
};

TEST_F(ResetTest, AResetStoresTheExternalCauseThenRestarts)
{
    OcaDeviceManager& device = Device();
    device.SetOperationalState(OcaDeviceManager::kOperational);
    device.ResetDevice();
    EXPECT_EQ(1, restart.reboots);
    // Read from the saved store, since after a true restart the running object would be gone.
    EXPECT_EQ(ResetCause::ExternalRequest, Reload()->GetResetCause());
}

TEST_F(ResetTest, NoResetWhileUpdating)
{
    OcaDeviceManager& device = Device();
    device.SetOperationalState(OcaDeviceManager::kUpdating);
    device.ResetDevice();
    // Refused altogether: no reboot, one log line, and the stored cause remains the Upgrade from
    // the store file.
    EXPECT_EQ(0, restart.reboots);
    EXPECT_EQ(1u, CountLogged("Device reset is not possible because the device is currently updating"));
    EXPECT_EQ(ResetCause::Upgrade, Reload()->GetResetCause());
}

TEST_F(ResetTest, WithoutTheStoreTheResetHappensWithoutACause)
{
    // Device() is not called, so the store was never looked up. In this condition the updating
    // state does not hold the reset back, and the cause in the file stays as it was.
    OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kUpdating);
    OcaDeviceManager::GetInstance()->ResetDevice();
    EXPECT_EQ(1, restart.reboots);
    EXPECT_EQ(ResetCause::Upgrade, Reload()->GetResetCause());
}

// ---- Reset key ----

TEST_F(DeviceManagerTest, TheResetKeyIsRefusedToTheDeviceItselfAndHandedToEveryNetwork)
{
    OcaDeviceManager& device = Device();
    // The first byte differs from the running numbers behind it and can be told apart in the
    // journal: 0x21 is 33, hence the entries ending in key33.
    const Bytes key = {0x21, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Six bytes: the four letters of the host name, then a port in big-endian order, 0x1F90 =
    // 8080.
    const Bytes address = Blob({'h', 'o', 's', 't', 0x1F, 0x90});
    // Refused before the parameters are even looked at.
    EXPECT_EQ(OCASTATUS_INVALID_REQUEST, Call(device, OcaRoot::kDeviceSession, kLevel, 14));
    // With no networks added there is nobody to refuse the key, and the call succeeds.
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 14, 2, Concat({key, address})));
    EXPECT_EQ(Bytes{0}, Results());

    std::vector<std::string> journal;
    FakeNetwork first(9001, journal);
    FakeNetwork second(9002, journal);
    ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(first));
    ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(second));
    ASSERT_TRUE(OcaNetworkManager::GetInstance()->AddNetwork(first));
    ASSERT_TRUE(OcaNetworkManager::GetInstance()->AddNetwork(second));
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 14, 2, Concat({key, address})));
    // Both networks are called, in the order in which they were added.
    EXPECT_EQ((std::vector<std::string>{"9001:key33", "9002:key33"}), journal);
    EXPECT_EQ(Bytes(key.begin(), key.end()), Bytes(second.resetKey.GetData(), second.resetKey.GetData() + 16));
    EXPECT_EQ(6u, second.resetAddress.GetValue().GetLength());

    // One network refusing is enough: its status becomes the answer of the call, although the
    // first network accepted the key.
    second.resetKeyStatus = OCASTATUS_PROCESSING_FAILED;
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Call(device, kController, kLevel, 14, 2, Concat({key, address})));
    // A key one byte short, or a missing address, is a parameter error.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR,
              Call(device, kController, kLevel, 14, 2, Concat({Bytes(key.begin(), key.end() - 1), address})));
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(device, kController, kLevel, 14, 1, key));
    // The networks are locals of this test and must be out of both the network manager and the
    // root block before they are destroyed.
    OcaNetworkManager::GetInstance()->RemoveNetwork(first);
    OcaNetworkManager::GetInstance()->RemoveNetwork(second);
    OcaBlock::GetRootBlock()->RemoveObject(9001);
    OcaBlock::GetRootBlock()->RemoveObject(9002);
}

TEST(ResetKeyTest, OnlyAllSixteenBytesMatch)
{
    uint8_t bytes[16];
    for (uint8_t i = 0; i < 16; ++i) {
        // The bytes run from 0xA0 to 0xAF, no two alike, so comparing the wrong positions would
        // fail.
        bytes[i] = static_cast<uint8_t>(0xA0 + i);
    }
    const OcaDeviceManager::ResetKey key(bytes);
    EXPECT_TRUE(OcaDeviceManager::IsResetKey(key, bytes));
    // First, middle and last byte, each with its lowest and its highest bit flipped: a comparison
    // that stops early or ignores part of a byte would accept one of these.
    for (int position : {0, 7, 15}) {
        for (uint8_t flip : {0x01, 0x80}) {
            uint8_t other[16];
            // A fresh copy for each flip keeps the difference to exactly one bit.
            std::memcpy(other, bytes, sizeof other);
            other[position] ^= flip;
            EXPECT_FALSE(OcaDeviceManager::IsResetKey(key, other)) << position;
        }
    }
    // A missing key counts as no match and must not be read.
    EXPECT_FALSE(OcaDeviceManager::IsResetKey(key, nullptr));
    // An all-zero key set by a controller is still a key.
    const uint8_t zeros[16] = {};
    EXPECT_TRUE(OcaDeviceManager::IsResetKey(OcaDeviceManager::ResetKey(), zeros));
}

// ---- Dispatch rules ----

TEST_F(DeviceManagerTest, DispatchFollowsTheCommonRules)
{
    OcaDeviceManager& device = Device();
    // One index past the highest method used here, 19, and one below the first.
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(device, kController, kLevel, 20));
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(device, kController, kLevel, 0));
    // Level 1 is the root's: the class identification of the device manager.
    ASSERT_EQ(OCASTATUS_OK, Call(device, kController, 1, 1));
    // One result: three class fields 1, 3 and 1, then version 1.
    EXPECT_EQ(Concat({{1}, U16(3), U16(1), U16(3), U16(1), U16(1)}), Results());
    // A getter given a parameter, a setter given none or two.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(device, kController, kLevel, 4, 1, Text("x")));
    // The count decides before the bytes do: the log line compares the one parameter needed with
    // the zero given.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(device, kController, kLevel, 5));
    EXPECT_EQ(1u, CountLogged("Requested to read 1 parameters, but class holds 0 parameters"));
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(device, kController, kLevel, 5, 2, Concat({Text("a"), Text("b")})));
    // Trailing bytes after the one string.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(device, kController, kLevel, 5, 1, Concat({Text("a"), {0}})));
    // None of the refused setter calls above left its text in the store.
    EXPECT_EQ("Stage Left", Store().GetDeviceName());
}

TEST_F(DeviceManagerTest, AResultTooLargeForTheResponseAnswersBufferOverflow)
{
    OcaDeviceManager& device = Device();
    // The manager list cannot fit: the name DeviceManager alone has 13 characters, besides number,
    // class and version.
    OcaMessageParameters::Pool small(0, 8);
    small.Initialize();
    {
        // Lives in an inner block so that it is gone before the pool it was made from is torn
        // down.
        Ocp1MessageResponse response(small);
        auto parameters = oca_core::Parameters(0, {});
        EXPECT_EQ(OCASTATUS_BUFFER_OVERFLOW,
                  device.Execute(m_reader, m_writer, kController, OcaMethodID(kLevel, 19), *parameters, &response));
        EXPECT_EQ(1u, CountLogged("do not fit in internal buffer"));
    }
    small.Teardown();
}

// ---- Registry of managers ----

TEST_F(DeviceManagerTest, ManagersAreListedAscendingWithTheirEvents)
{
    OcaDeviceManager& device = Watched();
    // Created and initialised with the higher number first, so the ascending order in the answer
    // cannot come from the order of registration.
    PlainManager ten(10, "DeviceTimeManager");
    PlainManager two(2, "SecurityManager");
    ASSERT_TRUE(ten.Initialize());
    ASSERT_TRUE(two.Initialize());
    ASSERT_EQ(2u, events.events.size());
    const auto* added = events.As<OcaList<OcaManagerDescriptor>>(1);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(OcaPropertyID(kLevel, 13), added->GetPropertyID());
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_ADDED, added->GetChangeType());
    // The event carries the whole list after the change, not just the new manager: 1, 2 and 10.
    ASSERT_EQ(3u, added->GetPropertyValue().GetCount());

    ASSERT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 19));
    // Two class fields, 1 and 3, then version 1: these managers add no class of their own and
    // report that of the base manager.
    const Bytes managerClass = Concat({U16(2), U16(1), U16(3), U16(1)});
    EXPECT_EQ(Concat({{1},
                      U16(3),
                      U32(1), Text("DeviceManager"), U16(3), U16(1), U16(3), U16(1), U16(1),
                      U32(2), Text("SecurityManager"), managerClass,
                      U32(10), Text("DeviceTimeManager"), managerClass}),
              Results());
    EXPECT_EQ(&two, device.GetManager(2));
    EXPECT_EQ(nullptr, device.GetManager(3));

    // A second registration under a taken number is refused and raises nothing.
    PlainManager imposter(2);
    // The number is the key of the registry. The first owner keeps it and the later one fails to
    // initialise.
    EXPECT_FALSE(imposter.Initialize());
    EXPECT_EQ(1u, CountLogged("Failed to add the manager (ono 2) to the managers list."));
    EXPECT_EQ(2u, events.events.size());
    EXPECT_EQ(&two, device.GetManager(2));
    // Shutting down something that is not registered changes nothing.
    imposter.Shutdown();
    // The imposter has number 2 as well, so leaving the registry goes by the object and not by the
    // number alone; otherwise the rightful manager would be gone.
    EXPECT_EQ(&two, device.GetManager(2));
    EXPECT_EQ(2u, events.events.size());

    two.Shutdown();
    ASSERT_EQ(3u, events.events.size());
    const auto* removed = events.As<OcaList<OcaManagerDescriptor>>(2);
    EXPECT_EQ(OCAPROPERTYCHANGETYPE_ITEM_DELETED, removed->GetChangeType());
    // As with adding, the list shows what is left after the change: 1 and 10.
    EXPECT_EQ(2u, removed->GetPropertyValue().GetCount());
    EXPECT_EQ(nullptr, device.GetManager(2));
}

TEST_F(DeviceManagerTest, ALostSessionReachesEveryManagerEvenWhenOneLeavesMeanwhile)
{
    OcaDeviceManager& device = Device();
    PlainManager two(2);
    PlainManager three(3);
    PlainManager seven(7);
    ASSERT_TRUE(two.Initialize());
    ASSERT_TRUE(three.Initialize());
    ASSERT_TRUE(seven.Initialize());
    // The second manager leaves the registry while it handles the loss.
    three.onLost = [&] { three.Shutdown(); };
    // Two different locks, the one over the whole device and one on a single manager, so that the
    // release of each can be seen.
    ASSERT_EQ(OCASTATUS_OK, device.Lock(kController));
    ASSERT_EQ(OCASTATUS_OK, seven.Lock(kController));
    device.SessionLost(kController);
    EXPECT_EQ(std::vector<uint16_t>{kController}, two.lost);
    EXPECT_EQ(std::vector<uint16_t>{kController}, three.lost);
    // The one that matters most: it comes after the manager that left, where a walk disturbed by
    // the removal would skip it.
    EXPECT_EQ(std::vector<uint16_t>{kController}, seven.lost);
    EXPECT_EQ(nullptr, device.GetManager(3));
    // Both locks went with the session.
    EXPECT_FALSE(device.IsLocked(kOtherController));
    EXPECT_FALSE(seven.IsLocked(kOtherController));
}

TEST_F(DeviceManagerTest, TheDeviceManagersLockLocksEveryObjectButForTheDeviceItself)
{
    OcaDeviceManager& device = Device();
    OcaNetworkManager& networks = *OcaNetworkManager::GetInstance();
    ASSERT_TRUE(Start(networks));
    // Level 1, method 3 is the lock of the root class. Called on the device manager it covers the
    // whole device, as the refusal by the network manager below shows.
    ASSERT_EQ(OCASTATUS_OK, Call(device, kController, 1, 3));
    EXPECT_EQ(OCASTATUS_LOCKED, Call(device, kOtherController, kLevel, 4));
    EXPECT_EQ(OCASTATUS_LOCKED, Call(networks, kOtherController, kLevel, 1));
    // The device's own session passes a lock it does not hold.
    EXPECT_EQ(OCASTATUS_OK, Call(networks, OcaRoot::kDeviceSession, kLevel, 1));
    EXPECT_EQ(OCASTATUS_OK, Call(device, kController, kLevel, 4));
    EXPECT_EQ(OCASTATUS_OK, Call(networks, kController, kLevel, 1));
    // Locked comes before everything, even an unknown method.
    EXPECT_EQ(OCASTATUS_LOCKED, Call(device, kOtherController, kLevel, 99));
    // Losing the holder's session is enough to free the device; no unlock call is made.
    device.SessionLost(kController);
    EXPECT_EQ(OCASTATUS_OK, Call(networks, kOtherController, kLevel, 1));
}

}  // namespace

}  // namespace oca_device_manager_test
