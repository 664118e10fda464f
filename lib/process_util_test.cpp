/*
 * Runs process_exists and kill_process against the test's own process, pid 1 and forked children.
 * A killed or exited child keeps its pid until it is waited for, so a child's absence is checked
 * only after it was collected.
 */
#include "lib/process_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/testing/forked_child.h"

namespace {

int block_forever() {
  for (;;) pause();
}

TEST(ProcessUtil, ExistenceOfProcesses) {
  EXPECT_TRUE(process_exists(getpid()));
  // For an ordinary user, signal 0 to pid 1 fails with EPERM, which still counts as existing.
  EXPECT_TRUE(process_exists(1)) << "a process we may or may not signal";
  EXPECT_FALSE(process_exists(0x7ffffff0));
}

TEST(ProcessUtil, KillProcessEndsIt) {
  FORKED_CHILD child(block_forever);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(kill_process(child.pid()), 0);
  int status;
  ASSERT_TRUE(child.wait(status, 5));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_FALSE(process_exists(child.pid()));
}

TEST(ProcessUtil, KillOfAProcessAlreadyGoneSucceeds) {
  pid_t pid;
  {
    FORKED_CHILD child([] { return 0; });
    ASSERT_EQ(child.exit_code(), 0);
    pid = child.pid();
  }
  EXPECT_EQ(kill_process(pid), 0);
  EXPECT_EQ(kill_process(0x7ffffff0), 0);
}

TEST(ProcessUtil, ExitedButUnreapedChildStillExists) {
  FORKED_CHILD child([] { return 3; });
  ASSERT_TRUE(child.started());
  // Wait for the exit without reaping: a zombie answers signal 0 until it is
  // waited for.
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(process_exists(child.pid()));
  // WNOWAIT left the exit status in place, so 3 can still be collected here.
  EXPECT_EQ(child.exit_code(), 3);
  EXPECT_FALSE(process_exists(child.pid()));
}

}  // namespace
