/*
 * Checks the checkpoint file from both sides, each test in a temporary directory of its own, since
 * the code under test uses fixed names in the current directory. The writing tests compare the
 * exact text, the port files' lasting first values and, with file operations that fail on demand,
 * that the previous checkpoint survives. The reading tests go through tables of good and damaged
 * texts and through one file cut at each possible length, and look at the fields as well as at the
 * status or the log.
 */
#include "job/vbox_checkpoint.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "lib/atomic_file.h"
#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/init_data_test_support.h"
#include "lib/testing/temp_dir.h"

namespace {

// What write_checkpoint(3.5, 0.25) gives with both ports at 0, to the byte: "%f" prints six
// decimals. The failure tests also use it as the previous checkpoint that must survive.
const char kTemplate[] =
    "<vbox_checkpoint>\n"
    "    <elapsed_time>3.500000</elapsed_time>\n"
    "    <cpu_time>0.250000</cpu_time>\n"
    "    <webapi_port>0</webapi_port>\n"
    "    <remote_desktop_port>0</remote_desktop_port>\n"
    "</vbox_checkpoint>\n";

// File operations that fail the N-th call (counting every call), once or
// from then on, the way a full disk or a crash would.
class FAILING_FILE_OPS : public FILE_OPS {
 public:
  FAILING_FILE_OPS(int fail_at, bool persistent) : fail_at_(fail_at), persistent_(persistent) {}
  int open(const char* path, int flags, mode_t mode) override {
    return fail() ? -1 : FILE_OPS::open(path, flags, mode);
  }
  // A failing write first writes part of the data, as a full disk does.
  ssize_t write(int fd, const void* buf, size_t len) override {
    if (!fail()) return FILE_OPS::write(fd, buf, len);
    // Half of the data really reaches the file, so a writer that took the file for complete would
    // leave a cut one behind. errno is set last, as the real write may change it.
    if (len > 1) FILE_OPS::write(fd, buf, len / 2);
    errno = ENOSPC;
    return -1;
  }
  int fsync(int fd) override { return fail() ? -1 : FILE_OPS::fsync(fd); }
  int close(int fd) override {
    // The real close comes first, so a failure reported here does not leave the descriptor open.
    int r = FILE_OPS::close(fd);
    return fail() ? -1 : r;
  }
  int rename(const char* from, const char* to) override {
    return fail() ? -1 : FILE_OPS::rename(from, to);
  }
  int calls() const { return calls_; }
  bool failed() const { return failed_; }

