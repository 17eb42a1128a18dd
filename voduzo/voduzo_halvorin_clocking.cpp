/*
 * Builds and reads the clocking bodies directly in a caller's byte buffer, with every number
 * big-endian and every position taken from the header's offsets. An init call comes first: it
 * writes the head and the counts or change masks that the setters then read back, so a setter on
 * an uninitialised buffer works from stray bytes. The setters take no size and rely on the buffer
 * being as large as the initialised body. Readers get the body size instead and choose their
 * offsets by the body's version. Nothing is allocated or kept between calls, and the record, uuid
 * and extension pointers handed out point into the caller's body.
 */
#include "voduzo_halvorin_clocking.h"

#include <cstring>

#include "voduzo_halvorin_body.h"
#include "voduzo_message.h"
#include "voduzo_wire.h"

namespace {

// What a port that is not there reads as: one past the last state, "unknown".
constexpr uint16_t kAbsentPortState = VODUZO_HALVORIN_PORT_STATE_COUNT;

uint16_t body_version(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_message_get_version(body, body_size);
}

// Tests for exactly 0x0100, not for anything older than 0x0200: a body of version 0x0101 already
// counts as having the current port offsets.
bool is_legacy_clocking_layout(const uint8_t* body, size_t body_size)
{
    return body_version(body, body_size) == VODUZO_HALVORIN_CLOCKING_VERSION_LEGACY_PORTS;
}

// A count read from a body, cut to the records of record_size bytes from
// records_offset that lie inside the body.
uint16_t count_within_body(uint16_t count, size_t body_size, size_t records_offset, size_t record_size)
{
    // The cut count is never above the uint16_t that came in, so the cast loses nothing.
    return static_cast<uint16_t>(
        voduzo_halvorin_body_records_within(count, body_size, records_offset, record_size, record_size));
}

// The largest port count whose body still fits a message.
uint16_t max_ports(size_t fixed_size, size_t record_size)
{
    // The division rounds down, so a partial record never counts. With the 1448-byte limit, a
    // clocking status allows (1448 - 76) / 4 = 343 ports, a master status (1448 - 12) / 2 = 718
    // and a unicast status (1448 - 16) / 8 = 179. fixed_size must not exceed the limit, or the
    // unsigned subtraction wraps.
    return static_cast<uint16_t>((VODUZO_MESSAGE_BODY_MAX - fixed_size) / record_size);
}

const uint8_t* uuid_at(const uint8_t* body, size_t body_size, size_t offset)
{
    // The version has to be checked before the offset: in a 0x0100 body bytes 20 to 27 hold the
    // port count and the start of the port records, which would otherwise be handed out as a uuid.
    if (body == nullptr || body_version(body, body_size) < VODUZO_HALVORIN_CLOCKING_VERSION_UUIDS)
        return nullptr;
    // All 8 bytes must lie inside the body, because the caller gets a bare pointer with no length
    // beside it.
    return voduzo_wire_fits(body_size, offset, VODUZO_HALVORIN_UUID_SIZE) ? body + offset : nullptr;
}

// Shared by the 16-bit extension getters. An absent extension and a stored 0 give the same result;
// a caller that must tell them apart has to ask get_ext.
uint16_t ext_be16(const uint8_t* body, size_t body_size, size_t offset)
{
    const uint8_t* ext = voduzo_halvorin_clocking_status_get_ext(body, body_size);
    // This read needs no size check of its own, since get_ext only returns an extension whose 28
    // bytes all lie inside the body. That holds for offsets up to 26.
    return ext != nullptr ? voduzo_wire_get_be16(ext + offset) : 0;
}

// The start of the unicast records is taken from the body, not from the constant, so counting and
// indexing agree on whatever offset the sender wrote.
size_t unicast_records_offset(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_RECORDS_OFFSET);
}

}  // namespace

// ---- Clocking status ----

