/*
 * Checks how the checkpoint period is derived, how the countdown makes a checkpoint due, and how
 * completing one restarts it. The tests set fields of the globals runtime and runtime_init_data
 * directly and let time pass with ticks(), ten of which make one second of countdown.
 */
#include "runtime/checkpoint.h"

#include <climits>

#include <gtest/gtest.h>

#include "runtime/testing/runtime_fixture.h"

namespace {

class Checkpoint : public RuntimeStepsTest {};

// Truncation comes before the test for zero, so 0.5 becomes 0 and gives the default of 300, as
// does -5. The floor raises 120 to 600 but leaves 900 alone.
TEST_F(Checkpoint, EffectivePeriod) {
  struct Case {
    double checkpoint_period;
    int floor;
    int expected;
  } cases[] = {
      {0, 0, 300},       {120.9, 0, 120},    {120, 600, 600},
      {900, 600, 900},   {0.5, 0, 300},      {-5, 0, 300},
      {1e12, 0, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checkpoint_period);
    runtime_init_data.checkpoint_period = c.checkpoint_period;
    runtime.checkpoint_period_floor = c.floor;
    EXPECT_EQ(c.expected, effective_checkpoint_period());
  }
}

TEST_F(Checkpoint, DueOnlyAfterTheCountdownRanOut) {
  runtime.seconds_to_checkpoint = 3;
  // Three seconds are 30 ticks, so 29 must not be enough.
  ASSERT_TRUE(ticks(29));
  EXPECT_FALSE(zivra_time_to_checkpoint());
  ASSERT_TRUE(ticks(1));
  ASSERT_TRUE(zivra_time_to_checkpoint());
  EXPECT_EQ(1, runtime.critical_depth) << "a due checkpoint opens a critical section";

  // Restarted at the effective period: no period and no floor give 300 s.
  runtime_init_data.checkpoint_period = 0;
  runtime_init_data.wu_cpu_time = 100;
  runtime.worker_cpu_time = 5;
  EXPECT_EQ(0, zivra_checkpoint_completed());
  // A call that finds nothing due opens no critical section, so the depth checked next must be 0.
  EXPECT_FALSE(zivra_time_to_checkpoint());
  EXPECT_EQ(0, runtime.critical_depth);
  EXPECT_EQ(300, runtime.seconds_to_checkpoint);
  // The 100 seconds from the init data plus the worker's 5.
  EXPECT_EQ(105, runtime.checkpoint_cpu_time);
  double cpu_time = 0;
  zivra_wu_cpu_time(&cpu_time);
  EXPECT_EQ(105, cpu_time);
}

// The floor lengthens a running countdown but never shortens it, and is stored in both cases.
TEST_F(Checkpoint, MinimumPeriodRaisesAShorterCountdown) {
  struct Case {
    int countdown;
    int floor;
    int expected;
  } cases[] = {{120, 600, 600}, {900, 600, 900}};
  for (const Case& c : cases) {
    runtime.seconds_to_checkpoint = c.countdown;
    EXPECT_EQ(0, zivra_set_min_checkpoint_period(c.floor));
    EXPECT_EQ(c.expected, runtime.seconds_to_checkpoint);
    EXPECT_EQ(c.floor, runtime.checkpoint_period_floor);
  }
}

TEST_F(Checkpoint, CountdownPausesWhileACheckpointIsDue) {
  runtime.seconds_to_checkpoint = 1;
  // Fifty ticks are five seconds, well past the one second set; the countdown must stay at 0 until
  // the checkpoint is completed.
  ASSERT_TRUE(ticks(50));
  EXPECT_TRUE(runtime.checkpoint_due);
  EXPECT_EQ(0, runtime.seconds_to_checkpoint);
}

}  // namespace
