#include "lib/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/testing/forked_child.h"
#include "lib/testing/temp_dir.h"

namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  // What FILE_LOCK::lock gives in another process (record locks are per
  // process, so a second lock in this one would always succeed).
  int lock_in_child() {
    std::string p = path;
    FORKED_CHILD child([p] {
      FILE_LOCK other;
      return -other.lock(p.c_str());
    });
    return -child.exit_code();
  }

  TEMP_DIR dir;
  std::string path = dir.file("zivra_lockfile");
};

TEST_F(FileLockTest, NewLockHoldsNothing) {
  FILE_LOCK lock;
  EXPECT_EQ(lock.fd, -1);
  EXPECT_FALSE(lock.locked);
}

TEST_F(FileLockTest, LockExcludesOtherProcesses) {
  FILE_LOCK lock;
  ASSERT_EQ(lock.lock(path.c_str()), 0);
  EXPECT_TRUE(lock.locked);
  EXPECT_GE(lock.fd, 0);
  EXPECT_TRUE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(lock_in_child(), ERR_FCNTL);
}

TEST_F(FileLockTest, UnlockReleasesAndRemovesTheFile) {
  FILE_LOCK lock;
  ASSERT_EQ(lock.lock(path.c_str()), 0);
  EXPECT_EQ(lock.unlock(path.c_str()), 0);
  EXPECT_FALSE(lock.locked);
  EXPECT_EQ(lock.fd, -1);
  EXPECT_FALSE(zivra_file_exists(path.c_str()));
  EXPECT_EQ(lock_in_child(), 0);
}

TEST_F(FileLockTest, DestroyingTheLockReleasesItAndKeepsTheFile) {
  {
    FILE_LOCK lock;
    ASSERT_EQ(lock.lock(path.c_str()), 0);
  }
  EXPECT_TRUE(zivra_file_exists(path.c_str()));
  EXPECT_EQ(lock_in_child(), 0);
}

TEST_F(FileLockTest, RefusedLockKeepsTheFileOpenAndCanBeRetried) {
  TEST_PIPE ready, release;
  ASSERT_TRUE(ready.ok() && release.ok());
  std::string p = path;
  // The child holds the lock until the test writes to `release`.
  FORKED_CHILD holder([&] {
    FILE_LOCK lock;
    if (lock.lock(p.c_str()) != 0) return 1;
    if (!ready.put('x')) return 2;
    return release.get() ? 0 : 3;
  });
  ASSERT_TRUE(ready.get());
  FILE_LOCK lock;
  EXPECT_EQ(lock.lock(path.c_str()), ERR_FCNTL);
  EXPECT_FALSE(lock.locked);
  EXPECT_GE(lock.fd, 0);
  ASSERT_TRUE(release.put('x'));
  EXPECT_EQ(holder.exit_code(), 0);
  EXPECT_EQ(lock.lock(path.c_str()), 0);
  EXPECT_TRUE(lock.locked);
}

TEST_F(FileLockTest, MissingDirectoryCannotBeLocked) {
  FILE_LOCK lock;
  EXPECT_EQ(lock.lock(dir.file("missing/zivra_lockfile").c_str()), ERR_OPEN);
  EXPECT_FALSE(lock.locked);
  EXPECT_EQ(lock.fd, -1);
}

}  // namespace
