// OCP.1 messages and PDUs: golden bytes of every kind (wire and host order),
// framing of malformed PDUs, strict parameter reading and bounded writing.
#include <bit>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "LocalReader.h"
#include "LocalWriter.h"
#include "OcaDescriptors.h"
#include "OcaIdentifiers.h"
#include "OcfHostInterface.h"
#include "Ocp1MessageHeader.h"
#include "Ocp1Messages.h"
#include "Ocp1Pdu.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "fake_ocf_host.h"
#include "oca_marshal_helpers.h"

namespace {

using oca_test::Bytes;
using oca_test::Hex;

// Reads two hex digits and steps three characters, so neighbouring bytes must be parted by exactly
// one character. Literals split over source lines therefore end their first part with a space: "01
// " followed by "00" gives 01 00. An empty string gives no bytes, and std::stoul throws on text
// that is not hex.
Bytes FromHex(const std::string& text)
{
    Bytes bytes;
    for (size_t position = 0; position + 1 < text.size() + 1; position += 3) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(position, 2), nullptr, 16)));
    }
    return bytes;
}

// A host interface with a recording logger, and the message pools the network
// object would own.
class Ocp1MessagesTest : public ::testing::Test
{
protected:
    // Several tests are built around this number: the 62 and 63 byte blobs, the 0x4B byte response
    // and the "size 65 ... size 64" log text. Change it and those values have to move with it.
    static constexpr uint32_t kParameterBufferSize = 64;

    // The parameter pool is initialized ahead of the three message pools that were given a
    // reference to it, and TearDown runs in the opposite order. If the host interface does not
    // initialize, the fatal assertion skips the test body, but gtest still calls TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(factory, 0, 0, 0, 0));
        parameters.Initialize();
        commands.Initialize();
        responses.Initialize();
        notifications.Initialize();
        keepAlives.Initialize();
    }
    void TearDown() override
    {
        keepAlives.Teardown();
        notifications.Teardown();
        responses.Teardown();
        commands.Teardown();
        parameters.Teardown();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    // Dereferences lastLogger without a check, so a logger must already have been created through
    // the factory.
    std::vector<std::string> LogLines() const { return factory.lastLogger->sink.Lines(); }

    // Wraps a pooled object so that leaving the scope gives it back to its pool instead of
    // deleting it. The deleter keeps a reference to the pool, so the pointer must not outlive the
    // fixture; locals of a test body are gone before TearDown. T has to be named by the caller,
    // while Pool is deduced.
    template <typename T, typename Pool>
    std::unique_ptr<T, std::function<void(T*)>> Take(Pool& pool)
    {
        return {pool.RetrieveObject(), [&pool](T* object) { pool.ReturnObject(object); }};
    }

    // Encodes into an oversized buffer and cuts it to the reported length. The 0xEE filler would
    // show up in the hex text if Write reported more bytes than it had filled. A failed Write is
    // recorded but does not stop the test, and the result then depends on what was left in
    // written.
    Bytes WritePdu(OcaHeader::OcaMessageType type, std::vector<const OcaMessageGeneral*> messages,
                   const IOcaWriter& writer)
    {
        Bytes buffer(2048, 0xEE);
        uint32_t written = 0;
        EXPECT_TRUE(Ocp1Pdu::Write(type, messages.data(), static_cast<uint32_t>(messages.size()), writer,
                                   buffer.data(), static_cast<uint32_t>(buffer.size()), written));
        buffer.resize(written);
        return buffer;
    }

    fake_ocf::Factory factory;
    // A size of 0 does not stop these pools from handing out objects, whereas the pool of 2 in
    // PoolsHandOutBlocksAndTypes runs dry. This member is declared before the message pools
    // because they take a reference to it and are destroyed first.
    OcaMessageParameters::Pool parameters{0, kParameterBufferSize};
    Ocp1MessageCommand::Pool commands{0, parameters};
    Ocp1MessageResponse::Pool responses{0, parameters};
    Ocp1MessageNotification::Pool notifications{0, parameters};
    Ocp1MessageKeepAlive::Pool keepAlives{0};
    Ocp1Writer writer;
    Ocp1Reader reader;
};

