// What the reconfirm server makes of a browser's byte stream: probe,
// keep-alives, requests and garbage, however the bytes are cut.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "udns_test_support.h"
#include "uDNSStreamReader.h"

namespace {

using udns_test::Answer;
using udns_test::KeepAlive;
using udns_test::Request;
using udns_test::RequestBytes;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Each test pushes raw bytes through one reader with Feed and then looks at what came out of its
// two callbacks: the answers in sent and the parsed requests in requests. Both callbacks report
// success unless a test sets accept to false.
class StreamReaderTest : public ::testing::Test
{
protected:
    // Feeds bytes in pieces of at most piece bytes; false once the reader ends the connection.
    bool Feed(const std::vector<uint8_t>& bytes, size_t piece = SIZE_MAX)
    {
        // The step has no increment because a piece may be smaller than asked for: offset grows by
        // what was really copied, limited by piece, the bytes left and the reader's free space.
        for (size_t offset = 0; offset < bytes.size();) {
            const size_t take = std::min({piece, bytes.size() - offset, reader.FreeSpace()});
            // A full buffer counts as an ended connection; without this exit a take of 0 would
            // loop forever.
            if (take == 0) {
                return false;
            }
            // The bytes must lie in the free area before Received is told their number. The area
            // is asked for again on each pass, since Received may have consumed or kept bytes.
            std::copy(bytes.begin() + offset, bytes.begin() + offset + take, reader.FreeArea());
            offset += take;
            if (!reader.Received(take)) {
                return false;
            }
        }
        return true;
    }
    // Joins the answers so that tests compare the byte stream, not how it was divided into send
    // calls.
    std::vector<uint8_t> Sent() const
    {
        std::vector<uint8_t> all;
        for (const auto& answer : sent) {
            all.insert(all.end(), answer.begin(), answer.end());
        }
        return all;
    }

    dnssd_support::HostInterfaces host;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<ReconfirmRequest> requests;
    bool accept = true;
    // Declared last, so the members its callbacks use are built before it and destroyed after it.
    // The id 0x2A shows up in log lines as 0000002a.
    uDNSStreamReader reader{0x2A,
                            [this](const uint8_t* data, size_t size) {
                                sent.emplace_back(data, data + size);
                                return true;
                            },
                            [this](const ReconfirmRequest& request) {
                                requests.push_back(request);
                                return accept;
                            }};
};

TEST_F(StreamReaderTest, ProbeAloneIsAnsweredWithTheSameFiveBytes)
{
    EXPECT_TRUE(Feed(Bytes("velin")));
    EXPECT_EQ(Bytes("velin"), Sent());
    EXPECT_EQ(0u, reader.BufferedBytes());
}

TEST_F(StreamReaderTest, ProbeWithMoreDataIsGarbageWarnedOncePerRun)
{
    EXPECT_TRUE(Feed(Join({Bytes("velinX"), KeepAlive()})));
    EXPECT_EQ(KeepAlive(), Sent()) << "the keep-alive after the garbage is still served";
    EXPECT_EQ(1u, reader.GarbageRuns());
    EXPECT_EQ(1, host.Count("0000002a Expected sync value"));
}

TEST_F(StreamReaderTest, ALongRunOfGarbageGivesOneWarningNotOnePerByte)
{
    // In pieces of 97 bytes the first 1000 garbage bytes span eleven calls of Received, yet must
    // count as one run; the keep-alive between the two blocks makes the second a new run.
    const std::vector<uint8_t> garbage(1000, 0x55);
    EXPECT_TRUE(Feed(Join({garbage, KeepAlive(), garbage, KeepAlive()}), 97));
    EXPECT_EQ(Join({KeepAlive(), KeepAlive()}), Sent());
    EXPECT_EQ(2u, reader.GarbageRuns());
    EXPECT_EQ(2, host.Count("Expected sync value"));
}

TEST_F(StreamReaderTest, KeepAliveComesBackByteForByteWhateverItsVersionAndBody)
{
    // The length 10 covers version 7, command 1 and eight body bytes; with the sync byte and the
    // two length bytes the message is 13 bytes.
    const std::vector<uint8_t> odd = {0x3C, 0, 10, 7, 1, 9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_TRUE(Feed(odd));
    EXPECT_EQ(odd, Sent());
}

TEST_F(StreamReaderTest, RequestIsHandedOnAndAnsweredWithItsResult)
{
    const ReconfirmRequest request = Request("Dev1", "_velinclock._udp", "parent.tamor.velin", 1, "10.0.0.5",
                                             {"a=1", "b=2"});
    EXPECT_TRUE(Feed(RequestBytes(request)));
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("Dev1", requests[0].serviceName);
    EXPECT_EQ("_velinclock._udp", requests[0].registrationType);
    EXPECT_EQ("dev1.other.net", requests[0].hostName);
    EXPECT_EQ("10.0.0.5", requests[0].hostAddress);
    EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), requests[0].txtRecords);
    // The callback reads accept when it is called, so the same request now gets result 0 instead
    // of 1.
    accept = false;
    EXPECT_TRUE(Feed(RequestBytes(request)));
    EXPECT_EQ(Join({Answer("Dev1", 1), Answer("Dev1", 0)}), Sent());
}

