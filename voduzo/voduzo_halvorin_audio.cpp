/*
 * Builds and reads big-endian message bodies for sample rate, encoding, pull-up, audio interface
 * and metering data, working directly on the caller's buffer and keeping no state of its own.
 * Status builders fill a whole body in one call. Control bodies are built in steps: the init
 * function writes the head and clears the change mask, then each setter ORs its bit into that mask
 * and stores its field, so init has to come first. Readers take the received size and go through
 * bounds-checked helpers. The encoding and pull-up readers mostly forward to the sample-rate
 * readers, so a change to those reaches all three.
 */
#include "voduzo_halvorin_audio.h"

#include "voduzo_halvorin_body.h"
#include "voduzo_wire.h"

namespace {

// Shared builder for the two rate status types, which differ only in the type word. All checks
// come before the first write, so a rejected call leaves the buffer untouched.
size_t init_rate_status(uint8_t* body, uint16_t type, uint16_t mode, uint32_t current, uint32_t new_value,
                        uint16_t count, const uint32_t* values)
{
    // The sum is done in size_t, so even a count of 65535 gives 262164 instead of wrapping at 16
    // bits and slipping past the limit. With the 1448-byte maximum, 356 values fit exactly (24 +
    // 1424) and 357 are refused.
    const size_t size = VODUZO_HALVORIN_SRATE_STATUS_LIST + VODUZO_HALVORIN_SRATE_STATUS_VALUE_SIZE * count;
    // NULL values are accepted when count is 0, because the copy loop then never dereferences the
    // pointer; the result is a 24-byte body with an empty list.
    if (body == nullptr || (values == nullptr && count > 0) || size > VODUZO_MESSAGE_BODY_MAX)
        return 0;
    voduzo_halvorin_message_head_initialise(body, type, 0);
    // The list position is stored in the body because the readers locate the values through this
    // field and do not assume 24.
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SRATE_STATUS_OFFSET_LIST_OFFSET,
                         static_cast<uint16_t>(VODUZO_HALVORIN_SRATE_STATUS_LIST));
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SRATE_STATUS_OFFSET_COUNT, count);
    voduzo_wire_put_be32(body + VODUZO_HALVORIN_SRATE_STATUS_OFFSET_CURRENT, current);
    voduzo_wire_put_be32(body + VODUZO_HALVORIN_SRATE_STATUS_OFFSET_NEW, new_value);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SRATE_STATUS_OFFSET_MODE, mode);
    // Writing the reserved word closes the last gap before the list, so bytes 0 to 23 are all set
    // here and this body does not depend on a zeroed buffer.
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_SRATE_STATUS_OFFSET_RESERVED, 0);
    for (uint16_t i = 0; i < count; ++i)
        voduzo_wire_put_be32(body + VODUZO_HALVORIN_SRATE_STATUS_LIST + VODUZO_HALVORIN_SRATE_STATUS_VALUE_SIZE * i,
                             values[i]);
    return size;
}

// Gives 0 when the body is NULL or too short to hold the field, which the available-count reader
// takes to mean that there is no list.
size_t list_offset(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_SRATE_STATUS_OFFSET_LIST_OFFSET);
}

// Common start of the sample rate, encoding and pull-up controls. The value at offset 12 is left
// unwritten; the clear mask marks it as not to be applied until a setter runs.
hal_error init_value_control(uint8_t* body, uint16_t type, uint32_t congestion_delay)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_halvorin_message_head_initialise(body, type, congestion_delay);
    voduzo_wire_put_be32(body + VODUZO_HALVORIN_VALUE_CONTROL_OFFSET_CHANGE_MASK, 0);
    return HAL_ERROR_SUCCESS;
}

// Relies on init_value_control having cleared the mask, since the old mask is read back and kept.
// Setting 48000 leaves 00 00 00 01 at offset 8 and 00 00 BB 80 at offset 12; a second call simply
// replaces the value.
hal_error set_control_value(uint8_t* body, uint32_t value)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    uint8_t* mask = body + VODUZO_HALVORIN_VALUE_CONTROL_OFFSET_CHANGE_MASK;
    voduzo_wire_put_be32(mask, voduzo_wire_get_be32(mask) | VODUZO_HALVORIN_VALUE_CONTROL_CHANGE_VALUE);
    voduzo_wire_put_be32(body + VODUZO_HALVORIN_VALUE_CONTROL_OFFSET_VALUE, value);
    return HAL_ERROR_SUCCESS;
}

