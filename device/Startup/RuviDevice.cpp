/*
 * Brings the daemon up in layers, runs its passes and takes it down again. MainInit goes from the
 * host interfaces through the watchdog and a settling wait to the OCA objects and the DNS-SD
 * helper, and its steps record their progress in the flags and pointers of State. MainTeardown
 * reads that record and undoes the steps reached, so a start-up that stops halfway and a normal
 * end share one path. Flags for starting a layer are raised before the call, so that a start that
 * failed midway is also shut down; those for tree membership and subscriptions are raised only
 * after success.
 */
#include "RuviDevice.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DeviceLogger.h"
#include "DeviceNameEventHandler.h"
#include "HostCommand.h"
#include "IOcfConfigure.h"
#include "IOcfLog.h"
#include "IOcfThread.h"
#include "IOcfTimer.h"
#include "IVelinOcp1Network.h"
#include "LinuxVelinFirmwareManager.h"
#include "LinuxVelinNeighborDiscovery.h"
#include "OcaBlock.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaDirector.h"
#include "OcaSubscriptionManager.h"
#include "OcfHostInterface.h"
#include "OcfLogText.h"
#include "OcfHostInterfaceLinuxFactory.h"
#include "OcfHostInterfaceOSLinux.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceOSLinux.h"
#include "Ocp1HostInterfaceRuviFactory.h"
#include "RuviDeviceBuilder.h"
#include "RuviCbHelper.h"
#include "RuviDeviceFirmwareManager.h"
#include "RuviOcp1Network.h"
#include "VelinHostInterface.h"
#include "VelinHostInterfaceRuviFactory.h"
#include "VelinRuvi.h"
#include "VelinRuviAgent.h"
#include "VelinRuviAgentProxy.h"
#include "Watchdog.h"
#include "uDNSHelper.h"

