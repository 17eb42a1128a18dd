// The routing agent's unit-test fixture: the managers' host with the agent
// singleton taken down after each test, a routing bridge stand-in whose
// answers the test chooses and which records every call, and a delegate per
// event that keeps what it is handed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OcaMediaClockManager.h"
#include "VelinRuviAgent.h"
#include "VelinRuviMediaClocks.h"
#include "oca_manager_fixture.h"

namespace velin_agent_test {

using oca_core::RecordingDelegate;
using oca_managers::Bytes;
using oca_managers::Concat;
using oca_managers::Text;
using oca_managers::U16;
using oca_managers::U32;

// A routing bridge whose values and results the test sets; every call is
// recorded as its name and its arguments joined by '|'.
class FakeBridge : public IVelinRuvi
{
public:
    // Calls without arguments are recorded as the bare name, since Record puts a '|' only in front
    // of an argument. The value returned is the shared result flag.
    bool EnableControlSecurity() override { return Record("EnableControlSecurity"); }
    bool DisableControlSecurity() override { return Record("DisableControlSecurity"); }
    bool GetGeneralConfiguration(RuviDeviceType& type, std::string& hostName, std::string& ip, std::string& netmask,
                                 std::string& gateway, std::string& dns1, std::string& dns2,
                                 std::string& domain) override
    {
        // The outputs are filled before the result is looked at, so a call that returns false
        // still hands these values back. Only the device type can be chosen by the test; the texts
        // are fixed.
        type = deviceType;
        hostName = "node";
        ip = "10.9.0.10";
        netmask = "255.255.255.0";
        gateway = "10.9.0.1";
        dns1 = "10.9.0.2";
        dns2 = "10.9.0.3";
        domain = "sub.tamor.velin";
        return Record("GetGeneralConfiguration");
    }
    bool ConfigureGeneral(RuviDeviceType type, const std::string& hostName, const std::string& ip,
                          const std::string& netmask, const std::string& gateway, const std::string& dns1,
                          const std::string& dns2, const std::string& domain) override
    {
        // The type is recorded as its decimal number, and an empty text still takes its place
        // between two bars, so the position of each argument in the record stays the same.
        return Record("ConfigureGeneral", {std::to_string(type), hostName, ip, netmask, gateway, dns1, dns2, domain});
    }
    bool GetDhcpConfiguration(bool& enabled, std::string& rangeStart, std::string& rangeEnd) override
    {
        enabled = true;
        rangeStart = "10.9.0.100";
        rangeEnd = "10.9.0.200";
        return Record("GetDhcpConfiguration");
    }
    bool ConfigureDhcp(bool enabled, const std::string& peer, const std::string& subnet, const std::string& netmask,
                       const std::string& dnsServer, const std::string& gateway, const std::string& rangeStart,
                       const std::string& rangeEnd) override
    {
        // The flag comes first as "1" or "0", then the seven texts in parameter order, so two
        // swapped addresses give a different record.
        return Record("ConfigureDhcp",
                      {Flag(enabled), peer, subnet, netmask, dnsServer, gateway, rangeStart, rangeEnd});
    }
    bool GetIgmpConfiguration(bool& enabled, uint16_t& version, uint16_t& rate) override
    {
        enabled = true;
        version = 3;
        rate = 300;
        return Record("GetIgmpConfiguration");
    }
    bool ConfigureIgmp(bool enabled, uint16_t version, uint16_t rate) override
    {
        // ConfigureIgmp(true, 3, 300) is recorded as "ConfigureIgmp|1|3|300".
        return Record("ConfigureIgmp", {Flag(enabled), std::to_string(version), std::to_string(rate)});
    }
    bool GetUnicastDevices(std::vector<std::string>& addresses,
                           std::vector<RuviRedundantUnicastDevice>& redundantDevices) override
    {
        // Both lists are assigned, not appended to, so whatever the caller's vectors held is
        // replaced. With the defaults the caller gets two empty lists.
        addresses = unicastAddresses;
        redundantDevices = redundantPairs;
        return Record("GetUnicastDevices");
    }
    bool GetDnsConfiguration(std::string& subnet, std::string& netmask, std::string& parent) override
    {
        subnet = "10.9.0.0";
        netmask = "255.255.255.0";
        parent = "10.1.0.1";
        return Record("GetDnsConfiguration");
    }
    bool ConfigureDns(bool redundant, const std::string& domainName, const std::string& subnet,
                      const std::string& netmask, const std::string& peer, const std::string& parent) override
    {
        return Record("ConfigureDns", {Flag(redundant), domainName, subnet, netmask, peer, parent});
    }
    bool GetSubdomainList(std::vector<SubdomainItem>& list) override
    {
        list = subdomains;
        return Record("GetSubdomainList");
    }
    bool GetCarpConfiguration(bool& enabled, uint16_t& virtualHostId, std::string& sharedAddress) override
    {
        enabled = true;
        virtualHostId = 7;
        sharedAddress = "10.9.0.77";
        return Record("GetCarpConfiguration");
    }
    bool ConfigureCarp(bool enabled, uint16_t virtualHostId, const std::string& sharedAddress) override
    {
        return Record("ConfigureCarp", {Flag(enabled), std::to_string(virtualHostId), sharedAddress});
    }
    bool GetStatistics(uint32_t& uptimeSeconds, uint16_t& cpuLoad, int16_t& temperature, uint32_t& rxBytesPerSecond,
                       uint32_t& rxPacketErrors, uint32_t& txBytesPerSecond, uint32_t& txPacketErrors,
                       uint32_t& dhcpClients, uint32_t& dnsRecords, uint32_t& memoryUsedKb,
                       bool& overMemoryThreshold) override
    {
        // The values all differ, so two counters swapped on their way through the agent show up.
        // The temperature is negative, so treating it as unsigned shows as well.
        uptimeSeconds = 3600;
        cpuLoad = 12;
        temperature = -5;
        rxBytesPerSecond = 1;
        rxPacketErrors = 2;
        txBytesPerSecond = 3;
        txPacketErrors = 4;
        dhcpClients = 5;
        dnsRecords = 6;
        memoryUsedKb = 7;
        overMemoryThreshold = true;
        return Record("GetStatistics");
    }
    bool ResetToDefault() override { return Record("ResetToDefault"); }
    bool GetDiagnosticsViewEnabled(bool& enabled) override
    {
        enabled = true;
        return Record("GetDiagnosticsViewEnabled");
    }
    bool ConfigureDiagnosticsView(bool enable, const std::string& userName, const std::string& digest) override
    {
        return Record("ConfigureDiagnosticsView", {Flag(enable), userName, digest});
    }
    // These three bypass Record: they leave nothing in calls, and Initialize succeeds even when
    // result is false.
    void Run() override {}
    bool Initialize() override { return true; }
    bool IsLinkUp() const override { return linkUp; }

