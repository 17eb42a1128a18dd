/*
 * Keeps a fixed-size table of subscriptions, each found either by instance id and port (tx) or by
 * device name and port (rx), with the channel type in both cases. An entry's flags say which
 * fields hold a value, and an entry without flags is a free slot. Adding claims the first free
 * slot, lookups scan by id, setters fill in further fields and report whether anything changed,
 * and removing clears the slot. Entries do not move, so a pointer to one stays valid until the
 * table is deleted, though its slot may come to hold another subscription.
 */
#include "voduzo_subscription.h"

#include <cstdlib>
#include <cstring>

#include "voduzo_ids.h"

// The table owns entries. It is NULL when size is 0, so loops bounded by size do not touch it.
struct voduzo_client_subscriptions {
    uint16_t size;
    voduzo_client_subscription* entries;
};

namespace {

// One bit per address slot: with two slots, (1 << 2) - 1 = 3.
constexpr uint16_t kAddressMaskAll = (1u << VODUZO_ENDPOINT_ADDRESSES_MAX) - 1;

bool has_flag(const voduzo_client_subscription* entry, uint32_t flag)
{
    return (entry->flags & flag) != 0;
}

const char* name_or_empty(const char* name)
{
    return name != nullptr ? name : "";
}

// The name as an entry holds it: its first 31 characters, zero-padded.
void copy_device_name(char (&out)[VODUZO_CLIENT_SUBSCRIPTION_DEVICE_NAME_SIZE], const char* name)
{
    // The zero padding guarantees a terminator and lets voduzo_client_subscription_set_device_name
    // compare whole arrays with memcmp.
    memset(out, 0, sizeof(out));
    // At most 31 characters are examined, so a 40-character name is cut to 31. A NULL name leaves
    // the array all zero.
    size_t length = strnlen(name_or_empty(name), sizeof(out) - 1);
    memcpy(out, name_or_empty(name), length);
}

// Shared by both rx tests; a false compare_port leaves out only the port. Free entries are ruled
// out first, because their zeroed fields would match channel type 0 with an empty name. Names are
// compared exactly, including case, and a NULL name in the id counts as empty.
bool matches_rx(const voduzo_client_subscription* entry, const voduzo_client_rx_subscription_id* id,
                bool compare_port)
{
    if (!voduzo_client_subscription_in_use(entry) || id == nullptr)
        return false;
    return entry->channel_type == id->channel_type && strcmp(entry->device_name, name_or_empty(id->device_name)) == 0 &&
           (!compare_port || entry->port == id->port);
}

// The lowest free index wins, so a removed entry's slot is reused before free slots behind it.
// NULL means that the table is full or has size 0.
voduzo_client_subscription* first_free(voduzo_client_subscriptions* table)
{
    voduzo_client_subscription* found = nullptr;
    for (uint16_t i = 0; found == nullptr && i < table->size; ++i) {
        if (!voduzo_client_subscription_in_use(&table->entries[i]))
            found = &table->entries[i];
    }
    return found;
}

// Returns the match with the lowest index, or NULL. Skipping free entries is left to the
// predicate, and the ones passed in this file do so.
template <typename Id>
voduzo_client_subscription* first_matching(voduzo_client_subscriptions* table, const Id* id,
                                           bool (*matches)(const voduzo_client_subscription*, const Id*))
{
    voduzo_client_subscription* found = nullptr;
    for (uint16_t i = 0; found == nullptr && i < table->size; ++i) {
        if (matches(&table->entries[i], id))
            found = &table->entries[i];
    }
    return found;
}

// The entry goes to the first free place; *out, when given, is NULL when
// there is none.
template <typename Id>
hal_error add_subscription(voduzo_client_subscriptions* table, const Id* id, uint16_t rx_status,
                           hal_error (*initialise)(voduzo_client_subscription*, const Id*, uint16_t),
                           voduzo_client_subscription** out)
{
    hal_error result = HAL_ERROR_SUCCESS;
    // There is no search for an entry with the same id: adding an id twice takes two slots, and
    // lookups then return the one with the lower index. A caller that wants one entry per id has
    // to look it up first.
    voduzo_client_subscription* entry = first_free(table);
    // The initialiser's result can be ignored, because it fails only on NULL pointers and both are
    // known to be non-NULL here.
    if (entry == nullptr)
        result = HAL_ERROR_NOBUFS;
    else
        initialise(entry, id, rx_status);
    if (out != nullptr)
        *out = entry;
    return result;
}

}  // namespace

