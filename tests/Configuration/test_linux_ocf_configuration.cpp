// The configuration store against real files in a temporary directory, with
// the MAC address given by a fake source and log lines kept by the fake
// logger of the host interface.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcfConfiguration.h"
#include "child_lifetime.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceUtilities.h"
#include "fake_ocf_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the real network look-up. An empty address makes the look-up fail; otherwise the
// vector must hold at least six bytes, because six are copied whatever its size. The address is a
// public, changeable member so that a test can alter it while a store is using the source.
class FakeMacSource : public IMacAddressSource
{
public:
    explicit FakeMacSource(Bytes mac = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}) : mac(std::move(mac)) {}
    bool GetMacAddress(uint8_t* out, uint32_t& interfacesFound) const override
    {
        // The count is set before the failure check, since the store quotes it in its log line
        // when no address is found, as "(3 interfaces found)".
        interfacesFound = 3;
        if (mac.empty()) {
            return false;
        }
        std::memcpy(out, mac.data(), 6);
        return true;
    }
    Bytes mac;
};

// Binary mode keeps carriage returns and zero bytes as they are on disk. A file that cannot be
// opened gives an empty string, so callers cannot tell it from an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A final newline does not produce an extra empty element, so the size equals the number of lines
// in a file that ends with one.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Returns the value of the first line that starts with exactly key and "=", without trimming. The
// marker "<missing>" keeps an absent key apart from one with an empty value, which matters for
// settings such as Role that are written empty by default.
std::string ValueOf(const std::string& fileText, const std::string& key)
{
    for (const std::string& line : SplitLines(fileText)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "<missing>";
}

// Makes test bytes that step by 7 and wrap at 256. Seed 0x41 gives 0x41, 0x48, 0x4F, 0x56. As 7 is
// odd, no value repeats within 256 bytes, so shifted or swapped blocks show up in a comparison.
Bytes Pattern(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Holds all eleven settings and the key count, in the order the store writes them, so loading it
// causes no warning and no write. Tests append a second line for a key to it; the later line wins
// over the one here. The values differ from the defaults, so a setting that was not loaded is
// noticed.
const std::string kCompleteFile =
    "ModelGUID=1A2B3C4D5E6F7081\n"
    "DeviceName=Stage Left\n"
    "Role=Monitor\n"
    "UserInventoryCode=INV-0042\n"
    "Message=Hello\n"
    "ModelDescriptionManufacturer=Ruvi Audio\n"
    "ModelDescriptionName=RV-8\n"
    "ModelDescriptionVersion=2.1\n"
    "Enabled=0\n"
    "ResetCause=2\n"
    "SecurityEnabled=1\n"
    "NumberOfStoredKeys=0\n";

// Gives every test its own directory and a freshly initialised host interface. Stores are locals
// of the test bodies, so they are gone before TearDown ends the host interface and removes the
// directory.
class ConfigurationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_directory = ruvi_test::MakeTempDir("ocfconfig-");
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_FALSE(m_directory.empty());
        m_path = m_directory + "/OcfConfig.ini";
        ASSERT_TRUE(OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0));
    }

    void TearDown() override
    {
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        ruvi_test::RemoveTempDir(m_directory);
    }

    // A store on the test's file; initialised unless told otherwise.
    std::unique_ptr<LinuxOcfConfiguration> MakeStore(const IMacAddressSource* mac = nullptr, bool initialize = true)
    {
        auto store = std::make_unique<LinuxOcfConfiguration>(m_path);
        // The source is set before Initialize. The default one is a fixture member and so outlives
        // the store; a test that passes its own must declare it before the store.
        store->SetMacAddressSource(mac != nullptr ? mac : &m_mac);
        if (initialize) {
            // Starting is expected to succeed even when the file cannot be written; the tests with
            // a missing directory rely on that.
            EXPECT_TRUE(store->Initialize());
        }
        return store;
    }

    // The log is kept for the whole test, not per store, so counts add up over all stores a test
    // makes. Pass a first index to look at later lines only.
    std::vector<std::string> LogLines() const { return m_factory.lastLogger->sink.Lines(); }

    // Counts the lines from the first-th on.
    size_t CountLogLinesContaining(const std::string& text, size_t first = 0) const
    {
        size_t count = 0;
        const std::vector<std::string> lines = LogLines();
        for (size_t i = first; i < lines.size(); ++i) {
            // A line counts once, however often the text occurs in it.
            count += lines[i].find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Lists the names in the order readdir gives them, which is not sorted, so comparing with a
    // fixed list only works for a single entry.
    std::vector<std::string> DirectoryEntries() const
    {
        std::vector<std::string> names;
        DIR* directory = opendir(m_directory.c_str());
        while (dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(directory);
        return names;
    }

    fake_ocf::Factory m_factory;
    FakeMacSource m_mac;
    std::string m_directory;
    std::string m_path;
};

// ---- Starting, loading and writing the settings ----

TEST_F(ConfigurationTest, StartingWithoutAFileWritesTheDefaultsWithOwnerOnlyAccess)
{
    auto store = MakeStore();
    EXPECT_EQ(ReadFile(m_path),
              "ModelGUID=0\n"
              "DeviceName=?\n"
              "Role=\n"
              "UserInventoryCode=\n"
              "Message=\n"
              "ModelDescriptionManufacturer=err: unknown manf\n"
              "ModelDescriptionName=err: unknown name\n"
              "ModelDescriptionVersion=err: unknown version\n"
              "Enabled=1\n"
              "ResetCause=0\n"
              "SecurityEnabled=0\n"
              "NumberOfStoredKeys=0\n");
    struct stat info{};
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    // The mask also covers the set-id and sticky bits, so the mode must be exactly read and write
    // for the owner. The same file later holds the keys.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(CountLogLinesContaining("Could not open configuration file for reading, using defaults"), 1u);
    // One warning per missing setting: eleven settings (the key count is not one).
    EXPECT_EQ(CountLogLinesContaining("Warning:"), 12u);
    // Saving must leave nothing beside the configuration file itself.
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"OcfConfig.ini"});
}

