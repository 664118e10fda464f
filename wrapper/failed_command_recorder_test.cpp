#include "wrapper/failed_command_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CANNED_PROCESS : public VBM_PROCESS {
 public:
  std::vector<std::string> outputs;
  int run(const std::vector<std::string>&, std::string& output, int& exit_status) override {
    output = outputs.at(next_++);
    exit_status = 0;
    return 0;
  }

 private:
  size_t next_ = 0;
};

TEST(FailedCommandRecorderTest, KeepsTheOutputOfTheLastFailedCommand) {
  CANNED_PROCESS inner;
  inner.outputs = {"VM \"x\" has been successfully started.\n",
                   "VBoxManage: error: VT-x is disabled (VERR_VMX_MSR_ALL_VMX_DISABLED)\n"
                   "VBoxManage: error: Details: code NS_ERROR_FAILURE (0x80004005)\n",
                   "name=\"x\"\n"};
  FAILED_COMMAND_RECORDER recorder(inner);
  std::string output;
  int exit_status = -1;
  EXPECT_EQ(recorder.run({"VBoxManage", "startvm"}, output, exit_status), 0);
  EXPECT_EQ(recorder.last_failed_output(), "");
  recorder.run({"VBoxManage", "startvm"}, output, exit_status);
  EXPECT_EQ(output, inner.outputs[1]) << "the output is passed on unchanged";
  recorder.run({"VBoxManage", "showvminfo"}, output, exit_status);
  EXPECT_EQ(recorder.last_failed_output(), inner.outputs[1]);
}

}  // namespace
