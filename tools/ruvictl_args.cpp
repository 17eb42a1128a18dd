/*
 * Turns ruvictl's argv into a ruvictl_command_line, checks the action's arguments, and reads and
 * applies KEY=VALUE settings. The kKeys table ties the parts together: each row names a
 * component's key, says how its value is read and, for simple kinds, which library setter stores
 * it. ruvictl_parse_setting finds the row and fills a ruvictl_setting, and ruvictl_apply_setting
 * later switches on the same kind to pass the value on to the change set. Parsing never touches
 * that change set, so a whole line can be checked before the first value is applied. The tables
 * are constant; what one run must remember between settings lives in the caller's
 * ruvictl_list_state.
 */
#include "ruvictl_args.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "hal_sockaddr.h"
#include "tool_args.h"

// One signature for each C type a setter takes. The types are kept apart so that a row of kKeys
// cannot pair a key with a setter of the wrong width without the compiler objecting.
typedef hal_error (*ruvictl_bool_setter)(ruvi_client_model_config* config, bool value);
typedef hal_error (*ruvictl_u8_setter)(ruvi_client_model_config* config, uint8_t value);
typedef hal_error (*ruvictl_u16_setter)(ruvi_client_model_config* config, uint16_t value);
typedef hal_error (*ruvictl_address_setter)(ruvi_client_model_config* config, uint32_t address);
typedef hal_error (*ruvictl_text_setter)(ruvi_client_model_config* config, const char* text);

// One row of kKeys. The kind decides which setter is called, so the two must agree: BOOL uses
// set_bool, UINT8 uses set_u8, UINT16 and MODE use set_u16, ADDRESS uses set_address and both text
// kinds use set_text. The list kinds use none of them.
struct ruvictl_key {
    ruvi_component_type_t component;
    const char* name;
    const char* placeholder;  // what the usage text shows after "="
    ruvictl_value_kind_t kind;
    // The longest text the model's field holds; a longer one would be cut to
    // a name the operator never typed, so it is refused instead.
    size_t max_text_length;
    // At most one of these five is set in a row. ruvictl_apply_setting calls the one its kind
    // selects without testing it for null, so a row with the wrong slot filled would crash there
    // and not while parsing.
    ruvictl_bool_setter set_bool;
    ruvictl_u8_setter set_u8;
    ruvictl_u16_setter set_u16;
    ruvictl_address_setter set_address;
    ruvictl_text_setter set_text;
};

