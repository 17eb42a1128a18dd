#ifndef OCA_OCANETWORKMANAGER_H
#define OCA_OCANETWORKMANAGER_H

#include <cstdint>
#include <map>

#include "OcaBlobFixedLen.h"
#include "OcaDescriptors.h"
#include "OcaList.h"
#include "OcaManager.h"

class OcaNetwork;

// Object number 6: the registry of the device's networks, in the order they
// registered. The command handler walks them; the security manager and the
// device manager switch control security and hand out the device-reset key
// through it, and a network that refuses leaves every network as it was.
// The network objects are looked up in the root block whenever needed, never
// kept here.
class OcaNetworkManager : public OcaManager
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint32_t OBJECT_NUMBER = 6;

    static OcaNetworkManager* GetInstance();
    static void FreeInstance();

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;

    // False when its object number is already listed.
    bool AddNetwork(const OcaNetwork& network);
    void RemoveNetwork(const OcaNetwork& network);
    OcaStatus GetNetworks(OcaList<uint32_t>& networks) const;
    OcaStatus GetStreamNetworks(OcaList<uint32_t>& networks) const;
    // The listed network the root block holds under that number, or null.
    OcaNetwork* GetNetwork(uint32_t objectNumber) const;

    // Switch every listed network; when one refuses, the ones switched before
    // it are switched back and the answer is false.
    bool EnableControlSecurity();
    bool DisableControlSecurity();
    // Hands key and address to every listed network. When one refuses, the
    // ones before it get the key they had before again (when there was one),
    // and that network's status is the answer.
    OcaStatus SetResetKey(const OcaBlobFixedLen<16>& key, const OcaNetworkAddress& address);

private:
    OcaNetworkManager();
    ~OcaNetworkManager() override = default;

    bool SwitchControlSecurity(bool enable);
    void RaiseNetworks(const OcaList<uint32_t>& networks, OcaPropertyChangeType changeType);

    OcaList<uint32_t> m_networks;
    // Which object holds each listed number, so that only it unregisters.
    std::map<uint32_t, const OcaNetwork*> m_registered;
    OcaList<uint32_t> m_streamNetworks;
    // The key every network holds after the last successful distribution.
    bool m_hasResetKey = false;
    OcaBlobFixedLen<16> m_resetKey;
    OcaNetworkAddress m_resetAddress;

    static OcaNetworkManager* s_instance;
};

#endif
