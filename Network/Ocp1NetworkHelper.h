#ifndef OCA_OCP1NETWORKHELPER_H
#define OCA_OCP1NETWORKHELPER_H

#include <cstdint>
#include <string>
#include <vector>

#include "IOcp1Network.h"
#include "OcfHostInterfaceEventHelper.h"

// Hands platform event 1 (network changed) to the one registered handler,
// the OCP.1 network object. Main thread only.
class Ocp1NetworkHelper
{
public:
    class INetworkChangedEventHandler
    {
    public:
        virtual ~INetworkChangedEventHandler() = default;
        virtual void OnInterfaceStatusChanged(uint32_t interfaceIndex, IPParametersType ipType,
                                              const std::string& ipAddress, uint8_t prefixLength,
                                              const std::string& gateway, const std::string& dnsServer,
                                              const std::string& domainName, uint64_t linkSpeed, bool linkUp) = 0;
    };

    // False when a handler is already registered; the first one stays.
    static bool RegisterEventHandler(INetworkChangedEventHandler& handler);
    // Forgets the handler when it is the registered one.
    static void UnregisterEventHandler(const INetworkChangedEventHandler& handler);
    static INetworkChangedEventHandler* GetEventHandler() { return m_eventHandler; }

    // Claims the platform events of the OCP.1 side; false at the first one
    // that another handler has claimed.
    static bool Initialize();
    static void Shutdown();

private:
    class EventHandlerDelegate : public OcfHostInterfaceEventHelper::IEventHandler
    {
    public:
        ~EventHandlerDelegate() override;
        void HandleEvent(int32_t id, const uint8_t* payload) override;
    };

    static INetworkChangedEventHandler* m_eventHandler;
    static EventHandlerDelegate m_delegate;
};

// The platform event identifiers the OCP.1 side handles: 1.
void GetOcp1PlatformEventIDs(std::vector<int32_t>& ids);

// Decodes event 1 and calls the handler with its nine values. Nothing
// happens without a handler, for another id, or for a payload that cannot be
// read completely within the platform event's payload size.
void HandleOcp1Event(Ocp1NetworkHelper::INetworkChangedEventHandler* handler, int32_t id, const uint8_t* payload);

#endif
