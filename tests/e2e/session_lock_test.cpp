// VirtualBox refuses to pause the VM because its session is locked
// (0x80BB0007): the job cannot be controlled, so kavlor powers the VM off and
// exits temporarily as unmanageable.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class SessionLock : public SCENARIO {};

TEST_F(SessionLock, OnPauseExitsTemporarilyAsUnmanageable) {
  ASSERT_TRUE(use_guest("idles.sh"));
  ASSERT_TRUE(stand_in.configure({"fail controlvm.pause * session-locked"}));
  client.schedule = {"4 suspend"};
  ASSERT_TRUE(run_job(90));

  EXPECT_EQ(temporary_exit_marker().text, "86400\nVM job unmanageable, restarting later.\n") << evidence();
  EXPECT_FALSE(finish_marker().exists);
  EXPECT_EQ(outcome(), "temporary_exit");
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("ERROR: VM task failed to pause, rescheduling task for a later time.")) << log.text();
  EXPECT_GE(commands_run({"controlvm", "pause"}), 1);
  EXPECT_GE(commands_run({"controlvm", "poweroff"}), 1);
  // Powered off, still registered for the next run.
  EXPECT_EQ(stand_in.vm_state(vm_name()), "poweroff");
  expect_clean_run(false);
}

}  // namespace
}  // namespace e2e
