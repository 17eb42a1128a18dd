// The device daemon as a program in a network namespace of the test's own:
// the real ruvid on its recording host scripts, avahi-daemon on its own
// system bus, every host seam of the daemon pointing into the test's
// directory, and a few helpers a raw OCP.1 controller needs.
#ifndef RUVI_DEVICE_PROGRAM_FIXTURE_H
#define RUVI_DEVICE_PROGRAM_FIXTURE_H

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZeroConf/zeroconf_test_support.h"
#include "aes70_package.h"
#include "daemon_process.h"
#include "ocp1_controller_support.h"
#include "process_support.h"
#include "device/ControlClasses/ruvictl_run.h"
#include "ruvi_client/ruvid_program.h"
#include "UploadFile.h"
#include "device/ControlClasses/firmware_test_support.h"
#include "lldpd_pair.h"
#include "updater/reduced_device_pdu.h"
#include "watchdog_record.h"

namespace ruvi_device_test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint16_t kPort = 65001;
constexpr auto kPatience = 60s;

using ocp1_controller::Request;
using ocp1_controller::Response;

// A parameter list of one OCA string.
inline Bytes OneString(const std::string& text)
{
    return ocp1_controller::Concat({Bytes{1}, ocp1_controller::Text(text)});
}

// Device manager (1): GetDeviceName 3.4, SetDeviceName 3.5.
inline Bytes GetDeviceName(uint32_t handle)
{
    return Request(handle, 1, 3, 4);
}
inline Bytes SetDeviceName(uint32_t handle, const std::string& name)
{
    return Request(handle, 1, 3, 5, OneString(name));
}

// A controller on a plain TCP socket that waits for each answer.
class RawController : public ocp1_controller::TcpController
{
public:
    // Sends the request and returns exactly as many bytes as expected (fewer
    // when the device stays silent that long, or closes the connection). The
    // answer is waited for with the tests' patience: a sanitizer build on a
    // loaded machine answers late, and an answer given up on would be read as
    // the answer to the next request. A change waits for ruvid as well.
    Bytes Exchange(const Bytes& request, size_t expected,
                   std::chrono::milliseconds limit = ruvi_test::kLeastPatience)
    {
        return Send(request) ? Receive(expected, limit) : Bytes{};
    }
    // Sends the request and returns the next whole PDU: for an answer whose
    // length is not known beforehand, such as a name that may not have changed yet.
    Bytes Ask(const Bytes& request) { return Send(request) ? ReceivePdu(ruvi_test::kLeastPatience) : Bytes{}; }
};

inline std::string ReadFile(const std::string& path)
{
    return ruvi_client_test::ReadWholeFile(path);
}

inline bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::fchmod(fd, mode);
    ::close(fd);
    return written;
}

using ruvi_test::RunCommand;

inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

