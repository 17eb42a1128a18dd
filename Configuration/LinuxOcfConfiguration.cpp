/*
 * Keeps device settings and encrypted pre-shared keys in memory and mirrors them in a text file of
 * key=value lines. Initialize fixes the file's path, reads the lines into a map and takes settings
 * and keys from it, with defaults for what is missing. After that, a setter or a PSK change
 * rewrites the whole file through a temporary one. PSKs stay AES-encrypted in memory and on disk,
 * under a key derived from a MAC address and a store key setting, so both must be chosen before
 * the first PSK is used. The PSK methods hold m_pskMutex while they work.
 */
#include "LinuxOcfConfiguration.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "OcfHostInterface.h"
#include "OcfHostInterfaceUtilities.h"

namespace {

constexpr const char* kSourcePath = "./Configuration/LinuxOcfConfiguration";

// Used by the constructor and again by TakeSettings when an entry is missing, so a later save can
// write these texts into the file as ordinary values.
constexpr const char* kDefaultDeviceName = "?";
constexpr const char* kDefaultManufacturer = "err: unknown manf";
constexpr const char* kDefaultModelName = "err: unknown name";
constexpr const char* kDefaultModelVersion = "err: unknown version";
constexpr const char* kUnknownSerialNumber = "err: unknown s/n";

// These names are the file format: reading and writing share them. After a rename, existing files
// would look as if the entry were missing and its default would be used.
constexpr const char* kKeyModelGuid = "ModelGUID";
constexpr const char* kKeyDeviceName = "DeviceName";
constexpr const char* kKeyRole = "Role";
constexpr const char* kKeyUserInventoryCode = "UserInventoryCode";
constexpr const char* kKeyMessage = "Message";
constexpr const char* kKeyManufacturer = "ModelDescriptionManufacturer";
constexpr const char* kKeyModelName = "ModelDescriptionName";
constexpr const char* kKeyModelVersion = "ModelDescriptionVersion";
constexpr const char* kKeyEnabled = "Enabled";
constexpr const char* kKeyResetCause = "ResetCause";
constexpr const char* kKeySecurityEnabled = "SecurityEnabled";
constexpr const char* kKeyNumberOfKeys = "NumberOfStoredKeys";
// The three PSK prefixes are followed by a number that ties the lines of one key together, such as
// PSKLengthForId0, PSKIdentityForId0 and PSKKeyForId0.
constexpr const char* kKeyPskLengthPrefix = "PSKLengthForId";
constexpr const char* kKeyPskIdentityPrefix = "PSKIdentityForId";
constexpr const char* kKeyPskKeyPrefix = "PSKKeyForId";

// fgets keeps one byte for the terminating NUL, so one read takes at most 2047 characters. A line
// that is written, name and value together, has to fit in that to be read back whole.
constexpr size_t kLineBufferSize = 2048;
constexpr uint32_t kBase64BufferSize = 2048;
constexpr uint32_t kCipherBlockSize = 16;
// The file holds key material, so only its owner may read or write it.
constexpr mode_t kFileMode = 0600;
constexpr size_t kMacAddressLength = IMacAddressSource::kMacAddressLength;
constexpr int kMaxResetCause = 255;

// A macro rather than a function, so that __LINE__ gives the line of the call that logs.
#define CONFIG_LOG(level, prefix, ...) \
    OcfHostInterface::GetLogger()->LogMessage((level), (prefix), kSourcePath, __LINE__, __VA_ARGS__)
#define CONFIG_ERROR(...) CONFIG_LOG(IOcfLog::kLevelError, IOcfLog::kPrefixError, __VA_ARGS__)
#define CONFIG_WARNING(...) CONFIG_LOG(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __VA_ARGS__)

// Guards g_defaultStoreKeySetting, which is shared by all instances and copied by each
// constructor.
std::mutex g_defaultSettingMutex;
// Changing it makes the keys of every existing file unreadable.
LinuxOcfConfiguration::StoreKeySetting g_defaultStoreKeySetting = {0x4F, 0x63, 0x66, 0x4B, 0x79};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 for a character that is no hexadecimal digit, which ParseHex64 uses to find the end
// of the number.
int HexValue(char c)
{
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Leading decimal digits; whatever follows them is ignored.
bool ParseUnsigned(const std::string& text, uint32_t& value)
{
    if (text.empty() || !IsDigit(text[0])) {
        return false;
    }
    uint64_t result = 0;
    for (size_t i = 0; i < text.size() && IsDigit(text[i]); ++i) {
        result = result * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit, so result is at most UINT32_MAX before the next multiplication
        // and the 64-bit arithmetic cannot overflow. "4294967295" is accepted, "4294967296" is
        // refused, and value is untouched on failure.
        if (result > UINT32_MAX) {
            return false;
        }
    }
    value = static_cast<uint32_t>(result);
    return true;
}

// An optional sign and leading decimal digits; whatever follows is ignored.
bool ParseSigned(const std::string& text, int32_t& value)
{
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    uint32_t magnitude = 0;
    // The magnitude is limited to INT32_MAX for both signs, so the negation below cannot overflow;
    // "-2147483648" is therefore refused. A lone sign leaves an empty string, which ParseUnsigned
    // rejects.
    if (!ParseUnsigned(text.substr(i), magnitude) || magnitude > static_cast<uint32_t>(INT32_MAX)) {
        return false;
    }
    value = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

// Hexadecimal with an optional "0x"; whatever follows the digits is ignored.
bool ParseHex64(const std::string& text, uint64_t& value)
{
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        i = 2;
    }
    // At least one digit is required, so an empty text and a bare "0x" both fail.
    if (i >= text.size() || HexValue(text[i]) < 0) {
        return false;
    }
    uint64_t result = 0;
    for (; i < text.size() && HexValue(text[i]) >= 0; ++i) {
        // Another shift by four bits would push a non-zero top digit out. Sixteen significant
        // digits fit, a seventeenth fails, and leading zeros do not count towards the limit.
        if ((result >> 60) != 0) {
            return false;
        }
        result = (result << 4) | static_cast<uint64_t>(HexValue(text[i]));
    }
    value = result;
    return true;
}

// A key name followed by a number written as "%u" writes it.
bool ParseNumberedKey(const std::string& key, const char* prefix, uint32_t& number)
{
    size_t prefixLength = std::strlen(prefix);
    // A key shorter than the prefix compares unequal, so the substr below starts inside the key
    // and digits is never empty.
    if (key.compare(0, prefixLength, prefix) != 0 || key.size() == prefixLength) {
        return false;
    }
    std::string digits = key.substr(prefixLength);
    for (char c : digits) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    // Accepts just the spelling that NumberedKey produces: 7 passes and 07 does not. TakeKeys
    // relies on this when it turns the number back into a key name and looks it up with at().
    if (digits.size() > 1 && digits[0] == '0') {
        return false;
    }
    return ParseUnsigned(digits, number);
}

std::string NumberedKey(const char* prefix, uint32_t number)
{
    return prefix + std::to_string(number);
}

bool HoldsLineBreakOrNul(const std::string& text)
{
    // The length 3 is given explicitly because the string would otherwise end at the NUL and leave
    // it out of the search.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Both conditions protect the line format: a line break would start a new entry when the file is
// read back, and a NUL would cut the value short when it is written with %s.
bool IsAcceptableValue(const std::string& text)
{
    return text.size() <= LinuxOcfConfiguration::kMaxValueLength && !HoldsLineBreakOrNul(text);
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (IsDigit(c)) {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// The number of bytes text decodes to, or -1 when it is not padded Base64 of
// the standard alphabet throughout.
int64_t Base64DecodedLength(const std::string& text)
{
    // Counts three bytes for each group of four characters, less one for each '=' at the end:
    // "QUJD" gives 3, "QUI=" gives 2, "QQ==" gives 1 and an empty text gives 0. An '=' anywhere
    // else fails in the loop, since Base64Value does not know it.
    if (text.size() % 4 != 0) {
        return -1;
    }
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (size_t i = 0; i < text.size() - padding; ++i) {
        if (Base64Value(text[i]) < 0) {
            return -1;
        }
    }
    return static_cast<int64_t>(text.size() / 4 * 3) - static_cast<int64_t>(padding);
}

// Each 16-byte block on its own, as AES in ECB mode does; size is a multiple of 16.
bool RunAes128Ecb(bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out, uint32_t size)
{
    // The unique_ptr frees the context on each way out, also when one of the calls below fails.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    int produced = 0;
    // Padding is switched off, so whole blocks come out of EVP_CipherUpdate at once and no final
    // call is needed. With padding on, encryption would add a block and decryption would hold the
    // last one back. The comparison of produced with size confirms that nothing was held back.
    bool ok = context != nullptr &&
              EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
              EVP_CipherUpdate(context.get(), out, &produced, in, static_cast<int>(size)) == 1 &&
              static_cast<uint32_t>(produced) == size;
    return ok;
}

uint32_t RoundUpToBlock(uint32_t length)
{
    // Lengths 1 to 16 give 16, and 17 gives 32; a length that is already a multiple of 16 stays as
    // it is.
    return (length + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
}

}  // namespace

// Reaches only objects constructed afterwards, because the constructor takes its own copy;
// SetStoreKeySetting changes an existing object.
void LinuxOcfConfiguration::SetDefaultStoreKeySetting(const StoreKeySetting& setting)
{
    std::lock_guard<std::mutex> lock(g_defaultSettingMutex);
    g_defaultStoreKeySetting = setting;
}

LinuxOcfConfiguration::StoreKeySetting LinuxOcfConfiguration::GetDefaultStoreKeySetting()
{
    std::lock_guard<std::mutex> lock(g_defaultSettingMutex);
    return g_defaultStoreKeySetting;
}

// An empty file name selects kDefaultFileName. The path itself is not worked out here but in
// Initialize, and SaveConfiguration refuses to run while the path is empty.
LinuxOcfConfiguration::LinuxOcfConfiguration(const std::string& fileName)
    : m_modelDescriptionManufacturer(kDefaultManufacturer),
      m_modelDescriptionName(kDefaultModelName),
      m_modelDescriptionVersion(kDefaultModelVersion),
      m_deviceName(kDefaultDeviceName),
      m_fileName(fileName.empty() ? kDefaultFileName : fileName),
      m_macSource(&m_stableMacSource),
      m_storeKeySetting(GetDefaultStoreKeySetting())
{
}

LinuxOcfConfiguration::~LinuxOcfConfiguration()
{
    // OPENSSL_cleanse is used because a plain memset of memory that is about to go away may be
    // optimised out.
    OPENSSL_cleanse(m_storeKey.data(), m_storeKey.size());
}

// Null goes back to the built-in source. The pointer is kept and not deleted here, so the source
// must outlive its use by this object. The store key and the serial number are cached once
// derived, so a source set after that no longer affects them.
void LinuxOcfConfiguration::SetMacAddressSource(const IMacAddressSource* source)
{
    m_macSource = source != nullptr ? source : &m_stableMacSource;
}

// Has to come before the first PSK is encrypted or decrypted: GetPskEncryptionKey builds the key
// once and does not look at the setting again. PSKs already in the file can be read only under the
// setting they were stored with.
void LinuxOcfConfiguration::SetStoreKeySetting(const StoreKeySetting& setting)
{
    m_storeKeySetting = setting;
}

// The location comes first because reading opens m_filePath. A missing configuration file is no
// failure; RetrieveConfiguration then works with defaults.
bool LinuxOcfConfiguration::Initialize()
{
    if (!InitializeConfigFileLocation()) {
        CONFIG_ERROR("Initialize configuration failed (could not initialize config file location)");
        return false;
    }
    if (!RetrieveConfiguration()) {
        CONFIG_ERROR("Initialize configuration failed (could not retrieve configuration)");
        return false;
    }
    return true;
}

void LinuxOcfConfiguration::Terminate()
{
    if (!SaveConfiguration()) {
        CONFIG_ERROR("Terminate configuration failed (could not save configuration)");
    }
}

// Returns true only when the key is both in the table and saved. An identity that already exists
// is refused, so changing a key goes through ReplacePsk.
bool LinuxOcfConfiguration::AddPsk(const std::string& identity, const uint8_t* key, uint16_t length)
{
    if (key == nullptr || length == 0 || length > kMaxPskLength) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_pskMutex);
    // The identity is written as the value of a line of its own, so it has to meet the same limits
    // as the text settings.
    if (!IsAcceptableValue(identity)) {
        CONFIG_ERROR("Refused a PSK identity that is too long or holds a line break");
        return false;
    }
    if (m_psks.count(identity) != 0) {
        return false;
    }
    PSKData data;
    if (!EncryptPsk(identity, key, length, data)) {
        return false;
    }
    m_psks.emplace(identity, std::move(data));
    return SaveConfiguration();
}

bool LinuxOcfConfiguration::ReplacePsk(const std::string& identity, const uint8_t* key, uint16_t length)
{
    if (key == nullptr || length == 0 || length > kMaxPskLength) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_pskMutex);
    auto found = m_psks.find(identity);
    if (found == m_psks.end()) {
        return false;
    }
    // The new key is encrypted completely before the table is touched, so a failure here leaves
    // the old record in place.
    PSKData data;
    if (!EncryptPsk(identity, key, length, data)) {
        return false;
    }
    // The file is replaced atomically, so a failed save leaves the old key in
    // it; memory goes back to the old key too.
    std::swap(found->second, data);
    if (!SaveConfiguration()) {
        // After the first swap data holds the old record, so swapping once more restores it.
        std::swap(found->second, data);
        CONFIG_ERROR("Could not store the new PSK with identity '%s'; the old one stays", identity.c_str());
        return false;
    }
    return true;
}

uint32_t LinuxOcfConfiguration::GetPskCount() const
{
    std::lock_guard<std::mutex> lock(m_pskMutex);
    return static_cast<uint32_t>(m_psks.size());
}

bool LinuxOcfConfiguration::EncryptPsk(const std::string& identity, const uint8_t* key, uint16_t length,
                                       PSKData& data) const
{
    // Callers hold m_pskMutex, which also covers the store key that GetPskEncryptionKey builds on
    // first use.
    uint8_t storeKey[kStoreKeyLength];
    if (!GetPskEncryptionKey(storeKey)) {
        return false;
    }
    data.length = length;
    // The key is filled up with zero bytes to whole blocks, while length keeps its true size so
    // that decryption can cut them off. A 20-byte key gets size 32 with 12 zero bytes at the end.
    data.size = RoundUpToBlock(length);
    std::vector<uint8_t> plain(data.size, 0);
    std::memcpy(plain.data(), key, length);
    data.encrypted.resize(data.size);
    bool encrypted = RunAes128Ecb(true, storeKey, plain.data(), data.encrypted.data(), data.size);
    // The plain key and the copy of the store key are wiped before the result is looked at, so
    // they do not linger after a failure either.
    OPENSSL_cleanse(plain.data(), plain.size());
    OPENSSL_cleanse(storeKey, sizeof storeKey);
    if (!encrypted) {
        CONFIG_ERROR("Could not encrypt the PSK with identity '%s'", identity.c_str());
        return false;
    }
    return true;
}

bool LinuxOcfConfiguration::RemovePsk(const std::string& identity, const uint8_t* key, uint16_t length)
{
    if (key == nullptr || length == 0 || length > kMaxPskLength) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_pskMutex);
    // Stays uninitialised when GetPskLocked returns 0. The length comparison below then fails,
    // since length is at least 1, and the buffer is not read. An unknown identity is thus refused
    // like a wrong key.
    uint8_t stored[kMaxPskLength];
    uint16_t storedLength = GetPskLocked(identity, stored, kMaxPskLength);
    // Only someone who knows the key can remove it.
    bool matches = storedLength == length && CRYPTO_memcmp(stored, key, length) == 0;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, and the decrypted copy is wiped
    // before either outcome returns.
    OPENSSL_cleanse(stored, sizeof stored);
    if (!matches) {
        return false;
    }
    m_psks.erase(identity);
    return SaveConfiguration();
}

// Returns the key's length in bytes, or 0 when the identity is unknown, out is null, the key does
// not fit in max bytes or decryption fails. A key that does not fit is not copied in part.
uint16_t LinuxOcfConfiguration::GetPsk(const std::string& identity, uint8_t* out, uint16_t max) const
{
    std::lock_guard<std::mutex> lock(m_pskMutex);
    return GetPskLocked(identity, out, max);
}

// The caller must already hold m_pskMutex. It is separate from GetPsk because RemovePsk calls it
// with the lock taken, and locking a std::mutex twice in one thread is undefined.
uint16_t LinuxOcfConfiguration::GetPskLocked(const std::string& identity, uint8_t* out, uint16_t max) const
{
    auto found = m_psks.find(identity);
    if (found == m_psks.end() || out == nullptr) {
        return 0;
    }
    const PSKData& data = found->second;
    if (data.length == 0 || data.length > max) {
        return 0;
    }
    if (!DecryptPsk(data, out)) {
        return 0;
    }
    return data.length;
}

bool LinuxOcfConfiguration::GetModelGUID(uint32_t& manufacturer, uint32_t& model) const
{
    // The top byte of the upper half is not part of the manufacturer number.
    manufacturer = static_cast<uint32_t>(m_modelGuid >> 32) & 0x00FFFFFFu;
    // For example, a GUID of 0x0100012300000002 gives manufacturer 0x000123 and model 0x00000002.
    model = static_cast<uint32_t>(m_modelGuid & 0xFFFFFFFFu);
    return true;
}

bool LinuxOcfConfiguration::GetModelDescription(std::string& manufacturer, std::string& name,
                                                std::string& version) const
{
    manufacturer = m_modelDescriptionManufacturer;
    name = m_modelDescriptionName;
    version = m_modelDescriptionVersion;
    return true;
}

// Derived from the MAC address on the first call and cached, which lets a reference be returned.
// The fallback text is cached as well, so a failed lookup is not repeated by later calls.
const std::string& LinuxOcfConfiguration::GetSerialNumber() const
{
    if (m_serialNumber.empty()) {
        uint8_t mac[kMacAddressLength];
        if (GetMacAddress(mac)) {
            unsigned long long number = 0;
            for (uint8_t byte : mac) {
                // Puts the first address byte highest. A six-byte address 02:00:00:00:00:01
                // becomes "0000020000000001", twelve digits padded with zeros to sixteen.
                number = (number << 8) | byte;
            }
            char text[32];
            std::snprintf(text, sizeof text, "%016llX", number);
            m_serialNumber = text;
        } else {
            m_serialNumber = kUnknownSerialNumber;
        }
    }
    return m_serialNumber;
}

bool LinuxOcfConfiguration::SetDeviceName(const std::string& name)
{
    return SetText(m_deviceName, name, "Set device name failed (could not persistently store the name)");
}

bool LinuxOcfConfiguration::SetRole(const std::string& role)
{
    return SetText(m_role, role, "Set role failed (could not persistently store the role)");
}

bool LinuxOcfConfiguration::SetUserInventoryCode(const std::string& code)
{
    return SetText(m_userInventoryCode, code, "Set user inventory code failed (could not persistently store the uic)");
}

bool LinuxOcfConfiguration::SetMessage(const std::string& message)
{
    return SetText(m_message, message, "Set message failed (could not persistently store the message)");
}

bool LinuxOcfConfiguration::SetEnabled(bool enabled)
{
    // Memory changes before the save, so after a false return the new value is in effect but not
    // in the file; the next save that succeeds writes it.
    m_enabled = enabled;
    if (!SaveConfiguration()) {
        CONFIG_ERROR("%s", "Set enabled flag failed (could not persistently store the enabled flag)");
        return false;
    }
    return true;
}

bool LinuxOcfConfiguration::SetResetCause(ResetCause cause)
{
    m_resetCause = cause;
    if (!SaveConfiguration()) {
        CONFIG_ERROR("%s", "Set reset cause failed (could not persistently store the reset cause)");
        return false;
    }
    return true;
}

// There is no separate "no cause" value: PowerOn is the cleared state, and also what TakeSettings
// falls back to.
bool LinuxOcfConfiguration::ClearResetCause()
{
    return SetResetCause(ResetCause::PowerOn);
}

bool LinuxOcfConfiguration::SetSecurityEnabled(bool enabled)
{
    m_securityEnabled = enabled;
    if (!SaveConfiguration()) {
        CONFIG_ERROR("%s", "Set security enabled flag failed (could not persistently store the enabled flag)");
        return false;
    }
    return true;
}

bool LinuxOcfConfiguration::ResetToDefaultSettings()
{
    // Each setter saves the file by itself, and && stops at the first failure, so the steps before
    // it stay cleared and the PSKs are kept. The device name, the model GUID and the model
    // description are not reset.
    bool cleared = SetRole(std::string()) && SetUserInventoryCode(std::string()) && SetEnabled(true) &&
                   SetMessage(std::string()) && ClearResetCause() && SetSecurityEnabled(false);
    if (!cleared) {
        CONFIG_ERROR("Failed to clear the configuration");
        return false;
    }
    // Taken only now because the setters do not need it. SaveConfiguration takes no lock of its
    // own, so it can be called while this one is held.
    std::lock_guard<std::mutex> lock(m_pskMutex);
    m_psks.clear();
    if (!SaveConfiguration()) {
        CONFIG_ERROR("Failed to save the new configuration");
        return false;
    }
    return true;
}

bool LinuxOcfConfiguration::InitializeConfigFileLocation()
{
    // An absolute name is used as it stands. A relative one is joined to the current directory
    // once, here, so a later change of directory does not move the file: "ocf.cfg" in /var/lib
    // becomes "/var/lib/ocf.cfg".
    if (!m_fileName.empty() && m_fileName[0] == '/') {
        m_filePath = m_fileName;
        return true;
    }
    long maxPath = pathconf(".", _PC_PATH_MAX);
    if (maxPath == 0) {
        CONFIG_ERROR("Determining the maximum path length failed, errorcode=%d", errno);
        return false;
    }
    // pathconf returns -1 also when there is no fixed limit, so this is not treated as an error.
    if (maxPath < 0) {
        maxPath = PATH_MAX;
    }
    std::vector<char> directory(static_cast<size_t>(maxPath) + 1, '\0');
    if (getcwd(directory.data(), directory.size()) == nullptr) {
        CONFIG_ERROR("Could not retrieve the current directory, errorcode=%d", errno);
        return false;
    }
    m_filePath = std::string(directory.data()) + "/" + m_fileName;
    return true;
}

bool LinuxOcfConfiguration::RetrieveConfiguration()
{
    Entries entries;
    // The result is ignored on purpose of the flow below: with no file the entries stay empty,
    // TakeSettings falls back to defaults and asks for a save, and that save creates the file.
    ReadEntries(entries);
    bool resave = TakeSettings(entries);
    TakeKeys(entries, resave);
    // TakeKeys can set resave but does not clear it, so one save covers settings and keys. Its
    // result is not used, so a file that cannot be written does not stop the start.
    if (resave) {
        SaveConfiguration();
    }
    // A key that cannot be decoded is skipped, never a reason not to start.
    return true;
}

bool LinuxOcfConfiguration::ReadEntries(Entries& entries) const
{
    // The "e" opens the file close-on-exec, so a program started from this process does not
    // inherit it.
    FILE* file = std::fopen(m_filePath.c_str(), "re");
    if (file == nullptr) {
        CONFIG_WARNING("Could not open configuration file for reading, using defaults, errorcode=%d", errno);
        return false;
    }
    char buffer[kLineBufferSize];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        std::string line(buffer);
        Trim(line);
        // Only the first '=' separates, so a value may contain more of them. Base64 padding
        // depends on this: "PSKKeyForId0=QQ==" gives the value "QQ==". Lines without '=' are
        // skipped.
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        Trim(key);
        Trim(value);
        // When a key appears more than once, the last line wins.
        entries[key] = value;
    }
    if (std::fclose(file) != 0) {
        CONFIG_ERROR("Closing the configuration file failed, errorcode=%d", errno);
    }
    return true;
}

// Returns whether the file must be written back.
bool LinuxOcfConfiguration::TakeSettings(const Entries& entries)
{
    // Set when an entry is missing or unusable and its default should go into the file. The model
    // GUID and the device name do not set it: their defaults are only logged, and reach the file
    // when something else causes a save.
    bool resave = false;
    auto find = [&entries](const char* key) { return entries.find(key); };

    m_modelGuid = 0;
    auto guid = find(kKeyModelGuid);
    if (guid == entries.end()) {
        CONFIG_WARNING("Could not find the Model GUID, use the default model GUID");
    } else if (!ParseHex64(guid->second, m_modelGuid)) {
        m_modelGuid = 0;
        CONFIG_WARNING("Could not parse the Model GUID, use the default model GUID");
    }

    auto name = find(kKeyDeviceName);
    if (name == entries.end()) {
        CONFIG_WARNING("Cannot find the device name, use the default device name");
        // Built as a string first: g++ 12 at -O3 misreads the literal's copy as overlapping.
        m_deviceName = std::string(kDefaultDeviceName);
    } else {
        m_deviceName = name->second;
    }

    auto role = find(kKeyRole);
    if (role == entries.end()) {
        CONFIG_WARNING("Could not find the role, use the default role");
        m_role.clear();
        resave = true;
    } else {
        m_role = role->second;
    }

    // These texts share one rule: take the entry as it is, even when empty, or use the fallback
    // and request a save.
    struct TextSetting
    {
        const char* key;
        std::string* member;
        const char* fallback;
        const char* missing;
    };
    const TextSetting texts[] = {
        {kKeyUserInventoryCode, &m_userInventoryCode, "", "Could not find the user inventory code, use the default"},
        {kKeyMessage, &m_message, "", "Could not find the message, use the default"},
        {kKeyManufacturer, &m_modelDescriptionManufacturer, kDefaultManufacturer,
         "Cannot find the model description manufacturer, use the default model description manufacturer"},
        {kKeyModelName, &m_modelDescriptionName, kDefaultModelName,
         "Cannot find the model description name, use the default model description name"},
        {kKeyModelVersion, &m_modelDescriptionVersion, kDefaultModelVersion,
         "Cannot find the model description version, use the default model description version"},
    };
    for (const TextSetting& text : texts) {
        auto entry = find(text.key);
        if (entry == entries.end()) {
            CONFIG_WARNING("%s", text.missing);
            *text.member = text.fallback;
            resave = true;
        } else {
            *text.member = entry->second;
        }
    }

    // Shared by the three numeric entries below; each reads it only after its own ParseSigned
    // succeeded, so a value left from an earlier entry is not used.
    int32_t number = 0;
    auto enabled = find(kKeyEnabled);
    if (enabled == entries.end()) {
        CONFIG_WARNING("Could not find the Enabled flag, use the default");
        m_enabled = true;
        resave = true;
    } else if (!ParseSigned(enabled->second, number)) {
        CONFIG_WARNING("Could not parse the Enabled flag, use the default");
        m_enabled = true;
        resave = true;
    } else {
        // Any non-zero number counts as enabled, so "2" and "-1" do too; saving writes it back as
        // 1.
        m_enabled = number != 0;
    }

    auto cause = find(kKeyResetCause);
    if (cause == entries.end()) {
        CONFIG_WARNING("Could not find the Reset Cause");
        m_resetCause = ResetCause::PowerOn;
        resave = true;
    } else if (!ParseSigned(cause->second, number) || number < 0 || number > kMaxResetCause) {
        CONFIG_WARNING("Could not parse the Reset Cause");
        m_resetCause = ResetCause::PowerOn;
        resave = true;
    } else {
        // The range check above admits 0 to 255 and runs before the cast, so the stored number
        // need not match a named ResetCause.
        m_resetCause = static_cast<ResetCause>(number);
    }

    auto security = find(kKeySecurityEnabled);
    if (security == entries.end()) {
        CONFIG_WARNING("Could not find the SecurityEnabled flag, use the default");
        m_securityEnabled = false;
        resave = true;
    } else if (!ParseSigned(security->second, number)) {
        CONFIG_WARNING("Could not parse the SecurityEnabled flag, use the default");
        m_securityEnabled = false;
        resave = true;
    } else {
        m_securityEnabled = number != 0;
    }
    return resave;
}

void LinuxOcfConfiguration::TakeKeys(const Entries& entries, bool& resave)
{
    std::lock_guard<std::mutex> lock(m_pskMutex);
    // The table is rebuilt from the file. Without a readable key count it stays empty.
    m_psks.clear();
    auto countEntry = entries.find(kKeyNumberOfKeys);
    if (countEntry == entries.end()) {
        return;
    }
    uint32_t count = 0;
    if (!ParseUnsigned(countEntry->second, count)) {
        CONFIG_WARNING("Could not parse the number of stored PSKs");
        return;
    }
    // Only numbers that have a length line can name a key, so walking those
    // (in ascending order) visits the same keys as counting up to count
    // without spending time on a count that is absurdly large.
    std::set<uint32_t> numbers;
    for (const auto& entry : entries) {
        uint32_t n = 0;
        // The count is an exclusive upper bound: with NumberOfStoredKeys=2, numbers 0 and 1 are
        // taken and a leftover PSKLengthForId2 is ignored.
        if (ParseNumberedKey(entry.first, kKeyPskLengthPrefix, n) && n < count) {
            numbers.insert(n);
        }
    }
    for (uint32_t n : numbers) {
        uint32_t length = 0;
        // at() cannot throw here, since each number came from an existing length entry whose name
        // NumberedKey reproduces exactly.
        if (!ParseUnsigned(entries.at(NumberedKey(kKeyPskLengthPrefix, n)), length)) {
            CONFIG_WARNING("Could not parse the length of the PSK");
            // Setting resave makes the file be rewritten from m_psks, which drops the incomplete
            // entry and numbers the others anew.
            resave = true;
            continue;
        }
        auto identity = entries.find(NumberedKey(kKeyPskIdentityPrefix, n));
        if (identity == entries.end()) {
            CONFIG_WARNING("Could not find the PSK identity");
            resave = true;
            continue;
        }
        auto key = entries.find(NumberedKey(kKeyPskKeyPrefix, n));
        if (key == entries.end() || length == 0) {
            CONFIG_WARNING("Could not find the PSK with identity '%s' (number %u)", identity->second.c_str(), n);
            resave = true;
            continue;
        }
        int64_t decodedLength = Base64DecodedLength(key->second);
        // resave is left alone here and after a failed decode, so such an entry does not by itself
        // cause the file to be rewritten without it.
        if (decodedLength < 0) {
            CONFIG_ERROR("Could not decode the PSK with identity '%s' (number %u)", identity->second.c_str(), n);
            continue;
        }
        std::vector<uint8_t> decoded(kBase64BufferSize, 0);
        // Passed by address: it tells Base64Decode how much space there is in decoded.
        uint32_t room = kBase64BufferSize;
        if (Base64Decode(key->second.data(), static_cast<uint32_t>(key->second.size()), decoded.data(), &room) != 0) {
            // Skipped, but the rest of the configuration still loads.
            CONFIG_ERROR("Insufficient memory to decode PSK");
            continue;
        }
        // Rounds down to whole blocks, because a partial block cannot be decrypted: 24 decoded
        // bytes give size 16, and a stated length of 20 is then refused below.
        uint32_t size = static_cast<uint32_t>(decodedLength) / kCipherBlockSize * kCipherBlockSize;
        // A length beyond the decoded blocks would be read past them.
        if (length > kMaxPskLength || length > size) {
            CONFIG_WARNING("Invalid length of the PSK with identity '%s' (number %u)", identity->second.c_str(), n);
            resave = true;
            continue;
        }
        // The bytes stay encrypted, so loading needs neither the store key nor a MAC address; both
        // are first needed when a key is used.
        PSKData data;
        data.length = static_cast<uint16_t>(length);
        data.size = size;
        data.encrypted.assign(decoded.begin(), decoded.begin() + size);
        // Numbers are visited in ascending order, so when two entries share an identity the one
        // with the higher number stays.
        m_psks[identity->second] = std::move(data);
    }
}

bool LinuxOcfConfiguration::SaveConfiguration() const
{
    // All texts and identities are checked before anything is created on disk. Values read from
    // the file do not pass through SetText, so this is the check that covers every source.
    const std::string* texts[] = {&m_deviceName, &m_role, &m_userInventoryCode, &m_message,
                                  &m_modelDescriptionManufacturer, &m_modelDescriptionName, &m_modelDescriptionVersion};
    for (const std::string* text : texts) {
        if (HoldsLineBreakOrNul(*text)) {
            CONFIG_ERROR("Refused to save the configuration: a value holds a line break");
            return false;
        }
    }
    for (const auto& entry : m_psks) {
        if (HoldsLineBreakOrNul(entry.first)) {
            CONFIG_ERROR("Refused to save the configuration: a PSK identity holds a line break");
            return false;
        }
    }
    // The path is set by InitializeConfigFileLocation, so a change made before Initialize cannot
    // be saved.
    if (m_filePath.empty()) {
        CONFIG_ERROR("Could not open configuration file for writing, errorcode=%d", ENOENT);
        return false;
    }
    // Written beside the old file and renamed over it, so that a crash
    // leaves either the old or the new configuration, never a part of one.
    std::string temporaryPath = m_filePath + ".XXXXXX";
    // mkostemp replaces the X characters in place, so temporaryPath afterwards holds the real name
    // for the unlink and rename. Being in the same directory keeps the rename within one file
    // system.
    int descriptor = mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (descriptor < 0) {
        CONFIG_ERROR("Could not open configuration file for writing, errorcode=%d", errno);
        return false;
    }
    FILE* file = fdopen(descriptor, "w");
    if (file == nullptr || fchmod(descriptor, kFileMode) != 0) {
        CONFIG_ERROR("Could not open configuration file for writing, errorcode=%d", errno);
        // Once fdopen succeeds the stream owns the descriptor and fclose closes it; before that it
        // must be closed directly. Doing both would close it twice.
        if (file != nullptr) {
            std::fclose(file);
        } else {
            close(descriptor);
        }
        unlink(temporaryPath.c_str());
        return false;
    }
    bool result = WriteSettings(file) && WriteKeys(file);
    // The old configuration file has not been touched yet, so dropping the temporary one is all
    // the cleanup needed.
    if (!result) {
        std::fclose(file);
        unlink(temporaryPath.c_str());
        return false;
    }
    return ReplaceFile(file, temporaryPath);
}

bool LinuxOcfConfiguration::WriteSettings(FILE* file) const
{
    struct TextLine
    {
        const char* key;
        const std::string* value;
        const char* failure;
    };
    // Written in hexadecimal without "0x", which ParseHex64 accepts. The order of the lines is
    // free, since reading collects them all in a map before using any.
    if (std::fprintf(file, "%s=%llX\n", kKeyModelGuid, static_cast<unsigned long long>(m_modelGuid)) < 0) {
        CONFIG_ERROR("Could not write the Model GUID, errorcode=%d", errno);
        return false;
    }
    const TextLine texts[] = {
        {kKeyDeviceName, &m_deviceName, "Could not write the Node Name"},
        {kKeyRole, &m_role, "Could not write the Role"},
        {kKeyUserInventoryCode, &m_userInventoryCode, "Could not write the User Inventory Code"},
        {kKeyMessage, &m_message, "Could not write the Message"},
        {kKeyManufacturer, &m_modelDescriptionManufacturer,
         "Could not write the Model Description Manufacturer"},
        {kKeyModelName, &m_modelDescriptionName, "Could not write the Model Description Name"},
        {kKeyModelVersion, &m_modelDescriptionVersion, "Could not write the Model Description Version"},
    };
    for (const TextLine& text : texts) {
        if (std::fprintf(file, "%s=%s\n", text.key, text.value->c_str()) < 0) {
            CONFIG_ERROR("%s, errorcode=%d", text.failure, errno);
            return false;
        }
    }
    if (std::fprintf(file, "%s=%d\n", kKeyEnabled, m_enabled ? 1 : 0) < 0) {
        CONFIG_ERROR("Could not write the Enabled flag, errorcode=%d", errno);
        return false;
    }
    if (std::fprintf(file, "%s=%d\n", kKeyResetCause, static_cast<int>(m_resetCause)) < 0) {
        CONFIG_ERROR("Could not write the Reset Cause, errorcode=%d", errno);
        return false;
    }
    if (std::fprintf(file, "%s=%d\n", kKeySecurityEnabled, m_securityEnabled ? 1 : 0) < 0) {
        CONFIG_ERROR("Could not write the SecurityEnabled flag, errorcode=%d", errno);
        return false;
    }
    // Must equal the number of records WriteKeys writes, because TakeKeys ignores numbers from
    // this count upwards.
    if (std::fprintf(file, "%s=%u\n", kKeyNumberOfKeys, static_cast<unsigned>(m_psks.size())) < 0) {
        CONFIG_ERROR("Could not write the number of PSKs, errorcode=%d", errno);
        return false;
    }
    return true;
}

bool LinuxOcfConfiguration::WriteKeys(FILE* file) const
{
    // Keys are numbered from 0 without gaps at each save, so a key's number can change when others
    // are added or removed; the identity is what names a key.
    uint32_t n = 0;
    for (const auto& entry : m_psks) {
        const PSKData& data = entry.second;
        if (std::fprintf(file, "%s%u=%u\n", kKeyPskLengthPrefix, n, static_cast<unsigned>(data.length)) < 0) {
            CONFIG_ERROR("Could not write the PSK %u length, errorcode=%d", n, errno);
            return false;
        }
        if (std::fprintf(file, "%s%u=%s\n", kKeyPskIdentityPrefix, n, entry.first.c_str()) < 0) {
            CONFIG_ERROR("Could not write the PSK %u Identity, errorcode=%d", n, errno);
            return false;
        }
        // The extra zero byte ends the text for %s even if the encoder fills all 2048 characters.
        // An encrypted size of 32 bytes takes 44 characters.
        std::vector<char> text(kBase64BufferSize + 1, '\0');
        uint32_t textLength = kBase64BufferSize;
        if (Base64Encode(reinterpret_cast<const char*>(data.encrypted.data()), data.size, text.data(), &textLength) !=
            0) {
            CONFIG_ERROR("Insufficient memory to encode PSK");
            return false;
        }
        if (std::fprintf(file, "%s%u=%s\n", kKeyPskKeyPrefix, n, text.data()) < 0) {
            CONFIG_ERROR("Could not write the PSK %u, errorcode=%d", n, errno);
            return false;
        }
        ++n;
    }
    return true;
}

// Takes over the stream and closes it on every path. Output is buffered, so an error such as a
// full disk may show up only here, although the fprintf calls succeeded.
bool LinuxOcfConfiguration::ReplaceFile(FILE* file, const std::string& temporaryPath) const
{
    // The data must be on disk before the rename; otherwise a crash could leave the new name
    // pointing at incomplete contents.
    bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    // Saved at once because fclose and the calls after it may change errno.
    int error = errno;
    // fclose stands first in the condition so that it runs even when the flush has failed; the
    // earlier error is then the one reported.
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && rename(temporaryPath.c_str(), m_filePath.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        CONFIG_ERROR("Could not write the configuration file, errorcode=%d", error);
        unlink(temporaryPath.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    std::string directory = m_filePath.substr(0, m_filePath.rfind('/') + 1);
    // For "/var/lib/ocf.cfg" the directory is "/var/lib/". Without a slash, rfind returns npos,
    // which wraps to 0 when 1 is added, and the empty result becomes ".".
    int directoryDescriptor = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryDescriptor >= 0) {
        // The result is not checked: the new file is already in place under its final name, so the
        // save counts as done.
        fsync(directoryDescriptor);
        close(directoryDescriptor);
    }
    return true;
}

bool LinuxOcfConfiguration::SetText(std::string& member, const std::string& value, const char* failure)
{
    // A refused value leaves both the member and the file as they were. After a failed save, by
    // contrast, the member keeps the new value.
    if (!IsAcceptableValue(value)) {
        CONFIG_ERROR("Refused a value of %u bytes: longer than %u bytes or holding a line break or NUL",
                     static_cast<unsigned>(value.size()), static_cast<unsigned>(kMaxValueLength));
        return false;
    }
    member = value;
    if (!SaveConfiguration()) {
        CONFIG_ERROR("%s", failure);
        return false;
    }
    return true;
}

bool LinuxOcfConfiguration::GetPskEncryptionKey(uint8_t* key) const
{
    // Built on first use and then reused. The flag is set only after success, so a failed address
    // lookup is tried again on the next call.
    if (!m_storeKeyBuilt) {
        uint8_t mac[kMacAddressLength];
        if (!GetMacAddress(mac)) {
            return false;
        }
        std::memcpy(m_storeKey.data(), mac, kMacAddressLength);
        std::memcpy(m_storeKey.data() + kMacAddressLength, m_storeKeySetting.data(), kStoreKeySettingLength);
        size_t next = kMacAddressLength + kStoreKeySettingLength;
        // The key is the address, the setting, then the address backwards without its first byte.
        // With a six-byte address 02 11 22 33 44 55 the tail is 55 44 33 22 11, and with a
        // five-byte setting that makes 6 + 5 + 5 = 16 bytes, the size of an AES-128 key. Changing
        // this order makes stored PSKs unreadable.
        for (size_t i = kMacAddressLength - 1; i >= 1; --i) {
            m_storeKey[next++] = mac[i];
        }
        m_storeKeyBuilt = true;
    }
    std::memcpy(key, m_storeKey.data(), kStoreKeyLength);
    return true;
}

// mac must have room for kMacAddressLength bytes. The interface count serves only the warning.
bool LinuxOcfConfiguration::GetMacAddress(uint8_t* mac) const
{
    uint32_t interfacesFound = 0;
    if (!m_macSource->GetMacAddress(mac, interfacesFound)) {
        CONFIG_WARNING("Unable to retrieve the MAC address of a network interface (%u interfaces found)",
                       interfacesFound);
        return false;
    }
    return true;
}

// The caller makes sure that out holds data.length bytes, as GetPskLocked does by comparing with
// max. A true result means the cipher ran; it does not show that the store key is the one used for
// encryption.
bool LinuxOcfConfiguration::DecryptPsk(const PSKData& data, uint8_t* out) const
{
    uint8_t storeKey[kStoreKeyLength];
    if (!GetPskEncryptionKey(storeKey)) {
        return false;
    }
    // Decrypts into a buffer of whole blocks, since data.size may exceed what out can hold; only
    // the first length bytes are copied, which leaves the zero filling behind.
    std::vector<uint8_t> plain(data.size, 0);
    bool decrypted = RunAes128Ecb(false, storeKey, data.encrypted.data(), plain.data(), data.size);
    OPENSSL_cleanse(storeKey, sizeof storeKey);
    if (decrypted) {
        std::memcpy(out, plain.data(), data.length);
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return decrypted;
}
