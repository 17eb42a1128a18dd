// The OCP.1 host interface with a counting factory: pool capacities, the run
// list of registration services, the network object's life, the
// network-changed event, and what the Linux factory makes.
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IOcp1Service.h"
#include "IOcp1ServiceBrowser.h"
#include "LinuxOcp1Network.h"
#include "LinuxOcp1Service.h"
#include "LinuxOcp1ServiceBrowser.h"
#include "LinuxOcp1Socket.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceBinaryWriter.h"
#include "OcfHostInterfaceEventHelper.h"
#include "OcfHostInterfaceEvents.h"
#include "OcfSelectableSet.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceLinuxFactory.h"
#include "Ocp1NetworkHelper.h"
#include "fake_ocf_host.h"

namespace {

// Checks how Ocp1HostInterface pools and releases sockets, services and browsers by giving it a
// factory whose products count their own creation and destruction. Those fakes write through
// references into one Counts record inside the factory, so the factory has to outlive them. The
// fixture starts OcfHostInterface first and tears everything down in reverse order. Other tests
// send a serialized network-changed record through the event queue or straight to HandleOcp1Event,
// and the last ones cover byte order and the Linux factory.
struct Counts
{
    // The live counts rise in constructors and fall in destructors, so zero means that everything
    // made has been deleted.
    int liveSockets = 0;
    int liveServices = 0;
    int liveBrowsers = 0;
    // Also a live count, although the name does not say so: the destructor of FakeNetwork lowers
    // it again.
    int networkObjects = 0;
    int networkTerminated = 0;
    // Counts calls of Dispose, which is separate from deletion; liveServices shows the latter.
    int disposed = 0;
    // Names in the order in which Run was called, so tests can check both membership and order.
    std::vector<std::string> runs;
    // The services argument of each CreateServiceBrowser call, in call order.
    std::vector<uint16_t> browserSizes;
    // A negative value means no limit. The limit is compared with socketsMade, which never falls,
    // so deleting a socket does not make room for another.
    int socketLimit = -1;
    int socketsMade = 0;
};

// Derives from the real socket class, so the pool tests can open it and query a true descriptor
// while its lifetime is counted.
class CountedSocket : public LinuxOcp1Socket
{
public:
    explicit CountedSocket(Counts& counts) : m_counts(counts) { ++m_counts.liveSockets; }
    ~CountedSocket() override { --m_counts.liveSockets; }

private:
    Counts& m_counts;
};

class FakeService : public IOcp1Service
{
public:
    explicit FakeService(Counts& counts) : m_counts(counts) { ++m_counts.liveServices; }
    ~FakeService() override { --m_counts.liveServices; }
    // Records the name given to Register, so a service has to be registered before its runs can be
    // told apart.
    void Run() override { m_counts.runs.push_back(m_name); }
    ZeroConfStatusCode Register(uint32_t, const std::string& name, const std::string&, uint16_t,
                                const std::vector<std::string>&, const std::string&,
                                IOcp1ServiceRegisterReply*) override
    {
        // Keeps the name and announces nothing on the network; the reply object is never called.
        m_name = name;
        return kZeroConfNoError;
    }
    std::string GetName() const override { return m_name; }
    std::string GetRegistrationType() const override { return m_empty; }
    std::string GetFullName() const override { return m_name; }
    std::string GetHostName() const override { return m_empty; }
    std::string GetHostIpAddress() const override { return m_empty; }
    uint16_t GetPort() const override { return 0; }
    std::vector<std::string> GetTxtRecord() const override { return m_txt; }
    std::string GetDomainName() const override { return m_empty; }
    uint32_t GetInterfaceIndex() const override { return 0; }
    // Only counts and deletes nothing, so a test can tell whether a release disposed of the
    // service as well as whether it was deleted.
    void Dispose() override { ++m_counts.disposed; }
    void SetBrowsedParameters(uint32_t, const std::string&, const std::string&, const std::string&) override {}
    bool SetParameters(const std::string&, const std::string&, uint16_t, const std::vector<std::string>&) override
    {
        return true;
    }
    void SetIPAddress(const std::string&) override {}

private:
    Counts& m_counts;
    std::string m_name;
    std::string m_empty;
    std::vector<std::string> m_txt;
};

// Only its lifetime matters: the calls report success or do nothing, and no reply is ever sent.
class FakeBrowser : public IOcp1ServiceBrowser
{
public:
    explicit FakeBrowser(Counts& counts) : m_counts(counts) { ++m_counts.liveBrowsers; }
    ~FakeBrowser() override { --m_counts.liveBrowsers; }
    ZeroConfStatusCode Browse(uint32_t, const std::string&, const std::string&, bool,
                              IOcp1ServiceBrowseReply&) override
    {
        return kZeroConfNoError;
    }
    bool ReconfirmService(const std::string&) override { return true; }
    void Terminate(bool) override {}

private:
    Counts& m_counts;
};

// Apart from its lifetime count, the one behaviour that varies is the result of Initialize, fixed
// in the constructor. The queries and updates fail without touching their output arguments.
class FakeNetwork : public IOcp1Network
{
public:
    FakeNetwork(Counts& counts, bool initializes) : m_counts(counts), m_initializes(initializes)
    {
        ++m_counts.networkObjects;
    }
    ~FakeNetwork() override { --m_counts.networkObjects; }
    bool Initialize() override { return m_initializes; }
    void Terminate() override { ++m_counts.networkTerminated; }
    bool GetMACAddress(uint32_t, uint8_t*, uint8_t) const override { return false; }
    uint32_t GetAvailableInterfaceIndexes(uint32_t*, uint32_t) override { return 0; }
    bool GetNetworkConfiguration(uint32_t, IPParametersType&, std::string&, uint8_t&, std::string&, std::string&,
                                 std::string&, uint64_t&, bool&) const override
    {
        return false;
    }
    bool CheckNetworkConfiguration(uint32_t, IPParametersType, const std::string&, uint8_t, const std::string&,
                                   const std::string&, const std::string&) const override
    {
        return false;
    }
    bool SetNetworkConfiguration(uint32_t, IPParametersType, const std::string&, uint8_t, const std::string&,
                                 const std::string&, const std::string&) override
    {
        return false;
    }
    bool BeginPassiveComponentUpdate(const std::string&, uint16_t, const std::string&) const override { return false; }
    bool GetNetworkStatistics(uint32_t, uint32_t&, uint32_t&) override { return false; }
    bool ClearNetworkStatistics(uint32_t) override { return false; }

private:
    Counts& m_counts;
    bool m_initializes;
};

class CountingFactory : public Ocp1HostInterfaceFactory
{
public:
    // Failing yields an object whose Initialize returns false, while Missing yields no object at
    // all; the host interface has to cope with both.
    enum class NetworkMode { Working, Failing, Missing };

