#ifndef OCA_VELINHOSTINTERFACE_H
#define OCA_VELINHOSTINTERFACE_H

#include <cstdint>
#include <memory>
#include <string>

#include "ObjectPool.h"
#include "VelinHostInterfaceFactory.h"

// The product family's host objects of the device daemon: the routing bridge,
// the OCP.1 network object with the remote log sink, neighbour discovery, the
// Zerva-node and service-browser pools, the factory default pre-shared key
// and the count of connected controllers. Main thread only.
class VelinHostInterface
{
public:
    // Where the factory default pre-shared key is provisioned: exactly
    // kFactoryDefaultPskLength bytes, readable by its owner only.
    static constexpr const char* kDefaultFactoryPskFile = "/etc/ruvi/factory-default-psk";
    static constexpr uint16_t kFactoryDefaultPskLength = 512;

    static VelinHostInterface* GetInstance();
    // Run Terminate first.
    static void FreeInstance();

    bool Initialize(const VelinHostInterfaceFactory& factory, uint32_t interfaceIndex, uint16_t serviceBrowsers,
                    uint16_t zervaNodes, bool leaveZervaEnabledWhenSecure);
    bool Initialize(const VelinHostInterfaceFactory& factory, uint32_t interfaceIndex, uint16_t serviceBrowsers);
    void Terminate();
    // Once per main-loop pass.
    void Run();

    IVelinRuvi* GetRuviObject();
    IVelinBridge* GetBridgeObject();
    IVelinOcp1Network* GetOcp1NetworkObject();
    IVelinNeighborDiscovery* GetNeighborDiscoveryObject();

    IOcp1ServiceBrowser* RetrieveServiceBrowser();
    void ReleaseServiceBrowser(IOcp1ServiceBrowser* browser);
    IVelinZervaNode* RetrieveZervaNode();
    void ReleaseZervaNode(IVelinZervaNode* node);

    // Reads the provisioned key into the caller's kFactoryDefaultPskLength
    // bytes, which the caller keeps out of core dumps and wipes once the key
    // is stored: no copy of it stays in this process. False (with an error
    // line, key zeroed) when the file is missing, has another length or is
    // open to other users.
    static bool ReadFactoryDefaultPsk(uint8_t* key);
    static uint16_t GetFactoryDefaultPskLength() { return kFactoryDefaultPskLength; }
    // The provisioning file.
    static void SetFactoryDefaultPskFile(const std::string& path);

    static void SetNumberOfConnectedControllers(uint16_t count);

    class ZervaNodePool;
    class ServiceBrowserPool;

    static bool m_bLeaveZervaEnabledWhenSecure;

private:
    VelinHostInterface() = default;
    ~VelinHostInterface();
    VelinHostInterface(const VelinHostInterface&) = delete;
    VelinHostInterface& operator=(const VelinHostInterface&) = delete;

    template <typename Pool>
    static void TeardownPool(std::unique_ptr<Pool>& pool);

    const VelinHostInterfaceFactory* m_factory = nullptr;
    uint32_t m_interfaceIndex = 0;
    std::unique_ptr<ZervaNodePool> m_zervaNodePool;
    std::unique_ptr<ServiceBrowserPool> m_serviceBrowserPool;
    std::unique_ptr<IVelinDiagnostics> m_diagnostics;
    std::unique_ptr<IVelinRstp> m_rstp;
    std::unique_ptr<IVelinRuvi> m_ruvi;
    std::unique_ptr<IVelinBridge> m_bridge;
    std::unique_ptr<IVelinOcp1Network> m_ocp1Network;
    std::unique_ptr<IVelinNeighborDiscovery> m_neighborDiscovery;

    static VelinHostInterface* m_pVelinSingleton;
};

class VelinHostInterface::ZervaNodePool : public ObjectPool<IVelinZervaNode>
{
public:
    ZervaNodePool(VelinHostInterface& owner, uint16_t capacity) : ObjectPool(capacity), m_owner(owner) {}

protected:
    IVelinZervaNode* CreateObject() override;
    void DestroyObject(IVelinZervaNode* object) override { delete object; }
    IOcfMutex* CreateMutex() override;
    void DestroyMutex(IOcfMutex* mutex) override;

private:
    VelinHostInterface& m_owner;
};

class VelinHostInterface::ServiceBrowserPool : public ObjectPool<IOcp1ServiceBrowser>
{
public:
    ServiceBrowserPool(VelinHostInterface& owner, uint16_t capacity) : ObjectPool(capacity), m_owner(owner) {}

protected:
    IOcp1ServiceBrowser* CreateObject() override;
    void DestroyObject(IOcp1ServiceBrowser* object) override { delete object; }
    IOcfMutex* CreateMutex() override;
    void DestroyMutex(IOcfMutex* mutex) override;

private:
    VelinHostInterface& m_owner;
};

#endif