TEST_F(Ocp1MessagesTest, GoldenPdusOfEveryKind)
{
    auto keepAlive = Take<Ocp1MessageKeepAlive>(keepAlives);
    keepAlive->WriteParameters(10);
    // The PDU size leaves out the sync byte 3B: 0x0B is 11, the 9 header bytes plus a 2 byte
    // heartbeat, while 12 bytes are written in all.
    EXPECT_EQ(Hex(WritePdu(OcaHeader::OCA_MSG_KEEP_ALIVE, {keepAlive.get()}, writer)),
              "3B 00 01 00 00 00 0B 04 00 01 00 0A");

    auto keepAliveMs = Take<Ocp1MessageKeepAlive>(keepAlives);
    keepAliveMs->WriteHeartbeatMilliseconds(1500);
    // 1500 ms is reported as 2 whole seconds, so the conversion does not truncate. The wire keeps
    // the exact value: 0x05DC is 1500, in 4 bytes rather than 2, which makes the PDU size 9 + 4 =
    // 0x0D.
    EXPECT_EQ(keepAliveMs->GetHeartbeatTime(), 2);
    EXPECT_EQ(Hex(WritePdu(OcaHeader::OCA_MSG_KEEP_ALIVE, {keepAliveMs.get()}, writer)),
              "3B 00 01 00 00 00 0D 04 00 01 00 00 05 DC");

    auto response = Take<Ocp1MessageResponse>(responses);
    response->WriteParameters(1, OCASTATUS_OK);
    // The response's own size counts itself: 4 bytes of size, 4 of handle, 1 of status and 1 of
    // parameter count make 0x0A. With the 9 header bytes the PDU size is 19, or 0x13.
    EXPECT_EQ(Hex(WritePdu(OcaHeader::OCA_MSG_RSP, {response.get()}, writer)),
              "3B 00 01 00 00 00 13 03 00 01 00 00 00 0A 00 00 00 01 00 00");

    auto result = Take<Ocp1MessageResponse>(responses);
    result->WriteParameters(0x01020304, OCASTATUS_OK);
    // The head and the parameters are set by separate overloads. This one adds two bytes and
    // raises the parameter count to 1, so the message size grows from 10 to 12 (0x0C).
    ASSERT_TRUE(result->WriteParameters(std::make_tuple(uint16_t{0x0506}), writer));
    EXPECT_EQ(Hex(WritePdu(OcaHeader::OCA_MSG_RSP, {result.get()}, writer)),
              "3B 00 01 00 00 00 15 03 00 01 00 00 00 0C 01 02 03 04 00 01 05 06");

    auto command = commands.RetrieveCommand(OcaHeader::OCA_MSG_CMD_RRQ);
    command->WriteParameters(7, 0x1000, OcaMethodID(3, 2));
    ASSERT_TRUE(command->WriteParameters(std::make_tuple(OcaString("A"), true), writer));
    auto noResponse = commands.RetrieveCommand(OcaHeader::OCA_MSG_CMD);
    noResponse->WriteParameters(8, 1, OcaMethodID(1, 1));
    // A command head takes 17 bytes: size 4, handle 4, target 4, method 2 + 2 and count 1. The
    // first command adds 3 bytes for "A" with its length and 1 for the boolean, giving 21 (0x15);
    // the second stays at 17 (0x11). 9 + 21 + 17 is 47, or 0x2F. The second one was retrieved as
    // OCA_MSG_CMD and is still accepted in a PDU of type OCA_MSG_CMD_RRQ.
    EXPECT_EQ(Hex(WritePdu(OcaHeader::OCA_MSG_CMD_RRQ, {command, noResponse}, writer)),
              "3B 00 01 00 00 00 2F 01 00 02 "
              "00 00 00 15 00 00 00 07 00 00 10 00 00 03 00 02 02 00 01 41 01 "
              "00 00 00 11 00 00 00 08 00 00 00 01 00 01 00 01 00");
    // RetrieveCommand returns a plain pointer, without the automatic return that Take provides, so
    // commands are handed back explicitly.
    commands.ReturnObject(command);
    commands.ReturnObject(noResponse);

    auto notification = Take<Ocp1MessageNotification>(notifications);
    const uint8_t context[] = {0xC0, 0xDE};
    OcaEventData event(OcaEvent(0x1000, OcaEventID(1, 1)));
    // The context and the event data become the two parameters. The size 0x19 is 25: a 13 byte
    // head (size 4, target 4, method 4, count 1), 4 for the context with its length, and 8 for the
    // event.
    ASSERT_TRUE(notification->WriteParameters(0x2000, OcaMethodID(3, 9), OcaBlob(2, context), event, writer));
    EXPECT_EQ(notification->GetParameters().GetParameterCount(), 2);
    EXPECT_EQ(Hex(WritePdu(OcaHeader::OCA_MSG_NTF, {notification.get()}, writer)),
              "3B 00 01 00 00 00 22 02 00 01 "
              "00 00 00 19 00 00 20 00 00 03 00 09 02 00 02 C0 DE 00 00 10 00 00 01 00 01");
}

