// The process table and process control on Linux: /proc (the whole table,
// or one process tree through the kernel's children lists), kill and waitpid.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "lib/proc_info.h"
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
  pm.emplace(p.id, std::move(p));
  return true;
}

void report_missing_proc() {
  fprintf(stderr, "procinfo_setup(): can't open /proc\n");
}

// How far the children of a process or thread could be listed.
enum class LISTING { LISTED, VANISHED, UNREADABLE };

// A missing file whose directory is gone too belongs to a process or thread
// that ended; one whose directory is still there is missing for good.
LISTING missing(const std::string& dir) {
  struct stat st;
  return stat(dir.c_str(), &st) != 0 && errno == ENOENT ? LISTING::VANISHED
                                                        : LISTING::UNREADABLE;
}

// The whole of a small file into `text`; false, with errno set, on failure.
bool read_small_file(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buf[4096];
  ssize_t n;
  for (;;) {
    n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return n == 0;
}

LISTING list_thread_children(const std::string& task_dir,
                             std::vector<int32_t>& ids) {
  std::string text;
  if (!read_small_file(task_dir + "/children", text)) {
    return errno == ENOENT ? missing(task_dir) : LISTING::UNREADABLE;
  }
  return parse_child_ids(text, ids) ? LISTING::LISTED : LISTING::UNREADABLE;
}

// Appends the children of every thread of process `pid` to `ids`.
LISTING list_process_children(const char* proc_root, int32_t pid,
                              std::vector<int32_t>& ids) {
  const std::string process_dir =
      std::string(proc_root) + "/" + std::to_string(pid);
  const std::string tasks = process_dir + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return errno == ENOENT ? missing(process_dir) : LISTING::UNREADABLE;
  LISTING result = LISTING::LISTED;
  while (struct dirent* de = readdir(dir)) {
    if (!isdigit(static_cast<unsigned char>(de->d_name[0]))) continue;
    // A thread that ended has taken no children along: they were handed to
    // another thread of the process, whose list is read too.
    if (list_thread_children(tasks + "/" + de->d_name, ids) ==
        LISTING::UNREADABLE) {
      result = LISTING::UNREADABLE;
      break;
    }
  }
  closedir(dir);
  return result;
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
      while ((r = waitpid(id, &status, WNOHANG)) == -1 && errno == EINTR) {
      }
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
    if (!isdigit(static_cast<unsigned char>(de->d_name[0]))) continue;
    read_one_process(proc_root, de->d_name, self_pid, page_size, pm);
  }
  closedir(dir);
  link_children(pm);
  return true;
}

bool read_process_tree(const char* proc_root, int32_t self_pid, int32_t pid,
                       PROCESS_MAP& pm) {
  pm.clear();
  const long page_size = getpagesize();
  std::vector<int32_t> pending = {pid};
  std::set<int32_t> visited;
  while (!pending.empty()) {
    const int32_t id = pending.back();
    pending.pop_back();
    if (!visited.insert(id).second) continue;
    if (!read_one_process(proc_root, std::to_string(id).c_str(), self_pid,
                          page_size, pm)) {
      // A descendant that ended is simply no longer in the tree; without the
      // root there is nothing to walk from.
      if (id == pid) return false;
      continue;
    }
    if (list_process_children(proc_root, id, pending) == LISTING::UNREADABLE) {
      pm.clear();
      return false;
    }
  }
  link_children(pm);
  return true;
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
  PROCESS_MAP pm;
  if (!read_process_tree_or_table("/proc", getpid(), pid, pm))
    report_missing_proc();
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
  for (int32_t id : ids) kill(id, resume ? SIGCONT : SIGSTOP);
}
