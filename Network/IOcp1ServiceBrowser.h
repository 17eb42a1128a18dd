#ifndef OCA_IOCP1SERVICEBROWSER_H
#define OCA_IOCP1SERVICEBROWSER_H

#include <cstdint>
#include <string>

#include "IOcp1Service.h"
#include "ZeroConfStatusCode.h"

// Browses one service type in one domain and reports the services that appear
// and disappear to one reply object, on the browser's own thread.
class IOcp1ServiceBrowser
{
public:
    class IOcp1ServiceBrowseReply
    {
    public:
        virtual ~IOcp1ServiceBrowseReply() = default;
        // added true for a service found, false for one gone; errors come
        // without a service object.
        virtual void OnServiceBrowseReply(ZeroConfStatusCode status, bool added, IOcp1Service* service) = 0;
    };

    IOcp1ServiceBrowser() = default;
    IOcp1ServiceBrowser(const IOcp1ServiceBrowser&) = delete;
    IOcp1ServiceBrowser& operator=(const IOcp1ServiceBrowser&) = delete;
    virtual ~IOcp1ServiceBrowser() = default;

    virtual ZeroConfStatusCode Browse(uint32_t interfaceIndex, const std::string& registrationType,
                                      const std::string& domain, bool resolve, IOcp1ServiceBrowseReply& reply) = 0;
    // Queues the name for reconfirmation of its records by the browser's thread.
    virtual bool ReconfirmService(const std::string& name) = 0;
    virtual void PreTerminate() {}
    // Stops the thread and gives the service records back; with notify each
    // is first reported as gone.
    virtual void Terminate(bool notify) = 0;
};

#endif
