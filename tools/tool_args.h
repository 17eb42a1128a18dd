// Numbers typed on a command line. They are read strictly: a text that is not
// plainly the number asked for (a sign, blanks, trailing letters, digits
// beyond the range) is refused rather than quietly read as another value.
#pragma once

#include <cstdint>

#include "hal_error.h"

// Decimal digits only, at least one, giving a value within min..max.
// 3 INVALIDPARAMETER for anything else (also for a NULL text or out; *out is
// then left alone).
hal_error tool_args_parse_uint32(const char* text, uint32_t min, uint32_t max, uint32_t* out);

// A UDP or TCP port: 1..65535.
hal_error tool_args_parse_port(const char* text, uint16_t* out);
