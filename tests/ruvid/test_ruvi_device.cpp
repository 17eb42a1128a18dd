// The device: creation from limits, its list wiring, clearing, the component
// info table and the enumeration texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ruvi_alloc.h"
#include "ruvi_device.h"
#include "test_ruvi_support.h"

using namespace ruvi_test;

namespace {

// --- creation ---------------------------------------------------------------

TEST(DeviceCreation, WiresEveryListToItsOwnStorage)
{
    // Kept in a local because the same values are later compared with the device's own copy and
    // bound the loops over the lists.
    ruvi_limits limits = daemon_limits();
    device_ptr device = make_device(limits);
    ASSERT_NE(nullptr, device);

    // Comparing the raw bytes means a field added to the limits is covered without changing this
    // test.
    EXPECT_EQ(0, memcmp(&limits, ruvi_device_get_limits(device.get()), sizeof(limits)));
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    ASSERT_NE(nullptr, ptp->unicast_devices);
    // All address slices are cut from one block that starts at the first entry's pointer. Slice i
    // begins i times the per-device maximum further on: with 3 addresses per device, entry 2
    // starts at element 6.
    const uint32_t* pool = ptp->unicast_devices[0].addresses;
    for (uint32_t i = 0; i < limits.max_ptp_unicast_devices; ++i) {
        EXPECT_EQ(pool + i * limits.max_ptp_unicast_device_addresses, ptp->unicast_devices[i].addresses) << i;
        // Every slot of every slice is writable: ASan reports any slice past the pool.
        for (uint32_t a = 0; a < limits.max_ptp_unicast_device_addresses; ++a)
            ptp->unicast_devices[i].addresses[a] = ip("10.0.0.1");
    }
    ruvi_dns* dns = ruvi_device_get_dns(device.get());
    ASSERT_NE(nullptr, dns->subdomains);
    // Writing into the highest permitted entry makes a list allocated too short show up under
    // ASan, just as the address writes do.
    strcpy(dns->subdomains[limits.max_dns_subdomains - 1].name, "last");
}

// A new device must be equal to one that was cleared explicitly, so callers can use it without a
// clear of their own.
TEST(DeviceCreation, StartsWithEveryComponentCleared)
{
    device_ptr device = make_device(daemon_limits());
    device_ptr reference = make_device(daemon_limits());
    ruvi_device_clear(reference.get());
    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        EXPECT_EQ(1, ruvi_component_ptr_equals(type, slot(device, type), slot(reference, type))) << type;
    // The counts are checked directly as well, so this does not rest on the comparison function
    // alone.
    EXPECT_EQ(0, ruvi_device_get_ptp(device.get())->num_unicast_devices);
    EXPECT_EQ(0, ruvi_device_get_dns(device.get())->num_subdomains);
}

// One way of altering the default sizes, with the result that creating a device from them must
// give.
struct sizes_case {
    const char* name;
    int index;  // 0..7 a component, 8 the device record, -1 none
    // Bytes added to the chosen default size. A value of -1 makes the record one byte too short.
    int delta;
    hal_error expected;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of sizes_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const sizes_case& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceSizes : public testing::TestWithParam<sizes_case> {};

// Each case starts from the default sizes and changes at most one of them, so a refusal can be put
// down to that single size.
TEST_P(DeviceSizes, RefusesSizesBelowTheDefaults)
{
    const sizes_case& c = GetParam();
    ruvi_sizes sizes;
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_sizes_init_default(&sizes));
    // The sum is done in int so that a negative delta subtracts, then goes back to the unsigned
    // size. Index -1 matches neither branch and leaves the defaults as they are.
    if (c.index == 8)
        sizes.device = static_cast<uint32_t>(static_cast<int>(sizes.device) + c.delta);
    else if (c.index >= 0)
        sizes.components[c.index] = static_cast<uint32_t>(static_cast<int>(sizes.components[c.index]) + c.delta);
    ruvi_limits limits = daemon_limits();
    // Starts as null so that the check after the call can tell whether a device was handed out.
    ruvi_device* device = nullptr;
    EXPECT_EQ(c.expected, ruvi_device_new(&sizes, &limits, &device));
    // A device must exist exactly when the call succeeded; a refusal may not leave one behind.
    EXPECT_EQ(c.expected == HAL_ERROR_SUCCESS, device != nullptr);
    // Runs for refused cases too, where the pointer is null, so deletion has to accept null.
    ruvi_device_delete(device);
}

// Larger records are accepted, shown for the base component and the device record, while one byte
// less is refused for each of the eight components and the device. The lambda turns the case names
// into test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSizes,
    testing::Values(sizes_case{"defaults", -1, 0, HAL_ERROR_SUCCESS},
                    sizes_case{"larger_base", 0, 64, HAL_ERROR_SUCCESS},
                    sizes_case{"larger_device", 8, 64, HAL_ERROR_SUCCESS},
                    sizes_case{"short_base", 0, -1, HAL_ERROR_INVALIDDATA},
                    sizes_case{"short_ptp", 1, -1, HAL_ERROR_INVALIDDATA},
                    sizes_case{"short_dhcp", 2, -1, HAL_ERROR_INVALIDDATA},
                    sizes_case{"short_dns", 3, -1, HAL_ERROR_INVALIDDATA},
                    sizes_case{"short_igmp", 4, -1, HAL_ERROR_INVALIDDATA},
                    sizes_case{"short_carp", 5, -1, HAL_ERROR_INVALIDDATA},
                    sizes_case{"short_utils", 6, -1, HAL_ERROR_INVALIDDATA},
                    sizes_case{"short_stats", 7, -1, HAL_ERROR_INVALIDDATA},
                    sizes_case{"short_device", 8, -1, HAL_ERROR_INVALIDDATA}),
    [](const testing::TestParamInfo<sizes_case>& info) { return std::string(info.param.name); });

