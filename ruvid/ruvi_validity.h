// Validity rules: before ruvid starts or reconfigures a host service it asks
// whether the service's component, with the BASE settings it depends on,
// forms a usable configuration. Pure predicates: they change nothing and
// return 1 (valid) or 0 (not valid; also for NULL records). BASE, UTILS and
// STATS have no rule of their own.
//
// Every name checked here ends up in generated configuration files and host
// script arguments, so a name must be a DNS name: dot-separated labels of 1
// to 63 letters, digits and hyphens. A blank, a control character or any other
// character would add or shift fields in those files.
#pragma once

#include <cstdint>

#include "ruvi_base.h"
#include "ruvi_carp.h"
#include "ruvi_dhcp.h"
#include "ruvi_dns.h"
#include "ruvi_igmp.h"
#include "ruvi_ptp.h"

// 1 when a and b agree in every bit set in netmask (all network byte order).
int ruvi_is_same_subnet(uint32_t a, uint32_t b, uint32_t netmask);

// 1 when the text is a DNS name as above; 0 for NULL and for the empty text.
int ruvi_dns_name_is_valid(const char* text);
// 1 when the text exists, is not empty and is a DNS name.
int ruvi_host_name_is_valid(const char* text);
int ruvi_dns_domain_name_is_valid(const char* text);

// The unicast or the multicast port is enabled; redundant PTP with its
// unicast port enabled needs CARP enabled. base is not consulted and may be NULL.
int ruvi_ptp_is_valid(const ruvi_ptp* ptp, const ruvi_base* base, const ruvi_carp* carp);
int ruvi_dhcp_is_valid(const ruvi_dhcp* dhcp, const ruvi_base* base);
int ruvi_dns_is_valid(const ruvi_dns* dns, const ruvi_base* base, const ruvi_carp* carp);
// The delegated subdomain at index: live, its full name fits 256 bytes, its
// name server has an address; its name and its name server's name are each
// empty or a DNS name.
int ruvi_dns_subdomain_is_valid(const ruvi_dns* dns, uint32_t index);
int ruvi_igmp_is_valid(const ruvi_igmp* igmp, const ruvi_base* base);
int ruvi_carp_is_valid(const ruvi_carp* carp, const ruvi_base* base);
