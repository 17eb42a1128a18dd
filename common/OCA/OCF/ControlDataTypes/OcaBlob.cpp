/*
 * Stores a byte string and moves it to and from the wire as a 16-bit length followed by the bytes.
 * Each way of filling it takes a 16-bit length, so the stored size fits the length field that
 * Marshal writes.
 */
#include "OcaBlob.h"

#include "OcaValueTemplates.h"

OcaBlob::OcaBlob(uint16_t length, const uint8_t* data)
{
    // A null pointer gives an empty blob, whatever length says.
    if (data != nullptr) {
        m_data.assign(data, data + length);
    }
}

void OcaBlob::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    writer.Write(GetLength(), cursor);
    writer.Write(m_data.data(), static_cast<uint32_t>(m_data.size()), cursor);
}

uint32_t OcaBlob::GetSize(const IOcaWriter& writer) const
{
    return writer.GetSize(GetLength()) + writer.GetSize(m_data.data(), static_cast<uint32_t>(m_data.size()));
}

bool OcaBlob::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    m_data.clear();
    uint16_t length = 0;
    if (!reader.Read(left, cursor, length)) {
        return false;
    }
    // The length comes from outside: nothing is allocated for bytes that did not arrive.
    if (length > left) {
        // The length field stays consumed here, and the blob stays empty.
        return false;
    }
    m_data.resize(length);
    if (!reader.Read(left, cursor, length, m_data.data())) {
        m_data.clear();
        return false;
    }
    return true;
}

OcaString OcaBlob::ToString() const
{
    OcaString text("size: ");
    text += ValueToString(static_cast<uint32_t>(GetLength()));
    return text;
}
