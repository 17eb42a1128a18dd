// Which MAC address the configuration store builds its key from, in a network
// namespace whose interfaces the test controls.
#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "LinuxOcfConfiguration.h"
#include "MacAddressSource.h"
#include "netns_fixture.h"

namespace {

// Checks which interface StableMacAddressSource takes its MAC address from, and that the serial
// number of LinuxOcfConfiguration follows the same choice. Each test adds veth pairs with known
// addresses to the fixture's network namespace, then asks for the address. Found turns the result
// into text through MacText, or into "none" when the source reports failure. Expected values are
// worked out from the interface indices at run time, so no test depends on which end of a pair is
// numbered first.
std::string MacText(const uint8_t* mac)
{
    // Six two-digit groups and five colons are 17 characters; the terminator makes 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

class StableMacAddressSourceTest : public ruvi_test::NetnsTest
{
protected:
    std::string Found(uint32_t* interfaces = nullptr)
    {
        uint8_t mac[6] = {};
        uint32_t found = 0;
        bool ok = StableMacAddressSource().GetMacAddress(mac, found);
        if (interfaces != nullptr) {
            *interfaces = found;
        }
        return ok ? MacText(mac) : "none";
    }
};

TEST_F(StableMacAddressSourceTest, OnlyLoopbackGivesNoAddress)
{
    uint32_t interfaces = 0;
    EXPECT_EQ(Found(&interfaces), "none");
    // The loopback interface is counted although it yields no address.
    EXPECT_EQ(interfaces, 1u);
}

TEST_F(StableMacAddressSourceTest, TheLowestIndexWinsWhetherOrNotItHasAnAddress)
{
    ASSERT_TRUE(AddVethPair("first0", "first1"));
    ASSERT_TRUE(AddVethPair("second0", "second1"));
    ASSERT_TRUE(SetMac("first0", "02:00:00:00:00:a1"));
    ASSERT_TRUE(SetMac("first1", "02:00:00:00:00:a2"));
    ASSERT_TRUE(SetMac("second0", "02:00:00:00:00:b1"));
    ASSERT_TRUE(SetMac("second1", "02:00:00:00:00:b2"));
    const uint32_t lowest = std::min({InterfaceIndex("first0"), InterfaceIndex("first1"), InterfaceIndex("second0"),
                                      InterfaceIndex("second1")});
    const std::string expected = lowest == InterfaceIndex("first0")    ? "02:00:00:00:00:a1"
                                 : lowest == InterfaceIndex("first1")  ? "02:00:00:00:00:a2"
                                 : lowest == InterfaceIndex("second0") ? "02:00:00:00:00:b1"
                                                                       : "02:00:00:00:00:b2";
    uint32_t interfaces = 0;
    EXPECT_EQ(Found(&interfaces), expected);
    // Loopback and the four veth ends.
    EXPECT_EQ(interfaces, 5u);

    // Another interface getting its IPv4 address first changes nothing.
    ASSERT_TRUE(AddVethNetwork("third0", "third1", "10.77.0.2/24", "10.77.0.1"));
    // Here second1 gets an address and comes up while the first pair still has neither, so a
    // choice based on addresses would change.
    ASSERT_TRUE(AddAddress("second1", "10.78.0.2/24"));
    ASSERT_TRUE(SetLink("second1", true));
    EXPECT_EQ(Found(), expected);
}

TEST_F(StableMacAddressSourceTest, TheStoreTakesItsSerialNumberFromTheStableInterfaceByDefault)
{
    ASSERT_TRUE(AddVethPair("only0", "only1"));
    ASSERT_TRUE(SetMac("only0", "02:aa:bb:cc:dd:01"));
    ASSERT_TRUE(SetMac("only1", "02:aa:bb:cc:dd:02"));
    const bool firstIsLower = InterfaceIndex("only0") < InterfaceIndex("only1");
    LinuxOcfConfiguration store("/nonexistent/OcfConfig.ini");
    // The address becomes twelve upper-case digits without colons, padded with zeros on the left
    // to sixteen: 02:aa:bb:cc:dd:01 gives 000002AABBCCDD01.
    EXPECT_EQ(store.GetSerialNumber(), firstIsLower ? "000002AABBCCDD01" : "000002AABBCCDD02");
}

}  // namespace
