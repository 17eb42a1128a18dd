// Real packages for the firmware tests: small RPM packages built with
// rpmbuild at test time, a private package database in a private root
// directory, and the rpm command line that works on them. Also stand-ins for
// the service supervisor's control tool and the updater that record how they
// were called.
#ifndef RUVI_TESTS_DEVICE_FIRMWARE_TEST_SUPPORT_H
#define RUVI_TESTS_DEVICE_FIRMWARE_TEST_SUPPORT_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"
#include "process_support.h"

namespace firmware_test {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), mode);
}

inline bool Exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Runs a program without a shell, quiet unless told; its exit status, -1
// when it did not exit.
inline int Run(const std::vector<std::string>& argv, bool quiet = true)
{
    return ruvi_test::RunForExitStatus(argv, nullptr, quiet);
}

struct PackageRecipe
{
    std::string name;
    std::string version;
    std::string release = "1";
    // A %pre scriptlet that fails makes the installation fail.
    bool failingInstall = false;
};

// Builds packages with rpmbuild in a directory of its own. Built packages are
// kept in the build tree, so that the many test processes build each once; a
// package enters the cache by rename, whole or not at all.
class PackageBuilder
{
public:
    PackageBuilder()
    {
        m_directory = ruvi_test::MakeTempDir("fwpackages-");
    }
    ~PackageBuilder() { ruvi_test::RemoveTempDir(m_directory); }

    // The package file's path; empty when rpmbuild failed.
    std::string Build(const PackageRecipe& recipe)
    {
        const std::string key =
            recipe.name + "-" + recipe.version + "-" + recipe.release + (recipe.failingInstall ? "f" : "");
        auto found = m_built.find(key);
        if (found != m_built.end()) {
            return found->second;
        }
        const std::string cached = CacheDirectory().empty() ? std::string() : CacheDirectory() + "/" + key + ".rpm";
        if (!cached.empty() && Exists(cached)) {
            return m_built[key] = cached;
        }
        const std::string recipePath = m_directory + "/" + key + ".recipe";
        std::ostringstream text;
        text << "Name: " << recipe.name << "\nVersion: " << recipe.version << "\nRelease: " << recipe.release
             << "\nSummary: firmware test package\nLicense: none\nBuildArch: noarch\n"
             << "%description\nA package for the firmware tests.\n"
             << "%install\nmkdir -p %{buildroot}/opt/" << recipe.name << "\necho " << recipe.version
             << " > %{buildroot}/opt/" << recipe.name << "/version\n";
        if (recipe.failingInstall) {
            text << "%pre\nexit 1\n";
        }
        text << "%files\n/opt/" << recipe.name << "/version\n";
        WriteFile(recipePath, text.str());
        const std::string output = m_directory + "/out-" + key;
        const int status = Run({"/usr/bin/rpmbuild", "--quiet", "--define", "_topdir " + m_directory + "/top-" + key,
                                "--define", "_rpmdir " + output, "--define", "_build_id_links none", "-bb",
                                recipePath});
        const std::string path =
            output + "/noarch/" + recipe.name + "-" + recipe.version + "-" + recipe.release + ".noarch.rpm";
        std::string result = status == 0 && Exists(path) ? path : std::string();
        if (!result.empty() && !cached.empty() && rename(result.c_str(), cached.c_str()) == 0) {
            result = cached;
        }
        m_built[key] = result;
        return result;
    }

    const std::string& GetDirectory() const { return m_directory; }

private:
    // Named after the layout of the packages' build recipes: a change of it starts anew.
    static std::string CacheDirectory()
    {
        const char* build = getenv("RUVI_BUILD_DIR");
        if (build == nullptr || *build == '\0') {
            return std::string();
        }
        const std::string directory = std::string(build) + "/fw-test-packages-v1";
        mkdir(directory.c_str(), 0755);
        return directory;
    }

    std::string m_directory;
    std::map<std::string, std::string> m_built;
};

// A root directory with its own package database.
class PrivateRpmRoot
{
public:
    explicit PrivateRpmRoot(const std::string& root) : m_root(root) { mkdir(m_root.c_str(), 0755); }

    std::vector<std::string> Command() const { return {"/usr/bin/rpm", "--root", m_root, "--dbpath", "/db"}; }

    bool Install(const std::string& packagePath) const
    {
        std::vector<std::string> command = Command();
        command.insert(command.end(), {"-U", "--force", "--nodeps", "--", packagePath});
        return Run(command) == 0;
    }

    // "name-version-release.noarch", or empty when not installed.
    std::string Query(const std::string& name) const
    {
        std::vector<std::string> command = Command();
        command.insert(command.end(), {"-q", "--", name});
        std::string line;
        if (ruvi_test::RunForExitStatus(command, &line, true) != 0) {
            return std::string();
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        return line;
    }

private:
    std::string m_root;
};

// A control tool of the service supervisor that appends its arguments as one
// line to a file and exits with the status found in another (0 without one).
// Where the service directory has a supervisor's status file, "-o" clears its
// last byte (the supervisor's wish) as supervise does, unless a file
// "<status>.stuck" says the supervisor takes no order.
inline void WriteFakeSvc(const std::string& script, const std::string& record, const std::string& statusFile)
{
    WriteFile(script,
              "#!/bin/sh\n"
              "echo \"$*\" >> '" + record + "'\n"
              "case \"$1\" in\n"
              "  -o) if [ -f \"$2/supervise/status\" ] && [ ! -f '" + statusFile + ".stuck' ]; then\n"
              "        head -c 18 /dev/zero > \"$2/supervise/status\"\n"
              "      fi\n"
              "      [ -f '" + statusFile + ".o' ] && exit $(cat '" + statusFile + ".o') ;;\n"
              "  -u) [ -f '" + statusFile + ".u' ] && exit $(cat '" + statusFile + ".u') ;;\n"
              "esac\n"
              "exit 0\n",
              0755);
}

}  // namespace firmware_test

#endif
