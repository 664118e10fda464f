// A broken or half-upgraded VirtualBox whose service cannot start
// (0x80080005): the job is not failed but deferred with the reason, so a
// volunteer's queue waits for the repair instead of being emptied.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class BrokenInstallation : public SCENARIO {};

TEST_F(BrokenInstallation, TheJobWaitsForARepairedVirtualBox) {
  ASSERT_TRUE(use_guest("idles.sh"));
  // The host check still passes; making the VM fails on every try.
  ASSERT_TRUE(stand_in.configure({"fail createvm * com-server"}));
  client.timeout = 90;
  ASSERT_TRUE(run_job(120));
  ASSERT_TRUE(stand_in.configure({}));

  EXPECT_EQ(temporary_exit_marker().text,
            "86400\nVirtualBox service could not be started; VirtualBox may need to be "
            "reinstalled.\n")
      << evidence();
  EXPECT_FALSE(finish_marker().exists);
  EXPECT_EQ(outcome(), "temporary_exit");
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("Unable to communicate with VirtualBox.  VirtualBox may need to"))
      << log.text();
  EXPECT_TRUE(log.has("   NOTE: The VirtualBox service could not be started.")) << log.text();
  EXPECT_EQ(commands_run({"createvm"}), 6);
  EXPECT_EQ(commands_run({"startvm"}), 0);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
