#ifndef OCA_IOCAREADER_H
#define OCA_IOCAREADER_H

#include <cstdint>

// Primitive decoder of OCA values. A read succeeds only when the bytes-left
// counter holds at least the width (or the length); it then stores the value,
// advances the cursor and lowers the counter. Otherwise it returns false and
// touches neither the cursor, the counter nor the output.
class IOcaReader
{
public:
    IOcaReader() = default;
    IOcaReader(const IOcaReader&) = delete;
    IOcaReader& operator=(const IOcaReader&) = delete;
    virtual ~IOcaReader() = default;

    virtual bool Read(uint32_t& left, const uint8_t** cursor, bool& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, int8_t& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, int16_t& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, int32_t& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, int64_t& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, uint8_t& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, uint16_t& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, uint32_t& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, uint64_t& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, float& value) const = 0;
    virtual bool Read(uint32_t& left, const uint8_t** cursor, double& value) const = 0;
    // Raw bytes; a length of 0 succeeds and moves nothing.
    virtual bool Read(uint32_t& left, const uint8_t** cursor, uint32_t length, uint8_t* destination) const = 0;
};

#endif
