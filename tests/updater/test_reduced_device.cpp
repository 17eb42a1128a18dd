// The reduced device's protocol against a scripted host: what each request
// gets, how the byte stream is cut and where the connection ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "ReducedDevice.h"
#include "UploadFile.h"
#include "reduced_device_pdu.h"

namespace updater_test {
namespace {

// Checks the device by playing its host: a test queues the bytes a controller would send, runs one
// pass and compares the answers and the host's records with what it expects.
// ReducedDeviceTest::Serve is the usual path: it loads the chunks into ScriptedHost, runs the
// device, which drains them through SocketReceive and answers through SocketSend, and parses the
// collected bytes. Host and device last for a whole test, so several Serve calls show what carries
// over between passes. Flags such as writeWorks and secureOnly must be set before the Serve they
// are meant to affect.
class ScriptedHost : public IReducedDeviceHost
{
public:
    bool HostInitialize() override { return true; }
    void HostReset() override { ++resets; }
    // Dropping the old image here matters for tests with several passes: the CRC check covers
    // whatever has been collected since the last call.
    bool HostPrepareImageUpdate() override
    {
        ++prepares;
        image.clear();
        return true;
    }
    bool HostWriteHostProcessorImageData(uint32_t length, const uint8_t* data) override
    {
        // The bytes are kept even when writeWorks is false, so image shows what was handed over,
        // not what was reported as written.
        image.insert(image.end(), data, data + length);
        return writeWorks;
    }
    bool HostVerifyHostProcessorImage(uint32_t crc) override
    {
        verifiedCrcs.push_back(crc);
        // Works out the CRC from the bytes really received, so a lost, doubled or reordered packet
        // shows up as a failed verification. Clearing nameMatches fails the check even with the
        // right CRC.
        return crc == UploadFile::Crc32Continue(0, image.data(), image.size()) && nameMatches;
    }
    bool IsHostSecureOnly() const override { return secureOnly; }
    uint32_t ConfigureGetModelID() override { return 0x00010203; }
    uint64_t ConfigureGetSerialNumber() override { return 0x1234ABCDull; }
    void ConfigureGetMACAddress(uint8_t* mac) override { std::copy(std::begin(kMac), std::end(kMac), mac); }
    std::string ConfigureGetNodeName() override { return "box-1"; }
    std::string ConfigureGetUserInventoryCode() override { return "INV"; }
    int ServiceRegister(const std::string& name, const std::string& type, uint16_t port, const std::string& text) override
    {
        registrations.push_back(name + " " + type + " " + std::to_string(port) + " " + text);
        return 0;
    }
    void ServiceShutdown() override {}
    uint32_t SocketCreateTcpListenSocket(uint16_t port) override
    {
        listenPorts.push_back(port);
        // Makes handles that differ from the ports but can be traced to them: port 9470 gives
        // handle 9570.
        return static_cast<uint32_t>(100 + port);
    }
    uint32_t SocketAcceptSelect(uint32_t count, uint32_t*) override
    {
        // Reports every listener as ready, so with two of them the device has to choose; count
        // records how many it waited on.
        acceptCount = count;
        return count;
    }
    uint32_t SocketAccept(uint32_t listenHandle, bool secure) override
    {
        acceptedOn = listenHandle;
        acceptedSecure = secure;
        return 7;
    }
    uint32_t SocketSend(uint32_t, uint32_t length, const uint8_t* data) override
    {
        ++sends;
        sent.insert(sent.end(), data, data + length);
        return length;
    }
    uint32_t SocketReceive(uint32_t, uint32_t maximum, uint8_t* buffer) override
    {
        ++receives;
        // An empty queue reads as the controller closing the connection. An empty chunk in the
        // queue would return 0 as well, so tests should queue chunks with at least one byte.
        if (chunks.empty()) {
            return 0;
        }
        Bytes& chunk = chunks.front();
        const size_t taken = std::min<size_t>(maximum, chunk.size());
        std::copy(chunk.begin(), chunk.begin() + static_cast<long>(taken), buffer);
        // A chunk larger than the caller's buffer stays at the front with its rest, so one receive
        // never joins two chunks and the cuts a test chose are kept.
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(taken));
        if (chunk.empty()) {
            chunks.pop_front();
        }
        return static_cast<uint32_t>(taken);
    }
    void SocketCloseSocket(uint32_t handle) override { closed.push_back(handle); }
    void LogError(const std::string& text, OcfLogSite) override { errors.push_back(text); }
    void SetLogLevel(uint8_t) override {}