// The GUID 1A2B3C4D5E6F7081 splits into a top byte 1A that the getter does not report, 24 bits of
// manufacturer (2B3C4D) and 32 bits of model (5E6F7081). The comparison after Terminate, which
// saves, shows that the top byte is kept all the same and that the order of the lines is fixed.
TEST_F(ConfigurationTest, EveryFieldLoadsAndIsWrittenBackUnchanged)
{
    WriteFile(m_path, kCompleteFile);
    auto store = MakeStore();
    uint32_t manufacturer = 0;
    uint32_t model = 0;
    EXPECT_TRUE(store->GetModelGUID(manufacturer, model));
    EXPECT_EQ(manufacturer, 0x2B3C4Du);
    EXPECT_EQ(model, 0x5E6F7081u);
    std::string maker, name, version;
    EXPECT_TRUE(store->GetModelDescription(maker, name, version));
    EXPECT_EQ(maker, "Ruvi Audio");
    EXPECT_EQ(name, "RV-8");
    EXPECT_EQ(version, "2.1");
    EXPECT_EQ(store->GetDeviceName(), "Stage Left");
    EXPECT_EQ(store->GetRole(), "Monitor");
    EXPECT_EQ(store->GetUserInventoryCode(), "INV-0042");
    EXPECT_EQ(store->GetMessage(), "Hello");
    EXPECT_FALSE(store->GetEnabled());
    EXPECT_EQ(store->GetResetCause(), ResetCause::Upgrade);
    EXPECT_TRUE(store->GetSecurityEnabled());
    EXPECT_EQ(CountLogLinesContaining("Warning:"), 0u);
    store->Terminate();
    EXPECT_EQ(ReadFile(m_path), kCompleteFile);
}

// Each setter saves at once: the second store reads the file while the first is still alive and
// has not been terminated.
TEST_F(ConfigurationTest, EverySetterIsSavedAndSurvivesAReload)
{
    auto store = MakeStore();
    EXPECT_TRUE(store->SetDeviceName("Front of House"));
    EXPECT_TRUE(store->SetRole("Main mix"));
    EXPECT_TRUE(store->SetUserInventoryCode("UIC 7"));
    EXPECT_TRUE(store->SetMessage("Do not unplug"));
    EXPECT_TRUE(store->SetEnabled(false));
    EXPECT_TRUE(store->SetResetCause(ResetCause::ExternalRequest));
    EXPECT_TRUE(store->SetSecurityEnabled(true));

    auto reloaded = MakeStore();
    EXPECT_EQ(reloaded->GetDeviceName(), "Front of House");
    EXPECT_EQ(reloaded->GetRole(), "Main mix");
    EXPECT_EQ(reloaded->GetUserInventoryCode(), "UIC 7");
    EXPECT_EQ(reloaded->GetMessage(), "Do not unplug");
    EXPECT_FALSE(reloaded->GetEnabled());
    EXPECT_EQ(reloaded->GetResetCause(), ResetCause::ExternalRequest);
    EXPECT_TRUE(reloaded->GetSecurityEnabled());

    EXPECT_TRUE(reloaded->ClearResetCause());
    // A third store reads the file again, so this checks the saved value and not the one in
    // memory.
    EXPECT_EQ(MakeStore()->GetResetCause(), ResetCause::PowerOn);
}

struct LineCase
{
    const char* name;
    std::string line;
    std::string key;
    std::string expected;
};

// The line under test follows a complete file and a line without an equals sign. It shows that
// such a line is passed over and that the last line of a key decides. "Message=a=b" has to give
// "a=b", so only the first equals sign separates.
TEST_F(ConfigurationTest, LinesAreTrimmedAndSplitAtTheFirstEqualsSign)
{
    const LineCase cases[] = {
        {"spaces around key and value", "  Role  =   Studio A   \t", "Role", "Studio A"},
        {"equals sign inside the value", "Message=a=b", "Message", "a=b"},
        {"carriage return at the end", "UserInventoryCode=X1\r", "UserInventoryCode", "X1"},
        {"empty value", "DeviceName=", "DeviceName", ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_path, kCompleteFile + "this line has no equals sign\n" + c.line + "\n");
        auto store = MakeStore();
        // Any key not named here falls through to the inventory code, so a case for another
        // setting needs its own branch.
        const std::string& value = c.key == "Role"       ? store->GetRole()
                                   : c.key == "Message"  ? store->GetMessage()
                                   : c.key == "DeviceName" ? store->GetDeviceName()
                                                           : store->GetUserInventoryCode();
        EXPECT_EQ(value, c.expected);
    }
}

// The values expected after one line is appended to the complete file. Fields that the line does
// not touch repeat what that file holds, and rewritten says whether loading alone changed the
// file.
struct NumberCase
{
    std::string line;
    uint32_t manufacturer;
    uint32_t model;
    bool enabled;
    ResetCause cause;
    bool security;
    bool rewritten;
};

