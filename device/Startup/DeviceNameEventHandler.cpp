/*
 * Carries a changed device name over to the RUVI agent as its host name. The handler reads the
 * agent's whole general configuration and writes it back with only that value replaced. A failure
 * of either call is logged as a warning and not retried.
 */
#include "DeviceNameEventHandler.h"

#include "IOcfLog.h"
#include "OcfHostInterface.h"
#include "VelinRuviAgent.h"

namespace {

constexpr const char* kSourceTag = "DeviceNameEventHandler";

}  // namespace

DeviceNameEventHandler::DeviceNameEventHandler(uint32_t objectNumber)
    : OcaDeviceManagerProxy::EventHandler(objectNumber, false, OcaString("Internal Device Name Event Handler"))
{
}

void DeviceNameEventHandler::OnDeviceNameChanged(uint16_t, const OcaBlob&, uint32_t, const OcaString& name,
                                                 OcaPropertyChangeType)
{
    VelinRuviAgent* agent = VelinRuviAgent::GetInstance();
    VelinRuviDeviceType type{};
    OcaString hostName;
    OcaString ipAddress;
    OcaString subnetMask;
    OcaString gateway;
    OcaString primaryDns;
    OcaString secondaryDns;
    OcaString domainName;
    // ConfigureGeneral takes all the settings at once, so the current ones are fetched first; the
    // old hostName is read but not used again.
    OcaStatus status = agent->GetGeneralConfiguration(type, hostName, ipAddress, subnetMask, gateway, primaryDns,
                                                      secondaryDns, domainName);
    if (status != OCASTATUS_OK) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__,
                                                  "Unable to retrieve current configuration from RUVI agent (rc = %s)",
                                                  ValueToString(status).GetValue());
        // Without this return, the empty defaults declared above could overwrite the device's
        // network settings.
        return;
    }
    // Passes name where hostName was read; the other values go back as they came.
    status = agent->ConfigureGeneral(type, name, ipAddress, subnetMask, gateway, primaryDns, secondaryDns, domainName);
    if (status != OCASTATUS_OK) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__,
                                                  "Unable to write updated configuration to RUVI agent (rc = %s)",
                                                  ValueToString(status).GetValue());
    }
}
