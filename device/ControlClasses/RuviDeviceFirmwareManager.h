#ifndef DEVICE_RUVIDEVICEFIRMWAREMANAGER_H
#define DEVICE_RUVIDEVICEFIRMWAREMANAGER_H

#include <string>
#include <vector>

#include "DeviceVersion.h"
#include "LinuxVelinFirmwareManager.h"
#include "UpdaterStartToken.h"

class OcaNetwork;

// This device's firmware manager (object number 3): the component list
// (HostProcessor, the routing daemon's tools and API packages, the operating
// system), the update process, package updates of components 8, 9 and 13,
// and the hand-over of the whole device to the updater (component 7).
class RuviDeviceFirmwareManager : public LinuxVelinFirmwareManager
{
public:
    static constexpr const char* RUVI_DAEMONTOOLS_RPM_NAME = "daemontools";
    static constexpr const char* RUVI_API_RPM_NAME = "ruvi";
    // The package of this daemon: only the updater installs it.
    static constexpr const char* kDevicePackageName = "RuviDevice";
    static constexpr uint32_t kHostProcessorMajor = kDeviceVersionMajor;
    static constexpr uint32_t kHostProcessorMinor = kDeviceVersionMinor;
    static constexpr uint32_t kHostProcessorBuild = kDeviceVersionBuild;
    // Argument 0 of the updater (shared with the updater's own copy).
    static constexpr const char* kUpdaterStartToken = ::kUpdaterStartToken;
    // A failed hand-over ends the daemon with this status so that the
    // service supervisor starts it again with its network.
    static constexpr int kHandOverFailedExitStatus = 1;

    static RuviDeviceFirmwareManager* GetInstance();
    static void FreeInstance();

    OcaStatus StartUpdateProcess() override;
    OcaStatus BeginActiveImageUpdate(OcaComponent component) override;
    OcaStatus BeginPassiveComponentUpdate(OcaComponent component, const OcaNetworkAddress& serverAddress,
                                          const OcaString& updateFileName) override;
    OcaStatus EndUpdateProcess() override;
    OcaStatus GetApplicationComponentVersions(OcaList<OcaVersion>& versions) const override;
    bool AllowDeviceResetByUpload() const override { return true; }
    bool IsInUpdatingState() const override { return m_updating; }

    // Accepted once; later calls change nothing and answer false.
    bool SetNetwork(OcaNetwork& network);
    // Appends the package's version for the component; false after a log
    // line when it is not installed or its version is not three numbers.
    static bool AddVersionFromInstalledRPM(const std::string& packageName, OcaComponent component,
                                           OcaList<OcaVersion>& versions);
    // Start token, process id, "1"/"0" for secure control, store file path.
    static std::vector<std::string> BuildUpdaterArguments();

protected:
    bool IsPackageOfComponent(const std::string& packageName, OcaComponent component) const override;
    void OnPackageInstalled() override;

private:
    RuviDeviceFirmwareManager() = default;
    ~RuviDeviceFirmwareManager() override = default;

    // Entered with the mutex held; never returns: the process becomes the
    // updater, or ends so that its supervisor restarts it.
    [[noreturn]] void HandOver();
    [[noreturn]] static void AbandonHandOver();

    mutable OcaList<OcaVersion> m_componentVersions;
    OcaNetwork* m_network = nullptr;
    bool m_updating = false;

    static RuviDeviceFirmwareManager* s_instance;
};

#endif
