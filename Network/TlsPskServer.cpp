/*
 * Runs the server side of TLS-PSK connections on sockets accepted elsewhere. Accept puts a socket
 * in a slot, and one background thread, OnThreadExecute, carries out its handshake, decrypts
 * incoming records into received and sends what Send had to leave in unsent. The owner calls
 * FinishHandshake until it returns 1, then Receive and Send, and ends with Close. m_mutex guards
 * the slot table and the phases, tlsMutex a connection's buffers and its TLS object after the
 * handshake; where both are held, m_mutex is taken first. A pipe per connection tells the owner
 * that something waits.
 */
#include "TlsPskServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "LinuxOcfThread.h"
#include "OcfHostInterface.h"
#include "Ocp1HostInterfaceOSLinux.h"

namespace {

constexpr const char* kSourcePath = "Network/TlsPskServer";

// Instances carry the slot and a generation, so that an instance kept after
// its connection was closed never names the slot's next connection.
constexpr int32_t kSlotsPerGeneration = 128;
// Keeps an instance within a positive int32_t: the highest generation is 16777215, and 16777215 *
// 128 + 127 is exactly 2147483647.
constexpr uint32_t kMaxGeneration = 0x7FFFFFFF / kSlotsPerGeneration;
// Decrypted bytes kept for an owner that does not take them; beyond this
// the thread stops reading until the owner has taken some.
constexpr size_t kReceivedLimit = 65536;
// The limit is tested before a read, not after it, so received can pass it by almost one chunk:
// 65535 + 4096 = 69631 bytes at most.
constexpr size_t kReadChunk = 4096;

// Uses the steady clock, so that setting the system time neither shortens nor extends a deadline.
uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The BIO's data pointer holds the descriptor number itself, put there by Accept; it is not an
// address and must not be dereferenced.
int32_t DescriptorOf(BIO* bio)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// The socket BIO of OpenSSL writes with write(), which raises SIGPIPE on a
// reset peer; this one sends with MSG_NOSIGNAL.
int BioWrite(BIO* bio, const char* data, int length)
{
    // SSL_get_error looks at these flags. One left over from an earlier call would make a real
    // send error look like a socket that is merely full.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = send(DescriptorOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            BIO_set_retry_write(bio);
        }
        return -1;
    }
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t received = recv(DescriptorOf(bio), buffer, static_cast<size_t>(size), 0);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            BIO_set_retry_read(bio);
        }
        return -1;
    }
    return static_cast<int>(received);
}

// OpenSSL flushes the BIO after writing handshake messages and does not go on unless that reports
// success. There is nothing to flush here, since BioWrite hands its bytes straight to the socket.
long BioControl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// OpenSSL refuses to read or write through a BIO that is not marked as initialised. The descriptor
// follows later, in Accept.
int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const char* LastTlsReason()
{
    // Only peeks, so the entry stays in the thread's error queue until the next ERR_clear_error.
    // The reason can be null, which must not reach the "%s" of the log line.
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    return reason != nullptr ? reason : "no reason given";
}

}  // namespace

TlsPskServer::TlsPskServer(KeyLookup lookup, HintLookup hint)
    : m_lookup(lookup), m_hint(hint), m_handshakeTimeoutMs(kSSLDefaultHandshakeTimeoutMs)
{
}

TlsPskServer::~TlsPskServer()
{
    Stop();
}

// A non-null m_context is the mark of a started server, and CreateContext sets it as its last
// step. A failed start therefore leaves nothing behind, and Start can be called again.
int32_t TlsPskServer::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_context != nullptr) {
        return 0;
    }
    m_bioMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ocp1 socket");
    if (m_bioMethod == nullptr || BIO_meth_set_write(m_bioMethod, BioWrite) != 1 ||
        BIO_meth_set_read(m_bioMethod, BioRead) != 1 || BIO_meth_set_ctrl(m_bioMethod, BioControl) != 1 ||
        BIO_meth_set_create(m_bioMethod, BioCreate) != 1) {
        BIO_meth_free(m_bioMethod);
        m_bioMethod = nullptr;
        return kSSLErrorResources;
    }
    if (!CreateContext()) {
        BIO_meth_free(m_bioMethod);
        m_bioMethod = nullptr;
        return kSSLErrorFailed;
    }
    return 0;
}

