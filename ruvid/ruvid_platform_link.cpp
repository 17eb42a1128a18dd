// The link's monitoring messages. Kept apart so that the rest of the adapter
// does not need the link's headers.
#include "ruvid_platform.h"
#include "ruvid_voduzo.h"

hal_error ruvid_platform_handle_voduzo_message(ruvid_platform* platform, const ruvid_voduzo_event* event)
{
    if (platform == nullptr || event == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    if ((event->flags & RUVID_VODUZO_EVENT_MESSAGE) != 0)
        result = ruvid_platform_handle_monitoring_message(platform, event->channel_type, event->direction,
                                                          event->head, event->body);
    return result;
}
