#ifndef OCA_LINUXVELINOCP1SERVICEBROWSER_H
#define OCA_LINUXVELINOCP1SERVICEBROWSER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOcfThread.h"
#include "IOcp1ServiceBrowser.h"
#include "LinuxOcfMutex.h"
#include "LinuxOcfThread.h"
#include "ZeroConfDnsSd.h"
#include "ZeroConfTickSource.h"

class LinuxOcp1Socket;

// The device's browser for its DNS-SD domains, the unicast ones above all.
// It browses one service type in one domain on its own thread, resolves what
// it finds (at most 20 resolves at a time over one shared DNS-SD connection),
// optionally looks up each host's address, and reports services found and
// gone to one reply. Callers name services they believe stale with
// ReconfirmService.
//
// Outside "local." it also finds the domain's DNS-server helper (the
// "_velindomain._udp" instance named after the domain's first label, in
// "parent.tamor.velin" and in the domain itself), keeps a TCP connection to
// it alive with keep-alives and sends it reconfirm requests. The helper
// echoes every keep-alive, so silence for 30 s (measured from the last byte
// received) means it is gone.
//
// Service records come from the OCP.1 host interface's service pool; the
// browser keeps each record's DNS-SD reference and time stamp beside it, so
// any IOcp1Service the pool holds will do. Browse, ReconfirmService and
// Terminate run on the caller's thread; all DNS-SD work and every reply call
// run on the browser's thread, whose waits all end on Terminate's wake-up.
class LinuxVelinOcp1ServiceBrowser : public IOcp1ServiceBrowser, public IOcfThread::IOcfThreadStart
{
public:
    // The link to the domain's DNS-server helper, one step per pass.
    enum DnsServerState
    {
        kDnsServerStart = 0,
        kDnsServerBrowse = 1,
        kDnsServerResolve = 2,
        kDnsServerWaitForHost = 3,
        kDnsServerQueryAddress = 4,
        kDnsServerWaitForAddress = 5,
        kDnsServerConnect = 6,
        kDnsServerConnected = 7,
        kDnsServerLost = 8,
        kDnsServerRetry = 9,
        kDnsServerRestart = 10,
    };

    static constexpr size_t kMaxResolving = 20;
    static constexpr uint32_t kJoinTimeoutMs = 2500;
    static constexpr uint32_t kPassWaitMs = 1000;
    static constexpr uint32_t kResolveTimeoutMs = 5000;
    static constexpr uint32_t kReconfirmTimeoutMs = 10000;
    static constexpr uint32_t kReconfirmAnswerTimeoutMs = 60000;
    static constexpr uint32_t kQueryWaitMs = 1000;
    static constexpr uint32_t kAnswerWaitMs = 5000;
    static constexpr uint32_t kSendTimeoutMs = 2500;
    static constexpr uint32_t kConnectTimeoutMs = 5000;
    static constexpr uint32_t kKeepAliveIntervalMs = 10000;
    static constexpr uint32_t kSilenceTimeoutMs = 30000;
    static constexpr uint8_t kMaxKeepAliveFailures = 3;
    static constexpr uint32_t kHelperLookupTimeoutMs = 120000;
    static constexpr uint32_t kHelperAddressTimeoutMs = 60000;
    static constexpr uint32_t kHelperGoneMs = 120000;
    static constexpr size_t kReceiveSize = 1450;
    static constexpr const char* kHelperType = "_velindomain._udp";
    static constexpr const char* kParentDomain = "parent.tamor.velin";
    static constexpr const char* kHelperAddressKey = "ip=";
    static constexpr DNSServiceFlags kSyntheticAddFlags = kDNSServiceFlagsAdd | kDNSServiceFlagsLongLivedQuery;

    // What the lists hold, for observers on other threads: published at the
    // end of each pass and before each wait of the worker, so a service
    // reported in a pass may show in its list only once that pass ends.
    struct ListSizes
    {
        size_t resolving = 0;
        size_t waiting = 0;
        size_t resolved = 0;
        size_t reconfirm = 0;
    };

