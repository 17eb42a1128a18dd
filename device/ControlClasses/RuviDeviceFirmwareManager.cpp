#include "RuviDeviceFirmwareManager.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "HostCommand.h"
#include "IOcfLog.h"
#include "LinuxOcfConfiguration.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaNetwork.h"
#include "OcaSecurityManager.h"
#include "OcaObjectLock.h"
#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "Ocp1HostInterfaceOSLinux.h"
#include "RpmOutput.h"
#include "UpdaterEnvironment.h"
#include "Watchdog.h"

namespace {

constexpr const char* kSourceTag = "RuviDeviceFirmwareManager";

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

// Runs the supervisor's control tool on this daemon's service directory;
// what it writes is logged under the caller's site.
HostCommandResult RunSvc(const char* option, OcfLogSite where = {})
{
    const FirmwareSettings settings = LinuxVelinFirmwareManager::GetSettings();
    std::vector<std::string> command = settings.svcCommand;
    command.push_back(option);
    command.push_back(settings.serviceDirectory);
    return RunHostCommand(command, LinuxVelinFirmwareManager::kMaxOutputLineLength, settings.svcTimeoutMs, -1,
                          where);
}

// svc only writes the order into supervise's control pipe and returns. If
// this process ended before supervise read "o", supervise would see the end
// first and start a second daemon beside the updater. supervise's status file
// (daemontools: 18 bytes, the last one 'u', 'd' or 0 for "no wish") tells
// when the order was taken. Without such a file there is nothing to wait for.
enum class StopTaken { kTaken, kNotTaken, kNoStatus };

StopTaken WaitUntilSupervisionStopTaken(const std::string& serviceDirectory, uint32_t timeoutMs)
{
    constexpr size_t kStatusSize = 18;
    // The daemon is no longer served but its watchdog is still armed, and fed.
    constexpr uint32_t kLongestWaitMs = 5000;
    const std::string path = serviceDirectory + "/supervise/status";
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeoutMs, kLongestWaitMs));
    for (;;) {
        std::ifstream file(path, std::ios::binary);
        const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.is_open() || status.size() != kStatusSize) {
            return StopTaken::kNoStatus;
        }
        if (status[kStatusSize - 1] == '\0') {
            return StopTaken::kTaken;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return StopTaken::kNotTaken;
        }
        FeedWatchdog();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

RuviDeviceFirmwareManager* RuviDeviceFirmwareManager::s_instance = nullptr;

RuviDeviceFirmwareManager* RuviDeviceFirmwareManager::GetInstance()
{
    if (s_instance == nullptr) {
        s_instance = new RuviDeviceFirmwareManager();
    }
    return s_instance;
}

void RuviDeviceFirmwareManager::FreeInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

bool RuviDeviceFirmwareManager::SetNetwork(OcaNetwork& network)
{
    OcaObjectLock lock(*this);
    if (m_network != nullptr) {
        return false;
    }
    m_network = &network;
    return true;
}

OcaStatus RuviDeviceFirmwareManager::StartUpdateProcess()
{
    OcaObjectLock lock(*this);
    if (m_updating) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "StartUpdateProcess called before update process ended");
    }
    if (IsRpmUpdateActiveUnguarded()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "An RPM update currently active");
        return OCASTATUS_INVALID_REQUEST;
    }
    OcaDeviceManager* device = OcaDeviceManager::GetInstance();
    if (device->GetErrorState()) {
        Log()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                          "Clearing error state");
        device->SetErrorState(false);
    }
    if (m_network == nullptr) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__, "No network available");
        return OCASTATUS_DEVICE_ERROR;
    }
    device->SetOperationalState(OcaDeviceManager::kUpdating);
    m_updating = true;
    return OCASTATUS_OK;
}

OcaStatus RuviDeviceFirmwareManager::EndUpdateProcess()
{
    OcaObjectLock lock(*this);
    // An upload the controller did not finish is cancelled with the process:
    // left marked active, it would refuse every later update.
    AbandonUpload();
    if (m_updating) {
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
        m_updating = false;
    }
    // Controllers of the family expect this answer even when the process ended.
    return OCASTATUS_INVALID_REQUEST;
}

OcaStatus RuviDeviceFirmwareManager::BeginPassiveComponentUpdate(OcaComponent, const OcaNetworkAddress&,
                                                                 const OcaString&)
{
    return OCASTATUS_NOT_IMPLEMENTED;
}

OcaStatus RuviDeviceFirmwareManager::BeginActiveImageUpdate(OcaComponent component)
{
    TakeMutex();
    if (!m_updating) {
        ReleaseMutex();
        return OCASTATUS_INVALID_REQUEST;
    }
    if (component == VelinComponent::kRuviDaemonTools || component == VelinComponent::kRuviApi) {
        const OcaStatus status = BeginRpmUpdate(component);
        ReleaseMutex();
        return status;
    }
    if (component == VelinComponent::kHostProcessor) {
        HandOver();
    }
    ReleaseMutex();
    return LinuxVelinFirmwareManager::BeginActiveImageUpdate(component);
}

