// The ruvip message logger: one head line, then what the body holds for the
// messages that carry one, or the invalid-payload line when it does not decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ruvip.h"
#include "ruvip_test_support.h"
#include "test_ruvi_support.h"
#include "zgcp2_message.h"

namespace ruvip_log_test {

using namespace ruvi_test;

namespace {

using namespace ruvip_test;

using Lines = std::vector<std::string>;

// Head: version 0x1000, seqnum 0x0042, then opcode and status.
message_ptr received(uint16_t opcode, uint16_t status, const Bytes& body)
{
    // The sequence number is fixed at 0x0042 and no size is passed in. The second field of the
    // expected head lines is 10 plus the body length, so an empty body gives 0x000a and the
    // 18-byte IGMP body gives 0x001c.
    return received_datagram(0x0042, opcode, status, body);
}

// Words are big-endian. The pair 0x02, 0x00 is the rate 512 that the component test reads back,
// and the 0x00, 0x03 before it is version 3. Change these bytes together with igmp_block, which
// sets the same values by hand.
const Bytes kIgmpBody = {0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x07, 0x00, 0x03, 0x02, 0x00, 0x00, 0x01};

// These 28 bytes must decode to the same values as daemon_limits(), because limits_block logs that
// struct as the expected text. Changing one without the other breaks the Connect response test.
const Bytes kLimitsBody = {0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x66, 0x00, 0x03, 0x00, 0x01,
                           0x04, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x04, 0x00, 0x02};

// The name a.conf has six characters, matching the 0x0006 ahead of it. The logger is expected to
// show it as the source, with an empty dest.
const Bytes kServerConfigBody = {0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 'a', '.', 'c', 'o', 'n', 'f', 0x00, 0x00};

// The lines ruvi's own loggers write for a block, for comparison.
Lines igmp_block(int indent)
{
    // Builds the expected text from hand-set fields on a device of its own, so a decoding mistake
    // in the scratch device cannot also slip into the expectation.
    log_capture capture;
    device_ptr device = make_device(daemon_limits());
    ruvi_igmp* igmp = ruvi_device_get_igmp(device.get());
    igmp->config_flags = RUVI_IGMP_CONFIG_ENABLED;
    igmp->version = 3;
    igmp->rate = 512;
    igmp->daemon_status = RUVI_DAEMON_STATUS_RUNNING;
    ruvi_component_data data{};
    ruvi_component_data_init_device(&data, RUVI_COMPONENT_TYPE_IGMP, device.get());
    // The masks travel in the component data rather than in the igmp struct, so they have to be
    // set separately to match the message body.
    data.masks = {0x0001, 0x0000, 0x0007};
    ruvi_log_component_data(capture.log(), log_capture::kLevel, &data, indent);
    return capture.lines();
}

Lines limits_block(int indent)
{
    log_capture capture;
    ruvi_limits limits = daemon_limits();
    ruvi_log_limits(capture.log(), log_capture::kLevel, &limits, indent);
    return capture.lines();
}

// head is taken by value, so the caller's list stays unchanged while the block lines are appended
// after it.
Lines join(Lines head, const Lines& rest)
{
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

TEST(RuvipLogMessage, HeadLineShowsEveryFieldWithItsText)
{
    log_capture capture;
    device_ptr scratch = make_device(daemon_limits());
    // Status is given in decimal but logged in hex: 257 appears as 0x0101 and 49 as 0x0031. The
    // unknown opcode text is split into adjacent literals because two question marks followed by a
    // closing parenthesis form a trigraph, which could turn into a bracket.
    const struct {
        uint16_t opcode;
        uint16_t status;
        int indent;
        const char* line;
    } cases[] = {
        {0x0000, 0, 0, "0x1000 0x000a 0x0042 0x0000 (Null) 0x0000 (Request)"},
        {0x0200, 1, 2, "  0x1000 0x000a 0x0042 0x0200 (RESET) 0x0001 (Response)"},
        {0x0260, 257, 4, "    0x1000 0x000a 0x0042 0x0260 (YIELD) 0x0101 (INVALIDDATA)"},
        {0x0999, 49, 0, "0x1000 0x000a 0x0042 0x0999 (?" "?" "?) 0x0031 (Unrecognised opcode)"},
        // The Connect request and a refused copy carry no body to show.
        {0x0001, 0, 0, "0x1000 0x000a 0x0042 0x0001 (Connect) 0x0000 (Request)"},
        {0x0300, 259, 0, "0x1000 0x000a 0x0042 0x0300 (COPY_SERVER_CONFIG) 0x0103 (POLICY)"},
    };
    for (const auto& c : cases) {
        message_ptr message = received(c.opcode, c.status, {});
        EXPECT_EQ(HAL_ERROR_SUCCESS,
                  ruvip_log_message(capture.log(), log_capture::kLevel, message.get(), c.indent, scratch.get()));
        // One capture serves all the cases, so this comparison relies on lines() handing over the
        // gathered lines and leaving the capture empty for the next message.
        EXPECT_EQ(Lines{c.line}, capture.lines());
    }
}

TEST(RuvipLogMessage, ComponentIsDecodedIntoTheScratchDeviceAndLogged)
{
    log_capture capture;
    device_ptr scratch = make_device(daemon_limits());
    message_ptr message = received(RUVIP_OPCODE_IGMP, ZGCP2_SC_EVENT, kIgmpBody);

    ASSERT_EQ(HAL_ERROR_SUCCESS,
              ruvip_log_message(capture.log(), log_capture::kLevel, message.get(), 2, scratch.get()));

    // The body is indented two columns deeper than its head line, so a message logged at 2 has its
    // block at 4.
    Lines expected = join({"  0x1000 0x001c 0x0042 0x0150 (IGMP) 0x0002 (Event)"}, igmp_block(4));
    EXPECT_EQ(expected, capture.lines());
    // Checks the side effect as well as the text: decoding leaves the received rate in the
    // caller's scratch device.
    EXPECT_EQ(512, ruvi_igmp_get_rate(ruvi_device_get_igmp(scratch.get())));
}

TEST(RuvipLogMessage, UndecodableComponentShowsInvalidPayload)
{
    log_capture capture;
    device_ptr scratch = make_device(daemon_limits());
    // Whatever the status, a component body is decoded: here an error response
    // without a body.
    message_ptr message = received(RUVIP_OPCODE_BASE, 257, {});

    // A body that does not decode is reported in the log, not through the return value, which
    // stays HAL_ERROR_SUCCESS.
    ASSERT_EQ(HAL_ERROR_SUCCESS,
              ruvip_log_message(capture.log(), log_capture::kLevel, message.get(), 0, scratch.get()));

    Lines expected = {"0x1000 0x000a 0x0042 0x0110 (BASE) 0x0101 (INVALIDDATA)", "  INVALID PAYLOAD!"};
    EXPECT_EQ(expected, capture.lines());
}

TEST(RuvipLogMessage, ConnectResponseShowsTheLimits)
{
    log_capture capture;
    message_ptr message = received(RUVIP_OPCODE_CONNECT, ZGCP2_SC_RESPONSE, kLimitsBody);

    // Limits are shown without a device, so a null scratch is accepted here, unlike for a
    // component message.
    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_log_message(capture.log(), log_capture::kLevel, message.get(), 0, nullptr));

    Lines expected = join({"0x1000 0x0026 0x0042 0x0001 (Connect) 0x0001 (Response)"}, limits_block(2));
    EXPECT_EQ(expected, capture.lines());
}

TEST(RuvipLogMessage, ServerConfigRequestShowsBothNames)
{
    log_capture capture;
    // The first and third cases carry the same body and differ in opcode and status; the response
    // prints only its head line, though its size field still counts the body as 0x0018. The second
    // case announces 0x0009 but ends right there, so it cannot decode.
    const struct {
        uint16_t opcode;
        uint16_t status;
        Bytes body;
        Lines lines;
    } cases[] = {
        {RUVIP_OPCODE_COPY_SERVER_CONFIG,
         ZGCP2_SC_REQUEST,
         kServerConfigBody,
         {"0x1000 0x0018 0x0042 0x0300 (COPY_SERVER_CONFIG) 0x0000 (Request)", "  source=\"a.conf\" dest=\"\""}},
        {RUVIP_OPCODE_MOVE_SERVER_CONFIG,
         ZGCP2_SC_REQUEST,
         {0x00, 0x02, 0x00, 0x09},
         {"0x1000 0x000e 0x0042 0x0301 (MOVE_SERVER_CONFIG) 0x0000 (Request)", "  INVALID PAYLOAD!"}},
        // Responses to them have no body.
        {RUVIP_OPCODE_MOVE_SERVER_CONFIG,
         ZGCP2_SC_RESPONSE,
         kServerConfigBody,
         {"0x1000 0x0018 0x0042 0x0301 (MOVE_SERVER_CONFIG) 0x0001 (Response)"}},
    };
    for (const auto& c : cases) {
        message_ptr message = received(c.opcode, c.status, c.body);
        EXPECT_EQ(HAL_ERROR_SUCCESS, ruvip_log_message(capture.log(), log_capture::kLevel, message.get(), 0, nullptr));
        EXPECT_EQ(c.lines, capture.lines());
    }
}

TEST(RuvipLogMessage, BrokenLimitsShowInvalidPayload)
{
    log_capture capture;
    // Only the first four bytes of the limits body are present, giving a size of 10 + 4 = 0x000e.
    message_ptr message = received(RUVIP_OPCODE_CONNECT, ZGCP2_SC_RESPONSE, {0x00, 0x06, 0x00, 0x00});

    ASSERT_EQ(HAL_ERROR_SUCCESS, ruvip_log_message(capture.log(), log_capture::kLevel, message.get(), 0, nullptr));

    Lines expected = {"0x1000 0x000e 0x0042 0x0001 (Connect) 0x0001 (Response)", "  INVALID PAYLOAD!"};
    EXPECT_EQ(expected, capture.lines());
}

TEST(RuvipLogMessage, MissingArguments)
{
    log_capture capture;
    // Without a message there is nothing to print, so the call fails before writing even a head
    // line.
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER, ruvip_log_message(capture.log(), log_capture::kLevel, nullptr, 0, nullptr));
    EXPECT_TRUE(capture.lines().empty());
    // A component cannot be shown without a scratch device; the head line still is.
    message_ptr message = received(RUVIP_OPCODE_IGMP, ZGCP2_SC_EVENT, kIgmpBody);
    EXPECT_EQ(HAL_ERROR_INVALIDPARAMETER,
              ruvip_log_message(capture.log(), log_capture::kLevel, message.get(), 0, nullptr));
    // The error comes after the head line has been written, so a caller that gets
    // HAL_ERROR_INVALIDPARAMETER may still find output in its log.
    EXPECT_EQ(Lines{"0x1000 0x001c 0x0042 0x0150 (IGMP) 0x0002 (Event)"}, capture.lines());
    // A NULL logger writes nothing and still decodes safely.
    device_ptr scratch = make_device(daemon_limits());
    // Reuses the same IGMP message, now with a scratch device, so the missing logger is the only
    // difference from a normal call.
    EXPECT_EQ(HAL_ERROR_SUCCESS, ruvip_log_message(nullptr, log_capture::kLevel, message.get(), 0, scratch.get()));
}

}  // namespace

}  // namespace ruvip_log_test
