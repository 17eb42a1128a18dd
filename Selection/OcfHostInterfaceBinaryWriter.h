#ifndef OCA_OCFHOSTINTERFACEBINARYWRITER_H
#define OCA_OCFHOSTINTERFACEBINARYWRITER_H

#include <cstdint>
#include <string>

// Writes platform payloads: integers big-endian, bool as one byte, strings as
// a uint16 big-endian byte count and the bytes. Each Write advances the cursor
// past what it wrote. A writer given an end refuses (false, nothing written)
// a value that would pass it; without an end the caller provides the room.
// A string longer than a uint16 count can say is always refused.
class OcfHostInterfaceBinaryWriter
{
public:
    OcfHostInterfaceBinaryWriter() = default;
    explicit OcfHostInterfaceBinaryWriter(const uint8_t* end) : m_end(end) {}

    bool Write(uint8_t value, uint8_t** cursor) const;
    bool Write(bool value, uint8_t** cursor) const;
    bool Write(uint16_t value, uint8_t** cursor) const;
    bool Write(uint32_t value, uint8_t** cursor) const;
    bool Write(int32_t value, uint8_t** cursor) const;
    bool Write(uint64_t value, uint8_t** cursor) const;
    bool Write(const std::string& value, uint8_t** cursor) const;

private:
    bool Fits(const uint8_t* cursor, uint32_t size) const;
    bool WriteBigEndian(uint64_t value, uint32_t size, uint8_t** cursor) const;

    const uint8_t* m_end = nullptr;
};

#endif
