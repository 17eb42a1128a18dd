/*
 * Browses for DNS-SD services of one type and turns what it finds into records reported to the
 * owner's reply object. Browse opens the query and starts a thread whose passes wait on the DNS-SD
 * descriptors and run the callbacks. With resolving on, a record moves from m_waiting to
 * m_resolving, where a resolve supplies host name, port and TXT strings and an A query the
 * address, and then to m_resolved. The thread handles these lists without a lock, so Terminate has
 * to end it before releasing the records. m_mutex guards the reconfirmation names, which other
 * threads may queue.
 */
#include "LinuxOcp1ServiceBrowser.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "DnsSdNames.h"
#include "LinuxOcp1Service.h"
#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "OcfSourceLog.h"
#include "Ocp1HostInterface.h"
#include "ZeroConfTickSource.h"

namespace {

constexpr const char* kSourcePath = "ZeroConf/LinuxOcp1ServiceBrowser";
constexpr size_t kIPv4Size = 4;
constexpr size_t kIPv6Size = 16;
constexpr size_t kEscapeDigits = 3;
constexpr unsigned kMaxEscapedByte = 255;

const char* ErrText(DNSServiceErrorType error)
{
    return LinuxOcp1Service::DNSServiceErrToString(error);
}

// A std::string must not be built from a null pointer, so a null name from a callback becomes an
// empty string.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// std::tolower is defined only for EOF and values that fit an unsigned char. A UTF-8 byte such as
// 0xC3 is negative where char is signed, hence the cast before the call.
std::string ToLower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

LinuxOcp1ServiceBrowser::LinuxOcp1ServiceBrowser(uint16_t services)
{
    // The count only sizes the two lists up front to spare reallocations; it is not a limit, and
    // both can grow past it.
    m_resolving.reserve(services);
    m_resolved.reserve(services);
}

LinuxOcp1ServiceBrowser::~LinuxOcp1ServiceBrowser()
{
    // Owners call Terminate first; a thread still running would use this object.
    m_running = false;
    m_wakeup.Signal();
    if (m_thread) {
        m_thread->Terminate();
    }
}

// Returns once the browse is open and the thread runs; services arrive later through reply. Only
// its address is kept, so the reply object must live until Terminate drops it. A non-null m_reply
// marks the browser as in use, which is why the failure paths after this point set it back to
// null: otherwise the next Browse would be refused.
ZeroConfStatusCode LinuxOcp1ServiceBrowser::Browse(uint32_t interfaceIndex, const std::string& registrationType,
                                                   const std::string& domain, bool resolve,
                                                   IOcp1ServiceBrowseReply& reply)
{
    if (m_reply != nullptr) {
        LOG_ERROR("Calling Browse twice on the same service browser");
        return LinuxOcp1Service::ConvertErrorCode(kDNSServiceErr_Refused);
    }
    m_resolve = resolve;
    m_interfaceIndex = interfaceIndex;
    m_reply = &reply;
    m_domain = domain;
    m_registrationType = registrationType;
    const DNSServiceErrorType error = StartBrowse();
    if (error != kDNSServiceErr_NoError) {
        m_reply = nullptr;
        LOG_ERROR("Browsing for services of type %s failed, error=%s (%ld)", registrationType.c_str(), ErrText(error),
                  static_cast<long>(error));
        return LinuxOcp1Service::ConvertErrorCode(error);
    }
    // Terminate signals the wake-up and RunPass does not clear it, so a signal left from an
    // earlier run would cut short the waits of this one.
    m_wakeup.Clear();
    // Set before the thread starts, because OnThreadExecute leaves its loop as soon as it reads
    // false.
    m_running = true;
    m_thread = std::make_unique<LinuxOcfThread>();
    const bool initialized = m_thread->Initialize(*this);
    if (!initialized || !m_thread->Start()) {
        LOG_ERROR(initialized ? "Starting the browse reply checking thread failed"
                              : "Initializing the browse reply checking thread failed");
        m_running = false;
        m_thread.reset();
        m_reply = nullptr;
        DNSServiceRefDeallocate(m_browseHandle);
        m_browseHandle = nullptr;
        return kZeroConfUnknownError;
    }
    return kZeroConfNoError;
}

// RunPass calls this too, to reopen a browse that broke. On an error the handle is set to null,
// which RunPass takes as the sign to try again in its next pass.
DNSServiceErrorType LinuxOcp1ServiceBrowser::StartBrowse()
{
    // The browse covers every interface; the interface index filters replies.
    const DNSServiceErrorType error = DNSServiceBrowse(&m_browseHandle, 0, kDNSServiceInterfaceIndexAny,
                                                       m_registrationType.c_str(), m_domain.c_str(),
                                                       BrowseReplyHelper, this);
    if (error != kDNSServiceErr_NoError) {
        m_browseHandle = nullptr;
    }
    return error;
}

// Only queues the name; the thread picks it up in ReconfirmationPass at the end of a pass. The
// thread is not woken for it, so a request may wait until the current poll returns. The name can
// be a host name, an address text or a service name.
bool LinuxOcp1ServiceBrowser::ReconfirmService(const std::string& name)
{
    OcfMutexGuard guard(&m_mutex);
    m_reconfirmRequests.push_back(name);
    return true;
}

// The order matters: clear the flag, wake the thread out of its poll, end it, and only then give
// back the records and handles it was using. With notify, the owner gets a removal for each record
// still listed, including those whose addition was not reported yet because they were still being
// resolved. A second call finds no thread, empty lists and a null handle, so nothing is released
// twice.
void LinuxOcp1ServiceBrowser::Terminate(bool notify)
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
    for (std::vector<LinuxOcp1Service*>* list : {&m_resolved, &m_resolving, &m_waiting}) {
        for (LinuxOcp1Service* record : *list) {
            if (notify && m_reply != nullptr) {
                Report(kZeroConfNoError, false, record);
            }
            DisposeRecord(record);
        }
        list->clear();
    }
    m_resolvedCount = 0;
    m_addressQueries.clear();
    if (m_browseHandle != nullptr) {
        DNSServiceRefDeallocate(m_browseHandle);
        m_browseHandle = nullptr;
    }
    {
        OcfMutexGuard guard(&m_mutex);
        m_reconfirmRequests.clear();
        m_namesToReconfirm.clear();
    }
    m_ptrQueryRunning = false;
    // Dropped last, since the removals above still go through it. From here on Browse is accepted
    // again.
    m_reply = nullptr;
}

