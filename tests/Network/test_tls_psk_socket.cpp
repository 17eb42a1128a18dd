// Secure OCP.1 connections against openssl s_client as the controller: keys
// found under every kind of identity, refused keys, ciphers and versions,
// and clients that stall or flood the listener while the loop keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "LinuxOcfConfiguration.h"
#include "LinuxOcp1Socket.h"
#include "OcfHostInterface.h"
#include "Ocp1HostInterfaceOSLinux.h"
#include "child_lifetime.h"
#include "netns_fixture.h"
#include "ocp1_socket_support.h"

namespace tls_psk_socket_test {

namespace {

using ocp1_test::ChildProcess;
using ocp1_test::EchoLoop;
using ocp1_test::Hex;

// Puts a TLS listener behind an echo loop and connects to it with openssl s_client processes, bare
// sockets and an OpenSSL client in the test itself. The fixture starts the socket library, then
// the OCF host that supplies the keys, then the listener; tests drive the loop by hand with Pump
// or PumpUntil while they wait for a client. Tests about the time before or during a handshake
// leave the loop out and accept on the listener themselves. The last test replaces the fixture's
// keys with the real configuration store on a temporary file.
const std::string kSharedKey = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10";
const std::string kDefaultKey = "the factory default key of OCA-PSK";

// Builds a key of the greatest length allowed, its bytes running 3, 10, 17 and so on modulo 256.
// Index 219 gives 1536, whose low byte is zero, so a key that reaches that far is cut short by
// code that treats it as a C string.
std::string LongKey()
{
    std::string key;
    for (int index = 0; index < kSSLMaxPskLength; ++index) {
        key += static_cast<char>((index * 7 + 3) & 0xFF);
    }
    return key;
}

class TlsPskSocketTest : public ::testing::Test
{
protected:
    // TUL-PSK has no entry here: a client with that identity can only be served through the
    // mapping to CUP-OOH's key.
    TlsPskSocketTest()
        : m_factory({{"CUP-OOH", kSharedKey}, {"OCA-PSK", kDefaultKey}, {"long-key", LongKey()}})
    {
    }

    void SetUp() override
    {
        // The library has to be running before a secure accept, which otherwise fails, as a test
        // further down shows.
        ASSERT_EQ(0, HostInterfaceSocketLibraryStartup());
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0));
        ASSERT_TRUE(m_listener.Open());
        ASSERT_TRUE(m_listener.Bind(0));
        ASSERT_TRUE(m_listener.Listen(8));
        m_port = m_listener.GetPort();
        m_loop.AddListener(m_listener, true);
    }

    void TearDown() override
    {
        // The accepted sockets go first, while the host and its logger are still there for them.
        m_loop.connections.clear();
        m_listener.Close();
        // The handshake time is a setting outside the fixture, and one test shortens it; without
        // this the short time would carry over to later tests.
        SetSSLHandshakeTimeout(kSSLDefaultHandshakeTimeoutMs);
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    bool StartClient(ChildProcess& client, const std::string& identity, const std::string& key,
                     const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(m_port),
                                         "-psk", Hex(key), "-psk_identity", identity, "-tls1_2",
                                         "-cipher", "DHE-PSK-AES128-CBC-SHA"};
        // Added at the end on purpose: s_client lets a later option override an earlier one, so a
        // case can replace the -cipher given above.
        argv.insert(argv.end(), extra.begin(), extra.end());
        return client.Start(argv);
    }

    // Sends a line from the client and waits for the loop's answer at the client.
    bool Exchange(ChildProcess& client, const std::string& line)
    {
        client.Write(line + "\n");
        // The loop runs on this same thread, so waiting has to pump it. For the line "hello" the
        // client must show "echo:hello"; the prefix tells the answer from the line itself.
        return m_loop.PumpUntil(
            [&] { return client.Output().find("echo:" + line) != std::string::npos; }, 10000);
    }

    // Waits for the loop to see the client's connection end in failure.
    bool HandshakeRefused(ChildProcess& client)
    {
        // Gives the client something to send, so that a handshake that wrongly succeeds would show
        // up as received data.
        client.Write("never delivered\n");
        const bool ended = m_loop.PumpUntil(
            [&] { return !m_loop.connections.empty() && m_loop.connections.back()->ended; }, 10000);
        // The connection must have ended with an error and not by an orderly close, and without
        // delivering a byte. Only the newest connection is looked at.
        return ended && m_loop.connections.back()->received.empty() && m_loop.connections.back()->lastResult < 0;
    }

    ocp1_test::PskFactory m_factory;
    LinuxOcp1Socket m_listener;
    uint16_t m_port = 0;
    EchoLoop m_loop;
};

