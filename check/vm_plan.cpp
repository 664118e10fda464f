// The plan runs the controller's create_vm in a scratch directory: the
// controller writes its trace files and the floppy image into its working
// directory, and those must not land in the slot being checked. The slot
// itself reaches the controller as its slot directory, for the paths of the
// commands, and is only read.
#include "check/vm_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "check/plan_process.h"
#include "lib/error_numbers.h"
#include "lib/file_util.h"
#include "lib/init_data.h"
#include "vbox/vbox_vm.h"
#include "vbox/vm_command.h"
#include "wrapper/vm_naming.h"

const char* const PLAN_DEFAULT_VBOX_VERSION = "7.2.4";

bool valid_vbox_version(const std::string& text) {
  int major = 0, minor = 0, release = 0, end = 0;
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  return sscanf(text.c_str(), "%d.%d.%d%n", &major, &minor, &release, &end) == 3 &&
         end == static_cast<int>(text.size());
}

namespace {

// The controller with the slot as its slot directory, wherever it works.
class PLAN_VM : public vboxmanage::VBOX_VM {
 public:
  explicit PLAN_VM(std::string slot) : slot_(std::move(slot)) {}
  bool get_slot_directory(std::string& dir) override {
    dir = slot_;
    return true;
  }

 private:
  std::string slot_;
};

// A directory of its own for the time of the plan, the working directory
// while it exists; on leaving, the working directory is given back and the
// directory (flat: trace files, floppy image) removed.
class SCRATCH_CWD {
 public:
  SCRATCH_CWD() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavlor-plan-XXXXXX";
    if (previous_ < 0 || !mkdtemp(&pattern[0])) return;
    path_ = pattern;
    if (chdir(path_.c_str()) != 0) remove_directory();
  }
  ~SCRATCH_CWD() {
    if (previous_ >= 0) {
      if (fchdir(previous_) != 0) perror("kavlor-check: back to the working directory");
      close(previous_);
    }
    remove_directory();
  }
  SCRATCH_CWD(const SCRATCH_CWD&) = delete;
  SCRATCH_CWD& operator=(const SCRATCH_CWD&) = delete;
  bool ready() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  void remove_directory() {
    if (path_.empty()) return;
    if (DIR* d = opendir(path_.c_str())) {
      while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
      }
      closedir(d);
    }
    rmdir(path_.c_str());
    path_.clear();
  }

  int previous_;
  std::string path_;
};

// The runtime's init data, put back as it was when the plan is done.
class SAVED_RUNTIME_INIT_DATA {
 public:
  SAVED_RUNTIME_INIT_DATA() : saved_(new APP_INIT_DATA(runtime_init_data)) {}
  ~SAVED_RUNTIME_INIT_DATA() { runtime_init_data = *saved_; }
  SAVED_RUNTIME_INIT_DATA(const SAVED_RUNTIME_INIT_DATA&) = delete;
  SAVED_RUNTIME_INIT_DATA& operator=(const SAVED_RUNTIME_INIT_DATA&) = delete;

 private:
  std::unique_ptr<APP_INIT_DATA> saved_;
};

// The client's init data from the slot; false (a job run without a client)
// when there is none or it cannot be read, as kavlor's runtime takes it.
bool read_slot_init_data(const std::string& slot) {
  FILE* f = fopen((slot + "/init_data.xml").c_str(), "re");
  if (!f) return false;
  const int status = parse_init_data_file(f, runtime_init_data);
  fclose(f);
  return status == 0;
}

int read_job(const std::string& slot, VBOX_JOB& job, std::string& error) {
  FILE* f = fopen((slot + "/vbox_job.xml").c_str(), "re");
  if (!f) {
    error = "cannot open " + slot + "/vbox_job.xml";
    return ERR_FOPEN;
  }
  const int status = job.parse(f);
  fclose(f);
  if (status != 0) error = "vbox_job.xml cannot be read (its findings say why)";
  return status;
}

// The replay lines written since line `from`.
std::vector<std::string> replay_lines_from(size_t from) {
  std::string text;
  std::vector<std::string> lines;
  if (read_file_string("vbox_replay.txt", text) != 0) return lines;
  size_t start = 0;
  for (size_t n = 0; start < text.size(); ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (n >= from) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The controller set up as kavlor's start-up leaves it before the VM is made:
// version and guest additions read, job read, names, CPU count, scratch
// folder and window mode.
int prepare(PLAN_VM& vm, const std::string& slot, std::string& error) {
  const bool standalone = !read_slot_init_data(slot);
  int status = read_job(slot, vm, error);
  if (status != 0) return status;
  status = vm.get_version_information(vm.virtualbox_version, vm.virtualbox_version_display);
  if (status != 0) {
    error = "the version could not be read";
    return status;
  }
  // As initialize(): the release's guest additions ISO, attached to an ISO
  // job's VM when it is there on this machine.
  vm.get_guest_additions(vm.guest_additions_iso);
  vm.get_scratch_directory(vm.scratch_directory);
  name_vm_and_files(vm, runtime_init_data, standalone, 0);
  vm.vm_cpu_count = vm_cpu_count(runtime_init_data.ncpus, 0);
  vm.headless = !(runtime_init_data.vbox_window || standalone);
  return 0;
}

}  // namespace

int plan_vm_commands(const std::string& slot, const std::string& version, VM_PLAN& plan,
                     std::string& error) {
  plan = VM_PLAN();
  char absolute[PATH_MAX];
  if (!realpath(slot.c_str(), absolute)) {
    error = "no slot directory " + slot;
    return ERR_FOPEN;
  }
  const std::string slot_path = absolute;
  SAVED_RUNTIME_INIT_DATA saved;
  SCRATCH_CWD scratch;
  if (!scratch.ready()) {
    error = "no scratch directory for the plan";
    return ERR_FOPEN;
  }
  PLAN_PROCESS process(version);
  PLAN_SLEEPER sleeper;
  PLAN_VM vm(slot_path);
  vm.set_command_seam(process, sleeper);
  const int status = prepare(vm, slot_path, error);
  if (status != 0) return status;
  const size_t before_creation = replay_lines_from(0).size();
  plan.vm_made = vm.create_vm() == 0;
  plan.lines = replay_lines_from(before_creation);
  // Every call is one replay line, in the same order.
  const std::vector<std::string>& refused = process.refused_options();
  for (size_t i = before_creation; i < refused.size(); ++i) {
    const size_t line = i - before_creation;
    if (!refused[i].empty() && line < plan.lines.size()) {
      plan.refused.push_back({plan.lines[line], refused[i]});
    }
  }
  if (plan.vm_made) {
    plan.lines.push_back(vboxmanage::start_vm_command(vm.vm_name, vm.headless).command_line());
  }
  return 0;
}

std::vector<FINDING> plan_findings(const VM_PLAN& plan, const std::string& version) {
  std::vector<FINDING> findings;
  for (size_t i = 0; i < plan.refused.size(); ++i) {
    const PLAN_REFUSAL& refusal = plan.refused[i];
    if (i > 0 && plan.refused[i - 1].line == refusal.line) continue;  // a retry
    const bool stops = !plan.vm_made && refusal.line == plan.refused.back().line;
    FINDING finding;
    finding.severity = stops ? SEVERITY::ERROR : SEVERITY::WARNING;
    finding.text = "VirtualBox " + version + " refuses --" + refusal.option +
                   (stops ? ", and kavlor cannot make the VM: " : ", and kavlor goes on without it: ") +
                   refusal.line;
    findings.push_back(finding);
  }
  return findings;
}
