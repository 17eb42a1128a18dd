/*
 * Runs two worker threads that take service reconfirm requests over TCP and turn them into removal
 * jobs. The connection helper's thread polls a listener and its client connections. Bytes read go
 * through each connection's reader, whose callback offers a job to the helper, and the same thread
 * then steps the jobs in later parts of its loop. The jobs hold a pointer to the host-name helper,
 * which therefore starts first and stops last. Callers steer the running thread through flags and
 * a wake-up signal, while settings, replaceable sources and the local address are shared under
 * mutexes.
 */
#include "uDNSHelper.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "IVelinRuvi.h"
#include "LinuxOcfThread.h"
#include "VelinHostInterface.h"
#include "VelinRuvi.h"
#include "uDNSLog.h"

namespace {

constexpr const char* kSourcePath = "device/Helpers/uDNSHelper";
constexpr const char* kFallbackLocalIp = "127.0.0.1";

// Guards the settings and both sources below. All four are function-local statics, built on first
// use, so they work even when called during another file's static initialisation.
std::mutex& ConfigurationMutex()
{
    static std::mutex mutex;
    return mutex;
}

uDNSHelper::Settings& CurrentSettings()
{
    static uDNSHelper::Settings settings;
    return settings;
}

// The default asks VelinRuvi::IsActive when it is called, not when it is installed, so the answer
// is current when the helper thread starts.
std::function<bool()>& ActiveSource()
{
    static std::function<bool()> source = [] { return VelinRuvi::IsActive(); };
    return source;
}

std::function<IVelinRuvi*()>& RuviObjectSource()
{
    static std::function<IVelinRuvi*()> source = [] { return VelinHostInterface::GetInstance()->GetRuviObject(); };
    return source;
}

}  // namespace

uDNSHelper* uDNSHelper::m_pSingleton = nullptr;

// No lock guards the pointer, so the first call and FreeInstance belong on one thread. The new
// object has no threads until Initialize is called.
uDNSHelper* uDNSHelper::GetInstance()
{
    if (m_pSingleton == nullptr) {
        m_pSingleton = new uDNSHelper();
    }
    return m_pSingleton;
}

void uDNSHelper::FreeInstance()
{
    // The destructor runs Shutdown, so this blocks until both threads have ended. A later
    // GetInstance builds a fresh object that needs Initialize again.
    delete m_pSingleton;
    m_pSingleton = nullptr;
}

// Takes effect when a helper is next created: Initialize works from a copy, so helpers already
// running keep their ports and timeouts.
void uDNSHelper::SetSettings(const Settings& settings)
{
    std::lock_guard<std::mutex> lock(ConfigurationMutex());
    CurrentSettings() = settings;
}

uDNSHelper::Settings uDNSHelper::GetSettings()
{
    std::lock_guard<std::mutex> lock(ConfigurationMutex());
    return CurrentSettings();
}

void uDNSHelper::SetActiveSource(std::function<bool()> source)
{
    std::lock_guard<std::mutex> lock(ConfigurationMutex());
    // An empty function restores the default, so the stored source stays callable.
    ActiveSource() = source ? std::move(source) : [] { return VelinRuvi::IsActive(); };
}

void uDNSHelper::SetRuviObjectSource(std::function<IVelinRuvi*()> source)
{
    std::lock_guard<std::mutex> lock(ConfigurationMutex());
    RuviObjectSource() =
        source ? std::move(source) : [] { return VelinHostInterface::GetInstance()->GetRuviObject(); };
}

uDNSHelper::~uDNSHelper()
{
    Shutdown();
}

