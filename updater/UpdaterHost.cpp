/*
 * Implements the host side of the reduced device: sockets by handle, the package file, the
 * advertisement and the configuration values. HostInitialize() brings up the interfaces the other
 * calls rely on, and HostReset() takes them down and then installs a verified package. An upload
 * runs through HostPrepareImageUpdate(), the writes and the verification, which leaves a checked
 * descriptor in m_verifiedFd for Install(). Waits for network input go through PollFed(), which
 * feeds the watchdog and ends early once a stop is requested. The stop flag and its pipe are
 * shared by the whole process.
 */
#include "UpdaterHost.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HostCommand.h"
#include "IOcfConfigure.h"
#include "IOcp1Network.h"
#include "IOcp1Service.h"
#include "IOcp1Socket.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceLinuxFactory.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "UploadFile.h"
#include "VelinRuvi.h"
#include "Watchdog.h"

namespace {

constexpr const char* kSourceTag = "RuviDeviceUpdater";
constexpr size_t kMaxLogLength = 1536;
constexpr size_t kMaxNameLength = 255;
constexpr const char* kPackageName = "RuviDevice";

// The flag holds the state and the pipe only wakes a poll() in progress. Both outlive a single
// host, so a stop stays in force for later passes.
std::atomic<bool> g_stopRequested{false};
int g_stopPipe[2] = {-1, -1};

// Works on a copy of the base command, so the settings keep theirs: a base of {"rpm"} with {"-U"}
// gives {"rpm", "-U"}.
std::vector<std::string> Command(std::vector<std::string> base, std::initializer_list<std::string> more)
{
    base.insert(base.end(), more);
    return base;
}

}  // namespace

// Lines of the OCF logger on standard output, flushed each: the updater
// logs to the console only.
class UpdaterHost::ConsoleSink : public IOcfLog::IOcfLogger
{
public:
    // The level is ignored here; this sink prints each line it is handed.
    void LogInternal(uint8_t, const std::string& line) override
    {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

// Creates the pipe once; later calls keep the existing one. Non-blocking, so that RequestStop()
// cannot hang on a full pipe.
bool UpdaterHost::PrepareStopPipe()
{
    if (g_stopPipe[0] >= 0) {
        return true;
    }
    return pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

// Waits like poll() but in slices, feeding the watchdog before each one. Returns the number of
// ready descriptors, -1 on a poll error, and 0 for both a timeout and a stop, which callers tell
// apart with StopRequested(). A negative timeout waits without limit.
int UpdaterHost::PollFed(pollfd* descriptors, size_t count, int timeoutMs)
{
    std::vector<pollfd> pollers(descriptors, descriptors + count);
    // The stop pipe is an extra last entry in a copy, so it is not counted for the caller. Before
    // PrepareStopPipe() its descriptor is -1, which poll() ignores.
    pollers.push_back({g_stopPipe[0], POLLIN, 0});
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        FeedWatchdog();
        if (StopRequested()) {
            return 0;
        }
        int slice = kWaitSliceMs;
        if (timeoutMs >= 0) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            if (waited >= timeoutMs) {
                return 0;
            }
            // The last slice is cut to the time left: with 300 ms remaining and a longer slice,
            // poll() waits 300 ms.
            slice = static_cast<int>(std::min<long long>(slice, timeoutMs - waited));
        }
        const int ready = poll(pollers.data(), pollers.size(), slice);
        // An interrupted poll() is no error; the loop goes round and checks the stop flag and the
        // time again.
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        if (ready > 0 && !StopRequested()) {
            int readyCount = 0;
            for (size_t i = 0; i < count; ++i) {
                // Results are copied back only when no stop is pending. Otherwise the caller's
                // revents keep the values they came with.
                descriptors[i].revents = pollers[i].revents;
                readyCount += pollers[i].revents != 0 ? 1 : 0;
            }
            if (readyCount > 0) {
                return readyCount;
            }
        }
    }
}

void UpdaterHost::RequestStop()
{
    // The flag is set before the byte is written, so a wait woken by the pipe finds the stop
    // already requested. The byte is not read back, and the pipe stays readable from then on.
    g_stopRequested.store(true);
    if (g_stopPipe[1] >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = write(g_stopPipe[1], &wake, 1);
    }
}

bool UpdaterHost::StopRequested()
{
    return g_stopRequested.load();
}

UpdaterHost::UpdaterHost(const UpdaterSettings& settings, const Ocp1HostInterfaceFactory& factory)
    : m_settings(settings), m_ocp1Factory(factory)
{
}

UpdaterHost::~UpdaterHost()
{
    // Closes only the file descriptors. Sockets, the registration service and the host interfaces
    // are given back in HostReset(), which has to run first.
    CloseFiles();
}

void UpdaterHost::Log(uint8_t level, const char* prefix, int line, const char* format, ...)
{
    char text[kMaxLogLength];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Longer messages are dropped rather than cut.
    if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
        return;
    }
    // The finished text is passed through "%s", so a percent sign in it is not taken as a format
    // again.
    OcfHostInterface::GetLogger()->LogMessage(level, prefix, kSourceTag, static_cast<uint32_t>(line), "%s", text);
}

