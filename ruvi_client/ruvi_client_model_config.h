// ruvi_client_model_config: a change set for the daemon's model. It opens
// one component, collects values in a working copy together with the mask
// bits that say which parts are meant, and is committed as one ruvip request;
// only the masked parts reach the daemon, which answers with the component
// as it now stands. From the commit until that answer (or an event) arrives
// the component is stale in the client.
//
//   ruvi_client_model_config* config = NULL;
//   ruvi_client_model_config_new_component(client, RUVI_COMPONENT_TYPE_IGMP, &config);
//   ruvi_client_igmp_config_set_enabled(config, true);
//   ruvi_client_igmp_config_set_rate(config, 10);
//   ruvi_client_model_config_commit(config, &request);  // frees config
//
// Addresses are IPv4 in network byte order. Texts are cut to their field.
// Every setter gives 3 for a NULL config (or a NULL required argument) and 4
// INVALIDDATA when its component is not the one opened; it then changes
// nothing.
#pragma once

#include <cstdint>

#include "hal_error.h"
#include "ruvi_client.h"
#include "ruvi_device.h"

struct ruvi_client_model_config;

// A change set of the one component, its working copy sized by the mirror's
// limits. 3 for NULL arguments or a type above 7, 5 INVALIDSTATE while not
// connected, else the error of making the working copy.
hal_error ruvi_client_model_config_new_component(ruvi_client* client, ruvi_component_type_t type,
                                                 ruvi_client_model_config** out);
// The opened component set (bit = ruvi_component_type_t); 0 for NULL.
uint32_t ruvi_client_model_config_get_components(const ruvi_client_model_config* config);
// For each component of the set: the configuration parts of the source's
// component replace the working copy, all of them masked. 3 for NULL
// arguments, 4 when the set names a component not opened.
hal_error ruvi_client_model_config_set_device_components(ruvi_client_model_config* config,
                                                         const ruvi_device* source, uint32_t components);
// Sends the opened component with its masks (request code COMPONENT) and
// marks it stale in the client until its answer; out may be NULL. The
// change set is freed in every case. 3 for a NULL config; 4 when the set
// opened no component, or several (each needs a request of its own); else as
// the requests of ruvi_client.h.
hal_error ruvi_client_model_config_commit(ruvi_client_model_config* config, ruvi_client_request** out);
// Frees the change set unsent; NULL is ignored.
hal_error ruvi_client_model_config_discard(ruvi_client_model_config* config);

// --- BASE ---------------------------------------------------------------------------------
hal_error ruvi_client_base_config_set_remote_access_enabled(ruvi_client_model_config* config, bool enabled);
// At most 31 characters.
hal_error ruvi_client_base_config_set_host_name(ruvi_client_model_config* config, const char* name);
// At most 255 characters.
hal_error ruvi_client_base_config_set_dns_domain_name(ruvi_client_model_config* config, const char* name);
hal_error ruvi_client_base_config_set_address(ruvi_client_model_config* config, uint32_t address);
hal_error ruvi_client_base_config_set_netmask(ruvi_client_model_config* config, uint32_t netmask);
hal_error ruvi_client_base_config_set_primary_dns_server(ruvi_client_model_config* config, uint32_t address);
hal_error ruvi_client_base_config_set_gateway(ruvi_client_model_config* config, uint32_t address);
hal_error ruvi_client_base_config_set_secondary_dns_server(ruvi_client_model_config* config, uint32_t address);

// --- PTP ----------------------------------------------------------------------------------
hal_error ruvi_client_ptp_config_set_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_ptp_config_set_preferred(ruvi_client_model_config* config, bool preferred);
hal_error ruvi_client_ptp_config_set_ext_word_clock_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_ptp_config_set_redundant(ruvi_client_model_config* config, bool redundant);
hal_error ruvi_client_ptp_config_set_unicast_delay_requests_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_ptp_config_set_unicast_port_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_ptp_config_set_multicast_port_enabled(ruvi_client_model_config* config, bool enabled);

// The unicast device list. A port given as 0 stands for 319 (event) or 320
// (general). The list's limits are the mirror's. Every operation that
// changes the list marks it (fields bit 0), so the whole list is sent.
//
// Replaces the list with the source's devices in order, keeping only valid
// ones (ruvi_ptp_unicast_device_is_valid) and the first of devices sharing
// an endpoint. 4 when the source holds more devices, or one of them more
// addresses, than the limits allow (the list is unchanged then).
hal_error ruvi_client_ptp_config_init_unicast_devices(ruvi_client_model_config* config, const ruvi_ptp* source);
// Appends a copy. 35 NOBUFS when the list is full; 4 when the device has more
// addresses than allowed, is not valid or shares an endpoint with a listed
// device (the list is unchanged).
hal_error ruvi_client_ptp_config_add_unicast_device(ruvi_client_model_config* config,
                                                    const ruvi_ptp_unicast_device* device);
// The same for a device with one address.
hal_error ruvi_client_ptp_config_add_device(ruvi_client_model_config* config, uint16_t event_port,
                                            uint16_t general_port, uint32_t address);
