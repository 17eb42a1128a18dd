/*
 * Answers LLDP queries by asking lldpd through liblldpctl, and runs a service thread that turns
 * lldpd's changes into posted notifications. Two connections keep these apart: the query
 * connection is opened on demand and shared under m_mutex, while the watch connection belongs to
 * the service thread. That thread also compares lldpd's port list with the last one it saw, pushes
 * the device's name and description to lldpd, and reconnects after a loss. Queries work only
 * between Initialize and Terminate, and a broken request drops the query connection so that the
 * next query opens a new one.
 */
#include "LinuxVelinNeighborDiscovery.h"

#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "IOcfConfigure.h"
#include "IOcfLog.h"
#include "NeighborDiscoveryEvents.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourcePath = "./NeighborDiscovery/LinuxVelinNeighborDiscovery";
// Beyond this the owner stops waiting quietly for the thread and says so;
// it still waits until the thread has ended.
constexpr int32_t kJoinWarningMs = 100;
constexpr const char* kNoConnection = "No connection to LLDP daemon available";

// Guards s_defaultSettings, which is copied in and out under the lock, so no caller holds a
// reference to it.
std::mutex s_defaultSettingsMutex;
LinuxVelinNeighborDiscoverySettings s_defaultSettings;

#define ND_LOG_ERROR(...)                                                                                  \
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__, \
                                              __VA_ARGS__)
#define ND_LOG_WARNING(...)                                                                                \
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath, \
                                              __LINE__, __VA_ARGS__)

// One reference of a liblldpctl atom, given back when the scope ends.
class Atom
{
public:
    // Takes over the caller's reference without adding one, so the same pointer must not be
    // released elsewhere. Null is allowed and tests as false.
    explicit Atom(lldpctl_atom_t* atom) : m_atom(atom) {}
    ~Atom()
    {
        if (m_atom != nullptr) {
            lldpctl_atom_dec_ref(m_atom);
        }
    }
    Atom(const Atom&) = delete;
    Atom& operator=(const Atom&) = delete;

    lldpctl_atom_t* get() const { return m_atom; }
    explicit operator bool() const { return m_atom != nullptr; }

private:
    lldpctl_atom_t* m_atom;
};

std::string Text(lldpctl_atom_t* atom, lldpctl_key_t key)
{
    // A null atom and a missing value both become an empty text. The result is a copy, so it stays
    // usable after the atom has been released.
    const char* text = atom != nullptr ? lldpctl_atom_get_str(atom, key) : nullptr;
    return text != nullptr ? std::string(text) : std::string();
}

int32_t Integer(lldpctl_atom_t* atom, lldpctl_key_t key)
{
    const long value = atom != nullptr ? lldpctl_atom_get_int(atom, key) : 0;
    // The library reports a failed read as a negative number, so -1 becomes 0 and callers cannot
    // tell it from a real 0.
    return value < 0 ? 0 : static_cast<int32_t>(value);
}

// Calls visit(interface, port) for each interface that has a local port, in
// lldpd's order, until visit returns false. A port request that left the
// stream out of step ends the walk at once, so that the error is still the
// connection's last when the caller looks at it: any later call on the
// connection would clear it, while every later request fails.
template <typename Visit>
bool ForEachLocalPort(lldpctl_atom_t* interfaces, Visit visit)
{
    // False means either that there was no list or that the walk ended early; callers tell the
    // cases apart by their own flags and by CheckQueryConnectionLocked.
    if (interfaces == nullptr) {
        return false;
    }
    lldpctl_atom_t* interface = nullptr;
    lldpctl_atom_foreach(interfaces, interface)
    {
        // The port is released at the end of each round, so visit must copy what it wants to keep.
        Atom port(lldpctl_get_port(interface));
        // An interface without a port is skipped if the stream is still in step; only a
        // stream-breaking error, or visit returning false, stops the walk.
        const bool stop = port ? !visit(interface, port.get())
                               : LldpdConnection::BreaksTheStream(
                                     lldpctl_last_error(lldpctl_atom_get_connection(interface)));
        if (stop) {
            // The foreach macro releases an element when it moves on to the next, so leaving the
            // loop early has to release the current one by hand.
            lldpctl_atom_dec_ref(interface);
            return false;
        }
    }
    return true;
}

