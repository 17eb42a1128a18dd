#ifndef OCA_OCAMESSAGES_H
#define OCA_OCAMESSAGES_H

#include <cstdint>

#include "IOcaMarshal.h"
#include "OcaBlob.h"
#include "OcaEnumerations.h"
#include "OcaIdentifiers.h"
#include "OcaMessageParameters.h"
#include "Ocp1MessageHeader.h"

// The messages between controllers and the device, independent of their
// encoding. The OCP.1 classes (Ocp1Messages.h) add the wire layout.
class OcaMessageGeneral : public IOcaMarshal
{
public:
    using OcaMessageType = OcaHeader::OcaMessageType;

    ~OcaMessageGeneral() override = default;
    OcaMessageGeneral(const OcaMessageGeneral&) = delete;
    OcaMessageGeneral& operator=(const OcaMessageGeneral&) = delete;

    OcaMessageType GetMessageType() const { return m_messageType; }

protected:
    explicit OcaMessageGeneral(OcaMessageType type) : m_messageType(type) {}
    void SetMessageType(OcaMessageType type) { m_messageType = type; }

private:
    OcaMessageType m_messageType;
};

// Base of the three messages that carry a parameter block. The block comes
// from the parameter pool at construction and goes back at destruction; when
// the pool has none, the message holds an empty block of capacity 0, so its
// parameters fail to read or write instead of being missing.
class OcaMessageWithParameters : public OcaMessageGeneral
{
public:
    ~OcaMessageWithParameters() override;

    OcaMessageParameters& GetParameters() { return *m_parameters; }
    const OcaMessageParameters& GetParameters() const { return *m_parameters; }

    // Encodes the values into the block (see OcaMessageParameters::WriteParameters).
    template <typename... T>
    bool WriteParameters(const std::tuple<T...>& values, const IOcaWriter& writer)
    {
        return m_parameters->WriteParameters(values, writer);
    }

protected:
    OcaMessageWithParameters(OcaMessageType type, OcaMessageParameters::Pool& parameterPool);

private:
    OcaMessageParameters::Pool& m_parameterPool;
    OcaMessageParameters* m_pooledParameters;
    OcaMessageParameters m_noParameters{0};
    OcaMessageParameters* m_parameters;
};

class OcaMessageCommand : public OcaMessageWithParameters
{
public:
    using OcaMessageWithParameters::WriteParameters;

    void WriteParameters(uint32_t handle, uint32_t targetONo, const OcaMethodID& methodID);
    // 0 (no response wanted) or 1 (response required).
    void SetCommandType(OcaMessageType type) { SetMessageType(type); }

    uint32_t GetHandle() const { return m_handle; }
    uint32_t GetTargetONo() const { return m_targetONo; }
    const OcaMethodID& GetMethodID() const { return m_methodID; }

protected:
    explicit OcaMessageCommand(OcaMessageParameters::Pool& parameterPool)
        : OcaMessageWithParameters(OcaHeader::OCA_MSG_CMD_RRQ, parameterPool)
    {
    }

    uint32_t m_handle = 0;
    uint32_t m_targetONo = 0;
    OcaMethodID m_methodID;
};

class OcaMessageResponse : public OcaMessageWithParameters
{
public:
    using OcaMessageWithParameters::WriteParameters;

    void WriteParameters(uint32_t handle, OcaStatus status);

    uint32_t GetHandle() const { return m_handle; }
    OcaStatus GetStatus() const { return m_status; }

protected:
    explicit OcaMessageResponse(OcaMessageParameters::Pool& parameterPool)
        : OcaMessageWithParameters(OcaHeader::OCA_MSG_RSP, parameterPool)
    {
    }

    uint32_t m_handle = 0;
    OcaStatus m_status = OCASTATUS_OK;
};

class OcaMessageNotification : public OcaMessageWithParameters
{
public:
    using OcaMessageWithParameters::WriteParameters;

    void WriteParameters(uint32_t targetONo, const OcaMethodID& methodID);
    // Fills the notification: target and method, then the context and the event
    // data as its two parameters. False, with an empty block (count 0), when they
    // do not fit the block.
    bool WriteParameters(uint32_t targetONo, const OcaMethodID& methodID, const OcaBlob& context,
                         const OcaEventData& eventData, const IOcaWriter& writer);

    uint32_t GetTargetONo() const { return m_targetONo; }
    const OcaMethodID& GetMethodID() const { return m_methodID; }

protected:
    explicit OcaMessageNotification(OcaMessageParameters::Pool& parameterPool)
        : OcaMessageWithParameters(OcaHeader::OCA_MSG_NTF, parameterPool)
    {
    }

    uint32_t m_targetONo = 0;
    OcaMethodID m_methodID;
};

class OcaMessageKeepAlive : public OcaMessageGeneral
{
public:
    void WriteParameters(uint16_t heartbeatSeconds);
    uint16_t GetHeartbeatTime() const { return m_heartbeatSeconds; }

protected:
    OcaMessageKeepAlive() : OcaMessageGeneral(OcaHeader::OCA_MSG_KEEP_ALIVE) {}

    uint16_t m_heartbeatSeconds = 0;
};

#endif