TEST(DeviceCreation, RefusesMissingArguments)
{
    ruvi_limits limits = daemon_limits();
    // A recognisable non-null value that is never followed. If it is still there after the refused
    // call, the output argument was not written.
    ruvi_device* device = reinterpret_cast<ruvi_device*>(0x1);
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_device_new(nullptr, nullptr, &device));
    EXPECT_EQ(reinterpret_cast<ruvi_device*>(0x1), device);
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_device_new(nullptr, &limits, nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_sizes_init_default(nullptr));
    ruvi_device_delete(nullptr);
}

// A maximum of zero is a valid limit: creation succeeds, and copying a filled list into such a
// device succeeds as well but brings no entries over.
TEST(DeviceCreation, ZeroMaximaGiveEmptyListsThatStayEmpty)
{
    device_ptr empty = make_device(small_limits(0, 0, 0));
    ASSERT_NE(nullptr, empty);
    device_ptr source = make_device(daemon_limits());
    // The source needs an entry in each list, otherwise the zero counts checked below would prove
    // nothing about the copy.
    add_unicast_device(ruvi_device_get_ptp(source.get()), 319, 320, {"10.0.0.1"});
    add_subdomain(ruvi_device_get_dns(source.get()), "sub", "ns", "10.0.0.2");

    // The limits are those of the destination, because they describe how much room its lists have.
    // Passing the source's limits would permit writes into storage the empty device does not own.
    const ruvi_limits* limits = ruvi_device_get_limits(empty.get());
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_component_ptr_copy(RUVI_COMPONENT_TYPE_PTP, slot(empty, RUVI_COMPONENT_TYPE_PTP),
                                                         slot(source, RUVI_COMPONENT_TYPE_PTP), limits));
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_component_ptr_copy(RUVI_COMPONENT_TYPE_DNS, slot(empty, RUVI_COMPONENT_TYPE_DNS),
                                                         slot(source, RUVI_COMPONENT_TYPE_DNS), limits));
    EXPECT_EQ(0, ruvi_device_get_ptp(empty.get())->num_unicast_devices);
    EXPECT_EQ(0, ruvi_device_get_dns(empty.get())->num_subdomains);
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_device_clear(empty.get()));
}

