// The neighbour discovery agent's unit-test fixture: the managers' host, the
// Velin host interface with a neighbour discovery object whose answers the
// test chooses, and an agent built fresh for each test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VelinHostInterface.h"
#include "VelinHostInterfaceFactory.h"
#include "VelinNeighborDiscoveryAgent.h"
#include "oca_manager_fixture.h"

namespace nd_agent_test {

using oca_core::RecordingDelegate;
using oca_managers::Bytes;
using oca_managers::Concat;
using oca_managers::Text;
using oca_managers::U16;
using oca_managers::U32;

// What the host object answers; shared with the object the host interface owns.
struct HostAnswers
{
    // Returned by each getter of the fake. The outputs are filled even when this is false, so a
    // test can tell whether the agent wrongly uses the answers of a failed call.
    bool result = true;
    NeighborDiscoveryProtocolType protocol = kNeighborDiscoveryProtocolLLDP;
    NeighborDiscoveryChassisIdSubType chassisSubType = kChassisIdMacAddress;
    std::string chassisId = "00:11:22:33:44:55";
    std::string systemName = "stage-left";
    std::string systemDescription = "Linux";
    std::vector<LocalPort> localPorts;
    std::vector<RemotePort> remotePorts;
    bool overflow = false;
    // The local port ids asked for, in call order; failed queries are recorded too.
    std::vector<std::string> remoteQueries;
};

// Holds a reference, not a copy: a test may change the answers at any time and the next call sees
// them. The answers must therefore outlive this object.
class FakeNeighborDiscovery : public IVelinNeighborDiscovery
{
public:
    explicit FakeNeighborDiscovery(HostAnswers& answers) : m_answers(answers) {}

    bool GetEnabledProtocol(NeighborDiscoveryProtocolType& protocol) const override
    {
        protocol = m_answers.protocol;
        return m_answers.result;
    }
    bool GetChassisID(NeighborDiscoveryChassisIdSubType& subType, std::string& id) const override
    {
        subType = m_answers.chassisSubType;
        id = m_answers.chassisId;
        return m_answers.result;
    }
    bool GetSystemName(std::string& name) const override
    {
        name = m_answers.systemName;
        return m_answers.result;
    }
    bool GetSystemDescription(std::string& description) const override
    {
        description = m_answers.systemDescription;
        return m_answers.result;
    }
    bool GetLocalPorts(std::vector<LocalPort>& ports) const override
    {
        // A failing host may have appended already: the agent must not pass that on.
        ports.insert(ports.end(), m_answers.localPorts.begin(), m_answers.localPorts.end());
        return m_answers.result;
    }
    bool GetRemotePortsForLocal(const std::string& localPortId, std::vector<RemotePort>& ports) const override
    {
        // Allowed in a const method because the member is a reference; its constness does not
        // reach the object referred to.
        m_answers.remoteQueries.push_back(localPortId);
        // Replaces the caller's list, whereas GetLocalPorts appends to it.
        ports = m_answers.remotePorts;
        return m_answers.result;
    }
    bool GetStatistics(uint32_t& transmitted, uint32_t& received, uint32_t& discarded, uint32_t& unrecognized,
                       uint32_t& agedOut, uint32_t& inserted, uint32_t& deleted) const override
    {
        // Seven different numbers, so that two counters swapped on their way through the agent
        // show up in a test.
        transmitted = 1;
        received = 2;
        discarded = 3;
        unrecognized = 4;
        agedOut = 5;
        inserted = 6;
        deleted = 7;
        return m_answers.result;
    }
    bool GetIsOverflow(bool& overflow) const override
    {
        overflow = m_answers.overflow;
        return m_answers.result;
    }

private:
    HostAnswers& m_answers;
};

class NeighborDiscoveryFactory : public VelinHostInterfaceLinuxFactory
{
public:
    explicit NeighborDiscoveryFactory(HostAnswers& answers) : m_answers(answers) {}
    IVelinRuvi* CreateRuviObject(uint32_t) const override { return nullptr; }
    IVelinOcp1Network* CreateOcp1NetworkObject() const override { return nullptr; }
    IVelinNeighborDiscovery* CreateNeighborDiscoveryObject() const override
    {
        // Each object made here shares the one set of answers. A null result stands for a host
        // without neighbour discovery.
        return present ? new FakeNeighborDiscovery(m_answers) : nullptr;
    }
    IOcp1ServiceBrowser* CreateServiceBrowser() const override { return nullptr; }