std::string FirstManagementAddress(lldpctl_atom_t* chassis)
{
    Atom addresses(lldpctl_atom_get(chassis, lldpctl_k_chassis_mgmt));
    std::string address;
    lldpctl_atom_t* entry = nullptr;
    lldpctl_atom_foreach(addresses.get(), entry)
    {
        // Keeps the first entry with a readable address and still runs to the end, so that the
        // macro releases each entry. Breaking out here would leak one.
        if (address.empty()) {
            address = Text(entry, lldpctl_k_mgmt_ip);
        }
    }
    return address;
}

RemotePort ReadRemotePort(lldpctl_atom_t* neighbor)
{
    RemotePort remote;
    const long seen = lldpctl_atom_get_int(neighbor, lldpctl_k_port_age);
    const int64_t age = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(seen);
    // lldpd gives a point in time, not a duration. With the clock at 1000 and seen at 940 the age
    // is 60; a missing time, or one ahead of the clock, such as 1010, gives 0.
    remote.age = seen > 0 && age > 0 ? age : 0;
    remote.protocol = Integer(neighbor, lldpctl_k_port_protocol);
    remote.portIdSubType = Integer(neighbor, lldpctl_k_port_id_subtype);
    remote.portId = Text(neighbor, lldpctl_k_port_id);
    Atom chassis(lldpctl_atom_get(neighbor, lldpctl_k_port_chassis));
    // Without a chassis the neighbour is still reported, with its chassis and system fields left
    // at 0 or empty.
    if (chassis) {
        remote.chassisIdSubType = Integer(chassis.get(), lldpctl_k_chassis_id_subtype);
        remote.chassisId = Text(chassis.get(), lldpctl_k_chassis_id);
        remote.systemName = Text(chassis.get(), lldpctl_k_chassis_name);
        remote.systemDescription = Text(chassis.get(), lldpctl_k_chassis_descr);
        remote.managementAddress = FirstManagementAddress(chassis.get());
    }
    return remote;
}

// Paused is kept apart from Failed because it only means waiting: PushIdentity logs an error for
// Failed but gives a single warning for Paused.
enum class ConfigurationPush { Done, Paused, Failed };

// lldpd takes a change of its configuration as a whole: the library sends
// back every field of the copy it read, with the one field changed. A copy
// read while lldpd was paused (it starts paused, and its own configuration
// run resumes it when done) would pause it again and undo that run's
// settings, and the port would send and hear nothing until lldpd restarts.
// So nothing is set while lldpd is paused, and the copy is read just before.
ConfigurationPush SetConfigurationText(lldpctl_conn_t* connection, lldpctl_key_t key, const std::string& value)
{
    Atom configuration(lldpctl_get_configuration(connection));
    if (!configuration) {
        return ConfigurationPush::Failed;
    }
    if (lldpctl_atom_get_int(configuration.get(), lldpctl_k_config_paused) > 0) {
        return ConfigurationPush::Paused;
    }
    // Setting the text is itself the request to lldpd, so a null result covers a refused value as
    // well as a failed exchange.
    return lldpctl_atom_set_str(configuration.get(), key, value.c_str()) != nullptr ? ConfigurationPush::Done
                                                                                     : ConfigurationPush::Failed;
}

}  // namespace

void LinuxVelinNeighborDiscovery::SetDefaultSettings(const LinuxVelinNeighborDiscoverySettings& settings)
{
    std::lock_guard<std::mutex> lock(s_defaultSettingsMutex);
    s_defaultSettings = settings;
}

LinuxVelinNeighborDiscoverySettings LinuxVelinNeighborDiscovery::GetDefaultSettings()
{
    std::lock_guard<std::mutex> lock(s_defaultSettingsMutex);
    return s_defaultSettings;
}

// Copies the defaults at this moment; a later SetDefaultSettings affects only objects constructed
// after it.
LinuxVelinNeighborDiscovery::LinuxVelinNeighborDiscovery() : LinuxVelinNeighborDiscovery(GetDefaultSettings()) {}

LinuxVelinNeighborDiscovery::LinuxVelinNeighborDiscovery(const LinuxVelinNeighborDiscoverySettings& settings)
    : m_settings(settings)
{
}

LinuxVelinNeighborDiscovery::~LinuxVelinNeighborDiscovery()
{
    // Terminate is the user's job; this only makes sure no thread outlives the object.
    Terminate();
}

bool LinuxVelinNeighborDiscovery::Initialize()
{
    if (m_initialized) {
        return true;
    }
    // Set before the thread starts: it connects for queries at once.
    m_initialized = true;
    if (!StartServiceThread()) {
        m_initialized = false;
    }
    return m_initialized;
}

