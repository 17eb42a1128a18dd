// DNS: the appliance's name server (named) and its dynamic-update and DNS-SD
// server (dnsextd). Every application stops both, decides the redundancy role
// from CARP, writes the subdomain list, runs the generators and starts them
// again.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ruvi_validity.h"
#include "ruvid_platform.h"
#include "ruvid_platform_internal.h"

namespace {

// An IPv4 reverse name with all four octets, such as 255.255.255.255.in-addr.arpa, takes 28
// characters and a terminator, so it fits.
constexpr size_t kReverseZoneSize = 32;
constexpr size_t kIpv4TextSize = 16;
// Upper bound for one line of the subdomain list: the two names, the address, and 8 more bytes
// that cover the three blanks and the line feed. A change to the line's format in
// write_subdomain_list has to be matched here, or lines are cut.
constexpr size_t kLineSize = RUVI_DNS_TEXT_SIZE + RUVI_NAMESERVER_NAME_SIZE + kIpv4TextSize + 8;
constexpr const char* kZoneLabel = "ruvi";
// The root generator gets this bare name together with the runtime directory, while the
// configuration generator gets the full path from subdomain_list_path.
constexpr const char* kSubdomainFile = "subdomains.txt";
constexpr const char* kSerialFile = "zone-serial";
// Two decimal digits follow the date in a zone serial.
constexpr uint32_t kMaxDailyCounter = 99;
// The process's umask still takes bits away from this when mkdir applies it.
constexpr mode_t kDirectoryMode = 0755;

// The name server a zone names for itself. The name is borrowed from the model or from a constant
// and is not freed here.
struct server_identity {
    const char* name;
    uint32_t address;
};

// Picks the identity that the configuration and parent zone generators write. zones_changed tests
// the same sources, so a new source here needs a matching test there, or a change of it would not
// ask for a reload.
server_identity dns_server_identity(const ruvi_device* model)
{
    const ruvi_dns* dns = ruvi_device_get_dns(model);
    const ruvi_base* base = ruvi_device_get_base(model);
    // Redundant zones name the address that moves with the CARP master.
    if (ruvi_dns_is_redundant(dns))
        return {RUVID_PLATFORM_DNS_SHARED_NAME, ruvi_device_get_carp(model)->shared_address};
    return {ruvi_base_get_host_name(base), ruvi_base_get_address(base)};
}

// Creates a directory and its missing parents by cutting the path at each slash in turn and
// calling mkdir on the part before it. Directories that exist already count as success; the first
// other failure ends the walk and is returned.
hal_error make_directories(const char* path)
{
    char partial[RUVID_PLATFORM_PATH_SIZE];
    size_t length = strlen(path);
    // Equal length is refused too, since the terminator needs the last byte.
    if (length >= sizeof(partial))
        return HAL_ERROR_TRUNCATED;
    hal_error result = HAL_ERROR_SUCCESS;
    memcpy(partial, path, length + 1);
    // Starting at 1 keeps the leading slash of an absolute path from giving an empty name, and
    // running up to length itself makes the terminator act as the last cut. For "/a/b", with
    // length 4, the cuts at 2 and 4 create "/a" and then "/a/b".
    for (size_t i = 1; i <= length && result == HAL_ERROR_SUCCESS; ++i) {
        if (partial[i] != '/' && partial[i] != '\0')
            continue;
        char kept = partial[i];
        partial[i] = '\0';
        // EEXIST does not tell a directory from a plain file; with a file in the way, the next
        // mkdir or the later write into the path reports the failure.
        if (mkdir(partial, kDirectoryMode) != 0 && errno != EEXIST)
            result = hal_error_get_last();
        // The cut character goes back in, so that the next round sees the longer path.
        partial[i] = kept;
    }
    return result;
}

// The subdomain list and the zone serial both live in this directory below the runtime directory.
// Only the path is built; make_directories has to run before anything is written there.
hal_error named_directory(const ruvid_platform* platform, char* buffer, size_t size)
{
    return ruvid_platform_join_path(buffer, size, platform->config->runtime_directory, "named");
}

hal_error subdomain_list_path(const ruvid_platform* platform, char* buffer, size_t size)
{
    char directory[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = named_directory(platform, directory, sizeof(directory));
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_join_path(buffer, size, directory, kSubdomainFile);
    return result;
}

// One line per valid subdomain: name, name server, its address, and a blank
// before the line feed. The generators split these lines at blanks, so a name
// that is not a DNS name never gets into the file.
hal_error write_subdomain_list(ruvid_platform* platform, const char* path, uint32_t* written)
{
    // The whole list is built in memory and then written in one go, so the generators do not meet
    // a half-written file.
    const ruvi_dns* dns = ruvi_device_get_dns(ruvid_platform_model(platform));
    uint32_t count = ruvi_dns_num_subdomains(dns);
    // The extra byte holds the terminator, and it keeps the allocation from being empty when there
    // are no subdomains.
    size_t capacity = static_cast<size_t>(count) * kLineSize + 1;
    char* text = static_cast<char*>(malloc(capacity));
    if (text == nullptr)
        return HAL_ERROR_NOMEMORY;
    size_t used = 0;
    text[0] = '\0';
    *written = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ruvi_dns_subdomain* subdomain = ruvi_dns_subdomain_at_index(dns, i);
        // An invalid entry is logged with its index and left out, and the rest go on. It is not
        // counted in written either, so a list of nothing but invalid names gives an empty file
        // and a count of 0, for which no root zone is generated.
        if (!ruvi_dns_subdomain_is_valid(dns, i)) {
            char shown[HAL_LOG_ESCAPED_SIZE];
            HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_NOTICE,
                            "%s(%d): ignoring invalid subdomain name %s\n", "ruvid_platform_update_dns_configuration",
                            static_cast<int>(i),
                            ruvid_platform_printable(ruvi_dns_subdomain_get_name(subdomain), shown, sizeof(shown)));
            continue;
        }
        // A subdomain without a name server of its own gets the glue name, so that the line keeps
        // its three columns for the generators.
        const char* nameserver = ruvi_dns_subdomain_get_nameserver_name(subdomain);
        if (nameserver[0] == '\0')
            nameserver = RUVID_PLATFORM_DNS_GLUE_NAME;
        char address[kIpv4TextSize];
        int length = snprintf(text + used, capacity - used, "%s %s %s \n", ruvi_dns_subdomain_get_name(subdomain),
                              nameserver,
                              ruvid_platform_ipv4_text(ruvi_dns_subdomain_get_nameserver_address(subdomain), address));
        // snprintf returns the length the text would have had, not what it stored. With 10 bytes
        // left and a line of 12, used grows by 9 and stops at the terminator, so used stays below
        // capacity and the next size cannot wrap around.
        if (length > 0)
            used += static_cast<size_t>(length) < capacity - used ? static_cast<size_t>(length) : capacity - used - 1;
        ++*written;
    }
    // This runs for an empty list too, so that entries removed from the model do not linger in an
    // old file.
    hal_error result = ruvid_platform_write_file_atomically(path, text, used);
    free(text);
    return result;
}