bool TlsPskServer::CreateContext()
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        return false;
    }
    // Sessions are never resumed: every connection proves its key again, so a
    // key removed from the store locks its clients out at once.
    const bool configured = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                            SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) == 1 &&
                            SSL_CTX_set_cipher_list(context, kCipherList) == 1 &&
                            SSL_CTX_set_dh_auto(context, 1) == 1;
    if (!configured) {
        SSL_CTX_free(context);
        return false;
    }
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION |
                                     SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // Partial writes let SSL_write return after a single record, which the loops in Send and
    // FlushUnsent count on. The moving buffer is needed because a write begun from the caller's
    // data is repeated from the copy in unsent, at another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_psk_server_callback(context, PskCallback);
    // The way back from the static PskCallback to this object.
    SSL_CTX_set_app_data(context, this);
    m_context = context;
    return true;
}

void TlsPskServer::Stop()
{
    {
        // The lock is held only to set the flag and wake the thread. The thread needs it to leave
        // its loop, so joining with the lock held would never end.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        WakeThread();
    }
    if (m_thread) {
        m_thread->Join(-1);
        m_thread->Terminate();
        m_thread.reset();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Connection& entry : m_connections) {
        if (entry.phase != Phase::Free) {
            ReleaseSlot(entry);
        }
    }
    if (m_threadWake >= 0) {
        close(m_threadWake);
        m_threadWake = -1;
    }
    SSL_CTX_free(m_context);
    m_context = nullptr;
    // The connections' BIOs refer to this method table, so it goes only after ReleaseSlot has
    // freed their TLS objects.
    BIO_meth_free(m_bioMethod);
    m_bioMethod = nullptr;
    // Wakes callers still waiting in FinishHandshake. Their slots are free by now, so they return
    // kSSLErrorUnknownConnection.
    m_changed.notify_all();
}

// Called by Accept with m_mutex held. The new thread stops at its first lock until Accept is done,
// and so finds the first connection completely filled in.
bool TlsPskServer::StartThread()
{
    // Started with the first connection, not with the server: a process
    // that forks after start-up (the updater does) keeps its handshake thread.
    if (m_thread) {
        return true;
    }
    m_threadWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_threadWake < 0) {
        return false;
    }
    std::unique_ptr<LinuxOcfThread> thread(new LinuxOcfThread());
    m_running = true;
    if (!thread->Initialize(*this) || !thread->Start()) {
        m_running = false;
        close(m_threadWake);
        m_threadWake = -1;
        return false;
    }
    // Stored only after a successful start, so that the next Accept tries again after a failure.
    m_thread = std::move(thread);
    return true;
}

int32_t TlsPskServer::Accept(int32_t descriptor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_context == nullptr) {
        return kSSLErrorNotStarted;
    }
    const int32_t slot = FindFreeSlot();
    if (slot < 0) {
        return kSSLErrorNoRoom;
    }
    if (!StartThread()) {
        return kSSLErrorResources;
    }
    // One thread serves all connections, so a read or write that blocked on one socket would hold
    // up the others.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        return kSSLErrorFailed;
    }
    Connection& entry = m_connections[static_cast<size_t>(slot)];
    entry.ssl = SSL_new(m_context);
    BIO* bio = BIO_new(m_bioMethod);
    int wake[2] = {-1, -1};
    // A pipe rather than an eventfd, because the owner waits on this descriptor: the read end of a
    // pipe never polls as writable, while an eventfd nearly always does.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        entry.wakeDescriptor = wake[0];
        entry.wakeWriter = wake[1];
    }
    // The three resources are checked together. Until SSL_set_bio the BIO belongs to nobody else
    // and is freed here; afterwards SSL_free takes it along. ReleaseSlot copes with whichever
    // parts were not made.
    if (entry.ssl == nullptr || bio == nullptr || entry.wakeDescriptor < 0) {
        BIO_free(bio);
        ReleaseSlot(entry);
        return kSSLErrorResources;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(descriptor)));
    SSL_set_bio(entry.ssl, bio, bio);
    SSL_set_accept_state(entry.ssl);

    // Counts up with each use of the slot and skips 0 on wrapping round. Slot 5 in generation 3
    // becomes instance 3 * 128 + 5 = 389, and in generation 4 it becomes 517, so 389 no longer
    // matches.
    entry.generation = entry.generation >= kMaxGeneration ? 1 : entry.generation + 1;
    const int32_t instance = static_cast<int32_t>(entry.generation) * kSlotsPerGeneration + slot;
    SSL_set_app_data(entry.ssl, reinterpret_cast<void*>(static_cast<intptr_t>(instance)));
    if (!ApplyHint(entry.ssl, instance)) {
        ReleaseSlot(entry);
        return kSSLErrorResources;
    }
    entry.descriptor = descriptor;
    entry.deadlineMs = NowMs() + m_handshakeTimeoutMs.load();
    entry.wantsWrite = false;
    entry.failure = 0;
    entry.owned = false;
    entry.claimed = false;
    entry.received.clear();
    entry.unsent.clear();
    entry.wakeRaised = false;
    entry.peerClosed = false;
    entry.broken = false;
    entry.wantsRead = true;
    entry.hasUnsent = false;
    // The slot counted as free up to here, so the early returns above leave it usable for the next
    // Accept.
    entry.phase = Phase::Handshaking;
    // The thread may be sleeping in poll with a set that lacks this socket, possibly without a
    // time limit; waking it makes it build a new set.
    WakeThread();
    return instance;
}

