#include "lib/proc_info.h"

#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// /proc reports CPU times in clock ticks of 1/100 second.
constexpr double TICKS_PER_SECOND = 100;
// The kernel's priority value of a process at nice 19.
constexpr long long LOWEST_PRIORITY = 39;

// The numeric fields of a stat line after the command name. Every field the
// kernel prints as a long or unsigned long is read into 64 bits: under -m32
// a 32-bit long overflows on CPU ticks, sizes and the unlimited rsslim.
struct STAT_FIELDS {
  char state;
  int ppid, pgrp, session, tty_nr, tpgid;
  unsigned long long flags, minflt, cminflt, majflt, cmajflt, utime, stime;
  long long cutime, cstime, priority, nice, num_threads, itrealvalue;
  unsigned long long starttime, vsize;
  long long rss;
  unsigned long long rsslim, startcode, endcode, startstack, kstkesp, kstkeip,
      signal, blocked, sigignore, sigcatch, wchan, nswap, cnswap;
  int exit_signal, processor;
};

bool scan_fields(const char* text, STAT_FIELDS& f) {
  int n = sscanf(
      text,
      " %c %d %d %d %d %d %llu %llu %llu %llu %llu %llu %llu %lld %lld %lld "
      "%lld %lld %lld %llu %llu %lld %llu %llu %llu %llu %llu %llu %llu %llu "
      "%llu %llu %llu %llu %llu %d %d",
      &f.state, &f.ppid, &f.pgrp, &f.session, &f.tty_nr, &f.tpgid, &f.flags,
      &f.minflt, &f.cminflt, &f.majflt, &f.cmajflt, &f.utime, &f.stime,
      &f.cutime, &f.cstime, &f.priority, &f.nice, &f.num_threads,
      &f.itrealvalue, &f.starttime, &f.vsize, &f.rss, &f.rsslim, &f.startcode,
      &f.endcode, &f.startstack, &f.kstkesp, &f.kstkeip, &f.signal,
      &f.blocked, &f.sigignore, &f.sigcatch, &f.wchan, &f.nswap, &f.cnswap,
      &f.exit_signal, &f.processor);
  return n == 37;
}

// Copies the command name, which runs from the first "(" to the last ")":
// names may hold spaces and parentheses themselves, as "(sd-pam)" does.
// Returns the text after the name, or null.
const char* scan_command(const char* line, char* command, size_t size) {
  const char* open = strchr(line, '(');
  const char* close = strrchr(line, ')');
  if (!open || !close || close < open) return nullptr;
  size_t len = std::min(static_cast<size_t>(close - open - 1), size - 1);
  memcpy(command, open + 1, len);
  command[len] = 0;
  return close + 1;
}

bool scan_pid(const char* line, int32_t& pid) {
  int consumed = 0;
  int value;
  if (sscanf(line, "%d (%n", &value, &consumed) != 1 || consumed == 0) {
    return false;
  }
  pid = value;
  return true;
}

}  // namespace

bool parse_proc_stat_line(const char* line, int32_t self_pid, long page_size,
                          PROCESS_INFO& p) {
  if (!scan_pid(line, p.id)) return false;
  const char* rest = scan_command(line, p.command, sizeof p.command);
  STAT_FIELDS f;
  if (!rest || !scan_fields(rest, f)) return false;
  p.parent_id = f.ppid;
  p.swap_size = static_cast<double>(f.vsize);
  p.working_set_size =
      static_cast<double>(f.rss) * static_cast<double>(page_size);
  p.working_set_size_smoothed = 0;
  p.page_fault_count = static_cast<uint32_t>(f.minflt + f.majflt);
  p.user_time = static_cast<double>(f.utime) / TICKS_PER_SECOND;
  p.kernel_time = static_cast<double>(f.stime) / TICKS_PER_SECOND;
  p.is_app = p.id == self_pid || strcasestr(p.command, "zivra") != nullptr;
  p.is_low_priority = f.priority == LOWEST_PRIORITY;
  p.scanned = false;
  p.page_fault_rate = 0;
  p.children.clear();
  return true;
}

bool parse_child_ids(const std::string& text, std::vector<int32_t>& ids) {
  auto is_blank = [](char c) { return c == ' ' || c == '\n'; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && is_blank(text[i])) ++i;
    if (i == n) return true;
    if (!is_digit(text[i])) return false;
    long long id = 0;
    for (; i < n && is_digit(text[i]); ++i) {
      id = id * 10 + (text[i] - '0');
      if (id > INT32_MAX) return false;
    }
    if (id == 0 || (i < n && !is_blank(text[i]))) return false;
    ids.push_back(static_cast<int32_t>(id));
  }
}

void link_children(PROCESS_MAP& pm) {
  for (auto& entry : pm) {
    auto parent = pm.find(entry.second.parent_id);
    if (parent != pm.end()) parent->second.children.push_back(entry.first);
  }
}

namespace {

void add_descendant_times(PROCESS_MAP& pm, const PROCESS_INFO& parent,
                          PROCESS_INFO& total) {
  for (int32_t child_id : parent.children) {
    auto it = pm.find(child_id);
    if (it == pm.end()) continue;
    PROCESS_INFO& child = it->second;
    if (child.scanned) return;
    child.scanned = true;
    child.is_app = true;
    total.user_time += child.user_time;
    total.kernel_time += child.kernel_time;
    total.swap_size = std::max(total.swap_size, child.swap_size);
    total.working_set_size =
        std::max(total.working_set_size, child.working_set_size);
    add_descendant_times(pm, child, total);
  }
}

void add_descendants(PROCESS_MAP& pm, int32_t pid, std::vector<int32_t>& ids) {
  auto it = pm.find(pid);
  if (it == pm.end() || it->second.scanned) return;
  it->second.scanned = true;
  for (int32_t child_id : it->second.children) {
    ids.push_back(child_id);
    add_descendants(pm, child_id, ids);
  }
}

void signal_all(DESCENDANT_CONTROL& control, const std::vector<int32_t>& ids,
                int sig) {
  for (int32_t id : ids) control.send(id, sig);
}

}  // namespace

double process_tree_cpu_time(PROCESS_MAP& pm, int32_t pid) {
  auto it = pm.find(pid);
  if (it == pm.end()) return 0;
  PROCESS_INFO& root = it->second;
  root.is_app = true;
  root.scanned = true;
  PROCESS_INFO total;
  total.user_time = root.user_time;
  total.kernel_time = root.kernel_time;
  total.swap_size = root.swap_size;
  total.working_set_size = root.working_set_size;
  add_descendant_times(pm, root, total);
  return total.user_time + total.kernel_time;
}

void get_descendants(PROCESS_MAP& pm, int32_t pid, std::vector<int32_t>& ids) {
  ids.clear();
  add_descendants(pm, pid, ids);
}

void kill_descendants(DESCENDANT_CONTROL& control, int32_t child_pid) {
  std::vector<int32_t> ids;
  control.list(ids);
  if (!child_pid) {
    signal_all(control, ids, SIGTERM);
    return;
  }
  // The child is given the chance to take its own descendants down.
  control.send(child_pid, SIGTERM);
  for (int i = 0; i < 10; i++) {
    if (!control.any_child_left(ids)) return;
    control.sleep_seconds(1);
  }
  signal_all(control, ids, SIGTERM);
  control.list(ids);
  signal_all(control, ids, SIGTERM);
}
