// Builds the status pages over arbitrary output of the host's scripts: every
// script of the page prints the input (after its first byte, which picks the
// page). Whatever the scripts print, the page must be built, with nothing of
// the output reaching it unescaped.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "webstatus_pages.h"
#include "webstatus_settings.h"
#include "webstatus_statistics.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

const char* const kScripts[] = {
    "get-basic-conf.sh",  "get-carp-config.sh", "get-carp-log.sh",     "get-dhcp-config.sh", "get-dhcp-leases.sh",
    "get-dns-config.sh",  "get-dns-list.sh",    "get-igmp-config.sh",  "get-install-list.sh", "get-neighbors.sh",
    "get-ptp-list.sh",    "get-ptp-log.sh",     "get-ptp-status.sh",   "get-statistics.sh",  "get-system-stats.sh",
};

void WriteScript(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    Require(chmod(path.c_str(), 0755) == 0);
}

// The scripts and their output, in a folder of their own under TMPDIR (or
// /tmp), removed when the process ends: the corpus replay returns from main
// and libFuzzer calls exit, and both destroy static objects. A crash or a
// kill leaves it; scripts/fuzz gives each target a TMPDIR of its own.
struct Stage {
    Stage()
    {
        const char* base = std::getenv("TMPDIR");
        const std::string folder = base != nullptr && base[0] != '\0' ? base : "/tmp";
        std::string pattern = folder + "/fuzz-webstatus-XXXXXX";
        // A setting of the run, not a finding: said as such, never a crash.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "fuzz_webstatus_pages: cannot make a temporary folder under %s: %s\n",
                         folder.c_str(), std::strerror(errno));
            std::exit(1);
        }
        directory = pattern;
        output = directory + "/output";
        for (const char* script : kScripts)
            WriteScript(directory + "/" + script, "#!/bin/sh\nexec cat '" + output + "'\n");
        settings.scripts_dir = directory + "/";
        settings.script_time_limit_seconds = 20;
    }
    ~Stage()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    std::string directory;
    std::string output;
    webstatus::WebStatusSettings settings;
};

Stage& TheStage()
{
    static Stage stage;
    return stage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Stage& stage = TheStage();
    const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);
    std::ofstream(stage.output, std::ios::binary | std::ios::trunc) << output;

    std::string page;
    switch (data[0] % 7) {
    case 0: page = webstatus::BuildSystemConfigurationContent(stage.settings, "today"); break;
    case 1: page = webstatus::BuildPtpClockContent(stage.settings); break;
    case 2: page = webstatus::BuildDhcpContent(stage.settings); break;
    case 3: page = webstatus::BuildIgmpContent(stage.settings); break;
    case 4: page = webstatus::BuildDnsContent(stage.settings); break;
    case 5: page = webstatus::BuildRedundancyContent(stage.settings); break;
    default: page = webstatus::BuildStatisticsContent(stage.settings); break;
    }
    // The pages hold no script of their own: one can only come from the output.
    Require(page.find("<script") == std::string::npos);
    return 0;
}
