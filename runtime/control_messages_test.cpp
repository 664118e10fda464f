/*
 * Checks how heartbeat and control messages change the runtime's state, by passing message texts
 * straight to the functions the timer thread uses. Heartbeat tests look at the deadline, the
 * working set sizes and the network flag. Control tests cover requests that are merely recorded,
 * exits handed to the worker, and suspends or exits put off by a critical section. The state lives
 * in the globals runtime and zivra_status, so the table tests set it again before each row.
 */
#include "runtime/control_messages.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "lib/testing/wait_until.h"
#include "runtime/testing/runtime_fixture.h"

namespace {

class HeartbeatMessage : public RuntimeStepsTest {};

// The deadline is the current tick plus 300, here 1534. A message without the heartbeat element
// leaves it there, even though the tick count has moved on to 2000.
TEST_F(HeartbeatMessage, HeartbeatMovesTheDeadline) {
  runtime.tick_count = 1234;
  apply_heartbeat_message("<heartbeat/>");
  EXPECT_EQ(1234 + 300, runtime.heartbeat_deadline_tick);

  runtime.tick_count = 2000;
  apply_heartbeat_message("<wss>1</wss>");
  EXPECT_EQ(1234 + 300, runtime.heartbeat_deadline_tick) << "no heartbeat element";
}

// Each row starts from 5 and 7, so a value that is ignored shows as the old number and not as 0.
// The tag is searched with its opening bracket, which keeps "<wss>" from matching inside
// "<max_wss>".
TEST_F(HeartbeatMessage, WorkingSetSizes) {
  struct Case {
    const char* msg;
    double wss;
    double max_wss;
  } cases[] = {
      {"<heartbeat/><wss>1.5e9</wss><max_wss>2e9</max_wss>", 1.5e9, 2e9},
      {"<wss>abc</wss>", 0, 7},        // no digits read as 0
      {"<wss>1e999</wss>", 5, 7},      // overflow: ignored
      {"<max_wss>nan</max_wss>", 5, 7},  // not finite: ignored
      {"<max_wss>inf</max_wss>", 5, 7},
      {"<heartbeat/>", 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    zivra_status.wss = 5;
    zivra_status.max_wss = 7;
    apply_heartbeat_message(c.msg);
    EXPECT_EQ(c.wss, zivra_status.wss);
    EXPECT_EQ(c.max_wss, zivra_status.max_wss);
  }
}

TEST_F(HeartbeatMessage, SuspendNetwork) {
  struct Case {
    const char* msg;
    int network_suspended;
  } cases[] = {
      {"<heartbeat/><suspend_network/>", 1},
      {"<heartbeat/><suspend_network />", 1},
      {"<suspend_network>1</suspend_network>", 1},
      {"<suspend_network>0</suspend_network>", 0},
      {"<heartbeat/>", 0},  // every heartbeat message resets it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    // Starting from 1 makes the rows that expect 0 prove that the flag was really cleared.
    zivra_status.network_suspended = 1;
    apply_heartbeat_message(c.msg);
    EXPECT_EQ(c.network_suspended, zivra_status.network_suspended);
  }
}

class ControlMessage : public RuntimeStepsTest {};

// Without act_on_control the requests are only noted in zivra_status and no exit is handed over.
// Suspend is applied before resume whatever their order in the text, so both rows that hold the
// two elements end with suspended at 0.
TEST_F(ControlMessage, RecordedWhenTheApplicationActsItself) {
  struct Case {
    const char* msg;
    int suspended_before;
    int suspended, quit, abort, reread;
    bool network_available;
  } cases[] = {
      {"<suspend/>", 0, 1, 0, 0, 0, false},
      {"<resume/>", 1, 0, 0, 0, 0, false},
      {"<suspend/><resume/>", 0, 0, 0, 0, 0, false},
      {"<resume/><suspend/>", 1, 0, 0, 0, 0, false},
      {"<quit/>", 0, 0, 1, 0, 0, false},
      {"<abort/>", 1, 1, 0, 1, 0, false},
      {"<reread_app_info/>", 0, 0, 0, 0, 1, false},
      {"<network_available/>", 0, 0, 0, 0, 0, true},
      {"<something_else/>", 1, 1, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    reset_runtime_state();
    // Cleared by hand, so that a true afterwards can only come from the message.
    runtime.network_available = false;
    zivra_status.suspended = c.suspended_before;
    EXPECT_EQ(TIMER_ACTION::GO_ON, apply_control_message(c.msg));
    EXPECT_EQ(c.suspended, zivra_status.suspended);
    EXPECT_EQ(c.quit, zivra_status.quit_request);
    EXPECT_EQ(c.abort, zivra_status.abort_request);
    EXPECT_EQ(c.reread, zivra_status.reread_app_info);
    EXPECT_EQ(c.network_available, runtime.network_available);
    EXPECT_FALSE(runtime.timer_exit_pending);
  }
}

// Outside a critical section, act_on_control turns the request into an exit at once: 0 for quit
// and 194 for abort.
TEST_F(ControlMessage, QuitAndAbortHandAnExitToTheWorker) {
  struct Case {
    const char* msg;
    int exit_status;
  } cases[] = {{"<quit/>", 0}, {"<abort/>", 194}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    reset_runtime_state();
    runtime.options.act_on_control = 1;
    EXPECT_EQ(TIMER_ACTION::EXIT, apply_control_message(c.msg));
    EXPECT_TRUE(runtime.timer_exit_pending);
    EXPECT_EQ(c.exit_status, runtime.timer_exit_status);
  }
}

TEST_F(ControlMessage, QuitInsideACriticalSectionIsKeptForLater) {
  runtime.options.act_on_control = 1;
  runtime.critical_depth = 1;
  EXPECT_EQ(TIMER_ACTION::GO_ON, apply_control_message("<quit/>"));
  EXPECT_EQ(1, zivra_status.quit_request);
  EXPECT_FALSE(runtime.timer_exit_pending);
  // Any later message repeats the request; outside the section it exits.
  runtime.critical_depth = 0;
  // The message says nothing about quitting. The exit comes from quit_request, which stayed at 1
  // and is looked at again with each control message.
  EXPECT_EQ(TIMER_ACTION::EXIT, apply_control_message("<network_available/>"));
  EXPECT_EQ(0, runtime.timer_exit_status);
}

TEST_F(ControlMessage, SuspendInsideACriticalSectionIsDeferred) {
  runtime.options.act_on_control = 1;
  zivra_begin_critical_section();
  apply_control_message("<suspend/>");
  EXPECT_EQ(0, zivra_status.suspended);
  EXPECT_TRUE(runtime.deferred_suspend);

  // A resume before the section ends cancels it, and ending the section
  // does not hold the worker.
  apply_control_message("<resume/>");
  EXPECT_FALSE(runtime.deferred_suspend);
  // With the deferred suspend withdrawn this returns at once; otherwise the test would hang here,
  // as no other thread could send a resume.
  zivra_end_critical_section();
  EXPECT_EQ(0, zivra_status.suspended);
  EXPECT_EQ(0, runtime.critical_depth);
}

TEST_F(ControlMessage, DeferredSuspendHoldsTheWorkerAtTheEndOfTheSection) {
  runtime.options.act_on_control = 1;
  zivra_begin_critical_section();
  apply_control_message("<suspend/>");
  std::atomic<bool> section_ended{false};
  // Ending the section blocks until a resume arrives, so it runs on a thread of its own while the
  // test plays the timer thread.
  std::thread worker([&] {
    zivra_end_critical_section();
    section_ended = true;
  });
  ASSERT_TRUE(wait_until([] { return zivra_status.suspended == 1; }, 10));
  EXPECT_FALSE(section_ended) << "the worker is held while suspended";
  {
    // apply_control_message expects its caller to hold control_mutex, and here a second thread
    // really is using the same state.
    std::lock_guard<std::mutex> hold(runtime.control_mutex);
    apply_control_message("<resume/>");
  }
  EXPECT_TRUE(wait_until([&] { return section_ended.load(); }, 10));
  worker.join();
}

TEST_F(ControlMessage, CriticalSectionsNestAndNeverGoBelowZero) {
  zivra_begin_critical_section();
  zivra_begin_critical_section();
  zivra_end_critical_section();
  EXPECT_EQ(1, runtime.critical_depth);
  zivra_end_critical_section();
  // This third end has no matching begin and must leave the depth at 0, or the next begin would
  // not count as entering a section.
  zivra_end_critical_section();
  EXPECT_EQ(0, runtime.critical_depth);
}

}  // namespace