// Returns true only when this call started the connection helper. Each failure path undoes the
// helper that failed, thread object first, since the thread was given a reference to the helper's
// body.
bool uDNSHelper::Initialize()
{
    // The address is set before any thread runs, because each accepted connection takes the local
    // address current at that moment.
    RefreshLocalAddress();
    const Settings settings = GetSettings();
    // A host-name helper left from an earlier call is kept and used again, for instance when only
    // the connection helper failed to start that time.
    if (m_hostnameHelper) {
        UDNS_ERROR("reconfirm helper already initialized");
    } else {
        // The host-name helper goes first: the connection helper's jobs hand over to it.
        m_hostnameHelper = std::make_unique<DNSReconfirmHostnameHelper>(settings.ownerPort, settings.resolveTimeoutMs);
        m_hostnameHelperThread = std::make_unique<LinuxOcfThread>();
        if (!m_hostnameHelperThread->Initialize(*m_hostnameHelper)) {
            UDNS_ERROR("Could not initialize hostname reconfirm helper");
            m_hostnameHelperThread.reset();
            m_hostnameHelper.reset();
            return false;
        }
        if (!m_hostnameHelperThread->Start()) {
            m_hostnameHelperThread->Terminate();
            m_hostnameHelperThread.reset();
            m_hostnameHelper.reset();
            return false;
        }
    }
    if (m_connectionHelper) {
        UDNS_ERROR("uDNSHelper already initialized");
        return false;
    }
    // The source is copied under the lock and called later on the helper's thread without it.
    std::function<bool()> active;
    {
        std::lock_guard<std::mutex> lock(ConfigurationMutex());
        active = ActiveSource();
    }
    m_connectionHelper =
        std::make_unique<DNSServiceBrowserConnectionHelper>(*this, m_hostnameHelper.get(), settings, active);
    m_connectionHelperThread = std::make_unique<LinuxOcfThread>();
    if (!m_connectionHelperThread->Initialize(*m_connectionHelper)) {
        UDNS_ERROR("Could not initialize uDNSHelper");
        m_connectionHelperThread.reset();
        m_connectionHelper.reset();
        return false;
    }
    // Set before Start so that TriggerDNS can reach the helper as soon as its thread runs. If
    // Start fails, it is cleared again before the helper is freed.
    m_signalTarget = m_connectionHelper.get();
    if (!m_connectionHelperThread->Start()) {
        m_signalTarget = nullptr;
        m_connectionHelperThread->Terminate();
        m_connectionHelperThread.reset();
        m_connectionHelper.reset();
        return false;
    }
    return true;
}

// Does nothing harmful when no helper exists, so Shutdown can be called again, as the destructor
// does after an explicit call.
void uDNSHelper::StopConnectionHelper()
{
    // Cleared first, so that a TriggerDNS starting from here on no longer finds the helper about
    // to be freed.
    m_signalTarget = nullptr;
    if (m_connectionHelperThread) {
        m_connectionHelper->Stop();
        // A join that times out is only logged; the wait that counts is the one in Terminate.
        if (!m_connectionHelperThread->Join(kJoinTimeoutMs)) {
            UDNS_ERROR("Could not join the the DNS thread");
        }
        // Terminate waits for a body still running: nothing is freed under it.
        m_connectionHelperThread->Terminate();
        m_connectionHelperThread.reset();
    }
    m_connectionHelper.reset();
}

// Call only after StopConnectionHelper: pending jobs keep the raw pointer that ReconfirmService
// gave them.
void uDNSHelper::StopHostnameHelper()
{
    if (m_hostnameHelperThread) {
        m_hostnameHelper->Stop();
        if (!m_hostnameHelperThread->Join(kJoinTimeoutMs)) {
            UDNS_ERROR("Could not join the the DNS thread");
        }
        // As for the connection helper, this waits for a body still running, so the helper must
        // not be reset before it.
        m_hostnameHelperThread->Terminate();
        m_hostnameHelperThread.reset();
    }
    m_hostnameHelper.reset();
}

void uDNSHelper::Shutdown()
{
    // The connection helper's jobs hand over to the host-name helper: it ends first.
    StopConnectionHelper();
    StopHostnameHelper();
}

void uDNSHelper::TriggerDNS()
{
    // Loaded once into a local, so the test and the call use the same pointer. Before Initialize
    // and after shutdown it is null and the trigger is dropped.
    DNSServiceBrowserConnectionHelper* helper = m_signalTarget.load();
    if (helper != nullptr) {
        helper->Trigger();
    }
}

