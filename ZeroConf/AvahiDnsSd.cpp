#include "AvahiDnsSd.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/watch.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <vector>

// After the C++ headers: ldns's headers may redefine bool for C.
#include <ldns/ldns.h>

#include "DnsSdNames.h"
#include "UnicastDnsReply.h"

// The poll API avahi-client drives its D-Bus connection with. Watches and
// timeouts belong to the engine; they are only touched under its mutex.
struct AvahiWatch {
    int fd;
    AvahiWatchEvent events;
    AvahiWatchEvent revents;
    AvahiWatchCallback callback;
    void* userdata;
    bool dead;
};

struct AvahiTimeout {
    bool enabled;
    timeval when;
    AvahiTimeoutCallback callback;
    void* userdata;
    bool dead;
};

namespace {

// Avahi knows no TTL in its results; what the caller sees instead.
constexpr uint32_t kReportedTtl = 120;
// Rounds of watch and timeout work per ProcessResult: enough for a burst of
// D-Bus messages, bounded so that one call never runs on.
constexpr int kDispatchRounds = 16;
constexpr uint16_t kMulticastPort = 5353;
constexpr uint32_t kMulticastGroup = 0xE00000FB;  // 224.0.0.251
constexpr int kMulticastTtl = 255;
constexpr uint64_t kProbeWaitMs = 1000;
constexpr int kProbeTries = 3;
constexpr size_t kProbeBuffer = 9000;
// Datagrams a probe reads in one dispatch. The probe's port goes out in a
// multicast query, so every host on the link knows it: a flood of it must not
// hold the engine, whose mutex every reference of the process shares. What is
// left keeps the engine's descriptor readable for the next dispatch.
constexpr int kProbeReadBatch = 32;

uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

DNSServiceErrorType FromAvahiError(int error)
{
    switch (error) {
    case AVAHI_OK:
        return kDNSServiceErr_NoError;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_DBUS_ERROR:
    // The daemon is on the bus but has not finished starting.
    case AVAHI_ERR_BAD_STATE:
        return kDNSServiceErr_ServiceNotRunning;
    case AVAHI_ERR_NO_MEMORY:
        return kDNSServiceErr_NoMemory;
    case AVAHI_ERR_COLLISION:
        return kDNSServiceErr_NameConflict;
    case AVAHI_ERR_TIMEOUT:
        return kDNSServiceErr_Timeout;
    case AVAHI_ERR_NOT_FOUND:
        return kDNSServiceErr_NoSuchRecord;
    case AVAHI_ERR_ACCESS_DENIED:
    case AVAHI_ERR_NOT_PERMITTED:
        return kDNSServiceErr_Refused;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_INTERFACE:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT:
    case AVAHI_ERR_INVALID_FLAGS:
        return kDNSServiceErr_BadParam;
    default:
        return kDNSServiceErr_Unknown;
    }
}

AvahiIfIndex ToAvahiInterface(uint32_t index)
{
    return index == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(index);
}

uint32_t FromAvahiInterface(AvahiIfIndex index)
{
    return index < 0 ? 0 : static_cast<uint32_t>(index);
}

// Avahi's texts carry no final dot; ours always do.
std::string WithoutFinalDot(const std::string& text)
{
    std::string with = dnssd_names::WithFinalDot(text);
    return with.size() > 1 ? with.substr(0, with.size() - 1) : with;
}

bool SameText(const std::string& a, const std::string& b)
{
    std::vector<std::string> la;
    std::vector<std::string> lb;
    return dnssd_names::TextToLabels(a, &la) && dnssd_names::TextToLabels(b, &lb) && dnssd_names::SameLabels(la, lb);
}

class AvahiOperation;
class AvahiBrowseOperation;
class AvahiRegisterOperation;

// The sockets of the process's engine (its probes and its client's daemon
// connection), kept where a forked child finds them without reading the
// engine: a child that goes on without exec would otherwise hold them for its
// whole life, since the engine it can reach is a fresh one of its own, and a
// kept daemon connection keeps the parent's registrations advertised after
// the parent has gone.
//
// The table has a lock of its own, held only while a slot is written (and
// while a probe's socket is made, so that no fork comes between the socket
// and its slot), and by every fork from its start to its return: the child
// finds the table whole, and a fork waits at most for a slot's writing, never
// for the engine's mutex. A socket's close is not in step with the table: the
// engine closes a probe, libdbus its connection, and the slot may then name a
// socket that is gone, its number another's now. So the child closes a slot's
// descriptor only while that is still the socket the slot names (its device
// and inode), and a slot is taken again only once its socket is closed.
//
// Not covered: a fork while avahi-client connects, before its first watch,
// leaves that connection in the child.
class EngineSocketTable {
public:
    struct Slot {
        int fd = -1;
        uint64_t device = 0;
        uint64_t inode = 0;
        // Under the engine's mutex: the engine has closed the socket, or
        // freed the client that owned it.
        bool released = false;
    };

    // Under the engine's mutex: a new socket (as socket(domain, type, 0)
    // makes it) and its slot; -1 when either could not be had.
    static int Open(int domain, int type, Slot** slot);
    // Under the engine's mutex: the slot of fd, a socket; null when fd is no
    // socket or no slot could be had.
    static Slot* Hold(int fd);
    // Under the engine's mutex: the slot's socket is closed, or its owner has
    // been freed.
    static void Release(Slot* slot);
    // The fork handlers.
    static void BeforeFork() { ::pthread_mutex_lock(&lock_); }
    static void AfterForkInParent() { ::pthread_mutex_unlock(&lock_); }
    // In a forked child, before anything of its own is opened: closes the
    // parent engine's sockets, with async-signal-safe calls only.
    static void CloseInChild();

private:
    static constexpr size_t kSlotsPerChunk = 32;
    // Chunks are never freed: a probe holds its slot's address.
    struct Chunk {
        Slot slots[kSlotsPerChunk];
        Chunk* next = nullptr;
    };