    explicit LinuxVelinOcp1ServiceBrowser(uint16_t expectedServices);
    ~LinuxVelinOcp1ServiceBrowser() override;

    ZeroConfStatusCode Browse(uint32_t interfaceIndex, const std::string& registrationType, const std::string& domain,
                              bool resolve, IOcp1ServiceBrowseReply& reply) override;
    // Reports services as soon as they are resolved, without their address.
    ZeroConfStatusCode BrowseWithoutResolvingARecord(uint32_t interfaceIndex, const std::string& registrationType,
                                                     const std::string& domain, IOcp1ServiceBrowseReply& reply);
    // name: a service name, host name or host address.
    bool ReconfirmService(const std::string& name) override;
    void Terminate(bool notify) override;

    void OnThreadExecute() override;

    // Any thread.
    int GetDnsServerState() const { return m_dnsServerState.load(); }
    uint64_t GetRequeueCount() const { return m_requeueCount.load(); }
    ListSizes GetListSizes() const;

private:
    // A service record with what the browser keeps for it.
    struct Entry
    {
        IOcp1Service* service = nullptr;
        // A subordinate of the shared connection while a resolve or an
        // address query runs for the service.
        DNSServiceRef ref = nullptr;
        uint32_t stamp = 0;
        bool stamped = false;
        // The browse result carried kDNSServiceFlagsLongLivedQuery.
        bool longLived = false;
        bool queryingAddress = false;
    };
    using EntryList = std::vector<Entry>;

    static void BrowseReplyHelper(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                  DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                  const char* replyDomain, void* context);
    static void ResolveReplyHelper(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType errorCode, const char* fullName, const char* hostTarget,
                                   uint16_t port, uint16_t txtLength, const unsigned char* txtRecord, void* context);
    static void AddressReplyHelper(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType errorCode, const char* fullName, uint16_t rrtype,
                                   uint16_t rrclass, uint16_t rdataLength, const void* rdata, uint32_t ttl,
                                   void* context);
    static void RecordReconfirmHelper(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* fullName, uint16_t rrtype,
                                      uint16_t rrclass, uint16_t rdataLength, const void* rdata, uint32_t ttl,
                                      void* context);
    static void HelperResolveHelper(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                    DNSServiceErrorType errorCode, const char* fullName, const char* hostTarget,
                                    uint16_t port, uint16_t txtLength, const unsigned char* txtRecord, void* context);
    static void HelperAddressHelper(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                    DNSServiceErrorType errorCode, const char* fullName, uint16_t rrtype,
                                    uint16_t rrclass, uint16_t rdataLength, const void* rdata, uint32_t ttl,
                                    void* context);

