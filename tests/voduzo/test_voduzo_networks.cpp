// The text of the audio network list.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voduzo_networks.h"

namespace {

// Fills one record for the text tests. The four addresses are parsed by inet_addr and so are
// stored in network byte order. Only the last byte of the MAC varies, which is enough to tell the
// two networks apart in the output.
voduzo_network make_network(uint32_t index, uint32_t up, uint32_t speed, uint8_t mac_last, const char* address,
                            const char* netmask, const char* gateway, const char* dns)
{
    voduzo_network network = {};
    network.interface_index = index;
    network.link_up = up;
    network.link_speed = speed;
    const uint8_t mac[6] = {0x00, 0x1d, 0xc1, 0x0a, 0x0b, mac_last};
    memcpy(network.mac, mac, sizeof(mac));
    network.address = inet_addr(address);
    network.netmask = inet_addr(netmask);
    network.gateway = inet_addr(gateway);
    network.dns_server = inet_addr(dns);
    return network;
}

struct NetworksTextCase {
    const char* name;
    uint16_t count;
    // The size told to the function, including the terminating null.
    size_t size;
    const char* expected;
};

void PrintTo(const NetworksTextCase& c, std::ostream* os) { *os << c.name; }

class NetworksText : public testing::TestWithParam<NetworksTextCase> {};

// Both records are filled whatever the count is, so a list that ran past its count would show the
// second network in the text.
TEST_P(NetworksText, OneLinePerNetworkCutToTheBuffer)
{
    const NetworksTextCase& c = GetParam();
    voduzo_networks networks = {};
    networks.count = c.count;
    networks.networks[0] = make_network(3, 1, 1000, 0xFE, "192.168.1.20", "255.255.255.0", "192.168.1.1", "8.8.8.8");
    networks.networks[1] = make_network(4, 0, 100, 0x01, "10.0.0.5", "255.0.0.0", "0.0.0.0", "0.0.0.0");
    // Eight spare bytes follow the size given to the function. They stay '#' unless it writes too
    // far, and the check of buf[c.size] looks at the first of them.
    std::vector<char> buf(c.size + 8, '#');
    // The return value is the caller's own buffer, so the call can be used directly as a string
    // argument.
    EXPECT_EQ(voduzo_networks_to_string(&networks, buf.data(), c.size), buf.data());
    EXPECT_STREQ(buf.data(), c.expected);
    EXPECT_EQ(buf[c.size], '#') << "wrote past the size given";
}

// In the last case a size of 12 leaves room for 11 characters and the terminating null, so the
// line ends within the speed: "  0: 3 up/1" out of "up/1000". With no networks the text is empty
// but still terminated.
INSTANTIATE_TEST_SUITE_P(
    Lists, NetworksText,
    testing::Values(
        NetworksTextCase{"None", 0, 256, ""},
        NetworksTextCase{"One", 1, 256,
                         "  0: 3 up/1000 00:1d:c1:0a:0b:fe addr:192.168.1.20 mask:255.255.255.0 gw:192.168.1.1 "
                         "dns:8.8.8.8\n"},
        NetworksTextCase{"Two", 2, 256,
                         "  0: 3 up/1000 00:1d:c1:0a:0b:fe addr:192.168.1.20 mask:255.255.255.0 gw:192.168.1.1 "
                         "dns:8.8.8.8\n"
                         "  1: 4 down/100 00:1d:c1:0a:0b:01 addr:10.0.0.5 mask:255.0.0.0 gw:0.0.0.0 dns:0.0.0.0\n"},
        // A count no record can hold lists only the two networks that exist.
        NetworksTextCase{"OversizedCount", 7, 256,
                         "  0: 3 up/1000 00:1d:c1:0a:0b:fe addr:192.168.1.20 mask:255.255.255.0 gw:192.168.1.1 "
                         "dns:8.8.8.8\n"
                         "  1: 4 down/100 00:1d:c1:0a:0b:01 addr:10.0.0.5 mask:255.0.0.0 gw:0.0.0.0 dns:0.0.0.0\n"},
        NetworksTextCase{"CutToBuffer", 1, 12, "  0: 3 up/1"}),
    [](const testing::TestParamInfo<NetworksTextCase>& info) { return std::string(info.param.name); });

TEST(NetworksTextArguments, NullNetworksGiveEmptyText)
{
    // Filled beforehand, so the empty text can only come from the call writing a terminating null.
    char buf[8] = "xxxxxxx";
    EXPECT_STREQ(voduzo_networks_to_string(nullptr, buf, sizeof(buf)), "");
}

}  // namespace
