#ifndef OCA_OCAMANAGERPROXY_H
#define OCA_OCAMANAGERPROXY_H

#include <cstdint>

#include "OcaRootProxy.h"

// The device's view of a manager's events; managers add no property of
// their own at this level.
class OcaManagerProxy
{
public:
    class EventHandler : public OcaRootProxy::EventHandler
    {
    public:
        EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role)
            : OcaRootProxy::EventHandler(objectNumber, lockable, role)
        {
        }
    };
};

#endif
