/*
 * Declares a decoder that adds no state of its own: the read position and the number of bytes left
 * belong to the caller and are updated by each successful call. Successive reads therefore chain
 * on the same two variables, in the order the values were written.
 */
#ifndef OCA_LOCALREADER_H
#define OCA_LOCALREADER_H

#include <cstdint>

#include "IOcaReader.h"

// In-device decoding: reads back what LocalWriter wrote in the same process, in
// the host's byte order, with the same bounds checks as the OCP.1 reader.
class LocalReader : public IOcaReader
{
public:
    LocalReader() = default;
    ~LocalReader() override = default;

    bool Read(uint32_t& left, const uint8_t** cursor, bool& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, int8_t& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, int16_t& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, int32_t& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, int64_t& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, uint8_t& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, uint16_t& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, uint32_t& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, uint64_t& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, float& value) const override;
    bool Read(uint32_t& left, const uint8_t** cursor, double& value) const override;
    // Only the source is checked against left; the caller must make sure that destination has room
    // for length bytes.
    bool Read(uint32_t& left, const uint8_t** cursor, uint32_t length, uint8_t* destination) const override;

private:
    // Here width counts both the bytes consumed and those stored, so it must match the size of the
    // object behind value.
    bool ReadHostOrder(uint32_t& left, const uint8_t** cursor, uint32_t width, void* value) const;
};

#endif