void uDNSHelper::SetHelperEnabled(bool enabled)
{
    if (!m_connectionHelper) {
        UDNS_ERROR("Unable to perform helper enabled action");
        return;
    }
    // Refreshed before the restart is requested, so that connections accepted after it get the new
    // address.
    RefreshLocalAddress();
    m_connectionHelper->SetEnabled(enabled);
    UDNS_INFO("ServiceBrowserConnectionHelper thread %s (Running %d, Changed %d)", enabled ? "Enabled" : "Disabled",
              m_connectionHelper->IsRestartRequested() ? 1 : 0, m_connectionHelper->IsDnsInformationChanged() ? 1 : 0);
}

// Leaves the clearing of connections to the helper's thread, which does it only when a restart has
// been requested as well; see RunEnabledPass.
void uDNSHelper::DNSInformationIsChanged()
{
    if (!m_connectionHelper) {
        UDNS_ERROR("Unable to perform helper DNS information changed action");
        return;
    }
    RefreshLocalAddress();
    m_connectionHelper->SetDnsInformationChanged();
}

// Picks the address that later connections hand to their jobs. Without a routing object the
// previous address stays; when its configuration can't be read, the loopback address replaces it.
void uDNSHelper::RefreshLocalAddress()
{
    std::function<IVelinRuvi*()> source;
    {
        // Only the copy is made under the lock. The source runs outside it, since the mutex is not
        // recursive and a source calling one of the setters would deadlock.
        std::lock_guard<std::mutex> lock(ConfigurationMutex());
        source = RuviObjectSource();
    }
    IVelinRuvi* ruvi = source ? source() : nullptr;
    if (ruvi == nullptr) {
        return;
    }
    RuviDeviceType type = RuviDeviceTypeSlave;
    std::string hostName, ip, netmask, gateway, dns1, dns2, domain;
    bool carpEnabled = false;
    uint16_t virtualHostId = 0;
    std::string sharedAddress;
    std::string address;
    // Both reads must succeed; the second is skipped when the first fails. Most of the values are
    // there only because the call fills them.
    if (!ruvi->GetGeneralConfiguration(type, hostName, ip, netmask, gateway, dns1, dns2, domain) ||
        !ruvi->GetCarpConfiguration(carpEnabled, virtualHostId, sharedAddress)) {
        UDNS_ERROR("Failed to retreive IP");
        address = kFallbackLocalIp;
    } else {
        // With CARP enabled the shared address stands for the device, otherwise its own.
        address = carpEnabled ? sharedAddress : ip;
    }
    SetLocalAddress(address);
}

void uDNSHelper::SetLocalAddress(const std::string& address)
{
    // Written by the callers of RefreshLocalAddress and read on the helper's thread in AcceptOne,
    // hence the lock and the copy returned by the getter.
    std::lock_guard<std::mutex> lock(m_addressMutex);
    m_localAddress = address;
}

std::string uDNSHelper::GetLocalAddress() const
{
    std::lock_guard<std::mutex> lock(m_addressMutex);
    return m_localAddress;
}

// This and the getters below read the owning pointer without a lock, so they belong on the thread
// that calls Initialize and Shutdown. Without a helper they report zero or false.
size_t uDNSHelper::GetConnectionCount() const
{
    return m_connectionHelper ? m_connectionHelper->GetConnectionCount() : 0;
}

uint32_t uDNSHelper::GetKeepAliveCount() const
{
    return m_connectionHelper ? m_connectionHelper->GetKeepAliveCount() : 0;
}

size_t uDNSHelper::GetJobCount() const
{
    return m_connectionHelper ? m_connectionHelper->GetJobCount() : 0;
}

size_t uDNSHelper::GetLingeringJobCount() const
{
    return m_connectionHelper ? m_connectionHelper->GetLingeringJobCount() : 0;
}

bool uDNSHelper::IsListening() const
{
    return m_connectionHelper && m_connectionHelper->IsListening();
}

uint32_t uDNSHelper::GetPassCount() const
{
    return m_connectionHelper ? m_connectionHelper->GetPassCount() : 0;
}

// ---------------------------------------------------------------------------