// Stores the device_name pointer, not a copy, so the string must stay valid for as long as the id
// is used.
hal_error voduzo_client_rx_subscription_id_initialise(voduzo_client_rx_subscription_id* id, uint16_t channel_type,
                                                      const char* device_name, uint16_t port)
{
    if (id == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    id->channel_type = channel_type;
    id->device_name = device_name;
    id->port = port;
    return HAL_ERROR_SUCCESS;
}

// Zero flags are what make the entry free. The other fields are zeroed too because some getters,
// such as the one for the port, return them without looking at a flag.
hal_error voduzo_client_subscription_clear(voduzo_client_subscription* entry)
{
    if (entry == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    memset(entry, 0, sizeof(*entry));
    return HAL_ERROR_SUCCESS;
}

// The device name and addresses start out unset, so their getters return NULL until the setters
// supply them. Whatever the slot held before is cleared first.
hal_error voduzo_client_subscription_initialise_tx(voduzo_client_subscription* entry,
                                                   const voduzo_client_tx_subscription_id* id, uint16_t rx_status)
{
    if (entry == nullptr || id == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_client_subscription_clear(entry);
    entry->flags = VODUZO_CLIENT_SUBSCRIPTION_FLAG_CHANNEL_TYPE | VODUZO_CLIENT_SUBSCRIPTION_FLAG_PORT |
                   VODUZO_CLIENT_SUBSCRIPTION_FLAG_INSTANCE_ID | VODUZO_CLIENT_SUBSCRIPTION_FLAG_RX_STATUS;
    entry->channel_type = id->channel_type;
    entry->port = id->port;
    entry->instance_id = id->instance_id;
    entry->rx_status = rx_status;
    return HAL_ERROR_SUCCESS;
}

// The instance id and addresses start out unset. The name in id must not point into entry, because
// the entry is cleared before the name is copied.
hal_error voduzo_client_subscription_initialise_rx(voduzo_client_subscription* entry,
                                                   const voduzo_client_rx_subscription_id* id, uint16_t rx_status)
{
    if (entry == nullptr || id == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_client_subscription_clear(entry);
    // The name flag is set even for a NULL or empty name, so the name getter then returns an empty
    // string and not NULL.
    entry->flags = VODUZO_CLIENT_SUBSCRIPTION_FLAG_CHANNEL_TYPE | VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME |
                   VODUZO_CLIENT_SUBSCRIPTION_FLAG_PORT | VODUZO_CLIENT_SUBSCRIPTION_FLAG_RX_STATUS;
    entry->channel_type = id->channel_type;
    copy_device_name(entry->device_name, id->device_name);
    entry->port = id->port;
    entry->rx_status = rx_status;
    return HAL_ERROR_SUCCESS;
}

// One flag is enough to make an entry used. A setter that sets a flag on a free entry therefore
// claims the slot, and one that removes the last flag frees it.
bool voduzo_client_subscription_in_use(const voduzo_client_subscription* entry)
{
    return entry != nullptr && entry->flags != 0;
}

// All three parts of the id must agree. Free entries are rejected first, since their zeroed fields
// could equal those of an id.
bool voduzo_client_subscription_matches_tx(const voduzo_client_subscription* entry,
                                           const voduzo_client_tx_subscription_id* id)
{
    if (!voduzo_client_subscription_in_use(entry) || id == nullptr)
        return false;
    return entry->channel_type == id->channel_type && entry->port == id->port &&
           voduzo_instance_id_equals(&entry->instance_id, &id->instance_id);
}

bool voduzo_client_subscription_matches_rx(const voduzo_client_subscription* entry,
                                           const voduzo_client_rx_subscription_id* id)
{
    return matches_rx(entry, id, true);
}

bool voduzo_client_subscription_matches_rx_ignore_port(const voduzo_client_subscription* entry,
                                                       const voduzo_client_rx_subscription_id* id)
{
    return matches_rx(entry, id, false);
}

// Returns 1 when the flag or the stored text changes, otherwise 0, also for a NULL entry. An empty
// name removes the name just as NULL does.
int voduzo_client_subscription_set_device_name(voduzo_client_subscription* entry, const char* name)
{
    if (entry == nullptr)
        return 0;
    int changed = 0;
    if (name == nullptr || name[0] == '\0') {
        // Text left without its flag also counts as a change, because it is wiped here and rx
        // matching reads the text without consulting the flag.
        changed = has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME) || entry->device_name[0] != '\0';
        entry->flags &= ~VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME;
        memset(entry->device_name, 0, sizeof(entry->device_name));
    } else {
        char stored[VODUZO_CLIENT_SUBSCRIPTION_DEVICE_NAME_SIZE];
        copy_device_name(stored, name);
        // The comparison uses the shortened form, so names that agree in their first 31 characters
        // count as equal. It has to run before the flag and the text are overwritten.
        changed = !has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME) ||
                  memcmp(stored, entry->device_name, sizeof(stored)) != 0;
        entry->flags |= VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME;
        memcpy(entry->device_name, stored, sizeof(stored));
    }
    return changed;
}

int voduzo_client_subscription_set_instance_id(voduzo_client_subscription* entry, const zerva_instance_id* id)
{
    if (entry == nullptr)
        return 0;
    int changed = 0;
    if (id == nullptr) {
        changed = has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_INSTANCE_ID);
        entry->flags &= ~VODUZO_CLIENT_SUBSCRIPTION_FLAG_INSTANCE_ID;
        memset(&entry->instance_id, 0, sizeof(entry->instance_id));
    } else {
        // A missing flag counts as a change even if the bytes are equal, because the getter goes
        // from NULL to a pointer.
        changed = !has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_INSTANCE_ID) ||
                  !voduzo_instance_id_equals(&entry->instance_id, id);
        entry->flags |= VODUZO_CLIENT_SUBSCRIPTION_FLAG_INSTANCE_ID;
        entry->instance_id = *id;
    }
    return changed;
}

