/*
 * Owns a device's set of channels and one multicast sending socket per audio network. Creating the
 * set makes the channels and names the set as their parent; initialising opens the sockets, each
 * bound to its network's interface, and then tries to set their multicast interfaces. An interface
 * without an address or link is skipped, and a later address change tries it again before the
 * channels refresh themselves. The per-network arrays share one index with the caller's
 * interfaces, and a flag per network keeps a finished setting from being repeated until the
 * sockets are closed.
 */
#include <cstdlib>
#include <cstring>

#include "hal_log.h"
#include "voduzo_channel.h"
#include "voduzo_channel_internal.h"

struct voduzo_channels {
    hal_env* env;
    voduzo_networks* networks;
    // Borrowed from the caller and read again on each update, so the array has to outlive the set.
    // Entry i belongs to network i.
    hal_interface* interfaces;
    voduzo_channel* channels[VODUZO_CHANNEL_TYPE_COUNT];
    uint32_t multicast_interface_set[VODUZO_NETWORKS_MAX];
    hal_socket tx_multicast[VODUZO_NETWORKS_MAX];
};

namespace {

hal_logger* logger_of(const voduzo_channels* channels)
{
    return channels->env != nullptr ? channels->env->log : nullptr;
}

// The count is read from the caller's networks at each use and capped at the array size: a count
// of VODUZO_NETWORKS_MAX + 3 yields VODUZO_NETWORKS_MAX, so loops over it stay within the arrays
// here.
uint16_t network_count(const voduzo_channels* channels)
{
    if (channels->networks == nullptr)
        return 0;
    return channels->networks->count < VODUZO_NETWORKS_MAX ? channels->networks->count : VODUZO_NETWORKS_MAX;
}

bool any_tx_socket_open(const voduzo_channels* channels)
{
    bool open = false;
    for (uint16_t i = 0; i < VODUZO_NETWORKS_MAX; ++i)
        open = open || channels->tx_multicast[i] != HAL_SOCKET_NONE;
    return open;
}

void close_tx_sockets(voduzo_channels* channels)
{
    // Goes over the whole array rather than network_count, because the caller's count may have
    // fallen since the sockets were opened.
    for (uint16_t i = 0; i < VODUZO_NETWORKS_MAX; ++i) {
        hal_socket_close(&channels->tx_multicast[i]);
        // A socket opened later starts without a multicast interface.
        channels->multicast_interface_set[i] = 0;
    }
}

// Opens the tx multicast socket of one network; 0 or the error, logged.
hal_error open_tx_socket(voduzo_channels* channels, uint16_t network)
{
    hal_logger* log = logger_of(channels);
    const char* function = "voduzo_channels_initialise";
    char error_text[HAL_ERROR_MESSAGE_SIZE];
    hal_socket* socket = &channels->tx_multicast[network];
    hal_error result = hal_socket_init_datagram(socket, HAL_AF_INET);
    if (result != HAL_ERROR_SUCCESS) {
        hal_log(log, HAL_LOGLEVEL_ERROR, "%s: Error initialising tx multicast socket on interface %d: %s\n", function,
                network, hal_error_message(result, error_text));
    } else {
        // The name comes from the caller's array at the network's index, which is why initialise
        // refuses a missing array before it gets here.
        result = hal_socket_set_bind_to_interface(*socket, channels->interfaces[network].name);
        if (result != HAL_ERROR_SUCCESS)
            hal_log(log, HAL_LOGLEVEL_ERROR,
                    "%s: Error binding to interface for tx multicast socket on interface %d: %s\n", function, network,
                    hal_error_message(result, error_text));
    }
    if (result == HAL_ERROR_SUCCESS) {
        // Failure here only warns and leaves result at 0, so the socket is kept.
        hal_error loopback = hal_socket_set_multicast_loopback(*socket, 0);
        if (loopback != HAL_ERROR_SUCCESS)
            hal_log(log, HAL_LOGLEVEL_WARNING,
                    "%s: Error disabling multicast loopback for tx multicast socket on network %d: %s\n", function,
                    network, hal_error_message(loopback, error_text));
    }
    return result;
}

}  // namespace

voduzo_channels* voduzo_channels_new(hal_env* env, hal_interface* interfaces, voduzo_networks* networks)
{
    voduzo_channels* channels = static_cast<voduzo_channels*>(calloc(1, sizeof(voduzo_channels)));
    bool complete = channels != nullptr;
    if (complete) {
        channels->env = env;
        channels->interfaces = interfaces;
        channels->networks = networks;
        // A zeroed entry need not equal HAL_SOCKET_NONE, so the closed state is written out before
        // a failure below can lead to the closing loop.
        for (uint16_t i = 0; i < VODUZO_NETWORKS_MAX; ++i)
            channels->tx_multicast[i] = HAL_SOCKET_NONE;
    }
    for (uint16_t type = 0; complete && type < VODUZO_CHANNEL_TYPE_COUNT; ++type) {
        channels->channels[type] = voduzo_channel_new(type, env, interfaces, networks);
        complete = channels->channels[type] != nullptr;
        voduzo_channel_set_parent(channels->channels[type], channels);
    }
    if (!complete) {
        // What was made so far goes again; the rest of the set is still zero.
        voduzo_channels_delete(channels);
        channels = nullptr;
    }
    return channels;
}

