#include "wrapper/guest_relay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job/vbox_job.h"
#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"
#include "wrapper/testing/fake_runtime.h"

namespace wrapper_testing {
namespace {

struct GuestRelayTest : ::testing::Test {
  GuestRelayTest() { mkdir("shared", 0700); }
  bool in_shared(const char* name) {
    struct stat sb {};
    return lstat((std::string("shared/") + name).c_str(), &sb) == 0;
  }
  SCOPED_TEMP_CWD slot;
  STDERR_CAPTURE capture;
  VBOX_JOB job;
  FAKE_RUNTIME runtime;
};

TEST_F(GuestRelayTest, TrickleTriggersAreSentAndDeleted) {
  job.trickle_trigger_files = {"trickle_a", "trickle_b", "trickle_c"};
  write_test_file("shared/trickle_a", "<result>1</result>\n");
  write_test_file("shared/trickle_c", "");
  report_trickle_triggers(job, runtime);
  ASSERT_EQ(runtime.trickles.size(), 2u);
  EXPECT_EQ(runtime.trickles[0].first, "trickle_a");
  EXPECT_EQ(runtime.trickles[0].second, "<result>1</result>\n");
  EXPECT_EQ(runtime.trickles[1].first, "trickle_c");
  EXPECT_FALSE(in_shared("trickle_a"));
  EXPECT_FALSE(in_shared("trickle_c"));
  EXPECT_NE(capture.text().find("Reporting a trickle. (trickle_a)"), std::string::npos);
}

TEST_F(GuestRelayTest, ATrickleThatCannotBeSentIsDeletedAndNotRetried) {
  job.trickle_trigger_files = {"trickle_a"};
  runtime.trickle_result = ERR_FOPEN;
  write_test_file("shared/trickle_a", "x");
  report_trickle_triggers(job, runtime);
  EXPECT_FALSE(in_shared("trickle_a"));
  report_trickle_triggers(job, runtime);
  EXPECT_EQ(runtime.trickles.size(), 1u);
  EXPECT_NE(capture.text().find("zivra_send_trickle_up() failed: fopen() failed (-108)"),
            std::string::npos);
}

TEST_F(GuestRelayTest, ALinkedTrickleIsNeitherReadNorSentButRemoved) {
  write_test_file("host_secret", "secret");
  job.trickle_trigger_files = {"trickle_a"};
  ASSERT_EQ(symlink("../host_secret", "shared/trickle_a"), 0);
  report_trickle_triggers(job, runtime);
  EXPECT_TRUE(runtime.trickles.empty());
  EXPECT_FALSE(in_shared("trickle_a"));
  EXPECT_EQ(read_test_file("host_secret"), "secret");
  EXPECT_NE(capture.text().find("ERROR: can't read trickle trigger file trickle_a"),
            std::string::npos);
}

TEST_F(GuestRelayTest, AnUploadIsRequestedOnceAndFollowedUntilDone) {
  job.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("result_1"),
                                   VBOX_INTERMEDIATE_UPLOAD("result_2")};
  write_test_file("shared/result_1", "data");
  report_intermediate_uploads(job, runtime);
  EXPECT_EQ(runtime.uploads, std::vector<std::string>{"result_1"});
  EXPECT_TRUE(job.intermediate_upload_files[0].reported);
  report_intermediate_uploads(job, runtime);
  EXPECT_EQ(runtime.uploads.size(), 1u) << "asked for its status, not requested again";
  EXPECT_FALSE(job.intermediate_upload_files[0].ignore);
  runtime.upload_statuses["result_1"] = 0;
  report_intermediate_uploads(job, runtime);
  EXPECT_TRUE(job.intermediate_upload_files[0].ignore);
  report_intermediate_uploads(job, runtime);
  EXPECT_EQ(runtime.uploads.size(), 1u);
  EXPECT_EQ(count_of(capture.text(), "Intermediate file uploaded. (result_1)"), 1);
}

TEST_F(GuestRelayTest, TheClientIsAskedForACopyOfTheGuestsFileInTheSlot) {
  job.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("result_1")};
  write_test_file("shared/result_1", "partial result\n");
  report_intermediate_uploads(job, runtime);
  ASSERT_EQ(runtime.uploads, std::vector<std::string>{"result_1"});
  EXPECT_EQ(read_test_file("result_1"), "partial result\n");
}

TEST_F(GuestRelayTest, AnUploadTheClientDidNotMakeIsWarnedOfOnceAndNotFollowedFurther) {
  job.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("result_1")};
  write_test_file("shared/result_1", "data");
  report_intermediate_uploads(job, runtime);
  runtime.upload_statuses["result_1"] = ERR_FILE_MISSING;
  for (int i = 0; i < 3; ++i) report_intermediate_uploads(job, runtime);
  EXPECT_TRUE(job.intermediate_upload_files[0].ignore);
  EXPECT_EQ(count_of(capture.text(), "WARNING: The client did not upload the intermediate "
                                     "file 'result_1': file missing (-163)."),
            1)
      << capture.text();
  EXPECT_EQ(count_of(capture.text(), "Intermediate file uploaded."), 0);
}

TEST_F(GuestRelayTest, ARefusedUploadIsLoggedOnceAndNeverRetried) {
  job.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("result_1")};
  write_test_file("shared/result_1", "data");
  runtime.upload_result = ERR_FOPEN;
  for (int i = 0; i < 3; ++i) report_intermediate_uploads(job, runtime);
  EXPECT_EQ(runtime.uploads.size(), 1u);
  EXPECT_EQ(count_of(capture.text(), "zivra_upload_file() failed: fopen() failed"),
            1);
}

