// The command handler end to end: controllers on loopback TCP send OCP.1
// commands through a minimal network into the handler, which dispatches
// them by object number under the lock rules and answers with golden bytes.
// Also sessions (numbering, wrap, exhaustion, loss), notifications to
// controllers and to objects inside the device, and device-reset requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IOcp1Network.h"
#include "LinuxOcp1Socket.h"
#include "OcaAgent.h"
#include "OcaBlock.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaDeviceTimeManager.h"
#include "OcaFirmwareManager.h"
#include "OcaMediaClock.h"
#include "OcaMediaClockManager.h"
#include "OcaSecurityManager.h"
#include "OcaNetworkManager.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceOSLinux.h"
#include "Ocp1HostInterface.h"
#include "Ocp1HostInterfaceFactory.h"
#include "fake_ocf_host.h"
#include "oca_marshal_helpers.h"
#include "ocp1_controller_support.h"
#include "ocp1_loopback_controllers.h"
#include "ocp1_loopback_network.h"
#include "ocp1_test_networks.h"

namespace {

using oca_test::Bytes;
using oca_test::Hex;
using ocp1_controller::AppendU16;
using ocp1_controller::AppendU32;
using ocp1_controller::Command;
using ocp1_controller::Pdu;
using ocp1_controller::RecordingRestart;
using ocp1_controller::Request;
using ocp1_controller::Response;
using ocp1_controller::SocketFactory;
using ocp1_controller::Text;
using ocp1_test::LoopbackNetwork;

// An in-device subscriber that records what it is handed.
class RecordingHandler : public OcaEventHandler
{
public:
    // Holds copies of what one event delivery carried, so a test can check it after the handler
    // call has returned.
    struct Call
    {
        uint16_t session;
        Bytes context;
        uint32_t emitter;
        uint8_t parameterCount;
    };

    explicit RecordingHandler(uint32_t objectNumber) : OcaEventHandler(objectNumber, true, OcaString("Recorder")) {}

    void OnEvent(uint16_t session, const OcaBlob& context, const OcaEventData& eventData, const IOcaReader&,
                 const IOcaWriter&, const OcaMessageParameters& parameters) override
    {
        // An empty blob gives a range of no bytes and therefore an empty context, which tests can
        // tell from a delivery that never came.
        calls.push_back(Call{session, Bytes(context.GetData(), context.GetData() + context.GetLength()),
                             eventData.GetEvent().GetEmitterONo(), parameters.GetParameterCount()});
    }

    std::vector<Call> calls;
};

// Builds the device side: a loopback network, an agent and a recorder, all in the root block. The
// client side, with sending, receiving and session lookup, comes from LoopbackControllers. The
// managers and the handler are singletons, so each test initialises and frees them to start
// afresh.
class CommandHandlerTest : public ::testing::Test, protected ocp1_controller::LoopbackControllers
{
protected:
    static constexpr uint32_t kAgentONo = 4096;
    static constexpr uint32_t kRecorderONo = 4097;

    void SetUp() override
    {
        // Installed first, so a reset is counted by m_restart from the very start.
        SetSystemRestart(&m_restart);
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_ocf, 0, 0, 0, 0));
        ASSERT_TRUE(Ocp1HostInterface::GetInstance()->Initialize(m_sockets, 0, 0, 0));
        OcaDeviceManager::GetInstance()->Initialize();
        OcaNetworkManager::GetInstance()->Initialize();
        OcaCommandHandler::GetInstance()->Initialize(1024);
        OcaBlock* root = OcaBlock::GetRootBlock();
        m_network = std::make_unique<LoopbackNetwork>();
        // The network joins the block tree before it starts, so it can be found by its object
        // number when the first controller connects.
        ASSERT_TRUE(root->AddObject(*m_network));
        ASSERT_TRUE(m_network->Start());
        m_agent = std::make_unique<OcaAgent>(kAgentONo, true, OcaString("Agent"));
        ASSERT_TRUE(root->AddObject(*m_agent));
        m_recorder = std::make_unique<RecordingHandler>(kRecorderONo);
        ASSERT_TRUE(root->AddObject(*m_recorder));
        // The last step, once all the objects are in place.
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);
    }

    void TearDown() override
    {
        // The controllers close first, then the network stops, and the objects are destroyed
        // before the handler and the root block they were used through. The managers and the host
        // interfaces follow in reverse order of start-up.
        CloseAll();
        m_network->Stop();
        m_recorder.reset();
        m_agent.reset();
        m_network.reset();
        OcaCommandHandler::FreeInstance();
        OcaBlock::FreeRootBlock();
        OcaNetworkManager::GetInstance()->Shutdown();
        OcaNetworkManager::FreeInstance();
        OcaDeviceManager::GetInstance()->Shutdown();
        OcaDeviceManager::FreeInstance();
        Ocp1HostInterface::GetInstance()->Terminate();
        Ocp1HostInterface::FreeInstance();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        SetSystemRestart(nullptr);
        // Meaningful only after all the frees above; a remaining mutex means that an object
        // outlived its test.
        EXPECT_EQ(0, m_ocf.counters.liveMutexes);
    }

    OcaCommandHandler& Handler() { return *OcaCommandHandler::GetInstance(); }

    // Hides the inherited Connect, so tests need not name the network each time.
    size_t Connect() { return LoopbackControllers::Connect(*m_network); }

    // Sends the request and returns the answer of the expected answer's length.
    std::string Exchange(size_t controller, const Bytes& request, const Bytes& expected)
    {
        // Reads exactly as many bytes as expected. An answer of another length still shows,
        // because its header carries its own size, but surplus bytes would stay in the socket for
        // the next exchange.
        Send(controller, request);
        return Hex(Receive(controller, expected.size()));
    }

    // Searches all lines the logger has kept, so a text logged by an earlier step of the same test
    // matches as well.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : m_ocf.lastLogger->sink.Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    RecordingRestart m_restart;
    fake_ocf::Factory m_ocf;
    SocketFactory m_sockets;
    std::unique_ptr<LoopbackNetwork> m_network;
    std::unique_ptr<OcaAgent> m_agent;
    std::unique_ptr<RecordingHandler> m_recorder;
};

