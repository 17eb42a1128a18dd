// Shared by the channel tests: a log read back as text, an environment made of
// it (and a loop where a test wants one), plain UDP peers, and a recorder of
// the messages a channel hands to its callback.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_log.h"
#include "hal_socket.h"
#include "voduzo_channel.h"
#include "voduzo_message.h"

namespace voduzo_channel_test {

typedef std::vector<uint8_t> Bytes;

// Every line the channel logs up to a threshold, without timestamps.
class LogCapture {
public:
    explicit LogCapture(hal_loglevel threshold = HAL_LOGLEVEL_DEBUG)
        : stream_(open_memstream(&data_, &size_)), log_(hal_log_new())
    {
        hal_log_set_stream(log_, stream_);
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, threshold);
        hal_log_set_all_timestamping(log_, 0);
    }
    ~LogCapture()
    {
        hal_log_delete(log_);
        fclose(stream_);
        free(data_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    hal_logger* get() const { return log_; }
    std::string Text()
    {
        fflush(stream_);
        return std::string(data_, size_);
    }
    bool Contains(const std::string& line) { return Text().find(line) != std::string::npos; }
    // Where the text ends now, so that a test can look only at what follows.
    size_t Mark()
    {
        fflush(stream_);
        return size_;
    }
    std::string TextSince(size_t mark)
    {
        std::string text = Text();
        return mark < text.size() ? text.substr(mark) : std::string();
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
    hal_logger* log_;
};

// An environment over the capture's log and an optional loop, both the test's.
inline hal_env MakeEnv(hal_logger* log, hal_event_loop* loop)
{
    hal_env env = {};
    env.log = log;
    env.events = loop;
    env.refcount = 1;
    env.flags = HAL_ENV_FLAG_PRIVATE;
    return env;
}

inline uint32_t Ipv4(const char* dotted)
{
    return inet_addr(dotted);
}

inline uint32_t LoopbackIndex()
{
    return if_nametoindex("lo");
}

// A plain UDP socket bound to an address of the test's choice.
class UdpPeer {
public:
    explicit UdpPeer(const char* dotted = "127.0.0.1", uint16_t port = 0)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr(dotted);
        address.sin_port = htons(port);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd_);
            fd_ = -1;
        }
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~UdpPeer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    bool SendTo(const Bytes& bytes, const char* dotted, uint16_t port) const
    {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr(dotted);
        to.sin_port = htons(port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(bytes.size());
    }

    // The next datagram, waiting up to a few seconds for it; empty when none came.
    Bytes Receive() const
    {
        hal_utime limit = {5, 0};
        Bytes bytes;
        if (hal_socket_wait_for_read(fd_, &limit) == HAL_ERROR_SUCCESS) {
            uint8_t buffer[2048];
            ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
            if (got > 0)
                bytes.assign(buffer, buffer + got);
        }
        return bytes;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The messages a channel handed to its callback, each as the bytes its size
// field covers (reading them all lets the sanitizer catch a short buffer).
struct Recorder {
    std::vector<Bytes> messages;
    voduzo_channel* last_channel = nullptr;
    const voduzo_message_head* last_head = nullptr;

    static void Callback(voduzo_channel* channel, const voduzo_message_head* head, void* user)
    {
        Recorder* recorder = static_cast<Recorder*>(user);
        const uint8_t* bytes = voduzo_message_head_bytes(head);
        recorder->messages.emplace_back(bytes, bytes + voduzo_message_head_get_size(head));
        recorder->last_channel = channel;
        recorder->last_head = head;
    }
};

// A message of class 1 from device 01..08, process 0x1234, vendor "Halvorin",
// with the given sequence number and a 4-byte body: 28 bytes.
inline Bytes MeteringMessage(uint16_t seqnum)
{
    Bytes bytes = {
        0x00, 0x01,                                      // class
        0x00, 0x1c,                                      // size: 24 + 4
        static_cast<uint8_t>(seqnum >> 8), static_cast<uint8_t>(seqnum),
        0x12, 0x34,                                      // process id
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // device id
        'H', 'a', 'l', 'v', 'o', 'r', 'i', 'n',          // vendor id
        0xde, 0xad, 0xbe, 0xef,                          // body
    };
    return bytes;
}

// Waits for the channel's socket and drains it until the recorder holds count
// messages or nothing more arrives within a few seconds.
inline void ProcessUntil(voduzo_channel* channel, Recorder* recorder, size_t count)
{
    hal_utime limit = {5, 0};
    while (recorder->messages.size() < count &&
           hal_socket_wait_for_read(voduzo_channel_get_socket(channel), &limit) == HAL_ERROR_SUCCESS) {
        ASSERT_EQ(voduzo_channel_process(channel), HAL_ERROR_SUCCESS);
    }
}

// Runs loop passes until the recorder holds count messages or the socket
// stays quiet for a few seconds.
inline void RunLoopUntil(hal_event_loop* loop, voduzo_channel* channel, Recorder* recorder, size_t count)
{
    hal_utime limit = {5, 0};
    hal_utime no_wait = {0, 0};
    while (recorder->messages.size() < count &&
           hal_socket_wait_for_read(voduzo_channel_get_socket(channel), &limit) == HAL_ERROR_SUCCESS) {
        ASSERT_EQ(hal_event_loop_process(loop, &no_wait, nullptr), HAL_ERROR_SUCCESS);
    }
}

}  // namespace voduzo_channel_test
