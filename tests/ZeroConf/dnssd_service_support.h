// What the tests of the registration service, relay and browser share: the
// OCF and OCP.1 host interfaces set up with a recording logger and the Linux
// factory, a tick source the test moves, and small loopback UDP helpers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IOcp1Service.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceEvents.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceLinuxFactory.h"
#include "ReconfirmMessage.h"
#include "IOcp1ServiceBrowser.h"
#include "ZeroConfTickSource.h"
#include "fake_ocf_host.h"
#include "netns_fixture.h"
#include "zeroconf_fake.h"

namespace dnssd_support {

using namespace std::chrono_literals;

// Milliseconds that stand still until the test moves them. A move waits until
// no worker's pass runs and holds back the passes that would begin meanwhile:
// a pass sees one time from its start to its end, as on the real clock, and
// nothing it decides depends on where the scheduler let the move land. Counts
// its readers' looks, in all and per thread, so that a test can wait until a
// worker has seen a move. A pass takes in its waits for answers (see
// ZeroConfPass): a move waits for them too, so a test never moves the ticks
// while such a wait waits for what only the test's own thread would give.
//
// RUVI_TEST_PASS_STALL_MS=<ms> in the environment makes every pass take that
// much longer (a stall at its end, as a loaded machine may give a thread): a
// test that moves these ticks must pass all the same, unless it checks a time
// the product promises, which the stall breaks on purpose (a Terminate that
// ends the worker's wait at once).
class ManualTicks : public IZeroConfTickSource
{
public:
    // Longer than any pass of these tests takes, its waits for answers
    // included: a Velin browser's pass waits up to 5 s for the answers to one
    // query, and in a local domain up to 1 s for each reconfirmation it was
    // asked for since its last pass, and the tests ask for one at a time. A
    // move that waited this long waits for a pass that does not end.
    static constexpr std::chrono::milliseconds kPassPatience = ruvi_test::kLeastPatience;

    ManualTicks() : stall_(StallFromEnvironment()) {}

    void PassBegins(const char* worker) const override
    {
        // A pass within a pass of the same thread is part of it: waiting for
        // a move there would wait for itself.
        if (passDepth_++ > 0) {
            return;
        }
        passWorker_ = worker;
        std::unique_lock<std::mutex> lock(passMutex_);
        passChanged_.wait(lock, [this] { return !moving_; });
        running_.emplace(std::this_thread::get_id(), worker != nullptr ? worker : "unnamed worker");
    }
    void PassEnds() const override
    {
        if (--passDepth_ > 0) {
            return;
        }
        if (stall_.count() > 0) {
            std::this_thread::sleep_for(stall_);
        }
        passWorker_ = nullptr;
        std::lock_guard<std::mutex> lock(passMutex_);
        running_.erase(std::this_thread::get_id());
        passChanged_.notify_all();
    }

    uint32_t GetTickCount() const override
    {
        {
            // Counted before the ticks are read: a look counted after a
            // test's snapshot sees every move made before it.
            std::lock_guard<std::mutex> lock(looksMutex_);
            ++looksBy_[std::this_thread::get_id()];
        }
        looks.fetch_add(1);
        return now.load();
    }
    // Moves the ticks once no pass runs. A pass still running after
    // kPassPatience, or a call from within a pass (a reply's callback, which
    // would wait for its own pass), fails the test and leaves the ticks as
    // they are.
    void Advance(uint32_t ms)
    {
        if (passDepth_ > 0) {
            ADD_FAILURE() << "the ticks were moved from within a pass of the "
                          << (passWorker_ != nullptr ? passWorker_ : "unnamed worker")
                          << ": the move would wait for that pass to end";
            return;
        }
        std::unique_lock<std::mutex> lock(passMutex_);
        moving_ = true;
        const bool ended = passChanged_.wait_for(lock, kPassPatience, [this] { return running_.empty(); });
        if (ended) {
            now.fetch_add(ms);
        } else {
            std::string workers;
            for (const auto& [thread, worker] : running_) {
                workers += (workers.empty() ? "" : ", ") + worker;
            }
            ADD_FAILURE() << "the ticks were not moved: after " << kPassPatience.count()
                          << " ms these passes still run: " << workers;
        }
        moving_ = false;
        passChanged_.notify_all();
    }
    // Moves the ticks to ms in the same way; a smaller ms is a move across
    // the wrap of the count.
    void AdvanceTo(uint32_t ms) { Advance(static_cast<uint32_t>(ms - now.load())); }