// ---- dispatch by object number

TEST_F(CommandHandlerTest, DeviceManagerAnswersAtObjectNumberOne)
{
    const size_t controller = Connect();
    // GetOcaVersion (3.1) with handle 42.
    const Bytes request = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x01, 0x00, 0x01,  // header
                           0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x2A,              // size, handle
                           0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00};       // ONo 1, 3.1, no parameters
    // Checks the Request builder against bytes written out by hand, so the other tests can rely on
    // it. The header's size leaves out the first byte: 10 header bytes and 17 command bytes make
    // 27, stored as 0x1A, which is 26.
    ASSERT_EQ(Hex(Request(42, 1, 3, 1)), Hex(request));
    const Bytes expected = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15, 0x03, 0x00, 0x01,  // header
                            0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x2A,              // size, handle
                            0x00, 0x01, 0x00, 0x01};                                     // OK, 1 value: 1
    EXPECT_EQ(Hex(expected), Exchange(controller, request, expected));
}

// Asks an agent, the root block, a network and a manager for their role, so both the block tree
// and the managers are covered by one lookup by number.
TEST_F(CommandHandlerTest, ObjectsOfTheBlockTreeAnswer)
{
    const size_t controller = Connect();
    struct Case
    {
        uint32_t target;
        std::string role;
    };
    const Case cases[] = {
        {kAgentONo, "Agent"},
        {OcaBlock::ROOT_BLOCK_OBJECT_NUMBER, "RootBlock"},
        {LoopbackNetwork::kObjectNumber, "LoopbackNetwork"},
        {OcaNetworkManager::OBJECT_NUMBER, "NetworkManager"},
    };
    // Each case gets its own handle, 100 to 103, so an answer to one request cannot pass for the
    // answer to the next.
    uint32_t handle = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        // The count of results, one, comes before the text, which carries its own length.
        Bytes result{0x01};
        const Bytes text = Text(c.role);
        result.insert(result.end(), text.begin(), text.end());
        const Bytes expected = Response(handle, 0, result);
        // GetRole (1.5).
        EXPECT_EQ(Hex(expected), Exchange(controller, Request(handle, c.target, 1, 5), expected));
        ++handle;
    }
}

TEST_F(CommandHandlerTest, UnknownObjectNumbersAnswerBadONoOnlyWhenAResponseIsWanted)
{
    const size_t controller = Connect();
    // Type 0 to a missing object: nothing comes back, so the next answer is
    // the one for handle 8.
    Send(controller, Command(0, 7, 7000, 1, 5));
    // The three requests share handle 8, so a single expected answer fits them all.
    const Bytes cases[] = {
        Request(8, 7000, 1, 5),
        Request(8, 3, 1, 5),     // a manager number nobody registered
        Request(8, 4095, 1, 5),  // the last manager number
    };
    for (const Bytes& request : cases) {
        // The shortest response: status 5 and no results. Its own size is 10 bytes, and with the
        // 10-byte header that makes 20, stored as 0x13, which is 19.
        const Bytes expected = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x13, 0x03, 0x00, 0x01,
                                0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x08, 0x05, 0x00};
        EXPECT_EQ(Hex(expected), Exchange(controller, request, expected));
    }
}

