// kavlor-check [--vbox-version X.Y.Z] [--plan] [SLOT_DIR]: what is wrong with
// a job's slot, one line per finding, or the VBoxManage commands kavlor would
// run for it; exit 0 without an error, 1 with one, 2 on a usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check/job_check.h"
#include "check/vm_plan.h"

namespace {

const char* const usage =
    "Usage: kavlor-check [--vbox-version X.Y.Z] [--plan] [SLOT_DIR]\n"
    "Checks the job in SLOT_DIR (default: the current directory) before any VM is made:\n"
    "vbox_job.xml read strictly, the images it needs, the OS type, and the host in\n"
    "init_data.xml when there is one. One line per finding,\n"
    "  vbox_job.xml:LINE: error|warning: TEXT\n"
    "--vbox-version X.Y.Z  the VirtualBox release to check for (default 7.2.4)\n"
    "--plan                print instead the VBoxManage command lines kavlor would run\n"
    "                      to create and start the job's VM; nothing is run or written\n"
    "Exit status: 0 without errors, 1 with one, 2 on a usage error.\n";

struct OPTIONS {
  std::string slot = ".";
  std::string version = PLAN_DEFAULT_VBOX_VERSION;
  bool plan = false;
};

int usage_error(const std::string& text) {
  fprintf(stderr, "kavlor-check: %s\n%s", text.c_str(), usage);
  return 2;
}

// 0 to go on, else the exit status (help: 0 after printing it, -1).
int read_options(int argc, char** argv, OPTIONS& options) {
  bool have_slot = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      fputs(usage, stdout);
      return -1;
    }
    if (arg == "--plan") {
      options.plan = true;
    } else if (arg == "--vbox-version") {
      if (i + 1 >= argc) return usage_error("--vbox-version needs a version, X.Y.Z");
      options.version = argv[++i];
      if (!valid_vbox_version(options.version)) {
        return usage_error("'" + options.version + "' is not a version X.Y.Z");
      }
    } else if (arg[0] == '-' || have_slot) {
      return usage_error("unexpected argument '" + arg + "'");
    } else {
      options.slot = arg;
      have_slot = true;
    }
  }
  return 0;
}

int print_plan(const OPTIONS& options) {
  VM_PLAN plan;
  std::string error;
  if (plan_vm_commands(options.slot, options.version, plan, error) != 0) {
    fprintf(stderr, "kavlor-check: no plan: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& line : plan.lines) printf("%s\n", line.c_str());
  fflush(stdout);
  for (const FINDING& finding : plan_findings(plan, options.version)) {
    fprintf(stderr, "kavlor-check: %s\n", format_finding(finding).c_str());
  }
  return plan.vm_made ? 0 : 1;
}

// Standard error closed to the controller's own log lines while it plans
// for the findings: only the findings are the checker's output.
class QUIET_STDERR {
 public:
  QUIET_STDERR() : saved_(dup(2)) {
    fflush(stderr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QUIET_STDERR() {
    fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  QUIET_STDERR(const QUIET_STDERR&) = delete;
  QUIET_STDERR& operator=(const QUIET_STDERR&) = delete;

 private:
  int saved_;
};

// The job's findings, then, for a job without an error, those of its plan
// on the chosen release.
std::vector<FINDING> all_findings(const OPTIONS& options) {
  std::vector<FINDING> findings = check_slot(options.slot);
  for (const FINDING& finding : findings) {
    if (finding.severity == SEVERITY::ERROR) return findings;
  }
  VM_PLAN plan;
  std::string error;
  int status;
  {
    QUIET_STDERR quiet;
    status = plan_vm_commands(options.slot, options.version, plan, error);
  }
  if (status != 0) return findings;
  for (const FINDING& finding : plan_findings(plan, options.version)) findings.push_back(finding);
  return findings;
}

}  // namespace

int main(int argc, char** argv) {
  OPTIONS options;
  const int usage_status = read_options(argc, argv, options);
  if (usage_status != 0) return usage_status < 0 ? 0 : usage_status;
  if (options.plan) return print_plan(options);
  bool errors = false;
  for (const FINDING& finding : all_findings(options)) {
    printf("%s\n", format_finding(finding).c_str());
    errors = errors || finding.severity == SEVERITY::ERROR;
  }
  return errors ? 1 : 0;
}
