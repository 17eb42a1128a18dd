#ifndef OCA_OCFHOSTINTERFACEFACTORY_H
#define OCA_OCFHOSTINTERFACEFACTORY_H

#include "IOcfConfigure.h"
#include "IOcfEventSemaphore.h"
#include "IOcfLog.h"
#include "IOcfMutex.h"
#include "IOcfThread.h"
#include "IOcfTimer.h"

// Makes the operating-system objects of the OCF host interface, so that the
// OCA framework never names an operating system. Each product is a new object
// that the caller owns and deletes, or null.
class OcfHostInterfaceFactory
{
public:
    OcfHostInterfaceFactory() = default;
    OcfHostInterfaceFactory(const OcfHostInterfaceFactory&) = delete;
    OcfHostInterfaceFactory& operator=(const OcfHostInterfaceFactory&) = delete;
    virtual ~OcfHostInterfaceFactory() = default;

    virtual IOcfConfigure* CreateConfigurationObject() const = 0;
    virtual IOcfTimer* CreateTimer() const = 0;
    virtual IOcfLog* CreateLogger() const = 0;
    virtual IOcfEventSemaphore* CreateEventSemaphore() const = 0;
    virtual IOcfMutex* CreateMutex() const = 0;
    virtual IOcfThread* CreateThread() const = 0;
};

#endif
