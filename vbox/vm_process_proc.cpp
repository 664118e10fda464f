#include "vbox/vm_process_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

namespace vboxmanage {

namespace {

// /proc files report a size of 0: read to the end of the file instead.
bool read_proc_file(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

std::vector<std::string> command_line_arguments(const std::string& text) {
  std::vector<std::string> arguments;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1) {
    arguments.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) arguments.push_back(text.substr(start));
  return arguments;
}

// The ids of the process's threads; false when the list cannot be read.
bool thread_ids(const std::string& task_dir, std::vector<int32_t>& ids) {
  DIR* dir = opendir(task_dir.c_str());
  if (!dir) return false;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long id = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id > 0 && id <= INT32_MAX) {
      ids.push_back(static_cast<int32_t>(id));
    }
  }
  closedir(dir);
  return true;
}

int set_priority(int32_t id, int priority) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(id), priority);
}

}  // namespace

bool is_vm_process(const char* proc_root, int32_t pid, const std::string& vm) {
  if (pid <= 0 || vm.empty()) return false;
  const std::string path = std::string(proc_root) + "/" + std::to_string(pid) + "/cmdline";
  std::string text;
  if (!read_proc_file(path, text)) return false;
  const std::vector<std::string> arguments = command_line_arguments(text);
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const bool names_vm = arguments[i] == "--comment" || arguments[i] == "--startvm";
    if (names_vm && arguments[i + 1] == vm) return true;
  }
  return false;
}

int set_threads_priority(const char* proc_root, int32_t pid, int priority) {
  const std::string task_dir = std::string(proc_root) + "/" + std::to_string(pid) + "/task";
  std::set<int32_t> done;
  int status = 0;
  // A bound on the looks: a process that keeps creating threads faster than
  // they can be set would otherwise hold the wrapper here.
  for (int look = 0; look < 8; ++look) {
    std::vector<int32_t> ids;
    if (!thread_ids(task_dir, ids)) return done.empty() ? set_priority(pid, priority) : status;
    bool found_new = false;
    for (int32_t id : ids) {
      if (!done.insert(id).second) continue;
      found_new = true;
      // A thread that ended meanwhile needs nothing; the process itself does.
      if (set_priority(id, priority) != 0 && (errno != ESRCH || id == pid)) status = -1;
    }
    if (!found_new) break;
  }
  return status;
}

}  // namespace vboxmanage
