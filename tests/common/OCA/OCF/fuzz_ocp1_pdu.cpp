// Feeds arbitrary bytes to the PDU framer and the message codecs as a
// controller's stream would deliver them. Every framed message must stay inside
// its frame, and a message that decodes must encode back to exactly its own
// bytes and decode again to the same message (decode, encode, decode agree).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "IOcfLog.h"
#include "OcaBlob.h"
#include "OcaDescriptors.h"
#include "OcaIdentifiers.h"
#include "OcfHostInterface.h"
#include "Ocp1Messages.h"
#include "Ocp1Pdu.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

namespace {

// The network object's buffer size on the device.
constexpr uint32_t kBufferSize = 2048;

// Ends the process, so that the fuzzer keeps the input that broke a rule.
void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Gives an empty message of the class that can decode this type, owned by the caller. The pool
// must outlive it.
std::unique_ptr<OcaMessageGeneral> MakeMessage(OcaHeader::OcaMessageType type, OcaMessageParameters::Pool& pool)
{
    switch (type) {
    case OcaHeader::OCA_MSG_CMD:
    case OcaHeader::OCA_MSG_CMD_RRQ: {
        auto command = std::make_unique<Ocp1MessageCommand>(pool);
        // One class stands for both command types, so the object has to be told which of them it
        // is.
        command->SetCommandType(type);
        return command;
    }
    case OcaHeader::OCA_MSG_NTF:
        return std::make_unique<Ocp1MessageNotification>(pool);
    case OcaHeader::OCA_MSG_RSP:
        return std::make_unique<Ocp1MessageResponse>(pool);
    case OcaHeader::OCA_MSG_KEEP_ALIVE:
        return std::make_unique<Ocp1MessageKeepAlive>();
    }
    // Reached for a value outside the enumerators above; the caller treats null as a broken rule,
    // since framing should have refused such a type.
    return nullptr;
}

std::vector<uint8_t> Encode(const OcaMessageGeneral& message, const Ocp1Writer& writer)
{
    std::vector<uint8_t> bytes(message.GetSize(writer));
    uint8_t* cursor = bytes.data();
    OcaWriteLimit limit(writer, bytes.data() + bytes.size());
    message.Marshal(&cursor, writer);
    // The limit catches writes beyond GetSize, the cursor check below catches a message that wrote
    // less.
    Require(!limit.Failed());
    Require(cursor == bytes.data() + bytes.size());
    return bytes;
}

// Strict reads of a few parameter tuples the device's methods use.
void ReadSomeParameters(const OcaMessageGeneral& message, const Ocp1Reader& reader)
{
    // Types without parameters give null here and are left out.
    const auto* withParameters = dynamic_cast<const OcaMessageWithParameters*>(&message);
    if (withParameters == nullptr) {
        return;
    }
    const OcaMessageParameters& parameters = withParameters->GetParameters();
    // Only targets for the reads: their values and the results are ignored, because parameters
    // that do not match a tuple are an ordinary outcome. What counts is that reading them does no
    // harm.
    OcaBlob context;
    OcaEventData event;
    OcaObjectListEventData objects;
    OcaString text;
    uint32_t number = 0;
    OcaList<OcaPort> ports;
    OcaMediaClockRate rate;
    (void)parameters.ReadParameters(std::tie(context, event), reader);
    (void)parameters.ReadParameters(std::tie(context, objects), reader, true, true);
    (void)parameters.ReadParameters(std::tie(text), reader);
    (void)parameters.ReadParameters(std::tie(number, ports, rate), reader, false, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Keeps the cast to 32 bits below exact.
    if (size > 0x100000) {
        return 0;
    }
    // The static makes this happen once per process, not once per input.
    static bool quiet = [] {
        OcfHostInterface::GetLogger()->SetLogLevel(0);
        return true;
    }();
    (void)quiet;
    Ocp1Reader reader;
    Ocp1Writer writer;
    // Declared before the messages, so it is destroyed after them.
    OcaMessageParameters::Pool pool(0, kBufferSize);

    Ocp1MessageHeader header;
    std::vector<Ocp1Pdu::MessageFrame> frames;
    uint32_t pduLength = 0;
    const uint32_t length = static_cast<uint32_t>(size);
    // One call frames the PDU at the start of the input; bytes behind it are not looked at. With
    // any result but kComplete the outputs must be untouched, so that no caller acts on half a
    // frame.
    if (Ocp1Pdu::Frame(data, length, reader, header, frames, pduLength) != Ocp1Pdu::FrameResult::kComplete) {
        Require(frames.empty() && pduLength == 0);
        return 0;
    }
    // Ten is the sync byte plus the 9 header bytes.
    Require(pduLength >= 10 && pduLength <= length && !frames.empty());
    for (const Ocp1Pdu::MessageFrame& frame : frames) {
        // The size is compared first, so the subtraction cannot wrap. A PDU of 27 bytes with one
        // command has offset 10 and size 17, and 10 <= 27 - 17 just holds.
        Require(frame.offset >= 10 && frame.size <= pduLength && frame.offset <= pduLength - frame.size);
        auto message = MakeMessage(header.GetMessageType(), pool);
        Require(message != nullptr);
        const uint8_t* cursor = data + frame.offset;
        uint32_t left = frame.size;
        if (!message->Unmarshal(left, &cursor, reader)) {
            // A refused message may stop anywhere in its frame but must not have read into the
            // next one.
            Require(cursor <= data + frame.offset + frame.size);
            continue;
        }
        // A decoded message took its whole frame and writes the same bytes back.
        Require(left == 0 && cursor == data + frame.offset + frame.size);
        std::vector<uint8_t> encoded = Encode(*message, writer);
        // Equal sizes are checked first, which keeps memcmp inside both buffers.
        Require(encoded.size() == frame.size && std::memcmp(encoded.data(), data + frame.offset, frame.size) == 0);
        auto again = MakeMessage(header.GetMessageType(), pool);
        const uint8_t* againCursor = encoded.data();
        uint32_t againLeft = static_cast<uint32_t>(encoded.size());
        Require(again->Unmarshal(againLeft, &againCursor, reader) && againLeft == 0);
        // The second message is built from the encoding alone, so a field lost on the way would
        // show here.
        Require(Encode(*again, writer) == encoded);
        ReadSomeParameters(*message, reader);
    }
    return 0;
}
