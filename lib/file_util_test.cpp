/*
 * Runs the file helpers on real files, links, FIFOs and directories and checks return values,
 * error codes and what is left on disk. The fixture turns short names into paths inside a
 * temporary directory. Some helpers serve to check others: copies are read back with
 * read_file_string(), deletions confirmed with zivra_file_exists(). The umask and the current
 * directory belong to the whole process, so the tests that change them do so through scoped
 * objects.
 */
#include "lib/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/error_numbers.h"
#include "lib/testing/scoped_umask.h"
#include "lib/testing/temp_dir.h"

namespace {

// GoogleTest builds a new fixture object, and so a new TEMP_DIR, for each test; names such as
// "missing" or "file" can be reused without meeting what another test made.
class FileUtilTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp() keeps the test body from running, so no test works with paths of a
  // directory that could not be made.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  std::string path(const char* name) const { return dir.file(name); }
  TEMP_DIR dir;
};

bool is_close_on_exec(FILE* f) {
  // The -1 of a failed fcntl() has every bit set and would pass the FD_CLOEXEC test by itself,
  // hence the separate comparison.
  int flags = fcntl(fileno(f), F_GETFD);
  return flags != -1 && (flags & FD_CLOEXEC);
}

// 5000 bytes that differ by position, so a wrong offset shows.
std::string numbered_bytes(size_t n) {
  std::string s;
  // i % 10 keeps each appended number to one digit, so the length goes up by one and stops exactly
  // at n; n = 0 gives an empty string.
  for (size_t i = 0; s.size() < n; i++) s += std::to_string(i % 10);
  return s;
}

// zivra_file_exists() uses stat() and judges the target of a link, while is_dir() and is_symlink()
// use lstat() and judge the entry itself. So a link to a directory exists but is no directory, and
// a dangling link is a link that does not exist.
TEST_F(FileUtilTest, FileKindsAreToldApart) {
  std::string file = path("f"), sub = path("d"), link_dir = path("ld"),
              link_file = path("lf"), dangling = path("dangling");
  ASSERT_TRUE(write_test_file(file, "x"));
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(symlink(sub.c_str(), link_dir.c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), link_file.c_str()), 0);
  ASSERT_EQ(symlink(path("nowhere").c_str(), dangling.c_str()), 0);
  struct Case {
    std::string path;
    bool exists, dir, link;
  } cases[] = {
      {file, true, false, false},      {sub, true, true, false},
      {link_dir, true, false, true},   {link_file, true, false, true},
      {dangling, false, false, true},  {path("missing"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zivra_file_exists(c.path.c_str()), c.exists);
    EXPECT_EQ(is_dir(c.path.c_str()), c.dir);
    EXPECT_EQ(is_symlink(c.path.c_str()), c.link);
  }
}

TEST_F(FileUtilTest, FopenOfMissingFileForReadingFails) {
  EXPECT_EQ(zivra_fopen(path("missing").c_str(), "r"), nullptr);
  // "r+" also contains an 'r', so the existence check answers before fopen() is tried.
  EXPECT_EQ(zivra_fopen(path("missing").c_str(), "r+"), nullptr);
  EXPECT_FALSE(zivra_file_exists(path("missing").c_str()));
}

// The mode doubles as the file name, which gives each mode a file that is not there yet. "we"
// already has the 'e' that cloexec_mode() would add, the others do not.
TEST_F(FileUtilTest, FopenCreatesForWritingAndClosesOnExec) {
  for (const char* mode : {"w", "a", "wb", "we"}) {
    SCOPED_TRACE(mode);
    std::string p = path(mode);
    FILE* f = zivra_fopen(p.c_str(), mode);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(is_close_on_exec(f));
    fclose(f);
    EXPECT_TRUE(zivra_file_exists(p.c_str()));
    f = zivra_fopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(is_close_on_exec(f));
    fclose(f);
  }
}