// The record is null when an error cannot be tied to one service, so the owner must expect that.
// Replies come on the browser's thread, except for the removals that Terminate reports on its
// caller's thread.
void LinuxOcp1ServiceBrowser::Report(ZeroConfStatusCode status, bool added, LinuxOcp1Service* record)
{
    if (m_reply != nullptr) {
        m_reply->OnServiceBrowseReply(status, added, record);
    }
}

// The caller takes the record out of its own list first, or clears that list right afterwards as
// Terminate does; only m_addressQueries is looked after here. Once released, the object can be
// handed out again for another service, so the pointer must not be used any more.
void LinuxOcp1ServiceBrowser::DisposeRecord(LinuxOcp1Service* record)
{
    RemoveFrom(m_addressQueries, record);
    record->Dispose();
    Ocp1HostInterface::GetInstance()->ReleaseRegistrationService(record);
}

// Compares pointers and does not look into the record, so it also works for one that has already
// been released.
bool LinuxOcp1ServiceBrowser::RemoveFrom(std::vector<LinuxOcp1Service*>& list, const LinuxOcp1Service* record)
{
    const auto found = std::find(list.begin(), list.end(), record);
    if (found == list.end()) {
        return false;
    }
    list.erase(found);
    return true;
}

bool LinuxOcp1ServiceBrowser::IsAddressQuery(const LinuxOcp1Service* record) const
{
    return std::find(m_addressQueries.begin(), m_addressQueries.end(), record) != m_addressQueries.end();
}

// A reply identifies its request only by the handle, so the handle leads back to the record. A
// null handle matches nothing; without that test it would match the first record that has no
// request open.
LinuxOcp1Service* LinuxOcp1ServiceBrowser::FindResolving(DNSServiceRef handle) const
{
    for (LinuxOcp1Service* record : m_resolving) {
        if (handle != nullptr && record->DNSServiceHandle() == handle) {
            return record;
        }
    }
    return nullptr;
}

// --- DNS-SD callbacks -------------------------------------------------------

void LinuxOcp1ServiceBrowser::BrowseReplyHelper(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                DNSServiceErrorType errorCode, const char* serviceName,
                                                const char* regtype, const char* replyDomain, void* context)
{
    static_cast<LinuxOcp1ServiceBrowser*>(context)->OnServiceBrowseReply(flags, interfaceIndex, errorCode,
                                                                          Text(serviceName), Text(regtype),
                                                                          Text(replyDomain));
}