    explicit CountingFactory(NetworkMode mode = NetworkMode::Working) : m_mode(mode) {}

    IOcp1Socket* CreateSocket() const override
    {
        // With a limit of 1 the first call sees 0 made and creates a socket; the second sees 1 and
        // returns null, as a factory out of resources would.
        if (counts.socketLimit >= 0 && counts.socketsMade >= counts.socketLimit) {
            return nullptr;
        }
        ++counts.socketsMade;
        // The new object belongs to the caller, and it keeps a reference to counts, not a copy.
        return new CountedSocket(counts);
    }
    IOcp1Service* CreateRegistrationService() const override { return new FakeService(counts); }
    IOcp1ServiceBrowser* CreateServiceBrowser(uint16_t services) const override
    {
        counts.browserSizes.push_back(services);
        return new FakeBrowser(counts);
    }
    IOcp1Network* CreateNetworkObject() const override
    {
        if (m_mode == NetworkMode::Missing) {
            return nullptr;
        }
        return new FakeNetwork(counts, m_mode == NetworkMode::Working);
    }

    // Mutable because the create methods are const in the interface but have to count, and because
    // they pass a non-const reference on to the objects they make.
    mutable Counts counts;

private:
    NetworkMode m_mode;
};

// Holds the arguments of the latest callback. The defaults, such as index 0 and type Unknown,
// differ from what the tests send, so a field that was never filled is noticed.
struct ChangedInterface
{
    uint32_t index = 0;
    IPParametersType type = IPParametersType::Unknown;
    std::string ip;
    uint8_t prefix = 0;
    std::string gateway;
    std::string dns;
    std::string domain;
    uint64_t speed = 0;
    bool up = false;
    int calls = 0;
};

class RecordingHandler : public Ocp1NetworkHelper::INetworkChangedEventHandler
{
public:
    void OnInterfaceStatusChanged(uint32_t index, IPParametersType type, const std::string& ip, uint8_t prefix,
                                  const std::string& gateway, const std::string& dns, const std::string& domain,
                                  uint64_t speed, bool up) override
    {
        // Replaces the whole record at once. The new call count is worked out from the old record
        // before the assignment, so it survives: after one call it is 1, after two it is 2.
        last = {index, type, ip, prefix, gateway, dns, domain, speed, up, last.calls + 1};
    }
    ChangedInterface last;
};

// The payload of event 1, field by field.
std::vector<uint8_t> NetworkChangedPayload(uint32_t index, uint8_t type, const std::string& ip, uint8_t prefix,
                                           const std::string& gateway, const std::string& dns,
                                           const std::string& domain, uint64_t speed, bool up)
{
    // Starts at the full payload size, whose end is the writer's bound, and is cut back below to
    // the bytes really written.
    std::vector<uint8_t> payload(kPlatformEventPayloadSize, 0);
    const OcfHostInterfaceBinaryWriter writer(payload.data() + payload.size());
    uint8_t* cursor = payload.data();
    // The order of the writes is the layout the event reader expects, and the argument type
    // selects the overload, so changing either changes the record. The chain stops at the first
    // write that does not fit and fails the expectation.
    EXPECT_TRUE(writer.Write(index, &cursor) && writer.Write(type, &cursor) && writer.Write(ip, &cursor) &&
                writer.Write(prefix, &cursor) && writer.Write(gateway, &cursor) && writer.Write(dns, &cursor) &&
                writer.Write(domain, &cursor) && writer.Write(speed, &cursor) && writer.Write(up, &cursor));
    // The cursor has moved past the last field, so its distance from the start is the used length,
    // which the queue test passes on as the event's size.
    payload.resize(static_cast<size_t>(cursor - payload.data()));
    return payload;
}

class Ocp1HostInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_ocf, 0, 0, 0, 0)); }
    // Ocp1HostInterface goes first, so that its pools delete their objects while the factory's
    // counts still exist. Tests may already have called Terminate themselves, so a second call has
    // to be harmless. OcfHostInterface follows last, and only then can the count of live mutexes
    // be expected to be zero.
    void TearDown() override
    {
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        m_factory.reset();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        EXPECT_EQ(0, m_ocf.counters.liveMutexes);
    }

    Ocp1HostInterface& Host() { return *Ocp1HostInterface::GetInstance(); }

    // Lives until the host interface has let go of it.
    CountingFactory& MakeFactory(CountingFactory::NetworkMode mode = CountingFactory::NetworkMode::Working)
    {
        // Assigning destroys an earlier factory, so a test calls this once, before it initializes
        // the host interface.
        m_factory = std::make_unique<CountingFactory>(mode);
        return *m_factory;
    }

    fake_ocf::Factory m_ocf;
    std::unique_ptr<CountingFactory> m_factory;
};

