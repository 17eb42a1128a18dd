/*
 * Registers a service through the DNS-SD layer and keeps it registered from a thread of its own;
 * the same object can also hold the data of a browsed service. Register checks and stores the
 * arguments, makes the first registration on the caller's thread and then starts the thread. Each
 * pass of that thread waits on descriptors, processes replies and requests, and takes one step of
 * either the local or the unicast state machine. m_mutex guards the names, port, TXT strings and
 * reply pointer. The handle has no lock, so Shutdown ends the thread before releasing it.
 */
#include "LinuxOcp1Service.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <mutex>

#include "LinuxOcp1Socket.h"
#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "OcfSourceLog.h"
#include "OcfHostInterfaceEvents.h"
#include "ReconfirmMessage.h"

namespace {

constexpr const char* kSourcePath = "ZeroConf/LinuxOcp1Service";
constexpr const char* kLocalDomainPart = "local";
// Reported as host name and address of the object's own registration once it succeeds, whichever
// interface it was made on.
constexpr const char* kRegisteredHostName = "localhost";
constexpr const char* kRegisteredHostAddress = "127.0.0.1";
// Requests shorter than a marker and a length carry nothing to look at.
constexpr int32_t kMinRequestSize = 3;
constexpr uint8_t kLoopbackNet = 127;

struct ErrorName
{
    int32_t code;
    const char* name;
};

// Serves the log texts only; a code that is not listed is printed as "unknown error" next to its
// number.
constexpr ErrorName kErrorNames[] = {
    {kDNSServiceErr_NoError, "kDNSServiceErr_NoError"},
    {kDNSServiceErr_Unknown, "kDNSServiceErr_Unknown"},
    {kDNSServiceErr_NoSuchName, "kDNSServiceErr_NoSuchName"},
    {kDNSServiceErr_NoMemory, "kDNSServiceErr_NoMemory"},
    {kDNSServiceErr_BadParam, "kDNSServiceErr_BadParam"},
    {kDNSServiceErr_BadReference, "kDNSServiceErr_BadReference"},
    {kDNSServiceErr_BadState, "kDNSServiceErr_BadState"},
    {kDNSServiceErr_BadFlags, "kDNSServiceErr_BadFlags"},
    {kDNSServiceErr_Unsupported, "kDNSServiceErr_Unsupported"},
    {kDNSServiceErr_NotInitialized, "kDNSServiceErr_NotInitialized"},
    {kDNSServiceErr_AlreadyRegistered, "kDNSServiceErr_AlreadyRegistered"},
    {kDNSServiceErr_NameConflict, "kDNSServiceErr_NameConflict"},
    {kDNSServiceErr_Invalid, "kDNSServiceErr_Invalid"},
    {kDNSServiceErr_Firewall, "kDNSServiceErr_Firewall"},
    {kDNSServiceErr_Incompatible, "kDNSServiceErr_Incompatible"},
    {kDNSServiceErr_BadInterfaceIndex, "kDNSServiceErr_BadInterfaceIndex"},
    {kDNSServiceErr_Refused, "kDNSServiceErr_Refused"},
    {kDNSServiceErr_NoSuchRecord, "kDNSServiceErr_NoSuchRecord"},
    {kDNSServiceErr_NoAuth, "kDNSServiceErr_NoAuth"},
    {kDNSServiceErr_NoSuchKey, "kDNSServiceErr_NoSuchKey"},
    {kDNSServiceErr_NATTraversal, "kDNSServiceErr_NATTraversal"},
    {kDNSServiceErr_DoubleNAT, "kDNSServiceErr_DoubleNAT"},
    {kDNSServiceErr_BadTime, "kDNSServiceErr_BadTime"},
    {kDNSServiceErr_BadSig, "kDNSServiceErr_BadSig"},
    {kDNSServiceErr_BadKey, "kDNSServiceErr_BadKey"},
    {kDNSServiceErr_Transient, "kDNSServiceErr_Transient"},
    {kDNSServiceErr_ServiceNotRunning, "kDNSServiceErr_ServiceNotRunning"},
    {kDNSServiceErr_NATPortMappingUnsupported, "kDNSServiceErr_NATPortMappingUnsupported"},
    {kDNSServiceErr_NATPortMappingDisabled, "kDNSServiceErr_NATPortMappingDisabled"},
    {kDNSServiceErr_NoRouter, "kDNSServiceErr_NoRouter"},
    {kDNSServiceErr_PollingMode, "kDNSServiceErr_PollingMode"},
    {kDNSServiceErr_Timeout, "kDNSServiceErr_Timeout"},
};

// Register and Shutdown of different services may run on different threads;
// joining the relay and leaving it (with its shutdown when it empties) must
// not interleave.
std::mutex g_relayMutex;

std::string ToLower(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower) {
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative for bytes above 127, such as those of UTF-8 names.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// "example.com." and "example.com" name the same domain.
std::string WithoutFinalDot(const std::string& text)
{
    if (!text.empty() && text.back() == '.') {
        return text.substr(0, text.size() - 1);
    }
    return text;
}

// Ignores case and one final dot, so "_OCA._tcp." equals "_oca._tcp". An empty first name, or a
// lone ".", equals nothing, which makes a re-registration request with an empty field match no
// service.
bool SameName(const std::string& a, const std::string& b)
{
    const std::string left = WithoutFinalDot(a);
    return !left.empty() && ToLower(left) == ToLower(WithoutFinalDot(b));
}

bool IsLoopbackSource(const std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        return false;
    }
    return (ntohl(parsed.s_addr) >> 24) == kLoopbackNet;
}

uint16_t NumberOfConnectedControllers()
{
    return RetrieveNumberOfConnectedControllers();
}

}  // namespace

