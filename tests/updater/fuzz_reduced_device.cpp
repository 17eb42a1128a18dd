// The reduced device's serve loop over a byte stream from a controller, cut
// into receives by the first byte of each piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ReducedDevice.h"

namespace {

// Feeds one fuzz input to a device as if a controller had sent it over a single accepted
// connection. LLVMFuzzerTestOneInput hands the buffer to a StreamHost and runs one pass of the
// device, which pulls the bytes through SocketReceive until that returns 0. The other host calls
// answer with fixed values or echo an argument, so a given input is cut and answered the same way
// on each run. The host borrows the buffer, which must outlive the pass.
class StreamHost : public IReducedDeviceHost
{
public:
    bool HostInitialize() override { return true; }
    void HostReset() override {}
    bool HostPrepareImageUpdate() override { return true; }
    bool HostWriteHostProcessorImageData(uint32_t, const uint8_t*) override { return true; }
    // Lets the input choose the outcome: an odd CRC passes and an even one fails, so both paths
    // can be reached without computing a matching checksum.
    bool HostVerifyHostProcessorImage(uint32_t crc) override { return (crc & 1u) != 0; }
    bool IsHostSecureOnly() const override { return false; }
    uint32_t ConfigureGetModelID() override { return 1; }
    uint64_t ConfigureGetSerialNumber() override { return 2; }
    void ConfigureGetMACAddress(uint8_t* mac) override
    {
        for (int i = 0; i < 6; ++i) {
            mac[i] = static_cast<uint8_t>(i);
        }
    }
    std::string ConfigureGetNodeName() override { return "fuzz"; }
    std::string ConfigureGetUserInventoryCode() override { return std::string(300, 'x'); }
    int ServiceRegister(const std::string&, const std::string&, uint16_t, const std::string&) override { return 0; }
    void ServiceShutdown() override {}
    uint32_t SocketCreateTcpListenSocket(uint16_t port) override { return port; }
    uint32_t SocketAcceptSelect(uint32_t count, uint32_t*) override { return count; }
    uint32_t SocketAccept(uint32_t, bool) override { return 1; }
    uint32_t SocketSend(uint32_t, uint32_t length, const uint8_t*) override { return length; }
    uint32_t SocketReceive(uint32_t, uint32_t maximum, uint8_t* buffer) override
    {
        // Checked first because data[at] is read next; the 0 stands for the end of the connection.
        if (at >= size) {
            return 0;
        }
        // Piece length from the stream itself, at least one byte.
        size_t piece = 1 + data[at] % 64u * 37u;
        // The length byte stays part of the data: a 2 asks for 1 + 2 * 37 = 75 bytes, and the
        // largest request is 2332. Capping it here keeps the copy inside both the input and the
        // caller's buffer.
        piece = std::min({piece, size - at, static_cast<size_t>(maximum)});
        for (size_t i = 0; i < piece; ++i) {
            buffer[i] = data[at + i];
        }
        at += piece;
        return static_cast<uint32_t>(piece);
    }
    void SocketCloseSocket(uint32_t) override {}
    void LogError(const std::string&, OcfLogSite) override {}
    void SetLogLevel(uint8_t) override {}

    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StreamHost host;
    host.data = data;
    host.size = size;
    ReducedDevice device(host);
    device.RunReducedDevice();
    return 0;
}