// The pool holds max devices × max addresses; on the 32-bit appliance the
// largest limits a file or peer can name overflow size_t.
TEST(DeviceCreation, ListSizesAreCheckedForOverflow)
{
    uint32_t bytes32 = 0;
    // 65535 × 65535 is 4294836225, which still fits in 32 bits. Only the multiplication by the
    // element size of 4 overflows, so both steps have to be checked.
    EXPECT_FALSE(ruvi_checked_array_bytes<uint32_t>(65535, 65535, 4, &bytes32));
    // This product is exactly 2 to the power 32, which would wrap to 0 and look like a harmless
    // empty allocation.
    EXPECT_FALSE(ruvi_checked_array_bytes<uint32_t>(65536, 65536, 1, &bytes32));
    // These are the daemon limits: 102 devices × 3 addresses × 4 bytes is 1224.
    EXPECT_TRUE(ruvi_checked_array_bytes<uint32_t>(102, 3, 4, &bytes32));
    EXPECT_EQ(1224u, bytes32);
    uint64_t bytes64 = 0;
    // The same counts that fail in 32 bits fit in 64, so the outcome depends on the size type
    // given as the template argument.
    EXPECT_TRUE(ruvi_checked_array_bytes<uint64_t>(65535, 65535, 4, &bytes64));
    EXPECT_EQ(17179344900u, bytes64);
}

// --- clearing ---------------------------------------------------------------

void fill_every_component(ruvi_device* device)
{
    // Gives each of the eight components at least one non-default value, so that a clear which
    // skips a component is noticed. A new component needs a line here to be covered.
    ruvi_base* base = ruvi_device_get_base(device);
    base->config_flags = 1;
    strcpy(base->host_name, "host");
    base->address = sockaddr_of("10.0.0.1");
    ruvi_ptp* ptp = ruvi_device_get_ptp(device);
    ptp->config_flags = 0x7f;
    ptp->servo_state = 3;
    // Uses three addresses, so the device passed in must have been created with room for at least
    // that many per entry.
    add_unicast_device(ptp, 319, 320, {"10.0.0.1", "10.0.1.1", "10.0.2.1"});
    ruvi_device_get_dhcp(device)->range_end = ip("10.0.0.200");
    ruvi_dns* dns = ruvi_device_get_dns(device);
    strcpy(dns->domain_name, "tamor.velin");
    add_subdomain(dns, "sub", "ns", "10.0.0.2");
    ruvi_device_get_igmp(device)->rate = 125;
    ruvi_device_get_carp(device)->status_flags = 1;
    ruvi_device_get_utils(device)->tftpd_status = 4;
    ruvi_device_get_stats(device)->device_temperature = -5;
}

TEST(DeviceClear, EmptiesEveryComponentAndKeepsTheStorage)
{
    device_ptr device = make_device(small_limits(2, 3, 2));
    // Built with the same limits and never filled, it serves as the picture of an empty device.
    device_ptr fresh = make_device(small_limits(2, 3, 2));
    fill_every_component(device.get());
    // These pointers are taken before the clear so that the wiring afterwards can be compared with
    // them.
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    ruvi_ptp_unicast_device* devices = ptp->unicast_devices;
    uint32_t* first_slice = devices[0].addresses;
    ruvi_dns_subdomain* subdomains = ruvi_device_get_dns(device.get())->subdomains;

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_device_clear(device.get()));

    for (ruvi_component_type_t type = 0; type < RUVI_NUM_COMPONENTS; ++type)
        EXPECT_EQ(1, ruvi_component_ptr_equals(type, slot(device, type), slot(fresh, type))) << type;
    EXPECT_EQ(devices, ptp->unicast_devices);
    // The slice pointer lives inside the entry being cleared. Zeroing the entries wholesale would
    // lose it, and the next address written would go through a null pointer.
    EXPECT_EQ(first_slice, devices[0].addresses);
    EXPECT_EQ(subdomains, ruvi_device_get_dns(device.get())->subdomains);
    // Storage beyond the counts is cleared too, not only the counts.
    EXPECT_EQ(0u, devices[0].addresses[2]);
    EXPECT_EQ(0, devices[0].event_port);
    EXPECT_EQ('\0', subdomains[0].name[0]);
    EXPECT_EQ(0u, subdomains[0].nameserver_address);
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_device_clear(nullptr));
}

