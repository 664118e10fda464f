// Reading VirtualBox's logs: tails, guest messages and the failure texts.
#include "vbox/vbox_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/fd_owner.h"
#include "lib/file_util.h"
#include "lib/wrapper_log.h"

namespace {

bool contains_any(const std::string& text, std::initializer_list<const char*> needles) {
  for (const char* needle : needles) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Whether a line that VirtualBox itself wrote holds one of the needles. The
// guest's own "Guest Log:" lines are left out: what a guest prints must never
// decide why its VM stopped (a guest could print a VirtualBox error text and
// turn its end into a temporary exit, or feign its own shut-down).
bool host_lines_contain_any(const std::string& text, std::initializer_list<const char*> needles) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find("Guest Log:") == std::string::npos && contains_any(line, needles)) return true;
    start = end + 1;
  }
  return false;
}

// One "%d" of sscanf: optional blanks and sign, then digits; false when there
// are no digits or the number does not fit 32 bits (where sscanf would be
// undefined).
bool read_number(const char*& p, int32_t& value) {
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(start, &end, 10);
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<int32_t>(n);
  p = end;
  return true;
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

bool parse_guest_log_time(const std::string& line, GUEST_LOG_TIME& time) {
  GUEST_LOG_TIME t;
  const char* p = line.c_str();
  if (!read_number(p, t.hours) || *p++ != ':') return false;
  if (!read_number(p, t.minutes) || *p++ != ':') return false;
  if (!read_number(p, t.seconds) || *p++ != '.') return false;
  if (!read_number(p, t.fraction)) return false;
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

std::vector<std::string> new_guest_log_entries(const std::string& log, GUEST_LOG_TIME& last) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t end = log.find('\n'); end != std::string::npos;
       start = end + 1, end = log.find('\n', start)) {
    std::string line = log.substr(start, end - start);
    size_t guest = line.find("Guest Log:");
    if (guest == std::string::npos) continue;
    GUEST_LOG_TIME stamp;
    if (!parse_guest_log_time(line, stamp)) continue;
    if (!(last < stamp)) continue;
    last = stamp;
    entries.push_back(line.substr(guest));
  }
  return entries;
}

void copy_guest_log_entries(const std::string& log, GUEST_LOG_TIME& last) {
  for (const std::string& entry : new_guest_log_entries(log, last)) {
    // Printed as "%s": the guest's text goes out literally, "%" included.
    wrapper_log("%s", entry.c_str());
  }
}

bool vm_log_shows_vtx_disabled(const std::string& tail) {
  return host_lines_contain_any(tail, {"VERR_VMX_MSR_LOCKED_OR_DISABLED", "VERR_SVM_DISABLED",
                             "VERR_VMX_MSR_VMXON_DISABLED", "VERR_VMX_MSR_SMX_VMXON_DISABLED",
                             "VERR_VMX_MSR_VMX_DISABLED", "VERR_VMX_MSR_ALL_VMX_DISABLED",
                             "VERR_VMX_MSR_LOCKING_FAILED"});
}

bool vm_log_shows_vtx_in_use(const std::string& tail) {
  return host_lines_contain_any(tail, {"VERR_VMX_IN_VMX_ROOT_MODE", "VERR_SVM_IN_USE"});
}

bool vm_log_shows_vtx_missing(const std::string& tail) {
  return host_lines_contain_any(tail, {"VERR_VMX_NO_VMX", "VERR_SVM_NO_SVM"});
}

bool vm_log_shows_power_up_failure(const std::string& tail) {
  return host_lines_contain_any(tail, {"Power up failed (vrc=VINF_SUCCESS, rc=E_FAIL (0X80004005))"});
}

bool vm_log_shows_host_out_of_memory(const std::string& tail) {
  return host_lines_contain_any(tail, {"VERR_EM_NO_MEMORY", "VERR_NO_MEMORY"});
}

// The guest's own report: it comes through its "Guest Log:" lines.
bool vm_log_shows_guest_out_of_memory(const std::string& tail) {
  return contains_any(tail, {"EXIT_OUT_OF_MEMORY"});
}

bool vm_log_shows_guest_shutdown(const std::string& tail) {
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
