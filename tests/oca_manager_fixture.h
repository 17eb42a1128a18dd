// Shared pieces of the manager tests: the host interface with the real
// configuration store on a file in a temporary directory (or on a path whose
// directory is missing, so that every save fails), a fake network whose
// answers a test chooses, and teardown of every manager singleton so that
// each test starts as a fresh process.
#ifndef RUVI_TESTS_OCA_MANAGER_FIXTURE_H
#define RUVI_TESTS_OCA_MANAGER_FIXTURE_H

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LinuxOcfConfiguration.h"
#include "OcaBlock.h"
#include "OcaDeviceManager.h"
#include "OcaMediaClockManager.h"
#include "OcaNetwork.h"
#include "OcaNetworkManager.h"
#include "OcaSecurityManager.h"
#include "child_lifetime.h"
#include "oca_core_fixture.h"
#include "ocp1_bytes.h"

namespace oca_managers {

using oca_core::Bytes;
using oca_core::Concat;
using oca_core::Encode;
using oca_core::RecordingDelegate;
using ocp1_controller::Blob;
using ocp1_controller::Text;
using ocp1_controller::U16;
using ocp1_controller::U32;

// Stands in for the machine's network interfaces: the same address is reported on each run, so
// what the store does with a MAC address does not vary with the computer running the tests.
class FakeMacSource : public IMacAddressSource
{
public:
    // Copies six bytes, so the caller's buffer must hold at least that many. One interface is
    // reported as found.
    bool GetMacAddress(uint8_t* out, uint32_t& interfacesFound) const override
    {
        static const uint8_t kMac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
        interfacesFound = 1;
        std::memcpy(out, kMac, sizeof kMac);
        return true;
    }
};

// Fake platform objects with the real store on a chosen path.
class StoreFactory : public fake_ocf::Factory
{
public:
    // Hands out a new store and keeps no pointer to it. The store is given the address of this
    // factory's own mac member, so the factory has to stay alive while the store is in use.
    IOcfConfigure* CreateConfigurationObject() const override
    {
        if (missing) {
            return nullptr;
        }
        auto* store = new LinuxOcfConfiguration(path);
        store->SetMacAddressSource(&mac);
        return store;
    }

