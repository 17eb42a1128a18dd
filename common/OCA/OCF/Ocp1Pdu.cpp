/*
 * Cuts received bytes into the messages of one PDU and, in the other direction, builds a PDU from
 * message objects. Frame reads the header, then walks the size fields and hands back offsets into
 * the caller's bytes, not decoded messages. Write has to know the total length before it writes
 * anything, because the header with the PDU size comes ahead of the messages. Nothing is kept
 * between calls; results travel through the reference arguments.
 */
#include "Ocp1Pdu.h"

#include <cassert>

#include "Ocp1Messages.h"

namespace {

// The two command types match each other, so a PDU of one may carry messages of the other. Any
// other type matches only itself.
bool SameKind(OcaHeader::OcaMessageType pduType, OcaHeader::OcaMessageType messageType)
{
    auto isCommand = [](OcaHeader::OcaMessageType type) {
        return type == OcaHeader::OCA_MSG_CMD || type == OcaHeader::OCA_MSG_CMD_RRQ;
    };
    return pduType == messageType || (isCommand(pduType) && isCommand(messageType));
}

}  // namespace

uint32_t Ocp1Pdu::GetMessageHeadSize(OcaHeader::OcaMessageType type)
{
    switch (type) {
    case OcaHeader::OCA_MSG_CMD:
    case OcaHeader::OCA_MSG_CMD_RRQ:
        return Ocp1MessageCommand::kHeadSize;
    case OcaHeader::OCA_MSG_NTF:
        return Ocp1MessageNotification::kHeadSize;
    case OcaHeader::OCA_MSG_RSP:
        return Ocp1MessageResponse::kHeadSize;
    case OcaHeader::OCA_MSG_KEEP_ALIVE:
        break;
    }
    return 0;
}

Ocp1Pdu::FrameResult Ocp1Pdu::Frame(const uint8_t* data, uint32_t length, const IOcaReader& reader,
                                    Ocp1MessageHeader& header, std::vector<MessageFrame>& messages,
                                    uint32_t& pduLength)
{
    messages.clear();
    pduLength = 0;
    if (length < kSyncSize) {
        return FrameResult::kIncomplete;
    }
    // Tested as soon as one byte is there, so a stream that is out of step is reported without
    // waiting for a whole header.
    if (data[0] != kSyncByte) {
        return FrameResult::kBadSync;
    }
    if (length < kSyncSize + kHeaderSize) {
        return FrameResult::kIncomplete;
    }
    const uint8_t* cursor = data + kSyncSize;
    uint32_t left = kHeaderSize;
    if (!header.Unmarshal(left, &cursor, reader)) {
        return FrameResult::kBadHeader;
    }
    // The header's own checks guarantee a PDU size of at least 9: no wrap here.
    uint32_t body = header.GetPduSize() - kHeaderSize;
    // At least 10 bytes are present here, so the subtraction cannot wrap. With length 30 there is
    // room for a body of 20: PDU size 29 fits, 30 asks for more bytes.
    if (body > length - kSyncSize - kHeaderSize) {
        return FrameResult::kIncomplete;
    }
    uint32_t offset = kSyncSize + kHeaderSize;
    if (header.GetMessageType() == OcaHeader::OCA_MSG_KEEP_ALIVE) {
        if (body != Ocp1MessageKeepAlive::kSecondsSize && body != Ocp1MessageKeepAlive::kMillisecondsSize) {
            return FrameResult::kBadMessage;
        }
        messages.push_back({offset, body});
        pduLength = kSyncSize + header.GetPduSize();
        return FrameResult::kComplete;
    }
    const uint32_t headSize = GetMessageHeadSize(header.GetMessageType());
    for (uint32_t index = 0; index < header.GetMessageCount(); ++index) {
        const uint8_t* sizeCursor = data + offset;
        uint32_t sizeLeft = body;
        uint32_t size = 0;
        // The read works on copies of the position and the remaining count, since a message's size
        // includes its own size field. With a body of 20 holding messages of 12 and 8, the offsets
        // are 10 and 22 and body falls from 20 to 8 to 0.
        if (!reader.Read(sizeLeft, &sizeCursor, size) || size < headSize || size > body) {
            messages.clear();
            return FrameResult::kBadMessage;
        }
        messages.push_back({offset, size});
        offset += size;
        body -= size;
    }
    // Bytes left over mean that the header's count names fewer messages than the body holds.
    if (body != 0) {
        messages.clear();
        return FrameResult::kBadMessage;
    }
    pduLength = kSyncSize + header.GetPduSize();
    return FrameResult::kComplete;
}

// The sum is 64 bits wide so that large messages cannot wrap it into a length that seems to fit.
// The pointers are not checked here; Write does that before it calls.
uint64_t Ocp1Pdu::GetPduLength(const OcaMessageGeneral* const* messages, uint32_t count, const IOcaWriter& writer)
{
    uint64_t length = kSyncSize + kHeaderSize;
    for (uint32_t index = 0; index < count; ++index) {
        length += messages[index]->GetSize(writer);
    }
    return length;
}

bool Ocp1Pdu::Write(OcaHeader::OcaMessageType type, const OcaMessageGeneral* const* messages, uint32_t count,
                    const IOcaWriter& writer, uint8_t* buffer, uint32_t capacity, uint32_t& written)
{
    written = 0;
    if (count == 0 || count > kMaxMessageCount || messages == nullptr || buffer == nullptr) {
        return false;
    }
    for (uint32_t index = 0; index < count; ++index) {
        if (messages[index] == nullptr || !SameKind(type, messages[index]->GetMessageType())) {
            return false;
        }
    }
    uint64_t length = GetPduLength(messages, count, writer);
    // Past this test the length fits in 32 bits, so the casts below lose nothing.
    if (length > capacity) {
        return false;
    }
    Ocp1MessageHeader header;
    // The size leaves out the sync byte: messages of 12 and 8 bytes give a length of 30 and a
    // header size of 29.
    header.WriteOcp1Parameters(type, static_cast<uint16_t>(count), static_cast<uint32_t>(length - kSyncSize));
    uint8_t* cursor = buffer;
    bool failed = false;
    {
        // The limit covers just this block, and Failed has to be asked while the limit still
        // exists.
        OcaWriteLimit limit(writer, buffer + capacity);
        writer.Write(kSyncByte, &cursor);
        header.Marshal(&cursor, writer);
        for (uint32_t index = 0; index < count; ++index) {
            messages[index]->Marshal(&cursor, writer);
        }
        failed = limit.Failed();
    }
    if (failed) {
        return false;
    }
    // Every message's GetSize is what it writes, so the header's size is right.
    assert(static_cast<uint64_t>(cursor - buffer) == length);
    written = static_cast<uint32_t>(cursor - buffer);
    return true;
}
