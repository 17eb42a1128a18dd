#ifndef OCA_OCP1HOSTINTERFACEOSLINUX_H
#define OCA_OCP1HOSTINTERFACEOSLINUX_H

#include <cstdint>
#include <cstdio>
#include <string>

// The lowest layer of the OCP.1 side: thin wrappers of the socket calls, the
// network-interface ("adapter") queries and the glue to the TLS-PSK server.
// The socket, network and DNS-SD classes name no system call directly.
//
// The wrappers return what the OS call returns (-1 with errno on failure)
// and add what every descriptor of the daemons needs: close-on-exec on every
// descriptor they create, and no SIGPIPE from any send.

int32_t HostInterfaceSocket(int32_t family, int32_t type, int32_t protocol);
int32_t HostInterfaceSetSockOpt(int32_t socket, int32_t level, int32_t option, const char* value, int32_t length);
int32_t HostInterfaceBind(int32_t socket, const void* address, int32_t length);
int32_t HostInterfaceListen(int32_t socket, int32_t backlog);
int32_t HostInterfaceAccept(int32_t socket, void* address, int32_t* length);
int32_t HostInterfaceConnect(int32_t socket, const void* address, int32_t length);
int32_t HostInterfaceSend(int32_t socket, const char* data, int32_t length, int32_t flags);
int32_t HostInterfaceSendTo(int32_t socket, const char* data, int32_t length, int32_t flags, const void* address,
                            int32_t addressLength);
int32_t HostInterfaceReceive(int32_t socket, char* buffer, int32_t size, int32_t flags);
int32_t HostInterfaceReceiveFrom(int32_t socket, char* buffer, int32_t size, int32_t flags, void* address,
                                 int32_t* addressLength);
int32_t HostInterfaceShutdown(int32_t socket, int32_t how);
int32_t HostInterfaceCloseSocket(int32_t socket);
// The local port in host byte order, or -1.
int32_t HostInterfaceGetPort(int32_t socket);
int32_t HostInterfaceGetHostName(char* buffer, int32_t size);
// 0, or the resolver's error code (EAI_...).
int32_t HostInterfaceGetAddrInfo(const char* host, const char* service, const void* hints, void** result);
void HostInterfaceFreeAddrInfo(void* list);
// 1 converted, 0 not an address of that family, -1 unknown family; length is not used.
int32_t HostInterfaceStringToAddress(const char* text, int32_t family, void* address, uint32_t* length);
// 0, or the OS error number; *size is the room in buffer.
int32_t HostInterfaceAddressToString(void* address, uint32_t family, char* buffer, uint32_t* size);
int32_t HostInterfaceGetAdaptersInfo(void** list);
void HostInterfaceFreeAdaptersInfo(void* list);
int32_t HostInterfaceSelect(int32_t count, void* read, void* write, void* error, const void* timeout);
// 1 when the descriptor's bit is set in a descriptor set of 1024 bits
// (descriptor d at bit d % 32 of 32-bit word d / 32), else 0.
int32_t HostInterfaceIsSet(int32_t descriptor, void* set);
int32_t HostInterfaceGetLastSocketError();
int32_t HostInterfaceGetLastError();
int32_t HostInterfaceGetLastSelectError();
// Not supported by this host: does nothing and returns 0.
int32_t HostInterfaceClearNetworkStatistics(uint32_t interfaceIndex);
FILE* HostInterfaceFopen(const char* path, const char* mode);
int32_t HostInterfaceFClose(FILE* file);
// Runs a shell command line; for fixed command lines only, never with text
// from outside the program in them.
int32_t HostInterfaceSystem(const char* command);

// The interface index of a name, 0 when there is no such interface.
uint32_t GetAdapterIndex(const char* name);
// The interface name of an index; empty when there is none.
void GetAdapterName(uint32_t index, std::string& name);
// The first line (with its line feed, at most 2047 characters) of the file
// pathFormat names once the interface name is put in for its "%s"; empty,
// with an error line, when the file cannot be opened.
void GetAdapterInfo(const std::string& name, const char* pathFormat, std::string& value);

// Results of the TLS glue besides a connection instance or a byte count.
enum SSLGlueError : int32_t
{
    kSSLErrorFailed = -1,
    kSSLErrorNotStarted = -2,
    kSSLErrorNoRoom = -3,
    kSSLErrorHandshakeTimeout = -4,
    kSSLErrorUnknownConnection = -5,
    kSSLErrorResources = -6,
};

