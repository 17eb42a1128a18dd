// The adapter on a ruvid_core: the hooks are the core's own functions. Kept
// apart so that a program or test that gives its own hooks does not need the
// core.
#include "ruvid_core.h"
#include "ruvid_platform.h"

namespace {

ruvi_device* core_model(void* context)
{
    return ruvid_core_get_model(static_cast<const ruvid_core*>(context));
}

const char* core_interface_name(void* context)
{
    return ruvid_core_get_interface_name(static_cast<const ruvid_core*>(context));
}

void core_set_component_status(void* context, const ruvi_component_data* data)
{
    ruvid_core_set_component_status(static_cast<ruvid_core*>(context), data);
}

void core_send_control_message(void* context, const uint8_t* body, size_t size)
{
    ruvid_core_send_voduzo_control_message(static_cast<ruvid_core*>(context), body, size);
}

}  // namespace

hal_error ruvid_platform_new(ruvid_core* core, ruvid_platform** out)
{
    if (core == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvid_core_config* config = ruvid_core_get_config(core);
    if (config == nullptr || config->platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvid_platform_host host{};
    host.context = core;
    host.get_model = core_model;
    host.get_interface_name = core_interface_name;
    host.set_component_status = core_set_component_status;
    host.send_control_message = core_send_control_message;
    return ruvid_platform_new_with_host(ruvid_core_get_env(core), config->platform, &config->limits, &host, out);
}