namespace {

constexpr const char* kSourceTag = "RuviDevice";
constexpr uint32_t kMaxInterfaceIndexes = 10;
constexpr uint32_t kNetworkBufferSize = 2048;
constexpr uint32_t kCommandParameterBufferSize = 1024;
constexpr uint32_t kMdnsRetryMs = 100;
constexpr uint32_t kMdnsCommandTimeoutMs = 5000;
// Longest sleep in Settle between two looks at the stop flag and two feeds of the watchdog.
constexpr uint32_t kSettleSliceMs = 100;
constexpr uint16_t kPskBufferLength = 512;

// The attribute lets the compiler check the arguments against the format: the format is the fourth
// parameter and the values start at the fifth.
void Log(uint8_t level, const char* prefix, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void Log(uint8_t level, const char* prefix, uint32_t line, const char* format, ...)
{
    // Longer messages are cut to 511 characters and the terminator; vsnprintf does not write past
    // the size it is given.
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    // The finished text is passed through "%s", so a percent sign that came in with a value is not
    // read as a format a second time.
    OcfHostInterface::GetLogger()->LogMessage(level, prefix, kSourceTag, line, "%s", message);
}

// As macros these pass the line of the call; inside a function __LINE__ would give that function's
// own line.
#define LOG_ERROR(...) Log(IOcfLog::kLevelError, IOcfLog::kPrefixError, __LINE__, __VA_ARGS__)
#define LOG_WARNING(...) Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__, __VA_ARGS__)
#define LOG_INFO(...) Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, __VA_ARGS__)

// Where a controller's device reset is refused rather than restarting the
// machine the daemon runs on (sandboxes, tests).
class RefusedRestart : public ISystemRestart
{
public:
    void Sync() override {}
    int Reboot() override
    {
        LOG_WARNING("Restart of the machine is disabled in the settings");
        // A nonzero errno value tells the caller that no restart is coming.
        return EPERM;
    }
};

// A key's working copy: its own pages, left out of core files and wiped
// before they are given back.
class KeyBuffer
{
public:
    // When the mapping fails, which includes a length of zero, the pointer stays null, so users
    // must test Bytes() before touching the memory. Whole pages are mapped because MADV_DONTDUMP
    // works by page and would otherwise also cover unrelated data.
    explicit KeyBuffer(size_t length) : m_length(length)
    {
        void* pages = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED) {
            m_bytes = static_cast<uint8_t*>(pages);
            ::madvise(m_bytes, m_length, MADV_DONTDUMP);
        }
    }
    ~KeyBuffer()
    {
        // A plain memset just before the unmapping could be optimized away as a dead store;
        // explicit_bzero is not.
        if (m_bytes != nullptr) {
            ::explicit_bzero(m_bytes, m_length);
            ::munmap(m_bytes, m_length);
        }
    }
    // A copy would wipe and unmap the same pages a second time.
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;

    uint8_t* Bytes() { return m_bytes; }

private:
    size_t m_length;
    uint8_t* m_bytes = nullptr;
};

// The subscription belongs to the device's own session, not to a controller's, and names both ends
// by object number. The event arrives at the subscriber's OnEvent method.
bool Subscribe(uint32_t emitter, const OcaEventID& event, uint32_t subscriber)
{
    return OcaSubscriptionManager::GetInstance()->AddSubscription(
               OcaRoot::kDeviceSession, OcaEvent(emitter, event),
               OcaMethod(subscriber, OcaEventHandler::GetOnEventMethodID()), OcaBlob(),
               OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress()) == OCASTATUS_OK;
}

// Session, event and method have to be the same three that Subscribe passed, as they identify the
// subscription to remove.
void Unsubscribe(uint32_t emitter, const OcaEventID& event, uint32_t subscriber)
{
    OcaSubscriptionManager::GetInstance()->RemoveSubscription(
        OcaRoot::kDeviceSession, OcaEvent(emitter, event),
        OcaMethod(subscriber, OcaEventHandler::GetOnEventMethodID()));
}

// The routing agent's events the clock and domain helper follows, in the
// order they are subscribed.
const std::array<const OcaEventID*, 4>& CbHelperEvents()
{
    // Teardown removes entries by index, so the order must not change between subscribing and
    // unsubscribing. With cbHelperSubscriptions at 2, the node name and domain name events are the
    // ones removed.
    static const std::array<const OcaEventID*, 4> events = {
        &VelinRuviAgentProxy::EventHandler::GetNodeNameInformationChangedEventID(),
        &VelinRuviAgentProxy::EventHandler::GetDomainNameInformationChangedEventID(),
        &VelinRuviAgentProxy::EventHandler::GetPtpInformationChangedEventID(),
        &VelinRuviAgentProxy::EventHandler::GetDnsInformationChangedEventID(),
    };
    return events;
}

}  // namespace

// Besides the progress flags, this owns the objects handed to process-wide code by pointer or
// reference: the restart refusal, the watchdog device, the logger and the factories. They have to
// stay alive until MainTeardown has detached or terminated their users.
struct RuviDevice::State
{
    RefusedRestart refusedRestart;
    std::unique_ptr<IWatchdogDevice> watchdogDevice;
    DeviceLogger logger;
    std::unique_ptr<OcfHostInterfaceLinuxFactory> ocfFactory;
    std::unique_ptr<Ocp1HostInterfaceRuviFactory> ocp1Factory;
    std::unique_ptr<VelinHostInterfaceRuviFactory> velinFactory;
    bool socketLibraryStarted = false;
    bool ocfStarted = false;
    bool ocp1Started = false;
    bool velinStarted = false;
    bool loggerAdded = false;
    bool watchdogEnabled = false;
    std::unique_ptr<RuviDeviceBuilder> builder;
    std::unique_ptr<OcaDirector> director;
    bool constructed = false;
    std::unique_ptr<RuviOcp1Network> network;
    bool networkInitialized = false;
    bool networkInTree = false;
    bool agentInitialized = false;
    bool agentInTree = false;
    // Found by InitializeHostInterface and kept for the clock and domain helper, which is created
    // much later.
    uint32_t firstInterfaceIndex = 0;
    std::unique_ptr<RuviCbHelper> cbHelper;
    bool cbHelperInTree = false;
    // How many of the helper's four subscriptions were made, in order.
    int cbHelperSubscriptions = 0;
    bool udnsStarted = false;
    std::unique_ptr<DeviceNameEventHandler> nameHandler;
    bool nameHandlerInTree = false;
    bool nameHandlerSubscribed = false;
    bool commandHandlerStarted = false;
    // Tick count of the latest health check. Because it starts at 0, the first pass checks at once
    // if the tick count has already reached 1500.
    uint32_t lastHealthCheck = 0;
    bool tornDown = false;
};