    class Guard {
    public:
        Guard() { ::pthread_mutex_lock(&lock_); }
        ~Guard() { ::pthread_mutex_unlock(&lock_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

    static bool Names(const Slot& slot, const struct stat& status);
    // Locked: a slot that names nothing, or a socket that is closed; null when
    // there is none.
    static Slot* FreeSlot();
    static void Fill(Slot* slot, int fd, const struct stat& status);
    // One chunk more, allocated without the lock: a fork waits for the lock,
    // and the allocator may be one that a fork locks before.
    static bool Grow();

    static constinit Chunk first_;
    static constinit pthread_mutex_t lock_;
};

constinit EngineSocketTable::Chunk EngineSocketTable::first_;
constinit pthread_mutex_t EngineSocketTable::lock_ = PTHREAD_MUTEX_INITIALIZER;

bool EngineSocketTable::Names(const Slot& slot, const struct stat& status)
{
    return S_ISSOCK(status.st_mode) && static_cast<uint64_t>(status.st_dev) == slot.device &&
           static_cast<uint64_t>(status.st_ino) == slot.inode;
}

EngineSocketTable::Slot* EngineSocketTable::FreeSlot()
{
    for (Chunk* chunk = &first_; chunk != nullptr; chunk = chunk->next) {
        for (Slot& slot : chunk->slots) {
            struct stat status {};
            const bool closed = slot.released && (::fstat(slot.fd, &status) != 0 || !Names(slot, status));
            if (slot.fd < 0 || closed)
                return &slot;
        }
    }
    return nullptr;
}

void EngineSocketTable::Fill(Slot* slot, int fd, const struct stat& status)
{
    slot->fd = fd;
    slot->device = static_cast<uint64_t>(status.st_dev);
    slot->inode = static_cast<uint64_t>(status.st_ino);
    slot->released = false;
}

bool EngineSocketTable::Grow()
{
    auto* added = new (std::nothrow) Chunk();
    if (added == nullptr)
        return false;
    const Guard guard;
    Chunk* last = &first_;
    while (last->next != nullptr)
        last = last->next;
    last->next = added;
    return true;
}

int EngineSocketTable::Open(int domain, int type, Slot** slot)
{
    for (;;) {
        {
            const Guard guard;
            Slot* free_slot = FreeSlot();
            if (free_slot != nullptr) {
                const int fd = ::socket(domain, type, 0);
                struct stat status {};
                if (fd >= 0 && ::fstat(fd, &status) != 0) {
                    ::close(fd);
                    return -1;
                }
                if (fd >= 0) {
                    Fill(free_slot, fd, status);
                    *slot = free_slot;
                }
                return fd;
            }
        }
        if (!Grow())
            return -1;
    }
}

EngineSocketTable::Slot* EngineSocketTable::Hold(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
        return nullptr;
    for (;;) {
        {
            const Guard guard;
            for (Chunk* chunk = &first_; chunk != nullptr; chunk = chunk->next) {
                // libdbus watches its one socket for reading and for writing apart.
                for (Slot& slot : chunk->slots) {
                    if (slot.fd == fd && !slot.released && Names(slot, status))
                        return &slot;
                }
            }
            Slot* free_slot = FreeSlot();
            if (free_slot != nullptr) {
                Fill(free_slot, fd, status);
                return free_slot;
            }
        }
        if (!Grow())
            return nullptr;
    }
}

void EngineSocketTable::Release(Slot* slot)
{
    if (slot != nullptr)
        slot->released = true;
}

void EngineSocketTable::CloseInChild()
{
    for (Chunk* chunk = &first_; chunk != nullptr; chunk = chunk->next) {
        for (Slot& slot : chunk->slots) {
            struct stat status {};
            if (slot.fd >= 0 && ::fstat(slot.fd, &status) == 0 && Names(slot, status))
                ::close(slot.fd);
            slot = Slot{};
        }
    }
    // The forking thread took it, and is this child's only thread.
    static const pthread_mutex_t kUnlocked = PTHREAD_MUTEX_INITIALIZER;
    lock_ = kUnlocked;
}

// The one client connection of the process and the poll machinery around it.
class AvahiEngine {
public:
    // Allocates nothing and takes no lock: a forked child makes one (below).
    explicit AvahiEngine(uint64_t generation);
    ~AvahiEngine();

    // Which engine this is: each forked child's is one more than its parent's.
    uint64_t Generation() const { return generation_; }
    std::mutex& Mutex() { return mutex_; }
    int Descriptor() const { return epoll_fd_; }
    // Locked: the client, made on demand; null with *error when the daemon
    // cannot be reached.
    AvahiClient* Client(DNSServiceErrorType* error);
    bool Running() const { return state_ == AVAHI_CLIENT_S_RUNNING; }
    void Add(AvahiOperation* operation) { operations_.insert(operation); }
    // Locked: forgets the operation; the client goes with the last one.
    void Remove(AvahiOperation* operation);
    // Locked: runs whatever the connection has ready, without waiting.
    void Dispatch();
    // In a forked child: the parent's engine is left as it is, a fresh one
    // takes its place (see Engine()).
    static void AfterForkInChild();
    // Locked: a reconfirmation of this service did not get an answer.
    void ReportGone(uint32_t interfaceIndex, const std::string& name, const std::string& regtype,
                    const std::string& domain);
    DNSServiceErrorType Reconfirm(uint32_t interfaceIndex, const std::string& name, const std::string& regtype,
                                  const std::string& domain);

private:
    // A reconfirmation: the service's SRV record asked for straight from the
    // network with a one-shot ("legacy") mDNS query, whose answer comes back
    // by unicast. Avahi's own resolver would answer from its cache, which
    // is exactly what may be stale.
    struct Probe {
        int fd = -1;
        uint16_t id = 0;
        std::vector<std::string> fullname;
        uint32_t interface_index = 0;
        std::string name, regtype, domain;
        std::string packet;
        int tries = 0;
        uint64_t deadline_ms = 0;
        EngineSocketTable::Slot* slot = nullptr;
    };

    static AvahiWatch* WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                void* userdata);
    static void WatchUpdate(AvahiWatch* watch, AvahiWatchEvent event);
    static AvahiWatchEvent WatchGetEvents(AvahiWatch* watch);
    static void WatchFree(AvahiWatch* watch);
    static AvahiTimeout* TimeoutNew(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback,
                                    void* userdata);
    static void TimeoutUpdate(AvahiTimeout* timeout, const timeval* tv);
    static void TimeoutFree(AvahiTimeout* timeout);
    static void ClientCallback(AvahiClient* client, AvahiClientState state, void* userdata);

    bool OpenDescriptors();

    void SyncFd(int fd);
    void ArmTimer();
    void Purge();
    void ClientFailed();
    void FreeClient();
    void SendProbe(Probe* probe);
    // True when the probe ended (answered, or unanswered after its tries).
    bool RunProbe(Probe* probe, uint64_t now);
    void RunProbes();
    void CloseProbe(Probe* probe);
    void HoldClientSocket(int fd);
    void ReleaseClientSockets();

    const uint64_t generation_;
    std::mutex mutex_;
    int epoll_fd_ = -1;
    int timer_fd_ = -1;
    AvahiPoll api_{};
    std::vector<std::unique_ptr<AvahiWatch>> watches_;
    std::vector<std::unique_ptr<AvahiTimeout>> timeouts_;
    bool dispatching_ = false;
    AvahiClient* client_ = nullptr;
    AvahiClientState state_ = AVAHI_CLIENT_CONNECTING;
    bool client_failed_ = false;
    std::set<AvahiOperation*> operations_;
    std::vector<std::unique_ptr<Probe>> probes_;
    // The slots of the client's daemon connection.
    std::vector<EngineSocketTable::Slot*> client_sockets_;
};

// Where the engine of the process lives. A forked child cannot go on with its
// parent's: the daemon connection and the epoll set are open files of both
// processes. Nor may it read or free the parent's engine: another thread of
// the parent may have been changing it at the fork, and before exec a child of
// a threaded process may make async-signal-safe calls only. An allocator that
// is not fork-safe (the sanitizers' is not) may have been locked by a thread
// that the child does not have, and a free there never returns. So the child
// leaves the parent's engine unread and unfreed, closes the parent engine's
// sockets through the table above and its two descriptors, and makes a fresh
// engine in the other slot, allocating nothing. The parent's fork waits for
// nothing of the engine's but the table's lock, held for a slot's writing
// only: a thread may hold the engine's mutex through a D-Bus round trip, and a
// fork on the device's main loop must not wait for one.
alignas(AvahiEngine) unsigned char g_engine_slots[2][sizeof(AvahiEngine)];
std::atomic<AvahiEngine*> g_engine{nullptr};
// Held only while the first engine of a process is made.
pthread_mutex_t g_engine_making = PTHREAD_MUTEX_INITIALIZER;

void FreeEngine()
{
    // The engine's destructor still reaches it through Engine().
    AvahiEngine* engine = g_engine.load();
    if (engine != nullptr)
        engine->~AvahiEngine();
    g_engine.store(nullptr);
}

// Registered as the program starts, before any thread can make the first
// engine, so that a child forked meanwhile is handled too.
[[maybe_unused]] const int g_fork_handler_registered = ::pthread_atfork(
    EngineSocketTable::BeforeFork, EngineSocketTable::AfterForkInParent, AvahiEngine::AfterForkInChild);

AvahiEngine& Engine()
{
    AvahiEngine* engine = g_engine.load(std::memory_order_acquire);
    if (engine != nullptr)
        return *engine;
    ::pthread_mutex_lock(&g_engine_making);
    engine = g_engine.load(std::memory_order_relaxed);
    if (engine == nullptr) {
        engine = new (g_engine_slots[0]) AvahiEngine(0);
        std::atexit(FreeEngine);
        g_engine.store(engine, std::memory_order_release);
    }
    ::pthread_mutex_unlock(&g_engine_making);
    return *engine;
}

// The part every operation of this backend shares: the engine's descriptor in
// the connection's set and the engine's work done by ProcessResult.
class AvahiOperation : public DnsSdOperation {
public:
    DNSServiceErrorType Start() override
    {
        std::lock_guard<std::mutex> lock(Engine().Mutex());
        generation_ = Engine().Generation();
        DNSServiceErrorType error = kDNSServiceErr_NoError;
        AvahiClient* client = Engine().Client(&error);
        if (client == nullptr)
            return error;
        if (!connection->Watch(Engine().Descriptor()))
            return kDNSServiceErr_NoMemory;
        Engine().Add(this);
        error = Begin(client);
        if (error != kDNSServiceErr_NoError) {
            Engine().Remove(this);
            connection->Unwatch(Engine().Descriptor());
        }
        return error;
    }

