/*
 * Converts a CRC-32 to and from the blob that carries it. The blob and the number are kept side by
 * side: each way of filling the object sets both, so GetCrc agrees with the bytes Marshal sends.
 */
#include "VelinCrc.h"

#include "IOcfLog.h"
#include "OcaValueTemplates.h"
#include "OcfHostInterface.h"
#include "Ocp1Writer.h"

namespace {

constexpr const char* kSourceTag = "VelinCrc";

}  // namespace

// The OCP.1 writer puts the high byte first, so 0x12345678 becomes the bytes 12 34 56 78, the
// order GetValuesFromBlob reads.
VelinCrc::VelinCrc(uint32_t crc) : m_crc(crc)
{
    uint8_t bytes[kCrcLength] = {0, 0, 0, 0};
    uint8_t* cursor = bytes;
    const Ocp1Writer writer(bytes + sizeof bytes);
    writer.Write(crc, &cursor);
    m_blob = OcaBlob(kCrcLength, bytes);
}

bool VelinCrc::GetValuesFromBlob(const OcaBlob& blob, uint32_t& crc)
{
    if (blob.GetLength() < kCrcLength) {
        return false;
    }
    const uint8_t* data = blob.GetData();
    // Each byte is widened before the shift; otherwise a first byte of 0x80 or more would be
    // shifted into the sign bit of an int.
    crc = (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
          (static_cast<uint32_t>(data[2]) << 8) | static_cast<uint32_t>(data[3]);
    return true;
}

std::unique_ptr<VelinCrc> VelinCrc::CreateFromBlob(const OcaBlob& blob)
{
    uint32_t crc = 0;
    if (!GetValuesFromBlob(blob, crc)) {
        OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                                  __LINE__, "Blob not an VelinCrc");
        return nullptr;
    }
    auto value = std::make_unique<VelinCrc>();
    // The whole blob is kept, so bytes after the fourth are sent again by Marshal.
    value->m_blob = blob;
    value->m_crc = crc;
    return value;
}

void VelinCrc::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    m_blob.Marshal(cursor, writer);
}

bool VelinCrc::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // A blob that decodes but is shorter than 4 bytes fails too.
    if (!m_blob.Unmarshal(left, cursor, reader) || !GetValuesFromBlob(m_blob, m_crc)) {
        m_blob = OcaBlob();
        m_crc = 0;
        return false;
    }
    return true;
}

uint32_t VelinCrc::GetSize(const IOcaWriter& writer) const
{
    return m_blob.GetSize(writer);
}

OcaString VelinCrc::ToString() const
{
    OcaString text("crc: ");
    text += ValueToString(m_crc);
    return text;
}
