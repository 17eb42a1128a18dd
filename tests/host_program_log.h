// What the OCA daemons log of the host programs they start, as the tests
// read it: each line "Warning:./common/OCA/OCF/HostCommand(<n>) <kind> of
// <program>: <text>" ("Standard error" or "Output"), a run's "... not logged
// whole: ..." line, and a stand-in's output that tries to forge the log.
#ifndef RUVI_TESTS_HOST_PROGRAM_LOG_H
#define RUVI_TESTS_HOST_PROGRAM_LOG_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace host_program_log {

constexpr const char* kLinePrefix = "Warning:./common/OCA/OCF/HostCommand(";
// A line shaped like one of the device's own.
constexpr const char* kForgedLine = "2026-01-01T00:00:00.000 Error:./device/RuviDevice(1) forged";
constexpr const char* kLines = ": ";
constexpr const char* kLosses = " not logged whole: ";

// What a stand-in prints when it tries to forge the device's log: a line
// feed, an escape sequence, kForgedLine, and more lines than a run logs (15
// in all).
inline std::string ForgingOutput()
{
    std::string text = std::string("first\n") + kForgedLine + "\n\x1b[31mred\n";
    for (int filler = 0; filler < 12; ++filler)
        text += "filler " + std::to_string(filler) + "\n";
    return text;
}

// The texts after "<kind> of <program><separator>" (kLines or kLosses) in
// the order logged; the limit's counts of such lines too with withCounts.
inline std::vector<std::string> Texts(const std::vector<std::string>& log, const std::string& kind,
                                      const std::string& program, const std::string& separator,
                                      bool withCounts = false)
{
    const std::string marker = ") " + kind + " of " + program + separator;
    std::vector<std::string> texts;
    for (const std::string& line : log) {
        const size_t at = line.find(") ");
        if (line.rfind(kLinePrefix, 0) == 0 && line.compare(at, marker.size(), marker) == 0 &&
            (withCounts || line.find(" similar messages suppressed") == std::string::npos)) {
            texts.push_back(line.substr(at + marker.size()));
        }
    }
    return texts;
}

// Every line stands as the logger wrote it: nothing a program wrote begins
// one, nor holds a control byte.
inline void ExpectNoForgedLine(const std::vector<std::string>& log)
{
    for (const std::string& line : log) {
        EXPECT_NE(line.rfind("2026-01-01", 0), 0u) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

}  // namespace host_program_log

#endif