size_t voduzo_halvorin_init_clocking_status(uint8_t* body, uint16_t port_count, uint8_t** ports,
                                            uint8_t** extension)
{
    // The count is checked before the first write, so a refused call leaves the buffer as it was.
    // The fixed size includes the 28-byte extension, which keeps room for it behind the largest
    // port list.
    if (body == nullptr ||
        port_count > max_ports(VODUZO_HALVORIN_CLOCKING_STATUS_FIXED_SIZE, VODUZO_HALVORIN_PORT_STATUS_SIZE))
        return 0;
    // The extension follows the last port record directly. Two ports give 48 + 4 * 2 = 56 and a
    // returned size of 56 + 28 = 84. At the limit of 343 ports the offset is 1420, so it fits the
    // 16-bit field.
    const size_t ext_offset = VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORTS + VODUZO_HALVORIN_PORT_STATUS_SIZE * port_count;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_CLOCKING_STATUS, 0);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORT_COUNT, port_count);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_EXT_OFFSET, static_cast<uint16_t>(ext_offset));
    // Only the positions are handed back. The clock fields, uuids, port records and extension
    // contents are not filled in here and are left to the caller.
    if (ports != nullptr)
        *ports = body + VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORTS;
    if (extension != nullptr)
        *extension = body + ext_offset;
    return ext_offset + VODUZO_HALVORIN_CLOCKING_EXT_SIZE;
}

uint16_t voduzo_halvorin_clocking_status_get_clock_state(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_CLOCK_STATE);
}

uint16_t voduzo_halvorin_clocking_status_get_servo_state(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_SERVO_STATE);
}

uint16_t voduzo_halvorin_clocking_status_get_clock_source(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_CLOCK_SOURCE);
}

bool voduzo_halvorin_clocking_status_is_clock_preferred(const uint8_t* body, size_t body_size)
{
    // Any nonzero byte counts as preferred, not just 1.
    return body != nullptr && voduzo_wire_read_u8(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PREFERRED) != 0;
}

uint8_t voduzo_halvorin_clocking_status_get_clock_stratum(const uint8_t* body, size_t body_size)
{
    return body != nullptr ? voduzo_wire_read_u8(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_STRATUM) : 0;
}

uint32_t voduzo_halvorin_clocking_status_get_drift(const uint8_t* body, size_t body_size)
{
    return body != nullptr ? voduzo_wire_read_be32(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_DRIFT) : 0;
}

const uint8_t* voduzo_halvorin_clocking_status_get_uuid(const uint8_t* body, size_t body_size)
{
    return uuid_at(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_UUID);
}

const uint8_t* voduzo_halvorin_clocking_status_get_master_uuid(const uint8_t* body, size_t body_size)
{
    return uuid_at(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_MASTER_UUID);
}

// The last of three adjacent uuids: it covers bytes 36 to 43 and ends right before the port count
// at 44.
const uint8_t* voduzo_halvorin_clocking_status_get_grandmaster_uuid(const uint8_t* body, size_t body_size)
{
    return uuid_at(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_GRANDMASTER_UUID);
}

uint16_t voduzo_halvorin_clocking_status_num_ports(const uint8_t* body, size_t body_size)
{
    if (body == nullptr)
        return 0;
    // Count and records moved together between the layouts, so both offsets must come from the
    // same version test. Mixing them would read a count from one layout and cut it against the
    // other.
    const bool legacy = is_legacy_clocking_layout(body, body_size);
    const size_t count_offset = legacy ? VODUZO_HALVORIN_CLOCKING_STATUS_V0100_OFFSET_PORT_COUNT
                                       : VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORT_COUNT;
    const size_t ports_offset =
        legacy ? VODUZO_HALVORIN_CLOCKING_STATUS_V0100_OFFSET_PORTS : VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORTS;
    // The stored count is only an upper bound. A current-layout body of 60 bytes that claims 5
    // ports has room for (60 - 48) / 4 = 3 records, so 3 is returned.
    return count_within_body(voduzo_wire_read_be16(body, body_size, count_offset), body_size, ports_offset,
                             VODUZO_HALVORIN_PORT_STATUS_SIZE);
}

