#ifndef OCA_LINUXVELINNEIGHBORDISCOVERY_H
#define OCA_LINUXVELINNEIGHBORDISCOVERY_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "IVelinNeighborDiscovery.h"
#include "LinuxOcfMutex.h"
#include "LinuxOcfThread.h"
#include "LldpdConnection.h"

struct LinuxVelinNeighborDiscoverySettings
{
    // lldpd's control socket.
    std::string socketPath = "/usr/local/var/run/lldpd.socket";
    // Longest wait for one answer of lldpd; a query never holds the main loop longer.
    int32_t requestTimeoutMs = 1000;
    // Pause between attempts to reach an lldpd that is not there, and between
    // looks at lldpd's interface list while nothing else happens.
    int32_t reconnectIntervalMs = 1000;
};

// The LLDP view of the device from the host's lldpd. Two connections: one
// subscribed to lldpd's change notifications, owned by the watch thread, and
// one for queries and configuration, used by any thread under the object
// mutex (a subscribed connection takes no requests). When lldpd goes away
// both are released; the watch thread connects again, subscribes again and
// pushes the device's identity into the new lldpd.
// An lldpd that does not notify local ports coming and going (Debian's) is
// covered by the watch thread itself: it compares lldpd's interface list
// with the one it saw last on every notification, on every connect and once
// per reconnect interval, and reports the difference as those notifications.
// A neighbour on a port it has not seen yet makes it look before the
// neighbour's news is posted: a port's arrival comes before its neighbours.
class LinuxVelinNeighborDiscovery : public IVelinNeighborDiscovery
{
public:
    static void SetDefaultSettings(const LinuxVelinNeighborDiscoverySettings& settings);
    static LinuxVelinNeighborDiscoverySettings GetDefaultSettings();

    LinuxVelinNeighborDiscovery();
    explicit LinuxVelinNeighborDiscovery(const LinuxVelinNeighborDiscoverySettings& settings);
    ~LinuxVelinNeighborDiscovery() override;

    bool Initialize() override;
    void Terminate() override;
    bool GetEnabledProtocol(NeighborDiscoveryProtocolType& protocol) const override;
    bool GetChassisID(NeighborDiscoveryChassisIdSubType& subType, std::string& id) const override;
    bool GetSystemName(std::string& name) const override;
    bool GetSystemDescription(std::string& description) const override;
    bool GetLocalPorts(std::vector<LocalPort>& ports) const override;
    bool GetRemotePortsForLocal(const std::string& localPortId, std::vector<RemotePort>& ports) const override;
    bool GetStatistics(uint32_t& transmitted, uint32_t& received, uint32_t& discarded, uint32_t& unrecognized,
                       uint32_t& agedOut, uint32_t& inserted, uint32_t& deleted) const override;
    bool GetIsOverflow(bool& overflow) const override;

    // True while the watch connection is subscribed to lldpd's notifications. Any thread.
    bool IsWatching() const { return m_watching; }

    // The change callback of the watch connection.
    static void OnLLDPChanged(lldpctl_change_t change, lldpctl_atom_t* interface, lldpctl_atom_t* neighbor,
                              void* userData);

private:
    class NeighborDiscoveryThreadStart : public IOcfThread::IOcfThreadStart
    {
    public:
        explicit NeighborDiscoveryThreadStart(LinuxVelinNeighborDiscovery& owner) : m_owner(owner) {}
        void OnThreadExecute() override;
        std::atomic<bool> running{true};

    private:
        LinuxVelinNeighborDiscovery& m_owner;
    };

    enum class ChassisField { Id, Name, Description };

    bool StartServiceThread();
    void StopServiceThread();
    void RunWatch(const NeighborDiscoveryThreadStart& start);
    // Connects the watch connection and subscribes it; then pushes the identity.
    bool ConnectWatch();
    void ReleaseConnections();
    // True when the device's name and description reached lldpd (or there is
    // no configuration to push); false when it failed or lldpd is paused.
    bool PushIdentity();
    // Posts local ports added and removed since the last look; the first
    // look only records the list. A list that cannot be read changes nothing.
    void CompareLocalPorts();
    // Before a neighbour's news on the named port: looks at lldpd's
    // interface list first when the port is not yet known, so that its
    // arrival is posted ahead of its neighbours. Watch thread only.
    void AnnouncePortOf(const std::string& name);
    // Under the object mutex: the names of lldpd's interfaces that have a
    // local port; false when lldpd did not answer.
    bool ReadLocalPortNamesLocked(std::set<std::string>& names) const;
    void WakeThread();
    void DrainWake();

    // Under the object mutex: the query connection, opened when needed;
    // null when lldpd cannot be reached or the object is not initialised.
    lldpctl_conn_t* QueryConnectionLocked() const;
    // Under the object mutex: drops the query connection when a request broke it.
    void CheckQueryConnectionLocked() const;
    bool GetChassisField(ChassisField field, int32_t* subType, std::string& text) const;

    const LinuxVelinNeighborDiscoverySettings m_settings;
    LinuxOcfThread m_thread;
    mutable LinuxOcfMutex m_mutex;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_watching{false};
    // The watch thread's own: a push that failed is tried again.
    bool m_identityPending = false;
    // The watch thread's own: a paused lldpd was reported for the pending push.
    bool m_pauseReported = false;
    // The watch thread's own: lldpd's local ports at the last look; kept
    // over a reconnect, so that ports that came or went meanwhile are told.
    std::optional<std::set<std::string>> m_localPorts;
    std::unique_ptr<NeighborDiscoveryThreadStart> m_threadStart;
    int m_wakeFd = -1;
    // Owned by the watch thread while it runs.
    std::unique_ptr<LldpdConnection> m_watchConnection;
    // Guarded by the object mutex.
    mutable std::unique_ptr<LldpdConnection> m_queryConnection;
};

#endif