TEST_F(Ocp1HostInterfaceTest, OnDemandPoolsMakeASocketPerRetrievalAndDeleteItOnRelease)
{
    CountingFactory& factory = MakeFactory();
    // The three numbers are the capacities for sockets, registration services and browsers. Zero
    // selects an on-demand pool, which makes an object at each retrieval.
    ASSERT_TRUE(Host().Initialize(factory, 0, 0, 0));
    IOcp1Socket* first = Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP);
    IOcp1Socket* second = Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolUDP);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(2, factory.counts.liveSockets);
    Host().ReleaseSocket(first);
    // Dropping from 2 to 1 right after the release shows that an on-demand pool deletes the object
    // and does not keep it for reuse.
    EXPECT_EQ(1, factory.counts.liveSockets);
    // An on-demand pool deletes the socket, which closes a descriptor left open.
    ASSERT_TRUE(second->Open());
    Host().ReleaseSocket(second);
    EXPECT_EQ(0, factory.counts.liveSockets);
    // Releasing null has to be accepted without effect.
    Host().ReleaseSocket(nullptr);
}

TEST_F(Ocp1HostInterfaceTest, PreallocatedSocketsRunOutAndComeBackMostRecentFirst)
{
    CountingFactory& factory = MakeFactory();
    ASSERT_TRUE(Host().Initialize(factory, 2, 0, 0));
    // A preallocated pool is filled during Initialize, before anything is retrieved.
    EXPECT_EQ(2, factory.counts.liveSockets);
    IOcp1Socket* first = Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP);
    IOcp1Socket* second = Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // The pool does not grow past its capacity: with both sockets handed out, the third request
    // gets null.
    EXPECT_EQ(nullptr, Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP));
    Host().ReleaseSocket(first);
    Host().ReleaseSocket(second);
    // The first socket was released before the second, so the second comes back first: the pool
    // works like a stack.
    EXPECT_EQ(second, Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP));
    EXPECT_EQ(first, Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP));
    Host().ReleaseSocket(first);
    Host().ReleaseSocket(second);
    // Both sockets are back in the pool by now, and Terminate deletes them.
    Host().Terminate();
    EXPECT_EQ(0, factory.counts.liveSockets);
}