int voduzo_client_subscription_set_addresses(voduzo_client_subscription* entry,
                                             const voduzo_endpoint_addresses* addresses)
{
    if (entry == nullptr)
        return 0;
    int changed = 0;
    if (addresses == nullptr) {
        changed = has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_ADDRESSES);
        entry->flags &= ~VODUZO_CLIENT_SUBSCRIPTION_FLAG_ADDRESSES;
        memset(&entry->addresses, 0, sizeof(entry->addresses));
    } else {
        // The record arrives from the service: a count beyond the two slots
        // would make the sockaddr update write past them.
        voduzo_endpoint_addresses clamped = *addresses;
        // Clamping comes before the comparison, so a record sent again is compared in the form in
        // which it was stored. A count of 5 becomes 2 and a mask of 7 becomes 3.
        if (clamped.count > VODUZO_ENDPOINT_ADDRESSES_MAX)
            clamped.count = VODUZO_ENDPOINT_ADDRESSES_MAX;
        clamped.mask &= kAddressMaskAll;
        changed = !has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_ADDRESSES) ||
                  voduzo_endpoint_addresses_compare(&entry->addresses, &clamped) != 0;
        entry->flags |= VODUZO_CLIENT_SUBSCRIPTION_FLAG_ADDRESSES;
        entry->addresses = clamped;
    }
    // Runs for both branches, so the socket addresses follow the record and are zeroed when it is
    // removed.
    voduzo_client_subscription_update_sockaddrs(entry);
    return changed;
}

int voduzo_client_subscription_set_status(voduzo_client_subscription* entry, uint16_t status)
{
    if (entry == nullptr)
        return 0;
    // The initialisers already set this flag, so after them only a different value is a change. On
    // a cleared entry even status 0 counts as one.
    int changed = !has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_RX_STATUS) || entry->rx_status != status;
    entry->flags |= VODUZO_CLIENT_SUBSCRIPTION_FLAG_RX_STATUS;
    entry->rx_status = status;
    return changed;
}

// No flag is consulted: 0 can mean a NULL entry, a cleared entry or a stored 0. The same holds for
// the port and rx status getters.
uint16_t voduzo_client_subscription_get_channel_type(const voduzo_client_subscription* entry)
{
    return entry != nullptr ? entry->channel_type : 0;
}