    static constexpr uint8_t kMac[6] = {0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C};
    bool secureOnly = false;
    bool writeWorks = true;
    bool nameMatches = true;
    std::deque<Bytes> chunks;
    Bytes sent;
    Bytes image;
    std::vector<uint32_t> verifiedCrcs;
    std::vector<std::string> registrations;
    std::vector<uint16_t> listenPorts;
    std::vector<uint32_t> closed;
    std::vector<std::string> errors;
    uint32_t acceptCount = 0;
    uint32_t acceptedOn = 0;
    bool acceptedSecure = false;
    int resets = 0;
    int prepares = 0;
    int sends = 0;
    int receives = 0;
};

class ReducedDeviceTest : public ::testing::Test
{
protected:
    // Runs a pass over one connection that delivers the chunks, then ends.
    std::vector<Response> Serve(std::vector<Bytes> chunks)
    {
        host.chunks.assign(chunks.begin(), chunks.end());
        // Clears just the sent bytes; counters and lists such as prepares, closed and
        // registrations go on growing over the passes of a test.
        host.sent.clear();
        pass = device.RunReducedDevice();
        std::vector<Response> responses;
        EXPECT_TRUE(ParseResponses(host.sent, responses));
        return responses;
    }
    // Joins the requests into one chunk, so the device may get several PDUs from one receive and
    // has to find their borders itself.
    std::vector<Response> Serve(std::initializer_list<Request> requests)
    {
        Bytes stream;
        for (const Request& request : requests) {
            const Bytes pdu = Pdu(request);
            stream.insert(stream.end(), pdu.begin(), pdu.end());
        }
        return Serve(std::vector<Bytes>{stream});
    }
    // The form in which the tests expect a string result: a 1, a 16-bit big-endian length, then
    // the characters without a terminator. "INV" becomes 1, 0, 3, 'I', 'N', 'V'.
    static Bytes Text(const std::string& text)
    {
        Bytes bytes = {1};
        PutU16(bytes, static_cast<uint16_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    }

    ScriptedHost host;
    // Must stay below host: members are built in order of declaration, and the device is given the
    // host when it is constructed.
    ReducedDevice device{host};
    bool pass = false;
};

TEST_F(ReducedDeviceTest, DeviceManagerAnswersItsTable)
{
    struct Case
    {
        uint8_t method;
        uint8_t count;
        uint16_t status;
        Bytes results;
    };
    // Successful answers start with a 1 before the value, while refused ones carry a single 0. The
    // rows with status 0 spell out what ScriptedHost returns: serial number 0x1234ABCD fills eight
    // bytes, high byte first. Methods 0, 20 and 255 lie outside the table and get 13, unlike
    // methods 5, 14 and 19 inside it, which get 8.
    const std::vector<Case> cases = {
        {1, 0, 0, {1, 0x00, 0x01, 0x02, 0x03}},
        {2, 0, 0, {1, 0, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD}},
        {3, 0, 0, {1, 0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C}},
        {4, 0, 0, Text("box-1")},
        {6, 0, 0, {1, 1}},
        {7, 0, 0, Text("Bootloader")},
        {9, 0, 0, Text("INV")},
        {11, 0, 0, {1, 1}},
        {13, 0, 0, {1, 16}},
        {7, 1, 6, {0}},
        {5, 0, 8, {0}},
        {14, 0, 8, {0}},
        {19, 0, 8, {0}},
        {0, 0, 13, {0}},
        {20, 0, 13, {0}},
        {255, 0, 13, {0}},
    };
    for (const Case& c : cases) {
        Request request{1, 1, c.method, c.count, {}};
        if (c.count != 0) {
            // A nonzero count comes with a parameter byte, so the request is not simply one whose
            // parameters are absent.
            request.parameters = {0};
        }
        const std::vector<Response> responses = Serve({request});
        ASSERT_EQ(1u, responses.size()) << "method " << int(c.method);
        EXPECT_EQ(0x11223344u, responses[0].handle);
        EXPECT_EQ(c.status, responses[0].status) << "method " << int(c.method);
        EXPECT_EQ(c.results, responses[0].results) << "method " << int(c.method);
    }
}

TEST_F(ReducedDeviceTest, BootloaderNameIsTheDocumentedBytes)
{
    const std::vector<Response> responses = Serve({Request{1, 1, 7, 0, {}}});
    ASSERT_EQ(1u, responses.size());
    const Bytes expected = {0x01, 0x00, 0x0A, 'B', 'o', 'o', 't', 'l', 'o', 'a', 'd', 'e', 'r'};
    EXPECT_EQ(expected, responses[0].results);
    // Head: sync, version, size 12 + m, type 3, handle, status.
    EXPECT_EQ(Bytes({0x3B, 0x01, 0x00, 0x00, 0x00, 12 + 13, 0x03, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00}),
              Bytes(host.sent.begin(), host.sent.begin() + 13));
}

TEST_F(ReducedDeviceTest, ObjectListAndComponentVersions)
{
    const std::vector<Response> responses = Serve({Request{4, 4, 1, 0, {}}, Request{3, 3, 1, 0, {}}, Request{4, 4, 2, 0, {}}});
    ASSERT_EQ(3u, responses.size());
    // After the leading 1 and the 16-bit count of 3 come three entries of nine bytes, each
    // starting with the object number, the class ID 3, 1, 2 and the class. Objects 1, 3 and 4 are
    // listed; object 2 is not, and a request to it gets status 5 in the next test.
    const Bytes objects = {0x01, 0x00, 0x03, 0, 0, 0, 1, 3, 1, 2, 1, 1, 0, 0, 0, 3, 3, 1, 2, 3, 1, 0, 0, 0, 4, 3, 1, 2, 4, 1};
    EXPECT_EQ(objects, responses[0].results);
    const Bytes versions = {0x01, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 4, 0, 0, 0, 40, 0, 0, 0x0F, 0xA5};
    EXPECT_EQ(versions, responses[1].results);
    EXPECT_EQ(13, responses[2].status);
}

TEST_F(ReducedDeviceTest, DispatchStatusesForTargetsAndClassIds)
{
    struct Case
    {
        Request request;
        uint16_t status;
    };
    // Where a class ID is given, the three values before it are handle, wanted and version, needed
    // because the fields are filled by position. The two altered class IDs differ in the last and
    // in the first byte, so a check of just one of them would not pass both rows.
    const std::vector<Case> cases = {
        {Request{2, 1, 1, 0, {}}, 5},
        {Request{0, 1, 1, 0, {}}, 5},
        {Request{1, 2, 1, 0, {}}, 5},
        {Request{1, 1, 1, 0, {}, 1, 1, 1, {3, 1, 3}}, 8},
        {Request{1, 1, 1, 0, {}, 1, 1, 1, {2, 1, 2}}, 8},
        // The object number does not pick the class: class field 3 reaches
        // the firmware manager whatever the target.
        {Request{1, 3, 2, 0, {}}, 9},
        {Request{3, 3, 6, 0, {}}, 9},
        {Request{3, 3, 5, 0, {}}, 0},
        {Request{3, 3, 7, 0, {}}, 13},
    };
    for (const Case& c : cases) {
        const std::vector<Response> responses = Serve({c.request});
        ASSERT_EQ(1u, responses.size());
        EXPECT_EQ(c.status, responses[0].status) << "object " << c.request.object << " class " << int(c.request.classField);
    }
}

TEST_F(ReducedDeviceTest, ImagePacketsMustComeInOrder)
{
    const Bytes a = {1, 2, 3}, b = {4, 5}, c = {6};
    // Still declares two data bytes but carries one, so the length parameter disagrees with what
    // the PDU holds.
    Request shortLength = ImagePacket(4, {7, 8});
    shortLength.parameters.pop_back();
    Request wrongCount = ImagePacket(4, {7});
    wrongCount.count = 2;
    // After packets 1 to 3, a repeated 3, a skip to 5 and two malformed versions of packet 4 are
    // refused with 6. The closing packet 4 is accepted, which shows that refusals do not advance
    // the expected number; it also shows that a packet without data is valid.
    const std::vector<Response> responses = Serve({ImagePacket(1, a), ImagePacket(2, b), ImagePacket(3, c),
                                                   ImagePacket(3, c), ImagePacket(5, c), shortLength, wrongCount,
                                                   ImagePacket(4, {})});
    std::vector<uint16_t> statuses;
    for (const Response& response : responses) {
        statuses.push_back(response.status);
    }
    EXPECT_EQ(std::vector<uint16_t>({0, 0, 0, 6, 6, 6, 6, 0}), statuses);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6}), host.image);
}

