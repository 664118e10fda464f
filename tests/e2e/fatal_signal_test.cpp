// kavlor hit by a fatal signal while it supervises a job: "stderr.txt" holds
// the report, and addr2line turns its addresses into kavlor's own function
// names, on the program's symbol file where the build keeps one (a static
// build strips the program itself) or on the program.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <sstream>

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

// What the frame lines of a crash report say of kavlor's own frames: the
// names of those the report names, "kavlor(name+0x1c)[0x55...]", and the
// addresses addr2line takes for the others, "kavlor(+0x1f2e)[0x55...]" (a
// position-independent program: the offset) or "[0x4a2b3c]" (a static one,
// loaded where it was linked).
void read_kavlor_frames(const std::string& report, std::string& names,
                        std::vector<std::string>& addresses) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find("kavlor(");
    if (open != std::string::npos) {
      const size_t start = open + 7, plus = line.find('+', start);
      if (plus == start) {
        addresses.push_back(line.substr(start + 1, line.find(')', start) - start - 1));
      } else if (plus != std::string::npos) {
        names += line.substr(start, plus - start) + "\n";
      }
    } else if (line.rfind("[0x", 0) == 0) {
      addresses.push_back(line.substr(1, line.find(']') - 1));
    }
  }
}

std::string resolved_names(const std::string& program, const std::vector<std::string>& addresses) {
  std::string command = "addr2line -f -C -e '" + program + "'";
  for (const std::string& address : addresses) command += " " + address;
  std::string names;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) names.append(buf, n);
    pclose(p);
  }
  return names;
}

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
  read_kavlor_frames(log.substr(report), names, addresses);

  const std::string program = kavlor_program();
  struct stat st;
  const std::string symbols =
      stat((program + ".sym").c_str(), &st) == 0 ? program + ".sym" : program;
  if (!addresses.empty()) names += resolved_names(symbols, addresses);
  // The signal came while the main thread slept between two passes, or ran one.
  EXPECT_NE(names.find("kavlor_main"), std::string::npos) << log.substr(report) << names;
  EXPECT_NE(names.find("zivra_catch_signal"), std::string::npos) << names;
}

}  // namespace
}  // namespace e2e
