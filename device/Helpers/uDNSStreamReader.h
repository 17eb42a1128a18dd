// What one browser connection to the reconfirm server sends, read from a
// fixed 1460-byte buffer: the "velin" probe, keep-alives to echo and reconfirm
// requests to turn into removal jobs. The reader owns no socket; answers and
// requests leave through the callbacks, so that the same code serves the
// connection and the fuzz target.
#ifndef OCA_UDNSSTREAMREADER_H
#define OCA_UDNSSTREAMREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ReconfirmMessage.h"

class uDNSStreamReader
{
public:
    static constexpr size_t kBufferSize = 1460;
    static constexpr uint8_t kSync = 0x3C;
    static constexpr uint8_t kCommandKeepAlive = 1;
    static constexpr uint8_t kCommandReconfirm = 2;
    static constexpr uint8_t kResultAccepted = 1;
    static constexpr uint8_t kResultNotAccepted = 0;
    static constexpr const char* kProbe = "velin";
    static constexpr size_t kProbeSize = 5;

    // Bytes to answer with; false when not all of them went out.
    using SendFunction = std::function<bool(const uint8_t* data, size_t size)>;
    // A parsed request; true when it became a new job.
    using RequestFunction = std::function<bool(const ReconfirmRequest& request)>;

    uDNSStreamReader(uint32_t session, SendFunction send, RequestFunction request);

    // Room left in the buffer; with none the peer can never complete its message.
    size_t FreeSpace() const { return kBufferSize - m_fill; }
    uint8_t* FreeArea() { return m_buffer + m_fill; }
    // Takes count received bytes (already in FreeArea) and serves every whole
    // message; false when the connection must end.
    bool Received(size_t count);

    size_t BufferedBytes() const { return m_fill; }
    // Runs of garbage seen (one warning each).
    uint32_t GarbageRuns() const { return m_garbageRuns; }
    // Keep-alives answered.
    uint32_t KeepAlivesAnswered() const { return m_keepAlivesAnswered; }

private:
    enum class Outcome
    {
        kHandled,
        kIncomplete,
        kUnreadable,
        kConnectionFailed,
    };

    Outcome HandleMessage(size_t messageSize);
    Outcome HandleReconfirm(const uint8_t* message, size_t messageSize);
    void Consume(size_t count);

    uint32_t m_session;
    SendFunction m_send;
    RequestFunction m_request;
    uint8_t m_buffer[kBufferSize] = {};
    size_t m_fill = 0;
    bool m_inGarbage = false;
    uint32_t m_garbageRuns = 0;
    uint32_t m_keepAlivesAnswered = 0;
};

#endif
