// The DNS-SD client interface of the OCA daemons: the calls, flags, codes and
// callback shapes the registration services and browsers use, under the names
// they use. Two backends sit behind it: "local." goes to avahi-daemon over one
// avahi-client connection (IPv4 only), every other domain to a small unicast
// engine (DNS UPDATE registrations, polled queries).
//
// Every reference gives a descriptor to select on; DNSServiceProcessResult
// delivers what arrived for it and never waits. No call blocks its caller on
// the network (an avahi-client call is a short round trip to the local daemon).
// A reference is used by one thread at a time; different references may be
// used from different threads.
#pragma once

#include <cstdint>

struct DnsSdOperation;
typedef DnsSdOperation* DNSServiceRef;

typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;
typedef int dnssd_sock_t;

enum : DNSServiceFlags {
    kDNSServiceFlagsMoreComing = 0x1,
    kDNSServiceFlagsAdd = 0x2,
    kDNSServiceFlagsDefault = 0x4,
    kDNSServiceFlagsNoAutoRename = 0x8,
    kDNSServiceFlagsShared = 0x10,
    kDNSServiceFlagsUnique = 0x20,
    kDNSServiceFlagsBrowseDomains = 0x40,
    kDNSServiceFlagsRegistrationDomains = 0x80,
    kDNSServiceFlagsLongLivedQuery = 0x100,
    kDNSServiceFlagsAllowRemoteQuery = 0x200,
    kDNSServiceFlagsForceMulticast = 0x400,
    kDNSServiceFlagsForce = 0x800,
    kDNSServiceFlagsReturnIntermediates = 0x1000,
    kDNSServiceFlagsNonBrowsable = 0x2000,
    kDNSServiceFlagsShareConnection = 0x4000,
};

enum : DNSServiceErrorType {
    kDNSServiceErr_NoError = 0,
    kDNSServiceErr_Unknown = -65537,
    kDNSServiceErr_NoSuchName = -65538,
    kDNSServiceErr_NoMemory = -65539,
    kDNSServiceErr_BadParam = -65540,
    kDNSServiceErr_BadReference = -65541,
    kDNSServiceErr_BadState = -65542,
    kDNSServiceErr_BadFlags = -65543,
    kDNSServiceErr_Unsupported = -65544,
    kDNSServiceErr_NotInitialized = -65545,
    kDNSServiceErr_AlreadyRegistered = -65547,
    kDNSServiceErr_NameConflict = -65548,
    kDNSServiceErr_Invalid = -65549,
    kDNSServiceErr_Firewall = -65550,
    kDNSServiceErr_Incompatible = -65551,
    kDNSServiceErr_BadInterfaceIndex = -65552,
    kDNSServiceErr_Refused = -65553,
    kDNSServiceErr_NoSuchRecord = -65554,
    kDNSServiceErr_NoAuth = -65555,
    kDNSServiceErr_NoSuchKey = -65556,
    kDNSServiceErr_NATTraversal = -65557,
    kDNSServiceErr_DoubleNAT = -65558,
    kDNSServiceErr_BadTime = -65559,
    kDNSServiceErr_BadSig = -65560,
    kDNSServiceErr_BadKey = -65561,
    kDNSServiceErr_Transient = -65562,
    kDNSServiceErr_ServiceNotRunning = -65563,
    kDNSServiceErr_NATPortMappingUnsupported = -65564,
    kDNSServiceErr_NATPortMappingDisabled = -65565,
    kDNSServiceErr_NoRouter = -65566,
    kDNSServiceErr_PollingMode = -65567,
    kDNSServiceErr_Timeout = -65568,
};

enum : uint16_t {
    kDNSServiceType_A = 1,
    kDNSServiceType_PTR = 12,
    kDNSServiceType_TXT = 16,
    kDNSServiceType_AAAA = 28,
    kDNSServiceType_SRV = 33,
    kDNSServiceClass_IN = 1,
};

