// Replays a fuzz target's checked-in corpus so that every input that once
// found a fault keeps being run by the ordinary test suite. The time limit
// (time_limit.h) names the file being replayed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "time_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    ruvi_test::StartTimeLimit();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::directory_iterator dir(argv[1], ec);
    if (ec) {
        std::fprintf(stderr, "cannot open corpus %s: %s\n", argv[1], ec.message().c_str());
        return 2;
    }
    unsigned count = 0;
    for (const auto& entry : dir) {
        if (!entry.is_regular_file())
            continue;
        ruvi_test::SetRunning("the corpus file " + entry.path().string() + " (after " + std::to_string(count) +
                              " others)");
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++count;
    }
    std::printf("replayed %u inputs from %s\n", count, argv[1]);
    return count > 0 ? 0 : 1;
}