std::vector<std::string> RuviDeviceFirmwareManager::BuildUpdaterArguments()
{
    std::string storePath;
    const auto* store = dynamic_cast<const LinuxOcfConfiguration*>(OcfHostInterface::GetInstance()->GetConfigurationObject());
    if (store != nullptr) {
        storePath = store->GetFilePath();
    }
    const bool secure = OcaSecurityManager::GetInstance()->IsSecureControlData();
    return {kUpdaterStartToken, std::to_string(static_cast<long long>(getpid())), secure ? "1" : "0", storePath};
}

void RuviDeviceFirmwareManager::HandOver()
{
    OcaDeviceManager::GetInstance()->SetErrorState(false);
    if (m_network->Shutdown() != OCASTATUS_OK) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Failed to shutdown OCP.1 Network");
    }
    ReleaseMutex();
    OcaCommandHandler::GetInstance()->Shutdown();

    const HostCommandResult stopped = RunSvc("-o");
    if (!stopped.Succeeded()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Service monitoring could not be stopped (result = %d)", stopped.waitStatus);
        AbandonHandOver();
    }
    const FirmwareSettings settings = GetSettings();
    if (WaitUntilSupervisionStopTaken(settings.serviceDirectory, settings.svcTimeoutMs) == StopTaken::kNotTaken) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "The service supervisor did not take the stop of service monitoring");
        AbandonHandOver();
    }
    const std::vector<std::string> arguments = BuildUpdaterArguments();
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const std::string updater = settings.updaterPath;
    // The updater works on the same host paths as this daemon: without them
    // it would fall back on the appliance's and, on a host whose settings
    // moved them, arm the wrong watchdog or install with the wrong rpm.
    std::vector<std::string> environment;
    if (!BuildUpdaterEnvironment(settings, environ, environment)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "The host settings cannot be handed to the updater");
        AbandonHandOver();
    }
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    HostInterfaceSocketLibraryCleanup();
    DisableWatchdog();
    fflush(nullptr);
    const int result = execve(updater.c_str(), argv.data(), envp.data());
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                      "Updater could not be started (result = %d)", result);
    EnableWatchdog();
    AbandonHandOver();
}

void RuviDeviceFirmwareManager::AbandonHandOver()
{
    // The network and the command handler are down and the TLS library may
    // be stopped: this process cannot serve again. With supervision back on,
    // ending it makes the supervisor start a fresh daemon; should that fail
    // as well, the watchdog (still armed) restarts the machine.
    const HostCommandResult restored = RunSvc("-u");
    if (!restored.Succeeded()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Service monitoring could not be restored (result = %d)", restored.waitStatus);
    }
    Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                      "Hand-over to the updater failed; exiting so that the service supervisor restarts the daemon");
    fflush(nullptr);
    _exit(kHandOverFailedExitStatus);
}

bool RuviDeviceFirmwareManager::AddVersionFromInstalledRPM(const std::string& packageName, OcaComponent component,
                                                           OcaList<OcaVersion>& versions)
{
    std::string text;
    if (!GetVersionFromInstalledRpm(packageName, text)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Unable to get version of installed RPM %s", OcfLogText(packageName).c_str());
        return false;
    }
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    int fields = 0;
    if (!RpmOutput::ParseComponentVersion(text, major, minor, build, fields)) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Parsing the RPM output for %s (version string %s) failed (result = %d)",
                          OcfLogText(packageName).c_str(), OcfLogText(text).c_str(), fields);
        return false;
    }
    versions.Add(OcaVersion(major, minor, build, component));
    return true;
}

OcaStatus RuviDeviceFirmwareManager::GetApplicationComponentVersions(OcaList<OcaVersion>& versions) const
{
    OcaObjectLock lock(*this);
    if (m_componentVersions.GetCount() == 0) {
        m_componentVersions.Add(OcaVersion(kHostProcessorMajor, kHostProcessorMinor, kHostProcessorBuild,
                                           VelinComponent::kHostProcessor));
        AddVersionFromInstalledRPM(RUVI_DAEMONTOOLS_RPM_NAME, VelinComponent::kRuviDaemonTools,
                                   m_componentVersions);
        AddVersionFromInstalledRPM(RUVI_API_RPM_NAME, VelinComponent::kRuviApi,
                                   m_componentVersions);
    }
    versions = m_componentVersions;
    return OCASTATUS_OK;
}

bool RuviDeviceFirmwareManager::IsPackageOfComponent(const std::string& packageName, OcaComponent component) const
{
    if (component == VelinComponent::kRuviDaemonTools) {
        return packageName == RUVI_DAEMONTOOLS_RPM_NAME;
    }
    if (component == VelinComponent::kRuviApi) {
        return packageName == RUVI_API_RPM_NAME;
    }
    if (component == VelinComponent::kOperatingSystem) {
        // Any package of the system, but not one an application component
        // or the updater owns.
        return packageName != RUVI_DAEMONTOOLS_RPM_NAME && packageName != RUVI_API_RPM_NAME &&
               packageName != kDevicePackageName;
    }
    return false;
}

void RuviDeviceFirmwareManager::OnPackageInstalled()
{
    // The next read asks rpm again, so a controller sees the new version.
    m_componentVersions.Clear();
}
