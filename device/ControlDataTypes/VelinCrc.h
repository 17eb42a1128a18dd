#ifndef DEVICE_VELINCRC_H
#define DEVICE_VELINCRC_H

#include <cstdint>
#include <memory>

#include "IOcaMarshal.h"
#include "OcaBlob.h"
#include "OcaString.h"

// The verify data of a firmware upload: a CRC-32 carried in an OcaBlob whose
// first 4 bytes are the CRC, big-endian. Longer blobs are accepted and the
// rest ignored, so a controller may append data of its own.
class VelinCrc : public IOcaMarshal
{
public:
    static constexpr uint16_t kCrcLength = 4;

    VelinCrc() = default;
    explicit VelinCrc(uint32_t crc);

    uint32_t GetCrc() const { return m_crc; }
    const OcaBlob& GetBlob() const { return m_blob; }

    // False when the blob holds fewer than 4 bytes; crc is then left alone.
    static bool GetValuesFromBlob(const OcaBlob& blob, uint32_t& crc);
    // None (after a warning) when the blob is no CRC.
    static std::unique_ptr<VelinCrc> CreateFromBlob(const OcaBlob& blob);

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // On failure the blob is emptied and the CRC is 0.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    OcaString ToString() const;

private:
    OcaBlob m_blob;
    uint32_t m_crc = 0;
};

#endif