// Derives the reverse zone's name from the DNS subnet and netmask. The caller's name is passed in
// so that the log line carries the public operation, and callers need not log this failure again.
hal_error reverse_zone(ruvid_platform* platform, const char* caller, char* buffer, size_t size)
{
    const ruvi_dns* dns = ruvi_device_get_dns(ruvid_platform_model(platform));
    hal_error result = ruvi_print_reverse_subnet(ruvi_dns_get_subnet(dns), ruvi_dns_get_netmask(dns), buffer, size);
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_ERROR, "%s: error reversing subnet: %s\n", caller,
                        hal_error_message(result, message));
    }
    return result;
}

// The declared size has to hold eight digits and the terminator; the code below relies on dates of
// exactly this shape.
constexpr char kFallbackDate[RUVID_PLATFORM_DATE_SIZE] = "19700101";

// ---- Zone serials ----
//
// A secondary takes a zone only when its serial grew, so every application
// gets a serial above the last one: today's date and a per-day counter, kept
// in a file so that a restart does not start the day over. A clock that went
// back keeps the later date, and a day with more changes than the counter
// holds borrows the next date.

// The date as eight digits; false (buffer untouched) for a date that does
// not give exactly that, such as a year past 9999 from a tampered serial
// file, since strftime leaves its buffer undefined when the text does not fit.
bool format_date(const tm* day, char* buffer)
{
    // The spare bytes let a year of five digits be written out and then be seen as too long:
    // 123450101 has nine characters and is refused.
    char text[RUVID_PLATFORM_DATE_SIZE + 8];
    const size_t length = strftime(text, sizeof(text), "%Y%m%d", day);
    // A return of 0, for text that did not fit at all, fails this test as well.
    const bool ok = length == RUVID_PLATFORM_DATE_SIZE - 1;
    if (ok)
        memcpy(buffer, text, RUVID_PLATFORM_DATE_SIZE);
    return ok;
}