TEST_F(CommandHandlerTest, FailedMethodsAnswerTheirStatusWithoutResults)
{
    const size_t controller = Connect();
    struct Case
    {
        const char* name;
        Bytes request;
        uint8_t status;
    };
    // Status 11 answers a method the object does not have, and status 6 a parameter sent to a
    // method that takes none. In the second case the first byte is the parameter count and the
    // other is the parameter.
    const Case cases[] = {
        {"unknown method index", Request(1, kAgentONo, 2, 99), 11},
        {"parameters where none are taken", Request(2, kAgentONo, 2, 1, {0x01, 0x00}), 6},
        {"network method of level 3 beyond the last", Request(3, LoopbackNetwork::kObjectNumber, 3, 14), 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads the handle back from the request: after the 10-byte header and the 4-byte command
        // size it fills bytes 14 to 17, high byte first.
        uint32_t handle = (static_cast<uint32_t>(c.request[14]) << 24) | (c.request[15] << 16) |
                          (c.request[16] << 8) | c.request[17];
        const Bytes expected = Response(handle, c.status);
        EXPECT_EQ(Hex(expected), Exchange(controller, c.request, expected));
    }
}

TEST_F(CommandHandlerTest, NetworkAgentMethodsThroughTheHandler)
{
    const size_t controller = Connect();
    // GetLinkType, GetControlProtocol, GetStatus, GetStatistics, GetIDAdvertised.
    struct Case
    {
        uint16_t index;
        Bytes result;
    };
    // One result, a blob of 0x000A bytes: a 2-byte text length and the 8 letters of "loopback".
    Bytes nodeID{0x01, 0x00, 0x0A};
    const Bytes text = Text("loopback");
    nodeID.insert(nodeID.end(), text.begin(), text.end());
    // The statistics of method 7 count as one result although they hold two 32-bit counters, here
    // 1 and 2.
    const Case cases[] = {
        {1, {0x01, 0x01}},
        {4, {0x01, 0x01}},
        {5, {0x01, 0x00}},
        {6, {0x01, 0x01}},
        {7, {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}},
        {2, nodeID},
        {11, {0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The method index doubles as the handle, which ties each answer to the method it belongs
        // to.
        const Bytes expected = Response(c.index, 0, c.result);
        EXPECT_EQ(Hex(expected), Exchange(controller, Request(c.index, LoopbackNetwork::kObjectNumber, 3, c.index),
                                          expected));
    }
}

// Writes a result and then fails, as a method may that finds a problem late.
class LateFailure : public OcaAgent
{
public:
    explicit LateFailure(uint32_t objectNumber) : OcaAgent(objectNumber, true, OcaString("Late")) {}
    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                      OcaMessageResponse* response) override
    {
        // Only level 3 is replaced; calls to other levels keep the agent's normal behaviour.
        if (methodID.GetLevel() != 3) {
            return OcaAgent::Execute(reader, writer, session, methodID, parameters, response);
        }
        // The result is written before the status is known, which is the situation the handler
        // must clean up after.
        WriteResults(response, writer, uint32_t{7});
        // The method index becomes the status, so a request chooses its outcome: 3.10 fails with
        // status 10, while 3.0 succeeds.
        return static_cast<OcaStatus>(methodID.GetIndex());
    }
};

TEST_F(CommandHandlerTest, ResultsOfAFailedMethodAreNotSent)
{
    LateFailure late(5000);
    ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(late));
    const size_t controller = Connect();
    // Status 3 (Locked) and 10 (ProcessingFailed): no parameters.
    for (uint16_t status : {3, 10}) {
        // The status also serves as handle and method index. The expected response has a result
        // count of 0, so the 7 already written must have been dropped.
        EXPECT_EQ(Hex(Response(status, static_cast<uint8_t>(status))),
                  Exchange(controller, Request(status, 5000, 3, status), Response(status, static_cast<uint8_t>(status))));
    }
    EXPECT_TRUE(Logged("OCA_MSG_CMD_RRQ failure execution rc = "));
    // Status 0 keeps them.
    const Bytes expected = Response(1, 0, {0x01, 0x00, 0x00, 0x00, 0x07});
    // With status 0 the same method keeps its result: one value, the 32-bit number 7.
    EXPECT_EQ(Hex(expected), Exchange(controller, Request(1, 5000, 3, 0), expected));
}

// A controller can send failing commands as fast as it likes: every one is
// answered, but the log takes 10 lines of the kind, not one per command.
TEST_F(CommandHandlerTest, FailingCommandsAtLineRateAreAllAnsweredWithTenLogLines)
{
    LateFailure late(5000);
    ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(late));
    const size_t controller = Connect();
    constexpr uint32_t kCommands = 200;
    for (uint32_t handle = 1; handle <= kCommands; ++handle) {
        const Bytes expected = Response(handle, 10);
        // ASSERT stops at the first wrong answer; with EXPECT, a device that had gone silent would
        // cost the receive timeout for each remaining command.
        ASSERT_EQ(Hex(expected), Exchange(controller, Request(handle, 5000, 3, 10), expected)) << handle;
    }
    // Counts the lines in the whole log, so the limit is checked over all 200 failures together
    // and not per command.
    size_t lines = 0;
    for (const std::string& line : m_ocf.lastLogger->sink.Lines()) {
        lines += line.find("failure execution rc = ") != std::string::npos ? 1 : 0;
    }
    // Exactly 10: fewer would hide failures a maintainer should see, and more would let a
    // controller flood the log.
    EXPECT_EQ(lines, 10u);
}

