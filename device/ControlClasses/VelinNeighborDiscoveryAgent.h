#ifndef DEVICE_VELINNEIGHBORDISCOVERYAGENT_H
#define DEVICE_VELINNEIGHBORDISCOVERYAGENT_H

#include <cstdint>
#include <string>

#include "IVelinNeighborDiscovery.h"
#include "OcaAgent.h"
#include "OcaList.h"
#include "VelinHostInterfaceHelpers.h"
#include "VelinNeighborDiscoveryDataTypes.h"

// The OCA face of LLDP: eight getters that ask the host's neighbour discovery
// object at the moment of the call, and PropertyChanged events with freshly
// fetched values when the host reports a change of ports or neighbours.
//
// Texts from the network are repaired as UTF-8 and cut to kMaxNeighborTextBytes
// before they reach a result or an event.
//
// Main thread only. The object mutex guards the host object and the
// initialised flag; it is never held while an event is raised.
class VelinNeighborDiscoveryAgent : public OcaAgent
{
public:
    static const OcaClassID CLASS_ID;
    // LLDP carries at most 255 octets per text; lldpd renders a binary
    // identifier as colon-separated hex, three characters per octet.
    static constexpr size_t kMaxNeighborTextBytes = 3 * 255;

    // Properties, all of level 3; the agent stores none of them.
    static constexpr uint16_t kPropertyLocalPorts = 1;
    static constexpr uint16_t kPropertyNeighbors = 2;
    static constexpr uint16_t kPropertyOverflow = 3;

    VelinNeighborDiscoveryAgent(uint32_t objectNumber, bool lockable);
    ~VelinNeighborDiscoveryAgent() override;

    // Takes the host's neighbour discovery object and registers for its
    // changes. False when already initialised, when the host has no such
    // object, or when another handler holds the registration.
    bool Initialize();
    // Lets go of the host object and its changes; every method answers
    // InvalidRequest from then on. Always true.
    bool Shutdown();

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;
    uint16_t GetClassVersion() const override;

    // The getters: InvalidRequest before Initialize, ProcessingFailed when the
    // host fails (nothing partial is handed out), OK otherwise.
    OcaStatus GetEnabledProtocols(VelinNeighborDiscoveryProtocolType& protocols);
    OcaStatus GetChassisID(VelinNeighborDiscoveryChassisId& chassisId);
    OcaStatus GetSystemName(OcaString& name);
    OcaStatus GetSystemDescription(OcaString& description);
    // The list getters empty the list first, whatever they answer.
    OcaStatus GetLocalPorts(OcaList<VelinNeighborDiscoveryLocalPort>& ports);
    OcaStatus GetRemotePortsForLocalPort(const VelinNeighborDiscoveryPortId& localPortId,
                                         OcaList<VelinNeighborDiscoveryRemotePort>& ports);
    OcaStatus GetStatistics(VelinNeighborDiscoveryProtocolStatistics& statistics);
    OcaStatus GetIsOverflow(bool& overflow);

    // Raise the property events; called by the notification handler.
    void OnNeighborOverflow(bool overflow);
    void OnNeighborChanged(const VelinNeighborDiscoveryLocalPort& localPort, OcaPropertyChangeType changeType);
    void OnLocalPortChanged(const VelinNeighborDiscoveryLocalPort& localPort, bool added);

    // Host values in their OCA form.
    static VelinNeighborDiscoveryChassisIdSubType ConvertChassisIdSubType(int32_t subType);
    static VelinNeighborDiscoveryPortIdSubType ConvertPortIdSubType(int32_t subType);
    static VelinNeighborDiscoveryProtocolType ConvertProtocol(int32_t protocol);
    static OcaPropertyChangeType ConvertChangeType(NeighborDiscoveryChangeType change);
    static VelinNeighborDiscoveryLocalPort ConvertLocalPort(const LocalPort& port);
    // Repaired and bounded.
    static OcaString NeighborText(const std::string& text);

    // The handler Initialize registers for the host's changes.
    VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler& GetNotificationHandler()
    {
        return m_notificationHandler;
    }

private:
    class VelinNeighborDiscoveryNotificationEventHandler
        : public VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler
    {
    public:
        void Link(VelinNeighborDiscoveryAgent* agent) { m_agent = agent; }
        void OnNeighborOverflow(bool overflow) override;
        void OnNeighborChanged(const LocalPort& port, NeighborDiscoveryChangeType change) override;
        void OnLocalPortChanged(const LocalPort& port, bool added) override;

    private:
        VelinNeighborDiscoveryAgent* m_agent = nullptr;
    };

    // Under the object mutex: the host object, null while not initialised.
    IVelinNeighborDiscovery* HostLocked() const;
    void RaiseNeighbors(const VelinNeighborDiscoveryLocalPort& localPort,
                        const OcaList<VelinNeighborDiscoveryRemotePort>& remotePorts,
                        OcaPropertyChangeType changeType);
    void RaiseNeighborsFromHost(const VelinNeighborDiscoveryLocalPort& localPort, OcaPropertyChangeType changeType);

    VelinNeighborDiscoveryNotificationEventHandler m_notificationHandler;
    IVelinNeighborDiscovery* m_host = nullptr;
    bool m_initialized = false;
};

#endif
