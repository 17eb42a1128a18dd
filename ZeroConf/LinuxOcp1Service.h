#ifndef OCA_LINUXOCP1SERVICE_H
#define OCA_LINUXOCP1SERVICE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IOcfThread.h"
#include "IOcp1Service.h"
#include "LinuxOcfMutex.h"
#include "LinuxOcfThread.h"
#include "ZeroConfDnsSd.h"
#include "ZeroConfTickSource.h"

class LinuxOcp1Socket;

// A DNS-SD service of this host over the project's DNS-SD layer. Used two
// ways: Register advertises a service and starts a thread that processes the
// replies and renews the registration every 60 to 90 s without disturbing
// connected controllers (in a unicast domain it also honours re-registration
// requests relayed to loopback port 9475); or a browser fills it in as the
// record of a service it found (SetBrowsedParameters, SetParameters,
// SetIPAddress) and times the resolve with Refresh and IsAgedOut.
//
// The strings and the port are guarded by the object's mutex and read as
// copies, because the thread rewrites them when the responder answers.
//
// The device's RuviOcp1Service derives from it: the protected part holds what
// both share and the hooks through which the device times its registrations.
class LinuxOcp1Service : public IOcp1Service, public IOcfThread::IOcfThreadStart
{
public:
    class ReregistrationRequestRelay;

    static constexpr uint16_t kReregistrationPort = 9475;
    static constexpr uint32_t kBaseRenewalIntervalMs = 60000;
    static constexpr uint32_t kRenewalIntervalSpreadMs = 30000;
    static constexpr uint32_t kJoinTimeoutMs = 5000;
    static constexpr uint32_t kPassWaitMs = 1000;
    static constexpr uint32_t kRetrySleepMs = 500;
    static constexpr uint16_t kTxtBufferSize = 255;
    static constexpr uint16_t kMaxTxtDataSize = 254;
    static constexpr int32_t kMaxRequestSize = 1500;

    enum LocalState
    {
        kLocalRegister = 0,
        kLocalRegistered = 1,
        kLocalWaitForNoController = 2,
        kLocalRenew = 3,
    };

    enum UnicastState
    {
        kUnicastRegister = 0,
        kUnicastWaitForReply = 1,
        kUnicastRegisteredIdle = 2,
        kUnicastControllersConnected = 3,
        kUnicastHolding = 4,
        kUnicastWithdrawDecision = 5,
        kUnicastWithdraw = 6,
        kUnicastWithdrawn = 7,
        kUnicastRegisterAgain = 8,
        kUnicastWaitForReplyAgain = 9,
    };

    LinuxOcp1Service();
    ~LinuxOcp1Service() override;

    static ZeroConfStatusCode ConvertErrorCode(int32_t dnsError);
    static const char* DNSServiceErrToString(int32_t dnsError);
    static bool FindNoCase(const std::string& text, const std::string& part);
    // 0 for an empty list or encoded data beyond 254 bytes (or beyond size).
    static uint16_t ParseTxtRecords(const std::vector<std::string>& strings, uint8_t* buffer, uint16_t size);
    // Whether a re-registration request names this service: each of name,
    // type and domain non-empty and equal to the service's, ignoring case and
    // a final dot.
    static bool RequestMatches(const std::string& requestName, const std::string& requestType,
                               const std::string& requestDomain, const std::string& name,
                               const std::string& registrationType, const std::string& domain);

    ZeroConfStatusCode Register(uint32_t interfaceIndex, const std::string& name, const std::string& registrationType,
                                uint16_t port, const std::vector<std::string>& txtRecords, const std::string& domain,
                                IOcp1ServiceRegisterReply* reply) override;
    std::string GetName() const override;
    std::string GetRegistrationType() const override;
    std::string GetFullName() const override;
    std::string GetHostName() const override;
    std::string GetHostIpAddress() const override;
    uint16_t GetPort() const override;
    std::vector<std::string> GetTxtRecord() const override;
    std::string GetDomainName() const override;
    uint32_t GetInterfaceIndex() const override { return m_interfaceIndex.load(); }
    void Dispose() override;
    void SetBrowsedParameters(uint32_t interfaceIndex, const std::string& name, const std::string& registrationType,
                              const std::string& domain) override;
    bool SetParameters(const std::string& fullName, const std::string& hostName, uint16_t port,
                       const std::vector<std::string>& txtRecords) override;
    void SetIPAddress(const std::string& ipAddress) override;

    void Refresh();
    bool IsAgedOut(uint32_t ms) const;
    void DeallocateDNSServiceRef();
    // The handle a browser resolves and queries through; used on one thread
    // at a time (the registration's or the browser's).
    DNSServiceRef& DNSServiceHandle() { return m_handle; }

    bool IsRegistered() const { return m_registered.load(); }
    bool IsLocalDomain() const { return m_localDomain.load(); }
    int GetUnicastState() const { return m_unicastState.load(); }
    int GetLocalState() const { return m_localState.load(); }
    bool IsReregistrationRequested() const { return m_reregistrationRequested.load(); }
    uint32_t GetRenewalInterval() const { return m_renewalInterval.load(); }

    void OnThreadExecute() override;

protected:
    // What sets a variant of this service apart from it.
    struct Variant
    {
        // How long each pass of the thread waits for its descriptors.
        uint32_t passWaitMs;
        // Whether a registration without TXT strings goes out with an empty
        // record or is refused as a bad parameter.
        bool registersEmptyTxt;
    };

