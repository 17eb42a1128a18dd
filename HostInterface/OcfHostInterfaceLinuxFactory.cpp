/*
 * Makes the Linux objects behind the host interface's abstract types. Each Create method returns a
 * new object as a raw pointer that the factory does not track, or null when there is no memory for
 * the object itself.
 */
#include "OcfHostInterfaceLinuxFactory.h"

#include <new>

#include "LinuxOcfConfiguration.h"
#include "LinuxOcfEventSemaphore.h"
#include "LinuxOcfLogger.h"
#include "LinuxOcfMutex.h"
#include "LinuxOcfThread.h"
#include "LinuxOcfTimer.h"

OcfHostInterfaceLinuxFactory::OcfHostInterfaceLinuxFactory(const std::string& configurationFileName)
    : m_configurationFileName(configurationFileName)
{
}

IOcfConfigure* OcfHostInterfaceLinuxFactory::CreateConfigurationObject() const
{
    return new (std::nothrow) LinuxOcfConfiguration(m_configurationFileName);
}

IOcfTimer* OcfHostInterfaceLinuxFactory::CreateTimer() const
{
    return new (std::nothrow) LinuxOcfTimer();
}

IOcfLog* OcfHostInterfaceLinuxFactory::CreateLogger() const
{
    // The default arguments select the system clock and the process-wide site table, so loggers
    // made here share one limit.
    return new (std::nothrow) LinuxOcfLogger();
}

IOcfEventSemaphore* OcfHostInterfaceLinuxFactory::CreateEventSemaphore() const
{
    return new (std::nothrow) LinuxOcfEventSemaphore();
}

IOcfMutex* OcfHostInterfaceLinuxFactory::CreateMutex() const
{
    return new (std::nothrow) LinuxOcfMutex();
}

IOcfThread* OcfHostInterfaceLinuxFactory::CreateThread() const
{
    return new (std::nothrow) LinuxOcfThread();
}
