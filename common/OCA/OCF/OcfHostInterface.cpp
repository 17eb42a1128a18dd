/*
 * Builds, hands out and tears down the host services in a fixed order. Initialize takes the logger
 * and the configuration object from the factory, then makes the pools, which reach the same
 * factory through GetFactory. Terminate undoes this and clears the factory pointer last. The
 * retrieve and release calls forward to the pools, and give null or do nothing while there is no
 * pool.
 */
#include "OcfHostInterface.h"

#include "OcfConfigurationHelper.h"
#include "OcfDummyLogger.h"
#include "OcfHostInterfaceOSLinux.h"
#include "OcfHostInterfacePools.h"

namespace {

// The host interface keeps two mutexes of its own; the mutex pool gets room
// for them so that they do not use up the caller's share.
constexpr uint16_t kOwnMutexCount = 2;

template <typename Pool>
Pool* MakePool(OcfHostInterface& host, uint16_t capacity)
{
    Pool* pool = new Pool(host, capacity);
    // Runs after construction, because virtual calls from the ObjectPool base constructor would
    // not reach the CreateObject and CreateMutex overrides.
    pool->Initialize();
    return pool;
}

template <typename Pool>
void DeletePool(Pool*& pool)
{
    if (pool != nullptr) {
        // Must come before the delete for the same reason: in the base destructor the
        // DestroyObject and DestroyMutex overrides are already gone.
        pool->Teardown();
        delete pool;
        pool = nullptr;
    }
}

}  // namespace

OcfHostInterface* OcfHostInterface::s_instance = nullptr;
std::atomic<IOcfLog*> OcfHostInterface::s_logger{nullptr};

OcfHostInterface::OcfHostInterface() = default;

OcfHostInterface::~OcfHostInterface()
{
    // FreeInstance without Terminate still releases what the instance owns.
    Terminate();
}

OcfHostInterface* OcfHostInterface::GetInstance()
{
    if (s_instance == nullptr) {
        s_instance = new OcfHostInterface();
    }
    return s_instance;
}

void OcfHostInterface::FreeInstance()
{
    delete s_instance;
    s_instance = nullptr;
    OcfDummyLogger::FreeInstance();
}

bool OcfHostInterface::Initialize(const OcfHostInterfaceFactory& factory, uint16_t timers,
                                  uint16_t eventSemaphores, uint16_t mutexes, uint16_t threads)
{
    if (m_factory != nullptr) {
        // A second Initialize starts from a clean state instead of leaking the first.
        Terminate();
    }
    // Set before the pools are made, since their create functions return null without a factory.
    m_factory = &factory;
    s_logger.store(factory.CreateLogger());
    m_configuration = factory.CreateConfigurationObject();

    m_timerPool = MakePool<TimerPool>(*this, timers);
    m_timers.reserve(timers);
    m_eventSemaphorePool = MakePool<EventSemaphorePool>(*this, eventSemaphores);
    // A request for 10 gives 12. Zero stays zero because it selects creation on demand, which
    // adding 2 would turn into a capacity of 2.
    const uint16_t mutexCapacity = mutexes == 0 ? 0 : static_cast<uint16_t>(mutexes + kOwnMutexCount);
    m_mutexPool = MakePool<MutexPool>(*this, mutexCapacity);
    for (IOcfMutex*& own : m_ownMutexes) {
        own = m_mutexPool->RetrieveObject();
    }
    m_threadPool = MakePool<ThreadPool>(*this, threads);

    if (m_configuration == nullptr) {
        return false;
    }
    if (!m_configuration->Initialize()) {
        return false;
    }
    return OcfConfigurationHelper::Initialize();
}

void OcfHostInterface::Terminate()
{
    OcfConfigurationHelper::Shutdown();
    if (m_configuration != nullptr) {
        m_configuration->Terminate();
        delete m_configuration;
        m_configuration = nullptr;
    }
    TeardownPools();
    // The exchange empties the slot before the delete runs, so a GetLogger call from then on gets
    // the console logger.
    delete s_logger.exchange(nullptr);
    m_factory = nullptr;
}

void OcfHostInterface::TeardownPools()
{
    // The pools go in the reverse of their order in Initialize, and the own mutexes return to
    // their pool before it is deleted.
    DeletePool(m_threadPool);
    if (m_mutexPool != nullptr) {
        for (IOcfMutex*& own : m_ownMutexes) {
            m_mutexPool->ReturnObject(own);
            own = nullptr;
        }
    }
    DeletePool(m_mutexPool);
    DeletePool(m_eventSemaphorePool);
    DeletePool(m_timerPool);
    m_timers.clear();
}

IOcfLog* OcfHostInterface::GetLogger()
{
    // Loaded once, so that the null test and the returned value concern the same pointer.
    IOcfLog* logger = s_logger.load();
    return logger != nullptr ? logger : OcfDummyLogger::GetInstance();
}

IOcfMutex* OcfHostInterface::RetrieveMutex()
{
    return m_mutexPool != nullptr ? m_mutexPool->RetrieveObject() : nullptr;
}

void OcfHostInterface::ReleaseMutex(IOcfMutex* mutex)
{
    if (m_mutexPool != nullptr) {
        m_mutexPool->ReturnObject(mutex);
    }
}

IOcfThread* OcfHostInterface::RetrieveThread()
{
    return m_threadPool != nullptr ? m_threadPool->RetrieveObject() : nullptr;
}

void OcfHostInterface::Run()
{
    OcfMutexGuard guard(m_ownMutexes[0]);
    for (IOcfTimer* timer : m_timers) {
        timer->Run();
    }
}

int OcfHostInterface::SoftReset()
{
    return HostInterfaceSoftReset();
}
