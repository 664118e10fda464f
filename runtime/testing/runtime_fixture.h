// A fixture that drives the runtime's steps directly on the test's thread:
// fresh process-wide state, a region in memory in place of the client's, and
// a temporary current directory for the files the runtime writes.
#ifndef KAVLOR_RUNTIME_TESTING_RUNTIME_FIXTURE_H
#define KAVLOR_RUNTIME_TESTING_RUNTIME_FIXTURE_H

#include <string>

#include <gtest/gtest.h>

#include "lib/init_data.h"
#include "lib/testing/temp_dir.h"
#include "runtime/runtime_state.h"
#include "runtime/testing/test_client.h"
#include "runtime/timer_thread.h"

class RuntimeStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_runtime_state();
    runtime_init_data = APP_INIT_DATA();
    region.clear_region();
    runtime.client_shm = &region;
    runtime.heartbeat_deadline_tick = HEARTBEAT_GIVEUP_TICKS;
  }
  void TearDown() override {
    reset_runtime_state();
    runtime_init_data = APP_INIT_DATA();
  }

  // Runs n ticks of the timer thread; false if one of them ended the thread.
  bool ticks(int n) {
    for (int i = 0; i < n; i++) {
      if (timer_tick() == TIMER_ACTION::EXIT) return false;
    }
    return true;
  }

  // The message on an application-to-client channel, or "" (taking it).
  static std::string take(SHMEM_CHANNEL& channel) {
    char buf[SHMEM_MSG_SIZE];
    return channel.receive(buf) ? buf : "";
  }

  SHMEM_REGION region;
  TEMP_DIR dir;
  SCOPED_CWD in_dir{dir.path()};
};

#endif  // KAVLOR_RUNTIME_TESTING_RUNTIME_FIXTURE_H
