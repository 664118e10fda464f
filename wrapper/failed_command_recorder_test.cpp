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
  inner.on({"startvm"}, {{started}, {vtx_failure}});
  inner.on({"showvminfo"}, "name=\"x\"\n");
  FAILED_COMMAND_RECORDER recorder(inner);
  std::string output;
  int exit_status = -1;
  EXPECT_EQ(recorder.run({"VBoxManage", "startvm"}, output, exit_status), 0);
  EXPECT_EQ(recorder.last_failed_output(), "");
  recorder.run({"VBoxManage", "startvm"}, output, exit_status);
  EXPECT_EQ(output, vtx_failure) << "the output is passed on unchanged";
  recorder.run({"VBoxManage", "showvminfo"}, output, exit_status);
  EXPECT_EQ(recorder.last_failed_output(), vtx_failure);
}

}  // namespace
