#include "lib/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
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

// A process that tries the lock each time it is told to, says how it went
// ('y' held, 'n' refused) and keeps what it got until its pipes close.
struct CONTENDER {
  TEST_PIPE go, said;
  std::unique_ptr<FORKED_CHILD> child;

  explicit CONTENDER(const std::string& path) {
    child.reset(new FORKED_CHILD([this, path] {
      FILE_LOCK lock;
      while (go.get()) {
        if (!said.put(lock.lock(path.c_str()) == 0 ? 'y' : 'n')) return 1;
      }
      return 0;
    }));
  }
  char try_lock() {
    char c = '?';
    if (!go.put('x')) return c;
    while (read(said.read_fd, &c, 1) == -1 && errno == EINTR) {
    }
    return c;
  }
};

// Three instances in one slot: the first holds the lock and leaves (which
// deletes the file); the second had opened that file while waiting and tries
// again; a third arrives meanwhile and creates the file anew. In either
// order exactly one of the two gets the slot.
TEST_F(FileLockTest, OneHolderAmongThreeProcesses) {
  for (bool waiter_first : {false, true}) {
    SCOPED_TRACE(waiter_first ? "the waiter retries first" : "the newcomer locks first");
    CONTENDER first(path), waiter(path);
    ASSERT_EQ('y', first.try_lock());
    ASSERT_EQ('n', waiter.try_lock()) << "the waiter keeps its descriptor of the first file";
    first.child->end();  // killed: the lock goes with the process
    ASSERT_TRUE(zivra_delete_file(path.c_str()) == 0);  // as unlock() would
    CONTENDER newcomer(path);
    if (waiter_first) {
      EXPECT_EQ('y', waiter.try_lock());
      EXPECT_EQ('n', newcomer.try_lock());
    } else {
      EXPECT_EQ('y', newcomer.try_lock());
      EXPECT_EQ('n', waiter.try_lock()) << "locked the deleted file";
    }
    EXPECT_EQ(lock_in_child(), ERR_FCNTL) << "the slot is held under its name";
  }
}

TEST_F(FileLockTest, MissingDirectoryCannotBeLocked) {
  FILE_LOCK lock;
  EXPECT_EQ(lock.lock(dir.file("missing/zivra_lockfile").c_str()), ERR_OPEN);
  EXPECT_FALSE(lock.locked);
  EXPECT_EQ(lock.fd, -1);
}

}  // namespace
