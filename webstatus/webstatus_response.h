// Where a request's answer goes: the FastCGI output stream in the program, a
// string in the tests.
#pragma once

#include <string>
#include <string_view>

namespace webstatus {

class IResponseWriter {
public:
    virtual ~IResponseWriter() = default;
    // Appends text to the response; a client that went away is not an error here.
    virtual void Write(std::string_view text) = 0;
    // Sends what was written so far, so that slow output reaches the browser as it comes.
    virtual void Flush() = 0;
};

class StringResponseWriter : public IResponseWriter {
public:
    void Write(std::string_view text) override { text_.append(text); }
    void Flush() override { ++flushes_; }
    const std::string& text() const { return text_; }
    int flushes() const { return flushes_; }

private:
    std::string text_;
    int flushes_ = 0;
};

}  // namespace webstatus