struct IdentityCase
{
    // Becomes part of the test's name, where gtest takes letters, digits and underscores only.
    const char* name;
    std::string identity;
    std::string key;
};

// gtest prints a parameter through this operator, so reports show the case's name and not the
// bytes of its key.
std::ostream& operator<<(std::ostream& out, const IdentityCase& entry)
{
    return out << entry.name;
}

class TlsPskIdentityTest : public TlsPskSocketTest, public ::testing::WithParamInterface<IdentityCase>
{
};

TEST_P(TlsPskIdentityTest, ClientExchangesDataWithTheKeyStoredForItsIdentity)
{
    ChildProcess client;
    ASSERT_TRUE(StartClient(client, GetParam().identity, GetParam().key));
    ASSERT_TRUE(Exchange(client, "hello over tls")) << client.Output();
    ASSERT_EQ(1u, m_loop.connections.size());
    EXPECT_TRUE(m_loop.connections[0]->socket->IsSecure());
    EXPECT_EQ("127.0.0.1", m_loop.connections[0]->socket->GetRemoteAddress());
    EXPECT_EQ("hello over tls\n", m_loop.connections[0]->received);
    // A second line shows that the connection goes on serving after its first exchange.
    EXPECT_TRUE(Exchange(client, "second line")) << client.Output();
    // s_client reports the cipher and protocol agreed on in its own output, which gives the
    // controller's view of the handshake.
    EXPECT_NE(std::string::npos, client.Output().find("DHE-PSK-AES128-CBC-SHA"));
    EXPECT_NE(std::string::npos, client.Output().find("TLSv1.2"));
    // The key itself never reaches the log.
    for (const std::string& line : m_factory.lastLogger->sink.Lines()) {
        // The search is for the hex spelling of the key, the form used on the client's command
        // line.
        EXPECT_EQ(std::string::npos, line.find(Hex(GetParam().key))) << line;
    }
}

