#include "AvahiDnsSd.h"

AvahiDnsSdBackend& AvahiDnsSdBackend::Instance()
{
    static AvahiDnsSdBackend backend;
    return backend;
}
std::unique_ptr<DnsSdOperation> AvahiDnsSdBackend::NewRegister(const DnsSdRegisterRequest&) { return nullptr; }
std::unique_ptr<DnsSdOperation> AvahiDnsSdBackend::NewBrowse(const DnsSdBrowseRequest&) { return nullptr; }
std::unique_ptr<DnsSdOperation> AvahiDnsSdBackend::NewResolve(const DnsSdResolveRequest&) { return nullptr; }
std::unique_ptr<DnsSdOperation> AvahiDnsSdBackend::NewQuery(const DnsSdQueryRequest&) { return nullptr; }
DNSServiceErrorType AvahiDnsSdBackend::Reconfirm(DNSServiceFlags, uint32_t, const std::string&, uint16_t, uint16_t,
                                                 const std::string&)
{
    return kDNSServiceErr_Unsupported;
}
