#ifndef OCA_TLSPSKSERVER_H
#define OCA_TLSPSKSERVER_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IOcfThread.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_method_st BIO_METHOD;

// The TLS-PSK server under the glue functions, over OpenSSL: TLS 1.2 with
// DHE-PSK-AES128-CBC-SHA only, a fixed table of connections and one thread
// that does every wait on a peer, so that the owner's loop never waits for
// one.
//
// A connection passes through these phases:
//   handshaking  -> the thread runs the handshake as the client's bytes come,
//                   until it ends or its deadline passes;
//   established  -> the thread reads and decrypts whole records as they come
//                   and keeps their bytes for the owner (a record that came in
//                   part waits in OpenSSL for its rest); it finishes a record
//                   the owner's send could not get out whole;
//   failed       -> the handshake did not succeed.
// The wake descriptor is readable while there is something for the owner: a
// failed handshake, decrypted bytes, the peer's end or a broken stream.
//
// Locks: the table mutex guards the phases and the thread's claims; a
// connection's own mutex guards its TLS state and buffers once established.
// The thread works on a connection it has claimed without the table mutex,
// so that a handshake (with its key generation) never holds up the owner's
// calls for other connections; the owner's calls on one connection take its
// mutex for one read or write at most.
class TlsPskServer : private IOcfThread::IOcfThreadStart
{
public:
    // Asked for the key of an identity during a handshake; returns 0 with the
    // key, -1 without one.
    using KeyLookup = int32_t (*)(int32_t connection, const uint8_t* identity, uint32_t identityLength,
                                  uint8_t* key, uint32_t* keyLength);
    // Asked for the identity hint of a new connection; a length of 0 offers none.
    using HintLookup = int32_t (*)(int32_t connection, uint8_t* hint, uint32_t* hintLength);

    static constexpr uint32_t kConnections = 100;
    static constexpr const char* kCipherList = "DHE-PSK-AES128-CBC-SHA";
    static constexpr uint32_t kMaxHintLength = 128;

    TlsPskServer(KeyLookup lookup, HintLookup hint);
    ~TlsPskServer() override;
    TlsPskServer(const TlsPskServer&) = delete;
    TlsPskServer& operator=(const TlsPskServer&) = delete;

    // 0, or a negative SSLGlueError.
    int32_t Start();
    // Joins the thread and frees every connection; descriptors stay open.
    void Stop();

    void SetHandshakeTimeout(uint32_t milliseconds) { m_handshakeTimeoutMs.store(milliseconds); }
    uint32_t GetHandshakeTimeout() const { return m_handshakeTimeoutMs.load(); }

    int32_t Accept(int32_t descriptor);
    int32_t GetWaitDescriptor(int32_t connection);
    int32_t FinishHandshake(int32_t connection, uint32_t timeoutMs);
    // Decrypted bytes already received, waiting up to timeoutMs for some.
    int32_t Receive(int32_t connection, char* buffer, int32_t size, uint32_t timeoutMs);
    int32_t ReceivePending(int32_t connection, int32_t* pending);
    // Takes the whole of data, or nothing while an earlier record is still
    // going out; what the socket cannot take now goes out from the thread.
    int32_t Send(int32_t connection, const char* data, int32_t length);
    int32_t Close(int32_t connection);

private:
    enum class Phase { Free, Handshaking, Established, Failed };
    enum class Step { Pending, Succeeded, Failed };

    struct Connection
    {
        Phase phase = Phase::Free;
        SSL* ssl = nullptr;
        int32_t descriptor = -1;
        // The read end of a pipe: readable while the owner has something to
        // take, never writable (a select for writing waits on the socket's
        // own pass, not on this).
        int32_t wakeDescriptor = -1;
        int32_t wakeWriter = -1;
        uint32_t generation = 0;
        uint64_t deadlineMs = 0;
        bool wantsWrite = false;
        int32_t failure = 0;
        // The owner took the connection over from the handshake.
        bool owned = false;
        // The thread works on it outside the table mutex.
        bool claimed = false;

        // Guards the TLS state and what follows once established.
        std::mutex tlsMutex;
        std::string received;
        std::string unsent;
        bool wakeRaised = false;
        bool peerClosed = false;
        // A failed read or write: the stream cannot be trusted any more.
        bool broken = false;
        // Read by the thread when it builds its wait: whether to watch the
        // descriptor for reading (room for more bytes, stream still open)
        // and for writing (a record to finish).
        std::atomic<bool> wantsRead{true};
        std::atomic<bool> hasUnsent{false};
    };

    void OnThreadExecute() override;
    static unsigned int PskCallback(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxLength);

    bool CreateContext();
    bool StartThread();
    bool ApplyHint(SSL* ssl, int32_t instance);
    int32_t FindFreeSlot() const;
    // The slot of a connection instance, or -1 when it names no live connection.
    int32_t SlotOf(int32_t connection) const;
    // The owned connection of an instance; null otherwise.
    Connection* OwnedConnection(int32_t connection);
    void ReleaseSlot(Connection& entry);
    void WakeThread();
    // Claimed by the thread, without the table mutex: one step of a
    // handshake, or the deadline; the reads and writes of an established one.
    Step StepHandshake(Connection& entry, uint64_t nowMs);
    void ReadRecords(Connection& entry);
    void FlushUnsent(Connection& entry);
    // Under the connection's mutex: whether the owner has something to take,
    // made visible on the wake descriptor.
    static void UpdateWake(Connection& entry);
    static void SetWake(Connection& entry, bool raised);
    void Signal(Connection& entry, Phase phase);

    KeyLookup m_lookup;
    HintLookup m_hint;
    SSL_CTX* m_context = nullptr;
    BIO_METHOD* m_bioMethod = nullptr;
    std::atomic<uint32_t> m_handshakeTimeoutMs;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<Connection, kConnections> m_connections;
    bool m_running = false;
    int32_t m_threadWake = -1;
    std::unique_ptr<IOcfThread> m_thread;
};

#endif