LinuxOcp1Service::LinuxOcp1Service() : LinuxOcp1Service(Variant{kPassWaitMs, true}) {}

LinuxOcp1Service::LinuxOcp1Service(const Variant& variant) : m_random(std::random_device{}()), m_variant(variant) {}

LinuxOcp1Service::~LinuxOcp1Service()
{
    // The thread runs on this object, so it must end before the members go. After an earlier
    // Shutdown this finds no thread, relay entry or handle and only clears the fields again.
    Shutdown();
}

ZeroConfStatusCode LinuxOcp1Service::ConvertErrorCode(int32_t dnsError)
{
    switch (dnsError) {
    case kDNSServiceErr_NoError:
        return kZeroConfNoError;
    case kDNSServiceErr_Unknown:
        return kZeroConfUnknownError;
    case kDNSServiceErr_NoMemory:
        return kZeroConfNoMemory;
    case kDNSServiceErr_BadParam:
        return kZeroConfBadParameter;
    case kDNSServiceErr_Incompatible:
        return kZeroConfIncompatible;
    case kDNSServiceErr_Refused:
    case kDNSServiceErr_ServiceNotRunning:
        return kZeroConfRefused;
    default:
        // Codes without a counterpart are logged here because the caller cannot tell them apart
        // later: a name conflict, for example, also arrives as kZeroConfUnknownError.
        LOG_ERROR("DNS specific error %ld received", static_cast<long>(dnsError));
        return kZeroConfUnknownError;
    }
}

const char* LinuxOcp1Service::DNSServiceErrToString(int32_t dnsError)
{
    for (const ErrorName& entry : kErrorNames) {
        if (entry.code == dnsError) {
            return entry.name;
        }
    }
    return "unknown error";
}

bool LinuxOcp1Service::FindNoCase(const std::string& text, const std::string& part)
{
    // An empty part is found in every text, so an empty stored field passes the checks of
    // SetParameters.
    return ToLower(text).find(ToLower(part)) != std::string::npos;
}

// Encodes the strings as TXT data, each behind its length byte: {"a=1", "b"} becomes 3 a = 1 1 b
// and returns 6. Zero stands for an empty list as well as for a refused one, so callers look at
// the list first.
uint16_t LinuxOcp1Service::ParseTxtRecords(const std::vector<std::string>& strings, uint8_t* buffer, uint16_t size)
{
    if (buffer != nullptr) {
        std::fill(buffer, buffer + size, 0);
    }
    if (strings.empty() || buffer == nullptr) {
        return 0;
    }
    size_t total = 0;
    for (const std::string& text : strings) {
        total += text.size() + 1;
    }
    // The whole size is known before the first byte is written, so a refused list leaves the
    // buffer zeroed rather than half filled.
    if (total > kMaxTxtDataSize || total > size) {
        LOG_ERROR("TXT Record is too large");
        return 0;
    }
    uint8_t* cursor = buffer;
    for (const std::string& text : strings) {
        // Each string is below 254 bytes here, so its length fits the byte.
        *cursor++ = static_cast<uint8_t>(text.size());
        std::copy(text.begin(), text.end(), cursor);
        cursor += text.size();
    }
    return static_cast<uint16_t>(total);
}

bool LinuxOcp1Service::RequestMatches(const std::string& requestName, const std::string& requestType,
                                      const std::string& requestDomain, const std::string& name,
                                      const std::string& registrationType, const std::string& domain)
{
    return SameName(requestType, registrationType) && SameName(requestName, name) &&
           SameName(requestDomain, domain);
}

