// The reconfirm message: the bytes this device writes, what its readers
// refuse, and how a stream of messages is framed.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReconfirmMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes a string as the message carries it: a two-byte length, high byte first, then the
// characters with no terminator. "Clock 1" becomes 0x00 0x07 and seven characters, and an empty
// string is 0x00 0x00. The length is cut to 16 bits, so text must stay below 65536 bytes.
Bytes StringField(const std::string& text)
{
    Bytes bytes = {static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Joins the parts in order. A braced list such as {0x12, 0x34} becomes a part of raw bytes, and
// {0x02} is one byte of value 2, not two zero bytes, because a vector prefers its initializer-list
// constructor.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A request's head with the length filled in from the body.
Bytes Message(uint8_t version, uint8_t type, const Bytes& body)
{
    // The length counts the version, the type and the body, but not the marker or the two length
    // bytes. A whole message is therefore three bytes longer than the length it announces.
    const size_t length = body.size() + 2;
    return Concat({{0x3C, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), version, type}, body});
}

// The request shared by the writing, reading and framing tests. The bytes of the port and of the
// interface index all differ from one another, so a swapped byte order shows up in the
// comparisons.
ReconfirmRequest ClockRequest()
{
    ReconfirmRequest request;
    request.serviceName = "Clock 1";
    request.registrationType = "_velinclock._udp";
    request.domain = "site.example.";
    request.hostName = "box7.site.example.";
    request.port = 0x1234;
    request.hostAddress = "10.1.2.3";
    request.interfaceIndex = 0x01020304;
    request.txtRecords = {"txtvers=1", "protovers=1"};
    return request;
}

TEST(ReconfirmMessageWriting, KeepAliveIsThirteenBytesWithLengthTen)
{
    Bytes message;
    ReconfirmMessage::WriteKeepAlive(message);
    // An assertion that ends the test, since the iterator ranges below would run past the end of a
    // shorter message.
    ASSERT_EQ(13u, message.size());
    EXPECT_EQ((Bytes{0x3C, 0x00, 0x0A, 0x01, 0x01}), Bytes(message.begin(), message.begin() + 5));
    EXPECT_EQ(Bytes(ReconfirmMessage::kKeepAliveBody, ReconfirmMessage::kKeepAliveBody + 8),
              Bytes(message.begin() + 5, message.end()));
}

// With no text and no TXT strings only the fixed parts remain: 5 + 4*2 + 2 + 2 + 4 + 1 = 22 bytes.
// The length leaves out the first three, which gives 19, or 0x13.
TEST(ReconfirmMessageWriting, EmptyServiceGivesTwentyTwoBytesWithLengthNineteen)
{
    Bytes message;
    ASSERT_TRUE(ReconfirmMessage::WriteReconfirmRequest(ReconfirmRequest(), message));
    const Bytes expected = {0x3C, 0x00, 0x13, 0x01, 0x02,  // head
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // name, type, domain, host
                            0x00, 0x00,  // port
                            0x00, 0x00,  // address
                            0x00, 0x00, 0x00, 0x00,  // interface
                            0x00};  // no TXT strings
    EXPECT_EQ(expected, message);
}

TEST(ReconfirmMessageWriting, EveryFieldInOrderBigEndian)
{
    Bytes message;
    ASSERT_TRUE(ReconfirmMessage::WriteReconfirmRequest(ClockRequest(), message));
    // The expected bytes are put together by this file's helpers, not by the writer under test.
    // The number of TXT strings takes a single byte, while each string has a two-byte length.
    const Bytes body = Concat({StringField("Clock 1"), StringField("_velinclock._udp"), StringField("site.example."),
                               StringField("box7.site.example."), {0x12, 0x34}, StringField("10.1.2.3"),
                               {0x01, 0x02, 0x03, 0x04}, {0x02}, StringField("txtvers=1"),
                               StringField("protovers=1")});
    EXPECT_EQ(Message(1, 2, body), message);
    // The TXT strings close the message: count 2, then 0x00 0x09 and 0x00 0x0B.
    const Bytes tail = Concat({{0x02, 0x00, 0x09}, Bytes{'t', 'x', 't', 'v', 'e', 'r', 's', '=', '1'}, {0x00, 0x0B},
                               Bytes{'p', 'r', 'o', 't', 'o', 'v', 'e', 'r', 's', '=', '1'}});
    EXPECT_EQ(tail, Bytes(message.end() - static_cast<std::ptrdiff_t>(tail.size()), message.end()));
}

TEST(ReconfirmMessageWriting, RequestsThatWouldNotFitAreNotWritten)
{
    struct Case
    {
        const char* what;
        ReconfirmRequest request;
        bool written;
    };
    // The two size cases differ by one character: 22 + 1428 is exactly 1450 bytes, and one more
    // 'n' makes 1451.
    ReconfirmRequest atLimit;
    // 22 bytes of fields around a name that takes the rest of 1450.
    atLimit.serviceName.assign(1450 - 22, 'n');
    ReconfirmRequest overLimit = atLimit;
    overLimit.serviceName += 'n';
    ReconfirmRequest manyTxt;
    // The count of TXT strings is one byte, so 256 would wrap to 0. Empty strings keep the message
    // small (22 + 256*2 = 534 bytes), so it is the count that gets this request refused and not
    // the size.
    manyTxt.txtRecords.assign(256, "");
    ReconfirmRequest mostTxt;
    mostTxt.txtRecords.assign(255, "");
    const Case cases[] = {{"exactly 1450 bytes", atLimit, true},
                          {"1451 bytes", overLimit, false},
                          {"256 TXT strings", manyTxt, false},
                          {"255 TXT strings", mostTxt, true}};
    for (const Case& c : cases) {
        // Starts with a byte in it, so that a refused write passes only if the writer empties the
        // buffer.
        Bytes message = {0xFF};
        EXPECT_EQ(c.written, ReconfirmMessage::WriteReconfirmRequest(c.request, message)) << c.what;
        EXPECT_EQ(c.written, !message.empty()) << c.what;
        if (c.written) {
            EXPECT_LE(message.size(), ReconfirmMessage::kMaxMessageSize) << c.what;
        }
    }
}

TEST(ReconfirmMessageReading, WrittenRequestReadsBackWhole)
{
    Bytes message;
    ASSERT_TRUE(ReconfirmMessage::WriteReconfirmRequest(ClockRequest(), message));
    ReconfirmRequest read;
    ASSERT_EQ(ReconfirmMessage::Status::kOk, ReconfirmMessage::ReadReconfirmRequest(message.data(), message.size(), read));
    const ReconfirmRequest expected = ClockRequest();
    EXPECT_EQ(expected.serviceName, read.serviceName);
    EXPECT_EQ(expected.registrationType, read.registrationType);
    EXPECT_EQ(expected.domain, read.domain);
    EXPECT_EQ(expected.hostName, read.hostName);
    EXPECT_EQ(expected.port, read.port);
    EXPECT_EQ(expected.hostAddress, read.hostAddress);
    EXPECT_EQ(expected.interfaceIndex, read.interfaceIndex);
    EXPECT_EQ(expected.txtRecords, read.txtRecords);

    // The short reader takes the same whole request and hands out only its first three strings.
    std::string name, type, domain;
    ASSERT_EQ(ReconfirmMessage::Status::kOk,
              ReconfirmMessage::ReadServiceNames(message.data(), message.size(), name, type, domain));
    EXPECT_EQ("Clock 1", name);
    EXPECT_EQ("_velinclock._udp", type);
    EXPECT_EQ("site.example.", domain);
}

TEST(ReconfirmMessageReading, RefusalsOfDatagrams)
{
    using Status = ReconfirmMessage::Status;
    // Nine bytes of body, so Message announces 11 and the datagram has 14 bytes.
    const Bytes names = Concat({StringField("a"), StringField("b"), StringField("c")});
    Bytes longLength = Message(1, 2, names);
    longLength[2] = static_cast<uint8_t>(longLength[2] + 1);  // one byte more than arrived
    Bytes wrongMarker = Message(1, 2, names);
    wrongMarker[0] = 0x3D;
    Bytes hugeLength = Message(1, 2, names);
    hugeLength[1] = 0xFF;
    hugeLength[2] = 0xFF;
    // A string whose count runs past the announced length, though bytes follow in the datagram.
    Bytes pastLength = Concat({Message(1, 2, Concat({StringField("a"), StringField("b"), {0x00, 0x05}})),
                               Bytes{'d', 'o', 'm', 'a', 'i'}});
    struct Case
    {
        const char* what;
        Bytes datagram;
        Status status;
    };
    // Faults in the marker or the length give kBadHead. A sound head with a wrong version, a wrong
    // type or strings that don't fit gives kBadBody. Bytes after the announced length are no
    // fault.
    const Case cases[] = {
        {"nothing", {}, Status::kBadHead},
        {"marker and length only", {0x3C, 0x00, 0x02}, Status::kBadHead},
        {"wrong marker", wrongMarker, Status::kBadHead},
        {"length one beyond the datagram", longLength, Status::kBadHead},
        {"length 65535", hugeLength, Status::kBadHead},
        {"length without version and type", {0x3C, 0x00, 0x01, 0x01, 0x02}, Status::kBadHead},
        {"version 2", Message(2, 2, names), Status::kBadBody},
        {"keep-alive type", Message(1, 1, names), Status::kBadBody},
        {"unknown type", Message(1, 9, names), Status::kBadBody},
        {"two strings only", Message(1, 2, Concat({StringField("a"), StringField("b")})), Status::kBadBody},
        {"string past the announced length", pastLength, Status::kBadBody},
        {"trailing bytes after the message", Concat({Message(1, 2, names), {0xAA, 0xBB}}), Status::kOk},
    };
    for (const Case& c : cases) {
        // Preset values show whether a refused datagram leaves the output alone. In the cases that
        // fail at the third string, the name has already been parsed by then, so it must not be
        // handed out early.
        std::string name = "kept", type = "kept", domain = "kept";
        EXPECT_EQ(c.status, ReconfirmMessage::ReadServiceNames(c.datagram.data(), c.datagram.size(), name, type, domain))
            << c.what;
        if (c.status != Status::kOk) {
            EXPECT_EQ("kept", name) << c.what;
        }
    }
}

TEST(ReconfirmMessageReading, WholeRequestWithTooFewTxtStringsIsRefused)
{
    Bytes message;
    // The count byte lies 25 bytes from the end: 2 + 11 for the last string, 2 + 9 for the one
    // before, and the count itself. The announced length stays right, so only the missing third
    // string can fail the read.
    ASSERT_TRUE(ReconfirmMessage::WriteReconfirmRequest(ClockRequest(), message));
    // Claim three TXT strings where two follow.
    message[message.size() - 2 - 11 - 2 - 9 - 1] = 3;
    ReconfirmRequest read;
    read.serviceName = "kept";
    EXPECT_EQ(ReconfirmMessage::Status::kBadBody,
              ReconfirmMessage::ReadReconfirmRequest(message.data(), message.size(), read));
    EXPECT_EQ("kept", read.serviceName);
}

Bytes KeepAlive()
{
    Bytes message;
    ReconfirmMessage::WriteKeepAlive(message);
    return message;
}

TEST(ReconfirmStreamFraming, BytesBeforeAMarkerAreSkippedOneByOne)
{
    ReconfirmStreamFramer framer;
    // None of the three leading bytes is 0x3C, so each one counts as skipped.
    const Bytes stream = Concat({{0x00, 0x41, 0xFF}, KeepAlive()});
    framer.Append(stream.data(), stream.size());
    Bytes message;
    ASSERT_TRUE(framer.NextMessage(message));
    EXPECT_EQ(KeepAlive(), message);
    EXPECT_EQ(3u, framer.SkippedBytes());
    EXPECT_FALSE(framer.NextMessage(message));
    EXPECT_EQ(0u, framer.BufferedBytes());
}

TEST(ReconfirmStreamFraming, MessageWaitsForTheBytesItsLengthAnnounces)
{
    ReconfirmStreamFramer framer;
    const Bytes whole = KeepAlive();
    Bytes message;
    // Covers every incomplete prefix, from 1 to 12 of the 13 bytes, including those too short to
    // hold the length. A failed call must leave the buffered bytes in place for the next one.
    for (size_t at = 0; at + 1 < whole.size(); ++at) {
        framer.Append(&whole[at], 1);
        EXPECT_FALSE(framer.NextMessage(message)) << "after " << at + 1 << " bytes";
    }
    framer.Append(&whole.back(), 1);
    ASSERT_TRUE(framer.NextMessage(message));
    EXPECT_EQ(whole, message);
}

TEST(ReconfirmStreamFraming, BackToBackMessagesComeOutInOrder)
{
    ReconfirmStreamFramer framer;
    Bytes request;
    ASSERT_TRUE(ReconfirmMessage::WriteReconfirmRequest(ClockRequest(), request));
    // The request in the middle differs in size from its neighbours, so each message has to be cut
    // by its own length. One call yields one message.
    const Bytes stream = Concat({KeepAlive(), request, KeepAlive()});
    framer.Append(stream.data(), stream.size());
    Bytes message;
    ASSERT_TRUE(framer.NextMessage(message));
    EXPECT_EQ(KeepAlive(), message);
    ASSERT_TRUE(framer.NextMessage(message));
    EXPECT_EQ(request, message);
    ASSERT_TRUE(framer.NextMessage(message));
    EXPECT_EQ(KeepAlive(), message);
}

TEST(ReconfirmStreamFraming, LengthBeyondTheBufferIsRefusedAndTheStreamResynchronises)
{
    ReconfirmStreamFramer framer;
    // 0x3C 0x05 0xAB announces 1454 bytes: more than a message may have.
    const Bytes stream = Concat({{0x3C, 0x05, 0xAB, 0x01, 0x02}, KeepAlive()});
    framer.Append(stream.data(), stream.size());
    Bytes message;
    // One call gets past the refused head and returns the keep-alive. Waiting for the announced
    // bytes instead would stall the stream, as the buffer never holds that many.
    ASSERT_TRUE(framer.NextMessage(message));
    EXPECT_EQ(KeepAlive(), message);
    // The four bytes left over from the refused head are not markers, so they add no further
    // refusals.
    EXPECT_EQ(1u, framer.RefusedMessages());
}

TEST(ReconfirmStreamFraming, BufferTakesNoMoreThanTheLargestMessage)
{
    ReconfirmStreamFramer framer;
    const Bytes flood(2000, 0x00);
    // Append takes what fits and returns how much that was; the rest stays with the caller.
    EXPECT_EQ(ReconfirmMessage::kMaxMessageSize, framer.Append(flood.data(), flood.size()));
    Bytes message;
    // Returns no message, but the call matters: it drops the buffered zeros, and without it the
    // next Append would find no room.
    EXPECT_FALSE(framer.NextMessage(message));
    // Skipped junk makes room again.
    EXPECT_EQ(ReconfirmMessage::kMaxMessageSize, framer.Append(flood.data(), flood.size()));
}

}  // namespace
