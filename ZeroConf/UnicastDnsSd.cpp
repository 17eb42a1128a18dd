#include "UnicastDnsSd.h"

UnicastDnsSdBackend& UnicastDnsSdBackend::Instance()
{
    static UnicastDnsSdBackend backend;
    return backend;
}
std::unique_ptr<DnsSdOperation> UnicastDnsSdBackend::NewRegister(const DnsSdRegisterRequest&) { return nullptr; }
std::unique_ptr<DnsSdOperation> UnicastDnsSdBackend::NewBrowse(const DnsSdBrowseRequest&) { return nullptr; }
std::unique_ptr<DnsSdOperation> UnicastDnsSdBackend::NewResolve(const DnsSdResolveRequest&) { return nullptr; }
std::unique_ptr<DnsSdOperation> UnicastDnsSdBackend::NewQuery(const DnsSdQueryRequest&) { return nullptr; }
DNSServiceErrorType UnicastDnsSdBackend::Reconfirm(DNSServiceFlags, uint32_t, const std::string&, uint16_t, uint16_t,
                                                 const std::string&)
{
    return kDNSServiceErr_Unsupported;
}
