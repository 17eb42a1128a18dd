#ifndef OCA_OCP1WRITER_H
#define OCA_OCP1WRITER_H

#include <cstdint>

#include "IOcaWriter.h"

// OCP.1 wire encoding: fixed-width big-endian integers, IEEE-754 bit patterns,
// a boolean as one byte (1 or 0). Fields are stored byte by byte, so the result
// is the same on every host.
class Ocp1Writer : public IOcaWriter
{
public:
    Ocp1Writer() = default;
    // Bounded by end from the start.
    explicit Ocp1Writer(const uint8_t* end) { SetBufferEnd(end); }
    ~Ocp1Writer() override = default;

    void Write(bool value, uint8_t** cursor) const override;
    void Write(int8_t value, uint8_t** cursor) const override;
    void Write(int16_t value, uint8_t** cursor) const override;
    void Write(int32_t value, uint8_t** cursor) const override;
    void Write(int64_t value, uint8_t** cursor) const override;
    void Write(uint8_t value, uint8_t** cursor) const override;
    void Write(uint16_t value, uint8_t** cursor) const override;
    void Write(uint32_t value, uint8_t** cursor) const override;
    void Write(uint64_t value, uint8_t** cursor) const override;
    void Write(float value, uint8_t** cursor) const override;
    void Write(double value, uint8_t** cursor) const override;
    void Write(const uint8_t* data, uint32_t length, uint8_t** cursor) const override;

    uint32_t GetSize(bool value) const override;
    uint32_t GetSize(int8_t value) const override;
    uint32_t GetSize(int16_t value) const override;
    uint32_t GetSize(int32_t value) const override;
    uint32_t GetSize(int64_t value) const override;
    uint32_t GetSize(uint8_t value) const override;
    uint32_t GetSize(uint16_t value) const override;
    uint32_t GetSize(uint32_t value) const override;
    uint32_t GetSize(uint64_t value) const override;
    uint32_t GetSize(float value) const override;
    uint32_t GetSize(double value) const override;
    uint32_t GetSize(const uint8_t* data, uint32_t length) const override;

private:
    void WriteBigEndian(uint64_t value, uint32_t width, uint8_t** cursor) const;
};

#endif