void UpdaterHost::LogError(const std::string& text, OcfLogSite where)
{
    // The caller's file and line: each is a site of the logger's limit.
    const char* file = where.file;
    // Only the file name is logged: "updater/ReducedDevice.cpp" becomes "ReducedDevice.cpp".
    const char* slash = std::strrchr(file, '/');
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError,
                                              slash != nullptr ? slash + 1 : file, {where.line, where}, "%s",
                                              text.c_str());
}

void UpdaterHost::SetLogLevel(uint8_t level)
{
    OcfHostInterface::GetLogger()->SetLogLevel(level);
}

bool UpdaterHost::HostInitialize()
{
    // Kept in a member because it is passed by reference; HostReset() frees it only after
    // terminating the interface.
    m_ocfFactory = std::make_unique<OcfHostInterfaceLinuxFactory>(m_settings.configFile);
    m_ocfUp = OcfHostInterface::GetInstance()->Initialize(*m_ocfFactory, 0, 0, 0, 0);
    // The second interface is tried only when the first is up. The two flags tell HostReset() what
    // there is to terminate after a failure at this point or later.
    m_ocp1Up = m_ocfUp && Ocp1HostInterface::GetInstance()->Initialize(m_ocp1Factory, 3, 1, 0);
    if (!m_ocfUp || !m_ocp1Up) {
        LogError("Unable to initialize host interfaces");
        return false;
    }
    m_sink = std::make_unique<ConsoleSink>();
    IOcfLog* logger = OcfHostInterface::GetLogger();
    logger->SetLogLevel(IOcfLog::kLevelInfo);
    // The logger is given a reference to the sink, so m_sinkAdded records that it must be removed
    // before m_sink is freed. A failure here costs the console output but not the pass.
    m_sinkAdded = logger->AddLogger(*m_sink);
    if (!m_sinkAdded) {
        Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__, "Unable to add the logger to the host interface");
    }
    m_service = Ocp1HostInterface::GetInstance()->RetrieveRegistrationService(true);
    IOcp1Network* network = Ocp1HostInterface::GetInstance()->GetNetworkObject();
    uint32_t index = 0;
    // Asks for one index only, so the first interface reported is the one used. Without any, the
    // pass fails here.
    if (network == nullptr || network->GetAvailableInterfaceIndexes(&index, 1) == 0) {
        LogError("Bootloader: No network interface detected!");
        return false;
    }
    IPParametersType type{};
    std::string address, gateway, dnsServer, domain;
    uint8_t prefix = 0;
    uint64_t speed = 0;
    bool up = false;
    // The domain is optional: when the configuration cannot be read, m_domain stays as it was and
    // the pass goes on.
    if (network->GetNetworkConfiguration(index, type, address, prefix, gateway, dnsServer, domain, speed, up)) {
        m_domain = domain;
    }
    VelinRuvi::SignalMdnsResponder();
    return true;
}

