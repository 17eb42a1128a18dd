// Helpers of the socket tests: an OCF host whose configuration store holds
// pre-shared keys, a small select loop that serves plain and TLS listeners
// the way the OCP.1 network object does, and an external TLS client
// (openssl s_client) run as a child process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinuxOcp1Socket.h"
#include "child_lifetime.h"
#include "OcfHostInterface.h"
#include "OcfSelectableSet.h"
#include "fake_ocf_host.h"

extern char** environ;

namespace ocp1_test {

// A configuration store of keys only.
class PskConfiguration : public fake_ocf::Configuration
{
public:
    PskConfiguration(fake_ocf::Counters& counters, const std::map<std::string, std::string>& keys)
        : fake_ocf::Configuration(counters, true), m_keys(keys)
    {
    }
    uint16_t GetPsk(const std::string& identity, uint8_t* out, uint16_t max) const override
    {
        const auto key = m_keys.find(identity);
        if (key == m_keys.end() || key->second.size() > max) {
            return 0;
        }
        memcpy(out, key->second.data(), key->second.size());
        return static_cast<uint16_t>(key->second.size());
    }

private:
    std::map<std::string, std::string> m_keys;
};

class PskFactory : public fake_ocf::Factory
{
public:
    explicit PskFactory(const std::map<std::string, std::string>& keys) : m_keys(keys) {}
    IOcfConfigure* CreateConfigurationObject() const override { return new PskConfiguration(counters, m_keys); }

private:
    std::map<std::string, std::string> m_keys;
};

inline std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// True when a line of the host interface's (fake) logger contains text.
inline bool Logged(const fake_ocf::Factory& factory, const std::string& text)
{
    if (factory.lastLogger == nullptr) {
        return false;
    }
    for (const std::string& line : factory.lastLogger->sink.Lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Serves listeners the way the OCP.1 network object does: one select over
// listeners and connections, accept when a listener is ready, receive when a
// connection is ready or holds decrypted bytes, and answer every chunk with
// "echo:" and the chunk.
class EchoLoop
{
public:
    struct Connection
    {
        std::unique_ptr<LinuxOcp1Socket> socket;
        bool secure = false;
        std::string received;
        bool ended = false;
        int32_t lastResult = 0;
    };

    void AddListener(LinuxOcp1Socket& listener, bool secure) { m_listeners.push_back({&listener, secure}); }

    // One pass of the loop.
    void Pump(int32_t timeoutMs)
    {
        OcfSelectableSet read;
        for (auto& listener : m_listeners) {
            read.Add(*listener.socket);
        }
        for (auto& connection : connections) {
            if (!connection->ended) {
                read.Add(*connection->socket);
            }
        }
        if (OcfSelectableSet::Select(&read, nullptr, nullptr, timeoutMs, false) <= 0) {
            return;
        }
        for (auto& listener : m_listeners) {
            if (read.Contains(*listener.socket)) {
                auto connection = std::make_unique<Connection>();
                connection->socket = std::make_unique<LinuxOcp1Socket>();
                connection->secure = listener.secure;
                const bool accepted = listener.secure ? listener.socket->AcceptSecure(*connection->socket)
                                                      : listener.socket->Accept(*connection->socket);
                if (accepted) {
                    connections.push_back(std::move(connection));
                } else {
                    ++failedAccepts;
                }
            }
        }
        for (auto& connection : connections) {
            if (connection->ended) {
                continue;
            }
            if (!read.Contains(*connection->socket) && !connection->socket->ReceiveDataPending()) {
                continue;
            }
            char buffer[2048];
            const int32_t count = connection->socket->Receive(buffer, sizeof buffer);
            connection->lastResult = count;
            if (count <= 0) {
                connection->ended = true;
                connection->socket->Shutdown();
                connection->socket->Close();
                continue;
            }
            connection->received.append(buffer, static_cast<size_t>(count));
            const std::string answer = "echo:" + std::string(buffer, static_cast<size_t>(count));
            // A socket without room takes nothing (nor does a TLS socket whose
            // last record is still going out): try again once it has room.
            const uint64_t giveUp = NowMs() + 10000;
            while (connection->socket->Send(answer.data(), static_cast<int32_t>(answer.size())) == 0 &&
                   NowMs() < giveUp) {
                pollfd room{connection->socket->GetDescriptor(), POLLOUT, 0};
                poll(&room, 1, 100);
            }
        }
    }

    // Pumps until the condition holds or the time is over; returns the condition.
    template <typename Condition>
    bool PumpUntil(Condition condition, uint32_t limitMs)
    {
        const uint64_t end = NowMs() + limitMs;
        while (!condition()) {
            if (NowMs() >= end) {
                return false;
            }
            Pump(20);
        }
        return true;
    }

    std::vector<std::unique_ptr<Connection>> connections;
    int failedAccepts = 0;

private:
    struct Listener
    {
        LinuxOcp1Socket* socket;
        bool secure;
    };
    std::vector<Listener> m_listeners;
};

// A program run with pipes on its standard input and output; killed and
// reaped when the object goes.
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        CloseInput();
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) {
            close(m_output);
        }
    }

