// A stand-in host for ruvid: a temporary directory tree with a configuration
// directory whose host scripts (and a PATH directory whose rndc) are all
// copies of fake_host_script.sh. Every call is recorded with its name and
// arguments; tests set the output and exit status per name, and per name and
// first argument (get-memory.sh MAX and FREE).
//
//   ruvi_test::HostScriptHarness host;
//   ASSERT_TRUE(host.Create());
//   host.SetOutput("scripts/get-hostname.sh", "appliance\n");
//   host.SetExitCode("scripts/dhcp-generate.sh", 1);
//   ... run ruvid (in-process or as a program) with host.config_dir() etc.
//   EXPECT_EQ(host.CallsOf("start_daemon.sh"),
//             std::vector<ruvi_test::ScriptCall>{Call("start_daemon.sh", {"dhcp", host.config_dir()})});
//
// Names are paths relative to the configuration directory ("start_daemon.sh",
// "scripts/set-host.sh", "carp/down.sh"); the program found on PATH is
// "rndc". The tree is removed when the harness goes away.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_lifetime.h"

namespace ruvi_test {

struct ScriptCall {
    std::string name;
    std::vector<std::string> args;

    bool operator==(const ScriptCall& other) const { return name == other.name && args == other.args; }
};

inline void PrintTo(const ScriptCall& call, std::ostream* os)
{
    *os << call.name;
    for (const std::string& arg : call.args)
        *os << " '" << arg << "'";
}

inline std::ostream& operator<<(std::ostream& os, const ScriptCall& call)
{
    PrintTo(call, &os);
    return os;
}

// An expected call, for comparing with Calls().
inline ScriptCall Call(const std::string& name, std::vector<std::string> args)
{
    return ScriptCall{name, std::move(args)};
}

class HostScriptHarness {
public:
    // Every host script of ruvid, relative to the configuration directory.
    static const std::vector<std::string>& ScriptNames()
    {
        static const std::vector<std::string> names = {
            "start_daemon.sh",
            "stop_daemon.sh",
            "signal_daemon.sh",
            "carp/down.sh",
            "scripts/get-memory.sh",
            "scripts/get-hostname.sh",
            "scripts/get-domainname.sh",
            "scripts/iptables-add.sh",
            "scripts/iptables-remove.sh",
            "scripts/set-host.sh",
            "scripts/set-interface.sh",
            "scripts/ptp-generate.sh",
            "scripts/dhcp-generate.sh",
            "scripts/igmp-generate.sh",
            "scripts/carp-generate.sh",
            "scripts/dns-conf-generate.sh",
            "scripts/dns-root-generate.sh",
            "scripts/dns-zone-generate.sh",
            "scripts/get-dns-stats.sh",
            "scripts/get-dhcp-stats.sh",
            "scripts/get-stats.sh",
        };
        return names;
    }

    // The programs ruvid finds on PATH.
    static const std::vector<std::string>& PathProgramNames()
    {
        static const std::vector<std::string> names = {"rndc"};
        return names;
    }

    HostScriptHarness() = default;
    HostScriptHarness(const HostScriptHarness&) = delete;
    HostScriptHarness& operator=(const HostScriptHarness&) = delete;

    ~HostScriptHarness() { RemoveTempDir(root_); }

    // Builds the tree: config/ (with scripts/, carp/, ptp/, dhcp/), runtime/,
    // preset/, bin/, path/ and the control directory, installs the fakes and
    // gives the query scripts plausible default outputs.
    ::testing::AssertionResult Create()
    {
        root_ = MakeTempDir("ruvi-host-");
        if (root_.empty())
            return ::testing::AssertionFailure() << "mkdtemp failed: " << std::strerror(errno);
        std::string template_text;
        if (!ReadFile(TemplatePath(), &template_text))
            return ::testing::AssertionFailure() << "cannot read " << TemplatePath();
        for (const char* directory : {"config/scripts", "config/carp", "config/ptp", "config/dhcp", "runtime",
                                      "preset", "bin", "path", "control/output", "control/exit", "control/sleep"})
            std::filesystem::create_directories(root_ + "/" + directory);
        for (const std::string& name : ScriptNames())
            if (!Install(template_text, config_dir() + "/" + name, name))
                return ::testing::AssertionFailure() << "cannot install " << name;
        for (const std::string& name : PathProgramNames())
            if (!Install(template_text, path_dir() + "/" + name, name))
                return ::testing::AssertionFailure() << "cannot install " << name;
        SetOutput("scripts/get-memory.sh", "1048576\n", "MAX");
        SetOutput("scripts/get-memory.sh", "524288\n", "FREE");
        SetOutput("scripts/get-hostname.sh", "ruvi-test\n");
        SetOutput("scripts/get-domainname.sh", "example.test\n");
        SetOutput("scripts/get-stats.sh", "0.25 41.0 3600 0 0\n");
        SetOutput("scripts/get-dns-stats.sh", "0\n");
        SetOutput("scripts/get-dhcp-stats.sh", "0\n");
        return ::testing::AssertionSuccess();
    }

