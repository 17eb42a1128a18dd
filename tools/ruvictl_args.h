// What ruvictl reads from its command line: the options, the action, and the
// KEY=VALUE settings that configure one component of ruvid's model, together
// with the usage text that lists them.
//
// Everything is read strictly. A number is plain decimal digits within its
// field's range, an address a dotted quad of four decimal parts; a text that
// does not say exactly that is refused instead of being read as some other
// value, since the daemon would otherwise be configured with a value the
// operator never typed.
//
//   ruvictl_command_line line;
//   ruvictl_parse_command_line(argc, argv, &line);
//   ...
//   ruvictl_setting setting;
//   if (ruvictl_parse_setting(line.component, argv[i], &setting) == HAL_ERROR_SUCCESS)
//       ruvictl_apply_setting(config, mirror, &setting, &lists);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "hal_error.h"
#include "ruvi_client_model_config.h"
#include "ruvi_device.h"
#include "ruvi_types.h"

// A KEY=VALUE argument and each part of a list value hold fewer characters.
constexpr size_t RUVICTL_ARGUMENT_SIZE = 1024;

typedef uint32_t ruvictl_action_t;

enum : ruvictl_action_t {
    RUVICTL_ACTION_LISTEN = 0,
    RUVICTL_ACTION_RESET = 1,
    RUVICTL_ACTION_SAVE = 2,
    RUVICTL_ACTION_LOAD = 3,
    RUVICTL_ACTION_YIELD = 4,
    RUVICTL_ACTION_COPY = 5,
    RUVICTL_ACTION_DELETE = 6,
    RUVICTL_ACTION_COMPONENT = 7,  // query or configure one component
};

// What made a command line unusable.
typedef uint32_t ruvictl_problem_t;

enum : ruvictl_problem_t {
    RUVICTL_PROBLEM_NONE = 0,
    RUVICTL_PROBLEM_ADDRESS = 1,    // "-a=" with something that is no address
    RUVICTL_PROBLEM_COMPONENT = 2,  // an action word that names no action or component
    RUVICTL_PROBLEM_TIMEOUT = 3,    // "-t=" with something that is no number of seconds
};

// How long a run waits for the daemon (its connection, and each answer)
// unless "-t=" says otherwise, and the longest time "-t=" takes.
constexpr uint32_t RUVICTL_DEFAULT_TIMEOUT_SECONDS = 10;
constexpr uint32_t RUVICTL_MAX_TIMEOUT_SECONDS = 86400;

struct ruvictl_command_line {
    bool verbose;                     // "-v"
    uint32_t remote_address;          // "-a=", network byte order; 0: the local daemon
    ruvictl_action_t action;          // listen when no action is given
    ruvi_component_type_t component;  // the component action's; RUVI_COMPONENT_TYPE_UNKNOWN (all) otherwise
    int first_argument;               // argv index of the action's first argument (argc when none)
    ruvictl_problem_t problem;
    const char* problem_text;  // the argument at fault (within argv), else NULL
    uint32_t timeout_seconds;  // "-t=SECONDS", 1 to RUVICTL_MAX_TIMEOUT_SECONDS
    // "help", "-h" or "--help" anywhere on the line: the usage (with the keys
    // of the component the line names) is all the run does. The action is
    // then listen, with no arguments, and the rest of the line is no problem.
    bool help;
};

// Options come first ("-v", "-a=ADDRESS", "-t=SECONDS"), then at most one
// action with its arguments. A usable line gives 0, and so does every line
// holding a help word; a line with a problem gives 3 with the problem and its
// argument recorded. 3 also for NULL argv or out (no problem recorded then).
hal_error ruvictl_parse_command_line(int argc, char* const* argv, ruvictl_command_line* out);

// Checks what can be checked of the action's arguments before the daemon is
// asked anything: each action takes exactly the arguments of its line in the
// usage text (none for listen, reset and yield, one FILE for save and load,
// none or two for copy, none or one for delete), a file name is never empty,
// and a component takes only valid KEY=VALUE settings (STATS has none: each
// of its arguments is refused). 3 for a line that would fail, with
// *bad_argument set to the empty file name or the KEY=VALUE at fault (NULL
// for a wrong count). 0 otherwise, also for a help line.
hal_error ruvictl_check_action_arguments(const ruvictl_command_line* line, int argc, char* const* argv,
                                         const char** bad_argument);

// The usage text; for component 0 to 7 followed by that component's keys.
// 3 for a NULL stream or program.
hal_error ruvictl_print_usage(FILE* out, const char* program, ruvi_component_type_t component);

// --- Values ----------------------------------------------------------------------------

// "true", "t", "yes" and "false", "f", "no", in any letter case. 3 for
// anything else; *out is then left alone.
hal_error ruvictl_parse_bool(const char* text, bool* out);

