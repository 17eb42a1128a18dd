// Helpers shared by the cmm tests: received messages made from hand-written
// bytes, the body bytes of a built message, record builders and a log that
// writes into memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "cmm_types.h"
#include "hal_log.h"
#include "zgcp2_message.h"

namespace cmm_test {

using Bytes = std::vector<uint8_t>;

// Pairs every message from zgcp2_message_new with zgcp2_message_delete, so a test that returns
// early still releases it. unique_ptr does not call the deleter for a null pointer.
struct MessageDeleter {
    void operator()(zgcp2_message* message) const { zgcp2_message_delete(message); }
};
using MessagePtr = std::unique_ptr<zgcp2_message, MessageDeleter>;

// Length of the head that ReceivedMessage lays out, and so the offset in the packet at which the
// body starts. The byte list there must keep exactly this many entries.
constexpr size_t kHead2Size = 20;

// A head-version-2 request of version 0x1000 ready for the writers.
inline MessagePtr NewRequest(uint16_t opcode = 0x110)
{
    // A failed allocation comes back as a null MessagePtr, so callers check the result before
    // writing to it.
    MessagePtr message(zgcp2_message_new(ZGCP2_HEADER_VERSION_2));
    if (message != nullptr)
        zgcp2_message_init_request(message.get(), 0x1000, opcode);
    return message;
}

// A message as the socket would have left it: head bytes written one by one
// (size field = head + body), then the body.
inline MessagePtr ReceivedMessage(const Bytes& body, uint16_t opcode = 0x101, uint16_t status = 2)
{
    MessagePtr message(zgcp2_message_new(ZGCP2_HEADER_VERSION_2));
    if (message == nullptr)
        return message;
    // The size field counts head and body together: a 4-byte body gives 24, written as 0x00 0x18.
    // Head and body must fit the message's packet buffer, since the copies below do not check it.
    const size_t size = kHead2Size + body.size();
    // Two-byte fields go out high byte first, so the default opcode 0x101 becomes 0x01 0x01 and
    // the default status 2 becomes 0x00 0x02.
    const Bytes head = {0x10,
                        0x00,
                        static_cast<uint8_t>(size >> 8),
                        static_cast<uint8_t>(size & 0xff),
                        0x00,
                        0x00,
                        static_cast<uint8_t>(opcode >> 8),
                        static_cast<uint8_t>(opcode & 0xff),
                        static_cast<uint8_t>(status >> 8),
                        static_cast<uint8_t>(status & 0xff),
                        0x00,
                        0x07,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0};
    uint8_t* packet = zgcp2_message_get_packet(message.get());
    memcpy(packet, head.data(), head.size());
    if (!body.empty())
        memcpy(packet + kHead2Size, body.data(), body.size());
    return message;
}

// Copies the body out, so the result stays valid after the message is deleted or written again.
inline Bytes BodyOf(const zgcp2_message* message)
{
    const uint8_t* body = zgcp2_message_get_const_body(message);
    return Bytes(body, body + zgcp2_message_get_body_size(message));
}

// The record starts zeroed and at most size - 1 characters are copied, so a name that is too long
// is cut but still terminated. A short mac leaves the remaining bytes zero, and extra mac bytes
// are ignored.
inline cmm_interface MakeInterface(const wchar_t* name, const Bytes& mac)
{
    cmm_interface interface{};
    wcsncpy(interface.name, name, CMM_INTERFACE_NAME_SIZE - 1);
    for (size_t i = 0; i < CMM_MAC_ADDRESS_SIZE && i < mac.size(); ++i)
        interface.mac[i] = mac[i];
    return interface;
}

// Cuts and terminates the name as MakeInterface does. The locking value is stored as given, so a
// test can also build a record with a value other than 0 or 1.
inline cmm_process MakeProcess(const char* name, uint32_t id, uint32_t locking)
{
    cmm_process process{};
    strncpy(process.name, name, CMM_PROCESS_NAME_SIZE - 1);
    process.id = id;
    process.locking_configuration = locking;
    return process;
}

// Each byte becomes two hex digits and a blank, so {0x01, 0xab} gives "01 ab " with the blank at
// the end. The four-character buffer holds just that and the terminator.
inline std::string HexOf(const Bytes& bytes)
{
    std::string text;
    char digits[4];
    for (uint8_t byte : bytes) {
        snprintf(digits, sizeof(digits), "%02x ", byte);
        text += digits;
    }
    return text;
}

// Everything logged at or above the level, as text, without timestamps.
class MemoryLog {
public:
    explicit MemoryLog(hal_loglevel level = HAL_LOGLEVEL_VERBOSE)
    {
        log_ = hal_log_new();
        // The stream owns the growth of the buffer and refreshes text_ and size_ only on a flush
        // or close, so both members must stay in place as long as the stream is open.
        stream_ = open_memstream(&text_, &size_);
        hal_log_set_stream(log_, stream_);
        hal_log_set_all_timestamping(log_, 0);
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, level);
    }
    ~MemoryLog()
    {
        // The logger goes first because it writes to the stream. The buffer is freed last because
        // closing the stream can still flush into it and move it.
        hal_log_delete(log_);
        fclose(stream_);
        free(text_);
    }
    // A copy would share the logger, stream and buffer, and both destructors would then release
    // them.
    MemoryLog(const MemoryLog&) = delete;
    MemoryLog& operator=(const MemoryLog&) = delete;

    hal_logger* get() const { return log_; }
    std::string Text() const
    {
        // Without the flush, text_ and size_ could lag behind what has been logged.
        fflush(stream_);
        return std::string(text_ != nullptr ? text_ : "", size_);
    }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
    // The messages without the level name that the logger puts before each.
    std::string Plain() const
    {
        const std::string text = Text();
        std::string plain;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // end is one past the newline, so the newline stays with its line. A last line without
            // one runs to the end of the text.
            end = end == std::string::npos ? text.size() : end + 1;
            const size_t blank = text.find(' ', start);
            // Drops everything up to the first blank of the line, so "X one two" becomes "one
            // two". A blank found at or after end belongs to a later line, and then this line is
            // kept whole.
            const size_t from = blank != std::string::npos && blank < end ? blank + 1 : start;
            plain += text.substr(from, end - from);
            start = end;
        }
        return plain;
    }

private:
    hal_logger* log_ = nullptr;
    FILE* stream_ = nullptr;
    char* text_ = nullptr;
    size_t size_ = 0;
};

}  // namespace cmm_test
