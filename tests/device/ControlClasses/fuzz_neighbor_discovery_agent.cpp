// Feeds arbitrary method calls to the neighbour discovery agent as a
// controller could send them (the first byte picks the method index, the rest
// is the parameter block: count, then bytes), while the host reports a
// neighbour whose texts are those same bytes, as a peer on the network could
// send them. Whatever the bytes, the agent must read within them, write its
// results within the response, and hand out only valid, bounded texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <utf8cpp/utf8.h>

#include "OcaBlock.h"
#include "OcfHostInterface.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "VelinHostInterface.h"
#include "VelinHostInterfaceFactory.h"
#include "VelinNeighborDiscoveryAgent.h"
#include "fake_ocf_host.h"

namespace {

// Sizes both the incoming parameter block and the pooled response block, and is the limit the
// response length is checked against after a call.
constexpr uint32_t kBufferSize = 2048;
constexpr uint16_t kController = 2;

// Calls abort itself instead of using assert, so the checks also hold in builds with NDEBUG, and
// libFuzzer reports the input as a crash.
void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The texts of the one neighbour it reports; set per input.
std::string g_peerText;

// Texts are the whole of g_peerText and most numbers come from its length, so an input gives the
// same answers each time it is replayed. Each getter reports success, which leaves the agent no
// failure path to hide behind.
class PeerHost : public IVelinNeighborDiscovery
{
public:
    bool GetEnabledProtocol(NeighborDiscoveryProtocolType& protocol) const override
    {
        // Keeps the low byte of the length: 300 bytes give 44, a number the agent has to cope with
        // like one it knows.
        protocol = static_cast<NeighborDiscoveryProtocolType>(g_peerText.size() & 0xFF);
        return true;
    }
    bool GetChassisID(NeighborDiscoveryChassisIdSubType& subType, std::string& id) const override
    {
        // Gives 0 to 10; a text of 25 bytes gives 3.
        subType = static_cast<NeighborDiscoveryChassisIdSubType>(g_peerText.size() % 11);
        id = g_peerText;
        return true;
    }
    bool GetSystemName(std::string& name) const override
    {
        name = g_peerText;
        return true;
    }
    bool GetSystemDescription(std::string& description) const override
    {
        description = g_peerText;
        return true;
    }
    bool GetLocalPorts(std::vector<LocalPort>& ports) const override
    {
        LocalPort port;
        port.portIdSubType = static_cast<int32_t>(g_peerText.size() % 9);
        port.portId = g_peerText;
        port.portDescription = g_peerText;
        ports.push_back(port);
        return true;
    }
    bool GetRemotePortsForLocal(const std::string&, std::vector<RemotePort>& ports) const override
    {
        RemotePort port;
        // The cast comes before the minus sign, since negating the unsigned size would wrap
        // around. Five bytes give an age of -5, so the agent meets negative ages.
        port.age = -static_cast<int64_t>(g_peerText.size());
        port.protocol = static_cast<int32_t>(g_peerText.size());
        port.chassisIdSubType = static_cast<int32_t>(g_peerText.size() % 11);
        port.chassisId = port.portId = port.systemName = port.systemDescription = port.managementAddress =
            g_peerText;
        // Replaces whatever the list held, so there is exactly one neighbour whichever local port
        // is asked for.
        ports.assign(1, port);
        return true;
    }
    bool GetStatistics(uint32_t& transmitted, uint32_t& received, uint32_t& discarded, uint32_t& unrecognized,
                       uint32_t& agedOut, uint32_t& inserted, uint32_t& deleted) const override
    {
        transmitted = received = discarded = unrecognized = agedOut = inserted = deleted = 1;
        return true;
    }
    bool GetIsOverflow(bool& overflow) const override
    {
        overflow = false;
        return true;
    }
};

class PeerFactory : public VelinHostInterfaceLinuxFactory
{
public:
    IVelinRuvi* CreateRuviObject(uint32_t) const override { return nullptr; }
    IVelinOcp1Network* CreateOcp1NetworkObject() const override { return nullptr; }
    // A new object for each request; its answers still agree with those of any other, because they
    // come from the global text.
    IVelinNeighborDiscovery* CreateNeighborDiscoveryObject() const override { return new PeerHost(); }
    IOcp1ServiceBrowser* CreateServiceBrowser() const override { return nullptr; }
};

// The limit counts bytes, not characters. Both checks are needed: a text cut to the limit in the
// middle of a three-byte character passes the first and fails the second.
void RequireSoundText(const OcaString& text)
{
    Require(text.GetText().size() <= VelinNeighborDiscoveryAgent::kMaxNeighborTextBytes);
    Require(utf8::is_valid(text.GetText().begin(), text.GetText().end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The statics live across inputs, so the costly setup runs once. The agent is also kept, and
    // state left by one input can influence the next.
    static fake_ocf::Factory factory;
    static PeerFactory peers;
    static VelinNeighborDiscoveryAgent* agent = nullptr;
    // Runs on the first input and sets agent as a side effect. The host interfaces are initialized
    // before the agent is built and initialized, and the factories are declared above because this
    // code uses them.
    static OcaMessageParameters::Pool* pool = [] {
        Require(OcfHostInterface::GetInstance()->Initialize(factory, 0, 0, 0, 0));
        OcfHostInterface::GetLogger()->SetLogLevel(0);
        Require(VelinHostInterface::GetInstance()->Initialize(peers, 1, 0));
        agent = new VelinNeighborDiscoveryAgent(7000, false);
        Require(agent->Initialize());
        auto* parameters = new OcaMessageParameters::Pool(0, kBufferSize);
        parameters->Initialize();
        return parameters;
    }();
    // One byte is needed for the method index and at least one for the parameter block.
    if (size < 2) {
        return 0;
    }
    // Must be set before the agent is called, because PeerHost reads it while answering. Assigning
    // by length keeps zero bytes inside the text.
    g_peerText.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    // A heap copy of exactly size - 1 bytes, so that a memory checker can notice a read past its
    // end.
    std::vector<uint8_t> wire(data + 1, data + size);
    OcaMessageParameters parameters(kBufferSize);
    const Ocp1Reader reader;
    const Ocp1Writer writer;
    uint32_t left = static_cast<uint32_t>(wire.size());
    const uint8_t* cursor = wire.data();
    if (parameters.Unmarshal(left, &cursor, reader)) {
        Ocp1MessageResponse response(*pool);
        // Gives 0 to 9; a first byte of 23 calls index 3 at method level 3.
        const uint16_t index = data[0] % 10;
        // The returned status is ignored: refusing a bad call is a proper answer.
        agent->Execute(reader, writer, kController, OcaMethodID(3, index), parameters, &response);
        Require(response.GetParameters().GetLength() <= kBufferSize);
    }
    // Asked directly on each input that is long enough, even when the parameter block was
    // rejected, so the peer's texts are checked regardless of the method picked. PeerHost never
    // fails, hence the demand for OCASTATUS_OK.
    OcaList<VelinNeighborDiscoveryRemotePort> remote;
    Require(agent->GetRemotePortsForLocalPort(VelinNeighborDiscoveryPortId(), remote) == OCASTATUS_OK);
    for (const VelinNeighborDiscoveryRemotePort& port : remote) {
        RequireSoundText(port.GetRemoteSystemName());
        RequireSoundText(port.GetRemoteChassisId().GetId());
        RequireSoundText(port.GetRemoteSystemManagementIp());
    }
    return 0;
}