// The same for a device reached at two addresses and a shared one.
hal_error ruvi_client_ptp_config_add_redundant_devices(ruvi_client_model_config* config, uint16_t event_port,
                                                       uint16_t general_port, uint32_t address1, uint32_t address2,
                                                       uint32_t shared_address);
// Removes every device with these ports that has the address, keeping the
// order of the rest; each removal is logged. 5 INVALIDSTATE until the list
// was initialised or added to in this change set.
hal_error ruvi_client_ptp_config_remove_devices(ruvi_client_model_config* config, uint16_t event_port,
                                                uint16_t general_port, uint32_t address);

// --- DHCP ---------------------------------------------------------------------------------
hal_error ruvi_client_dhcp_config_set_enabled(ruvi_client_model_config* config, bool enabled);
// 0 none, 1 master, 2 slave.
hal_error ruvi_client_dhcp_config_set_redundancy_mode(ruvi_client_model_config* config, uint16_t mode);
hal_error ruvi_client_dhcp_config_set_local_port(ruvi_client_model_config* config, uint16_t port);
hal_error ruvi_client_dhcp_config_set_peer_address(ruvi_client_model_config* config, uint32_t address);
hal_error ruvi_client_dhcp_config_set_subnet(ruvi_client_model_config* config, uint32_t subnet);
hal_error ruvi_client_dhcp_config_set_netmask(ruvi_client_model_config* config, uint32_t netmask);
hal_error ruvi_client_dhcp_config_set_dns_server(ruvi_client_model_config* config, uint32_t address);
hal_error ruvi_client_dhcp_config_set_gateway(ruvi_client_model_config* config, uint32_t address);
hal_error ruvi_client_dhcp_config_set_range_start(ruvi_client_model_config* config, uint32_t address);
hal_error ruvi_client_dhcp_config_set_range_end(ruvi_client_model_config* config, uint32_t address);

// --- DNS ----------------------------------------------------------------------------------
hal_error ruvi_client_dns_config_set_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_dns_config_set_redundant(ruvi_client_model_config* config, bool redundant);
// At most 255 characters; NULL clears it.
hal_error ruvi_client_dns_config_set_domain_name(ruvi_client_model_config* config, const char* name);
hal_error ruvi_client_dns_config_set_subnet(ruvi_client_model_config* config, uint32_t subnet);
hal_error ruvi_client_dns_config_set_netmask(ruvi_client_model_config* config, uint32_t netmask);
hal_error ruvi_client_dns_config_set_peer_address(ruvi_client_model_config* config, uint32_t address);
hal_error ruvi_client_dns_config_set_parent_address(ruvi_client_model_config* config, uint32_t address);
// At most 255 characters; NULL clears it.
hal_error ruvi_client_dns_config_set_subdomain_root(ruvi_client_model_config* config, const char* root);

// The subdomain list; every operation that changes it marks it (fields bit
// 9), so the whole list is sent. Names compare exactly (letter case counts).
//
// Replaces the list with the source's entries in order, leaving out repeated
// names. 4 when the source holds more than the limit (the list is unchanged).
hal_error ruvi_client_dns_config_init_subdomains(ruvi_client_model_config* config, const ruvi_dns* source);
// Appends {name (at most 255 characters), name server name (at most 31, NULL
// empty), name server address}. 4 when the name is listed, 35 NOBUFS when the
// list is full.
hal_error ruvi_client_dns_config_add_subdomain(ruvi_client_model_config* config, const char* name,
                                               const char* nameserver_name, uint32_t nameserver_address);
// Removes every entry of that name. 3 for a NULL or empty name; 5
// INVALIDSTATE until the list was initialised or added to in this change set.
hal_error ruvi_client_dns_config_remove_subdomain_name(ruvi_client_model_config* config, const char* name);

// --- IGMP ---------------------------------------------------------------------------------
hal_error ruvi_client_igmp_config_set_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_igmp_config_set_version(ruvi_client_model_config* config, uint16_t version);
hal_error ruvi_client_igmp_config_set_rate(ruvi_client_model_config* config, uint16_t rate);

// --- CARP ---------------------------------------------------------------------------------
hal_error ruvi_client_carp_config_set_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_carp_config_set_virtual_host_id(ruvi_client_model_config* config, uint16_t id);
hal_error ruvi_client_carp_config_set_advertisement_base(ruvi_client_model_config* config, uint8_t base);
hal_error ruvi_client_carp_config_set_advertisement_skew(ruvi_client_model_config* config, uint8_t skew);
hal_error ruvi_client_carp_config_set_shared_address(ruvi_client_model_config* config, uint32_t address);

// --- UTILS --------------------------------------------------------------------------------
hal_error ruvi_client_utils_config_set_ssh_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_utils_config_set_telnet_enabled(ruvi_client_model_config* config, bool enabled);
hal_error ruvi_client_utils_config_set_tftp_enabled(ruvi_client_model_config* config, bool enabled);