// The settings are copied, but the stop flag is held by reference and must outlive this object.
RuviDevice::RuviDevice(const RuviDeviceSettings& settings, const std::atomic<bool>& stopRequested)
    : m_settings(settings), m_stopRequested(stopRequested), m_state(std::make_unique<State>())
{
}

RuviDevice::~RuviDevice()
{
    MainTeardown();
}

void RuviDevice::PrepareProcess()
{
    // An empty command skips the start. Failing is not fatal: once the attempts are used up, the
    // method carries on. With 3 attempts that each take the full 5000 ms, the loop lasts about 3 x
    // (5000 + 100) = 15300 ms, since the pause also follows the last failure.
    if (!m_settings.mdnsStartCommand.empty()) {
        for (uint32_t attempt = 0; attempt < m_settings.mdnsStartAttempts; ++attempt) {
            if (RunHostCommand(m_settings.mdnsStartCommand, 0, kMdnsCommandTimeoutMs).Succeeded()) {
                break;
            }
            std::printf("Failed to start mDNSresponder\n");
            std::fflush(stdout);
            ::usleep(kMdnsRetryMs * 1000);
        }
    }
    std::printf("Running version %d.%02d.%04d (pid = %u)\n", RuviDeviceFirmwareManager::kHostProcessorMajor,
                RuviDeviceFirmwareManager::kHostProcessorMinor, RuviDeviceFirmwareManager::kHostProcessorBuild,
                static_cast<unsigned>(::getpid()));
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) {
        std::printf("Failed to get rlimit_core\n");
    } else {
        std::printf("getrlimit(RLIMIT_CORE,");
        if (limit.rlim_cur == RLIM_INFINITY) {
            std::printf("curr(infinite),");
        } else {
            std::printf("curr(%ld),", static_cast<long>(limit.rlim_cur));
        }
        if (limit.rlim_max == RLIM_INFINITY) {
            std::printf("max(infinite))\n");
        } else {
            std::printf("max(%ld))\n", static_cast<long>(limit.rlim_max));
        }
        if (limit.rlim_cur != limit.rlim_max) {
            // A process may raise its soft limit as far as the hard limit without extra
            // privileges. The pages of KeyBuffer stay out of the larger core files this permits.
            limit.rlim_cur = limit.rlim_max;
            std::printf("Updating to max limit. result %d\n", ::setrlimit(RLIMIT_CORE, &limit));
        }
    }
    // Standard output is normally fully buffered when it is not a terminal, so without the flush
    // these lines could show up much later.
    std::fflush(stdout);
}

