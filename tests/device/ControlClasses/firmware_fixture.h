// The firmware manager of the device on the real configuration store, with a
// fake network, real rpm on a private package database, and stand-ins for
// the supervisor's control tool and the updater.
#ifndef RUVI_TESTS_DEVICE_FIRMWARE_FIXTURE_H
#define RUVI_TESTS_DEVICE_FIRMWARE_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "LinuxOcaDeviceTimeManager.h"
#include "OcfHostInterfaceUtilities.h"
#include "RuviDeviceFirmwareManager.h"
#include "Watchdog.h"
#include "firmware_test_support.h"
#include "oca_manager_fixture.h"
#include "oca_marshal_helpers.h"

namespace firmware_test {

using oca_core::Bytes;
using oca_managers::Blob;
using oca_managers::Text;
using oca_managers::U16;
using oca_managers::U32;

// Counts keep-alives; opens as descriptor 42.
class CountingWatchdog : public IWatchdogDevice
{
public:
    int Open() override { return 42; }
    bool GetSupport(int, Information&) override { return true; }
    bool GetTimeout(int, int& seconds) override
    {
        seconds = 30;
        return true;
    }
    bool SetTimeout(int, int&) override { return true; }
    bool KeepAlive(int) override
    {
        ++keepAlives;
        return true;
    }
    bool WriteMagicClose(int) override { return true; }
    void Close(int) override {}

    int keepAlives = 0;
};

// The packages every test finds: some installed at the start, some to upload.
struct Packages
{
    std::string ruviInstalled;
    std::string ruviNew;
    std::string daemontoolsInstalled;
    std::string daemontoolsNew;
    std::string osInstalled;
    std::string osNew;
    std::string osFailing;
    std::string device;
    std::string stranger;
};

// A version as OCP.1 carries it: major, minor, build and component.
inline Bytes Version(uint32_t major, uint32_t minor, uint32_t build, uint16_t component)
{
    return oca_core::Concat({U32(major), U32(minor), U32(build), U16(component)});
}

// Component 7, the device software: the version that the programs and the
// RuviDevice package are built with, not one a package database holds.
inline Bytes HostProcessorVersion()
{
    return Version(RuviDeviceFirmwareManager::kHostProcessorMajor, RuviDeviceFirmwareManager::kHostProcessorMinor,
                   RuviDeviceFirmwareManager::kHostProcessorBuild, 7);
}

class FirmwareTest : public oca_managers::ManagerTest
{
protected:
    static constexpr uint32_t kNetworkONo = 9000;

    static void SetUpTestSuite()
    {
        s_builder = new PackageBuilder();
        // Unlike the device's own version, so that a component list that
        // takes one for the other shows it.
        s_packages.ruviInstalled = s_builder->Build({"ruvi", "1.3.9"});
        s_packages.ruviNew = s_builder->Build({"ruvi", "4.41.17"});
        s_packages.daemontoolsInstalled = s_builder->Build({"daemontools", "0.76"});
        s_packages.daemontoolsNew = s_builder->Build({"daemontools", "0.77"});
        s_packages.osInstalled = s_builder->Build({"osbase", "2.0"});
        s_packages.osNew = s_builder->Build({"osbase", "2.1"});
        s_packages.osFailing = s_builder->Build({"osbase", "2.2", "1", true});
        s_packages.device = s_builder->Build({"RuviDevice", "5.0.0"});
        s_packages.stranger = s_builder->Build({"stranger", "1.0.0"});
    }
    static void TearDownTestSuite()
    {
        delete s_builder;
        s_builder = nullptr;
    }

    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_FALSE(s_packages.ruviInstalled.empty()) << "rpmbuild could not build the test packages";
        m_root = std::make_unique<PrivateRpmRoot>(m_directory + "/root");
        ASSERT_TRUE(m_root->Install(s_packages.ruviInstalled));
        ASSERT_TRUE(m_root->Install(s_packages.daemontoolsInstalled));
        ASSERT_TRUE(m_root->Install(s_packages.osInstalled));

        m_svcRecord = m_directory + "/svc-calls";
        m_svcStatus = m_directory + "/svc-status";
        m_updaterRecord = m_directory + "/updater-argv";
        WriteFakeSvc(m_directory + "/svc", m_svcRecord, m_svcStatus);