    void Stop() override
    {
        {
            std::lock_guard<std::mutex> lock(Engine().Mutex());
            if (!started_)
                return;
            if (generation_ != Engine().Generation()) {
                // Begun by the parent before a fork: its avahi objects and
                // the connection's epoll set are the parent's, the child
                // only forgets them.
                Forget();
                started_ = false;
                return;
            }
            End();
            Engine().Remove(this);
            started_ = false;
        }
        connection->Unwatch(Engine().Descriptor());
    }

    void Drive() override
    {
        std::lock_guard<std::mutex> lock(Engine().Mutex());
        Engine().Dispatch();
    }

    // Locked. The client went away: its objects are gone with it.
    virtual void Forget() = 0;
    // Locked. The client is (again) in the running state.
    virtual void ClientRunning(AvahiClient*) {}
    // Locked. The daemon's host name changed or collided: registrations go
    // back to waiting for the running state.
    virtual void ClientReset() {}

protected:
    // Locked: makes the avahi object; started_ tells Stop to end it.
    virtual DNSServiceErrorType Begin(AvahiClient* client) = 0;
    virtual void End() = 0;

    bool started_ = false;
    // The engine the operation began with.
    uint64_t generation_ = 0;
};

class AvahiRegisterOperation : public AvahiOperation {
public:
    explicit AvahiRegisterOperation(const DnsSdRegisterRequest& request) : request_(request) {}

    void Forget() override { group_ = nullptr; }

