// The generic halves of the firmware and device-time managers: strict
// decoding handed to the device's operations, results only on success, and
// the time manager's initialised state and change-only setting.
#include <string>
#include <vector>

#include "OcaDeviceTimeManager.h"
#include "OcaFirmwareManager.h"
#include "oca_manager_fixture.h"

namespace oca_firmware_time_managers_test {

namespace {

using namespace oca_managers;

// Each call in these tests names a class level before the method index, and the methods exercised
// here are all addressed at this one.
constexpr uint16_t kLevel = 3;

// Stands in for a device by turning each update operation into a line of text, so a test can
// compare the decoded arguments with one string. The version query is const and leaves no line in
// the record.
class FakeFirmwareManager : public OcaFirmwareManager
{
public:
    OcaStatus GetComponentVersions(OcaList<OcaVersion>& versions) const override
    {
        // The entry is added whatever the status says, so a failing query still leaves a filled
        // list behind. That lets a test tell whether the generic half drops the list on failure.
        versions.Add(OcaVersion(1, 2, 3, OCACOMPONENT_BOOTLOADER));
        return status;
    }
    OcaStatus StartUpdateProcess() override { return Note("start"); }
    OcaStatus BeginActiveImageUpdate(OcaComponent component) override
    {
        return Note("begin" + std::to_string(component));
    }
    OcaStatus AddImageData(uint32_t id, const OcaBlob& imageData) override
    {
        // The record keeps the length of the image bytes, not their content: ID 77 with three
        // bytes becomes "data77/3".
        return Note("data" + std::to_string(id) + "/" + std::to_string(imageData.GetLength()));
    }
    OcaStatus VerifyImage(const OcaBlob& verifyData) override
    {
        return Note("verify" + std::to_string(verifyData.GetLength()));
    }
    OcaStatus EndActiveImageUpdate() override { return Note("endactive"); }
    OcaStatus BeginPassiveComponentUpdate(OcaComponent component, const OcaNetworkAddress& serverAddress,
                                          const OcaString& updateFileName) override
    {
        // Joins the component, the length of the address and the file name, so a mix-up in the
        // order of the three parameters would change the text.
        return Note("passive" + std::to_string(component) + "/" + std::to_string(serverAddress.GetValue().GetLength()) +
                    "/" + updateFileName.GetText());
    }
    OcaStatus EndUpdateProcess() override { return Note("end"); }

    std::vector<std::string> calls;
    // Shared by all the operations, the const version query included, so one assignment makes the
    // whole device fail.
    OcaStatus status = OCASTATUS_OK;

private:
    // Records first and answers afterwards, so an operation that is set to fail still shows up as
    // having been reached.
    OcaStatus Note(const std::string& call)
    {
        calls.push_back(call);
        return status;
    }
};

// A clock held in memory. It counts the writes it receives, which is how the tests tell a skipped
// set from one that stored the same value.
class FakeTimeManager : public OcaDeviceTimeManager
{
public:
    OcaStatus GetDeviceTimeValue(uint64_t& time) const override
    {
        // The value is handed over even when readStatus reports a failure, so the caller has to go
        // by the status and not by the time it was given.
        time = clock;
        return readStatus;
    }
    OcaStatus SetDeviceTimeValue(uint64_t time) override
    {
        ++sets;
        clock = time;
        return OCASTATUS_OK;
    }
    // Eight different bytes, so that a swapped byte or swapped halves would show in the encoded
    // answer.
    uint64_t clock = 0x0102030405060708ull;
    OcaStatus readStatus = OCASTATUS_OK;
    int sets = 0;
};

using FirmwareManagerTest = ManagerTest;

// Runs each update method once with well-formed parameters and checks the status, the empty result
// and the exact text the device recorded.
TEST_F(FirmwareManagerTest, EachMethodIsDecodedStrictlyAndHandedOn)
{
    FakeFirmwareManager firmware;
    struct Case
    {
        uint16_t index;
        uint8_t count;
        Bytes parameters;
        std::string call;
    };
    // Each row holds the method index, the announced parameter count, the encoded parameters and
    // the expected record. In row 7 the component 1, a six-byte address and the name give
    // "passive1/6/image.rpm". Method 1 is absent because it returns results and is not recorded.
    const std::vector<Case> cases = {
        {2, 0, {}, "start"},
        {3, 1, U16(3), "begin3"},
        {4, 2, Concat({U32(77), Blob({1, 2, 3})}), "data77/3"},
        {5, 1, Blob({9, 9}), "verify2"},
        {6, 0, {}, "endactive"},
        {7, 3, Concat({U16(1), Blob({1, 2, 3, 4, 5, 6}), Text("image.rpm")}), "passive1/6/image.rpm"},
        {8, 0, {}, "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // One manager serves all rows, so the record is emptied to let the comparison below prove
        // exactly one call per method.
        firmware.calls.clear();
        ASSERT_EQ(OCASTATUS_OK, Call(firmware, kController, kLevel, c.index, c.count, c.parameters));
        // The first byte of an answer is the number of results, so a lone zero means success with
        // nothing to return.
        EXPECT_EQ(Bytes{0}, Results());
        EXPECT_EQ(std::vector<std::string>{c.call}, firmware.calls);
    }
}

TEST_F(FirmwareManagerTest, BadParametersNeverReachTheDevice)
{
    FakeFirmwareManager firmware;
    // Method 4 takes an ID and a blob. Here the count says one parameter, and the call is refused
    // on that count even though the ID itself is readable.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(firmware, kController, kLevel, 4, 1, U32(77)));
    EXPECT_EQ(1u, CountLogged("Requested to read 2 parameters, but class holds 1 parameters"));
    // The count is right but the blob is cut short: its length field says five bytes and a single
    // one follows.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(firmware, kController, kLevel, 4, 2, Concat({U32(1), U16(5), {1}})));
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(firmware, kController, kLevel, 7, 2, Concat({U16(1), Blob({})})));
    // Method 2 takes no parameters, so even one surplus byte with a matching count is refused.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(firmware, kController, kLevel, 2, 1, {0}));
    // The methods at this level end at 8, so 9 is answered as unknown and not as a parameter
    // error.
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(firmware, kController, kLevel, 9));
    // Checked once at the end, as none of the five refused calls may have left a line.
    EXPECT_TRUE(firmware.calls.empty());
}

TEST_F(FirmwareManagerTest, VersionsAreWrittenOnlyOnSuccessAndStatusesPassThrough)
{
    FakeFirmwareManager firmware;
    ASSERT_EQ(OCASTATUS_OK, Call(firmware, kController, kLevel, 1));
    // One result, then a list of one entry: the three version numbers as 32-bit values and the
    // component as a 16-bit zero.
    EXPECT_EQ(Concat({{1}, U16(1), U32(1), U32(2), U32(3), U16(0)}), Results());
    firmware.status = OCASTATUS_PROCESSING_FAILED;
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Call(firmware, kController, kLevel, 1));
    // The fake did add a version before failing, yet the answer carries a result count of zero.
    EXPECT_EQ(Bytes{0}, Results());
    EXPECT_EQ(OCASTATUS_PROCESSING_FAILED, Call(firmware, kController, kLevel, 3, 1, U16(0)));
}

