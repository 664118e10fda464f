// The commonest restart: a periodic checkpoint takes a snapshot while the
// guest works, the client then quits the job on a host where the VM's state
// is not saved (a power-off), and the restarted job restores the snapshot:
// the guest goes on from the checkpoint, as do elapsed and CPU time.
#include <sys/stat.h>
#include <utime.h>

#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class SnapshotRestart : public SCENARIO {};

TEST_F(SnapshotRestart, APeriodicSnapshotIsRestoredAfterAPowerOff) {
  ASSERT_TRUE(use_guest("idles.sh"));
  // The first checkpoint of a run waits for a random offset seeded by the
  // image's time stamp times the clock: an image stamped 0 makes it the same
  // every time (18 s).
  struct utimbuf epoch {0, 0};
  ASSERT_EQ(utime(dir.in_slot("vm_image.vdi").c_str(), &epoch), 0);
  client.settings = {{"checkpoint-period", "2"}};
  client.max_restarts = 1;
  client.restart_delay = 1;
  client.timeout = 150;
  // The checkpoint falls some 23 s after the client's start; the quit after.
  client.schedule = {"32 quit"};
  ASSERT_TRUE(launch());

  ASSERT_TRUE(wait_for([&] {
    reload_transcript();
    return !transcript.events("temporary_exit", 1).empty();
  }, 60)) << evidence();
  EXPECT_GE(commands_run({"snapshot", "take"}), 1) << "the periodic snapshots";
  EXPECT_TRUE(kavlor_log().has("Checkpoint completed."));
  EXPECT_TRUE(kavlor_log().has("Feature: Checkpoint interval offset (18 seconds)"));
  const std::string checkpoint = read_text(dir.in_slot("vbox_checkpoint.xml"));
  const double elapsed = element_value(checkpoint, "elapsed_time");
  const double cpu = element_value(checkpoint, "cpu_time");
  ASSERT_GE(elapsed, 18) << checkpoint;
  ASSERT_GT(cpu, 0) << checkpoint;
  EXPECT_EQ(commands_run({"controlvm", "savestate"}), 0);
  EXPECT_GE(commands_run({"controlvm", "poweroff"}), 1);

  // The second run restores the snapshot: the guest comes back with the
  // ticks its disk had at the checkpoint.
  ASSERT_TRUE(release_second_run_and_finish());

  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(commands_run({"snapshot", "restorecurrent"}), 1);
  std::vector<std::string> starts = guest_starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].compare(0, 17, "restored=1 ticks="), 0) << starts[1];
  EXPECT_GT(atoi(starts[1].c_str() + 17), 0) << starts[1];
  for (const STATUS& s : statuses(2)) {
    EXPECT_GE(s.current_cpu_time, cpu - 1e-5);
    EXPECT_GE(s.checkpoint_cpu_time, cpu - 1e-5);
  }
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