// Having no hint is a normal result and gives true. False comes only from OpenSSL refusing the
// hint, and Accept then gives up the connection.
bool TlsPskServer::ApplyHint(SSL* ssl, int32_t instance)
{
    if (m_hint == nullptr) {
        return true;
    }
    uint8_t hint[kMaxHintLength + 1] = {};
    uint32_t length = 0;
    if (m_hint(instance, hint, &length) != 0 || length == 0) {
        return true;
    }
    // OpenSSL takes the hint as text; a hint never needs more room.
    hint[length < kMaxHintLength ? length : kMaxHintLength] = 0;
    return SSL_use_psk_identity_hint(ssl, reinterpret_cast<const char*>(hint)) == 1;
}

// The descriptor stays the connection's property: the caller may wait on it but not close it, and
// it is gone once the connection is closed.
int32_t TlsPskServer::GetWaitDescriptor(int32_t connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t slot = SlotOf(connection);
    return slot < 0 ? -1 : m_connections[static_cast<size_t>(slot)].wakeDescriptor;
}

int32_t TlsPskServer::FinishHandshake(int32_t connection, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const int32_t slot = SlotOf(connection);
    if (slot < 0) {
        return kSSLErrorUnknownConnection;
    }
    Connection& entry = m_connections[static_cast<size_t>(slot)];
    // Waiting releases m_mutex, so the thread can go on with the handshake. In that time the
    // connection may be closed and its slot given to another, which is why the instance is checked
    // again afterwards. With a timeout of 0 this is a mere query.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return entry.phase != Phase::Handshaking || m_context == nullptr; });
    if (SlotOf(connection) != slot) {
        return kSSLErrorUnknownConnection;
    }
    switch (entry.phase) {
    case Phase::Handshaking:
        return 0;
    case Phase::Failed:
        return entry.failure;
    default:
        // Receive and Send refuse the connection until this is set, even when its handshake has
        // already succeeded.
        entry.owned = true;
        return 1;
    }
}

// Works on the entry after OwnedConnection has released m_mutex, so the thread that owns the
// connection must also be the one that closes it.
int32_t TlsPskServer::Receive(int32_t connection, char* buffer, int32_t size, uint32_t timeoutMs)
{
    Connection* entry = OwnedConnection(connection);
    if (entry == nullptr) {
        return kSSLErrorUnknownConnection;
    }
    if (size <= 0) {
        return 0;
    }
    const uint64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        bool resume = false;
        {
            std::lock_guard<std::mutex> lock(entry->tlsMutex);
            // Waiting bytes come before the end of the stream or a failure, so nothing that was
            // decrypted is lost. With 5000 bytes waiting and a size of 2048, three calls return
            // 2048, 2048 and 904, and only the next one reports a close.
            if (!entry->received.empty()) {
                const size_t count = std::min(entry->received.size(), static_cast<size_t>(size));
                memcpy(buffer, entry->received.data(), count);
                entry->received.erase(0, count);
                // A thread that stopped reading for want of room reads on.
                resume = !entry->wantsRead && !entry->peerClosed && !entry->broken;
                entry->wantsRead = !entry->peerClosed && !entry->broken;
                UpdateWake(*entry);
                if (resume) {
                    // While reading was paused the thread left this socket out of its poll set for
                    // input, so it has to be woken to add it again.
                    WakeThread();
                }
                return static_cast<int32_t>(count);
            }
            if (entry->peerClosed) {
                return 0;
            }
            if (entry->broken) {
                return kSSLErrorFailed;
            }
        }
        // Only a caller that did not wait for the wake descriptor gets here.
        const uint64_t now = NowMs();
        if (now >= deadline) {
            return kSSLErrorFailed;
        }
        pollfd wake{entry->wakeDescriptor, POLLIN, 0};
        // A signal only ends this wait early; the loop looks again and waits for the time that is
        // left.
        if (poll(&wake, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) {
            return kSSLErrorFailed;
        }
    }
}