inline bool Listening(uint16_t port)
{
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", static_cast<unsigned>(port));
    for (const std::string& line : RunCommand("cat /proc/thread-self/net/tcp")) {
        // State 0A: listening.
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class RuviDeviceProgramTest : public ruvi_client_test::RuvidProgramTest
{
protected:
    void SetUp() override
    {
        RuvidProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (std::system("command -v avahi-browse >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "avahi-browse is not installed";
        }
        // The network object needs the host's domain as well as its name
        // servers; it registers in that domain, here the multicast one.
        ASSERT_TRUE(netns_.SetResolvConf("nameserver 10.9.0.2\nnameserver 10.9.0.3\nsearch local\n"));
        // The system bus and avahi-daemon of this namespace live in a /run of its own.
        ASSERT_EQ(0, ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"));
        ::mkdir("/run/dbus", 0755);
        ::mkdir("/run/avahi-daemon", 0755);
        m_dir = host_.root() + "/device";
        ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
        ASSERT_TRUE(m_avahi.Start(m_dir, "ruvi-host", "rv0"));
        ASSERT_TRUE(ruvi_test::WaitFor([] { return std::system("avahi-browse -t -p _oca._tcp >/dev/null 2>&1") == 0; },
                                       30000ms))
            << m_avahi.Log();
        ASSERT_TRUE(StartRouting());

        // The factory key: 512 bytes, readable by its owner only.
        m_factoryKey.assign(512, '\0');
        for (size_t index = 0; index < m_factoryKey.size(); ++index) {
            m_factoryKey[index] = static_cast<char>(index * 7 + 3);
        }
        ASSERT_TRUE(WriteFile(m_dir + "/factory-psk", m_factoryKey, 0600));
        // Every host seam of the daemon points into the test's directory: the
        // watchdog records its calls, restarting the machine is refused.
        ASSERT_TRUE(WriteFile(m_dir + "/svc", "#!/bin/sh\necho \"$*\" >> '" + m_dir + "/svc.calls'\n", 0755));
        ASSERT_TRUE(WriteFile(m_dir + "/script", "#!/bin/sh\nexit 0\n", 0755));
        const std::string script = m_dir + "/script";
        ASSERT_TRUE(WriteFile(m_dir + "/RuviDevice.conf",
                              "# written by the test\n"
                              "settle_ms = 0\n"
                              "mdnsd_start_command = " + m_dir + "/svc -u /service/mdnsd\n"
                              "watchdog_device = record:" + WatchdogRecord() + "\n"
                              "factory_psk_file = " + m_dir + "/factory-psk\n"
                              "machine_restart = false\n"
                              "ptp_log_script = " + script + "\n"
                              "statistics_script = " + script + "\n"
                              "web_server_script = " + script + "\n"
                              "reset_to_default_script = " + script + "\n"
                              "digest_password_file = " + m_dir + "/passwd.digest\n"
                              "digest_password_group =\n"
                              "mdnsd_pid_file = " + m_dir + "/mdnsd.pid\n"
                              "restart_routing_command = " + m_dir + "/svc -k /service/ruvi/\n"
                              "rpm_command = /bin/false\n"
                              "upload_directory = " + m_dir + "/update\n"
                              "svc_command = " + m_dir + "/svc\n"
                              "updater_path = /bin/false\n"
                              // No lldpd unless a test starts one there.
                              "lldpd_socket = " + m_dir + "/lldpd.socket\n"));
    }

    void TearDown() override
    {
        m_device.Kill();
        m_avahi.Stop();
        RuvidProgramTest::TearDown();
    }

    // ruvid as the test's child; a fixture that runs it under its service
    // supervisor starts it there.
    virtual ::testing::AssertionResult StartRouting() { return StartDaemon(); }

    ::testing::AssertionResult StartDevice()
    {
        auto started = m_device.Start(RUVI_DEVICE_PROGRAM,
                                      {"--settings", m_dir + "/RuviDevice.conf", m_dir + "/OcfConfig.ini"},
                                      "/usr/bin:/bin", m_dir + "/device-output.txt");
        if (!started) {
            return started;
        }
        if (!ruvi_test::WaitFor([this] { return Listening(kPort) || !m_device.Running(); }, kPatience) ||
            !m_device.Running()) {
            return ::testing::AssertionFailure() << "the device never listened\n" << m_device.Output();
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult StopDevice()
    {
        auto signalled = m_device.Signal(SIGTERM);
        if (!signalled) {
            return signalled;
        }
        int status = -1;
        auto ended = m_device.WaitForExit(&status, kPatience);
        if (!ended) {
            return ended;
        }
        if (status != 0) {
            return ::testing::AssertionFailure() << "exit status " << status << "\n" << m_device.Output();
        }
        return ::testing::AssertionSuccess();
    }

    // Whether ruvid was told to take the host name (its set-host script ran with it).
    bool RuvidTookHostName(const std::string& name)
    {
        return ruvi_test::WaitFor(
            [&] {
                for (const ruvi_test::ScriptCall& call : host_.CallsOf("scripts/set-host.sh")) {
                    for (const std::string& argument : call.args) {
                        if (argument == name) {
                            return true;
                        }
                    }
                }
                return false;
            },
            kPatience);
    }

    // Whether a TLS-PSK controller presenting key under "OCA-PSK" is let in on 65002.
    static std::string Handshake(const std::string& key)
    {
        std::string keyHex;
        for (char byte : key) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
            keyHex += digits;
        }
        return Joined(RunCommand("timeout 20 openssl s_client -connect 127.0.0.1:65002 -tls1_2 "
                                 "-cipher DHE-PSK-AES128-CBC-SHA -psk_identity OCA-PSK -psk " +
                                 keyHex + " </dev/null 2>&1"));
    }
    static bool LetIn(const std::string& handshake)
    {
        return handshake.find("Cipher is DHE-PSK-AES128-CBC-SHA") != std::string::npos &&
               handshake.find("alert") == std::string::npos;
    }

    std::string Diagnostics() { return "\n--- device\n" + m_device.Output() + RuvidProgramTest::Diagnostics(); }

    std::string WatchdogRecord() const { return m_dir + "/watchdog.record"; }

    // Replaces one "key = value" line of the settings file.
    void SetSetting(const std::string& key, const std::string& value)
    {
        std::string conf = ReadFile(m_dir + "/RuviDevice.conf");
        const size_t at = conf.find("\n" + key + " = ");
        ASSERT_NE(std::string::npos, at) << key;
        const size_t end = conf.find('\n', at + 1);
        conf.replace(at + 1, end - at - 1, key + " = " + value);
        ASSERT_TRUE(WriteFile(m_dir + "/RuviDevice.conf", conf));
    }

    std::string m_dir;
    std::string m_factoryKey;
    zeroconf_test::AvahiPeer m_avahi;
    ruvi_test::ChildProcess m_device;
};

}  // namespace ruvi_device_test

#endif
