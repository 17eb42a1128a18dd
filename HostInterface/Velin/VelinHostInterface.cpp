/*
 * Builds, hands out and tears down the host objects behind one singleton. Initialize stores the
 * factory, makes the two pools, then starts the network, ruvi and bridge objects and the helpers;
 * the getters make their object through the same factory on first request. Run drives the ruvi and
 * bridge objects, and Terminate releases everything and clears the factory, after which Initialize
 * is accepted again. The static key functions need no instance and read the key file afresh on
 * each call.
 */
#include "VelinHostInterface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "IOcfLog.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceEvents.h"
#include "VelinHostInterfaceHelpers.h"

namespace {

constexpr const char* kSourcePath = "./HostInterface/Velin/VelinHostInterface";

// Only where the key is provisioned: the key itself is never kept here.
struct FactoryDefaultPsk
{
    std::mutex mutex;
    std::string path = VelinHostInterface::kDefaultFactoryPskFile;
};

FactoryDefaultPsk& DefaultPsk()
{
    static FactoryDefaultPsk psk;
    return psk;
}

// format must take the path as %s and then one int. __LINE__ is expanded here, so every key file
// message carries this same line number.
void LogPskError(const char* format, const std::string& path, int error)
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                              format, path.c_str(), error);
}

// Exactly the key's length, from a regular file that only its owner may read.
bool ReadPskFile(const std::string& path, uint8_t* key, size_t length)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LogPskError("Cannot open the factory default key file %s, errno=%d", path, errno);
        return false;
    }
    struct stat status{};
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // Any group or other bit refuses the file: 0600 & 077 is 0 and passes, 0640 leaves 040 and
    // fails.
    if (ok && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        LogPskError("The factory default key file %s is open to other users (mode %o)", path,
                    static_cast<int>(status.st_mode & 07777));
        ok = false;
    } else if (ok && status.st_size != static_cast<off_t>(length)) {
        // A size that differs in either direction is refused: with a length of 512, a key saved
        // with a trailing newline has 513 bytes and ends up here.
        LogPskError("The factory default key file %s does not hold a key of the expected length (%d bytes)", path,
                    static_cast<int>(status.st_size));
        ok = false;
    }
    size_t done = 0;
    while (ok && done < length) {
        // read may return fewer bytes than asked: after 200 of 512, the next call asks for 312 at
        // key + 200. A return of 0 means the file ended early and is logged with errno 0.
        const ssize_t got = read(fd, key + done, length - done);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            LogPskError("Cannot read the factory default key file %s, errno=%d", path, got < 0 ? errno : 0);
            ok = false;
        }
    }
    close(fd);
    return ok;
}

}  // namespace

VelinHostInterface* VelinHostInterface::m_pVelinSingleton = nullptr;
bool VelinHostInterface::m_bLeaveZervaEnabledWhenSecure = false;

VelinHostInterface* VelinHostInterface::GetInstance()
{
    if (m_pVelinSingleton == nullptr) {
        m_pVelinSingleton = new VelinHostInterface();
    }
    return m_pVelinSingleton;
}

void VelinHostInterface::FreeInstance()
{
    delete m_pVelinSingleton;
    m_pVelinSingleton = nullptr;
}

VelinHostInterface::~VelinHostInterface()
{
    // Objects are released in Terminate; one left here would still own a thread.
    Terminate();
}

bool VelinHostInterface::Initialize(const VelinHostInterfaceFactory& factory, uint32_t interfaceIndex,
                                    uint16_t serviceBrowsers)
{
    return Initialize(factory, interfaceIndex, serviceBrowsers, 0, false);
}

bool VelinHostInterface::Initialize(const VelinHostInterfaceFactory& factory, uint32_t interfaceIndex,
                                    uint16_t serviceBrowsers, uint16_t zervaNodes, bool leaveZervaEnabledWhenSecure)
{
    if (m_factory != nullptr) {
        // Already running: Terminate comes first.
        return false;
    }
    // Set before the pools and getters are used, because they make nothing without it. Only the
    // address is kept, so the factory must live until Terminate. When a later step fails it stays
    // set, and Terminate is needed before another try.
    m_factory = &factory;
    m_interfaceIndex = interfaceIndex;
    m_bLeaveZervaEnabledWhenSecure = leaveZervaEnabledWhenSecure;

    m_zervaNodePool = std::make_unique<ZervaNodePool>(*this, zervaNodes);
    m_zervaNodePool->Initialize();
    m_serviceBrowserPool = std::make_unique<ServiceBrowserPool>(*this, serviceBrowsers);
    m_serviceBrowserPool->Initialize();

    IVelinOcp1Network* network = GetOcp1NetworkObject();
    bool result = network == nullptr || network->Initialize();
    // VelinRuviHelper starts only once ruvi->Initialize has succeeded; the bridge and its helper
    // below keep the same order.
    if (IVelinRuvi* ruvi = GetRuviObject()) {
        result = ruvi->Initialize();
        if (result) {
            result = VelinRuviHelper::Initialize();
        }
    }
    if (IVelinBridge* bridge = GetBridgeObject()) {
        if (!bridge->Initialize() || !VelinBridgeHelper::Initialize()) {
            return false;
        }
    } else if (!result) {
        return false;
    }
    VelinZervaNodeHelper::Initialize();
    return VelinNeighborDiscoveryHelper::Initialize();
}

template <typename Pool>
void VelinHostInterface::TeardownPool(std::unique_ptr<Pool>& pool)
{
    if (pool != nullptr) {
        // Teardown runs while the pool is still a complete object: DestroyObject and DestroyMutex
        // are overridden in the derived pools, and a base class destructor could no longer reach
        // them.
        pool->Teardown();
        pool.reset();
    }
}