uDNSHelper::DNSServiceBrowserConnection::DNSServiceBrowserConnection(uint32_t session,
                                                                     std::unique_ptr<LinuxOcp1Socket> socket,
                                                                     DNSServiceBrowserConnectionHelper& helper,
                                                                     const std::string& localIp)
    : m_session(session),
      m_socket(std::move(socket)),
      m_helper(helper),
      m_localIp(localIp),
      m_reader(
          session, [this](const uint8_t* data, size_t size) { return Send(data, size); },
          [this](const ReconfirmRequest& request) { return OfferJob(request); }),
      m_lastActivity(ZeroConfGetTickCount())
{
    // The reader's callbacks capture this object's address, so a connection must not be moved or
    // copied. The helper keeps each one behind a unique pointer, which lets its vector grow.
    UDNS_INFO("DNSServiceBrowserConnection established connection with session %08x (local ip communication to "
              "%s)",
              m_session, m_localIp.c_str());
}

// Erasing a connection from the helper's list is what closes its socket.
uDNSHelper::DNSServiceBrowserConnection::~DNSServiceBrowserConnection()
{
    m_socket->Shutdown();
    m_socket->Close();
}

// Returns false when the connection is to be dropped; the caller then erases it. A pass without
// data leaves the activity time alone, so silence adds up towards the idle limit.
bool uDNSHelper::DNSServiceBrowserConnection::Run(bool readable)
{
    if (!readable) {
        return true;
    }
    // A full buffer counts as a lost connection: nothing more could be read into it, so zero is
    // used in place of a receive.
    const int32_t received = m_reader.FreeSpace() == 0
                                 ? 0
                                 : m_socket->Receive(m_reader.FreeArea(), static_cast<int32_t>(m_reader.FreeSpace()));
    if (received <= 0) {
        UDNS_INFO("DNSServiceBrowserConnection lost connection for session %08x", m_session);
        return false;
    }
    m_lastActivity = ZeroConfGetTickCount();
    // The reader keeps a running total, so only the difference is passed on: 7 before and 9 after
    // adds 2 to the helper's count.
    const uint32_t answered = m_reader.KeepAlivesAnswered();
    // May call back into Send and OfferJob before it returns, so jobs can be added to the helper's
    // map from here.
    const bool open = m_reader.Received(static_cast<size_t>(received));
    m_helper.CountKeepAlives(m_reader.KeepAlivesAnswered() - answered);
    return open;
}

bool uDNSHelper::DNSServiceBrowserConnection::IsIdle() const
{
    // Counted from the last bytes received, or from the accept for a client that has sent nothing.
    return ZeroConfElapsed(m_lastActivity, kIdleDropMs);
}

bool uDNSHelper::DNSServiceBrowserConnection::Send(const uint8_t* data, size_t size)
{
    const int32_t sent = m_socket->Send(data, static_cast<int32_t>(size));
    // A partial send is a failure too: 12 bytes out of 20 returns false, and the rest is not
    // retried.
    if (sent != static_cast<int32_t>(size)) {
        UDNS_WARNING("%08x Failed to send bytes. result %d (errno %d)", m_session, static_cast<int>(sent), errno);
        return false;
    }
    return true;
}

bool uDNSHelper::DNSServiceBrowserConnection::OfferJob(const ReconfirmRequest& request)
{
    auto job = std::make_unique<ServiceWrapper>(request.serviceName, request.registrationType, request.domain,
                                                request.hostName, request.port, request.hostAddress,
                                                request.interfaceIndex, request.txtRecords, m_localIp);
    // The helper takes the job only when it returns true. On refusal the unique pointer still owns
    // the job and frees it here.
    if (!m_helper.ReconfirmService(job.get())) {
        return false;
    }
    job.release();  // the helper owns it now
    return true;
}

// ---------------------------------------------------------------------------

uDNSHelper::DNSServiceBrowserConnectionHelper::DNSServiceBrowserConnectionHelper(
    uDNSHelper& owner, DNSReconfirmHostnameHelper* hostnameHelper, const Settings& settings,
    std::function<bool()> activeSource)
    : m_owner(owner), m_hostnameHelper(hostnameHelper), m_settings(settings), m_activeSource(std::move(activeSource))
{
}

