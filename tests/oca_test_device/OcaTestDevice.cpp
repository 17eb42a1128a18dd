/*
 * Assembles a complete OCA device in the calling process and takes it apart again. Start creates a
 * fresh State and runs five steps in order: host interfaces, the optional Velin host, the
 * configuration store, the managers with the command handler, and the network; the first step that
 * fails gives the reason and ends the chain. The steps leave flags in State, and Stop reads them
 * to undo just what was begun, roughly in reverse. Between the two, RunOnce drives the singletons
 * that the steps initialised. The option parser stands apart and only fills the structure the
 * device is constructed with.
 */
#include "OcaTestDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "IOcfConfigure.h"
#include "IOcfLog.h"
#include "OcaBlock.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceBuilder.h"
#include "OcaDeviceManager.h"
#include "OcaDirector.h"
#include "OcaMediaClockManager.h"
#include "OcaNetworkManager.h"
#include "OcaSecurityManager.h"
#include "OcaSubscriptionManager.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceLinuxFactory.h"
#include "OcfHostInterfaceOSLinux.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceLinuxFactory.h"
#include "Ocp1HostInterfaceOSLinux.h"
#include "Ocp1Network.h"
#include "RuviOcp1Network.h"
#include "VelinHostInterface.h"

namespace {

constexpr uint32_t kNetworkObjectNumber = 9000;
constexpr uint32_t kNetworkBufferSize = 2048;
constexpr uint32_t kCommandParameterBufferSize = 1024;
constexpr const char* kDefaultPskIdentity = "OCA-PSK";
// Bounds both the key file and the stack buffer in PrepareStore. The error message there spells
// out 512, so the two have to change together.
constexpr size_t kMaxPskLength = 512;

// A restart that only counts: a device under test must never restart the
// machine it runs on.
class CountingRestart : public ISystemRestart
{
public:
    void Sync() override {}
    int Reboot() override
    {
        // The request is counted and answered with a non-zero error code, so the caller sees a
        // reboot that was refused. GetResetRequests reports the count.
        ++requests;
        return EPERM;
    }
    int requests = 0;
};

// The generic device's managers: the standard ones and a media clock
// manager; it has no firmware or device-time manager of its own.
class TestDeviceBuilder : public OcaDeviceBuilder
{
public:
    // Nothing is built, yet the answer is true, because false would report a failed step to the
    // director. The destroy counterpart does the same.
    bool BuildFirmwareManager() override { return true; }
    bool DestroyFirmwareManager() override { return true; }
    bool BuildMediaClockManager() override { return OcaMediaClockManager::GetInstance()->Initialize(); }
    bool DestroyMediaClockManager() override
    {
        // The result is taken before FreeInstance, since the instance that could answer is gone
        // afterwards.
        const bool stopped = OcaMediaClockManager::GetInstance()->Shutdown();
        OcaMediaClockManager::FreeInstance();
        return stopped;
    }
};

// A line sink on standard output, so that a test reads the device's log in
// the program's output file.
class StdoutSink : public IOcfLog::IOcfLogger
{
public:
    void LogInternal(uint8_t, const std::string& line) override
    {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        // Output to a file or pipe is buffered in blocks, so without the flush a test watching it
        // would see a line late, or not at all if the process died.
        std::fflush(stdout);
    }
};

// The digit check refuses signs and blanks that strtoul would accept, and five characters cannot
// overflow it. "65535" passes, "65536" fails the range check, "00080" gives 80, and "0" is valid.
// On false, port keeps its old value.
bool ParsePort(const std::string& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// Shares the digit rules of ParsePort and then narrows the range: "255" passes, while "256" is a
// valid port but no valid level. On false, level is unchanged.
bool ParseLevel(const std::string& text, uint8_t& level)
{
    uint16_t value = 0;
    if (!ParsePort(text, value) || value > 255) {
        return false;
    }
    level = static_cast<uint8_t>(value);
    return true;
}

// The device's own network on the ports of the test's choice.
class TestDeviceRuviNetwork : public RuviOcp1Network
{
public:
    TestDeviceRuviNetwork(uint32_t objectNumber, uint16_t port, uint16_t securePort)
        : RuviOcp1Network(objectNumber, true, SystemInterfaceList(), DeviceTypes(), port, securePort)
    {
    }

private:
    // Static because it is called while the arguments of the base constructor are evaluated,
    // before the object exists.
    static OcaList<VelinDeviceType> DeviceTypes()
    {
        OcaList<VelinDeviceType> types;
        types.Add(VELINDEVICETYPE_TRANSPARENT);
        return types;
    }
};

}  // namespace

// Everything one run of the device owns. The host interfaces, the logger and the restart hook are
// given references or pointers to members here, so the State must outlive them; Stop therefore
// destroys it last. Most flags are set before the attempt they stand for, so that a step failing
// half-way is still cleaned up.
struct OcaTestDevice::State
{
    CountingRestart restart;
    StdoutSink sink;
    // Created in StartHostInterfaces rather than with the State, because its constructor takes the
    // path of the configuration file.
    std::unique_ptr<OcfHostInterfaceLinuxFactory> ocfFactory;
    Ocp1HostInterfaceLinuxFactory ocp1Factory;
    bool socketLibraryStarted = false;
    bool ocfStarted = false;
    bool ocp1Started = false;
    bool sinkAdded = false;
    VelinHostInterfaceLinuxFactory velinFactory;
    bool velinStarted = false;
    // Declared before the director, which is constructed from it and must also be destroyed first.
    TestDeviceBuilder builder;
    // Subscription controllers on demand, no library manager, secure control
    // allowed: as the device daemon has them.
    OcaDirector director{builder, 0, false, true};
    bool constructed = false;
    bool handlerStarted = false;
    // Held by pointer to the base class, as the options decide in StartNetwork which kind of
    // network is made.
    std::unique_ptr<Ocp1Network> network;
    bool networkInitialized = false;
    bool networkInTree = false;
};

bool ParseOcaTestDeviceOptions(const std::vector<std::string>& arguments, OcaTestDeviceOptions& options,
                               std::string& error)
{
    for (size_t index = 1; index < arguments.size(); ++index) {
        const std::string& option = arguments[index];
        // Every option takes a value, so this check comes before the name is looked at: an unknown
        // option at the end is reported as lacking a value.
        if (index + 1 >= arguments.size()) {
            error = "option " + option + " needs a value";
            return false;
        }
        // Takes the next word as it is, even one that begins with dashes: "--config --port" sets
        // the file name to "--port". A repeated option overwrites the earlier value, and options
        // read before an error stay set.
        const std::string& value = arguments[++index];
        bool valid = true;
        if (option == "--port") {
            valid = ParsePort(value, options.port);
        } else if (option == "--secure-port") {
            valid = ParsePort(value, options.securePort);
        } else if (option == "--config") {
            options.configFile = value;
        } else if (option == "--psk-file") {
            options.pskFile = value;
        } else if (option == "--name") {
            options.deviceName = value;
        } else if (option == "--log-level") {
            valid = ParseLevel(value, options.logLevel);
        } else if (option == "--device-network") {
            options.devicePortRangeFile = value;
            // An empty path is refused because an empty devicePortRangeFile is what selects the
            // generic network.
            valid = !value.empty();
        } else {
            error = "unknown option " + option;
            return false;
        }
        if (!valid) {
            error = "invalid value for " + option + ": " + value;
            return false;
        }
    }
    return true;
}

OcaTestDevice::OcaTestDevice(const OcaTestDeviceOptions& options) : m_options(options) {}

OcaTestDevice::~OcaTestDevice()
{
    Stop();
}

bool OcaTestDevice::Start(std::string& error)
{
    // Makes a second Start a clean restart, as the singletons must be freed before they are
    // initialised again.
    Stop();
    m_state = std::make_unique<State>();
    // Installed before anything is built, so no part of the device can reach a real reboot.
    SetSystemRestart(&m_state->restart);
    // The && chain stops at the first failure and keeps the State, so whatever was built stays up
    // until Stop or the destructor runs.
    return StartHostInterfaces(error) && StartVelinHost(error) && PrepareStore(error) && BuildManagers(error) &&
           StartNetwork(error);
}

bool OcaTestDevice::StartHostInterfaces(std::string& error)
{
    State& state = *m_state;
    // Set before the call, so the cleanup in Stop also runs after a failed startup.
    state.socketLibraryStarted = true;
    if (HostInterfaceSocketLibraryStartup() != 0) {
        error = "the socket library (TLS) did not start";
        return false;
    }
    state.ocfFactory = std::make_unique<OcfHostInterfaceLinuxFactory>(m_options.configFile);
    state.ocfStarted = true;
    if (!OcfHostInterface::GetInstance()->Initialize(*state.ocfFactory, 0, 0, 0, 0)) {
        error = "the OCF host interface did not start (configuration store " + m_options.configFile + ")";
        return false;
    }
    // The logger is fetched only once the OCF host interface is up. Level and sink are set before
    // the OCP.1 interface starts, so that its messages already reach standard output.
    IOcfLog* logger = OcfHostInterface::GetLogger();
    logger->SetLogLevel(m_options.logLevel);
    state.sinkAdded = logger->AddLogger(state.sink);
    state.ocp1Started = true;
    if (!Ocp1HostInterface::GetInstance()->Initialize(state.ocp1Factory, 0, 0, 0)) {
        error = "the OCP.1 host interface did not start";
        return false;
    }
    return true;
}

bool OcaTestDevice::StartVelinHost(std::string& error)
{
    if (m_options.devicePortRangeFile.empty()) {
        return true;
    }
    State& state = *m_state;
    state.velinStarted = true;
    if (!VelinHostInterface::GetInstance()->Initialize(state.velinFactory, 0, 0)) {
        error = "the Velin host interface did not start";
        return false;
    }
    // Must be set before StartNetwork creates the network; Stop resets this process-wide setting.
    RuviOcp1Network::SetLocalPortRangeSettingPath(m_options.devicePortRangeFile);
    return true;
}

bool OcaTestDevice::PrepareStore(std::string& error)
{
    IOcfConfigure* store = OcfHostInterface::GetInstance()->GetConfigurationObject();
    if (store == nullptr) {
        error = "no configuration store";
        return false;
    }
    // Without a name in the options, the one already in the store stays.
    if (!m_options.deviceName.empty() && !store->SetDeviceName(m_options.deviceName)) {
        error = "the device name was refused";
        return false;
    }
    if (m_options.pskFile.empty()) {
        return true;
    }
    std::ifstream file(m_options.pskFile, std::ios::binary);
    if (!file) {
        error = "cannot read the key file " + m_options.pskFile;
        return false;
    }
    const std::string key((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Checked before the length is narrowed to 16 bits and before the fixed buffer comes into
    // play. The file is taken byte for byte, so a final newline is part of the key: "abc" and a
    // newline make 4 bytes.
    if (key.empty() || key.size() > kMaxPskLength) {
        error = "the key file must hold 1 to 512 bytes";
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
    const auto length = static_cast<uint16_t>(key.size());
    uint8_t stored[kMaxPskLength];
    // The lookup only tells whether the identity exists; the bytes read are not used. A store kept
    // from an earlier run already holds it, and its key is then replaced instead of added a second
    // time.
    const bool known = store->GetPsk(kDefaultPskIdentity, stored, sizeof stored) != 0;
    const bool kept = known ? store->ReplacePsk(kDefaultPskIdentity, bytes, length)
                            : store->AddPsk(kDefaultPskIdentity, bytes, length);
    if (!kept) {
        // The key itself never goes into a message.
        error = "the key could not be stored";
        return false;
    }
    return true;
}

bool OcaTestDevice::BuildManagers(std::string& error)
{
    State& state = *m_state;
    // Marked before construction, so Stop has the director destruct even a partly built set of
    // objects.
    state.constructed = true;
    if (!state.director.ConstructObjects()) {
        error = "constructing the OCA objects failed";
        return false;
    }
    state.handlerStarted = true;
    if (!OcaCommandHandler::GetInstance()->Initialize(kCommandParameterBufferSize)) {
        error = "the command handler did not initialise";
        return false;
    }
    return true;
}

bool OcaTestDevice::StartNetwork(std::string& error)
{
    State& state = *m_state;
    // No node ID: the device name is advertised. No interfaces: every one
    // the host has, advertised in "local".
    if (!m_options.devicePortRangeFile.empty()) {
        state.network =
            std::make_unique<TestDeviceRuviNetwork>(kNetworkObjectNumber, m_options.port, m_options.securePort);
    } else {
        state.network = std::make_unique<Ocp1Network>(kNetworkObjectNumber, true, OcaString("Ocp1Network"),
                                                      Ocp1NetworkNodeID(OcaString("")),
                                                      Ocp1Network::SystemInterfaceList(), std::vector<std::string>(),
                                                      OcaString(""), m_options.port, m_options.securePort);
    }
    // Set before Initialize, so Teardown also follows a failed one; networkInTree, in contrast, is
    // set only once the root block has accepted the network.
    state.networkInitialized = true;
    if (!state.network->Initialize(0, 0, 0, kNetworkBufferSize)) {
        error = "the network did not initialise";
        return false;
    }
    if (!OcaBlock::GetRootBlock()->AddObject(*state.network)) {
        error = "the network did not join the root block";
        return false;
    }
    state.networkInTree = true;
    OcaNetworkStatus status = OCANETWORKSTATUS_UNKNOWN;
    // A successful Startup is not enough: the status must also read ready. The message names the
    // ports asked for, so a port left to the system appears as 0.
    if (state.network->Startup() != OCASTATUS_OK || state.network->GetStatus(status) != OCASTATUS_OK ||
        status != OCANETWORKSTATUS_READY) {
        error = "cannot listen on ports " + std::to_string(m_options.port) + " and " +
                std::to_string(m_options.securePort);
        return false;
    }
    // Comes last, when the network already listens, so the device is not operational during any of
    // the earlier steps.
    OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
    return true;
}

void OcaTestDevice::RunOnce(uint32_t timeoutMs)
{
    // The host interfaces do their pending work before the command handler waits, so work that
    // falls due during the wait is picked up on the next pass, up to timeoutMs later.
    OcfHostInterface::GetInstance()->Run();
    Ocp1HostInterface::GetInstance()->Run();
    if (m_state && m_state->velinStarted) {
        VelinHostInterface::GetInstance()->Run();
    }
    OcaCommandHandler::GetInstance()->RunWithTimeout(timeoutMs);
}

void OcaTestDevice::Stop()
{
    // With no State there is nothing to undo, so Stop may be called repeatedly, before Start, or
    // by the destructor after an explicit Stop.
    if (!m_state) {
        return;
    }
    State& state = *m_state;
    if (state.constructed) {
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kShuttingDown);
    }
    if (state.network) {
        // Closing the connections comes first, while the command handler still runs and can deal
        // with their loss. Teardown of the network waits until the handler has been shut down.
        state.network->Shutdown();
        if (state.handlerStarted) {
            // The connections shut down are reported lost on this pass.
            OcaCommandHandler::GetInstance()->RunWithTimeout(0);
        }
    }
    if (state.handlerStarted) {
        OcaCommandHandler::GetInstance()->Shutdown();
    }
    if (state.network) {
        if (state.networkInitialized) {
            state.network->Teardown();
        }
        if (state.networkInTree) {
            // The root block was given the object by reference, so it has to let go of it before
            // the reset below destroys the network.
            OcaBlock::GetRootBlock()->RemoveObject(state.network->GetObjectNumber());
        }
        state.network.reset();
    }
    OcaCommandHandler::FreeInstance();
    if (state.constructed) {
        state.director.DestructObjects();
    }
    // What a construction that stopped half-way leaves behind.
    OcaMediaClockManager::FreeInstance();
    OcaSubscriptionManager::FreeInstance();
    OcaNetworkManager::FreeInstance();
    OcaSecurityManager::FreeInstance();
    OcaDeviceManager::FreeInstance();
    OcaBlock::FreeRootBlock();
    if (state.velinStarted) {
        VelinHostInterface::GetInstance()->Terminate();
        VelinHostInterface::FreeInstance();
        RuviOcp1Network::SetLocalPortRangeSettingPath("");
    }
    if (state.ocp1Started) {
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
    }
    if (state.sinkAdded) {
        // The sink is a member of the State, so the logger must drop it, and that has to happen
        // before the OCF host interface is freed.
        OcfHostInterface::GetLogger()->RemoveLogger(state.sink);
    }
    if (state.ocfStarted) {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }
    if (state.socketLibraryStarted) {
        HostInterfaceSocketLibraryCleanup();
    }
    // The hook points into the State and is cleared before the State is destroyed; the other order
    // would leave it dangling.
    SetSystemRestart(nullptr);
    m_state.reset();
}

uint16_t OcaTestDevice::GetPort() const
{
    // Gives 0 before Start, after Stop, and when a start failed before the network was created.
    // With port 0 in the options, this is where the system's choice can be read.
    return m_state && m_state->network ? m_state->network->GetBoundInsecurePort() : 0;
}

uint16_t OcaTestDevice::GetSecurePort() const
{
    return m_state && m_state->network ? m_state->network->GetBoundSecurePort() : 0;
}

int OcaTestDevice::GetResetRequests() const
{
    // The counter lives in the State, so each Start begins at 0 and Stop discards it; read it
    // before stopping.
    return m_state ? m_state->restart.requests : 0;
}