    // Browse results.
    void OnServiceBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                              const std::string& serviceName, const std::string& registrationType,
                              const std::string& replyDomain);
    void AddService(DNSServiceFlags flags, uint32_t interfaceIndex, const std::string& serviceName,
                    const std::string& registrationType, const std::string& replyDomain);
    void RemoveService(const std::string& serviceName);
    // Resolve and address answers.
    void OnServiceResolveReply(DNSServiceRef ref, DNSServiceErrorType errorCode, const char* fullName,
                               const char* hostTarget, uint16_t port, uint16_t txtLength, const uint8_t* txtRecord);
    void OnAddressReply(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType errorCode, const char* fullName,
                        uint16_t rrtype, uint16_t rdataLength, const void* rdata);
    void OnRecordToReconfirm(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                             const char* fullName, uint16_t rrtype, uint16_t rrclass, uint16_t rdataLength,
                             const void* rdata);
    void OnHelperResolved(DNSServiceErrorType errorCode, const char* hostTarget, uint16_t port, uint16_t txtLength,
                          const uint8_t* txtRecord);
    void OnHelperAddress(DNSServiceFlags flags, DNSServiceErrorType errorCode, uint16_t rrtype, uint16_t rdataLength,
                         const void* rdata);

    // Entries and lists.
    void Report(ZeroConfStatusCode status, bool added, IOcp1Service* service);
    void ReleaseEntry(Entry& entry);
    void Stamp(Entry& entry);
    bool IsAgedOut(const Entry& entry, uint32_t ms) const;
    Entry* FindByRef(EntryList& list, DNSServiceRef ref);
    static EntryList::iterator FindByName(EntryList& list, const std::string& name);
    static EntryList::iterator FindByAnyName(EntryList& list, const std::string& name);
    bool TakeByAnyName(EntryList& list, const std::string& name, Entry& taken);
    void ReleaseList(EntryList& list, bool notify);
    void PublishListSizes();

    // The worker's pass.
    void RunPass();
    void StartResolves();
    bool EnsureSharedConnection();
    void CloseSharedConnection();
    void WalkResolving();
    void StartAddressQuery(Entry& entry, std::vector<Entry>& backToWaiting, bool& closeShared);
    void HandleReconfirmTimeouts();
    void HandleResolveTimeouts();
    void Restart(const std::vector<Entry>& entries);
    DNSServiceErrorType StartBrowse();

    // Reconfirmation.
    void Reconfirm();
    void ReconfirmLocal();
    void ReconfirmThroughHelper();
    void ReconfirmDNSServerRecords();
    void QueryAndReconfirm(const std::string& fullName, uint32_t interfaceIndex);
    void FlushPointerRecords();
    bool IsNameToReconfirm(const uint8_t* rdata, uint16_t rdataLength);
    void RequeueRequest(const std::string& name);

    // The DNS-server link.
    void HandleDNSServer(bool readable);
    // true when the next state follows at once in the same pass.
    bool StepDnsServer(bool readable);
    bool StepBrowse();
    bool StepConnect(uint32_t now);
    bool StartHelperLookups();
    void EndHelperLookups();
    bool ConnectToHelper();
    void ServeConnectedHelper(bool readable);
    void LoseHelper();
    void CloseHelperSocket();
    void ForgetHelper();
    // Every byte within kSendTimeoutMs, or false with what went out.
    bool SendToHelper(const uint8_t* data, size_t size, size_t& sent, int& lastError);
    void RemoveUnansweredReconfirms();
    void ReleaseAllServices();
    void SetState(int state);
    std::string FirstLabel() const;

    // Waits up to ms for descriptor (and the wake-up); true when readable.
    bool WaitReadable(int descriptor, uint32_t ms);

    DNSServiceRef m_browseRef = nullptr;
    DNSServiceRef m_sharedConnection = nullptr;
    EntryList m_resolving;
    EntryList m_waiting;
    EntryList m_resolved;
    EntryList m_reconfirmList;
    std::atomic<uint64_t> m_requeueCount{0};
    // Guarded by m_mutex: handed in from the caller's thread.
    std::vector<std::string> m_reconfirmRequests;
    std::vector<std::string> m_namesToReconfirm;
    mutable LinuxOcfMutex m_mutex;
    uint32_t m_interfaceIndex = 0;
    bool m_resolve = false;
    // Set by the caller's thread, read by the worker.
    std::atomic<bool> m_addressLookup{true};
    bool m_waitingForAnswers = false;
    IOcp1ServiceBrowseReply* m_reply = nullptr;
    std::unique_ptr<LinuxOcfThread> m_thread;
    bool m_localDomain = false;
    std::string m_dnsServerHostName;
    std::string m_dnsServerAddress;
    uint16_t m_dnsServerPort = 0;
    DNSServiceRef m_parentLookup = nullptr;
    DNSServiceRef m_ownLookup = nullptr;
    std::unique_ptr<LinuxOcp1Socket> m_dnsServerSocket;
    // The link was up at some point, and when the helper last sent a byte:
    // silence is timed from here, never from what this side sent.
    bool m_linkEverUp = false;
    uint32_t m_lastReceived = 0;
    uint32_t m_lastKeepAliveSent = 0;
    uint8_t m_keepAliveFailures = 0;
    uint32_t m_stateStart = 0;
    std::atomic<int> m_dnsServerState{kDnsServerStart};
    std::atomic<bool> m_running{false};
    std::string m_domain;
    std::string m_registrationType;
    ZeroConfWakeup m_wakeup;
    mutable std::mutex m_sizesMutex;
    ListSizes m_sizes;
};

#endif
