#include "voduzo_halvorin_device.h"

#include <cstring>

#include "voduzo_halvorin_body.h"
#include "voduzo_wire.h"

namespace {

// The control bodies here keep their change mask in the 16 bits at offset 8.
hal_error init_control(uint8_t* body, uint16_t type, uint32_t congestion_delay)
{
    return voduzo_halvorin_body_init_control(body, type, congestion_delay, VODUZO_HALVORIN_OFFSET_CHANGE_MASK);
}

hal_error set_control_field(uint8_t* body, uint16_t bit, size_t offset, uint16_t value)
{
    return voduzo_halvorin_body_set_field16(body, VODUZO_HALVORIN_OFFSET_CHANGE_MASK, bit, offset, value);
}

hal_error set_id_field(uint8_t* body, size_t offset, const uint8_t* id)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (id != nullptr)
        memcpy(body + offset, id, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE);
    else
        memset(body + offset, 0, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE);
    return HAL_ERROR_SUCCESS;
}

hal_error set_u32_field(uint8_t* body, size_t offset, uint32_t value)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_wire_put_be32(body + offset, value);
    return HAL_ERROR_SUCCESS;
}

size_t led_records_start(size_t count)
{
    const size_t table_end =
        VODUZO_HALVORIN_LED_STATUS_OFFSET_OFFSETS + VODUZO_HALVORIN_LED_STATUS_OFFSET_ENTRY_SIZE * count;
    const size_t alignment = VODUZO_HALVORIN_LED_STATUS_RECORDS_ALIGNMENT;
    return (table_end + alignment - 1) / alignment * alignment;
}

size_t led_status_size_for(size_t count)
{
    if (count == 0)
        return VODUZO_HALVORIN_LED_STATUS_OFFSET_OFFSETS;
    return led_records_start(count) + VODUZO_HALVORIN_LED_RECORD_SIZE * count;
}

uint16_t led_field(const uint8_t* body, size_t body_size, uint16_t i, size_t field)
{
    if (i >= voduzo_halvorin_led_status_num_leds(body, body_size))
        return 0;
    const size_t record = voduzo_wire_get_be16(body + VODUZO_HALVORIN_LED_STATUS_OFFSET_OFFSETS +
                                               VODUZO_HALVORIN_LED_STATUS_OFFSET_ENTRY_SIZE * i);
    if (!voduzo_wire_fits(body_size, record, VODUZO_HALVORIN_LED_RECORD_SIZE))
        return 0;
    return voduzo_wire_get_be16(body + record + field);
}

}  // namespace

// ---- IGMP version ----

hal_error voduzo_halvorin_init_igmp_version_status(uint8_t* body)
{
    return voduzo_halvorin_body_init_version_and_type(body, VODUZO_HALVORIN_MESSAGE_TYPE_IGMP_VERSION_STATUS);
}

uint16_t voduzo_halvorin_igmp_version_status_get_version(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_IGMP_VERSION_STATUS_OFFSET_VERSION);
}

hal_error voduzo_halvorin_init_igmp_version_control(uint8_t* body, uint32_t congestion_delay)
{
    return init_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_IGMP_VERSION_CONTROL, congestion_delay);
}

hal_error voduzo_halvorin_igmp_version_control_set_version(uint8_t* body, uint16_t version)
{
    return set_control_field(body, VODUZO_HALVORIN_IGMP_VERSION_CONTROL_CHANGE_VERSION,
                             VODUZO_HALVORIN_IGMP_VERSION_CONTROL_OFFSET_VERSION, version);
}

size_t voduzo_halvorin_igmp_version_control_get_size(void)
{
    return VODUZO_HALVORIN_IGMP_VERSION_CONTROL_SIZE;
}

// ---- Versions status ----

uint32_t voduzo_halvorin_versions_status_get_zerva_software_version(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_SOFTWARE_VERSION);
}

uint32_t voduzo_halvorin_versions_status_get_zerva_firmware_version(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_FIRMWARE_VERSION);
}

