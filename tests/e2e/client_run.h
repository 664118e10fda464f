// One job under the client stand-in: `zivra-client` prepares the slot
// (init data, shared region), runs the real kavlor there with the
// VBoxManage stand-in first in PATH, follows the schedule, restarts kavlor
// after a temporary exit when asked to, and writes the transcript.
#ifndef KAVLOR_TESTS_E2E_CLIENT_RUN_H
#define KAVLOR_TESTS_E2E_CLIENT_RUN_H

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/child.h"
#include "tests/e2e/scenario_dir.h"

namespace e2e {

// The result name every scenario's job carries; the VM is named after it.
extern const char* const RESULT_NAME;

struct CLIENT_SETUP {
  // Schedule entries, "TIME ACTION", TIME in seconds after the client started.
  std::vector<std::string> schedule;
  // Init-data settings beyond the scenario defaults ("cpu_usage_limit", "50").
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> kavlor_args;
  int max_restarts = 0;
  double restart_delay = 0.5;  // replaces the delay a temporary exit asks for
  double timeout = 60;         // the client kills kavlor after this long
  // False: PATH holds no VBoxManage at all (a host without VirtualBox).
  bool hypervisor_in_path = true;
};

// The directories of the built programs.
std::string kavlor_program();
std::string client_program();

// The command line of the client stand-in for the scenario.
std::vector<std::string> client_arguments(const SCENARIO_DIR& dir, const CLIENT_SETUP& setup);
// The environment kavlor gets: PATH (stand-in first, or without it),
// VBOX_USER_HOME and HOME of the scenario.
std::vector<std::string> scenario_environment(const SCENARIO_DIR& dir, bool hypervisor_in_path);

class CLIENT_RUN {
 public:
  // 0, or the errno of a failed start.
  int start(const SCENARIO_DIR& dir, const CLIENT_SETUP& setup);
  // Waits at most `limit` seconds for the client to end.
  bool wait(double limit) { return child_.wait(limit); }
  bool running() { return child_.running(); }
  int exit_status() const { return child_.exit_status(); }
  // Kills the client (and its process group) if it still runs.
  void kill_group() { child_.kill_group(); }
  // The client's own output and the output kavlor wrote before its
  // diagnostics took standard error over.
  std::string output() const;

 private:
  CHILD child_;
  std::string out_file_, app_file_;
};

// kavlor started directly in the slot, with the scenario's environment but
// no client around it (the second instance of a slot).
int start_kavlor_directly(CHILD& child, const SCENARIO_DIR& dir, const std::string& out_file);

}  // namespace e2e

#endif
