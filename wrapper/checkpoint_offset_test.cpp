/*
 * Checks how a random value becomes a checkpoint offset in seconds and where the seed of that
 * value comes from. The second test repeats the seeding by hand with srand and rand and compares
 * the results.
 */
#include "wrapper/checkpoint_offset.h"

#include <gtest/gtest.h>

#include <utime.h>

#include <cstdlib>
#include <ctime>

#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"

namespace {

TEST(CheckpointOffsetTest, ScalesOneRandomValueToSecondsBelow600) {
  struct Case {
    int random_value;
    int offset;
  } cases[] = {{0, 0},        {2147483647, 400},  {1073741823, 199},
               {21474836, 399}, {1288490, 59}, {12884902, 0}};
  // The expected values fit value / 2147483647 * 100000, truncated, modulo 600: 12884902 gives
  // 600, which wraps to 0, and 21474836 gives 999, which leaves 399.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.random_value);
    EXPECT_EQ(checkpoint_offset_from(c.random_value), c.offset);
  }
}

TEST(CheckpointOffsetTest, TheSeedComesFromTheImageTimeAndTheClock) {
  SCOPED_TEMP_CWD slot;
  ASSERT_TRUE(write_test_file("vm_image.vdi", "disk"));
  struct utimbuf times {12345, 12345};
  ASSERT_EQ(utime("vm_image.vdi", &times), 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t before = time(nullptr);
    const int offset = choose_checkpoint_offset("vm_image.vdi");
    // The clock is part of the seed, so a result counts only when the second is the same before
    // and after the call.
    if (time(nullptr) != before) continue;  // the second changed under us
    srand(static_cast<uint32_t>(12345) * static_cast<uint32_t>(before));
    EXPECT_EQ(offset, checkpoint_offset_from(rand()));
    const int without_image = choose_checkpoint_offset("missing.vdi");
    if (time(nullptr) != before) continue;
    srand(static_cast<uint32_t>(before));
    EXPECT_EQ(without_image, checkpoint_offset_from(rand()));
    return;
  }
  GTEST_SKIP() << "the clock kept changing second";
}

}  // namespace
