// The routing bridge's link to ruvid: setting it up and tearing it down, the
// bounded waits that drive a routing client, the write path every change
// takes, start-up, the run loop and the supervision of the link.
#include "VelinRuvi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "IOcp1Network.h"
#include "Ocp1HostInterface.h"
#include "VelinRuviInternal.h"
#include "Watchdog.h"
#include "hal_event_loop.h"
#include "ruvip.h"
#include "zgcp2_message.h"

namespace {

// Counts repeats after a first attempt that Initialize makes outside the loop, so a start-up tries
// the link up to 11 times.
constexpr int kInitializeRetries = 10;
// Unlike kInitializeRetries this is the full number of tries, the first one included.
constexpr int kFixedSettingsAttempts = 10;
constexpr uint32_t kRetrySleepMs = 100;
constexpr int64_t kMicrosPerSecond = 1000000;
// In bit/s, the unit in which CheckLinkSpeed gets the adapter's speed; divided by kBitsPerMbit it
// appears as 1000 Mbit/s in the log.
constexpr uint64_t kRequiredLinkSpeed = 1000000000ULL;
constexpr uint64_t kBitsPerMbit = 1000000ULL;

// Guards s_defaultSettings: both accessors copy the whole structure under it, so a reader gets no
// half-written strings.
std::mutex s_defaultSettingsMutex;
VelinRuviSettings s_defaultSettings;

// One signed count of microseconds, so that waits and deadlines can be subtracted and compared: 1
// s and 500000 us become 1500000, and a deadline that has passed shows as a negative rest.
int64_t Micros(const timeval& value)
{
    return static_cast<int64_t>(value.tv_sec) * kMicrosPerSecond + value.tv_usec;
}

// The inverse of Micros for values from zero up: 2500000 becomes 2 s and 500000 us. A negative
// rest becomes zero, since select rejects a negative timeout; SelectAndProcess also relies on this
// when it tests the remaining time against exactly zero.
timeval FromMicros(int64_t micros)
{
    if (micros < 0) {
        micros = 0;
    }
    timeval value;
    value.tv_sec = static_cast<time_t>(micros / kMicrosPerSecond);
    value.tv_usec = static_cast<suseconds_t>(micros % kMicrosPerSecond);
    return value;
}

// The clock of the routing clients' next action times.
int64_t NowMicros()
{
    hal_utime now{0, 0};
    hal_event_loop_get_time(&now);
    // Widened before the multiplication: 2200 s times 1000000 no longer fits in a signed 32-bit
    // value.
    return static_cast<int64_t>(now.seconds) * kMicrosPerSecond + now.microseconds;
}

}  // namespace

std::atomic<bool> VelinRuvi::m_bActive{false};

// Reaches the objects built afterwards through the one-argument constructor, which takes a copy of
// the defaults at that moment. SignalMdnsResponder reads the defaults on each call and so follows
// a later change at once.
void VelinRuvi::SetDefaultSettings(const VelinRuviSettings& settings)
{
    std::lock_guard<std::mutex> lock(s_defaultSettingsMutex);
    s_defaultSettings = settings;
}

VelinRuviSettings VelinRuvi::GetDefaultSettings()
{
    std::lock_guard<std::mutex> lock(s_defaultSettingsMutex);
    return s_defaultSettings;
}

// The null clock makes the other constructor create the system clock; a caller with its own
// settings or clock uses that constructor directly.
VelinRuvi::VelinRuvi(uint32_t interfaceIndex) : VelinRuvi(interfaceIndex, GetDefaultSettings(), nullptr) {}

VelinRuvi::VelinRuvi(uint32_t interfaceIndex, const VelinRuviSettings& settings,
                     std::shared_ptr<IVelinRuviClock> clock)
    : m_interfaceIndex(interfaceIndex),
      m_settings(settings),
      m_clock(clock != nullptr ? std::move(clock) : std::make_shared<VelinRuviSystemClock>())
{
    // BeginLink hands m_link to the long-lived client as its context, so the owner pointer is the
    // way back from the link to this object.
    m_link.owner = this;
    zerva_sockets_clear(&m_sockets);
    // One reference for the short-lived clients, held for the object's life,
    // so that changes still go out while the link is down.
    if (hal_env_setup(&m_env) != HAL_ERROR_SUCCESS) {
        // Null is the mark the rest of the class tests: RequireEnvironment, CreateNewRuviClient
        // and CopyToStartup refuse to work without m_env, and the destructor then has nothing to
        // release.
        m_env = nullptr;
    }
    // One reading for all three marks, so that the intervals count from the same moment, the
    // object's creation, and not from tick zero.
    const uint32_t now = m_clock->GetTickCount();
    m_lastPtpCheck = now;
    m_lastDomainCheck = now;
    m_createdTick = now;
}

// The order matters: background changes are cancelled while both environments still exist, then
// the link's client and its environment go, and m_env goes last because the short-lived clients
// are created from it.
VelinRuvi::~VelinRuvi()
{
    CancelBackgroundChanges();
    TeardownRuviEnvironment();
    if (m_env != nullptr) {
        hal_env_release(m_env);
    }
}

const char* VelinRuvi::ErrorText(hal_error error)
{
    // Every call offers the same buffer, for errors of the short-lived clients too, so use the
    // returned text before asking for the next one.
    return hal_error_message(error, m_link.errorText);
}

// A non-null model does not yet mean a complete one: the client exists from BeginLink on, while
// its components arrive later. m_bUp is set only once AdvanceLink has seen them all.
ruvi_device* VelinRuvi::Model() const
{
    return m_link.client != nullptr ? ruvi_client_get_model(m_link.client) : nullptr;
}

