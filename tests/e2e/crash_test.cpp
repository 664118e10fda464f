// The VM process dies under a running job (VirtualBox leaves the VM
// aborted): a premature shutdown, which removes the VM and finishes with
// the VM's exit code, or 194 when kavlor cannot learn one (the VM process is
// not its child).
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class Crash : public SCENARIO {};

TEST_F(Crash, IsAPrematureShutdown) {
  ASSERT_TRUE(use_guest("idles.sh"));
  ASSERT_TRUE(stand_in.configure({"crash-after 1 3"}));
  ASSERT_TRUE(run_job(60));

  EXPECT_EQ(finish_marker().text, "194\n") << evidence();
  EXPECT_EQ(outcome(), "failed");
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("VM Premature Shutdown Detected.")) << log.text();
  EXPECT_FALSE(log.has("Virtual machine exited."));
  EXPECT_FALSE(file_exists(dir.in_shared("done")));
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