    // Records are kept in call order and are not cleared by the fixture, so a test that compares
    // the whole list also sees the calls made while the agent was being initialized.
    std::vector<std::string> calls;
    // One flag answers for every recorded call. To let one call succeed and a later one fail, a
    // test changes it in between.
    bool result = true;
    bool linkUp = true;
    RuviDeviceType deviceType = RuviDeviceTypeSlaveSingleNode;
    std::vector<std::string> unicastAddresses;
    std::vector<RuviRedundantUnicastDevice> redundantPairs;
    std::vector<SubdomainItem> subdomains;

private:
    static std::string Flag(bool value) { return value ? "1" : "0"; }
    // Builds the record and returns result. The call is stored before the result is returned, so a
    // call that is told to fail is still in the list.
    bool Record(const std::string& name, const std::vector<std::string>& arguments = {})
    {
        std::string call = name;
        for (const std::string& argument : arguments) {
            call += "|" + argument;
        }
        calls.push_back(call);
        return result;
    }
};

// A notification handler that only takes the registration slot.
class OtherHandler : public VelinRuviHelper::IVelinRuviNotificationEventHandler
{
public:
    // The bodies are empty, so an event delivered to this handler leaves no trace.
    void OnMemoryUtilization(uint8_t) override {}
    void OnDNSUtilization(uint32_t) override {}
    void OnNodeNameInformationChanged(const std::string&, const std::string&, const std::string&,
                                      const std::string&) override
    {
    }
    void OnDomainNameInformationChanged(RuviDeviceType, const std::string&, const std::string&, const std::string&,
                                        const std::string&, const std::string&) override
    {
    }
    void OnPTPInformationChanged(uint8_t, int, int) override {}
    void OnDNSInformationChanged(bool, bool, bool) override {}
};

// googletest builds a new fixture object for each test, but the agent is a singleton that would
// outlive it. SetUp and TearDown therefore tie the agent and its bridge source to the life of one
// fixture.
class AgentTest : public oca_managers::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // The lambda reads bridgeAvailable each time it is called, so a test can withdraw the
        // bridge after SetUp has run. It captures this, so it must not stay registered once the
        // fixture is gone.
        VelinRuviAgent::SetRuviObjectSource([this] { return bridgeAvailable ? &bridge : nullptr; });
    }
    // The order matters: the agent goes first, while the bridge it may use still exists, then the
    // source that points into this fixture, and the base class last, as the reverse of SetUp.
    void TearDown() override
    {
        VelinRuviAgent::FreeInstance();
        VelinRuviAgent::SetRuviObjectSource(nullptr);
        ManagerTest::TearDown();
    }

    // The pointer is dereferenced unchecked, so GetInstance must have an instance to return.
    VelinRuviAgent& Agent() { return *VelinRuviAgent::GetInstance(); }
    // EXPECT is used because ASSERT works only in functions returning void. A failed Initialize is
    // reported, and the test goes on with the agent as it is.
    VelinRuviAgent& InitializedAgent()
    {
        EXPECT_TRUE(Agent().Initialize());
        return Agent();
    }
    // Sends the call through the base fixture as kController, with the 3 fixed. The count is
    // passed on as given and not derived from bytes, so a caller that supplies bytes must also
    // supply the matching count.
    OcaStatus CallAgent(uint16_t index, uint8_t count = 0, const Bytes& bytes = {})
    {
        return Call(Agent(), kController, 3, index, count, bytes);
    }

    // The source hands out a plain pointer to this member, so the fixture keeps ownership, and the
    // bridge is destroyed only after TearDown has freed the agent.
    FakeBridge bridge;
    bool bridgeAvailable = true;
};

}  // namespace velin_agent_test
