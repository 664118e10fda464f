// The guest asks to stop for a while with its temporary-exit trigger: kavlor
// takes a snapshot, writes the checkpoint, powers the VM off and exits
// temporarily with the guest's delay (at least a minute; its message as a
// notice when it asks), leaving the VM registered for the next run.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* orders;
  const char* marker;  // expected "zivra_temporary_exit"
  const char* logged;
};

// Names the case in test output instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"plain", "DELAY=120\nNOTICE=0\n", "120\n", "VM Temporary Exit File Detected."},
    // A delay under a minute would restart the job in a loop: 60 s is the least.
    {"notice", "DELAY=45\nNOTICE=1\nMESSAGE='Waiting for input data'\n", "60\nWaiting for input data\n\nnotice\n",
     "VM Temporary Exit Message: Waiting for input data"},
};

class GuestTemporaryExit : public SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(GuestTemporaryExit, SnapshotsPowersOffAndExitsWithTheGuestsDelay) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_guest("asks_temporary_exit.sh"));
  ASSERT_TRUE(give_orders(c.orders));
  ASSERT_TRUE(run_job(60));

  EXPECT_EQ(temporary_exit_marker().text, c.marker) << evidence();
  EXPECT_FALSE(finish_marker().exists);
  EXPECT_EQ(outcome(), "temporary_exit");
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("VM Temporary Exit File Detected.")) << log.text();
  EXPECT_TRUE(log.has(c.logged)) << log.text();
  // The trigger is consumed; the snapshot and the checkpoint were taken
  // before the power-off.
  EXPECT_FALSE(file_exists(dir.in_shared("pause_me")));
  EXPECT_EQ(commands_run({"snapshot", "take"}), 1);
  EXPECT_GE(commands_run({"controlvm", "poweroff"}), 1);
  EXPECT_NE(read_text(dir.in_slot("vbox_checkpoint.xml")).find("<elapsed_time>"), std::string::npos);
  EXPECT_EQ(stand_in.vm_state(vm_name()), "poweroff");
  expect_clean_run(false);
}

INSTANTIATE_TEST_SUITE_P(Guest, GuestTemporaryExit, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
