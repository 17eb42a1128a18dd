/*
 * Browses DNS-SD for services of one registration type, resolves them to a host name and IPv4
 * address when asked to, and tells the owner through its reply object what was found or is gone.
 * Browse opens the references and starts a worker thread, whose passes poll them, let the DNS-SD
 * callbacks fill in the entries, and move each entry from waiting to resolving to resolved. Names
 * given to ReconfirmService are queued under m_mutex; the worker takes them and parks the matching
 * entries in m_reconfirmList until the browse or a timeout settles them. In a domain other than
 * the local one, a state machine also keeps a socket link to a helper host that is sent these
 * reconfirm requests. The lists and references carry no lock of their own: they belong to the
 * worker while it runs, and Terminate touches them after it has ended.
 */
#include "LinuxVelinOcp1ServiceBrowser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "DnsSdNames.h"
#include "LinuxOcp1Service.h"
#include "LinuxOcp1ServiceBrowser.h"
#include "LinuxOcp1Socket.h"
#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "OcfSourceLog.h"
#include "Ocp1HostInterface.h"
#include "ReconfirmMessage.h"

namespace {

constexpr const char* kSourcePath = "ZeroConf/LinuxVelinOcp1ServiceBrowser";

// Resolves run as subordinates of m_sharedConnection, so one descriptor in the pass's poll serves
// all of them.
constexpr DNSServiceFlags kResolveFlags = kDNSServiceFlagsShareConnection;
// A host without an address record is told as kDNSServiceErr_NoSuchRecord;
// the multicast backend says so only when intermediate results are asked for.
constexpr DNSServiceFlags kAddressQueryFlags =
    kDNSServiceFlagsShareConnection | kDNSServiceFlagsReturnIntermediates;
// Strength for service records, and for pointer records whose target is one of the names being
// reconfirmed.
constexpr DNSServiceFlags kForcedReconfirm = kDNSServiceFlagsForce;
// Strength for pointer records when no particular name is on the list, so that each pointer of the
// type is merely checked.
constexpr DNSServiceFlags kPlainReconfirm = kDNSServiceFlagsDefault;
// What a host without an address record gets as its address.
constexpr const char* kNoAddress = " ";
// The DNS root as a host target: the service record names no host, so there is nothing to query an
// address for.
constexpr const char* kInvalidHost = ".";

const char* ErrText(DNSServiceErrorType error)
{
    return LinuxOcp1Service::DNSServiceErrToString(error);
}

// DNS-SD may hand a callback null names, for instance with an error, and a std::string must not be
// built from a null pointer.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// Steady rather than wall-clock time, so that setting the system clock cannot stretch or cut short
// the send deadline in SendToHelper.
uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// The expected number sizes the lists in advance; it is a hint for the allocation and not a limit
// on how many services are kept.
LinuxVelinOcp1ServiceBrowser::LinuxVelinOcp1ServiceBrowser(uint16_t expectedServices)
{
    m_resolving.reserve(expectedServices);
    m_resolved.reserve(expectedServices);
}

LinuxVelinOcp1ServiceBrowser::~LinuxVelinOcp1ServiceBrowser()
{
    // Owners call Terminate first; a thread still running would use this object.
    m_running = false;
    // Signalled after the flag is cleared: a worker woken from poll then finds m_running false and
    // leaves instead of polling again.
    m_wakeup.Signal();
    if (m_thread) {
        m_thread->Terminate();
    }
}

// Returns the last published snapshot, because the lists themselves may be changing on the worker.
// The numbers can therefore lag behind by as much as one pass or one wait within it.
LinuxVelinOcp1ServiceBrowser::ListSizes LinuxVelinOcp1ServiceBrowser::GetListSizes() const
{
    std::lock_guard<std::mutex> lock(m_sizesMutex);
    return m_sizes;
}

// Must run on the thread that owns the lists at the time: the worker, or Terminate once the worker
// has ended. One lock around all four numbers keeps a reader from mixing two snapshots.
void LinuxVelinOcp1ServiceBrowser::PublishListSizes()
{
    std::lock_guard<std::mutex> lock(m_sizesMutex);
    m_sizes.resolving = m_resolving.size();
    m_sizes.waiting = m_waiting.size();
    m_sizes.resolved = m_resolved.size();
    m_sizes.reconfirm = m_reconfirmList.size();
}

// --- The caller's side ---------------------------------------------------------

ZeroConfStatusCode LinuxVelinOcp1ServiceBrowser::Browse(uint32_t interfaceIndex, const std::string& registrationType,
                                                        const std::string& domain, bool resolve,
                                                        IOcp1ServiceBrowseReply& reply)
{
    // A set reply object marks the browser as in use. The failure paths below and Terminate clear
    // it, after which Browse is accepted again.
    if (m_reply != nullptr) {
        LOG_ERROR("Calling Browse twice on the same service browser");
        return LinuxOcp1Service::ConvertErrorCode(kDNSServiceErr_Refused);
    }
    m_interfaceIndex = interfaceIndex;
    m_resolve = resolve;
    m_reply = &reply;
    m_domain = domain;
    m_registrationType = registrationType;
    // Selects the multicast way of working: ReconfirmLocal serves the requests, and StepBrowse
    // stays in its state instead of looking for a helper. "local" and "local." count;
    // "local.example" does not.
    m_localDomain = domain == "local" || domain == "local.";
    // Started on the caller's thread so that a failure can be returned directly. Replies are
    // delivered from DNSServiceProcessResult, which the worker calls, so none arrives before the
    // thread below is running.
    DNSServiceErrorType error = StartBrowse();
    if (error != kDNSServiceErr_NoError) {
        LOG_ERROR("Browsing for services of type %s failed, error=%s (%ld)", registrationType.c_str(), ErrText(error),
                  static_cast<long>(error));
        m_reply = nullptr;
        return LinuxOcp1Service::ConvertErrorCode(error);
    }
    error = DNSServiceCreateConnection(&m_sharedConnection);
    if (error != kDNSServiceErr_NoError) {
        m_sharedConnection = nullptr;
        LOG_ERROR("Browsing for services of type %s failed, error=%s (%d)", registrationType.c_str(), ErrText(error),
                  static_cast<int>(error));
        // The browse was already up at this point and has to be closed again, or a later Browse
        // would overwrite its reference and leak it.
        DNSServiceRefDeallocate(m_browseRef);
        m_browseRef = nullptr;
        m_reply = nullptr;
        return LinuxOcp1Service::ConvertErrorCode(error);
    }
    // Terminate leaves the wake-up signalled. Without clearing it, an old signal would still be
    // there for the polls of the new worker.
    m_wakeup.Clear();
    // Has to be set before Start: OnThreadExecute loops while it is true and would return at once
    // otherwise.
    m_running = true;
    m_thread = std::make_unique<LinuxOcfThread>();
    const bool initialized = m_thread->Initialize(*this);
    if (!initialized || !m_thread->Start()) {
        LOG_ERROR(initialized ? "Starting the browse reply checking thread failed"
                              : "Initializing the browse reply checking thread failed");
        // What was opened so far is closed in turn, and clearing m_reply lets the owner try Browse
        // again.
        m_running = false;
        m_thread.reset();
        DNSServiceRefDeallocate(m_browseRef);
        m_browseRef = nullptr;
        CloseSharedConnection();
        m_reply = nullptr;
        return LinuxOcp1Service::ConvertErrorCode(kDNSServiceErr_Unknown);
    }
    return kZeroConfNoError;
}

// Resolves services but stops at the host name: WalkResolving then reports a service as soon as
// its resolve reply has arrived, without an address query.
ZeroConfStatusCode LinuxVelinOcp1ServiceBrowser::BrowseWithoutResolvingARecord(uint32_t interfaceIndex,
                                                                               const std::string& registrationType,
                                                                               const std::string& domain,
                                                                               IOcp1ServiceBrowseReply& reply)
{
    // Set before Browse, because Browse starts the worker that reads it. Terminate sets it back to
    // true.
    m_addressLookup = false;
    return Browse(interfaceIndex, registrationType, domain, true, reply);
}

// May be called from a thread other than the worker's: it queues the name and leaves the work to a
// later pass. The name may be an instance name, a host name or an address, see FindByAnyName. A
// name already queued is not added twice, and the result is true even if no such service is known.
bool LinuxVelinOcp1ServiceBrowser::ReconfirmService(const std::string& name)
{
    OcfMutexGuard guard(&m_mutex);
    if (std::find(m_reconfirmRequests.begin(), m_reconfirmRequests.end(), name) == m_reconfirmRequests.end()) {
        m_reconfirmRequests.push_back(name);
    }
    return true;
}

// Ends the browse and returns the object to a state in which Browse can be called again. With
// notify, the owner is told of each service still in a list that it is gone. The thread has to end
// first, then the entries go, then the references they depend on.
void LinuxVelinOcp1ServiceBrowser::Terminate(bool notify)
{
    m_running = false;
    m_wakeup.Signal();
    if (m_reply != nullptr && m_thread) {
        if (!m_thread->Join(kJoinTimeoutMs)) {
            LOG_WARNING("Joining the browse/resolve reply checking thread failed");
        }
        // Waits for a body still running: the lists are touched only after it.
        m_thread->Terminate();
    }
    m_thread.reset();
    // The entries' own references are deallocated here, before CloseSharedConnection: closing the
    // connection frees its subordinates, and deallocating them afterwards would touch freed
    // memory.
    for (EntryList* list : {&m_resolved, &m_resolving, &m_waiting, &m_reconfirmList}) {
        ReleaseList(*list, notify);
    }
    if (m_browseRef != nullptr) {
        DNSServiceRefDeallocate(m_browseRef);
        m_browseRef = nullptr;
    }
    EndHelperLookups();
    CloseSharedConnection();
    CloseHelperSocket();
    {
        // Still locked although the worker has ended, since ReconfirmService can be called from
        // another thread at this moment.
        OcfMutexGuard guard(&m_mutex);
        m_reconfirmRequests.clear();
        m_namesToReconfirm.clear();
        m_waitingForAnswers = false;
    }
    ForgetHelper();
    m_dnsServerPort = 0;
    m_linkEverUp = false;
    m_keepAliveFailures = 0;
    // The next browse has to begin its helper link from the first state and not from wherever this
    // one stopped.
    SetState(kDnsServerStart);
    m_requeueCount = 0;
    // Cleared after the lists are released, because the reports made there still need it.
    m_reply = nullptr;
    m_addressLookup = true;
    PublishListSizes();
}

// --- Entries -------------------------------------------------------------------

void LinuxVelinOcp1ServiceBrowser::Report(ZeroConfStatusCode status, bool added, IOcp1Service* service)
{
    // Without a reply object there is nobody to tell and the report is dropped. The handler runs
    // on the calling thread, so a slow one holds up the worker's pass. None of the callers holds
    // m_mutex here, so a handler can call ReconfirmService without deadlock.
    if (m_reply != nullptr) {
        m_reply->OnServiceBrowseReply(status, added, service);
    }
}

// Ends the entry's running query and gives its service object back to the host interface. Entries
// are copied by value, but the reference and the service have one owner: an entry must be out of
// its list before its copy is released, or the list would keep a dangling pointer.
void LinuxVelinOcp1ServiceBrowser::ReleaseEntry(Entry& entry)
{
    if (entry.ref != nullptr) {
        DNSServiceRefDeallocate(entry.ref);
        entry.ref = nullptr;
    }
    entry.service->Dispose();
    Ocp1HostInterface::GetInstance()->ReleaseRegistrationService(entry.service);
    entry.service = nullptr;
}

void LinuxVelinOcp1ServiceBrowser::ReleaseList(EntryList& list, bool notify)
{
    for (Entry& entry : list) {
        // Reported before the release, while the service object still carries the name the owner
        // needs to recognise it.
        if (notify && m_reply != nullptr) {
            Report(kZeroConfNoError, false, entry.service);
        }
        ReleaseEntry(entry);
    }
    list.clear();
}

// Starts the clock for the stage the entry is in. The separate flag is needed because zero is a
// possible tick count and cannot stand for "not stamped".
void LinuxVelinOcp1ServiceBrowser::Stamp(Entry& entry)
{
    entry.stamp = ZeroConfGetTickCount();
    entry.stamped = true;
}

// An entry without a stamp does not age out, which holds for services kept in m_resolving when
// resolving is off.
bool LinuxVelinOcp1ServiceBrowser::IsAgedOut(const Entry& entry, uint32_t ms) const
{
    return entry.stamped && ZeroConfElapsed(entry.stamp, ms);
}

// Points into the list, so the result is good only until the list is next changed.
LinuxVelinOcp1ServiceBrowser::Entry* LinuxVelinOcp1ServiceBrowser::FindByRef(EntryList& list, DNSServiceRef ref)
{
    // Many entries have no running query and hold a null reference; searching for null would
    // return the first of them as if it had been asked for.
    if (ref == nullptr) {
        return nullptr;
    }
    for (Entry& entry : list) {
        if (entry.ref == ref) {
            return &entry;
        }
    }
    return nullptr;
}

// Compares the instance name exactly, without regard to type, domain or interface.
LinuxVelinOcp1ServiceBrowser::EntryList::iterator LinuxVelinOcp1ServiceBrowser::FindByName(EntryList& list,
                                                                                           const std::string& name)
{
    return std::find_if(list.begin(), list.end(),
                        [&name](const Entry& entry) { return entry.service->GetName() == name; });
}

LinuxVelinOcp1ServiceBrowser::EntryList::iterator LinuxVelinOcp1ServiceBrowser::FindByAnyName(EntryList& list,
                                                                                              const std::string& name)
{
    return std::find_if(list.begin(), list.end(), [&name](const Entry& entry) {
        return entry.service->GetHostName() == name || entry.service->GetHostIpAddress() == name ||
               entry.service->GetName() == name;
    });
}

// Moves the entry out of the list. On true the caller owns its reference and service object and
// must put the entry into a list or release it; on false the passed entry is left as it was.
bool LinuxVelinOcp1ServiceBrowser::TakeByAnyName(EntryList& list, const std::string& name, Entry& taken)
{
    const auto found = FindByAnyName(list, name);
    if (found == list.end()) {
        return false;
    }
    taken = *found;
    list.erase(found);
    return true;
}

// --- DNS-SD callbacks -------------------------------------------------------------

void LinuxVelinOcp1ServiceBrowser::BrowseReplyHelper(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                     DNSServiceErrorType errorCode, const char* serviceName,
                                                     const char* regtype, const char* replyDomain, void* context)
{
    // Like the other static helpers, this runs inside DNSServiceProcessResult and thus on the
    // worker, so the methods behind them may change the lists without a lock.
    static_cast<LinuxVelinOcp1ServiceBrowser*>(context)->OnServiceBrowseReply(
        flags, interfaceIndex, errorCode, Text(serviceName), Text(regtype), Text(replyDomain));
}

// Passes the port on in network byte order and the names as they came, null included;
// OnServiceResolveReply converts both.
void LinuxVelinOcp1ServiceBrowser::ResolveReplyHelper(DNSServiceRef ref, DNSServiceFlags, uint32_t,
                                                      DNSServiceErrorType errorCode, const char* fullName,
                                                      const char* hostTarget, uint16_t port, uint16_t txtLength,
                                                      const unsigned char* txtRecord, void* context)
{
    static_cast<LinuxVelinOcp1ServiceBrowser*>(context)->OnServiceResolveReply(ref, errorCode, fullName, hostTarget,
                                                                               port, txtLength, txtRecord);
}

// The reference is passed on because it is what ties the answer to its entry: several services can
// query the same host name.
void LinuxVelinOcp1ServiceBrowser::AddressReplyHelper(DNSServiceRef ref, DNSServiceFlags flags, uint32_t,
                                                      DNSServiceErrorType errorCode, const char* fullName,
                                                      uint16_t rrtype, uint16_t, uint16_t rdataLength,
                                                      const void* rdata, uint32_t, void* context)
{
    static_cast<LinuxVelinOcp1ServiceBrowser*>(context)->OnAddressReply(ref, flags, errorCode, fullName, rrtype,
                                                                        rdataLength, rdata);
}

void LinuxVelinOcp1ServiceBrowser::RecordReconfirmHelper(DNSServiceRef, DNSServiceFlags flags,
                                                         uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                                         const char* fullName, uint16_t rrtype, uint16_t rrclass,
                                                         uint16_t rdataLength, const void* rdata, uint32_t,
                                                         void* context)
{
    auto* browser = static_cast<LinuxVelinOcp1ServiceBrowser*>(context);
    // QueryAndReconfirm and ReconfirmDNSServerRecords pass no context, as they take a single batch
    // of answers. FlushPointerRecords and ReconfirmThroughHelper pass the browser, whose
    // m_waitingForAnswers ends their wait loops.
    if (browser != nullptr) {
        browser->OnRecordToReconfirm(flags, interfaceIndex, errorCode, fullName, rrtype, rrclass, rdataLength, rdata);
        return;
    }
    // Without a browser only the service record counts.
    if (errorCode == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd) != 0 && rdataLength > 0 &&
        rrtype == kDNSServiceType_SRV && fullName != nullptr &&
        DNSServiceReconfirmRecord(kForcedReconfirm, interfaceIndex, fullName, rrtype, rrclass, rdataLength, rdata) !=
            kDNSServiceErr_NoError) {
        LOG_WARNING("Failed to reconfirm the %s record of %s", "service", OcfLogText(fullName).c_str());
    }
}