// "w" passes the existence check, so the failure comes from fopen() itself. Its errno is ENOENT,
// not EINTR, and fopen_with_retries() returns null without a pause.
TEST_F(FileUtilTest, FopenInMissingDirectoryFailsWithoutRetrying) {
  EXPECT_EQ(zivra_fopen(path("no/such/file").c_str(), "w"), nullptr);
}

// Files kavlor reads (job file, checkpoint, init data) may have anything put
// in their place; only a regular file is read, and nothing blocks (a FIFO
// without a writer would hold the open or the first read for ever).
TEST_F(FileUtilTest, OnlyRegularFilesAreOpenedForReading) {
  ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir(path("dir").c_str(), 0700));
  FILE* w = fopen(path("file").c_str(), "w");
  ASSERT_TRUE(w);
  fputs("content\n", w);
  fclose(w);
  ASSERT_EQ(0, symlink(path("file").c_str(), path("link").c_str()));
  // open() follows the link, so fstat() sees the FIFO behind it and the result is the same as for
  // the FIFO itself.
  ASSERT_EQ(0, symlink(path("fifo").c_str(), path("link_to_fifo").c_str()));
  struct Case {
    const char* name;
    bool opened;
  } cases[] = {{"file", true}, {"link", true},         {"fifo", false},
               {"dir", false}, {"link_to_fifo", false}, {"missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = open_regular_file(path(c.name).c_str());
    EXPECT_EQ(c.opened, f != nullptr);
    if (!f) continue;
    EXPECT_TRUE(is_close_on_exec(f));
    char line[16] = "";
    EXPECT_TRUE(fgets(line, sizeof(line), f));
    EXPECT_STREQ("content\n", line);
    fclose(f);
  }
}

