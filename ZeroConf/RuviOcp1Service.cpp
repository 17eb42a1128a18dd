/*
 * Keeps one service registered with DNS-SD through two state machines, one for the local domain
 * and one for unicast domains. Callers only store parameters and set flags; the registration
 * thread steps the machines, which register, wait for the reply, withdraw and retry. The reply
 * handler does not change the state itself but leaves m_registered or m_replyFailed for the next
 * step. Names, parameters and the retry delay are shared under m_mutex. The waits share one pair
 * of values, the time set by MarkTime and m_renewalInterval, so a state that starts a wait sets
 * what it needs before the next state tests Elapsed.
 */
#include "RuviOcp1Service.h"

#include <algorithm>
#include <atomic>

#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "OcfSourceLog.h"

namespace {

constexpr const char* kSourcePath = "ZeroConf/RuviOcp1Service";
constexpr const char* kLocalDomainPart = "local";

// Starts at 1 and counts every Register of the process before it is used, so
// the first registration waits 4 s, the second 6 s: devices that start
// together do not all update the DNS server at once.
std::atomic<uint32_t> gs_counter{1};

std::atomic<uint32_t> g_passWaitMs{RuviOcp1Service::kDefaultPassWaitMs};

}  // namespace

// The pass wait is read once here, so SetPassWait affects only services constructed afterwards.
RuviOcp1Service::RuviOcp1Service() : LinuxOcp1Service(Variant{g_passWaitMs.load(), false}) {}

RuviOcp1Service::~RuviOcp1Service()
{
    // The thread runs this class's machines: it must end before they go.
    Shutdown();
}

void RuviOcp1Service::SetPassWait(uint32_t ms)
{
    g_passWaitMs = ms;
}

ZeroConfStatusCode RuviOcp1Service::StartRegistration()
{
    // The thread registers; Register only keeps the parameters.
    const uint32_t registrationNumber = gs_counter.fetch_add(1) + 1;
    // fetch_add returns the old value, so the first call gets number 2 and waits two stagger
    // steps, the second gets 3 and waits three. Local registrations use up a number too.
    if (!m_localDomain) {
        // A local registration keeps the renewal interval drawn above.
        m_renewalInterval = registrationNumber * kStaggerStepMs;
    }
    {
        // Drops a failure and a grown delay left by an earlier registration; otherwise the first
        // step of the new thread could go straight into a back-off.
        OcfMutexGuard guard(&m_mutex);
        m_replyFailed = false;
        m_retryDelayMs = kFirstRetryDelayMs;
    }
    return StartRegistrationThread();
}

void RuviOcp1Service::UpdateRegistration(uint32_t, const std::string& name, const std::string& registrationType,
                                         uint16_t port, const std::vector<std::string>& txtRecords,
                                         const std::string& domain, IOcp1ServiceRegisterReply*)
{
    // Decided before the lock is taken; the result is compared as well, so a change between local
    // and unicast alone also counts as a change.
    const bool localDomain = FindNoCase(domain, kLocalDomainPart);
    OcfMutexGuard guard(&m_mutex);
    // An update that changes nothing must not set the request flag, as that would withdraw a
    // working registration and register it again. The unnamed arguments, the reply object among
    // them, are ignored.
    if (registrationType == m_registrationType && port == m_registrationPort && name == m_name &&
        domain == m_domain && txtRecords == m_registrationTxt && localDomain == m_localDomain.load()) {
        return;
    }
    // The request flag comes last, so a step that sees it finds the new parameters already stored.
    StoreParametersLocked(name, registrationType, port, txtRecords, domain);
    m_localDomain = localDomain;
    m_reregistrationRequested = true;
}

uint32_t RuviOcp1Service::GetRetryDelay() const
{
    OcfMutexGuard guard(&m_mutex);
    return m_retryDelayMs;
}

void RuviOcp1Service::OnServiceRegisterReply(DNSServiceRef, DNSServiceErrorType errorCode, const char*, const char*,
                                             const char*)
{
    // The name, type and domain DNS-SD answers are not taken over: callers
    // keep seeing what they registered.
    std::string registrationType;
    IOcp1ServiceRegisterReply* reply = nullptr;
    {
        OcfMutexGuard guard(&m_mutex);
        registrationType = m_registrationType;
        if (errorCode == kDNSServiceErr_NoError) {
            m_registered = true;
            m_replyFailed = false;
            m_retryDelayMs = kFirstRetryDelayMs;
        } else {
            // The port and TXT strings stay: the retry registers them again.
            m_replyFailed = true;
        }
        // Copied under the lock but called after it is released, so the callback can use methods
        // that take m_mutex.
        reply = m_reply;
    }
    LOG_WARNING("OnServiceRegisterReply for %s, result %s", registrationType.c_str(),
                DNSServiceErrToString(errorCode));
    if (reply != nullptr) {
        reply->OnServiceRegisterReply(ConvertErrorCode(errorCode), this);
    }
}

