// VirtualBox cannot carry out the client's suspension: the pause fails (the
// VM would go on computing while the client believes it suspended), or the
// resume fails (the VM would stay paused for good). After the command's
// retries kavlor ends the run temporarily, saving the VM's state where the
// job allows it, so that the volunteer gets the machine back and the job
// comes back later.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* fault;
  bool save_state;
  const char* logged;
  const char* state;  // the VM's state after the run
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"pause_fails", "fail controlvm.pause * rpc-unavailable", false,
     "ERROR: VM task failed to pause, rescheduling task for a later time.", "poweroff"},
    {"resume_fails_state_saved", "fail controlvm.resume * rpc-unavailable", true,
     "ERROR: VM task failed to resume, rescheduling task for a later time.", "saved"},
};

class Uncontrollable : public SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(Uncontrollable, SuspensionThatCannotBeCarriedOutEndsTheRunTemporarily) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_guest("idles.sh"));
  ASSERT_TRUE(stand_in.configure({c.fault}));
  if (c.save_state) job.enable("enable_vm_savestate_usage");
  client.schedule = {"5 suspend", "8 resume"};
  ASSERT_TRUE(run_job(90));

  EXPECT_EQ(temporary_exit_marker().text, "86400\nVM job unmanageable, restarting later.\n") << evidence();
  EXPECT_FALSE(finish_marker().exists);
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has(c.logged)) << log.text();
  EXPECT_EQ(stand_in.vm_state(vm_name()), c.state);
  EXPECT_TRUE(file_exists(dir.in_slot("vm_image.vdi")));
  if (c.save_state) {
    EXPECT_EQ(commands_run({"controlvm", "savestate"}), 1);
  }
  expect_clean_run(false);
}

INSTANTIATE_TEST_SUITE_P(Suspension, Uncontrollable, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
