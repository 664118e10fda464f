// A host without VirtualBox: no VBoxManage in PATH. kavlor exits
// temporarily ("Detection of VM Hypervisor failed.") without creating
// anything.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class MissingHypervisor : public SCENARIO {};

TEST_F(MissingHypervisor, ExitsTemporarily) {
  if (file_exists("/usr/bin/VBoxManage") || file_exists("/usr/local/bin/VBoxManage")) {
    GTEST_SKIP() << "VirtualBox is installed on this host; kavlor would find it";
  }
  ASSERT_TRUE(use_guest("idles.sh"));
  client.hypervisor_in_path = false;
  ASSERT_TRUE(run_job(60));

  EXPECT_EQ(temporary_exit_marker().text, "86400\nDetection of VM Hypervisor failed.\n") << evidence();
  EXPECT_FALSE(finish_marker().exists);
  EXPECT_EQ(outcome(), "temporary_exit");
  EXPECT_TRUE(kavlor_log().has("Could not detect VM Hypervisor. Rescheduling execution for a later date."))
      << kavlor_log().text();
  EXPECT_EQ(commands_run({"createvm"}), 0);
  EXPECT_TRUE(statuses().empty());
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
