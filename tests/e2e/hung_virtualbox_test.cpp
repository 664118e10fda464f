// VirtualBox stops answering while the job runs: every `showvminfo` hangs.
// kavlor ends the hung command at its deadline and exits temporarily within
// five minutes of the first hung poll; a quit from the client meanwhile is
// followed within seconds.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

// Seconds within which a job must end once its first poll hung.
const double HUNG_RUN_LIMIT = 300;

class HungVirtualBox : public SCENARIO {
 protected:
  // Waits for the VM to run, then makes every state poll hang. The time the
  // hang began, or a negative value (with a failure) when the VM never ran.
  double hang_polls_once_running() {
    const bool running = wait_for([&] {
      return kavlor_log().has("VM state change detected. (old = 'poweroff', new = 'running')");
    }, 30);
    EXPECT_TRUE(running) << evidence();
    if (!running) return -1;
    EXPECT_TRUE(stand_in.configure({"hang showvminfo * 3600"}));
    return monotonic_seconds();
  }
  // The stand-in answers again, so that the checks can ask it.
  void answer_again() { EXPECT_TRUE(stand_in.configure({})); }
};

TEST_F(HungVirtualBox, QuitIsFollowedWithinSecondsWhileThePollHangs) {
  ASSERT_TRUE(use_guest("idles.sh"));
  client.schedule = {"15 quit"};
  client.timeout = 90;
  ASSERT_TRUE(launch());
  const double hung_since = hang_polls_once_running();
  ASSERT_GE(hung_since, 0);
  ASSERT_TRUE(finish(60));
  answer_again();

  EXPECT_EQ(temporary_exit_marker().text, "86400\n") << evidence();
  EXPECT_FALSE(finish_marker().exists);
  const auto exits = transcript.events("temporary_exit", 1);
  ASSERT_EQ(exits.size(), 1u) << evidence();
  EXPECT_LT(exits.front()->time, 15 + 15) << "the quit waited for the hung poll";
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("NOTE: VirtualBox did not answer and the job is to end: VBoxManage was "
                      "stopped after"))
      << log.text();
  EXPECT_FALSE(log.has("ERROR: Kavlor lost communication with VirtualBox")) << log.text();
  EXPECT_GE(commands_run({"controlvm", "poweroff"}), 1);
  expect_clean_run(false);
}

TEST_F(HungVirtualBox, HungPollEndsTheRunTemporarilyWithinFiveMinutes) {
  ASSERT_TRUE(use_guest("idles.sh"));
  client.timeout = HUNG_RUN_LIMIT + 60;
  ASSERT_TRUE(launch());
  const double hung_since = hang_polls_once_running();
  ASSERT_GE(hung_since, 0);
  ASSERT_TRUE(finish(HUNG_RUN_LIMIT + 30));
  const double took = monotonic_seconds() - hung_since;
  answer_again();

  EXPECT_EQ(temporary_exit_marker().text, "86400\nVM job unmanageable, restarting later.\n")
      << evidence();
  EXPECT_LT(took, HUNG_RUN_LIMIT);
  KAVLOR_LOG log = kavlor_log();
  const int hung = log.first("ERROR: VirtualBox did not answer: VBoxManage was stopped after");
  ASSERT_GE(hung, 0) << log.text();
  EXPECT_GE(log.first("(VBoxManage -q showvminfo \"" + vm_name() + "\" --machinereadable )"), 0)
      << log.text();
  EXPECT_GT(log.first("ERROR: Kavlor lost communication with VirtualBox"), hung) << log.text();
  expect_clean_run(false);
}

}  // namespace
}  // namespace e2e
