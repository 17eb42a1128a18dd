// The run loop's own changes: the PTP-device and subdomain list pushes and
// the DHCP redundancy that follows a CARP role. Each goes out on a short-lived
// client of its own that the passes of the run loop drive without waiting:
// one pass starts the Connect, later passes commit the change set once the
// daemon has answered, then (for the lists) ask for the copy to the start-up
// model, and end the change when that is answered. A slow or stopped daemon
// thus holds the change, never the main loop, and each step still gives up
// after the wait the write path allows it.
#include <sys/select.h>

#include <mutex>

#include "VelinRuvi.h"
#include "VelinRuviInternal.h"
#include "hal_event_loop.h"
#include "ruvip.h"
#include "zgcp2_message.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerMs = 1000;

int64_t Micros(const timeval& value)
{
    return static_cast<int64_t>(value.tv_sec) * kMicrosPerSecond + value.tv_usec;
}

// The clock of the routing clients' next action times.
int64_t NowMicros()
{
    hal_utime now{0, 0};
    hal_event_loop_get_time(&now);
    return static_cast<int64_t>(now.seconds) * kMicrosPerSecond + now.microseconds;
}

}  // namespace

ruvi_component_type_t VelinRuvi::BackgroundComponent(BackgroundKind kind)
{
    switch (kind) {
    case BackgroundKind::PtpList:
        return RUVI_COMPONENT_TYPE_PTP;
    case BackgroundKind::SubdomainList:
        return RUVI_COMPONENT_TYPE_DNS;
    case BackgroundKind::DhcpRedundancy:
    case BackgroundKind::Count:
        break;
    }
    return RUVI_COMPONENT_TYPE_DHCP;
}

// The list pushes give their Connect one silence window in all, the DHCP
// change a window that each datagram restarts, as their blocking forms did.
bool VelinRuvi::BackgroundResetsEachWait(BackgroundKind kind)
{
    return kind == BackgroundKind::DhcpRedundancy;
}

bool VelinRuvi::HasBackgroundChange() const
{
    if (m_bDhcpRedundancyPending) {
        return true;
    }
    for (const BackgroundChange& change : m_background) {
        if (change.stage != BackgroundStage::Idle) {
            return true;
        }
    }
    return false;
}

void VelinRuvi::RunBackgroundChanges()
{
    // One DHCP change at a time: a role that changes meanwhile goes out after it.
    if (m_bDhcpRedundancyPending && Background(BackgroundKind::DhcpRedundancy).stage == BackgroundStage::Idle &&
        !StartBackgroundChange(BackgroundKind::DhcpRedundancy)) {
        // Like every change of the write path, a failed one is not tried again.
        m_bDhcpRedundancyPending = false;
    }
    for (size_t index = 0; index < static_cast<size_t>(BackgroundKind::Count); ++index) {
        AdvanceBackgroundChange(static_cast<BackgroundKind>(index));
    }
}

bool VelinRuvi::StartBackgroundChange(BackgroundKind kind)
{
    if (m_env == nullptr) {
        RUVI_LOG_ERROR("hal_env not available to create new client");
        return false;
    }
    ruvi_client* client = NewChangeClient(m_env);
    if (client == nullptr) {
        return false;
    }
    if (ruvi_client_connect_local(client) != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Attempt to connect local client failed");
        DisposeRuviClient(client);
        return false;
    }
    BackgroundChange& change = Background(kind);
    change = BackgroundChange{};
    change.stage = BackgroundStage::Connecting;
    change.client = client;
    const int64_t window = Micros(m_settings.selectTimeoutLong);
    change.deadline = NowMicros() + (BackgroundResetsEachWait(kind) ? kWindowsPerDeadline * window : window);
    return true;
}

