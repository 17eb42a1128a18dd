// The wrappers under the socket classes: ports, address texts, descriptor
// sets, close-on-exec on everything they create, sends that never raise
// SIGPIPE, the adapter queries, and the key look-up of the TLS glue.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "OcfHostInterface.h"
#include "Ocp1HostInterfaceOSLinux.h"
#include "child_lifetime.h"
#include "ocp1_socket_support.h"

namespace socket_glue_test {

namespace {

// Calls the host interface's socket, file, adapter and key functions directly and holds their
// results against fixed values or what the system itself reports. The fixture initializes the OCF
// host with a factory that supplies three keys and keeps the log, so key look-ups have a store and
// error lines can be searched. Signal handling and the key callback belong to the whole process,
// so tests that depend on them set the state they need first. Two tests at the end run without the
// fixture, to show the answers when there is no key store or no TLS connection.
bool CloseOnExec(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

class SocketGlueTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0)); }
    void TearDown() override
    {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    // The TUL-PSK entry is a trap: a look-up under that identity has to give CUP-OOH's key, so
    // "never used" coming back would mean the mapping was skipped.
    ocp1_test::PskFactory m_factory{{{"CUP-OOH", "shared"}, {"OCA-PSK", "default"}, {"TUL-PSK", "never used"}}};
};

TEST_F(SocketGlueTest, PortOfASocketBoundToPortZeroIsTheOneTheSystemChose)
{
    const int32_t descriptor = HostInterfaceSocket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initializer, which asks the system to pick a free one.
    ASSERT_EQ(0, HostInterfaceBind(descriptor, &address, sizeof address));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(0, getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length));
    EXPECT_NE(0, HostInterfaceGetPort(descriptor));
    // getsockname gives network byte order while the wrapper answers in host order, hence ntohs on
    // one side only.
    EXPECT_EQ(ntohs(bound.sin_port), HostInterfaceGetPort(descriptor));
    EXPECT_EQ(0, HostInterfaceCloseSocket(descriptor));
    EXPECT_EQ(-1, HostInterfaceGetPort(descriptor));
}

TEST_F(SocketGlueTest, AddressTextsConvertOnlyForTheirFamily)
{
    struct Case
    {
        const char* text;
        int32_t family;
        int32_t result;
    };
    // Three outcomes: 1 for a converted address, 0 for a text that is not valid in the family, -1
    // for a family that is not known. "239.1.2" gives 0 because all four parts are required.
    const Case cases[] = {
        {"10.0.0.3", AF_INET, 1},   {"10.0.0.300", AF_INET, 0}, {"239.1.2", AF_INET, 0},
        {"::1", AF_INET, 0},        {"::1", AF_INET6, 1},       {"fe80::1:2", AF_INET6, 1},
        {"10.0.0.3", AF_INET6, 0},  {"10.0.0.3", 12345, -1},
    };
    for (const Case& entry : cases) {
        uint8_t address[16] = {};
        EXPECT_EQ(entry.result, HostInterfaceStringToAddress(entry.text, entry.family, address, nullptr))
            << entry.text << " family " << entry.family;
    }
    in_addr address{};
    address.s_addr = htonl(0x0A000203);
    char text[INET_ADDRSTRLEN];
    uint32_t size = sizeof text;
    EXPECT_EQ(0, HostInterfaceAddressToString(&address, AF_INET, text, &size));
    EXPECT_STREQ("10.0.2.3", text);
    uint32_t tooSmall = 4;
    EXPECT_EQ(ENOSPC, HostInterfaceAddressToString(&address, AF_INET, text, &tooSmall));
}

TEST_F(SocketGlueTest, DescriptorSetBitsFollowTheThirtyTwoBitWordLayout)
{
    // A descriptor's word is its number divided by 32 and its bit the remainder: 33 is bit 1 of
    // word 1, which is clear, and 1023 is bit 31 of word 31. The 32 words end there, so 1024 and
    // -1 must answer 0 without touching memory outside the array.
    uint32_t words[32] = {};
    words[0] = 1U << 0;
    words[0] |= 1U << 31;
    words[1] = 1U << 0;
    words[31] = 1U << 31;
    const struct
    {
        int32_t descriptor;
        int32_t set;
    } cases[] = {{0, 1}, {1, 0}, {31, 1}, {32, 1}, {33, 0}, {1023, 1}, {1024, 0}, {-1, 0}};
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.set, HostInterfaceIsSet(entry.descriptor, words)) << entry.descriptor;
    }
    fd_set system;
    FD_ZERO(&system);
    // The same rule on a set filled by the system's own macro: 45 is bit 13 of word 1.
    FD_SET(45, &system);
    EXPECT_EQ(1, HostInterfaceIsSet(45, &system));
    EXPECT_EQ(0, HostInterfaceIsSet(44, &system));
}

