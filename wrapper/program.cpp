#include "wrapper/program.h"

#include "lib/clock.h"
#include "lib/diagnostics.h"
#include "lib/error_numbers.h"
#include "runtime/zivra_api.h"
#include "vbox/command_runner.h"
#include "vbox/vbox_vm.h"
#include "wrapper/driver.h"
#include "wrapper/failed_command_recorder.h"
#include "wrapper/program_info.h"
#include "wrapper/startup.h"
#include "wrapper/supervision.h"
#include "wrapper/wrapper_runtime.h"

namespace {

void start_runtime() {
  zivra_init_diagnostics(ZIVRA_DIAG_DEFAULTS);
  ZIVRA_OPTIONS options {};
  options.holds_slot_lock = 1;
  options.watch_heartbeat = 1;
  options.handle_control_messages = 1;
  zivra_init_options(&options);
}

}  // namespace

int kavlor_main(int argc, const char* const* argv) {
  // Before the runtime: its start-up takes the slot and redirects the log.
  if (print_program_info(argc, argv, stdout)) return 0;
  start_runtime();
  // Kept until the process ends; every end of the job leaves the process
  // without tearing anything down.
  auto* vm = new vboxmanage::VBOX_VM();
  static FAILED_COMMAND_RECORDER recorder(vbm_spawn_process());
  vm->set_command_seam(recorder, vbm_real_sleeper());
  auto* driver = new WRAPPER_DRIVER(*vm, real_wrapper_runtime(), real_clock());
  driver->failed_command_output = &recorder.last_failed_output();
  watch_client_while_virtualbox_hangs(*driver);

  switch (start_job(*driver, argc, argv)) {
    case START_OUTCOME::TIME_EXCEEDED:
      return EXIT_TIME_LIMIT_EXCEEDED;
    case START_OUTCOME::SUPERVISE:
      supervise(*driver);
      break;
    case START_OUTCOME::JOB_ENDED:
      break;
  }
  // Not reached: the runtime ends the process at every end of the job, and
  // the driver carries on after a temporary exit that could not be made.
  // Should a runtime ever return, the job must not count as a success.
  zivra_finish(ERR_EXEC);
}
