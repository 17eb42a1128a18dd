// voduzoctl's command line: the device, the control and its arguments, read
// into the body of the Halvorin message the tool sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"

// The device's own name field holds 31 characters and a NUL.
constexpr size_t VODUZOCTL_TARGET_NAME_SIZE = 32;

// What a handler has to work with and what it produces.
struct voduzoctl_request {
    const char* program;
    int argc;     // the ARGUMENTs after CONTROL
    char** argv;
    uint8_t* body;  // VODUZO_MESSAGE_BODY_MAX bytes, zeroed
    size_t body_size;
};

// 0 with the body filled, or 3 after the handler printed its usage lines.
typedef hal_error (*voduzoctl_handler)(voduzoctl_request* request);

struct voduzoctl_control {
    uint16_t type;
    const char* name;
    voduzoctl_handler handler;  // none: a bare query of the type
};

// A command line read: the control, its filled body and the target device's
// name ("" for the local device).
struct voduzoctl_command {
    const voduzoctl_control* control;
    voduzoctl_request request;
    char target[VODUZOCTL_TARGET_NAME_SIZE];
};

// Reads "PROGRAM DEVICE CONTROL [ARGUMENT ...]" into out, the body going to
// body (VODUZO_MESSAGE_BODY_MAX bytes, zeroed). false for a command line that
// is not understood; a control's handler has then printed its usage lines.
bool voduzoctl_parse_command_line(int argc, char** argv, uint8_t* body, voduzoctl_command* out);

// The usage line with every control's name, to standard error.
void voduzoctl_print_usage(const char* program);
