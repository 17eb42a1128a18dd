/*
 * Moves a parameter block to and from a message as one count byte followed by the already encoded
 * values, which are copied without being interpreted. Clear, Marshal, Unmarshal and GetSize work
 * on the same count, length and buffer. The templates in the header encode and decode the single
 * values and report through the log helpers here.
 */
#include "OcaMessageParameters.h"

#include <cinttypes>

#include "IOcfLog.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "./common/OCA/OCF/OcaMessageParameters";

}  // namespace

// Capacity 0 allocates nothing and leaves the buffer null; such a block can only ever be empty.
OcaMessageParameters::OcaMessageParameters(uint32_t capacity)
    : m_capacity(capacity), m_data(capacity > 0 ? new uint8_t[capacity]() : nullptr)
{
}

void OcaMessageParameters::Clear()
{
    // The buffer keeps its old bytes; a length of 0 puts them out of use.
    m_count = 0;
    m_length = 0;
}

void OcaMessageParameters::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    writer.Write(m_count, cursor);
    writer.Write(m_data.get(), m_length, cursor);
}

bool OcaMessageParameters::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // Emptied first, so that every failure below leaves an empty block rather than the previous
    // contents.
    Clear();
    uint8_t count = 0;
    if (!reader.Read(left, cursor, count)) {
        return false;
    }
    // Checked before the copy, since the reader knows only the source's bounds. With capacity 4
    // and left 6, the count byte leaves 5 and the block is refused, with that byte already
    // consumed.
    if (left > m_capacity) {
        return false;
    }
    // Kept apart because Read takes left by reference and lowers it, so afterwards it no longer
    // tells the length.
    uint32_t length = left;
    if (!reader.Read(left, cursor, length, m_data.get())) {
        return false;
    }
    m_count = count;
    m_length = length;
    return true;
}

uint32_t OcaMessageParameters::GetSize(const IOcaWriter& writer) const
{
    return writer.GetSize(m_count) + writer.GetSize(m_data.get(), m_length);
}

void OcaMessageParameters::LogCountMismatch(uint32_t expected, uint32_t count)
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag, __LINE__,
                                              "Requested to read %" PRIu32 " parameters, but class holds %" PRIu32
                                              " parameters",
                                              expected, count);
}

void OcaMessageParameters::LogTooLarge(uint64_t size, uint32_t capacity)
{
    // The size is reported in 32 bits as the log line always had it; a sum
    // beyond that range is shown as the largest value.
    uint32_t shown = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                              "Marshaled parameters (size %" PRIu32
                                              ") do not fit in internal buffer (size %" PRIu32 ")",
                                              shown, capacity);
}

void OcaMessageParameters::LogNotEncodable()
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                                              "Marshaled parameters hold a value whose count does not fit its field");
}

IOcfMutex* OcaMessageParameters::Pool::CreateMutex()
{
    return OcfHostInterface::GetInstance()->RetrieveMutex();
}

void OcaMessageParameters::Pool::DestroyMutex(IOcfMutex* mutex)
{
    // Teardown calls this after its guard has released the lock, so the mutex goes back untaken.
    OcfHostInterface::GetInstance()->ReleaseMutex(mutex);
}