void LinuxOcp1ServiceBrowser::OnServiceBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex,
                                                   DNSServiceErrorType errorCode, const std::string& serviceName,
                                                   const std::string& registrationType,
                                                   const std::string& replyDomain)
{
    // The filter applies only when both indexes are set. With m_interfaceIndex 2, a reply from
    // interface 3 is dropped, while one with index 0 passes, which HandleResolveTimeouts relies on
    // when it adds a service again.
    if (m_interfaceIndex != 0 && interfaceIndex != 0 && m_interfaceIndex != interfaceIndex) {
        return;
    }
    if (errorCode != kDNSServiceErr_NoError) {
        Report(LinuxOcp1Service::ConvertErrorCode(errorCode), false, nullptr);
        return;
    }
    if ((flags & kDNSServiceFlagsAdd) != 0) {
        IOcp1Service* taken = Ocp1HostInterface::GetInstance()->RetrieveRegistrationService(false);
        auto* record = dynamic_cast<LinuxOcp1Service*>(taken);
        if (record == nullptr) {
            // A pool filled by another factory has no records this browser can drive.
            Ocp1HostInterface::GetInstance()->ReleaseRegistrationService(taken);
            LOG_WARNING("Unable to resolve service %s, no more service objects available",
                        OcfLogText(serviceName).c_str());
            return;
        }
        record->SetBrowsedParameters(interfaceIndex, serviceName, registrationType, replyDomain);
        // When resolving, the owner hears of the service only after its address is known.
        // Otherwise the name is all there is to report: the record is announced at once and rests
        // in m_resolving until it is removed, and RunPass opens no request for it because
        // m_resolve is false.
        if (m_resolve) {
            m_waiting.push_back(record);
        } else {
            m_resolving.push_back(record);
            Report(kZeroConfNoError, true, record);
        }
        return;
    }
    // The service may have reached any stage, so all three lists are searched. The report comes
    // before the disposal so that the owner still sees a record that belongs to this service. The
    // return is required: RemoveFrom has just invalidated the iterators of the inner loop.
    for (std::vector<LinuxOcp1Service*>* list : {&m_resolved, &m_resolving, &m_waiting}) {
        for (LinuxOcp1Service* record : *list) {
            if (record->GetName() == serviceName) {
                RemoveFrom(*list, record);
                m_resolvedCount = m_resolved.size();
                Report(kZeroConfNoError, false, record);
                DisposeRecord(record);
                return;
            }
        }
    }
    LOG_WARNING("Removed a service that was not discovered by browsing (servicename %s)",
                OcfLogText(serviceName).c_str());
}

void LinuxOcp1ServiceBrowser::ResolveReplyHelper(DNSServiceRef handle, DNSServiceFlags, uint32_t,
                                                 DNSServiceErrorType errorCode, const char* fullName,
                                                 const char* hostTarget, uint16_t port, uint16_t txtLength,
                                                 const unsigned char* txtRecord, void* context)
{
    static_cast<LinuxOcp1ServiceBrowser*>(context)->OnServiceResolveReply(handle, errorCode, fullName, hostTarget,
                                                                           port, txtLength, txtRecord);
}

// Runs inside the DNSServiceProcessResult call of ProcessResolving, which inspects the record
// right afterwards and goes on to the address query once the host name is set. An error is
// reported without a record, and the record stays in m_resolving until it times out. The port
// comes in network byte order, so the bytes 0x23 0x28 become 9000 through ntohs.
void LinuxOcp1ServiceBrowser::OnServiceResolveReply(DNSServiceRef handle, DNSServiceErrorType errorCode,
                                                    const char* fullName, const char* hostTarget, uint16_t port,
                                                    uint16_t txtLength, const uint8_t* txtRecord)
{
    if (errorCode != kDNSServiceErr_NoError) {
        Report(LinuxOcp1Service::ConvertErrorCode(errorCode), false, nullptr);
        return;
    }
    LinuxOcp1Service* record = FindResolving(handle);
    if (record == nullptr) {
        LOG_WARNING("Resolved a service that was not discovered by browsing (fullname %s, hosttarget %s)",
                    OcfLogText(Text(fullName)).c_str(), OcfLogText(Text(hostTarget)).c_str());
        return;
    }
    std::string plainName;
    if (!UnescapeFullName(Text(fullName), plainName) ||
        !record->SetParameters(plainName, Text(hostTarget), ntohs(port), SplitTxtRecord(txtRecord, txtLength))) {
        Report(kZeroConfBadParameter, true, record);
    }
}