// A number is read from the front and what follows is ignored: "ff01020304050607zz" gives
// manufacturer 010203 and model 04050607, with the top byte ff dropped. Seventeen digits do not
// fit 64 bits and give 0, as does text without digits. A bad flag or reset cause falls back to its
// default and is written back, while a bad GUID leaves the file alone. "Enabled=7" counts as true
// and is not rewritten.
TEST_F(ConfigurationTest, NumbersParseAsTheFileFormatSaysAndBadOnesFallBack)
{
    const NumberCase cases[] = {
        {"ModelGUID=0x00112233AABBCCDD", 0x112233u, 0xAABBCCDDu, false, ResetCause::Upgrade, true, false},
        {"ModelGUID=ff01020304050607zz", 0x010203u, 0x04050607u, false, ResetCause::Upgrade, true, false},
        {"ModelGUID=nothex", 0, 0, false, ResetCause::Upgrade, true, false},
        {"ModelGUID=123456789ABCDEF01", 0, 0, false, ResetCause::Upgrade, true, false},
        {"Enabled=yes", 0x2B3C4Du, 0x5E6F7081u, true, ResetCause::Upgrade, true, true},
        {"Enabled=7", 0x2B3C4Du, 0x5E6F7081u, true, ResetCause::Upgrade, true, false},
        {"ResetCause=3 trailing", 0x2B3C4Du, 0x5E6F7081u, false, ResetCause::ExternalRequest, true, false},
        {"ResetCause=-1", 0x2B3C4Du, 0x5E6F7081u, false, ResetCause::PowerOn, true, true},
        {"SecurityEnabled=on", 0x2B3C4Du, 0x5E6F7081u, false, ResetCause::Upgrade, false, true},
        {"SecurityEnabled=0", 0x2B3C4Du, 0x5E6F7081u, false, ResetCause::Upgrade, false, false},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = kCompleteFile + c.line + "\n";
        WriteFile(m_path, text);
        auto store = MakeStore();
        // Starting from 1 makes it visible if the getter leaves its outputs untouched in the cases
        // that expect 0.
        uint32_t manufacturer = 1;
        uint32_t model = 1;
        store->GetModelGUID(manufacturer, model);
        EXPECT_EQ(manufacturer, c.manufacturer);
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(store->GetEnabled(), c.enabled);
        EXPECT_EQ(store->GetResetCause(), c.cause);
        EXPECT_EQ(store->GetSecurityEnabled(), c.security);
        // The input holds one key twice, while the store writes each setting once. Any write
        // therefore changes the text, even if no value changed, which makes this comparison a
        // reliable sign of one.
        EXPECT_EQ(ReadFile(m_path) != text, c.rewritten);
    }
}

TEST_F(ConfigurationTest, EnabledYesIsWrittenBackAsOne)
{
    WriteFile(m_path, kCompleteFile + "Enabled=yes\n");
    auto store = MakeStore();
    EXPECT_TRUE(store->GetEnabled());
    // The first matching line is read here, and the file began with "Enabled=0". Getting "1" shows
    // that the old line is gone and not just followed by a new one.
    EXPECT_EQ(ValueOf(ReadFile(m_path), "Enabled"), "1");
    EXPECT_EQ(CountLogLinesContaining("Could not parse the Enabled flag, use the default"), 1u);
}

// A missing GUID or device name is replaced by its default in memory, with a warning, but does not
// cause a write. Role and the settings after it do, as the second half shows with Role.
TEST_F(ConfigurationTest, OnlyMissingSettingsFromRoleOnMakeTheFileBeWrittenBack)
{
    std::string withoutGuidAndName = kCompleteFile;
    // Role is the third line, so this removes exactly the GUID and the device name.
    withoutGuidAndName.erase(0, withoutGuidAndName.find("Role="));
    WriteFile(m_path, withoutGuidAndName);
    auto store = MakeStore();
    EXPECT_EQ(store->GetDeviceName(), "?");
    EXPECT_EQ(ReadFile(m_path), withoutGuidAndName);
    EXPECT_EQ(CountLogLinesContaining("Could not find the Model GUID, use the default model GUID"), 1u);
    EXPECT_EQ(CountLogLinesContaining("Cannot find the device name, use the default device name"), 1u);

    std::string withoutRole = kCompleteFile;
    withoutRole.erase(withoutRole.find("Role="), std::string("Role=Monitor\n").size());
    WriteFile(m_path, withoutRole);
    auto second = MakeStore();
    // An empty result means that the line is back with an empty value; without the line the helper
    // would return "<missing>".
    EXPECT_EQ(ValueOf(ReadFile(m_path), "Role"), "");
    EXPECT_EQ(SplitLines(ReadFile(m_path)).size(), 12u);
}

TEST_F(ConfigurationTest, ARelativeFileNameIsTakenInTheWorkingDirectory)
{
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(m_directory.c_str()), 0);
    LinuxOcfConfiguration store("relative.ini");
    store.SetMacAddressSource(&m_mac);
    // These are non-fatal checks, so that the working directory is restored even when starting
    // fails. Later tests in the same process depend on it.
    EXPECT_TRUE(store.Initialize());
    EXPECT_EQ(chdir(saved), 0);
    // The path is made absolute, so it still points to the right file after the directory has
    // changed.
    EXPECT_EQ(store.GetFilePath(), m_directory + "/relative.ini");
    EXPECT_NE(ReadFile(m_directory + "/relative.ini").find("NumberOfStoredKeys=0"), std::string::npos);
}

// A directory that does not exist makes every save fail, even for a user whom file permissions
// would not stop. The setters then return false but keep the new value in memory; ReplacePsk, by
// contrast, goes back to the old key.
TEST_F(ConfigurationTest, AFailedSaveKeepsTheNewValueInMemoryAndSaysWhat)
{
    m_path = m_directory + "/no-such-directory/OcfConfig.ini";
    auto store = MakeStore();
    EXPECT_FALSE(store->SetDeviceName("Kept"));
    EXPECT_EQ(store->GetDeviceName(), "Kept");
    EXPECT_FALSE(store->SetEnabled(false));
    EXPECT_FALSE(store->GetEnabled());
    EXPECT_EQ(CountLogLinesContaining("Set device name failed (could not persistently store the name)"), 1u);
    EXPECT_EQ(CountLogLinesContaining("Set enabled flag failed (could not persistently store the enabled flag)"), 1u);
    EXPECT_FALSE(store->ResetToDefaultSettings());
    EXPECT_EQ(CountLogLinesContaining("Failed to clear the configuration"), 1u);
    store->Terminate();
    EXPECT_EQ(CountLogLinesContaining("Terminate configuration failed (could not save configuration)"), 1u);
}

