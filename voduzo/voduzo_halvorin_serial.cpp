/*
 * Encodes and decodes two serial port bodies: a status with five lists behind fixed counts and
 * offsets, and a control with one port record. For the status, a descriptor per list lets the same
 * helpers count, locate and bound the elements of each list. Its init call fixes the counts and
 * places the lists one after another; the setters then fill in elements and refuse those that the
 * stored counts and offsets do not cover. Readers bound against a given body size, while the
 * building side works the size out from the body. Both bodies share one record layout, so the port
 * getters serve either.
 */
#include "voduzo_halvorin_serial.h"

#include "voduzo_halvorin_body.h"
#include "voduzo_wire.h"

namespace {

// One list of the status body: where its count and offset lie, and how wide
// an element is.
struct serial_list {
    // Positions in the body of two big-endian 16-bit fields, not the count and offset themselves.
    size_t count_field;
    size_t offset_field;
    // A size of 1 also selects padding in list_bytes, so a further list of one-byte elements would
    // be padded without more code.
    size_t element_size;
};

// In the body the lists follow each other as ports, baud rates, bits, parities, stop bits. Both
// the init function and status_size_of rely on that order, so a new list or another order has to
// be worked into both.
constexpr serial_list kPorts = {VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PORT_COUNT,
                                VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PORTS_OFFSET,
                                VODUZO_HALVORIN_SERIAL_PORT_RECORD_SIZE};
constexpr serial_list kBaudRates = {VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BAUD_COUNT,
                                    VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BAUD_OFFSET,
                                    VODUZO_HALVORIN_SERIAL_BAUD_RATE_SIZE};
constexpr serial_list kBits = {VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BITS_COUNT,
                               VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BITS_OFFSET, 1};
constexpr serial_list kParities = {VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PARITY_COUNT,
                                   VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PARITY_OFFSET, 1};
constexpr serial_list kStopBits = {VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_STOP_BITS_COUNT,
                                   VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_STOP_BITS_OFFSET, 1};

// Full width on purpose: a byte list of 253 to 255 values pads to 256, which
// must not wrap to 0.
size_t padded(size_t count)
{
    const size_t alignment = VODUZO_HALVORIN_SERIAL_LIST_ALIGNMENT;
    // Rounds up to the next multiple: with an alignment of 4, 5 values give (5 + 3) / 4 * 4 = 8,
    // and 0 values stay 0, so an empty list takes no bytes.
    return (count + alignment - 1) / alignment * alignment;
}

// Bytes a list takes: byte lists are padded, the others are whole words already.
size_t list_bytes(const serial_list& list, size_t count)
{
    return list.element_size == 1 ? padded(count) : list.element_size * count;
}

// Reads without a bounds check, for a body being built whose fixed fields are known to be there.
// Received bodies go through list_count_within instead.
size_t list_count(const uint8_t* body, const serial_list& list)
{
    return voduzo_wire_get_be16(body + list.count_field);
}

size_t list_offset(const uint8_t* body, const serial_list& list)
{
    return voduzo_wire_get_be16(body + list.offset_field);
}

// Size of a body being built, from its counts and offsets (body not NULL).
size_t status_size_of(const uint8_t* body)
{
    // Ordered from the last list in the body to the first. Empty lists take no bytes, so the first
    // one found with elements reaches furthest and ends the body. With 2 ports, 3 baud rates and
    // no byte values, the three byte lists are passed over and the size is the baud offset plus
    // three rates.
    const serial_list* const trailing[] = {&kStopBits, &kParities, &kBits, &kBaudRates, &kPorts};
    // Stands when all lists are empty: the body then ends where the ports would start.
    size_t size = VODUZO_HALVORIN_SERIAL_STATUS_PORTS;
    for (const serial_list* list : trailing) {
        const size_t count = list_count(body, *list);
        if (count > 0) {
            // Takes in the padding of a byte list, so the result agrees with the size that the
            // init function checked.
            size = list_offset(body, *list) + list_bytes(*list, count);
            break;
        }
    }
    return size;
}

// Where element i of a list of a body being built lies, or 0 when i is not
// below its count or the element would not lie between the table and the
// body's end.
size_t element_to_write(const uint8_t* body, const serial_list& list, uint16_t i)
{
    // Has to come before the count is read, because a NULL body shows up here as size 0. A body
    // whose size would exceed a message gives 0 too, so nothing is written into it.
    const size_t body_size = voduzo_halvorin_serial_port_status_size(body);
    if (body_size == 0 || i >= list_count(body, list))
        return 0;
    const size_t offset = list_offset(body, list) + list.element_size * i;
    // The lower bound keeps a stored offset that leads into the fixed fields from letting an
    // element overwrite counts and offsets. Accepted offsets thus start at the ports, which leaves
    // 0 free to mean failure.
    if (offset < VODUZO_HALVORIN_SERIAL_STATUS_PORTS || !voduzo_wire_fits(body_size, offset, list.element_size))
        return 0;
    return offset;
}

// Elements of a list that lie inside a received body; none when the body ends
// before the list's offset.
uint16_t list_count_within(const uint8_t* body, size_t body_size, const serial_list& list)
{
    if (!voduzo_wire_fits(body_size, list.offset_field, 2))
        return 0;
    return static_cast<uint16_t>(voduzo_halvorin_body_records_within(
        voduzo_halvorin_body_read_be16(body, body_size, list.count_field), body_size,
        voduzo_halvorin_body_read_be16(body, body_size, list.offset_field), list.element_size, list.element_size));
}

const uint8_t* list_element(const uint8_t* body, size_t body_size, const serial_list& list, uint16_t i)
{
    // The index check comes first because the offset is then read directly; it also means that a
    // returned element lies wholly inside the body.
    if (i >= list_count_within(body, body_size, list))
        return nullptr;
    return body + voduzo_wire_get_be16(body + list.offset_field) + list.element_size * i;
}

uint8_t byte_element(const uint8_t* body, size_t body_size, const serial_list& list, uint16_t i)
{
    const uint8_t* element = list_element(body, body_size, list, i);
    // A missing element and a stored 0 look the same to the caller; comparing the index with the
    // list's count tells them apart.
    return element != nullptr ? element[0] : 0;
}

hal_error set_byte_element(uint8_t* body, const serial_list& list, uint16_t i, uint8_t value)
{
    // The index is held against the list's count and not its padded length, so pad bytes cannot be
    // set this way.
    const size_t offset = element_to_write(body, list, i);
    if (offset == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    body[offset] = value;
    return HAL_ERROR_SUCCESS;
}

// Shared by the status and control bodies, so a change of layout affects both. The wider fields
// are big-endian and the last four are single bytes. No bounds are checked here; the caller must
// have room for a whole record.
void put_port_record(uint8_t* record, uint16_t index, uint16_t mode, uint32_t baud_rate, uint8_t bits,
                     uint8_t parity, uint8_t stop_bits, uint8_t configurable)
{
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_SERIAL_PORT_OFFSET_INDEX, index);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_SERIAL_PORT_OFFSET_MODE, mode);
    voduzo_wire_put_be32(record + VODUZO_HALVORIN_SERIAL_PORT_OFFSET_BAUD_RATE, baud_rate);
    record[VODUZO_HALVORIN_SERIAL_PORT_OFFSET_BITS] = bits;
    record[VODUZO_HALVORIN_SERIAL_PORT_OFFSET_PARITY] = parity;
    record[VODUZO_HALVORIN_SERIAL_PORT_OFFSET_STOP_BITS] = stop_bits;
    record[VODUZO_HALVORIN_SERIAL_PORT_OFFSET_CONFIGURABLE] = configurable;
}

}  // namespace