const uint8_t* voduzo_halvorin_clocking_status_port_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    // Comparing with the cut count rather than the stored one is what guarantees that the whole
    // record lies inside the body.
    if (body == nullptr || i >= voduzo_halvorin_clocking_status_num_ports(body, body_size))
        return nullptr;
    const size_t ports_offset = is_legacy_clocking_layout(body, body_size)
                                    ? VODUZO_HALVORIN_CLOCKING_STATUS_V0100_OFFSET_PORTS
                                    : VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_PORTS;
    // Record 3 starts at 48 + 4 * 3 = 60 in the current layout and at 24 + 4 * 3 = 36 in a 0x0100
    // body.
    return body + ports_offset + VODUZO_HALVORIN_PORT_STATUS_SIZE * i;
}

// Takes no size, so the record must come from port_at_index, which has already checked its bounds.
// The NULL that call returns for a bad index can be passed straight in.
uint16_t voduzo_halvorin_port_status_get_port_state(const uint8_t* port)
{
    return port != nullptr ? voduzo_wire_get_be16(port + VODUZO_HALVORIN_PORT_STATUS_OFFSET_STATE) : kAbsentPortState;
}

const uint8_t* voduzo_halvorin_clocking_status_get_ext(const uint8_t* body, size_t body_size)
{
    // Without this test older bodies would be misread: in a 0x0100 body the word at 46 falls
    // inside port record 5, which spans bytes 44 to 47.
    if (body == nullptr || body_version(body, body_size) < VODUZO_HALVORIN_CLOCKING_VERSION_EXT)
        return nullptr;
    const size_t offset = voduzo_wire_read_be16(body, body_size, VODUZO_HALVORIN_CLOCKING_STATUS_OFFSET_EXT_OFFSET);
    const uint8_t* ext = nullptr;
    // Offset 0 means no extension; without that test the head itself would be taken for one. An
    // offset of 56 needs a body of at least 84 bytes, and one byte less yields NULL.
    if (offset != 0 && voduzo_wire_fits(body_size, offset, VODUZO_HALVORIN_CLOCKING_EXT_SIZE))
        ext = body + offset;
    return ext;
}

uint16_t voduzo_halvorin_clocking_status_get_capabilities(const uint8_t* body, size_t body_size)
{
    return ext_be16(body, body_size, VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_CAPABILITIES);
}

uint16_t voduzo_halvorin_clocking_status_get_subdomain_index(const uint8_t* body, size_t body_size)
{
    return ext_be16(body, body_size, VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_SUBDOMAIN_INDEX);
}

// Gives the same number as get_subdomain_index; the name of the subdomain comes from
// get_subdomain_name.
uint16_t voduzo_halvorin_clocking_status_get_subdomain(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_clocking_status_get_subdomain_index(body, body_size);
}

uint32_t voduzo_halvorin_clocking_status_get_max_drift(const uint8_t* body, size_t body_size)
{
    const uint8_t* ext = voduzo_halvorin_clocking_status_get_ext(body, body_size);
    return ext != nullptr ? voduzo_wire_get_be32(ext + VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_MAX_DRIFT) : 0;
}

char* voduzo_halvorin_clocking_status_get_subdomain_name(const uint8_t* body, size_t body_size, char* out,
                                                         size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return nullptr;
    // Emptied before the lookup, so a missing extension leaves a valid empty string in out and
    // takes the same NULL return as an empty name.
    out[0] = '\0';
    const uint8_t* ext = voduzo_halvorin_clocking_status_get_ext(body, body_size);
    // The source length is the field size, not a string length, because a name may fill all 16
    // bytes with no terminator. The field runs from 12 to 28 and so ends exactly with the
    // extension.
    if (ext != nullptr)
        voduzo_wire_copy_text(out, out_size, ext + VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_SUBDOMAIN_NAME,
                              VODUZO_HALVORIN_SUBDOMAIN_NAME_SIZE);
    return out[0] != '\0' ? out : nullptr;
}

