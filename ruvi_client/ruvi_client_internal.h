// What the change sets need of their client beyond its public surface.
#pragma once

#include "hal_log.h"
#include "ruvi_client.h"
#include "ruvi_device.h"

// The env's logger (may be NULL).
hal_logger* ruvi_client_logger(const ruvi_client* client);
// Sends the component (its type, masks and record) as a request of code
// COMPONENT and, once it is out, marks the component stale until the
// daemon's answer or event brings it back.
hal_error ruvi_client_send_component(ruvi_client* client, const ruvi_component_data* data,
                                     ruvi_client_request** out);