// The order matters: the service and the sockets go back to the interface before it terminates,
// the sink leaves the logger before it is freed, and the installation comes after all of that. It
// copes with a pass that failed early, as each step checks what was set up.
void UpdaterHost::HostReset()
{
    ServiceShutdown();
    for (auto& entry : m_sockets) {
        Release(entry.second);
    }
    m_sockets.clear();
    if (m_sinkAdded) {
        if (!OcfHostInterface::GetLogger()->RemoveLogger(*m_sink)) {
            Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__,
                "Unable to remove the logger from the host interface");
        }
        m_sinkAdded = false;
    }
    if (m_ocfUp) {
        Ocp1HostInterface::GetInstance()->Terminate();
        m_ocp1Up = false;
        OcfHostInterface::GetInstance()->Terminate();
        m_ocfUp = false;
    }
    m_sink.reset();
    m_ocfFactory.reset();
    if (m_packageFd >= 0) {
        close(m_packageFd);
        m_packageFd = -1;
    }
    // The pass's logger is gone: the installation's outcome goes to the
    // console logger that stands in between passes, under the same limit.
    if (m_verified && m_verifiedFd >= 0 && !m_uploadDone) {
        Install();
    }
    CloseFiles();
    m_verified = false;
    // The name goes last, after the installation has used the file through its descriptor.
    UploadFile::Remove(m_settings.uploadDirectory, kPackageFileName);
}

// Installs from the open descriptor, so rpm gets the very file that was checked, whatever the name
// in the upload directory refers to by then. --force lets the same or an older version replace the
// installed one.
void UpdaterHost::Install()
{
    const HostCommandResult installed =
        RunHostCommand(Command(m_settings.rpmCommand, {"-U", "--force", "--", kPassedDescriptorPath}), kMaxNameLength,
                       m_settings.installTimeoutMs, m_verifiedFd);
    // Each upload can end here: through the logger, under its limit.
    if (!installed.Succeeded()) {
        LogError("Installation of new version failed");
        return;
    }
    // svc -u tells the supervisor to bring the device service up again, now from the new package.
    const HostCommandResult started =
        RunHostCommand(Command(m_settings.svcCommand, {"-u", m_settings.deviceServiceDirectory}),
                       kMaxNameLength, m_settings.svcTimeoutMs);
    if (!started.Succeeded()) {
        LogError("Service monitoring could not be started");
        return;
    }
    // Reached only when both commands succeeded. If just the service start failed, the flag stays
    // false and a package verified in a later pass is installed again.
    m_uploadDone = true;
}

// Each descriptor is set to -1 after closing, so a second call from the destructor does not close
// a number that has been reused since.
void UpdaterHost::CloseFiles()
{
    if (m_packageFd >= 0) {
        close(m_packageFd);
        m_packageFd = -1;
    }
    if (m_verifiedFd >= 0) {
        close(m_verifiedFd);
        m_verifiedFd = -1;
    }
}

bool UpdaterHost::HostPrepareImageUpdate()
{
    // Cleared before anything can fail, so a package verified earlier is not installed on the
    // strength of an old flag.
    m_verified = false;
    m_written = 0;
    // A file still open means an upload was neither verified nor ended by HostReset(); a second
    // one is refused.
    if (m_packageFd >= 0) {
        return false;
    }
    if (m_verifiedFd >= 0) {
        close(m_verifiedFd);
        m_verifiedFd = -1;
    }
    m_packageFd = UploadFile::Create(m_settings.uploadDirectory, kPackageFileName);
    if (m_packageFd < 0) {
        LogError("Unable to open update file for writing");
        return false;
    }
    return true;
}

bool UpdaterHost::HostWriteHostProcessorImageData(uint32_t length, const uint8_t* data)
{
    if (m_packageFd < 0) {
        LogError("Unable to write data to update file");
        return false;
    }
    // Compares with the room left instead of adding, so nothing can overflow. With a limit of 1000
    // and 900 written, 100 more bytes pass and 101 do not; min() keeps the subtraction from going
    // below zero.
    if (length > m_settings.maxPackageSize - std::min(m_written, m_settings.maxPackageSize)) {
        Log(IOcfLog::kLevelError, IOcfLog::kPrefixError, __LINE__,
            "Update file would exceed its limit of %" PRIu64 " bytes", m_settings.maxPackageSize);
        return false;
    }
    uint32_t done = 0;
    // write() may take fewer bytes than asked, so it is repeated from where it stopped. An
    // interrupted call is simply tried again.
    while (done < length) {
        const ssize_t written = write(m_packageFd, data + done, length - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            LogError("Unable to write data to update file");
            return false;
        }
        done += static_cast<uint32_t>(written);
    }
    // Counts only blocks written in full; verification reads back exactly this many bytes.
    m_written += length;
    return true;
}