using DeviceTimeManagerTest = ManagerTest;

TEST_F(DeviceTimeManagerTest, TimeIsAnsweredOnlyBetweenInitializeAndShutdown)
{
    Device();
    FakeTimeManager time;
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(time, kController, kLevel, 1));
    // The 64-bit time travels as a single parameter, written here as its high and low halves. The
    // device would accept this value, so the error comes from the manager not being initialised.
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(time, kController, kLevel, 2, 1, Concat({U32(0), U32(1)})));
    ASSERT_TRUE(time.Initialize());
    ASSERT_EQ(OCASTATUS_OK, Call(time, kController, kLevel, 1));
    // One result, followed by the clock value with its most significant byte first.
    EXPECT_EQ((Bytes{1, 1, 2, 3, 4, 5, 6, 7, 8}), Results());
    time.Shutdown();
    EXPECT_EQ(OCASTATUS_DEVICE_ERROR, Call(time, kController, kLevel, 1));
    // Covers the set attempted before Initialize: it was refused without touching the clock.
    EXPECT_EQ(0, time.sets);
}

TEST_F(DeviceTimeManagerTest, SettingTheTimeTheClockAlreadyShowsSetsNothing)
{
    Device();
    FakeTimeManager time;
    ASSERT_TRUE(time.Initialize());
    // These halves form 0x0102030405060708, the value the fake starts with, so the call succeeds
    // without a write.
    EXPECT_EQ(OCASTATUS_OK, Call(time, kController, kLevel, 2, 1, Concat({U32(0x01020304), U32(0x05060708)})));
    EXPECT_EQ(0, time.sets);
    // The top bit of the high half is set, so a signed or truncated conversion while joining the
    // halves would show in the stored value.
    EXPECT_EQ(OCASTATUS_OK, Call(time, kController, kLevel, 2, 1, Concat({U32(0xE0000000), U32(1)})));
    EXPECT_EQ(Bytes{0}, Results());
    EXPECT_EQ(1, time.sets);
    EXPECT_EQ(0xE000000000000001ull, time.clock);
    // The set depends on reading the current time for the comparison. When that read fails its
    // status becomes the answer and nothing is written, though the new value 2 does differ from
    // the clock.
    time.readStatus = OCASTATUS_NOT_IMPLEMENTED;
    EXPECT_EQ(OCASTATUS_NOT_IMPLEMENTED, Call(time, kController, kLevel, 2, 1, Concat({U32(0), U32(2)})));
    EXPECT_EQ(1, time.sets);
    // Four bytes where eight are needed: the count of one is right, but the value is incomplete.
    EXPECT_EQ(OCASTATUS_PARAMETER_ERROR, Call(time, kController, kLevel, 2, 1, U32(2)));
    EXPECT_EQ(OCASTATUS_BAD_METHOD, Call(time, kController, kLevel, 3));
    time.Shutdown();
}

}  // namespace

}  // namespace oca_firmware_time_managers_test
