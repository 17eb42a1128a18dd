// pktsend's command line: ADDRESS PORT TEXT.
#pragma once

#include "hal_error.h"
#include "hal_sockaddr.h"

struct pktsend_args {
    const char* address;
    const char* port;
    const char* text;
};

// The three arguments after the program's name (more are ignored); 3
// INVALIDPARAMETER when there are fewer.
hal_error pktsend_parse_args(int argc, char** argv, pktsend_args* out);

// The IPv4 address and port as one destination. The port is read strictly;
// a failure is printed to standard error and returned.
hal_error pktsend_make_destination(const pktsend_args* args, hal_sockaddr* destination);