uint32_t voduzo_halvorin_versions_status_get_zerva_api_version(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_API_VERSION);
}

const uint8_t* voduzo_halvorin_versions_status_get_zerva_model_id(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_field(body, body_size, VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_MODEL_ID,
                                      VODUZO_HALVORIN_VERSIONS_STATUS_MODEL_ID_SIZE);
}

uint32_t voduzo_halvorin_versions_status_get_capability_flags(const uint8_t* body, size_t body_size)
{
    if (voduzo_halvorin_message_get_version(body, body_size) < VODUZO_HALVORIN_VERSIONS_STATUS_VERSION_CAPABILITIES)
        return 0;
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_CAPABILITY_FLAGS);
}

uint32_t voduzo_halvorin_versions_status_get_preferred_link_speed(const uint8_t* body, size_t body_size)
{
    if (voduzo_halvorin_message_get_version(body, body_size) < VODUZO_HALVORIN_VERSIONS_STATUS_VERSION_CAPABILITIES)
        return 0;
    return voduzo_halvorin_body_read_be32(body, body_size,
                                          VODUZO_HALVORIN_VERSIONS_STATUS_OFFSET_PREFERRED_LINK_SPEED);
}

// ---- Manufacturer versions status ----

hal_error voduzo_halvorin_manf_versions_status_init(uint8_t* body)
{
    return voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_MANF_VERSIONS_STATUS, 0);
}

hal_error voduzo_halvorin_manf_versions_status_set_manufacturer(uint8_t* body, const uint8_t* id)
{
    return set_id_field(body, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_MANUFACTURER, id);
}

hal_error voduzo_halvorin_manf_versions_status_set_model_id(uint8_t* body, const uint8_t* id)
{
    return set_id_field(body, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_MODEL_ID, id);
}

hal_error voduzo_halvorin_manf_versions_status_set_serial_id(uint8_t* body, const uint8_t* id)
{
    return set_id_field(body, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_SERIAL_ID, id);
}

hal_error voduzo_halvorin_manf_versions_status_set_software_version(uint8_t* body, uint32_t version)
{
    return set_u32_field(body, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_SOFTWARE_VERSION, version);
}

hal_error voduzo_halvorin_manf_versions_status_set_firmware_version(uint8_t* body, uint32_t version)
{
    return set_u32_field(body, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_FIRMWARE_VERSION, version);
}

size_t voduzo_halvorin_manf_versions_status_get_size(void)
{
    return VODUZO_HALVORIN_MANF_VERSIONS_STATUS_SIZE;
}

const uint8_t* voduzo_halvorin_manf_versions_status_get_manufacturer(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_field(body, body_size, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_MANUFACTURER,
                                      VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE);
}

const uint8_t* voduzo_halvorin_manf_versions_status_get_model_id(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_field(body, body_size, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_MODEL_ID,
                                      VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE);
}

const uint8_t* voduzo_halvorin_manf_versions_status_get_serial_id(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_field(body, body_size, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_SERIAL_ID,
                                      VODUZO_HALVORIN_MANF_VERSIONS_STATUS_ID_SIZE);
}

uint32_t voduzo_halvorin_manf_versions_status_get_software_version(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_SOFTWARE_VERSION);
}

uint32_t voduzo_halvorin_manf_versions_status_get_firmware_version(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be32(body, body_size, VODUZO_HALVORIN_MANF_VERSIONS_STATUS_OFFSET_FIRMWARE_VERSION);
}

// ---- System reset control ----

hal_error voduzo_halvorin_init_sys_reset_control(uint8_t* body, uint32_t congestion_delay)
{
    return init_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_SYS_RESET_CONTROL, congestion_delay);
}

hal_error voduzo_halvorin_sys_reset_control_set_mode(uint8_t* body, uint16_t mode)
{
    return set_control_field(body, VODUZO_HALVORIN_SYS_RESET_CONTROL_CHANGE_MODE,
                             VODUZO_HALVORIN_SYS_RESET_CONTROL_OFFSET_MODE, mode);
}