 private:
  // Each overridden operation asks this once, so the count runs across all kinds of calls. With
  // fail_at 3, a single failure hits call 3 and a persistent one hits calls 3, 4, 5 and on.
  // failed_ stays set, which tells the test whether the N-th call was reached at all.
  bool fail() {
    calls_++;
    bool now = calls_ == fail_at_ || (persistent_ && calls_ > fail_at_);
    failed_ = failed_ || now;
    return now;
  }
  int fail_at_;
  bool persistent_;
  int calls_ = 0;
  bool failed_ = false;
};

class VboxCheckpointTest : public testing::Test {
 protected:
  VboxCheckpointTest() : cwd_(dir_.path()) {}
  void SetUp() override { ASSERT_TRUE(dir_.ok() && cwd_.ok()); }
  TEMP_DIR dir_;
  // Must stay below dir_: it is built from dir_'s path, and members are destroyed in reverse
  // order, so it goes before the directory object does.
  SCOPED_CWD cwd_;
};

TEST_F(VboxCheckpointTest, WritesTheTemplate) {
  VBOX_CHECKPOINT c;
  ASSERT_EQ(c.write_checkpoint(3.5, 0.25), 0);
  EXPECT_EQ(read_test_file("vbox_checkpoint.xml"), kTemplate);
  EXPECT_EQ(c.elapsed_time, 3.5);
  EXPECT_EQ(c.cpu_time, 0.25);
  EXPECT_FALSE(zivra_file_exists("vbox_checkpoint.xml.tmp"));
}

TEST_F(VboxCheckpointTest, PortFilesKeepTheirFirstWrite) {
  VBOX_CHECKPOINT c;
  c.webapi_port = 8080;
  c.remote_desktop_port = 3390;
  ASSERT_EQ(c.write(), 0);
  const char webapi[] = "<webapi>\n  <host_port>8080</host_port>\n</webapi>\n";
  const char rdp[] = "<remote_desktop>\n  <host_port>3390</host_port>\n</remote_desktop>\n";
  EXPECT_EQ(read_test_file("vbox_webapi.xml"), webapi);
  EXPECT_EQ(read_test_file("vbox_remote_desktop.xml"), rdp);

  // Other ports on the second write: the checkpoint must take them, while the port files, which
  // exist by now, must keep 8080 and 3390.
  c.webapi_port = 9090;
  c.remote_desktop_port = 4000;
  ASSERT_EQ(c.write_checkpoint(10, 2), 0);
  EXPECT_NE(read_test_file("vbox_checkpoint.xml").find("<webapi_port>9090</webapi_port>"),
            std::string::npos);
  EXPECT_EQ(read_test_file("vbox_webapi.xml"), webapi);
  EXPECT_EQ(read_test_file("vbox_remote_desktop.xml"), rdp);

  // Once the file is removed, the next write creates it again with the current port, 9090.
  unlink("vbox_webapi.xml");
  ASSERT_EQ(c.write(), 0);
  EXPECT_EQ(read_test_file("vbox_webapi.xml"),
            "<webapi>\n  <host_port>9090</host_port>\n</webapi>\n");
}

TEST_F(VboxCheckpointTest, ReadsWhatItWrote) {
  VBOX_CHECKPOINT c;
  c.webapi_port = 8080;
  c.remote_desktop_port = 3390;
  // The time has six decimals, as many as "%f" writes, so nothing is lost on the way through the
  // text.
  ASSERT_EQ(c.write_checkpoint(12345.678901, 99.5), 0);
  VBOX_CHECKPOINT back;
  ASSERT_EQ(back.parse(), 0);
  EXPECT_DOUBLE_EQ(back.elapsed_time, 12345.678901);
  EXPECT_DOUBLE_EQ(back.cpu_time, 99.5);
  EXPECT_EQ(back.webapi_port, 8080);
  EXPECT_EQ(back.remote_desktop_port, 3390);
}

TEST_F(VboxCheckpointTest, Reading) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    int status;
    double elapsed, cpu;
    int webapi, rdp;
    const char* log;
  } cases[] = {
      {"missing file", nullptr, ERR_FOPEN, 0, 0, 0, 0, nullptr},
      {"any order", "<vbox_checkpoint><remote_desktop_port>5</remote_desktop_port>"
                    "<cpu_time>2</cpu_time><webapi_port>4</webapi_port>"
                    "<elapsed_time>1</elapsed_time></vbox_checkpoint>",
       0, 1, 2, 4, 5, nullptr},
      {"no cpu time", "<vbox_checkpoint><elapsed_time>7</elapsed_time></vbox_checkpoint>", 0, 7, 0,
       0, 0, nullptr},
      {"cut after cpu_time", "<vbox_checkpoint>\n    <elapsed_time>3.500000</elapsed_time>\n"
                             "    <cpu_time>",
       ERR_XML_PARSE, 3.5, 0, 0, 0, nullptr},
      {"other root", "<vbox_job></vbox_job>", ERR_XML_PARSE, 0, 0, 0, 0, nullptr},
      {"unknown element", "<?xml version=\"1.0\"?><vbox_checkpoint><extra>9</extra>"
                          "<elapsed_time>1</elapsed_time></vbox_checkpoint>",
       0, 1, 0, 0, 0, "VBOX_CHECKPOINT::parse(): unexpected text extra\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the case before, so that a case without text really finds none.
    unlink("vbox_checkpoint.xml");
    if (c.text) {
      ASSERT_TRUE(write_test_file("vbox_checkpoint.xml", c.text));
    }
    // A new object starts with its fields at 0, so a 0 in the table means that parse left the
    // field alone or read a 0.
    VBOX_CHECKPOINT cp;
    STDERR_CAPTURE log;
    EXPECT_EQ(cp.parse(), c.status);
    EXPECT_EQ(cp.elapsed_time, c.elapsed);
    EXPECT_EQ(cp.cpu_time, c.cpu);
    EXPECT_EQ(cp.webapi_port, c.webapi);
    EXPECT_EQ(cp.remote_desktop_port, c.rdp);
    // A null log here means that the output is not checked; in the table of the next test it means
    // that no error may be logged.
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
}

TEST_F(VboxCheckpointTest, ADamagedCheckpointSaysSoAndItsBadValuesAreNotUsed) {
  struct Case {
    const char* name;
    const char* text;  // null: no file; "": a directory in its place
    double elapsed, cpu;
    int webapi;
    const char* log;  // null: nothing logged
  } cases[] = {
      {"a fresh job", nullptr, 0, 0, 0, nullptr},
      {"a good file", kTemplate, 3.5, 0.25, 0, nullptr},
      {"not a file", "", 0, 0, 0, "ERROR: The checkpoint file "},
      {"garbage", "\x7f\x45LF\x01", 0, 0, 0, "ERROR: The checkpoint file is damaged (-112)"},
      {"cut short", "<vbox_checkpoint><elapsed_time>9</elapsed_time><cpu_t", 9, 0, 0,
       "ERROR: The checkpoint file is damaged (-112)"},
      {"not a number", "<vbox_checkpoint><elapsed_time>nan</elapsed_time>"
                       "<cpu_time>5</cpu_time></vbox_checkpoint>",
       0, 5, 0, "ERROR: The checkpoint file's elapsed_time (nan) is not a usable time; 0 is used."},
      {"infinite", "<vbox_checkpoint><elapsed_time>7</elapsed_time>"
                   "<cpu_time>inf</cpu_time></vbox_checkpoint>",
       7, 0, 0, "ERROR: The checkpoint file's cpu_time (inf) is not a usable time; 0 is used."},
      {"negative", "<vbox_checkpoint><elapsed_time>-60</elapsed_time>"
                   "<cpu_time>5</cpu_time></vbox_checkpoint>",
       0, 5, 0,
       "ERROR: The checkpoint file's elapsed_time (-60.000000) is not a usable time; 0 is used."},
      {"a port out of range", "<vbox_checkpoint><webapi_port>70000</webapi_port>"
                              "</vbox_checkpoint>",
       0, 0, 0, "ERROR: The checkpoint file's webapi_port (70000) is not a port; 0 is used."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Either a file or a directory may be left from the case before. unlink removes the one and
    // rmdir the other; the call that does not fit fails, and its result is ignored.
    unlink("vbox_checkpoint.xml");
    rmdir("vbox_checkpoint.xml");
    if (c.text && !*c.text) {
      ASSERT_EQ(mkdir("vbox_checkpoint.xml", 0700), 0);
    } else if (c.text) {
      ASSERT_TRUE(write_test_file("vbox_checkpoint.xml", c.text));
    }
    VBOX_CHECKPOINT cp;
    STDERR_CAPTURE log;
    // The status is not compared here: the cases with a bad number parse to their end tag, and it
    // is the log and the corrected fields that show the difference.
    read_checkpoint(cp);
    EXPECT_EQ(cp.elapsed_time, c.elapsed);
    EXPECT_EQ(cp.cpu_time, c.cpu);
    EXPECT_EQ(cp.webapi_port, c.webapi);
    const std::string text = log.text();
    if (c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    }
  }
  rmdir("vbox_checkpoint.xml");
}

// A file cut at any length reads without a crash, and every field holds
// either its true value or the value it had before.
TEST_F(VboxCheckpointTest, AFileCutAnywhereNeverGivesAWrongValue) {
  const std::string full =
      "<vbox_checkpoint>\n    <elapsed_time>1234.500000</elapsed_time>\n"
      "    <cpu_time>77.250000</cpu_time>\n    <webapi_port>8080</webapi_port>\n"
      "    <remote_desktop_port>3390</remote_desktop_port>\n</vbox_checkpoint>\n";
  // Runs up to and including the full size, so the complete file is covered as well. A cut inside
  // a number is the hard case: text that ends in "<webapi_port>80" must leave 0 in the field, not
  // 80.
  for (size_t len = 0; len <= full.size(); len++) {
    SCOPED_TRACE(len);
    ASSERT_TRUE(write_test_file("vbox_checkpoint.xml", full.substr(0, len)));
    VBOX_CHECKPOINT cp;
    STDERR_CAPTURE quiet;
    int status = cp.parse();
    EXPECT_TRUE(cp.elapsed_time == 0 || cp.elapsed_time == 1234.5);
    EXPECT_TRUE(cp.cpu_time == 0 || cp.cpu_time == 77.25);
    EXPECT_TRUE(cp.webapi_port == 0 || cp.webapi_port == 8080);
    EXPECT_TRUE(cp.remote_desktop_port == 0 || cp.remote_desktop_port == 3390);
    // The end tag comes after the last element, so a status of 0 means that this port was read in
    // full.
    if (status == 0) {
      EXPECT_EQ(cp.remote_desktop_port, 3390);
    }
  }
}

// The previous checkpoint survives a write that fails at any step, whether
// the failure is a single one or lasts (a full disk).
TEST_F(VboxCheckpointTest, AFailedWriteLeavesThePreviousCheckpointIntact) {
  VBOX_CHECKPOINT old;
  // This write also creates the two port files. The failing writes below find them in place and
  // skip them, so the calls counted there belong to the checkpoint file.
  ASSERT_EQ(old.write_checkpoint(3.5, 0.25), 0);
  ASSERT_EQ(read_test_file("vbox_checkpoint.xml"), kTemplate);

  for (bool persistent : {false, true}) {
    // Moves the failure one call further in each round, until a round ends before its N-th call
    // and thus succeeds.
    for (int n = 1;; n++) {
      SCOPED_TRACE(testing::Message() << "failing call " << n << (persistent ? " on" : " once"));
      FAILING_FILE_OPS ops(n, persistent);
      VBOX_CHECKPOINT next;
      next.elapsed_time = 100;
      next.cpu_time = 50;
      int status = next.write(ops);
      if (!ops.failed()) {
        // Every call succeeded: the write is complete, and it went through
        // open, write, fsync, close and rename.
        EXPECT_EQ(status, 0);
        EXPECT_GE(ops.calls(), 5);
        break;
      }
      EXPECT_NE(status, 0);
      EXPECT_EQ(read_test_file("vbox_checkpoint.xml"), kTemplate);
      // A failed write must clear its temporary file away, also when later operations fail as
      // well.
      EXPECT_FALSE(zivra_file_exists("vbox_checkpoint.xml.tmp"));
      VBOX_CHECKPOINT back;
      EXPECT_EQ(back.parse(), 0);
      EXPECT_EQ(back.elapsed_time, 3.5);
      // Ends the test if the calls never run out; without it the loop has no bound of its own.
      ASSERT_LT(n, 100);
    }
    // The round without a failure has put its own values in place, which shows that the failed
    // rounds did not block later writes.
    EXPECT_NE(read_test_file("vbox_checkpoint.xml").find("<elapsed_time>100.000000</elapsed_time>"),
              std::string::npos);
    // Puts the template back, so the persistent failures start from the same previous checkpoint
    // as the single ones.
    ASSERT_EQ(old.write_checkpoint(3.5, 0.25), 0);
  }
}

TEST_F(VboxCheckpointTest, AnUnwritableSlotKeepsTheOldFile) {
  VBOX_CHECKPOINT old;
  ASSERT_EQ(old.write_checkpoint(3.5, 0.25), 0);
  // A directory in the way of the temporary file cannot be opened for
  // writing, even by root.
  ASSERT_EQ(mkdir("vbox_checkpoint.xml.tmp", 0700), 0);
  VBOX_CHECKPOINT next;
  // The status of the failed open must come through write_checkpoint unchanged, although the port
  // files are tried afterwards.
  EXPECT_EQ(next.write_checkpoint(100, 50), ERR_FOPEN);
  EXPECT_EQ(read_test_file("vbox_checkpoint.xml"), kTemplate);
}

}  // namespace