// Gives today's date in local time, so the daily counter starts over at local midnight. The buffer
// is filled in either case.
void today_text(char* buffer)
{
    time_t now = time(nullptr);
    tm local{};
    // A clock that cannot be shown as a date keeps the serials of the epoch.
    if (localtime_r(&now, &local) == nullptr || !format_date(&local, buffer))
        memcpy(buffer, kFallbackDate, RUVID_PLATFORM_DATE_SIZE);
}

// Checks for exactly eight digits and not for a real calendar date: 20241399 passes, which is why
// next_date_text limits the month before using it as an index. strnlen keeps the scan within the
// date's size if the terminator is missing.
bool is_date_text(const char* text)
{
    size_t length = strnlen(text, RUVID_PLATFORM_DATE_SIZE);
    bool ok = length == RUVID_PLATFORM_DATE_SIZE - 1;
    for (size_t i = 0; i < length && ok; ++i)
        ok = text[i] >= '0' && text[i] <= '9';
    return ok;
}

// Reads a run of digits as a number: offset 4 and length 2 of 20240229 give 2. The caller must
// have checked the text with is_date_text, as other characters are not noticed here.
int date_part(const char* date, size_t offset, size_t length)
{
    int value = 0;
    for (size_t i = 0; i < length; ++i)
        value = value * 10 + (date[offset + i] - '0');
    return value;
}

