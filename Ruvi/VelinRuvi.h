#ifndef OCA_VELINRUVI_H
#define OCA_VELINRUVI_H

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "HostCommand.h"
#include "IVelinRuvi.h"
#include "LinuxOcfMutex.h"
#include "VelinRuviHost.h"
#include "hal_env.h"
#include "hal_error.h"
#include "ruvi_client.h"
#include "ruvi_client_model_config.h"
#include "zerva.h"

// The device daemon's one link to the routing daemon `ruvid`: a long-lived
// routing client that mirrors the daemon's model and hears its change events,
// supervised and rebuilt by the run loop; a fresh short-lived client for every
// configuration change; change events turned into platform events; and the
// PTP-device and domain lists learnt over DNS-SD, aged and pushed to the daemon.
//
// Initialize, Run and every IVelinRuvi operation run on the main thread, the
// only thread that touches a routing client or its mirror. UpdateClockConfig
// and UpdateDomainConfig may run on any thread: they read a small cache of
// the device's type and addresses that the main thread keeps, and touch only
// their own list under its mutex.
//
// No wait for the daemon is unbounded: a wait that a datagram restarts ends
// at the latest after twice its silence window, a refused connect ends it at
// once, and every wait feeds the watchdog at least once a second, so that a
// slow daemon never lets the watchdog restart the machine. The run loop never
// waits for the daemon: a lost link is rebuilt over later passes, and while
// it is down every change fails at once. Its own changes (the list pushes,
// the DHCP redundancy that follows a CARP role) go out on short-lived clients
// that later passes look at without waiting, so a slow daemon delays them
// but no controller.
class VelinRuvi : public IVelinRuvi
{
public:
    static constexpr uint32_t kCheckPeriodSeconds = 15;
    static constexpr uint32_t kStatisticsPeriodSeconds = 60;
    static constexpr uint8_t kAlertMemory = 0x1;
    static constexpr uint8_t kAlertLinkSpeed = 0x2;
    static constexpr uint8_t kAlertPtpSync = 0x4;
    static constexpr uint8_t kAlertDnsUse = 0x8;

    // The settings that objects made without explicit ones take, also those
    // of SignalMdnsResponder.
    static void SetDefaultSettings(const VelinRuviSettings& settings);
    static VelinRuviSettings GetDefaultSettings();

    explicit VelinRuvi(uint32_t interfaceIndex);
    // clock null: the system's clock.
    VelinRuvi(uint32_t interfaceIndex, const VelinRuviSettings& settings, std::shared_ptr<IVelinRuviClock> clock);
    ~VelinRuvi() override;

    // IVelinRuvi
    bool EnableControlSecurity() override;
    bool DisableControlSecurity() override;
    bool GetGeneralConfiguration(RuviDeviceType& type, std::string& hostName, std::string& ip, std::string& netmask,
                                 std::string& gateway, std::string& dns1, std::string& dns2,
                                 std::string& domain) override;
    bool ConfigureGeneral(RuviDeviceType type, const std::string& hostName, const std::string& ip,
                          const std::string& netmask, const std::string& gateway, const std::string& dns1,
                          const std::string& dns2, const std::string& domain) override;
    bool GetDhcpConfiguration(bool& enabled, std::string& rangeStart, std::string& rangeEnd) override;
    bool ConfigureDhcp(bool enabled, const std::string& peer, const std::string& subnet, const std::string& netmask,
                       const std::string& dnsServer, const std::string& gateway, const std::string& rangeStart,
                       const std::string& rangeEnd) override;
    bool GetIgmpConfiguration(bool& enabled, uint16_t& version, uint16_t& rate) override;
    bool ConfigureIgmp(bool enabled, uint16_t version, uint16_t rate) override;
    bool GetUnicastDevices(std::vector<std::string>& addresses,
                           std::vector<RuviRedundantUnicastDevice>& redundantDevices) override;
    bool GetDnsConfiguration(std::string& subnet, std::string& netmask, std::string& parent) override;
    bool ConfigureDns(bool redundant, const std::string& domainName, const std::string& subnet,
                      const std::string& netmask, const std::string& peer, const std::string& parent) override;
    bool GetSubdomainList(std::vector<SubdomainItem>& subdomains) override;
    bool GetCarpConfiguration(bool& enabled, uint16_t& virtualHostId, std::string& sharedAddress) override;
    bool ConfigureCarp(bool enabled, uint16_t virtualHostId, const std::string& sharedAddress) override;
    bool GetStatistics(uint32_t& uptimeSeconds, uint16_t& cpuLoad, int16_t& temperature, uint32_t& rxBytesPerSecond,
                       uint32_t& rxPacketErrors, uint32_t& txBytesPerSecond, uint32_t& txPacketErrors,
                       uint32_t& dhcpClients, uint32_t& dnsRecords, uint32_t& memoryUsedKb,
                       bool& overMemoryThreshold) override;
    bool ResetToDefault() override;
    bool GetDiagnosticsViewEnabled(bool& enabled) override;
    bool ConfigureDiagnosticsView(bool enable, const std::string& userName, const std::string& digest) override;
    void Run() override;
    bool Initialize() override;

