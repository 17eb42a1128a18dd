// Subscription records and legacy metering addresses of the local IPC.
#include <cstring>

#include "voduzo_ipc.h"
#include "voduzo_subscription.h"
#include "voduzo_wire.h"

namespace {

// The offset is relative to at, which may be the message, one record or one address entry. It
// reads what put16 stores.
uint16_t get16(const uint8_t* at, size_t offset)
{
    return voduzo_wire_get_host16(at + offset);
}

void put16(uint8_t* at, size_t offset, uint16_t value)
{
    voduzo_wire_put_host16(at + offset, value);
}

// Lets a sender size a message before its version has been written into the buffer. Versions above
// 1.2 are treated as 1.2.
uint16_t capped_version(uint16_t version)
{
    return version > VODUZO_IPC_VERSION_1_2 ? VODUZO_IPC_VERSION_1_2 : version;
}

// The one switch between the two layouts. From 1.1 on, the head gains a direction field and each
// record gains a port and addresses; 1.2 uses the 1.1 layout unchanged.
bool has_direction(uint16_t version)
{
    return version >= VODUZO_IPC_VERSION_1_1;
}

uint32_t records_offset(uint16_t version)
{
    return has_direction(version) ? VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_RECORDS
                                  : VODUZO_IPC_SUBSCRIPTIONS_1_0_OFFSET_RECORDS;
}

uint32_t record_size(uint16_t version)
{
    return has_direction(version) ? VODUZO_IPC_SUBSCRIPTION_1_1_SIZE : VODUZO_IPC_SUBSCRIPTION_1_0_SIZE;
}

// Passing the record count as index gives the end of the list, which the writers use as the
// datagram size: for 3 records it is the records offset plus 3 record sizes. The 32-bit arithmetic
// keeps a large index from wrapping at 65536 before it is compared with a limit.
uint32_t record_offset(uint16_t version, uint16_t index)
{
    return records_offset(version) + static_cast<uint32_t>(index) * record_size(version);
}

// Stores the device id bytes and then the process id. A NULL id becomes zeros, so stale buffer
// contents are not sent. In subscription records a flag tells an absent id from a zero one; the
// legacy records have no such flag.
void write_instance_id(uint8_t* at, const zerva_instance_id* id)
{
    if (id == nullptr) {
        memset(at, 0, VODUZO_IPC_INSTANCE_ID_SIZE);
        return;
    }
    memcpy(at, id->device_id.data, ZERVA_DEVICE_ID_LENGTH);
    voduzo_wire_put_host16(at + ZERVA_DEVICE_ID_LENGTH, id->process_id);
}

// Reverses write_instance_id. It checks no bounds, so the caller must already know that the field
// lies inside the datagram.
zerva_instance_id read_instance_id(const uint8_t* at)
{
    zerva_instance_id id;
    memcpy(id.device_id.data, at, ZERVA_DEVICE_ID_LENGTH);
    id.process_id = voduzo_wire_get_host16(at + ZERVA_DEVICE_ID_LENGTH);
    return id;
}

void write_records_head(uint8_t* msg, uint16_t direction, uint16_t count)
{
    put16(msg, VODUZO_IPC_SUBSCRIPTIONS_OFFSET_COUNT, count);
    if (has_direction(voduzo_ipc_get_version(msg))) {
        put16(msg, VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_DIRECTION, direction);
        put16(msg, VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_UNUSED, 0);
    }
}

// A NULL info counts as no addresses, and a count above the slot limit is cut to it: with two
// slots, 5 becomes 2. The legacy writer uses this both to add up the size and to write, so the two
// passes cannot disagree.
uint16_t clamped_address_count(const voduzo_subscription_info* info)
{
    if (info == nullptr)
        return 0;
    return info->addresses.count < VODUZO_ENDPOINT_ADDRESSES_MAX ? info->addresses.count
                                                                 : VODUZO_ENDPOINT_ADDRESSES_MAX;
}

}  // namespace

