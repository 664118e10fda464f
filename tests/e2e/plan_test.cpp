// kavlor-check --plan shows what a real run does: the creation and start
// commands kavlor ran against the VBoxManage stand-in ("vbox_replay.txt") are
// the plan's lines for the same slot and release, in the same order; and the
// options the checker says the release refuses are those the stand-in
// refused during the run.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/child.h"
#include "tests/e2e/scenario.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  const char* version;  // the release the stand-in plays and the plan is for
  std::vector<std::pair<const char*, const char*>> job;  // elements set on the standard job
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case CASES[] = {
    {"current_release", "7.2.4", {}},
    // Before bandwidth groups and the renamed SATA port count, with a network.
    {"old_release_sata", "4.2.0",
     {{"vm_disk_controller_type", "sata"}, {"vm_disk_controller_model", "IntelAHCI"},
      {"enable_network", ""}}},
};

bool begins_with(const std::string& line, const std::string& start) {
  return line.compare(0, start.size(), start) == 0;
}

// The replay's lines from the first createvm on, and its first startvm.
std::vector<std::string> from_creation(const std::vector<std::string>& replay) {
  std::vector<std::string> lines;
  for (const std::string& line : replay) {
    if (lines.empty() && !begins_with(line, "VBoxManage -q createvm ")) continue;
    lines.push_back(line);
  }
  return lines;
}

class Plan : public SCENARIO, public ::testing::WithParamInterface<Case> {
 protected:
  // kavlor-check's output lines for the slot with `options` (its exit
  // status in `status`); standard error goes to check_log.txt.
  std::vector<std::string> check(const std::vector<std::string>& options, int& status) {
    LAUNCH launch;
    launch.program = std::string(KAVLOR_CHECK_DIR) + "/kavlor-check";
    launch.args = options;
    launch.args.push_back(dir.slot());
    launch.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir.root()};
    launch.dir = dir.root();
    launch.out_file = dir.root() + "/check.txt";
    launch.err_file = dir.root() + "/check_log.txt";
    remove(launch.out_file.c_str());
    CHILD child;
    status = -1;
    if (child.start(launch) != 0 || !child.wait(30)) return {};
    status = child.exit_status();
    return split_lines(read_text(launch.out_file));
  }
};

TEST_P(Plan, ListsTheCreationAndStartCommandsOfARealRun) {
  const Case& c = GetParam();
  ASSERT_TRUE(stand_in.configure({std::string("version ") + c.version}));
  for (const auto& element : c.job) {
    if (*element.second) {
      job.set(element.first, element.second);
    } else {
      job.enable(element.first);
    }
  }
  ASSERT_TRUE(use_guest("finishes.sh"));
  ASSERT_TRUE(give_orders("STATUS=0\nNOTICE=0\n"));
  // The findings before the run, while the slot has its disk image.
  ASSERT_TRUE(job.write(dir.slot()));
  int status = -1;
  const std::vector<std::string> findings = check({"--vbox-version", c.version}, status);
  ASSERT_EQ(status, 0) << read_text(dir.root() + "/check.txt");
  ASSERT_TRUE(run_job(90));
  ASSERT_EQ(finish_marker().text, "0\n") << evidence();

  const std::vector<std::string> planned = check({"--plan", "--vbox-version", c.version}, status);
  ASSERT_EQ(status, 0) << read_text(dir.root() + "/check_log.txt");
  ASSERT_GE(planned.size(), 2u);
  const std::vector<std::string> ran = from_creation(split_lines(read_text(dir.in_slot("vbox_replay.txt"))));
  ASSERT_GE(ran.size(), planned.size()) << read_text(dir.in_slot("vbox_replay.txt"));

  // The creation, line for line, then the start as the run issued it.
  const std::vector<std::string> creation(planned.begin(), planned.end() - 1);
  EXPECT_EQ(std::vector<std::string>(ran.begin(), ran.begin() + creation.size()), creation);
  std::string started;
  for (const std::string& line : ran) {
    if (begins_with(line, "VBoxManage -q startvm ")) {
      started = line;
      break;
    }
  }
  EXPECT_EQ(started, planned.back());

  // Each option the stand-in refused is one the checker warned of, and no other.
  std::vector<std::string> refused, warned;
  const std::string unknown = "Unknown option: --";
  for (const std::string& line : stand_in.refusals("syntax")) {
    const size_t at = line.find(unknown);
    refused.push_back(at == std::string::npos ? line : line.substr(at + unknown.size()));
  }
  const std::string refuses = " refuses --";
  for (const std::string& line : findings) {
    const size_t at = line.find(refuses);
    if (at == std::string::npos) continue;
    const size_t start = at + refuses.size();
    warned.push_back(line.substr(start, line.find(',', start) - start));
  }
  EXPECT_EQ(warned, refused) << read_text(dir.root() + "/check.txt");
  EXPECT_EQ(refused.empty(), std::string(c.version) == "7.2.4");
}

INSTANTIATE_TEST_SUITE_P(Release, Plan, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace e2e
