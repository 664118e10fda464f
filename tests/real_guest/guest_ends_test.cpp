// The real guest stops the job by itself: its kernel panics (the pvpanic
// device halts the machine, the VM is stuck in a guru meditation; kavlor
// powers it off and ends the job as a premature shutdown), or its agent asks
// for a temporary exit (kavlor takes a snapshot, powers the VM off and exits
// temporarily with the guest's delay, the VM kept for the next run).
#include <csignal>

#include "tests/real_guest/real_guest.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* orders;
  const char* finish_file;     // "" when the run exits temporarily
  const char* temporary_exit;  // "" when it finishes
  const char* logged;
  bool vm_removed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"kernel_panic", "WORK=0\nTICK_BLOCKS=500\nPANIC=3\n", "194\n", "", "VM Premature Shutdown Detected.", true},
    {"temporary_exit", "WORK=0\nTICK_BLOCKS=500\nTEMPORARY_EXIT=3\nDELAY=120\n", "", "120\n",
     "VM Temporary Exit File Detected.", false},
};

class RealGuestEnds : public REAL_GUEST_SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(RealGuestEnds, TheJobEndsAsTheGuestDid) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_real_guest());
  ASSERT_TRUE(give_orders(c.orders));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wait_for_ticks(0, BOOT_LIMIT)) << evidence();
  int qemu = machine().guest;
  ASSERT_TRUE(finish(90));

  EXPECT_EQ(finish_marker().text, c.finish_file) << evidence();
  EXPECT_EQ(temporary_exit_marker().text, c.temporary_exit) << evidence();
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has(c.logged)) << log.text();
  EXPECT_GE(guest_ticks(), 3);
  EXPECT_NE(kill(qemu, 0), 0) << "QEMU outlived the VM";
  if (!c.vm_removed) {
    EXPECT_EQ(commands_run({"snapshot", "take"}), 1);
    EXPECT_EQ(stand_in.vm_state(vm_name()), "poweroff");
  }
  expect_clean_run(c.vm_removed);
}

INSTANTIATE_TEST_SUITE_P(Guest, RealGuestEnds, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
