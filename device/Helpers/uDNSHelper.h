// The reconfirm server of a unicast DNS-SD domain's DNS-server device: the
// other devices' browsers keep a TCP connection to it (keep-alives, the
// "velin" probe) and report stale service records over it. Each report
// becomes a removal job that deletes the records from this device's own DNS
// server by DNS UPDATE and asks the owning device to register the service
// again, directly by address and, failing that, by host name.
//
// Two worker threads: the connection helper (listener, connections, jobs) and
// the host-name helper (queued reconfirm requests sent by host name). Every
// request is outside input: jobs and connections are capped, garbage is
// reported once per run, addresses are resolved with a deadline on the
// host-name helper's thread, and answers are only taken from the peer they
// were asked of.
#ifndef OCA_UDNSHELPER_H
#define OCA_UDNSHELPER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOcfThread.h"
#include "LinuxOcp1Socket.h"
#include "ZeroConfTickSource.h"
#include "uDNSStreamReader.h"

class IVelinRuvi;

class uDNSHelper
{
public:
    // Ports and limits; tests move the ports out of the way.
    struct Settings
    {
        uint16_t listenPort = 9474;
        uint16_t updatePort = 5352;
        uint16_t ownerPort = 9474;
        // The longest a host name from a request may take to resolve.
        uint32_t resolveTimeoutMs = 2000;
    };
    static constexpr uint8_t kListenBacklog = 10;
    static constexpr size_t kMaxJobs = 64;
    static constexpr size_t kMaxConnections = 16;
    // One host cannot take every place: the real browsers of the domain
    // come from many devices, each with one connection per browsed type.
    static constexpr size_t kMaxConnectionsPerHost = 4;
    // A browser sends a keep-alive every 10 s; one silent for three of them
    // is gone, or never was a browser.
    static constexpr uint32_t kIdleDropMs = 30000;
    static constexpr int32_t kJoinTimeoutMs = 1250;
    static constexpr uint32_t kPassWaitMs = 250;
    static constexpr uint32_t kIdleSleepMs = 10;
    static constexpr uint32_t kSlowConnectionsMs = 20;
    static constexpr uint32_t kSlowJobsMs = 100;
    static constexpr int kJobsPerPass = 10;

    class ServiceWrapper;
    class DNSReconfirmHostnameHelper;
    class DNSServiceBrowserConnection;
    class DNSServiceBrowserConnectionHelper;

    static uDNSHelper* GetInstance();
    // Runs Shutdown.
    static void FreeInstance();

    static void SetSettings(const Settings& settings);
    static Settings GetSettings();
    // Whether the server may serve; by default the routing bridge's report
    // of its DNS-extension daemon. Read on the connection helper's thread.
    static void SetActiveSource(std::function<bool()> source);
    // The routing bridge the local address is read from; by default the
    // Velin host interface's. Used on the main thread only.
    static void SetRuviObjectSource(std::function<IVelinRuvi*()> source);

    // Main thread.
    bool Initialize();
    void Shutdown();
    void SetHelperEnabled(bool enabled);
    void DNSInformationIsChanged();
    // From the SIGUSR1 handler: sets two flags, nothing else.
    void TriggerDNS();

    // The address at which this device's DNS server takes updates, as new
    // connections record it. The routing bridge is not safe to call from
    // the helper's thread, so the main thread reads it (Initialize,
    // SetHelperEnabled, DNSInformationIsChanged) and leaves it here.
    void RefreshLocalAddress();
    void SetLocalAddress(const std::string& address);
    std::string GetLocalAddress() const;

    // For supervision views and tests.
    size_t GetConnectionCount() const;
    size_t GetJobCount() const;
    // Jobs whose linger has begun: each ends once it has lingered kLingerMs.
    size_t GetLingeringJobCount() const;
    // Keep-alives answered on every browser connection since start.
    uint32_t GetKeepAliveCount() const;
    bool IsListening() const;
    // Passes of the connection helper's thread, each counted as it ends, the
    // first after the thread decided whether to listen: two more than a
    // caller saw include a whole pass begun after it looked.
    uint32_t GetPassCount() const;

private:
    uDNSHelper() = default;
    ~uDNSHelper();
    uDNSHelper(const uDNSHelper&) = delete;
    uDNSHelper& operator=(const uDNSHelper&) = delete;

    void StopConnectionHelper();
    void StopHostnameHelper();

    std::unique_ptr<IOcfThread> m_connectionHelperThread;
    std::unique_ptr<DNSServiceBrowserConnectionHelper> m_connectionHelper;
    std::unique_ptr<IOcfThread> m_hostnameHelperThread;
    std::unique_ptr<DNSReconfirmHostnameHelper> m_hostnameHelper;
    // Read by TriggerDNS inside a signal handler.
    std::atomic<DNSServiceBrowserConnectionHelper*> m_signalTarget{nullptr};
    mutable std::mutex m_addressMutex;
    std::string m_localAddress;

    static uDNSHelper* m_pSingleton;
};