void LinuxOcp1ServiceBrowser::ARecordReplyHelper(DNSServiceRef handle, DNSServiceFlags, uint32_t,
                                                 DNSServiceErrorType errorCode, const char*, uint16_t rrtype, uint16_t,
                                                 uint16_t rdataLength, const void* rdata, uint32_t, void* context)
{
    static_cast<LinuxOcp1ServiceBrowser*>(context)->OnDNSServiceQueryResultARecord(handle, errorCode, rrtype,
                                                                                    rdataLength, rdata);
}

// Second stage of a resolution, again run from ProcessResolving. The owner is told here, while the
// record is still in m_resolving; ProcessResolving moves it to m_resolved when it finds the
// address filled in. Errors and other record types are ignored, which leaves the query open until
// an answer or the time-out.
void LinuxOcp1ServiceBrowser::OnDNSServiceQueryResultARecord(DNSServiceRef handle, DNSServiceErrorType errorCode,
                                                             uint16_t rrtype, uint16_t rdataLength,
                                                             const void* rdata)
{
    if (errorCode != kDNSServiceErr_NoError || rrtype != kDNSServiceType_A) {
        return;
    }
    LinuxOcp1Service* record = FindResolving(handle);
    if (record == nullptr) {
        LOG_ERROR("Service cannot be found in unresolved list");
        return;
    }
    record->SetIPAddress(AddressText(static_cast<const uint8_t*>(rdata), rdataLength));
    // A Terminate already under way suppresses the report of an added service.
    if (m_running && m_reply != nullptr) {
        Report(kZeroConfNoError, true, record);
    }
    // One answer is enough.
    record->DeallocateDNSServiceRef();
    RemoveFrom(m_addressQueries, record);
}

void LinuxOcp1ServiceBrowser::OnServiceQueryRecordResponse(DNSServiceRef, DNSServiceFlags flags,
                                                           uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                                           const char* fullName, uint16_t rrtype, uint16_t rrclass,
                                                           uint16_t rdataLength, const void* rdata, uint32_t,
                                                           void* context)
{
    // Two queries share this callback. ReconfirmRecord asks for the SRV record with a null
    // context, and SRV gets the strong reconfirmation. FlushPointerRecords asks for PTR records
    // and passes the browser, so that pointers to a name in m_namesToReconfirm get the strong form
    // and other pointers the weak one.
    auto* browser = static_cast<LinuxOcp1ServiceBrowser*>(context);
    // A missing record carries nothing to reconfirm.
    if (errorCode == kDNSServiceErr_NoError && rdata != nullptr) {
        bool strong = rrtype == kDNSServiceType_SRV;
        if (!strong && browser != nullptr && rrtype == kDNSServiceType_PTR) {
            strong = browser->IsNameToReconfirm(static_cast<const uint8_t*>(rdata), rdataLength);
        }
        const DNSServiceErrorType result = DNSServiceReconfirmRecord(
            strong ? kStrongReconfirm : kWeakReconfirm, interfaceIndex, fullName, rrtype, rrclass, rdataLength, rdata);
        if (result != kDNSServiceErr_NoError) {
            LOG_WARNING("Failed to reconfirm the %s record of %s",
                        rrtype == kDNSServiceType_SRV ? "service" : "pointer", OcfLogText(Text(fullName)).c_str());
        }
    }
    // Without the more-coming flag no further answer is queued for now, so the pointer query can
    // end before its waiting time is used up.
    if ((flags & kDNSServiceFlagsMoreComing) == 0 && browser != nullptr) {
        browser->EndPtrQuery();
    }
}

bool LinuxOcp1ServiceBrowser::IsNameToReconfirm(const uint8_t* rdata, uint16_t rdataLength)
{
    // The pointer's target comes from the network: read within its length,
    // without compression, at most 255 bytes.
    std::vector<std::string> labels;
    if (!dnssd_names::WireToLabels(rdata, rdataLength, &labels)) {
        return false;
    }
    // DNS names are compared without regard to case, so both sides are lowered. WithFinalDot evens
    // out stored names written with and without the closing dot.
    const std::string target = ToLower(dnssd_names::LabelsToText(labels));
    OcfMutexGuard guard(&m_mutex);
    for (const std::string& name : m_namesToReconfirm) {
        if (ToLower(dnssd_names::WithFinalDot(name)) == target) {
            return true;
        }
    }
    return false;
}

// --- Helpers for replies ----------------------------------------------------