TEST_F(Ocp1MessagesTest, HostOrderMessagesForInDeviceDelivery)
{
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "golden bytes are for little-endian hosts";
    }
    LocalWriter local;
    auto notification = Take<Ocp1MessageNotification>(notifications);
    OcaEventData event(OcaEvent(0x1000, OcaEventID(1, 1)));
    // The parameters are encoded into the block at this point and the head later, in Encode, so
    // both calls need the same writer. With an empty context the size is 13 + 2 + 8 = 23, which
    // appears as 17 00 00 00 in little-endian order.
    ASSERT_TRUE(notification->WriteParameters(0x2000, OcaMethodID(3, 9), OcaBlob(), event, local));
    auto encoded = oca_test::Encode(*notification, local);
    EXPECT_EQ(Hex(encoded.bytes), "17 00 00 00 00 20 00 00 03 00 09 00 02 00 00 00 10 00 00 01 00 01 00");

    // Read back with the local reader.
    auto copy = Take<Ocp1MessageNotification>(notifications);
    ASSERT_TRUE(oca_test::Decode(*copy, encoded.bytes, LocalReader()));
    OcaBlob contextBack;
    OcaEventData eventBack;
    // Decoding the message leaves its parameters as raw bytes in the block. They are interpreted
    // here, so the reader must match the byte order they were written in.
    EXPECT_TRUE(copy->GetParameters().ReadParameters(std::tie(contextBack, eventBack), LocalReader()));
    EXPECT_TRUE(eventBack == event);
    EXPECT_EQ(copy->GetTargetONo(), 0x2000u);
}

// Frames a PDU and decodes each message with an object of the header's type.
struct ParsedPdu
{
    Ocp1Pdu::FrameResult frame;
    Ocp1MessageHeader header;
    // Offsets count from the first byte passed to Frame, sync byte included, so the first message
    // starts at 1 + 9 = 10.
    std::vector<Ocp1Pdu::MessageFrame> frames;
    // Counts the sync byte as well, so it is one more than the size field in the header and tells
    // a caller how far to advance to the next PDU. It is 0 when no complete PDU was framed.
    uint32_t pduLength = 0;
};

ParsedPdu FramePdu(const Bytes& bytes, const IOcaReader& reader)
{
    ParsedPdu parsed;
    parsed.frame = Ocp1Pdu::Frame(bytes.data(), static_cast<uint32_t>(bytes.size()), reader, parsed.header,
                                  parsed.frames, parsed.pduLength);
    return parsed;
}

