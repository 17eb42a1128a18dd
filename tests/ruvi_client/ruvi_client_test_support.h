// Shared pieces of the client tests: a replaceable clock for the env's event
// loop (keep-alive and reconnect periods of seconds pass without sleeping), a
// logger writing into memory, and byte helpers for datagrams written by hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_loop_clock.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_time.h"

namespace ruvi_client_test {

using Bytes = std::vector<uint8_t>;

using fake_loop_clock::kSecond;
using fake_loop_clock::ToMicros;
using fake_loop_clock::ToUtime;
constexpr int64_t kStart = 7000 * kSecond;

// An env of its own: a loop on a fake clock and a logger into memory.
class TestEnv {
public:
    TestEnv() = default;
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;
    ~TestEnv() { Release(); }

    ::testing::AssertionResult Create(hal_loglevel level = HAL_LOGLEVEL_DEBUG)
    {
        log_ = hal_log_new();
        if (log_ == nullptr)
            return ::testing::AssertionFailure() << "hal_log_new";
        stream_ = open_memstream(&text_, &size_);
        if (stream_ == nullptr)
            return ::testing::AssertionFailure() << "open_memstream";
        hal_log_set_stream(log_, stream_);
        hal_log_set_all_timestamping(log_, 0);
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, level);
        if (hal_event_loop_new(&loop_) != HAL_ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "hal_event_loop_new";
        hal_event_loop_clock clock = fake_loop_clock::JumpingHooks(&clock_);
        hal_event_loop_set_clock(loop_, &clock);
        env_.log = log_;
        env_.events = loop_;
        env_.refcount = 1;
        return ::testing::AssertionSuccess();
    }

    void Release()
    {
        if (loop_ != nullptr)
            hal_event_loop_delete(loop_);
        loop_ = nullptr;
        if (log_ != nullptr)
            hal_log_delete(log_);
        log_ = nullptr;
        if (stream_ != nullptr)
            fclose(stream_);
        stream_ = nullptr;
        free(text_);
        text_ = nullptr;
    }

    hal_env* env() { return &env_; }
    hal_event_loop* loop() { return loop_; }
    int64_t now() const { return clock_.now; }
    void Advance(int64_t micros) { clock_.now += micros; }

    // Everything logged so far.
    std::string LogText()
    {
        fflush(stream_);
        return text_ != nullptr ? std::string(text_, size_) : std::string();
    }

    // One pass of the loop that waits at most max_wait (of fake time).
    void RunOnce(int64_t max_wait)
    {
        hal_utime wait = ToUtime(max_wait);
        hal_event_loop_process(loop_, &wait, nullptr);
    }

    // Passes until the fake clock has moved by at least micros.
    void RunFor(int64_t micros)
    {
        const int64_t end = clock_.now + micros;
        while (clock_.now < end)
            RunOnce(end - clock_.now);
        RunOnce(0);
    }

private:
    // Time stands still until a test moves it, or until the loop would wait:
    // then it jumps by the wait.
    fake_loop_clock::Clock clock_{kStart};
    hal_logger* log_ = nullptr;
    FILE* stream_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
    hal_event_loop* loop_ = nullptr;
    hal_env env_{};
};

inline uint8_t Hi(uint16_t value)
{
    return static_cast<uint8_t>(value >> 8);
}

inline uint8_t Lo(uint16_t value)
{
    return static_cast<uint8_t>(value & 0xff);
}

inline uint16_t Word(const Bytes& bytes, size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

inline Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A version-2 head (20 bytes) field by field: version, size (head + body),
// sequence number, opcode, status, the sender's process id and its 8-byte
// device id; then the body.
inline Bytes Datagram(uint16_t version, uint16_t seqnum, uint16_t opcode, uint16_t status, const Bytes& device_id,
                      uint16_t process_id, const Bytes& body = {})
{
    const uint16_t size = static_cast<uint16_t>(20 + body.size());
    Bytes bytes = {Hi(version), Lo(version), Hi(size),   Lo(size),       Hi(seqnum),     Lo(seqnum),
                   Hi(opcode),  Lo(opcode),  Hi(status), Lo(status), Hi(process_id), Lo(process_id)};
    bytes.insert(bytes.end(), device_id.begin(), device_id.end());
    return Concat(bytes, body);
}

inline std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

}  // namespace ruvi_client_test
