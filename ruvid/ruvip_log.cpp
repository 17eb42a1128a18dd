/*
 * Turns one ruvip message into log text: the head fields first, then a body chosen by opcode and,
 * outside the component opcodes, by status as well. Bodies go through the same readers that the
 * protocol's receivers use, so a body those readers refuse shows up as a marker line instead of
 * half-decoded values. Component bodies need the caller's scratch device as decoding space, while
 * limits and file names are decoded into locals.
 */
#include <cstdint>
#include <cstring>

#include "hal_log_limit.h"
#include "ruvip.h"

namespace {

constexpr int NESTED_INDENT = 2;
// Preset file names are logged up to 1023 characters.
constexpr uint32_t SERVER_CONFIG_NAME_SIZE = 1024;

void log_invalid_payload(hal_logger* log, hal_loglevel level, int indent)
{
    hal_log(log, level, "%*sINVALID PAYLOAD!\n", indent, "");
}

// The data record is bound to the scratch device before decoding, so the reader fills that device
// and applies its limits. A body that does not decode is logged and still returns success; only a
// missing device, a failed init or a failed dump is reported.
hal_error log_component_body(hal_logger* log, hal_loglevel level, const zgcp2_message* message, int indent,
                             ruvi_component_type_t type, ruvi_device* scratch)
{
    if (scratch == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    ruvi_component_data data{};
    hal_error error = ruvi_component_data_init_device(&data, type, scratch);
    if (error == HAL_ERROR_SUCCESS &&
        ruvip_read_component_data(message, ruvi_device_get_limits(scratch), &data) == HAL_ERROR_SUCCESS) {
        error = ruvi_log_component_data(log, level, &data, indent);
    } else if (error == HAL_ERROR_SUCCESS) {
        log_invalid_payload(log, level, indent);
    }
    return error;
}

void log_limits_body(hal_logger* log, hal_loglevel level, const zgcp2_message* message, int indent)
{
    ruvi_limits limits{};
    if (ruvip_read_connect_response(message, &limits) == HAL_ERROR_SUCCESS) {
        ruvi_log_limits(log, level, &limits, indent);
    } else {
        log_invalid_payload(log, level, indent);
    }
}

void log_server_config_body(hal_logger* log, hal_loglevel level, const zgcp2_message* message, int indent)
{
    // Each size goes in as the buffer's capacity and comes back as the text length, so a
    // 1500-character name is cut to 1023 plus the terminator.
    char source[SERVER_CONFIG_NAME_SIZE];
    char destination[SERVER_CONFIG_NAME_SIZE];
    uint32_t source_size = sizeof(source);
    uint32_t destination_size = sizeof(destination);
    if (ruvip_read_server_config(message, source, &source_size, destination, &destination_size) ==
        HAL_ERROR_SUCCESS) {
        // The names come off the wire, so their escaped forms are logged rather than the raw
        // bytes.
        char shown_source[HAL_LOG_ESCAPED_SIZE];
        char shown_destination[HAL_LOG_ESCAPED_SIZE];
        hal_log(log, level, "%*ssource=\"%s\" dest=\"%s\"\n", indent, "",
                hal_log_escape(source, strnlen(source, sizeof(source)), shown_source, sizeof(shown_source)),
                hal_log_escape(destination, strnlen(destination, sizeof(destination)), shown_destination,
                               sizeof(shown_destination)));
    } else {
        log_invalid_payload(log, level, indent);
    }
}

}  // namespace

hal_error ruvip_log_message(hal_logger* log, hal_loglevel level, const zgcp2_message* message, int indent,
                            ruvi_device* scratch)
{
    if (message == nullptr) {
        return HAL_ERROR_INVALIDPARAMETER;
    }
    uint16_t opcode = zgcp2_message_get_opcode(message);
    zgcp2_status status = zgcp2_message_get_status(message);
    hal_log(log, level, "%*s0x%04x 0x%04x 0x%04x 0x%04x (%s) 0x%04x (%s)\n", indent, "",
            static_cast<unsigned>(zgcp2_message_get_version(message)),
            static_cast<unsigned>(zgcp2_message_get_size(message)),
            static_cast<unsigned>(zgcp2_message_get_seqnum(message)), static_cast<unsigned>(opcode),
            ruvip_opcode_to_string(opcode), static_cast<unsigned>(status), ruvip_status_to_string(status));

    hal_error error = HAL_ERROR_SUCCESS;
    int body_indent = indent + NESTED_INDENT;
    // Opcode 0x0130 is 0x0110 + 2 × 0x10, so it gives type 2 and the component branch, whatever
    // the status. 0x0200 names no component, gives 8 and falls through to the opcode tests.
    ruvi_component_type_t type = ruvip_component_from_opcode(opcode);
    if (type < RUVI_NUM_COMPONENTS) {
        error = log_component_body(log, level, message, body_indent, type, scratch);
    } else if (opcode == RUVIP_OPCODE_CONNECT && status == ZGCP2_SC_RESPONSE) {
        log_limits_body(log, level, message, body_indent);
    } else if ((opcode == RUVIP_OPCODE_COPY_SERVER_CONFIG || opcode == RUVIP_OPCODE_MOVE_SERVER_CONFIG) &&
               status == ZGCP2_SC_REQUEST) {
        log_server_config_body(log, level, message, body_indent);
    }
    return error;
}
