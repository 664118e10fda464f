// One process tree read from /proc again and again (the VM's, every tenth
// pass of the supervision loop), keeping open between reads the files it
// reads: a read then costs one positioned read per process and per thread
// instead of an open, a read and a close, so that a VM process with forty
// threads costs about what one with a single thread does.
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

  // What read_process_tree gives (the same records, links and false cases),
  // read through the files kept open since the last call where the process
  // or thread is still the same; a process that left the tree has its files
  // closed. A process id that now belongs to another process is read afresh.
  bool read(int32_t self_pid, int32_t pid, PROCESS_MAP& pm);

  // Files held open (tests).
  size_t open_files() const;

 private:
  struct OPEN_PROCESS;
  enum class LISTING { LISTED, VANISHED, UNREADABLE };

  OPEN_PROCESS* open_process(int32_t id);
  bool read_stat(int32_t id, int32_t self_pid, long page_size, PROCESS_MAP& pm);
  LISTING list_children(int32_t id, OPEN_PROCESS& process, std::vector<int32_t>& ids);
  LISTING missing(const std::string& dir) const;
  std::string process_dir(int32_t id) const;

  std::string root_;
  std::map<int32_t, std::unique_ptr<OPEN_PROCESS>> open_;
};

// User plus kernel CPU seconds of `pid` and its live descendants, read
// through `reader` where the kernel lists children, else from the whole
// table, as process_tree_cpu_time(pid) gives them.
double process_tree_cpu_time(PROCESS_TREE_READER& reader, int32_t pid);

#endif  // KAVLOR_LIB_PROCESS_TREE_READER_H