// The sizes surround the 65536-byte block of zivra_copy(): no block at all, part of one, exactly
// one, and three full blocks plus 3392 bytes. The old 44-byte target would show through after the
// two short sources if opening it did not truncate it.
TEST_F(FileUtilTest, CopyReproducesContent) {
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {{"empty", 0}, {"small", 10}, {"one_block", 65536}, {"blocks", 200000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = path(c.name), dst = path("copy");
    std::string content = numbered_bytes(c.size);
    ASSERT_TRUE(write_test_file(src, content));
    ASSERT_TRUE(write_test_file(dst, "old content that is longer than some sources"));
    ASSERT_EQ(zivra_copy(src.c_str(), dst.c_str()), 0);
    std::string copied;
    ASSERT_EQ(read_file_string(dst.c_str(), copied), 0);
    EXPECT_EQ(copied, content);
  }
}

TEST_F(FileUtilTest, CopyReportsFilesThatCannotBeOpened) {
  std::string src = path("src");
  ASSERT_TRUE(write_test_file(src, "data"));
  EXPECT_EQ(zivra_copy(path("missing").c_str(), path("dst").c_str()), ERR_FOPEN);
  // Here the source is already open when the target fails; its FILE_CLOSER closes it on the early
  // return.
  EXPECT_EQ(zivra_copy(src.c_str(), path("no/dir/dst").c_str()), ERR_FOPEN);
}

// So short a text normally stays in the stdio buffer, so fwrite() succeeds and the device refuses
// the data only at the flush in fclose(). The test thus depends on zivra_copy() checking the
// result of fclose().
TEST_F(FileUtilTest, CopyToFullDeviceIsAnError) {
  if (!zivra_file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string src = path("src");
  ASSERT_TRUE(write_test_file(src, "data that cannot be stored"));
  EXPECT_EQ(zivra_copy(src.c_str(), "/dev/full"), ERR_FWRITE);
}

TEST_F(FileUtilTest, FileSize) {
  std::string p = path("sized");
  ASSERT_TRUE(write_test_file(p, numbered_bytes(1234)));
  double size = -1;
  ASSERT_EQ(file_size(p.c_str(), size), 0);
  EXPECT_EQ(size, 1234);
  EXPECT_EQ(file_size(path("missing").c_str(), size), ERR_NOT_FOUND);
}

TEST_F(FileUtilTest, FileSizeBeyondFourGigabytes) {
  // A sparse file: a size that overflows 32 bits must come through whole.
  std::string p = path("big");
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The cast comes before the shift because 5 << 30 does not fit a 32-bit int. The size is
  // 5368709120; cut to 32 bits it would be 1073741824.
  const off_t big = static_cast<off_t>(5) << 30;
  bool sized = ftruncate(fd, big) == 0;
  close(fd);
  if (!sized) GTEST_SKIP() << "no sparse files here";
  double size = 0;
  ASSERT_EQ(file_size(p.c_str(), size), 0);
  EXPECT_EQ(size, 5.0 * 1024 * 1024 * 1024);
  // With a cap the tail is found past 4 GiB too: it reads as zeros.
  std::string tail;
  // The cap of 16 keeps the buffer at 17 bytes; the read starts at offset 5368709104, itself
  // beyond 32 bits.
  ASSERT_EQ(read_file_string(p.c_str(), tail, 16, true), 0);
  EXPECT_EQ(tail, std::string(16, '\0'));
}

// mkdir() alone would give 0751 under umask 0022, 0700 under 0077 and 0 under 0777; the chmod()
// after it restores 0771. The directory names hold the mask in decimal, so 0022 makes "d18".
TEST_F(FileUtilTest, MkdirGivesMode0771WhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0077, 0777}) {
    SCOPED_TRACE(mask);
    std::string p = path(("d" + std::to_string(mask)).c_str());
    {
      SCOPED_UMASK scope(mask);
      ASSERT_EQ(zivra_mkdir(p.c_str()), 0);
      // umask() can only be read by setting it: this sets the value expected to be there already
      // and compares the one it returns.
      EXPECT_EQ(umask(mask), mask) << "umask left changed";
    }
    struct stat sb;
    ASSERT_EQ(stat(p.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0771u);
  }
}

TEST_F(FileUtilTest, MkdirOfExistingDirectoryKeepsItsMode) {
  std::string p = path("existing");
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  // Sets the starting mode exactly, since the umask may have taken bits from the mkdir() above.
  ASSERT_EQ(chmod(p.c_str(), 0700), 0);
  EXPECT_EQ(zivra_mkdir(p.c_str()), 0);
  struct stat sb;
  ASSERT_EQ(stat(p.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0700u);
}

TEST_F(FileUtilTest, MkdirFailures) {
  std::string file = path("file");
  ASSERT_TRUE(write_test_file(file, "x"));
  EXPECT_EQ(zivra_mkdir(path("no/parent").c_str()), ERR_MKDIR);
  // is_dir() is false for a plain file, so the shortcut for existing directories does not apply
  // and mkdir() fails on the taken name.
  EXPECT_EQ(zivra_mkdir(file.c_str()), ERR_MKDIR);
}

TEST_F(FileUtilTest, DeleteFile) {
  std::string p = path("doomed");
  ASSERT_TRUE(write_test_file(p, "x"));
  EXPECT_EQ(zivra_delete_file(p.c_str()), 0);
  EXPECT_FALSE(zivra_file_exists(p.c_str()));
  EXPECT_EQ(zivra_delete_file(p.c_str()), 0) << "a missing file is no failure";
}

// The directory passes the existence check, so each unlink() in the retry loop is really tried and
// refused. The test therefore takes more than five seconds, plus at most about one last pause of
// up to two.
TEST_F(FileUtilTest, DeleteGivesUpAfterRetryingAndNamesTheFile) {
  // unlink() refuses a directory even for root.
  std::string p = path("undeletable");
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  // The buffer is global; emptying it first ensures that the path found below was put there by
  // this call.
  zivra_failed_file[0] = 0;
  EXPECT_EQ(zivra_delete_file(p.c_str()), ERR_UNLINK);
  EXPECT_STREQ(zivra_failed_file, p.c_str());
  EXPECT_TRUE(is_dir(p.c_str()));
}

TEST_F(FileUtilTest, RelativeToAbsolute) {
  SCOPED_CWD cwd(dir.path());
  ASSERT_TRUE(cwd.ok());
  char here[ZIVRA_MAX_PATH];
  // The expected path is asked from getcwd(), not taken from dir.path(), because a temporary
  // directory reached through a symbolic link has another name there.
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  char out[ZIVRA_MAX_PATH];
  relative_to_absolute("", out);
  EXPECT_EQ(std::string(out), std::string(here));
  relative_to_absolute("shared/x.txt", out);
  EXPECT_EQ(std::string(out), std::string(here) + "/shared/x.txt");
}

// The name alone is twice the buffer size. The guard follows the array directly, since char
// members need no padding, so a write past out[4095] would change its 'G's.
TEST_F(FileUtilTest, RelativeToAbsoluteNeverOverrunsItsBuffer) {
  SCOPED_CWD cwd(dir.path());
  ASSERT_TRUE(cwd.ok());
  std::string name(2 * ZIVRA_MAX_PATH, 'n');
  struct {
    char out[ZIVRA_MAX_PATH];
    char guard[16];
  } buf;
  memset(buf.guard, 'G', sizeof buf.guard);
  relative_to_absolute(name.c_str(), buf.out);
  // The terminating NUL takes the last of the 4096 bytes, which leaves 4095 characters.
  EXPECT_EQ(strlen(buf.out), ZIVRA_MAX_PATH - 1);
  EXPECT_EQ(std::string(buf.guard, sizeof buf.guard), std::string(16, 'G'));
}

TEST_F(FileUtilTest, ReadWithCapAndTail) {
  std::string p = path("5000");
  std::string content = numbered_bytes(5000);
  ASSERT_TRUE(write_test_file(p, content));
  // Cap 0 means no limit, so `tail` then changes nothing. Cap 1000 with `tail` skips 5000 - 1000 =
  // 4000 bytes; a cap equal to or above the file size reads from the start.
  struct Case {
    size_t cap;
    bool tail;
    std::string expected;
  } cases[] = {
      {0, false, content},
      {0, true, content},
      {1000, false, content.substr(0, 1000)},
      {1000, true, content.substr(4000)},
      {5000, true, content},
      {9999, true, content},
      {1, true, content.substr(4999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << " tail " << c.tail);
    char* buf = nullptr;
    ASSERT_EQ(read_file_malloc(p.c_str(), buf, c.cap, c.tail), 0);
    ASSERT_NE(buf, nullptr);
    // This constructor stops at the first NUL, so it also checks that the buffer is terminated
    // right after the last byte read.
    EXPECT_EQ(std::string(buf), c.expected);
    free(buf);
    std::string s = "stale";
    ASSERT_EQ(read_file_string(p.c_str(), s, c.cap, c.tail), 0);
    EXPECT_EQ(s, c.expected);
  }
}

TEST_F(FileUtilTest, ReadFileErrors) {
  std::string s = "stale";
  EXPECT_EQ(read_file_string(path("missing").c_str(), s), ERR_NOT_FOUND);
  EXPECT_EQ(s, "") << "the string is cleared even on failure";
  char* buf = nullptr;
  EXPECT_EQ(read_file_malloc(path("missing").c_str(), buf), ERR_NOT_FOUND);
  EXPECT_EQ(buf, nullptr);
}

// An empty file is below the cap, so nothing is skipped; one byte is still allocated for the NUL
// and the call succeeds.
TEST_F(FileUtilTest, ReadEmptyFileGivesEmptyText) {
  std::string p = path("empty");
  ASSERT_TRUE(write_test_file(p, ""));
  std::string s = "stale";
  ASSERT_EQ(read_file_string(p.c_str(), s, 100, true), 0);
  EXPECT_EQ(s, "");
}

TEST_F(FileUtilTest, ReadStringKeepsBytesAfterANul) {
  std::string p = path("nul");
  // The explicit length 5 keeps "cd"; without it the literal would end at the NUL.
  // read_file_string() likewise assigns by count.
  std::string content("ab\0cd", 5);
  ASSERT_TRUE(write_test_file(p, content));
  std::string s;
  ASSERT_EQ(read_file_string(p.c_str(), s), 0);
  EXPECT_EQ(s, content);
}

}  // namespace
