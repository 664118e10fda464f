#include "wrapper/near_miss_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "job/vbox_job.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"

namespace {

TEST(NearMissNames, AFileOneEditFromANamedOneIsWarnedOfOnce) {
  SCOPED_TEMP_CWD slot;
  mkdir("shared", 0700);
  VBOX_JOB job;
  job.completion_trigger_file = "done";
  job.fraction_done_filename = "progress";
  job.trickle_trigger_files = {"trickle"};
  for (const char* name : {"Done", "progres", "trickle", "done.new", "guest.env", "prgoress"}) {
    ASSERT_TRUE(write_test_file(std::string("shared/") + name, ""));
  }
  STDERR_CAPTURE capture;
  std::set<std::string> warned;
  for (int pass = 0; pass < 3; ++pass) warn_of_near_miss_names(job, warned);
  const std::string log = capture.text();
  EXPECT_EQ(count_of(log, "WARNING: 'shared/Done' is not the completion file 'done' the job "
                          "names, but one letter from it"),
            1)
      << log;
  EXPECT_EQ(count_of(log, "'shared/progres' is not the progress file 'progress'"), 1) << log;
  EXPECT_EQ(count_of(log, "'shared/prgoress' is not the progress file 'progress'"), 1) << log;
  EXPECT_EQ(count_of(log, "WARNING:"), 3) << "named files and far names are left alone";
}

}  // namespace