ZeroConfStatusCode LinuxOcp1Service::CheckRegisterArguments(const std::vector<std::string>& txtRecords) const
{
    if (!txtRecords.empty()) {
        // A trial encoding into a scratch buffer, done so that bad TXT strings are refused before
        // any stored state changes.
        uint8_t txtBuffer[kTxtBufferSize] = {};
        if (ParseTxtRecords(txtRecords, txtBuffer, kTxtBufferSize) == 0) {
            LOG_ERROR("Incorrect length of txt records");
            return kZeroConfBadParameter;
        }
    }
    // The thread object marks a registration in progress until Shutdown removes it. When the layer
    // refuses the first registration no thread is created, so Register can be called again
    // directly.
    if (m_thread) {
        LOG_ERROR("Calling Register twice on the same service object");
        return kZeroConfRefused;
    }
    return kZeroConfNoError;
}

// Must run before the thread exists: apart from the fields the getters share, it resets the state
// the thread works on without taking the lock.
void LinuxOcp1Service::StoreRegistration(uint32_t interfaceIndex, const std::string& name,
                                         const std::string& registrationType, uint16_t port,
                                         const std::vector<std::string>& txtRecords, const std::string& domain,
                                         IOcp1ServiceRegisterReply* reply)
{
    {
        OcfMutexGuard guard(&m_mutex);
        m_reply = reply;
        StoreParametersLocked(name, registrationType, port, txtRecords, domain);
    }
    // Fixed for the whole registration: it selects the state machine and decides whether a request
    // listener is opened and the relay joined.
    m_localDomain = FindNoCase(domain, kLocalDomainPart);
    MarkTime();
    m_registered = false;
    m_interfaceIndex = interfaceIndex;
    m_renewalInterval = DrawRenewalInterval();
    // An object from a pool starts afresh, not in the state its last use left.
    m_localState = kLocalRegister;
    m_unicastState = kUnicastRegister;
    m_reregistrationRequested = false;
    m_wakeup.Clear();
}

// The caller must hold m_mutex.
void LinuxOcp1Service::StoreParametersLocked(const std::string& name, const std::string& registrationType,
                                             uint16_t port, const std::vector<std::string>& txtRecords,
                                             const std::string& domain)
{
    m_registrationType = registrationType;
    m_port = port;
    m_name = name;
    m_domain = domain;
    m_txtRecords = txtRecords;
    // Port and TXT strings are kept twice. A failed reply clears m_port and m_txtRecords, which
    // the getters show, while these copies survive so that the thread can register again with the
    // original values.
    m_registrationPort = port;
    m_registrationTxt = txtRecords;
}

ZeroConfStatusCode LinuxOcp1Service::StartRegistrationThread()
{
    ZeroConfStatusCode status = kZeroConfNoError;
    m_thread = std::make_unique<LinuxOcfThread>();
    if (!m_thread->Initialize(*this)) {
        LOG_ERROR("Initializing the register reply checking thread failed");
        // Nothing would drive or renew the registration: withdraw it.
        m_thread.reset();
        ReleaseHandle();
        return kZeroConfUnknownError;
    }
    // Set before Start because the thread body loops only while it is true; set afterwards, a
    // quick thread could find it false and end at once.
    m_running = true;
    if (!m_thread->Start()) {
        LOG_ERROR("Starting the register reply checking thread failed");
        status = kZeroConfUnknownError;
    }
    if (!m_localDomain) {
        // Held from Initialize to RegisterService, so that another service leaving the relay
        // cannot shut it down in between.
        std::lock_guard<std::mutex> relayLock(g_relayMutex);
        ReregistrationRequestRelay* relay = ReregistrationRequestRelay::GetInstance();
        if (relay->Initialize()) {
            relay->RegisterService(*this);
            // Tells Shutdown that there is a relay entry to undo. When the relay cannot be
            // initialized, the registration goes on without it.
            m_inRelay = true;
        }
    }
    return status;
}

ZeroConfStatusCode LinuxOcp1Service::Register(uint32_t interfaceIndex, const std::string& name,
                                              const std::string& registrationType, uint16_t port,
                                              const std::vector<std::string>& txtRecords, const std::string& domain,
                                              IOcp1ServiceRegisterReply* reply)
{
    // A refusal here leaves an already running registration as it is.
    const ZeroConfStatusCode refusal = CheckRegisterArguments(txtRecords);
    if (refusal != kZeroConfNoError) {
        return refusal;
    }
    StoreRegistration(interfaceIndex, name, registrationType, port, txtRecords, domain, reply);
    return StartRegistration();
}

