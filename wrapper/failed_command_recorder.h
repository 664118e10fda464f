// A process runner for VBoxManage that keeps the output of the last command
// that failed, so the driver can tell why a VM did not start even when the
// controller passes on only the status.
#ifndef KAVLOR_WRAPPER_FAILED_COMMAND_RECORDER_H
#define KAVLOR_WRAPPER_FAILED_COMMAND_RECORDER_H

#include <string>
#include <vector>

#include "vbox/command_runner.h"

class FAILED_COMMAND_RECORDER : public VBM_PROCESS {
 public:
  // Runs every command through `inner`, which must outlive the recorder.
  explicit FAILED_COMMAND_RECORDER(VBM_PROCESS& inner) : inner_(inner) {}

  // Runs the command; when it failed (see vbm_status_of_run), its output
  // becomes last_failed_output(). The status is left in the report for the
  // runner above.
  int run(const std::vector<std::string>& arguments, std::string& output,
          int& exit_status) override;
  int run_limited(const std::vector<std::string>& arguments, const VBM_RUN_LIMITS& limits,
                  std::string& output, int& exit_status, VBM_RUN_REPORT& report) override;

  // "" until a command has failed; the owner may empty it.
  std::string& last_failed_output() { return last_failed_output_; }

 private:
  VBM_PROCESS& inner_;
  std::string last_failed_output_;
};

#endif  // KAVLOR_WRAPPER_FAILED_COMMAND_RECORDER_H