void LinuxVelinNeighborDiscovery::Terminate()
{
    // Must come before taking m_mutex: the thread locks it to compare ports and push the identity,
    // so joining it with the mutex held could wait forever.
    StopServiceThread();
    OcfMutexGuard guard(&m_mutex);
    m_queryConnection.reset();
    // A later Initialize starts everything again instead of reporting a
    // thread that no longer runs.
    m_initialized = false;
}

bool LinuxVelinNeighborDiscovery::GetEnabledProtocol(NeighborDiscoveryProtocolType& protocol) const
{
    // Before Initialize the caller's value is left untouched, although the result is still true.
    if (m_initialized) {
        protocol = kNeighborDiscoveryProtocolLLDP;
    }
    return true;
}

bool LinuxVelinNeighborDiscovery::GetChassisID(NeighborDiscoveryChassisIdSubType& subType, std::string& id) const
{
    int32_t value = 0;
    // The subtype goes through a local integer, so on failure subType and id both keep the
    // caller's values.
    if (!GetChassisField(ChassisField::Id, &value, id)) {
        return false;
    }
    subType = static_cast<NeighborDiscoveryChassisIdSubType>(value);
    return true;
}

bool LinuxVelinNeighborDiscovery::GetSystemName(std::string& name) const
{
    return GetChassisField(ChassisField::Name, nullptr, name);
}

bool LinuxVelinNeighborDiscovery::GetSystemDescription(std::string& description) const
{
    return GetChassisField(ChassisField::Description, nullptr, description);
}

// Reads one field of the device's own chassis, which lldpd hands out through its local ports.
// subType is written only for ChassisField::Id and may be null for the others. The result is true
// as soon as a chassis was found, even if the text in it is empty.
bool LinuxVelinNeighborDiscovery::GetChassisField(ChassisField field, int32_t* subType, std::string& text) const
{
    OcfMutexGuard guard(&m_mutex);
    lldpctl_conn_t* connection = QueryConnectionLocked();
    if (connection == nullptr) {
        return false;
    }
    Atom interfaces(lldpctl_get_interfaces(connection));
    bool found = false;
    ForEachLocalPort(interfaces.get(), [&](lldpctl_atom_t*, lldpctl_atom_t* port) {
        Atom chassis(lldpctl_atom_get(port, lldpctl_k_port_chassis));
        if (!chassis) {
            // Returning true moves on to the next port, which may have the chassis this one lacks.
            return true;
        }
        switch (field) {
        case ChassisField::Id:
            *subType = Integer(chassis.get(), lldpctl_k_chassis_id_subtype);
            text = Text(chassis.get(), lldpctl_k_chassis_id);
            break;
        case ChassisField::Name:
            text = Text(chassis.get(), lldpctl_k_chassis_name);
            break;
        case ChassisField::Description:
            text = Text(chassis.get(), lldpctl_k_chassis_descr);
            break;
        }
        found = true;
        // Ends the walk at the first chassis found, which spares requests for the remaining ports.
        return false;
    });
    // Has to follow the walk directly, because it judges the connection by its last error, and a
    // further request would replace that.
    CheckQueryConnectionLocked();
    return found;
}

bool LinuxVelinNeighborDiscovery::GetLocalPorts(std::vector<LocalPort>& ports) const
{
    OcfMutexGuard guard(&m_mutex);
    lldpctl_conn_t* connection = QueryConnectionLocked();
    if (connection == nullptr) {
        return false;
    }
    Atom interfaces(lldpctl_get_interfaces(connection));
    ForEachLocalPort(interfaces.get(), [&](lldpctl_atom_t* interface, lldpctl_atom_t* port) {
        LocalPort local;
        const std::string name = Text(interface, lldpctl_k_interface_name);
        // Only the low 8 bits fit the field: interface index 258 becomes 2. A name the system does
        // not know gives 0.
        local.index = static_cast<uint8_t>(if_nametoindex(name.c_str()) & 0xFF);
        local.portIdSubType = Integer(port, lldpctl_k_port_id_subtype);
        local.portId = Text(port, lldpctl_k_port_id);
        local.portDescription = Text(port, lldpctl_k_port_descr);
        ports.push_back(local);
        return true;
    });
    CheckQueryConnectionLocked();
    // The check above drops the connection if a request broke it, so a connection that is still
    // there means the walk was not cut short. On false, ports read before the break remain in the
    // vector.
    return m_queryConnection != nullptr;
}

