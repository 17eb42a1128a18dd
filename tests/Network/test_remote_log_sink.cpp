// The remote log sink against a UDP listener on loopback, fed by the real
// line logger: nothing before it is configured, each line with its zero byte
// afterwards, nothing once switched off or pointed at a name that does not
// resolve; and the device type of this host.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcfLogger.h"
#include "LinuxOcp1Socket.h"
#include "LinuxVelinOcp1Network.h"
#include "OcfHostInterface.h"
#include "OcfLogSite.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceLinuxFactory.h"
#include "fake_ocf_host.h"

namespace {

class LineLoggerFactory : public fake_ocf::Factory
{
public:
    IOcfLog* CreateLogger() const override { return new LinuxOcfLogger(); }
};

// A UDP socket bound to a free port on the given address.
class Listener
{
public:
    // The protocol types are set before Open creates the socket, and Bind(0) lets the system
    // choose the port. A constructor cannot use the ASSERT macros, so the outcome is kept in
    // opened and tests look at it before using the port.
    explicit Listener(SocketNetworkProtocolType type = kSocketNetworkProtocolIPv4)
    {
        m_socket.SetNetworkProtocolType(type);
        m_socket.SetTransportProtocolType(kSocketTransportProtocolUDP);
        opened = m_socket.Open() && m_socket.Bind(0);
    }
    uint16_t Port() const { return m_socket.GetPort(); }
    // The next datagram, or an empty text when none comes in time.
    std::string Next(int timeoutMs = 2000)
    {
        // Polling first keeps a missing datagram from blocking the test for good: it ends in an
        // empty text instead.
        pollfd entry{m_socket.GetDescriptor(), POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1) {
            return std::string();
        }
        char buffer[2048];
        const int32_t count = m_socket.Receive(buffer, sizeof buffer);
        // A failed receive and an empty datagram also give an empty text, so callers cannot tell
        // them from a time-out.
        return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
    }
    bool opened = false;

private:
    LinuxOcp1Socket m_socket;
};

class RemoteLogSinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_ocf, 0, 0, 0, 0));
        // At the verbose level an info line passes the filter, so silence at a listener cannot
        // come from the logger's level.
        OcfHostInterface::GetLogger()->SetLogLevel(IOcfLog::kLevelVerbose);
        ASSERT_TRUE(OcfHostInterface::GetLogger()->AddLogger(m_lines));
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(m_ocp1, 0, 0, 0));
        // Must follow the OCP.1 host: the sink's Initialize fails while there is no host network
        // object, as the last test shows.
        ASSERT_TRUE(m_sink.Initialize());
    }
    void TearDown() override
    {
        // Also runs after the test that has already terminated the sink, so a second Terminate
        // must do no harm.
        m_sink.Terminate();
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        OcfHostInterface::GetLogger()->RemoveLogger(m_lines);
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    // Logged under the caller's line, a site of the logger's limit.
    static void Log(const char* text, OcfLogSite where = {})
    {
        // Passing the text as an argument to "%s" keeps a per cent sign in it from being read as a
        // format.
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, "./tests/Network",
                                                  where.line, "%s", text);
    }

    // Searches all lines recorded since SetUp, so the text must be one that set-up itself does not
    // log.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : m_lines.Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    LineLoggerFactory m_ocf;
    Ocp1HostInterfaceLinuxFactory m_ocp1;
    fake_ocf::RecordingSink m_lines;
    LinuxVelinOcp1Network m_sink;
};

TEST_F(RemoteLogSinkTest, NothingIsSentBeforeRemoteLoggingIsConfigured)
{
    Listener listener;
    ASSERT_TRUE(listener.opened);
    Log("not for the network");
    // Expected silence costs the whole wait, hence 100 ms here and not the default of 2000.
    EXPECT_EQ("", listener.Next(100));
}

TEST_F(RemoteLogSinkTest, EachLineArrivesAsOneDatagramWithItsTerminatingZero)
{
    Listener listener;
    ASSERT_TRUE(listener.opened);
    ASSERT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "127.0.0.1", listener.Port()));
    Log("first line");
    const uint32_t secondLine = OcfLogSite().line + 1;
    Log("second line");
    const std::vector<std::string> lines = m_lines.Lines();
    // Set-up may have logged lines too, so the two are taken from the end; the check also keeps
    // size() - 2 from wrapping around.
    ASSERT_GE(lines.size(), 2u);
    // The zero is appended as a counted string, because adding the literal "\0" would append
    // nothing.
    EXPECT_EQ(lines[lines.size() - 2] + std::string(1, '\0'), listener.Next());
    EXPECT_EQ(lines.back() + std::string(1, '\0'), listener.Next());
    EXPECT_NE(std::string::npos,
              lines.back().find("Info:./tests/Network(" + std::to_string(secondLine) + ") second line"));
}