bool RuviOcp1Service::TakeReplyFailure()
{
    OcfMutexGuard guard(&m_mutex);
    // Reads and clears in one locked step, so each reported failure leads to one back-off and not
    // to one per pass.
    const bool failed = m_replyFailed;
    m_replyFailed = false;
    return failed;
}

void RuviOcp1Service::CopyIdentity(std::string& name, std::string& registrationType, unsigned& port) const
{
    OcfMutexGuard guard(&m_mutex);
    name = m_name;
    registrationType = m_registrationType;
    port = m_registrationPort;
}

void RuviOcp1Service::WaitOutBackOff()
{
    // The failed registration is given up first, because the unicast machine takes an existing
    // handle for a running registration and would not register again.
    ReleaseHandle();
    uint32_t delay = 0;
    {
        OcfMutexGuard guard(&m_mutex);
        delay = m_retryDelayMs;
        // This wait uses the old value and the doubled one is kept for the next failure: with a
        // first delay of d the waits are d, 2d, 4d and so on up to the longest. A successful reply
        // or a new StartRegistration goes back to the first delay.
        m_retryDelayMs = std::min(delay * 2, kLongestRetryDelayMs);
        m_registered = false;
    }
    std::string name;
    std::string registrationType;
    unsigned port = 0;
    // CopyIdentity takes m_mutex itself, so it is called after the guarded block has ended.
    CopyIdentity(name, registrationType, port);
    // Interval and start time are set before the state changes, so the failed state measures this
    // delay and not the wait before it.
    m_renewalInterval = delay;
    MarkTime();
    if (m_localDomain) {
        m_localState = kLocalFailed;
    } else {
        m_unicastState = kUnicastFailed;
    }
    LOG_WARNING("Registering service name \"%s\", regtype \"%s\" again in %u ms", OcfLogText(name).c_str(),
                OcfLogText(registrationType).c_str(), static_cast<unsigned>(delay));
}

void RuviOcp1Service::LogRegistrationFailure(bool unicast, DNSServiceErrorType error)
{
    std::string name;
    std::string registrationType;
    unsigned port = 0;
    CopyIdentity(name, registrationType, port);
    if (unicast) {
        LOG_ERROR("Registering the unicast service failed (service name \"%s\", regtype \"%s\", port %u), "
                  "errorcode=%ld",
                  OcfLogText(name).c_str(), OcfLogText(registrationType).c_str(), port, static_cast<long>(error));
    } else {
        LOG_ERROR("Registering the service failed (service name \"%s\", regtype \"%s\", port %u), errorcode=%ld",
                  OcfLogText(name).c_str(), OcfLogText(registrationType).c_str(), port, static_cast<long>(error));
    }
}

void RuviOcp1Service::StepLocalStateMachine()
{
    // A failed reply comes before whatever the base machine would do next, since the state may
    // still count on that registration.
    if (TakeReplyFailure()) {
        WaitOutBackOff();
        return;
    }
    LinuxOcp1Service::StepLocalStateMachine();
}

void RuviOcp1Service::OnLocalRegistrationFailed(DNSServiceErrorType error)
{
    LogRegistrationFailure(false, error);
    WaitOutBackOff();
}

void RuviOcp1Service::StepLocalBeyondRenewal()
{
    ReleaseHandle();
    // The handle is released on each pass, but a new registration starts only once the interval is
    // over.
    if (Elapsed(m_renewalInterval.load())) {
        m_localState = kLocalRegister;
    }
}

void RuviOcp1Service::NewRandomWait()
{
    MarkTime();
    // Gives kRandomWaitMs up to kRandomWaitMs + kRandomWaitSpreadMs - 1. The spread keeps devices
    // that react to the same event from acting at the same moment.
    m_renewalInterval = kRandomWaitMs + static_cast<uint32_t>(m_random() % kRandomWaitSpreadMs);
}

