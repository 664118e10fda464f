// Another VirtualBox user (the GUI, the host's shut-down scripts) saves or
// powers off the job's VM while kavlor supervises it. The guest did not shut
// itself down, so its work is not over: kavlor exits temporarily and keeps
// the VM and its disk, and the restarted job goes on to its own end.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* action;  // controlvm's action
  const char* state;   // the VM's state at the temporary exit
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"saved", "savestate", "saved"},
    {"powered_off", "poweroff", "poweroff"},
};

class StoppedFromOutside : public SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(StoppedFromOutside, ExitsTemporarilyKeepsTheVmAndTheJobGoesOn) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_guest("idles.sh"));
  client.max_restarts = 1;
  client.restart_delay = 1;
  client.timeout = 90;
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wait_for([&] {
    reload_transcript();
    return statuses(1).size() >= 3;
  }, 30)) << evidence();

  VBM_RESULT stopped = stand_in.run({"controlvm", vm_name(), c.action});
  ASSERT_EQ(stopped.rc, 0) << stopped.err;
  ASSERT_TRUE(wait_for([&] {
    reload_transcript();
    return !transcript.events("temporary_exit", 1).empty();
  }, 20)) << evidence();
  // At the temporary exit the VM and its disk are still there (the restart
  // has not run yet: the client waits a second).
  EXPECT_EQ(transcript.events("temporary_exit", 1).front()->fields.text_of("reason"),
            "VM was stopped outside of the job, restarting later.");
  EXPECT_TRUE(file_exists(dir.in_slot("vm_image.vdi")));
  KAVLOR_LOG first = kavlor_log();
  EXPECT_TRUE(first.has("NOTE: The VM was stopped from outside the job (state '" +
                        std::string(c.state) + "')"))
      << first.text();
  EXPECT_FALSE(first.has("Virtual machine exited.")) << first.text();

  // The restarted job runs its guest again, which finishes when released.
  ASSERT_TRUE(release_second_run_and_finish());
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(outcome(), "finished");
  expect_clean_run(true);
}

INSTANTIATE_TEST_SUITE_P(Vm, StoppedFromOutside, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
