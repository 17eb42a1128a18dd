// Shared helpers of the routing model tests: devices that free themselves,
// addresses from dotted text and a logger whose lines can be read back.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hal_log.h"
#include "ruvi_device.h"

namespace ruvi_test {

// Returns network byte order, the form the model's address fields hold. Malformed text is recorded
// as a test failure that names the text; EXPECT is used because ASSERT works only in functions
// returning void.
inline uint32_t ip(const char* dotted)
{
    in_addr address{};
    EXPECT_EQ(1, inet_pton(AF_INET, dotted, &address)) << dotted;
    return address.s_addr;
}

inline hal_sockaddr sockaddr_of(const char* dotted)
{
    hal_sockaddr address{};
    hal_sockaddr_init_inet(&address, ip(dotted), 0);
    return address;
}

// The limits ruvid serves.
inline ruvi_limits daemon_limits()
{
    ruvi_limits limits{};
    limits.server_version = {1, 4, 2};
    limits.num_components = 8;
    limits.max_ptp_unicast_devices = 102;
    limits.max_ptp_unicast_device_addresses = 3;
    limits.max_dns_subdomains = 40;
    limits.min_igmp_rate = 1;
    limits.max_igmp_rate = 1024;
    limits.memory_available_kb = 1048576;
    return limits;
}

// Changes only the three list sizes and keeps the other daemon limits, so a test can fill a list
// with a few entries.
inline ruvi_limits small_limits(uint16_t devices, uint16_t addresses, uint16_t subdomains)
{
    ruvi_limits limits = daemon_limits();
    limits.max_ptp_unicast_devices = devices;
    limits.max_ptp_unicast_device_addresses = addresses;
    limits.max_dns_subdomains = subdomains;
    return limits;
}

struct device_deleter {
    void operator()(ruvi_device* device) const { ruvi_device_delete(device); }
};
using device_ptr = std::unique_ptr<ruvi_device, device_deleter>;

// A failed creation is recorded but does not stop the test. On success the returned pointer owns
// the device and deletes it through device_deleter.
inline device_ptr make_device(const ruvi_limits& limits)
{
    ruvi_device* device = nullptr;
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvi_device_new(nullptr, &limits, &device));
    return device_ptr(device);
}

inline const ruvi_component_ptr* slot(const device_ptr& device, ruvi_component_type_t type)
{
    return ruvi_device_get_component_slot(device.get(), type);
}

// Appends straight into the record without validation, so tests can build peers that the model
// must refuse. Nothing is checked against the limits either: a device from small_limits(2, 3, 1)
// takes two peers of up to three addresses.
inline void add_unicast_device(ruvi_ptp* ptp, uint16_t event_port, uint16_t general_port,
                               std::vector<const char*> addresses)
{
    ruvi_ptp_unicast_device* device = &ptp->unicast_devices[ptp->num_unicast_devices++];
    device->event_port = event_port;
    device->general_port = general_port;
    device->num_addresses = static_cast<uint16_t>(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i)
        device->addresses[i] = ip(addresses[i]);
}

inline void add_subdomain(ruvi_dns* dns, const char* name, const char* nameserver_name, const char* address)
{
    // Takes the next slot without checking max_dns_subdomains, so the caller must have made the
    // device with enough room.
    ruvi_dns_subdomain* subdomain = &dns->subdomains[dns->num_subdomains++];
    // Text longer than the field is cut to fit and still terminated.
    snprintf(subdomain->name, sizeof(subdomain->name), "%s", name);
    snprintf(subdomain->nameserver_name, sizeof(subdomain->nameserver_name), "%s", nameserver_name);
    subdomain->nameserver_address = ip(address);
}

// A logger that writes every level to a memory stream without timestamps;
// lines() gives the texts written since its last call, without the level
// name in front.
class log_capture {
public:
    log_capture()
    {
        stream_ = open_memstream(&buffer_, &size_);
        log_ = hal_log_new();
        hal_log_set_stream(log_, stream_);
        // Timestamps would stand before the level name and keep lines() from matching its prefix.
        hal_log_set_all_timestamping(log_, 0);
        hal_log_set_threshold(log_, HAL_LOG_DEST_STREAM, HAL_LOGLEVEL_VERBOSE);
    }
    ~log_capture()
    {
        // The logger goes first, while its stream is still open. The buffer is freed last, because
        // fclose() may still update it and leaves it to the caller to free.
        hal_log_delete(log_);
        fclose(stream_);
        free(buffer_);
    }
    // A copy would close the same stream and free the same buffer a second time.
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    hal_logger* log() { return log_; }
    // Its own stream, for a test that points the logger elsewhere for a while.
    FILE* stream() { return stream_; }

    std::vector<std::string> lines()
    {
        // A memory stream brings buffer_ and size_ up to date only on a flush or close, so reading
        // them earlier could miss text.
        fflush(stream_);
        std::vector<std::string> result;
        // Starts after what earlier calls returned: with 40 bytes consumed and 65 written, only
        // the last 25 are read.
        std::string text(buffer_ + consumed_, size_ - consumed_);
        consumed_ = size_;
        const std::string prefix = std::string(hal_loglevel_to_string(kLevel)) + " ";
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // For a last line without a newline, end is npos and substr() simply takes the rest of
            // the text.
            std::string line = text.substr(start, end - start);
            // Only lines logged at kLevel lose their prefix; a line of another level keeps its
            // name, which lets a test tell it apart.
            if (line.compare(0, prefix.size(), prefix) == 0)
                line.erase(0, prefix.size());
            result.push_back(line);
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return result;
    }

    static constexpr hal_loglevel kLevel = HAL_LOGLEVEL_INFO;

private:
    // The stream may move this buffer as it grows, so the pointer must be read again after each
    // flush.
    char* buffer_ = nullptr;
    size_t size_ = 0;
    size_t consumed_ = 0;
    FILE* stream_ = nullptr;
    hal_logger* log_ = nullptr;
};

// The date part of a zone serial, as the daemon's local time gives it.
inline std::string Today()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // Eight digits and the terminator fit, as in "20240131".
    char text[16];
    strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
}

}  // namespace ruvi_test