TEST_F(Ocp1MessagesTest, ParsesGoldenPdusBack)
{
    Bytes command = FromHex("3B 00 01 00 00 00 1A 01 00 01 "
                            "00 00 00 11 00 00 00 07 00 00 10 00 00 03 00 02 00 3B 00");
    // The trailing "3B 00" is the start of the next PDU and is not framed.
    ParsedPdu parsed = FramePdu(command, reader);
    ASSERT_EQ(parsed.frame, Ocp1Pdu::FrameResult::kComplete);
    // The size field 0x1A is 26, and the sync byte makes 27. The input holds 29 bytes, so the two
    // bytes left over must not turn the result into an error.
    EXPECT_EQ(parsed.pduLength, 27u);
    ASSERT_EQ(parsed.frames.size(), 1u);
    EXPECT_EQ(parsed.frames[0].offset, 10u);
    EXPECT_EQ(parsed.frames[0].size, 17u);
    auto message = commands.RetrieveCommand(parsed.header.GetMessageType());
    const uint8_t* cursor = command.data() + parsed.frames[0].offset;
    uint32_t left = parsed.frames[0].size;
    // Unmarshal moves the cursor and lowers left by what it consumed. Reaching 0 shows that the
    // message filled its frame exactly.
    ASSERT_TRUE(message->Unmarshal(left, &cursor, reader));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(message->GetHandle(), 7u);
    EXPECT_EQ(message->GetTargetONo(), 0x1000u);
    EXPECT_EQ(message->GetMethodID(), OcaMethodID(3, 2));
    EXPECT_TRUE(message->GetParameters().ReadParameters(std::tie(), reader));
    commands.ReturnObject(message);

    Bytes keepAliveSeconds = FromHex("3B 00 01 00 00 00 0B 04 00 01 00 0A");
    Bytes keepAliveMs = FromHex("3B 00 01 00 00 00 0D 04 00 01 00 00 13 88");
    struct Case
    {
        // Holds a reference, not a copy, so the byte vectors have to be named locals that outlive
        // the loop.
        const Bytes& bytes;
        uint16_t seconds;
        bool milliseconds;
    };
    for (const Case& c : {Case{keepAliveSeconds, 10, false}, Case{keepAliveMs, 5, true}}) {
        ParsedPdu keepAlive = FramePdu(c.bytes, reader);
        ASSERT_EQ(keepAlive.frame, Ocp1Pdu::FrameResult::kComplete);
        EXPECT_EQ(keepAlive.pduLength, c.bytes.size());
        auto body = Take<Ocp1MessageKeepAlive>(keepAlives);
        const uint8_t* at = c.bytes.data() + keepAlive.frames[0].offset;
        uint32_t bodyLeft = keepAlive.frames[0].size;
        // The number of bytes passed in decides the unit: 2 bytes are seconds and 4 are
        // milliseconds. 0x1388 is 5000 ms and reads back as 5 seconds.
        ASSERT_TRUE(body->Unmarshal(bodyLeft, &at, reader));
        EXPECT_EQ(bodyLeft, 0u);
        EXPECT_EQ(body->GetHeartbeatTime(), c.seconds);
        EXPECT_EQ(body->IsInMilliseconds(), c.milliseconds);
    }
}

TEST_F(Ocp1MessagesTest, HeaderChecks)
{
    struct Case
    {
        const char* name;
        const char* bytes;
        bool ok;
    };
    // These bytes start after the sync byte, which is not part of the header object. A size of 8
    // is one less than the header itself, while the count 0 case uses the valid size 9 so that the
    // count alone causes the refusal.
    const Case cases[] = {
        {"version 7 is read without complaint", "00 07 00 00 00 0B 04 00 01", true},
        {"type 5", "00 01 00 00 00 0B 05 00 01", false},
        {"PDU size 8", "00 01 00 00 00 08 03 00 01", false},
        {"PDU size 0", "00 01 00 00 00 00 03 00 01", false},
        {"count 0", "00 01 00 00 00 09 03 00 00", false},
        {"eight bytes", "00 01 00 00 00 0B 04 00", false},
    };
    for (const Case& c : cases) {
        Ocp1MessageHeader header;
        // Filled with other values first, so the checks below prove that a failed decode resets
        // the type and count rather than leaving the old ones.
        header.WriteOcp1Parameters(OcaHeader::OCA_MSG_RSP, 3, 99);
        Bytes bytes = FromHex(c.bytes);
        EXPECT_EQ(oca_test::Decode(header, bytes, reader), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(header.GetMessageType(), OcaHeader::OCA_MSG_CMD) << c.name;
            EXPECT_EQ(header.GetMessageCount(), 0) << c.name;
        }
    }
    Ocp1MessageHeader header;
    EXPECT_EQ(header.GetProtocolVersion(), 1);
    // Version 2, PDU size 4, type 1 and message count 2 make 9 bytes.
    EXPECT_EQ(header.GetSize(writer), 9u);
}

