// Halvorin bodies about a device's audio: sample rate, encoding, sample-rate
// pull-up, the audio interface and metering.
//
// Readers take the body and its size and follow the conventions of
// voduzo_halvorin.h: nothing beyond the size is read, a list's count is
// believed only as far as the body reaches, and a field the body's version
// does not have yet reads as its stated default. Writers never write past the
// 1448 bytes of a message body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "voduzo_halvorin.h"

// ---- Sample rate status 0x0080 and pull-up status 0x0084 (one layout) ----

constexpr size_t VODUZO_HALVORIN_SRATE_STATUS_OFFSET_LIST_OFFSET = 8;
constexpr size_t VODUZO_HALVORIN_SRATE_STATUS_OFFSET_COUNT = 10;
constexpr size_t VODUZO_HALVORIN_SRATE_STATUS_OFFSET_CURRENT = 12;
constexpr size_t VODUZO_HALVORIN_SRATE_STATUS_OFFSET_NEW = 16;
constexpr size_t VODUZO_HALVORIN_SRATE_STATUS_OFFSET_MODE = 20;
constexpr size_t VODUZO_HALVORIN_SRATE_STATUS_OFFSET_RESERVED = 22;
constexpr size_t VODUZO_HALVORIN_SRATE_STATUS_LIST = 24;
constexpr size_t VODUZO_HALVORIN_SRATE_STATUS_VALUE_SIZE = 4;
// Bodies before this version carry no mode; their mode reads as 1.
constexpr uint16_t VODUZO_HALVORIN_SRATE_STATUS_VERSION_MODE = 0x0501;
constexpr uint16_t VODUZO_HALVORIN_SRATE_STATUS_LEGACY_MODE = 1;

// Writes the head (type 0x0080, delay 0), list offset 24, the count, current,
// new and mode, and the count values. Returns the body size 24 + 4 * count, or
// 0 with nothing written for a NULL body, NULL values with a non-zero count,
// or a count whose body would not fit a message.
size_t voduzo_halvorin_init_srate_status(uint8_t* body, uint16_t mode, uint32_t current, uint32_t new_value,
                                         uint16_t count, const uint32_t* values);
// The same body with type 0x0084.
size_t voduzo_halvorin_init_srate_pullup_status(uint8_t* body, uint16_t mode, uint32_t current, uint32_t new_value,
                                                uint16_t count, const uint32_t* values);
