#ifndef DEVICE_VELINRUVIAGENT_H
#define DEVICE_VELINRUVIAGENT_H

#include <cstdint>
#include <functional>
#include <string>

#include "IVelinRuvi.h"
#include "OcaAgent.h"
#include "OcaList.h"
#include "VelinRuviDataTypes.h"
#include "VelinRuviEventData.h"
#include "VelinHostInterfaceHelpers.h"

// The OCA face of the routing configuration: one agent (object 5000) whose
// methods read and change the routing daemon's settings through the routing
// bridge, whose six events carry the bridge's notifications, and which owns
// the device's two PTP media clocks.
//
// Values from a controller are checked as the routing model's own validity
// rules check them before anything reaches the bridge; a refused value
// answers ParameterError and changes nothing. The model getters answer
// DeviceError while the bridge has no link to the routing daemon.
//
// Main thread only. The object mutex guards the delegates, the clock pointers
// and the initialised flag; it is never held while a delegate, the root block
// or a clock is called.
class VelinRuviAgent : public OcaAgent
{
public:
    class VelinRuviUnicastMediaClock;
    class VelinRuviMulticastMediaClock;

    static constexpr uint32_t OBJECT_NUMBER = 5000;
    static const OcaClassID CLASS_ID;
    static constexpr uint16_t RUVI_DEVICE_INSECURE_LISTEN_PORT = 65001;
    static constexpr uint16_t RUVI_DEVICE_SECURE_LISTEN_PORT = 65002;
    static constexpr const char* DOMAIN_POSTFIX = "tamor.velin";
    static constexpr const char* RUVI_E_REGISTRATION_DOMAIN = "parent.tamor.velin";
    static constexpr const char* VELIN_CLOCK_SERVICE_TYPE = "_velinclock._udp";
    static constexpr const char* VELIN_DOMAIN_SERVICE_TYPE = "_velindomain._udp";

    // Where Initialize finds the routing bridge: by default the Velin host
    // interface's routing object; tests put their own in (null restores the default).
    using RuviObjectSource = std::function<IVelinRuvi*()>;
    static void SetRuviObjectSource(RuviObjectSource source);

    static VelinRuviAgent* GetInstance();
    static void FreeInstance();

    // Takes the routing bridge, registers for its notifications and creates
    // the two clocks in the root block. False when already initialised, when
    // there is no bridge, when another notification handler is registered,
    // or when a clock cannot join the root block.
    bool Initialize();
    // Lets go of the bridge and its notifications; the clocks stay.
    bool Shutdown();

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    bool AddEventSubscription(const OcaEventID& eventID, IEventDelegate& delegate) override;
    void RemoveEventSubscription(const OcaEventID& eventID) override;
    const OcaClassID& GetClassID() const override;

    // The sixteen methods: DeviceError without a bridge or when the bridge
    // fails (outputs untouched), ParameterError for a refused value.
    OcaStatus GetGeneralConfiguration(VelinRuviDeviceType& type, OcaString& hostName, OcaString& ipAddress,
                                      OcaString& subnetMask, OcaString& gateway, OcaString& primaryDns,
                                      OcaString& secondaryDns, OcaString& domainName);
    OcaStatus ConfigureGeneral(VelinRuviDeviceType type, const OcaString& hostName, const OcaString& ipAddress,
                               const OcaString& subnetMask, const OcaString& gateway, const OcaString& primaryDns,
                               const OcaString& secondaryDns, const OcaString& domainName);
    OcaStatus GetDhcpConfiguration(bool& enabled, OcaString& rangeStart, OcaString& rangeEnd);
    OcaStatus ConfigureDhcp(bool enabled, const OcaString& peer, const OcaString& subnet, const OcaString& netmask,
                            const OcaString& dnsServer, const OcaString& gateway, const OcaString& rangeStart,
                            const OcaString& rangeEnd);
    OcaStatus GetIgmpConfiguration(bool& enabled, uint16_t& version, uint16_t& rate);
    OcaStatus ConfigureIgmp(bool enabled, uint16_t version, uint16_t rate);
    OcaStatus GetUnicastDevices(OcaList<OcaString>& devices, OcaList<VelinRedundantUnicastDevice>& redundantDevices);
    OcaStatus GetDnsConfiguration(OcaString& subnet, OcaString& netmask, OcaString& parentAddress);
    OcaStatus ConfigureDns(bool redundant, const OcaString& domainName, const OcaString& subnet,
                           const OcaString& netmask, const OcaString& peer, const OcaString& parentAddress);
    OcaStatus GetCarpConfiguration(bool& enabled, uint16_t& virtualHostId, OcaString& sharedAddress);
    OcaStatus ConfigureCarp(bool enabled, uint16_t virtualHostId, const OcaString& sharedAddress);
    OcaStatus GetStatistics(uint32_t& uptime, uint16_t& cpuLoad, int16_t& temperature, VelinRuviTraffic& traffic,
                            uint32_t& dhcpClients, uint32_t& dnsRecords, uint32_t& memoryUsed,
                            bool& overMemoryThreshold);
    OcaStatus GetSubdomainList(OcaList<VelinDnsSubdomain>& subdomains);
    OcaStatus ResetToDefault();
    OcaStatus GetDiagnosticsViewEnabled(bool& enabled);
    OcaStatus ConfigureDiagnosticsView(bool enabled, const OcaString& userName, const OcaString& digest);

