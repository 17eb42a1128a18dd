/*
 * Holds a byte array whose size is part of the type and moves it to and from the wire as bare
 * bytes. With no length sent, both sides must already agree on N.
 */
#ifndef OCA_OCABLOBFIXEDLEN_H
#define OCA_OCABLOBFIXEDLEN_H

#include <array>
#include <cstdint>

#include "IOcaMarshal.h"
#include "OcaString.h"
#include "OcaValueTemplates.h"

// Exactly N bytes, held inline and written without a length.
template <uint32_t N>
class OcaBlobFixedLen : public IOcaMarshal
{
public:
    static constexpr uint32_t kLength = N;

    OcaBlobFixedLen() = default;
    // Copies N bytes.
    explicit OcaBlobFixedLen(const uint8_t* data)
    {
        // There is no length to check against, so data must point to at least N readable bytes.
        for (uint32_t index = 0; index < N; ++index) {
            m_data[index] = data[index];
        }
    }
    OcaBlobFixedLen(const OcaBlobFixedLen&) = default;
    OcaBlobFixedLen& operator=(const OcaBlobFixedLen&) = default;
    ~OcaBlobFixedLen() override = default;

    const uint8_t* GetData() const { return m_data.data(); }
    uint8_t* GetData() { return m_data.data(); }

    bool operator==(const OcaBlobFixedLen& other) const { return m_data == other.m_data; }
    bool operator!=(const OcaBlobFixedLen& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override { writer.Write(m_data.data(), N, cursor); }

    // Too few bytes left: all N bytes become 0.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override
    {
        // With N = 4 and 3 bytes left, the read is refused and consumes nothing; the old contents
        // are still dropped.
        if (!reader.Read(left, cursor, N, m_data.data())) {
            m_data.fill(0);
            return false;
        }
        return true;
    }

    uint32_t GetSize(const IOcaWriter& writer) const override { return writer.GetSize(m_data.data(), N); }

    virtual OcaString ToString() const
    {
        OcaString text("size: ");
        text += ValueToString(static_cast<uint32_t>(N));
        return text;
    }

private:
    // Zeroed from the start, so a default-constructed value equals one left by a failed Unmarshal.
    std::array<uint8_t, N> m_data{};
};

#endif
