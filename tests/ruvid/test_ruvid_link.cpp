// The routing daemon's link to the cmm and control-and-monitoring services,
// driven in-process: the real link against both stand-in services on
// 127.0.0.1, inside one event loop whose clock the test moves, so that
// retries, answer deadlines and keep-alive timeouts of tens of seconds pass
// without sleeping. The stand-in of the control-and-monitoring
// service answers from inside the loop's wait. The link's events reach a
// small owner that does what the daemon's core does with them: the link state
// goes into the model's BASE voduzo_state and through the real platform
// adapter, whose status reports land in the model and whose control messages
// go out on the link.

#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmm/cmm_test_util.h"
#include "cmm/fake_cmm_service.h"
#include "fake_loop_clock.h"
#include "link_test_bytes.h"
#include "cmm_client.h"
#include "hal_env.h"
#include "hal_event_loop.h"
#include "hal_socket.h"
#include "ruvi_device.h"
#include "ruvid_platform.h"
#include "ruvid_voduzo.h"
#include "test_ruvi_support.h"
#include "voduzo/fake_voduzo_service.h"
#include "voduzo_client.h"
#include "voduzo_ids.h"
#include "voduzo_ipc.h"

namespace {

// The link's datagrams are spelled out byte by byte in the shared builders.
using namespace link_bytes;
using cmm_test::FakeCmmService;
using cmm_test::MakeInterface;

using fake_loop_clock::kSecond;
using fake_loop_clock::ToUtime;
// Loop time is kept in microseconds, so the clock starts at 5,000,000,000, a value that no longer
// fits in 32 bits.
constexpr int64_t kStart = 5000 * kSecond;
constexpr const char* kInterfaceName = "eth-test";
// The three addresses differ in their last byte alone (07, 08, 09), so a comparison that stops
// short of the sixth byte would pick the wrong interface in the selection tests.
const Bytes kMac = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x07};
const Bytes kOtherMac = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x08};
const Bytes kThirdMac = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x09};

// Short names in the order the link climbs through the states. A failure on the way up sends it
// back to kDisconnected, and the next attempt begins again at kCmmConnecting.
constexpr ruvi_voduzo_state_t kDisconnected = RUVI_VODUZO_STATE_DISCONNECTED;
constexpr ruvi_voduzo_state_t kCmmConnecting = RUVI_VODUZO_STATE_CMM_CONNECTING;
constexpr ruvi_voduzo_state_t kCmmConnected = RUVI_VODUZO_STATE_CMM_CONNECTED;
constexpr ruvi_voduzo_state_t kConfiguring = RUVI_VODUZO_STATE_CONFIGURING_INTERFACE;
constexpr ruvi_voduzo_state_t kVoduzoConnecting = RUVI_VODUZO_STATE_VODUZO_CONNECTING;
constexpr ruvi_voduzo_state_t kRegistering = RUVI_VODUZO_STATE_VODUZO_REGISTERING;
constexpr ruvi_voduzo_state_t kConnected = RUVI_VODUZO_STATE_VODUZO_CONNECTED;

// Sentinels in the model's PTP status, so that a value left alone shows.
// Any sequence number: events are not matched to requests.
constexpr uint16_t kEventSeqnum = 0x4321;
// Three different values, none of which the status messages in these tests carry (those use 1 to
// 9). A field left alone, or one written in place of another, is therefore visible in the
// comparison.
constexpr uint16_t kServoBefore = 77;
constexpr uint16_t kMulticastBefore = 88;
constexpr uint16_t kUnicastBefore = 99;

// ---- Datagram bytes, field by field ----

std::string StateName(ruvi_voduzo_state_t state)
{
    return ruvi_voduzo_state_to_string(state);
}

// The tests compare names instead of enum values so that a failed expectation prints readable
// states.
std::vector<std::string> StateNames(const std::vector<ruvi_voduzo_state_t>& states)
{
    std::vector<std::string> names;
    for (ruvi_voduzo_state_t state : states)
        names.push_back(StateName(state));
    return names;
}

// ---- The harness ----

// A free port below the range the kernel hands out for port 0: a stand-in
// that goes away and comes back on its port must not find it taken by some
// other test's socket meanwhile.
uint16_t PickFixedPort()
{
    static uint32_t counter = 0;
    const uint32_t seed = static_cast<uint32_t>(getpid()) * 131u;
    for (uint32_t attempt = 0; attempt < 1000; ++attempt) {
        // The result lies in 20000 to 31999. With process id 1000 the seed is 131000, whose
        // remainder by 12000 is 11000, so the first probe tries port 31000 and the next one 31001.
        const uint16_t port = static_cast<uint16_t>(20000 + (seed + counter++) % 12000);
        hal_socket probe = HAL_SOCKET_NONE;
        hal_sockaddr address;
        hal_sockaddr_init_loopback(&address, HAL_AF_INET, port);
        if (hal_socket_bind_datagram(&probe, &address) == HAL_ERROR_SUCCESS) {
            hal_socket_close(&probe);
            return port;
        }
    }
    // A thousand candidates in a row were taken; 0 tells the caller that no fixed port was found.
    return 0;
}

// One event of the link as the owner received it: the event's flag bits, the state the link
// reported during the callback, and the loop time of the callback. Because loop time moves in
// exact steps, tests compare differences of the time field for equality.
struct Seen {
    uint32_t flags;
    ruvi_voduzo_state_t state;
    int64_t at;
};