TEST_F(Ocp1HostInterfaceTest, FactoryThatRunsDryShrinksThePreallocatedPool)
{
    CountingFactory& factory = MakeFactory();
    // The limit has to be set before Initialize, because that is when the pool asks the factory
    // for its sockets.
    factory.counts.socketLimit = 1;
    // Three sockets are asked for and one is delivered. Initialize still succeeds, and the pool
    // then works with a capacity of one, so the second retrieval below gets null.
    ASSERT_TRUE(Host().Initialize(factory, 3, 0, 0));
    IOcp1Socket* only = Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP);
    EXPECT_NE(nullptr, only);
    EXPECT_EQ(nullptr, Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP));
    Host().ReleaseSocket(only);
}

TEST_F(Ocp1HostInterfaceTest, RetrievedSocketTakesTheAskedTypesUnlessItIsStillOpen)
{
    CountingFactory& factory = MakeFactory();
    // With a capacity of one, the next retrieval must return the same object, which the test needs
    // to see what the object kept from its first use.
    ASSERT_TRUE(Host().Initialize(factory, 1, 0, 0));
    IOcp1Socket* socket = Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolUDP);
    ASSERT_NE(nullptr, socket);
    ASSERT_TRUE(socket->Open());
    int type = 0;
    socklen_t length = sizeof type;
    ASSERT_EQ(0, getsockopt(socket->GetDescriptor(), SOL_SOCKET, SO_TYPE, &type, &length));
    EXPECT_EQ(SOCK_DGRAM, type);
    // Given back open by mistake: the next user gets the old types.
    Host().ReleaseSocket(socket);
    // TCP is asked for, but an open socket refuses a change of type. The retrieval still hands the
    // socket out, and the kernel goes on reporting a datagram socket.
    IOcp1Socket* again = Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP);
    ASSERT_EQ(socket, again);
    ASSERT_EQ(0, getsockopt(again->GetDescriptor(), SOL_SOCKET, SO_TYPE, &type, &length));
    EXPECT_EQ(SOCK_DGRAM, type);
    // Closing before the release makes the socket ready to take new types at its next retrieval.
    again->Close();
    Host().ReleaseSocket(again);
}

TEST_F(Ocp1HostInterfaceTest, RunListHoldsTheServicesKeptInItUntilTheyAreReleased)
{
    CountingFactory& factory = MakeFactory();
    ASSERT_TRUE(Host().Initialize(factory, 0, 0, 0));
    // The argument decides whether the service joins the list that Run goes through; false leaves
    // running it to the caller.
    IOcp1Service* kept = Host().RetrieveRegistrationService(true);
    IOcp1Service* loose = Host().RetrieveRegistrationService(false);
    IOcp1Service* second = Host().RetrieveRegistrationService(true);
    ASSERT_NE(nullptr, kept);
    ASSERT_NE(nullptr, loose);
    kept->Register(0, "kept", "_oca._tcp", 65001, {}, "local.", nullptr);
    loose->Register(0, "loose", "_oca._tcp", 65001, {}, "local.", nullptr);
    second->Register(0, "second", "_oca._tcp", 65001, {}, "local.", nullptr);
    Host().Run();
    // Services run in the order of their retrieval, and the loose one is absent. The extra
    // parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ((std::vector<std::string>{"kept", "second"}), factory.counts.runs);

    // Releasing a service disposes of it whether or not it was in the run list, so the count goes
    // from 0 to 1 here and to 2 for the kept one.
    Host().ReleaseRegistrationService(loose);
    EXPECT_EQ(1, factory.counts.disposed);
    Host().ReleaseRegistrationService(kept);
    EXPECT_EQ(2, factory.counts.disposed);
    // Cleared so that the next comparison sees only the second Run, from which the released
    // service must be gone.
    factory.counts.runs.clear();
    Host().Run();
    EXPECT_EQ((std::vector<std::string>{"second"}), factory.counts.runs);
    Host().ReleaseRegistrationService(second);
    // The null release adds nothing: three services were released, and the count stays at 3.
    Host().ReleaseRegistrationService(nullptr);
    EXPECT_EQ(3, factory.counts.disposed);
    EXPECT_EQ(0, factory.counts.liveServices);
}