// An early return undoes nothing here; the flags and pointers are left as they stand for
// MainTeardown to read.
bool RuviDevice::MainInit()
{
    State& state = *m_state;
    if (!InitializeHostInterface()) {
        return false;
    }
    // Comes after the host interfaces because the watchdog device is set there and the watchdog
    // logs through the OCF host. From here on it has to be fed: Settle does so after each slice
    // and MainLoop once per pass, so slow work added in between must take that into account.
    EnableWatchdog();
    state.watchdogEnabled = true;
    LOG_INFO("Wait to settle down..");
    if (!Settle()) {
        return false;
    }
    LOG_INFO("Continue");
    if (!InitializeOcaRuviDevice()) {
        return false;
    }
    state.udnsStarted = true;
    if (!uDNSHelper::GetInstance()->Initialize()) {
        LOG_ERROR("Failed to initialize uDNSHelper helpers");
        return false;
    }
    // The helper is absent when it could not be added to the root block, which does not stop
    // start-up. Its services are registered only once uDNSHelper has been initialized.
    if (state.cbHelper) {
        state.cbHelper->RegisterServices();
    }
    // A stop asked for during the later steps also turns the result into false, although
    // everything has been built.
    return !m_stopRequested.load();
}

bool RuviDevice::Settle()
{
    // In slices, feeding the watchdog, so that a stop asked for now is heard.
    uint32_t waited = 0;
    while (waited < m_settings.settleMs) {
        if (m_stopRequested.load()) {
            return false;
        }
        // A settling time of 250 ms gives slices of 100, 100 and 50. The subtraction cannot wrap,
        // because the loop condition keeps waited below settleMs.
        const uint32_t slice = std::min(kSettleSliceMs, m_settings.settleMs - waited);
        IOcfThread::ThreadSleep(static_cast<int32_t>(slice));
        FeedWatchdog();
        waited += slice;
    }
    // Catches a stop raised during the last slice, and also one raised when the settling time is 0
    // and the loop does not run.
    return !m_stopRequested.load();
}

// Process-wide settings go in first, then the layers come up in the order sockets, OCF, OCP.1,
// Velin. The Velin layer has to be last, since it needs an interface index that is obtained from
// the OCP.1 network object.
bool RuviDevice::InitializeHostInterface()
{
    State& state = *m_state;
    // With restarts allowed nothing is installed here, and whatever restart is already in force
    // stays.
    if (!m_settings.machineRestart) {
        SetSystemRestart(&state.refusedRestart);
    }
    state.watchdogDevice = MakeWatchdogDevice(m_settings.watchdogDevice);
    SetWatchdogDevice(state.watchdogDevice.get());
    VelinRuvi::SetDefaultSettings(m_settings.ruvi);
    LinuxVelinNeighborDiscovery::SetDefaultSettings(m_settings.neighborDiscovery);
    // The watchdog device and the mDNS pid file are configured once, elsewhere in the settings.
    // They are copied over here so that the firmware manager works with the same values as the
    // rest of the daemon.
    FirmwareSettings firmware = m_settings.firmware;
    firmware.watchdogDevice = m_settings.watchdogDevice;
    firmware.mdnsPidFile = m_settings.ruvi.mdnsPidFile;
    LinuxVelinFirmwareManager::SetSettings(firmware);
    VelinHostInterface::SetFactoryDefaultPskFile(m_settings.factoryPskFile);

    // Each interface is initialized with a reference to its factory, so teardown frees a factory
    // only after its interface has been terminated.
    state.ocfFactory = std::make_unique<OcfHostInterfaceLinuxFactory>(m_settings.configurationFile);
    state.ocp1Factory = std::make_unique<Ocp1HostInterfaceRuviFactory>();
    state.velinFactory = std::make_unique<VelinHostInterfaceRuviFactory>();

    // Prints to the console because the earlier failures happen before the device logger has been
    // attached.
    auto fail = [] {
        std::printf("Failed to initialize host interface\n");
        std::fflush(stdout);
        return false;
    };
    state.socketLibraryStarted = true;
    if (HostInterfaceSocketLibraryStartup() != 0) {
        return fail();
    }
    state.ocfStarted = true;
    if (!OcfHostInterface::GetInstance()->Initialize(*state.ocfFactory, 0, 0, 0, 0)) {
        return fail();
    }
    state.ocp1Started = true;
    if (!Ocp1HostInterface::GetInstance()->Initialize(*state.ocp1Factory, 0, 0, 0)) {
        return fail();
    }
    // Messages logged before this point do not reach the device logger. If it cannot be added,
    // start-up goes on and loggerAdded keeps teardown from removing it.
    IOcfLog* logger = OcfHostInterface::GetLogger();
    logger->SetLogLevel(IOcfLog::kLevelVerbose);
    state.loggerAdded = logger->AddLogger(state.logger);

    IOcp1Network* hostNetwork = Ocp1HostInterface::GetInstance()->GetNetworkObject();
    if (hostNetwork == nullptr) {
        return fail();
    }
    // Room for a single index is enough, as only the first interface is used here; a count of 0
    // means there is none, and start-up ends.
    uint32_t interfaceIndex = 0;
    if (hostNetwork->GetAvailableInterfaceIndexes(&interfaceIndex, 1) == 0) {
        LOG_ERROR("No network interfaces detected");
        return fail();
    }
    LOG_INFO("Detected network interface index number %u", static_cast<unsigned>(interfaceIndex));
    state.firstInterfaceIndex = interfaceIndex;
    state.velinStarted = true;
    if (!VelinHostInterface::GetInstance()->Initialize(*state.velinFactory, interfaceIndex, 0)) {
        return fail();
    }
    // Needs both the OCF configuration and the Velin interface. The name handler does not exist
    // yet, so a name taken from the routing daemon is not written back to it.
    SynchronizeDeviceName();
    return true;
}

