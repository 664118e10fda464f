// A second kavlor started in a slot where one already runs: it cannot take
// the slot lock, waits once, then exits temporarily without touching the
// first one's VM, which goes on to finish its job.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class SecondInstance : public SCENARIO {};

TEST_F(SecondInstance, WaitsForTheSlotLockThenExitsTemporarily) {
  ASSERT_TRUE(use_guest("idles.sh"));
  client.timeout = 120;
  ASSERT_TRUE(launch());
  std::string vm = vm_name();
  ASSERT_TRUE(wait_for([&] { return stand_in.vm_state(vm) == "running"; }, 30)) << evidence();

  CHILD second;
  std::string second_output = dir.root() + "/second_kavlor.txt";
  ASSERT_EQ(start_kavlor_directly(second, dir, second_output), 0);
  ASSERT_TRUE(second.wait(75)) << read_text(second_output);
  EXPECT_EQ(second.exit_status(), 0);
  EXPECT_EQ(temporary_exit_marker().text,
            "600\nWaiting to acquire slot directory lock.  Another instance may be running.\n");
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("Can't acquire lockfile (") && log.has(") - waiting 35s")) << log.text();
  EXPECT_TRUE(log.has(") - exiting")) << log.text();

  // The first instance still runs its VM; it created one VM only.
  EXPECT_TRUE(run.running());
  EXPECT_EQ(stand_in.vm_state(vm), "running");
  EXPECT_EQ(commands_run({"createvm"}), 1);
  // The marker file was the second one's answer; the first one's job ends
  // normally.
  remove_tree(dir.in_slot("zivra_temporary_exit"));
  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(finish(60));
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(outcome(), "finished");
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
