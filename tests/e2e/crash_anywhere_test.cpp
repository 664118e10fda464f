// Crash anywhere: kavlor killed (SIGKILL) at chosen and random instants of a
// job's life, and one of its VBoxManage children killed mid-command, each
// time restarted in the same slot as the client does after a crash. Every
// trial must end as a job ends without the kill (finished, status 0), with
// elapsed and CPU time never back past the last checkpoint, the checkpoint
// file readable at every look, and nothing of the job left in VirtualBox.
//
// One trial per phase runs by default. KAVLOR_CRASH_TRIALS=N adds a campaign
// of N trials at random phases and instants (KAVLOR_CRASH_PARALLEL trials at
// a time, 4 by default; KAVLOR_CRASH_SEED fixes the seeds), which prints its
// figures: trials and failures by phase.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "tests/e2e/crash_trial.h"

namespace e2e {
namespace {

uint32_t base_seed() {
  const char* fixed = getenv("KAVLOR_CRASH_SEED");
  if (fixed && *fixed) return static_cast<uint32_t>(strtoul(fixed, nullptr, 10));
  return static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() & 0xffffffffu);
}

int setting(const char* name, int fallback) {
  const char* text = getenv(name);
  return text && *text ? atoi(text) : fallback;
}

std::string failure_text(const CRASH_TRIAL_RESULT& r) {
  std::string text;
  for (const std::string& f : r.failures) text += "  " + f + "\n";
  return text;
}

class CrashAnywhere : public ::testing::TestWithParam<CRASH_PHASE> {};

TEST_P(CrashAnywhere, TheJobEndsAsWithoutTheKill) {
  const uint32_t seed = base_seed() + static_cast<uint32_t>(GetParam());
  SCOPED_TRACE("KAVLOR_CRASH_SEED=" + std::to_string(seed - static_cast<uint32_t>(GetParam())));
  const CRASH_TRIAL_RESULT r = run_crash_trial(GetParam(), seed);
  EXPECT_TRUE(r.failures.empty()) << "killed at " << r.kill_time << " s\n"
                                  << failure_text(r) << r.evidence;
}

INSTANTIATE_TEST_SUITE_P(Phase, CrashAnywhere, ::testing::ValuesIn(crash_phases()),
                         [](const ::testing::TestParamInfo<CRASH_PHASE>& i) {
                           return std::string(crash_phase_name(i.param));
                         });

TEST(CrashCampaign, RandomPhasesAndInstants) {
  const int trials = setting("KAVLOR_CRASH_TRIALS", 0);
  if (trials <= 0) GTEST_SKIP() << "set KAVLOR_CRASH_TRIALS for a campaign";
  const int parallel = std::max(1, setting("KAVLOR_CRASH_PARALLEL", 4));
  const uint32_t seed = base_seed();
  printf("campaign: %d trials, %d at a time, KAVLOR_CRASH_SEED=%u\n", trials, parallel, seed);
  std::mutex lock;
  std::map<std::string, std::pair<int, int>> by_phase;  // trials, failures
  int next = 0;
  auto worker = [&] {
    for (;;) {
      int trial;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (next >= trials) return;
        trial = next++;
      }
      std::mt19937 pick(seed + static_cast<uint32_t>(trial));
      const auto& phases = crash_phases();
      const CRASH_PHASE phase = phases[pick() % phases.size()];
      const CRASH_TRIAL_RESULT r = run_crash_trial(phase, pick());
      std::lock_guard<std::mutex> hold(lock);
      auto& counts = by_phase[crash_phase_name(phase)];
      counts.first += 1;
      if (!r.failures.empty()) {
        counts.second += 1;
        printf("trial %d (%s, killed at %.2f s) failed:\n%s", trial, crash_phase_name(phase),
               r.kill_time, failure_text(r).c_str());
        ADD_FAILURE() << "trial " << trial << " (" << crash_phase_name(phase) << ")\n"
                      << failure_text(r) << r.evidence;
      }
      fflush(stdout);
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < parallel; ++i) workers.emplace_back(worker);
  for (std::thread& w : workers) w.join();
  int failed = 0;
  printf("| phase | trials | failures |\n|---|---|---|\n");
  for (const auto& entry : by_phase) {
    printf("| %s | %d | %d |\n", entry.first.c_str(), entry.second.first, entry.second.second);
    failed += entry.second.second;
  }
  printf("| all | %d | %d |\n", trials, failed);
}

}  // namespace
}  // namespace e2e