uDNSHelper::DNSServiceBrowserConnectionHelper::~DNSServiceBrowserConnectionHelper()
{
    // Covers a helper whose thread never ran. After a normal end both calls find nothing left to
    // release.
    ShutdownListenSocket();
    DropJobs();
}

void uDNSHelper::DNSServiceBrowserConnectionHelper::SetEnabled(bool enabled)
{
    // The flags are set before the signal, so the woken thread sees them. Disabling requests a
    // restart as well, which stays pending until a DNS change joins it.
    m_enabled = enabled;
    m_restartRequested = true;
    m_wakeup.Signal();
}

// Only asks the thread to end; the owner still has to join it before freeing the helper.
void uDNSHelper::DNSServiceBrowserConnectionHelper::Stop()
{
    m_running = false;
    m_wakeup.Signal();
}

// Takes ownership of the job only when it returns true. Runs on the helper's thread, from a
// connection's reader, which is why the map needs no lock.
bool uDNSHelper::DNSServiceBrowserConnectionHelper::ReconfirmService(ServiceWrapper* job)
{
    const std::string key = job->GetUnique();
    // One job per key: a repeated request is refused while the first is pending and accepted again
    // once RunJobs has erased it.
    if (m_jobs.count(key) != 0) {
        return false;
    }
    if (m_jobs.size() >= kMaxJobs) {
        UDNS_WARNING("Reconfirm request %s refused: %u removal jobs pending", job->GetLoggedUnique().c_str(),
                     static_cast<unsigned>(m_jobs.size()));
        return false;
    }
    // Set before the job enters the map, so its first Run already has the helper and the ports.
    job->SetHostnameHelper(m_hostnameHelper);
    job->SetPorts(m_settings.updatePort, m_settings.ownerPort);
    m_jobs.emplace(key, std::unique_ptr<ServiceWrapper>(job));
    m_jobCount = m_jobs.size();
    return true;
}

// The first step that fails names the message and skips the rest. The socket becomes a member only
// when it listens, so a null m_listenSocket means another try on the next enabled pass.
bool uDNSHelper::DNSServiceBrowserConnectionHelper::InitializeListenSocket()
{
    auto socket = std::make_unique<LinuxOcp1Socket>();
    const char* failure = nullptr;
    if (!socket->SetNetworkProtocolType(kSocketNetworkProtocolIPv4) ||
        !socket->SetTransportProtocolType(kSocketTransportProtocolTCP)) {
        failure = "Failed to retrieve listen socket";
    } else if (!socket->Open()) {
        failure = "Failed to open listen socket";
    } else if (!socket->Bind(m_settings.listenPort)) {
        failure = "Failed to bind on port %d";
    } else if (!socket->Listen(kListenBacklog)) {
        failure = "Failed to listen";
    }
    if (failure != nullptr) {
        // Retried every pass: logged once until it works again.
        if (!m_listenFailureLogged) {
            UDNS_ERROR(failure, static_cast<int>(m_settings.listenPort));
            UDNS_ERROR("Failed to initialize listen socket, keep alive mechanism won't be started");
            m_listenFailureLogged = true;
        }
        socket->Shutdown();
        socket->Close();
        return false;
    }
    // Re-arms the log, so a failure after a working period is reported again.
    m_listenFailureLogged = false;
    m_listenSocket = std::move(socket);
    m_listening = true;
    return true;
}

// Drops the accepted connections along with the listener, so a disabled helper keeps no clients.
// Can be repeated, as the idle loop does.
void uDNSHelper::DNSServiceBrowserConnectionHelper::ShutdownListenSocket()
{
    if (m_listenSocket) {
        m_listenSocket->Shutdown();
        m_listenSocket->Close();
        m_listenSocket.reset();
    }
    m_listening = false;
    DropConnections();
}

void uDNSHelper::DNSServiceBrowserConnectionHelper::DropConnections()
{
    m_connections.clear();
    m_connectionCount = 0;
}