// Writes one record into a message whose head already holds the version. It updates neither the
// record count nor the datagram size; both are left to the caller. A NULL entry gives an all-zero
// record.
hal_error voduzo_ipc_write_subscription(uint8_t* msg, uint16_t index, const voduzo_client_subscription* entry)
{
    if (msg == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const uint16_t version = voduzo_ipc_get_version(msg);
    const uint32_t offset = record_offset(version, index);
    // The limit is the largest datagram rather than the size field, because the callers set that
    // field only after the records are written.
    if (!voduzo_wire_fits(VODUZO_IPC_MESSAGE_MAX, offset, record_size(version)))
        return HAL_ERROR_INVALIDPARAMETER;
    uint8_t* record = msg + offset;
    // Clearing first means that fields skipped below, such as absent addresses, go out as zeros
    // instead of old buffer contents.
    memset(record, 0, record_size(version));
    if (entry != nullptr) {
        const zerva_instance_id* id = voduzo_client_subscription_get_instance_id(entry);
        // Treating the addresses as absent before 1.1 also keeps their flag clear, so a flag is
        // never set for a field the layout lacks.
        const voduzo_endpoint_addresses* addresses =
            has_direction(version) ? voduzo_client_subscription_get_addresses(entry) : nullptr;
        uint16_t flags = 0;
        if (id != nullptr)
            flags |= VODUZO_IPC_SUBSCRIPTION_FLAG_INSTANCE_ID;
        if (addresses != nullptr)
            flags |= VODUZO_IPC_SUBSCRIPTION_FLAG_ADDRESSES;
        put16(record, VODUZO_IPC_SUBSCRIPTION_OFFSET_FLAGS, flags);
        put16(record, VODUZO_IPC_SUBSCRIPTION_OFFSET_CHANNEL_TYPE, voduzo_client_subscription_get_channel_type(entry));
        voduzo_wire_put_text(record + VODUZO_IPC_SUBSCRIPTION_OFFSET_DEVICE_NAME, VODUZO_IPC_NAME_SIZE,
                             voduzo_client_subscription_get_device_name(entry));
        write_instance_id(record + VODUZO_IPC_SUBSCRIPTION_OFFSET_INSTANCE_ID, id);
        put16(record, VODUZO_IPC_SUBSCRIPTION_OFFSET_RXSTATUS, voduzo_client_subscription_get_rxstatus(entry));
        if (has_direction(version)) {
            put16(record, VODUZO_IPC_SUBSCRIPTION_OFFSET_PORT, voduzo_client_subscription_get_port(entry));
            if (addresses != nullptr)
                voduzo_endpoint_addresses_write(addresses, record + VODUZO_IPC_SUBSCRIPTION_OFFSET_ADDRESSES);
        }
    }
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_ipc_write_subscribe_response(uint8_t* response, const uint8_t* request,
                                              const voduzo_client_subscription* entry)
{
    hal_error result = voduzo_ipc_init_response(response, request);
    // Without an entry the response stays as its initialisation left it, with no record list. With
    // one, the initialisation must come first, since the layout follows the version found in the
    // response.
    if (result == HAL_ERROR_SUCCESS && entry != nullptr) {
        write_records_head(response, VODUZO_CHANNEL_DIRECTION_RX, 1);
        result = voduzo_ipc_write_subscription(response, 0, entry);
        // The offset of record 1 is the first byte behind record 0, which makes it the size of a
        // datagram with a single record.
        voduzo_ipc_set_size(response, static_cast<uint16_t>(record_offset(voduzo_ipc_get_version(response), 1)));
    }
    return result;
}

// Builds a complete event from count entries. The limit is tested before msg is touched, so a list
// that is too long leaves the buffer as it was. Single entries may be NULL and become zero
// records, keeping the positions of the others.
hal_error voduzo_ipc_write_subscriptions_changed(uint8_t* msg, uint16_t version, uint16_t seqnum, uint16_t direction,
                                                 uint16_t count, const voduzo_client_subscription* const* entries)
{
    // A NULL list is accepted as long as count is 0, which gives an event with no records.
    if (msg == nullptr || (entries == nullptr && count > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    // The records must fit one datagram.
    if (record_offset(capped_version(version), count) > VODUZO_IPC_MESSAGE_MAX)
        return HAL_ERROR_INVALIDPARAMETER;
    // The version written here is read back by the head, record and size steps that follow, so
    // this has to precede them.
    voduzo_ipc_init_event(msg, version, seqnum, VODUZO_IPC_OPCODE_SUBSCRIPTIONS_CHANGED);
    write_records_head(msg, direction, count);
    for (uint16_t i = 0; i < count; ++i)
        voduzo_ipc_write_subscription(msg, i, entries[i]);
    voduzo_ipc_set_size(msg, static_cast<uint16_t>(record_offset(voduzo_ipc_get_version(msg), count)));
    return HAL_ERROR_SUCCESS;
}

// Reads the list head only. Count is what the datagram claims and is not compared with its size;
// voduzo_ipc_read_subscription_change does that per record. If the datagram is too short, the
// outputs are still set, to RX and 0.
hal_error voduzo_ipc_read_subscription_changes(const uint8_t* msg, uint16_t* direction, uint16_t* count)
{
    if (msg == nullptr || direction == nullptr || count == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_error result = HAL_ERROR_SUCCESS;
    const uint16_t version = voduzo_ipc_get_version(msg);
    const uint32_t size = voduzo_ipc_get_size(msg);
    *direction = VODUZO_CHANNEL_DIRECTION_RX;
    *count = 0;
    if (size < records_offset(version)) {
        result = HAL_ERROR_INVALIDDATA;
    } else {
        *count = get16(msg, VODUZO_IPC_SUBSCRIPTIONS_OFFSET_COUNT);
        // Datagrams before 1.1 have no direction field, so the RX set above stands for them.
        if (has_direction(version))
            *direction = get16(msg, VODUZO_IPC_SUBSCRIPTIONS_1_1_OFFSET_DIRECTION);
    }
    return result;
}

namespace {

// Fills entry from a record in the layout of version.
void read_record(const uint8_t* record, uint16_t version, voduzo_client_subscription* entry)
{
    const uint16_t flags = get16(record, VODUZO_IPC_SUBSCRIPTION_OFFSET_FLAGS);
    char name[VODUZO_IPC_NAME_SIZE];
    voduzo_wire_copy_text(name, sizeof(name), record + VODUZO_IPC_SUBSCRIPTION_OFFSET_DEVICE_NAME,
                          VODUZO_IPC_NAME_SIZE);
    const uint16_t channel_type = get16(record, VODUZO_IPC_SUBSCRIPTION_OFFSET_CHANNEL_TYPE);
    const uint16_t rx_status = get16(record, VODUZO_IPC_SUBSCRIPTION_OFFSET_RXSTATUS);
    // The older layout has neither port nor addresses, so the entry is built through the
    // receive-subscription initialiser with port 0.
    if (!has_direction(version)) {
        voduzo_client_rx_subscription_id id;
        voduzo_client_rx_subscription_id_initialise(&id, channel_type, name, 0);
        voduzo_client_subscription_initialise_rx(entry, &id, rx_status);
    } else {
        // Plain assignment replaces whatever flags the entry had, so it stands ahead of the calls
        // that set addresses and instance id.
        entry->flags = VODUZO_CLIENT_SUBSCRIPTION_FLAG_CHANNEL_TYPE | VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME |
                       VODUZO_CLIENT_SUBSCRIPTION_FLAG_PORT | VODUZO_CLIENT_SUBSCRIPTION_FLAG_RX_STATUS;
        entry->channel_type = channel_type;
        // The copy below takes its length from the local name, so a change to one size without the
        // other must stop the build rather than overrun or cut the field.
        static_assert(sizeof(entry->device_name) == sizeof(name), "device name fields agree");
        memcpy(entry->device_name, name, sizeof(name));
        entry->port = get16(record, VODUZO_IPC_SUBSCRIPTION_OFFSET_PORT);
        entry->rx_status = rx_status;
        if (flags & VODUZO_IPC_SUBSCRIPTION_FLAG_ADDRESSES) {
            // The reader clamps count and mask to the two slots that exist.
            voduzo_endpoint_addresses addresses;
            voduzo_endpoint_addresses_read(&addresses, record + VODUZO_IPC_SUBSCRIPTION_OFFSET_ADDRESSES);
            voduzo_client_subscription_set_addresses(entry, &addresses);
        }
    }
    // Both layouts can carry an instance id. It is set last, after either branch has initialised
    // the entry.
    if (flags & VODUZO_IPC_SUBSCRIPTION_FLAG_INSTANCE_ID) {
        const zerva_instance_id id = read_instance_id(record + VODUZO_IPC_SUBSCRIPTION_OFFSET_INSTANCE_ID);
        voduzo_client_subscription_set_instance_id(entry, &id);
    }
}

}  // namespace

// Decodes one record by index. The entry is cleared before the checks that follow, so on a later
// failure it holds no leftovers from an earlier call.
hal_error voduzo_ipc_read_subscription_change(const uint8_t* msg, uint16_t index, voduzo_client_subscription* entry)
{
    if (msg == nullptr || entry == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_client_subscription_clear(entry);
    uint16_t direction = 0;
    uint16_t count = 0;
    hal_error result = voduzo_ipc_read_subscription_changes(msg, &direction, &count);
    const uint16_t version = voduzo_ipc_get_version(msg);
    // Computed before the checks but used as an address only once they have passed.
    const uint32_t offset = record_offset(version, index);
    // The two errors differ in cause: an index beyond the count is the caller's mistake, while a
    // counted record that runs past the datagram's size means inconsistent data.
    if (result == HAL_ERROR_SUCCESS && index >= count)
        result = HAL_ERROR_INVALIDPARAMETER;
    else if (result == HAL_ERROR_SUCCESS && !voduzo_wire_fits(voduzo_ipc_get_size(msg), offset, record_size(version)))
        result = HAL_ERROR_INVALIDDATA;
    if (result == HAL_ERROR_SUCCESS)
        read_record(msg + offset, version, entry);
    return result;
}

// Writes the body and the size field; the rest of the message head is the caller's task. The first
// pass adds up the addresses and checks the total, so nothing is written if the result would be
// too large.
hal_error voduzo_ipc_legacy_write_subscription_addresses(uint8_t* msg, uint16_t channel_type, uint16_t direction,
                                                         uint16_t count, const voduzo_subscription_info* const* infos)
{
    if (msg == nullptr || (infos == nullptr && count > 0))
        return HAL_ERROR_INVALIDPARAMETER;
    uint32_t total_addresses = 0;
    for (uint16_t i = 0; i < count; ++i)
        total_addresses += clamped_address_count(infos[i]);
    // The body is a fixed part, then all subscription records, then all addresses packed together,
    // so the addresses begin behind the last record.
    const uint32_t first_address =
        VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTIONS + VODUZO_IPC_LEGACY_SUBSCRIPTION_SIZE * static_cast<uint32_t>(count);
    const uint32_t size = first_address + VODUZO_IPC_LEGACY_ADDRESS_SIZE * total_addresses;
    if (size > VODUZO_IPC_MESSAGE_MAX)
        return HAL_ERROR_INVALIDPARAMETER;

    put16(msg, VODUZO_IPC_LEGACY_OFFSET_CHANNEL_TYPE, channel_type);
    put16(msg, VODUZO_IPC_LEGACY_OFFSET_DIRECTION, direction);
    put16(msg, VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTION_COUNT, count);
    put16(msg, VODUZO_IPC_LEGACY_OFFSET_ADDRESS_COUNT, static_cast<uint16_t>(total_addresses));
    put16(msg, VODUZO_IPC_LEGACY_OFFSET_UNUSED, 0);
    // Runs through the shared address area. With 3 subscriptions holding 2, 0 and 1 addresses,
    // their offsets are first_address, then two address sizes further for both the second and the
    // third.
    uint32_t next_address = first_address;
    for (uint16_t i = 0; i < count; ++i) {
        const voduzo_subscription_info* info = infos[i];
        const uint16_t addresses = clamped_address_count(info);
        uint8_t* record = msg + VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTIONS + i * VODUZO_IPC_LEGACY_SUBSCRIPTION_SIZE;
        // A NULL info still takes up its record, with a zero id and no addresses, so record
        // positions match the indexes in infos.
        write_instance_id(record + VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_INSTANCE_ID,
                          info != nullptr ? &info->id : nullptr);
        put16(record, VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_ADDRESS_COUNT, addresses);
        // The offset counts from the start of the message, not from the record. It is written even
        // when the count is 0, and then marks where the next address would go.
        put16(record, VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_ADDRESSES_OFFSET, static_cast<uint16_t>(next_address));
        put16(record, VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_UNUSED, 0);
        for (uint16_t j = 0; j < addresses; ++j) {
            uint8_t* address = msg + next_address;
            voduzo_wire_put_host32(address + VODUZO_IPC_LEGACY_ADDRESS_OFFSET_ADDRESS,
                                   info->addresses.entries[j].address);
            put16(address, VODUZO_IPC_LEGACY_ADDRESS_OFFSET_PORT, info->addresses.entries[j].port);
            put16(address, VODUZO_IPC_LEGACY_ADDRESS_OFFSET_UNUSED, 0);
            next_address += VODUZO_IPC_LEGACY_ADDRESS_SIZE;
        }
    }
    voduzo_ipc_set_size(msg, static_cast<uint16_t>(size));
    return HAL_ERROR_SUCCESS;
}

// Puts the event head in first and then fills the body with the channel type fixed to metering. If
// the body is refused, the head is already in msg, so the buffer is a complete message only on
// success.
hal_error voduzo_ipc_legacy_write_metering_addresses(uint8_t* msg, uint16_t version, uint16_t seqnum,
                                                     uint16_t direction, uint16_t count,
                                                     const voduzo_subscription_info* const* infos)
{
    hal_error result = voduzo_ipc_init_event(msg, version, seqnum, VODUZO_IPC_OPCODE_LEGACY_METERING_ADDRESSES);
    if (result == HAL_ERROR_SUCCESS)
        result =
            voduzo_ipc_legacy_write_subscription_addresses(msg, VODUZO_CHANNEL_TYPE_METERING, direction, count, infos);
    return result;
}

// Reads the fixed part alone. A datagram too short for it sets all four outputs to 0 and reports
// invalid data. The counts are returned as sent, without checking that the records fit.
hal_error voduzo_ipc_legacy_read_subscription_addresses(const uint8_t* msg, uint16_t* channel_type, uint16_t* direction,
                                                        uint16_t* subscription_count, uint16_t* address_count)
{
    if (msg == nullptr || channel_type == nullptr || direction == nullptr || subscription_count == nullptr ||
        address_count == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    const bool readable = voduzo_ipc_get_size(msg) >= VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTIONS;
    *channel_type = readable ? get16(msg, VODUZO_IPC_LEGACY_OFFSET_CHANNEL_TYPE) : 0;
    *direction = readable ? get16(msg, VODUZO_IPC_LEGACY_OFFSET_DIRECTION) : 0;
    *subscription_count = readable ? get16(msg, VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTION_COUNT) : 0;
    *address_count = readable ? get16(msg, VODUZO_IPC_LEGACY_OFFSET_ADDRESS_COUNT) : 0;
    return readable ? HAL_ERROR_SUCCESS : HAL_ERROR_INVALIDDATA;
}

// Follows one record to its addresses and copies them out. The information is filled only after
// all checks have passed, so a failure past the NULL test leaves it zeroed.
hal_error voduzo_ipc_legacy_read_subscription_address(const uint8_t* msg, uint16_t index,
                                                      voduzo_subscription_info* info)
{
    if (msg == nullptr || info == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The zero mask is also needed by the loop below, which adds one bit at a time.
    memset(info, 0, sizeof(*info));
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    uint16_t subscriptions = 0;
    uint16_t total_addresses = 0;
    hal_error result =
        voduzo_ipc_legacy_read_subscription_addresses(msg, &channel_type, &direction, &subscriptions, &total_addresses);
    const uint32_t size = voduzo_ipc_get_size(msg);
    // Based on the subscription count in the datagram, not on index, because the address area
    // starts behind the last record.
    const uint32_t first_address = VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTIONS +
                                   VODUZO_IPC_LEGACY_SUBSCRIPTION_SIZE * static_cast<uint32_t>(subscriptions);
    const uint32_t record_at =
        VODUZO_IPC_LEGACY_OFFSET_SUBSCRIPTIONS + VODUZO_IPC_LEGACY_SUBSCRIPTION_SIZE * static_cast<uint32_t>(index);
    if (result == HAL_ERROR_SUCCESS && index >= subscriptions)
        result = HAL_ERROR_INVALIDPARAMETER;
    else if (result == HAL_ERROR_SUCCESS && !voduzo_wire_fits(size, record_at, VODUZO_IPC_LEGACY_SUBSCRIPTION_SIZE))
        result = HAL_ERROR_INVALIDDATA;

    // Stays NULL unless the record passes the checks, and is dereferenced only while the result is
    // success.
    const uint8_t* record = nullptr;
    uint16_t count = 0;
    uint32_t addresses_at = 0;
    if (result == HAL_ERROR_SUCCESS) {
        record = msg + record_at;
        count = get16(record, VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_ADDRESS_COUNT);
        // Limits the count to the slots available in info, so a record claiming more has just its
        // first addresses read. The range check below uses the reduced count.
        if (count > VODUZO_ENDPOINT_ADDRESSES_MAX)
            count = VODUZO_ENDPOINT_ADDRESSES_MAX;
        addresses_at = get16(record, VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_ADDRESSES_OFFSET);
        // The record names where its addresses lie; they must lie behind the
        // subscription records and inside the datagram.
        if (count > 0 && (addresses_at < first_address ||
                          !voduzo_wire_fits(size, addresses_at, VODUZO_IPC_LEGACY_ADDRESS_SIZE * count)))
            result = HAL_ERROR_INVALIDDATA;
    }
    if (result == HAL_ERROR_SUCCESS) {
        info->id = read_instance_id(record + VODUZO_IPC_LEGACY_SUBSCRIPTION_OFFSET_INSTANCE_ID);
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t* address = msg + addresses_at + i * VODUZO_IPC_LEGACY_ADDRESS_SIZE;
            info->addresses.entries[i].address =
                voduzo_wire_get_host32(address + VODUZO_IPC_LEGACY_ADDRESS_OFFSET_ADDRESS);
            info->addresses.entries[i].port = get16(address, VODUZO_IPC_LEGACY_ADDRESS_OFFSET_PORT);
            // Marks slot i as filled: with two addresses the mask goes from 0 to 1 and then to 3.
            // The cast is there because the operation is carried out in a wider type.
            info->addresses.mask = static_cast<uint16_t>(info->addresses.mask | (1u << i));
        }
        info->addresses.count = count;
    }
    return result;
}