TEST_F(ReducedDeviceTest, VerifyOnceThenRefuseMore)
{
    const Bytes data = {0xED, 0xAB, 0xEE, 0xDB, 9, 9};
    const uint32_t crc = UploadFile::Crc32Continue(0, data.data(), data.size());
    // One byte beyond the four of the CRC, so the request fails on its length although the CRC in
    // it is right.
    Request badLength = VerifyRequest(crc);
    badLength.parameters.push_back(0);
    // A wrong CRC (10) and a bad length (6) leave the upload open, so the correct request still
    // succeeds. From then on a second verify and a further data packet both get 9.
    const std::vector<Response> responses =
        Serve({ImagePacket(1, data), VerifyRequest(crc ^ 1), badLength, VerifyRequest(crc), VerifyRequest(crc),
               ImagePacket(2, {1})});
    std::vector<uint16_t> statuses;
    for (const Response& response : responses) {
        statuses.push_back(response.status);
    }
    EXPECT_EQ(std::vector<uint16_t>({0, 10, 6, 0, 9, 9}), statuses);
    EXPECT_TRUE(device.IsImageVerified());
}

TEST_F(ReducedDeviceTest, FailedWriteAndWrongPackageGetProcessingFailed)
{
    // The CRC sent below is right, so the 10 can come only from the host's refusal of the package.
    host.nameMatches = false;
    const Bytes data = {1, 2};
    const uint32_t crc = UploadFile::Crc32Continue(0, data.data(), data.size());
    std::vector<Response> responses = Serve({ImagePacket(1, data), VerifyRequest(crc)});
    ASSERT_EQ(2u, responses.size());
    EXPECT_EQ(10, responses[1].status);
    host.writeWorks = false;
    // A new pass expects packet 1 again, so this packet gets as far as the write and its 10
    // reports the failed write, not a wrong number.
    responses = Serve({ImagePacket(1, data)});
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ(10, responses[0].status);
}

