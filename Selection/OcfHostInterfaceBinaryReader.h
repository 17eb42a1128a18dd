#ifndef OCA_OCFHOSTINTERFACEBINARYREADER_H
#define OCA_OCFHOSTINTERFACEBINARYREADER_H

#include <cstdint>
#include <string>

// Reads what OcfHostInterfaceBinaryWriter wrote, bounded by the end of the
// readable bytes (one past the last). A value that does not fit before the
// end (for a string: its count and then its bytes) makes Read return false
// with cursor and value unchanged; the caller stops decoding that payload.
class OcfHostInterfaceBinaryReader
{
public:
    explicit OcfHostInterfaceBinaryReader(const uint8_t* end) : m_end(end) {}

    bool Read(const uint8_t** cursor, bool& value) const;
    bool Read(const uint8_t** cursor, uint8_t& value) const;
    bool Read(const uint8_t** cursor, uint16_t& value) const;
    bool Read(const uint8_t** cursor, uint32_t& value) const;
    bool Read(const uint8_t** cursor, int32_t& value) const;
    bool Read(const uint8_t** cursor, uint64_t& value) const;
    bool Read(const uint8_t** cursor, std::string& value) const;

private:
    bool Fits(const uint8_t* cursor, uint32_t size) const;
    bool ReadBigEndian(const uint8_t** cursor, uint32_t size, uint64_t& value) const;

    const uint8_t* m_end;
};

#endif
