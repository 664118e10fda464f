// Reading VirtualBox's logs: tails, guest messages and the failure texts.
#include "vbox/vbox_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/fd_owner.h"
#include "lib/file_util.h"
#include "lib/wrapper_log.h"

namespace {

bool contains_any(std::string_view text, std::initializer_list<const char*> needles) {
  for (const char* needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// Whether a line that VirtualBox itself wrote holds one of the needles. The
// guest's own "Guest Log:" lines are left out: what a guest prints must never
// decide why its VM stopped (a guest could print a VirtualBox error text and
// turn its end into a temporary exit, or feign its own shut-down).
bool host_lines_contain_any(std::string_view text, std::initializer_list<const char*> needles) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.find("Guest Log:") == std::string_view::npos && contains_any(line, needles)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// One "%d" of sscanf over [p, end): optional blanks and sign, then digits;
// false when there are no digits or the number does not fit 32 bits (where
// sscanf would be undefined).
bool read_number(const char*& p, const char* end, int32_t& value) {
  while (p != end && (*p == ' ' || *p == '\t')) ++p;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  if (p == end || *p < '0' || *p > '9') return false;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// Calls entry(text) for each of new_guest_log_entries(log, last), the text
// a view into log: the lines are looked at where they lie.
template <typename ENTRY>
void for_each_new_guest_log_entry(std::string_view log, GUEST_LOG_TIME& last, ENTRY entry) {
  size_t start = 0;
  for (size_t end = log.find('\n'); end != std::string_view::npos;
       start = end + 1, end = log.find('\n', start)) {
    const std::string_view line = log.substr(start, end - start);
    const size_t guest = line.find("Guest Log:");
    if (guest == std::string_view::npos) continue;
    GUEST_LOG_TIME stamp;
    if (!parse_guest_log_time(line, stamp)) continue;
    if (!(last < stamp)) continue;
    last = stamp;
    entry(line.substr(guest));
  }
}

}  // namespace

bool operator<(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b) {
  if (a.hours != b.hours) return a.hours < b.hours;
  if (a.minutes != b.minutes) return a.minutes < b.minutes;
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  return a.fraction < b.fraction;
}

bool operator==(const GUEST_LOG_TIME& a, const GUEST_LOG_TIME& b) {
  return !(a < b) && !(b < a);
}

bool parse_guest_log_time(std::string_view line, GUEST_LOG_TIME& time) {
  GUEST_LOG_TIME t;
  const char* p = line.data();
  const char* end = p + line.size();
  if (!read_number(p, end, t.hours) || p == end || *p++ != ':') return false;
  if (!read_number(p, end, t.minutes) || p == end || *p++ != ':') return false;
  if (!read_number(p, end, t.seconds) || p == end || *p++ != '.') return false;
  if (!read_number(p, end, t.fraction)) return false;
  time = t;
  return true;
}

std::string vm_log_path(const std::string& vm_base_name) {
  return vm_base_name + "/Logs/VBox.log";
}

bool read_log_bytes(const std::string& path, std::string& bytes, unsigned int max_bytes) {
  FD_OWNER file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    // Only a file that is not there leaves the text alone; one that is there
    // and cannot be opened reads as empty.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    bytes.clear();
    return true;
  }
  bytes.clear();
  struct stat st;
  if (fstat(file.get(), &st) != 0 || st.st_size <= 0) return true;
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  const unsigned long long want = size > max_bytes ? max_bytes : size;
  if (want >= SIZE_MAX) return true;  // more than memory can hold
  bytes.resize(static_cast<size_t>(want));
  size_t got = read_at(file.get(), &bytes[0], bytes.size(), static_cast<int64_t>(size - want));
  bytes.resize(got);
  return true;
}

bool read_log_through_line_with(const std::string& path, const char* label, std::string& text) {
  if (!zivra_file_exists(path.c_str())) return false;
  text.clear();
  FD_OWNER file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return true;
  const size_t label_size = strlen(label);
  size_t searched = 0;  // text before this holds no whole label
  char piece[16384];
  for (;;) {
    const size_t got = read_at(file.get(), piece, sizeof piece, static_cast<int64_t>(text.size()));
    if (got == 0) return true;
    text.append(piece, got);
    const size_t at = text.find(label, searched);
    if (at != std::string::npos) {
      if (text.find('\n', at + label_size) != std::string::npos) return true;
    } else if (text.size() >= label_size) {
      searched = text.size() - label_size + 1;
    }
  }
}

std::string log_tail(const std::string& bytes, unsigned int buffer_size) {
  std::string tail =
      buffer_size != 0 && bytes.size() > buffer_size ? bytes.substr(bytes.size() - buffer_size)
                                                     : bytes;
  unsigned int cut_length =
      buffer_size > VM_LOG_CUT_LINE_MARGIN ? buffer_size - VM_LOG_CUT_LINE_MARGIN : 0;
  if (tail.size() >= cut_length) {
    size_t newline = tail.find('\n');
    tail.erase(0, newline == std::string::npos ? tail.size() : newline + 1);
  }
  return tail;
}

int read_vbox_log(const std::string& path, std::string& log, bool tail_only,
                  unsigned int buffer_size, int missing_status) {
  if (tail_only && buffer_size != 0) {
    std::string bytes;
    if (!read_log_bytes(path, bytes, buffer_size)) return missing_status;
    log = log_tail(bytes, buffer_size);
    return 0;
  }
  if (!zivra_file_exists(path.c_str())) return missing_status;
  read_file_string(path.c_str(), log);
  if (tail_only) log = log_tail(log, 0);
  return 0;
}

std::vector<std::string> new_guest_log_entries(std::string_view log, GUEST_LOG_TIME& last) {
  std::vector<std::string> entries;
  for_each_new_guest_log_entry(log, last,
                               [&](std::string_view text) { entries.emplace_back(text); });
  return entries;
}

void copy_guest_log_entries(std::string_view log, GUEST_LOG_TIME& last) {
  // The guest's text goes out literally, "%" included.
  for_each_new_guest_log_entry(log, last, [](std::string_view text) {
    wrapper_log_text(text.data(), text.size());
  });
}

bool vm_log_shows_vtx_disabled(std::string_view tail) {
  return host_lines_contain_any(tail, {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED",
                             "VERR_VMX_MSR_VMXON_DISABLED", "VERR_VMX_MSR_SMX_VMXON_DISABLED",
                             "VERR_VMX_MSR_VMX_DISABLED", "VERR_VMX_MSR_ALL_VMX_DISABLED",
                             "VERR_VMX_MSR_LOCKING_FAILED"});
}

bool vm_log_shows_vtx_in_use(std::string_view tail) {
  return host_lines_contain_any(tail, {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_SVM_IN_USE"});
}

bool vm_log_shows_vtx_missing(std::string_view tail) {
  return host_lines_contain_any(tail, {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM"});
}

bool vm_log_shows_power_up_failure(std::string_view tail) {
  return host_lines_contain_any(tail, {"Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))"});
}

bool vm_log_shows_host_out_of_memory(std::string_view tail) {
  return host_lines_contain_any(tail, {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY"});
}

// The guest's own report: it comes through its "Guest Log:" lines.
bool vm_log_shows_guest_out_of_memory(std::string_view tail) {
  return tail.find(GUEST_OUT_OF_MEMORY_TEXT) != std::string_view::npos;
}

bool vm_log_shows_guest_shutdown(std::string_view tail) {
  return host_lines_contain_any(tail, {GUEST_SHUTDOWN_LINE});
}

std::string hypervisor_log_dump(bool include_logs, const std::string& system_log,
                                const std::string& vm_log, const std::string& startup_log,
                                const std::string& trace_log, uint32_t exit_code) {
  std::string text;
  if (include_logs) {
    text += "\n    Hypervisor System Log:\n\n" + system_log;
    text += "\n    VM Execution Log:\n\n" + vm_log;
    text += "\n    VM Startup Log:\n\n" + startup_log;
    text += "\n    VM Trace Log:\n\n" + trace_log;
  }
  if (exit_code != 0) {
    char line[64];
    snprintf(line, sizeof(line), "\n    VM Exit Code: %d (0x%x)\n\n", static_cast<int>(exit_code),
             exit_code);
    text += line;
  }
  return text;
}