TEST_F(CommandHandlerTest, APendingMessageIsHandledWithoutWaitingForNewBytes)
{
    // Makes the network handle one message per pass, so the second command of the PDU stays
    // pending after the first is answered.
    m_network->oneMessagePerPass = true;
    const size_t controller = Connect();
    // Two commands in one PDU: GetOcaVersion with handles 1 and 2.
    Bytes two = Request(1, 1, 3, 1);
    const Bytes second = Request(2, 1, 3, 1);
    // Skips the second request's 10-byte header, because both commands share the first one's.
    two.insert(two.end(), second.begin() + 10, second.end());
    // Two commands of 17 bytes and one header make 44 bytes; the stored size leaves out the first,
    // so it is 43. That fits the low byte of the size field, and the upper bytes stay 0.
    two[6] = static_cast<uint8_t>(two.size() - 1);
    // The low byte of the message count, now two commands in the PDU.
    two[9] = 0x02;
    Send(controller, two);
    const Bytes first = Response(1, 0, {0x01, 0x00, 0x01});
    EXPECT_EQ(Hex(first), Hex(Receive(controller, first.size())));
    // Makes sure the first answer did not bring the second command with it, or the long pass below
    // would prove nothing.
    ASSERT_TRUE(m_network->HasPendingMessage());
    // Nothing more will arrive: a pass that waited for the socket would never end.
    Handler().RunWithTimeout(0xFFFFFFFFu);
    const Bytes answer = Response(2, 0, {0x01, 0x00, 0x01});
    EXPECT_EQ(Hex(answer), Hex(Receive(controller, answer.size())));

    // A partial PDU is not a pending message: the next pass waits for its descriptor.
    Send(controller, {0x3B, 0x00, 0x01, 0x00});
    // A short timeout, because this pass is meant to wait and has nothing to wake it: four bytes
    // are not even a whole header.
    Handler().RunWithTimeout(10);
    EXPECT_FALSE(m_network->HasPendingMessage());
}

// ---- locks across sessions

TEST_F(CommandHandlerTest, ObjectLockedByAnotherSessionAnswersLocked)
{
    const size_t owner = Connect();
    const size_t other = Connect();
    // Lock (1.3) by the first controller.
    EXPECT_EQ(Hex(Response(1, 0)), Exchange(owner, Request(1, kAgentONo, 1, 3), Response(1, 0)));
    // SetLabel (2.2) "x" from the other: Locked, with no parameters.
    const Bytes setLabel = {0x01, 0x00, 0x01, 'x'};
    // Status 3 with a result count of 0. The owner's identical request succeeds below, so it is
    // the session that decides and not the method.
    EXPECT_EQ(Hex(Response(2, 3)), Exchange(other, Request(2, kAgentONo, 2, 2, setLabel), Response(2, 3)));
    // The owner itself may.
    EXPECT_EQ(Hex(Response(3, 0)), Exchange(owner, Request(3, kAgentONo, 2, 2, setLabel), Response(3, 0)));
}

// A lock on object 1 covers the whole device: the other session is refused on the agent and on the
// network, although the owner locked neither.
TEST_F(CommandHandlerTest, DeviceManagerLockLocksEveryObject)
{
    const size_t owner = Connect();
    const size_t other = Connect();
    EXPECT_EQ(Hex(Response(1, 0)), Exchange(owner, Request(1, 1, 1, 3), Response(1, 0)));
    // Even GetRole, which changes nothing, is refused while the device manager is locked.
    EXPECT_EQ(Hex(Response(2, 3)), Exchange(other, Request(2, kAgentONo, 1, 5), Response(2, 3)));
    EXPECT_EQ(Hex(Response(3, 3)),
              Exchange(other, Request(3, LoopbackNetwork::kObjectNumber, 3, 1), Response(3, 3)));
}

