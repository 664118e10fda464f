#include "wrapper/job_endings.h"

#include "lib/clock.h"
#include "lib/error_string.h"
#include "vbox/vbox_base.h"
#include "lib/wrapper_log.h"
#include "wrapper/wrapper_runtime.h"

namespace {

void log_message(const std::string& message) {
  if (!message.empty()) wrapper_log("\n%s", message.c_str());
}

}  // namespace

int write_checkpoint_file(WRAPPER_DRIVER& d) {
  const int status = d.checkpoint.write_checkpoint(d.state.elapsed_time, d.state.cpu_time);
  if (status != 0) {
    wrapper_log("ERROR: Cannot write the checkpoint file: %s (%d)", zivra_error_string(status),
                status);
  }
  return status;
}

STEP exit_temporarily(WRAPPER_DRIVER& d, const char* reason) {
  return d.runtime.temporary_exit(TEMPORARY_EXIT_DELAY, reason, false) == 0 ? STEP::ENDED
                                                                             : STEP::NEXT;
}

STEP unrecoverable_tail(WRAPPER_DRIVER& d, const TAIL_SETTINGS& settings) {
  if (!settings.skip_cleanup) d.vm.cleanup();
  write_checkpoint_file(d);
  log_message(settings.message);
  if (settings.dump_logs) d.vm.dump_hypervisor_logs(true);
  d.runtime.finish(settings.status);
  return STEP::ENDED;
}

STEP temporary_tail(WRAPPER_DRIVER& d, const TAIL_SETTINGS& settings) {
  if (d.vm.vm_pid != 0) {
    d.runtime.report_app_status(d.state.cpu_time, d.state.last_checkpoint_cpu_time,
                                d.state.fraction_done, d.vm.vm_pid, d.state.bytes_sent,
                                d.state.bytes_received);
  }
  d.clock.sleep(5.0);
  log_message(settings.message);
  if (settings.dump_logs) d.vm.dump_hypervisor_logs(true);
  return exit_temporarily(d, settings.reason.empty() ? nullptr : settings.reason.c_str());
}
