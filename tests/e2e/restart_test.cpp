// The client quits the job and restarts kavlor, as it does when the user
// needs the machine: with the VM's state saved, kavlor takes a snapshot and
// a checkpoint, exits temporarily, and the next run restores the snapshot,
// so the guest, the elapsed time and the CPU time go on from the checkpoint.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

// Well after the tenth pass, when kavlor has measured the VM's CPU time once
// (the loop starts two to three seconds after the client).
constexpr double QUIT_AT = 20;
constexpr double DURATION = 100000;  // fraction done = elapsed / 1e5

class Restart : public SCENARIO {};

TEST_F(Restart, RestoresTheSnapshotAndContinuesFromTheCheckpoint) {
  ASSERT_TRUE(use_guest("idles.sh"));
  job.set("job_duration", DURATION).enable("enable_vm_savestate_usage");
  client.schedule = {std::to_string(QUIT_AT) + " quit"};
  client.max_restarts = 1;
  client.restart_delay = 2;
  client.timeout = 120;
  ASSERT_TRUE(launch());

  // The checkpoint the first run left, read before the second run starts.
  ASSERT_TRUE(wait_for([&] {
    reload_transcript();
    return !transcript.events("temporary_exit", 1).empty();
  }, QUIT_AT + 30)) << evidence();
  std::string checkpoint = read_text(dir.in_slot("vbox_checkpoint.xml"));
  double elapsed = element_value(checkpoint, "elapsed_time");
  double cpu = element_value(checkpoint, "cpu_time");
  ASSERT_GT(elapsed, 5) << checkpoint;
  ASSERT_GT(cpu, 0) << checkpoint;
  EXPECT_EQ(transcript.events("temporary_exit", 1).front()->fields.number_of("delay"), 86400);
  EXPECT_EQ(commands_run({"snapshot", "take"}), 1);
  EXPECT_EQ(commands_run({"controlvm", "savestate"}), 1);

  // The second run: the guest starts again from its snapshot.
  ASSERT_TRUE(release_second_run_and_finish());

  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(outcome(), "finished");
  EXPECT_EQ(commands_run({"snapshot", "restorecurrent"}), 1);
  std::vector<std::string> starts = guest_starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], "restored=0 ticks=0");
  EXPECT_EQ(starts[1].compare(0, 17, "restored=1 ticks="), 0) << starts[1];
  EXPECT_GT(atoi(starts[1].c_str() + 17), 0) << starts[1];

  // The second run goes on from the checkpoint, its elapsed time never
  // going back.
  expect_run_goes_on_from_checkpoint(2, elapsed, cpu, DURATION);
  double last_elapsed = 0;
  for (const STATUS& s : statuses(2)) {
    if (s.other_pid != 0) continue;
    EXPECT_GE(s.fraction_done * DURATION, last_elapsed);
    last_elapsed = s.fraction_done * DURATION;
  }
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