void uDNSHelper::DNSServiceBrowserConnectionHelper::DropJobs()
{
    // Each job gets its CleanUp before it is destroyed, as RunJobs does for finished ones.
    for (auto& entry : m_jobs) {
        entry.second->CleanUp();
    }
    m_jobs.clear();
    m_jobCount = 0;
    m_lingeringJobCount = 0;
}

void uDNSHelper::DNSServiceBrowserConnectionHelper::OnThreadExecute()
{
    // Gives the starting value; SetEnabled changes it while the thread runs.
    m_enabled = m_activeSource ? m_activeSource() : false;
    if (m_enabled) {
        // The result can be ignored, since RunEnabledPass tries again while there is no listener.
        InitializeListenSocket();
    }
    while (m_running) {
        if (m_enabled) {
            RunEnabledPass();
        } else {
            DropJobs();
            ShutdownListenSocket();
            m_wakeup.Sleep(kIdleSleepMs);
            // Cleared after the sleep and before the flags are read again. Stop and SetEnabled set
            // their flags before signalling, so a signal swallowed here still has its change seen
            // by the loop.
            m_wakeup.Clear();
        }
        ++m_passCount;
    }
    // Sockets and jobs are released on the thread that used them, before the owner's join returns.
    ShutdownListenSocket();
    DropJobs();
    m_enabled = false;
}

void uDNSHelper::DNSServiceBrowserConnectionHelper::RunEnabledPass()
{
    // Needs both requests, in either order; one alone stays pending. Dropping the connections
    // matters because each holds the local address from its accept, so clients must connect again
    // to get the new one.
    if (m_restartRequested && m_dnsInformationChanged) {
        UDNS_WARNING("Clear all active service browser connections");
        DropConnections();
        m_restartRequested = false;
        m_dnsInformationChanged = false;
    }
    if (!m_listenSocket) {
        InitializeListenSocket();
    }
    // Wake-up first, then the listener, then one entry per connection.
    std::vector<pollfd> entries;
    entries.push_back({m_wakeup.Descriptor(), POLLIN, 0});
    if (m_listenSocket) {
        entries.push_back({m_listenSocket->GetDescriptor(), POLLIN, 0});
    }
    // Index of the first connection's entry: 2 with a listener, 1 without.
    const size_t firstConnection = entries.size();
    for (const auto& connection : m_connections) {
        entries.push_back({connection->GetDescriptor(), POLLIN, 0});
    }
    // Without a listener or connections only a signal can end the wait early, so the idle wait is
    // used.
    const bool nothingToWaitOn = entries.size() == 1;
    const int ready = poll(entries.data(), entries.size(), static_cast<int>(nothingToWaitOn ? kIdleSleepMs : kPassWaitMs));
    // The connections' idle drop and the jobs' waits read the ticks from
    // here to the end of the pass, which waits for nothing.
    const ZeroConfPass pass("reconfirm connection helper");
    // An interrupted poll is normal and not logged. The revents fields start at zero, so after a
    // failed poll nothing counts as readable, yet idle checks and jobs still get their turn.
    if (ready < 0 && errno != EINTR) {
        UDNS_ERROR("Select failed, errorcode=%d", errno);
    }
    if ((entries[0].revents & POLLIN) != 0) {
        m_wakeup.Clear();
    }
    // Checked again because the wait may have ended through Stop or a disable; the thread's loop
    // then does the teardown.
    if (!m_running || !m_enabled) {
        return;
    }
    if (m_listenSocket && (entries[1].revents & POLLIN) != 0) {
        AcceptOne();
    }
    std::vector<bool> readable;
    for (size_t index = firstConnection; index < entries.size(); ++index) {
        // Errors and hang-ups count as readable, so that the connection's receive reports the loss
        // and the connection is dropped.
        readable.push_back((entries[index].revents & (POLLIN | POLLERR | POLLHUP)) != 0);
    }
    RunConnections(readable);
    RunJobs();
}

