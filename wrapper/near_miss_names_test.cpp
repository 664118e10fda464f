#include "wrapper/near_miss_names.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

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
  NEAR_MISS_WATCH watch;
  for (int pass = 0; pass < 3; ++pass) warn_of_near_miss_names(job, watch);
  const std::string log = capture.text();
  EXPECT_EQ(count_of(log, "WARNING: 'shared/Done' is not the completion file 'done' the job "
                          "names, but one letter from it"),
            1)
      << log;
  EXPECT_EQ(count_of(log, "'shared/progres' is not the progress file 'progress'"), 1) << log;
  EXPECT_EQ(count_of(log, "'shared/prgoress' is not the progress file 'progress'"), 1) << log;
  EXPECT_EQ(count_of(log, "WARNING:"), 3) << "named files and far names are left alone";
}

void set_times(const char* path, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
}

// The directory is listed again only once it has changed, and a listing
// made while its last change was recent is never the last word: a name that
// comes in the same second is still seen.
TEST(NearMissNames, TheDirectoryIsListedAgainOnlyAfterItChanged) {
  SCOPED_TEMP_CWD slot;
  mkdir("shared", 0700);
  VBOX_JOB job;
  job.completion_trigger_file = "done";
  STDERR_CAPTURE capture;
  NEAR_MISS_WATCH watch;

  // A file system that stamps whole seconds: the name written after the
  // listing leaves the directory's time as it was.
  struct timespec this_second;
  clock_gettime(CLOCK_REALTIME, &this_second);
  this_second.tv_nsec = 0;
  set_times("shared", this_second);
  warn_of_near_miss_names(job, watch);
  ASSERT_TRUE(write_test_file("shared/Done", ""));
  set_times("shared", this_second);
  warn_of_near_miss_names(job, watch);
  EXPECT_EQ(count_of(capture.so_far(), "'shared/Done'"), 1) << "a name of the same second";

  struct timespec a_minute_ago;
  clock_gettime(CLOCK_REALTIME, &a_minute_ago);
  a_minute_ago.tv_sec -= 60;
  set_times("shared", a_minute_ago);
  warn_of_near_miss_names(job, watch);  // a listing to be trusted
  ASSERT_TRUE(write_test_file("shared/dnoe", ""));
  set_times("shared", a_minute_ago);  // the time of that listing: not looked at
  warn_of_near_miss_names(job, watch);
  EXPECT_EQ(count_of(capture.so_far(), "'shared/dnoe'"), 0) << "an unchanged directory is not read";

  ASSERT_TRUE(write_test_file("shared/doen", ""));  // a change: a new time
  warn_of_near_miss_names(job, watch);
  const std::string log = capture.text();
  EXPECT_EQ(count_of(log, "'shared/dnoe'"), 1) << log;
  EXPECT_EQ(count_of(log, "'shared/doen'"), 1) << log;
}

}  // namespace
