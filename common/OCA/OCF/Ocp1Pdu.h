#ifndef OCA_OCP1PDU_H
#define OCA_OCP1PDU_H

#include <cstdint>
#include <vector>

#include "IOcaReader.h"
#include "IOcaWriter.h"
#include "OcaMessages.h"
#include "Ocp1MessageHeader.h"

// The OCP.1 protocol data unit: sync byte 0x3B, the 9-byte header, then as
// many messages of the header's type as its count says, back to back. The PDU
// size counts the header and the messages, not the sync byte.
//
// Framing is kept apart from decoding: Frame cuts a PDU into its messages by
// their size fields and checks every size against the bytes it frames, so a
// message object only ever reads its own bytes.
class Ocp1Pdu
{
public:
    static constexpr uint8_t kSyncByte = 0x3B;
    static constexpr uint32_t kSyncSize = 1;
    static constexpr uint32_t kHeaderSize = Ocp1MessageHeader::kSize;
    static constexpr uint32_t kMaxMessageCount = 0xFFFF;

    enum class FrameResult
    {
        kComplete,    // the whole PDU was framed
        kIncomplete,  // more bytes are needed (sync, header or the PDU's declared size)
        kBadSync,     // the first byte is not the sync byte
        kBadHeader,   // type above 4, PDU size below 9 or count 0
        kBadMessage,  // a message size below its head or beyond the PDU, or a PDU
                      // size that disagrees with its messages
    };

    struct MessageFrame
    {
        uint32_t offset;  // from the start of the PDU (the sync byte)
        uint32_t size;    // bytes of the message
    };

    // The least size field a message of the type may carry (its fixed head);
    // 0 for a keep-alive, which has no size field.
    static uint32_t GetMessageHeadSize(OcaHeader::OcaMessageType type);

    // Frames the PDU at the start of data. On kComplete, header holds the
    // header, messages one frame per message and pduLength the bytes of the
    // PDU including the sync byte. A keep-alive PDU is framed as one message
    // of 2 (seconds) or 4 (milliseconds) bytes, whatever its count says.
    static FrameResult Frame(const uint8_t* data, uint32_t length, const IOcaReader& reader,
                             Ocp1MessageHeader& header, std::vector<MessageFrame>& messages, uint32_t& pduLength);

    // Writes a PDU of count messages, all of type, into buffer. False when the
    // count is 0 or above 65535, a message is of another type, the PDU does not
    // fit the capacity, or a message cannot be encoded; written is then 0.
    static bool Write(OcaHeader::OcaMessageType type, const OcaMessageGeneral* const* messages, uint32_t count,
                      const IOcaWriter& writer, uint8_t* buffer, uint32_t capacity, uint32_t& written);

    // Bytes Write needs for these messages (sync byte included).
    static uint64_t GetPduLength(const OcaMessageGeneral* const* messages, uint32_t count, const IOcaWriter& writer);
};

#endif
