#ifndef OCA_LLDPDCONNECTION_H
#define OCA_LLDPDCONNECTION_H

#include <lldpctl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// One liblldpctl connection over a control socket of our own: non-blocking,
// close-on-exec, and every wait of the library for lldpd bounded by a
// deadline and broken off by the owner's wake-up descriptor. A connection
// that hit the end of the stream, an error or a deadline is broken: the
// library's state no longer matches the stream, so the owner releases it and
// opens a new one.
class LldpdConnection
{
public:
    // wakeFd: readable when the owner wants every wait to end (-1: none).
    LldpdConnection(std::string socketPath, int32_t timeoutMs, int wakeFd);
    ~LldpdConnection();
    LldpdConnection(const LldpdConnection&) = delete;
    LldpdConnection& operator=(const LldpdConnection&) = delete;

    // False (and nothing open) when lldpd cannot be reached.
    bool Open();
    void Close();

    bool IsOpen() const { return m_connection != nullptr; }
    bool IsBroken() const { return m_broken; }
    // Whether the last request left the library's view of the stream behind
    // lldpd's: it timed out (its reply may still come), a reply came out of
    // step or could not be read, or the stream failed. Every later request on
    // such a connection would read the wrong reply.
    bool RequestBrokeTheStream() const;
    // Whether an error a request leaves behind means the above.
    static bool BreaksTheStream(lldpctl_error_t error);
    lldpctl_conn_t* Handle() const { return m_connection; }
    int Descriptor() const { return m_socket; }

    // Reads what has arrived without waiting, a bounded batch of it, and hands
    // it to the library, which delivers the notifications in it; the rest
    // stays for the next call. False when the stream ended or failed.
    bool DeliverAvailable();

private:
    static ssize_t SendCallback(lldpctl_conn_t* connection, const uint8_t* data, size_t length, void* self);
    static ssize_t RecvCallback(lldpctl_conn_t* connection, const uint8_t* data, size_t length, void* self);
    ssize_t SendAll(const uint8_t* data, size_t length);
    ssize_t ReceiveSome(uint8_t* data, size_t length);
    // Waits for events on the socket until the deadline; false on time-out,
    // wake-up or error.
    bool WaitFor(short events, int64_t deadlineMs);

    const std::string m_socketPath;
    const int32_t m_timeoutMs;
    const int m_wakeFd;
    int m_socket = -1;
    lldpctl_conn_t* m_connection = nullptr;
    bool m_broken = false;
};

#endif