    bool Start(const std::vector<std::string>& argv)
    {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            return false;
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        // execvp's search of PATH is made here: it is no async-signal-safe call.
        const std::string program = argv.empty() ? std::string() : ProgramPath(argv[0]);
        // A program that cannot run is told from one that runs by a pipe
        // that the exec closes. The child ends with the test (see
        // child_lifetime.h); between fork and exec only async-signal-safe calls.
        int execError[2];
        if (pipe2(execError, O_CLOEXEC) != 0) {
            return false;
        }
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            ruvi_test::DieWithParent(parent);
            if (dup2(input[0], 0) >= 0 && dup2(output[1], 1) >= 0 && dup2(output[1], 2) >= 0) {
                execv(program.c_str(), args.data());
            }
            const int error = errno;
            ssize_t ignored = write(execError[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        int result = m_pid > 0 ? 0 : errno;
        close(execError[1]);
        if (m_pid > 0) {
            ssize_t got = 0;
            while ((got = read(execError[0], &result, sizeof result)) < 0 && errno == EINTR) {
            }
            if (got == static_cast<ssize_t>(sizeof result)) {
                waitpid(m_pid, nullptr, 0);
            } else {
                result = 0;
            }
        }
        close(execError[0]);
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        m_output = output[0];
        fcntl(m_output, F_SETFL, fcntl(m_output, F_GETFL) | O_NONBLOCK);
        if (result != 0) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    void Write(const std::string& text)
    {
        if (m_input >= 0 && write(m_input, text.data(), text.size()) < 0) {
            ADD_FAILURE() << "writing to the child failed";
        }
    }

    void CloseInput()
    {
        if (m_input >= 0) {
            close(m_input);
            m_input = -1;
        }
    }

    // Everything the child has printed so far.
    const std::string& Output()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t count = read(m_output, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            m_text.append(buffer, static_cast<size_t>(count));
        }
        return m_text;
    }

    // True when the child has ended (reaped now or before).
    bool Ended()
    {
        if (m_pid <= 0) {
            return true;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        return false;
    }

private:
    // The program's path as execvp finds it; empty (ENOENT at the exec) when
    // no directory of PATH holds it.
    static std::string ProgramPath(const std::string& name)
    {
        if (name.empty() || name.find('/') != std::string::npos) {
            return name;
        }
        const char* path = getenv("PATH");
        const std::string directories = path != nullptr ? path : "/bin:/usr/bin";
        for (size_t start = 0; start <= directories.size();) {
            size_t end = directories.find(':', start);
            if (end == std::string::npos) {
                end = directories.size();
            }
            const std::string directory = end > start ? directories.substr(start, end - start) : ".";
            const std::string candidate = directory + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            start = end + 1;
        }
        return std::string();
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_text;
};

}  // namespace ocp1_test
