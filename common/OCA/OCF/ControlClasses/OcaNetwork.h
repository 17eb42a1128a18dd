#ifndef OCA_OCANETWORK_H
#define OCA_OCANETWORK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOcaReader.h"
#include "IOcaWriter.h"
#include "OcaAgent.h"
#include "OcaBlobFixedLen.h"
#include "OcaDescriptors.h"
#include "OcaList.h"
#include "OcaMessageParameters.h"
#include "OcaMessages.h"

class OcfSelectableSet;

// A received message as a network hands it to the command handler: the
// session it came from and the message object, which goes back to the
// network after handling. Session 0 or no message: nothing is waiting.
struct OcaMessageSessionID
{
    uint16_t sessionID = 0;
    OcaMessageGeneral* message = nullptr;
};

// Parameters of Connect; no network of this device makes outgoing connections.
class OcaConnectParameters
{
};

// The network agent every AES70 network has (link type, advertised node ID,
// protocols, status, statistics, system interfaces, media ports, start-up
// and shut-down), and at the same time the transport-neutral face through
// which the command handler drives a network: selectables, sessions that
// come and go, received messages one at a time, responses and notifications.
// Everything that touches the transport is pure; the base keeps only what
// needs none, plus the parameter buffers of its messages.
class OcaNetwork : public OcaAgent
{
public:
    static const OcaClassID CLASS_ID;

    // Every read fails.
    class OcaDummyReader : public IOcaReader
    {
    public:
        bool Read(uint32_t&, const uint8_t**, bool&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, int8_t&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, int16_t&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, int32_t&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, int64_t&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, uint8_t&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, uint16_t&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, uint32_t&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, uint64_t&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, float&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, double&) const override { return false; }
        bool Read(uint32_t&, const uint8_t**, uint32_t, uint8_t*) const override { return false; }
    };

    // Writes nothing; every size is 0.
    class OcaDummyWriter : public IOcaWriter
    {
    public:
        void Write(bool, uint8_t**) const override {}
        void Write(int8_t, uint8_t**) const override {}
        void Write(int16_t, uint8_t**) const override {}
        void Write(int32_t, uint8_t**) const override {}
        void Write(int64_t, uint8_t**) const override {}
        void Write(uint8_t, uint8_t**) const override {}
        void Write(uint16_t, uint8_t**) const override {}
        void Write(uint32_t, uint8_t**) const override {}
        void Write(uint64_t, uint8_t**) const override {}
        void Write(float, uint8_t**) const override {}
        void Write(double, uint8_t**) const override {}
        void Write(const uint8_t*, uint32_t, uint8_t**) const override {}
        uint32_t GetSize(bool) const override { return 0; }
        uint32_t GetSize(int8_t) const override { return 0; }
        uint32_t GetSize(int16_t) const override { return 0; }
        uint32_t GetSize(int32_t) const override { return 0; }
        uint32_t GetSize(int64_t) const override { return 0; }
        uint32_t GetSize(uint8_t) const override { return 0; }
        uint32_t GetSize(uint16_t) const override { return 0; }
        uint32_t GetSize(uint32_t) const override { return 0; }
        uint32_t GetSize(uint64_t) const override { return 0; }
        uint32_t GetSize(float) const override { return 0; }
        uint32_t GetSize(double) const override { return 0; }
        uint32_t GetSize(const uint8_t*, uint32_t) const override { return 0; }
    };

    using SystemInterfaces = OcaList<OcaNetworkSystemInterfaceID>;

    OcaNetwork(uint32_t objectNumber, bool lockable, const OcaString& role, OcaNetworkLinkType linkType,
               const OcaNetworkNodeID& idAdvertised, OcaNetworkControlProtocol controlProtocol,
               OcaNetworkMediaProtocol mediaProtocol, const SystemInterfaces& systemInterfaces);
    // Deletes a parameter pool that Teardown has not already deleted.
    ~OcaNetwork() override;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                      OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;

