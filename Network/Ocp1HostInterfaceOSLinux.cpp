/*
 * Wraps the system's socket, name lookup, adapter and file calls, and joins the process's one
 * TLS-PSK server to the key store. Most socket wrappers keep the system's convention of -1 with
 * the reason in errno. Start-up creates g_pskGuard and g_tlsServer, and the SSL functions forward
 * to that server. Its handshakes call back into LookupPSK, which asks the registered getter,
 * FillPsk by default, for the key under g_pskGuard. While no server runs, the SSL calls report an
 * error.
 */
#include "Ocp1HostInterfaceOSLinux.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LinuxOcfMutex.h"
#include "OcfHostInterface.h"
#include "TlsPskServer.h"

namespace {

constexpr const char* kSourcePath = "Ocp1HostInterfaceOSLinux";
// GetAdapterInfo reads one line of at most this many characters.
constexpr size_t kAdapterInfoLineSize = 2048;
// Descriptor sets handed to HostInterfaceIsSet hold this many descriptors.
constexpr int32_t kDescriptorSetSize = 1024;
constexpr int32_t kBitsPerWord = 32;

// Created by the first start-up and deleted by the clean-up; start-up and
// clean-up run on the main thread while no other thread uses the glue.
LinuxOcfMutex* g_pskGuard = nullptr;
// Read and written under g_pskGuard, as handshakes use it on the server's thread.
PskGetterFunction g_fillPskCallback = nullptr;
// Set only while a started server exists; the SSL functions test it without a lock.
TlsPskServer* g_tlsServer = nullptr;
// Kept apart from the server so that a time-out set before start-up is not lost.
std::atomic<uint32_t> g_handshakeTimeoutMs{kSSLDefaultHandshakeTimeoutMs};

// Stops a negative length before the cast to an unsigned type, where -1 would become 4294967295 as
// a socklen_t. Sets errno so that callers find a reason as after a failed system call.
bool ValidLength(int32_t length)
{
    if (length < 0) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

// Setting close-on-exec in the same call leaves no moment in which a program started by another
// thread could inherit the socket.
int32_t HostInterfaceSocket(int32_t family, int32_t type, int32_t protocol)
{
    return socket(family, type | SOCK_CLOEXEC, protocol);
}

int32_t HostInterfaceSetSockOpt(int32_t socket, int32_t level, int32_t option, const char* value, int32_t length)
{
    if (!ValidLength(length)) {
        return -1;
    }
    return setsockopt(socket, level, option, value, static_cast<socklen_t>(length));
}

int32_t HostInterfaceBind(int32_t socket, const void* address, int32_t length)
{
    if (!ValidLength(length)) {
        return -1;
    }
    return bind(socket, static_cast<const sockaddr*>(address), static_cast<socklen_t>(length));
}

int32_t HostInterfaceListen(int32_t socket, int32_t backlog)
{
    return listen(socket, backlog);
}

// On entry length holds the room at address, on return the address's size. It stays unchanged when
// the accept fails.
int32_t HostInterfaceAccept(int32_t socket, void* address, int32_t* length)
{
    socklen_t room = 0;
    if (length != nullptr) {
        if (!ValidLength(*length)) {
            return -1;
        }
        room = static_cast<socklen_t>(*length);
    }
    const int32_t descriptor =
        accept4(socket, static_cast<sockaddr*>(address), length != nullptr ? &room : nullptr, SOCK_CLOEXEC);
    // The size can exceed the room given, which means that the stored address was cut off.
    if (descriptor >= 0 && length != nullptr) {
        *length = static_cast<int32_t>(room);
    }
    return descriptor;
}

int32_t HostInterfaceConnect(int32_t socket, const void* address, int32_t length)
{
    if (!ValidLength(length)) {
        return -1;
    }
    return connect(socket, static_cast<const sockaddr*>(address), static_cast<socklen_t>(length));
}

int32_t HostInterfaceSend(int32_t socket, const char* data, int32_t length, int32_t flags)
{
    if (!ValidLength(length)) {
        return -1;
    }
    // MSG_NOSIGNAL turns a send to a closed connection into EPIPE instead of a signal. The result
    // may be smaller than length, and the caller sends the rest.
    return static_cast<int32_t>(send(socket, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int32_t HostInterfaceSendTo(int32_t socket, const char* data, int32_t length, int32_t flags, const void* address,
                            int32_t addressLength)
{
    if (!ValidLength(length) || !ValidLength(addressLength)) {
        return -1;
    }
    return static_cast<int32_t>(sendto(socket, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                                       static_cast<const sockaddr*>(address), static_cast<socklen_t>(addressLength)));
}

// On a stream, 0 for a non-zero size means that the peer has ended its side.
int32_t HostInterfaceReceive(int32_t socket, char* buffer, int32_t size, int32_t flags)
{
    if (!ValidLength(size)) {
        return -1;
    }
    return static_cast<int32_t>(recv(socket, buffer, static_cast<size_t>(size), flags));
}

// The address length works in both directions, as in HostInterfaceAccept.
int32_t HostInterfaceReceiveFrom(int32_t socket, char* buffer, int32_t size, int32_t flags, void* address,
                                 int32_t* addressLength)
{
    if (!ValidLength(size)) {
        return -1;
    }
    socklen_t room = 0;
    if (addressLength != nullptr) {
        if (!ValidLength(*addressLength)) {
            return -1;
        }
        room = static_cast<socklen_t>(*addressLength);
    }
    const ssize_t received = recvfrom(socket, buffer, static_cast<size_t>(size), flags,
                                      static_cast<sockaddr*>(address), addressLength != nullptr ? &room : nullptr);
    if (received >= 0 && addressLength != nullptr) {
        *addressLength = static_cast<int32_t>(room);
    }
    return static_cast<int32_t>(received);
}

int32_t HostInterfaceShutdown(int32_t socket, int32_t how)
{
    return shutdown(socket, how);
}

int32_t HostInterfaceCloseSocket(int32_t socket)
{
    return close(socket);
}

// Gives the local port in host byte order, so after a bind to port 0 it tells which port the
// system picked. A socket not yet bound gives 0.
int32_t HostInterfaceGetPort(int32_t socket)
{
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    // getsockname succeeded, so errno has to be set here for the -1 to carry a reason.
    errno = EAFNOSUPPORT;
    return -1;
}

int32_t HostInterfaceGetHostName(char* buffer, int32_t size)
{
    if (!ValidLength(size)) {
        return -1;
    }
    return gethostname(buffer, static_cast<size_t>(size));
}

// Returns 0 or an EAI code, not -1 with errno. The list on success is the caller's, to be freed
// with HostInterfaceFreeAddrInfo.
int32_t HostInterfaceGetAddrInfo(const char* host, const char* service, const void* hints, void** result)
{
    return getaddrinfo(host, service, static_cast<const addrinfo*>(hints), reinterpret_cast<addrinfo**>(result));
}

void HostInterfaceFreeAddrInfo(void* list)
{
    if (list != nullptr) {
        freeaddrinfo(static_cast<addrinfo*>(list));
    }
}

// Returns 1 on success, 0 when the text is no address of that family and -1 for an unknown family,
// so a test for 0 as success would be wrong. The last parameter is unused.
int32_t HostInterfaceStringToAddress(const char* text, int32_t family, void* address, uint32_t*)
{
    return inet_pton(family, text, address);
}

// Unlike its counterpart it returns 0 on success and otherwise the errno value itself. A buffer of
// INET6_ADDRSTRLEN bytes has room for either family.
int32_t HostInterfaceAddressToString(void* address, uint32_t family, char* buffer, uint32_t* size)
{
    if (size == nullptr) {
        return EINVAL;
    }
    if (inet_ntop(static_cast<int>(family), address, buffer, static_cast<socklen_t>(*size)) == nullptr) {
        return errno;
    }
    return 0;
}

int32_t HostInterfaceGetAdaptersInfo(void** list)
{
    return getifaddrs(reinterpret_cast<ifaddrs**>(list));
}

void HostInterfaceFreeAdaptersInfo(void* list)
{
    if (list != nullptr) {
        freeifaddrs(static_cast<ifaddrs*>(list));
    }
}

// A null timeout waits without limit. As for select, count is the highest descriptor in the sets
// plus one.
int32_t HostInterfaceSelect(int32_t count, void* read, void* write, void* error, const void* timeout)
{
    // select may change the time-out it is given; the caller's stays as it is.
    timeval limit{};
    timeval* limitPointer = nullptr;
    if (timeout != nullptr) {
        limit = *static_cast<const timeval*>(timeout);
        limitPointer = &limit;
    }
    return select(count, static_cast<fd_set*>(read), static_cast<fd_set*>(write), static_cast<fd_set*>(error),
                  limitPointer);
}

// Descriptor 37 lies in word 1, at byte offset 4, as bit 5. Descriptors outside 0 to 1023 count as
// not set, which keeps the read inside the set.
int32_t HostInterfaceIsSet(int32_t descriptor, void* set)
{
    if (set == nullptr || descriptor < 0 || descriptor >= kDescriptorSetSize) {
        return 0;
    }
    uint32_t word = 0;
    // Copied and not read through a cast pointer, so the set needs no particular alignment.
    memcpy(&word, static_cast<const uint8_t*>(set) + (descriptor / kBitsPerWord) * sizeof word, sizeof word);
    return (word >> (descriptor % kBitsPerWord)) & 1U;
}

// Call it right after the failed operation, before another call can overwrite errno.
int32_t HostInterfaceGetLastSocketError()
{
    return errno;
}

int32_t HostInterfaceGetLastError()
{
    return errno;
}

int32_t HostInterfaceGetLastSelectError()
{
    return errno;
}

int32_t HostInterfaceClearNetworkStatistics(uint32_t)
{
    return 0;
}

FILE* HostInterfaceFopen(const char* path, const char* mode)
{
    // Checked first because building a std::string from null is undefined.
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // "e": the stream's descriptor is close-on-exec like every other.
    std::string closeOnExecMode(mode);
    // The mode "r" becomes "re"; one that already holds an e is left alone.
    if (closeOnExecMode.find('e') == std::string::npos) {
        closeOnExecMode += 'e';
    }
    return fopen(path, closeOnExecMode.c_str());
}

int32_t HostInterfaceFClose(FILE* file)
{
    return fclose(file);
}

// Returns the wait status and not the exit code: a command that exits with 1 gives 256 on Linux.
int32_t HostInterfaceSystem(const char* command)
{
    return system(command);
}

// 0 stands for a null or unknown name, as no interface has that index.
uint32_t GetAdapterIndex(const char* name)
{
    return name != nullptr ? if_nametoindex(name) : 0;
}

// An unknown index leaves the name empty.
void GetAdapterName(uint32_t index, std::string& name)
{
    char buffer[IF_NAMESIZE] = {};
    name.clear();
    if (if_indextoname(index, buffer) != nullptr) {
        name = buffer;
    }
}

// Replaces the first %s of the format by the adapter name: "/sys/class/net/%s/address" with eth0
// gives "/sys/class/net/eth0/address". The format never reaches printf, so other percent signs
// stay as they are.
void GetAdapterInfo(const std::string& name, const char* pathFormat, std::string& value)
{
    value.clear();
    std::string path(pathFormat != nullptr ? pathFormat : "");
    const size_t placeholder = path.find("%s");
    if (placeholder != std::string::npos) {
        path.replace(placeholder, 2, name);
    }
    FILE* file = HostInterfaceFopen(path.c_str(), "r");
    if (file == nullptr) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                                  "Unable to load file %s, errorcode=%d", path.c_str(), errno);
        return;
    }
    char line[kAdapterInfoLineSize];
    // Takes the first line only, including its newline if there is one. An empty file leaves the
    // value empty.
    if (fgets(line, sizeof line, file) != nullptr) {
        value = line;
    }
    fclose(file);
}

// May be called again: what already exists is kept, and a server that failed to start before is
// tried anew.
int32_t HostInterfaceSocketLibraryStartup()
{
    // Made before the server, whose handshakes lock it in LookupPSK.
    if (g_pskGuard == nullptr) {
        g_pskGuard = new LinuxOcfMutex();
    }
    // A peer that resets its connection must not end the daemon.
    signal(SIGPIPE, SIG_IGN);
    int32_t result = 0;
    if (g_tlsServer == nullptr) {
        TlsPskServer* server = new TlsPskServer(LookupPSK, GetHintPSK);
        server->SetHandshakeTimeout(g_handshakeTimeoutMs.load());
        result = server->Start();
        // The global is set only after a successful start, so the SSL functions never see a server
        // that is not running.
        if (result == 0) {
            g_tlsServer = server;
        } else {
            delete server;
        }
    }
    // Until this is set LookupPSK finds no getter and refuses the handshake. It also replaces a
    // getter set before start-up.
    SetPSKGetterFunctionCallback(FillPsk);
    return result;
}

int32_t HostInterfaceSocketLibraryCleanup()
{
    // The server stops before g_pskGuard is deleted, because a running handshake may still lock
    // it.
    if (g_tlsServer != nullptr) {
        g_tlsServer->Stop();
        delete g_tlsServer;
        g_tlsServer = nullptr;
    }
    delete g_pskGuard;
    g_pskGuard = nullptr;
    return 0;
}

void SetSSLHandshakeTimeout(uint32_t milliseconds)
{
    // Stored first for servers created later; one that is running is told directly.
    g_handshakeTimeoutMs.store(milliseconds);
    if (g_tlsServer != nullptr) {
        g_tlsServer->SetHandshakeTimeout(milliseconds);
    }
}

uint32_t GetSSLHandshakeTimeout()
{
    return g_handshakeTimeoutMs.load();
}

void SetPSKGetterFunctionCallback(PskGetterFunction getter)
{
    // Waits for a lookup in progress, so once this returns the old getter is no longer being
    // called.
    OcfMutexGuard guard(g_pskGuard);
    g_fillPskCallback = getter;
}

// While the guard holds the mutex, key lookups wait. m_taken records whether it was really taken,
// so that the destructor does not release a mutex it never got, for example before start-up.
PskStoreGuard::PskStoreGuard() : m_taken(g_pskGuard != nullptr && g_pskGuard->Take()) {}

PskStoreGuard::~PskStoreGuard()
{
    if (m_taken && g_pskGuard != nullptr) {
        g_pskGuard->Release();
    }
}

int32_t SSLAccept(int32_t socket)
{
    return g_tlsServer != nullptr ? g_tlsServer->Accept(socket) : kSSLErrorNotStarted;
}

// Only the server side of TLS is available here, so this always fails.
int32_t SSLConnect(int32_t, const std::string&)
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__,
                                              "SSLConnect not supported on this platform");
    return kSSLErrorFailed;
}

int32_t SSLGetWaitDescriptor(int32_t connection)
{
    return g_tlsServer != nullptr ? g_tlsServer->GetWaitDescriptor(connection) : -1;
}

int32_t SSLFinishHandshake(int32_t connection, uint32_t timeoutMs)
{
    return g_tlsServer != nullptr ? g_tlsServer->FinishHandshake(connection, timeoutMs) : kSSLErrorNotStarted;
}

int32_t SSLReceive(int32_t connection, char* buffer, int32_t size, uint32_t timeoutMs)
{
    if (g_tlsServer == nullptr || buffer == nullptr) {
        return kSSLErrorFailed;
    }
    const int32_t received = g_tlsServer->Receive(connection, buffer, size, timeoutMs);
    // Folds every negative result into one code, so the caller cannot tell a closed connection
    // from another failure.
    return received < 0 ? kSSLErrorFailed : received;
}

int32_t SSLReceivePending(int32_t connection, int32_t* pending)
{
    if (pending == nullptr) {
        return kSSLErrorFailed;
    }
    *pending = 0;
    // The count is already 0 here, so the caller reads a defined value even without a server.
    return g_tlsServer != nullptr ? g_tlsServer->ReceivePending(connection, pending) : kSSLErrorNotStarted;
}

int32_t SSLSend(int32_t connection, const char* data, int32_t length)
{
    // Tested before the arguments, so a missing server is reported as such even when those are bad
    // too.
    if (g_tlsServer == nullptr) {
        return kSSLErrorNotStarted;
    }
    if (data == nullptr || length < 0) {
        return kSSLErrorFailed;
    }
    return g_tlsServer->Send(connection, data, length);
}

int32_t SSLClose(int32_t connection)
{
    return g_tlsServer != nullptr ? g_tlsServer->Close(connection) : kSSLErrorNotStarted;
}

int32_t GetHintPSK(int32_t, uint8_t*, uint32_t* hintLength)
{
    // No hint: clients pick their identity themselves.
    *hintLength = 0;
    return 0;
}

// Called during a handshake with room for kSSLMaxPskLength bytes at key. Returns 0 with the key's
// length, or -1 with length 0 when there is no key.
int32_t LookupPSK(int32_t, const uint8_t* identity, uint32_t identityLength, uint8_t* key, uint32_t* keyLength)
{
    OcfMutexGuard guard(g_pskGuard);
    *keyLength = 0;
    if (g_fillPskCallback == nullptr) {
        return -1;
    }
    // The identity comes with a length and need not end in a zero, so the length bounds the copy.
    const std::string name(reinterpret_cast<const char*>(identity), identityLength);
    const int32_t length = g_fillPskCallback(kSSLMaxPskLength, key, name);
    // A length of 0 means no key for this identity and is refused, never used as an empty key.
    if (length <= 0) {
        return -1;
    }
    *keyLength = static_cast<uint32_t>(length);
    return 0;
}

// Returns the key's length as GetPsk reports it. Runs under g_pskGuard when called through
// LookupPSK.
int32_t FillPsk(uint16_t max, void* out, const std::string& identity)
{
    IOcfConfigure* configuration = OcfHostInterface::GetInstance()->GetConfigurationObject();
    // Without a configuration object there are no keys, and the 0 makes LookupPSK refuse the
    // client.
    if (configuration == nullptr) {
        return 0;
    }
    static const std::string kSharedIdentity = "CUP-OOH";
    // The identity TUL-PSK gets the key stored under CUP-OOH; any other is looked up under its own
    // name. The static string outlives the reference bound to it.
    const std::string& stored = identity == "TUL-PSK" ? kSharedIdentity : identity;
    return configuration->GetPsk(stored, static_cast<uint8_t*>(out), max);
}