void RuviOcp1Service::StepUnicastStateMachine()
{
    if (TakeReplyFailure()) {
        WaitOutBackOff();
        return;
    }
    // Read once, so that the whole step decides on one value even if UpdateRegistration sets the
    // flag meanwhile.
    const bool requested = m_reregistrationRequested.load();
    switch (m_unicastState.load()) {
    case kUnicastStagger:
        if (Elapsed(m_renewalInterval.load())) {
            std::string name;
            std::string registrationType;
            unsigned port = 0;
            CopyIdentity(name, registrationType, port);
            LOG_WARNING("Pre-random timer elapsed for service name \"%s\", regtype \"%s\", port %u",
                        OcfLogText(name).c_str(), OcfLogText(registrationType).c_str(), port);
            m_unicastState = kUnicastRegisterFirst;
        }
        break;
    case kUnicastRegisterFirst:
        StepUnicastRegisterFirst();
        break;
    case kUnicastAwaitConfirmation:
    case kUnicastAwaitReconfirmation:
        // Without a confirmation in time the registration goes to withdrawal, where a reply that
        // arrives just before the next step can still save it.
        if (m_registered) {
            m_unicastState = kUnicastConfirmed;
        } else if (Elapsed(m_renewalInterval.load())) {
            m_unicastState = kUnicastWithdrawNow;
        }
        break;
    case kUnicastConfirmed:
        // A request does not act at once: the random hold-off has to pass first, and requests
        // arriving during it are covered by the same withdrawal.
        if (requested) {
            NewRandomWait();
            m_unicastState = kUnicastHoldOff;
        }
        break;
    case kUnicastHoldOff:
        if (Elapsed(m_renewalInterval.load())) {
            m_unicastState = requested ? kUnicastWithdrawNow : kUnicastConfirmed;
        }
        break;
    case kUnicastWithdrawNow:
        // Only a confirmed registration is kept; one DNS-SD never confirmed
        // is withdrawn and tried again.
        if (m_handle != nullptr && !requested && m_registered) {
            m_unicastState = kUnicastConfirmed;
            break;
        }
        [[fallthrough]];
    case kUnicastWithdrawAfterFailure:
        // The flag is cleared at the withdrawal, so an update arriving later sets it again and is
        // handled once the service is confirmed. The wait drawn here serves the pause and then,
        // restarted, the confirmation after registering again.
        ReleaseHandle();
        m_reregistrationRequested = false;
        NewRandomWait();
        m_unicastState = kUnicastPause;
        break;
    case kUnicastPause:
        if (Elapsed(m_renewalInterval.load())) {
            m_unicastState = kUnicastReregister;
        }
        break;
    case kUnicastReregister:
        StepUnicastReregister();
        break;
    // Among others the state after a back-off, kUnicastFailed: it waits out the delay set there
    // and starts over. The request flag is cleared because a fresh registration follows anyway.
    default:
        ReleaseHandle();
        if (Elapsed(m_renewalInterval.load())) {
            m_reregistrationRequested = false;
            m_unicastState = kUnicastRegisterFirst;
        }
        break;
    }
}

void RuviOcp1Service::StepUnicastRegisterFirst()
{
    // A handle that already exists is not registered a second time; only its confirmation is
    // awaited.
    if (m_handle != nullptr) {
        NewRandomWait();
        m_unicastState = kUnicastAwaitConfirmation;
        return;
    }
    const DNSServiceErrorType error = RegisterFromThread();
    if (error == kDNSServiceErr_NoError) {
        NewRandomWait();
        m_unicastState = kUnicastAwaitConfirmation;
        return;
    }
    // A first registration that fails uses the growing back-off, unlike a failed reregistration,
    // which goes round through withdrawal and a random pause.
    LogRegistrationFailure(true, error);
    WaitOutBackOff();
}

void RuviOcp1Service::StepUnicastReregister()
{
    // A handle still held has to be withdrawn before registering anew; the machine comes back here
    // after the pause.
    if (m_handle != nullptr) {
        m_unicastState = kUnicastWithdrawAfterFailure;
        return;
    }
    const DNSServiceErrorType error = RegisterFromThread();
    if (error == kDNSServiceErr_NoError) {
        // The random wait drawn at the withdrawal bounds the confirmation.
        MarkTime();
        m_unicastState = kUnicastAwaitReconfirmation;
        return;
    }
    LogRegistrationFailure(true, error);
    // The retry delay is left alone here; the withdrawal state draws a new random wait, which
    // spaces out the attempts.
    m_unicastState = kUnicastWithdrawAfterFailure;
}
