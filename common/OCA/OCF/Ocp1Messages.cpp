/*
 * Turns commands, responses, notifications and keep-alives into OCP.1 bytes and back. The type is
 * not part of a message's own bytes, so it must be set on the object before Unmarshal, which
 * refuses a mismatch. The three kinds with parameters read their size field first, then the rest
 * through a budget of exactly the bytes that size leaves; writing puts the result of GetSize in
 * front. Keep-alives have no size field and tell their two forms apart by the bytes left.
 */
#include "Ocp1Messages.h"

#include "OcaValueTemplates.h"

namespace {

// Bytes of the uint32 size field that opens a command, response or notification.
constexpr uint32_t kSizeFieldSize = 4;

// Reads the size field and frames the message: the bytes after the size field
// must hold at least the rest of the fixed head and must all be there. On
// success body holds the bytes of the message after its size field.
bool ReadMessageSize(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader, uint32_t headSize,
                     uint32_t& body)
{
    uint32_t size = 0;
    if (!reader.Read(left, cursor, size)) {
        return false;
    }
    // The first test also guards the subtraction: the head sizes passed here are all above 4, so
    // it cannot wrap. A command of size 20 gives a body of 16 and needs 16 bytes left after the
    // size field; one of size 16 is below the head of 17 and fails.
    if (size < headSize || size - kSizeFieldSize > left) {
        return false;
    }
    body = size - kSizeFieldSize;
    return true;
}

// Reads the head fields and the parameter block from exactly body bytes and
// takes what was consumed off left.
template <typename... T>
bool ReadMessageBody(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader, uint32_t body,
                     OcaMessageParameters& parameters, T&... fields)
{
    // A separate count stops the reads at this message's end, so a wrong length inside it cannot
    // run into the next message of the PDU.
    uint32_t bodyLeft = body;
    bool read = UnmarshalFields(bodyLeft, cursor, reader, fields...) && parameters.Unmarshal(bodyLeft, cursor, reader);
    // Done on failure too, since cursor may have moved: with body 16 and bodyLeft 6, left drops by
    // 10.
    left -= body - bodyLeft;
    return read;
}

}  // namespace

// ---- command

void Ocp1MessageCommand::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, GetSize(writer), m_handle, m_targetONo, m_methodID, GetParameters());
}

bool Ocp1MessageCommand::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // Comes before the type check so that a reused message holds no old parameters even when the
    // read is refused.
    GetParameters().Clear();
    if (GetMessageType() != OcaHeader::OCA_MSG_CMD && GetMessageType() != OcaHeader::OCA_MSG_CMD_RRQ) {
        return false;
    }
    uint32_t body = 0;
    return ReadMessageSize(left, cursor, reader, kHeadSize, body) &&
           ReadMessageBody(left, cursor, reader, body, GetParameters(), m_handle, m_targetONo, m_methodID);
}

uint32_t Ocp1MessageCommand::GetSize(const IOcaWriter& writer) const
{
    // The zero only reserves room for the size field, whose bytes count too. Marshal asks this
    // method for the real value, so asking for it here would never end.
    return GetSizeFields(writer, uint32_t{0}, m_handle, m_targetONo, m_methodID, GetParameters());
}

Ocp1MessageCommand* Ocp1MessageCommand::Pool::RetrieveCommand(OcaHeader::OcaMessageType type)
{
    Ocp1MessageCommand* command = RetrieveObject();
    if (command != nullptr) {
        // Unmarshal checks this type, so it has to be in place before the command is read.
        command->SetCommandType(type);
    }
    return command;
}

// ---- response

void Ocp1MessageResponse::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, GetSize(writer), m_handle, m_status, GetParameters());
}

bool Ocp1MessageResponse::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    GetParameters().Clear();
    if (GetMessageType() != OcaHeader::OCA_MSG_RSP) {
        return false;
    }
    uint32_t body = 0;
    return ReadMessageSize(left, cursor, reader, kHeadSize, body) &&
           ReadMessageBody(left, cursor, reader, body, GetParameters(), m_handle, m_status);
}

uint32_t Ocp1MessageResponse::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, uint32_t{0}, m_handle, m_status, GetParameters());
}

// ---- notification

void Ocp1MessageNotification::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, GetSize(writer), m_targetONo, m_methodID, GetParameters());
}

bool Ocp1MessageNotification::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    GetParameters().Clear();
    if (GetMessageType() != OcaHeader::OCA_MSG_NTF) {
        return false;
    }
    uint32_t body = 0;
    return ReadMessageSize(left, cursor, reader, kHeadSize, body) &&
           ReadMessageBody(left, cursor, reader, body, GetParameters(), m_targetONo, m_methodID);
}

uint32_t Ocp1MessageNotification::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, uint32_t{0}, m_targetONo, m_methodID, GetParameters());
}

// ---- keep-alive

void Ocp1MessageKeepAlive::WriteParameters(uint16_t heartbeatSeconds)
{
    // The class name is needed: unqualified, this would call itself without end.
    OcaMessageKeepAlive::WriteParameters(heartbeatSeconds);
    m_inMilliseconds = false;
    m_heartbeatMilliseconds = uint32_t{heartbeatSeconds} * 1000;
}

void Ocp1MessageKeepAlive::WriteHeartbeatMilliseconds(uint32_t heartbeatMilliseconds)
{
    // Supervision counts whole seconds: a heartbeat below one second still
    // needs a keep-alive every second, so the seconds are rounded up.
    uint32_t seconds = heartbeatMilliseconds / 1000 + (heartbeatMilliseconds % 1000 != 0 ? 1 : 0);
    // 1500 ms gives 2 s. 70000000 ms gives 70000 s, which is capped at 65535; a bare cast would
    // leave 4464.
    OcaMessageKeepAlive::WriteParameters(seconds > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(seconds));
    m_inMilliseconds = true;
    m_heartbeatMilliseconds = heartbeatMilliseconds;
}

void Ocp1MessageKeepAlive::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    if (m_inMilliseconds) {
        writer.Write(m_heartbeatMilliseconds, cursor);
    } else {
        writer.Write(m_heartbeatSeconds, cursor);
    }
}

bool Ocp1MessageKeepAlive::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    if (GetMessageType() != OcaHeader::OCA_MSG_KEEP_ALIVE) {
        return false;
    }
    if (left == kSecondsSize) {
        uint16_t seconds = 0;
        if (!reader.Read(left, cursor, seconds)) {
            return false;
        }
        // Sets both forms together, so GetHeartbeatMilliseconds also holds for a heartbeat sent in
        // seconds: 5 gives 5000.
        WriteParameters(seconds);
        return true;
    }
    if (left == kMillisecondsSize) {
        uint32_t milliseconds = 0;
        if (!reader.Read(left, cursor, milliseconds)) {
            return false;
        }
        WriteHeartbeatMilliseconds(milliseconds);
        return true;
    }
    return false;
}

uint32_t Ocp1MessageKeepAlive::GetSize(const IOcaWriter& writer) const
{
    return m_inMilliseconds ? writer.GetSize(m_heartbeatMilliseconds) : writer.GetSize(m_heartbeatSeconds);
}