class LinkHarness : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(hal_event_loop_new(&loop_), HAL_ERROR_SUCCESS);
        hal_event_loop_clock clock{Now, Sleep, Select, this};
        ASSERT_EQ(hal_event_loop_set_clock(loop_, &clock), HAL_ERROR_SUCCESS);
        env_.log = log_.log();
        env_.events = loop_;
        env_.refcount = 1;
        env_.flags = 0;

        // The wanted interface is offered second, so a link that simply took the first entry would
        // lock eth-other and fail the tests that look at the chosen configuration.
        cmm_.Options().num_interfaces = 2;
        cmm_.Options().interfaces[0] = MakeInterface(L"eth-other", kOtherMac);
        cmm_.Options().interfaces[1] = MakeInterface(L"eth-test", kMac);
        // With READY the link passes straight through CMM_CONNECTED. Tests that want it to stay
        // there set CHANGING before they start the link.
        cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
        strcpy(cmm_.State().zerva_device_name, "dev0");
        ASSERT_TRUE(cmm_.Start(&env_, PickFixedPort()));
        ASSERT_TRUE(voduzo_.Start(PickFixedPort()));

        limits_ = ruvi_test::daemon_limits();
        model_ = ruvi_test::make_device(limits_);
        ASSERT_NE(model_, nullptr);
        ruvi_ptp* ptp = ruvi_device_get_ptp(model_.get());
        // These must be in the model before a link runs, since the status tests read an unchanged
        // value as proof that a message was ignored.
        ptp->servo_state = kServoBefore;
        ptp->multicast_port_state = kMulticastBefore;
        ptp->unicast_port_state = kUnicastBefore;

        ASSERT_EQ(ruvid_platform_config_init_defaults(&platform_config_), HAL_ERROR_SUCCESS);
        // The platform adapter is the real one. Turning off the firewall step and pointing its
        // four directories at a path that should not exist keeps it from acting on the machine
        // that runs the tests.
        platform_config_.configure_firewall = 0;
        for (char* directory : {platform_config_.bin_directory, platform_config_.config_directory,
                                platform_config_.runtime_directory, platform_config_.preset_directory})
            snprintf(directory, RUVID_PLATFORM_PATH_SIZE, "/nonexistent/ruvid-link-test");
        // The initialiser is positional: the context comes first, then the four callbacks in the
        // order the struct declares them. The context is the harness, which each callback that
        // needs it casts back.
        ruvid_platform_host host{this, HostModel, HostInterfaceName, HostSetStatus, HostSendControl};
        ASSERT_EQ(ruvid_platform_new_with_host(&env_, &platform_config_, &limits_, &host, &platform_),
                  HAL_ERROR_SUCCESS);
    }

    void TearDown() override
    {
        ruvid_voduzo_delete(link_);
        link_ = nullptr;
        ruvid_platform_delete(platform_);
        platform_ = nullptr;
        cmm_.Stop();
        voduzo_.Stop();
        hal_socket_close(&black_hole_);
        hal_event_loop_delete(loop_);
    }

    // ---- The loop's clock: time stands still until the loop would wait
    // with nothing ready, then jumps by the whole wait. ----

    // The user pointer is the harness, which its Select needs.
    static hal_error Now(void* user, hal_utime* out)
    {
        return fake_loop_clock::Now(&static_cast<LinkHarness*>(user)->clock_, out);
    }

    static hal_error Sleep(void* user, const hal_utime* duration)
    {
        return fake_loop_clock::Sleep(&static_cast<LinkHarness*>(user)->clock_, duration);
    }

    static int Select(void* user, int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout)
    {
        auto* self = static_cast<LinkHarness*>(user);
        fd_set wanted;
        FD_ZERO(&wanted);
        // select() overwrites the sets it is given, so the wanted descriptors are copied first;
        // without the copy the later attempts would watch an empty set.
        if (read != nullptr)
            wanted = *read;
        self->PumpVoduzo();
        timeval zero{0, 0};
        int ready = select(nfds, read, write, except, &zero);
        // A null timeout means wait without limit, and a zero timeout is a mere poll. Polls skip
        // the grace period below, so the passes made by Settle cost no real waiting.
        const bool waits = timeout == nullptr || timeout->tv_sec > 0 || timeout->tv_usec > 0;
        if (ready == 0 && waits && read != nullptr) {
            // A loopback datagram or its ICMP answer may still be on its way
            // in the kernel (on a busy machine the network's deferred work
            // runs late): give it a moment before time jumps.
            *read = wanted;
            // This is 20 ms of real time and is not added to the test clock. Just the read set is
            // watched again, because the point is to catch datagrams that arrive late.
            timeval moment{0, 20000};
            ready = select(nfds, read, nullptr, nullptr, &moment);
            if (ready == 0 && self->PumpVoduzo() > 0) {
                *read = wanted;
                zero = timeval{0, 0};
                ready = select(nfds, read, nullptr, nullptr, &zero);
            }
        }
        // Time moves only when every attempt found nothing. A negative result from select() is
        // handed back unchanged and leaves the clock where it is.
        if (ready == 0)
            fake_loop_clock::PassIdleWait(&self->clock_, timeout);
        return ready;
    }

    // The control-and-monitoring stand-in answers whatever waits for it,
    // unless the test holds it back.
    int PumpVoduzo()
    {
        // Serves one datagram per turn until none is waiting, and returns how many there were so
        // that Select knows whether to poll again. While serve_voduzo_ is false the requests stay
        // queued, which is how tests make an answer late.
        int served = 0;
        while (serve_voduzo_ && voduzo_.running() && voduzo_.Serve(0)) {
            ++served;
            const Bytes& last = voduzo_.received().back();
            // The size is checked first because the opcode is read from inside the head. The loop
            // time of each no-op is kept so that the keep-alive test can check the spacing.
            if (last.size() >= VODUZO_IPC_HEAD_SIZE && voduzo_ipc_get_opcode(last.data()) == VODUZO_IPC_OPCODE_NULL)
                noop_times_.push_back(clock_.now);
        }
        return served;
    }

    // ---- Running the loop ----

    // Every pass waits for the next timer at most, so time moves from one
    // timer to the next and nothing is skipped.
    bool RunUntil(const std::function<bool()>& done, int64_t limit_seconds)
    {
        // The condition is checked before the remaining time, so something that happens exactly at
        // the limit still counts. With a limit of 5 s, a state reached after precisely 5 s gives
        // true; the result is false when the time is used up first or the loop reports an error.
        const int64_t end = clock_.now + limit_seconds * kSecond;
        bool ok = true;
        while (ok && !done()) {
            const int64_t left = end - clock_.now;
            const hal_utime wait = ToUtime(left);
            ok = left > 0 && hal_event_loop_process(loop_, &wait, nullptr) == HAL_ERROR_SUCCESS;
        }
        return ok;
    }

    // Looks at the state between passes and returns at once when the link is already in it. A
    // state that is entered and left within one pass is not seen here; for those the tests use the
    // recorded events or the log.
    bool RunUntilState(ruvi_voduzo_state_t state, int64_t limit_seconds)
    {
        return RunUntil([&] { return ruvid_voduzo_get_state(link_) == state; }, limit_seconds);
    }

    // Stops exactly at the given loop time.
    void RunUntilTime(int64_t end)
    {
        // The wait is capped at the time left, so the clock lands on the end and does not run past
        // it. The assertion leaves just this function: a caller goes on after a failure unless it
        // checks for one.
        while (clock_.now < end) {
            const int64_t left = end - clock_.now;
            const hal_utime step = ToUtime(left);
            ASSERT_EQ(hal_event_loop_process(loop_, &step, nullptr), HAL_ERROR_SUCCESS);
        }
    }

    void RunFor(int64_t microseconds) { RunUntilTime(clock_.now + microseconds); }

    // Passes that do not move the clock: whatever is on its way is handled.
    void Settle()
    {
        // With a zero wait the clock stays put, so no timer that lies ahead becomes due. Several
        // passes are made because an answer can cause another request, and each leg of such an
        // exchange may need a pass of its own.
        const hal_utime none = {0, 0};
        for (int pass = 0; pass < 6; ++pass)
            ASSERT_EQ(hal_event_loop_process(loop_, &none, nullptr), HAL_ERROR_SUCCESS);
    }

    // ---- The link ----

    void CreateLink(const hal_sockaddr* cmm_service, const hal_sockaddr* voduzo_service)
    {
        ASSERT_EQ(ruvid_voduzo_new_with_services(&env_, cmm_service, voduzo_service, &link_), HAL_ERROR_SUCCESS);
        // The context has to be in place before an event arrives, since OnLinkEvent finds the
        // harness through it. Both are set before initialise, which is what starts the link.
        ruvid_voduzo_set_context(link_, this);
        ruvid_voduzo_set_event_fn(link_, OnLinkEvent);
    }

    void CreateLink()
    {
        const hal_sockaddr voduzo = voduzo_.address();
        ASSERT_NO_FATAL_FAILURE(CreateLink(cmm_.Address(), &voduzo));
    }

    void StartLink()
    {
        if (link_ == nullptr) {
            ASSERT_NO_FATAL_FAILURE(CreateLink());
        }
        // Initialise enters CMM_CONNECTING without raising an event, so its start time has to be
        // noted here for EnteredAt to use.
        started_at_ = clock_.now;
        ASSERT_EQ(ruvid_voduzo_initialise(link_, kInterfaceName, kMac.data()), HAL_ERROR_SUCCESS);
    }

    // Brings the link all the way up, then settles so that traffic caused by reaching the last
    // state is finished before a test takes its counts.
    void StartConnected()
    {
        ASSERT_NO_FATAL_FAILURE(StartLink());
        ASSERT_TRUE(RunUntilState(kConnected, 20)) << StateName(ruvid_voduzo_get_state(link_));
        Settle();
    }

    // ---- What the owner sees ----

    // What the daemon's core does with the link's events.
    static void OnLinkEvent(ruvid_voduzo* voduzo, const ruvid_voduzo_event* event)
    {
        auto* self = static_cast<LinkHarness*>(ruvid_voduzo_get_context(voduzo));
        // The record is made before the event is acted on, with the state as the link reports it
        // during the callback; the expected sequences rely on the new state being in force by
        // then.
        self->seen_.push_back(Seen{event->flags, ruvid_voduzo_get_state(voduzo), self->clock_.now});
        if (event->flags & RUVID_VODUZO_EVENT_STATE_CHANGED) {
            // The model is updated before the platform adapter is told, because the adapter reads
            // the model through HostModel.
            ruvi_device_get_base(self->model_.get())->voduzo_state = ruvid_voduzo_get_state(voduzo);
            self->model_states_.push_back(ruvi_device_get_base(self->model_.get())->voduzo_state);
            // There is one mask set per component type. Marking just the BASE state field tells
            // the adapter that nothing else in the model changed.
            ruvi_masks changes[RUVI_NUM_COMPONENTS] = {};
            changes[RUVI_COMPONENT_TYPE_BASE].fields = RUVI_BASE_FIELD_VODUZO_STATE;
            ruvid_platform_handle_components_changed(self->platform_, self->active_, changes);
        }
        // This is a separate check, not an else branch, because the flags are bits. Status found
        // in the message comes back through HostSetStatus.
        if (event->flags & RUVID_VODUZO_EVENT_MESSAGE)
            ruvid_platform_handle_monitoring_message(self->platform_, event->channel_type, event->direction,
                                                     event->head, event->body);
    }

    static ruvi_device* HostModel(void* context) { return static_cast<LinkHarness*>(context)->model_.get(); }

    static const char* HostInterfaceName(void* context)
    {
        (void)context;
        return kInterfaceName;
    }

    static void HostSetStatus(void* context, const ruvi_component_data* data)
    {
        auto* self = static_cast<LinkHarness*>(context);
        ruvi_device* model = self->model_.get();
        // Copies just the fields named in the masks into the model's record of that type. A status
        // message that carries no port therefore leaves the port states at their sentinels.
        ruvi_component_ptr_copy_fields(data->type, ruvi_device_get_component_slot(model, data->type),
                                       &data->component, ruvi_device_get_limits(model), &data->masks);
    }

    // As the core does: only while the link is up, on its client, to the
    // local device.
    static void HostSendControl(void* context, const uint8_t* body, size_t size)
    {
        auto* self = static_cast<LinkHarness*>(context);
        if (ruvid_voduzo_get_state(self->link_) != kConnected) {
            // Counting the messages that come too early lets the action test prove that the
            // adapter sends its requests after the link is up and not a moment before.
            ++self->dropped_controls_;
            return;
        }
        // The message class 0xFFFF and the vendor id go out with every control body. The bodies
        // checked in these tests are 36 and 16 bytes long, so the size fits the 16-bit parameter
        // easily.
        voduzo_client_send_control_message(ruvid_voduzo_get_voduzo_client(self->link_), nullptr, nullptr, nullptr,
                                           0xFFFF, VODUZO_VENDOR_ID_HALVORIN, body, static_cast<uint16_t>(size),
                                           nullptr);
    }

    std::vector<ruvi_voduzo_state_t> StatesSeen() const
    {
        // Events that carry a message alone are left out, as they would repeat the current state
        // and look like a transition.
        std::vector<ruvi_voduzo_state_t> states;
        for (const Seen& seen : seen_)
            if (seen.flags & RUVID_VODUZO_EVENT_STATE_CHANGED)
                states.push_back(seen.state);
        return states;
    }

    // The loop time of the last state event reporting that state; the start
    // when there is none (the first state is entered without an event).
    int64_t EnteredAt(ruvi_voduzo_state_t state) const
    {
        // The last match wins, so after a reconnection the newer entry counts. In the case of a
        // cmm service silent on connect, CMM_CONNECTING has no event yet, and the 1 s wait is
        // measured from started_at_.
        int64_t at = started_at_;
        for (const Seen& seen : seen_)
            if ((seen.flags & RUVID_VODUZO_EVENT_STATE_CHANGED) && seen.state == state)
                at = seen.at;
        return at;
    }

    const std::vector<std::string>& Lines()
    {
        // What the capture returns now is added to what earlier calls collected, so a search still
        // finds lines that a previous check has already fetched.
        std::vector<std::string> more = log_.lines();
        lines_.insert(lines_.end(), more.begin(), more.end());
        return lines_;
    }

    std::vector<std::string> TransitionLines()
    {
        const std::string prefix = "ruvid_voduzo_to_state: ";
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line.substr(prefix.size()));
        return found;
    }

    bool LogHas(const std::string& text)
    {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The state the link was in when it last fell back to DISCONNECTED
    // (entered and left, or chained on from).
    std::string StateLeftForDisconnected()
    {
        // Works from the log because a state that fails while being entered may raise no event of
        // its own. Only lines that begin with this text count; the name is what follows up to the
        // next blank. After "entering state CONFIGURING_INTERFACE (cmm state is 2)" and then
        // "entering state DISCONNECTED ...", the result is CONFIGURING_INTERFACE. It is empty when
        // the link never fell back.
        const std::string entering = "entering state ";
        std::string previous;
        std::string left;
        for (const std::string& line : TransitionLines()) {
            if (line.compare(0, entering.size(), entering) != 0)
                continue;
            const std::string state = line.substr(entering.size(), line.find(' ', entering.size()) - entering.size());
            if (state == "DISCONNECTED")
                left = previous;
            else
                previous = state;
        }
        return left;
    }

    ruvi_ptp* Ptp() { return ruvi_device_get_ptp(model_.get()); }

    size_t CmmConnects() const { return cmm_.CountReceived(CMMP_OPCODE_CONNECT); }
    size_t VoduzoReceived(uint16_t opcode) const { return voduzo_.ReceivedWith(opcode).size(); }

    ruvi_test::log_capture log_;
    std::vector<std::string> lines_;
    hal_event_loop* loop_ = nullptr;
    hal_env env_{};
    fake_loop_clock::Clock clock_{kStart};
    int64_t started_at_ = kStart;
    FakeCmmService cmm_;
    FakeVoduzoService voduzo_;
    bool serve_voduzo_ = true;
    std::vector<int64_t> noop_times_;
    // A bound socket that nobody reads, which stands in for a cmm service that never answers.
    hal_socket black_hole_ = HAL_SOCKET_NONE;
    ruvi_limits limits_{};
    ruvi_test::device_ptr model_;
    ruvid_platform_config platform_config_{};
    ruvid_platform* platform_ = nullptr;
    // Handed to the platform adapter with each state change. With 0 the adapter sends no clocking
    // requests, as the action test shows.
    uint32_t active_ = 1;
    ruvid_voduzo* link_ = nullptr;
    std::vector<Seen> seen_;
    std::vector<ruvi_voduzo_state_t> model_states_;
    // Control messages the adapter tried to send while the link was not connected.
    int dropped_controls_ = 0;
};