TEST_F(GuestRelayTest, ATrickleAboveItsBoundIsRefusedRemovedAndNeverReadWhole) {
  struct Case {
    const char* name;
    off_t size;
    bool sent;
  } cases[] = {{"at the bound", static_cast<off_t>(TRICKLE_BODY_MAX), true},
               {"one byte more", static_cast<off_t>(TRICKLE_BODY_MAX) + 1, false},
               // Sparse: a guest's 1 GB file must not take 1 GB of memory.
               {"a gigabyte", static_cast<off_t>(1) << 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FAKE_RUNTIME client;
    job.trickle_trigger_files = {"trickle_a"};
    const bool sparse = c.size > (1 << 20);
    write_test_file("shared/trickle_a", sparse ? "" : std::string(static_cast<size_t>(c.size), 'x'));
    if (sparse) {
      ASSERT_EQ(truncate("shared/trickle_a", c.size), 0);
    }
    STDERR_CAPTURE log;
    report_trickle_triggers(job, client);
    EXPECT_EQ(client.trickles.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(client.trickles[0].second.size(), static_cast<size_t>(c.size));
    }
    EXPECT_FALSE(in_shared("trickle_a")) << "removed in every case";
    EXPECT_EQ(count_of(log.text(), "ERROR: The trickle file 'trickle_a' is larger than 65536 "
                                   "bytes; it is not sent."),
              c.sent ? 0 : 1);
  }
}

TEST_F(GuestRelayTest, TheCopyIsMadeThroughTheCheckedFileNeverThroughALink) {
  job.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("result_1")};
  write_test_file("shared/result_1", "partial result\n");
  // A link already in the slot under the name is replaced, never written
  // through.
  write_test_file("host_file", "host");
  ASSERT_EQ(symlink("host_file", "result_1"), 0);
  report_intermediate_uploads(job, runtime);
  EXPECT_EQ(runtime.uploads, std::vector<std::string>{"result_1"});
  struct stat sb {};
  ASSERT_EQ(lstat("result_1", &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(read_test_file("result_1"), "partial result\n");
  EXPECT_EQ(read_test_file("host_file"), "host");
  // The guest swaps in a link once the request is out: the client's copy
  // stays what was checked.
  ASSERT_EQ(unlink("shared/result_1"), 0);
  ASSERT_EQ(symlink("../host_file", "shared/result_1"), 0);
  report_intermediate_uploads(job, runtime);
  EXPECT_EQ(read_test_file("result_1"), "partial result\n");
  EXPECT_EQ(runtime.uploads.size(), 1u);
}

TEST_F(GuestRelayTest, AnUploadThatIsALinkIsNeverRequested) {
  write_test_file("host_secret", "secret");
  job.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("result_1")};
  ASSERT_EQ(symlink("../host_secret", "shared/result_1"), 0);
  for (int i = 0; i < 2; ++i) report_intermediate_uploads(job, runtime);
  EXPECT_TRUE(runtime.uploads.empty());
  EXPECT_EQ(count_of(capture.text(), "is not a regular file"), 1);
}

TEST_F(GuestRelayTest, TrickleTriggersWaitUntilTheClientHasTakenTheLastTrickle) {
  // Every trickle replaces the one trickle-up file: sending while the client
  // has not collected the last one would lose it.
  job.trickle_trigger_files = {"trickle_a"};
  write_test_file("shared/trickle_a", "<result>1</result>\n");
  runtime.trickle_uncollected = true;
  report_trickle_triggers(job, runtime);
  EXPECT_TRUE(runtime.trickles.empty());
  EXPECT_TRUE(in_shared("trickle_a"));
  runtime.trickle_uncollected = false;
  report_trickle_triggers(job, runtime);
  ASSERT_EQ(runtime.trickles.size(), 1u);
  EXPECT_EQ(runtime.trickles[0].second, "<result>1</result>\n");
  EXPECT_FALSE(in_shared("trickle_a"));
}

TEST_F(GuestRelayTest, ElapsedTrickleWaitsUntilTheClientHasTakenTheLastTrickle) {
  double last = 0;
  runtime.trickle_uncollected = true;
  send_elapsed_trickle(3600, 3600, last, runtime);
  EXPECT_TRUE(runtime.trickles.empty());
  EXPECT_EQ(last, 0);
  runtime.trickle_uncollected = false;
  send_elapsed_trickle(3601, 3600, last, runtime);
  ASSERT_EQ(runtime.trickles.size(), 1u);
  EXPECT_EQ(runtime.trickles[0].second, "<cpu_time>3601.000000</cpu_time>");
  EXPECT_EQ(last, 3601);
}

TEST_F(GuestRelayTest, ElapsedTrickleFollowsItsPeriod) {
  double last = 0;
  struct Step {
    double elapsed;
    bool sent;
  } steps[] = {{100, false}, {3599, false}, {3600, true}, {3601, false}, {7199, false},
               {7200, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.elapsed);
    const size_t before = runtime.trickles.size();
    send_elapsed_trickle(s.elapsed, 3600, last, runtime);
    EXPECT_EQ(runtime.trickles.size(), before + (s.sent ? 1 : 0));
  }
  EXPECT_EQ(runtime.trickles.back().second, "<cpu_time>7200.000000</cpu_time>");
  EXPECT_EQ(last, 7200);
}

TEST_F(GuestRelayTest, AFailedElapsedTrickleIsNotRetried) {
  double last = 0;
  runtime.trickle_result = ERR_WRITE;
  send_elapsed_trickle(5000, 3600, last, runtime);
  send_elapsed_trickle(5001, 3600, last, runtime);
  EXPECT_EQ(runtime.trickles.size(), 1u);
  EXPECT_EQ(last, 5000);
  EXPECT_NE(capture.text().find("Sending Trickle-Up Event failed (-103)."), std::string::npos);
}

}  // namespace
}  // namespace wrapper_testing