// Reads the file back and compares its CRC, then checks the leading magic bytes, then asks rpm for
// the package name. True leaves m_verifiedFd open for Install(); after a failure no verified
// descriptor remains. Either way the package file is closed to further writes.
bool UpdaterHost::HostVerifyHostProcessorImage(uint32_t crc)
{
    if (m_packageFd < 0) {
        return false;
    }
    bool matches = false;
    uint8_t head[sizeof UploadFile::kRpmMagic] = {};
    if (lseek(m_packageFd, 0, SEEK_SET) != 0) {
        LogError("Unable to reset file pointer in update file");
    } else {
        uint32_t calculated = 0;
        uint64_t left = m_written;
        uint64_t offset = 0;
        bool complete = true;
        uint8_t chunk[4096];
        while (left > 0) {
            // A file of 5000 bytes is read as 4096 and then 904.
            const size_t want = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
            const ssize_t got = read(m_packageFd, chunk, want);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // End of file before m_written bytes means the file is shorter than what was written,
            // which fails the check like a read error.
            if (got <= 0) {
                complete = false;
                break;
            }
            // The first bytes are collected by their offset in the file, so they come out right
            // even if the first reads are very short.
            for (ssize_t i = 0; i < got && offset + static_cast<uint64_t>(i) < sizeof head; ++i) {
                head[offset + static_cast<uint64_t>(i)] = chunk[i];
            }
            calculated = UploadFile::Crc32Continue(calculated, chunk, static_cast<size_t>(got));
            left -= static_cast<uint64_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        if (!complete) {
            LogError("Update file could not be read back");
        } else if (calculated != crc) {
            Log(IOcfLog::kLevelError, IOcfLog::kPrefixError, __LINE__, "Calculated CRC %X, does not match expected CRC %X",
                calculated, crc);
        } else {
            matches = true;
        }
    }
    // The name closes the package file in every case; the checked file
    // stays reachable through its own descriptor for rpm.
    if (matches) {
        m_verifiedFd = fcntl(m_packageFd, F_DUPFD_CLOEXEC, 0);
    }
    close(m_packageFd);
    m_packageFd = -1;
    // A matching file whose descriptor could not be duplicated also fails, since Install() would
    // have nothing to work on.
    if (!matches || m_verifiedFd < 0) {
        return false;
    }
    // The length test also catches an empty upload: with no bytes read the CRC stays 0 and would
    // match an expected 0.
    if (m_written < sizeof head || std::memcmp(head, UploadFile::kRpmMagic, sizeof head) != 0) {
        Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__, "Uploaded file is probably not an RuviDevice package");
        close(m_verifiedFd);
        m_verifiedFd = -1;
        return false;
    }
    m_verified = CheckPackage();
    if (!m_verified) {
        close(m_verifiedFd);
        m_verifiedFd = -1;
    }
    return m_verified;
}

bool UpdaterHost::CheckPackage()
{
    // --nomanifest: a file that is no package is not read as a list of paths.
    const HostCommandResult result = RunHostCommand(
        Command(m_settings.rpmCommand, {"-qp", "--nomanifest", "--queryformat", "%{NAME}", "--", kPassedDescriptorPath}),
        kMaxNameLength, m_settings.queryTimeoutMs, m_verifiedFd);
    // Three outcomes are told apart: the command did not start, it ran but failed, or it named
    // another package.
    if (!result.started) {
        LogError("Unable to create pipe to RPM command for querying package name of uploaded file");
        return false;
    }
    if (!result.Succeeded()) {
        Log(IOcfLog::kLevelError, IOcfLog::kPrefixError, __LINE__,
            "RPM command for querying package name of uploaded file not finished correctly (result = %d)",
            result.waitStatus);
        return false;
    }
    // The query format has no line break, so the whole output is the name, and it must equal
    // kPackageName exactly.
    if (result.firstLine != kPackageName) {
        Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__, "Uploaded file is probably not an RuviDevice package");
        return false;
    }
    Log(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __LINE__, "Uploaded file is an RuviDevice package");
    return true;
}

