#ifndef OCA_VELINRUVIINTERNAL_H
#define OCA_VELINRUVIINTERNAL_H

#include "IOcfLog.h"
#include "OcfHostInterface.h"
#include "VelinRuvi.h"

// The source tag of every line the routing bridge logs.
constexpr const char* kVelinRuviSourcePath = "./Ruvi/VelinRuvi";

#define RUVI_LOG_ERROR(...)                                                                                \
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError,                 \
                                              kVelinRuviSourcePath, __LINE__, __VA_ARGS__)
#define RUVI_LOG_WARNING(...)                                                                              \
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning,             \
                                              kVelinRuviSourcePath, __LINE__, __VA_ARGS__)
#define RUVI_LOG_INFO(...)                                                                                 \
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo,                   \
                                              kVelinRuviSourcePath, __LINE__, __VA_ARGS__)

// The waits of every short-lived client, the run loop's own changes included.
// A wait that a datagram restarts still ends after this many silence windows.
constexpr int64_t kWindowsPerDeadline = 2;
// The longest single select of a wait: the watchdog is fed between slices.
constexpr int64_t kWaitSliceMicros = 1000000;
// A refused Connect while the link still has the daemon: its supervisor is
// starting it again, which takes a second or two on a loaded appliance.
constexpr int kRefusedConnectRetries = 10;
constexpr uint32_t kRefusedConnectPauseMs = 200;

// The subdomain root every Enterprise and single-node device keeps.
constexpr const char* kSubdomainRoot = "tamor.velin";

// One change of one component through a short-lived client.
template <typename Fill>
hal_error VelinRuvi::ChangeComponent(ruvi_component_type_t type, bool resetEachWait, const timeval& timeout,
                                     Fill fill)
{
    ruvi_client* client = CreateNewRuviClient(m_env, resetEachWait);
    if (client == nullptr) {
        return HAL_ERROR_FAULT;
    }
    ruvi_client_model_config* config = nullptr;
    hal_error result = InitiateConfig(client, type, &config);
    if (result == HAL_ERROR_SUCCESS) {
        result = fill(config);
    }
    result = FinalizeConfig(client, config, result, timeout);
    DisposeRuviClient(client);
    return result;
}

template <typename Read>
bool VelinRuvi::ReadModel(Read read)
{
    // Nothing is logged here: controllers ask while the daemon is away, and
    // the run loop already says that the link is down.
    if (!m_bUp) {
        return false;
    }
    if (m_processingDepth == 0) {
        ProcessPendingEvents();
    }
    const ruvi_device* model = Model();
    if (model == nullptr) {
        RUVI_LOG_ERROR("No model");
        return false;
    }
    return read(model);
}

#endif