const char* VelinRuvi::RuviDeviceTypeToString(RuviDeviceType type)
{
    switch (type) {
    case RuviDeviceTypeEnterprise:
        return "Enterprise";
    case RuviDeviceTypeSlave:
        return "Slave";
    case RuviDeviceTypeSlaveSingleNode:
        return "SlaveSingleNode";
    }
    // Reached by a value outside the enumeration, which is possible because RetrieveType casts a
    // stored number to the type.
    return "?";
}

bool VelinRuvi::ParseIpv4Address(const char* text, uint32_t& address)
{
    if (text == nullptr || text[0] == '\0') {
        address = 0;
        return true;
    }
    // inet_addr reports all ones as its error: that one address is taken by name.
    if (strcmp(text, "255.255.255.255") == 0) {
        // All ones read the same in either byte order, so no conversion is needed.
        address = INADDR_BROADCAST;
        return true;
    }
    const in_addr_t parsed = inet_addr(text);
    if (parsed == INADDR_NONE) {
        return false;
    }
    address = parsed;
    return true;
}

std::string VelinRuvi::Ipv4AddressToString(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {0};
    in_addr value;
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

bool VelinRuvi::IsActive()
{
    return m_bActive.load();
}

void VelinRuvi::SignalMdnsResponder()
{
    // Goes by the process-wide defaults, not by the m_settings of an instance, which may name
    // another file.
    SignalMdnsResponderAt(GetDefaultSettings().mdnsPidFile);
}

void VelinRuvi::SignalMdnsResponderAt(const std::string& pidFile)
{
    // The default action of SIGUSR2 ends a process, so the file must name one that handles the
    // signal.
    SignalProcessFromPidFile(pidFile, SIGUSR2, kVelinRuviSourcePath);
}

std::string VelinRuvi::GetPeerAddress() const
{
    if (m_link.client == nullptr) {
        return "0.0.0.0";
    }
    const ruvi_device* model = Model();
    if (model == nullptr) {
        RUVI_LOG_ERROR("No model");
        return "0.0.0.0";
    }
    const ruvi_dhcp* dhcp = ruvi_device_get_dhcp(model);
    if (dhcp == nullptr) {
        RUVI_LOG_ERROR("Failed to get dhcp");
        return "0.0.0.0";
    }
    return Ipv4AddressToString(ruvi_dhcp_get_peer_address(dhcp));
}

hal_error VelinRuvi::RetrieveType()
{
    // The model is only checked for its presence; the type stored is Enterprise. Once retrieved,
    // it is kept until m_bTypeRetrieved is cleared.
    hal_error result = HAL_ERROR_SUCCESS;
    // Without a client the result stays a success although nothing was retrieved. Initialize
    // depends on this to succeed while the daemon is down, and PerformRun asks again once the link
    // is up.
    if (!m_bTypeRetrieved && m_link.client != nullptr) {
        if (Model() != nullptr) {
            m_deviceType = RuviDeviceTypeEnterprise;
            m_bTypeRetrieved = true;
        } else {
            RUVI_LOG_ERROR("No model");
            result = HAL_ERROR_INVALIDPARAMETER;
        }
    }
    RUVI_LOG_INFO("Detected RUVI device type %s (retrieved = %s)",
                  RuviDeviceTypeToString(static_cast<RuviDeviceType>(m_deviceType.load())),
                  m_bTypeRetrieved ? "true" : "false");
    return result;
}

// ---- Waits -------------------------------------------------------------------------------

hal_error VelinRuvi::SelectAndProcess(ruvi_client* client, zerva_sockets& sockets, timeval& nextActionTime,
                                      timeval& timeout)
{
    // One wait and at most one processing step, the building block of all the loops below. The
    // wait is the smallest of the caller's time, the time to the client's next action and one
    // slice. On return, timeout holds what the caller has left.
    const int64_t start = NowMicros();
    const int64_t next = Micros(nextActionTime);
    int64_t wait = Micros(timeout);
    // The client's own deadlines (keep-alive, reconnect) must not wait for the
    // end of a long select.
    if (next != 0) {
        // A zero next means no action is planned. With 5 s allowed and an action due in 2 s the
        // wait shrinks to 2 s; an action already overdue makes it 0, a mere poll, so that it is
        // processed at once.
        wait = std::min(wait, std::max<int64_t>(next - start, 0));
    }
    // A wait for a slow daemon may last seconds: it goes in slices, and the
    // watchdog hears from the main loop before each.
    if (wait > 0) {
        wait = std::min(wait, kWaitSliceMicros);
        FeedWatchdog();
    }
    // Counts only waits longer than the run loop's usual select, so the ordinary passes do not
    // raise the number.
    if (wait > Micros(m_settings.selectTimeoutShort)) {
        ++m_daemonWaits;
    }
    // A copy, because select overwrites its set, while the caller's set is still needed for
    // ruvi_client_process and, in the case of m_sockets, for later passes.
    fd_set readable = sockets.read_fds;
    timeval selectTimeout = FromMicros(wait);
    int ready = select(static_cast<int>(sockets.max_fd_plus_one), &readable, nullptr, nullptr, &selectTimeout);
    // Saved at once, as the clock call that follows may change errno.
    const int selectError = errno;
    const int64_t after = NowMicros();
    // Charges the time that really passed, not the time asked for: of 500000 us, a select that
    // returns after 200000 leaves 300000.
    timeout = FromMicros(Micros(timeout) - (after - start));
    if (ready < 0) {
        if (selectError != EINTR) {
            const hal_error error = hal_error_from_system_error(selectError);
            RUVI_LOG_ERROR("Error selecting: %s", ErrorText(error));
            return error;
        }
        // A signal is no failure: it counts as nothing ready, and the time spent has already been
        // deducted.
        ready = 0;
    }
    // Processing is also due without a ready socket when the next action time has come; otherwise
    // a quiet peer would keep keep-alives and connect timeouts from running.
    if (ready > 0 || (next != 0 && after >= next)) {
        // The event callbacks run inside ruvi_client_process, so a depth above zero tells code
        // called from there that it is within a processing step. A counter rather than a flag lets
        // steps nest.
        ++m_processingDepth;
        const hal_error result = ruvi_client_process(client, &sockets, &nextActionTime);
        --m_processingDepth;
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Error processing client: %s", ErrorText(result));
        }
        return result;
    }
    // A slice that ends with time left is a success and the caller loops on; only a used-up
    // timeout is reported. A poll with a zero timeout therefore ends in HAL_ERROR_TIMEDOUT
    // whenever nothing was there, which AdvanceLink and ProcessPendingEvents expect.
    return Micros(timeout) == 0 ? HAL_ERROR_TIMEDOUT : HAL_ERROR_SUCCESS;
}

