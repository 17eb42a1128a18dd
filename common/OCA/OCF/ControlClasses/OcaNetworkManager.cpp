/*
 * Registers networks by object number in an ordered list, with a map beside it recording which
 * object owns each number; both change together under the manager's mutex. After a change, a copy
 * of the list goes out as a property-changed event once the mutex is released. Work on the
 * networks themselves resolves each number through the root block, so a listed number without a
 * network there is passed over. Switching control security and distributing the reset key run
 * network by network under the mutex and turn back at the first refusal. Execute exposes just the
 * two list getters at this class's level.
 */
#include "OcaNetworkManager.h"

#include <vector>

#include "IOcfLog.h"
#include "OcaBlock.h"
#include "OcaNetwork.h"
#include "OcaPropertyChangedEventData.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaNetworkManager";
constexpr uint16_t kNetworkManagerClassFields[] = {1, 3, 6};
constexpr uint16_t kLevel = 3;

constexpr uint16_t kMethodGetNetworks = 1;
constexpr uint16_t kMethodGetStreamNetworks = 2;

constexpr uint16_t kPropertyNetworks = 1;

OcaNetwork* LookUp(uint32_t objectNumber)
{
    OcaBlock* root = OcaBlock::GetRootBlock();
    if (root == nullptr) {
        return nullptr;
    }
    // The cast gives null both when the block has no such object and when the object under that
    // number is not a network, so callers need one null check.
    return dynamic_cast<OcaNetwork*>(root->GetObject(objectNumber));
}

}  // namespace

// The count must match the number of entries in kNetworkManagerClassFields.
const OcaClassID OcaNetworkManager::CLASS_ID(3, kNetworkManagerClassFields);
OcaNetworkManager* OcaNetworkManager::s_instance = nullptr;

OcaNetworkManager::OcaNetworkManager()
    : OcaManager(OBJECT_NUMBER, OcaString("NetworkManager"), OcaString("NetworkManager"))
{
}

OcaNetworkManager* OcaNetworkManager::GetInstance()
{
    // Created on first use; after FreeInstance the next call builds a new manager with an empty
    // registry.
    if (s_instance == nullptr) {
        s_instance = new OcaNetworkManager();
    }
    return s_instance;
}

void OcaNetworkManager::FreeInstance()
{
    // Deleting null does nothing, so this may run before any GetInstance. Pointers obtained
    // earlier are invalid afterwards.
    delete s_instance;
    s_instance = nullptr;
}

const OcaClassID& OcaNetworkManager::GetClassID() const
{
    return CLASS_ID;
}

bool OcaNetworkManager::AddNetwork(const OcaNetwork& network)
{
    const uint32_t objectNumber = network.GetObjectNumber();
    TakeMutex();
    for (uint32_t listed : m_networks) {
        // A taken number is refused before the list or the map is touched, so the earlier holder
        // stays registered and no event is raised.
        if (listed == objectNumber) {
            ReleaseMutex();
            return false;
        }
    }
    m_networks.Add(objectNumber);
    m_registered[objectNumber] = &network;
    // Copied while the mutex is held, so the event carries the list exactly as this call left it,
    // even if another thread changes m_networks before the event is raised.
    const OcaList<uint32_t> networks = m_networks;
    ReleaseMutex();
    RaiseNetworks(networks, OCAPROPERTYCHANGETYPE_ITEM_ADDED);
    return true;
}

void OcaNetworkManager::RemoveNetwork(const OcaNetwork& network)
{
    const uint32_t objectNumber = network.GetObjectNumber();
    TakeMutex();
    // Only the registered network itself leaves: one refused for a taken
    // number must not take the holder of that number with it.
    const auto registered = m_registered.find(objectNumber);
    if (registered == m_registered.end() || registered->second != &network) {
        ReleaseMutex();
        return;
    }
    m_registered.erase(registered);
    // The list is rebuilt without the number, which keeps the registration order of the rest:
    // removing 11 from 10, 11, 12 leaves 10, 12.
    OcaList<uint32_t> remaining;
    bool found = false;
    for (uint32_t listed : m_networks) {
        if (!found && listed == objectNumber) {
            found = true;
            continue;
        }
        remaining.Add(listed);
    }
    if (!found) {
        ReleaseMutex();
        return;
    }
    m_networks = remaining;
    ReleaseMutex();
    RaiseNetworks(remaining, OCAPROPERTYCHANGETYPE_ITEM_DELETED);
}

void OcaNetworkManager::RaiseNetworks(const OcaList<uint32_t>& networks, OcaPropertyChangeType changeType)
{
    PropertyChanged(
        OcaPropertyChangedEventData<OcaList<uint32_t>>(OBJECT_NUMBER, OcaPropertyID(kLevel, kPropertyNetworks),
                                                       networks, changeType));
}

