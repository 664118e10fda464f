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

// The numeric fields of a stat line after the state letter, in the kernel's
// order. Every field is read into 64 bits: the kernel prints longs and
// unsigned longs, and under -m32 a 32-bit long overflows on CPU ticks, sizes
// and the unlimited rsslim.
enum STAT_FIELD {
  PPID, PGRP, SESSION, TTY_NR, TPGID, FLAGS, MINFLT, CMINFLT, MAJFLT, CMAJFLT, UTIME, STIME,
  CUTIME, CSTIME, PRIORITY, NICE, NUM_THREADS, ITREALVALUE, STARTTIME, VSIZE, RSS, RSSLIM,
  STARTCODE, ENDCODE, STARTSTACK, KSTKESP, KSTKEIP, SIGNAL, BLOCKED, SIGIGNORE, SIGCATCH, WCHAN,
  NSWAP, CNSWAP, EXIT_SIGNAL, PROCESSOR, STAT_FIELD_COUNT
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// One number of the line: blanks, an optional sign, digits. Its 64 bits as
// two's complement, so that the signed fields keep their sign; a count
// beyond 64 bits stays at the largest.
bool read_number(const char*& p, uint64_t& bits) {
  while (is_blank(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  bits = negative ? ~value + 1 : value;
  return true;
}

// The state letter and the numbers after it, read by hand: the tree of a VM
// is read every ten seconds for the whole job, and a scanf of 37 fields costs
// ten times what the numbers do.
bool scan_fields(const char* text, uint64_t (&fields)[STAT_FIELD_COUNT]) {
  while (is_blank(*text)) ++text;
  if (*text == '\0') return false;
  ++text;  // the state
  for (uint64_t& field : fields) {
    if (!read_number(text, field)) return false;
    if (*text != '\0' && !is_blank(*text)) return false;  // "12ab" is no number
  }
  return true;
}

long long as_signed(uint64_t bits) { return static_cast<long long>(bits); }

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
  uint64_t bits = 0;
  if (!read_number(line, bits)) return false;
  while (is_blank(*line)) ++line;
  if (*line != '(') return false;
  pid = static_cast<int32_t>(as_signed(bits));
  return true;
}

}  // namespace

bool parse_proc_stat_line(const char* line, int32_t self_pid, long page_size,
                          PROCESS_INFO& p) {
  if (!scan_pid(line, p.id)) return false;
  const char* rest = scan_command(line, p.command, sizeof p.command);
  uint64_t f[STAT_FIELD_COUNT];
  if (!rest || !scan_fields(rest, f)) return false;
  p.parent_id = static_cast<int32_t>(as_signed(f[PPID]));
  p.swap_size = static_cast<double>(f[VSIZE]);
  p.working_set_size = static_cast<double>(as_signed(f[RSS])) * static_cast<double>(page_size);
  p.working_set_size_smoothed = 0;
  p.page_fault_count = static_cast<uint32_t>(f[MINFLT] + f[MAJFLT]);
  p.user_time = static_cast<double>(f[UTIME]) / TICKS_PER_SECOND;
  p.kernel_time = static_cast<double>(f[STIME]) / TICKS_PER_SECOND;
  p.is_app = p.id == self_pid || strcasestr(p.command, "zivra") != nullptr;
  p.is_low_priority = as_signed(f[PRIORITY]) == LOWEST_PRIORITY;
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
