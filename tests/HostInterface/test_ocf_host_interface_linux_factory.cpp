/*
 * Checks which concrete classes the Linux factory hands out, then runs the host interface on them.
 * The first test inspects each product alone. The second takes the process-wide host through
 * Initialize, mutex retrieval, Run, Terminate and FreeInstance, in that order, with its
 * configuration file in a temporary directory that must end up empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <typeinfo>

#include <unistd.h>

#include "LinuxOcfConfiguration.h"
#include "LinuxOcfEventSemaphore.h"
#include "LinuxOcfLogger.h"
#include "LinuxOcfMutex.h"
#include "LinuxOcfThread.h"
#include "LinuxOcfTimer.h"
#include "OcfDummyLogger.h"
#include "OcfHostInterface.h"
#include "OcfHostInterfaceLinuxFactory.h"
#include "child_lifetime.h"

namespace {

TEST(OcfHostInterfaceLinuxFactory, MakesTheLinuxProducts)
{
    const OcfHostInterfaceLinuxFactory factory("device.ini");
    EXPECT_EQ(factory.GetConfigurationFileName(), "device.ini");
    std::unique_ptr<IOcfMutex> mutex(factory.CreateMutex());
    std::unique_ptr<IOcfThread> thread(factory.CreateThread());
    std::unique_ptr<IOcfTimer> timer(factory.CreateTimer());
    std::unique_ptr<IOcfEventSemaphore> semaphore(factory.CreateEventSemaphore());
    std::unique_ptr<IOcfLog> logger(factory.CreateLogger());
    std::unique_ptr<IOcfConfigure> configuration(factory.CreateConfigurationObject());
    // A dynamic_cast to the wrong class gives null, so these checks pin the concrete type behind
    // each interface pointer.
    EXPECT_NE(dynamic_cast<LinuxOcfConfiguration*>(configuration.get()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxOcfMutex*>(mutex.get()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxOcfThread*>(thread.get()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxOcfTimer*>(timer.get()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxOcfEventSemaphore*>(semaphore.get()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxOcfLogger*>(logger.get()), nullptr);
}

TEST(OcfHostInterfaceLinuxFactory, HostInterfaceRunsOnItsProducts)
{
    const ruvi_test::ScopedTempDir directory("ocffactory-");
    // Stop here on failure: an empty directory path would turn the configuration path into
    // "/OcfConfig.ini", in the root directory.
    ASSERT_FALSE(directory.path().empty());
    const std::string path = directory.path() + "/OcfConfig.ini";
    const OcfHostInterfaceLinuxFactory factory(path);
    OcfHostInterface* host = OcfHostInterface::GetInstance();
    EXPECT_TRUE(host->Initialize(factory, 1, 1, 2, 1));
    EXPECT_NE(dynamic_cast<LinuxOcfConfiguration*>(host->GetConfigurationObject()), nullptr);
    EXPECT_NE(dynamic_cast<LinuxOcfLogger*>(OcfHostInterface::GetLogger()), nullptr);
    IOcfMutex* first = host->RetrieveMutex();
    IOcfMutex* second = host->RetrieveMutex();
    ASSERT_NE(second, nullptr);
    // Both mutexes are still held by the test, so a third request gets null instead of a new one.
    EXPECT_EQ(host->RetrieveMutex(), nullptr);
    EXPECT_TRUE(first->Take());
    first->Release();
    host->ReleaseMutex(first);
    host->ReleaseMutex(second);
    host->Run();
    host->Terminate();
    // Logging calls still find a logger after Terminate, the shared dummy one.
    EXPECT_EQ(OcfHostInterface::GetLogger(), OcfDummyLogger::GetInstance());
    OcfHostInterface::FreeInstance();
    // The store saved itself on Terminate.
    EXPECT_EQ(unlink(path.c_str()), 0);
    // The error_code overload returns false on failure instead of throwing, so an unreadable
    // directory fails the check too.
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(directory.path(), error)) << error.message();
}

}  // namespace
