// kavlor-check [SLOT_DIR]: what is wrong with a job's slot, one line per
// finding; exit 0 without an error, 1 with one, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "check/job_check.h"

namespace {

const char* const usage =
    "Usage: kavlor-check [SLOT_DIR]\n"
    "Checks the job in SLOT_DIR (default: the current directory) before any VM is made:\n"
    "vbox_job.xml read strictly, the images it needs, the OS type, and the host in\n"
    "init_data.xml when there is one. One line per finding,\n"
    "  vbox_job.xml:LINE: error|warning: TEXT\n"
    "Exit status: 0 without errors, 1 with one, 2 on a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string slot = ".";
  bool have_slot = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      fputs(usage, stdout);
      return 0;
    }
    if (argv[i][0] == '-' || have_slot) {
      fprintf(stderr, "kavlor-check: unexpected argument '%s'\n%s", argv[i], usage);
      return 2;
    }
    slot = argv[i];
    have_slot = true;
  }
  bool errors = false;
  for (const FINDING& finding : check_slot(slot)) {
    printf("%s\n", format_finding(finding).c_str());
    errors = errors || finding.severity == SEVERITY::ERROR;
  }
  return errors ? 1 : 0;
}