// Serves both helper lookups, in the parent domain and in the browsed one; a later answer
// overwrites the host name and port of an earlier one.
void LinuxVelinOcp1ServiceBrowser::HelperResolveHelper(DNSServiceRef, DNSServiceFlags, uint32_t,
                                                       DNSServiceErrorType errorCode, const char*,
                                                       const char* hostTarget, uint16_t port, uint16_t txtLength,
                                                       const unsigned char* txtRecord, void* context)
{
    static_cast<LinuxVelinOcp1ServiceBrowser*>(context)->OnHelperResolved(errorCode, hostTarget, port, txtLength,
                                                                          txtRecord);
}

void LinuxVelinOcp1ServiceBrowser::HelperAddressHelper(DNSServiceRef, DNSServiceFlags flags, uint32_t,
                                                       DNSServiceErrorType errorCode, const char*, uint16_t rrtype,
                                                       uint16_t, uint16_t rdataLength, const void* rdata, uint32_t,
                                                       void* context)
{
    static_cast<LinuxVelinOcp1ServiceBrowser*>(context)->OnHelperAddress(flags, errorCode, rrtype, rdataLength,
                                                                         rdata);
}

// Sorts a reply into error, removal or addition. Restart also calls it directly with a made-up
// addition, so that a timed-out service takes the same way as one newly announced.
void LinuxVelinOcp1ServiceBrowser::OnServiceBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex,
                                                        DNSServiceErrorType errorCode, const std::string& serviceName,
                                                        const std::string& registrationType,
                                                        const std::string& replyDomain)
{
    // Zero on either side means no particular interface and lets the reply through. With a browse
    // on interface 2, a reply for 3 is dropped, while replies for 2 and 0 are handled.
    if (m_interfaceIndex != 0 && interfaceIndex != 0 && m_interfaceIndex != interfaceIndex) {
        return;
    }
    if (errorCode != kDNSServiceErr_NoError) {
        Report(LinuxOcp1Service::ConvertErrorCode(errorCode), false, nullptr);
        return;
    }
    // DNS-SD has no separate flag for a removal: the absence of the Add flag says that the service
    // is gone.
    if ((flags & kDNSServiceFlagsAdd) == 0) {
        RemoveService(serviceName);
        return;
    }
    AddService(flags, interfaceIndex, serviceName, registrationType, replyDomain);
}