ZeroConfStatusCode LinuxOcp1Service::StartRegistration()
{
    // The first attempt runs on the caller's thread, so an immediate error is returned instead of
    // being retried in the background. Success only means that the request was taken; the outcome
    // comes through the reply.
    const DNSServiceErrorType result = RegisterWithLayer();
    if (result != kDNSServiceErr_NoError) {
        std::string name;
        std::string registrationType;
        std::string domain;
        unsigned port = 0;
        {
            // The values are copied under the lock so that the logging below runs without it.
            OcfMutexGuard guard(&m_mutex);
            name = m_name;
            registrationType = m_registrationType;
            domain = m_domain;
            port = m_registrationPort;
        }
        LOG_ERROR("Registering the service failed (service name \"%s\", regtype \"%s\", port %u, domain \"%s\"), "
                  "error=%s (%ld)",
                  OcfLogText(name).c_str(), OcfLogText(registrationType).c_str(), port, OcfLogText(domain).c_str(),
                  DNSServiceErrToString(result), static_cast<long>(result));
        return ConvertErrorCode(result);
    }
    return StartRegistrationThread();
}

void LinuxOcp1Service::OnServiceRegisterReplyHelper(DNSServiceRef handle, DNSServiceFlags, DNSServiceErrorType errorCode,
                                                    const char* name, const char* regtype, const char* domain,
                                                    void* context)
{
    // The context is the object that RegisterWithLayer passed in, so the object must outlive the
    // handle. The call arrives from within DNSServiceProcessResult, on the registration thread.
    static_cast<LinuxOcp1Service*>(context)->OnServiceRegisterReply(handle, errorCode, name, regtype, domain);
}

void LinuxOcp1Service::OnServiceRegisterReply(DNSServiceRef, DNSServiceErrorType errorCode, const char* name,
                                              const char* registrationType, const char* domain)
{
    IOcp1ServiceRegisterReply* reply = nullptr;
    {
        OcfMutexGuard guard(&m_mutex);
        if (errorCode == kDNSServiceErr_NoError) {
            // The responder may have renamed the service.
            m_name = name != nullptr ? name : "";
            m_registrationType = registrationType != nullptr ? registrationType : "";
            m_domain = domain != nullptr ? domain : "";
            m_hostName = kRegisteredHostName;
            m_hostIpAddress = kRegisteredHostAddress;
        } else {
            // Only the visible values are cleared; the next RegisterWithLayer reads
            // m_registrationPort and m_registrationTxt.
            m_port = 0;
            m_txtRecords.clear();
        }
        reply = m_reply;
    }
    if (errorCode == kDNSServiceErr_NoError) {
        // Raised after the names are stored; the unicast state machine waits for it to leave its
        // two reply-waiting states.
        m_registered = true;
    }
    if (reply != nullptr) {
        // Called after the lock is released, because the receiver gets this object and its getters
        // take the same mutex.
        reply->OnServiceRegisterReply(ConvertErrorCode(errorCode), this);
    }
}

void LinuxOcp1Service::Dispose()
{
    Shutdown();
}

void LinuxOcp1Service::Shutdown()
{
    // Cleared before the signal, so that the thread finds it false when the signal wakes it.
    m_running = false;
    m_wakeup.Signal();
    if (m_thread) {
        if (!m_thread->Join(kJoinTimeoutMs)) {
            LOG_WARNING("Joining the register reply checking thread failed");
        }
        // Terminate waits for a body that is still running: the thread never
        // outlives what it uses.
        m_thread->Terminate();
        m_thread.reset();
    }
    if (m_inRelay) {
        std::lock_guard<std::mutex> relayLock(g_relayMutex);
        ReregistrationRequestRelay* relay = ReregistrationRequestRelay::GetInstance();
        // A true result means that the relay is to be closed; this happens under the lock that
        // joining takes, so no service can join a relay that is being freed.
        if (relay->RemoveService(*this)) {
            relay->Shutdown();
            ReregistrationRequestRelay::FreeInstance();
        }
        m_inRelay = false;
    }
    // Released only now, since the thread processes and replaces the handle without a lock.
    ReleaseHandle();
    OcfMutexGuard guard(&m_mutex);
    m_name.clear();
    m_registrationType.clear();
    m_domain.clear();
    m_hostName.clear();
    m_hostIpAddress.clear();
    m_port = 0;
    m_txtRecords.clear();
    m_registrationPort = 0;
    m_registrationTxt.clear();
    m_reply = nullptr;
}

// This getter and those below return copies made under the lock, because a reply on the
// registration thread may replace the values at any moment.
std::string LinuxOcp1Service::GetName() const
{
    OcfMutexGuard guard(&m_mutex);
    return m_name;
}

std::string LinuxOcp1Service::GetRegistrationType() const
{
    OcfMutexGuard guard(&m_mutex);
    return m_registrationType;
}

std::string LinuxOcp1Service::GetHostName() const
{
    OcfMutexGuard guard(&m_mutex);
    return m_hostName;
}

std::string LinuxOcp1Service::GetHostIpAddress() const
{
    OcfMutexGuard guard(&m_mutex);
    return m_hostIpAddress;
}