// Clears a single component instead of the whole device, then fills it again through the same
// record pointer. This works only if the clear keeps the list and its address slices wired.
TEST(DeviceClear, AClearedListCanBeFilledAgainInPlace)
{
    device_ptr device = make_device(small_limits(2, 3, 2));
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    add_unicast_device(ptp, 319, 320, {"10.0.0.1"});
    ruvi_component_ptr_clear(RUVI_COMPONENT_TYPE_PTP, slot(device, RUVI_COMPONENT_TYPE_PTP),
                             ruvi_device_get_limits(device.get()));
    add_unicast_device(ptp, 400, 401, {"10.0.0.9", "10.0.0.10"});
    EXPECT_EQ(1, ptp->num_unicast_devices);
    // Index 1 is the second address of the new entry, so the refill has replaced the single old
    // address and stored both new ones.
    EXPECT_EQ(ip("10.0.0.10"), ruvi_ptp_unicast_device_address_at_index(ruvi_ptp_unicast_device_at_index(ptp, 0), 1));
}

// --- the component info table -------------------------------------------------

struct info_row {
    // Also the index at which the row is looked up in RUVI_COMPONENT_INFOS.
    ruvi_component_type_t type;
    uint32_t size;
    ruvi_masks all;
    ruvi_masks config;
    ruvi_masks status;
};

