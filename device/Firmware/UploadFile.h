#ifndef DEVICE_UPLOADFILE_H
#define DEVICE_UPLOADFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

// The file an uploaded package is written to, shared by the firmware manager
// and the updater. It lives in a root-only directory and is always created
// afresh (O_EXCL, never through a link), so nobody else can swap or read it.
namespace UploadFile {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr uint8_t kRpmMagic[4] = {0xED, 0xAB, 0xEE, 0xDB};

// The directory opened without following a link, created when missing,
// owned by this process' user and closed to everyone else; -1 after a log
// line otherwise. The caller closes it.
int OpenDirectory(const std::string& path);

// Removes any file of that name and creates it anew for reading and
// writing (mode 0600, close-on-exec); -1 on failure.
int Create(const std::string& directory, const char* name);

// Removes the file; nothing when it is not there.
void Remove(const std::string& directory, const char* name);

// The CRC-32 of the device (reflected polynomial, register from 0, no final
// inversion), continued over more bytes: Crc32Continue(0, all) is the CRC of all.
uint32_t Crc32Continue(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace UploadFile

#endif
