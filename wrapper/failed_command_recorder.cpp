/*
 * Forwards each command to the inner process runner and keeps the output of the last one with a
 * nonzero status. The status is worked out here only if the report lacks it.
 */
#include "wrapper/failed_command_recorder.h"

int FAILED_COMMAND_RECORDER::run(const std::vector<std::string>& arguments,
                                 std::string& output, int& exit_status) {
  VBM_RUN_REPORT report;
  return run_limited(arguments, VBM_RUN_LIMITS(), output, exit_status, report);
}

int FAILED_COMMAND_RECORDER::run_limited(const std::vector<std::string>& arguments,
                                         const VBM_RUN_LIMITS& limits, std::string& output,
                                         int& exit_status, VBM_RUN_REPORT& report) {
  const int start_error = inner_.run_limited(arguments, limits, output, exit_status, report);
  // A command that did not start has no status, so the kept output stays as it was.
  if (start_error != 0) return start_error;
  if (!report.status_known) {
    report.status = vbm_status_of_run(output, exit_status);
    report.status_known = true;
  }
  if (report.status != 0) last_failed_output_ = output;
  return 0;
}
