// The controller as the VBoxManage and VM-log fuzzers drive it: one
// vboxmanage::VBOX_VM whose VBoxManage answers every command with the text of
// the current input, so each reader is reached through the operation that
// calls it.
#ifndef KAVLOR_FUZZ_FUZZ_VM_H
#define KAVLOR_FUZZ_FUZZ_VM_H

#include <string>
#include <vector>

#include "vbox/command_runner.h"
#include "vbox/vbox_vm.h"

// Answers every run with `output` and `exit_status`, and counts the runs.
class ANSWERING_PROCESS : public VBM_PROCESS {
 public:
  int run(const std::vector<std::string>& arguments, std::string& out,
          int& status) override;
  std::string output;
  int exit_status = 0;
  int runs = 0;
};

// Counts the waits and adds them up instead of sleeping.
class COUNTING_SLEEPER : public VBM_SLEEPER {
 public:
  void sleep(double seconds) override;
  int sleeps = 0;
  double total = 0;
};

// The VM name the fuzzers' controller has; its VBox.log is
// FUZZ_VM_NAME "/Logs/VBox.log" below the current directory.
extern const char* const FUZZ_VM_NAME;

struct FUZZ_VM {
  vboxmanage::VBOX_VM vm;
  ANSWERING_PROCESS process;
  COUNTING_SLEEPER sleeper;

  // Every later command answers `output`; the counts start again, and the
  // controller's fields the operations change get their first values back.
  void answer(const std::string& output, int exit_status = 0);
};

// The process's one controller, made on first use in the current directory.
FUZZ_VM& fuzz_vm();

// Removes the trace files the operations append to, so that they do not grow
// over millions of runs.
void remove_trace_files();

#endif  // KAVLOR_FUZZ_FUZZ_VM_H
