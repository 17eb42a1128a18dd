/*
 * Creates and removes the upload file in a private directory and computes its CRC. Create goes
 * through OpenDirectory, which makes and checks the directory, and then works relative to that
 * descriptor, so the path is not resolved again between check and use. Remove opens the directory
 * itself and never creates it.
 */
#include "UploadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "IOcfLog.h"
#include "OcfHostInterface.h"

namespace {

constexpr const char* kSourceTag = "UploadFile";
constexpr mode_t kUploadDirectoryMode = 0700;
constexpr mode_t kParentDirectoryMode = 0755;
constexpr mode_t kImageFileMode = 0600;

IOcfLog* Log()
{
    return OcfHostInterface::GetLogger();
}

// Creates the missing directories of the path: the last one root-only.
void CreateDirectories(const std::string& path)
{
    // Starting at 1 skips the root's slash: "/var/lib/x" makes "/var", "/var/lib" and then the
    // last one. Results are ignored, since existing directories fail too and a real failure shows
    // when the path is opened.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), kParentDirectoryMode);
    }
    mkdir(path.c_str(), kUploadDirectoryMode);
}

const std::array<uint32_t, 256>& CrcTable()
{
    // Built on the first call; the initialization of a local static is thread-safe.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t index = 0; index < entries.size(); ++index) {
            uint32_t value = index;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 1u) != 0 ? (value >> 1) ^ UploadFile::kCrcPolynomial : value >> 1;
            }
            entries[index] = value;
        }
        return entries;
    }();
    return table;
}

}  // namespace

namespace UploadFile {

int OpenDirectory(const std::string& path)
{
    CreateDirectories(path);
    const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Upload directory %s cannot be opened (errno = %d)", path.c_str(), errno);
        return -1;
    }
    struct stat status;
    if (fstat(directory, &status) != 0 || status.st_uid != geteuid()) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Upload directory %s is not owned by this process' user", path.c_str());
        close(directory);
        return -1;
    }
    // mkdir leaves an existing directory's mode alone, so an old 0755 (0755 & 0077 = 0055) is
    // narrowed to 0700 here.
    if ((status.st_mode & 0077) != 0 && fchmod(directory, kUploadDirectoryMode) != 0) {
        Log()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourceTag, __LINE__,
                          "Upload directory %s cannot be made private (errno = %d)", path.c_str(), errno);
        close(directory);
        return -1;
    }
    return directory;
}

int Create(const std::string& directoryPath, const char* name)
{
    const int directory = OpenDirectory(directoryPath);
    if (directory < 0) {
        return -1;
    }
    // A file left by an abandoned upload (or put there by anyone) goes; the
    // new one is created afresh, never opened through a link.
    unlinkat(directory, name, 0);
    // O_EXCL makes this fail if the name was taken again after the unlink. The descriptor outlives
    // the directory's and belongs to the caller.
    const int file = openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kImageFileMode);
    close(directory);
    return file;
}

void Remove(const std::string& directoryPath, const char* name)
{
    const int directory = open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory >= 0) {
        unlinkat(directory, name, 0);
        close(directory);
    }
}

uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, size_t length)
{
    const std::array<uint32_t, 256>& table = CrcTable();
    for (size_t i = 0; i < length; ++i) {
        // crc is the whole state, so data split over several calls gives the same result as one
        // call.
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

}  // namespace UploadFile
