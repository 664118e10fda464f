/*
 * Checks the text of both kinds of status message and what the calls around them do to the
 * runtime's state. The fixture puts a region in memory in the client's place, so a test sets state
 * through the public calls, then either formats a message into its own buffer or takes what was
 * sent from the channel. The channel holds one message, so a test that sends again must take the
 * last one first, unless the refusal is what it checks. Timer behaviour is driven by running ticks
 * by hand on the test's thread.
 */
#include "runtime/status_messages.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "lib/error_numbers.h"
#include "runtime/testing/runtime_fixture.h"

namespace {

class StatusMessage : public RuntimeStepsTest {};

// Half of the range 0.2 to 0.6 is 0.4, the fraction expected here. The comparison of the whole
// text also fixes the order of the lines.
TEST_F(StatusMessage, TimerMessageMapsProgressOntoTheRange) {
  runtime.init_data.fraction_done_start = 0.2;
  runtime.init_data.fraction_done_end = 0.6;
  zivra_fraction_done(0.5);
  zivra_need_network();
  zivra_network_usage(1536, 0.5);
  char msg[STATUS_MSG_SIZE];
  format_timer_status_message(msg, sizeof(msg), 12.5, 3);
  EXPECT_STREQ(
      "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
      "<checkpoint_cpu_time>3.000000e+00</checkpoint_cpu_time>\n"
      "<want_network>1</want_network>\n"
      "<fraction_done>4.000000e-01</fraction_done>\n"
      "<bytes_sent>1536.000000</bytes_sent>\n"
      "<bytes_received>0.500000</bytes_received>\n",
      msg);
}

// After the reset the fraction is -1, no network is wanted and the byte counts are 0, so only the
// two CPU times remain, written even when 0.
TEST_F(StatusMessage, TimerMessageLeavesOutWhatIsNotSet) {
  char msg[STATUS_MSG_SIZE];
  format_timer_status_message(msg, sizeof(msg), 0, 0);
  EXPECT_STREQ(
      "<current_cpu_time>0.000000e+00</current_cpu_time>\n"
      "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n",
      msg);
}

TEST_F(StatusMessage, ReportSendsTheValuesUnmapped) {
  // The range is set only to show that it is not applied: the 0.5 must come out as 0.5, not as
  // 0.4.
  runtime.init_data.fraction_done_start = 0.2;
  runtime.init_data.fraction_done_end = 0.6;
  EXPECT_EQ(0, zivra_report_app_status(100, 90, 0.5, 4321, 2e6, 0));
  EXPECT_EQ(
      "<current_cpu_time>1.000000e+02</current_cpu_time>\n"
      "<checkpoint_cpu_time>9.000000e+01</checkpoint_cpu_time>\n"
      "<fraction_done>5.000000e-01</fraction_done>\n"
      "<other_pid>4321</other_pid>\n"
      "<bytes_sent>2000000.000000</bytes_sent>\n",
      take(region.app_status));
  EXPECT_EQ(0, zivra_report_app_status_simple(1, 1, 1));
  EXPECT_EQ(
      "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
      "<checkpoint_cpu_time>1.000000e+00</checkpoint_cpu_time>\n"
      "<fraction_done>1.000000e+00</fraction_done>\n",
      take(region.app_status));
}

// Guards the cached text behind zivra_report_app_status. The rows cover a repeat, a change in each
// single value and a return to the first values after others.
TEST_F(StatusMessage, RepeatedReportsCarryTheirOwnValues) {
  // The same values twice, then each value changed alone: every message is
  // the one its own values give.
  struct Report {
    double cpu_time, checkpoint_cpu_time, fraction_done;
    int other_pid;
    double bytes_sent, bytes_received;
  } const reports[] = {
      {10, 5, 0.25, 0, 0, 0},    {10, 5, 0.25, 0, 0, 0},  {11, 5, 0.25, 0, 0, 0},
      {11, 6, 0.25, 0, 0, 0},    {11, 6, 0.5, 0, 0, 0},   {11, 6, 0.5, 77, 0, 0},
      {11, 6, 0.5, 77, 1e3, 0},  {11, 6, 0.5, 77, 1e3, 9}, {11, 6, 0.5, 77, 1e3, 9},
      {10, 5, 0.25, 0, 0, 0},
  };
  for (const Report& r : reports) {
    SCOPED_TRACE(r.cpu_time);
    ASSERT_EQ(0, zivra_report_app_status(r.cpu_time, r.checkpoint_cpu_time, r.fraction_done,
                                         r.other_pid, r.bytes_sent, r.bytes_received));
    char expected[STATUS_MSG_SIZE];
    // The expected text is formatted afresh for each row, past the cache, so a stale cached
    // message would differ from it.
    format_app_status_message(expected, sizeof(expected), r.cpu_time, r.checkpoint_cpu_time,
                              r.fraction_done, r.other_pid, r.bytes_sent, r.bytes_received);
    EXPECT_EQ(expected, take(region.app_status));
  }
}

TEST_F(StatusMessage, WideByteCountsStayWhole) {
  // "%f" of 1e300 is 308 characters; the message has room for it.
  char wide[400];
  // The 308 characters and the 26 of tags and newline make 334, which fits the 400 of the buffer.
  snprintf(wide, sizeof(wide), "<bytes_sent>%f</bytes_sent>\n", 1e300);
  zivra_network_usage(1e300, 0);
  char msg[STATUS_MSG_SIZE];
  format_timer_status_message(msg, sizeof(msg), 0, 0);
  EXPECT_NE(nullptr, strstr(msg, wide)) << msg;
  format_app_status_message(msg, sizeof(msg), 0, 0, 0, 0, 1e300, 0);
  EXPECT_NE(nullptr, strstr(msg, wide)) << msg;
}

TEST_F(StatusMessage, FullChannelDropsTheReport) {
  EXPECT_EQ(0, zivra_report_app_status_simple(1, 1, 0.1));
  // The first report has not been taken, so the channel is full. The refused report must not
  // replace the waiting message, which the fraction 0.1 shows.
  EXPECT_EQ(ERR_WRITE, zivra_report_app_status_simple(2, 2, 0.2));
  EXPECT_NE(std::string::npos, take(region.app_status).find("1.000000e-01"))
      << "the first message stays";
}

TEST_F(StatusMessage, StandaloneSendsNothing) {
  // A region is there: only the standalone flag keeps the messages back,
  // and the second call would find the channel full if the first had sent.
  runtime.standalone = true;
  EXPECT_EQ(0, zivra_report_app_status_simple(1, 1, 0.1));
  EXPECT_EQ(0, zivra_report_app_status_simple(1, 1, 0.1));
  // Ten ticks make one second, time enough for the timer to report if the standalone flag did not
  // stop it.
  runtime.options.send_status_messages = 1;
  ASSERT_TRUE(ticks(10));
  EXPECT_EQ("", take(region.app_status));
}

TEST_F(StatusMessage, NetworkRequests) {
  // Before any request the network counts as available; only zivra_need_network turns the poll to
  // 1.
  EXPECT_EQ(0, zivra_network_poll());
  zivra_need_network();
  EXPECT_EQ(1, zivra_network_poll());
  ASSERT_TRUE(region.control_request.send("<network_available/>"));
  runtime.options.handle_control_messages = 1;
  // One tick is enough for the runtime to take the control message and apply it.
  ASSERT_TRUE(ticks(1));
  EXPECT_EQ(0, zivra_network_poll());
  zivra_network_done();
  EXPECT_FALSE(runtime.want_network);
}

TEST_F(StatusMessage, StatusCopyAndProgress) {
  zivra_status.suspended = 1;
  zivra_status.wss = 2.5;
  ZIVRA_STATUS copy;
  EXPECT_EQ(0, zivra_get_status(&copy));
  EXPECT_EQ(1, copy.suspended);
  EXPECT_EQ(2.5, copy.wss);
  // -1 is the value before any progress is set, and it keeps the fraction line out of the timer's
  // message.
  EXPECT_EQ(-1, zivra_get_fraction_done());
  zivra_fraction_done(0.25);
  EXPECT_EQ(0.25, zivra_get_fraction_done());
}

}  // namespace