// Copies in one direction only: a host name that is not empty and differs replaces the stored
// device name. If the daemon reports "hall" and the store holds "stage", the store becomes "hall".
// Problems are logged and do not fail start-up.
void RuviDevice::SynchronizeDeviceName()
{
    IOcfConfigure* configuration = OcfHostInterface::GetInstance()->GetConfigurationObject();
    IVelinRuvi* ruvi = VelinHostInterface::GetInstance()->GetRuviObject();
    if (configuration == nullptr || ruvi == nullptr) {
        LOG_WARNING("Device name cannot be synchronized between RUVI and device configuration");
        // EnsureDefaultPsk uses the configuration object without testing it, so the method must
        // leave here when there is none. If only the RUVI object is missing, the default key is
        // still looked after.
        if (configuration == nullptr) {
            LOG_WARNING("Unable to retrieve configuration object");
            return;
        }
    } else {
        // The call fills in all eight values, but only the host name is used.
        RuviDeviceType type{};
        std::string hostName;
        std::string ip;
        std::string netmask;
        std::string gateway;
        std::string dns1;
        std::string dns2;
        std::string domain;
        if (!ruvi->GetGeneralConfiguration(type, hostName, ip, netmask, gateway, dns1, dns2, domain) ||
            hostName.empty()) {
            // No link: the routing daemon may start after the device (both
            // are supervised). The stored name stays until the link comes up
            // and the daemon's host name follows through the clock and domain
            // helper.
            LOG_WARNING("Device name cannot be synchronized between RUVI and device configuration");
        } else if (hostName != configuration->GetDeviceName()) {
            if (configuration->SetDeviceName(hostName)) {
                LOG_INFO("Device name in device configuration updated to %s", OcfLogText(hostName).c_str());
            } else {
                LOG_WARNING("Device name cannot be synchronized between RUVI and device configuration");
            }
        }
    }
    EnsureDefaultPsk();
}

