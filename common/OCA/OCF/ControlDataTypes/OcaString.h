#ifndef OCA_OCASTRING_H
#define OCA_OCASTRING_H

#include <cstdint>
#include <string>

#include "IOcaMarshal.h"

// OCA text: always held as valid UTF-8. Text given to a constructor is repaired
// where needed (invalid sequences become U+0007) and marked invalid; text read
// from the wire is never repaired, only refused. On the wire the count is the
// number of characters, not bytes.
class OcaString : public IOcaMarshal
{
public:
    // Largest character count the 16-bit count field can carry.
    static constexpr uint32_t kMaxWireLength = 0xFFFF;
    // Character that replaces an invalid sequence when text is repaired.
    static constexpr uint32_t kReplacementCharacter = 0x07;

    OcaString() = default;
    // Text up to its terminator (null gives the empty text).
    OcaString(const char* text);  // NOLINT: text literals convert implicitly
    // All bytes of the string, NULs included.
    explicit OcaString(const std::string& bytes);
    OcaString(const OcaString&) = default;
    OcaString& operator=(const OcaString&) = default;
    ~OcaString() override = default;

    // Number of characters, counted by the lengths the lead bytes announce.
    uint32_t GetLength() const;
    const char* GetValue() const { return m_text.c_str(); }
    const std::string& GetText() const { return m_text; }
    // False when the text had to be repaired when it was built.
    bool IsValid() const { return m_valid; }

    bool operator==(const OcaString& other) const { return m_valid == other.m_valid && m_text == other.m_text; }
    bool operator!=(const OcaString& other) const { return !(*this == other); }
    // Appends the other text up to its first NUL; used to compose log texts, so
    // nothing is validated and the flag stays as it was.
    OcaString& operator+=(const OcaString& other);

    // A text of more than kMaxWireLength characters marks the writer failed.
    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;

private:
    void SetRepaired(const std::string& bytes);

    std::string m_text;
    bool m_valid = true;
};

#endif