// One stale service: its records are deleted from the local DNS server, then
// its owner is asked to register it again. A polled state machine run by the
// connection helper's thread, destroyed once Run returns kStateFinished.
class uDNSHelper::ServiceWrapper
{
public:
    static constexpr int kStateOpen = 0;
    static constexpr int kStateSendUpdate = 1;
    static constexpr int kStateAwaitAnswer = 2;
    static constexpr int kStateSendReconfirm = 3;
    static constexpr int kStateAwaitAcknowledgement = 4;
    static constexpr int kStateHandOver = 5;
    static constexpr int kStateDone = 6;
    static constexpr int kStateLinger = 7;
    static constexpr int kStateFinished = 8;

    static constexpr uint32_t kFirstWaitMs = 3000;
    static constexpr uint32_t kLongestUpdateWaitMs = 9000;
    static constexpr uint32_t kLingerMs = 999;
    static constexpr int kMaxSends = 9;
    static constexpr int kSocketRenewalAfter = 3;
    static constexpr size_t kDatagramSize = 1460;
    static constexpr uint8_t kAcknowledgement = 0x01;

    ServiceWrapper(const std::string& name, const std::string& registrationType, const std::string& domain,
                   const std::string& hostName, uint16_t port, const std::string& hostIpAddress,
                   uint32_t interfaceIndex, const std::vector<std::string>& txtStrings, const std::string& localIp);
    ~ServiceWrapper();
    ServiceWrapper(const ServiceWrapper&) = delete;
    ServiceWrapper& operator=(const ServiceWrapper&) = delete;

    // Where the hand-over goes (none: the request is dropped with a warning)
    // and the ports; set before the first Run.
    void SetHostnameHelper(DNSReconfirmHostnameHelper* helper) { m_hostnameHelper = helper; }
    void SetPorts(uint16_t updatePort, uint16_t ownerPort);

    int Run();
    std::string GetUnique() const;
    // The key as log lines print it: name and type come from a peer.
    std::string GetLoggedUnique() const;
    void CleanUp();
    // The DNS UPDATE into buffer; its size, 0 when it cannot be built.
    size_t GetRemovePacket(uint8_t* buffer, size_t capacity) const;
    // The reconfirm request for the owner; empty when it cannot be built.
    std::vector<uint8_t> GetReconfirmDatagram() const;

    int GetState() const { return m_state; }
    // Done, and the linger's start taken.
    bool IsLingering() const { return m_state == kStateLinger && m_lingerStarted; }
    uint16_t GetTransactionId() const { return m_transactionId; }
    int GetSendCount() const { return m_sendCount; }
    uint32_t GetWaitPeriod() const { return m_waitPeriod; }
    // For tests of the ID sequence.
    static void SetLatestTransactionId(uint16_t id) { m_latestTransactionID = id; }

private:
    bool OpenSocket();
    void CloseSocket();
    bool WaitPassed() const { return ZeroConfElapsed(m_timerStart, m_waitPeriod); }
    // A datagram is waiting; never blocks.
    bool Readable() const;
    int StepOpen();
    int StepSendUpdate();
    int StepAwaitAnswer();
    int RetryOrGiveUp();
    int StepSendReconfirm();
    int StepAwaitAcknowledgement();
    int StepHandOver();
    int StepDone();
    int StepLinger();

    std::string m_name;
    std::string m_registrationType;
    std::string m_domain;
    std::string m_hostName;
    uint16_t m_port;
    std::string m_hostIpAddress;
    uint32_t m_interfaceIndex;
    std::vector<std::string> m_txtStrings;
    std::unique_ptr<LinuxOcp1Socket> m_socket;
    uint32_t m_timerStart = 0;
    uint32_t m_waitPeriod = 0;
    bool m_lingerStarted = false;
    int m_state = kStateOpen;
    int m_sendCount = 0;
    uint16_t m_transactionId = 0;
    std::string m_localIp;
    uint16_t m_updatePort = 5352;
    uint16_t m_ownerPort = 9474;
    DNSReconfirmHostnameHelper* m_hostnameHelper = nullptr;

    static std::atomic<uint16_t> m_latestTransactionID;
};

// Sends queued reconfirm requests to devices known only by host name. A name
// that does not resolve within the deadline drops its request.
class uDNSHelper::DNSReconfirmHostnameHelper : public IOcfThread::IOcfThreadStart
{
public:
    struct QueuedMessage
    {
        std::string hostName;
        std::vector<uint8_t> bytes;
    };

    // The wait of a pass with nothing queued (and between attempts to open
    // its socket); a request queued ends it at once.
    static constexpr uint32_t kPauseMs = 1000;

    DNSReconfirmHostnameHelper(uint16_t ownerPort, uint32_t resolveTimeoutMs);
    ~DNSReconfirmHostnameHelper() override;

    void OnThreadExecute() override;
    void AddMessageToSend(const std::string& hostName, const uint8_t* bytes, uint16_t count);
    void Stop();

