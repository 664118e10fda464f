#include "tests/e2e/client_run.h"

#include <cstdlib>
#include <cstring>

#include "tests/e2e/stand_in.h"

namespace e2e {

const char* const RESULT_NAME = "kavlor_e2e_job_0";

namespace {

// The system's directories of PATH, without any VBoxManage that might
// already be there: the guests' shell tools come from them.
std::string system_path() {
  const char* p = getenv("PATH");
  std::string path = p && *p ? p : "/usr/local/bin:/usr/bin:/bin";
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    if (!dir.empty() && dir != vboxmanage_dir() && !file_exists(dir + "/VBoxManage")) {
      out += (out.empty() ? "" : ":") + dir;
    }
    start = colon + 1;
  }
  return out;
}

}  // namespace

std::string kavlor_program() { return std::string(KAVLOR_DIR) + "/kavlor"; }
std::string client_program() { return std::string(ZIVRA_CLIENT_DIR) + "/zivra-client"; }

std::vector<std::string> scenario_environment(const SCENARIO_DIR& dir, bool hypervisor_in_path) {
  std::string path = system_path();
  if (hypervisor_in_path) path = vboxmanage_dir() + ":" + path;
  return environment_with({"PATH=" + path, "VBOX_USER_HOME=" + dir.vbox_home(), "HOME=" + dir.home()});
}

std::vector<std::string> client_arguments(const SCENARIO_DIR& dir, const CLIENT_SETUP& setup) {
  std::vector<std::string> args = {
      "--slot-dir", dir.slot(),
      "--transcript", dir.transcript(),
      "--app-output", dir.root() + "/kavlor_output.txt",
      "--result-name", RESULT_NAME,
      "--slot", "0",
      "--project-dir", dir.project(),
      // The client never asks for a checkpoint within a scenario: a regular
      // checkpoint waits for a random offset of up to 600 s after the start,
      // so whether one fell into a run of a few seconds would be chance.
      "--checkpoint-period", "86400",
      "--max-restarts", std::to_string(setup.max_restarts),
      "--restart-delay", std::to_string(setup.restart_delay),
      "--timeout", std::to_string(setup.timeout),
  };
  for (const auto& s : setup.settings) {
    args.push_back("--" + s.first);
    args.push_back(s.second);
  }
  for (const std::string& entry : setup.schedule) {
    args.push_back("--at");
    args.push_back(entry);
  }
  args.push_back("--");
  args.push_back(kavlor_program());
  args.insert(args.end(), setup.kavlor_args.begin(), setup.kavlor_args.end());
  return args;
}

int CLIENT_RUN::start(const SCENARIO_DIR& dir, const CLIENT_SETUP& setup) {
  out_file_ = dir.root() + "/client_output.txt";
  app_file_ = dir.root() + "/kavlor_output.txt";
  LAUNCH l;
  l.program = client_program();
  l.args = client_arguments(dir, setup);
  l.env = scenario_environment(dir, setup.hypervisor_in_path);
  l.dir = dir.slot();
  l.out_file = out_file_;
  l.err_file = out_file_;
  return child_.start(l);
}

std::string CLIENT_RUN::output() const {
  return "client output:\n" + read_text(out_file_) + "kavlor output:\n" + read_text(app_file_);
}

int start_kavlor_directly(CHILD& child, const SCENARIO_DIR& dir, const std::string& out_file) {
  LAUNCH l;
  l.program = kavlor_program();
  l.env = scenario_environment(dir, true);
  l.dir = dir.slot();
  l.out_file = out_file;
  l.err_file = out_file;
  return child.start(l);
}

}  // namespace e2e