uint32_t UpdaterHost::ConfigureGetModelID()
{
    uint32_t manufacturer = 0;
    uint32_t model = 0;
    IOcfConfigure* configuration = OcfHostInterface::GetInstance()->GetConfigurationObject();
    if (configuration != nullptr) {
        configuration->GetModelGUID(manufacturer, model);
    }
    // Stays 0 when there is no configuration object.
    return model;
}

uint64_t UpdaterHost::ConfigureGetSerialNumber()
{
    IOcfConfigure* configuration = OcfHostInterface::GetInstance()->GetConfigurationObject();
    if (configuration == nullptr) {
        return 0;
    }
    // The serial number text is read as hexadecimal: "1A2B" gives 6699. Reading stops at the first
    // character that is no hex digit, and text without any at its start gives 0.
    return std::strtoull(configuration->GetSerialNumber().c_str(), nullptr, 16);
}

void UpdaterHost::ConfigureGetMACAddress(uint8_t* mac)
{
    // Looked up until it succeeds once and then served from m_mac. A failed lookup is not reported
    // to the caller, and the next call tries again.
    if (!m_macKnown) {
        IOcp1Network* network = Ocp1HostInterface::GetInstance()->GetNetworkObject();
        uint32_t index = 0;
        if (network != nullptr && network->GetAvailableInterfaceIndexes(&index, 1) > 0 &&
            network->GetMACAddress(index, m_mac, sizeof m_mac)) {
            m_macKnown = true;
        }
    }
    std::memcpy(mac, m_mac, sizeof m_mac);
}

std::string UpdaterHost::ConfigureGetNodeName()
{
    IOcfConfigure* configuration = OcfHostInterface::GetInstance()->GetConfigurationObject();
    return configuration != nullptr ? configuration->GetDeviceName() : std::string();
}

std::string UpdaterHost::ConfigureGetUserInventoryCode()
{
    IOcfConfigure* configuration = OcfHostInterface::GetInstance()->GetConfigurationObject();
    return configuration != nullptr ? configuration->GetUserInventoryCode() : std::string();
}

int UpdaterHost::ServiceRegister(const std::string& name, const std::string& type, uint16_t port,
                                 const std::string& text)
{
    // With advertising switched off this reports success, because ReducedDevice::Initialize()
    // gives up the pass on any other value.
    if (!m_settings.advertise) {
        return 0;
    }
    if (m_service == nullptr) {
        return -1;
    }
    return static_cast<int>(m_service->Register(0, name, type, port, {text}, m_domain, nullptr));
}

void UpdaterHost::ServiceShutdown()
{
    // Clearing the pointer makes a second call harmless: ReducedDevice calls this at the end of a
    // pass, and HostReset() does so again.
    if (m_service != nullptr) {
        Ocp1HostInterface::GetInstance()->ReleaseRegistrationService(m_service);
        m_service = nullptr;
    }
    m_domain.clear();
}

IOcp1Socket* UpdaterHost::Find(uint32_t handle) const
{
    const auto found = m_sockets.find(handle);
    return found != m_sockets.end() ? found->second : nullptr;
}

// Takes over a socket that is ready for use. Numbers count up rather than being reused, so a
// handle already closed does not come to mean a newer socket.
uint32_t UpdaterHost::Adopt(IOcp1Socket* socket)
{
    const uint32_t handle = m_nextHandle++;
    m_sockets[handle] = socket;
    return handle;
}

// Does not touch m_sockets; a caller whose socket is in the map has to remove the entry itself.
void UpdaterHost::Release(IOcp1Socket* socket)
{
    socket->Close();
    Ocp1HostInterface::GetInstance()->ReleaseSocket(socket);
}

uint32_t UpdaterHost::SocketCreateTcpListenSocket(uint16_t port)
{
    IOcp1Socket* socket = Ocp1HostInterface::GetInstance()->RetrieveSocket(kSocketNetworkProtocolIPv4,
                                                                           kSocketTransportProtocolTCP);
    if (socket == nullptr) {
        return 0;
    }
    // The socket gets a handle only after all three steps worked. Until then it is not in
    // m_sockets, so HostReset() would not find it and it must be released here.
    if (!socket->Open() || !socket->Bind(port) || !socket->Listen(1)) {
        Release(socket);
        return 0;
    }
    return Adopt(socket);
}

