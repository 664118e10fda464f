#include "wrapper/guest_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "job/vbox_job.h"
#include "lib/error_numbers.h"
#include "lib/testing/count_of.h"
#include "lib/testing/stderr_capture.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"

namespace {

struct GuestFilesTest : ::testing::Test {
  GuestFilesTest() { mkdir("shared", 0700); }
  SCOPED_TEMP_CWD slot;
  STDERR_CAPTURE capture;
};

TEST(PlainFileNameTest, OnlyNamesThatStayInTheirDirectory) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {{"heartbeat", true},
               {".hidden", true},
               {"a..b", true},
               {"", false},
               {".", false},
               {"..", false},
               {"../x", false},
               {"a/b", false},
               {"/etc/passwd", false},
               {std::string(255, 'x'), true},
               {std::string(256, 'x'), false},
               {std::string("a\0b", 3), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_plain_file_name(c.name), c.plain);
  }
}

TEST_F(GuestFilesTest, ExistsInShared) {
  EXPECT_FALSE(exists_in_shared(""));
  EXPECT_FALSE(exists_in_shared("done"));
  write_test_file("shared/done", "0\n");
  EXPECT_TRUE(exists_in_shared("done"));
  write_test_file("done2", "0\n");
  EXPECT_FALSE(exists_in_shared("done2")) << "only in shared";
}

TEST_F(GuestFilesTest, TriggerFiles) {
  struct Case {
    const char* content;  // nullptr: no file
    int value;
    bool notice;
    const char* message;
    bool status_read;  // false: the first line is not a number
  } cases[] = {{"3\n", 3, false, "", true},
               {"", 0, false, "", true},
               {nullptr, 0, false, "", true},
               {"0\n1\nDone\nbye\n", 0, true, "Done\nbye\n", true},
               {"-5\n0\nno notice\n", -5, false, "no notice\n", true},
               {"120", 120, false, "", true},
               {" 7 \r\n", 7, false, "", true},
               {"\n1\nno status line\n", 0, true, "no status line\n", true},
               {"words\nmore words\n", 0, false, "", false},
               {"3 done\n", 0, false, "", false},
               {"99999999999\n", 0, false, "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    unlink("shared/trigger");
    if (c.content) write_test_file("shared/trigger", c.content);
    int value = 99;
    bool notice = false;
    std::string message = "old";
    EXPECT_EQ(read_trigger_file("trigger", value, notice, message), c.status_read);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(notice, c.notice);
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(GuestFilesTest, AnUnreadableTriggerKeepsTheCallersNoticeFlag) {
  int value = 5;
  bool notice = true;
  std::string message = "old";
  read_trigger_file("missing", value, notice, message);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(notice);
  EXPECT_EQ(message, "");
}

TEST_F(GuestFilesTest, FractionDoneFiles) {
  // 100 lines whose numbers all lie before the last 32 bytes.
  std::string hundred_lines;
  for (int i = 0; i < 80; ++i) hundred_lines += "0.5\n";
  for (int i = 0; i < 20; ++i) hundred_lines += "x\n";
  const std::string head_then_words = "0.9\n" + std::string(40, 'w') + "\n";
  struct Case {
    std::string content;
    double fraction;
  } cases[] = {{"0.25\n0.5\n", 0.5}, {"1.5\n", 1},     {"-2\n", 0},
               {"only words\n", 0},  {"", 0},          {hundred_lines, 0.0},
               {head_then_words, 0}, {"inf\n", 0},     {"0.4\nnan\n", 0.4},
               {"0.3", 0.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    write_test_file("shared/progress", c.content);
    double fraction = -1;
    EXPECT_TRUE(read_fraction_done_file("progress", fraction));
    EXPECT_DOUBLE_EQ(fraction, c.fraction);
  }
  double fraction = 0.7;
  EXPECT_FALSE(read_fraction_done_file("missing", fraction));
  EXPECT_EQ(fraction, 0.7);
}

TEST_F(GuestFilesTest, LinksAndOtherKindsOfFilesAreNotRead) {
  write_test_file("host_secret", "5\n1\nthe host's secret\n");
  ASSERT_EQ(symlink("../host_secret", "shared/link"), 0);
  ASSERT_EQ(mkfifo("shared/fifo", 0600), 0);
  mkdir("shared/dir", 0700);
  for (const char* name : {"link", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_in_shared(name), nullptr);
    std::string text = "x";
    EXPECT_EQ(read_shared_file_string(name, text), ERR_FOPEN);
    int value = 0;
    bool notice = false;
    std::string message;
    read_trigger_file(name, value, notice, message);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(message, "");
    double fraction = 0;
    EXPECT_FALSE(read_fraction_done_file(name, fraction));
  }
  EXPECT_FALSE(is_regular_in_shared("link"));
  EXPECT_NE(capture.text().find("shared/link"), std::string::npos) << "refusals are logged";
}

TEST_F(GuestFilesTest, ReadsARegularFileWhole) {
  const std::string big(100000, 'z');
  write_test_file("shared/big", big);
  std::string text;
  EXPECT_EQ(read_shared_file_string("big", text), 0);
  EXPECT_EQ(text, big);
  EXPECT_EQ(read_shared_file_string("missing", text), ERR_FOPEN);
  EXPECT_EQ(capture.text().find("missing"), std::string::npos) << "absence is not an error";
}

TEST_F(GuestFilesTest, RefuseUnsafeFileNamesKeepsEmptySingleNames) {
  VBOX_JOB job;
  job.completion_trigger_file = "";
  job.temporary_exit_trigger_file = "later";
  job.trickle_trigger_files = {"", "ok"};
  job.intermediate_upload_files = {VBOX_INTERMEDIATE_UPLOAD("up"),
                                   VBOX_INTERMEDIATE_UPLOAD("../up")};
  refuse_unsafe_file_names(job);
  EXPECT_EQ(job.completion_trigger_file, "");
  EXPECT_EQ(job.temporary_exit_trigger_file, "later");
  EXPECT_EQ(job.trickle_trigger_files, std::vector<std::string>{"ok"});
  ASSERT_EQ(job.intermediate_upload_files.size(), 1u);
  EXPECT_EQ(job.intermediate_upload_files[0].file, "up");
  EXPECT_EQ(count_of(capture.text(), "ERROR: Refusing the file name"), 2);
}

}  // namespace