    explicit LinuxOcp1Service(const Variant& variant);

    // What Register does once the parameters are checked and stored: here
    // it registers at once and starts the thread.
    virtual ZeroConfStatusCode StartRegistration();
    // Starts the thread and, for a unicast domain, joins the relay.
    ZeroConfStatusCode StartRegistrationThread();
    // With m_mutex held: what callers see and what renewals advertise.
    void StoreParametersLocked(const std::string& name, const std::string& registrationType, uint16_t port,
                               const std::vector<std::string>& txtRecords, const std::string& domain);
    void Shutdown();

    // Runs on the service's thread inside DNSServiceProcessResult.
    virtual void OnServiceRegisterReply(DNSServiceRef handle, DNSServiceErrorType errorCode, const char* name,
                                        const char* registrationType, const char* domain);
    virtual void StepLocalStateMachine();
    virtual void StepUnicastStateMachine();
    // The local machine's registration step failed with error.
    virtual void OnLocalRegistrationFailed(DNSServiceErrorType error);
    // One pass of the local machine in a state beyond kLocalRenew.
    virtual void StepLocalBeyondRenewal();

    // Clears the confirmation of a unicast registration and registers.
    DNSServiceErrorType RegisterFromThread();
    uint32_t DrawRenewalInterval();
    void ReleaseHandle();
    bool Elapsed(uint32_t ms) const;
    void MarkTime() { m_timeMark.store(ZeroConfGetTickCount()); }

    DNSServiceRef m_handle = nullptr;
    IOcp1ServiceRegisterReply* m_reply = nullptr;
    mutable LinuxOcfMutex m_mutex;
    // Guarded by m_mutex.
    std::string m_name;
    std::string m_registrationType;
    std::string m_domain;
    std::string m_hostName;
    std::string m_hostIpAddress;
    uint16_t m_port = 0;
    std::vector<std::string> m_txtRecords;
    // What renewals advertise: a failed reply empties the port and TXT
    // strings callers see, but a later renewal still registers the service
    // as it was asked for.
    uint16_t m_registrationPort = 0;
    std::vector<std::string> m_registrationTxt;
    // Unguarded from here on: atomics, or fields only the thread touches
    // while it runs.
    std::atomic<uint32_t> m_interfaceIndex{0};
    std::atomic<uint32_t> m_timeMark{0};
    std::atomic<bool> m_localDomain{true};
    std::atomic<int> m_unicastState{kUnicastRegister};
    std::atomic<int> m_localState{kLocalRegister};
    std::atomic<uint32_t> m_renewalInterval{kBaseRenewalIntervalMs};
    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_reregistrationRequested{false};
    std::atomic<bool> m_running{false};
    ZeroConfWakeup m_wakeup;
    std::minstd_rand m_random;

private:
    static void OnServiceRegisterReplyHelper(DNSServiceRef handle, DNSServiceFlags flags,
                                             DNSServiceErrorType errorCode, const char* name, const char* regtype,
                                             const char* domain, void* context);
    // Logs and returns the refusal of bad TXT strings or a second Register.
    ZeroConfStatusCode CheckRegisterArguments(const std::vector<std::string>& txtRecords) const;
    // Keeps what renewals advertise and starts both machines afresh.
    void StoreRegistration(uint32_t interfaceIndex, const std::string& name, const std::string& registrationType,
                           uint16_t port, const std::vector<std::string>& txtRecords, const std::string& domain,
                           IOcp1ServiceRegisterReply* reply);
    DNSServiceErrorType RegisterWithLayer();
    std::unique_ptr<LinuxOcp1Socket> OpenRequestListener();
    void RunPass(LinuxOcp1Socket* listener);
    void CheckReregistrationRequest(LinuxOcp1Socket& listener);

    const Variant m_variant;
    std::unique_ptr<LinuxOcfThread> m_thread;
    bool m_inRelay = false;
};

// Receives the re-registration requests that peers send to UDP 9474 on every
// interface, acknowledges each with the byte 0x01 and forwards it unchanged to
// 127.255.255.255:9475, where every unicast registration's thread checks it.
// One per process; it runs while at least one unicast registration exists.
class LinuxOcp1Service::ReregistrationRequestRelay : public IOcfThread::IOcfThreadStart
{
public:
    static constexpr uint16_t kRelayPort = 9474;
    static constexpr const char* kForwardAddress = "127.255.255.255";
    static constexpr uint8_t kAck = 0x01;
    static constexpr int32_t kMaxDatagramSize = 1500;

    static ReregistrationRequestRelay* GetInstance();
    static void FreeInstance();

    bool Initialize();
    bool Shutdown();
    void RegisterService(LinuxOcp1Service& service);
    // True when no service is left afterwards.
    bool RemoveService(const LinuxOcp1Service& service);
    size_t GetServiceCount() const { return m_services.size(); }
    bool HasThread() const { return m_thread != nullptr; }

    void OnThreadExecute() override;

private:
    ReregistrationRequestRelay() = default;
    ~ReregistrationRequestRelay() override;
    bool RelayOne(LinuxOcp1Socket& socket);

    std::vector<LinuxOcp1Service*> m_services;
    std::unique_ptr<LinuxOcfThread> m_thread;
    std::atomic<bool> m_running{false};
    ZeroConfWakeup m_wakeup;

    static ReregistrationRequestRelay* m_pSingleton;
};

#endif