hal_error VelinRuvi::WaitForState(ruvi_client* client, zerva_client_state_t state, bool resetEachWait)
{
    const int64_t window = Micros(m_settings.selectTimeoutLong);
    // resetEachWait only chooses how long the one deadline is, a single window or
    // kWindowsPerDeadline of them. Neither progress nor a Connect sent again moves it.
    const int64_t deadline = NowMicros() + (resetEachWait ? kWindowsPerDeadline * window : window);
    hal_error result = HAL_ERROR_SUCCESS;
    // The state is tested before the deadline, so a client that has reached it succeeds even if
    // the time has just run out.
    while (ruvi_client_get_state(client) != state) {
        const int64_t remaining = deadline - NowMicros();
        // The error state takes precedence over the deadline. Both only set result: the guards
        // below then skip the wait, and the end of the pass logs and returns.
        if (ruvi_client_get_state(client) == ZERVA_CLIENT_STATE_ERROR) {
            result = HAL_ERROR_INVALIDSTATE;
        } else if (remaining <= 0) {
            result = HAL_ERROR_TIMEDOUT;
        }
        zerva_sockets sockets;
        zerva_sockets_clear(&sockets);
        ruvi_client_get_sockets(client, &sockets);
        timeval next{0, 0};
        if (result == HAL_ERROR_SUCCESS && ruvi_client_get_next_action_time(client, &next) != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Failed to retrieve required information for ruvi client");
            return HAL_ERROR_FAULT;
        }
        // While connecting, the client's next action is giving up on its Connect.
        const bool connecting = ruvi_client_get_state(client) == ZERVA_CLIENT_STATE_CONNECTING;
        // Kept from before the wait, because SelectAndProcess hands next to ruvi_client_process,
        // which may replace it with a later time.
        const int64_t connectGivenUp = Micros(next);
        if (result == HAL_ERROR_SUCCESS) {
            timeval timeout = FromMicros(remaining);
            result = SelectAndProcess(client, sockets, next, timeout);
        }
        if (result == HAL_ERROR_SUCCESS && state == ZERVA_CLIENT_STATE_CONNECTED) {
            // A daemon that refuses, or is not there at all, refuses at once:
            // waiting longer would only hold the caller.
            if (ruvi_client_get_connect_refusal(client) != 0) {
                return HAL_ERROR_CONNREFUSED;
            }
            if (ruvi_client_get_state(client) == ZERVA_CLIENT_STATE_DISCONNECTED) {
                // The client gives a Connect two seconds; a daemon busy with its
                // start-up or its host commands reads it later. Silence is no
                // refusal: the Connect goes out again until the deadline.
                if (!connecting || connectGivenUp == 0 || NowMicros() < connectGivenUp) {
                    return HAL_ERROR_CONNREFUSED;
                }
                RUVI_LOG_WARNING("The routing daemon has not answered a Connect yet, sending it again");
                ruvi_client_disconnect(client);
                // A failure to send the new Connect lands in result and ends the wait just below.
                result = ruvi_client_connect_local(client);
            }
        }
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Wait for state failed. Result %s", ErrorText(result));
            return result;
        }
    }
    return result;
}

hal_error VelinRuvi::WaitForResponse(ruvi_client* client, ruvi_client_request* request, const timeval& timeout)
{
    // The timeout bounds a single wait, this deadline the sum of them, so a daemon that keeps the
    // client busy without answering cannot hold the caller for ever.
    const int64_t deadline = NowMicros() + kWindowsPerDeadline * Micros(timeout);
    hal_error result = HAL_ERROR_SUCCESS;
    while (result == HAL_ERROR_SUCCESS && ruvi_client_request_is_active(client, request)) {
        const int64_t remaining = deadline - NowMicros();
        // Once the connection is gone no answer can arrive on it, so the wait ends without using
        // up its deadline.
        if (ruvi_client_get_state(client) != ZERVA_CLIENT_STATE_CONNECTED) {
            result = HAL_ERROR_INVALIDSTATE;
        } else if (remaining <= 0) {
            result = HAL_ERROR_TIMEDOUT;
        } else {
            zerva_sockets sockets;
            zerva_sockets_clear(&sockets);
            ruvi_client_get_sockets(client, &sockets);
            timeval next{0, 0};
            ruvi_client_get_next_action_time(client, &next);
            // Built anew on each pass: what a slice has used up is not carried over here, and only
            // the deadline limits the total.
            timeval wait = FromMicros(std::min(Micros(timeout), remaining));
            result = SelectAndProcess(client, sockets, next, wait);
        }
    }
    if (result != HAL_ERROR_SUCCESS) {
        const zerva_client_state_t state = ruvi_client_get_state(client);
        RUVI_LOG_ERROR("Should cancel request %p to client with state %s (%d)", static_cast<void*>(request),
                       zerva_client_state_to_string(state), static_cast<int>(state));
    }
    // An answer is not an acceptance: the daemon answers a refused request too.
    const auto answer = m_responseStatus.find(std::make_pair(client, request));
    // RecordResponse has stored the status under this pair while SelectAndProcess was processing
    // the client. With no entry the result stands as the loop left it.
    if (answer != m_responseStatus.end()) {
        // Only a success can turn into a refusal; a timeout or lost connection keeps its own
        // error.
        if (result == HAL_ERROR_SUCCESS && answer->second != ZGCP2_SC_RESPONSE) {
            RUVI_LOG_ERROR("Request refused by the server: %s", ruvip_status_to_string(answer->second));
            result = HAL_ERROR_INVALIDDATA;
        }
        // Removed once read, so that a later request with the same client and id does not meet
        // this answer.
        m_responseStatus.erase(answer);
    }
    return result;
}

