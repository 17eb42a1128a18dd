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
// DHE-PSK-AES128-CBC-SHA only, a fixed table of connections and one
// handshake thread that drives every handshake without blocking anyone.
//
// A connection passes through these phases:
//   handshaking  -> the thread runs the handshake as the client's bytes come,
//                   until it ends or its deadline passes;
//   waiting      -> established; the thread watches the descriptor until the
//                   peer sends or closes, so that the owner's first receive
//                   finds something;
//   ready/failed -> the wake descriptor is readable; the owner takes over;
//   owned        -> the owner's thread alone uses the connection.
// The thread touches a connection only under the table mutex and never once
// it is owned.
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
    int32_t Receive(int32_t connection, char* buffer, int32_t size, uint32_t timeoutMs);
    int32_t ReceivePending(int32_t connection, int32_t* pending);
    int32_t Send(int32_t connection, const char* data, int32_t length);
    int32_t Close(int32_t connection);

private:
    enum class Phase { Free, Handshaking, Waiting, Ready, Failed, Owned };

    struct Connection
    {
        Phase phase = Phase::Free;
        SSL* ssl = nullptr;
        int32_t descriptor = -1;
        // Readable once the owner has something to take over.
        int32_t wakeDescriptor = -1;
        uint32_t generation = 0;
        uint64_t deadlineMs = 0;
        bool wantsWrite = false;
        int32_t failure = 0;
        // A send that stopped inside a record leaves the stream unusable.
        bool broken = false;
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
    // Under the table mutex: one step of a handshake, or the deadline.
    void AdvanceHandshake(uint32_t slot, uint64_t nowMs);
    void Signal(Connection& entry, Phase phase);
    // Waits for the descriptor to be ready for reading (or writing) until deadlineMs.
    static bool WaitForDescriptor(int32_t descriptor, bool forWriting, uint64_t deadlineMs);
    static int32_t ReadRecord(Connection& entry, char* buffer, int32_t size, uint64_t deadlineMs);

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