    // The DHCP redundancy peer of the mirror, "0.0.0.0" when it cannot be read.
    std::string GetPeerAddress() const;
    // The routing daemon reports its DNS-extension daemon running. Any thread.
    static bool IsActive();
    // Sends SIGUSR2 to the mDNS responder named by the default settings' pid file.
    static void SignalMdnsResponder();
    hal_error RetrieveType();
    static const char* RuviDeviceTypeToString(RuviDeviceType type);

    // Dotted quads: null or empty is 0.0.0.0; "255.255.255.255" is all ones.
    static bool ParseIpv4Address(const char* text, uint32_t& address);
    static std::string Ipv4AddressToString(uint32_t address);

    // The lists learnt over DNS-SD; any thread.
    void UpdateClockConfig(bool added, const std::string& ip1, const std::string& ip2, const std::string& sharedIp,
                           const std::string& subnet, bool remoteLearned);
    void UpdateDomainConfig(bool added, const std::string& domainName, const std::string& ip, bool remoteLearned);

    // Platform events; any thread.
    static bool OnNodeNameInformationChanged(const std::string& hostName, const std::string& dns1,
                                             const std::string& domain, const std::string& ip);
    static bool OnPTPInformationChanged(uint8_t count, uint32_t unicastState, uint32_t multicastState);
    static bool OnDNSInformationChanged(bool enabled, bool named, bool dnsextd);
    static bool OnDomainNameInformationChanged(RuviDeviceType type, const std::string& hostName,
                                               const std::string& domain, const std::string& dnsServer,
                                               const std::string& ip, const std::string& netmask);
    void OnMemoryUtilization(uint8_t critical);
    void OnDNSUtilization(uint32_t value);
    void OnServoStateEvent(const std::string& servoState);

    // For tests and supervision views.
    bool IsLinkUp() const override { return m_bUp; }
    // A list push or a DHCP redundancy change is on its way to the daemon
    // (the DHCP change also while it waits for the next pass).
    bool HasBackgroundChange() const;
    int32_t GetFailureCount() const { return m_failureCount; }
    uint8_t GetAlerts() const { return m_alerts; }
    // Host programs started and left to run that have not been reaped yet: one
    // that has ended counts until the thread of the host commands reaps it.
    // Those still running when the bridge is destroyed (after up to 2 s for
    // them to end) are no longer counted: they run on as children of the
    // device process, which no longer reaps them, so one that ends stays a
    // zombie until the device process itself exits.
    size_t GetRunningHostPrograms() const { return m_commands.Running(); }
    // How often select was asked to wait for the daemon longer than the run
    // loop's own poll (selectTimeoutShort). Only Initialize and the operations
    // that reach the daemon wait so; a pass of the run loop and a change
    // refused for want of a link never do.
    uint64_t GetDaemonWaits() const { return m_daemonWaits; }
    RuviDeviceType GetCachedDeviceType() const { return static_cast<RuviDeviceType>(m_deviceType.load()); }