// Looks through the lists in turn and stops at the first one that knows the name. A name in none
// of them is ignored.
void LinuxVelinOcp1ServiceBrowser::RemoveService(const std::string& serviceName)
{
    // Whether a service in each list was reported found.
    const struct
    {
        EntryList* list;
        // Without resolving, a service is reported when it is discovered and then stays in
        // m_resolving. With resolving, the report comes on its way to m_resolved, so one still in
        // m_resolving leaves silently.
        bool reported;
    } lists[] = {
        {&m_resolved, m_resolve},
        {&m_resolving, !m_resolve},
        {&m_waiting, true},
        {&m_reconfirmList, true},
    };
    for (const auto& candidate : lists) {
        const auto found = FindByName(*candidate.list, serviceName);
        if (found == candidate.list->end()) {
            continue;
        }
        // Copied and erased first, then reported and released: the service object has to live
        // through the report, and no list may still refer to it after the release.
        Entry entry = *found;
        candidate.list->erase(found);
        if (candidate.reported) {
            Report(kZeroConfNoError, false, entry.service);
        }
        ReleaseEntry(entry);
        return;
    }
}

void LinuxVelinOcp1ServiceBrowser::AddService(DNSServiceFlags flags, uint32_t interfaceIndex,
                                              const std::string& serviceName, const std::string& registrationType,
                                              const std::string& replyDomain)
{
    // The browse covers all interfaces, so one service can be announced once for each of them. The
    // first announcement makes the entry and the others are dropped here.
    for (EntryList* list : {&m_resolved, &m_resolving, &m_waiting}) {
        if (FindByName(*list, serviceName) != list->end()) {
            return;
        }
    }
    const auto reconfirming = FindByName(m_reconfirmList, serviceName);
    if (reconfirming != m_reconfirmList.end()) {
        // Back after its reconfirmation: it starts over as a new service.
        Entry entry = *reconfirming;
        m_reconfirmList.erase(reconfirming);
        // The owner hears that the old record is gone before the same name can be reported as
        // found again.
        Report(kZeroConfNoError, false, entry.service);
        ReleaseEntry(entry);
    }
    Entry entry;
    // Null means that no service object is to be had; the announcement is then dropped before any
    // entry exists.
    entry.service = Ocp1HostInterface::GetInstance()->RetrieveRegistrationService(false);
    if (entry.service == nullptr) {
        LOG_ERROR("Unable to resolve service %s, no more service objects available", OcfLogText(serviceName).c_str());
        return;
    }
    entry.service->SetBrowsedParameters(interfaceIndex, serviceName, registrationType, replyDomain);
    // Kept because the resolve starts later, in StartResolves, which has to pass the same flag on.
    entry.longLived = (flags & kDNSServiceFlagsLongLivedQuery) != 0;
    // With resolving, the service queues until StartResolves has a free place. Without it,
    // discovery is the final result: it is reported at once, and WalkResolving leaves the entry
    // alone.
    if (m_resolve) {
        m_waiting.push_back(entry);
    } else {
        m_resolving.push_back(entry);
        Report(kZeroConfNoError, true, entry.service);
    }
}

// Stores what the resolve found but reports no success and moves nothing. The host name set here
// is the sign for WalkResolving to go on to the address, or to the report if no address is wanted.
void LinuxVelinOcp1ServiceBrowser::OnServiceResolveReply(DNSServiceRef ref, DNSServiceErrorType errorCode,
                                                         const char* fullName, const char* hostTarget, uint16_t port,
                                                         uint16_t txtLength, const uint8_t* txtRecord)
{
    // The error goes out without a service, and the entry stays in m_resolving until
    // HandleResolveTimeouts starts it over.
    if (errorCode != kDNSServiceErr_NoError) {
        Report(LinuxOcp1Service::ConvertErrorCode(errorCode), false, nullptr);
        return;
    }
    // Matched by the reference that asked: two services may share a host.
    Entry* entry = FindByRef(m_resolving, ref);
    if (entry == nullptr || entry->queryingAddress) {
        LOG_WARNING("Resolved a service that was not discovered by browsing (fullname %s, hosttarget %s)",
                    OcfLogText(Text(fullName)).c_str(), OcfLogText(Text(hostTarget)).c_str());
        return;
    }
    std::string plainName;
    // DNS-SD delivers the full name escaped, with a blank as \032 for example, whereas the service
    // object is given the plain form.
    const bool unescaped = LinuxOcp1ServiceBrowser::UnescapeFullName(Text(fullName), plainName);
    const std::vector<std::string> strings = LinuxOcp1ServiceBrowser::SplitTxtRecord(txtRecord, txtLength);
    // The port comes in network byte order: port 80 would read as 20480 on a little-endian host
    // without ntohs.
    if (!unescaped || !entry->service->SetParameters(plainName, Text(hostTarget), ntohs(port), strings)) {
        Report(LinuxOcp1Service::ConvertErrorCode(kDNSServiceErr_BadParam), true, entry->service);
    }
}

// Completes an entry with its first usable IPv4 address and reports it as found. WalkResolving
// sees the address later in the same pass and moves the entry to m_resolved.
void LinuxVelinOcp1ServiceBrowser::OnAddressReply(DNSServiceRef ref, DNSServiceFlags flags,
                                                  DNSServiceErrorType errorCode, const char* fullName,
                                                  uint16_t rrtype, uint16_t rdataLength, const void* rdata)
{
    Entry* entry = FindByRef(m_resolving, ref);
    // Tested ahead of the other errors because it is an answer in its own right. A blank is stored
    // and not an empty string, since WalkResolving takes an empty address to mean that the answer
    // is still due.
    if (errorCode == kDNSServiceErr_NoSuchRecord) {
        if (entry != nullptr) {
            // Never reported: it waits in the resolved list for the browse to end it.
            entry->service->SetIPAddress(kNoAddress);
            DNSServiceRefDeallocate(entry->ref);
            entry->ref = nullptr;
        }
        return;
    }
    // Other errors, other record types and withdrawn addresses change nothing: the query stays
    // open until it is answered or the entry ages out.
    if (errorCode != kDNSServiceErr_NoError || rrtype != kDNSServiceType_A || (flags & kDNSServiceFlagsAdd) == 0) {
        return;
    }
    if (entry == nullptr) {
        LOG_ERROR("Service %s cannot be found in unresolved list", OcfLogText(Text(fullName)).c_str());
        return;
    }
    const std::string address =
        LinuxOcp1ServiceBrowser::AddressText(static_cast<const uint8_t*>(rdata), rdataLength);
    // Data that gives no address text is passed over and leaves the query open for another answer.
    if (address.empty()) {
        return;
    }
    entry->service->SetIPAddress(address);
    // While the browser is stopping no new service is announced; Terminate deals with the entry.
    if (m_running) {
        Report(kZeroConfNoError, true, entry->service);
    }
    // One answer is enough.
    DNSServiceRefDeallocate(entry->ref);
    entry->ref = nullptr;
}

// Asks the DNS-SD daemon to check a cached record again, so that stale ones disappear and the
// browse reports the removal. Service records are forced without further test; pointer records
// depend on the names collected by ReconfirmLocal.
void LinuxVelinOcp1ServiceBrowser::OnRecordToReconfirm(DNSServiceFlags flags, uint32_t interfaceIndex,
                                                       DNSServiceErrorType errorCode, const char* fullName,
                                                       uint16_t rrtype, uint16_t rrclass, uint16_t rdataLength,
                                                       const void* rdata)
{
    if (errorCode == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsAdd) != 0 && rdataLength > 0 &&
        rdata != nullptr && fullName != nullptr) {
        bool reconfirm = false;
        DNSServiceFlags strength = kForcedReconfirm;
        if (rrtype == kDNSServiceType_SRV) {
            reconfirm = true;
        } else if (rrtype == kDNSServiceType_PTR) {
            bool noNames = false;
            {
                // Held for this check only, because IsNameToReconfirm below locks m_mutex itself.
                OcfMutexGuard guard(&m_mutex);
                noNames = m_namesToReconfirm.empty();
            }
            if (noNames) {
                reconfirm = true;
                strength = kPlainReconfirm;
            } else {
                // With names on the list, a pointer to some other instance of the same type is
                // left alone.
                reconfirm = IsNameToReconfirm(static_cast<const uint8_t*>(rdata), rdataLength);
            }
        }
        if (reconfirm &&
            DNSServiceReconfirmRecord(strength, interfaceIndex, fullName, rrtype, rrclass, rdataLength, rdata) !=
                kDNSServiceErr_NoError) {
            LOG_WARNING("Failed to reconfirm the %s record of %s",
                        rrtype == kDNSServiceType_SRV ? "service" : "pointer", OcfLogText(Text(fullName)).c_str());
        }
    }
    // Outside the test above on purpose: an error or an unusable record without the MoreComing
    // flag also ends the wait of the query loops, which would otherwise run to their timeout.
    if ((flags & kDNSServiceFlagsMoreComing) == 0) {
        m_waitingForAnswers = false;
    }
}

// Tells whether a pointer record leads to one of the instances being reconfirmed. Data that cannot
// be read as a name matches nothing.
bool LinuxVelinOcp1ServiceBrowser::IsNameToReconfirm(const uint8_t* rdata, uint16_t rdataLength)
{
    // The pointer's target comes from the network: read within its length,
    // without compression, at most 255 bytes.
    std::vector<std::string> target;
    if (!dnssd_names::WireToLabels(rdata, rdataLength, &target)) {
        return false;
    }
    OcfMutexGuard guard(&m_mutex);
    return std::any_of(m_namesToReconfirm.begin(), m_namesToReconfirm.end(), [&target](const std::string& name) {
        std::vector<std::string> labels;
        // The stored names are escaped text and the target is in wire form, so both are broken
        // into labels before they are compared. A stored name that does not parse is skipped.
        return dnssd_names::TextToLabels(name, &labels) && dnssd_names::SameLabels(labels, target);
    });
}

// Takes in where the helper can be reached. The host name becoming non-empty is what the state
// kDnsServerWaitForHost looks for; an error leaves it empty, so that state runs into its timeout.
void LinuxVelinOcp1ServiceBrowser::OnHelperResolved(DNSServiceErrorType errorCode, const char* hostTarget,
                                                    uint16_t port, uint16_t txtLength, const uint8_t* txtRecord)
{
    if (errorCode != kDNSServiceErr_NoError) {
        return;
    }
    m_dnsServerHostName = Text(hostTarget);
    m_dnsServerPort = ntohs(port);
    // The text record may already carry the address, as the rest of an item that begins with the
    // key. The A query is then skipped, see kDnsServerQueryAddress. If several items fit, the last
    // one counts.
    const std::string key = kHelperAddressKey;
    for (const std::string& item : LinuxOcp1ServiceBrowser::SplitTxtRecord(txtRecord, txtLength)) {
        if (item.compare(0, key.size(), key) == 0) {
            m_dnsServerAddress = item.substr(key.size());
        }
    }
}

