/*
 * Fills the messages' header fields and manages the parameter block borrowed from a pool. Each
 * block is taken in the constructor and returned in the destructor, so the pool must outlive its
 * messages.
 */
#include "OcaMessages.h"

OcaMessageWithParameters::OcaMessageWithParameters(OcaMessageType type, OcaMessageParameters::Pool& parameterPool)
    : OcaMessageGeneral(type), m_parameterPool(parameterPool), m_pooledParameters(parameterPool.RetrieveObject())
{
    // A recycled block may still hold its last user's count and length, hence the Clear.
    m_parameters = m_pooledParameters != nullptr ? m_pooledParameters : &m_noParameters;
    m_parameters->Clear();
}

OcaMessageWithParameters::~OcaMessageWithParameters()
{
    // Passes the pooled pointer, not m_parameters, which may point to the member block;
    // ReturnObject ignores null.
    m_parameterPool.ReturnObject(m_pooledParameters);
}

void OcaMessageCommand::WriteParameters(uint32_t handle, uint32_t targetONo, const OcaMethodID& methodID)
{
    m_handle = handle;
    m_targetONo = targetONo;
    m_methodID = methodID;
}

void OcaMessageResponse::WriteParameters(uint32_t handle, OcaStatus status)
{
    m_handle = handle;
    m_status = status;
}

void OcaMessageNotification::WriteParameters(uint32_t targetONo, const OcaMethodID& methodID)
{
    m_targetONo = targetONo;
    m_methodID = methodID;
}

bool OcaMessageNotification::WriteParameters(uint32_t targetONo, const OcaMethodID& methodID,
                                             const OcaBlob& context, const OcaEventData& eventData,
                                             const IOcaWriter& writer)
{
    // Target and method are set even when the parameters then fail to fit.
    WriteParameters(targetONo, methodID);
    return GetParameters().WriteParameters(std::tie(context, eventData), writer);
}

void OcaMessageKeepAlive::WriteParameters(uint16_t heartbeatSeconds)
{
    m_heartbeatSeconds = heartbeatSeconds;
}