    struct PTPDeviceStub
    {
        uint32_t count = 0;
        uint32_t ip1 = 0;
        uint32_t ip2 = 0;
        uint32_t shared = 0;
        uint32_t mask = 0;
        int32_t refcount = 0;
        uint32_t unreferencedSince = 0;
        uint32_t lastInfo = 0;

        bool operator==(const PTPDeviceStub& other) const;
        uint32_t Network() const { return ip1 & mask; }
    };

    struct DomainStub
    {
        DomainStub(const std::string& domainName, uint32_t address) : name(domainName), ip(address) {}
        std::string name;
        uint32_t ip = 0;
        int32_t refcount = 0;
        uint32_t unreferencedSince = 0;
        uint32_t lastInfo = 0;

        bool operator==(const DomainStub& other) const { return ip == other.ip && name == other.name; }
    };

    // Copies for tests.
    std::vector<PTPDeviceStub> GetPtpDeviceList();
    std::vector<DomainStub> GetDomainList();

private:
    // What the long-lived client's callback reaches through its context.
    struct Link
    {
        hal_env* env = nullptr;
        ruvi_client* client = nullptr;
        char errorText[HAL_ERROR_MESSAGE_SIZE] = {0};
        VelinRuvi* owner = nullptr;
    };

    // How far one attempt to build the link has come.
    enum class LinkProgress { Pending, Up, Failed };

    // Link, waits and write path.
    // Builds the link, waiting (fed) until it is up or has failed.
    hal_error InitializeRuviEnvironment();
    // Starts an attempt: the client's Connect goes out, nothing is waited for.
    hal_error BeginLink();
    // One step of the attempt, waiting at most wait: up once connected with
    // the whole model; failed (and torn down) on a refusal, an error or after
    // twice the silence window for each of the two stages.
    LinkProgress AdvanceLink(const timeval& wait);
    void TeardownRuviEnvironment();
    // A client for one change, its silence allowance as long as its longest wait.
    ruvi_client* NewChangeClient(hal_env* env);
    bool LinkHasDaemon() const;
    ruvi_client* CreateNewRuviClient(hal_env* env, bool resetEachWait);
    void DisposeRuviClient(ruvi_client* client);
    hal_error InitiateConfig(ruvi_client* client, ruvi_component_type_t type, ruvi_client_model_config** config);
    hal_error FinalizeConfig(ruvi_client* client, ruvi_client_model_config* config, hal_error result,
                             const timeval& timeout);
    hal_error CopyToStartup();
    hal_error SelectAndProcess(ruvi_client* client, zerva_sockets& sockets, timeval& nextActionTime,
                               timeval& timeout);
    hal_error WaitForState(ruvi_client* client, zerva_client_state_t state, bool resetEachWait);
    hal_error WaitForResponse(ruvi_client* client, ruvi_client_request* request, const timeval& timeout);
    hal_error WaitForStaleUpdates(bool wait);
    void PerformRun(bool withSupervision);
    // The run loop's part of a link attempt: started every few seconds while
    // the link is down, advanced without waiting on every pass.
    void ReconnectWithoutWaiting();
    void ProcessPendingEvents();
    void ProcessSupervision();
    void CheckLinkSpeed();
    const char* ErrorText(hal_error error);
    void RefreshCache();
    ruvi_device* Model() const;