TEST_F(CommandHandlerTest, LostSessionsGiveUpTheirLocks)
{
    const Bytes setLabel = {0x01, 0x00, 0x01, 'y'};
    // Ended by the controller, and ended by the device (as the security switch does).
    for (bool byDevice : {false, true}) {
        SCOPED_TRACE(byDevice ? "closed by the device" : "closed by the controller");
        const size_t owner = Connect();
        const size_t other = Connect();
        // Noted while the connection is alive, because the checks after the close need the number.
        const uint16_t ownerSession = Session(owner);
        EXPECT_EQ(Hex(Response(1, 0)), Exchange(owner, Request(1, kAgentONo, 1, 3), Response(1, 0)));
        // Shows that the lock holds for the other session before the owner goes; otherwise the
        // success at the end would say nothing. In the second round the new owner can lock the
        // agent only because the first round's lock was given up.
        EXPECT_EQ(Hex(Response(2, 3)), Exchange(other, Request(2, kAgentONo, 2, 2, setLabel), Response(2, 3)));
        if (byDevice) {
            m_network->CloseSession(ownerSession);
        } else {
            Disconnect(owner);
        }
        // Waits until the handler has forgotten the session, which it shows by answering 0 for the
        // network. The network notices the close earlier than the handler, so trying the label at
        // once could still meet the lock.
        EXPECT_TRUE(PassUntil([&]() { return Handler().GetSessionNetwork(ownerSession) == 0; }));
        EXPECT_EQ(ownerSession, m_network->GetDisconnected().back());
        EXPECT_EQ(Hex(Response(3, 0)), Exchange(other, Request(3, kAgentONo, 2, 2, setLabel), Response(3, 0)));
    }
}

// ---- sessions

TEST_F(CommandHandlerTest, SessionsRiseFromTwoAndAreNotReusedBeforeTheWrap)
{
    const size_t a = Connect();
    const size_t b = Connect();
    const size_t c = Connect();
    EXPECT_EQ(2, Session(a));
    EXPECT_EQ(3, Session(b));
    EXPECT_EQ(4, Session(c));
    EXPECT_EQ(LoopbackNetwork::kObjectNumber, Handler().GetSessionNetwork(3));
    Disconnect(b);
    ASSERT_TRUE(PassUntil([&]() { return Handler().GetSessionNetwork(3) == 0; }));
    // Number 3 is free again by now, yet the search goes on from the last number given out, so a
    // late message for the old session cannot reach a new one.
    EXPECT_EQ(5, Session(Connect()));

    // Hand out numbers up to the top; the next search wraps, skips 0 and 1
    // and the live 2, and takes the freed 3.
    uint16_t last = 0;
    // The guard ends the loop if 65535 never comes. Numbers made here belong to no connection, so
    // they do not count as live.
    for (int guard = 0; guard < 70000 && last != 65535; ++guard) {
        last = Handler().CreateSessionID();
    }
    ASSERT_EQ(65535, last);
    // After 65535 the search passes over 0, 1 and the live 2, and finds 3, which Disconnect freed.
    EXPECT_EQ(3, Session(Connect()));
    // 4 and 5 are still connected, so 6 is next. The loop above already gave it out, but no
    // session uses it.
    EXPECT_EQ(6, Handler().CreateSessionID());
}

TEST_F(CommandHandlerTest, NoSessionIsHandedOutWhenAllAreLive)
{
    // The last number handed out becomes 40000.
    while (Handler().CreateSessionID() != 40000) {
    }
    std::vector<uint16_t> all;
    // The counter is wider than a session number: a 16-bit one would wrap from 65535 to 0 and the
    // loop would never end.
    for (uint32_t session = 2; session <= 65535; ++session) {
        all.push_back(static_cast<uint16_t>(session));
    }
    m_network->AnnounceSessions(all);
    // The pass carries the announced sessions into the handler's table; until then the handler
    // would treat their numbers as free.
    Handler().RunWithTimeout(0);
    // 0 means that no number is available, which is unambiguous because 0 is never given to a
    // session.
    EXPECT_EQ(0, Handler().CreateSessionID());
    EXPECT_TRUE(Logged("No available session IDs"));

    // The one freed number is found again, though it is where the search starts.
    m_network->CloseSession(40000);
    Handler().RunWithTimeout(0);
    // The search goes from 40001 to 65535, then from 2 upwards, and reaches 40000 last. One that
    // stopped a step early would return 0.
    EXPECT_EQ(40000, Handler().CreateSessionID());
}

// ---- messages a controller should not send

