#ifndef OCA_RUVIOCP1SERVICE_H
#define OCA_RUVIOCP1SERVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "LinuxOcp1Service.h"

// The device daemon's DNS-SD registration service: the host layer's service
// with the device's timing. Register only keeps the parameters; the thread
// registers. A unicast registration waits a stagger of (k + 1) x 2 s for the
// k-th registration of the process, is withdrawn and registered anew 30 to
// 40 s after a relayed re-registration request or an UpdateRegistration, and
// does not care about connected controllers. A registration that fails, or
// whose reply is an error, keeps its port and TXT strings and is tried again
// after 5 s, doubling up to 5 min. Records of browsed services behave as the
// host layer's.
class RuviOcp1Service : public LinuxOcp1Service
{
public:
    enum
    {
        // Beyond the host layer's local states: waiting out the back-off.
        kLocalFailed = 4,
    };

    enum RuviUnicastState
    {
        kUnicastStagger = 0,
        kUnicastRegisterFirst = 1,
        kUnicastAwaitConfirmation = 2,
        kUnicastConfirmed = 3,
        kUnicastHoldOff = 4,
        kUnicastWithdrawNow = 5,
        kUnicastWithdrawAfterFailure = 6,
        kUnicastPause = 7,
        kUnicastReregister = 8,
        kUnicastAwaitReconfirmation = 9,
        kUnicastFailed = 10,
    };

    static constexpr uint32_t kDefaultPassWaitMs = 2000;
    static constexpr uint32_t kStaggerStepMs = 2000;
    static constexpr uint32_t kRandomWaitMs = 30000;
    static constexpr uint32_t kRandomWaitSpreadMs = 10000;
    static constexpr uint32_t kFirstRetryDelayMs = 5000;
    static constexpr uint32_t kLongestRetryDelayMs = 300000;

    RuviOcp1Service();
    ~RuviOcp1Service() override;

    // How long each pass of the threads of services made from now on waits
    // for its descriptors; tests shorten it.
    static void SetPassWait(uint32_t ms);

    // Takes new parameters and, when anything differs, asks for a
    // re-registration; the interface index and the reply stay as they are.
    void UpdateRegistration(uint32_t interfaceIndex, const std::string& name, const std::string& registrationType,
                            uint16_t port, const std::vector<std::string>& txtRecords, const std::string& domain,
                            IOcp1ServiceRegisterReply* reply);
    // Set by the owner when it renews its registrations; only a unicast
    // registration acts on it.
    void RequestReregistration() { m_reregistrationRequested = true; }

    // The current wait of the thread's machine: the stagger, a random wait,
    // the renewal interval or the back-off.
    uint32_t GetWaitPeriod() const { return m_renewalInterval.load(); }
    // The back-off the next failure will wait.
    uint32_t GetRetryDelay() const;

protected:
    ZeroConfStatusCode StartRegistration() override;
    void OnServiceRegisterReply(DNSServiceRef handle, DNSServiceErrorType errorCode, const char* name,
                                const char* registrationType, const char* domain) override;
    void StepLocalStateMachine() override;
    void StepUnicastStateMachine() override;
    void OnLocalRegistrationFailed(DNSServiceErrorType error) override;
    void StepLocalBeyondRenewal() override;

private:
    void NewRandomWait();
    bool TakeReplyFailure();
    // Withdraws what is left and waits the back-off, which then doubles.
    void WaitOutBackOff();
    void StepUnicastRegisterFirst();
    void StepUnicastReregister();
    void LogRegistrationFailure(bool unicast, DNSServiceErrorType error);
    // What the log lines name: the service's name, type and port.
    void CopyIdentity(std::string& name, std::string& registrationType, unsigned& port) const;

    // Guarded by m_mutex: the reply callback writes both on the thread.
    bool m_replyFailed = false;
    uint32_t m_retryDelayMs = kFirstRetryDelayMs;
};

#endif
