// The npm package "aes70" (a controller library for Node.js), installed once
// into a directory of the build tree for the tests that use it as a
// third-party controller. Parallel runs wait for each other on a lock file.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace aes70_test {

// The version the tests are written against.
constexpr const char* kAes70Package = "aes70@1.1.16";

// True when directory/node_modules/aes70 is there (installing it first when
// needed); false with the reason when node, npm or the registry is missing.
inline bool InstallAes70(const std::string& directory, std::string& reason)
{
    if (std::system("command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1") != 0) {
        reason = "node or npm is not installed";
        return false;
    }
    std::system(("mkdir -p '" + directory + "'").c_str());
    const int lock = open((directory + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        reason = "cannot lock " + directory;
        if (lock >= 0) {
            close(lock);
        }
        return false;
    }
    const std::string package = directory + "/node_modules/aes70/package.json";
    bool installed = access(package.c_str(), R_OK) == 0;
    if (!installed) {
        const std::string command = "timeout 180 npm install --no-audit --no-fund --prefix '" + directory + "' " +
                                    kAes70Package + " > '" + directory + "/npm.log' 2>&1";
        installed = std::system(command.c_str()) == 0 && access(package.c_str(), R_OK) == 0;
        if (!installed) {
            reason = "npm could not install aes70 (see " + directory + "/npm.log)";
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return installed;
}

}  // namespace aes70_test