    void ClientRunning(AvahiClient* client) override
    {
        if (group_ == nullptr)
            group_ = avahi_entry_group_new(client, GroupCallback, this);
        if (group_ != nullptr && avahi_entry_group_is_empty(group_))
            Publish();
    }

    void ClientReset() override
    {
        if (group_ != nullptr)
            avahi_entry_group_reset(group_);
    }

protected:
    DNSServiceErrorType Begin(AvahiClient* client) override
    {
        if (!request_.txt.empty()) {
            if (avahi_string_list_parse(request_.txt.data(), request_.txt.size(), &txt_) != 0)
                return kDNSServiceErr_BadParam;
        }
        name_ = request_.name;
        if (name_.empty()) {
            const char* host = avahi_client_get_host_name(client);
            name_ = host != nullptr ? host : "";
        }
        group_ = avahi_entry_group_new(client, GroupCallback, this);
        if (group_ == nullptr)
            return FromAvahiError(avahi_client_errno(client));
        started_ = true;
        if (Engine().Running()) {
            DNSServiceErrorType error = Publish();
            if (error != kDNSServiceErr_NoError) {
                End();
                started_ = false;
                return error;
            }
        }
        return kDNSServiceErr_NoError;
    }

    void End() override
    {
        if (group_ != nullptr)
            avahi_entry_group_free(group_);
        group_ = nullptr;
        if (txt_ != nullptr)
            avahi_string_list_free(txt_);
        txt_ = nullptr;
    }

private:
    DNSServiceErrorType Publish()
    {
        const std::string type = WithoutFinalDot(request_.regtype);
        const char* host = request_.host.empty() ? nullptr : request_.host.c_str();
        int result = AVAHI_ERR_COLLISION;
        // A local collision (another service of this daemon has the name) is
        // known at once: rename like a network collision would.
        for (int attempt = 0; attempt < 20 && result == AVAHI_ERR_COLLISION; ++attempt) {
            result = avahi_entry_group_add_service_strlst(
                group_, ToAvahiInterface(request_.interface_index), AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
                name_.c_str(), type.c_str(), nullptr, host, ntohs(request_.port_network_order), txt_);
            if (result == AVAHI_ERR_COLLISION) {
                if ((request_.flags & kDNSServiceFlagsNoAutoRename) != 0)
                    return kDNSServiceErr_NameConflict;
                Rename();
            }
        }
        if (result == AVAHI_OK)
            result = avahi_entry_group_commit(group_);
        return FromAvahiError(result);
    }

    void Rename()
    {
        char* alternative = avahi_alternative_service_name(name_.c_str());
        if (alternative != nullptr) {
            name_ = alternative;
            avahi_free(alternative);
        }
    }

    void Reply(DNSServiceErrorType error)
    {
        const std::string name = name_;
        const std::string type = dnssd_names::WithFinalDot(request_.regtype);
        connection->Post(this, [this, error, name, type](DNSServiceFlags more) {
            request_.callback(this, more, error, name.c_str(), type.c_str(), "local.", request_.context);
        });
    }

    static void GroupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<AvahiRegisterOperation*>(userdata);
        if (self->group_ == nullptr)
            self->group_ = group;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->Reply(kDNSServiceErr_NoError);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            if ((self->request_.flags & kDNSServiceFlagsNoAutoRename) != 0) {
                self->Reply(kDNSServiceErr_NameConflict);
                break;
            }
            self->Rename();
            avahi_entry_group_reset(group);
            if (self->Publish() != kDNSServiceErr_NoError)
                self->Reply(kDNSServiceErr_NameConflict);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->Reply(FromAvahiError(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        default:
            break;
        }
    }

    DnsSdRegisterRequest request_;
    std::string name_;
    AvahiEntryGroup* group_ = nullptr;
    AvahiStringList* txt_ = nullptr;
};

class AvahiBrowseOperation : public AvahiOperation {
public:
    explicit AvahiBrowseOperation(const DnsSdBrowseRequest& request) : request_(request) {}

    void Forget() override { browser_ = nullptr; }

    // Locked: a reconfirmation of this instance went unanswered.
    void Gone(uint32_t interfaceIndex, const std::string& name, const std::string& regtype,
              const std::string& domain)
    {
        if (!SameText(regtype, request_.regtype) || !SameText(domain, request_.domain))
            return;
        for (auto it = present_.begin(); it != present_.end();) {
            if (it->second == name && (interfaceIndex == 0 || it->first == interfaceIndex)) {
                gone_.insert(*it);
                Report(0, it->first, name);
                it = present_.erase(it);
            } else {
                ++it;
            }
        }
    }

protected:
    DNSServiceErrorType Begin(AvahiClient* client) override
    {
        const std::string type = WithoutFinalDot(request_.regtype);
        browser_ = avahi_service_browser_new(client, ToAvahiInterface(request_.interface_index), AVAHI_PROTO_INET,
                                             type.c_str(), nullptr, static_cast<AvahiLookupFlags>(0), Callback, this);
        if (browser_ == nullptr)
            return FromAvahiError(avahi_client_errno(client));
        started_ = true;
        return kDNSServiceErr_NoError;
    }

    void End() override
    {
        if (browser_ != nullptr)
            avahi_service_browser_free(browser_);
        browser_ = nullptr;
    }

private:
    using Instance = std::pair<uint32_t, std::string>;

    void Report(DNSServiceFlags flags, uint32_t interfaceIndex, const std::string& name)
    {
        const std::string type = dnssd_names::WithFinalDot(request_.regtype);
        connection->Post(this, [this, flags, interfaceIndex, name, type](DNSServiceFlags more) {
            request_.callback(this, flags | more, interfaceIndex, kDNSServiceErr_NoError, name.c_str(), type.c_str(),
                              "local.", request_.context);
        });
    }

    void ReportError(DNSServiceErrorType error)
    {
        connection->Post(this, [this, error](DNSServiceFlags more) {
            request_.callback(this, more, 0, error, "", "", "", request_.context);
        });
    }

