#include "wrapper/failed_command_recorder.h"

int FAILED_COMMAND_RECORDER::run(const std::vector<std::string>& arguments,
                                 std::string& output, int& exit_status) {
  const int status = inner_.run(arguments, output, exit_status);
  if (status == 0 && vbm_status_from_output(output) != 0) last_failed_output_ = output;
  return status;
}