// Reports decrypted bytes only. A closed or broken stream gives 0 here and shows in Receive.
int32_t TlsPskServer::ReceivePending(int32_t connection, int32_t* pending)
{
    *pending = 0;
    Connection* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int32_t slot = SlotOf(connection);
        if (slot < 0) {
            return kSSLErrorUnknownConnection;
        }
        Connection& candidate = m_connections[static_cast<size_t>(slot)];
        if (candidate.phase != Phase::Established || !candidate.owned) {
            // Nothing is decrypted for the owner before it takes over.
            return 0;
        }
        entry = &candidate;
    }
    std::lock_guard<std::mutex> lock(entry->tlsMutex);
    *pending = entry->received.empty() ? 0 : 1;
    return 0;
}

int32_t TlsPskServer::Send(int32_t connection, const char* data, int32_t length)
{
    Connection* entry = OwnedConnection(connection);
    if (entry == nullptr) {
        return kSSLErrorUnknownConnection;
    }
    std::lock_guard<std::mutex> lock(entry->tlsMutex);
    if (entry->broken) {
        return kSSLErrorFailed;
    }
    // A record still going out must be finished with the same bytes first.
    if (!entry->unsent.empty()) {
        return 0;
    }
    int32_t sent = 0;
    while (sent < length) {
        // SSL_get_error also looks at the thread's error queue, where an entry left by another
        // connection would turn a full socket into a failure.
        ERR_clear_error();
        const int result = SSL_write(entry->ssl, data + sent, length - sent);
        if (result > 0) {
            sent += result;
            continue;
        }
        const int error = SSL_get_error(entry->ssl, result);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
            entry->broken = true;
            entry->wantsRead = false;
            UpdateWake(*entry);
            return kSSLErrorFailed;
        }
        // The socket took part of a record: the thread sends the rest as the
        // socket takes it, and the caller goes on.
        entry->unsent.assign(data + sent, static_cast<size_t>(length - sent));
        entry->hasUnsent = true;
        WakeThread();
        // The whole length counts as taken, because the rest is now a copy in unsent. Of 40000
        // bytes, two records of 16384 may go out and the third stall: 7232 bytes are kept, 40000
        // is returned, and further calls return 0 until the thread has sent them.
        return length;
    }
    return sent;
}

int32_t TlsPskServer::Close(int32_t connection)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    int32_t slot = SlotOf(connection);
    if (slot < 0) {
        return kSSLErrorUnknownConnection;
    }
    Connection& entry = m_connections[static_cast<size_t>(slot)];
    // The thread may be in the middle of one step on it (a handshake step
    // at most): its descriptor and TLS state stay until that step ends.
    m_changed.wait(lock, [&] { return !entry.claimed; });
    // The wait released m_mutex, so another call may have closed the connection in the meantime.
    if (SlotOf(connection) != slot) {
        return kSSLErrorUnknownConnection;
    }
    {
        std::lock_guard<std::mutex> tls(entry.tlsMutex);
        // OpenSSL treats a shutdown during a handshake as an error, so an unfinished connection is
        // dropped without a closing message.
        if (!entry.broken && SSL_is_init_finished(entry.ssl) == 1) {
            // Tells the peer the stream ended here; without waiting for its answer.
            ERR_clear_error();
            SSL_shutdown(entry.ssl);
        }
    }
    ReleaseSlot(entry);
    // Makes the thread drop the descriptor from its poll set, since the caller may close it next
    // and the number can then be reused.
    WakeThread();
    return 0;
}

