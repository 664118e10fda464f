// kavlor hit by a fatal signal while it supervises a job: "stderr.txt" holds
// the report, and addr2line turns its addresses into kavlor's own function
// names, on the program's symbol file where the build keeps one (a static
// build strips the program itself) or on the program.
#include <signal.h>
#include <sys/stat.h>

#include "lib/testing/crash_report.h"
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

class FatalSignal : public SCENARIO {
 protected:
  void TearDown() override {
    // The VM outlives the wrapper that crashed; take it down by hand.
    stand_in.run({"controlvm", vm_name(), "poweroff"});
    stand_in.run({"unregistervm", vm_name(), "--delete"});
    SCENARIO::TearDown();
  }
};

TEST_F(FatalSignal, ReportResolvesToKavlorsFunctions) {
  ASSERT_TRUE(use_guest("idles.sh"));
  ASSERT_TRUE(launch());
  int pid = 0;
  ASSERT_TRUE(wait_for([&] {
    reload_transcript();
    auto starts = transcript.events("start");
    if (!starts.empty()) pid = static_cast<int>(starts[0]->fields.number_of("pid", 0));
    return pid > 1 && kavlor_log().has("VM state change detected.");
  }, 30)) << evidence();
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  ASSERT_TRUE(finish(60));

  const std::string log = kavlor_log().text();
  const size_t report = log.find("SIGSEGV: segmentation violation\nStack trace (");
  ASSERT_NE(report, std::string::npos) << log;
  auto exits = transcript.events("exit");
  ASSERT_EQ(exits.size(), 1u) << transcript.dump();
  EXPECT_EQ(exits[0]->fields.number_of("status", -1), 193);
  std::string names;
  std::vector<std::string> addresses;
  read_program_frames(log.substr(report), "kavlor", names, addresses);

  const std::string program = kavlor_program();
  struct stat st;
  const std::string symbols =
      stat((program + ".sym").c_str(), &st) == 0 ? program + ".sym" : program;
  if (!addresses.empty()) names += addr2line_names(symbols, addresses);
  // The signal came while the main thread slept between two passes, or ran one.
  EXPECT_NE(names.find("kavlor_main"), std::string::npos) << log.substr(report) << names;
  EXPECT_NE(names.find("zivra_catch_signal"), std::string::npos) << names;
}

}  // namespace
}  // namespace e2e