size_t voduzo_halvorin_sys_reset_control_get_size(void)
{
    return VODUZO_HALVORIN_SYS_RESET_CONTROL_SIZE;
}

// ---- Access ----

hal_error voduzo_halvorin_init_access_status(uint8_t* body)
{
    return voduzo_halvorin_body_init_version_and_type(body, VODUZO_HALVORIN_MESSAGE_TYPE_ACCESS_STATUS);
}

uint16_t voduzo_halvorin_access_status_get_mode(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_ACCESS_STATUS_OFFSET_MODE);
}

hal_error voduzo_halvorin_init_access_control(uint8_t* body, uint32_t congestion_delay)
{
    return init_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_ACCESS_CONTROL, congestion_delay);
}

hal_error voduzo_halvorin_access_control_set_mode(uint8_t* body, uint16_t mode)
{
    return set_control_field(body, VODUZO_HALVORIN_ACCESS_CONTROL_CHANGE_MODE, VODUZO_HALVORIN_ACCESS_CONTROL_OFFSET_MODE,
                             mode);
}

size_t voduzo_halvorin_access_control_get_size(void)
{
    return VODUZO_HALVORIN_ACCESS_CONTROL_SIZE;
}

// ---- Firmware upgrade ----

hal_error voduzo_halvorin_init_upgrade_status(uint8_t* body)
{
    return voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_UPGRADE_STATUS, 0);
}

uint16_t voduzo_halvorin_upgrade_status_get_status(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_UPGRADE_STATUS_OFFSET_STATUS);
}

hal_error voduzo_halvorin_init_upgrade_control(uint8_t* body, uint32_t congestion_delay, uint32_t server_address,
                                               uint16_t server_port, const char* path)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_UPGRADE_CONTROL, congestion_delay);
    voduzo_wire_put_be32(body + VODUZO_HALVORIN_UPGRADE_CONTROL_OFFSET_SERVER_ADDRESS, server_address);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_UPGRADE_CONTROL_OFFSET_SERVER_PORT, server_port);
    voduzo_wire_put_text(body + VODUZO_HALVORIN_UPGRADE_CONTROL_OFFSET_PATH, VODUZO_HALVORIN_UPGRADE_CONTROL_PATH_SIZE,
                         path);
    return HAL_ERROR_SUCCESS;
}

size_t voduzo_halvorin_upgrade_control_get_size(void)
{
    return VODUZO_HALVORIN_UPGRADE_CONTROL_SIZE;
}

// ---- Configuration control ----

hal_error voduzo_halvorin_init_config_control(uint8_t* body, uint32_t congestion_delay, uint8_t state)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_CONFIG_CONTROL, congestion_delay);
    body[VODUZO_HALVORIN_CONFIG_CONTROL_OFFSET_STATE] = state;
    return HAL_ERROR_SUCCESS;
}

size_t voduzo_halvorin_config_control_get_size(void)
{
    return VODUZO_HALVORIN_CONFIG_CONTROL_SIZE;
}

uint8_t voduzo_halvorin_config_control_get_state(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_u8(body, body_size, VODUZO_HALVORIN_CONFIG_CONTROL_OFFSET_STATE);
}

// ---- Development-kit board ----

hal_error voduzo_halvorin_init_tbk_board_status(uint8_t* body)
{
    return voduzo_halvorin_body_init_version_and_type(body, VODUZO_HALVORIN_MESSAGE_TYPE_TBK_BOARD_STATUS);
}

hal_error voduzo_halvorin_init_tbk_board_control(uint8_t* body, uint32_t congestion_delay)
{
    return init_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_TBK_BOARD_CONTROL, congestion_delay);
}

hal_error voduzo_halvorin_tbk_board_set_rev(uint8_t* body, uint16_t rev)
{
    return set_control_field(body, VODUZO_HALVORIN_TBK_BOARD_CONTROL_CHANGE_REV,
                             VODUZO_HALVORIN_TBK_BOARD_CONTROL_OFFSET_REV, rev);
}

