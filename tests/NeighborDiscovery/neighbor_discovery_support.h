// The OCF host with a configuration that names the device, a logger whose
// lines the test reads, and the platform events posted meanwhile.
#pragma once

#include <dirent.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "OcfHostInterface.h"
#include "OcfHostInterfaceEvents.h"
#include "fake_ocf_host.h"
#include "platform_event_queue.h"
#include "thread_count.h"

namespace nd_test {

using platform_event_queue::DrainEvents;
using platform_event_queue::PlatformEvent;

// The payload of an LLDP neighbour or port event: its bytes up to the port id's end.
inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> head, const std::string& text)
{
    // The text follows its length in two bytes, high byte first: {3, 5, 0} with "lv0" becomes 3 5
    // 0 0 3 'l' 'v' '0'.
    std::vector<uint8_t> bytes(head);
    bytes.push_back(static_cast<uint8_t>(text.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(text.size() & 0xFF));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// The size check comes first so that std::equal can't read past a short payload. An empty head
// matches every payload, which lets a caller select events by id alone.
inline bool StartsWith(const std::vector<uint8_t>& payload, const std::vector<uint8_t>& head)
{
    return payload.size() >= head.size() && std::equal(head.begin(), head.end(), payload.begin());
}

// The three model texts are what the discovery test expects back joined as "A B 1.0".
class NamedConfiguration : public fake_ocf::Configuration
{
public:
    explicit NamedConfiguration(fake_ocf::Counters& counters) : fake_ocf::Configuration(counters, true) {}
    bool GetModelDescription(std::string& manufacturer, std::string& name, std::string& version) const override
    {
        manufacturer = "A";
        name = "B";
        version = "1.0";
        return true;
    }
    const std::string& GetDeviceName() const override { return m_name; }

private:
    std::string m_name = "stage-left";
};

class NamedFactory : public fake_ocf::Factory
{
public:
    IOcfConfigure* CreateConfigurationObject() const override { return new NamedConfiguration(counters); }
};

// Keeps the host singleton up for the lifetime of one test, so two scopes must not overlap.
class OcfHostScope
{
public:
    OcfHostScope()
    {
        OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0);
        // Events queued up to here are discarded, so a test sees just those posted after its
        // setup.
        DrainEvents();
    }
    ~OcfHostScope()
    {
        DrainEvents();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
    }

    // Counts matching lines, not occurrences: a line holding the text twice adds one. Without a
    // logger the result is 0.
    size_t Count(const std::string& text) const
    {
        size_t count = 0;
        if (m_factory.lastLogger != nullptr)
            for (const std::string& line : m_factory.lastLogger->sink.Lines())
                if (line.find(text) != std::string::npos)
                    ++count;
        return count;
    }

private:
    // Members are destroyed after the destructor's body, so the factory outlives Terminate and
    // FreeInstance.
    NamedFactory m_factory;
};

using thread_count::ThreadCount;
using thread_count::ThreadCountBecomes;
using thread_count::WarmUpThreads;

}  // namespace nd_test