    virtual OcaStatus GetStatus(OcaNetworkStatus& status) const = 0;
    virtual OcaStatus GetStatistics(OcaNetworkStatistics& statistics) const = 0;
    virtual OcaStatus ResetStatistics() = 0;
    virtual OcaStatus GetMediaPorts(OcaList<uint32_t>& mediaPorts) const;
    virtual OcaStatus Startup() = 0;
    virtual OcaStatus Shutdown() = 0;
    // Whether a Shutdown asked for by the session may be carried out; a
    // network that carries the controllers' own sessions refuses them.
    virtual bool MayShutdownFrom(uint16_t session) const;
    // Registers with the network manager (its answer is the result) and builds
    // the parameter pool; counts of 0 mean objects made on demand.
    virtual bool Initialize(uint16_t maxConnections, uint16_t maxCommands, uint16_t maxNotifications,
                            uint32_t bufferSize);
    virtual void Teardown();
    // Adds every socket the network wants to wait on.
    virtual void AddSelectables(OcfSelectableSet& read, OcfSelectableSet& write, OcfSelectableSet& except) = 0;
    // After the select: accept, read and parse.
    virtual void HandleSelectables(const OcfSelectableSet& read, const OcfSelectableSet& write,
                                   const OcfSelectableSet& except) = 0;
    virtual OcaStatus SendOcaMessage(uint16_t session, const OcaMessageGeneral& message) = 0;
    virtual OcaStatus SendOcaMessages(uint16_t session, OcaHeader::OcaMessageType type,
                                      const std::vector<const OcaMessageGeneral*>& messages) = 0;
    // True when a received message can be taken without new bytes arriving.
    virtual bool HasPendingMessage() const = 0;
    virtual void GetFirstPendingMessage(OcaMessageSessionID& message, bool& more) = 0;
    // Each hands over the sessions collected since the last call and forgets them.
    virtual void GetNewConnections(std::vector<uint16_t>& sessions) = 0;
    virtual void GetConnectionsLost(std::vector<uint16_t>& sessions) = 0;
    virtual void GetSessionsWithKeepAliveReceived(std::vector<uint16_t>& sessions) = 0;
    virtual OcaStatus Connect(uint16_t session, const OcaConnectParameters& parameters, uint16_t& newSession) = 0;
    virtual bool Disconnect(uint16_t session) = 0;
    virtual uint16_t GetNumberOfPendingConnections() const = 0;
    virtual const IOcaWriter& GetWriter() const;
    virtual const IOcaReader& GetReader() const;
    virtual OcaStatus SendNotifications(OcaNotificationDeliveryMode mode, uint16_t session,
                                        const OcaNetworkAddress& address,
                                        const std::vector<const OcaMessageNotification*>& notifications) = 0;
    virtual OcaStatus AddNetworkMediaPort(uint32_t objectNumber);
    virtual OcaStatus DeleteNetworkMediaPort(uint32_t objectNumber);
    // A message object of the type from the network's pools, or none.
    virtual OcaMessageGeneral* RetrieveMessage(OcaHeader::OcaMessageType type) = 0;
    virtual void ReturnMessage(OcaMessageGeneral* message) = 0;
    virtual bool EnableControlSecurity() = 0;
    virtual bool DisableControlSecurity() = 0;
    virtual OcaStatus SetResetKey(const OcaBlobFixedLen<16>& key, const OcaNetworkAddress& address);
    virtual bool HasReceivedDeviceResetRequest() const;
    // The numeric host a session's controller connects from, so that fast
    // notifications go only back to that controller; false when the network
    // cannot tell (then a fast subscription naming a host is refused).
    virtual bool GetSessionPeerHost(uint16_t session, std::string& host) const;
    // Value hooks of the setters: called with the object mutex held.
    virtual OcaStatus GetIDAdvertisedValue(OcaNetworkNodeID& id) const;
    virtual OcaStatus SetIDAdvertisedValue(const OcaNetworkNodeID& id) = 0;
    virtual OcaStatus GetSystemInterfacesValue(SystemInterfaces& interfaces) const;
    virtual OcaStatus SetSystemInterfacesValue(const SystemInterfaces& interfaces) = 0;

    OcaStatus GetLinkType(OcaNetworkLinkType& linkType) const;
    OcaStatus GetControlProtocol(OcaNetworkControlProtocol& protocol) const;
    OcaStatus GetMediaProtocol(OcaNetworkMediaProtocol& protocol) const;
    OcaStatus GetIDAdvertised(OcaNetworkNodeID& id) const;
    OcaStatus SetIDAdvertised(const OcaNetworkNodeID& id);
    OcaStatus GetSystemInterfaces(SystemInterfaces& interfaces) const;
    OcaStatus SetSystemInterfaces(const SystemInterfaces& interfaces);
    // Raise 3.8 or 3.6 with the given value; store nothing. Called by the
    // transport without the mutex held.
    void StatisticsChanged(const OcaNetworkStatistics& statistics);
    void SystemInterfaceIDsChanged(const SystemInterfaces& interfaces);

    // None before Initialize and after Teardown.
    OcaMessageParameters::Pool* InternalGetMessageParameterPool() const { return m_parameterPool.get(); }
    // The size a transport gives its header pool; 0 for on-demand pools.
    uint16_t GetMessageBufferTotal() const { return m_messageBufferTotal; }

private:
    void DestroyParameterPool();
    OcaStatus ExecuteLevel3(const IOcaReader& reader, const IOcaWriter& writer, const OcaMethodID& methodID,
                            const OcaMessageParameters& parameters, OcaMessageResponse* response);

    const OcaNetworkLinkType m_linkType;
    OcaNetworkNodeID m_idAdvertised;
    const OcaNetworkControlProtocol m_controlProtocol;
    const OcaNetworkMediaProtocol m_mediaProtocol;
    SystemInterfaces m_systemInterfaces;
    OcaList<uint32_t> m_mediaPorts;
    std::unique_ptr<OcaMessageParameters::Pool> m_parameterPool;
    uint16_t m_messageBufferTotal = 0;
    OcaDummyReader m_dummyReader;
    OcaDummyWriter m_dummyWriter;
};

#endif
