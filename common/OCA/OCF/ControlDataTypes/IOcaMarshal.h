#ifndef OCA_IOCAMARSHAL_H
#define OCA_IOCAMARSHAL_H

#include <cstdint>

#include "IOcaReader.h"
#include "IOcaWriter.h"

// An OCA value that can be written to and read from a flat byte buffer.
// Promise: GetSize is exactly the number of bytes Marshal writes with the same
// writer, for every value Marshal can encode (one it cannot encode marks the
// writer failed instead).
class IOcaMarshal
{
public:
    virtual ~IOcaMarshal() = default;

    // Writes the value at the cursor and advances the cursor.
    virtual void Marshal(uint8_t** cursor, const IOcaWriter& writer) const = 0;
    // Reads the value, advancing the cursor and lowering left by what it consumed.
    virtual bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) = 0;
    virtual uint32_t GetSize(const IOcaWriter& writer) const = 0;

protected:
    IOcaMarshal() = default;
    IOcaMarshal(const IOcaMarshal&) = default;
    IOcaMarshal& operator=(const IOcaMarshal&) = default;
};

#endif
