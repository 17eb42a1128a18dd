#include "OcaDeviceManager.h"

namespace {

constexpr uint16_t kDeviceManagerClassFields[] = {1, 3, 1};

}  // namespace

const OcaClassID OcaDeviceManager::CLASS_ID(3, kDeviceManagerClassFields);
OcaDeviceManager* OcaDeviceManager::s_instance = nullptr;

OcaDeviceManager::OcaDeviceManager() : OcaRoot(OBJECT_NUMBER, true, OcaString("DeviceManager")) {}

OcaDeviceManager* OcaDeviceManager::GetInstance()
{
    if (s_instance == nullptr) {
        s_instance = new OcaDeviceManager();
    }
    return s_instance;
}

void OcaDeviceManager::FreeInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

const OcaClassID& OcaDeviceManager::GetClassID() const
{
    return CLASS_ID;
}

OcaDeviceManager::OperationalState OcaDeviceManager::GetOperationalState() const
{
    TakeMutex();
    const OperationalState state = m_operationalState;
    ReleaseMutex();
    return state;
}

void OcaDeviceManager::SetOperationalState(OperationalState state)
{
    TakeMutex();
    m_operationalState = state;
    ReleaseMutex();
}
