#ifndef DEVICE_RUVICBHELPER_H
#define DEVICE_RUVICBHELPER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IOcp1Service.h"
#include "IOcp1ServiceBrowser.h"
#include "VelinRuviAgentProxy.h"
#include "VelinRuviDataTypes.h"

class IVelinRuvi;
class LinuxVelinOcp1ServiceBrowser;
class RuviOcp1Service;
class VelinRuvi;

// Finds the appliances on other subnets through unicast DNS-SD in the parent
// domain: publishes this device's clock service (its PTP addresses) and
// domain service (its role and DNS-server address), browses both types and
// feeds what it finds into the routing bridge's PTP-device and subdomain
// lists, and asks both registrations to be renewed while the device stays out
// of unicast PTP sync.
//
// Run, the agent's event callbacks and the registration operations run on the
// main thread. Register replies arrive on the services' threads and browse
// replies on the browsers' threads: they touch only the two answered flags,
// the browser pointers (read only), the bridge's lists (guarded by the
// bridge) and a flag of this object's own that the next Run hands on to the
// unicast DNS helper (which reads the bridge and so belongs on the main
// thread).
class RuviCbHelper : public VelinRuviAgentProxy::EventHandler,
                     public IOcp1Service::IOcp1ServiceRegisterReply,
                     public IOcp1ServiceBrowser::IOcp1ServiceBrowseReply
{
public:
    static constexpr uint32_t OBJECT_NUMBER = 9600;
    static constexpr const char* kRole = "Internal RUVI Event Handler";
    static constexpr uint16_t kClockServicePort = 1;
    static constexpr uint16_t kDomainServicePort = 9474;
    static constexpr uint32_t kBrowseRetryMs = 5000;
    static constexpr uint32_t kMdnsSignalDelayMs = 5000;
    static constexpr uint32_t kFirstPeriodMs = 60000;
    static constexpr uint32_t kRegisterPeriodMs = 5000;
    static constexpr uint32_t kSyncWaitPeriodMs = 15000;
    static constexpr uint32_t kInSyncPeriodMs = 30000;
    static constexpr uint32_t kRenewNowPeriodMs = 1;
    static constexpr uint32_t kRegisterReplyTimeoutMs = 60000;
    static constexpr uint32_t kSyncTimeoutMs = 120000;

    enum State : uint8_t
    {
        kStateRegister = 1,
        kStateWaitForRegisterReplies = 2,
        kStateWaitForSync = 3,
        kStateInSync = 4,
        kStateRenewRegistrations = 5,
    };

    // Where the routing bridge comes from: by default the Velin host
    // interface's routing object; tests put their own in (null restores the
    // default). Only a VelinRuvi is used.
    using RuviObjectSource = std::function<IVelinRuvi*()>;
    static void SetRuviObjectSource(RuviObjectSource source);

    // Starts browsing at once.
    RuviCbHelper(uint32_t objectNumber, uint32_t interfaceIndex);
    ~RuviCbHelper() override;

    // Once per main-loop pass.
    void Run();
    // Starts each browser that does not exist yet.
    void StartBrowsing();
    // Registers or updates both services from the routing agent's settings.
    void RegisterServices();
    void RegisterDomainService(VelinRuviDeviceType deviceType, const std::string& address,
                               const std::string& domainName);
    void RegisterClockService(VelinRuviDeviceType deviceType, const std::string& domainName,
                              const std::string& hostName, bool carpEnabled, const std::string& ipAddress,
                              const std::string& peerAddress, const std::string& sharedAddress,
                              const std::string& subnetMask, const std::string& registrationDomainName);

    // VelinRuviAgentProxy::EventHandler
    void OnLabelChanged(uint16_t session, const OcaBlob& context, uint32_t emitter, const OcaString& label,
                        OcaPropertyChangeType changeType) override;
    void OnOwnerChanged(uint16_t session, const OcaBlob& context, uint32_t emitter, uint32_t owner,
                        OcaPropertyChangeType changeType) override;
    void OnMemoryUtilization(uint16_t session, const OcaBlob& context, uint32_t emitter,
                             uint8_t memoryUtilization) override;
    void OnDnsUtilization(uint16_t session, const OcaBlob& context, uint32_t emitter,
                          uint32_t dnsUtilization) override;
    void OnNodeNameInformationChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                      const OcaString& nodeName, const OcaString& dnsServer,
                                      const OcaString& dnsZone, const OcaString& ipAddress) override;
    void OnDomainNameInformationChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                        VelinRuviDeviceType deviceType, const OcaString& nodeName,
                                        const OcaString& subDomainName, const OcaString& dnsServer,
                                        const OcaString& ipAddress, const OcaString& subnetMask) override;
    void OnPtpInformationChanged(uint16_t session, const OcaBlob& context, uint32_t emitter,
                                 uint8_t numberOfUnicastDevices, VelinRuviPortState unicastPortState,
                                 VelinRuviPortState multicastPortState) override;
    void OnDnsInformationChanged(uint16_t session, const OcaBlob& context, uint32_t emitter, bool enabled,
                                 bool namedRunning, bool dnsextRunning) override;

    // IOcp1ServiceRegisterReply, on the registering service's thread.
    void OnServiceRegisterReply(ZeroConfStatusCode status, IOcp1Service* service) override;
    // IOcp1ServiceBrowseReply, on the browser's thread.
    void OnServiceBrowseReply(ZeroConfStatusCode status, bool added, IOcp1Service* service) override;

    // The subdomain label of a DNS domain name: the part before
    // ".tamor.velin", or the whole name.
    static std::string SubdomainLabel(const std::string& domainName);

    // For tests and supervision views; main thread.
    uint8_t GetState() const { return m_state; }
    uint32_t GetPeriod() const { return m_period; }
    bool IsBackup() const { return m_backup; }
    bool IsClockRegistrationAnswered() const { return m_clockRegistrationAnswered.load(); }
    bool IsDomainRegistrationAnswered() const { return m_domainRegistrationAnswered.load(); }
    RuviOcp1Service* GetClockService() const { return m_clockService.get(); }
    RuviOcp1Service* GetDomainService() const { return m_domainService.get(); }
    bool HasClockBrowser() const { return m_clockBrowser.load() != nullptr; }
    bool HasDomainBrowser() const { return m_domainBrowser.load() != nullptr; }