uint16_t LinuxOcp1Service::GetPort() const
{
    OcfMutexGuard guard(&m_mutex);
    return m_port;
}

std::vector<std::string> LinuxOcp1Service::GetTxtRecord() const
{
    OcfMutexGuard guard(&m_mutex);
    return m_txtRecords;
}

std::string LinuxOcp1Service::GetDomainName() const
{
    OcfMutexGuard guard(&m_mutex);
    return m_domain;
}

std::string LinuxOcp1Service::GetFullName() const
{
    std::string name;
    std::string registrationType;
    std::string domain;
    {
        // One lock for all three parts, so that a reply cannot mix an old name with a new type or
        // domain.
        OcfMutexGuard guard(&m_mutex);
        name = m_name;
        registrationType = m_registrationType;
        domain = m_domain;
    }
    if (name.empty() || registrationType.empty() || domain.empty()) {
        return std::string();
    }
    char fullName[kDNSServiceMaxDomainName] = {};
    if (DNSServiceConstructFullName(fullName, name.c_str(), registrationType.c_str(), domain.c_str()) ==
        kDNSServiceErr_NoError) {
        return fullName;
    }
    // The fallback joins the parts without escaping, so the type has to bring its own final dot:
    // "Box", "_oca._tcp." and "local." give "Box._oca._tcp.local.".
    return name + "." + registrationType + domain;
}

void LinuxOcp1Service::SetBrowsedParameters(uint32_t interfaceIndex, const std::string& name,
                                            const std::string& registrationType, const std::string& domain)
{
    // A record comes disposed from its pool, so normally there is no handle;
    // one left over would otherwise keep its query running unseen.
    ReleaseHandle();
    OcfMutexGuard guard(&m_mutex);
    // A browsed service has no reply receiver. Host, address, port and TXT strings stay empty
    // until SetParameters and SetIPAddress fill them, and the time mark set below starts its
    // ageing.
    m_reply = nullptr;
    m_name = name;
    m_registrationType = registrationType;
    m_domain = domain;
    m_hostName.clear();
    m_hostIpAddress.clear();
    m_port = 0;
    m_interfaceIndex = interfaceIndex;
    m_txtRecords.clear();
    MarkTime();
    m_running = false;
}

bool LinuxOcp1Service::SetParameters(const std::string& fullName, const std::string& hostName, uint16_t port,
                                     const std::vector<std::string>& txtRecords)
{
    OcfMutexGuard guard(&m_mutex);
    // An entirely empty call resets the resolved values. It skips the name checks and leaves the
    // IP address alone.
    if (fullName.empty() && hostName.empty() && port == 0 && txtRecords.empty()) {
        m_hostName.clear();
        m_port = 0;
        m_txtRecords.clear();
        return true;
    }
    // The three checks come before any assignment, so a mismatch changes nothing. "Box",
    // "_oca._tcp" and "local." are all found in "box._OCA._tcp.local.", since case is ignored.
    if (!FindNoCase(fullName, m_name)) {
        LOG_ERROR("Service name \"%s\" not part of full name \"%s\"", OcfLogText(m_name).c_str(),
                  OcfLogText(fullName).c_str());
        return false;
    }
    if (!FindNoCase(fullName, m_registrationType)) {
        LOG_ERROR("Registration type \"%s\" not part of full name \"%s\"", OcfLogText(m_registrationType).c_str(),
                  OcfLogText(fullName).c_str());
        return false;
    }
    if (!FindNoCase(fullName, m_domain)) {
        LOG_ERROR("Domain \"%s\" not part of full name \"%s\"", OcfLogText(m_domain).c_str(),
                  OcfLogText(fullName).c_str());
        return false;
    }
    m_hostName = hostName;
    m_port = port;
    m_txtRecords = txtRecords;
    return true;
}

void LinuxOcp1Service::SetIPAddress(const std::string& ipAddress)
{
    {
        OcfMutexGuard guard(&m_mutex);
        m_hostIpAddress = ipAddress;
    }
    // Zero switches ageing off: IsAgedOut is false for it however much time passes, until the mark
    // is set again.
    m_timeMark = 0;
}

void LinuxOcp1Service::Refresh()
{
    MarkTime();
}

bool LinuxOcp1Service::IsAgedOut(uint32_t ms) const
{
    // Loaded once, so that the zero test and the time comparison use the same mark even if another
    // thread changes it.
    const uint32_t mark = m_timeMark.load();
    return mark != 0 && ZeroConfElapsed(mark, ms);
}

void LinuxOcp1Service::DeallocateDNSServiceRef()
{
    ReleaseHandle();
}