TEST_F(Ocp1HostInterfaceTest, PreallocatedBrowsersReserveRoomForTheServicesAndGoAtTerminate)
{
    CountingFactory& factory = MakeFactory();
    // Four services and two browsers are preallocated. Each browser is told to make room for 4
    // services, hence the two entries of 4 in browserSizes.
    ASSERT_TRUE(Host().Initialize(factory, 0, 4, 2));
    EXPECT_EQ(2, factory.counts.liveBrowsers);
    EXPECT_EQ((std::vector<uint16_t>{4, 4}), factory.counts.browserSizes);
    EXPECT_EQ(4, factory.counts.liveServices);
    Host().Terminate();
    EXPECT_EQ(0, factory.counts.liveBrowsers);
    EXPECT_EQ(0, factory.counts.liveServices);
    // After Terminate the accessors return null. Sockets were on demand in this test, so the null
    // also shows that a terminated pool no longer asks the factory for new ones.
    EXPECT_EQ(nullptr, Host().GetNetworkObject());
    EXPECT_EQ(nullptr, Host().RetrieveSocket(kSocketNetworkProtocolIPv4, kSocketTransportProtocolTCP));
    EXPECT_EQ(nullptr, Host().RetrieveRegistrationService(true));
}

struct InitializeCase
{
    const char* name;
    CountingFactory::NetworkMode mode;
    // True means that another handler takes the network-changed event first, so the host interface
    // cannot register its own.
    bool eventClaimed;
    bool result;
};

// GoogleTest uses this operator to print the parameter, so a failure shows the case's name and not
// its raw bytes.
std::ostream& operator<<(std::ostream& out, const InitializeCase& entry)
{
    return out << entry.name;
}

// Joins the common fixture with the parameter, so each case gets the same start and the same
// teardown checks.
class Ocp1HostInterfaceInitializeTest : public Ocp1HostInterfaceTest,
                                        public ::testing::WithParamInterface<InitializeCase>
{
};

TEST_P(Ocp1HostInterfaceInitializeTest, ResultAndTeardown)
{
    class OtherHandler : public OcfHostInterfaceEventHelper::IEventHandler
    {
    public:
        void HandleEvent(int32_t, const uint8_t*) override {}
    } other;
    // The event is claimed before Initialize, since a later claim would not get in its way.
    if (GetParam().eventClaimed) {
        ASSERT_TRUE(OcfHostInterfaceEventHelper::RegisterEventHandler(kPlatformEventNetworkChanged, other));
    }
    CountingFactory& factory = MakeFactory(GetParam().mode);
    // Two sockets and one service are preallocated, so an Initialize that fails partway has
    // objects to clean up.
    EXPECT_EQ(GetParam().result, Host().Initialize(factory, 2, 1, 0));
    // Called after failed starts too, where it must leave no sockets, services or network object
    // behind.
    Host().Terminate();
    // The handler is a local object, so its registration has to end before the test returns. In
    // the cases that never registered it, the call must do nothing to others.
    OcfHostInterfaceEventHelper::UnregisterEventHandler(kPlatformEventNetworkChanged, other);
    EXPECT_EQ(0, factory.counts.liveSockets);
    EXPECT_EQ(0, factory.counts.liveServices);
    EXPECT_EQ(0, factory.counts.networkObjects);
    EXPECT_EQ(nullptr, Host().GetNetworkObject());
}

