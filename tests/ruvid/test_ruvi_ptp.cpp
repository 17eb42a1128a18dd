// PTP unicast peers: which peers are usable, which share an endpoint, the
// duplicate filter and the peer list file of the PTP service.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_lifetime.h"
#include "ruvi_device.h"
#include "test_ruvi_support.h"

using namespace ruvi_test;

namespace {

struct peer {
    uint16_t event_port;
    uint16_t general_port;
    std::vector<const char*> addresses;
};

std::string peer_text(const ruvi_ptp_unicast_device* device)
{
    std::string text = std::to_string(device->event_port) + "/" + std::to_string(device->general_port);
    for (uint32_t i = 0; i < device->num_addresses; ++i) {
        char address[INET_ADDRSTRLEN];
        // The entries hold network byte order, as ip() produces it, so inet_ntop() can read them
        // in place without a conversion.
        inet_ntop(AF_INET, &device->addresses[i], address, sizeof(address));
        text += std::string(i == 0 ? " " : ",") + address;
    }
    return text;
}

class PtpFixture : public testing::Test {
protected:
    // Room for eight peers of three addresses each. add() does not check these limits, so a test
    // that needs more must raise them here.
    PtpFixture() : device_(make_device(small_limits(8, 3, 1))) {}

    ruvi_ptp* ptp() { return ruvi_device_get_ptp(device_.get()); }

    void add(const peer& p) { add_unicast_device(ptp(), p.event_port, p.general_port, p.addresses); }

    std::vector<std::string> list()
    {
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < ptp()->num_unicast_devices; ++i)
            texts.push_back(peer_text(&ptp()->unicast_devices[i]));
        return texts;
    }

    // Owns the whole model; what ptp() returns belongs to it and must not be used after the
    // fixture is gone.
    device_ptr device_;
};

// --- validity of one peer -----------------------------------------------------------------

struct validity_case {
    // Becomes part of the test name, so it must be unique within the suite and use only letters,
    // digits and underscores.
    const char* name;
    peer device;
    int valid;
};

// Found by googletest through the argument's namespace. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const validity_case& c, std::ostream* os)
{
    *os << c.name;
}

class UnicastDeviceValidity : public testing::TestWithParam<validity_case> {};

TEST_P(UnicastDeviceValidity, Case)
{
    const validity_case& c = GetParam();
    // One peer slot is enough, but three address slots are needed by the longest cases.
    device_ptr device = make_device(small_limits(1, 3, 1));
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    add_unicast_device(ptp, c.device.event_port, c.device.general_port, c.device.addresses);
    EXPECT_EQ(c.valid, ruvi_ptp_unicast_device_is_valid(ruvi_ptp_unicast_device_at_index(ptp, 0)));
}

// The refused cases each break one rule: both ports set, the ports different, at least one
// address, no zero address and no address twice. In first_and_last_equal the repeats sit at
// positions 0 and 2, so a check that compared only neighbours would miss them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnicastDeviceValidity,
    testing::Values(validity_case{"one_address", {319, 320, {"10.0.0.1"}}, 1},
                    validity_case{"three_addresses", {319, 320, {"10.0.0.1", "10.0.1.1", "10.0.2.1"}}, 1},
                    validity_case{"other_ports", {1000, 1001, {"10.0.0.1"}}, 1},
                    validity_case{"same_ports", {319, 319, {"10.0.0.1"}}, 0},
                    validity_case{"no_event_port", {0, 320, {"10.0.0.1"}}, 0},
                    validity_case{"no_general_port", {319, 0, {"10.0.0.1"}}, 0},
                    validity_case{"no_address", {319, 320, {}}, 0},
                    validity_case{"zero_address", {319, 320, {"0.0.0.0"}}, 0},
                    validity_case{"zero_second_address", {319, 320, {"10.0.0.1", "0.0.0.0"}}, 0},
                    validity_case{"address_twice", {319, 320, {"10.0.0.1", "10.0.0.1"}}, 0},
                    validity_case{"first_and_last_equal", {319, 320, {"10.0.0.1", "10.0.1.1", "10.0.0.1"}}, 0}),
    [](const testing::TestParamInfo<validity_case>& info) { return std::string(info.param.name); });