    size_t GetQueuedCount() const;
    uint32_t GetSentCount() const { return m_sent.load(); }
    uint32_t GetDroppedCount() const { return m_dropped.load(); }

private:
    struct Lookup;
    bool OpenSocket(LinuxOcp1Socket& socket);
    void SendOne(LinuxOcp1Socket& socket, const QueuedMessage& message);
    // The host's IPv4 address within the deadline; empty when it has none.
    std::string Resolve(const std::string& hostName);
    void ReapAbandonedLookups(bool wait);
    // Throws away what came to the sending socket: a batch a pass, the rest
    // on the next one.
    static void Drain(LinuxOcp1Socket& socket);

    uint16_t m_ownerPort;
    uint32_t m_resolveTimeoutMs;
    std::atomic<bool> m_running{true};
    ZeroConfWakeup m_wakeup;
    mutable std::mutex m_mutex;
    std::deque<QueuedMessage> m_queue;
    // Lookups past their deadline that the resolver could not cancel yet.
    std::list<std::unique_ptr<Lookup>> m_abandoned;
    std::atomic<uint32_t> m_sent{0};
    std::atomic<uint32_t> m_dropped{0};
};

// One browser's connection: its socket and the reader of its stream.
class uDNSHelper::DNSServiceBrowserConnection
{
public:
    DNSServiceBrowserConnection(uint32_t session, std::unique_ptr<LinuxOcp1Socket> socket,
                                DNSServiceBrowserConnectionHelper& helper, const std::string& localIp);
    ~DNSServiceBrowserConnection();
    DNSServiceBrowserConnection(const DNSServiceBrowserConnection&) = delete;
    DNSServiceBrowserConnection& operator=(const DNSServiceBrowserConnection&) = delete;

    bool Run(bool readable);
    int32_t GetDescriptor() const { return m_socket->GetDescriptor(); }
    uint32_t GetSession() const { return m_session; }
    const std::string& GetPeer() const { return m_socket->GetRemoteAddress(); }
    // Whether nothing arrived for kIdleDropMs (tick source time).
    bool IsIdle() const;

private:
    bool Send(const uint8_t* data, size_t size);
    bool OfferJob(const ReconfirmRequest& request);

    uint32_t m_session;
    std::unique_ptr<LinuxOcp1Socket> m_socket;
    DNSServiceBrowserConnectionHelper& m_helper;
    std::string m_localIp;
    uDNSStreamReader m_reader;
    uint32_t m_lastActivity;
};

class uDNSHelper::DNSServiceBrowserConnectionHelper : public IOcfThread::IOcfThreadStart
{
public:
    DNSServiceBrowserConnectionHelper(uDNSHelper& owner, DNSReconfirmHostnameHelper* hostnameHelper,
                                      const Settings& settings, std::function<bool()> activeSource);
    ~DNSServiceBrowserConnectionHelper() override;

    void OnThreadExecute() override;
    // False when a job with its key exists or the job limit is reached; the
    // caller then destroys the job.
    bool ReconfirmService(ServiceWrapper* job);

    void SetEnabled(bool enabled);
    void SetDnsInformationChanged() { m_dnsInformationChanged = true; }
    // Only flag stores: safe in a signal handler.
    void Trigger()
    {
        m_dnsInformationChanged = true;
        if (m_enabled) {
            m_restartRequested = true;
        }
    }
    void Stop();

    bool IsRestartRequested() const { return m_restartRequested; }
    bool IsDnsInformationChanged() const { return m_dnsInformationChanged; }
    size_t GetConnectionCount() const { return m_connectionCount.load(); }
    size_t GetJobCount() const { return m_jobCount.load(); }
    size_t GetLingeringJobCount() const { return m_lingeringJobCount.load(); }
    uint32_t GetKeepAliveCount() const { return m_keepAliveCount.load(); }
    void CountKeepAlives(uint32_t count) { m_keepAliveCount += count; }
    bool IsListening() const { return m_listening.load(); }
    uint32_t GetPassCount() const { return m_passCount.load(); }

private:
    bool InitializeListenSocket();
    void ShutdownListenSocket();
    void DropConnections();
    void DropJobs();
    void RunEnabledPass();
    void AcceptOne();
    void RunConnections(const std::vector<bool>& readable);
    void RunJobs();

    uDNSHelper& m_owner;
    DNSReconfirmHostnameHelper* m_hostnameHelper;
    Settings m_settings;
    std::function<bool()> m_activeSource;
    std::unique_ptr<LinuxOcp1Socket> m_listenSocket;
    std::list<std::unique_ptr<DNSServiceBrowserConnection>> m_connections;
    std::map<std::string, std::unique_ptr<ServiceWrapper>> m_jobs;
    uint32_t m_sessionCounter = 0;
    bool m_listenFailureLogged = false;
    ZeroConfWakeup m_wakeup;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_dnsInformationChanged{false};
    std::atomic<bool> m_restartRequested{false};
    std::atomic<size_t> m_connectionCount{0};
    std::atomic<size_t> m_jobCount{0};
    std::atomic<size_t> m_lingeringJobCount{0};
    std::atomic<uint32_t> m_keepAliveCount{0};
    std::atomic<bool> m_listening{false};
    std::atomic<uint32_t> m_passCount{0};
};

#endif