// Writes the value from its last digit backwards, padded with zeros: 7 with length 2 becomes 07.
// Digits beyond the length are dropped, and no terminator is written.
void put_date_part(char* date, size_t offset, size_t length, int value)
{
    for (size_t i = length; i > 0; --i) {
        date[offset + i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// The month must lie in 1 to 12, since it indexes the table. February has 29 days in 2024 and 2000
// but 28 in 2100, by the century rule.
int days_in_month(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The day after a date text, counted on the calendar itself: mktime cannot
// represent dates past 2038 where time_t has 32 bits, and the borrowed date
// may lie far ahead. The result always sorts above the input; false when no
// eight-digit date is left.
bool next_date_text(const char* date, char* buffer)
{
    int year = date_part(date, 0, 4);
    int month = date_part(date, 4, 2);
    int day = date_part(date, 6, 2);
    // A damaged month or day still moves forward.
    month = month < 1 ? 1 : month > 12 ? 12 : month;
    // The day is raised first and then compared. 20240228 becomes 20240229, since day 29 still
    // fits; 20231231 gives day 32, which turns to day 1 of month 13 and so to 20240101. A damaged
    // day such as 99 ends up on the first of the next month.
    if (++day > days_in_month(year, month)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    // This test comes before the first write, so the buffer is untouched on failure. The one real
    // date that gets here is 99991231.
    if (year > 9999)
        return false;
    put_date_part(buffer, 0, 4, year);
    put_date_part(buffer, 4, 2, month);
    put_date_part(buffer, 6, 2, day);
    buffer[RUVID_PLATFORM_DATE_SIZE - 1] = '\0';
    return true;
}

hal_error serial_path(const ruvid_platform* platform, char* buffer, size_t size)
{
    char directory[RUVID_PLATFORM_PATH_SIZE];
    hal_error result = named_directory(platform, directory, sizeof(directory));
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_join_path(buffer, size, directory, kSerialFile);
    return result;
}

// Takes the last serial from its file into the platform. A missing, unreadable or malformed file
// leaves zone_serial_valid false, and advance_zone_serial then starts at today's date with counter
// 0.
void load_zone_serial(ruvid_platform* platform)
{
    char path[RUVID_PLATFORM_PATH_SIZE];
    if (serial_path(platform, path, sizeof(path)) != HAL_ERROR_SUCCESS)
        return;
    // The "e" mode opens the file close-on-exec, so programs the daemon starts do not inherit it.
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return;
    char date[RUVID_PLATFORM_DATE_SIZE] = {0};
    unsigned counter = 0;
    // The line looks like "20240305 07". The width of 8 matches the buffer, and a counter above 99
    // is refused because it would not fit the two digits of a serial. The platform is changed only
    // after all three tests, so a damaged file cannot leave a mix of old and new values.
    if (fscanf(file, "%8s %u", date, &counter) == 2 && is_date_text(date) && counter <= kMaxDailyCounter) {
        memcpy(platform->zone_date, date, sizeof(date));
        platform->zone_counter = counter;
        platform->zone_serial_valid = true;
    }
    fclose(file);
}

// Saves the current date and counter in the form load_zone_serial reads. A failure is only logged:
// the serial in memory stays advanced and the application goes on.
void store_zone_serial(ruvid_platform* platform)
{
    char path[RUVID_PLATFORM_PATH_SIZE];
    // The text needs 12 characters, as in "20240305 07" and a line feed, so the length from
    // snprintf can be used as it is.
    char text[32];
    char directory[RUVID_PLATFORM_PATH_SIZE];
    int length = snprintf(text, sizeof(text), "%s %02u\n", platform->zone_date, platform->zone_counter);
    // The serial is advanced before the named files are first written: on a
    // fresh host the directory does not exist yet, and a serial not kept
    // would be handed out again after a restart for different zone content.
    hal_error result = named_directory(platform, directory, sizeof(directory));
    if (result == HAL_ERROR_SUCCESS)
        result = make_directories(directory);
    if (result == HAL_ERROR_SUCCESS)
        result = serial_path(platform, path, sizeof(path));
    if (result == HAL_ERROR_SUCCESS)
        result = ruvid_platform_write_file_atomically(path, text, static_cast<size_t>(length));
    if (result != HAL_ERROR_SUCCESS) {
        char message[HAL_ERROR_MESSAGE_SIZE];
        HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_WARNING, "%s: error storing zone serial: %s\n",
                        "ruvid_platform_update_dns", hal_error_message(result, message));
    }
}

// Moves the platform to the next serial and saves it. With 20240305 07 as the last one, the same
// day gives 08, the next day gives 20240306 00, and a clock set back to 20240301 still gives
// 20240305 08. After 20240305 99 on the same day comes 20240306 00.
void advance_zone_serial(ruvid_platform* platform)
{
    // The file is read only while memory holds no serial; from then on the values in memory count
    // and the file just follows them.
    if (!platform->zone_serial_valid)
        load_zone_serial(platform);
    char today[RUVID_PLATFORM_DATE_SIZE];
    today_text(today);
    // Both dates are eight digits wide, so comparing them as text also orders them by time.
    if (!platform->zone_serial_valid || strcmp(platform->zone_date, today) < 0) {
        memcpy(platform->zone_date, today, sizeof(today));
        platform->zone_counter = 0;
    } else if (platform->zone_counter < kMaxDailyCounter) {
        ++platform->zone_counter;
    } else {
        char next[RUVID_PLATFORM_DATE_SIZE];
        // At the end of the calendar the serial cannot grow any more: it
        // stays at its last value rather than fall back.
        if (next_date_text(platform->zone_date, next)) {
            memcpy(platform->zone_date, next, sizeof(next));
            // The borrowed date may lie ahead of the clock. Later changes then count up on it
            // until the real date has passed it.
            platform->zone_counter = 0;
        } else {
            HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_WARNING,
                            "%s: zone serial %s%02u cannot grow any further\n", "ruvid_platform_update_dns",
                            platform->zone_date, platform->zone_counter);
        }
    }
    // Set whichever branch ran, so that zone_serial_texts does not advance a second time within
    // the same application.
    platform->zone_serial_valid = true;
    store_zone_serial(platform);
}

// Makes sure a serial exists and writes the counter as two digits, so 7 becomes "07". The date is
// not copied: callers take it from platform->zone_date.
void zone_serial_texts(ruvid_platform* platform, char* counter)
{
    // A serial that exists is reused, not raised, so the root zone and the parent zone of one
    // application share it. The advance here serves a caller that reaches the generators without
    // ruvid_platform_update_dns.
    if (!platform->zone_serial_valid)
        advance_zone_serial(platform);
    snprintf(counter, RUVID_PLATFORM_COUNTER_SIZE, "%02u", platform->zone_counter);
}

// Runs the generator of the servers' configuration. The values have no labels, so their order here
// must agree with the script's.
hal_error run_conf_generator(ruvid_platform* platform, const char* reverse, const char* list)
{
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_dns* dns = ruvi_device_get_dns(model);
    server_identity server = dns_server_identity(model);
    // One buffer per address, because all the texts have to exist side by side until the script
    // has run.
    char server_address[kIpv4TextSize], peer[kIpv4TextSize], parent[kIpv4TextSize];
    const char* arguments[] = {server.name,
                               ruvi_base_get_dns_domain_name(ruvi_device_get_base(model)),
                               ruvid_platform_ipv4_text(server.address, server_address),
                               ruvi_redundancy_mode_to_string(ruvi_dns_get_redundancy_mode(dns)),
                               ruvid_platform_ipv4_text(ruvi_dns_get_peer_address(dns), peer),
                               platform->config->config_directory,
                               platform->config->runtime_directory,
                               ruvi_dns_get_domain_name(dns),
                               reverse,
                               ruvid_platform_ipv4_text(ruvi_dns_get_parent_address(dns), parent),
                               ruvi_dns_get_subdomain_root(dns),
                               list};
    return ruvid_platform_run_named_script(platform, "dns-conf-generate.sh", arguments);
}

// Runs the generator of the zone at the subdomain root. Unlike the other two generators, it is
// given the appliance's own host name and address in the redundant case too.
hal_error run_root_generator(ruvid_platform* platform)
{
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_base* base = ruvi_device_get_base(model);
    char counter[RUVID_PLATFORM_COUNTER_SIZE];
    // Has to come before the argument list, since it may be what fills zone_date.
    zone_serial_texts(platform, counter);
    char address[kIpv4TextSize];
    const char* arguments[] = {ruvi_base_get_host_name(base),
                               ruvi_base_get_dns_domain_name(base),
                               ruvid_platform_ipv4_text(ruvi_base_get_address(base), address),
                               ruvi_dns_get_subdomain_root(ruvi_device_get_dns(model)),
                               kZoneLabel,
                               platform->zone_date,
                               counter,
                               platform->config->runtime_directory,
                               kSubdomainFile};
    return ruvid_platform_run_named_script(platform, "dns-root-generate.sh", arguments);
}

// The forward zone names the server and the domains, the reverse zone the subnet.
bool zones_changed(const ruvi_dns* dns, const ruvi_masks* changes)
{
    // The masks are indexed by component type, so the array must reach at least the DNS, base and
    // CARP entries.
    const ruvi_masks& dns_changes = changes[RUVI_COMPONENT_TYPE_DNS];
    const ruvi_masks& base_changes = changes[RUVI_COMPONENT_TYPE_BASE];
    // Switching redundancy on or off swaps the server's name and address in the zone, so it counts
    // like a changed domain name.
    bool forward = (dns_changes.configs & RUVI_DNS_CONFIG_REDUNDANT) != 0 ||
                   (dns_changes.fields & RUVI_DNS_FIELD_DOMAIN_NAME) != 0 ||
                   (base_changes.fields & RUVI_BASE_FIELD_DNS_DOMAIN_NAME) != 0;
    // Follows the choice in dns_server_identity: a redundant zone carries the shared CARP address,
    // so a new host name or host address alone does not change it, and without redundancy the CARP
    // address does not matter.
    if (ruvi_dns_is_redundant(dns))
        forward = forward || (changes[RUVI_COMPONENT_TYPE_CARP].fields & RUVI_CARP_FIELD_SHARED_ADDRESS) != 0;
    else
        forward = forward || (base_changes.fields & (RUVI_BASE_FIELD_HOST_NAME | RUVI_BASE_FIELD_ADDRESS)) != 0;
    bool reverse = (dns_changes.fields & (RUVI_DNS_FIELD_SUBNET | RUVI_DNS_FIELD_NETMASK)) != 0;
    return forward || reverse;
}

// Takes the daemon states by value, so that callers can pass constants where the status setter
// wants pointers.
void report_dns(ruvid_platform* platform, const ruvi_redundancy_mode_t* mode, ruvi_daemon_status_t named,
                ruvi_daemon_status_t dnsextd)
{
    ruvid_platform_set_dns_status(platform, mode, &named, &dnsextd);
}

}  // namespace

// Stops both daemons and closes their ports. Every step runs whatever the earlier ones returned,
// since a daemon that is not running is no reason to leave the other up; the result is that of the
// last firewall call alone.
hal_error ruvid_platform_stop_dns(ruvid_platform* platform)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // rndc is named without a directory, so the runner looks it up on PATH. It goes before the
    // stop script because "rndc stop" lets named end in order and save pending dynamic updates to
    // its zone files.
    const char* rndc[] = {"rndc", "stop", nullptr};
    ruvid_platform_run_command(platform, rndc, nullptr, 0, HAL_LOGLEVEL_NOTICE, true);
    ruvid_platform_control_service(platform, "named", 0);
    ruvid_platform_control_service(platform, "dnsextd", 0);
    // These three port sets are the ones ruvid_platform_update_dns opens; the two lists have to
    // stay the same, or a port remains open after a stop.
    ruvid_platform_control_firewall(platform, "all", "53", 0);
    ruvid_platform_control_firewall(platform, "all", "5030", 0);
    return ruvid_platform_control_firewall(platform, "all", "5352:5353", 0);
}

// Applies the DNS part of the model. Once the arguments are accepted it returns success even when
// a step fails: the outcome goes into the DNS status, which is where callers have to look.
hal_error ruvid_platform_update_dns(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_dns* dns = ruvi_device_get_dns(model);
    const ruvi_carp* carp = ruvi_device_get_carp(model);
    bool valid = ruvi_dns_is_valid(dns, ruvi_device_get_base(model), carp) != 0;
    ruvi_redundancy_mode_t mode = ruvi_dns_get_redundancy_mode(dns);
    HAL_LOG_LIMITED(ruvid_platform_log(platform), HAL_LOGLEVEL_DEBUG, "%s: starting\n", __func__);
    // Comes before any decision, so that each of the early branches below leaves both daemons
    // stopped and only has to report why.
    ruvid_platform_stop_dns(platform);

    ruvi_redundancy_mode_t none = RUVI_REDUNDANCY_MODE_NONE;
    // The order of the tests picks the reported reason: a disabled DNS with invalid settings shows
    // as stopped, not as invalid.
    if (!ruvi_dns_is_enabled(dns)) {
        report_dns(platform, &none, RUVI_DAEMON_STATUS_STOPPED, RUVI_DAEMON_STATUS_STOPPED);
    } else if (!valid) {
        report_dns(platform, &none, RUVI_DAEMON_STATUS_INVALID_CONFIG, RUVI_DAEMON_STATUS_INVALID_CONFIG);
    } else if (active == 0) {
        report_dns(platform, &none, RUVI_DAEMON_STATUS_INVALID_STATUS, RUVI_DAEMON_STATUS_INVALID_STATUS);
    } else if (ruvi_dns_is_redundant(dns) && ruvi_carp_get_daemon_status(carp) != RUVI_DAEMON_STATUS_RUNNING) {
        // The role follows CARP, which is unknown until CARP runs.
        report_dns(platform, &mode, RUVI_DAEMON_STATUS_INVALID_STATUS, RUVI_DAEMON_STATUS_INVALID_STATUS);
    } else {
        // Until here mode held the value read from the model; from here on it is the role this
        // application decides: none without redundancy, otherwise master or slave as CARP says at
        // this moment.
        mode = RUVI_REDUNDANCY_MODE_NONE;
        if (ruvi_dns_is_redundant(dns))
            mode = ruvi_carp_is_master(carp) ? RUVI_REDUNDANCY_MODE_MASTER : RUVI_REDUNDANCY_MODE_SLAVE;
        // The generators read the mode from the model.
        ruvid_platform_set_dns_status(platform, &mode, nullptr, nullptr);

        // One advance for the whole application, ahead of both generator steps, as the root zone
        // is written in the first and the parent zones in the second.
        advance_zone_serial(platform);
        hal_error result = ruvid_platform_update_dns_configuration(platform);
        if (result == HAL_ERROR_SUCCESS)
            result = ruvid_platform_update_dns_zones(platform, active, changes);
        // named is started only after all its files were generated. If a step failed, it stays
        // stopped and the ports stay closed.
        if (result == HAL_ERROR_SUCCESS) {
            // named that did not start is as much a failure as one that was not configured.
            result = ruvid_platform_control_service(platform, "named", 1);
            ruvid_platform_control_firewall(platform, "all", "53", 1);
            ruvid_platform_control_firewall(platform, "all", "5030", 1);
            ruvid_platform_control_firewall(platform, "all", "5352:5353", 1);
        }
        // The result now covers the configuration, the zones and the start, so a failure in any of
        // them shows as a system error of named.
        ruvi_daemon_status_t named =
            result == HAL_ERROR_SUCCESS ? RUVI_DAEMON_STATUS_RUNNING : RUVI_DAEMON_STATUS_SYSTEM_ERROR;
        // Remains as the reported state when named did not come up and this host is not the
        // backup: dnsextd was then not tried at all.
        ruvi_daemon_status_t dnsextd = RUVI_DAEMON_STATUS_INVALID_STATUS;
        if (mode == RUVI_REDUNDANCY_MODE_SLAVE) {
            dnsextd = RUVI_DAEMON_STATUS_STOPPED;  // the backup leaves updates to the master
        } else if (result == HAL_ERROR_SUCCESS) {
            dnsextd = ruvid_platform_control_service(platform, "dnsextd", 1) == HAL_ERROR_SUCCESS
                          ? RUVI_DAEMON_STATUS_RUNNING
                          : RUVI_DAEMON_STATUS_SYSTEM_ERROR;
        }
        // The mode is null here because the role was already reported before the generators ran.
        report_dns(platform, nullptr, named, dnsextd);
    }
    return HAL_ERROR_SUCCESS;
}

// Writes the subdomain list and runs the configuration generator, then the root zone generator if
// there is something to delegate. Each step runs only if those before it succeeded, and the first
// failure is returned, except for one of the root zone, which is only logged.
hal_error ruvid_platform_update_dns_configuration(ruvid_platform* platform)
{
    if (platform == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = ruvid_platform_log(platform);
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting\n", __func__);
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_dns* dns = ruvi_device_get_dns(model);
    char message[HAL_ERROR_MESSAGE_SIZE];

    char directory[RUVID_PLATFORM_PATH_SIZE];
    char list[RUVID_PLATFORM_PATH_SIZE];
    // The directory must exist before the list is written into it, and the list before the
    // generators that read it run.
    hal_error result = named_directory(platform, directory, sizeof(directory));
    if (result == HAL_ERROR_SUCCESS)
        result = make_directories(directory);
    if (result == HAL_ERROR_SUCCESS)
        result = subdomain_list_path(platform, list, sizeof(list));
    uint32_t written = 0;
    if (result == HAL_ERROR_SUCCESS)
        result = write_subdomain_list(platform, list, &written);
    // One message covers the directory, the path and the write; reverse_zone and the generator's
    // branch log failures of their own.
    if (result != HAL_ERROR_SUCCESS)
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error writing the subdomain list: %s\n", __func__,
                        hal_error_message(result, message));
    char reverse[kReverseZoneSize];
    if (result == HAL_ERROR_SUCCESS)
        result = reverse_zone(platform, __func__, reverse, sizeof(reverse));
    if (result == HAL_ERROR_SUCCESS) {
        result = run_conf_generator(platform, reverse, list);
        if (result != HAL_ERROR_SUCCESS)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error runnning config generation script: %s\n", __func__,
                            hal_error_message(result, message));
    }
    // An empty root means that no subdomain zone is wanted.
    const char* root = ruvi_dns_get_subdomain_root(dns);
    if (result == HAL_ERROR_SUCCESS && root[0] != '\0' && written > 0) {
        // The parent zone and the delegations are still served without the root zone.
        hal_error root_result = run_root_generator(platform);
        char shown[HAL_LOG_ESCAPED_SIZE];
        if (root_result != HAL_ERROR_SUCCESS)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error generating zone for subdomainroot %s: %s\n", __func__,
                            ruvid_platform_printable(root, shown, sizeof(shown)),
                            hal_error_message(root_result, message));
    }
    if (result == HAL_ERROR_SUCCESS)
        HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    return result;
}