TEST_F(PtpFixture, AddressesBeyondTheCountAreNotTheDevices)
{
    add({319, 320, {"10.0.0.1"}});
    ruvi_ptp_unicast_device* device = ruvi_ptp_unicast_device_at_index(ptp(), 0);
    device->addresses[1] = ip("10.0.0.1");
    // A value found nowhere within the count, so a lookup that ran past num_addresses would
    // wrongly report it as present.
    device->addresses[2] = ip("10.0.0.7");
    EXPECT_EQ(1, ruvi_ptp_unicast_device_is_valid(device));
    EXPECT_EQ(1, ruvi_ptp_unicast_device_has_address(device, ip("10.0.0.1")));
    EXPECT_EQ(0, ruvi_ptp_unicast_device_has_address(device, ip("10.0.0.7")));
    // Both queries must answer 0 for a null peer instead of reading through it.
    EXPECT_EQ(0, ruvi_ptp_unicast_device_is_valid(nullptr));
    EXPECT_EQ(0, ruvi_ptp_unicast_device_has_address(nullptr, ip("10.0.0.1")));
}

// --- shared endpoints ------------------------------------------------------------------------

struct share_case {
    const char* name;
    peer a;
    peer b;
    int shared;
};

void PrintTo(const share_case& c, std::ostream* os)
{
    *os << c.name;
}

class SharedEndpoint : public testing::TestWithParam<share_case> {};

