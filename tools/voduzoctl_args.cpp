/*
 * Translates a command line into a message body for one control of an audio device. The second
 * argument picks an entry of kControls by name; build_body then runs that entry's handler on the
 * remaining arguments, or writes a bare query when it has none. Handlers share one pattern:
 * initialise the body, apply the arguments through the codec's setters, record the body size, and
 * print their own usage on bad input. The body belongs to the caller and may be partly filled
 * after a failure, so it may be used only when parsing returns true.
 */
#include "voduzoctl_args.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "hal_error.h"
#include "hal_sockaddr.h"
#include "hal_time.h"
#include "tool_args.h"
#include "voduzo_halvorin.h"
#include "voduzo_halvorin_audio.h"
#include "voduzo_halvorin_clocking.h"
#include "voduzo_halvorin_device.h"
#include "voduzo_halvorin_interface.h"
#include "voduzo_halvorin_name_id.h"
#include "voduzo_halvorin_serial.h"
#include "voduzo_ids.h"
#include "voduzo_message.h"
#include "voduzo_tables.h"
#include "zerva.h"
#include "zt.h"

namespace {

// Congestion delays (microseconds) that the controls pass on to the device.
constexpr uint32_t kNoDelay = 0;
// One second, used by build_body for the controls that have no handler. The handlers pass kNoDelay
// or kSlowDelay instead.
constexpr uint32_t kQueryDelay = 1000000;
constexpr uint32_t kSlowDelay = 1000000;

// The device's own name field holds 31 characters and a NUL.
constexpr size_t kTargetNameSize = VODUZOCTL_TARGET_NAME_SIZE;

// Query-only types that the codec has no name for.
constexpr uint16_t kTypeMasterQuery = 0x0023;
constexpr uint16_t kTypeIfstatsQuery = 0x0041;
constexpr uint16_t kTypeVersionsQuery = 0x0061;
constexpr uint16_t kTypeIdentifyQuery = 0x0063;
constexpr uint16_t kTypeManfVersionsQuery = 0x00c1;
constexpr uint16_t kTypeRxErrorQuery = 0x0111;

// Upper bounds for number_of. Each matches the width of the field that the value is later cast to,
// so those casts lose no bits.
constexpr uint16_t kMaxU16 = 0xffff;
constexpr uint32_t kMaxU8 = 0xff;
constexpr uint32_t kMaxU32 = 0xffffffff;

// --- Argument matching ---------------------------------------------------------

// The value of an argument "key=value" when the argument begins with key
// (which holds the '='), else none.
const char* value_of(const char* argument, const char* key)
{
    const size_t length = strlen(key);
    // The result points into the argument itself, nothing is copied. "rate=48000" with key "rate="
    // gives "48000", while "rate=" alone gives an empty string and not null, so callers still have
    // to judge the value.
    return strncmp(argument, key, length) == 0 ? argument + length : nullptr;
}

// Word values are recognised by their beginning, as operators abbreviate
// them; significant 0 means the whole word.
bool word_is(const char* value, const char* word, size_t significant = 0)
{
    // Only the compared letters count and whatever follows them is ignored: "software" passes for
    // "soft", but "sof" does not. Values that need an exact match are compared with strcmp
    // instead.
    return strncmp(value, word, significant != 0 ? significant : strlen(word)) == 0;
}

// -1 when the value is neither.
int boolean_of(const char* value)
{
    // Three outcomes in one int: 1, 0 or -1. Callers must test for a result of at least 0 before
    // using it as a flag, since -1 would also count as true.
    int result = -1;
    if (word_is(value, "true"))
        result = 1;
    else if (word_is(value, "false"))
        result = 0;
    return result;
}

// Both bounds are inclusive, and *out keeps its old value on failure. Signs, blanks and trailing
// letters are refused by the parser underneath.
bool number_of(const char* value, uint32_t min, uint32_t max, uint32_t* out)
{
    return tool_args_parse_uint32(value, min, max, out) == HAL_ERROR_SUCCESS;
}

// A dotted quad, in network order; "" and anything else unparsable fails.
bool address_of(const char* text, uint32_t* out)
{
    return hal_inet_aton(text, out) == HAL_ERROR_SUCCESS;
}

// Here length counts hex digits and count counts bytes, so callers pass a length of twice count.
// The text must have exactly that many digits: "001f" with length 4 and count 2 passes, "1f" does
// not.
bool hex_bytes_of(const char* text, size_t length, uint8_t* bytes, size_t count)
{
    bool valid = strlen(text) == length;
    for (size_t i = 0; valid && i < length; ++i)
        valid = zt_hexchar_to_value(text[i]) >= 0;
    // The converter runs only on text already known to be all digits, and its result must still
    // equal the expected number of bytes.
    return valid && zt_hex_to_bytes(text, bytes, count) == count;
}

// Sixteen hex digits of the device id, a colon, four of the process id.
bool instance_id_of(const char* text, zerva_instance_id* id)
{
    constexpr size_t kDeviceIdDigits = 2 * ZERVA_DEVICE_ID_LENGTH;
    constexpr size_t kProcessIdDigits = 4;
    char device[kDeviceIdDigits + 1];
    uint8_t process[2] = {0, 0};
    // The length is tested first, so the look at the colon's position stays inside the text. With
    // sixteen device digits the whole text is 16 + 1 + 4 = 21 characters.
    bool valid = strlen(text) == kDeviceIdDigits + 1 + kProcessIdDigits && text[kDeviceIdDigits] == ':';
    if (valid) {
        // hex_bytes_of measures its text up to the terminator, so the device part needs a
        // terminated copy of its own. The process part already ends where the argument ends.
        memcpy(device, text, kDeviceIdDigits);
        device[kDeviceIdDigits] = '\0';
        valid = hex_bytes_of(device, kDeviceIdDigits, id->device_id.data, ZERVA_DEVICE_ID_LENGTH) &&
                hex_bytes_of(text + kDeviceIdDigits + 1, kProcessIdDigits, process, sizeof(process));
    }
    // The first byte is the high one: "001f" gives 0x00 and 0x1f, which makes process id 31. On
    // failure the device part of *id may already be written, so the caller must drop the whole id.
    if (valid)
        id->process_id = static_cast<uint16_t>((process[0] << 8) | process[1]);
    return valid;
}

// Six hex pairs separated by colons.
bool uuid_of(const char* text, uint8_t* uuid)
{
    constexpr size_t kUuidSize = 6;
    // Two digits and a colon per byte, less the colon that the last byte does not have: 3 * 6 - 1
    // = 17 characters.
    constexpr size_t kUuidTextLength = 3 * kUuidSize - 1;
    bool valid = strlen(text) == kUuidTextLength;
    // Colons belong at positions 2, 5, 8, 11 and 14, which are those with remainder 2; every other
    // position must hold a hex digit.
    for (size_t i = 0; valid && i < kUuidTextLength; ++i)
        valid = (i % 3 == 2) ? text[i] == ':' : zt_hexchar_to_value(text[i]) >= 0;
    return valid && zt_hex_to_bytes_with_separator(text, uuid, kUuidSize, ':') == kUuidSize;
}

void print_query_note()
{
    printf("sending query message\n");
}

// --- Handlers ----------------------------------------------------------------------

void interface_usage(const char* program)
{
    fprintf(stderr,
            "%s controlled_device interface [redundancy BOOL | index dhcp | index static address netmask dns_server "
            "gateway]\n",
            program);
}

// INDEX static ADDRESS NETMASK [DNS [GATEWAY]]: address and netmask must be
// real; DNS and gateway may be left out (0) but not mistyped.
bool static_address(voduzoctl_request* request, uint16_t index)
{
    // Starts as zeros, so a DNS server or gateway that was not typed is passed on as 0.
    uint32_t addresses[4] = {0, 0, 0, 0};
    constexpr int kFirstAddress = 2;
    constexpr int kRequired = 2;
    constexpr int kMost = 4;
    // Skips the index and the word "static", which handle_interface has already read, so at least
    // four arguments are needed in all.
    bool valid = request->argc >= kFirstAddress + kRequired;
    for (int i = 0; valid && i < kMost && kFirstAddress + i < request->argc; ++i)
        valid = address_of(request->argv[kFirstAddress + i], &addresses[i]);
    valid = valid && addresses[0] != 0 && addresses[1] != 0;
    // The four values go to the codec in network order, just as address_of produced them;
    // handle_upgrade, by contrast, converts its address first.
    if (valid)
        valid = voduzo_halvorin_interface_control_set_interface_address_static(
                    request->body, index, addresses[0], addresses[1], addresses[2], addresses[3]) == HAL_ERROR_SUCCESS;
    return valid;
}

// Covers three forms: no arguments for a query, "redundancy" with a boolean, or an interface index
// followed by "dhcp" or "static". The body is initialised before any setter, and without arguments
// it stays as initialised, which is the query.
hal_error handle_interface(voduzoctl_request* request)
{
    voduzo_halvorin_init_interface_control(request->body, kNoDelay);
    bool valid = true;
    if (request->argc == 0) {
        print_query_note();
    } else if (strcmp(request->argv[0], "redundancy") == 0) {
        // The boolean must be typed in full here, and exactly one must follow; boolean_of with its
        // looser match is not used.
        const bool on = request->argc == 2 && strcmp(request->argv[1], "true") == 0;
        const bool off = request->argc == 2 && strcmp(request->argv[1], "false") == 0;
        valid = (on || off) && voduzo_halvorin_interface_control_set_switch_redundancy(request->body, on ? 1 : 0) ==
                                   HAL_ERROR_SUCCESS;
    } else {
        uint32_t index = 0;
        // At least two arguments are required before argv[1] is read. If this fails, the chain
        // below ends in its last branch and valid stays false.
        valid = request->argc >= 2 && number_of(request->argv[0], 0, kMaxU16, &index);
        if (valid && strcmp(request->argv[1], "dhcp") == 0)
            valid = request->argc == 2 && voduzo_halvorin_interface_control_set_interface_address_dynamic(
                                              request->body, static_cast<uint16_t>(index)) == HAL_ERROR_SUCCESS;
        else if (valid && strcmp(request->argv[1], "static") == 0)
            valid = static_address(request, static_cast<uint16_t>(index));
        else
            valid = false;
    }
    // The size is computed from the body, so it has to be read after the setters have run. On
    // failure build_body returns the error without looking at it.
    request->body_size = voduzo_halvorin_interface_control_get_size(request->body);
    if (!valid)
        interface_usage(request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// Names the key whose value was wrong, so that clocking_usage can print just that key's line.
// CLOCKING_KEY_NONE makes it print all of them.
enum clocking_key : uint32_t {
    CLOCKING_KEY_NONE = 0,
    CLOCKING_KEY_SRC = 1,
    CLOCKING_KEY_PREF = 2,
    CLOCKING_KEY_UDELAY = 3,
};

void clocking_usage(const char* program, clocking_key bad_key)
{
    if (bad_key == CLOCKING_KEY_NONE || bad_key == CLOCKING_KEY_SRC)
        fprintf(stderr, "%s controlled_device clocking src=int|bnc|aes\n", program);
    if (bad_key == CLOCKING_KEY_NONE || bad_key == CLOCKING_KEY_PREF)
        fprintf(stderr, "%s controlled_device clocking pref=true|false\n", program);
    if (bad_key == CLOCKING_KEY_NONE || bad_key == CLOCKING_KEY_UDELAY)
        fprintf(stderr, "%s controlled_device clocking udelay=true|false\n", program);
    // The subdomain has no key of its own, so a refused name leaves CLOCKING_KEY_NONE and prints
    // the full list, this line included.
    if (bad_key == CLOCKING_KEY_NONE)
        fprintf(stderr, "%s controlled_device clocking subdomain=[_DFLT|_ALT1|_ALT2|_ALT3]\n", program);
}

// One key=value; false with *bad_key naming the key whose value is wrong
// (none for an unknown key).
bool clocking_argument(uint8_t* body, const char* argument, clocking_key* bad_key)
{
    // The position in this list is the source code given to the codec: "int" is 0, "bnc" is 1 and
    // "aes" is 2.
    static const char* const kSources[] = {"int", "bnc", "aes"};
    constexpr size_t kSourceLetters = 3;
    const char* value = nullptr;
    bool valid = false;
    *bad_key = CLOCKING_KEY_NONE;
    if ((value = value_of(argument, "src=")) != nullptr) {
        *bad_key = CLOCKING_KEY_SRC;
        // Stops at the first match. Three letters decide, so "internal" selects "int" just as
        // well.
        for (uint16_t source = 0; !valid && source < 3; ++source) {
            valid = word_is(value, kSources[source], kSourceLetters);
            if (valid)
                voduzo_halvorin_clocking_control_set_source(body, source);
        }
    } else if ((value = value_of(argument, "pref=")) != nullptr) {
        *bad_key = CLOCKING_KEY_PREF;
        const int preferred = boolean_of(value);
        valid = preferred >= 0 && voduzo_halvorin_clocking_control_set_preferred(
                                      body, static_cast<uint8_t>(preferred)) == HAL_ERROR_SUCCESS;
    } else if (strncmp(argument, "udel", 4) == 0 && strchr(argument, '=') != nullptr) {
        *bad_key = CLOCKING_KEY_UDELAY;
        // This key may be shortened to its first four letters, so the value is found by the equals
        // sign and not by a fixed key length: "udel=true" and "udelay=true" mean the same.
        const int on = boolean_of(strchr(argument, '=') + 1);
        valid = on >= 0 && voduzo_halvorin_clocking_control_set_unicast_delay_requests(body, on) == HAL_ERROR_SUCCESS;
    } else if ((value = value_of(argument, "subdomain=")) != nullptr) {
        // "subdomain=" with nothing after it is passed to the codec as a null name, not as an
        // empty string.
        valid = voduzo_halvorin_clocking_control_set_subdomain_name(body, *value != '\0' ? value : nullptr) ==
                HAL_ERROR_SUCCESS;
    }
    return valid;
}

hal_error handle_clocking(voduzoctl_request* request)
{
    voduzo_halvorin_init_clocking_control(request->body, kNoDelay);
    request->body_size = voduzo_halvorin_clocking_control_get_size();
    bool valid = true;
    clocking_key bad_key = CLOCKING_KEY_NONE;
    if (request->argc == 0)
        print_query_note();
    // All arguments act on the same body, so several settings can go out in one message. The loop
    // stops at the first bad one, which leaves bad_key describing that argument.
    for (int i = 0; valid && i < request->argc; ++i)
        valid = clocking_argument(request->body, request->argv[i], &bad_key);
    if (!valid)
        clocking_usage(request->program, bad_key);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error handle_unicast_clocking(voduzoctl_request* request)
{
    voduzo_halvorin_init_unicast_clocking_control(request->body, kNoDelay);
    request->body_size = voduzo_halvorin_unicast_clocking_control_get_size();
    bool valid = true;
    if (request->argc == 0)
        print_query_note();
    // The arguments may be combined, for instance "enabled=true reload", and each must match
    // exactly. One unknown word fails the whole command even though earlier setters have already
    // changed the body.
    for (int i = 0; valid && i < request->argc; ++i) {
        const char* argument = request->argv[i];
        if (strcmp(argument, "enabled=true") == 0)
            voduzo_halvorin_unicast_clocking_control_set_enabled(request->body, 1);
        else if (strcmp(argument, "enabled=false") == 0)
            voduzo_halvorin_unicast_clocking_control_set_enabled(request->body, 0);
        else if (strcmp(argument, "reload") == 0)
            voduzo_halvorin_unicast_clocking_control_set_reload_devices(request->body, 1);
        else
            valid = false;
    }
    if (!valid) {
        fprintf(stderr, "%s controlled_device uclocking enabled=true|false\n", request->program);
        fprintf(stderr, "%s controlled_device clocking reload\n", request->program);
    }
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// One record per argument; the codec refuses a record that would not fit
// the body.
hal_error handle_name_id(voduzoctl_request* request)
{
    // The codec is told the number of records up front, so the count is checked before it is
    // narrowed to 16 bits. No arguments is an error, since this control has no query form here.
    bool valid = request->argc > 0 && request->argc <= kMaxU16 &&
                 voduzo_halvorin_init_name_id_control(request->body, kNoDelay,
                                                      static_cast<uint16_t>(request->argc)) == HAL_ERROR_SUCCESS;
    for (int i = 0; valid && i < request->argc; ++i) {
        const char* argument = request->argv[i];
        const char* value = nullptr;
        const char* name = nullptr;
        // The storage for the id and uuid lives for one pass of the loop. The pointers below refer
        // to it, so the record must be stored in the body before the pass ends.
        zerva_instance_id id;
        memset(&id, 0, sizeof(id));
        const zerva_instance_id* instance = nullptr;
        uint8_t uuid[6] = {0, 0, 0, 0, 0, 0};
        const uint8_t* ptp_uuid = nullptr;
        if ((value = value_of(argument, "name=")) != nullptr) {
            name = value;
        } else if ((value = value_of(argument, "id=")) != nullptr) {
            valid = instance_id_of(value, &id);
            instance = &id;
        } else if ((value = value_of(argument, "uuid=")) != nullptr) {
            valid = uuid_of(value, uuid);
            ptp_uuid = uuid;
        } else {
            valid = false;
        }
        // Exactly one of name, instance and ptp_uuid is set at this point, and the null ones tell
        // the codec which forms were not given. Record i comes from argument i.
        if (valid)
            valid = voduzo_halvorin_name_id_set_device_name_id_at_index(request->body, static_cast<uint16_t>(i), name,
                                                                        nullptr, instance, ptp_uuid) ==
                    HAL_ERROR_SUCCESS;
    }
    // The size depends on the body, which may never have been initialised when the arguments were
    // refused, so it is read only on success.
    request->body_size = valid ? voduzo_halvorin_name_id_get_size(request->body) : 0;
    if (!valid)
        fprintf(stderr, "%s controlled_device [name=NAME | id=DEVICE_ID:PROCESS_ID | uuid=UUID]*\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// The controls that take one key=value argument, or none for the query.
bool single_argument(voduzoctl_request* request, const char* key, const char** value)
{
    *value = request->argc > 0 ? value_of(request->argv[0], key) : nullptr;
    if (request->argc == 0)
        print_query_note();
    // True with a null value means the query, and true with a value means the key matched; false
    // means the argument had another key. Handlers therefore test the value for null before
    // applying it, and leave the body as initialised for a query.
    return request->argc == 0 || *value != nullptr;
}

hal_error handle_igmp_version(voduzoctl_request* request)
{
    voduzo_halvorin_init_igmp_version_control(request->body, kSlowDelay);
    request->body_size = voduzo_halvorin_igmp_version_control_get_size();
    const char* value = nullptr;
    uint32_t version = 0;
    bool valid = single_argument(request, "vers=", &value);
    // The range 1..3 is checked before the cast to 16 bits, and a query skips this step
    // altogether.
    if (valid && value != nullptr)
        valid = number_of(value, 1, 3, &version) && voduzo_halvorin_igmp_version_control_set_version(
                                                        request->body, static_cast<uint16_t>(version)) ==
                                                        HAL_ERROR_SUCCESS;
    if (!valid)
        fprintf(stderr, "%s controlled_device igmp vers=1|2|3\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error handle_srate(voduzoctl_request* request)
{
    static const uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    voduzo_halvorin_init_srate_control(request->body, kNoDelay);
    request->body_size = voduzo_halvorin_srate_control_get_size();
    const char* value = nullptr;
    bool valid = single_argument(request, "rate=", &value);
    if (valid && value != nullptr) {
        uint32_t rate = 0;
        bool known = false;
        // The number must equal one of the listed rates: 48000 is accepted, 48001 is not, and
        // nothing is rounded to the nearest rate.
        if (number_of(value, 1, kMaxU32, &rate)) {
            for (uint32_t candidate : kRates)
                known = known || candidate == rate;
        }
        valid = known && voduzo_halvorin_srate_control_set_rate(request->body, rate) == HAL_ERROR_SUCCESS;
    }
    if (!valid)
        fprintf(stderr, "%s controlled_device srate rate=44100|48000|88200|96000|176400|192000\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error handle_pullup(voduzoctl_request* request)
{
    // The codes are the positions in this list; the values are typed exactly.
    static const char* const kPullups[] = {"0", "+4.1667", "+0.1", "-0.1", "-4.0"};
    voduzo_halvorin_init_srate_pullup_control(request->body, kNoDelay);
    request->body_size = voduzo_halvorin_srate_pullup_control_get_size();
    const char* value = nullptr;
    bool valid = single_argument(request, "val=", &value);
    if (valid && value != nullptr) {
        valid = false;
        // Here valid doubles as the "found" flag that ends the search. "+0.1" is at position 2, so
        // code 2 is sent. Reordering the list would change the codes.
        for (uint32_t code = 0; !valid && code < sizeof(kPullups) / sizeof(kPullups[0]); ++code) {
            valid = strcmp(value, kPullups[code]) == 0;
            if (valid)
                voduzo_halvorin_srate_pullup_control_set_rate(request->body, code);
        }
    }
    if (!valid)
        fprintf(stderr, "%s controlled_device pullup val=0|+4.1667|+0.1|-0.1|-4.0\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error handle_encoding(voduzoctl_request* request)
{
    constexpr uint32_t kPcm24 = 24;
    constexpr uint32_t kRaw32 = 0x1300;
    voduzo_halvorin_init_enc_control(request->body, kNoDelay);
    request->body_size = voduzo_halvorin_enc_control_get_size();
    const char* value = nullptr;
    bool valid = single_argument(request, "enc=", &value);
    if (valid && value != nullptr) {
        // Zero stands for "not recognised". It cannot clash with a typed number, because number_of
        // accepts only values from 1 up. The two words are tried first, then a plain number.
        uint32_t encoding = 0;
        if (word_is(value, "pcm24"))
            encoding = kPcm24;
        else if (word_is(value, "raw32"))
            encoding = kRaw32;
        else if (!number_of(value, 1, kMaxU32, &encoding))
            encoding = 0;
        valid = encoding != 0 && voduzo_halvorin_enc_control_set_encoding(request->body, encoding) == HAL_ERROR_SUCCESS;
    }
    if (!valid)
        fprintf(stderr, "%s controlled_device enc enc=<n>|pcm24|raw32\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// A reset is never sent as a query: the mode must be given.
hal_error handle_sys_reset(voduzoctl_request* request)
{
    voduzo_halvorin_init_sys_reset_control(request->body, kSlowDelay);
    request->body_size = voduzo_halvorin_sys_reset_control_get_size();
    const char* value = request->argc > 0 ? value_of(request->argv[0], "mode=") : nullptr;
    bool valid = value != nullptr;
    // A missing argument, a different key and an unknown mode all end in the last branch, so
    // success is returned only when a mode was actually set.
    if (valid && word_is(value, "soft"))
        voduzo_halvorin_sys_reset_control_set_mode(request->body, 0);
    else if (valid && word_is(value, "factory"))
        voduzo_halvorin_sys_reset_control_set_mode(request->body, 1);
    else
        valid = false;
    if (!valid)
        fprintf(stderr, "%s controlled_device sysreset mode=soft|factory\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// One key of the development-kit board: its usage line, its words (or
// exact values) and the codes they stand for.
struct tbk_key {
    // Includes the equals sign, as value_of expects.
    const char* key;
    // A printf format that takes the program name as its single argument.
    const char* usage;
    // Runs parallel to codes: values[v] is sent as codes[v], and both arrays must hold count
    // entries.
    const char* const* values;
    const uint16_t* codes;
    size_t count;
    // True compares the whole value, false only its beginning through word_is.
    bool exact;
    // The codec's setter for this key, called with the code of the matching value.
    hal_error (*set)(uint8_t* body, uint16_t code);
};

const char* const kTbkRevValues[] = {"other", "red", "green"};
// The codes do not follow the order of the words: "red" is at position 1 but has code 2, and
// "green" at position 2 has code 1.
const uint16_t kTbkRevCodes[] = {0, 2, 1};
const char* const kTbkPadValues[] = {"0", "-6", "-12", "-24", "-48"};
// The code is the typed figure without its sign, so "-12" is sent as 12.
const uint16_t kTbkPadCodes[] = {0, 6, 12, 24, 48};
const char* const kTbkDigValues[] = {"spdif", "aes", "tos"};
const uint16_t kTbkDigCodes[] = {1, 2, 3};
const char* const kTbkSrcValues[] = {"sync", "async"};
const uint16_t kTbkSrcCodes[] = {0, 1};

// handle_tbk works from this table alone, so a new key needs only a row here and its two arrays.
// The counts are written by hand and must follow the arrays. Pad is compared exactly, because a
// prefix match would take "-60" for "-6".
const tbk_key kTbkKeys[] = {
    {"rev=", "%s controlled_device tbk rev=other|red|green\n", kTbkRevValues, kTbkRevCodes, 3, false,
     voduzo_halvorin_tbk_board_set_rev},
    {"pad=", "%s controlled_device tbk pad=0|-6|-12|-24|-48\n", kTbkPadValues, kTbkPadCodes, 5, true,
     voduzo_halvorin_tbk_board_set_pad},
    {"dig=", "%s controlled_device tbk dig=spdif|aes|tos\n", kTbkDigValues, kTbkDigCodes, 3, false,
     voduzo_halvorin_tbk_board_set_dig},
    {"src=", "%s controlled_device tbk src=sync|async\n", kTbkSrcValues, kTbkSrcCodes, 2, false,
     voduzo_halvorin_tbk_board_set_src},
};

hal_error handle_tbk(voduzoctl_request* request)
{
    voduzo_halvorin_init_tbk_board_control(request->body, kSlowDelay);
    request->body_size = voduzo_halvorin_tbk_board_control_get_size();
    bool valid = true;
    const tbk_key* bad_key = nullptr;
    if (request->argc == 0)
        print_query_note();
    for (int i = 0; valid && i < request->argc; ++i) {
        const tbk_key* key = nullptr;
        const char* value = nullptr;
        for (const tbk_key& candidate : kTbkKeys) {
            // Once a key is found, the first test keeps value_of from running again; otherwise the
            // next candidate would overwrite value with null.
            if (key == nullptr && (value = value_of(request->argv[i], candidate.key)) != nullptr)
                key = &candidate;
        }
        // Each argument has to earn its success anew: an unknown key skips the search below and
        // leaves this false.
        valid = false;
        for (size_t v = 0; key != nullptr && !valid && v < key->count; ++v) {
            valid = key->exact ? strcmp(value, key->values[v]) == 0 : word_is(value, key->values[v]);
            if (valid)
                key->set(request->body, key->codes[v]);
        }
        // Null for an unknown key. As the outer loop stops at the first failure, this ends up
        // describing the argument that failed.
        bad_key = key;
    }
    // After a bad value only that key's usage line is printed; after an unknown key, all of them
    // are.
    for (const tbk_key& key : kTbkKeys) {
        if (!valid && (bad_key == nullptr || bad_key == &key))
            fprintf(stderr, key.usage, request->program);
    }
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error handle_access(voduzoctl_request* request)
{
    voduzo_halvorin_init_access_control(request->body, kSlowDelay);
    request->body_size = voduzo_halvorin_access_control_get_size();
    const char* value = nullptr;
    bool valid = single_argument(request, "mode=", &value);
    // A query leaves the mode as initialised, while a value that begins with neither word is
    // refused.
    if (valid && value != nullptr) {
        if (word_is(value, "enable"))
            voduzo_halvorin_access_control_set_mode(request->body, 1);
        else if (word_is(value, "disable"))
            voduzo_halvorin_access_control_set_mode(request->body, 0);
        else
            valid = false;
    }
    if (!valid)
        fprintf(stderr, "%s controlled_device access mode=enable|disable\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// Exactly these keys in this order, each with a number within its field.
bool numbered_arguments(const voduzoctl_request* request, const char* const* keys, const uint32_t* maxima,
                        uint32_t* values, int count)
{
    // The count must match exactly, so a missing or surplus argument fails before any argv entry
    // is read.
    bool valid = request->argc == count;
    for (int i = 0; valid && i < count; ++i) {
        const char* value = value_of(request->argv[i], keys[i]);
        // The maximum at the same index bounds the number. Values parsed before a failure stay
        // written, so callers use the array only when the result is true.
        valid = value != nullptr && number_of(value, 0, maxima[i], &values[i]);
    }
    return valid;
}

hal_error handle_rx_error_threshold(voduzoctl_request* request)
{
    static const char* const kKeys[] = {"thres=", "win=", "reset="};
    static const uint32_t kMaxima[] = {kMaxU16, kMaxU16, kMaxU16};
    voduzo_halvorin_init_rx_error_threshold_control(request->body, kSlowDelay);
    request->body_size = voduzo_halvorin_rx_error_threshold_control_get_size();
    uint32_t values[3] = {0, 0, 0};
    bool valid = true;
    if (request->argc == 0) {
        print_query_note();
    } else {
        // The three settings are taken together or not at all: the setters run only after every
        // argument has parsed, so a bad one leaves the body as initialised.
        valid = numbered_arguments(request, kKeys, kMaxima, values, 3);
        if (valid) {
            voduzo_halvorin_rx_error_threshold_set_threshold(request->body, static_cast<uint16_t>(values[0]));
            voduzo_halvorin_rx_error_threshold_set_window(request->body, static_cast<uint16_t>(values[1]));
            voduzo_halvorin_rx_error_threshold_set_reset_time(request->body, static_cast<uint16_t>(values[2]));
        }
    }
    if (!valid)
        fprintf(stderr, "%s controlled_device errthres thres=val win=val reset=val\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

hal_error handle_metering(voduzoctl_request* request)
{
    static const char* const kKeys[] = {"rate="};
    static const uint32_t kMaxima[] = {kMaxU32};
    voduzo_halvorin_init_metering_control(request->body, kSlowDelay);
    request->body_size = voduzo_halvorin_metering_control_get_size();
    // A single variable serves as the one-element array that numbered_arguments fills.
    uint32_t rate = 0;
    bool valid = true;
    if (request->argc == 0)
        print_query_note();
    else if ((valid = numbered_arguments(request, kKeys, kMaxima, &rate, 1)))
        voduzo_halvorin_metering_control_set_update_rate(request->body, rate);
    if (!valid)
        fprintf(stderr, "%s controlled_device metering rate=RATE\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// The words map to 2, 1 and 0 in the order tested. *parity is left alone when none of them fits.
bool parity_of(const char* value, uint32_t* parity)
{
    bool known = true;
    if (word_is(value, "none"))
        *parity = 2;
    else if (word_is(value, "odd"))
        *parity = 1;
    else if (word_is(value, "even"))
        *parity = 0;
    else
        known = false;
    return known;
}

hal_error handle_serial(voduzoctl_request* request)
{
    static const char* const kKeys[] = {"index=", "speed=", "bits="};
    static const uint32_t kMaxima[] = {kMaxU16, kMaxU32, kMaxU8};
    constexpr int kArguments = 5;
    voduzo_halvorin_init_serial_port_control(request->body, kSlowDelay);
    uint32_t values[3] = {0, 0, 0};
    uint32_t parity = 0;
    uint32_t stop_bits = 0;
    bool valid = true;
    if (request->argc == 0) {
        print_query_note();
    } else {
        // The first three arguments are plain numbers, so a copy of the request with its count set
        // to 3 lets numbered_arguments check them. Unless five arguments were given, the count is
        // set to 0, which makes that check fail. The original request keeps its own count.
        voduzoctl_request numbered = *request;
        numbered.argc = request->argc == kArguments ? 3 : 0;
        const char* parity_value = request->argc == kArguments ? value_of(request->argv[3], "parity=") : nullptr;
        const char* stop_value = request->argc == kArguments ? value_of(request->argv[4], "stop=") : nullptr;
        // The order matters: each pointer is tested for null before its value is parsed.
        valid = numbered_arguments(&numbered, kKeys, kMaxima, values, 3) && parity_value != nullptr &&
                parity_of(parity_value, &parity) && stop_value != nullptr &&
                number_of(stop_value, 0, kMaxU8, &stop_bits);
        if (valid)
            voduzo_halvorin_serial_port_control_set_port(request->body, static_cast<uint16_t>(values[0]), values[1],
                                                         static_cast<uint8_t>(values[2]), static_cast<uint8_t>(parity),
                                                         static_cast<uint8_t>(stop_bits));
    }
    // Computed from the body, so it is taken after the port has been written, and for a query too.
    request->body_size = voduzo_halvorin_serial_port_control_size(request->body);
    if (!valid)
        fprintf(stderr, "%s controlled_device serial index=val speed=val bits=7|8 parity=none|odd|even stop=0|1|2\n",
                request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// An upgrade order names a real server, port and path: a mistyped one is
// refused rather than sent as 0.0.0.0, port 0 or a shortened path.
hal_error handle_upgrade(voduzoctl_request* request)
{
    constexpr size_t kPathMax = 63;
    // All three arguments must be there in this order. With any other count the pointers stay null
    // and the first test below fails without touching argv.
    const char* server = request->argc == 3 ? value_of(request->argv[0], "server=") : nullptr;
    const char* port_text = request->argc == 3 ? value_of(request->argv[1], "port=") : nullptr;
    const char* path = request->argc == 3 ? value_of(request->argv[2], "path=") : nullptr;
    uint32_t address = 0;
    uint16_t port = 0;
    bool valid = server != nullptr && port_text != nullptr && path != nullptr && address_of(server, &address) &&
                 address != 0 && tool_args_parse_port(port_text, &port) == HAL_ERROR_SUCCESS &&
                 strlen(path) <= kPathMax;
    if (valid)
        valid = voduzo_halvorin_init_upgrade_control(request->body, kNoDelay, ntohl(address), port, path) ==
                HAL_ERROR_SUCCESS;
    request->body_size = voduzo_halvorin_upgrade_control_get_size();
    if (!valid)
        fprintf(stderr, "%s controlled_device upgrade server=server_ip port=port path=path\n", request->program);
    return valid ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDPARAMETER;
}

// Links each name typed on the command line to a message type and a handler. A null handler means
// the control can only be queried and takes no arguments. The usage line lists the names in this
// order.
const voduzoctl_control kControls[] = {
    {VODUZO_HALVORIN_MESSAGE_TYPE_INTERFACE_CONTROL, "interface", handle_interface},
    {VODUZO_HALVORIN_MESSAGE_TYPE_CLOCKING_CONTROL, "clocking", handle_clocking},
    {VODUZO_HALVORIN_MESSAGE_TYPE_UNICAST_CLOCKING_CONTROL, "uclocking", handle_unicast_clocking},
    {kTypeMasterQuery, "master", nullptr},
    {VODUZO_HALVORIN_MESSAGE_TYPE_NAME_ID_CONTROL, "name_id", handle_name_id},
    {kTypeIfstatsQuery, "ifstats", nullptr},
    {VODUZO_HALVORIN_MESSAGE_TYPE_IGMP_VERSION_CONTROL, "igmp", handle_igmp_version},
    {kTypeVersionsQuery, "versions", nullptr},
    {VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_CONTROL, "srate", handle_srate},
    {VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_PULLUP_CONTROL, "pullup", handle_pullup},
    {VODUZO_HALVORIN_MESSAGE_TYPE_ENC_CONTROL, "enc", handle_encoding},
    {VODUZO_HALVORIN_MESSAGE_TYPE_AUDIO_INTERFACE_QUERY, "audio_interface", nullptr},
    {VODUZO_HALVORIN_MESSAGE_TYPE_SYS_RESET_CONTROL, "sysreset", handle_sys_reset},
    {VODUZO_HALVORIN_MESSAGE_TYPE_TBK_BOARD_CONTROL, "tbk", handle_tbk},
    {VODUZO_HALVORIN_MESSAGE_TYPE_ACCESS_CONTROL, "access", handle_access},
    {kTypeManfVersionsQuery, "manf_versions", nullptr},
    {kTypeIdentifyQuery, "identify", nullptr},
    {VODUZO_HALVORIN_MESSAGE_TYPE_RX_ERROR_THRESHOLD_CONTROL, "errthres", handle_rx_error_threshold},
    {kTypeRxErrorQuery, "rxerrq", nullptr},
    {VODUZO_HALVORIN_MESSAGE_TYPE_METERING_CONTROL, "metering", handle_metering},
    {VODUZO_HALVORIN_MESSAGE_TYPE_SERIAL_PORT_CONTROL, "serial", handle_serial},
    {VODUZO_HALVORIN_MESSAGE_TYPE_UPGRADE_CONTROL, "upgrade", handle_upgrade},
};

// The name must match in full; null tells the caller that it is unknown.
const voduzoctl_control* find_control(const char* name)
{
    const voduzoctl_control* found = nullptr;
    for (const voduzoctl_control& control : kControls) {
        if (found == nullptr && strcmp(control.name, name) == 0)
            found = &control;
    }
    return found;
}

void print_usage(const char* program)
{
    fprintf(stderr, "%s controlled_device ", program);
    bool first = true;
    for (const voduzoctl_control& control : kControls) {
        // The bar goes in front of every name but the first, giving "interface|clocking|uclocking"
        // and so on.
        fprintf(stderr, "%s%s", first ? "" : "|", control.name);
        first = false;
    }
    fprintf(stderr, "\n");
}

// "localhost" and "broadcast" mean the local device, which the service
// addresses by the empty name.
void target_name_of(const char* device, char* target)
{
    target[0] = '\0';
    if (strcmp(device, "localhost") != 0 && strcmp(device, "broadcast") != 0) {
        // A longer name is shortened to the space available. strncpy adds no terminator in that
        // case, so the next line sets it.
        strncpy(target, device, kTargetNameSize - 1);
        target[kTargetNameSize - 1] = '\0';
    }
}

// Fills the body from the command line: the control's handler, or the bare
// query of its type.
hal_error build_body(const voduzoctl_control* control, voduzoctl_request* request)
{
    hal_error result = HAL_ERROR_SUCCESS;
    // Arguments after a control without a handler are not looked at.
    if (control->handler != nullptr) {
        result = control->handler(request);
    } else {
        voduzo_halvorin_init_query_message(request->body, control->type, kQueryDelay);
        request->body_size = voduzo_halvorin_query_message_get_size();
    }
    // A last check on the size whichever way the body was made: an empty body or one above the
    // message limit turns an apparent success into an error.
    if (result == HAL_ERROR_SUCCESS && (request->body_size == 0 || request->body_size > VODUZO_MESSAGE_BODY_MAX))
        result = HAL_ERROR_INVALIDPARAMETER;
    return result;
}

constexpr int kArgDevice = 1;
constexpr int kArgControl = 2;
constexpr int kArgFirstArgument = 3;

}  // namespace

bool voduzoctl_parse_command_line(int argc, char** argv, uint8_t* body, voduzoctl_command* out)
{
    // A control is found only when argv[2] exists, so reading argv[1] further down needs no check
    // of its own.
    out->control = argc > kArgControl ? find_control(argv[kArgControl]) : nullptr;
    // With five entries in argv the handler sees the last two. With three or fewer it sees a count
    // of 0 and a pointer to the end of the list, never past it.
    out->request = {argv[0], argc > kArgFirstArgument ? argc - kArgFirstArgument : 0,
                    argv + (argc > kArgFirstArgument ? kArgFirstArgument : argc), body, 0};
    out->target[0] = '\0';
    bool understood = out->control != nullptr && build_body(out->control, &out->request) == HAL_ERROR_SUCCESS;
    // The target is filled in only on success. An empty target also means the local device, so
    // callers must go by the return value and not by the target.
    if (understood)
        target_name_of(argv[kArgDevice], out->target);
    return understood;
}

void voduzoctl_print_usage(const char* program)
{
    print_usage(program);
}