void VelinRuvi::RecordResponse(ruvi_client* client, const ruvi_client_event* event)
{
    // The cast is unchecked: this callback belongs only on clients whose context is the VelinRuvi
    // object, as NewChangeClient sets it. The long-lived client carries a Link instead and has
    // HandleEvent.
    VelinRuvi* self = static_cast<VelinRuvi*>(ruvi_client_get_context(client));
    if (self != nullptr && (ruvi_client_event_get_flags(event) & RUVI_CLIENT_EVENT_REQUEST_COMPLETED) != 0) {
        const auto key = std::make_pair(static_cast<const ruvi_client*>(client),
                                        static_cast<const ruvi_client_request*>(ruvi_client_event_get_request_id(event)));
        // The answer is only stored here, since the callback runs in the middle of processing;
        // WaitForResponse judges it after its loop.
        self->m_responseStatus[key] = ruvi_client_event_get_response_status(event);
    }
}

hal_error VelinRuvi::WaitForStaleUpdates(bool wait)
{
    if (m_link.client == nullptr) {
        // The run loop asks on every pass while the link is down: only a
        // caller that needs the model hears of it.
        if (wait) {
            RUVI_LOG_ERROR("hal_env is currently not available. Unable to execute request function");
        }
        // A success even for a caller that wanted to wait, so success is no proof of a model; such
        // a caller must still check for one.
        return HAL_ERROR_SUCCESS;
    }
    const int64_t deadline = NowMicros() + kWindowsPerDeadline * Micros(m_settings.selectTimeoutLong);
    hal_error result = HAL_ERROR_SUCCESS;
    // Stale flags name the parts of the mirror that are yet to arrive. The loop also ends with
    // success when the connection drops, so the mirror may then still be incomplete. With wait
    // false it makes no pass at all.
    while (wait && result == HAL_ERROR_SUCCESS && ruvi_client_get_stale_flags(m_link.client) != 0 &&
           ruvi_client_get_state(m_link.client) == ZERVA_CLIENT_STATE_CONNECTED) {
        const int64_t remaining = deadline - NowMicros();
        if (remaining <= 0) {
            result = HAL_ERROR_TIMEDOUT;
        } else {
            zerva_sockets sockets;
            zerva_sockets_clear(&sockets);
            ruvi_client_get_sockets(m_link.client, &sockets);
            timeval next{0, 0};
            ruvi_client_get_next_action_time(m_link.client, &next);
            timeval timeout = FromMicros(std::min(Micros(m_settings.selectTimeoutLong), remaining));
            result = SelectAndProcess(m_link.client, sockets, next, timeout);
        }
    }
    return result;
}

// ---- The link ----------------------------------------------------------------------------

hal_error VelinRuvi::InitializeRuviEnvironment()
{
    // The waiting form of the link set-up, built from the same two steps that
    // ReconnectWithoutWaiting spreads over many passes. The loop ends because AdvanceLink stays
    // pending only until its stage's deadline. A failed attempt has already been torn down, so the
    // caller can simply try again.
    if (BeginLink() != HAL_ERROR_SUCCESS) {
        return HAL_ERROR_FAULT;
    }
    LinkProgress progress = LinkProgress::Pending;
    while (progress == LinkProgress::Pending) {
        progress = AdvanceLink(m_settings.selectTimeoutLong);
    }
    return progress == LinkProgress::Up ? HAL_ERROR_SUCCESS : HAL_ERROR_FAULT;
}

hal_error VelinRuvi::BeginLink()
{
    // Must start with no client and no environment in m_link, since both pointers are overwritten
    // here. It only sends the Connect; AdvanceLink takes the attempt from there to its end.
    hal_error result = hal_env_setup(&m_link.env);
    if (result != HAL_ERROR_SUCCESS) {
        // Nulled so that the teardown below does not release what was never set up; the client
        // pointer is treated the same way.
        m_link.env = nullptr;
        RUVI_LOG_ERROR("Failed setup new halvorin environment. Result %d", static_cast<int>(result));
    }
    if (result == HAL_ERROR_SUCCESS) {
        result = ruvi_client_new(m_link.env, nullptr, &m_link.client);
        if (result != HAL_ERROR_SUCCESS) {
            m_link.client = nullptr;
        }
    }
    if (result == HAL_ERROR_SUCCESS) {
        // Context and handler are in place before the Connect goes out, so that the first event
        // already finds them.
        ruvi_client_set_context(m_link.client, &m_link);
        ruvi_client_set_event_cb(m_link.client, HandleEvent);
        result = ruvi_client_connect_local(m_link.client);
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Failed to connect to server");
        }
    }
    if (result != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("RUVI environment not initialized!!!");
        TeardownRuviEnvironment();
        return HAL_ERROR_FAULT;
    }
    RUVI_LOG_INFO("Waiting for connection with server..");
    // An attempt has two stages, connecting and then receiving the model, each with its own
    // deadline. This is the first.
    m_linkModelStage = false;
    m_linkDeadline = NowMicros() + kWindowsPerDeadline * Micros(m_settings.selectTimeoutLong);
    return HAL_ERROR_SUCCESS;
}