// ---- Outside text never changes the structure of the file ----

TEST_F(ConfigurationTest, ValuesThatWouldBreakTheFileAreRefusedAndNothingIsWritten)
{
    auto store = MakeStore();
    ASSERT_TRUE(store->SetDeviceName("Before"));
    const std::string before = ReadFile(m_path);
    // A line feed or carriage return could start a line of its own, such as a second ModelGUID
    // that would win on the next load. The zero byte needs the constructor with a length, because
    // the plain one would stop at it. The last value is one character over the limit.
    const std::string refused[] = {
        "x\nModelGUID=FFFFFFFFFFFFFFFF",
        "x\rSecurityEnabled=0",
        std::string("x\0y", 3),
        std::string(LinuxOcfConfiguration::kMaxValueLength + 1, 'a'),
    };
    for (const std::string& value : refused) {
        // The size is traced instead of the value, which holds control characters or is very long.
        SCOPED_TRACE(value.size());
        EXPECT_FALSE(store->SetDeviceName(value));
        EXPECT_FALSE(store->SetRole(value));
        EXPECT_FALSE(store->SetUserInventoryCode(value));
        EXPECT_FALSE(store->SetMessage(value));
        // The key itself is valid, so the refusal can only come from the identity, which follows
        // the same rules as the other text.
        EXPECT_FALSE(store->AddPsk(value, Pattern(16, 1).data(), 16));
        EXPECT_EQ(ReadFile(m_path), before);
    }
    EXPECT_EQ(store->GetDeviceName(), "Before");
    EXPECT_EQ(store->GetRole(), "");

    // The limit itself is allowed, and loading has to accept what saving accepted.
    const std::string longest(LinuxOcfConfiguration::kMaxValueLength, 'm');
    EXPECT_TRUE(store->SetMessage(longest));
    EXPECT_EQ(MakeStore()->GetMessage(), longest);
}

// ---- Pre-shared keys ----

TEST_F(ConfigurationTest, AKeyIsStoredEncryptedAndReadBackAfterAReload)
{
    auto store = MakeStore();
    // Seventeen bytes need two cipher blocks of 16. The 32 encrypted bytes become 44 Base64
    // characters, and the separate length line tells the reader to return 17 bytes and not the
    // padding.
    const Bytes key = Pattern(17, 0x30);
    ASSERT_TRUE(store->AddPsk("CUP-OOH", key.data(), static_cast<uint16_t>(key.size())));
    const std::string text = ReadFile(m_path);
    EXPECT_EQ(ValueOf(text, "NumberOfStoredKeys"), "1");
    EXPECT_EQ(ValueOf(text, "PSKLengthForId0"), "17");
    EXPECT_EQ(ValueOf(text, "PSKIdentityForId0"), "CUP-OOH");
    EXPECT_EQ(ValueOf(text, "PSKKeyForId0").size(), 44u);
    EXPECT_EQ(text.find(std::string(key.begin(), key.end())), std::string::npos);

    Bytes out(512, 0);
    auto reloaded = MakeStore();
    ASSERT_EQ(reloaded->GetPsk("CUP-OOH", out.data(), 512), 17);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 17), key);
    // A buffer that is too small gives 0 and not a shortened key. The same 0 stands for an unknown
    // identity.
    EXPECT_EQ(reloaded->GetPsk("CUP-OOH", out.data(), 16), 0) << "no room for the whole key";
    EXPECT_EQ(reloaded->GetPsk("OCA-PSK", out.data(), 512), 0);
}

// Rebuilds the stored text independently with OpenSSL and compares it. A change to the layout of
// the store key would make keys in existing files undecryptable, and a test that only stores and
// reads back would not notice.
TEST_F(ConfigurationTest, TheStoreKeyIsTheMacTheSettingAndTheReversedMac)
{
    const LinuxOcfConfiguration::StoreKeySetting setting = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // Starting is put off so that the setting is in place before Initialize.
    auto store = MakeStore(nullptr, false);
    store->SetStoreKeySetting(setting);
    ASSERT_TRUE(store->Initialize());
    const Bytes key = Pattern(32, 0x11);
    ASSERT_TRUE(store->AddPsk("id", key.data(), 32));

    // Bytes 0-5 the MAC, 6-10 the setting, 11-15 MAC bytes 5 down to 1.
    const uint8_t storeKey[16] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0xA1, 0xA2,
                                  0xA3, 0xA4, 0xA5, 0x5F, 0x4E, 0x3D, 0x2C, 0x1B};
    uint8_t cipher[32];
    int produced = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, storeKey, nullptr), 1);
    // The key is two whole blocks long, so one update yields all 32 bytes and no final call is
    // needed. It also keeps the result independent of how the store fills a partial block.
    EVP_CIPHER_CTX_set_padding(context, 0);
    ASSERT_EQ(EVP_EncryptUpdate(context, cipher, &produced, key.data(), 32), 1);
    EVP_CIPHER_CTX_free(context);
    // Room for 44 characters and a terminator; the zero fill ends the string in any case.
    char expected[45] = {};
    uint32_t expectedLength = 44;
    ASSERT_EQ(Base64Encode(reinterpret_cast<const char*>(cipher), 32, expected, &expectedLength), 0);
    EXPECT_EQ(ValueOf(ReadFile(m_path), "PSKKeyForId0"), expected);
}