// The expected masks are written out as numbers instead of being built from the model's own
// constants, so an accidental renumbering of bits fails here. A deliberate change to a component's
// parts has to be repeated in these rows.
TEST(ComponentInfos, MatchTheTableRowByRow)
{
    const info_row rows[] = {
        {RUVI_COMPONENT_TYPE_BASE, sizeof(ruvi_base), {0x0001, 0x0000, 0x01ff}, {0x0001, 0x0000, 0x017e},
         {0x0000, 0x0000, 0x0081}},
        {RUVI_COMPONENT_TYPE_PTP, sizeof(ruvi_ptp), {0x007f, 0x0000, 0x001f}, {0x007f, 0x0000, 0x0001},
         {0x0000, 0x0000, 0x001e}},
        {RUVI_COMPONENT_TYPE_DHCP, sizeof(ruvi_dhcp), {0x0001, 0x0000, 0x03ff}, {0x0001, 0x0000, 0x01ff},
         {0x0000, 0x0000, 0x0200}},
        {RUVI_COMPONENT_TYPE_DNS, sizeof(ruvi_dns), {0x0003, 0x0000, 0x03ff}, {0x0003, 0x0000, 0x032f},
         {0x0000, 0x0000, 0x00d0}},
        {RUVI_COMPONENT_TYPE_IGMP, sizeof(ruvi_igmp), {0x0001, 0x0000, 0x0007}, {0x0001, 0x0000, 0x0003},
         {0x0000, 0x0000, 0x0004}},
        {RUVI_COMPONENT_TYPE_CARP, sizeof(ruvi_carp), {0x0001, 0x0001, 0x001f}, {0x0001, 0x0000, 0x000f},
         {0x0000, 0x0001, 0x0010}},
        {RUVI_COMPONENT_TYPE_UTILS, sizeof(ruvi_utils), {0x0007, 0x0000, 0x0007}, {0x0007, 0x0000, 0x0000},
         {0x0000, 0x0000, 0x0007}},
        {RUVI_COMPONENT_TYPE_STATS, sizeof(ruvi_stats), {0x0000, 0x0001, 0x03ff}, {0x0000, 0x0000, 0x0000},
         {0x0000, 0x0001, 0x03ff}},
    };
    for (const info_row& row : rows) {
        // Names the component in failure messages, since the checks in the loop are the same for
        // each row.
        SCOPED_TRACE(ruvi_component_type_to_string(row.type));
        // The table is indexed by type number, so its rows must stay in the order of the component
        // types.
        const ruvi_component_info& info = RUVI_COMPONENT_INFOS[row.type];
        EXPECT_EQ(row.size, info.size);
        EXPECT_EQ(0, memcmp(&row.all, &info.all, sizeof(ruvi_masks)));
        EXPECT_EQ(0, memcmp(&row.config, &info.config, sizeof(ruvi_masks)));
        EXPECT_EQ(0, memcmp(&row.status, &info.status, sizeof(ruvi_masks)));
        // Each part is either configuration or status, never both or neither.
        EXPECT_EQ(0, info.config.configs & info.status.configs);
        // For the base component the last masks are 0x017e for configuration and 0x0081 for
        // status: they share no bit and together give 0x01ff.
        EXPECT_EQ(0, info.config.statuses & info.status.statuses);
        EXPECT_EQ(0, info.config.fields & info.status.fields);
        // Together the two halves must give the full mask, so a part added to the full mask alone
        // fails here.
        EXPECT_EQ(info.all.configs, info.config.configs | info.status.configs);
        EXPECT_EQ(info.all.statuses, info.config.statuses | info.status.statuses);
        EXPECT_EQ(info.all.fields, info.config.fields | info.status.fields);
    }
}

// --- generic operations on types the model does not know ---------------------

TEST(ComponentOperations, AnUnknownTypeTouchesNothing)
{
    device_ptr a = make_device(daemon_limits());
    device_ptr b = make_device(daemon_limits());
    fill_every_component(a.get());
    const ruvi_limits* limits = ruvi_device_get_limits(a.get());
    // Valid slots are passed along with the unknown types, so the type is the only reason left for
    // a refusal.
    const ruvi_component_ptr* base_a = slot(a, RUVI_COMPONENT_TYPE_BASE);
    const ruvi_component_ptr* base_b = slot(b, RUVI_COMPONENT_TYPE_BASE);
    // All bits are set so that the copy cannot come to nothing merely because no part was
    // selected.
    ruvi_masks all = {0xffff, 0xffff, 0xffff};
    // 8 is the first number after the last component, 9 the one beyond it, and the last is the
    // largest 32-bit value, which would reach far outside a table indexed by type.
    for (ruvi_component_type_t type : {8u, 9u, 0xffffffffu}) {
        SCOPED_TRACE(type);
        ruvi_component_ptr_clear(type, base_a, limits);
        EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_component_ptr_copy_fields(type, base_b, base_a, limits, &all));
        EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_component_ptr_copy(type, base_b, base_a, limits));
        // Even a record compared with itself gives 0 here: without a known type there is nothing
        // to compare by, so 0 does not prove a difference.
        EXPECT_EQ(0, ruvi_component_ptr_equals(type, base_a, base_a));
    }
    // The first record survived the clear and the second received nothing from the copies, whose
    // destination is the first of the two slots.
    EXPECT_STREQ("host", ruvi_device_get_base(a.get())->host_name);
    EXPECT_STREQ("", ruvi_device_get_base(b.get())->host_name);
    EXPECT_EQ(nullptr, ruvi_device_get_component_slot(a.get(), RUVI_COMPONENT_TYPE_UNKNOWN));
    EXPECT_EQ(nullptr, ruvi_device_get_component_slot(nullptr, RUVI_COMPONENT_TYPE_BASE));
}