        FirmwareSettings settings;
        settings.rpmCommand = m_root->Command();
        settings.uploadDirectory = m_directory + "/state/update";
        settings.svcCommand = {m_directory + "/svc"};
        settings.serviceDirectory = "/service/RuviDevice/";
        settings.updaterPath = kUpdaterStandIn;
        settings.queryTimeoutMs = 20000;
        settings.installTimeoutMs = 60000;
        LinuxVelinFirmwareManager::SetSettings(settings);
        setenv("FW_UPDATER_RECORD", m_updaterRecord.c_str(), 1);

        Device().SetOperationalState(OcaDeviceManager::kOperational);
        m_network = std::make_unique<oca_managers::FakeNetwork>(kNetworkONo, m_journal);
        EXPECT_TRUE(Start(Firmware()));
    }

    void TearDown() override
    {
        for (auto manager = m_initialized.rbegin(); manager != m_initialized.rend(); ++manager) {
            (*manager)->Shutdown();
        }
        m_initialized.clear();
        RuviDeviceFirmwareManager::FreeInstance();
        LinuxOcaDeviceTimeManager::FreeInstance();
        m_network.reset();
        m_otherNetworks.clear();
        LinuxVelinFirmwareManager::SetSettings(FirmwareSettings());
        unsetenv("FW_UPDATER_RECORD");
        ManagerTest::TearDown();
    }

    RuviDeviceFirmwareManager& Firmware() { return *RuviDeviceFirmwareManager::GetInstance(); }

    OcaStatus Fw(uint16_t level, uint16_t index, uint8_t count = 0, const Bytes& bytes = {})
    {
        return Call(Firmware(), kController, level, index, count, bytes);
    }
    OcaStatus StartUpdate()
    {
        Firmware().SetNetwork(*m_network);
        return Fw(3, 2);
    }
    OcaStatus Begin(OcaComponent component) { return Fw(3, 3, 1, U16(component)); }
    OcaStatus Add(uint32_t id, const Bytes& data) { return Fw(3, 4, 2, oca_core::Concat({U32(id), Blob(data)})); }
    OcaStatus Verify(const Bytes& verifyData) { return Fw(3, 5, 1, Blob(verifyData)); }
    OcaStatus VerifyCrc(uint32_t crc) { return Verify(U32(crc)); }
    OcaStatus End() { return Fw(3, 6); }

    static Bytes FileBytes(const std::string& path)
    {
        const std::string text = ReadFile(path);
        return Bytes(text.begin(), text.end());
    }
    static uint32_t Crc(const Bytes& bytes)
    {
        return CalculateBlockCRC32(static_cast<uint32_t>(bytes.size()), bytes.data(), 0xEDB88320u);
    }

    // Sends the bytes in packets of the given size, numbered from 1; the
    // first status that is not 0, else 0.
    OcaStatus Upload(const Bytes& bytes, size_t packetSize = 1000)
    {
        uint32_t id = 1;
        for (size_t offset = 0; offset < bytes.size(); offset += packetSize, ++id) {
            const size_t length = std::min(packetSize, bytes.size() - offset);
            const OcaStatus status = Add(id, Bytes(bytes.begin() + static_cast<long>(offset),
                                                   bytes.begin() + static_cast<long>(offset + length)));
            if (status != OCASTATUS_OK) {
                return status;
            }
        }
        return OCASTATUS_OK;
    }

    // Start, begin for the component, upload the file and verify it; the
    // verification's status.
    OcaStatus UploadAndVerify(OcaComponent component, const std::string& packagePath)
    {
        EXPECT_EQ(OCASTATUS_OK, StartUpdate());
        EXPECT_EQ(OCASTATUS_OK, Begin(component));
        const Bytes bytes = FileBytes(packagePath);
        EXPECT_EQ(OCASTATUS_OK, Upload(bytes));
        return VerifyCrc(Crc(bytes));
    }

    std::string ImagePath() const { return m_directory + "/state/update/UpdateImage.rpm"; }
    bool LoggedText(const std::string& text) const { return CountLogged(text) > 0; }

    static constexpr const char* kUpdaterStandIn = FW_UPDATER_STANDIN;

    static PackageBuilder* s_builder;
    static Packages s_packages;

    std::unique_ptr<PrivateRpmRoot> m_root;
    std::vector<std::string> m_journal;
    std::unique_ptr<oca_managers::FakeNetwork> m_network;
    // Networks a test makes; gone before the host interface.
    std::vector<std::unique_ptr<OcaNetwork>> m_otherNetworks;
    std::string m_svcRecord;
    std::string m_svcStatus;
    std::string m_updaterRecord;
};

inline PackageBuilder* FirmwareTest::s_builder = nullptr;
inline Packages FirmwareTest::s_packages;

}  // namespace firmware_test

#endif