// The numbers in the file follow the sorted identities and not the order of adding. Capitals come
// before small letters in byte order, so "OCA-PSK" precedes "a". An entry's number can therefore
// change when another key is added.
TEST_F(ConfigurationTest, KeysAreWrittenInByteOrderOfTheirIdentities)
{
    auto store = MakeStore();
    const Bytes key = Pattern(8, 1);
    for (const char* identity : {"b", "OCA-PSK", "CUP-OOH", "a"}) {
        ASSERT_TRUE(store->AddPsk(identity, key.data(), 8));
    }
    const std::string text = ReadFile(m_path);
    EXPECT_EQ(ValueOf(text, "NumberOfStoredKeys"), "4");
    EXPECT_EQ(ValueOf(text, "PSKIdentityForId0"), "CUP-OOH");
    EXPECT_EQ(ValueOf(text, "PSKIdentityForId1"), "OCA-PSK");
    EXPECT_EQ(ValueOf(text, "PSKIdentityForId2"), "a");
    EXPECT_EQ(ValueOf(text, "PSKIdentityForId3"), "b");
}

TEST_F(ConfigurationTest, KeyLengthsFromOneTo512AreAccepted)
{
    auto store = MakeStore();
    // The lengths sit around the 16-byte block and at both limits: 15 fills up to one block, 17 to
    // two, and 511 to the full 512.
    const uint16_t lengths[] = {1, 15, 16, 17, 511, 512};
    for (uint16_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes key = Pattern(length, static_cast<uint8_t>(length));
        const std::string identity = "len" + std::to_string(length);
        ASSERT_TRUE(store->AddPsk(identity, key.data(), length));
        Bytes out(512, 0xEE);
        // A new store is made each time, so the key comes from the file and not from memory.
        ASSERT_EQ(MakeStore()->GetPsk(identity, out.data(), 512), length);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), key);
    }
    // The buffer really has 513 bytes, so only the length can be the reason for the refusal. The
    // next two calls each have one bad argument: a length of 0, then a null pointer.
    const Bytes big = Pattern(513, 1);
    EXPECT_FALSE(store->AddPsk("too long", big.data(), 513));
    EXPECT_FALSE(store->AddPsk("empty", big.data(), 0));
    EXPECT_FALSE(store->AddPsk("null", nullptr, 4));
}

// AddPsk never overwrites. The second call fails and changes neither file nor memory; changing a
// key takes ReplacePsk, or removing it first.
TEST_F(ConfigurationTest, AnIdentityThatIsStoredKeepsItsKey)
{
    auto store = MakeStore();
    const Bytes first = Pattern(16, 1);
    const Bytes second = Pattern(16, 2);
    ASSERT_TRUE(store->AddPsk("OCA-PSK", first.data(), 16));
    const std::string before = ReadFile(m_path);
    EXPECT_FALSE(store->AddPsk("OCA-PSK", second.data(), 16));
    EXPECT_EQ(ReadFile(m_path), before);
    Bytes out(512);
    ASSERT_EQ(store->GetPsk("OCA-PSK", out.data(), 512), 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), first);
}

// The caller has to present the key to remove it. The wrong key differs only in its last byte, so
// the comparison has to cover the full length, and a correct 19-byte prefix of the 20 bytes is not
// enough.
TEST_F(ConfigurationTest, OnlyTheExactKeyRemovesAnEntry)
{
    auto store = MakeStore();
    const Bytes key = Pattern(20, 5);
    ASSERT_TRUE(store->AddPsk("OCA-PSK", key.data(), 20));
    Bytes wrongByte = key;
    wrongByte[19] ^= 1;
    EXPECT_FALSE(store->RemovePsk("OCA-PSK", wrongByte.data(), 20));
    EXPECT_FALSE(store->RemovePsk("OCA-PSK", key.data(), 19));
    EXPECT_FALSE(store->RemovePsk("other", key.data(), 20));
    EXPECT_FALSE(store->RemovePsk("OCA-PSK", nullptr, 20));
    EXPECT_FALSE(store->RemovePsk("OCA-PSK", key.data(), 0));
    Bytes out(512);
    EXPECT_EQ(store->GetPsk("OCA-PSK", out.data(), 512), 20);

    EXPECT_TRUE(store->RemovePsk("OCA-PSK", key.data(), 20));
    EXPECT_EQ(store->GetPsk("OCA-PSK", out.data(), 512), 0);
    EXPECT_EQ(ValueOf(ReadFile(m_path), "NumberOfStoredKeys"), "0");
    EXPECT_EQ(MakeStore()->GetPsk("OCA-PSK", out.data(), 512), 0);
}

