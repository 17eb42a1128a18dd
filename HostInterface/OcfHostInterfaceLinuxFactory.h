#ifndef OCA_OCFHOSTINTERFACELINUXFACTORY_H
#define OCA_OCFHOSTINTERFACELINUXFACTORY_H

#include <string>

#include "OcfHostInterfaceFactory.h"

// The Linux products of the OCF host interface: POSIX mutexes, semaphores and
// threads, monotonic timers and the line logger. The configuration store is
// made from the file name given here (empty: the store's default name).
class OcfHostInterfaceLinuxFactory : public OcfHostInterfaceFactory
{
public:
    explicit OcfHostInterfaceLinuxFactory(const std::string& configurationFileName = std::string());

    IOcfConfigure* CreateConfigurationObject() const override;
    IOcfTimer* CreateTimer() const override;
    IOcfLog* CreateLogger() const override;
    IOcfEventSemaphore* CreateEventSemaphore() const override;
    IOcfMutex* CreateMutex() const override;
    IOcfThread* CreateThread() const override;

    const std::string& GetConfigurationFileName() const { return m_configurationFileName; }

private:
    std::string m_configurationFileName;
};

#endif