bool LinuxOcp1ServiceBrowser::UnescapeFullName(const std::string& escaped, std::string& plain)
{
    // The text is built aside and stored only on success, so plain is untouched when the method
    // fails. A backslash at the very end has nothing to escape and is kept. An escaped dot becomes
    // an ordinary one, after which the result no longer shows where a label ends.
    std::string result;
    for (size_t at = 0; at < escaped.size(); ++at) {
        const char c = escaped[at];
        if (c != '\\' || at + 1 >= escaped.size()) {
            result += c;
            continue;
        }
        const char next = escaped[at + 1];
        if (next == '\\' || next == '.') {
            result += next;
            ++at;
            continue;
        }
        // A backslash and three digits stand for one byte in decimal: \032 gives 0 * 100 + 3 * 10
        // + 2 = 32, a space. The position then moves on by 3 and the loop's own step makes up the
        // fourth character. A value above 255, such as \300, fails the whole name.
        const bool digits = at + kEscapeDigits < escaped.size() &&
                            std::isdigit(static_cast<unsigned char>(escaped[at + 1])) &&
                            std::isdigit(static_cast<unsigned char>(escaped[at + 2])) &&
                            std::isdigit(static_cast<unsigned char>(escaped[at + 3]));
        if (digits) {
            const unsigned value = static_cast<unsigned>(escaped[at + 1] - '0') * 100 +
                                   static_cast<unsigned>(escaped[at + 2] - '0') * 10 +
                                   static_cast<unsigned>(escaped[at + 3] - '0');
            if (value > kMaxEscapedByte) {
                return false;
            }
            result += static_cast<char>(value);
            at += kEscapeDigits;
            continue;
        }
        // Any other backslash stays; the character after it is taken normally.
        result += c;
    }
    plain = result;
    return true;
}

// Each entry is one length byte followed by that many bytes. For the seven bytes 3 'a' '=' '1' 0 5
// 'x', the first entry yields "a=1", the zero-length one is skipped, and the last claims 5 bytes
// where only 1 is left, so the loop stops with one string.
std::vector<std::string> LinuxOcp1ServiceBrowser::SplitTxtRecord(const uint8_t* data, uint16_t length)
{
    std::vector<std::string> strings;
    size_t at = 0;
    while (data != nullptr && at < length) {
        const size_t size = data[at++];
        if (size > length - at) {
            // An entry that runs past the data is cut off there.
            break;
        }
        if (size > 0) {
            strings.emplace_back(reinterpret_cast<const char*>(data + at), size);
        }
        at += size;
    }
    return strings;
}

// Any length other than 4 or 16, or null data, gives an empty text, which ProcessResolving reads
// as an address not yet known. IPv6 groups are joined from two bytes each, 0xfe and 0x80 giving
// fe80, and written in full without shortening: 39 characters at most, which fits the buffer.
std::string LinuxOcp1ServiceBrowser::AddressText(const uint8_t* data, uint16_t length)
{
    char text[48] = {};
    if (data != nullptr && length == kIPv4Size) {
        snprintf(text, sizeof text, "%d.%d.%d.%d", data[0], data[1], data[2], data[3]);
    } else if (data != nullptr && length == kIPv6Size) {
        unsigned groups[8];
        for (size_t index = 0; index < 8; ++index) {
            groups[index] = static_cast<unsigned>((data[2 * index] << 8) | data[2 * index + 1]);
        }
        snprintf(text, sizeof text, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x", groups[0], groups[1], groups[2],
                 groups[3], groups[4], groups[5], groups[6], groups[7]);
    }
    return text;
}

// --- The thread ----------------------------------------------------------------

void LinuxOcp1ServiceBrowser::OnThreadExecute()
{
    while (m_running) {
        RunPass();
    }
}

// Limits how many resolves are open at once. A new round starts only when m_resolving is not above
// kStartResolveLimit, and it then takes records in the order they were found until the list
// exceeds kContinueResolveLimit. That limit is tested after a record has been taken, so a round
// that starts handles at least one.
void LinuxOcp1ServiceBrowser::StartResolutions()
{
    if (m_resolving.size() > kStartResolveLimit) {
        return;
    }
    while (!m_waiting.empty()) {
        LinuxOcp1Service* record = m_waiting.front();
        m_waiting.erase(m_waiting.begin());
        const std::string name = record->GetName();
        const std::string registrationType = record->GetRegistrationType();
        const std::string domain = record->GetDomainName();
        const DNSServiceErrorType error =
            DNSServiceResolve(&record->DNSServiceHandle(), kResolveFlags, record->GetInterfaceIndex(), name.c_str(),
                              registrationType.c_str(), domain.c_str(), ResolveReplyHelper, this);
        if (error != kDNSServiceErr_NoError) {
            // After a failed call the handle refers to nothing valid, so it is cleared before the
            // record is disposed of.
            record->DNSServiceHandle() = nullptr;
            DisposeRecord(record);
            LOG_ERROR("Resolving the service failed, error=%s (%ld)", ErrText(error), static_cast<long>(error));
        } else {
            // The resolve time-out counts from here.
            record->Refresh();
            m_resolving.push_back(record);
        }
        if (m_resolving.size() > kContinueResolveLimit) {
            break;
        }
    }
}