    // Waits until `workers` threads other than the caller have each looked
    // at the ticks `more` times since the call (a worker's first looks may
    // come after it). A worker that looks once a pass has then begun that
    // many passes after the call: with three, the pass that saw the ticks as
    // they stand now and the pass after it are over, and whatever they were
    // going to do is done. For a test that shows that nothing happens.
    ::testing::AssertionResult WaitForWorkerLooks(size_t workers, uint64_t more) const
    {
        const std::thread::id caller = std::this_thread::get_id();
        std::map<std::thread::id, uint64_t> before;
        {
            std::lock_guard<std::mutex> lock(looksMutex_);
            before = looksBy_;
        }
        const bool looked = ruvi_test::WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(looksMutex_);
                size_t done = 0;
                for (const auto& [thread, count] : looksBy_) {
                    const auto known = before.find(thread);
                    const uint64_t start = known != before.end() ? known->second : 0;
                    done += thread != caller && count >= start + more ? 1 : 0;
                }
                return done >= workers;
            },
            ruvi_test::kLeastPatience);
        if (!looked)
            return ::testing::AssertionFailure() << "fewer than " << workers << " workers looked at the ticks";
        return ::testing::AssertionSuccess();
    }

    std::atomic<uint32_t> now{1000};
    mutable std::atomic<uint64_t> looks{0};

private:
    static std::chrono::milliseconds StallFromEnvironment()
    {
        const char* text = std::getenv("RUVI_TEST_PASS_STALL_MS");
        return std::chrono::milliseconds(text != nullptr ? std::max(0L, std::strtol(text, nullptr, 10)) : 0L);
    }

    const std::chrono::milliseconds stall_;
    mutable std::mutex passMutex_;
    mutable std::condition_variable passChanged_;
    // The worker of each thread whose pass runs.
    mutable std::map<std::thread::id, std::string> running_;
    mutable bool moving_ = false;
    static inline thread_local int passDepth_ = 0;
    static inline thread_local const char* passWorker_ = nullptr;
    mutable std::mutex looksMutex_;
    mutable std::map<std::thread::id, uint64_t> looksBy_;
};

// Installs the tick source for the scope of a test.
class TickScope
{
public:
    explicit TickScope(const IZeroConfTickSource& source) { ZeroConfSetTickSource(&source); }
    ~TickScope() { ZeroConfSetTickSource(nullptr); }
};

// Both host interfaces up, as the device has them before any DNS-SD object is
// made; Factory makes the OCP.1 host objects (the device's own factory, or the
// host layer's).
template <class Factory>
class BasicHostInterfaces
{
public:
    // services 0: records made on demand; above 0: only that many.
    explicit BasicHostInterfaces(uint16_t services = 0)
    {
        initialized_ = OcfHostInterface::GetInstance()->Initialize(ocf_, 0, 0, 0, 0);
        Ocp1HostInterface::GetInstance()->Initialize(ocp1_, 0, services, 0);
    }
    ~BasicHostInterfaces()
    {
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }
    bool initialized() const { return initialized_; }
    // Each log statement's first window of its limit never ends (see
    // fake_ocf::Logger::ResetLimits): for a test that counts exactly what
    // one window lets through, however slowly it runs. Before any thread
    // that logs starts.
    void HoldLogWindows()
    {
        if (ocf_.lastLogger != nullptr) {
            ocf_.lastLogger->ResetLimits(HAL_LOG_LIMIT_DEFAULT_LINES, fake_ocf::Logger::StandingClock);
        }
    }

    std::vector<std::string> Lines() const
    {
        return ocf_.lastLogger != nullptr ? ocf_.lastLogger->sink.Lines() : std::vector<std::string>();
    }
    // Lines that contain text.
    int Count(const std::string& text) const
    {
        const std::vector<std::string> lines = Lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

private:
    fake_ocf::Factory ocf_;
    Factory ocp1_;
    bool initialized_ = false;
};

using HostInterfaces = BasicHostInterfaces<Ocp1HostInterfaceLinuxFactory>;

class RecordingReply : public IOcp1Service::IOcp1ServiceRegisterReply
{
public:
    void OnServiceRegisterReply(ZeroConfStatusCode status, IOcp1Service* service) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back(status);
        m_services.push_back(service);
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses.size();
    }
    ZeroConfStatusCode Last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses.empty() ? kZeroConfUnknownError : m_statuses.back();
    }
    IOcp1Service* LastService() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_services.empty() ? nullptr : m_services.back();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ZeroConfStatusCode> m_statuses;
    std::vector<IOcp1Service*> m_services;
};