void VelinRuvi::AdvanceBackgroundChange(BackgroundKind kind)
{
    BackgroundChange& change = Background(kind);
    if (change.stage == BackgroundStage::Idle) {
        return;
    }
    const int64_t now = NowMicros();
    if (change.reconnectAt != 0) {
        if (now < change.reconnectAt) {
            return;
        }
        change.reconnectAt = 0;
        ruvi_client_disconnect(change.client);
        if (ruvi_client_connect_local(change.client) != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("Attempt to connect local client failed");
            FinishBackgroundChange(kind, false);
            return;
        }
        const int64_t window = Micros(m_settings.selectTimeoutLong);
        change.deadline = now + (BackgroundResetsEachWait(kind) ? kWindowsPerDeadline * window : window);
        return;
    }
    // Whatever the daemon has sent is taken in; nothing is waited for.
    zerva_sockets sockets;
    zerva_sockets_clear(&sockets);
    ruvi_client_get_sockets(change.client, &sockets);
    timeval next{0, 0};
    ruvi_client_get_next_action_time(change.client, &next);
    timeval none{0, 0};
    const hal_error result = SelectAndProcess(change.client, sockets, next, none);
    if (result != HAL_ERROR_SUCCESS && result != HAL_ERROR_TIMEDOUT) {
        FinishBackgroundChange(kind, false);
        return;
    }
    if (change.stage == BackgroundStage::Connecting) {
        AdvanceConnect(kind, now);
    } else {
        AdvanceRequest(kind, now);
    }
}

void VelinRuvi::AdvanceConnect(BackgroundKind kind, int64_t now)
{
    BackgroundChange& change = Background(kind);
    const zerva_client_state_t state = ruvi_client_get_state(change.client);
    if (state == ZERVA_CLIENT_STATE_CONNECTED) {
        if (!CommitBackgroundChange(kind)) {
            FinishBackgroundChange(kind, false);
            return;
        }
        change.stage = BackgroundStage::Changing;
        change.deadline = now + kWindowsPerDeadline * Micros(m_settings.selectTimeoutLong);
        return;
    }
    hal_error failure = HAL_ERROR_SUCCESS;
    if (state == ZERVA_CLIENT_STATE_ERROR) {
        failure = HAL_ERROR_INVALIDSTATE;
    } else if (ruvi_client_get_connect_refusal(change.client) != 0 || state == ZERVA_CLIENT_STATE_DISCONNECTED) {
        if (change.refusals < kRefusedConnectRetries) {
            change.refusals += 1;
            change.reconnectAt = now + kRefusedConnectPauseMs * kMicrosPerMs;
            return;
        }
        failure = HAL_ERROR_CONNREFUSED;
    } else if (now >= change.deadline) {
        failure = HAL_ERROR_TIMEDOUT;
    } else {
        return;
    }
    RUVI_LOG_ERROR("Failed to connect local client: %s", ErrorText(failure));
    FinishBackgroundChange(kind, false);
}

void VelinRuvi::AdvanceRequest(BackgroundKind kind, int64_t now)
{
    BackgroundChange& change = Background(kind);
    const bool copying = change.stage == BackgroundStage::Copying;
    hal_error result = HAL_ERROR_SUCCESS;
    if (!ruvi_client_request_is_active(change.client, change.request)) {
        // An answer is not an acceptance: the daemon answers a refused request too.
        const auto answer = m_responseStatus.find(std::make_pair(change.client, change.request));
        if (answer != m_responseStatus.end()) {
            if (answer->second != ZGCP2_SC_RESPONSE) {
                RUVI_LOG_ERROR("Request refused by the server: %s", ruvip_status_to_string(answer->second));
                result = HAL_ERROR_INVALIDDATA;
            }
            m_responseStatus.erase(answer);
        }
    } else if (ruvi_client_get_state(change.client) != ZERVA_CLIENT_STATE_CONNECTED) {
        result = HAL_ERROR_INVALIDSTATE;
    } else if (now >= change.deadline) {
        result = HAL_ERROR_TIMEDOUT;
    } else {
        return;
    }
    if (result != HAL_ERROR_SUCCESS) {
        if (copying) {
            RUVI_LOG_ERROR("Error sending copy server config (response): %s", ErrorText(result));
        } else {
            RUVI_LOG_ERROR("Wait for response failed %s", ErrorText(result));
        }
        FinishBackgroundChange(kind, false);
        return;
    }
    // The DHCP mode is news, not configuration to store.
    if (copying || kind == BackgroundKind::DhcpRedundancy) {
        FinishBackgroundChange(kind, true);
        return;
    }
    result = ruvi_client_copy_server_config(change.client, nullptr, nullptr, &change.request);
    if (result != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Error sending copy server config (request): %s", ErrorText(result));
        FinishBackgroundChange(kind, false);
        return;
    }
    change.stage = BackgroundStage::Copying;
    change.deadline = now + kWindowsPerDeadline * Micros(m_settings.selectTimeoutLong);
}