    // Event raisers: each builds and delivers its event only when it has a subscriber.
    void MemoryUtilization(uint8_t memoryUtilization);
    void DnsUtilization(uint32_t dnsUtilization);
    void NodeNameInformationChanged(const std::string& nodeName, const std::string& dnsServer,
                                    const std::string& dnsZone, const std::string& ipAddress);
    void DomainNameInformationChanged(RuviDeviceType deviceType, const std::string& nodeName,
                                      const std::string& subDomainName, const std::string& dnsServer,
                                      const std::string& ipAddress, const std::string& subnetMask);
    // Feeds both clocks first, subscriber or not.
    void PtpInformationChanged(uint8_t numberOfUnicastDevices, int unicastPortState, int multicastPortState);
    void DnsInformationChanged(bool enabled, bool namedRunning, bool dnsextRunning);

    // Unknown values are logged and read as 0.
    static VelinRuviPortState ConvertRuviPortState(int state);
    static VelinRuviDeviceType ConvertRuviDeviceType(RuviDeviceType type);

    // The clocks, null before Initialize.
    VelinRuviMulticastMediaClock* GetMulticastClock() const;
    VelinRuviUnicastMediaClock* GetUnicastClock() const;
    // The handler Initialize registers for the bridge's notifications.
    VelinRuviHelper::IVelinRuviNotificationEventHandler& GetNotificationHandler() { return m_notificationHandler; }

private:
    static constexpr uint16_t kEventCount = 6;

    class VelinRuviNotificationEventHandler : public VelinRuviHelper::IVelinRuviNotificationEventHandler
    {
    public:
        void Link(VelinRuviAgent* agent) { m_agent = agent; }
        void OnMemoryUtilization(uint8_t memoryUtilization) override;
        void OnDNSUtilization(uint32_t dnsUtilization) override;
        void OnNodeNameInformationChanged(const std::string& nodeName, const std::string& dnsServer,
                                          const std::string& dnsZone, const std::string& ipAddress) override;
        void OnDomainNameInformationChanged(RuviDeviceType deviceType, const std::string& nodeName,
                                            const std::string& subDomainName, const std::string& dnsServer,
                                            const std::string& ipAddress, const std::string& subnetMask) override;
        void OnPTPInformationChanged(uint8_t numberOfUnicastDevices, int unicastPortState,
                                     int multicastPortState) override;
        void OnDNSInformationChanged(bool enabled, bool namedRunning, bool dnsextRunning) override;

    private:
        VelinRuviAgent* m_agent = nullptr;
    };

    VelinRuviAgent();
    ~VelinRuviAgent() override;

    // Bridge access shared by the methods.
    IVelinRuvi* Bridge() const;
    IVelinRuvi* ModelBridge() const;
    static OcaStatus StatusOf(bool succeeded);

    // Builds the event data only when event index (1 to 6) has a subscriber,
    // and hands it over without the mutex.
    template <typename Build>
    void RaiseEvent(uint16_t index, Build build);

    template <typename Clock>
    Clock* CreateClock();

    static RuviObjectSource& Source();
    static IVelinRuvi* HostRuviObject();
    static VelinRuviAgent* m_pSingleton;

    VelinRuviMulticastMediaClock* m_multicastClock = nullptr;
    VelinRuviUnicastMediaClock* m_unicastClock = nullptr;
    VelinRuviNotificationEventHandler m_notificationHandler;
    bool m_initialized = false;
    IVelinRuvi* m_bridge = nullptr;
    IEventDelegate* m_delegates[kEventCount] = {};
};

#endif
