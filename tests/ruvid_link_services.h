// The two local services ruvid links to, as stand-ins on their own ports of
// the test's namespace (the cmm service on 127.0.0.1:8850, the
// control-and-monitoring service on 127.0.0.1:8900), served by a thread of
// their own.
//
// Without them the daemon's link tries again every few seconds, and each try
// changes the link state in the BASE status that every client hears of: a
// test counting what one step of its own caused would count those as well,
// at whatever moment a slow machine lets them land. With them the link comes
// up once and stays up, however long the test's thread waits elsewhere.
#ifndef RUVI_TESTS_RUVID_LINK_SERVICES_H
#define RUVI_TESTS_RUVID_LINK_SERVICES_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cmm/cmm_test_util.h"
#include "cmm/fake_cmm_service.h"
#include "hal_event_loop.h"
#include "voduzo/fake_voduzo_service.h"

namespace ruvi_test {

class RuvidLinkServices
{
public:
    static constexpr uint16_t kCmmPort = 8850;
    static constexpr uint16_t kVoduzoPort = 8900;

    // The MAC of the daemon's interface in the tests' namespaces (rv0).
    static cmm_test::Bytes DaemonMac() { return {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}; }

    RuvidLinkServices() = default;
    ~RuvidLinkServices() { Stop(); }
    RuvidLinkServices(const RuvidLinkServices&) = delete;
    RuvidLinkServices& operator=(const RuvidLinkServices&) = delete;

    // Offers the daemon one interface, the one whose MAC it serves, with no
    // change under way. Binds in the caller's namespace.
    bool Start(const cmm_test::Bytes& interfaceMac)
    {
        if (hal_event_loop_new(&loop_) != HAL_ERROR_SUCCESS)
            return false;
        env_.log = log_.get();
        env_.events = loop_;
        env_.refcount = 1;
        env_.flags = 0;
        cmm_.Options().num_interfaces = 1;
        cmm_.Options().interfaces[0] = cmm_test::MakeInterface(L"audio0", interfaceMac);
        cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
        strcpy(cmm_.State().zerva_device_name, "dev0");
        if (!cmm_.Start(&env_, kCmmPort) || !voduzo_.Start(kVoduzoPort))
            return false;
        running_ = true;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }

    void Stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        cmm_.Stop();
        voduzo_.Stop();
        if (loop_ != nullptr)
            hal_event_loop_delete(loop_);
        loop_ = nullptr;
    }

    // What the services logged (warnings and worse), for a failure's message;
    // read after Stop.
    std::string Log() const { return log_.Text(); }

    // A check that waited for the link in vain: stops the services, so that
    // their log is read once their thread no longer writes it.
    ::testing::AssertionResult LinkNeverCameUp(const std::string& diagnostics)
    {
        Stop();
        return ::testing::AssertionFailure() << "the daemon's link to its services never came up\n"
                                             << Log() << diagnostics;
    }

private:
    void Serve()
    {
        // Short passes: the control-and-monitoring stand-in is polled between them.
        const hal_utime pass = {0, 20000};
        while (running_) {
            hal_event_loop_process(loop_, &pass, nullptr);
            while (voduzo_.running() && voduzo_.Serve(0)) {
            }
        }
    }

    cmm_test::MemoryLog log_{HAL_LOGLEVEL_WARNING};
    hal_event_loop* loop_ = nullptr;
    hal_env env_{};
    cmm_test::FakeCmmService cmm_;
    FakeVoduzoService voduzo_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A fixture whose daemon has its two services from SetUp to TearDown, with
// Base the fixture that starts the daemon in the test's namespace.
template <class Base>
class WithRuvidLinkServices : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(services_.Start(RuvidLinkServices::DaemonMac()));
    }

    void TearDown() override
    {
        // Its thread ends before the test leaves its namespace, which only a
        // process of one thread may do.
        services_.Stop();
        Base::TearDown();
    }

    RuvidLinkServices services_;
};

}  // namespace ruvi_test

#endif
