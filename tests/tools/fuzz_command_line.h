// The fuzz input as a command line: NUL-separated words after a fixed program
// name. The parsers print usage lines; those go nowhere while they run, so
// that a long run does not fill its log with them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_command_line {

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}

class CommandLine {
public:
    CommandLine(const char* program, const uint8_t* data, size_t size)
    {
        words_.emplace_back(program);
        std::string word;
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\0') {
                words_.push_back(word);
                word.clear();
            } else {
                word += static_cast<char>(data[i]);
            }
        }
        if (size > 0)
            words_.push_back(word);
        // Each word in a block of its own, so that a read past its end is seen.
        for (const std::string& w : words_) {
            char* copy = static_cast<char*>(std::malloc(w.size() + 1));
            w.copy(copy, w.size());
            copy[w.size()] = '\0';
            argv_.push_back(copy);
        }
        argv_.push_back(nullptr);
    }
    ~CommandLine()
    {
        for (char* word : argv_)
            std::free(word);
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    int argc() const { return static_cast<int>(argv_.size()) - 1; }
    char** argv() { return argv_.data(); }
    const std::string& word(size_t index) const { return words_[index]; }

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// Standard output and error go to /dev/null while it lives.
class Quiet {
public:
    Quiet()
    {
        static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

}  // namespace fuzz_command_line