OcaStatus OcaNetworkManager::GetNetworks(OcaList<uint32_t>& networks) const
{
    TakeMutex();
    networks = m_networks;
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaNetworkManager::GetStreamNetworks(OcaList<uint32_t>& networks) const
{
    TakeMutex();
    networks = m_streamNetworks;
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaNetwork* OcaNetworkManager::GetNetwork(uint32_t objectNumber) const
{
    TakeMutex();
    bool listed = false;
    for (uint32_t number : m_networks) {
        listed = listed || number == objectNumber;
    }
    ReleaseMutex();
    // Being in the root block is not enough: a network that has not registered, or has been
    // removed, gives null here.
    return listed ? LookUp(objectNumber) : nullptr;
}

bool OcaNetworkManager::EnableControlSecurity()
{
    return SwitchControlSecurity(true);
}

bool OcaNetworkManager::DisableControlSecurity()
{
    return SwitchControlSecurity(false);
}

// Shared by both directions, with enable choosing the call and its opposite used for undoing. With
// networks A, B and C, if C refuses to enable, A and B are disabled again and the result is false.
// The mutex is held throughout, so the list cannot change between switching and undoing. An empty
// list counts as success.
bool OcaNetworkManager::SwitchControlSecurity(bool enable)
{
    TakeMutex();
    std::vector<OcaNetwork*> switched;
    for (uint32_t objectNumber : m_networks) {
        OcaNetwork* network = LookUp(objectNumber);
        if (network == nullptr) {
            continue;
        }
        const bool done = enable ? network->EnableControlSecurity() : network->DisableControlSecurity();
        if (!done) {
            // The refusing network is left as it is: it did not switch.
            for (OcaNetwork* before : switched) {
                // A failed undo is only logged, and the loop goes on so that the remaining
                // networks still get switched back.
                const bool undone = enable ? before->DisableControlSecurity() : before->EnableControlSecurity();
                if (!undone) {
                    OcfHostInterface::GetLogger()->LogMessage(
                        IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                        "Unable to switch control security of network %u back",
                        static_cast<unsigned>(before->GetObjectNumber()));
                }
            }
            ReleaseMutex();
            return false;
        }
        switched.push_back(network);
    }
    ReleaseMutex();
    return true;
}

OcaStatus OcaNetworkManager::SetResetKey(const OcaBlobFixedLen<16>& key, const OcaNetworkAddress& address)
{
    TakeMutex();
    std::vector<OcaNetwork*> done;
    for (uint32_t objectNumber : m_networks) {
        OcaNetwork* network = LookUp(objectNumber);
        if (network == nullptr) {
            continue;
        }
        const OcaStatus status = network->SetResetKey(key, address);
        // The first refusal ends the distribution. If the third of four networks refuses, the
        // first two get the stored key and address again, the fourth is not called, and the
        // third's status is returned.
        if (status != OCASTATUS_OK) {
            OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag,
                                                      __LINE__, "Unable to set reset key on network %u (rc = %d)",
                                                      static_cast<unsigned>(objectNumber), static_cast<int>(status));
            // One key for the whole device: the networks already given the new
            // one go back to the key they all had, so a reset datagram works
            // with the same key everywhere. A network never given a key cannot
            // be disarmed again and keeps the new one.
            if (m_hasResetKey) {
                for (OcaNetwork* before : done) {
                    before->SetResetKey(m_resetKey, m_resetAddress);
                }
            }
            ReleaseMutex();
            return status;
        }
        done.push_back(network);
    }
    // Stored only after every network found has accepted, because these members are what a later
    // failed distribution restores. Setting them earlier would make the rollback hand out the
    // refused key.
    m_hasResetKey = true;
    m_resetKey = key;
    m_resetAddress = address;
    ReleaseMutex();
    return OCASTATUS_OK;
}

OcaStatus OcaNetworkManager::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                     const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                     OcaMessageResponse* response)
{
    // The lock check comes before the level dispatch, so it also covers the methods inherited from
    // OcaManager.
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    // Methods of other levels belong to the base classes. From here on only the index decides, and
    // an unknown one answers OCASTATUS_BAD_METHOD.
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaManager::Execute(reader, writer, session, methodID, parameters, response);
    }
    switch (methodID.GetIndex()) {
    case kMethodGetNetworks:
    case kMethodGetStreamNetworks: {
        // Neither method takes arguments, so no output variables are passed along with the
        // parameters and the reader.
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaList<uint32_t> networks;
        if (methodID.GetIndex() == kMethodGetNetworks) {
            GetNetworks(networks);
        } else {
            GetStreamNetworks(networks);
        }
        return WriteResults(response, writer, networks);
    }
    default:
        return OCASTATUS_BAD_METHOD;
    }
}