// The text belongs to the entry and changes with the next set, clear or reuse of the slot.
const char* voduzo_client_subscription_get_device_name(const voduzo_client_subscription* entry)
{
    if (entry == nullptr || !has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME))
        return nullptr;
    return entry->device_name;
}

uint16_t voduzo_client_subscription_get_port(const voduzo_client_subscription* entry)
{
    return entry != nullptr ? entry->port : 0;
}

const zerva_instance_id* voduzo_client_subscription_get_instance_id(const voduzo_client_subscription* entry)
{
    if (entry == nullptr || !has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_INSTANCE_ID))
        return nullptr;
    return &entry->instance_id;
}

const voduzo_endpoint_addresses* voduzo_client_subscription_get_addresses(const voduzo_client_subscription* entry)
{
    if (entry == nullptr || !has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_ADDRESSES))
        return nullptr;
    return &entry->addresses;
}

uint16_t voduzo_client_subscription_get_rxstatus(const voduzo_client_subscription* entry)
{
    return entry != nullptr ? entry->rx_status : 0;
}

// Returns the address last built by voduzo_client_subscription_update_sockaddrs, which must
// therefore run after a direct write to the entry's addresses. With count 2 and mask 2, network 0
// gives NULL and network 1 an address; with count 1 and mask 3, only network 0 has one.
const hal_sockaddr* voduzo_client_subscription_get_sockaddr(const voduzo_client_subscription* entry, uint16_t network)
{
    const voduzo_endpoint_addresses* addresses = voduzo_client_subscription_get_addresses(entry);
    // The network bound is needed besides the count, because a directly written count may exceed
    // the slots of the array.
    if (addresses == nullptr || network >= VODUZO_NETWORKS_MAX)
        return nullptr;
    // The stricter test: an entry exists only below the count.
    if (network >= addresses->count || (addresses->mask & (1u << network)) == 0)
        return nullptr;
    return &entry->sockaddrs[network];
}