TEST_F(Ocp1MessagesTest, MalformedPdusAreRefused)
{
    using R = Ocp1Pdu::FrameResult;
    struct Case
    {
        const char* name;
        const char* bytes;
        R expected;
    };
    // Most message cases miss a limit by one: a command of 0x10 against a head of 17, a response
    // of 9 against 10, a notification of 0x0C against 13. The command of 0x12 has its 18th byte in
    // the buffer but past the PDU's end, so the PDU size must be the limit, not the buffer. A PDU
    // larger than the buffer is incomplete rather than bad, since the rest may still arrive.
    const Case cases[] = {
        {"empty", "", R::kIncomplete},
        {"no sync byte", "3C 00 01 00 00 00 0B 04 00 01 00 0A", R::kBadSync},
        {"header cut short", "3B 00 01 00 00 00 0B 04", R::kIncomplete},
        {"PDU size below the header", "3B 00 01 00 00 00 05 03 00 01", R::kBadHeader},
        {"message count 0", "3B 00 01 00 00 00 09 03 00 00", R::kBadHeader},
        {"type above 4", "3B 00 01 00 00 00 0B 09 00 01 00 0A", R::kBadHeader},
        {"PDU size beyond the bytes", "3B 00 01 00 00 00 20 03 00 01 00 00 00 0A 00 00 00 01 00 00", R::kIncomplete},
        {"command size 0", "3B 00 01 00 00 00 1A 01 00 01 00 00 00 00 00 00 00 07 00 00 10 00 00 03 00 02 00",
         R::kBadMessage},
        {"command size below its head",
         "3B 00 01 00 00 00 1A 01 00 01 00 00 00 10 00 00 00 07 00 00 10 00 00 03 00 02 00", R::kBadMessage},
        {"command size beyond the PDU",
         "3B 00 01 00 00 00 1A 01 00 01 00 00 00 12 00 00 00 07 00 00 10 00 00 03 00 02 00 00", R::kBadMessage},
        {"response size below its head", "3B 00 01 00 00 00 13 03 00 01 00 00 00 09 00 00 00 01 00 00", R::kBadMessage},
        {"notification size below its head",
         "3B 00 01 00 00 00 16 02 00 01 00 00 00 0C 00 00 20 00 00 03 00 09 00", R::kBadMessage},
        {"count beyond the messages", "3B 00 01 00 00 00 13 03 00 02 00 00 00 0A 00 00 00 01 00 00", R::kBadMessage},
        {"bytes after the last message", "3B 00 01 00 00 00 14 03 00 01 00 00 00 0A 00 00 00 01 00 00 FF",
         R::kBadMessage},
        {"size field cut off", "3B 00 01 00 00 00 0B 03 00 01 00 00", R::kBadMessage},
        {"keep-alive of 3 bytes", "3B 00 01 00 00 00 0C 04 00 01 00 00 0A", R::kBadMessage},
        {"keep-alive without heartbeat", "3B 00 01 00 00 00 09 04 00 01", R::kBadMessage},
    };
    for (const Case& c : cases) {
        ParsedPdu parsed = FramePdu(c.bytes[0] == 0 ? Bytes() : FromHex(c.bytes), reader);
        EXPECT_EQ(parsed.frame, c.expected) << c.name;
        // Whatever the reason for stopping, no frames and no length may be left behind, even where
        // the first message was well formed, as in "count beyond the messages".
        if (parsed.frame != R::kComplete) {
            EXPECT_TRUE(parsed.frames.empty()) << c.name;
            EXPECT_EQ(parsed.pduLength, 0u) << c.name;
        }
    }
}

TEST_F(Ocp1MessagesTest, MalformedMessagesFailToDecode)
{
    struct Case
    {
        const char* name;
        OcaHeader::OcaMessageType type;
        const char* bytes;
    };
    // These bytes go straight to a message object without a PDU header or framing, so the message
    // has to check its size by itself. The response of 0x0B declares 11 bytes and gets 10; the
    // notification declares 13 and gets 12, which lacks the parameter count.
    const Case cases[] = {
        {"response status 16", OcaHeader::OCA_MSG_RSP, "00 00 00 0A 00 00 00 01 10 00"},
        {"response size 0", OcaHeader::OCA_MSG_RSP, "00 00 00 00 00 00 00 01 00 00"},
        {"response size beyond the bytes", OcaHeader::OCA_MSG_RSP, "00 00 00 0B 00 00 00 01 00 00"},
        {"command size below its head", OcaHeader::OCA_MSG_CMD, "00 00 00 10 00 00 00 07 00 00 10 00 00 03 00 02 00"},
        {"command with the size only", OcaHeader::OCA_MSG_CMD, "00 00 00 11"},
        {"notification cut in its method", OcaHeader::OCA_MSG_NTF, "00 00 00 0D 00 00 20 00 00 03 00 09"},
        {"parameters beyond the block", OcaHeader::OCA_MSG_RSP, ""},
    };
    for (const Case& c : cases) {
        Bytes bytes = FromHex(c.bytes[0] == 0 ? "00" : c.bytes);
        // The case is picked out by its name, so the text here and in the table must stay the
        // same. Otherwise the single placeholder byte 00 would be decoded and refused for being
        // too short, and the block limit would go untested.
        if (std::string(c.name) == "parameters beyond the block") {
            // A response whose parameter bytes exceed the block's 64 bytes.
            bytes = FromHex("00 00 00 4B 00 00 00 01 00 01");
            bytes.resize(0x4B, 0x00);
        }
        std::unique_ptr<OcaMessageGeneral> message;
        switch (c.type) {
        case OcaHeader::OCA_MSG_RSP:
            message = std::make_unique<Ocp1MessageResponse>(parameters);
            break;
        case OcaHeader::OCA_MSG_NTF:
            message = std::make_unique<Ocp1MessageNotification>(parameters);
            break;
        default:
            message = std::make_unique<Ocp1MessageCommand>(parameters);
            // One class serves both command types, so an object built directly needs its type set;
            // RetrieveCommand takes the type as an argument instead.
            static_cast<Ocp1MessageCommand*>(message.get())->SetCommandType(c.type);
            break;
        }
        EXPECT_FALSE(oca_test::Decode(*message, bytes, reader)) << c.name;
    }
}