void VelinHostInterface::Terminate()
{
    // The helpers stop in the reverse of their start order, before the objects are deleted. This
    // also runs after a failed Initialize and again from the destructor, so each Shutdown must
    // accept a call without a matching start.
    VelinNeighborDiscoveryHelper::Shutdown();
    VelinZervaNodeHelper::Shutdown();
    VelinBridgeHelper::Shutdown();
    VelinRuviHelper::Shutdown();

    TeardownPool(m_zervaNodePool);
    TeardownPool(m_serviceBrowserPool);

    m_ruvi.reset();
    m_bridge.reset();
    m_diagnostics.reset();
    if (m_ocp1Network != nullptr) {
        m_ocp1Network->Terminate();
        m_ocp1Network.reset();
    }
    m_rstp.reset();
    // Its user terminates it; deleting it still stops a thread left running.
    m_neighborDiscovery.reset();
    m_factory = nullptr;
}

void VelinHostInterface::Run()
{
    // Tests the members instead of calling the getters, so a pass does not create objects.
    if (m_ruvi != nullptr) {
        m_ruvi->Run();
    }
    if (m_bridge != nullptr) {
        m_bridge->Run();
    }
}

IVelinRuvi* VelinHostInterface::GetRuviObject()
{
    // A null product leaves the slot empty, and the next call asks the factory again. The caller
    // borrows the pointer, which is valid until Terminate. The other three getters work alike.
    if (m_ruvi == nullptr && m_factory != nullptr) {
        m_ruvi.reset(m_factory->CreateRuviObject(m_interfaceIndex));
    }
    return m_ruvi.get();
}

IVelinBridge* VelinHostInterface::GetBridgeObject()
{
    if (m_bridge == nullptr && m_factory != nullptr) {
        m_bridge.reset(m_factory->CreateBridgeObject(m_interfaceIndex));
    }
    return m_bridge.get();
}

IVelinOcp1Network* VelinHostInterface::GetOcp1NetworkObject()
{
    if (m_ocp1Network == nullptr && m_factory != nullptr) {
        m_ocp1Network.reset(m_factory->CreateOcp1NetworkObject());
    }
    return m_ocp1Network.get();
}

IVelinNeighborDiscovery* VelinHostInterface::GetNeighborDiscoveryObject()
{
    if (m_neighborDiscovery == nullptr && m_factory != nullptr) {
        m_neighborDiscovery.reset(m_factory->CreateNeighborDiscoveryObject());
    }
    return m_neighborDiscovery.get();
}

IOcp1ServiceBrowser* VelinHostInterface::RetrieveServiceBrowser()
{
    return m_serviceBrowserPool != nullptr ? m_serviceBrowserPool->RetrieveObject() : nullptr;
}

void VelinHostInterface::ReleaseServiceBrowser(IOcp1ServiceBrowser* browser)
{
    if (m_serviceBrowserPool != nullptr) {
        m_serviceBrowserPool->ReturnObject(browser);
    } else {
        delete browser;
    }
}

IVelinZervaNode* VelinHostInterface::RetrieveZervaNode()
{
    return m_zervaNodePool != nullptr ? m_zervaNodePool->RetrieveObject() : nullptr;
}

void VelinHostInterface::ReleaseZervaNode(IVelinZervaNode* node)
{
    if (m_zervaNodePool != nullptr) {
        m_zervaNodePool->ReturnObject(node);
    } else {
        delete node;
    }
}

bool VelinHostInterface::ReadFactoryDefaultPsk(uint8_t* key)
{
    if (key == nullptr) {
        return false;
    }
    std::string path;
    {
        FactoryDefaultPsk& psk = DefaultPsk();
        std::lock_guard<std::mutex> lock(psk.mutex);
        // Copied so that the lock is released before the slower file read and its logging.
        path = psk.path;
    }
    if (!ReadPskFile(path, key, kFactoryDefaultPskLength)) {
        // A failed read may already have filled part of the buffer, so its whole length is wiped;
        // explicit_bzero is not optimized away.
        explicit_bzero(key, kFactoryDefaultPskLength);
        return false;
    }
    return true;
}

void VelinHostInterface::SetFactoryDefaultPskFile(const std::string& path)
{
    FactoryDefaultPsk& psk = DefaultPsk();
    std::lock_guard<std::mutex> lock(psk.mutex);
    psk.path = path;
}

void VelinHostInterface::SetNumberOfConnectedControllers(uint16_t count)
{
    StoreNumberOfConnectedControllers(count);
}

IVelinZervaNode* VelinHostInterface::ZervaNodePool::CreateObject()
{
    return m_owner.m_factory != nullptr ? m_owner.m_factory->CreateZervaNode() : nullptr;
}

IOcfMutex* VelinHostInterface::ZervaNodePool::CreateMutex()
{
    // The mutexes of both pools come from OcfHostInterface and go back to it, so it must outlive
    // the pools.
    return OcfHostInterface::GetInstance()->RetrieveMutex();
}

void VelinHostInterface::ZervaNodePool::DestroyMutex(IOcfMutex* mutex)
{
    OcfHostInterface::GetInstance()->ReleaseMutex(mutex);
}

IOcp1ServiceBrowser* VelinHostInterface::ServiceBrowserPool::CreateObject()
{
    return m_owner.m_factory != nullptr ? m_owner.m_factory->CreateServiceBrowser() : nullptr;
}

IOcfMutex* VelinHostInterface::ServiceBrowserPool::CreateMutex()
{
    return OcfHostInterface::GetInstance()->RetrieveMutex();
}

void VelinHostInterface::ServiceBrowserPool::DestroyMutex(IOcfMutex* mutex)
{
    OcfHostInterface::GetInstance()->ReleaseMutex(mutex);
}