hal_error voduzo_client_subscription_update_sockaddrs(voduzo_client_subscription* entry)
{
    if (entry == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    static_assert(VODUZO_NETWORKS_MAX == VODUZO_ENDPOINT_ADDRESSES_MAX, "one socket address per address slot");
    // Zeroing first keeps slots that the new record does not cover from showing an address of the
    // previous one.
    memset(entry->sockaddrs, 0, sizeof(entry->sockaddrs));
    if (has_flag(entry, VODUZO_CLIENT_SUBSCRIPTION_FLAG_ADDRESSES)) {
        // A record written into the entry directly has not been clamped.
        uint16_t count = entry->addresses.count;
        if (count > VODUZO_ENDPOINT_ADDRESSES_MAX)
            count = VODUZO_ENDPOINT_ADDRESSES_MAX;
        for (uint16_t i = 0; i < count; ++i) {
            if ((entry->addresses.mask & (1u << i)) != 0)
                hal_sockaddr_init_inet(&entry->sockaddrs[i], entry->addresses.entries[i].address,
                                       entry->addresses.entries[i].port);
        }
    }
    return HAL_ERROR_SUCCESS;
}

// Size 0 gives a valid table that holds nothing, so NULL means only that memory ran out. Zeroed
// entries have no flags and are therefore free from the start.
voduzo_client_subscriptions* voduzo_client_subscriptions_new(uint16_t size)
{
    voduzo_client_subscriptions* table =
        static_cast<voduzo_client_subscriptions*>(calloc(1, sizeof(voduzo_client_subscriptions)));
    if (table != nullptr && size > 0) {
        table->entries = static_cast<voduzo_client_subscription*>(calloc(size, sizeof(voduzo_client_subscription)));
        if (table->entries == nullptr) {
            free(table);
            table = nullptr;
        }
    }
    if (table != nullptr)
        table->size = size;
    return table;
}

// Entry pointers obtained from the table become invalid here. A table of size 0 has NULL entries,
// which free ignores.
void voduzo_client_subscriptions_delete(voduzo_client_subscriptions* table)
{
    if (table == nullptr)
        return;
    free(table->entries);
    free(table);
}

uint16_t voduzo_client_subscriptions_size(const voduzo_client_subscriptions* table)
{
    return table != nullptr ? table->size : 0;
}

// Frees the slots but keeps the array, so pointers handed out earlier remain valid and now refer
// to free entries.
hal_error voduzo_client_subscriptions_clear(voduzo_client_subscriptions* table)
{
    if (table == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    for (uint16_t i = 0; i < table->size; ++i)
        voduzo_client_subscription_clear(&table->entries[i]);
    return HAL_ERROR_SUCCESS;
}

// Returns free entries too, unlike the const variant, so callers must test
// voduzo_client_subscription_in_use before reading one as a subscription.
voduzo_client_subscription* voduzo_client_subscriptions_subscription_at_index(voduzo_client_subscriptions* table,
                                                                              uint16_t index)
{
    if (table == nullptr || index >= table->size)
        return nullptr;
    return &table->entries[index];
}

// NULL also stands for a free slot and does not mark the end: used entries may follow a removed
// one, so a walk has to go up to the table size.
const voduzo_client_subscription* voduzo_client_subscriptions_subscription_at_index_const(
    const voduzo_client_subscriptions* table, uint16_t index)
{
    if (table == nullptr || index >= table->size || !voduzo_client_subscription_in_use(&table->entries[index]))
        return nullptr;
    return &table->entries[index];
}

voduzo_client_subscription* voduzo_client_subscriptions_get_tx_subscription(
    voduzo_client_subscriptions* table, const voduzo_client_tx_subscription_id* id)
{
    if (table == nullptr || id == nullptr)
        return nullptr;
    return first_matching(table, id, voduzo_client_subscription_matches_tx);
}

voduzo_client_subscription* voduzo_client_subscriptions_get_rx_subscription(
    voduzo_client_subscriptions* table, const voduzo_client_rx_subscription_id* id)
{
    if (table == nullptr || id == nullptr)
        return nullptr;
    return first_matching(table, id, voduzo_client_subscription_matches_rx);
}

// Gives only the first entry when a device has subscriptions on several ports.
voduzo_client_subscription* voduzo_client_subscriptions_get_rx_subscription_ignore_port(
    voduzo_client_subscriptions* table, const voduzo_client_rx_subscription_id* id)
{
    if (table == nullptr || id == nullptr)
        return nullptr;
    return first_matching(table, id, voduzo_client_subscription_matches_rx_ignore_port);
}

// A full table gives NOBUFS and sets *out to NULL, but INVALIDPARAMETER leaves *out unwritten, so
// check the result before using it.
hal_error voduzo_client_subscriptions_add_tx_subscription(voduzo_client_subscriptions* table,
                                                          const voduzo_client_tx_subscription_id* id,
                                                          uint16_t rx_status, voduzo_client_subscription** out)
{
    if (table == nullptr || id == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return add_subscription(table, id, rx_status, voduzo_client_subscription_initialise_tx, out);
}

hal_error voduzo_client_subscriptions_add_rx_subscription(voduzo_client_subscriptions* table,
                                                          const voduzo_client_rx_subscription_id* id,
                                                          uint16_t rx_status, voduzo_client_subscription** out)
{
    if (table == nullptr || id == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    return add_subscription(table, id, rx_status, voduzo_client_subscription_initialise_rx, out);
}

// Clears the slot in place, so other entries keep their index and address. A later add may hand
// out the same pointer for a new subscription.
hal_error voduzo_client_subscriptions_remove_subscription(voduzo_client_subscriptions* table,
                                                          voduzo_client_subscription* entry)
{
    if (table == nullptr || entry == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Compared as addresses, without arithmetic on a pointer that may lie elsewhere.
    const uintptr_t first = reinterpret_cast<uintptr_t>(table->entries);
    const uintptr_t given = reinterpret_cast<uintptr_t>(entry);
    const uintptr_t span = static_cast<uintptr_t>(table->size) * sizeof(voduzo_client_subscription);
    // Accepts only the exact start of an entry in this table. An address below the array is tested
    // first, because the unsigned subtraction would wrap. With 4 entries of S bytes, offset 2S is
    // index 2, 4S is past the end, and 2S + 1 fails the remainder test.
    if (table->entries == nullptr || given < first || given - first >= span ||
        (given - first) % sizeof(voduzo_client_subscription) != 0)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_client_subscription_clear(entry);
    return HAL_ERROR_SUCCESS;
}