TEST_F(Ocp1MessagesTest, MessagesRefuseBytesOfAnotherType)
{
    Bytes response = FromHex("00 00 00 0A 00 00 00 01 00 00");
    auto command = commands.RetrieveCommand(OcaHeader::OCA_MSG_CMD);
    auto notification = Take<Ocp1MessageNotification>(notifications);
    auto keepAlive = Take<Ocp1MessageKeepAlive>(keepAlives);
    auto realResponse = Take<Ocp1MessageResponse>(responses);
    // Decoding with the right class comes first, to show that the bytes are valid and that the
    // refusals below come from the type.
    EXPECT_TRUE(oca_test::Decode(*realResponse, response, reader));
    // A command and a response share no codec; a notification's head is longer.
    EXPECT_FALSE(oca_test::Decode(*command, response, reader));
    EXPECT_FALSE(oca_test::Decode(*notification, response, reader));
    // Ten bytes match neither keep-alive form, which are 2 and 4 bytes long.
    EXPECT_FALSE(oca_test::Decode(*keepAlive, response, reader));
    commands.ReturnObject(command);
}

TEST_F(Ocp1MessagesTest, ReadParametersIsStrict)
{
    auto command = commands.RetrieveCommand(OcaHeader::OCA_MSG_CMD_RRQ);
    // Reloads the same command, replacing the parameters of the previous step. A failed assertion
    // inside the lambda leaves only the lambda, and the test carries on.
    auto load = [&](const char* hex) {
        Bytes bytes = FromHex(hex);
        ASSERT_TRUE(oca_test::Decode(*command, bytes, reader)) << hex;
    };
    uint32_t number = 0;
    uint16_t word = 0;

    // Count 1, no parameter bytes.
    load("00 00 00 11 00 00 00 07 00 00 10 00 00 03 00 02 01");
    // The count matches the one value asked for, but the bytes for it are not there. The default
    // call refuses this; the next one, with its last argument true, accepts it.
    EXPECT_FALSE(command->GetParameters().ReadParameters(std::tie(number), reader));
    EXPECT_TRUE(command->GetParameters().ReadParameters(std::tie(number), reader, false, true));
    EXPECT_FALSE(command->GetParameters().ReadParameters(std::tie(), reader));

    // One uint32 and two extra bytes.
    load("00 00 00 17 00 00 00 07 00 00 10 00 00 03 00 02 01 00 00 00 2A FF FF");
    // 0x17 is 23: the 17 byte head, 4 bytes for the number and 2 surplus bytes. By default the
    // surplus is an error; with the third argument true the number is still read, 0x2A being 42.
    EXPECT_FALSE(command->GetParameters().ReadParameters(std::tie(number), reader));
    EXPECT_TRUE(command->GetParameters().ReadParameters(std::tie(number), reader, true, false));
    EXPECT_EQ(number, 42u);

    // Exactly one uint32.
    load("00 00 00 15 00 00 00 07 00 00 10 00 00 03 00 02 01 00 00 00 2B");
    // The value is 43 this time, so a number left over from the previous read cannot pass the
    // check.
    EXPECT_TRUE(command->GetParameters().ReadParameters(std::tie(number), reader));
    EXPECT_EQ(number, 43u);
    // Count 1 but two values asked: a count mismatch, logged as a warning.
    EXPECT_FALSE(command->GetParameters().ReadParameters(std::tie(number, word), reader));
    ASSERT_FALSE(LogLines().empty());
    EXPECT_NE(LogLines().back().find("Warning:"), std::string::npos);
    EXPECT_NE(LogLines().back().find("Requested to read 2 parameters, but class holds 1 parameters"),
              std::string::npos);

    // A value that does not decode (an out-of-range enumeration).
    load("00 00 00 12 00 00 00 07 00 00 10 00 00 03 00 02 01 09");
    OcaPortMode mode = OCAPORTMODE_INPUT;
    // Loading succeeded although 09 is no valid port mode, because the block stores undecoded
    // bytes. The bad value comes to light when it is read as its type.
    EXPECT_FALSE(command->GetParameters().ReadParameters(std::tie(mode), reader));

    // No values and an empty block.
    load("00 00 00 11 00 00 00 07 00 00 10 00 00 03 00 02 00");
    EXPECT_TRUE(command->GetParameters().ReadParameters(std::tie(), reader));
    commands.ReturnObject(command);
}