// ---- Serial port status ----

hal_error voduzo_halvorin_serial_port_status_init(uint8_t* body, uint16_t ports, uint16_t baud_rates,
                                                  uint16_t bit_values, uint16_t parities, uint16_t stop_bit_values)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Each offset is the end of the list before it, so an empty list shares its offset with the
    // one that follows. With an alignment of 4, three bit values and one parity put the parities 4
    // bytes and the stop bits 8 bytes behind the bits offset.
    const size_t baud_offset = VODUZO_HALVORIN_SERIAL_STATUS_PORTS + list_bytes(kPorts, ports);
    const size_t bits_offset = baud_offset + list_bytes(kBaudRates, baud_rates);
    const size_t parity_offset = bits_offset + list_bytes(kBits, bit_values);
    const size_t stop_bits_offset = parity_offset + list_bytes(kParities, parities);
    const size_t size = stop_bits_offset + list_bytes(kStopBits, stop_bit_values);
    // The full-width sum is tested before anything is written, so a refusal leaves the body as it
    // was, and the offsets cast to 16 bits below are known to fit.
    if (size > VODUZO_MESSAGE_BODY_MAX)
        return HAL_ERROR_MSGSIZE;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_SERIAL_PORT_STATUS, 0);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PORT_COUNT, ports);
    if (ports > 0)
        voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PORTS_OFFSET,
                             static_cast<uint16_t>(VODUZO_HALVORIN_SERIAL_STATUS_PORTS));
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BAUD_COUNT, baud_rates);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BAUD_OFFSET, static_cast<uint16_t>(baud_offset));
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BITS_COUNT, bit_values);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_BITS_OFFSET, static_cast<uint16_t>(bits_offset));
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PARITY_COUNT, parities);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_PARITY_OFFSET,
                         static_cast<uint16_t>(parity_offset));
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_STOP_BITS_COUNT, stop_bit_values);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_STATUS_OFFSET_STOP_BITS_OFFSET,
                         static_cast<uint16_t>(stop_bits_offset));
    // Counts and offsets now give the body its final size; the element values still have to come
    // from the setters.
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_serial_port_status_set_port_at_index(uint8_t* body, uint16_t i, uint16_t mode,
                                                               uint32_t baud_rate, uint8_t bits, uint8_t parity,
                                                               uint8_t stop_bits, int configurable)
{
    const size_t offset = element_to_write(body, kPorts, i);
    if (offset == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    // The position in the list doubles as the port's index field, so ports are numbered from 0 in
    // table order. A non-zero configurable of whatever value is stored as 1.
    put_port_record(body + offset, i, mode, baud_rate, bits, parity, stop_bits, configurable != 0 ? 1 : 0);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_serial_port_status_set_available_baud_rate_at_index(uint8_t* body, uint16_t i,
                                                                              uint32_t baud_rate)
{
    // An offset other than 0 already has room for the whole element inside the body, so the write
    // below needs no check of its own.
    const size_t offset = element_to_write(body, kBaudRates, i);
    if (offset == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_wire_put_be32(body + offset, baud_rate);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_serial_port_status_set_available_bits_at_index(uint8_t* body, uint16_t i, uint8_t bits)
{
    return set_byte_element(body, kBits, i, bits);
}

hal_error voduzo_halvorin_serial_port_status_set_available_parity_at_index(uint8_t* body, uint16_t i, uint8_t parity)
{
    return set_byte_element(body, kParities, i, parity);
}

hal_error voduzo_halvorin_serial_port_status_set_available_stop_bits_at_index(uint8_t* body, uint16_t i,
                                                                              uint8_t stop_bits)
{
    return set_byte_element(body, kStopBits, i, stop_bits);
}

size_t voduzo_halvorin_serial_port_status_size(const uint8_t* body)
{
    if (body == nullptr)
        return 0;
    // Relies on the counts and offsets stored by the init function, so that has to run first. The
    // status setters depend on this size too, through element_to_write.
    const size_t size = status_size_of(body);
    return size <= VODUZO_MESSAGE_BODY_MAX ? size : 0;
}

uint16_t voduzo_halvorin_serial_port_status_num_ports(const uint8_t* body, size_t body_size)
{
    return list_count_within(body, body_size, kPorts);
}

const uint8_t* voduzo_halvorin_serial_port_status_port_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    // The pointer leads into the body and lives no longer than it. NULL for a missing port can be
    // handed straight to the port getters below, which answer it with 0.
    return list_element(body, body_size, kPorts, i);
}

uint16_t voduzo_halvorin_serial_port_get_index(const uint8_t* port)
{
    return port != nullptr ? voduzo_wire_get_be16(port + VODUZO_HALVORIN_SERIAL_PORT_OFFSET_INDEX) : 0;
}

uint16_t voduzo_halvorin_serial_port_get_mode(const uint8_t* port)
{
    return port != nullptr ? voduzo_wire_get_be16(port + VODUZO_HALVORIN_SERIAL_PORT_OFFSET_MODE) : 0;
}

uint32_t voduzo_halvorin_serial_port_get_baud_rate(const uint8_t* port)
{
    return port != nullptr ? voduzo_wire_get_be32(port + VODUZO_HALVORIN_SERIAL_PORT_OFFSET_BAUD_RATE) : 0;
}

uint8_t voduzo_halvorin_serial_port_get_bits(const uint8_t* port)
{
    return port != nullptr ? port[VODUZO_HALVORIN_SERIAL_PORT_OFFSET_BITS] : 0;
}

uint8_t voduzo_halvorin_serial_port_get_parity(const uint8_t* port)
{
    return port != nullptr ? port[VODUZO_HALVORIN_SERIAL_PORT_OFFSET_PARITY] : 0;
}

uint8_t voduzo_halvorin_serial_port_get_stop_bits(const uint8_t* port)
{
    return port != nullptr ? port[VODUZO_HALVORIN_SERIAL_PORT_OFFSET_STOP_BITS] : 0;
}

int voduzo_halvorin_serial_port_is_configurable(const uint8_t* port)
{
    // The && binds tighter than the ?:, so a NULL port takes the 0 branch without being read. The
    // stored byte may hold another non-zero value than 1 in a received body, hence the reduction
    // to 1 or 0.
    return port != nullptr && port[VODUZO_HALVORIN_SERIAL_PORT_OFFSET_CONFIGURABLE] != 0 ? 1 : 0;
}

uint16_t voduzo_halvorin_serial_port_status_num_available_baud_rates(const uint8_t* body, size_t body_size)
{
    // The count is already cut to what the body holds, so a loop up to this number meets no
    // missing element.
    return list_count_within(body, body_size, kBaudRates);
}

uint32_t voduzo_halvorin_serial_port_status_available_baud_rate_at_index(const uint8_t* body, size_t body_size,
                                                                         uint16_t i)
{
    const uint8_t* element = list_element(body, body_size, kBaudRates, i);
    return element != nullptr ? voduzo_wire_get_be32(element) : 0;
}

uint16_t voduzo_halvorin_serial_port_status_num_available_bits(const uint8_t* body, size_t body_size)
{
    return list_count_within(body, body_size, kBits);
}

uint8_t voduzo_halvorin_serial_port_status_available_bits_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    return byte_element(body, body_size, kBits, i);
}

uint16_t voduzo_halvorin_serial_port_status_num_available_parities(const uint8_t* body, size_t body_size)
{
    return list_count_within(body, body_size, kParities);
}

uint8_t voduzo_halvorin_serial_port_status_available_parity_at_index(const uint8_t* body, size_t body_size,
                                                                     uint16_t i)
{
    return byte_element(body, body_size, kParities, i);
}

uint16_t voduzo_halvorin_serial_port_status_num_available_stop_bits(const uint8_t* body, size_t body_size)
{
    return list_count_within(body, body_size, kStopBits);
}

uint8_t voduzo_halvorin_serial_port_status_available_stop_bits_at_index(const uint8_t* body, size_t body_size,
                                                                        uint16_t i)
{
    return byte_element(body, body_size, kStopBits, i);
}

// ---- Serial port control ----

hal_error voduzo_halvorin_init_serial_port_control(uint8_t* body, uint32_t congestion_delay)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_SERIAL_PORT_CONTROL, congestion_delay);
    // A count and offset of 0 mean that no port is set yet: the size is then the fixed one, and
    // the reader returns NULL.
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_COUNT, 0);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_RECORDS_OFFSET, 0);
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_serial_port_control_set_port(uint8_t* body, uint16_t index, uint32_t baud_rate, uint8_t bits,
                                                       uint8_t parity, uint8_t stop_bits)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The count is set to 1 rather than raised and the record has a fixed place, so a second call
    // replaces the port of the first. The head is not written here, so the init call has to come
    // before.
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_COUNT, 1);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_RECORDS_OFFSET,
                         static_cast<uint16_t>(VODUZO_HALVORIN_SERIAL_CONTROL_RECORDS));
    // The record has the same fields as in a status; mode and configurable have no argument here
    // and are stored as 0.
    put_port_record(body + VODUZO_HALVORIN_SERIAL_CONTROL_RECORDS, index, 0, baud_rate, bits, parity, stop_bits, 0);
    return HAL_ERROR_SUCCESS;
}

