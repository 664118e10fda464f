/*
 * Checks the file layer under the channel on real files: the permissions left by both ways of
 * opening, the sticky failure state, and reads and writes at given offsets. Results are confirmed
 * from outside the object, through the file's content, its mode and the process's descriptor
 * table.
 */
#include "floppy/image_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "floppy/floppy_test_util.h"
#include "lib/testing/scoped_umask.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"

namespace DorselNS {
namespace {

using floppy_test::file_mode;

TEST(ImageFile, CreateIsOwnerOnlyWhateverTheUmask) {
  struct Case {
    mode_t umask;
    bool exists_before;  // an image of an earlier run, readable by all
  } const cases[] = {
      {0, false}, {022, false}, {077, false}, {0277, false}, {0, true}, {022, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + (c.exists_before ? " existing" : " new"));
    TEMP_DIR dir;
    const std::string path = dir.file("vm_floppy.img");
    if (c.exists_before) {
      write_test_file(path, "old credentials");
      ASSERT_EQ(0, chmod(path.c_str(), 0644));
    }
    SCOPED_UMASK guard(c.umask);
    ImageFile file;
    ASSERT_TRUE(file.create(path.c_str()));
    EXPECT_TRUE(file.good());
    EXPECT_EQ(0600, file_mode(path));
    EXPECT_EQ("", read_test_file(path));
  }
}

TEST(ImageFile, OpenExistingKeepsContentAndMakesItOwnerOnly) {
  TEMP_DIR dir;
  const std::string path = dir.file("image");
  write_test_file(path, "content");
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
  ImageFile file;
  ASSERT_TRUE(file.open_existing(path.c_str()));
  EXPECT_EQ(0600, file_mode(path)) << "the credentials stay readable by all";
  EXPECT_EQ("content", read_test_file(path));
}

TEST(ImageFile, OpenFailuresLeaveItNotGood) {
  TEMP_DIR dir;
  ImageFile file;
  EXPECT_FALSE(file.open_existing(dir.file("missing").c_str()));
  EXPECT_FALSE(file.good());
  EXPECT_EQ(-1, file_mode(dir.file("missing")));
  EXPECT_FALSE(file.create(dir.file("no_such_dir/image").c_str()));
  EXPECT_FALSE(file.create(nullptr));
  // Clearing drops the failure flag, but there is still no descriptor, and good() needs both.
  file.clear();
  EXPECT_FALSE(file.good()) << "a file that is not open is never good";
}

TEST(ImageFile, ShortReadIsStickyUntilCleared) {
  TEMP_DIR dir;
  const std::string path = dir.file("image");
  write_test_file(path, "abc");
  ImageFile file;
  ASSERT_TRUE(file.open_existing(path.c_str()));
  char buf[8] = {};
  // From offset 1 the three-byte file yields "bc" and then its end, so two of the four bytes are
  // missing and the read fails.
  EXPECT_FALSE(file.read_at(1, buf, 4));
  EXPECT_FALSE(file.write_at(0, "x", 1)) << "a failed file refuses writes";
  EXPECT_EQ("abc", read_test_file(path));
  file.clear();
  EXPECT_TRUE(file.read_at(1, buf, 2));
  EXPECT_EQ("bc", std::string(buf, 2));
  // Writing at 5 in a file of 3 bytes leaves a gap, which the system fills with zeros. The length
  // 7 is given below because the literal has zero bytes inside.
  EXPECT_TRUE(file.write_at(5, "yz", 2));
  EXPECT_EQ(std::string("abc\0\0yz", 7), read_test_file(path));
}

// A descriptor of the image must not leak into VBoxManage and its children.
TEST(ImageFile, DescriptorIsCloseOnExec) {
  TEMP_DIR dir;
  const std::string path = dir.file("image");
  ImageFile file;
  ASSERT_TRUE(file.create(path.c_str()));
  int found = 0;
  // Descriptors are looked up by the path they link to, as ImageFile does not expose its own;
  // numbers that are not open make readlink() fail and are skipped.
  for (int fd = 0; fd < 1024; ++fd) {
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    // readlink() adds no closing zero, so the string is built from the returned length.
    if (n <= 0 || std::string(link, static_cast<size_t>(n)) != path) continue;
    ++found;
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // Without this count the test would also pass if the loop had found no descriptor to check.
  EXPECT_EQ(1, found);
}

}  // namespace
}  // namespace DorselNS
