// UTILS: the maintenance services SSH, Telnet and TFTP.
#pragma once

#include <cstdint>

#include "hal_log.h"
#include "ruvi_types.h"

// Bits of config_flags, also used in the configs half of a mask.
enum : uint16_t {
    RUVI_UTILS_CONFIG_SSH_ENABLED = 1u << 0,
    RUVI_UTILS_CONFIG_TELNET_ENABLED = 1u << 1,
    RUVI_UTILS_CONFIG_TFTP_ENABLED = 1u << 2,
};
// Passed by ruvi_utils_copy_fields as the number of flag bits to copy, so it must grow with the
// enum above.
constexpr unsigned RUVI_UTILS_NUM_CONFIG_FLAGS = 3;

// Bits for the fields half of a mask. Their values repeat those of the configuration bits, so a
// bit means something only together with the mask it sits in.
enum : uint16_t {
    RUVI_UTILS_FIELD_SSHD_STATUS = 1u << 0,
    RUVI_UTILS_FIELD_TELNETD_STATUS = 1u << 1,
    RUVI_UTILS_FIELD_TFTPD_STATUS = 1u << 2,
};

// The statuses count in ruvi_utils_equals, so two records with the same flags can still differ.
struct ruvi_utils {
    uint16_t config_flags;
    ruvi_daemon_status_t sshd_status;
    ruvi_daemon_status_t telnetd_status;
    ruvi_daemon_status_t tftpd_status;
};

int ruvi_utils_is_ssh_enabled(const ruvi_utils* utils);
int ruvi_utils_is_telnet_enabled(const ruvi_utils* utils);
int ruvi_utils_is_tftp_enabled(const ruvi_utils* utils);
ruvi_daemon_status_t ruvi_utils_get_sshd_status(const ruvi_utils* utils);
ruvi_daemon_status_t ruvi_utils_get_telnetd_status(const ruvi_utils* utils);
ruvi_daemon_status_t ruvi_utils_get_tftpd_status(const ruvi_utils* utils);

// The UTILS halves of the generic component operations (ruvi_device.h).
void ruvi_utils_clear(ruvi_utils* utils);
int ruvi_utils_equals(const ruvi_utils* a, const ruvi_utils* b);
void ruvi_utils_copy_fields(ruvi_utils* destination, const ruvi_utils* source, const ruvi_masks* masks);
// The block has no lines for the three statuses.
void ruvi_utils_log(hal_logger* log, hal_loglevel level, const ruvi_utils* utils, const ruvi_masks* masks,
                    int indent);
