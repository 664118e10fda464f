// The client quits the job on the real guest and restarts kavlor: kavlor
// takes a snapshot (the disk overlay), saves the VM's state (QEMU ends, its
// disk kept) and exits temporarily; the next run restores the snapshot and
// the guest boots again from that disk, its work going on from the count it
// had there, the elapsed and CPU time from the checkpoint.
#include "tests/real_guest/real_guest.h"

namespace e2e {
namespace {

// After the boot and after the tenth pass, when kavlor has measured the
// VM's CPU time once.
constexpr double QUIT_AT = 40;
constexpr double DURATION = 100000;  // fraction done = elapsed / 1e5

int boot_ticks(const std::string& line) {
  return line.compare(0, 6, "ticks=") == 0 ? atoi(line.c_str() + 6) : -1;
}

class RealGuestRestart : public REAL_GUEST_SCENARIO {};

TEST_F(RealGuestRestart, TheRestoredGuestGoesOnFromItsDisk) {
  ASSERT_TRUE(use_real_guest());
  ASSERT_TRUE(give_orders("WORK=0\nTICK_BLOCKS=1000\n"));
  job.set("job_duration", DURATION).enable("enable_vm_savestate_usage");
  client.schedule = {std::to_string(QUIT_AT) + " quit"};
  client.max_restarts = 1;
  client.restart_delay = 2;
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wait_for_ticks(2, QUIT_AT - 5)) << "the guest was not working before the quit\n" << evidence();

  // The first run's end: its checkpoint and the guest's count when it ended.
  int first_run_ticks = 0;
  ASSERT_TRUE(wait_for([&] {
    first_run_ticks = std::max(first_run_ticks, guest_ticks());
    reload_transcript();
    return !transcript.events("temporary_exit", 1).empty();
  }, QUIT_AT + 60, 0.25)) << evidence();
  std::string checkpoint = read_text(dir.in_slot("vbox_checkpoint.xml"));
  double elapsed = element_value(checkpoint, "elapsed_time");
  double cpu = element_value(checkpoint, "cpu_time");
  ASSERT_GT(elapsed, 5) << checkpoint;
  ASSERT_GT(cpu, 1) << "a real machine's CPU time\n" << checkpoint;
  EXPECT_EQ(commands_run({"snapshot", "take"}), 1);
  EXPECT_EQ(commands_run({"controlvm", "savestate"}), 1);

  // The second run: the guest boots from the snapshot's disk and counts on.
  ASSERT_TRUE(wait_for([&] {
    reload_transcript();
    return split_lines(read_text(dir.in_shared("boots"))).size() >= 2 && statuses(2).size() >= 2;
  }, BOOT_LIMIT)) << evidence();
  std::vector<std::string> boots = split_lines(read_text(dir.in_shared("boots")));
  ASSERT_EQ(boots.size(), 2u);
  EXPECT_EQ(boots[0], "ticks=0");
  int restored = boot_ticks(boots[1]);
  EXPECT_GT(restored, 0) << boots[1];
  // (The agent counts on its disk before the shared folder: one ahead at most.)
  EXPECT_LE(restored, first_run_ticks + 1) << boots[1];
  EXPECT_TRUE(wait_for_ticks(restored + 1, 30)) << "the restored guest does not work";
  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(finish(120));

  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(outcome(), "finished");
  EXPECT_EQ(commands_run({"snapshot", "restorecurrent"}), 1);
  expect_run_goes_on_from_checkpoint(2, elapsed, cpu, DURATION);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