// Fills in the address that kDnsServerWaitForAddress is waiting for. Unusable answers are ignored
// and leave that state to its timeout.
void LinuxVelinOcp1ServiceBrowser::OnHelperAddress(DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                                   uint16_t rrtype, uint16_t rdataLength, const void* rdata)
{
    if (errorCode != kDNSServiceErr_NoError || rrtype != kDNSServiceType_A || (flags & kDNSServiceFlagsAdd) == 0) {
        return;
    }
    const std::string address =
        LinuxOcp1ServiceBrowser::AddressText(static_cast<const uint8_t*>(rdata), rdataLength);
    if (!address.empty()) {
        m_dnsServerAddress = address;
    }
}

// --- The worker's pass ----------------------------------------------------------------

void LinuxVelinOcp1ServiceBrowser::OnThreadExecute()
{
    // While this loop runs, the worker is the one that changes the lists and references. The flag
    // is also tested within a pass, so that a stop does not have to wait for all of its steps.
    while (m_running) {
        RunPass();
        PublishListSizes();
    }
}

// Called by Browse on the caller's thread before the worker exists, and by StepBrowse on the
// worker whenever the browse has to be opened again.
DNSServiceErrorType LinuxVelinOcp1ServiceBrowser::StartBrowse()
{
    // The browse covers every interface; the interface index filters replies.
    const DNSServiceErrorType error = DNSServiceBrowse(&m_browseRef, 0, kDNSServiceInterfaceIndexAny,
                                                       m_registrationType.c_str(), m_domain.c_str(),
                                                       BrowseReplyHelper, this);
    if (error != kDNSServiceErr_NoError) {
        // A null reference is how the rest of the code tells that no browse is up, so a failed
        // start must not leave any other value.
        m_browseRef = nullptr;
    }
    return error;
}

// Opens the connection again after it was closed by an error, at the moment a resolve needs it. On
// false the caller tries again in a later pass.
bool LinuxVelinOcp1ServiceBrowser::EnsureSharedConnection()
{
    if (m_sharedConnection != nullptr) {
        return true;
    }
    const DNSServiceErrorType error = DNSServiceCreateConnection(&m_sharedConnection);
    if (error != kDNSServiceErr_NoError) {
        m_sharedConnection = nullptr;
        LOG_ERROR("Failed to create shared connection error=%s (%d)", ErrText(error), static_cast<int>(error));
        return false;
    }
    return true;
}

void LinuxVelinOcp1ServiceBrowser::CloseSharedConnection()
{
    if (m_sharedConnection == nullptr) {
        return;
    }
    // Every resolve and address query on it ends with it.
    DNSServiceRefDeallocate(m_sharedConnection);
    m_sharedConnection = nullptr;
    // The references were freed together with the connection, so they are forgotten here and must
    // not be deallocated one by one. The entries stay in their lists; one in m_resolving goes on
    // with a new address query or is started over by its timeout.
    for (EntryList* list : {&m_resolving, &m_waiting, &m_resolved, &m_reconfirmList}) {
        for (Entry& entry : *list) {
            entry.ref = nullptr;
            entry.queryingAddress = false;
        }
    }
}

// Moves services from waiting to resolving, with at most kMaxResolving under way at a time so that
// a large network does not start all its queries at once.
void LinuxVelinOcp1ServiceBrowser::StartResolves()
{
    // Moves on only past a service whose resolve failed. With A, B and C waiting, A starts and is
    // erased, which brings B to index 0; if B fails, index becomes 1 and C is tried while B keeps
    // its place.
    size_t index = 0;
    while (m_resolving.size() < kMaxResolving && index < m_waiting.size()) {
        // Checked in each round, because a failed resolve further down closes the connection.
        if (!EnsureSharedConnection()) {
            return;
        }
        Entry& entry = m_waiting[index];
        IOcp1Service& service = *entry.service;
        const std::string name = service.GetName();
        const std::string registrationType = service.GetRegistrationType();
        const std::string domain = service.GetDomainName();
        // With the share flag, DNS-SD expects a copy of the shared reference here and replaces it
        // with a new one for this resolve. Passing m_sharedConnection itself would overwrite the
        // connection.
        DNSServiceRef ref = m_sharedConnection;
        const DNSServiceFlags flags =
            kResolveFlags | (entry.longLived ? DNSServiceFlags{kDNSServiceFlagsLongLivedQuery} : DNSServiceFlags{0});
        const DNSServiceErrorType error =
            DNSServiceResolve(&ref, flags, kDNSServiceInterfaceIndexAny, name.c_str(), registrationType.c_str(),
                              domain.c_str(), ResolveReplyHelper, this);
        if (error != kDNSServiceErr_NoError) {
            LOG_ERROR("Resolving the service %u %s %s %s, failed, error=%s (%d)",
                      static_cast<unsigned>(service.GetInterfaceIndex()), OcfLogText(name).c_str(),
                      OcfLogText(registrationType).c_str(), OcfLogText(domain).c_str(), ErrText(error),
                      static_cast<int>(error));
            // Ends the round without closing the connection; the service is still waiting and is
            // tried again in the next pass.
            if (error == kDNSServiceErr_Unknown) {
                return;
            }
            // The next start opens a new connection; this service waits.
            CloseSharedConnection();
            ++index;
            continue;
        }
        // Copied before the erase below, since entry refers to an element of m_waiting and would
        // dangle after it.
        Entry started = entry;
        started.ref = ref;
        started.queryingAddress = false;
        // The time allowed for the resolve counts from its start and not from when the service was
        // discovered.
        Stamp(started);
        m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(index));
        m_resolving.push_back(started);
    }
}

// One round of the worker: start resolves, wait for events, let the callbacks store their results,
// then move entries, handle timeouts, serve reconfirm requests and advance the helper link. The
// later steps rely on what the callbacks stored earlier in the same round.
void LinuxVelinOcp1ServiceBrowser::RunPass()
{
    if (m_resolve) {
        // This object's scope closes before the poll, so the long wait lies between the two passes
        // and not inside one.
        const ZeroConfPass pass("Velin service browser");
        StartResolves();
    }
    enum Slot
    {
        kWakeup,
        kBrowse,
        kOwnLookup,
        kParentLookup,
        kSocket,
        kShared,
        kSlots
    };
    pollfd entries[kSlots];
    entries[kWakeup] = {m_wakeup.Descriptor(), POLLIN, 0};
    entries[kBrowse] = {DNSServiceRefSockFD(m_browseRef), POLLIN, 0};
    entries[kOwnLookup] = {DNSServiceRefSockFD(m_ownLookup), POLLIN, 0};
    entries[kParentLookup] = {DNSServiceRefSockFD(m_parentLookup), POLLIN, 0};
    // poll skips an entry with a negative descriptor, so the slot can stay in the array while
    // there is no link.
    entries[kSocket] = {m_dnsServerSocket ? m_dnsServerSocket->GetDescriptor() : -1, POLLIN, 0};
    entries[kShared] = {DNSServiceRefSockFD(m_sharedConnection), POLLIN, 0};
    // Compared with the number of requests put back in a row. With two pending, the count stands
    // at 2 after both were requeued, which is not below 2, so the pass waits again instead of
    // turning in circles over names nobody knows.
    size_t pending = 0;
    {
        OcfMutexGuard guard(&m_mutex);
        pending = m_reconfirmRequests.size();
    }
    // Requests that can be served now are not held up by the pass's wait;
    // without a link to the helper none can, and the pass would spin.
    const bool hurry = pending > 0 && m_requeueCount.load() < pending && !m_resolved.empty() &&
                       !m_reconfirmList.empty() && (m_localDomain || m_dnsServerSocket != nullptr);
    const int ready = poll(entries, kSlots, hurry ? 0 : static_cast<int>(kPassWaitMs));
    if (!m_running) {
        return;
    }
    // The waits for answers within the pass are part of it: what the pass
    // stamped before one is judged after it on the same time.
    const ZeroConfPass pass("Velin service browser");
    // Error and hang-up count as ready too, so that a broken connection reaches the processing
    // call, whose failure then closes the reference.
    const short readyEvents = POLLIN | POLLERR | POLLHUP;
    bool socketReadable = false;
    if (ready > 0) {
        if (entries[kBrowse].fd >= 0 && (entries[kBrowse].revents & readyEvents) != 0 && m_browseRef != nullptr) {
            const DNSServiceErrorType error = DNSServiceProcessResult(m_browseRef);
            // The null reference left here is what StepBrowse or ServeConnectedHelper notices
            // later in order to start a new browse.
            if (error != kDNSServiceErr_NoError) {
                DNSServiceRefDeallocate(m_browseRef);
                m_browseRef = nullptr;
                LOG_ERROR("Error when processing browse result, error=%s (%ld)", ErrText(error),
                          static_cast<long>(error));
            }
        }
        // The parent domain goes first: if both lookups answer in the same pass, the browsed
        // domain's answer is handled second and its host name and port stay.
        for (const auto& [slot, lookup] : {std::pair<Slot, DNSServiceRef*>{kParentLookup, &m_parentLookup},
                                           std::pair<Slot, DNSServiceRef*>{kOwnLookup, &m_ownLookup}}) {
            if (entries[slot].fd < 0 || (entries[slot].revents & readyEvents) == 0 || *lookup == nullptr) {
                continue;
            }
            const DNSServiceErrorType error = DNSServiceProcessResult(*lookup);
            if (error != kDNSServiceErr_NoError) {
                DNSServiceRefDeallocate(*lookup);
                *lookup = nullptr;
                LOG_ERROR("Error when processing dns server resolve result, error=%s (%ld)", ErrText(error),
                          static_cast<long>(error));
            }
        }
        // Only noted here; the socket is read in ServeConnectedHelper at the end of the pass.
        socketReadable = entries[kSocket].fd >= 0 && (entries[kSocket].revents & readyEvents) != 0;
        if (entries[kShared].fd >= 0 && (entries[kShared].revents & readyEvents) != 0 &&
            m_sharedConnection != nullptr) {
            const DNSServiceErrorType error = DNSServiceProcessResult(m_sharedConnection);
            if (error != kDNSServiceErr_NoError) {
                LOG_ERROR("Error when processing shared connection result, error=%s (%d)", ErrText(error),
                          static_cast<int>(error));
                // Takes all resolves and address queries down with it; a later pass opens a new
                // connection.
                CloseSharedConnection();
            }
        }
    } else if (ready < 0 && errno != EINTR) {
        LOG_ERROR("Select failed, errorcode=%d", errno);
    }
    // Runs before the timeouts, so that an answer which arrived in this pass still counts even if
    // the entry's time has just run out.
    WalkResolving();
    HandleReconfirmTimeouts();
    if (m_resolve) {
        HandleResolveTimeouts();
    }
    // The steps below may wait for the network, so a stop that came in during the callbacks is
    // honoured first.
    if (!m_running) {
        return;
    }
    Reconfirm();
    HandleDNSServer(socketReadable);
}

