#ifndef OCA_LINUXOCP1SERVICEBROWSER_H
#define OCA_LINUXOCP1SERVICEBROWSER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOcfThread.h"
#include "IOcp1ServiceBrowser.h"
#include "LinuxOcfMutex.h"
#include "LinuxOcfThread.h"
#include "ZeroConfDnsSd.h"
#include "ZeroConfTickSource.h"

class LinuxOcp1Service;

// Browses one service type in one domain on its own thread, optionally
// resolves each service found to host, port, TXT strings and IPv4 address,
// and reports services that appear (after resolution when resolving) and
// disappear to one reply. Each found service is a LinuxOcp1Service record
// from the OCP.1 host interface's service pool. In "local." it also carries
// out reconfirmation requests: the records of an unreachable service are
// flushed from the responder's cache.
//
// Browse and Terminate run on the owner's thread; every callback, and so
// every report, runs on the browser's thread; ReconfirmService on any thread.
class LinuxOcp1ServiceBrowser : public IOcp1ServiceBrowser, public IOcfThread::IOcfThreadStart
{
public:
    static constexpr uint32_t kJoinTimeoutMs = 1500;
    static constexpr uint32_t kPassWaitMs = 1000;
    static constexpr uint32_t kResolveTimeoutMs = 20000;
    // A pass starts resolutions while at most this many run...
    static constexpr size_t kStartResolveLimit = 9;
    // ...and goes on with the next while at most this many run.
    static constexpr size_t kContinueResolveLimit = 10;
    static constexpr DNSServiceFlags kResolveFlags = kDNSServiceFlagsDefault;
    static constexpr DNSServiceFlags kStrongReconfirm = kDNSServiceFlagsForce;
    static constexpr DNSServiceFlags kWeakReconfirm = kDNSServiceFlagsDefault;

    explicit LinuxOcp1ServiceBrowser(uint16_t services);
    ~LinuxOcp1ServiceBrowser() override;

    ZeroConfStatusCode Browse(uint32_t interfaceIndex, const std::string& registrationType, const std::string& domain,
                              bool resolve, IOcp1ServiceBrowseReply& reply) override;
    bool ReconfirmService(const std::string& name) override;
    void Terminate(bool notify) override;

    void OnThreadExecute() override;

    // The full name as the resolve reply carries it, unescaped: "\\" and "\."
    // give the character, "\DDD" the byte; false for "\DDD" above 255.
    static bool UnescapeFullName(const std::string& escaped, std::string& plain);
    // TXT data as on the wire, read within its length; empty entries skipped.
    static std::vector<std::string> SplitTxtRecord(const uint8_t* data, uint16_t length);
    // "%d.%d.%d.%d" for 4 bytes, eight "%04x" groups for 16, empty otherwise.
    static std::string AddressText(const uint8_t* data, uint16_t length);

    // Any thread: how many records are complete with an address.
    size_t GetResolvedCount() const { return m_resolvedCount.load(); }

private:
    static void BrowseReplyHelper(DNSServiceRef handle, DNSServiceFlags flags, uint32_t interfaceIndex,
                                  DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                  const char* replyDomain, void* context);
    static void ResolveReplyHelper(DNSServiceRef handle, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType errorCode, const char* fullName, const char* hostTarget,
                                   uint16_t port, uint16_t txtLength, const unsigned char* txtRecord, void* context);
    static void ARecordReplyHelper(DNSServiceRef handle, DNSServiceFlags flags, uint32_t interfaceIndex,
                                   DNSServiceErrorType errorCode, const char* fullName, uint16_t rrtype,
                                   uint16_t rrclass, uint16_t rdataLength, const void* rdata, uint32_t ttl,
                                   void* context);
    static void OnServiceQueryRecordResponse(DNSServiceRef handle, DNSServiceFlags flags, uint32_t interfaceIndex,
                                             DNSServiceErrorType errorCode, const char* fullName, uint16_t rrtype,
                                             uint16_t rrclass, uint16_t rdataLength, const void* rdata, uint32_t ttl,
                                             void* context);

    void OnServiceBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                              const std::string& serviceName, const std::string& registrationType,
                              const std::string& replyDomain);
    void OnServiceResolveReply(DNSServiceRef handle, DNSServiceErrorType errorCode, const char* fullName,
                               const char* hostTarget, uint16_t port, uint16_t txtLength, const uint8_t* txtRecord);
    void OnDNSServiceQueryResultARecord(DNSServiceRef handle, DNSServiceErrorType errorCode, uint16_t rrtype,
                                        uint16_t rdataLength, const void* rdata);
    bool IsNameToReconfirm(const uint8_t* rdata, uint16_t rdataLength);
    void EndPtrQuery() { m_ptrQueryRunning = false; }

    DNSServiceErrorType StartBrowse();
    void Report(ZeroConfStatusCode status, bool added, LinuxOcp1Service* record);
    void DisposeRecord(LinuxOcp1Service* record);
    LinuxOcp1Service* FindResolving(DNSServiceRef handle) const;
    bool RemoveFrom(std::vector<LinuxOcp1Service*>& list, const LinuxOcp1Service* record);
    bool IsAddressQuery(const LinuxOcp1Service* record) const;
    void StartResolutions();
    void ProcessResolving(LinuxOcp1Service* record);
    void ContinueResolution(LinuxOcp1Service* record);
    void HandleResolveTimeouts();
    void RunPass();
    void ReconfirmationPass();
    void ReconfirmRecord(LinuxOcp1Service& record);
    void FlushPointerRecords();
    // Waits up to ms for descriptor; false on time-out or stop.
    bool WaitReadable(int descriptor, uint32_t ms = kPassWaitMs);

    DNSServiceRef m_browseHandle = nullptr;
    std::vector<LinuxOcp1Service*> m_resolving;
    std::vector<LinuxOcp1Service*> m_waiting;
    std::vector<LinuxOcp1Service*> m_resolved;
    std::atomic<size_t> m_resolvedCount{0};
    // Resolving records whose handle now queries the host's address.
    std::vector<LinuxOcp1Service*> m_addressQueries;
    // Guarded by m_mutex: handed in from any thread.
    std::vector<std::string> m_reconfirmRequests;
    std::vector<std::string> m_namesToReconfirm;
    mutable LinuxOcfMutex m_mutex;
    uint32_t m_interfaceIndex = 0;
    bool m_resolve = false;
    bool m_ptrQueryRunning = false;
    IOcp1ServiceBrowseReply* m_reply = nullptr;
    std::unique_ptr<LinuxOcfThread> m_thread;
    std::atomic<bool> m_running{false};
    std::string m_domain;
    std::string m_registrationType;
    ZeroConfWakeup m_wakeup;
};

#endif