enum : uint32_t {
    kDNSServiceInterfaceIndexAny = 0,
    // Buffer size for DNSServiceConstructFullName: the longest escaped name
    // plus its terminator.
    kDNSServiceMaxDomainName = 1009,
    kDNSServiceMaxServiceName = 64,
};

// Callbacks run inside DNSServiceProcessResult on the thread that called it.
// Strings and data are valid only during the call. A callback may deallocate
// its own reference (and, for a shared connection, any of its subordinates).

// name, regtype and domain as registered ("_oca._tcp.", "local."); the name
// may differ from the one asked for when the responder renamed it.
typedef void (*DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                        const char* name, const char* regtype, const char* domain, void* context);

// serviceName is the plain instance name (not escaped); kDNSServiceFlagsAdd
// marks a service that appeared, its absence one that went away.
typedef void (*DNSServiceBrowseReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                      const char* replyDomain, void* context);

// fullname escaped as DNSServiceConstructFullName makes it; port in network
// byte order; txtRecord is the TXT data as on the wire (length-prefixed strings).
typedef void (*DNSServiceResolveReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType errorCode, const char* fullname, const char* hosttarget,
                                       uint16_t port, uint16_t txtLen, const unsigned char* txtRecord, void* context);

// rdata in wire form with names uncompressed. A missing record comes as
// kDNSServiceErr_NoSuchRecord with rdlen 0 (unicast domains always, "local."
// only with kDNSServiceFlagsReturnIntermediates, once nothing is cached).
typedef void (*DNSServiceQueryRecordReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                           DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                                           uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl,
                                           void* context);

// The descriptor becomes readable when DNSServiceProcessResult has something
// to do; -1 for a null reference or a subordinate of a shared connection
// (select on the connection instead).
dnssd_sock_t DNSServiceRefSockFD(DNSServiceRef sdRef);

// Delivers every reply that arrived for the reference (and, for a shared
// connection, for its subordinates); all but the last carry
// kDNSServiceFlagsMoreComing. Returns at once when nothing arrived. An error
// (kDNSServiceErr_ServiceNotRunning when the daemon went away) means the
// reference is dead: deallocate it.
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);

// Ends the operation (a registration is withdrawn) and frees the reference.
// Deallocating a shared connection frees its subordinates as well.
void DNSServiceRefDeallocate(DNSServiceRef sdRef);

// A connection that later calls share with kDNSServiceFlagsShareConnection and
// *sdRef set to the connection; their replies arrive on its descriptor.
DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef* sdRef);

// host null: this machine. port in network byte order. name null or empty:
// the machine's name. domain null or empty: "local.".
DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       uint16_t port, uint16_t txtLen, const void* txtRecord,
                                       DNSServiceRegisterReply callBack, void* context);

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context);

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context);

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context);

// Asks for a record believed stale to be checked. "local.": the service the
// record names (SRV or TXT owner, PTR target) is asked for again straight from
// the network (avahi would answer from its cache); when nobody answers within
// about 3 s its browsers in this process see it removed. Other record types
// are left alone. Unicast domains: the queries of this process that cover the
// name are repeated at once.
DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags flags, uint32_t interfaceIndex, const char* fullname,
                                              uint16_t rrtype, uint16_t rrclass, uint16_t rdlen, const void* rdata);

// fullName: at least kDNSServiceMaxDomainName bytes. service may be null
// (a name without instance, e.g. for PTR queries). Dots and backslashes of the
// instance are escaped with a backslash, bytes up to the blank and DEL as \DDD.
DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service, const char* regtype,
                                                const char* domain);

// Settings of the unicast engine (not part of the classic interface): how often
// browse, resolve and record queries are repeated, and how long one query
// waits for its answer. Tests shorten them.
void ZeroConfSetUnicastPollInterval(uint32_t milliseconds);
void ZeroConfSetUnicastQueryTimeout(uint32_t milliseconds);
