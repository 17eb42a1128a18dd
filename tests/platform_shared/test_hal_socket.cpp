#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <system_error>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "hal_socket.h"

namespace {

// Zeroing the whole struct first matters beyond tidiness: the destination test compares a result
// of this function byte by byte with memcmp, so no byte may be left undefined. Port 0 leaves the
// choice of port to the kernel at bind. The check is an EXPECT because a GoogleTest ASSERT can
// only be used in a function that returns void.
hal_sockaddr loopback(uint16_t port)
{
    hal_sockaddr address;
    memset(&address, 0, sizeof(address));
    EXPECT_EQ(hal_sockaddr_init_loopback(&address, HAL_AF_INET, port), HAL_ERROR_SUCCESS);
    return address;
}

// Closes on scope exit so a failed assertion leaks nothing into the next test.
class Socket {
public:
    Socket() = default;
    // Closing a variable that holds HAL_SOCKET_NONE succeeds and does nothing, so this also works
    // for a socket that was never opened or that a test has closed already.
    ~Socket() { hal_socket_close(&fd); }
    // A copy would own the same descriptor number. The second destructor would then close a number
    // that may by now belong to something else.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Starts as HAL_SOCKET_NONE because the creating calls refuse a variable that already holds a
    // descriptor. It is public so that tests can pass its address to the calls under test.
    hal_socket fd = HAL_SOCKET_NONE;
};

// A datagram socket bound to 127.0.0.1 on a port the kernel picks.
void bind_loopback(Socket& socket, hal_sockaddr* bound)
{
    // The name has to be read back after the bind, since any_port still says port 0 and cannot be
    // used as a destination. A failed ASSERT here returns from this helper only; a caller that
    // must stop too has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    hal_sockaddr any_port = loopback(0);
    ASSERT_EQ(hal_socket_bind_datagram(&socket.fd, &any_port), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_get_name(socket.fd, bound), HAL_ERROR_SUCCESS);
}

// A private directory for local socket paths, removed with what is left in it.
class TempDir {
public:
    // An empty path stands for a directory that could not be made, which is why tests assert ok()
    // before building names with file().
    TempDir() : path_(ruvi_test::MakeTempDir("hal-socket-test-")) {}
    // Tests declare the directory before their sockets, so reverse destruction closes the sockets
    // first and removes their paths afterwards.
    ~TempDir() { ruvi_test::RemoveTempDir(path_); }
    // Only joins the strings. Nothing is created on disk, so the result can also name a path that
    // must not exist.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// Counterpart of loopback() for a filesystem path. The path must be short enough for a local
// socket address, or the EXPECT reports the failure while the caller still gets the struct.
hal_sockaddr local(const std::string& path)
{
    hal_sockaddr address;
    memset(&address, 0, sizeof(address));
    EXPECT_EQ(hal_sockaddr_init_unix(&address, path.c_str()), HAL_ERROR_SUCCESS);
    return address;
}

// F_GETFD fails for a number that is not open and changes nothing otherwise. The answer is about
// the number, not the socket: a number reused since the close would count as open again.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

bool is_close_on_exec(int fd)
{
    // The failure value -1 has all bits set, so testing FD_CLOEXEC alone would report a closed
    // descriptor as close-on-exec.
    int flags = fcntl(fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

// The lowest free descriptor: equal before and after means nothing leaked.
int lowest_free_descriptor()
{
    // POSIX makes open return the lowest unused number. Closing it at once leaves the table as it
    // was, and a descriptor leaked between two calls would occupy that number and push the second
    // result higher.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
}

// The length goes in as the number of bytes to send and comes back as the number sent, so the
// second check catches a short send. The terminating zero is not part of the datagram.
void send_text(int fd, const hal_sockaddr& to, const char* text)
{
    size_t length = strlen(text);
    ASSERT_EQ(hal_socket_sendto(fd, text, &length, &to), HAL_ERROR_SUCCESS);
    ASSERT_EQ(length, strlen(text));
}

// Reads one datagram of up to 256 bytes; the string is built from the returned length because the
// buffer is not zero-terminated. On a blocking socket with nothing queued this waits, so call it
// after a send.
std::string receive_text(int fd)
{
    char buffer[256];
    size_t length = sizeof(buffer);
    EXPECT_EQ(hal_socket_recv(fd, buffer, &length), HAL_ERROR_SUCCESS);
    return std::string(buffer, length);
}

int int_option(int fd, int level, int option)
{
    // Starting at -1 keeps a failed getsockopt from looking like an option that is off (0) or on
    // (1). The option number is added to the failure message because many rows share this helper.
    int value = -1;
    socklen_t length = sizeof(value);
    EXPECT_EQ(getsockopt(fd, level, option, &value, &length), 0) << option;
    return value;
}

// ---------------------------------------------------------------------------
// Creating and closing

struct CreateCase {
    // Becomes the last part of the test name, so it has to be unique in its table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    uint16_t family;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing row would be
// printed as raw bytes, including a pointer value that says nothing to the reader.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class SocketCreate : public testing::TestWithParam<CreateCase> {};

// Reads type and domain back from the kernel rather than trusting the HAL. The last check also
// shows that the HAL family numbers in the table equal the system's own.
TEST_P(SocketCreate, DatagramSocketIsCloseOnExec)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, GetParam().family), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(hal_socket_is_valid(socket.fd));
    EXPECT_TRUE(is_close_on_exec(socket.fd));
    EXPECT_EQ(int_option(socket.fd, SOL_SOCKET, SO_TYPE), SOCK_DGRAM);
    EXPECT_EQ(int_option(socket.fd, SOL_SOCKET, SO_DOMAIN), GetParam().family);
}

// Overwriting the variable would lose the only copy of the first descriptor and leak it, so the
// call has to refuse and leave both the variable and the open socket alone.
TEST_P(SocketCreate, VariableHoldingADescriptorGives3AndStaysOpen)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, GetParam().family), HAL_ERROR_SUCCESS);
    const int held = socket.fd;
    EXPECT_EQ(hal_socket_init_datagram(&socket.fd, GetParam().family), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(socket.fd, held);
    EXPECT_TRUE(is_open(held));
}

// The last argument builds the suffix, giving names such as
// Families/SocketCreate.DatagramSocketIsCloseOnExec/Ipv4.
INSTANTIATE_TEST_SUITE_P(Families, SocketCreate,
                         testing::Values(CreateCase{"Ipv4", HAL_AF_INET}, CreateCase{"Local", HAL_AF_LOCAL}),
                         [](const testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// The final check covers the two calls with a null address: a refused call must not leave a new
// descriptor behind in the variable.
TEST(SocketCreateArguments, MissingVariableGives3)
{
    EXPECT_EQ(hal_socket_init_datagram(nullptr, HAL_AF_INET), HAL_ERROR_INVALIDPARAMETER);
    hal_sockaddr address = loopback(0);
    EXPECT_EQ(hal_socket_bind_datagram(nullptr, &address), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_connect_datagram(nullptr, &address), HAL_ERROR_INVALIDPARAMETER);
    hal_socket fd = HAL_SOCKET_NONE;
    EXPECT_EQ(hal_socket_bind_datagram(&fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_connect_datagram(&fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(fd, HAL_SOCKET_NONE);
}

TEST(SocketCreateArguments, UnsupportedFamilyGivesTheSystemError)
{
    // 255 lies above the address families Linux defines, so the refusal comes from creating the
    // socket and the variable must still be empty afterwards.
    hal_socket fd = HAL_SOCKET_NONE;
    EXPECT_EQ(hal_socket_init_datagram(&fd, 255), HAL_ERROR_AFNOSUPPORT);
    EXPECT_EQ(fd, HAL_SOCKET_NONE);
}

TEST(SocketClose, ClosesAndForgetsTheDescriptor)
{
    hal_socket fd = HAL_SOCKET_NONE;
    ASSERT_EQ(hal_socket_init_datagram(&fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    // The number is saved first because the close resets the variable, and is_open() needs the old
    // value to prove that the descriptor is really gone.
    const int held = fd;
    EXPECT_EQ(hal_socket_close(&fd), HAL_ERROR_SUCCESS);
    EXPECT_EQ(fd, HAL_SOCKET_NONE);
    EXPECT_FALSE(is_open(held));
    // A second close has nothing to do.
    EXPECT_EQ(hal_socket_close(&fd), HAL_ERROR_SUCCESS);
    EXPECT_EQ(fd, HAL_SOCKET_NONE);
    // An empty variable is fine to close, but a missing variable is a caller error.
    EXPECT_EQ(hal_socket_close(nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// The check looks at the sign alone and does not ask the kernel: 1500 passes although this test
// opens no such descriptor, and 0 is a legal descriptor number.
TEST(SocketClose, IsValidMeansNotNegative)
{
    EXPECT_TRUE(hal_socket_is_valid(0));
    EXPECT_TRUE(hal_socket_is_valid(1500));
    EXPECT_FALSE(hal_socket_is_valid(-1));
    EXPECT_FALSE(hal_socket_is_valid(-2));
}

// ---------------------------------------------------------------------------
// Binding and connecting

TEST(SocketBindDatagram, BindsToTheGivenAddress)
{
    Socket socket;
    hal_sockaddr bound;
    bind_loopback(socket, &bound);
    EXPECT_TRUE(is_close_on_exec(socket.fd));
    EXPECT_TRUE(hal_sockaddr_is_loopback(&bound));
    // The address went in with port 0, so a nonzero port shows that the bound address was read
    // from the kernel and is not a copy of the request.
    EXPECT_NE(hal_sockaddr_port(&bound), 0);
    // The size of an IPv4 sockaddr_in: 2 bytes family, 2 port, 4 address and 8 padding.
    EXPECT_EQ(bound.length, 16);
}

// Binding happens on a socket that has already been created, so an error at that step has a
// descriptor to give back. Both failures are checked for that, first with an address in use and
// then with one this host does not own.
TEST(SocketBindDatagram, FailureClosesTheSocket)
{
    Socket first;
    hal_sockaddr taken;
    bind_loopback(first, &taken);

    // Measured after the first socket is open and before either attempt. Each failed bind must
    // bring the lowest free number back to this value.
    const int free_before = lowest_free_descriptor();
    hal_socket second = HAL_SOCKET_NONE;
    EXPECT_EQ(hal_socket_bind_datagram(&second, &taken), HAL_ERROR_ADDRINUSE);
    EXPECT_EQ(second, HAL_SOCKET_NONE);
    EXPECT_EQ(lowest_free_descriptor(), free_before);

    // TEST-NET-3 is never a local address.
    hal_sockaddr foreign;
    ASSERT_EQ(hal_sockaddr_init(&foreign, HAL_AF_INET, "203.0.113.7", 0), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_socket_bind_datagram(&second, &foreign), HAL_ERROR_ADDRNOTAVAIL);
    EXPECT_EQ(second, HAL_SOCKET_NONE);
    EXPECT_EQ(lowest_free_descriptor(), free_before);
}

TEST(SocketBindDatagram, VariableHoldingADescriptorGives3)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    const int held = socket.fd;
    // The address is a valid one, so the occupied variable is the only reason left for a refusal.
    hal_sockaddr address = loopback(0);
    EXPECT_EQ(hal_socket_bind_datagram(&socket.fd, &address), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_connect_datagram(&socket.fd, &address), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(socket.fd, held);
    EXPECT_TRUE(is_open(held));
}

// Each call has exactly one bad argument. The negative descriptor comes with a good address and
// the null address with a live socket, so one check cannot hide the absence of the other.
TEST(SocketBindArguments, NegativeDescriptorOrMissingAddressGives3)
{
    hal_sockaddr address = loopback(0);
    EXPECT_EQ(hal_socket_bind(-1, &address), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_connect(-1, &address), HAL_ERROR_INVALIDPARAMETER);
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    EXPECT_EQ(hal_socket_bind(socket.fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_connect(socket.fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// Connecting a datagram socket sends nothing; it records a default peer. That is why the send
// below needs no destination and why the peer name can be read back at once.
TEST(SocketConnectDatagram, FixesThePeer)
{
    Socket server;
    hal_sockaddr server_address;
    bind_loopback(server, &server_address);

    Socket client;
    ASSERT_EQ(hal_socket_connect_datagram(&client.fd, &server_address), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(is_close_on_exec(client.fd));
    hal_sockaddr peer;
    ASSERT_EQ(hal_socket_get_peer_name(client.fd, &peer), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(hal_sockaddr_equal(&peer, &server_address));

    // Counts the four letters and not the terminating zero.
    size_t length = 4;
    ASSERT_EQ(hal_socket_send(client.fd, "ping", &length), HAL_ERROR_SUCCESS);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(receive_text(server.fd), "ping");
}

TEST(SocketConnectDatagram, FailureClosesTheSocket)
{
    // Taken before the temporary directory is made as well, so the comparison at the end also
    // requires that the directory helper holds no descriptor open.
    const int free_before = lowest_free_descriptor();
    hal_socket fd = HAL_SOCKET_NONE;
    hal_sockaddr no_family;
    // An all-zero address has family 0, for which no socket can be created.
    memset(&no_family, 0, sizeof(no_family));
    EXPECT_EQ(hal_socket_connect_datagram(&fd, &no_family), HAL_ERROR_AFNOSUPPORT);
    EXPECT_EQ(fd, HAL_SOCKET_NONE);

    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Nothing has been bound to this name. The local family itself is supported, so here the error
    // comes from connecting, after a socket exists that has to be closed.
    hal_sockaddr absent = local(dir.file("absent"));
    EXPECT_EQ(hal_socket_connect_datagram(&fd, &absent), HAL_ERROR_NOTFOUND);
    EXPECT_EQ(fd, HAL_SOCKET_NONE);
    EXPECT_EQ(lowest_free_descriptor(), free_before);
}

// ---------------------------------------------------------------------------
// Local socket paths

TEST(SocketBindLocal, ReplacesAStaleSocket)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    hal_sockaddr address = local(dir.file("stale"));
    {
        Socket earlier;
        ASSERT_EQ(hal_socket_bind_datagram(&earlier.fd, &address), HAL_ERROR_SUCCESS);
    }
    // The earlier socket is closed but its path is still there.
    struct stat info {};
    // lstat does not follow symbolic links, so the check is about the entry at this path itself.
    ASSERT_EQ(lstat(dir.file("stale").c_str(), &info), 0);
    ASSERT_TRUE(S_ISSOCK(info.st_mode));

    Socket later;
    EXPECT_EQ(hal_socket_bind_datagram(&later.fd, &address), HAL_ERROR_SUCCESS);
}

// Limits the clean-up shown in the previous test: a path taken by a regular file must give an
// error and leave the file in place.
TEST(SocketBindLocal, NeverRemovesAFileWithData)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("settings.conf");
    // The e in the mode opens the file close-on-exec, a glibc extension.
    FILE* file = fopen(path.c_str(), "we");
    ASSERT_NE(file, nullptr);
    fputs("keep me\n", file);
    fclose(file);

    hal_sockaddr address = local(path);
    hal_socket fd = HAL_SOCKET_NONE;
    EXPECT_EQ(hal_socket_bind_datagram(&fd, &address), HAL_ERROR_ADDRINUSE);
    EXPECT_EQ(fd, HAL_SOCKET_NONE);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // "keep me" and the newline make 8 bytes. A file that had been truncated or recreated would
    // still be a regular file, but not of this size.
    EXPECT_EQ(info.st_size, 8);
}

// Being empty is not enough to make a file removable. This one has a name chosen by the test, so
// the bind has to treat it like any other existing file.
TEST(SocketBindLocal, NeverRemovesAnEmptyFileOutsideTheUniqueForm)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("empty");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    hal_sockaddr address = local(path);
    hal_socket socket = HAL_SOCKET_NONE;
    EXPECT_EQ(hal_socket_bind_datagram(&socket, &address), HAL_ERROR_ADDRINUSE);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(SocketBindLocal, UniquePathTakesThePlaceOfItsPlaceholder)
{
    hal_sockaddr address;
    // With a null path the call picks a path itself. The test copies it to a string, because lstat
    // and unlink below need it.
    ASSERT_EQ(hal_sockaddr_init_unix(&address, nullptr), HAL_ERROR_SUCCESS);
    const std::string path = hal_sockaddr_unix_path(&address);
    Socket socket;
    EXPECT_EQ(hal_socket_bind_datagram(&socket.fd, &address), HAL_ERROR_SUCCESS);
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The path lies outside any TempDir and outlives the socket, so the test has to remove it by
    // hand.
    unlink(path.c_str());
}

TEST(SocketBindLocal, RecvfromGivesTheWholeSenderPath)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    hal_sockaddr receiver_address = local(dir.file("receiver"));
    // Longer than an IPv4 address, so the source must have room for a path.
    const std::string sender_path = dir.file(std::string(60, 's'));
    hal_sockaddr sender_address = local(sender_path);
    Socket receiver;
    Socket sender;
    ASSERT_EQ(hal_socket_bind_datagram(&receiver.fd, &receiver_address), HAL_ERROR_SUCCESS);
    // The sender is bound too, because a local socket without a name has no path for the receiver
    // to report.
    ASSERT_EQ(hal_socket_bind_datagram(&sender.fd, &sender_address), HAL_ERROR_SUCCESS);
    send_text(sender.fd, receiver_address, "local");

    char buffer[16];
    size_t length = sizeof(buffer);
    hal_sockaddr source;
    ASSERT_EQ(hal_socket_recvfrom(receiver.fd, buffer, &length, &source), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, length), "local");
    EXPECT_EQ(std::string(hal_sockaddr_unix_path(&source)), sender_path);
    // The length counts 2 bytes for the family, the path and its terminating zero. A path of 90
    // characters, for example, gives 93.
    EXPECT_EQ(source.length, sender_path.size() + 3);
    EXPECT_TRUE(hal_sockaddr_equal(&source, &sender_address));
}

// ---------------------------------------------------------------------------
// Sending and receiving

// Two datagram sockets bound to loopback ports, one to send from and one to
// receive on.
class LoopbackPair : public testing::Test {
protected:
    // A failed ASSERT inside the helper only leaves the helper. The wrapper turns that into a
    // return from SetUp, and GoogleTest then skips the test body instead of sending to an address
    // that was never filled in.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(bind_loopback(receiver, &receiver_address));
        ASSERT_NO_FATAL_FAILURE(bind_loopback(sender, &sender_address));
    }

    Socket receiver;
    Socket sender;
    hal_sockaddr receiver_address{};
    hal_sockaddr sender_address{};
};

// Adds nothing to the fixture but gives these tests a suite of their own, as the parameterised
// destination tests below build on the same base.
class SocketDatagramPair : public LoopbackPair {};

TEST_F(SocketDatagramPair, SendtoAndRecvfromCarryTheSource)
{
    send_text(sender.fd, receiver_address, "hello");

    char buffer[64];
    size_t length = sizeof(buffer);
    hal_sockaddr source;
    // The pattern makes sure that a match below can only come from bytes the call has written.
    memset(&source, 0xAB, sizeof(source));
    ASSERT_EQ(hal_socket_recvfrom(receiver.fd, buffer, &length, &source), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, length), "hello");
    EXPECT_TRUE(hal_sockaddr_equal(&source, &sender_address));
    EXPECT_EQ(source.length, 16);
}

// The source is optional, unlike the buffer length, whose absence is an error in the argument
// table below.
TEST_F(SocketDatagramPair, RecvfromWithoutSourceStillReceives)
{
    send_text(sender.fd, receiver_address, "x");
    char buffer[8];
    size_t length = sizeof(buffer);
    ASSERT_EQ(hal_socket_recvfrom(receiver.fd, buffer, &length, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(length, 1u);
}

// The call succeeds even though data is lost: ten bytes are sent, the buffer takes "0123" and the
// length comes back as 4, not 10. A caller cannot tell from the result that the datagram was
// longer.
TEST_F(SocketDatagramPair, LongerDatagramIsCutToTheCapacity)
{
    send_text(sender.fd, receiver_address, "0123456789");
    char buffer[4];
    size_t length = sizeof(buffer);
    ASSERT_EQ(hal_socket_recv(receiver.fd, buffer, &length), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, length), "0123");
}

// Not blocking is a property of this one send. The flag check at the end makes sure the call does
// not get there by switching the whole socket over.
TEST(SocketDatagram, NonBlockingSendReportsBytesSent)
{
    Socket receiver;
    hal_sockaddr receiver_address;
    bind_loopback(receiver, &receiver_address);
    Socket sender;
    ASSERT_EQ(hal_socket_connect_datagram(&sender.fd, &receiver_address), HAL_ERROR_SUCCESS);
    size_t length = 3;
    ASSERT_EQ(hal_socket_send_non_blocking(sender.fd, "abc", &length), HAL_ERROR_SUCCESS);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(receive_text(receiver.fd), "abc");
    // The socket itself stays blocking.
    EXPECT_EQ(fcntl(sender.fd, F_GETFL) & O_NONBLOCK, 0);
}

// An empty queue is reported as a timeout by all three receive calls, the same error a blocking
// receive gives when its time runs out. Callers therefore handle both modes alike.
TEST(SocketDatagram, EmptyNonBlockingSocketGivesTimedout)
{
    Socket socket;
    hal_sockaddr bound;
    bind_loopback(socket, &bound);
    ASSERT_EQ(hal_socket_set_blocking(socket.fd, 0), HAL_ERROR_SUCCESS);
    EXPECT_NE(fcntl(socket.fd, F_GETFL) & O_NONBLOCK, 0);

    char buffer[16];
    size_t length = sizeof(buffer);
    EXPECT_EQ(hal_socket_recv(socket.fd, buffer, &length), HAL_ERROR_TIMEDOUT);
    EXPECT_EQ(length, 0u);
    // The failed receive set the length to 0. Without restoring it, the next call would be offered
    // no capacity.
    length = sizeof(buffer);
    EXPECT_EQ(hal_socket_recvfrom(socket.fd, buffer, &length, nullptr), HAL_ERROR_TIMEDOUT);
    hal_socket_recv_info info{};
    // The flags say what is wanted on entry and what was filled on return. After a timeout they
    // must be 0, so that nobody reads a source that was never stored.
    info.flags = HAL_RECV_INFO_SOURCE;
    length = sizeof(buffer);
    EXPECT_EQ(hal_socket_recv_destination(socket.fd, buffer, &length, &info), HAL_ERROR_TIMEDOUT);
    EXPECT_EQ(info.flags, 0u);

    // Any nonzero value is meant to switch blocking on, shown here with 5. The reuse and multicast
    // loopback setters below differ: for them only 1 means on.
    ASSERT_EQ(hal_socket_set_blocking(socket.fd, 5), HAL_ERROR_SUCCESS);
    EXPECT_EQ(fcntl(socket.fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST(SocketDatagram, ReceiveTimeoutEndsABlockingReceive)
{
    Socket socket;
    hal_sockaddr bound;
    bind_loopback(socket, &bound);
    // 20000 microseconds are 20 milliseconds. The socket stays in blocking mode, so if the timeout
    // were not applied, the receive below would wait for a datagram that never comes.
    hal_utime timeout = {0, 20000};
    ASSERT_EQ(hal_socket_set_recv_timeout(socket.fd, &timeout), HAL_ERROR_SUCCESS);
    char buffer[16];
    size_t length = sizeof(buffer);
    EXPECT_EQ(hal_socket_recv(socket.fd, buffer, &length), HAL_ERROR_TIMEDOUT);
}

TEST(SocketDatagram, ReceiveTimeoutIsStoredFieldByField)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    // Both fields are nonzero and different, so a swapped or dropped one would show. Half a second
    // is a whole number of kernel clock ticks at the usual rates, which keeps rounding from
    // altering the value read back.
    hal_utime timeout = {2, 500000};
    ASSERT_EQ(hal_socket_set_recv_timeout(socket.fd, &timeout), HAL_ERROR_SUCCESS);
    timeval stored{};
    socklen_t length = sizeof(stored);
    ASSERT_EQ(getsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &stored, &length), 0);
    EXPECT_EQ(stored.tv_sec, 2);
    EXPECT_EQ(stored.tv_usec, 500000);
    EXPECT_EQ(hal_socket_set_recv_timeout(socket.fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

struct TransferArgumentCase {
    const char* name;
    // Gets a live socket; rows that test a negative descriptor ignore it. A plain function pointer
    // is enough because the lambdas in the table capture nothing.
    hal_error (*call)(int fd);
};

void PrintTo(const TransferArgumentCase& c, std::ostream* os) { *os << c.name; }

class SocketTransferArguments : public testing::TestWithParam<TransferArgumentCase> {};

// The socket is opened before the row runs, so the wrong argument in the row is the only thing to
// object to and not a bad descriptor.
TEST_P(SocketTransferArguments, Give3)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    EXPECT_EQ(GetParam().call(socket.fd), HAL_ERROR_INVALIDPARAMETER);
}

// At namespace scope because lambdas without captures can use these, but could not reach the local
// variables of a test.
char scratch[16];
size_t scratch_length = sizeof(scratch);

// A row breaks one argument and keeps the rest usable. The row RecvfromNegativeFd, for instance,
// passes a null source, which is allowed, so only the -1 can cause the error.
INSTANTIATE_TEST_SUITE_P(
    Table, SocketTransferArguments,
    testing::Values(
        TransferArgumentCase{"RecvNegativeFd", [](int) { return hal_socket_recv(-1, scratch, &scratch_length); }},
        TransferArgumentCase{"RecvNoBuffer", [](int fd) { return hal_socket_recv(fd, nullptr, &scratch_length); }},
        TransferArgumentCase{"RecvNoLength", [](int fd) { return hal_socket_recv(fd, scratch, nullptr); }},
        TransferArgumentCase{"RecvfromNegativeFd",
                             [](int) { return hal_socket_recvfrom(-1, scratch, &scratch_length, nullptr); }},
        TransferArgumentCase{"RecvfromNoLength",
                             [](int fd) { return hal_socket_recvfrom(fd, scratch, nullptr, nullptr); }},
        TransferArgumentCase{"SendNegativeFd", [](int) { return hal_socket_send(-1, scratch, &scratch_length); }},
        TransferArgumentCase{"SendNoBuffer", [](int fd) { return hal_socket_send(fd, nullptr, &scratch_length); }},
        TransferArgumentCase{"SendNonBlockingNoLength",
                             [](int fd) { return hal_socket_send_non_blocking(fd, scratch, nullptr); }},
        TransferArgumentCase{"SendtoNoDestination",
                             [](int fd) { return hal_socket_sendto(fd, scratch, &scratch_length, nullptr); }},
        TransferArgumentCase{"RecvDestinationNegativeFd",
                             [](int) {
                                 hal_socket_recv_info info{};
                                 return hal_socket_recv_destination(-1, scratch, &scratch_length, &info);
                             }},
        TransferArgumentCase{"RecvDestinationNoInfo",
                             [](int fd) { return hal_socket_recv_destination(fd, scratch, &scratch_length, nullptr); }},
        TransferArgumentCase{"RecvDestinationNoBuffer",
                             [](int fd) {
                                 hal_socket_recv_info info{};
                                 return hal_socket_recv_destination(fd, nullptr, &scratch_length, &info);
                             }}),
    [](const testing::TestParamInfo<TransferArgumentCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Waiting for datagrams

class SocketWaitForRead : public testing::Test {
protected:
    void SetUp() override
    {
        // Three receivers let a test make some ready and leave others silent, which is needed to
        // see how individual entries of the array are treated.
        for (int i = 0; i < 3; ++i)
            bind_loopback(sockets_[i], &addresses_[i]);
        // The sender is not bound here. The kernel gives it a port on its first send, and these
        // tests do not look at the source address.
        ASSERT_EQ(hal_socket_init_datagram(&sender_.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    }

    Socket sockets_[3];
    hal_sockaddr addresses_[3];
    Socket sender_;
};

TEST_F(SocketWaitForRead, MarksDescriptorsThatAreNotReady)
{
    send_text(sender_.fd, addresses_[1], "b");
    send_text(sender_.fd, addresses_[2], "c");
    // Wait until both datagrams are queued; loopback delivers them at once.
    ASSERT_EQ(hal_socket_wait_for_read(sockets_[2].fd, nullptr), HAL_ERROR_SUCCESS);
    // The call uses the array for its answer too: entries that are not ready are overwritten with
    // -1. As negative entries are skipped, a caller that waits in a loop has to refill the array
    // each time or it would lose those descriptors.
    int descriptors[3] = {sockets_[0].fd, sockets_[1].fd, sockets_[2].fd};
    hal_utime timeout = {5, 0};
    ASSERT_EQ(hal_sockets_wait_for_read(descriptors, 3, &timeout), HAL_ERROR_SUCCESS);
    EXPECT_EQ(descriptors[0], -1);
    EXPECT_EQ(descriptors[1], sockets_[1].fd);
    EXPECT_EQ(descriptors[2], sockets_[2].fd);
    // The caller's timeout is not changed.
    EXPECT_EQ(timeout.seconds, 5);
    EXPECT_EQ(timeout.microseconds, 0);
}

// Skipped entries keep their -1 and do not shift the others, so positions in the array still
// identify the sockets after the call.
TEST_F(SocketWaitForRead, NegativeEntriesAreSkipped)
{
    send_text(sender_.fd, addresses_[0], "a");
    int descriptors[3] = {-1, sockets_[0].fd, -1};
    ASSERT_EQ(hal_sockets_wait_for_read(descriptors, 3, nullptr), HAL_ERROR_SUCCESS);
    EXPECT_EQ(descriptors[0], -1);
    EXPECT_EQ(descriptors[1], sockets_[0].fd);
    EXPECT_EQ(descriptors[2], -1);
}

// On a timeout the array stays as it was, in contrast to a successful wait, so the same array can
// be used to try again.
TEST_F(SocketWaitForRead, NothingQueuedTimesOutAndKeepsTheArray)
{
    int descriptors[3] = {sockets_[0].fd, sockets_[1].fd, sockets_[2].fd};
    hal_utime timeout = {0, 10000};
    EXPECT_EQ(hal_sockets_wait_for_read(descriptors, 3, &timeout), HAL_ERROR_TIMEDOUT);
    EXPECT_EQ(descriptors[0], sockets_[0].fd);
    EXPECT_EQ(descriptors[1], sockets_[1].fd);
    EXPECT_EQ(descriptors[2], sockets_[2].fd);
    // A zero timeout asks for the current state only: nothing is queued, so the answer is a
    // timeout without any wait.
    hal_utime zero = HAL_UTIME_ZERO;
    EXPECT_EQ(hal_socket_wait_for_read(sockets_[0].fd, &zero), HAL_ERROR_TIMEDOUT);
}

TEST_F(SocketWaitForRead, UnnormalisedTimeoutIsAccepted)
{
    send_text(sender_.fd, addresses_[0], "a");
    // Three seconds given wholly in microseconds. Values of a million or more in that field are
    // accepted; only negative ones are refused, as the bad argument test shows.
    hal_utime timeout = {0, 3000000};
    EXPECT_EQ(hal_socket_wait_for_read(sockets_[0].fd, &timeout), HAL_ERROR_SUCCESS);
}

// An fd_set for select covers descriptors 0 to 1023 only, so a wait built on it could not handle
// number 1500.
TEST_F(SocketWaitForRead, DescriptorAboveTheSelectLimitWorks)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Descriptor numbers stay below the limit, so 1500 needs a limit of at least 1501.
    if (limit.rlim_cur < 1501)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_cur << " is below 1501";
    // Asks for the lowest free number from 1500 up. The duplicate refers to the same socket, so a
    // datagram sent to the first address makes the duplicate readable.
    const int high = fcntl(sockets_[0].fd, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    send_text(sender_.fd, addresses_[0], "a");
    int descriptors[2] = {sockets_[1].fd, high};
    hal_utime timeout = {5, 0};
    EXPECT_EQ(hal_sockets_wait_for_read(descriptors, 2, &timeout), HAL_ERROR_SUCCESS);
    EXPECT_EQ(descriptors[0], -1);
    EXPECT_EQ(descriptors[1], high);
    // The duplicate is a plain number without an owner, so it is closed by hand.
    close(high);
}

TEST_F(SocketWaitForRead, ClosedDescriptorGivesBadf)
{
    Socket closed;
    ASSERT_EQ(hal_socket_init_datagram(&closed.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    // Remembers the number before the close resets the variable. No descriptor is opened between
    // the close and the wait, so the number still refers to nothing.
    const int stale = closed.fd;
    hal_socket_close(&closed.fd);
    // The other socket has nothing queued, so no ready entry can cover up the bad one. Its own
    // entry must survive the error unchanged.
    int descriptors[2] = {sockets_[0].fd, stale};
    hal_utime timeout = {0, 10000};
    EXPECT_EQ(hal_sockets_wait_for_read(descriptors, 2, &timeout), HAL_ERROR_BADF);
    EXPECT_EQ(descriptors[0], sockets_[0].fd);
}

// Either field being negative is enough for a refusal. The null array comes with a count of 2, so
// the call cannot pass it off as an empty list.
TEST_F(SocketWaitForRead, BadArgumentsGive3)
{
    hal_utime negative = {-1, 0};
    hal_utime negative_microseconds = {0, -1};
    EXPECT_EQ(hal_socket_wait_for_read(sockets_[0].fd, &negative), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_wait_for_read(sockets_[0].fd, &negative_microseconds), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_sockets_wait_for_read(nullptr, 2, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

// ---------------------------------------------------------------------------
// Destination, interface and time to live of received datagrams

constexpr uint32_t kAllDetails =
    HAL_RECV_INFO_SOURCE | HAL_RECV_INFO_DESTINATION | HAL_RECV_INFO_INTERFACE | HAL_RECV_INFO_TTL;
// Differs from the usual Linux default of 64, so reading 17 on the receiving side shows that the
// value came from the datagram.
constexpr int kSenderTtl = 17;

struct RecvDestinationCase {
    const char* name;
    // Whether the receiver asks the kernel for control data before the datagram is sent.
    bool option_on;
    // Put into the flags before the call.
    uint32_t wanted;
    // Expected in the flags after the call. It also decides which fields must hold new values and
    // which must be untouched.
    uint32_t filled;
};

void PrintTo(const RecvDestinationCase& c, std::ostream* os) { *os << c.name; }

// LoopbackPair is already a testing::Test. Using TestWithParam here would add a second one, so
// only the parameter interface is mixed in.
class SocketRecvDestination : public LoopbackPair, public testing::WithParamInterface<RecvDestinationCase> {};

TEST_P(SocketRecvDestination, FillsWhatIsWantedAndAvailable)
{
    if (GetParam().option_on) {
        // Done before the send so that the option is in force when the datagram arrives.
        ASSERT_EQ(hal_socket_set_recv_destination(receiver.fd, true), HAL_ERROR_SUCCESS);
    }
    int ttl = kSenderTtl;
    ASSERT_EQ(setsockopt(sender.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)), 0);
    send_text(sender.fd, receiver_address, "hello");

    hal_socket_recv_info info;
    // The pattern together with the copy taken below makes stray writes visible: a field whose
    // flag is not returned must still equal the copy.
    memset(&info, 0xAB, sizeof(info));
    info.flags = GetParam().wanted;
    const hal_socket_recv_info before = info;
    char buffer[64];
    size_t length = sizeof(buffer);
    ASSERT_EQ(hal_socket_recv_destination(receiver.fd, buffer, &length, &info), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, length), "hello");
    EXPECT_EQ(info.flags, GetParam().filled);

    if (GetParam().filled & HAL_RECV_INFO_SOURCE) {
        EXPECT_TRUE(hal_sockaddr_equal(&info.source, &sender_address));
        EXPECT_EQ(info.source.length, 16);
    } else {
        EXPECT_EQ(memcmp(&info.source, &before.source, sizeof(info.source)), 0);
    }
    if (GetParam().filled & HAL_RECV_INFO_DESTINATION) {
        // The expected address has port 0, although the receiver is bound to a real port: the
        // kernel's packet information carries an address but no port. The comparison covers the
        // entire struct, so unused bytes have to be zero as well.
        hal_sockaddr expected = loopback(0);
        EXPECT_EQ(memcmp(&info.destination, &expected, sizeof(expected)), 0);
    } else {
        EXPECT_EQ(memcmp(&info.destination, &before.destination, sizeof(info.destination)), 0);
    }
    // The index is compared by its low eight bits only. Index 1 stays 1, while an index of 257
    // would also read as 1.
    if (GetParam().filled & HAL_RECV_INFO_INTERFACE)
        EXPECT_EQ(info.interface_index, if_nametoindex("lo") & 0xFF);
    else
        EXPECT_EQ(info.interface_index, before.interface_index);
    // Loopback traffic passes no router, so the sender's 17 arrives without being counted down.
    if (GetParam().filled & HAL_RECV_INFO_TTL)
        EXPECT_EQ(info.ttl, kSenderTtl);
    else
        EXPECT_EQ(info.ttl, before.ttl);
}

// The wanted flags limit the answer even when more is known: OnlyDestination gets no source back.
// With the option off the source is still filled, because it belongs to the datagram itself and
// needs no control data. 0xFFFFFFE0 sets every bit except the lowest five.
INSTANTIATE_TEST_SUITE_P(
    Table, SocketRecvDestination,
    testing::Values(RecvDestinationCase{"EverythingWanted", true, kAllDetails, kAllDetails},
                    RecvDestinationCase{"OnlyDestination", true, HAL_RECV_INFO_DESTINATION, HAL_RECV_INFO_DESTINATION},
                    RecvDestinationCase{"OnlyInterface", true, HAL_RECV_INFO_INTERFACE, HAL_RECV_INFO_INTERFACE},
                    RecvDestinationCase{"OnlyTtl", true, HAL_RECV_INFO_TTL, HAL_RECV_INFO_TTL},
                    RecvDestinationCase{"NothingWanted", true, 0, 0},
                    // Without the option the kernel sends no control data.
                    RecvDestinationCase{"OptionOff", false, kAllDetails, HAL_RECV_INFO_SOURCE},
                    // Undefined bits are not echoed back.
                    RecvDestinationCase{"UnknownBitsDropped", true, 0xFFFFFFE0u | HAL_RECV_INFO_TTL,
                                        HAL_RECV_INFO_TTL}),
    [](const testing::TestParamInfo<RecvDestinationCase>& info) { return std::string(info.param.name); });

// One HAL switch drives two kernel options, so both are read back in each state. The last line
// shows that a negative descriptor reaches the system here and comes back as its own error.
TEST(SocketRecvDestinationOption, CanBeTurnedOffAgain)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_set_recv_destination(socket.fd, true), HAL_ERROR_SUCCESS);
    EXPECT_EQ(int_option(socket.fd, IPPROTO_IP, IP_RECVTTL), 1);
    EXPECT_EQ(int_option(socket.fd, IPPROTO_IP, IP_PKTINFO), 1);
    ASSERT_EQ(hal_socket_set_recv_destination(socket.fd, false), HAL_ERROR_SUCCESS);
    EXPECT_EQ(int_option(socket.fd, IPPROTO_IP, IP_RECVTTL), 0);
    EXPECT_EQ(int_option(socket.fd, IPPROTO_IP, IP_PKTINFO), 0);
    EXPECT_EQ(hal_socket_set_recv_destination(-1, true), HAL_ERROR_BADF);
}

// ---------------------------------------------------------------------------
// Socket options

struct IntOptionCase {
    const char* name;
    // Sets through the HAL, while level and option below are used to read the value straight from
    // the kernel. A mistake in the HAL thus cannot cancel itself out.
    hal_error (*set)(int fd);
    int level;
    int option;
    int expected;
};

void PrintTo(const IntOptionCase& c, std::ostream* os) { *os << c.name; }

class SocketIntOption : public testing::TestWithParam<IntOptionCase> {};

TEST_P(SocketIntOption, StoresTheValue)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    ASSERT_EQ(GetParam().set(socket.fd), HAL_ERROR_SUCCESS);
    EXPECT_EQ(int_option(socket.fd, GetParam().level, GetParam().option), GetParam().expected);
}

// Rows ending in IsOff pass values such as 2 or -1, which C would treat as true but these setters
// store as 0. The time to live and the type of service are numbers and must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, SocketIntOption,
    testing::Values(
        IntOptionCase{"ReuseAddressOn", [](int fd) { return hal_socket_set_reuse_address(fd, 1); }, SOL_SOCKET,
                      SO_REUSEADDR, 1},
        // Only exactly 1 switches on.
        IntOptionCase{"ReuseAddressTwoIsOff", [](int fd) { return hal_socket_set_reuse_address(fd, 2); }, SOL_SOCKET,
                      SO_REUSEADDR, 0},
        IntOptionCase{"ReusePortOn", [](int fd) { return hal_socket_set_reuse_port(fd, 1); }, SOL_SOCKET,
                      SO_REUSEPORT, 1},
        IntOptionCase{"ReusePortMinusOneIsOff", [](int fd) { return hal_socket_set_reuse_port(fd, -1); }, SOL_SOCKET,
                      SO_REUSEPORT, 0},
        IntOptionCase{"BroadcastOn", [](int fd) { return hal_socket_set_broadcast(fd, 1); }, SOL_SOCKET,
                      SO_BROADCAST, 1},
        IntOptionCase{"BroadcastOff", [](int fd) { return hal_socket_set_broadcast(fd, 0); }, SOL_SOCKET,
                      SO_BROADCAST, 0},
        IntOptionCase{"Tos", [](int fd) { return hal_socket_set_tos(fd, 0xB8); }, IPPROTO_IP, IP_TOS, 0xB8},
        IntOptionCase{"MulticastTtl", [](int fd) { return hal_socket_set_multicast_ttl(fd, 32); }, IPPROTO_IP,
                      IP_MULTICAST_TTL, 32},
        IntOptionCase{"MulticastLoopbackOff", [](int fd) { return hal_socket_set_multicast_loopback(fd, 0); },
                      IPPROTO_IP, IP_MULTICAST_LOOP, 0},
        IntOptionCase{"MulticastLoopbackTwoIsOff", [](int fd) { return hal_socket_set_multicast_loopback(fd, 2); },
                      IPPROTO_IP, IP_MULTICAST_LOOP, 0},
        IntOptionCase{"MulticastLoopbackOn",
                      [](int fd) {
                          // Linux has multicast loopback on by default, so a setter that did
                          // nothing would pass if the row only switched it on. Switching it off
                          // first makes the final 1 meaningful; an error in that step is returned
                          // instead.
                          hal_error result = hal_socket_set_multicast_loopback(fd, 0);
                          return result != HAL_ERROR_SUCCESS ? result : hal_socket_set_multicast_loopback(fd, 1);
                      },
                      IPPROTO_IP, IP_MULTICAST_LOOP, 1}),
    [](const testing::TestParamInfo<IntOptionCase>& info) { return std::string(info.param.name); });

struct NegativeFdCase {
    const char* name;
    hal_error (*call)();
    // Kept per row because the calls differ: some check the descriptor themselves, others leave
    // that to the system.
    hal_error expected;
};

void PrintTo(const NegativeFdCase& c, std::ostream* os) { *os << c.name; }

class SocketOptionNegativeFd : public testing::TestWithParam<NegativeFdCase> {};

TEST_P(SocketOptionNegativeFd, GivesTheListedError)
{
    EXPECT_EQ(GetParam().call(), GetParam().expected);
}

// Fills in only the name, index and type of the loopback device; other fields stay zero. The index
// is looked up at run time, and if_nametoindex gives 0 if there is no device called lo.
hal_interface loopback_interface()
{
    hal_interface interface;
    memset(&interface, 0, sizeof(interface));
    strcpy(interface.name, "lo");
    interface.index = if_nametoindex("lo");
    interface.type = HAL_INTERFACE_TYPE_LOOPBACK;
    return interface;
}

// The other arguments in a row are usable, so the -1 alone causes the error. Broadcast,
// BindToInterface and Tos expect HAL_ERROR_BADF, the system's answer, and the remaining rows
// HAL_ERROR_INVALIDPARAMETER. Changing where a call checks its descriptor changes which of the two
// callers see.
INSTANTIATE_TEST_SUITE_P(
    Table, SocketOptionNegativeFd,
    testing::Values(
        NegativeFdCase{"Blocking", [] { return hal_socket_set_blocking(-1, 1); }, HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"RecvTimeout",
                       [] {
                           hal_utime t = {1, 0};
                           return hal_socket_set_recv_timeout(-1, &t);
                       },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"ReuseAddress", [] { return hal_socket_set_reuse_address(-1, 1); },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"ReusePort", [] { return hal_socket_set_reuse_port(-1, 1); }, HAL_ERROR_INVALIDPARAMETER},
        // These two hand the descriptor to the system unchecked.
        NegativeFdCase{"Broadcast", [] { return hal_socket_set_broadcast(-1, 1); }, HAL_ERROR_BADF},
        NegativeFdCase{"BindToInterface", [] { return hal_socket_set_bind_to_interface(-1, "lo"); }, HAL_ERROR_BADF},
        NegativeFdCase{"Tos", [] { return hal_socket_set_tos(-1, 0x10); }, HAL_ERROR_BADF},
        NegativeFdCase{"GetRecvBufferSize",
                       [] {
                           int size = 0;
                           return hal_socket_get_recv_buffer_size(-1, &size);
                       },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"SetRecvBufferSize", [] { return hal_socket_set_recv_buffer_size(-1, 4096); },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"MulticastTtl", [] { return hal_socket_set_multicast_ttl(-1, 1); },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"MulticastInterface",
                       [] {
                           hal_interface lo = loopback_interface();
                           return hal_socket_set_multicast_interface(-1, &lo);
                       },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"AddMembership",
                       [] {
                           hal_interface lo = loopback_interface();
                           // A proper multicast group in network order, so the call has no reason
                           // to object to the group instead of the descriptor.
                           return hal_socket_add_membership(-1, htonl(0xEF010203u), &lo);
                       },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"DropMembership",
                       [] {
                           hal_interface lo = loopback_interface();
                           return hal_socket_drop_membership(-1, htonl(0xEF010203u), &lo);
                       },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"MulticastLoopback", [] { return hal_socket_set_multicast_loopback(-1, 1); },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"GetName",
                       [] {
                           hal_sockaddr a;
                           return hal_socket_get_name(-1, &a);
                       },
                       HAL_ERROR_INVALIDPARAMETER},
        NegativeFdCase{"GetPeerName",
                       [] {
                           hal_sockaddr a;
                           return hal_socket_get_peer_name(-1, &a);
                       },
                       HAL_ERROR_INVALIDPARAMETER}),
    [](const testing::TestParamInfo<NegativeFdCase>& info) { return std::string(info.param.name); });

TEST(SocketRecvBufferSize, SetThenReadBack)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_set_recv_buffer_size(socket.fd, 65536), HAL_ERROR_SUCCESS);
    int size = 0;
    ASSERT_EQ(hal_socket_get_recv_buffer_size(socket.fd, &size), HAL_ERROR_SUCCESS);
    // Linux doubles the request for its bookkeeping.
    EXPECT_EQ(size, int_option(socket.fd, SOL_SOCKET, SO_RCVBUF));
    // Not an exact match, because the result depends on the system: 65536 normally reads back as
    // 131072, but the kernel caps the request at its configured maximum before doubling it.
    EXPECT_GE(size, 65536);
    EXPECT_EQ(hal_socket_get_recv_buffer_size(socket.fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST(SocketBindToInterface, NamesTheDevice)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    // Checked before the call that may need a privilege, so this part also runs where the rest is
    // skipped.
    EXPECT_EQ(hal_socket_set_bind_to_interface(socket.fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
    hal_error result = hal_socket_set_bind_to_interface(socket.fd, "lo");
    if (result == HAL_ERROR_SYSTEM)
        GTEST_SKIP() << "binding to a device needs CAP_NET_RAW here";
    ASSERT_EQ(result, HAL_ERROR_SUCCESS);
    // Zero-filled so that the text stays terminated whatever length the kernel writes.
    char name[IFNAMSIZ] = {};
    socklen_t length = sizeof(name);
    ASSERT_EQ(getsockopt(socket.fd, SOL_SOCKET, SO_BINDTODEVICE, name, &length), 0);
    EXPECT_STREQ(name, "lo");
    // At 11 characters the name fits into IFNAMSIZ, so the error is about an unknown device and
    // not about a name that is too long.
    EXPECT_EQ(hal_socket_set_bind_to_interface(socket.fd, "no-such-if0"), HAL_ERROR_NODEV);
}

TEST(SocketMembership, RefusesGroupsOutsideMulticast)
{
    Socket socket;
    ASSERT_EQ(hal_socket_init_datagram(&socket.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    hal_interface lo = loopback_interface();
    EXPECT_EQ(hal_socket_add_membership(socket.fd, htonl(0x0A000001u), &lo), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_drop_membership(socket.fd, htonl(0xF0000001u), &lo), HAL_ERROR_INVALIDPARAMETER);
    // Host order by mistake: 3.2.1.239 is no group.
    EXPECT_EQ(hal_socket_add_membership(socket.fd, 0xEF010203u, &lo), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_add_membership(socket.fd, htonl(0xEF010203u), nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_set_multicast_interface(socket.fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST(SocketMembership, JoinedGroupReceivesOnLoopback)
{
    const uint32_t group = htonl(0xEF010203u);  // 239.1.2.3
    hal_interface lo = loopback_interface();
    Socket receiver;
    ASSERT_EQ(hal_socket_init_datagram(&receiver.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_set_reuse_address(receiver.fd, 1), HAL_ERROR_SUCCESS);
    hal_sockaddr any_port;
    // Binds to the group address itself with a port the kernel picks. The name read back then
    // holds both group and port and serves as the destination for the sender.
    ASSERT_EQ(hal_sockaddr_init_inet(&any_port, group, 0), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_bind(receiver.fd, &any_port), HAL_ERROR_SUCCESS);
    hal_sockaddr bound;
    ASSERT_EQ(hal_socket_get_name(receiver.fd, &bound), HAL_ERROR_SUCCESS);
    // The receiver has to join before the datagram is sent, since a group datagram is not kept for
    // later members.
    ASSERT_EQ(hal_socket_add_membership(receiver.fd, group, &lo), HAL_ERROR_SUCCESS);

    Socket sender;
    ASSERT_EQ(hal_socket_init_datagram(&sender.fd, HAL_AF_INET), HAL_ERROR_SUCCESS);
    // Without this the routing table would choose the outgoing device, and the datagram might
    // leave by one on which the receiver has not joined. Loopback has to be on as well for a copy
    // to reach sockets on the same host.
    ASSERT_EQ(hal_socket_set_multicast_interface(sender.fd, &lo), HAL_ERROR_SUCCESS);
    ASSERT_EQ(hal_socket_set_multicast_loopback(sender.fd, 1), HAL_ERROR_SUCCESS);
    send_text(sender.fd, bound, "group");
    hal_utime timeout = {5, 0};
    // Bounds the wait to five seconds. If the datagram gets lost, the ASSERT ends the test here
    // instead of letting the blocking receive below hang.
    ASSERT_EQ(hal_socket_wait_for_read(receiver.fd, &timeout), HAL_ERROR_SUCCESS);
    EXPECT_EQ(receive_text(receiver.fd), "group");

    EXPECT_EQ(hal_socket_drop_membership(receiver.fd, group, &lo), HAL_ERROR_SUCCESS);
    // Not a member any more.
    EXPECT_EQ(hal_socket_drop_membership(receiver.fd, group, &lo), HAL_ERROR_ADDRNOTAVAIL);
}

// A bound socket has a name of its own but no peer until it is connected. The null checks use the
// same live socket, so only the missing result can be at fault.
TEST(SocketNames, PeerOfAnUnconnectedSocketIsNotconn)
{
    Socket socket;
    hal_sockaddr bound;
    bind_loopback(socket, &bound);
    hal_sockaddr peer;
    EXPECT_EQ(hal_socket_get_peer_name(socket.fd, &peer), HAL_ERROR_NOTCONN);
    EXPECT_EQ(hal_socket_get_name(socket.fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(hal_socket_get_peer_name(socket.fd, nullptr), HAL_ERROR_INVALIDPARAMETER);
}

TEST(SocketNames, LocalNameOfABoundPath)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    hal_sockaddr address = local(dir.file("named"));
    Socket socket;
    ASSERT_EQ(hal_socket_bind_datagram(&socket.fd, &address), HAL_ERROR_SUCCESS);
    hal_sockaddr name;
    ASSERT_EQ(hal_socket_get_name(socket.fd, &name), HAL_ERROR_SUCCESS);
    EXPECT_TRUE(hal_sockaddr_equal(&name, &address));
    // The length worked out when the address was made has to agree with the one the kernel
    // returns, which counts the terminating zero of the path.
    EXPECT_EQ(name.length, address.length);
}

}  // namespace
