// Halvorin bodies about a device as a whole: IGMP version, software and
// manufacturer versions, system reset, access, firmware upgrade, configuration
// state, the development-kit board, the receive-error threshold and the LEDs.
//
// Readers take the body and its size and follow the conventions of
// voduzo_halvorin.h: nothing beyond the size is read and a field that the body
// does not reach reads as 0 (or NULL). Writers never write past the 1448 bytes
// of a message body. Status bodies whose init writes only the version and type
// words leave their fields to the caller, who writes them big-endian at the
// offsets named here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "voduzo_halvorin.h"

// ---- IGMP version: status 0x0050, control 0x0051 ----

constexpr size_t VODUZO_HALVORIN_IGMP_VERSION_STATUS_OFFSET_VERSION = 8;
constexpr size_t VODUZO_HALVORIN_IGMP_VERSION_STATUS_SIZE = 10;
constexpr size_t VODUZO_HALVORIN_IGMP_VERSION_CONTROL_OFFSET_VERSION = 10;
constexpr size_t VODUZO_HALVORIN_IGMP_VERSION_CONTROL_SIZE = 12;
constexpr uint16_t VODUZO_HALVORIN_IGMP_VERSION_CONTROL_CHANGE_VERSION = 0x0001;

// Version and type words only. 3 for a NULL body, as for every init and setter here.
hal_error voduzo_halvorin_init_igmp_version_status(uint8_t* body);
uint16_t voduzo_halvorin_igmp_version_status_get_version(const uint8_t* body, size_t body_size);
hal_error voduzo_halvorin_init_igmp_version_control(uint8_t* body, uint32_t congestion_delay);
hal_error voduzo_halvorin_igmp_version_control_set_version(uint8_t* body, uint16_t version);
size_t voduzo_halvorin_igmp_version_control_get_size(void);

// ---- Versions status (a body this codec only reads) ----

constexpr size_t VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_SOFTWARE_VERSION = 8;
constexpr size_t VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_FIRMWARE_VERSION = 12;
constexpr size_t VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_API_VERSION = 16;
constexpr size_t VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_MODEL_ID = 20;
constexpr size_t VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_CAPABILITY_FLAGS = 28;
constexpr size_t VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_PREFERRED_LINK_SPEED = 32;
constexpr size_t VODUZO_HALVORIN_VERSIONS_STATUS_MODEL_ID_SIZE = 8;
constexpr uint16_t VODUZO_HALVORIN_VERSIONS_STATUS_VERSION_CAPABILITIES = 0x0200;