TEST_P(SharedEndpoint, IsSymmetric)
{
    const share_case& c = GetParam();
    device_ptr device = make_device(small_limits(2, 3, 1));
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    add_unicast_device(ptp, c.a.event_port, c.a.general_port, c.a.addresses);
    add_unicast_device(ptp, c.b.event_port, c.b.general_port, c.b.addresses);
    // Asked in both directions, because the answer must not depend on which peer comes first, even
    // when the address counts differ.
    EXPECT_EQ(c.shared, ruvi_ptp_unicast_devices_share_endpoint(&ptp->unicast_devices[0], &ptp->unicast_devices[1]));
    EXPECT_EQ(c.shared, ruvi_ptp_unicast_devices_share_endpoint(&ptp->unicast_devices[1], &ptp->unicast_devices[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedEndpoint,
    testing::Values(share_case{"same_event_port_same_address", {319, 320, {"10.0.0.1"}}, {319, 400, {"10.0.0.1"}}, 1},
                    share_case{"same_general_port_same_address", {300, 320, {"10.0.0.1"}}, {319, 320, {"10.0.0.1"}},
                               1},
                    share_case{"other_ports_same_address", {319, 320, {"10.0.0.1"}}, {400, 401, {"10.0.0.1"}}, 0},
                    share_case{"same_ports_other_address", {319, 320, {"10.0.0.1"}}, {319, 320, {"10.0.0.2"}}, 0},
                    share_case{"one_of_three_addresses", {319, 320, {"10.0.0.1", "10.0.1.1", "10.0.2.1"}},
                               {319, 320, {"10.0.9.1", "10.0.2.1"}}, 1},
                    share_case{"no_addresses", {319, 320, {}}, {319, 320, {"10.0.0.1"}}, 0}),
    [](const testing::TestParamInfo<share_case>& info) { return std::string(info.param.name); });

// --- the duplicate filter -----------------------------------------------------------------------

struct filter_case {
    const char* name;
    std::vector<peer> peers;
    // The survivors in peer_text() form, in their original order.
    std::vector<std::string> remaining;
};

void PrintTo(const filter_case& c, std::ostream* os)
{
    *os << c.name;
}

class DuplicateFilter : public testing::TestWithParam<filter_case> {};

TEST_P(DuplicateFilter, KeepsTheFirstOfEachEndpointInOrder)
{
    const filter_case& c = GetParam();
    device_ptr device = make_device(small_limits(8, 3, 1));
    ruvi_ptp* ptp = ruvi_device_get_ptp(device.get());
    // The address pointer of each slot before filtering, in slot order. After filtering, all of
    // the original slots are compared, including those past the new count. Copying a whole struct
    // downwards would leave two slots pointing at one slice, and a later write to one would change
    // the other.
    std::vector<uint32_t*> slices;
    for (const peer& p : c.peers) {
        // Must come before the add, while num_unicast_devices still indexes the slot about to be
        // filled.
        slices.push_back(ptp->unicast_devices[ptp->num_unicast_devices].addresses);
        add_unicast_device(ptp, p.event_port, p.general_port, p.addresses);
    }
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_ptp_filter_duplicate_unicast_devices(ptp));
    std::vector<std::string> got;
    for (uint32_t i = 0; i < ptp->num_unicast_devices; ++i)
        got.push_back(peer_text(&ptp->unicast_devices[i]));
    // Comparing whole vectors checks the count, the contents and the order at once.
    EXPECT_EQ(c.remaining, got);
    // Entries moved down by value: every entry still owns its own slice.
    for (size_t i = 0; i < slices.size(); ++i)
        EXPECT_EQ(slices[i], ptp->unicast_devices[i].addresses) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateFilter,
    testing::Values(
        filter_case{"third_repeats_first",
                    {{319, 320, {"10.0.0.1"}},
                     {319, 320, {"10.0.1.1"}},
                     {319, 400, {"10.0.0.1"}},
                     {319, 320, {"10.0.3.1", "10.0.3.2"}}},
                    {"319/320 10.0.0.1", "319/320 10.0.1.1", "319/320 10.0.3.1,10.0.3.2"}},
        filter_case{"runs_of_repeats",
                    {{319, 320, {"10.0.0.1"}},
                     {319, 320, {"10.0.0.1"}},
                     {319, 320, {"10.0.0.1", "10.0.0.2"}},
                     {319, 320, {"10.0.0.5"}}},
                    {"319/320 10.0.0.1", "319/320 10.0.0.5"}},
        filter_case{"repeat_of_the_second",
                    {{319, 320, {"10.0.0.1"}}, {319, 320, {"10.0.0.2"}}, {500, 320, {"10.0.0.2", "10.0.0.9"}}},
                    {"319/320 10.0.0.1", "319/320 10.0.0.2"}},
        filter_case{"no_repeats",
                    {{319, 320, {"10.0.0.1"}}, {400, 401, {"10.0.0.1"}}},
                    {"319/320 10.0.0.1", "400/401 10.0.0.1"}},
        filter_case{"empty", {}, {}}),
    [](const testing::TestParamInfo<filter_case>& info) { return std::string(info.param.name); });

TEST(DuplicateFilterArguments, RefusesNoRecord)
{
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_ptp_filter_duplicate_unicast_devices(nullptr));
}

// --- the peer list file ---------------------------------------------------------------------

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, just like an empty file. Tests that must
    // tell the two apart also call file_exists().
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class PeerListFile : public PtpFixture {
protected:
    void SetUp() override
    {
        directory_ = ruvi_test::MakeTempDir("ruvi_ptp_");
        // Fatal on purpose: with an empty directory name path_ would become "/devices.txt", and a
        // fatal failure here keeps the test body from running.
        ASSERT_FALSE(directory_.empty());
        path_ = directory_ + "/devices.txt";
    }

    void TearDown() override { ruvi_test::RemoveTempDir(directory_); }

    std::string directory_;
    std::string path_;
};

TEST_F(PeerListFile, OneLinePerPeerWithAddressesPortsAndTheFixedTail)
{
    add({319, 320, {"10.0.0.1", "10.0.1.1", "10.0.2.1"}});
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_ptp_write_unicast_devices_to_file(ptp(), path_.c_str()));
    EXPECT_EQ("10.0.0.1,10.0.1.1,10.0.2.1\t319\t320\t_\t_\n", read_file(path_));

    add({1000, 1001, {"192.168.1.7"}});
    // A peer without addresses is still written, with an empty first field, so the writer leaves
    // validity to its callers.
    add({319, 320, {}});
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_ptp_write_unicast_devices_to_file(ptp(), path_.c_str()));
    // The first peer appears once although it was written twice: the second call replaces the file
    // and does not append.
    EXPECT_EQ("10.0.0.1,10.0.1.1,10.0.2.1\t319\t320\t_\t_\n"
              "192.168.1.7\t1000\t1001\t_\t_\n"
              "\t319\t320\t_\t_\n",
              read_file(path_));
    // The temporary name is the target path plus ".tmp", and nothing may remain under it after
    // success.
    EXPECT_FALSE(file_exists(path_ + ".tmp"));
}

