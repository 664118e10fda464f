// The VM stops under a running job without the guest's completion file:
// the VM process dies (VirtualBox leaves it aborted: a premature shutdown,
// finished with the VM's exit code, or 194 as kavlor cannot learn one of a
// process that is not its child), the guest shuts down (an open-ended job is
// then done), the guest reports it ran out of memory (finish 205, the VM
// removed like at every end of a job), or the VM hits a guru meditation
// (powered off, removed, a premature shutdown).
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* guest;
  const char* fault;  // vboxsim.conf directive, "" for none
  const char* finish_file;
  const char* outcome;
  const char* logged;
  const char* not_logged;
  bool vm_removed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"vm_process_dies", "idles.sh", "crash-after 1 3", "194\n", "failed", "VM Premature Shutdown Detected.",
     "Virtual machine exited.", true},
    {"guest_shuts_down", "shuts_down.sh", "", "0\n", "finished", "Virtual machine exited.",
     "VM Premature Shutdown Detected.", true},
    {"guest_out_of_memory", "idles.sh", "guest-out-of-memory 1 3", "205\n", "failed",
     "ERROR: VM reports there is not enough memory to finish the task.", "VM Premature Shutdown Detected.", true},
    // Not online, yet the VM process holds the session until the power-off.
    {"guru_meditation", "idles.sh", "guru-meditation 1 3", "194\n", "failed", "VM Premature Shutdown Detected.",
     "Virtual machine exited.", true},
};

class VmStops : public SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(VmStops, EndsTheJobAsTheWayItStoppedSays) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_guest(c.guest));
  if (*c.fault) {
    ASSERT_TRUE(stand_in.configure({c.fault}));
  }
  ASSERT_TRUE(run_job(60));

  EXPECT_EQ(finish_marker().text, c.finish_file) << evidence();
  EXPECT_FALSE(temporary_exit_marker().exists);
  EXPECT_EQ(outcome(), c.outcome);
  EXPECT_FALSE(statuses().empty()) << "the job ran before the VM stopped";
  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has(c.logged)) << log.text();
  EXPECT_FALSE(log.has(c.not_logged)) << log.text();
  if (std::string(c.logged) == "VM Premature Shutdown Detected.") {
    // The VM's own log, copied before the clean-up deleted it, tells why.
    const std::string text = log.text();
    const size_t dumped = text.find("VM Execution Log:");
    ASSERT_NE(dumped, std::string::npos) << text;
    EXPECT_NE(text.find("Console: Machine state changed to", dumped), std::string::npos) << text;
  }
  EXPECT_FALSE(file_exists(dir.in_shared("done")));
  if (!c.vm_removed) {
    EXPECT_EQ(stand_in.vm_state(vm_name()), "poweroff");
  }
  expect_clean_run(c.vm_removed);
}

INSTANTIATE_TEST_SUITE_P(Vm, VmStops, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