// The one cipher suite offered: 0x0090, TLS_DHE_PSK_WITH_AES_128_CBC_SHA, TLS 1.2 only.
constexpr uint16_t kSSLCipherSuite = 0x0090;
constexpr uint32_t kSSLMaxConnections = 100;
constexpr uint16_t kSSLMaxPskLength = 512;
constexpr uint32_t kSSLDefaultHandshakeTimeoutMs = 5000;

// Starts the TLS server (room for kSSLMaxConnections connections), the PSK
// guard and the key look-up; ignores SIGPIPE for the process. 0, or the error
// of the step that failed. A second call while started changes nothing.
int32_t HostInterfaceSocketLibraryStartup();
// Stops the handshake thread, closes every TLS connection still open and
// deletes the PSK guard; afterwards no secure socket works until the next
// Startup. 0, or the first error.
int32_t HostInterfaceSocketLibraryCleanup();

// How long a client may take from its TCP accept to a finished handshake; a
// setting of the daemon, default kSSLDefaultHandshakeTimeoutMs. Applies to
// handshakes started afterwards.
void SetSSLHandshakeTimeout(uint32_t milliseconds);
uint32_t GetSSLHandshakeTimeout();

// Copies the key stored for identity into out (at most max bytes) and returns
// its length; 0 when there is none.
using PskGetterFunction = int32_t (*)(uint16_t max, void* out, const std::string& identity);
void SetPSKGetterFunctionCallback(PskGetterFunction getter);

// Held by code that changes the stored keys while secure connections may be
// accepted: handshakes read the configuration store on the glue's handshake
// thread, under the same lock (the PSK guard). Does nothing before start-up.
class PskStoreGuard
{
public:
    PskStoreGuard();
    ~PskStoreGuard();
    PskStoreGuard(const PskStoreGuard&) = delete;
    PskStoreGuard& operator=(const PskStoreGuard&) = delete;

private:
    bool m_taken;
};

// Takes over an accepted TCP descriptor as a server connection and starts its
// handshake, which runs on the glue's handshake thread: a client that stalls
// holds up nobody but itself and fails when the handshake time is over.
// Returns the connection instance (>= 0) or a negative SSLGlueError.
int32_t SSLAccept(int32_t socket);
// Client connections are not supported here: logs and returns -1.
int32_t SSLConnect(int32_t socket, const std::string& host);
// A descriptor that is readable while there is something for
// SSLFinishHandshake and SSLReceive to report (the handshake failed, or
// decrypted bytes, the peer's end or a broken stream wait) and never
// writable; -1 for an unknown connection.
int32_t SSLGetWaitDescriptor(int32_t connection);
// Waits up to timeoutMs for the handshake to end. 1: established (from now on
// the connection belongs to the calling thread); 0: still running; negative:
// failed, with the SSLGlueError or kSSLErrorFailed for a TLS failure.
int32_t SSLFinishHandshake(int32_t connection, uint32_t timeoutMs);
// Up to size decrypted bytes of whole records, waiting at most timeoutMs
// when none are there yet (never, after the wait descriptor was readable).
// 0 when the peer closed; -1 on failure or when nothing arrived in time.
int32_t SSLReceive(int32_t connection, char* buffer, int32_t size, uint32_t timeoutMs);
// 0 and in *pending a non-zero value when decrypted bytes wait to be read.
int32_t SSLReceivePending(int32_t connection, int32_t* pending);
// The number of bytes taken (all, or 0 while an earlier record is still
// going out), or a negative SSLGlueError. Never waits for the peer.
int32_t SSLSend(int32_t connection, const char* data, int32_t length);
int32_t SSLClose(int32_t connection);

// The key look-up of the TLS server, called during a handshake.
// No identity hint is offered: *hintLength becomes 0.
int32_t GetHintPSK(int32_t connection, uint8_t* hint, uint32_t* hintLength);
// 0 with the key in key and *keyLength, -1 when no key is stored for the identity.
int32_t LookupPSK(int32_t connection, const uint8_t* identity, uint32_t identityLength, uint8_t* key,
                  uint32_t* keyLength);
// "TUL-PSK" and "CUP-OOH" are both served with the key stored under
// "CUP-OOH"; any other identity is looked up as it is. 0 without a
// configuration object.
int32_t FillPsk(uint16_t max, void* out, const std::string& identity);

#endif