// A PTP unicast peer: one address, or two addresses and the shared one, with
// its ports (0 stands for the default port).
struct ruvictl_ptp_device {
    uint16_t num_addresses;  // 1 or 3
    uint32_t addresses[3];   // network byte order
    uint16_t event_port;
    uint16_t general_port;
};

// "A.B.C.D[,E.F.G.H,I.J.K.L][:EP,GP]": one or three addresses, optionally
// both ports. 3 for anything else (two or four addresses, one port, a port
// above 65535, trailing text); *out is then left alone.
hal_error ruvictl_parse_ptp_device(const char* text, ruvictl_ptp_device* out);

// A DNS subdomain delegated to a name server.
struct ruvictl_subdomain {
    char name[RUVI_DNS_TEXT_SIZE];
    uint32_t nameserver_address;                      // network byte order
    char nameserver_name[RUVI_NAMESERVER_NAME_SIZE];  // empty when not given
};

// "NAME,A.B.C.D[,NSNAME]" with a non-empty name of at most 255 characters
// and, when given, a name-server name of 1 to 31 characters. Longer names
// are refused rather than cut to a name nobody typed. 3 for anything else;
// *out is then left alone.
hal_error ruvictl_parse_subdomain(const char* text, ruvictl_subdomain* out);

// --- Settings ------------------------------------------------------------------------------

// How a key's value is read and applied.
typedef uint32_t ruvictl_value_kind_t;

enum : ruvictl_value_kind_t {
    RUVICTL_VALUE_BOOL = 0,
    RUVICTL_VALUE_UINT8 = 1,
    RUVICTL_VALUE_UINT16 = 2,
    RUVICTL_VALUE_ADDRESS = 3,
    RUVICTL_VALUE_TEXT = 4,            // any text, also empty
    RUVICTL_VALUE_CLEARABLE_TEXT = 5,  // any text; empty clears the field
    RUVICTL_VALUE_MODE = 6,            // a redundancy mode name
    RUVICTL_VALUE_PTP_ADD = 7,
    RUVICTL_VALUE_PTP_REMOVE = 8,
    RUVICTL_VALUE_SUBDOMAIN_ADD = 9,
    RUVICTL_VALUE_SUBDOMAIN_REMOVE = 10,  // a non-empty subdomain name
};

// One configuration key of a component (a row of a fixed table).
struct ruvictl_key;

const char* ruvictl_key_get_name(const ruvictl_key* key);
ruvictl_value_kind_t ruvictl_key_get_kind(const ruvictl_key* key);
ruvi_component_type_t ruvictl_key_get_component(const ruvictl_key* key);
// The component's key of that name (exact, letter case counts), else NULL.
const ruvictl_key* ruvictl_find_key(ruvi_component_type_t component, const char* name);

// One KEY=VALUE argument, read for its key. Only the members of the key's
// kind are meaningful.
struct ruvictl_setting {
    // NULL for any well-formed argument of STATS, which has nothing to set:
    // applying it fails.
    const ruvictl_key* key;
    bool flag;                         // BOOL
    uint32_t number;                   // UINT8, UINT16, MODE
    uint32_t address;                  // ADDRESS, network byte order
    char text[RUVICTL_ARGUMENT_SIZE];  // TEXT, CLEARABLE_TEXT, SUBDOMAIN_REMOVE
    ruvictl_ptp_device device;         // PTP_ADD, PTP_REMOVE
    ruvictl_subdomain subdomain;       // SUBDOMAIN_ADD
};

// Splits the argument at its first '=' and reads the value as the
// component's key of that name asks. 3 for an argument of
// RUVICTL_ARGUMENT_SIZE characters or more, one without '=' or without a key,
// an unknown key, a component above 7, a value holding white space or a
// control character, an empty value where the key needs one, a text longer
// than the model's field (host name 31, domain names, subdomain root and
// names 255 characters), a PTP "remove" of more than one address, a DNS
// "remove" holding a comma, or a value the key does not take.
hal_error ruvictl_parse_setting(ruvi_component_type_t component, const char* argument, ruvictl_setting* out);

// Which lists a configure run has copied from the mirror into its change set
// (the first "add" or "remove" of a list does it). Starts zeroed.
struct ruvictl_list_state {
    bool ptp_devices_copied;
    bool subdomains_copied;
};

// Applies the setting to the change set through the library's setter of its
// key; list operations first copy the current list from mirror once per run.
// 3 for a STATS setting (no key) or NULL arguments, otherwise the setter's or
// the copy's error.
hal_error ruvictl_apply_setting(ruvi_client_model_config* config, const ruvi_device* mirror,
                                const ruvictl_setting* setting, ruvictl_list_state* lists);
