/*
 * Stands in for the commands and waits of one controller that lives for the whole process.
 * answer() sets the text its commands return and resets its fields and counts; call it before each
 * input, as they outlast the last one.
 */
#include "fuzz/fuzz_vm.h"

#include <unistd.h>

const char* const FUZZ_VM_NAME = "zivra_0123456789abcdef";

// Returns 0 whatever exit_status is, so a failing command shows only in status.
int ANSWERING_PROCESS::run(const std::vector<std::string>&, std::string& out, int& status) {
  runs++;
  out = output;
  status = exit_status;
  return 0;
}

void COUNTING_SLEEPER::sleep(double seconds) {
  sleeps++;
  total += seconds;
}

void FUZZ_VM::answer(const std::string& output, int exit_status) {
  process.output = output;
  process.exit_status = exit_status;
  process.runs = 0;
  sleeper.sleeps = 0;
  sleeper.total = 0;
  vm.vm_name = FUZZ_VM_NAME;
  vm.vm_base_name = FUZZ_VM_NAME;
  vm.vm_pid = 0;
  vm.start_confirmed = false;
  vm.online = vm.suspended = vm.saving = vm.restoring = vm.crashed = false;
}

FUZZ_VM& fuzz_vm() {
  static FUZZ_VM* const fuzz = [] {
    FUZZ_VM* made = new FUZZ_VM;
    made->vm.set_command_seam(made->process, made->sleeper);
    made->answer("");
    return made;
  }();
  return *fuzz;
}

void remove_trace_files() {
  unlink("vbox_trace.txt");
  unlink("vbox_replay.txt");
}