VelinRuvi::LinkProgress VelinRuvi::AdvanceLink(const timeval& wait)
{
    // One step of the attempt: at most one wait, then a verdict from the client's state. Up leaves
    // m_sockets, m_nextActionTime and the cache ready for the run loop, Pending asks to be called
    // again, and Failed leaves nothing of the attempt behind, so the next one starts with
    // BeginLink.
    ruvi_client* client = m_link.client;
    if (client == nullptr) {
        return LinkProgress::Failed;
    }
    const int64_t now = NowMicros();
    const bool connected = ruvi_client_get_state(client) == ZERVA_CLIENT_STATE_CONNECTED;
    hal_error result = HAL_ERROR_SUCCESS;
    // A client that is connected and has its whole model needs no further wait.
    if (!connected || ruvi_client_get_stale_flags(client) != 0) {
        zerva_sockets sockets;
        zerva_sockets_clear(&sockets);
        ruvi_client_get_sockets(client, &sockets);
        timeval next{0, 0};
        ruvi_client_get_next_action_time(client, &next);
        // The step never outlasts its stage: with a wait of 5 s and 2 s left to the deadline it
        // takes 2 s at most.
        timeval timeout = FromMicros(std::min(Micros(wait), std::max<int64_t>(m_linkDeadline - now, 0)));
        result = SelectAndProcess(client, sockets, next, timeout);
        // Only this step's time has run out, which is the normal outcome of a zero wait. Whether
        // the attempt is over is for m_linkDeadline to decide.
        if (result == HAL_ERROR_TIMEDOUT) {
            result = HAL_ERROR_SUCCESS;
        }
    }
    // Read again because the processing above may have changed it.
    const zerva_client_state_t state = ruvi_client_get_state(client);
    if (state == ZERVA_CLIENT_STATE_CONNECTED && !m_linkModelStage) {
        // The mirror is only worth reading once every component has arrived:
        // the daemon gets a stage of its own for sending them.
        RUVI_LOG_INFO("RUVI environment connected");
        m_linkModelStage = true;
        m_linkDeadline = NowMicros() + kWindowsPerDeadline * Micros(m_settings.selectTimeoutLong);
    }
    // A refusal (or any fall back out of connecting) ends the attempt now.
    const bool refused = ruvi_client_get_connect_refusal(client) != 0 ||
                         (state != ZERVA_CLIENT_STATE_CONNECTED && state != ZERVA_CLIENT_STATE_CONNECTING);
    if (result == HAL_ERROR_SUCCESS && !refused && state == ZERVA_CLIENT_STATE_CONNECTED &&
        ruvi_client_get_stale_flags(client) == 0) {
        m_linkDeadline = 0;
        // The run loop passes these sockets and the action time to SelectAndProcess as soon as
        // m_bUp is set, so they are filled first. If either cannot be read, the attempt counts as
        // failed.
        zerva_sockets_clear(&m_sockets);
        result = ruvi_client_get_next_action_time(client, &m_nextActionTime);
        if (result == HAL_ERROR_SUCCESS) {
            result = ruvi_client_get_sockets(client, &m_sockets);
        }
        if (result == HAL_ERROR_SUCCESS) {
            // From here on RequireEnvironment lets changes through and PerformRun serves the link
            // instead of rebuilding it.
            m_bUp = true;
            RefreshCache();
            return LinkProgress::Up;
        }
    }
    // A client that is connected but still lacks components stays pending while its stage has
    // time; an error or a refusal ends the attempt whatever time is left.
    if (result == HAL_ERROR_SUCCESS && !refused && NowMicros() < m_linkDeadline) {
        return LinkProgress::Pending;
    }
    RUVI_LOG_ERROR(m_linkModelStage ? "Failed to receive the model of the server"
                                    : "Failed to wait for connection to server");
    m_linkDeadline = 0;
    TeardownRuviEnvironment();
    return LinkProgress::Failed;
}

// Works on a half-built link as well as a complete one, and a second call finds nothing to do, so
// BeginLink, AdvanceLink, the run loop and the destructor can all use it.
void VelinRuvi::TeardownRuviEnvironment()
{
    if (m_link.client == nullptr && m_link.env == nullptr) {
        m_bUp = false;
        return;
    }
    RUVI_LOG_ERROR("Tearing down connection");
    m_bUp = false;
    // The client goes before the environment it was created from.
    if (m_link.client != nullptr) {
        ruvi_client_disconnect(m_link.client);
        ruvi_client_delete(m_link.client);
        m_link.client = nullptr;
    }
    if (m_link.env != nullptr) {
        hal_env_release(m_link.env);
        m_link.env = nullptr;
    }
    // The old descriptor numbers may soon belong to other files of the process, so they must not
    // reach another select.
    zerva_sockets_clear(&m_sockets);
    m_nextActionTime = timeval{0, 0};
    RUVI_LOG_ERROR("Tore down connection");
}