hal_error voduzo_halvorin_tbk_board_set_pad(uint8_t* body, uint16_t pad)
{
    return set_control_field(body, VODUZO_HALVORIN_TBK_BOARD_CONTROL_CHANGE_PAD,
                             VODUZO_HALVORIN_TBK_BOARD_CONTROL_OFFSET_PAD, pad);
}

hal_error voduzo_halvorin_tbk_board_set_dig(uint8_t* body, uint16_t dig)
{
    return set_control_field(body, VODUZO_HALVORIN_TBK_BOARD_CONTROL_CHANGE_DIG,
                             VODUZO_HALVORIN_TBK_BOARD_CONTROL_OFFSET_DIG, dig);
}

hal_error voduzo_halvorin_tbk_board_set_src(uint8_t* body, uint16_t src)
{
    return set_control_field(body, VODUZO_HALVORIN_TBK_BOARD_CONTROL_CHANGE_SRC,
                             VODUZO_HALVORIN_TBK_BOARD_CONTROL_OFFSET_SRC, src);
}

size_t voduzo_halvorin_tbk_board_control_get_size(void)
{
    return VODUZO_HALVORIN_TBK_BOARD_CONTROL_SIZE;
}

uint16_t voduzo_halvorin_tbk_board_status_get_rev(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_TBK_BOARD_STATUS_OFFSET_REV);
}

uint16_t voduzo_halvorin_tbk_board_status_get_pad(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_TBK_BOARD_STATUS_OFFSET_PAD);
}

uint16_t voduzo_halvorin_tbk_board_status_get_dig(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_TBK_BOARD_STATUS_OFFSET_DIG);
}

uint16_t voduzo_halvorin_tbk_board_status_get_src(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_TBK_BOARD_STATUS_OFFSET_SRC);
}

// ---- Receive-error threshold ----

hal_error voduzo_halvorin_init_rx_error_threshold_status(uint8_t* body)
{
    return voduzo_halvorin_body_init_version_and_type(body, VODUZO_HALVORIN_MESSAGE_TYPE_RX_ERROR_THRESHOLD_STATUS);
}

hal_error voduzo_halvorin_init_rx_error_threshold_control(uint8_t* body, uint32_t congestion_delay)
{
    return init_control(body, VODUZO_HALVORIN_MESSAGE_TYPE_RX_ERROR_THRESHOLD_CONTROL, congestion_delay);
}

hal_error voduzo_halvorin_rx_error_threshold_set_threshold(uint8_t* body, uint16_t threshold)
{
    return set_control_field(body, VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_CHANGE_THRESHOLD,
                             VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_OFFSET_THRESHOLD, threshold);
}

hal_error voduzo_halvorin_rx_error_threshold_set_window(uint8_t* body, uint16_t window)
{
    return set_control_field(body, VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_CHANGE_WINDOW,
                             VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_OFFSET_WINDOW, window);
}

hal_error voduzo_halvorin_rx_error_threshold_set_reset_time(uint8_t* body, uint16_t reset_time)
{
    return set_control_field(body, VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_CHANGE_RESET_TIME,
                             VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_OFFSET_RESET_TIME, reset_time);
}

size_t voduzo_halvorin_rx_error_threshold_control_get_size(void)
{
    return VODUZO_HALVORIN_RX_ERROR_THRESHOLD_CONTROL_SIZE;
}

uint16_t voduzo_halvorin_rx_error_threshold_status_get_threshold(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_RX_ERROR_THRESHOLD_STATUS_OFFSET_THRESHOLD);
}

uint16_t voduzo_halvorin_rx_error_threshold_status_get_window(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_RX_ERROR_THRESHOLD_STATUS_OFFSET_WINDOW);
}

uint16_t voduzo_halvorin_rx_error_threshold_status_get_reset_time(const uint8_t* body, size_t body_size)
{
    return voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_RX_ERROR_THRESHOLD_STATUS_OFFSET_RESET_TIME);
}

// ---- LED status ----

