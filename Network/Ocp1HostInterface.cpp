/*
 * Hands out pooled sockets and registration services and owns the host's network object.
 * Initialize stores the factory, builds the pools from it and then brings up the network side;
 * Terminate undoes this from the network side down to the factory pointer. Services kept on the
 * run list are driven by Run under m_ownMutex, the same mutex that guards additions and removals.
 * Apart from this, a static Ocp1SocketUse starts the socket and TLS library before main and stops
 * it at exit.
 */
#include "Ocp1HostInterface.h"

#include <algorithm>

#include "IOcp1Network.h"
#include "IOcp1Service.h"
#include "IOcp1ServiceBrowser.h"
#include "IOcp1Socket.h"
#include "ObjectPool.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceUtilities.h"
#include "Ocp1HostInterfaceOSLinux.h"
#include "Ocp1NetworkHelper.h"

namespace {

constexpr const char* kSourcePath = "Network/Ocp1HostInterface";

// The hooks every pool of the host interface shares: objects from the
// factory (none without one), the pool's mutex from the OCF host interface.
template <typename T>
class FactoryPool : public ObjectPool<T>
{
public:
    // Keeps the host and not its factory, so each creation sees the factory that is current at
    // that moment.
    FactoryPool(const Ocp1HostInterface& host, uint16_t capacity) : ObjectPool<T>(capacity), m_host(host) {}

protected:
    void DestroyObject(T* object) override { delete object; }
    IOcfMutex* CreateMutex() override { return OcfHostInterface::GetInstance()->RetrieveMutex(); }
    void DestroyMutex(IOcfMutex* mutex) override { OcfHostInterface::GetInstance()->ReleaseMutex(mutex); }

    const Ocp1HostInterfaceFactory* Factory() const { return m_host.GetFactory(); }

private:
    const Ocp1HostInterface& m_host;
};

// Initialize is a step of its own because a virtual call from the ObjectPool constructor would not
// reach overrides such as CreateObject.
template <typename Pool>
Pool* MakePool(Pool* pool)
{
    pool->Initialize();
    return pool;
}

// Teardown runs before the delete for the same reason: in the base destructor the overrides are
// already gone. The caller's pointer is cleared, so a second call does nothing.
template <typename Pool>
void DeletePool(Pool*& pool)
{
    if (pool != nullptr) {
        pool->Teardown();
        delete pool;
        pool = nullptr;
    }
}

}  // namespace

class Ocp1HostInterface::SocketPool : public FactoryPool<IOcp1Socket>
{
public:
    using FactoryPool::FactoryPool;

protected:
    IOcp1Socket* CreateObject() override { return Factory() != nullptr ? Factory()->CreateSocket() : nullptr; }
};

class Ocp1HostInterface::ServicePool : public FactoryPool<IOcp1Service>
{
public:
    using FactoryPool::FactoryPool;

protected:
    IOcp1Service* CreateObject() override
    {
        return Factory() != nullptr ? Factory()->CreateRegistrationService() : nullptr;
    }
};

class Ocp1HostInterface::ServiceBrowserPool : public FactoryPool<IOcp1ServiceBrowser>
{
public:
    // The capacity counts browsers, while services goes to each browser made. Initialize with 20
    // services and 2 browsers gives a pool of capacity 2 whose browsers each get 20.
    ServiceBrowserPool(const Ocp1HostInterface& host, uint16_t capacity, uint16_t services)
        : FactoryPool(host, capacity), m_services(services)
    {
    }

protected:
    IOcp1ServiceBrowser* CreateObject() override
    {
        return Factory() != nullptr ? Factory()->CreateServiceBrowser(m_services) : nullptr;
    }

private:
    uint16_t m_services;
};

Ocp1HostInterface* Ocp1HostInterface::m_pOcp1Singleton = nullptr;

// A new instance has no pools yet, so the retrieve operations return null until Initialize has
// run.
Ocp1HostInterface* Ocp1HostInterface::GetInstance()
{
    if (m_pOcp1Singleton == nullptr) {
        m_pOcp1Singleton = new Ocp1HostInterface();
    }
    return m_pOcp1Singleton;
}

// Does nothing without an instance. A later GetInstance makes a fresh one that needs its own
// Initialize.
void Ocp1HostInterface::FreeInstance()
{
    delete m_pOcp1Singleton;
    m_pOcp1Singleton = nullptr;
}

Ocp1HostInterface::~Ocp1HostInterface()
{
    // FreeInstance without Terminate still releases what the instance owns.
    Terminate();
}

bool Ocp1HostInterface::Initialize(const Ocp1HostInterfaceFactory& factory, uint16_t sockets, uint16_t services,
                                   uint16_t serviceBrowsers)
{
    if (m_factory != nullptr) {
        // A second Initialize starts from a clean state instead of leaking the first.
        Terminate();
    }
    // Set before the pools are built, since they ask the host for the factory whenever they create
    // an object.
    m_factory = &factory;
    m_socketPool = MakePool(new SocketPool(*this, sockets));
    m_servicePool = MakePool(new ServicePool(*this, services));
    m_serviceBrowserPool = MakePool(new ServiceBrowserPool(*this, serviceBrowsers, services));
    m_runList.reserve(services);
    m_ownMutex = OcfHostInterface::GetInstance()->RetrieveMutex();

    m_networkObject = factory.CreateNetworkObject();
    // Returns with the pools and the mutex still in place; Terminate releases them.
    if (m_networkObject == nullptr || !m_networkObject->Initialize()) {
        return false;
    }
    return Ocp1NetworkHelper::Initialize();
}

