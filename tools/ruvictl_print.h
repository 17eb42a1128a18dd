// ruvictl's printouts of what the routing client mirrors of ruvid's model:
// the limits the daemon announced when the connection came up, and each
// component, one line per field.
#pragma once

#include <cstdio>

#include "hal_error.h"
#include "ruvi_device.h"
#include "ruvi_types.h"

// "LIMITS" and one line per limit; "NO LIMITS!" for NULL limits. 3 for a
// NULL stream.
hal_error ruvictl_print_limits(FILE* out, const ruvi_limits* limits);

// The component's name with a colon ("IGMP:") and its fields. "NO MODEL!"
// for a NULL device, "NO <NAME>" when the device lacks the component. 3 for
// a NULL stream or a type above 7 (nothing printed).
hal_error ruvictl_print_component(FILE* out, const ruvi_device* device, ruvi_component_type_t type);