TEST(ComponentOperations, MissingRecordsAreRefusedNotFollowed)
{
    device_ptr a = make_device(daemon_limits());
    const ruvi_limits* limits = ruvi_device_get_limits(a.get());
    const ruvi_component_ptr* base = slot(a, RUVI_COMPONENT_TYPE_BASE);
    // A slot that exists but holds a null record. That is a different case from a null slot
    // pointer, and both are tried below.
    ruvi_component_ptr none = nullptr;
    ruvi_masks all = {0xffff, 0xffff, 0xffff};
    // Each of the four calls leaves out one thing: the destination record, the source slot, the
    // limits, the masks. The rest stays valid, so no check can hide behind another.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER,
              ruvi_component_ptr_copy_fields(RUVI_COMPONENT_TYPE_BASE, &none, base, limits, &all));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER,
              ruvi_component_ptr_copy_fields(RUVI_COMPONENT_TYPE_BASE, base, nullptr, limits, &all));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER,
              ruvi_component_ptr_copy_fields(RUVI_COMPONENT_TYPE_BASE, base, base, nullptr, &all));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER,
              ruvi_component_ptr_copy_fields(RUVI_COMPONENT_TYPE_BASE, base, base, limits, nullptr));
    EXPECT_EQ(0, ruvi_component_ptr_equals(RUVI_COMPONENT_TYPE_BASE, base, &none));
    // These clears have no result to check; the test passes by getting through them without
    // following the null record or the null slot.
    ruvi_component_ptr_clear(RUVI_COMPONENT_TYPE_PTP, &none, limits);
    ruvi_component_ptr_clear(RUVI_COMPONENT_TYPE_PTP, nullptr, limits);
}

// --- component data -------------------------------------------------------------

TEST(ComponentData, PointsAtTheDevicesRecordWithNoMasks)
{
    device_ptr device = make_device(daemon_limits());
    ruvi_component_data data;
    // Filled with a non-zero pattern so that a member the init function forgets to set cannot pass
    // as zero.
    memset(&data, 0xab, sizeof(data));
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_DNS, device.get()));
    EXPECT_EQ(RUVI_COMPONENT_TYPE_DNS, data.type);
    // The data refers to the device's record and holds no copy, so the device has to outlive it.
    EXPECT_EQ(ruvi_device_get_dns(device.get()), data.component);
    EXPECT_TRUE(ruvi_masks_are_empty(&data.masks));

    add_subdomain(ruvi_device_get_dns(device.get()), "sub", "ns", "10.0.0.2");
    // Clearing through the data must act on the device itself, which is why the checks below read
    // the device's own list.
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_clear(&data, ruvi_device_get_limits(device.get())));
    EXPECT_EQ(0, ruvi_device_get_dns(device.get())->num_subdomains);
    EXPECT_EQ('\0', ruvi_device_get_dns(device.get())->subdomains[0].name[0]);
}

TEST(ComponentData, AnUnknownTypeOrNoDeviceLeavesNoRecord)
{
    device_ptr device = make_device(daemon_limits());
    ruvi_component_data data;
    memset(&data, 0xab, sizeof(data));
    // The type is stored even though the call is refused, while the component becomes null, so the
    // pattern bytes are never left behind as a pointer.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_component_data_init_device(&data, 8, device.get()));
    EXPECT_EQ(8u, data.type);
    EXPECT_EQ(nullptr, data.component);
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_BASE, nullptr));
    EXPECT_EQ(nullptr, data.component);
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_component_data_init_device(nullptr, 0, device.get()));
    // With no record there is nothing to clear. That counts as success, and the limits are not
    // needed for it.
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_component_data_clear(&data, nullptr));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_component_data_clear(nullptr, nullptr));
}

