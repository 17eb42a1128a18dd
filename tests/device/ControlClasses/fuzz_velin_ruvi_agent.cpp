// Feeds arbitrary method calls to the routing agent as a controller could
// send them: the first byte picks the method index, the second the parameter
// count, the rest are the parameter bytes. Whatever the bytes, the agent must
// read within them, write its results within the response, and hand the
// routing bridge only values the routing model's rules accept: addresses as
// dotted quads (or empty), names as DNS names without control characters.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "OcaBlock.h"
#include "OcfHostInterface.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "VelinRuviAgent.h"
#include "fake_ocf_host.h"
#include "ruvi_validity.h"

namespace {

// Sizes the parameter block and the pooled response block; the response length is held against the
// same number.
constexpr uint32_t kBufferSize = 2048;
constexpr uint16_t kController = 2;

// Aborts in any build type, unlike assert under NDEBUG, so that libFuzzer records the input that
// broke a rule.
void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void RequireAddress(const std::string& text)
{
    in_addr parsed{};
    Require(text.empty() || inet_pton(AF_INET, text.c_str(), &parsed) == 1);
    Require(text.find('\0') == std::string::npos);
}

// The validity function gets a C string and sees nothing behind a zero byte, so the full string is
// searched for one separately. An empty name is accepted here; callers that need one must check
// for it themselves.
void RequireName(const std::string& text)
{
    Require(text.empty() || ruvi_dns_name_is_valid(text.c_str()) != 0);
    Require(text.find('\0') == std::string::npos);
}

// Answers every getter with fixed values and checks every value it is handed.
class CheckingBridge : public IVelinRuvi
{
public:
    bool EnableControlSecurity() override { return true; }
    bool DisableControlSecurity() override { return true; }
    // These answers meet the rules that ConfigureGeneral checks, so a value the agent reads here
    // and hands back unchanged does not trip them.
    bool GetGeneralConfiguration(RuviDeviceType& type, std::string& hostName, std::string& ip, std::string& netmask,
                                 std::string& gateway, std::string& dns1, std::string& dns2,
                                 std::string& domain) override
    {
        type = RuviDeviceTypeSlave;
        hostName = "node";
        ip = netmask = gateway = dns1 = dns2 = "10.0.0.1";
        domain = "tamor.velin";
        return true;
    }
    bool ConfigureGeneral(RuviDeviceType type, const std::string& hostName, const std::string& ip,
                          const std::string& netmask, const std::string& gateway, const std::string& dns1,
                          const std::string& dns2, const std::string& domain) override
    {
        // An upper bound on the enum's numeric value: a number from the wire that was cast without
        // a range check would fail here.
        Require(type <= RuviDeviceTypeSlaveSingleNode);
        RequireName(hostName);
        RequireName(domain);
        // The list holds pointers because an initializer list cannot hold references, and this way
        // no string is copied.
        for (const std::string* address : {&ip, &netmask, &gateway, &dns1, &dns2}) {
            RequireAddress(*address);
        }
        return true;
    }
    bool GetDhcpConfiguration(bool& enabled, std::string& rangeStart, std::string& rangeEnd) override
    {
        enabled = true;
        rangeStart = rangeEnd = "10.0.0.1";
        return true;
    }
    // The enable flag is left unnamed on purpose of the check: the seven addresses must be well
    // formed even when the service is being switched off.
    bool ConfigureDhcp(bool, const std::string& peer, const std::string& subnet, const std::string& netmask,
                       const std::string& dnsServer, const std::string& gateway, const std::string& rangeStart,
                       const std::string& rangeEnd) override
    {
        for (const std::string* address : {&peer, &subnet, &netmask, &dnsServer, &gateway, &rangeStart, &rangeEnd}) {
            RequireAddress(*address);
        }
        return true;
    }
    bool GetIgmpConfiguration(bool& enabled, uint16_t& version, uint16_t& rate) override
    {
        enabled = true;
        version = 3;
        rate = 1;
        return true;
    }
    bool ConfigureIgmp(bool enabled, uint16_t version, uint16_t rate) override
    {
        // Version and rate count only when enabling. Enabled with version 3 and rate 0 aborts,
        // while disabled with version 0 and rate 0 passes.
        Require(!enabled || ((version == 2 || version == 3) && rate != 0));
        return true;
    }
    bool GetUnicastDevices(std::vector<std::string>& addresses,
                           std::vector<RuviRedundantUnicastDevice>& redundantDevices) override
    {
        addresses = {"10.0.0.2"};
        redundantDevices = {{"10.0.0.3", "10.0.0.4", "10.0.0.5"}};
        return true;
    }
    bool GetDnsConfiguration(std::string& subnet, std::string& netmask, std::string& parent) override
    {
        subnet = netmask = parent = "10.0.0.0";
        return true;
    }
    bool ConfigureDns(bool, const std::string& domainName, const std::string& subnet, const std::string& netmask,
                      const std::string& peer, const std::string& parent) override
    {
        // Stricter than RequireName, which lets an empty name through. The flag is not looked at,
        // so a domain name is required when disabling too.
        Require(!domainName.empty());
        RequireName(domainName);
        for (const std::string* address : {&subnet, &netmask, &peer, &parent}) {
            RequireAddress(*address);
        }
        return true;
    }
    bool GetSubdomainList(std::vector<SubdomainItem>& subdomains) override
    {
        subdomains = {{"studio", "10.0.0.6"}};
        return true;
    }
    bool GetCarpConfiguration(bool& enabled, uint16_t& virtualHostId, std::string& sharedAddress) override
    {
        enabled = true;
        virtualHostId = 1;
        sharedAddress = "10.0.0.7";
        return true;
    }
    bool ConfigureCarp(bool enabled, uint16_t virtualHostId, const std::string& sharedAddress) override
    {
        RequireAddress(sharedAddress);
        // The address form is checked in either case, but the identifier and a non-empty address
        // are demanded only when enabling: enabled with identifier 0 aborts, disabled with
        // identifier 0 and no address passes.
        Require(!enabled || (virtualHostId != 0 && !sharedAddress.empty()));
        return true;
    }
    bool GetStatistics(uint32_t& a, uint16_t& b, int16_t& c, uint32_t& d, uint32_t& e, uint32_t& f, uint32_t& g,
                       uint32_t& h, uint32_t& i, uint32_t& j, bool& k) override
    {
        a = d = e = f = g = h = i = j = 1;
        b = 1;
        // The one signed output gets a negative value, so writing the response also covers a sign.
        c = -1;
        k = true;
        return true;
    }
    bool ResetToDefault() override { return true; }
    bool GetDiagnosticsViewEnabled(bool& enabled) override
    {
        enabled = false;
        return true;
    }
    bool ConfigureDiagnosticsView(bool enable, const std::string& userName, const std::string& digest) override
    {
        // Nothing is checked when disabling or when either text is empty. Otherwise the user name
        // may hold no colon or line break, and the digest must be 32 characters long, whatever
        // those characters are.
        if (enable && !userName.empty() && !digest.empty()) {
            Require(userName.find_first_of(":\r\n") == std::string::npos);
            Require(digest.size() == 32);
        }
        return true;
    }
    void Run() override {}
    bool Initialize() override { return true; }
    bool IsLinkUp() const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fake_ocf::Factory factory;
    // Static because the agent works with a plain pointer to it across inputs, and because the
    // source function below can then name it without a capture.
    static CheckingBridge bridge;
    // Runs once, on the first input. The pool comes last and is kept for the life of the process,
    // as are the agent and the bridge.
    static OcaMessageParameters::Pool* pool = [] {
        Require(OcfHostInterface::GetInstance()->Initialize(factory, 0, 0, 0, 0));
        OcfHostInterface::GetLogger()->SetLogLevel(0);
        // Set before the agent's Initialize, so that the checking bridge is already in place when
        // the agent starts.
        VelinRuviAgent::SetRuviObjectSource([] { return &bridge; });
        Require(VelinRuviAgent::GetInstance()->Initialize());
        auto* parameters = new OcaMessageParameters::Pool(0, kBufferSize);
        parameters->Initialize();
        return parameters;
    }();
    // Both the method index and the parameter count must be present. The shortest input that goes
    // on, bytes 20 and 0, calls index 2 without parameters.
    if (size < 2) {
        return 0;
    }
    // A separate block of exactly size - 1 bytes lets a memory checker notice a read beyond the
    // parameters.
    std::vector<uint8_t> wire(data + 1, data + size);
    OcaMessageParameters parameters(kBufferSize);
    const Ocp1Reader reader;
    const Ocp1Writer writer;
    uint32_t left = static_cast<uint32_t>(wire.size());
    const uint8_t* cursor = wire.data();
    // A block that cannot be unmarshalled ends the run as a normal outcome, with no method called.
    if (!parameters.Unmarshal(left, &cursor, reader)) {
        return 0;
    }
    Ocp1MessageResponse response(*pool);
    // Gives 0 to 17, so a first byte of 20 calls index 2.
    const uint16_t index = data[0] % 18;
    // The bridge's checks fire inside this call, at the moment the agent hands over a value. The
    // returned status is ignored, since a refusal is as good as a success.
    VelinRuviAgent::GetInstance()->Execute(reader, writer, kController, OcaMethodID(3, index), parameters, &response);
    Require(response.GetParameters().GetLength() <= kBufferSize);
    return 0;
}
