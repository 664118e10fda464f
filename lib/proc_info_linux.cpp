// The process table and process control on Linux: /proc (the whole table,
// or one process tree through the kernel's children lists, read by
// PROCESS_TREE_READER), kill and waitpid.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

#include "lib/proc_info.h"
#include "lib/process_tree_reader.h"
#include "lib/time_util.h"

namespace {

// Reads the first line of a stat file; false if it cannot be read.
bool read_stat_line(const std::string& path, char* line, int size) {
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return false;
  bool ok = fgets(line, size, f) != nullptr;
  fclose(f);
  return ok;
}

// False if the stat file cannot be read or does not parse.
bool read_one_process(const char* proc_root, const char* name,
                      int32_t self_pid, long page_size, PROCESS_MAP& pm) {
  char line[1024];
  std::string path = std::string(proc_root) + "/" + name + "/stat";
  if (!read_stat_line(path, line, sizeof line)) return false;
  PROCESS_INFO p;
  if (!parse_proc_stat_line(line, self_pid, page_size, p)) return false;
  // emplace leaves a record already in pm untouched, so whichever was read first for an id wins;
  // the call still returns true.
  pm.emplace(p.id, std::move(p));
  return true;
}

void report_missing_proc() {
  fprintf(stderr, "procinfo_setup(): can't open /proc\n");
}

class SYSTEM_DESCENDANT_CONTROL : public DESCENDANT_CONTROL {
 public:
  void list(std::vector<int32_t>& ids) override {
    get_descendants(getpid(), ids);
  }
  void send(int32_t pid, int sig) override { kill(pid, sig); }
  bool any_child_left(const std::vector<int32_t>& ids) override {
    for (int32_t id : ids) {
      int status;
      pid_t r;
      // With WNOHANG, waitpid gives 0 while the child runs, its id at the moment it is reaped, and
      // -1 with ECHILD for an id that is not, or no longer, a child of this process. The loop
      // repeats just the calls that a signal interrupted.
      while ((r = waitpid(id, &status, WNOHANG)) == -1 && errno == EINTR) {
      }
      // A child reaped by this very call still counts as left; the next check gets -1 for it.
      // Returning at the first hit also leaves the later ids unpolled until another call.
      if (r == 0 || r == id) return true;
    }
    return false;
  }
  void sleep_seconds(double seconds) override { zivra_sleep(seconds); }
};

}  // namespace

bool read_process_table(const char* proc_root, int32_t self_pid,
                        PROCESS_MAP& pm) {
  DIR* dir = opendir(proc_root);
  if (!dir) return false;
  long page_size = getpagesize();
  while (struct dirent* de = readdir(dir)) {
    // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
    if (!isdigit(static_cast<unsigned char>(de->d_name[0]))) continue;
    // The result is dropped on purpose: a process can end between readdir and the opening of its
    // stat file, and one lost entry must not fail the whole table.
    read_one_process(proc_root, de->d_name, self_pid, page_size, pm);
  }
  closedir(dir);
  // Linking waits for the complete table, because a child's entry can come before its parent's.
  link_children(pm);
  return true;
}

bool read_process_tree(const char* proc_root, int32_t self_pid, int32_t pid,
                       PROCESS_MAP& pm) {
  return PROCESS_TREE_READER(proc_root).read(self_pid, pid, pm);
}

bool read_process_tree_or_table(const char* proc_root, int32_t self_pid,
                                int32_t pid, PROCESS_MAP& pm) {
  if (read_process_tree(proc_root, self_pid, pid, pm)) return true;
  return read_process_table(proc_root, self_pid, pm);
}

int procinfo_setup(PROCESS_MAP& pm) {
  if (!read_process_table("/proc", getpid(), pm)) report_missing_proc();
  return 0;
}

double process_tree_cpu_time(int32_t pid) {
  PROCESS_TREE_READER reader;
  return process_tree_cpu_time(reader, pid);
}

double process_tree_cpu_time(PROCESS_TREE_READER& reader, int32_t pid) {
  PROCESS_MAP pm;
  // The whole table is read when the reader gives up, which includes the case that pid has ended;
  // the sum over a table without pid is then 0.
  if (!reader.read(getpid(), pid, pm) && !read_process_table("/proc", getpid(), pm)) {
    report_missing_proc();
  }
  return process_tree_cpu_time(pm, pid);
}

void get_descendants(int32_t pid, std::vector<int32_t>& ids) {
  PROCESS_MAP pm;
  procinfo_setup(pm);
  get_descendants(pm, pid, ids);
}

DESCENDANT_CONTROL& system_descendant_control() {
  static SYSTEM_DESCENDANT_CONTROL control;
  return control;
}

void kill_descendants(int32_t child_pid) {
  kill_descendants(system_descendant_control(), child_pid);
}

void suspend_or_resume_descendants(bool resume) {
  std::vector<int32_t> ids;
  get_descendants(getpid(), ids);
  // The ids come depth first, so a parent is signalled before its own children. SIGSTOP cannot be
  // caught or ignored.
  for (int32_t id : ids) kill(id, resume ? SIGCONT : SIGSTOP);
}