TEST_F(CommandHandlerTest, ResponsesAndNotificationsFromAControllerAreLoggedAndNotAnswered)
{
    const size_t controller = Connect();
    // A well-formed response, so it is refused for its type and not for its layout: size 10 (4 for
    // the size, 4 for the handle, 1 each for status and count), then handle 77.
    Bytes response;
    AppendU32(response, 10);
    AppendU32(response, 77);
    response.push_back(0x00);
    response.push_back(0x00);
    Send(controller, Pdu(3, response));
    // The first answer is the one to the command that follows.
    const Bytes expected = Response(9, 0, {0x01, 0x00, 0x01});
    EXPECT_EQ(Hex(expected), Exchange(controller, Request(9, 1, 3, 1), expected));
    // The log line names the session, so a maintainer can tell which controller misbehaved.
    EXPECT_TRUE(Logged("Controller message received on device for session " + std::to_string(Session(controller))));
}

// ---- notifications

TEST_F(CommandHandlerTest, NotificationsReachTheControllerOfTheSession)
{
    // The connection is needed first, because SendNotifications finds the network through the
    // session number.
    const size_t controller = Connect();
    const uint8_t context[] = {0xAB, 0xCD};
    const OcaEventData event(OcaEvent(kAgentONo, OcaEventID(1, 1)));
    const std::vector<OcaNotificationData> list{
        OcaNotificationData(5000, OcaMethodID(3, 1), OcaBlob(2, context), event)};
    ASSERT_TRUE(Handler().SendNotifications(OCANOTIFICATIONDELIVERYMODE_RELIABLE, Session(controller), list,
                                            Ocp1NetworkAddress()));
    // The notification's size is 0x19, 25 bytes: 4 for the size, 8 for target and method, 1 for
    // the count, 4 for the context and 8 for the event. With the header that makes 35, stored as
    // 0x22, which is 34.
    const Bytes expected = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x22, 0x02, 0x00, 0x01,  // header
                            0x00, 0x00, 0x00, 0x19,                                      // size
                            0x00, 0x00, 0x13, 0x88, 0x00, 0x03, 0x00, 0x01,              // 5000, 3.1
                            0x02,                                                        // context, event
                            0x00, 0x02, 0xAB, 0xCD,                                      // context
                            0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x01};             // emitter 4096, 1.1
    EXPECT_EQ(Hex(expected), Hex(Receive(controller, expected.size())));

    // No connection has session 999, so there is no network to send through and the call fails.
    EXPECT_FALSE(Handler().SendNotifications(OCANOTIFICATIONDELIVERYMODE_RELIABLE, 999, list, Ocp1NetworkAddress()));
    EXPECT_TRUE(Logged("Unable to find network for sessionID 999"));
    // An empty list succeeds even for the unknown session, since there is nothing to deliver.
    EXPECT_TRUE(Handler().SendNotifications(OCANOTIFICATIONDELIVERYMODE_RELIABLE, 999, {}, Ocp1NetworkAddress()));
}

// Session 1 stands for the device itself, which is why controllers are numbered from 2. Such
// notifications need no connection and run the subscriber's method directly.
TEST_F(CommandHandlerTest, LocalNotificationsRunTheSubscriberInsideTheDevice)
{
    const uint8_t context[] = {0x01};
    const OcaEventData event(OcaEvent(kAgentONo, OcaEventID(1, 1)));
    // The missing subscriber 4999 stands in the middle, so the third entry shows that the handler
    // goes on after a failure.
    const std::vector<OcaNotificationData> list{
        OcaNotificationData(kRecorderONo, OcaEventHandler::GetOnEventMethodID(), OcaBlob(1, context), event),
        OcaNotificationData(4999, OcaEventHandler::GetOnEventMethodID(), OcaBlob(1, context), event),
        OcaNotificationData(kRecorderONo, OcaEventHandler::GetOnEventMethodID(), OcaBlob(), event),
    };
    // The missing subscriber fails the call; the others are still served.
    EXPECT_FALSE(Handler().SendNotifications(OCANOTIFICATIONDELIVERYMODE_RELIABLE, 1, list, Ocp1NetworkAddress()));
    EXPECT_TRUE(Logged("Object with object number 4999 not found"));
    // Both calls have already been made when SendNotifications returns; no handler pass is run in
    // between.
    ASSERT_EQ(2u, m_recorder->calls.size());
    for (const auto& call : m_recorder->calls) {
        EXPECT_EQ(1, call.session);
        EXPECT_EQ(kAgentONo, call.emitter);
        // The context and the event data are the two parameters, and the context counts even when
        // it is empty.
        EXPECT_EQ(2, call.parameterCount);
    }
    EXPECT_EQ(Bytes{0x01}, m_recorder->calls[0].context);
    EXPECT_EQ(Bytes{}, m_recorder->calls[1].context);
}