int voduzo_halvorin_clocking_status_get_unicast_delay_requests(const uint8_t* body, size_t body_size)
{
    // Needs a later version than the extension itself: bodies from 0x0400 up to 0x0602 can carry
    // an extension, yet their flag bit is ignored and the answer is 0.
    if (body == nullptr || body_version(body, body_size) < VODUZO_HALVORIN_CLOCKING_VERSION_UNICAST_DELAY_REQUESTS)
        return 0;
    const uint16_t flags = ext_be16(body, body_size, VODUZO_HALVORIN_CLOCKING_EXT_OFFSET_FLAGS);
    return (flags & VODUZO_HALVORIN_CLOCKING_EXT_FLAG_UNICAST_DELAY_REQUESTS) != 0 ? 1 : 0;
}

// ---- Clocking control ----

hal_error voduzo_halvorin_init_clocking_control(uint8_t* body, uint32_t congestion_delay)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_CLOCKING_CONTROL, congestion_delay);
    // The setters OR their bits into these masks, so both must start at 0. A leftover bit would
    // announce a change nobody asked for.
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_CHANGE_MASK, 0);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_EXT_CHANGE_MASK, 0);
    return HAL_ERROR_SUCCESS;
}

// Writes the 16-bit source and marks it as changed, leaving the bits of earlier setters in place,
// so setters can be called in any order after init.
hal_error voduzo_halvorin_clocking_control_set_source(uint8_t* body, uint16_t source)
{
    return voduzo_halvorin_body_set_field16(body, VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_CHANGE_MASK,
                                            VODUZO_HALVORIN_CLOCKING_CONTROL_CHANGE_SOURCE,
                                            VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_SOURCE, source);
}

// Done by hand instead of through the 16-bit field helper because this field is the single byte at
// 12; the byte at 13 stays untouched.
hal_error voduzo_halvorin_clocking_control_set_preferred(uint8_t* body, uint8_t preferred)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    uint8_t* mask = body + VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_CHANGE_MASK;
    // Read, OR and write back keeps the bits already set. After set_source the mask 0x0001 becomes
    // 0x0003 here.
    voduzo_wire_put_be16(mask, static_cast<uint16_t>(voduzo_wire_get_be16(mask) |
                                                     VODUZO_HALVORIN_CLOCKING_CONTROL_CHANGE_PREFERRED));
    body[VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_PREFERRED] = preferred;
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_clocking_control_set_subdomain(uint8_t* body, uint16_t index)
{
    return voduzo_halvorin_body_set_field16(body, VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_CHANGE_MASK,
                                            VODUZO_HALVORIN_CLOCKING_CONTROL_CHANGE_SUBDOMAIN,
                                            VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_SUBDOMAIN_INDEX, index);
}

// Index and name have separate change bits, 0x0004 and 0x0008, so setting the name does not mark
// the index as changed, nor the other way round.
hal_error voduzo_halvorin_clocking_control_set_subdomain_name(uint8_t* body, const char* name)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    uint8_t* mask = body + VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_CHANGE_MASK;
    // The bit is set even when name is NULL, so an emptied field still counts as a requested
    // change and differs from never calling this setter.
    voduzo_wire_put_be16(mask, static_cast<uint16_t>(voduzo_wire_get_be16(mask) |
                                                     VODUZO_HALVORIN_CLOCKING_CONTROL_CHANGE_SUBDOMAIN_NAME));
    voduzo_wire_put_text(body + VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_SUBDOMAIN_NAME,
                         VODUZO_HALVORIN_SUBDOMAIN_NAME_SIZE, name);
    return HAL_ERROR_SUCCESS;
}

// Works on the second mask and flags pair at 32 and 34, not on the main mask at 8. The same bit
// serves in both words: with on equal to 0 the change bit is still set while the flag bit is
// cleared.
hal_error voduzo_halvorin_clocking_control_set_unicast_delay_requests(uint8_t* body, int on)
{
    return voduzo_halvorin_body_set_flag16(body, VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_EXT_CHANGE_MASK,
                                           VODUZO_HALVORIN_CLOCKING_CONTROL_OFFSET_EXT_FLAGS,
                                           VODUZO_HALVORIN_CLOCKING_CONTROL_EXT_CHANGE_UNICAST_DELAY_REQUESTS, on);
}