namespace {

constexpr uint32_t kMaxUint8 = 0xff;
constexpr uint32_t kMaxUint16 = 0xffff;
constexpr uint16_t kSingleAddress = 1;
constexpr uint16_t kRedundantAddresses = 3;
// Has to equal the length of kOptionAddress without its terminator: strncmp compares this many
// characters and the value starts right after them. With "-t=30" and a prefix of 3, the text left
// to parse is "30".
constexpr size_t kOptionAddressPrefixLength = 3;  // "-a="

const char kOptionVerbose[] = "-v";
const char kOptionAddress[] = "-a=";
const char kOptionTimeout[] = "-t=";
constexpr size_t kOptionTimeoutPrefixLength = 3;  // "-t="
const char* const kHelpWords[] = {"help", "-h", "--help"};

// This and the next builders fill the row by position, so the place of the setter among the
// nullptrs is what selects its slot. A field added to ruvictl_key or moved within it has to be
// followed in each builder and in the rows of kKeys written out by hand.
constexpr ruvictl_key Bool(ruvi_component_type_t component, const char* name, ruvictl_bool_setter setter)
{
    return {component, name, "BOOL", RUVICTL_VALUE_BOOL, 0, setter, nullptr, nullptr, nullptr, nullptr};
}

constexpr ruvictl_key Uint8(ruvi_component_type_t component, const char* name, ruvictl_u8_setter setter)
{
    return {component, name, "UINT8", RUVICTL_VALUE_UINT8, 0, nullptr, setter, nullptr, nullptr, nullptr};
}

constexpr ruvictl_key Uint16(ruvi_component_type_t component, const char* name, ruvictl_u16_setter setter)
{
    return {component, name, "UINT16", RUVICTL_VALUE_UINT16, 0, nullptr, nullptr, setter, nullptr, nullptr};
}

constexpr ruvictl_key Address(ruvi_component_type_t component, const char* name, ruvictl_address_setter setter)
{
    return {component, name, "A.B.C.D", RUVICTL_VALUE_ADDRESS, 0, nullptr, nullptr, nullptr, setter, nullptr};
}

constexpr ruvictl_key Text(ruvi_component_type_t component, const char* name, const char* placeholder,
                           ruvictl_value_kind_t kind, size_t max_length, ruvictl_text_setter setter)
{
    return {component, name, placeholder, kind, max_length, nullptr, nullptr, nullptr, nullptr, setter};
}

// Keys whose operation is chosen by the kind rather than by one setter.
constexpr ruvictl_key List(ruvi_component_type_t component, const char* name, const char* placeholder,
                           ruvictl_value_kind_t kind)
{
    // The text limit is 0 here, so this builder does not suit a kind that goes through
    // parse_text_value: any non-empty text would be too long. That is why the DNS "remove" row is
    // written out in full with kDnsTextMax.
    return {component, name, placeholder, kind, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The sizes count the terminating zero, the limits do not.
constexpr size_t kHostNameMax = RUVI_HOST_NAME_SIZE - 1;
constexpr size_t kDnsTextMax = RUVI_DNS_TEXT_SIZE - 1;

// In the order of the usage text.
const ruvictl_key kKeys[] = {
    Text(RUVI_COMPONENT_TYPE_BASE, "hostname", "NAME", RUVICTL_VALUE_TEXT, kHostNameMax,
         ruvi_client_base_config_set_host_name),
    Text(RUVI_COMPONENT_TYPE_BASE, "domainname", "X.Y.Z", RUVICTL_VALUE_TEXT, RUVI_DNS_NAME_SIZE - 1,
         ruvi_client_base_config_set_dns_domain_name),
    Address(RUVI_COMPONENT_TYPE_BASE, "address", ruvi_client_base_config_set_address),
    Address(RUVI_COMPONENT_TYPE_BASE, "netmask", ruvi_client_base_config_set_netmask),
    Address(RUVI_COMPONENT_TYPE_BASE, "primarydnsserver", ruvi_client_base_config_set_primary_dns_server),
    Address(RUVI_COMPONENT_TYPE_BASE, "secondarydnsserver", ruvi_client_base_config_set_secondary_dns_server),
    Address(RUVI_COMPONENT_TYPE_BASE, "gateway", ruvi_client_base_config_set_gateway),
    Bool(RUVI_COMPONENT_TYPE_BASE, "access", ruvi_client_base_config_set_remote_access_enabled),

    Bool(RUVI_COMPONENT_TYPE_PTP, "enabled", ruvi_client_ptp_config_set_enabled),
    Bool(RUVI_COMPONENT_TYPE_PTP, "preferred", ruvi_client_ptp_config_set_preferred),
    Bool(RUVI_COMPONENT_TYPE_PTP, "ext", ruvi_client_ptp_config_set_ext_word_clock_enabled),
    Bool(RUVI_COMPONENT_TYPE_PTP, "redundant", ruvi_client_ptp_config_set_redundant),
    Bool(RUVI_COMPONENT_TYPE_PTP, "mport", ruvi_client_ptp_config_set_multicast_port_enabled),
    Bool(RUVI_COMPONENT_TYPE_PTP, "udelay", ruvi_client_ptp_config_set_unicast_delay_requests_enabled),
    Bool(RUVI_COMPONENT_TYPE_PTP, "uport", ruvi_client_ptp_config_set_unicast_port_enabled),
    List(RUVI_COMPONENT_TYPE_PTP, "add", "A.B.C.D[,E.F.G.H,I.J.K.L][:EP,GP]", RUVICTL_VALUE_PTP_ADD),
    List(RUVI_COMPONENT_TYPE_PTP, "remove", "A.B.C.D[:EP,GP]", RUVICTL_VALUE_PTP_REMOVE),

    Bool(RUVI_COMPONENT_TYPE_DHCP, "enabled", ruvi_client_dhcp_config_set_enabled),
    {RUVI_COMPONENT_TYPE_DHCP, "mode", "MODE", RUVICTL_VALUE_MODE, 0, nullptr, nullptr,
     ruvi_client_dhcp_config_set_redundancy_mode, nullptr, nullptr},
    Uint16(RUVI_COMPONENT_TYPE_DHCP, "port", ruvi_client_dhcp_config_set_local_port),
    Address(RUVI_COMPONENT_TYPE_DHCP, "peer", ruvi_client_dhcp_config_set_peer_address),
    Address(RUVI_COMPONENT_TYPE_DHCP, "subnet", ruvi_client_dhcp_config_set_subnet),
    Address(RUVI_COMPONENT_TYPE_DHCP, "netmask", ruvi_client_dhcp_config_set_netmask),
    Address(RUVI_COMPONENT_TYPE_DHCP, "dnsserver", ruvi_client_dhcp_config_set_dns_server),
    Address(RUVI_COMPONENT_TYPE_DHCP, "gateway", ruvi_client_dhcp_config_set_gateway),
    Address(RUVI_COMPONENT_TYPE_DHCP, "start", ruvi_client_dhcp_config_set_range_start),
    Address(RUVI_COMPONENT_TYPE_DHCP, "end", ruvi_client_dhcp_config_set_range_end),

    Bool(RUVI_COMPONENT_TYPE_DNS, "enabled", ruvi_client_dns_config_set_enabled),
    Bool(RUVI_COMPONENT_TYPE_DNS, "redundant", ruvi_client_dns_config_set_redundant),
    Text(RUVI_COMPONENT_TYPE_DNS, "domainname", "STR", RUVICTL_VALUE_CLEARABLE_TEXT, kDnsTextMax,
         ruvi_client_dns_config_set_domain_name),
    Address(RUVI_COMPONENT_TYPE_DNS, "subnet", ruvi_client_dns_config_set_subnet),
    Address(RUVI_COMPONENT_TYPE_DNS, "netmask", ruvi_client_dns_config_set_netmask),
    Address(RUVI_COMPONENT_TYPE_DNS, "peer", ruvi_client_dns_config_set_peer_address),
    Address(RUVI_COMPONENT_TYPE_DNS, "parent", ruvi_client_dns_config_set_parent_address),
    Text(RUVI_COMPONENT_TYPE_DNS, "root", "STR", RUVICTL_VALUE_CLEARABLE_TEXT, kDnsTextMax,
         ruvi_client_dns_config_set_subdomain_root),
    List(RUVI_COMPONENT_TYPE_DNS, "add", "STR,A.B.C.D[,NSNAME]", RUVICTL_VALUE_SUBDOMAIN_ADD),
    {RUVI_COMPONENT_TYPE_DNS, "remove", "STR", RUVICTL_VALUE_SUBDOMAIN_REMOVE, kDnsTextMax, nullptr, nullptr, nullptr,
     nullptr, nullptr},

    Bool(RUVI_COMPONENT_TYPE_IGMP, "enabled", ruvi_client_igmp_config_set_enabled),
    Uint16(RUVI_COMPONENT_TYPE_IGMP, "version", ruvi_client_igmp_config_set_version),
    Uint16(RUVI_COMPONENT_TYPE_IGMP, "rate", ruvi_client_igmp_config_set_rate),

    Bool(RUVI_COMPONENT_TYPE_CARP, "enabled", ruvi_client_carp_config_set_enabled),
    Uint16(RUVI_COMPONENT_TYPE_CARP, "id", ruvi_client_carp_config_set_virtual_host_id),
    Uint8(RUVI_COMPONENT_TYPE_CARP, "base", ruvi_client_carp_config_set_advertisement_base),
    Uint8(RUVI_COMPONENT_TYPE_CARP, "skew", ruvi_client_carp_config_set_advertisement_skew),
    Address(RUVI_COMPONENT_TYPE_CARP, "address", ruvi_client_carp_config_set_shared_address),

    Bool(RUVI_COMPONENT_TYPE_UTILS, "ssh", ruvi_client_utils_config_set_ssh_enabled),
    Bool(RUVI_COMPONENT_TYPE_UTILS, "telnet", ruvi_client_utils_config_set_telnet_enabled),
    Bool(RUVI_COMPONENT_TYPE_UTILS, "tftp", ruvi_client_utils_config_set_tftp_enabled),
};

struct ruvictl_action_word {
    const char* word;
    ruvictl_action_t action;
};

// Compared with letter case. A word missing from this table is taken as a component name, so a new
// action needs its row here as well as its case in ruvictl_check_action_arguments.
const ruvictl_action_word kActionWords[] = {
    {"reset", RUVICTL_ACTION_RESET}, {"save", RUVICTL_ACTION_SAVE},   {"load", RUVICTL_ACTION_LOAD},
    {"yield", RUVICTL_ACTION_YIELD}, {"copy", RUVICTL_ACTION_COPY},   {"delete", RUVICTL_ACTION_DELETE},
};

const char* const kTrueWords[] = {"true", "t", "yes"};
const char* const kFalseWords[] = {"false", "f", "no"};

// The default of 10 seconds is written out in this text and has to follow
// RUVICTL_DEFAULT_TIMEOUT_SECONDS when that changes.
const char* const kUsageLines[] = {
    "OPTIONS are:",
    "  -v:    verbose",
    "  -a=ADDRESS: connect to remote ruvi at ADDRESS",
    "  -t=SECONDS: give up when ruvi does not answer within SECONDS (default 10)",
    "ACTIONS are:",
    "  reset:     reset ruvi server ",
    "  save FILE: client-side save config to FILE",
    "  load FILE: client-side load config from FILE",
    "  yield:     yield carp master status",
    "  copy [FROM TO]: server-side copy config FROM to TO",
    "  delete [FILE]: server-side delete config FILE ",
    "  COMPONENT: query a component",
    "  COMPONENT [KEY=VALUE]+: configure a component with one or more key/value pairs",
    "  help, -h or --help anywhere: show this text (with the keys of the COMPONENT named)",
};

bool is_help_word(const char* word)
{
    bool help = false;
    for (const char* candidate : kHelpWords)
        help = help || strcmp(word, candidate) == 0;
    return help;
}

// Plain decimal seconds, 1 to RUVICTL_MAX_TIMEOUT_SECONDS.
bool parse_seconds(const char* text, uint32_t* out)
{
    // The loop stops as soon as the value passes the maximum, so it never grows beyond 86400 * 10
    // + 9 = 864009 and cannot overflow, however many digits are typed.
    uint32_t value = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9' && value <= RUVICTL_MAX_TIMEOUT_SECONDS; ++digit)
        value = value * 10 + static_cast<uint32_t>(*digit - '0');
    // Each test catches another case: no digit at all (""), something after the digits ("10s", or
    // digits left over once the loop stopped early), zero, and a last digit that took the value
    // over the maximum (86401). Leading zeros pass, so "007" is 7. On refusal *out keeps its
    // value, which for the command line is the default timeout.
    const bool valid = digit != text && *digit == '\0' && value >= 1 && value <= RUVICTL_MAX_TIMEOUT_SECONDS;
    if (valid)
        *out = value;
    return valid;
}

bool is_word_of(const char* text, const char* const* words, size_t count)
{
    bool found = false;
    for (size_t i = 0; !found && i < count; ++i)
        found = strcasecmp(text, words[i]) == 0;
    return found;
}

// No value of the usage holds a blank or a control character: one that does
// was cut or pasted wrongly, and a line feed or an escape in a name would
// reach the daemon's files and logs.
bool holds_blank_or_control(const char* text)
{
    bool found = false;
    // The casts matter: isspace and iscntrl are undefined for negative values, which a plain char
    // above 127 can be.
    for (const char* c = text; !found && *c != '\0'; ++c)
        found = isspace(static_cast<unsigned char>(*c)) != 0 || iscntrl(static_cast<unsigned char>(*c)) != 0;
    return found;
}

// Copies length characters from begin into buffer, terminated, when they fit.
bool copy_part(const char* begin, size_t length, char* buffer, size_t size)
{
    // Strictly less, to leave room for the terminator: a buffer of 32 takes at most 31 characters.
    // A longer part is refused and never cut, and the buffer is then left unwritten.
    bool fits = length < size;
    if (fits) {
        memcpy(buffer, begin, length);
        buffer[length] = '\0';
    }
    return fits;
}

// The part usually sits in the middle of an argument, while hal_inet_aton reads a terminated
// string, hence the copy. An empty part, as between two commas, is refused before that.
bool parse_address_part(const char* begin, size_t length, uint32_t* out)
{
    char part[RUVICTL_ARGUMENT_SIZE];
    return length > 0 && copy_part(begin, length, part, sizeof(part)) &&
           hal_inet_aton(part, out) == HAL_ERROR_SUCCESS;
}

// Copies the part for the same reason as parse_address_part; the accepted range is 0 to max, both
// included.
bool parse_number_part(const char* begin, size_t length, uint32_t max, uint32_t* out)
{
    char part[RUVICTL_ARGUMENT_SIZE];
    return copy_part(begin, length, part, sizeof(part)) &&
           tool_args_parse_uint32(part, 0, max, out) == HAL_ERROR_SUCCESS;
}

// "EP,GP", both plain numbers.
bool parse_ports(const char* text, uint16_t* event_port, uint16_t* general_port)
{
    // Splits at the first comma, so "400,401" gives 400 and 401, while "400" alone has no comma
    // and is refused. Both numbers go to locals first, so that neither port is written unless both
    // are valid.
    const char* comma = strchr(text, ',');
    uint32_t event = 0;
    uint32_t general = 0;
    bool valid = comma != nullptr && parse_number_part(text, static_cast<size_t>(comma - text), kMaxUint16, &event) &&
                 parse_number_part(comma + 1, strlen(comma + 1), kMaxUint16, &general);
    if (valid) {
        *event_port = static_cast<uint16_t>(event);
        *general_port = static_cast<uint16_t>(general);
    }
    return valid;
}

// Comma-separated addresses in [begin, end): one or three.
bool parse_address_list(const char* begin, const char* end, ruvictl_ptp_device* device)
{
    bool valid = true;
    uint16_t count = 0;
    const char* part = begin;
    // The test includes part == end on purpose. After a trailing comma, part lands exactly on end,
    // and one more round sees an empty address and refuses it; with "<" the list "A.B.C.D," would
    // pass as one address. An empty list is refused in the same way. After the last address part
    // becomes end + 1, which ends the loop.
    while (valid && part <= end) {
        // The search is bounded by end and not by the terminator, so the comma between the two
        // ports is never taken for one between addresses.
        const char* comma = static_cast<const char*>(memchr(part, ',', static_cast<size_t>(end - part)));
        const char* part_end = comma != nullptr ? comma : end;
        // The count is tested before it is used as an index, so a fourth address ends the loop
        // instead of being written past the three slots.
        valid = count < kRedundantAddresses &&
                parse_address_part(part, static_cast<size_t>(part_end - part), &device->addresses[count]);
        ++count;
        part = part_end + 1;
    }
    // Two addresses get through the loop and are refused only here: a redundant device needs its
    // third, shared address too.
    valid = valid && (count == kSingleAddress || count == kRedundantAddresses);
    if (valid)
        device->num_addresses = count;
    return valid;
}

// An empty word, as a script with an unset variable passes it, is no file
// name. The daemon takes a name it is not given as its default one, so
// "copy keep ''" would copy over the start-up model; it is refused instead,
// with *bad_argument set to it.
bool names_are_given(int first, int argc, char* const* argv, const char** bad_argument)
{
    // With first equal to argc there is nothing to look at and the answer is true, so an optional
    // name that was left out passes.
    bool given = true;
    for (int i = first; given && i < argc; ++i) {
        given = argv[i][0] != '\0';
        if (!given)
            *bad_argument = argv[i];
    }
    return given;
}

// Says which kinds refuse "KEY=" with nothing behind it. An empty text is a value of its own:
// plain text is passed on empty and clearable text clears the field.
bool needs_value(ruvictl_value_kind_t kind)
{
    return kind != RUVICTL_VALUE_TEXT && kind != RUVICTL_VALUE_CLEARABLE_TEXT;
}

// Two limits apply: the row's own, which is that of the model's field, and the size of the
// setting's buffer. A host name of 32 characters fits the buffer but exceeds the row's 31 and is
// refused.
bool parse_text_value(const ruvictl_key* key, const char* value, ruvictl_setting* setting)
{
    const size_t length = strlen(value);
    return length <= key->max_text_length && copy_part(value, length, setting->text, sizeof(setting->text));
}

// Expects what ruvictl_parse_setting has already made sure of: a key from the table, and a value
// without blanks or control characters that is empty only for the two text kinds. It fills just
// the member of the setting that belongs to the kind; a kind without a case here is refused.
bool parse_value(const ruvictl_key* key, const char* value, ruvictl_setting* setting)
{
    bool valid = false;
    switch (key->kind) {
    case RUVICTL_VALUE_BOOL:
        valid = ruvictl_parse_bool(value, &setting->flag) == HAL_ERROR_SUCCESS;
        break;
    case RUVICTL_VALUE_UINT8:
        // The upper bound is that of the target field, so the narrowing cast in
        // ruvictl_apply_setting loses nothing: 255 is taken and 256 refused here instead of
        // becoming 0 there.
        valid = tool_args_parse_uint32(value, 0, kMaxUint8, &setting->number) == HAL_ERROR_SUCCESS;
        break;
    case RUVICTL_VALUE_UINT16:
        valid = tool_args_parse_uint32(value, 0, kMaxUint16, &setting->number) == HAL_ERROR_SUCCESS;
        break;
    case RUVICTL_VALUE_ADDRESS:
        valid = hal_inet_aton(value, &setting->address) == HAL_ERROR_SUCCESS;
        break;
    case RUVICTL_VALUE_TEXT:
    case RUVICTL_VALUE_CLEARABLE_TEXT:
        valid = parse_text_value(key, value, setting);
        break;
    case RUVICTL_VALUE_SUBDOMAIN_REMOVE:
        // One name, as "add" takes it: a comma would make it read as a list
        // of which nothing matches, and the run would remove nothing without
        // a word.
        valid = *value != '\0' && strchr(value, ',') == nullptr && parse_text_value(key, value, setting);
        break;
    case RUVICTL_VALUE_MODE:
        // The mode is typed as a name but kept as a number, because its setter takes a uint16_t. A
        // name the library does not know comes back as RUVI_REDUNDANCY_MODE_UNKNOWN and is
        // refused.
        setting->number = ruvi_redundancy_mode_from_string(value);
        valid = setting->number != RUVI_REDUNDANCY_MODE_UNKNOWN;
        break;
    case RUVICTL_VALUE_PTP_ADD:
        valid = ruvictl_parse_ptp_device(value, &setting->device) == HAL_ERROR_SUCCESS;
        break;
    case RUVICTL_VALUE_PTP_REMOVE:
        // A removal names one address: every device holding it goes. Further
        // addresses would be dropped unread, so a list is refused.
        valid = ruvictl_parse_ptp_device(value, &setting->device) == HAL_ERROR_SUCCESS &&
                setting->device.num_addresses == kSingleAddress;
        break;
    case RUVICTL_VALUE_SUBDOMAIN_ADD:
        valid = ruvictl_parse_subdomain(value, &setting->subdomain) == HAL_ERROR_SUCCESS;
        break;
    default:
        break;
    }
    return valid;
}

// The list is copied from the mirror once per run, before its first change.
hal_error copy_ptp_devices(ruvi_client_model_config* config, const ruvi_device* mirror, ruvictl_list_state* lists)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (!lists->ptp_devices_copied) {
        // Without a mirror the library gets a null PTP component to start the list from;
        // ruvi_device_get_ptp is not called then.
        result = ruvi_client_ptp_config_init_unicast_devices(config, mirror != nullptr ? ruvi_device_get_ptp(mirror)
                                                                                       : nullptr);
        // Set only after a copy that worked, so after a failure the next "add" or "remove" of the
        // run tries again instead of changing a list that was never filled.
        lists->ptp_devices_copied = result == HAL_ERROR_SUCCESS;
    }
    return result;
}

// Works as copy_ptp_devices does, for the DNS list. The flags are separate, so changing one list
// does not pull the other into the change set.
hal_error copy_subdomains(ruvi_client_model_config* config, const ruvi_device* mirror, ruvictl_list_state* lists)
{
    hal_error result = HAL_ERROR_SUCCESS;
    if (!lists->subdomains_copied) {
        result = ruvi_client_dns_config_init_subdomains(config, mirror != nullptr ? ruvi_device_get_dns(mirror)
                                                                                  : nullptr);
        lists->subdomains_copied = result == HAL_ERROR_SUCCESS;
    }
    return result;
}

// The count is 1 or 3, as parse_address_list leaves it. The addresses go on in the order they were
// typed, the shared one last.
hal_error add_ptp_device(ruvi_client_model_config* config, const ruvictl_ptp_device* device)
{
    const uint32_t* a = device->addresses;
    return device->num_addresses == kRedundantAddresses
               ? ruvi_client_ptp_config_add_redundant_devices(config, device->event_port, device->general_port, a[0],
                                                              a[1], a[2])
               : ruvi_client_ptp_config_add_device(config, device->event_port, device->general_port, a[0]);
}

}  // namespace

// Works in two passes. The first looks for a help word anywhere, because its presence changes how
// the second treats mistakes; the second reads the options and then the action word. *out is
// filled with defaults before either pass (listen, no arguments, default timeout), so an empty
// line needs no further handling. The action's own arguments are not looked at here;
// ruvictl_check_action_arguments does that.
hal_error ruvictl_parse_command_line(int argc, char* const* argv, ruvictl_command_line* out)
{
    if (argv == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    *out = ruvictl_command_line{false, 0, RUVICTL_ACTION_LISTEN, RUVI_COMPONENT_TYPE_UNKNOWN, argc,
                                RUVICTL_PROBLEM_NONE, nullptr, RUVICTL_DEFAULT_TIMEOUT_SECONDS, false};
    // Whoever asks for help wherever on the line wants to know what the words
    // do, not to have them done: the rest of the line only tells which
    // component's keys to show, and nothing in it counts as a mistake.
    for (int i = 1; !out->help && i < argc; ++i)
        out->help = is_help_word(argv[i]);
    hal_error result = HAL_ERROR_SUCCESS;
    int index = 1;
    // The first word that is no option ends the options for good. A "-v" after the action is thus
    // an argument of that action: "save -v" names a file "-v". An unknown option such as "-x" also
    // ends them and is then reported as an unknown component.
    bool options = true;
    while (result == HAL_ERROR_SUCCESS && options && index < argc) {
        const char* argument = argv[index];
        // A help word is stepped over and does not end the options, so that in "help COMPONENT"
        // the next word is still read as the component whose keys are to be shown.
        if (is_help_word(argument)) {
            // Already seen above.
        } else if (strcmp(argument, kOptionVerbose) == 0) {
            out->verbose = true;
        } else if (strncmp(argument, kOptionAddress, kOptionAddressPrefixLength) == 0) {
            const char* text = argument + kOptionAddressPrefixLength;
            // On a help line a bad address is passed over and reading goes on, since a component
            // may still follow.
            if (hal_inet_aton(text, &out->remote_address) != HAL_ERROR_SUCCESS && !out->help) {
                out->problem = RUVICTL_PROBLEM_ADDRESS;
                out->problem_text = text;
                result = HAL_ERROR_INVALIDPARAMETER;
            }
        } else if (strncmp(argument, kOptionTimeout, kOptionTimeoutPrefixLength) == 0) {
            const char* text = argument + kOptionTimeoutPrefixLength;
            // A refused value leaves timeout_seconds as it was. When the option is repeated the
            // last one counts: "-t=5 -t=20" waits 20 seconds.
            if (!parse_seconds(text, &out->timeout_seconds) && !out->help) {
                out->problem = RUVICTL_PROBLEM_TIMEOUT;
                out->problem_text = text;
                result = HAL_ERROR_INVALIDPARAMETER;
            }
        } else {
            options = false;
        }
        // Moves on only past an option, so that index is left pointing at the action word.
        if (options)
            ++index;
    }
    if (result == HAL_ERROR_SUCCESS && index < argc) {
        const char* word = argv[index];
        out->first_argument = index + 1;
        // Component is the assumption until a word of the table matches, so an action word would
        // win over a component of the same name.
        out->action = RUVICTL_ACTION_COMPONENT;
        for (const ruvictl_action_word& action : kActionWords) {
            if (strcmp(word, action.word) == 0)
                out->action = action.action;
        }
        if (out->action == RUVICTL_ACTION_COMPONENT) {
            out->component = ruvi_component_type_from_string(word);
            // With a help word an unknown name is no mistake: component stays
            // RUVI_COMPONENT_TYPE_UNKNOWN and the usage is still printed.
            if (out->component == RUVI_COMPONENT_TYPE_UNKNOWN && !out->help) {
                out->problem = RUVICTL_PROBLEM_COMPONENT;
                out->problem_text = word;
                result = HAL_ERROR_INVALIDPARAMETER;
            }
        }
    }
    if (out->help) {
        // A help line does nothing but print the usage.
        out->action = RUVICTL_ACTION_LISTEN;
        // The component is kept for ruvictl_print_usage. Since listen is also the action of a line
        // that names none, a caller has to test help before it acts on action.
        out->first_argument = argc;
    }
    return result;
}

// Takes the line that ruvictl_parse_command_line filled from the same argc and argv. It has to
// have succeeded, because first_argument is an index into that argv and never exceeds argc, which
// keeps the count below from going negative.
hal_error ruvictl_check_action_arguments(const ruvictl_command_line* line, int argc, char* const* argv,
                                         const char** bad_argument)
{
    if (line == nullptr || argv == nullptr || bad_argument == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    *bad_argument = nullptr;
    if (line->help)
        return HAL_ERROR_SUCCESS;
    // A word the action does not take is refused rather than passed over: the
    // operator meant something by it, and what the action would do without it
    // (a RESET of the whole model, a save to the first of two names) is not
    // what was asked for.
    const int count = argc - line->first_argument;
    bool usable = true;
    switch (line->action) {
    case RUVICTL_ACTION_LISTEN:
    case RUVICTL_ACTION_RESET:
    case RUVICTL_ACTION_YIELD:
        // An empty word counts as an argument too, so "reset ''" is refused. For a wrong count
        // *bad_argument stays null, as no single word is to blame.
        usable = count == 0;
        break;
    case RUVICTL_ACTION_SAVE:
    case RUVICTL_ACTION_LOAD:
        // The count is tested first, so *bad_argument is set only when the number of names is
        // right and one of them is empty.
        usable = count == 1 && names_are_given(line->first_argument, argc, argv, bad_argument);
        break;
    case RUVICTL_ACTION_COPY:
        // One name alone is refused: it would not say whether it is the source or the target.
        usable = (count == 0 || count == 2) && names_are_given(line->first_argument, argc, argv, bad_argument);
        break;
    case RUVICTL_ACTION_DELETE:
        usable = count <= 1 && names_are_given(line->first_argument, argc, argv, bad_argument);
        break;
    case RUVICTL_ACTION_COMPONENT: {
        ruvictl_setting setting;
        // Only the verdict is kept: each round overwrites the same setting, and the arguments are
        // parsed again when they are applied. A component without arguments never enters the loop
        // and passes, being a query. The same key given twice passes as well.
        for (int i = line->first_argument; usable && i < argc; ++i) {
            // A well-formed setting of STATS has no key: there is nothing to set.
            usable = ruvictl_parse_setting(line->component, argv[i], &setting) == HAL_ERROR_SUCCESS &&
                     setting.key != nullptr;
            if (!usable)
                *bad_argument = argv[i];
        }
        break;
    }
    default:
        usable = false;
        break;
    }
    return usable ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error ruvictl_print_usage(FILE* out, const char* program, ruvi_component_type_t component)
{
    if (out == nullptr || program == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    fprintf(out, "Usage: %s [OPTIONS] [ACTIONS]\n", program);
    for (const char* line : kUsageLines)
        fprintf(out, "%s\n", line);
    // The bound keeps RUVI_NUM_COMPONENTS and anything above it away from the name lookup; for
    // such a value only the general text is printed.
    if (component < RUVI_NUM_COMPONENTS) {
        fprintf(out, "Component: %s\n", ruvi_component_type_to_string(component));
        // Stays false for a component without a row in kKeys, which is the case for STATS; the
        // closing line then stands in for its keys.
        bool any = false;
        for (const ruvictl_key& key : kKeys) {
            if (key.component == component) {
                fprintf(out, "  %s=%s\n", key.name, key.placeholder);
                any = true;
            }
        }
        if (!any)
            fprintf(out, "  UNKNOWN COMPONENT TYPE %d\n", static_cast<int>(component));
    }
    return HAL_ERROR_SUCCESS;
}

hal_error ruvictl_parse_bool(const char* text, bool* out)
{
    if (text == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    // Whole words are compared, not beginnings: "T" and "Yes" are true, while "tr", "1" and "on"
    // are refused.
    if (is_word_of(text, kTrueWords, sizeof(kTrueWords) / sizeof(kTrueWords[0])))
        *out = true;
    else if (is_word_of(text, kFalseWords, sizeof(kFalseWords) / sizeof(kFalseWords[0])))
        *out = false;
    else
        result = HAL_ERROR_INVALIDPARAMETER;
    return result;
}

hal_error ruvictl_parse_ptp_device(const char* text, ruvictl_ptp_device* out)
{
    if (text == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Filled as a local and copied out only when all of it is valid. Zeroing it first gives both
    // ports 0 when the text names none.
    ruvictl_ptp_device device{};
    // For "A,B,C:400,401", A to C being addresses, the list ends at the colon and yields three
    // addresses, and "400,401" goes to parse_ports. A colon with nothing behind it is refused
    // there for want of a comma.
    const char* colon = strchr(text, ':');
    const char* addresses_end = colon != nullptr ? colon : text + strlen(text);
    bool valid = parse_address_list(text, addresses_end, &device);
    if (valid && colon != nullptr)
        valid = parse_ports(colon + 1, &device.event_port, &device.general_port);
    if (valid)
        *out = device;
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error ruvictl_parse_subdomain(const char* text, ruvictl_subdomain* out)
{
    if (text == nullptr || out == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    ruvictl_subdomain subdomain{};
    // The text is cut at its first two commas. In "lab,A.B.C.D" the first comma is at 3 and the
    // text is 11 long, so the name has 3 characters and the address 11 - 3 - 1 = 7. Without any
    // comma there is no address, and the first test below refuses the text before the null pointer
    // is used in a subtraction.
    const char* first_comma = strchr(text, ',');
    const char* second_comma = first_comma != nullptr ? strchr(first_comma + 1, ',') : nullptr;
    const char* address_end = second_comma != nullptr ? second_comma : text + strlen(text);
    bool valid = first_comma != nullptr && first_comma != text &&
                 copy_part(text, static_cast<size_t>(first_comma - text), subdomain.name, sizeof(subdomain.name)) &&
                 parse_address_part(first_comma + 1, static_cast<size_t>(address_end - first_comma - 1),
                                    &subdomain.nameserver_address);
    // A second comma promises a name, so "lab,A.B.C.D," with nothing after it is refused and not
    // read as a missing name. A third comma is refused as well, instead of becoming part of the
    // name.
    if (valid && second_comma != nullptr) {
        const char* name = second_comma + 1;
        valid = *name != '\0' && strchr(name, ',') == nullptr &&
                copy_part(name, strlen(name), subdomain.nameserver_name, sizeof(subdomain.nameserver_name));
    }
    if (valid)
        *out = subdomain;
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// The three getters accept a null key because that is what a parsed STATS setting carries.
const char* ruvictl_key_get_name(const ruvictl_key* key)
{
    return key != nullptr ? key->name : nullptr;
}

// Null gives RUVICTL_VALUE_BOOL, which is also a real kind, so a caller that has to tell the two
// apart must test the key itself.
ruvictl_value_kind_t ruvictl_key_get_kind(const ruvictl_key* key)
{
    return key != nullptr ? key->kind : RUVICTL_VALUE_BOOL;
}

ruvi_component_type_t ruvictl_key_get_component(const ruvictl_key* key)
{
    return key != nullptr ? key->component : RUVI_COMPONENT_TYPE_UNKNOWN;
}

// Both component and name have to match, since names such as "enabled" and "netmask" occur under
// several components. The result points into the constant table: it stays valid for the whole run
// and is not to be freed.
const ruvictl_key* ruvictl_find_key(ruvi_component_type_t component, const char* name)
{
    const ruvictl_key* found = nullptr;
    for (size_t i = 0; name != nullptr && found == nullptr && i < sizeof(kKeys) / sizeof(kKeys[0]); ++i) {
        if (kKeys[i].component == component && strcmp(kKeys[i].name, name) == 0)
            found = &kKeys[i];
    }
    return found;
}

hal_error ruvictl_parse_setting(ruvi_component_type_t component, const char* argument, ruvictl_setting* out)
{
    if (argument == nullptr || out == nullptr || component >= RUVI_NUM_COMPONENTS)
        return HAL_ERROR_INVALIDPARAMETER;
    // Reads at most RUVICTL_ARGUMENT_SIZE characters, so an argument that is too long shows up as
    // exactly 1024 and is refused below; 1023 is the longest accepted.
    const size_t length = strnlen(argument, RUVICTL_ARGUMENT_SIZE);
    // Only the first '=' separates, so the value may hold others: "root=a=b" is the key "root"
    // with the value "a=b".
    const char* equals = static_cast<const char*>(memchr(argument, '=', length));
    char key_name[RUVICTL_ARGUMENT_SIZE];
    // An '=' in first place means an empty key and is refused.
    bool valid = length < RUVICTL_ARGUMENT_SIZE && equals != nullptr && equals != argument &&
                 copy_part(argument, static_cast<size_t>(equals - argument), key_name, sizeof(key_name));
    const char* value = valid ? equals + 1 : nullptr;
    const ruvictl_key* key = nullptr;
    // STATS has no keys to look up, so any well-formed argument gets through with a null key and
    // its value unread. Callers that mean to set something have to test the key, as
    // ruvictl_check_action_arguments does.
    if (valid && component != RUVI_COMPONENT_TYPE_STATS) {
        key = ruvictl_find_key(component, key_name);
        // The lookup result is tested first, because needs_value reads the key's kind. Only the
        // value is searched for blanks: a key holding one matches no row anyway.
        valid = key != nullptr && !holds_blank_or_control(value) && (*value != '\0' || !needs_value(key->kind));
    }
    if (valid) {
        // A refusal before this point leaves *out as it was. One from parse_value leaves it
        // cleared with the key set and perhaps part of a value, so *out is to be used only after
        // success.
        memset(out, 0, sizeof(*out));
        out->key = key;
        if (key != nullptr)
            valid = parse_value(key, value, out);
    }
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// Expects a setting that ruvictl_parse_setting accepted: ranges and lengths are not checked again
// here. The same lists object has to be passed for every setting of a run, zeroed before the
// first. The mirror may be null and is looked at only by the four list kinds.
hal_error ruvictl_apply_setting(ruvi_client_model_config* config, const ruvi_device* mirror,
                                const ruvictl_setting* setting, ruvictl_list_state* lists)
{
    if (config == nullptr || setting == nullptr || setting->key == nullptr || lists == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvictl_key* key = setting->key;
    hal_error result = HAL_ERROR_SUCCESS;
    switch (key->kind) {
    case RUVICTL_VALUE_BOOL:
        result = key->set_bool(config, setting->flag);
        break;
    case RUVICTL_VALUE_UINT8:
        result = key->set_u8(config, static_cast<uint8_t>(setting->number));
        break;
    case RUVICTL_VALUE_UINT16:
    // A mode shares this path because its row in kKeys puts
    // ruvi_client_dhcp_config_set_redundancy_mode in the set_u16 slot.
    case RUVICTL_VALUE_MODE:
        result = key->set_u16(config, static_cast<uint16_t>(setting->number));
        break;
    case RUVICTL_VALUE_ADDRESS:
        result = key->set_address(config, setting->address);
        break;
    case RUVICTL_VALUE_TEXT:
        // Unlike the clearable kind below, an empty text is passed on as an empty string and not
        // as null.
        result = key->set_text(config, setting->text);
        break;
    case RUVICTL_VALUE_CLEARABLE_TEXT:
        // Null is how the library is told to clear the field, so an empty value is turned into it
        // here.
        result = key->set_text(config, setting->text[0] != '\0' ? setting->text : nullptr);
        break;
    case RUVICTL_VALUE_PTP_ADD:
        // The copy comes first so that the device is added to the list the daemon has now and not
        // to an empty one. When it fails, nothing is added and its error is returned.
        result = copy_ptp_devices(config, mirror, lists);
        if (result == HAL_ERROR_SUCCESS)
            result = add_ptp_device(config, &setting->device);
        break;
    case RUVICTL_VALUE_PTP_REMOVE:
        result = copy_ptp_devices(config, mirror, lists);
        // Ports that were not typed are passed as 0. Only the first address is used, as
        // parse_value has refused any setting with more.
        if (result == HAL_ERROR_SUCCESS)
            result = ruvi_client_ptp_config_remove_devices(config, setting->device.event_port,
                                                           setting->device.general_port, setting->device.addresses[0]);
        break;
    case RUVICTL_VALUE_SUBDOMAIN_ADD:
        result = copy_subdomains(config, mirror, lists);
        if (result == HAL_ERROR_SUCCESS) {
            const ruvictl_subdomain& subdomain = setting->subdomain;
            // A name server without a name is handed over as null, since ruvictl_subdomain marks
            // the missing name with an empty string.
            result = ruvi_client_dns_config_add_subdomain(
                config, subdomain.name, subdomain.nameserver_name[0] != '\0' ? subdomain.nameserver_name : nullptr,
                subdomain.nameserver_address);
        }
        break;
    case RUVICTL_VALUE_SUBDOMAIN_REMOVE:
        // The current list is needed for a removal too: the name is taken out of the copy held in
        // the change set.
        result = copy_subdomains(config, mirror, lists);
        if (result == HAL_ERROR_SUCCESS)
            result = ruvi_client_dns_config_remove_subdomain_name(config, setting->text);
        break;
    default:
        // Reached by a kind that has no case above, so a kind newly added to the header fails here
        // until it gets one.
        result = HAL_ERROR_INVALIDPARAMETER;
        break;
    }
    return result;
}