private:
    // The TXT values of a clock record.
    struct ClockRecord
    {
        std::string ip1;
        std::string ip2;
        std::string sharedIp;
        std::string subnet;
    };

    // Main thread: asks the source. The DNS-SD threads read the copy that
    // the constructor and every Run keep, since the host interface is the
    // main thread's alone.
    static VelinRuvi* GetVelinRuvi();
    VelinRuvi* RefreshRuvi();
    static ClockRecord ReadClockRecord(const std::vector<std::string>& txtRecords);
    static std::string ReadDomainAddress(const std::vector<std::string>& txtRecords);
    std::string RegistrationDomain(VelinRuviDeviceType deviceType, const std::string& domainName) const;

    // One browser: created, started, or dropped again when it does not start.
    bool StartBrowser(std::unique_ptr<LinuxVelinOcp1ServiceBrowser>& owner,
                      std::atomic<LinuxVelinOcp1ServiceBrowser*>& browser, const char* registrationType,
                      const char* what);
    void OnClockEntry(VelinRuvi& ruvi, bool added, IOcp1Service& service);
    void OnDomainEntry(VelinRuvi& ruvi, bool added, IOcp1Service& service);

    void StepStateMachine(uint32_t now);
    bool IsInUnicastSync() const;
    void RenewRegistrations(uint32_t now);
    void TearDownService(std::unique_ptr<RuviOcp1Service>& service, std::atomic<bool>& answered);

    std::string m_nodeName;
    std::string m_subDomainName;
    std::string m_ipAddress;
    std::string m_subnetMask;
    std::string m_dnsServer;
    VelinRuviDeviceType m_deviceType = VELINRUVIDEVICETYPE_SLAVE;
    const uint32_t m_interfaceIndex;

    // Each service is set before it registers, so its thread's reply finds
    // the pointer in place.
    std::unique_ptr<RuviOcp1Service> m_domainService;
    std::atomic<bool> m_domainRegistrationAnswered{false};
    std::unique_ptr<RuviOcp1Service> m_clockService;
    std::atomic<bool> m_clockRegistrationAnswered{false};

    uint32_t m_stateStart = 0;
    uint32_t m_browseRetryBase = 0;
    // Owned by the unique pointers; the atomics are what the browsers'
    // threads read when they ask for a reconfirmation.
    std::unique_ptr<LinuxVelinOcp1ServiceBrowser> m_clockBrowserOwner;
    std::atomic<LinuxVelinOcp1ServiceBrowser*> m_clockBrowser{nullptr};
    std::unique_ptr<LinuxVelinOcp1ServiceBrowser> m_domainBrowserOwner;
    std::atomic<LinuxVelinOcp1ServiceBrowser*> m_domainBrowser{nullptr};

    uint8_t m_numberOfUnicastDevices = 0;
    VelinRuviPortState m_unicastPortState = VELINRUVIPORTSTATE_STARTUP;
    VelinRuviPortState m_multicastPortState = VELINRUVIPORTSTATE_STARTUP;
    uint32_t m_lastStep = 0;
    uint32_t m_period = kFirstPeriodMs;
    bool m_backup = false;
    uint8_t m_state = kStateRegister;
    uint32_t m_mdnsSignalTime = 0;
    std::atomic<VelinRuvi*> m_ruvi{nullptr};
    // Set by a domain browse reply, taken by Run.
    std::atomic<bool> m_dnsInformationChanged{false};
};

#endif
