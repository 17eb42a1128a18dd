/*
 * Keeps the settings and daemon statuses of three services in one plain record and offers reading,
 * clearing, comparing, masked copying and logging of it. The enable switches are bits of
 * config_flags while the statuses are members of their own, so copying goes by two separate masks.
 * Record and mask pointers are used unchecked, so a caller must pass valid ones.
 */
#include "ruvi_utils.h"

#include <cstring>

#include "ruvi_record_helpers.h"

// Returns the masked bit itself: 1 here, but 2 for Telnet and 4 for TFTP. Test the result for
// nonzero instead of comparing it with 1.
int ruvi_utils_is_ssh_enabled(const ruvi_utils* utils)
{
    return utils->config_flags & RUVI_UTILS_CONFIG_SSH_ENABLED;
}

int ruvi_utils_is_telnet_enabled(const ruvi_utils* utils)
{
    return utils->config_flags & RUVI_UTILS_CONFIG_TELNET_ENABLED;
}

int ruvi_utils_is_tftp_enabled(const ruvi_utils* utils)
{
    return utils->config_flags & RUVI_UTILS_CONFIG_TFTP_ENABLED;
}

ruvi_daemon_status_t ruvi_utils_get_sshd_status(const ruvi_utils* utils)
{
    return utils->sshd_status;
}

ruvi_daemon_status_t ruvi_utils_get_telnetd_status(const ruvi_utils* utils)
{
    return utils->telnetd_status;
}

ruvi_daemon_status_t ruvi_utils_get_tftpd_status(const ruvi_utils* utils)
{
    return utils->tftpd_status;
}

void ruvi_utils_clear(ruvi_utils* utils)
{
    memset(utils, 0, sizeof(*utils));
}

int ruvi_utils_equals(const ruvi_utils* a, const ruvi_utils* b)
{
    // Comparing member by member keeps padding bytes from making equal records differ.
    bool equal = a->config_flags == b->config_flags && a->sshd_status == b->sshd_status &&
                 a->telnetd_status == b->telnetd_status && a->tftpd_status == b->tftpd_status;
    return equal ? 1 : 0;
}

void ruvi_utils_copy_fields(ruvi_utils* destination, const ruvi_utils* source, const ruvi_masks* masks)
{
    ruvi_copy_flag_bits(&destination->config_flags, source->config_flags, masks->configs,
                        RUVI_UTILS_NUM_CONFIG_FLAGS);
    // The fields mask uses the same bit values as the configs mask, so the two must not be
    // swapped. With fields 0x5 the SSH and TFTP statuses are copied and the Telnet status stays as
    // it was.
    if (masks->fields & RUVI_UTILS_FIELD_SSHD_STATUS)
        destination->sshd_status = source->sshd_status;
    if (masks->fields & RUVI_UTILS_FIELD_TELNETD_STATUS)
        destination->telnetd_status = source->telnetd_status;
    if (masks->fields & RUVI_UTILS_FIELD_TFTPD_STATUS)
        destination->tftpd_status = source->tftpd_status;
}

void ruvi_utils_log(hal_logger* log, hal_loglevel level, const ruvi_utils* utils, const ruvi_masks* masks, int indent)
{
    // The heading appears even when the mask selects no flag below it.
    hal_log(log, level, "%*sUTILS:\n", indent, "");
    if (ruvi_selects_config(masks, RUVI_UTILS_CONFIG_SSH_ENABLED))
        hal_log(log, level, "%*s  ssh_enabled: %s\n", indent, "",
                ruvi_flag_text(utils->config_flags, RUVI_UTILS_CONFIG_SSH_ENABLED));
    if (ruvi_selects_config(masks, RUVI_UTILS_CONFIG_TELNET_ENABLED))
        hal_log(log, level, "%*s  telnet_enabled: %s\n", indent, "",
                ruvi_flag_text(utils->config_flags, RUVI_UTILS_CONFIG_TELNET_ENABLED));
    if (ruvi_selects_config(masks, RUVI_UTILS_CONFIG_TFTP_ENABLED))
        hal_log(log, level, "%*s  tftp_enabled: %s\n", indent, "",
                ruvi_flag_text(utils->config_flags, RUVI_UTILS_CONFIG_TFTP_ENABLED));
}