// Setting the handle to null makes a second call do nothing and tells the state machines that a
// new registration is needed. While the thread runs, only the thread may get here.
void LinuxOcp1Service::ReleaseHandle()
{
    if (m_handle != nullptr) {
        DNSServiceRefDeallocate(m_handle);
        m_handle = nullptr;
    }
}

uint32_t LinuxOcp1Service::DrawRenewalInterval()
{
    // Yields the base interval plus 0 to kRenewalIntervalSpreadMs - 1, which keeps services
    // started together from renewing in step.
    return kBaseRenewalIntervalMs + static_cast<uint32_t>(m_random() % kRenewalIntervalSpreadMs);
}

bool LinuxOcp1Service::Elapsed(uint32_t ms) const
{
    return ZeroConfElapsed(m_timeMark.load(), ms);
}

DNSServiceErrorType LinuxOcp1Service::RegisterWithLayer()
{
    std::string name;
    std::string registrationType;
    std::string domain;
    uint16_t port = 0;
    std::vector<std::string> txtRecords;
    {
        // m_name may by now hold the name that the responder chose, so a renewal asks for that
        // one, but with the port and TXT strings originally given.
        OcfMutexGuard guard(&m_mutex);
        name = m_name;
        registrationType = m_registrationType;
        domain = m_domain;
        port = m_registrationPort;
        txtRecords = m_registrationTxt;
    }
    uint8_t txtBuffer[kTxtBufferSize] = {};
    uint16_t txtLength = 0;
    // An empty list is registered with length 0 when the variant allows it. Otherwise
    // ParseTxtRecords returns 0 for it and the registration is refused as a bad parameter.
    if (!txtRecords.empty() || !m_variant.registersEmptyTxt) {
        txtLength = ParseTxtRecords(txtRecords, txtBuffer, kTxtBufferSize);
        if (txtLength == 0) {
            return kDNSServiceErr_BadParam;
        }
    }
    const DNSServiceErrorType result =
        DNSServiceRegister(&m_handle, 0, m_interfaceIndex.load(), name.c_str(), registrationType.c_str(),
                           domain.c_str(), nullptr, htons(port), txtLength, txtBuffer, OnServiceRegisterReplyHelper,
                           this);
    if (result != kDNSServiceErr_NoError) {
        // Everything else here takes a non-null handle to mean a live registration, so a failed
        // call must not leave a value behind.
        m_handle = nullptr;
    }
    return result;
}

DNSServiceErrorType LinuxOcp1Service::RegisterFromThread()
{
    // The unicast machine must wait for a fresh reply, so the result of the previous registration
    // is forgotten before the new one starts. The local machine does not read this flag.
    if (!m_localDomain) {
        m_registered = false;
    }
    return RegisterWithLayer();
}

std::unique_ptr<LinuxOcp1Socket> LinuxOcp1Service::OpenRequestListener()
{
    auto listener = std::make_unique<LinuxOcp1Socket>();
    // Several unicast services of this host each bind the port and each
    // receives the loopback broadcast.
    if (!listener->SetNetworkProtocolType(kSocketNetworkProtocolIPv4) ||
        !listener->SetTransportProtocolType(kSocketTransportProtocolUDP) || !listener->Open() ||
        !listener->EnablePortSharing() || !listener->Bind(kReregistrationPort)) {
        // Any failed step ends up here, and the thread then runs without a listener. Port sharing
        // is enabled before Bind because it has to be in force when the port is claimed.
        LOG_ERROR("Failed to create reconfirm request listen socket.");
        listener->Close();
        return nullptr;
    }
    return listener;
}

void LinuxOcp1Service::OnThreadExecute()
{
    // Belongs to the thread alone: it is opened, used and closed in this function, so it needs no
    // lock.
    std::unique_ptr<LinuxOcp1Socket> listener;
    if (!m_localDomain) {
        listener = OpenRequestListener();
    }
    while (m_running) {
        RunPass(listener.get());
    }
    if (listener) {
        listener->Close();
    }
}