TEST_F(ReducedDeviceTest, FirmwareStateStartsOverEachPass)
{
    const Bytes data = {1, 2};
    const uint32_t crc = UploadFile::Crc32Continue(0, data.data(), data.size());
    // A verified package whose installation failed, then an interrupted upload.
    Serve({ImagePacket(1, data), VerifyRequest(crc)});
    EXPECT_TRUE(device.IsImageVerified());
    Serve({ImagePacket(1, data), ImagePacket(2, data)});
    // Packet 1 is accepted again although the previous pass had reached packet 2. The CRC covers
    // just these two bytes, so it would not match if data of an earlier pass were still in the
    // image.
    const std::vector<Response> responses = Serve({ImagePacket(1, data), VerifyRequest(crc)});
    ASSERT_EQ(2u, responses.size());
    EXPECT_EQ(0, responses[0].status);
    EXPECT_EQ(0, responses[1].status);
    // One prepare and one reset for each of the three passes, including the one that was never
    // verified.
    EXPECT_EQ(3, host.prepares);
    EXPECT_EQ(3, host.resets);
}

TEST_F(ReducedDeviceTest, ResponseWantedDecidesWhatHappens)
{
    Request silent = ImagePacket(1, {1});
    silent.wanted = 0;
    Request skipped = ImagePacket(2, {2});
    skipped.wanted = 2;
    // The last packet reuses number 2, which works only if the skipped one did not count; its 3 in
    // the image, with no 2, confirms that.
    const std::vector<Response> responses = Serve({silent, skipped, ImagePacket(2, {3})});
    // Executed without an answer, skipped entirely, then answered.
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ(0, responses[0].status);
    EXPECT_EQ(Bytes({1, 3}), host.image);
}

TEST_F(ReducedDeviceTest, StreamIsCutAtAnyByte)
{
    const Bytes one = Pdu(Request{1, 1, 7, 0, {}, 1});
    const Bytes two = Pdu(Request{1, 1, 13, 0, {}, 2});
    Bytes stream = one;
    stream.insert(stream.end(), two.begin(), two.end());
    // Both PDUs have 21 bytes, so the cuts run from 1 to 41: inside the first head, exactly
    // between the two at 21, and inside the second. Neither chunk is ever empty, which the host
    // would report as the end of the connection.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        const std::vector<Response> responses =
            Serve(std::vector<Bytes>{Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                                     Bytes(stream.begin() + static_cast<long>(cut), stream.end())});
        ASSERT_EQ(2u, responses.size()) << "cut at " << cut;
        EXPECT_EQ(1u, responses[0].handle);
        EXPECT_EQ(2u, responses[1].handle);
    }
}