TEST_F(PeerListFile, AnEmptyListReplacesTheFileWithAnEmptyOne)
{
    {
        // The inner scope closes the stream, so the old content is on disk before the writer runs.
        std::ofstream old(path_);
        old << "old content\n";
    }
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvi_ptp_write_unicast_devices_to_file(ptp(), path_.c_str()));
    // Needed beside the next check, since read_file() would also return an empty string if the
    // file had been removed.
    EXPECT_TRUE(file_exists(path_));
    EXPECT_EQ("", read_file(path_));
}

TEST_F(PeerListFile, AMissingDirectoryIsTheOpenError)
{
    add({319, 320, {"10.0.0.1"}});
    // The parent directories do not exist, so opening a file there fails.
    std::string missing = directory_ + "/no/such/devices.txt";
    EXPECT_EQ(HAL_ERROR_NOTFOUND, ruvi_ptp_write_unicast_devices_to_file(ptp(), missing.c_str()));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_ptp_write_unicast_devices_to_file(nullptr, path_.c_str()));
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvi_ptp_write_unicast_devices_to_file(ptp(), nullptr));
}

// A full disk shows as a failing write or flush; the service must not be
// started on a cut list while the daemon reports success.
TEST_F(PeerListFile, AFailedWriteIsReportedAndKeepsThePreviousFile)
{
    {
        std::ofstream old(path_);
        old << "10.0.0.9\t319\t320\t_\t_\n";
    }
    // Ports run from 400/401 to 408/409. Each line takes 30 bytes, so the list needs 150 bytes,
    // far over the limit of 16 set below.
    for (int i = 0; i < 5; ++i)
        add({static_cast<uint16_t>(400 + 2 * i), static_cast<uint16_t>(401 + 2 * i), {"10.0.0.1", "10.0.1.1"}});

    struct sigaction ignore = {}, previous_action = {};
    ignore.sa_handler = SIG_IGN;
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with EFBIG and the writer gets to handle it.
    sigaction(SIGXFSZ, &ignore, &previous_action);
    struct rlimit previous_limit;
    getrlimit(RLIMIT_FSIZE, &previous_limit);
    struct rlimit tiny = previous_limit;
    // Only the soft limit is lowered. It can be raised again up to the hard limit without
    // privileges, so the restore below works for any user.
    tiny.rlim_cur = 16;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &tiny));

    // Kept in a variable and checked only after the restore, because the limit holds for the whole
    // process and would also cut files the test runner writes.
    hal_error result = ruvi_ptp_write_unicast_devices_to_file(ptp(), path_.c_str());

    setrlimit(RLIMIT_FSIZE, &previous_limit);
    sigaction(SIGXFSZ, &previous_action, nullptr);

    EXPECT_NE(HAL_ERROR_SUCCESS, result);
    EXPECT_EQ("10.0.0.9\t319\t320\t_\t_\n", read_file(path_));
    EXPECT_FALSE(file_exists(path_ + ".tmp"));
}

TEST_F(PeerListFile, AFailedRenameIsReportedAndLeavesNoTemporaryFile)
{
    // A directory at the target path lets the temporary file be written but makes the rename fail,
    // since a regular file cannot replace a directory. Unlike removed permissions, this also works
    // when the tests run as root.
    ASSERT_EQ(0, mkdir(path_.c_str(), 0700));
    add({319, 320, {"10.0.0.1"}});
    EXPECT_NE(HAL_ERROR_SUCCESS, ruvi_ptp_write_unicast_devices_to_file(ptp(), path_.c_str()));
    EXPECT_FALSE(file_exists(path_ + ".tmp"));
}

}  // namespace