// Adds the factory key only when nothing is stored under the default identity, so a key that was
// set before is kept. Failure is logged as a warning and start-up continues without the key.
void RuviDevice::EnsureDefaultPsk()
{
    IOcfConfigure* configuration = OcfHostInterface::GetInstance()->GetConfigurationObject();
    KeyBuffer stored(kPskBufferLength);
    if (stored.Bytes() == nullptr) {
        LOG_WARNING("Unable to add default PSK to configuration, control security might not be possible");
        return;
    }
    // A nonzero result is taken to mean that a key is already stored.
    if (configuration->GetPsk(kDefaultPskIdentity, stored.Bytes(), kPskBufferLength) != 0) {
        return;
    }
    // Read into pages kept out of core dumps and wiped when they go: once
    // stored (encrypted) the factory key has no copy left in memory.
    KeyBuffer factory(VelinHostInterface::GetFactoryDefaultPskLength());
    // The tests run from left to right and stop at the first failure: without pages nothing is
    // read, and without a successful read nothing is stored.
    if (factory.Bytes() == nullptr || !VelinHostInterface::ReadFactoryDefaultPsk(factory.Bytes()) ||
        !configuration->AddPsk(kDefaultPskIdentity, factory.Bytes(), VelinHostInterface::GetFactoryDefaultPskLength())) {
        LOG_WARNING("Unable to add default PSK to configuration, control security might not be possible");
    }
}

// The object tree and the internal subscriptions are completed before the command handler is
// initialized. Trouble with the clock and domain helper is tolerated, and a null host network
// object skips the network; other failures end start-up.
bool RuviDevice::InitializeOcaRuviDevice()
{
    State& state = *m_state;
    state.builder = std::make_unique<RuviDeviceBuilder>();
    // Subscription controllers on demand, no library manager, secure control allowed.
    state.director = std::make_unique<OcaDirector>(*state.builder, 0, false, true);
    state.constructed = true;
    if (!state.director->ConstructObjects()) {
        LOG_ERROR("Constructing the OCA objects failed");
        return false;
    }

    IOcp1Network* hostNetwork = Ocp1HostInterface::GetInstance()->GetNetworkObject();
    if (hostNetwork != nullptr) {
        uint32_t indexes[kMaxInterfaceIndexes] = {};
        const uint32_t count = hostNetwork->GetAvailableInterfaceIndexes(indexes, kMaxInterfaceIndexes);
        Ocp1Network::SystemInterfaceList interfaces;
        // Takes indexes up to and including the first one that is not zero: 0, 3, 5 adds 0 and 3,
        // while 2, 3 adds only 2. The second bound protects the array in case the count exceeds
        // its ten places.
        for (uint32_t index = 0; index < count && index < kMaxInterfaceIndexes; ++index) {
            interfaces.Add(Ocp1NetworkSystemInterfaceID(indexes[index]));
            if (indexes[index] != 0) {
                break;
            }
        }
        OcaList<VelinDeviceType> deviceTypes;
        deviceTypes.Add(VELINDEVICETYPE_TRANSPARENT);
        state.network = std::make_unique<RuviOcp1Network>(kNetworkObjectNumber, true, interfaces, deviceTypes);
        state.networkInitialized = true;
        if (!state.network->Initialize(0, 0, 0, kNetworkBufferSize)) {
            LOG_ERROR("Initialization of Ocp1Network failed");
            return false;
        }
        // The network joins the tree after it is initialized and before it is started;
        // networkInTree then tells teardown to remove it even if Startup fails.
        if (!OcaBlock::GetRootBlock()->AddObject(*state.network)) {
            LOG_ERROR("Failed to register Ocp1Network with the root block");
            return false;
        }
        state.networkInTree = true;
        if (state.network->Startup() != OCASTATUS_OK) {
            return false;
        }
        if (!RuviDeviceFirmwareManager::GetInstance()->SetNetwork(*state.network)) {
            LOG_ERROR("Failed to set network in firmware manager");
            return false;
        }
    }

    VelinRuviAgent* agent = VelinRuviAgent::GetInstance();
    state.agentInitialized = true;
    if (!agent->Initialize()) {
        LOG_ERROR("Initialization of VelinRuviAgent failed");
        return false;
    }
    if (!OcaBlock::GetRootBlock()->AddObject(*agent)) {
        LOG_ERROR("Failed to register VelinRuviAgent with the root block");
        return false;
    }
    state.agentInTree = true;

    state.cbHelper = std::make_unique<RuviCbHelper>(kCbHelperObjectNumber, state.firstInterfaceIndex);
    if (!OcaBlock::GetRootBlock()->AddObject(*state.cbHelper)) {
        LOG_ERROR("Failed to register RuviCbHelper with the root block");
        // A helper outside the tree is dropped at once. MainInit and MainLoop test the pointer,
        // and no subscriptions are made for it.
        state.cbHelper.reset();
    } else {
        state.cbHelperInTree = true;
        // Each only when the one before it was made; the helper works
        // without the later ones.
        for (const OcaEventID* event : CbHelperEvents()) {
            if (!Subscribe(VelinRuviAgent::OBJECT_NUMBER, *event, kCbHelperObjectNumber)) {
                break;
            }
            ++state.cbHelperSubscriptions;
        }
    }

    // Unlike the helper above, this handler is required. It goes into the tree before it is
    // subscribed, because the subscription names it by object number alone.
    state.nameHandler = std::make_unique<DeviceNameEventHandler>(DeviceNameEventHandler::kObjectNumber);
    if (!OcaBlock::GetRootBlock()->AddObject(*state.nameHandler)) {
        LOG_ERROR("Failed to register DeviceNameEventHandler with the root block");
        return false;
    }
    state.nameHandlerInTree = true;
    if (!Subscribe(OcaDeviceManager::OBJECT_NUMBER, OcaRootProxy::EventHandler::GetPropertyChangedEventID(),
                   DeviceNameEventHandler::kObjectNumber)) {
        return false;
    }
    state.nameHandlerSubscribed = true;

    state.commandHandlerStarted = true;
    if (!OcaCommandHandler::GetInstance()->Initialize(kCommandParameterBufferSize)) {
        LOG_ERROR("Initialization of CommandHandler failed");
        return false;
    }
    // Set last, once the required steps have succeeded; MainTeardown replaces it with the
    // shutting-down state before it dismantles the objects.
    OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
    return true;
}

