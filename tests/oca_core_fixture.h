// Shared pieces of the object-core tests: a host interface on fake platform
// objects, commands built from their parameter bytes, a response of chosen
// capacity, and a delegate that records every event it is handed.
#ifndef RUVI_TESTS_OCA_CORE_FIXTURE_H
#define RUVI_TESTS_OCA_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OcaBlock.h"
#include "OcaDeviceManager.h"
#include "OcaMessageParameters.h"
#include "OcaPropertyChangedEventData.h"
#include "OcaRoot.h"
#include "OcfHostInterface.h"
#include "Ocp1Messages.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"
#include "fake_ocf_host.h"
#include "ocp1_bytes.h"

namespace oca_core {

using Bytes = std::vector<uint8_t>;
using ocp1_controller::Concat;

// Every event the object hands its delegate, copied; an optional reaction
// runs inside OnEvent (for re-entrant paths).
class RecordingDelegate : public OcaRoot::IEventDelegate
{
public:
    void OnEvent(const OcaEventData& eventData) override
    {
        events.emplace_back(eventData.Clone());
        if (reaction) {
            reaction(eventData);
        }
    }

    template <typename T>
    const OcaPropertyChangedEventData<T>* As(size_t index) const
    {
        return index < events.size() ? dynamic_cast<const OcaPropertyChangedEventData<T>*>(events[index].get())
                                     : nullptr;
    }

    std::vector<std::unique_ptr<OcaEventData>> events;
    std::function<void(const OcaEventData&)> reaction;
};

// Parameter bytes of a command as a controller sends them.
inline std::unique_ptr<OcaMessageParameters> Parameters(uint8_t count, const Bytes& bytes)
{
    auto parameters = std::make_unique<OcaMessageParameters>(4096);
    Bytes wire{count};
    wire.insert(wire.end(), bytes.begin(), bytes.end());
    const Ocp1Reader reader;
    uint32_t left = static_cast<uint32_t>(wire.size());
    const uint8_t* cursor = wire.data();
    EXPECT_TRUE(parameters->Unmarshal(left, &cursor, reader));
    return parameters;
}

inline Bytes Encode(const IOcaMarshal& value)
{
    const Ocp1Writer writer;
    Bytes bytes(value.GetSize(writer));
    uint8_t* cursor = bytes.data();
    OcaWriteLimit limit(writer, bytes.data() + bytes.size());
    value.Marshal(&cursor, writer);
    return bytes;
}

// Initialises the host interface on fake objects and tears the object core's
// singletons down again, so that each test starts as a fresh process.
class CoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0));
        m_parameterPool = std::make_unique<OcaMessageParameters::Pool>(0, ResponseCapacity());
        m_parameterPool->Initialize();
    }
    void TearDown() override
    {
        m_response.reset();
        OcaBlock::FreeRootBlock();
        OcaDeviceManager::FreeInstance();
        m_parameterPool->Teardown();
        m_parameterPool.reset();
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        EXPECT_EQ(0, m_factory.counters.liveMutexes);
    }
    virtual uint32_t ResponseCapacity() const { return 2048; }

    // Runs a method with a fresh response; its results are in Results().
    OcaStatus Call(OcaRoot& object, uint16_t session, uint16_t level, uint16_t index, uint8_t count = 0,
                   const Bytes& bytes = {})
    {
        m_response = std::make_unique<Ocp1MessageResponse>(*m_parameterPool);
        auto parameters = Parameters(count, bytes);
        return object.Execute(m_reader, m_writer, session, OcaMethodID(level, index), *parameters,
                              m_response.get());
    }
    // Count byte and encoded results of the last Call.
    Bytes Results() const
    {
        const OcaMessageParameters& block = m_response->GetParameters();
        Bytes bytes{block.GetParameterCount()};
        bytes.insert(bytes.end(), block.GetData(), block.GetData() + block.GetLength());
        return bytes;
    }
    std::vector<std::string> LogLines() const
    {
        return m_factory.lastLogger != nullptr ? m_factory.lastLogger->sink.Lines() : std::vector<std::string>();
    }
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : LogLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fake_ocf::Factory m_factory;
    Ocp1Reader m_reader;
    Ocp1Writer m_writer;
    std::unique_ptr<OcaMessageParameters::Pool> m_parameterPool;
    std::unique_ptr<Ocp1MessageResponse> m_response;
};

}  // namespace oca_core

#endif