// Moves each resolving service on by what has arrived. An entry with a host name gives up its
// resolve and gets an address query; one with an address goes to m_resolved; one with neither
// stays.
void LinuxVelinOcp1ServiceBrowser::WalkResolving()
{
    // The list is rebuilt instead of edited: each entry is worked on as a copy and has to end in
    // exactly one list or be released, because the old list is thrown away by the swap.
    EntryList staying;
    std::vector<Entry> backToWaiting;
    bool closeShared = false;
    for (size_t index = 0; index < m_resolving.size(); ++index) {
        Entry entry = m_resolving[index];
        if (!m_running || !m_resolve) {
            staying.push_back(entry);
            continue;
        }
        IOcp1Service& service = *entry.service;
        const std::string hostName = service.GetHostName();
        if (!service.GetHostIpAddress().empty()) {
            // Reported when its address arrived.
            if (entry.ref != nullptr) {
                DNSServiceRefDeallocate(entry.ref);
                entry.ref = nullptr;
            }
            entry.queryingAddress = false;
            m_resolved.push_back(entry);
            // A request put back earlier may name this service, so the pending requests are worth
            // trying again without the full wait.
            m_requeueCount = 0;
        } else if (hostName == kInvalidHost && m_localDomain) {
            // No address can ever follow from such a record. The service had not been reported as
            // found, so it is released without a report.
            LOG_WARNING("Stop resolving records of device %s since it has invalid records",
                        OcfLogText(service.GetName()).c_str());
            ReleaseEntry(entry);
        } else if (!hostName.empty() && !entry.queryingAddress) {
            if (entry.ref != nullptr) {
                DNSServiceRefDeallocate(entry.ref);
                entry.ref = nullptr;
            }
            // The host name is all that was asked for, so the service is complete and is reported
            // here instead of in OnAddressReply.
            if (!m_addressLookup) {
                m_resolved.push_back(entry);
                Report(kZeroConfNoError, true, entry.service);
                continue;
            }
            StartAddressQuery(entry, backToWaiting, closeShared);
            // After a failure the entry is already in backToWaiting; keeping it here as well would
            // leave two copies owning the same service object.
            if (entry.queryingAddress) {
                staying.push_back(entry);
            }
        } else {
            staying.push_back(entry);
        }
    }
    m_resolving.swap(staying);
    m_waiting.insert(m_waiting.end(), backToWaiting.begin(), backToWaiting.end());
    // Closed only now that the entries are back in the member lists: CloseSharedConnection clears
    // the references it finds there and would have missed those held in the local lists, leaving
    // them dangling.
    if (closeShared) {
        CloseSharedConnection();
    }
}

// Asks for the host's IPv4 address. A failure sends the entry back to be resolved from the start
// and sets closeShared; from then on each further entry of the same walk that needs an address
// takes the bad-reference branch, without a call on a connection about to be closed.
void LinuxVelinOcp1ServiceBrowser::StartAddressQuery(Entry& entry, std::vector<Entry>& backToWaiting,
                                                     bool& closeShared)
{
    IOcp1Service& service = *entry.service;
    const std::string hostName = service.GetHostName();
    DNSServiceRef ref = m_sharedConnection;
    const DNSServiceErrorType error =
        m_sharedConnection == nullptr || closeShared
            ? kDNSServiceErr_BadReference
            : DNSServiceQueryRecord(&ref, kAddressQueryFlags, service.GetInterfaceIndex(), hostName.c_str(),
                                    kDNSServiceType_A, kDNSServiceClass_IN, AddressReplyHelper, this);
    if (error == kDNSServiceErr_NoError) {
        entry.ref = ref;
        entry.queryingAddress = true;
        // Stamped anew, so the address query gets the full time however long the resolve took.
        Stamp(entry);
        return;
    }
    LOG_ERROR("Failed to send query for A record of device %s (hostname %s) error=%s (%d)",
              OcfLogText(service.GetName()).c_str(), OcfLogText(hostName).c_str(), ErrText(error),
              static_cast<int>(error));
    // The old host name has to go: otherwise WalkResolving would take it for the answer of the
    // next resolve and end that resolve before it had replied.
    if (!service.SetParameters("", "", 0, {})) {
        LOG_WARNING("Resolved parameters of service %s could not be cleared", OcfLogText(service.GetName()).c_str());
    }
    entry.queryingAddress = false;
    backToWaiting.push_back(entry);
    closeShared = true;
}

// Replaces each entry by a new one for the same service. The entries must already be out of the
// member lists, or AddService would find the name there and not treat it as new. Interface 0 gets
// them past the interface filter.
void LinuxVelinOcp1ServiceBrowser::Restart(const std::vector<Entry>& entries)
{
    for (Entry entry : entries) {
        // The three values are copied because the service object they come from is handed back
        // before they are used.
        const std::string name = entry.service->GetName();
        const std::string registrationType = entry.service->GetRegistrationType();
        const std::string domain = entry.service->GetDomainName();
        ReleaseEntry(entry);
        // Found afresh: a new record resolves it from the start.
        OnServiceBrowseReply(kSyntheticAddFlags, 0, kDNSServiceErr_NoError, name, registrationType, domain);
    }
}

void LinuxVelinOcp1ServiceBrowser::HandleReconfirmTimeouts()
{
    std::vector<Entry> timedOut;
    EntryList staying;
    for (const Entry& entry : m_reconfirmList) {
        if (IsAgedOut(entry, kReconfirmTimeoutMs)) {
            LOG_ERROR("Failed to reconfirm record %s (mDNSResponder timeout?)",
                      OcfLogText(entry.service->GetName()).c_str());
            timedOut.push_back(entry);
        } else {
            staying.push_back(entry);
        }
    }
    // Swapped in before Restart: AddService also searches m_reconfirmList and would release an
    // entry still standing there, which Restart has released already.
    m_reconfirmList.swap(staying);
    Restart(timedOut);
}

// Covers the resolve and the address query alike, as both stamp the entry when they start. A
// service whose host never answers is thus tried again and again until the browse reports it gone.
void LinuxVelinOcp1ServiceBrowser::HandleResolveTimeouts()
{
    std::vector<Entry> timedOut;
    EntryList staying;
    for (const Entry& entry : m_resolving) {
        (IsAgedOut(entry, kResolveTimeoutMs) ? timedOut : staying).push_back(entry);
    }
    // As long as the old entry is in the list, AddService would drop the new one as already known;
    // hence the swap comes first.
    m_resolving.swap(staying);
    Restart(timedOut);
}

