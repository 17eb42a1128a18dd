#ifndef OCA_OCANOTIFICATIONDATA_H
#define OCA_OCANOTIFICATIONDATA_H

#include <cstdint>

#include "OcaBlob.h"
#include "OcaIdentifiers.h"

// One notification handed to the command handler for delivery: the
// subscriber's object number and method, the subscription's context and the
// event data the emitter raised. The event data is referred to, not copied:
// it lives as long as the raising call does.
class OcaNotificationData
{
public:
    OcaNotificationData(uint32_t subscriberONo, const OcaMethodID& subscriberMethodID, const OcaBlob& context,
                        const OcaEventData& eventData)
        : m_subscriberONo(subscriberONo),
          m_subscriberMethodID(subscriberMethodID),
          m_context(context),
          m_eventData(&eventData)
    {
    }

    uint32_t GetSubscriberONo() const { return m_subscriberONo; }
    const OcaMethodID& GetSubscriberMethodID() const { return m_subscriberMethodID; }
    const OcaBlob& GetContext() const { return m_context; }
    const OcaEventData& GetEventData() const { return *m_eventData; }

private:
    uint32_t m_subscriberONo;
    OcaMethodID m_subscriberMethodID;
    OcaBlob m_context;
    const OcaEventData* m_eventData;
};

#endif
