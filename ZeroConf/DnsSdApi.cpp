// The public calls: argument checks, the choice of backend by domain, and the
// life of references.
#include <atomic>
#include <cstring>

#include "AvahiDnsSd.h"
#include "DnsSdNames.h"
#include "DnsSdOperation.h"
#include "UnicastDnsSd.h"
#include "ZeroConfDnsSd.h"

namespace {

// Null means the backend is chosen by name. The pointer is not owned, and it is atomic so that one
// thread can swap it while others start requests.
std::atomic<IDnsSdBackend*> g_override{nullptr};

// The override wins over both built-in backends; otherwise multicast names go to Avahi and
// everything else to unicast. Callers pass either a bare domain or a full record name, so the test
// has to hold for both.
IDnsSdBackend& BackendFor(const std::string& name)
{
    // Loaded once into a local: with a second load, a concurrent reset to null could fall between
    // the test and the dereference.
    IDnsSdBackend* chosen = g_override.load();
    if (chosen != nullptr)
        return *chosen;
    if (dnssd_names::IsMulticastName(name))
        return AvahiDnsSdBackend::Instance();
    return UnicastDnsSdBackend::Instance();
}

// Constructing std::string from a null pointer is undefined, so optional arguments pass through
// here and null becomes empty.
std::string Text(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

// Makes op the operation behind *sdRef: on a connection of its own, or as a
// subordinate of the connection *sdRef holds when sharing is asked for.
DNSServiceErrorType StartOperation(DNSServiceRef* sdRef, DNSServiceFlags flags, std::unique_ptr<DnsSdOperation> op)
{
    if (!op)
        return kDNSServiceErr_NoMemory;
    if ((flags & kDNSServiceFlagsShareConnection) != 0) {
        DNSServiceRef primary = *sdRef;
        // Only a reference that owns its connection can be shared. A subordinate passed as the
        // primary has no owned_connection and is refused.
        if (primary == nullptr || !primary->owned_connection)
            return kDNSServiceErr_BadReference;
        DnsSdConnection* connection = primary->owned_connection.get();
        connection->Attach(op.get());
        DNSServiceErrorType error = op->Start();
        // op is destroyed on return, so it must leave the connection first or the connection would
        // keep a dangling pointer. *sdRef still holds the primary.
        if (error != kDNSServiceErr_NoError) {
            connection->Detach(op.get());
            return error;
        }
        *sdRef = op.release();
        // *sdRef now names the new subordinate instead of the primary, so the caller must have
        // kept its own copy of the primary.
        return kDNSServiceErr_NoError;
    }
    // The operation owns the connection, and the connection lists the operation as attached. A
    // failure from here on destroys both with op and leaves *sdRef as it was.
    op->owned_connection = std::make_unique<DnsSdConnection>();
    if (!op->owned_connection->Valid())
        return kDNSServiceErr_NoMemory;
    op->owned_connection->Attach(op.get());
    DNSServiceErrorType error = op->Start();
    if (error != kDNSServiceErr_NoError)
        return error;
    *sdRef = op.release();
    return kDNSServiceErr_NoError;
}

bool ValidShareRequest(DNSServiceRef* sdRef, DNSServiceFlags flags)
{
    // A shared request names its connection in *sdRef; any other gets a new one.
    return sdRef != nullptr && ((flags & kDNSServiceFlagsShareConnection) == 0 || *sdRef != nullptr);
}

}  // namespace

void DnsSdSetBackendOverride(IDnsSdBackend* backend)
{
    g_override.store(backend);
}

// Subordinates have no descriptor of their own and yield -1; the caller waits on the primary's
// descriptor instead.
dnssd_sock_t DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    if (sdRef == nullptr || !sdRef->owned_connection)
        return -1;
    return sdRef->owned_connection->Descriptor();
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    if (sdRef == nullptr)
        return kDNSServiceErr_BadReference;
    // Results for a shared connection are processed through its primary, so a subordinate is
    // refused here.
    if (!sdRef->owned_connection)
        return kDNSServiceErr_BadParam;
    return sdRef->owned_connection->Process(sdRef);
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    if (sdRef == nullptr)
        return;
    DnsSdConnection* connection = sdRef->connection;
    // A subordinate ends alone: it is stopped, taken off the connection so that no pointer to it
    // remains there, then deleted. The primary and its other subordinates carry on.
    if (!sdRef->owned_connection) {
        sdRef->Stop();
        if (connection != nullptr)
            connection->Detach(sdRef);
        delete sdRef;
        return;
    }
    // A shared connection takes its subordinates with it.
    std::vector<DnsSdOperation*> operations = connection->Operations();
    // Works on a copy of the list, because the next loop detaches entries. Every operation is
    // stopped before the first is deleted.
    for (DnsSdOperation* operation : operations)
        operation->Stop();
    for (DnsSdOperation* operation : operations) {
        connection->Detach(operation);
        // The primary is in the list too, but it owns the connection this loop still uses, so it
        // is left for last. With primary P and subordinates A and B, all three are stopped and
        // detached, and A and B are deleted; the caller's references to A and B are then invalid.
        if (operation != sdRef)
            delete operation;
    }
    // The connection decides whether its owner can be deleted now; on false, sdRef is not deleted
    // here.
    if (connection->MarkDead())
        delete sdRef;
}