// Each round builds the poll set under m_mutex, waits without it, claims the connections that need
// work, works on them unlocked and publishes the results under the lock again.
void TlsPskServer::OnThreadExecute()
{
    struct Work
    {
        uint32_t slot;
        bool handshaking;
        Step step;
    };
    std::vector<pollfd> descriptors;
    std::vector<uint32_t> slots;
    std::vector<uint32_t> generations;
    std::vector<Work> work;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running) {
        // Index 0 is the wake-up descriptor. The other two lists get a filler there, so that the
        // same index means the same connection in all three.
        descriptors.assign(1, pollfd{m_threadWake, POLLIN, 0});
        slots.assign(1, 0);
        generations.assign(1, 0);
        int timeout = -1;
        const uint64_t now = NowMs();
        for (uint32_t slot = 0; slot < kConnections; ++slot) {
            const Connection& entry = m_connections[slot];
            short events = 0;
            if (entry.phase == Phase::Handshaking) {
                // The nearest handshake deadline limits the wait. With 2000 ms left for one client
                // and 200 ms for another, poll gets 200; without any handshake it stays at -1 and
                // waits for an event.
                const uint64_t left = entry.deadlineMs > now ? entry.deadlineMs - now : 0;
                if (timeout < 0 || left < static_cast<uint64_t>(timeout)) {
                    timeout = static_cast<int>(left);
                }
                events = entry.wantsWrite ? POLLOUT : POLLIN;
            } else if (entry.phase == Phase::Established) {
                events = static_cast<short>((entry.wantsRead ? POLLIN : 0) | (entry.hasUnsent ? POLLOUT : 0));
            }
            // Poll reports hang-ups and errors even when no events are asked for, so a paused,
            // failed or free slot left in the set could make this loop spin.
            if (events == 0) {
                continue;
            }
            descriptors.push_back(pollfd{entry.descriptor, events, 0});
            slots.push_back(slot);
            generations.push_back(entry.generation);
        }
        lock.unlock();
        const int ready = poll(descriptors.data(), descriptors.size(), timeout);
        lock.lock();
        if (ready < 0 && errno != EINTR) {
            OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath,
                                                      __LINE__, "Waiting for TLS handshakes failed, errorcode=%d",
                                                      errno);
        }
        if ((descriptors[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            if (read(m_threadWake, &count, sizeof count) < 0) {
                // Nothing to drain: another wake-up got there first.
            }
        }
        const uint64_t later = NowMs();
        work.clear();
        for (size_t index = 1; index < descriptors.size(); ++index) {
            Connection& entry = m_connections[slots[index]];
            // The owner may have closed the connection, and a new one taken
            // the slot, while the lock was released.
            if (entry.generation != generations[index] || entry.descriptor != descriptors[index].fd) {
                continue;
            }
            const bool woken = descriptors[index].revents != 0;
            const bool handshaking = entry.phase == Phase::Handshaking;
            // A handshake past its deadline gets a step without any event on its socket; that step
            // is what fails a silent client.
            if ((handshaking && (woken || later >= entry.deadlineMs)) ||
                (entry.phase == Phase::Established && woken)) {
                // Keeps Close from freeing the TLS object while the thread uses it without
                // m_mutex.
                entry.claimed = true;
                work.push_back(Work{slots[index], handshaking, Step::Pending});
            }
        }
        if (work.empty()) {
            continue;
        }
        // The claimed connections are the thread's alone until released: the
        // owner's calls for every other connection go on meanwhile.
        lock.unlock();
        for (Work& item : work) {
            Connection& entry = m_connections[item.slot];
            if (item.handshaking) {
                item.step = StepHandshake(entry, later);
            }
            // The client may send data right behind its last handshake message, so a connection
            // that has just succeeded is read in the same round.
            if (!item.handshaking || item.step == Step::Succeeded) {
                FlushUnsent(entry);
                ReadRecords(entry);
            }
        }
        lock.lock();
        for (const Work& item : work) {
            Connection& entry = m_connections[item.slot];
            entry.claimed = false;
            // Connections that were already established keep Step::Pending from the claim, so
            // their phase is left alone.
            if (item.step == Step::Succeeded) {
                Signal(entry, Phase::Established);
            } else if (item.step == Step::Failed) {
                Signal(entry, Phase::Failed);
            }
        }
        // Needed even when no handshake ended, because Close waits for claimed to be cleared.
        m_changed.notify_all();
    }
}

