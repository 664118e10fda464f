// The process tree reader on Linux: the "stat" file of each process and the
// "children" list of each of its threads stay open between reads and are read
// again with pread, which the kernel answers afresh for every read at offset 0.
#include "lib/process_tree_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

#include "lib/fd_owner.h"

namespace {

// Beyond this many open files the reader opens and closes the lists it
// reads, so that a tree of very many threads never takes the descriptors the
// rest of the program needs.
const size_t MAX_KEPT_FILES = 256;

// The whole of an open file from its start into text; false, with errno set,
// on failure.
bool read_whole(int fd, std::string& text) {
  text.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool is_number(const char* name) { return isdigit(static_cast<unsigned char>(name[0])) != 0; }

}  // namespace

struct PROCESS_TREE_READER::OPEN_PROCESS {
  ~OPEN_PROCESS() {
    if (tasks) closedir(tasks);
  }
  FD_OWNER stat;
  DIR* tasks = nullptr;  // its "task" directory, null when it could not be opened
  int tasks_error = 0;   // errno of that failure
  std::map<int32_t, FD_OWNER> children;  // the list of each thread, where kept open
};

PROCESS_TREE_READER::PROCESS_TREE_READER(const std::string& proc_root) : root_(proc_root) {}

PROCESS_TREE_READER::~PROCESS_TREE_READER() = default;

size_t PROCESS_TREE_READER::open_files() const {
  size_t count = 0;
  for (const auto& entry : open_) {
    const OPEN_PROCESS& p = *entry.second;
    count += 1 + (p.tasks ? 1 : 0);
    for (const auto& list : p.children) count += list.second.valid() ? 1 : 0;
  }
  return count;
}

std::string PROCESS_TREE_READER::process_dir(int32_t id) const {
  return root_ + "/" + std::to_string(id);
}

// A missing file whose directory is gone too belongs to a process or thread
// that ended; one whose directory is still there is missing for good.
PROCESS_TREE_READER::LISTING PROCESS_TREE_READER::missing(const std::string& dir) const {
  struct stat st;
  return stat(dir.c_str(), &st) != 0 && errno == ENOENT ? LISTING::VANISHED
                                                        : LISTING::UNREADABLE;
}

PROCESS_TREE_READER::OPEN_PROCESS* PROCESS_TREE_READER::open_process(int32_t id) {
  const std::string dir = process_dir(id);
  FD_OWNER stat_file(open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat_file.valid()) return nullptr;
  std::unique_ptr<OPEN_PROCESS> p(new OPEN_PROCESS);
  p->stat = std::move(stat_file);
  p->tasks = opendir((dir + "/task").c_str());
  if (!p->tasks) p->tasks_error = errno;
  return (open_[id] = std::move(p)).get();
}

// The stat line of an open process into pm; false once its file no longer
// reads (the process ended) or the line does not parse.
bool PROCESS_TREE_READER::pread_stat(OPEN_PROCESS& p, int32_t self_pid, long page_size,
                                     PROCESS_MAP& pm) {
  char line[1024];
  ssize_t n;
  while ((n = pread(p.stat.get(), line, sizeof line - 1, 0)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  line[n] = '\0';
  PROCESS_INFO info;
  if (!parse_proc_stat_line(line, self_pid, page_size, info)) return false;
  pm.emplace(info.id, std::move(info));
  return true;
}

// The stat line of `id` into pm, through the file kept open while it reads;
// once it no longer does (the process ended, and the id may be another's by
// now), through the file opened again.
bool PROCESS_TREE_READER::read_stat(int32_t id, int32_t self_pid, long page_size,
                                    PROCESS_MAP& pm) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = open_.find(id);
    OPEN_PROCESS* p = it != open_.end() ? it->second.get() : open_process(id);
    if (!p) return false;
    if (pread_stat(*p, self_pid, page_size, pm)) return true;
    open_.erase(id);
  }
  return false;
}

// Appends the children of every thread of the process to ids.
PROCESS_TREE_READER::LISTING PROCESS_TREE_READER::list_children(int32_t id, OPEN_PROCESS& p,
                                                                std::vector<int32_t>& ids) {
  if (!p.tasks) {
    return p.tasks_error == ENOENT ? missing(process_dir(id)) : LISTING::UNREADABLE;
  }
  rewinddir(p.tasks);
  std::set<int32_t> threads;
  std::string text;
  size_t kept_files = open_files();  // counted once: a walk of 40 threads asks 40 times
  while (struct dirent* de = readdir(p.tasks)) {
    if (!is_number(de->d_name)) continue;
    const int32_t tid = static_cast<int32_t>(strtol(de->d_name, nullptr, 10));
    threads.insert(tid);
    const std::string name = std::string(de->d_name) + "/children";
    auto kept = p.children.find(tid);
    FD_OWNER transient;
    int fd = kept != p.children.end() ? kept->second.get() : -1;
    if (fd < 0) {
      fd = openat(dirfd(p.tasks), name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno != ENOENT) return LISTING::UNREADABLE;
        // A thread that ended has taken no children along: they were handed
        // to another thread of the process, whose list is read too.
        if (missing(process_dir(id) + "/task/" + de->d_name) == LISTING::VANISHED) continue;
        return LISTING::UNREADABLE;
      }
      if (kept_files < MAX_KEPT_FILES) {
        p.children[tid].reset(fd);
        ++kept_files;
      } else {
        transient.reset(fd);
      }
    }
    if (!read_whole(fd, text)) {
      if (errno == ESRCH) continue;  // the thread ended meanwhile
      return LISTING::UNREADABLE;
    }
    if (!parse_child_ids(text, ids)) return LISTING::UNREADABLE;
  }
  for (auto it = p.children.begin(); it != p.children.end();) {
    it = threads.count(it->first) ? std::next(it) : p.children.erase(it);
  }
  return LISTING::LISTED;
}