uint32_t voduzo_halvorin_versions_status_get_zerva_software_version(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_versions_status_get_zerva_firmware_version(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_versions_status_get_zerva_api_version(const uint8_t* body, size_t body_size);
// The 8 model id bytes; NULL when the body does not hold them.
const uint8_t* voduzo_halvorin_versions_status_get_zerva_model_id(const uint8_t* body, size_t body_size);
// 0 below version 0x0200.
uint32_t voduzo_halvorin_versions_status_get_capability_flags(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_versions_status_get_preferred_link_speed(const uint8_t* body, size_t body_size);

// ---- Manufacturer versions status, type 0x00C0, 40 bytes ----

constexpr size_t VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_MANUFACTURER = 8;
constexpr size_t VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_MODEL_ID = 16;
constexpr size_t VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_SERIAL_ID = 24;
constexpr size_t VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_SOFTWARE_VERSION = 32;
constexpr size_t VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_FIRMWARE_VERSION = 36;
constexpr size_t VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE = 8;
constexpr size_t VODUZO_HALVORIN_MANF_VERSIONS_STATUS_SIZE = 40;

// Head with delay 0.
hal_error voduzo_halvorin_manf_versions_status_init(uint8_t* body);
// Each copies 8 bytes from id (NULL writes zeros).
hal_error voduzo_halvorin_manf_versions_status_set_manufacturer(uint8_t* body, const uint8_t* id);
hal_error voduzo_halvorin_manf_versions_status_set_model_id(uint8_t* body, const uint8_t* id);
hal_error voduzo_halvorin_manf_versions_status_set_serial_id(uint8_t* body, const uint8_t* id);
hal_error voduzo_halvorin_manf_versions_status_set_software_version(uint8_t* body, uint32_t version);
hal_error voduzo_halvorin_manf_versions_status_set_firmware_version(uint8_t* body, uint32_t version);
size_t voduzo_halvorin_manf_versions_status_get_size(void);
// Pointers to the 8-byte fields; NULL when the body does not hold them.
const uint8_t* voduzo_halvorin_manf_versions_status_get_manufacturer(const uint8_t* body, size_t body_size);
const uint8_t* voduzo_halvorin_manf_versions_status_get_model_id(const uint8_t* body, size_t body_size);
const uint8_t* voduzo_halvorin_manf_versions_status_get_serial_id(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_manf_versions_status_get_software_version(const uint8_t* body, size_t body_size);
uint32_t voduzo_halvorin_manf_versions_status_get_firmware_version(const uint8_t* body, size_t body_size);

// ---- System reset control, type 0x0090, 12 bytes ----

constexpr size_t VODUZO_HALVORIN_SYS_RESET_CONTROL_OFFSET_MODE = 10;
constexpr size_t VODUZO_HALVORIN_SYS_RESET_CONTROL_SIZE = 12;
constexpr uint16_t VODUZO_HALVORIN_SYS_RESET_CONTROL_CHANGE_MODE = 0x0001;

hal_error voduzo_halvorin_init_sys_reset_control(uint8_t* body, uint32_t congestion_delay);
hal_error voduzo_halvorin_sys_reset_control_set_mode(uint8_t* body, uint16_t mode);
size_t voduzo_halvorin_sys_reset_control_get_size(void);

// ---- Access: status 0x00B0, control 0x00B1 ----

constexpr size_t VODUZO_HALVORIN_ACCESS_STATUS_OFFSET_MODE = 8;
constexpr size_t VODUZO_HALVORIN_ACCESS_STATUS_SIZE = 10;
constexpr size_t VODUZO_HALVORIN_ACCESS_CONTROL_OFFSET_MODE = 10;
constexpr size_t VODUZO_HALVORIN_ACCESS_CONTROL_SIZE = 12;
constexpr uint16_t VODUZO_HALVORIN_ACCESS_CONTROL_CHANGE_MODE = 0x0001;

// Version and type words only.
hal_error voduzo_halvorin_init_access_status(uint8_t* body);
uint16_t voduzo_halvorin_access_status_get_mode(const uint8_t* body, size_t body_size);
hal_error voduzo_halvorin_init_access_control(uint8_t* body, uint32_t congestion_delay);
hal_error voduzo_halvorin_access_control_set_mode(uint8_t* body, uint16_t mode);
size_t voduzo_halvorin_access_control_get_size(void);

// ---- Firmware upgrade: status 0x0070, control 0x0071 ----

constexpr size_t VODUZO_HALVORIN_UPGRADE_STATUS_OFFSET_STATUS = 8;
constexpr size_t VODUZO_HALVORIN_UPGRADE_STATUS_SIZE = 10;
constexpr size_t VODUZO_HALVORIN_UPGRADE_CONTROL_OFFSET_SERVER_ADDRESS = 8;
constexpr size_t VODUZO_HALVORIN_UPGRADE_CONTROL_OFFSET_SERVER_PORT = 12;
constexpr size_t VODUZO_HALVORIN_UPGRADE_CONTROL_OFFSET_PATH = 16;
// At most 63 characters and a terminator.
constexpr size_t VODUZO_HALVORIN_UPGRADE_CONTROL_PATH_SIZE = 64;
constexpr size_t VODUZO_HALVORIN_UPGRADE_CONTROL_SIZE = 80;

// Head with delay 0.
hal_error voduzo_halvorin_init_upgrade_status(uint8_t* body);
uint16_t voduzo_halvorin_upgrade_status_get_status(const uint8_t* body, size_t body_size);
// The server address is given in host order and written big-endian; the path
// is cut to 63 characters and zero-padded (NULL: empty). Bytes 14 and 15 are
// left as they are.
hal_error voduzo_halvorin_init_upgrade_control(uint8_t* body, uint32_t congestion_delay, uint32_t server_address,
                                               uint16_t server_port, const char* path);
size_t voduzo_halvorin_upgrade_control_get_size(void);

// ---- Configuration control, type 0x0073, 12 bytes ----

constexpr size_t VODUZO_HALVORIN_CONFIG_CONTROL_OFFSET_STATE = 8;
constexpr size_t VODUZO_HALVORIN_CONFIG_CONTROL_SIZE = 12;

hal_error voduzo_halvorin_init_config_control(uint8_t* body, uint32_t congestion_delay, uint8_t state);
size_t voduzo_halvorin_config_control_get_size(void);
uint8_t voduzo_halvorin_config_control_get_state(const uint8_t* body, size_t body_size);

// ---- Development-kit board: status 0x00A0, control 0x00A1 ----

constexpr size_t VODUZO_HALVORIN_TBK_BOARD_STATUS_OFFSET_REV = 8;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_STATUS_OFFSET_PAD = 10;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_STATUS_OFFSET_DIG = 12;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_STATUS_OFFSET_SRC = 14;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_STATUS_SIZE = 16;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_OFFSET_REV = 10;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_OFFSET_PAD = 12;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_OFFSET_DIG = 14;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_OFFSET_SRC = 16;
constexpr size_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_SIZE = 20;
constexpr uint16_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_CHANGE_REV = 0x0001;
constexpr uint16_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_CHANGE_PAD = 0x0002;
constexpr uint16_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_CHANGE_DIG = 0x0004;
constexpr uint16_t VODUZO_HALVORIN_TBK_BOARD_CONTROL_CHANGE_SRC = 0x0008;

// Version and type words only.
hal_error voduzo_halvorin_init_tbk_board_status(uint8_t* body);
hal_error voduzo_halvorin_init_tbk_board_control(uint8_t* body, uint32_t congestion_delay);
// Control setters: revision, input pad, digital interface, converter mode.
hal_error voduzo_halvorin_tbk_board_set_rev(uint8_t* body, uint16_t rev);
hal_error voduzo_halvorin_tbk_board_set_pad(uint8_t* body, uint16_t pad);
hal_error voduzo_halvorin_tbk_board_set_dig(uint8_t* body, uint16_t dig);
hal_error voduzo_halvorin_tbk_board_set_src(uint8_t* body, uint16_t src);
size_t voduzo_halvorin_tbk_board_control_get_size(void);
uint16_t voduzo_halvorin_tbk_board_status_get_rev(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_tbk_board_status_get_pad(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_tbk_board_status_get_dig(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_tbk_board_status_get_src(const uint8_t* body, size_t body_size);

// ---- Receive-error threshold: status 0x0112, control 0x0113 ----

constexpr size_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_STATUS_OFFSET_THRESHOLD = 8;
constexpr size_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_STATUS_OFFSET_WINDOW = 10;
constexpr size_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_STATUS_OFFSET_RESET_TIME = 12;
constexpr size_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_STATUS_SIZE = 14;
constexpr size_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_OFFSET_THRESHOLD = 10;
constexpr size_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_OFFSET_WINDOW = 12;
constexpr size_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_OFFSET_RESET_TIME = 14;
constexpr size_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_SIZE = 16;
constexpr uint16_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_CHANGE_THRESHOLD = 0x0001;
constexpr uint16_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_CHANGE_WINDOW = 0x0002;
constexpr uint16_t VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_CHANGE_RESET_TIME = 0x0004;

// Version and type words only.
hal_error voduzo_halvorin_init_rx_error_threshold_status(uint8_t* body);
hal_error voduzo_halvorin_init_rx_error_threshold_control(uint8_t* body, uint32_t congestion_delay);
hal_error voduzo_halvorin_rx_error_threshold_set_threshold(uint8_t* body, uint16_t threshold);
hal_error voduzo_halvorin_rx_error_threshold_set_window(uint8_t* body, uint16_t window);
hal_error voduzo_halvorin_rx_error_threshold_set_reset_time(uint8_t* body, uint16_t reset_time);
size_t voduzo_halvorin_rx_error_threshold_control_get_size(void);
uint16_t voduzo_halvorin_rx_error_threshold_status_get_threshold(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_rx_error_threshold_status_get_window(const uint8_t* body, size_t body_size);
uint16_t voduzo_halvorin_rx_error_threshold_status_get_reset_time(const uint8_t* body, size_t body_size);

// ---- LED status, type 0x00D0 ----

constexpr size_t VODUZO_HALVORIN_LED_STATUS_OFFSET_COUNT = 8;
constexpr size_t VODUZO_HALVORIN_LED_STATUS_OFFSET_OFFSETS = 10;
constexpr size_t VODUZO_HALVORIN_LED_STATUS_OFFSET_ENTRY_SIZE = 2;
// Records start on a multiple of 4 behind the offset table.
constexpr size_t VODUZO_HALVORIN_LED_STATUS_RECORDS_ALIGNMENT = 4;
constexpr size_t VODUZO_HALVORIN_LED_RECORD_SIZE = 8;
constexpr size_t VODUZO_HALVORIN_LED_RECORD_OFFSET_TYPE = 0;
constexpr size_t VODUZO_HALVORIN_LED_RECORD_OFFSET_COLOUR = 2;
constexpr size_t VODUZO_HALVORIN_LED_RECORD_OFFSET_STATE = 4;
constexpr size_t VODUZO_HALVORIN_LED_RECORD_OFFSET_RESERVED = 6;

// Writes the head (type 0x00D0, delay 0), the count and the offset of each
// record. 3 for a NULL body; 31 MSGSIZE with nothing written when the body
// would not fit a message.
hal_error voduzo_halvorin_init_led_status(uint8_t* body, uint16_t count);
// Writes record i, reached through offset-table entry i. 3 with nothing
// written when i is not below the count or the record does not lie inside the
// body's size.
hal_error voduzo_halvorin_led_status_set_led(uint8_t* body, uint16_t i, uint16_t type, uint16_t colour,
                                             uint16_t state);
// 10 without LEDs, else the records' start + 8 * count; 0 for a NULL body or a
// count whose body would not fit a message.
size_t voduzo_halvorin_led_status_size(const uint8_t* body);
// The count, cut to the offset-table entries that lie inside the body.
uint16_t voduzo_halvorin_led_status_num_leds(const uint8_t* body, size_t body_size);
// Fields of LED i; 0 beyond the count or when its record does not lie inside the body.
uint16_t voduzo_halvorin_led_status_led_type_at_index(const uint8_t* body, size_t body_size, uint16_t i);
uint16_t voduzo_halvorin_led_status_led_colour_at_index(const uint8_t* body, size_t body_size, uint16_t i);
uint16_t voduzo_halvorin_led_status_led_state_at_index(const uint8_t* body, size_t body_size, uint16_t i);
