// The client suspends the job while the real guest works: kavlor pauses the
// VM, QEMU stops the machine, and the guest's own counter stands still until
// the resume, then goes on.
#include "tests/real_guest/real_guest.h"

namespace e2e {
namespace {

// The client's schedule counts from its start; the guest must be working by
// then (it boots in about ten seconds, longer on a busy host).
constexpr double SUSPEND_AT = 40, RESUME_AT = 48;

class RealGuestSuspension : public REAL_GUEST_SCENARIO {};

TEST_F(RealGuestSuspension, TheGuestsCounterStandsStillWhilePaused) {
  ASSERT_TRUE(use_real_guest());
  ASSERT_TRUE(give_orders("WORK=0\nTICK_BLOCKS=1000\n"));
  client.schedule = {std::to_string(SUSPEND_AT) + " suspend", std::to_string(RESUME_AT) + " resume"};
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wait_for_ticks(2, SUSPEND_AT - 5)) << "the guest was not working before the suspension\n"
                                                  << evidence();
  std::string vm = vm_name();
  ASSERT_TRUE(wait_for([&] { return stand_in.vm_state(vm) == "paused"; }, SUSPEND_AT + 10)) << evidence();
  int paused_at = guest_ticks();
  EXPECT_GT(paused_at, 2);
  // Half of the pause, measured by the guest's own counter.
  pause_seconds((RESUME_AT - SUSPEND_AT) / 2);
  EXPECT_EQ(guest_ticks(), paused_at) << "the guest worked while paused";
  EXPECT_EQ(stand_in.vm_state(vm), "paused");

  ASSERT_TRUE(wait_for([&] { return stand_in.vm_state(vm) == "running"; }, RESUME_AT + 10)) << evidence();
  EXPECT_TRUE(wait_for_ticks(paused_at + 2, 30)) << "the guest did not go on after the resume";
  std::string log = vm_log();
  EXPECT_NE(log.find("Console: Machine state changed to 'Paused'"), std::string::npos) << log;

  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(finish(120));
  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(commands_run({"controlvm", "pause"}), 1);
  EXPECT_EQ(commands_run({"controlvm", "resume"}), 1);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