// --- texts and numbering ----------------------------------------------------------

TEST(ComponentTypes, HaveTheirTextsAndSetBits)
{
    // The set bit is 1 shifted by the type number, for example 1 << 5 = 0x20 for CARP. Unknown
    // types must give 0, since shifting by 32 or more is undefined for a 32-bit value.
    const struct {
        ruvi_component_type_t type;
        const char* upper;
        const char* lower;
        uint32_t bit;
    } rows[] = {
        {0, "BASE", "base", 0x01},   {1, "PTP", "ptp", 0x02},         {2, "DHCP", "dhcp", 0x04},
        {3, "DNS", "dns", 0x08},     {4, "IGMP", "igmp", 0x10},       {5, "CARP", "carp", 0x20},
        {6, "UTILS", "utils", 0x40}, {7, "STATS", "stats", 0x80},     {8, "UNKNOWN", "???", 0},
        {9, "UNKNOWN", "???", 0},    {0xffffffff, "UNKNOWN", "???", 0},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(row.upper, ruvi_component_type_to_string(row.type)) << row.type;
        EXPECT_STREQ(row.lower, ruvi_component_type_to_lower_string(row.type)) << row.type;
        EXPECT_EQ(row.bit, ruvi_component_set_bit(row.type)) << row.type;
    }
}

TEST(ComponentTypes, AreReadFromTextInAnyLetterCase)
{
    // Only the whole name matches: a prefix, an extra letter or a leading space gives 8, the
    // unknown type. The text "UNKNOWN" ends up there as well, so it converts back to the same
    // number.
    const struct {
        const char* text;
        ruvi_component_type_t type;
    } rows[] = {
        {"BASE", 0}, {"ptp", 1},  {"Dhcp", 2}, {"dNS", 3},    {"IGMP", 4},     {"carp", 5}, {"utils", 6},
        {"UtIlS", 6}, {"STATS", 7}, {"stats", 7}, {"", 8},    {"stat", 8},     {"statss", 8},
        {" base", 8}, {"UNKNOWN", 8},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.type, ruvi_component_type_from_string(row.text)) << '"' << row.text << '"';
    EXPECT_EQ(8u, ruvi_component_type_from_string(nullptr));
}

TEST(EnumerationTexts, DaemonStatus)
{
    // The position in the array is the status number, so the order matters.
    const char* expected[] = {"STOPPED", "RUNNING", "INVALID_CONFIG", "INVALID_STATUS", "SYSTEM_ERROR"};
    for (uint32_t status = 0; status < 5; ++status)
        EXPECT_STREQ(expected[status], ruvi_daemon_status_to_string(status));
    EXPECT_STREQ("UNKNOWN", ruvi_daemon_status_to_string(5));
    EXPECT_STREQ("UNKNOWN", ruvi_daemon_status_to_string(0xffff));
}

TEST(EnumerationTexts, VoduzoState)
{
    const char* expected[] = {"NONE",          "DISCONNECTED",          "CMM_CONNECTING",
                              "CMM_CONNECTED", "CONFIGURING_INTERFACE", "VODUZO_CONNECTING",
                              "VODUZO_REGISTERING", "VODUZO_CONNECTED"};
    for (uint32_t state = 0; state < 8; ++state)
        EXPECT_STREQ(expected[state], ruvi_voduzo_state_to_string(state));
    // The value for a state that was not reported and a number outside the range share the same
    // text, so the text alone cannot tell them apart.
    EXPECT_STREQ("?", ruvi_voduzo_state_to_string(RUVI_VODUZO_STATE_NOT_REPORTED));
    EXPECT_STREQ("?", ruvi_voduzo_state_to_string(1000));
}