    static void Callback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                         const char* name, const char*, const char*, AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<AvahiBrowseOperation*>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            self->ReportError(FromAvahiError(avahi_client_errno(avahi_service_browser_get_client(browser))));
            return;
        }
        if (name == nullptr || (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE))
            return;
        const Instance instance{FromAvahiInterface(interface), name};
        if (event == AVAHI_BROWSER_NEW) {
            self->gone_.erase(instance);
            if (self->present_.insert(instance).second)
                self->Report(kDNSServiceFlagsAdd, instance.first, instance.second);
            return;
        }
        // Already reported gone after a failed reconfirmation: once is enough.
        if (self->gone_.erase(instance) > 0)
            return;
        if (self->present_.erase(instance) > 0)
            self->Report(0, instance.first, instance.second);
    }

    DnsSdBrowseRequest request_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::set<Instance> present_;
    std::set<Instance> gone_;
};

class AvahiResolveOperation : public AvahiOperation {
public:
    explicit AvahiResolveOperation(const DnsSdResolveRequest& request) : request_(request) {}

    void Forget() override { resolver_ = nullptr; }

protected:
    DNSServiceErrorType Begin(AvahiClient* client) override
    {
        const std::string type = WithoutFinalDot(request_.regtype);
        resolver_ = avahi_service_resolver_new(client, ToAvahiInterface(request_.interface_index), AVAHI_PROTO_INET,
                                               request_.name.c_str(), type.c_str(), nullptr, AVAHI_PROTO_INET,
                                               static_cast<AvahiLookupFlags>(0), Callback, this);
        if (resolver_ == nullptr)
            return FromAvahiError(avahi_client_errno(client));
        started_ = true;
        return kDNSServiceErr_NoError;
    }

    void End() override
    {
        if (resolver_ != nullptr)
            avahi_service_resolver_free(resolver_);
        resolver_ = nullptr;
    }

private:
    static void Callback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* host_name, const AvahiAddress*, uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<AvahiResolveOperation*>(userdata);
        if (event == AVAHI_RESOLVER_FAILURE) {
            const int error = avahi_client_errno(avahi_service_resolver_get_client(resolver));
            // A resolve that finds nothing keeps waiting, as callers expect:
            // they give up by their own timers.
            if (error != AVAHI_ERR_TIMEOUT && error != AVAHI_ERR_NOT_FOUND) {
                const DNSServiceErrorType converted = FromAvahiError(error);
                self->connection->Post(self, [self, converted](DNSServiceFlags more) {
                    self->request_.callback(self, more, 0, converted, "", "", 0, 0, nullptr, self->request_.context);
                });
            }
            return;
        }
        std::string fullname;
        if (name == nullptr || type == nullptr || domain == nullptr || host_name == nullptr ||
            !dnssd_names::ConstructFullName(name, type, domain, &fullname))
            return;
        // The resolver hands the strings over last first; serialised as they
        // come they would be the reverse of the record on the wire.
        AvahiStringList* ordered = avahi_string_list_reverse(avahi_string_list_copy(txt));
        std::string txt_data(avahi_string_list_serialize(ordered, nullptr, 0), '\0');
        if (!txt_data.empty())
            avahi_string_list_serialize(ordered, txt_data.data(), txt_data.size());
        avahi_string_list_free(ordered);
        if (txt_data.empty())
            txt_data.assign(1, '\0');
        const std::string host = dnssd_names::WithFinalDot(host_name);
        const uint32_t index = FromAvahiInterface(interface);
        const uint16_t network_port = htons(port);
        self->connection->Post(self, [self, index, fullname, host, network_port, txt_data](DNSServiceFlags more) {
            self->request_.callback(self, more, index, kDNSServiceErr_NoError, fullname.c_str(), host.c_str(),
                                    network_port, static_cast<uint16_t>(txt_data.size()),
                                    reinterpret_cast<const unsigned char*>(txt_data.data()), self->request_.context);
        });
    }

    DnsSdResolveRequest request_;
    AvahiServiceResolver* resolver_ = nullptr;
};

class AvahiQueryOperation : public AvahiOperation {
public:
    explicit AvahiQueryOperation(const DnsSdQueryRequest& request) : request_(request) {}

    void Forget() override { browser_ = nullptr; }

protected:
    DNSServiceErrorType Begin(AvahiClient* client) override
    {
        const std::string name = WithoutFinalDot(request_.fullname);
        browser_ = avahi_record_browser_new(client, ToAvahiInterface(request_.interface_index), AVAHI_PROTO_INET,
                                            name.c_str(), request_.rrclass, request_.rrtype,
                                            static_cast<AvahiLookupFlags>(0), Callback, this);
        if (browser_ == nullptr)
            return FromAvahiError(avahi_client_errno(client));
        started_ = true;
        return kDNSServiceErr_NoError;
    }

    void End() override
    {
        if (browser_ != nullptr)
            avahi_record_browser_free(browser_);
        browser_ = nullptr;
    }

private:
    void Report(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error, const std::string& rdata)
    {
        connection->Post(this, [this, flags, interfaceIndex, error, rdata](DNSServiceFlags more) {
            request_.callback(this, flags | more, interfaceIndex, error, request_.fullname.c_str(), request_.rrtype,
                              request_.rrclass, static_cast<uint16_t>(rdata.size()),
                              rdata.empty() ? nullptr : rdata.data(), kReportedTtl, request_.context);
        });
    }

    static void Callback(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                         const char*, uint16_t, uint16_t, const void* rdata, size_t size, AvahiLookupResultFlags,
                         void* userdata)
    {
        auto* self = static_cast<AvahiQueryOperation*>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE:
            if (rdata == nullptr || size > UINT16_MAX)
                return;
            self->seen_ = true;
            self->Report(event == AVAHI_BROWSER_NEW ? DNSServiceFlags{kDNSServiceFlagsAdd} : DNSServiceFlags{0}, FromAvahiInterface(interface),
                         kDNSServiceErr_NoError, std::string(static_cast<const char*>(rdata), size));
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
            // Multicast has no negative answers; what the first round of
            // queries did not find is reported missing when asked for.
            if (!self->seen_ && !self->negative_sent_ &&
                (self->request_.flags & kDNSServiceFlagsReturnIntermediates) != 0) {
                self->negative_sent_ = true;
                self->Report(0, 0, kDNSServiceErr_NoSuchRecord, "");
            }
            break;
        case AVAHI_BROWSER_FAILURE:
            self->Report(0, 0, FromAvahiError(avahi_client_errno(avahi_record_browser_get_client(browser))), "");
            break;
        default:
            break;
        }
    }

    DnsSdQueryRequest request_;
    AvahiRecordBrowser* browser_ = nullptr;
    bool seen_ = false;
    bool negative_sent_ = false;
};