// Generates the forward and reverse parent zones under the current serial. It does not raise the
// serial itself, so a caller that wants secondaries to pick up new content has to advance it
// first, as ruvid_platform_update_dns does.
hal_error ruvid_platform_update_dns_zones(ruvid_platform* platform, uint32_t active, const ruvi_masks* changes)
{
    if (platform == nullptr || changes == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = ruvid_platform_log(platform);
    HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: starting\n", __func__);
    const ruvi_device* model = ruvid_platform_model(platform);
    const ruvi_dns* dns = ruvi_device_get_dns(model);
    server_identity server = dns_server_identity(model);
    char reverse[kReverseZoneSize];
    hal_error result = reverse_zone(platform, __func__, reverse, sizeof(reverse));
    if (result == HAL_ERROR_SUCCESS) {
        char counter[RUVID_PLATFORM_COUNTER_SIZE];
        // Must precede the argument list, which takes zone_date from the platform.
        zone_serial_texts(platform, counter);
        // The script gets "1" only if DNS is active and the masks touch something the zones
        // contain; an inactive call still writes the files but passes "0".
        bool reload = active != 0 && zones_changed(dns, changes);
        char server_address[kIpv4TextSize];
        const char* arguments[] = {server.name,
                                   ruvi_base_get_dns_domain_name(ruvi_device_get_base(model)),
                                   ruvid_platform_ipv4_text(server.address, server_address),
                                   ruvi_dns_get_domain_name(dns),
                                   reverse,
                                   kZoneLabel,
                                   platform->zone_date,
                                   counter,
                                   platform->config->runtime_directory,
                                   reload ? "1" : "0"};
        result = ruvid_platform_run_named_script(platform, "dns-zone-generate.sh", arguments);
        char message[HAL_ERROR_MESSAGE_SIZE];
        if (result != HAL_ERROR_SUCCESS)
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_ERROR, "%s: error generating parent zone: %s\n", __func__,
                            hal_error_message(result, message));
        else
            HAL_LOG_LIMITED(log, HAL_LOGLEVEL_DEBUG, "%s: finished\n", __func__);
    }
    return result;
}
