// What the clock and domain helper's tests share: a namespace of the test's
// own (the unicast registrations bind 9474 and 9475), both host interfaces,
// one tick count the test moves for the helper and the DNS-SD objects alike,
// the routing bridge the helper feeds, and a recording stand-in for the
// unicast DNS helper.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IOcfTimer.h"
#include "RuviCbHelper.h"
#include "RuviOcp1Service.h"
#include "VelinRuvi.h"
#include "VelinRuviAgent.h"
#include "ZeroConf/dnssd_service_support.h"
#include "ZeroConfTickSource.h"

namespace cb_helper_test {

using namespace std::chrono_literals;

// The one tick count of a test; the ZeroConf objects and the helper read it.
// A move waits until no pass of the registrations' and browsers' threads
// runs, so that none sees the count jump in its middle; and
// RUVI_TEST_PASS_STALL_MS stalls those passes. It lives as long as the
// process, since IOcfTimer reads it through a plain function.
inline dnssd_support::ManualTicks& Ticks()
{
    static dnssd_support::ManualTicks ticks;
    return ticks;
}

inline uint32_t ReadTicks()
{
    return Ticks().GetTickCount();
}

// Service threads made in its scope wait briefly per pass.
class PassWaitScope
{
public:
    PassWaitScope() { RuviOcp1Service::SetPassWait(20); }
    ~PassWaitScope() { RuviOcp1Service::SetPassWait(RuviOcp1Service::kDefaultPassWaitMs); }
};

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms)
{
    return dnssd_support::WaitFor(condition, limit);
}

}  // namespace cb_helper_test