int RuviDevice::MainLoop()
{
    State& state = *m_state;
    OcfHostInterface::GetInstance()->Run();
    Ocp1HostInterface::GetInstance()->Run();
    VelinHostInterface::GetInstance()->Run();
    // Of the steps in a pass, this is the one given a timeout; the others are called without one.
    OcaCommandHandler::GetInstance()->RunWithTimeout(kPassTimeoutMs);
    if (state.cbHelper) {
        state.cbHelper->Run();
    }
    const uint32_t now = IOcfTimer::GetTimerTickCount();
    // Unsigned subtraction stays right when the tick counter wraps. With the last check at
    // 4294967000 and now at 1300, the difference is 296 + 1300 = 1596, so the check is due.
    if (now - state.lastHealthCheck >= kHealthCheckIntervalMs) {
        if (!IVelinOcp1Network::IsHealthy()) {
            LOG_ERROR("Device not healthy!");
            // The pass continues after the reset request. If the device is still running and still
            // unhealthy, the request is repeated at the next check, at least 1500 ms later.
            OcaDeviceManager::GetInstance()->ResetDevice();
        }
        state.lastHealthCheck = now;
    }
    // Fed at the end of the pass, so a step above that hangs also stops the feeding.
    FeedWatchdog();
    return 0;
}

void RuviDevice::OnDnsRestart()
{
    LOG_WARNING("DNSEXTD restart detected");
    // Before the helper has been started there is no DNS work to redo, and the restart is only
    // logged.
    if (m_state->udnsStarted) {
        uDNSHelper::GetInstance()->TriggerDNS();
    }
}