// One turn of the thread: wait, process a register reply, read a re-registration request, then
// take one state step. Events come before the step so that it already sees their result.
void LinuxOcp1Service::RunPass(LinuxOcp1Socket* listener)
{
    enum { kWakeupEntry, kHandleEntry, kListenerEntry, kEntries };
    struct pollfd entries[kEntries] = {};
    entries[kWakeupEntry] = {m_wakeup.Descriptor(), POLLIN, 0};
    // Rebuilt on each pass because the handle may have been released or replaced. poll skips
    // negative descriptors, so a missing handle or listener simply keeps its slot.
    entries[kHandleEntry] = {m_handle != nullptr ? DNSServiceRefSockFD(m_handle) : -1, POLLIN, 0};
    entries[kListenerEntry] = {listener != nullptr ? listener->GetDescriptor() : -1, POLLIN, 0};
    if (entries[kWakeupEntry].fd < 0 && entries[kHandleEntry].fd < 0 && entries[kListenerEntry].fd < 0) {
        // Nothing to wait on: pace the pass instead of spinning.
        m_wakeup.Sleep(m_variant.passWaitMs);
    }
    // The timeout lets the state machine look at its intervals even when nothing arrives.
    const int ready = poll(entries, kEntries, static_cast<int>(m_variant.passWaitMs));
    const ZeroConfPass pass("registration service");
    if (ready < 0 && errno != EINTR) {
        LOG_ERROR("Select failed, errorcode=%d", errno);
        if (m_localDomain) {
            m_localState = kLocalRenew;
        } else {
            // This state may still keep the registration: with a controller connected, a live
            // handle, a reply received and no request pending, the machine returns to
            // kUnicastControllersConnected.
            m_unicastState = kUnicastWithdrawDecision;
        }
    }
    // Errors and hang-ups go to DNSServiceProcessResult as well, so that it can report them and
    // the recovery below runs.
    if (ready > 0 && (entries[kHandleEntry].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && m_handle != nullptr) {
        const DNSServiceErrorType error = DNSServiceProcessResult(m_handle);
        if (error != kDNSServiceErr_NoError) {
            LOG_ERROR("Error when processing register result, error=%s (%d)", DNSServiceErrToString(error),
                      static_cast<int>(error));
            if (m_localDomain) {
                m_localState = kLocalRenew;
            } else {
                // Released at once, unlike in the local case where kLocalRenew does it. With a
                // null handle kUnicastWithdrawDecision has to withdraw, even while controllers are
                // connected.
                ReleaseHandle();
                m_unicastState = kUnicastWithdrawDecision;
            }
        }
    }
    if (ready > 0 && listener != nullptr && (entries[kListenerEntry].revents & POLLIN) != 0) {
        CheckReregistrationRequest(*listener);
    }
    // Shutdown may have begun during this pass; stopping here avoids starting a registration that
    // would be withdrawn straight away.
    if (!m_running) {
        return;
    }
    if (m_localDomain) {
        StepLocalStateMachine();
    } else {
        StepUnicastStateMachine();
    }
}

void LinuxOcp1Service::CheckReregistrationRequest(LinuxOcp1Socket& listener)
{
    uint8_t request[kMaxRequestSize];
    std::string source;
    uint16_t sourcePort = 0;
    const int32_t received = listener.ReceiveFrom(request, kMaxRequestSize, source, sourcePort);
    // Also covers negative results, so the cast to size_t below only sees a positive length.
    if (received <= kMinRequestSize) {
        return;
    }
    // Only the relay of this host may ask; it sends from loopback.
    if (!IsLoopbackSource(source)) {
        LOG_WARNING("Re-registration request from %s refused: it did not come through this host's relay",
                    source.c_str());
        return;
    }
    std::string name;
    std::string registrationType;
    std::string domain;
    const ReconfirmMessage::Status status =
        ReconfirmMessage::ReadServiceNames(request, static_cast<size_t>(received), name, registrationType, domain);
    if (status == ReconfirmMessage::Status::kBadHead) {
        LOG_ERROR("Corrupt reconfirm request message received (header)");
        return;
    }
    if (status == ReconfirmMessage::Status::kBadBody) {
        LOG_ERROR("Corrupt reconfirm request message received (body)");
        return;
    }
    bool matches = false;
    {
        OcfMutexGuard guard(&m_mutex);
        matches = RequestMatches(name, registrationType, domain, m_name, m_registrationType, m_domain);
    }
    if (matches) {
        // Only a flag is set, and the state machine acts on it later. Several requests before the
        // next withdrawal therefore cause a single re-registration.
        m_reregistrationRequested = true;
    }
}

// Takes one step per pass: register, stay registered for the renewal interval, then withdraw and
// register again. Renewal interrupts the service's visibility, so it is put off while controllers
// are connected.
void LinuxOcp1Service::StepLocalStateMachine()
{
    switch (m_localState.load()) {
    case kLocalRenew:
        ReleaseHandle();
        m_timeMark = 0;
        m_localState = kLocalRegister;
        // Withdrawal and new registration share one pass, which keeps the gap between them short.
        [[fallthrough]];
    case kLocalRegister:
        // On the first pass the handle already exists from StartRegistration, so only the state
        // moves on, and the interval counts from the mark set in StoreRegistration.
        if (m_handle != nullptr) {
            m_localState = kLocalRegistered;
        } else if (const DNSServiceErrorType error = RegisterFromThread(); error == kDNSServiceErr_NoError) {
            m_renewalInterval = DrawRenewalInterval();
            MarkTime();
            m_localState = kLocalRegistered;
        } else {
            OnLocalRegistrationFailed(error);
        }
        break;
    case kLocalRegistered:
        // An interval of zero would switch renewal off.
        if (m_renewalInterval.load() != 0 && Elapsed(m_renewalInterval.load())) {
            m_localState = NumberOfConnectedControllers() == 0 ? kLocalRenew : kLocalWaitForNoController;
        }
        break;
    case kLocalWaitForNoController:
        if (NumberOfConnectedControllers() == 0) {
            m_localState = kLocalRenew;
        }
        break;
    default:
        StepLocalBeyondRenewal();
        break;
    }
}

void LinuxOcp1Service::OnLocalRegistrationFailed(DNSServiceErrorType)
{
    m_localState = kLocalRegister;
    // The state stays at kLocalRegister, so the next pass tries again; the pause keeps a lasting
    // failure from being retried in a tight loop.
    m_wakeup.Sleep(kRetrySleepMs);
}

void LinuxOcp1Service::StepLocalBeyondRenewal()
{
    // The state is left unchanged, so later passes come back here without registering until
    // something else sets a new state.
    ReleaseHandle();
    m_timeMark = 0;
}

// The usual round is register, wait for the reply, idle, controllers connected, holding, withdraw,
// wait, register again. It starts when a connected controller leaves or a request arrives, and the
// waits keep a brief disconnect from withdrawing the service.
void LinuxOcp1Service::StepUnicastStateMachine()
{
    const bool controllers = NumberOfConnectedControllers() != 0;
    const bool requested = m_reregistrationRequested.load();
    // Unlike the local machine, this one never draws a new interval: the value from
    // StoreRegistration times the wait for a reply, the holding time and the gap after a
    // withdrawal.
    const uint32_t interval = m_renewalInterval.load();
    switch (m_unicastState.load()) {
    case kUnicastRegister:
        if (m_handle != nullptr) {
            m_unicastState = kUnicastWaitForReply;
        } else if (RegisterFromThread() == kDNSServiceErr_NoError) {
            MarkTime();
            m_unicastState = kUnicastWaitForReply;
        } else {
            m_wakeup.Sleep(kRetrySleepMs);
        }
        break;
    case kUnicastWaitForReply:
    case kUnicastWaitForReplyAgain:
        if (m_registered) {
            m_unicastState = kUnicastRegisteredIdle;
        } else if (Elapsed(interval)) {
            // No reply within the interval: m_registered is still false, so the next state
            // withdraws and the round goes on to a new attempt.
            m_unicastState = kUnicastWithdrawDecision;
        }
        break;
    case kUnicastRegisteredIdle:
        // A request moves on from here even without controllers, because the way to a withdrawal
        // leads through the next two states.
        if (controllers || requested) {
            m_unicastState = kUnicastControllersConnected;
        }
        break;
    case kUnicastControllersConnected:
        if (!controllers || requested) {
            MarkTime();
            m_unicastState = kUnicastHolding;
        }
        break;
    case kUnicastHolding:
        if (Elapsed(interval)) {
            // The situation is judged afresh when the interval ends. If the last controller left
            // and one returned meanwhile, the registration is kept; a pending request leads to
            // withdrawal regardless.
            m_unicastState = (!controllers || requested) ? kUnicastWithdrawDecision : kUnicastControllersConnected;
        }
        break;
    case kUnicastWithdrawDecision:
        if (controllers && m_handle != nullptr && !requested && m_registered) {
            m_unicastState = kUnicastControllersConnected;
        } else {
            ReleaseHandle();
            // Cleared at the moment of withdrawal, so a request that arrives during the gap stays
            // set and starts another round after the new registration.
            m_reregistrationRequested = false;
            MarkTime();
            m_unicastState = kUnicastWithdrawn;
        }
        break;
    case kUnicastWithdraw:
        ReleaseHandle();
        MarkTime();
        m_unicastState = kUnicastWithdrawn;
        break;
    case kUnicastWithdrawn:
        // Leaves one full interval between withdrawal and the next registration.
        if (Elapsed(interval)) {
            m_unicastState = kUnicastRegisterAgain;
        }
        break;
    case kUnicastRegisterAgain:
        if (m_handle != nullptr) {
            // A handle that still exists is released through kUnicastWithdraw first, since
            // registering over it would lose the old one.
            m_unicastState = kUnicastWithdraw;
        } else if (RegisterFromThread() == kDNSServiceErr_NoError) {
            MarkTime();
            m_unicastState = kUnicastWaitForReplyAgain;
        } else {
            // The next try comes one interval later.
            m_unicastState = kUnicastWithdraw;
        }
        break;
    default:
        ReleaseHandle();
        break;
    }
}
