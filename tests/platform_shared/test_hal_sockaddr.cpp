/*
 * Checks the hal_sockaddr functions on IPv4 and local socket addresses: parsing, building,
 * classifying, comparing, formatting and resolving them. Small builders return ready addresses,
 * which feed tables of cases that parameterised tests run one by one. Where contents matter, a
 * record is first filled with a known byte pattern, so that a comparison of raw bytes shows both
 * what a successful call must clear and what a refused call must leave alone. Numbers in the
 * tables are in host order and are converted at the call, since the functions take and return IPv4
 * addresses in network order. The tests that make unique paths touch /tmp and remove their files
 * themselves.
 */
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "hal_sockaddr.h"

namespace hal_sockaddr_test {

namespace {

// Copies raw bytes from the start of the system address, so the separate length field is not among
// them. The count must not exceed the size of addr.
std::vector<uint8_t> system_bytes(const hal_sockaddr& address, size_t count)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address.addr);
    return std::vector<uint8_t>(bytes, bytes + count);
}

// Gives a record recognisable old contents, so that a field an init function failed to clear, or
// wrongly touched, stands out.
hal_sockaddr filled_with(uint8_t pattern)
{
    hal_sockaddr address;
    memset(&address, pattern, sizeof(address));
    return address;
}

// The record is zeroed first so that a failed init still returns defined bytes. The check is an
// EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
hal_sockaddr inet(const char* dotted, uint16_t port)
{
    hal_sockaddr address;
    memset(&address, 0, sizeof(address));
    EXPECT_EQ(hal_sockaddr_init(&address, HAL_AF_INET, dotted, port), HAL_ERROR_SUCCESS) << dotted;
    return address;
}

hal_sockaddr local(const char* path)
{
    hal_sockaddr address;
    memset(&address, 0, sizeof(address));
    EXPECT_EQ(hal_sockaddr_init_unix(&address, path), HAL_ERROR_SUCCESS) << path;
    return address;
}

// Both the family and the stored length are zero here. That differs from hal_sockaddr_init_null,
// which resets the family but keeps the rest of the record.
hal_sockaddr null_address()
{
    hal_sockaddr address;
    memset(&address, 0, sizeof(address));
    return address;
}

std::string text_of(const hal_sockaddr& address)
{
    char buffer[64];
    return hal_sockaddr_to_string(&address, buffer, sizeof(buffer));
}

// ---------------------------------------------------------------------------
// Dotted quads

struct DottedCase {
    const char* text;
    uint32_t host_order;
};