TEST_F(CommandHandlerTest, LocalNotificationsNeedTheLocalPool)
{
    // Takes the local message pool away but leaves the recorder in the block tree, so the failure
    // below cannot come from a missing subscriber.
    Handler().Shutdown();
    const OcaEventData event(OcaEvent(kAgentONo, OcaEventID(1, 1)));
    const std::vector<OcaNotificationData> list{
        OcaNotificationData(kRecorderONo, OcaEventHandler::GetOnEventMethodID(), OcaBlob(), event)};
    EXPECT_FALSE(Handler().SendNotifications(OCANOTIFICATIONDELIVERYMODE_RELIABLE, 1, list, Ocp1NetworkAddress()));
    EXPECT_TRUE(Logged("Local notifications cannot be handled"));
    // The call must fail before it reaches the subscriber, not after delivering part of the list.
    EXPECT_TRUE(m_recorder->calls.empty());
}

// ---- device reset

TEST_F(CommandHandlerTest, DeviceResetRequestOfANetworkResetsTheDevice)
{
    // A pass without a request must not restart anything; this makes the count of 1 below
    // attributable to the request.
    Handler().RunWithTimeout(0);
    EXPECT_EQ(0, m_restart.reboots);
    m_network->RequestDeviceReset();
    // The request is acted on by the handler's next pass, so the count is checked after it.
    Handler().RunWithTimeout(0);
    EXPECT_EQ(1, m_restart.reboots);
}

}  // namespace

// ---- every manager at its fixed object number, end to end

namespace {

// Reports one fixed component version and accepts each update step without doing anything, which
// is enough to test the dispatch to object 3.
class TestFirmwareManager : public OcaFirmwareManager
{
public:
    OcaStatus GetComponentVersions(OcaList<OcaVersion>& versions) const override
    {
        // Cleared first, so the answer holds exactly one version whatever the caller's list
        // contained.
        versions.Clear();
        versions.Add(OcaVersion(1, 2, 3, OCACOMPONENT_BOOTLOADER));
        return OCASTATUS_OK;
    }
    OcaStatus StartUpdateProcess() override { return OCASTATUS_OK; }
    OcaStatus BeginActiveImageUpdate(OcaComponent) override { return OCASTATUS_OK; }
    OcaStatus AddImageData(uint32_t, const OcaBlob&) override { return OCASTATUS_OK; }
    OcaStatus VerifyImage(const OcaBlob&) override { return OCASTATUS_OK; }
    OcaStatus EndActiveImageUpdate() override { return OCASTATUS_OK; }
    OcaStatus BeginPassiveComponentUpdate(OcaComponent, const OcaNetworkAddress&, const OcaString&) override
    {
        return OCASTATUS_OK;
    }
    OcaStatus EndUpdateProcess() override { return OCASTATUS_OK; }
};

// Keeps the time in a plain variable: it does not advance, so the expected answer can be written
// out byte by byte.
class TestDeviceTimeManager : public OcaDeviceTimeManager
{
public:
    OcaStatus GetDeviceTimeValue(uint64_t& time) const override
    {
        time = m_time;
        return OCASTATUS_OK;
    }
    OcaStatus SetDeviceTimeValue(uint64_t time) override
    {
        m_time = time;
        return OCASTATUS_OK;
    }

private:
    // Eight different bytes, so a wrong byte order or a lost half would show in the answer.
    uint64_t m_time = 0x0123456789ABCDEFull;
};

// Supplies the values a media clock would read from hardware. The type handed to the base
// constructor is what the managers test reads back as 2.
class TestMediaClock : public OcaMediaClock
{
public:
    explicit TestMediaClock(uint32_t objectNumber)
        : OcaMediaClock(objectNumber, true, OcaString("Clock"), OCAMEDIACLOCKTYPE_NETWORK, 0,
                        OcaList<OcaMediaClockRate>())
    {
    }
    OcaStatus SetTypeValue(OcaMediaClockType) override { return OCASTATUS_OK; }
    OcaStatus SetDomainIDValue(uint16_t) override { return OCASTATUS_OK; }
    OcaStatus GetRateValue(OcaMediaClockRate& rate) const override
    {
        rate = OcaMediaClockRate(48000.0f, 0.0f, 0.0f, 0.0f);
        return OCASTATUS_OK;
    }
    OcaStatus SetRateValue(const OcaMediaClockRate&) override { return OCASTATUS_OK; }
    OcaStatus GetLockStateValue(OcaMediaClockLockState& state) const override
    {
        state = OCAMEDIACLOCKLOCKSTATE_LOCKED;
        return OCASTATUS_OK;
    }
};

class ManagersTest : public CommandHandlerTest
{
protected:
    static constexpr uint32_t kClockONo = 4098;

