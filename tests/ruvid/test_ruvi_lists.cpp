// The two lists of the model: copies cut to the destination's limits and
// into its own storage, and comparisons over the live entries only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ruvi_device.h"
#include "test_ruvi_support.h"

using namespace ruvi_test;

namespace {

// Fills one device, carries a component to another through the type-independent copy calls and
// inspects the result. copy_component() hands over the destination's limits, which decide how much
// of a list survives; components_equal() passes no limits, so the counts inside the components
// must bound the comparison. The PTP and DNS halves follow the same plan: cutting, separate
// storage, leftovers behind a count, and single live changes that must break equality. Leftovers
// are written straight into the list slots, since the add helpers would make them live.
hal_error copy_component(ruvi_component_type_t type, const device_ptr& destination, const device_ptr& source,
                         uint16_t fields)
{
    // The first two masks cover config flags and status bits; left at zero, they make the field
    // bits the sole selection.
    ruvi_masks masks = {0, 0, fields};
    return ruvi_component_ptr_copy_fields(type, slot(destination, type), slot(source, type),
                                          ruvi_device_get_limits(destination.get()), &masks);
}

// The result is compared with exactly 1 or 0 by the tests, not just as true or false.
int components_equal(ruvi_component_type_t type, const device_ptr& a, const device_ptr& b)
{
    return ruvi_component_ptr_equals(type, slot(a, type), slot(b, type));
}

// --- PTP unicast devices ------------------------------------------------------------

struct ptp_clamp_case {
    const char* name;
    uint16_t max_devices;
    uint16_t max_addresses;
    // One number for each peer that should survive, so the length of the vector is also the
    // expected peer count.
    std::vector<uint16_t> expected_address_counts;
};

void PrintTo(const ptp_clamp_case& c, std::ostream* os)
{
    *os << c.name;
}

class PtpListCopy : public testing::TestWithParam<ptp_clamp_case> {};

// The source holds 4 peers with 1, 5, 2 and 3 addresses.
TEST_P(PtpListCopy, KeepsExactlyTheDestinationsNumberOfPeersAndAddresses)
{
    const ptp_clamp_case& c = GetParam();
    // Five addresses per peer are needed for the second peer. Ports and addresses differ between
    // peers, so a copy that mixes up entries is noticed.
    device_ptr source = make_device(small_limits(10, 5, 1));
    ruvi_ptp* from = ruvi_device_get_ptp(source.get());
    add_unicast_device(from, 319, 320, {"10.0.0.1"});
    add_unicast_device(from, 321, 322, {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4", "10.0.1.5"});
    add_unicast_device(from, 323, 324, {"10.0.2.1", "10.0.2.2"});
    add_unicast_device(from, 325, 326, {"10.0.3.1", "10.0.3.2", "10.0.3.3"});
    device_ptr destination = make_device(small_limits(c.max_devices, c.max_addresses, 1));

    ASSERT_EQ(HAL_ERROR_SUCCESS, copy_component(RUVI_COMPONENT_TYPE_PTP, destination, source, 0x0001));

    const ruvi_ptp* to = ruvi_device_get_ptp(destination.get());
    // Must stop the test on a mismatch: the loop indexes expected_address_counts by the copied
    // count and could run past the vector.
    ASSERT_EQ(c.expected_address_counts.size(), to->num_unicast_devices);
    for (uint32_t i = 0; i < to->num_unicast_devices; ++i) {
        // Adds the peer's index to a failure message, which the bare values would not tell.
        SCOPED_TRACE(i);
        const ruvi_ptp_unicast_device* got = ruvi_ptp_unicast_device_at_index(to, i);
        const ruvi_ptp_unicast_device* want = ruvi_ptp_unicast_device_at_index(from, i);
        EXPECT_EQ(want->event_port, got->event_port);
        EXPECT_EQ(want->general_port, got->general_port);
        // The address loop runs to the copied count, so a wrong count ends the test before
        // unrelated slots are compared.
        ASSERT_EQ(c.expected_address_counts[i], got->num_addresses);
        for (uint32_t a = 0; a < got->num_addresses; ++a)
            EXPECT_EQ(want->addresses[a], got->addresses[a]);
    }
}

// Peers beyond the limit are dropped from the end, and each remaining address count is the smaller
// of its own and the limit: with 3 addresses allowed, 1, 5, 2, 3 becomes 1, 3, 2, 3. An address
// limit of 0 keeps the peers and their ports with empty address lists. A peer limit of 0 gives an
// empty list, and the copy still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Limits, PtpListCopy,
    testing::Values(ptp_clamp_case{"room_for_everything", 10, 5, {1, 5, 2, 3}},
                    ptp_clamp_case{"daemon_address_limit", 102, 3, {1, 3, 2, 3}},
                    ptp_clamp_case{"two_peers", 2, 5, {1, 5}},
                    ptp_clamp_case{"two_peers_one_address", 2, 1, {1, 1}},
                    ptp_clamp_case{"no_peers", 0, 3, {}},
                    ptp_clamp_case{"no_addresses", 3, 0, {0, 0, 0}}),
    [](const testing::TestParamInfo<ptp_clamp_case>& info) { return std::string(info.param.name); });

TEST(PtpList, CopiesContentsIntoTheDestinationsOwnStorage)
{
    device_ptr source = make_device(daemon_limits());
    device_ptr destination = make_device(daemon_limits());
    ruvi_ptp* from = ruvi_device_get_ptp(source.get());
    add_unicast_device(from, 319, 320, {"10.0.0.1", "10.0.1.1"});
    ruvi_ptp* to = ruvi_device_get_ptp(destination.get());
    // Taken before the copy. A plain structure assignment would replace both pointers with the
    // source's, and the two devices would then share their arrays.
    ruvi_ptp_unicast_device* own_list = to->unicast_devices;
    uint32_t* own_slice = own_list[0].addresses;

    ASSERT_EQ(HAL_ERROR_SUCCESS, copy_component(RUVI_COMPONENT_TYPE_PTP, destination, source, 0x0001));
    EXPECT_EQ(own_list, to->unicast_devices);
    EXPECT_EQ(own_slice, to->unicast_devices[0].addresses);

    // Changing the source afterwards would show through in the destination if the addresses were
    // shared.
    from->unicast_devices[0].addresses[1] = ip("10.9.9.9");
    EXPECT_EQ(ip("10.0.1.1"), to->unicast_devices[0].addresses[1]);
}

TEST(PtpList, EntriesBeyondTheCountsTakeNoPartInComparisons)
{
    device_ptr a = make_device(daemon_limits());
    device_ptr b = make_device(daemon_limits());
    ruvi_ptp* ptp_a = ruvi_device_get_ptp(a.get());
    ruvi_ptp* ptp_b = ruvi_device_get_ptp(b.get());
    add_unicast_device(ptp_a, 319, 320, {"10.0.0.1"});
    add_unicast_device(ptp_b, 319, 320, {"10.0.0.1"});
    // Behind the address count and behind the device count.
    ptp_a->unicast_devices[0].addresses[1] = ip("10.0.0.2");
    // Slot 1 is not live while the device count is 1, so its port must not matter.
    ptp_a->unicast_devices[1].event_port = 999;
    EXPECT_EQ(1, components_equal(RUVI_COMPONENT_TYPE_PTP, a, b));

    // The first three rows alter live values, the last two a count. Raising a count must break
    // equality even though the earlier entries still agree. The lambdas capture nothing, which
    // lets them be stored as plain function pointers.
    const struct {
        const char* name;
        void (*change)(ruvi_ptp*);
    } live_changes[] = {
        {"event port", [](ruvi_ptp* ptp) { ptp->unicast_devices[0].event_port = 1319; }},
        {"general port", [](ruvi_ptp* ptp) { ptp->unicast_devices[0].general_port = 1320; }},
        {"address", [](ruvi_ptp* ptp) { ptp->unicast_devices[0].addresses[0] = ip("10.0.0.3"); }},
        {"address count", [](ruvi_ptp* ptp) { ptp->unicast_devices[0].num_addresses = 2; }},
        {"device count", [](ruvi_ptp* ptp) { ptp->num_unicast_devices = 2; }},
    };
    for (const auto& change : live_changes) {
        // A fresh copy for every row keeps the changes from adding up, so each one must break
        // equality by itself.
        device_ptr c = make_device(daemon_limits());
        ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_ptr_copy(RUVI_COMPONENT_TYPE_PTP, slot(c, RUVI_COMPONENT_TYPE_PTP),
                                                             slot(a, RUVI_COMPONENT_TYPE_PTP),
                                                             ruvi_device_get_limits(c.get())));
        // Equality before the change ties the later 0 to that change and not to an incomplete
        // copy.
        ASSERT_EQ(1, components_equal(RUVI_COMPONENT_TYPE_PTP, a, c));
        change.change(ruvi_device_get_ptp(c.get()));
        EXPECT_EQ(0, components_equal(RUVI_COMPONENT_TYPE_PTP, a, c)) << change.name;
    }
}

// Source and destination are the same slot here. A copy that emptied the destination before
// reading the source would lose the peer and its addresses.
TEST(PtpList, ACopyOntoItselfKeepsTheList)
{
    device_ptr device = make_device(daemon_limits());
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    add_unicast_device(ptp, 319, 320, {"10.0.0.1", "10.0.1.1"});
    ASSERT_EQ(HAL_ERROR_SUCCESS, copy_component(RUVI_COMPONENT_TYPE_PTP, device, device, 0x0001));
    EXPECT_EQ(1, ptp->num_unicast_devices);
    EXPECT_EQ(ip("10.0.1.1"), ptp->unicast_devices[0].addresses[1]);
}

// --- DNS subdomains -------------------------------------------------------------------

TEST(DnsList, ACopyKeepsTheFirstSubdomainsUpToTheLimit)
{
    // The third limit sets the room for subdomains; 60 is enough for all 50 added below.
    device_ptr source = make_device(small_limits(1, 1, 60));
    ruvi_dns* from = ruvi_device_get_dns(source.get());
    for (int i = 0; i < 50; ++i)
        add_subdomain(from, ("sub" + std::to_string(i)).c_str(), "ns", "10.0.0.1");
    // These limits allow 40 subdomains, so the smaller of 50 and 40 is kept: sub0 to sub39 stay
    // and sub40 to sub49 are dropped.
    device_ptr destination = make_device(daemon_limits());

    ASSERT_EQ(HAL_ERROR_SUCCESS, copy_component(RUVI_COMPONENT_TYPE_DNS, destination, source, 0x0200));

    const ruvi_dns* to = ruvi_device_get_dns(destination.get());
    ASSERT_EQ(40, ruvi_dns_num_subdomains(to));
    EXPECT_STREQ("sub0", ruvi_dns_subdomain_get_name(ruvi_dns_subdomain_at_index(to, 0)));
    EXPECT_STREQ("sub39", ruvi_dns_subdomain_get_name(ruvi_dns_subdomain_at_index(to, 39)));
    EXPECT_EQ(nullptr, ruvi_dns_subdomain_at_index(to, 40));
}

TEST(DnsList, EntriesBeyondTheCountTakeNoPartInComparisons)
{
    device_ptr a = make_device(daemon_limits());
    device_ptr b = make_device(daemon_limits());
    ruvi_dns* dns_a = ruvi_device_get_dns(a.get());
    ruvi_dns* dns_b = ruvi_device_get_dns(b.get());
    add_subdomain(dns_a, "sub1", "ns1", "10.0.1.1");
    add_subdomain(dns_b, "sub1", "ns1", "10.0.1.1");
    // Written directly into slot 1 while the count stays 1, so a and b differ in storage but must
    // compare equal.
    strcpy(dns_a->subdomains[1].name, "stale");
    dns_a->subdomains[1].nameserver_address = ip("10.0.9.9");
    EXPECT_EQ(1, components_equal(RUVI_COMPONENT_TYPE_DNS, a, b));

    // Covers the three members of a live entry and the count itself. With the count at 2 against 1
    // the components differ, whatever slot 1 holds.
    const struct {
        const char* name;
        void (*change)(ruvi_dns*);
    } live_changes[] = {
        {"name", [](ruvi_dns* dns) { strcpy(dns->subdomains[0].name, "sub2"); }},
        {"nameserver name", [](ruvi_dns* dns) { strcpy(dns->subdomains[0].nameserver_name, "ns2"); }},
        {"nameserver address", [](ruvi_dns* dns) { dns->subdomains[0].nameserver_address = ip("10.0.1.2"); }},
        {"count", [](ruvi_dns* dns) { dns->num_subdomains = 2; }},
    };
    // The copies come from b, whose slot 1 was left alone, so leftovers in a play no part in these
    // results.
    for (const auto& change : live_changes) {
        device_ptr c = make_device(daemon_limits());
        ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_ptr_copy(RUVI_COMPONENT_TYPE_DNS, slot(c, RUVI_COMPONENT_TYPE_DNS),
                                                             slot(b, RUVI_COMPONENT_TYPE_DNS),
                                                             ruvi_device_get_limits(c.get())));
        change.change(ruvi_device_get_dns(c.get()));
        EXPECT_EQ(0, components_equal(RUVI_COMPONENT_TYPE_DNS, b, c)) << change.name;
    }
}

