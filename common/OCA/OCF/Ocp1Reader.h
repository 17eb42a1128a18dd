/*
 * Declares the decoder behind the IOcaReader interface, where the type of the output argument
 * picks the overload and with it the number of bytes taken. Position and remaining count move
 * together, so successive calls walk through one buffer.
 */
#ifndef OCA_OCP1READER_H
#define OCA_OCP1READER_H

#include <cstdint>

#include "IOcaReader.h"

// OCP.1 wire decoding (big-endian, byte by byte). Decides on the byte count
// only; range checks of the values belong to the data types. Stateless.
class Ocp1Reader : public IOcaReader
{
public:
    Ocp1Reader() = default;
    ~Ocp1Reader() override = default;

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
    // The length is checked against the bytes left in the input only; the caller must provide a
    // destination with room for it.
    bool Read(uint32_t& left, const uint8_t** cursor, uint32_t length, uint8_t* destination) const override;

private:
    // Width is in bytes, at most 8. The result sits in the low end of value, and the public
    // overloads narrow it to their own type.
    bool ReadBigEndian(uint32_t& left, const uint8_t** cursor, uint32_t width, uint64_t& value) const;
};

#endif