// Controllers counted by the device; every test leaves none connected.
class ControllerScope
{
public:
    ~ControllerScope() { StoreNumberOfConnectedControllers(0); }
    void Set(uint16_t count) { StoreNumberOfConnectedControllers(count); }
};

// The datagram a peer sends to ask that a service register again.
inline std::vector<uint8_t> ReregistrationRequest(const std::string& name, const std::string& type,
                                                  const std::string& domain)
{
    ReconfirmRequest request;
    request.serviceName = name;
    request.registrationType = type;
    request.domain = domain;
    std::vector<uint8_t> message;
    ReconfirmMessage::WriteReconfirmRequest(request, message);
    return message;
}

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms)
{
    return ruvi_test::WaitFor(condition, limit);
}

// A name in DNS wire form: "a.b." (the final dot may be left out) as 1 a 1 b 0.
inline std::vector<uint8_t> WireName(const std::string& name)
{
    std::vector<uint8_t> wire;
    size_t start = 0;
    while (start < name.size()) {
        const size_t dot = name.find('.', start);
        const std::string label = name.substr(start, dot - start);
        wire.push_back(static_cast<uint8_t>(label.size()));
        wire.insert(wire.end(), label.begin(), label.end());
        start = dot == std::string::npos ? name.size() : dot + 1;
    }
    wire.push_back(0);
    return wire;
}

// The question of a DNS message (the first): its name in lower case with its
// final dot, its type, and the first byte after it in end. False on a message
// that ends within the question or has a label too long for a name.
inline bool ReadQuestion(const std::vector<uint8_t>& message, std::string& name, uint16_t& type, size_t& end)
{
    size_t at = 12;
    name.clear();
    while (at < message.size() && message[at] != 0) {
        const size_t length = message[at];
        if (length > 63 || at + 1 + length > message.size())
            return false;
        for (size_t i = 0; i < length; ++i)
            name += static_cast<char>(std::tolower(message[at + 1 + i]));
        name += ".";
        at += 1 + length;
    }
    if (at + 5 > message.size())
        return false;
    type = static_cast<uint16_t>((message[at + 1] << 8) | message[at + 2]);
    end = at + 5;
    return true;
}

// A question as on the wire: name, type and class IN.
inline std::vector<uint8_t> Question(const std::string& name, uint16_t type)
{
    std::vector<uint8_t> question = WireName(name);
    question.insert(question.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0x00, 0x01});
    return question;
}

// An authoritative response with id and rcode to question (name, type and
// class as on the wire, copied as they stand), with one record of type and
// class IN for each rdata, all under the question's name. With asked false
// the response counts no question: the question's bytes then open the first
// record, as in an unsolicited mDNS answer.
inline std::vector<uint8_t> Response(uint16_t id, const std::vector<uint8_t>& question, uint16_t type,
                                     const std::vector<std::vector<uint8_t>>& rdatas, uint32_t ttl = 60,
                                     uint8_t rcode = 0, bool asked = true)
{
    std::vector<uint8_t> message = {static_cast<uint8_t>(id >> 8),
                                    static_cast<uint8_t>(id),
                                    0x84,  // response, authoritative
                                    rcode,
                                    0x00,
                                    static_cast<uint8_t>(asked ? 1 : 0),
                                    static_cast<uint8_t>(rdatas.size() >> 8),
                                    static_cast<uint8_t>(rdatas.size()),
                                    0x00,
                                    0x00,
                                    0x00,
                                    0x00};
    message.insert(message.end(), question.begin(), question.end());
    const uint8_t tail[] = {static_cast<uint8_t>(ttl >> 24), static_cast<uint8_t>(ttl >> 16),
                            static_cast<uint8_t>(ttl >> 8), static_cast<uint8_t>(ttl)};
    for (size_t record = 0; record < rdatas.size(); ++record) {
        if (asked || record > 0) {
            // A pointer to the name at offset 12, then type and class.
            message.insert(message.end(), {0xc0, 0x0c, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                                           0x00, 0x01});
        }
        const std::vector<uint8_t>& data = rdatas[record];
        message.insert(message.end(), std::begin(tail), std::end(tail));
        message.push_back(static_cast<uint8_t>(data.size() >> 8));
        message.push_back(static_cast<uint8_t>(data.size()));
        message.insert(message.end(), data.begin(), data.end());
    }
    return message;
}