uint32_t UpdaterHost::SocketAcceptSelect(uint32_t count, uint32_t* handles)
{
    std::vector<pollfd> pollers;
    for (uint32_t i = 0; i < count; ++i) {
        IOcp1Socket* socket = Find(handles[i]);
        // An unknown handle becomes descriptor -1, which poll() skips, so positions in pollers and
        // handles still match.
        pollers.push_back({socket != nullptr ? socket->GetDescriptor() : -1, POLLIN, 0});
    }
    const int ready = PollFed(pollers.data(), pollers.size(), -1);
    uint32_t readyCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Readiness without POLLIN, such as an error on the listener, does not count, so the
        // result can be 0 although PollFed() reported something.
        if (ready <= 0 || StopRequested() || pollers[i].fd < 0 || (pollers[i].revents & POLLIN) == 0) {
            handles[i] = 0;
        } else {
            ++readyCount;
        }
    }
    return readyCount;
}

uint32_t UpdaterHost::SocketAccept(uint32_t listenHandle, bool secure)
{
    IOcp1Socket* listener = Find(listenHandle);
    if (listener == nullptr) {
        return 0;
    }
    IOcp1Socket* connection = Ocp1HostInterface::GetInstance()->RetrieveSocket(kSocketNetworkProtocolIPv4,
                                                                               kSocketTransportProtocolTCP);
    if (connection == nullptr) {
        return 0;
    }
    // The accepted connection goes into a socket retrieved beforehand, which has to be given back
    // when accepting fails.
    if (!(secure ? listener->AcceptSecure(*connection) : listener->Accept(*connection))) {
        Release(connection);
        return 0;
    }
    return Adopt(connection);
}

uint32_t UpdaterHost::SocketSend(uint32_t handle, uint32_t length, const uint8_t* data)
{
    FeedWatchdog();
    IOcp1Socket* socket = Find(handle);
    // Send() takes a signed 32-bit length, so a larger one would turn negative in the cast.
    if (socket == nullptr || length > INT32_MAX) {
        return 0;
    }
    const int32_t sent = socket->Send(data, static_cast<int32_t>(length));
    return sent > 0 ? static_cast<uint32_t>(sent) : 0;
}

uint32_t UpdaterHost::SocketReceive(uint32_t handle, uint32_t maximum, uint8_t* buffer)
{
    FeedWatchdog();
    IOcp1Socket* socket = Find(handle);
    if (socket == nullptr || maximum == 0 || maximum > INT32_MAX) {
        return 0;
    }
    for (;;) {
        if (StopRequested()) {
            return 0;
        }
        // Waits only when the socket reports nothing pending, because data already taken off the
        // descriptor would not wake poll().
        if (!socket->ReceiveDataPending()) {
            // One controller must not hold the only connection for good; the
            // watchdog hears from every slice of the wait, so that it is the
            // idle drop that ends a silent controller, not a machine restart.
            pollfd poller = {socket->GetDescriptor(), POLLIN, 0};
            const int ready = PollFed(&poller, 1, static_cast<int>(m_settings.idleTimeoutMs));
            // PollFed() returns 0 for a stop as well, so the idle message is logged only when no
            // stop was requested. The 0 returned makes ReducedDevice close the connection.
            if (ready == 0 && !StopRequested()) {
                Log(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __LINE__,
                    "No data from the controller for %u ms, closing the connection", m_settings.idleTimeoutMs);
                return 0;
            }
            if (ready < 0 || StopRequested()) {
                return 0;
            }
        }
        FeedWatchdog();
        const int32_t received = socket->Receive(buffer, static_cast<int32_t>(maximum));
        return received > 0 ? static_cast<uint32_t>(received) : 0;
    }
}

void UpdaterHost::SocketCloseSocket(uint32_t handle)
{
    IOcp1Socket* socket = Find(handle);
    if (socket != nullptr) {
        // Removed from the map first, so no handle leads to a socket that has been given back.
        // Unknown or already closed handles are ignored.
        m_sockets.erase(handle);
        Release(socket);
    }
}