// The last argument turns each case's name into part of the test name, so the names have to be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ocp1HostInterfaceInitializeTest,
    ::testing::Values(InitializeCase{"Working", CountingFactory::NetworkMode::Working, false, true},
                      InitializeCase{"NoNetworkObject", CountingFactory::NetworkMode::Missing, false, false},
                      InitializeCase{"NetworkObjectFails", CountingFactory::NetworkMode::Failing, false, false},
                      InitializeCase{"EventAlreadyClaimed", CountingFactory::NetworkMode::Working, true, false}),
    [](const ::testing::TestParamInfo<InitializeCase>& info) { return info.param.name; });

TEST_F(Ocp1HostInterfaceTest, NetworkChangedEventReachesTheRegisteredHandlerThroughTheQueue)
{
    CountingFactory& factory = MakeFactory();
    ASSERT_TRUE(Host().Initialize(factory, 0, 0, 0));
    RecordingHandler handler;
    ASSERT_TRUE(Ocp1NetworkHelper::RegisterEventHandler(handler));
    // The second argument is the type as it appears in the record; 2 is expected to arrive as DHCP
    // below.
    const std::vector<uint8_t> payload = NetworkChangedPayload(3, 2, "10.1.2.3", 24, "10.1.2.254", "10.1.2.53",
                                                               "studio.example", 1000000000ULL, true);
    // Adding the event only queues it; the handler runs when Select takes it out.
    ASSERT_TRUE(SelectAddEvent(kPlatformEventNetworkChanged, static_cast<uint32_t>(payload.size()), payload.data()));
    // No descriptor sets and a timeout of 0: the call is made just to deliver the queued event.
    OcfSelectableSet::Select(nullptr, nullptr, nullptr, 0, true);
    EXPECT_EQ(1, handler.last.calls);
    EXPECT_EQ(3u, handler.last.index);
    EXPECT_EQ(IPParametersType::DHCP, handler.last.type);
    EXPECT_EQ("10.1.2.3", handler.last.ip);
    EXPECT_EQ(24, handler.last.prefix);
    EXPECT_EQ("10.1.2.254", handler.last.gateway);
    EXPECT_EQ("10.1.2.53", handler.last.dns);
    EXPECT_EQ("studio.example", handler.last.domain);
    EXPECT_EQ(1000000000ULL, handler.last.speed);
    EXPECT_TRUE(handler.last.up);

    // After Terminate the event has no handler and is dropped.
    Host().Terminate();
    // The queue still accepts the event once the host interface has stopped, so the count staying
    // at 1 shows that it was dropped at delivery.
    ASSERT_TRUE(SelectAddEvent(kPlatformEventNetworkChanged, static_cast<uint32_t>(payload.size()), payload.data()));
    OcfSelectableSet::Select(nullptr, nullptr, nullptr, 0, true);
    EXPECT_EQ(1, handler.last.calls);
    // Terminate does not replace this step: the handler is a local object and must not stay
    // registered after the test ends.
    Ocp1NetworkHelper::UnregisterEventHandler(handler);
}

TEST(Ocp1NetworkHelperTest, OnlyEventOneWithACompletePayloadReachesTheHandler)
{
    RecordingHandler handler;
    const std::vector<uint8_t> payload =
        NetworkChangedPayload(7, 3, "192.168.0.9", 16, "", "192.168.0.1", "local", 100000000ULL, false);
    // HandleOcp1Event gets a pointer without a length, so the trimmed payload is copied into a
    // zeroed buffer of the full event size.
    std::vector<uint8_t> record(kPlatformEventPayloadSize, 0);
    memcpy(record.data(), payload.data(), payload.size());

    // A missing handler and a different event number each have to end the call quietly, even
    // though the payload is valid.
    HandleOcp1Event(nullptr, kPlatformEventNetworkChanged, record.data());
    HandleOcp1Event(&handler, kPlatformEventMemoryUtilization, record.data());
    EXPECT_EQ(0, handler.last.calls);

    // A string count that runs past the payload drops the event.
    std::vector<uint8_t> broken(kPlatformEventPayloadSize, 0xFF);
    HandleOcp1Event(&handler, kPlatformEventNetworkChanged, broken.data());
    EXPECT_EQ(0, handler.last.calls);

    // The intact record now gets through, which shows that the earlier drops were due to their
    // input. Its empty gateway is a valid string of length zero and arrives as such.
    HandleOcp1Event(&handler, kPlatformEventNetworkChanged, record.data());
    EXPECT_EQ(1, handler.last.calls);
    EXPECT_EQ(IPParametersType::Static, handler.last.type);
    EXPECT_EQ("", handler.last.gateway);
    EXPECT_FALSE(handler.last.up);

    // The two nines show that the function replaces what the vector held and does not append to
    // it.
    std::vector<int32_t> ids = {9, 9};
    GetOcp1PlatformEventIDs(ids);
    EXPECT_EQ((std::vector<int32_t>{1}), ids);
}

