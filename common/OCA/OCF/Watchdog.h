#ifndef OCA_WATCHDOG_H
#define OCA_WATCHDOG_H

#include <cstdint>
#include <memory>
#include <string>

// The hardware watchdog: armed at start-up, fed on every pass of the main
// loop, closed with the magic character at teardown. All three run on the
// main thread; without a watchdog device they log and do nothing.
void EnableWatchdog();
void FeedWatchdog();
void DisableWatchdog();

// What the watchdog functions ask of the device; the real one opens
// "/dev/watchdog" and uses the Linux watchdog ioctls, tests install a fake.
// Calls that fail return false (or -1) with errno set.
class IWatchdogDevice
{
public:
    struct Information
    {
        uint32_t options = 0;
        uint32_t firmwareVersion = 0;
        std::string identity;
    };

    virtual ~IWatchdogDevice() = default;
    // The descriptor, or -1.
    virtual int Open() = 0;
    virtual bool GetSupport(int descriptor, Information& information) = 0;
    virtual bool GetTimeout(int descriptor, int& seconds) = 0;
    // The driver overwrites seconds with the timeout it applied.
    virtual bool SetTimeout(int descriptor, int& seconds) = 0;
    virtual bool KeepAlive(int descriptor) = 0;
    virtual bool WriteMagicClose(int descriptor) = 0;
    virtual void Close(int descriptor) = 0;
};

class LinuxWatchdogDevice : public IWatchdogDevice
{
public:
    static constexpr const char* kDefaultPath = "/dev/watchdog";

    explicit LinuxWatchdogDevice(const std::string& path = kDefaultPath) : m_path(path) {}

    int Open() override;
    bool GetSupport(int descriptor, Information& information) override;
    bool GetTimeout(int descriptor, int& seconds) override;
    bool SetTimeout(int descriptor, int& seconds) override;
    bool KeepAlive(int descriptor) override;
    bool WriteMagicClose(int descriptor) override;
    void Close(int descriptor) override;

private:
    std::string m_path;
};

// A stand-in for tests that must see the watchdog work: every call appends a
// line "<call> <monotonic ms>" (open, keepalive, magic-close, close) to a file,
// and the driver reports a 30 s timeout. Nothing in it can restart a machine.
class RecordingWatchdogDevice : public IWatchdogDevice
{
public:
    static constexpr const char* kSettingPrefix = "record:";

    explicit RecordingWatchdogDevice(const std::string& path) : m_path(path) {}

    int Open() override;
    bool GetSupport(int descriptor, Information& information) override;
    bool GetTimeout(int descriptor, int& seconds) override;
    bool SetTimeout(int descriptor, int& seconds) override;
    bool KeepAlive(int descriptor) override;
    bool WriteMagicClose(int descriptor) override;
    void Close(int descriptor) override;

private:
    std::string m_path;
};

// The device a watchdog setting names: "record:PATH" the recording stand-in,
// anything else the Linux device at that path.
std::unique_ptr<IWatchdogDevice> MakeWatchdogDevice(const std::string& setting);

// Installs the device the watchdog functions use; null restores the real one.
// Only while the watchdog is closed.
void SetWatchdogDevice(IWatchdogDevice* device);

// The names of the set option bits, joined in table order ("None" when none).
std::string WatchdogOptionNames(uint32_t options);

bool IsWatchdogEnabled();

#endif