// Accepts at most one connection per pass; others stay queued and make the next poll return at
// once.
void uDNSHelper::DNSServiceBrowserConnectionHelper::AcceptOne()
{
    if (m_connections.size() >= kMaxConnections) {
        UDNS_WARNING("Refused service browser connection: %u connections open",
                     static_cast<unsigned>(m_connections.size()));
        // The waiting connection has to be dealt with even when the list is full, or the listener
        // would stay readable and each poll would return immediately.
        m_listenSocket->Reject();
        return;
    }
    auto socket = std::make_unique<LinuxOcp1Socket>();
    if (!m_listenSocket->Accept(*socket)) {
        socket->Shutdown();
        socket->Close();
        return;
    }
    const std::string peer = socket->GetRemoteAddress();
    // The new connection is not in the list yet, so the count covers the earlier ones: with a
    // limit of 4, the fifth from one host is closed.
    const auto fromPeer = std::count_if(m_connections.begin(), m_connections.end(),
                                        [&peer](const auto& connection) { return connection->GetPeer() == peer; });
    if (static_cast<size_t>(fromPeer) >= kMaxConnectionsPerHost) {
        UDNS_WARNING("Refused service browser connection from %s: %u connections open from it", peer.c_str(),
                     static_cast<unsigned>(fromPeer));
        socket->Shutdown();
        socket->Close();
        return;
    }
    // Counted only past both limits, so refused connections use up no session number.
    ++m_sessionCounter;
    m_connections.push_back(std::make_unique<DNSServiceBrowserConnection>(m_sessionCounter, std::move(socket), *this,
                                                                          m_owner.GetLocalAddress()));
    m_connectionCount = m_connections.size();
}

void uDNSHelper::DNSServiceBrowserConnectionHelper::RunConnections(const std::vector<bool>& readable)
{
    const uint32_t start = ZeroConfGetTickCount();
    size_t index = 0;
    // The index moves on even after an erase, keeping step with the poll entries. If the second of
    // three is dropped, the iterator stands on the third and the index becomes 2, which is the
    // third's flag.
    for (auto it = m_connections.begin(); it != m_connections.end(); ++index) {
        // Connections accepted in this pass have no entry: not readable yet.
        const bool isReadable = index < readable.size() && readable[index];
        if (!(*it)->Run(isReadable)) {
            // Run comes before the idle test, so data arriving in this pass renews the activity
            // time first.
            it = m_connections.erase(it);
        } else if ((*it)->IsIdle()) {
            UDNS_INFO("DNSServiceBrowserConnection closed silent connection for session %08x",
                      (*it)->GetSession());
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
    m_connectionCount = m_connections.size();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const uint32_t took = ZeroConfGetTickCount() - start;
    if (took > kSlowConnectionsMs) {
        UDNS_WARNING("Took long to process sericebrowser connections (took %d, no %d)", static_cast<int>(took),
                     static_cast<int>(m_connections.size()));
    }
}

// Steps the jobs from the start of the map until kJobsPerPass of them are exchanging; the rest
// wait for a later pass. This bounds the time taken from the connections, which share the thread.
void uDNSHelper::DNSServiceBrowserConnectionHelper::RunJobs()
{
    const uint32_t start = ZeroConfGetTickCount();
    int exchanging = 0;
    for (auto it = m_jobs.begin(); it != m_jobs.end() && exchanging < kJobsPerPass;) {
        const int state = it->second->Run();
        if (state == ServiceWrapper::kStateFinished) {
            it->second->CleanUp();
            it = m_jobs.erase(it);
            continue;
        }
        // Judged by the state after the step. Jobs in other states, such as those merely waiting,
        // and finished jobs don't use up the pass's budget.
        if (state == ServiceWrapper::kStateSendUpdate || state == ServiceWrapper::kStateAwaitAnswer) {
            ++exchanging;
        }
        ++it;
    }
    m_jobCount = m_jobs.size();
    // Recounted over the whole map, including jobs this pass didn't reach.
    m_lingeringJobCount = static_cast<size_t>(std::count_if(
        m_jobs.begin(), m_jobs.end(), [](const auto& entry) { return entry.second->IsLingering(); }));
    const uint32_t took = ZeroConfGetTickCount() - start;
    if (took > kSlowJobsMs) {
        UDNS_WARNING("Took long to process reconfirms connections (took %d, no %d)", static_cast<int>(took),
                     static_cast<int>(m_jobs.size()));
    }
}