// The size is fixed whichever fields were set. Init returns an error code rather than a size, so
// this is where a caller gets the length.
size_t voduzo_halvorin_clocking_control_get_size(void)
{
    return VODUZO_HALVORIN_CLOCKING_CONTROL_SIZE;
}

// ---- Master status ----

size_t voduzo_halvorin_init_master_status(uint8_t* body, uint32_t congestion_delay, uint16_t port_count)
{
    // For this body the fixed part is everything ahead of the first port state, 12 bytes, since
    // nothing follows the list.
    if (body == nullptr ||
        port_count > max_ports(VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_STATES, VODUZO_HALVORIN_MASTER_STATUS_PORT_STATE_SIZE))
        return 0;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_MASTER_STATUS, congestion_delay);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_COUNT, port_count);
    // Five ports give 12 + 2 * 5 = 22 bytes. The states are not written here; each one needs its
    // own set_port_state call.
    return VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_STATES + VODUZO_HALVORIN_MASTER_STATUS_PORT_STATE_SIZE * port_count;
}

hal_error voduzo_halvorin_master_status_set_port_state(uint8_t* body, uint16_t i, uint16_t state)
{
    // The index is checked against the count that init stored in the body, so init has to run
    // first and the buffer must hold the full size it returned.
    if (body == nullptr || i >= voduzo_wire_get_be16(body + VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_COUNT))
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_wire_put_be16(
        body + VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_STATES + VODUZO_HALVORIN_MASTER_STATUS_PORT_STATE_SIZE * i,
        state);
    return HAL_ERROR_SUCCESS;
}

// Cuts the stored count as the other status readers do: a 20-byte body claiming 10 ports yields
// (20 - 12) / 2 = 4.
uint16_t voduzo_halvorin_master_status_num_ports(const uint8_t* body, size_t body_size)
{
    const uint16_t count =
        voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_COUNT);
    return count_within_body(count, body_size, VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_STATES,
                             VODUZO_HALVORIN_MASTER_STATUS_PORT_STATE_SIZE);
}

uint16_t voduzo_halvorin_master_status_port_state_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    // An index past the cut count reads as the absent state rather than 0, so a missing port
    // cannot be mistaken for a real state numbered 0.
    if (body == nullptr || i >= voduzo_halvorin_master_status_num_ports(body, body_size))
        return kAbsentPortState;
    return voduzo_wire_get_be16(body + VODUZO_HALVORIN_MASTER_STATUS_OFFSET_PORT_STATES +
                                VODUZO_HALVORIN_MASTER_STATUS_PORT_STATE_SIZE * i);
}

// ---- Unicast clocking status ----

size_t voduzo_halvorin_init_unicast_clocking_status(uint8_t* body, uint16_t port_count)
{
    if (body == nullptr ||
        port_count > max_ports(VODUZO_HALVORIN_UNICAST_STATUS_RECORDS, VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE))
        return 0;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_UNICAST_CLOCKING_STATUS, 0);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_PORT_COUNT, port_count);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_RECORD_SIZE,
                         static_cast<uint16_t>(VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE));
    // Both set_port_status and the readers find the records through this stored offset, so it must
    // be in place before any record is written or read.
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_RECORDS_OFFSET,
                         static_cast<uint16_t>(VODUZO_HALVORIN_UNICAST_STATUS_RECORDS));
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_RESERVED, 0);
    return VODUZO_HALVORIN_UNICAST_STATUS_RECORDS + VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE * port_count;
}

hal_error voduzo_halvorin_unicast_clocking_status_set_port_status(uint8_t* body, uint16_t i, uint16_t num_devices,
                                                                  uint16_t max_devices, uint16_t port_state)
{
    if (body == nullptr || i >= voduzo_wire_get_be16(body + VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_PORT_COUNT))
        return HAL_ERROR_INVALIDPARAMETER;
    // Steps by the fixed 8-byte record from the stored offset: with the offset 16 that init
    // writes, record 2 starts at 16 + 8 * 2 = 32.
    uint8_t* record = body + voduzo_wire_get_be16(body + VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_RECORDS_OFFSET) +
                      VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE * i;
    // The three fields fill only bytes 0 to 5 of the record. Clearing it first keeps old buffer
    // contents out of bytes 6 and 7.
    memset(record, 0, VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_NUM_DEVICES, num_devices);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_MAX_DEVICES, max_devices);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_PORT_STATE, port_state);
    return HAL_ERROR_SUCCESS;
}

