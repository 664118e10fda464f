// The process table read from /proc, and the process trees in it.
#ifndef KAVLOR_LIB_PROC_INFO_H
#define KAVLOR_LIB_PROC_INFO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One process of the table.
struct PROCESS_INFO {
  int32_t id = 0;
  int32_t parent_id = 0;
  double swap_size = 0;                  // virtual memory size, bytes
  double working_set_size = 0;           // resident memory, bytes
  double working_set_size_smoothed = 0;  // always 0 here
  uint32_t page_fault_count = 0;         // minor plus major faults
  double user_time = 0;                  // user-mode CPU seconds
  double kernel_time = 0;                // kernel-mode CPU seconds
  // This process, a process whose command name contains "zivra" in any
  // letter case, or a process counted into a tree by process_tree_cpu_time.
  bool is_app = false;
  bool is_low_priority = false;  // nice 19
  char command[256] = {};        // command name
  bool scanned = false;          // visited by a tree walk
  double page_fault_rate = 0;    // always 0 here
  std::vector<int32_t> children;  // ids whose parent_id is this id
};

typedef std::map<int32_t, PROCESS_INFO> PROCESS_MAP;

// Fills `pm` from one line of /proc/<pid>/stat. `self_pid` marks this
// process as the app; `page_size` converts resident pages to bytes. False,
// with `pm` partly filled, if the line does not hold every field.
bool parse_proc_stat_line(const char* line, int32_t self_pid, long page_size,
                          PROCESS_INFO& pm);

// Appends every record's id to the children of its parent, where the parent
// is in the map.
void link_children(PROCESS_MAP& pm);

// Reads the process table from the "<pid>/stat" files under `proc_root`
// into `pm`; `self_pid` is this process. False if `proc_root` cannot be
// opened. Records already in `pm` keep their first entry.
bool read_process_table(const char* proc_root, int32_t self_pid,
                        PROCESS_MAP& pm);

// Appends the process ids of a children list ("12 345 ", as the kernel
// writes /proc/<pid>/task/<tid>/children) to `ids`. False if the text holds
// anything but positive decimal ids separated by blanks.
bool parse_child_ids(const std::string& text, std::vector<int32_t>& ids);

// Reads into `pm` only `pid` and its descendants under `proc_root`: the
// children of a process are those in the "<pid>/task/<tid>/children" lists of
// all its threads (a child is listed under the thread that forked it), and
// only their "<pid>/stat" files are read. The records and their links are
// those read_process_table would give for the same processes. A process that
// vanishes during the walk is left out; an id listed twice or in a loop is
// read once. False, with `pm` empty, when `pid` itself cannot be read, or a
// children list is missing (kernels without CONFIG_PROC_CHILDREN) or cannot be
// read: only the whole table can tell then.
bool read_process_tree(const char* proc_root, int32_t self_pid, int32_t pid,
                       PROCESS_MAP& pm);

// Fills an empty `pm` with at least `pid` and its descendants: through
// read_process_tree where it can tell, otherwise with the whole table of
// read_process_table. False if `proc_root` cannot be opened.
bool read_process_tree_or_table(const char* proc_root, int32_t self_pid,
                                int32_t pid, PROCESS_MAP& pm);

// Reads the process table from /proc into `pm` (records already present keep
// their first entry). If /proc cannot be read, says so on standard error and
// leaves `pm` as it was. Always returns 0.
int procinfo_setup(PROCESS_MAP& pm);

// User plus kernel CPU seconds of `pid` and its descendants in `pm`, marking
// the records visited; 0 if `pid` is not in the table. Children that exited
// are not counted, so the value can fall.
double process_tree_cpu_time(PROCESS_MAP& pm, int32_t pid);

// The same over the processes of /proc that read_process_tree_or_table
// reads: only the tree of `pid` where the kernel lists children, else the
// whole table, which gives the same value. If /proc cannot be read, says so on
// standard error as procinfo_setup does, and the result is 0.
double process_tree_cpu_time(int32_t pid);

// Clears `ids`, then lists the descendants of `pid` in `pm`, depth first.
void get_descendants(PROCESS_MAP& pm, int32_t pid, std::vector<int32_t>& ids);

// The same over a freshly read process table.
void get_descendants(int32_t pid, std::vector<int32_t>& ids);

// What kill_descendants() does to the outside world.
class DESCENDANT_CONTROL {
 public:
  virtual ~DESCENDANT_CONTROL() = default;
  // The descendants of this process.
  virtual void list(std::vector<int32_t>& ids) = 0;
  virtual void send(int32_t pid, int sig) = 0;
  // Some of `ids` is a child of this process that is alive or has just
  // exited (and is reaped by the test).
  virtual bool any_child_left(const std::vector<int32_t>& ids) = 0;
  virtual void sleep_seconds(double seconds) = 0;
};

// The real process table, signals, waitpid and zivra_sleep.
DESCENDANT_CONTROL& system_descendant_control();

// Terminates the descendants of this process. With `child_pid` 0 every
// descendant gets SIGTERM. Otherwise `child_pid` gets SIGTERM and up to ten
// seconds to take its descendants down; descendants still left after that get
// SIGTERM, and so do those of a fresh list.
void kill_descendants(DESCENDANT_CONTROL& control, int32_t child_pid);
void kill_descendants(int32_t child_pid = 0);

// SIGCONT (`resume`) or SIGSTOP to every descendant of this process.
void suspend_or_resume_descendants(bool resume);

#endif  // KAVLOR_LIB_PROC_INFO_H