void voduzo_channels_delete(voduzo_channels* channels)
{
    if (channels == nullptr)
        return;
    // The channels go before the sockets, since they send from this set's sockets through their
    // parent.
    for (uint16_t type = 0; type < VODUZO_CHANNEL_TYPE_COUNT; ++type)
        voduzo_channel_delete(channels->channels[type]);
    voduzo_channels_terminate(channels);
    free(channels);
}

hal_error voduzo_channels_initialise(voduzo_channels* channels)
{
    if (channels == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // Without networks a missing interface array is accepted: nothing is opened and the call
    // succeeds.
    if (channels->interfaces == nullptr && network_count(channels) > 0)
        return HAL_ERROR_INVALIDPARAMETER;
    // Checked before opening, as open_tx_socket would overwrite a descriptor still in use.
    if (any_tx_socket_open(channels))
        return HAL_ERROR_INVALIDSTATE;
    hal_error result = HAL_ERROR_SUCCESS;
    for (uint16_t i = 0; result == HAL_ERROR_SUCCESS && i < network_count(channels); ++i)
        result = open_tx_socket(channels, i);
    // All or nothing: if the third of three networks fails, the two sockets already open are
    // closed as well.
    if (result != HAL_ERROR_SUCCESS)
        close_tx_sockets(channels);
    else
        voduzo_channels_update_sockets(channels);
    return result;
}

hal_error voduzo_channels_terminate(voduzo_channels* channels)
{
    if (channels == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    close_tx_sockets(channels);
    return HAL_ERROR_SUCCESS;
}

voduzo_channel* voduzo_channels_get_channel(voduzo_channels* channels, uint16_t channel_type)
{
    if (channels == nullptr || channel_type >= VODUZO_CHANNEL_TYPE_COUNT)
        return nullptr;
    return channels->channels[channel_type];
}

hal_socket voduzo_channels_get_tx_multicast_socket(const voduzo_channels* channels, uint16_t network)
{
    if (channels == nullptr || network >= VODUZO_NETWORKS_MAX)
        return HAL_SOCKET_NONE;
    return channels->tx_multicast[network];
}

hal_error voduzo_channels_update_sockets(voduzo_channels* channels)
{
    if (channels == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    hal_logger* log = logger_of(channels);
    for (uint16_t i = 0; i < network_count(channels); ++i) {
        const hal_interface* interface = channels->interfaces != nullptr ? &channels->interfaces[i] : nullptr;
        if (channels->multicast_interface_set[i]) {
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: Already set multicast interface for network %d\n", __func__, i);
        } else if (interface != nullptr && !hal_sockaddr_is_zero_addr(&interface->address) && interface->up != 0) {
            // A failure leaves the flag at 0, so the next update tries this network again.
            hal_error result = hal_socket_set_multicast_interface(channels->tx_multicast[i], interface);
            if (result == HAL_ERROR_SUCCESS) {
                hal_log(log, HAL_LOGLEVEL_INFO, "%s: Set multicast interface for tx multicast socket on network %d\n",
                        __func__, i);
                channels->multicast_interface_set[i] = 1;
            } else {
                char error_text[HAL_ERROR_MESSAGE_SIZE];
                hal_log(log, HAL_LOGLEVEL_WARNING,
                        "%s: Unable to set multicast interface for tx multicast socket on network %d: %s\n", __func__,
                        i, hal_error_message(result, error_text));
            }
        } else {
            hal_log(log, HAL_LOGLEVEL_DEBUG, "%s: Not setting multicast interface for network %d: no address or link down\n",
                    __func__, i);
        }
    }
    return HAL_ERROR_SUCCESS;
}

hal_error voduzo_channels_on_address_change(voduzo_channels* channels)
{
    if (channels == nullptr)
        return HAL_ERROR_INVALIDPARAMETER;
    // The results of both steps are not passed on; the caller gets 0 whenever the set is not NULL.
    voduzo_channels_update_sockets(channels);
    for (uint16_t type = 0; type < VODUZO_CHANNEL_TYPE_COUNT; ++type)
        voduzo_channel_on_address_change(channels->channels[type]);
    return HAL_ERROR_SUCCESS;
}