// Covers an identity with its own key, one that borrows another's through the mapping, the default
// one, and a key of the greatest length.
INSTANTIATE_TEST_SUITE_P(
    Identities, TlsPskIdentityTest,
    ::testing::Values(IdentityCase{"SharedIdentity", "CUP-OOH", kSharedKey},
                      IdentityCase{"MappedIdentity", "TUL-PSK", kSharedKey},
                      IdentityCase{"DefaultIdentity", "OCA-PSK", kDefaultKey},
                      IdentityCase{"KeyOf512Bytes", "long-key", LongKey()}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

struct RefusedCase
{
    const char* name;
    std::string identity;
    std::string key;
    // Further s_client options; they come after the standard ones and win over them.
    std::vector<std::string> extra;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& entry)
{
    return out << entry.name;
}

class TlsPskRefusedTest : public TlsPskSocketTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(TlsPskRefusedTest, HandshakeFailsAndTheConnectionIsClosed)
{
    ChildProcess client;
    ASSERT_TRUE(StartClient(client, GetParam().identity, GetParam().key, GetParam().extra));
    ASSERT_TRUE(HandshakeRefused(client)) << client.Output();
    EXPECT_TRUE(ocp1_test::Logged(m_factory, "SSLAccept failed socket="));
    // The client process has to end by itself, which shows that the server really closed the
    // connection and did not just stop answering.
    EXPECT_TRUE(m_loop.PumpUntil([&] { return client.Ended(); }, 10000));
    EXPECT_EQ(std::string::npos, client.Output().find("echo:"));
}

// Each case changes one thing: a wrong key, a wrong key under the mapped identity, a valid key
// under an unknown identity, a mere prefix of the mapped identity, or another cipher with the
// right key. "TUL" shows that the mapping needs the whole identity.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TlsPskRefusedTest,
    ::testing::Values(RefusedCase{"WrongKey", "CUP-OOH", "a key that is not the stored one", {}},
                      RefusedCase{"MappedIdentityWrongKey", "TUL-PSK", kDefaultKey, {}},
                      RefusedCase{"UnknownIdentity", "nobody", kSharedKey, {}},
                      RefusedCase{"PrefixOfMappedIdentity", "TUL", kSharedKey, {}},
                      RefusedCase{"OtherCipher", "CUP-OOH", kSharedKey, {"-cipher", "PSK-AES128-CBC-SHA"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The OCP.1 network takes a secure connection plain, looks at its host and
// only then starts TLS: until then the client's hello waits unread.
TEST_F(TlsPskSocketTest, AConnectionTakenPlainStartsTlsOnlyWhenTold)
{
    ChildProcess client;
    ASSERT_TRUE(StartClient(client, "CUP-OOH", kSharedKey));
    // The loop is not pumped here, so the connection stays in the listener's queue until this test
    // accepts it.
    ASSERT_TRUE(ruvi_test::WaitFor(
        [&] {
            pollfd entry{m_listener.GetDescriptor(), POLLIN, 0};
            return poll(&entry, 1, 0) > 0;
        },
        std::chrono::seconds(30)));
    // Built by hand in the form the loop uses, so that the loop can take it over once TLS has
    // started.
    auto connection = std::make_unique<EchoLoop::Connection>();
    connection->socket = std::make_unique<LinuxOcp1Socket>();
    connection->secure = true;
    ASSERT_TRUE(m_listener.Accept(*connection->socket));
    const int descriptor = connection->socket->GetDescriptor();
    uint8_t first = 0;
    // MSG_PEEK leaves the byte in the socket, where the handshake still needs it; MSG_DONTWAIT
    // makes the call return at once so that WaitFor can try again.
    ASSERT_TRUE(ruvi_test::WaitFor([&] { return recv(descriptor, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1; },
                                   std::chrono::seconds(30)));
    EXPECT_EQ(0x16, first) << "a TLS handshake record, left for the handshake to read";

    ASSERT_TRUE(connection->socket->StartSecure());
    EXPECT_FALSE(connection->socket->StartSecure()) << "already secure";
    // From here on the loop owns the connection and serves it like one it accepted itself.
    m_loop.connections.push_back(std::move(connection));
    EXPECT_TRUE(Exchange(client, "after the look")) << client.Output();

    LinuxOcp1Socket closed;
    EXPECT_FALSE(closed.StartSecure());
    EXPECT_TRUE(ocp1_test::Logged(m_factory, "Trying to start TLS on an invalid socket"));
}

TEST_F(TlsPskSocketTest, ClientOfferingOnlyTls13IsRefused)
{
    ChildProcess client;
    // StartClient always asks for TLS 1.2, so this command line is written out separately.
    ASSERT_TRUE(client.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(m_port), "-psk",
                              Hex(kSharedKey), "-psk_identity", "CUP-OOH", "-tls1_3"}));
    ASSERT_TRUE(HandshakeRefused(client)) << client.Output();
}

TEST_F(TlsPskSocketTest, StalledClientNeitherBlocksTheLoopNorOutlivesTheHandshakeTime)
{
    // Set before the client connects, so that its handshake already runs under the short limit;
    // TearDown restores the default.
    SetSSLHandshakeTimeout(300);
    LinuxOcp1Socket plainListener;
    ASSERT_TRUE(plainListener.Open());
    ASSERT_TRUE(plainListener.Bind(0));
    ASSERT_TRUE(plainListener.Listen(4));
    m_loop.AddListener(plainListener, false);

    // Connects to the secure port and never sends its ClientHello.
    LinuxOcp1Socket stalled;
    ASSERT_TRUE(stalled.Open());
    ASSERT_TRUE(stalled.Connect("127.0.0.1", m_port));
    const uint64_t connected = ocp1_test::NowMs();
    // Once the loop has taken this connection it sits at index 0, which the checks below rely on;
    // the plain one comes after it.
    ASSERT_TRUE(m_loop.PumpUntil([&] { return m_loop.connections.size() == 1; }, 5000));

    // Meanwhile a plain controller is served at once, several times over.
    LinuxOcp1Socket plain;
    ASSERT_TRUE(plain.Open());
    ASSERT_TRUE(plain.Connect("127.0.0.1", plainListener.GetPort()));
    for (int round = 0; round < 3; ++round) {
        const std::string line = "plain " + std::to_string(round);
        ASSERT_EQ(static_cast<int32_t>(line.size()), plain.Send(line.data(), static_cast<int32_t>(line.size())));
        std::string answer;
        ASSERT_TRUE(m_loop.PumpUntil(
            [&] {
                char buffer[64];
                pollfd entry{plain.GetDescriptor(), POLLIN, 0};
                // The zero time-out keeps the condition from blocking, since the loop that has to
                // produce the answer runs on this same thread.
                if (poll(&entry, 1, 0) == 1) {
                    const int32_t count = plain.Receive(buffer, sizeof buffer);
                    if (count > 0) {
                        answer.append(buffer, static_cast<size_t>(count));
                    }
                }
                // Compared as a whole, so an answer given twice would fail as well. It may arrive
                // in pieces, which is why it is collected first.
                return answer == "echo:" + line;
            },
            2000));
    }
    // On a busy machine the rounds may outlast the handshake time: the
    // stalled one is then over, but never sooner.
    EXPECT_TRUE(!m_loop.connections[0]->ended || ocp1_test::NowMs() - connected >= 300)
        << "given up before the handshake time";

    // Then the stalled one is given up: the loop sees it end in failure.
    ASSERT_TRUE(m_loop.PumpUntil([&] { return m_loop.connections[0]->ended; }, 5000));
    EXPECT_LT(m_loop.connections[0]->lastResult, 0);
    EXPECT_TRUE(ocp1_test::Logged(m_factory, "errorcode=" + std::to_string(kSSLErrorHandshakeTimeout)));
    char byte = 0;
    // Zero is an orderly end: the server has closed its side of the stalled connection.
    EXPECT_EQ(0, stalled.Receive(&byte, 1));
    plainListener.Close();
}

TEST_F(TlsPskSocketTest, DecryptedBytesLeftOverMakeTheSocketReadableWithoutNewData)
{
    ChildProcess client;
    ASSERT_TRUE(StartClient(client, "CUP-OOH", kSharedKey));
    // After this the loop is not pumped again, so it cannot read the line meant for the calls
    // below.
    ASSERT_TRUE(m_loop.PumpUntil([&] { return m_loop.connections.size() == 1; }, 10000));
    LinuxOcp1Socket& socket = *m_loop.connections[0]->socket;
    client.Write("0123456789\n");

    // A receiver that takes only part of the record leaves the rest pending.
    char buffer[4];
    OcfSelectableSet read;
    uint64_t end = ocp1_test::NowMs() + 10000;
    int32_t count = 0;
    // A count of 0 means nothing has been decrypted yet, for instance during the handshake, so the
    // loop tries again until data, an error or the deadline.
    while (count == 0 && ocp1_test::NowMs() < end) {
        read.Clear();
        read.Add(socket);
        if (OcfSelectableSet::Select(&read, nullptr, nullptr, 50, false) > 0 && read.Contains(socket)) {
            count = socket.Receive(buffer, sizeof buffer);
        }
    }
    // The line has eleven bytes with its newline: four fit the buffer here and seven stay behind,
    // already decrypted.
    ASSERT_EQ(4, count);
    EXPECT_EQ("0123", std::string(buffer, 4));
    EXPECT_TRUE(socket.ReceiveDataPending());
    read.Clear();
    read.Add(socket);
    // No more data is coming from the client, so Select has to count the bytes held by the TLS
    // layer. A caller that waited on the descriptor alone would leave them lying until the next
    // record.
    EXPECT_EQ(1, OcfSelectableSet::Select(&read, nullptr, nullptr, 0, false));
    char rest[16];
    EXPECT_EQ(7, socket.Receive(rest, sizeof rest));
    EXPECT_EQ("456789\n", std::string(rest, 7));
    EXPECT_FALSE(socket.ReceiveDataPending());
}

TEST_F(TlsPskSocketTest, ReceiveWithoutSelectWaitsForTheHandshakeAndTheFirstData)
{
    ChildProcess client;
    ASSERT_TRUE(StartClient(client, "OCA-PSK", kDefaultKey));
    // Written before the handshake has begun; the line waits in the client's input until the
    // connection stands.
    client.Write("first\n");
    OcfSelectableSet read;
    read.Add(m_listener);
    ASSERT_EQ(1, OcfSelectableSet::Select(&read, nullptr, nullptr, 10000, false));
    LinuxOcp1Socket connection;
    // The secure accept returns without waiting for the handshake, which is why the send that
    // follows can find it unfinished.
    ASSERT_TRUE(m_listener.AcceptSecure(connection));
    // The handshake runs on a thread of its own, which on a busy machine may
    // be through already: a send now either takes nothing or, the handshake
    // over, goes out whole, ahead of the answer below.
    const int32_t early = connection.Send("x", 1);
    EXPECT_TRUE(early == 0 || early == 1) << early;
    // A caller that receives straight away, as the updater does, blocks until
    // the handshake and the first record are through.
    std::string received;
    char buffer[64];
    // One receive may bring only part of the line, so reading goes on to the newline; a result of
    // 0 or less fails the test.
    while (received.find('\n') == std::string::npos) {
        const int32_t count = connection.Receive(buffer, sizeof buffer);
        ASSERT_GT(count, 0);
        received.append(buffer, static_cast<size_t>(count));
    }
    EXPECT_EQ("first\n", received);
    EXPECT_EQ(3, connection.Send("ok\n", 3));
    EXPECT_TRUE(m_loop.PumpUntil([&] { return client.Output().find("ok") != std::string::npos; }, 10000));
    // A send that took nothing sent nothing, not even later.
    EXPECT_EQ(early == 1, client.Output().find("xok") != std::string::npos) << client.Output();
}

// A client that never sends its hello keeps the handshake from ending, so
// whatever the thread order, a send can only take nothing.
TEST_F(TlsPskSocketTest, UntilTheHandshakeIsOverTheSocketIsNotWritable)
{
    LinuxOcp1Socket silent;
    ASSERT_TRUE(silent.Open());
    ASSERT_TRUE(silent.Connect("127.0.0.1", m_port));
    LinuxOcp1Socket connection;
    ASSERT_TRUE(m_listener.AcceptSecure(connection));
    // 0 tells the caller to try again later, unlike -1, which means the connection has failed.
    EXPECT_EQ(0, connection.Send("x", 1));
    EXPECT_EQ(0, connection.Send("x", 1)) << "still not, and not failed either";
}

TEST_F(TlsPskSocketTest, ListenerRefusesTheConnectionBeyondTheLimitAndServesAgainAfterOneCloses)
{
    std::vector<std::unique_ptr<LinuxOcp1Socket>> clients;
    std::vector<std::unique_ptr<LinuxOcp1Socket>> accepted;
    // Runs up to and including the limit, so there is one connection too many: with a limit of 3,
    // indexes 0 to 2 are taken and index 3 is refused.
    for (uint32_t index = 0; index <= kSSLMaxConnections; ++index) {
        clients.push_back(std::make_unique<LinuxOcp1Socket>());
        ASSERT_TRUE(clients.back()->Open());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", m_port));
        accepted.push_back(std::make_unique<LinuxOcp1Socket>());
        const bool taken = m_listener.AcceptSecure(*accepted.back());
        EXPECT_EQ(index < kSSLMaxConnections, taken) << index;
    }
    EXPECT_TRUE(ocp1_test::Logged(m_factory, "errorcode=" + std::to_string(kSSLErrorNoRoom)));
    // The refused client sees its connection closed.
    char byte = 0;
    // The refusal must close the accepted connection; otherwise this client would wait for an
    // answer that never comes.
    EXPECT_EQ(0, clients.back()->Receive(&byte, 1));

    // Closing one connection has to free its place, since the rest stay open in the vector while
    // the next client is served.
    accepted.front()->Close();
    ChildProcess client;
    ASSERT_TRUE(StartClient(client, "CUP-OOH", kSharedKey));
    EXPECT_TRUE(Exchange(client, "after the limit")) << client.Output();
}

TEST_F(TlsPskSocketTest, DeletingAnOpenSecureSocketGivesItsConnectionBack)
{
    // Goes past the limit, so it succeeds only if each deleted socket returns its place. The
    // client sends no hello, so a handshake still under way has to be given up too.
    for (uint32_t index = 0; index < kSSLMaxConnections + 5; ++index) {
        LinuxOcp1Socket client;
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(client.Connect("127.0.0.1", m_port));
        auto connection = std::make_unique<LinuxOcp1Socket>();
        ASSERT_TRUE(m_listener.AcceptSecure(*connection)) << index;
        // Deleted while open, as an on-demand pool does with a socket given back.
    }
}

TEST_F(TlsPskSocketTest, AfterTheLibraryIsStoppedSecureAcceptFailsUntilItStartsAgain)
{
    ASSERT_EQ(0, HostInterfaceSocketLibraryCleanup());
    LinuxOcp1Socket client;
    ASSERT_TRUE(client.Open());
    // The listener is an ordinary socket and still takes connections; only the TLS part on top of
    // it fails.
    ASSERT_TRUE(client.Connect("127.0.0.1", m_port));
    LinuxOcp1Socket connection;
    EXPECT_FALSE(m_listener.AcceptSecure(connection));
    EXPECT_TRUE(ocp1_test::Logged(m_factory, "errorcode=" + std::to_string(kSSLErrorNotStarted)));

    ASSERT_EQ(0, HostInterfaceSocketLibraryStartup());
    ChildProcess tls;
    ASSERT_TRUE(StartClient(tls, "CUP-OOH", kSharedKey));
    // The listener opened before the stop goes on working, so a restart does not call for a new
    // one.
    EXPECT_TRUE(Exchange(tls, "started again")) << tls.Output();
}

}  // namespace

namespace {

TEST_F(TlsPskSocketTest, AfterShutdownNothingPassesInClearText)
{
    ChildProcess client;
    ASSERT_TRUE(StartClient(client, "CUP-OOH", kSharedKey));
    ASSERT_TRUE(Exchange(client, "before shutdown")) << client.Output();
    LinuxOcp1Socket& socket = *m_loop.connections[0]->socket;
    ASSERT_TRUE(socket.Shutdown());
    // The failure is final, hence -1 and not the 0 of a socket that may take data later. Sending
    // on the bare descriptor here would put the text on the wire unencrypted.
    EXPECT_EQ(-1, socket.Send("plain", 5));
    char buffer[16];
    EXPECT_EQ(-1, socket.Receive(buffer, sizeof buffer));
    EXPECT_FALSE(socket.ReceiveDataPending());
    // The client ends only when it sees the connection shut, which Shutdown has to bring about
    // while the loop still holds the socket.
    EXPECT_TRUE(m_loop.PumpUntil([&] { return client.Ended(); }, 10000));
    EXPECT_EQ(std::string::npos, client.Output().find("plain"));
}

// A controller of the test's own over OpenSSL: it shakes hands on a thread
// (the loop must pump meanwhile), and then writes records whole or cut in
// two, and reads, exactly when the test says.
class InProcessPskClient
{
public:
    InProcessPskClient()
    {
        m_context = SSL_CTX_new(TLS_client_method());
        // Equal lower and upper limits pin the version to TLS 1.2, which the cipher chosen below
        // belongs to.
        SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(m_context, "DHE-PSK-AES128-CBC-SHA");
        SSL_CTX_set_psk_client_callback(m_context, Psk);
    }
    ~InProcessPskClient()
    {
        // The thread works on m_ssl inside SSL_connect, so it has to be joined before the object
        // is freed.
        if (m_handshake.joinable()) {
            m_handshake.join();
        }
        // Does nothing for a null pointer, so a client that never connected can be destroyed too.
        // The descriptor is closed separately, because SSL_set_fd leaves it with the caller.
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    // receiveBuffer: a size for the socket's receive buffer (0: the system's).
    bool Connect(uint16_t port, int receiveBuffer = 0)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            // Must happen before connect, when the window offered to the peer is settled.
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        // SSL_connect blocks until the server answers, and the server's loop runs on the calling
        // thread. Until HandshakeDone returns true, m_ssl belongs to this new thread.
        m_handshake = std::thread([this] { m_connected = SSL_connect(m_ssl) == 1; });
        return true;
    }
    // Joins the thread as soon as it reports success, which hands m_ssl back to the caller; later
    // calls just return true. After a failed handshake it stays false, so the caller's own time
    // limit has to end the wait.
    bool HandshakeDone()
    {
        if (m_handshake.joinable() && m_connected.load()) {
            m_handshake.join();
        }
        return !m_handshake.joinable() && m_connected.load();
    }

    // The bytes of one record of text, as they would go on the wire.
    std::string Record(const std::string& text)
    {
        // The record is written into memory instead of the socket, so the test can cut it and send
        // the parts when it likes. Each call moves the TLS sequence number on, so records must be
        // sent once and in the order they were made.
        BIO* memory = BIO_new(BIO_s_mem());
        BIO* socket = SSL_get_wbio(m_ssl);
        // SSL_set0_wbio releases the BIO it replaces; the extra reference keeps the socket's one
        // alive until it is put back.
        BIO_up_ref(socket);
        SSL_set0_wbio(m_ssl, memory);
        EXPECT_EQ(static_cast<int>(text.size()), SSL_write(m_ssl, text.data(), static_cast<int>(text.size())));
        std::string wire(static_cast<size_t>(BIO_pending(memory)), '\0');
        BIO_read(memory, wire.data(), static_cast<int>(wire.size()));
        // Releases the memory BIO, so its bytes have to be copied out before this.
        SSL_set0_wbio(m_ssl, socket);
        return wire;
    }
    bool SendRaw(const std::string& bytes)
    {
        // Goes past OpenSSL straight to the descriptor, since the bytes are encrypted already.
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads decrypted bytes until count arrived (blocking socket).
    std::string Read(size_t count)
    {
        std::string text;
        // 16384 bytes is the most plain text one TLS record can carry.
        std::vector<char> chunk(16384);
        // The result can be longer than count, as whole chunks are added, or shorter when the
        // connection ends or fails.
        while (text.size() < count) {
            const int got = SSL_read(m_ssl, chunk.data(), static_cast<int>(chunk.size()));
            if (got <= 0) {
                break;
            }
            text.append(chunk.data(), static_cast<size_t>(got));
        }
        return text;
    }

private:
    // Called by OpenSSL during the handshake to fill in the identity and the key. The return value
    // is the key's length, and 0 makes the handshake fail.
    static unsigned int Psk(SSL*, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                            unsigned int maxPsk)
    {
        snprintf(identity, maxIdentity, "CUP-OOH");
        if (kSharedKey.size() > maxPsk) {
            return 0;
        }
        memcpy(psk, kSharedKey.data(), kSharedKey.size());
        return static_cast<unsigned int>(kSharedKey.size());
    }

    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    std::thread m_handshake;
    // Atomic because the handshake thread sets it while the test polls it.
    std::atomic<bool> m_connected{false};
};

TEST_F(TlsPskSocketTest, RecordsThatComeInPartsNeverHoldUpTheLoop)
{
    // Several authenticated controllers, each with half a record on the wire.
    constexpr int kClients = 4;
    std::vector<std::unique_ptr<InProcessPskClient>> clients;
    for (int index = 0; index < kClients; ++index) {
        clients.push_back(std::make_unique<InProcessPskClient>());
        ASSERT_TRUE(clients.back()->Connect(m_port));
    }
    // One loop serves all the handshakes, so it is pumped until the last of them is through.
    ASSERT_TRUE(m_loop.PumpUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](auto& client) { return client->HandshakeDone(); });
        },
        20000));
    std::vector<std::string> records;
    for (int index = 0; index < kClients; ++index) {
        records.push_back(clients[static_cast<size_t>(index)]->Record("line " + std::to_string(index) + "\n"));
        // The first half stops inside the record, so the server has bytes to read but nothing it
        // can decrypt and hand on.
        ASSERT_TRUE(clients[static_cast<size_t>(index)]->SendRaw(records.back().substr(0, records.back().size() / 2)));
    }
    // The loop goes on at its own pace: no pass waits for the rest of a record.
    const uint64_t until = ocp1_test::NowMs() + 600;
    uint64_t longest = 0;
    while (ocp1_test::NowMs() < until) {
        const uint64_t start = ocp1_test::NowMs();
        m_loop.Pump(20);
        // Keeps the slowest pass: a single one that waited for the missing half would stand out
        // here, while an average could hide it.
        longest = std::max(longest, ocp1_test::NowMs() - start);
    }
    EXPECT_LT(longest, 250u);
    for (const auto& connection : m_loop.connections) {
        EXPECT_FALSE(connection->ended);
        // Half a record must neither deliver text nor count as an error.
        EXPECT_EQ("", connection->received);
    }
    // The rest arrives: each record is read whole.
    for (int index = 0; index < kClients; ++index) {
        // Starts at the same size / 2 where the first part stopped, so the two join without gap or
        // overlap even when the size is odd.
        ASSERT_TRUE(clients[static_cast<size_t>(index)]->SendRaw(
            records[static_cast<size_t>(index)].substr(records[static_cast<size_t>(index)].size() / 2)));
    }
    ASSERT_TRUE(m_loop.PumpUntil(
        [&] {
            size_t done = 0;
            for (const auto& connection : m_loop.connections) {
                done += connection->received.size() == 7 ? 1 : 0;
            }
            return done == kClients;
        },
        10000));
    for (const auto& connection : m_loop.connections) {
        // Connections may be accepted in another order than the clients were created, so only the
        // common start is compared and not the number.
        EXPECT_EQ("line ", connection->received.substr(0, 5));
        EXPECT_FALSE(connection->ended);
    }
}

TEST_F(TlsPskSocketTest, ASendTheSocketCannotTakeWholeGoesOutLaterWithoutWaiting)
{
    // Small buffers on both sides (the accepted socket inherits the
    // listener's): a socket that reports room still cannot take a whole
    // record of 16000 bytes.
    const int small = 4096;
    ASSERT_EQ(0, setsockopt(m_listener.GetDescriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    InProcessPskClient client;
    ASSERT_TRUE(client.Connect(m_port, small));
    ASSERT_TRUE(m_loop.PumpUntil([&] { return client.HandshakeDone() && m_loop.connections.size() == 1; }, 20000));
    // The connection is taken over by its first record.
    ASSERT_TRUE(client.SendRaw(client.Record("x")));
    // The loop answers this byte with "echo:x", which the client leaves unread for now; it comes
    // ahead of the blocks when the client reads at last.
    ASSERT_TRUE(m_loop.PumpUntil([&] { return m_loop.connections[0]->received == "x"; }, 10000));
    // The controller reads nothing: what the socket cannot take stays with
    // the server, and no send waits for room.
    LinuxOcp1Socket& socket = *m_loop.connections[0]->socket;
    std::string expected;
    int refused = 0;
    // Stops after 20 refusals. The bound of 2000 rounds ends the test if the server keeps taking
    // data without limit.
    for (int round = 0; round < 2000 && refused < 20; ++round) {
        // The letter changes from round to round, 0 giving 'a' and 27 giving 'b', so a lost or
        // swapped block shows in the comparison.
        std::string block(16000, static_cast<char>('a' + round % 26));
        const uint64_t start = ocp1_test::NowMs();
        const int32_t sent = socket.Send(block.data(), static_cast<int32_t>(block.size()));
        EXPECT_LT(ocp1_test::NowMs() - start, 100u) << round;
        ASSERT_GE(sent, 0);
        // A refused block is dropped and not sent again, so it must not be added to what the
        // client should read.
        if (sent == 0) {
            ++refused;
            continue;
        }
        // A send takes the whole block or nothing; a caller never has to work out which part is
        // left.
        ASSERT_EQ(static_cast<int32_t>(block.size()), sent);
        expected += block;
    }
    // The socket was full: later sends were refused, not waited for.
    ASSERT_EQ(20, refused);
    ASSERT_GT(expected.size(), 0u);
    // Once the controller reads, every byte taken arrives, in order, and the
    // socket takes more again.
    const std::string echo = "echo:x";
    // This read blocks the thread that pumps the loop, so whatever the server still holds has to
    // go out without the loop's help.
    std::string read = client.Read(echo.size() + expected.size());
    EXPECT_EQ(echo.size() + expected.size(), read.size());
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing both of these long
    // texts.
    EXPECT_TRUE(read.substr(echo.size()) == expected);
    const std::string more = "more";
    // Room may not be there at once, so a send that returns 0 is tried again until the four bytes
    // are taken.
    EXPECT_TRUE(m_loop.PumpUntil([&] { return socket.Send(more.data(), 4) == 4; }, 10000));
    EXPECT_EQ(more, client.Read(4));
}

}  // namespace

namespace {

// Reports success with one fixed address, so the store does not depend on the network interfaces
// of the host running the test.
class FixedMacSource : public IMacAddressSource
{
public:
    bool GetMacAddress(uint8_t* mac, uint32_t& interfacesFound) const override
    {
        static const uint8_t address[kMacAddressLength] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
        memcpy(mac, address, kMacAddressLength);
        interfacesFound = 1;
        return true;
    }
};

// The configuration store itself, on a file of the test's own.
class StoreFactory : public fake_ocf::Factory
{
public:
    explicit StoreFactory(const std::string& path) : m_path(path) {}
    IOcfConfigure* CreateConfigurationObject() const override
    {
        LinuxOcfConfiguration* store = new LinuxOcfConfiguration(m_path);
        // The store is given a pointer into this factory, so the factory has to outlive it; the
        // test terminates the host before its factory goes out of scope.
        store->SetMacAddressSource(&m_mac);
        return store;
    }

private:
    std::string m_path;
    FixedMacSource m_mac;
};

TEST(TlsPskStoreTest, KeysAddedToTheConfigurationStoreServeTheNextHandshake)
{
    const ruvi_test::ScopedTempDir directory("ocp1store");
    ASSERT_FALSE(directory.path().empty());
    const std::string path = directory.path() + "/OcfConfig.ini";
    StoreFactory factory(path);
    ASSERT_EQ(0, HostInterfaceSocketLibraryStartup());
    ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(factory, 0, 0, 0, 0));
    IOcfConfigure* store = OcfHostInterface::GetInstance()->GetConfigurationObject();
    ASSERT_NE(nullptr, store);
    // The store is made ready before keys are added to it.
    ASSERT_TRUE(store->Initialize());
    {
        // Held for the two writes only and released at the end of this block, before a handshake
        // needs a key.
        PskStoreGuard guard;
        ASSERT_TRUE(store->AddPsk("OCA-PSK", reinterpret_cast<const uint8_t*>(kDefaultKey.data()),
                                  static_cast<uint16_t>(kDefaultKey.size())));
        const std::string longKey = LongKey();
        // The length is passed along with the bytes because this key may contain zero bytes.
        ASSERT_TRUE(store->AddPsk("CUP-OOH", reinterpret_cast<const uint8_t*>(longKey.data()),
                                  static_cast<uint16_t>(longKey.size())));
    }
    {
        // The listener and the loop live in a block of their own, so they are gone before the host
        // is terminated.
        LinuxOcp1Socket listener;
        ASSERT_TRUE(listener.Open());
        ASSERT_TRUE(listener.Bind(0));
        ASSERT_TRUE(listener.Listen(4));
        EchoLoop loop;
        loop.AddListener(listener, true);
        // TUL-PSK was never added to the store: its client must be served with the long key kept
        // under CUP-OOH.
        const std::vector<std::pair<std::string, std::string>> clients = {
            {"OCA-PSK", kDefaultKey}, {"TUL-PSK", LongKey()}, {"CUP-OOH", LongKey()}};
        for (const auto& [identity, key] : clients) {
            // A new process for each identity, so an earlier client's echo cannot satisfy the wait
            // below.
            ChildProcess client;
            ASSERT_TRUE(client.Start({"openssl", "s_client", "-connect",
                                      "127.0.0.1:" + std::to_string(listener.GetPort()), "-psk", Hex(key),
                                      "-psk_identity", identity, "-tls1_2", "-cipher", "DHE-PSK-AES128-CBC-SHA"}));
            client.Write("stored key\n");
            EXPECT_TRUE(loop.PumpUntil([&] { return client.Output().find("echo:stored key") != std::string::npos; },
                                       10000))
                << identity << client.Output();
        }
        loop.connections.clear();
    }
    OcfHostInterface::GetInstance()->Terminate();
    OcfHostInterface::FreeInstance();
}

}  // namespace

}  // namespace tls_psk_socket_test