size_t voduzo_halvorin_serial_port_control_size(const uint8_t* body)
{
    if (body == nullptr)
        return 0;
    const size_t count = voduzo_wire_get_be16(body + VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_COUNT);
    size_t size = VODUZO_HALVORIN_SERIAL_CONTROL_SIZE;
    // With a record present, the size follows from the stored offset instead of the constant. The
    // sum is formed in size_t, so even a count of 65535 reaches the check below without wrapping
    // at 16 bits.
    if (count > 0)
        size = voduzo_wire_get_be16(body + VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_RECORDS_OFFSET) +
               VODUZO_HALVORIN_SERIAL_PORT_RECORD_SIZE * count;
    return size <= VODUZO_MESSAGE_BODY_MAX ? size : 0;
}

const uint8_t* voduzo_halvorin_serial_port_control_get_port(const uint8_t* body, size_t body_size)
{
    const size_t count = voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_COUNT);
    const size_t offset =
        voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_SERIAL_CONTROL_OFFSET_RECORDS_OFFSET);
    // Offset 0 would lead to the head of the body, so it counts as no record even when the count
    // is not 0. With a count above 1 it is still the first record that is returned.
    if (count == 0 || offset == 0)
        return nullptr;
    return voduzo_halvorin_body_field(body, body_size, offset, VODUZO_HALVORIN_SERIAL_PORT_RECORD_SIZE);
}