bool AvahiEngine::OpenDescriptors()
{
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (epoll_fd_ < 0 || timer_fd_ < 0)
        return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = timer_fd_;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &event) == 0;
}

void AvahiEngine::AfterForkInChild()
{
    // A thread of the parent may have been making the first engine.
    static const pthread_mutex_t kUnlocked = PTHREAD_MUTEX_INITIALIZER;
    g_engine_making = kUnlocked;
    // Before the fresh engine opens anything that could take their numbers.
    EngineSocketTable::CloseInChild();
    AvahiEngine* parent = g_engine.load(std::memory_order_relaxed);
    if (parent == nullptr)
        return;
    // Its descriptors and generation, set once when it was made, are all
    // the child reads of it.
    if (parent->epoll_fd_ >= 0)
        ::close(parent->epoll_fd_);
    if (parent->timer_fd_ >= 0)
        ::close(parent->timer_fd_);
    void* spare =
        parent == reinterpret_cast<AvahiEngine*>(g_engine_slots[0]) ? g_engine_slots[1] : g_engine_slots[0];
    g_engine.store(new (spare) AvahiEngine(parent->generation_ + 1), std::memory_order_relaxed);
}

AvahiEngine::AvahiEngine(uint64_t generation) : generation_(generation)
{
    OpenDescriptors();
    api_.userdata = this;
    api_.watch_new = WatchNew;
    api_.watch_update = WatchUpdate;
    api_.watch_get_events = WatchGetEvents;
    api_.watch_free = WatchFree;
    api_.timeout_new = TimeoutNew;
    api_.timeout_update = TimeoutUpdate;
    api_.timeout_free = TimeoutFree;
}

AvahiEngine::~AvahiEngine()
{
    for (auto& probe : probes_)
        CloseProbe(probe.get());
    FreeClient();
    if (timer_fd_ >= 0)
        ::close(timer_fd_);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
}

AvahiClient* AvahiEngine::Client(DNSServiceErrorType* error)
{
    // Whatever the connection has pending (the daemon's end, perhaps) is
    // seen before the client is used again.
    if (client_ != nullptr && !client_failed_)
        Dispatch();
    if (client_ != nullptr && !client_failed_)
        return client_;
    if (client_ != nullptr)
        FreeClient();
    if (epoll_fd_ < 0 || timer_fd_ < 0) {
        *error = kDNSServiceErr_NoMemory;
        return nullptr;
    }
    int avahi_error = 0;
    state_ = AVAHI_CLIENT_CONNECTING;
    client_ = avahi_client_new(&api_, static_cast<AvahiClientFlags>(0), ClientCallback, this, &avahi_error);
    if (client_ == nullptr) {
        // Its connection, if it got one, is closed with it.
        ReleaseClientSockets();
        *error = FromAvahiError(avahi_error);
        if (*error == kDNSServiceErr_Unknown)
            *error = kDNSServiceErr_ServiceNotRunning;
        Purge();
        ArmTimer();
        return nullptr;
    }
    client_failed_ = false;
    return client_;
}

void AvahiEngine::Remove(AvahiOperation* operation)
{
    operations_.erase(operation);
    if (operations_.empty() && !dispatching_) {
        // Nobody is left to hear what a reconfirmation finds.
        for (auto& probe : probes_)
            CloseProbe(probe.get());
        probes_.clear();
        FreeClient();
    }
}

void AvahiEngine::FreeClient()
{
    if (client_ != nullptr)
        avahi_client_free(client_);
    client_ = nullptr;
    ReleaseClientSockets();
    client_failed_ = false;
    state_ = AVAHI_CLIENT_CONNECTING;
    Purge();
    ArmTimer();
}

void AvahiEngine::ClientFailed()
{
    client_failed_ = true;
    for (AvahiOperation* operation : operations_) {
        operation->Forget();
        operation->connection->Fail(kDNSServiceErr_ServiceNotRunning);
    }
}

void AvahiEngine::ClientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    auto* self = static_cast<AvahiEngine*>(userdata);
    self->state_ = state;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        for (AvahiOperation* operation : self->operations_)
            operation->ClientRunning(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        for (AvahiOperation* operation : self->operations_)
            operation->ClientReset();
        break;
    case AVAHI_CLIENT_FAILURE:
        self->ClientFailed();
        break;
    default:
        break;
    }
}

void AvahiEngine::Dispatch()
{
    if (dispatching_)
        return;
    dispatching_ = true;
    for (int round = 0; round < kDispatchRounds; ++round) {
        bool worked = false;
        std::vector<pollfd> fds;
        std::vector<AvahiWatch*> polled;
        for (auto& watch : watches_) {
            if (!watch->dead && watch->events != 0) {
                fds.push_back(pollfd{watch->fd, static_cast<short>(watch->events), 0});
                polled.push_back(watch.get());
            }
        }
        if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                AvahiWatch* watch = polled[i];
                if (fds[i].revents == 0 || watch->dead)
                    continue;
                watch->revents = static_cast<AvahiWatchEvent>(fds[i].revents);
                watch->callback(watch, watch->fd, watch->revents, watch->userdata);
                watch->revents = static_cast<AvahiWatchEvent>(0);
                worked = true;
            }
        }
        timeval now{};
        ::gettimeofday(&now, nullptr);
        const size_t count = timeouts_.size();
        for (size_t i = 0; i < count; ++i) {
            AvahiTimeout* timeout = timeouts_[i].get();
            if (timeout->dead || !timeout->enabled || timercmp(&timeout->when, &now, >))
                continue;
            timeout->enabled = false;
            timeout->callback(timeout, timeout->userdata);
            worked = true;
        }
        if (!worked || client_failed_)
            break;
    }
    dispatching_ = false;
    RunProbes();
    if (client_failed_ || operations_.empty())
        FreeClient();
    Purge();
    uint64_t expirations = 0;
    [[maybe_unused]] ssize_t got = ::read(timer_fd_, &expirations, sizeof(expirations));
    ArmTimer();
}