// The metering mask is 16 bits wide, unlike the 32-bit mask of the value controls, so the two
// setters cannot be swapped. Bits accumulate: peak holdoff followed by peak decay gives 0x0003.
hal_error set_metering_float(uint8_t* body, uint16_t bit, size_t offset, float value)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    uint8_t* mask = body + VODUZO_HALVORIN_OFFSET_CHANGE_MASK;
    voduzo_wire_put_be16(mask, static_cast<uint16_t>(voduzo_wire_get_be16(mask) | bit));
    // The float goes straight to the wire writer; byte-swapping it into another float first could
    // produce a NaN pattern that an x87 register alters.
    voduzo_wire_put_be_float(body + offset, value);
    return HAL_ERROR_SUCCESS;
}

}  // namespace

// ---- Sample rate and pull-up status ----

size_t voduzo_halvorin_init_srate_status(uint8_t* body, uint16_t mode, uint32_t current, uint32_t new_value,
                                         uint16_t count, const uint32_t* values)
{
    return init_rate_status(body, VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_STATUS, mode, current, new_value, count, values);
}

size_t voduzo_halvorin_init_srate_pullup_status(uint8_t* body, uint16_t mode, uint32_t current, uint32_t new_value,
                                                uint16_t count, const uint32_t* values)
{
    return init_rate_status(body, VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_PULLUP_STATUS, mode, current, new_value, count,
                            values);
}

size_t voduzo_halvorin_srate_status_get_size(const uint8_t* body, size_t body_size)
{
    // Checking the count field at 10 and 11 also covers the list offset at 8 and 9, so both reads
    // below are inside the body.
    if (body == nullptr || !voduzo_wire_fits(body_size, VODUZO_HALVORIN_SRATE_STATUS_OFFSET_COUNT, 2))
        return 0;
    const size_t size =
        list_offset(body, body_size) +
        VODUZO_HALVORIN_SRATE_STATUS_VALUE_SIZE *
            static_cast<size_t>(voduzo_wire_get_be16(body + VODUZO_HALVORIN_SRATE_STATUS_OFFSET_COUNT));
    // A truncated list is refused as a whole here, whereas the available-count reader shortens it.
    // Offset 24 with count 3 needs 36 bytes: a body of 36 returns 36, a body of 35 returns 0.
    return size <= body_size ? size : 0;
}

uint16_t voduzo_halvorin_srate_get_mode(const uint8_t* body, size_t body_size)
{
    // NULL yields 0, but a non-NULL body too short for its version field reads as version 0 and so
    // gets the legacy mode 1 below.
    if (body == nullptr)
        return 0;
    if (voduzo_halvorin_message_get_version(body, body_size) < VODUZO_HALVORIN_SRATE_STATUS_VERSION_MODE)
        return VODUZO_HALVORIN_SRATE_STATUS_LEGACY_MODE;
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_SRATE_STATUS_OFFSET_MODE);
}

uint32_t voduzo_halvorin_srate_get_current(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_SRATE_STATUS_OFFSET_CURRENT);
}

uint32_t voduzo_halvorin_srate_get_new(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_SRATE_STATUS_OFFSET_NEW);
}

uint16_t voduzo_halvorin_srate_get_available_count(const uint8_t* body, size_t body_size)
{
    const size_t offset = list_offset(body, body_size);
    // Offset 0 covers both a missing field and a body that states no list; a misaligned offset is
    // treated the same way.
    if (offset == 0 || offset % VODUZO_HALVORIN_SRATE_STATUS_VALUE_SIZE != 0)
        return 0;
    // The result never exceeds the stated 16-bit count, so the cast loses nothing. For offset 24,
    // count 10 and a 40-byte body, (40 - 24 - 4) / 4 + 1 = 4 values are reported.
    return static_cast<uint16_t>(voduzo_halvorin_body_records_within(
        voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_SRATE_STATUS_OFFSET_COUNT), body_size, offset,
        VODUZO_HALVORIN_SRATE_STATUS_VALUE_SIZE, VODUZO_HALVORIN_SRATE_STATUS_VALUE_SIZE));
}