bool PROCESS_TREE_READER::read(int32_t self_pid, int32_t pid, PROCESS_MAP& pm) {
  if (pid == walked_pid_ && reads_until_walk_ > 0) {
    --reads_until_walk_;
    if (read_members(self_pid, pid, pm)) return true;
  }
  const bool ok = walk(self_pid, pid, pm);
  walked_pid_ = ok ? pid : 0;
  reads_until_walk_ = DISCOVERY_INTERVAL - 1;
  return ok;
}

// The members of the last walk, each through its open file, never by its id
// again: an id whose process ended may be another program's by now.
bool PROCESS_TREE_READER::read_members(int32_t self_pid, int32_t pid, PROCESS_MAP& pm) {
  pm.clear();
  const long page_size = getpagesize();
  auto root = open_.find(pid);
  if (root == open_.end() || !pread_stat(*root->second, self_pid, page_size, pm)) return false;
  for (auto it = open_.begin(); it != open_.end();) {
    const bool kept = it->first == pid || pread_stat(*it->second, self_pid, page_size, pm);
    it = kept ? std::next(it) : open_.erase(it);
  }
  // A member whose parent ended was handed to a process outside the tree.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (auto it = pm.begin(); it != pm.end();) {
      if (it->first != pid && !pm.count(it->second.parent_id)) {
        open_.erase(it->first);
        it = pm.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
  }
  link_children(pm);
  return true;
}

bool PROCESS_TREE_READER::walk(int32_t self_pid, int32_t pid, PROCESS_MAP& pm) {
  pm.clear();
  const long page_size = getpagesize();
  std::vector<int32_t> pending = {pid};
  std::set<int32_t> visited, in_tree;
  bool ok = true;
  while (ok && !pending.empty()) {
    const int32_t id = pending.back();
    pending.pop_back();
    if (!visited.insert(id).second) continue;
    if (!read_stat(id, self_pid, page_size, pm)) {
      // A descendant that ended is simply no longer in the tree; without the
      // root there is nothing to walk from.
      ok = id != pid;
      continue;
    }
    in_tree.insert(id);
    ok = list_children(id, *open_[id], pending) != LISTING::UNREADABLE;
  }
  for (auto it = open_.begin(); it != open_.end();) {
    it = in_tree.count(it->first) ? std::next(it) : open_.erase(it);
  }
  if (!ok) {
    pm.clear();
    return false;
  }
  link_children(pm);
  return true;
}
