/*
 * Plans the VM of one SATA job for several VirtualBox releases and checks the command lines,
 * refusals and findings that result. The planning tests build their slot in a temporary directory
 * and pass its path to plan_vm_commands, then inspect the plan or hand it on to plan_findings.
 * Expected texts rest on the slot having no init_data.xml, which makes the job a standalone one
 * and gives the VM its name. The last test covers the version syntax alone.
 */
#include "check/vm_plan.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/testing/scoped_env.h"
#include "lib/testing/temp_dir.h"
#include "lib/testing/test_files.h"

namespace {

const char* const SATA_JOB =
    "<vbox_job>\n"
    "  <os_name>Linux26</os_name>\n"
    "  <memory_size_mb>256</memory_size_mb>\n"
    "  <vm_disk_controller_type>sata</vm_disk_controller_type>\n"
    "  <vm_disk_controller_model>IntelAHCI</vm_disk_controller_model>\n"
    "  <enable_shared_directory/>\n"
    "  <completion_trigger_file>done</completion_trigger_file>\n"
    "</vbox_job>\n";

// Sorted because readdir promises no order and the lists are compared with ==. A directory that
// cannot be opened gives an empty list.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) names.push_back(entry->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The dashes in a part matter: "--portcount" does not occur in "--sataportcount 3", whereas
// "portcount" would.
bool any_line_has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// The member dir is constructed before the constructor's body runs, so the files have a place to
// go. EXPECT is used since a fatal assertion cannot stand in a constructor.
struct SLOT {
  SLOT() {
    EXPECT_TRUE(write_test_file(dir.file("vbox_job.xml"), SATA_JOB));
    EXPECT_TRUE(write_test_file(dir.file("vm_image.vdi"), "disk"));
  }
  TEMP_DIR dir;
};

// Takes a release on each side of a change. Planning returns 0 even when creation stops, and a
// refused line stays in the plan, so the 4.3.0 row finds --sataportcount although that release
// refuses it.
TEST(VmPlan, VersionsChooseTheirOptions) {
  struct CASE {
    const char* version;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const CASE cases[] = {
      // The SATA port count's option was renamed after 4.3.0.
      {"4.3.0", {"--sataportcount 3"}, {"--portcount"}},
      {"4.3.1", {"--portcount 3"}, {"--sataportcount"}},
      // Bandwidth groups exist after 4.2.0.
      {"4.2.0", {}, {"bandwidthctl", "--nicbandwidthgroup1"}},
      {"4.2.1", {"bandwidthctl \"zivra_standalone\" add", "--nicbandwidthgroup1"}, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.version);
    SLOT slot;
    VM_PLAN plan;
    std::string error;
    ASSERT_EQ(plan_vm_commands(slot.dir.path(), c.version, plan, error), 0) << error;
    const std::vector<std::string>& lines = plan.lines;
    for (const std::string& part : c.present) EXPECT_TRUE(any_line_has(lines, part)) << part;
    for (const std::string& part : c.absent) EXPECT_FALSE(any_line_has(lines, part)) << part;
  }
}

TEST(VmPlan, CreatesThenStartsWithoutTouchingTheSlotOrRunningAnything) {
  SLOT slot;
  // A VBoxManage first in the search path that leaves a mark when run.
  TEMP_DIR bin;
  const std::string mark = bin.file("ran");
  ASSERT_TRUE(write_test_file(bin.file("VBoxManage"), "#!/bin/sh\ntouch '" + mark + "'\n"));
  // Without the execute bit a search of PATH would not run the script, and a missing mark would
  // prove nothing.
  ASSERT_EQ(chmod(bin.file("VBoxManage").c_str(), 0755), 0);
  // The old PATH is kept behind the new directory, so other programs are still found.
  SCOPED_ENV path("PATH", (bin.path() + ":" + getenv("PATH")).c_str());
  // Taken after SLOT has written its two files, so that only entries the plan adds or removes make
  // a difference.
  const std::vector<std::string> before = entries_of(slot.dir.path());

  VM_PLAN plan;
  std::string error;
  ASSERT_EQ(plan_vm_commands(slot.dir.path(), "7.2.4", plan, error), 0) << error;
  const std::vector<std::string>& lines = plan.lines;
  EXPECT_TRUE(plan.vm_made);
  EXPECT_TRUE(plan.refused.empty());

  // Fatal because front() and back() below need a line to refer to.
  ASSERT_GE(lines.size(), 3u);
  // A result of 0 from find means the line begins with this text; what follows is left open. The
  // planner resolves the slot with realpath, so the match needs dir.path() to be in resolved form
  // already.
  EXPECT_EQ(lines.front().find("VBoxManage -q createvm --name \"zivra_standalone\" --basefolder \"" +
                               slot.dir.path() + "\""),
            0u)
      << lines.front();
  EXPECT_TRUE(any_line_has(lines, "--medium \"" + slot.dir.path() + "/vm_image.vdi\""));
  // A standalone job is not headless, and its start line carries no option after the name.
  EXPECT_EQ(lines.back(), "VBoxManage -q startvm \"zivra_standalone\"");
  EXPECT_EQ(entries_of(slot.dir.path()), before);
  EXPECT_FALSE(test_file_exists(mark));
}

// The stand-in's table of the releases that know an option: a line the
// release refuses is a warning when kavlor goes on without it, an error when
// it stops the VM's creation (then nothing is started).
TEST(VmPlan, LinesTheReleaseRefusesAreFindings) {
  struct CASE {
    const char* version;
    std::vector<std::pair<SEVERITY, std::string>> findings;  // a part of each text
    bool vm_made;
  };
  const CASE cases[] = {
      {"7.2.4", {}, true},
      // Descriptions came with 4.3.0; kavlor does without one.
      {"4.2.0", {{SEVERITY::WARNING, "VirtualBox 4.2.0 refuses --description, and kavlor goes on "
                                     "without it: VBoxManage -q modifyvm \"zivra_standalone\" "
                                     "--description"}},
       true},
      // 4.3.0 knows only --portcount, and kavlor gives it --sataportcount.
      {"4.3.0", {{SEVERITY::ERROR, "VirtualBox 4.3.0 refuses --sataportcount, and kavlor cannot make "
                                   "the VM: VBoxManage -q storagectl"}},
       false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.version);
    SLOT slot;
    VM_PLAN plan;
    std::string error;
    ASSERT_EQ(plan_vm_commands(slot.dir.path(), c.version, plan, error), 0) << error;
    EXPECT_EQ(plan.vm_made, c.vm_made);
    // The start line is appended only once the VM is made, so its presence has to agree with
    // vm_made.
    EXPECT_EQ(any_line_has(plan.lines, "startvm"), c.vm_made);
    const std::vector<FINDING> findings = plan_findings(plan, c.version);
    // Refusals of the same line in a row, as from a retry, count as one finding here.
    ASSERT_EQ(findings.size(), c.findings.size());
    for (size_t i = 0; i < findings.size(); ++i) {
      EXPECT_EQ(findings[i].severity, c.findings[i].first);
      EXPECT_EQ(findings[i].text.find(c.findings[i].second), 0u) << findings[i].text;
    }
  }
}

// The directory exists, so realpath succeeds and the failure comes from reading the job, whose
// error names the file.
TEST(VmPlan, ASlotWithoutAJobGivesNoPlan) {
  TEMP_DIR empty;
  VM_PLAN plan;
  std::string error;
  EXPECT_NE(plan_vm_commands(empty.path(), "7.2.4", plan, error), 0);
  EXPECT_TRUE(plan.lines.empty());
  EXPECT_NE(error.find("vbox_job.xml"), std::string::npos) << error;
}

TEST(VmPlan, VersionsAreThreeNumbers) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"7.2.4", true},   {"4.3.10", true},  {"7.2", false},   {"7.2.4r1", false},
               {"7.2.4.1", false}, {"", false},      {"a.b.c", false}, {"-1.2.3", false}};
  for (const auto& c : cases) EXPECT_EQ(valid_vbox_version(c.text), c.valid) << c.text;
}

}  // namespace