TEST(EnumerationTexts, RedundancyModeBothWays)
{
    EXPECT_STREQ("NONE", ruvi_redundancy_mode_to_string(0));
    EXPECT_STREQ("MASTER", ruvi_redundancy_mode_to_string(1));
    EXPECT_STREQ("SLAVE", ruvi_redundancy_mode_to_string(2));
    // 3 is the unknown mode. Its text "?" reads back as 3, like any other text that is not a mode
    // name.
    EXPECT_STREQ("?", ruvi_redundancy_mode_to_string(3));
    const struct {
        const char* text;
        ruvi_redundancy_mode_t mode;
    } rows[] = {
        {"NONE", 0}, {"none", 0}, {"master", 1}, {"MaStEr", 1}, {"SLAVE", 2},
        {"slave", 2}, {"", 3},    {"backup", 3}, {"MASTERS", 3}, {"?", 3},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.mode, ruvi_redundancy_mode_from_string(row.text)) << '"' << row.text << '"';
    EXPECT_EQ(RUVI_REDUNDANCY_MODE_UNKNOWN, ruvi_redundancy_mode_from_string(nullptr));
}

TEST(EnumerationTexts, ServoAndPortStatesComeFromTheClockingTexts)
{
    EXPECT_STREQ("SYNC", ruvi_ptp_servo_state_to_string(3));
    // The upper-case text belongs to state 4 itself, whereas the lower-case one stands for numbers
    // past the last state. The difference in letter case is therefore significant.
    EXPECT_STREQ("UNKNOWN", ruvi_ptp_servo_state_to_string(4));
    EXPECT_STREQ("DELAY RESET", ruvi_ptp_servo_state_to_string(5));
    EXPECT_STREQ("unknown", ruvi_ptp_servo_state_to_string(6));
    EXPECT_STREQ("STARTUP", ruvi_ptp_port_state_to_string(0));
    EXPECT_STREQ("SLAVE", ruvi_ptp_port_state_to_string(9));
    EXPECT_STREQ("unknown", ruvi_ptp_port_state_to_string(10));
}

TEST(Versions, PackIntoThirtyTwoBitsAndBack)
{
    // Major takes the top 8 bits, minor the next 8 and patch the low 16, so 1.4.2 becomes
    // 0x01040002. The row with the largest values shows that the three parts fill all 32 bits
    // without overlapping.
    const struct {
        zerva_version version;
        uint32_t packed;
    } rows[] = {
        {{1, 4, 2}, 0x01040002u},
        {{0, 0, 0}, 0u},
        {{255, 255, 65535}, 0xffffffffu},
        {{2, 0, 0x1234}, 0x02001234u},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.packed, zerva_version_to_uint32(row.version));
        // Converting back is checked member by member, so two parts swapped in both directions
        // would still fail on the packed value above.
        zerva_version back = zerva_version_from_uint32(row.packed);
        EXPECT_EQ(row.version.major, back.major);
        EXPECT_EQ(row.version.minor, back.minor);
        EXPECT_EQ(row.version.patch, back.patch);
    }
}

TEST(Limits, AccessorsReturnTheirFields)
{
    // The expected numbers are those daemon_limits() supplies, so a change there has to be
    // followed here. They are read back through the device's copy, which covers the accessors and
    // the stored limits together.
    device_ptr device = make_device(daemon_limits());
    const ruvi_limits* limits = ruvi_device_get_limits(device.get());
    EXPECT_EQ(0x01040002u, zerva_version_to_uint32(ruvi_limits_get_server_version(limits)));
    EXPECT_EQ(102, ruvi_limits_max_ptp_unicast_devices(limits));
    EXPECT_EQ(3, ruvi_limits_max_ptp_unicast_device_addresses(limits));
    EXPECT_EQ(40, ruvi_limits_max_dns_subdomains(limits));
    EXPECT_EQ(1, ruvi_limits_min_igmp_rate(limits));
    EXPECT_EQ(1024, ruvi_limits_max_igmp_rate(limits));
    EXPECT_EQ(1048576u, ruvi_limits_get_memory_available_kb(limits));
}

}  // namespace