    // A getter's read of the long-lived client's mirror: without a live link
    // (down, or still receiving the daemon's model) or without a mirror the
    // getter fails and leaves its outputs as they were, so that nobody takes
    // them for the daemon's values. Otherwise the getter's result is read's.
    // Outside the client's own callbacks, what the daemon has already sent is
    // taken in first, so that a read right after a change sees it.
    template <typename Read>
    bool ReadModel(Read read);

    // One change of one component through a short-lived client: opens the
    // set, lets fill set the values (its error ends the change), commits and
    // waits. Returns the change's result.
    template <typename Fill>
    hal_error ChangeComponent(ruvi_component_type_t type, bool resetEachWait, const timeval& timeout, Fill fill);
    bool RequireEnvironment();

    // Operations' helpers.
    bool ConfigureFixedSettings();
    bool SetControlSecurity(bool secure);
    hal_error ConfigureRedundancy(bool enabled);
    std::string GetVirtualIpAddress(const std::string& ip);
    void NotifyAfterGeneralChange(RuviDeviceType type, const std::string& hostName, const std::string& ip,
                                  const std::string& netmask, const std::string& dns1, const std::string& domain);
    static uint16_t CarpRedundancyMode(const ruvi_carp* carp);

    // Change events.
    static void HandleEvent(ruvi_client* client, const ruvi_client_event* event);
    // The callback of short-lived clients: keeps the daemon's answer to each request.
    static void RecordResponse(ruvi_client* client, const ruvi_client_event* event);
    void HandleStateChanged(ruvi_client* client);
    void HandleComponentsChanged(uint32_t components);
    void HandlePtpChanged(const ruvi_ptp* ptp);
    void HandleDnsChanged(const ruvi_dns* dns);
    void HandleCarpChanged(const ruvi_carp* carp);
    void HandleBaseChanged();
    void LogPTPToUser(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void StoreStatistics(uint32_t dnsRecords, uint32_t dhcpClients, uint32_t memoryUsedKb, int16_t temperature,
                         uint16_t cpuLoad);

    // Lists.
    void MaintainLists();
    bool IsOutdated(PTPDeviceStub& stub, uint32_t now);
    bool IsOutdated(DomainStub& stub, uint32_t now);
    void IncrementReference(PTPDeviceStub& stub, bool log);
    void DecrementReference(PTPDeviceStub& stub);
    void IncrementReference(DomainStub& stub, bool log);
    void DecrementReference(DomainStub& stub);
    // A push the daemon refused is tried again after a delay that doubles
    // from 5 s to 5 minutes; a push that went through starts the delay anew.
    struct PushRetry
    {
        uint32_t delayMs = 0;
        uint32_t notBeforeTick = 0;
    };
    bool PushDue(const PushRetry& retry, uint32_t now) const;
    void PushDone(PushRetry& retry, bool succeeded, uint32_t now, const char* list);
    // Fill a change set with the list as the daemon is to hold it.
    hal_error ConfigurePTP(ruvi_client_model_config* config, const std::list<PTPDeviceStub>& list);
    hal_error ConfigureSubdomainList(ruvi_client_model_config* config, const std::list<DomainStub>& list);
    void LogPtpDevice(const char* action, const PTPDeviceStub& stub);
    std::string GetOwnDomainCache();
    void SetOwnDomainCache(const std::string& domain);

    static void SignalMdnsResponderAt(const std::string& pidFile);

    // Changes of the run loop's own, each carried over the passes on a
    // short-lived client: connected, committed, answered, and for the lists
    // copied to the start-up model; no pass waits for any step.
    enum class BackgroundKind { PtpList, SubdomainList, DhcpRedundancy, Count };
    enum class BackgroundStage { Idle, Connecting, Changing, Copying };
    struct BackgroundChange
    {
        BackgroundStage stage = BackgroundStage::Idle;
        ruvi_client* client = nullptr;
        ruvi_client_request* request = nullptr;
        // Monotonic microseconds: the end of the current stage, and when a
        // refused Connect goes out again (0: none waits).
        int64_t deadline = 0;
        int64_t reconnectAt = 0;
        int refusals = 0;
    };
    // Starts the DHCP change a CARP role asked for and moves every change on.
    void RunBackgroundChanges();
    bool StartBackgroundChange(BackgroundKind kind);
    void AdvanceBackgroundChange(BackgroundKind kind);
    void AdvanceConnect(BackgroundKind kind, int64_t now);
    void AdvanceRequest(BackgroundKind kind, int64_t now);
    // Opens the kind's change set, fills and commits it; false when it did not go out.
    bool CommitBackgroundChange(BackgroundKind kind);
    void FinishBackgroundChange(BackgroundKind kind, bool succeeded);
    void CancelBackgroundChanges();
    BackgroundChange& Background(BackgroundKind kind) { return m_background[static_cast<size_t>(kind)]; }
    static ruvi_component_type_t BackgroundComponent(BackgroundKind kind);
    static bool BackgroundResetsEachWait(BackgroundKind kind);

    const uint32_t m_interfaceIndex;
    const VelinRuviSettings m_settings;
    std::shared_ptr<IVelinRuviClock> m_clock;
    // The scripts of the device log, the web server and the reset, and the
    // routing daemon's restart: started and left to run.
    BackgroundHostCommands m_commands;

    // The short-lived clients' env reference, held for the object's life.
    hal_env* m_env = nullptr;
    Link m_link;
    bool m_bUp = false;
    int32_t m_failureCount = 0;
    bool m_bInitialized = false;
    timeval m_nextActionTime = {0, 0};
    // The end of the current stage of a link attempt (monotonic microseconds);
    // 0 while no attempt runs.
    int64_t m_linkDeadline = 0;
    bool m_linkModelStage = false;
    zerva_sockets m_sockets;
    uint32_t m_nextCheckUptime = 0;
    uint32_t m_checkPeriod = kCheckPeriodSeconds;
    uint32_t m_nextStatisticsUptime = 0;
    uint32_t m_statisticsPeriod = kStatisticsPeriodSeconds;
    bool m_bStoreStatistics = false;
    uint8_t m_alerts = 0;
    bool m_bTypeRetrieved = false;
    bool m_bFirstDnsEventReceived = false;
    // How deep the main thread is inside a client's processing (its event
    // callbacks read the model too, and must not process the client again).
    int m_processingDepth = 0;
    uint64_t m_daemonWaits = 0;
    uint16_t m_loggedUnicastPortState = 0;
    uint16_t m_loggedMulticastPortState = 0;

    // The cache that other threads read: written by the main thread only.
    std::atomic<uint32_t> m_ownAddress{0};
    std::atomic<uint32_t> m_dnsParentAddress{0};
    std::atomic<uint32_t> m_deviceType{RuviDeviceTypeSlave};
    std::mutex m_ownDomainMutex;
    std::string m_ownDomain;

    LinuxOcfMutex m_ptpMutex;
    std::list<PTPDeviceStub> m_ptpDevices;
    bool m_bPtpListChanged = false;
    PushRetry m_ptpPushRetry;
    uint32_t m_lastPtpCheck = 0;
    LinuxOcfMutex m_domainMutex;
    std::list<DomainStub> m_domains;
    bool m_bDomainListChanged = false;
    PushRetry m_domainPushRetry;
    uint32_t m_lastDomainCheck = 0;
    uint32_t m_createdTick = 0;
    // The DHCP redundancy mode the last CARP role asks for, until it goes out.
    bool m_bDhcpRedundancyPending = false;
    uint16_t m_dhcpRedundancyMode = 0;
    BackgroundChange m_background[static_cast<size_t>(BackgroundKind::Count)];

    // Statuses of the answers short-lived clients received, until their waits read them.
    std::map<std::pair<const ruvi_client*, const ruvi_client_request*>, uint16_t> m_responseStatus;

    static std::atomic<bool> m_bActive;
};

#endif
