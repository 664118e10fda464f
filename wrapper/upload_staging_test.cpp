/*
 * Runs the staging against real files in a temporary working directory that plays the slot, with a
 * "shared" directory inside it. The tests check the copied content, the refusal of reserved names,
 * and links placed at the source and at the temporary name. Each looks at the files left behind as
 * well as at the returned status.
 */
#include "wrapper/upload_staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error_numbers.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"

namespace {

struct UploadStagingTest : ::testing::Test {
  // The members are constructed before this body runs, so "shared" is created inside the temporary
  // directory.
  UploadStagingTest() { mkdir("shared", 0700); }
  SCOPED_TEMP_CWD slot;
  STDERR_CAPTURE capture;
};

TEST_F(UploadStagingTest, TheGuestsFileIsCopiedWholeAndReplacesAnEarlierCopy) {
  // 200003 bytes need four reads of the 65536-byte buffer, the last one of 3395 bytes. The
  // distinct ending shows up a lost or repeated tail.
  std::string big(200000, 'x');
  big += "end";
  ASSERT_TRUE(write_test_file("shared/result_1", big));
  ASSERT_TRUE(write_test_file("result_1", "an earlier run's copy"));
  EXPECT_EQ(stage_upload_in_slot("result_1"), 0);
  EXPECT_EQ(read_test_file("result_1"), big);
  EXPECT_FALSE(test_file_exists("result_1.tmp"));
  EXPECT_EQ(read_test_file("shared/result_1"), big) << "the guest's file stays";
}

TEST_F(UploadStagingTest, TheSlotsOwnFilesAreNeverReplaced) {
  struct Case {
    const char* name;
    bool own;
  } cases[] = {{"vbox_job.xml", true},   {"init_data.xml", true},  {"stderr.txt", true},
               {"vm_image.vdi", true},   {"vm_image_2.vdi", true}, {"zivra_finish_called", true},
               {"shared", true},         {"result_1", false},      {"output.tar.gz", false},
               {"my_vbox_result", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_slot_own_file_name(c.name), c.own);
  }
  ASSERT_TRUE(write_test_file("vbox_job.xml", "<vbox_job/>"));
  // The source exists, so ERR_FOPEN here can only come from the name check and not from a missing
  // file.
  ASSERT_TRUE(write_test_file("shared/vbox_job.xml", "guest's"));
  EXPECT_EQ(stage_upload_in_slot("vbox_job.xml"), ERR_FOPEN);
  EXPECT_EQ(read_test_file("vbox_job.xml"), "<vbox_job/>");
  EXPECT_NE(capture.text().find("has the name of a file of the slot directory"),
            std::string::npos);
}

TEST_F(UploadStagingTest, ALinkInSharedIsNotFollowed) {
  ASSERT_TRUE(write_test_file("secret", "host secret"));
  // The link's target is resolved from "shared", so "../secret" is the file just written in the
  // slot and the link does not dangle.
  ASSERT_EQ(symlink("../secret", "shared/result_1"), 0);
  EXPECT_EQ(stage_upload_in_slot("result_1"), ERR_FOPEN);
  EXPECT_FALSE(test_file_exists("result_1"));
}

TEST_F(UploadStagingTest, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  ASSERT_TRUE(write_test_file("shared/result_1", "data"));
  ASSERT_TRUE(write_test_file("target", "untouched"));
  // The unlink before the open removes this link itself, not its target, so the copy goes into a
  // new file and "target" keeps its text.
  ASSERT_EQ(symlink("target", "result_1.tmp"), 0);
  EXPECT_EQ(stage_upload_in_slot("result_1"), 0);
  EXPECT_EQ(read_test_file("target"), "untouched");
  EXPECT_EQ(read_test_file("result_1"), "data");
}

}  // namespace
