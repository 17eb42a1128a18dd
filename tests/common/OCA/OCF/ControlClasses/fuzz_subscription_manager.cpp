// Drives the subscription manager with a script of controller calls (raw
// parameter bytes, as they arrive from the network), in-device subscriptions,
// raised events, suspended notifications and lost sessions. Sessions 2 to 4
// have no network behind them, so their deliveries fail and are dropped; the
// device's own handler reacts to a notification by changing subscriptions
// and raising the event again. Nothing may crash, leak or deadlock, and after
// shutdown every emitter must be free of its delegates.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "LocalReader.h"
#include "OcaAgent.h"
#include "OcaBlock.h"
#include "OcaCommandHandler.h"
#include "OcaDeviceManager.h"
#include "OcaMessageParameters.h"
#include "OcaSubscriptionManager.h"
#include "OcfHostInterface.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "fake_ocf_host.h"

namespace {

constexpr uint32_t kAgentONo = 5000;
constexpr uint32_t kHandlerONo = 4097;
// RunScript picks an entry with a remainder of 5, so that divisor must follow the size of this
// array. No object with number 7000 is created here, which also tries subscriptions to an unknown
// emitter.
const uint32_t kEmitters[] = {kAgentONo, OcaSubscriptionManager::OBJECT_NUMBER, OcaDeviceManager::OBJECT_NUMBER,
                              OcaBlock::ROOT_BLOCK_OBJECT_NUMBER, 7000};

// Aborts in every build, unlike assert, which disappears under NDEBUG. The fuzzer reports the
// abort as a crash and keeps the input.
void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Reads the script; past its end every byte is 0.
class Script
{
public:
    // Keeps only the pointer, so the input buffer must outlive the script.
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_offset >= m_size; }
    uint8_t Byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }
    std::vector<uint8_t> Bytes(size_t count)
    {
        std::vector<uint8_t> bytes;
        // Returns fewer bytes than asked for when the script runs out. The decrement wraps once
        // count is 0, but the loop has ended by then and count is not used again.
        while (count-- > 0 && !AtEnd()) {
            bytes.push_back(Byte());
        }
        return bytes;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// Inside the device: on a notification it may subscribe another method of
// its own, drop its subscription, or change the agent's label again.
class ReactingHandler : public OcaEventHandler
{
public:
    // The handler keeps a reference to the agent, so the agent must be created first and destroyed
    // last.
    explicit ReactingHandler(OcaAgent& agent) : OcaEventHandler(kHandlerONo, false, OcaString("Handler")), m_agent(agent)
    {
    }

    void OnEvent(uint16_t, const OcaBlob&, const OcaEventData& eventData, const IOcaReader&, const IOcaWriter&,
                 const OcaMessageParameters&) override
    {
        // SetLabel below can raise an event that leads back here. Calls entering at depth 0, 1 and
        // 2 react and a fourth nested one returns, which bounds the recursion.
        if (depth > 2 || reaction == 0) {
            return;
        }
        ++depth;
        OcaSubscriptionManager* manager = OcaSubscriptionManager::GetInstance();
        const OcaEvent& event = eventData.GetEvent();
        switch (reaction % 4) {
        case 1:
            // Depth is already raised to 1, 2 or 3 here, so the method is 3.2, 3.3 or 3.4 and
            // never the 3.1 that RunScript subscribes.
            manager->AddSubscription(1, event, OcaMethod(kHandlerONo, OcaMethodID(3, 1 + depth)), OcaBlob(),
                                     OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress());
            break;
        case 2:
            // Drops the subscription while a notification is being handled. It names session 1, so
            // one made under another session is not the target.
            manager->RemoveSubscription(1, event, OcaMethod(kHandlerONo, GetOnEventMethodID()));
            break;
        case 3:
            // The counter gives each nested label a new text, so every call is a real change.
            m_agent.SetLabel(OcaString("nested" + std::to_string(++m_labels)));
            break;
        default:
            break;
        }
        --depth;
    }

    // Set by the script and kept until the script sets it again, so it also applies to events
    // raised by later steps. Zero and other multiples of 4 do nothing.
    uint8_t reaction = 0;
    int depth = 0;

private:
    OcaAgent& m_agent;
    int m_labels = 0;
};

// Each step reads an operation byte and a session byte, then whatever operands that operation
// needs. A step that begins near the end of the script still runs, with zeros for the rest.
void RunScript(Script& script, OcaAgent& agent, ReactingHandler& handler)
{
    OcaSubscriptionManager* manager = OcaSubscriptionManager::GetInstance();
    OcaMessageParameters::Pool responses(0, 512);
    responses.Initialize();
    const Ocp1Reader reader;
    const Ocp1Writer writer;
    int labels = 0;
    // The cap bounds the time a long input can take.
    for (int step = 0; step < 200 && !script.AtEnd(); ++step) {
        const uint8_t op = script.Byte();
        const uint16_t session = static_cast<uint16_t>(script.Byte() % 4 + 1);
        switch (op % 6) {
        case 0: {
            // A controller's call: method index, count, length, parameter bytes.
            const uint16_t index = script.Byte() % 6;
            // The parameter count is taken from the script and need not agree with the bytes that
            // follow, so the manager also meets calls announcing too many or too few parameters.
            std::vector<uint8_t> wire{script.Byte()};
            const std::vector<uint8_t> bytes = script.Bytes(script.Byte());
            wire.insert(wire.end(), bytes.begin(), bytes.end());
            OcaMessageParameters parameters(512);
            uint32_t left = static_cast<uint32_t>(wire.size());
            const uint8_t* cursor = wire.data();
            // Only parameters that unmarshal are passed on. The response lives in this inner
            // block, so it is gone before the pool is torn down.
            if (parameters.Unmarshal(left, &cursor, reader)) {
                Ocp1MessageResponse response(responses);
                manager->Execute(reader, writer, session, OcaMethodID(3, index), parameters, &response);
            }
            break;
        }
        case 1: {
            const uint8_t which = script.Byte();
            // One byte chooses everything. For 0xA1, which is 161, the remainder by 5 is 1 and
            // picks the subscription manager; bit 0x20 is set and bit 0x40 is clear, giving event
            // 3.1; bit 0x80 selects the handler as subscriber.
            const OcaEvent event(kEmitters[which % 5], OcaEventID(which & 0x20 ? 3 : 1, which & 0x40 ? 2 : 1));
            // No object here has the number 4242, so the script can also name a subscriber that
            // does not exist.
            const uint32_t subscriber = which & 0x80 ? kHandlerONo : 4242;
            manager->AddSubscription(session, event, OcaMethod(subscriber, OcaEventHandler::GetOnEventMethodID()),
                                     OcaBlob(), OCANOTIFICATIONDELIVERYMODE_RELIABLE, OcaNetworkAddress());
            break;
        }
        case 2:
            // The reaction must be stored before SetLabel, because the event that call raises may
            // already reach the handler.
            handler.reaction = script.Byte();
            agent.SetLabel(OcaString("label" + std::to_string(++labels)));
            break;
        case 3:
            manager->SessionLost(session);
            break;
        case 4:
            if (script.Byte() % 2 == 0) {
                manager->DisableNotifications(session);
            } else {
                manager->ReEnableNotifications(session);
            }
            break;
        default:
            OcaDeviceManager::GetInstance()->SetEnabled(script.Byte() % 2 == 0);
            break;
        }
    }
    responses.Teardown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte is read below as the number of events, so an empty input has nothing to run.
    if (size == 0) {
        return 0;
    }
    fake_ocf::Factory factory;
    Require(OcfHostInterface::GetInstance()->Initialize(factory, 0, 0, 0, 0));
    Require(OcaDeviceManager::GetInstance()->Initialize());
    OcaSubscriptionManager* manager = OcaSubscriptionManager::GetInstance();
    // The number of events, 0 to 3, is set before the manager initializes, and initialization is
    // tried only if that succeeded.
    Require(manager->SetNrEvents(data[0] % 4) && manager->Initialize());
    OcaCommandHandler::GetInstance()->Initialize(1024);
    {
        // Declared in this order, the handler is destroyed before the agent it refers to. The
        // inner scope ends both before the root block is freed.
        OcaAgent agent(kAgentONo, true, OcaString("Agent"));
        ReactingHandler handler(agent);
        Require(OcaBlock::GetRootBlock()->AddObject(agent) && OcaBlock::GetRootBlock()->AddObject(handler));
        OcaDeviceManager::GetInstance()->SetOperationalState(OcaDeviceManager::kOperational);

        Script script(data + 1, size - 1);
        RunScript(script, agent, handler);

        manager->Shutdown();
        // Every emitter is free again.
        {
            // This delegate is a local, so each subscription made with it must be removed again
            // before the block ends.
            struct Quiet : OcaRoot::IEventDelegate
            {
                void OnEvent(const OcaEventData&) override {}
            } quiet;
            Require(agent.AddEventSubscription(OcaEventID(1, 1), quiet));
            agent.RemoveEventSubscription(OcaEventID(1, 1));
            Require(manager->AddEventSubscription(OcaEventID(3, 1), quiet));
            Require(manager->AddEventSubscription(OcaEventID(3, 2), quiet));
            Require(manager->AddEventSubscription(OcaEventID(1, 1), quiet));
            manager->RemoveEventSubscription(OcaEventID(3, 1));
            manager->RemoveEventSubscription(OcaEventID(3, 2));
            manager->RemoveEventSubscription(OcaEventID(1, 1));
            Require(OcaDeviceManager::GetInstance()->AddEventSubscription(OcaEventID(1, 1), quiet));
            OcaDeviceManager::GetInstance()->RemoveEventSubscription(OcaEventID(1, 1));
        }
        OcaSubscriptionManager::FreeInstance();
        OcaCommandHandler::FreeInstance();
    }
    OcaBlock::FreeRootBlock();
    OcaDeviceManager::GetInstance()->Shutdown();
    OcaDeviceManager::FreeInstance();
    OcfHostInterface::GetInstance()->Terminate();
    OcfHostInterface::FreeInstance();
    // Checked last, once the singletons are freed and the objects destroyed, so a mutex still
    // alive here was leaked.
    Require(factory.counters.liveMutexes == 0);
    return 0;
}
