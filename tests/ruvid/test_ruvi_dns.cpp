// DNS helpers: netmask prefix lengths, reverse-zone labels and the
// subdomain lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ruvi_device.h"
#include "test_ruvi_support.h"

using namespace ruvi_test;

namespace {

// Turns dotted text into address values with ip() and checks the prefix and reverse-zone helpers
// by number, result code and buffer content. The lookup tests share a fixture that builds a
// device, adds three subdomains through dns() and plants a further name behind the count. Hits are
// mostly judged by the address of the list slot, so an equal copy of an entry would not pass. A
// miss is a null pointer.
TEST(NetmaskPrefixLength, CountsLeadingOnesUpToTheFirstZero)
{
    const struct {
        const char* netmask;
        uint32_t length;
    } rows[] = {
        {"255.255.255.0", 24}, {"255.0.255.0", 8},      {"0.0.0.0", 0},      {"255.255.255.255", 32},
        {"255.255.254.0", 23}, {"128.0.0.0", 1},        {"255.255.255.254", 31}, {"0.255.255.255", 0},
        {"255.255.0.0", 16},   {"255.128.255.255", 9},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.length, ruvi_get_netmask_prefix_length(ip(row.netmask))) << row.netmask;
}

struct reverse_case {
    const char* name;
    const char* subnet;
    const char* netmask;
    // Room announced to the function; it may be smaller than the 32 bytes the test owns, but must
    // not be larger.
    size_t size;
    hal_error result;
    const char* text;  // what the buffer holds afterwards
};

// gtest finds this through the namespace of reverse_case, so it has to stay beside the struct.
void PrintTo(const reverse_case& c, std::ostream* os)
{
    *os << c.name;
}

class ReverseSubnet : public testing::TestWithParam<reverse_case> {};

TEST_P(ReverseSubnet, Case)
{
    const reverse_case& c = GetParam();
    char buffer[32];
    // The marker reveals writes by a refused call: those rows expect it back unchanged.
    strcpy(buffer, "untouched");
    EXPECT_EQ(c.result, ruvi_print_reverse_subnet(ip(c.subnet), ip(c.netmask), buffer, c.size));
    EXPECT_STREQ(c.text, buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReverseSubnet,
    testing::Values(reverse_case{"prefix_24", "192.168.10.0", "255.255.255.0", 32, HAL_ERROR_SUCCESS, "10.168.192"},
                    reverse_case{"prefix_16", "192.168.0.0", "255.255.0.0", 32, HAL_ERROR_SUCCESS, "168.192"},
                    reverse_case{"prefix_8", "10.0.0.0", "255.0.0.0", 32, HAL_ERROR_SUCCESS, "10"},
                    reverse_case{"prefix_32", "192.168.10.7", "255.255.255.255", 32, HAL_ERROR_SUCCESS,
                                 "7.10.168.192"},
                    reverse_case{"prefix_23", "192.168.10.0", "255.255.254.0", 32, HAL_ERROR_INVALIDPARAMETER,
                                 "untouched"},
                    reverse_case{"prefix_0", "192.168.10.0", "0.0.0.0", 32, HAL_ERROR_INVALIDPARAMETER, "untouched"},
                    reverse_case{"cut_to_the_buffer", "192.168.10.0", "255.255.255.0", 5, HAL_ERROR_SUCCESS, "10.1"},
                    reverse_case{"no_room", "192.168.10.0", "255.255.255.0", 0, HAL_ERROR_INVALIDPARAMETER,
                                 "untouched"}),
    [](const testing::TestParamInfo<reverse_case>& info) { return std::string(info.param.name); });

// The same subnet and mask succeed in the prefix_8 row, so the null buffer alone causes the
// refusal.
TEST(ReverseSubnetArguments, RefusesNoBuffer)
{
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_print_reverse_subnet(ip("10.0.0.0"), ip("255.0.0.0"), nullptr, 16));
}

// The name alpha is stored twice with different nameservers, so a lookup by name shows which entry
// wins.
class SubdomainLookup : public testing::Test {
protected:
    SubdomainLookup() : device_(make_device(daemon_limits()))
    {
        add_subdomain(dns(), "alpha", "ns1", "10.0.1.1");
        add_subdomain(dns(), "beta", "ns2", "10.0.2.1");
        add_subdomain(dns(), "alpha", "ns3", "10.0.3.1");
        // Behind the count: never found.
        strcpy(dns()->subdomains[3].name, "gamma");
    }

    ruvi_dns* dns() { return ruvi_device_get_dns(device_.get()); }

    device_ptr device_;
};

TEST_F(SubdomainLookup, AtIndexGivesLiveEntriesOnly)
{
    EXPECT_EQ(&dns()->subdomains[0], ruvi_dns_subdomain_at_index(dns(), 0));
    EXPECT_EQ(&dns()->subdomains[2], ruvi_dns_subdomain_at_index(dns(), 2));
    EXPECT_EQ(nullptr, ruvi_dns_subdomain_at_index(dns(), 3));
    // The largest index also catches a bounds check that adds one first, since that sum wraps to
    // 0.
    EXPECT_EQ(nullptr, ruvi_dns_subdomain_at_index(dns(), 0xffffffffu));
    const ruvi_dns_subdomain* entry = ruvi_dns_subdomain_at_index(dns(), 1);
    EXPECT_STREQ("beta", ruvi_dns_subdomain_get_name(entry));
    EXPECT_STREQ("ns2", ruvi_dns_subdomain_get_nameserver_name(entry));
    EXPECT_EQ(ip("10.0.2.1"), ruvi_dns_subdomain_get_nameserver_address(entry));
}

// Matching covers case and full length: alph and alphaa both miss alpha. Of the two alpha entries,
// slot 0 wins over slot 2.
TEST_F(SubdomainLookup, WithNameFindsTheFirstExactMatch)
{
    const struct {
        const char* name;
        int index;  // -1: none
    } rows[] = {
        {"alpha", 0}, {"beta", 1}, {"Alpha", -1}, {"alph", -1}, {"alphaa", -1}, {"gamma", -1}, {"", -1},
    };
    for (const auto& row : rows) {
        const ruvi_dns_subdomain* expected = row.index < 0 ? nullptr : &dns()->subdomains[row.index];
        EXPECT_EQ(expected, ruvi_dns_subdomain_with_name(dns(), row.name)) << '"' << row.name << '"';
    }
    // A null name counts as no match, and so does one of 300 characters.
    EXPECT_EQ(nullptr, ruvi_dns_subdomain_with_name(dns(), nullptr));
    std::string long_name(300, 'a');
    EXPECT_EQ(nullptr, ruvi_dns_subdomain_with_name(dns(), long_name.c_str()));
}

}  // namespace
