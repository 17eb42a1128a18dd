#ifndef OCA_OCABLOB_H
#define OCA_OCABLOB_H

#include <cstdint>
#include <vector>

#include "IOcaMarshal.h"
#include "OcaString.h"

// A byte string with a 16-bit length. Its text form shows the size only, never
// the contents (blobs carry keys).
class OcaBlob : public IOcaMarshal
{
public:
    OcaBlob() = default;
    OcaBlob(uint16_t length, const uint8_t* data);
    OcaBlob(const OcaBlob&) = default;
    OcaBlob& operator=(const OcaBlob&) = default;
    ~OcaBlob() override = default;

    uint16_t GetLength() const { return static_cast<uint16_t>(m_data.size()); }
    // Null when the blob is empty.
    const uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }

    bool operator==(const OcaBlob& other) const { return m_data == other.m_data; }
    bool operator!=(const OcaBlob& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    std::vector<uint8_t> m_data;
};

#endif