// A response to question with count A records: 10.0.0.1, 10.0.0.2, ...
inline std::vector<uint8_t> AddressResponse(uint16_t id, const std::vector<uint8_t>& question, uint8_t count,
                                            uint32_t ttl = 60, bool asked = true)
{
    constexpr uint16_t kTypeA = 1;
    std::vector<std::vector<uint8_t>> addresses;
    for (int record = 1; record <= count; ++record)
        addresses.push_back({10, 0, 0, static_cast<uint8_t>(record)});
    return Response(id, question, kTypeA, addresses, ttl, 0, asked);
}

// A UDP socket bound to address:port (port 0: any), closed with the object.
class UdpSocket
{
public:
    explicit UdpSocket(const std::string& address = "127.0.0.1", uint16_t port = 0, bool shared = false)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (shared) {
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~UdpSocket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool bound() const { return bound_; }
    int Descriptor() const { return fd_; }
    uint16_t Port() const
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    bool SendTo(const std::vector<uint8_t>& data, const std::string& address, uint16_t port) const
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) ==
               static_cast<ssize_t>(data.size());
    }
    // One datagram, or nothing within the limit (see ruvi_test::Patience).
    bool Receive(std::vector<uint8_t>& data, std::chrono::milliseconds limit = ruvi_test::kLeastPatience,
                 std::string* source = nullptr, uint16_t* sourcePort = nullptr) const
    {
        return ReceiveWithin(data, ruvi_test::Patience(limit), source, sourcePort);
    }
    // One datagram, or nothing within the deadline, which is never raised.
    bool Receive(std::vector<uint8_t>& data, ruvi_test::Deadline deadline, std::string* source = nullptr,
                 uint16_t* sourcePort = nullptr) const
    {
        return ReceiveWithin(data, deadline.limit, source, sourcePort);
    }

private:
    bool ReceiveWithin(std::vector<uint8_t>& data, std::chrono::milliseconds limit, std::string* source,
                       uint16_t* sourcePort) const
    {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        data.assign(4096, 0);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t got = ::recvfrom(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (got < 0) {
            return false;
        }
        data.resize(static_cast<size_t>(got));
        if (source != nullptr) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            *source = text;
        }
        if (sourcePort != nullptr) {
            *sourcePort = ntohs(peer.sin_port);
        }
        return true;
    }

    int fd_ = -1;
    bool bound_ = false;
};

// Unicast registrations bind 9474 and 9475: each test runs in a namespace of
// its own, with both host interfaces, the DNS-SD fake and a tick source.
class UnicastServiceTest : public ruvi_test::NetnsTest
{
protected:
    void SetUp() override
    {
        NetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        host = std::make_unique<HostInterfaces>();
        dnssd = std::make_unique<zeroconf_fake::FakeDnsSd>();
    }
    void TearDown() override
    {
        DropServices();
        if (host) {
            EXPECT_EQ(0, host->Count("Joining the register reply checking thread failed"));
            EXPECT_EQ(0, host->Count("Joining the message relay thread failed."));
        }
        dnssd.reset();
        host.reset();
        NetnsTest::TearDown();
    }
    // Ends the test's services while the fake and the host interfaces exist.
    virtual void DropServices() {}

    ManualTicks ticks;
    TickScope scope{ticks};
    ControllerScope controllers;
    RecordingReply reply;
    std::unique_ptr<HostInterfaces> host;
    std::unique_ptr<zeroconf_fake::FakeDnsSd> dnssd;
};

// What a report said, copied at once: records are disposed right after a removal.
struct BrowseReport
{
    ZeroConfStatusCode status;
    bool added;
    bool hasService;
    std::string name, type, domain, host, address;
    uint16_t port;
    uint32_t interfaceIndex;
    std::vector<std::string> txt;
};

class RecordingBrowseReply : public IOcp1ServiceBrowser::IOcp1ServiceBrowseReply
{
public:
    void OnServiceBrowseReply(ZeroConfStatusCode status, bool added, IOcp1Service* service) override
    {
        BrowseReport report{status, added, service != nullptr, "", "", "", "", "", 0, 0, {}};
        if (service != nullptr) {
            report.name = service->GetName();
            report.type = service->GetRegistrationType();
            report.domain = service->GetDomainName();
            report.host = service->GetHostName();
            report.address = service->GetHostIpAddress();
            report.port = service->GetPort();
            report.interfaceIndex = service->GetInterfaceIndex();
            report.txt = service->GetTxtRecord();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(report);
    }
    std::vector<BrowseReport> Reports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    size_t Count() const { return Reports().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<BrowseReport> m_reports;
};

}  // namespace dnssd_support
