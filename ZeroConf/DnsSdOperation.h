// The machinery behind a DNSServiceRef, shared by the backends (and by the
// in-process fake of the tests): a connection owns the descriptor the caller
// selects on and a queue of replies; operations post replies to it and are
// driven by DNSServiceProcessResult.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZeroConfDnsSd.h"

class DnsSdConnection;

// One operation: a registration, browse, resolve, record query or a bare
// shared connection.
struct DnsSdOperation {
    DnsSdOperation() = default;
    DnsSdOperation(const DnsSdOperation&) = delete;
    DnsSdOperation& operator=(const DnsSdOperation&) = delete;
    virtual ~DnsSdOperation();

    // Begins the work once the operation belongs to its connection; an error
    // leaves nothing running.
    virtual DNSServiceErrorType Start() { return kDNSServiceErr_NoError; }
    // Ends the work: after it returns the operation posts nothing any more.
    virtual void Stop() {}
    // Non-blocking work before replies are delivered: read what arrived, run
    // due timers, send due queries.
    virtual void Drive() {}

    DnsSdConnection* connection = nullptr;
    // The connection this operation created (null for a subordinate).
    std::unique_ptr<DnsSdConnection> owned_connection;
};

// The descriptor (an epoll set holding the connection's own wake-up eventfd
// and whatever the operations need watched) and the reply queue.
class DnsSdConnection {
public:
    using Delivery = std::function<void(DNSServiceFlags more)>;

    DnsSdConnection();
    ~DnsSdConnection();
    DnsSdConnection(const DnsSdConnection&) = delete;
    DnsSdConnection& operator=(const DnsSdConnection&) = delete;

    bool Valid() const { return epoll_fd_ >= 0 && event_fd_ >= 0; }
    int Descriptor() const { return epoll_fd_; }

    // Any thread: queues a reply of target and makes the descriptor readable.
    void Post(DnsSdOperation* target, Delivery delivery);
    // Any thread: makes the descriptor readable so that Drive runs soon.
    void Wake();
    // Any thread: the connection is dead; ProcessResult reports error.
    void Fail(DNSServiceErrorType error);

    // The descriptor also becomes readable when fd is (counted: several
    // operations may watch the same fd).
    bool Watch(int fd);
    void Unwatch(int fd);

    void Attach(DnsSdOperation* operation);
    // Forgets the operation and drops its queued replies.
    void Detach(DnsSdOperation* operation);

    DNSServiceErrorType Process(DnsSdOperation* primary);
    // Called by DNSServiceRefDeallocate on the primary: true when the caller
    // must free it now, false when a delivery on this thread frees it later.
    bool MarkDead();
    const std::vector<DnsSdOperation*>& Operations() const { return operations_; }

private:
    struct Pending {
        DnsSdOperation* target;
        Delivery delivery;
    };

    void ResetWakeup();

    int epoll_fd_ = -1;
    int event_fd_ = -1;
    std::mutex mutex_;
    std::deque<Pending> queue_;
    DNSServiceErrorType failure_ = kDNSServiceErr_NoError;
    std::map<int, int> watched_;
    std::vector<DnsSdOperation*> operations_;
    int delivering_ = 0;
    bool dead_ = false;
};

// What a backend makes operations for.
struct DnsSdRegisterRequest {
    DNSServiceFlags flags = 0;
    uint32_t interface_index = 0;
    std::string name, regtype, domain, host;
    uint16_t port_network_order = 0;
    std::string txt;
    DNSServiceRegisterReply callback = nullptr;
    void* context = nullptr;
};

struct DnsSdBrowseRequest {
    DNSServiceFlags flags = 0;
    uint32_t interface_index = 0;
    std::string regtype, domain;
    DNSServiceBrowseReply callback = nullptr;
    void* context = nullptr;
};

struct DnsSdResolveRequest {
    DNSServiceFlags flags = 0;
    uint32_t interface_index = 0;
    std::string name, regtype, domain;
    DNSServiceResolveReply callback = nullptr;
    void* context = nullptr;
};

struct DnsSdQueryRequest {
    DNSServiceFlags flags = 0;
    uint32_t interface_index = 0;
    std::string fullname;
    uint16_t rrtype = 0, rrclass = 0;
    DNSServiceQueryRecordReply callback = nullptr;
    void* context = nullptr;
};

class IDnsSdBackend {
public:
    virtual ~IDnsSdBackend() = default;
    virtual std::unique_ptr<DnsSdOperation> NewRegister(const DnsSdRegisterRequest& request) = 0;
    virtual std::unique_ptr<DnsSdOperation> NewBrowse(const DnsSdBrowseRequest& request) = 0;
    virtual std::unique_ptr<DnsSdOperation> NewResolve(const DnsSdResolveRequest& request) = 0;
    virtual std::unique_ptr<DnsSdOperation> NewQuery(const DnsSdQueryRequest& request) = 0;
    virtual DNSServiceErrorType Reconfirm(DNSServiceFlags flags, uint32_t interfaceIndex, const std::string& fullname,
                                          uint16_t rrtype, uint16_t rrclass, const std::string& rdata) = 0;
};

// Every call goes to backend instead of the real ones while it is set (tests
// that need no daemon); null restores the real backends.
void DnsSdSetBackendOverride(IDnsSdBackend* backend);
