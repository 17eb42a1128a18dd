#ifndef OCA_OCAMESSAGEPARAMETERS_H
#define OCA_OCAMESSAGEPARAMETERS_H

#include <cassert>
#include <cstdint>
#include <memory>
#include <tuple>

#include "IOcaMarshal.h"
#include "ObjectPool.h"
#include "OcaValueTemplates.h"

// The parameter block of a command, response or notification: a count byte
// and the encoded values in a buffer of fixed capacity. Methods read their
// arguments with ReadParameters and write their results with WriteParameters.
class OcaMessageParameters : public IOcaMarshal
{
public:
    explicit OcaMessageParameters(uint32_t capacity);
    OcaMessageParameters(const OcaMessageParameters&) = delete;
    OcaMessageParameters& operator=(const OcaMessageParameters&) = delete;
    ~OcaMessageParameters() override = default;

    uint8_t GetParameterCount() const { return m_count; }
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }
    const uint8_t* GetData() const { return m_data.get(); }
    void Clear();

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // Takes the count byte and every byte that remains in left (the message
    // codec limits left to the message). More bytes than the capacity: false,
    // block empty.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;

    // Decodes the block into the references of values (std::tie(a, b)). The
    // count must equal the number of values (allowMore: at least; allowLess: at
    // most); every value must decode; no byte may remain unless allowMore; the
    // bytes may run out early only with allowLess. Without values: true only for
    // an empty block.
    template <typename... T>
    bool ReadParameters(std::tuple<T&...> values, const IOcaReader& reader, bool allowMore = false,
                        bool allowLess = false) const;

    // Encodes values (std::tie or std::forward_as_tuple) into the block with
    // count n. False, with an empty block, when they do not fit its capacity or
    // one of them cannot be encoded: the method then answers BufferOverflow.
    template <typename... T>
    bool WriteParameters(const std::tuple<T...>& values, const IOcaWriter& writer);

    class Pool;

private:
    static void LogCountMismatch(uint32_t expected, uint32_t count);
    static void LogTooLarge(uint64_t size, uint32_t capacity);
    static void LogNotEncodable();

    uint8_t m_count = 0;
    uint32_t m_length = 0;
    uint32_t m_capacity;
    std::unique_ptr<uint8_t[]> m_data;
};

// Parameter blocks of one buffer size. The mutex comes from the host interface.
class OcaMessageParameters::Pool : public ObjectPool<OcaMessageParameters>
{
public:
    Pool(uint16_t capacity, uint32_t bufferSize) : ObjectPool<OcaMessageParameters>(capacity), m_bufferSize(bufferSize)
    {
    }
    ~Pool() override = default;

    uint32_t GetBufferSize() const { return m_bufferSize; }

protected:
    OcaMessageParameters* CreateObject() override { return new OcaMessageParameters(m_bufferSize); }
    void DestroyObject(OcaMessageParameters* object) override { delete object; }
    IOcfMutex* CreateMutex() override;
    void DestroyMutex(IOcfMutex* mutex) override;

private:
    uint32_t m_bufferSize;
};

template <typename... T>
bool OcaMessageParameters::ReadParameters(std::tuple<T&...> values, const IOcaReader& reader, bool allowMore,
                                          bool allowLess) const
{
    constexpr uint32_t expected = sizeof...(T);
    if constexpr (expected == 0) {
        return m_count == 0 && m_length == 0;
    } else {
        bool countAccepted = m_count == expected || (allowMore && m_count > expected) ||
                             (allowLess && m_count < expected);
        if (!countAccepted) {
            LogCountMismatch(expected, m_count);
            return false;
        }
        const uint8_t* cursor = m_data.get();
        uint32_t left = m_length;
        bool ranOut = false;
        bool decoded = std::apply(
            [&](auto&... value) {
                auto readOne = [&](auto& one) {
                    if (left == 0) {
                        ranOut = true;
                        return false;
                    }
                    return UnmarshalValue(one, left, &cursor, reader);
                };
                return (readOne(value) && ...);
            },
            values);
        if (ranOut) {
            return allowLess;
        }
        if (!decoded) {
            return false;
        }
        return left == 0 || allowMore;
    }
}

template <typename... T>
bool OcaMessageParameters::WriteParameters(const std::tuple<T...>& values, const IOcaWriter& writer)
{
    static_assert(sizeof...(T) <= 0xFF, "the count is one byte");
    Clear();
    uint64_t size = std::apply(
        [&](const auto&... value) { return (uint64_t{0} + ... + uint64_t{GetSizeValue(value, writer)}); }, values);
    if (size > m_capacity) {
        LogTooLarge(size, m_capacity);
        return false;
    }
    uint8_t* cursor = m_data.get();
    bool failed = false;
    {
        OcaWriteLimit limit(writer, m_data.get() + m_capacity);
        std::apply([&](const auto&... value) { (MarshalValue(value, &cursor, writer), ...); }, values);
        failed = limit.Failed();
    }
    if (failed) {
        Clear();
        LogNotEncodable();
        return false;
    }
    // GetSize is the number of bytes Marshal writes: the response is sized by it.
    assert(static_cast<uint64_t>(cursor - m_data.get()) == size);
    m_count = static_cast<uint8_t>(sizeof...(T));
    m_length = static_cast<uint32_t>(cursor - m_data.get());
    return true;
}

#endif