    // Read at the moment a store is made. Changing it after SetUp leaves the running store alone
    // and affects only WriteStoreFile and Reload.
    std::string path;
    FakeMacSource mac;
    // No store at all: the host interface starts without one.
    bool missing = false;
};

// SetUp fixes the path, lets the test adjust it, then starts the host interface, which makes the
// store; TearDown undoes this in reverse. Managers that go through Start are remembered, so their
// Shutdown runs before the singletons are freed.
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_directory = ruvi_test::MakeTempDir("ocamanagers-");
        ASSERT_FALSE(m_directory.empty());
        // The default path is set before PrepareStoreFile runs, so an override can write to it or
        // replace it.
        m_factory.path = m_directory + "/OcfConfig.ini";
        PrepareStoreFile();
        const bool initialized = OcfHostInterface::GetInstance()->Initialize(m_factory, 0, 0, 0, 0);
        // A failed start is tolerated only when the test asked for no store; in other tests it
        // ends SetUp here, before the parameter pool exists.
        ASSERT_TRUE(initialized || m_factory.missing);
        m_parameterPool = std::make_unique<OcaMessageParameters::Pool>(0, 2048);
        m_parameterPool->Initialize();
    }

    void TearDown() override
    {
        // Last started, first shut down: after Start(device) and then Start(network manager), the
        // network manager goes first. This has to precede the FreeInstance calls below, because
        // the list holds plain pointers to the managers.
        for (auto manager = m_initialized.rbegin(); manager != m_initialized.rend(); ++manager) {
            (*manager)->Shutdown();
        }
        // The response was built on the parameter pool, so it is released before the pool is torn
        // down.
        m_response.reset();
        OcaSecurityManager::FreeInstance();
        OcaMediaClockManager::FreeInstance();
        OcaNetworkManager::FreeInstance();
        OcaBlock::FreeRootBlock();
        OcaDeviceManager::FreeInstance();
        // Not made when SetUp failed before it (no folder for the store).
        if (m_parameterPool) {
            m_parameterPool->Teardown();
            m_parameterPool.reset();
        }
        OcfHostInterface::GetInstance()->Terminate();
        OcfHostInterface::FreeInstance();
        // Checked after the host interface is gone, so a mutex still counted here was leaked by
        // something the test created.
        EXPECT_EQ(0, m_factory.counters.liveMutexes);
        ruvi_test::RemoveTempDir(m_directory);
    }

    // Initialises the manager and shuts it down at the end of the test.
    bool Start(OcaManager& manager)
    {
        // The manager is remembered even when Initialize fails, so Shutdown also runs after a
        // failed start. Starting the same manager twice would shut it down twice.
        const bool started = manager.Initialize();
        m_initialized.push_back(&manager);
        return started;
    }
    OcaDeviceManager& Device()
    {
        OcaDeviceManager& device = *OcaDeviceManager::GetInstance();
        // Only the first call in a test initialises the device manager; later calls just return
        // it. Its place in the shutdown order is therefore set by that first call.
        if (!m_deviceStarted) {
            m_deviceStarted = true;
            EXPECT_TRUE(Start(device));
        }
        return device;
    }

    // Runs before the host interface makes the store: write a file, or point
    // the store at a directory that does not exist.
    virtual void PrepareStoreFile() {}
    // Takes effect only from PrepareStoreFile, since the factory looks at the flag when the host
    // interface asks for the store.
    void NoStore() { m_factory.missing = true; }
    void UnwritableStore() { m_factory.path = m_directory + "/missing/OcfConfig.ini"; }
    void WriteStoreFile(const std::string& text)
    {
        // Replaces the whole file, and binary mode keeps line endings exactly as given. The stream
        // closes on return, so the text is on file before a store opens it.
        std::ofstream out(m_factory.path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    LinuxOcfConfiguration& Store()
    {
        // The cast holds because StoreFactory makes no other kind of store. Not for use after
        // NoStore, when there is no object to refer to.
        return *static_cast<LinuxOcfConfiguration*>(OcfHostInterface::GetInstance()->GetConfigurationObject());
    }
    // What a restart would read from the file.
    std::unique_ptr<LinuxOcfConfiguration> Reload() const
    {
        // A second, independent store on the same path: it sees what has been saved to the file,
        // not values held only in the running store's memory.
        auto store = std::make_unique<LinuxOcfConfiguration>(m_factory.path);
        store->SetMacAddressSource(&m_factory.mac);
        EXPECT_TRUE(store->Initialize());
        return store;
    }

    // The count byte is put in front of the parameter bytes: count 1 with bytes 00 05 reaches the
    // method as 01 00 05. Each call replaces the previous response, so read Results before calling
    // again.
    OcaStatus Call(OcaRoot& object, uint16_t session, uint16_t level, uint16_t index, uint8_t count = 0,
                   const Bytes& bytes = {})
    {
        m_response = std::make_unique<Ocp1MessageResponse>(*m_parameterPool);
        auto parameters = oca_core::Parameters(count, bytes);
        return object.Execute(m_reader, m_writer, session, OcaMethodID(level, index), *parameters,
                              m_response.get());
    }
    Bytes Results() const
    {
        // Needs a preceding Call, as there is no response before it. The count comes first: a
        // single 16-bit result of 7 reads as 01 00 07.
        const OcaMessageParameters& block = m_response->GetParameters();
        Bytes bytes{block.GetParameterCount()};
        bytes.insert(bytes.end(), block.GetData(), block.GetData() + block.GetLength());
        return bytes;
    }
    std::vector<std::string> LogLines() const
    {
        return m_factory.lastLogger != nullptr ? m_factory.lastLogger->sink.Lines() : std::vector<std::string>();
    }
    size_t CountLogged(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : LogLines()) {
            // Counts lines, not occurrences: a line containing the text twice adds one.
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Two different session numbers, so a test can act as one controller and then as another on
    // the same object.
    static constexpr uint16_t kController = 5;
    static constexpr uint16_t kOtherController = 6;

    StoreFactory m_factory;
    std::string m_directory;
    Ocp1Reader m_reader;
    Ocp1Writer m_writer;
    std::unique_ptr<OcaMessageParameters::Pool> m_parameterPool;
    std::unique_ptr<Ocp1MessageResponse> m_response;
    // Not owned; kept in order of starting, which TearDown walks backwards.
    std::vector<OcaManager*> m_initialized;
    bool m_deviceStarted = false;
};

// A network whose answers the test sets; every call it gets is appended to a
// shared journal as "<object number>:<call>".
class FakeNetwork : public OcaNetwork
{
public:
    // The journal is held by reference and must outlive the network. Networks sharing one journal
    // show the order of calls across all of them.
    FakeNetwork(uint32_t objectNumber, std::vector<std::string>& journal)
        : OcaNetwork(objectNumber, true, OcaString("FakeNetwork"), OCANETWORKLINKTYPE_ETHERNET_WIRED,
                     OcaNetworkNodeID(), OCANETWORKCONTROLPROTOCOL_OCP01, OCANETWORKMEDIAPROTOCOL_NONE,
                     SystemInterfaces()),
          m_journal(journal)
    {
    }

    OcaStatus GetStatus(OcaNetworkStatus& status) const override
    {
        status = OCANETWORKSTATUS_READY;
        return OCASTATUS_OK;
    }
    // Reports success but leaves the caller's statistics as they were.
    OcaStatus GetStatistics(OcaNetworkStatistics&) const override { return OCASTATUS_OK; }
    OcaStatus ResetStatistics() override { return OCASTATUS_OK; }
    OcaStatus Startup() override { return OCASTATUS_OK; }
    OcaStatus Shutdown() override { return OCASTATUS_OK; }
    void AddSelectables(OcfSelectableSet&, OcfSelectableSet&, OcfSelectableSet&) override {}
    void HandleSelectables(const OcfSelectableSet&, const OcfSelectableSet&, const OcfSelectableSet&) override {}
    OcaStatus SendOcaMessage(uint16_t, const OcaMessageGeneral&) override { return OCASTATUS_OK; }
    OcaStatus SendOcaMessages(uint16_t, OcaHeader::OcaMessageType, const std::vector<const OcaMessageGeneral*>&) override
    {
        return OCASTATUS_OK;
    }
    bool HasPendingMessage() const override { return false; }
    void GetFirstPendingMessage(OcaMessageSessionID& message, bool& more) override
    {
        message = OcaMessageSessionID();
        more = false;
    }
    void GetNewConnections(std::vector<uint16_t>&) override {}
    void GetConnectionsLost(std::vector<uint16_t>&) override {}
    void GetSessionsWithKeepAliveReceived(std::vector<uint16_t>&) override {}
    OcaStatus Connect(uint16_t, const OcaConnectParameters&, uint16_t&) override { return OCASTATUS_NOT_IMPLEMENTED; }
    bool Disconnect(uint16_t) override { return false; }
    uint16_t GetNumberOfPendingConnections() const override { return 0; }
    OcaStatus SendNotifications(OcaNotificationDeliveryMode, uint16_t, const OcaNetworkAddress&,
                                const std::vector<const OcaMessageNotification*>&) override
    {
        return OCASTATUS_OK;
    }
    OcaMessageGeneral* RetrieveMessage(OcaHeader::OcaMessageType) override { return nullptr; }
    void ReturnMessage(OcaMessageGeneral*) override {}
    OcaStatus SetIDAdvertisedValue(const OcaNetworkNodeID&) override { return OCASTATUS_OK; }
    OcaStatus SetSystemInterfacesValue(const SystemInterfaces&) override { return OCASTATUS_OK; }

    bool EnableControlSecurity() override
    {
        Note("enable");
        // An accepted switch turns security on; a refused one leaves the state as it was. The call
        // is journalled either way.
        secure = secure || acceptSwitch;
        return acceptSwitch;
    }
    bool DisableControlSecurity() override
    {
        Note("disable");
        // Mirror of enabling: accepted gives false, refused keeps the current value.
        secure = secure && !acceptSwitch;
        return acceptSwitch;
    }
    OcaStatus SetResetKey(const OcaBlobFixedLen<16>& key, const OcaNetworkAddress& address) override
    {
        // Only the first key byte is noted, in decimal, so a key starting with 0x2A appears as
        // "key42". Tests can tell keys apart if their first bytes differ.
        Note("key" + std::to_string(key.GetData()[0]));
        // A refused key is journalled but not stored, so resetKey and resetAddress keep the last
        // accepted pair.
        if (resetKeyStatus == OCASTATUS_OK) {
            resetKey = key;
            resetAddress = address;
        }
        return resetKeyStatus;
    }

    // Governs both enabling and disabling, and is read at each call, so a test may change the
    // answer midway.
    bool acceptSwitch = true;
    bool secure = false;
    OcaStatus resetKeyStatus = OCASTATUS_OK;
    OcaBlobFixedLen<16> resetKey;
    OcaNetworkAddress resetAddress;

private:
    // For object number 5000, enabling security adds "5000:enable".
    void Note(const std::string& call) { m_journal.push_back(std::to_string(GetObjectNumber()) + ":" + call); }

    std::vector<std::string>& m_journal;
};

}  // namespace oca_managers

#endif