void AvahiEngine::Purge()
{
    if (dispatching_)
        return;
    std::vector<std::unique_ptr<AvahiWatch>> live_watches;
    for (auto& watch : watches_) {
        if (!watch->dead)
            live_watches.push_back(std::move(watch));
    }
    watches_.swap(live_watches);
    std::vector<std::unique_ptr<AvahiTimeout>> live_timeouts;
    for (auto& timeout : timeouts_) {
        if (!timeout->dead)
            live_timeouts.push_back(std::move(timeout));
    }
    timeouts_.swap(live_timeouts);
}

void AvahiEngine::SyncFd(int fd)
{
    uint32_t mask = 0;
    for (auto& watch : watches_) {
        if (!watch->dead && watch->fd == fd) {
            if ((watch->events & AVAHI_WATCH_IN) != 0)
                mask |= EPOLLIN;
            if ((watch->events & AVAHI_WATCH_OUT) != 0)
                mask |= EPOLLOUT;
        }
    }
    epoll_event event{};
    event.events = mask;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT)
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    bool any = false;
    for (auto& watch : watches_)
        any = any || (!watch->dead && watch->fd == fd);
    if (!any)
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void AvahiEngine::ArmTimer()
{
    // Delay in microseconds until the earliest timeout or probe deadline; -1: none.
    int64_t delay_us = -1;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    for (auto& timeout : timeouts_) {
        if (timeout->dead || !timeout->enabled)
            continue;
        timeval delay{};
        if (timercmp(&timeout->when, &now, >))
            timersub(&timeout->when, &now, &delay);
        const int64_t us = static_cast<int64_t>(delay.tv_sec) * 1000000 + delay.tv_usec;
        if (delay_us < 0 || us < delay_us)
            delay_us = us;
    }
    const uint64_t now_ms = NowMs();
    for (auto& probe : probes_) {
        const int64_t us = probe->deadline_ms > now_ms ? static_cast<int64_t>(probe->deadline_ms - now_ms) * 1000 : 0;
        if (delay_us < 0 || us < delay_us)
            delay_us = us;
    }
    itimerspec when{};
    if (delay_us >= 0) {
        when.it_value.tv_sec = static_cast<time_t>(delay_us / 1000000);
        when.it_value.tv_nsec = static_cast<long>((delay_us % 1000000) * 1000);
        // Zero would disarm: a due timeout fires at once instead.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timer_fd_, 0, &when, nullptr);
}

AvahiWatch* AvahiEngine::WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                  void* userdata)
{
    auto* self = static_cast<AvahiEngine*>(api->userdata);
    self->HoldClientSocket(fd);
    self->watches_.push_back(std::unique_ptr<AvahiWatch>(
        new AvahiWatch{fd, event, static_cast<AvahiWatchEvent>(0), callback, userdata, false}));
    AvahiWatch* watch = self->watches_.back().get();
    self->SyncFd(fd);
    return watch;
}

void AvahiEngine::WatchUpdate(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->events = event;
    Engine().SyncFd(watch->fd);
}

AvahiWatchEvent AvahiEngine::WatchGetEvents(AvahiWatch* watch)
{
    return watch->revents;
}

void AvahiEngine::WatchFree(AvahiWatch* watch)
{
    watch->dead = true;
    Engine().SyncFd(watch->fd);
    Engine().Purge();
}

AvahiTimeout* AvahiEngine::TimeoutNew(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback,
                                      void* userdata)
{
    auto* self = static_cast<AvahiEngine*>(api->userdata);
    auto* timeout = new AvahiTimeout{tv != nullptr, tv != nullptr ? *tv : timeval{}, callback, userdata, false};
    self->timeouts_.push_back(std::unique_ptr<AvahiTimeout>(timeout));
    self->ArmTimer();
    return timeout;
}

void AvahiEngine::TimeoutUpdate(AvahiTimeout* timeout, const timeval* tv)
{
    timeout->enabled = tv != nullptr;
    if (tv != nullptr)
        timeout->when = *tv;
    Engine().ArmTimer();
}

void AvahiEngine::TimeoutFree(AvahiTimeout* timeout)
{
    timeout->dead = true;
    Engine().Purge();
    Engine().ArmTimer();
}

void AvahiEngine::ReportGone(uint32_t interfaceIndex, const std::string& name, const std::string& regtype,
                             const std::string& domain)
{
    for (AvahiOperation* operation : operations_) {
        if (auto* browse = dynamic_cast<AvahiBrowseOperation*>(operation))
            browse->Gone(interfaceIndex, name, regtype, domain);
    }
}

void AvahiEngine::SendProbe(Probe* probe)
{
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kMulticastPort);
    group.sin_addr.s_addr = htonl(kMulticastGroup);
    ++probe->tries;
    probe->deadline_ms = NowMs() + kProbeWaitMs;
    // A lost datagram is a try without answer: the deadline handles it.
    ::sendto(probe->fd, probe->packet.data(), probe->packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&group),
             sizeof(group));
}