// TLS handshakes look keys up on their own thread while controllers add and
// remove keys on the main thread; a look-up sees a key whole or not at all.
TEST_F(ConfigurationTest, KeyLookUpsFromAnotherThreadSeeWholeKeysWhileKeysChange)
{
    auto store = MakeStore();
    const Bytes stable = Pattern(32, 0x41);
    const Bytes changing = Pattern(48, 0x10);
    ASSERT_TRUE(store->AddPsk("OCA-PSK", stable.data(), static_cast<uint16_t>(stable.size())));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread handshakes([&] {
        Bytes out(512, 0);
        while (!stop.load()) {
            // This key is never touched by the main thread, so every look-up has to find it
            // complete.
            if (store->GetPsk("OCA-PSK", out.data(), 512) != stable.size() ||
                !std::equal(stable.begin(), stable.end(), out.begin())) {
                ++wrong;
            }
            uint16_t length = store->GetPsk("CUP-OOH", out.data(), 512);
            // Length 0 means the key is absent at that moment, which is allowed. Any other answer
            // must be all 48 bytes.
            if (length != 0 && (length != changing.size() || !std::equal(changing.begin(), changing.end(), out.begin()))) {
                ++wrong;
            }
        }
    });
    for (int round = 0; round < 20; ++round) {
        // Non-fatal checks are needed here: a fatal one would leave the function with the thread
        // still joinable, and destroying such a thread ends the whole process.
        EXPECT_TRUE(store->AddPsk("CUP-OOH", changing.data(), static_cast<uint16_t>(changing.size())));
        EXPECT_TRUE(store->RemovePsk("CUP-OOH", changing.data(), static_cast<uint16_t>(changing.size())));
    }
    // The flag has to be set before the join, or the look-up loop would never end.
    stop = true;
    handshakes.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ConfigurationTest, WithoutAMacAddressNoKeyCanBeStoredOrRead)
{
    const Bytes key = Pattern(16, 9);
    ASSERT_TRUE(MakeStore()->AddPsk("OCA-PSK", key.data(), 16));

    // Declared before the store that uses it, so it is destroyed after it.
    FakeMacSource none(Bytes{});
    auto store = MakeStore(&none);
    Bytes out(512);
    EXPECT_FALSE(store->AddPsk("CUP-OOH", key.data(), 16));
    EXPECT_EQ(store->GetPsk("OCA-PSK", out.data(), 512), 0);
    // Adding and reading each need the store key and each log the failure. At least two lines are
    // asked for, so that further attempts do not break the test.
    EXPECT_GE(CountLogLinesContaining("Unable to retrieve the MAC address of a network interface (3 interfaces found)"),
              2u);
    // The stored key is still in the file for a device that finds its MAC again.
    EXPECT_EQ(ValueOf(ReadFile(m_path), "PSKIdentityForId0"), "OCA-PSK");
}

// The two addresses differ only in the last byte, which enters the store key at positions 5 and
// 11. There is no check of the decrypted result: the call still reports 32 bytes, but they are not
// the key. A caller cannot detect this from the return value.
TEST_F(ConfigurationTest, AFileFromAnotherDeviceLoadsButItsKeysDoNotDecrypt)
{
    const Bytes key = Pattern(32, 3);
    ASSERT_TRUE(MakeStore()->AddPsk("OCA-PSK", key.data(), 32));
    FakeMacSource other({0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x60});
    Bytes out(512);
    ASSERT_EQ(MakeStore(&other)->GetPsk("OCA-PSK", out.data(), 512), 32);
    EXPECT_NE(Bytes(out.begin(), out.begin() + 32), key);
}

TEST_F(ConfigurationTest, KeyBytesNeverReachTheLog)
{
    auto store = MakeStore();
    const Bytes key = Pattern(16, 0x41);  // printable: "AHOV..."
    ASSERT_TRUE(store->AddPsk("OCA-PSK", key.data(), 16));
    Bytes out(512);
    store->GetPsk("OCA-PSK", out.data(), 512);
    store->RemovePsk("OCA-PSK", key.data(), 16);
    const std::string keyText(key.begin(), key.end());
    char base64[32] = {};
    uint32_t base64Length = 24;
    Base64Encode(reinterpret_cast<const char*>(key.data()), 16, base64, &base64Length);
    for (const std::string& line : LogLines()) {
        // Only the first six key bytes are searched for, so that a partly printed key is found
        // too. The eight Base64 characters below cover the same six bytes.
        EXPECT_EQ(line.find(keyText.substr(0, 6)), std::string::npos) << line;
        EXPECT_EQ(line.find(std::string(base64, 8)), std::string::npos) << line;
    }
}

// A file with one good key (number 1) beside entry 0 given by the case.
struct BadKeyCase
{
    const char* name;
    std::string entry0;
    // Must occur exactly once among the lines logged by loading this case.
    const char* message;
    bool rewritten;
};

TEST_F(ConfigurationTest, ABadKeyEntryIsSkippedAndTheOthersLoad)
{
    const Bytes good = Pattern(16, 7);
    {
        auto store = MakeStore();
        ASSERT_TRUE(store->AddPsk("good", good.data(), 16));
    }
    std::string goodText = ReadFile(m_path);
    const std::string goodKey = ValueOf(goodText, "PSKKeyForId0");
    std::string base = goodText.substr(0, goodText.find("NumberOfStoredKeys="));
    // The encrypted text is moved unchanged from number 0 to number 1 and must still decrypt, so
    // the entry number plays no part in the encryption. Entry 0 is appended behind entry 1, which
    // shows that the order of the lines does not matter.
    base += "NumberOfStoredKeys=2\nPSKLengthForId1=16\nPSKIdentityForId1=good\nPSKKeyForId1=" + goodKey + "\n";

    // Each case breaks one thing. Four "@" replace four characters, so the length stays right and
    // only the alphabet is wrong. Length 17 would need 32 decoded bytes where the text holds 16.
    // The case that cannot be decoded is the only one that leaves the file as it was; all others
    // cause a write on loading.
    const BadKeyCase cases[] = {
        {"not Base64", "PSKLengthForId0=16\nPSKIdentityForId0=bad\nPSKKeyForId0=@@@@" + goodKey.substr(4) + "\n",
         "Could not decode the PSK with identity 'bad' (number 0)", false},
        {"Base64 of the wrong length", "PSKLengthForId0=16\nPSKIdentityForId0=bad\nPSKKeyForId0=QUJD\n" + std::string(),
         "Invalid length of the PSK with identity 'bad' (number 0)", true},
        {"length beyond the decoded blocks", "PSKLengthForId0=17\nPSKIdentityForId0=bad\nPSKKeyForId0=" + goodKey + "\n",
         "Invalid length of the PSK with identity 'bad' (number 0)", true},
        {"length above 512", "PSKLengthForId0=600\nPSKIdentityForId0=bad\nPSKKeyForId0=" + goodKey + "\n",
         "Invalid length of the PSK with identity 'bad' (number 0)", true},
        {"length not a number", "PSKLengthForId0=x\nPSKIdentityForId0=bad\nPSKKeyForId0=" + goodKey + "\n",
         "Could not parse the length of the PSK", true},
        {"no identity", "PSKLengthForId0=16\nPSKKeyForId0=" + goodKey + "\n", "Could not find the PSK identity", true},
        {"no key", "PSKLengthForId0=16\nPSKIdentityForId0=bad\n",
         "Could not find the PSK with identity 'bad' (number 0)", true},
        {"length 0", "PSKLengthForId0=0\nPSKIdentityForId0=bad\nPSKKeyForId0=" + goodKey + "\n",
         "Could not find the PSK with identity 'bad' (number 0)", true},
    };
    for (const BadKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = base + c.entry0;
        WriteFile(m_path, text);
        // Some cases share a message, so only lines logged from here on may count.
        const size_t firstLine = LogLines().size();
        auto store = MakeStore();
        Bytes out(512);
        EXPECT_EQ(store->GetPsk("bad", out.data(), 512), 0);
        ASSERT_EQ(store->GetPsk("good", out.data(), 512), 16);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), good);
        EXPECT_EQ(CountLogLinesContaining(c.message, firstLine), 1u);
        EXPECT_EQ(ReadFile(m_path) != text, c.rewritten);
    }
}

