#ifndef OCA_OCP1MESSAGEHEADER_H
#define OCA_OCP1MESSAGEHEADER_H

#include <cstdint>

#include "IOcaMarshal.h"
#include "ObjectPool.h"
#include "OcaEnumerations.h"

// Message type and count of a PDU, the part every protocol shares.
class OcaHeader : public IOcaMarshal
{
public:
    enum OcaMessageType : uint8_t
    {
        OCA_MSG_CMD = 0,
        OCA_MSG_CMD_RRQ = 1,
        OCA_MSG_NTF = 2,
        OCA_MSG_RSP = 3,
        OCA_MSG_KEEP_ALIVE = 4,
    };
    static constexpr uint8_t kLastMessageType = OCA_MSG_KEEP_ALIVE;

    OcaHeader() = default;
    ~OcaHeader() override = default;

    void WriteParameters(OcaMessageType type, uint16_t count);
    OcaMessageType GetMessageType() const { return m_messageType; }
    uint16_t GetMessageCount() const { return m_messageCount; }

protected:
    OcaMessageType m_messageType = OCA_MSG_CMD;
    uint16_t m_messageCount = 0;
};

OCA_ENUM_TRAITS(OcaHeader::OcaMessageType, uint8_t, 0, 4, nullptr);

// OCP.1 PDU header as it follows the sync byte: protocol version, PDU size
// (counting this header, not the sync byte), message type, message count.
class Ocp1MessageHeader : public OcaHeader
{
public:
    static constexpr uint16_t m_latestProtocolVersion = 1;
    // Bytes of the header on the wire.
    static constexpr uint32_t kSize = 9;

    Ocp1MessageHeader() = default;
    ~Ocp1MessageHeader() override = default;

    void WriteOcp1Parameters(OcaMessageType type, uint16_t count, uint32_t pduSize);
    uint16_t GetProtocolVersion() const { return m_protocolVersion; }
    uint32_t GetPduSize() const { return m_pduSize; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // Fails, leaving type 0, count 0 and size 0, with fewer than 9 bytes, a type
    // above 4, a PDU size below the header's own 9 bytes, or a count of 0 (a
    // PDU without messages cannot be framed). The version is stored unchecked.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;

    class Pool;

private:
    uint16_t m_protocolVersion = m_latestProtocolVersion;
    uint32_t m_pduSize = 0;
};

class Ocp1MessageHeader::Pool : public ObjectPool<Ocp1MessageHeader>
{
public:
    explicit Pool(uint16_t capacity) : ObjectPool<Ocp1MessageHeader>(capacity) {}
    ~Pool() override = default;

protected:
    Ocp1MessageHeader* CreateObject() override { return new Ocp1MessageHeader(); }
    void DestroyObject(Ocp1MessageHeader* object) override { delete object; }
    IOcfMutex* CreateMutex() override;
    void DestroyMutex(IOcfMutex* mutex) override;
};

#endif