TEST(Ocp1NetworkHelperTest, SecondHandlerIsRefusedAndOnlyTheRegisteredOneUnregisters)
{
    RecordingHandler first;
    RecordingHandler second;
    // There is one handler slot for the whole process, outside any fixture, so this test has to
    // empty it again before it ends.
    ASSERT_TRUE(Ocp1NetworkHelper::RegisterEventHandler(first));
    EXPECT_FALSE(Ocp1NetworkHelper::RegisterEventHandler(second));
    // Unregistering a handler that does not hold the slot must leave the current one in place,
    // which the next line checks by address.
    Ocp1NetworkHelper::UnregisterEventHandler(second);
    EXPECT_EQ(&first, Ocp1NetworkHelper::GetEventHandler());
    Ocp1NetworkHelper::UnregisterEventHandler(first);
    EXPECT_EQ(nullptr, Ocp1NetworkHelper::GetEventHandler());
}

TEST(Ocp1HostInterfaceByteOrderTest, ValuesAreWrittenBigEndian)
{
    // The bytes of each value all differ, so any wrong order shows. Copying them out with memcpy
    // looks at memory as it would be sent: on a little-endian host 0x0102 converts to 0x0201,
    // which is stored as 01 02.
    const uint16_t shortValue = Ocp1HostInterface::ConvertFromHostByteOrderToNetworkOrder(static_cast<uint16_t>(0x0102));
    const uint32_t longValue = Ocp1HostInterface::ConvertFromHostByteOrderToNetworkOrder(static_cast<uint32_t>(0x01020304));
    const uint64_t longLongValue =
        Ocp1HostInterface::ConvertFromHostByteOrderToNetworkOrder(static_cast<uint64_t>(0x0102030405060708ULL));
    uint8_t bytes[8];
    memcpy(bytes, &shortValue, 2);
    EXPECT_EQ(0, memcmp(bytes, "\x01\x02", 2));
    memcpy(bytes, &longValue, 4);
    EXPECT_EQ(0, memcmp(bytes, "\x01\x02\x03\x04", 4));
    memcpy(bytes, &longLongValue, 8);
    EXPECT_EQ(0, memcmp(bytes, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    // Converting back must restore the original values, so the two directions are inverses for 16,
    // 32 and 64 bits.
    EXPECT_EQ(0x0102, Ocp1HostInterface::ConvertFromNetworkOrderToHostByteOrder(shortValue));
    EXPECT_EQ(0x01020304u, Ocp1HostInterface::ConvertFromNetworkOrderToHostByteOrder(longValue));
    EXPECT_EQ(0x0102030405060708ULL, Ocp1HostInterface::ConvertFromNetworkOrderToHostByteOrder(longLongValue));
}

TEST(Ocp1HostInterfaceLinuxFactoryTest, MakesLinuxSocketsNetworkObjectsAndDnsSdObjects)
{
    const Ocp1HostInterfaceLinuxFactory factory;
    // The caller owns what the factory returns and deletes it through the interface pointer.
    IOcp1Socket* socket = factory.CreateSocket();
    // The cast gives null for an object of another class, so it checks the concrete type behind
    // the interface, not just that something was made.
    EXPECT_NE(nullptr, dynamic_cast<LinuxOcp1Socket*>(socket));
    delete socket;
    IOcp1Network* network = factory.CreateNetworkObject();
    EXPECT_NE(nullptr, dynamic_cast<LinuxOcp1Network*>(network));
    delete network;
    IOcp1Service* service = factory.CreateRegistrationService();
    EXPECT_NE(nullptr, dynamic_cast<LinuxOcp1Service*>(service));
    delete service;
    IOcp1ServiceBrowser* browser = factory.CreateServiceBrowser(4);
    EXPECT_NE(nullptr, dynamic_cast<LinuxOcp1ServiceBrowser*>(browser));
    delete browser;
}

}  // namespace