hal_error voduzo_halvorin_init_led_status(uint8_t* body, uint16_t count)
{
    if (body == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    if (led_status_size_for(count) > VODUZO_MESSAGE_BODY_MAX)
        return HAL_ERROR_MSGSIZE;
    voduzo_halvorin_message_head_initialise(body, VODUZO_HALVORIN_MESSAGE_TYPE_LED_STATUS, 0);
    voduzo_wire_put_be16(body + VODUZO_HALVORIN_LED_STATUS_OFFSET_COUNT, count);
    const size_t start = led_records_start(count);
    for (uint16_t i = 0; i < count; ++i)
        voduzo_wire_put_be16(
            body + VODUZO_HALVORIN_LED_STATUS_OFFSET_OFFSETS + VODUZO_HALVORIN_LED_STATUS_OFFSET_ENTRY_SIZE * i,
            static_cast<uint16_t>(start + VODUZO_HALVORIN_LED_RECORD_SIZE * i));
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_halvorin_led_status_set_led(uint8_t* body, uint16_t i, uint16_t type, uint16_t colour,
                                             uint16_t state)
{
    const size_t body_size = voduzo_halvorin_led_status_size(body);
    if (body_size == 0 || i >= voduzo_wire_get_be16(body + VODUZO_HALVORIN_LED_STATUS_OFFSET_COUNT))
        return HAL_ERROR_INVALIDPARAMETER;
    const size_t offset = voduzo_wire_get_be16(body + VODUZO_HALVORIN_LED_STATUS_OFFSET_OFFSETS +
                                               VODUZO_HALVORIN_LED_STATUS_OFFSET_ENTRY_SIZE * i);
    // A record placed over the head or the offset table would overwrite them.
    if (offset < led_records_start(voduzo_wire_get_be16(body + VODUZO_HALVORIN_LED_STATUS_OFFSET_COUNT)) ||
        !voduzo_wire_fits(body_size, offset, VODUZO_HALVORIN_LED_RECORD_SIZE))
        return HAL_ERROR_INVALIDPARAMETER;
    uint8_t* record = body + offset;
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_LED_RECORD_OFFSET_TYPE, type);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_LED_RECORD_OFFSET_COLOUR, colour);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_LED_RECORD_OFFSET_STATE, state);
    voduzo_wire_put_be16(record + VODUZO_HALVORIN_LED_RECORD_OFFSET_RESERVED, 0);
    return HAL_ERROR_SUCCESS;
}

size_t voduzo_halvorin_led_status_size(const uint8_t* body)
{
    if (body == nullptr)
        return 0;
    const size_t size = led_status_size_for(voduzo_wire_get_be16(body + VODUZO_HALVORIN_LED_STATUS_OFFSET_COUNT));
    return size <= VODUZO_MESSAGE_BODY_MAX ? size : 0;
}

uint16_t voduzo_halvorin_led_status_num_leds(const uint8_t* body, size_t body_size)
{
    return static_cast<uint16_t>(voduzo_halvorin_body_records_within(
        voduzo_halvorin_body_read_be16(body, body_size, VODUZO_HALVORIN_LED_STATUS_OFFSET_COUNT), body_size,
        VODUZO_HALVORIN_LED_STATUS_OFFSET_OFFSETS, VODUZO_HALVORIN_LED_STATUS_OFFSET_ENTRY_SIZE,
        VODUZO_HALVORIN_LED_STATUS_OFFSET_ENTRY_SIZE));
}

uint16_t voduzo_halvorin_led_status_led_type_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    return led_field(body, body_size, i, VODUZO_HALVORIN_LED_RECORD_OFFSET_TYPE);
}

uint16_t voduzo_halvorin_led_status_led_colour_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    return led_field(body, body_size, i, VODUZO_HALVORIN_LED_RECORD_OFFSET_COLOUR);
}

uint16_t voduzo_halvorin_led_status_led_state_at_index(const uint8_t* body, size_t body_size, uint16_t i)
{
    return led_field(body, body_size, i, VODUZO_HALVORIN_LED_RECORD_OFFSET_STATE);
}