// One round of the thread: open resolves, wait, process the browse first and the resolves after
// it, then deal with time-outs, a broken browse and reconfirmation requests. The later steps also
// run when the poll times out, which is what lets time-outs be noticed on a quiet network.
void LinuxOcp1ServiceBrowser::RunPass()
{
    struct Watched
    {
        LinuxOcp1Service* record;
        int descriptor;
    };
    std::vector<pollfd> entries;
    std::vector<Watched> watched;
    // The order is fixed, because results are read back by position: entry 0 is the wake-up, entry
    // 1 the browse, and entry index + 2 belongs to watched[index]. A descriptor of -1 for the
    // browse keeps its place, since poll ignores negative descriptors.
    entries.push_back({m_wakeup.Descriptor(), POLLIN, 0});
    const int browseDescriptor = DNSServiceRefSockFD(m_browseHandle);
    entries.push_back({browseDescriptor, POLLIN, 0});
    if (m_resolve) {
        {
            // This scope closes before the poll and a second pass opens after it, so neither is
            // held while the thread sleeps.
            const ZeroConfPass pass("service browser");
            StartResolutions();
        }
        // Walks a copy, because a record without a usable descriptor is removed from m_resolving
        // inside the loop.
        for (LinuxOcp1Service* record : std::vector<LinuxOcp1Service*>(m_resolving)) {
            const int descriptor = DNSServiceRefSockFD(record->DNSServiceHandle());
            if (descriptor < 0) {
                LOG_ERROR("Error in retrieving underlying socket from DNS service reference");
                RemoveFrom(m_resolving, record);
                DisposeRecord(record);
                continue;
            }
            watched.push_back({record, descriptor});
            entries.push_back({descriptor, POLLIN, 0});
        }
    }
    const int ready = poll(entries.data(), entries.size(), static_cast<int>(kPassWaitMs));
    const ZeroConfPass pass("service browser");
    if (ready > 0) {
        if (browseDescriptor >= 0 && (entries[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            const DNSServiceErrorType error = DNSServiceProcessResult(m_browseHandle);
            if (error != kDNSServiceErr_NoError) {
                // A failed reference cannot be used any further. The null handle makes the code
                // below open a new browse within this same pass.
                DNSServiceRefDeallocate(m_browseHandle);
                m_browseHandle = nullptr;
                LOG_ERROR("Error when processing browse result, error=%s (%ld)", ErrText(error),
                          static_cast<long>(error));
            }
        }
        for (size_t index = 0; index < watched.size() && m_running; ++index) {
            LinuxOcp1Service* record = watched[index].record;
            // The browse reply above may have removed and recycled the record.
            const bool current = std::find(m_resolving.begin(), m_resolving.end(), record) != m_resolving.end() &&
                                 DNSServiceRefSockFD(record->DNSServiceHandle()) == watched[index].descriptor;
            if (current && (entries[index + 2].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                ProcessResolving(record);
            }
        }
    } else if (ready < 0 && errno != EINTR) {
        LOG_ERROR("Select failed, errorcode=%d", errno);
    }
    // Terminate may have been called during the wait or from a reply, and then no new request or
    // browse should be opened.
    if (!m_running) {
        return;
    }
    if (m_resolve) {
        HandleResolveTimeouts();
    }
    if (m_browseHandle == nullptr) {
        LOG_ERROR("The service browser got corrupted for service type %s domain %s. Try to re-instate",
                  OcfLogText(m_registrationType).c_str(), OcfLogText(m_domain).c_str());
        const DNSServiceErrorType error = StartBrowse();
        if (error != kDNSServiceErr_NoError) {
            LOG_ERROR("Browsing for services of type %s failed, error=%s (%ld)", m_registrationType.c_str(),
                      ErrText(error), static_cast<long>(error));
        }
    }
    ReconfirmationPass();
}

// Processing runs the resolve or address callback before it returns, so the record's fields show
// at once how far it has come. With an address it is finished, and with only a host name the
// address query comes next. IsAddressQuery keeps a further event from opening that query a second
// time.
void LinuxOcp1ServiceBrowser::ProcessResolving(LinuxOcp1Service* record)
{
    const DNSServiceErrorType error = DNSServiceProcessResult(record->DNSServiceHandle());
    if (error != kDNSServiceErr_NoError) {
        LOG_ERROR("Error when processing result for %s, error=%s (%ld)", OcfLogText(record->GetName()).c_str(),
                  ErrText(error), static_cast<long>(error));
        RemoveFrom(m_resolving, record);
        DisposeRecord(record);
        return;
    }
    if (!record->GetHostIpAddress().empty()) {
        RemoveFrom(m_resolving, record);
        RemoveFrom(m_addressQueries, record);
        m_resolved.push_back(record);
        // m_resolvedCount mirrors the size of m_resolved and has to follow each change of that
        // list.
        m_resolvedCount = m_resolved.size();
        return;
    }
    // Readiness alone proves nothing: the resolve is over only once its reply
    // filled in the host name.
    if (!record->GetHostName().empty() && !IsAddressQuery(record)) {
        ContinueResolution(record);
    }
}

// The record has a single handle, so the resolve is released before the same handle takes the
// address query. The time-out is not restarted here. If the query cannot be opened, the record
// goes back to m_waiting and is resolved from the start in a later round.
void LinuxOcp1ServiceBrowser::ContinueResolution(LinuxOcp1Service* record)
{
    record->DeallocateDNSServiceRef();
    const std::string hostName = record->GetHostName();
    const DNSServiceErrorType error = DNSServiceQueryRecord(
        &record->DNSServiceHandle(), kDNSServiceFlagsReturnIntermediates, record->GetInterfaceIndex(),
        hostName.c_str(), kDNSServiceType_A, kDNSServiceClass_IN, ARecordReplyHelper, this);
    if (error == kDNSServiceErr_NoError) {
        m_addressQueries.push_back(record);
        return;
    }
    record->DNSServiceHandle() = nullptr;
    LOG_ERROR("Failed to send query for A record of device %s error=%s (%ld)", OcfLogText(record->GetName()).c_str(),
              ErrText(error), static_cast<long>(error));
    RemoveFrom(m_resolving, record);
    m_waiting.push_back(record);
}

// Works in three steps. Collecting first keeps the loop over m_resolving valid. All expired
// records then leave the list before any is released, because a released object may come straight
// back as the fresh record of another service and must not still be listed under its old role.
void LinuxOcp1ServiceBrowser::HandleResolveTimeouts()
{
    std::vector<LinuxOcp1Service*> timedOut;
    for (LinuxOcp1Service* record : m_resolving) {
        if (record->IsAgedOut(kResolveTimeoutMs)) {
            LOG_ERROR("Timed out resolving device %s", OcfLogText(record->GetFullName()).c_str());
            timedOut.push_back(record);
        }
    }
    for (LinuxOcp1Service* record : timedOut) {
        RemoveFrom(m_resolving, record);
    }
    for (LinuxOcp1Service* record : timedOut) {
        // Copied before the disposal, since the record may be reused by the very call that adds
        // the service again.
        const std::string name = record->GetName();
        const std::string registrationType = record->GetRegistrationType();
        const std::string domain = record->GetDomainName();
        DisposeRecord(record);
        // The service starts over with a fresh record.
        OnServiceBrowseReply(kDNSServiceFlagsAdd, 0, kDNSServiceErr_NoError, name, registrationType, domain);
    }
}

// Waits for the descriptor but also watches the wake-up, so that Terminate can break it off; in
// that case, as on a time-out, the result is false. POLLERR and POLLHUP count as readable so that
// the caller's DNSServiceProcessResult gets to see the failure.
bool LinuxOcp1ServiceBrowser::WaitReadable(int descriptor, uint32_t ms)
{
    if (descriptor < 0 || ms == 0) {
        return false;
    }
    struct pollfd entries[2] = {{descriptor, POLLIN, 0}, {m_wakeup.Descriptor(), POLLIN, 0}};
    const int ready = poll(entries, 2, static_cast<int>(ms));
    return ready > 0 && m_running && (entries[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

void LinuxOcp1ServiceBrowser::ReconfirmationPass()
{
    std::vector<std::string> requests;
    {
        OcfMutexGuard guard(&m_mutex);
        if (m_reconfirmRequests.empty()) {
            return;
        }
        // Swapping empties the queue in one short step, and the slow queries below run without the
        // lock, so ReconfirmService does not have to wait for them.
        requests.swap(m_reconfirmRequests);
    }
    // Unicast domains are reconfirmed through their DNS-server helper.
    if (m_domain != "local" && m_domain != "local.") {
        return;
    }
    for (const std::string& requested : requests) {
        if (requested.empty() || !m_running) {
            continue;
        }
        // Resolved records are tried before those still resolving, and the break limits a request
        // to the first match. Records in m_waiting are not considered.
        for (std::vector<LinuxOcp1Service*>* list : {&m_resolved, &m_resolving}) {
            const auto found = std::find_if(list->begin(), list->end(), [&requested](LinuxOcp1Service* record) {
                return record->GetHostName() == requested || record->GetHostIpAddress() == requested ||
                       record->GetName() == requested;
            });
            if (found != list->end()) {
                ReconfirmRecord(**found);
                break;
            }
        }
    }
    if (m_running) {
        // Runs once for the whole batch, after the SRV queries have collected their names, and
        // also when no request matched a record.
        FlushPointerRecords();
    }
}

// Adds the record's full name to m_namesToReconfirm for the pointer query that follows, then has
// its SRV record reconfirmed. The name is added before the query is opened, so pointers to this
// service still get the strong form if the SRV query fails.
void LinuxOcp1ServiceBrowser::ReconfirmRecord(LinuxOcp1Service& record)
{
    const std::string name = record.GetName();
    char escaped[kDNSServiceMaxDomainName] = {};
    const DNSServiceErrorType built = DNSServiceConstructFullName(
        escaped, name.c_str(), record.GetRegistrationType().c_str(), record.GetDomainName().c_str());
    if (built != kDNSServiceErr_NoError) {
        LOG_ERROR("Error building escaped full name for %s, result %ld", OcfLogText(name).c_str(),
                  static_cast<long>(built));
        return;
    }
    const std::string fullName = record.GetFullName();
    {
        OcfMutexGuard guard(&m_mutex);
        m_namesToReconfirm.push_back(fullName);
    }
    DNSServiceRef query = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&query, kDNSServiceFlagsReturnIntermediates, record.GetInterfaceIndex(), escaped,
                              kDNSServiceType_SRV, kDNSServiceClass_IN, OnServiceQueryRecordResponse, nullptr);
    if (error != kDNSServiceErr_NoError) {
        LOG_ERROR("Error querying SVR record for device %s, result %ld", OcfLogText(fullName).c_str(),
                  static_cast<long>(error));
        return;
    }
    // DNSServiceProcessResult blocks until there is something to read, so it is called only after
    // the wait succeeded. Without an answer in time, the query is simply closed.
    if (WaitReadable(DNSServiceRefSockFD(query))) {
        DNSServiceProcessResult(query);
    }
    DNSServiceRefDeallocate(query);
}

void LinuxOcp1ServiceBrowser::FlushPointerRecords()
{
    // Joins type and domain with exactly one dot: "_oca._tcp" and "_oca._tcp." both give
    // "_oca._tcp.local" for the domain "local".
    std::string pointerName = m_registrationType;
    if (pointerName.empty() || pointerName.back() != '.') {
        pointerName += ".";
    }
    pointerName += m_domain;
    // Set before the query is opened, because the loop below runs on this flag and the reply
    // callback ends the query through it.
    m_ptrQueryRunning = true;
    DNSServiceRef query = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&query, kDNSServiceFlagsDefault, kDNSServiceInterfaceIndexAny, pointerName.c_str(),
                              kDNSServiceType_PTR, kDNSServiceClass_IN, OnServiceQueryRecordResponse, this);
    if (error != kDNSServiceErr_NoError) {
        m_ptrQueryRunning = false;
        LOG_ERROR("Error querying PTR record type %s domain %s, result %ld", OcfLogText(m_registrationType).c_str(),
                  OcfLogText(m_domain).c_str(), static_cast<long>(error));
    } else {
        // The responder answers from its cache at once. Traffic of the other
        // references of the process (or a flood of a reconfirmation's probe)
        // keeps the shared descriptor readable: the answers get one pass's
        // wait in all, not one each time something arrives.
        const ZeroConfShortWait answers(kPassWaitMs);
        // Ends on the last answer, on an error, when Terminate wakes the wait, or when the time is
        // used up: WaitReadable returns false for 0 ms left.
        while (m_ptrQueryRunning) {
            if (!WaitReadable(DNSServiceRefSockFD(query), answers.Left()) ||
                DNSServiceProcessResult(query) != kDNSServiceErr_NoError) {
                m_ptrQueryRunning = false;
            }
        }
        DNSServiceRefDeallocate(query);
    }
    // The lock is taken only now, because the replies handled in the loop take it themselves in
    // IsNameToReconfirm. The names served this one batch and would otherwise give later pointer
    // answers the strong form as well.
    OcfMutexGuard guard(&m_mutex);
    m_namesToReconfirm.clear();
}