int RuviDevice::MainTeardown()
{
    State& state = *m_state;
    // The destructor calls this method again after an explicit teardown; without the guard the
    // singletons would be shut down and freed twice.
    if (state.tornDown) {
        return 0;
    }
    state.tornDown = true;
    if (state.udnsStarted) {
        uDNSHelper::GetInstance()->Shutdown();
        uDNSHelper::FreeInstance();
    }
    if (state.constructed) {
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kShuttingDown);
    }
    if (state.commandHandlerStarted) {
        OcaCommandHandler::GetInstance()->Shutdown();
    }
    // Subscription, tree entry, object: in this order neither the subscription manager nor the
    // root block still refers to the handler when it is deleted.
    if (state.nameHandlerSubscribed) {
        Unsubscribe(OcaDeviceManager::OBJECT_NUMBER, OcaRootProxy::EventHandler::GetPropertyChangedEventID(),
                    DeviceNameEventHandler::kObjectNumber);
    }
    if (state.nameHandlerInTree) {
        OcaBlock::GetRootBlock()->RemoveObject(DeviceNameEventHandler::kObjectNumber);
    }
    state.nameHandler.reset();
    // Only the subscriptions that were made are removed; after a partial start-up the count may be
    // below four.
    for (int index = 0; index < state.cbHelperSubscriptions; ++index) {
        Unsubscribe(VelinRuviAgent::OBJECT_NUMBER, *CbHelperEvents()[static_cast<size_t>(index)], kCbHelperObjectNumber);
    }
    if (state.cbHelperInTree) {
        OcaBlock::GetRootBlock()->RemoveObject(kCbHelperObjectNumber);
    }
    state.cbHelper.reset();
    if (state.agentInitialized) {
        VelinRuviAgent::GetInstance()->Shutdown();
        // The object number is read from the instance, so the removal has to come before
        // FreeInstance.
        if (state.agentInTree) {
            OcaBlock::GetRootBlock()->RemoveObject(VelinRuviAgent::GetInstance()->GetObjectNumber());
        }
        VelinRuviAgent::FreeInstance();
    }
    if (state.network) {
        state.network->Shutdown();
        if (state.networkInitialized) {
            state.network->Teardown();
        }
        if (state.networkInTree) {
            OcaBlock::GetRootBlock()->RemoveObject(kNetworkObjectNumber);
        }
        state.network.reset();
    }
    // Shut down near the start of teardown but freed only here, after the agent and the network
    // are gone. There is no flag around it, so it also runs when start-up never reached the
    // command handler.
    OcaCommandHandler::FreeInstance();
    // The removals above go through the root block, so the constructed objects are destroyed only
    // after them.
    if (state.constructed) {
        state.director->DestructObjects();
    }
    // The director was given a reference to the builder and therefore has to go first.
    state.director.reset();
    state.builder.reset();
    if (state.loggerAdded) {
        // A site silent since its flood would never report its count.
        OcfHostInterface::GetLogger()->WriteHeldCounts();
        // The root logger must let go of this one before State, which owns it, is destroyed.
        OcfHostInterface::GetLogger()->RemoveLogger(state.logger);
        state.loggerAdded = false;
    }
    // The layers go down in the reverse of their start order: Velin, OCP.1, OCF, sockets.
    if (state.velinStarted) {
        VelinHostInterface::GetInstance()->Terminate();
        VelinHostInterface::FreeInstance();
    }
    state.velinFactory.reset();
    if (state.ocp1Started) {
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
    }
    state.ocp1Factory.reset();
    if (state.watchdogEnabled) {
        // Before the OCF host goes: the watchdog logs through it.
        DisableWatchdog();
    }
    if (state.ocfStarted) {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }
    state.ocfFactory.reset();
    if (state.socketLibraryStarted) {
        HostInterfaceSocketLibraryCleanup();
    }
    // Detached first, so that the watchdog code does not keep a pointer to a deleted device.
    SetWatchdogDevice(nullptr);
    state.watchdogDevice.reset();
    // The restart refusal is a member of State, so the pointer to it must be cleared before State
    // goes.
    SetSystemRestart(nullptr);
    // What teardown logged after the logger went, on the console.
    OcfHostInterface::GetLogger()->WriteHeldCounts();
    return 0;
}