TEST_F(RemoteLogSinkTest, HostNamesResolveAndReconfigurationMovesTheLines)
{
    Listener first;
    Listener second;
    ASSERT_TRUE(first.opened && second.opened);
    ASSERT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "localhost", first.Port()));
    Log("to the first");
    EXPECT_NE(std::string::npos, first.Next().find("to the first"));
    // The destination is replaced directly, without switching remote logging off in between.
    ASSERT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "127.0.0.1", second.Port()));
    Log("to the second");
    EXPECT_NE(std::string::npos, second.Next().find("to the second"));
    // The first listener's one line has been read already, so anything found here would mean both
    // destinations were served.
    EXPECT_EQ("", first.Next(100));
}

TEST_F(RemoteLogSinkTest, EmptyHostSwitchesRemoteLoggingOff)
{
    Listener listener;
    ASSERT_TRUE(listener.opened);
    ASSERT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "127.0.0.1", listener.Port()));
    // An empty host is a valid request and not an error, and asking again while already off
    // succeeds as well.
    EXPECT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "", 0));
    Log("after switching off");
    EXPECT_EQ("", listener.Next(100));
    EXPECT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "", 0));
}

TEST_F(RemoteLogSinkTest, HostThatDoesNotResolveFailsAndNothingGoesToThisHost)
{
    Listener configured;
    // Bound to the any-address: the unspecified destination would reach it.
    Listener anyAddress;
    ASSERT_TRUE(configured.opened && anyAddress.opened);
    ASSERT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "127.0.0.1", configured.Port()));
    // The failed call also drops the working destination set just before: further down, neither
    // listener receives the line.
    EXPECT_FALSE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "no-such-host.invalid", anyAddress.Port()));
    EXPECT_TRUE(Logged("Error:Network/LinuxVelinOcp1Network"));
    // The search stops before the number, since the resolver's code can differ between hosts.
    EXPECT_TRUE(Logged("getaddrinfo IPv4 failed, errorcode="));
    Log("after the failure");
    EXPECT_EQ("", anyAddress.Next(100));
    EXPECT_EQ("", configured.Next(100));
    EXPECT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "", 0));
}

TEST_F(RemoteLogSinkTest, TerminateTakesTheSinkOffTheLogger)
{
    Listener listener;
    ASSERT_TRUE(listener.opened);
    ASSERT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "127.0.0.1", listener.Port()));
    m_sink.Terminate();
    Log("after terminate");
    EXPECT_EQ("", listener.Next(100));
}

TEST_F(RemoteLogSinkTest, LinesFromSeveralThreadsWhileTheDestinationChanges)
{
    Listener listener;
    ASSERT_TRUE(listener.opened);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int index = 0; index < 3; ++index) {
        writers.emplace_back([&] {
            while (!stop.load()) {
                Log("busy");
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        // EXPECT and not ASSERT: leaving the test here would destroy threads that are still
        // joinable, which ends the process.
        EXPECT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "127.0.0.1", listener.Port()));
        EXPECT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "", 0));
    }
    stop.store(true);
    for (std::thread& writer : writers) {
        // All writers are finished before the drain below, so no "busy" line can arrive after it
        // and be taken for "last".
        writer.join();
    }
    // Whatever the busy writers got through (a full buffer drops the rest).
    while (!listener.Next(50).empty()) {
    }
    ASSERT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv4, "127.0.0.1", listener.Port()));
    Log("last");
    EXPECT_NE(std::string::npos, listener.Next().find("last"));
}

TEST_F(RemoteLogSinkTest, Ipv6DestinationReceivesTheLines)
{
    Listener listener(kSocketNetworkProtocolIPv6);
    if (!listener.opened) {
        GTEST_SKIP() << "no IPv6 on this host";
    }
    ASSERT_TRUE(m_sink.ConfigureIpLogging(kSocketNetworkProtocolIPv6, "::1", listener.Port()));
    Log("over IPv6");
    EXPECT_NE(std::string::npos, listener.Next().find("over IPv6"));
}

TEST(VelinOcp1NetworkDeviceTypeTest, OneFixedDeviceTypeThatCannotBeChanged)
{
    LinuxVelinOcp1Network network;
    DeviceType type = kDeviceTypeGlitchFreeAudio;
    EXPECT_TRUE(network.GetCurrentDeviceType(type));
    EXPECT_EQ(1, type);
    EXPECT_FALSE(network.SetCurrentDeviceType(kDeviceTypeTransparent));
    // Two entries beforehand show that the call replaces the list and does not append to it.
    std::vector<DeviceType> types = {kDeviceTypeRapidSpanningTree, kDeviceTypeGlitchFreeAudio};
    EXPECT_TRUE(network.GetAvailableDeviceTypes(types));
    EXPECT_EQ((std::vector<DeviceType>{kDeviceTypeTransparent}), types);
    EXPECT_TRUE(LinuxVelinOcp1Network::IsHealthy());
}

TEST(VelinOcp1NetworkInitializeTest, WithoutAHostNetworkObjectInitializeFails)
{
    LinuxVelinOcp1Network network;
    EXPECT_EQ(nullptr, Ocp1HostInterface::GetInstance()->GetNetworkObject());
    EXPECT_FALSE(network.Initialize());
    Ocp1HostInterface::FreeInstance();
}

}  // namespace