bool VelinRuvi::CommitBackgroundChange(BackgroundKind kind)
{
    BackgroundChange& change = Background(kind);
    ruvi_client_model_config* config = nullptr;
    hal_error result = InitiateConfig(change.client, BackgroundComponent(kind), &config);
    // The newest state goes out: what changes from here on is pushed after this change.
    switch (kind) {
    case BackgroundKind::PtpList: {
        std::list<PTPDeviceStub> list;
        {
            OcfMutexGuard guard(&m_ptpMutex);
            list = m_ptpDevices;
            m_bPtpListChanged = false;
        }
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("No ptp");
        } else {
            result = ConfigurePTP(config, list);
        }
        break;
    }
    case BackgroundKind::SubdomainList: {
        std::list<DomainStub> list;
        {
            OcfMutexGuard guard(&m_domainMutex);
            list = m_domains;
            m_bDomainListChanged = false;
        }
        if (result != HAL_ERROR_SUCCESS) {
            RUVI_LOG_ERROR("No dns");
        } else {
            result = ConfigureSubdomainList(config, list);
        }
        break;
    }
    case BackgroundKind::DhcpRedundancy:
    case BackgroundKind::Count:
        m_bDhcpRedundancyPending = false;
        if (result == HAL_ERROR_SUCCESS) {
            result = ruvi_client_dhcp_config_set_redundancy_mode(config, m_dhcpRedundancyMode);
        }
        break;
    }
    if (result != HAL_ERROR_SUCCESS) {
        ruvi_client_model_config_discard(config);
        RUVI_LOG_ERROR("Error configuring: %s", ErrorText(result));
        return false;
    }
    result = ruvi_client_model_config_commit(config, &change.request);
    if (result != HAL_ERROR_SUCCESS) {
        RUVI_LOG_ERROR("Error sending config (request): %s", ErrorText(result));
        return false;
    }
    return true;
}

void VelinRuvi::FinishBackgroundChange(BackgroundKind kind, bool succeeded)
{
    BackgroundChange& change = Background(kind);
    const bool committed = change.stage != BackgroundStage::Connecting;
    DisposeRuviClient(change.client);
    change = BackgroundChange{};
    const uint32_t now = m_clock->GetTickCount();
    switch (kind) {
    case BackgroundKind::PtpList:
        if (!succeeded) {
            OcfMutexGuard guard(&m_ptpMutex);
            m_bPtpListChanged = true;
        }
        PushDone(m_ptpPushRetry, succeeded, now, "PTP device");
        break;
    case BackgroundKind::SubdomainList:
        if (!succeeded) {
            OcfMutexGuard guard(&m_domainMutex);
            m_bDomainListChanged = true;
        }
        PushDone(m_domainPushRetry, succeeded, now, "Domain device");
        break;
    case BackgroundKind::DhcpRedundancy:
    case BackgroundKind::Count:
        // Like every change of the write path, a failed one is not tried
        // again; a role that came after its commit still goes out.
        if (!succeeded && !committed) {
            m_bDhcpRedundancyPending = false;
        }
        break;
    }
}

void VelinRuvi::CancelBackgroundChanges()
{
    for (BackgroundChange& change : m_background) {
        DisposeRuviClient(change.client);
        change = BackgroundChange{};
    }
}
