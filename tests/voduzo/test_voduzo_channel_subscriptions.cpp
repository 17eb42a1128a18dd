// Subscription entries and tables: keys, change reporting of the setters,
// the socket addresses derived from endpoint records, and table capacity.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "named_cases.h"
#include "voduzo_subscription.h"

namespace voduzo_channel_subscriptions_test {

namespace {

using named_cases::CaseName;
using named_cases::PrintTo;

// The three ids differ in one place at a time: kDeviceAOtherProcess has kDeviceA's eight device
// bytes with another process id, and kDeviceB has the same process id with another last device
// byte. A comparison that left out either part would take two of them for equal.
const zerva_instance_id kDeviceA = {{{0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x10, 0x20, 0x30}}, 0x0101};
const zerva_instance_id kDeviceAOtherProcess = {{{0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x10, 0x20, 0x30}}, 0x0102};
const zerva_instance_id kDeviceB = {{{0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x10, 0x20, 0x31}}, 0x0101};

// Frees the table together with its entries. Entry pointers taken from a table point into it, so
// they must not be used once its Table has gone out of scope.
struct TableDeleter {
    void operator()(voduzo_client_subscriptions* table) const { voduzo_client_subscriptions_delete(table); }
};
typedef std::unique_ptr<voduzo_client_subscriptions, TableDeleter> Table;

// Takes the port as a plain number in host byte order, which is how the entry's getter returns it.
voduzo_client_tx_subscription_id TxId(uint16_t channel_type, const zerva_instance_id& id, uint16_t port)
{
    voduzo_client_tx_subscription_id tx = {};
    tx.channel_type = channel_type;
    tx.instance_id = id;
    tx.port = port;
    return tx;
}

// Goes through the library's own initialiser, so keys are built the way callers build them. A null
// name is allowed and gives a key without a name.
voduzo_client_rx_subscription_id RxId(uint16_t channel_type, const char* name, uint16_t port)
{
    voduzo_client_rx_subscription_id rx = {};
    voduzo_client_rx_subscription_id_initialise(&rx, channel_type, name, port);
    return rx;
}

// Fills both entries whatever count and mask say, so that a case can hold addresses that its count
// or mask leaves out and check that they are ignored.
voduzo_endpoint_addresses Addresses(uint16_t count, uint16_t mask, const char* a0, uint16_t p0, const char* a1,
                                    uint16_t p1)
{
    voduzo_endpoint_addresses addresses = {};
    addresses.count = count;
    addresses.mask = mask;
    addresses.entries[0].address = inet_addr(a0);
    addresses.entries[0].port = p0;
    addresses.entries[1].address = inet_addr(a1);
    addresses.entries[1].port = p1;
    return addresses;
}

// Looks at the raw bytes, padding included, so for a whole structure it asks for more than every
// field being zero.
bool IsAllZero(const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Initialising entries.

TEST(SubscriptionInitialise, TxEntryCarriesTypePortInstanceAndStatus)
{
    voduzo_client_subscription entry;
    // Fills the entry with a nonzero pattern, so that every zero and null seen later must come
    // from initialising.
    memset(&entry, 0xa5, sizeof(entry));
    const voduzo_client_tx_subscription_id id = TxId(VODUZO_CHANNEL_TYPE_METERING, kDeviceA, 41000);
    ASSERT_EQ(voduzo_client_subscription_initialise_tx(&entry, &id, VODUZO_RXSTATUS_UNICAST), HAL_ERROR_SUCCESS);

    // 0x2d is 1 + 4 + 8 + 32. An entry made from a receive key has 0x27, that is 1 + 2 + 4 + 32:
    // it has bit 1 for its device name where this one has bit 3 for its instance id.
    EXPECT_EQ(entry.flags, 0x2du);  // bits 0, 2, 3, 5
    EXPECT_EQ(voduzo_client_subscription_get_channel_type(&entry), 1);
    EXPECT_EQ(voduzo_client_subscription_get_port(&entry), 41000);
    ASSERT_NE(voduzo_client_subscription_get_instance_id(&entry), nullptr);
    EXPECT_EQ(memcmp(voduzo_client_subscription_get_instance_id(&entry), &kDeviceA, sizeof(kDeviceA)), 0);
    EXPECT_EQ(voduzo_client_subscription_get_rxstatus(&entry), 0x11);
    // What was not given reads as null. The flags decide this, not the contents of the field.
    EXPECT_EQ(voduzo_client_subscription_get_device_name(&entry), nullptr);
    EXPECT_EQ(voduzo_client_subscription_get_addresses(&entry), nullptr);
    // Cleared first: nothing of the earlier contents survives.
    EXPECT_TRUE(IsAllZero(entry.device_name, sizeof(entry.device_name)));
    // The record and the socket addresses derived from it are cleared together, so a reused entry
    // cannot send to the previous subscriber's address.
    EXPECT_TRUE(IsAllZero(&entry.addresses, sizeof(entry.addresses)));
    EXPECT_TRUE(IsAllZero(entry.sockaddrs, sizeof(entry.sockaddrs)));
}

TEST(SubscriptionInitialise, RxEntryCarriesTypeNamePortAndStatus)
{
    voduzo_client_subscription entry;
    // The same nonzero fill as in the transmit test, which here shows that the unused instance id
    // is cleared.
    memset(&entry, 0xa5, sizeof(entry));
    const voduzo_client_rx_subscription_id id = RxId(VODUZO_CHANNEL_TYPE_STATUS, "stage-left", 0);
    ASSERT_EQ(voduzo_client_subscription_initialise_rx(&entry, &id, VODUZO_RXSTATUS_PREPARING), HAL_ERROR_SUCCESS);

    EXPECT_EQ(entry.flags, 0x27u);  // bits 0, 1, 2, 5
    EXPECT_EQ(voduzo_client_subscription_get_channel_type(&entry), 2);
    EXPECT_STREQ(voduzo_client_subscription_get_device_name(&entry), "stage-left");
    // Port 0 is stored like any other port. The exact match treats it as a value and not as "any
    // port".
    EXPECT_EQ(voduzo_client_subscription_get_port(&entry), 0);
    EXPECT_EQ(voduzo_client_subscription_get_rxstatus(&entry), 1);
    EXPECT_EQ(voduzo_client_subscription_get_instance_id(&entry), nullptr);
    EXPECT_TRUE(IsAllZero(&entry.instance_id, sizeof(entry.instance_id)));
}

// A name that is too long is cut, not refused: 26 letters and the digits 0 to 4 make 31
// characters, and the terminator takes index 31.
TEST(SubscriptionInitialise, RxNameKeepsThirtyOneCharactersAndTerminator)
{
    voduzo_client_subscription entry;
    memset(&entry, 0xa5, sizeof(entry));
    const char* long_name = "abcdefghijklmnopqrstuvwxyz0123456789";  // 36 characters
    const voduzo_client_rx_subscription_id id = RxId(VODUZO_CHANNEL_TYPE_STATUS, long_name, 0);
    ASSERT_EQ(voduzo_client_subscription_initialise_rx(&entry, &id, 0), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(entry.device_name, "abcdefghijklmnopqrstuvwxyz01234");
    // The 0xa5 fill makes this meaningful, since an unwritten last byte would not be zero.
    EXPECT_EQ(entry.device_name[31], '\0');
}

// A null entry and a null key are refused alike. The calls with a valid entry but a null key must
// also leave that entry free, which the last check confirms.
TEST(SubscriptionInitialise, NullArgumentsAreRefused)
{
    voduzo_client_subscription entry = {};
    const voduzo_client_tx_subscription_id tx = TxId(1, kDeviceA, 1);
    const voduzo_client_rx_subscription_id rx = RxId(1, "x", 1);
    EXPECT_EQ(voduzo_client_subscription_clear(nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscription_initialise_tx(nullptr, &tx, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscription_initialise_tx(&entry, nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscription_initialise_rx(nullptr, &rx, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscription_initialise_rx(&entry, nullptr, 0), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_rx_subscription_id_initialise(nullptr, 1, "x", 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_FALSE(voduzo_client_subscription_in_use(&entry));
}

// ---------------------------------------------------------------------------
// Matching keys against entries.

struct TxMatchCase {
    // One key to compare with a fixed stored entry, and whether the two should match.
    const char* name;
    voduzo_client_tx_subscription_id id;
    bool matches;
};

class SubscriptionMatchesTx : public testing::TestWithParam<TxMatchCase> {};

// The key has to agree in full: type, eight device bytes, two process id bytes and port. The
// stored status is 0, which plays no part in matching.
TEST_P(SubscriptionMatchesTx, ComparesTypeAllTenInstanceBytesAndPort)
{
    voduzo_client_subscription entry = {};
    const voduzo_client_tx_subscription_id stored = TxId(VODUZO_CHANNEL_TYPE_METERING, kDeviceA, 41000);
    voduzo_client_subscription_initialise_tx(&entry, &stored, 0);
    EXPECT_EQ(voduzo_client_subscription_matches_tx(&entry, &GetParam().id), GetParam().matches);
}

// Every case after the first changes a single part of the key. OtherProcessSameDevice differs only
// in the last two of the ten instance bytes, so comparing the device bytes alone would fail it.
INSTANTIATE_TEST_SUITE_P(
    Keys, SubscriptionMatchesTx,
    testing::Values(TxMatchCase{"Same", TxId(1, kDeviceA, 41000), true},
                    TxMatchCase{"OtherChannelType", TxId(2, kDeviceA, 41000), false},
                    TxMatchCase{"OtherProcessSameDevice", TxId(1, kDeviceAOtherProcess, 41000), false},
                    TxMatchCase{"OtherDevice", TxId(1, kDeviceB, 41000), false},
                    TxMatchCase{"OtherPort", TxId(1, kDeviceA, 41001), false}),
    CaseName());

// Holds two expectations, because the same key is tried with the exact match and with the one that
// ignores the port.
struct RxMatchCase {
    const char* name;
    voduzo_client_rx_subscription_id id;
    bool matches;
    bool matches_ignoring_port;
};

class SubscriptionMatchesRx : public testing::TestWithParam<RxMatchCase> {};

// The name is compared in full and with regard to case. The variant that ignores the port relaxes
// nothing else: a wrong type or name still fails it.
TEST_P(SubscriptionMatchesRx, ComparesTypeExactNameAndPort)
{
    voduzo_client_subscription entry = {};
    const voduzo_client_rx_subscription_id stored = RxId(VODUZO_CHANNEL_TYPE_METERING, "desk", 5000);
    voduzo_client_subscription_initialise_rx(&entry, &stored, 0);
    EXPECT_EQ(voduzo_client_subscription_matches_rx(&entry, &GetParam().id), GetParam().matches);
    EXPECT_EQ(voduzo_client_subscription_matches_rx_ignore_port(&entry, &GetParam().id),
              GetParam().matches_ignoring_port);
}

// Port 0 in OtherPort shows that the exact match has no wildcard port. Prefix and Longer catch a
// comparison that stops at the shorter name, and NoName shows that a key without a name does not
// match a named entry.
INSTANTIATE_TEST_SUITE_P(
    Keys, SubscriptionMatchesRx,
    testing::Values(RxMatchCase{"Same", RxId(1, "desk", 5000), true, true},
                    RxMatchCase{"OtherPort", RxId(1, "desk", 0), false, true},
                    RxMatchCase{"OtherChannelType", RxId(3, "desk", 5000), false, false},
                    RxMatchCase{"CaseDiffers", RxId(1, "Desk", 5000), false, false},
                    RxMatchCase{"Prefix", RxId(1, "des", 5000), false, false},
                    RxMatchCase{"Longer", RxId(1, "desk2", 5000), false, false},
                    RxMatchCase{"NoName", RxId(1, nullptr, 5000), false, false}),
    CaseName());

// A free entry is all zero, so field by field it would equal a zero key. The match must therefore
// first check that the entry is in use, or lookups would return free slots.
TEST(SubscriptionMatches, FreeEntryMatchesNothingEvenWithZeroKey)
{
    voduzo_client_subscription entry = {};
    const voduzo_client_tx_subscription_id tx = {};
    const voduzo_client_rx_subscription_id rx = RxId(0, "", 0);
    EXPECT_FALSE(voduzo_client_subscription_matches_tx(&entry, &tx));
    EXPECT_FALSE(voduzo_client_subscription_matches_rx(&entry, &rx));
    EXPECT_FALSE(voduzo_client_subscription_matches_rx_ignore_port(&entry, &rx));
    // A null entry counts as no match rather than as an error.
    EXPECT_FALSE(voduzo_client_subscription_matches_tx(nullptr, &tx));
    EXPECT_FALSE(voduzo_client_subscription_matches_rx(nullptr, &rx));
}

// A key made from a null name and one made from an empty name are the same key, so an entry stored
// with one is found with the other.
TEST(SubscriptionMatches, EmptyNameKeyMatchesEntryWithoutName)
{
    voduzo_client_subscription entry = {};
    const voduzo_client_rx_subscription_id whole_type = RxId(VODUZO_CHANNEL_TYPE_BROADCAST, nullptr, 0);
    voduzo_client_subscription_initialise_rx(&entry, &whole_type, 0);
    const voduzo_client_rx_subscription_id empty = RxId(VODUZO_CHANNEL_TYPE_BROADCAST, "", 0);
    EXPECT_TRUE(voduzo_client_subscription_matches_rx(&entry, &empty));
}

// ---------------------------------------------------------------------------
// Setters report whether the entry changed.

TEST(SubscriptionSetDeviceName, ReportsChangeOnlyWhenNameOrPresenceDiffers)
{
    voduzo_client_subscription entry = {};
    const voduzo_client_tx_subscription_id id = TxId(1, kDeviceA, 1);
    // Made from a transmit key, so the entry is in use but starts without a device name.
    voduzo_client_subscription_initialise_tx(&entry, &id, 0);

    // One call of the setter: the name passed, the result expected, and what the entry holds
    // afterwards.
    struct Step {
        const char* name;
        int changed;
        const char* held;  // NULL: no name
    };
    // The steps run in this order on one entry, and each result depends on the state left by the
    // step before. "desk" gives 1 the first time and 0 the second.
    const Step steps[] = {
        {"", 0, nullptr},          // empty on an entry without a name
        {nullptr, 0, nullptr},     // NULL likewise
        {"desk", 1, "desk"},       // first name
        {"desk", 0, "desk"},       // the name it already holds
        {"desk-2", 1, "desk-2"},   // another name
        {"", 1, nullptr},          // cleared
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name != nullptr ? step.name : "(null)");
        EXPECT_EQ(voduzo_client_subscription_set_device_name(&entry, step.name), step.changed);
        if (step.held == nullptr) {
            // Clearing shows in three places: the getter returns null, the flag is off and the
            // bytes are zero. Bytes left behind could show through when a shorter name is set
            // later.
            EXPECT_EQ(voduzo_client_subscription_get_device_name(&entry), nullptr);
            EXPECT_EQ(entry.flags & VODUZO_CLIENT_SUBSCRIPTION_FLAG_DEVICE_NAME, 0u);
            EXPECT_TRUE(IsAllZero(entry.device_name, sizeof(entry.device_name)));
        } else {
            EXPECT_STREQ(voduzo_client_subscription_get_device_name(&entry), step.held);
        }
    }
}

// The comparison is made on the name as it would be stored. The 36-character name is kept as its
// first 31 characters, so passing just those 31 changes nothing.
TEST(SubscriptionSetDeviceName, OverlongNameEqualInItsFirst31IsNoChange)
{
    voduzo_client_subscription entry = {};
    EXPECT_EQ(voduzo_client_subscription_set_device_name(&entry, "abcdefghijklmnopqrstuvwxyz0123456789"), 1);
    EXPECT_EQ(voduzo_client_subscription_set_device_name(&entry, "abcdefghijklmnopqrstuvwxyz01234"), 0);
    EXPECT_STREQ(entry.device_name, "abcdefghijklmnopqrstuvwxyz01234");
}

// Goes through absent, set, same, other and removed on one entry. Setting null removes the id and
// counts as a change only if there was one. The entry was never initialised, so the setter does
// not need it to be in use.
TEST(SubscriptionSetInstanceId, ReportsChangeOfValueOrPresence)
{
    voduzo_client_subscription entry = {};
    EXPECT_EQ(voduzo_client_subscription_set_instance_id(&entry, nullptr), 0);
    EXPECT_EQ(voduzo_client_subscription_set_instance_id(&entry, &kDeviceA), 1);
    EXPECT_EQ(voduzo_client_subscription_set_instance_id(&entry, &kDeviceA), 0);
    // The device bytes are the same and only the process id goes from 0x0101 to 0x0102, which is
    // enough to count as a change.
    EXPECT_EQ(voduzo_client_subscription_set_instance_id(&entry, &kDeviceAOtherProcess), 1);
    ASSERT_NE(voduzo_client_subscription_get_instance_id(&entry), nullptr);
    EXPECT_EQ(voduzo_client_subscription_get_instance_id(&entry)->process_id, 0x0102);
    EXPECT_EQ(voduzo_client_subscription_set_instance_id(&entry, nullptr), 1);
    EXPECT_EQ(voduzo_client_subscription_get_instance_id(&entry), nullptr);
}

// Presence is kept apart from the value, so an id of zeros is reported as a change from "none" and
// is returned by the getter.
TEST(SubscriptionSetInstanceId, AllZeroIdIsStillAPresentId)
{
    voduzo_client_subscription entry = {};
    const zerva_instance_id zero = {};
    EXPECT_EQ(voduzo_client_subscription_set_instance_id(&entry, &zero), 1);
    EXPECT_NE(voduzo_client_subscription_get_instance_id(&entry), nullptr);
}

TEST(SubscriptionSetStatus, ReportsChangeOfValueOrPresence)
{
    voduzo_client_subscription entry = {};
    // The stored value is 0 before and after, but the status goes from absent to present, and that
    // is a change. The second call finds it present and equal and returns 0.
    EXPECT_EQ(voduzo_client_subscription_set_status(&entry, 0), 1);  // status 0 where none was set
    EXPECT_EQ(voduzo_client_subscription_set_status(&entry, 0), 0);
    EXPECT_EQ(voduzo_client_subscription_set_status(&entry, VODUZO_RXSTATUS_RESOLVED), 1);
    EXPECT_EQ(voduzo_client_subscription_get_rxstatus(&entry), 2);
}

// The setters answer a null entry with 0, the same as "nothing changed", so their result cannot be
// used to detect it. voduzo_client_subscription_update_sockaddrs returns an error code and does
// report it.
TEST(SubscriptionSetters, NullEntryChangesNothing)
{
    const voduzo_endpoint_addresses addresses = Addresses(1, 1, "10.0.0.1", 1, "0.0.0.0", 0);
    EXPECT_EQ(voduzo_client_subscription_set_device_name(nullptr, "x"), 0);
    EXPECT_EQ(voduzo_client_subscription_set_instance_id(nullptr, &kDeviceA), 0);
    EXPECT_EQ(voduzo_client_subscription_set_addresses(nullptr, &addresses), 0);
    EXPECT_EQ(voduzo_client_subscription_set_status(nullptr, 1), 0);
    EXPECT_EQ(voduzo_client_subscription_get_device_name(nullptr), nullptr);
    EXPECT_EQ(voduzo_client_subscription_get_addresses(nullptr), nullptr);
    EXPECT_EQ(voduzo_client_subscription_get_instance_id(nullptr), nullptr);
    EXPECT_EQ(voduzo_client_subscription_update_sockaddrs(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// ---------------------------------------------------------------------------
// Addresses and the socket addresses derived from them.

struct AddressCase {
    const char* name;
    voduzo_endpoint_addresses given;
    uint16_t stored_count;
    uint16_t stored_mask;
    bool has_network[2];
};

class SubscriptionSetAddresses : public testing::TestWithParam<AddressCase> {};

// The record is cut to the two slots before it is stored, and the socket addresses are derived
// from the stored form. A network has one only if its index is below the count and its mask bit is
// set.
TEST_P(SubscriptionSetAddresses, StoresClampedRecordAndDerivesSocketAddresses)
{
    const AddressCase& c = GetParam();
    voduzo_client_subscription entry;
    memset(&entry, 0, sizeof(entry));
    // Whatever was derived before must not outlive the new record.
    memset(entry.sockaddrs, 0x5a, sizeof(entry.sockaddrs));
    // The entry had no record before, so even the Empty case is reported as a change.
    EXPECT_EQ(voduzo_client_subscription_set_addresses(&entry, &c.given), 1);

    const voduzo_endpoint_addresses* stored = voduzo_client_subscription_get_addresses(&entry);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->count, c.stored_count);
    EXPECT_EQ(stored->mask, c.stored_mask);

    const uint16_t ports[2] = {c.given.entries[0].port, c.given.entries[1].port};
    for (uint16_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const hal_sockaddr* address = voduzo_client_subscription_get_sockaddr(&entry, n);
        if (!c.has_network[n]) {
            EXPECT_EQ(address, nullptr);
            // The zeros must have replaced the 0x5a pattern, so a network that drops out of the
            // record loses its old socket address.
            EXPECT_TRUE(IsAllZero(&entry.sockaddrs[n], sizeof(entry.sockaddrs[n])));
            continue;
        }
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->addr.in.sin_family, AF_INET);
        // The address is already in network byte order in the record and is copied as it is. The
        // port is held in host byte order and converted, hence the ntohs below.
        EXPECT_EQ(address->addr.in.sin_addr.s_addr, c.given.entries[n].address);
        EXPECT_EQ(ntohs(address->addr.in.sin_port), ports[n]);
    }
    // There are two slots, so index 2 yields null instead of a read past the array.
    EXPECT_EQ(voduzo_client_subscription_get_sockaddr(&entry, 2), nullptr);
}

// Count and mask are both cut to the two slots, but the mask is not cut to the count.
// CountBeyondSlots goes from 9 and 0xffff to 2 and 0x3, while MaskBeyondCount keeps mask 0x3 with
// count 1, and the count then rules out the second network.
INSTANTIATE_TEST_SUITE_P(
    Records, SubscriptionSetAddresses,
    testing::Values(
        AddressCase{"TwoNetworks", Addresses(2, 0x3, "10.1.0.5", 4001, "10.2.0.5", 4002), 2, 0x3, {true, true}},
        AddressCase{"SecondOnly", Addresses(2, 0x2, "10.1.0.5", 4001, "10.2.0.5", 4002), 2, 0x2, {false, true}},
        // A mask bit above the count names no entry.
        AddressCase{"MaskBeyondCount", Addresses(1, 0x3, "10.1.0.5", 4001, "10.2.0.5", 4002), 1, 0x3, {true, false}},
        AddressCase{"CountBeyondSlots", Addresses(9, 0xffff, "10.1.0.5", 4001, "10.2.0.5", 4002), 2, 0x3,
                    {true, true}},
        AddressCase{"HugeCountNoMask", Addresses(0xffff, 0x0, "10.1.0.5", 4001, "10.2.0.5", 4002), 2, 0x0,
                    {false, false}},
        AddressCase{"Empty", Addresses(0, 0x0, "0.0.0.0", 0, "0.0.0.0", 0), 0, 0x0, {false, false}}),
    CaseName());

// Changes are judged on the record as it would be stored, so a caller that keeps passing the same
// oversized record does not cause a change each time.
TEST(SubscriptionSetAddressesChange, ComparesTheClampedRecords)
{
    voduzo_client_subscription entry = {};
    const voduzo_endpoint_addresses first = Addresses(2, 0x3, "10.1.0.5", 4001, "10.2.0.5", 4002);
    // Count 7 is cut to 2 and mask 0xff to 0x3, which makes this equal to the first record, so
    // setting it returns 0.
    const voduzo_endpoint_addresses same_clamped = Addresses(7, 0xff, "10.1.0.5", 4001, "10.2.0.5", 4002);
    // Only the second entry's port differs, 4003 instead of 4002, so the comparison has to reach
    // the last entry.
    const voduzo_endpoint_addresses other_port = Addresses(2, 0x3, "10.1.0.5", 4001, "10.2.0.5", 4003);
    const voduzo_endpoint_addresses empty = Addresses(0, 0, "0.0.0.0", 0, "0.0.0.0", 0);

    EXPECT_EQ(voduzo_client_subscription_set_addresses(&entry, &first), 1);
    EXPECT_EQ(voduzo_client_subscription_set_addresses(&entry, &first), 0);
    EXPECT_EQ(voduzo_client_subscription_set_addresses(&entry, &same_clamped), 0);
    EXPECT_EQ(voduzo_client_subscription_set_addresses(&entry, &other_port), 1);
    // Null removes the record and its derived socket addresses with it. Removing it a second time
    // changes nothing and returns 0.
    EXPECT_EQ(voduzo_client_subscription_set_addresses(&entry, nullptr), 1);
    EXPECT_EQ(voduzo_client_subscription_get_addresses(&entry), nullptr);
    EXPECT_EQ(voduzo_client_subscription_get_sockaddr(&entry, 0), nullptr);
    EXPECT_TRUE(IsAllZero(entry.sockaddrs, sizeof(entry.sockaddrs)));
    EXPECT_EQ(voduzo_client_subscription_set_addresses(&entry, nullptr), 0);
    // An empty record is present all the same.
    EXPECT_EQ(voduzo_client_subscription_set_addresses(&entry, &empty), 1);
    EXPECT_NE(voduzo_client_subscription_get_addresses(&entry), nullptr);
}

TEST(SubscriptionUpdateSockaddrs, RecordWrittenDirectlyStaysWithinTheTwoSlots)
{
    // Entries are plain records that a reader may fill field by field; an
    // oversized count must still not write beyond the two socket addresses.
    struct Guarded {
        // The guard bytes come after the entry in the same structure, so a write running past the
        // entry's end would alter them.
        voduzo_client_subscription entry;
        uint8_t guard[64];
    } guarded;
    memset(&guarded, 0, sizeof(guarded));
    // The flag is set by hand because the setter, which would cut the count to 2, is not used
    // here. The update has to limit the count of 40 and the mask of 0xffff itself.
    guarded.entry.flags = VODUZO_CLIENT_SUBSCRIPTION_FLAG_ADDRESSES;
    guarded.entry.addresses = Addresses(40, 0xffff, "10.1.0.5", 4001, "10.2.0.5", 4002);
    memset(guarded.guard, 0xc3, sizeof(guarded.guard));

    ASSERT_EQ(voduzo_client_subscription_update_sockaddrs(&guarded.entry), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ntohs(guarded.entry.sockaddrs[0].addr.in.sin_port), 4001);
    EXPECT_EQ(ntohs(guarded.entry.sockaddrs[1].addr.in.sin_port), 4002);
    // The first altered byte ends the test, as ASSERT returns from the function.
    for (uint8_t byte : guarded.guard)
        ASSERT_EQ(byte, 0xc3);
    // The status is not derived from the addresses, so it must still hold the zero from the
    // memset.
    EXPECT_EQ(guarded.entry.rx_status, 0);
}

// ---------------------------------------------------------------------------
// Tables.

TEST(SubscriptionTable, NewTableHasFreeEntriesOfItsSize)
{
    // The size is fixed when the table is made. The other tests rely on this: adding to a table
    // without a free entry fails instead of enlarging it.
    Table table(voduzo_client_subscriptions_new(16));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(voduzo_client_subscriptions_size(table.get()), 16);
    for (uint16_t i = 0; i < 16; ++i) {
        voduzo_client_subscription* entry = voduzo_client_subscriptions_subscription_at_index(table.get(), i);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(IsAllZero(entry, sizeof(*entry)));
        // The two accessors differ for a free entry: the plain one returns the slot so that it can
        // be filled, the const one returns null. Code that walks the entries in use can therefore
        // skip nulls with the const one.
        EXPECT_EQ(voduzo_client_subscriptions_subscription_at_index_const(table.get(), i), nullptr);
    }
    // Valid indexes run from 0 to 15. The index equal to the size already yields null.
    EXPECT_EQ(voduzo_client_subscriptions_subscription_at_index(table.get(), 16), nullptr);
    EXPECT_EQ(voduzo_client_subscriptions_size(nullptr), 0);
}

// Fills all 16 slots and checks that a further add fails without side effects: no entry is handed
// back, and the refused key cannot be found afterwards.
TEST(SubscriptionTable, FullTableRefusesAnotherEntry)
{
    Table table(voduzo_client_subscriptions_new(16));
    ASSERT_NE(table, nullptr);
    for (uint16_t i = 0; i < 16; ++i) {
        const std::string name = "device-" + std::to_string(i);
        const voduzo_client_rx_subscription_id id = RxId(1, name.c_str(), 0);
        voduzo_client_subscription* entry = nullptr;
        ASSERT_EQ(voduzo_client_subscriptions_add_rx_subscription(table.get(), &id, 0, &entry), HAL_ERROR_SUCCESS);
        // In a new table, entries are taken in index order, so the i-th add returns slot i.
        EXPECT_EQ(entry, voduzo_client_subscriptions_subscription_at_index(table.get(), i));
    }
    const voduzo_client_rx_subscription_id extra = RxId(1, "one-too-many", 0);
    voduzo_client_subscription* entry = nullptr;
    EXPECT_EQ(voduzo_client_subscriptions_add_rx_subscription(table.get(), &extra, 0, &entry), HAL_ERROR_NOBUFS);
    EXPECT_EQ(entry, nullptr);
    const voduzo_client_tx_subscription_id tx = TxId(1, kDeviceA, 1);
    // Transmit and receive subscriptions share the same slots, so a table full of receive entries
    // refuses a transmit entry too. The last argument may be null when the caller does not need
    // the new entry.
    EXPECT_EQ(voduzo_client_subscriptions_add_tx_subscription(table.get(), &tx, 0, nullptr), HAL_ERROR_NOBUFS);
    EXPECT_EQ(voduzo_client_subscriptions_get_rx_subscription(table.get(), &extra), nullptr);
}

// Size 0 gives a real table and not null, so null from voduzo_client_subscriptions_new cannot be
// read as "no entries wanted". Adds fail with the same error as for any full table.
TEST(SubscriptionTable, TableOfNoEntriesIsAlwaysFull)
{
    Table table(voduzo_client_subscriptions_new(0));
    ASSERT_NE(table, nullptr);
    const voduzo_client_tx_subscription_id tx = TxId(1, kDeviceA, 1);
    EXPECT_EQ(voduzo_client_subscriptions_add_tx_subscription(table.get(), &tx, 0, nullptr), HAL_ERROR_NOBUFS);
    EXPECT_EQ(voduzo_client_subscriptions_subscription_at_index(table.get(), 0), nullptr);
}

// Removing an entry does not move the others: the slot in the middle becomes free, and pointers to
// its neighbours stay correct.
TEST(SubscriptionTable, RemovedEntryIsReusedFirst)
{
    Table table(voduzo_client_subscriptions_new(4));
    ASSERT_NE(table, nullptr);
    voduzo_client_subscription* entries[3] = {};
    const char* names[3] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        const voduzo_client_rx_subscription_id id = RxId(1, names[i], 0);
        ASSERT_EQ(voduzo_client_subscriptions_add_rx_subscription(table.get(), &id, 0, &entries[i]),
                  HAL_ERROR_SUCCESS);
    }
    ASSERT_EQ(voduzo_client_subscriptions_remove_subscription(table.get(), entries[1]), HAL_ERROR_SUCCESS);
    // The slot still belongs to the table, so the old pointer can be read here. It no longer
    // stands for the subscription "b", though, and after the next add it refers to a different
    // one.
    EXPECT_TRUE(IsAllZero(entries[1], sizeof(*entries[1])));
    EXPECT_EQ(voduzo_client_subscriptions_subscription_at_index_const(table.get(), 1), nullptr);

    const voduzo_client_tx_subscription_id tx = TxId(VODUZO_CHANNEL_TYPE_METERING, kDeviceB, 7000);
    voduzo_client_subscription* added = nullptr;
    ASSERT_EQ(voduzo_client_subscriptions_add_tx_subscription(table.get(), &tx, VODUZO_RXSTATUS_UNICAST, &added),
              HAL_ERROR_SUCCESS);
    // Slots 1 and 3 are both free at this point, and the lower one is used. An entry of the other
    // kind can take it, as slots are not tied to transmit or receive.
    EXPECT_EQ(added, entries[1]);
    EXPECT_EQ(voduzo_client_subscriptions_get_tx_subscription(table.get(), &tx), entries[1]);
}

// Two entries share type and name and differ only in port, which makes the result of the lookup
// that ignores the port depend on their order in the table.
TEST(SubscriptionTable, LookupsGiveFirstMatchInIndexOrder)
{
    Table table(voduzo_client_subscriptions_new(8));
    ASSERT_NE(table, nullptr);
    const voduzo_client_rx_subscription_id other = RxId(1, "desk", 0);
    const voduzo_client_rx_subscription_id port_a = RxId(1, "stage", 100);
    const voduzo_client_rx_subscription_id port_b = RxId(1, "stage", 200);
    voduzo_client_subscription* entries[3] = {};
    ASSERT_EQ(voduzo_client_subscriptions_add_rx_subscription(table.get(), &other, 0, &entries[0]), 0u);
    ASSERT_EQ(voduzo_client_subscriptions_add_rx_subscription(table.get(), &port_a, 0, &entries[1]), 0u);
    ASSERT_EQ(voduzo_client_subscriptions_add_rx_subscription(table.get(), &port_b, 0, &entries[2]), 0u);

    EXPECT_EQ(voduzo_client_subscriptions_get_rx_subscription(table.get(), &port_b), entries[2]);
    // The key names port 200, but with the port ignored the entry with port 100 matches too and
    // comes first, at index 1.
    EXPECT_EQ(voduzo_client_subscriptions_get_rx_subscription_ignore_port(table.get(), &port_b), entries[1]);
    const voduzo_client_rx_subscription_id any_port = RxId(1, "stage", 0);
    // Port 0 is no wildcard for the exact lookup. A caller that does not know the port has to use
    // the variant that ignores it.
    EXPECT_EQ(voduzo_client_subscriptions_get_rx_subscription(table.get(), &any_port), nullptr);
    EXPECT_EQ(voduzo_client_subscriptions_get_rx_subscription_ignore_port(table.get(), &any_port), entries[1]);
    const voduzo_client_tx_subscription_id tx = TxId(1, kDeviceA, 0);
    // The table holds only receive entries, so a transmit key finds none of them.
    EXPECT_EQ(voduzo_client_subscriptions_get_tx_subscription(table.get(), &tx), nullptr);
    EXPECT_EQ(voduzo_client_subscriptions_get_rx_subscription(nullptr, &port_a), nullptr);
    EXPECT_EQ(voduzo_client_subscriptions_get_rx_subscription(table.get(), nullptr), nullptr);
}

// An entry can be removed only through the table that holds it. Otherwise a wrong pointer would
// clear a slot that another table still counts as in use.
TEST(SubscriptionTable, RemoveRefusesEntryOfAnotherTable)
{
    Table table(voduzo_client_subscriptions_new(2));
    Table other(voduzo_client_subscriptions_new(2));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(other, nullptr);
    const voduzo_client_tx_subscription_id tx = TxId(1, kDeviceA, 1);
    voduzo_client_subscription* foreign = nullptr;
    ASSERT_EQ(voduzo_client_subscriptions_add_tx_subscription(other.get(), &tx, 0, &foreign), HAL_ERROR_SUCCESS);
    // Lies on the stack and in no table, which covers a pointer that is not a slot anywhere.
    voduzo_client_subscription loose = {};

    EXPECT_EQ(voduzo_client_subscriptions_remove_subscription(table.get(), foreign), HAL_ERROR_INVALIDPARAMETER);
    // The refusal must come before anything is cleared, so the other table's subscription is still
    // in use.
    EXPECT_TRUE(voduzo_client_subscription_in_use(foreign));
    EXPECT_EQ(voduzo_client_subscriptions_remove_subscription(table.get(), &loose), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscriptions_remove_subscription(table.get(), nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscriptions_remove_subscription(nullptr, foreign), HAL_ERROR_INVALIDPARAMETER);
}

TEST(SubscriptionTable, ClearFreesEveryEntry)
{
    Table table(voduzo_client_subscriptions_new(3));
    ASSERT_NE(table, nullptr);
    for (uint16_t i = 0; i < 3; ++i) {
        // The loop index serves as port, so the three keys differ and three slots are filled.
        const voduzo_client_tx_subscription_id tx = TxId(1, kDeviceA, i);
        ASSERT_EQ(voduzo_client_subscriptions_add_tx_subscription(table.get(), &tx, 0, nullptr), HAL_ERROR_SUCCESS);
    }
    ASSERT_EQ(voduzo_client_subscriptions_clear(table.get()), HAL_ERROR_SUCCESS);
    // The const accessor returns null for a free slot, which makes it a direct test that the entry
    // was freed.
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(voduzo_client_subscriptions_subscription_at_index_const(table.get(), i), nullptr);
    EXPECT_EQ(voduzo_client_subscriptions_clear(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST(SubscriptionTable, AddChecksArguments)
{
    // One slot, which stays free throughout, so the errors below come from the arguments and not
    // from a full table, which would give HAL_ERROR_NOBUFS.
    Table table(voduzo_client_subscriptions_new(1));
    const voduzo_client_tx_subscription_id tx = TxId(1, kDeviceA, 1);
    const voduzo_client_rx_subscription_id rx = RxId(1, "x", 1);
    EXPECT_EQ(voduzo_client_subscriptions_add_tx_subscription(nullptr, &tx, 0, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscriptions_add_tx_subscription(table.get(), nullptr, 0, nullptr),
              HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscriptions_add_rx_subscription(nullptr, &rx, 0, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(voduzo_client_subscriptions_add_rx_subscription(table.get(), nullptr, 0, nullptr),
              HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace

}  // namespace voduzo_channel_subscriptions_test