// Adds nothing to the harness; it gives the tests without parameters a suite name of their own.
class ServiceLinkTest : public LinkHarness {};

// ---- Start-up with both services ----

TEST_F(ServiceLinkTest, StartUpWalksEveryStateToConnected)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());

    // CMM_CONNECTING is missing on purpose: the link enters it inside initialise, which raises no
    // event.
    const std::vector<ruvi_voduzo_state_t> expected = {kCmmConnected, kConfiguring, kVoduzoConnecting, kRegistering,
                                                        kConnected};
    EXPECT_EQ(StateNames(StatesSeen()), StateNames(expected));
    EXPECT_EQ(StateNames(model_states_), StateNames(expected));
    EXPECT_EQ(ruvi_device_get_base(model_.get())->voduzo_state, kConnected);
    EXPECT_EQ(ruvid_voduzo_get_error(link_), HAL_ERROR_SUCCESS);

    // The whole list is compared, so an extra, missing or reordered step fails. The cmm state in
    // brackets shows when the connection moved: it is 0 before the attempt, 1 once CMM_CONNECTING
    // has been entered, and 2 from the moment the service has answered.
    const std::vector<std::string> transitions = {
        "exiting state DISCONNECTED (cmm state is 0)",
        "exited state DISCONNECTED (cmm state is 0)",
        "entering state CMM_CONNECTING (cmm state is 0)",
        "entered state CMM_CONNECTING (cmm state is 1)",
        "exiting state CMM_CONNECTING (cmm state is 2)",
        "exited state CMM_CONNECTING (cmm state is 2)",
        "entering state CMM_CONNECTED (cmm state is 2)",
        "entered state CMM_CONNECTED (cmm state is 2)",
        "exiting state CMM_CONNECTED (cmm state is 2)",
        "exited state CMM_CONNECTED (cmm state is 2)",
        "entering state CONFIGURING_INTERFACE (cmm state is 2)",
        "entered state CONFIGURING_INTERFACE (cmm state is 2)",
        "exiting state CONFIGURING_INTERFACE (cmm state is 2)",
        "exited state CONFIGURING_INTERFACE (cmm state is 2)",
        "entering state VODUZO_CONNECTING (cmm state is 2)",
        "entered state VODUZO_CONNECTING (cmm state is 2)",
        "exiting state VODUZO_CONNECTING (cmm state is 2)",
        "exited state VODUZO_CONNECTING (cmm state is 2)",
        "entering state VODUZO_REGISTERING (cmm state is 2)",
        "entered state VODUZO_REGISTERING (cmm state is 2)",
        "exiting state VODUZO_REGISTERING (cmm state is 2)",
        "exited state VODUZO_REGISTERING (cmm state is 2)",
        "entering state VODUZO_CONNECTED (cmm state is 2)",
        "entered state VODUZO_CONNECTED (cmm state is 2)",
    };
    EXPECT_EQ(TransitionLines(), transitions);
}

TEST_F(ServiceLinkTest, StartUpRegistersWithBothServicesUnderItsName)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());

    // cmm: one Connect, one SET_CONFIG with configuration and lock, and the
    // daemon listed as the process holding the lock.
    EXPECT_EQ(CmmConnects(), 1u);
    ASSERT_EQ(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
    EXPECT_EQ(cmm_.LastSystemConfig().flags, 3u);
    EXPECT_EQ(cmm_.LastSystemConfig().lock, 1u);
    ASSERT_EQ(cmm_.State().num_processes, 1u);
    EXPECT_STREQ(cmm_.State().processes[0].name, "ruvid");
    EXPECT_EQ(cmm_.State().processes[0].locking_configuration, 1u);

    // Control and monitoring: Connect under the same name, then Register for
    // the status channel, direction tx.
    const std::vector<Bytes> connects = voduzo_.ReceivedWith(VODUZO_IPC_OPCODE_CONNECT);
    ASSERT_EQ(connects.size(), 1u);
    // A 10-byte head plus "ruvid" and its terminating zero make 16 bytes. The check comes before
    // the name is read as a C string.
    ASSERT_GE(connects[0].size(), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(connects[0].data()) + 10), "ruvid");
    const std::vector<Bytes> registers = voduzo_.ReceivedWith(VODUZO_IPC_OPCODE_REGISTER);
    ASSERT_EQ(registers.size(), 1u);
    // A 10-byte head followed by two 16-bit values makes 14 bytes. They are copied out with memcpy
    // because the byte buffer promises no alignment for 16-bit reads.
    ASSERT_GE(registers[0].size(), 14u);
    uint16_t channel_type = 0;
    uint16_t direction = 0;
    memcpy(&channel_type, registers[0].data() + 10, 2);
    memcpy(&direction, registers[0].data() + 12, 2);
    EXPECT_EQ(channel_type, 2u);
    EXPECT_EQ(direction, 0u);
}

TEST_F(ServiceLinkTest, InitialiseRaisesNoEventAndStartsAtOnce)
{
    // No loop pass runs between initialise and the checks, so what they see is the work of the
    // call itself.
    ASSERT_NO_FATAL_FAILURE(StartLink());
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kCmmConnecting);
    EXPECT_EQ(cmm_client_get_connection_state(ruvid_voduzo_get_cmm_client(link_)), CMM_CONNECTION_STATE_CONNECTING);
}

// ---- Interface selection ----

struct SelectionCase {
    const char* name;
    // What the cmm service offers, in order, as pairs of name and MAC address.
    std::vector<std::pair<const wchar_t*, Bytes>> offered;
    bool selected;
    // The name the link has to send back to the service; it is compared just in the cases where an
    // interface is selected.
    const wchar_t* expected_name;
};

// GoogleTest prints a parameter through this function; without it, a failure would show the raw
// bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceLinkSelectionTest : public LinkHarness, public testing::WithParamInterface<SelectionCase> {};

