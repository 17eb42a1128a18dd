/*
 * Serves one controller connection per pass: it brings the host up, opens the listeners,
 * advertises the service, accepts a single connection and answers its requests until it ends.
 * Bytes collect in m_receive, where CommandHandlerRun() frames them into requests; Dispatch()
 * checks object and class and picks one of three managers, whose results go back through
 * SendResponse(). The firmware manager keeps m_lastPacket and m_verified between requests, so
 * image packets must come in order and before the verify request. A pass ends in
 * ShutdownAndReset() however far it came.
 */
#include "ReducedDevice.h"

#include <cstring>
#include <string>

namespace {

// Big-endian: the bytes 00 00 01 02 give 258. The casts come before the shifts because a byte of
// 0x80 or more, shifted by 24 as an int, would not fit.
uint32_t ReadU32(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

uint16_t ReadU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void PutU64(std::vector<uint8_t>& out, uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Strings longer than a uint16 length can say are cut.
void PutString(std::vector<uint8_t>& out, const std::string& text)
{
    const size_t length = text.size() > 0xFFFF ? 0xFFFF : text.size();
    // The length goes first, so "Bootloader" becomes 00 0A and its ten bytes, without a
    // terminator.
    PutU16(out, static_cast<uint16_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

constexpr uint8_t kClassIdLength = 3;
constexpr uint8_t kClassField1 = 1;
constexpr uint8_t kClassField2 = 2;
// These class bytes double as object numbers: ObjectListManager() reports the same value for both.
constexpr uint8_t kDeviceManagerClass = 1;
constexpr uint8_t kFirmwareManagerClass = 3;
constexpr uint8_t kObjectListManagerClass = 4;
constexpr uint8_t kResponseType = 3;
// Sync 1, version 1, size 4, type 1, handle 4 and status 2 make 13 bytes.
constexpr size_t kResponseHeadSize = 13;

}  // namespace

ReducedDevice::ReducedDevice(IReducedDeviceHost& host, uint16_t plainPort, uint16_t securePort)
    : m_host(host), m_plainPort(plainPort), m_securePort(securePort)
{
}

void ReducedDevice::ResetFirmwareState()
{
    // With 0 as the last packet, the first image packet must carry number 1.
    m_lastPacket = 0;
    m_verified = false;
}

bool ReducedDevice::RunReducedDevice()
{
    bool result = false;
    m_listened = false;
    if (m_host.HostInitialize()) {
        // UpdaterHost sets a level of its own in HostInitialize(), which would overwrite one set
        // before it.
        m_host.SetLogLevel(40);
        m_host.LogConfigureIpLogging();
        if (Initialize()) {
            // Set before the wait for a controller, so a pass that ends without a connection still
            // counts as having listened.
            m_listened = true;
            if (CommandHandlerAcceptConnection()) {
                CommandHandlerRun();
                result = true;
            } else {
                m_host.LogError("No connection was accepted");
            }
        }
    }
    // Runs after a failure too: Initialize() returns without closing the listeners it has already
    // opened.
    ShutdownAndReset();
    return result;
}

bool ReducedDevice::Initialize()
{
    // A fresh package file each pass, and with it a fresh packet count and
    // verified flag: an interrupted or failed pass never blocks the next.
    if (!m_host.HostPrepareImageUpdate()) {
        m_host.LogError("Initialization of the OCP Firmware Manager failed");
        return false;
    }
    ResetFirmwareState();
    if (!CommandHandlerInitialize(m_host.IsHostSecureOnly())) {
        m_host.LogError("Initialization of CommandHandler failed");
        return false;
    }
    // The advertisement names the port a controller can use: only the
    // secure one listens in secure-only mode.
    const uint16_t advertised = m_host.IsHostSecureOnly() ? m_securePort : m_plainPort;
    // The listeners exist by now, so a controller that reacts to the advertisement at once finds
    // the port open.
    if (m_host.ServiceRegister(m_host.ConfigureGetNodeName(), kServiceType, advertised, kServiceText) != 0) {
        m_host.LogError("Error registering device");
        m_host.LogError("Initialization of the OCP Device Manager failed");
        return false;
    }
    return true;
}

bool ReducedDevice::CommandHandlerInitialize(bool secureOnly)
{
    // In secure-only mode m_plainListener stays 0, which tells CommandHandlerAcceptConnection() to
    // wait on one handle.
    if (!secureOnly) {
        m_plainListener = m_host.SocketCreateTcpListenSocket(m_plainPort);
        if (m_plainListener == 0) {
            m_host.LogError("Insecure connection socket could not be created");
            return false;
        }
    }
    m_secureListener = m_host.SocketCreateTcpListenSocket(m_securePort);
    if (m_secureListener == 0) {
        m_host.LogError("Secure connection socket could not be created");
        return false;
    }
    return true;
}

bool ReducedDevice::CommandHandlerAcceptConnection()
{
    // The secure listener comes first and wins when both are ready. The select call zeroes entries
    // in this copy only; the members keep their handles for closing.
    uint32_t handles[2] = {m_secureListener, m_plainListener};
    const uint32_t count = m_plainListener != 0 ? 2 : 1;
    if (m_host.SocketAcceptSelect(count, handles) > 0) {
        if (handles[0] != 0) {
            m_connection = m_host.SocketAccept(m_secureListener, true);
        } else if (count == 2 && handles[1] != 0) {
            m_connection = m_host.SocketAccept(m_plainListener, false);
        }
    }
    // Both listeners close whether or not a connection was accepted, so no second controller gets
    // in during the pass.
    CloseHandle(m_plainListener);
    CloseHandle(m_secureListener);
    return m_connection != 0;
}

void ReducedDevice::ShutdownAndReset()
{
    m_host.ServiceShutdown();
    CloseHandle(m_plainListener);
    CloseHandle(m_secureListener);
    CloseHandle(m_connection);
    // Comes after the sockets are closed: the host takes down the interfaces they belong to.
    m_host.HostReset();
}

// Takes the member by reference and zeroes it, so closing twice is harmless; CommandHandlerRun()
// and ShutdownAndReset() both close m_connection.
void ReducedDevice::CloseHandle(uint32_t& handle)
{
    if (handle != 0) {
        m_host.SocketCloseSocket(handle);
        handle = 0;
    }
}

// Appends one receive to the bytes already held. False means a full buffer or a connection that
// gave nothing, and callers then stop serving.
bool ReducedDevice::ReceiveMore()
{
    if (m_held >= kBufferSize) {
        return false;
    }
    const uint32_t got = m_host.SocketReceive(m_connection, static_cast<uint32_t>(kBufferSize - m_held), m_receive + m_held);
    // A count above the room offered would push m_held past the buffer and make the subtraction
    // wrap on the next call.
    if (got == 0 || got > kBufferSize - m_held) {
        return false;
    }
    m_held += got;
    return true;
}

bool ReducedDevice::SendResponse(uint32_t handle, uint16_t status, const std::vector<uint8_t>& results)
{
    std::vector<uint8_t> response;
    response.reserve(kResponseHeadSize + results.size());
    response.push_back(kSync);
    response.push_back(kVersion);
    // The size field leaves out the sync byte: one result byte gives size 13 in a message of 14
    // bytes.
    PutU32(response, static_cast<uint32_t>(kResponseHeadSize - 1 + results.size()));
    response.push_back(kResponseType);
    PutU32(response, handle);
    PutU16(response, status);
    response.insert(response.end(), results.begin(), results.end());
    return m_host.SocketSend(m_connection, static_cast<uint32_t>(response.size()), response.data()) > 0;
}

void ReducedDevice::CommandHandlerRun()
{
    m_held = 0;
    // A first byte other than the sync byte ends the connection without an answer.
    if (!ReceiveMore() || m_receive[0] != kSync) {
        CloseHandle(m_connection);
        return;
    }
    for (;;) {
        bool open = true;
        // A receive may bring only part of the head; the fields below are read once all 11 bytes
        // are there.
        while (open && m_held < kHeadSize) {
            open = ReceiveMore();
        }
        if (!open || m_receive[0] != kSync) {
            break;
        }
        const uint8_t version = m_receive[1];
        const uint64_t size = ReadU32(m_receive + 2);
        const uint8_t wanted = m_receive[6];
        const uint32_t handle = ReadU32(m_receive + 7);
        // Only version 1 has a known layout; a size outside the request's
        // bounds would make the fields run past the PDU. Nothing further is
        // read: the connection ends here.
        if (version != kVersion || size < kMinimumSize) {
            break;
        }
        if (size > kMaximumSize) {
            // A request larger than the buffer can be neither held nor skipped, so it is answered
            // if an answer is wanted, and the connection ends.
            if (wanted == 1) {
                SendResponse(handle, kTooLong, {0});
            }
            break;
        }
        // The sync byte is not in the size: size 20 means 21 bytes. The largest size, 1535, fills
        // the 1536-byte buffer exactly, so an incomplete request still has room to grow.
        const size_t length = static_cast<size_t>(size + 1);
        if (m_held < length) {
            if (!ReceiveMore()) {
                break;
            }
            continue;
        }
        // 1 executes and answers, 0 executes silently; a request with a higher value is skipped
        // without being executed.
        if (wanted <= 1) {
            std::vector<uint8_t> results;
            const uint16_t status = Dispatch(m_receive, length, results);
            // A response carries at least a count byte. Results a manager wrote before failing are
            // replaced by a count of 0.
            if (status != kOk || results.empty()) {
                results.assign(1, 0);
            }
            if (wanted == 1 && !SendResponse(handle, status, results)) {
                break;
            }
        }
        // One receive may hold several requests; the bytes behind this one move to the front and
        // are parsed next without waiting.
        std::memmove(m_receive, m_receive + length, m_held - length);
        m_held -= length;
        if (m_held == 0 && !ReceiveMore()) {
            break;
        }
    }
    CloseHandle(m_connection);
}

uint16_t ReducedDevice::Dispatch(const uint8_t* pdu, size_t length, std::vector<uint8_t>& results)
{
    results.clear();
    // The fixed fields reach up to the count byte at offset 20, hence at least 21 bytes.
    if (length < kMinimumSize + 1) {
        return kBadParameters;
    }
    const uint32_t object = ReadU32(pdu + 11);
    if (object != 1 && object != 3 && object != 4) {
        return kBadObject;
    }
    if (pdu[15] != kClassIdLength || pdu[16] != kClassField1 || pdu[17] != kClassField2) {
        return kNotImplemented;
    }
    const uint8_t method = pdu[19];
    const uint8_t count = pdu[20];
    // The parameter bytes with the count byte before them.
    const uint8_t* parameters = pdu + 20;
    const uint64_t parameterLength = length - 20;
    switch (pdu[18]) {
    case kDeviceManagerClass:
        return DeviceManager(method, count, results);
    case kFirmwareManagerClass:
        return FirmwareManager(method, count, parameters, parameterLength, results);
    case kObjectListManagerClass:
        return ObjectListManager(method, count, results);
    default:
        return kBadObject;
    }
}

// The first switch sorts methods into served, known but not implemented, and unknown, so a refused
// method gets its status before the parameter count is looked at. The second switch writes the
// value behind a count of 1.
uint16_t ReducedDevice::DeviceManager(uint8_t method, uint8_t count, std::vector<uint8_t>& results)
{
    switch (method) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 9: case 11: case 13:
        break;
    case 5: case 8: case 10: case 12: case 14: case 15: case 16: case 17: case 18: case 19:
        return kNotImplemented;
    default:
        return kBadMethod;
    }
    if (count != 0) {
        return kBadParameters;
    }
    results.push_back(1);
    switch (method) {
    case 1:
        PutU32(results, m_host.ConfigureGetModelID());
        break;
    case 2:
        PutU64(results, m_host.ConfigureGetSerialNumber());
        break;
    case 3: {
        uint8_t mac[6] = {};
        m_host.ConfigureGetMACAddress(mac);
        results.insert(results.end(), mac, mac + sizeof mac);
        break;
    }
    case 4:
        PutString(results, m_host.ConfigureGetNodeName());
        break;
    case 6:
    case 11:
        results.push_back(1);
        break;
    case 7:
        PutString(results, "Bootloader");
        break;
    case 9:
        PutString(results, m_host.ConfigureGetUserInventoryCode());
        break;
    case 13:
        results.push_back(16);
        break;
    default:
        break;
    }
    return kOk;
}

uint16_t ReducedDevice::FirmwareManager(uint8_t method, uint8_t count, const uint8_t* parameters,
                                        uint64_t parameterLength, std::vector<uint8_t>& results)
{
    switch (method) {
    case 1: {
        if (count != 0) {
            return kBadParameters;
        }
        static constexpr uint16_t kOtherComponents[] = {1, 2, 3, 4, 5, 6, 9};
        std::vector<uint16_t> known;
        for (uint16_t component : kOtherComponents) {
            if (m_host.ConfigureGetComponentVersion(component)) {
                known.push_back(component);
            }
        }
        results.push_back(1);
        // Component 0 is listed first with the updater's version; other components the host knows
        // follow with zeros. Two known ones give a list count of 3 and entries of 14 bytes each.
        PutU16(results, static_cast<uint16_t>(1 + known.size()));
        PutU16(results, 0);
        PutU32(results, kVersionMajor);
        PutU32(results, kVersionMinor);
        PutU32(results, kVersionBuild);
        for (uint16_t component : known) {
            PutU16(results, component);
            PutU32(results, 0);
            PutU32(results, 0);
            PutU32(results, 0);
        }
        return kOk;
    }
    case 3: {
        if (m_verified) {
            return kInvalidRequest;
        }
        // Count byte, packet number, data length, then exactly the data.
        if (count != 3 || parameterLength < 7) {
            return kBadParameters;
        }
        const uint32_t packet = ReadU32(parameters + 1);
        const uint16_t dataLength = ReadU16(parameters + 5);
        // The data must fill the request exactly: 100 data bytes need a parameter length of 107.
        // Repeated or skipped packet numbers are refused, as the host just appends.
        if (parameterLength != 7u + dataLength || packet != m_lastPacket + 1) {
            return kBadParameters;
        }
        if (!m_host.HostWriteHostProcessorImageData(dataLength, parameters + 7)) {
            return kProcessingFailed;
        }
        // Advanced only after the write succeeded, so a refused packet does not move the expected
        // number.
        m_lastPacket = packet;
        return kOk;
    }
    case 4: {
        if (m_verified) {
            return kInvalidRequest;
        }
        if (count != 1 || parameterLength != 5) {
            return kBadParameters;
        }
        // UpdaterHost closes the package file even when this check fails, so later image packets
        // in the same pass end in kProcessingFailed.
        if (!m_host.HostVerifyHostProcessorImage(ReadU32(parameters + 1))) {
            return kProcessingFailed;
        }
        m_verified = true;
        return kOk;
    }
    case 5:
        m_host.HostEndHostProcessorImageUpdate();
        return kOk;
    case 2:
    case 6:
        return kInvalidRequest;
    default:
        return kBadMethod;
    }
}

uint16_t ReducedDevice::ObjectListManager(uint8_t method, uint8_t count, std::vector<uint8_t>& results)
{
    if (method != 1) {
        return kBadMethod;
    }
    if (count != 0) {
        return kBadParameters;
    }
    results.push_back(1);
    // Three entries of 9 bytes follow: object number 4, class id length 1, class fields 3 and a
    // closing byte.
    PutU16(results, 3);
    for (uint8_t classField : {kDeviceManagerClass, kFirmwareManagerClass, kObjectListManagerClass}) {
        PutU32(results, classField);
        results.insert(results.end(), {kClassIdLength, kClassField1, kClassField2, classField, 1});
    }
    return kOk;
}