bool LinuxVelinNeighborDiscovery::GetRemotePortsForLocal(const std::string& localPortId,
                                                         std::vector<RemotePort>& ports) const
{
    // Cleared before anything can fail, so entries from an earlier call do not survive when lldpd
    // cannot be reached.
    ports.clear();
    OcfMutexGuard guard(&m_mutex);
    lldpctl_conn_t* connection = QueryConnectionLocked();
    if (connection == nullptr) {
        ND_LOG_ERROR("%s", kNoConnection);
        return false;
    }
    Atom interfaces(lldpctl_get_interfaces(connection));
    ForEachLocalPort(interfaces.get(), [&](lldpctl_atom_t* interface, lldpctl_atom_t* port) {
        // Controllers name a port by its LLDP port ID; the change events name
        // it by its interface, which lldpd's port ID (a MAC address by
        // default) need not be.
        const char* id = lldpctl_atom_get_str(port, lldpctl_k_port_id);
        // The port ID may be null and is tested before the comparison. An empty localPortId is
        // kept from matching an interface whose name could not be read.
        const bool named = (id != nullptr && localPortId == id) ||
                           (!localPortId.empty() && localPortId == Text(interface, lldpctl_k_interface_name));
        if (!named) {
            return true;
        }
        Atom neighbors(lldpctl_atom_get(port, lldpctl_k_port_neighbors));
        lldpctl_atom_t* neighbor = nullptr;
        lldpctl_atom_foreach(neighbors.get(), neighbor)
        {
            ports.push_back(ReadRemotePort(neighbor));
        }
        // Goes on after a match, so if several ports carry the requested ID, the neighbours of all
        // of them are collected.
        return true;
    });
    CheckQueryConnectionLocked();
    return m_queryConnection != nullptr;
}

bool LinuxVelinNeighborDiscovery::GetStatistics(uint32_t& transmitted, uint32_t& received, uint32_t& discarded,
                                                uint32_t& unrecognized, uint32_t& agedOut, uint32_t& inserted,
                                                uint32_t& deleted) const
{
    // The counters are sums that start from zero here; if the walk breaks halfway, they hold the
    // ports read so far and the result is false.
    transmitted = received = discarded = unrecognized = agedOut = inserted = deleted = 0;
    OcfMutexGuard guard(&m_mutex);
    lldpctl_conn_t* connection = QueryConnectionLocked();
    if (connection == nullptr) {
        ND_LOG_ERROR("%s", kNoConnection);
        return false;
    }
    Atom interfaces(lldpctl_get_interfaces(connection));
    // A missing list has two causes. If the check drops the connection, the request broke and the
    // call fails; otherwise lldpd just has no interfaces, and zeros with true are a valid answer.
    if (!interfaces) {
        CheckQueryConnectionLocked();
        if (m_queryConnection == nullptr) {
            ND_LOG_ERROR("%s", kNoConnection);
            return false;
        }
        ND_LOG_WARNING("%s", "No LLDP interfaces available");
        return true;
    }
    ForEachLocalPort(interfaces.get(), [&](lldpctl_atom_t*, lldpctl_atom_t* port) {
        // Adds up over all ports: two ports that sent 10 and 5 frames give 15. A counter that
        // cannot be read adds 0.
        transmitted += static_cast<uint32_t>(Integer(port, lldpctl_k_tx_cnt));
        received += static_cast<uint32_t>(Integer(port, lldpctl_k_rx_cnt));
        discarded += static_cast<uint32_t>(Integer(port, lldpctl_k_rx_discarded_cnt));
        unrecognized += static_cast<uint32_t>(Integer(port, lldpctl_k_rx_unrecognized_cnt));
        agedOut += static_cast<uint32_t>(Integer(port, lldpctl_k_ageout_cnt));
        inserted += static_cast<uint32_t>(Integer(port, lldpctl_k_insert_cnt));
        deleted += static_cast<uint32_t>(Integer(port, lldpctl_k_delete_cnt));
        return true;
    });
    CheckQueryConnectionLocked();
    return m_queryConnection != nullptr;
}

bool LinuxVelinNeighborDiscovery::GetIsOverflow(bool& overflow) const
{
    // Answers without asking lldpd, so it also succeeds before Initialize.
    overflow = false;
    return true;
}

