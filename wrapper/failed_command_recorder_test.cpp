/*
 * Puts the recorder in front of a fake process with scripted outputs and checks what it keeps and
 * what it passes on. One test follows the kept output over several commands, the other the status
 * left in the report.
 */
#include "wrapper/failed_command_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vbox/testing/fake_vbm_process.h"

namespace {

TEST(FailedCommandRecorderTest, KeepsTheOutputOfTheLastFailedCommand) {
  const std::string started = "VM \"x\" has been successfully started.\n";
  const std::string vtx_failure =
      "VBoxManage: error: VT-x is disabled (VERR_VMX_MSR_ALL_VMX_DISABLED)\n"
      "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n";
  vbox_testing::FAKE_VBM_PROCESS inner;
  // The first startvm gets the success text and the second the failure, so the same command is
  // seen with both results.
  inner.on({"startvm"}, {{started}, {vtx_failure}});
  inner.on({"showvminfo"}, "name=\"x\"\n");
  FAILED_COMMAND_RECORDER recorder(inner);
  std::string output;
  int exit_status = -1;
  EXPECT_EQ(recorder.run({"VBoxManage", "startvm"}, output, exit_status), 0);
  EXPECT_EQ(recorder.last_failed_output(), "");
  recorder.run({"VBoxManage", "startvm"}, output, exit_status);
  EXPECT_EQ(output, vtx_failure) << "the output is passed on unchanged";
  // A later command that succeeds must not wipe the failure kept before it.
  recorder.run({"VBoxManage", "showvminfo"}, output, exit_status);
  EXPECT_EQ(recorder.last_failed_output(), vtx_failure);
}

// The status the recorder read is passed on in the report, so that the
// runner above need not read the output again.
TEST(FailedCommandRecorderTest, PassesTheStatusItReadOn) {
  vbox_testing::FAKE_VBM_PROCESS inner;
  inner.on({"startvm"}, "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n");
  inner.on({"showvminfo"}, "name=\"x\"\n");
  FAILED_COMMAND_RECORDER recorder(inner);
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  // The expected status is the code in the output text, 0x80004005, as a negative int; output
  // without an error gives 0.
  const Case cases[] = {{{"VBoxManage", "startvm"}, static_cast<int>(0x80004005u)},
                        {{"VBoxManage", "showvminfo"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    std::string output;
    int exit_status = -1;
    // A fresh report for each case keeps a status from the case before from being taken as already
    // known.
    VBM_RUN_REPORT report;
    ASSERT_EQ(recorder.run_limited(c.arguments, VBM_RUN_LIMITS(), output, exit_status, report), 0);
    EXPECT_TRUE(report.status_known);
    EXPECT_EQ(report.status, c.status);
  }
}

}  // namespace