// The count bounds the entry numbers: with 0, even number 0 is outside and is ignored. With
// 4294967295 the one entry loads, and the time limit rules out a loop over every possible number.
// A count that cannot be parsed loads no keys.
TEST_F(ConfigurationTest, KeyNumbersOutsideTheCountAreIgnoredAndAHugeCountCostsNothing)
{
    const Bytes key = Pattern(16, 7);
    {
        auto store = MakeStore();
        ASSERT_TRUE(store->AddPsk("only", key.data(), 16));
    }
    std::string text = ReadFile(m_path);
    const std::string entry = "PSKLengthForId0=16\nPSKIdentityForId0=only\nPSKKeyForId0=" + ValueOf(text, "PSKKeyForId0");
    std::string head = text.substr(0, text.find("NumberOfStoredKeys="));
    Bytes out(512);

    WriteFile(m_path, head + "NumberOfStoredKeys=0\n" + entry + "\n");
    EXPECT_EQ(MakeStore()->GetPsk("only", out.data(), 512), 0);

    WriteFile(m_path, head + "NumberOfStoredKeys=4294967295\n" + entry + "\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MakeStore()->GetPsk("only", out.data(), 512), 16);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    WriteFile(m_path, head + "NumberOfStoredKeys=many\n" + entry + "\n");
    EXPECT_EQ(MakeStore()->GetPsk("only", out.data(), 512), 0);
    EXPECT_EQ(CountLogLinesContaining("Could not parse the number of stored PSKs"), 1u);
}

// Role, inventory code, message, flags, reset cause and keys go back to their defaults. Device
// name, model GUID and model description stay. A second store checks this, so it holds for the
// saved file.
TEST_F(ConfigurationTest, ResetToDefaultsClearsUserSettingsAndKeysButKeepsTheName)
{
    WriteFile(m_path, kCompleteFile);
    auto store = MakeStore();
    const Bytes key = Pattern(16, 4);
    ASSERT_TRUE(store->AddPsk("OCA-PSK", key.data(), 16));
    ASSERT_TRUE(store->ResetToDefaultSettings());
    auto reloaded = MakeStore();
    EXPECT_EQ(reloaded->GetDeviceName(), "Stage Left");
    EXPECT_EQ(reloaded->GetRole(), "");
    EXPECT_EQ(reloaded->GetUserInventoryCode(), "");
    EXPECT_EQ(reloaded->GetMessage(), "");
    EXPECT_TRUE(reloaded->GetEnabled());
    EXPECT_EQ(reloaded->GetResetCause(), ResetCause::PowerOn);
    EXPECT_FALSE(reloaded->GetSecurityEnabled());
    Bytes out(512);
    EXPECT_EQ(reloaded->GetPsk("OCA-PSK", out.data(), 512), 0);
    uint32_t manufacturer = 0;
    uint32_t model = 0;
    reloaded->GetModelGUID(manufacturer, model);
    EXPECT_EQ(model, 0x5E6F7081u);
    std::string maker, name, version;
    reloaded->GetModelDescription(maker, name, version);
    EXPECT_EQ(maker, "Ruvi Audio");
}

// ---- Serial number ----

TEST_F(ConfigurationTest, TheSerialNumberIsTheMacAsSixteenHexDigits)
{
    EXPECT_EQ(MakeStore()->GetSerialNumber(), "0000001B2C3D4E5F");
    FakeMacSource high({0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54});
    EXPECT_EQ(MakeStore(&high)->GetSerialNumber(), "0000FEDCBA987654");
}

// The first answer is kept, even when it is the error text: giving the source an address
// afterwards does not change what the same store reports.
TEST_F(ConfigurationTest, ASerialNumberUnknownOnceStaysUnknown)
{
    FakeMacSource later(Bytes{});
    auto store = MakeStore(&later);
    EXPECT_EQ(store->GetSerialNumber(), "err: unknown s/n");
    later.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(store->GetSerialNumber(), "err: unknown s/n");
}

// ---- Crash safety ----

// Reads count bytes from fd, waiting for each; false when the writer ended
// or went silent first.
bool ReadProgress(int fd, int count)
{
    char byte = 0;
    for (int got = 0; got < count;) {
        pollfd entry{fd, POLLIN, 0};
        // The 30 seconds apply to each byte and not to the whole count. A read that returns 0
        // means that every write end is closed, so the writer has ended.
        if (poll(&entry, 1, 30000) <= 0 || read(fd, &byte, 1) != 1) {
            return false;
        }
        ++got;
    }
    return true;
}

// A child saves two alternating configurations as fast as it can and is
// killed while it goes on saving, after a number of saves that differs from
// round to round: what is left must be one of the two, whole.
TEST_F(ConfigurationTest, AKillDuringASaveLeavesTheOldOrTheNewFile)
{
    const Bytes key = Pattern(64, 0x21);
    {
        auto store = MakeStore();
        ASSERT_TRUE(store->AddPsk("OCA-PSK", key.data(), 64));
        ASSERT_TRUE(store->SetDeviceName("even"));
    }
    // The two files differ by almost 900 bytes, so a truncated or mixed one would fail the checks
    // on the name, the line count or the key.
    const std::string longName(900, 'L');
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // One byte per save done; the child never waits for the reader.
        int progress[2];
        ASSERT_EQ(pipe2(progress, O_CLOEXEC), 0);
        pid_t child = ruvi_test::ForkEndingWithThread();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(progress[0]);
            // Without this, a full pipe would block the child in write, and the kill would no
            // longer fall into a save.
            fcntl(progress[1], F_SETFL, O_NONBLOCK);
            LinuxOcfConfiguration store(m_path);
            store.SetMacAddressSource(&m_mac);
            store.Initialize();
            const char saved = 1;
            // The loop has no exit, so the child ends only by a signal. It never returns into the
            // test framework, where TearDown would remove the directory the parent still uses.
            for (uint32_t i = 0;; ++i) {
                store.SetDeviceName(i % 2 == 0 ? longName : "even");
                if (write(progress[1], &saved, 1) < 0) {
                    // A full pipe: the parent has what it waits for.
                }
            }
        }
        // The parent has to give up its own write end, otherwise reading would never see the end
        // of the pipe when the child dies.
        close(progress[1]);
        // Waits for 1 to 23 saves: round 0 waits for 1, round 3 for 22, round 4 for 6. As 7 and 23
        // have no common factor, the 20 rounds all differ.
        const bool saving = ReadProgress(progress[0], 1 + (round * 7) % 23);
        close(progress[0]);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Checked only after the child has been killed and waited for, so that a failure leaves no
        // process behind.
        ASSERT_TRUE(saving) << "the child stopped saving";

        const std::string text = ReadFile(m_path);
        const std::string name = ValueOf(text, "DeviceName");
        EXPECT_TRUE(name == "even" || name == longName) << name.substr(0, 40);
        // Twelve lines for the settings and the key count, plus three for the one stored key.
        EXPECT_EQ(SplitLines(text).size(), 15u);
        // Starting again must work on whatever the kill left in the directory, and the key must
        // still be whole although only the name was being changed.
        auto store = MakeStore();
        Bytes out(512);
        ASSERT_EQ(store->GetPsk("OCA-PSK", out.data(), 512), 64);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), key);
    }
}