    const std::string& root() const { return root_; }
    std::string config_dir() const { return root_ + "/config"; }
    std::string runtime_dir() const { return root_ + "/runtime"; }
    std::string preset_dir() const { return root_ + "/preset"; }
    std::string bin_dir() const { return root_ + "/bin"; }
    // Holds rndc; put it first on PATH.
    std::string path_dir() const { return root_ + "/path"; }
    std::string control_dir() const { return root_ + "/control"; }

    // PATH with the fakes' directory in front of the current one.
    std::string PathWithFakes() const
    {
        const char* current = ::getenv("PATH");
        return path_dir() + ":" + (current != nullptr ? current : "/usr/bin:/bin");
    }

    // first_arg empty: for every call of name.
    void SetOutput(const std::string& name, const std::string& text, const std::string& first_arg = "")
    {
        WriteControl("output", name, first_arg, text);
    }

    void SetExitCode(const std::string& name, int code, const std::string& first_arg = "")
    {
        WriteControl("exit", name, first_arg, std::to_string(code) + "\n");
    }

    void SetSleep(const std::string& name, int seconds, const std::string& first_arg = "")
    {
        WriteControl("sleep", name, first_arg, std::to_string(seconds) + "\n");
    }

    // Back to the defaults of Create for outputs, exit statuses and sleeps of name.
    void ClearControl(const std::string& name, const std::string& first_arg = "")
    {
        for (const char* kind : {"output", "exit", "sleep"}) {
            std::error_code ignored;
            std::filesystem::remove(ControlPath(kind, name, first_arg), ignored);
        }
    }

    // Every call since Create or the last ClearCalls, in order.
    std::vector<ScriptCall> Calls() const
    {
        std::string text;
        ReadFile(control_dir() + "/calls", &text);
        // A reader may see a script's record half written: one without its
        // end mark yet is not a call with fewer arguments.
        const size_t complete = text.rfind('\036');
        text.resize(complete == std::string::npos ? 0 : complete + 1);
        std::vector<ScriptCall> calls;
        std::stringstream records(text);
        std::string record;
        while (std::getline(records, record, '\036')) {
            ScriptCall call;
            size_t start = 0;
            size_t end = record.find('\037');
            call.name = record.substr(0, end);
            while (end != std::string::npos) {
                start = end + 1;
                end = record.find('\037', start);
                call.args.push_back(record.substr(start, end == std::string::npos ? end : end - start));
            }
            calls.push_back(call);
        }
        return calls;
    }

    // The calls of one name only.
    std::vector<ScriptCall> CallsOf(const std::string& name) const
    {
        std::vector<ScriptCall> selected;
        for (const ScriptCall& call : Calls())
            if (call.name == name)
                selected.push_back(call);
        return selected;
    }

    void ClearCalls() const
    {
        std::error_code ignored;
        std::filesystem::remove(control_dir() + "/calls", ignored);
    }

private:
    static std::string TemplatePath()
    {
        // The suites of other folders find the script beside this header
        // through the source tree, which every test executable is told of.
        const char* data = ::getenv("RUVI_TEST_DATA");
        const char* source = ::getenv("RUVI_SOURCE_DIR");
        std::string directory = data != nullptr && std::filesystem::exists(std::string(data) + "/fake_host_script.sh")
                                    ? std::string(data)
                                    : std::string(source != nullptr ? source : ".") + "/tests/ruvid";
        return directory + "/fake_host_script.sh";
    }

    static bool ReadFile(const std::string& path, std::string* text)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return false;
        text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return true;
    }

    static void Replace(std::string* text, const std::string& placeholder, const std::string& value)
    {
        size_t at = text->find(placeholder);
        if (at != std::string::npos)
            text->replace(at, placeholder.size(), value);
    }

    bool Install(const std::string& template_text, const std::string& path, const std::string& name) const
    {
        std::string text = template_text;
        Replace(&text, "@RUVI_FAKE_DIR@", control_dir());
        Replace(&text, "@RUVI_FAKE_NAME@", name);
        Replace(&text, "@RUVI_FAKE_KEY@", Key(name));
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file)
                return false;
        }
        return ::chmod(path.c_str(), 0755) == 0;
    }

    // The name as one file name: "/" becomes "_".
    static std::string Key(const std::string& name)
    {
        std::string key = name;
        for (char& c : key)
            if (c == '/')
                c = '_';
        return key;
    }

    std::string ControlPath(const std::string& kind, const std::string& name, const std::string& first_arg) const
    {
        std::string key = Key(name);
        if (!first_arg.empty())
            key += "." + first_arg;
        return control_dir() + "/" + kind + "/" + key;
    }

    void WriteControl(const std::string& kind, const std::string& name, const std::string& first_arg,
                      const std::string& text) const
    {
        // A script of the daemon may be reading this file right now: it must
        // see the old text or the new, never the empty file a truncation leaves.
        const std::string path = ControlPath(kind, name, first_arg);
        const std::string temporary = path + ".new";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << text;
            EXPECT_TRUE(static_cast<bool>(file)) << "cannot write the " << kind << " of " << name;
        }
        EXPECT_EQ(::rename(temporary.c_str(), path.c_str()), 0) << "cannot replace the " << kind << " of " << name;
    }

    std::string root_;
};

}  // namespace ruvi_test
