// A guest that writes its progress and then its completion file ends the
// job with the guest's status: "zivra_finish_called" says so (with the
// guest's message as a notice when it asks), the client saw the progress, and
// the VM and its disk are gone from the stand-in.
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* orders;       // guest.env
  const char* finish_file;  // expected "zivra_finish_called"
  const char* outcome;      // the client's
  const char* logged;       // a line kavlor must log
};

// Names the case in test output instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"success", "STATUS=0\nNOTICE=0\n", "0\n", "finished", "VM Completion File Detected."},
    {"failure_with_notice", "STATUS=3\nNOTICE=1\nMESSAGE='Result differs from the reference'\n",
     "3\nResult differs from the reference\n\nnotice\n", "failed",
     "VM Completion Message: Result differs from the reference"},
};

class Completion : public SCENARIO, public ::testing::WithParamInterface<Case> {};

TEST_P(Completion, EndsWithTheGuestsStatusAndRemovesTheVm) {
  const Case& c = GetParam();
  ASSERT_TRUE(use_guest("finishes.sh"));
  ASSERT_TRUE(give_orders(c.orders));
  ASSERT_TRUE(run_job(90));

  MARKER finished = finish_marker();
  ASSERT_TRUE(finished.exists) << evidence();
  EXPECT_EQ(finished.text, c.finish_file);
  EXPECT_FALSE(temporary_exit_marker().exists);
  EXPECT_EQ(outcome(), c.outcome) << evidence();

  KAVLOR_LOG log = kavlor_log();
  EXPECT_TRUE(log.has("VM Completion File Detected.")) << log.text();
  EXPECT_TRUE(log.has(c.logged)) << log.text();

  // The progress the guest wrote reached the client, and the VM process was
  // named to it.
  bool progress_seen = false, vm_named = false;
  for (const STATUS& s : statuses()) {
    progress_seen = progress_seen || (s.has_fraction && s.fraction_done >= 0.19 && s.fraction_done <= 0.81);
    vm_named = vm_named || s.other_pid > 0;
  }
  EXPECT_TRUE(progress_seen) << transcript.dump();
  EXPECT_TRUE(vm_named) << transcript.dump();

  // The guest's completion file stays; the VM, its folder and its disk image
  // are gone.
  EXPECT_TRUE(file_exists(dir.in_shared("done")));
  EXPECT_FALSE(file_exists(dir.in_slot(vm_name())));
  EXPECT_FALSE(file_exists(dir.in_slot("vm_image.vdi")));
  expect_clean_run(true);
}

INSTANTIATE_TEST_SUITE_P(Guest, Completion, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace e2e