    // The base class runs first, because the objects made here need the host interface, the root
    // block and the handler to exist.
    void SetUp() override
    {
        CommandHandlerTest::SetUp();
        ASSERT_TRUE(OcaSecurityManager::GetInstance()->Initialize());
        // Made once the host interface can give them their mutexes.
        m_firmware = std::make_unique<TestFirmwareManager>();
        m_time = std::make_unique<TestDeviceTimeManager>();
        ASSERT_TRUE(m_firmware->Initialize());
        ASSERT_TRUE(OcaMediaClockManager::GetInstance()->Initialize());
        ASSERT_TRUE(m_time->Initialize());
        m_clock = std::make_unique<TestMediaClock>(kClockONo);
        ASSERT_TRUE(OcaBlock::GetRootBlock()->AddObject(*m_clock));
    }
    // Undoes this class's part before the base class does its own, which frees the host interface
    // and then expects every mutex to be gone.
    void TearDown() override
    {
        m_clock.reset();
        m_time->Shutdown();
        m_time.reset();
        OcaMediaClockManager::GetInstance()->Shutdown();
        OcaMediaClockManager::FreeInstance();
        m_firmware->Shutdown();
        m_firmware.reset();
        OcaSecurityManager::GetInstance()->Shutdown();
        OcaSecurityManager::FreeInstance();
        CommandHandlerTest::TearDown();
    }

    std::unique_ptr<TestFirmwareManager> m_firmware;
    std::unique_ptr<TestDeviceTimeManager> m_time;
    std::unique_ptr<TestMediaClock> m_clock;
};

// Builds one entry of the device manager's list: object number, name, class ID and class version
// 1. The class ID has three fields, 1, 3 and classIndex, so the network manager is 1.3.6.
Bytes Descriptor(uint32_t objectNumber, const std::string& name, uint16_t classIndex)
{
    Bytes bytes;
    AppendU32(bytes, objectNumber);
    const Bytes text = Text(name);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), {0x00, 0x03, 0x00, 0x01, 0x00, 0x03});
    AppendU16(bytes, classIndex);
    AppendU16(bytes, 1);
    return bytes;
}

TEST_F(ManagersTest, EachManagerAnswersAtItsObjectNumber)
{
    const size_t controller = Connect();
    // One result, a list of 0x0006 entries, which the loop below appends.
    Bytes managers{0x01, 0x00, 0x06};
    // The entries stand in order of object number, not of start-up: the network manager starts
    // before the security manager but is listed after it.
    for (const Bytes& one : {Descriptor(1, "DeviceManager", 1), Descriptor(2, "SecurityManager", 2),
                             Descriptor(3, "FirmwareManager", 3), Descriptor(6, "NetworkManager", 6),
                             Descriptor(7, "MediaClockManager", 7), Descriptor(10, "DeviceTimeManager", 10)}) {
        managers.insert(managers.end(), one.begin(), one.end());
    }
    struct Case
    {
        const char* name;
        uint32_t target;
        uint16_t index;
        uint8_t status;
        Bytes results;
    };
    // The object numbers in the lists are those of this fixture: 0x2328 is 9000, the loopback
    // network, and 0x1002 is 4098, the clock. Failures carry a result count of 0, and number 4
    // answers status 5 like any other unknown object.
    const Case cases[] = {
        {"device manager: managers", 1, 19, 0, managers},
        {"security manager: keys while security is off", 2, 5, 9, {0x00}},
        {"firmware manager: component versions", 3, 1, 0,
         {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}},
        {"no subscription manager yet", 4, 1, 5, {0x00}},
        {"network manager: networks", 6, 1, 0, {0x01, 0x00, 0x01, 0x00, 0x00, 0x23, 0x28}},
        {"network manager: stream networks", 6, 2, 0, {0x01, 0x00, 0x00}},
        {"media clock manager: clocks", 7, 1, 0, {0x01, 0x00, 0x01, 0x00, 0x00, 0x10, 0x02}},
        {"device time manager: time", 10, 1, 0, {0x01, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"media clock: type", kClockONo, 1, 0, {0x01, 0x02}},
    };
    uint32_t handle = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameter count: 0 suits the other cases, whose methods take nothing.
        Bytes parameters{0x00};
        // The security manager's method takes a key identity, so one is sent; the refusal then
        // comes from security being off and not from a missing parameter.
        if (c.target == 2) {
            // DeletePreSharedKey("OCA-PSK").
            parameters = {0x01};
            const Bytes identity = Text("OCA-PSK");
            parameters.insert(parameters.end(), identity.begin(), identity.end());
        }
        const Bytes expected = Response(handle, c.status, c.results);
        EXPECT_EQ(Hex(expected), Exchange(controller, Request(handle, c.target, 3, c.index, parameters), expected));
        ++handle;
    }
}

}  // namespace