// ---- Replacing a key in one step ----

TEST_F(ConfigurationTest, AReplacedKeyIsTheOnlyKeyOfItsIdentityAfterAReload)
{
    auto store = MakeStore();
    const Bytes first = Pattern(16, 1);
    const Bytes second = Pattern(40, 9);
    ASSERT_TRUE(store->AddPsk("OCA-PSK", first.data(), 16));
    ASSERT_TRUE(store->AddPsk("other", first.data(), 16));
    EXPECT_EQ(store->GetPskCount(), 2u);
    ASSERT_TRUE(store->ReplacePsk("OCA-PSK", second.data(), 40));
    EXPECT_EQ(store->GetPskCount(), 2u);
    Bytes out(512);
    auto reloaded = MakeStore();
    ASSERT_EQ(reloaded->GetPsk("OCA-PSK", out.data(), 512), 40);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 40), second);
    ASSERT_EQ(reloaded->GetPsk("other", out.data(), 512), 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), first);
}

TEST_F(ConfigurationTest, AReplacementThatIsRefusedOrCannotBeSavedKeepsTheOldKey)
{
    const Bytes old = Pattern(16, 3);
    const Bytes big = Pattern(513, 4);
    {
        auto store = MakeStore();
        ASSERT_TRUE(store->AddPsk("OCA-PSK", old.data(), 16));
        const std::string before = ReadFile(m_path);
        EXPECT_FALSE(store->ReplacePsk("OCA-PSK", big.data(), 513));
        EXPECT_FALSE(store->ReplacePsk("OCA-PSK", big.data(), 0));
        EXPECT_FALSE(store->ReplacePsk("OCA-PSK", nullptr, 16));
        // Replacing does not add: an identity that is not stored is refused, and the count below
        // stays at 1.
        EXPECT_FALSE(store->ReplacePsk("unknown", big.data(), 16));
        EXPECT_EQ(ReadFile(m_path), before);
        EXPECT_EQ(store->GetPskCount(), 1u);
    }
    // A store whose file cannot be written: the old key stays in memory too.
    m_path = m_directory + "/no-such-directory/OcfConfig.ini";
    auto store = MakeStore();
    // The result is not checked, since the save fails here. The key is in memory nevertheless,
    // which the rest of the test builds on.
    store->AddPsk("OCA-PSK", old.data(), 16);
    // The new key is valid at 100 bytes, so only the failed save can make this return false. The
    // old 16 bytes must then be back in force, so that memory does not hold a key the caller was
    // told was not stored.
    EXPECT_FALSE(store->ReplacePsk("OCA-PSK", big.data(), 100));
    Bytes out(512);
    ASSERT_EQ(store->GetPsk("OCA-PSK", out.data(), 512), 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), old);
}

}  // namespace
