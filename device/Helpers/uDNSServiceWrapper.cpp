/*
 * Deletes one service's records from the DNS server at m_localIp and then asks the owning device
 * to reconfirm, as a state machine that takes one step per Run call. The update is sent and its
 * answer awaited first, then the reconfirm request goes to the numeric host address. When no
 * acknowledgement comes, or the address cannot be used, the request is queued by host name with
 * DNSReconfirmHostnameHelper. That helper's thread loop takes messages from a mutex-guarded queue,
 * resolves each name within a time limit and sends once. A finished job lingers for a while before
 * it reports kStateFinished.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "OcfLogText.h"
#include "ReconfirmMessage.h"
#include "uDNSHelper.h"
#include "uDNSLog.h"
#include "uDNSRemovalMessage.h"

namespace {

constexpr const char* kSourcePath = "device/Helpers/uDNSServiceWrapper";
// The longest single gai_suspend in Resolve, and so roughly how long a running lookup takes to
// notice Stop.
constexpr uint32_t kResolveSliceMs = 100;
// Stray datagrams the host-name helper throws away in one pass. Anyone who
// saw a request go out knows the port: a flood of it must not keep the
// helper from its queue and from its stop.
constexpr int kDrainBatch = 32;

// inet_pton takes only the four-part dotted form, so a short form such as 10.1 counts as a host
// name and goes to the resolver.
bool IsNumericIpv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// One device's address: not the any-address (this device's own relay would
// take it), not a broadcast or multicast group (every device would).
bool IsDeviceIpv4(const std::string& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return false;
    }
    const uint32_t value = ntohl(address.s_addr);
    return value != INADDR_ANY && value != INADDR_BROADCAST && !IN_MULTICAST(value);
}

}  // namespace

// Shared by all wrappers. It holds the last ID handed out, so the first update of the process gets
// 1.
std::atomic<uint16_t> uDNSHelper::ServiceWrapper::m_latestTransactionID{0};

uDNSHelper::ServiceWrapper::ServiceWrapper(const std::string& name, const std::string& registrationType,
                                           const std::string& domain, const std::string& hostName, uint16_t port,
                                           const std::string& hostIpAddress, uint32_t interfaceIndex,
                                           const std::vector<std::string>& txtStrings, const std::string& localIp)
    : m_name(name),
      m_registrationType(registrationType),
      m_domain(domain),
      m_hostName(hostName),
      m_port(port),
      m_hostIpAddress(hostIpAddress),
      m_interfaceIndex(interfaceIndex),
      m_txtStrings(txtStrings),
      m_localIp(localIp)
{
}

uDNSHelper::ServiceWrapper::~ServiceWrapper()
{
    CloseSocket();
}

// Belongs before the first Run: StepAwaitAnswer and StepAwaitAcknowledgement compare a datagram's
// source port with these values, so a change after a send makes the real answer look foreign.
void uDNSHelper::ServiceWrapper::SetPorts(uint16_t updatePort, uint16_t ownerPort)
{
    m_updatePort = updatePort;
    m_ownerPort = ownerPort;
}

// The raw key, with nothing between name and type and without the domain: services that differ
// only in their domain share it. Log lines use GetLoggedUnique instead, which escapes the text.
std::string uDNSHelper::ServiceWrapper::GetUnique() const
{
    return "unique:" + m_name + m_registrationType;
}

std::string uDNSHelper::ServiceWrapper::GetLoggedUnique() const
{
    // Each part escaped on its own: a long name must not cut the type away.
    return "unique:" + OcfLogText(m_name) + OcfLogText(m_registrationType);
}

// Drops what only the packets need. The names stay, so GetUnique still works while the job
// lingers, but a datagram built after this would lack its TXT strings.
void uDNSHelper::ServiceWrapper::CleanUp()
{
    m_txtStrings.clear();
    CloseSocket();
}

size_t uDNSHelper::ServiceWrapper::GetRemovePacket(uint8_t* buffer, size_t capacity) const
{
    // Filled by position: four strings in a row compile in any order, so this list must follow the
    // field order of RemovedService.
    udns_removal::RemovedService service{m_name, m_registrationType, m_domain, m_hostName, m_port, m_txtStrings};
    return udns_removal::BuildRemovalMessage(service, m_transactionId, buffer, capacity);
}

// An empty vector is the failure signal, for a request that cannot be written as well as for one
// over kDatagramSize. That limit also keeps the size within what StepHandOver passes on.
std::vector<uint8_t> uDNSHelper::ServiceWrapper::GetReconfirmDatagram() const
{
    ReconfirmRequest request;
    request.serviceName = m_name;
    request.registrationType = m_registrationType;
    request.domain = m_domain;
    request.hostName = m_hostName;
    request.port = m_port;
    request.hostAddress = m_hostIpAddress;
    request.interfaceIndex = m_interfaceIndex;
    request.txtRecords = m_txtStrings;
    std::vector<uint8_t> datagram;
    if (!ReconfirmMessage::WriteReconfirmRequest(request, datagram) || datagram.size() > kDatagramSize) {
        datagram.clear();
    }
    return datagram;
}

// Leaves either a bound socket or a null m_socket, never a half-open one; Readable and the send
// steps rely on that null. Bind(0) lets the system pick a free port. An older socket is to be
// closed first, as RetryOrGiveUp does.
bool uDNSHelper::ServiceWrapper::OpenSocket()
{
    m_socket = std::make_unique<LinuxOcp1Socket>();
    if (!m_socket->SetNetworkProtocolType(kSocketNetworkProtocolIPv4) ||
        !m_socket->SetTransportProtocolType(kSocketTransportProtocolUDP) || !m_socket->Open() || !m_socket->Bind(0)) {
        UDNS_ERROR("%s Failed to retreive/open/bind an UDP socket. errno %d", GetLoggedUnique().c_str(), errno);
        CloseSocket();
        return false;
    }
    return true;
}

void uDNSHelper::ServiceWrapper::CloseSocket()
{
    if (m_socket) {
        m_socket->Shutdown();
        m_socket->Close();
        m_socket.reset();
    }
}

// Polls with a zero timeout, so a step never waits here. A poll error, or an event without POLLIN,
// counts as nothing to read.
bool uDNSHelper::ServiceWrapper::Readable() const
{
    if (!m_socket) {
        return false;
    }
    pollfd entry{m_socket->GetDescriptor(), POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// Each call performs the step of the current state and stores the state that step returns, so the
// caller repeats it until kStateFinished comes back. Waiting states return themselves until data
// arrives or their time is up.
int uDNSHelper::ServiceWrapper::Run()
{
    switch (m_state) {
        case kStateOpen:
            m_state = StepOpen();
            break;
        case kStateSendUpdate:
            m_state = StepSendUpdate();
            break;
        case kStateAwaitAnswer:
            m_state = StepAwaitAnswer();
            break;
        case kStateSendReconfirm:
            m_state = StepSendReconfirm();
            break;
        case kStateAwaitAcknowledgement:
            m_state = StepAwaitAcknowledgement();
            break;
        case kStateHandOver:
            m_state = StepHandOver();
            break;
        case kStateDone:
            m_state = StepDone();
            break;
        case kStateLinger:
            m_state = StepLinger();
            break;
        case kStateFinished:
            break;
        default:
            UDNS_ERROR("Unhandled state for %s. State is %d. Ending state machine.", GetLoggedUnique().c_str(),
                       m_state);
            // An unknown state ends the job, as a caller looping until kStateFinished would
            // otherwise never stop.
            m_state = kStateFinished;
            break;
    }
    return m_state;
}

// A failed open keeps the state, so the next Run tries again. The period of 0 makes the first
// update wait exactly kFirstWaitMs.
int uDNSHelper::ServiceWrapper::StepOpen()
{
    if (!OpenSocket()) {
        return kStateOpen;
    }
    m_waitPeriod = 0;
    return kStateSendUpdate;
}

int uDNSHelper::ServiceWrapper::StepSendUpdate()
{
    // The ID is drawn once per job and kept for retries, so a late answer to an earlier send still
    // matches.
    if (m_transactionId == 0) {
        uint16_t id = static_cast<uint16_t>(m_latestTransactionID.load() + 1);
        // 65535 + 1 wraps to 0, which here means that no ID has been drawn yet. Using 1 instead
        // keeps the next retry from drawing a new one.
        if (id == 0) {
            id = 1;
        }
        m_latestTransactionID = id;
        m_transactionId = id;
    }
    uint8_t message[kDatagramSize] = {};
    const size_t size = GetRemovePacket(message, sizeof message);
    // This and the two send failures below end in kStateDone, so no reconfirm request follows an
    // update that did not go out whole.
    if (size == 0 || !m_socket) {
        UDNS_WARNING("%s Failed to parse a removal packet", GetLoggedUnique().c_str());
        return kStateDone;
    }
    const int32_t sent = m_socket->SendTo(message, static_cast<int32_t>(size), m_localIp, m_updatePort);
    if (sent < 0) {
        UDNS_WARNING("%s Failed to send data to the DNS-Server (Result %d, errno %d)", GetLoggedUnique().c_str(),
                     static_cast<int>(sent), errno);
        return kStateDone;
    }
    if (sent != static_cast<int32_t>(size)) {
        UDNS_WARNING("%s Failed to send all data to the DNS-Server. Sent %d out of %d bytes", GetLoggedUnique().c_str(),
                     static_cast<int>(sent), static_cast<int>(size));
        return kStateDone;
    }
    m_timerStart = ZeroConfGetTickCount();
    // Waits grow threefold up to the cap: first wait, 3 times, 9 times and so on. A retry after a
    // bad answer has set the period back to kFirstWaitMs, so it waits 3 times that.
    m_waitPeriod = m_waitPeriod == 0 ? kFirstWaitMs : std::min(3 * m_waitPeriod, kLongestUpdateWaitMs);
    ++m_sendCount;
    return kStateAwaitAnswer;
}

// Reads at most one datagram per step. Strays return to the same state without touching
// m_timerStart, so the deadline stays the one set by the send. Silence is left to RetryOrGiveUp.
int uDNSHelper::ServiceWrapper::StepAwaitAnswer()
{
    if (Readable()) {
        uint8_t answer[kDatagramSize];
        std::string source;
        uint16_t sourcePort = 0;
        const int32_t received = m_socket->ReceiveFrom(answer, sizeof answer, source, sourcePort);
        // Only the server the update went to may answer it.
        if (received >= 0 && (source != m_localIp || sourcePort != m_updatePort)) {
            UDNS_WARNING("%s Ignoring datagram from %s:%u while waiting for the DNS-Server", GetLoggedUnique().c_str(),
                         source.c_str(), static_cast<unsigned>(sourcePort));
            return kStateAwaitAnswer;
        }
        uint8_t rcode = 0;
        // A failed receive gives a negative count; it is passed as size 0, because a cast to
        // size_t would turn it into a huge length.
        const udns_removal::ReplyVerdict verdict = udns_removal::CheckReply(
            answer, received > 0 ? static_cast<size_t>(received) : 0, m_transactionId, rcode);
        if (verdict == udns_removal::ReplyVerdict::kShort) {
            UDNS_ERROR("%s Error when receiving message from DNS-Server (nr bytes received %d, errno %d)",
                       GetLoggedUnique().c_str(), static_cast<int>(received), errno);
            // An unusable answer is retried at once while sends remain. After that the job moves
            // on to the owner even though the server never confirmed the update.
            if (m_sendCount <= kMaxSends) {
                m_waitPeriod = kFirstWaitMs;
                return kStateSendUpdate;
            }
            return kStateSendReconfirm;
        }
        if (verdict == udns_removal::ReplyVerdict::kForeign) {
            // A late answer to an older message or noise: the wait goes on.
            UDNS_WARNING("%s Ignoring a DNS message that does not answer the update", GetLoggedUnique().c_str());
            return kStateAwaitAnswer;
        }
        // A nonzero rcode means that the server refused or failed the update; it draws on the same
        // send budget as timeouts do.
        if (rcode != 0) {
            if (m_sendCount > kMaxSends) {
                UDNS_ERROR("%s Failure for message to DNS-Server.", GetLoggedUnique().c_str());
                return kStateSendReconfirm;
            }
            UDNS_WARNING("%s Retrying message to DNS-Server, faulty response received within %d ms",
                         GetLoggedUnique().c_str(), static_cast<int>(m_waitPeriod));
            m_waitPeriod = kFirstWaitMs;
            return kStateSendUpdate;
        }
        // Starts the reconfirm waits afresh at kFirstWaitMs. The paths that give up leave the
        // grown period in place, and StepSendReconfirm then triples it: if it stood at the cap,
        // one unanswered request already leads to the hand-over.
        m_waitPeriod = 0;
        return kStateSendReconfirm;
    }
    if (!WaitPassed()) {
        return kStateAwaitAnswer;
    }
    return RetryOrGiveUp();
}

// Chooses what follows a silent wait: the reconfirm request once the sends are used up, otherwise
// another update, from a new socket when more than kSocketRenewalAfter sends went unanswered.
int uDNSHelper::ServiceWrapper::RetryOrGiveUp()
{
    if (m_sendCount > kMaxSends) {
        UDNS_ERROR("%s Timeout for message to DNS-Server.", GetLoggedUnique().c_str());
        return kStateSendReconfirm;
    }
    if (m_sendCount > kSocketRenewalAfter) {
        UDNS_WARNING("%s Retrying message to DNS-Server, no response received within %d ms, retry %d",
                     GetLoggedUnique().c_str(), static_cast<int>(m_waitPeriod), m_sendCount);
        CloseSocket();
        // A renewal counts as a send too, and StepSendUpdate adds its own, so such a round uses
        // two of the budget.
        ++m_sendCount;
        OpenSocket();
    }
    return kStateSendUpdate;
}

int uDNSHelper::ServiceWrapper::StepSendReconfirm()
{
    const std::vector<uint8_t> datagram = GetReconfirmDatagram();
    // Only a numeric address is sent to here; a name goes to the host-name
    // helper, which resolves it with a deadline.
    if (datagram.empty() || !IsDeviceIpv4(m_hostIpAddress) || !m_socket) {
        // No system call has failed at this point, so EINVAL is logged in place of a leftover
        // errno.
        UDNS_WARNING("%s Failed to send message to device at %s:%u, errno %d.", GetLoggedUnique().c_str(),
                     OcfLogText(m_hostIpAddress).c_str(), static_cast<unsigned>(m_ownerPort), EINVAL);
        return kStateHandOver;
    }
    const int32_t sent =
        m_socket->SendTo(datagram.data(), static_cast<int32_t>(datagram.size()), m_hostIpAddress, m_ownerPort);
    if (sent < 0) {
        UDNS_WARNING("%s Failed to send message to device at %s:%u, errno %d.", GetLoggedUnique().c_str(),
                     OcfLogText(m_hostIpAddress).c_str(), static_cast<unsigned>(m_ownerPort), errno);
        return kStateHandOver;
    }
    if (sent != static_cast<int32_t>(datagram.size())) {
        UDNS_WARNING("%s Failed to send full message to device at %s:%u. Sent %d out of %d bytes.",
                     GetLoggedUnique().c_str(), OcfLogText(m_hostIpAddress).c_str(), static_cast<unsigned>(m_ownerPort),
                     static_cast<int>(sent), static_cast<int>(datagram.size()));
        return kStateHandOver;
    }
    m_timerStart = ZeroConfGetTickCount();
    // Not capped, unlike the update wait: StepAwaitAcknowledgement stops resending only once the
    // period exceeds kLongestUpdateWaitMs. With a cap here the request would be repeated forever.
    m_waitPeriod = m_waitPeriod == 0 ? kFirstWaitMs : 3 * m_waitPeriod;
    return kStateAwaitAcknowledgement;
}

// Only a single kAcknowledgement byte from the owner's address and port ends the wait with
// success. Other datagrams are read and dropped while the timer keeps running.
int uDNSHelper::ServiceWrapper::StepAwaitAcknowledgement()
{
    if (Readable()) {
        uint8_t datagram[kDatagramSize];
        std::string source;
        uint16_t sourcePort = 0;
        const int32_t received = m_socket->ReceiveFrom(datagram, sizeof datagram, source, sourcePort);
        // The same socket took the DNS server's answers: a late one must not
        // pass for the owner's acknowledgement.
        if (received == 1 && datagram[0] == kAcknowledgement && source == m_hostIpAddress &&
            sourcePort == m_ownerPort) {
            return kStateDone;
        }
        return kStateAwaitAcknowledgement;
    }
    if (!WaitPassed()) {
        return kStateAwaitAcknowledgement;
    }
    // Were the first wait 1000 ms and the cap 9000 ms, the waits would be 1000, 3000, 9000 and
    // 27000, and only the last one leads to the hand-over.
    return m_waitPeriod > kLongestUpdateWaitMs ? kStateHandOver : kStateSendReconfirm;
}

// The datagram is built and queued before StepDone, whose CleanUp empties the TXT strings it
// needs. StepDone is called directly, so the state goes straight to kStateLinger.
int uDNSHelper::ServiceWrapper::StepHandOver()
{
    const std::vector<uint8_t> datagram = GetReconfirmDatagram();
    if (datagram.empty()) {
        UDNS_WARNING("%s Failed to build the reconfirm request for %s", GetLoggedUnique().c_str(),
                     OcfLogText(m_hostName).c_str());
    } else if (m_hostnameHelper == nullptr) {
        UDNS_WARNING("%s No host name helper for %s, reconfirm request dropped", GetLoggedUnique().c_str(),
                     OcfLogText(m_hostName).c_str());
    } else {
        m_hostnameHelper->AddMessageToSend(m_hostName, datagram.data(), static_cast<uint16_t>(datagram.size()));
    }
    return StepDone();
}

int uDNSHelper::ServiceWrapper::StepDone()
{
    CleanUp();
    m_timerStart = 0;
    m_lingerStarted = false;
    return kStateLinger;
}

// The first call only takes the start time, because StepDone cleared m_lingerStarted; later calls
// compare against it.
int uDNSHelper::ServiceWrapper::StepLinger()
{
    if (!m_lingerStarted) {
        m_lingerStarted = true;
        m_timerStart = ZeroConfGetTickCount();
        return kStateLinger;
    }
    return ZeroConfElapsed(m_timerStart, kLingerMs + 1) ? kStateFinished : kStateLinger;
}

// ---------------------------------------------------------------------------

struct uDNSHelper::DNSReconfirmHostnameHelper::Lookup
{
    // Owns the text that request.ar_name points to, so it must live as long as the resolver uses
    // the request.
    std::string name;
    addrinfo hints{};
    gaicb request{};
    // Points into this same object, so a Lookup must not be copied or moved; it is kept behind a
    // unique_ptr, and only the pointer moves.
    gaicb* list[1] = {&request};
};

uDNSHelper::DNSReconfirmHostnameHelper::DNSReconfirmHostnameHelper(uint16_t ownerPort, uint32_t resolveTimeoutMs)
    : m_ownerPort(ownerPort), m_resolveTimeoutMs(resolveTimeoutMs)
{
}

// m_abandoned has no lock, so OnThreadExecute must have returned before this runs. The wait has no
// time limit and lasts as long as the resolver needs.
uDNSHelper::DNSReconfirmHostnameHelper::~DNSReconfirmHostnameHelper()
{
    // The resolver still writes into abandoned lookups: wait for them.
    ReapAbandonedLookups(true);
}

// The flag is cleared before the signal, so a woken thread finds it false. Messages still queued
// are not sent.
void uDNSHelper::DNSReconfirmHostnameHelper::Stop()
{
    m_running = false;
    m_wakeup.Signal();
}

// Called from the job's side: the bytes are copied, so the caller's buffer may go at once. After
// Stop, messages are dropped without a log line.
void uDNSHelper::DNSReconfirmHostnameHelper::AddMessageToSend(const std::string& hostName, const uint8_t* bytes,
                                                              uint16_t count)
{
    if (!m_running || bytes == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(QueuedMessage{hostName, std::vector<uint8_t>(bytes, bytes + count)});
    }
    m_wakeup.Signal();
}

size_t uDNSHelper::DNSReconfirmHostnameHelper::GetQueuedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

bool uDNSHelper::DNSReconfirmHostnameHelper::OpenSocket(LinuxOcp1Socket& socket)
{
    if (socket.SetNetworkProtocolType(kSocketNetworkProtocolIPv4) &&
        socket.SetTransportProtocolType(kSocketTransportProtocolUDP) && socket.Open() && socket.Bind(0)) {
        return true;
    }
    socket.Shutdown();
    socket.Close();
    return false;
}

// One socket serves the whole loop. Each pass sends at most one message, empties the socket and
// frees finished lookups, and it pauses only when the queue is empty.
void uDNSHelper::DNSReconfirmHostnameHelper::OnThreadExecute()
{
    LinuxOcp1Socket socket;
    // A pause between attempts, and an early end on Stop.
    while (!OpenSocket(socket)) {
        if (!m_running || m_wakeup.Sleep(kPauseMs)) {
            if (!m_running) {
                return;
            }
            m_wakeup.Clear();
        }
    }
    while (m_running) {
        QueuedMessage message;
        bool have = false;
        {
            // The lock covers only the pop. SendOne can spend the whole resolve timeout, and
            // AddMessageToSend must not wait for that.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_queue.empty()) {
                message = std::move(m_queue.front());
                m_queue.pop_front();
                have = true;
            }
        }
        if (have) {
            SendOne(socket, message);
        }
        Drain(socket);
        ReapAbandonedLookups(false);
        if (GetQueuedCount() == 0 && m_running) {
            m_wakeup.Sleep(kPauseMs);
            // Cleared before the queue is looked at again: a message signalled just before this
            // line is still found by the next pass.
            m_wakeup.Clear();
        }
    }
    socket.Shutdown();
    socket.Close();
}

// One attempt per message, without a resend. m_sent counts complete sends and m_dropped counts
// names that gave no usable address.
void uDNSHelper::DNSReconfirmHostnameHelper::SendOne(LinuxOcp1Socket& socket, const QueuedMessage& message)
{
    const std::string address = Resolve(message.hostName);
    if (address.empty()) {
        // Never the any-address: that would reach this device's own relay.
        UDNS_WARNING("Failed to resolve %s, reconfirm request dropped", OcfLogText(message.hostName).c_str());
        ++m_dropped;
        return;
    }
    const int32_t count = static_cast<int32_t>(message.bytes.size());
    const int32_t sent = socket.SendTo(message.bytes.data(), count, address, m_ownerPort);
    if (sent < 0) {
        UDNS_WARNING("Failed to send message to device at %s:%u, errno %d.", OcfLogText(message.hostName).c_str(),
                     static_cast<unsigned>(m_ownerPort), errno);
    } else if (sent != count) {
        UDNS_WARNING("Failed to send full message to device at %s:%u. Sent %d out of %d bytes.",
                     OcfLogText(message.hostName).c_str(), static_cast<unsigned>(m_ownerPort), static_cast<int>(sent),
                     static_cast<int>(count));
    } else {
        ++m_sent;
    }
}

// Returns the IPv4 text to send to, or an empty string for every kind of failure. A numeric
// address skips the resolver; a name is looked up asynchronously, so that Stop and
// m_resolveTimeoutMs can end the wait.
std::string uDNSHelper::DNSReconfirmHostnameHelper::Resolve(const std::string& hostName)
{
    if (hostName.empty()) {
        return std::string();
    }
    if (IsNumericIpv4(hostName)) {
        return IsDeviceIpv4(hostName) ? hostName : std::string();
    }
    auto lookup = std::make_unique<Lookup>();
    lookup->name = hostName;
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_DGRAM;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_request = &lookup->hints;
    if (getaddrinfo_a(GAI_NOWAIT, lookup->list, 1, nullptr) != 0) {
        return std::string();
    }
    // A short real wait: the long-wait tick source of the tests stays out of it.
    const auto start = std::chrono::steady_clock::now();
    while (gai_error(&lookup->request) == EAI_INPROGRESS) {
        const auto waited = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (!m_running || waited >= m_resolveTimeoutMs) {
            break;
        }
        // The last slice is shortened: a timeout of 250 ms waits about 100, 100 and 50. The check
        // above guarantees waited is below the limit, so the subtraction cannot wrap.
        const uint32_t slice = std::min(kResolveSliceMs, m_resolveTimeoutMs - waited);
        const timespec timeout{static_cast<time_t>(slice / 1000), static_cast<long>((slice % 1000) * 1000000L)};
        const gaicb* const waitList[1] = {&lookup->request};
        gai_suspend(waitList, 1, &timeout);
    }
    const int status = gai_error(&lookup->request);
    if (status == EAI_INPROGRESS) {
        // Only EAI_CANCELED means that the resolver has let go of the request. Otherwise it may
        // still write into it, or has left a result to free, so the Lookup is kept for
        // ReapAbandonedLookups.
        if (gai_cancel(&lookup->request) != EAI_CANCELED) {
            m_abandoned.push_back(std::move(lookup));
        }
        return std::string();
    }
    std::string address;
    if (status == 0 && lookup->request.ar_result != nullptr) {
        for (const addrinfo* entry = lookup->request.ar_result; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET) {
                char text[INET_ADDRSTRLEN] = {};
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
                if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) {
                    address = text;
                    break;
                }
            }
        }
    }
    // The address was copied to text above, so the list can go now, whatever the status was.
    if (lookup->request.ar_result != nullptr) {
        freeaddrinfo(lookup->request.ar_result);
    }
    return IsDeviceIpv4(address) ? address : std::string();
}

// Frees finished lookups. With wait false it skips those still running; with wait true it first
// blocks until each is done.
void uDNSHelper::DNSReconfirmHostnameHelper::ReapAbandonedLookups(bool wait)
{
    for (auto it = m_abandoned.begin(); it != m_abandoned.end();) {
        Lookup& lookup = **it;
        if (wait) {
            const gaicb* const waitList[1] = {&lookup.request};
            // gai_suspend may return early, for instance on a signal, so the state is tested again
            // each time.
            while (gai_error(&lookup.request) == EAI_INPROGRESS) {
                gai_suspend(waitList, 1, nullptr);
            }
        }
        if (gai_error(&lookup.request) == EAI_INPROGRESS) {
            ++it;
            continue;
        }
        // Lookup has no destructor that frees the result list, so this must come before the erase.
        if (lookup.request.ar_result != nullptr) {
            freeaddrinfo(lookup.request.ar_result);
        }
        it = m_abandoned.erase(it);
    }
}

// Nothing here reads answers, so whatever arrives, an owner's acknowledgement included, is
// discarded. Polling before each Receive keeps it from blocking on an empty socket.
void uDNSHelper::DNSReconfirmHostnameHelper::Drain(LinuxOcp1Socket& socket)
{
    uint8_t datagram[ServiceWrapper::kDatagramSize];
    pollfd entry{socket.GetDescriptor(), POLLIN, 0};
    for (int count = 0; count < kDrainBatch && poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0; ++count) {
        if (socket.Receive(datagram, sizeof datagram) < 0) {
            break;
        }
    }
}
