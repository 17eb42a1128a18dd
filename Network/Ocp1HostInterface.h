#ifndef OCA_OCP1HOSTINTERFACE_H
#define OCA_OCP1HOSTINTERFACE_H

#include <cstdint>
#include <vector>

#include "Ocp1HostInterfaceFactory.h"
#include "Ocp1SocketTypes.h"

class IOcfMutex;
class IOcp1Network;
class IOcp1Service;
class IOcp1ServiceBrowser;
class IOcp1Socket;

// The process-wide singleton through which the OCP.1 side obtains sockets,
// DNS-SD registration services and the host's network object, all made by
// the factory given to Initialize and recycled through pools.
//
// GetInstance, Initialize, Terminate and FreeInstance run on the main thread
// while no worker threads exist, after OcfHostInterface::Initialize and
// before OcfHostInterface::Terminate (the pools' mutexes come from there).
// The retrieve and release operations may be called from any thread.
class Ocp1HostInterface
{
public:
    static Ocp1HostInterface* GetInstance();
    // Deletes the instance; run Terminate first.
    static void FreeInstance();

    // The factory is borrowed and must outlive Terminate. A count of 0 makes
    // that pool create objects on demand. False when the factory makes no
    // network object, the network object does not initialise, or another
    // handler has claimed the network-changed event; Terminate must run
    // afterwards in every case.
    virtual bool Initialize(const Ocp1HostInterfaceFactory& factory, uint16_t sockets, uint16_t services,
                            uint16_t serviceBrowsers);
    virtual void Terminate();
    virtual ~Ocp1HostInterface();

    // Null when no socket can be had. The socket is set to the two types
    // unless it is still open from its last use; the caller closes it before
    // releasing it.
    IOcp1Socket* RetrieveSocket(SocketNetworkProtocolType network, SocketTransportProtocolType transport);
    void ReleaseSocket(IOcp1Socket* socket);
    // With keepInList the service also goes on the run list (see Run).
    IOcp1Service* RetrieveRegistrationService(bool keepInList);
    // Takes the service off the run list, disposes it and returns it to its pool.
    void ReleaseRegistrationService(IOcp1Service* service);

    IOcp1Network* GetNetworkObject() const { return m_networkObject; }
    const Ocp1HostInterfaceFactory* GetFactory() const { return m_factory; }

    void TakeOwnMutex() const;
    void ReleaseOwnMutex() const;

    // Once per main-loop pass: Run of every service on the run list.
    void Run();

    static uint16_t ConvertFromHostByteOrderToNetworkOrder(uint16_t value);
    static uint32_t ConvertFromHostByteOrderToNetworkOrder(uint32_t value);
    static uint64_t ConvertFromHostByteOrderToNetworkOrder(uint64_t value);
    static uint16_t ConvertFromNetworkOrderToHostByteOrder(uint16_t value);
    static uint32_t ConvertFromNetworkOrderToHostByteOrder(uint32_t value);
    static uint64_t ConvertFromNetworkOrderToHostByteOrder(uint64_t value);

    class SocketPool;
    class ServicePool;
    class ServiceBrowserPool;

protected:
    Ocp1HostInterface() = default;

private:
    Ocp1HostInterface(const Ocp1HostInterface&) = delete;
    Ocp1HostInterface& operator=(const Ocp1HostInterface&) = delete;

    const Ocp1HostInterfaceFactory* m_factory = nullptr;
    SocketPool* m_socketPool = nullptr;
    ServicePool* m_servicePool = nullptr;
    ServiceBrowserPool* m_serviceBrowserPool = nullptr;
    IOcp1Network* m_networkObject = nullptr;
    // Not owning: the services belong to the pool and to their users.
    std::vector<IOcp1Service*> m_runList;
    // Guards the run list.
    IOcfMutex* m_ownMutex = nullptr;

    static Ocp1HostInterface* m_pOcp1Singleton;
};

// Starts the socket and TLS library for the life of the program and stops it
// at its end; the one instance is a static of the OCP.1 host interface.
class Ocp1SocketUse
{
public:
    Ocp1SocketUse();
    virtual ~Ocp1SocketUse();
    Ocp1SocketUse(const Ocp1SocketUse&) = delete;
    Ocp1SocketUse& operator=(const Ocp1SocketUse&) = delete;
};

#endif