// List offset + 4 * count as the body states them; 0 when that goes beyond
// body_size.
size_t voduzo_halvorin_srate_status_get_size(const uint8_t* body, size_t body_size);
// 1 below version 0x0501, else the mode.
uint16_t voduzo_halvorin_srate_get_mode(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_srate_get_current(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_srate_get_new(const uint8_t* body, size_t body_size);
// 0 when the count or the list offset is 0 or the offset is not a multiple of
// 4; otherwise the count, cut to the values that lie inside the body.
uint16_t voduzo_halvorin_srate_get_available_count(const uint8_t* body, size_t body_size);
// Value i of the list; 0 when i is not below the available count.
uint32_t voduzo_halvorin_srate_get_available(const uint8_t* body, size_t body_size, uint16_t i);

// The encoding status is read with the sample-rate layout.
uint32_t voduzo_halvorin_enc_get_current(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_enc_get_new(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_enc_get_available_count(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_enc_get_available(const uint8_t* body, size_t body_size, uint16_t i);

// The pull-up status likewise, except that its mode has no version gate.
size_t voduzo_halvorin_srate_pullup_status_get_size(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_srate_pullup_get_mode(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_srate_pullup_get_current(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_srate_pullup_get_new(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_srate_pullup_get_available_count(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_srate_pullup_get_available(const uint8_t* body, size_t body_size, uint16_t i);

// ---- Sample rate 0x0081, encoding 0x0083 and pull-up 0x0085 controls ----

// A 32-bit change mask at 8 and the value at 12.
constexpr size_t VODUZO_HALVORIN_VALUE_CONTROL_OFFSET_CHANGE_MASK = 8;
constexpr size_t VODUZO_HALVORIN_VALUE_CONTROL_OFFSET_VALUE = 12;
constexpr uint32_t VODUZO_HALVORIN_VALUE_CONTROL_CHANGE_VALUE = 0x00000001;
constexpr size_t VODUZO_HALVORIN_VALUE_CONTROL_SIZE = 16;

// Head and a cleared change mask. 3 for a NULL body, as for the setters.
hal_error voduzo_halvorin_init_srate_control(uint8_t* body, uint32_t congestion_delay);
// The rate in Hz. 0 is no rate: 3 with nothing written.
hal_error voduzo_halvorin_srate_control_set_rate(uint8_t* body, uint32_t rate);
size_t voduzo_halvorin_srate_control_get_size(void);

hal_error voduzo_halvorin_init_enc_control(uint8_t* body, uint32_t congestion_delay);
// 0 is no encoding: 3 with nothing written.
hal_error voduzo_halvorin_enc_control_set_encoding(uint8_t* body, uint32_t encoding);
size_t voduzo_halvorin_enc_control_get_size(void);

hal_error voduzo_halvorin_init_srate_pullup_control(uint8_t* body, uint32_t congestion_delay);
// Every code is written, 0 (no pull-up) included.
hal_error voduzo_halvorin_srate_pullup_control_set_rate(uint8_t* body, uint32_t code);
size_t voduzo_halvorin_srate_pullup_control_get_size(void);

// ---- Audio interface: status 0x0086, query 0x0087 ----

constexpr size_t VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_CHANS_PER_TDM = 8;
constexpr size_t VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_FRAMING = 9;
constexpr size_t VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_ALIGNMENT = 10;
constexpr size_t VODUZO_HALVORIN_AUDIO_INTERFACE_OFFSET_CHANNEL_MAPPING = 11;
constexpr size_t VODUZO_HALVORIN_AUDIO_INTERFACE_STATUS_SIZE = 16;
constexpr size_t VODUZO_HALVORIN_AUDIO_INTERFACE_QUERY_SIZE = VODUZO_HALVORIN_HEAD_SIZE;

hal_error voduzo_halvorin_init_audio_interface_status(uint8_t* body, uint32_t congestion_delay, uint8_t chans_per_tdm,
                                                      uint8_t framing, uint8_t alignment, uint8_t channel_mapping);
size_t voduzo_halvorin_audio_interface_status_get_size(void);
// The head alone.
hal_error voduzo_halvorin_init_audio_interface_query(uint8_t* body, uint32_t congestion_delay);
uint8_t voduzo_halvorin_audio_interface_get_chans_per_tdm(const uint8_t* body, size_t body_size);
uint8_t voduzo_halvorin_audio_interface_get_framing(const uint8_t* body, size_t body_size);
uint8_t voduzo_halvorin_audio_interface_get_alignment(const uint8_t* body, size_t body_size);
uint8_t voduzo_halvorin_audio_interface_get_channel_mapping(const uint8_t* body, size_t body_size);

// ---- Metering control 0x00E1 and the metering status ----

constexpr size_t VODUZO_HALVORIN_METERING_OFFSET_PEAK_HOLDOFF = 12;
constexpr size_t VODUZO_HALVORIN_METERING_OFFSET_PEAK_DECAY = 16;
constexpr size_t VODUZO_HALVORIN_METERING_OFFSET_UPDATE_RATE = 24;
constexpr size_t VODUZO_HALVORIN_METERING_CONTROL_SIZE = 28;
// The 16-bit change mask at 8.
constexpr uint16_t VODUZO_HALVORIN_METERING_CONTROL_CHANGE_PEAK_HOLDOFF = 0x0001;
constexpr uint16_t VODUZO_HALVORIN_METERING_CONTROL_CHANGE_PEAK_DECAY = 0x0002;
constexpr uint16_t VODUZO_HALVORIN_METERING_CONTROL_CHANGE_UPDATE_RATE = 0x0008;

hal_error voduzo_halvorin_init_metering_control(uint8_t* body, uint32_t congestion_delay);
// Floats travel as big-endian IEEE-754 single precision.
hal_error voduzo_halvorin_metering_control_set_peak_holdoff(uint8_t* body, float holdoff);
hal_error voduzo_halvorin_metering_control_set_peak_decay(uint8_t* body, float decay);
hal_error voduzo_halvorin_metering_control_set_update_rate(uint8_t* body, uint32_t rate);
size_t voduzo_halvorin_metering_control_get_size(void);
float voduzo_halvorin_metering_status_get_peak_holdoff(const uint8_t* body, size_t body_size);
float voduzo_halvorin_metering_status_get_peak_decay(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_metering_status_get_update_rate(const uint8_t* body, size_t body_size);
