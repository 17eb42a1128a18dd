// Shared pieces of the webstatus tests: a private copy of the fixture tree
// (host scripts, stand-in programs) with the resources that ship with
// webstatus, which the unprivileged account can read, and scripts written on
// the spot for single cases.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "webstatus_settings.h"

namespace webstatus_test {

inline std::filesystem::path SourceFixtures()
{
    const char* data = getenv("RUVI_TEST_DATA");
    const char* source = getenv("RUVI_SOURCE_DIR");
    std::filesystem::path base = data != nullptr ? std::filesystem::path(data)
                                                 : std::filesystem::path(source != nullptr ? source : ".") / "tests/webstatus";
    return base / "fixtures";
}

// The page template and help texts as they are installed with webstatus.
inline std::filesystem::path ShippedResources()
{
    const char* source = getenv("RUVI_SOURCE_DIR");
    return std::filesystem::path(source != nullptr ? source : ".") / "webstatus/resources";
}

// A folder of the test's (MakeTempDir), readable by every account, removed with its content.
class TempDir {
public:
    TempDir() : path_(ruvi_test::MakeTempDir("webstatus-test-"))
    {
        if (!path_.empty())
            chmod(path_.c_str(), 0755);
    }
    ~TempDir() { ruvi_test::RemoveTempDir(path_.string()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, std::string_view text, mode_t mode = 0644)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A script that prints `output` exactly and exits with `exit_code`.
inline void WriteScript(const std::string& path, std::string_view output, int exit_code = 0)
{
    WriteFile(path + ".out", output);
    WriteFile(path, "#!/bin/sh\ncat '" + path + ".out'\nexit " + std::to_string(exit_code) + "\n", 0755);
}

// The fixture tree copied into a temporary directory, with settings that point
// every path and program there.
class FixtureTree {
public:
    FixtureTree()
    {
        std::filesystem::copy(SourceFixtures(), dir_.path(), std::filesystem::copy_options::recursive);
        std::filesystem::copy(ShippedResources(), dir_.path() / "resources",
                              std::filesystem::copy_options::recursive);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
            if (entry.is_directory()) {
                chmod(entry.path().c_str(), 0755);
            }
        }
        settings_.scripts_dir = dir_ / "scripts/";
        settings_.resources_dir = dir_ / "resources";
        settings_.copy_config_script = dir_ / "copy_config.sh";
        settings_.named_conf = dir_ / "named/named.conf";
        settings_.date_program = dir_ / "bin/date";
        settings_.ping_program = dir_ / "bin/ping";
        settings_.tracepath_program = dir_ / "bin/tracepath";
        settings_.dig_program = dir_ / "bin/dig";
        settings_.script_time_limit_seconds = 20;
        settings_.diagnostics_time_limit_seconds = 20;
    }
    const TempDir& dir() const { return dir_; }
    webstatus::WebStatusSettings& settings() { return settings_; }
    std::string Script(std::string_view name) const { return dir_ / ("scripts/" + std::string(name)); }

private:
    TempDir dir_;
    webstatus::WebStatusSettings settings_;
};

// The fixed moment the stand-in date program reports.
inline constexpr const char kFixtureDate[] = "Sun Dec 14 15:14:00 UTC 2025";

}  // namespace webstatus_test
