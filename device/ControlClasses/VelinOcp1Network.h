#ifndef DEVICE_VELINOCP1NETWORK_H
#define DEVICE_VELINOCP1NETWORK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OcaDeviceManagerProxy.h"
#include "OcaPropertyChangedEventData.h"
#include "Ocp1Network.h"
#include "VelinDeviceType.h"

// The product family's OCP.1 network: the generic network plus remote IP
// logging and device types (class level 4), the advertised name kept in step
// with the device name, the family's rule for DNS-SD domains, the model GUID
// and serial number in the TXT records, the connected-controller count handed
// to the host, and the neighbour discovery agent where the host has one.
//
// Main thread only. The object mutex is released around every call into the
// device manager, the root block and the subscription manager: the device
// manager's events reach the event handler synchronously and may come back.
class VelinOcp1Network : public Ocp1Network
{
public:
    static const OcaClassID CLASS_ID;

    // Property 4.1.
    static constexpr uint16_t kPropertyCurrentDeviceType = 1;
    static constexpr const char* kDefaultDomain = "local";
    static constexpr const char* kFamilyDomain = "tamor.velin";

    // Subscribes to the device manager's property changes; only a new device
    // name acts: it becomes the advertised name.
    class EventHandler : public OcaDeviceManagerProxy::EventHandler
    {
    public:
        EventHandler(uint32_t objectNumber, bool lockable, const OcaString& role, VelinOcp1Network& network);

        void OnDeviceNameChanged(uint16_t session, const OcaBlob& context, uint32_t emitter, const OcaString& name,
                                 OcaPropertyChangeType changeType) override;
        void OnDeviceRoleChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) override
        {
        }
        void OnUserInventoryCodeChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&,
                                        OcaPropertyChangeType) override
        {
        }
        void OnEnabledChanged(uint16_t, const OcaBlob&, uint32_t, bool, OcaPropertyChangeType) override {}
        void OnStateChanged(uint16_t, const OcaBlob&, uint32_t, OcaDeviceState, OcaPropertyChangeType) override {}
        void OnResetCauseChanged(uint16_t, const OcaBlob&, uint32_t, OcaResetCause, OcaPropertyChangeType) override {}
        void OnMessageChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString&, OcaPropertyChangeType) override {}
        void OnManagersChanged(uint16_t, const OcaBlob&, uint32_t, const OcaDeviceManagerProxyManagerDescriptorList&,
                               OcaPropertyChangeType) override
        {
        }

    private:
        VelinOcp1Network& m_network;
    };

    // The neighbour discovery agent as this network drives it: by default the
    // device's VelinNeighborDiscoveryAgent; tests put a stand-in in its place.
    class INeighborDiscoveryAgent
    {
    public:
        virtual ~INeighborDiscoveryAgent() = default;
        virtual OcaRoot& GetObject() = 0;
        virtual bool Initialize() = 0;
        virtual void Shutdown() = 0;
    };
    using NeighborDiscoveryAgentFactory = std::unique_ptr<INeighborDiscoveryAgent> (*)(uint32_t objectNumber,
                                                                                         bool lockable);
    // Null restores the device's own agent.
    static void SetNeighborDiscoveryAgentFactory(NeighborDiscoveryAgentFactory factory);

    // extraTxtRecords gets the model GUID and serial number records appended.
    VelinOcp1Network(uint32_t objectNumber, bool lockable, const SystemInterfaceList& interfaces,
                     std::vector<std::string>& extraTxtRecords, bool registerServices,
                     const OcaList<VelinDeviceType>& deviceTypes, uint16_t insecurePort, uint16_t securePort);
    ~VelinOcp1Network() override;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                      OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;
    uint16_t GetClassVersion() const override;
    OcaStatus Startup() override;
    bool Initialize(uint16_t maxConnections, uint16_t maxCommands, uint16_t maxNotifications,
                    uint32_t bufferSize) override;
    void Teardown() override;
    OcaStatus SetIDAdvertisedValue(const OcaNetworkNodeID& id) override;
    void OnInterfaceStatusChanged(uint32_t interfaceIndex, IPParametersType ipType, const std::string& ipAddress,
                                  uint8_t prefixLength, const std::string& gateway, const std::string& dnsServer,
                                  const std::string& domainName, uint64_t linkSpeed, bool linkUp) override;
    void NumberOfConnectionsChanged(uint16_t count) override;
    OcaStatus RegisterRegistrationServices(bool secure) override;

    // An empty host stops remote logging; the level is set either way.
    OcaStatus ConfigureIpLogging(uint8_t logLevel, const Ocp1NetworkAddress& destination) const;
    OcaStatus GetAvailableDeviceTypes(OcaList<VelinDeviceType>& types) const;
    OcaStatus SetCurrentDeviceType(VelinDeviceType type);
    OcaStatus GetCurrentDeviceType(VelinDeviceType& type) const;

    // The domain itself when it is "local" or lies under the family's
    // domain; otherwise "local".
    static std::string ApplyTamorDNSRules(const std::string& domain);

    // The object numbers of the handler and the agent while they exist, else 0.
    uint32_t GetEventHandlerObjectNumber() const;
    uint32_t GetNeighborDiscoveryAgentObjectNumber() const;

private:
    static void AddTxtRecords(std::vector<std::string>& records);
    bool CreateNeighborDiscoveryAgent();

    std::unique_ptr<EventHandler> m_eventHandler;
    std::unique_ptr<INeighborDiscoveryAgent> m_neighborDiscoveryAgent;
    const bool m_registerServices;
    OcaList<VelinDeviceType> m_supportedDeviceTypes;

    static NeighborDiscoveryAgentFactory m_agentFactory;
};

#endif
