// One process tree read from /proc again and again (the VM's, every tenth
// pass of the supervision loop). Finding the members of a tree takes a read
// of the children list of every thread of every member, which for a VM
// process with forty threads costs forty times what the CPU times do; so the
// reader walks the whole tree only every DISCOVERY_INTERVAL reads and, in
// between, reads again only the members it found, through files it keeps
// open: a VM process with forty threads then costs about what one with a
// single thread does.
#ifndef KAVLOR_LIB_PROCESS_TREE_READER_H
#define KAVLOR_LIB_PROCESS_TREE_READER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lib/proc_info.h"

class PROCESS_TREE_READER {
 public:
  // Reads under proc_root ("/proc", or a tree of files laid out the same way).
  explicit PROCESS_TREE_READER(const std::string& proc_root = "/proc");
  ~PROCESS_TREE_READER();
  PROCESS_TREE_READER(const PROCESS_TREE_READER&) = delete;
  PROCESS_TREE_READER& operator=(const PROCESS_TREE_READER&) = delete;

  // Reads in a row between two walks of the whole tree.
  static constexpr int DISCOVERY_INTERVAL = 6;

  // The first call for pid, and every DISCOVERY_INTERVAL-th after it: what
  // read_process_tree gives (the same records, links and false cases), read
  // through the files kept open since the last walk where the process or
  // thread is still the same; a process that left the tree has its files
  // closed, and a process id that now belongs to another process is read
  // afresh. The calls in between: the members that walk found, read again
  // through their open files, less those that ended or are no longer below
  // pid; a process that joined the tree since is counted from the next walk
  // on. When pid itself ended, the call walks (and so gives false).
  bool read(int32_t self_pid, int32_t pid, PROCESS_MAP& pm);

  // Files held open (tests).
  size_t open_files() const;

 private:
  struct OPEN_PROCESS;
  enum class LISTING { LISTED, VANISHED, UNREADABLE };

  bool walk(int32_t self_pid, int32_t pid, PROCESS_MAP& pm);
  bool read_members(int32_t self_pid, int32_t pid, PROCESS_MAP& pm);
  bool pread_stat(OPEN_PROCESS& process, int32_t self_pid, long page_size, PROCESS_MAP& pm);
  OPEN_PROCESS* open_process(int32_t id);
  bool read_stat(int32_t id, int32_t self_pid, long page_size, PROCESS_MAP& pm);
  LISTING list_children(int32_t id, OPEN_PROCESS& process, std::vector<int32_t>& ids);
  LISTING missing(const std::string& dir) const;
  std::string process_dir(int32_t id) const;

  std::string root_;
  std::map<int32_t, std::unique_ptr<OPEN_PROCESS>> open_;  // the members found
  int32_t walked_pid_ = 0;       // the root of the last walk, 0 before one
  int reads_until_walk_ = 0;     // reads of the members left before the next walk
};

// User plus kernel CPU seconds of `pid` and its live descendants, read
// through `reader` where the kernel lists children, else from the whole
// table, as process_tree_cpu_time(pid) gives them.
double process_tree_cpu_time(PROCESS_TREE_READER& reader, int32_t pid);

#endif  // KAVLOR_LIB_PROCESS_TREE_READER_H