// Waits within a pass for one descriptor. True means that it has something to process and the
// browser is still running; a timeout, a failed poll or a wake-up by Terminate gives false.
bool LinuxVelinOcp1ServiceBrowser::WaitReadable(int descriptor, uint32_t ms)
{
    // A time of zero counts as run out, which ends the loops that pass in what is left of their
    // wait.
    if (descriptor < 0 || ms == 0) {
        return false;
    }
    // Observers see the lists as they are while the worker waits.
    PublishListSizes();
    pollfd entries[2] = {{descriptor, POLLIN, 0}, {m_wakeup.Descriptor(), POLLIN, 0}};
    int ready = 0;
    do {
        ready = poll(entries, 2, static_cast<int>(ms));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && m_running && (entries[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

// --- Reconfirmation -----------------------------------------------------------------

void LinuxVelinOcp1ServiceBrowser::Reconfirm()
{
    if (m_localDomain) {
        ReconfirmLocal();
    } else {
        ReconfirmThroughHelper();
    }
}

// Looks up one service record and has it reconfirmed by force, through the branch of
// RecordReconfirmHelper that works without a browser. One batch of answers is taken, and a missing
// answer is not treated as an error.
void LinuxVelinOcp1ServiceBrowser::QueryAndReconfirm(const std::string& fullName, uint32_t interfaceIndex)
{
    DNSServiceRef query = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&query, kDNSServiceFlagsReturnIntermediates, interfaceIndex, fullName.c_str(),
                              kDNSServiceType_SRV, kDNSServiceClass_IN, RecordReconfirmHelper, nullptr);
    if (error != kDNSServiceErr_NoError) {
        LOG_ERROR("Error querying SRV record for device %s, result %s (%d)", OcfLogText(fullName).c_str(),
                  ErrText(error), static_cast<int>(error));
        return;
    }
    // DNSServiceProcessResult blocks when there is nothing to read, so it is called only after the
    // descriptor has turned readable.
    if (WaitReadable(DNSServiceRefSockFD(query), kQueryWaitMs)) {
        DNSServiceProcessResult(query);
    }
    DNSServiceRefDeallocate(query);
}

// Serves all queued requests in one go: each name gets its service record reconfirmed and its
// entry parked in m_reconfirmList, then one pointer query covers all of them together.
void LinuxVelinOcp1ServiceBrowser::ReconfirmLocal()
{
    m_requeueCount = 0;
    std::vector<std::string> requests;
    {
        // The queue is taken over in one step, so the lock is not held during the network waits
        // below. Names that come in meanwhile are served by a later pass.
        OcfMutexGuard guard(&m_mutex);
        requests.swap(m_reconfirmRequests);
    }
    if (requests.empty()) {
        return;
    }
    for (const std::string& requested : requests) {
        if (requested.empty() || !m_running) {
            continue;
        }
        Entry entry;
        // Services still waiting are not searched. A name found nowhere is still queried, as an
        // instance name with the type and domain of the browse.
        const bool found = TakeByAnyName(m_resolved, requested, entry) ||
                           TakeByAnyName(m_resolving, requested, entry) ||
                           TakeByAnyName(m_reconfirmList, requested, entry);
        const std::string instance = found ? entry.service->GetName() : requested;
        const std::string registrationType = found ? entry.service->GetRegistrationType() : m_registrationType;
        const std::string domain = found ? entry.service->GetDomainName() : m_domain;
        char fullName[kDNSServiceMaxDomainName] = {};
        // Escapes the instance name and joins the parts: "Amp 1" with "_http._tcp" and "local."
        // becomes "Amp\0321._http._tcp.local.".
        const DNSServiceErrorType built =
            DNSServiceConstructFullName(fullName, instance.c_str(), registrationType.c_str(), domain.c_str());
        if (built == kDNSServiceErr_NoError) {
            {
                // Collected for FlushPointerRecords, whose callback forces the pointer records
                // that lead to one of these names.
                OcfMutexGuard guard(&m_mutex);
                m_namesToReconfirm.push_back(fullName);
            }
            QueryAndReconfirm(fullName, found ? entry.service->GetInterfaceIndex() : m_interfaceIndex);
        } else {
            LOG_ERROR("Error building escaped full name for %s, result %d", OcfLogText(instance).c_str(),
                      static_cast<int>(built));
        }
        // Also reached when the full name could not be built: the entry was taken out of its list
        // above and its service object would be lost if it were not put back into one.
        if (found) {
            if (entry.ref != nullptr) {
                DNSServiceRefDeallocate(entry.ref);
                entry.ref = nullptr;
            }
            entry.queryingAddress = false;
            // From here HandleReconfirmTimeouts gives the browse kReconfirmTimeoutMs to remove or
            // announce the service before it is started over.
            Stamp(entry);
            m_reconfirmList.push_back(entry);
        }
    }
    // Skipped when the other three lists are empty, that is, when no service is left outside
    // m_reconfirmList.
    if (m_running && !(m_waiting.empty() && m_resolving.empty() && m_resolved.empty())) {
        FlushPointerRecords();
    }
    // The names apply to this round alone; left in place, they would have the next round force
    // pointers nobody asked for.
    OcfMutexGuard guard(&m_mutex);
    m_namesToReconfirm.clear();
}

// Queries all pointer records of the browsed type, so that OnRecordToReconfirm can pick out those
// leading to the requested names. Many instances can answer, hence the loop until a reply comes
// without the MoreComing flag.
void LinuxVelinOcp1ServiceBrowser::FlushPointerRecords()
{
    std::string pointerName = m_registrationType;
    // Puts exactly one dot between the parts: "_http._tcp" and "_http._tcp." both give
    // "_http._tcp.local" with the domain "local".
    if (pointerName.empty() || pointerName.back() != '.') {
        pointerName += ".";
    }
    pointerName += m_domain;
    // Set before the query starts; OnRecordToReconfirm clears it with the last answer, inside the
    // processing call below.
    m_waitingForAnswers = true;
    DNSServiceRef query = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&query, kDNSServiceFlagsReturnIntermediates, kDNSServiceInterfaceIndexAny,
                              pointerName.c_str(), kDNSServiceType_PTR, kDNSServiceClass_IN, RecordReconfirmHelper,
                              this);
    if (error != kDNSServiceErr_NoError) {
        m_waitingForAnswers = false;
        LOG_ERROR("Error querying PTR record type %s domain %s, result %s (%d)", OcfLogText(m_registrationType).c_str(),
                  OcfLogText(m_domain).c_str(), ErrText(error), static_cast<int>(error));
        return;
    }
    // However often the descriptor turns readable without the last answer (a
    // flood of the query's socket, the other references' traffic), the wait
    // ends on time and the pass goes on with its other work.
    const ZeroConfShortWait answers(kAnswerWaitMs);
    while (m_waitingForAnswers && m_running) {
        if (!WaitReadable(DNSServiceRefSockFD(query), answers.Left())) {
            if (m_running) {
                LOG_ERROR("Timeout querying PTR record %s", OcfLogText(pointerName).c_str());
            }
            break;
        }
        const DNSServiceErrorType processed = DNSServiceProcessResult(query);
        if (processed != kDNSServiceErr_NoError) {
            LOG_ERROR("Error while processing PTR query, result %s (%d)", ErrText(processed),
                      static_cast<int>(processed));
            break;
        }
    }
    m_waitingForAnswers = false;
    DNSServiceRefDeallocate(query);
}

// Puts the name at the end so that other requests get their turn first. The owner may have asked
// for it again in the meantime, hence the search for a duplicate.
void LinuxVelinOcp1ServiceBrowser::RequeueRequest(const std::string& name)
{
    OcfMutexGuard guard(&m_mutex);
    if (std::find(m_reconfirmRequests.begin(), m_reconfirmRequests.end(), name) == m_reconfirmRequests.end()) {
        m_reconfirmRequests.push_back(name);
    }
}

// Serves one request per pass. The service record is reconfirmed with the local daemon, the helper
// is sent a message describing the service, and the entry waits in m_reconfirmList for the
// outcome.
void LinuxVelinOcp1ServiceBrowser::ReconfirmThroughHelper()
{
    std::string requested;
    {
        OcfMutexGuard guard(&m_mutex);
        // Without a link the requests stay queued and are served once the helper is connected.
        if (m_reconfirmRequests.empty() || !m_dnsServerSocket) {
            return;
        }
        requested = m_reconfirmRequests.front();
        m_reconfirmRequests.erase(m_reconfirmRequests.begin());
    }
    Entry entry;
    // Remembers the list the entry came from, for the failure path that puts it back.
    EntryList* from = &m_resolved;
    if (!TakeByAnyName(m_resolved, requested, entry)) {
        from = &m_reconfirmList;
        if (!TakeByAnyName(m_reconfirmList, requested, entry)) {
            // Perhaps not resolved yet: asked again on a later pass.
            RequeueRequest(requested);
            // Read by RunPass: once the count reaches the number of pending requests, the passes
            // go back to their normal wait.
            ++m_requeueCount;
            return;
        }
    }
    m_requeueCount = 0;
    IOcp1Service& service = *entry.service;
    const std::string name = service.GetName();
    char fullName[kDNSServiceMaxDomainName] = {};
    const DNSServiceErrorType built = DNSServiceConstructFullName(
        fullName, name.c_str(), service.GetRegistrationType().c_str(), service.GetDomainName().c_str());
    if (built != kDNSServiceErr_NoError) {
        LOG_ERROR("Error building escaped full name for %s, result %s (%d)", OcfLogText(name).c_str(), ErrText(built),
                  static_cast<int>(built));
        // The record stays where it was rather than leave every list.
        from->push_back(entry);
        return;
    }
    ReconfirmRequest request;
    request.serviceName = name;
    request.registrationType = service.GetRegistrationType();
    request.domain = service.GetDomainName();
    request.hostName = service.GetHostName();
    request.port = service.GetPort();
    request.hostAddress = service.GetHostIpAddress();
    request.interfaceIndex = service.GetInterfaceIndex();
    request.txtRecords = service.GetTxtRecord();
    std::vector<uint8_t> message;
    message.reserve(ReconfirmMessage::kMaxMessageSize);
    // The result is looked at after the query, so a message that cannot be written does not keep
    // the local record from being reconfirmed.
    const bool written = ReconfirmMessage::WriteReconfirmRequest(request, message);

    // Both limits on an entry in m_reconfirmList count from here, so the wait for the query's
    // answer below is already part of them.
    Stamp(entry);
    m_waitingForAnswers = true;
    DNSServiceRef query = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&query, kDNSServiceFlagsReturnIntermediates, service.GetInterfaceIndex(), fullName,
                              kDNSServiceType_SRV, kDNSServiceClass_IN, RecordReconfirmHelper, this);
    if (error != kDNSServiceErr_NoError) {
        LOG_ERROR("Error querying SRV record for device %s, result %d", OcfLogText(fullName).c_str(),
                  static_cast<int>(error));
    } else {
        const ZeroConfShortWait answers(kAnswerWaitMs);
        while (m_waitingForAnswers && m_running) {
            const int descriptor = DNSServiceRefSockFD(query);
            if (descriptor < 0) {
                LOG_ERROR("Invalid query socket to reconfirm record for device %s", OcfLogText(fullName).c_str());
                break;
            }
            // After a timeout the name is queued again while the rest of the method still runs.
            // The next try finds the entry in m_reconfirmList, which is why that list is searched
            // too.
            if (!WaitReadable(descriptor, answers.Left())) {
                if (m_running) {
                    LOG_WARNING("Timeout querying SRV record for device %s", OcfLogText(fullName).c_str());
                    RequeueRequest(requested);
                }
                break;
            }
            if (DNSServiceProcessResult(query) != kDNSServiceErr_NoError) {
                break;
            }
        }
        DNSServiceRefDeallocate(query);
    }
    m_waitingForAnswers = false;
    if (!m_running) {
        // Terminate takes it from here.
        m_reconfirmList.push_back(entry);
        return;
    }
    if (!written) {
        LOG_ERROR("No reconfirm request created for device %s", OcfLogText(name).c_str());
    } else if (m_dnsServerSocket) {
        size_t sent = 0;
        int lastError = 0;
        // A failed send is only logged here; a broken link shows up in ServeConnectedHelper, which
        // also gives it up.
        if (!SendToHelper(message.data(), message.size(), sent, lastError)) {
            LOG_ERROR("Failed to send data for device %s to DNS-Server", OcfLogText(name).c_str());
        }
    }
    // Sent or not, the entry now waits for the browse to remove or announce it. If neither
    // happens, RemoveUnansweredReconfirms or HandleReconfirmTimeouts ends the wait.
    m_reconfirmList.push_back(entry);
}

// --- The DNS-server link ---------------------------------------------------------------

void LinuxVelinOcp1ServiceBrowser::SetState(int state)
{
    m_dnsServerState = state;
}

// The helper is registered under this label: "studio.example.com" gives "studio". A domain without
// a dot is returned whole, since substr then gets npos as its length.
std::string LinuxVelinOcp1ServiceBrowser::FirstLabel() const
{
    return m_domain.substr(0, m_domain.find('.'));
}

// The wait states test these two for being empty, so leftovers would make the next lookup look
// answered before it has begun. The port is replaced along with the next host name.
void LinuxVelinOcp1ServiceBrowser::ForgetHelper()
{
    m_dnsServerHostName.clear();
    m_dnsServerAddress.clear();
}

// m_parentLookup is used a second time for the helper's address query, so it has to be closed and
// null before kDnsServerQueryAddress starts that query.
void LinuxVelinOcp1ServiceBrowser::EndHelperLookups()
{
    for (DNSServiceRef* lookup : {&m_parentLookup, &m_ownLookup}) {
        if (*lookup != nullptr) {
            DNSServiceRefDeallocate(*lookup);
            *lookup = nullptr;
        }
    }
}

void LinuxVelinOcp1ServiceBrowser::CloseHelperSocket()
{
    if (m_dnsServerSocket) {
        m_dnsServerSocket->Shutdown();
        m_dnsServerSocket->Close();
        m_dnsServerSocket.reset();
    }
}

// Has the helper's own service record in the parent domain checked again after a failure, so that
// the next lookup is not answered from a stale cache entry. It can hold up the pass for as long as
// kQueryWaitMs.
void LinuxVelinOcp1ServiceBrowser::ReconfirmDNSServerRecords()
{
    const std::string label = FirstLabel();
    char fullName[kDNSServiceMaxDomainName] = {};
    const DNSServiceErrorType built = DNSServiceConstructFullName(fullName, label.c_str(), kHelperType, kParentDomain);
    if (built != kDNSServiceErr_NoError) {
        LOG_ERROR("Error building escaped full name for %s, result %ld", OcfLogText(label).c_str(),
                  static_cast<long>(built));
        return;
    }
    DNSServiceRef query = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&query, kDNSServiceFlagsReturnIntermediates, m_interfaceIndex, fullName,
                              kDNSServiceType_SRV, kDNSServiceClass_IN, RecordReconfirmHelper, nullptr);
    if (error != kDNSServiceErr_NoError) {
        LOG_ERROR("Error querying SVR record for device %s, result %ld", OcfLogText(fullName).c_str(),
                  static_cast<long>(error));
        return;
    }
    if (WaitReadable(DNSServiceRefSockFD(query), kQueryWaitMs)) {
        DNSServiceProcessResult(query);
    }
    DNSServiceRefDeallocate(query);
}