TEST_F(Ocp1MessagesTest, WriteParametersRefusesWhatDoesNotFit)
{
    auto response = Take<Ocp1MessageResponse>(responses);
    response->WriteParameters(5, OCASTATUS_OK);
    // A blob of 62 bytes encodes to 64: fits exactly.
    Bytes data(63, 0xAB);
    EXPECT_TRUE(response->WriteParameters(std::make_tuple(OcaBlob(62, data.data())), writer));
    EXPECT_EQ(response->GetParameters().GetLength(), 64u);
    // One byte more does not, and leaves an empty block.
    EXPECT_FALSE(response->WriteParameters(std::make_tuple(OcaBlob(63, data.data())), writer));
    EXPECT_EQ(response->GetParameters().GetParameterCount(), 0);
    EXPECT_EQ(response->GetParameters().GetLength(), 0u);
    ASSERT_FALSE(LogLines().empty());
    EXPECT_NE(LogLines().back().find("Error:"), std::string::npos);
    EXPECT_NE(LogLines().back().find("Marshaled parameters (size 65) do not fit in internal buffer (size 64)"),
              std::string::npos);
    // The response then carries the status alone.
    response->WriteParameters(5, OCASTATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Hex(oca_test::Encode(*response, writer).bytes), "00 00 00 0A 00 00 00 05 0E 00");
    // No values: count 0, length 0.
    EXPECT_TRUE(response->WriteParameters(std::make_tuple(), writer));
    // An empty parameter block still takes one byte on the wire, its count.
    EXPECT_EQ(response->GetParameters().GetSize(writer), 1u);
}

TEST_F(Ocp1MessagesTest, NotificationThatDoesNotFitIsLeftEmpty)
{
    auto notification = Take<Ocp1MessageNotification>(notifications);
    Bytes data(60, 1);
    OcaEventData event(OcaEvent(1, OcaEventID(1, 1)));
    // The context takes 60 + 2 bytes and would fit alone; the 8 bytes of event data bring it to
    // 70, above 64. The context must not stay behind as a single parameter.
    EXPECT_FALSE(notification->WriteParameters(9, OcaMethodID(3, 1), OcaBlob(60, data.data()), event, writer));
    EXPECT_EQ(notification->GetParameters().GetParameterCount(), 0);
    EXPECT_EQ(notification->GetParameters().GetLength(), 0u);
    // The target is set even though the call returned false, so callers must go by the return
    // value and not by the head.
    EXPECT_EQ(notification->GetTargetONo(), 9u);
}