TEST(DnsList, CopiesContentsIntoTheDestinationsOwnStorage)
{
    device_ptr source = make_device(daemon_limits());
    device_ptr destination = make_device(daemon_limits());
    add_subdomain(ruvi_device_get_dns(source.get()), "sub1", "ns1", "10.0.1.1");
    ruvi_dns* to = ruvi_device_get_dns(destination.get());
    // The destination's array is allotted with the device; the copy has to fill it and leave the
    // pointer as it was.
    ruvi_dns_subdomain* own = to->subdomains;
    ASSERT_EQ(HAL_ERROR_SUCCESS, copy_component(RUVI_COMPONENT_TYPE_DNS, destination, source, 0x0200));
    EXPECT_EQ(own, to->subdomains);
    // With a shared array the new name would appear in the destination as well.
    strcpy(ruvi_device_get_dns(source.get())->subdomains[0].name, "changed");
    EXPECT_STREQ("sub1", to->subdomains[0].name);
}

// Clearing resets the contents but keeps the array. Zeroing the whole structure would also wipe
// the list pointer, and the later add would have no place to write.
TEST(DnsList, ClearingKeepsTheListStorage)
{
    device_ptr device = make_device(daemon_limits());
    ruvi_dns* dns = ruvi_device_get_dns(device.get());
    ruvi_dns_subdomain* own = dns->subdomains;
    add_subdomain(dns, "sub1", "ns1", "10.0.1.1");
    strcpy(dns->domain_name, "tamor.velin");
    ruvi_component_ptr_clear(RUVI_COMPONENT_TYPE_DNS, slot(device, RUVI_COMPONENT_TYPE_DNS),
                             ruvi_device_get_limits(device.get()));
    EXPECT_EQ(own, dns->subdomains);
    EXPECT_EQ(0, dns->num_subdomains);
    EXPECT_STREQ("", dns->domain_name);
    // Read through the saved pointer: the entry's text is wiped too, not just hidden by the count.
    EXPECT_STREQ("", own[0].name);
    // An add after clearing starts again at slot 0, which shows that the kept storage is still
    // usable.
    add_subdomain(dns, "again", "ns", "10.0.2.1");
    EXPECT_STREQ("again", ruvi_dns_subdomain_get_name(ruvi_dns_subdomain_at_index(dns, 0)));
}

}  // namespace
