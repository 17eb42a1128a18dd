/*
 * Fills, writes and reads the header of an OCP.1 PDU, and hands its pool mutexes from the host
 * interface. Marshal, Unmarshal and GetSize pass the same fields in the same order, which keeps
 * the written bytes, the read bytes and the counted size in step.
 */
#include "Ocp1MessageHeader.h"

#include "OcfHostInterface.h"
#include "OcaValueTemplates.h"

void OcaHeader::WriteParameters(OcaMessageType type, uint16_t count)
{
    m_messageType = type;
    m_messageCount = count;
}

void Ocp1MessageHeader::WriteOcp1Parameters(OcaMessageType type, uint16_t count, uint32_t pduSize)
{
    WriteParameters(type, count);
    m_pduSize = pduSize;
}

void Ocp1MessageHeader::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_protocolVersion, m_pduSize, m_messageType, m_messageCount);
}

bool Ocp1MessageHeader::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    bool read = left >= kSize &&
                UnmarshalFields(left, cursor, reader, m_protocolVersion, m_pduSize, m_messageType, m_messageCount);
    // The size and count checks run after the fields were read, so a refused header does not put
    // left and cursor back.
    if (!read || m_pduSize < kSize || m_messageCount == 0) {
        m_messageType = OCA_MSG_CMD;
        m_messageCount = 0;
        m_pduSize = 0;
        return false;
    }
    return true;
}

uint32_t Ocp1MessageHeader::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_protocolVersion, m_pduSize, m_messageType, m_messageCount);
}

IOcfMutex* Ocp1MessageHeader::Pool::CreateMutex()
{
    return OcfHostInterface::GetInstance()->RetrieveMutex();
}

void Ocp1MessageHeader::Pool::DestroyMutex(IOcfMutex* mutex)
{
    OcfHostInterface::GetInstance()->ReleaseMutex(mutex);
}