TEST_P(ServiceLinkSelectionTest, LocksTheInterfaceWithItsMacAddress)
{
    const SelectionCase& c = GetParam();
    // Replaces the offer made by SetUp, and has to happen before the link connects and learns the
    // service's interfaces.
    cmm_.Options().num_interfaces = static_cast<uint16_t>(c.offered.size());
    for (size_t i = 0; i < c.offered.size(); ++i)
        cmm_.Options().interfaces[i] = MakeInterface(c.offered[i].first, c.offered[i].second);
    ASSERT_NO_FATAL_FAILURE(StartLink());

    if (c.selected) {
        ASSERT_TRUE(RunUntilState(kConnected, 20));
        ASSERT_EQ(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
        const cmm_config& config = cmm_.LastConfig();
        ASSERT_EQ(config.num_interfaces, 1u);
        EXPECT_EQ(Bytes(config.interfaces[0].mac, config.interfaces[0].mac + 6), kMac);
        // The name must be the one the service uses, not the one passed to initialise. In the
        // renamed case the link asks for eth-test, finds its MAC address under audio0, and has to
        // lock audio0.
        EXPECT_EQ(std::wstring(config.interfaces[0].name), std::wstring(c.expected_name));
    } else {
        // No matching address is an error found while entering CONFIGURING_INTERFACE, so the link
        // moves on to DISCONNECTED without sending a configuration and without contacting the
        // other service. The cmm state in the log is still 2 because that connection was up at the
        // time.
        ASSERT_TRUE(RunUntilState(kDisconnected, 5));
        EXPECT_EQ(ruvid_voduzo_get_error(link_), HAL_ERROR_INVALIDDATA);
        EXPECT_EQ(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 0u);
        EXPECT_TRUE(LogHas("ruvid_voduzo_enter_state: error adding interface eth-test (02:00:5e:10:20:07) to config:"));
        EXPECT_TRUE(LogHas("ruvid_voduzo_to_state: enter state CONFIGURING_INTERFACE chained to state DISCONNECTED "
                           "(cmm state is 2)"));
        EXPECT_EQ(StateLeftForDisconnected(), "CONFIGURING_INTERFACE");
        EXPECT_EQ(VoduzoReceived(VODUZO_IPC_OPCODE_CONNECT), 0u);

        // Once the service offers it, the next attempt takes it.
        cmm_.Options().num_interfaces = 1;
        // No event announces the new offer. The link finds it because the retry connects afresh,
        // and the name eth-late shows that the new offer was used.
        cmm_.Options().interfaces[0] = MakeInterface(L"eth-late", kMac);
        ASSERT_TRUE(RunUntilState(kConnected, 20));
        EXPECT_EQ(std::wstring(cmm_.LastConfig().interfaces[0].name), L"eth-late");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, ServiceLinkSelectionTest,
    testing::Values(SelectionCase{"only_ours", {{L"eth-test", kMac}}, true, L"eth-test"},
                    SelectionCase{"ours_among_others",
                                  {{L"eth-other", kOtherMac}, {L"eth-test", kMac}, {L"eth-third", kThirdMac}},
                                  true,
                                  L"eth-test"},
                    SelectionCase{"ours_renamed_by_the_service", {{L"audio0", kMac}}, true, L"audio0"},
                    SelectionCase{"ours_not_offered", {{L"eth-other", kOtherMac}, {L"eth-third", kThirdMac}}, false,
                                  L""}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceLinkTest, PendingConfigurationWaitsInCmmConnectedWithoutLooping)
{
    // The service reports a change under way, with a configuration that names another interface.
    // Trying to configure now would end in the same state again and again, so the link has to wait
    // for news.
    cmm_.State().system_status = CMM_SYSTEM_STATUS_CHANGING;
    cmm_.State().pending_config.num_interfaces = 1;
    cmm_.State().pending_config.interfaces[0] = MakeInterface(L"eth-other", kOtherMac);
    ASSERT_NO_FATAL_FAILURE(StartLink());
    ASSERT_TRUE(RunUntilState(kCmmConnected, 5));
    // This covers five of the link's 5 s retry intervals, enough for a link that kept trying to
    // give itself away.
    RunFor(25 * kSecond);

    EXPECT_EQ(ruvid_voduzo_get_state(link_), kCmmConnected);
    EXPECT_EQ(StateNames(StatesSeen()), StateNames({kCmmConnected}));
    EXPECT_EQ(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 0u);
    // The log is searched as well as the events, because an attempt that was entered and abandoned
    // at once might leave no trace in the events.
    for (const std::string& line : TransitionLines())
        EXPECT_EQ(line.find("CONFIGURING_INTERFACE"), std::string::npos) << line;

    // A state without a change under way lets it go on.
    cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
    cmm_.SendStateEvent();
    ASSERT_TRUE(RunUntilState(kConnected, 5));
    EXPECT_EQ(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
}

// ---- Start-up with services missing ----

struct AbsenceCase {
    const char* name;
    bool cmm_running;
    bool voduzo_running;
    // The states the link cycles through, as its events report them.
    std::vector<ruvi_voduzo_state_t> cycle;
};

void PrintTo(const AbsenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceLinkAbsenceTest : public LinkHarness, public testing::WithParamInterface<AbsenceCase> {};

TEST_P(ServiceLinkAbsenceTest, RetriesEveryFiveSecondsUntilTheServicesAppear)
{
    const AbsenceCase& c = GetParam();
    const uint16_t cmm_port = cmm_.Port();
    const uint16_t voduzo_port = voduzo_.port();
    // The link is created while both services are up so that it gets their real addresses.
    // StartLink then keeps this link, and by that time the missing services are gone.
    ASSERT_NO_FATAL_FAILURE(CreateLink());
    if (!c.cmm_running)
        cmm_.Stop();
    if (!c.voduzo_running)
        voduzo_.Stop();
    ASSERT_NO_FATAL_FAILURE(StartLink());
    // The slowest cycle without a cmm service is 1 s of attempt and 5 s of pause, so 32 s holds
    // five of them. Without the other service it is 5 s and 5 s, which still gives three; two full
    // cycles are required below.
    RunFor(32 * kSecond);

    // Never further than the missing service lets it, and never stuck.
    std::vector<ruvi_voduzo_state_t> states = StatesSeen();
    ASSERT_GE(states.size(), 2 * c.cycle.size());
    for (size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(StateName(states[i]), StateName(c.cycle[i % c.cycle.size()])) << "event " << i;
    // An attempt on the cmm service ends within 1 s, one on the other
    // service within 5 s (a refusal usually ends it at once), and the next
    // starts 5 s after the failure.
    for (size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i].state != kDisconnected)
            continue;
        // The attempt is measured from the event before the failure, or from the start for the
        // very first one. If that event was VODUZO_CONNECTING the limit is 5 s, otherwise 1 s.
        const int64_t attempt = seen_[i].at - (i > 0 ? seen_[i - 1].at : started_at_);
        EXPECT_LE(attempt, (i > 0 && seen_[i - 1].state == kVoduzoConnecting ? 5 : 1) * kSecond) << "event " << i;
        if (i + 1 < seen_.size()) {
            EXPECT_EQ(seen_[i + 1].at - seen_[i].at, 5 * kSecond) << "event " << i;
        }
    }
    // An attempt may be running when the 32 s are over. The error is looked at once that attempt
    // has failed too.
    if (ruvid_voduzo_get_state(link_) != kDisconnected) {
        ASSERT_TRUE(RunUntilState(kDisconnected, 6));
    }
    // Refused, unless the refusal came later than the deadline.
    EXPECT_TRUE(ruvid_voduzo_get_error(link_) == HAL_ERROR_CONNREFUSED ||
                ruvid_voduzo_get_error(link_) == HAL_ERROR_TIMEDOUT)
        << ruvid_voduzo_get_error(link_);
    if (!c.cmm_running) {
        EXPECT_EQ(VoduzoReceived(VODUZO_IPC_OPCODE_CONNECT), 0u);
    }

    // The services come (back) on their ports: the next attempt goes through.
    if (!c.cmm_running) {
        ASSERT_TRUE(cmm_.Start(&env_, cmm_port));
    }
    if (!c.voduzo_running) {
        ASSERT_TRUE(voduzo_.Start(voduzo_port));
    }
    // Up to 5 s of the pause may still lie ahead, so the limit leaves room for the next attempt to
    // begin and complete.
    ASSERT_TRUE(RunUntilState(kConnected, 12));
    EXPECT_EQ(ruvid_voduzo_get_error(link_), HAL_ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServiceLinkAbsenceTest,
    testing::Values(AbsenceCase{"neither", false, false, {kDisconnected, kCmmConnecting}},
                    AbsenceCase{"cmm_only",
                                true,
                                false,
                                {kCmmConnected, kConfiguring, kVoduzoConnecting, kDisconnected, kCmmConnecting}},
                    AbsenceCase{"voduzo_only", false, true, {kDisconnected, kCmmConnecting}}),
    [](const testing::TestParamInfo<AbsenceCase>& info) { return std::string(info.param.name); });

// ---- A failure in each state ----

enum class Fault {
    CmmSilentOnConnect,
    CmmRefusesConnect,
    CmmSilentOnSetConfig,
    VoduzoSilentOnConnect,
    VoduzoRefusesConnect,
    VoduzoSilentOnRegister,
    VoduzoRefusesRegister,
    VoduzoSilentOnNoop,
    VoduzoRefusesNoop,
};

// One fault and how it must show: the state it strikes in, the error the link keeps, and the exact
// loop time the link spends in that state. A wait of 0 means that the refusal arrives without the
// clock moving.
struct FailureCase {
    const char* name;
    Fault fault;
    ruvi_voduzo_state_t failing_state;
    // 0: any error but success.
    hal_error error;
    // Loop time from entering the failing state to DISCONNECTED.
    int64_t wait;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceLinkFailureTest : public LinkHarness, public testing::WithParamInterface<FailureCase> {
protected:
    // Must run before StartLink. One fault creates the link itself, with another cmm address, and
    // StartLink then leaves that link in place.
    void Apply(Fault fault)
    {
        switch (fault) {
            case Fault::CmmSilentOnConnect: {
                // Port 0 lets the kernel choose, and the socket's own name then tells which port
                // it was. The socket has to stay bound: a port without a socket would be refused,
                // and the link would report a refused connection in place of a timeout.
                hal_sockaddr any;
                hal_sockaddr_init_loopback(&any, HAL_AF_INET, 0);
                ASSERT_EQ(hal_socket_bind_datagram(&black_hole_, &any), HAL_ERROR_SUCCESS);
                hal_sockaddr hole;
                hal_socket_get_name(black_hole_, &hole);
                const hal_sockaddr voduzo = voduzo_.address();
                ASSERT_NO_FATAL_FAILURE(CreateLink(&hole, &voduzo));
                break;
            }
            case Fault::CmmRefusesConnect:
                cmm_.behaviour.connect_status = ZGCP2_SC_TOO_MANY_CLIENTS;
                break;
            case Fault::CmmSilentOnSetConfig:
                cmm_.behaviour.answer_set_config = false;
                break;
            case Fault::VoduzoSilentOnConnect:
                voduzo_.SetSilent(VODUZO_IPC_OPCODE_CONNECT, true);
                break;
            case Fault::VoduzoRefusesConnect:
                voduzo_.SetStatus(VODUZO_IPC_OPCODE_CONNECT, VODUZO_IPC_STATUS_INVALID_STATE);
                break;
            case Fault::VoduzoSilentOnRegister:
                voduzo_.SetSilent(VODUZO_IPC_OPCODE_REGISTER, true);
                break;
            case Fault::VoduzoRefusesRegister:
                voduzo_.SetStatus(VODUZO_IPC_OPCODE_REGISTER, VODUZO_IPC_STATUS_INTERNAL_ERROR);
                break;
            case Fault::VoduzoSilentOnNoop:
                voduzo_.SetSilent(VODUZO_IPC_OPCODE_NULL, true);
                break;
            case Fault::VoduzoRefusesNoop:
                voduzo_.SetStatus(VODUZO_IPC_OPCODE_NULL, VODUZO_IPC_STATUS_NOT_SUPPORTED);
                break;
        }
    }

    // false: the fault cannot be taken away.
    bool Repair(Fault fault)
    {
        // Everything is put back to normal whichever fault was applied, so no case needs an undo
        // of its own.
        cmm_.behaviour.connect_status = ZGCP2_SC_RESPONSE;
        cmm_.behaviour.answer_set_config = true;
        for (uint16_t opcode : {VODUZO_IPC_OPCODE_CONNECT, VODUZO_IPC_OPCODE_REGISTER, VODUZO_IPC_OPCODE_NULL}) {
            voduzo_.SetSilent(opcode, false);
            voduzo_.ClearStatus(opcode);
        }
        return fault != Fault::CmmSilentOnConnect;
    }
};

TEST_P(ServiceLinkFailureTest, DropsToDisconnectedAndRecovers)
{
    const FailureCase& c = GetParam();
    Apply(c.fault);
    ASSERT_NO_FATAL_FAILURE(StartLink());
    ASSERT_TRUE(RunUntilState(kDisconnected, 30));

    EXPECT_EQ(StateLeftForDisconnected(), StateName(c.failing_state));
    if (c.error != HAL_ERROR_SUCCESS) {
        EXPECT_EQ(ruvid_voduzo_get_error(link_), c.error);
    } else {
        EXPECT_NE(ruvid_voduzo_get_error(link_), HAL_ERROR_SUCCESS);
    }
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.back().state, kDisconnected);
    // The times match exactly because the clock moves from timer to timer. For a silent SET_CONFIG
    // the difference between entering CONFIGURING_INTERFACE and DISCONNECTED is 1 s, no more and
    // no less.
    EXPECT_EQ(seen_.back().at - EnteredAt(c.failing_state), c.wait);
    EXPECT_EQ(ruvi_device_get_base(model_.get())->voduzo_state, kDisconnected);

    // The failure leaves nothing half-open: the next attempt starts 5 s
    // later from the beginning.
    const int64_t failed_at = seen_.back().at;
    const size_t connects = CmmConnects();
    // The pause is 5 s, so a limit of 6 s is enough to see the next attempt begin, and the check
    // after it pins down the moment.
    ASSERT_TRUE(RunUntilState(kCmmConnecting, 6));
    EXPECT_EQ(seen_.back().at - failed_at, 5 * kSecond);
    if (c.fault != Fault::CmmSilentOnConnect) {
        EXPECT_EQ(CmmConnects(), connects + 1);
    }
    if (Repair(c.fault)) {
        // The limit is generous because the attempt already running may have met the fault before
        // it was repaired, in which case a further pause and attempt follow.
        ASSERT_TRUE(RunUntilState(kConnected, 30)) << StateName(ruvid_voduzo_get_state(link_));
        EXPECT_EQ(ruvi_device_get_base(model_.get())->voduzo_state, kConnected);
    } else {
        // The address still leads nowhere, so this attempt has to time out after 1 s like the
        // first.
        ASSERT_TRUE(RunUntilState(kDisconnected, 2));
        EXPECT_EQ(ruvid_voduzo_get_error(link_), HAL_ERROR_TIMEDOUT);
    }
}

// Silence costs the full answer deadline, while a refusal ends the state at once. The no-op shows
// the difference best: silence is tolerated for three rounds, 3 x (5 + 1) = 18 s, but a refusal
// drops the link at the first no-op, 5 s after it connected. Statuses from the
// control-and-monitoring service must arrive as matching errors; for a cmm refusal any error will
// do.
INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceLinkFailureTest,
    testing::Values(
        FailureCase{"cmm_silent_on_connect", Fault::CmmSilentOnConnect, kCmmConnecting, HAL_ERROR_TIMEDOUT,
                    1 * kSecond},
        FailureCase{"cmm_refuses_connect", Fault::CmmRefusesConnect, kCmmConnecting, HAL_ERROR_SUCCESS, 0},
        FailureCase{"cmm_silent_on_set_config", Fault::CmmSilentOnSetConfig, kConfiguring,
                    HAL_ERROR_TIMEDOUT, 1 * kSecond},
        FailureCase{"voduzo_silent_on_connect", Fault::VoduzoSilentOnConnect, kVoduzoConnecting, HAL_ERROR_TIMEDOUT,
                    5 * kSecond},
        FailureCase{"voduzo_refuses_connect", Fault::VoduzoRefusesConnect, kVoduzoConnecting,
                    HAL_ERROR_INVALIDSTATE, 0},
        FailureCase{"voduzo_silent_on_register", Fault::VoduzoSilentOnRegister, kRegistering,
                    HAL_ERROR_TIMEDOUT, 5 * kSecond},
        FailureCase{"voduzo_refuses_register", Fault::VoduzoRefusesRegister, kRegistering, HAL_ERROR_SYSTEM,
                    0},
        // Three rounds of 5 s pause and 1 s wait for the answer.
        FailureCase{"voduzo_silent_on_noop", Fault::VoduzoSilentOnNoop, kConnected, HAL_ERROR_TIMEDOUT,
                    18 * kSecond},
        FailureCase{"voduzo_refuses_noop", Fault::VoduzoRefusesNoop, kConnected, HAL_ERROR_NOTSUPPORTED,
                    5 * kSecond}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- Keep-alive ----

TEST_F(ServiceLinkTest, NoOpsEveryFiveSecondsKeepTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const size_t events = seen_.size();
    // No-ops leave at 5 s, 10 s and so on up to 60 s, about twelve in all; at least ten are asked
    // for. The gaps must be exactly 5 s because an answer arrives without the clock moving.
    RunFor(61 * kSecond);

    EXPECT_EQ(ruvid_voduzo_get_state(link_), kConnected);
    EXPECT_EQ(seen_.size(), events);
    ASSERT_GE(noop_times_.size(), 10u);
    for (size_t i = 1; i < noop_times_.size(); ++i)
        EXPECT_EQ(noop_times_[i] - noop_times_[i - 1], 5 * kSecond) << "no-op " << i;
    EXPECT_EQ(ruvid_voduzo_get_misses(link_), 0u);
}

TEST_F(ServiceLinkTest, AnswersLaterThanOneSecondCountAsMisses)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const int64_t connected_at = EnteredAt(kConnected);
    serve_voduzo_ = false;
    int64_t sent_at = connected_at + 5 * kSecond;
    for (uint32_t round = 1; round <= 3; ++round) {
        // The no-op waits in the service until 1.5 s after it was sent.
        RunUntilTime(sent_at + 1500000);
        serve_voduzo_ = true;
        // The late answer is delivered with the clock standing still. It must not undo the miss
        // already counted, which is why the count is compared with the round afterwards.
        Settle();
        serve_voduzo_ = false;
        if (round < 3) {
            EXPECT_EQ(ruvid_voduzo_get_state(link_), kConnected) << "round " << round;
            EXPECT_EQ(ruvid_voduzo_get_misses(link_), round) << "round " << round;
        }
        // The next no-op goes out 5 s after the miss.
        sent_at += 6 * kSecond;
    }
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kDisconnected);
    EXPECT_EQ(ruvid_voduzo_get_error(link_), HAL_ERROR_TIMEDOUT);
    // The link drops at the third deadline, 17 + 1 = 18 s, and not at the late answer half a
    // second after it.
    EXPECT_EQ(EnteredAt(kDisconnected) - connected_at, 18 * kSecond);
    EXPECT_TRUE(LogHas("ruvid_voduzo_handle_keepalive: keepalive unanswered (3 of 3)"));
}

TEST_F(ServiceLinkTest, OneTimelyAnswerClearsTheMisses)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const int64_t connected_at = EnteredAt(kConnected);
    serve_voduzo_ = false;
    // The no-op sent at 5 s was missed at 6 s, so at 6.5 s one miss is on record and the answer
    // released now comes too late to count. The next no-op, at 11 s, is answered at once and has
    // to bring the count back to zero before 11.5 s.
    RunUntilTime(connected_at + 6500000);
    serve_voduzo_ = true;
    Settle();
    EXPECT_EQ(ruvid_voduzo_get_misses(link_), 1u);
    RunFor(5 * kSecond);
    EXPECT_EQ(ruvid_voduzo_get_misses(link_), 0u);
    RunFor(30 * kSecond);
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kConnected);
}

TEST_F(ServiceLinkTest, AnswersToRequestsNoLongerAwaitedAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const size_t events = seen_.size();
    voduzo_client* client = ruvid_voduzo_get_voduzo_client(link_);
    // Neither an id never issued nor none at all is taken for the awaited one.
    uint8_t stranger = 0;
    // The id is the address of a local variable, which the client cannot have handed out. The
    // error would take the link down if the response were accepted. The first no-op is still 5 s
    // away, so the null id in the next call must not be matched with the absence of an awaited
    // request either.
    ruvid_voduzo_handle_response(client, reinterpret_cast<voduzo_client_request_id>(&stranger), HAL_ERROR_SYSTEM);
    ruvid_voduzo_handle_response(client, nullptr, HAL_ERROR_SYSTEM);
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kConnected);
    EXPECT_EQ(seen_.size(), events);
    EXPECT_EQ(ruvid_voduzo_get_misses(link_), 0u);
}

// ---- Restarts and silence of the services ----

enum class Loss { Stop, Silence, Restart };

struct LossCase {
    const char* name;
    bool waiting_for_state;  // in CMM_CONNECTED, a configuration change under way
    Loss loss;
    hal_error error;
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceLinkCmmLossTest : public LinkHarness, public testing::WithParamInterface<LossCase> {};

// Whatever state the link is in, a cmm service that goes away, falls silent
// or restarts and forgets the daemon takes the link back through its states.
TEST_P(ServiceLinkCmmLossTest, CmmServiceLossIsNoticedInEveryState)
{
    const LossCase& c = GetParam();
    // The state the link rests in when the service is lost. The service must be missed in both:
    // while the link waits for a state event and when everything is up.
    const ruvi_voduzo_state_t settled = c.waiting_for_state ? kCmmConnected : kConnected;
    if (c.waiting_for_state) {
        cmm_.State().system_status = CMM_SYSTEM_STATUS_CHANGING;
        cmm_.State().pending_config.num_interfaces = 1;
        cmm_.State().pending_config.interfaces[0] = MakeInterface(L"eth-other", kOtherMac);
    }
    ASSERT_NO_FATAL_FAILURE(StartLink());
    ASSERT_TRUE(RunUntilState(settled, 20));
    RunFor(3 * kSecond);
    ASSERT_EQ(ruvid_voduzo_get_state(link_), settled);

    const uint16_t port = cmm_.Port();
    switch (c.loss) {
        case Loss::Stop:
            cmm_.Stop();
            break;
        case Loss::Silence:
            // The service still exists and receives, so nothing is refused and the link has to
            // notice the silence by itself.
            cmm_.behaviour.answer_keepalives = false;
            break;
        case Loss::Restart:
            // A restarted service does not know the daemon's keep-alives.
            cmm_.behaviour.stranger_keepalive_status = ZGCP2_SC_NOT_CONNECTED;
            ASSERT_TRUE(cmm_.Restart());
            break;
    }
    // The cmm client's supervision: a keep-alive every 10 s, lost after 31 s
    // without a sign of life.
    ASSERT_TRUE(RunUntilState(kDisconnected, 40)) << StateName(ruvid_voduzo_get_state(link_));
    EXPECT_EQ(ruvid_voduzo_get_error(link_), c.error);
    EXPECT_EQ(StateLeftForDisconnected(), StateName(settled));
    EXPECT_TRUE(LogHas("ruvid_voduzo_handle_cmm_event: cmm connection lost in state " + StateName(settled)));
    EXPECT_EQ(ruvi_device_get_base(model_.get())->voduzo_state, kDisconnected);

    if (c.loss == Loss::Stop) {
        ASSERT_TRUE(cmm_.Start(&env_, port));
    }
    cmm_.behaviour.answer_keepalives = true;
    ASSERT_TRUE(RunUntil([&] { return CmmConnects() == 2 && ruvid_voduzo_get_state(link_) == settled; }, 20))
        << StateName(ruvid_voduzo_get_state(link_));
    if (c.waiting_for_state) {
        cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
        cmm_.SendStateEvent();
        ASSERT_TRUE(RunUntilState(kConnected, 5));
    }
    // The interface is locked again with the new connection.
    EXPECT_GE(cmm_.CountReceived(CMMP_OPCODE_SET_CONFIG), 1u);
    EXPECT_EQ(cmm_.LastSystemConfig().lock, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, ServiceLinkCmmLossTest,
    testing::Values(LossCase{"stopped_while_waiting_for_state", true, Loss::Stop, HAL_ERROR_CONNREFUSED},
                    LossCase{"silent_while_waiting_for_state", true, Loss::Silence, HAL_ERROR_TIMEDOUT},
                    LossCase{"restarted_while_waiting_for_state", true, Loss::Restart, HAL_ERROR_TIMEDOUT},
                    LossCase{"stopped_while_connected", false, Loss::Stop, HAL_ERROR_CONNREFUSED},
                    LossCase{"silent_while_connected", false, Loss::Silence, HAL_ERROR_TIMEDOUT},
                    LossCase{"restarted_while_connected", false, Loss::Restart, HAL_ERROR_TIMEDOUT}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceLinkTest, ControlAndMonitoringRestartIsFollowedByReconnection)
{
    // With PTP enabled the platform adapter asks for the clocking state each time the link comes
    // up, which is what the count of sent messages below relies on.
    Ptp()->config_flags |= RUVI_PTP_CONFIG_ENABLED;
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const uint16_t port = voduzo_.port();
    voduzo_.Stop();
    ASSERT_TRUE(RunUntilState(kDisconnected, 30));
    ASSERT_TRUE(voduzo_.Start(port));
    // Cleared before the loop runs again, so the counts below cover the second connection alone.
    voduzo_.ClearReceived();
    ASSERT_TRUE(RunUntilState(kConnected, 20));
    Settle();

    // A new connection, a new registration, and the clocking state asked for
    // again.
    EXPECT_EQ(VoduzoReceived(VODUZO_IPC_OPCODE_CONNECT), 1u);
    EXPECT_EQ(VoduzoReceived(VODUZO_IPC_OPCODE_REGISTER), 1u);
    // One clocking request and one unicast clocking request.
    EXPECT_EQ(VoduzoReceived(VODUZO_IPC_OPCODE_SEND_MESSAGE), 2u);
    // The loss of this service sends the link back to the very beginning, so the cmm service sees
    // a second Connect although it never went away.
    EXPECT_EQ(CmmConnects(), 2u);
}

// ---- Clocking status from the local device ----

struct StatusCase {
    const char* name;
    Bytes datagram;
    // The three values expected in the model afterwards. A sentinel here means that the message
    // must leave that field alone.
    uint16_t servo;
    uint16_t multicast;
    uint16_t unicast;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceLinkClockingStatusTest : public LinkHarness, public testing::WithParamInterface<StatusCase> {};

TEST_P(ServiceLinkClockingStatusTest, StatusMessagesSetThePtpStateOfTheModel)
{
    const StatusCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const size_t messages = seen_.size();
    ASSERT_TRUE(voduzo_.Send(c.datagram));
    Settle();

    EXPECT_EQ(Ptp()->servo_state, c.servo);
    EXPECT_EQ(Ptp()->multicast_port_state, c.multicast);
    EXPECT_EQ(Ptp()->unicast_port_state, c.unicast);
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kConnected);
    // The message may raise an event or be dropped earlier, depending on the case, but it must not
    // cause a change of state.
    for (size_t i = messages; i < seen_.size(); ++i)
        EXPECT_EQ(seen_[i].flags, RUVID_VODUZO_EVENT_MESSAGE);
}

// The defaults describe a message the platform adapter accepts: channel type 2 and direction 0,
// which are the values the link registers for, with class 0xFFFF and the expected vendor. Each
// filter case changes one of them and leaves the rest valid, so a failure points at one check.
Bytes StatusEvent(const Bytes& body, uint16_t channel_type = 2, uint16_t direction = 0, uint16_t message_class = 0xFFFF,
                  const char* vendor = "Halvorin")
{
    return ChannelMessageEvent(kEventSeqnum, channel_type, direction, VoduzoMessage(message_class, vendor, body));
}

// A list of ports sets the model from its first entry: {6, 9} gives 6. The cut bodies separate two
// rules. A body too short for the servo state changes nothing, but four ports announced in a body
// cut to 48 bytes still set the servo state to 3, while the ports are ignored because the count
// does not fit.
INSTANTIATE_TEST_SUITE_P(
    Messages, ServiceLinkClockingStatusTest,
    testing::Values(
        StatusCase{"clocking_status_one_port", StatusEvent(ClockingStatus(3, {9})), 3, 9, kUnicastBefore},
        StatusCase{"clocking_status_first_port_counts", StatusEvent(ClockingStatus(2, {6, 9})), 2, 6, kUnicastBefore},
        StatusCase{"clocking_status_without_ports", StatusEvent(ClockingStatus(1, {})), 1, kMulticastBefore,
                   kUnicastBefore},
        StatusCase{"unicast_status_one_port", StatusEvent(UnicastClockingStatus({9})), kServoBefore,
                   kMulticastBefore, 9},
        StatusCase{"unicast_status_first_port_counts", StatusEvent(UnicastClockingStatus({4, 9})), kServoBefore,
                   kMulticastBefore, 4},
        StatusCase{"unicast_status_without_ports", StatusEvent(UnicastClockingStatus({})), kServoBefore,
                   kMulticastBefore, kUnicastBefore},
        StatusCase{"not_the_status_channel", StatusEvent(ClockingStatus(3, {9}), 3), kServoBefore, kMulticastBefore,
                   kUnicastBefore},
        StatusCase{"received_direction", StatusEvent(ClockingStatus(3, {9}), 2, 1), kServoBefore, kMulticastBefore,
                   kUnicastBefore},
        StatusCase{"another_message_class", StatusEvent(ClockingStatus(3, {9}), 2, 0, 0x0001), kServoBefore,
                   kMulticastBefore, kUnicastBefore},
        StatusCase{"another_vendor", StatusEvent(ClockingStatus(3, {9}), 2, 0, 0xFFFF, "Otherven"), kServoBefore,
                   kMulticastBefore, kUnicastBefore},
        StatusCase{"master_status_is_not_read",
                   StatusEvent(Bytes{0x06, 0x04, 0x00, 0x22, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0x00, 0x06}), kServoBefore,
                   kMulticastBefore, kUnicastBefore},
        // Malformed bodies and datagrams change nothing.
        StatusCase{"body_cut_before_servo_state", StatusEvent(Truncated(ClockingStatus(3, {9}), 10)), kServoBefore,
                   kMulticastBefore, kUnicastBefore},
        StatusCase{"body_of_a_bare_head", StatusEvent(Truncated(ClockingStatus(3, {9}), 8)), kServoBefore,
                   kMulticastBefore, kUnicastBefore},
        StatusCase{"port_count_beyond_the_body", StatusEvent(Truncated(ClockingStatus(3, {9, 9, 9, 9}), 48)), 3,
                   kMulticastBefore, kUnicastBefore},
        StatusCase{"unicast_count_beyond_the_body", StatusEvent(Truncated(UnicastClockingStatus({9, 9}), 16)),
                   kServoBefore, kMulticastBefore, kUnicastBefore},
        StatusCase{"message_size_beyond_the_datagram",
                   ChannelMessageEvent(kEventSeqnum, 2, 0, VoduzoMessage(0xFFFF, "Halvorin", ClockingStatus(3, {9}), 400)),
                   kServoBefore, kMulticastBefore, kUnicastBefore},
        StatusCase{"message_size_below_its_head",
                   ChannelMessageEvent(kEventSeqnum, 2, 0, VoduzoMessage(0xFFFF, "Halvorin", ClockingStatus(3, {9}), 10)),
                   kServoBefore, kMulticastBefore, kUnicastBefore},
        StatusCase{"datagram_cut_inside_the_message_head", Truncated(StatusEvent(ClockingStatus(3, {9})), 30),
                   kServoBefore, kMulticastBefore, kUnicastBefore}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// ---- Clocking control on link actions ----

struct ActionCase {
    const char* name;
    bool ptp_enabled;
    uint32_t active;
    bool sent;
};

void PrintTo(const ActionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceLinkActionTest : public LinkHarness, public testing::WithParamInterface<ActionCase> {};

TEST_P(ServiceLinkActionTest, ReachingConnectedAsksTheDeviceForItsClockingState)
{
    const ActionCase& c = GetParam();
    if (c.ptp_enabled)
        Ptp()->config_flags |= RUVI_PTP_CONFIG_ENABLED;
    // Set before the link starts, because the adapter is told this value together with the change
    // to VODUZO_CONNECTED and decides then.
    active_ = c.active;
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // Two no-op rounds pass in this time, so a request repeated along with the keep-alive would
    // show up in the count.
    RunFor(12 * kSecond);

    const std::vector<Bytes> sent = voduzo_.ReceivedWith(VODUZO_IPC_OPCODE_SEND_MESSAGE);
    EXPECT_EQ(dropped_controls_, 0);
    if (!c.sent) {
        EXPECT_TRUE(sent.empty());
        return;
    }
    // An empty clocking control body, then an empty unicast clocking control
    // body, once.
    Bytes clocking = {0x06, 0x04, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00};
    // The 8 bytes above and 28 zeros make a body of 36 bytes. The unicast body is 8 bytes and 8
    // zeros.
    PutZeros(clocking, 28);
    const Bytes unicast = {0x06, 0x04, 0x00, 0x25, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(sent.size(), 2u);
    // The sequence number is taken out because it depends on how many requests the client sent
    // before. Comparing hex text makes a difference readable.
    EXPECT_EQ(Hex(WithoutSeqnum(sent[0])), Hex(ExpectedSendMessage(clocking)));
    EXPECT_EQ(Hex(WithoutSeqnum(sent[1])), Hex(ExpectedSendMessage(unicast)));

    // The device's answers come back as status messages and reach the model.
    ASSERT_TRUE(voduzo_.Send(StatusEvent(ClockingStatus(3, {9}))));
    ASSERT_TRUE(voduzo_.Send(StatusEvent(UnicastClockingStatus({6}))));
    Settle();
    EXPECT_EQ(Ptp()->servo_state, 3u);
    EXPECT_EQ(Ptp()->multicast_port_state, 9u);
    EXPECT_EQ(Ptp()->unicast_port_state, 6u);
}

INSTANTIATE_TEST_SUITE_P(Actions, ServiceLinkActionTest,
                         testing::Values(ActionCase{"ptp_enabled_and_active", true, 1, true},
                                         ActionCase{"ptp_disabled", false, 1, false},
                                         ActionCase{"inactive", true, 0, false}),
                         [](const testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

// ---- Malformed datagrams from the services ----

struct MalformedCase {
    const char* name;
    Bytes datagram;
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Five 16-bit values in host order, 10 bytes in all, so a size field of 10 describes a bare head.
// In the cases below the last value tells the kind of message: 0 for a request, 1 for an answer, 2
// for an event.
Bytes IpcHead(uint16_t version, uint16_t size, uint16_t seqnum, uint16_t opcode, uint16_t status)
{
    Bytes bytes;
    PutHost16(bytes, version);
    PutHost16(bytes, size);
    PutHost16(bytes, seqnum);
    PutHost16(bytes, opcode);
    PutHost16(bytes, status);
    return bytes;
}

class ServiceLinkMalformedVoduzoTest : public LinkHarness, public testing::WithParamInterface<MalformedCase> {};

TEST_P(ServiceLinkMalformedVoduzoTest, ChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const size_t events = seen_.size();
    ASSERT_TRUE(voduzo_.Send(GetParam().datagram));
    Settle();
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kConnected);
    EXPECT_EQ(seen_.size(), events);
    EXPECT_EQ(Ptp()->servo_state, kServoBefore);
    EXPECT_EQ(Ptp()->multicast_port_state, kMulticastBefore);
    EXPECT_EQ(Ptp()->unicast_port_state, kUnicastBefore);

    // Keep-alives still go through afterwards.
    RunFor(20 * kSecond);
    // Four no-op rounds have passed. A malformed datagram that disturbed the matching of answers
    // to requests would show up here as a miss or a lost connection.
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kConnected);
    EXPECT_EQ(ruvid_voduzo_get_misses(link_), 0u);
    EXPECT_EQ(seen_.size(), events);
}

// The size cases lie in one direction each: one head claims 200 bytes where 10 were sent, another
// claims 4, less than a head, with 12 more bytes behind it. The channel message without a message
// has a correct size of 10 + 6 = 16 but nothing usable inside.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ServiceLinkMalformedVoduzoTest,
    testing::Values(
        MalformedCase{"empty", {}},
        MalformedCase{"shorter_than_a_head", {0x00, 0x12, 0x0a, 0x00, 0x01}},
        MalformedCase{"unknown_major_version", IpcHead(0x2000, 10, 1, 0x0000, 1)},
        MalformedCase{"size_beyond_the_datagram", IpcHead(0x1200, 200, 1, 0x0510, 2)},
        MalformedCase{"size_below_a_head", WithTail(IpcHead(0x1200, 4, 1, 0x0510, 2), 12, 0)},
        MalformedCase{"answer_nobody_asked_for", IpcHead(0x1200, 10, 0x7777, 0x0000, 1)},
        MalformedCase{"request_from_the_service", IpcHead(0x1200, 10, 0x7777, 0x0000, 0)},
        MalformedCase{"unknown_event", IpcHead(0x1200, 10, 0x7777, 0x0999, 2)},
        MalformedCase{"channel_message_without_message", WithTail(IpcHead(0x1200, 16, 1, 0x0510, 2), 6, 0)},
        MalformedCase{"garbage", WithTail({}, 300, 0xA5)}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// The way the garbage travels: as a bare datagram, or as the body of an event with a known or an
// unknown opcode, so that different stages of decoding get to see it.
enum class CmmGarbage { RawDatagram, OptionsEvent, StateEvent, UnknownEvent };

struct MalformedCmmCase {
    const char* name;
    bool waiting_for_state;
    CmmGarbage garbage;
};

void PrintTo(const MalformedCmmCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceLinkMalformedCmmTest : public LinkHarness, public testing::WithParamInterface<MalformedCmmCase> {};

TEST_P(ServiceLinkMalformedCmmTest, ChangesNothing)
{
    const MalformedCmmCase& c = GetParam();
    const ruvi_voduzo_state_t settled = c.waiting_for_state ? kCmmConnected : kConnected;
    // Without a READY state the link stays in CMM_CONNECTED, where it depends on state events;
    // garbage in place of one must not let it go on.
    if (c.waiting_for_state)
        cmm_.State().system_status = CMM_SYSTEM_STATUS_CHANGING;
    ASSERT_NO_FATAL_FAILURE(StartLink());
    ASSERT_TRUE(RunUntilState(settled, 20));
    Settle();
    const size_t events = seen_.size();
    const Bytes garbage(40, 0xA5);
    switch (c.garbage) {
        case CmmGarbage::RawDatagram:
            cmm_.SendRawDatagram(garbage);
            break;
        case CmmGarbage::OptionsEvent:
            cmm_.SendRawEvent(CMMP_OPCODE_OPTIONS_EVENT, garbage);
            break;
        case CmmGarbage::StateEvent:
            cmm_.SendRawEvent(CMMP_OPCODE_STATE_EVENT, garbage);
            break;
        case CmmGarbage::UnknownEvent:
            cmm_.SendRawEvent(0x0999, garbage);
            break;
    }
    Settle();
    // Long enough for one keep-alive of the cmm client, which come every 10 s, and two no-ops of
    // the link, so damage that shows up later is seen too.
    RunFor(12 * kSecond);
    EXPECT_EQ(ruvid_voduzo_get_state(link_), settled);
    EXPECT_EQ(seen_.size(), events);
    EXPECT_EQ(cmm_client_get_connection_state(ruvid_voduzo_get_cmm_client(link_)), CMM_CONNECTION_STATE_CONNECTED);

    if (c.waiting_for_state) {
        cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
        // A genuine event after the garbage must still be understood, which shows that the link
        // kept listening and did not merely stand still.
        cmm_.SendStateEvent();
        ASSERT_TRUE(RunUntilState(kConnected, 5));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ServiceLinkMalformedCmmTest,
    testing::Values(MalformedCmmCase{"raw_datagram_while_connected", false, CmmGarbage::RawDatagram},
                    MalformedCmmCase{"options_event_while_connected", false, CmmGarbage::OptionsEvent},
                    MalformedCmmCase{"state_event_while_connected", false, CmmGarbage::StateEvent},
                    MalformedCmmCase{"unknown_event_while_connected", false, CmmGarbage::UnknownEvent},
                    MalformedCmmCase{"raw_datagram_while_waiting", true, CmmGarbage::RawDatagram},
                    MalformedCmmCase{"options_event_while_waiting", true, CmmGarbage::OptionsEvent},
                    MalformedCmmCase{"state_event_while_waiting", true, CmmGarbage::StateEvent}),
    [](const testing::TestParamInfo<MalformedCmmCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceLinkTest, UnreadableCmmConnectAnswerIsAFailedAttempt)
{
    // The Connect is answered, but with a body of 7 bytes that cannot be decoded. The link must
    // treat this as a failure in CMM_CONNECTING; resetting the body later brings the normal answer
    // back for the next attempt.
    cmm_.behaviour.connect_body = Bytes(7, 0xEE);
    ASSERT_NO_FATAL_FAILURE(StartLink());
    ASSERT_TRUE(RunUntilState(kDisconnected, 5));
    EXPECT_NE(ruvid_voduzo_get_error(link_), HAL_ERROR_SUCCESS);
    EXPECT_EQ(StateLeftForDisconnected(), "CMM_CONNECTING");
    cmm_.behaviour.connect_body.reset();
    ASSERT_TRUE(RunUntilState(kConnected, 10));
}

// ---- Lifecycle ----

TEST_F(ServiceLinkTest, CreationRefusesMissingArguments)
{
    ruvid_voduzo* link = nullptr;
    EXPECT_EQ(ruvid_voduzo_new(nullptr, &link), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvid_voduzo_new(&env_, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // An environment with a log but no event loop, which the link cannot do without. The output
    // pointer must still be null after all the refused calls.
    hal_env without_loop{log_.log(), nullptr, 1, 0};
    EXPECT_EQ(ruvid_voduzo_new(&without_loop, &link), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(link, nullptr);

    // Created with the fixed addresses and nothing opened.
    ASSERT_EQ(ruvid_voduzo_new(&env_, &link), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ruvid_voduzo_get_state(link), kDisconnected);
    // Neither client has a socket before initialise, so creating and deleting a link with the
    // fixed addresses sends nothing to services that may run on this machine.
    EXPECT_EQ(cmm_client_get_socket(ruvid_voduzo_get_cmm_client(link)), HAL_SOCKET_NONE);
    EXPECT_EQ(voduzo_client_get_socket(ruvid_voduzo_get_voduzo_client(link)), HAL_SOCKET_NONE);
    ruvid_voduzo_delete(link);
}

TEST_F(ServiceLinkTest, InitialiseRefusesBadArgumentsAndASecondCall)
{
    ASSERT_NO_FATAL_FAILURE(CreateLink());
    EXPECT_EQ(ruvid_voduzo_initialise(nullptr, kInterfaceName, kMac.data()), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvid_voduzo_initialise(link_, nullptr, kMac.data()), HAL_ERROR_INVALIDPARAMETER);
    EXPECT_EQ(ruvid_voduzo_initialise(link_, kInterfaceName, nullptr), HAL_ERROR_INVALIDPARAMETER);
    // A refused call must leave the link unstarted; otherwise the valid initialise that follows
    // would be refused as a second one.
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kDisconnected);

    ASSERT_NO_FATAL_FAILURE(StartLink());
    // Refused both while the first attempt is under way and once connected, and in neither case
    // may it disturb the running link.
    EXPECT_EQ(ruvid_voduzo_initialise(link_, kInterfaceName, kMac.data()), HAL_ERROR_INVALIDSTATE);
    ASSERT_TRUE(RunUntilState(kConnected, 20));
    EXPECT_EQ(ruvid_voduzo_initialise(link_, kInterfaceName, kMac.data()), HAL_ERROR_INVALIDSTATE);
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kConnected);
}

TEST_F(ServiceLinkTest, LongInterfaceNamesAreCut)
{
    ASSERT_NO_FATAL_FAILURE(CreateLink());
    // Of the 80 characters 62 are kept. The call succeeds all the same: a long name is shortened
    // and not rejected.
    const std::string name(80, 'n');
    ASSERT_EQ(ruvid_voduzo_initialise(link_, name.c_str(), kMac.data()), HAL_ERROR_SUCCESS);
    EXPECT_EQ(std::string(ruvid_voduzo_get_interface_name(link_)), std::string(62, 'n'));
}

TEST_F(ServiceLinkTest, TerminateTellsBothServicesRaisesNoEventAndStaysDown)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // The counts are taken before terminate so that its own effects can be told apart: one more
    // cmm Disconnect, one Disconnect to the other service, and no event, although the state
    // changes. The owner hears nothing because it made the call itself.
    const size_t events = seen_.size();
    const size_t cmm_disconnects = cmm_.CountReceived(CMMP_OPCODE_DISCONNECT);
    ASSERT_EQ(ruvid_voduzo_terminate(link_), HAL_ERROR_SUCCESS);
    Settle();

    EXPECT_EQ(ruvid_voduzo_get_state(link_), kDisconnected);
    EXPECT_EQ(seen_.size(), events);
    EXPECT_EQ(cmm_.CountReceived(CMMP_OPCODE_DISCONNECT), cmm_disconnects + 1);
    EXPECT_EQ(VoduzoReceived(VODUZO_IPC_OPCODE_DISCONNECT), 1u);
    EXPECT_EQ(cmm_client_get_socket(ruvid_voduzo_get_cmm_client(link_)), HAL_SOCKET_NONE);

    // No retry follows.
    const size_t connects = CmmConnects();
    // Six retry pauses long, so a retry timer left running by terminate would have started a new
    // attempt by now.
    RunFor(30 * kSecond);
    EXPECT_EQ(ruvid_voduzo_get_state(link_), kDisconnected);
    EXPECT_EQ(CmmConnects(), connects);
    EXPECT_EQ(seen_.size(), events);

    // A terminated link may start again; terminating twice is harmless.
    ASSERT_EQ(ruvid_voduzo_initialise(link_, kInterfaceName, kMac.data()), HAL_ERROR_SUCCESS);
    ASSERT_TRUE(RunUntilState(kConnected, 20));
    EXPECT_EQ(ruvid_voduzo_terminate(link_), HAL_ERROR_SUCCESS);
    // Terminating a link that is already down and terminating none at all both succeed, so
    // shutdown code need not check first.
    EXPECT_EQ(ruvid_voduzo_terminate(link_), HAL_ERROR_SUCCESS);
    EXPECT_EQ(ruvid_voduzo_terminate(nullptr), HAL_ERROR_SUCCESS);
    ruvid_voduzo_delete(nullptr);
}

TEST_F(ServiceLinkTest, DeleteInAnyStateLeavesNothingBehind)
{
    // Each state the link can be deleted in: a pending timer, an outstanding
    // request or both.
    for (ruvi_voduzo_state_t target : {kCmmConnecting, kCmmConnected, kConnected, kDisconnected}) {
        if (target == kCmmConnected)
            cmm_.State().system_status = CMM_SYSTEM_STATUS_CHANGING;
        else
            cmm_.State().system_status = CMM_SYSTEM_STATUS_READY;
        if (target == kDisconnected)
            voduzo_.SetStatus(VODUZO_IPC_OPCODE_CONNECT, VODUZO_IPC_STATUS_INTERNAL_ERROR);
        ASSERT_NO_FATAL_FAILURE(StartLink());
        ASSERT_TRUE(RunUntilState(target, 20)) << StateName(target);
        ruvid_voduzo_delete(link_);
        // Null makes the next StartLink create a new link and keeps TearDown from deleting this
        // one twice. The 40 s that follow are longer than the 31 s supervision and the 18 s of
        // no-op rounds, so a callback left in the loop would fire on the deleted link here.
        link_ = nullptr;
        // The loop holds nothing of it any more.
        RunFor(40 * kSecond);
        // Taken back so that the refusal is gone before another link is started.
        voduzo_.ClearStatus(VODUZO_IPC_OPCODE_CONNECT);
    }
}

}  // namespace
