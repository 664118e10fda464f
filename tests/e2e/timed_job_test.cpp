// A timed job (`job_duration`) reports its progress as elapsed time over
// duration and ends with 0 once the duration has passed, leaving the
// "output" file of the credential data format; the guest never had to say
// it was done.
#include <cmath>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class TimedJob : public SCENARIO {};

TEST_F(TimedJob, EndsWithZeroAndTheOutputFileAfterItsDuration) {
  ASSERT_TRUE(use_guest("idles.sh"));
  job.set("job_duration", 3).enable("enable_tesk_dataformat");
  ASSERT_TRUE(run_job(60));

  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(read_text(dir.in_slot("output")), "Work Unit completed!\n");
  EXPECT_EQ(outcome(), "finished");
  EXPECT_FALSE(file_exists(dir.in_shared("done")));

  // Progress in thirds: 0, 1/3, 2/3, then 1 (and no more).
  std::vector<STATUS> all = statuses();
  ASSERT_GE(all.size(), 4u) << transcript.dump();
  double last = -1;
  bool third = false, two_thirds = false;
  for (const STATUS& s : all) {
    ASSERT_TRUE(s.has_fraction);
    EXPECT_GE(s.fraction_done, last);
    EXPECT_LE(s.fraction_done, 1.0);
    last = s.fraction_done;
    third = third || std::abs(s.fraction_done - 1.0 / 3) < 1e-5;
    two_thirds = two_thirds || std::abs(s.fraction_done - 2.0 / 3) < 1e-5;
  }
  EXPECT_TRUE(third && two_thirds) << transcript.dump();
  EXPECT_DOUBLE_EQ(last, 1.0);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