// Runs without tlsMutex: claimed holds off Close, and Send and Receive refuse the connection
// before it is established. The PSK look-up happens inside SSL_do_handshake, through PskCallback.
TlsPskServer::Step TlsPskServer::StepHandshake(Connection& entry, uint64_t nowMs)
{
    ERR_clear_error();
    const int result = SSL_do_handshake(entry.ssl);
    if (result == 1) {
        return Step::Succeeded;
    }
    const int error = SSL_get_error(entry.ssl, result);
    // Success was tested first, so a handshake that completes in its last, late step still counts.
    // The direction OpenSSL asks for decides what the next poll waits for.
    if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && nowMs < entry.deadlineMs) {
        entry.wantsWrite = error == SSL_ERROR_WANT_WRITE;
        return Step::Pending;
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        entry.failure = kSSLErrorHandshakeTimeout;
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelVerbose, "", kSourcePath, __LINE__,
                                                  "TLS handshake on socket %d not finished in %u ms",
                                                  static_cast<int>(entry.descriptor),
                                                  static_cast<unsigned>(m_handshakeTimeoutMs.load()));
    } else {
        entry.failure = kSSLErrorFailed;
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelVerbose, "", kSourcePath, __LINE__,
                                                  "TLS handshake on socket %d failed: %s",
                                                  static_cast<int>(entry.descriptor), LastTlsReason());
    }
    return Step::Failed;
}

void TlsPskServer::ReadRecords(Connection& entry)
{
    std::lock_guard<std::mutex> lock(entry.tlsMutex);
    char chunk[kReadChunk];
    // Only whole records come out of OpenSSL: a record that came in part
    // stays in its buffer until the rest arrives.
    while (!entry.peerClosed && !entry.broken && entry.received.size() < kReceivedLimit) {
        ERR_clear_error();
        const int result = SSL_read(entry.ssl, chunk, sizeof chunk);
        if (result > 0) {
            entry.received.append(chunk, static_cast<size_t>(result));
            // A record can hold more than one chunk; one of 16384 bytes takes four reads.
            continue;
        }
        const int error = SSL_get_error(entry.ssl, result);
        // The peer's closing message ends the stream in order and becomes 0 in Receive, after the
        // waiting bytes. An error other than a lack of data marks the stream as broken.
        if (error == SSL_ERROR_ZERO_RETURN) {
            entry.peerClosed = true;
        } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            entry.broken = true;
        }
        break;
    }
    // At the limit the socket is no longer read, so the kernel's buffer fills up and TCP slows the
    // peer down.
    entry.wantsRead = !entry.peerClosed && !entry.broken && entry.received.size() < kReceivedLimit;
    UpdateWake(entry);
}

void TlsPskServer::FlushUnsent(Connection& entry)
{
    std::lock_guard<std::mutex> lock(entry.tlsMutex);
    while (!entry.unsent.empty() && !entry.broken) {
        ERR_clear_error();
        const int result = SSL_write(entry.ssl, entry.unsent.data(), static_cast<int>(entry.unsent.size()));
        if (result > 0) {
            // Bytes leave the buffer only once OpenSSL has accepted them; after a stalled write it
            // stays unchanged, ready for the retry.
            entry.unsent.erase(0, static_cast<size_t>(result));
            continue;
        }
        const int error = SSL_get_error(entry.ssl, result);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
            entry.broken = true;
            entry.unsent.clear();
        }
        break;
    }
    entry.hasUnsent = !entry.unsent.empty();
    if (entry.broken) {
        entry.wantsRead = false;
        UpdateWake(entry);
    }
}

// The caller holds tlsMutex. The three conditions are the ones for which Receive returns without
// waiting.
void TlsPskServer::UpdateWake(Connection& entry)
{
    SetWake(entry, !entry.received.empty() || entry.peerClosed || entry.broken);
}

void TlsPskServer::SetWake(Connection& entry, bool raised)
{
    // Keeps at most one byte in the pipe, so a single read is enough to make the descriptor
    // unreadable again.
    if (raised == entry.wakeRaised) {
        return;
    }
    char byte = 0;
    const ssize_t done = raised ? write(entry.wakeWriter, &byte, 1) : read(entry.wakeDescriptor, &byte, 1);
    // A full pipe or an empty one is already what is wanted.
    (void)done;
    entry.wakeRaised = raised;
}