// Looks for the helper in two places at once, the parent domain and the browsed domain itself.
// Both are started without the shared connection, so each has its own descriptor in the pass's
// poll. On false the first lookup may already be running, and the caller has to end it.
bool LinuxVelinOcp1ServiceBrowser::StartHelperLookups()
{
    const std::string label = FirstLabel();
    const struct
    {
        DNSServiceRef* lookup;
        std::string domain;
    } lookups[] = {{&m_parentLookup, kParentDomain}, {&m_ownLookup, m_domain}};
    for (const auto& lookup : lookups) {
        const DNSServiceErrorType error =
            DNSServiceResolve(lookup.lookup, kDNSServiceFlagsLongLivedQuery, kDNSServiceInterfaceIndexAny,
                              label.c_str(), kHelperType, lookup.domain.c_str(), HelperResolveHelper, this);
        if (error != kDNSServiceErr_NoError) {
            *lookup.lookup = nullptr;
            LOG_WARNING("DNSService resolve failed for DNSServer %s at domain %s", OcfLogText(label).c_str(),
                        OcfLogText(lookup.domain).c_str());
            return false;
        }
    }
    return true;
}

// Opens the link within kConnectTimeoutMs. The socket stays local until the connection stands, so
// a failure on any path closes it by its destructor and leaves m_dnsServerSocket untouched.
bool LinuxVelinOcp1ServiceBrowser::ConnectToHelper()
{
    auto socket = std::make_unique<LinuxOcp1Socket>();
    if (!socket->SetNetworkProtocolType(kSocketNetworkProtocolIPv4)) {
        LOG_ERROR("Unable to set network protocol type to DNS Server socket");
        return false;
    }
    if (!socket->Open()) {
        LOG_ERROR("Unable to open DNS Server socket");
        return false;
    }
    // Only a numeric address counts: a name would need a blocking look-up,
    // and an address that does not parse must never become the any-address.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(m_dnsServerPort);
    if (inet_pton(AF_INET, m_dnsServerAddress.c_str(), &peer.sin_addr) != 1 ||
        peer.sin_addr.s_addr == htonl(INADDR_ANY) || m_dnsServerPort == 0) {
        return false;
    }
    const int descriptor = socket->GetDescriptor();
    // Non-blocking, so that the connect can be waited for together with the wake-up; a blocking
    // connect could hold up Terminate for the system's own, much longer timeout.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            return false;
        }
        pollfd entries[2] = {{descriptor, POLLOUT, 0}, {m_wakeup.Descriptor(), POLLIN, 0}};
        int ready = 0;
        do {
            ready = poll(entries, 2, static_cast<int>(kConnectTimeoutMs));
        } while (ready < 0 && errno == EINTR);
        // A wake-up alone leaves the first entry without events and so counts as a failed connect.
        if (ready <= 0 || (entries[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
            return false;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // A descriptor also turns writable when the connect has failed. The pending socket error
        // tells the difference: zero means connected, a refused connection shows up as
        // ECONNREFUSED.
        if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return false;
        }
    }
    m_dnsServerSocket = std::move(socket);
    return true;
}

// Sends the whole block or returns false, with sent telling how far it got. If the first 60 of 100
// bytes are accepted, the next round offers the remaining 40 from data + 60. The deadline covers
// all rounds together.
bool LinuxVelinOcp1ServiceBrowser::SendToHelper(const uint8_t* data, size_t size, size_t& sent, int& lastError)
{
    // Waits for room instead of spinning; the wake-up ends the wait at once.
    const uint64_t deadline = SteadyMs() + kSendTimeoutMs;
    sent = 0;
    lastError = 0;
    while (sent < size && m_dnsServerSocket) {
        const uint64_t now = SteadyMs();
        if (now >= deadline || !m_running) {
            break;
        }
        pollfd entries[2] = {{m_dnsServerSocket->GetDescriptor(), POLLOUT, 0}, {m_wakeup.Descriptor(), POLLIN, 0}};
        const int ready = poll(entries, 2, static_cast<int>(deadline - now));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (entries[1].revents & POLLIN) != 0) {
            // Stays 0 for a timeout or a stop, so a log line with errno 0 means that no system
            // call failed.
            lastError = ready < 0 ? errno : 0;
            break;
        }
        if ((entries[0].revents & (POLLERR | POLLHUP)) != 0) {
            // poll reports these conditions without setting errno, so a fitting error is supplied
            // for the log.
            lastError = EPIPE;
            break;
        }
        // The size goes to Send as a 32-bit signed number, so a larger remainder is cut to
        // INT32_MAX and finished in further rounds.
        const int32_t result =
            m_dnsServerSocket->Send(data + sent, static_cast<int32_t>(std::min<size_t>(size - sent, INT32_MAX)));
        if (result < 0) {
            lastError = errno;
            break;
        }
        sent += static_cast<size_t>(result);
    }
    return sent == size;
}

// Drops the link and everything learned about the helper, so that the next attempt looks it up
// afresh. The caller picks the next state.
void LinuxVelinOcp1ServiceBrowser::LoseHelper()
{
    CloseHelperSocket();
    ReconfirmDNSServerRecords();
    ForgetHelper();
}

// Settles requests the helper did not act on: when kReconfirmAnswerTimeoutMs has passed, the
// service is reported gone and released.
void LinuxVelinOcp1ServiceBrowser::RemoveUnansweredReconfirms()
{
    // Names are collected first because erasing while walking the list would invalidate the
    // iteration.
    std::vector<std::string> names;
    for (const Entry& entry : m_reconfirmList) {
        if (IsAgedOut(entry, kReconfirmAnswerTimeoutMs)) {
            names.push_back(entry.service->GetName());
        }
    }
    for (const std::string& name : names) {
        LOG_WARNING("Did not get a response for %s from the DNS-Server, removing anyway.", OcfLogText(name).c_str());
        const auto found = FindByName(m_reconfirmList, name);
        if (found == m_reconfirmList.end()) {
            LOG_WARNING("Service %s could not be removed from the list of requested reconfirms",
                        OcfLogText(name).c_str());
            continue;
        }
        Entry entry = *found;
        m_reconfirmList.erase(found);
        Report(kZeroConfNoError, false, entry.service);
        ReleaseEntry(entry);
    }
}