uint16_t voduzo_halvorin_unicast_clocking_status_num_ports(const uint8_t* body, size_t body_size)
{
    const uint16_t count =
        voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_UNICAST_STATUS_OFFSET_PORT_COUNT);
    // The room for records is measured from the offset the body gives. With offset 16, a 40-byte
    // body claiming 5 ports holds (40 - 16) / 8 = 3.
    return count_within_body(count, body_size, unicast_records_offset(body, body_size),
                             VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE);
}

const uint8_t* voduzo_halvorin_unicast_clocking_status_port_at_index(const uint8_t* body, size_t body_size,
                                                                     uint16_t i)
{
    // The bound comes from num_ports, which uses the same records offset as the address below, so
    // an accepted index always gives a record that lies wholly inside the body.
    if (body == nullptr || i >= voduzo_halvorin_unicast_clocking_status_num_ports(body, body_size))
        return nullptr;
    return body + unicast_records_offset(body, body_size) + VODUZO_HALVORIN_UNICAST_PORT_STATUS_SIZE * i;
}

// Like the other two record getters, it reads without a size and so accepts only a pointer from
// port_at_index or NULL. The 0 for NULL looks the same as a port with no devices; only the port
// state getter marks an absent port.
uint16_t voduzo_halvorin_unicast_port_status_num_devices(const uint8_t* port)
{
    return port != nullptr ? voduzo_wire_get_be16(port + VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_NUM_DEVICES) : 0;
}

uint16_t voduzo_halvorin_unicast_port_status_max_devices(const uint8_t* port)
{
    return port != nullptr ? voduzo_wire_get_be16(port + VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_MAX_DEVICES) : 0;
}

uint16_t voduzo_halvorin_unicast_port_status_get_port_state(const uint8_t* port)
{
    return port != nullptr ? voduzo_wire_get_be16(port + VODUZO_HALVORIN_UNICAST_PORT_STATUS_OFFSET_PORT_STATE)
                           : kAbsentPortState;
}

// ---- Unicast clocking control ----

hal_error voduzo_halvorin_init_unicast_clocking_control(uint8_t* body, uint32_t congestion_delay)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_UNICAST_CLOCKING_CONTROL,
                                            congestion_delay);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_UNUSED, 0);
    // Starts the mask at 0 because the setters add their bits to it. The flags word at 12 is not
    // written here.
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_CHANGE_MASK, 0);
    return HAL_ERROR_SUCCESS;
}

// Switching off is a change too: with on equal to 0 the change bit 0x0001 is set and the flag bit
// cleared, whereas not calling this leaves the change bit at 0.
hal_error voduzo_halvorin_unicast_clocking_control_set_enabled(uint8_t* body, int on)
{
    return voduzo_halvorin_body_set_flag16(body, VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_CHANGE_MASK,
                                           VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_FLAGS,
                                           VODUZO_HALVORIN_UNICAST_CONTROL_ENABLED, on);
}

// Shares the mask and flags words with set_enabled but uses bit 0x0002, so both can be requested
// in one body, giving a mask of 0x0003.
hal_error voduzo_halvorin_unicast_clocking_control_set_reload_devices(uint8_t* body, int on)
{
    return voduzo_halvorin_body_set_flag16(body, VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_CHANGE_MASK,
                                           VODUZO_HALVORIN_UNICAST_CONTROL_OFFSET_FLAGS,
                                           VODUZO_HALVORIN_UNICAST_CONTROL_RELOAD_DEVICES, on);
}

// Fixed at 16 bytes, two more than the end of the flags word at 12, so the buffer must be larger
// than the last field written.
size_t voduzo_halvorin_unicast_clocking_control_get_size(void)
{
    return VODUZO_HALVORIN_UNICAST_CONTROL_SIZE;
}