TEST_F(StreamReaderTest, TheAnswerEchoesTheRequestsVersion)
{
    std::vector<uint8_t> bytes = RequestBytes(Request("Dev1"));
    // Index 3 is the version, after the sync byte and the two length bytes.
    bytes[3] = 3;
    EXPECT_TRUE(Feed(bytes));
    EXPECT_EQ(Answer("Dev1", 1, 3), Sent());
}

TEST_F(StreamReaderTest, SplitMessagesAreServedOnceCompleteAndJoinedOnesAllServed)
{
    const std::vector<uint8_t> stream =
        Join({KeepAlive(), RequestBytes(Request("A")), RequestBytes(Request("B")), KeepAlive()});
    // One reader serves all three rounds, so bytes left over from one cutting would spoil the
    // next; hence the check for an empty buffer.
    for (size_t piece : {size_t{1}, size_t{7}, stream.size()}) {
        sent.clear();
        requests.clear();
        EXPECT_TRUE(Feed(stream, piece)) << piece;
        EXPECT_EQ(Join({KeepAlive(), Answer("A", 1), Answer("B", 1), KeepAlive()}), Sent()) << piece;
        EXPECT_EQ(0u, reader.BufferedBytes()) << piece;
    }
}

TEST_F(StreamReaderTest, ALengthBeyondTheBufferedBytesWaitsForMore)
{
    const std::vector<uint8_t> keepAlive = KeepAlive();
    // Only the last byte is held back, so the header is complete and its length is already known.
    EXPECT_TRUE(Feed(std::vector<uint8_t>(keepAlive.begin(), keepAlive.end() - 1)));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(keepAlive.size() - 1, reader.BufferedBytes());
}

struct EndingCase
{
    std::string name;
    std::vector<uint8_t> bytes;
};

TEST_F(StreamReaderTest, MessagesThatCanNeverBeReadEndTheConnection)
{
    // The length excludes the sync and length bytes. 0x05B2 is 1458, which makes a message of 1461
    // bytes. Length 1 cannot hold both version and command. In the last case all 5 promised bytes
    // are there, but the name claims 9 bytes and only one is left, so more input would not help.
    const std::vector<EndingCase> cases = {
        {"length that can never fit the buffer", {0x3C, 0x05, 0xB2, 1, 1}},
        {"length below version and command", {0x3C, 0x00, 0x01, 1}},
        {"request whose fields overrun its length", {0x3C, 0x00, 0x05, 1, 2, 0x00, 0x09, 'a'}},
    };
    for (const EndingCase& c : cases) {
        // Each case needs its own reader, because the one before has ended its connection.
        uDNSStreamReader fresh(1, [](const uint8_t*, size_t) { return true; },
                               [](const ReconfirmRequest&) { return true; });
        std::copy(c.bytes.begin(), c.bytes.end(), fresh.FreeArea());
        EXPECT_FALSE(fresh.Received(c.bytes.size())) << c.name;
        EXPECT_EQ(0u, fresh.BufferedBytes()) << c.name;
    }
}

TEST_F(StreamReaderTest, UnknownCommandIsLoggedAndSkipped)
{
    // Length 3 covers version 1, command 9 and one body byte; the reader has to skip exactly these
    // six bytes to find the keep-alive.
    EXPECT_TRUE(Feed(Join({{0x3C, 0, 3, 1, 9, 0}, KeepAlive()})));
    EXPECT_EQ(KeepAlive(), Sent());
    EXPECT_EQ(1, host.Count("Unknown command received on DNSServiceBrowser connection (9)"));
}

TEST_F(StreamReaderTest, AFailedKeepAliveAnswerEndsTheConnection)
{
    // The fixture's send callback always succeeds, so this test builds a reader whose sending
    // fails.
    uDNSStreamReader failing(1, [](const uint8_t*, size_t) { return false; },
                             [](const ReconfirmRequest&) { return true; });
    const std::vector<uint8_t> bytes = KeepAlive();
    std::copy(bytes.begin(), bytes.end(), failing.FreeArea());
    EXPECT_FALSE(failing.Received(bytes.size()));
}

}  // namespace