// Each member is checked before it is released, so this also works after an Initialize that
// stopped halfway and when called twice.
void Ocp1HostInterface::Terminate()
{
    Ocp1NetworkHelper::Shutdown();
    if (m_networkObject != nullptr) {
        m_networkObject->Terminate();
        delete m_networkObject;
        m_networkObject = nullptr;
    }
    DeletePool(m_serviceBrowserPool);
    DeletePool(m_servicePool);
    DeletePool(m_socketPool);
    if (m_ownMutex != nullptr) {
        OcfHostInterface::GetInstance()->ReleaseMutex(m_ownMutex);
        m_ownMutex = nullptr;
    }
    // Null marks the instance as not initialised, which is what Initialize tests.
    m_factory = nullptr;
}

IOcp1Socket* Ocp1HostInterface::RetrieveSocket(SocketNetworkProtocolType network,
                                               SocketTransportProtocolType transport)
{
    if (m_socketPool == nullptr) {
        return nullptr;
    }
    IOcp1Socket* socket = m_socketPool->RetrieveObject();
    // The transport type is set only after the network type was accepted, so a socket that refuses
    // keeps both of its old types.
    if (socket != nullptr && socket->SetNetworkProtocolType(network)) {
        socket->SetTransportProtocolType(transport);
    }
    return socket;
}

void Ocp1HostInterface::ReleaseSocket(IOcp1Socket* socket)
{
    if (socket != nullptr && m_socketPool != nullptr) {
        m_socketPool->ReturnObject(socket);
    }
}

// A service taken with keepInList must come back through ReleaseRegistrationService, or Run would
// go on calling it.
IOcp1Service* Ocp1HostInterface::RetrieveRegistrationService(bool keepInList)
{
    if (m_servicePool == nullptr) {
        return nullptr;
    }
    IOcp1Service* service = m_servicePool->RetrieveObject();
    if (service != nullptr && keepInList) {
        OcfMutexGuard guard(m_ownMutex);
        m_runList.push_back(service);
    }
    return service;
}

void Ocp1HostInterface::ReleaseRegistrationService(IOcp1Service* service)
{
    if (service == nullptr || m_servicePool == nullptr) {
        return;
    }
    {
        OcfMutexGuard guard(m_ownMutex);
        // A service retrieved without keepInList is simply not found.
        const auto entry = std::find(m_runList.begin(), m_runList.end(), service);
        if (entry != m_runList.end()) {
            m_runList.erase(entry);
        }
    }
    // Dispose joins the service's thread, which may itself wait for this mutex.
    service->Dispose();
    // Returned last, so that no other caller can retrieve the service before it is off the list
    // and disposed.
    m_servicePool->ReturnObject(service);
}

// Pairs with ReleaseOwnMutex. Whoever holds the mutex keeps Run and changes of the run list
// waiting. Without Initialize both do nothing.
void Ocp1HostInterface::TakeOwnMutex() const
{
    if (m_ownMutex != nullptr) {
        m_ownMutex->Take();
    }
}

void Ocp1HostInterface::ReleaseOwnMutex() const
{
    if (m_ownMutex != nullptr) {
        m_ownMutex->Release();
    }
}

void Ocp1HostInterface::Run()
{
    // Held for the whole pass: the list cannot change under the loop, and a release on another
    // thread waits here before it disposes a service that may be running.
    OcfMutexGuard guard(m_ownMutex);
    for (IOcp1Service* service : m_runList) {
        service->Run();
    }
}

// The argument's type selects the width, so a plain int literal is ambiguous and needs a cast. On
// a little-endian host 0x1234 becomes 0x3412; on a big-endian one it stays.
uint16_t Ocp1HostInterface::ConvertFromHostByteOrderToNetworkOrder(uint16_t value)
{
    return ConvertToNetworkByteOrderShort(value);
}

uint32_t Ocp1HostInterface::ConvertFromHostByteOrderToNetworkOrder(uint32_t value)
{
    return ConvertToNetworkByteOrderLong(value);
}

uint64_t Ocp1HostInterface::ConvertFromHostByteOrderToNetworkOrder(uint64_t value)
{
    return ConvertToNetworkByteOrderLongLong(value);
}

uint16_t Ocp1HostInterface::ConvertFromNetworkOrderToHostByteOrder(uint16_t value)
{
    return ConvertToHostByteOrderShort(value);
}

uint32_t Ocp1HostInterface::ConvertFromNetworkOrderToHostByteOrder(uint32_t value)
{
    return ConvertToHostByteOrderLong(value);
}

uint64_t Ocp1HostInterface::ConvertFromNetworkOrderToHostByteOrder(uint64_t value)
{
    return ConvertToHostByteOrderLongLong(value);
}

// A failure is only logged and the program goes on; SSLAccept then answers kSSLErrorNotStarted.
Ocp1SocketUse::Ocp1SocketUse()
{
    const int32_t result = HostInterfaceSocketLibraryStartup();
    if (result != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Initialisation SSL and Linux socket library failed, errorcode=%d",
                                                  static_cast<int>(result));
    }
}

Ocp1SocketUse::~Ocp1SocketUse()
{
    const int32_t result = HostInterfaceSocketLibraryCleanup();
    if (result != 0) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Cleanup SSL and Linux socket library failed, errorcode=%d",
                                                  static_cast<int>(result));
    }
}

namespace {

// Constructed before main, destroyed at program exit. Its start-up touches
// only constant-initialised state and function-local statics, so the order
// of static initialisation across files does not matter.
Ocp1SocketUse gs_socketUse;

}  // namespace
