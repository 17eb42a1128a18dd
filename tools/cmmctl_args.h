// cmmctl's command line: only the first argument is looked at.
#pragma once

#include <cstdint>
#include <cwchar>

#include "cmm_types.h"

typedef uint32_t cmmctl_mode;
enum : cmmctl_mode {
    CMMCTL_MODE_SHOW = 0,
    CMMCTL_MODE_LISTEN = 1,
    CMMCTL_MODE_INTERFACE = 2,
    CMMCTL_MODE_USAGE = 3,
};

struct cmmctl_args {
    cmmctl_mode mode;
    wchar_t interface_name[CMM_INTERFACE_NAME_SIZE];
};

// "-l" (or anything beginning with it) listens, "-i=NAME" switches to the
// interface NAME (widened byte by byte, cut to the service's name size), no
// argument shows; anything else asks for the usage.
void cmmctl_parse_args(int argc, char** argv, cmmctl_args* args);