uint32_t voduzo_halvorin_srate_get_available(const uint8_t* body, size_t body_size, uint16_t i)
{
    // This test also rules out a NULL body, a bad offset and a value reaching past body_size,
    // since each of them lowers the count. The unchecked read below depends on it.
    if (i >= voduzo_halvorin_srate_get_available_count(body, body_size))
        return 0;
    return voduzo_wire_get_be32(body + list_offset(body, body_size) + VODUZO_HALVORIN_SRATE_STATUS_VALUE_SIZE * i);
}

uint32_t voduzo_halvorin_enc_get_current(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_srate_get_current(body, body_size);
}

uint32_t voduzo_halvorin_enc_get_new(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_srate_get_new(body, body_size);
}

uint16_t voduzo_halvorin_enc_get_available_count(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_srate_get_available_count(body, body_size);
}

uint32_t voduzo_halvorin_enc_get_available(const uint8_t* body, size_t body_size, uint16_t i)
{
    return voduzo_halvorin_srate_get_available(body, body_size, i);
}

size_t voduzo_halvorin_srate_pullup_status_get_size(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_srate_status_get_size(body, body_size);
}

// Reads the field directly instead of forwarding to the sample-rate getter: a version 0x0500 body
// holding mode 2 reads as 2 here, but as 1 there.
uint16_t voduzo_halvorin_srate_pullup_get_mode(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_SRATE_STATUS_OFFSET_MODE);
}

uint32_t voduzo_halvorin_srate_pullup_get_current(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_srate_get_current(body, body_size);
}

uint32_t voduzo_halvorin_srate_pullup_get_new(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_srate_get_new(body, body_size);
}

uint16_t voduzo_halvorin_srate_pullup_get_available_count(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_srate_get_available_count(body, body_size);
}

uint32_t voduzo_halvorin_srate_pullup_get_available(const uint8_t* body, size_t body_size, uint16_t i)
{
    return voduzo_halvorin_srate_get_available(body, body_size, i);
}

// ---- Value controls ----

hal_error voduzo_halvorin_init_srate_control(uint8_t* body, uint32_t congestion_delay)
{
    return init_value_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_CONTROL, congestion_delay);
}

hal_error voduzo_halvorin_srate_control_set_rate(uint8_t* body, uint32_t rate)
{
    // Refusing 0 before the setter runs leaves the mask alone, so a rate set earlier in the same
    // body stays marked for change.
    if (rate == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    return set_control_value(body, rate);
}

size_t voduzo_halvorin_srate_control_get_size(void)
{
    return VODUZO_HALVORIN_VALUE_CONTROL_SIZE;
}

hal_error voduzo_halvorin_init_enc_control(uint8_t* body, uint32_t congestion_delay)
{
    return init_value_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_ENC_CONTROL, congestion_delay);
}

hal_error voduzo_halvorin_enc_control_set_encoding(uint8_t* body, uint32_t encoding)
{
    if (encoding == 0)
        return HAL_ERROR_INVALIDPARAMETER;
    return set_control_value(body, encoding);
}

size_t voduzo_halvorin_enc_control_get_size(void)
{
    return VODUZO_HALVORIN_VALUE_CONTROL_SIZE;
}

hal_error voduzo_halvorin_init_srate_pullup_control(uint8_t* body, uint32_t congestion_delay)
{
    return init_value_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_SRATE_PULLUP_CONTROL, congestion_delay);
}

// No zero check, unlike the other two value setters, because 0 is a meaningful code. The mask bit
// is what tells a requested 0 from a value that was never set.
hal_error voduzo_halvorin_srate_pullup_control_set_rate(uint8_t* body, uint32_t code)
{
    return set_control_value(body, code);
}

size_t voduzo_halvorin_srate_pullup_control_get_size(void)
{
    return VODUZO_HALVORIN_VALUE_CONTROL_SIZE;
}

// ---- Audio interface ----

