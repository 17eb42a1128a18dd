#ifndef OCA_LOCALWRITER_H
#define OCA_LOCALWRITER_H

#include <cstdint>

#include "IOcaWriter.h"

// In-device encoding: the same widths as the OCP.1 writer, in the host's own byte
// order (the value's in-memory bytes). Only for values read back by LocalReader
// in the same process (notifications delivered inside the device).
class LocalWriter : public IOcaWriter
{
public:
    LocalWriter() = default;
    // Bounded by end from the start.
    explicit LocalWriter(const uint8_t* end) { SetBufferEnd(end); }
    ~LocalWriter() override = default;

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
    void WriteHostOrder(const void* value, uint32_t width, uint8_t** cursor) const;
};

#endif