TEST_F(SocketGlueTest, SelectLeavesTheCallersTimeOutAsItWas)
{
    int pipes[2];
    ASSERT_EQ(0, pipe(pipes));
    fd_set read;
    FD_ZERO(&read);
    FD_SET(pipes[0], &read);
    // Linux select writes the time left into the structure it is given, so the wrapper must not
    // hand over the caller's own. Nothing is written to the pipe, so the full 20 ms run out.
    const timeval limit{0, 20000};
    EXPECT_EQ(0, HostInterfaceSelect(pipes[0] + 1, &read, nullptr, nullptr, &limit));
    EXPECT_EQ(0, limit.tv_sec);
    EXPECT_EQ(20000, limit.tv_usec);
    close(pipes[0]);
    close(pipes[1]);
}

TEST_F(SocketGlueTest, EveryDescriptorTheWrappersCreateIsCloseOnExec)
{
    const int32_t listener = HostInterfaceSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    EXPECT_TRUE(CloseOnExec(listener));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, HostInterfaceBind(listener, &address, sizeof address));
    ASSERT_EQ(0, HostInterfaceListen(listener, 1));
    const int32_t client = HostInterfaceSocket(AF_INET, SOCK_STREAM, 0);
    address.sin_port = htons(static_cast<uint16_t>(HostInterfaceGetPort(listener)));
    // Completes before anyone accepts, because the system finishes the connection for a listening
    // socket; one thread is therefore enough.
    ASSERT_EQ(0, HostInterfaceConnect(client, &address, sizeof address));
    sockaddr_in peer{};
    int32_t length = sizeof peer;
    const int32_t accepted = HostInterfaceAccept(listener, &peer, &length);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(CloseOnExec(accepted));
    EXPECT_EQ(static_cast<int32_t>(sizeof(sockaddr_in)), length);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);

    const ruvi_test::ScopedTempDir directory("ocp1glue");
    ASSERT_FALSE(directory.path().empty());
    const std::string path = directory.path() + "/file";
    // The file has to exist before the wrapper opens it, as mode "r" does not create one.
    const int temporary = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(temporary, 0);
    close(temporary);
    FILE* file = HostInterfaceFopen(path.c_str(), "r");
    ASSERT_NE(nullptr, file);
    // Plain fopen with "r" would leave the flag clear, so the wrapper has to add it.
    EXPECT_TRUE(CloseOnExec(fileno(file)));
    EXPECT_EQ(0, HostInterfaceFClose(file));
    HostInterfaceCloseSocket(accepted);
    HostInterfaceCloseSocket(client);
    HostInterfaceCloseSocket(listener);
}

TEST_F(SocketGlueTest, SendToAPeerThatHasGoneRaisesNoSignal)
{
    struct sigaction saved{};
    struct sigaction standard{};
    // With the default action a SIGPIPE would end the test process. Without this reset, an earlier
    // library start that ignores the signal would hide it.
    standard.sa_handler = SIG_DFL;
    ASSERT_EQ(0, sigaction(SIGPIPE, &standard, &saved));
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    close(pair[1]);
    EXPECT_EQ(-1, HostInterfaceSend(pair[0], "x", 1, 0));
    // Read straight after the send, before another call can change the error.
    EXPECT_EQ(EPIPE, HostInterfaceGetLastSocketError());
    sigaction(SIGPIPE, &saved, nullptr);
    close(pair[0]);
}

TEST_F(SocketGlueTest, StartupIgnoresSigpipeForTheProcess)
{
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    // Puts the default back first, so that SIG_IGN found below can only come from the startup
    // call.
    ASSERT_EQ(0, sigaction(SIGPIPE, &standard, nullptr));
    ASSERT_EQ(0, HostInterfaceSocketLibraryStartup());
    struct sigaction now{};
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &now));
    EXPECT_EQ(SIG_IGN, now.sa_handler);
}

TEST_F(SocketGlueTest, AdaptersAreFoundByNameAndIndex)
{
    const uint32_t loopback = GetAdapterIndex("lo");
    ASSERT_NE(0u, loopback);
    // A text left in beforehand shows that the result replaces it; the unknown index further down
    // must empty it too.
    std::string name = "stale";
    GetAdapterName(loopback, name);
    EXPECT_EQ("lo", name);
    EXPECT_EQ(0u, GetAdapterIndex("no-such-if"));
    GetAdapterName(0xFFFFFF, name);
    EXPECT_EQ("", name);
}