// The main thread's copy of what other threads may read.
void VelinRuvi::RefreshCache()
{
    const ruvi_device* model = Model();
    // Without a model the last known address and domain stay in place.
    if (model == nullptr) {
        return;
    }
    const ruvi_base* base = ruvi_device_get_base(model);
    m_ownAddress = ruvi_base_get_address(base);
    // The domain goes through its mutex because a string cannot be read while another thread
    // assigns it.
    SetOwnDomainCache(ruvi_base_get_dns_domain_name(base));
}

std::string VelinRuvi::GetOwnDomainCache()
{
    // The copy is made under the lock, so the caller's string is independent of later refreshes.
    std::lock_guard<std::mutex> lock(m_ownDomainMutex);
    return m_ownDomain;
}

void VelinRuvi::SetOwnDomainCache(const std::string& domain)
{
    std::lock_guard<std::mutex> lock(m_ownDomainMutex);
    m_ownDomain = domain;
}

// ---- The write path ----------------------------------------------------------------------

ruvi_client* VelinRuvi::NewChangeClient(hal_env* env)
{
    // The daemon says nothing while it runs a change's host commands: the
    // client counts it lost no sooner than the longest wait for an answer.
    ruvi_client_config config;
    ruvi_client_config_init_defaults(&config);
    // Covers the longer of the two configured waits, multiplied as WaitForResponse does it for its
    // deadline. A result of 12500000 us is then split into 12 s and 500000 us.
    const int64_t longestWait = kWindowsPerDeadline * std::max(Micros(m_settings.selectTimeoutLong),
                                                               Micros(m_settings.selectTimeoutConfigureGeneral));
    const hal_utime silence{static_cast<int32_t>(longestWait / kMicrosPerSecond),
                            static_cast<int32_t>(longestWait % kMicrosPerSecond)};
    // Only ever raises the timeout; a default that is already longer stays.
    if (silence.seconds > config.keepalive_timeout.seconds) {
        ruvi_client_config_set_keepalive_timeout(&config, &silence);
    }
    ruvi_client* client = nullptr;
    if (ruvi_client_new(env, &config, &client) != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Failed to connect a new local client");
        return nullptr;
    }
    // No Link as context: the change-event handler leaves this client alone.
    ruvi_client_set_context(client, this);
    // RecordResponse expects this object as the context, so the two settings belong together.
    ruvi_client_set_event_cb(client, RecordResponse);
    return client;
}

// A refusal means nobody listens on the daemon's port. While the link still
// has the daemon, it is being started again: the Connect is tried again for a
// while. Without the link it is down, and the wait ends now.
bool VelinRuvi::LinkHasDaemon() const
{
    return m_link.client != nullptr && ruvi_client_get_state(m_link.client) == ZERVA_CLIENT_STATE_CONNECTED;
}

// A non-null client is not necessarily a connected one: a failed connect is logged and the client
// returned all the same, and FinalizeConfig then turns the change into an error. Null means no
// client could be made. The caller owns the result and gives it back through DisposeRuviClient.
ruvi_client* VelinRuvi::CreateNewRuviClient(hal_env* env, bool resetEachWait)
{
    if (env == nullptr) {
        RUVI_LOG_ERROR("hal_env not available to create new client");
        return nullptr;
    }
    ruvi_client* client = NewChangeClient(env);
    if (client == nullptr) {
        return nullptr;
    }
    if (ruvi_client_connect_local(client) != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Attempt to connect local client failed");
        return client;
    }
    hal_error result = WaitForState(client, ZERVA_CLIENT_STATE_CONNECTED, resetEachWait);
    // Only a refusal is tried again; a timeout has already used up its full wait. The link is
    // asked before each repeat, so the loop stops once it has lost the daemon too.
    for (int retry = 0; result == HAL_ERROR_CONNREFUSED && retry < kRefusedConnectRetries && LinkHasDaemon();
         ++retry) {
        RUVI_LOG_WARNING("The routing daemon refused a Connect, trying again");
        // Sleep does not feed the watchdog, unlike the waits in SelectAndProcess, so it is fed
        // before each pause.
        FeedWatchdog();
        m_clock->Sleep(kRefusedConnectPauseMs);
        ruvi_client_disconnect(client);
        result = ruvi_client_connect_local(client);
        if (result == HAL_ERROR_SUCCESS) {
            result = WaitForState(client, ZERVA_CLIENT_STATE_CONNECTED, resetEachWait);
        }
    }
    if (result != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Failed to connect local client: %s", ErrorText(result));
    }
    return client;
}

void VelinRuvi::DisposeRuviClient(ruvi_client* client)
{
    // Answers nobody waited for go with their client.
    for (auto it = m_responseStatus.begin(); it != m_responseStatus.end();) {
        // The answers are keyed by the client's address, which a later client may be given again;
        // entries left here could then pass for its own. erase returns the following entry, so the
        // loop advances in only one of the two cases.
        it = it->first.first == client ? m_responseStatus.erase(it) : std::next(it);
    }
    if (client != nullptr) {
        ruvi_client_disconnect(client);
        ruvi_client_delete(client);
    }
}

// Starts a change to one component. On failure *config is null, so the caller can hand the error
// and the pointer on to FinalizeConfig without a branch of its own.
hal_error VelinRuvi::InitiateConfig(ruvi_client* client, ruvi_component_type_t type,
                                    ruvi_client_model_config** config)
{
    *config = nullptr;
    if (client == nullptr) {
        RUVI_LOG_ERROR("Requeried client not passed to initiate config %d", static_cast<int>(type));
        return HAL_ERROR_FAULT;
    }
    // The unsigned comparison also catches negative values: -1 becomes 4294967295, far above the
    // limit.
    if (static_cast<uint32_t>(type) >= RUVI_COMPONENT_TYPE_UNKNOWN) {
        RUVI_LOG_ERROR("Invalid component type %d", static_cast<int>(type));
        return HAL_ERROR_FAULT;
    }
    const hal_error result = ruvi_client_model_config_new_component(client, type, config);
    if (result != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Error: %s!", ErrorText(result));
        *config = nullptr;
    }
    return result;
}

