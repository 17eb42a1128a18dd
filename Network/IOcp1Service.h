#ifndef OCA_IOCP1SERVICE_H
#define OCA_IOCP1SERVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ZeroConfStatusCode.h"

// One DNS-SD service: a registration of this host, or the record of a service
// that a browser found and fills in step by step with the three setters.
class IOcp1Service
{
public:
    // Told the outcome of a registration, on the registering service's own thread.
    class IOcp1ServiceRegisterReply
    {
    public:
        virtual ~IOcp1ServiceRegisterReply() = default;
        virtual void OnServiceRegisterReply(ZeroConfStatusCode status, IOcp1Service* service) = 0;
    };

    IOcp1Service() = default;
    IOcp1Service(const IOcp1Service&) = delete;
    IOcp1Service& operator=(const IOcp1Service&) = delete;
    virtual ~IOcp1Service() = default;

    // The getters return copies: a registration's thread may rewrite the
    // strings (the responder can rename a service) while others read them.

    // Once per main-loop pass while the service is on the host interface's run list.
    virtual void Run() {}
    // interfaceIndex 0 registers on every interface.
    virtual ZeroConfStatusCode Register(uint32_t interfaceIndex, const std::string& name,
                                        const std::string& registrationType, uint16_t port,
                                        const std::vector<std::string>& txtRecords, const std::string& domain,
                                        IOcp1ServiceRegisterReply* reply) = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetRegistrationType() const = 0;
    virtual std::string GetFullName() const = 0;
    virtual std::string GetHostName() const = 0;
    virtual std::string GetHostIpAddress() const = 0;
    virtual uint16_t GetPort() const = 0;
    virtual std::vector<std::string> GetTxtRecord() const = 0;
    virtual std::string GetDomainName() const = 0;
    virtual uint32_t GetInterfaceIndex() const = 0;
    virtual void PrepareDispose() {}
    // Withdraws the registration (or forgets the browse result) and joins the
    // service's thread; never called with the host interface's own mutex held.
    virtual void Dispose() = 0;
    virtual void SetBrowsedParameters(uint32_t interfaceIndex, const std::string& name,
                                      const std::string& registrationType, const std::string& domain) = 0;
    virtual bool SetParameters(const std::string& fullName, const std::string& hostName, uint16_t port,
                               const std::vector<std::string>& txtRecords) = 0;
    virtual void SetIPAddress(const std::string& ipAddress) = 0;
};

#endif
