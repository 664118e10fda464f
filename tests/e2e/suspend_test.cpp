// The client suspends the job and resumes it: kavlor pauses the VM once and
// resumes it, reports no progress while suspended, and the job's elapsed
// time leaves the pause out.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

constexpr double SUSPEND_AT = 4, RESUME_AT = 8;
// With this duration the reported fraction done is the elapsed time / 1e5.
constexpr double DURATION = 100000;

class Suspension : public SCENARIO {};

TEST_F(Suspension, PausesTheVmOnceAndStopsTheClock) {
  ASSERT_TRUE(use_guest("idles.sh"));
  job.set("job_duration", DURATION);
  client.schedule = {std::to_string(SUSPEND_AT) + " suspend", std::to_string(RESUME_AT) + " resume"};
  ASSERT_TRUE(launch());

  // The stand-in's view: the VM is paused while the client has it
  // suspended, then runs again.
  std::string vm = vm_name();
  ASSERT_TRUE(wait_for([&] { return stand_in.vm_state(vm) == "paused"; }, RESUME_AT + 5)) << evidence();
  ASSERT_TRUE(wait_for([&] { return stand_in.vm_state(vm) == "running"; }, RESUME_AT + 10)) << evidence();
  // Let two status messages after the resume arrive, then end the job.
  ASSERT_TRUE(wait_for([&] {
    reload_transcript();
    int after = 0;
    for (const STATUS& s : statuses()) after += s.time > RESUME_AT;
    return after >= 2;
  }, 20)) << evidence();
  ASSERT_TRUE(write_text(dir.in_shared("release"), ""));
  ASSERT_TRUE(finish(60));

  EXPECT_EQ(finish_marker().text, "0\n") << evidence();
  EXPECT_EQ(commands_run({"controlvm", "pause"}), 1) << read_text(dir.in_slot("vbox_replay.txt"));
  EXPECT_EQ(commands_run({"controlvm", "resume"}), 1) << read_text(dir.in_slot("vbox_replay.txt"));
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("VM state change detected. (old = 'running', new = 'paused')")) << log.text();
  EXPECT_TRUE(log.has("VM state change detected. (old = 'paused', new = 'running')")) << log.text();

  // No progress is reported while suspended (a pass that began before the
  // request may still report); the elapsed time across the pause grows by
  // the passes before and after it only.
  std::vector<STATUS> all = statuses();
  const STATUS* before = nullptr;
  const STATUS* after = nullptr;
  for (const STATUS& s : all) {
    EXPECT_FALSE(s.time > SUSPEND_AT + 2.5 && s.time < RESUME_AT) << "progress while suspended at " << s.time;
    if (s.time < SUSPEND_AT) before = &s;
    if (s.time > RESUME_AT && !after) after = &s;
  }
  ASSERT_TRUE(before && after) << transcript.dump();
  double wall = after->time - before->time;
  double elapsed = (after->fraction_done - before->fraction_done) * DURATION;
  EXPECT_GE(wall, RESUME_AT - SUSPEND_AT);
  EXPECT_LE(elapsed, wall - (RESUME_AT - SUSPEND_AT) + 2.5) << transcript.dump();
  EXPECT_GE(elapsed, 0);
  expect_clean_run(true);
}

}  // namespace
}  // namespace e2e