// GoogleTest finds this overload through the type's namespace and uses it in its messages;
// otherwise it would print the raw bytes of the struct. It has to stay in the same namespace as
// the struct, as do the other PrintTo functions below.
void PrintTo(const DottedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class InetAtonValid : public testing::TestWithParam<DottedCase> {};

TEST_P(InetAtonValid, ParsesToNetworkOrder)
{
    // No row expects this value, so a call that reported success without writing the output would
    // be caught.
    uint32_t out = 0xDEADBEEF;
    ASSERT_EQ(hal_inet_aton(GetParam().text, &out), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ntohl(out), GetParam().host_order);
}

INSTANTIATE_TEST_SUITE_P(Table, InetAtonValid,
                         testing::Values(DottedCase{"10.0.0.1", 0x0A000001u}, DottedCase{"0.0.0.0", 0u},
                                         DottedCase{"255.255.255.255", 0xFFFFFFFFu},
                                         DottedCase{"192.168.1.200", 0xC0A801C8u},
                                         DottedCase{"224.0.0.251", 0xE00000FBu}));

class InetAtonInvalid : public testing::TestWithParam<const char*> {};

TEST_P(InetAtonInvalid, RefusesAnythingButFourDecimalParts)
{
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(hal_inet_aton(GetParam(), &out), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(out, 0xDEADBEEFu) << "output written on failure";
}

// Each of these is accepted by libc inet_aton with some other meaning.
INSTANTIATE_TEST_SUITE_P(Table, InetAtonInvalid,
                         testing::Values("10.1", "10.0.0", "10", "010.0.0.1", "0x0A.0.0.1", "10.0.0.1 ",
                                         " 10.0.0.1", "10.0.0.1x", "10.0.0.256", "1.2.3.4.5", "10..0.1", "-1.0.0.0",
                                         "a.b.c.d", "", "4294967295"));

TEST(InetAtonArguments, MissingTextOrOutputGives3)
{
    uint32_t out = 0;
    EXPECT_EQ(hal_inet_aton(nullptr, &out), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_inet_aton("10.0.0.1", nullptr), HAL_ERROR_INVALIDPARAMETER);
}

struct NtoaCase {
    uint32_t host_order;
    const char* text;
};

void PrintTo(const NtoaCase& c, std::ostream* os) { *os << c.text; }

class InetNtoa : public testing::TestWithParam<NtoaCase> {};

TEST_P(InetNtoa, WritesDecimalPartsWithoutLeadingZeros)
{
    char buffer[16];
    EXPECT_EQ(hal_inet_ntoa(htonl(GetParam().host_order), buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, InetNtoa,
                         testing::Values(NtoaCase{0x0A000001u, "10.0.0.1"}, NtoaCase{0u, "0.0.0.0"},
                                         NtoaCase{0xFFFFFFFFu, "255.255.255.255"},
                                         NtoaCase{0x01020304u, "1.2.3.4"}, NtoaCase{0xC0A80A09u, "192.168.10.9"}));

TEST(InetNtoaBuffer, BelowSixteenBytesGivesNoneAndWritesNothing)
{
    char buffer[16];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(hal_inet_ntoa(htonl(0x0A000001u), buffer, 15), nullptr);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(hal_inet_ntoa(htonl(0x0A000001u), nullptr, 16), nullptr);
}

// ---------------------------------------------------------------------------
// Building addresses

TEST(SockaddrInit, DottedTextGivesTheSystemIpv4Layout)
{
    hal_sockaddr address = filled_with(0xAB);
    ASSERT_EQ(hal_sockaddr_init(&address, HAL_AF_INET, "10.0.0.1", 8600), HAL_ERROR_SUCCESS);
    // Family (host order), port 8600 = 0x2198 and the address in network
    // order, then the eight zero bytes: the old contents are cleared.
    const std::vector<uint8_t> expected = {0x02, 0x00, 0x21, 0x98, 0x0A, 0x00, 0x00, 0x01,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The family is the one field in host order, so its bytes 02 00 hold on a little-endian
    // machine; the port and address bytes are the same everywhere.
    EXPECT_EQ(system_bytes(address, 16), expected);
    EXPECT_EQ(address.length, 16);
    EXPECT_EQ(hal_sockaddr_family(&address), HAL_AF_INET);
    EXPECT_EQ(hal_sockaddr_port(&address), 8600);
    EXPECT_EQ(hal_sockaddr_port_netorder(&address), htons(8600));
    EXPECT_EQ(hal_sockaddr_host_inet(&address), htonl(0x0A000001u));
}

// Each record starts with a different fill byte and is compared over its whole size, including the
// bytes behind the IPv4 part. Any form that left old contents there would differ from the others.
TEST(SockaddrInit, EveryIpv4FormFillsTheSameRecord)
{
    hal_sockaddr from_text = filled_with(0x11);
    hal_sockaddr from_inet = filled_with(0x22);
    hal_sockaddr from_inaddr = filled_with(0x33);
    in_addr addr{};
    addr.s_addr = htonl(0x7F000001u);
    ASSERT_EQ(hal_sockaddr_init(&from_text, HAL_AF_INET, "127.0.0.1", 4141), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_sockaddr_init_inet(&from_inet, htonl(0x7F000001u), 4141), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_sockaddr_init_inaddr(&from_inaddr, &addr, 4141), HAL_ERROR_SUCCESS);
    hal_sockaddr from_loopback = filled_with(0x44);
    ASSERT_EQ(hal_sockaddr_init_loopback(&from_loopback, HAL_AF_INET, 4141), HAL_ERROR_SUCCESS);

    EXPECT_EQ(memcmp(&from_text, &from_inet, sizeof(hal_sockaddr)), 0);
    EXPECT_EQ(memcmp(&from_text, &from_inaddr, sizeof(hal_sockaddr)), 0);
    EXPECT_EQ(memcmp(&from_text, &from_loopback, sizeof(hal_sockaddr)), 0);
}

TEST(SockaddrInit, UnspecIsTheWildcardWithThePort)
{
    hal_sockaddr address = filled_with(0xAB);
    // Only the host is unspecified: the family is still IPv4 and the port is kept, unlike the null
    // address below.
    ASSERT_EQ(hal_sockaddr_init_unspec(&address, HAL_AF_INET, 8600), HAL_ERROR_SUCCESS);
    EXPECT_EQ(text_of(address), "0.0.0.0:8600 (len=16)");
    EXPECT_TRUE(hal_sockaddr_is_zero_addr(&address));
}

TEST(SockaddrInit, NullSetsOnlyTheFamily)
{
    hal_sockaddr address = inet("10.0.0.1", 80);
    ASSERT_EQ(hal_sockaddr_init_null(&address), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_sockaddr_family(&address), HAL_AF_NONE);
    EXPECT_EQ(address.length, 16);
    // Read from the raw field to show that the old bytes survive, whatever a family-dependent
    // accessor would answer now.
    EXPECT_EQ(address.addr.in.sin_port, htons(80));
    EXPECT_FALSE(hal_sockaddr_valid(&address));
    EXPECT_EQ(hal_sockaddr_init_null(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

struct InitErrorCase {
    // The lambda at the end of the table also makes this the name of the test, so it must be
    // unique in the table and contain only letters, digits and underscores. The later case types
    // use their names the same way.
    const char* name;
    // A plain function pointer, which works because the lambdas in the table capture nothing. Each
    // lambda fixes its own arguments, so init functions with different parameters can share one
    // test.
    hal_error (*init)(hal_sockaddr*);
    // The answer to a missing family differs: the general and unspec forms call it an invalid
    // parameter, the loopback form calls it not supported. A family that is known but not IPv4 is
    // not supported in all three.
    hal_error expected;
};

void PrintTo(const InitErrorCase& c, std::ostream* os) { *os << c.name; }

class SockaddrInitErrors : public testing::TestWithParam<InitErrorCase> {};

TEST_P(SockaddrInitErrors, RefuseAndLeaveTheRecordAlone)
{
    hal_sockaddr address = filled_with(0xAB);
    const hal_sockaddr before = address;
    EXPECT_EQ(GetParam().init(&address), GetParam().expected);
    // An init function that cleared the record before checking its arguments would fail here.
    // Callers can therefore keep using the old address after an error.
    EXPECT_EQ(memcmp(&address, &before, sizeof(address)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SockaddrInitErrors,
    testing::Values(
        InitErrorCase{"UnspecFamilyNone", [](hal_sockaddr* a) { return hal_sockaddr_init_unspec(a, HAL_AF_NONE, 1); },
                      HAL_ERROR_INVALIDPARAMETER},
        InitErrorCase{"UnspecFamilyLocal",
                      [](hal_sockaddr* a) { return hal_sockaddr_init_unspec(a, HAL_AF_LOCAL, 1); },
                      HAL_ERROR_NOTSUPPORTED},
        InitErrorCase{"UnspecFamilyIpv6", [](hal_sockaddr* a) { return hal_sockaddr_init_unspec(a, AF_INET6, 1); },
                      HAL_ERROR_NOTSUPPORTED},
        InitErrorCase{"InitFamilyNone",
                      [](hal_sockaddr* a) { return hal_sockaddr_init(a, HAL_AF_NONE, "10.0.0.1", 1); },
                      HAL_ERROR_INVALIDPARAMETER},
        InitErrorCase{"InitFamilyLocal",
                      [](hal_sockaddr* a) { return hal_sockaddr_init(a, HAL_AF_LOCAL, "10.0.0.1", 1); },
                      HAL_ERROR_NOTSUPPORTED},
        InitErrorCase{"InitShortQuad", [](hal_sockaddr* a) { return hal_sockaddr_init(a, HAL_AF_INET, "10.1", 1); },
                      HAL_ERROR_INVALIDPARAMETER},
        InitErrorCase{"InitNoText", [](hal_sockaddr* a) { return hal_sockaddr_init(a, HAL_AF_INET, nullptr, 1); },
                      HAL_ERROR_INVALIDPARAMETER},
        InitErrorCase{"LoopbackFamilyNone",
                      [](hal_sockaddr* a) { return hal_sockaddr_init_loopback(a, HAL_AF_NONE, 1); },
                      HAL_ERROR_NOTSUPPORTED},
        InitErrorCase{"LoopbackFamilyLocal",
                      [](hal_sockaddr* a) { return hal_sockaddr_init_loopback(a, HAL_AF_LOCAL, 1); },
                      HAL_ERROR_NOTSUPPORTED},
        InitErrorCase{"InaddrNone", [](hal_sockaddr* a) { return hal_sockaddr_init_inaddr(a, nullptr, 1); },
                      HAL_ERROR_INVALIDPARAMETER}),
    [](const testing::TestParamInfo<InitErrorCase>& info) { return std::string(info.param.name); });

// The other arguments are valid, a host of 0 being the wildcard, so the missing record is the only
// reason left for the refusal.
TEST(SockaddrInit, MissingRecordGives3)
{
    in_addr addr{};
    EXPECT_EQ(hal_sockaddr_init_unspec(nullptr, HAL_AF_INET, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_sockaddr_init(nullptr, HAL_AF_INET, "10.0.0.1", 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_sockaddr_init_inet(nullptr, 0, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_sockaddr_init_inaddr(nullptr, &addr, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_sockaddr_init_loopback(nullptr, HAL_AF_INET, 1), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_sockaddr_init_unix(nullptr, "/tmp/x"), HAL_ERROR_INVALIDPARAMETER);
}

TEST(SockaddrPort, SetOnlyOnIpv4)
{
    hal_sockaddr address = inet("10.0.0.1", 1);
    // Uses the largest port, and the next two checks show that it is stored whole and does not
    // disturb the host.
    EXPECT_EQ(hal_sockaddr_set_port(&address, 65535), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_sockaddr_port(&address), 65535);
    EXPECT_EQ(hal_sockaddr_host_inet(&address), htonl(0x0A000001u));

    hal_sockaddr path = local("/tmp/port-test");
    EXPECT_EQ(hal_sockaddr_set_port(&path, 5), HAL_ERROR_AFNOSUPPORT);
    hal_sockaddr none = null_address();
    EXPECT_EQ(hal_sockaddr_set_port(&none, 5), HAL_ERROR_AFNOSUPPORT);
    // The getters have no error result: they answer 0 for a local address. A 0 can thus also mean
    // a real port 0 or the wildcard host, and only the family tells them apart.
    EXPECT_EQ(hal_sockaddr_port(&path), 0);
    EXPECT_EQ(hal_sockaddr_host_inet(&path), 0u);
}

// ---------------------------------------------------------------------------
// Local addresses

TEST(SockaddrUnixPath, LongestPathFitsAndOneMoreDoesNot)
{
    // 1 + 106 = 107 characters, which with the terminating zero fill the 108 bytes of sun_path on
    // Linux.
    const std::string longest = "/" + std::string(106, 'p');
    hal_sockaddr address = local("/tmp/short");
    ASSERT_EQ(hal_sockaddr_set_unix_path(&address, longest.c_str()), HAL_ERROR_SUCCESS);
    // The stored length covers the 2 bytes of the family, the 107 characters and the terminating
    // zero: 2 + 107 + 1 = 110.
    EXPECT_EQ(address.length, 110);
    EXPECT_EQ(std::string(hal_sockaddr_unix_path(&address)), longest);

    // With 108 characters the path itself would fit but its terminating zero would not, so it is
    // refused rather than cut.
    const std::string too_long = longest + "q";
    const hal_sockaddr before = address;
    EXPECT_EQ(hal_sockaddr_set_unix_path(&address, too_long.c_str()), HAL_ERROR_NOBUFS);
    EXPECT_EQ(memcmp(&address, &before, sizeof(address)), 0);

    hal_sockaddr fresh = filled_with(0xAB);
    EXPECT_EQ(hal_sockaddr_init_unix(&fresh, too_long.c_str()), HAL_ERROR_NOBUFS);
    // Still the fill byte, so the refusal came without storing a length for the path that did not
    // fit.
    EXPECT_EQ(fresh.length, 0xAB);
}

TEST(SockaddrUnixPath, ShorterPathReplacesALongerOneWhole)
{
    hal_sockaddr address = local("/tmp/a-rather-long-socket-name");
    ASSERT_EQ(hal_sockaddr_set_unix_path(&address, "/tmp/b"), HAL_ERROR_SUCCESS);
    // The length follows the new path, 2 + 6 + 1 = 9, and the tail of the longer name does not
    // show through.
    EXPECT_EQ(address.length, 9);
    EXPECT_EQ(std::string(hal_sockaddr_unix_path(&address)), "/tmp/b");
    EXPECT_TRUE(hal_sockaddr_equal(&address, &address));
}

TEST(SockaddrUnixPath, OnlyForLocalAddresses)
{
    hal_sockaddr address = inet("10.0.0.1", 1);
    // A wrong family is an invalid parameter here, whereas setting a port on a local address gives
    // HAL_ERROR_AFNOSUPPORT. Code that tells errors apart must not treat the two setters alike.
    EXPECT_EQ(hal_sockaddr_set_unix_path(&address, "/tmp/x"), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_sockaddr_unix_path(&address), nullptr);
    EXPECT_EQ(hal_sockaddr_unix_path(nullptr), nullptr);
    EXPECT_EQ(hal_sockaddr_set_unix_path(nullptr, "/tmp/x"), HAL_ERROR_INVALIDPARAMETER);
}

// Checks the fixed start and the total length, 6 + 6 = 12. The last six characters vary from call
// to call and are left unchecked.
bool is_unique_form(const std::string& path)
{
    return path.size() == 12 && path.compare(0, 6, "/tmp/s") == 0;
}

TEST(SockaddrUnixPath, NoPathMakesAUniqueOne)
{
    hal_sockaddr first = filled_with(0xAB);
    hal_sockaddr second = filled_with(0xAB);
    ASSERT_EQ(hal_sockaddr_init_unix(&first, nullptr), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_sockaddr_init_unix(&second, nullptr), HAL_ERROR_SUCCESS);
    // The getter returns null for other families, which a std::string must not be built from. The
    // ASSERTs above end the test before that could happen.
    const std::string first_path = hal_sockaddr_unix_path(&first);
    const std::string second_path = hal_sockaddr_unix_path(&second);
    EXPECT_TRUE(is_unique_form(first_path)) << first_path;
    EXPECT_NE(first_path, second_path);
    // 2 bytes of family, 12 characters and the terminating zero.
    EXPECT_EQ(first.length, 15);
    EXPECT_EQ(hal_sockaddr_family(&first), HAL_AF_LOCAL);
    // Clears what is left at the two paths so that repeated runs do not pile up files in /tmp.
    unlink(first_path.c_str());
    unlink(second_path.c_str());
}

TEST(UniqueUnixPath, CreatesAnEmptyPlaceholderFile)
{
    // The smallest size accepted: 12 characters and the terminating zero.
    char buffer[13];
    ASSERT_EQ(hal_get_unique_unix_path(buffer, sizeof(buffer)), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(is_unique_form(buffer)) << buffer;
    struct stat info {};
    // lstat does not follow a symbolic link, so the next check proves that the path itself is a
    // regular file.
    ASSERT_EQ(lstat(buffer, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    // The placeholder stays until the caller removes it. It has to go before a socket is bound to
    // the path, since bind refuses a name that already exists.
    EXPECT_EQ(unlink(buffer), 0);
}

TEST(UniqueUnixPath, SmallBufferGivesNobufs)
{
    // One byte short, as the terminating zero would not fit. The untouched first byte shows that
    // no partial path was written.
    char buffer[12];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(hal_get_unique_unix_path(buffer, sizeof(buffer)), HAL_ERROR_NOBUFS);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(hal_get_unique_unix_path(nullptr, 13), HAL_ERROR_INVALIDPARAMETER);
}

// ---------------------------------------------------------------------------
// Address tests

struct KindCase {
    const char* name;
    hal_sockaddr address;
    bool multicast;
    bool loopback;
    // True for the wildcard host whatever its port, and also for a record without a family.
    bool zero;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SockaddrKind : public testing::TestWithParam<KindCase> {};

TEST_P(SockaddrKind, ClassifiesTheAddress)
{
    EXPECT_EQ(hal_sockaddr_is_multicast(&GetParam().address), GetParam().multicast);
    EXPECT_EQ(hal_sockaddr_is_loopback(&GetParam().address), GetParam().loopback);
    EXPECT_EQ(hal_sockaddr_is_zero_addr(&GetParam().address), GetParam().zero);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SockaddrKind,
    testing::Values(KindCase{"LowestMulticast", inet("224.0.0.0", 1), true, false, false},
                    KindCase{"HighestMulticast", inet("239.255.255.255", 1), true, false, false},
                    KindCase{"BelowMulticast", inet("223.255.255.255", 1), false, false, false},
                    KindCase{"AboveMulticast", inet("240.0.0.0", 1), false, false, false},
                    KindCase{"Loopback", inet("127.0.0.1", 1), false, true, false},
                    KindCase{"OtherLoopbackNet", inet("127.0.0.2", 1), false, false, false},
                    KindCase{"Wildcard", inet("0.0.0.0", 8600), false, false, true},
                    KindCase{"Unicast", inet("10.0.0.1", 1), false, false, false},
                    KindCase{"NullFamily", null_address(), false, false, true},
                    KindCase{"Local", local("/tmp/kind"), false, false, false}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(SockaddrKindArguments, MissingAddress)
{
    EXPECT_FALSE(hal_sockaddr_valid(nullptr));
    EXPECT_FALSE(hal_sockaddr_is_multicast(nullptr));
    EXPECT_FALSE(hal_sockaddr_is_loopback(nullptr));
    // A missing address counts as zero, in line with the null family, while the other tests answer
    // false. Code that negates this test therefore also excludes null.
    EXPECT_TRUE(hal_sockaddr_is_zero_addr(nullptr));
}

TEST(InaddrMulticast, TestsTheTopFourBits)
{
    // Multicast means that the top four bits are 1110, or 0xE. The values sit at both edges:
    // 0xE0000001 and 0xEFFFFFFF match, 0xDFFFFFFF just below and 0xF0000000 just above do not.
    EXPECT_TRUE(hal_inaddr_is_multicast(htonl(0xE0000001u)));
    EXPECT_TRUE(hal_inaddr_is_multicast(htonl(0xEFFFFFFFu)));
    EXPECT_FALSE(hal_inaddr_is_multicast(htonl(0xDFFFFFFFu)));
    EXPECT_FALSE(hal_inaddr_is_multicast(htonl(0xF0000000u)));
    // Host order by mistake: 1.0.0.224 is not multicast.
    EXPECT_FALSE(hal_inaddr_is_multicast(0xE0000001u));
}

struct EqualCase {
    const char* name;
    hal_sockaddr a;
    hal_sockaddr b;
    // For IPv4 the host and port must both match; for local addresses the path decides. Two
    // records without a family are not equal, even when all their bytes are.
    bool equal;
    // Compares IPv4 hosts and ignores the port. Local addresses give false even with the same
    // path, so this cannot serve as a weaker form of full equality.
    bool addr_equal;
};

void PrintTo(const EqualCase& c, std::ostream* os) { *os << c.name; }

class SockaddrEqual : public testing::TestWithParam<EqualCase> {};

TEST_P(SockaddrEqual, ComparesAsTheRulesSay)
{
    EXPECT_EQ(hal_sockaddr_equal(&GetParam().a, &GetParam().b), GetParam().equal);
    EXPECT_EQ(hal_sockaddr_addr_equal(&GetParam().a, &GetParam().b), GetParam().addr_equal);
}

// Writes ten bytes behind the terminating zero, so the path may have at most 108 - 11 = 97
// characters to stay inside sun_path.
hal_sockaddr local_with_junk_after_path(const char* path)
{
    hal_sockaddr address = local(path);
    // Bytes after the terminating zero do not take part.
    memset(address.addr.un.sun_path + strlen(path) + 1, 'j', 10);
    return address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SockaddrEqual,
    testing::Values(EqualCase{"SameIpv4", inet("10.0.0.1", 80), inet("10.0.0.1", 80), true, true},
                    EqualCase{"OtherPort", inet("10.0.0.1", 80), inet("10.0.0.1", 81), false, true},
                    EqualCase{"OtherHost", inet("10.0.0.1", 80), inet("10.0.0.2", 80), false, false},
                    EqualCase{"SamePath", local("/tmp/a"), local_with_junk_after_path("/tmp/a"), true, false},
                    EqualCase{"OtherPath", local("/tmp/a"), local("/tmp/b"), false, false},
                    EqualCase{"NullFamilies", null_address(), null_address(), false, false},
                    EqualCase{"Ipv4AndLocal", inet("10.0.0.1", 80), local("/tmp/a"), false, false}),
    [](const testing::TestParamInfo<EqualCase>& info) { return std::string(info.param.name); });

TEST(SockaddrEqualArguments, MissingAddressesAreNeverEqual)
{
    // Tries null on either side of both functions, since a check of the first argument alone would
    // still read through the second.
    hal_sockaddr a = inet("10.0.0.1", 80);
    EXPECT_FALSE(hal_sockaddr_equal(&a, nullptr));
    EXPECT_FALSE(hal_sockaddr_equal(nullptr, &a));
    EXPECT_FALSE(hal_sockaddr_addr_equal(&a, nullptr));
    EXPECT_FALSE(hal_sockaddr_addr_equal(nullptr, &a));
}

TEST(SockaddrEqualArguments, OversizedStoredLengthStaysInsideTheRecord)
{
    hal_sockaddr a = inet("10.0.0.1", 80);
    hal_sockaddr b = a;
    // The largest value the one-byte length can hold, well past the end of the record. The
    // comparison must not use it as a byte count, and since the other length is 16, equality
    // cannot depend on the stored length either.
    a.length = 255;
    EXPECT_TRUE(hal_sockaddr_equal(&a, &b));
}

// ---------------------------------------------------------------------------
// Texts

struct TextCase {
    const char* name;
    hal_sockaddr address;
    // The size told to both functions, which may be less than the real buffer but must not exceed
    // its 64 bytes.
    size_t size;
    // Cut to the size minus 1 when it does not fit: size 8 leaves the 7 characters 10.0.0. and
    // size 16 leaves 15.
    const char* to_string;
    // Never cut: below 16 bytes the host is empty, even where part of it would fit, so a shortened
    // address cannot pass for a real one. It is also empty for local addresses and for records
    // without a family.
    const char* host;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SockaddrText : public testing::TestWithParam<TextCase> {};

TEST_P(SockaddrText, FormatsIntoTheCallersBuffer)
{
    char buffer[64];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(hal_sockaddr_to_string(&GetParam().address, buffer, GetParam().size), buffer);
    EXPECT_STREQ(buffer, GetParam().to_string);

    // Filled again so that the second function cannot pass on text left by the first.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(hal_sockaddr_host_str(&GetParam().address, buffer, GetParam().size), buffer);
    EXPECT_STREQ(buffer, GetParam().host);
}

// Works on its own copy and alters just the stored length. The text must then show that value, as
// in len=8, rather than the real size of an IPv4 address.
hal_sockaddr with_length(hal_sockaddr address, uint8_t length)
{
    address.length = length;
    return address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SockaddrText,
    testing::Values(TextCase{"Ipv4", inet("10.0.0.1", 8600), 64, "10.0.0.1:8600 (len=16)", "10.0.0.1"},
                    TextCase{"Wildcard", inet("0.0.0.0", 0), 64, "0.0.0.0:0 (len=16)", "0.0.0.0"},
                    TextCase{"Widest", inet("255.255.255.255", 65535), 50, "255.255.255.255:65535 (len=16)",
                             "255.255.255.255"},
                    TextCase{"StoredLengthShown", with_length(inet("10.0.0.1", 1), 8), 64, "10.0.0.1:1 (len=8)",
                             "10.0.0.1"},
                    TextCase{"CutToBuffer", inet("10.0.0.1", 8600), 8, "10.0.0.", ""},
                    TextCase{"HostBufferOf16", inet("10.0.0.1", 8600), 16, "10.0.0.1:8600 (", "10.0.0.1"},
                    TextCase{"Local", local("/tmp/ruvid.sock"), 64, "/tmp/ruvid.sock", ""},
                    TextCase{"NullFamily", null_address(), 64, "", ""}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(SockaddrTextArguments, MissingAddressGivesEmptyText)
{
    char buffer[64] = "old";
    EXPECT_STREQ(hal_sockaddr_to_string(nullptr, buffer, sizeof(buffer)), "");
    // The call before has emptied the buffer; without old text in it, the next check would pass
    // even if nothing were written.
    strcpy(buffer, "old");
    EXPECT_STREQ(hal_sockaddr_host_str(nullptr, buffer, sizeof(buffer)), "");
    hal_sockaddr address = inet("10.0.0.1", 1);
    // Without a buffer the result is null, not an empty text, so it must not be printed unchecked.
    EXPECT_EQ(hal_sockaddr_to_string(&address, nullptr, 64), nullptr);
    EXPECT_EQ(hal_sockaddr_host_str(&address, nullptr, 64), nullptr);
}

TEST(SockaddrTextArguments, FullLengthPathWithoutTerminatorStaysInside)
{
    hal_sockaddr address = local("/tmp/x");
    // Leaves no terminating zero in the path, so reading has to stop at the size of the field; a
    // plain string copy would run on.
    memset(address.addr.un.sun_path, 'p', sizeof(address.addr.un.sun_path));
    // Larger than the 108 path bytes, so the end of the text comes from the path field and not
    // from this buffer.
    char buffer[200];
    hal_sockaddr_to_string(&address, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), std::string(108, 'p'));
}

// ---------------------------------------------------------------------------
// Host name and resolver

TEST(InetHostName, MatchesTheSystem)
{
    char expected[256] = {};
    // gethostname need not terminate a name it had to cut. The zeroed array and the size reduced
    // by one guarantee a final zero.
    ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
    char buffer[256];
    ASSERT_EQ(hal_inet_get_host_name(buffer, sizeof(buffer)), HAL_ERROR_SUCCESS);
    EXPECT_STREQ(buffer, expected);
    EXPECT_EQ(hal_inet_get_host_name(nullptr, 10), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_inet_get_host_name(buffer, 0), HAL_ERROR_INVALIDPARAMETER);
}

struct DnsCase {
    const char* name;
    // HAL_AF_NONE asks for any family, but only an IPv4 result is accepted. Thus ::1 resolves and
    // is then not supported, while under HAL_AF_INET the resolver itself finds nothing and the
    // error is HAL_ERROR_NODATA.
    uint16_t family;
    const char* host;
    const char* service;
    hal_error expected;
    // Null in the rows that expect an error, where the test does not read it.
    const char* text;  // of the address on success
};

void PrintTo(const DnsCase& c, std::ostream* os) { *os << c.name; }

class SockaddrDnsDatagram : public testing::TestWithParam<DnsCase> {};

TEST_P(SockaddrDnsDatagram, ResolvesOrMapsTheResolverError)
{
    hal_sockaddr address = filled_with(0xAB);
    const hal_sockaddr before = address;
    // Fatal on a mismatch, because the checks below choose their branch by the expected result and
    // would be misleading after another one.
    ASSERT_EQ(hal_sockaddr_init_dns_datagram(&address, GetParam().family, GetParam().host, GetParam().service),
              GetParam().expected);
    if (GetParam().expected == HAL_ERROR_SUCCESS) {
        EXPECT_EQ(text_of(address), GetParam().text);
        EXPECT_EQ(hal_sockaddr_family(&address), HAL_AF_INET);
        // Compares the whole system address, so the fill bytes behind the IPv4 part must have been
        // cleared. The port may come from the result itself, as the text check above has already
        // fixed it.
        EXPECT_EQ(system_bytes(address, sizeof(address.addr)),
                  system_bytes(inet("127.0.0.1", hal_sockaddr_port(&address)), sizeof(address.addr)));
    } else {
        EXPECT_EQ(memcmp(&address, &before, sizeof(address)), 0);
    }
}

// Only names the local hosts file or the numeric parser answer: no query leaves the machine.
INSTANTIATE_TEST_SUITE_P(
    Table, SockaddrDnsDatagram,
    testing::Values(
        DnsCase{"LocalhostAnyFamily", HAL_AF_NONE, "localhost", "8600", HAL_ERROR_SUCCESS, "127.0.0.1:8600 (len=16)"},
        DnsCase{"LocalhostIpv4", HAL_AF_INET, "localhost", "4141", HAL_ERROR_SUCCESS, "127.0.0.1:4141 (len=16)"},
        DnsCase{"NumericIpv4", HAL_AF_INET, "127.0.0.1", "8900", HAL_ERROR_SUCCESS, "127.0.0.1:8900 (len=16)"},
        DnsCase{"NumericAnyFamily", HAL_AF_NONE, "127.0.0.1", "8900", HAL_ERROR_SUCCESS,
                "127.0.0.1:8900 (len=16)"},
        DnsCase{"OnlyIpv6AnyFamily", HAL_AF_NONE, "::1", "1", HAL_ERROR_NOTSUPPORTED, nullptr},
        DnsCase{"Ipv6TextForIpv4", HAL_AF_INET, "::1", "1", HAL_ERROR_NODATA, nullptr},
        DnsCase{"LocalFamily", HAL_AF_LOCAL, "localhost", "1", HAL_ERROR_NOTSUPPORTED, nullptr},
        DnsCase{"UnknownService", HAL_AF_INET, "127.0.0.1", "no-such-service-here", HAL_ERROR_NOTFOUND, nullptr},
        DnsCase{"NeitherHostNorService", HAL_AF_INET, nullptr, nullptr, HAL_ERROR_NOTFOUND, nullptr}),
    [](const testing::TestParamInfo<DnsCase>& info) { return std::string(info.param.name); });

TEST(SockaddrDnsDatagramArguments, MissingRecordGives3)
{
    EXPECT_EQ(hal_sockaddr_init_dns_datagram(nullptr, HAL_AF_INET, "127.0.0.1", "1"), HAL_ERROR_INVALIDPARAMETER);
}

}  // namespace

}  // namespace hal_sockaddr_test