hal_error voduzo_halvorin_init_audio_interface_status(uint8_t* body, uint32_t congestion_delay, uint8_t chans_per_tdm,
                                                      uint8_t framing, uint8_t alignment, uint8_t channel_mapping)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_AUDIO_INTERFACE_STATUS,
                                            congestion_delay);
    // Four single bytes at offsets 8 to 11, so byte order plays no part. The reported size is 16,
    // and bytes 12 to 15 are not written here, so the caller's buffer must already be zeroed.
    body[VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_CHANS_PER_TDM] = chans_per_tdm;
    body[VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_FRAMING] = framing;
    body[VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_ALIGNMENT] = alignment;
    body[VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_CHANNEL_MAPPING] = channel_mapping;
    return HAL_ERROR_SUCCESS;
}

size_t voduzo_halvorin_audio_interface_status_get_size(void)
{
    return VODUZO_HALVORIN_AUDIO_INTERFACE_STATUS_SIZE;
}

hal_error voduzo_halvorin_init_audio_interface_query(uint8_t* body, uint32_t congestion_delay)
{
    return voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_AUDIO_INTERFACE_QUERY,
                                                   congestion_delay);
}

// As with the three getters after it, 0 is returned for a NULL or short body and cannot be told
// apart from a 0 that was sent.
uint8_t voduzo_halvorin_audio_interface_get_chans_per_tdm(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_u8(body, body_size, VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_CHANS_PER_TDM);
}

uint8_t voduzo_halvorin_audio_interface_get_framing(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_u8(body, body_size, VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_FRAMING);
}

uint8_t voduzo_halvorin_audio_interface_get_alignment(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_u8(body, body_size, VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_ALIGNMENT);
}

uint8_t voduzo_halvorin_audio_interface_get_channel_mapping(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_u8(body, body_size, VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_CHANNEL_MAPPING);
}

// ---- Metering ----

hal_error voduzo_halvorin_init_metering_control(uint8_t* body, uint32_t congestion_delay)
{
    // Clears only the 16-bit mask at 8 and 9. The setters OR into it, so leftover bits would mark
    // fields that nobody set.
    return voduzo_halvorin_body_init_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_METERING_CONTROL, congestion_delay,
                                             VODUZO_HALVORIN_OFFSET_CHANGE_MASK);
}

hal_error voduzo_halvorin_metering_control_set_peak_holdoff(uint8_t* body, float holdoff)
{
    return set_metering_float(body, VODUZO_HALVORIN_METERING_CONTROL_CHANGE_PEAK_HOLDOFF,
                              VODUZO_HALVORIN_METERING_OFFSET_PEAK_HOLDOFF, holdoff);
}

hal_error voduzo_halvorin_metering_control_set_peak_decay(uint8_t* body, float decay)
{
    return set_metering_float(body, VODUZO_HALVORIN_METERING_CONTROL_CHANGE_PEAK_DECAY,
                              VODUZO_HALVORIN_METERING_OFFSET_PEAK_DECAY, decay);
}

hal_error voduzo_halvorin_metering_control_set_update_rate(uint8_t* body, uint32_t rate)
{
    // The integer field can use the shared 32-bit setter, which updates the same mask as the float
    // setters. After all three setters the mask is 0x000B; no setter here uses bit 0x0004.
    return voduzo_halvorin_body_set_field32(body, VODUZO_HALVORIN_OFFSET_CHANGE_MASK,
                                            VODUZO_HALVORIN_METERING_CONTROL_CHANGE_UPDATE_RATE,
                                            VODUZO_HALVORIN_METERING_OFFSET_UPDATE_RATE, rate);
}

// The size is fixed at 28 whichever fields were set. Bytes 10 to 11 and 20 to 23 have no writer
// here, so they go out as the caller's buffer held them.
size_t voduzo_halvorin_metering_control_get_size(void)
{
    return VODUZO_HALVORIN_METERING_CONTROL_SIZE;
}

// The status getters reuse the control's field offsets. Holdoff occupies bytes 12 to 15, so a
// 15-byte body reads as 0.0 and a 16-byte body gives the value.
float voduzo_halvorin_metering_status_get_peak_holdoff(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be_float(body, body_size, VODUZO_HALVORIN_METERING_OFFSET_PEAK_HOLDOFF);
}

float voduzo_halvorin_metering_status_get_peak_decay(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be_float(body, body_size, VODUZO_HALVORIN_METERING_OFFSET_PEAK_DECAY);
}

uint32_t voduzo_halvorin_metering_status_get_update_rate(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_METERING_OFFSET_UPDATE_RATE);
}