// Ends what InitiateConfig began: the config is either committed and its answer awaited, or
// discarded. The result passed in is that of the caller's setters, and an error there keeps the
// whole change from going out, so no half-filled component is sent.
hal_error VelinRuvi::FinalizeConfig(ruvi_client* client, ruvi_client_model_config* config, hal_error result,
                                    const timeval& timeout)
{
    // Asked here because CreateNewRuviClient may have returned a client that never connected.
    const bool connected = client != nullptr && ruvi_client_get_state(client) == ZERVA_CLIENT_STATE_CONNECTED;
    if (result == HAL_ERROR_SUCCESS && connected && config != nullptr) {
        ruvi_client_request* request = nullptr;
        result = ruvi_client_model_config_commit(config, &request);
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Error sending config (request): %s", ErrorText(result));
            return result;
        }
        result = WaitForResponse(client, request, timeout);
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Wait for response failed %s", ErrorText(result));
        }
        return result;
    }
    ruvi_client_model_config_discard(config);
    // A change that never went out is no success, whatever the setters said.
    if (result == HAL_ERROR_SUCCESS) {
        result = HAL_ERROR_INVALIDSTATE;
    }
    RUVI_LOG_ERROR("Error configuring: %s", ErrorText(result));
    return result;
}

// Needs only m_env and does not ask for the link, unlike operations that begin with
// RequireEnvironment. The client lives for this one request and is disposed of whether the request
// succeeds or fails.
hal_error VelinRuvi::CopyToStartup()
{
    if (m_env == nullptr) {
        RUVI_LOG_ERROR("hal_env is currently not available. Unable to execute request function");
        return HAL_ERROR_FAULT;
    }
    // True selects the longer connect deadline of WaitForState.
    ruvi_client* client = CreateNewRuviClient(m_env, true);
    if (client == nullptr) {
        return HAL_ERROR_FAULT;
    }
    ruvi_client_request* request = nullptr;
    hal_error result = ruvi_client_copy_server_config(client, nullptr, nullptr, &request);
    if (result != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Error sending copy server config (request): %s", ErrorText(result));
    } else {
        result = WaitForResponse(client, request, m_settings.selectTimeoutLong);
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Error sending copy server config (response): %s", ErrorText(result));
        }
    }
    DisposeRuviClient(client);
    return result;
}

// The gate for a change: m_env is what its short-lived client is made from, and m_bUp shows that
// the daemon was there when the link was last served.
bool VelinRuvi::RequireEnvironment()
{
    if (m_env == nullptr) {
        RUVI_LOG_ERROR("hal_env is currently not available. Unable to execute request function");
        return false;
    }
    // The run loop rebuilds a lost link; until then a change fails at once
    // rather than holding the main loop in a wait for a daemon that is gone.
    if (!m_bUp) {
        RUVI_LOG_ERROR("No link to the routing daemon: the change is refused");
        return false;
    }
    return true;
}

// ---- Start-up and run loop ---------------------------------------------------------------

bool VelinRuvi::Initialize()
{
    // Blocks for as long as the attempts take. If all fail, that is 11 attempts with their own
    // deadlines and 10 pauses of 100 ms, one second of sleep in all; the first retry follows
    // without a pause.
    hal_error result = InitializeRuviEnvironment();
    for (int retry = 0; result != HAL_ERROR_SUCCESS && retry < kInitializeRetries; ++retry) {
        result = InitializeRuviEnvironment();
        if (result != HAL_ERROR_SUCCESS) {
            m_clock->Sleep(kRetrySleepMs);
        }
    }
    // Done only with a link. Ten failures are logged but do not make the start-up fail.
    if (m_bUp) {
        for (int attempt = 0; attempt < kFixedSettingsAttempts; ++attempt) {
            if (ConfigureFixedSettings()) {
                break;
            }
            RUVI_LOG_ERROR("Failed to configure fixed settings, retry.");
            m_clock->Sleep(kRetrySleepMs);
        }
    }
    // Also succeeds with no link, because RetrieveType has no client to ask then. The device
    // starts without the daemon, and the run loop brings up the link later.
    if (RetrieveType() == HAL_ERROR_SUCCESS) {
        m_bInitialized = true;
        return true;
    }
    RUVI_LOG_ERROR("Failed to retrieve RUVI type");
    // An earlier successful initialization keeps its standing when a repeated one fails here.
    return m_bInitialized;
}

// The daemon sends the long-lived client the event of a change together with
// the answer to the short-lived client that made it: taking in what has
// arrived lets an operation read the mirror as its own earlier changes left it.
void VelinRuvi::ProcessPendingEvents()
{
    if (m_bUp) {
        timeval none = {0, 0};
        // Polls and processes one step. The result is of no interest: a timeout only says that
        // nothing had arrived.
        SelectAndProcess(m_link.client, m_sockets, m_nextActionTime, none);
    }
}

void VelinRuvi::Run()
{
    PerformRun(true);
}