TEST_F(Ocp1MessagesTest, PoolsHandOutBlocksAndTypes)
{
    OcaMessageParameters::Pool two(2, 16);
    two.Initialize();
    {
        // A message takes its block when constructed and gives it back when destroyed. The inner
        // scope ends all three messages before the pool is counted again and torn down.
        Ocp1MessageResponse first(two);
        Ocp1MessageResponse second(two);
        EXPECT_EQ(first.GetParameters().GetCapacity(), 16u);
        EXPECT_EQ(two.GetAvailableCount(), 0);
        // No block left: the third message holds a block of capacity 0 and
        // fails to carry parameters instead of crashing.
        Ocp1MessageResponse third(two);
        EXPECT_EQ(third.GetParameters().GetCapacity(), 0u);
        EXPECT_FALSE(third.WriteParameters(std::make_tuple(uint8_t{1}), writer));
        // Writing no values needs no space, so it succeeds even with a capacity of 0.
        EXPECT_TRUE(third.WriteParameters(std::make_tuple(), writer));
    }
    EXPECT_EQ(two.GetAvailableCount(), 2);
    two.Teardown();

    auto command = commands.RetrieveCommand(OcaHeader::OCA_MSG_CMD);
    EXPECT_EQ(command->GetMessageType(), OcaHeader::OCA_MSG_CMD);
    commands.ReturnObject(command);
}

TEST_F(Ocp1MessagesTest, PduWriterRefusesWhatCannotBeFramed)
{
    auto response = Take<Ocp1MessageResponse>(responses);
    response->WriteParameters(1, OCASTATUS_OK);
    const OcaMessageGeneral* list[] = {response.get()};
    Bytes buffer(64, 0xEE);
    // Starts at a value no call here would produce, so the check for 0 shows that a refused write
    // resets it.
    uint32_t written = 99;
    EXPECT_FALSE(Ocp1Pdu::Write(OcaHeader::OCA_MSG_RSP, list, 0, writer, buffer.data(), 64, written));
    EXPECT_EQ(written, 0u);
    // The list holds a response, which does not match the notification type asked for.
    EXPECT_FALSE(Ocp1Pdu::Write(OcaHeader::OCA_MSG_NTF, list, 1, writer, buffer.data(), 64, written));
    // 20 bytes needed: a buffer of 19 is refused and left untouched.
    EXPECT_FALSE(Ocp1Pdu::Write(OcaHeader::OCA_MSG_RSP, list, 1, writer, buffer.data(), 19, written));
    EXPECT_EQ(buffer[0], 0xEE);
    // The smallest buffer that works: 1 sync byte, 9 header bytes and the 10 byte response.
    EXPECT_TRUE(Ocp1Pdu::Write(OcaHeader::OCA_MSG_RSP, list, 1, writer, buffer.data(), 20, written));
    EXPECT_EQ(written, 20u);
}

TEST_F(Ocp1MessagesTest, CommandOfAnyParametersRoundTrips)
{
    auto command = commands.RetrieveCommand(OcaHeader::OCA_MSG_CMD_RRQ);
    command->WriteParameters(0xFFFFFFFF, 0x10001, OcaMethodID(5, 7));
    const uint16_t fields[] = {1, 2};
    // Mixes a structure, a list, a float and an enumeration, which together must stay within the
    // 64 byte block. The handle above is the largest 32-bit value.
    ASSERT_TRUE(command->WriteParameters(
        std::make_tuple(OcaClassID(2, fields), OcaList<uint32_t>{1, 2}, 1.5f, OCAMEDIACLOCKTYPE_NETWORK), writer));
    Bytes pdu = WritePdu(OcaHeader::OCA_MSG_CMD_RRQ, {command}, writer);
    ParsedPdu parsed = FramePdu(pdu, reader);
    ASSERT_EQ(parsed.frame, Ocp1Pdu::FrameResult::kComplete);
    auto copy = commands.RetrieveCommand(parsed.header.GetMessageType());
    const uint8_t* cursor = pdu.data() + parsed.frames[0].offset;
    uint32_t left = parsed.frames[0].size;
    ASSERT_TRUE(copy->Unmarshal(left, &cursor, reader));
    OcaClassID classID;
    OcaList<uint32_t> list;
    float real = 0;
    // Starts at a value other than the expected one, so the comparison below passes only if the
    // read stored something.
    OcaMediaClockType type = OCAMEDIACLOCKTYPE_NONE;
    ASSERT_TRUE(copy->GetParameters().ReadParameters(std::tie(classID, list, real, type), reader));
    EXPECT_EQ(classID, OcaClassID(2, fields));
    EXPECT_EQ(list.GetCount(), 2u);
    // 1.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(real, 1.5f);
    EXPECT_EQ(type, OCAMEDIACLOCKTYPE_NETWORK);
    EXPECT_EQ(copy->GetHandle(), 0xFFFFFFFFu);
    commands.ReturnObject(command);
    commands.ReturnObject(copy);
}

}  // namespace