TEST_F(SocketGlueTest, AdapterInfoIsTheFirstLineOfTheInterfacesFile)
{
    const ruvi_test::ScopedTempDir scoped("ocp1adapter");
    const std::string& directory = scoped.path();
    ASSERT_FALSE(directory.empty());
    const std::string interfaceDirectory = directory + "/eth7";
    ASSERT_EQ(0, mkdir(interfaceDirectory.c_str(), 0700));
    FILE* file = fopen((interfaceDirectory + "/speed").c_str(), "w");
    ASSERT_NE(nullptr, file);
    fputs("1000\nsecond line\n", file);
    fclose(file);
    // The adapter's name goes in for %s, so "eth7" leads to the file written above and "eth8" to
    // one that does not exist.
    const std::string format = directory + "/%s/speed";

    std::string value = "stale";
    GetAdapterInfo("eth7", format.c_str(), value);
    // The line keeps its newline; callers get "1000\n" and not "1000".
    EXPECT_EQ("1000\n", value);

    GetAdapterInfo("eth8", format.c_str(), value);
    EXPECT_EQ("", value);
    EXPECT_TRUE(ocp1_test::Logged(m_factory, "Error:Ocp1HostInterfaceOSLinux"));
    EXPECT_TRUE(ocp1_test::Logged(m_factory, "Unable to load file " + directory + "/eth8/speed, errorcode=" +
                                                 std::to_string(ENOENT)));
}

TEST_F(SocketGlueTest, KeysAreLookedUpUnderTheirIdentityWithTheSharedOneMapped)
{
    ASSERT_EQ(0, HostInterfaceSocketLibraryStartup());
    struct Case
    {
        const char* identity;
        int32_t result;
        std::string key;
    };
    // Identities must match exactly: other letter case or an empty identity finds nothing.
    const Case cases[] = {
        {"CUP-OOH", 0, "shared"}, {"TUL-PSK", 0, "shared"}, {"OCA-PSK", 0, "default"},
        {"unknown", -1, ""},      {"", -1, ""},             {"cup-ooh", -1, ""},
    };
    for (const Case& entry : cases) {
        uint8_t key[kSSLMaxPskLength] = {};
        // Starts at a wrong value because a failed look-up must set the length to 0: the
        // comparison below builds the text from it.
        uint32_t length = 99;
        EXPECT_EQ(entry.result, LookupPSK(0, reinterpret_cast<const uint8_t*>(entry.identity),
                                          static_cast<uint32_t>(strlen(entry.identity)), key, &length))
            << entry.identity;
        EXPECT_EQ(entry.key, std::string(reinterpret_cast<char*>(key), length)) << entry.identity;
    }

    uint8_t hint[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint32_t hintLength = 7;
    EXPECT_EQ(0, GetHintPSK(0, hint, &hintLength));
    EXPECT_EQ(0u, hintLength);

    SetPSKGetterFunctionCallback(nullptr);
    uint8_t key[kSSLMaxPskLength];
    uint32_t length = 0;
    // Without a callback even a stored identity fails. FillPsk is put back afterwards for later
    // look-ups.
    EXPECT_EQ(-1, LookupPSK(0, reinterpret_cast<const uint8_t*>("CUP-OOH"), 7, key, &length));
    SetPSKGetterFunctionCallback(FillPsk);
}

TEST(SocketGlueWithoutStoreTest, NoConfigurationObjectMeansNoKey)
{
    uint8_t key[16];
    // The result is the key's length, so 0 stands for no key.
    EXPECT_EQ(0, FillPsk(sizeof key, key, "CUP-OOH"));
    OcfHostInterface::FreeInstance();
}

TEST(SocketGlueWithoutStoreTest, ClientConnectionsAreNotSupported)
{
    EXPECT_EQ(-1, SSLConnect(3, "host"));
    EXPECT_EQ(kSSLErrorUnknownConnection, SSLClose(12345));
    // Starts at 1 to show that the count is cleared even when the call reports an error.
    int32_t pending = 1;
    EXPECT_EQ(kSSLErrorUnknownConnection, SSLReceivePending(-1, &pending));
    EXPECT_EQ(0, pending);
    EXPECT_EQ(-1, SSLGetWaitDescriptor(77));
}

}  // namespace

}  // namespace socket_glue_test