// Called by the library while the service thread reads the watch connection, with the object as
// userData. Running on that thread is what lets it use m_localPorts without a lock.
void LinuxVelinNeighborDiscovery::OnLLDPChanged(lldpctl_change_t change, lldpctl_atom_t* interface,
                                                lldpctl_atom_t*, void* userData)
{
    // The change value is posted below as a plain number, so the build has to stop if the two sets
    // of values ever differ.
    static_assert(static_cast<int>(lldpctl_c_deleted) == kLldpNeighborDeleted &&
                      static_cast<int>(lldpctl_c_updated) == kLldpNeighborUpdated &&
                      static_cast<int>(lldpctl_c_added) == kLldpNeighborAdded,
                  "the library's change values are the first three change values");
    const std::string name = Text(interface, lldpctl_k_interface_name);
    auto* self = static_cast<LinuxVelinNeighborDiscovery*>(userData);
    // A deleted neighbour needs no port announcement first; only added and updated ones do.
    if (self != nullptr && (change == lldpctl_c_added || change == lldpctl_c_updated)) {
        self->AnnouncePortOf(name);
    }
    PostLldpChange(static_cast<int32_t>(change), name);
}

void LinuxVelinNeighborDiscovery::AnnouncePortOf(const std::string& name)
{
    // A neighbour can be heard on a port before the watch has looked at
    // lldpd's interface list since the port came; its neighbours' news
    // would then reach controllers before the port's.
    if (!name.empty() && m_localPorts.has_value() && m_localPorts->count(name) == 0) {
        // Asks over the query connection, so no request is started on the watch connection whose
        // callback is still running. It takes m_mutex, which the caller must therefore not hold.
        CompareLocalPorts();
    }
}

// The caller must hold m_mutex and keep it while using the handle, since another query could
// otherwise drop the connection. Null means not initialized or lldpd not reachable; the next call
// tries again.
lldpctl_conn_t* LinuxVelinNeighborDiscovery::QueryConnectionLocked() const
{
    if (!m_initialized) {
        return nullptr;
    }
    if (m_queryConnection == nullptr) {
        auto connection = std::make_unique<LldpdConnection>(m_settings.socketPath, m_settings.requestTimeoutMs, -1);
        if (!connection->Open()) {
            return nullptr;
        }
        // Stored only once it is open, so a non-null m_queryConnection has been opened
        // successfully.
        m_queryConnection = std::move(connection);
    }
    return m_queryConnection->Handle();
}

void LinuxVelinNeighborDiscovery::CheckQueryConnectionLocked() const
{
    // Errors that leave the stream in step, such as a value lldpd does not have, keep the
    // connection. After a reset, handles obtained earlier are invalid.
    if (m_queryConnection != nullptr && m_queryConnection->RequestBrokeTheStream()) {
        m_queryConnection.reset();
    }
}

bool LinuxVelinNeighborDiscovery::StartServiceThread()
{
    OcfMutexGuard guard(&m_mutex);
    // The wake descriptor and the start object must exist before Start, because the new thread
    // uses both at once.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_threadStart = std::make_unique<NeighborDiscoveryThreadStart>(*this);
    bool started = false;
    if (m_wakeFd < 0 || !m_thread.Initialize(*m_threadStart)) {
        ND_LOG_ERROR("%s", "Could not initialize the check for Neighbor Discovery thread");
    } else if (!m_thread.Start()) {
        ND_LOG_ERROR("%s", "Could not start the check for Neighbor Discovery thread");
    } else {
        started = true;
    }
    // Undoes each step, so that StopServiceThread finds no start object and a later Initialize
    // begins afresh.
    if (!started) {
        m_thread.Terminate();
        m_threadStart.reset();
        if (m_wakeFd >= 0) {
            close(m_wakeFd);
            m_wakeFd = -1;
        }
    }
    return started;
}

void LinuxVelinNeighborDiscovery::StopServiceThread()
{
    // The start object marks a thread that was started; without it there is nothing to stop, so a
    // second Terminate, as from the destructor, does nothing here.
    if (m_threadStart == nullptr) {
        return;
    }
    // Cleared before the wake-up, so that the woken thread finds the flag already false and leaves
    // its loop.
    m_threadStart->running = false;
    WakeThread();
    if (!m_thread.Join(kJoinWarningMs)) {
        ND_LOG_WARNING("%s", "Could not join the Neighbor Discovery thread");
    }
    // Waits for a body that has not returned yet: the wake-up ends every wait
    // of the thread, so this is short.
    m_thread.Terminate();
    // From here on the thread has ended, so its members can be reset without a lock.
    m_threadStart.reset();
    m_watching = false;
    m_watchConnection.reset();
    // A later life takes lldpd's ports as it finds them, without news.
    m_localPorts.reset();
    // Closed last, because the thread polls this descriptor and the watch connection was
    // constructed with it.
    close(m_wakeFd);
    m_wakeFd = -1;
}