// Starts a bare operation that carries no request, to serve as primary for later shared calls.
// With flags of 0 the incoming value of *sdRef is never read.
DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef* sdRef)
{
    if (sdRef == nullptr)
        return kDNSServiceErr_BadParam;
    return StartOperation(sdRef, 0, std::make_unique<DnsSdOperation>());
}

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       uint16_t port, uint16_t txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context)
{
    if (!ValidShareRequest(sdRef, flags) || regtype == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    if (txtLen > 0 && txtRecord == nullptr)
        return kDNSServiceErr_BadParam;
    DnsSdRegisterRequest request;
    request.flags = flags;
    request.interface_index = interfaceIndex;
    request.name = Text(name);
    request.regtype = regtype;
    // A null or empty domain means "local.", set before the name check and the backend choice so
    // that both see the same domain.
    request.domain = Text(domain).empty() ? std::string("local.") : Text(domain);
    request.host = Text(host);
    // Passed on unconverted: on a little-endian machine port 8080 (0x1F90) appears here as 0x901F,
    // or 36895.
    request.port_network_order = port;
    // Assigned by length, since TXT data is binary and may contain zero bytes.
    if (txtLen > 0)
        request.txt.assign(static_cast<const char*>(txtRecord), txtLen);
    request.callback = callBack;
    request.context = context;
    // Only the success of building the name matters; the text is discarded. The instance name must
    // fit in one label, counted in bytes, and may be empty.
    std::string check;
    if (request.name.size() > dnssd_names::kMaxLabel ||
        !dnssd_names::ConstructFullName(request.name, request.regtype, request.domain, &check))
        return kDNSServiceErr_BadParam;
    return StartOperation(sdRef, flags, BackendFor(request.domain).NewRegister(request));
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context)
{
    if (!ValidShareRequest(sdRef, flags) || regtype == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    DnsSdBrowseRequest request;
    request.flags = flags;
    request.interface_index = interfaceIndex;
    request.regtype = regtype;
    request.domain = Text(domain).empty() ? std::string("local.") : Text(domain);
    request.callback = callBack;
    request.context = context;
    std::string check;
    // Browsing has no instance name, so an empty one is used just to validate the type and domain.
    if (!dnssd_names::ConstructFullName("", request.regtype, request.domain, &check))
        return kDNSServiceErr_BadParam;
    return StartOperation(sdRef, flags, BackendFor(request.domain).NewBrowse(request));
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context)
{
    // Unlike register and browse, a null domain is an error here and gets no default.
    if (!ValidShareRequest(sdRef, flags) || name == nullptr || regtype == nullptr || domain == nullptr ||
        callBack == nullptr)
        return kDNSServiceErr_BadParam;
    DnsSdResolveRequest request;
    request.flags = flags;
    request.interface_index = interfaceIndex;
    request.name = name;
    request.regtype = regtype;
    request.domain = domain;
    request.callback = callBack;
    request.context = context;
    std::string check;
    if (request.name.empty() || !dnssd_names::ConstructFullName(request.name, request.regtype, request.domain, &check))
        return kDNSServiceErr_BadParam;
    return StartOperation(sdRef, flags, BackendFor(request.domain).NewResolve(request));
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context)
{
    if (!ValidShareRequest(sdRef, flags) || fullname == nullptr || callBack == nullptr)
        return kDNSServiceErr_BadParam;
    std::vector<std::string> labels;
    // Splitting and rebuilding the name validates it and gives the backend the spelling
    // LabelsToText produces. A name without labels is refused.
    if (!dnssd_names::TextToLabels(fullname, &labels) || labels.empty())
        return kDNSServiceErr_BadParam;
    DnsSdQueryRequest request;
    request.flags = flags;
    request.interface_index = interfaceIndex;
    request.fullname = dnssd_names::LabelsToText(labels);
    request.rrtype = rrtype;
    request.rrclass = rrclass;
    request.callback = callBack;
    request.context = context;
    return StartOperation(sdRef, flags, BackendFor(request.fullname).NewQuery(request));
}

// Needs no reference and starts no operation; the backend's result is returned directly.
DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags flags, uint32_t interfaceIndex, const char* fullname,
                                              uint16_t rrtype, uint16_t rrclass, uint16_t rdlen, const void* rdata)
{
    if (fullname == nullptr || (rdlen > 0 && rdata == nullptr))
        return kDNSServiceErr_BadParam;
    std::vector<std::string> labels;
    if (!dnssd_names::TextToLabels(fullname, &labels) || labels.empty())
        return kDNSServiceErr_BadParam;
    const std::string name = dnssd_names::LabelsToText(labels);
    std::string data;
    if (rdlen > 0)
        data.assign(static_cast<const char*>(rdata), rdlen);
    return BackendFor(name).Reconfirm(flags, interfaceIndex, name, rrtype, rrclass, data);
}

DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service, const char* regtype,
                                                const char* domain)
{
    if (fullName == nullptr || regtype == nullptr || domain == nullptr)
        return kDNSServiceErr_BadParam;
    std::string text;
    // The limit includes the terminating zero: a text one byte shorter than
    // kDNSServiceMaxDomainName fills the buffer exactly. The caller must supply that many bytes,
    // and on failure the buffer is untouched.
    if (!dnssd_names::ConstructFullName(Text(service), regtype, domain, &text) ||
        text.size() >= kDNSServiceMaxDomainName)
        return kDNSServiceErr_BadParam;
    std::memcpy(fullName, text.c_str(), text.size() + 1);
    return kDNSServiceErr_NoError;
}

// Applies to the process-wide unicast backend, even while an override is set.
void ZeroConfSetUnicastPollInterval(uint32_t milliseconds)
{
    UnicastDnsSdBackend::Instance().SetPollInterval(milliseconds);
}

void ZeroConfSetUnicastQueryTimeout(uint32_t milliseconds)
{
    UnicastDnsSdBackend::Instance().SetQueryTimeout(milliseconds);
}