// Upkeep of a standing link, once per pass: take in what the helper sent, send a keep-alive when
// one is due, and judge whether the link still works. A lost link is closed here, and the next
// state starts the recovery.
void LinuxVelinOcp1ServiceBrowser::ServeConnectedHelper(bool readable)
{
    const std::string domain = m_domain;
    if (readable && m_dnsServerSocket) {
        uint8_t buffer[kReceiveSize];
        const int32_t received = m_dnsServerSocket->Receive(buffer, static_cast<int32_t>(sizeof buffer));
        // Zero means the helper closed the connection. The descriptor was reported ready, so a
        // negative result is taken as a loss as well.
        if (received <= 0) {
            LOG_ERROR("Receive failed (result %d). Lost connection to DNS-Server", static_cast<int>(received));
            LoseHelper();
            SetState(kDnsServerRetry);
            return;
        }
        // What the helper sends is not read: any byte shows it is alive.
        m_lastReceived = ZeroConfGetTickCount();
        m_keepAliveFailures = 0;
    }
    if (m_dnsServerSocket && ZeroConfElapsed(m_lastKeepAliveSent, kKeepAliveIntervalMs)) {
        // Stamped before the send: the interval counts from when this pass
        // decided to send, not from whenever a slow send returned.
        const uint32_t sendTime = ZeroConfGetTickCount();
        std::vector<uint8_t> keepAlive;
        ReconfirmMessage::WriteKeepAlive(keepAlive);
        size_t sent = 0;
        int lastError = 0;
        // One failed keep-alive does not end the link. The failures add up until data arrives or a
        // new connection is made, and the test below draws the line.
        if (!SendToHelper(keepAlive.data(), keepAlive.size(), sent, lastError)) {
            ++m_keepAliveFailures;
            LOG_ERROR(
                "Keep-alive data error (result %d, errno %d, retry %d) for connection to DNS-Server (%s:%d) "
                "serving domain %s type %s",
                static_cast<int>(sent), lastError, static_cast<int>(m_keepAliveFailures),
                OcfLogText(m_dnsServerAddress).c_str(), static_cast<int>(m_dnsServerPort), OcfLogText(domain).c_str(),
                OcfLogText(m_registrationType).c_str());
        }
        m_lastKeepAliveSent = sendTime;
    }
    // A missing browse or shared connection counts as a lost link too, because going through the
    // retry states is what opens them again. The failure limit itself is still tolerated: were it
    // 3, the fourth failure would end the link.
    if (ZeroConfElapsed(m_lastReceived, kSilenceTimeoutMs) || m_browseRef == nullptr ||
        m_sharedConnection == nullptr || m_keepAliveFailures > kMaxKeepAliveFailures) {
        LOG_WARNING(
            "Keep-alive data timeout for connection to DNS-Server (%s:%d) serving domain %s type %s "
            "retries %d",
            OcfLogText(m_dnsServerAddress).c_str(), static_cast<int>(m_dnsServerPort), OcfLogText(domain).c_str(),
            OcfLogText(m_registrationType).c_str(), static_cast<int>(m_keepAliveFailures));
        LoseHelper();
        SetState(kDnsServerLost);
        return;
    }
    RemoveUnansweredReconfirms();
}

// Tells the owner of each service that it is gone; used when the helper has been out of reach for
// too long to trust what was found through it.
void LinuxVelinOcp1ServiceBrowser::ReleaseAllServices()
{
    for (EntryList* list : {&m_resolved, &m_resolving, &m_waiting, &m_reconfirmList}) {
        ReleaseList(*list, true);
    }
}

void LinuxVelinOcp1ServiceBrowser::HandleDNSServer(bool readable)
{
    // A step may continue at once in the next state; each state is entered
    // at most once per pass, which bounds the loop.
    for (int steps = 0; steps <= kDnsServerRestart && m_running; ++steps) {
        if (!StepDnsServer(readable)) {
            return;
        }
        // The poll result belongs to the socket of the first step; a later state may have a newly
        // connected one, on which a receive has not been announced.
        readable = false;
    }
}

// Makes sure that both the browse and the shared connection are open, then picks the next state.
// In the local domain it returns false and the state stays, so each pass checks both again and
// reopens what an error has closed.
bool LinuxVelinOcp1ServiceBrowser::StepBrowse()
{
    // A shared connection closed after a failed resolve is opened again
    // here too: without it the link would wait for the next resolve.
    if ((m_browseRef == nullptr || m_sharedConnection == nullptr) && m_running) {
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        if (m_browseRef == nullptr) {
            error = StartBrowse();
        }
        if (error != kDNSServiceErr_NoError) {
            LOG_ERROR("Browsing for services of type %s failed, error=%s (%ld)", m_registrationType.c_str(),
                      ErrText(error), static_cast<long>(error));
        }
        if (error == kDNSServiceErr_NoError && m_sharedConnection == nullptr) {
            const DNSServiceErrorType shared = DNSServiceCreateConnection(&m_sharedConnection);
            if (shared != kDNSServiceErr_NoError) {
                m_sharedConnection = nullptr;
                LOG_ERROR("Failed to create shared connection, error=%s (%d)", ErrText(shared),
                          static_cast<int>(shared));
            }
        }
        // Both or neither: if one could not be opened, the other is closed too, so that the retry
        // starts from a clean slate.
        if (m_browseRef == nullptr || m_sharedConnection == nullptr) {
            if (m_browseRef != nullptr) {
                DNSServiceRefDeallocate(m_browseRef);
                m_browseRef = nullptr;
            }
            CloseSharedConnection();
            SetState(kDnsServerRetry);
            return false;
        }
    }
    if (m_browseRef != nullptr && m_sharedConnection != nullptr && !m_localDomain && m_running) {
        // After StepConnect the browse is started again with the link already standing; this test
        // then leads to the connected state and not to a second lookup.
        SetState(!m_dnsServerHostName.empty() && m_dnsServerSocket ? kDnsServerConnected : kDnsServerResolve);
        return true;
    }
    return false;
}

// On success the machine goes back to the browse state, because the old browse is closed here;
// StepBrowse opens a new one and moves on to kDnsServerConnected, normally within the same pass.
bool LinuxVelinOcp1ServiceBrowser::StepConnect(uint32_t now)
{
    if (ConnectToHelper()) {
        LOG_INFO("Connected to DNS-Server (%s,%s:%d) serving domain %s type %s",
                 OcfLogText(m_dnsServerHostName).c_str(), OcfLogText(m_dnsServerAddress).c_str(),
                 static_cast<int>(m_dnsServerPort), OcfLogText(m_domain).c_str(),
                 OcfLogText(m_registrationType).c_str());
        m_linkEverUp = true;
        // Both clocks start at the connect, so a helper that has not spoken yet gets the full
        // silence time, and the first keep-alive goes out one interval later.
        m_lastReceived = now;
        m_lastKeepAliveSent = now;
        m_keepAliveFailures = 0;
        // The browse starts over now that the helper is there.
        if (m_browseRef != nullptr) {
            DNSServiceRefDeallocate(m_browseRef);
            m_browseRef = nullptr;
        }
        SetState(kDnsServerBrowse);
        return true;
    }
    LOG_WARNING("Connect failed for connection to DNS-Server (%s,%s:%d) serving domain %s type %s",
                OcfLogText(m_dnsServerHostName).c_str(), OcfLogText(m_dnsServerAddress).c_str(),
                static_cast<int>(m_dnsServerPort), OcfLogText(m_domain).c_str(),
                OcfLogText(m_registrationType).c_str());
    SetState(kDnsServerRetry);
    LoseHelper();
    return false;
}

// Does the work of the current state and chooses the next. True means go on within this pass,
// false means wait for the next one. The usual way is start, browse, resolve, wait for host, query
// address, wait for address, connect, browse, connected; a failure leads through retry and restart
// back to start.
bool LinuxVelinOcp1ServiceBrowser::StepDnsServer(bool readable)
{
    const uint32_t now = ZeroConfGetTickCount();
    switch (m_dnsServerState.load()) {
    case kDnsServerStart:
        SetState(kDnsServerBrowse);
        return true;
    case kDnsServerBrowse:
        return StepBrowse();
    case kDnsServerResolve:
        if (!StartHelperLookups()) {
            EndHelperLookups();
            SetState(kDnsServerRetry);
            return false;
        }
        m_stateStart = now;
        SetState(kDnsServerWaitForHost);
        // The answer can come only through the poll of a later pass, so there is no point in going
        // on now.
        return false;
    case kDnsServerWaitForHost:
        if (!m_dnsServerHostName.empty()) {
            EndHelperLookups();
            SetState(kDnsServerQueryAddress);
            return true;
        }
        if (ZeroConfElapsed(m_stateStart, kHelperLookupTimeoutMs)) {
            EndHelperLookups();
            SetState(kDnsServerRetry);
        }
        return false;
    case kDnsServerQueryAddress:
        // An address from the helper's text record makes the query unnecessary; the next state
        // then finds it and passes straight on to the connect.
        if (m_dnsServerAddress.empty()) {
            const DNSServiceErrorType error =
                DNSServiceQueryRecord(&m_parentLookup, kDNSServiceFlagsLongLivedQuery, kDNSServiceInterfaceIndexAny,
                                      m_dnsServerHostName.c_str(), kDNSServiceType_A, kDNSServiceClass_IN,
                                      HelperAddressHelper, this);
            if (error != kDNSServiceErr_NoError) {
                m_parentLookup = nullptr;
                LOG_ERROR("Failed to send query for A record of domain %s error=%s (%ld)", OcfLogText(m_domain).c_str(),
                          ErrText(error), static_cast<long>(error));
                SetState(kDnsServerRetry);
                return false;
            }
        }
        m_stateStart = now;
        SetState(kDnsServerWaitForAddress);
        return true;
    case kDnsServerWaitForAddress:
        if (!m_dnsServerAddress.empty()) {
            EndHelperLookups();
            SetState(kDnsServerConnect);
            return true;
        }
        if (ZeroConfElapsed(m_stateStart, kHelperAddressTimeoutMs)) {
            LOG_ERROR("Timeout sending query for A record of domain %s", OcfLogText(m_domain).c_str());
            EndHelperLookups();
            SetState(kDnsServerRetry);
        }
        return false;
    case kDnsServerConnect:
        return StepConnect(now);
    case kDnsServerConnected:
        ServeConnectedHelper(readable);
        return false;
    case kDnsServerLost:
        LOG_WARNING("Connection loss for connection to DNS-Server serving domain %s type %s",
                    OcfLogText(m_domain).c_str(), OcfLogText(m_registrationType).c_str());
        for (Entry& entry : m_resolved) {
            Stamp(entry);
        }
        SetState(kDnsServerRetry);
        return false;
    case kDnsServerRetry:
        // Services survive a short loss of the link. They are dropped once nothing has been
        // received for kHelperGoneMs, and clearing m_linkEverUp makes that happen once per
        // connection and not on each retry.
        if (m_linkEverUp && ZeroConfElapsed(m_lastReceived, kHelperGoneMs)) {
            m_linkEverUp = false;
            ReleaseAllServices();
        }
        SetState(kDnsServerRestart);
        return false;
    case kDnsServerRestart:
    default:
        // Closed so that StepBrowse opens a new browse, which announces the services again; those
        // still in a list are recognised by name and not reported twice.
        if (m_browseRef != nullptr) {
            DNSServiceRefDeallocate(m_browseRef);
            m_browseRef = nullptr;
        }
        SetState(kDnsServerStart);
        return false;
    }
}
