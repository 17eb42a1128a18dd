/*
 * Ties a manager's life to the device manager's registry: Initialize enters it there and Shutdown
 * takes it out, so a manager that is merely constructed is not yet registered.
 */
#include "OcaManager.h"

#include "IOcfLog.h"
#include "OcaDeviceManager.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "OcaManager";
constexpr uint16_t kManagerClassFields[] = {1, 3};

}  // namespace

const OcaClassID OcaManager::CLASS_ID(2, kManagerClassFields);

OcaManager::OcaManager(uint32_t objectNumber, const OcaString& role, const OcaString& name)
    : OcaRoot(objectNumber, true, role), m_name(name)
{
}

const OcaClassID& OcaManager::GetClassID() const
{
    return CLASS_ID;
}

bool OcaManager::Initialize()
{
    // A refusal is logged with the object number and passed on, so a derived Initialize can stop
    // before marking itself ready.
    if (!OcaDeviceManager::GetInstance()->AddManager(*this)) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                                  "Failed to add the manager (ono %u) to the managers list.",
                                                  static_cast<unsigned>(GetObjectNumber()));
        return false;
    }
    return true;
}

bool OcaManager::Shutdown()
{
    OcaDeviceManager::GetInstance()->RemoveManager(*this);
    return true;
}