void TlsPskServer::Signal(Connection& entry, Phase phase)
{
    entry.phase = phase;
    if (phase == Phase::Failed) {
        std::lock_guard<std::mutex> lock(entry.tlsMutex);
        // Raised directly, because none of the conditions in UpdateWake stands for a failed
        // handshake. Success raises nothing here; the owner learns of it from FinishHandshake.
        SetWake(entry, true);
    }
    m_changed.notify_all();
}

// Called by OpenSSL on the handshake thread. Returning 0 means there is no key, and the handshake
// then fails.
unsigned int TlsPskServer::PskCallback(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxLength)
{
    TlsPskServer* server = static_cast<TlsPskServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (server == nullptr || server->m_lookup == nullptr || identity == nullptr) {
        return 0;
    }
    const int32_t instance = static_cast<int32_t>(reinterpret_cast<intptr_t>(SSL_get_app_data(ssl)));
    uint8_t key[kSSLMaxPskLength];
    uint32_t keyLength = 0;
    const int32_t result = server->m_lookup(instance, reinterpret_cast<const uint8_t*>(identity),
                                            static_cast<uint32_t>(strlen(identity)), key, &keyLength);
    unsigned int length = 0;
    // A key that does not fit is refused, not cut: with a maxLength of 256, a key of 300 bytes
    // gives 0.
    if (result == 0 && keyLength > 0 && keyLength <= sizeof key && keyLength <= maxLength) {
        memcpy(psk, key, keyLength);
        length = keyLength;
    }
    // The compiler may drop a plain memset of a buffer that is not read again; this call does
    // clear the key from the stack.
    OPENSSL_cleanse(key, sizeof key);
    return length;
}

// Takes the lowest free slot, so a slot just closed is often the next one used. The caller holds
// m_mutex.
int32_t TlsPskServer::FindFreeSlot() const
{
    for (uint32_t slot = 0; slot < kConnections; ++slot) {
        if (m_connections[slot].phase == Phase::Free) {
            return static_cast<int32_t>(slot);
        }
    }
    return -1;
}

// Splits an instance back into its parts: 389 % 128 is slot 5 and 389 / 128 is generation 3. The
// caller holds m_mutex.
int32_t TlsPskServer::SlotOf(int32_t connection) const
{
    if (connection < 0) {
        return -1;
    }
    const int32_t slot = connection % kSlotsPerGeneration;
    const uint32_t generation = static_cast<uint32_t>(connection / kSlotsPerGeneration);
    if (slot >= static_cast<int32_t>(kConnections)) {
        return -1;
    }
    const Connection& entry = m_connections[static_cast<size_t>(slot)];
    // A closed slot keeps its generation until the next Accept, so the phase has to be tested as
    // well.
    return entry.phase != Phase::Free && entry.generation == generation ? slot : -1;
}

TlsPskServer::Connection* TlsPskServer::OwnedConnection(int32_t connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t slot = SlotOf(connection);
    if (slot < 0 || m_connections[static_cast<size_t>(slot)].phase != Phase::Established ||
        !m_connections[static_cast<size_t>(slot)].owned) {
        return nullptr;
    }
    return &m_connections[static_cast<size_t>(slot)];
}

// The caller holds m_mutex, and the thread has no claim on the entry. The TLS object and both pipe
// ends go, while the TCP descriptor is only forgotten, not closed. The generation stays, for the
// next Accept to count on from.
void TlsPskServer::ReleaseSlot(Connection& entry)
{
    SSL_free(entry.ssl);
    entry.ssl = nullptr;
    for (int32_t* descriptor : {&entry.wakeDescriptor, &entry.wakeWriter}) {
        if (*descriptor >= 0) {
            close(*descriptor);
            *descriptor = -1;
        }
    }
    entry.descriptor = -1;
    entry.phase = Phase::Free;
}

// Calls add up in the eventfd and one read clears them: three wake-ups before the thread looks
// cause a single extra round. Before the thread is started this does nothing.
void TlsPskServer::WakeThread()
{
    if (m_threadWake >= 0) {
        const uint64_t one = 1;
        if (write(m_threadWake, &one, sizeof one) < 0) {
            // Already pending: the thread wakes anyway.
        }
    }
}