    // Read when an object is requested, so a change affects later requests and leaves an existing
    // object alone.
    bool present = true;

private:
    HostAnswers& m_answers;
};

// A handler that only takes the registration slot.
class OtherHandler : public VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler
{
public:
    void OnNeighborOverflow(bool) override {}
    void OnNeighborChanged(const LocalPort&, NeighborDiscoveryChangeType) override {}
    void OnLocalPortChanged(const LocalPort&, bool) override {}
};

// Setup goes from the managers' host to the Velin host interface to the agent, and teardown runs
// the other way. The agent is built but not initialized, which lets a test look at it in that
// state first.
class NeighborAgentTest : public oca_managers::ManagerTest
{
protected:
    static constexpr uint32_t kAgentONo = 6000;

    void SetUp() override
    {
        ManagerTest::SetUp();
        // Stored before the assertion, because a failed ASSERT_TRUE leaves SetUp at once while
        // googletest still runs TearDown, which needs to know whether the host started.
        m_hostStarted = VelinHostInterface::GetInstance()->Initialize(factory, 1, 0);
        ASSERT_TRUE(m_hostStarted);
        agent = std::make_unique<VelinNeighborDiscoveryAgent>(kAgentONo, true);
    }
    void TearDown() override
    {
        // Destroyed first, while the host interface it works with still exists.
        agent.reset();
        if (m_hostStarted) {
            VelinHostInterface::GetInstance()->Terminate();
        }
        // Done even when initialization failed, so that the next test does not inherit this
        // instance.
        VelinHostInterface::FreeInstance();
        ManagerTest::TearDown();
    }

    // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value;
    // after a failure the test goes on. Each call runs Initialize again, so keep the reference
    // when once is enough.
    VelinNeighborDiscoveryAgent& InitializedAgent()
    {
        EXPECT_TRUE(agent->Initialize());
        return *agent;
    }
    // Calls a method of level 3 by its index. The count is the number of parameters, not of bytes,
    // and has to fit what was put into bytes; the defaults make a call without parameters.
    OcaStatus CallAgent(uint16_t index, uint8_t count = 0, const Bytes& bytes = {})
    {
        return Call(*agent, kController, 3, index, count, bytes);
    }
    // The platform's view of the agent: what the host interface hands its events to.
    VelinNeighborDiscoveryHelper::IVelinNeighborDiscoveryNotificationEventHandler& Handler()
    {
        return agent->GetNotificationHandler();
    }

    // Declared before the factory, which binds a reference to it, and so destroyed after it. The
    // agent comes last and goes first.
    HostAnswers answers;
    NeighborDiscoveryFactory factory{answers};
    std::unique_ptr<VelinNeighborDiscoveryAgent> agent;

private:
    bool m_hostStarted = false;
};

// Fields not set here keep the defaults of LocalPort.
inline LocalPort HostLocalPort(uint8_t index, int32_t subType, const std::string& id, const std::string& description)
{
    LocalPort port;
    port.index = index;
    port.portIdSubType = subType;
    port.portId = id;
    port.portDescription = description;
    return port;
}

// Only the system name varies, so tests tell neighbours apart by it. The other texts differ from
// one another, which makes a mix-up of fields visible.
inline RemotePort HostRemotePort(const std::string& name)
{
    RemotePort port;
    port.age = 42;
    port.protocol = 3;
    port.chassisIdSubType = kChassisIdMacAddress;
    port.chassisId = "aa:bb";
    port.portIdSubType = kPortIdInterfaceName;
    port.portId = "lv1";
    port.systemName = name;
    port.systemDescription = "d";
    port.managementAddress = "10.77.0.2";
    return port;
}

}  // namespace nd_agent_test