void VelinRuvi::PerformRun(bool withSupervision)
{
    // A failure counted during the last pass takes effect here. The teardown clears m_bUp, so this
    // same pass goes on to the reconnect branch.
    if (m_failureCount > 0 && m_bUp) {
        TeardownRuviEnvironment();
    }
    if (m_bUp) {
        // A copy, because SelectAndProcess writes the remaining time back and the setting must
        // keep its value. This short wait also paces the loop while the link is up.
        timeval timeout = m_settings.selectTimeoutShort;
        SelectAndProcess(m_link.client, m_sockets, m_nextActionTime, timeout);
    } else {
        ReconnectWithoutWaiting();
    }
    WaitForStaleUpdates(false);
    // The type that other threads read follows the model (a PTP change asks
    // for it again).
    if (m_bUp && !m_bTypeRetrieved) {
        RetrieveType();
    }
    if (withSupervision) {
        ProcessSupervision();
    }
    // These two run on every pass, with the link up or down.
    MaintainLists();
    RunBackgroundChanges();
}

void VelinRuvi::ReconnectWithoutWaiting()
{
    // No client means no attempt is under way, and a new one is limited by the uptime. With a
    // client, each pass goes straight to the next step of the running attempt.
    if (m_link.client == nullptr) {
        uint32_t uptime = 0;
        if (!m_clock->GetUptimeSeconds(uptime) || uptime < m_nextCheckUptime) {
            return;
        }
        // A lost link is tried three times as often as a healthy one is checked: with a period of
        // 30 the next attempt may start 10 s later. ProcessSupervision uses the same field, so its
        // own check moves along with it.
        m_nextCheckUptime = uptime + m_checkPeriod / 3;
        RUVI_LOG_WARNING("Ruvi environment not initialized, retrying (%d %d %d)..", m_bUp ? 1 : 0, 0,
                         static_cast<int>(m_failureCount));
        if (BeginLink() != HAL_ERROR_SUCCESS) {
            return;
        }
    }
    const timeval none = {0, 0};
    // The daemon may have come (back) with another host name or address than
    // the device last heard of, or for the first time after a start-up that
    // found no link: whatever follows the base configuration, the device name
    // first, hears of it now that the model is whole.
    if (AdvanceLink(none) == LinkProgress::Up && m_bInitialized) {
        HandleBaseChanged();
    }
}

// Two timers on the system's uptime, which a change of the wall clock does not move. If the uptime
// cannot be read, both wait for a later pass.
void VelinRuvi::ProcessSupervision()
{
    uint32_t uptime = 0;
    if (!m_clock->GetUptimeSeconds(uptime)) {
        return;
    }
    if (uptime >= m_nextStatisticsUptime) {
        // Only a request to store: no statistics are read at this point.
        m_bStoreStatistics = true;
        // Counted from now and not from the missed time, so a delayed loop catches up with one
        // run, not several. Due at 100 with a period of 60 but reached at 130, the next is at 190.
        m_nextStatisticsUptime = uptime + m_statisticsPeriod;
    }
    if (uptime < m_nextCheckUptime) {
        return;
    }
    m_nextCheckUptime = uptime + m_checkPeriod;
    if (m_bUp) {
        // An empty STATS request: the daemon answers with fresh statistics,
        // which reach the mirror on a later pass; the pass does not wait.
        ruvi_client_model_config* config = nullptr;
        // Uses the long-lived client and not one made for a change, since the fresh values have to
        // arrive in its mirror.
        hal_error result = InitiateConfig(m_link.client, RUVI_COMPONENT_TYPE_STATS, &config);
        if (result == HAL_ERROR_SUCCESS) {
            // The null request pointer means that no one follows this request up.
            result = ruvi_client_model_config_commit(config, nullptr);
        } else {
            ruvi_client_model_config_discard(config);
        }
        // Every request slot still waits for an answer: the link is rebuilt.
        if (result == HAL_ERROR_NOBUFS) {
            // Acted on at the start of the next PerformRun, which tears the link down.
            m_failureCount += 1;
        }
    }
    // Checked with the link down as well, since it concerns the network adapter and not the
    // daemon.
    CheckLinkSpeed();
}

void VelinRuvi::CheckLinkSpeed()
{
    IOcp1Network* network = Ocp1HostInterface::GetInstance()->GetNetworkObject();
    // Without a network object or a readable configuration the alert stays as it was; not knowing
    // the speed neither raises nor resolves it.
    if (network == nullptr) {
        return;
    }
    IPParametersType type = IPParametersType::Unknown;
    std::string ip;
    uint8_t prefixLength = 0;
    std::string gateway;
    std::string dnsServer;
    std::string domain;
    uint64_t speed = 0;
    bool linkUp = false;
    if (!network->GetNetworkConfiguration(m_interfaceIndex, type, ip, prefixLength, gateway, dnsServer, domain, speed,
                                          linkUp)) {
        return;
    }
    const unsigned mbit = static_cast<unsigned>(speed / kBitsPerMbit);
    // The alert bit turns repeated checks into one message per change: 100000000 bit/s logs 100
    // Mbit/s once and stays silent after that, until a check finds 1000 Mbit/s or more and logs
    // the resolution once.
    if (speed < kRequiredLinkSpeed && (m_alerts & kAlertLinkSpeed) == 0) {
        RUVI_LOG_WARNING("Current network adapter speed is %u Mbit/s, at least %u Mbit/s is required", mbit,
                         static_cast<unsigned>(kRequiredLinkSpeed / kBitsPerMbit));
        m_alerts |= kAlertLinkSpeed;
    } else if (speed >= kRequiredLinkSpeed && (m_alerts & kAlertLinkSpeed) != 0) {
        RUVI_LOG_INFO("RESOLVED: Current network adapter speed is %u Mbit/s", mbit);
        // The complement is computed as an int, so it is cast back to the width of the alerts; the
        // other alert bits stay set.
        m_alerts &= static_cast<uint8_t>(~kAlertLinkSpeed);
    }
}