void LinuxVelinNeighborDiscovery::WakeThread()
{
    const uint64_t one = 1;
    // An eventfd takes exactly an 8-byte count. Only an interrupted write is repeated; other
    // errors end the loop.
    while (write(m_wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void LinuxVelinNeighborDiscovery::DrainWake()
{
    uint64_t count = 0;
    // One successful read sets the count back to zero. The descriptor is non-blocking, so with
    // nothing pending the read fails with EAGAIN and the loop ends.
    while (read(m_wakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

void LinuxVelinNeighborDiscovery::NeighborDiscoveryThreadStart::OnThreadExecute()
{
    m_owner.RunWatch(*this);
}

void LinuxVelinNeighborDiscovery::RunWatch(const NeighborDiscoveryThreadStart& start)
{
    // Tries at once instead of after the first interval; if lldpd is not there yet, the loop
    // repeats the attempt.
    ConnectWatch();
    while (start.running) {
        // Fixed for the whole round, so that the code after poll judges fds[1] by the same state
        // poll was given.
        const bool watching = m_watchConnection != nullptr;
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {watching ? m_watchConnection->Descriptor() : -1, POLLIN, 0}};
        // A failed identity push is retried like a connection, and lldpd's
        // interface list is looked at as often.
        const int ready = poll(fds, watching ? 2 : 1, static_cast<int>(m_settings.reconnectIntervalMs));
        if (ready < 0 && errno != EINTR) {
            ND_LOG_ERROR("Waiting for LLDP notifications failed, errno=%d", errno);
            break;
        }
        // Stopping must win over lldpd's data: without this check a wake-up from Terminate could
        // still start a reconnect or a port comparison.
        if (!start.running) {
            break;
        }
        // Tests for any event rather than just POLLIN, because a closed peer may show up only as
        // POLLHUP or POLLERR.
        if (watching && fds[1].revents != 0 && !m_watchConnection->DeliverAvailable()) {
            ND_LOG_WARNING("%s", "Connection to LLDP daemon lost");
            // m_localPorts is kept on purpose of the later comparison: after reconnecting, ports
            // that came or went in the meantime are still reported.
            ReleaseConnections();
        } else if (!watching) {
            ConnectWatch();
        } else {
            // Retries only after a full quiet interval, so a burst of notifications does not cause
            // a burst of configuration requests.
            if (m_identityPending && ready == 0) {
                m_identityPending = !PushIdentity();
            }
            CompareLocalPorts();
        }
    }
    DrainWake();
}

bool LinuxVelinNeighborDiscovery::ConnectWatch()
{
    // Stays local until the subscription succeeds; on any earlier return it is destroyed and
    // m_watchConnection remains null, which makes RunWatch try again.
    auto connection = std::make_unique<LldpdConnection>(m_settings.socketPath, m_settings.requestTimeoutMs, m_wakeFd);
    if (!connection->Open()) {
        return false;
    }
    if (lldpctl_watch_callback2(connection->Handle(), &LinuxVelinNeighborDiscovery::OnLLDPChanged, this) != 0) {
        ND_LOG_WARNING("Could not watch the LLDP daemon: %s", lldpctl_strerror(lldpctl_last_error(connection->Handle())));
        return false;
    }
    m_watchConnection = std::move(connection);
    m_watching = true;
    // Notifications that came with the subscription's answer.
    m_watchConnection->DeliverAvailable();
    // A failed push does not fail the connection; it is only marked for a retry, and watching goes
    // on.
    m_identityPending = !PushIdentity();
    CompareLocalPorts();
    return true;
}

// Posts the difference between lldpd's current ports and the last set. From {eth0, eth1} to {eth1,
// eth2} it posts eth2 as added, then eth0 as removed.
void LinuxVelinNeighborDiscovery::CompareLocalPorts()
{
    std::set<std::string> names;
    {
        // The lock covers only the requests; posting happens after its release, so queries from
        // other threads are not held up by it.
        OcfMutexGuard guard(&m_mutex);
        const bool read = ReadLocalPortNamesLocked(names);
        CheckQueryConnectionLocked();
        if (!read) {
            // Keeps the old set when the list could not be read; comparing with an incomplete one
            // would report existing ports as removed.
            return;
        }
    }
    // With no earlier set this is the first look, which only records the ports and posts nothing.
    if (m_localPorts.has_value()) {
        for (const std::string& name : names) {
            if (m_localPorts->count(name) == 0) {
                PostLldpNotification(kLldpNotificationLocalPortAdded, name);
            }
        }
        for (const std::string& name : *m_localPorts) {
            if (names.count(name) == 0) {
                PostLldpNotification(kLldpNotificationLocalPortRemoved, name);
            }
        }
    }
    m_localPorts = std::move(names);
}

// The caller holds m_mutex and calls CheckQueryConnectionLocked afterwards. On false, names may be
// partly filled and must not be used.
bool LinuxVelinNeighborDiscovery::ReadLocalPortNamesLocked(std::set<std::string>& names) const
{
    lldpctl_conn_t* connection = QueryConnectionLocked();
    if (connection == nullptr) {
        return false;
    }
    Atom interfaces(lldpctl_get_interfaces(connection));
    if (!interfaces) {
        return false;
    }
    ForEachLocalPort(interfaces.get(), [&](lldpctl_atom_t* interface, lldpctl_atom_t*) {
        std::string name = Text(interface, lldpctl_k_interface_name);
        if (!name.empty()) {
            names.insert(std::move(name));
        }
        return true;
    });
    // A walk cut short by a broken request would report the rest as removed.
    return !m_queryConnection->RequestBrokeTheStream();
}

void LinuxVelinNeighborDiscovery::ReleaseConnections()
{
    m_watching = false;
    m_watchConnection.reset();
    // Only the query connection needs the lock, since other threads use it for their queries; the
    // watch connection is this thread's own.
    OcfMutexGuard guard(&m_mutex);
    m_queryConnection.reset();
}

// True means nothing is left to retry, which includes having no configuration object to read from.
// False makes RunWatch call again after a quiet interval.
bool LinuxVelinNeighborDiscovery::PushIdentity()
{
    OcfHostInterface* host = OcfHostInterface::GetInstance();
    const IOcfConfigure* configure = host != nullptr ? host->GetConfigurationObject() : nullptr;
    if (configure == nullptr) {
        return true;
    }
    OcfMutexGuard guard(&m_mutex);
    lldpctl_conn_t* connection = QueryConnectionLocked();
    if (connection == nullptr) {
        return false;
    }
    struct Setting
    {
        lldpctl_key_t key;
        std::string value;
        const char* failure;
    };
    std::vector<Setting> settings;
    std::string manufacturer;
    std::string name;
    std::string version;
    // The description is sent only if the model is known, with its parts joined by spaces: "A",
    // "B" and "1" give "A B 1". The device name is sent either way.
    if (configure->GetModelDescription(manufacturer, name, version)) {
        settings.push_back({lldpctl_k_config_description, manufacturer + " " + name + " " + version,
                            "Unable to set the model description"});
    }
    settings.push_back({lldpctl_k_config_hostname, configure->GetDeviceName(), "Unable to set the device name"});
    ConfigurationPush pushed = ConfigurationPush::Done;
    for (const Setting& setting : settings) {
        const ConfigurationPush result = SetConfigurationText(connection, setting.key, setting.value);
        if (result == ConfigurationPush::Failed) {
            ND_LOG_ERROR("%s", setting.failure);
        }
        // A later success does not hide an earlier failure: if the description fails and the name
        // is set, the result is Failed and both are sent again next time.
        if (result != ConfigurationPush::Done) {
            pushed = result;
        }
        // The next setting would most likely meet the same pause, so the rest waits for the retry.
        if (result == ConfigurationPush::Paused) {
            break;
        }
    }
    CheckQueryConnectionLocked();
    // Retries come once per interval, so the flag limits the log to one warning until a push
    // succeeds.
    if (pushed == ConfigurationPush::Paused && !m_pauseReported) {
        ND_LOG_WARNING("%s", "The LLDP daemon is paused: the device name and description wait until it resumes");
        m_pauseReported = true;
    }
    if (pushed == ConfigurationPush::Done) {
        m_pauseReported = false;
    }
    return pushed == ConfigurationPush::Done;
}
