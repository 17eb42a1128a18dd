// What a function that prints to a FILE* wrote: hand it stream(), then read
// the whole text back with Text().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class Captured {
public:
    Captured() { stream_ = open_memstream(&buffer_, &size_); }
    ~Captured()
    {
        if (stream_ != nullptr)
            fclose(stream_);
        free(buffer_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    FILE* stream() { return stream_; }
    std::string Text()
    {
        fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* stream_ = nullptr;
};