TEST_F(ReducedDeviceTest, MalformedHeadsCloseTheConnection)
{
    struct Case
    {
        const char* what;
        Bytes stream;
        size_t responses;
    };
    Bytes undersized = Pdu(Request{});
    undersized[5] = 5;  // size 5: fields would lie beyond the PDU
    Bytes wrapping = Pdu(Request{});
    // With the uncounted sync byte added, 0xFFFFFFFF becomes 0 in 32 bits, so a plain length
    // comparison could take the PDU for a complete one. This case is answered with status 16,
    // while the other bad heads get no answer.
    wrapping[2] = wrapping[3] = wrapping[4] = wrapping[5] = 0xFF;
    Bytes versionZero = Pdu(Request{});
    versionZero[1] = 0;
    Bytes versionTwo = Pdu(Request{});
    versionTwo[1] = 2;
    Bytes noSync = Pdu(Request{});
    noSync[0] = 0x3C;
    const Bytes good = Pdu(Request{1, 1, 7, 0, {}});
    const std::vector<Case> cases = {
        {"size below the fixed fields", undersized, 0},
        {"size that wraps", wrapping, 1},
        {"version 0", versionZero, 0},
        {"version 2", versionTwo, 0},
        {"no sync byte", noSync, 0},
    };
    for (const Case& c : cases) {
        // A good request first, so the bad one is not the first byte read.
        Bytes stream = good;
        // The good request after the bad one must stay unanswered: a device that skipped ahead to
        // the next sync byte would send one response more than expected.
        stream.insert(stream.end(), c.stream.begin(), c.stream.end());
        stream.insert(stream.end(), good.begin(), good.end());
        const std::vector<Response> responses = Serve(std::vector<Bytes>{stream});
        EXPECT_EQ(1 + c.responses, responses.size()) << c.what;
        if (c.responses == 1) {
            EXPECT_EQ(16, responses.back().status) << c.what;
        }
    }
}

TEST_F(ReducedDeviceTest, OverlongRequestGetsStatus16AndEndsTheConnection)
{
    // The parameters come to 4 + 2 + 1980 = 1986 bytes and the whole PDU to 2007, though its
    // fields agree with each other. It is refused for its length alone, and the empty image shows
    // that no part of it was written.
    Request big = ImagePacket(1, Bytes(1980, 0x55));
    const std::vector<Response> responses = Serve(std::vector<Bytes>{Pdu(big)});
    ASSERT_EQ(1u, responses.size());
    EXPECT_EQ(16, responses[0].status);
    EXPECT_EQ(Bytes({0}), responses[0].results);
    EXPECT_TRUE(host.image.empty());
}

TEST_F(ReducedDeviceTest, PassSetsUpListenersAndAdvertisement)
{
    // No chunks means the first receive already ends the connection, which is enough to see the
    // setup. The type is spelled out to select the overload that takes chunks rather than
    // requests.
    Serve(std::vector<Bytes>{});
    EXPECT_TRUE(pass);  // a connection was accepted and served until its end
    EXPECT_EQ(std::vector<uint16_t>({9470, 9471}), host.listenPorts);
    EXPECT_EQ(2u, host.acceptCount);
    EXPECT_TRUE(host.acceptedSecure);  // both ready: the secure one is taken
    ASSERT_EQ(1u, host.registrations.size());
    // With both ports open, the advertisement names the plain one, 9470, even though the secure
    // listener is preferred on accept.
    EXPECT_EQ("box-1 _ocp-updt._tcp 9470 version=1", host.registrations[0]);
}

TEST_F(ReducedDeviceTest, SecureOnlyListensAndAdvertisesTheSecurePortOnly)
{
    // Set before Serve because the listeners are created during the pass. The plain port must then
    // be missing from both the listeners and the advertisement, which switches to 9471.
    host.secureOnly = true;
    Serve(std::vector<Bytes>{});
    EXPECT_EQ(std::vector<uint16_t>({9471}), host.listenPorts);
    EXPECT_EQ(1u, host.acceptCount);
    ASSERT_EQ(1u, host.registrations.size());
    EXPECT_EQ("box-1 _ocp-updt._tcp 9471 version=1", host.registrations[0]);
}

}  // namespace
}  // namespace updater_test
