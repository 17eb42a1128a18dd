#ifndef OCA_OCFHOSTINTERFACEPOOLS_H
#define OCA_OCFHOSTINTERFACEPOOLS_H

#include "ObjectPool.h"
#include "OcfHostInterface.h"

// The four pools of the OCF host interface. Each makes its objects and its own
// mutex through the host interface's factory (it cannot take the mutex from
// the mutex pool, which is one of them) and deletes them again.
template <typename T, T* (OcfHostInterfaceFactory::*Create)() const>
class OcfHostInterfaceFactoryPool : public ObjectPool<T>
{
public:
    OcfHostInterfaceFactoryPool(OcfHostInterface& host, uint16_t capacity) : ObjectPool<T>(capacity), m_host(host) {}
    ~OcfHostInterfaceFactoryPool() override = default;

protected:
    T* CreateObject() override
    {
        const OcfHostInterfaceFactory* factory = m_host.GetFactory();
        return factory != nullptr ? (factory->*Create)() : nullptr;
    }
    void DestroyObject(T* object) override { delete object; }
    IOcfMutex* CreateMutex() override
    {
        const OcfHostInterfaceFactory* factory = m_host.GetFactory();
        return factory != nullptr ? factory->CreateMutex() : nullptr;
    }
    void DestroyMutex(IOcfMutex* mutex) override { delete mutex; }

private:
    OcfHostInterface& m_host;
};

class OcfHostInterface::TimerPool
    : public OcfHostInterfaceFactoryPool<IOcfTimer, &OcfHostInterfaceFactory::CreateTimer>
{
    using OcfHostInterfaceFactoryPool::OcfHostInterfaceFactoryPool;
};

class OcfHostInterface::EventSemaphorePool
    : public OcfHostInterfaceFactoryPool<IOcfEventSemaphore, &OcfHostInterfaceFactory::CreateEventSemaphore>
{
    using OcfHostInterfaceFactoryPool::OcfHostInterfaceFactoryPool;
};

class OcfHostInterface::MutexPool
    : public OcfHostInterfaceFactoryPool<IOcfMutex, &OcfHostInterfaceFactory::CreateMutex>
{
    using OcfHostInterfaceFactoryPool::OcfHostInterfaceFactoryPool;
};

class OcfHostInterface::ThreadPool
    : public OcfHostInterfaceFactoryPool<IOcfThread, &OcfHostInterfaceFactory::CreateThread>
{
    using OcfHostInterfaceFactoryPool::OcfHostInterfaceFactoryPool;
};

#endif
