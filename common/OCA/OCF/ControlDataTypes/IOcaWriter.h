#ifndef OCA_IOCAWRITER_H
#define OCA_IOCAWRITER_H

#include <cstdint>

// Primitive encoder of OCA values: the data type fixes the order and width of
// its fields, the writer fixes the byte order.
//
// A writer is bounded: every write is checked against the end of the buffer it
// writes into (set with SetBufferEnd or, for a scope, OcaWriteLimit). A write that
// would pass the end stores nothing, leaves the cursor where it was and marks the
// writer failed; once failed, every later write is refused too, so a buffer never
// holds a half-written value followed by more fields. A writer with no end set
// refuses every write that has bytes to store, which leaves it usable for sizing.
class IOcaWriter
{
public:
    IOcaWriter() = default;
    IOcaWriter(const IOcaWriter&) = delete;
    IOcaWriter& operator=(const IOcaWriter&) = delete;
    virtual ~IOcaWriter() = default;

    virtual void Write(bool value, uint8_t** cursor) const = 0;
    virtual void Write(int8_t value, uint8_t** cursor) const = 0;
    virtual void Write(int16_t value, uint8_t** cursor) const = 0;
    virtual void Write(int32_t value, uint8_t** cursor) const = 0;
    virtual void Write(int64_t value, uint8_t** cursor) const = 0;
    virtual void Write(uint8_t value, uint8_t** cursor) const = 0;
    virtual void Write(uint16_t value, uint8_t** cursor) const = 0;
    virtual void Write(uint32_t value, uint8_t** cursor) const = 0;
    virtual void Write(uint64_t value, uint8_t** cursor) const = 0;
    virtual void Write(float value, uint8_t** cursor) const = 0;
    virtual void Write(double value, uint8_t** cursor) const = 0;
    // Raw bytes, copied as they are.
    virtual void Write(const uint8_t* data, uint32_t length, uint8_t** cursor) const = 0;

    virtual uint32_t GetSize(bool value) const = 0;
    virtual uint32_t GetSize(int8_t value) const = 0;
    virtual uint32_t GetSize(int16_t value) const = 0;
    virtual uint32_t GetSize(int32_t value) const = 0;
    virtual uint32_t GetSize(int64_t value) const = 0;
    virtual uint32_t GetSize(uint8_t value) const = 0;
    virtual uint32_t GetSize(uint16_t value) const = 0;
    virtual uint32_t GetSize(uint32_t value) const = 0;
    virtual uint32_t GetSize(uint64_t value) const = 0;
    virtual uint32_t GetSize(float value) const = 0;
    virtual uint32_t GetSize(double value) const = 0;
    virtual uint32_t GetSize(const uint8_t* data, uint32_t length) const = 0;

    // Bounds the following writes by end and clears the failure mark. The
    // bound is writer state, not value state: marshalling stays const.
    void SetBufferEnd(const uint8_t* end) const
    {
        m_end = end;
        m_failed = false;
    }
    const uint8_t* GetBufferEnd() const { return m_end; }

    // True once a write was refused (no room, or a value that cannot be encoded).
    bool HasFailed() const { return m_failed; }

    // Marks the writer failed: a data type calls this for a value it cannot
    // encode faithfully (a count that does not fit its 16-bit field).
    void MarkFailed() const { m_failed = true; }

protected:
    // True when length bytes fit between the cursor and the end; otherwise marks
    // the writer failed. Concrete writers store nothing unless it returns true.
    bool Reserve(uint8_t* const* cursor, uint32_t length) const
    {
        if (m_failed) {
            return false;
        }
        if (length == 0) {
            return true;
        }
        if (cursor == nullptr || *cursor == nullptr || m_end == nullptr || *cursor > m_end ||
            static_cast<uint64_t>(m_end - *cursor) < length) {
            m_failed = true;
            return false;
        }
        return true;
    }

private:
    mutable const uint8_t* m_end = nullptr;
    mutable bool m_failed = false;
};

// Sets a writer's end for one scope and restores the previous end and failure
// mark afterwards, so a value marshalled into an inner buffer (a parameter block)
// does not disturb the bound of the buffer around it.
class OcaWriteLimit
{
public:
    OcaWriteLimit(const IOcaWriter& writer, const uint8_t* end)
        : m_writer(writer), m_previousEnd(writer.GetBufferEnd()), m_previousFailed(writer.HasFailed())
    {
        m_writer.SetBufferEnd(end);
    }
    ~OcaWriteLimit()
    {
        m_writer.SetBufferEnd(m_previousEnd);
        if (m_previousFailed) {
            m_writer.MarkFailed();
        }
    }
    OcaWriteLimit(const OcaWriteLimit&) = delete;
    OcaWriteLimit& operator=(const OcaWriteLimit&) = delete;

    bool Failed() const { return m_writer.HasFailed(); }

private:
    const IOcaWriter& m_writer;
    const uint8_t* m_previousEnd;
    bool m_previousFailed;
};

#endif