bool AvahiEngine::RunProbe(Probe* probe, uint64_t now)
{
    unicast_dns::Question question;
    question.id = probe->id;
    question.name = probe->fullname;
    question.type = kDNSServiceType_SRV;
    question.rrclass = kDNSServiceClass_IN;
    std::vector<uint8_t> buffer(kProbeBuffer);
    for (int count = 0; count < kProbeReadBatch; ++count) {
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        const ssize_t got =
            ::recvfrom(probe->fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        // Only a responder answers from the mDNS port.
        if (from.sin_port != htons(kMulticastPort))
            continue;
        unicast_dns::Reply reply;
        if (unicast_dns::ParseReply(buffer.data(), static_cast<size_t>(got), question, &reply) &&
            !unicast_dns::Matching(reply.answers, probe->fullname, kDNSServiceType_SRV).empty())
            return true;
    }
    if (now < probe->deadline_ms)
        return false;
    if (probe->tries < kProbeTries) {
        SendProbe(probe);
        return false;
    }
    ReportGone(probe->interface_index, probe->name, probe->regtype, probe->domain);
    return true;
}

void AvahiEngine::RunProbes()
{
    const uint64_t now = NowMs();
    for (auto it = probes_.begin(); it != probes_.end();) {
        if (RunProbe(it->get(), now)) {
            CloseProbe(it->get());
            it = probes_.erase(it);
        } else {
            ++it;
        }
    }
}

void AvahiEngine::CloseProbe(Probe* probe)
{
    if (probe->fd >= 0) {
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, probe->fd, nullptr);
        ::close(probe->fd);
    }
    probe->fd = -1;
    EngineSocketTable::Release(probe->slot);
    probe->slot = nullptr;
}

void AvahiEngine::HoldClientSocket(int fd)
{
    EngineSocketTable::Slot* slot = EngineSocketTable::Hold(fd);
    if (slot != nullptr && std::find(client_sockets_.begin(), client_sockets_.end(), slot) == client_sockets_.end())
        client_sockets_.push_back(slot);
}

void AvahiEngine::ReleaseClientSockets()
{
    for (EngineSocketTable::Slot* slot : client_sockets_)
        EngineSocketTable::Release(slot);
    client_sockets_.clear();
}

DNSServiceErrorType AvahiEngine::Reconfirm(uint32_t interfaceIndex, const std::string& name,
                                           const std::string& regtype, const std::string& domain)
{
    std::string text;
    auto probe = std::make_unique<Probe>();
    if (!dnssd_names::ConstructFullName(name, regtype, domain, &text) ||
        !dnssd_names::TextToLabels(text, &probe->fullname))
        return kDNSServiceErr_BadParam;
    for (auto& pending : probes_) {
        if (dnssd_names::SameLabels(pending->fullname, probe->fullname) && pending->interface_index == interfaceIndex)
            return kDNSServiceErr_NoError;
    }
    probe->interface_index = interfaceIndex;
    probe->name = name;
    probe->regtype = regtype;
    probe->domain = domain;
    thread_local std::mt19937 generator{std::random_device{}()};
    probe->id = static_cast<uint16_t>(generator() | 1u);
    const std::string wire = dnssd_names::LabelsToWire(probe->fullname);
    ldns_pkt* packet = ldns_pkt_query_new(ldns_dname_new_frm_data(static_cast<uint16_t>(wire.size()), wire.data()),
                                          LDNS_RR_TYPE_SRV, LDNS_RR_CLASS_IN, 0);
    if (packet == nullptr)
        return kDNSServiceErr_NoMemory;
    ldns_pkt_set_id(packet, probe->id);
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (ldns_pkt2wire(&bytes, packet, &size) == LDNS_STATUS_OK && bytes != nullptr)
        probe->packet.assign(reinterpret_cast<const char*>(bytes), size);
    free(bytes);
    ldns_pkt_free(packet);
    if (probe->packet.empty())
        return kDNSServiceErr_NoMemory;

    probe->fd = EngineSocketTable::Open(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, &probe->slot);
    if (probe->fd < 0)
        return kDNSServiceErr_NoMemory;
    const int ttl = kMulticastTtl;
    ip_mreqn via{};
    via.imr_ifindex = static_cast<int>(interfaceIndex);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = probe->fd;
    if (::setsockopt(probe->fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0 ||
        (interfaceIndex != 0 && ::setsockopt(probe->fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via)) != 0) ||
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, probe->fd, &event) != 0) {
        CloseProbe(probe.get());
        return kDNSServiceErr_BadInterfaceIndex;
    }
    SendProbe(probe.get());
    probes_.push_back(std::move(probe));
    ArmTimer();
    return kDNSServiceErr_NoError;
}

}  // namespace

AvahiDnsSdBackend& AvahiDnsSdBackend::Instance()
{
    static AvahiDnsSdBackend backend;
    return backend;
}

std::unique_ptr<DnsSdOperation> AvahiDnsSdBackend::NewRegister(const DnsSdRegisterRequest& request)
{
    return std::make_unique<AvahiRegisterOperation>(request);
}

std::unique_ptr<DnsSdOperation> AvahiDnsSdBackend::NewBrowse(const DnsSdBrowseRequest& request)
{
    return std::make_unique<AvahiBrowseOperation>(request);
}

std::unique_ptr<DnsSdOperation> AvahiDnsSdBackend::NewResolve(const DnsSdResolveRequest& request)
{
    return std::make_unique<AvahiResolveOperation>(request);
}

std::unique_ptr<DnsSdOperation> AvahiDnsSdBackend::NewQuery(const DnsSdQueryRequest& request)
{
    return std::make_unique<AvahiQueryOperation>(request);
}

DNSServiceErrorType AvahiDnsSdBackend::Reconfirm(DNSServiceFlags, uint32_t interfaceIndex, const std::string& fullname,
                                                 uint16_t rrtype, uint16_t, const std::string& rdata)
{
    std::vector<std::string> labels;
    if (!dnssd_names::TextToLabels(fullname, &labels))
        return kDNSServiceErr_BadParam;
    // The service a record stands for: the SRV's owner, or the PTR's target.
    if (rrtype == kDNSServiceType_PTR) {
        if (!dnssd_names::WireToLabels(reinterpret_cast<const uint8_t*>(rdata.data()), rdata.size(), &labels))
            return kDNSServiceErr_BadParam;
    } else if (rrtype != kDNSServiceType_SRV && rrtype != kDNSServiceType_TXT) {
        return kDNSServiceErr_NoError;
    }
    if (labels.size() < 4)
        return kDNSServiceErr_BadParam;
    const std::string regtype = dnssd_names::LabelsToText({labels[1], labels[2]});
    const std::string domain = dnssd_names::LabelsToText(labels, 3);
    std::lock_guard<std::mutex> lock(Engine().Mutex());
    return Engine().Reconfirm(interfaceIndex, labels[0], regtype, domain);
}
